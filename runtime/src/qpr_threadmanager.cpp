// Flexible thread pools: a work queue served by detached workers that are
// started on demand and leave after an idle time-out (all but the last).
#include <stdio.h>

#include <deque>
#include <memory>
#include <new>

#include "qpr_internal.h"

// Runs queued items on up to nMaxCount detached threads. QPR_ThreadPoolFlex_Work queues an item,
// starts a worker if none is idle, and signals the condition; FlexWorker takes items in arrival
// order and runs them without the lock. The counts, the state and the queue are read and changed
// under the pool lock. Workers and the destroyer wait on the same condition, and
// QPR_ThreadPoolFlex_Destroy frees the pool once the alive count has reached 0.
struct THREAD_POOL_FLEX_T {
    QPR_MUTEX_T lock;
    QPR_COND_T cond;
    int32_t nStackSize;
    int nState = 0;  // 0 running, 1 stopping
    int32_t nMaxCount = 0;
    int32_t nAlive = 0;
    int32_t nIdle = 0;
    // In milliseconds; a negative value makes idle workers wait without limit.
    int32_t nIdleTimeOut = 0;
    QPR_WORK_FUNC pFunc = nullptr;
    std::deque<void*> queue;
};

namespace {

constexpr int32_t kSmallStack = 0x40000;
constexpr int32_t kDefaultStack = 1024 * 1024;

void* FlexWorker(void* p) noexcept {
    auto* pool = static_cast<THREAD_POOL_FLEX_T*>(p);
    QPR_MutexLock(&pool->lock);
    for (;;) {
        pool->nIdle++;
        void* item = nullptr;
        bool took = false;
        for (;;) {
            // The state is tested before the queue, so items still queued when the pool starts to
            // stop are not run.
            if (pool->nState != 0) break;
            if (!pool->queue.empty()) {
                item = pool->queue.front();
                pool->queue.pop_front();
                took = true;
                break;
            }
            const uint32_t wait =
                pool->nIdleTimeOut < 0 ? QPR_INFINITE : static_cast<uint32_t>(pool->nIdleTimeOut);
            if (QPR_CondTimedWait(&pool->cond, &pool->lock, wait) == -1 && pool->nAlive > 1 &&
                pool->queue.empty()) {
                // Leave under this same lock hold: workers timing out together
                // never all leave, and once the lock is released this worker
                // never touches the pool again, so a destroyer that sees the
                // alive count reach 0 may free it.
                pool->nIdle--;
                pool->nAlive--;
                QPR_MutexUnlock(&pool->lock);
                return nullptr;
            }
        }
        pool->nIdle--;
        if (!took) break;  // stopping
        // The item runs without the lock, so it may queue more work on this pool and other workers
        // can go on.
        QPR_MutexUnlock(&pool->lock);
        pool->pFunc(item);
        QPR_MutexLock(&pool->lock);
    }
    pool->nAlive--;
    // Wakes the destroyer, which sleeps on this condition until no worker is left.
    if (pool->nAlive == 0) QPR_CondBroadCast(&pool->cond);
    QPR_MutexUnlock(&pool->lock);
    return nullptr;
}

}  // namespace

THREAD_POOL_FLEX_T* QPR_ThreadPoolFlex_Create(int32_t nMaxCount, int32_t nIdleTimeOut,
                                              QPR_WORK_FUNC pFunc, int32_t nStackSize) noexcept {
    if (nMaxCount <= 0 || nStackSize < 0 || pFunc == nullptr) return nullptr;
    std::unique_ptr<THREAD_POOL_FLEX_T> pool(new (std::nothrow) THREAD_POOL_FLEX_T{});
    if (!pool) return nullptr;
    if (QPR_CondCreate(&pool->cond) != 0) return nullptr;
    if (QPR_MutexCreate(&pool->lock, QPR_MUTEX_NORMAL) != 0) {
        QPR_CondDestroy(&pool->cond);
        return nullptr;
    }
    // Sizes up to 262144 bytes, 0 included, become 1 MiB; 300000 is kept as given.
    pool->nStackSize = nStackSize <= kSmallStack ? kDefaultStack : nStackSize;
    pool->nMaxCount = nMaxCount;
    pool->nIdleTimeOut = nIdleTimeOut;
    pool->pFunc = pFunc;
    return pool.release();
}

int32_t QPR_ThreadPoolFlex_Work(THREAD_POOL_FLEX_T* pPool, void* pArg) noexcept {
    if (pPool == nullptr) return -1;
    QPR_MutexLock(&pPool->lock);
    if (pPool->nState != 0) {
        QPR_MutexUnlock(&pPool->lock);
        return -1;
    }
    try {
        // Growing the queue can throw, and an exception leaving this noexcept function would end
        // the process.
        pPool->queue.push_back(pArg);
    } catch (...) {
        QPR_MutexUnlock(&pPool->lock);
        return -1;
    }
    if (pPool->nIdle == 0 && pPool->nAlive < pPool->nMaxCount) {
        if (QPR_ThreadDetached_Create(FlexWorker, pPool, pPool->nStackSize) == 1) {
            // The new worker needs the lock held here before it can go on, so it is counted before
            // it can lower the count again.
            pPool->nAlive++;
        } else {
            fputs("!pthread_create failed\n", stdout);
        }
    }
    QPR_CondSignal(&pPool->cond);
    QPR_MutexUnlock(&pPool->lock);
    return 0;
}

int32_t QPR_ThreadPoolFlex_Destroy(THREAD_POOL_FLEX_T* pPool) noexcept {
    if (pPool == nullptr) return 0;
    QPR_MutexLock(&pPool->lock);
    if (pPool->nState != 0) {
        QPR_MutexUnlock(&pPool->lock);
        return 0;
    }
    pPool->nState = 1;
    if (pPool->nAlive > 0 && QPR_CondBroadCast(&pPool->cond) != 0) {
        QPR_MutexUnlock(&pPool->lock);
        return 0;
    }
    // A wake-up may be spurious or meant for a worker, so the count is checked again each time.
    // The wait gives up the lock, which the workers need in order to leave.
    while (pPool->nAlive > 0) {
        if (QPR_CondWait(&pPool->cond, &pPool->lock) != 0) {
            QPR_MutexUnlock(&pPool->lock);
            return 0;
        }
    }
    QPR_MutexUnlock(&pPool->lock);
    QPR_MutexDestroy(&pPool->lock);
    QPR_CondDestroy(&pPool->cond);
    delete pPool;
    return 0;
}
