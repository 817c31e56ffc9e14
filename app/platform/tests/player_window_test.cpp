// The player's video in the app's SDL window under a private X server: a
// live channel's picture, decoded by the player from a GStreamer stream,
// shows in a screen's video view as ffmpeg converts the same frame, under
// the views above it: a button over the picture and an alert raised over it
// are drawn above the picture and take the clicks that X's test extension
// (XTest) sends to the screen. And the app's process entry opens the window
// where there is a display and runs headless where there is none.
//
// The player keeps its connection to the X server for the life of the
// process, so each test runs in a child process of its own that ends while
// the server still runs.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

#include "live_player.h"
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>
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

// A live window: the video in the middle of the screen, a "+" button over
// its top left corner, as the live view's windows have.
class LiveScreen : public ui::ViewController, public ui::AlertViewDelegate {
    ORVO_OBJECT(LiveScreen, ui::ViewController)
public:
    void loadView() override {
        auto root = base::make<ui::View>(ui::Rect(0, 0, 320, 460));
        root->setBackgroundColor(ui::Color::whiteColor());
        auto label = base::make<ui::Label>(ui::Rect(10, 6, 300, 30));
        label->setText("Live Preview");
        root->addSubview(label);
        video = base::make<ui::PlayerView>(ui::Rect(72, 148, 176, 144));
        root->addSubview(video);
        plus = ui::Button::withType(ui::Button::Type::RoundedRect);
        plus->setFrame({80, 156, 64, 40});
        plus->setTitle("+", ui::ControlState::Normal);
        plus->addTarget(self(), "add:", ui::ControlEvent::TouchUpInside);
        root->addSubview(plus);
        setView(root);
    }
    void add(const base::Id&) { ++adds; }
    void alertViewClickedButtonAtIndex(ui::AlertView&, int index) override { clicked = index; }
    Ref<ui::PlayerView> video;
    Ref<ui::Button> plus;
    int adds = 0;
    int clicked = -1;
};

// The screen's pixels in a screenshot, as RGBA.
peers::Bytes cut(const Picture& shot, int x0, int y0, int w, int h) {
    peers::Bytes rgba(static_cast<size_t>(w) * h * 4, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgba[(static_cast<size_t>(y) * w + x) * 4 + c] = shot.at(x0 + x, y0 + y)[c];
    return rgba;
}

struct Box {
    int x, y, w, h;
};

// The window on the X screen, driven through the run loop as the app's main
// loop drives it: SDL's events taken, posted work run, the window drawn.
class OnScreen {
public:
    OnScreen(orvo::testing::Driver& driver, ui::SdlBackend& backend, const peers::TempDir& dir)
        : driver_(driver), backend_(backend), dir_(dir) {
        SDL_GetWindowPosition(SDL_GetWindowFromID(backend.windowId()), &wx_, &wy_);
    }
    Box of(const ui::View& v) const {
        const ui::Point at = v.convertToWindow({0, 0});
        return {wx_ + static_cast<int>(std::lround(at.x)),
                wy_ + static_cast<int>(std::lround(at.y)),
                static_cast<int>(std::lround(v.frame().width())),
                static_cast<int>(std::lround(v.frame().height()))};
    }
    Box ofWindowRect(float x, float y, float w, float h) const {
        return {wx_ + static_cast<int>(std::lround(x)), wy_ + static_cast<int>(std::lround(y)),
                static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h))};
    }
    Picture shoot() {
        const std::string path = dir_.Path("screen.ppm");
        orvo::testsupport::Shell("import -window root -depth 8 ppm:" + path);
        return xvfb_support::Xvfb::readPpm(path);
    }
    // Runs the loop, taking screenshots, until one satisfies the check.
    ::testing::AssertionResult until(
        const std::function<::testing::AssertionResult(const Picture&)>& check) {
        ::testing::AssertionResult last = ::testing::AssertionFailure() << "no screenshot";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!last && std::chrono::steady_clock::now() < end) {
            turn();
            const Picture shot = shoot();
            if (shot.width == 0) continue;
            last = check(shot);
        }
        return last;
    }
    // A click where a person clicks: the pointer moved there and the button
    // pressed and released, through XTest.
    void click(int x, int y) {
        int status = -1;
        orvo::testsupport::Shell(
            "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1",
            &status);
        EXPECT_EQ(status, 0) << "xdotool (scripts/install-deps installs it)";
    }
    bool runUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end) {
            turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

private:
    void turn() {
        backend_.pumpEvents();
        driver_.runPending();
    }
    orvo::testing::Driver& driver_;
    ui::SdlBackend& backend_;
    const peers::TempDir& dir_;
    int wx_ = 0, wy_ = 0;
};

// How many pixels of the box have the colour, within a few levels.
double share(const Picture& shot, const Box& b, int r, int g, int bl, int within) {
    int n = 0;
    for (int y = b.y; y < b.y + b.h; ++y)
        for (int x = b.x; x < b.x + b.w; ++x) {
            const unsigned char* p = shot.at(x, y);
            n += std::abs(p[0] - r) <= within && std::abs(p[1] - g) <= within &&
                 std::abs(p[2] - bl) <= within;
        }
    return static_cast<double>(n) / (b.w * b.h);
}

// Whether the video box shows the frame, where the overlay does not lie
// (there the frame's own pixels are put in before the comparison).
::testing::AssertionResult showsFrameAround(const Picture& shot, const Box& video,
                                            const Box& overlay, const videopath::PathStream& s,
                                            uint32_t frame) {
    if (shot.width < video.x + video.w || shot.height < video.y + video.h)
        return ::testing::AssertionFailure() << "the view is not on the screen";
    peers::Bytes rgba = cut(shot, video.x, video.y, video.w, video.h);
    for (int y = overlay.y - video.y; y < overlay.y - video.y + overlay.h; ++y)
        for (int x = overlay.x - video.x; x < overlay.x - video.x + overlay.w; ++x)
            for (int c = 0; c < 3; ++c)
                rgba[(static_cast<size_t>(y) * video.w + x) * 4 + c] =
                    s.rgb[frame][(static_cast<size_t>(y) * video.w + x) * 3 + c];
    return live_player::showsFrame(rgba, s, frame);
}

TEST(PlayerWindow, TheVideoShowsUnderTheViewsAboveItWhichTakeTheClicks) {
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
    OnScreen window(driver, *backend, dir);
    const Box video = window.of(*screen->video);
    const Box plus = window.of(*screen->plus);
    ASSERT_EQ(video.w, 176);
    ASSERT_EQ(video.h, 144);
    {
        live_player::Player player;
        uint32_t frame = 0;
        ASSERT_TRUE(player.playUntilShown(screen->video->hostView(), stream, 20, &frame));

        // The paused frame in the view, and the button's white face over it
        // (the frame has none of that white there).
        Box face{plus.x + 3, plus.y + 3, 12, plus.h - 6};
        EXPECT_TRUE(window.until([&](const Picture& shot) {
            ::testing::AssertionResult r = showsFrameAround(shot, video, plus, stream, frame);
            if (!r) return r;
            const double white = share(shot, face, 255, 255, 255, 2);
            if (white < 0.9)
                return ::testing::AssertionFailure()
                       << "the button over the video: " << white << " of its face is white";
            return ::testing::AssertionSuccess();
        }));
        window.click(plus.x + plus.w / 2, plus.y + plus.h / 2);
        EXPECT_TRUE(window.runUntil([&] { return screen->adds == 1; }))
            << "the click on the button over the video reaches it";

        // An alert over the video, while the picture moves again: the box and
        // its button above the picture, and a click on the button answers it.
        ASSERT_TRUE(player.resumeUntilShown(stream, 30, &frame));
        auto alert = base::make<ui::AlertView>("Alarm", "Motion on channel 1", screen, "Confirm");
        alert->show();
        driver.runPending();
        // The box is 280 points wide and centred: one line of text and a row
        // of buttons make it 130 high; the button is 40 high, 12 points in
        // from the box's sides and 8 above its bottom.
        const Box box = window.ofWindowRect(20, (480 - 130) / 2.0f, 280, 130);
        const Box strip{video.x + 8, box.y + 4, video.w - 16, 8};  // above the title
        const Box button{box.x + 12, box.y + box.h - 8 - 40, box.w - 24, 40};
        const Box buttonEdge{video.x + 8, button.y + 4, 24, button.h - 8};  // left of the title
        ASSERT_GT(strip.y, video.y);
        ASSERT_LT(button.y + button.h, video.y + video.h) << "the fixture puts both on the video";
        EXPECT_TRUE(window.until([&](const Picture& shot) {
            // The box: 0.1, 0.16, 0.33 at 0.95 over the dimmed picture; the
            // button: 0.35, 0.42, 0.6.
            const double boxShare = share(shot, strip, 24, 39, 80, 8);
            const double buttonShare = share(shot, buttonEdge, 89, 107, 153, 2);
            if (boxShare < 0.95 || buttonShare < 0.95)
                return ::testing::AssertionFailure()
                       << "the alert over the video: " << boxShare << " of the box strip and "
                       << buttonShare << " of the button's edge in their colours";
            return ::testing::AssertionSuccess();
        }));
        window.click(button.x + button.w / 2, button.y + button.h / 2);
        EXPECT_TRUE(window.runUntil([&] { return screen->clicked == 0; }))
            << "Confirm over the video answers the alert";
        EXPECT_TRUE(driver.alerts().empty());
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
    base::SettingsTesting::setOverride("resources", withTestResources().resources);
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

ORVO_DEFINE_CLASS(LiveScreen, ui::ViewController,
                  [](base::ClassInfo& c) { c.action("add:", &LiveScreen::add); })
ORVO_DEFINE_CLASS(WindowedDelegate, base::Object,
                  [](base::ClassInfo& c) { c.factory<WindowedDelegate>(); })
