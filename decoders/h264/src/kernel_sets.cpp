// The kernel sets and the choice among them.
#include <cstdlib>
#include <cstring>

#include "kernels.h"
#include "loopfilter.h"

namespace avcdec {

namespace {

// Makes the portable set usable on every CPU, so the choice has an entry to fall back on.
bool Always() {
    return true;
}

// Stores every slot of the table. The faster sets start from this one, so a slot they don't
// replace keeps its portable kernel; a slot added to KernelTable must be stored here too.
void FillPortable(KernelTable* t) {
    // Relaxed order is enough: each slot is a lone function pointer and publishes no other data.
    constexpr auto r = std::memory_order_relaxed;
    t->luma4x4_dequant_idct4x4.store(AVCDEC264_luma4x4_dequant_idct4x4_c, r);
    t->luma4x4_scal_dequant_idct4x4.store(AVCDEC264_luma4x4_scal_dequant_idct4x4_c, r);
    t->luma8x8_dequant_idct4x4.store(AVCDEC264_luma8x8_dequant_idct4x4_c, r);
    t->luma8x8_scal_dequant_idct4x4.store(AVCDEC264_luma8x8_scal_dequant_idct4x4_c, r);
    t->luma8x8_dequant_idct8x8.store(AVCDEC264_luma8x8_dequant_idct8x8_c, r);
    t->luma8x8_scal_dequant_idct8x8.store(AVCDEC264_luma8x8_scal_dequant_idct8x8_c, r);
    t->cr8x8_dequant_idct4x4.store(AVCDEC264_cr8x8_dequant_idct4x4_c, r);
    t->cr8x8_scal_dequant_idct4x4.store(AVCDEC264_cr8x8_scal_dequant_idct4x4_c, r);
    t->deblock_one_mb.store(AVCDEC264_deblock_one_mb_c, r);
    // For slices with one list this kernel compares motion through ctx->verstrng_mvridx and
    // horstrng_mvridx, so AVCDEC264_init_get_bs_func must have set them first.
    t->strength_inter.store(AVCDEC264_get_strength_inter, r);
    t->backup_intra_border.store(AVCDEC264_backup_intra_border_c, r);
    t->nv12toyv12_cr.store(AVCDEC264_nv12toyv12_cr_c, r);
    t->copy_rows.store(AVCDEC264_copy_rows_c, r);
    t->prefetch_luma.store(AVCDEC264_prefetch_c, r);
    t->prefetch_chroma.store(AVCDEC264_prefetch_c, r);
    for (int i = 0; i < kInterSizes; ++i) {
        t->luma_mc_put[i].store(AVCDEC264_luma_mc_put_c[i], r);
        t->luma_mc_avg[i].store(AVCDEC264_luma_mc_avg_c[i], r);
        t->chroma_mc_put[i].store(AVCDEC264_chroma_mc_put_c[i], r);
        t->chroma_mc_avg[i].store(AVCDEC264_chroma_mc_avg_c[i], r);
        t->luma_weighted[i].store(AVCDEC264_luma_weighted_mc_pred_c[i], r);
        t->chroma_weighted[i].store(AVCDEC264_chroma_weighted_mc_pred_c[i], r);
        t->luma_bi_weighted[i].store(AVCDEC264_luma_bi_weighted_mc_pred_c[i], r);
        t->chroma_bi_weighted[i].store(AVCDEC264_chroma_bi_weighted_mc_pred_c[i], r);
    }
    t->pred_mv.store(AVCDEC264_pred_mv_c, r);
}

#if defined(__SSE2__)
bool HasSse2() {
    return __builtin_cpu_supports("sse2");
}

// The portable fill must come first, or it would overwrite the SSE2 kernels. When a later creation
// refills the table, a decoding thread may briefly load a portable kernel, which gives identical
// results.
void FillSse2(KernelTable* t) {
    FillPortable(t);
    AVCDEC264_fill_weighted_sse2(t);
    AVCDEC264_fill_luma_sse2(t);
    AVCDEC264_fill_deblock_sse2(t);
    AVCDEC264_fill_idct_sse2(t);
    AVCDEC264_fill_chroma_sse2(t);
    AVCDEC264_fill_output_sse2(t);
}
#endif

#if defined(__x86_64__)
bool HasSsse3() {
    return __builtin_cpu_supports("ssse3");
}

void FillSsse3(KernelTable* t) {
    FillSse2(t);
    AVCDEC264_fill_luma_ssse3(t);
    AVCDEC264_fill_chroma_ssse3(t);
    AVCDEC264_fill_strength_ssse3(t);
}

bool HasAvx2() {
    return __builtin_cpu_supports("avx2");
}

// Layers portable, SSE2, SSSE3 and AVX2 kernels in that order. Testing for AVX2 alone suffices,
// since such CPUs also have the older extensions.
void FillAvx2(KernelTable* t) {
    FillSsse3(t);
    AVCDEC264_fill_luma_avx2(t);
    AVCDEC264_fill_chroma_avx2(t);
    AVCDEC264_fill_deblock_avx2(t);
}
#endif

// Order is preference: the last usable entry wins. On x86-64 the indices run from 0 to 3, so a CPU
// with SSSE3 but no AVX2 gets 2, and forcing portable gives 0.
constexpr KernelSet kSets[] = {
    {"portable", Always, FillPortable},
#if defined(__SSE2__)
    {"sse2", HasSse2, FillSse2},
#endif
#if defined(__x86_64__)
    {"ssse3", HasSsse3, FillSsse3},
    {"avx2", HasAvx2, FillAvx2},
#endif
};
constexpr int kSetCount = static_cast<int>(sizeof(kSets) / sizeof(kSets[0]));

}  // namespace

const KernelSet* AVCDEC264_kernel_sets(int* count) {
    *count = kSetCount;
    return kSets;
}

int AVCDEC264_choose_kernel_set(const char* force_portable) {
    return kernelsets::Choose(kSets, kSetCount, force_portable);
}

void AVCDEC264_init_simd_funcs() {
    // The environment and the CPU are read once; every creation stores the
    // same kernels again.
    static const int chosen = AVCDEC264_choose_kernel_set(std::getenv("AVCDEC_PORTABLE_KERNELS"));
    // Runs on every call, unlike the choice above; concurrent creations store the same set.
    kSets[chosen].fill(&g_kernels);
}

}  // namespace avcdec
