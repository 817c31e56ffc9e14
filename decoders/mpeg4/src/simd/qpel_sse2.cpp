// The quarter-sample passes with SSE2: 16 outputs of a line in two registers.
#include "../kernels.h"
#include "qpel_simd.h"

namespace mp4dec {

namespace {

// Supplies the 16-sample lane type that the shared FillQpel template builds its kernels from, and
// fills both quarter-sample tables of a KernelTable. Bytes widen to 16 bits across two registers,
// filter sums stay split that way, and Round packs them back into one register of 16 bytes.
struct Lanes16 {
    __m128i lo;
    __m128i hi;
};

struct QpelLanes16 {
    using Lanes = Lanes16;
    static constexpr int kCount = 16;
    static Lanes Load(const uint8_t* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i z = _mm_setzero_si128();
        return {_mm_unpacklo_epi8(v, z), _mm_unpackhi_epi8(v, z)};
    }
    static Lanes Add(Lanes a, Lanes b) {
        return {_mm_add_epi16(a.lo, b.lo), _mm_add_epi16(a.hi, b.hi)};
    }
    static Lanes Sub(Lanes a, Lanes b) {
        return {_mm_sub_epi16(a.lo, b.lo), _mm_sub_epi16(a.hi, b.hi)};
    }
    static Lanes Mul(Lanes a, int16_t k) {
        const __m128i m = _mm_set1_epi16(k);
        return {_mm_mullo_epi16(a.lo, m), _mm_mullo_epi16(a.hi, m)};
    }
    // The shift is arithmetic and the pack saturates, so out-of-range sums clamp: with bias 16, a
    // sum of 9600 gives 300 and stores 255, while -40 gives -1 and stores 0.
    static __m128i Round(Lanes s, __m128i bias) {
        return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(s.lo, bias), 5),
                                _mm_srai_epi16(_mm_add_epi16(s.hi, bias), 5));
    }
    static __m128i LoadBytes(const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void StoreBytes(uint8_t* p, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
};

}  // namespace

void MP4DEC_fill_qpel_sse2(KernelTable* t) {
    FillQpel<QpelLanes16, QpelLanes8, false>(t->qpel);
    FillQpel<QpelLanes16, QpelLanes8, true>(t->qpel_add);
}

}  // namespace mp4dec
