/*
 * Writes random H.264 slice data in CABAC form: it draws the value of each syntax element from the
 * Rng, turns it into bins and codes them with contexts picked from the left and upper neighbours.
 * Slice() sets up the engine and contexts, then Macroblock() walks the addresses and branches to
 * the intra, P or B writer, and these end in the QP change and residual. What a macroblock wrote
 * is kept in its Mb record, because later macroblocks derive their context choices from it as a
 * decoder would. Elements must therefore be written in syntax order, and a record must be filled
 * before a later element reads it. CabacPictureCoder is a thin shell that forwards to this coder.
 */
#include "gen_cabac.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "cabac.h"
#include "cabac_writer.h"
#include "stream_builder.h"

namespace avctest {
namespace gen {

namespace {

// ITU-T H.264 Table 9-43: ctxIdxInc of significant_coeff_flag of 8x8
// blocks by scanning position, frame and field coded, and of
// last_significant_coeff_flag.
constexpr uint8_t kSig8x8Inc[2][63] = {
    {0,  1,  2, 3, 4, 5,  5,  4,  4,  3, 3, 4,  4,  4,  5,  5,  4,  4,  4,  4,  3,
     3,  6,  7, 7, 7, 8,  9,  10, 9,  8, 7, 7,  6,  11, 12, 13, 11, 6,  7,  8,  9,
     14, 10, 9, 8, 6, 11, 12, 13, 11, 6, 9, 14, 10, 9,  11, 12, 13, 11, 14, 10, 12},
    {0,  1,  1,  2,  2,  3,  3,  4,  5,  6,  7,  7,  7, 8,  4,  5,  6,  9,  10, 10, 8,
     11, 12, 11, 9,  9,  10, 10, 8,  11, 12, 11, 9,  9, 10, 10, 8,  11, 12, 11, 9,  9,
     10, 10, 8,  13, 13, 9,  9,  10, 10, 8,  13, 13, 9, 9,  10, 10, 14, 14, 14, 14, 14}};
// Used for frame and field coding alike, while the significance increments above have one row for
// each.
constexpr uint8_t kLast8x8Inc[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                     2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
                                     4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};
// ctxIdxOffset + ctxBlockCatOffset by block category 0 to 4, [frame, field].
constexpr int kSigBase[2][5] = {{105, 120, 134, 149, 152}, {277, 292, 306, 321, 324}};
// Rows are frame and field, columns are block categories 0 to 4. The 8x8 category has its own
// bases below, since its increments come from tables and not straight from the scan position.
constexpr int kLastBase[2][5] = {{166, 181, 195, 210, 213}, {338, 353, 367, 382, 385}};
// Indexed by category, with entry 5 for 8x8 luma blocks. From each base, offsets 0 to 4 serve the
// first bin of a level and offsets from 5 upwards the later bins.
constexpr int kLevelBase[6] = {227, 237, 247, 257, 266, 426};
constexpr int kSig8x8Base[2] = {402, 436};
constexpr int kLast8x8Base[2] = {417, 451};
// Categories 1 and 4 have 15 coefficients because their DC value travels in a separate block, of
// category 0 or 3.
constexpr int kMaxCoeff[6] = {16, 15, 16, 4, 15, 64};

// Intra prediction modes the generator uses (their neighbours are checked).

// What the syntax of later macroblocks needs to know of a decoded one.
struct Mb {
    int slice = -1;  // -1: not decoded
    // i16 and inxn are both false for I_PCM and inter macroblocks. direct also covers B_Skip, so
    // the mb_type context rule needs just one test.
    bool skip = false, intra = false, i16 = false, inxn = false, t8 = false, direct = false;
    bool pcm = false;
    bool dir8[4] = {};  // B_Direct_8x8 sub-macroblocks
    // I_PCM stores 0x2F, which reads as luma 15 and chroma pattern 2, so that neighbours see
    // everything as coded.
    int cbp = 0;        // luma bits 0-3, chroma pattern << 4
    int chroma_mode = 0;
    bool dc[3] = {};                                          // luma DC, Cb DC, Cr DC coded
    uint8_t coded[16] = {};                                   // luma 4x4 blocks, 4 y + x
    uint8_t cac[2][4] = {};                                   // chroma AC blocks, 2 y + x
    // -1 marks an unused list. Direct blocks and B_Skip hold 0, and the context rule for ref_idx
    // has to exclude them by their flags.
    int8_t ref[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};  // per 8x8 block
    // Indexed by list, 4x4 block (4 y + x) and component. It stays zero for skipped, intra and
    // direct macroblocks and for unused lists, so Mvd() can sum neighbours without asking for
    // their type.
    int16_t mvd[2][16][2] = {};
    int8_t modes[16] = {};  // Intra 4x4 / 8x8 modes per 4x4 block
};

// One picture (frame or field) written macroblock by macroblock.
class Coder {
public:
    // max_qp bounds the QP changes; level_cap_div divides the level cap
    // where scaling matrices weigh coefficients more than the flat one.
    Coder(Rng* rng, int cols, int rows, bool field, bool t8_mode, int max_qp, int level_cap_div)
        : rng_(rng),
          cols_(cols),
          rows_(rows),
          field_(field),
          t8_mode_(t8_mode),
          max_qp_(max_qp),
          level_cap_div_(level_cap_div),
          mbs_(static_cast<size_t>(cols * rows)) {}

    // The slice data of macroblocks [first, end) after the header.
    void Slice(BitWriter* w, int slice, int type, int qp, int init_idc, const int refs[2],
               int first, int end) {
        // mbs_ is not cleared between slices. The slice number stored in each record decides
        // availability, so two slices of a picture need different numbers or they would take each
        // other's macroblocks as neighbours.
        slice_ = slice;
        type_ = type;
        qp_ = qp;
        refs_[0] = refs[0];
        refs_[1] = refs[1];
        last_qp_delta_ = 0;
        CabacWriter cw(w);
        cw_ = &cw;
        w_ = w;
        const int8_t(*mn)[2] =
            type == kI ? avcdec::CABAD_CTX_INIT_I : avcdec::CABAD_CTX_INIT_PB[init_idc];
        // Contexts start from the slice QP, not from the QP reached later through mb_qp_delta.
        // They are set once per slice and then adapt with every bin coded through them.
        for (int i = 0; i < avcdec::kCabacContexts; ++i) {
            ctx_[i] = CabacWriter::Init(mn[i][0], mn[i][1], qp);
        }
        // The terminate bin follows each macroblock, skipped ones included. For the last one it is
        // 1 and flushes the engine; the flush ends in a 1 bit, which the standard lets double as
        // the RBSP stop bit. An empty range writes nothing, not even that flush.
        for (int addr = first; addr < end; ++addr) {
            Macroblock(addr);
            cw.Terminate(addr == end - 1 ? 1 : 0);
        }
        // The writer lives on this function's stack, so the pointer must not outlast the call.
        cw_ = nullptr;
    }

private:
    // Coding a bin also adapts its context, so an extra, missing or swapped bin changes the coding
    // of what follows in the slice.
    void Bin(int ctx, int b) { cw_->Decision(&ctx_[ctx], b); }
    void Bypass(int b) { cw_->Bypass(b); }

    const Mb* At(int mx, int my) const {
        // Without the column test, the left neighbour of column 0 would resolve to the last
        // macroblock of the row above.
        if (mx < 0 || my < 0 || mx >= cols_ || my >= rows_) {
            return nullptr;
        }
        // A macroblock of another slice counts as absent, just as one outside the picture does,
        // because CABAC contexts do not reach across slices.
        const Mb& m = mbs_[static_cast<size_t>(my * cols_ + mx)];
        return m.slice == slice_ ? &m : nullptr;
    }
    const Mb* LeftMb() const { return At(mx_ - 1, my_); }
    const Mb* TopMb() const { return At(mx_, my_ - 1); }

    // A neighbouring 4x4 block (x, y may be -1): the macroblock and the
    // block's coordinates in it; null when unavailable.
    const Mb* Neighbour(int x, int y, int* bx, int* by, int size = 4) const {
        // Callers step one block left or one block up, so at most one coordinate is negative. With
        // size 4, block (-1, 2) becomes block (3, 2) of the left macroblock; chroma AC passes size
        // 2, where (-1, 1) becomes (1, 1). The coordinates are set even when the result is null.
        const Mb* m = cur_;
        if (x < 0) {
            m = LeftMb();
            x += size;
        } else if (y < 0) {
            m = TopMb();
            y += size;
        }
        *bx = x;
        *by = y;
        return m;
    }

    // Clears the record, then draws the skip flag and the macroblock kind. The record must be
    // reset first, since the writers set just the fields that differ from the defaults.
    void Macroblock(int addr) {
        mx_ = addr % cols_;
        my_ = addr / cols_;
        Mb& m = mbs_[static_cast<size_t>(addr)];
        m = Mb{};
        cur_ = &m;
        const Mb* a = LeftMb();
        const Mb* b = TopMb();
        if (type_ != kI) {
            const int skip_pct = type_ == kP ? 25 : 20;
            const bool skip = rng_->Chance(skip_pct);
            // The increment counts neighbours that are present and not skipped, giving 0 to 2 on
            // top of base 11 for P or 24 for B.
            const auto cond = [](const Mb* n) { return n != nullptr && !n->skip; };
            Bin((type_ == kP ? 11 : 24) + cond(a) + cond(b), skip ? 1 : 0);
            if (skip) {
                // This path returns before the common assignment below, so the slice number is set
                // here; otherwise neighbours would treat the skipped macroblock as absent.
                m.slice = slice_;
                m.skip = true;
                m.direct = type_ == kB;
                for (int k = 0; k < 4; ++k) {
                    m.ref[0][k] = 0;
                    m.ref[1][k] = type_ == kB ? 0 : -1;
                }
                for (int8_t& mode : m.modes) {
                    mode = kModeDc;
                }
                // A skipped macroblock carries no QP change, and the next mb_qp_delta picks its
                // first context from the preceding macroblock's value.
                last_qp_delta_ = 0;
                return;
            }
        }
        m.slice = slice_;
        // One draw serves two decisions. In a P slice 0 to 24 gives intra, 25 to 74 a single 16x16
        // partition and 75 to 99 a split macroblock; in a B slice 0 to 14 gives intra.
        const int pick = rng_->Int(0, 99);
        const bool intra = type_ == kI || pick < (type_ == kP ? 25 : 15);
        if (intra) {
            IntraMb(a, b);
        } else if (type_ == kP) {
            PMb(pick < 75);
        } else {
            BMb();
        }
    }

    // --- intra macroblocks ---------------------------------------------

    void IntraMb(const Mb* a, const Mb* b) {
        // Writes mb_type with its slice-dependent prefix, then the prediction modes, coded block
        // pattern, QP change and residual. The mb_type suffix has the same bins in all slice
        // types; first and map hold the contexts for them.
        Mb& m = *cur_;
        m.intra = true;
        const bool i16 = rng_->Chance(45);
        // mb_type prefix in P and B slices, then the I part with its offset.
        int first = 3;
        // Contexts for, in order, luma coded, chroma coded, chroma pattern 2, and the two bits of
        // the 16x16 mode. P and B slices have fewer contexts here, so some entries repeat.
        int map[5] = {6, 7, 8, 9, 10};
        if (type_ == kP) {
            Bin(14, 1);
            first = 17;
            const int pm[5] = {18, 19, 19, 20, 20};
            std::copy(pm, pm + 5, map);
        } else if (type_ == kB) {
            const auto cond = [](const Mb* n) { return n != nullptr && !n->direct; };
            // The B prefix for intra is 1 1 1 1 0 1. Its first bin depends on the neighbours, the
            // second and third have contexts of their own, and the rest share context 32.
            Bin(27 + cond(a) + cond(b), 1);
            Bin(30, 1);
            Bin(31, 1);
            Bin(32, 1);
            Bin(32, 0);
            Bin(32, 1);
            first = 32;
            const int bm[5] = {33, 34, 34, 35, 35};
            std::copy(bm, bm + 5, map);
        }
        const auto not_nxn = [](const Mb* n) { return n != nullptr && !n->inxn; };
        const int inc = type_ == kI ? not_nxn(a) + not_nxn(b) : 0;
        const bool top = b != nullptr;
        const bool left = a != nullptr;
        const bool top_left = At(mx_ - 1, my_ - 1) != nullptr;
        if (rng_->Chance(3)) {
            // I_PCM: the engine flushes, the samples follow byte-aligned, and
            // a new engine starts with the contexts as they are.
            Bin(first + inc, 1);
            // After a first bin of 1, the terminate bin tells I_PCM (1) from Intra 16x16 (0). It
            // must flush here because raw samples cannot pass through the arithmetic coder.
            cw_->Terminate(1);
            WritePcmSamples(*w_,
                            [this](int, int) { return static_cast<uint8_t>(rng_->Int(1, 254)); });
            *cw_ = CabacWriter(w_);
            m.pcm = true;
            m.cbp = 0x2F;
            // The context rules treat an I_PCM macroblock as having all its blocks coded, although
            // no coded_block_flag was written for it.
            std::fill(std::begin(m.dc), std::end(m.dc), true);
            std::fill(std::begin(m.coded), std::end(m.coded), uint8_t{1});
            for (auto& c : m.cac) {
                std::fill(std::begin(c), std::end(c), uint8_t{1});
            }
            for (int8_t& md : m.modes) {
                md = kModeDc;
            }
            last_qp_delta_ = 0;
            return;
        }
        if (i16) {
            m.i16 = true;
            const int mode = PickIntra16x16Mode(rng_, top, left, top_left);
            const bool luma = rng_->Chance(50);
            const int chroma = rng_->Int(0, 2);
            // Intra 16x16 carries its coded block pattern inside mb_type, so luma is all or
            // nothing and the pattern has to be drawn before mb_type is written.
            m.cbp = (luma ? 15 : 0) | chroma << 4;
            Bin(first + inc, 1);
            cw_->Terminate(0);
            Bin(map[0], luma ? 1 : 0);
            Bin(map[1], chroma != 0 ? 1 : 0);
            if (chroma != 0) {
                Bin(map[2], chroma == 2 ? 1 : 0);
            }
            Bin(map[3], mode >> 1);
            Bin(map[4], mode & 1);
            for (int8_t& md : m.modes) {
                md = kModeDc;
            }
        } else {
            m.inxn = true;
            Bin(first + inc, 0);
            // For intra macroblocks the transform flag comes ahead of the prediction modes because
            // it decides whether 4 or 16 of them follow. Inter macroblocks send it after the coded
            // block pattern.
            if (t8_mode_) {
                m.t8 = rng_->Chance(50);
                TransformFlag();
            }
            NxNModes(m.t8 ? 8 : 4);
        }
        ChromaMode(a, b, left, top, top_left);
        if (!m.i16) {
            Cbp(rng_->Int(0, 15), rng_->Int(0, 2));
        }
        QpAndResidual();
    }

    // The increment counts neighbours that use the 8x8 transform. cur_->t8 must be set before the
    // call.
    void TransformFlag() {
        const Mb* a = LeftMb();
        const Mb* b = TopMb();
        const auto cond = [](const Mb* n) { return n != nullptr && n->t8; };
        Bin(399 + cond(a) + cond(b), cur_->t8 ? 1 : 0);
    }

    void NxNModes(int size) {
        Mb& m = *cur_;
        const int step = size / 4;
        // k counts 4x4 blocks in decoding order and advances by 4 for 8x8 blocks. With size 4, k =
        // 6 gives x = 2 and y = 1.
        for (int k = 0; k < 16; k += step * step) {
            // Blocks in decoding order: 8x8 raster, then 4x4 raster in it.
            int x, y;
            if (size == 8) {
                x = 2 * (k / 4 % 2);
                y = 2 * (k / 8);
            } else {
                x = 2 * (k / 4 % 2) + k % 2;
                y = 2 * (k / 8) + k % 4 / 2;
            }
            int ax, ay, bx, by;
            const Mb* na = Neighbour(x - 1, y, &ax, &ay);
            const Mb* nb = Neighbour(x, y - 1, &bx, &by);
            const auto mode_of = [](const Mb* n, int bx2, int by2) {
                // -1 stands for a macroblock that is present but has no NxN modes. It predicts DC
                // for its own side, while a missing neighbour forces the whole prediction to DC.
                return (n == nullptr || !n->inxn) ? -1 : n->modes[4 * by2 + bx2];
            };
            const int ma = mode_of(na, ax, ay);
            const int mb = mode_of(nb, bx, by);
            int pred = (na == nullptr || nb == nullptr)
                           ? kModeDc
                           : std::min(ma < 0 ? kModeDc : ma, mb < 0 ? kModeDc : mb);
            const int mode = PickIntraNxNMode(rng_, nb != nullptr, na != nullptr);
            if (mode == pred) {
                Bin(68, 1);
            } else {
                Bin(68, 0);
                // The predicted mode is already ruled out, so modes above it move down by one and
                // the remainder fits in three bits, sent lowest bit first. With pred 2, mode 5
                // gives 4, sent as 0 0 1.
                const int rem = mode < pred ? mode : mode - 1;
                for (int bit = 0; bit < 3; ++bit) {
                    Bin(69, (rem >> bit) & 1);
                }
            }
            // An 8x8 mode is copied to all four of its 4x4 entries, so neighbours of either block
            // size can look it up by 4x4 position.
            for (int j = 0; j < step; ++j) {
                for (int i = 0; i < step; ++i) {
                    m.modes[4 * (y + j) + x + i] = static_cast<int8_t>(mode);
                }
            }
        }
    }

    // Codes the mode as truncated unary with a maximum of 3: mode 1 is 1 0 and mode 3 is 1 1 1
    // with no closing 0. The first bin counts intra neighbours whose chroma mode is not 0, and the
    // later bins share context 67.
    void ChromaMode(const Mb* a, const Mb* b, bool left, bool top, bool top_left) {
        const int mode = PickChromaMode(rng_, top, left, top_left);
        cur_->chroma_mode = mode;
        const auto cond = [](const Mb* nb) {
            return nb != nullptr && nb->intra && nb->chroma_mode != 0;
        };
        Bin(64 + cond(a) + cond(b), mode != 0 ? 1 : 0);
        for (int k = 1; k < 3 && k <= mode; ++k) {
            Bin(67, mode > k ? 1 : 0);
        }
    }

    // --- inter macroblocks ---------------------------------------------

    void PMb(bool whole) {
        Mb& m = *cur_;
        for (int8_t& md : m.modes) {
            md = kModeDc;
        }
        // This prefix bin says the macroblock is not intra; IntraMb() writes a 1 with the same
        // context.
        Bin(14, 0);
        if (!whole && rng_->Chance(50)) {
            // P_L0_L0_16x8 (bins 0 1 1) or P_L0_L0_8x16 (0 1 0).
            const bool wide = rng_->Chance(50);
            Bin(15, 1);
            Bin(17, wide ? 1 : 0);
            const int pred[2] = {1, 1};
            Halves(wide, pred);
            InterCbp();
            return;
        }
        Bin(15, 0);
        // After the two leading 0 bins, 0 selects one 16x16 partition and 1 selects P_8x8.
        Bin(16, whole ? 0 : 1);
        if (whole) {
            const int r = rng_->Int(0, refs_[0] - 1);
            for (int k = 0; k < 4; ++k) {
                m.ref[0][k] = static_cast<int8_t>(r);
            }
            RefIdx(0, 0, 0, r);
            Mvd(0, 0, 0, 4, 4);
            InterCbp();
            return;
        }
        // P_8x8: sub_mb_type 8x8, 8x4, 4x8 or 4x4 (Table 9-38 bins).
        int sub[4];
        for (int k = 0; k < 4; ++k) {
            // The bins are 1 for 8x8, 0 0 for 8x4, 0 1 1 for 4x8 and 0 1 0 for 4x4. All four
            // sub-macroblock types go out before any reference index.
            sub[k] = rng_->Chance(50) ? 0 : rng_->Int(1, 3);
            Bin(21, sub[k] == 0 ? 1 : 0);
            if (sub[k] != 0) {
                Bin(22, sub[k] == 1 ? 0 : 1);
                if (sub[k] != 1) {
                    Bin(23, sub[k] == 2 ? 1 : 0);
                }
            }
        }
        const int lists[4] = {1, 1, 1, 1};
        // SubMacroblocks() runs first, as the argument, so indices and vectors are written ahead
        // of the coded block pattern.
        InterCbp(SubMacroblocks(sub, lists));
    }

    void BMb() {
        Mb& m = *cur_;
        for (int8_t& md : m.modes) {
            md = kModeDc;
        }
        const Mb* a = LeftMb();
        const Mb* b = TopMb();
        // Skipped B macroblocks also have direct set, so they add nothing to the increment here,
        // just as absent neighbours do.
        const auto cond = [](const Mb* n) { return n != nullptr && !n->direct; };
        const int kind = rng_->Int(0, 3);  // direct, L0, L1, Bi
        if (kind == 0) {
            // A direct macroblock sends no indices or vectors. InterCbp() may still write a
            // transform flag for it, which fits the syntax only when direct_8x8_inference_flag is
            // 1; the same goes for direct sub-macroblocks.
            Bin(27 + cond(a) + cond(b), 0);
            m.direct = true;
            for (int k = 0; k < 4; ++k) {
                m.ref[0][k] = 0;
                m.ref[1][k] = 0;
            }
            InterCbp();
            return;
        }
        Bin(27 + cond(a) + cond(b), 1);
        if (rng_->Chance(20)) {
            // B_8x8 (bins 1 1 1 1 1 1), then the sub_mb_types of Table 9-38:
            // 0 direct, 1 to 3 L0, L1, Bi 8x8, 4 to 9 8x4 and 4x8 of L0, L1
            // and Bi, 10 to 12 4x4 of L0, L1 and Bi.
            static const char* const kSubBins[13] = {
                "0",      "100",    "101",    "11000",  "11001", "11010", "11011",
                "111000", "111001", "111010", "111011", "11110", "11111"};
            static const int kSubLists[13] = {0, 1, 2, 3, 1, 1, 2, 2, 3, 3, 1, 2, 3};
            static const int kSubShape[13] = {0, 0, 0, 0, 1, 2, 1, 2, 1, 2, 3, 3, 3};
            Bin(30, 1);
            Bin(31, 1);
            for (int k = 0; k < 3; ++k) {
                Bin(32, 1);
            }
            int sub[4];
            int lists[4];
            for (int k = 0; k < 4; ++k) {
                const int t = rng_->Int(0, 12);
                const char* bins = kSubBins[t];
                for (int i = 0; bins[i] != 0; ++i) {
                    // The third bin has context 38 when the second was 1 and otherwise 39, which
                    // also serves the later bins. The string 11010 uses contexts 36, 37, 38, 39,
                    // 39, while 101 uses 36, 37, 39.
                    const int ctx =
                        i == 0 ? 36 : (i == 1 ? 37 : (i == 2 && bins[1] == '1' ? 38 : 39));
                    Bin(ctx, bins[i] - '0');
                }
                sub[k] = kSubShape[t];
                lists[k] = kSubLists[t];
                // The containing macroblock is not direct as a whole, so RefIdx() needs this flag
                // for each 8x8 block.
                m.dir8[k] = t == 0;
            }
            InterCbp(SubMacroblocks(sub, lists));
            return;
        }
        if (rng_->Chance(40)) {
            // One of the 16x8 and 8x16 types 4 to 21 (ITU-T H.264 Table
            // 9-37): the bins after the first two 1s, and the lists of the
            // two partitions (bit 0 list 0, bit 1 list 1).
            static const char* const kBins[18] = {
                "0001",  "0010",  "0011",  "0100",  "0101",  "0110",  "0111",  "1110",  "10000",
                "10001", "10010", "10011", "10100", "10101", "10110", "10111", "11000", "11001"};
            static const int kPred[9][2] = {{1, 1}, {2, 2}, {1, 2}, {2, 1}, {1, 3},
                                            {2, 3}, {3, 1}, {3, 2}, {3, 3}};
            // Even types are 16x8 and odd ones 8x16, and each such pair shares a row of kPred.
            // Type 13 takes the string 10001 and row 4, {1, 3}: an 8x16 split with list 0 on the
            // left and both lists on the right.
            const int type = rng_->Int(4, 21);
            const char* bins = kBins[type - 4];
            Bin(30, 1);
            for (int k = 0; bins[k] != 0; ++k) {
                Bin(k == 0 ? 31 : 32, bins[k] - '0');
            }
            Halves(type % 2 == 0, kPred[(type - 4) / 2]);
            InterCbp();
            return;
        }
        // Only the 16x16 types remain here. After the leading 1, list 0 is 0 0, list 1 is 0 1 and
        // the two-list type is 1 0 0 0 0.
        if (kind < 3) {
            Bin(30, 0);
            Bin(32, kind - 1);
        } else {
            Bin(30, 1);
            for (int k = 0; k < 4; ++k) {
                Bin(k == 0 ? 31 : 32, 0);
            }
        }
        const bool uses[2] = {kind != 2, kind != 1};
        int r[2] = {-1, -1};
        for (int l = 0; l < 2; ++l) {
            if (uses[l]) {
                r[l] = rng_->Int(0, refs_[l] - 1);
                for (int k = 0; k < 4; ++k) {
                    m.ref[l][k] = static_cast<int8_t>(r[l]);
                }
            }
        }
        // The syntax puts the reference indices of both lists before the vector differences of
        // either, hence separate loops.
        for (int l = 0; l < 2; ++l) {
            if (uses[l]) {
                RefIdx(l, 0, 0, r[l]);
            }
        }
        for (int l = 0; l < 2; ++l) {
            if (uses[l]) {
                Mvd(l, 0, 0, 4, 4);
            }
        }
        InterCbp();
    }

    // The four sub-macroblocks of a P_8x8 or B_8x8 macroblock of shapes
    // (0 8x8, 1 8x4, 2 4x8, 3 4x4) and lists (bit 0 list 0, bit 1 list 1;
    // 0 for a direct one): reference indices, then vector differences of
    // every sub-partition, list by list. Whether a partition is below 8x8.
    bool SubMacroblocks(const int shape[4], const int lists[4]) {
        Mb& m = *cur_;
        bool small = false;
        // All indices are drawn and stored before the first one is written, because RefIdx() reads
        // the neighbouring 8x8 blocks of this same macroblock from the record.
        for (int l = 0; l < 2; ++l) {
            for (int k = 0; k < 4; ++k) {
                const bool uses = (lists[k] >> l) & 1;
                m.ref[l][k] = static_cast<int8_t>(uses ? rng_->Int(0, refs_[l] - 1)
                                                       : (lists[k] == 0 ? 0 : -1));
            }
        }
        for (int l = 0; l < 2; ++l) {
            for (int k = 0; k < 4; ++k) {
                if ((lists[k] >> l) & 1) {
                    RefIdx(l, 2 * (k & 1), 2 * (k >> 1), m.ref[l][k]);
                }
            }
        }
        for (int l = 0; l < 2; ++l) {
            for (int k = 0; k < 4; ++k) {
                if (!((lists[k] >> l) & 1)) {
                    continue;
                }
                const int x0 = 2 * (k & 1);
                const int y0 = 2 * (k >> 1);
                const int w = shape[k] == 0 || shape[k] == 1 ? 2 : 1;
                const int h = shape[k] == 0 || shape[k] == 2 ? 2 : 1;
                // Any split sub-macroblock rules out the 8x8 transform for the whole macroblock,
                // so one is enough to set the result.
                small = small || shape[k] != 0;
                for (int y = 0; y < 2; y += h) {
                    for (int x = 0; x < 2; x += w) {
                        Mvd(l, x0 + x, y0 + y, w, h);
                    }
                }
            }
        }
        return small;
    }

    // The two partitions of a 16x8 (wide) or 8x16 macroblock, with the
    // lists each uses (bit 0 list 0, bit 1 list 1): their reference
    // indices and vector differences in syntax order.
    void Halves(bool wide, const int pred[2]) {
        Mb& m = *cur_;
        const int x[2] = {0, wide ? 0 : 2};
        const int y[2] = {0, wide ? 2 : 0};
        const int w = wide ? 4 : 2;
        const int h = wide ? 2 : 4;
        int r[2][2] = {{-1, -1}, {-1, -1}};
        for (int l = 0; l < 2; ++l) {
            for (int part = 0; part < 2; ++part) {
                if ((pred[part] >> l) & 1) {
                    r[l][part] = rng_->Int(0, refs_[l] - 1);
                }
            }
            // Spreads the two partition indices over the four 8x8 blocks: rows for 16x8, columns
            // for 8x16. A partition that does not use the list stores -1.
            for (int k = 0; k < 4; ++k) {
                const int part = wide ? k / 2 : k % 2;
                m.ref[l][k] = static_cast<int8_t>(r[l][part]);
            }
        }
        for (int l = 0; l < 2; ++l) {
            for (int part = 0; part < 2; ++part) {
                if (r[l][part] >= 0) {
                    RefIdx(l, x[part], y[part], r[l][part]);
                }
            }
        }
        for (int l = 0; l < 2; ++l) {
            for (int part = 0; part < 2; ++part) {
                if (r[l][part] >= 0) {
                    Mvd(l, x[part], y[part], w, h);
                }
            }
        }
    }

    // ref_idx of the partition whose top-left 4x4 block is (x, y).
    void RefIdx(int l, int x, int y, int r) {
        // With one reference the index can only be 0 and the syntax leaves the element out, so
        // writing a bin here would put the decoder out of step.
        if (refs_[l] <= 1) {
            return;
        }
        int ax, ay, bx, by;
        const Mb* na = Neighbour(x - 1, y, &ax, &ay);
        const Mb* nb = Neighbour(x, y - 1, &bx, &by);
        // A neighbour counts when its index is above 0 and was actually coded; inferred indices of
        // skipped and direct blocks do not count.
        const auto cond = [l](const Mb* n, int bx2, int by2) {
            const int b8 = 2 * (by2 / 2) + bx2 / 2;
            return n != nullptr && !n->intra && !n->skip && !n->direct && !n->dir8[b8] &&
                   n->ref[l][b8] > 0;
        };
        const int inc = cond(na, ax, ay) + 2 * cond(nb, bx, by);
        // Unary code with a closing 0. Index 2 gives 1 1 0 with contexts 54 + inc, 58 and 59.
        for (int k = 0; k <= r; ++k) {
            Bin(k == 0 ? 54 + inc : (k == 1 ? 58 : 59), k < r ? 1 : 0);
        }
    }

    // mvd_lX of a w x h block partition (in 4x4 blocks) at (x, y).
    void Mvd(int l, int x, int y, int w, int h) {
        Mb& m = *cur_;
        // The horizontal component is written in full before the vertical one, and each sums the
        // neighbours' values of its own component.
        for (int c = 0; c < 2; ++c) {
            int ax, ay, bx, by;
            const Mb* na = Neighbour(x - 1, y, &ax, &ay);
            const Mb* nb = Neighbour(x, y - 1, &bx, &by);
            const auto abs_of = [l, c](const Mb* n, int bx2, int by2) {
                return n == nullptr ? 0 : std::abs(n->mvd[l][4 * by2 + bx2][c]);
            };
            const int sum = abs_of(na, ax, ay) + abs_of(nb, bx, by);
            const int base = c == 0 ? 40 : 47;
            int v;
            // Most differences are small; one draw in ten has a wide range, to exercise long
            // suffixes and the upper context class of later neighbours.
            if (rng_->Chance(10)) {
                v = rng_->Int(-160, 160);
            } else {
                v = rng_->Int(-12, 12);
            }
            const int a = std::abs(v);
            const int prefix = std::min(a, 9);
            // The neighbours' summed magnitude picks the context of the first bin: below 3, 3 to
            // 32, or above 32. Later bins go by position, with offsets 3, 4, 5 and then 6.
            const int inc0 = sum < 3 ? 0 : (sum > 32 ? 2 : 1);
            const auto ctx_of = [&](int k) {
                return k == 0 ? base + inc0 : base + std::min(k + 2, 6);
            };
            for (int k = 0; k < prefix; ++k) {
                Bin(ctx_of(k), 1);
            }
            // The unary prefix stops at 9. A magnitude of 5 is five 1s and a 0, while 9 and above
            // send nine 1s with no closing 0 and then the suffix.
            if (a < 9) {
                Bin(ctx_of(prefix), 0);
            }
            if (a >= 9) {
                ExpGolombBypass(static_cast<uint32_t>(a - 9), 3);
            }
            // Zero has no sign, so no bin may be sent for it.
            if (a != 0) {
                Bypass(v < 0 ? 1 : 0);
            }
            // Stored for each covered 4x4 block, since a later partition may touch this one at any
            // of them.
            for (int j = 0; j < h; ++j) {
                for (int i = 0; i < w; ++i) {
                    m.mvd[l][4 * (y + j) + x + i][c] = static_cast<int16_t>(v);
                }
            }
        }
    }

    // Exp-Golomb code of order k in bypass bins: each leading 1 takes 2^k off v and raises k, then
    // a 0 and the remaining k bits follow, highest first. A vector magnitude of 20 arrives as v =
    // 11 with k = 3: it sends 1, leaving 3 with k = 4, then 0 and 0011.
    void ExpGolombBypass(uint32_t v, int k) {
        while (v >= (1u << k)) {
            Bypass(1);
            v -= 1u << k;
            ++k;
        }
        Bypass(0);
        while (k-- > 0) {
            Bypass((v >> k) & 1);
        }
    }

    // small: a sub-macroblock partition below 8x8 (no 8x8 transform).
    void InterCbp(bool small = false) {
        Mb& m = *cur_;
        Cbp(rng_->Int(0, 15), rng_->Int(0, 2));
        // The transform flag exists only when some luma is coded, so m.cbp must be set first.
        // Without the flag, t8 stays false, which is also what neighbours must see.
        if ((m.cbp & 15) != 0 && t8_mode_ && !small) {
            m.t8 = rng_->Chance(50);
            TransformFlag();
        }
        QpAndResidual();
    }

    // Writes the four luma bits and the chroma pattern. m.cbp grows bit by bit, since blocks 1 to
    // 3 take contexts from bits already sent for this macroblock.
    void Cbp(int luma, int chroma) {
        Mb& m = *cur_;
        m.cbp = 0;
        const Mb* a = LeftMb();
        const Mb* b = TopMb();
        for (int b8 = 0; b8 < 4; ++b8) {
            const int bit = (luma >> b8) & 1;
            // Neighbouring 8x8 blocks: inside this macroblock, or of the
            // macroblock to the left or above.
            const auto cond = [&](bool inside, int nb8, const Mb* n) {
                if (inside) {
                    return ((m.cbp >> nb8) & 1) == 0;
                }
                // The luma increment counts uncoded neighbours, so a skipped one adds to it and an
                // absent one does not. The chroma rule below is the reverse: it counts coded
                // patterns, and skipped neighbours add nothing.
                return n != nullptr && (n->skip || ((n->cbp >> nb8) & 1) == 0);
            };
            // XOR with 1 or 2 gives the 8x8 block across the vertical or horizontal edge. Block 0
            // looks at block 1 of the left macroblock and block 2 of the one above.
            const int ca = cond((b8 & 1) != 0, b8 ^ 1, a);
            const int cb = cond(b8 >= 2, b8 ^ 2, b);
            Bin(73 + ca + 2 * cb, bit);
            m.cbp |= bit << b8;
        }
        const auto cc = [](const Mb* n, int least) {
            return n != nullptr && !n->skip && (n->cbp >> 4) >= least;
        };
        Bin(77 + cc(a, 1) + 2 * cc(b, 1), chroma != 0 ? 1 : 0);
        if (chroma != 0) {
            Bin(81 + cc(a, 2) + 2 * cc(b, 2), chroma == 2 ? 1 : 0);
        }
        m.cbp |= chroma << 4;
    }

    // --- QP and residual -----------------------------------------------

    void QpAndResidual() {
        Mb& m = *cur_;
        // With no residual the syntax has no mb_qp_delta. Intra 16x16 is the exception: its DC
        // block is always signalled, so the delta is sent even with an empty pattern.
        if (m.cbp == 0 && !m.i16) {
            last_qp_delta_ = 0;
            return;
        }
        int delta = 0;
        if (rng_->Chance(30)) {
            delta = rng_->Int(-3, 3);
            // A step that would leave the range is mirrored: at QP 15, -3 becomes +3 and gives 18.
            // This keeps the QP in range if it started there and max_qp_ is at least 19.
            if (qp_ + delta < 14 || qp_ + delta > max_qp_) {
                delta = -delta;
            }
        }
        // Maps signed values to unary lengths in the order 0, 1, -1, 2, -2. A delta of 2 gives k =
        // 3, sent as 1 1 1 0, and -2 gives k = 4.
        const uint32_t k =
            delta > 0 ? 2u * static_cast<uint32_t>(delta) - 1 : 2u * static_cast<uint32_t>(-delta);
        for (uint32_t i = 0; i <= k; ++i) {
            const int ctx = i == 0 ? 60 + (last_qp_delta_ != 0) : (i == 1 ? 62 : 63);
            Bin(ctx, i < k ? 1 : 0);
        }
        // The QP is updated before Residual(), whose level cap depends on it.
        qp_ += delta;
        last_qp_delta_ = delta;
        Residual();
    }

    // Largest level the generator writes at the current QP: dequantised
    // coefficients stay far from the 16-bit limits of the transforms.
    int LevelCap() const { return std::max(1, 1500 / (25 << (qp_ / 6)) / level_cap_div_); }

    // coded_block_flag condition of a neighbouring block: its flag, or the
    // rule for blocks that are not there.
    int Cbf(const Mb* n, bool coded_if_there, bool there) const {
        // With no neighbour the flag is taken as 1 in intra macroblocks and 0 in inter ones.
        if (n == nullptr) {
            return cur_->intra ? 1 : 0;
        }
        return there && coded_if_there ? 1 : 0;
    }

    // Writes luma DC, luma blocks, chroma DC and chroma AC, in that order. Each coded_block_flag
    // takes its increment from the left block plus twice the one above, and its result is stored
    // at once for the blocks that follow.
    void Residual() {
        Mb& m = *cur_;
        const Mb* a = LeftMb();
        const Mb* b = TopMb();
        // The luma DC block is there for any Intra 16x16 macroblock, whatever its pattern. Among
        // neighbours, just Intra 16x16 and I_PCM have such a flag to offer.
        if (m.i16) {
            const int inc = Cbf(a, a && a->dc[0], a && (a->i16 || a->pcm)) +
                            2 * Cbf(b, b && b->dc[0], b && (b->i16 || b->pcm));
            m.dc[0] = Block(0, inc);
        }
        for (int k = 0; k < 16; ++k) {
            const int x = 2 * (k / 4 % 2) + k % 2;
            const int y = 2 * (k / 8) + k % 4 / 2;
            const int b8 = 2 * (y / 2) + x / 2;
            if (!((m.cbp >> b8) & 1)) {
                // The flags stay 0 from the reset of the record, which is what neighbours should
                // read for blocks outside the pattern.
                continue;
            }
            if (m.t8) {
                if (k % 4 == 0) {
                    Block8x8();
                    // An 8x8 block sends no coded_block_flag of its own. Its pattern bit implies
                    // coefficients, so its four 4x4 entries count as coded.
                    for (int j = 0; j < 2; ++j) {
                        for (int i = 0; i < 2; ++i) {
                            m.coded[4 * (y + j) + x + i] = 1;
                        }
                    }
                }
                continue;
            }
            int inc = 0;
            for (int side = 0; side < 2; ++side) {
                int nx, ny;
                const Mb* n =
                    side == 0 ? Neighbour(x - 1, y, &nx, &ny) : Neighbour(x, y - 1, &nx, &ny);
                int c;
                if (n == nullptr) {
                    c = m.intra ? 1 : 0;
                } else if (n == cur_) {
                    c = n->coded[4 * ny + nx];
                } else {
                    const int nb8 = 2 * (ny / 2) + nx / 2;
                    c = (!n->skip && ((n->cbp >> nb8) & 1)) ? n->coded[4 * ny + nx] : 0;
                }
                inc += side == 0 ? c : 2 * c;
            }
            m.coded[4 * y + x] = Block(m.i16 ? 1 : 2, inc) ? 1 : 0;
        }
        const int chroma = m.cbp >> 4;
        if (chroma != 0) {
            for (int p = 0; p < 2; ++p) {
                const auto cond = [p](const Mb* n) {
                    return !n->skip && (n->cbp >> 4) != 0 && n->dc[1 + p];
                };
                const int inc = (a == nullptr ? (m.intra ? 1 : 0) : cond(a)) +
                                2 * (b == nullptr ? (m.intra ? 1 : 0) : cond(b));
                m.dc[1 + p] = Block(3, inc);
            }
        }
        if (chroma == 2) {
            for (int p = 0; p < 2; ++p) {
                // Chroma AC is a 2x2 grid for each plane, hence size 2 in the neighbour lookup.
                // All Cb blocks precede the Cr blocks, and both follow the two DC blocks.
                for (int k = 0; k < 4; ++k) {
                    const int x = k & 1;
                    const int y = k >> 1;
                    int inc = 0;
                    for (int side = 0; side < 2; ++side) {
                        int nx, ny;
                        const Mb* n = side == 0 ? Neighbour(x - 1, y, &nx, &ny, 2)
                                                : Neighbour(x, y - 1, &nx, &ny, 2);
                        int c;
                        if (n == nullptr) {
                            c = m.intra ? 1 : 0;
                        } else if (n == cur_) {
                            c = n->cac[p][2 * ny + nx];
                        } else {
                            c = (!n->skip && (n->cbp >> 4) == 2) ? n->cac[p][2 * ny + nx] : 0;
                        }
                        inc += side == 0 ? c : 2 * c;
                    }
                    m.cac[p][k] = Block(4, inc) ? 1 : 0;
                }
            }
        }
    }

    // One residual block of category 0 to 4 (coded_block_flag with ctxIdxInc
    // inc) with random coefficients; whether it was coded.
    bool Block(int cat, int inc) {
        const bool coded = rng_->Chance(65);
        // Four contexts per category: an Intra 16x16 DC block uses 85 to 88 and a chroma AC block
        // 101 to 104.
        Bin(85 + 4 * cat + inc, coded ? 1 : 0);
        if (coded) {
            Coefficients(cat);
        }
        return coded;
    }

    void Block8x8() { Coefficients(5); }

    // One instance per category, so that the draws' ranges are constants.
    void Coefficients(int cat) {
        switch (cat) {
            case 0:
                return CoefficientsOf<0>();
            case 1:
                return CoefficientsOf<1>();
            case 2:
                return CoefficientsOf<2>();
            case 3:
                return CoefficientsOf<3>();
            case 4:
                return CoefficientsOf<4>();
            default:
                return CoefficientsOf<5>();
        }
    }

    template <int cat>
    void CoefficientsOf() {
        constexpr int n_max = kMaxCoeff[cat];
        // At least one coefficient is drawn, as a coded block may not be empty, and never more
        // than the block holds, so the placement loop below can finish.
        int count = rng_->Chance(80) ? rng_->Int(1, std::min(4, n_max)) : rng_->Int(1, n_max);
        bool sig[64] = {};
        while (count > 0) {
            // Positions lean towards the first six to resemble real blocks. The full-range draw
            // keeps every position reachable, which the loop needs when count exceeds six.
            const int pos =
                rng_->Chance(60) ? rng_->Int(0, std::min(n_max - 1, 5)) : rng_->Int(0, n_max - 1);
            if (!sig[pos]) {
                sig[pos] = true;
                --count;
            }
        }
        int last = n_max - 1;
        while (!sig[last]) {
            --last;
        }
        const int f = field_ ? 1 : 0;
        // The final position gets no flags: if no earlier coefficient was marked last, the decoder
        // infers that it is significant. With four positions and coefficients at 0 and 3, the bins
        // are 1 0 for position 0 and a single 0 for each of 1 and 2.
        for (int i = 0; i < n_max - 1; ++i) {
            const int sctx = cat == 5 ? kSig8x8Base[f] + kSig8x8Inc[f][i] : kSigBase[f][cat] + i;
            Bin(sctx, sig[i] ? 1 : 0);
            if (sig[i]) {
                const int lctx =
                    cat == 5 ? kLast8x8Base[f] + kLast8x8Inc[i] : kLastBase[f][cat] + i;
                Bin(lctx, i == last ? 1 : 0);
                if (i == last) {
                    break;
                }
            }
        }
        // Levels in reverse scanning order.
        const int cap = LevelCap();
        int gt1 = 0;
        int eq1 = 0;
        const int base = kLevelBase[cat];
        for (int i = last; i >= 0; --i) {
            if (!sig[i]) {
                continue;
            }
            // Levels are mostly 1 or 2, and the rest go up to the cap. At QP 26 with a divisor of
            // 1 the cap is 1500 / 400 = 3; at high QP it falls to 1, so the small draw must be
            // clamped too.
            int level = rng_->Chance(85) ? rng_->Int(1, 2) : rng_->Int(1, cap);
            level = std::min(level, cap);
            const int v = level - 1;
            // The first bin depends on the levels already written: offset 0 once one exceeded 1,
            // otherwise 1 plus the number of ones, up to 4. For levels 1, 1, 3 in coding order the
            // offsets are 1, 2, 3.
            const int first_inc = gt1 != 0 ? 0 : std::min(4, 1 + eq1);
            Bin(base + first_inc, v > 0 ? 1 : 0);
            if (v > 0) {
                // Later bins share a context chosen by how many levels above 1 came before. Chroma
                // DC has one context fewer, so its limit is 3 and not 4.
                const int later = base + 5 + std::min(4 - (cat == 3 ? 1 : 0), gt1);
                // The prefix stops at 14 ones, after which the rest follows as an order 0
                // Exp-Golomb code. Level 3 gives 1 1 0; level 15 gives fourteen 1s and an escape
                // of 0.
                const int prefix = std::min(v, 14);
                for (int k = 1; k < prefix; ++k) {
                    Bin(later, 1);
                }
                if (prefix < 14) {
                    Bin(later, 0);
                } else {
                    ExpGolombBypass(static_cast<uint32_t>(v - 14), 0);
                }
            }
            Bypass(rng_->Chance(50) ? 1 : 0);
            // Counted after the level is written, so a level does not affect its own contexts.
            if (level == 1) {
                ++eq1;
            } else {
                ++gt1;
            }
        }
    }

    Rng* rng_;
    int cols_, rows_;
    bool field_;
    bool t8_mode_;
    int max_qp_;
    int level_cap_div_;
    // One record per macroblock in raster order, kept across the slices of the picture.
    std::vector<Mb> mbs_;
    Mb* cur_ = nullptr;
    int mx_ = 0, my_ = 0;
    int slice_ = 0;
    int type_ = kI;
    // Running QP: starts at the slice QP and follows each mb_qp_delta.
    int qp_ = 26;
    // Number of active references per list; indices are drawn from 0 up to one less, so a list in
    // use needs at least 1.
    int refs_[2] = {1, 1};
    int last_qp_delta_ = 0;
    CabacWriter* cw_ = nullptr;
    BitWriter* w_ = nullptr;
    // Adaptive state shared by all macroblocks of the slice. It lives here and not in the writer,
    // so it survives the engine restart after I_PCM.
    CabacWriter::Context ctx_[avcdec::kCabacContexts];
};

}  // namespace

// Inherits the constructor and Slice() unchanged, which keeps Coder inside the unnamed namespace
// while the public class can still name its implementation.
class CabacPictureCoder::Impl : public Coder {
public:
    using Coder::Coder;
};

CabacPictureCoder::CabacPictureCoder(Rng* rng, int cols, int rows, bool field, bool t8_mode,
                                     int max_qp, int level_cap_div)
    : impl_(std::make_unique<Impl>(rng, cols, rows, field, t8_mode, max_qp, level_cap_div)) {}

// Defaulted here, where Impl is a complete type, as a std::unique_ptr needs in order to delete it.
CabacPictureCoder::~CabacPictureCoder() = default;

void CabacPictureCoder::Slice(BitWriter* w, int slice, int type, int qp, int init_idc,
                              const int refs[2], int first, int end) {
    impl_->Slice(w, slice, type, qp, init_idc, refs, first, end);
}

}  // namespace gen
}  // namespace avctest
