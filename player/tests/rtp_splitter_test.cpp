// The RTP splitter on streams written by hand: the media header first, every
// H.264 packetization giving the same access units, frames ended by their
// marker or the next time stamp, one frame per track, clocks and their wrap,
// the private descriptors in the records, audio records and the wait for a
// video key frame, the interface calls, and lost, reordered and damaged
// packets.
#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <cstring>
#include <optional>

#include "RtpCases.h"
#include <streamwriters/StreamWriters.h>
#include "WorkModule/Splitter/RTPSplitter.h"

using namespace mp;
using rtpcases::Bytes;
using rtpcases::Packets;
using rtpcases::Split;
using rtpcases::Track;
using rtpcases::Unit;
using rtptools::HeaderBlock;

namespace {

Packets Join(std::initializer_list<Packets> parts) {
    Packets out;
    for (const Packets& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

uint16_t Le16At(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t Le32At(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

const Bytes kH264 = HeaderBlock(0x100, 0);

TEST(RtpSplitter, TheMediaHeaderComesFirst) {
    struct Case {
        const char* name;
        Bytes first;
    };
    const Bytes good = HeaderBlock(0x100, 0x7111);
    Bytes wrongMagic = good;
    wrongMagic[4] = 'X';
    Bytes noCodecs = HeaderBlock(0, 0);
    const Case cases[] = {
        {"an RTP packet", Track(96).Single(0, rtpcases::Idr(1))},
        {"43 bytes", Bytes(good.begin(), good.end() - 1)},
        {"another magic", wrongMagic},
        {"neither video nor audio", noCodecs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        splitbench::CaptureModule cap;
        CRTPSplitter s(&cap, 0);
        uint32_t remain = 0;
        EXPECT_EQ(s.SplitData(c.first.data(), static_cast<uint32_t>(c.first.size()), &remain),
                  static_cast<MP_RESULT>(0x80000008u));
        EXPECT_EQ(remain, c.first.size()) << "nothing is parsed";
        EXPECT_TRUE(cap.connects.empty());
        // The same splitter takes a header afterwards.
        EXPECT_EQ(s.SplitData(good.data(), static_cast<uint32_t>(good.size()), &remain), MP_OK);
        EXPECT_EQ(remain, 0u);
    }
    splitbench::CaptureModule cap;
    CRTPSplitter s(&cap, 0);
    uint32_t remain = 1;
    EXPECT_EQ(s.SplitData(nullptr, 4, &remain), static_cast<MP_RESULT>(0x80000008u));
    EXPECT_EQ(s.SplitData(good.data(), 0, &remain), static_cast<MP_RESULT>(0x80000006u));
    EXPECT_EQ(remain, 0u);
}

// Each RFC 6184 packetization of the same three NAL units gives the same
// access unit: start codes in front of the NAL units, FU headers rebuilt
// from the indicator's NRI and the fragment's type, decoding order numbers
// skipped, NAL types 0, 26, 27, 30 and 31 ignored.
TEST(RtpSplitter, EveryPacketizationGivesTheSameAccessUnit) {
    const Bytes sei = {0x06, 0x05, 0x02, 0xAA, 0xBB, 0x80};
    const Bytes idr = rtpcases::Idr(0x11, 900);
    const Bytes idr2 = rtpcases::Idr(0x22, 300);
    const Bytes expected = Unit({sei, idr, idr2});
    struct Case {
        const char* name;
        std::function<Packets(Track&)> make;
    };
    const Case cases[] = {
        {"one NAL unit per packet",
         [&](Track& t) {
             return Packets{t.Single(9000, sei, false), t.Single(9000, idr, false),
                            t.Single(9000, idr2)};
         }},
        {"FU-A",
         [&](Track& t) {
             return Join({{t.Single(9000, sei, false)},
                          t.Fragments(9000, idr, 4, false, false),
                          t.Fragments(9000, idr2, 2)});
         }},
        {"FU-B",
         [&](Track& t) {
             return Join({{t.Single(9000, sei, false)},
                          t.Fragments(9000, idr, 3, true, false),
                          t.Fragments(9000, idr2, 2, true)});
         }},
        {"STAP-A, marked",
         [&](Track& t) {
             return Packets{t.Aggregate(9000, {sei, idr, idr2})};
         }},
        {"STAP-B",
         [&](Track& t) {
             return Packets{t.Aggregate(9000, {sei, idr}, true, false),
                            t.Aggregate(9000, {idr2}, true)};
         }},
        {"ignored NAL types between",
         [&](Track& t) {
             Packets p = {t.Single(9000, sei, false)};
             for (uint8_t type : {0, 26, 27, 30, 31})
                 p.push_back(t.Single(9000, {static_cast<uint8_t>(0x60 | type), 1, 2, 3}, false));
             p.push_back(t.Aggregate(9000, {idr, idr2}));
             return p;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track t(96, 7);
        const Packets packets = c.make(t);
        const auto r = Split(kH264, packets);
        ASSERT_EQ(r->Video().size(), 1u) << "one access unit, marker or not";
        EXPECT_EQ(r->VideoPayloads()[0], expected);
        EXPECT_TRUE(r->drive.results.empty());
    }
    // The rebuilt NAL header keeps the indicator's NRI bits: 0x65 from 0x7C + 0x85.
    Track t(96);
    Bytes nal = rtpcases::Idr(0x33, 100);
    const auto r = Split(kH264, t.Fragments(0, nal, 3));
    ASSERT_EQ(r->Video().size(), 1u);
    EXPECT_EQ(r->VideoPayloads()[0], Unit({nal}));
}

// The frame header in front of each unit, the group type and time stamps:
// one access unit per unit in stream order, B pictures marked by their
// picture type only, times from the RTP clock (3600 at 90 kHz is 40 ms).
TEST(RtpSplitter, FrameHeaderAndRecord) {
    Track t(96);
    const Packets packets = {
        t.Single(1000, rtpcases::Idr(1)), t.Single(1000 + 3 * 3600, rtpcases::PSlice(2)),
        t.Single(1000 + 3600, rtpcases::BSlice(3)), t.Single(1000 + 2 * 3600, rtpcases::BSlice(4)),
        t.Single(1000 + 6 * 3600, rtpcases::PSlice(5))};
    const auto r = Split(kH264, packets);
    const auto units = r->Video();
    ASSERT_EQ(units.size(), 5u);
    ASSERT_EQ(r->cap.connects.size(), 1u);
    EXPECT_EQ(r->cap.connects[0], (std::pair<uint32_t, uint16_t>{0, 0x100}));
    const uint16_t pictures[] = {0x1003, 0x1004, 0x1005, 0x1005, 0x1004};
    const uint32_t groups[] = {0x1001, 0x1003, 0x1003, 0x1003, 0x1003};
    const uint32_t stamps[] = {0, 120, 40, 80, 240};
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& d = units[i]->data;
        EXPECT_EQ(Le16At(d, 0), pictures[i]);
        EXPECT_EQ(Le16At(d, 2), 7u);
        EXPECT_EQ(Le32At(d, 4), 0u);
        EXPECT_EQ(Le32At(d, 8), 0x15u);
        EXPECT_EQ(d[12], 15);
        EXPECT_EQ(d[13], 2);
        EXPECT_EQ(Le32At(d, 16), d.size() - 20);
        const VIDEO_FRAME_PARA& v = units[i]->video;
        EXPECT_EQ(v.display.nType, groups[i]);
        EXPECT_EQ(v.nBFrameNum, 0u);
        EXPECT_EQ(v.nFramePeriod, 0u);
        EXPECT_EQ(v.display.nTimeStamp, stamps[i]);
        EXPECT_EQ(v.display.nFrameNum, i);
    }
}

// A frame whose last packet lacks the marker ends with the next time stamp;
// a marked packet ends its frame only after its last NAL unit.
TEST(RtpSplitter, FramesEndByMarkerOrTimeStamp) {
    Track t(96);
    const Packets packets = {
        t.Single(0, rtpcases::Idr(1), false), t.Single(0, rtpcases::Idr(2), false),
        t.Single(3600, rtpcases::PSlice(3), false),
        t.Aggregate(7200, {rtpcases::PSlice(4), rtpcases::PSlice(5)}, false, true),
        t.Single(10800, rtpcases::PSlice(6), false)};
    const auto r = Split(kH264, packets);
    const auto p = r->VideoPayloads();
    ASSERT_EQ(p.size(), 3u) << "the last frame waits for what follows it";
    EXPECT_EQ(p[0], Unit({rtpcases::Idr(1), rtpcases::Idr(2)}));
    EXPECT_EQ(p[1], Unit({rtpcases::PSlice(3)}));
    EXPECT_EQ(p[2], Unit({rtpcases::PSlice(4), rtpcases::PSlice(5)}));
}

// A packet that both ends the frame before it (new time stamp, no marker
// there) and its own (marker) gives two frames in two calls: one per call.
TEST(RtpSplitter, OneFramePerCallNothingLost) {
    Track t(96);
    const Bytes header = kH264;
    const Bytes data = rtptools::Blocks(
        {t.Single(0, rtpcases::Idr(1), false), t.Single(3600, rtpcases::PSlice(2), true)});
    splitbench::CaptureModule cap;
    CRTPSplitter s(&cap, 0);
    uint32_t remain = 0;
    ASSERT_EQ(s.SplitData(header.data(), static_cast<uint32_t>(header.size()), &remain), MP_OK);
    ASSERT_EQ(s.SplitData(data.data(), static_cast<uint32_t>(data.size()), &remain), MP_OK);
    EXPECT_EQ(cap.units.size(), 1u);
    EXPECT_EQ(remain, 0u) << "both packets read";
    // The next call, with nothing new, hands on the second frame.
    Bytes more = {0, 0};  // two bytes of a length word still to come
    ASSERT_EQ(s.SplitData(more.data(), static_cast<uint32_t>(more.size()), &remain), MP_OK);
    ASSERT_EQ(cap.units.size(), 2u);
    EXPECT_EQ(remain, 2u);
    EXPECT_EQ(Bytes(cap.units[1].data.begin() + 20, cap.units[1].data.end()),
              Unit({rtpcases::PSlice(2)}));
}

// The end of the stream hands out the frames still held, one an end mark
// and each once: a frame whose marker never came (on each track; sound has
// no marker) and one completed in a call that had handed one on. A NAL unit
// that lost its end stays dropped.
TEST(RtpSplitter, EndMarkHandsOutWhatIsHeld) {
    struct Held {
        uint32_t port;
        Bytes data;  // video without its frame header
    };
    struct Case {
        const char* name;
        Bytes header;
        Packets packets;
        size_t before;  // units handed on before the end
        std::vector<Held> atEnd;
    };
    Track t(96);
    const Packets unmarked = {t.Single(0, rtpcases::Idr(1)),
                              t.Single(3600, rtpcases::PSlice(2), false)};
    Track u(96);
    const Packets late = {u.Single(0, rtpcases::Idr(1), false),
                          u.Single(3600, rtpcases::PSlice(2), true)};
    Track v(96);
    Track a(8);
    const Packets both = {v.Single(0, rtpcases::Idr(1)), a.Packet(0, Bytes(160, 7)),
                          v.Single(3600, rtpcases::PSlice(2), false)};
    Track w(96);
    Packets cut = {w.Single(0, rtpcases::Idr(1))};
    const Packets fragments = w.Fragments(3600, rtpcases::PSlice(3, 300), 3);
    cut.insert(cut.end(), fragments.begin(), fragments.end() - 1);
    const Case cases[] = {
        {"a picture without its marker", kH264, unmarked, 1, {{0, Unit({rtpcases::PSlice(2)})}}},
        {"a picture completed after one went out",
         kH264,
         late,
         1,
         {{0, Unit({rtpcases::PSlice(2)})}}},
        {"a picture and sound, both open",
         HeaderBlock(0x100, 0x7111),
         both,
         1,
         {{0, Unit({rtpcases::PSlice(2)})}, {1, Bytes(160, 7)}}},
        {"a NAL unit without its last fragment", kH264, cut, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        splitbench::CaptureModule cap;
        CRTPSplitter s(&cap, 0);
        splitbench::Drive(&s, c.header, rtptools::Blocks(c.packets));
        ASSERT_EQ(cap.units.size(), c.before);
        const auto steps = splitbench::End(&s, cap);
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back().held, 0u);
        for (const splitbench::EndStep& step : steps) {
            EXPECT_LE(step.units, 1u) << "one unit an end mark";
            EXPECT_EQ(step.rc, step.units == 0 ? MP_E_NEEDMORE : MP_OK);
        }
        ASSERT_EQ(cap.units.size(), c.before + c.atEnd.size());
        for (size_t i = 0; i < c.atEnd.size(); ++i) {
            const splitbench::Unit& got = cap.units[c.before + i];
            EXPECT_EQ(got.port, c.atEnd[i].port);
            const size_t skip = got.port == 0 ? 20 : 0;
            EXPECT_EQ(Bytes(got.data.begin() + static_cast<ptrdiff_t>(skip), got.data.end()),
                      c.atEnd[i].data);
        }
        const auto again = splitbench::End(&s, cap);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].rc, MP_E_NEEDMORE);
        EXPECT_EQ(cap.units.size(), c.before + c.atEnd.size()) << "each once";
    }
}

// What the next stage answers is the call's result; the frame counts as
// handed on and the next call goes on after it.
TEST(RtpSplitter, TheNextStageAnswerIsReturned) {
    Track t(96);
    Packets packets;
    for (uint32_t i = 0; i < 4; ++i)
        packets.push_back(t.Single(i * 3600, i == 0 ? rtpcases::Idr(1) : rtpcases::PSlice(2)));
    auto r = std::make_unique<rtpcases::Run>();
    r->cap.answer = [](const splitbench::Unit&) { return MP_E_VIDEOHOLD; };
    CRTPSplitter s(&r->cap, 0);
    r->drive = splitbench::Drive(&s, kH264, rtptools::Blocks(packets));
    EXPECT_EQ(r->Video().size(), 4u);
    EXPECT_EQ(std::count(r->drive.results.begin(), r->drive.results.end(), MP_E_VIDEOHOLD), 4);
}

// Packets of another track between the packets of a picture (RTSP
// interleaves its channels) leave the picture whole: each track assembles
// its own frame.
TEST(RtpSplitter, InterleavedAudioLeavesThePictureWhole) {
    Track v(96);
    Track a(8);
    const Bytes idr = rtpcases::Idr(0x44, 1200);
    const Packets frags = v.Fragments(0, idr, 3);
    Packets packets;
    for (size_t i = 0; i < frags.size(); ++i) {
        packets.push_back(frags[i]);
        packets.push_back(
            a.Packet(static_cast<uint32_t>(160 * i), Bytes(160, static_cast<uint8_t>(i))));
    }
    packets.push_back(v.Single(3600, rtpcases::PSlice(1)));
    packets.push_back(a.Packet(480, Bytes(160, 3)));
    const auto r = Split(HeaderBlock(0x100, 0x7111), packets);
    ASSERT_EQ(r->Video().size(), 2u);
    EXPECT_EQ(r->VideoPayloads()[0], Unit({idr}));
    const auto sound = r->Audio();
    // The first packet of sound came before the key frame was complete.
    ASSERT_EQ(sound.size(), 2u) << "the last waits for the next packet of its track";
    EXPECT_EQ(sound[0]->data, Bytes(160, 1));
    EXPECT_EQ(sound[1]->data, Bytes(160, 2));
    EXPECT_EQ(sound[0]->audio.nTimeStamp, 0u);
    EXPECT_EQ(sound[1]->audio.nTimeStamp, 20u) << "160 at 8 kHz";
}

// Time stamps near 2^32 and sequence numbers near 2^16 wrap without a
// jump: time differences are taken modulo 2^32, a fragmented unit across
// the sequence wrap stays whole.
TEST(RtpSplitter, TimeStampAndSequenceWrap) {
    Track t(96, 65530);
    const uint32_t first = 4294967296u - 2 * 3600;
    Packets packets = t.Fragments(first, rtpcases::Idr(9, 3000), 8);  // 65530 .. 65535, 0, 1
    for (uint32_t i = 1; i < 5; ++i)
        packets.push_back(t.Single(first + i * 3600, rtpcases::PSlice(static_cast<uint8_t>(i))));
    const auto r = Split(kH264, packets);
    const auto units = r->Video();
    ASSERT_EQ(units.size(), 5u);
    EXPECT_EQ(r->VideoPayloads()[0], Unit({rtpcases::Idr(9, 3000)}));
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(units[i]->video.display.nTimeStamp, 40 * i);
}

// Sequence numbers a sender may really send: losing packet 65535 (the
// wrap) loses its frame only, and a sender that starts its numbering again
// lower (more than the misorder window of 100 back) is followed at once;
// pictures keep coming in both, with the key frame kept.
TEST(RtpSplitter, SequenceWrapLossAndRestartKeepPicturesComing) {
    constexpr size_t kNone = 1000;
    struct Case {
        const char* name;
        uint16_t first;      // sequence number of the first packet
        size_t fragmented;   // the frame sent in three fragments, or none
        size_t restartAt;    // the frame from which the numbering starts again, or none
        uint16_t restartTo;  // (packet 65535 is lost where there is no restart)
    };
    const Case cases[] = {
        {"65535 lost", 65530, kNone, kNone, 0},
        {"65535 lost inside a fragmented unit", 65532, 2, kNone, 0},
        {"restart at 0", 30000, kNone, 4, 0},
        {"restart 101 back", 30000, kNone, 4, 29903},
        {"restart 500 back across the wrap", 20, kNone, 4, 65060},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track t(96, c.first);
        Packets packets;
        std::vector<Bytes> expected;
        for (uint32_t i = 0; i < 12; ++i) {
            const Bytes nal =
                i == 0 ? rtpcases::Idr(1, 200) : rtpcases::PSlice(static_cast<uint8_t>(i), 90);
            if (i == c.restartAt) t.Skip(static_cast<uint16_t>(c.restartTo - t.Next()));
            const Packets frame = i == c.fragmented ? t.Fragments(i * 3600, nal, 3)
                                                    : Packets{t.Single(i * 3600, nal)};
            bool whole = true;
            for (const Bytes& b : frame) {
                if (c.restartAt == kNone && rtptools::Read(b).sequence == 65535) {
                    whole = false;
                } else {
                    packets.push_back(b);
                }
            }
            if (whole) expected.push_back(Unit({nal}));
        }
        ASSERT_EQ(expected.size(), c.restartAt == kNone ? 11u : 12u);
        const auto r = Split(kH264, packets);
        EXPECT_EQ(r->VideoPayloads(), expected);
    }
}

// Audio of each codec: its payload as it came (MPEG audio without its
// 4-byte header), the codec code on output 1, the clock of 8000 Hz for all
// four (a 90 kHz MPEG audio stream therefore runs 11.25 times too fast), the
// parameters from the media header when no descriptor 0x43 came.
TEST(RtpSplitter, AudioCodecsAndTheirClocks) {
    struct Case {
        const char* name;
        uint16_t codec;
        uint8_t payloadType;
        uint32_t step;  // RTP time stamp per packet
        size_t skip;    // header bytes not handed on
        uint32_t ms;    // time stamp of the second frame
    };
    const Case cases[] = {
        {"G.711 mu-law", 0x7110, 0, 160, 0, 20},
        {"G.711 a-law", 0x7111, 8, 160, 0, 20},
        {"G.722.1", 0x7221, 98, 160, 0, 20},
        {"MPEG audio at 8 kHz", 0x2000, 14, 192, 4, 24},
        {"MPEG audio at 90 kHz: 2160 ticks read as 270 ms", 0x2000, 14, 2160, 4, 270},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track a(c.payloadType);
        Packets packets;
        Bytes expected;
        for (uint32_t i = 0; i < 4; ++i) {
            Bytes payload = {0, 0, 0, 0};
            payload.resize(120, static_cast<uint8_t>(0x30 + i));
            packets.push_back(a.Packet(5000 + i * c.step, payload));
            if (i < 3)
                expected.insert(expected.end(), payload.begin() + static_cast<ptrdiff_t>(c.skip),
                                payload.end());
        }
        const auto r = Split(HeaderBlock(0, c.codec, 2, 16, 16000, 24000), packets);
        const auto sound = r->Audio();
        ASSERT_EQ(sound.size(), 3u);
        EXPECT_EQ(splitbench::Joined(sound), expected);
        ASSERT_EQ(r->cap.connects.size(), 1u);
        EXPECT_EQ(r->cap.connects[0], (std::pair<uint32_t, uint16_t>{1, c.codec}));
        const AUDIO_FRAME_PARA& a1 = sound[1]->audio;
        EXPECT_EQ(a1.nTimeStamp, c.ms);
        EXPECT_EQ(a1.nChannels, 2u);
        EXPECT_EQ(a1.nBitsPerSample, 16u);
        EXPECT_EQ(a1.nSampleRate, 16000u);
        EXPECT_EQ(a1.nBitRate, 24000u);
        EXPECT_EQ(a1.nDuration, 40u);
    }
}

// With a video track, sound waits for the first video key frame; with none
// (or one whose codec has no RTP form, which takes no packets) it does not.
TEST(RtpSplitter, SoundWaitsForAKeyFrameOnlyWhenVideoCanCome) {
    struct Case {
        const char* name;
        uint16_t video;
        bool key;  // a key frame is sent after the first two sound packets
        size_t sound;
    };
    const Case cases[] = {
        {"no video track", 0, false, 4},
        {"video without a key frame", 0x100, false, 0},
        {"video with a key frame", 0x100, true, 3},
        {"MPEG-2 video: a track that takes no packets", 2, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track v(96);
        Track a(0);
        Packets packets;
        for (uint32_t i = 0; i < 5; ++i) {
            packets.push_back(a.Packet(160 * i, Bytes(80, static_cast<uint8_t>(i))));
            if (i == 1)
                packets.push_back(v.Single(0, c.key ? rtpcases::Idr(1) : rtpcases::PSlice(1)));
        }
        const auto r = Split(HeaderBlock(c.video, 0x7110), packets);
        EXPECT_EQ(r->Audio().size(), c.sound);
        if (c.video == 2) {
            EXPECT_TRUE(r->Video().empty()) << "PT 96 matched no track";
        }
    }
}

// Video units before the first key frame are dropped; the first I frame
// fixes the time base.
TEST(RtpSplitter, VideoWaitsForTheFirstKeyFrame) {
    Track t(96);
    const Packets packets = {t.Single(0, rtpcases::PSlice(1)), t.Single(3600, rtpcases::BSlice(2)),
                             t.Single(7200, rtpcases::Idr(3)),
                             t.Single(10800, rtpcases::PSlice(4))};
    const auto r = Split(kH264, packets);
    const auto units = r->Video();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0]->video.display.nType, 0x1001u);
    EXPECT_EQ(units[0]->video.display.nTimeStamp, 0u);
    EXPECT_EQ(units[1]->video.display.nTimeStamp, 40u);
    EXPECT_EQ(units[0]->video.display.nFrameNum, 0u);
}

Bytes Descriptors(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The private descriptors of payload type 112: the date (0x40, with its
// milliseconds) on key frames and running on from them, 16 private bytes
// (0x41), the video's size, rate, interlacing (0x42) and extension values
// with flag bit 2 (0x44, never bit 0), the audio parameters (0x43); 0x42
// again restarts the frame numbers; nothing applies before 0x40 or 0x41.
TEST(RtpSplitter, PrivateDescriptorsFillTheRecords) {
    const uint8_t info41[16] = {'s', 'n', '-', '7', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    const Bytes program =
        Descriptors({streamwriters::Descriptor40(2023, 12, 31, 23, 59, 59, 950, 3),
                     streamwriters::Descriptor41(info41)});
    const Bytes video = Descriptors({streamwriters::Descriptor42(704, 576, true, 2, 3600),
                                     streamwriters::Descriptor44(10, 20, 30, 40)});
    const Bytes audio = streamwriters::Descriptor43(2, 16000, 32000);
    Track v(96);
    Track a(0);
    uint16_t dseq = 1;
    Packets packets;
    // Before the mark, 0x42 and 0x43 are not applied.
    packets.push_back(rtptools::DescriptorPacket(dseq++, 0, Descriptors({video, audio})));
    packets.push_back(v.Single(0, rtpcases::Idr(1)));
    packets.push_back(a.Packet(0, Bytes(80, 1)));
    packets.push_back(rtptools::DescriptorPacket(dseq++, 0, Descriptors({program, video, audio})));
    for (uint32_t i = 1; i <= 3; ++i) {
        packets.push_back(v.Single(i * 3600, rtpcases::PSlice(static_cast<uint8_t>(i))));
        packets.push_back(a.Packet(i * 320, Bytes(80, static_cast<uint8_t>(i))));
    }
    packets.push_back(rtptools::DescriptorPacket(dseq++, 0, video));
    packets.push_back(v.Single(4 * 3600, rtpcases::Idr(5)));
    packets.push_back(v.Single(5 * 3600, rtpcases::PSlice(6)));
    packets.push_back(a.Packet(5 * 320, Bytes(80, 6)));

    const auto r = Split(HeaderBlock(0x100, 0x7110, 1, 8, 8000, 64000), packets);
    const auto units = r->Video();
    ASSERT_EQ(units.size(), 6u);
    const VIDEO_FRAME_PARA& plain = units[0]->video;
    EXPECT_EQ(plain.display.nWidth, 0u) << "no size in the slice, no descriptor yet";
    EXPECT_EQ(plain.display.nFlags, 0u);
    EXPECT_EQ(plain.display.stTime.wYear, 0);
    for (size_t i = 1; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        const VIDEO_FRAME_PARA& p = units[i]->video;
        EXPECT_EQ(p.display.nWidth, 704u);
        EXPECT_EQ(p.display.nHeight, 576u);
        EXPECT_EQ(p.display.fFrameRate, 25.0f);
        EXPECT_EQ(p.nInterlace, 1u);
        EXPECT_EQ(p.nBFrameNum, 0u) << "one access unit per unit";
        EXPECT_EQ(p.display.nFlags, 4u)
            << "bit 2: an interlaced source, not a picture to deinterlace";
        uint32_t values[4];
        std::memcpy(values, p.extension, sizeof(values));
        EXPECT_EQ(values[0], 10u);
        EXPECT_EQ(values[1], 20u);
        EXPECT_EQ(values[2], 30u);
        EXPECT_EQ(values[3], 40u);
    }
    // Frame numbers: 0 before the descriptors, then from the counter 0x42 restarts.
    const uint32_t numbers[] = {0, 0, 1, 2, 0, 1};
    for (size_t i = 0; i < units.size(); ++i)
        EXPECT_EQ(units[i]->video.display.nFrameNum, numbers[i]) << i;
    // The P frames before the second key frame run on from a date they never
    // had a key frame for: the first key frame came before the mark.
    const _XZ_SYSTEMTIME& key = units[4]->video.display.stTime;
    EXPECT_EQ(key.wYear, 2023);
    EXPECT_EQ(key.wMonth, 12);
    EXPECT_EQ(key.wDay, 31);
    EXPECT_EQ(key.wHour, 23);
    EXPECT_EQ(key.wMinute, 59);
    EXPECT_EQ(key.wSecond, 59);
    EXPECT_EQ(key.wMilliseconds, 950);
    EXPECT_EQ(key.wDayOfWeek, 0);
    const _XZ_SYSTEMTIME& next = units[5]->video.display.stTime;
    EXPECT_EQ(next.wYear, 2023);
    EXPECT_EQ(next.wMilliseconds, 990) << "40 ms on";
    // Sound: the header's parameters until 0x43 applies.
    const auto sound = r->Audio();
    ASSERT_GE(sound.size(), 3u);
    EXPECT_EQ(sound[0]->audio.nChannels, 1u);
    EXPECT_EQ(sound[0]->audio.nBitsPerSample, 8u);
    EXPECT_EQ(sound[0]->audio.nSampleRate, 8000u);
    for (size_t i = 1; i < sound.size(); ++i) {
        EXPECT_EQ(sound[i]->audio.nChannels, 2u);
        EXPECT_EQ(sound[i]->audio.nBitsPerSample, 16u);
        EXPECT_EQ(sound[i]->audio.nSampleRate, 16000u);
        EXPECT_EQ(sound[i]->audio.nBitRate, 32000u);
    }
    EXPECT_TRUE(r->drive.results.empty());
}

// The date of 0x40 across midnight of a leap day, 3 frames of 400 ms on.
TEST(RtpSplitter, DescriptorDateRunsOn) {
    Track v(96);
    Packets packets = {rtptools::DescriptorPacket(
        1, 0, streamwriters::Descriptor40(2024, 2, 29, 23, 59, 59, 300))};
    for (uint32_t i = 0; i < 4; ++i)
        packets.push_back(v.Single(i * 36000, i == 0 ? rtpcases::Idr(1) : rtpcases::PSlice(2)));
    const auto r = Split(kH264, packets);
    const auto units = r->Video();
    ASSERT_EQ(units.size(), 4u);
    const uint16_t ms[] = {300, 700, 100, 500};
    for (size_t i = 0; i < 4; ++i) {
        const _XZ_SYSTEMTIME& t = units[i]->video.display.stTime;
        EXPECT_EQ(t.wMilliseconds, ms[i]) << i;
        EXPECT_EQ(t.wMonth, i < 2 ? 2 : 3) << i;
        EXPECT_EQ(t.wDay, i < 2 ? 29 : 1) << i;
    }
    EXPECT_EQ(units[0]->video.display.fFrameRate, 25.0f) << "no 0x42: rate below 1/16";
}

// SetSkipType as the MPEG-2 splitter's (1 video, 2 audio, 5 resynchronise,
// 0 with a non-zero flag clears all), SetDcryptKey and the pull form refused,
// ResetSplit drops what is assembled, ResetModual wants the header again.
TEST(RtpSplitter, InterfaceCalls) {
    splitbench::CaptureModule cap;
    CRTPSplitter s(&cap, 0);
    const uint8_t key[16] = {};
    const _MP_DECRYPT_KEY_ k{1, 128, key};
    EXPECT_EQ(s.SetDcryptKey(&k), static_cast<MP_RESULT>(0x80000004u));
    EXPECT_EQ(s.SetDcryptKey(nullptr), static_cast<MP_RESULT>(0x80000004u));
    EXPECT_EQ(s.SplitData(nullptr, nullptr), static_cast<MP_RESULT>(0x80000004u));
    EXPECT_EQ(s.SetSkipType(4, 1), static_cast<MP_RESULT>(0x80000004u));
    for (uint32_t type : {0u, 1u, 2u, 3u, 5u}) EXPECT_EQ(s.SetSkipType(type, 1), MP_OK);

    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> skips;
        size_t video;
        size_t sound;
    };
    const Case cases[] = {
        {"defaults", {}, 2, 2},
        {"video skipped", {{1, 1}}, 0, 0},  // sound still waits for a key frame
        {"sound skipped", {{2, 1}}, 2, 0},
        {"all cleared, then video skipped and cleared", {{0, 1}, {1, 1}, {1, 0}}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track v(96);
        Track a(8);
        const Packets packets = {v.Single(0, rtpcases::Idr(1)), a.Packet(0, Bytes(10, 1)),
                                 v.Single(3600, rtpcases::PSlice(2)), a.Packet(160, Bytes(10, 2)),
                                 a.Packet(320, Bytes(10, 3))};
        auto r = std::make_unique<rtpcases::Run>();
        CRTPSplitter splitter(&r->cap, 0);
        for (auto [type, on] : c.skips) ASSERT_EQ(splitter.SetSkipType(type, on), MP_OK);
        r->drive =
            splitbench::Drive(&splitter, HeaderBlock(0x100, 0x7111), rtptools::Blocks(packets));
        EXPECT_EQ(r->Video().size(), c.video);
        EXPECT_EQ(r->Audio().size(), c.sound);
    }

    // ResetSplit: the half-assembled frame is gone.
    ASSERT_EQ(s.SetSkipType(0, 1), MP_OK);
    Track v(96);
    const Bytes header = kH264;
    const Packets frags = v.Fragments(0, rtpcases::Idr(5, 200), 2);
    const Bytes first = rtptools::Blocks({frags[0]});
    const Bytes rest = rtptools::Blocks({frags[1], v.Single(3600, rtpcases::Idr(6))});
    uint32_t remain = 0;
    ASSERT_EQ(s.SplitData(header.data(), static_cast<uint32_t>(header.size()), &remain), MP_OK);
    (void)s.SplitData(first.data(), static_cast<uint32_t>(first.size()), &remain);
    ASSERT_EQ(s.ResetSplit(), MP_OK);
    (void)s.SplitData(rest.data(), static_cast<uint32_t>(rest.size()), &remain);
    ASSERT_EQ(cap.units.size(), 1u);
    EXPECT_EQ(Bytes(cap.units[0].data.begin() + 20, cap.units[0].data.end()),
              Unit({rtpcases::Idr(6)}));
    // ResetModual: the header must come again.
    ASSERT_EQ(s.ResetModual(), MP_OK);
    EXPECT_EQ(s.SplitData(rest.data(), static_cast<uint32_t>(rest.size()), &remain),
              static_cast<MP_RESULT>(0x80000008u));
}

// A frame past the 8 MiB cap is dropped whole; the stream goes on.
TEST(RtpSplitter, FramePastTheCapIsDropped) {
    Track t(96);
    Packets packets = {t.Single(0, rtpcases::Idr(1))};
    const Bytes big = rtpcases::PSlice(7, 9u << 20);
    const Packets frags = t.Fragments(3600, big, 160);
    packets.insert(packets.end(), frags.begin(), frags.end());
    packets.push_back(t.Single(7200, rtpcases::PSlice(3)));
    const Bytes header = kH264;
    const Bytes data = rtptools::Blocks(packets);
    splitbench::CaptureModule cap;
    CRTPSplitter s(&cap, 0);
    uint32_t remain = 0;
    ASSERT_EQ(s.SplitData(header.data(), static_cast<uint32_t>(header.size()), &remain), MP_OK);
    size_t at = 0;
    for (int steps = 0; steps < 1000 && at < data.size(); ++steps) {
        (void)s.SplitData(data.data() + at, static_cast<uint32_t>(data.size() - at), &remain);
        at = data.size() - remain;
    }
    const auto units = cap.Port(0);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(Bytes(units[1]->data.begin() + 20, units[1]->data.end()),
              Unit({rtpcases::PSlice(3)}));
}

// The cap's edge: a frame whose assembled unit (frame header and start code
// included) is exactly 8 MiB goes out whole; one byte more and it is dropped.
TEST(RtpSplitter, FrameOfExactlyTheCapIsDeliveredOneByteMoreIsDropped) {
    constexpr size_t kCap = 8 * 1024 * 1024;
    const auto run = [](const Bytes& slice) {
        Track t(96);
        Packets packets = {t.Single(0, rtpcases::Idr(1))};
        const Packets frags = t.Fragments(3600, slice, 1400);
        packets.insert(packets.end(), frags.begin(), frags.end());
        packets.push_back(t.Single(7200, rtpcases::PSlice(3)));
        const Bytes header = kH264;
        const Bytes data = rtptools::Blocks(packets);
        auto cap = std::make_unique<splitbench::CaptureModule>();
        CRTPSplitter s(cap.get(), 0);
        uint32_t remain = 0;
        EXPECT_EQ(s.SplitData(header.data(), static_cast<uint32_t>(header.size()), &remain), MP_OK);
        size_t at = 0;
        for (int steps = 0; steps < 100000 && at < data.size(); ++steps) {
            (void)s.SplitData(data.data() + at, static_cast<uint32_t>(data.size() - at), &remain);
            at = data.size() - remain;
        }
        return cap;
    };
    // What the unit adds to the slice, from a small frame.
    const Bytes small = rtpcases::PSlice(7, 5000);
    const auto smallRun = run(small);
    ASSERT_EQ(smallRun->Port(0).size(), 3u);
    const size_t overhead = smallRun->Port(0)[1]->data.size() - small.size();
    for (const size_t extra : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(extra == 0 ? "exactly the cap" : "one byte past it");
        const Bytes big = rtpcases::PSlice(7, kCap - overhead + extra);
        const auto r = run(big);
        const auto units = r->Port(0);
        if (extra == 0) {
            ASSERT_EQ(units.size(), 3u);
            EXPECT_EQ(units[1]->data.size(), kCap);
            EXPECT_TRUE(Bytes(units[1]->data.end() - static_cast<ptrdiff_t>(big.size()),
                              units[1]->data.end()) == big);
        } else {
            ASSERT_EQ(units.size(), 2u);
        }
        EXPECT_EQ(Bytes(units.back()->data.begin() + 20, units.back()->data.end()),
                  Unit({rtpcases::PSlice(3)}));
    }
}

// Lost, reordered, duplicated and damaged packets, in a stream of five
// frames: I (3 fragments), P (STAP-A of two slices), P (3 fragments), P,
// P. Each case names the units the splitter must still hand on whole; no
// case may read out of bounds, stall or make time go back.
TEST(RtpSplitter, LostReorderedAndDamagedPackets) {
    const Bytes i0 = rtpcases::Idr(1, 600);
    const Bytes p1a = rtpcases::PSlice(2, 50);
    const Bytes p1b = rtpcases::PSlice(3, 60);
    const Bytes p2 = rtpcases::PSlice(4, 600);
    const Bytes p3 = rtpcases::PSlice(5);
    const Bytes p4 = rtpcases::PSlice(6);
    Track t(96);
    const Packets base = Join({t.Fragments(0, i0, 3),            // 0 1 2
                               {t.Aggregate(3600, {p1a, p1b})},  // 3
                               t.Fragments(7200, p2, 3),         // 4 5 6
                               {t.Single(10800, p3)},
                               {t.Single(14400, p4)}});  // 7 8
    auto rewrite = [&](size_t index, auto&& change) {
        Packets p = base;
        change(p[index]);
        return p;
    };
    struct Case {
        const char* name;
        Packets packets;
        std::vector<Bytes> units;
        // When a packet does not parse, the units handed on before it: under
        // the resynchronise flag video then waits for the next key frame.
        std::optional<size_t> failedAfter;
    };
    const std::vector<Bytes> all = {Unit({i0}), Unit({p1a, p1b}), Unit({p2}), Unit({p3}),
                                    Unit({p4})};
    const std::vector<Bytes> noP2 = {Unit({i0}), Unit({p1a, p1b}), Unit({p3}), Unit({p4})};
    const std::vector<Case> cases = {
        {"as sent", base, all, std::nullopt},
        {"a valid CSRC list, extension and padding",
         rewrite(4,
                 [](Bytes& b) {
                     b = rtptools::Rewrap(b, {1, 2, 3}, Bytes(8, 0xEE), 7);
                 }),
         all, std::nullopt},
        {"middle fragment lost", rtptools::Drop(base, 5), noP2, std::nullopt},
        {"first fragment lost", rtptools::Drop(base, 4), noP2, std::nullopt},
        {"fragments swapped", rtptools::Swap(base, 4, 5), noP2, std::nullopt},
        {"a fragment twice", rtptools::Duplicate(base, 5), all, std::nullopt},
        {"a whole frame twice", rtptools::Duplicate(base, 7), all, std::nullopt},
        {"a frame late by two",
         rtptools::Swap(rtptools::Swap(base, 7, 8), 3, 7),
         {Unit({i0}), Unit({p4})},
         std::nullopt},
        {"fragment cut to its indicator", rtptools::Cut(base, 5, 13), noP2, 2},
        {"a 5-byte block", rtptools::Cut(base, 5, 5), noP2, 2},
        {"version 1", rewrite(5, [](Bytes& b) { b[0] = (b[0] & 0x3F) | 0x40; }), noP2, 2},
        {"CSRC count past the end",
         rewrite(5,
                 [](Bytes& b) {
                     b[0] = (b[0] & 0xF0) | 0x0F;
                     b.resize(60);
                 }),
         noP2, 2},
        {"extension past the end",
         rewrite(5,
                 [](Bytes& b) {
                     b = rtptools::Rewrap(b, {}, Bytes(8, 0), 0);
                     b[15] = 0x7F;
                 }),
         noP2, 2},
        {"padding past the payload",
         rewrite(5,
                 [](Bytes& b) {
                     b[0] |= 0x20;
                     b.back() = 0xFF;
                 }),
         noP2, 2},
        {"STAP-A size past the end",
         rewrite(3, [](Bytes& b) { b[13] = 0x7F; }),
         {Unit({i0}), Unit({p2}), Unit({p3}), Unit({p4})},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = std::make_unique<rtpcases::Run>();
        CRTPSplitter s(&r->cap, 0);
        ASSERT_EQ(s.SetSkipType(5, 0), MP_OK) << "keep handing on P frames after a damaged packet";
        r->drive = splitbench::Drive(&s, kH264, rtptools::Blocks(c.packets), 700);
        EXPECT_EQ(r->VideoPayloads(), c.units);
        uint32_t last = 0;
        for (const splitbench::Unit* u : r->Video()) {
            EXPECT_GE(u->video.display.nTimeStamp, last);
            last = u->video.display.nTimeStamp;
        }
        EXPECT_LT(r->drive.steps, 200u) << "no stall";
        // With the default resynchronise flag a packet that did not parse
        // makes video wait for the next key frame.
        const auto strict = Split(kH264, c.packets, 700);
        EXPECT_EQ(strict->Video().size(), c.failedAfter.value_or(c.units.size()));
    }
}

// Random bit flips in the payloads: nothing read out of bounds, no stall,
// time never goes back.
TEST(RtpSplitter, FlippedBits) {
    Track t(96);
    Packets base;
    for (uint32_t i = 0; i < 40; ++i) {
        const Bytes nal = i % 10 == 0 ? rtpcases::Idr(static_cast<uint8_t>(i), 900)
                                      : rtpcases::PSlice(static_cast<uint8_t>(i), 500);
        const Packets p = i % 3 == 0 ? t.Fragments(i * 3600, nal, 3)
                                     : Packets{t.Aggregate(i * 3600, {nal, rtpcases::PSlice(1)})};
        base.insert(base.end(), p.begin(), p.end());
    }
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        const auto r = Split(kH264, rtptools::FlipBits(base, seed, 20, 12), 900);
        uint32_t last = 0;
        for (const splitbench::Unit* u : r->Video()) {
            EXPECT_EQ(u->data.size(), 20 + Le32At(u->data, 16));
            EXPECT_GE(u->video.display.nTimeStamp, last);
            last = u->video.display.nTimeStamp;
        }
        EXPECT_LT(r->drive.steps, 400u) << "no stall";
    }
}

}  // namespace
