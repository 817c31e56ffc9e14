// G.722.1 frame decoding (ITU-T G.722.1, clause 5): region power envelope,
// categorisation control, vector-quantised MLT coefficients with noise fill,
// inverse MLT. Every frame is decoded as received (no frame-erasure path).
#include <algorithm>
#include <cstring>

#include "g722_core.h"
#include "g722_tables.h"
#include "g722_vq_tables.h"

namespace orvo::codecs::g722 {
namespace {

using namespace tables;

// Bits of one frame, most significant bit of each word first.
class BitReader {
public:
    // Both counters start at the frame's bit count and then move apart: Next advances only pos_,
    // while callers lower left themselves. A read without its matching subtraction would leave the
    // bit budget too high.
    BitReader(const uint16_t* words, Word16 bits) : left(bits), words_(words), bits_(bits) {}

    Word16 Next() {
        // Reads past the frame (only reachable on malformed frames) give 1s,
        // the encoder's fill.
        Word16 bit = 1;
        if (pos_ < bits_) {
            // Bit 17, for example, is in word 1 (17 >> 4) and is shifted down by 14.
            bit = static_cast<Word16>((words_[pos_ >> 4] >> (15 - (pos_ & 15))) & 1);
        }
        pos_++;
        return bit;
    }

    Word16 left;  // the reference's count of unread bits; may go negative

private:
    const uint16_t* words_;
    int bits_;
    int pos_ = 0;
};

Word16 Random(Word16* seeds) {
    // The new word is the wrapped sum of the newest and oldest seeds, plus 1 when its top bit is
    // set. The seeds then move along from the oldest end, since the other order would overwrite
    // values still to be copied.
    Word16 word = extract_l(L_add(seeds[0], seeds[3]));
    if ((word & 0x8000) != 0) {
        word = add(word, 1);
    }
    seeds[3] = seeds[2];
    seeds[2] = seeds[1];
    seeds[1] = seeds[0];
    seeds[0] = word;
    return word;
}

// Reads the envelope; returns how many indices had to be clamped.
int DecodeEnvelope(BitReader& in, Word16* std_dev, Word16* power_index, Word16* mag_shift) {
    Word16 index = 0;
    for (int i = 0; i < 5; i++) {
        index = add(shl(index, 1), in.Next());
    }
    in.left = sub(in.left, 5);
    Word16 diff[kRegions];
    diff[0] = sub(index, kEsfAdjustment);
    for (int region = 1; region < kRegions; region++) {
        index = 0;
        do {
            // A positive tree entry is the next node; zero or a negative entry is a leaf whose
            // negation is the difference index. Zero therefore ends the walk as index 0 and does
            // not lead back to the root.
            index = region_power_difference_decoding_tree[region][index][in.Next()];
            in.left = sub(in.left, 1);
        } while (index > 0);
        diff[region] = negate(index);
    }
    power_index[0] = diff[0];
    for (int region = 1; region < kRegions; region++) {
        power_index[region] =
            extract_l(L_add(L_add(power_index[region - 1], diff[region]), kDiffMin));
    }
    // A malformed frame may carry indices no encoder sends; they would
    // address past the envelope tables, so they are clamped to the range.
    int clamped = 0;
    for (int region = 1; region < kRegions; region++) {
        const Word16 v = std::clamp(power_index[region], kMinPowerIndex, kMaxPowerIndex);
        clamped += v != power_index[region];
        power_index[region] = v;
    }

    // Joint frame magnitude shift and shift-compensated standard deviations.
    Word16 sum = 0;
    Word16 max_index = 0;
    for (int region = 0; region < kRegions; region++) {
        const Word16 i = extract_l(L_add(power_index[region], kRmsTableNegatives));
        if (sub(i, max_index) > 0) max_index = i;
        sum = add(sum, region_rms_by_envelope_index[i]);
    }
    Word16 shift = 9;
    // Each step halves the summed deviations and takes 2 off the peak index, until the sum is
    // below 8 and the peak at most 28, or shift reaches -1. A sum of 40 with peak index 20 goes to
    // 20, 10, 5 and gives shift 6.
    while (shift >= 0 && (sub(sum, 8) >= 0 || sub(max_index, 28) > 0)) {
        shift = sub(shift, 1);
        sum = shr(sum, 1);
        max_index = sub(max_index, 2);
    }
    *mag_shift = shift;
    // Two index steps double the magnitude, so adding twice the shift reads deviations already
    // scaled by 2^shift; CoefsToSamples takes the same shift out again.
    const Word16 offset = static_cast<Word16>(kRmsTableNegatives + shift * 2);
    for (int region = 0; region < kRegions; region++) {
        std_dev[region] =
            region_rms_by_envelope_index[extract_l(L_add(power_index[region], offset))];
    }
    return clamped;
}

// Splits a vector index into its scalar indices, first one most significant;
// returns how many are not zero.
Word16 IndexToArray(Word16 index, Word16* k, int category) {
    const Word16 base = add(category_max_quantiser_index[category], 1);
    const Word16 inverse = category_reciprocal_of_index_count[category];
    Word16 non_zero = 0;
    Word16 p = index;
    for (int j = category_coefficients_per_vector[category] - 1; j >= 0; j--) {
        // The product with the reciprocal stands in for p / base, and the remainder is the scalar
        // index. With base 14 and two coefficients, index 31 gives q = 2 and k[1] = 3, then k[0] =
        // 2, which undoes the encoder's index * base + k.
        const Word16 q = mult(p, inverse);
        k[j] = sub(p, extract_l(L_mult0(q, base)));
        p = q;
        if (k[j] != 0) non_zero = add(non_zero, 1);
    }
    return non_zero;
}

void NoiseFill(Word16* seeds, Word16* coefs, Word16 amplitude, bool only_zeros) {
    const Word16 pos = amplitude;
    const Word16 neg = negate(amplitude);
    for (int half = 0; half < 2; half++) {
        // One random word serves ten coefficients, one sign bit each. With only_zeros set,
        // coefficients that are not zero are kept and use up no bit.
        Word16 word = Random(seeds);
        for (int j = 0; j < 10; j++, coefs++) {
            if (!only_zeros || *coefs == 0) {
                *coefs = (word & 1) == 0 ? neg : pos;
                word = shr(word, 1);
            }
        }
    }
}

void DecodeCoefs(BitReader& in, Word16* seeds, const Word16* std_dev, Word16* categories,
                 Word16* coefs) {
    bool ran_out = false;
    for (int region = 0; region < kRegions; region++) {
        Word16 category = categories[region];
        Word16* out = coefs + region * kRegionSize;
        const Word16 sd = std_dev[region];
        if (category < kCategories - 1) {
            const VectorCoding vc = VectorCodingFor(category);
            const int dim = category_coefficients_per_vector[category];
            const int vectors = category_vectors_per_region[category];
            for (int n = 0; n < vectors; n++) {
                Word16 index = 0;
                do {
                    // The test comes before each bit, so a code cut off by the frame's end is
                    // dropped, not completed with the 1s that Next supplies.
                    if (in.left <= 0) {
                        ran_out = true;
                        break;
                    }
                    index = vc.tree[index][in.Next()];
                    in.left = sub(in.left, 1);
                } while (index > 0);
                if (ran_out) break;
                index = negate(index);
                Word16 k[5];
                const Word16 sign_bits = IndexToArray(index, k, category);
                if (sub(in.left, sign_bits) < 0) {
                    ran_out = true;
                    break;
                }
                Word16 signs = 0;
                Word16 bit = 0;
                if (sign_bits != 0) {
                    for (int j = 0; j < sign_bits; j++) {
                        signs = add(shl(signs, 1), in.Next());
                        in.left = sub(in.left, 1);
                    }
                    // The mask starts at the first sign read: for three signs it goes 4, 2, 1. A
                    // set bit keeps the value positive.
                    bit = shl(1, sub(sign_bits, 1));
                }
                for (int j = 0; j < dim; j++) {
                    Word16 v = extract_l(
                        L_shr(L_mult0(sd, category_reconstruction_levels[category][k[j]]), 12));
                    if (v != 0) {
                        if ((signs & bit) == 0) v = negate(v);
                        bit = shr(bit, 1);
                    }
                    *out++ = v;
                }
            }
            // Out of bits: this region and all after it become noise.
            if (ran_out) {
                for (int j = region + 1; j < kRegions; j++) categories[j] = kCategories - 1;
                category = kCategories - 1;
                // out may have moved past vectors decoded before the bits ran out. It goes back to
                // the region's start so that the noise replaces those too.
                out = coefs + region * kRegionSize;
            }
        }
        if (category == 5 || category == 6) {
            NoiseFill(seeds, coefs + region * kRegionSize,
                      mult(sd, category_5_6_7_noise_level[category - 5]), true);
        } else if (category == kCategories - 1) {
            NoiseFill(seeds, out, mult(sd, category_5_6_7_noise_level[2]), false);
        }
        if (ran_out) {
            in.left = sub(in.left, 1);
        }
    }
}

}  // namespace

int DecodeFrame(DecoderState& state, const uint16_t* words, Word16 bits, Word16* samples) {
    BitReader in(words, bits);
    Word16 std_dev[kRegions];
    Word16 power_index[kRegions];
    Word16 mag_shift = 0;
    const int clamped = DecodeEnvelope(in, std_dev, power_index, &mag_shift);

    Word16 control = 0;
    for (int i = 0; i < kControlBits; i++) {
        control = add(shl(control, 1), in.Next());
    }
    // Categorize must see the budget the encoder gave it, the frame less envelope and control
    // bits; other categories would select the wrong code trees.
    in.left = sub(in.left, kControlBits);

    Word16 categories[kRegions];
    Word16 balances[kControlPossibilities - 1];
    Categorize(in.left, power_index, categories, balances);
    for (int i = 0; i < control; i++) {
        Word16& c = categories[balances[i]];
        // Control 3 raises the categories of the first three balances entries by one each; a
        // region listed twice moves up twice, as far as the cap allows.
        c = std::min<Word16>(add(c, 1), kCategories - 1);
    }

    Word16 coefs[kFrameSamples];
    DecodeCoefs(in, state.seeds, std_dev, categories, coefs);

    std::memcpy(state.old_coefs, coefs, kValidCoefs * sizeof(Word16));
    state.old_mag_shift = mag_shift;
    // DecodeCoefs writes only the coded regions, so the rest of the array is uninitialised up to
    // here, and the transform reads all of it.
    std::fill(coefs + kValidCoefs, coefs + kFrameSamples, Word16{0});

    CoefsToSamples(coefs, state.overlap, samples, mag_shift);
    for (int i = 0; i < kFrameSamples; i++) {
        samples[i] = static_cast<Word16>(samples[i] & 0xFFFC);
    }
    return clamped;
}

}  // namespace orvo::codecs::g722
