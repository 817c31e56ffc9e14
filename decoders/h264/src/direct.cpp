// Direct prediction of B slices (ITU-T H.264 clause 8.4.1.2): spatial
// (8.4.1.2.2) and temporal (8.4.1.2.3) derivation of the reference indices
// and vectors of B_Skip and B_Direct_16x16 macroblocks and of B_Direct_8x8
// sub-macroblocks, from the co-located macroblock of the first list 1
// picture.
//
// The macroblock predictors keep the co-located partitioning: inside one of
// its partitions the co-located motion is uniform, so one derivation per
// partition gives what the clause gives for each of its 4x4 blocks, and the
// macroblock is predicted with the largest blocks possible.
#include "direct.h"

#include "kernels.h"
#include "motion.h"

namespace avcdec {

namespace {

constexpr int kListRefStep = 40;
constexpr int kListMvStep = 40;

// Raster 4x4 index of the outer corner block of each 8x8 block.
constexpr int kCorner4x4[4] = {0, 3, 12, 15};

inline int MinPositive(int a, int b) {
    return (a >= 0 && b >= 0) ? (a < b ? a : b) : (a > b ? a : b);
}

inline int32_t PredMv16x16(const int8_t* ref, const int32_t* mv, int avail) {
    int32_t out;
    Kernel(g_kernels.pred_mv)(ref, mv, &out, avail, 4);
    return out;
}

// How the co-located picture's vertical vector components relate to the
// current picture's (clause 8.4.1.2.3, vertMvScale).
enum VertScale { kOneToOne, kFrameToField, kFieldToFrame };

// The co-located macroblock in the first list 1 picture. When the current
// picture and the co-located one differ in frame or field coding (clause
// 8.4.1.2.1, Table 8-8), each 8x8 block takes its reference and corner
// vector from its own place in the other structure; they are gathered into
// the buffers, the vector in all four 4x4 blocks of its 8x8 block.
struct Colocated {
    const int8_t* ref;  // 4: per 8x8 block, kColList1 added for list 1
    const int32_t* mv;  // 16 in raster order
    VertScale vert;
    int8_t ref_buf[4];
    int32_t mv_buf[16];
};

inline void SetQuadrant(int32_t* mv, int q, int32_t v) {
    const int at = 8 * (q >> 1) + 2 * (q & 1);
    mv[at] = mv[at + 1] = mv[at + 4] = mv[at + 5] = v;
}

void ColocatedOf(const Context* ctx, Colocated* out) {
    const Picture& col = ctx->ref_list[1][0];
    const int cols = ctx->mb_cols;
    out->vert = kOneToOne;
    if (ctx->field_pic && !col.field_coded) {
        // A field predicted from a frame: the 8x8 rows of the field
        // macroblock lie in the two frame macroblocks of its rows, at their
        // 4x4 rows 0 and 2.
        out->vert = kFrameToField;
        for (int q = 0; q < 4; ++q) {
            const int qx = q & 1;
            const int qy = q >> 1;
            const int mb = ctx->mb_x + (2 * ctx->mb_y + qy) * cols;
            out->ref_buf[q] = col.col_ref[4 * mb + 2 * qy + qx];
            SetQuadrant(out->mv_buf, q, col.col_mv[16 * mb + 8 * qy + 3 * qx]);
        }
    } else if (!ctx->field_pic && col.field_coded) {
        // A frame predicted from a field pair: the field nearer in order
        // count (the bottom one on a tie), whose macroblock covers two frame
        // macroblock rows; this row takes the half of it at its 8x8 row.
        out->vert = kFieldToFrame;
        const int parity = AVCDEC264_col_parity(ctx);
        const int half = ctx->mb_y & 1;
        const int mb = ctx->mb_x + ((ctx->mb_y & ~1) + parity) * cols;
        for (int q = 0; q < 4; ++q) {
            const int qx = q & 1;
            const int qy = q >> 1;
            out->ref_buf[q] = col.col_ref[4 * mb + 2 * half + qx];
            SetQuadrant(out->mv_buf, q, col.col_mv[16 * mb + 4 * (2 * half + qy) + 3 * qx]);
        }
    }
    if (out->vert != kOneToOne) {
        out->ref = out->ref_buf;
        out->mv = out->mv_buf;
        return;
    }
    const int idx = AVCDEC264_get_col_offset(ctx);
    out->ref = col.col_ref + 4 * idx;
    out->mv = col.col_mv + 16 * idx;
}

// Motion of the whole macroblock by spatial direct prediction, before the
// co-located test: the reference index of each list from the neighbours
// A, B and C (D when C is unavailable), and the 16x16 predictor's vector.
struct SpatialMotion {
    int ref[2];
    int32_t mv[2];
    bool zero;  // neither list had a reference: indices 0, vectors 0, no test
};

// Fills s in place: a record returned by value is built with narrow stores
// and copied by wide loads, which wait for the stores to retire.
void SpatialOfMacroblock(int8_t* ref, int32_t* mv, int avail, SpatialMotion& s) {
    const int c = (avail & kAvailTopRight) ? -4 : -9;
    for (int l = 0; l < 2; ++l) {
        const int8_t* r = ref + kListRefStep * l;
        s.ref[l] = MinPositive(r[-1], MinPositive(r[-8], r[c]));
        if (s.ref[l] < 0) {
            s.ref[l] = -1;
        }
    }
    if (s.ref[0] < 0 && s.ref[1] < 0) {
        s.ref[0] = s.ref[1] = 0;
        s.zero = true;
        return;
    }
    for (int l = 0; l < 2; ++l) {
        int8_t* r = ref + kListRefStep * l;
        if (s.ref[l] >= 0) {
            // The predictor compares the neighbours with the block's own index.
            const int8_t saved = r[0];
            r[0] = static_cast<int8_t>(s.ref[l]);
            s.mv[l] = PredMv16x16(r, mv + kListMvStep * l, avail);
            r[0] = saved;
        }
    }
}

// One unit of w x h 4x4 blocks at raster block (x, y) of the macroblock.
inline void WriteUnit(int8_t* ref, int32_t* mv, int x, int y, int w, int h, int ref0, int ref1,
                      int32_t mv0, int32_t mv1) {
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            const int at = 8 * (y + j) + x + i;
            ref[at] = static_cast<int8_t>(ref0);
            ref[kListRefStep + at] = static_cast<int8_t>(ref1);
            mv[at] = mv0;
            mv[kListMvStep + at] = mv1;
        }
    }
}

inline bool SmallVector(int32_t w) {
    const int x = MvX(w);
    const int y = MvY(w);
    return x >= -1 && x <= 1 && y >= -1 && y <= 1;
}

// Writes one unit by the slice's mode, with the co-located reference byte
// and vector that the unit uses.
class Deriver {
public:
    Deriver(Context* ctx, int8_t* ref, int32_t* mv, int avail, VertScale vert)
        : ctx_(ctx), ref_(ref), mv_(mv), spatial_(ctx->slice.direct_spatial != 0), vert_(vert) {
        if (spatial_) {
            SpatialOfMacroblock(ref, mv, avail, s_);
            // The co-located test applies only to a short-term first list 1 picture.
            col_test_ = !s_.zero && !ctx->ref_list[1][0].long_term;
        }
    }

    void Unit(int x, int y, int w, int h, int col_ref, int32_t col_mv) const {
        if (spatial_) {
            const bool col_zero =
                col_test_ && (col_ref == 0 || col_ref == kColList1) && SmallVector(col_mv);
            int32_t m[2];
            for (int l = 0; l < 2; ++l) {
                m[l] = (s_.ref[l] < 0 || s_.zero || (col_zero && s_.ref[l] == 0)) ? 0 : s_.mv[l];
            }
            WriteUnit(ref_, mv_, x, y, w, h, s_.ref[0], s_.ref[1], m[0], m[1]);
            return;
        }
        const SliceState& s = ctx_->slice;
        int ref0 = 0;
        int32_t m = 0;
        if (col_ref >= 0) {
            ref0 = s.col_map[(col_ref >> 5) & 1][col_ref & 31];
            m = col_mv;
            if (vert_ == kFrameToField) {
                m = MvPack(MvX(m), MvY(m) / 2);
            } else if (vert_ == kFieldToFrame) {
                m = MvPack(MvX(m), MvY(m) * 2);
            }
        }
        const int dsf = s.dist_scale[ref0 & 31];
        int32_t mv0 = m;
        int32_t mv1 = 0;
        if (dsf != kDirectUnscaled) {
            const int x0 = (dsf * MvX(m) + 128) >> 8;
            const int y0 = (dsf * MvY(m) + 128) >> 8;
            mv0 = MvPack(x0, y0);
            mv1 = MvPack(x0 - MvX(m), y0 - MvY(m));
        }
        WriteUnit(ref_, mv_, x, y, w, h, ref0, 0, mv0, mv1);
    }

private:
    Context* ctx_;
    int8_t* ref_;
    int32_t* mv_;
    bool spatial_;
    VertScale vert_;
    bool col_test_ = false;
    SpatialMotion s_{};
};

// Every 4x4 block of 8x8 block q with its own co-located vector.
void Units4x4(const Deriver& d, const Colocated& col, int q) {
    const int x0 = 2 * (q & 1);
    const int y0 = 2 * (q >> 1);
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            d.Unit(x0 + i, y0 + j, 1, 1, col.ref[q], col.mv[4 * (y0 + j) + x0 + i]);
        }
    }
}

// The macroblock predictor of co-located shape Shape (0 16x16, 1 16x8,
// 2 8x16, 3 8x8, 4 sub-8x8 partitions).
template <int Shape>
void DirectMv(Context* ctx, int8_t* ref, int32_t* mv, uint16_t*, int avail) {
    Colocated col;
    ColocatedOf(ctx, &col);
    const Deriver d(ctx, ref, mv, avail, col.vert);
    switch (Shape) {
        case 0:
            d.Unit(0, 0, 4, 4, col.ref[0], col.mv[0]);
            return;
        case 1:
            d.Unit(0, 0, 4, 2, col.ref[0], col.mv[0]);
            d.Unit(0, 2, 4, 2, col.ref[2], col.mv[8]);
            return;
        case 2:
            d.Unit(0, 0, 2, 4, col.ref[0], col.mv[0]);
            d.Unit(2, 0, 2, 4, col.ref[1], col.mv[2]);
            return;
        default:
            break;
    }
    const bool inference = ctx->active_sps->direct_8x8_inference != 0;
    for (int q = 0; q < 4; ++q) {
        if (Shape == 3 || inference) {
            d.Unit(2 * (q & 1), 2 * (q >> 1), 2, 2, col.ref[q], col.mv[kCorner4x4[q]]);
        } else {
            Units4x4(d, col, q);
        }
    }
}

}  // namespace

int AVCDEC264_col_parity(const Context* ctx) {
    const Picture& col = ctx->ref_list[1][0];
    if (ctx->field_pic) {
        return col.structure == 2 ? 1 : 0;
    }
    if (!col.field_coded) {
        return 0;
    }
    const int64_t top = int64_t{col.top_poc} - ctx->curr_poc;
    const int64_t bottom = int64_t{col.bottom_poc} - ctx->curr_poc;
    return (top < 0 ? -top : top) < (bottom < 0 ? -bottom : bottom) ? 0 : 1;
}

int AVCDEC264_get_col_offset(const Context* ctx) {
    if (ctx->field_pic) {
        // Field macroblocks of the co-located field in the frame's order.
        const int col_bottom = ctx->ref_list[1][0].structure == 2 ? 1 : 0;
        return ctx->mb_x + (2 * ctx->mb_y + col_bottom) * ctx->mb_cols;
    }
    return ctx->mb_x + ctx->mb_y * ctx->mb_cols;
}

void AVCDEC264_direct_mb(Context* ctx, int8_t* ref, int32_t* mv, uint16_t* kind) {
    const Picture& col = ctx->ref_list[1][0];
    int shape = col.col_shape[AVCDEC264_get_col_offset(ctx)];
    if (shape > 4) {
        shape = 4;
    }
    if ((ctx->field_pic != 0) != (col.field_coded != 0)) {
        shape = 3;  // each 8x8 block from its own place in the other structure
    }
    ctx->read_mv.direct[shape](ctx, ref, mv, kind, ctx->avail);
    if (shape == 4 && ctx->active_sps->direct_8x8_inference) {
        shape = 3;
    }
    *kind = static_cast<uint16_t>((*kind & ~7u) | static_cast<unsigned>(shape));
    int8_t* d = ctx->direct_cache;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            d[MvIdx(x, y)] = 1;
        }
    }
}

int AVCDEC264_direct_mv(Context* ctx, int8_t* ref, int32_t* mv, int avail, const uint16_t* sub) {
    Colocated col;
    ColocatedOf(ctx, &col);
    const Deriver d(ctx, ref, mv, avail, col.vert);
    const bool inference = ctx->active_sps->direct_8x8_inference != 0;
    int result = 0;
    for (int q = 0; q < 4; ++q) {
        if (!(sub[q] & kMbDirect)) {
            continue;
        }
        const int x0 = 2 * (q & 1);
        const int y0 = 2 * (q >> 1);
        if (inference) {
            d.Unit(x0, y0, 2, 2, col.ref[q], col.mv[kCorner4x4[q]]);
        } else {
            Units4x4(d, col, q);
            result = 4;
        }
        int8_t* dc = ctx->direct_cache;
        dc[MvIdx(x0, y0)] = dc[MvIdx(x0 + 1, y0)] = 1;
        dc[MvIdx(x0, y0 + 1)] = dc[MvIdx(x0 + 1, y0 + 1)] = 1;
    }
    return result;
}

void AVCDEC264_init_direct_func(Context* ctx) {
    DirectMvFn* t = ctx->read_mv.direct;
    t[0] = DirectMv<0>;
    t[1] = DirectMv<1>;
    t[2] = DirectMv<2>;
    t[3] = DirectMv<3>;
    t[4] = DirectMv<4>;
}

}  // namespace avcdec
