// The player's video in the app's SDL window under a private X server: a
// live channel's picture, decoded by the player from a GStreamer stream,
// shows in a screen's video view as ffmpeg converts the same frame; the view
// lets go of its window while hidden. And the app's process entry opens the
// window where there is a display and runs headless where there is none.
//
// The player keeps its connection to the X server for the life of the
// process, so each test runs in a child process of its own that ends while
// the server still runs.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "live_player.h"
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/testing/Driver.h>
#include <orvo/ui/PlayerView.h>
#include <orvo/ui/SdlBackend.h>
#include "test_resources.h"
#include <testsupport/Shell.h>
#include <testsupport/Xvfb.h>

namespace base = orvo::base;
namespace ui = orvo::ui;
using base::Ref;
using Picture = xvfb_support::Xvfb::Picture;

namespace {

bool inChild() {
    return std::getenv("ORVO_X_CHILD") != nullptr;
}

// Runs this one test again in a child process with the environment given.
void runInChild(const std::string& environment) {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    int status = -1;
    const std::string out = orvo::testsupport::Shell(
        "env " + environment + " ORVO_X_CHILD=1 '" + orvo::testsupport::SelfExe() +
            "' --gtest_filter=PlayerWindow." + name + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

class LiveScreen : public ui::ViewController {
    ORVO_OBJECT(LiveScreen, ui::ViewController)
public:
    void loadView() override {
        auto root = base::make<ui::View>(ui::Rect(0, 0, 320, 460));
        root->setBackgroundColor(ui::Color::whiteColor());
        auto label = base::make<ui::Label>(ui::Rect(10, 6, 300, 30));
        label->setText("Live Preview");
        root->addSubview(label);
        video = base::make<ui::PlayerView>(ui::Rect(72, 60, 176, 144));
        root->addSubview(video);
        setView(root);
    }
    Ref<ui::PlayerView> video;
};

// The view's pixels in a screenshot, as RGBA.
peers::Bytes cut(const Picture& shot, int x0, int y0, int w, int h) {
    peers::Bytes rgba(static_cast<size_t>(w) * h * 4, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgba[(static_cast<size_t>(y) * w + x) * 4 + c] = shot.at(x0 + x, y0 + y)[c];
    return rgba;
}

// Whether the view shows the frame on the screen; the last picture
// reaches the screen once the server has drawn it.
::testing::AssertionResult onScreen(const peers::TempDir& dir, const ui::SdlBackend& backend,
                                    const ui::PlayerView& video,
                                    const videopath::PathStream& stream, uint32_t frame) {
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(SDL_GetWindowFromID(backend.windowId()), &wx, &wy);
    const ui::Point at = video.convertToWindow({0, 0});
    const int x0 = wx + static_cast<int>(std::lround(at.x));
    const int y0 = wy + static_cast<int>(std::lround(at.y));
    ::testing::AssertionResult shown = ::testing::AssertionFailure() << "no screenshot";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!shown && std::chrono::steady_clock::now() < end) {
        const std::string path = dir.Path("screen.ppm");
        orvo::testsupport::Shell("import -display " + video.surface().display +
                                 " -window root -depth 8 ppm:" + path);
        const Picture shot = xvfb_support::Xvfb::readPpm(path);
        if (shot.width < x0 + 176 || shot.height < y0 + 144)
            return ::testing::AssertionFailure() << "the view is not on the screen";
        shown = live_player::showsFrame(cut(shot, x0, y0, 176, 144), stream, frame);
    }
    return shown;
}

TEST(PlayerWindow, ALiveChannelShowsInTheVideoViewOfTheWindow) {
    if (!inChild()) {
        std::unique_ptr<xvfb_support::Xvfb> server;
        ORVO_START_XVFB(server);
        runInChild("DISPLAY=" + server->name() + " SDL_VIDEODRIVER=x11 ALSOFT_DRIVERS=null");
        return;
    }
    peers::TempDir dir;
    const videopath::PathStream stream = live_player::makeStream(dir);
    ASSERT_EQ(stream.rgb.size(), 50u);
    orvo::testing::Driver driver(withTestResources());
    std::string why;
    auto backend = ui::SdlBackend::open(&why);
    ASSERT_TRUE(backend) << why;
    backend->install(0);
    ASSERT_FLOAT_EQ(backend->scale(), 1);
    auto screen = base::make<LiveScreen>();
    driver.show(screen);
    auto& video = *screen->video;
    ui::NativeSurface surface = video.surface();
    ASSERT_TRUE(surface) << "the window gives the view a native window";
    EXPECT_EQ(surface.width, 176);
    EXPECT_EQ(surface.height, 144);
    EXPECT_EQ(video.hostView()->NativeWindow(), surface.window);

    {
        live_player::Player player;
        uint32_t frame = 0;
        ASSERT_TRUE(player.playUntilShown(video.hostView(), stream, 20, &frame));

        EXPECT_TRUE(onScreen(dir, *backend, video, stream, frame));

        // Hidden, the view has no window, and the player keeps none of it.
        video.setHidden(true);
        driver.runPending();
        EXPECT_FALSE(video.surface());
        EXPECT_EQ(video.hostView()->NativeWindow(), 0u);
        EXPECT_TRUE(video.hostView()->IsHidden());
        video.setHidden(false);
        driver.runPending();
        ASSERT_TRUE(video.surface());
        EXPECT_EQ(video.hostView()->NativeWindow(), video.surface().window);
        ASSERT_TRUE(player.resumeUntilShown(stream, 30, &frame));
        EXPECT_TRUE(onScreen(dir, *backend, video, stream, frame)) << "in the new window";
    }
    backend.reset();
}

// What the delegate of the test's main interface file saw (it is gone when
// the main loop has ended).
struct Launch {
    bool launched = false, windowed = false, terminated = false, gaveUp = false;
};
Launch gLaunch;

// Shows a window and, when the window opened, asks SDL to quit, which the
// window hands on to the application; headless, it ends the app itself.
class WindowedDelegate : public base::Object, public ui::ApplicationDelegate {
    ORVO_OBJECT(WindowedDelegate, base::Object)
public:
    void applicationDidFinishLaunching(ui::Application&) override {
        gLaunch.launched = true;
        const bool windowed = gLaunch.windowed = SDL_WasInit(SDL_INIT_VIDEO) != 0;
        window = base::make<ui::Window>(ui::Rect(0, 0, 320, 480));
        window->addSubview(base::make<ui::Label>(ui::Rect(10, 10, 300, 30)));
        window->makeKeyAndVisible();
        later = base::RunLoop::main().schedule(0.05, [windowed] {
            if (!windowed) {
                ui::Application::shared().terminate();
                return;
            }
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        });
    }
    void applicationWillTerminate(ui::Application&) override { gLaunch.terminated = true; }
    Ref<ui::Window> window;
    // Where the quit does not come through the window.
    base::RunLoop::TimerToken fallback = base::RunLoop::main().schedule(20, [] {
        gLaunch.gaveUp = true;
        ui::Application::shared().terminate();
    });
    base::RunLoop::TimerToken later;
};

TEST(PlayerWindow, TheAppsMainOpensItsWindowWhereThereIsADisplay) {
    if (!inChild()) {
        std::unique_ptr<xvfb_support::Xvfb> server;
        ORVO_START_XVFB(server);
        runInChild("DISPLAY=" + server->name() + " SDL_VIDEODRIVER=x11 ORVO_EXPECT_WINDOW=1");
        runInChild("-u DISPLAY");
        return;
    }
    const bool display = std::getenv("ORVO_EXPECT_WINDOW") != nullptr;
    base::registerClass(WindowedDelegate::classInfoStatic());
    base::Settings::shared().setOverride("resources", withTestResources().resources);
    char name[] = "orvo";
    char* argv[] = {name, nullptr};
    ::testing::internal::CaptureStderr();
    const int status = ui::windowedApplicationMain(1, argv, "TestMain");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(gLaunch.launched) << said;
    EXPECT_TRUE(gLaunch.terminated);
    EXPECT_FALSE(gLaunch.gaveUp);
    EXPECT_EQ(gLaunch.windowed, display) << said;
    if (display) {
        EXPECT_EQ(said.find("headless"), std::string::npos) << said;
    } else {
        EXPECT_NE(said.find("app: no window, running headless: no X display"), std::string::npos)
            << said;
    }
}

}  // namespace

ORVO_DEFINE_CLASS(LiveScreen, ui::ViewController, [](base::ClassInfo&) {})
ORVO_DEFINE_CLASS(WindowedDelegate, base::Object,
                  [](base::ClassInfo& c) { c.factory<WindowedDelegate>(); })
