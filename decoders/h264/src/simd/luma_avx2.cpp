// Luma quarter-sample prediction with AVX2: one pass per block for every
// position. A row of sixteen samples is one 256-bit register of 16-bit
// lanes, as are two rows of eight (four samples take a 128-bit one); the
// horizontal 6-tap filter is three byte-pair multiply-adds on shuffles of
// the row, the vertical one slides over the rows widened once each, and
// the centre sample slides its vertical filter over the unrounded
// horizontal sums. The quarter positions average the two samples in
// registers, and the average with the other list's prediction is done at
// the store. Reads exactly the samples the portable kernels read;
// bit-identical with them.
//
// This file is compiled for AVX2; its kernels and helpers have internal
// linkage, so that no function built for AVX2 can stand in for a baseline
// one elsewhere.
#include "kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#include "sse2_bytes.h"

namespace avcdec {

namespace {

// The shuffles giving, for eight outputs x, the samples p[x + t] and
// p[x + t + 1] of one tap pair (t = -2, 0 or 2) from a window: with
// `split` its low half holds p[-2 .. 5] and its high half p[3 ..]; without,
// it holds 16 samples from p[-base]. `lanes` masks of 16 bytes side by side.
template <int lanes>
struct PairMask {
    alignas(32) int8_t m[16 * lanes];
};

constexpr void FillMask(int8_t* m, int t, bool split, int base) {
    for (int x = 0; x < 8; ++x) {
        for (int k = 0; k < 2; ++k) {
            const int at = x + t + k;
            const int i = split ? (at <= 5 ? at + 2 : at + 5) : at + base;
            m[2 * x + k] = static_cast<int8_t>(i > 15 ? 15 : i);
        }
    }
}

constexpr PairMask<1> SplitMask(int t) {
    PairMask<1> r{};
    FillMask(r.m, t, true, 0);
    return r;
}

// Sixteen outputs: the low lane from p - 2, the high one from p + 3.
constexpr PairMask<2> WideMask(int t) {
    PairMask<2> r{};
    FillMask(r.m, t, false, 2);
    FillMask(r.m + 16, t, false, 5);
    return r;
}

constexpr PairMask<1> kSplit[3] = {SplitMask(-2), SplitMask(0), SplitMask(2)};
constexpr PairMask<2> kWide[3] = {WideMask(-2), WideMask(0), WideMask(2)};

inline __m128i Mask(const PairMask<1>& m) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m.m));
}

inline __m256i Mask(const PairMask<2>& m) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(m.m));
}

// The sample pairs' coefficients (E, F), (G, H) and (I, J) of the 6-tap filter.
constexpr int16_t kCoef01 = static_cast<int16_t>((-5 << 8) | 1);
constexpr int16_t kCoef23 = (20 << 8) | 20;
constexpr int16_t kCoef45 = static_cast<int16_t>((1 << 8) | 0xfb);

using sse2::LoadBytes;
using sse2::StoreBytes;

// The 16-bit lane operations of a 256-bit register.
struct Ymm {
    using V = __m256i;
    static V Set(int16_t v) { return _mm256_set1_epi16(v); }
    static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V Mul(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V Shr5(V a) { return _mm256_srai_epi16(a, 5); }
    static __m128i Pack(V v) {
        return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    }

    // a - 5b + 20c + 20d - 5e + f of six rows of sums, (+ 512) >> 10 in
    // 32-bit lanes, saturated back to 16 bits.
    struct Centre {
        V w01 = _mm256_set1_epi32(static_cast<int32_t>(0xfffb0001u));
        V w23 = _mm256_set1_epi16(20);
        V w45 = _mm256_set1_epi32(0x0001fffb);
        V round = _mm256_set1_epi32(512);
        V operator()(V a, V b, V c, V d, V e, V f) const {
            V lo = _mm256_add_epi32(
                _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w01),
                                 _mm256_madd_epi16(_mm256_unpacklo_epi16(c, d), w23)),
                _mm256_madd_epi16(_mm256_unpacklo_epi16(e, f), w45));
            V hi = _mm256_add_epi32(
                _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w01),
                                 _mm256_madd_epi16(_mm256_unpackhi_epi16(c, d), w23)),
                _mm256_madd_epi16(_mm256_unpackhi_epi16(e, f), w45));
            lo = _mm256_srai_epi32(_mm256_add_epi32(lo, round), 10);
            hi = _mm256_srai_epi32(_mm256_add_epi32(hi, round), 10);
            return _mm256_packs_epi32(lo, hi);
        }
    };
};

// The operations on a group of kRows rows of W samples in 16-bit lanes
// (sums of the 6-tap filter on 8-bit samples lie in -2550 .. 10710):
// sixteen samples a 256-bit register, two rows of eight a 256-bit register
// (one a lane), four samples a 128-bit register. Widen, Hor, Bytes and Put
// take the row pitch for the second row of a group; a pitch of 0 repeats
// the first row instead.
template <int W>
struct Row;

template <>
struct Row<16> : Ymm {
    static constexpr int kRows = 1;
    static V Widen(const uint8_t* p, int) { return _mm256_cvtepu8_epi16(LoadBytes<16>(p)); }
    static __m128i Bytes(const uint8_t* p, int) { return LoadBytes<16>(p); }
    template <bool Avg>
    static void Put(uint8_t* d, int, __m128i v) {
        if constexpr (Avg) {
            v = _mm_avg_epu8(v, LoadBytes<16>(d));
        }
        StoreBytes<16>(d, v);
    }

    // The horizontal sums of 16 outputs at p from p[-2 .. 13] in the low
    // lane and p[3 .. 18] in the high one.
    struct Hor {
        V m01 = Mask(kWide[0]);
        V m23 = Mask(kWide[1]);
        V m45 = Mask(kWide[2]);
        V c01 = Set(kCoef01);
        V c23 = Set(kCoef23);
        V c45 = Set(kCoef45);
        V operator()(const uint8_t* p, int) const {
            const V w = _mm256_inserti128_si256(_mm256_castsi128_si256(LoadBytes<16>(p - 2)),
                                                LoadBytes<16>(p + 3), 1);
            const V s01 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(w, m01), c01);
            const V s23 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(w, m23), c23);
            const V s45 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(w, m45), c45);
            return _mm256_add_epi16(_mm256_add_epi16(s01, s45), s23);
        }
    };
};

// The window of eight outputs at p: p[-2 .. 5] and p[3 .. 10].
inline __m128i SplitWindow8(const uint8_t* p) {
    return _mm_unpacklo_epi64(LoadBytes<8>(p - 2), LoadBytes<8>(p + 3));
}

template <>
struct Row<8> : Ymm {
    static constexpr int kRows = 2;
    static __m128i Bytes(const uint8_t* p, int sp) {
        return _mm_unpacklo_epi64(LoadBytes<8>(p), LoadBytes<8>(p + sp));
    }
    static V Widen(const uint8_t* p, int sp) { return _mm256_cvtepu8_epi16(Bytes(p, sp)); }
    template <bool Avg>
    static void Put(uint8_t* d, int dp, __m128i v) {
        if constexpr (Avg) {
            v = _mm_avg_epu8(v, Bytes(d, dp));
        }
        StoreBytes<8>(d, v);
        StoreBytes<8>(d + dp, _mm_unpackhi_epi64(v, v));
    }
    // The rows one below those of a, from a and the group below it.
    static V Next(V a, V b) { return _mm256_permute2x128_si256(a, b, 0x21); }

    struct Hor {
        V m01 = _mm256_broadcastsi128_si256(Mask(kSplit[0]));
        V m23 = _mm256_broadcastsi128_si256(Mask(kSplit[1]));
        V m45 = _mm256_broadcastsi128_si256(Mask(kSplit[2]));
        V c01 = Set(kCoef01);
        V c23 = Set(kCoef23);
        V c45 = Set(kCoef45);
        V operator()(const uint8_t* p, int sp) const {
            const V w = _mm256_inserti128_si256(_mm256_castsi128_si256(SplitWindow8(p)),
                                                SplitWindow8(p + sp), 1);
            const V s01 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(w, m01), c01);
            const V s23 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(w, m23), c23);
            const V s45 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(w, m45), c45);
            return _mm256_add_epi16(_mm256_add_epi16(s01, s45), s23);
        }
    };
};

template <>
struct Row<4> {
    using V = __m128i;
    static constexpr int kRows = 1;
    static V Set(int16_t v) { return _mm_set1_epi16(v); }
    static V Add(V a, V b) { return _mm_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V Mul(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V Shr5(V a) { return _mm_srai_epi16(a, 5); }
    static V Widen(const uint8_t* p, int) { return _mm_cvtepu8_epi16(LoadBytes<4>(p)); }
    static __m128i Pack(V v) { return _mm_packus_epi16(v, v); }
    static __m128i Bytes(const uint8_t* p, int) { return LoadBytes<4>(p); }
    template <bool Avg>
    static void Put(uint8_t* d, int, __m128i v) {
        if constexpr (Avg) {
            v = _mm_avg_epu8(v, LoadBytes<4>(d));
        }
        StoreBytes<4>(d, v);
    }

    // The horizontal sums of four outputs at p from p[-2 .. 5] and p[3 .. 6].
    struct Hor {
        V m01 = Mask(kSplit[0]);
        V m23 = Mask(kSplit[1]);
        V m45 = Mask(kSplit[2]);
        V c01 = Set(kCoef01);
        V c23 = Set(kCoef23);
        V c45 = Set(kCoef45);
        V operator()(const uint8_t* p, int) const {
            const V w = _mm_unpacklo_epi64(LoadBytes<8>(p - 2), LoadBytes<4>(p + 3));
            const V s01 = _mm_maddubs_epi16(_mm_shuffle_epi8(w, m01), c01);
            const V s23 = _mm_maddubs_epi16(_mm_shuffle_epi8(w, m23), c23);
            const V s45 = _mm_maddubs_epi16(_mm_shuffle_epi8(w, m45), c45);
            return _mm_add_epi16(_mm_add_epi16(s01, s45), s23);
        }
    };

    struct Centre {
        V w01 = _mm_set1_epi32(static_cast<int32_t>(0xfffb0001u));
        V w23 = _mm_set1_epi16(20);
        V w45 = _mm_set1_epi32(0x0001fffb);
        V round = _mm_set1_epi32(512);
        V operator()(V a, V b, V c, V d, V e, V f) const {
            V lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w01),
                                               _mm_madd_epi16(_mm_unpacklo_epi16(c, d), w23)),
                                 _mm_madd_epi16(_mm_unpacklo_epi16(e, f), w45));
            lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 10);
            return _mm_packs_epi32(lo, lo);
        }
    };
};

// The vertical 6-tap sum of rows a .. f widened to 16 bits.
template <class R>
inline typename R::V Tap6(typename R::V a, typename R::V b, typename R::V c, typename R::V d,
                          typename R::V e, typename R::V f) {
    const typename R::V twenty = R::Mul(R::Add(c, d), R::Set(20));
    const typename R::V five = R::Mul(R::Add(b, e), R::Set(5));
    return R::Sub(R::Add(R::Add(a, f), twenty), five);
}

// A half sample from its 6-tap sum: (sum + 16) >> 5, clipped to 8 bits.
template <class R>
inline __m128i Half(typename R::V sum) {
    return R::Pack(R::Shr5(R::Add(sum, R::Set(16))));
}

// A sliding window over the row groups from 2 rows above to 3 below the
// output group: load(row, pitch) gives the group starting at a row. Two-row
// groups load only those starting at an even distance and take the others
// from the lanes of two neighbours.
template <class R, int H, class Load>
class Window {
public:
    using V = typename R::V;
    Window(Load load, int sp) : load_(load), sp_(sp) {
        if constexpr (R::kRows == 1) {
            for (int k = 0; k < 5; ++k) {
                g_[k] = load_(k - 2, sp_);
            }
        } else {
            g_[0] = load_(-2, sp_);
            g_[2] = load_(0, sp_);
            g_[4] = load_(2, sp_);
        }
    }

    // The six groups of the output group at row y; then Advance.
    const V* At(int y) {
        if constexpr (R::kRows == 1) {
            g_[5] = load_(y + 3, sp_);
        } else {
            // The group at y + 4 holds row y + 5 only when a group follows.
            below_ = load_(y + 4, y + 2 < H ? sp_ : 0);
            g_[1] = R::Next(g_[0], g_[2]);
            g_[3] = R::Next(g_[2], g_[4]);
            g_[5] = R::Next(g_[4], below_);
        }
        return g_;
    }

    void Advance() {
        if constexpr (R::kRows == 1) {
            for (int k = 0; k < 5; ++k) {
                g_[k] = g_[k + 1];
            }
        } else {
            g_[0] = g_[2];
            g_[2] = g_[4];
            g_[4] = below_;
        }
    }

private:
    Load load_;
    int sp_;
    V g_[6];
    V below_;
};

template <class R, int H, class Load>
Window<R, H, Load> MakeWindow(Load load, int sp) {
    return Window<R, H, Load>(load, sp);
}

// Positions without a vertical filter: f(y) gives the rows from y.
template <int W, int H, bool Avg, class F>
inline void EachRow(uint8_t* dst, int dp, F f) {
    using R = Row<W>;
    for (int y = 0; y < H; y += R::kRows) {
        R::template Put<Avg>(dst + y * dp, dp, f(y));
    }
}

// Positions with the vertical half sample h of the columns at v:
// f(y, h) gives the rows from y.
template <int W, int H, bool Avg, class F>
inline void VerRows(const uint8_t* v, int sp, uint8_t* dst, int dp, F f) {
    using R = Row<W>;
    auto load = [v, sp](int row, int pitch) { return R::Widen(v + row * sp, pitch); };
    auto w = MakeWindow<R, H>(load, sp);
    for (int y = 0; y < H; y += R::kRows) {
        const typename R::V* g = w.At(y);
        R::template Put<Avg>(dst + y * dp, dp,
                             f(y, Half<R>(Tap6<R>(g[0], g[1], g[2], g[3], g[4], g[5]))));
        w.Advance();
    }
}

// Positions with the centre sample j: f(y, j, b0, b1) gives the rows from
// y from j and the horizontal sums of the rows from y and from y + 1.
template <int W, int H, bool Avg, class F>
inline void CentreRows(const uint8_t* s, int sp, uint8_t* dst, int dp, F f) {
    using R = Row<W>;
    const typename R::Hor hor;
    const typename R::Centre centre;
    auto load = [&hor, s, sp](int row, int pitch) { return hor(s + row * sp, pitch); };
    auto w = MakeWindow<R, H>(load, sp);
    for (int y = 0; y < H; y += R::kRows) {
        const typename R::V* m = w.At(y);
        const __m128i j = R::Pack(centre(m[0], m[1], m[2], m[3], m[4], m[5]));
        R::template Put<Avg>(dst + y * dp, dp, f(y, j, m[2], m[3]));
        w.Advance();
    }
}

// The centre sample averaged with the vertical half sample of the columns
// at v (s or s + 1).
template <int W, int H, bool Avg>
inline void CentreVerRows(const uint8_t* s, const uint8_t* v, int sp, uint8_t* dst, int dp) {
    using R = Row<W>;
    const typename R::Hor hor;
    const typename R::Centre centre;
    auto hload = [&hor, s, sp](int row, int pitch) { return hor(s + row * sp, pitch); };
    auto vload = [v, sp](int row, int pitch) { return R::Widen(v + row * sp, pitch); };
    auto hw = MakeWindow<R, H>(hload, sp);
    auto vw = MakeWindow<R, H>(vload, sp);
    for (int y = 0; y < H; y += R::kRows) {
        const typename R::V* m = hw.At(y);
        const typename R::V* r = vw.At(y);
        const __m128i j = R::Pack(centre(m[0], m[1], m[2], m[3], m[4], m[5]));
        const __m128i h = Half<R>(Tap6<R>(r[0], r[1], r[2], r[3], r[4], r[5]));
        R::template Put<Avg>(dst + y * dp, dp, _mm_avg_epu8(j, h));
        hw.Advance();
        vw.Advance();
    }
}

// Prediction of one W x H block by the position index 4 yFrac + xFrac
// (ITU-T H.264 Table 8-12); Avg averages it into dst.
template <int W, int H, bool Avg>
void PredLuma(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    using R = Row<W>;
    const uint8_t* s = ref + (mv[1] >> 2) * sp + (mv[0] >> 2);
    const int pos = (mv[1] & 3) * 4 + (mv[0] & 3);
    // The samples of the rows from y at s + offset.
    auto full = [&](int y, int offset) { return R::Bytes(s + y * sp + offset, sp); };
    if (pos == 0) {
        EachRow<W, H, Avg>(dst, dp, [&](int y) { return full(y, 0); });
        return;
    }
    const typename R::Hor hor;
    // The horizontal half sample b of the rows from y.
    auto b = [&](int y) { return Half<R>(hor(s + y * sp, sp)); };
    switch (pos) {
        case 1:
            EachRow<W, H, Avg>(dst, dp, [&](int y) { return _mm_avg_epu8(b(y), full(y, 0)); });
            return;
        case 2:
            EachRow<W, H, Avg>(dst, dp, b);
            return;
        case 3:
            EachRow<W, H, Avg>(dst, dp, [&](int y) { return _mm_avg_epu8(b(y), full(y, 1)); });
            return;
        case 4:
            VerRows<W, H, Avg>(s, sp, dst, dp,
                               [&](int y, __m128i h) { return _mm_avg_epu8(h, full(y, 0)); });
            return;
        case 5:
            VerRows<W, H, Avg>(s, sp, dst, dp,
                               [&](int y, __m128i h) { return _mm_avg_epu8(h, b(y)); });
            return;
        case 6:
            CentreRows<W, H, Avg>(s, sp, dst, dp, [](int, __m128i j, auto b0, auto) {
                return _mm_avg_epu8(j, Half<R>(b0));
            });
            return;
        case 7:
            VerRows<W, H, Avg>(s + 1, sp, dst, dp,
                               [&](int y, __m128i h) { return _mm_avg_epu8(h, b(y)); });
            return;
        case 8:
            VerRows<W, H, Avg>(s, sp, dst, dp, [](int, __m128i h) { return h; });
            return;
        case 9:
            CentreVerRows<W, H, Avg>(s, s, sp, dst, dp);
            return;
        case 10:
            CentreRows<W, H, Avg>(s, sp, dst, dp, [](int, __m128i j, auto, auto) { return j; });
            return;
        case 11:
            CentreVerRows<W, H, Avg>(s, s + 1, sp, dst, dp);
            return;
        case 12:
            VerRows<W, H, Avg>(s, sp, dst, dp,
                               [&](int y, __m128i h) { return _mm_avg_epu8(h, full(y + 1, 0)); });
            return;
        case 13:
            VerRows<W, H, Avg>(s, sp, dst, dp,
                               [&](int y, __m128i h) { return _mm_avg_epu8(h, b(y + 1)); });
            return;
        case 14:
            CentreRows<W, H, Avg>(s, sp, dst, dp, [](int, __m128i j, auto, auto b1) {
                return _mm_avg_epu8(j, Half<R>(b1));
            });
            return;
        default:  // 15
            VerRows<W, H, Avg>(s + 1, sp, dst, dp,
                               [&](int y, __m128i h) { return _mm_avg_epu8(h, b(y + 1)); });
            return;
    }
}

template <int W, int H>
void LumaPut(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    PredLuma<W, H, false>(ref, dst, sp, dp, mv);
}

template <int W, int H>
void LumaAvg(const uint8_t* ref, uint8_t* dst, int sp, int dp, const int16_t* mv) {
    PredLuma<W, H, true>(ref, dst, sp, dp, mv);
}

constexpr InterPredFn kLumaPut[kInterSizes] = {LumaPut<16, 16>, LumaPut<16, 8>, LumaPut<8, 16>,
                                               LumaPut<8, 8>, LumaPut<4, 4>};
constexpr InterPredFn kLumaAvg[kInterSizes] = {LumaAvg<16, 16>, LumaAvg<16, 8>, LumaAvg<8, 16>,
                                               LumaAvg<8, 8>, LumaAvg<4, 4>};

}  // namespace

void AVCDEC264_fill_luma_avx2(KernelTable* t) {
    constexpr auto r = std::memory_order_relaxed;
    for (int i = 0; i < kInterSizes; ++i) {
        t->luma_mc_put[i].store(kLumaPut[i], r);
        t->luma_mc_avg[i].store(kLumaAvg[i], r);
    }
}

}  // namespace avcdec

#endif
