// The output deinterlacer with AVX2: 32 samples of a line at a time.
#include <immintrin.h>

#include "../kernels.h"
#include "../deinterlace.h"

namespace mp4dec {

namespace {

// Interpolates 32 samples of a missing line per Run call from five neighbouring lines. Run filters
// two groups of 16 in 16-bit lanes through Half, then clips them to bytes; the fill function puts
// the frame routine built on this type into the kernel table.
struct Lanes32 {
    static constexpr int kCount = 32;

    static __m256i Widen(const uint8_t* p) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static __m256i Half(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                        const uint8_t* e) {
        const __m256i bd = _mm256_slli_epi16(_mm256_add_epi16(Widen(b), Widen(d)), 3);
        const __m256i c10 = _mm256_mullo_epi16(Widen(c), _mm256_set1_epi16(10));
        const __m256i ae5 =
            _mm256_mullo_epi16(_mm256_add_epi16(Widen(a), Widen(e)), _mm256_set1_epi16(5));
        // The shift must be arithmetic, as the sum can be negative: a = e = 255 with the rest 0
        // gives -2550 >> 4 = -160, which packus later clips to 0.
        return _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(bd, c10), ae5), 4);
    }
    static void Run(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                    const uint8_t* e, uint8_t* out) {
        const __m256i lo = Half(a, b, c, d, e);
        // Run touches 32 bytes of every line, so each pointer needs that many left.
        const __m256i hi = Half(a + 16, b + 16, c + 16, d + 16, e + 16);
        // packus works within 128-bit lanes: put the quarters back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
    }
};

}  // namespace

void MP4DEC_fill_deinterlace_avx2(KernelTable* t) {
    t->deinterlace.store(DeinterlaceFrame<Lanes32>, std::memory_order_relaxed);
}

}  // namespace mp4dec
