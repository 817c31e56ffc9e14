/*
 * Writes the slice data of a picture as random CAVLC macroblocks. For each address Slice either
 * extends a skip run or writes the run and lets Macroblock choose intra, P or B syntax, which ends
 * in coded_block_pattern, a QP change and the residual blocks. Block returns how many coefficients
 * it wrote, and Residual stores that in the macroblock's CavlcMb record, from which Nc picks the
 * code table of later blocks. Macroblocks therefore have to be written in rising address order,
 * and the records have to last for the whole picture.
 */
#include "gen_cavlc.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "stream_builder.h"

namespace avctest {
namespace gen {

namespace {

// ITU-T H.264 Table 9-5: coeff_token for TotalCoeff 0 to 3 by
// TrailingOnes, for 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8 and nC = -1. The
// generator writes at most three coefficients a block, so a neighbour
// counts above 3 only as an I_PCM macroblock (16), which takes nC to 8 or
// more, the fixed-length column.
const char* const kCoeffToken[4][4][4] = {
    {{"1"},
     {"000101", "01"},
     {"00000111", "000100", "001"},
     {"000000111", "00000110", "0000101", "00011"}},
    {{"11"}, {"001011", "10"}, {"000111", "00111", "011"}, {"0000111", "001010", "001001", "0101"}},
    {{"1111"},
     {"001111", "1110"},
     {"001011", "01111", "1101"},
     {"001000", "01100", "01110", "1100"}},
    {{"01"},
     {"000111", "1"},
     {"000100", "000110", "001"},
     {"000011", "0000011", "0000010", "000101"}},
};
// Tables 9-7 and 9-9a: total_zeros for TotalCoeff 1 to 3, 4x4 blocks (up to
// 5 zeros, the first six scanning positions) and chroma DC.
const char* const kTotalZeros[3][6] = {{"1", "011", "010", "0011", "0010", "00011"},
                                       {"111", "110", "101", "100", "011", "0101"},
                                       {"0101", "111", "110", "101", "0100", "0011"}};
// Four coefficients leave at most 4 - TotalCoeff zeros, so the rows shrink from four entries to
// two and the rest are null.
const char* const kTotalZerosDc[3][4] = {{"1", "01", "001", "000"}, {"1", "01", "00"}, {"1", "0"}};
// Table 9-10: run_before by zerosLeft 1 to 6.
const char* const kRunBefore[6][7] = {{"1", "0"},
                                      {"1", "01", "00"},
                                      {"11", "10", "01", "00"},
                                      {"11", "10", "01", "001", "000"},
                                      {"11", "10", "011", "010", "001", "000"},
                                      {"11", "000", "001", "011", "010", "101", "100"}};
// Table 9-4 (chroma_format_idc 1): codeNum of each coded_block_pattern,
// found by searching the codeNum-ordered columns for Intra_4x4 and Inter.
const uint8_t kCbpIntra[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                               16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                               8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
// The index is the codeNum and the value the pattern: pattern 0 sits at index 0 here but at index
// 3 in the Intra table, so the two can't be swapped.
const uint8_t kCbpInter[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                               14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                               17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

// Writes a table string bit by bit, first character first. Unfilled table entries are null and
// must not be passed in.
void Code(BitWriter* w, const char* bits) {
    for (; *bits != 0; ++bits) {
        w->Bit(static_cast<uint32_t>(*bits - '0'));
    }
}

// What later macroblocks need of a written one: availability, intra modes
// and the coefficient counts that predict nC.
struct CavlcMb {
    // Compared with the current slice number in At(), so -1 keeps an unwritten macroblock
    // unavailable as long as slice numbers are not negative.
    int slice = -1;
    // Set only for Intra_4x4 macroblocks; the modes of others count as DC in prediction.
    bool inxn = false;
    int8_t modes[16] = {};
    uint8_t luma[16] = {};      // TotalCoeff per 4x4 block, 4 y + x
    uint8_t chroma[2][4] = {};  // per AC block, 2 y + x
};

// Serves one picture across several Slice calls. Records of earlier slices stay in mbs_ and are
// told apart by slice number alone, so each slice of a picture needs its own number.
class Coder {
public:
    Coder(Rng* rng, int cols, int rows, int max_qp, int level_cap_div)
        : rng_(rng),
          cols_(cols),
          rows_(rows),
          max_qp_(max_qp),
          level_cap_div_(level_cap_div),
          mbs_(static_cast<size_t>(cols * rows)) {}

    // Addresses run row by row, and end must not exceed cols * rows because mbs_ is indexed
    // unchecked. refs gives the number of references per list; a list that gets used needs at
    // least one, or the random range in Partitions is empty.
    void Slice(BitWriter* w, int slice, int type, int qp, const int refs[2], int first, int end) {
        w_ = w;
        slice_ = slice;
        type_ = type;
        qp_ = qp;
        refs_[0] = refs[0];
        refs_[1] = refs[1];
        int run = 0;
        for (int addr = first; addr < end; ++addr) {
            mx_ = addr % cols_;
            my_ = addr / cols_;
            CavlcMb& m = mbs_[static_cast<size_t>(addr)];
            // Clears whatever an earlier pass left. A skipped macroblock keeps these zero counts,
            // so it is available to its neighbours and adds 0 to their nC.
            m = CavlcMb{};
            m.slice = slice_;
            cur_ = &m;
            if (type_ != kI && rng_->Chance(type_ == kP ? 25 : 20)) {
                for (int8_t& md : m.modes) {
                    md = kModeDc;
                }
                ++run;
                continue;
            }
            if (type_ != kI) {
                w_->Ue(static_cast<uint32_t>(run));
                run = 0;
            }
            Macroblock();
        }
        // Skipped macroblocks at the end of the slice have no coded one after them to carry their
        // run, so it is written here.
        if (run > 0) {
            w_->Ue(static_cast<uint32_t>(run));
        }
    }

private:
    // Null outside the picture or when the macroblock belongs to another slice, since prediction
    // does not cross slice borders.
    const CavlcMb* At(int mx, int my) const {
        if (mx < 0 || my < 0 || mx >= cols_ || my >= rows_) {
            return nullptr;
        }
        const CavlcMb& m = mbs_[static_cast<size_t>(my * cols_ + mx)];
        return m.slice == slice_ ? &m : nullptr;
    }

    // The block at (x, y) in units of `size`-sample blocks of this
    // macroblock (x or y may be -1: a neighbour's); null when unavailable.
    const CavlcMb* Neighbour(int x, int y, int* bx, int* by, int size) const {
        // Coordinates inside the macroblock give the current record, so blocks already written
        // here serve as neighbours of the next ones.
        const CavlcMb* m = cur_;
        if (x < 0) {
            m = At(mx_ - 1, my_);
            // -1 becomes the last column of the left macroblock: 3 in the 4x4 luma grid, 1 in the
            // 2x2 chroma grid.
            x += size;
        } else if (y < 0) {
            m = At(mx_, my_ - 1);
            y += size;
        }
        *bx = x;
        *by = y;
        return m;
    }

    void Macroblock() {
        const int pick = rng_->Int(0, 99);
        const int offset = type_ == kI ? 0 : (type_ == kP ? 5 : 23);
        if (type_ == kI || pick < (type_ == kP ? 25 : 15)) {
            Intra(offset);
        } else if (type_ == kP) {
            PMb();
        } else {
            BMb();
        }
    }

    // --- intra ---------------------------------------------------------

    void Intra(int offset) {
        CavlcMb& m = *cur_;
        const bool top = At(mx_, my_ - 1) != nullptr;
        const bool left = At(mx_ - 1, my_) != nullptr;
        const bool top_left = At(mx_ - 1, my_ - 1) != nullptr;
        const int kind = rng_->Int(0, 99);
        // Of 100 draws, 3 give I_PCM, 47 Intra_16x16 and 50 Intra_4x4.
        if (kind < 3) {
            w_->Ue(static_cast<uint32_t>(offset + 25));
            WritePcmSamples(*w_,
                            [this](int, int) { return static_cast<uint8_t>(rng_->Int(1, 254)); });
            // A PCM block counts as 16 coefficients. Next to an empty block that gives nC = (16 +
            // 0 + 1) >> 1 = 8, which selects the fixed-length coeff_token.
            std::fill(std::begin(m.luma), std::end(m.luma), uint8_t{16});
            for (auto& c : m.chroma) {
                std::fill(std::begin(c), std::end(c), uint8_t{16});
            }
            for (int8_t& md : m.modes) {
                md = kModeDc;
            }
            return;
        }
        if (kind < 50) {
            const int mode = PickIntra16x16Mode(rng_, top, left, top_left);
            const bool luma = rng_->Chance(50);
            const int chroma = rng_->Int(0, 2);
            // The type itself carries mode and coded pattern, so no coded_block_pattern follows.
            // Mode 2 with chroma 1 and luma coded gives 1 + 2 + 4 + 12 = 19, or 24 in a P slice.
            w_->Ue(static_cast<uint32_t>(offset + 1 + mode + 4 * chroma + (luma ? 12 : 0)));
            for (int8_t& md : m.modes) {
                md = kModeDc;
            }
            ChromaMode(left, top, top_left);
            // Written even when nothing but the luma DC block follows, because Intra_16x16 always
            // has mb_qp_delta.
            QpDelta();
            Residual(true, (luma ? 15 : 0) | chroma << 4);
            return;
        }
        // Must be set before the loop: later blocks look up earlier ones of this same macroblock,
        // and mode_of would read them as DC without it.
        m.inxn = true;
        w_->Ue(static_cast<uint32_t>(offset));
        for (int k = 0; k < 16; ++k) {
            // Blocks go in coding order, 8x8 quadrant by quadrant and 2x2 within each. For k = 6,
            // x = 2 * 1 + 0 = 2 and y = 0 + 2 / 2 = 1.
            const int x = 2 * (k / 4 % 2) + k % 2;
            const int y = 2 * (k / 8) + k % 4 / 2;
            int ax, ay, bx, by;
            const CavlcMb* na = Neighbour(x - 1, y, &ax, &ay, 4);
            const CavlcMb* nb = Neighbour(x, y - 1, &bx, &by, 4);
            const auto mode_of = [](const CavlcMb* n, int x2, int y2) {
                return (n == nullptr || !n->inxn) ? kModeDc : n->modes[4 * y2 + x2];
            };
            // The predicted mode is the smaller of the left and upper modes, but DC as soon as
            // either neighbour is unavailable.
            const int pred = (na == nullptr || nb == nullptr)
                                 ? kModeDc
                                 : std::min(mode_of(na, ax, ay), mode_of(nb, bx, by));
            const int mode = PickIntraNxNMode(rng_, nb != nullptr, na != nullptr);
            if (mode == pred) {
                w_->Bit(1);
            } else {
                w_->Bit(0);
                // The predicted mode was ruled out by the 0 bit, so modes above it move down by
                // one: with pred 1, mode 0 is sent as 0 and mode 2 as 1.
                w_->Bits(static_cast<uint32_t>(mode < pred ? mode : mode - 1), 3);
            }
            m.modes[4 * y + x] = static_cast<int8_t>(mode);
        }
        ChromaMode(left, top, top_left);
        // The low four bits mark coded 8x8 luma quadrants. The upper part is 0 for no chroma, 1
        // for DC only and 2 for DC and AC.
        const int cbp = rng_->Int(0, 15) | rng_->Int(0, 2) << 4;
        CodedBlockPattern(cbp, kCbpIntra);
        // mb_qp_delta is present only when something is coded; writing it for pattern 0 would put
        // the reader out of step.
        if (cbp != 0) {
            QpDelta();
        }
        Residual(false, cbp);
    }

    // Takes left before top, while PickChromaMode takes top first, so the arguments change places
    // in the call.
    void ChromaMode(bool left, bool top, bool top_left) {
        w_->Ue(static_cast<uint32_t>(PickChromaMode(rng_, top, left, top_left)));
    }

    // --- inter ---------------------------------------------------------

    void RefIdx(int l, int r) {
        // With two references the index is a single inverted bit, so index 1 is written as 0. With
        // more it is an Exp-Golomb code, and with one nothing is written because the index can
        // only be 0.
        if (refs_[l] == 2) {
            w_->Bit(r == 0 ? 1 : 0);
        } else if (refs_[l] > 2) {
            w_->Ue(static_cast<uint32_t>(r));
        }
    }

    // Horizontal, then vertical difference in quarter samples: one in ten is drawn from the wide
    // range, up to 40 samples. The predicted vector is not worked out, so the final vector is
    // unknown here.
    void Mvd() {
        for (int c = 0; c < 2; ++c) {
            w_->Se(rng_->Chance(10) ? rng_->Int(-160, 160) : rng_->Int(-12, 12));
        }
    }

    // Partitions with their lists (bit 0 list 0, bit 1 list 1) and their
    // number of vector differences: reference indices list by list, then
    // vector differences list by list.
    void Partitions(int count, const int* lists, const int* mvds) {
        for (int l = 0; l < 2; ++l) {
            for (int p = 0; p < count; ++p) {
                // Direct partitions have mask 0 and write neither indices nor vectors.
                if ((lists[p] >> l) & 1) {
                    RefIdx(l, rng_->Int(0, refs_[l] - 1));
                }
            }
        }
        for (int l = 0; l < 2; ++l) {
            for (int p = 0; p < count; ++p) {
                if ((lists[p] >> l) & 1) {
                    for (int k = 0; k < mvds[p]; ++k) {
                        Mvd();
                    }
                }
            }
        }
    }

    // Shared end of P and B macroblocks. Their pattern is looked up in the Inter table, whose
    // order differs from the Intra one.
    void InterResidual() {
        for (int8_t& md : cur_->modes) {
            md = kModeDc;
        }
        const int cbp = rng_->Int(0, 15) | rng_->Int(0, 2) << 4;
        CodedBlockPattern(cbp, kCbpInter);
        if (cbp != 0) {
            QpDelta();
        }
        Residual(false, cbp);
    }

    void PMb() {
        const int mb_type = rng_->Int(0, 3);  // 16x16, 16x8, 8x16, 8x8
        w_->Ue(static_cast<uint32_t>(mb_type));
        const int lists[4] = {1, 1, 1, 1};
        if (mb_type < 3) {
            const int mvds[2] = {1, 1};
            Partitions(mb_type == 0 ? 1 : 2, lists, mvds);
        } else {
            // sub_mb_type 8x8, 8x4, 4x8, 4x4: 1, 2, 2, 4 vector differences.
            int mvds[4];
            // All four sub-types are written before the first reference index, so their vector
            // counts are gathered here and used afterwards.
            for (int k = 0; k < 4; ++k) {
                const int sub = rng_->Int(0, 3);
                w_->Ue(static_cast<uint32_t>(sub));
                mvds[k] = sub == 0 ? 1 : (sub == 3 ? 4 : 2);
            }
            Partitions(4, lists, mvds);
        }
        InterResidual();
    }

    void BMb() {
        // mb_type 0 direct, 1 to 3 16x16 L0, L1, Bi, 4 to 21 two partitions
        // (Table 7-14), 22 B_8x8.
        static const int kPairs[9][2] = {{1, 1}, {2, 2}, {1, 2}, {2, 1}, {1, 3},
                                         {2, 3}, {3, 1}, {3, 2}, {3, 3}};
        const int mb_type = rng_->Chance(20) ? 0 : rng_->Int(1, 22);
        w_->Ue(static_cast<uint32_t>(mb_type));
        if (mb_type == 0) {
        } else if (mb_type <= 3) {
            // Types 1, 2 and 3 equal the list mask: L0 is bit 0, L1 is bit 1 and Bi is both.
            const int lists[1] = {mb_type};
            const int mvds[1] = {1};
            Partitions(1, lists, mvds);
        } else if (mb_type <= 21) {
            // Each pair serves two neighbouring types, 16x8 and 8x16. Type 9 gives (9 - 4) / 2 =
            // 2, so L0 for the first partition and L1 for the second.
            const int* lists = kPairs[(mb_type - 4) / 2];
            const int mvds[2] = {1, 1};
            Partitions(2, lists, mvds);
        } else {
            // sub_mb_type (Table 7-18): 0 direct, 1 to 3 8x8, 4 to 9 8x4 and
            // 4x8, 10 to 12 4x4, of L0, L1 and Bi in turn.
            static const int kSubLists[13] = {0, 1, 2, 3, 1, 1, 2, 2, 3, 3, 1, 2, 3};
            static const int kSubMvds[13] = {0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 4, 4, 4};
            int lists[4];
            int mvds[4];
            for (int k = 0; k < 4; ++k) {
                const int sub = rng_->Int(0, 12);
                w_->Ue(static_cast<uint32_t>(sub));
                // Sub-type 9, for example, has mask 3 and count 2, so it writes two differences
                // for each list, four in all.
                lists[k] = kSubLists[sub];
                mvds[k] = kSubMvds[sub];
            }
            Partitions(4, lists, mvds);
        }
        InterResidual();
    }

    // --- coded_block_pattern, QP, residual --------------------------------

    void CodedBlockPattern(int cbp, const uint8_t* table) {
        // The callers' patterns run from 0 to 47 and each is in both tables. A value outside that
        // range would write nothing.
        for (int code = 0; code < 48; ++code) {
            if (table[code] == cbp) {
                w_->Ue(static_cast<uint32_t>(code));
                return;
            }
        }
    }

    // Changes qp_, which carries over to the next macroblock as the delta is relative. A step that
    // leaves 14 to max_qp_ is turned round: at 15, -3 would give 12, so +3 gives 18. The turned
    // step isn't tested again, so the bounds hold if the slice starts within them and max_qp_ is
    // at least 19.
    void QpDelta() {
        int delta = 0;
        if (rng_->Chance(30)) {
            delta = rng_->Int(-3, 3);
            if (qp_ + delta < 14 || qp_ + delta > max_qp_) {
                delta = -delta;
            }
        }
        w_->Se(delta);
        qp_ += delta;
    }

    int Nc(int x, int y, bool chroma, int plane) const {
        int ax, ay, bx, by;
        const int size = chroma ? 2 : 4;
        const CavlcMb* a = Neighbour(x - 1, y, &ax, &ay, size);
        const CavlcMb* b = Neighbour(x, y - 1, &bx, &by, size);
        const auto count = [&](const CavlcMb* n, int x2, int y2) {
            return chroma ? n->chroma[plane][2 * y2 + x2] : n->luma[4 * y2 + x2];
        };
        // The rounded mean of both counts, for example (3 + 16 + 1) >> 1 = 10. With one neighbour
        // its count is used alone, with none 0.
        if (a != nullptr && b != nullptr) {
            return (count(a, ax, ay) + count(b, bx, by) + 1) >> 1;
        }
        if (a != nullptr) {
            return count(a, ax, ay);
        }
        return b != nullptr ? count(b, bx, by) : 0;
    }

    void Residual(bool i16, int cbp) {
        CavlcMb& m = *cur_;
        if (i16) {
            // The DC block borrows the nC of block 0 and its count is dropped; the record keeps
            // the AC counts only.
            Block(Nc(0, 0, false, 0), 16, false);
        }
        for (int k = 0; k < 16; ++k) {
            const int x = 2 * (k / 4 % 2) + k % 2;
            const int y = 2 * (k / 8) + k % 4 / 2;
            // Blocks of an uncoded quadrant keep count 0. Block (2, 1) belongs to bit 2 * 0 + 1 =
            // 1.
            if (!((cbp >> (2 * (y / 2) + x / 2)) & 1)) {
                continue;
            }
            // Stored at once because the next block's nC may depend on it. Intra_16x16 blocks have
            // 15 coefficients left, their DC having gone out already.
            m.luma[4 * y + x] =
                static_cast<uint8_t>(Block(Nc(x, y, false, 0), i16 ? 15 : 16, false));
        }
        // The DC blocks of both planes come before any chroma AC block.
        if ((cbp >> 4) != 0) {
            for (int p = 0; p < 2; ++p) {
                Block(-1, 4, true);
            }
        }
        if ((cbp >> 4) == 2) {
            for (int p = 0; p < 2; ++p) {
                for (int k = 0; k < 4; ++k) {
                    m.chroma[p][k] =
                        static_cast<uint8_t>(Block(Nc(k & 1, k >> 1, true, p), 15, false));
                }
            }
        }
    }

    int LevelCap() const {
        // The cap shrinks as the quantiser step doubles every 6 QP. With a divisor of 1, QP 14
        // gives 1500 / 100 = 15, cut to 7; QP 26 gives 1500 / 400 = 3; QP 40 gives 0, raised to 1.
        // At most 7 also keeps the levels clear of the escape codes, which Block does not write.
        return std::min(7, std::max(1, 1500 / (25 << (qp_ / 6)) / level_cap_div_));
    }

    // residual_block_cavlc of up to three coefficients among the first six
    // (chroma DC: four) positions; the TotalCoeff.
    int Block(int nc, int max_coeff, bool chroma_dc) {
        int coeff[16] = {};
        const int span = std::min(6, max_coeff);
        int total = rng_->Chance(35) ? 0 : rng_->Int(1, 3);
        // Taken positions are drawn again. The loop ends because there are at least four positions
        // for at most three coefficients.
        for (int placed = 0; placed < total;) {
            const int pos = rng_->Int(0, span - 1);
            if (coeff[pos] == 0) {
                const int level = rng_->Chance(60) ? 1 : rng_->Int(1, LevelCap());
                coeff[pos] = rng_->Chance(50) ? level : -level;
                ++placed;
            }
        }
        // Levels from the highest position down.
        int levels[3];
        int positions[3];
        int n = 0;
        for (int i = span - 1; i >= 0; --i) {
            if (coeff[i] != 0) {
                levels[n] = coeff[i];
                positions[n] = i;
                ++n;
            }
        }
        // Trailing ones are the unbroken run of +-1 from the highest position: 1, -1, 3 has two,
        // while 2, 1, 1 has none.
        int ones = 0;
        while (ones < n && ones < 3 && std::abs(levels[ones]) == 1) {
            ++ones;
        }
        const int table = chroma_dc ? 3 : (nc < 2 ? 0 : (nc < 4 ? 1 : (nc < 8 ? 2 : -1)));
        if (table < 0) {
            // Fixed six-bit code for nC of 8 or more: three coefficients with one trailing one
            // give 2 << 2 | 1 = 9, and an empty block is 3.
            w_->Bits(total == 0 ? 3u : static_cast<uint32_t>((total - 1) << 2 | ones), 6);
        } else {
            Code(w_, kCoeffToken[table][total][ones]);
        }
        if (total == 0) {
            return 0;
        }
        for (int i = 0; i < ones; ++i) {
            w_->Bit(levels[i] < 0 ? 1 : 0);
        }
        // A start at 1 applies only to blocks of more than 10 coefficients, which don't occur
        // here.
        int suffix_length = 0;
        for (int i = ones; i < n; ++i) {
            // Signs alternate: 1, -1, 2, -2 become 0, 1, 2, 3.
            int code = levels[i] > 0 ? 2 * levels[i] - 2 : -2 * levels[i] - 1;
            // With fewer than three trailing ones this level can't be +-1, or it would have been
            // counted as one, so the codes move down by 2 and level 2 becomes 0.
            if (i == ones && ones < 3) {
                code -= 2;
            }
            // The quotient goes out as zeros ended by a 1, the remainder as suffix bits. With
            // suffix length 1, level -3 has code 5: 001, then 1.
            const int prefix = code >> suffix_length;
            for (int z = 0; z < prefix; ++z) {
                w_->Bit(0);
            }
            w_->Bit(1);
            if (suffix_length > 0) {
                w_->Bits(static_cast<uint32_t>(code & ((1 << suffix_length) - 1)), suffix_length);
            }
            if (suffix_length == 0) {
                suffix_length = 1;
            }
            // Large levels lengthen the suffix for the next one: after a first level of 4 it goes
            // from 0 to 1 and, as 4 > 3, on to 2.
            if (std::abs(levels[i]) > (3 << (suffix_length - 1)) && suffix_length < 6) {
                ++suffix_length;
            }
        }
        // Zeros below the highest coefficient: positions 5 and 2 give 5 + 1 - 2 = 4.
        const int zeros = positions[0] + 1 - total;
        if (total < max_coeff) {
            Code(w_, chroma_dc ? kTotalZerosDc[total - 1][zeros] : kTotalZeros[total - 1][zeros]);
        }
        int left = zeros;
        // The lowest coefficient's run is never sent, as it is whatever remains. For positions 5
        // and 2 with 4 zeros left, the run is 2, written as 01, and the other 2 are implied.
        for (int i = 0; i + 1 < n && left > 0; ++i) {
            const int run = positions[i] - positions[i + 1] - 1;
            Code(w_, kRunBefore[std::min(left, 6) - 1][run]);
            left -= run;
        }
        return total;
    }

    // Borrowed from the caller and must outlive the coder. Each draw moves the sequence on, so
    // adding or reordering draws changes the rest of the stream for a given seed.
    Rng* rng_;
    int cols_, rows_;
    int max_qp_;
    // Used as a divisor in LevelCap, so it must not be 0.
    int level_cap_div_;
    // Sized once in the constructor, which keeps cur_ and the neighbour pointers valid.
    std::vector<CavlcMb> mbs_;
    CavlcMb* cur_ = nullptr;
    BitWriter* w_ = nullptr;
    int mx_ = 0, my_ = 0;
    int slice_ = 0;
    int type_ = kI;
    int qp_ = 26;
    int refs_[2] = {1, 1};
};

}  // namespace

// Gives the nested class named in the header its body, while Coder itself stays local to this
// source.
class CavlcPictureCoder::Impl : public Coder {
public:
    using Coder::Coder;
};

CavlcPictureCoder::CavlcPictureCoder(Rng* rng, int cols, int rows, int max_qp, int level_cap_div)
    : impl_(std::make_unique<Impl>(rng, cols, rows, max_qp, level_cap_div)) {}

// Defined here because unique_ptr can only delete Impl where the type is complete.
CavlcPictureCoder::~CavlcPictureCoder() = default;

void CavlcPictureCoder::Slice(BitWriter* w, int slice, int type, int qp, const int refs[2],
                              int first, int end) {
    impl_->Slice(w, slice, type, qp, refs, first, end);
}

}  // namespace gen
}  // namespace avctest
