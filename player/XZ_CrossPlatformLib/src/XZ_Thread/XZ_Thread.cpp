/*
 * Wraps pthread mutexes and threads. A thread handle is a pthread_t on the heap:
 * XZ_WaitForThreadEnd joins the thread but keeps the handle, and XZ_DestroyThread frees the handle
 * without joining, so the caller waits once and then destroys.
 */
#include <cstdio>
#include <new>

#include <xzcp/XZ_CrossPlatform.h>

int XZ_InitializeMutex(XZ_MUTEX* mutex) noexcept {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The owning thread may lock again, and must unlock as many times as it locked.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

int XZ_EnterMutex(XZ_MUTEX* mutex) noexcept {
    return pthread_mutex_lock(mutex);
}
int XZ_LeaveMutex(XZ_MUTEX* mutex) noexcept {
    return pthread_mutex_unlock(mutex);
}
int XZ_DeleteMutex(XZ_MUTEX* mutex) noexcept {
    return pthread_mutex_destroy(mutex);
}

void* XZ_CreateThread(const XZ_THREAD_ATTR* /*attr*/, XZ_THREAD_FUNC func, void* arg) noexcept {
    if (func == nullptr) return nullptr;
    auto* handle = new (std::nothrow) pthread_t;
    if (handle == nullptr) return nullptr;
    if (pthread_create(handle, nullptr, func, arg) != 0) {
        delete handle;
        return nullptr;
    }
    return handle;
}

int XZ_WaitForThreadEnd(void* thread) noexcept {
    if (thread == nullptr) return 0;
    const int rc = pthread_join(*static_cast<pthread_t*>(thread), nullptr);
    if (rc != 0) XZ_Print("******************pjoin return  nRet = %d \n", rc);
    return 0;
}

int XZ_DestroyThread(void* thread) noexcept {
    if (thread == nullptr) return 1;
    // Frees the handle alone; a thread that still runs goes on and can no longer be joined through
    // it.
    delete static_cast<pthread_t*>(thread);
    return 0;
}
