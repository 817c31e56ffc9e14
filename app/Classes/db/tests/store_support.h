// Shared pieces of the store's suites: a private folder per test, the
// sqlite3 tool as an outside reader, an opened store per test, and a
// capture of standard error that fails the run when a log line holds one
// of the test passwords.
#pragma once

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define STORETEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STORETEST_SANITIZED 1
#endif
#endif
#ifdef STORETEST_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

#include <dbstore/DBInterface.h>
#include "StoreInternal.h"

namespace storetest {

// Passwords the suites store; none may ever reach the log or show in clear
// through the sqlite3 tool.
inline constexpr const char* kAccountPassword = "Acct_Pw_k4Q9";
inline constexpr const char* kOtherAccountPassword = "Acct_Pw_w2Z7";
inline constexpr const char* kDevicePassword = "DevPw_7zXq";
inline constexpr const char* kLegacyAccountPassword = "OldAcct_Pw_r5";
inline constexpr const char* kLegacyDevicePasswords[] = {"OldDev_3a", "OldDev_7b", "OldDev_9c"};

inline std::vector<std::string> AllPasswords() {
    std::vector<std::string> all = {kAccountPassword, kOtherAccountPassword, kDevicePassword,
                                    kLegacyAccountPassword};
    for (const char* p : kLegacyDevicePasswords) all.emplace_back(p);
    return all;
}

// Redirects standard error (the store's log) into a file for the whole
// process; at the end fails when any password of the suites is in it, and
// copies the text to the real standard error when a test failed or
// STORE_TEST_SHOW_LOG is set.
class LogCapture : public ::testing::Environment {
public:
    void SetUp() override {
        char path[] = "/tmp/store_test_log_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        m_path = path;
        fflush(stderr);
        m_saved = dup(2);
        dup2(fd, 2);
        close(fd);
#ifdef STORETEST_SANITIZED
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(m_saved)));
#endif
    }
    void TearDown() override {
        fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        const std::string log = ReadLog();
        unlink(m_path.c_str());
        for (const std::string& secret : AllPasswords()) {
            EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds a password";
        }
        const bool failed = ::testing::UnitTest::GetInstance()->failed_test_count() > 0;
        if (failed || getenv("STORE_TEST_SHOW_LOG") != nullptr) {
            fprintf(stderr, "---- store log ----\n%s---- end of store log ----\n", log.c_str());
        }
    }
    // The text logged so far.
    static std::string Text() {
        return Instance()->ReadLog();
    }
    static LogCapture*& Instance() {
        static LogCapture* instance = nullptr;
        return instance;
    }

private:
    std::string ReadLog() const {
        fflush(stderr);
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string m_path;
    int m_saved = -1;
};

// A folder of its own, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "store_test_XXXXXX");
        char* made = mkdtemp(pattern.data());
        if (made == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the sqlite3 tool on the file with the statements on its standard
// input; dot-commands work as in a script.
inline ToolResult RunTool(const std::string& db, const std::string& input) {
    ToolResult result;
    char script[] = "/tmp/store_test_sql_XXXXXX";
    const int in = mkstemp(script);
    if (in < 0) return result;
    if (write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        close(in);
        return result;
    }
    lseek(in, 0, SEEK_SET);
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        execl("/usr/bin/sqlite3", "sqlite3", "-batch", "-bail", db.c_str(), nullptr);
        _exit(127);
    }
    close(in);
    unlink(script);
    close(out[1]);
    close(err[1]);
    // Standard error is read after standard output; the tool writes little
    // there, well under a pipe's capacity.
    auto drain = [](int fd, std::string* text) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(n));
        close(fd);
    };
    drain(out[0], &result.out);
    drain(err[0], &result.err);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The tool's output; fails the test when the tool fails.
inline std::string Tool(const std::string& db, const std::string& input) {
    const ToolResult r = RunTool(db, input);
    EXPECT_EQ(r.status, 0) << "sqlite3 failed on:\n" << input << "\n" << r.err;
    return r.out;
}

// One number read with the tool ("select count(*) ...").
inline long ToolNumber(const std::string& db, const std::string& query) {
    return std::strtol(Tool(db, query + ";\n").c_str(), nullptr, 10);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

// A device record as the new-device form fills it.
inline STRU_DEVICE_INFOEX MakeDevice(const std::string& name, const std::string& addr,
                                     int port = 8000, int regType = 0, const std::string& ddns = "",
                                     int channels = 4) {
    STRU_DEVICE_INFOEX d;
    d.nDeviceID = -1;
    snprintf(d.chDeviceName, sizeof d.chDeviceName, "%s", name.c_str());
    snprintf(d.chDeviceAddr, sizeof d.chDeviceAddr, "%s", addr.c_str());
    d.nDevicePort = port;
    d.nRegType = regType;
    snprintf(d.chDDNSAddr, sizeof d.chDDNSAddr, "%s", ddns.c_str());
    snprintf(d.chLoginName, sizeof d.chLoginName, "admin");
    snprintf(d.chPassWord, sizeof d.chPassWord, "%s", kDevicePassword);
    d.nChannelNum = channels;
    return d;
}

inline STRU_USER_INFO MakeUser(const std::string& name, const std::string& password) {
    STRU_USER_INFO u;
    snprintf(u.chUserName, sizeof u.chUserName, "%s", name.c_str());
    snprintf(u.chPassWord, sizeof u.chPassWord, "%s", password.c_str());
    u.nUserType = 1;
    return u;
}

// A text of n bytes.
inline std::string Bytes(size_t n, char c = 'a') {
    return std::string(n, c);
}

// SQLite's doors into the store, set up once per process before the
// first store opens: its extension door hands over every connection the
// process opens (so the tests reach the store's own), and its VFS door
// carries every sleep of a busy wait (so the tests shorten the waits
// without touching the store's time-out).
namespace doors {
struct Connections {
    std::mutex mutex;
    std::vector<sqlite3*> opened;  // newest last
    std::vector<sqlite3*> tests;   // opened by the tests themselves, still open
};
inline Connections& connections() {
    static Connections c;
    return c;
}
inline int Opened(sqlite3* db, char**, const sqlite3_api_routines*) {
    std::lock_guard lock(connections().mutex);
    connections().opened.push_back(db);
    return SQLITE_OK;
}
inline std::atomic<int>& SleepDivisor() {
    static std::atomic<int> divisor{1};
    return divisor;
}
inline void Install() {
    static const bool installed = [] {
        sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(&Opened));
        static sqlite3_vfs vfs = *sqlite3_vfs_find(nullptr);
        static sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
        vfs.zName = "storetest";
        vfs.xSleep = [](sqlite3_vfs*, int microseconds) {
            (void)system->xSleep(system, microseconds / SleepDivisor().load());
            return microseconds;
        };
        return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
    }();
    EXPECT_TRUE(installed);
}
}  // namespace doors

// While it lives, every busy wait lasts 1/divisor of its time: the 5 s
// time-out then passes in 5000/divisor ms.
class ShortWaits {
public:
    explicit ShortWaits(int divisor) { doors::SleepDivisor().store(divisor); }
    ~ShortWaits() { doors::SleepDivisor().store(1); }
    ShortWaits(const ShortWaits&) = delete;
    ShortWaits& operator=(const ShortWaits&) = delete;
};

// The connection of the open store, for hooks the tests install: the
// newest connection the tests did not open themselves.
inline sqlite3* Handle() {
    if (dbstore::g_sqliteHelper == nullptr) return nullptr;
    auto& c = doors::connections();
    std::lock_guard lock(c.mutex);
    for (auto it = c.opened.rbegin(); it != c.opened.rend(); ++it)
        if (std::find(c.tests.begin(), c.tests.end(), *it) == c.tests.end()) return *it;
    return nullptr;
}

// Another connection to the file that holds what its statements began
// (a read or write transaction) until it goes.
class OtherConnection {
public:
    OtherConnection(const std::string& path, const char* statements) {
        doors::Install();
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        {
            std::lock_guard lock(doors::connections().mutex);
            doors::connections().tests.push_back(m_db);
        }
        EXPECT_EQ(sqlite3_exec(m_db, statements, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(m_db);
    }
    ~OtherConnection() {
        sqlite3_exec(m_db, "rollback", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
        auto& c = doors::connections();
        std::lock_guard lock(c.mutex);
        std::erase(c.tests, m_db);
        std::erase(c.opened, m_db);
    }
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;

private:
    sqlite3* m_db = nullptr;
};

// A test with an opened store on a fresh file of its own folder.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        doors::Install();
        unsetenv("ORVO_STORE_KEY_FILE");
        m_db = m_folder.File("database.zan");
        ASSERT_EQ(ConnectDB(m_db.c_str()), 1) << GetLastError();
    }
    void TearDown() override {
        if (dbstore::g_sqliteHelper != nullptr) {
            if (Handle() != nullptr) {
                sqlite3_commit_hook(Handle(), nullptr, nullptr);
            }
            (void)CloseDB();
        }
    }
    // Closes and opens the store again on the same file.
    void Reopen() {
        (void)CloseDB();
        ASSERT_EQ(ConnectDB(m_db.c_str()), 1) << GetLastError();
    }
    // Runs statements with the sqlite3 tool on the store's file.
    std::string Sql(const std::string& statements) { return Tool(m_db, statements + "\n"); }
    long Count(const std::string& query) { return ToolNumber(m_db, query); }

    // A transaction held open on the store's own connection: the store's
    // next begin fails.
    void HoldTransaction() {
        ASSERT_EQ(sqlite3_exec(Handle(), "begin", nullptr, nullptr, nullptr), 0);
    }
    void ReleaseTransaction() {
        (void)sqlite3_exec(Handle(), "rollback", nullptr, nullptr, nullptr);
    }
    // Every commit of the store's connection fails until cleared.
    void FailCommits() {
        sqlite3_commit_hook(
            Handle(), [](void*) { return 1; }, nullptr);
    }
    void AllowCommits() { sqlite3_commit_hook(Handle(), nullptr, nullptr); }

    // Starts over on an empty file.
    void Fresh() {
        if (dbstore::g_sqliteHelper != nullptr) {
            sqlite3_commit_hook(Handle(), nullptr, nullptr);
            (void)CloseDB();
        }
        for (const char* suffix : {"", ".key", "-journal"}) {
            unlink((m_db + suffix).c_str());
        }
        ASSERT_EQ(ConnectDB(m_db.c_str()), 1) << GetLastError();
    }

    // One row of a table of calls: what to prepare on a fresh file, the
    // call, its result and its last error (0: not read). A sentinel error
    // before each call shows that the failure set the code.
    struct CallCase {
        const char* what;
        std::function<void()> prepare;
        std::function<int()> call;
        int result;
        int error;
    };
    void RunCases(const std::vector<CallCase>& cases) {
        for (const CallCase& c : cases) {
            SCOPED_TRACE(c.what);
            Fresh();
            if (c.prepare) c.prepare();
            dbstore::g_iLastError.store(99);
            const int result = c.call();
            EXPECT_EQ(result, c.result);
            if (c.error != 0) {
                EXPECT_EQ(GetLastError(), c.error);
            }
            if (Handle() != nullptr) {
                ReleaseTransaction();
                AllowCommits();
            }
        }
    }

    // Makes every matching statement on the table fail, e.g.
    // RaiseOn("before insert", "UserInfo").
    void RaiseOn(const std::string& when, const std::string& table, const std::string& cond = "") {
        Sql("create trigger test_fail " + when + " on " + table +
            (cond.empty() ? "" : " when " + cond) + " begin select raise(abort, 'injected'); end;");
    }
    void CloseStore() { ASSERT_EQ(CloseDB(), 1); }

    int AddTestDevice(const std::string& name, const std::string& addr, int port = 8000,
                      int channels = 4) {
        STRU_DEVICE_INFOEX d = MakeDevice(name, addr, port, 0, "", channels);
        EXPECT_EQ(AddDevice(&d), 1) << GetLastError();
        return d.nDeviceID;
    }

    TempFolder m_folder;
    std::string m_db;
};

}  // namespace storetest
