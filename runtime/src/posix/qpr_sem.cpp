// Counting semaphores over named platform semaphores.
#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

#include "qpr_internal.h"

namespace {

constexpr int kNameSize = 64;
constexpr int kNameNumbers = 0x7fff;  // 0 .. 32766

struct SemRecord {
    sem_t* pSem;
    char szName[kNameSize];
};

int g_nameCounter = 0;  // guarded by the create lock

SemRecord* RecordOf(const QPR_HANDLE* pHandle) noexcept {
    if (pHandle == nullptr || *pHandle == nullptr || *pHandle == QPR_INVALID_HANDLE) return nullptr;
    return static_cast<SemRecord*>(*pHandle);
}

}  // namespace

int32_t QPR_SemCreate(QPR_HANDLE* pSem, uint32_t nInitCount) noexcept {
    if (pSem == nullptr) return -1;
    char name[kNameSize] = {};
    sem_t* sem = SEM_FAILED;
    qpr::SemCreateLock();
    // One try per number: the first and up to 32766 retries on names in use.
    for (int attempt = 0; attempt < kNameNumbers; ++attempt) {
        snprintf(name, sizeof name, "qpr_named_semaphore_%05d", g_nameCounter);
        g_nameCounter = (g_nameCounter + 1) % kNameNumbers;
        // Owner-only: another local user must not open or post it.
        sem = sem_open(name, O_CREAT | O_EXCL, 0600, nInitCount);
        if (sem != SEM_FAILED || errno != EEXIST) break;
    }
    qpr::SemCreateUnlock();
    if (sem == SEM_FAILED) return -1;

    std::unique_ptr<SemRecord> rec(new (std::nothrow) SemRecord{});
    if (!rec) {
        qpr::ErrnoKeeper keep;
        qpr::SemCreateLock();
        sem_unlink(name);
        sem_close(sem);
        qpr::SemCreateUnlock();
        return -1;
    }
    rec->pSem = sem;
    memcpy(rec->szName, name, sizeof name);
    *pSem = rec.release();
    return 0;
}

int32_t QPR_SemDestroy(QPR_HANDLE* pSem) noexcept {
    SemRecord* rec = RecordOf(pSem);
    if (rec == nullptr) return -1;
    // The C library keeps its open semaphores in one tree, guarded by a lock
    // the thread checker cannot see; opens and closes share the create lock
    // so the checker sees them ordered.
    qpr::SemCreateLock();
    sem_unlink(rec->szName);
    sem_close(rec->pSem);
    qpr::SemCreateUnlock();
    delete rec;
    *pSem = QPR_INVALID_HANDLE;
    return 0;
}

int32_t QPR_SemPost(QPR_HANDLE* pSem) noexcept {
    SemRecord* rec = RecordOf(pSem);
    if (rec == nullptr) return -1;
    return sem_post(rec->pSem) == 0 ? 0 : -1;
}

int32_t QPR_SemWait(QPR_HANDLE* pSem) noexcept {
    SemRecord* rec = RecordOf(pSem);
    if (rec == nullptr) return -1;
    while (sem_wait(rec->pSem) != 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}

int32_t QPR_SemTimedWait(QPR_HANDLE* pSem, uint32_t nMilliSeconds) noexcept {
    SemRecord* rec = RecordOf(pSem);
    if (rec == nullptr) return -1;
    if (nMilliSeconds == QPR_INFINITE) return QPR_SemWait(pSem);
    if (nMilliSeconds == 0) {
        while (sem_trywait(rec->pSem) != 0) {
            if (errno != EINTR) return -1;
        }
        return 0;
    }
    return qpr::TimedSemWait(rec->pSem, nMilliSeconds);
}
