// Shared pieces of the login, keep-alive, resolution and start-up suites:
// one simulator per process with a random secrets file, the test account,
// and a capture of standard error that fails the run when any line holds
// the account's name or password.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LOGINTEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LOGINTEST_SANITIZED 1
#endif
#endif
#ifdef LOGINTEST_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

#include "NetSdk.h"
#include "base/sdklog/SdkLog.h"
#include "devsim_client.h"

namespace logintest {

// Distinctive values so that a grep of the log finds them anywhere.
inline constexpr const char* kUser = "qaUser_Kx93";
inline constexpr const char* kPassword = "Pw_zR71!q";
// The wrong password the suites try; it must not show in the log either.
inline constexpr const char* kWrongPassword = "Wrong_Pq58x";

inline devsim::Json Users() {
    return devsim::Json::object({{kUser, kPassword}});
}

// Redirects standard error into a file for the whole process and checks it
// at the end. Installed before anything logs, so the simulator child
// inherits it too (what it prints counts as well). Sanitizer reports go
// straight to the real standard error; the captured text is copied there
// at the end when a test failed, when it holds a sanitizer or runtime-error
// report, or when SDK_TEST_SHOW_LOG is set.
class LogCapture : public ::testing::Environment {
public:
    // secrets: the texts that must never reach the log (by default the
    // login of these suites).
    explicit LogCapture(std::vector<std::string> secrets = {kUser, kPassword, kWrongPassword})
        : m_secrets(std::move(secrets)) {}

    void SetUp() override {
        char path[] = "/tmp/sdk_login_log_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        m_path = path;
        fflush(stderr);
        m_saved = dup(2);
        dup2(fd, 2);
        close(fd);
#ifdef LOGINTEST_SANITIZED
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(m_saved)));
#endif
        Current() = this;
    }
    void TearDown() override {
        // Drain the SDK's writer before reading what it wrote.
        StopLogService(true);
        fflush(stderr);
        Current() = nullptr;
        dup2(m_saved, 2);
#ifdef LOGINTEST_SANITIZED
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(2)));
#endif
        close(m_saved);
        const std::string text = ReadFile(m_path);
        unlink(m_path.c_str());
        const bool failed = ::testing::UnitTest::GetInstance()->Failed();
        const bool report = text.find("Sanitizer") != std::string::npos ||
                            text.find("runtime error:") != std::string::npos;
        if (failed || report || getenv("SDK_TEST_SHOW_LOG") != nullptr) {
            fprintf(stderr, "----- captured standard error -----\n%s----- end -----\n",
                    text.c_str());
            fflush(stderr);
        }
        EXPECT_FALSE(report) << "the captured standard error holds a sanitizer report";
        for (const std::string& secret : m_secrets) {
            EXPECT_EQ(text.find(secret), std::string::npos)
                << "the log shows a user name or password: " << secret;
        }
    }

    // Waits until the captured text holds needle (the SDK's writer runs
    // every 10 ms); false after timeout.
    static bool WaitForText(const std::string& needle,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        LogCapture* self = Current();
        if (self == nullptr) return false;
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            fflush(stderr);
            if (ReadFile(self->m_path).find(needle) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Waits until one captured line holds every one of parts, in order.
    static bool WaitForLine(std::initializer_list<std::string> parts,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        LogCapture* self = Current();
        if (self == nullptr) return false;
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            fflush(stderr);
            std::istringstream lines(ReadFile(self->m_path));
            std::string line;
            while (std::getline(lines, line)) {
                size_t at = 0;
                bool all = true;
                for (const std::string& p : parts) {
                    at = line.find(p, at);
                    if (at == std::string::npos) {
                        all = false;
                        break;
                    }
                    at += p.size();
                }
                if (all) return true;
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    static LogCapture*& Current() {
        static LogCapture* current = nullptr;
        return current;
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::vector<std::string> m_secrets;
    std::string m_path;
    int m_saved = -1;
};

// One simulator and one secrets file for the process; ORVO_SDK_SECRETS is
// set before the first NET_DVR_Init.
struct Shared {
    devsim::SecretsFile secrets;
    std::unique_ptr<devsim::Simulator> sim;
    Shared() {
        setenv("ORVO_SDK_SECRETS", secrets.path().c_str(), 1);
        devsim::Simulator::Options o;
        o.secrets_file = secrets.path();
        sim = std::make_unique<devsim::Simulator>(o);
    }
};

inline Shared& Get() {
    static Shared s;
    return s;
}

inline devsim::Simulator& Sim() {
    return *Get().sim;
}

// Keeps one start-up for the whole process, so that no test's clean-up is
// the final one (which stops the log for good), and switches the log to
// standard error at its most detailed level.
inline void KeepSdkStarted() {
    static const bool started = [] {
        Get();
        if (NET_DVR_Init() == 0) {
            return false;
        }
        char dir[] = "./";
        NET_DVR_SetLogToFile(3, dir, TRUE);
        return true;
    }();
    ASSERT_TRUE(started);
}

inline LONG Login(uint16_t port, NET_DVR_LOGIN_DEVICEINFO* info = nullptr,
                  const char* password = kPassword, const char* host = "127.0.0.1") {
    std::string h = host, u = kUser, p = password;
    return NET_DVR_Login_V30(h.data(), port, u.data(), p.data(), info);
}

}  // namespace logintest
