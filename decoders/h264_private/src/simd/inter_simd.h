// Vector inter prediction, bit-identical with the portable kernels of
// ref_frame.cpp: the 6-tap, 2-tap and bicubic luma filters over rows of 16
// lanes (L: Lanes128 or Lanes256), bilinear chroma, and the averages of two
// predictions ((a + b + 1) >> 1 is the byte average instruction). Every
// kernel reads the samples its portable twin reads and no others.
#pragma once

#include "kernels.h"
#include "simd/lanes.h"

namespace xz264 {

namespace {

// a - 5 b + 20 c + 20 d - 5 e + f: at most 20 * 510 + 510 = 10710 and at least
// -5 * 510 = -2550, inside 16 bits.
template <class L>
XZ264_SIMD_INLINE typename L::V SixTap(typename L::V a, typename L::V b, typename L::V c,
                                       typename L::V d, typename L::V e, typename L::V f) {
    const typename L::V cd = L::Add(c, d);
    const typename L::V be = L::Add(b, e);
    return L::Add(L::Sub(L::Add(a, f), L::Mul(be, L::Set(5))), L::Mul(cd, L::Set(20)));
}

// The unrounded horizontal 6-tap sums of the 16 samples at p.
template <class L>
XZ264_SIMD_INLINE typename L::V RowSums(const uint8_t* p) {
    return SixTap<L>(L::Widen(p - 2), L::Widen(p - 1), L::Widen(p), L::Widen(p + 1),
                     L::Widen(p + 2), L::Widen(p + 3));
}

// Half samples of a row: horizontal (right of each sample) and vertical
// (below it).
template <class L>
XZ264_SIMD_INLINE __m128i HalfRight(const uint8_t* p) {
    return L::Narrow(L::template Sra<5>(L::Add(RowSums<L>(p), L::Set(16))));
}
template <class L>
XZ264_SIMD_INLINE __m128i HalfBelow(const uint8_t* p, int s) {
    const typename L::V v = SixTap<L>(L::Widen(p - 2 * s), L::Widen(p - s), L::Widen(p),
                                      L::Widen(p + s), L::Widen(p + 2 * s), L::Widen(p + 3 * s));
    return L::Narrow(L::template Sra<5>(L::Add(v, L::Set(16))));
}

// The centre half samples j of rows 0 to 15, one row a call: the horizontal
// sums of six rows slide down the block. With a, b, c the sums of the
// outer, second and inner pairs of rows, j = clip((a - 5 b + 20 c + 512) >>
// 10) = clip(((((a - b) >> 2) - b + c) >> 2) + c + 32) >> 6) exactly (the
// floors nest). Only the middle sum can leave 16 bits, when its result is
// far beyond 255 either way; saturating it leaves the clip unchanged.
template <class L>
class Centre {
public:
    Centre(const uint8_t* g, int stride) : p_(g + 4 * stride), stride_(stride) {
        for (int k = 0; k < 6; ++k) {
            m_[k] = RowSums<L>(g + (k - 2) * stride);
        }
    }
    XZ264_SIMD_INLINE __m128i Next() {
        const typename L::V a = L::Add(m_[0], m_[5]);
        const typename L::V b = L::Add(m_[1], m_[4]);
        const typename L::V c = L::Add(m_[2], m_[3]);
        typename L::V t = L::AddSat(L::template Sra<2>(L::Sub(a, b)), L::Sub(c, b));
        t = L::Add(L::template Sra<2>(t), c);
        const __m128i out = L::Narrow(L::template Sra<6>(L::Add(t, L::Set(32))));
        // The sums of rows -2 to 18 are read, as the portable kernel reads them.
        if (--left_ > 0) {
            for (int k = 0; k < 5; ++k) {
                m_[k] = m_[k + 1];
            }
            m_[5] = RowSums<L>(p_);
            p_ += stride_;
        }
        return out;
    }

private:
    typename L::V m_[6];
    const uint8_t* p_;  // the row whose sums come next
    int stride_;
    int left_ = 16;  // rows still to come
};

template <class Row>
XZ264_SIMD_INLINE void Rows16(uint8_t* dst, int dst_stride, Row row) {
    for (int y = 0; y < 16; ++y) {
        Store16(dst + y * dst_stride, row(y));
    }
}

template <class L>
void LumaSixTap(uint8_t* dst, const uint8_t* ref, const Mv* mv, int s, int ds) {
    const int fx = mv->x & 3;
    const int fy = mv->y & 3;
    const uint8_t* g = ref + (mv->y >> 2) * s + (mv->x >> 2);
    // The planes of ITU-T H.264 Figure 8-4 by row: G and its right (H) and
    // lower (M) neighbours, b right of G, s below b, h below G, m right of h.
    const auto G = [&](int y) { return Load16(g + y * s); };
    const auto H = [&](int y) { return Load16(g + y * s + 1); };
    const auto M = [&](int y) { return Load16(g + (y + 1) * s); };
    const auto B = [&](int y) { return HalfRight<L>(g + y * s); };
    const auto S = [&](int y) { return HalfRight<L>(g + (y + 1) * s); };
    const auto Hh = [&](int y) { return HalfBelow<L>(g + y * s, s); };
    const auto Mm = [&](int y) { return HalfBelow<L>(g + y * s + 1, s); };
    const auto avg = [](__m128i a, __m128i b) { return _mm_avg_epu8(a, b); };
    switch (fy * 4 + fx) {
        case 0:
            Rows16(dst, ds, G);
            return;
        case 1:
            Rows16(dst, ds, [&](int y) { return avg(G(y), B(y)); });
            return;
        case 2:
            Rows16(dst, ds, B);
            return;
        case 3:
            Rows16(dst, ds, [&](int y) { return avg(H(y), B(y)); });
            return;
        case 4:
            Rows16(dst, ds, [&](int y) { return avg(G(y), Hh(y)); });
            return;
        case 5:
            Rows16(dst, ds, [&](int y) { return avg(B(y), Hh(y)); });
            return;
        case 7:
            Rows16(dst, ds, [&](int y) { return avg(B(y), Mm(y)); });
            return;
        case 8:
            Rows16(dst, ds, Hh);
            return;
        case 12:
            Rows16(dst, ds, [&](int y) { return avg(M(y), Hh(y)); });
            return;
        case 13:
            Rows16(dst, ds, [&](int y) { return avg(Hh(y), S(y)); });
            return;
        case 15:
            Rows16(dst, ds, [&](int y) { return avg(Mm(y), S(y)); });
            return;
        default:
            break;
    }
    // The positions with the centre sample.
    Centre<L> j(g, s);
    switch (fy * 4 + fx) {
        case 6:
            Rows16(dst, ds, [&](int y) { return avg(B(y), j.Next()); });
            return;
        case 9:
            Rows16(dst, ds, [&](int y) { return avg(Hh(y), j.Next()); });
            return;
        case 10:
            Rows16(dst, ds, [&](int) { return j.Next(); });
            return;
        case 11:
            Rows16(dst, ds, [&](int y) { return avg(j.Next(), Mm(y)); });
            return;
        default:  // 14
            Rows16(dst, ds, [&](int y) { return avg(j.Next(), S(y)); });
            return;
    }
}

void LumaTwoTap(uint8_t* dst, const uint8_t* ref, const Mv* mv, int s, int ds) {
    const int fx = mv->x & 3;
    const int fy = mv->y & 3;
    const uint8_t* p = ref + (mv->y >> 2) * s + (mv->x >> 2);
    if ((fx & 1) != 0 || (fy & 1) != 0) {
        return;  // only whole and half samples are served
    }
    const auto right = [&](int y) {
        return _mm_avg_epu8(Load16(p + y * s), Load16(p + y * s + 1));
    };
    if (fx == 0 && fy == 0) {
        Rows16(dst, ds, [&](int y) { return Load16(p + y * s); });
    } else if (fy == 0) {
        Rows16(dst, ds, right);
    } else if (fx == 0) {
        Rows16(dst, ds,
               [&](int y) { return _mm_avg_epu8(Load16(p + y * s), Load16(p + (y + 1) * s)); });
    } else {
        Rows16(dst, ds, [&](int y) { return _mm_avg_epu8(right(y), right(y + 1)); });
    }
}

// The bicubic taps and shifts by fraction: (t0, t1) and (t2, t3) as pairs.
struct BicubicTaps {
    int16_t t[4];
    int shift;
};
constexpr BicubicTaps kBicubic[4] = {
    {{0, 1, 0, 0}, 0}, {{-4, 53, 18, -3}, 6}, {{-1, 9, 9, -1}, 4}, {{-3, 18, 53, -4}, 6}};

// t0 a + t1 b + t2 c + t3 d of samples: at most 71 * 255 and at least
// -7 * 255, inside 16 bits.
template <class L>
XZ264_SIMD_INLINE typename L::V Taps(const BicubicTaps& k, typename L::V a, typename L::V b,
                                     typename L::V c, typename L::V d) {
    return L::Add(L::Add(L::Mul(a, L::Set(k.t[0])), L::Mul(b, L::Set(k.t[1]))),
                  L::Add(L::Mul(c, L::Set(k.t[2])), L::Mul(d, L::Set(k.t[3]))));
}

template <class L>
void LumaBicubic(uint8_t* dst, const uint8_t* ref, const Mv* mv, int s, int ds) {
    const int fx = mv->x & 3;
    const int fy = mv->y & 3;
    const uint8_t* p = ref + (mv->y >> 2) * s + (mv->x >> 2);
    const BicubicTaps& hx = kBicubic[fx];
    const BicubicTaps& vy = kBicubic[fy];
    if (fx == 0 && fy == 0) {
        Rows16(dst, ds, [&](int y) { return Load16(p + y * s); });
        return;
    }
    const auto shift_out = [](typename L::V v, int n) {
        // n is 4 or 6.
        return n == 4 ? L::template Sra<4>(v) : L::template Sra<6>(v);
    };
    if (fy == 0) {
        const typename L::V round = L::Set(static_cast<int16_t>((1 << (hx.shift - 1)) - 1));
        Rows16(dst, ds, [&](int y) {
            const uint8_t* r = p + y * s;
            const typename L::V v =
                Taps<L>(hx, L::Widen(r - 1), L::Widen(r), L::Widen(r + 1), L::Widen(r + 2));
            return L::Narrow(shift_out(L::Add(v, round), hx.shift));
        });
        return;
    }
    const auto vertical = [&](const uint8_t* r) {
        return Taps<L>(vy, L::Widen(r - s), L::Widen(r), L::Widen(r + s), L::Widen(r + 2 * s));
    };
    if (fx == 0) {
        const typename L::V round = L::Set(static_cast<int16_t>(1 << (vy.shift - 1)));
        Rows16(dst, ds, [&](int y) {
            return L::Narrow(shift_out(L::Add(vertical(p + y * s), round), vy.shift));
        });
        return;
    }
    // Vertical sums of the columns -1 to 17, shifted by s1 = 1, 3 or 5 (at
    // most 18105 >> 1), then the horizontal taps in 32 bits.
    const int s1 = hx.shift + vy.shift - 7;
    const typename L::V round1 = L::Set(static_cast<int16_t>(1 << (s1 - 1)));
    const auto intermediate = [&](const uint8_t* r) {
        const typename L::V v = L::Add(vertical(r), round1);
        return s1 == 1   ? L::template Sra<1>(v)
               : s1 == 3 ? L::template Sra<3>(v)
                         : L::template Sra<5>(v);
    };
    const __m128i t01 = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(hx.t[0])) |
                                       (static_cast<int32_t>(hx.t[1]) << 16));
    const __m128i t23 = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(hx.t[2])) |
                                       (static_cast<int32_t>(hx.t[3]) << 16));
    const __m128i round = _mm_set1_epi32(63);
    Rows16(dst, ds, [&](int y) {
        const uint8_t* r = p + y * s;
        return L::Narrow(L::Taps4(intermediate(r - 1), intermediate(r), intermediate(r + 1),
                                  intermediate(r + 2), t01, t23, round, 7));
    });
}

[[maybe_unused]] void ChromaBilinear(int x, int y, int width, int dst_stride, uint8_t* dst,
                                     const Mv* mv, const uint8_t* ref) {
    const ChromaSource src = ChromaSourceOf(x, y, width, mv, ref);
    const uint8_t* p = src.p;
    const int stride = src.stride;
    const int fx = src.fx;
    const int fy = src.fy;
    if (fx == 0 && fy == 0) {
        for (int r = 0; r < 8; ++r) {
            Store8(dst + r * dst_stride, Load8(p + r * stride));
        }
        return;
    }
    const __m128i wa = _mm_set1_epi16(static_cast<int16_t>((8 - fx) * (8 - fy)));
    const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(fx * (8 - fy)));
    const __m128i wc = _mm_set1_epi16(static_cast<int16_t>((8 - fx) * fy));
    const __m128i wd = _mm_set1_epi16(static_cast<int16_t>(fx * fy));
    const __m128i round = _mm_set1_epi16(32);
    // Each row's weighted pair of samples serves as the upper pair of one
    // output row and the lower pair of the one above; at most 64 * 255.
    __m128i a = Widen8(p);
    __m128i b = Widen8(p + 1);
    for (int r = 0; r < 8; ++r) {
        const uint8_t* q = p + (r + 1) * stride;
        const __m128i c = Widen8(q);
        const __m128i d = Widen8(q + 1);
        __m128i v = _mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb));
        v = _mm_add_epi16(v, _mm_add_epi16(_mm_mullo_epi16(c, wc), _mm_mullo_epi16(d, wd)));
        v = _mm_srli_epi16(_mm_add_epi16(v, round), 6);
        Store8(dst + r * dst_stride, _mm_packus_epi16(v, v));
        a = c;
        b = d;
    }
}

#if defined(__AVX2__)
// Two output rows a register: the pairs of neighbouring samples of a row
// interleaved, multiplied by their byte weights and added in one step.
void ChromaBilinear256(int x, int y, int width, int dst_stride, uint8_t* dst, const Mv* mv,
                       const uint8_t* ref) {
    const ChromaSource src = ChromaSourceOf(x, y, width, mv, ref);
    const uint8_t* p = src.p;
    const int stride = src.stride;
    const int fx = src.fx;
    const int fy = src.fy;
    if (fx == 0 && fy == 0) {
        for (int r = 0; r < 8; ++r) {
            Store8(dst + r * dst_stride, Load8(p + r * stride));
        }
        return;
    }
    // Weights up to 56 with a fraction (64 only for the copy above): signed bytes.
    const __m256i wab =
        _mm256_set1_epi16(static_cast<int16_t>(fx * (8 - fy) << 8 | (8 - fx) * (8 - fy)));
    const __m256i wcd = _mm256_set1_epi16(static_cast<int16_t>(fx * fy << 8 | (8 - fx) * fy));
    const __m256i round = _mm256_set1_epi16(32);
    const auto pairs = [&](int r) {
        return _mm_unpacklo_epi8(Load8(p + r * stride), Load8(p + r * stride + 1));
    };
    __m128i upper = pairs(0);
    for (int r = 0; r < 8; r += 2) {
        const __m128i middle = pairs(r + 1);
        const __m128i lower = pairs(r + 2);
        const __m256i top = _mm256_maddubs_epi16(_mm256_set_m128i(middle, upper), wab);
        const __m256i bottom = _mm256_maddubs_epi16(_mm256_set_m128i(lower, middle), wcd);
        const __m256i v =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(top, bottom), round), 6);
        const __m256i bytes = _mm256_packus_epi16(v, v);
        Store8(dst + r * dst_stride, _mm256_castsi256_si128(bytes));
        Store8(dst + (r + 1) * dst_stride, _mm256_extracti128_si256(bytes, 1));
        upper = lower;
    }
}
#endif

// The chroma kernel of a lane width.
template <class L>
struct ChromaFor {
    static constexpr ChromaPredFn kKernel = ChromaBilinear;
};
#if defined(__AVX2__)
template <>
struct ChromaFor<Lanes256> {
    static constexpr ChromaPredFn kKernel = ChromaBilinear256;
};
#endif

void LumaAverage(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dst_stride) {
    Rows16(dst, dst_stride,
           [&](int y) { return _mm_avg_epu8(Load16(a + 16 * y), Load16(b + 16 * y)); });
}

void ChromaAverage(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dst_stride) {
    for (int y = 0; y < 8; y += 2) {
        const __m128i v = _mm_avg_epu8(Load16(a + 8 * y), Load16(b + 8 * y));
        Store8(dst + y * dst_stride, v);
        Store8(dst + (y + 1) * dst_stride, _mm_srli_si128(v, 8));
    }
}

}  // namespace

}  // namespace xz264
