// The kernel sets and the choice among them.
#include <cstdlib>
#include <cstring>

#include "kernels.h"

namespace xz264 {

// Holds the process-wide kernel table and fills it from one of several sets. The sets are layered:
// the portable one stores every slot, and each faster one first runs the fill below it, then
// overwrites the slots it serves. The choice is an index into the set list, made once and reused
// by every later fill.
KernelTable g_kernels{};

namespace {

bool Always() {
    return true;
}

void FillPortable(KernelTable* t) {
    // Relaxed order is enough: each slot is a lone function pointer, and no other data is
    // published through it.
    constexpr auto r = std::memory_order_relaxed;
    t->luma_idct.store(H264_luma_idct_C, r);
    t->luma_idct_inter8x8.store(H264_luma_idct_inter8x8_C, r);
    t->luma_idct8x8.store(H264_luma_idct8x8_C, r);
    t->chroma_idct.store(H264_chroma_idct_C, r);
    t->luma_prediction_2tap.store(H264_luma_prediction_2tap_C, r);
    t->luma_prediction_6tap.store(H264_luma_prediction_6tap_C, r);
    t->luma_prediction_bicubic.store(H264_luma_prediction_bicubic_C, r);
    t->chroma_prediction.store(H264_chroma_prediction_C, r);
    t->luma_mb_average.store(H264_luma_mb_average_C, r);
    t->chroma_mb_average.store(H264_chroma_mb_average_C, r);
    t->DeblockFrame_jm20.store(H264_DeblockFrame_jm20_C, r);
    t->DeblockMb_jm61e.store(H264_DeblockMb_jm61e_C, r);
    t->MacroBlockNoiseReducer.store(H264_MacroBlockNoiseReducer_C, r);
    t->LinearField.store(H264_LinearField_C, r);
    t->copy_rows.store(kernelsets::CopyRowsPortable, r);
    t->copy_rows_bordered.store(kernelsets::CopyRowsBorderedPortable, r);
}

#if defined(__x86_64__)
bool HasAvx2() {
    return __builtin_cpu_supports("avx2");
}

// Every x86-64 processor has SSE2.
void FillSse2(KernelTable* t) {
    // Must come first, so that a slot without a vector kernel still holds a callable one.
    FillPortable(t);
    H264_fill_sse2(t);
    // The streaming copies are SSE2 in every set (built here, for the
    // baseline instructions).
    constexpr auto r = std::memory_order_relaxed;
    t->copy_rows.store(kernelsets::CopyRowsStreaming, r);
    t->copy_rows_bordered.store(kernelsets::CopyRowsBorderedStreaming, r);
}

void FillAvx2(KernelTable* t) {
    FillSse2(t);
    H264_fill_avx2(t);
}
#endif

// Order matters: the last usable set wins, so a new set belongs after those it should beat, and
// the portable one stays first.
constexpr KernelSet kSets[] = {
    {"portable", Always, FillPortable},
#if defined(__x86_64__)
    {"sse2", Always, FillSse2},
    {"avx2", HasAvx2, FillAvx2},
#endif
};
constexpr int kSetCount = static_cast<int>(sizeof(kSets) / sizeof(kSets[0]));

}  // namespace

const KernelSet* H264_kernel_sets(int* count) {
    *count = kSetCount;
    return kSets;
}

int H264_choose_kernel_set(const char* force_portable) {
    return kernelsets::Choose(kSets, kSetCount, force_portable);
}

void H264_init_kernels() {
    // The environment and the CPU are read once; every creation stores the
    // same kernels again.
    static const int chosen = H264_choose_kernel_set(std::getenv("XZ264_PORTABLE_KERNELS"));
    // A refill passes through the slower layers, so a decoder running meanwhile may briefly load a
    // portable kernel; this is harmless only while all sets give identical results.
    kSets[chosen].fill(&g_kernels);
}

}  // namespace xz264
