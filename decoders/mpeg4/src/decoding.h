// The macroblock-level stages of VOP decoding.
#pragma once

#include <algorithm>
#include <cstdint>

#include "bitstream.h"

namespace mp4dec {

// The macroblock loop of a VOP: the next macroblock, the running
// quantiser and the first macroblock of the current video packet.
struct MbLoop {
    uint32_t pos;
    int32_t qp;
    uint32_t packet_start;
};
// Before each macroblock: a video packet header moves the loop. False when
// the read position has passed the end of the unit.
[[nodiscard]] bool MP4DEC_macroblock_start(Context* ctx, MbLoop* loop);

// i_frame.cpp: all macroblocks of an I-VOP. kOk or kErrVopData.
Status MP4DEC_iframe(Context* ctx);
// mcbpc of an I-VOP: mode (3, 4, 7 stuffing, or 255 invalid) and cbpc.
void MP4DEC_get_mcbpc_intra(Bitstream* bs, uint32_t* mode, uint32_t* cbpc);
// cbpy; inverted (15 - value) for non-intra macroblocks.
[[nodiscard]] uint32_t MP4DEC_get_cbpy(Bitstream* bs, bool intra);
// dquant: -1, -2, 1, 2.
extern const int8_t MP4DEC_DEQUANT[4];

// mbdecoding.cpp: one intra macroblock into cur.
void MP4DEC_mb_intra(Context* ctx, MbInfo* mb, uint32_t x, uint32_t y, uint32_t ac_pred_flag,
                     uint32_t packet_start);
[[nodiscard]] uint32_t MP4DEC_get_dc_size_lum(Bitstream* bs);
[[nodiscard]] uint32_t MP4DEC_get_dc_size_chrom(Bitstream* bs);
// dc_scaler of quantiser q for luma (chroma false) or chroma.
[[nodiscard]] int MP4DEC_dc_scaler(int q, bool luma);

// mbprediction.cpp: AC/DC prediction.
extern const uint32_t MP4DEC_DIVIDER[48];
// The stores and quantisers of macroblock (x, y) and of its left,
// above-left and above neighbours (in that order) that predict it: no store
// for a neighbour that is not intra or not in the video packet.
struct AcdcNeighbours {
    const AcdcSlot* slots[4];
    int quant[4];
};
void MP4DEC_acdc_neighbours(const Context* ctx, uint32_t x, uint32_t y, int q,
                            uint32_t packet_start, AcdcNeighbours* out);
// The direction (into the block's store) and the predictors of one block;
// the AC predictors only with `ac` (ac_pred_flag), else 0.
void MP4DEC_predict_acdc(Context* ctx, const AcdcNeighbours& neighbours, uint32_t x, int block,
                         int q, int dc_scaler, bool ac, int16_t* predictors);
void MP4DEC_add_acdc(AcdcSlot* slot, int16_t* block, int dc_scaler, const int16_t* predictors);

// intra_vld.cpp: the intra coefficient codes of one block.
void MP4DEC_intra_block_vld(Bitstream* bs, int16_t* block, int scan, int first);

// p_frame.cpp: all macroblocks of a P-VOP. kOk or kErrVopData.
Status MP4DEC_pframe(Context* ctx);
// mcbpc of a P-VOP: mode (0..4, 7 stuffing, or 255 invalid) and cbpc.
void MP4DEC_get_mcbpc_inter(Bitstream* bs, uint32_t* mode, uint32_t* cbpc);
// The two motion vector differences with the given fcode.
void MP4DEC_get_mv(Bitstream* bs, uint32_t fcode, int* x, int* y);
// Clamps a vector of macroblock (x, y) so that its prediction starts at
// most 16 pixels outside the picture.
inline void MP4DEC_validate_vector(Vector* mv, uint32_t x, uint32_t y, const Context* ctx) {
    const int s = 5 + static_cast<int>(ctx->quarter_sample);
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    const int mbw = static_cast<int>(ctx->mb_width);
    const int mbh = static_cast<int>(ctx->mb_height);
    mv->x =
        static_cast<int16_t>(std::clamp<int>(mv->x, (-1 - ix) * (1 << s), (mbw - ix) * (1 << s)));
    mv->y =
        static_cast<int16_t>(std::clamp<int>(mv->y, (-1 - iy) * (1 << s), (mbh - iy) * (1 << s)));
}
// The predictor of block 0..3 of macroblock (x, y) from `mvs` of this VOP.
[[nodiscard]] Vector MP4DEC_predict_vector(const Context* ctx, const MbVectors* mvs, uint32_t x,
                                           uint32_t y, int block, uint32_t packet_start);
// Predicts, reads, wraps and clamps one forward vector.
void MP4DEC_get_motion_vector(Context* ctx, uint32_t x, uint32_t y, int block, Vector* out,
                              uint32_t packet_start);
// A field-predicted macroblock: the vectors of its top and bottom
// fields (vertical components in field lines) and the reference field of each.
struct FieldMotion {
    Vector mv[2];
    uint8_t ref[2];
};
// Reads the field references and the two vectors; `mv` gets the vector
// that later predictions see.
void MP4DEC_field_vectors(Context* ctx, uint32_t x, uint32_t y, MbVectors* mv,
                          uint32_t packet_start, FieldMotion* fm);
// Reads two field vectors, each predicted from its predictor of `pred`;
// returns the vector later predictions of P-VOPs see, and gives in `next`
// each field's vector in frame lines (the predictors of B-VOPs).
[[nodiscard]] Vector MP4DEC_read_field_vectors(Context* ctx, uint32_t fcode, const Vector pred[2],
                                               uint32_t x, uint32_t y, FieldMotion* fm,
                                               Vector next[2]);
// Limits a field vector of macroblock (x, y) so that its prediction reads
// at most 8 field lines (16 frame lines) and 16 columns outside the picture.
void MP4DEC_clamp_field_vector(const Context* ctx, uint32_t x, uint32_t y, Vector* v);
// Predicts each field of macroblock (x, y) from its reference field of
// `ref`, or averages that prediction into cur.
void MP4DEC_field_mc(Context* ctx, const Picture& ref, const FieldMotion& fm, uint32_t x,
                     uint32_t y, bool add);
// Decodes the coded blocks of an inter macroblock and adds them to cur.
void MP4DEC_mb_decode(Context* ctx, uint32_t x, uint32_t y, const MbInfo* mb);

// b_frame.cpp: all macroblocks of a B-VOP into cur. kOk or kErrVopData.
Status MP4DEC_bframe(Context* ctx);
// Reads a difference, adds the predictor, wraps with fcode and clamps.
void MP4DEC_get_b_motion_vector(Context* ctx, Vector* out, uint32_t fcode, Vector predictor,
                                uint32_t x, uint32_t y);
// The four forward and backward vectors of a direct macroblock from the
// co-located vectors and the delta; kErrVopData when trd is 0.
Status MP4DEC_direct_vectors(const Context* ctx, const Vector* colocated, Vector delta, uint32_t x,
                             uint32_t y, Vector* fwd, Vector* bwd);
// The forward and backward field motion of a direct macroblock whose
// co-located macroblock is field-predicted; kErrVopData when a field
// distance is 0.
Status MP4DEC_field_direct_vectors(const Context* ctx, const FieldRecord& colocated, Vector delta,
                                   uint32_t x, uint32_t y, FieldMotion* fwd, FieldMotion* bwd);

// inter_vld.cpp: `count` consecutive coded blocks, dequantised (H.263 or
// MPEG method with the 64 inter weights).
void MP4DEC_inter_block_h263_vld(Bitstream* bs, int16_t* blocks, int count, int scan, int q,
                                 const int16_t* weights);
void MP4DEC_inter_block_mpeg_vld(Bitstream* bs, int16_t* blocks, int count, int scan, int q,
                                 const int16_t* weights);

}  // namespace mp4dec
