// Threads and thread-local keys.
#include <errno.h>
#include <pthread.h>

#include "qpr_internal.h"

namespace {

// Presents POSIX threads and thread-local keys as handles that carry the pthread_t or key number
// itself, so no handle needs memory of its own. Most pthread calls return their error code instead
// of setting errno, so it is copied into errno before the failure value is returned. A thread from
// QPR_Thread_Create must be joined once through QPR_Thread_Wait to free its resources; a detached
// one yields no handle and frees them when it ends.
QPR_HANDLE FromThread(pthread_t t) noexcept {
    return reinterpret_cast<QPR_HANDLE>(static_cast<uintptr_t>(t));
}
pthread_t ToThread(QPR_HANDLE h) noexcept {
    return static_cast<pthread_t>(reinterpret_cast<uintptr_t>(h));
}

// Keys are stored plus one so that no valid key reads as a null handle.
QPR_HANDLE FromKey(pthread_key_t k) noexcept {
    return reinterpret_cast<QPR_HANDLE>(static_cast<uintptr_t>(k) + 1u);
}
// Takes the plus one off again: key 0 travels as 1 and comes back as 0.
bool ToKey(QPR_HANDLE h, pthread_key_t& k) noexcept {
    if (h == nullptr || h == QPR_INVALID_HANDLE) return false;
    k = static_cast<pthread_key_t>(reinterpret_cast<uintptr_t>(h) - 1u);
    return true;
}

int StartThread(QPR_THREAD_FUNC pFunc, void* pArg, int32_t nStackSize, bool bDetached,
                pthread_t& out) noexcept {
    if (pFunc == nullptr) return -1;
    if (nStackSize < 0) {
        errno = EINVAL;
        return -1;
    }
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    // Each step runs only if the earlier ones succeeded, so rc keeps the first error and the
    // attributes are destroyed either way. A size of 0 keeps the default stack.
    if (nStackSize > 0) rc = pthread_attr_setstacksize(&attr, static_cast<size_t>(nStackSize));
    if (rc == 0 && bDetached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc == 0) rc = pthread_create(&out, &attr, pFunc, pArg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

}  // namespace

QPR_HANDLE QPR_Thread_Create(QPR_THREAD_FUNC pFunc, void* pArg, int32_t nStackSize,
                             int32_t /*nPriority*/) noexcept {
    pthread_t t{};
    if (StartThread(pFunc, pArg, nStackSize, false, t) != 0) return QPR_INVALID_HANDLE;
    return FromThread(t);
}

// Success is 1 and failure 0 here, unlike the 0 and -1 of the neighbouring calls.
int32_t QPR_ThreadDetached_Create(QPR_THREAD_FUNC pFunc, void* pArg, int32_t nStackSize) noexcept {
    pthread_t t{};
    return StartThread(pFunc, pArg, nStackSize, true, t) == 0 ? 1 : 0;
}

int32_t QPR_Thread_Wait(QPR_HANDLE hThread) noexcept {
    if (hThread == QPR_INVALID_HANDLE || hThread == nullptr) return -1;
    int rc = pthread_join(ToThread(hThread), nullptr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

QPR_HANDLE QPR_ThreadTls_Create(void) noexcept {
    pthread_key_t k{};
    // No destructor is registered, so a value still set when its thread ends is not freed by the
    // key.
    int rc = pthread_key_create(&k, nullptr);
    if (rc != 0) {
        errno = rc;
        return QPR_INVALID_HANDLE;
    }
    return FromKey(k);
}

int32_t QPR_ThreadTls_Destroy(QPR_HANDLE hKey) noexcept {
    pthread_key_t k{};
    if (!ToKey(hKey, k)) return -1;
    int rc = pthread_key_delete(k);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

void* QPR_ThreadTls_GetValue(QPR_HANDLE hKey) noexcept {
    pthread_key_t k{};
    if (!ToKey(hKey, k)) return nullptr;
    return pthread_getspecific(k);
}

int32_t QPR_ThreadTls_SetValue(QPR_HANDLE hKey, void* pValue) noexcept {
    pthread_key_t k{};
    if (!ToKey(hKey, k)) return -1;
    int rc = pthread_setspecific(k, pValue);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}
