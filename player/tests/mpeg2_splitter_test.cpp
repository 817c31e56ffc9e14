// The MPEG-2 splitter on streams of the test muxer: the private descriptors
// in the records, the running date, grouping of reference and B frames, the
// place where H.264 display order is restored, decryption, streams without
// video, the frame cap and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "MediaFixtures.h"
#include "Mpeg2Mux.h"
#include <testsupport/SplitterBench.h>
#include <streamwriters/StreamWriters.h>
#include "WorkModule/Splitter/MPEG2Splitter.h"

using namespace mp;
using splitbench::Bytes;
using splitbench::CaptureModule;
using splitbench::Unit;
using streamwriters::PesOptions;

namespace {

constexpr MP_RESULT kNoModule = static_cast<MP_RESULT>(0x8000000Du);

const uint8_t kKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                          0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
const uint8_t kInfo41[16] = {'s', 'e', 'r', 'i', 'a', 'l', '-', '0', '0', '4', '2', 0, 0, 0, 0, 7};

struct Run {
    CaptureModule cap;
    splitbench::DriveResult drive;
};

std::unique_ptr<Run> Split(bool transport, const Bytes& stream, bool key = false,
                           uint16_t video = 0x100, uint16_t audio = 0x7111, size_t chunk = 3000) {
    auto r = std::make_unique<Run>();
    CMPEG2Splitter splitter(&r->cap, 0, transport ? 3 : 2);
    if (key) {
        const _MP_DECRYPT_KEY_ k{1, 128, kKey};
        EXPECT_EQ(splitter.SetDcryptKey(&k), MP_OK);
    }
    r->drive = splitbench::Drive(
        &splitter, streamwriters::MediaInfoHeader(transport ? 3 : 2, video, audio), stream, chunk);
    return r;
}

int64_t Ms(int64_t pts90k) {
    return (pts90k >> 1) / 45;
}

Bytes ProgramDescriptors() {
    Bytes d = streamwriters::Descriptor40(2024, 2, 29, 23, 59, 59, 900, 5);
    const Bytes d41 = streamwriters::Descriptor41(kInfo41);
    d.insert(d.end(), d41.begin(), d41.end());
    return d;
}

Bytes VideoDescriptors(int bFrames, int width = 320, int height = 240) {
    Bytes d = streamwriters::Descriptor42(width, height, false, bFrames, 3600);
    const Bytes d44 = streamwriters::Descriptor44(1, 2, 3, 4);
    d.insert(d.end(), d44.begin(), d44.end());
    return d;
}

struct Media {
    peers::TempDir dir;
    std::vector<media::Frame> h264;
    std::vector<media::Frame> alaw;
    Media() {
        const std::string y4m = media::MakeY4m(dir, 30);
        h264 = media::VideoUnits(
            media::MakeH264(dir, "b", y4m, "--bframes 2 --b-adapt 0 --b-pyramid none"), 2);
        alaw = media::FixedFrames(media::MakeAlaw(dir, 1.3), 320, 3600);
    }
};

Media& Shared() {
    static Media m;
    return m;
}

// H.264 with B frames and G.711 under every private descriptor: the records
// carry what the descriptors say, H.264 leaves one access unit per unit in
// stream order, and the date runs on from the key picture's across a leap day
// at midnight.
TEST(Mpeg2Splitter, PrivateDescriptorsFillTheRecords) {
    const Media& m = Shared();
    for (const bool transport : {false, true}) {
        SCOPED_TRACE(transport ? "transport stream" : "program stream");
        mux::Options o;
        o.transport = transport;
        o.programDescriptors = ProgramDescriptors();
        const Bytes stream =
            mux::Mux({m.h264, 0x1B, VideoDescriptors(2)},
                     {m.alaw, 0x90, streamwriters::Descriptor43(1, 8000, 64000)}, o);
        // ffprobe reads the muxer's video as the access units it was given.
        peers::TempDir dir;
        peers::WriteFile(dir.Path("s"), stream);
        std::vector<peers::Packet> probed;
        for (const auto& p : peers::Probe(dir.Path("s"))) {
            if (p.type == "video") probed.push_back(p);
        }
        ASSERT_EQ(probed.size(), m.h264.size());
        for (size_t i = 0; i < probed.size(); ++i)
            EXPECT_EQ(probed[i].md5, peers::Md5(m.h264[i].data));

        const auto r = Split(transport, stream);
        const auto units = r->cap.Port(0);
        ASSERT_EQ(units.size(), m.h264.size()) << "sound after the last frame finishes it";
        const int64_t base = Ms(m.h264[0].pts);
        for (size_t i = 0; i < units.size(); ++i) {
            SCOPED_TRACE("unit " + std::to_string(i));
            const Unit& u = *units[i];
            EXPECT_EQ(Bytes(u.data.begin() + 20, u.data.end()), m.h264[i].data);
            const uint32_t stamp = static_cast<uint32_t>(Ms(m.h264[i].pts) - base);
            EXPECT_EQ(u.video.display.nTimeStamp, stamp);
            EXPECT_EQ(u.video.display.nWidth, 320u);
            EXPECT_EQ(u.video.display.nHeight, 240u);
            EXPECT_EQ(u.video.display.fFrameRate, 25.0f);
            EXPECT_EQ(u.video.nBFrameNum, 0u);
            EXPECT_EQ(u.video.display.nType, m.h264[i].type == 'I' ? 0x1001u : 0x1003u);
            EXPECT_EQ(u.video.display.nFlags & 4, 4u) << "descriptor 0x44";
            uint32_t values[4];
            std::memcpy(values, u.video.extension, sizeof(values));
            EXPECT_EQ(values[0], 1u);
            EXPECT_EQ(values[1], 2u);
            EXPECT_EQ(values[2], 3u);
            EXPECT_EQ(values[3], 4u);
            EXPECT_EQ(u.video.display.nFrameNum, transport ? 0u : i) << "the pack counter";
            // 23:59:59.900 on the key picture; 100 ms on, the next day, 1 March.
            const _XZ_SYSTEMTIME& t = u.video.display.stTime;
            const uint32_t ms = 900 + stamp;
            if (ms < 1000) {
                EXPECT_EQ(t.wDay, 29);
                EXPECT_EQ(t.wMonth, 2);
                EXPECT_EQ(t.wMilliseconds, ms);
            } else {
                EXPECT_EQ(t.wYear, 2024);
                EXPECT_EQ(t.wMonth, 3);
                EXPECT_EQ(t.wDay, 1);
                EXPECT_EQ(t.wHour, 0);
                EXPECT_EQ(t.wSecond, (ms - 1000) / 1000);
                EXPECT_EQ(t.wMilliseconds, (ms - 1000) % 1000);
            }
        }
        // Sorting by time stamp gives the display order: where the decoder
        // wrapper puts the pictures back into it.
        std::vector<uint32_t> stamps;
        for (const Unit* u : units) stamps.push_back(u->video.display.nTimeStamp);
        EXPECT_FALSE(std::is_sorted(stamps.begin(), stamps.end()))
            << "stream order is decode order";
        std::sort(stamps.begin(), stamps.end());
        for (size_t i = 0; i < stamps.size(); ++i) EXPECT_EQ(stamps[i], i * 40);

        const auto sound = r->cap.Port(1);
        ASSERT_GE(sound.size(), m.alaw.size() - 4);
        const int64_t audioBase = Ms(m.alaw[0].pts);
        for (const Unit* u : sound) {
            const auto it = std::find_if(m.alaw.begin(), m.alaw.end(),
                                         [u](const media::Frame& f) { return f.data == u->data; });
            ASSERT_NE(it, m.alaw.end());
            EXPECT_EQ(u->audio.nChannels, 1u);
            EXPECT_EQ(u->audio.nBitsPerSample, 16u);
            EXPECT_EQ(u->audio.nSampleRate, 8000u);
            EXPECT_EQ(u->audio.nBitRate, 64000u);
            EXPECT_EQ(u->audio.nDuration, 40u);
            EXPECT_EQ(u->audio.nTimeStamp, Ms(it->pts) - audioBase);
        }
    }
}

// A program stream of private H.264 frames of the given types (I, P, B in
// stream order) and display indexes under the private descriptors; each
// frame is its frame header and four bytes: its letter, its index, 0, 0.
Bytes PrivateStream(const std::string& types, const std::vector<int64_t>& display, int bFrames) {
    std::vector<media::Frame> frames;
    for (size_t i = 0; i < types.size(); ++i) {
        media::Frame f;
        const uint16_t type = types[i] == 'I' ? 0x1003 : types[i] == 'P' ? 0x1004 : 0x1005;
        f.data = {static_cast<uint8_t>(type),
                  static_cast<uint8_t>(type >> 8),
                  7,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  15,
                  2,
                  0,
                  0,
                  4,
                  0,
                  0,
                  0,
                  static_cast<uint8_t>(types[i]),
                  static_cast<uint8_t>(i),
                  0,
                  0};
        f.pts = 90000 + 3600 * display[i];
        f.dts = 90000 + 3600 * static_cast<int64_t>(i);
        frames.push_back(f);
    }
    mux::Options o;
    o.programDescriptors = ProgramDescriptors();
    return mux::Mux({frames, 0xB0, VideoDescriptors(bFrames)}, {}, o);
}

// The letters of the private frames in a unit.
std::string PrivateLetters(const Unit& u) {
    std::string got;
    for (size_t at = 20; at < u.data.size(); at += 24) got.push_back(static_cast<char>(u.data[at]));
    return got;
}

// Private H.264 frames (already led by their frame header) with the B-frame
// count of descriptor 0x42: reference frames and their B frames go out as
// one unit, lone frames alone.
TEST(Mpeg2Splitter, GroupingOfReferenceAndBFrames) {
    struct Case {
        const char* name;
        int bFrames;
        std::string types;               // stream order
        std::vector<int64_t> display;    // display index of each frame
        std::vector<std::string> units;  // the frames of each unit
        std::vector<uint32_t> groups;
        std::vector<uint32_t> stamps;
    };
    const Case cases[] = {
        // Every PES packet carries the frame-complete flag: a lone frame goes out at once.
        {"two B frames",
         2,
         "IPBBPBBI",
         {0, 3, 1, 2, 6, 4, 5, 7},
         {"I", "PBB", "PBB", "I"},
         {0x1001, 0x1005, 0x1005, 0x1001},
         {0, 40, 160, 280}},
        {"one B frame",
         1,
         "IPBPBI",
         {0, 2, 1, 4, 3, 5},
         {"I", "PB", "PB", "I"},
         {0x1001, 0x1004, 0x1004, 0x1001},
         {0, 40, 120, 200}},
        {"no B frames announced",
         0,
         "IPBI",
         {0, 2, 1, 3},
         {"I", "P", "B", "I"},
         {0x1001, 0x1003, 0x1003, 0x1001},
         {0, 80, 40, 120}},
        {"a group cut short",
         2,
         "IPBIP",
         {0, 2, 1, 3, 4},
         {"I", "PB", "I"},
         {0x1001, 0x1004, 0x1001},
         {0, 40, 120}},
        {"B frames ahead of their reference",
         2,
         "IBBPBBI",
         {0, 1, 2, 5, 3, 4, 6},
         {"I", "PBB", "I"},
         {0x1001, 0x1005, 0x1001},
         {0, 120, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = Split(false, PrivateStream(c.types, c.display, c.bFrames), false, 1);
        const auto units = r->cap.Port(0);
        ASSERT_EQ(units.size(), c.units.size());
        for (size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(PrivateLetters(*units[i]), c.units[i]) << "unit " << i;
            EXPECT_EQ(units[i]->data.size(), 24 * c.units[i].size());
            EXPECT_EQ(units[i]->video.display.nType, c.groups[i]) << "unit " << i;
            const uint32_t expectB = c.groups[i] == 0x1005 ? 2 : c.groups[i] == 0x1004 ? 1 : 0;
            EXPECT_EQ(units[i]->video.nBFrameNum, expectB) << "unit " << i;
            EXPECT_EQ(units[i]->video.display.nTimeStamp, c.stamps[i]) << "unit " << i;
        }
    }
}

// The end of the stream: what the splitter still holds goes out, one unit an
// end mark and each once, as it is (a frame cut short stays short, B frames
// without their reference stay dropped); a later end mark finds nothing,
// nor does one after a reset.
TEST(Mpeg2Splitter, EndMarkHandsOutWhatIsHeld) {
    const Media& m = Shared();
    const media::Frame& last = m.h264.back();
    const uint32_t lastGroup = last.type == 'I' ? 0x1001u : 0x1003u;
    const uint32_t lastStamp = static_cast<uint32_t>(Ms(last.pts) - Ms(m.h264[0].pts));
    const auto h264 = [&](bool transport) {
        mux::Options o;
        o.transport = transport;
        return mux::Mux({m.h264, 0x1B, {}}, {}, o);
    };
    struct Held {
        std::string letters;  // private frames; empty: H.264's last access unit
        uint32_t group;
        bool cutShort;  // H.264's last access unit without its last bytes
    };
    struct Case {
        const char* name;
        bool transport;
        Bytes stream;
        size_t before;  // units handed on before the end
        std::vector<Held> atEnd;
    };
    Bytes cut = h264(true);
    cut.resize(cut.size() - 100);  // into the last transport packet
    const Case cases[] = {
        {"H.264, program stream", false, h264(false), m.h264.size() - 1, {{"", lastGroup, false}}},
        {"H.264, transport stream", true, h264(true), m.h264.size() - 1, {{"", lastGroup, false}}},
        {"H.264, the last transport packet cut",
         true,
         cut,
         m.h264.size() - 1,
         {{"", lastGroup, true}}},
        {"a P frame waiting for its B frames",
         false,
         PrivateStream("IPBIP", {0, 2, 1, 3, 4}, 2),
         3,
         {{"P", 0x1003, false}}},
        {"a P frame with one of its two B frames",
         false,
         PrivateStream("IPBBPB", {0, 3, 1, 2, 6, 4}, 2),
         2,
         {{"PB", 0x1004, false}}},
        {"B frames without their reference",
         false,
         PrivateStream("IPBBIBB", {0, 3, 1, 2, 6, 4, 5}, 2),
         3,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes header = streamwriters::MediaInfoHeader(c.transport ? 3 : 2, 0x100, 0);
        CaptureModule cap;
        CMPEG2Splitter splitter(&cap, 0, c.transport ? 3 : 2);
        splitbench::Drive(&splitter, header, c.stream, 3000);
        ASSERT_EQ(cap.units.size(), c.before);
        const auto steps = splitbench::End(&splitter, cap);
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back().held, 0u) << "all out";
        size_t handed = 0;
        for (const splitbench::EndStep& step : steps) {
            EXPECT_LE(step.units, 1u) << "one unit an end mark";
            EXPECT_EQ(step.rc, step.units == 0 ? MP_E_NEEDMORE : MP_OK);
            handed += step.units;
        }
        ASSERT_EQ(handed, c.atEnd.size());
        ASSERT_EQ(cap.units.size(), c.before + c.atEnd.size());
        for (size_t i = 0; i < c.atEnd.size(); ++i) {
            const Unit& u = cap.units[c.before + i];
            const Held& want = c.atEnd[i];
            EXPECT_EQ(u.port, 0u);
            EXPECT_EQ(u.video.display.nType, want.group);
            if (!want.letters.empty()) {
                EXPECT_EQ(PrivateLetters(u), want.letters);
                continue;
            }
            const Bytes body(u.data.begin() + 20, u.data.end());
            EXPECT_EQ(u.video.display.nTimeStamp, lastStamp);
            if (!want.cutShort) {
                EXPECT_EQ(body, last.data);
                continue;
            }
            ASSERT_LT(body.size(), last.data.size());
            EXPECT_TRUE(std::equal(body.begin(), body.end(), last.data.begin())) << "as it came";
        }
        // Nothing is handed out twice, neither by a later end mark nor after a reset.
        for (const bool reset : {false, true}) {
            if (reset) {
                ASSERT_EQ(splitter.ResetSplit(), MP_OK);
            }
            const auto again = splitbench::End(&splitter, cap);
            ASSERT_EQ(again.size(), 1u);
            EXPECT_EQ(again[0].rc, MP_E_NEEDMORE);
            EXPECT_EQ(again[0].held, 0u);
            EXPECT_EQ(cap.units.size(), c.before + c.atEnd.size());
        }
        // A reset before the end leaves nothing for the end mark.
        CaptureModule resetCap;
        CMPEG2Splitter resetFirst(&resetCap, 0, c.transport ? 3 : 2);
        splitbench::Drive(&resetFirst, header, c.stream, 3000);
        ASSERT_EQ(resetFirst.ResetSplit(), MP_OK);
        const auto none = splitbench::End(&resetFirst, resetCap);
        ASSERT_EQ(none.size(), 1u);
        EXPECT_EQ(none[0].rc, MP_E_NEEDMORE);
        EXPECT_EQ(resetCap.units.size(), c.before);
    }
}

// Scrambled PES packets: H.264 per NAL unit (10 rounds whole, 3 rounds the
// head of slices), audio whole; with the key the units are the clear ones,
// without it every scrambled frame is refused.
TEST(Mpeg2Splitter, ScrambledFramesWithAndWithoutTheKey) {
    const Media& m = Shared();
    for (const uint8_t scrambling : {uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE("scrambling control " + std::to_string(scrambling));
        mux::Options o;
        o.programDescriptors = ProgramDescriptors();
        o.edit = [scrambling](bool video, size_t, Bytes* data, PesOptions* opt) {
            opt->scrambling = scrambling;
            const int rounds = scrambling == 2 ? 10 : 3;
            if (video) {
                mux::EncryptH264(data, kKey, rounds);
            } else {
                streamwriters::AesEncrypt(kKey, data->data(), data->size(), rounds);
            }
        };
        const mux::Track video{m.h264, 0x1B, VideoDescriptors(2)};
        const mux::Track audio{m.alaw, 0x90, streamwriters::Descriptor43(1, 8000, 64000)};
        const Bytes stream = mux::Mux(video, audio, o);
        const auto r = Split(false, stream, true);
        const auto units = r->cap.Port(0);
        ASSERT_EQ(units.size(), m.h264.size());
        for (size_t i = 0; i < units.size(); ++i)
            EXPECT_EQ(Bytes(units[i]->data.begin() + 20, units[i]->data.end()), m.h264[i].data)
                << i;
        for (const Unit* u : r->cap.Port(1))
            EXPECT_NE(std::find_if(m.alaw.begin(), m.alaw.end(),
                                   [u](const media::Frame& f) { return f.data == u->data; }),
                      m.alaw.end());
        const auto locked = Split(false, stream, false);
        EXPECT_TRUE(locked->cap.units.empty());
        EXPECT_NE(std::count(locked->drive.results.begin(), locked->drive.results.end(), kNoModule),
                  0);
    }
}

// Audio waits for the first picture, unless the media header says the
// stream has no video: it would never play.
TEST(Mpeg2Splitter, StreamWithoutVideoPlaysItsAudio) {
    const Media& m = Shared();
    mux::Options o;
    o.programDescriptors = ProgramDescriptors();
    const Bytes stream =
        mux::Mux({}, {m.alaw, 0x90, streamwriters::Descriptor43(1, 8000, 64000)}, o);
    EXPECT_GE(Split(false, stream, false, 0)->cap.Port(1).size(), m.alaw.size() - 1);
    EXPECT_TRUE(Split(false, stream, false, 0x100)->cap.Port(1).empty())
        << "video announced: audio waits";
}

// Where a call takes nothing because a packet has not all come, the
// splitter names the bytes that packet needs at least: one byte fewer still
// takes nothing; that many take it, or tell a longer packet. Both containers, fed byte by byte
// after the media header, from every place a packet can be cut.
TEST(Mpeg2Splitter, TheBytesAWaitingPacketNeedsAreNamed) {
    const Media& m = Shared();
    for (bool transport : {false, true}) {
        SCOPED_TRACE(transport ? "transport stream" : "program stream");
        mux::Options o;
        o.transport = transport;
        o.programDescriptors = ProgramDescriptors();
        const Bytes data = mux::Mux({m.h264, 0x1B, VideoDescriptors(0)},
                                    {m.alaw, 0x90, streamwriters::Descriptor43(1, 8000, 64000)}, o);
        CaptureModule cap;
        CMPEG2Splitter splitter(&cap, 0, transport ? 3 : 2);
        const Bytes header = streamwriters::MediaInfoHeader(transport ? 3 : 2, 0x100, 0x7111);
        uint32_t remain = 0;
        (void)splitter.SplitData(header.data(), static_cast<uint32_t>(header.size()), &remain);
        size_t at = 0;  // the first byte not taken
        size_t named = 0, checked = 0;
        auto offer = [&](size_t end, uint32_t* left) {
            Bytes copy(data.begin() + static_cast<ptrdiff_t>(at),
                       data.begin() + static_cast<ptrdiff_t>(end));
            return splitter.SplitData(copy.data(), static_cast<uint32_t>(copy.size()), left);
        };
        for (size_t end = at + 1; end <= data.size() && checked < 40; ++end) {
            uint32_t left = 0;
            const MP_RESULT rc = offer(end, &left);
            const size_t offered = end - at;
            if (left < offered) {
                at = end - left;
                continue;
            }
            if (rc != MP_E_NEEDMORE) continue;
            const uint32_t wanted = splitter.BytesWanted();
            if (wanted == 0) continue;
            ++named;
            ASSERT_GT(wanted, offered);
            if (at + wanted > data.size()) break;
            if (wanted - 1 > offered) {
                ASSERT_EQ(offer(at + wanted - 1, &left), MP_E_NEEDMORE);
                ASSERT_EQ(left, wanted - 1) << "one byte short, nothing is taken";
            }
            const MP_RESULT whole = offer(at + wanted, &left);
            if (left == wanted) {
                // A pack header's first 14 bytes tell its stuffing.
                ASSERT_EQ(whole, MP_E_NEEDMORE);
                ASSERT_GT(splitter.BytesWanted(), wanted) << "no byte taken: a longer packet";
                end = at + wanted - 1;
                continue;
            }
            at += wanted - left;
            end = at;
            ++checked;
        }
        EXPECT_GT(named, 10u);
        EXPECT_GT(checked, 10u);
    }
}

// Without private information the audio records carry no parameters.
TEST(Mpeg2Splitter, NoDescriptorsNoAudioParameters) {
    const Media& m = Shared();
    const Bytes stream = mux::Mux({m.h264, 0x1B, {}}, {m.alaw, 0x91, {}}, mux::Options{});
    const auto r = Split(false, stream);
    ASSERT_FALSE(r->cap.Port(1).empty());
    EXPECT_EQ(r->cap.Port(1)[0]->audio.nChannels, 0u);
    EXPECT_EQ(r->cap.connects.back(), (std::pair<uint32_t, uint16_t>{1, 0x7110}));
    EXPECT_EQ(r->cap.Port(0)[0]->video.display.nWidth, 320u) << "the SPS's size";
}

// A frame that outgrows the 8 MiB cap is dropped; the stream goes on.
TEST(Mpeg2Splitter, FramePastTheCapIsDropped) {
    const Media& m = Shared();
    std::vector<media::Frame> frames(m.h264.begin(), m.h264.begin() + 4);
    media::Frame huge = frames[1];
    huge.data.resize((8u << 20) + 1000, 0x55);
    frames.insert(frames.begin() + 1, huge);
    for (size_t i = 1; i < frames.size(); ++i)
        frames[i].pts = frames[i].dts = 90000 + 3600 * static_cast<int64_t>(i);
    const auto r =
        Split(false, mux::Mux({frames, 0x1B, {}}, {}, mux::Options{}), false, 0x100, 0, 1 << 20);
    const auto units = r->cap.Port(0);
    ASSERT_EQ(units.size(), 3u)
        << "the first, then the two after the dropped one (the last waits for the end mark)";
    EXPECT_EQ(Bytes(units[1]->data.begin() + 20, units[1]->data.end()), m.h264[1].data);
}

// The cap's edge, in a program and a transport stream: a frame whose
// assembled unit (frame header included) is exactly 8 MiB goes out whole;
// one byte more and it is dropped.
TEST(Mpeg2Splitter, FrameOfExactlyTheCapIsDeliveredOneByteMoreIsDropped) {
    constexpr size_t kCap = 8 * 1024 * 1024;
    const Media& m = Shared();
    const auto run = [&](bool transport, size_t bytes) {
        std::vector<media::Frame> frames(m.h264.begin(), m.h264.begin() + 4);
        frames[1].data.resize(bytes, 0x55);
        return Split(transport,
                     mux::Mux({frames, 0x1B, {}}, {},
                              [&] {
                                  mux::Options o;
                                  o.transport = transport;
                                  return o;
                              }()),
                     false, 0x100, 0, 1 << 20);
    };
    for (const bool transport : {false, true}) {
        SCOPED_TRACE(transport ? "transport stream" : "program stream");
        // What the unit adds to the frame's bytes, from the frame as it is.
        const size_t plain = m.h264[1].data.size();
        const auto small = run(transport, plain);
        ASSERT_GE(small->cap.Port(0).size(), 2u);
        const size_t overhead = small->cap.Port(0)[1]->data.size() - plain;
        for (const size_t extra : {size_t{0}, size_t{1}}) {
            SCOPED_TRACE(extra == 0 ? "exactly the cap" : "one byte past it");
            const auto r = run(transport, kCap - overhead + extra);
            const auto units = r->cap.Port(0);
            if (extra == 0) {
                ASSERT_EQ(units.size(), 3u);
                EXPECT_EQ(units[1]->data.size(), kCap);
            } else {
                ASSERT_EQ(units.size(), 2u) << "the first, then the one after the dropped one";
                EXPECT_EQ(Bytes(units[1]->data.begin() + 20, units[1]->data.end()), m.h264[2].data);
            }
        }
    }
}

// Damaged streams resynchronise on the next packet (program stream: the
// next start code; transport stream: the next pair of sync bytes 188 apart)
// and, under the default flag, video waits for the next I frame.
TEST(Mpeg2Splitter, DamagedStreams) {
    peers::TempDir dir;
    const std::vector<media::Frame> frames = media::VideoUnits(
        media::MakeH264(dir, "k", media::MakeY4m(dir, 12), "--keyint 4 --min-keyint 4 --bframes 0"),
        0);
    ASSERT_EQ(frames.size(), 12u);
    const auto clean = [&](bool transport, bool descriptors = true) {
        mux::Options o;
        o.transport = transport;
        if (descriptors) o.programDescriptors = ProgramDescriptors();
        return mux::Mux({frames, 0x1B, descriptors ? VideoDescriptors(0) : Bytes{}}, {}, o);
    };
    // Where frame i's PES packet starts in a program stream.
    const auto pesAt = [](const Bytes& s, size_t i) {
        size_t found = 0;
        for (size_t k = 0; k + 4 <= s.size(); ++k) {
            if (s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1 && s[k + 3] == 0xE0 && found++ == i)
                return k;
        }
        return s.size();
    };
    // The transport packet that starts frame i's PES packet.
    const auto startAt = [](const Bytes& s, size_t i) {
        size_t found = 0;
        for (size_t k = 0; k + 188 <= s.size(); k += 188) {
            if ((s[k + 1] & 0x40) != 0 && (((s[k + 1] & 0x1F) << 8) | s[k + 2]) == 0x101 &&
                found++ == i)
                return k;
        }
        return s.size();
    };
    const std::vector<size_t> all = {0, 1, 2, 3, 4, 5,
                                     6, 7, 8, 9, 10};  // the last waits for the end mark
    struct Case {
        const char* name;
        bool transport;
        std::function<Bytes()> make;
        std::vector<size_t> expected;  // the frames handed on
    };
    const Case cases[] = {
        {"clean program stream", false, [&] { return clean(false); }, all},
        {"garbage between packs",
         false,
         [&] {
             Bytes s = clean(false);
             s.insert(s.begin() + static_cast<ptrdiff_t>(pesAt(s, 3)),
                      {0x00, 0x00, 0x01, 0x00, 0xAB, 0xCD, 0x47});
             return s;
         },
         {0, 1, 4, 5, 6, 7, 8, 9, 10}},
        {"a PES packet cut short",
         false,
         [&] {
             Bytes s = clean(false);
             const size_t at = pesAt(s, 2);
             s.erase(s.begin() + static_cast<ptrdiff_t>(at + 30),
                     s.begin() + static_cast<ptrdiff_t>(pesAt(s, 3)) - 20);
             return s;
         },
         {0, 1, 4, 5, 6, 7, 8, 9, 10}},
        {"PES header without its marker bits",
         false,
         [&] {
             Bytes s = clean(false);
             s[pesAt(s, 4) + 6] = 0x40;
             return s;
         },
         {0, 1, 2, 8, 9, 10}},
        {"no map",
         false,
         [&] {
             Bytes s = clean(false);
             for (size_t k = 0; k + 6 <= s.size(); ++k) {
                 if (s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1 && s[k + 3] == 0xBC)
                     s[k + 3] = 0xBE;  // padding now
             }
             return s;
         },
         {}},
        {"a descriptor without its mark", false,
         [&] {
             Bytes s = clean(false);
             for (size_t k = 0; k + 4 <= s.size(); ++k) {
                 if ((s[k] == 0x40 || s[k] == 0x41) && s[k + 2] == 'X' && s[k + 3] == 'Z')
                     s[k + 3] = 'Y';
             }
             return s;
         },
         all},
        {"clean transport stream", true, [&] { return clean(true); }, all},
        {"a corrupted transport packet",
         true,
         [&] {
             Bytes s = clean(true);
             s[startAt(s, 2) + 188] = 0x00;  // inside frame 2
             return s;
         },
         {0, 1, 4, 5, 6, 7, 8, 9, 10}},
        {"an adaptation field too long",
         true,
         [&] {
             Bytes s = clean(true);
             s[startAt(s, 2) + 4] = 190;  // the packet that starts frame 2
             return s;
         },
         {0, 4, 5, 6, 7, 8, 9, 10}},
        {"a truncated transport stream", true,
         [&] {
             Bytes s = clean(true);
             s.resize(s.size() - 100);
             return s;
         },
         all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = Split(c.transport, c.make());
        const auto units = r->cap.Port(0);
        std::vector<size_t> got;
        for (const Unit* u : units) {
            const Bytes body(u->data.begin() + 20, u->data.end());
            const auto it = std::find_if(frames.begin(), frames.end(),
                                         [&](const media::Frame& f) { return f.data == body; });
            got.push_back(it != frames.end() ? static_cast<size_t>(it - frames.begin()) : 99);
        }
        EXPECT_EQ(got, c.expected);
        if (std::string(c.name) == "a descriptor without its mark" && !units.empty()) {
            EXPECT_EQ(units[0]->video.display.nFlags & 4, 0u) << "no private information";
            EXPECT_EQ(units.back()->video.display.nFrameNum, 10u) << "counted unit by unit";
        }
    }
}

}  // namespace
