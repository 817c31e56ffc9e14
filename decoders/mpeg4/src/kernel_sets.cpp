// The kernel sets and the choice among them.
#include <cstdlib>
#include <cstring>

#include "kernels.h"

namespace mp4dec {

// Holds the process-wide kernel table and fills it from the best set the CPU can run.
// MP4DEC_x86_simd_switch chooses a set index once, then calls that set's fill function on the
// table. The fill functions build on each other: SSE2 starts from the portable kernels and AVX2
// from SSE2, so a slot without a faster kernel keeps the one below it.
KernelTable g_kernels;

namespace {

bool Always() {
    return true;
}

// Stores into every slot, so the faster sets can replace just some of them.
void FillPortable(KernelTable* t) {
    // Relaxed order is enough because each slot is a lone function pointer and no other data is
    // published through it.
    constexpr auto r = std::memory_order_relaxed;
    t->idct_intra.store(MP4DEC_idct_intra_c, r);
    t->idct_inter.store(MP4DEC_idct_inter_c, r);
    t->dequant_h263_intra.store(MP4DEC_dequant_h263_intra_MB_c, r);
    t->dequant_mpeg_intra.store(MP4DEC_dequant_mpeg_intra_MB_c, r);
    t->deblock8x8_h.store(MP4DEC_deblock8x8_h_c, r);
    t->deblock8x8_v.store(MP4DEC_deblock8x8_v_c, r);
    t->deinterlace.store(MP4DEC_YUVDeinterlace_c, r);
    for (int k = 0; k < kHalfpelKinds; ++k) {
        t->halfpel8[k].store(MP4DEC_halfpel8_c[k], r);
        t->halfpel8_add[k].store(MP4DEC_halfpel8_add_c[k], r);
        t->halfpel16[k].store(MP4DEC_halfpel16_c[k], r);
        t->halfpel16_add[k].store(MP4DEC_halfpel16_add_c[k], r);
    }
    for (int k = 0; k < kQpelPasses; ++k) {
        t->qpel[k].store(MP4DEC_QP_Funcs_C[k], r);
        t->qpel_add[k].store(MP4DEC_QP_Add_Funcs_C[k], r);
    }
    t->copy_rows.store(kernelsets::CopyRowsPortable, r);
}

#if defined(__x86_64__)
bool HasSse2() {
    return __builtin_cpu_supports("sse2");
}

// The portable fill must come first, or it would overwrite the SSE2 kernels. A decoder running
// meanwhile may briefly load a portable kernel, which gives the same results.
void FillSse2(KernelTable* t) {
    FillPortable(t);
    MP4DEC_fill_idct_sse2(t);
    MP4DEC_fill_dequant_sse2(t);
    MP4DEC_fill_halfpel_sse2(t);
    MP4DEC_fill_qpel_sse2(t);
    MP4DEC_fill_deinterlace_sse2(t);
    t->copy_rows.store(kernelsets::CopyRowsStreaming, std::memory_order_relaxed);
}

bool HasAvx2() {
    return __builtin_cpu_supports("avx2");
}

// Dequantisation and row copying get no AVX2 call here and stay as FillSse2 left them.
void FillAvx2(KernelTable* t) {
    FillSse2(t);
    MP4DEC_fill_idct_avx2(t);
    MP4DEC_fill_halfpel_avx2(t);
    MP4DEC_fill_qpel_avx2(t);
    MP4DEC_fill_deinterlace_avx2(t);
}
#endif

// Order matters: the last usable set is the one chosen, so a faster set goes after the slower
// ones.
constexpr KernelSet kSets[] = {
    {"portable", Always, FillPortable},
#if defined(__x86_64__)
    {"sse2", HasSse2, FillSse2},
    {"avx2", HasAvx2, FillAvx2},
#endif
};
constexpr int kSetCount = static_cast<int>(sizeof(kSets) / sizeof(kSets[0]));

}  // namespace

// The array is static; the caller must not free it.
const KernelSet* MP4DEC_kernel_sets(int* count) {
    *count = kSetCount;
    return kSets;
}

int MP4DEC_choose_kernel_set(const char* force_portable) {
    return kernelsets::Choose(kSets, kSetCount, force_portable);
}

void MP4DEC_x86_simd_switch() {
    // The environment and the CPU are read once; every creation stores the
    // same kernels again.
    static const int chosen = MP4DEC_choose_kernel_set(std::getenv("MP4DEC_PORTABLE_KERNELS"));
    kSets[chosen].fill(&g_kernels);
}

}  // namespace mp4dec
