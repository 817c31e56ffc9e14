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

#include <netsdk/NetSdk.h>
#include "base/sdklog/SdkLog.h"
#include "devsim_client.h"
#include <testsupport/DeviceSimulator.h>
#include <testsupport/StreamCapture.h>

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
        m_capture = std::make_unique<orvo::testsupport::StreamCapture>(2, true);
        ASSERT_TRUE(m_capture->ok());
        Current() = this;
    }
    void TearDown() override {
        // Drain the SDK's writer before reading what it wrote.
        netsdk::StopLogService(true);
        Current() = nullptr;
        m_capture->Stop();
        const std::string text = m_capture->Text();
        m_capture.reset();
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
        return self != nullptr && self->m_capture->WaitFor(needle, timeout);
    }

    // Waits until one captured line holds every one of parts, in order.
    static bool WaitForLine(std::initializer_list<std::string> parts,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        LogCapture* self = Current();
        return self != nullptr && self->m_capture->WaitForLine(parts, timeout);
    }

    // Everything captured so far.
    static std::string Text() {
        LogCapture* self = Current();
        return self != nullptr ? self->m_capture->Text() : std::string();
    }

private:
    static LogCapture*& Current() {
        static LogCapture* current = nullptr;
        return current;
    }

    std::vector<std::string> m_secrets;
    std::unique_ptr<orvo::testsupport::StreamCapture> m_capture;
};

// One simulator and one secrets file for the process; ORVO_SDK_SECRETS is
// set before the first NET_DVR_Init.
inline orvo::testsupport::DeviceSimulator& Get() {
    return orvo::testsupport::ProcessSimulator();
}

inline devsim::Simulator& Sim() {
    return *Get();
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
