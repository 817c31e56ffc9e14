// The RTP demuxer's interface: memory size, creation, handles, one packet per
// call without a callback, tracks of unknown codecs, and the JPEG header it
// builds in front of a frame's first fragment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <rtpdemux/RTPDemux.h>
#include "RtpCases.h"

using rtptools::Bytes;

namespace {

// Keeps the demuxer's output record together with a copy of the bytes it pointed at. The tests
// compare the copy, since they look at pieces only after the call that delivered them has
// returned.
struct Piece {
    _RTP_DEMUX_OUTPUT_ out;
    Bytes payload;
};

// Called by the demuxer for each piece; user is the vector that the Demux constructor stored in
// pUser, so the cast here and the pointer there must keep the same type.
void Collect(const _RTP_DEMUX_OUTPUT_* piece, void* user) {
    Piece p{*piece, {}};
    // A piece without payload is still recorded, with empty bytes, so that its flags, such as
    // nDropFrame, can be checked.
    if (piece->pPayload != nullptr)
        p.payload.assign(piece->pPayload, piece->pPayload + piece->nPayloadLength);
    static_cast<std::vector<Piece>*>(user)->push_back(p);
}

// Owns a demuxer's memory block and handle and gathers its pieces. The demuxer holds the addresses
// of pieces and of the block in m_memory, so an object must stay where it was constructed: a
// copy's handle would still write into the first object.
class Demux {
public:
    Demux(std::vector<RTP_TRACK_PARAM> tracks, bool callback) {
        // The tests here pass one or two tracks. The index in this array is the number that comes
        // back as nTrack.
        for (size_t i = 0; i < tracks.size(); ++i) m_param.tracks[i] = tracks[i];
        m_param.nTrackCount = static_cast<uint32_t>(tracks.size());
        m_param.pfnCallback = callback ? &Collect : nullptr;
        m_param.pUser = &pieces;
        // GetMemSize has to run before Create: it fills nMemoryLength from the tracks, and that
        // value sizes the block which Create then receives. With one H.264 track it is 4308 bytes.
        EXPECT_EQ(RTPDemux_GetMemSize(&m_param), 0u);
        m_memory.resize(m_param.nMemoryLength);
        m_param.pMemory = m_memory.data();
        EXPECT_EQ(RTPDemux_Create(&m_param, &m_handle), 0u);
    }
    // Feeds one block and returns the demuxer's result code. The bytes left unparsed and the
    // output record are handed out only when the caller asks for them; with a callback the pieces
    // vector is the place to look.
    uint32_t Process(const Bytes& data, uint32_t* remain = nullptr,
                     const _RTP_DEMUX_OUTPUT_** out = nullptr) {
        RTP_DEMUX_PROCESS rec{data.data(), static_cast<uint32_t>(data.size()), 0, nullptr};
        const uint32_t r = RTPDemux_Process(&rec, m_handle);
        if (remain != nullptr) *remain = rec.nRemainLength;
        if (out != nullptr) *out = rec.pOutput;
        return r;
    }
    std::vector<Piece> pieces;

private:
    RTP_DEMUX_PARAM m_param{};
    std::vector<uint8_t> m_memory;
    void* m_handle = nullptr;
};

// Each track is a codec code, an RTP payload type and a clock rate. 26 and 8 are the static
// payload types of JPEG and PCMA; 96 is a dynamic one and must match the number given to
// rtpcases::Track.
constexpr RTP_TRACK_PARAM kH264{RTP_FourCC('H', '2', '6', '4'), 96, 90000};
constexpr RTP_TRACK_PARAM kJpeg{RTP_FourCC('J', 'P', 'E', 'G'), 26, 90000};
constexpr RTP_TRACK_PARAM kPcma{RTP_FourCC('P', 'C', 'M', 'A'), 8, 8000};

TEST(RtpDemux, MemorySizeAndCreation) {
    struct Case {
        std::vector<RTP_TRACK_PARAM> tracks;
        uint32_t stated;
    };
    // The size is 136 bytes plus 4172 for each track, plus 65536 when a JPEG track is present:
    // 4308, 8480 and 74016 bytes for the three cases.
    const Case cases[] = {
        {{kH264}, 4172 + 136},
        {{kH264, kPcma}, 2 * 4172 + 136},
        {{kJpeg, kPcma}, 2 * 4172 + 136 + 65536},
    };
    for (const Case& c : cases) {
        RTP_DEMUX_PARAM p{};
        for (size_t i = 0; i < c.tracks.size(); ++i) p.tracks[i] = c.tracks[i];
        p.nTrackCount = static_cast<uint32_t>(c.tracks.size());
        ASSERT_EQ(RTPDemux_GetMemSize(&p), 0u);
        EXPECT_EQ(p.nMemoryLength, c.stated) << "the state fits the stated size";
        std::vector<uint8_t> memory(p.nMemoryLength);
        p.pMemory = memory.data();
        void* h = nullptr;
        // One byte too few must be refused. The length is then restored, so the same parameters
        // and the same block succeed and the length alone explains the refusal.
        p.nMemoryLength -= 1;
        EXPECT_EQ(RTPDemux_Create(&p, &h), 0x80000001u) << "a block too short";
        p.nMemoryLength += 1;
        EXPECT_EQ(RTPDemux_Create(&p, &h), 0u);
        EXPECT_NE(h, nullptr);
    }
    RTP_DEMUX_PARAM none{};
    ASSERT_EQ(RTPDemux_GetMemSize(&none), 0u);
    EXPECT_GE(none.nMemoryLength, 136u) << "no tracks: raised to what the state takes";
    RTP_DEMUX_PARAM three{};
    // The count alone is enough for the refusal; the track entries stay zero.
    three.nTrackCount = 3;
    EXPECT_EQ(RTPDemux_GetMemSize(&three), 0x80000001u);
    EXPECT_EQ(RTPDemux_GetMemSize(nullptr), 0x80000001u);
    void* h = nullptr;
    RTP_DEMUX_PARAM noMemory{};
    noMemory.nTrackCount = 1;
    noMemory.tracks[0] = kH264;
    // The length is valid after this call but pMemory is still null, so Create has to refuse the
    // missing block and not the size.
    ASSERT_EQ(RTPDemux_GetMemSize(&noMemory), 0u);
    EXPECT_EQ(RTPDemux_Create(&noMemory, &h), 0x80000001u);
    EXPECT_EQ(RTPDemux_Create(nullptr, &h), 0x80000001u);
    // Process reports a bad handle with 0x80000000, a different code from the 0x80000001 that bad
    // parameters give.
    RTP_DEMUX_PROCESS rec{};
    EXPECT_EQ(RTPDemux_Process(&rec, nullptr), 0x80000000u);
    // 256 zero bytes that Create never filled: the pointer is not null, so the demuxer has to
    // recognise its own state before using it.
    uint32_t notADemuxer[64] = {};
    EXPECT_EQ(RTPDemux_Process(&rec, notADemuxer), 0x80000000u);
}

// Without a callback one packet per call, and only its last piece is kept;
// with one, every piece of every packet. A packet not wholly there waits.
TEST(RtpDemux, PiecesWithAndWithoutCallback) {
    rtpcases::Track t(96);
    const Bytes a = rtpcases::PSlice(1, 10);
    const Bytes b = rtpcases::PSlice(2, 12);
    // An aggregation packet with two NAL units, so that one packet yields two pieces and "last
    // piece" differs from "every piece".
    const Bytes stap = t.Aggregate(500, {a, b});
    const Bytes single = t.Single(900, rtpcases::Idr(3, 20));
    const Bytes data = rtptools::Blocks({stap, single});

    Demux plain({kH264}, false);
    uint32_t remain = 0;
    const _RTP_DEMUX_OUTPUT_* out = nullptr;
    EXPECT_EQ(plain.Process(data, &remain, &out), 0u);
    ASSERT_NE(out, nullptr);
    // Blocks puts four bytes in front of each packet, so what remains after the first packet is
    // the whole second packet plus its four.
    EXPECT_EQ(remain, single.size() + 4);
    EXPECT_EQ(Bytes(out->pPayload, out->pPayload + out->nPayloadLength), b);
    EXPECT_EQ(out->nMarker, 1u);
    EXPECT_EQ(out->nTimeStamp, 500u);
    EXPECT_EQ(out->nReserved1, 0xFFFFFFFFu);
    EXPECT_EQ(out->nReserved2, 0xFFFFFFFFu);

    Demux called({kH264}, true);
    // One byte short: the second packet is left over complete with its prefix, size + 4 - 1 = size
    // + 3, and yields no piece.
    const Bytes cut(data.begin(), data.end() - 1);
    EXPECT_EQ(called.Process(cut, &remain), 0u);
    EXPECT_EQ(remain, single.size() + 3) << "the second packet waits for its last byte";
    ASSERT_EQ(called.pieces.size(), 2u);
    EXPECT_EQ(called.pieces[0].payload, a);
    EXPECT_EQ(called.pieces[0].out.nStart, 1u);
    // Start and end are both set because an aggregated NAL unit arrives whole in one piece.
    EXPECT_EQ(called.pieces[0].out.nEnd, 1u);
    EXPECT_EQ(called.pieces[0].out.nMarker, 0u) << "the marker on the packet's last piece only";
    EXPECT_EQ(called.pieces[1].payload, b);
    EXPECT_EQ(called.pieces[1].out.nMarker, 1u);
    EXPECT_EQ(called.pieces[1].out.pPrivate, nullptr) << "no descriptor 0x40 or 0x41 yet";

    // A damaged packet gives 1; the packets after it still parse.
    Bytes broken = stap;
    // The RTP version is the top two bits of the first byte: 0x40 >> 6 is 1, where a valid packet
    // has 2.
    broken[0] = 0x40;  // version 1
    // The two pieces of the earlier call have to go first; the single piece counted below is then
    // the one from the packet after the damaged one.
    called.pieces.clear();
    EXPECT_EQ(called.Process(rtptools::Blocks({broken, single})), 1u);
    ASSERT_EQ(called.pieces.size(), 1u);
}

// A track made for an unknown codec (FourCC 0) takes no packet, even of its
// payload type; packets of no track are passed over.
TEST(RtpDemux, UnknownCodecTrackTakesNoPacket) {
    // The unknown track takes index 0, so the PCMA packet must come out as track 1. Payload type
    // 33 below belongs to neither track, and skipping it is not an error: the result is still 0.
    Demux d({{0, 96, 90000}, kPcma}, true);
    rtpcases::Track v(96);
    rtpcases::Track other(33);
    rtpcases::Track a(8);
    EXPECT_EQ(d.Process(rtptools::Blocks(
                  {v.Single(0, rtpcases::Idr(1)), other.Packet(0, {1, 2}), a.Packet(0, {7, 7})})),
              0u);
    ASSERT_EQ(d.pieces.size(), 1u);
    EXPECT_EQ(d.pieces[0].out.nTrack, 1u);
    EXPECT_EQ(d.pieces[0].payload, (Bytes{7, 7}));
}

// Finds a marker segment by hopping from one to the next, starting after the two SOI bytes.
// Returns 0 when there is none, which cannot be a real hit because offset 0 is SOI. A byte other
// than 0xFF where a marker should stand ends the walk.
size_t Segment(const Bytes& jpeg, uint8_t marker, size_t from = 2) {
    for (size_t at = from; at + 4 <= jpeg.size();) {
        if (jpeg[at] != 0xFF) return 0;
        if (jpeg[at + 1] == marker) return at;
        // The length field counts its own two bytes but not the marker's: a DQT of length 67 takes
        // a step of 69.
        at += 2 + ((jpeg[at + 2] << 8) | jpeg[at + 3]);
    }
    return 0;
}

// The RFC 2435 main header (type 1) and the data.
Bytes JpegPayload(uint32_t offset, uint8_t q, uint8_t w8, uint8_t h8, const Bytes& data) {
    // Byte 0, the type-specific field, stays zero. The offset is 24 bits, high byte first, and w8
    // and h8 count units of 8 pixels, so 40 and 30 mean 320x240.
    Bytes p(8 + data.size());
    p[1] = static_cast<uint8_t>(offset >> 16);
    p[2] = static_cast<uint8_t>(offset >> 8);
    p[3] = static_cast<uint8_t>(offset);
    p[4] = 1;
    p[5] = q;
    p[6] = w8;
    p[7] = h8;
    // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!data.empty()) std::memcpy(p.data() + 8, data.data(), data.size());
    return p;
}

// The 618-byte header: SOI, the comment "zanthorix", the two Annex K tables
// scaled for Q as libjpeg scales them (ids 0 and 1, zig-zag order), a
// baseline frame of the packet's size with components 1 (2x2, table 0), 2
// and 3 (1x1, table 1), four Huffman tables and the scan header; then the
// fragment.
TEST(RtpDemux, JpegHeaderForEachQ) {
    // Pairs of the Q in the packet and the Q whose tables are expected: 0 is raised to 1 and 127
    // lowered to 100.
    const int qs[][2] = {{0, 1}, {1, 1}, {30, 30}, {50, 50}, {99, 99}, {100, 100}, {127, 100}};
    for (const auto& q : qs) {
        SCOPED_TRACE(q[0]);
        Demux d({kJpeg}, true);
        rtpcases::Track t(26);
        // The fragment ends with an EOI marker of its own, and the size check below shows that it
        // follows the header unchanged with nothing added.
        const Bytes scan = {0x12, 0x34, 0x56, 0xFF, 0xD9};
        ASSERT_EQ(d.Process(rtptools::Blocks({t.Packet(
                      0, JpegPayload(0, static_cast<uint8_t>(q[0]), 40, 30, scan), true)})),
                  0u);
        ASSERT_EQ(d.pieces.size(), 1u);
        const Bytes& j = d.pieces[0].payload;
        ASSERT_EQ(j.size(), 618u + scan.size());
        EXPECT_EQ(Bytes(j.end() - 5, j.end()), scan);
        EXPECT_EQ(j[0], 0xFF);
        EXPECT_EQ(j[1], 0xD8);
        const size_t com = Segment(j, 0xFE);
        ASSERT_NE(com, 0u);
        EXPECT_EQ(std::string(j.begin() + static_cast<ptrdiff_t>(com) + 4,
                              j.begin() + static_cast<ptrdiff_t>(com) + 13),
                  "zanthorix");
        uint8_t luma[64];
        uint8_t chroma[64];
        rtptools::ScaledJpegTables(q[1], luma, chroma);
        const size_t dqt0 = Segment(j, 0xDB);
        // Both tables use the same marker, so the second search starts behind the first segment: 2
        // marker, 2 length, 1 id and 64 table bytes make 69.
        const size_t dqt1 = Segment(j, 0xDB, dqt0 + 69);
        ASSERT_NE(dqt0, 0u);
        ASSERT_NE(dqt1, 0u);
        EXPECT_EQ(j[dqt0 + 4], 0);
        EXPECT_EQ(Bytes(j.begin() + static_cast<ptrdiff_t>(dqt0) + 5,
                        j.begin() + static_cast<ptrdiff_t>(dqt0) + 69),
                  Bytes(luma, luma + 64));
        EXPECT_EQ(j[dqt1 + 4], 1);
        EXPECT_EQ(Bytes(j.begin() + static_cast<ptrdiff_t>(dqt1) + 5,
                        j.begin() + static_cast<ptrdiff_t>(dqt1) + 69),
                  Bytes(chroma, chroma + 64));
        const size_t sof = Segment(j, 0xC0);
        ASSERT_NE(sof, 0u);
        // Height comes before width, high byte first: 0, 240 is 30 * 8 and 1, 64 is 256 + 64 = 320
        // = 40 * 8.
        EXPECT_EQ(Bytes(j.begin() + static_cast<ptrdiff_t>(sof) + 4,
                        j.begin() + static_cast<ptrdiff_t>(sof) + 19),
                  (Bytes{8, 0, 240, 1, 64, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
        size_t dht = Segment(j, 0xC4);
        int tables = 0;
        // Counts tables only while they follow each other directly; the first other marker ends
        // the loop.
        for (; dht != 0 && j[dht + 1] == 0xC4; dht += 2 + ((j[dht + 2] << 8) | j[dht + 3]))
            ++tables;
        EXPECT_EQ(tables, 4);
        const size_t sos = Segment(j, 0xDA);
        // The scan header is the last 14 bytes of the 618, so it starts at 604 and the fragment's
        // data follows at once.
        ASSERT_EQ(sos, 618u - 14);
        EXPECT_EQ(Bytes(j.begin() + static_cast<ptrdiff_t>(sos) + 4, j.begin() + 618),
                  (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
    }
}

// Q 128 to 255 brings its tables in-band: they fill the DQT segments and
// none of their bytes reach the scan; a fragment at the wrong offset or a
// packet lost inside a frame drops the frame; a header and first fragment
// above 65536 bytes are refused.
TEST(RtpDemux, JpegTablesLossAndSize) {
    Bytes tables(128);
    // The values 1 to 128 are all different, so swapped or shifted tables would show.
    for (size_t i = 0; i < 128; ++i) tables[i] = static_cast<uint8_t>(i + 1);
    // The quantization table header: a zero byte, precision 0 for 8-bit entries, and the 16-bit
    // length 128. With it the fragment is 134 bytes, of which only the last two are scan data.
    Bytes first = {0, 0, 0, 128};
    first.insert(first.end(), tables.begin(), tables.end());
    first.push_back(0xAA);
    first.push_back(0xBB);
    {
        Demux d({kJpeg}, true);
        rtpcases::Track t(26);
        ASSERT_EQ(
            d.Process(rtptools::Blocks({t.Packet(0, JpegPayload(0, 255, 2, 2, first)),
                                        t.Packet(0, JpegPayload(2, 255, 2, 2, {0xCC}), true)})),
            0u);
        ASSERT_EQ(d.pieces.size(), 2u);
        const Bytes& j = d.pieces[0].payload;
        // 618 header bytes and two scan bytes. The second fragment's offset is 2 for the same
        // reason: offsets do not count the in-band tables.
        ASSERT_EQ(j.size(), 620u);
        EXPECT_EQ(Bytes(j.begin() + 618, j.end()), (Bytes{0xAA, 0xBB}));
        const size_t dqt0 = Segment(j, 0xDB);
        EXPECT_EQ(Bytes(j.begin() + static_cast<ptrdiff_t>(dqt0) + 5,
                        j.begin() + static_cast<ptrdiff_t>(dqt0) + 69),
                  Bytes(tables.begin(), tables.begin() + 64));
        EXPECT_EQ(Bytes(j.begin() + static_cast<ptrdiff_t>(dqt0) + 69 + 5,
                        j.begin() + static_cast<ptrdiff_t>(dqt0) + 69 + 69),
                  Bytes(tables.begin() + 64, tables.end()));
        EXPECT_EQ(d.pieces[1].payload, (Bytes{0xCC}));
        EXPECT_EQ(d.pieces[1].out.nMarker, 1u);
    }
    struct Case {
        const char* name;
        bool lose;        // the second of three fragments is lost
        uint32_t offset;  // of the third fragment
    };
    // Two bytes in each of the first two fragments put the third at 4. The first case moves it to
    // 5 with nothing lost; the second keeps 4 and leaves a gap before it.
    const Case cases[] = {{"wrong offset", false, 5}, {"a fragment lost", true, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Demux d({kJpeg}, true);
        rtpcases::Track t(26);
        std::vector<Bytes> packets = {t.Packet(3600, JpegPayload(0, 50, 2, 2, {1, 2}))};
        // Built in both cases and only left out of the block when lost, so the packets around it
        // are made the same way.
        const Bytes second = t.Packet(3600, JpegPayload(2, 50, 2, 2, {3, 4}));
        if (!c.lose) packets.push_back(second);
        packets.push_back(t.Packet(3600, JpegPayload(c.offset, 50, 2, 2, {5}), true));
        packets.push_back(t.Packet(7200, JpegPayload(0, 50, 2, 2, {6}), true));
        ASSERT_EQ(d.Process(rtptools::Blocks(packets)), 0u);
        std::vector<uint32_t> drops;
        for (const Piece& p : d.pieces) drops.push_back(p.out.nDropFrame);
        ASSERT_FALSE(d.pieces.empty());
        // The drop notice follows the pieces already delivered: one when the second fragment is
        // missing, two when it arrived.
        const Piece& drop = d.pieces[c.lose ? 1 : 2];
        EXPECT_EQ(drop.out.nDropFrame, 1u);
        EXPECT_EQ(drop.out.nTimeStamp, 3600u);
        EXPECT_EQ(d.pieces.back().out.nTimeStamp, 7200u) << "the next frame is whole";
        EXPECT_EQ(d.pieces.back().out.nDropFrame, 0u);
    }
    // The limit is inclusive: 618 + 64918 is exactly 65536 and passes, while one byte more gives
    // 65537 and the result 1.
    Demux d({kJpeg}, true);
    rtpcases::Track t(26);
    EXPECT_EQ(
        d.Process(rtptools::Blocks({t.Packet(0, JpegPayload(0, 50, 2, 2, Bytes(65536 - 618)))})),
        0u);
    EXPECT_EQ(
        d.Process(rtptools::Blocks({t.Packet(0, JpegPayload(0, 50, 2, 2, Bytes(65536 - 617)))})),
        1u);
}

}  // namespace
