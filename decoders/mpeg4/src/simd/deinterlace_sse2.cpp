// The output deinterlacer with SSE2: 16 samples of a line at a time.
#include <emmintrin.h>

#include "../kernels.h"
#include "../deinterlace.h"

namespace mp4dec {

namespace {

// Interpolates 16 samples per Run call from five lines, with the arithmetic of the AVX2 version at
// half the width. Run loads each line once, widens its halves to 16-bit lanes for Half and packs
// the two results; the fill function stores the frame routine built on it in the same table slot
// as the AVX2 fill, so the later of the two calls wins.
struct Lanes16 {
    static constexpr int kCount = 16;

    static __m128i Half(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e) {
        const __m128i bd = _mm_slli_epi16(_mm_add_epi16(b, d), 3);
        const __m128i c10 = _mm_mullo_epi16(c, _mm_set1_epi16(10));
        const __m128i ae5 = _mm_mullo_epi16(_mm_add_epi16(a, e), _mm_set1_epi16(5));
        return _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(bd, c10), ae5), 4);
    }
    static void Run(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                    const uint8_t* e, uint8_t* out) {
        auto load = [](const uint8_t* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        const __m128i va = load(a), vb = load(b), vc = load(c), vd = load(d), ve = load(e);
        // Interleaving with zero bytes zero-extends the samples, so the sums are formed from
        // values 0..255.
        const __m128i z = _mm_setzero_si128();
        const __m128i lo =
            Half(_mm_unpacklo_epi8(va, z), _mm_unpacklo_epi8(vb, z), _mm_unpacklo_epi8(vc, z),
                 _mm_unpacklo_epi8(vd, z), _mm_unpacklo_epi8(ve, z));
        const __m128i hi =
            Half(_mm_unpackhi_epi8(va, z), _mm_unpackhi_epi8(vb, z), _mm_unpackhi_epi8(vc, z),
                 _mm_unpackhi_epi8(vd, z), _mm_unpackhi_epi8(ve, z));
        // Unsigned saturation does the clipping: the largest sum, 6630, gives 414 after the shift
        // and is stored as 255.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
    }
};

}  // namespace

void MP4DEC_fill_deinterlace_sse2(KernelTable* t) {
    t->deinterlace.store(DeinterlaceFrame<Lanes16>, std::memory_order_relaxed);
}

}  // namespace mp4dec
