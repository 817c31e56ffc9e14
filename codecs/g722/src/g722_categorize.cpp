// Categorisation: from the region power indices and the bit budget, the
// initial category of every region and the ordered list of regions whose
// category the categorisation control moves (ITU-T G.722.1, 4.5 and 5.4).
#include "g722_core.h"
#include "g722_tables.h"

namespace orvo::codecs::g722 {
namespace {

using tables::category_expected_bits_per_region;

Word16 ClampCategory(Word16 j) {
    if (j < 0) return 0;
    if (j > kCategories - 1) return kCategories - 1;
    return j;
}

// Binary search of the offset whose categories use about the budget.
Word16 CalcOffset(const Word16* power_index, Word16 available_bits) {
    Word16 answer = -32;
    Word16 delta = 32;
    do {
        const Word16 test_offset = add(answer, delta);
        Word16 bits = 0;
        for (int region = 0; region < kRegions; region++) {
            const Word16 j = ClampCategory(shr(sub(test_offset, power_index[region]), 1));
            bits = add(bits, category_expected_bits_per_region[j]);
        }
        if (sub(bits, sub(available_bits, 32)) >= 0) {
            answer = test_offset;
        }
        delta = shr(delta, 1);
    } while (delta > 0);
    return answer;
}

}  // namespace

void Categorize(Word16 available_bits, const Word16* power_index, Word16* categories,
                Word16* balances) {
    // Higher rates spend more bits per region than the estimates say.
    if (sub(available_bits, kFrameSamples) > 0) {
        available_bits = sub(available_bits, kFrameSamples);
        available_bits = extract_l(L_mult0(available_bits, 5));
        available_bits = shr(available_bits, 3);
        available_bits = add(available_bits, kFrameSamples);
    }
    const Word16 offset = CalcOffset(power_index, available_bits);
    for (int region = 0; region < kRegions; region++) {
        categories[region] = ClampCategory(shr(sub(offset, power_index[region]), 1));
    }

    Word16 expected = 0;
    for (int region = 0; region < kRegions; region++) {
        expected = add(expected, category_expected_bits_per_region[categories[region]]);
    }
    Word16 max_rate[kRegions];
    Word16 min_rate[kRegions];
    for (int region = 0; region < kRegions; region++) {
        max_rate[region] = categories[region];
        min_rate[region] = categories[region];
    }
    Word16 max_bits = expected;
    Word16 min_bits = expected;
    Word16 max_pointer = kControlPossibilities;
    Word16 min_pointer = kControlPossibilities;
    Word16 temp_balances[2 * kControlPossibilities] = {};
    Word16 raw_min_index = 0;
    Word16 raw_max_index = 0;

    for (int j = 0; j < kControlPossibilities - 1; j++) {
        if (sub(add(max_bits, min_bits), shl(available_bits, 1)) <= 0) {
            // Lowest to highest region: the best one to give more bits.
            Word16 raw_min = 99;
            for (int region = 0; region < kRegions; region++) {
                if (max_rate[region] > 0) {
                    const Word16 v =
                        sub(sub(offset, power_index[region]), shl(max_rate[region], 1));
                    if (sub(v, raw_min) < 0) {
                        raw_min = v;
                        raw_min_index = static_cast<Word16>(region);
                    }
                }
            }
            max_pointer = sub(max_pointer, 1);
            temp_balances[max_pointer] = raw_min_index;
            // Every region already at category 0: nothing can move (the
            // reference would step below category 0 here).
            if (max_rate[raw_min_index] > 0) {
                max_bits =
                    sub(max_bits, category_expected_bits_per_region[max_rate[raw_min_index]]);
                max_rate[raw_min_index] = sub(max_rate[raw_min_index], 1);
                max_bits =
                    add(max_bits, category_expected_bits_per_region[max_rate[raw_min_index]]);
            }
        } else {
            // Highest to lowest region: the best one to give fewer bits.
            Word16 raw_max = -99;
            for (int region = kRegions - 1; region >= 0; region--) {
                if (sub(min_rate[region], kCategories - 1) < 0) {
                    const Word16 v =
                        sub(sub(offset, power_index[region]), shl(min_rate[region], 1));
                    if (sub(v, raw_max) > 0) {
                        raw_max = v;
                        raw_max_index = static_cast<Word16>(region);
                    }
                }
            }
            temp_balances[min_pointer] = raw_max_index;
            min_pointer = add(min_pointer, 1);
            if (min_rate[raw_max_index] < kCategories - 1) {
                min_bits =
                    sub(min_bits, category_expected_bits_per_region[min_rate[raw_max_index]]);
                min_rate[raw_max_index] = add(min_rate[raw_max_index], 1);
                min_bits =
                    add(min_bits, category_expected_bits_per_region[min_rate[raw_max_index]]);
            }
        }
    }
    for (int region = 0; region < kRegions; region++) {
        categories[region] = max_rate[region];
    }
    for (int j = 0; j < kControlPossibilities - 1; j++) {
        balances[j] = temp_balances[max_pointer++];
    }
}

}  // namespace orvo::codecs::g722
