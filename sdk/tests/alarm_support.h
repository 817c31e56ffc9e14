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
#include "device_fixture.h"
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
class AlarmFixture : public sdk_test::DeviceFixture {
protected:
    AlarmFixture()
        : DeviceFixture(kUser, kPassword, &NET_DVR_CloseAlarmChan_V30, [] {
              return netsdk::CAlarmModule::SessionManage().m_sessionCount.load();
          }) {}
    void SetUp() override {
        DeviceFixture::SetUp();
        ASSERT_TRUE(NET_DVR_SetDVRMessageCallBack_V30(&Messages::OnMessage, nullptr));
        Messages::Get().Clear();
        netsdk::GetGlobalCtrl()->SetReconnectPara(1, 5000);
    }
    void TearDown() override {
        DeviceFixture::TearDown();
        netsdk::GetGlobalCtrl()->SetReconnectPara(1, 5000);
    }

    // Arms the user's device; the tear-down closes the handle again.
    LONG Arm(LONG user) { return Keep(NET_DVR_SetupAlarmChan_V30(user)); }
    // Closes a handle the tear-down need not close.
    BOOL Close(LONG handle) { return CloseKept(handle); }
    // Frames on the device's newest alarm link (the simulator makes a link
    // long just after its reply has left: wait for that first).
    void Push(const devsim::Device& d, Json frames) {
        Sim().wait_link(d.id);
        Sim().call("alarm_push", Json::object({{"id", d.id}, {"frames", std::move(frames)}}));
    }
    int AlarmLinksOpen(const devsim::Device& d) {
        return static_cast<int>(Sim().state(d.id)["alarm"]["links"].as_int());
    }
};

}  // namespace alarm_test
