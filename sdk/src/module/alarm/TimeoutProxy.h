// The process-wide time-out proxy of the armed alarm links: one entry per
// alarm slot and one polling thread, started by the first registration and
// ended by the last, that offers every registered session a time-out tick
// every 5 seconds on the runtime's clock. A session whose
// link has been silent or broken long enough starts its reconnect from
// that tick.
//
// Lock order: a slot mutex of the alarm table, then the proxy mutex; the
// proxy never takes a slot mutex. The callbacks run on the polling thread
// under the proxy mutex.
#ifndef NET_SDK_TIMEOUTPROXY_H
#define NET_SDK_TIMEOUTPROXY_H

#include <atomic>
#include <cstdint>

#include "base/globalcontrol/Result.h"
#include <qpr/qpr.h>

namespace netsdk {

// (context, data, length, status): the same shape as a link's receive
// callback; the proxy passes no data and status 10.
using ALARMCHECK_CALLBACK = int (*)(void* ctx, const void* data, uint32_t length, uint32_t status);

struct ALARMCHECKPARAM {
    int32_t nIndex;  // the alarm slot; -1 for a free entry
    ALARMCHECK_CALLBACK fnCallBack;
    void* pContext;
};

class ITimeoutProxy {
public:
    static constexpr int kEntryNum = 512;
    static constexpr uint32_t kPollPeriodMs = 5000;
    static constexpr int kLockTries = 20;
    static constexpr uint32_t kLockRetryMs = 50;

    ITimeoutProxy();
    ~ITimeoutProxy();
    ITimeoutProxy(const ITimeoutProxy&) = delete;
    ITimeoutProxy& operator=(const ITimeoutProxy&) = delete;

    // Stores the registration at its index; an index already registered
    // stays as it is. The first registration starts the polling thread.
    // Error 17 for an index of 512 or more, 41 when the thread cannot start.
    Result RigisterCommandIndex(const ALARMCHECKPARAM* param);
    // Clears the entry of the index; the last one ends the polling thread
    // (and waits for it). Error 17 for an index of 512 or more or one that
    // is not registered.
    Result UnRigisterCommandIndex(int index);
    // One time-out tick for the entry's session (callback with no data,
    // length 0, status 10). The polling thread calls it under the mutex.
    void SimuTimeout(int index);

    int RegisteredCount() const { return m_count.load(); }
    // Whether the polling thread runs.
    bool PollerRunning() const { return m_thread.load() != QPR_INVALID_HANDLE; }

private:
    static void* PollThreadEntry(void* arg);
    void PollThread();

    std::atomic<int32_t> m_count{0};
    QPR_Mutex m_mutex{QPR_MUTEX_NORMAL};
    // Made with the polling thread and destroyed after it ended; changed
    // under the mutex while no polling thread runs.
    QPR_HANDLE m_stopSem = QPR_INVALID_HANDLE;
    std::atomic<QPR_HANDLE> m_thread{QPR_INVALID_HANDLE};
    ALARMCHECKPARAM m_entries[kEntryNum];  // under the mutex
};

// The one proxy; it lives for the whole process.
ITimeoutProxy* GetTimeoutProxy() noexcept;

}  // namespace netsdk

#endif
