// Fixed thread pools: up to 512 workers each with its own wake semaphore,
// kept in a runtime-wide table of 64 pools.
#include <pthread.h>
#include <sched.h>

#include <atomic>

#include "qpr_internal.h"

namespace {

struct WorkerRecord {
    uint32_t nIndex;
    THREAD_POOL_T* pPool;
    int bIdle;  // 1 = waiting for work
    int bQuit;
    QPR_HANDLE hThread;  // null or QPR_INVALID_HANDLE = slot free
    QPR_HANDLE hSem;
    QPR_WORK_FUNC pFunc;
    void* pArg;
};

}  // namespace

struct THREAD_POOL_T {
    int bUsed;  // guarded by the table lock
    std::atomic<int> bDestroying;
    std::atomic<int> nHanding;  // QPR_ThreadPool_WorkEx calls using the pool lock
    uint32_t nMaxCount;
    uint32_t nInitCount;
    uint32_t nCurrCount;
    int32_t nStackSize;
    int32_t nIdleTimeOut;  // ms, negative = never
    QPR_MUTEX_T lock;
    WorkerRecord workers[MAX_THREAD_PER_THREADPOOL];
};

namespace {

THREAD_POOL_T g_pools[MAX_THREADPOOL_NUM];
pthread_mutex_t g_tableLock = PTHREAD_MUTEX_INITIALIZER;

constexpr int32_t kDefaultStack = 1024 * 1024;

bool HasThread(const WorkerRecord& w) noexcept {
    return w.hThread != nullptr && w.hThread != QPR_INVALID_HANDLE;
}

void ClearRecord(WorkerRecord& w) noexcept {
    w.nIndex = 0;
    w.pPool = nullptr;
    w.bIdle = 0;
    w.bQuit = 0;
    w.hThread = QPR_INVALID_HANDLE;
    w.hSem = QPR_INVALID_HANDLE;
    w.pFunc = nullptr;
    w.pArg = nullptr;
}

void* WorkerMain(void* p) noexcept {
    auto* w = static_cast<WorkerRecord*>(p);
    THREAD_POOL_T* pool = w->pPool;
    const bool forever = pool->nIdleTimeOut < 0 || w->nIndex < pool->nInitCount;
    for (;;) {
        int rc = forever ? QPR_SemWait(&w->hSem)
                         : QPR_SemTimedWait(&w->hSem, static_cast<uint32_t>(pool->nIdleTimeOut));
        if (rc != 0) {
            if (forever) continue;
            // Idle time-out. A job is only ever posted under the pool lock, so
            // one more try under the lock cannot miss it.
            QPR_MutexLock(&pool->lock);
            if (QPR_SemTimedWait(&w->hSem, 0) != 0) {
                QPR_SemDestroy(&w->hSem);
                ClearRecord(*w);
                pool->nCurrCount--;
                QPR_MutexUnlock(&pool->lock);
                pthread_detach(pthread_self());
                return nullptr;
            }
            QPR_MutexUnlock(&pool->lock);
        }
        QPR_MutexLock(&pool->lock);
        int quit = w->bQuit;
        QPR_WORK_FUNC func = w->pFunc;
        void* arg = w->pArg;
        QPR_MutexUnlock(&pool->lock);
        // A job handed out before the pool was destroyed was accepted: it runs
        // even when the quit flag came with the same wake-up.
        if (func != nullptr) {
            func(arg);
            QPR_MutexLock(&pool->lock);
            w->pFunc = nullptr;
            w->pArg = nullptr;
            quit = w->bQuit;
            if (!quit) w->bIdle = 1;
            QPR_MutexUnlock(&pool->lock);
        }
        if (quit) return nullptr;  // the destroyer joins this thread
    }
}

// Starts one worker; the pool lock is held.
int StartWorker(THREAD_POOL_T* pool) noexcept {
    if (pool->nCurrCount == pool->nMaxCount) {
        QPR_OutputDebug(
            "plorin !!! QPR_CreateThread_Local (pThreadPool->nCurrCount == pThreadPool->nMaxCount) "
            "error, "
            "return -1, 1");
        return -1;
    }
    WorkerRecord* w = nullptr;
    for (uint32_t i = 0; i < pool->nMaxCount; ++i) {
        if (!HasThread(pool->workers[i])) {
            w = &pool->workers[i];
            w->nIndex = i;
            break;
        }
    }
    if (w == nullptr) return -1;
    w->pFunc = nullptr;
    w->pArg = nullptr;
    if (QPR_SemCreate(&w->hSem, 0) != 0) {
        QPR_OutputDebug("plorin !!! QPR_CreateThread_Local QPR_SemCreate error, return -1 2");
        return -1;
    }
    w->pPool = pool;
    w->bQuit = 0;
    w->bIdle = 1;  // set before the thread runs: it reads nothing else
    QPR_HANDLE h = QPR_Thread_Create(WorkerMain, w,
                                     pool->nStackSize == 0 ? kDefaultStack : pool->nStackSize, 0);
    if (h == QPR_INVALID_HANDLE) {
        QPR_SemDestroy(&w->hSem);
        ClearRecord(*w);
        QPR_OutputDebug("plorin !!! QPR_CreateThread_Local QPR_Thread_Create error, return -1 3");
        return -1;
    }
    w->hThread = h;
    pool->nCurrCount++;
    return 0;
}

WorkerRecord* FindIdle(THREAD_POOL_T* pool) noexcept {
    for (uint32_t i = 0; i < pool->nMaxCount; ++i) {
        WorkerRecord& w = pool->workers[i];
        if (HasThread(w) && w.bIdle) return &w;
    }
    return nullptr;
}

// Stops and joins every worker of the pool.
void StopWorkers(THREAD_POOL_T* pool) noexcept {
    for (uint32_t n = 0; n < pool->nMaxCount; ++n) {
        QPR_MutexLock(&pool->lock);
        WorkerRecord* w = nullptr;
        for (uint32_t i = 0; i < pool->nMaxCount; ++i) {
            if (HasThread(pool->workers[i])) {
                w = &pool->workers[i];
                break;
            }
        }
        if (w == nullptr) {
            QPR_MutexUnlock(&pool->lock);
            break;
        }
        w->bIdle = 0;
        w->bQuit = 1;
        QPR_SemPost(&w->hSem);
        QPR_HANDLE h = w->hThread;
        QPR_MutexUnlock(&pool->lock);
        QPR_Thread_Wait(h);
        QPR_MutexLock(&pool->lock);
        QPR_SemDestroy(&w->hSem);
        ClearRecord(*w);
        pool->nCurrCount--;
        QPR_MutexUnlock(&pool->lock);
    }
}

void FreeSlot(THREAD_POOL_T* pool) noexcept {
    pthread_mutex_lock(&g_tableLock);
    pool->bUsed = 0;
    pthread_mutex_unlock(&g_tableLock);
}

}  // namespace

namespace qpr {

int PoolTableStartup() noexcept {
    pthread_mutex_lock(&g_tableLock);
    for (auto& pool : g_pools) {
        if (pool.bUsed) continue;
        for (auto& w : pool.workers) ClearRecord(w);
    }
    pthread_mutex_unlock(&g_tableLock);
    return 0;
}

void PoolTableShutdown() noexcept {}

}  // namespace qpr

THREAD_POOL_T* QPR_ThreadPool_CreateFlex(uint32_t nInitCount, uint32_t nMaxCount,
                                         int32_t nStackSize, int32_t nIdleTimeOut) noexcept {
    if (nMaxCount > MAX_THREAD_PER_THREADPOOL) {
        QPR_OutputDebug(
            "plorin !!! QPR_ThreadPool_Create nMaxCount > MAX_THREAD_PER_THREADPOOL error, return "
            "-1 1");
        return nullptr;
    }
    THREAD_POOL_T* pool = nullptr;
    pthread_mutex_lock(&g_tableLock);
    for (auto& p : g_pools) {
        if (!p.bUsed) {
            p.bUsed = 1;
            pool = &p;
            break;
        }
    }
    pthread_mutex_unlock(&g_tableLock);
    if (pool == nullptr) {
        QPR_OutputDebug(
            "plorin !!! QPR_ThreadPool_Create QPR_GetIdleThreadPool_Local error, return -1 2");
        return nullptr;
    }
    pool->bDestroying = 0;
    pool->nMaxCount = nMaxCount;
    pool->nInitCount = nInitCount;
    pool->nCurrCount = 0;
    pool->nStackSize = nStackSize;
    pool->nIdleTimeOut = nIdleTimeOut;
    for (auto& w : pool->workers) ClearRecord(w);
    if (QPR_MutexCreate(&pool->lock, QPR_MUTEX_RECURSIVE) != 0) {
        FreeSlot(pool);
        return nullptr;
    }
    QPR_MutexLock(&pool->lock);
    for (uint32_t i = 0; i < nInitCount; ++i) {
        if (StartWorker(pool) != 0) {
            QPR_OutputDebug(
                "plorin !!! QPR_InitThread_Local QPR_CreateThread_Local error, return -1 2");
            QPR_OutputDebug(
                "plorin !!! QPR_ThreadPool_Create QPR_InitThread_Local error, return -1 3");
            QPR_MutexUnlock(&pool->lock);
            StopWorkers(pool);
            QPR_MutexDestroy(&pool->lock);
            FreeSlot(pool);
            return nullptr;
        }
    }
    QPR_MutexUnlock(&pool->lock);
    return pool;
}

THREAD_POOL_T* QPR_ThreadPool_CreateEx(uint32_t nInitCount, uint32_t nMaxCount,
                                       int32_t nStackSize) noexcept {
    return QPR_ThreadPool_CreateFlex(nInitCount, nMaxCount, nStackSize, -1);
}

int32_t QPR_ThreadPool_WorkEx(THREAD_POOL_T* pPool, QPR_WORK_FUNC pFunc, void* pArg,
                              int32_t bWait) noexcept {
    if (pPool == nullptr || pFunc == nullptr) {
        QPR_OutputDebug("plorin !!! QPR_ThreadPool_Work param error, return -1 1");
        return -1;
    }
    for (;;) {
        // Counted as a user of the pool lock before the flag is read: a
        // destroyer that set the flag waits for this call before it destroys
        // the lock.
        ++pPool->nHanding;
        if (pPool->bDestroying) {
            --pPool->nHanding;
            return -1;
        }
        QPR_MutexLock(&pPool->lock);
        // Again under the lock: once the destroyer has set the flag, its scans
        // of the records must not miss a worker started here.
        int rc = 1;  // 1 = no worker free yet
        if (pPool->bDestroying) rc = -1;
        WorkerRecord* w = nullptr;
        if (rc == 1) {
            w = FindIdle(pPool);
            if (w == nullptr && pPool->nCurrCount < pPool->nMaxCount) {
                if (StartWorker(pPool) != 0)
                    rc = -1;
                else
                    w = FindIdle(pPool);
            }
        }
        if (rc == 1 && w != nullptr) {
            w->bIdle = 0;
            w->pFunc = pFunc;
            w->pArg = pArg;
            QPR_SemPost(&w->hSem);
            rc = 0;
        }
        QPR_MutexUnlock(&pPool->lock);
        --pPool->nHanding;
        if (rc != 1) return rc;
        if (!bWait) return -1;
        QPR_Sleep(5);
    }
}

int32_t QPR_ThreadPool_Destroy(THREAD_POOL_T* pPool) noexcept {
    if (pPool == nullptr) {
        QPR_OutputDebug("plorin !!! QPR_ThreadPool_Destroy pThreadPool == NULL return");
        return -1;
    }
    pPool->bDestroying = 1;
    StopWorkers(pPool);
    // Hand-outs that read the flag before it was set still hold or want the
    // lock; they give up once they see the flag.
    while (pPool->nHanding.load() != 0) sched_yield();
    QPR_MutexDestroy(&pPool->lock);
    FreeSlot(pPool);
    return 0;
}
