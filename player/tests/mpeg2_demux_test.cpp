// The MPEG-2 demuxer's interface: memory, handles, the pieces it hands out
// and the private descriptors it reads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <mpeg2demux/MPEG2Demux.h>
#include <streamwriters/StreamWriters.h>

namespace {

using Bytes = std::vector<uint8_t>;

struct Demux {
    std::unique_ptr<uint64_t[]> memory;
    void* handle = nullptr;
    explicit Demux(uint32_t type, uint32_t programs = 1, uint32_t streams = 4,
                   MPEG2_DEMUX_CALLBACK cb = nullptr, void* user = nullptr) {
        MPEG2_DEMUX_PARAM p{type, cb, user, programs, streams, nullptr, 0};
        EXPECT_EQ(MPEG2Demux_GetMemSize(&p), 0u);
        memory.reset(new uint64_t[p.nMemoryLength / 8 + 1]);
        p.pMemory = memory.get();
        EXPECT_EQ(MPEG2Demux_Create(&p, &handle), 0u);
    }
    // One call; the piece (or null) and the bytes left.
    const _MPEG2_DEMUX_OUTPUT_* Step(const Bytes& data, size_t at, uint32_t* remain,
                                     uint32_t* result) {
        MPEG2_DEMUX_PROCESS rec{data.data() + at, static_cast<uint32_t>(data.size() - at), 0,
                                nullptr};
        *result = MPEG2Demux_Process(&rec, handle);
        *remain = rec.nRemainLength;
        return rec.pOutput;
    }
};

uint32_t Size(uint32_t type, uint32_t programs, uint32_t streams) {
    MPEG2_DEMUX_PARAM p{type, nullptr, nullptr, programs, streams, nullptr, 0};
    EXPECT_EQ(MPEG2Demux_GetMemSize(&p), 0u);
    return p.nMemoryLength;
}

TEST(Mpeg2Demux, MemoryAndArguments) {
    // 84 bytes per stream of a program and 80 per program; the fixed part is
    // 84 bytes with 32-bit pointers and 44 more with 64-bit ones.
    EXPECT_EQ(Size(0x5453, 2, 3) - Size(0x5453, 1, 3), 3u * 84 + 80);
    EXPECT_EQ(Size(0x5453, 1, 4) - Size(0x5453, 1, 3), 84u);
    EXPECT_EQ(Size(0x5453, 10, 20), 10u * 20 * 84 + 10 * 80 + 84 + (sizeof(void*) == 8 ? 44 : 0));
    EXPECT_EQ(Size(0x5053, 5, 20), Size(0x5053, 1, 20)) << "a program stream has one program";
    struct Case {
        uint32_t type, programs, streams;
    };
    for (const Case& c : {Case{0x1234, 1, 1}, Case{0x5453, 0, 1}, Case{0x5453, 0x10000, 1},
                          Case{0x5453, 1, 0}, Case{0x5453, 1, 66}}) {
        MPEG2_DEMUX_PARAM p{c.type, nullptr, nullptr, c.programs, c.streams, nullptr, 0};
        EXPECT_EQ(MPEG2Demux_GetMemSize(&p), 0x80000001u)
            << c.type << " " << c.programs << " " << c.streams;
    }
    EXPECT_EQ(MPEG2Demux_GetMemSize(nullptr), 0x80000001u);
    void* h = nullptr;
    MPEG2_DEMUX_PARAM p{0x5053, nullptr, nullptr, 1, 1, nullptr, 0};
    EXPECT_EQ(MPEG2Demux_Create(&p, &h), 0x80000001u) << "no memory";
    std::vector<uint64_t> small(4);
    p.pMemory = small.data();
    p.nMemoryLength = 32;
    EXPECT_EQ(MPEG2Demux_Create(&p, &h), 0x80000001u) << "too little memory";
    EXPECT_EQ(MPEG2Demux_Create(nullptr, &h), 0x80000001u);
    MPEG2_DEMUX_PROCESS rec{};
    EXPECT_EQ(MPEG2Demux_Process(&rec, nullptr), 0x80000000u);
    uint64_t other[64] = {};
    EXPECT_EQ(MPEG2Demux_Process(&rec, other), 0x80000000u) << "a handle of no type";
}

// One packet per call without a callback; the piece carries the stream,
// the SCR, the PTS and DTS (top 32 bits) and the private frame flags.
TEST(Mpeg2Demux, ProgramStreamPieces) {
    const Bytes program = streamwriters::Descriptor40(2025, 6, 17, 13, 45, 30, 300, 6);
    streamwriters::PsMuxer ps(
        {{0x1B, 0xE0, 0, streamwriters::Descriptor42(1280, 720, true, 2, 3000)},
         {0x90, 0xC0, 0, streamwriters::Descriptor43(2, 16000, 32000)}},
        program);
    ps.Pack(900000, 0x01020304u);
    ps.Map();
    streamwriters::PesOptions opt;
    opt.pts = 0x1FFFFFFFFull;  // all 33 bits
    opt.dts = 180000;
    opt.frameFlags = 5;  // complete, flag B
    opt.scrambling = 2;
    ps.Pes(0, Bytes(100, 0x11), opt);
    ps.End();
    const Bytes& s = ps.Out();
    Demux d(0x5053);
    size_t at = 0;
    uint32_t remain = 0;
    uint32_t result = 0;
    EXPECT_EQ(d.Step(s, at, &remain, &result), nullptr) << "the pack header";
    at = s.size() - remain;
    EXPECT_EQ(d.Step(s, at, &remain, &result), nullptr) << "the map";
    at = s.size() - remain;
    const _MPEG2_DEMUX_OUTPUT_* piece = d.Step(s, at, &remain, &result);
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(piece->nIndex, 0u);
    EXPECT_EQ(piece->nStreamType, 0x1Bu);
    EXPECT_EQ(piece->nSystemClock, 450000u);
    EXPECT_EQ(piece->nPts, 0xFFFFFFFFu);
    EXPECT_EQ(piece->nDts, 90000u);
    EXPECT_EQ(piece->nPayloadLength, 100u);
    EXPECT_EQ(piece->pPayload[0], 0x11);
    ASSERT_NE(piece->pPrivate, nullptr);
    EXPECT_EQ(piece->pPrivate->nFrameComplete, 1u);
    EXPECT_EQ(piece->pPrivate->nFlagA, 0u);
    EXPECT_EQ(piece->pPrivate->nFlagB, 1u);
    EXPECT_EQ(piece->pPrivate->nScrambling, 2u);
    const MPEG2_PROGRAM_PRIVATE_INFO& p = *piece->pPrivate->pProgram;
    const uint32_t date[] = {p.nYear,   p.nMonth,  p.nDay,         p.nHour,
                             p.nMinute, p.nSecond, p.nMillisecond, p.nMode};
    const uint32_t expected[] = {2025, 6, 17, 13, 45, 30, 300, 6};
    EXPECT_EQ(std::memcmp(date, expected, sizeof(date)), 0);
    const MPEG2_STREAM_PRIVATE_INFO& v = *piece->pPrivate->pStream;
    EXPECT_EQ(v.nCounterOrChannels, 0x01020304u) << "the pack's counter";
    EXPECT_EQ(v.nWidthOrBits, 1280u);
    EXPECT_EQ(v.nHeightOrSampleRate, 720u);
    EXPECT_EQ(v.nInterlacedOrBitRate, 1u);
    EXPECT_EQ(v.nBFrames, 2u);
    EXPECT_EQ(v.fFrameRate, 30.0f);
    at = s.size() - remain;
    EXPECT_EQ(d.Step(s, at, &remain, &result), nullptr) << "the end code";
    EXPECT_EQ(remain, 0u);
}

void Collect(const _MPEG2_DEMUX_OUTPUT_* piece, void* user) {
    static_cast<std::vector<Bytes>*>(user)->emplace_back(piece->pPayload,
                                                         piece->pPayload + piece->nPayloadLength);
}

// With a callback every piece of the data goes out in one call; a transport
// stream resynchronises on the next two sync bytes 188 apart.
TEST(Mpeg2Demux, TransportStreamWithACallbackAndResync) {
    streamwriters::TsMuxer ts({{0x0F, 0xC0, 0x44, {}}}, {});
    ts.Pat();
    ts.Pmt();
    streamwriters::PesOptions opt;
    opt.pts = 9000;
    for (uint8_t i = 0; i < 4; ++i) ts.Pes(0, Bytes(150, i), opt);
    Bytes s = ts.Out();
    s[188 * 3] = 0x46;  // the second PES packet's sync byte
    s.insert(s.begin() + 188 * 2, {0x12, 0x34, 0x56});
    std::vector<Bytes> pieces;
    Demux d(0x5453, 1, 4, &Collect, &pieces);
    uint32_t remain = 0;
    uint32_t result = 0;
    EXPECT_EQ(d.Step(s, 0, &remain, &result), nullptr);
    EXPECT_EQ(result, 1u) << "bytes were skipped";
    EXPECT_EQ(remain, 0u);
    // PES packet 0 has no sync byte 188 bytes on (packet 1's is damaged), so
    // the search passes over both and goes on at packet 2.
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], Bytes(150, 2));
    EXPECT_EQ(pieces[1], Bytes(150, 3));
}

TEST(Mpeg2Demux, IncompletePacketsStayForTheNextCall) {
    streamwriters::PsMuxer ps({{0x1B, 0xE0, 0, {}}}, {});
    ps.Map();
    streamwriters::PesOptions opt;
    opt.pts = 3600;
    ps.Pes(0, Bytes(500, 0x22), opt);
    const Bytes s = ps.Out();
    Demux d(0x5053);
    uint32_t remain = 0;
    uint32_t result = 0;
    EXPECT_EQ(d.Step(s, 0, &remain, &result), nullptr);
    const size_t pes = s.size() - remain;
    const Bytes cut(s.begin(), s.end() - 1);
    EXPECT_EQ(d.Step(cut, pes, &remain, &result), nullptr);
    EXPECT_EQ(remain, cut.size() - pes) << "the whole packet stays";
    const _MPEG2_DEMUX_OUTPUT_* piece = d.Step(s, pes, &remain, &result);
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->nPayloadLength, 500u);
    EXPECT_EQ(piece->pPrivate, nullptr) << "no private descriptors";
}

}  // namespace
