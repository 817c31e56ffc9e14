// Log module: line format, level and target switches, the bounded ring and
// its drop-when-full, ordering across threads, and silence after the SDK's
// final clean-up.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/sdklog/SdkLog.h"
#include <encrypt/sdk_encrypt.h>
#include <testsupport/Shell.h>
#include <testsupport/StreamCapture.h>
#include <testsupport/TempFiles.h>

using orvo::encrypt::HaveCredentialSecrets;

using namespace netsdk;

namespace {

using Capture = orvo::testsupport::StreamCapture;

void AllTargetsOff() {
    DisableTarget(LOG_SERVICE_CONSOLE);
    DisableTarget(LOG_SERVICE_DEBUG);
    DisableTarget(LOG_SERVICE_FILE);
}

bool WaitDrained(int ms = 3000) {
    for (int waited = 0; waited < ms; waited += 2) {
        if (LogQueuedLines() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One start-up is kept for the whole process: the final clean-up
        // would stop the log for good.
        static const bool base = NET_DVR_Init() != 0;
        ASSERT_TRUE(base);
        ASSERT_TRUE(NET_DVR_Init());
        AllTargetsOff();
        AdjustLogLevel(LOG_LEVEL_INF);
    }
    void TearDown() override {
        AllTargetsOff();
        AdjustLogLevel(LOG_LEVEL_INF);
        EXPECT_TRUE(NET_DVR_Cleanup());
    }
};

// A scratch directory that a death-test child (which runs the test body
// again from the start) shares with its parent: made once, passed on in the
// environment.
std::string SharedScratchDir(const char* var) {
    if (const char* dir = getenv(var)) {
        return dir;
    }
    orvo::testsupport::TempDir dir("sdk_log_test");
    dir.Keep();  // removed by the test that asked for it
    setenv(var, dir.path().c_str(), 1);
    return dir.path();
}

using orvo::testsupport::ReadFile;

}  // namespace

TEST_F(LogTest, NoTargetRefusesWithoutStartingTheWriter) {
    EXPECT_EQ(SDK_LOG_ERR("nobody listens"), kLogNoTarget);
    EXPECT_FALSE(LogServiceStarted());
    EXPECT_EQ(WriteLog(LOG_LEVEL_ERR, nullptr, 1, "x"), kLogBadArgument);
    EXPECT_EQ(EnableTarget(static_cast<log_services>(3), nullptr, 0, 0), kLogBadArgument);
    EXPECT_EQ(DisableTarget(static_cast<log_services>(-1)), kLogBadArgument);
}

TEST_F(LogTest, LevelAboveTheConfiguredOneIsRefused) {
    Capture err(2);
    ASSERT_TRUE(NET_DVR_SetLogToFile(2, const_cast<char*>("./"), FALSE));
    EXPECT_EQ(LogLevelInForce(), 2);
    EXPECT_EQ(SDK_LOG_INF("routine %d", 1), kLogLevelTooHigh);
    EXPECT_EQ(SDK_LOG_DBG("notable %d", 2), kLogQueued);
    ASSERT_TRUE(err.WaitFor("notable 2"));
    EXPECT_EQ(err.Text().find("routine 1"), std::string::npos);
}

TEST_F(LogTest, FirstLineAndLineFormat) {
    Capture err(2);
    ASSERT_TRUE(NET_DVR_SetLogPrint(TRUE));
    EXPECT_TRUE(LogTargetOn(LOG_SERVICE_DEBUG));
    const time_t now = time(nullptr);
    EXPECT_EQ(SDK_LOG_ERR("value %d and %s", 42, "text"), kLogQueued);
    EXPECT_EQ(SDK_LOG_DBG("second"), kLogQueued);
    EXPECT_EQ(SDK_LOG_INF("third"), kLogQueued);
    ASSERT_TRUE(err.WaitFor("third\r\n"));
    const std::string text = err.Text();
    ASSERT_EQ(text.rfind("SDK V4.1.7.3\n", 0), 0u) << text;
    const std::regex line(
        R"(\[(\d{4})-(\d{2})-(\d{2}) \d{2}:\d{2}:\d{2}\.\d{3}\]\[ERR\] value 42 and text\r\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, line)) << text;
    tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(std::stoi(m[1]), local.tm_year + 1900);
    EXPECT_EQ(std::stoi(m[2]), local.tm_mon + 1);
    EXPECT_NE(text.find("][DBG] second\r\n"), std::string::npos);
    EXPECT_NE(text.find("][INF] third\r\n"), std::string::npos);
}

TEST_F(LogTest, LongMessageIsCutAndStillEndsTheLine) {
    Capture err(2);
    NET_DVR_SetLogPrint(TRUE);
    const std::string huge(3000, 'x');
    EXPECT_EQ(SDK_LOG_ERR("%s", huge.c_str()), kLogQueued);
    EXPECT_EQ(SDK_LOG_ERR("after"), kLogQueued);
    ASSERT_TRUE(err.WaitFor("after\r\n"));
    const std::string text = err.Text();
    const size_t start = text.find("[ERR] x");
    ASSERT_NE(start, std::string::npos);
    const size_t lineStart = text.rfind('[', text.rfind('[', start + 1) - 1);
    const size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const size_t lineLen = end + 2 - lineStart;  // without the terminating zero
    EXPECT_EQ(lineLen, 1023u);
    EXPECT_EQ(text.find('\0'), std::string::npos);
}

TEST_F(LogTest, ConsoleTargetWritesToStandardOutput) {
    Capture out(1);
    Capture err(2);
    EnableTarget(LOG_SERVICE_CONSOLE, nullptr, 0, 0);
    EXPECT_EQ(SDK_LOG_INF("to the console"), kLogQueued);
    ASSERT_TRUE(out.WaitFor("to the console\r\n"));
    EXPECT_EQ(err.Text().find("to the console"), std::string::npos);
}

TEST_F(LogTest, SetLogToFileLevelZeroSwitchesOutputOff) {
    Capture err(2);
    ASSERT_TRUE(NET_DVR_SetLogToFile(3, const_cast<char*>("./"), TRUE));
    EXPECT_EQ(LogLevelInForce(), 3);
    EXPECT_TRUE(LogTargetOn(LOG_SERVICE_DEBUG));
    EXPECT_EQ(SDK_LOG_INF("level three"), kLogQueued);
    ASSERT_TRUE(err.WaitFor("level three"));
    ASSERT_TRUE(NET_DVR_SetLogToFile(0, nullptr, FALSE));
    EXPECT_FALSE(LogTargetOn(LOG_SERVICE_DEBUG));
    EXPECT_FALSE(LogServiceStarted());  // the last target went off
    EXPECT_EQ(SDK_LOG_ERR("silenced"), kLogNoTarget);
}

TEST_F(LogTest, LinesFromManyThreadsKeepTheirOrder) {
    Capture err(2);
    NET_DVR_SetLogPrint(TRUE);
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                EXPECT_EQ(SDK_LOG_INF("thread %d line %04d", t, i), kLogQueued);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    ASSERT_TRUE(WaitDrained());
    const std::string text = err.Text();
    for (int t = 0; t < kThreads; ++t) {
        size_t pos = 0;
        for (int i = 0; i < kLines; ++i) {
            char needle[64];
            snprintf(needle, sizeof needle, "thread %d line %04d\r\n", t, i);
            const size_t at = text.find(needle, pos);
            ASSERT_NE(at, std::string::npos) << needle;
            pos = at;
        }
    }
}

// Standard error on a pipe of one page that nobody reads until told: the
// writer blocks in its output, as it would behind a stalled terminal.
class HeldStandardError {
public:
    HeldStandardError() {
        fflush(stderr);
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        fcntl(fds[0], F_SETPIPE_SZ, 4096);
        m_capacity = fcntl(fds[0], F_GETPIPE_SZ);
        m_read = fds[0];
        m_saved = dup(2);
        dup2(fds[1], 2);
        close(fds[1]);
    }
    ~HeldStandardError() {
        Restore();
        if (m_reader.joinable()) {
            m_reader.join();
        }
        close(m_read);
    }
    bool ok() const { return m_read >= 0 && m_capacity > 0; }
    int Capacity() const { return m_capacity; }
    // Bytes the writer has put into the pipe and nobody has read.
    int Held() const {
        int n = 0;
        ioctl(m_read, FIONREAD, &n);
        return n;
    }
    // What the pipe holds now, read without waiting.
    std::string TakeHeld() {
        std::string out(static_cast<size_t>(m_capacity), '\0');
        const ssize_t n = read(m_read, out.data(), out.size());
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }
    // From now on everything written is read (into Text()).
    void Release() {
        m_reader = std::thread([this] {
            char buf[65536];
            for (;;) {
                const ssize_t n = read(m_read, buf, sizeof buf);
                if (n <= 0) {
                    return;
                }
                std::lock_guard<std::mutex> g(m_lock);
                m_text.append(buf, static_cast<size_t>(n));
            }
        });
    }
    // Puts standard error back: the reader then sees the end.
    void Restore() {
        if (m_saved >= 0) {
            fflush(stderr);
            dup2(m_saved, 2);
            close(m_saved);
            m_saved = -1;
        }
    }
    bool WaitFor(const std::string& needle) {
        for (int waited = 0; waited < 10000; waited += 5) {
            {
                std::lock_guard<std::mutex> g(m_lock);
                if (m_text.find(needle) != std::string::npos) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::string Text() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_text;
    }

private:
    int m_read = -1;
    int m_saved = -1;
    int m_capacity = 0;
    std::thread m_reader;
    std::mutex m_lock;
    std::string m_text;
};

TEST_F(LogTest, FullRingDropsLinesInsteadOfBlocking) {
    HeldStandardError err;
    ASSERT_TRUE(err.ok());
    NET_DVR_SetLogPrint(TRUE);
    const std::string body(900, 'r');
    // Lines of about 938 bytes.
    const int line = 938;
    int accepted = 0;
    auto fill = [&] {
        int result = kLogQueued;
        while ((result = SDK_LOG_INF("%05d %s", accepted, body.c_str())) == kLogQueued) {
            ++accepted;
            if (accepted >= 5000) {
                break;
            }
        }
        return result;
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fill(), kLogRingFull);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_LT(spent, std::chrono::seconds(2));  // the caller never waits for the writer
    // Once the pipe has no room for another line the writer is held, and
    // what it took off the ring is filled again.
    for (int waited = 0; err.Held() <= err.Capacity() - line && waited < 10000; waited += 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(err.Held(), err.Capacity() - line);
    EXPECT_EQ(fill(), kLogRingFull);
    EXPECT_LT(LogFreeBytes(), 1000u);
    EXPECT_EQ(SDK_LOG_INF("dropped line %s", body.c_str()), kLogRingFull);
    // The ring holds what the writer has not written out: the 1 MiB ring
    // holds a little over 1100 lines.
    const std::string out = err.TakeHeld();
    const int written = static_cast<int>(orvo::testsupport::Occurrences(out, " rrrr"));
    EXPECT_GE(accepted - written, 1100);
    EXPECT_LE(accepted - written, 1118);
    err.Release();
    ASSERT_TRUE(WaitDrained(10000));
    EXPECT_EQ(LogFreeBytes(), 1048576u);
    EXPECT_EQ(SDK_LOG_INF("room again"), kLogQueued);
    ASSERT_TRUE(err.WaitFor("room again"));
    const std::string text = out + err.Text();
    EXPECT_EQ(text.find("dropped line"), std::string::npos);
    char last[16];
    snprintf(last, sizeof last, "%05d r", accepted - 1);
    EXPECT_NE(text.find(last), std::string::npos);
    EXPECT_LT(text.find("00000 r"), text.find(last));
}

// A line written while another thread switches the last target off must
// never leave the writer running with every target off.
TEST_F(LogTest, LastTargetOffRacingAWriteLeavesTheServiceStopped) {
    Capture out(1);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> writes{0};
    std::thread writer([&] {
        while (!done.load()) {
            SDK_LOG_INF("race");
            writes.fetch_add(1);
        }
    });
    int leftRunning = 0;
    for (int i = 0; i < 3000 && leftRunning == 0; ++i) {
        EnableTarget(LOG_SERVICE_CONSOLE, nullptr, 0, 0);
        if (i % 2 == 0) {
            std::this_thread::yield();
        }
        DisableTarget(LOG_SERVICE_CONSOLE);
        // Let every write that had begun before the switch finish.
        const uint64_t seen = writes.load();
        while (writes.load() < seen + 2) {
            std::this_thread::yield();
        }
        leftRunning += LogServiceStarted() ? 1 : 0;
    }
    done.store(true);
    writer.join();
    EXPECT_EQ(leftRunning, 0);
}

TEST(LogSafeText, EscapesEverythingButPrintableText) {
    struct Case {
        std::string in;
        size_t n;
        size_t outSize;
        const char* out;
    } cases[] = {
        {"SN-0042", 48, 200, "SN-0042"},
        {"a\r\nb", 48, 200, "a\\x0d\\x0ab"},
        {"\x1b[31mred", 48, 200, "\\x1b[31mred"},
        {"back\\slash", 48, 200, "back\\x5cslash"},
        {"\x7f\x80\xff", 48, 200, "\\x7f\\x80\\xff"},
        {std::string("ab\0cd", 5), 48, 200, "ab"},  // a zero byte ends the text
        {"abcdef", 3, 200, "abc"},                  // at most n bytes
        {"abcdef", 48, 4, "abc"},                   // the output always ends with a zero
        {"a\nb", 48, 5, "a"},                       // an escape is never cut
    };
    for (const Case& c : cases) {
        std::vector<char> out(c.outSize, '#');
        EXPECT_STREQ(LogSafeText(c.in.data(), c.n, out.data(), out.size()), c.out) << c.in;
    }
    // The whole of 48 bytes of the worst kind fits the stated size.
    const std::string worst(48, '\n');
    char big[LogSafeTextSize(48)];
    EXPECT_EQ(strlen(LogSafeText(worst.data(), 48, big, sizeof big)), 4u * 48);
}

#if NET_SDK_HAVE_ENCRYPT
// Start-up reads the secrets file; neither a refused file's reason nor a
// loaded file's values may show any secret. Each start-up runs in a child
// process of its own (a fresh SDK).
TEST(LogSecrets, SecretsNeverReachTheLog) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = SharedScratchDir("SDK_LOG_TEST_SECRETS_DIR");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/s.conf";
    {
        std::ofstream out(path);
        out << "des_key=a1b2c3d4e5f60718293a4b5c6d7e8f90\nmagic_multiplier=31337\n"
               "magic_digits=ZXCVBNMASD\nsimple_xor=0x13572468\n";
    }
    const std::string logPath = dir + "/log.txt";
    setenv("ORVO_SDK_SECRETS", path.c_str(), 1);
    for (mode_t mode : {mode_t{0644}, mode_t{0600}}) {
        chmod(path.c_str(), mode);
        EXPECT_EXIT(
            {
                const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                dup2(fd, 2);
                EnableTarget(LOG_SERVICE_DEBUG, nullptr, 0, 0);
                NET_DVR_Init();
                const bool loaded = HaveCredentialSecrets();
                usleep(100000);
                _exit(loaded == (mode == 0600) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    unsetenv("ORVO_SDK_SECRETS");
    const std::string text = ReadFile(logPath);
    EXPECT_NE(text.find("credential settings not loaded"), std::string::npos) << text;
    EXPECT_NE(text.find("credential settings loaded"), std::string::npos) << text;
    for (const char* secret : {"a1b2c3d4e5f60718293a4b5c6d7e8f90", "a1b2c3d4", "A1B2C3D4", "31337",
                               "ZXCVBNMASD", "13572468"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    unlink(path.c_str());
    unlink(logPath.c_str());
    rmdir(dir.c_str());
    unsetenv("SDK_LOG_TEST_SECRETS_DIR");
}
#endif

// The last NET_DVR_Cleanup stops the log for good: run in a child process so
// that the other tests keep their log.
TEST(LogFinalCleanup, NothingIsWrittenAfterTheLastCleanup) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = SharedScratchDir("SDK_LOG_TEST_FINAL_DIR");
    ASSERT_FALSE(dir.empty());
    const std::string name = dir + "/log.txt";
    EXPECT_EXIT(
        {
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            NET_DVR_Init();
            NET_DVR_Init();
            NET_DVR_SetLogPrint(TRUE);
            SDK_LOG_ERR("before cleanup");
            while (GetGlobalCtrl()->GetInitNum() > 1) {
                NET_DVR_Cleanup();
            }
            SDK_LOG_ERR("between cleanups");
            NET_DVR_Cleanup();
            const int r = SDK_LOG_ERR("after cleanup");
            NET_DVR_Init();
            NET_DVR_SetLogPrint(TRUE);
            const int r2 = SDK_LOG_ERR("after a new init");
            EnableTarget(LOG_SERVICE_CONSOLE, nullptr, 0, 0);
            const int r3 = SDK_LOG_ERR("console too");
            usleep(100000);
            NET_DVR_Cleanup();
            _exit((r == kLogNotStarted && r2 == kLogNotStarted && r3 == kLogNotStarted &&
                   LogServiceStoppedForGood())
                      ? 0
                      : 1);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string text = ReadFile(name);
    unlink(name.c_str());
    rmdir(dir.c_str());
    unsetenv("SDK_LOG_TEST_FINAL_DIR");
    EXPECT_NE(text.find("before cleanup"), std::string::npos) << text;
    EXPECT_NE(text.find("between cleanups"), std::string::npos) << text;
    EXPECT_EQ(text.find("after cleanup"), std::string::npos) << text;
    EXPECT_EQ(text.find("after a new init"), std::string::npos) << text;
    EXPECT_EQ(text.find("console too"), std::string::npos) << text;
}
