/*
 * Calls a function periodically on a thread of its own until the timer is destroyed.
 * XZ_CreateTimer starts the thread, CMyTimer::Run alternates between callback and wait, and
 * XZ_DestroyTimer stops and joins it before deleting the object. The interval and the running flag
 * are atomics shared with that thread, while the callback and its argument are fixed before it
 * starts.
 */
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

// The steady clock keeps changes of the system time out of the period.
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

    bool Start(uint32_t interval, XZ_TIMER_FUNC func, void* user) {
        LockG lock;
        m_interval.store(Usable(interval), std::memory_order_relaxed);
        m_func = func;
        m_user = user;
        // Set before the thread exists, because Run may start at once and would leave its loop on
        // a false flag.
        m_running.store(true, std::memory_order_release);
        m_thread = XZ_CreateThread(nullptr, &CMyTimer::ThreadMain, this);
        if (m_thread == nullptr) m_running.store(false, std::memory_order_release);
        return m_thread != nullptr;
    }

    void ChangeInterval(uint32_t interval) {
        LockG lock;
        // Run reads the interval after each callback, so a wait already in progress keeps its old
        // length.
        m_interval.store(Usable(interval), std::memory_order_relaxed);
    }

    // Must be called from another thread than the timer's own, since a thread cannot join itself.
    void Stop() {
        {
            LockG lock;
            // Without this mutex the flag could change between Run's test of it and its sleep; the
            // notification would be lost and the stop would last the whole wait.
            std::lock_guard<std::mutex> wake(m_sleepMutex);
            m_running.store(false, std::memory_order_release);
        }
        m_sleepCond.notify_all();
        // g_Lock is released by now, so a callback still running can create or change timers while
        // this thread waits for it.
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
            // The callback's own time counts towards the interval, so calls are spaced from start
            // to start.
            const double t0 = static_cast<double>(NowMicros());
            m_func(m_user);
            const double elapsed = static_cast<double>(NowMicros()) - t0;
            const double interval =
                static_cast<double>(m_interval.load(std::memory_order_relaxed)) * 1000.0;
            // A callback that used up the interval is followed by the next call at once; missed
            // calls are not made up.
            if (elapsed >= interval) continue;
            // In microseconds: an interval of 40 ms and a callback of 5 ms leave 40000 - 5000 -
            // 1000 = 34000.
            const double wait = interval - elapsed - 1000.0;
            if (wait <= 0) continue;
            std::unique_lock<std::mutex> lock(m_sleepMutex);
            // The predicate sends spurious wake-ups back to waiting and skips the wait when a stop
            // came first.
            m_sleepCond.wait_for(lock, std::chrono::microseconds(static_cast<int64_t>(wait)),
                                 [this] { return !m_running.load(std::memory_order_acquire); });
        }
    }

    std::atomic<uint32_t> m_interval{0};
    XZ_TIMER_FUNC m_func = nullptr;
    void* m_user = nullptr;
    void* m_thread = nullptr;
    std::atomic<bool> m_running{false};
    // Lets a stop cut the wait short; the period is unchanged.
    std::mutex m_sleepMutex;
    std::condition_variable m_sleepCond;
};

}  // namespace

void* XZ_CreateTimer(int /*precision*/, uint32_t interval_ms, XZ_TIMER_FUNC func,
                     void* user) noexcept {
    if (func == nullptr) return nullptr;
    auto* timer = new (std::nothrow) CMyTimer;
    if (timer == nullptr) return nullptr;
    if (!timer->Start(interval_ms, func, user)) {
        // No thread was started here, so the object can go without Stop.
        delete timer;
        return nullptr;
    }
    return timer;
}

int XZ_ChangeInterval(void* timer, uint32_t interval_ms) noexcept {
    if (timer == nullptr) return 0;
    static_cast<CMyTimer*>(timer)->ChangeInterval(interval_ms);
    return 1;
}

int XZ_DestroyTimer(void* timer) noexcept {
    if (timer == nullptr) return 0;
    auto* t = static_cast<CMyTimer*>(timer);
    // The thread uses the object until it is joined, so Stop must come before the delete.
    t->Stop();
    delete t;
    return 1;
}
