// The modulated lapped transform of ITU-T G.722.1: windowing with overlap and
// the fixed-point DCT-IV (sum/difference butterflies down to 10-point sets,
// a 10-point core matrix, then rotation butterflies back up to 320 points).
#include <cstring>

#include "g722_core.h"
#include "g722_tables.h"

namespace orvo::codecs::g722 {
namespace {

constexpr int kCoreSize = 10;
// The butterfly and rotation loops both count from kLengthLog - 2 down to 0, so 6 gives the five
// passes.
constexpr int kLengthLog = 6;  // 320 = 10 x 2^5: five butterfly stages

using Rotation = const int16_t (*)[2];

// Only points at the constant tables and owns nothing, so it is cheap to build for each call. It
// lets one routine serve both directions.
struct DctTables {
    const int16_t (*core)[10];
    // Indexed by stage. A 20-point set uses 10 pairs and the 320-point set 160, so a table out of
    // order would give wrong angles or be read past its end.
    Rotation rotations[kLengthLog - 1];  // 20-point sets first
};

DctTables AnalysisTables() {
    using namespace tables;
    return {dct_iv_analysis_core_matrix,
            {dct_iv_analysis_rotation_10, dct_iv_analysis_rotation_20, dct_iv_analysis_rotation_40,
             dct_iv_analysis_rotation_80, dct_iv_analysis_rotation_160}};
}

DctTables SynthesisTables() {
    using namespace tables;
    return {
        dct_iv_synthesis_core_matrix,
        {dct_iv_synthesis_rotation_10, dct_iv_synthesis_rotation_20, dct_iv_synthesis_rotation_40,
         dct_iv_synthesis_rotation_80, dct_iv_synthesis_rotation_160}};
}

// Core transforms and rotations, shared by both directions; `in` holds the
// butterflies' result and is used as scratch.
void CoreAndRotations(const DctTables& t, Word16 rotation_shift, Word16* in, Word16* other,
                      Word16* output) {
    // Each core output depends on all ten inputs of its set, so the results are gathered here and
    // copied back only when the last set is done.
    Word16 core_out[kFrameSamples];
    for (int pair = 0; pair < kFrameSamples / kCoreSize; pair++) {
        const Word16* p = in + pair * kCoreSize;
        for (int k = 0; k < kCoreSize; k++) {
            Word32 sum = 0;
            for (int i = 0; i < kCoreSize; i++) {
                sum = L_mac(sum, p[i], t.core[i][k]);
            }
            core_out[pair * kCoreSize + k] = g722_round(sum);
        }
    }
    std::memcpy(in, core_out, sizeof core_out);

    Word16* in_buffer = in;
    Word16* out_buffer = other;
    // The sets grow from 16 of 20 points to one of 320, each joining two neighbouring sets of the
    // stage before.
    for (int set_count_log = kLengthLog - 2, stage = 0; set_count_log >= 0;
         set_count_log--, stage++) {
        const int set_span = kFrameSamples >> set_count_log;
        const int set_count = 1 << set_count_log;
        // The last stage writes straight to the caller's array, which saves a final copy.
        Word16* out_base = set_count_log == 0 ? output : out_buffer;
        for (int set = 0; set < set_count; set++) {
            const Word16* in_low = in_buffer + set * set_span;
            const Word16* in_high = in_low + set_span / 2;
            Word16* out_low = out_base + set * set_span;
            // Starts one past the set's end and is decremented before each write, so the two
            // output pointers meet in the middle. A pass writes four values: a 20-point set takes
            // five passes and ten rotation pairs.
            Word16* out_high = out_low + set_span;
            Rotation cs = t.rotations[stage];
            do {
                const Word16 in_low_even = *in_low++;
                const Word16 in_low_odd = *in_low++;
                const Word16 in_high_even = *in_high++;
                const Word16 in_high_odd = *in_high++;
                const Word16 cos_even = cs[0][0];
                const Word16 msin_even = cs[0][1];
                const Word16 cos_odd = cs[1][0];
                const Word16 msin_odd = cs[1][1];
                cs += 2;

                Word32 sum = L_mac(0, cos_even, in_low_even);
                sum = L_mac(sum, negate(msin_even), in_high_even);
                // The shift is applied to the 32-bit sum before rounding, which keeps a bit that
                // doubling the rounded result would lose.
                const Word16 out_low_even = g722_round(L_shl(sum, rotation_shift));

                sum = L_mac(0, msin_even, in_low_even);
                sum = L_mac(sum, cos_even, in_high_even);
                const Word16 out_high_even = g722_round(L_shl(sum, rotation_shift));

                // The odd pair uses the opposite signs on its high input to the even pair above;
                // the signs alternate along the set.
                sum = L_mac(0, cos_odd, in_low_odd);
                sum = L_mac(sum, msin_odd, in_high_odd);
                const Word16 out_low_odd = g722_round(L_shl(sum, rotation_shift));

                sum = L_mac(0, msin_odd, in_low_odd);
                sum = L_mac(sum, negate(cos_odd), in_high_odd);
                const Word16 out_high_odd = g722_round(L_shl(sum, rotation_shift));

                *out_low++ = out_low_even;
                *--out_high = out_high_even;
                *out_low++ = out_low_odd;
                *--out_high = out_high_odd;
            } while (out_low < out_high);
        }
        Word16* swap = in_buffer;
        in_buffer = out_buffer;
        out_buffer = swap;
    }
}

// Sum/difference butterflies: each set splits into its sums (rising) and
// differences (falling), 320 points down to 32 sets of 10. `first` combines
// the two inputs of a butterfly at stage 0, `later` at the other stages.
template <typename First, typename Later>
Word16* Butterflies(const Word16* input, Word16* buf_a, Word16* buf_b, First first, Later later) {
    // The input is only read, at stage 0; after that the two buffers take turns. The returned
    // pointer is therefore one of the writable buffers, which is what makes the const_cast at the
    // end valid.
    const Word16* in_buffer = input;
    Word16* out_buffer = buf_a;
    for (int set_count_log = 0; set_count_log <= kLengthLog - 2; set_count_log++) {
        const int set_span = kFrameSamples >> set_count_log;
        const int set_count = 1 << set_count_log;
        const Word16* in = in_buffer;
        for (int set = 0; set < set_count; set++) {
            Word16* out_low = out_buffer + set * set_span;
            Word16* out_high = out_low + set_span;
            // At stage 0 the first pair goes to positions 0 and 319, the second to 1 and 318, and
            // so on until the pointers meet.
            do {
                const Word16 low = *in++;
                const Word16 high = *in++;
                Word16 sum;
                Word16 diff;
                if (set_count_log == 0) {
                    first(low, high, sum, diff);
                } else {
                    later(low, high, sum, diff);
                }
                *out_low++ = sum;
                *--out_high = diff;
            } while (out_low < out_high);
        }
        in_buffer = out_buffer;
        out_buffer = out_buffer == buf_a ? buf_b : buf_a;
    }
    return const_cast<Word16*>(in_buffer);
}

void DctAnalysis(Word16* input, Word16* output) {
    // Changes the caller's array in place, so input does not hold the windowed samples afterwards.
    for (int i = 0; i < kFrameSamples; i++) {
        input[i] = add(input[i], tables::dct_iv_analysis_input_offsets[i]);
    }
    Word16 buf_a[kFrameSamples];
    Word16 buf_b[kFrameSamples];
    auto halve = [](Word16 low, Word16 high, Word16& sum, Word16& diff) {
        // Adding in 32 bits before halving keeps large inputs from saturating: 30000 and 20000
        // give 25000, where a 16-bit add would stop at 32767.
        sum = extract_l(L_shr(L_add(low, high), 1));
        diff = extract_l(L_shr(L_sub(low, high), 1));
    };
    Word16* result = Butterflies(input, buf_a, buf_b, halve, halve);
    CoreAndRotations(AnalysisTables(), 0, result, result == buf_a ? buf_b : buf_a, output);
}

void DctSynthesis(const Word16* input, Word16* output) {
    Word16 buf_a[kFrameSamples];
    Word16 buf_b[kFrameSamples];
    const int16_t* dither = tables::dct_iv_synthesis_dither;
    // The pointer is captured by reference and advances twice per butterfly, so the 160 calls of
    // stage 0 use the 320 dither values once each, in order. Calling it at a later stage would run
    // past the table.
    auto dithered = [&dither](Word16 low, Word16 high, Word16& sum, Word16& diff) {
        sum = extract_l(L_shr(L_add(add(low, *dither++), high), 1));
        diff = extract_l(L_shr(L_add(add(low, *dither++), -static_cast<Word32>(high)), 1));
    };
    auto plain = [](Word16 low, Word16 high, Word16& sum, Word16& diff) {
        sum = add(low, high);
        diff = add(low, negate(high));
    };
    Word16* result = Butterflies(input, buf_a, buf_b, dithered, plain);
    // The synthesis doubles at each rotation stage, while the analysis passes 0 here and halves in
    // its butterflies instead.
    CoreAndRotations(SynthesisTables(), 1, result, result == buf_a ? buf_b : buf_a, output);
    for (int i = 0; i < kFrameSamples; i++) {
        output[i] =
            saturate(static_cast<Word32>(output[i]) + tables::dct_iv_synthesis_output_offsets[i]);
    }
}

}  // namespace

Word16 SamplesToCoefs(const Word16* new_samples, Word16* history, Word16* coefs) {
    const int16_t* window = tables::mlt_analysis_window;
    Word16 windowed[kFrameSamples];
    // First half: the older frame, folded about its middle.
    for (int i = 0; i < kHalfFrame; i++) {
        // Works outwards from the middle: i = 0 joins samples 159 and 160, i = 159 joins samples 0
        // and 319.
        Word32 acc = L_mac(0, window[kHalfFrame - 1 - i], history[kHalfFrame - 1 - i]);
        acc = L_mac(acc, window[kHalfFrame + i], history[kHalfFrame + i]);
        windowed[i] = g722_round(acc);
    }
    // Second half: the new frame, folded about its ends.
    for (int i = 0; i < kHalfFrame; i++) {
        Word32 acc = L_mac(0, window[kFrameSamples - 1 - i], new_samples[i]);
        acc = L_mac(acc, negate(window[i]), new_samples[kFrameSamples - 1 - i]);
        windowed[kHalfFrame + i] = g722_round(acc);
    }
    // Must follow the first loop, which still needs the previous frame; the next call then finds
    // this one as its older frame.
    std::memcpy(history, new_samples, kFrameSamples * sizeof(Word16));

    // Scale the transform input up or down by a power of two.
    Word16 peak = 0;
    for (int i = 0; i < kFrameSamples; i++) {
        const Word16 a = abs_s(windowed[i]);
        if (sub(a, peak) > 0) peak = a;
    }
    Word16 mag_shift = 0;
    if (sub(peak, 14000) < 0) {
        const Word16 t = sub(peak, 438) < 0 ? add(peak, 1) : peak;
        // Peak 1000 scales to 18, whose norm is 10, giving a shift of 4 and a scaled peak of
        // 16000. A very small peak scales to 0, for which norm_s returns 0, and takes the largest
        // shift, 9.
        const Word16 scaled = extract_l(L_shr(L_mult(t, 9587), 20));
        const Word16 norm = norm_s(scaled);
        mag_shift = norm == 0 ? 9 : sub(norm, 6);
    }
    Word32 total = 0;
    for (int i = 0; i < kFrameSamples; i++) {
        total = L_add(total, abs_s(windowed[i]));
    }
    // total / 128 is 2.5 times the mean magnitude of 320 values. A peak below that means energy
    // spread over the whole block, so one bit of headroom is given up to the transform; this is
    // also how the shift can become -1.
    if (peak < L_shr(total, 7)) {
        mag_shift = sub(mag_shift, 1);
    }
    if (mag_shift > 0) {
        for (int i = 0; i < kFrameSamples; i++) windowed[i] = shl(windowed[i], mag_shift);
    } else if (mag_shift < 0) {
        const Word16 n = negate(mag_shift);
        for (int i = 0; i < kFrameSamples; i++) windowed[i] = shr(windowed[i], n);
    }
    DctAnalysis(windowed, coefs);
    return mag_shift;
}

void CoefsToSamples(Word16* coefs, Word16* overlap, Word16* out, Word16 mag_shift) {
    Word16 new_samples[kFrameSamples];
    DctSynthesis(coefs, new_samples);
    // The scale is undone before the overlap, because the saved half comes from a frame that may
    // have had another shift.
    if (mag_shift > 0) {
        for (int i = 0; i < kFrameSamples; i++) new_samples[i] = shr(new_samples[i], mag_shift);
    } else if (mag_shift < 0) {
        const Word16 n = negate(mag_shift);
        for (int i = 0; i < kFrameSamples; i++) new_samples[i] = shl(new_samples[i], n);
    }
    const int16_t* window = tables::mlt_synthesis_window;
    for (int i = 0; i < kHalfFrame; i++) {
        Word32 sum = L_mac(0, window[i], new_samples[kHalfFrame - 1 - i]);
        sum = L_mac(sum, window[kFrameSamples - 1 - i], overlap[i]);
        // The sum is multiplied by 4 while still in 32 bits, then rounded to a sample.
        out[i] = g722_round(L_shl(sum, 2));
    }
    for (int i = 0; i < kHalfFrame; i++) {
        Word32 sum = L_mac(0, window[kHalfFrame + i], new_samples[i]);
        sum = L_mac(sum, negate(window[kHalfFrame - 1 - i]), overlap[kHalfFrame - 1 - i]);
        out[kHalfFrame + i] = g722_round(L_shl(sum, 2));
    }
    // Saved only after both loops have used the previous half. Starting a stream or losing this
    // state changes the first frame that follows, since half of its overlap sum comes from here.
    std::memcpy(overlap, new_samples + kHalfFrame, kHalfFrame * sizeof(Word16));
}

}  // namespace orvo::codecs::g722
