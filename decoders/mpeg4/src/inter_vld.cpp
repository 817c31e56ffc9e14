// Inter coefficient codes (ISO/IEC 14496-2 Table B-17, escapes with Tables
// B-20 and B-22) with the dequantisation of both methods (clause 7.4.4)
// done as each level is read.
#include "decoding.h"
#include "tcoef.h"

namespace mp4dec {

namespace {

using RunCodes = TcoefRun<12>;

// clang-format off
constexpr RunCodes kTable[] = {
    {0, 0, 12, {{0x2, 2}, {0xF, 4}, {0x15, 6}, {0x17, 7}, {0x1F, 8}, {0x25, 9}, {0x24, 9}, {0x21, 10}, {0x20, 10}, {0x7, 11}, {0x6, 11}, {0x20, 11}}},
    {0, 1, 6, {{0x6, 3}, {0x14, 6}, {0x1E, 8}, {0xF, 10}, {0x21, 11}, {0x50, 12}}},
    {0, 2, 4, {{0xE, 4}, {0x1D, 8}, {0xE, 10}, {0x51, 12}}},
    {0, 3, 3, {{0xD, 5}, {0x23, 9}, {0xD, 10}}},
    {0, 4, 3, {{0xC, 5}, {0x22, 9}, {0x52, 12}}},
    {0, 5, 3, {{0xB, 5}, {0xC, 10}, {0x53, 12}}},
    {0, 6, 3, {{0x13, 6}, {0xB, 10}, {0x54, 12}}},
    {0, 7, 2, {{0x12, 6}, {0xA, 10}}},
    {0, 8, 2, {{0x11, 6}, {0x9, 10}}},
    {0, 9, 2, {{0x10, 6}, {0x8, 10}}},
    {0, 10, 2, {{0x16, 7}, {0x55, 12}}},
    {0, 11, 1, {{0x15, 7}}},
    {0, 12, 1, {{0x14, 7}}},
    {0, 13, 1, {{0x1C, 8}}},
    {0, 14, 1, {{0x1B, 8}}},
    {0, 15, 1, {{0x21, 9}}},
    {0, 16, 1, {{0x20, 9}}},
    {0, 17, 1, {{0x1F, 9}}},
    {0, 18, 1, {{0x1E, 9}}},
    {0, 19, 1, {{0x1D, 9}}},
    {0, 20, 1, {{0x1C, 9}}},
    {0, 21, 1, {{0x1B, 9}}},
    {0, 22, 1, {{0x1A, 9}}},
    {0, 23, 1, {{0x22, 11}}},
    {0, 24, 1, {{0x23, 11}}},
    {0, 25, 1, {{0x56, 12}}},
    {0, 26, 1, {{0x57, 12}}},
    {1, 0, 3, {{0x7, 4}, {0x19, 9}, {0x5, 11}}},
    {1, 1, 2, {{0xF, 6}, {0x4, 11}}},
    {1, 2, 1, {{0xE, 6}}},
    {1, 3, 1, {{0xD, 6}}},
    {1, 4, 1, {{0xC, 6}}},
    {1, 5, 1, {{0x13, 7}}},
    {1, 6, 1, {{0x12, 7}}},
    {1, 7, 1, {{0x11, 7}}},
    {1, 8, 1, {{0x10, 7}}},
    {1, 9, 1, {{0x1A, 8}}},
    {1, 10, 1, {{0x19, 8}}},
    {1, 11, 1, {{0x18, 8}}},
    {1, 12, 1, {{0x17, 8}}},
    {1, 13, 1, {{0x16, 8}}},
    {1, 14, 1, {{0x15, 8}}},
    {1, 15, 1, {{0x14, 8}}},
    {1, 16, 1, {{0x13, 8}}},
    {1, 17, 1, {{0x18, 9}}},
    {1, 18, 1, {{0x17, 9}}},
    {1, 19, 1, {{0x16, 9}}},
    {1, 20, 1, {{0x15, 9}}},
    {1, 21, 1, {{0x14, 9}}},
    {1, 22, 1, {{0x13, 9}}},
    {1, 23, 1, {{0x12, 9}}},
    {1, 24, 1, {{0x11, 9}}},
    {1, 25, 1, {{0x7, 10}}},
    {1, 26, 1, {{0x6, 10}}},
    {1, 27, 1, {{0x5, 10}}},
    {1, 28, 1, {{0x4, 10}}},
    {1, 29, 1, {{0x24, 11}}},
    {1, 30, 1, {{0x25, 11}}},
    {1, 31, 1, {{0x26, 11}}},
    {1, 32, 1, {{0x27, 11}}},
    {1, 33, 1, {{0x58, 12}}},
    {1, 34, 1, {{0x59, 12}}},
    {1, 35, 1, {{0x5A, 12}}},
    {1, 36, 1, {{0x5B, 12}}},
    {1, 37, 1, {{0x5C, 12}}},
    {1, 38, 1, {{0x5D, 12}}},
    {1, 39, 1, {{0x5E, 12}}},
    {1, 40, 1, {{0x5F, 12}}},
};
// clang-format on

constexpr TcoefLookup kLookup = BuildTcoefLookup(kTable);

// RMAX of last 0 by level 0..6.
constexpr uint8_t MP4DEC_Run00[7] = {0, 26, 10, 6, 2, 1, 1};

// The largest level that kTable codes for this last and run, or 0 if it has none: with last 0, run
// 5 gives 3, run 20 gives 1 and run 27 gives 0. It must agree with the level counts in kTable.
// MP4DEC_read_tcoef gets it for the escape codes.
int get_b20_lmax(uint32_t last, uint32_t run) {
    if (last == 0) {
        if (run == 0) {
            return 12;
        }
        if (run == 1) {
            return 6;
        }
        if (run == 2) {
            return 4;
        }
        return run <= 6 ? 3 : (run <= 10 ? 2 : (run <= 26 ? 1 : 0));
    }
    return run == 0 ? 3 : (run == 1 ? 2 : (run <= 40 ? 1 : 0));
}

// The reverse bound: the longest run kTable codes for this last and level. With last 0, level 4
// gives 2, since only runs 0 to 2 have four levels or more. Levels above 6 occur only with run 0,
// so they give 0, as do levels without a code.
int get_b22_rmax(uint32_t last, uint32_t level) {
    if (last == 0) {
        return level <= 6 ? MP4DEC_Run00[level] : 0;
    }
    return level == 1 ? 40 : (level == 2 ? 1 : 0);
}

int16_t Saturate(int v) {
    return static_cast<int16_t>(v < -2048 ? -2048 : (v > 2047 ? 2047 : v));
}

// Decodes `count` blocks with `dequant`(level, raster position) storing each
// value; `finish`(block) runs after each complete block. A coefficient
// placed past position 63 ends the macroblock's coefficients (false). The
// codes of the table (levels up to 12, most codes) are read here, the value
// by `plain`(level, negative, raster position); escapes and invalid
// patterns by the general reader.
template <typename Bits, typename Plain, typename Dequant, typename Finish>
bool InterBlock(Bits in, int16_t* block, const uint8_t* order, Plain& plain, Dequant& dequant,
                Finish& finish) {
    // The loop's own increment steps past the coefficient just stored, and the run is added on
    // top: a first code with run 2 lands on 2, a next one with run 0 on 3. Counting starts at 0
    // because an inter block has no separate DC.
    for (int index = 0;; ++index) {
        const uint64_t w = in.Window();
        const uint32_t bits = static_cast<uint32_t>(w >> 51);  // 12 bits and a sign
        // (The escape's prefix has no entry of its own: len 0.)
        const TcoefEntry e = kLookup[bits >> 1];
        if (e.len != 0) {
            // The sign bit follows the code, hence the extra bit. In the 13 bits it sits at
            // position 12 - len: after a 2-bit code, in bit 10.
            in.Skip(e.len + 1u);
            index += e.run;
            // Checked before `order` is read, so a run that is too long cannot index past its 64
            // entries. `finish` is skipped for such a block, but the reader's own Finish runs on
            // every way out.
            if (index > 63) {
                in.Finish();
                return false;
            }
            const int at = order[index];
            block[at] = plain(e.level, ((bits >> (12 - e.len)) & 1) != 0, at);
            if (e.last != 0) {
                break;
            }
            continue;
        }
        uint32_t last;
        uint32_t run;
        int level;
        // Reads from the same position, as nothing was skipped above, and returns a level that
        // already carries its sign.
        MP4DEC_read_tcoef(in, kLookup, get_b20_lmax, get_b22_rmax, &last, &run, &level);
        index += static_cast<int>(run);
        if (index > 63) {
            in.Finish();
            return false;
        }
        const int at = order[index];
        block[at] = dequant(level, at);
        if (last != 0) {
            break;
        }
    }
    in.Finish();
    finish(block);
    return true;
}

// Blocks lie 64 coefficients apart and must be zero on entry, since only coded positions are
// stored. When one block fails, the remaining ones are left unread and the caller gets no result
// to test.
template <typename Plain, typename Dequant, typename Finish>
void InterBlocks(Bitstream* bs, int16_t* blocks, int count, int scan, Plain plain, Dequant dequant,
                 Finish finish) {
    const uint8_t* order = MP4DEC_SCAN[scan];
    for (int b = 0; b < count; ++b) {
        int16_t* block = blocks + 64 * b;
        // Chosen anew for each block, because the one before moved the position: the cached reader
        // when BitstreamRoom grants 240, otherwise the reader over the unit. Both run the same
        // InterBlock.
        const bool whole = BitstreamRoom(*bs, 240)
                               ? InterBlock(CachedBits(bs), block, order, plain, dequant, finish)
                               : InterBlock(BitsOfUnit{bs}, block, order, plain, dequant, finish);
        if (!whole) {
            return;
        }
    }
}

}  // namespace

void MP4DEC_inter_block_h263_vld(Bitstream* bs, int16_t* blocks, int count, int scan, int q,
                                 const int16_t* /*weights*/) {
    // `add` is odd for either parity of q, so every reconstructed magnitude is odd before
    // saturation: level 3 gives 30 + 5 = 35 at q 5 and 24 + 3 = 27 at q 4.
    const int add = (q & 1) != 0 ? q : q - 1;
    // A level of the table (at most 12) stays inside the range: 2 * 31 * 12 + 31.
    static_assert(2 * 31 * 12 + 31 <= 2047);
    InterBlocks(
        bs, blocks, count, scan,
        [&](int level, bool negative, int) {
            // No saturation is needed here for q up to 31: the largest magnitude is 775, as
            // asserted above.
            const int mag = 2 * q * level + add;
            return static_cast<int16_t>(negative ? -mag : mag);
        },
        [&](int level, int) {
            // An escape can carry a level beyond the table's 12, so this path saturates.
            return Saturate(level < 0 ? 2 * q * level - add : 2 * q * level + add);
        },
        [](int16_t*) {});
}

void MP4DEC_inter_block_mpeg_vld(Bitstream* bs, int16_t* blocks, int count, int scan, int q,
                                 const int16_t* weights) {
    // Only the low bit matters: it is the parity of the sum of the values stored in the current
    // block. The lambdas are passed on by value but capture this by reference, so all copies
    // update the same variable.
    int parity = 0;
    const auto dequant = [&](int level, int at) {
        const int mag = level < 0 ? -level : level;
        // The shift works on the magnitude and the sign is applied after it, so rounding is
        // towards zero for both signs. Level 1 with q 4 and weight 16 gives (3 * 4 * 16) >> 4 =
        // 12, and level -1 gives -12.
        const int f = ((2 * mag + 1) * q * weights[at]) >> 4;
        const int16_t v = Saturate(level < 0 ? -f : f);
        // Takes the saturated value, the one the transform will see. Positions without a code are
        // zero and cannot change the parity.
        parity ^= v;
        return v;
    };
    InterBlocks(
        bs, blocks, count, scan,
        [&](int level, bool negative, int at) { return dequant(negative ? -level : level, at); },
        dequant,
        [&](int16_t* block) {
            // Mismatch control: an even sum is made odd by flipping the low bit of the last
            // coefficient. A block holding just 12 gets a 1 at position 63. It has to wait for the
            // whole block, as position 63 may itself be coded.
            if ((parity & 1) == 0) {
                block[63] = static_cast<int16_t>(block[63] ^ 1);
            }
            // The next block of the same call starts its sum afresh.
            parity = 0;
        });
}

}  // namespace mp4dec
