// The quarter-sample passes of qpel.cpp with vector instructions, giving its
// results bit for bit: the 8-tap sums fit 16-bit lanes (at most 255 x 46 and
// at least -255 x 14), and the mirrored window ends of a horizontal pass are
// laid out in a small line buffer first. `L` holds a pass's outputs of one
// line as 16-bit lanes (8 or 16 of them, see the SSE2 and AVX2 files).
// Included by the SSE2 and the AVX2 files, each building its own copy with
// internal linkage.
#pragma once

#include <emmintrin.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace mp4dec {
namespace {

enum QpelAverage { kQpelPlain, kQpelAvrg, kQpelAvrgUp };

// (a + b + 1 - r) >> 1 of bytes, given r in each byte.
inline __m128i QpelAverage2(__m128i a, __m128i b, __m128i r) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), r));
}

// The filter over the eight lines at(k) (k = i - 3 .. i + 4 of output i):
// 20 (at3 + at4) - 6 (at2 + at5) + 3 (at1 + at6) - (at0 + at7), rounded,
// shifted and clipped to bytes.
template <typename L, typename At>
inline __m128i QpelFilter(At at, __m128i bias) {
    const typename L::Lanes a = L::Add(at(3), at(4));
    const typename L::Lanes b = L::Add(at(2), at(5));
    const typename L::Lanes c = L::Add(at(1), at(6));
    const typename L::Lanes d = L::Add(at(0), at(7));
    typename L::Lanes s = L::Sub(L::Mul(a, 20), L::Mul(b, 6));
    s = L::Sub(L::Add(s, L::Mul(c, 3)), d);
    return L::Round(s, bias);
}

// The averaging that ends a pass: with the sample (kQpelAvrg: i, kQpelAvrgUp:
// i + 1), then into the destination (kAdd).
template <typename L, QpelAverage kAvg, bool kAdd>
inline void QpelStore(uint8_t* out, __m128i v, const uint8_t* same, const uint8_t* next,
                      __m128i r) {
    if constexpr (kAvg == kQpelAvrg) {
        v = QpelAverage2(L::LoadBytes(same), v, r);
    } else if constexpr (kAvg == kQpelAvrgUp) {
        v = QpelAverage2(L::LoadBytes(next), v, r);
    }
    if constexpr (kAdd) {
        v = _mm_avg_epu8(L::LoadBytes(out), v);
    }
    L::StoreBytes(out, v);
}

// N outputs per row for `count` rows.
template <typename L, QpelAverage kAvg, bool kAdd>
void QpelH(uint8_t* dst, const uint8_t* src, int count, int stride, int rounding) {
    constexpr int N = L::kCount;
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(16 - rounding));
    const __m128i r = _mm_set1_epi8(static_cast<char>(rounding & 1));
    alignas(16) uint8_t e[48];
    for (int line = 0; line < count; ++line) {
        const uint8_t* s = src + line * stride;
        // e[k] = s[k - 3], mirrored about both ends of s0 .. sN.
        std::memcpy(e + 3, s, N + 1);
        e[0] = s[2];
        e[1] = s[1];
        e[2] = s[0];
        e[N + 4] = s[N];
        e[N + 5] = s[N - 1];
        e[N + 6] = s[N - 2];
        const __m128i v = QpelFilter<L>([&](int k) { return L::Load(e + k); }, bias);
        QpelStore<L, kAvg, kAdd>(dst + line * stride, v, e + 3, e + 4, r);
    }
}

// N outputs down each column, L::kCount columns at a time; columns beyond
// a multiple of kCount go to the portable pass of slot kSlot.
template <typename L, int N, QpelAverage kAvg, bool kAdd, int kSlot>
void QpelV(uint8_t* dst, const uint8_t* src, int count, int stride, int rounding) {
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(16 - rounding));
    const __m128i r = _mm_set1_epi8(static_cast<char>(rounding & 1));
    int column = 0;
    for (; column + L::kCount <= count; column += L::kCount) {
        typename L::Lanes rows[N + 1];
        for (int j = 0; j <= N; ++j) {
            rows[j] = L::Load(src + j * stride + column);
        }
        for (int i = 0; i < N; ++i) {
            auto at = [&](int k) {
                int j = i + k - 3;
                j = j < 0 ? -1 - j : (j > N ? 2 * N + 1 - j : j);
                return rows[j];
            };
            const __m128i v = QpelFilter<L>(at, bias);
            QpelStore<L, kAvg, kAdd>(dst + i * stride + column, v, src + i * stride + column,
                                     src + (i + 1) * stride + column, r);
        }
    }
    if (column < count) {
        (kAdd ? MP4DEC_QP_Add_Funcs_C : MP4DEC_QP_Funcs_C)[kSlot](dst + column, src + column,
                                                                  count - column, stride, rounding);
    }
}

// The twelve passes of a table (slot order of kernels.h) with 16-lane
// lines L16 and 8-lane lines L8.
template <typename L16, typename L8, bool kAdd>
void FillQpel(std::atomic<QpelPassFn>* slots) {
    constexpr auto r = std::memory_order_relaxed;
    slots[0].store(QpelH<L16, kQpelPlain, kAdd>, r);
    slots[1].store(QpelH<L16, kQpelAvrg, kAdd>, r);
    slots[2].store(QpelH<L16, kQpelAvrgUp, kAdd>, r);
    slots[3].store(QpelV<L16, 16, kQpelPlain, kAdd, 3>, r);
    slots[4].store(QpelV<L16, 16, kQpelAvrg, kAdd, 4>, r);
    slots[5].store(QpelV<L16, 16, kQpelAvrgUp, kAdd, 5>, r);
    slots[6].store(QpelH<L8, kQpelPlain, kAdd>, r);
    slots[7].store(QpelH<L8, kQpelAvrg, kAdd>, r);
    slots[8].store(QpelH<L8, kQpelAvrgUp, kAdd>, r);
    slots[9].store(QpelV<L8, 8, kQpelPlain, kAdd, 9>, r);
    slots[10].store(QpelV<L8, 8, kQpelAvrg, kAdd, 10>, r);
    slots[11].store(QpelV<L8, 8, kQpelAvrgUp, kAdd, 11>, r);
}

// Eight outputs of 16-bit lanes in one SSE2 register (the 8-wide passes,
// and the columns of the 8-row vertical passes).
struct QpelLanes8 {
    using Lanes = __m128i;
    static constexpr int kCount = 8;
    static Lanes Load(const uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                 _mm_setzero_si128());
    }
    static Lanes Add(Lanes a, Lanes b) { return _mm_add_epi16(a, b); }
    static Lanes Sub(Lanes a, Lanes b) { return _mm_sub_epi16(a, b); }
    static Lanes Mul(Lanes a, int16_t k) { return _mm_mullo_epi16(a, _mm_set1_epi16(k)); }
    static __m128i Round(Lanes s, __m128i bias) {
        const __m128i v = _mm_srai_epi16(_mm_add_epi16(s, bias), 5);
        return _mm_packus_epi16(v, v);
    }
    static __m128i LoadBytes(const uint8_t* p) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
    static void StoreBytes(uint8_t* p, __m128i v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    }
};

}  // namespace
}  // namespace mp4dec
