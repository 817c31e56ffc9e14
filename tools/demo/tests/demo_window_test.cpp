// The demo on a virtual X display (Xvfb): a screenshot of its window shows
// the simulated camera's pictures as ffmpeg converts them, and the demo
// reports the frames it showed and its snapshot. Without Xvfb the test is
// skipped with a message; where CI=true the missing Xvfb fails it.
#include <gtest/gtest.h>
#include <signal.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <testsupport/JpegPeer.h>
#include <mp/MP_HostView.h>
#include <mp/MP_ModuleInterface.h>
#include <testsupport/MediaPeers.h>
#include <testsupport/RgbCompare.h>
#include <testsupport/Permission.h>
#include <testsupport/Shell.h>

namespace {

using orvo::testsupport::Shell;
using peers::Bytes;

constexpr uint32_t kW = 352;
constexpr uint32_t kH = 288;

// An Xvfb of its own on a free display number, stopped at the end.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const peers::TempDir& dir) {
        const std::string out = dir.Path("display");
        const std::string pid = Shell("Xvfb -displayfd 1 -screen 0 640x480x24 -nolisten tcp >'" +
                                      out + "' 2>'" + dir.Path("xvfb.log") + "' & echo $!");
        m_pid = std::atoi(pid.c_str());
        // Xvfb writes its display number once it accepts clients.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            const std::string n = orvo::testsupport::ReadFile(out);
            if (!n.empty() && n.back() == '\n') {
                m_name = ":" + n.substr(0, n.size() - 1);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~VirtualDisplay() {
        if (m_pid > 0) kill(m_pid, SIGTERM);
    }
    const std::string& Name() const { return m_name; }

private:
    int m_pid = 0;
    std::string m_name;
};

// Skips (or fails where CI=true) without Xvfb.
#define REQUIRE_XVFB()                                                                           \
    do {                                                                                         \
        if (Shell("command -v Xvfb").empty()) {                                                  \
            if (orvo::testsupport::PermissionSkipsFail()) {                                      \
                GTEST_FAIL() << "Xvfb is not installed, and CI=true wants the X window tests";   \
            }                                                                                    \
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): no screenshot of the " \
                            "demo window is taken";                                              \
        }                                                                                        \
    } while (0)

TEST(DemoWindow, AScreenshotShowsTheVideo) {
    REQUIRE_XVFB();
    peers::TempDir dir;
    VirtualDisplay x(dir);
    ASSERT_FALSE(x.Name().empty()) << orvo::testsupport::ReadFile(dir.Path("xvfb.log"));

    const std::string work = dir.Path("work");
    const std::string snapshot = dir.Path("snapshot.jpg");
    const std::string cmd = "DISPLAY=" + x.Name() + " '" ORVO_DEMO "' --seconds 20 --width " +
                            std::to_string(kW) + " --height " + std::to_string(kH) +
                            " --work-dir '" + work + "' --snapshot '" + snapshot + "' 2>&1";
    FILE* demo = popen(cmd.c_str(), "r");
    ASSERT_NE(demo, nullptr);
    std::string output;
    char line[512];
    bool playing = false;
    while (!playing && fgets(line, sizeof(line), demo) != nullptr) {
        output += line;
        playing = std::string(line).find("demo: first picture shown") != std::string::npos;
    }
    ASSERT_TRUE(playing) << output;

    const size_t a = static_cast<size_t>(kW) * kH;
    // Screenshots of the window (at the top left of the screen) while it
    // plays, compared afterwards: each with the few pictures of the stream
    // nearest to it by a sampled difference, in full.
    std::vector<Bytes> shots;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < end) {
        const std::string shot = dir.Path("shot.rgb");
        ASSERT_TRUE(peers::Run("import -display " + x.Name() + " -window root -crop " +
                               std::to_string(kW) + "x" + std::to_string(kH) +
                               "+0+0 -depth 8 'rgb:" + shot + "'"));
        shots.push_back(peers::ReadFile(shot));
        ASSERT_EQ(shots.back().size(), a * 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // ffmpeg's pictures of the demo's stream, to find the ones on screen.
    const std::string es = work + "/stream.264";
    ASSERT_TRUE(peers::Run("ffmpeg -v error -y -threads 1 -i '" + es +
                           "' -f rawvideo -pix_fmt yuv420p '" + dir.Path("ref.yuv") + "'"));
    ASSERT_TRUE(peers::Run("ffmpeg -v error -y -threads 1 -i '" + es +
                           "' -vf scale=in_range=tv:in_color_matrix=bt601,format=rgb24 "
                           "-f rawvideo '" +
                           dir.Path("ref.rgb") + "'"));
    const Bytes yuv = peers::ReadFile(dir.Path("ref.yuv"));
    const Bytes rgb = peers::ReadFile(dir.Path("ref.rgb"));
    const size_t frames = rgb.size() / (a * 3);
    ASSERT_GT(frames, 0u);

    rgbcompare::Result best;
    best.meanAll = 1e9;
    for (const Bytes& screen : shots) {
        std::vector<std::pair<uint64_t, size_t>> near;
        for (size_t f = 0; f < frames; ++f) {
            uint64_t d = 0;
            for (size_t i = 0; i < a * 3; i += 61)
                d += static_cast<uint64_t>(std::abs(int(screen[i]) - int(rgb[f * a * 3 + i])));
            near.emplace_back(d, f);
        }
        std::partial_sort(near.begin(), near.begin() + std::min<size_t>(3, near.size()),
                          near.end());
        Bytes rgba(a * 4);
        for (size_t i = 0; i < a; ++i) {
            for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = screen[i * 3 + c];
            rgba[i * 4 + 3] = 255;
        }
        for (size_t k = 0; k < std::min<size_t>(3, near.size()); ++k) {
            const size_t f = near[k].second;
            const size_t at = f * a * 3 / 2;
            Bytes yv12(yuv.begin() + at, yuv.begin() + at + a);  // Y, then V, then U
            yv12.insert(yv12.end(), yuv.begin() + at + a + a / 4, yuv.begin() + at + a * 3 / 2);
            yv12.insert(yv12.end(), yuv.begin() + at + a, yuv.begin() + at + a + a / 4);
            const rgbcompare::Result r = rgbcompare::Compare(
                rgba, Bytes(rgb.begin() + f * a * 3, rgb.begin() + (f + 1) * a * 3), yv12, kW, kH);
            if (r.meanAll < best.meanAll) best = r;
        }
    }
    EXPECT_LT(best.meanAll, 2.5) << "no screenshot showed a picture of the stream: "
                                 << best.Describe();
    EXPECT_LE(best.worstFlat, 3) << best.Describe();

    while (fgets(line, sizeof(line), demo) != nullptr) output += line;
    const int status = pclose(demo);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("in a window"), std::string::npos) << output;
    EXPECT_NE(output.find("demo: frames decoded: "), std::string::npos) << output;
    EXPECT_NE(output.find("demo: snapshot: " + snapshot), std::string::npos) << output;
    const jpegpeer::Decoded jpeg = jpegpeer::Decode(peers::ReadFile(snapshot));
    EXPECT_TRUE(jpeg.ok) << jpeg.error;
    EXPECT_EQ(jpeg.width, kW);
}

// A host whose window goes away: the GL view lets go of it when told
// (SetNativeWindow(0)) and draws off screen from the next picture on.
// The player's X connection lives as long as the process: the test runs in a
// child of its own, which ends while its X server still runs.
TEST(DemoWindow, AHostWindowCanGoWhileTheViewStays) {
    if (std::getenv("ORVO_X_CHILD") == nullptr) {
        REQUIRE_XVFB();
        peers::TempDir dir;
        VirtualDisplay x(dir);
        ASSERT_FALSE(x.Name().empty());
        int status = 0;
        const std::string out =
            Shell("DISPLAY=" + x.Name() + " ORVO_X_CHILD=1 '" + orvo::testsupport::SelfExe() +
                      "' --gtest_filter=DemoWindow.AHostWindowCanGo* 2>&1",
                  &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        return;
    }
    XInitThreads();
    Display* app = XOpenDisplay(nullptr);
    ASSERT_NE(app, nullptr);
    ::Window window = XCreateSimpleWindow(app, DefaultRootWindow(app), 0, 0, 64, 64, 0, 0, 0);
    XMapWindow(app, window);
    XSync(app, False);
    mp::CHostView host(mp::MP_VIEW_RECT{0, 0, 64, 64}, window);
    // The built-in OpenGL ES display (engine 3), as the player makes it.
    const std::unique_ptr<mp::IDisplay> d(mp::GetPlayerModuleFactories().pfnMakeDisplay(3));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->InitDisplay(&host), MP_OK);
    ASSERT_FALSE(host.Subviews().empty());
    mp::CChildView* view = host.Subviews().back();
    Bytes picture(64 * 64 * 3 / 2, 200);
    DATA_NODE node{};
    node.pBuf = picture.data();
    node.nDataLen = static_cast<uint32_t>(picture.size());
    node.para.video.nWidth = 64;
    node.para.video.nHeight = 64;
    ASSERT_EQ(d->DisplayFrame(&node, nullptr), MP_OK);
    std::vector<uint8_t> rgba;
    int32_t w = 0;
    int32_t h = 0;
    EXPECT_FALSE(view->ReadPixels(&rgba, &w, &h)) << "a window surface is not read back";
    host.SetNativeWindow(0);
    XDestroyWindow(app, window);
    XSync(app, False);
    ASSERT_EQ(d->DisplayFrame(&node, nullptr), MP_OK);
    ASSERT_TRUE(view->ReadPixels(&rgba, &w, &h)) << "off screen now";
    EXPECT_EQ(w, 64);
    EXPECT_GT(rgba[0], 200) << "Y 200 is light";
    XCloseDisplay(app);
}

}  // namespace
