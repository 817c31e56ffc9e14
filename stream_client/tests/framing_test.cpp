// Cutting TCP bytes into RTP packets and RTSP replies: the interleaved
// scanner of transports 0 and 4 and the separate-TCP frame cutter; the
// description's parameter sets put in front of the first key picture; and
// the composition of the per-thread last error.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RTPParser/RtpFraming.h"
#include "RTPParser/SdpParameterSets.h"
#include "RtspParser/InterleavedScanner.h"
#include "UtilityEncapsulate/StcCommon.h"

namespace {

using Bytes = std::string;

// '$', channel, big-endian byte length, payload.
Bytes Interleaved(int channel, const Bytes& payload) {
    Bytes f = {'$', static_cast<char>(channel), static_cast<char>(payload.size() >> 8),
               static_cast<char>(payload.size() & 0xFF)};
    return f + payload;
}

Bytes Payload(size_t n, char seed) {
    Bytes p(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        p[i] = static_cast<char>(seed + i);
    }
    return p;
}

struct Got {
    int type;
    Bytes data;
};

class Collect : public stc::CInterleavedScanner::Sink {
public:
    void OnPacket(int32_t type, char* data, int32_t len) override {
        packets.push_back({type, Bytes(data, static_cast<size_t>(len))});
    }
    void OnReply(const char* text, size_t len) override { replies.emplace_back(text, len); }
    std::vector<Got> packets;
    std::vector<Bytes> replies;
};

class Scanner : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_scanner.Alloc()); }
    // Appends bytes as one read and scans them.
    void Feed(const Bytes& b) {
        ASSERT_LE(b.size(), m_scanner.FreeSpace());
        std::memcpy(m_scanner.WritePtr(), b.data(), b.size());
        m_scanner.Commit(b.size());
        m_scanner.Scan(m_sink);
    }
    stc::CInterleavedScanner m_scanner;
    Collect m_sink;
};

TEST_F(Scanner, FramesAroundAHeartbeatReply) {
    const Bytes reply = "RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: 1\r\n\r\n";
    const Bytes p1 = Payload(40, 1);
    const Bytes p2 = Payload(1400, 2);
    const Bytes p3 = Payload(12, 3);
    Feed(Interleaved(0, p1) + reply + Interleaved(0, p2) + Interleaved(0, p3));
    ASSERT_EQ(m_sink.packets.size(), 3u);
    EXPECT_EQ(m_sink.packets[0].data, p1);
    EXPECT_EQ(m_sink.packets[1].data, p2);
    EXPECT_EQ(m_sink.packets[2].data, p3);
    for (const Got& g : m_sink.packets) {
        EXPECT_EQ(g.type, 0);
    }
    ASSERT_EQ(m_sink.replies.size(), 1u);
    EXPECT_EQ(m_sink.replies[0], reply);
    EXPECT_EQ(m_scanner.Size(), 0u);
}

TEST_F(Scanner, AudioChannelsAndRtcpSkipped) {
    const Bytes rtcp = Payload(28, 9);
    Feed(Interleaved(2, Payload(20, 1)) + Interleaved(1, rtcp) + Interleaved(4, Payload(21, 2)) +
         Interleaved(3, rtcp) + Interleaved(0, Payload(22, 3)));
    // Frames on channels 1 and 3 (RTCP) are passed over by their length;
    // what follows them is kept.
    ASSERT_EQ(m_sink.packets.size(), 3u);
    EXPECT_EQ(m_sink.packets[0].type, 1);
    EXPECT_EQ(m_sink.packets[1].type, 1);
    EXPECT_EQ(m_sink.packets[2].type, 0);
    EXPECT_EQ(m_sink.packets[2].data, Payload(22, 3));
}

TEST_F(Scanner, SplitAcrossReads) {
    const Bytes reply = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 10\r\n\r\n0123456789";
    const Bytes all = Interleaved(0, Payload(300, 5)) + reply + Interleaved(2, Payload(7, 6));
    for (size_t i = 0; i < all.size(); i += 3) {
        Feed(all.substr(i, 3));
    }
    ASSERT_EQ(m_sink.packets.size(), 2u);
    EXPECT_EQ(m_sink.packets[0].data, Payload(300, 5));
    EXPECT_EQ(m_sink.packets[1].data, Payload(7, 6));
    ASSERT_EQ(m_sink.replies.size(), 1u);
    EXPECT_EQ(m_sink.replies[0], reply);
}

TEST_F(Scanner, GarbageDropsTheBuffer) {
    // Bytes that start neither a frame nor a reply drop everything buffered
    // up to here; the next read starts afresh.
    Feed("garbage!" + Interleaved(0, Payload(10, 1)));
    EXPECT_TRUE(m_sink.packets.empty());
    EXPECT_EQ(m_scanner.Size(), 0u);
    // A zero length is no frame either.
    Feed(Interleaved(0, "") + Interleaved(0, Payload(10, 1)));
    EXPECT_TRUE(m_sink.packets.empty());
    Feed(Interleaved(0, Payload(10, 2)));
    ASSERT_EQ(m_sink.packets.size(), 1u);
    EXPECT_EQ(m_sink.packets[0].data, Payload(10, 2));
}

TEST_F(Scanner, LongestFrameAndAFullBuffer) {
    const Bytes big = Payload(65535, 1);
    Feed(Interleaved(0, big));
    ASSERT_EQ(m_sink.packets.size(), 1u);
    EXPECT_EQ(m_sink.packets[0].data.size(), 65535u);
    // A reply that never ends fills the buffer and is dropped with it.
    Bytes endless = "RTSP/1.0 200 OK\r\n" + Bytes(stc::kRecvBufSize - 17, 'x');
    Feed(endless);
    EXPECT_EQ(m_scanner.Size(), 0u);
    Feed(Interleaved(0, Payload(5, 3)));
    EXPECT_EQ(m_sink.packets.size(), 2u);
}

// '$', channel, little-endian length in 4-byte words, payload.
Bytes Words(int channel, const Bytes& payload) {
    const size_t w = payload.size() / 4;
    return Bytes{'$', static_cast<char>(channel), static_cast<char>(w & 0xFF),
                 static_cast<char>(w >> 8)} +
           payload;
}

class Cutter : public ::testing::Test {
protected:
    void Feed(stc::CTcpFrameCutter& c, const Bytes& b) {
        std::memcpy(c.WritePtr(), b.data(), b.size());
        c.Commit(b.size());
        c.Cut([this](char* p, int32_t n) { m_got.emplace_back(p, static_cast<size_t>(n)); });
    }
    std::vector<Bytes> m_got;
};

TEST_F(Cutter, WordCountedFrames) {
    stc::CTcpFrameCutter video(0);
    ASSERT_TRUE(video.Alloc());
    // Length bytes 0x10 0x00: 16 words, 64 payload bytes.
    const Bytes p = Payload(64, 7);
    const Bytes frame = Bytes{'$', 0, 0x10, 0x00} + p;
    Feed(video, frame.substr(0, 30));
    EXPECT_TRUE(m_got.empty());
    Feed(video, frame.substr(30) + Words(0, Payload(8, 1)));
    ASSERT_EQ(m_got.size(), 2u);
    EXPECT_EQ(m_got[0], p);
    EXPECT_EQ(m_got[1], Payload(8, 1));
}

TEST_F(Cutter, WrongStartDropsTheBuffer) {
    stc::CTcpFrameCutter audio(2);
    ASSERT_TRUE(audio.Alloc());
    Feed(audio, Words(0, Payload(8, 1)) + Words(2, Payload(8, 2)));  // video channel on audio
    EXPECT_TRUE(m_got.empty());
    EXPECT_EQ(audio.Size(), 0u);
    Feed(audio, Bytes{'$', 2, 0, 0} + Words(2, Payload(8, 3)));  // zero words
    EXPECT_TRUE(m_got.empty());
    Feed(audio, Words(2, Payload(8, 4)));
    ASSERT_EQ(m_got.size(), 1u);
    EXPECT_EQ(m_got[0], Payload(8, 4));
}

// ---- last error ---------------------------------------------------------------

struct CompositionRow {
    int32_t current;
    int32_t recorded;
    int32_t stored;
};

// ---- the description's parameter sets in the video track ----------------------

// An RTP packet of payload type pt with the payload (RFC 6184).
Bytes RtpPacket(int pt, uint16_t seq, uint32_t ts, const Bytes& payload, bool marker = false) {
    Bytes p = {static_cast<char>(0x80),
               static_cast<char>((marker ? 0x80 : 0) | pt),
               static_cast<char>(seq >> 8),
               static_cast<char>(seq),
               static_cast<char>(ts >> 24),
               static_cast<char>(ts >> 16),
               static_cast<char>(ts >> 8),
               static_cast<char>(ts),
               0x11,
               0x22,
               0x33,
               0x44};
    return p + payload;
}

// What the sink got: each packet's sequence number, time stamp, payload.
struct Sent {
    uint16_t seq;
    uint32_t ts;
    Bytes payload;
};

void Record(void* ctx, char* data, int32_t len) {
    const auto* u = reinterpret_cast<const uint8_t*>(data);
    ASSERT_GE(len, 12);
    EXPECT_EQ(std::string(data + 8, 4), std::string("\x11\x22\x33\x44", 4)) << "the SSRC";
    static_cast<std::vector<Sent>*>(ctx)->push_back(
        {static_cast<uint16_t>((u[2] << 8) | u[3]),
         static_cast<uint32_t>((u[4] << 24) | (u[5] << 16) | (u[6] << 8) | u[7]),
         Bytes(data + 12, static_cast<size_t>(len) - 12)});
}

// The first packet that starts a key picture comes behind a packet of each
// set, with its time stamp and the next sequence numbers, and every later
// packet moves up by as many; a stream whose own sequence set comes first
// gets none; packets of other payload types pass as they are.
TEST(SdpParameterSets, InFrontOfTheFirstKeyPicture) {
    const Bytes sps = "\x67\x42\x00\x1E";
    const Bytes pps = "\x68\xCE";
    const Bytes p = "\x41\x9A\x01";                           // P slice, first_mb 0
    const Bytes idr = "\x65\x88\x02";                         // IDR slice
    const Bytes i = Bytes("\x21\x88\x03", 3);                 // non-IDR I slice (slice_type 7)
    const Bytes iLater = Bytes("\x21\x42\x20", 3);            // the same, first_mb 1
    const Bytes recovery = Bytes("\x06\x06\x01\x84\x80", 5);  // SEI: recovery point
    const Bytes fuIdr = Bytes("\x7C\x85\x88\x02", 4);         // FU-A start of an IDR slice
    const Bytes fuIdrEnd = Bytes("\x7C\x45\x05", 3);
    const Bytes stapWithSets = Bytes("\x78\x00\x04", 3) + sps + Bytes("\x00\x02", 2) + pps;
    struct Case {
        const char* name;
        std::vector<Bytes> payloads;  // each its own packet, sequence 100 on
        size_t before;                // index of the packet the sets go ahead of; npos: none
    };
    const size_t none = std::string::npos;
    const Case cases[] = {
        {"P pictures, then an IDR picture", {p, p, idr, p}, 2},
        {"an I picture", {p, i, p}, 1},
        {"a later slice of an I picture is no start", {iLater, p, idr}, 2},
        {"a recovery point ahead of its slice", {p, recovery, p, p}, 1},
        {"the start of a fragmented IDR slice", {p, fuIdr, fuIdrEnd, p}, 1},
        {"the stream's own sets first", {sps, pps, idr, p}, none},
        {"the stream's own sets in an aggregate", {stapWithSets, idr}, none},
        {"no key picture", {p, p, p}, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stc::CSdpParameterSets sets;
        sets.Configure(96, {std::vector<uint8_t>(sps.begin(), sps.end()),
                            std::vector<uint8_t>(pps.begin(), pps.end())});
        std::vector<Sent> got;
        for (size_t k = 0; k < c.payloads.size(); ++k) {
            Bytes packet =
                RtpPacket(96, static_cast<uint16_t>(65534 + k), 9000 + 3600 * k, c.payloads[k]);
            sets.Deliver(packet.data(), static_cast<int32_t>(packet.size()), &Record, &got);
            // An audio packet between them is left alone.
            Bytes audio = RtpPacket(0, static_cast<uint16_t>(7 + k), 0, "\x55");
            sets.Deliver(audio.data(), static_cast<int32_t>(audio.size()), &Record, &got);
        }
        std::vector<Sent> video;
        uint16_t audioSeq = 7;
        for (const Sent& s : got) {
            if (s.payload != "\x55") {
                video.push_back(s);
            } else {
                EXPECT_EQ(s.seq, audioSeq++) << "audio as it came";
            }
        }
        const size_t added = c.before == none ? 0 : 2;
        EXPECT_EQ(sets.Inserted(), added);
        ASSERT_EQ(video.size(), c.payloads.size() + added);
        for (size_t k = 0; k < video.size(); ++k) {
            EXPECT_EQ(video[k].seq, static_cast<uint16_t>(65534 + k)) << "without a gap, " << k;
        }
        size_t from = 0;
        for (size_t k = 0; k < c.payloads.size(); ++k) {
            if (k == c.before) {
                EXPECT_EQ(video[from].payload, sps);
                EXPECT_EQ(video[from + 1].payload, pps);
                EXPECT_EQ(video[from].ts, 9000 + 3600 * k) << "the key picture's time";
                EXPECT_EQ(video[from + 1].ts, 9000 + 3600 * k);
                from += 2;
            }
            EXPECT_EQ(video[from].payload, c.payloads[k]) << k;
            EXPECT_EQ(video[from].ts, 9000 + 3600 * k);
            ++from;
        }
    }
    // Without sets from the description, nothing changes.
    stc::CSdpParameterSets plain;
    plain.Configure(96, {});
    std::vector<Sent> got;
    Bytes packet = RtpPacket(96, 5, 1, idr);
    plain.Deliver(packet.data(), static_cast<int32_t>(packet.size()), &Record, &got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].seq, 5);
}

TEST(LastError, Composition) {
    ASSERT_TRUE(stc::CreateErrorKey());
    const CompositionRow rows[] = {
        {100005, 100410, 100415}, {100001, 100420, 100421}, {100006, 100430, 100436},
        {100002, 100440, 100442}, {100004, 100410, 100414}, {100401, 100420, 100401},
        {0, 100410, 100410},      {2, 100430, 100430},      {100007, 100410, 100410},
        {100005, 9, 9},           {100401, 100005, 100005},
    };
    for (const CompositionRow& r : rows) {
        SCOPED_TRACE(testing::Message() << r.current << " then " << r.recorded);
        // What the barrier stores for an error over the cause before it.
        stc::StoreLastError(stc::ComposeError(r.recorded, r.current));
        EXPECT_EQ(stc::GetLastError(), r.stored);
    }
    stc::DeleteErrorKey();
    EXPECT_EQ(stc::GetLastError(), -1);
}

}  // namespace
