// What the SDK suites wait for: every exception the SDK raised (the
// process-wide exception callback), and a state that comes to hold.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/ExceptionSink.h"

namespace sdk_test {

// The process-wide exception callback's events.
class Exceptions {
public:
    struct Event {
        uint32_t type;
        int32_t user;
        int32_t handle;
    };
    // Never destroyed: the SDK's pool may still deliver while the
    // process exits.
    static Exceptions& Get() {
        static Exceptions* e = new Exceptions;
        return *e;
    }
    static void CALLBACK OnException(DWORD type, LONG user, LONG handle, void*) {
        Exceptions& e = Get();
        std::lock_guard<std::mutex> g(e.m_mutex);
        e.m_events.push_back(Event{type, user, handle});
        e.m_cond.notify_all();
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_events.clear();
    }
    std::vector<Event> Events(int32_t handle) {
        std::lock_guard<std::mutex> g(m_mutex);
        std::vector<Event> out;
        std::copy_if(m_events.begin(), m_events.end(), std::back_inserter(out),
                     [&](const Event& e) { return e.handle == handle; });
        return out;
    }
    // Events of the type for the handle so far.
    size_t Count(uint32_t type, int32_t handle) {
        std::lock_guard<std::mutex> g(m_mutex);
        return static_cast<size_t>(
            std::count_if(m_events.begin(), m_events.end(),
                          [&](const Event& e) { return e.type == type && e.handle == handle; }));
    }
    // Waits for an event of the type for the handle.
    bool Wait(uint32_t type, int32_t handle,
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> g(m_mutex);
        return m_cond.wait_for(g, timeout, [&] {
            return std::any_of(m_events.begin(), m_events.end(), [&](const Event& e) {
                return e.type == type && e.handle == handle;
            });
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Event> m_events;
};

// Returns once every exception raised before the call has reached the
// callback: the pool delivers in order, so a marker raised now comes last.
inline bool DrainExceptions() {
    constexpr LONG kMarker = -77;
    netsdk::RaiseException(EXCEPTION_KEEPALIVE_RESUMED, kMarker, kMarker);
    return Exceptions::Get().Wait(EXCEPTION_KEEPALIVE_RESUMED, kMarker);
}

// Polls pred (a state the simulator or the SDK reports) until it holds;
// false after timeout.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace sdk_test
