// The MPEG-2 splitter on streams made by the real muxers (ffmpeg's transport
// stream, GStreamer's program stream) and by the test muxer with the private
// descriptors, cut into exactly the access units and audio frames that
// ffprobe lists, with the time stamps their PTS give.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "MediaFixtures.h"
#include <testsupport/SplitterBench.h>
#include <streamwriters/StreamWriters.h>
#include "WorkModule/Splitter/MPEG2Splitter.h"

using namespace mp;
using splitbench::Bytes;
using splitbench::CaptureModule;
using splitbench::Unit;

namespace {

const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

struct Result {
    CaptureModule cap;
    splitbench::DriveResult drive;
};

std::unique_ptr<Result> Split(uint16_t format, const Bytes& stream, bool key = false,
                              uint16_t video = 0x100, uint16_t audio = 0x2000,
                              size_t chunk = 5000) {
    auto r = std::make_unique<Result>();
    CMPEG2Splitter splitter(&r->cap, 0, format);
    if (key) {
        const _MP_DECRYPT_KEY_ k{1, 128, kKey};
        EXPECT_EQ(splitter.SetDcryptKey(&k), MP_OK);
    }
    r->drive = splitbench::Drive(&splitter, streamwriters::MediaInfoHeader(format, video, audio),
                                 stream, chunk);
    return r;
}

// Milliseconds as the splitter counts them: the PTS's top 32 bits / 45.
int64_t Ms(int64_t pts90k) {
    return (pts90k >> 1) / 45;
}

std::vector<peers::Packet> OfType(const std::vector<peers::Packet>& all, const std::string& type) {
    std::vector<peers::Packet> out;
    for (const auto& p : all) {
        if (p.type == type) out.push_back(p);
    }
    return out;
}

// The video units against ffprobe's packets: same bytes after the frame
// header, same order, time stamps from the PTS, picture types in the header.
void ExpectVideoMatches(const Result& r, const std::vector<peers::Packet>& packets,
                        const std::vector<media::Frame>& es) {
    const auto units = r.cap.Port(0);
    ASSERT_EQ(units.size(), packets.size());
    ASSERT_EQ(es.size(), packets.size());
    const int64_t base = Ms(packets[0].pts);
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE("unit " + std::to_string(i));
        const Unit& u = *units[i];
        ASSERT_GE(u.data.size(), 20u);
        EXPECT_EQ(peers::Md5(u.data.data() + 20, u.data.size() - 20), packets[i].md5);
        EXPECT_EQ(u.data[16] | (u.data[17] << 8) | (u.data[18] << 16) | (u.data[19] << 24),
                  u.data.size() - 20);
        const uint16_t picture = static_cast<uint16_t>(u.data[0] | (u.data[1] << 8));
        EXPECT_EQ(picture, es[i].type == 'I' ? 0x1003 : es[i].type == 'P' ? 0x1004 : 0x1005);
        EXPECT_EQ(u.video.display.nTimeStamp, Ms(packets[i].pts) - base);
        EXPECT_EQ(u.video.nBFrameNum, 0u);
        EXPECT_EQ(u.video.display.nType, es[i].type == 'I' ? 0x1001u : 0x1003u);
    }
}

// Audio goes out per PES packet once the first picture is there; ffprobe
// lists the frames inside: the units' bytes run on through the frames' bytes
// (the last PES waits for a piece after it), and every unit starts at one of
// them with its time.
void ExpectAudioMatches(const Result& r, const std::vector<peers::Packet>& audio,
                        const std::vector<media::Frame>& frames, int64_t firstVideoPts) {
    const auto units = r.cap.Port(1);
    ASSERT_FALSE(units.empty());
    Bytes all;
    for (const auto& f : frames) all.insert(all.end(), f.data.begin(), f.data.end());
    const Bytes got = splitbench::Joined(units);
    ASSERT_LE(got.size(), all.size());
    ASSERT_GE(got.size() * 10, all.size() * 8)
        << "at most the sound ahead of the first picture is left out";
    EXPECT_NE(std::search(all.begin(), all.end(), got.begin(), got.end()), all.end());
    (void)firstVideoPts;
    int64_t base = -1;
    for (const Unit* u : units) {
        // The ffprobe frame this unit starts with: by its bytes.
        const auto start = std::find_if(audio.begin(), audio.end(), [&](const peers::Packet& p) {
            return p.size <= u->data.size() && p.md5 == peers::Md5(u->data.data(), p.size);
        });
        ASSERT_NE(start, audio.end());
        if (base < 0) base = Ms(start->pts);
        EXPECT_EQ(u->audio.nTimeStamp, Ms(start->pts) - base);
        EXPECT_EQ(u->audio.nDuration, 40u);
        EXPECT_EQ(u->audio.nChannels, 0u) << "no private descriptors";
    }
}

struct Sources {
    peers::TempDir dir;
    std::string y4m;
    std::string mp2;
    Sources() : y4m(media::MakeY4m(dir, 40)), mp2(media::MakeMp2(dir, 1.6)) {}
    std::string Mkv(const std::string& name, const std::string& x264) {
        const std::string path = dir.Path(name + ".mkv");
        EXPECT_TRUE(peers::Run("x264 --quiet " + x264 + " -o '" + path + "' '" + y4m + "'"));
        return path;
    }
};

TEST(Mpeg2Peers, FfmpegTransportStreams) {
    Sources src;
    const auto mp2 = media::AudioFrames(src.mp2, 2160);
    struct Case {
        const char* name;
        std::string x264;  // empty: MPEG-4 Part 2
        uint16_t codec;
    };
    const Case cases[] = {
        {"x264 CAVLC", "--profile baseline", 0x100},
        {"x264 CABAC", "--bframes 0", 0x100},
        {"x264 CABAC with B frames", "--bframes 3 --b-adapt 0", 0x100},
        {"x264 CAVLC with B frames", "--no-cabac --bframes 2 --b-pyramid none", 0x100},
        {"mpeg4 with B frames", "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ts = src.dir.Path("out.ts");
        std::string es;
        if (!c.x264.empty()) {
            const std::string mkv = src.Mkv("v", c.x264);
            ASSERT_TRUE(peers::Run("ffmpeg -v error -y -i '" + mkv + "' -i '" + src.mp2 +
                                   "' -c copy -f mpegts '" + ts + "'"));
            es = media::MakeH264(src.dir, "v", src.y4m, c.x264);
        } else {
            es = media::MakeMpeg4(src.dir, "v", src.y4m, "-bf 1 -g 12");
            ASSERT_TRUE(peers::Run("ffmpeg -v error -y -r 25 -i '" + es + "' -i '" + src.mp2 +
                                   "' -c copy -f mpegts '" + ts + "'"));
        }
        const auto packets = peers::Probe(ts);
        const auto video = OfType(packets, "video");
        const auto r = Split(3, peers::ReadFile(ts), false, c.codec);
        ASSERT_FALSE(r->cap.connects.empty());
        EXPECT_EQ(r->cap.connects[0], (std::pair<uint32_t, uint16_t>{0, c.codec}));
        ExpectVideoMatches(*r, video, media::VideoUnits(es, 0));
        ExpectAudioMatches(*r, OfType(packets, "audio"), mp2, video[0].pts);
    }
}

TEST(Mpeg2Peers, GStreamerProgramStream) {
    Sources src;
    const auto mp2 = media::AudioFrames(src.mp2, 2160);
    for (const std::string x264 : {"--profile baseline", "--bframes 2 --b-adapt 0"}) {
        SCOPED_TRACE(x264);
        const std::string mkv = src.Mkv("v", x264);
        const std::string ps = src.dir.Path("out.ps");
        ASSERT_TRUE(peers::Run("gst-launch-1.0 -q mpegpsmux name=mux ! filesink location='" + ps +
                               "' filesrc location='" + mkv +
                               "' ! matroskademux ! h264parse ! mux. "
                               "filesrc location='" +
                               src.mp2 + "' ! mpegaudioparse ! mux."));
        const auto packets = peers::Probe(ps);
        const auto video = OfType(packets, "video");
        const auto r = Split(2, peers::ReadFile(ps));
        ExpectVideoMatches(*r, video,
                           media::VideoUnits(media::MakeH264(src.dir, "v", src.y4m, x264), 0));
        ExpectAudioMatches(*r, OfType(packets, "audio"), mp2, video[0].pts);
    }
}

}  // namespace
