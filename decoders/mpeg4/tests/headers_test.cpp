// The bit reader, the start-code scan and the header parsers with their
// refusals, and the video packet header.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bitstream.h"
#include "decoder_fixture.h"
#include "hand_streams.h"
#include "kernels.h"

namespace mp4test {
namespace {

uint32_t ReadHeaders(TestDecoder& d, const std::vector<uint8_t>& unit) {
    d.ctx()->bs = mp4dec::Bitstream{unit.data(), static_cast<uint32_t>(unit.size()), 0, 0};
    return mp4dec::MP4DEC_read_headers(d.ctx()).code();
}

std::vector<uint8_t> VolVop(const VolOptions& vol, VopOptions vop = {}) {
    StreamWriter w;
    w.Vos();
    w.Vo();
    w.Vol(vol);
    vop.time_bits = static_cast<uint32_t>(StreamWriter::TimeBits(vol.time_resolution));
    vop.interlaced = vol.interlaced;
    vop.quant_bits = vol.not_8_bit ? vol.quant_precision : 5;
    w.Vop(vop);
    w.Bits(0xFFFFFFFF, 32);
    return w.Finish();
}

struct Refusal {
    const char* name;
    std::function<void(VolOptions*)> change;
    uint32_t code;
};

TEST(Mp4HeadersTest, LayerRefusals) {
    const Refusal cases[] = {
        {"binary shape", [](VolOptions* o) { o->shape = 1; }, 0x80000005},
        {"grayscale shape", [](VolOptions* o) { o->shape = 3; }, 0x80000005},
        {"obmc", [](VolOptions* o) { o->obmc_disable = false; }, 0x80000005},
        {"static sprite", [](VolOptions* o) { o->sprite = 1; }, 0x80000005},
        {"GMC", [](VolOptions* o) { o->verid = 2, o->sprite = 2; }, 0x80000005},
        {"complexity estimation", [](VolOptions* o) { o->complexity_estimation_disable = false; },
         0x80000005},
        {"newpred", [](VolOptions* o) { o->verid = 2, o->newpred = true; }, 0x80000005},
        {"reduced resolution", [](VolOptions* o) { o->verid = 2, o->reduced_resolution = true; },
         0x80000005},
        {"scalability", [](VolOptions* o) { o->scalability = true; }, 0x80000005},
        // Partitioned VOPs are refused at the VOP (the layer itself is read).
        {"data partitioned", [](VolOptions* o) { o->data_partitioned = true; }, 0x80000005},
        // Accepted forms.
        {"sprite 3 of verid 2", [](VolOptions* o) { o->verid = 2, o->sprite = 3; }, 1},
        {"vbv parameters", [](VolOptions* o) { o->vol_control = o->vbv = true; }, 1},
        {"fixed rate", [](VolOptions* o) { o->fixed_vop_rate = true; }, 1},
        {"layer 0x12F", [](VolOptions* o) { o->start_code = 0x12F; }, 1},
    };
    for (const Refusal& c : cases) {
        TestDecoder d(352, 288);
        VolOptions o;
        c.change(&o);
        EXPECT_EQ(ReadHeaders(d, VolVop(o)), c.code) << c.name;
    }
}

// A refused layer holds: the VOPs behind it, with no layer header of their
// own, are refused until a layer is accepted, and nothing of the refused
// layer (read up to where it was refused) reaches the decoder.
TEST(Mp4HeadersTest, RefusedLayerHoldsUntilOneIsAccepted) {
    const Refusal cases[] = {
        {"GMC", [](VolOptions* o) { o->verid = 2, o->sprite = 2; }, 0x80000005},
        {"static sprite", [](VolOptions* o) { o->sprite = 1; }, 0x80000005},
        {"newpred", [](VolOptions* o) { o->verid = 2, o->newpred = true; }, 0x80000005},
        {"scalability", [](VolOptions* o) { o->scalability = true; }, 0x80000005},
    };
    for (const Refusal& c : cases) {
        TestDecoder d(352, 288);
        ASSERT_EQ(d.Decode(FlatIVop(352, 288)), 1u) << c.name;
        const mp4dec::Context before = *d.ctx();
        const std::vector<int16_t> matrices(before.matrices, before.matrices + 128);
        const std::vector<uint8_t> shown = d.picture();
        // Everything the refused layer carries differs from the layer in force.
        VolOptions o;
        o.time_resolution = 30000;
        o.interlaced = true;
        o.not_8_bit = true;
        o.quant_precision = 6;
        o.quant_type = true;
        o.intra_matrix = {20, 30, 40, 0};
        o.quarter_sample = true;
        o.data_partitioned = true;
        c.change(&o);
        EXPECT_EQ(ReadHeaders(d, VolVop(o)), c.code) << c.name;
        const mp4dec::Context* now = d.ctx();
        EXPECT_EQ(now->time_resolution, 25) << c.name;
        EXPECT_EQ(now->time_bits, 5u) << c.name;
        EXPECT_EQ(now->interlaced, 0u) << c.name;
        EXPECT_EQ(now->quant_bits, 5u) << c.name;
        EXPECT_EQ(now->quant_type, 0u) << c.name;
        EXPECT_EQ(std::vector<int16_t>(now->matrices, now->matrices + 128), matrices) << c.name;
        EXPECT_EQ(now->quarter_sample, 0u) << c.name;
        EXPECT_EQ(now->data_partitioned, 0u) << c.name;
        // Later units without a layer header: refused, nothing written, no
        // reference rotated; an I-VOP as well as a P-VOP.
        for (uint32_t type : {1u, 0u}) {
            StreamWriter w;
            w.Vop({.coding_type = type, .time_increment = 3});
            w.Bits(0, 32);
            const std::vector<uint8_t> vop = w.Finish();
            EXPECT_EQ(ReadHeaders(d, vop), 0x80000005u) << c.name << " type " << type;
            EXPECT_EQ(d.Decode(vop), 0u) << c.name;
            EXPECT_EQ(d.picture(), shown) << c.name;
            EXPECT_EQ(d.ctx()->ref_new.y, before.ref_new.y) << c.name;
        }
        // A layer the decoder accepts ends the refusal.
        ASSERT_EQ(d.Decode(FlatIVop(352, 288)), 1u) << c.name;
        StreamWriter w;
        w.Vop({.coding_type = 0, .time_increment = 4});
        w.Bits(0, 32);
        EXPECT_EQ(ReadHeaders(d, w.Finish()), 1u) << c.name;
    }
}

TEST(Mp4HeadersTest, StreamRefusals) {
    TestDecoder d(352, 288);
    // Not a video object.
    StreamWriter still;
    still.Vos();
    still.Vo(2);
    still.Vol({});
    still.Vop({});
    EXPECT_EQ(ReadHeaders(d, still.Finish()), 0x80000006u);
    // S-VOP: refused, its coding type kept.
    VopOptions s;
    s.coding_type = 3;
    EXPECT_EQ(ReadHeaders(d, VolVop({}, s)), 0x80000006u);
    EXPECT_EQ(d.ctx()->coding_type, 3u);
    TestDecoder d2(352, 288);
    EXPECT_EQ(d2.Decode(VolVop({}, s)), 0u);
    MP4DEC_FRAME f{};
    EXPECT_EQ(d2.Decode(VolVop({}, s), &f), 0u);
    EXPECT_EQ(f.frame_type, 3u);
    // vop_coded 0.
    VopOptions skipped;
    skipped.vop_coded = false;
    EXPECT_EQ(ReadHeaders(d, VolVop({}, skipped)), 0x80000006u);
    // No start code at all, and units too short to hold one.
    EXPECT_EQ(ReadHeaders(d, std::vector<uint8_t>(64, 0xAA)), 0x80000006u);
    EXPECT_EQ(ReadHeaders(d, {0, 0, 1}), 0x80000006u);
    EXPECT_EQ(ReadHeaders(d, {0xB6}), 0x80000006u);
    // A layer header and no VOP.
    StreamWriter only_vol;
    only_vol.Vol({});
    EXPECT_EQ(ReadHeaders(d, only_vol.Finish()), 0x80000006u);
}

TEST(Mp4HeadersTest, LayerFields) {
    struct Case {
        uint32_t resolution;
        uint32_t time_bits;
    };
    for (const Case c : {Case{1, 1}, Case{30000, 15}, Case{0, 1}, Case{25, 5}, Case{32, 5}}) {
        TestDecoder d(352, 288);
        VolOptions o;
        o.time_resolution = c.resolution;
        StreamWriter w;
        w.Vol(o);
        w.Vop({.time_bits = c.time_bits});
        EXPECT_EQ(ReadHeaders(d, w.Finish()), 1u) << c.resolution;
        EXPECT_EQ(d.ctx()->time_bits, c.time_bits) << c.resolution;
        EXPECT_EQ(d.ctx()->time_resolution, static_cast<int32_t>(c.resolution));
    }
    // quant_type 1 selects the MPEG intra dequantiser and loads the matrices:
    // a list ended by 0 after four values repeats the fourth.
    TestDecoder d(352, 288);
    VolOptions o;
    o.quant_type = true;
    o.intra_matrix = {20, 30, 40, 50, 0};
    o.verid = 2;
    o.quarter_sample = true;
    o.interlaced = true;
    EXPECT_EQ(ReadHeaders(d, VolVop(o)), 1u);
    const mp4dec::Context* c = d.ctx();
    EXPECT_EQ(c->quant_type, 1u);  // the MPEG dequantisers
    EXPECT_EQ(c->matrices[0], 8);  // intra weight 0 is always 8
    EXPECT_EQ(c->matrices[1], 30);
    EXPECT_EQ(c->matrices[8], 40);
    EXPECT_EQ(c->matrices[16], 50);
    EXPECT_EQ(c->matrices[9], 50);  // zigzag position 4 on
    EXPECT_EQ(c->matrices[63], 50);
    EXPECT_EQ(c->matrices[64], 16);  // default inter matrix
    EXPECT_EQ(c->quarter_sample, 1u);
    EXPECT_EQ(c->interlaced, 1u);
    // A later H.263 layer switches back and leaves the matrices.
    EXPECT_EQ(ReadHeaders(d, VolVop({})), 1u);
    EXPECT_EQ(c->quant_type, 0u);
    EXPECT_EQ(c->matrices[9], 50);
    EXPECT_EQ(c->interlaced, 0u);
    EXPECT_EQ(c->quarter_sample, 0u);
}

TEST(Mp4HeadersTest, VopFields) {
    struct Case {
        uint32_t precision, vop_quant;
        int32_t quant;
    };
    for (const Case c : {Case{5, 0, 2}, Case{5, 1, 1}, Case{5, 2, 2}, Case{5, 31, 31},
                         Case{6, 40, 31}, Case{6, 17, 17}}) {
        TestDecoder d(352, 288);
        VolOptions o;
        o.not_8_bit = c.precision != 5;
        o.quant_precision = c.precision;
        VopOptions v;
        v.quant = c.vop_quant;
        EXPECT_EQ(ReadHeaders(d, VolVop(o, v)), 1u);
        EXPECT_EQ(d.ctx()->quant, c.quant) << c.vop_quant;
        EXPECT_EQ(d.ctx()->quant_bits, c.precision);
    }
    TestDecoder d(352, 288);
    VolOptions o;
    o.interlaced = true;
    VopOptions v;
    v.coding_type = 1;
    v.rounding = 1;
    v.dc_thr = 7;
    v.alternate_vertical_scan = true;
    v.fcode_forward = 3;
    EXPECT_EQ(ReadHeaders(d, VolVop(o, v)), 1u);
    const mp4dec::Context* c = d.ctx();
    EXPECT_EQ(c->coding_type, 1u);
    EXPECT_EQ(c->rounding, 1u);
    EXPECT_EQ(c->intra_dc_threshold, 1);
    EXPECT_EQ(c->alternate_vertical_scan, 1u);
    EXPECT_EQ(c->fcode_forward, 3u);
    v.coding_type = 2;
    v.dc_thr = 0;
    v.fcode_backward = 5;
    EXPECT_EQ(ReadHeaders(d, VolVop(o, v)), 1u);
    EXPECT_EQ(c->rounding, 0u);  // only P-VOPs carry it
    EXPECT_EQ(c->intra_dc_threshold, 32);
    EXPECT_EQ(c->fcode_backward, 5u);
}

// vop_time and the reference distances of B-VOP direct mode.
TEST(Mp4HeadersTest, VopClock) {
    TestDecoder d(352, 288);
    VolOptions o;
    o.time_resolution = 30;  // 5 bits
    auto vop = [&](uint32_t type, uint32_t seconds, uint32_t inc, bool with_vol) {
        StreamWriter w;
        if (with_vol) {
            w.Vol(o);
        }
        w.Vop({.coding_type = type, .modulo_seconds = seconds, .time_increment = inc});
        return ReadHeaders(d, w.Finish());
    };
    ASSERT_EQ(vop(0, 0, 10, true), 1u);
    EXPECT_EQ(d.ctx()->vop_time, 10);
    ASSERT_EQ(vop(1, 1, 5, false), 1u);  // 1 s + 5
    EXPECT_EQ(d.ctx()->vop_time, 35);
    EXPECT_EQ(d.ctx()->trd, 25);
    ASSERT_EQ(vop(2, 0, 25, false), 1u);  // B between them, counted from the older base
    EXPECT_EQ(d.ctx()->vop_time, 25);
    EXPECT_EQ(d.ctx()->trb, 15);
    EXPECT_EQ(d.ctx()->last_ref_time, 35);
}

// A unit holding a layer, a GOV, user data and the VOP: the VOP is read
// with the new layer's settings; a GOV of time code zero leaves the time
// as it was.
TEST(Mp4HeadersTest, LayerGovAndVopInOneUnit) {
    TestDecoder d(352, 288);
    StreamWriter w;
    w.Vos();
    w.Vo(1, false, false);
    VolOptions o;
    o.time_resolution = 1000;
    w.Vol(o);
    w.UserData();
    w.Gov();
    w.Vop({.time_increment = 7, .time_bits = 10, .quant = 9});
    EXPECT_EQ(ReadHeaders(d, w.Finish()), 1u);
    EXPECT_EQ(d.ctx()->time_bits, 10u);
    EXPECT_EQ(d.ctx()->vop_time, 7);
    EXPECT_EQ(d.ctx()->quant, 9);
}

TEST(Mp4HeadersTest, Log2Bin) {
    const uint32_t cases[][2] = {
        {0, 0},     {1, 1},      {2, 2},      {15, 4},           {16, 5},          {395, 9},
        {1619, 11}, {65535, 16}, {65536, 17}, {0x80000000u, 32}, {0xFFFFFFFFu, 32}};
    for (const auto& c : cases) {
        EXPECT_EQ(mp4dec::MP4DEC_log2bin(c[0]), c[1]) << c[0];
    }
}

TEST(Mp4HeadersTest, BitReaderPastTheEndReadsZero) {
    const uint8_t bytes[3] = {0xAB, 0xCD, 0xEF};
    mp4dec::Bitstream bs{bytes, 3, 0, 0};
    EXPECT_EQ(mp4dec::BitstreamGetBits(&bs, 4), 0xAu);
    EXPECT_EQ(mp4dec::BitstreamShowBits(bs, 32), 0xBCDEF000u);
    EXPECT_EQ(mp4dec::BitstreamGetBits(&bs, 20), 0xBCDEFu);
    EXPECT_EQ(mp4dec::BitstreamGetBits(&bs, 32), 0u);
    EXPECT_EQ(bs.byte_pos, 7u);
}

// The resynchronisation point: stuffing to the byte boundary (a zero and
// ones; a whole byte 0x7F when aligned), then 16 + fcode - 1 zeros and a one.
TEST(Mp4HeadersTest, ResyncMarker) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t bit_pos;
        uint32_t extra;
        bool found;
    };
    const Case cases[] = {
        {{0x7F, 0x00, 0x00, 0x80}, 0, 0, true},
        {{0xFF, 0x00, 0x00, 0x80}, 0, 0, false},  // aligned without the 0x7F byte
        {{0x00, 0x00, 0x80, 0x00}, 0, 0, false},
        {{0x07, 0x00, 0x00, 0x80}, 4, 0, true},  // 0111 after 4 bits
        {{0x7F, 0x00, 0x00, 0x40}, 0, 1, true},  // P-VOP with fcode 2
        {{0x7F, 0x00, 0x00, 0x80}, 0, 1, false},
    };
    for (const Case& c : cases) {
        mp4dec::Bitstream bs{c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), 0, c.bit_pos};
        EXPECT_EQ(mp4dec::MP4DEC_check_resync_marker(bs, c.extra), c.found);
    }
}

TEST(Mp4HeadersTest, VideoPacketHeader) {
    TestDecoder d(352, 288);  // 396 macroblocks: 9-bit numbers
    StreamWriter w;
    w.Vop({.time_bits = 0, .quant = 8});  // no layer header: no time increment
    w.VideoPacket(37, 9, 12);
    w.VideoPacket(500, 9, 1);  // limited to the last macroblock; quantiser 1 stays 1
    w.VideoPacket(3, 9, 0);    // no quantiser: 2
    w.Bits(0xFFFF, 16);
    const std::vector<uint8_t> unit = w.Finish();
    ASSERT_EQ(ReadHeaders(d, unit), 1u);
    EXPECT_EQ(mp4dec::MP4DEC_get_video_packet_header(d.ctx()), 37u);
    EXPECT_EQ(d.ctx()->quant, 12);
    EXPECT_EQ(mp4dec::MP4DEC_get_video_packet_header(d.ctx()), 395u);
    EXPECT_EQ(d.ctx()->quant, 1);
    EXPECT_EQ(mp4dec::MP4DEC_get_video_packet_header(d.ctx()), 3u);
    EXPECT_EQ(d.ctx()->quant, 2);
    const mp4dec::Bitstream before = d.ctx()->bs;
    EXPECT_EQ(mp4dec::MP4DEC_get_video_packet_header(d.ctx()), 0u);  // consumes nothing
    EXPECT_EQ(d.ctx()->bs.byte_pos, before.byte_pos);
    EXPECT_EQ(d.ctx()->bs.bit_pos, before.bit_pos);
}

// The quick look before each macroblock: wherever stuffing or a video
// packet header starts (at every bit position, in I-, P- and B-VOPs) it
// hands over to the header reader; where it says none can start, the
// reader would take nothing either.
TEST(Mp4HeadersTest, PacketHeaderMayStart) {
    TestDecoder d(352, 288);  // 396 macroblocks: 9-bit numbers
    mp4dec::Context* ctx = d.ctx();
    ctx->fcode_forward = 1;
    ctx->fcode_backward = 1;
    struct Kind {
        uint32_t type;
        int stuffing;      // bits of the stuffing code 0...01 (0: none)
        int marker_zeros;  // 16 + extra
    };
    const Kind kinds[] = {{mp4dec::kVopI, 9, 16}, {mp4dec::kVopP, 10, 16}, {mp4dec::kVopB, 0, 17}};
    auto at = [&](const std::vector<uint8_t>& bytes, uint32_t type, int bit_pos) {
        ctx->coding_type = type;
        ctx->bs = mp4dec::Bitstream{bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0};
        mp4dec::BitstreamSkip(&ctx->bs, static_cast<uint32_t>(bit_pos));
    };
    for (const Kind& k : kinds) {
        for (int bit_pos = 0; bit_pos < 8; ++bit_pos) {
            avctest::BitWriter marker;
            marker.Bits(0x55, bit_pos);
            marker.Bit(0);  // stuffing to the byte boundary: a zero and ones
            marker.Bits(0xFF, 7 - bit_pos);
            marker.Bits(0, k.marker_zeros);
            marker.Bit(1);
            marker.Bits(37, 9);  // macroblock number
            marker.Bits(12, 5);  // quantiser
            marker.Bit(0);       // no header extension
            marker.Bits(0xFFFF, 16);
            marker.AlignZero();
            std::vector<uint8_t> bytes = marker.Bytes();
            bytes.resize(bytes.size() + 16, 0xFF);
            at(bytes, k.type, bit_pos);
            EXPECT_TRUE(mp4dec::MP4DEC_packet_header_may_start(*ctx)) << k.type << " " << bit_pos;
            EXPECT_EQ(mp4dec::MP4DEC_get_video_packet_header(ctx), 37u) << k.type << " " << bit_pos;
            if (k.stuffing != 0) {
                avctest::BitWriter stuffing;
                stuffing.Bits(0x55, bit_pos);
                stuffing.Bits(1, k.stuffing);
                stuffing.Bits(0xFFFFFF, 24);
                stuffing.AlignZero();
                bytes = stuffing.Bytes();
                bytes.resize(bytes.size() + 16, 0xFF);
                at(bytes, k.type, bit_pos);
                EXPECT_TRUE(mp4dec::MP4DEC_packet_header_may_start(*ctx)) << k.type << bit_pos;
            }
        }
    }
    // Windows of bytes that make stuffing and markers likely.
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    const uint8_t alphabet[] = {0x00, 0x00, 0x01, 0x7F, 0x80, 0xFF, 0x00, 0x3F};
    int passed_over = 0;
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> bytes(24);
        for (uint8_t& b : bytes) {
            b = alphabet[next() % 8];
        }
        const Kind& k = kinds[next() % 3];
        at(bytes, k.type, static_cast<int>(next() % 8));
        if (mp4dec::MP4DEC_packet_header_may_start(*ctx)) {
            continue;
        }
        ++passed_over;
        const mp4dec::Bitstream before = ctx->bs;
        EXPECT_EQ(mp4dec::MP4DEC_get_video_packet_header(ctx), 0u);
        EXPECT_EQ(ctx->bs.byte_pos, before.byte_pos);
        EXPECT_EQ(ctx->bs.bit_pos, before.bit_pos);
    }
    EXPECT_GT(passed_over, 1000);
}

}  // namespace
}  // namespace mp4test
