// The MPEG-2 demuxer's interface: memory, handles, the pieces it hands out
// and the private descriptors it reads.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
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

// A PAT listing program 0 (the network PID) beside the real program, in
// either order: program 0 takes no program slot, so a demuxer with room for
// one program hands out the real program's frames.
TEST(Mpeg2Demux, TheNetworkPidTakesNoProgramSlot) {
    const auto pat = [](std::initializer_list<std::pair<uint16_t, uint16_t>> entries) {
        Bytes sec = {0x00, 0xB0, static_cast<uint8_t>(9 + 4 * entries.size()), 0x00, 0x01, 0xC1,
                     0,    0};
        for (const auto& [number, pid] : entries) {
            sec.insert(sec.end(),
                       {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number),
                        static_cast<uint8_t>(0xE0 | pid >> 8), static_cast<uint8_t>(pid)});
        }
        const uint32_t crc = streamwriters::Crc32Mpeg(sec.data(), sec.size());
        for (int i = 3; i >= 0; --i) sec.push_back(static_cast<uint8_t>(crc >> (8 * i)));
        Bytes packet = {0x47, 0x40, 0x00, 0x10, 0x00};
        packet.insert(packet.end(), sec.begin(), sec.end());
        packet.resize(188, 0xFF);
        return packet;
    };
    struct Case {
        const char* name;
        Bytes pat;
    };
    const Case cases[] = {
        {"the network PID first", pat({{0, 0x10}, {1, 0x100}})},
        {"the network PID last", pat({{1, 0x100}, {0, 0x10}})},
        {"the real program alone", pat({{1, 0x100}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        streamwriters::TsMuxer ts({{0x1B, 0xE0, 0x44, {}}}, {}, 1, 0x100);
        ts.Pmt();
        streamwriters::PesOptions opt;
        opt.pts = 3600;
        ts.Pes(0, Bytes(150, 0x5A), opt);
        ts.Pes(0, Bytes(150, 0x5B), opt);
        Bytes s = c.pat;
        s.insert(s.end(), ts.Out().begin(), ts.Out().end());
        std::vector<Bytes> pieces;
        Demux d(0x5453, 1, 4, &Collect, &pieces);
        uint32_t remain = 0;
        uint32_t result = 0;
        d.Step(s, 0, &remain, &result);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(remain, 0u);
        ASSERT_EQ(pieces.size(), 2u) << "the program's frames";
        EXPECT_EQ(pieces[0], Bytes(150, 0x5A));
        EXPECT_EQ(pieces[1], Bytes(150, 0x5B));
    }
}

// A PES packet whose length ends before the transport packet payload that
// carries its end (the rest is no part of it): the frame is the PES
// packet's bytes only and ends there, whether the end lies in the packet
// that starts the PES packet or in a later one; the next PES packet of the
// stream is a frame of its own.
TEST(Mpeg2Demux, TransportPayloadPastThePesLengthEndsTheFrame) {
    struct Case {
        const char* name;
        size_t frame;  // bytes the muxer writes
        size_t cut;    // bytes the PES length is shortened by
    };
    const Case cases[] = {
        {"the end in the starting packet", 100, 20},
        {"the end in the second packet", 300, 20},
        {"one byte past", 300, 1},
        {"the end at the second packet's first byte", 300, 130},
    };
    struct Piece {
        Bytes bytes;
        uint32_t complete;
    };
    const auto collect = [](const _MPEG2_DEMUX_OUTPUT_* piece, void* user) {
        static_cast<std::vector<Piece>*>(user)->push_back(
            {Bytes(piece->pPayload, piece->pPayload + piece->nPayloadLength),
             piece->pPrivate != nullptr ? piece->pPrivate->nFrameComplete : 99u});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Private descriptors: the pieces carry the frame-complete flag.
        streamwriters::TsMuxer ts({{0x90, 0xC0, 0x44, {}}},
                                  streamwriters::Descriptor40(2025, 1, 2, 3, 4, 5, 6));
        ts.Pat();
        ts.Pmt();
        const size_t first = ts.Out().size();
        streamwriters::PesOptions opt;
        opt.pts = 3600;
        opt.frameFlags = 1;
        Bytes frame(c.frame);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
        ts.Pes(0, frame, opt);
        opt.pts = 7200;
        ts.Pes(0, Bytes(40, 0xEE), opt);
        Bytes s = ts.Out();
        // The PES length behind the first packet's 4-byte head (and its
        // adaptation field, when it has one).
        const size_t head = first + 4 + ((s[first + 3] & 0x20) != 0 ? 1 + s[first + 4] : 0);
        ASSERT_EQ(s[head + 2], 1);
        const size_t length = (static_cast<size_t>(s[head + 4]) << 8 | s[head + 5]) - c.cut;
        s[head + 4] = static_cast<uint8_t>(length >> 8);
        s[head + 5] = static_cast<uint8_t>(length);
        std::vector<Piece> pieces;
        Demux d(0x5453, 1, 4, collect, &pieces);
        uint32_t remain = 0;
        uint32_t result = 0;
        d.Step(s, 0, &remain, &result);
        EXPECT_EQ(result, 0u);
        ASSERT_GE(pieces.size(), 2u);
        Bytes joined;
        for (size_t i = 0; i + 1 < pieces.size(); ++i) {
            joined.insert(joined.end(), pieces[i].bytes.begin(), pieces[i].bytes.end());
            EXPECT_EQ(pieces[i].complete, i + 2 == pieces.size() ? 1u : 0u) << "piece " << i;
        }
        ASSERT_EQ(joined.size(), c.frame - c.cut) << "the frame's bytes";
        EXPECT_EQ(joined, Bytes(frame.begin(), frame.end() - static_cast<long>(c.cut)));
        EXPECT_EQ(pieces.back().bytes, Bytes(40, 0xEE)) << "the next frame";
        EXPECT_EQ(pieces.back().complete, 1u);
    }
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
