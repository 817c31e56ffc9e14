#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>

#include <xzcp/XZ_CrossPlatform.h>

namespace {

// Guards the set-up, interval change and stop of every timer.
std::recursive_mutex g_Lock;

struct LockG {
    std::lock_guard<std::recursive_mutex> hold{g_Lock};
};

// Every wait is shortened by 1 ms, so an interval below 2 ms would leave no
// wait at all and the thread would call back without pause. Shorter
// intervals are raised to 2 ms: a short call is then repeated about every
// millisecond.
constexpr uint32_t kMinInterval = 2;

uint32_t Usable(uint32_t interval) {
    return interval < kMinInterval ? kMinInterval : interval;
}

int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class CMyTimer {
public:
    CMyTimer() = default;
    virtual ~CMyTimer() { XZ_Print("delete"); }
    CMyTimer(const CMyTimer&) = delete;
    CMyTimer& operator=(const CMyTimer&) = delete;

    bool Start(uint32_t interval, XZ_TIMER_FUNC func, XZ_IDLE_TIMER_FUNC idleFunc, void* user) {
        LockG lock;
        m_interval.store(Usable(interval), std::memory_order_relaxed);
        m_func = func;
        m_idleFunc = idleFunc;
        m_user = user;
        m_running.store(true, std::memory_order_release);
        m_thread = XZ_CreateThread(nullptr, &CMyTimer::ThreadMain, this);
        if (m_thread == nullptr) m_running.store(false, std::memory_order_release);
        return m_thread != nullptr;
    }

    void ChangeInterval(uint32_t interval) {
        LockG lock;
        m_interval.store(Usable(interval), std::memory_order_relaxed);
    }

    void Wake() {
        bool idle = false;
        {
            std::lock_guard<std::mutex> lock(m_sleepMutex);
            m_woken = true;
            idle = m_idle;
        }
        if (idle) m_sleepCond.notify_all();
    }

    void Stop() {
        {
            LockG lock;
            std::lock_guard<std::mutex> wake(m_sleepMutex);
            m_running.store(false, std::memory_order_release);
        }
        m_sleepCond.notify_all();
        if (m_thread != nullptr) {
            if (pthread_join(*static_cast<pthread_t*>(m_thread), nullptr) != 0) {
                XZ_Print("timer remove fail ");
            } else {
                XZ_Print("timer end ");
            }
            XZ_DestroyThread(m_thread);
            m_thread = nullptr;
        }
    }

private:
    static void* ThreadMain(void* self) {
        static_cast<CMyTimer*>(self)->Run();
        return nullptr;
    }

    void Run() {
        while (m_running.load(std::memory_order_acquire)) {
            {
                // A wake from now on is for this call or after it.
                std::lock_guard<std::mutex> lock(m_sleepMutex);
                m_woken = false;
            }
            const int64_t t0 = NowMicros();
            bool more = true;
            if (m_idleFunc != nullptr) {
                more = m_idleFunc(m_user) != 0;
            } else {
                m_func(m_user);
            }
            const int64_t interval =
                static_cast<int64_t>(m_interval.load(std::memory_order_relaxed)) * 1000;
            std::unique_lock<std::mutex> lock(m_sleepMutex);
            if (!more) {
                // Asleep until woken; the next call still keeps its period
                // after this one.
                m_idle = true;
                m_sleepCond.wait(
                    lock, [this] { return m_woken || !m_running.load(std::memory_order_acquire); });
                m_idle = false;
            }
            const int64_t wait = interval - (NowMicros() - t0) - 1000;
            if (wait <= 0) continue;
            m_sleepCond.wait_for(lock, std::chrono::microseconds(wait),
                                 [this] { return !m_running.load(std::memory_order_acquire); });
        }
    }

    std::atomic<uint32_t> m_interval{0};
    XZ_TIMER_FUNC m_func = nullptr;
    XZ_IDLE_TIMER_FUNC m_idleFunc = nullptr;
    void* m_user = nullptr;
    void* m_thread = nullptr;
    std::atomic<bool> m_running{false};
    // Lets a stop cut the wait short, and a wake the sleep of an idle
    // timer; the period is unchanged.
    std::mutex m_sleepMutex;
    std::condition_variable m_sleepCond;
    bool m_woken = false;  // guarded by m_sleepMutex, as is m_idle
    bool m_idle = false;
};

}  // namespace

namespace {

void* MakeTimer(uint32_t interval_ms, XZ_TIMER_FUNC func, XZ_IDLE_TIMER_FUNC idleFunc, void* user) {
    auto* timer = new (std::nothrow) CMyTimer;
    if (timer == nullptr) return nullptr;
    if (!timer->Start(interval_ms, func, idleFunc, user)) {
        delete timer;
        return nullptr;
    }
    return timer;
}

}  // namespace

void* XZ_CreateTimer(int /*precision*/, uint32_t interval_ms, XZ_TIMER_FUNC func,
                     void* user) noexcept {
    if (func == nullptr) return nullptr;
    return MakeTimer(interval_ms, func, nullptr, user);
}

void* XZ_CreateIdleTimer(uint32_t interval_ms, XZ_IDLE_TIMER_FUNC func, void* user) noexcept {
    if (func == nullptr) return nullptr;
    return MakeTimer(interval_ms, nullptr, func, user);
}

int XZ_WakeTimer(void* timer) noexcept {
    if (timer == nullptr) return 0;
    static_cast<CMyTimer*>(timer)->Wake();
    return 1;
}

int XZ_ChangeInterval(void* timer, uint32_t interval_ms) noexcept {
    if (timer == nullptr) return 0;
    static_cast<CMyTimer*>(timer)->ChangeInterval(interval_ms);
    return 1;
}

int XZ_DestroyTimer(void* timer) noexcept {
    if (timer == nullptr) return 0;
    auto* t = static_cast<CMyTimer*>(timer);
    t->Stop();
    delete t;
    return 1;
}
