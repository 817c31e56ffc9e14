// The client's parsers and texts, row by row: RTSP replies, header
// parameters, the status table, SDP descriptions, track URLs, RTSP URLs,
// request texts, Base64, trimming and the HTTP tunnel's GET reply head.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RtspParser/RtspRequest.h"
#include "RtspParser/RtspResponseParser.h"
#include "RtspParser/SdpParser.h"
#include "UtilityEncapsulate/HttpClient.h"
#include "UtilityEncapsulate/RtspUrl.h"
#include "UtilityEncapsulate/StcCommon.h"
#include "log_capture.h"

namespace {

using stc::CRtspResponseParser;

class Logged : public ::testing::Test {
protected:
    void SetUp() override { stc::SetLogSink(&stctest::LogCapture::Sink); }
    void TearDown() override { stc::SetLogSink(nullptr); }
    stctest::LogCapture m_log;
};

// ---- replies ----------------------------------------------------------------

class ReplyParser : public Logged {
protected:
    // Parses and keeps the text alive for the parser's lifetime.
    int Parse(const std::string& text) {
        m_text = text;
        return m_parser.Parse(m_text.data(), m_text.size());
    }
    std::string m_text;
    CRtspResponseParser m_parser;
};

TEST_F(ReplyParser, StatusCSeqAndSessionParameters) {
    ASSERT_EQ(Parse("RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 1234;timeout=60\r\n\r\n"), 1);
    EXPECT_EQ(m_parser.GetMethodCode(), 1);
    int32_t cseq = 0;
    ASSERT_TRUE(m_parser.GetHeaderValueInt("cseq", &cseq));
    EXPECT_EQ(cseq, 3);
    const stc::CRtspHeader* s = m_parser.GetHeader("SESSION");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->m_paramCount, 2);
    EXPECT_STREQ(s->m_params[0].m_attr, "1234");
    EXPECT_STREQ(s->m_params[0].m_value, "");
    EXPECT_STREQ(s->m_params[1].m_attr, "timeout");
    EXPECT_STREQ(s->m_params[1].m_value, "60");
    EXPECT_STREQ(m_parser.GetParameterValueString("Session", "TIMEOUT"), "60");
    EXPECT_EQ(m_parser.GetWholeLen(), static_cast<int32_t>(m_text.size()));
    int32_t len = -1;
    EXPECT_EQ(m_parser.GetContent(&len), nullptr);
    EXPECT_EQ(len, 0);
}

TEST_F(ReplyParser, TransportRangesAndSsrc) {
    ASSERT_EQ(Parse("RTSP/1.0 200 OK\r\nCSeq: 1\r\n"
                    "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=5ACA8E01\r\n\r\n"),
              1);
    int32_t lo = -1;
    int32_t hi = -1;
    ASSERT_TRUE(m_parser.GetParameterValueMinMax("Transport", "interleaved", &lo, &hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1);
    EXPECT_STREQ(m_parser.GetParameterValueString("Transport", "ssrc"), "5ACA8E01");
    EXPECT_FALSE(m_parser.GetParameterValueMinMax("Transport", "server_port", &lo, &hi));
    EXPECT_FALSE(m_parser.GetParameterValueMinMax("Transport", "ssrc", &lo, &hi));  // no '-'
}

struct StatusRow {
    const char* line;
    int index;
};

TEST_F(ReplyParser, StatusTableIndexes) {
    const StatusRow rows[] = {
        {"RTSP/1.0 100 Continue", 0},
        {"RTSP/1.0 200 OK", 1},
        {"rtsp/1.0 201 Created", 2},
        {"RTSP/1.0 250 Low on Storage Space", 3},
        {"RTSP/1.0 300 Multiple Choices", 4},
        {"RTSP/1.0 305 Use Proxy", 9},
        {"RTSP/1.0 400 Bad Request", 10},
        {"RTSP/1.0 401 Unauthorized", 11},
        {"RTSP/1.0 415 Unsupported Media Type", 25},
        {"RTSP/1.0 451 Parameter Not Understood", 26},
        {"RTSP/1.0 454 Session Not Found", 29},
        {"RTSP/1.0 462 Destination unreachable", 37},
        {"RTSP/1.0 500 Internal Server Error", 38},
        {"RTSP/1.0 505 RTSP Version not supported", 43},
        {"RTSP/1.0 551 Option not supported", 44},
        {"RTSP/1.0    501 Not Implemented", 39},  // spaces before the code
        {"RTSP/1.0 299 Odd", -1},                 // not in the table: an error status
    };
    for (const StatusRow& r : rows) {
        SCOPED_TRACE(r.line);
        ASSERT_EQ(Parse(std::string(r.line) + "\r\nCSeq: 1\r\n\r\n"), 1);
        EXPECT_EQ(m_parser.GetMethodCode(), r.index);
    }
    EXPECT_STREQ(stc::kRtspStatusTable[29].reason, "Session Not Found");
    EXPECT_STREQ(stc::kRtspStatusTable[11].reason, "Unauthorized");
}

struct FailRow {
    const char* name;
    std::string text;
    int point;  // "CRtspResponseParser Parse failed N"
};

std::string Headers(int n) {
    std::string h;
    for (int i = 0; i < n; ++i) {
        h += "X-H" + std::to_string(i) + ": v\r\n";
    }
    return h;
}

TEST_F(ReplyParser, FailurePoints) {
    const std::string ok = "RTSP/1.0 200 OK\r\n";
    const FailRow rows[] = {
        {"incomplete", ok + "CSeq: 1\r\n", 1},
        {"short body", ok + "CSeq: 1\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x'), 1},
        {"over 2048 bytes", ok + "Content-Length: 2008\r\n\r\n" + std::string(2008, 'x'), 2},
        {"not RTSP", "HTTP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", 3},
        {"no header line", ok + "\r\n", 6},
        {"eleven header lines", ok + Headers(11) + "\r\n", 8},
        {"line of 289", ok + std::string(32, 'N') + ":" + std::string(256, 'v') + "\r\n\r\n", 9},
        {"no colon", ok + "CSeq 1\r\n\r\n", 10},
        {"name of 33", ok + std::string(33, 'N') + ": 1\r\n\r\n", 10},
        {"value of 257", ok + "X:" + std::string(257, 'v') + "\r\n\r\n", 10},
        {"empty piece", ok + "Transport: a;;b\r\n\r\n", 10},
        {"21 pieces", ok + "T: a;a;a;a;a;a;a;a;a;a;a;a;a;a;a;a;a;a;a;a;a\r\n\r\n", 10},
        {"piece of spaces", ok + "T: a; ;b\r\n\r\n", 10},
        {"empty parameter value", ok + "T: a=\r\n\r\n", 10},
    };
    for (const FailRow& r : rows) {
        SCOPED_TRACE(r.name);
        m_log.Clear();
        EXPECT_EQ(Parse(r.text), 0);
        EXPECT_EQ(m_parser.GetMethodCode(), -1);
        EXPECT_EQ(m_parser.GetWholeLen(), -1);
        EXPECT_TRUE(m_log.Has("CRtspResponseParser Parse failed " + std::to_string(r.point) + "\n"))
            << m_log.All();
    }
}

TEST_F(ReplyParser, AcceptedEdges) {
    const std::string ok = "RTSP/1.0 200 OK\r\n";
    // Ten lines, a line of 288, twenty pieces, one trailing ';', an empty
    // value, a value of spaces only.
    EXPECT_EQ(Parse(ok + Headers(10) + "\r\n"), 1);
    const std::string v256 = std::string(128, 'v') + ";" + std::string(127, 'w');
    EXPECT_EQ(Parse(ok + std::string(31, 'N') + ":" + v256 + "\r\n\r\n"), 1);
    // A piece holds at most 128 characters.
    EXPECT_EQ(Parse(ok + "N:" + std::string(129, 'v') + "\r\n\r\n"), 0);
    EXPECT_EQ(Parse(ok + "T: a;a;a;a;a;a;a;a;a;a;a;a;a;a;a;a;a;a;a;a\r\n\r\n"), 1);
    ASSERT_EQ(Parse(ok + "Session: 77;\r\nEmpty:\r\nBlank:   \r\n\r\n"), 1);
    EXPECT_EQ(m_parser.GetHeader("Session")->m_paramCount, 1);
    EXPECT_STREQ(m_parser.GetHeaderValueString("Empty"), "");
    EXPECT_EQ(m_parser.GetHeader("Blank")->m_paramCount, 0);
    // Attribute and value are trimmed; a value keeps its later '='.
    ASSERT_EQ(Parse(ok + "T:  a = b==  ; c \r\n\r\n"), 1);
    EXPECT_STREQ(m_parser.GetParameterValueString("T", "a"), "b==");
    EXPECT_STREQ(m_parser.GetParameterValueString("T", "c"), "");
}

TEST_F(ReplyParser, BodyAndFollowingBytes) {
    const std::string sdp = "v=0\r\nContent-Length: 999\r\n";
    const std::string first =
        "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-length:" + std::to_string(sdp.size()) + "\r\n\r\n" +
        sdp;
    const std::string second = "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n";
    ASSERT_EQ(Parse(first + second), 1);
    EXPECT_EQ(m_parser.GetWholeLen(), static_cast<int32_t>(first.size()));
    int32_t len = 0;
    const char* body = m_parser.GetContent(&len);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(body, static_cast<size_t>(len)), sdp);

    // A reply without Content-Length ends at its empty line, whatever the
    // bytes after it hold.
    const std::string bare = "RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n";
    const std::string tail = std::string("$\0\0\x10", 4) + "Content-Length: 77\r\n";
    EXPECT_EQ(stc::CompleteReplyLength((bare + tail).data(), bare.size() + tail.size()),
              bare.size());
    // Eleven characters are never a reply.
    EXPECT_EQ(stc::CompleteReplyLength("RTSP/1.0\r\n\r", 11), 0u);
}

TEST_F(Logged, RangeValues) {
    int32_t a = 0;
    int32_t b = 0;
    EXPECT_TRUE(stc::ReadRangeValues("20000-20001", &a, &b));
    EXPECT_EQ(a, 20000);
    EXPECT_EQ(b, 20001);
    EXPECT_FALSE(stc::ReadRangeValues("20000", &a, &b));
    EXPECT_FALSE(stc::ReadRangeValues("-5", &a, &b));
    EXPECT_FALSE(stc::ReadRangeValues("5-", &a, &b));
    EXPECT_FALSE(stc::ReadRangeValues(nullptr, &a, &b));
}

TEST_F(Logged, RemoveHeadTailChar) {
    char a[] = "  ab c  ";
    EXPECT_EQ(stc::RemoveHeadTailChar(a, " "), 0);
    EXPECT_STREQ(a, "ab c");
    char b[] = "xyxhixy";
    EXPECT_EQ(stc::RemoveHeadTailChar(b, "xy"), 0);
    EXPECT_STREQ(b, "hi");
    char spaces[] = "   ";
    EXPECT_EQ(stc::RemoveHeadTailChar(spaces, " "), -1);
    EXPECT_TRUE(m_log.Has("kqm---------------RemoveHeadTailChar failed 6\n"));
    char empty[] = "";
    EXPECT_EQ(stc::RemoveHeadTailChar(empty, " "), -1);
    EXPECT_EQ(stc::RemoveHeadTailChar(nullptr, " "), -1);
    char c[] = "a";
    EXPECT_EQ(stc::RemoveHeadTailChar(c, "12345678901"), -1);  // more than 10
}

// ---- SDP --------------------------------------------------------------------

const std::string kHex80 =
    "494D5A58010000000100000001000000000000000000000000000000000000000000000000000000";

class Sdp : public Logged {
protected:
    int Read(const std::string& text) {
        m_text = text;
        return stc::ParseSdp(7, m_text.data(), m_text.size(), &m_out);
    }
    std::string m_text;
    stc::SdpResult m_out;
};

TEST_F(Sdp, DeviceOfAppVersionOne) {
    ASSERT_EQ(Read("v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=Media\r\nt=0 0\r\na=appversion:1.0\r\n"
                   "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n"
                   "a=Media_header:MEDIAINFO=" +
                   kHex80 + ";\r\n"),
              stc::kSdpOk);
    EXPECT_EQ(m_out.appVersion, 1.0f);
    EXPECT_EQ(m_out.info.fRangeStart, 0.0f);
    EXPECT_EQ(m_out.info.fRangeEnd, 0.0f);
    EXPECT_STREQ(m_out.videoControl, "trackID=1");
    EXPECT_STREQ(m_out.audioControl, "");
    EXPECT_EQ(m_out.info.szMediaHeader, kHex80);
    EXPECT_STREQ(m_out.info.szHeaderPrefix, "");
    char url[600];
    ASSERT_TRUE(stc::JoinTrackUrl("rtsp://192.0.2.10:554/mpeg4/ch01/main/av_stream",
                                  m_out.videoControl, m_out.appVersion, url, sizeof url));
    EXPECT_STREQ(url, "rtsp://192.0.2.10:554/mpeg4/ch01/main/av_stream/trackID=1");
}

TEST_F(Sdp, LaterVersionHeaderWithPrefixAndAudio) {
    ASSERT_EQ(Read("v=0\r\nt=3.5 7.25\r\na=appversion:1.2\r\nm=video 0 RTP/AVP 96\r\n"
                   "a=control:rtsp://192.0.2.10/v\r\na=header:x," +
                   kHex80 + "\r\nm=audio 0 RTP/AVP 0\r\na=control:rtsp://192.0.2.10/a\r\n"),
              stc::kSdpOk);
    EXPECT_FLOAT_EQ(m_out.appVersion, 1.2f);
    EXPECT_EQ(m_out.info.fRangeStart, 3.5f);
    EXPECT_EQ(m_out.info.fRangeEnd, 7.25f);
    EXPECT_STREQ(m_out.info.szHeaderPrefix, "x");
    EXPECT_EQ(m_out.info.szMediaHeader, kHex80);
    EXPECT_STREQ(m_out.audioControl, "rtsp://192.0.2.10/a");
    // Later versions name the track as the SDP gives it.
    char url[600];
    ASSERT_TRUE(stc::JoinTrackUrl("rtsp://192.0.2.10/s", "trackID=2", 1.2f, url, sizeof url));
    EXPECT_STREQ(url, "trackID=2");
    // Without a comma a later version's value is the header text itself.
    ASSERT_EQ(Read("t=0 0\r\na=appversion:2\r\nm=video 0 RTP/AVP 96\r\na=control:v\r\n"
                   "a=header:" +
                   kHex80 + "\r\n"),
              stc::kSdpOk);
    EXPECT_EQ(m_out.info.szMediaHeader, kHex80);
}

// A DESCRIBE reply of GStreamer's RTSP server, captured from tools/rtsp_peer
// with its MEDIAINFO attribute: a relative control URL and a session-level
// "a=control:*".
const char kGstreamerDescribeReply[] =
    "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\n"
    "Content-Base: rtsp://127.0.0.1:38135/mpeg4/ch01/main/av_stream/\r\n"
    "Server: GStreamer RTSP server\r\nDate: Fri, 18 Dec 2026 14:44:16 GMT\r\n"
    "Content-Length: 616\r\n\r\n"
    "v=0\r\no=- 6278637277074626582 1 IN IP4 127.0.0.1\r\ns=Session streamed with GStreamer\r\n"
    "i=rtsp-server\r\nt=0 0\r\na=tool:GStreamer\r\na=type:broadcast\r\na=control:*\r\n"
    "a=range:npt=0-4\r\nm=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 H264/90000\r\n"
    "a=framerate:25\r\na=fmtp:96 "
    "packetization-mode=1;sprop-parameter-sets=Z2QAFKyyAoP2AiAAAAMAIAAAB"
    "lHihUk=,aOvMsiw=;profile-level-id=640014;level-asymmetry-allowed=1\r\na=control:stream=0\r\n"
    "a=ts-refclk:local\r\na=mediaclk:sender\r\na=ssrc:4041004650 cname:user947991770@host-8a6d958a"
    "\r\na=Media_header:MEDIAINFO=494D5A5801000000040000000000000000000000000000000000000000000000"
    "0000000000000000;\r\n";

TEST_F(Sdp, CapturedGStreamerDescription) {
    CRtspResponseParser reply;
    ASSERT_EQ(reply.Parse(kGstreamerDescribeReply, sizeof kGstreamerDescribeReply - 1), 1);
    EXPECT_EQ(reply.GetMethodCode(), 1);
    int32_t len = 0;
    const char* body = reply.GetContent(&len);
    ASSERT_EQ(len, 616);
    ASSERT_EQ(Read(std::string(body, static_cast<size_t>(len))), stc::kSdpOk) << m_log.All();
    EXPECT_EQ(m_out.appVersion, -1.0f);
    EXPECT_STREQ(m_out.videoControl, "stream=0");
    EXPECT_STREQ(m_out.audioControl, "");
    EXPECT_EQ(m_out.info.szMediaHeader,
              std::string("494D5A580100000004000000") + std::string(56, '0'));
    char url[600];
    ASSERT_TRUE(stc::JoinTrackUrl("rtsp://127.0.0.1:38135/mpeg4/ch01/main/av_stream",
                                  m_out.videoControl, m_out.appVersion, url, sizeof url));
    EXPECT_STREQ(url, "rtsp://127.0.0.1:38135/mpeg4/ch01/main/av_stream/stream=0");
    ASSERT_TRUE(stc::JoinTrackUrl("rtsp://127.0.0.1/s", "*", -1.0f, url, sizeof url));
    EXPECT_STREQ(url, "rtsp://127.0.0.1/s");
    ASSERT_TRUE(stc::JoinTrackUrl("rtsp://127.0.0.1/s", "RTSP://127.0.0.1/s/stream=0", -1.0f, url,
                                  sizeof url));
    EXPECT_STREQ(url, "RTSP://127.0.0.1/s/stream=0");
    // Its fmtp's parameter sets: the sequence set, then the picture set.
    EXPECT_EQ(m_out.videoPayloadType, 96);
    ASSERT_EQ(m_out.videoSets.size(), 2u);
    EXPECT_EQ(m_out.videoSets[0].size(), 23u);
    EXPECT_EQ(m_out.videoSets[0][0], 0x67);
    EXPECT_EQ(m_out.videoSets[0][1], 0x64) << "profile_idc 100";
    EXPECT_EQ(m_out.videoSets[1], (std::vector<uint8_t>{0x68, 0xEB, 0xCC, 0xB2, 0x2C}));
}

// The H.264 parameter sets of the video track (RFC 6184): only of a track
// whose rtpmap names H264, only sequence and picture sets, each of them
// where it decodes as base64.
TEST_F(Sdp, ParameterSetsOfTheVideoTrack) {
    const std::string t = "t=0 0\r\n";
    const std::string video = "m=video 0 RTP/AVP 97\r\na=control:v\r\n";
    const std::string map = "a=rtpmap:97 H264/90000\r\n";
    const struct {
        const char* name;
        std::string text;
        int type;
        std::vector<std::vector<uint8_t>> sets;
    } rows[] = {
        {"sequence and picture set",
         t + video + map + "a=fmtp:97 sprop-parameter-sets=Z0IAHg==,aM4=\r\n",
         97,
         {{0x67, 0x42, 0x00, 0x1E}, {0x68, 0xCE}}},
        {"without padding, among other parameters",
         t + video + map + "a=fmtp:97 packetization-mode=1;sprop-parameter-sets=Z0IAHg,aM4;x=1\r\n",
         97,
         {{0x67, 0x42, 0x00, 0x1E}, {0x68, 0xCE}}},
        {"an SEI among them is left out",
         t + video + map + "a=fmtp:97 sprop-parameter-sets=Z0IAHg==,BgU=,aM4=\r\n",
         97,
         {{0x67, 0x42, 0x00, 0x1E}, {0x68, 0xCE}}},
        {"one that is no base64 is left out",
         t + video + map + "a=fmtp:97 sprop-parameter-sets=Z0I*Hg==,aM4=\r\n",
         97,
         {{0x68, 0xCE}}},
        {"no fmtp", t + video + map, 97, {}},
        {"another payload type's fmtp",
         t + video + map + "a=fmtp:98 sprop-parameter-sets=Z0IAHg==\r\n",
         97,
         {}},
        {"not H.264",
         t + video + "a=rtpmap:97 MP4V-ES/90000\r\na=fmtp:97 sprop-parameter-sets=Z0IAHg==\r\n",
         -1,
         {}},
        {"a payload type of four digits",
         "t=0 0\r\nm=video 0 RTP/AVP 9700\r\na=control:v\r\n" + map +
             "a=fmtp:97 sprop-parameter-sets=Z0IAHg==\r\n",
         -1,
         {}},
        {"the audio section's fmtp",
         t + video + map +
             "m=audio 0 RTP/AVP 97\r\na=control:a\r\na=fmtp:97 sprop-parameter-sets=Z0IAHg==\r\n",
         97,
         {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(Read(r.text), stc::kSdpOk) << m_log.All();
        EXPECT_EQ(m_out.videoPayloadType, r.type);
        EXPECT_EQ(m_out.videoSets, r.sets);
    }
}

// A description may end anywhere, also inside the video track's map: what
// lies past the bytes given is no part of it.
TEST_F(Sdp, AMapCutInItsCodecNameIsNoH264Track) {
    const std::string whole =
        "t=0 0\r\nm=video 0 RTP/AVP 97\r\na=control:v\r\na=rtpmap:97 H264/90000";
    const size_t name = whole.find("H264/");
    for (size_t cut = name; cut < name + 5; ++cut) {
        SCOPED_TRACE(whole.substr(0, cut));
        // Once in the whole text, whose next bytes would complete the name,
        // and once in bytes that end where the description does.
        ASSERT_EQ(stc::ParseSdp(7, whole.data(), cut, &m_out), stc::kSdpOk) << m_log.All();
        EXPECT_EQ(m_out.videoPayloadType, -1);
        const std::vector<char> exact(whole.begin(), whole.begin() + static_cast<long>(cut));
        ASSERT_EQ(stc::ParseSdp(7, exact.data(), exact.size(), &m_out), stc::kSdpOk);
        EXPECT_EQ(m_out.videoPayloadType, -1);
    }
    ASSERT_EQ(stc::ParseSdp(7, whole.data(), name + 5, &m_out), stc::kSdpOk);
    EXPECT_EQ(m_out.videoPayloadType, 97);
}

struct SdpFailRow {
    const char* name;
    std::string text;
    const char* point;  // null: fails without a numbered line
    int result;
};

TEST_F(Sdp, FailurePoints) {
    const std::string v = "m=video 0 RTP/AVP 96\r\n";
    const std::string hdr = "a=Media_header:MEDIAINFO=" + kHex80 + ";\r\n";
    const SdpFailRow rows[] = {
        {"no t=", "v=0\r\n" + v, "1-2", stc::kSdpFailed},
        {"t= without end", "t=0 0", "1-3", stc::kSdpFailed},
        {"t= without space", "t=0\r\n" + v, "1-4", stc::kSdpFailed},
        {"empty start", "t= 0\r\n" + v, "1-5", stc::kSdpFailed},
        {"empty end", "t=0 \r\n" + v, "1-6", stc::kSdpFailed},
        {"no media", "t=0 0\r\nm=text 0 RTP/AVP 98\r\n", "2", stc::kSdpNoMedia},
        {"no video control", "t=0 0\r\n" + v + hdr, "3", stc::kSdpFailed},
        {"control without end", "t=0 0\r\n" + v + "a=control:x", "4", stc::kSdpFailed},
        {"empty control", "t=0 0\r\n" + v + "a=control:\r\n" + hdr, "5", stc::kSdpFailed},
        {"control with a line feed", "t=0 0\r\n" + v + "a=control:x\nSETUP y\r\n" + hdr, "5",
         stc::kSdpFailed},
        {"header without MEDIAINFO", "t=0 0\r\n" + v + "a=control:x\r\na=Media_header:y\r\n", "9-1",
         stc::kSdpFailed},
        {"header of 10", "t=0 0\r\n" + v + "a=control:x\r\na=Media_header:MEDIAINFO=\r\n", "9-2",
         stc::kSdpFailed},
        {"empty prefix", "t=0 0\r\n" + v + "a=control:x\r\na=Media_header:," + kHex80 + "\r\n",
         "10", stc::kSdpFailed},
        {"empty text after comma", "t=0 0\r\n" + v + "a=control:x\r\na=Media_header:x,\r\n", "11",
         stc::kSdpFailed},
        {"audio without control", "t=0 0\r\nm=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n", "12",
         stc::kSdpFailed},
        {"app version line of 13", "t=0 0\r\na=appversion:\r\n" + v, nullptr, stc::kSdpFailed},
    };
    for (const SdpFailRow& r : rows) {
        SCOPED_TRACE(r.name);
        m_log.Clear();
        EXPECT_EQ(Read(r.text), r.result);
        if (r.point != nullptr) {
            const std::string want =
                std::string("kqm----client CRtspClient ParseSDP failed ") + r.point;
            bool found = false;
            for (const std::string& l : m_log.Lines()) {
                found = found || (l.size() >= want.size() &&
                                  l.compare(l.size() - want.size(), want.size(), want) == 0);
            }
            EXPECT_TRUE(found) << m_log.All();
        }
        // A failed description names no track.
        EXPECT_STREQ(m_out.videoControl, "");
        EXPECT_STREQ(m_out.audioControl, "");
    }
    EXPECT_EQ(stc::ParseSdp(7, "", 0, &m_out), stc::kSdpFailed);
    EXPECT_TRUE(m_log.Has("[7]rtsp ParseSDP data err"));
}

// Without the device's header attribute the server is a standard one: its
// video keeps its control URL and reads with an empty media header; only a
// present attribute that does not read fails.
TEST_F(Sdp, WithoutTheHeaderAttributeAStandardServer) {
    const std::string v = "t=0 0\r\nm=video 0 RTP/AVP 96\r\na=control:stream=0\r\n";
    const struct {
        const char* name;
        std::string text;
        bool device;
    } rows[] = {
        {"no attribute", v, false},
        {"an old version names a=Media_header only", v + "a=header:y\r\n", false},
        {"audio only, no app version", "t=0 0\r\nm=audio 0 RTP/AVP 0\r\na=control:a\r\n", false},
        {"audio only of a device",
         "t=0 0\r\na=appversion:1.2\r\nm=audio 0 RTP/AVP 0\r\na=control:a\r\n", true},
        {"the attribute", v + "a=Media_header:MEDIAINFO=" + kHex80 + ";\r\n", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(Read(r.text), stc::kSdpOk) << m_log.All();
        EXPECT_EQ(m_out.deviceDialect, r.device);
        if (!r.device) {
            EXPECT_STREQ(m_out.info.szMediaHeader, "");
            EXPECT_STREQ(m_out.info.szHeaderPrefix, "");
        }
        EXPECT_TRUE(m_out.videoControl[0] != '\0' || m_out.audioControl[0] != '\0');
    }
    ASSERT_EQ(Read(v), stc::kSdpOk);
    EXPECT_STREQ(m_out.videoControl, "stream=0");
}

TEST_F(Sdp, MediaInfoNotFirstStaysInsideItsValue) {
    // MEDIAINFO= later in the value: the text is cut at the value's end,
    // never read from the lines after it.
    ASSERT_EQ(Read("t=0 0\r\nm=video 0 RTP/AVP 96\r\na=control:x\r\n"
                   "a=Media_header:abcdefMEDIAINFO=12;\r\na=tail:zzzz\r\n"),
              stc::kSdpOk);
    EXPECT_STREQ(m_out.info.szMediaHeader, "12;");
}

TEST_F(Logged, TrackUrlLimit) {
    char url[600];
    const std::string base = "rtsp://h/" + std::string(500, 'p');
    EXPECT_TRUE(stc::JoinTrackUrl(base.c_str(), "t", 1.0f, url, sizeof url));  // 511
    EXPECT_FALSE(stc::JoinTrackUrl(base.c_str(), "tr", 1.0f, url, sizeof url));
}

// ---- URLs ---------------------------------------------------------------------

struct UrlRow {
    const char* url;
    int transport;
    bool ok;
    const char* host;
    int port;
    int family;
};

TEST(RtspUrl, Rows) {
    const UrlRow rows[] = {
        {"rtsp://192.0.2.10/live/main", 4, true, "192.0.2.10", 80, 2},
        {"rtsp://192.0.2.10/live/main", 0, true, "192.0.2.10", 554, 2},
        {"RTSP://192.0.2.10:8554/a", 2, true, "192.0.2.10", 8554, 2},
        {"rtsp://[::1]:8554/mpeg4/ch01/main/av_stream", 0, true, "::1", 8554, 30},
        {"rtsp://[2001:db8::5]/x", 1, true, "2001:db8::5", 554, 30},
        {"rtsp://admin:12345@10.0.0.1:555/a", 0, true, "10.0.0.1", 555, 2},
        {"rtsp://admin:pw@[::1]:556/a", 0, true, "::1", 556, 30},
        {"rtsp://10.0.0.1/path@with/at", 0, true, "10.0.0.1", 554, 2},
        {"rtsp://10.0.0.1:99/a:b", 0, true, "10.0.0.1", 99, 2},
        {"rtsp://10.0.0.1", 0, true, "10.0.0.1", 554, 2},
        {"http://10.0.0.1/a", 0, false, "", 0, 0},
        {"rtsp:/", 0, false, "", 0, 0},
        {"rtsp:10.0.0.1/a", 0, false, "", 0, 0},
        {"rtsp://:554/a", 0, false, "", 0, 0},
        {"rtsp://[::1/a", 0, false, "", 0, 0},
        {"rtsp://10.0.0.1:/a", 0, false, "", 0, 0},
        {"rtsp://10.0.0.1:65536/a", 0, false, "", 0, 0},
        {"rtsp://10.0.0.1:12a/a", 0, false, "", 0, 0},
        {"rtsp://[::1]x/a", 0, false, "", 0, 0},
    };
    for (const UrlRow& r : rows) {
        SCOPED_TRACE(r.url);
        stc::RtspUrlParts p;
        ASSERT_EQ(stc::ReadRtspUrl(r.url, r.transport, &p), r.ok);
        if (r.ok) {
            EXPECT_STREQ(p.host, r.host);
            EXPECT_EQ(p.port, r.port);
            EXPECT_EQ(p.family, r.family);
        }
    }
    stc::RtspUrlParts p;
    EXPECT_FALSE(stc::ReadRtspUrl(("rtsp://" + std::string(64, 'h') + "/a").c_str(), 0, &p));
    EXPECT_TRUE(stc::ReadRtspUrl(("rtsp://" + std::string(63, 'h') + "/a").c_str(), 0, &p));
    EXPECT_STREQ(stc::TunnelPath("rtsp://192.0.2.10/live/main"), "/live/main");
    EXPECT_EQ(stc::TunnelPath("rtsp://192.0.2.10"), nullptr);
}

// ---- request texts --------------------------------------------------------------

class Requests : public ::testing::Test {
protected:
    char m_buf[stc::kRequestBufSize];
    std::string Text(int n) {
        return n < 0 ? "<failed>" : std::string(m_buf, static_cast<size_t>(n));
    }
};

TEST_F(Requests, GoldenTexts) {
    const char* u = "rtsp://192.0.2.10:554/mpeg4/ch01/main/av_stream";
    const char* a = "YWRtaW46MTIzNDU=";
    const char* ag = "RVPlayer-1.00.00.081112";
    EXPECT_EQ(Text(stc::BuildDescribe(m_buf, sizeof m_buf, u, 0, a, ag, true)),
              std::string("DESCRIBE ") + u +
                  " RTSP/1.0\r\nCSeq:0\r\nAccept:application/sdp\r\nAuthorization:Basic "
                  "YWRtaW46MTIzNDU=\r\nUser-Agent:RVPlayer-1.00.00.081112\r\n\r\n");
    EXPECT_EQ(Text(stc::BuildDescribe(m_buf, sizeof m_buf, u, 1, a, ag, false)),
              std::string("DESCRIBE ") + u +
                  " RTSP/1.0\r\nCSeq:1\r\nAccept:application/sdp\r\nAuthorization:"
                  "YWRtaW46MTIzNDU=\r\nUser-Agent:RVPlayer-1.00.00.081112\r\n\r\n");
    EXPECT_EQ(Text(stc::BuildDescribe(m_buf, sizeof m_buf, u, 1, nullptr, ag, false)),
              std::string("DESCRIBE ") + u +
                  " RTSP/1.0\r\nCSeq:1\r\nAccept:application/sdp\r\n"
                  "User-Agent:RVPlayer-1.00.00.081112\r\n\r\n");
    const std::string t = std::string(u) + "/trackID=1";
    const char* head = "SETUP ";
    EXPECT_EQ(Text(stc::BuildSetup(m_buf, sizeof m_buf, t.c_str(), 2, a, 0, false, 0, ag)),
              head + t +
                  " RTSP/1.0\r\nCSeq:2\r\nAuthorization:Basic YWRtaW46MTIzNDU=\r\n"
                  "Transport:RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=0\r\n"
                  "User-Agent:RVPlayer-1.00.00.081112\r\n\r\n");
    EXPECT_EQ(Text(stc::BuildSetup(m_buf, sizeof m_buf, t.c_str(), 3, a, 4, true, 0, ag)),
              head + t +
                  " RTSP/1.0\r\nCSeq:3\r\nAuthorization:Basic YWRtaW46MTIzNDU=\r\n"
                  "Transport:RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=0\r\n"
                  "User-Agent:RVPlayer-1.00.00.081112\r\n\r\n");
    EXPECT_EQ(Text(stc::BuildSetup(m_buf, sizeof m_buf, t.c_str(), 2, a, 1, false, 20000, ag)),
              head + t +
                  " RTSP/1.0\r\nCSeq:2\r\nAuthorization:Basic YWRtaW46MTIzNDU=\r\n"
                  "Transport:RTP/AVP/TCP;unicast;client_port=20000-20001;ssrc=0\r\n"
                  "User-Agent:RVPlayer-1.00.00.081112\r\n\r\n");
    EXPECT_EQ(Text(stc::BuildSetup(m_buf, sizeof m_buf, t.c_str(), 2, a, 2, false, 20002, ag)),
              head + t +
                  " RTSP/1.0\r\nCSeq:2\r\nAuthorization:Basic YWRtaW46MTIzNDU=\r\n"
                  "Transport:RTP/AVP/UDP;unicast;client_port=20002-20003;ssrc=0\r\n"
                  "User-Agent:RVPlayer-1.00.00.081112\r\n\r\n");
    EXPECT_EQ(Text(stc::BuildSetup(m_buf, sizeof m_buf, t.c_str(), 2, a, 3, false, 0, ag)),
              head + t +
                  " RTSP/1.0\r\nCSeq:2\r\nAuthorization:Basic YWRtaW46MTIzNDU=\r\n"
                  "Transport:RTP/AVP/UDP;mcast\r\nUser-Agent:RVPlayer-1.00.00.081112\r\n\r\n");
    EXPECT_EQ(Text(stc::BuildPlay(m_buf, sizeof m_buf, u, 3, a, "87654321", 0.0f, 0.0f, ag)),
              std::string("PLAY ") + u +
                  " RTSP/1.0\r\nCSeq:3\r\nAuthorization:Basic YWRtaW46MTIzNDU=\r\n"
                  "Session:87654321\r\nRange:npt=0.000000-0.000000\r\n"
                  "User-Agent:RVPlayer-1.00.00.081112\r\n\r\n");
    EXPECT_EQ(Text(stc::BuildHeartbeat(m_buf, sizeof m_buf, u, 4, a, "87654321", ag)),
              std::string("HEARTBEAT ") + u +
                  " RTSP/1.0\r\nCSeq:4\r\nAuthorization:Basic YWRtaW46MTIzNDU=\r\n"
                  "Session:87654321\r\nUser-Agent:RVPlayer-1.00.00.081112\r\n\r\n");
    EXPECT_EQ(Text(stc::BuildOptions(m_buf, sizeof m_buf, 5, a, ag)),
              "OPTIONS * RTSP/1.0\r\nCSeq:5\r\nAuthorization:Basic YWRtaW46MTIzNDU=\r\n"
              "User-Agent: RVPlayer-1.00.00.081112\r\n\r\n");
    EXPECT_EQ(Text(stc::BuildTeardown(m_buf, sizeof m_buf, u, 6, a, "87654321", ag)),
              std::string("TEARDOWN ") + u +
                  " RTSP/1.0\r\nCSeq: 6\r\nAuthorization:Basic YWRtaW46MTIzNDU=\r\n"
                  "Session:87654321\r\nUser-Agent: RVPlayer-1.00.00.081112\r\n\r\n");
}

TEST_F(Requests, TooLongForTheBuffer) {
    const std::string u = "rtsp://h/" + std::string(3100, 'a');
    EXPECT_EQ(stc::BuildPlay(m_buf, sizeof m_buf, u.c_str(), 0, "", "1", 0, 0, "ua"), -1);
}

// ---- Base64, cookie, GET reply head ----------------------------------------------

TEST(Base64, Rfc4648Vectors) {
    const char* rows[][2] = {{"", ""},
                             {"f", "Zg=="},
                             {"fo", "Zm8="},
                             {"foo", "Zm9v"},
                             {"foob", "Zm9vYg=="},
                             {"fooba", "Zm9vYmE="},
                             {"foobar", "Zm9vYmFy"},
                             {"abc", "YWJj"}};
    for (const auto& r : rows) {
        char out[32];
        ASSERT_EQ(stc::Base64Encode(r[0], std::strlen(r[0]), out, sizeof out),
                  static_cast<int>(std::strlen(r[1])));
        EXPECT_STREQ(out, r[1]);
    }
    char small[5];
    EXPECT_EQ(stc::Base64Encode("abcd", 4, small, sizeof small), -1);  // needs 8 + 1
    // A request of 3072 bytes fits the 4101-byte encoding buffer.
    std::string req(3072, 'x');
    char enc[4101];
    EXPECT_EQ(stc::Base64Encode(req.data(), req.size(), enc, sizeof enc), 4096);
}

TEST(HttpTunnel, SessionCookie) {
    char a[33];
    char b[33];
    ASSERT_TRUE(stc::MakeSessionCookie(a));
    ASSERT_TRUE(stc::MakeSessionCookie(b));
    EXPECT_EQ(std::strlen(a), 32u);
    EXPECT_EQ(std::strspn(a, "0123456789ABCDEF"), 32u);
    EXPECT_STRNE(a, b);
}

struct HeadRow {
    const char* head;
    bool ok;
    int status;
};

TEST(HttpTunnel, GetReplyStatusLine) {
    const HeadRow rows[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", true, 200},
        {"\r\n\t HTTP/1.1 204 No Content\r\nServer: x\r\n\r\n", true, 204},
        {"HTTP/1.0 302 Found\n\n", true, 302},
        {"HTTP/1.0 401 Unauthorized\r\n\r\n", false, 0},
        {"HTTP/1.0 500 Oops\r\n\r\n", false, 0},
        {"HTTP/1.0 200\r\n\r\n", false, 0},  // no second space
        {"HTTP/1.0 20", false, 0},
        {"HTTP/1.0\r\n\r\n", false, 0},
        {"", false, 0},
    };
    for (const HeadRow& r : rows) {
        SCOPED_TRACE(r.head);
        stc::HttpStatusLine s;
        EXPECT_EQ(stc::ParseHttpStatusLine(r.head, std::strlen(r.head), &s), r.ok);
        if (r.ok) {
            EXPECT_EQ(s.status, r.status);
        }
    }
    stc::HttpStatusLine s;
    ASSERT_TRUE(stc::ParseHttpStatusLine("HTTP/1.0 200 OK\r\n", 17, &s));
    EXPECT_STREQ(s.version, "HTTP/1.0");
    EXPECT_STREQ(s.reason, "OK");
}

}  // namespace
