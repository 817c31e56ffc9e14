// Intra coefficient codes (ISO/IEC 14496-2 Table B-16) with the three
// escape forms (clause 6.3.8, Tables B-19 and B-21).
#include <array>

#include "decoding.h"
#include "tcoef.h"

namespace mp4dec {

namespace {

using RunCodes = TcoefRun<27>;

// Each entry reads last flag, run, number of levels, then one code and its bit length per level,
// starting at level 1. In {0, 3, 4, ...} a run of 3 has levels 1 to 4, and level 2 is the 8-bit
// code 0x1B. The counts must agree with MP4DEC_Last0 and MP4DEC_Last1 below.
constexpr RunCodes kTable[] = {
    {0, 0, 27, {{0x2, 2},  {0x6, 3},   {0xF, 4},   {0xD, 5},   {0xC, 5},   {0x15, 6}, {0x13, 6},
                {0x12, 6}, {0x17, 7},  {0x1F, 8},  {0x1E, 8},  {0x1D, 8},  {0x25, 9}, {0x24, 9},
                {0x23, 9}, {0x21, 9},  {0x21, 10}, {0x20, 10}, {0xF, 10},  {0xE, 10}, {0x7, 11},
                {0x6, 11}, {0x20, 11}, {0x21, 11}, {0x50, 12}, {0x51, 12}, {0x52, 12}}},
    {0,
     1,
     10,
     {{0xE, 4},
      {0x14, 6},
      {0x16, 7},
      {0x1C, 8},
      {0x20, 9},
      {0x1F, 9},
      {0xD, 10},
      {0x22, 11},
      {0x53, 12},
      {0x55, 12}}},
    {0, 2, 5, {{0xB, 5}, {0x15, 7}, {0x1E, 9}, {0xC, 10}, {0x56, 12}}},
    {0, 3, 4, {{0x11, 6}, {0x1B, 8}, {0x1D, 9}, {0xB, 10}}},
    {0, 4, 3, {{0x10, 6}, {0x22, 9}, {0xA, 10}}},
    {0, 5, 3, {{0xD, 6}, {0x1C, 9}, {0x8, 10}}},
    {0, 6, 3, {{0x12, 7}, {0x1B, 9}, {0x54, 12}}},
    {0, 7, 3, {{0x14, 7}, {0x1A, 9}, {0x57, 12}}},
    {0, 8, 2, {{0x19, 8}, {0x9, 10}}},
    {0, 9, 2, {{0x18, 8}, {0x23, 11}}},
    {0, 10, 1, {{0x17, 8}}},
    {0, 11, 1, {{0x19, 9}}},
    {0, 12, 1, {{0x18, 9}}},
    {0, 13, 1, {{0x7, 10}}},
    {0, 14, 1, {{0x58, 12}}},
    {1,
     0,
     8,
     {{0x7, 4}, {0xC, 6}, {0x16, 8}, {0x17, 9}, {0x6, 10}, {0x5, 11}, {0x4, 11}, {0x59, 12}}},
    {1, 1, 3, {{0xF, 6}, {0x16, 9}, {0x5, 10}}},
    {1, 2, 2, {{0xE, 6}, {0x4, 10}}},
    {1, 3, 2, {{0x11, 7}, {0x24, 11}}},
    {1, 4, 2, {{0x10, 7}, {0x25, 11}}},
    {1, 5, 2, {{0x13, 7}, {0x5A, 12}}},
    {1, 6, 2, {{0x15, 8}, {0x5B, 12}}},
    {1, 7, 1, {{0x14, 8}}},
    {1, 8, 1, {{0x13, 8}}},
    {1, 9, 1, {{0x1A, 8}}},
    {1, 10, 1, {{0x15, 9}}},
    {1, 11, 1, {{0x14, 9}}},
    {1, 12, 1, {{0x13, 9}}},
    {1, 13, 1, {{0x12, 9}}},
    {1, 14, 1, {{0x11, 9}}},
    {1, 15, 1, {{0x26, 11}}},
    {1, 16, 1, {{0x27, 11}}},
    {1, 17, 1, {{0x5C, 12}}},
    {1, 18, 1, {{0x5D, 12}}},
    {1, 19, 1, {{0x5E, 12}}},
    {1, 20, 1, {{0x5F, 12}}},
};

// Built from kTable at compile time, so decoding a block needs no set-up call.
constexpr TcoefLookup kLookup = BuildTcoefLookup(kTable);

// LMAX (Table B-19): the largest level of each run.
constexpr uint8_t MP4DEC_Last0[15] = {27, 10, 5, 4, 3, 3, 3, 3, 2, 2, 1, 1, 1, 1, 1};
constexpr uint8_t MP4DEC_Last1[21] = {8, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1,
                                      1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// RMAX (Table B-21): the largest run of each level.
constexpr uint8_t MP4DEC_Run0[11] = {0, 14, 9, 7, 3, 2, 1, 1, 1, 1, 1};
// Indexed by level, so entry 0 is only a filler.
constexpr uint8_t MP4DEC_Run1[4] = {0, 20, 6, 1};

// Gives 0 for a run that has no code in kTable, which also keeps the index inside the array.
int Lmax(uint32_t last, uint32_t run) {
    if (last == 0) {
        return run < 15 ? MP4DEC_Last0[run] : 0;
    }
    return run < 21 ? MP4DEC_Last1[run] : 0;
}

int Rmax(uint32_t last, uint32_t level) {
    if (last == 0) {
        // Levels of 11 and more occur only with run 0, so 0 is their true maximum; for last = 1
        // the same holds from level 4.
        return level < 11 ? MP4DEC_Run0[level] : 0;
    }
    return level < 4 ? MP4DEC_Run1[level] : 0;
}

}  // namespace

namespace {

// Reads codes until one carries the last flag or the position leaves the block. Only coded
// positions are written, so the caller must supply zeros elsewhere.
template <typename Bits>
void IntraBlock(Bits in, int16_t* block, int scan, int first) {
    const uint8_t* order = MP4DEC_SCAN[scan];
    int index = first;
    // The increment steps past the coefficient just stored, and the run is added on top: from
    // position 1, a run of 2 stores at 3, and a following run of 0 stores at 4.
    for (;; ++index) {
        uint32_t last;
        uint32_t run;
        int level;
        MP4DEC_read_tcoef(in, kLookup, Lmax, Rmax, &last, &run, &level);
        index += static_cast<int>(run);
        // Past the end the position wraps, so 70 becomes 6 and the write stays within the 64
        // entries. Decoding of the block ends here whatever the last flag says.
        if (index > 63) {
            block[order[index & 63]] = static_cast<int16_t>(level);
            break;
        }
        block[order[index]] = static_cast<int16_t>(level);
        if (last != 0) {
            break;
        }
    }
    in.Finish();
}

}  // namespace

// The 240 is the bound in bytes: 64 * 30 = 1920 bits. Both readers run the same loop.
void MP4DEC_intra_block_vld(Bitstream* bs, int16_t* block, int scan, int first) {
    // A block holds at most 64 codes of at most 30 bits.
    if (BitstreamRoom(*bs, 240)) {
        IntraBlock(CachedBits(bs), block, scan, first);
    } else {
        IntraBlock(BitsOfUnit{bs}, block, scan, first);
    }
}

}  // namespace mp4dec
