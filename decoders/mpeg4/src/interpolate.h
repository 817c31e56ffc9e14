// Motion compensation: half- and quarter-sample prediction, chroma vectors
// and the one-reference macroblock prediction.
#pragma once

#include <cstdint>

#include "kernels.h"

namespace mp4dec {

// Chroma vector rounding for one vector (index v & 3) and for the sum of four (s & 15).
extern const int MP4DEC_ROUNDING_79[4];
extern const int MP4DEC_ROUNDING_76[16];

// Dispatchers: destination plane, reference plane, block position in
// pixels, vector, plane stride, rounding control. The 16x16 forms give what
// four 8x8 predictions at (x, y), (x+8, y), (x, y+8), (x+8, y+8) give.
void MP4DEC_interpolate8x8_switch(uint8_t* plane, const uint8_t* ref, int x, int y, int dx, int dy,
                                  int stride, int rounding);
void MP4DEC_interpolate16x16_switch(uint8_t* plane, const uint8_t* ref, int x, int y, int dx,
                                    int dy, int stride, int rounding);
void MP4DEC_interpolate8x8_add_switch(uint8_t* plane, const uint8_t* ref, int x, int y, int dx,
                                      int dy, int stride, int rounding);
void MP4DEC_interpolate16x16_add_switch(uint8_t* plane, const uint8_t* ref, int x, int y, int dx,
                                        int dy, int stride, int rounding);
void MP4DEC_interpolate16x16_quarterpel(uint8_t* plane, const uint8_t* ref, uint8_t* scratch, int x,
                                        int y, int dx, int dy, int stride, int rounding);
void MP4DEC_interpolate8x8_quarterpel(uint8_t* plane, const uint8_t* ref, uint8_t* scratch, int x,
                                      int y, int dx, int dy, int stride, int rounding);
void MP4DEC_interpolate16x16_add_quarterpel(uint8_t* plane, const uint8_t* ref, uint8_t* scratch,
                                            int x, int y, int dx, int dy, int stride, int rounding);
void MP4DEC_interpolate8x8_add_quarterpel(uint8_t* plane, const uint8_t* ref, uint8_t* scratch,
                                          int x, int y, int dx, int dy, int stride, int rounding);

// Chroma component of one luma vector component, and of four.
[[nodiscard]] int MP4DEC_chroma_one(int v, bool quarter_sample);
[[nodiscard]] int MP4DEC_chroma_four(const int* v, bool quarter_sample);
// The chroma vector of one luma vector, and of the four of a macroblock
// (four-vector P macroblocks and direct B macroblocks alike: each
// quarter-sample vector is halved before the sum).
[[nodiscard]] Vector MP4DEC_chroma_vector(Vector v, bool quarter_sample);
[[nodiscard]] Vector MP4DEC_chroma_vector_four(const Vector* v, bool quarter_sample);

// One luma block (16x16 when `large`, else 8x8) of cur's `plane` at
// (x, y) pixels from `ref`, plain or averaged into what is there.
void MP4DEC_predict_block(Context* ctx, uint8_t* plane, const uint8_t* ref, int x, int y, Vector mv,
                          bool large, bool add);
// Both chroma blocks of macroblock (x, y) with chroma vector c.
void MP4DEC_predict_chroma(Context* ctx, const Picture& ref, int x, int y, Vector c, bool add);

// Asks the cache for the reference samples (and with `own` the samples of
// cur) of the macroblock a few places right of (x, y), if it moves by `mv`
// as this one does. Changes no sample.
void MP4DEC_prefetch_ahead(const Context* ctx, const Picture& ref, uint32_t x, uint32_t y,
                           Vector mv, bool own);

// Predicts macroblock (x, y) of cur from ref_new (index 0) or ref_old (1).
void MP4DEC_inter_mc(Context* ctx, const MbInfo* mb, const Vector* mv, uint32_t x, uint32_t y,
                     int ref_index);

}  // namespace mp4dec
