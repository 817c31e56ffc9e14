// The fixture of the suites that run a module of the SDK against simulated
// devices: one simulator and one start-up for the process (login_support.h,
// so that no test's clean-up is the final one), per test a start-up of its
// own with the exception callback, and the devices, logins and handles the
// test made, which the tear-down closes, logs out and removes before it
// checks that the module has no session left.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "devsim_client.h"
#include "event_support.h"
#include "login_support.h"
#include <testsupport/ScaledClock.h>

namespace sdk_test {

class DeviceFixture : public ::testing::Test {
protected:
    using CloseHandle = BOOL (*)(LONG);
    using ExceptionCallBack = void(CALLBACK*)(DWORD, LONG, LONG, void*);

    // The suite's account, how its module's handles are closed, and the
    // module's count of sessions.
    DeviceFixture(const char* user, const char* password, CloseHandle close, int (*sessions)(),
                  ExceptionCallBack onException = &Exceptions::OnException)
        : m_user(user),
          m_password(password),
          m_close(close),
          m_sessions(sessions),
          m_onException(onException) {}

    static void SetUpTestSuite() { logintest::KeepSdkStarted(); }
    void SetUp() override {
        ASSERT_TRUE(NET_DVR_Init());
        ASSERT_TRUE(NET_DVR_SetExceptionCallBack_V30(0, nullptr, m_onException, nullptr));
        Exceptions::Get().Clear();
    }
    void TearDown() override {
        for (LONG h : m_handles) {
            m_close(h);
        }
        for (LONG u : m_users) {
            NET_DVR_Logout_V30(u);
        }
        orvo::testsupport::SetClockScale(1);
        for (int id : m_devices) {
            Sim().remove_device(id);
        }
        EXPECT_EQ(m_sessions(), 0);
        EXPECT_TRUE(NET_DVR_Cleanup());
    }

    static devsim::Simulator& Sim() { return logintest::Sim(); }

    // A device that accepts the suite's account; opts are added to the
    // device options. The tear-down removes it.
    devsim::Device AddDevice(devsim::Json opts = devsim::Json::object()) {
        opts.set("users", devsim::Json::object({{m_user, m_password}}));
        devsim::Device d = Sim().add_device(opts);
        m_devices.push_back(d.id);
        return d;
    }
    // Logs the suite's account in; the tear-down logs it out.
    LONG Login(const devsim::Device& d, const char* host = "127.0.0.1") {
        std::string h = host;
        std::string u = m_user;
        std::string p = m_password;
        NET_DVR_LOGIN_DEVICEINFO info{};
        const LONG user = NET_DVR_Login_V30(h.data(), d.port, u.data(), p.data(), &info);
        EXPECT_GE(user, 0) << "login failed: " << NET_DVR_GetLastError();
        if (user >= 0) {
            m_users.push_back(user);
        }
        return user;
    }
    // A handle of the module for the tear-down to close (-1 passes).
    LONG Keep(LONG handle) {
        if (handle >= 0) {
            m_handles.push_back(handle);
        }
        return handle;
    }
    // Closes a handle the tear-down need not close.
    BOOL CloseKept(LONG handle) {
        std::erase(m_handles, handle);
        return m_close(handle);
    }
    // Logs out a user the tear-down need not log out.
    BOOL Logout(LONG user) {
        std::erase(m_users, user);
        return NET_DVR_Logout_V30(user);
    }

    std::vector<int> m_devices;
    std::vector<LONG> m_users;
    std::vector<LONG> m_handles;

private:
    const char* m_user;
    const char* m_password;
    CloseHandle m_close;
    int (*m_sessions)();
    ExceptionCallBack m_onException;
};

}  // namespace sdk_test
