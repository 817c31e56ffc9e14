// Shared pieces of the login, keep-alive, resolution and start-up suites:
// one simulator per process with a random secrets file, the test account,
// and a capture of standard error that fails the run when any line holds
// the account's name or password.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "NetSdk.h"
#include "base/sdklog/SdkLog.h"
#include "devsim_client.h"

namespace logintest {

// Distinctive values so that a grep of the log finds them anywhere.
inline constexpr const char* kUser = "qaUser_Kx93";
inline constexpr const char* kPassword = "Pw_zR71!q";

inline devsim::Json Users() {
    return devsim::Json::object({{kUser, kPassword}});
}

// Redirects standard error into a file for the whole process and checks it
// at the end. Installed before anything logs, so the simulator child
// inherits it too (what it prints counts as well).
class LogCapture : public ::testing::Environment {
public:
    void SetUp() override {
        char path[] = "/tmp/sdk_login_log_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        m_path = path;
        fflush(stderr);
        m_saved = dup(2);
        dup2(fd, 2);
        close(fd);
    }
    void TearDown() override {
        // Drain the SDK's writer before reading what it wrote.
        StopLogService(true);
        fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        std::ifstream in(m_path);
        std::stringstream all;
        all << in.rdbuf();
        const std::string text = all.str();
        unlink(m_path.c_str());
        EXPECT_EQ(text.find(kPassword), std::string::npos) << "the log shows the password";
        EXPECT_EQ(text.find(kUser), std::string::npos) << "the log shows the user name";
        if (getenv("SDK_TEST_SHOW_LOG") != nullptr) {
            fprintf(stderr, "%s", text.c_str());
        }
    }

private:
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
