#include "WorkModule/Renderer/VideoRenderer/DisplayConvert.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#endif

namespace mp::displayconvert {

namespace {

// The terms, in 1/64 of an output level: Y' = 1.1643 (Y - 15.9375),
// R = Y' + 1.5958 V', G = Y' - 0.39173 U' - 0.81290 V', B = Y' + 2.017 U',
// with U' and V' the chroma less 127.5. Chroma comes in 1/16 of a level (the
// interpolation's weights sum to 16). Products keep their top 16 bits, as a
// 16-bit multiply-high does.
constexpr int kLuma = 19076;  // 1.1643 x 64 x 256, of Y x 256
constexpr int kLumaOffset = 1188;
constexpr int kChromaMid = 2040;  // 127.5 x 16
constexpr int kRv = 26146;        // 1.5958 x 4 x 4096, of 16 x chroma
constexpr int kGu = -6418;        // -0.39173 x 4 x 4096
constexpr int kGv = -13319;       // -0.81290 x 4 x 4096
constexpr int kBuFraction = 279;  // (2.017 x 4 - 8) x 4096: B takes 8 U' plus this

int Saturate16(int v) {
    return v < -32768 ? -32768 : v > 32767 ? 32767 : v;
}

int MulHigh(int a, int b) {
    return (a * b) >> 16;
}

uint8_t Level(int luma, int term) {
    const int s = Saturate16(Saturate16(luma + term) + 32) >> 6;
    return static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
}

void Pixel(int y, int u16, int v16, uint8_t* out) {
    const int luma = ((y << 8) * kLuma >> 16) - kLumaOffset;
    const int u = u16 - kChromaMid;
    const int v = v16 - kChromaMid;
    out[0] = Level(luma, u * 8 + MulHigh(u * 16, kBuFraction));
    out[1] = Level(luma, MulHigh(u * 16, kGu) + MulHigh(v * 16, kGv));
    out[2] = Level(luma, MulHigh(v * 16, kRv));
    out[3] = 255;
}

// One chroma plane interpolated down the rows for output row y: 3 x the
// nearest row + the other neighbour, in row[1 .. cw], with the edge values
// repeated in row[0] and row[cw + 1].
void ChromaRow(const uint8_t* plane, uint32_t cw, uint32_t ch, uint32_t y, int16_t* row) {
    const uint32_t k = y / 2;
    const uint32_t far = y % 2 == 0 ? (k > 0 ? k - 1 : 0) : (k + 1 < ch ? k + 1 : ch - 1);
    const uint8_t* a = plane + static_cast<size_t>(k) * cw;
    const uint8_t* b = plane + static_cast<size_t>(far) * cw;
    for (uint32_t j = 0; j < cw; ++j) row[j + 1] = static_cast<int16_t>(3 * a[j] + b[j]);
    row[0] = row[1];
    row[cw + 1] = row[cw];
}

// The chroma of pixel x, across: 3 x the nearest sample + the other neighbour,
// rounded to a whole level (as linear sampling of an 8-bit texture gives an
// 8-bit sample), still in 1/16 levels.
int ChromaAt(const int16_t* row, uint32_t x) {
    const uint32_t j = x / 2 + 1;
    return (3 * row[j] + (x % 2 == 0 ? row[j - 1] : row[j + 1]) + 8) & ~15;
}

void PortableSpan(const uint8_t* luma, const int16_t* u, const int16_t* v, uint32_t from,
                  uint32_t to, uint8_t* out) {
    for (uint32_t x = from; x < to; ++x)
        Pixel(luma[x], ChromaAt(u, x), ChromaAt(v, x), out + static_cast<size_t>(x) * 4);
}

using Span = uint32_t (*)(const uint8_t*, const int16_t*, const int16_t*, uint32_t, uint8_t*);

// Converts row by row; span converts what it can of a row and returns where
// it stopped, the rest is done pixel by pixel.
void Convert(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out, Span span) {
    const uint32_t cw = width / 2;
    const uint32_t ch = height / 2;
    const size_t a = static_cast<size_t>(width) * height;
    const uint8_t* vPlane = picture + a;
    const uint8_t* uPlane = picture + a + a / 4;
    std::vector<int16_t> rows(2 * (static_cast<size_t>(cw) + 2));
    int16_t* u = rows.data();
    int16_t* v = u + cw + 2;
    for (uint32_t y = 0; y < height; ++y) {
        ChromaRow(uPlane, cw, ch, y, u);
        ChromaRow(vPlane, cw, ch, y, v);
        const uint8_t* luma = picture + static_cast<size_t>(y) * width;
        uint8_t* o = out + static_cast<size_t>(y) * width * 4;
        const uint32_t done = span != nullptr ? span(luma, u, v, width, o) : 0;
        PortableSpan(luma, u, v, done, width, o);
    }
}

#if defined(__SSE2__)

// Eight pixels' chroma (whole levels in 1/16 levels, less the mid value) from the row at
// chroma sample j: low half pixels 2j .. 2j + 3, high half 2j + 4 .. 2j + 7.
inline void ChromaVectors(const int16_t* row, uint32_t j, __m128i* lo, __m128i* hi) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j + 1));
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j + 2));
    const __m128i c3 = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(c, c), c), _mm_set1_epi16(8));
    const __m128i whole = _mm_set1_epi16(~15);
    const __m128i even = _mm_and_si128(_mm_add_epi16(c3, l), whole);
    const __m128i odd = _mm_and_si128(_mm_add_epi16(c3, r), whole);
    const __m128i mid = _mm_set1_epi16(kChromaMid);
    *lo = _mm_sub_epi16(_mm_unpacklo_epi16(even, odd), mid);
    *hi = _mm_sub_epi16(_mm_unpackhi_epi16(even, odd), mid);
}

inline __m128i LevelVector(__m128i luma, __m128i term) {
    const __m128i s = _mm_adds_epi16(_mm_adds_epi16(luma, term), _mm_set1_epi16(32));
    return _mm_srai_epi16(s, 6);
}

// B, G and R of eight pixels as 16-bit levels (not yet clamped to 0 .. 255).
inline void Levels(__m128i y16, __m128i u, __m128i v, __m128i* b, __m128i* g, __m128i* r) {
    const __m128i luma =
        _mm_sub_epi16(_mm_mulhi_epu16(y16, _mm_set1_epi16(kLuma)), _mm_set1_epi16(kLumaOffset));
    const __m128i u16 = _mm_slli_epi16(u, 4);
    const __m128i v16 = _mm_slli_epi16(v, 4);
    *b = LevelVector(luma, _mm_add_epi16(_mm_slli_epi16(u, 3),
                                         _mm_mulhi_epi16(u16, _mm_set1_epi16(kBuFraction))));
    *g = LevelVector(luma, _mm_add_epi16(_mm_mulhi_epi16(u16, _mm_set1_epi16(kGu)),
                                         _mm_mulhi_epi16(v16, _mm_set1_epi16(kGv))));
    *r = LevelVector(luma, _mm_mulhi_epi16(v16, _mm_set1_epi16(kRv)));
}

// Sixteen pixels' B, G, R (two halves of 16-bit levels, clamped here) as
// B, G, R, 255 bytes.
inline void StoreSixteen(__m128i b0, __m128i g0, __m128i r0, __m128i b1, __m128i g1, __m128i r1,
                         uint8_t* out) {
    const __m128i opaque = _mm_set1_epi8(-1);
    const __m128i b = _mm_packus_epi16(b0, b1);
    const __m128i g = _mm_packus_epi16(g0, g1);
    const __m128i r = _mm_packus_epi16(r0, r1);
    const __m128i bgLo = _mm_unpacklo_epi8(b, g);
    const __m128i bgHi = _mm_unpackhi_epi8(b, g);
    const __m128i raLo = _mm_unpacklo_epi8(r, opaque);
    const __m128i raHi = _mm_unpackhi_epi8(r, opaque);
    auto* o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(bgLo, raLo));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bgLo, raLo));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bgHi, raHi));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bgHi, raHi));
}

// Sixteen pixels at a time.
uint32_t VectorSpan(const uint8_t* luma, const int16_t* u, const int16_t* v, uint32_t width,
                    uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x));
        __m128i u0, u1, v0, v1;
        ChromaVectors(u, x / 2, &u0, &u1);
        ChromaVectors(v, x / 2, &v0, &v1);
        __m128i b0, g0, r0, b1, g1, r1;
        // Y x 256: the luma byte in the high byte of each lane.
        Levels(_mm_unpacklo_epi8(zero, y), u0, v0, &b0, &g0, &r0);
        Levels(_mm_unpackhi_epi8(zero, y), u1, v1, &b1, &g1, &r1);
        StoreSixteen(b0, g0, r0, b1, g1, r1, out + static_cast<size_t>(x) * 4);
    }
    return x;
}

// Sixteen pixels at a time whose chroma is already per pixel (whole levels
// in 1/16 levels, less the mid value), as the scaled drawing has it.
uint32_t VectorSpanPerPixel(const uint8_t* luma, const int16_t* u, const int16_t* v, uint32_t width,
                            uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x));
        const auto* up = reinterpret_cast<const __m128i*>(u + x);
        const auto* vp = reinterpret_cast<const __m128i*>(v + x);
        __m128i b0, g0, r0, b1, g1, r1;
        Levels(_mm_unpacklo_epi8(zero, y), _mm_loadu_si128(up), _mm_loadu_si128(vp), &b0, &g0, &r0);
        Levels(_mm_unpackhi_epi8(zero, y), _mm_loadu_si128(up + 1), _mm_loadu_si128(vp + 1), &b1,
               &g1, &r1);
        StoreSixteen(b0, g0, r0, b1, g1, r1, out + static_cast<size_t>(x) * 4);
    }
    return x;
}

#endif

// Where output sample i of n lies in a row of `source` samples: at
// (2i + 1) source / 2n - 1/2 (the centres mapped as texture coordinates
// map them), clamped to the row; the two neighbours and their weights,
// exact, in 1/2n.
struct Tap {
    uint32_t a;
    uint32_t b;
    int32_t wa;
    int32_t wb;
};

std::vector<Tap> Taps(uint32_t source, uint32_t n) {
    std::vector<Tap> taps(n);
    const int64_t twice = 2 * static_cast<int64_t>(n);
    for (uint32_t i = 0; i < n; ++i) {
        const int64_t at = (2 * static_cast<int64_t>(i) + 1) * source - n;  // in 1 / 2n
        const auto a = static_cast<uint32_t>(at > 0 ? at / twice : 0);
        if (at <= 0 || a + 1 >= source) {
            const uint32_t edge = at <= 0 ? 0 : source - 1;
            taps[i] = {edge, edge, static_cast<int32_t>(twice), 0};
        } else {
            const auto w = static_cast<int32_t>(at % twice);
            taps[i] = {a, a + 1, static_cast<int32_t>(twice) - w, w};
        }
    }
    return taps;
}

// One plane's samples for an output row: the two source rows and the
// vertical tap. The sum of a sample is in 1/(4nm) of a level, an integer
// below 2^33; rounded to a whole level (halves up) through the double
// `inverse` = 1/(8nm): the product lies at least 1/(8nm) from any other
// whole level than the true one, far more than the double's error, so a
// hair added settles the halves exactly.
struct PlaneRow {
    const uint8_t* top;
    const uint8_t* bottom;
    int64_t wa;
    int64_t wb;
    int Sample(const Tap& x, int64_t whole, double inverse) const {
        const int32_t t = top[x.a] * x.wa + top[x.b] * x.wb;
        const int32_t b = bottom[x.a] * x.wa + bottom[x.b] * x.wb;
        const int64_t twice = 2 * (t * wa + b * wb) + whole;
        return static_cast<int>(static_cast<double>(twice) * inverse + 1e-9);
    }
};

PlaneRow RowOf(const uint8_t* plane, uint32_t stride, const Tap& y) {
    return {plane + static_cast<size_t>(y.a) * stride, plane + static_cast<size_t>(y.b) * stride,
            y.wa, y.wb};
}

}  // namespace

namespace {

#if defined(__SSE2__)

// A row's taps as pairs of neighbouring samples: each output sample reads
// the two bytes at `at` and takes them with the weights `first` and
// `second`. An edge tap (both samples one) reads the pair that ends or
// starts at its sample, with all its weight on that sample, so that no
// pair reaches past the row.
struct PairTaps {
    std::vector<uint32_t> at;
    std::vector<int16_t> weights;  // first, second, for each output sample
    // With `grouped`, where every four output samples' pairs lie within
    // sixteen bytes of the row: per four, the load's offset and the shuffle
    // that puts their pairs in the low half of a vector (even fours) or the
    // high half (odd ones), the rest zero. Empty otherwise.
    struct Group {
        uint32_t base = 0;
        alignas(16) uint8_t shuffle[16];
    };
    std::vector<Group> groups;
    PairTaps(const std::vector<Tap>& taps, uint32_t source, uint32_t padded, bool grouped)
        : at(padded, 0), weights(2 * static_cast<size_t>(padded), 0) {
        for (size_t i = 0; i < taps.size(); ++i) {
            const Tap& t = taps[i];
            int32_t first = t.wa, second = t.wb;
            uint32_t a = t.a;
            if (t.a == t.b && a + 1 >= source) {
                a = source - 2;  // the last sample, as the second of its pair
                first = 0;
                second = t.wa + t.wb;
            }
            at[i] = a;
            weights[2 * i] = static_cast<int16_t>(first);
            weights[2 * i + 1] = static_cast<int16_t>(second);
        }
        if (grouped && source >= 16) MakeGroups(taps.size(), source, padded);
    }

private:
    void MakeGroups(size_t count, uint32_t source, uint32_t padded) {
        groups.resize(padded / 4);
        for (size_t g = 0; g < groups.size(); ++g) {
            uint32_t low = UINT32_MAX, high = 0;
            for (size_t i = 4 * g; i < 4 * g + 4 && i < count; ++i) {
                low = std::min(low, at[i]);
                high = std::max(high, at[i] + 1);
            }
            if (low == UINT32_MAX) low = high = 0;  // padding only
            if (high - low > 15) {
                groups.clear();
                return;
            }
            Group& to = groups[g];
            to.base = std::min(low, source - 16);  // the load stays within the row
            std::fill(std::begin(to.shuffle), std::end(to.shuffle), uint8_t{0x80});
            const size_t half = g % 2 == 0 ? 0 : 8;
            for (size_t k = 0; k < 4 && 4 * g + k < count; ++k) {
                to.shuffle[half + 2 * k] = static_cast<uint8_t>(at[4 * g + k] - to.base);
                to.shuffle[half + 2 * k + 1] = static_cast<uint8_t>(at[4 * g + k] + 1 - to.base);
            }
        }
    }
};

// One plane's row sampled across at eight output samples from `x`: each
// pair of bytes taken with its weights, the sums (at most 255 x 2n) in two
// vectors of four.
inline void AcrossEight(const uint8_t* row, const PairTaps& taps, uint32_t x, __m128i* lo,
                        __m128i* hi) {
    const uint32_t* at = taps.at.data() + x;
    auto pair = [&](int k) {
        uint16_t v;
        std::memcpy(&v, row + at[k], 2);
        return static_cast<int>(v);
    };
    __m128i bytes = _mm_cvtsi32_si128(pair(0));
    bytes = _mm_insert_epi16(bytes, pair(1), 1);
    bytes = _mm_insert_epi16(bytes, pair(2), 2);
    bytes = _mm_insert_epi16(bytes, pair(3), 3);
    bytes = _mm_insert_epi16(bytes, pair(4), 4);
    bytes = _mm_insert_epi16(bytes, pair(5), 5);
    bytes = _mm_insert_epi16(bytes, pair(6), 6);
    bytes = _mm_insert_epi16(bytes, pair(7), 7);
    const __m128i zero = _mm_setzero_si128();
    const auto* w =
        reinterpret_cast<const __m128i*>(taps.weights.data() + 2 * static_cast<size_t>(x));
    *lo = _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), _mm_loadu_si128(w));
    *hi = _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), _mm_loadu_si128(w + 1));
}

// A row's sums across for every (padded) output sample, into `sums`.
using RowSampler = void (*)(const uint8_t* row, const PairTaps& taps, uint32_t padded,
                            int32_t* sums);

void SampleRowGathered(const uint8_t* row, const PairTaps& taps, uint32_t padded, int32_t* sums) {
    for (uint32_t x = 0; x < padded; x += 8) {
        __m128i lo, hi;
        AcrossEight(row, taps, x, &lo, &hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x + 4), hi);
    }
}

// The same with a byte shuffle: the pairs of four output samples that lie
// within sixteen bytes of the row come from one load, placed by one shuffle
// (PairTaps::groups; a plane whose pairs lie further apart has none).
__attribute__((target("ssse3"))) void SampleRowShuffled(const uint8_t* row, const PairTaps& taps,
                                                        uint32_t padded, int32_t* sums) {
    const __m128i zero = _mm_setzero_si128();
    const PairTaps::Group* g = taps.groups.data();
    const auto* w = reinterpret_cast<const __m128i*>(taps.weights.data());
    auto* out = reinterpret_cast<__m128i*>(sums);
    for (uint32_t i = 0; i < padded / 8; ++i, g += 2, w += 2, out += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + g[0].base));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + g[1].base));
        const __m128i bytes = _mm_or_si128(
            _mm_shuffle_epi8(a, _mm_load_si128(reinterpret_cast<const __m128i*>(g[0].shuffle))),
            _mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(g[1].shuffle))));
        _mm_storeu_si128(out, _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), _mm_loadu_si128(w)));
        _mm_storeu_si128(out + 1,
                         _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), _mm_loadu_si128(w + 1)));
    }
}

bool HasShuffle() {
    static const bool has = __builtin_cpu_supports("ssse3") != 0;
    return has;
}

// Whole levels of four output samples from their two rows' sums across
// (t, b) and the weights down (wa, wb) divided by `whole` beforehand:
// t wa + b wb + 1/2 in doubles, plus the portable set's hair, cut to a whole
// number. The exact value is a multiple of 1 / (2 whole): below
// kFoldedWhole one that is not whole lies further from the next whole
// number than the hair and the few roundings' error together, so the cut
// gives the portable set's level (larger outputs are left to that set).
constexpr int64_t kFoldedWhole = int64_t{1} << 28;

inline __m128i LevelsOfFour(__m128i top, __m128i bottom, __m128d wa, __m128d wb) {
    const __m128d half = _mm_set1_pd(0.5 + 1e-9);
    auto two = [&](__m128i t, __m128i b) {
        const __m128d sum =
            _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(t), wa), _mm_mul_pd(_mm_cvtepi32_pd(b), wb));
        return _mm_cvttpd_epi32(_mm_add_pd(sum, half));
    };
    const __m128i low = two(top, bottom);
    const __m128i high = two(_mm_srli_si128(top, 8), _mm_srli_si128(bottom, 8));
    return _mm_unpacklo_epi64(low, high);
}

// One output row's levels down the rows, from its six rows' sums across:
// luma as bytes, each chroma as 16-bit terms (the level in 1/16 levels less
// the mid value). The same operations in the same order in both forms, and
// no fused multiply-add (the products are rounded as the SSE2 form rounds
// them), so the same bytes; the AVX2 form takes four sums an instruction
// where the SSE2 one takes two.
struct RowWeights {
    double lumaTop, lumaBottom, chromaTop, chromaBottom;  // already divided by `whole`
};

inline __m128i ChromaTerms(__m128i levels) {
    return _mm_sub_epi16(_mm_slli_epi16(levels, 4), _mm_set1_epi16(kChromaMid));
}

void DownRowSse2(int32_t* const across[6], uint32_t padded, const RowWeights& w, uint8_t* luma,
                 int16_t* u, int16_t* v) {
    const __m128d lwa = _mm_set1_pd(w.lumaTop), lwb = _mm_set1_pd(w.lumaBottom);
    const __m128d cwa = _mm_set1_pd(w.chromaTop), cwb = _mm_set1_pd(w.chromaBottom);
    auto load = [](const int32_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    auto eight = [&](const int32_t* top, const int32_t* bottom, uint32_t x, __m128d wa,
                     __m128d wb) {
        return _mm_packs_epi32(LevelsOfFour(load(top + x), load(bottom + x), wa, wb),
                               LevelsOfFour(load(top + x + 4), load(bottom + x + 4), wa, wb));
    };
    for (uint32_t x = 0; x < padded; x += 8) {
        const __m128i l16 = eight(across[0], across[1], x, lwa, lwb);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(luma + x), _mm_packus_epi16(l16, l16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x),
                         ChromaTerms(eight(across[2], across[3], x, cwa, cwb)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x),
                         ChromaTerms(eight(across[4], across[5], x, cwa, cwb)));
    }
}

// Eight levels from two rows' sums across and the weights down (top,
// bottom), as 16-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m128i EightLevelsAvx2(const int32_t* top,
                                                                              const int32_t* bottom,
                                                                              double wa,
                                                                              double wb) {
    const __m256d a = _mm256_set1_pd(wa), b = _mm256_set1_pd(wb);
    const __m256d half = _mm256_set1_pd(0.5 + 1e-9);
    __m128i levels[2];
    for (int k = 0; k < 2; ++k) {
        const __m256d t =
            _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 4 * k)));
        const __m256d d =
            _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 4 * k)));
        const __m256d sum = _mm256_add_pd(_mm256_mul_pd(t, a), _mm256_mul_pd(d, b));
        levels[k] = _mm256_cvttpd_epi32(_mm256_add_pd(sum, half));
    }
    return _mm_packs_epi32(levels[0], levels[1]);
}

__attribute__((target("avx2"))) void DownRowAvx2(int32_t* const across[6], uint32_t padded,
                                                 const RowWeights& w, uint8_t* luma, int16_t* u,
                                                 int16_t* v) {
    for (uint32_t x = 0; x < padded; x += 8) {
        const __m128i l16 = EightLevelsAvx2(across[0] + x, across[1] + x, w.lumaTop, w.lumaBottom);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(luma + x), _mm_packus_epi16(l16, l16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x),
                         ChromaTerms(EightLevelsAvx2(across[2] + x, across[3] + x, w.chromaTop,
                                                     w.chromaBottom)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x),
                         ChromaTerms(EightLevelsAvx2(across[4] + x, across[5] + x, w.chromaTop,
                                                     w.chromaBottom)));
    }
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

// What the conversion between two sizes works out before it converts (the
// taps) and its rows' scratch: kept by each thread for the sizes it
// converted last, as a decoding thread converts the pictures of one channel
// for one view, one after another.
struct ScaledPlan {
    uint32_t width, height, outWidth, outHeight;
    // The rows padded to whole spans of sixteen pixels; the padding's taps
    // read the first pair of the row with no weight.
    uint32_t padded;
    PairTaps lumaX, chromaX;
    std::vector<Tap> lumaY, chromaY;
    std::vector<uint8_t> lumaRow, bgra;
    std::vector<int16_t> uRow, vRow;
    // The sums across of the six rows an output row reads: luma, U and V,
    // each top and bottom.
    std::vector<int32_t> sums;
    ScaledPlan(uint32_t w, uint32_t h, uint32_t ow, uint32_t oh, bool shuffle)
        : width(w),
          height(h),
          outWidth(ow),
          outHeight(oh),
          padded((ow + 15) / 16 * 16),
          lumaX(Taps(w, ow), w, padded, shuffle),
          chromaX(Taps(w / 2, ow), w / 2, padded, shuffle),
          lumaY(Taps(h, oh)),
          chromaY(Taps(h / 2, oh)),
          lumaRow(padded),
          bgra(static_cast<size_t>(padded) * 4),
          uRow(padded),
          vRow(padded),
          sums(6 * static_cast<size_t>(padded)) {}
    bool Serves(uint32_t w, uint32_t h, uint32_t ow, uint32_t oh) const {
        return w == width && h == height && ow == outWidth && oh == outHeight;
    }
};

ScaledPlan& PlanFor(uint32_t width, uint32_t height, uint32_t outWidth, uint32_t outHeight) {
    thread_local std::unique_ptr<ScaledPlan> plan;
    if (!plan || !plan->Serves(width, height, outWidth, outHeight))
        plan = std::make_unique<ScaledPlan>(width, height, outWidth, outHeight, HasShuffle());
    return *plan;
}

// The portable set's samples eight at a time: each plane's two rows sampled
// across at the output's columns only, then the two sums taken down and
// rounded as the portable set rounds them.
void ScaledVector(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out,
                  uint32_t outWidth, uint32_t outHeight, bool avx2) {
    const uint32_t cw = width / 2;
    const size_t a = static_cast<size_t>(width) * height;
    const uint8_t* vPlane = picture + a;
    const uint8_t* uPlane = picture + a + a / 4;
    ScaledPlan& plan = PlanFor(width, height, outWidth, outHeight);
    const uint32_t padded = plan.padded;
    const PairTaps& lumaX = plan.lumaX;
    const PairTaps& chromaX = plan.chromaX;
    const RowSampler lumaAcross = lumaX.groups.empty() ? SampleRowGathered : SampleRowShuffled;
    const RowSampler chromaAcross = chromaX.groups.empty() ? SampleRowGathered : SampleRowShuffled;
    const std::vector<Tap>& lumaY = plan.lumaY;
    const std::vector<Tap>& chromaY = plan.chromaY;
    const auto whole = static_cast<double>(4 * static_cast<int64_t>(outWidth) * outHeight);
    auto weight = [&](int64_t w) { return static_cast<double>(w) / whole; };
    const auto down = avx2 ? DownRowAvx2 : DownRowSse2;
    std::vector<uint8_t>& lumaRow = plan.lumaRow;
    std::vector<uint8_t>& bgra = plan.bgra;
    std::vector<int16_t>& uRow = plan.uRow;
    std::vector<int16_t>& vRow = plan.vRow;
    int32_t* across[6];
    for (size_t k = 0; k < 6; ++k) across[k] = plan.sums.data() + k * padded;
    // The rows the next output row reads are asked for while this one is
    // made: the picture comes from the decoder's memory, not the cache, and
    // a row's few lines are too short a run for the hardware to fetch ahead.
    auto prefetch = [](const uint8_t* row, uint32_t n) {
        for (uint32_t j = 0; j < n; j += 64)
            _mm_prefetch(reinterpret_cast<const char*>(row + j), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(row + n - 1), _MM_HINT_T0);
    };
    auto prefetchRows = [&](uint32_t y) {
        const Tap& ly = lumaY[y];
        const Tap& cy = chromaY[y];
        prefetch(picture + static_cast<size_t>(ly.a) * width, width);
        prefetch(picture + static_cast<size_t>(ly.b) * width, width);
        for (const uint8_t* plane : {uPlane, vPlane}) {
            prefetch(plane + static_cast<size_t>(cy.a) * cw, cw);
            prefetch(plane + static_cast<size_t>(cy.b) * cw, cw);
        }
    };
    prefetchRows(0);
    for (uint32_t y = 0; y < outHeight; ++y) {
        const Tap& ly = lumaY[y];
        const Tap& cy = chromaY[y];
        if (y + 1 < outHeight) prefetchRows(y + 1);
        lumaAcross(picture + static_cast<size_t>(ly.a) * width, lumaX, padded, across[0]);
        lumaAcross(picture + static_cast<size_t>(ly.b) * width, lumaX, padded, across[1]);
        chromaAcross(uPlane + static_cast<size_t>(cy.a) * cw, chromaX, padded, across[2]);
        chromaAcross(uPlane + static_cast<size_t>(cy.b) * cw, chromaX, padded, across[3]);
        chromaAcross(vPlane + static_cast<size_t>(cy.a) * cw, chromaX, padded, across[4]);
        chromaAcross(vPlane + static_cast<size_t>(cy.b) * cw, chromaX, padded, across[5]);
        const RowWeights w{weight(ly.wa), weight(ly.wb), weight(cy.wa), weight(cy.wb)};
        down(across, padded, w, lumaRow.data(), uRow.data(), vRow.data());
        (void)VectorSpanPerPixel(lumaRow.data(), uRow.data(), vRow.data(), padded, bgra.data());
        std::memcpy(out + static_cast<size_t>(y) * outWidth * 4, bgra.data(),
                    static_cast<size_t>(outWidth) * 4);
    }
}

#endif

// The sets of the scaled conversion: the portable one, the vector one with
// SSE2 only, and the vector one with the AVX2 step where the processor has it.
enum class ScaledSet { kPortable, kSse2, kBest };

void Scaled(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out,
            uint32_t outWidth, uint32_t outHeight, ScaledSet set) {
    const bool vector = set != ScaledSet::kPortable;
#if defined(__SSE2__)
    // Pairs of samples need planes at least two wide, the weights of a tap
    // (at most twice the output's width) must fit sixteen bits, and the
    // levels are rounded as the portable set rounds them below kFoldedWhole.
    if (vector && width >= 4 && outWidth <= 16383 &&
        4 * static_cast<int64_t>(outWidth) * outHeight < kFoldedWhole) {
        ScaledVector(picture, width, height, out, outWidth, outHeight,
                     set == ScaledSet::kBest && HasAvx2());
        return;
    }
#endif
    const uint32_t cw = width / 2;
    const uint32_t ch = height / 2;
    const size_t a = static_cast<size_t>(width) * height;
    const uint8_t* vPlane = picture + a;
    const uint8_t* uPlane = picture + a + a / 4;
    const std::vector<Tap> lumaX = Taps(width, outWidth), lumaY = Taps(height, outHeight);
    const std::vector<Tap> chromaX = Taps(cw, outWidth), chromaY = Taps(ch, outHeight);
    const int64_t whole = 4 * static_cast<int64_t>(outWidth) * outHeight;
    const double inverse = 1.0 / static_cast<double>(2 * whole);
    // A row's samples, then their conversion (chroma less the mid value).
    std::vector<uint8_t> lumaRow(outWidth);
    std::vector<int16_t> uRow(outWidth), vRow(outWidth);
    for (uint32_t y = 0; y < outHeight; ++y) {
        const PlaneRow luma = RowOf(picture, width, lumaY[y]);
        const PlaneRow u = RowOf(uPlane, cw, chromaY[y]);
        const PlaneRow v = RowOf(vPlane, cw, chromaY[y]);
        for (uint32_t x = 0; x < outWidth; ++x) {
            const Tap& c = chromaX[x];
            lumaRow[x] = static_cast<uint8_t>(luma.Sample(lumaX[x], whole, inverse));
            uRow[x] = static_cast<int16_t>(u.Sample(c, whole, inverse) * 16 - kChromaMid);
            vRow[x] = static_cast<int16_t>(v.Sample(c, whole, inverse) * 16 - kChromaMid);
        }
        uint8_t* o = out + static_cast<size_t>(y) * outWidth * 4;
        uint32_t x = 0;
        (void)vector;
        for (; x < outWidth; ++x)
            Pixel(lumaRow[x], uRow[x] + kChromaMid, vRow[x] + kChromaMid,
                  o + static_cast<size_t>(x) * 4);
    }
}

}  // namespace

void Yv12ToBgraScaled(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out,
                      uint32_t outWidth, uint32_t outHeight) {
    Scaled(picture, width, height, out, outWidth, outHeight, ScaledSet::kBest);
}

void Yv12ToBgraScaledSse2(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out,
                          uint32_t outWidth, uint32_t outHeight) {
    Scaled(picture, width, height, out, outWidth, outHeight, ScaledSet::kSse2);
}

void Yv12ToBgraScaledPortable(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out,
                              uint32_t outWidth, uint32_t outHeight) {
    Scaled(picture, width, height, out, outWidth, outHeight, ScaledSet::kPortable);
}

void Yv12ToBgraPortable(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out) {
    Convert(picture, width, height, out, nullptr);
}

#if defined(__SSE2__)
bool HasVectorSet() {
    return true;
}
void Yv12ToBgraVector(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out) {
    Convert(picture, width, height, out, &VectorSpan);
}
#else
bool HasVectorSet() {
    return false;
}
void Yv12ToBgraVector(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out) {
    Convert(picture, width, height, out, nullptr);
}
#endif

void Yv12ToBgra(const uint8_t* picture, uint32_t width, uint32_t height, uint8_t* out) {
    Yv12ToBgraVector(picture, width, height, out);
}

}  // namespace mp::displayconvert
