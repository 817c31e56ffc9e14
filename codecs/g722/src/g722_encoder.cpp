// G.722.1 frame encoding (ITU-T G.722.1, clause 4): MLT, region powers and
// their differential Huffman coding, categorisation, scalar quantisation with
// vector Huffman coding, and bit packing.
#include <cstring>

#include "g722_core.h"
#include "g722_tables.h"
#include "g722_vq_tables.h"

namespace orvo::codecs::g722 {
namespace {

using namespace tables;

struct Envelope {
    Word16 num_bits[kRegions + 1];
    uint16_t code_bits[kRegions + 1];
};

// Quantised region powers; returns the envelope's bit count.
Word16 ComputeRegionPowers(const Word16* coefs, Word16 mag_shift, Envelope& env,
                           Word16* power_index) {
    const Word16* in = coefs;
    for (int region = 0; region < kRegions; region++) {
        Word32 acc = 0;
        for (int j = 0; j < kRegionSize; j++) {
            const Word16 v = *in++;
            acc = L_mac0(acc, v, v);
        }
        Word16 power_shift = 0;
        while ((acc & 0x7fff0000L) > 0) {
            acc = L_shr(acc, 1);
            power_shift = add(power_shift, 1);
        }
        while (L_sub(acc, 32767) <= 0 && add(power_shift, 15) >= 0) {
            acc = L_shl(acc, 1);
            power_shift = sub(power_shift, 1);
        }
        acc = L_shr(acc, 1);
        // 28963: the square root of 2 times the region size, in this scale.
        if (L_sub(acc, 28963) >= 0) {
            power_shift = add(power_shift, 1);
        }
        Word32 v = L_shl(L_deposit_l(mag_shift), 1);
        v = L_sub(power_shift, v);
        v = L_add(35, v);
        v = L_sub(v, kRmsTableNegatives);
        power_index[region] = extract_l(v);
    }

    // Raise the valleys so that every peak stays reachable by the differences.
    for (int region = kRegions - 2; region >= 0; region--) {
        const Word16 floor = sub(power_index[region + 1], kDiffMax);
        if (sub(power_index[region], floor) < 0) {
            power_index[region] = floor;
        }
    }
    // Region 0 is sent in 5 bits, code 1 to 31 (0 is left as an escape).
    if (sub(power_index[0], sub(1, kEsfAdjustment)) < 0) {
        power_index[0] = sub(1, kEsfAdjustment);
    }
    if (sub(power_index[0], sub(31, kEsfAdjustment)) > 0) {
        power_index[0] = sub(31, kEsfAdjustment);
    }
    Word16 bits = 5;
    env.num_bits[0] = 5;
    env.code_bits[0] = static_cast<uint16_t>(add(power_index[0], kEsfAdjustment));
    for (int region = 1; region < kRegions; region++) {
        if (sub(power_index[region], kMinPowerIndex) < 0) power_index[region] = kMinPowerIndex;
        if (sub(power_index[region], kMaxPowerIndex) > 0) power_index[region] = kMaxPowerIndex;
    }
    for (int region = 1; region < kRegions; region++) {
        Word16 j = sub(power_index[region], power_index[region - 1]);
        if (sub(j, kDiffMin) < 0) j = kDiffMin;
        j = sub(j, kDiffMin);
        power_index[region] = add(add(power_index[region - 1], j), kDiffMin);
        const Word16 len = region_power_difference_huffman_lengths[region][j];
        bits = add(bits, len);
        env.num_bits[region] = len;
        env.code_bits[region] = region_power_difference_huffman_codes[region][j];
    }
    return bits;
}

// Regions whose index is too large for the inverse-RMS table are scaled down.
void AdjustPowerIndex(Word16* power_index, Word16* coefs) {
    for (int region = 0; region < kRegions; region++) {
        const Word16 n = shr(sub(power_index[region], 39), 1);
        if (n > 0) {
            Word16* p = coefs + region * kRegionSize;
            for (int i = 0; i < kRegionSize; i++) {
                Word32 acc = L_shl(*p, 16);
                acc = L_add(acc, 32768L);
                acc = L_shr(acc, n);
                acc = L_shr(acc, 16);
                *p++ = extract_l(acc);
            }
            power_index[region] = sub(power_index[region], shl(n, 1));
        }
    }
}

// Room for the longest region: 10 vectors of a 16-bit code and 2 sign bits.
constexpr int kRegionWords = 6;

// Quantises and codes one region; bits left-aligned in up to kRegionWords
// 32-bit words; returns the bit count.
Word16 VectorHuffman(int category, Word16 power_index, const Word16* coefs, uint32_t* words) {
    const int dim = category_coefficients_per_vector[category];
    const int vectors = category_vectors_per_region[category];
    const Word16 kmax = category_max_quantiser_index[category];
    const Word16 base = add(kmax, 1);
    const VectorCoding vc = VectorCodingFor(category);

    Word32 acc = L_mult(category_inverse_step_size[category],
                        region_inverse_rms_by_envelope_index[power_index]);
    acc = L_shr(acc, 1);
    acc = L_add(acc, 4096);
    acc = L_shr(acc, 13);
    const Word16 low_bits = static_cast<Word16>(acc & 0x3);
    acc = L_shr(acc, 2);
    const Word16 inv_step_std = extract_l(acc);

    uint32_t current = 0;
    Word16 free_bits = 32;
    Word16 region_bits = 0;
    for (int n = 0; n < vectors; n++) {
        Word16 index = 0;
        Word16 signs = 0;
        Word16 non_zero = 0;
        for (int j = 0; j < dim; j++) {
            const Word16 raw = *coefs++;
            Word16 k = abs_s(raw);
            acc = L_shr(L_mult(k, inv_step_std), 1);
            // The two low bits of the step and of the dead zone, computed in
            // 16 bits as the reference does (wrapping for large values).
            auto extra = static_cast<Word16>(L_mult(k, low_bits));
            extra = static_cast<Word16>(L_shr(extra, 1));
            extra = static_cast<Word16>(L_add(extra, category_dead_zone_offset_low_bits[category]));
            extra = static_cast<Word16>(L_shr(extra, 2));
            acc = L_add(acc, category_dead_zone_offset[category]);
            acc = L_add(acc, extra);
            acc = L_shr(acc, 13);
            k = extract_l(acc);
            if (k != 0) {
                non_zero = add(non_zero, 1);
                signs = shl(signs, 1);
                if (raw > 0) signs = add(signs, 1);
                if (sub(k, kmax) > 0) k = kmax;
            }
            index = add(extract_l(L_shr(L_mult(index, base), 1)), k);
        }
        const Word16 code_len = add(vc.lengths[index], non_zero);
        region_bits = add(region_bits, code_len);
        const uint32_t code = (static_cast<uint32_t>(vc.codes[index]) << non_zero) +
                              static_cast<uint32_t>(static_cast<uint16_t>(signs));
        const Word16 j = sub(free_bits, code_len);
        if (j >= 0) {
            current += code << j;
            free_bits = j;
        } else {
            const int over = -j;
            current += code >> over;
            *words++ = current;
            free_bits = static_cast<Word16>(32 - over);
            current = code << free_bits;
        }
    }
    *words = current;
    return region_bits;
}

struct RegionBits {
    Word16 count[kRegions];
    uint32_t words[kRegionWords * kRegions];
};

void CodeRegion(int region, const Word16* categories, const Word16* power_index,
                const Word16* coefs, RegionBits& rb) {
    const Word16 category = categories[region];
    rb.count[region] = category < kCategories - 1 ? VectorHuffman(category, power_index[region],
                                                                  coefs + region * kRegionSize,
                                                                  &rb.words[kRegionWords * region])
                                                  : Word16{0};
}

// Chooses the categorisation control that fits the budget best and codes the
// regions with it.
Word16 QuantizeRegions(Word16 available_bits, const Word16* coefs, const Word16* power_index,
                       Word16* categories, const Word16* balances, RegionBits& rb) {
    Word16 control = 0;
    for (; control < kControlPossibilities / 2 - 1; control++) {
        categories[balances[control]] = add(categories[balances[control]], 1);
    }
    Word16 total = 0;
    for (int region = 0; region < kRegions; region++) {
        CodeRegion(region, categories, power_index, coefs, rb);
        total = add(total, rb.count[region]);
    }
    // Too few bits used: give regions more.
    while (sub(total, available_bits) < 0 && control > 0) {
        control--;
        const Word16 region = balances[control];
        categories[region] = sub(categories[region], 1);
        total = sub(total, rb.count[region]);
        CodeRegion(region, categories, power_index, coefs, rb);
        total = add(total, rb.count[region]);
    }
    // Too many: take bits away while a control step is left.
    while (sub(total, available_bits) > 0 && control < kControlPossibilities - 1) {
        const Word16 region = balances[control];
        categories[region] = add(categories[region], 1);
        total = sub(total, rb.count[region]);
        CodeRegion(region, categories, power_index, coefs, rb);
        total = add(total, rb.count[region]);
        control++;
    }
    return control;
}

// Packs the envelope, the control and the region bits MSB first into 16-bit
// words, cutting what does not fit and filling the rest with 1s.
class BitWriter {
public:
    BitWriter(uint16_t* words, int bits) : words_(words), bits_(bits) {
        std::memset(words_, 0, static_cast<size_t>(bits / 16) * sizeof(uint16_t));
    }
    void Put(uint32_t value, int count) {  // the low `count` bits of value
        for (int i = count - 1; i >= 0 && pos_ < bits_; i--, pos_++) {
            if ((value >> i) & 1)
                words_[pos_ >> 4] |= static_cast<uint16_t>(0x8000u >> (pos_ & 15));
        }
    }
    bool Full() const { return pos_ >= bits_; }
    void FillOnes() {
        while (pos_ < bits_) Put(1, 1);
    }

private:
    uint16_t* words_;
    int bits_;
    int pos_ = 0;
};

}  // namespace

void EncodeFrame(EncoderState& state, const Word16* samples, Word16 bits, uint16_t* words) {
    Word16 coefs[kFrameSamples];
    const Word16 mag_shift = SamplesToCoefs(samples, state.history, coefs);

    Envelope env{};
    Word16 power_index[kRegions];
    const Word16 envelope_bits = ComputeRegionPowers(coefs, mag_shift, env, power_index);
    const Word16 available = sub(sub(bits, envelope_bits), kControlBits);

    Word16 categories[kRegions];
    Word16 balances[kControlPossibilities - 1];
    Categorize(available, power_index, categories, balances);

    const Word16 offset = add(shl(mag_shift, 1), kRmsTableNegatives);
    for (int region = 0; region < kRegions; region++) {
        power_index[region] = add(power_index[region], offset);
    }
    AdjustPowerIndex(power_index, coefs);

    RegionBits rb{};
    const Word16 control = QuantizeRegions(available, coefs, power_index, categories, balances, rb);

    BitWriter out(words, bits);
    for (int region = 0; region < kRegions; region++) {
        out.Put(env.code_bits[region], env.num_bits[region]);
    }
    out.Put(static_cast<uint32_t>(control), kControlBits);
    for (int region = 0; region < kRegions && !out.Full(); region++) {
        int left = rb.count[region];
        for (int w = 0; left > 0; w++) {
            const int n = left < 32 ? left : 32;
            out.Put(rb.words[kRegionWords * region + w] >> (32 - n), n);
            left -= n;
        }
    }
    out.FillOnes();
}

}  // namespace orvo::codecs::g722
