// Picture copies with SSE2, bit-identical with the portable kernels: the
// output copy of the luma rows and the split of interleaved chroma rows
// into the Cb and Cr planes, 16 pairs at a time, the save of a macroblock's
// unfiltered borders, and the prefetch of the lines the next macroblocks
// write.
#include "kernels.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "context.h"

namespace avcdec {

namespace {

inline int Word(const uint8_t* p) {
    uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
}

// The byte pairs at p + k * pitch (k = 0 to 7) as the lanes of a register.
template <int... K>
inline __m128i GatherWords(const uint8_t* p, ptrdiff_t pitch, std::integer_sequence<int, K...>) {
    __m128i v = _mm_setzero_si128();
    ((v = _mm_insert_epi16(v, Word(p + K * pitch), K)), ...);
    return v;
}

inline __m128i GatherWords(const uint8_t* p, ptrdiff_t pitch) {
    return GatherWords(p, pitch, std::make_integer_sequence<int, 8>{});
}

// The bottom rows into the building lines, the right columns (luma samples
// 15, chroma pairs 14 and 15 of each row) into the left column: one insert
// per row instead of a load and a store per sample.
void BackupBorder(Context* ctx, const uint8_t* luma, const uint8_t* chroma) {
    const ptrdiff_t pitch = ctx->line_stride;
    const int x = 16 * ctx->mb_x;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ctx->luma_building + x),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 15 * pitch)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ctx->chroma_building + x),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + 7 * pitch)));
    // Pairs 14, 15 of each luma row; their high bytes are the samples.
    const __m128i top = _mm_srli_epi16(GatherWords(luma + 14, pitch), 8);
    const __m128i bottom = _mm_srli_epi16(GatherWords(luma + 8 * pitch + 14, pitch), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ctx->left_col), _mm_packus_epi16(top, bottom));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ctx->left_col + 16),
                     GatherWords(chroma + 14, pitch));
}

// The output planes are written with streaming stores where they are
// aligned: a decoded picture is not read again by the decoder, and a
// megabyte-sized copy through the cache would evict the reference pictures
// and tables the next picture needs. The fence orders the stores before the
// picture is handed on.
inline bool Aligned(const uint8_t* p) {
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

void SplitChroma(const uint8_t* src, uint8_t* cb, uint8_t* cr, int pairs, int rows,
                 int src_stride) {
    const __m128i low = _mm_set1_epi16(0x00ff);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + y * src_stride;
        uint8_t* u = cb + y * pairs;
        uint8_t* v = cr + y * pairs;
        int x = 0;
        for (; x + 16 <= pairs; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x + 16));
            const __m128i even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
            const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
            if (Aligned(u + x) && Aligned(v + x)) {
                _mm_stream_si128(reinterpret_cast<__m128i*>(u + x), even);
                _mm_stream_si128(reinterpret_cast<__m128i*>(v + x), odd);
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x), even);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x), odd);
            }
        }
        for (; x < pairs; ++x) {
            u[x] = s[2 * x];
            v[x] = s[2 * x + 1];
        }
    }
    _mm_sfence();
}

void CopyRows(const uint8_t* src, uint8_t* dst, int width, int rows, int src_stride) {
    if (!Aligned(dst) || width % 16 != 0) {
        AVCDEC264_copy_rows_c(src, dst, width, rows, src_stride);
        return;
    }
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + y * src_stride;
        uint8_t* d = dst + y * width;
        for (int x = 0; x < width; x += 16) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + x),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)));
        }
    }
    _mm_sfence();
}

// The lines of the picture a macroblock four columns on will write: a
// quarter of its cache lines per macroblock (luma four lines, chroma two),
// so that its stores and the border save after them find the lines in cache.
void PrefetchLuma(const uint8_t* addr, int stride) {
    for (int k = 0; k < 4; ++k) {
        _mm_prefetch(reinterpret_cast<const char*>(addr + k * stride), _MM_HINT_T0);
    }
}

void PrefetchChroma(const uint8_t* addr, int stride) {
    _mm_prefetch(reinterpret_cast<const char*>(addr), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(addr + stride), _MM_HINT_T0);
}

}  // namespace

void AVCDEC264_fill_output_sse2(KernelTable* t) {
    t->nv12toyv12_cr.store(SplitChroma, std::memory_order_relaxed);
    t->copy_rows.store(CopyRows, std::memory_order_relaxed);
    t->backup_intra_border.store(BackupBorder, std::memory_order_relaxed);
    t->prefetch_luma.store(PrefetchLuma, std::memory_order_relaxed);
    t->prefetch_chroma.store(PrefetchChroma, std::memory_order_relaxed);
}

}  // namespace avcdec

#endif
