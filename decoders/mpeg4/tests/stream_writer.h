// Hand-built MPEG-4 Part 2 units for the tests: visual object sequence,
// visual object, video object layer, GOV and VOP headers with every field
// the decoder reads under the test's control, and intra macroblocks whose
// coefficients are written with the fixed-length escape.
#pragma once

#include <cstdint>
#include <vector>

#include <testsupport/BitWriter.h>

namespace mp4test {

// Builds test streams by appending header and macroblock fields bit by bit to one shared bit
// writer. The option structs supply field values, and the writer methods turn them into bits in
// call order: sequence, object, layer, optional GOV, VOP, then one Mb call per macroblock, and
// Finish for the bytes. Nothing from an earlier header is remembered, so widths and flags set by
// the layer must be repeated in the VOP and macroblock options. Values are written as given, which
// lets a test form headers that a decoder has to refuse.
struct VolOptions {
    uint32_t start_code = 0x120;
    uint32_t verid = 1;  // 1: no object layer identifier
    bool vol_control = false;
    bool vbv = false;
    uint32_t shape = 0;
    uint32_t time_resolution = 25;
    bool fixed_vop_rate = false;
    uint32_t width = 352;
    uint32_t height = 288;
    bool interlaced = false;
    bool obmc_disable = true;
    uint32_t sprite = 0;
    bool not_8_bit = false;
    uint32_t quant_precision = 5;
    bool quant_type = false;
    std::vector<uint8_t> intra_matrix;  // zigzag order, written when not empty (0 ends it)
    std::vector<uint8_t> inter_matrix;
    bool quarter_sample = false;  // written only for verid 2
    bool complexity_estimation_disable = true;
    bool data_partitioned = false;
    bool newpred = false;
    bool reduced_resolution = false;
    bool scalability = false;
};

struct VopOptions {
    uint32_t coding_type = 0;
    uint32_t modulo_seconds = 0;
    uint32_t time_increment = 0;
    // TimeBits(time_resolution) gives this width; the default 5 fits the layer's default
    // resolution of 25.
    uint32_t time_bits = 5;  // must match the layer's
    bool vop_coded = true;
    uint32_t rounding = 0;
    uint32_t dc_thr = 0;
    bool interlaced = false;  // the layer's flag: writes top_field_first and the scan flag
    bool alternate_vertical_scan = false;
    uint32_t quant = 5;
    // Has to equal the layer's quant_precision when not_8_bit is set, and 5 otherwise.
    uint32_t quant_bits = 5;
    uint32_t fcode_forward = 1;
    uint32_t fcode_backward = 1;
};

// One coefficient written with the third escape form.
struct Coef {
    // The writer does not derive this from the position in the list: the final entry of a block
    // must carry 1 and the earlier ones 0.
    uint32_t last;
    uint32_t run;
    int32_t level;
};

struct IntraBlock {
    int32_t dc_diff = 0;  // written with dct_dc_size when the DC is coded apart
    std::vector<Coef> coefs;
};

struct IntraMb {
    uint32_t mode = 3;  // 3 intra, 4 intra with dquant
    uint32_t ac_pred = 0;
    // Must stay below 64, since the upper four bits index a 16-entry table.
    uint32_t cbp = 0;     // bit 5 Y0 .. bit 0 Cr
    uint32_t dquant = 0;  // the 2-bit code
    uint32_t field_dct = 0;
    bool interlaced = false;
    // When false, dc_diff is ignored and the DC has to be the first entry of coefs, with the
    // block's cbp bit set.
    bool dc_apart = true;  // quantiser below the DC threshold
    IntraBlock blocks[6];
};

class StreamWriter {
public:
    void StartCode(uint32_t code) {
        // Start codes are byte aligned, so the unit before is closed here and no method has to pad
        // its own end.
        Stuff();
        w_.Bits(0x000001, 24);
        w_.Bits(code & 0xFF, 8);
    }
    void Vos(uint32_t profile = 1) {
        StartCode(0x1B0);
        w_.Bits(profile, 8);
    }
    void Vo(uint32_t type = 1, bool identifier = true, bool signal_type = true) {
        StartCode(0x1B5);
        w_.Bit(identifier);
        if (identifier) {
            w_.Bits(2, 4);
            w_.Bits(1, 3);
        }
        w_.Bits(type, 4);
        if (type == 1) {
            w_.Bit(signal_type);
            if (signal_type) {
                w_.Bits(5, 3);
                w_.Bit(0);
                w_.Bit(1);
                w_.Bits(0x010101, 24);
            }
        }
    }
    void Vol(const VolOptions& o) {
        StartCode(o.start_code);
        w_.Bit(0);
        w_.Bits(1, 8);
        w_.Bit(o.verid != 1);
        if (o.verid != 1) {
            w_.Bits(o.verid, 4);
            w_.Bits(1, 3);
        }
        w_.Bits(15, 4);  // extended PAR
        w_.Bits(12, 8);
        w_.Bits(11, 8);
        w_.Bit(o.vol_control);
        if (o.vol_control) {
            w_.Bits(1, 2);
            w_.Bit(1);
            w_.Bit(o.vbv);
            if (o.vbv) {
                // The VBV fields take 79 bits in all; the larger values are split in halves by
                // marker bits, which keep a long run of zeros from looking like a start code.
                w_.Bits(0x5555, 15), w_.Bit(1), w_.Bits(0x2AAA, 15), w_.Bit(1);
                w_.Bits(0x1234, 15), w_.Bit(1), w_.Bits(5, 3), w_.Bits(0x3FF, 11), w_.Bit(1);
                w_.Bits(0x777, 15), w_.Bit(1);
            }
        }
        w_.Bits(o.shape, 2);
        w_.Bit(1);
        w_.Bits(o.time_resolution, 16);
        w_.Bit(1);
        w_.Bit(o.fixed_vop_rate);
        if (o.fixed_vop_rate) {
            // The fixed increment has the same width as a VOP's time increment: 5 bits at
            // resolution 25.
            w_.Bits(1, TimeBits(o.time_resolution));
        }
        w_.Bit(1);
        w_.Bits(o.width, 13);
        w_.Bit(1);
        w_.Bits(o.height, 13);
        w_.Bit(1);
        w_.Bit(o.interlaced);
        w_.Bit(o.obmc_disable);
        // The sprite field grows from one bit to two once the layer carries a version identifier
        // other than 1.
        w_.Bits(o.sprite, o.verid == 1 ? 1 : 2);
        w_.Bit(o.not_8_bit);
        if (o.not_8_bit) {
            w_.Bits(o.quant_precision, 4);
            w_.Bits(8, 4);
        }
        w_.Bit(o.quant_type);
        if (o.quant_type) {
            Matrix(o.intra_matrix);
            Matrix(o.inter_matrix);
        }
        if (o.verid != 1) {
            w_.Bit(o.quarter_sample);
        }
        w_.Bit(o.complexity_estimation_disable);
        w_.Bit(1);  // resync_marker_disable
        w_.Bit(o.data_partitioned);
        if (o.data_partitioned) {
            // Data partitioning brings one more flag, reversible VLC, written here as off.
            w_.Bit(0);
        }
        if (o.verid != 1) {
            w_.Bit(o.newpred);
            w_.Bit(o.reduced_resolution);
        }
        w_.Bit(o.scalability);
    }
    // A GOV whose time code is `seconds` after midnight.
    void Gov(uint32_t seconds = 0) {
        StartCode(0x1B3);
        // 3725 seconds becomes 1 hour, 2 minutes and 5 seconds. The hour field has 5 bits and does
        // not wrap at 24 here.
        w_.Bits(seconds / 3600, 5), w_.Bits(seconds / 60 % 60, 6), w_.Bit(1);
        w_.Bits(seconds % 60, 6), w_.Bit(1), w_.Bit(1);
    }
    void UserData() {
        StartCode(0x1B2);
        w_.Bits(0x414243, 24);
    }
    void Vop(const VopOptions& o) {
        StartCode(0x1B6);
        w_.Bits(o.coding_type, 2);
        // The seconds are coded in unary and ended by a zero: 2 gives 110.
        for (uint32_t i = 0; i < o.modulo_seconds; ++i) {
            w_.Bit(1);
        }
        w_.Bit(0);
        w_.Bit(1);
        w_.Bits(o.time_increment, static_cast<int>(o.time_bits));
        w_.Bit(1);
        w_.Bit(o.vop_coded);
        if (!o.vop_coded) {
            // A VOP that is not coded ends after this flag, so no Mb call should follow it.
            return;
        }
        if (o.coding_type == 1) {
            w_.Bit(o.rounding);
        }
        w_.Bits(o.dc_thr, 3);
        if (o.interlaced) {
            w_.Bit(1);
            w_.Bit(o.alternate_vertical_scan);
        }
        w_.Bits(o.quant, static_cast<int>(o.quant_bits));
        if (o.coding_type != 0) {
            w_.Bits(o.fcode_forward, 3);
        }
        if (o.coding_type == 2) {
            w_.Bits(o.fcode_backward, 3);
        }
    }
    void Mb(const IntraMb& mb) {
        // Pairs of code and bit length, by mode and then by the two chroma bits of cbp. There is
        // no not_coded bit before the code, so the macroblock suits an I-VOP only.
        static const uint32_t kMcbpc[2][4][2] = {{{1, 1}, {1, 3}, {2, 3}, {3, 3}},
                                                 {{1, 4}, {1, 6}, {2, 6}, {3, 6}}};
        const uint32_t* m = kMcbpc[mb.mode == 4 ? 1 : 0][mb.cbp & 3];
        w_.Bits(m[0], static_cast<int>(m[1]));
        w_.Bit(mb.ac_pred);
        static const uint32_t kCbpy[16][2] = {{3, 4}, {5, 5},  {4, 5}, {9, 4}, {3, 5}, {7, 4},
                                              {2, 6}, {11, 4}, {2, 5}, {3, 6}, {5, 4}, {10, 4},
                                              {4, 4}, {8, 4},  {6, 4}, {3, 2}};
        // The luma bits select the second code. With cbp 33 (100001) the chroma part is 1, giving
        // 001, and the luma part is 8, giving 00010.
        const uint32_t* c = kCbpy[mb.cbp >> 2];
        w_.Bits(c[0], static_cast<int>(c[1]));
        if (mb.mode == 4) {
            w_.Bits(mb.dquant, 2);
        }
        if (mb.interlaced) {
            w_.Bit(mb.field_dct);
        }
        for (int b = 0; b < 6; ++b) {
            // The DC difference is sent even for a block whose cbp bit is clear; that bit governs
            // only the coefficient list.
            if (mb.dc_apart) {
                Dc(mb.blocks[b].dc_diff, b < 4);
            }
            // The mask moves from bit 5 for block 0 down to bit 0 for block 5.
            if ((mb.cbp & (32u >> b)) != 0) {
                for (const Coef& k : mb.blocks[b].coefs) {
                    Escape3(k);
                }
            }
        }
    }
    // Macroblock stuffing of an I-VOP.
    void MbStuffing() { w_.Bits(1, 9); }
    // A resynchronisation point: stuffing to the byte boundary, the marker
    // of 17 + extra bits, the macroblock number and the quantiser.
    void VideoPacket(uint32_t mb, uint32_t mb_bits, uint32_t quant, uint32_t extra = 0) {
        Stuff();
        // Sixteen zeros and the one below form the 17-bit marker; a P-VOP needs fcode_forward - 1
        // as extra.
        w_.Bits(0, static_cast<int>(16 + extra));
        w_.Bit(1);
        // mb_bits must be the width the decoder derives from the macroblock count: 352 x 288 has
        // 396 macroblocks, hence 9 bits.
        w_.Bits(mb, static_cast<int>(mb_bits));
        w_.Bits(quant, 5);
        // No header extension follows, so the VOP's time and type are not repeated.
        w_.Bit(0);
    }
    void Bits(uint32_t v, int n) { w_.Bits(v, n); }
    // next_start_code stuffing: a zero and ones to the byte boundary.
    void Stuff() {
        // On a boundary the stuffing is a whole byte, 0x7F, and not nothing. Only the very first
        // call in an empty stream skips it, through started_. Three bits into a byte, the path
        // below writes 01111 instead.
        if (w_.Aligned() && started_) {
            w_.Bits(0x7F, 8);
            return;
        }
        if (!w_.Aligned()) {
            w_.Bit(0);
            while (!w_.Aligned()) {
                w_.Bit(1);
            }
        }
        started_ = true;
    }
    std::vector<uint8_t> Finish() {
        // The padding goes into a copy, so Finish can be called midway and writing can continue
        // from the unpadded position.
        avctest::BitWriter tail = w_;
        tail.AlignZero();
        return tail.Bytes();
    }
    static int TimeBits(uint32_t resolution) {
        int bits = 1;
        // Finds the smallest width, from 1 to 16, that holds 0 to resolution - 1: 25 and 32 both
        // give 5, 33 gives 6.
        while (bits < 16 && (1u << bits) < resolution) {
            ++bits;
        }
        return bits;
    }

private:
    void Matrix(const std::vector<uint8_t>& m) {
        // An empty list writes only the zero flag. No terminator is added, so a list shorter than
        // 64 values must contain its own closing 0.
        w_.Bit(!m.empty());
        for (uint8_t v : m) {
            w_.Bits(v, 8);
        }
    }
    void Dc(int32_t diff, bool luma) {
        const uint32_t mag = static_cast<uint32_t>(diff < 0 ? -diff : diff);
        uint32_t size = 0;
        // The size is the bit length of the magnitude: 0 gives 0, 5 gives 3. The luma table ends
        // at size 12, so the magnitude must not exceed 4095.
        while ((mag >> size) != 0) {
            ++size;
        }
        if (luma) {
            static const uint32_t kLuma[13][2] = {{3, 3}, {3, 2},  {2, 2}, {2, 3}, {1, 3},
                                                  {1, 4}, {1, 5},  {1, 6}, {1, 7}, {1, 8},
                                                  {1, 9}, {1, 10}, {1, 11}};
            w_.Bits(kLuma[size][0], static_cast<int>(kLuma[size][1]));
        } else if (size < 3) {
            // Chroma sizes 0, 1 and 2 become 11, 10 and 01; from 3 on the code is size - 1 zeros
            // and a one.
            w_.Bits(3 - size, 2);
        } else {
            w_.Bits(1, static_cast<int>(size));
        }
        if (size != 0) {
            // A negative difference is sent as the inverted bits of its magnitude, so a leading
            // zero marks the sign: 5 is 101 and -5 is 010.
            const uint32_t v = diff < 0 ? (mag ^ ((1u << size) - 1)) : mag;
            w_.Bits(v, static_cast<int>(size));
            if (size > 8) {
                w_.Bit(1);
            }
        }
    }
    void Escape3(const Coef& k) {
        w_.Bits(3, 7);
        w_.Bits(3, 2);
        w_.Bit(k.last);
        w_.Bits(k.run, 6);
        w_.Bit(1);
        // The level is 12-bit two's complement, so -1 becomes 0xFFF; it must lie within -2048 to
        // 2047, as higher bits are cut off. The whole escape takes 30 bits.
        w_.Bits(static_cast<uint32_t>(k.level) & 0xFFF, 12);
        w_.Bit(1);
    }

    avctest::BitWriter w_;
    bool started_ = false;
};

}  // namespace mp4test
