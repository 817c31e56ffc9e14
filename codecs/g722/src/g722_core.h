// G.722.1 at 16 kHz sampling: one 20 ms frame of 320 samples, 14 regions of
// 20 MLT coefficients, computed with the Recommendation's 16-bit fixed-point
// operators so that encoder and decoder are bit-exact with its reference.
#pragma once

#include <cstdint>

#include "basic_op.h"

namespace orvo::codecs::g722 {

constexpr int kFrameSamples = 320;  // also the transform length
constexpr int kHalfFrame = 160;
constexpr int kRegions = 14;
constexpr int kRegionSize = 20;
constexpr int kValidCoefs = kRegions * kRegionSize;  // 280: the 7 kHz band
constexpr int kCategories = 8;
constexpr int kControlBits = 4;
constexpr int kControlPossibilities = 16;
constexpr int kMaxFrameBits = 640;         // 32000 bit/s
constexpr Word16 kEsfAdjustment = 7;       // envelope code 0..31 is region 0's index + 7
constexpr Word16 kRmsTableNegatives = 24;  // position 24 of the RMS tables is index 0
constexpr Word16 kDiffMin = -12;
constexpr Word16 kDiffMax = 11;
// Absolute region power indices the encoder can send; a decoded index outside
// them would address past the envelope tables.
constexpr Word16 kMinPowerIndex = -8 - kEsfAdjustment;
constexpr Word16 kMaxPowerIndex = 31 - kEsfAdjustment;

// Initial categories and the order of category changes for a frame's
// envelope and bit budget (used alike by encoder and decoder).
void Categorize(Word16 available_bits, const Word16* power_index, Word16* categories,
                Word16* balances);

// Forward and inverse transforms with windowing and overlap.
Word16 SamplesToCoefs(const Word16* new_samples, Word16* history, Word16* coefs);
void CoefsToSamples(Word16* coefs, Word16* overlap, Word16* out, Word16 mag_shift);

struct EncoderState {
    Word16 bit_rate;
    Word16 history[kFrameSamples];
};

struct DecoderState {
    Word16 seeds[4];
    Word16 bit_rate;
    Word16 old_mag_shift;
    Word16 old_coefs[kFrameSamples];
    Word16 overlap[kHalfFrame];
};

// One frame: 320 samples in, bits/16 words out (and back).
void EncodeFrame(EncoderState& state, const Word16* samples, Word16 bits, uint16_t* words);
// Returns the number of region power indices that had to be clamped.
int DecodeFrame(DecoderState& state, const uint16_t* words, Word16 bits, Word16* samples);

}  // namespace orvo::codecs::g722
