// The lockers through their guards across threads: exclusive reads on the
// mutex locker, shared reads and excluded writers on the reader-writer
// locker, failed tries that release nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "Locker/CMutexLocker.h"
#include "Locker/CRWLocker.h"
#include "Locker/CScopeLock.h"
#include "Locker/CScopeTryLock.h"

using orvo::app::CLocker;
using orvo::app::CMutexLocker;
using orvo::app::CRWLocker;
using orvo::app::CScopeLock;
using orvo::app::CScopeTryLock;

namespace {

// The result of a trying guard taken on another thread.
bool tryOnOtherThread(CLocker& l, bool read) {
    return std::async(std::launch::async,
                      [&] {
                          CScopeTryLock g(l, read);
                          return g.LockUp();
                      })
        .get();
}

TEST(Lockers, FailedReadTryOnHeldWriteSideReleasesNothing) {
    CRWLocker rw;
    rw.Lock();
    EXPECT_FALSE(tryOnOtherThread(rw, true));
    // The writer still holds it: a further try fails too.
    EXPECT_FALSE(tryOnOtherThread(rw, false));
    rw.Unlock();
    EXPECT_TRUE(tryOnOtherThread(rw, false));
}

TEST(Lockers, ReadersShareAndExcludeWriters) {
    CRWLocker rw;
    CScopeTryLock first(rw, true);
    ASSERT_TRUE(first.LockUp());
    EXPECT_TRUE(tryOnOtherThread(rw, true));
    EXPECT_FALSE(tryOnOtherThread(rw, false));
}

TEST(Lockers, ReadTryOnMutexIsExclusive) {
    CMutexLocker m(0);
    m.Lock();
    EXPECT_FALSE(tryOnOtherThread(m, true));
    EXPECT_FALSE(tryOnOtherThread(m, false));
    m.Unlock();
    EXPECT_TRUE(tryOnOtherThread(m, true));
}

TEST(Lockers, BlockingReadGuardsOnMutexExcludeEachOther) {
    CMutexLocker m(0);
    std::atomic<bool> secondIn{false};
    std::thread second;
    {
        CScopeLock g(m, true);
        second = std::thread([&] {
            CScopeLock g2(m, true);
            secondIn = true;
        });
        // The second guard stays out as long as the first lives; its entry
        // here would be a fault whenever it shows.
        for (int i = 0; i < 50; ++i) {
            EXPECT_FALSE(secondIn.load());
            std::this_thread::yield();
        }
        EXPECT_FALSE(tryOnOtherThread(m, true));
    }
    second.join();
    EXPECT_TRUE(secondIn.load());
}

TEST(Lockers, FreeAgainAfterSuccessfulTryGuard) {
    for (bool rwKind : {false, true}) {
        std::unique_ptr<CLocker> l;
        if (rwKind)
            l = std::make_unique<CRWLocker>();
        else
            l = std::make_unique<CMutexLocker>(0);
        {
            CScopeTryLock g(*l, false);
            ASSERT_TRUE(g.LockUp());
        }
        auto locked = std::async(std::launch::async, [&] {
            l->Lock();
            l->Unlock();
            return true;
        });
        EXPECT_TRUE(locked.get()) << (rwKind ? "rw" : "mutex");
    }
}

}  // namespace
