// Standard H.264 end to end as the player meets it from cameras: x264
// streams made at test time, sent as a program stream and over RTP (one
// packet per block, FU-A above 1400 bytes) through the MP_ functions with
// the built-in modules, the way a live view feeds them. Every picture the
// display gets equals ffmpeg's decoding of the same bytes, picture for
// picture in display order (MD5 of each I420 frame), and the display gets
// as many: key pictures without parameter sets (x264's I pictures at scene
// cuts, sets sent once), start codes of three bytes, a lost reference
// picture (IPPP and intra refresh with B pictures), an intra-refresh stream
// joined between its recovery points.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include <mp/MPlayer.h>
#include <mp/MP_HostView.h>
#include "AvcPathStreams.h"

using namespace avcpath;
using videopath::Blocks;
using videopath::Draw;
using videopath::InputBlocks;
using videopath::MediaInfoHeader;
using videopath::OpenLivePlayer;
using videopath::RecordingDisplays;

namespace {

constexpr uint32_t kW = 352;
constexpr uint32_t kH = 288;

// Plays the blocks (system format 2: program stream; 4: RTP) as a live
// view does; the MD5 of each picture drawn once `count` have been drawn
// (or the wait ran out).
std::vector<std::string> Play(uint16_t systemFormat, const std::vector<Bytes>& blocks,
                              size_t count) {
    RecordingDisplays recorder;
    mp::CHostView host(mp::MP_VIEW_RECT{0, 0, static_cast<int32_t>(kW), static_cast<int32_t>(kH)});
    MP_HANDLE h = OpenLivePlayer(&host, MediaInfoHeader(systemFormat, MP_VIDEO_H264));
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return {};
    EXPECT_TRUE(InputBlocks(h, blocks));
    EXPECT_TRUE(recorder.WaitForDraws(count, 60)) << recorder.Count() << " drawn";
    std::vector<std::string> md5;
    for (const Draw& d : recorder.Draws()) md5.push_back(Md5OfDraw(d));
    EXPECT_EQ(MP_Stop(h), MP_OK);
    EXPECT_EQ(MP_Close(h), MP_OK);
    EXPECT_EQ(MP_DestroyHandle(h), MP_OK);
    return md5;
}

// The first picture where two lists differ, or their common length.
size_t FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
    return k;
}

// Through both containers: the display gets ffmpeg's pictures, all of them.
void PlayBoth(const AvcStream& s, size_t pictures) {
    ASSERT_EQ(s.md5.size(), pictures) << "ffmpeg's count";
    for (const auto& [format, blocks] :
         {std::pair<uint16_t, std::vector<Bytes>>{2, Blocks(ProgramStream(s))},
          std::pair<uint16_t, std::vector<Bytes>>{4, Rtp(s)}}) {
        SCOPED_TRACE(format == 2 ? "program stream" : "RTP");
        const std::vector<std::string> shown = Play(format, blocks, s.md5.size());
        EXPECT_EQ(shown.size(), s.md5.size()) << "pictures shown";
        EXPECT_EQ(FirstDifference(shown, s.md5), std::min(shown.size(), s.md5.size()))
            << "first picture unlike ffmpeg's, in display order";
    }
}

class H264Path : public ::testing::Test {
protected:
    void SetUp() override { m_dir = std::make_unique<peers::TempDir>(); }
    std::unique_ptr<peers::TempDir> m_dir;
};

// x264 at its default settings codes a scene cut near the last IDR picture
// as an I picture without parameter sets in front of it; every picture
// after the cut is shown, the B pictures around it in their order.
TEST_F(H264Path, IPicturesAtSceneCutsWithoutParameterSets) {
    const AvcStream s = MakeStream(*m_dir, "cuts", SceneCuts(), 40, "");
    int plain = 0;
    for (const media::Frame& f : s.units) {
        const std::vector<Bytes> nals = Nals(f.data);
        const bool sets =
            std::any_of(nals.begin(), nals.end(), [](const Bytes& n) { return NalType(n) == 7; });
        plain += f.type == 'I' && !sets ? 1 : 0;
    }
    ASSERT_GE(plain, 2) << "I pictures without sets";
    PlayBoth(s, 40);
}

// Parameter sets sent once, ahead of the first IDR picture only: the later
// IDR pictures decode with them.
TEST_F(H264Path, ParameterSetsSentOnce) {
    const AvcStream s = MakeStream(*m_dir, "once", Testsrc(), 50, "--keyint 25", SetsOnce);
    ASSERT_GE(std::count_if(s.units.begin(), s.units.end(),
                            [](const media::Frame& f) { return f.type == 'I'; }),
              2);
    PlayBoth(s, 50);
}

// Long runs of B pictures, the middle one of each run a reference for the
// others (x264's pyramid): every picture is shown, in its order.
TEST_F(H264Path, LongBRunsWithAPyramid) {
    const AvcStream s = MakeStream(*m_dir, "longb", Testsrc(), 60,
                                   "--keyint 60 --bframes 8 --b-adapt 0 --b-pyramid normal");
    int run = 0, longest = 0;
    for (const media::Frame& f : s.units) {
        run = f.type == 'B' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    ASSERT_GE(longest, 8) << "B pictures in a row, in decoding order";
    PlayBoth(s, 60);
}

// A program stream that keeps the encoder's start codes of three bytes, the
// parameter sets' among them.
TEST_F(H264Path, ThreeByteStartCodes) {
    const AvcStream s =
        MakeStream(*m_dir, "short", Testsrc(), 30, "--keyint 10 --bframes 2", ShortStartCodes);
    ASSERT_EQ(s.md5.size(), 30u);
    const std::vector<std::string> shown = Play(2, Blocks(ProgramStream(s)), s.md5.size());
    EXPECT_EQ(shown, s.md5);
}

// One reference picture lost on the way: the frame_num gap it leaves is a
// loss, and the pictures after it decode on, concealed as ffmpeg conceals
// them, clean again where the stream refreshes. IPPP with three references
// and weighted prediction (x264's defaults), and intra refresh with B
// pictures (no I picture after the first: clean at the next recovery
// point).
TEST_F(H264Path, OneLostReferencePicture) {
    struct Case {
        const char* name;
        std::string options;
        int frames;
        int lost;  // the n-th reference P picture
    };
    const Case cases[] = {
        {"IPPP", "--bframes 0", 50, 9},
        {"intra refresh with B pictures", "--intra-refresh --keyint 25", 200, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AvcStream s =
            MakeStream(*m_dir, "lost", Testsrc(), c.frames, c.options, LoseReferenceP(c.lost));
        PlayBoth(s, static_cast<size_t>(c.frames - 1));
    }
}

// An intra-refresh stream (recovery point SEI, no I picture after the
// first) joined between two recovery points: the pictures from where the
// SEI says they are whole on.
TEST_F(H264Path, IntraRefreshJoinedBetweenRecoveryPoints) {
    const AvcStream s =
        MakeStream(*m_dir, "join", Testsrc(), 200, "--intra-refresh --keyint 25", JoinAt(30));
    ASSERT_GT(s.md5.size(), 50u);
    ASSERT_NE(s.units[0].type, 'I');
    PlayBoth(s, s.md5.size());
}

}  // namespace
