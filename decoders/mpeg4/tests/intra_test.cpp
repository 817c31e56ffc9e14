// Intra macroblocks from hand-built I-VOPs: DC sizes and scalers, AC/DC
// prediction and its neighbours, the coefficient codes, failures and the
// reference rotation.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "decoder_fixture.h"
#include "decoding.h"
#include "hand_streams.h"
#include "kernels.h"

namespace mp4test {
namespace {

constexpr uint32_t kW = 64;  // 4 x 2 macroblocks
constexpr uint32_t kH = 32;

// The layer and VOP headers of the small picture.
StreamWriter SmallPicture(VopOptions vop, VolOptions vol = {}) {
    StreamWriter w;
    vol.width = kW;
    vol.height = kH;
    w.Vol(vol);
    vop.interlaced = vol.interlaced;
    w.Vop(vop);
    return w;
}

// An I-VOP of the small picture: the given macroblocks, then flat ones.
std::vector<uint8_t> IVop(const std::vector<IntraMb>& mbs, VopOptions vop = {},
                          VolOptions vol = {}) {
    StreamWriter w = SmallPicture(vop, vol);
    for (uint32_t i = 0; i < 8; ++i) {
        IntraMb mb = i < mbs.size() ? mbs[i] : IntraMb{};
        mb.interlaced = vol.interlaced;
        w.Mb(mb);
    }
    return w.Finish();
}

// The 8x8 block of plane 0 at block column bx, block row by.
std::array<uint8_t, 64> Block(const TestDecoder& d, uint32_t bx, uint32_t by) {
    std::array<uint8_t, 64> b{};
    for (uint32_t r = 0; r < 8; ++r) {
        for (uint32_t c = 0; c < 8; ++c) {
            b[8 * r + c] = d.At(0, 8 * bx + c, 8 * by + r);
        }
    }
    return b;
}

// What a block of these dequantised coefficients reconstructs to.
std::array<uint8_t, 64> Reconstruct(std::vector<std::pair<int, int16_t>> coefs) {
    int16_t blk[64] = {};
    for (auto [pos, v] : coefs) {
        blk[pos] = v;
    }
    mp4dec::MP4DEC_idct_int32(blk);
    std::array<uint8_t, 64> out{};
    for (int i = 0; i < 64; ++i) {
        out[i] = static_cast<uint8_t>(blk[i] < 0 ? 0 : (blk[i] > 255 ? 255 : blk[i]));
    }
    return out;
}

bool Flat(const std::array<uint8_t, 64>& b) {
    for (uint8_t v : b) {
        if (v != b[0]) {
            return false;
        }
    }
    return true;
}

TEST(Mp4IntraTest, FlatPictureCroppedWithBorders) {
    TestDecoder d(720, 576, 704, 576);
    ASSERT_EQ(d.Decode(FlatIVop(720, 576)), 1u);
    for (int plane = 0; plane < 3; ++plane) {
        const uint32_t s = plane == 0 ? 1 : 2;
        EXPECT_EQ(d.At(plane, 0, 0), 128);
        EXPECT_EQ(d.At(plane, 704 / s - 1, 576 / s - 1), 128);
    }
    // The new reference carries its borders: 16 luma and 8 chroma samples.
    const mp4dec::Context* c = d.ctx();
    EXPECT_EQ(c->ref_new.y[-16 * 752 - 16], 128);
    EXPECT_EQ(c->ref_new.y[575 * 752 + 720 + 15], 128);
    EXPECT_EQ(c->ref_new.u[-8 * 376 - 8], 128);
    EXPECT_EQ(c->ref_new.v[287 * 376 + 360 + 7], 128);
}

// dc_scaler: 8 up to q 4, then 2q, q + 8, 2q - 16 (luma) and (q + 13) / 2, q - 6 (chroma).
TEST(Mp4IntraTest, DcScaler) {
    const int cases[][3] = {{1, 8, 8},   {4, 8, 8},    {5, 10, 9},   {8, 16, 10},
                            {9, 17, 11}, {24, 32, 18}, {25, 34, 19}, {31, 46, 25}};
    for (const auto& c : cases) {
        EXPECT_EQ(mp4dec::MP4DEC_dc_scaler(c[0], true), c[1]) << c[0];
        EXPECT_EQ(mp4dec::MP4DEC_dc_scaler(c[0], false), c[2]) << c[0];
    }
}

TEST(Mp4IntraTest, DcDifferentialAndPrediction) {
    struct Case {
        uint32_t quant;
        int32_t dc_diff;
        uint8_t y0;  // Y0 and Y1 (predicted from Y0 with a differential of 0)
        uint8_t cb;
    };
    // q 4: predictor (1024 + 4) / 8 = 128, level 138, DC 1104, samples 138.
    // q 5: predictor (1024 + 5) / 10 = 102, level 112, DC 1120, samples 140.
    // q 25: predictor (1024 + 17) / 34 = 30, level 330 (a 9-bit size with its
    // marker), DC saturated at 2047, samples 255; chroma (1024 + 9) / 19 = 54.
    const Case cases[] = {{4, 10, 138, 128}, {5, 10, 140, 128}, {25, 300, 255, 128}};
    for (const Case& c : cases) {
        IntraMb mb;
        mb.blocks[0].dc_diff = c.dc_diff;
        TestDecoder d(kW, kH);
        ASSERT_EQ(d.Decode(IVop({mb}, {.quant = c.quant})), 1u) << c.quant;
        EXPECT_EQ(Block(d, 0, 0), Reconstruct({{0, static_cast<int16_t>(8 * c.y0)}}));
        EXPECT_EQ(d.At(0, 8, 0), c.y0);
        EXPECT_EQ(d.At(1, 0, 0), c.cb) << c.quant;
    }
}

// With intra_dc_vlc_thr 7 (threshold 1) the DC comes as the first coefficient code.
TEST(Mp4IntraTest, DcAsCoefficient) {
    std::vector<IntraMb> mbs(8);
    for (IntraMb& mb : mbs) {
        mb.dc_apart = false;
    }
    mbs[0].cbp = 0x20;
    mbs[0].blocks[0].coefs = {{1, 0, 4}};  // DC level 128 + 4
    TestDecoder d(kW, kH);
    ASSERT_EQ(d.Decode(IVop(mbs, {.dc_thr = 7, .quant = 4})), 1u);
    EXPECT_EQ(d.At(0, 0, 0), 132);
}

// A first-column level predicted with ac_pred_flag into a block whose cbp
// bit is 0; without the flag that block stays flat.
TEST(Mp4IntraTest, AcPredictionIntoUncodedBlock) {
    for (uint32_t ac_pred : {0u, 1u}) {
        IntraMb mb;
        mb.ac_pred = ac_pred;
        mb.cbp = 0x20;
        mb.blocks[0].coefs = {{1, 0, 6}};  // index 1: first column (vertical scan) or row
        TestDecoder d(kW, kH);
        ASSERT_EQ(d.Decode(IVop({mb}, {.quant = 4})), 1u);
        const auto y0 = Block(d, 0, 0);
        const auto y1 = Block(d, 1, 0);
        EXPECT_FALSE(Flat(y0));
        // 6 at q 4: 2 * 4 * 6 + 3 = 51.
        const int pos = ac_pred != 0 ? 8 : 1;
        EXPECT_EQ(y0, Reconstruct({{0, 1024}, {pos, 51}}));
        if (ac_pred != 0) {
            EXPECT_EQ(y1, y0);
        } else {
            EXPECT_TRUE(Flat(y1));
        }
    }
}

// The first macroblock of a video packet predicts from the defaults
// (DC 1024), even though its left neighbour is intra.
TEST(Mp4IntraTest, PacketStartPredictsFromDefaults) {
    for (bool packet : {false, true}) {
        StreamWriter w = SmallPicture({.quant = 4});
        IntraMb first;
        for (auto& b : first.blocks) {
            b.dc_diff = 20;  // DC level 148
        }
        w.Mb(first);
        if (packet) {
            w.VideoPacket(1, 3, 4);  // 8 macroblocks: 3-bit numbers
        }
        for (int i = 1; i < 8; ++i) {
            w.Mb({});
        }
        TestDecoder d(kW, kH);
        ASSERT_EQ(d.Decode(w.Finish()), 1u);
        EXPECT_EQ(d.At(0, 0, 0), 148);
        // Without the packet, predicted from Y1 (148 + 20).
        EXPECT_EQ(d.At(0, 16, 0), packet ? 128 : 168);
    }
}

// The picture handed out is the one decoded, also when a video packet goes
// back to a macroblock of a row that was already finished: rows are handed
// out as the loop finishes them and that row is written again.
TEST(Mp4IntraTest, PacketBackIntoAFinishedRow) {
    StreamWriter w = SmallPicture({.quant = 4});
    IntraMb dark;
    for (auto& b : dark.blocks) {
        b.dc_diff = -30;  // DC level 98
    }
    w.Mb(dark);
    for (int i = 1; i < 5; ++i) {  // the first row and one macroblock of the second
        w.Mb({});
    }
    w.VideoPacket(1, 3, 4);  // back to macroblock 1
    IntraMb light;
    for (auto& b : light.blocks) {
        b.dc_diff = 20;  // DC level 148, from the packet's defaults
    }
    w.Mb(light);
    for (int i = 2; i < 8; ++i) {
        w.Mb({});
    }
    TestDecoder d(kW, kH);
    ASSERT_EQ(d.Decode(w.Finish()), 1u);
    EXPECT_EQ(d.At(0, 0, 0), 98);
    EXPECT_EQ(d.At(0, 16, 0), 148);  // written again by the packet
    // Every sample as decoded (the I-VOP is now the newer reference).
    const mp4dec::Context* ctx = d.ctx();
    const uint32_t stride = ctx->edged_width;
    for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
            ASSERT_EQ(d.At(0, x, y), ctx->ref_new.y[y * stride + x]) << x << "," << y;
        }
    }
    for (uint32_t y = 0; y < kH / 2; ++y) {
        for (uint32_t x = 0; x < kW / 2; ++x) {
            ASSERT_EQ(d.At(1, x, y), ctx->ref_new.u[y * (stride / 2) + x]) << x << "," << y;
            ASSERT_EQ(d.At(2, x, y), ctx->ref_new.v[y * (stride / 2) + x]) << x << "," << y;
        }
    }
    // The reference's side borders repeat the samples decoded last, in the
    // row written again too.
    for (uint32_t y = 0; y < kH; ++y) {
        const uint8_t* line = ctx->ref_new.y + y * stride;
        ASSERT_EQ(line[-1], line[0]) << "left of line " << y;
        ASSERT_EQ(line[kW], line[kW - 1]) << "right of line " << y;
    }
}

// The three escape forms of the intra coefficient codes, and the last
// position of a run past 63.
TEST(Mp4IntraTest, CoefficientCodes) {
    struct Case {
        std::vector<std::pair<uint32_t, int>> bits;  // value, length
        int first;
        int pos;
        int16_t level;
    };
    const Case cases[] = {
        // "10" + sign 0: last 0, run 0, level 1; then "0111" + sign 1: last 1, run 0, level -1.
        {{{0x2, 2}, {0, 1}, {0x7, 4}, {1, 1}}, 0, 1, -1},
        // Escape form 3: last 1, run 5, level -2048.
        {{{0x3, 7}, {0x3, 2}, {1, 1}, {5, 6}, {1, 1}, {0x800, 12}, {1, 1}}, 1, 6, -2048},
        // Form 1 on last 0 run 1 level 1 ("1110"): level + LMAX(0, 1) = 11.
        {{{0x3, 7}, {0, 1}, {0xE, 4}, {0, 1}, {0x7, 4}, {0, 1}}, 0, 1, 11},
        // Form 2 on last 1 run 0 level 1 ("0111"): run + RMAX(1, 1) + 1 = 21.
        {{{0x3, 7}, {0x2, 2}, {0x7, 4}, {1, 1}}, 0, 21, -1},
        // Form 3 with run 63 from index 1: position 64 wraps to scan[0].
        {{{0x3, 7}, {0x3, 2}, {0, 1}, {63, 6}, {1, 1}, {9, 12}, {1, 1}}, 1, 0, 9},
    };
    for (const Case& c : cases) {
        avctest::BitWriter w;
        for (auto [v, n] : c.bits) {
            w.Bits(v, n);
        }
        w.Bits(0, 32);
        const std::vector<uint8_t> bytes = w.Bytes();
        mp4dec::Bitstream bs{bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0};
        int16_t block[64] = {};
        mp4dec::MP4DEC_intra_block_vld(&bs, block, 0, c.first);
        EXPECT_EQ(block[mp4dec::MP4DEC_SCAN[0][c.pos]], c.level) << c.pos;
    }
}

// dct_dc_size codes, luma and chroma, read back with their lengths.
TEST(Mp4IntraTest, DcSizeCodes) {
    for (uint32_t size = 0; size <= 12; ++size) {
        for (bool luma : {true, false}) {
            avctest::BitWriter w;
            if (luma) {
                const uint32_t codes[5][2] = {{3, 3}, {3, 2}, {2, 2}, {2, 3}, {1, 3}};
                if (size < 5) {
                    w.Bits(codes[size][0], static_cast<int>(codes[size][1]));
                } else {
                    w.Bits(1, static_cast<int>(size - 1));
                }
            } else if (size < 3) {
                w.Bits(3 - size, 2);
            } else {
                w.Bits(1, static_cast<int>(size));
            }
            const size_t len = w.BitCount();
            w.Bits(0xFFFFFFFF, 32);
            const std::vector<uint8_t> bytes = w.Bytes();
            mp4dec::Bitstream bs{bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0};
            EXPECT_EQ(
                luma ? mp4dec::MP4DEC_get_dc_size_lum(&bs) : mp4dec::MP4DEC_get_dc_size_chrom(&bs),
                size);
            EXPECT_EQ(bs.byte_pos * 8 + bs.bit_pos, len) << size << " luma " << luma;
        }
    }
}

// The neighbour's levels are rescaled to the current quantiser with the
// reciprocal table, ((|v| qs + q/2) * (65536/q + 1)) >> 16, not with a
// division: at large levels it gives one more. A first-column level 1200 at
// q 31 predicts 1201 into the next block, where a coded -1200 leaves 1
// (93 after dequantisation); an exact division would leave 0, a flat block.
TEST(Mp4IntraTest, ReciprocalRescaleAtLargeLevels) {
    EXPECT_EQ(((1200u * 31 + 15) * 2115u) >> 16, 1201u);
    IntraMb mb;
    mb.ac_pred = 1;
    mb.cbp = 0x30;
    mb.blocks[0].coefs = {{1, 0, 1200}};
    mb.blocks[1].coefs = {{1, 0, -1200}};
    TestDecoder d(kW, kH);
    ASSERT_EQ(d.Decode(IVop({mb}, {.quant = 31})), 1u);
    // DC: predictor (1024 + 23) / 46 = 22, DC 22 * 46 = 1012.
    EXPECT_EQ(Block(d, 1, 0), Reconstruct({{0, 1012}, {8, 93}}));
}

TEST(Mp4IntraTest, FieldDct) {
    IntraMb mb;
    mb.field_dct = 1;
    mb.blocks[2].dc_diff = 20;  // Y2: the bottom field's left half
    VolOptions vol;
    vol.interlaced = true;
    TestDecoder d(kW, kH);
    ASSERT_EQ(d.Decode(IVop({mb}, {.quant = 4}, vol)), 1u);
    // The output deinterlaces luma: top-field lines (even) are copied.
    const mp4dec::Context* c = d.ctx();
    const uint8_t* y = c->ref_new.y;
    for (uint32_t line = 0; line < 16; ++line) {
        EXPECT_EQ(y[line * c->edged_width], line % 2 == 1 ? 148 : 128) << line;
    }
    EXPECT_EQ(d.At(0, 0, 2), 128);
}

// A macroblock code that is not intra: the VOP fails, the macroblocks
// before it stay, and the picture is still delivered and becomes the
// newest reference. Rotation: ref_old takes ref_new, ref_new the decoded
// picture, cur the old ref_old.
TEST(Mp4IntraTest, FailedVopStillRotates) {
    TestDecoder d(kW, kH);
    const mp4dec::Picture cur = d.ctx()->cur;
    const mp4dec::Picture ref_new = d.ctx()->ref_new;
    const mp4dec::Picture ref_old = d.ctx()->ref_old;
    StreamWriter w = SmallPicture({.quant = 4});
    IntraMb mb;
    mb.blocks[0].dc_diff = 20;
    w.Mb(mb);
    w.Bits(0, 9);  // no mcbpc
    EXPECT_EQ(d.Decode(w.Finish()), 0u);
    EXPECT_EQ(d.At(0, 0, 0), 148);
    EXPECT_EQ(d.At(0, 16, 0), 0);  // not decoded: the zeroed picture
    EXPECT_EQ(d.ctx()->ref_new.y, cur.y);
    EXPECT_EQ(d.ctx()->ref_old.y, ref_new.y);
    EXPECT_EQ(d.ctx()->cur.y, ref_old.y);
    // The next I-VOP rotates again.
    EXPECT_EQ(d.Decode(IVop({}, {.quant = 4})), 1u);
    EXPECT_EQ(d.ctx()->ref_new.y, ref_old.y);
    EXPECT_EQ(d.ctx()->ref_old.y, cur.y);
}

// Stuffing macroblocks between macroblocks are skipped.
TEST(Mp4IntraTest, MacroblockStuffing) {
    StreamWriter w = SmallPicture({.quant = 4});
    for (int i = 0; i < 8; ++i) {
        w.MbStuffing();
        w.MbStuffing();
        w.Mb({});
    }
    TestDecoder d(kW, kH);
    EXPECT_EQ(d.Decode(w.Finish()), 1u);
    EXPECT_EQ(d.At(0, kW - 1, kH - 1), 128);
}

// Watermark gathering: two bits a macroblock (bit 0 of the quantised Cb and
// Cr DC levels, packed from bit 0 up). Each macroblock opens a video packet
// so that its DC predictor is the default 128 and the level's parity is the
// differential's.
std::vector<uint8_t> MarkedIVop(const std::vector<uint8_t>& record) {
    StreamWriter w;
    VolOptions vol;  // 352x288: 396 macroblocks, room for 99 bytes
    w.Vol(vol);
    w.Vop({.quant = 4});
    std::vector<uint32_t> bits;
    for (uint8_t byte : record) {
        for (int b = 0; b < 8; ++b) {
            bits.push_back((byte >> b) & 1u);
        }
    }
    for (uint32_t i = 0; i < 396; ++i) {
        if (i != 0) {
            w.VideoPacket(i, 9, 4);
        }
        IntraMb mb;
        mb.blocks[4].dc_diff = 2 * i < bits.size() ? static_cast<int32_t>(bits[2 * i]) : 0;
        mb.blocks[5].dc_diff = 2 * i + 1 < bits.size() ? static_cast<int32_t>(bits[2 * i + 1]) : 0;
        w.Mb(mb);
    }
    return w.Finish();
}

TEST(Mp4IntraTest, Watermark) {
    auto record = [](const char* tag, uint16_t length, const char* body) {
        std::vector<uint8_t> r(tag, tag + 4);
        r.push_back(static_cast<uint8_t>(length));
        r.push_back(static_cast<uint8_t>(length >> 8));
        r.insert(r.end(), body, body + std::strlen(body));
        return r;
    };
    struct Case {
        std::vector<uint8_t> record;
        bool enabled;
        uint32_t length;
    };
    const Case cases[] = {
        {record("XWMI", 4, "ABCD"), true, 10},
        {record("XWMI", 93, "ABCD"), true, 99},  // exactly the 396 / 4 bytes
        {record("XWMI", 94, "ABCD"), true, 0},   // longer than one I-VOP holds
        {record("UWMI", 4, "ABCD"), true, 0},
        {record("XWMI", 4, "ABCD"), false, 0},
    };
    for (const Case& c : cases) {
        TestDecoder d(352, 288, 0, 0, 0, c.enabled ? 1 : 0);
        MP4DEC_FRAME f{};
        ASSERT_EQ(d.Decode(MarkedIVop(c.record), &f), 1u);
        EXPECT_EQ(f.watermark_len, c.length);
        EXPECT_EQ(MP4DEC_GetWatermark(d.handle(), &f), c.length != 0 ? 1u : 0u);
        if (c.length == 10) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.watermark), 4), "ABCD");
        }
        // The chroma levels carry the bits and the picture still decodes:
        // 128 + 1 at scaler 8 is 1032, 129 after the transform.
        EXPECT_EQ(d.At(1, 0, 0), (c.record[0] & 1) != 0 ? 129 : 128);
    }
}

}  // namespace
}  // namespace mp4test
