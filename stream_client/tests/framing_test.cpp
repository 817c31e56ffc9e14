// Cutting TCP bytes into RTP packets and RTSP replies: the interleaved
// scanner of transports 0 and 4 and the separate-TCP frame cutter; and the
// composition of the per-thread last error.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RTPParser/RtpFraming.h"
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
