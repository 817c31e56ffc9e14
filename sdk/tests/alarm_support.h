// Shared pieces of the alarm suites: the alarm-message collector, flag
// lists for the simulator's bit fields, and a fixture with one simulator
// and one SDK start-up for the whole process.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "devsim_client.h"
#include "event_support.h"
#include "login_support.h"
#include "module/alarm/AlarmEngine.h"
#include <testsupport/ScaledClock.h>

namespace alarm_test {

using Bytes = std::vector<uint8_t>;
using devsim::Json;
using sdk_test::Exceptions;
using sdk_test::WaitUntil;
using namespace std::chrono_literals;

inline constexpr const char* kUser = "alUser_T4k";
inline constexpr const char* kPassword = "alPass_W8!r";

template <typename T>
Bytes BytesOf(const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    return Bytes(p, p + sizeof value);
}

// A flag list for a bit field of the simulator: 1 at the given indexes.
inline Json Flags(std::initializer_list<int> set) {
    int n = 0;
    for (int i : set) {
        n = i + 1 > n ? i + 1 : n;
    }
    std::vector<int> v(static_cast<size_t>(n), 0);
    for (int i : set) {
        v[static_cast<size_t>(i)] = 1;
    }
    Json a = Json::array();
    for (int x : v) {
        a.push_back(x);
    }
    return a;
}

// Every alarm message the process-wide callback received.
class Messages {
public:
    struct Message {
        LONG command;
        NET_DVR_ALARMER alarmer;
        Bytes record;
    };
    // Never destroyed, like the exception collector.
    static Messages& Get() {
        static Messages* m = new Messages;
        return *m;
    }
    static void CALLBACK OnMessage(LONG command, NET_DVR_ALARMER* alarmer, char* record,
                                   DWORD length, void*) {
        Messages& m = Get();
        Message msg{command, *alarmer, Bytes(record, record + length)};
        std::lock_guard<std::mutex> g(m.m_mutex);
        m.m_messages.push_back(std::move(msg));
        m.m_cond.notify_all();
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_messages.clear();
    }
    // The messages from the user's device so far.
    std::vector<Message> Of(LONG user) {
        std::lock_guard<std::mutex> g(m_mutex);
        std::vector<Message> out;
        for (const Message& m : m_messages) {
            if (m.alarmer.lUserID == user) {
                out.push_back(m);
            }
        }
        return out;
    }
    bool WaitCount(LONG user, size_t n, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> g(m_mutex);
        return m_cond.wait_for(g, timeout, [&] {
            size_t k = 0;
            for (const Message& m : m_messages) {
                k += m.alarmer.lUserID == user ? 1 : 0;
            }
            return k >= n;
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Message> m_messages;
};

// One simulator and one start-up for the process (login_support.h); per
// test a start-up of its own, devices and logins that the tear-down
// removes.
class AlarmFixture : public ::testing::Test {
protected:
    // One simulator and one start-up for the whole process, so that no
    // test's clean-up is the final one.
    static void SetUpTestSuite() { logintest::KeepSdkStarted(); }
    void SetUp() override {
        ASSERT_TRUE(NET_DVR_Init());
        ASSERT_TRUE(
            NET_DVR_SetExceptionCallBack_V30(0, nullptr, &Exceptions::OnException, nullptr));
        ASSERT_TRUE(NET_DVR_SetDVRMessageCallBack_V30(&Messages::OnMessage, nullptr));
        Exceptions::Get().Clear();
        Messages::Get().Clear();
        netsdk::GetGlobalCtrl()->SetReconnectPara(1, 5000);
    }
    void TearDown() override {
        for (LONG h : m_handles) {
            NET_DVR_CloseAlarmChan_V30(h);
        }
        for (LONG u : m_users) {
            NET_DVR_Logout_V30(u);
        }
        orvo::testsupport::SetClockScale(1);
        netsdk::GetGlobalCtrl()->SetReconnectPara(1, 5000);
        for (int id : m_devices) {
            Sim().remove_device(id);
        }
        EXPECT_EQ(netsdk::CAlarmModule::SessionManage().m_sessionCount.load(), 0);
        EXPECT_TRUE(NET_DVR_Cleanup());
    }

    static devsim::Simulator& Sim() { return logintest::Sim(); }

    // A device that accepts the test account; opts are added to the
    // device options.
    devsim::Device AddDevice(Json opts = Json::object()) {
        opts.set("users", Json::object({{kUser, kPassword}}));
        devsim::Device d = Sim().add_device(opts);
        m_devices.push_back(d.id);
        return d;
    }
    LONG Login(const devsim::Device& d, const char* host = "127.0.0.1") {
        std::string h = host, u = kUser, p = kPassword;
        NET_DVR_LOGIN_DEVICEINFO info{};
        const LONG user = NET_DVR_Login_V30(h.data(), d.port, u.data(), p.data(), &info);
        EXPECT_GE(user, 0) << "login failed: " << NET_DVR_GetLastError();
        if (user >= 0) {
            m_users.push_back(user);
        }
        return user;
    }
    // Arms the user's device; the tear-down closes the handle again.
    LONG Arm(LONG user) {
        const LONG h = NET_DVR_SetupAlarmChan_V30(user);
        if (h >= 0) {
            m_handles.push_back(h);
        }
        return h;
    }
    // Closes a handle the tear-down need not close.
    BOOL Close(LONG handle) {
        std::erase(m_handles, handle);
        return NET_DVR_CloseAlarmChan_V30(handle);
    }
    // Logs out a user the tear-down need not log out.
    BOOL Logout(LONG user) {
        std::erase(m_users, user);
        return NET_DVR_Logout_V30(user);
    }
    // Frames on the device's newest alarm link (the simulator makes a link
    // long just after its reply has left: wait for that first).
    void Push(const devsim::Device& d, Json frames) {
        Sim().wait_link(d.id);
        Sim().call("alarm_push", Json::object({{"id", d.id}, {"frames", std::move(frames)}}));
    }
    int AlarmLinksOpen(const devsim::Device& d) {
        return static_cast<int>(Sim().state(d.id)["alarm"]["links"].as_int());
    }

    std::vector<int> m_devices;
    std::vector<LONG> m_users;
    std::vector<LONG> m_handles;
};

}  // namespace alarm_test
