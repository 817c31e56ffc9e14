// Other processes on the same file: writes wait for the lock another
// process holds, a write that still cannot get it fails with one error of
// its own, and nothing committed is lost.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "store_support.h"

namespace {

using namespace storetest;

// Another connection to the file, as another process would hold it.
using Holder = OtherConnection;

using StoreProcesses = StoreTest;

// Each child opens the store on a file no one has created yet, waits for
// the start and adds its devices, reading the list and renaming a device
// between the adds; it exits with the number of calls that failed (and
// the last error of the first, on the pipe).
TEST_F(StoreProcesses, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kChildren = 2;
    constexpr int kDevicesEach = 30;
    const std::string shared = m_folder.File("shared.zan");
    CloseStore();
    int start[2];
    int report[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(report), 0);
    std::vector<pid_t> children;
    for (int k = 0; k < kChildren; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(start[1]);
            close(report[0]);
            char go = 0;
            if (read(start[0], &go, 1) != 1) _exit(100);
            int failures = 0;
            auto check = [&](int result, const char* what) {
                if (result != 1 && failures++ == 0) {
                    char line[160];
                    const int n =
                        snprintf(line, sizeof line, "child %d: %s: error %d %s\n", k, what,
                                 GetLastError(), GetLastErrorMsg() ? GetLastErrorMsg() : "");
                    (void)!write(report[1], line, static_cast<size_t>(n));
                }
            };
            check(ConnectDB(shared.c_str()), "ConnectDB");
            std::vector<STRU_DEVICE_INFOEX> list(100);
            for (int i = 0; i < kDevicesEach; ++i) {
                STRU_DEVICE_INFOEX d =
                    MakeDevice("P" + std::to_string(k) + "-" + std::to_string(i),
                               "10." + std::to_string(k) + ".0." + std::to_string(i));
                check(AddDevice(&d), "AddDevice");
                int count = 0;
                check(GetDeviceListEx(list.data(), &count), "GetDeviceListEx");
                if (i % 5 == 0) {
                    snprintf(d.chDeviceName, sizeof d.chDeviceName, "R%d-%d", k, i);
                    check(ModifyDevice(&d), "ModifyDevice");
                }
            }
            check(CloseDB(), "CloseDB");
            _exit(failures > 99 ? 99 : failures);
        }
        children.push_back(pid);
    }
    close(start[0]);
    close(report[1]);
    // Both start together.
    ASSERT_EQ(write(start[1], "gg", 2), 2);
    close(start[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "calls failed in child " << pid;
    }
    std::string reports;
    char buf[512];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) > 0) reports.append(buf, static_cast<size_t>(n));
    close(report[0]);
    EXPECT_EQ(reports, "");

    // Everything both committed is in the file, and the file is whole.
    EXPECT_EQ(Tool(shared, "pragma integrity_check;\n"), "ok\n");
    EXPECT_EQ(ToolNumber(shared, "select count(*) from DeviceInfoEx"), kChildren * kDevicesEach);
    EXPECT_EQ(ToolNumber(shared, "select count(*) from ChannelInfo"),
              kChildren * kDevicesEach * 64);
    EXPECT_EQ(ToolNumber(shared, "select count(*) from DeviceInfoEx where chDeviceName like 'R%'"),
              kChildren * kDevicesEach / 5);
    // One key for both: every password opens.
    ASSERT_EQ(ConnectDB(shared.c_str()), 1) << GetLastErrorMsg();
    std::vector<STRU_DEVICE_INFOEX> list(100);
    int count = 0;
    ASSERT_EQ(GetDeviceListEx(list.data(), &count), 1);
    ASSERT_EQ(count, kChildren * kDevicesEach);
    for (int i = 0; i < count; ++i) {
        EXPECT_STREQ(list[i].chPassWord, kDevicePassword) << list[i].chDeviceName;
    }
}

// Another connection keeps the file locked past the busy time-out: every
// write, whatever step it is at, fails with 22 and SQLite's text, changes
// nothing, and works once the lock is gone.
TEST_F(StoreProcesses, WriteThatCannotGetTheLockFailsWithItsOwnError) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::function<int()> call;
    };
    auto device = [] {
        STRU_DEVICE_INFOEX d = MakeDevice("Gate", "10.0.0.1");
        ASSERT_EQ(AddDevice(&d), 1);
    };
    auto user = [] {
        STRU_USER_INFO u = MakeUser("owner", kAccountPassword);
        ASSERT_EQ(RegUser(&u), 1);
    };
    const std::vector<Case> cases = {
        {"AddDevice", nullptr,
         [] {
             STRU_DEVICE_INFOEX d = MakeDevice("Yard", "10.0.0.2");
             return AddDevice(&d);
         }},
        {"ModifyDevice", device,
         [] {
             STRU_DEVICE_INFOEX d = MakeDevice("Renamed", "10.0.0.1");
             d.nDeviceID = 1;
             return ModifyDevice(&d);
         }},
        {"DeleteDevice", device, [] { return DeleteDevice(1); }},
        {"ModifyChannel", device,
         [] {
             STRU_CHANNEL_INFO c;
             snprintf(c.chChannelName, sizeof c.chChannelName, "Door");
             return ModifyChannel(1, &c);
         }},
        {"RegUser", nullptr,
         [] {
             STRU_USER_INFO u = MakeUser("second", kOtherAccountPassword);
             return RegUser(&u);
         }},
        {"ModifyPassword", user,
         [] { return ModifyPassword("owner", kAccountPassword, kOtherAccountPassword); }},
        {"AddToGroup", device, [] { return AddToGroup(1, 0, 0); }},
        {"AddBookMark", nullptr,
         [] {
             STRU_BOOKMARK_INFO b;
             snprintf(b.chBookMarkName, sizeof b.chBookMarkName, "Front");
             return AddBookMark(&b);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        if (c.prepare) c.prepare();
        const std::string before = Sql(".dump");
        {
            // The 5 s time-out in 200 ms.
            ShortWaits shortWaits(25);
            Holder holder(m_db, "begin immediate");
            dbstore::g_iLastError.store(99);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(c.call(), 0);
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
            EXPECT_EQ(GetLastError(), 22);
            EXPECT_STREQ(GetLastErrorMsg(), "database is locked");
            EXPECT_EQ(sqlite3_get_autocommit(Handle()), 1);
        }
        EXPECT_EQ(Sql(".dump"), before);
        EXPECT_EQ(c.call(), 1) << GetLastError();
        EXPECT_NE(Sql(".dump"), before);
    }
}

// A reader meets a writer that holds the file: it waits, then fails with
// the same error; at the real time-out it waits about 5 s.
TEST_F(StoreProcesses, ReaderBehindAWriterWaitsTheTimeOutThenFails) {
    AddTestDevice("Gate", "10.0.0.1");
    std::vector<STRU_DEVICE_INFOEX> list(100);
    int count = -1;
    {
        Holder holder(m_db, "begin exclusive");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(GetDeviceListEx(list.data(), &count), 0);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
        EXPECT_EQ(GetLastError(), 22);
        EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(GetDeviceListEx(list.data(), &count), 1);
    EXPECT_EQ(count, 1);
}

}  // namespace
