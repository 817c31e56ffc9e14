// Boundary strengths of an inter macroblock with SSSE3, identical to the
// portable computation: the motion of all 16 blocks against their left and
// upper neighbours at once. Reference indices become picture identities by
// a byte shuffle of the slice's table, vectors are compared in 16-bit lanes
// with saturating differences; one byte per block says whether the motion
// across its left (vertical) or upper (horizontal) edge differs, and the 32
// strengths are made from those bytes and the coded ones in registers (the
// vertical edges turned to edge order by one shuffle).
#include "kernels.h"

#if defined(__x86_64__)

#include <tmmintrin.h>

#include <cstring>

#include "context.h"

namespace avcdec {

namespace {

inline __m128i Load4(const void* p) {
    int32_t w;
    std::memcpy(&w, p, 4);
    return _mm_cvtsi32_si128(w);
}

// The identities of the reference indices in the bytes of refs through one
// slice's table of kMaxRefIdx; -1 where the index is -1.
inline __m128i Identities(__m128i refs, const int8_t* ids) {
    static_assert(kMaxRefIdx == 32, "two shuffles cover the table");
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + 16));
    const __m128i upper = _mm_cmpgt_epi8(refs, _mm_set1_epi8(15));
    const __m128i v = _mm_or_si128(_mm_and_si128(upper, _mm_shuffle_epi8(hi, refs)),
                                   _mm_andnot_si128(upper, _mm_shuffle_epi8(lo, refs)));
    return _mm_or_si128(v, _mm_cmpgt_epi8(_mm_setzero_si128(), refs));
}

// Byte k of four bytes to byte 4 k: a left column beside the rows.
inline __m128i Spread(__m128i v) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, zero), zero);
}

// The motion of one list: identities of the 16 blocks (byte 4 y + x), of the
// left neighbour's right column and of the upper neighbour's bottom row
// (bytes 0 to 3), and the vectors of each row, of the left column and of the
// upper row.
struct ListMotion {
    __m128i id;
    __m128i left_id;  // moved to byte 4 y
    __m128i top_id;   // bytes 0 to 3, the others 0
    __m128i mv[4];
    __m128i left_mv;
    __m128i top_mv;
};

// The two sides of the 16 vertical (left neighbour) or horizontal (upper
// neighbour) block edges of a list: q the blocks, p their neighbours.
struct Sides {
    __m128i id_p;
    __m128i id_q;
    __m128i mv_p[4];
    __m128i mv_q[4];
};

[[gnu::always_inline]] inline ListMotion Motion(const Context* ctx, const MbInfo& left,
                                                const MbInfo& top, int l, const int8_t* ids) {
    ListMotion m;
    const int8_t* ref = ctx->ref_cache[l];
    const __m128i rows =
        _mm_unpacklo_epi64(_mm_unpacklo_epi32(Load4(ref + MvIdx(0, 0)), Load4(ref + MvIdx(0, 1))),
                           _mm_unpacklo_epi32(Load4(ref + MvIdx(0, 2)), Load4(ref + MvIdx(0, 3))));
    m.id = Identities(rows, ids);
    m.left_id = Spread(Identities(Load4(ctx->left_ref[l]), ctx->ref_ids[left.slice_num][l]));
    m.top_id = _mm_and_si128(Identities(Load4(top.ref[l]), ctx->ref_ids[top.slice_num][l]),
                             _mm_setr_epi32(-1, 0, 0, 0));
    for (int y = 0; y < 4; ++y) {
        m.mv[y] = _mm_load_si128(reinterpret_cast<const __m128i*>(ctx->mv_cache[l] + MvIdx(0, y)));
    }
    m.left_mv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx->left_mv[l]));
    m.top_mv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top.mv[l]));
    return m;
}

[[gnu::always_inline]] inline Sides Vertical(const ListMotion& m) {
    Sides s;
    s.id_q = m.id;
    s.id_p = _mm_or_si128(_mm_slli_epi32(m.id, 8), m.left_id);
    __m128i left = m.left_mv;
    for (int y = 0; y < 4; ++y) {
        s.mv_q[y] = m.mv[y];
        s.mv_p[y] = _mm_or_si128(_mm_slli_si128(m.mv[y], 4),
                                 _mm_and_si128(left, _mm_setr_epi32(-1, 0, 0, 0)));
        left = _mm_srli_si128(left, 4);
    }
    return s;
}

[[gnu::always_inline]] inline Sides Horizontal(const ListMotion& m) {
    Sides s;
    s.id_q = m.id;
    s.id_p = _mm_or_si128(_mm_slli_si128(m.id, 4), m.top_id);
    for (int y = 0; y < 4; ++y) {
        s.mv_q[y] = m.mv[y];
        s.mv_p[y] = y == 0 ? m.top_mv : m.mv[y - 1];
    }
    return s;
}

// Lanes of a row whose vectors are limit (x, y) or more apart: a word of
// all ones or a half of ones.
inline __m128i VectorsDiffer(__m128i a, __m128i b, __m128i below) {
    const __m128i d = _mm_max_epi16(_mm_subs_epi16(a, b), _mm_subs_epi16(b, a));
    return _mm_cmpgt_epi16(d, below);
}

// Four rows of lane flags as 16 bytes, byte 4 y + x not 0 where set.
inline __m128i Bytes(__m128i r0, __m128i r1, __m128i r2, __m128i r3) {
    return _mm_packs_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
}

inline __m128i VectorBytes(const __m128i* p, const __m128i* q, __m128i below) {
    return Bytes(VectorsDiffer(p[0], q[0], below), VectorsDiffer(p[1], q[1], below),
                 VectorsDiffer(p[2], q[2], below), VectorsDiffer(p[3], q[3], below));
}

inline __m128i NotEqual(__m128i a, __m128i b) {
    return _mm_xor_si128(_mm_cmpeq_epi8(a, b), _mm_set1_epi8(-1));
}

inline __m128i NonZero(__m128i v) {
    return NotEqual(v, _mm_setzero_si128());
}

// One list: another picture or vectors apart. Byte 4 y + x all ones where
// block (x, y) differs.
[[gnu::always_inline]] inline __m128i OneListDiffers(const Sides& s, __m128i below) {
    return _mm_or_si128(NotEqual(s.id_p, s.id_q), NonZero(VectorBytes(s.mv_p, s.mv_q, below)));
}

// Both lists (clause 8.7.2.1): the blocks differ unless their pictures match
// list for list with close vectors, or crossed with close crossed vectors;
// a list without a picture compares no vector. When one block uses one
// picture twice both pairings match and both must differ; otherwise at most
// one pairing matches the pictures.
[[gnu::always_inline]] inline __m128i TwoListDiffers(const Sides& s0, const Sides& s1,
                                                     __m128i below) {
    const __m128i minus1 = _mm_set1_epi8(-1);
    const __m128i has0 = _mm_cmpgt_epi8(s0.id_p, minus1);
    const __m128i has1 = _mm_cmpgt_epi8(s1.id_p, minus1);
    const __m128i d00 = NonZero(VectorBytes(s0.mv_p, s0.mv_q, below));
    const __m128i d11 = NonZero(VectorBytes(s1.mv_p, s1.mv_q, below));
    const __m128i straight =
        _mm_or_si128(_mm_or_si128(NotEqual(s0.id_p, s0.id_q), NotEqual(s1.id_p, s1.id_q)),
                     _mm_or_si128(_mm_and_si128(has0, d00), _mm_and_si128(has1, d11)));
    const __m128i crossed_ids =
        _mm_or_si128(NotEqual(s0.id_p, s1.id_q), NotEqual(s1.id_p, s0.id_q));
    if (_mm_movemask_epi8(crossed_ids) == 0xFFFF) {
        return straight;  // no block's pictures match crossed (the common case)
    }
    const __m128i d01 = NonZero(VectorBytes(s0.mv_p, s1.mv_q, below));
    const __m128i d10 = NonZero(VectorBytes(s1.mv_p, s0.mv_q, below));
    const __m128i crossed =
        _mm_or_si128(crossed_ids, _mm_or_si128(_mm_and_si128(has0, d01), _mm_and_si128(has1, d10)));
    return _mm_and_si128(straight, crossed);
}

// The two macroblock edges alone: bytes 0 to 3 the left edge (block k of
// the first column against the left neighbour's), bytes 4 to 7 the top edge
// (block k of the first row against the upper neighbour's), the others
// equal; in vector rows 0 and 1.
[[gnu::always_inline]] inline Sides OuterSides(const Context* ctx, const MbInfo& left,
                                               const MbInfo& top, int l, const int8_t* ids) {
    const int8_t* ref = ctx->ref_cache[l];
    const int32_t* mv = ctx->mv_cache[l];
    const __m128i low = _mm_setr_epi32(-1, -1, 0, 0);
    const int column =
        static_cast<uint8_t>(ref[MvIdx(0, 0)]) | static_cast<uint8_t>(ref[MvIdx(0, 1)]) << 8 |
        static_cast<uint8_t>(ref[MvIdx(0, 2)]) << 16 |
        static_cast<int>(static_cast<uint32_t>(static_cast<uint8_t>(ref[MvIdx(0, 3)])) << 24);
    Sides s;
    s.id_q = _mm_and_si128(
        Identities(_mm_unpacklo_epi32(_mm_cvtsi32_si128(column), Load4(ref + MvIdx(0, 0))), ids),
        low);
    s.id_p = _mm_and_si128(
        _mm_unpacklo_epi32(Identities(Load4(ctx->left_ref[l]), ctx->ref_ids[left.slice_num][l]),
                           Identities(Load4(top.ref[l]), ctx->ref_ids[top.slice_num][l])),
        low);
    // The first column gathered in registers: a vector set from four ints
    // may be built on the stack, and its load then waits for the stores.
    s.mv_q[0] =
        _mm_unpacklo_epi64(_mm_unpacklo_epi32(Load4(mv + MvIdx(0, 0)), Load4(mv + MvIdx(0, 1))),
                           _mm_unpacklo_epi32(Load4(mv + MvIdx(0, 2)), Load4(mv + MvIdx(0, 3))));
    s.mv_q[1] = _mm_load_si128(reinterpret_cast<const __m128i*>(mv + MvIdx(0, 0)));
    s.mv_p[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx->left_mv[l]));
    s.mv_p[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top.mv[l]));
    s.mv_p[2] = s.mv_p[3] = s.mv_q[2] = s.mv_q[3] = _mm_setzero_si128();
    return s;
}

// Four bytes all ones where the two bits of an 8x8 row are set: bit lo for
// bytes 0 and 1, bit hi for bytes 2 and 3.
inline uint32_t Pairs(uint32_t cbp, int lo, int hi) {
    return ((cbp >> lo) & 1) * 0xFFFFu | ((cbp >> hi) & 1) * 0xFFFF0000u;
}

// Coded() of the macroblock's 16 blocks: byte 4 y + x all ones where block
// (x, y) counts as having coefficients.
__m128i CodedBytes(const MbInfo& mb, const uint8_t* nnz) {
    if (mb.kind & kMbTransform8x8) {
        const uint32_t c = mb.cbp >> kCodedNonZero8x8Shift;
        const int top = static_cast<int>(Pairs(c, 0, 1));
        const int bottom = static_cast<int>(Pairs(c, 2, 3));
        return _mm_unpacklo_epi64(_mm_set1_epi32(top), _mm_set1_epi32(bottom));
    }
    const __m128i rows = _mm_unpacklo_epi64(
        _mm_unpacklo_epi32(Load4(nnz + NnzLuma(0, 0)), Load4(nnz + NnzLuma(0, 1))),
        _mm_unpacklo_epi32(Load4(nnz + NnzLuma(0, 2)), Load4(nnz + NnzLuma(0, 3))));
    return NonZero(rows);
}

// The same of the left neighbour's right column (bytes 0 to 3 for rows 0 to
// 3) and of the upper neighbour's bottom row (columns 0 to 3).
__m128i LeftCodedBytes(const MbInfo& left, const uint8_t* left_nnz) {
    if (left.kind & kMbTransform8x8) {
        const uint32_t c = left.cbp >> kCodedNonZero8x8Shift;
        return _mm_cvtsi32_si128(static_cast<int>(Pairs(c, 1, 3)));
    }
    return _mm_and_si128(NonZero(Load4(left_nnz)), _mm_setr_epi32(-1, 0, 0, 0));
}

__m128i TopCodedBytes(const MbInfo& top) {
    if (top.kind & kMbTransform8x8) {
        const uint32_t c = top.cbp >> kCodedNonZero8x8Shift;
        return _mm_cvtsi32_si128(static_cast<int>(Pairs(c, 2, 3)));
    }
    return _mm_and_si128(NonZero(Load4(top.nnz)), _mm_setr_epi32(-1, 0, 0, 0));
}

// The strengths of 16 blocks from their coded and motion bytes: 2 where
// coded, else 1 where the motion differs and counts (a word of all ones per
// edge in `counts`).
inline __m128i Strengths(__m128i coded, __m128i differs, __m128i counts) {
    const __m128i two = _mm_and_si128(coded, _mm_set1_epi8(2));
    const __m128i one = _mm_andnot_si128(coded, _mm_and_si128(differs, counts));
    return _mm_or_si128(two, _mm_and_si128(one, _mm_set1_epi8(1)));
}

// The macroblock edges' strengths where the neighbours are outside the
// picture or the slice edges are not filtered (0), or the neighbour is intra
// (4, on the top edge of a field 3): the first four bytes of v (left edge)
// and h (top edge) replaced in registers, so that the 32 strengths are
// stored once, as two whole registers, and the reads that follow find them.
inline __m128i OuterEdge(__m128i v, bool off, bool intra, int intra_bs) {
    if (!off && !intra) {
        return v;
    }
    const __m128i rest = _mm_and_si128(v, _mm_setr_epi32(0, -1, -1, -1));
    return off ? rest : _mm_or_si128(rest, _mm_cvtsi32_si128(intra_bs * 0x01010101));
}

void StoreWithOuterEdges(const Context* ctx, const MbInfo* mb, const MbInfo& left,
                         const MbInfo& top, __m128i v, __m128i h, uint8_t* bs) {
    const bool slice_edges_off = ctx->slice.disable_deblocking_idc == 2 && ctx->slice.not_first;
    v = OuterEdge(v, ctx->mb_x == 0 || (slice_edges_off && left.slice_num != mb->slice_num),
                  (left.kind & kMbIntraAny) != 0, 4);
    h = OuterEdge(h, ctx->mb_y == 0 || (slice_edges_off && top.slice_num != mb->slice_num),
                  (top.kind & kMbIntraAny) != 0, ctx->field_pic ? 3 : 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bs), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bs + 16), h);
}

void StrengthInter(const Context* ctx, const MbInfo* mb, uint8_t* bs) {
    const int mvy_limit = ctx->field_pic ? 2 : 4;
    const __m128i below = _mm_set1_epi32((mvy_limit - 1) << 16 | 3);
    // Neighbours outside the picture stand in as the macroblock itself; the
    // edges they would give are cleared after.
    const MbInfo& left = ctx->mb_x > 0 ? ctx->mb_cur[ctx->mb_x - 1] : *mb;
    const MbInfo& top = ctx->mb_y > 0 ? ctx->mb_above[ctx->mb_x] : *mb;
    const int8_t(*ids)[kMaxRefIdx] = ctx->ref_ids[mb->slice_num];
    const __m128i coded = CodedBytes(*mb, ctx->nnz);
    const bool two_lists = ctx->slice.num_lists > 1;
    if ((mb->kind & (kMbSubPart | kMbPartMask)) == 0 && _mm_movemask_epi8(coded) == 0) {
        // One partition without luma coefficients (most skipped
        // macroblocks): the internal edges stay 0, only the macroblock
        // edges are compared.
        const __m128i differs = two_lists
                                    ? TwoListDiffers(OuterSides(ctx, left, top, 0, ids[0]),
                                                     OuterSides(ctx, left, top, 1, ids[1]), below)
                                    : OneListDiffers(OuterSides(ctx, left, top, 0, ids[0]), below);
        const __m128i coded_outer =
            _mm_unpacklo_epi32(LeftCodedBytes(left, ctx->left_nnz), TopCodedBytes(top));
        const __m128i edges = Strengths(coded_outer, differs, _mm_set1_epi8(-1));
        const __m128i first = _mm_setr_epi32(-1, 0, 0, 0);
        StoreWithOuterEdges(ctx, mb, left, top, _mm_and_si128(edges, first),
                            _mm_and_si128(_mm_srli_si128(edges, 4), first), bs);
        return;
    }
    const ListMotion m0 = Motion(ctx, left, top, 0, ids[0]);
    // Byte 4 y + x: the vertical edge left of block (x, y), the horizontal
    // edge above it.
    __m128i ver;
    __m128i hor;
    if (two_lists) {
        const ListMotion m1 = Motion(ctx, left, top, 1, ids[1]);
        ver = TwoListDiffers(Vertical(m0), Vertical(m1), below);
        hor = TwoListDiffers(Horizontal(m0), Horizontal(m1), below);
    } else {
        ver = OneListDiffers(Vertical(m0), below);
        hor = OneListDiffers(Horizontal(m0), below);
    }
    const __m128i coded_ver = _mm_or_si128(
        coded, _mm_or_si128(_mm_slli_epi32(coded, 8), Spread(LeftCodedBytes(left, ctx->left_nnz))));
    const __m128i coded_hor =
        _mm_or_si128(coded, _mm_or_si128(_mm_slli_si128(coded, 4), TopCodedBytes(top)));
    // Motion counts on the macroblock edges and across partition borders;
    // with the 8x8 transform only the middle internal edges are filtered.
    const bool t8 = (mb->kind & kMbTransform8x8) != 0;
    const bool sub = (mb->kind & kMbSubPart) != 0;
    const int shape = mb->kind & kMbPartMask;
    const int middle_ver = -static_cast<int>(sub || shape == 2 || shape == 3);
    const int middle_hor = -static_cast<int>(sub || shape == 1 || shape == 3);
    const int quarter = -static_cast<int>(sub);
    const __m128i counts_ver = _mm_setr_epi32(-1, quarter, middle_ver, quarter);
    const __m128i counts_hor = _mm_setr_epi32(-1, quarter, middle_hor, quarter);
    const __m128i filtered = t8 ? _mm_setr_epi32(-1, 0, -1, 0) : _mm_set1_epi8(-1);
    // Vertical edges by edge: byte 4 x + y.
    const __m128i by_edge = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m128i v = _mm_and_si128(
        Strengths(_mm_shuffle_epi8(coded_ver, by_edge), _mm_shuffle_epi8(ver, by_edge), counts_ver),
        filtered);
    const __m128i h = _mm_and_si128(Strengths(coded_hor, hor, counts_hor), filtered);
    StoreWithOuterEdges(ctx, mb, left, top, v, h, bs);
}

}  // namespace

void AVCDEC264_fill_strength_ssse3(KernelTable* t) {
    t->strength_inter.store(StrengthInter, std::memory_order_relaxed);
}

}  // namespace avcdec

#endif
