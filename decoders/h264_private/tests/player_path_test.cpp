// Rewrapped streams through the player: the own stream format (file header
// and frame groups) and an MPEG-2 program stream of private frame units,
// played with the built-in modules; every picture handed to the display is
// one of ffmpeg's pictures of the x264 original, and every picture is shown.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include <mp/MPlayer.h>
#include <mp/MP_HostView.h>
#include <streamwriters/StreamWriters.h>
#include <testsupport/VideoPathSupport.h>
#include <testsupport/Xz264Groups.h>
#include <testsupport/Xz264Streams.h>

namespace xz264test {
namespace {

struct Played {
    size_t draws = 0;
    size_t unknown = 0;  // draws that are none of the reference pictures
    size_t shown = 0;    // distinct reference pictures drawn
    bool in_order = true;
    std::vector<bool> seen;  // by display index
};

// The reference pictures in the player's YV12 layout.
std::map<Bytes, size_t> ReferencePictures(const Recipe& r, const Bytes& yuv) {
    const size_t luma = static_cast<size_t>(r.width) * static_cast<size_t>(r.height);
    const size_t frame = luma * 3 / 2;
    std::map<Bytes, size_t> pictures;
    for (size_t i = 0; i * frame < yuv.size(); ++i) {
        const uint8_t* f = yuv.data() + i * frame;
        Bytes yv12(f, f + luma);
        yv12.insert(yv12.end(), f + luma * 5 / 4, f + frame);
        yv12.insert(yv12.end(), f + luma, f + luma * 5 / 4);
        pictures.emplace(std::move(yv12), i);
    }
    return pictures;
}

bool Input(MP_HANDLE h, const uint8_t* data, uint32_t length) {
    _MP_STREAM_DATA_ d{1, length, data};
    for (int i = 0; i < 20000; ++i) {
        const MP_RESULT rc = MP_InputData(h, &d, 0);
        if (rc == MP_OK) return true;
        if (rc != MP_E_BUFFULL) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Plays the stream and waits (up to 30 seconds) until `expected` distinct
// reference pictures were drawn, every picture when 0.
Played Play(const Recipe& r, const Bytes& header, const Bytes& stream, const Bytes& yuv,
            size_t expected = 0) {
    if (expected == 0) {
        expected = static_cast<size_t>(r.frames);
    }
    videopath::RecordingDisplays recorder;
    mp::CHostView host(mp::MP_VIEW_RECT{0, 0, r.width, r.height});
    MP_HANDLE h = nullptr;
    EXPECT_EQ(MP_CreateHandle(&h, MP_THREAD_PLAIN), MP_OK);
    EXPECT_EQ(MP_SetVideoEngine(h, MP_ENGINE_OPENGLES), MP_OK);
    EXPECT_EQ(MP_SetVideoWindow(h, &host, 0, 0), MP_OK);
    _MP_STREAM_PARA_ mode{1, 0};
    EXPECT_EQ(MP_SetStreamMode(h, &mode), MP_OK);
    _MP_STREAM_DATA_ d{0, static_cast<uint32_t>(header.size()), header.data()};
    EXPECT_EQ(MP_OpenStream(h, &d), MP_OK);
    EXPECT_EQ(MP_Play(h), MP_OK);
    for (size_t at = 0; at < stream.size(); at += 4096) {
        const size_t n = std::min<size_t>(4096, stream.size() - at);
        EXPECT_TRUE(Input(h, stream.data() + at, static_cast<uint32_t>(n)));
    }
    _MP_STREAM_DATA_ end{1, MP_STREAM_END, nullptr};
    EXPECT_EQ(MP_InputData(h, &end, 0), MP_OK);
    const std::map<Bytes, size_t> pictures = ReferencePictures(r, yuv);
    Played p;
    // Waits until every picture was shown (or 30 seconds).
    for (int i = 0; i < 300 && p.shown < expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        p = Played{};
        std::vector<bool>& seen = p.seen;
        seen.assign(static_cast<size_t>(r.frames), false);
        size_t last = 0;
        for (const videopath::Draw& draw : recorder.Draws()) {
            ++p.draws;
            const auto it = pictures.find(draw.yv12);
            if (it == pictures.end()) {
                ++p.unknown;
                continue;
            }
            if (it->second < last) p.in_order = false;
            last = it->second;
            if (!seen[it->second]) ++p.shown;
            seen[it->second] = true;
        }
    }
    EXPECT_EQ(MP_Stop(h), MP_OK);
    EXPECT_EQ(MP_Close(h), MP_OK);
    EXPECT_EQ(MP_DestroyHandle(h), MP_OK);
    return p;
}

// The first picture of each group in display order: the B pictures come
// first, the reference picture last.
std::vector<uint32_t> GroupFirstPictures(const std::vector<Group>& groups) {
    std::vector<uint32_t> first;
    uint32_t next = 0;
    for (const Group& g : groups) {
        const uint32_t b = g.code == H264_GROUP_ONE_B ? 1 : g.code == H264_GROUP_TWO_B ? 2 : 0;
        first.push_back(next);
        next += b + 1;
    }
    return first;
}

// The units of a group: (type, flags, payload) of each.
std::vector<streamwriters::OwnBlock> Units(const Group& g) {
    std::vector<streamwriters::OwnBlock> units;
    size_t at = 0;
    while (at + 20 <= g.data.size()) {
        uint16_t type = 0;
        uint16_t version = 0;
        uint32_t flags = 0;
        uint32_t length = 0;
        std::memcpy(&type, g.data.data() + at, 2);
        std::memcpy(&version, g.data.data() + at + 2, 2);
        std::memcpy(&flags, g.data.data() + at + 8, 4);
        std::memcpy(&length, g.data.data() + at + 16, 4);
        const auto begin = g.data.begin() + static_cast<long>(at + 20);
        units.push_back({type, flags, Bytes(begin, begin + length), version});
        at += 20 + length;
    }
    return units;
}

class PlayerPath : public ::testing::TestWithParam<const char*> {};

// The groups in the own stream format: its file header and the stream.
std::pair<Bytes, Bytes> OwnStream(const Recipe& r, const std::vector<Group>& groups) {
    const std::vector<uint32_t> first = GroupFirstPictures(groups);
    const uint32_t resolution = r.width == 704 ? 0x1003 : 0x1001;
    Bytes stream;
    for (size_t i = 0; i < groups.size(); ++i) {
        streamwriters::OwnGroup g;
        g.groupType = groups[i].code;
        g.frameNumber = first[i];
        g.ticks = first[i] * 64 / 25;
        g.resolution = resolution;
        g.blocks = Units(groups[i]);
        streamwriters::AppendGroup(&stream, g);
    }
    return {streamwriters::FileHeader("4HZX", 0x20050101, 0x1001, 1, 16, 8000, resolution, 0, 0),
            stream};
}

TEST_P(PlayerPath, OwnStreamFormat) {
    const Recipe& r = RecipeNamed(GetParam());
    const StreamFiles files = MakeStream(r);
    ASSERT_TRUE(files.ok) << files.error;
    const auto [header, stream] = OwnStream(r, ReadGroups(files.groups));
    const Played p = Play(r, header, stream, ReadFile(files.yuv));
    EXPECT_EQ(p.unknown, 0u) << p.draws << " draws";
    EXPECT_EQ(p.shown, static_cast<size_t>(r.frames));
    EXPECT_TRUE(p.in_order);
}

TEST_P(PlayerPath, ProgramStream) {
    const Recipe& r = RecipeNamed(GetParam());
    const StreamFiles files = MakeStream(r);
    ASSERT_TRUE(files.ok) << files.error;
    const std::vector<Group> groups = ReadGroups(files.groups);
    const std::vector<uint32_t> first = GroupFirstPictures(groups);
    // Stream type 0xB0: private frame units, one per PES packet, in decoding
    // order; descriptor 0x42 gives the size and the B pictures per group.
    // The private descriptors count only behind the program's 0x40 and 0x41.
    Bytes program = streamwriters::Descriptor40(2026, 12, 18, 12, 0, 0, 0);
    const uint8_t info41[16] = {};
    const Bytes d41 = streamwriters::Descriptor41(info41);
    program.insert(program.end(), d41.begin(), d41.end());
    Bytes video = streamwriters::Descriptor42(r.width, r.height, false, r.bframes, 3600);
    const Bytes d44 = streamwriters::Descriptor44(1, 2, 3, 4);
    video.insert(video.end(), d44.begin(), d44.end());
    streamwriters::PsMuxer ps({{0xB0, 0xE0, 0x101, video}}, program);
    for (size_t i = 0; i < groups.size(); ++i) {
        const std::vector<streamwriters::OwnBlock> units = Units(groups[i]);
        size_t at = 0;
        for (size_t u = 0; u < units.size(); ++u) {
            const size_t size = 20 + units[u].payload.size();
            const Bytes unit(groups[i].data.begin() + static_cast<long>(at),
                             groups[i].data.begin() + static_cast<long>(at + size));
            at += size;
            // Display index: the reference picture after its B pictures.
            const uint32_t display = u == 0 ? first[i] + static_cast<uint32_t>(units.size()) - 1
                                            : first[i] + static_cast<uint32_t>(u) - 1;
            streamwriters::PesOptions opt;
            opt.pts = 90000 + 3600u * display;
            if (u == 0) {
                ps.Pack(90000 + 3600u * display);
                if (i == 0) ps.Map();
            }
            ps.Pes(0, unit, opt);
        }
    }
    ps.End();
    const Bytes header = streamwriters::MediaInfoHeader(2, 1, 0);
    const Played p = Play(r, header, ps.Out(), ReadFile(files.yuv));
    EXPECT_EQ(p.unknown, 0u) << p.draws << " draws";
    EXPECT_EQ(p.shown, static_cast<size_t>(r.frames));
    EXPECT_TRUE(p.in_order);
}

INSTANTIATE_TEST_SUITE_P(Streams, PlayerPath, ::testing::Values("cif_ippp", "cif_b2", "d1_b2"));

// The second group's reference unit lost everything behind its slice
// header: the view shows nothing until the next key group, and from there
// on every picture again, in order.
class DamagedPlayerPath : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedPlayerPath, NextKeyGroupShowsAgain) {
    const Recipe& r = RecipeNamed(GetParam());
    const StreamFiles files = MakeStream(r);
    ASSERT_TRUE(files.ok) << files.error;
    std::vector<Group> groups = ReadGroups(files.groups);
    ASSERT_GT(groups.size(), 2u);
    const std::vector<uint32_t> first = GroupFirstPictures(groups);
    size_t key = 2;
    while (key < groups.size() && groups[key].code != H264_GROUP_KEY) {
        ++key;
    }
    ASSERT_LT(key, groups.size()) << "the stream has a second key group";
    groups[1] = Damaged(groups[1], Damage::kSliceDataLost);
    const auto [header, stream] = OwnStream(r, groups);
    // Shown: the first group's pictures and everything from the key group on.
    const size_t expected = first[1] + static_cast<size_t>(r.frames) - first[key];
    const Played p = Play(r, header, stream, ReadFile(files.yuv), expected);
    EXPECT_EQ(p.unknown, 0u) << p.draws << " draws";
    EXPECT_TRUE(p.in_order);
    ASSERT_EQ(p.seen.size(), static_cast<size_t>(r.frames));
    for (size_t i = first[key]; i < p.seen.size(); ++i) {
        EXPECT_TRUE(p.seen[i]) << "picture " << i << " (display order) not shown";
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, DamagedPlayerPath, ::testing::Values("cif_ippp", "d1_b2"));

}  // namespace
}  // namespace xz264test
