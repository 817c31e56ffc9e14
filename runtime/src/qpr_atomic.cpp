// 32-bit atomic operations and the runtime's atomic-lock facility.
#include "qpr_internal.h"

namespace qpr {
namespace {
// Use count of the atomic facility. The operations themselves use the
// processor's atomic instructions, so no lock object is needed.
int32_t g_atomicUseCount = 0;
}  // namespace

int AtomicLockStartup() noexcept {
    __atomic_add_fetch(&g_atomicUseCount, 1, __ATOMIC_SEQ_CST);
    return 0;
}

void AtomicLockShutdown() noexcept {
    if (__atomic_load_n(&g_atomicUseCount, __ATOMIC_SEQ_CST) > 0) {
        __atomic_sub_fetch(&g_atomicUseCount, 1, __ATOMIC_SEQ_CST);
    }
}

}  // namespace qpr

int32_t QPR_AtomicCas(int32_t* pValue, int32_t nNewValue, int32_t nExpected) noexcept {
    if (pValue == nullptr) return -1;
    __atomic_compare_exchange_n(pValue, &nExpected, nNewValue, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return 0;
}

int32_t QPR_AtomicSet(int32_t* pValue, int32_t nNewValue) noexcept {
    if (pValue == nullptr) return -1;
    __atomic_store_n(pValue, nNewValue, __ATOMIC_SEQ_CST);
    return 0;
}

int32_t QPR_AtomicInc(int32_t* pValue) noexcept {
    if (pValue == nullptr) return -1;
    __atomic_add_fetch(pValue, 1, __ATOMIC_SEQ_CST);
    return 0;
}

int32_t QPR_AtomicDec(int32_t* pValue) noexcept {
    if (pValue == nullptr) return -1;
    __atomic_sub_fetch(pValue, 1, __ATOMIC_SEQ_CST);
    return 0;
}
