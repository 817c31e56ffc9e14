// Portable runtime: threads, thread-local keys and thread pools.
#ifndef QPR_THREAD_H
#define QPR_THREAD_H

#include <qpr/qpr_base.h>

// Thread function: one pointer argument, returns a pointer.
typedef void* (*QPR_THREAD_FUNC)(void* pArg);
// Work function of both pool kinds: takes the job's pointer.
typedef void (*QPR_WORK_FUNC)(void* pArg);

// Most workers of one fixed pool.
#define MAX_THREAD_PER_THREADPOOL 512
// Fixed pools the runtime can hold at once.
#define MAX_THREADPOOL_NUM 64

// A fixed pool (opaque; lives in the runtime's table of 64).
typedef struct THREAD_POOL_T THREAD_POOL_T;
// A flexible (work-queue) pool (opaque).
typedef struct THREAD_POOL_FLEX_T THREAD_POOL_FLEX_T;

QPR_BEGIN_DECLS

// Joinable thread; handle, or QPR_INVALID_HANDLE (-1) on failure. Stack size
// 0 takes the platform default; the priority is not used.
QPR_HANDLE QPR_Thread_Create(QPR_THREAD_FUNC pFunc, void* pArg, int32_t nStackSize,
                             int32_t nPriority) QPR_NOEXCEPT;
// Detached thread; 1 when started, 0 on failure.
int32_t QPR_ThreadDetached_Create(QPR_THREAD_FUNC pFunc, void* pArg,
                                  int32_t nStackSize) QPR_NOEXCEPT;
// Joins the thread; 0 / -1 (-1 also for QPR_INVALID_HANDLE).
int32_t QPR_Thread_Wait(QPR_HANDLE hThread) QPR_NOEXCEPT;

// Thread-local keys (no destructor). A key is QPR_INVALID_HANDLE for none.
QPR_HANDLE QPR_ThreadTls_Create(void) QPR_NOEXCEPT;
int32_t QPR_ThreadTls_Destroy(QPR_HANDLE hKey) QPR_NOEXCEPT;
// The calling thread's value; null for key -1 or when never set.
void* QPR_ThreadTls_GetValue(QPR_HANDLE hKey) QPR_NOEXCEPT;
int32_t QPR_ThreadTls_SetValue(QPR_HANDLE hKey, void* pValue) QPR_NOEXCEPT;

// Fixed pools. Stack size 0 = 1 MB; idle time-out -1 = workers never leave
// (the first nInitCount workers never leave either). Null on failure.
THREAD_POOL_T* QPR_ThreadPool_CreateFlex(uint32_t nInitCount, uint32_t nMaxCount,
                                         int32_t nStackSize, int32_t nIdleTimeOut) QPR_NOEXCEPT;
THREAD_POOL_T* QPR_ThreadPool_CreateEx(uint32_t nInitCount, uint32_t nMaxCount,
                                       int32_t nStackSize) QPR_NOEXCEPT;
// 0 when a worker took the job; -1 otherwise. With bWait set, waits in 5 ms
// steps for an idle worker when all are busy at the maximum.
int32_t QPR_ThreadPool_WorkEx(THREAD_POOL_T* pPool, QPR_WORK_FUNC pFunc, void* pArg,
                              int32_t bWait) QPR_NOEXCEPT;
// Stops and joins all workers (busy ones finish their job first); 0, -1 for null.
int32_t QPR_ThreadPool_Destroy(THREAD_POOL_T* pPool) QPR_NOEXCEPT;

// Flexible pools: at most nMaxCount detached workers, started on demand;
// a worker leaves after nIdleTimeOut ms without work unless it is the last.
THREAD_POOL_FLEX_T* QPR_ThreadPoolFlex_Create(int32_t nMaxCount, int32_t nIdleTimeOut,
                                              QPR_WORK_FUNC pFunc, int32_t nStackSize) QPR_NOEXCEPT;
// Queues the pointer for the work function (first in, first out); 0 / -1.
int32_t QPR_ThreadPoolFlex_Work(THREAD_POOL_FLEX_T* pPool, void* pArg) QPR_NOEXCEPT;
// Returns once every worker has left (busy ones finish first); queued items
// are dropped without running; 0.
int32_t QPR_ThreadPoolFlex_Destroy(THREAD_POOL_FLEX_T* pPool) QPR_NOEXCEPT;

QPR_END_DECLS

#endif
