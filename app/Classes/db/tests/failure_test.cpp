// Failed commits and crashes in the middle of a write: nothing a user
// stored is lost and no transaction is left open.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store_support.h"

namespace {

using namespace storetest;

// Another connection that holds a read transaction on the file: a commit
// of the store cannot take the file while it stays.
class Reader : public OtherConnection {
public:
    explicit Reader(const std::string& path)
        : OtherConnection(path, "begin; select count(*) from sqlite_master;") {}
};

class StoreFailures : public StoreTest {
protected:
    struct Write {
        const char* what;
        std::function<void()> prepare;  // on a fresh file
        std::function<int()> call;
        std::string rows;  // a query over what the call changes
    };
    std::vector<Write> Writes() {
        auto gate = [this] { AddTestDevice("Gate", "10.0.0.1"); };
        return {
            {"RegUser", nullptr,
             [] {
                 STRU_USER_INFO u = MakeUser("owner", kAccountPassword);
                 return RegUser(&u);
             },
             "select count(*) from UserInfo"},
            {"AddDevice", nullptr,
             [] {
                 STRU_DEVICE_INFOEX d = MakeDevice("Gate", "10.0.0.1");
                 return AddDevice(&d);
             },
             "select count(*) from DeviceInfoEx union all select count(*) from ChannelInfo"},
            {"ModifyDevice", gate,
             [] {
                 STRU_DEVICE_INFOEX d = MakeDevice("Renamed", "10.0.0.1");
                 d.nDeviceID = 1;
                 snprintf(d.struChannelInfo[0].chChannelName, 24, "Changed");
                 return ModifyDevice(&d);
             },
             "select chDeviceName from DeviceInfoEx union all select chChannelName from "
             "ChannelInfo where nChannelNo = 0"},
            {"DeleteDevice", gate, [] { return DeleteDevice(1); },
             "select count(*) from DeviceInfoEx union all select count(*) from ChannelInfo"},
            {"AddBookMark", nullptr,
             [] {
                 STRU_BOOKMARK_INFO b;
                 snprintf(b.chBookMarkName, sizeof b.chBookMarkName, "Front");
                 return AddBookMark(&b);
             },
             "select count(*) from BookMarkInfo union all select count(*) from BookMarkItemInfo"},
            {"DelBookMark",
             [] {
                 STRU_BOOKMARK_INFO b;
                 snprintf(b.chBookMarkName, sizeof b.chBookMarkName, "Front");
                 ASSERT_EQ(AddBookMark(&b), 1);
             },
             [] { return DelBookMark(1); },
             "select count(*) from BookMarkInfo union all select count(*) from BookMarkItemInfo"},
        };
    }
};

TEST_F(StoreFailures, FailedCommitIsReportedAndLeavesNoTransaction) {
    for (const Write& w : Writes()) {
        SCOPED_TRACE(w.what);
        for (const char* how : {"commit hook", "busy reader"}) {
            SCOPED_TRACE(how);
            // A reader that outlasts the busy time-out (its waits shortened
            // here to 100 ms; the connect below waits the real one).
            const bool busy = how[0] == 'b';
            std::optional<ShortWaits> shortWaits;
            if (busy) shortWaits.emplace(50);
            Fresh();
            if (w.prepare) w.prepare();
            const std::string before = Sql(w.rows + ";");
            {
                std::unique_ptr<Reader> reader;
                if (how[0] == 'c') {
                    FailCommits();
                } else {
                    reader = std::make_unique<Reader>(m_db);
                }
                EXPECT_EQ(w.call(), 0);
                // The file that stayed locked has its own error.
                EXPECT_EQ(GetLastError(), busy ? 22 : 21);
                if (busy) {
                    EXPECT_STREQ(GetLastErrorMsg(), "database is locked");
                }
                // Rolled back, so the next write can begin its own.
                EXPECT_EQ(sqlite3_get_autocommit(Handle()), 1);
                AllowCommits();
            }
            EXPECT_EQ(Sql(w.rows + ";"), before);
            EXPECT_EQ(w.call(), 1) << GetLastError();
            EXPECT_NE(Sql(w.rows + ";"), before);
            EXPECT_EQ(Sql("pragma integrity_check;"), "ok\n");
        }
    }
}

TEST_F(StoreFailures, SchemaCommitThatCannotTakeTheFileFailsTheConnect) {
    ASSERT_EQ(CloseDB(), 1);
    // A file whose schema the connect must change: the earlier account table.
    const std::string old = m_folder.File("old.zan");
    Tool(old,
         "create table UserInfo(nUserID integer not null primary key, chUserName nvarchar(32) "
         "not null, chPassWord nvarchar(32) not null, nSaveFlag integer default 0, "
         "nUserType integer default 0);\n");
    const std::string before = Tool(old, ".dump\n");
    {
        Reader reader(old);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ConnectDB(old.c_str()), 0);
        // It waited the busy time-out of 5 s for the reader to go.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
        EXPECT_EQ(GetLastError(), 2);
        EXPECT_STREQ(GetLastErrorMsg(),
                     "the database file stayed locked by another process: database is locked");
    }
    EXPECT_EQ(Tool(old, ".dump\n"), before);
    ASSERT_EQ(ConnectDB(old.c_str()), 1);
    EXPECT_EQ(ToolNumber(old, "select count(*) from sqlite_master where type = 'table'"), 10);
}

// A child process opens the store and starts a write whose trigger
// (installed by the test) first makes the change spill into the database
// file and then never ends; the parent kills the child with SIGKILL once
// the file has grown by the spilled pages, and opens the file again.
class StoreCrash : public StoreTest {
protected:
    void KillInTheMiddle(const std::string& trigger, const std::function<int()>& interrupted) {
        // 3000 rows to spin over, 12 MB of ballast to write (more than the
        // page cache holds, so it reaches the file before the commit).
        Sql("create table test_spin(x);"
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000) "
            "insert into test_spin select i from n;"
            "create table test_ballast(b);"
            "create trigger test_crash " +
            trigger +
            " begin "
            "insert into test_ballast select randomblob(4000) from test_spin; "
            "select count(*) from test_spin a, test_spin b, test_spin c, test_spin d; "
            "end;");
        ASSERT_EQ(CloseDB(), 1);
        const off_t start = SizeOf(m_db);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            const char opened = ConnectDB(m_db.c_str()) == 1 ? 'o' : 'x';
            if (write(ready[1], &opened, 1) != 1) _exit(3);
            const int result = interrupted();
            _exit(result == 1 ? 1 : 2);  // not reached: the trigger never ends
        }
        close(ready[1]);
        char opened = 0;
        ASSERT_EQ(read(ready[0], &opened, 1), 1);
        close(ready[0]);
        ASSERT_EQ(opened, 'o');
        // The event: the spilled pages have reached the file.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool spilled = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (SizeOf(m_db) > start + 4 * 1024 * 1024) {
                spilled = true;
                break;
            }
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                FAIL() << "the write ended before it was killed";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(spilled) << "the write never reached the file";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_EQ(ModeOf(m_db + "-journal"), 0600u);  // the hot journal, private too

        // Opening again rolls the interrupted write back.
        ASSERT_EQ(ConnectDB(m_db.c_str()), 1) << GetLastError();
        EXPECT_EQ(Sql("pragma integrity_check;"), "ok\n");
        EXPECT_EQ(Count("select count(*) from test_ballast"), 0);
        EXPECT_EQ(ModeOf(m_db + "-journal"), 0xFFFFu);
        Sql("drop trigger test_crash;");
    }
    static off_t SizeOf(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
    }
};

TEST_F(StoreCrash, KilledInTheMiddleOfAddDevice) {
    const int kept = AddTestDevice("Kept", "10.0.0.1");
    KillInTheMiddle("after insert on ChannelInfo when new.nChannelNo = 30", [] {
        STRU_DEVICE_INFOEX d = MakeDevice("Lost", "10.0.0.2");
        return AddDevice(&d);
    });
    // The device is there whole or not at all: here not at all.
    EXPECT_EQ(Sql("select nDeviceID, chDeviceName from DeviceInfoEx;"),
              std::to_string(kept) + "|Kept\n");
    EXPECT_EQ(Sql("select nDeviceID, count(*) from ChannelInfo group by nDeviceID;"),
              std::to_string(kept) + "|64\n");
    STRU_DEVICE_INFOEX again = MakeDevice("Lost", "10.0.0.2");
    EXPECT_EQ(AddDevice(&again), 1);
}

TEST_F(StoreCrash, KilledInTheMiddleOfABookmarkWrite) {
    STRU_BOOKMARK_INFO kept;
    snprintf(kept.chBookMarkName, sizeof kept.chBookMarkName, "Kept");
    ASSERT_EQ(AddBookMark(&kept), 1);
    KillInTheMiddle(
        "after insert on BookMarkItemInfo when (select count(*) from BookMarkItemInfo where "
        "nBookMarkID = new.nBookMarkID) = 3",
        [] {
            STRU_BOOKMARK_INFO b;
            snprintf(b.chBookMarkName, sizeof b.chBookMarkName, "Lost");
            return AddBookMark(&b);
        });
    EXPECT_EQ(Sql("select nBookMarkID, chBookMarkName from BookMarkInfo;"), "1|Kept\n");
    EXPECT_EQ(Sql("select nBookMarkID, count(*) from BookMarkItemInfo group by nBookMarkID;"),
              "1|4\n");
}

}  // namespace
