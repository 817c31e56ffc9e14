/*
 * Keeps a table of callbacks by index and a thread that calls the registered ones at a fixed
 * period. Registering and unregistering change the table under one mutex, and the entry count
 * decides when the thread is created and joined. The thread sleeps on a semaphore that is also its
 * stop signal, so a post wakes it at once. It never blocks on the mutex, because the last
 * unregistration joins it while holding that mutex.
 */
#include "module/alarm/TimeoutProxy.h"

#include <mutex>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/sdklog/SdkLog.h"
#include <qpr/qpr_clock.h>

namespace netsdk {

namespace {

constexpr int32_t kPollThreadStack = 128 * 1024;
constexpr uint32_t kTimeoutStatus = 10;

}  // namespace

ITimeoutProxy* GetTimeoutProxy() noexcept {
    // Never destroyed: a process that ends without the SDK's clean-up may
    // still have its polling thread running.
    static ITimeoutProxy* proxy = new ITimeoutProxy();
    return proxy;
}

ITimeoutProxy::ITimeoutProxy() {
    for (ALARMCHECKPARAM& e : m_entries) {
        e = ALARMCHECKPARAM{-1, nullptr, nullptr};
    }
}

ITimeoutProxy::~ITimeoutProxy() = default;

Result ITimeoutProxy::RigisterCommandIndex(const ALARMCHECKPARAM* param) {
    // The unsigned cast turns a negative index into a huge one, so this single comparison rejects
    // -1 as well as 512.
    if (param == nullptr || static_cast<uint32_t>(param->nIndex) >= kEntryNum) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const int index = param->nIndex;
    std::unique_lock<QPR_Mutex> lock(m_mutex);
    // A free entry holds -1, which no valid index equals. A repeated registration succeeds but
    // keeps the first callback and context, and is not counted again.
    if (m_entries[index].nIndex == index) {
        return kOk;
    }
    if (m_count.load() == 0) {
        // The semaphore comes before the thread, which copies its handle on starting.
        if (QPR_SemCreate(&m_stopSem, 0) != 0) {
            lock.unlock();
            SDK_LOG_ERR("Create thread failed! error:%d", QPR_GetSystemLastError());
            return Fail(NET_DVR_ERR_RESOURCE);
        }
        QPR_HANDLE t =
            QPR_Thread_Create(&ITimeoutProxy::PollThreadEntry, this, kPollThreadStack, 0);
        if (t == QPR_INVALID_HANDLE) {
            SDK_LOG_ERR("Create thread failed! error:%d", QPR_GetSystemLastError());
            QPR_SemDestroy(&m_stopSem);
            m_stopSem = QPR_INVALID_HANDLE;
            return Fail(NET_DVR_ERR_RESOURCE);
        }
        m_thread.store(t);
    }
    m_entries[index] = *param;
    // Counted only once the entry is stored: a failed start leaves count and table untouched, so
    // the next registration tries again.
    m_count.fetch_add(1);
    return kOk;
}

Result ITimeoutProxy::UnRigisterCommandIndex(int index) {
    if (static_cast<uint32_t>(index) >= kEntryNum) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const std::lock_guard<QPR_Mutex> lock(m_mutex);
    if (m_entries[index].nIndex != index) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    m_entries[index] = ALARMCHECKPARAM{-1, nullptr, nullptr};
    if (m_count.fetch_sub(1) == 1) {
        // The polling thread only try-locks the mutex and waits on the
        // semaphore between tries, so it ends while this holds the mutex.
        QPR_SemPost(&m_stopSem);
        // The exchange clears the handle before the wait, so PollerRunning() turns false while the
        // thread may still be ending.
        QPR_Thread_Wait(m_thread.exchange(QPR_INVALID_HANDLE));
        QPR_SemDestroy(&m_stopSem);
        m_stopSem = QPR_INVALID_HANDLE;
    }
    return kOk;
}

void ITimeoutProxy::SimuTimeout(int index) {
    if (static_cast<uint32_t>(index) >= kEntryNum) {
        return;
    }
    const ALARMCHECKPARAM& e = m_entries[index];
    if (e.fnCallBack != nullptr) {
        e.fnCallBack(e.pContext, nullptr, 0, kTimeoutStatus);
    }
}

void* ITimeoutProxy::PollThreadEntry(void* arg) {
    static_cast<ITimeoutProxy*>(arg)->PollThread();
    return nullptr;
}

void ITimeoutProxy::PollThread() {
    // The semaphore outlives this thread (it is destroyed after the join).
    QPR_HANDLE stop = m_stopSem;
    for (;;) {
        if (QPR_Clock_SemTimedWait(&stop, kPollPeriodMs) == 0) {
            return;
        }
        std::unique_lock<QPR_Mutex> lock(m_mutex, std::defer_lock);
        // Up to 20 tries with 50 ms waits, about one second in all; after that this round is
        // skipped.
        for (int i = 0; i < kLockTries && !lock.try_lock(); ++i) {
            if (QPR_SemTimedWait(&stop, kLockRetryMs) == 0) {
                return;
            }
        }
        if (lock.owns_lock()) {
            for (int i = 0; i < kEntryNum; ++i) {
                if (m_entries[i].nIndex != -1) {
                    SimuTimeout(i);
                }
            }
            lock.unlock();
        }
    }
}

}  // namespace netsdk
