// The RTSP link without a peer: error translation, the media header text,
// the multicast SSRC filter, the separate-TCP reassembly, the link object's
// calls and its pool, and the client's log sink.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "base/protocol/CommandLink.h"
#include "base/protocol/LinkKinds.h"
#include "base/protocol/rtsp/RtspProtocolInstance.h"
#include "base/protocol/rtsp/RtspStreamData.h"
#include "base/protocol/rtsp/TransUnitMgr.h"
#include "base/sdklog/SdkLog.h"
#include <testsupport/StreamCapture.h>

using namespace netsdk;

namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------------ error translation

TEST(RtspErrors, ClientErrorsBecomeSdkErrors) {
    // Client codes 100401 to 100446 stand for RTSP status 401 to 446, so the tested ones come back
    // with 100000 taken off: 100415 becomes 415. The neighbours 100400 and 100447 pin both ends of
    // that range. They fall back to 7, as do -1, 100001 and the small codes other than 0, 1 and 2
    // listed here.
    const struct {
        int client;
        uint32_t sdk;
    } cases[] = {
        {0, 0},      {1, 403},      {2, 402},      {9, 7},        {8, 7},        {13, 7},
        {-1, 7},     {100401, 401}, {100406, 406}, {100410, 410}, {100415, 415}, {100446, 446},
        {100400, 7}, {100447, 7},   {100001, 7},   {100430, 430},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RTSPErrorToNetSDKError(c.client), c.sdk) << "client error " << c.client;
    }
}

// ------------------------------------------------------------------ header text

TEST(RtspHeaderText, EightyDigitsGiveFortyBytes) {
    // Two digits make one byte, high nibble first, so digits 0 and 1 ("49") become byte 0 and
    // digits 78 and 79 ("CD") become byte 39.
    const std::string upper =
        "494D5A5801000000040000000000000000000000000000000000000000000000000000000000ABCD";
    Bytes want(40, 0);
    want[0] = 0x49, want[1] = 0x4D, want[2] = 0x5A, want[3] = 0x58, want[4] = 0x01;
    want[8] = 0x04, want[38] = 0xAB, want[39] = 0xCD;
    std::string lower = upper;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::string odd = upper;
    // Byte 0 is "49", so losing its high digit leaves 0x09. Byte 39 is "CD", so losing its low
    // digit leaves 0xC0. A bad digit does not fail the conversion; only missing text, a missing
    // output or too few characters give -1.
    odd[0] = 'G';  // not a digit: its nibble is 0
    odd[79] = 'z';
    Bytes oddWant = want;
    oddWant[0] = 0x09;
    oddWant[39] = 0xC0;
    const struct {
        const char* name;
        std::string text;
        int result;
        Bytes header;
    } cases[] = {
        {"upper-case", upper, 0, want},
        {"lower-case", lower, 0, want},
        {"other characters", odd, 0, oddWant},
        {"text beyond 80 characters", upper + "FFFF", 0, want},
        {"79 characters", upper.substr(0, 79), -1, {}},
        {"empty", "", -1, {}},
    };
    for (const auto& c : cases) {
        // One byte more than the 40 expected, filled with 0xEE, so that a write past the header
        // shows up in out[40].
        uint8_t out[41];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(ConvertStrToStreamHeader(c.text.c_str(), out), c.result) << c.name;
        // After -1 the output is not checked, which is why the failing rows carry an empty header.
        if (c.result == 0) {
            EXPECT_EQ(Bytes(out, out + 40), c.header) << c.name;
            EXPECT_EQ(out[40], 0xEE) << c.name << ": wrote past 40 bytes";
        }
    }
    uint8_t out[40];
    EXPECT_EQ(ConvertStrToStreamHeader(nullptr, out), -1);
    EXPECT_EQ(ConvertStrToStreamHeader(upper.c_str(), nullptr), -1);
}

// ------------------------------------------------------------------ SSRC filter

Bytes Rtp(uint32_t ssrc, size_t len = 20) {
    // Builds a minimal RTP packet: version 2, payload type 96 and the SSRC big-endian in bytes 8
    // to 11. Below 12 bytes there is no room for the SSRC, so it is left out. len must be at least
    // 2 for the two bytes written unconditionally.
    Bytes p(len, 0);
    p[0] = 0x80;
    p[1] = 96;
    if (len >= 12) {
        p[8] = static_cast<uint8_t>(ssrc >> 24);
        p[9] = static_cast<uint8_t>(ssrc >> 16);
        p[10] = static_cast<uint8_t>(ssrc >> 8);
        p[11] = static_cast<uint8_t>(ssrc);
    }
    return p;
}

TEST(RtspSsrc, MulticastKeepsOnlyTheStreamsSetUp) {
    RtspSsrcFilter f;
    // Nothing set up yet: everything passes.
    EXPECT_TRUE(f.Accepts(true, Rtp(0x11111111).data(), 20));
    // Neither call may take up one of the two SSRC places. Otherwise known would turn true and the
    // values set up below would not land in first and second.
    f.OnSetup(nullptr);    // a reply without ssrc
    f.OnSetup("not hex");  // nor a number
    EXPECT_FALSE(f.known.load());
    f.OnSetup("55667788");
    f.OnSetup("a1b2c3d4");  // lower-case hex
    EXPECT_EQ(f.first.load(), 0x55667788u);
    EXPECT_EQ(f.second.load(), 0xA1B2C3D4u);
    // With two SSRCs known, a multicast packet passes only if it carries one of them. An 11-byte
    // packet ends before its SSRC does and is refused. Unicast packets are not filtered, whatever
    // their SSRC or length.
    const struct {
        const char* name;
        bool multicast;
        Bytes packet;
        bool accepted;
    } cases[] = {
        {"first on multicast", true, Rtp(0x55667788), true},
        {"second on multicast", true, Rtp(0xA1B2C3D4), true},
        {"third on multicast", true, Rtp(0x01020304), false},
        {"short packet on multicast", true, Rtp(0x55667788, 11), false},
        {"third on unicast", false, Rtp(0x01020304), true},
        {"short packet on unicast", false, Rtp(0, 4), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.Accepts(c.multicast, c.packet.data(), static_cast<uint32_t>(c.packet.size())),
                  c.accepted)
            << c.name;
    }
}

// ------------------------------------------------------------------ reassembly

// A separate-TCP frame: 03 00, u16 LE length with the prefix, an RTP packet
// of rtpLen bytes with SSRC 55667788 and a payload counting from seed.
Bytes Frame(uint32_t rtpLen, uint8_t seed) {
    // The length counts the 4 prefix bytes too and is stored low byte first: 1400 bytes of RTP
    // give 1404, or 0x057C, sent as 7C 05. The sum has to fit 16 bits.
    Bytes f = {3, 0, static_cast<uint8_t>((rtpLen + 4) & 0xFF),
               static_cast<uint8_t>((rtpLen + 4) >> 8)};
    Bytes rtp = Rtp(0x55667788, rtpLen);
    // The seed also goes into the sequence number, so a 12-byte packet, which has no payload,
    // still differs from frame to frame.
    rtp[2] = seed;
    for (uint32_t i = 12; i < rtpLen; ++i) {
        rtp[i] = static_cast<uint8_t>(seed + i);
    }
    f.insert(f.end(), rtp.begin(), rtp.end());
    return f;
}

Bytes RtpOf(const Bytes& frame) {
    // Drops the 4-byte prefix, since the sink is expected to receive the bare RTP packet.
    return Bytes(frame.begin() + 4, frame.end());
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Collects what the reassembly delivers. Sink has the plain callback signature and gets its object
// back through ctx. It copies the bytes, so the later comparison does not depend on p staying
// valid after the callback.
struct Packets {
    std::vector<Bytes> got;
    static void Sink(void* ctx, const uint8_t* p, uint32_t len) {
        static_cast<Packets*>(ctx)->got.emplace_back(p, p + len);
    }
};

// Splits data into chunks at the given offsets.
std::vector<Bytes> Split(const Bytes& data, std::initializer_list<size_t> cuts) {
    // Cuts are offsets into the whole data, not chunk lengths. They must ascend and stay within
    // its size. A 104-byte frame cut at 10 gives chunks of 10 and 94 bytes.
    std::vector<Bytes> out;
    size_t at = 0;
    for (size_t c : cuts) {
        out.emplace_back(data.begin() + at, data.begin() + c);
        at = c;
    }
    out.emplace_back(data.begin() + at, data.end());
    return out;
}

TEST(RtspTcpReassembly, FramesFromChunks) {
    const Bytes a = Frame(100, 1);
    const Bytes b = Frame(12, 2);  // a bare RTP header: the shortest frame
    const Bytes c = Frame(1400, 3);
    // The values run from 0x40 to 0x67, so no 03 00 prefix occurs in them and no byte looks like
    // the start of an RTP version 2 packet.
    Bytes garbage(40);
    for (size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<uint8_t>(0x40 + i);
    }
    Bytes shortLen = a;
    shortLen[2] = 15;  // a length below 16 starts no frame
    Bytes tinyLen = a;
    // This length is smaller than the prefix it should include. Taking 4 from it unsigned would
    // wrap to a huge packet size.
    tinyLen[2] = 2;
    tinyLen[3] = 0;
    Bytes otherSsrc = a;
    // Byte 15 is the last SSRC byte, 4 of prefix plus 11 into the RTP header, so the frame now
    // claims 55667789.
    otherSsrc[15] = 0x89;
    const Bytes v2 = Rtp(0x01020304, 60);  // a later device's whole packet

    // A frame start takes 16 bytes to recognise: the prefix and the RTP header up to the end of
    // its SSRC. Hence 40 bytes of garbage leave 15 held, as those may still begin a frame. In the
    // "split anywhere" row the frames are 104, 1404 and 16 bytes long: cuts 15 and 16 fall on
    // either side of the first frame's last SSRC byte, and 1510 falls two bytes into the last
    // frame, inside its prefix.
    const struct {
        const char* name;
        std::vector<Bytes> chunks;
        std::vector<Bytes> packets;
        uint32_t fill;  // bytes held after the last chunk
    } cases[] = {
        {"frame of exactly the bytes held", {a}, {RtpOf(a)}, 0},
        {"three frames in one chunk", {Cat({a, b, c})}, {RtpOf(a), RtpOf(b), RtpOf(c)}, 0},
        {"frame split in its prefix", Split(a, {2}), {RtpOf(a)}, 0},
        {"frame split before its SSRC", Split(a, {10}), {RtpOf(a)}, 0},
        {"frames split anywhere",
         Split(Cat({a, c, b}), {1, 15, 16, 17, 300, 1000, 1510}),
         {RtpOf(a), RtpOf(c), RtpOf(b)},
         0},
        {"partial frame waits", {Bytes(c.begin(), c.begin() + 700)}, {}, 700},
        {"40 bytes of garbage, then a frame", {Cat({garbage, a})}, {RtpOf(a)}, 0},
        {"garbage in its own chunk", {garbage, a, b}, {RtpOf(a), RtpOf(b)}, 0},
        {"garbage only keeps 15 bytes", {garbage}, {}, 15},
        {"a few bytes wait for more", {Bytes(a.begin(), a.begin() + 15)}, {}, 15},
        {"length below 16", {Cat({shortLen, b})}, {RtpOf(b)}, 0},
        {"length below 4", {Cat({tinyLen, b})}, {RtpOf(b)}, 0},
        {"another SSRC", {Cat({otherSsrc, b})}, {RtpOf(b)}, 0},
        {"whole RTP packet while nothing is held", {v2, a}, {v2, RtpOf(a)}, 0},
        {"RTP-like bytes while a frame is held", Split(Cat({a, b}), {30}), {RtpOf(a), RtpOf(b)}, 0},
    };
    for (const auto& t : cases) {
        // A new object for each row, because held bytes would otherwise leak into the next row and
        // change its result.
        RtspTcpReassembly r;
        ASSERT_TRUE(r.Alloc());
        r.SetSkipPause(0);
        Packets p;
        for (const Bytes& chunk : t.chunks) {
            r.ProcTcpData(chunk.data(), static_cast<uint32_t>(chunk.size()), &Packets::Sink, &p, 0);
        }
        EXPECT_EQ(p.got, t.packets) << t.name;
        EXPECT_EQ(r.Fill(), t.fill) << t.name;
    }
}

TEST(RtspTcpReassembly, OverflowDropsTheChunkAndTheStreamGoesOn) {
    RtspTcpReassembly r;
    ASSERT_TRUE(r.Alloc());
    Packets p;
    const Bytes a = Frame(100, 1);
    r.ProcTcpData(a.data(), 50, &Packets::Sink, &p, 0);  // half a frame held
    // With 50 bytes already held, a chunk of the full 2 MiB is 50 bytes too many.
    const Bytes big(2 * 1024 * 1024, 0);                 // no longer fits the 2 MiB
    r.ProcTcpData(big.data(), static_cast<uint32_t>(big.size()), &Packets::Sink, &p, 0);
    // Only the new chunk is dropped. If the held half went too, the remaining 54 bytes would
    // arrive without a prefix and no packet would come out.
    EXPECT_EQ(r.Fill(), 50u);
    r.ProcTcpData(a.data() + 50, static_cast<uint32_t>(a.size() - 50), &Packets::Sink, &p, 0);
    EXPECT_EQ(p.got, std::vector<Bytes>{RtpOf(a)});
}

// ------------------------------------------------------------------ the link object

TEST(RtspLinkObject, FactoryPicksTheRtspKindForRtspModes) {
    // The transport is not simply the mode less a constant: modes 4 to 6 give 1 to 3, but 7 gives
    // 0 and 8 gives 4.
    const struct {
        uint32_t mode;
        uint32_t transport;
    } modes[] = {{4, 1}, {5, 2}, {6, 3}, {7, 0}, {8, 4}};
    for (const auto& m : modes) {
        EXPECT_EQ(RtspTransportOfLinkMode(m.mode), m.transport) << "mode " << m.mode;
        for (const uint32_t command : {0x30000u, 0x30001u, 0x30002u, 0x130000u}) {
            const __HEADER_COND head{m.mode, command};
            ICommandInterface* link = CreateCommandInstance(&head);
            ASSERT_NE(link, nullptr);
            // The factory returns the common interface, so the cast tells which kind was built; it
            // yields null for a link of another kind.
            EXPECT_NE(dynamic_cast<IRtspProtocolInstance*>(link), nullptr)
                << "mode " << m.mode << " command " << command;
            EXPECT_EQ(DestroyCommandInstance(link).code(), 0u);
        }
    }
    // Modes up to 3 stay private.
    const __HEADER_COND tcp{LINK_MODE_TCP, 0x30000};
    ICommandInterface* link = CreateCommandInstance(&tcp);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(dynamic_cast<IRtspProtocolInstance*>(link), nullptr);
    EXPECT_EQ(DestroyCommandInstance(link).code(), 0u);
}

__CONNECT_COND RtspCond(uint32_t mode, uint16_t port) {
    // Everything but mode, command and the loopback address stays zero.
    __CONNECT_COND c{};
    c.dwLinkMode = mode;
    c.dwCommand = 0x30000;
    QPR_MakeAddrByString(QPR_AF_INET, "127.0.0.1", port, &c.struDevAddr);
    return c;
}

TEST(RtspLinkObject, CallsInTheirOrder) {
    IRtspProtocolInstance link;
    // Nothing open yet.
    EXPECT_EQ(link.OpenConnection(nullptr).code(), 17u);
    EXPECT_EQ(link.StopLinkInConnection().code(), 12u);
    EXPECT_EQ(link.CloseConnection().code(), 12u);
    char url[] = "rtsp://127.0.0.1:1/mpeg4/ch01/main/av_stream";
    __DATA_BUF send{url, static_cast<uint32_t>(sizeof url - 1)};
    char cred[64] = "user:secret";
    __RECV_COND recv{};
    recv.pBuf = cred;
    recv.dwBufSize = sizeof cred;
    // Both buffers are valid here, so the 12 can only come from the link not being open.
    EXPECT_EQ(link.SendHeaderWithRecv(0x30000, &send, &recv).code(), 12u);

    __CONNECT_COND c = RtspCond(4, 1);  // nothing listens on port 1
    // Opening succeeds although nothing listens. The failure to connect shows only in
    // SendHeaderWithRecv below, so a 0 here says nothing about the device being reachable.
    ASSERT_EQ(link.OpenConnection(&c).code(), 0u);
    EXPECT_GE(link.Session(), 0);
    EXPECT_EQ(link.Transport(), 1u);
    EXPECT_EQ(link.OpenConnection(&c).code(), 12u);
    EXPECT_EQ(link.UpdateConnectPara(nullptr).code(), 17u);
    EXPECT_EQ(link.UpdateConnectPara(&c).code(), 0u);
    // The calls an RTSP link does not serve do nothing.
    __DATA_BUF none{nullptr, 0};
    EXPECT_EQ(link.SendHeaderWithoutRecv(0x30006, &none).code(), 23u);
    EXPECT_EQ(link.SendContentWithRecv(&none, &recv).code(), 23u);
    EXPECT_EQ(link.SendContentWithoutRecv(&none, 100).code(), 23u);
    EXPECT_EQ(link.EnlargeBufferSize(1, 8).code(), 23u);
    EXPECT_EQ(link.NarrowBufferSize(1, 8).code(), 23u);
    EXPECT_EQ(link.AdjustRecvTimeOut(10000).code(), 23u);
    EXPECT_EQ(link.AbandonDataInSocketBuffer().code(), 23u);
    // Unlike the unserved calls above, these two report success, so a caller that checks their
    // result carries on.
    EXPECT_EQ(link.EnableCallBack(1).code(), 0u);
    EXPECT_EQ(link.CallBackContrl(1).code(), 0u);
    // Missing buffers.
    EXPECT_EQ(link.SendHeaderWithRecv(0x30000, nullptr, &recv).code(), 17u);
    EXPECT_EQ(link.SendHeaderWithRecv(0x30000, &send, nullptr).code(), 17u);
    __RECV_COND noBuf{};
    EXPECT_EQ(link.SendHeaderWithRecv(0x30000, &send, &noBuf).code(), 17u);
    // Nothing listening: error 7, also as the reply status.
    EXPECT_EQ(link.SendHeaderWithRecv(0x30000, &send, &recv).code(), 7u);
    EXPECT_EQ(recv.dwStatus, 7u);
    // The first stop returns 12 yet still changes the state: the second returns 0, and the
    // following send is refused with 12 instead of trying to connect and giving 7 as before.
    EXPECT_EQ(link.StopLinkInConnection().code(), 12u);  // it never played
    EXPECT_EQ(link.StopLinkInConnection().code(), 0u);   // already stopping
    EXPECT_EQ(link.SendHeaderWithRecv(0x30000, &send, &recv).code(), 12u);
    // Taken before closing, because Session() is -1 afterwards and the old number is needed to see
    // that it no longer finds the link.
    const int32_t session = link.Session();
    EXPECT_EQ(IRtspProtocolInstance::Lookup(session), &link);
    EXPECT_EQ(link.CloseConnection().code(), 0u);
    EXPECT_EQ(link.Session(), -1);
    EXPECT_EQ(IRtspProtocolInstance::Lookup(session), nullptr);
    EXPECT_EQ(IRtspProtocolInstance::Lookup(-1), nullptr);
    // Numbers 0 to 511 are enough for 512 links, so 512 is the first one beyond them.
    EXPECT_EQ(IRtspProtocolInstance::Lookup(512), nullptr);
}

TEST(RtspLinkObject, PoolHoldsFiveHundredTwelveLinks) {
    const __HEADER_COND head{7, 0x30000};
    std::vector<ICommandInterface*> links;
    // This needs every place in the pool free, so a link that an earlier test in the same process
    // failed to destroy would make creation fail before 512.
    for (int i = 0; i < 512; ++i) {
        ICommandInterface* l = CreateCommandInstance(&head);
        ASSERT_NE(l, nullptr) << "link " << i;
        links.push_back(l);
    }
    // Starts at 0 so that the 41 must have been written by the failed creation.
    uint32_t error = 0;
    EXPECT_EQ(CreateCommandInstance(&head, &error), nullptr);
    EXPECT_EQ(error, 41u);
    for (ICommandInterface* l : links) {
        EXPECT_EQ(DestroyCommandInstance(l).code(), 0u);
    }
    // One more creation shows that destroyed links give their places back.
    ICommandInterface* again = CreateCommandInstance(&head);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(DestroyCommandInstance(again).code(), 0u);
}

// ------------------------------------------------------------------ log sink

TEST(RtspLogSink, ClientTextIsNeverAFormat) {
    ASSERT_TRUE(NET_DVR_Init());
    ASSERT_TRUE(NET_DVR_SetLogToFile(3, nullptr, FALSE));
    ASSERT_TRUE(NET_DVR_SetLogPrint(TRUE));
    orvo::testsupport::StreamCapture cap(2, true);
    ASSERT_TRUE(cap.ok());
    // Used as a format, these texts would fetch arguments nobody passed, and %n would write
    // through one of them. The expected text is the input itself, so "%%" must keep both signs,
    // where formatting would leave one.
    const struct {
        int32_t level;
        const char* text;
        const char* tag;
    } lines[] = {
        {1, "StreamTranClient---fail %s%s%n%x", "[ERR]"},
        {2, "StreamTranClient---trace %d%%", "[DBG]"},
        {3, "StreamTranClient---version %p", "[INF]"},
    };
    for (const auto& l : lines) {
        EXPECT_EQ(CBF_DllWriteLog(l.level, l.text), 0);
    }
    EXPECT_EQ(CBF_DllWriteLog(1, nullptr), -1);
    for (const auto& l : lines) {
        // Tag and text are looked for in the same line, which ties each client level to its tag: 1
        // to [ERR], 2 to [DBG], 3 to [INF].
        EXPECT_TRUE(cap.WaitForLine({l.tag, l.text})) << l.text << "\n" << cap.Text();
    }
    cap.Stop();
    EXPECT_TRUE(NET_DVR_Cleanup());
}

}  // namespace
