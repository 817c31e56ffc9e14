// The SDL window under a private X server: a sample screen with a label,
// buttons, a text field, a table, a live window's focus frame and a video
// view is drawn; a screenshot taken with ImageMagick's import shows the
// label's text (compared with ImageMagick's own rendering of it) and the
// frame's colour; a tap and keys injected through SDL reach the button's
// action and the text field; the video view's native window takes an
// OpenGL ES picture drawn from another thread, as the player draws.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "gl_picture.h"
#include <orvo/testing/Driver.h>
#include <orvo/ui/NativeSurfaceView.h>
#include <orvo/ui/SdlBackend.h>
#include "test_resources.h"
#include <testsupport/TempFiles.h>
#include <testsupport/ScreenText.h>
#include <testsupport/SdlEvents.h>
#include <testsupport/Xvfb.h>

namespace base = orvo::base;
namespace ui = orvo::ui;
using base::Ref;
using base::String;
using orvo::testing::Driver;
using Picture = xvfb_support::Xvfb::Picture;
using screen_text::Box;
using screen_text::imageMagickText;
using screen_text::ink;
using screen_text::textDifference;
using sdl_events::click;
using sdl_events::key;
using sdl_events::typed;

namespace {

// The live window's frame: 2 points of red 166/255, 13/255, 15/255 around
// its bounds, added to the context and drawn filled and stroked.
class FocusFrame : public ui::View {
public:
    using ui::View::View;
    void drawRect(ui::Rect) override {
        auto* c = ui::currentContext();
        c->setLineWidth(2);
        c->setStrokeColor(166 / 255.0f, 13 / 255.0f, 15 / 255.0f, 1);
        c->addRect({0, 0, frame().width(), frame().height()});
        c->drawPath(ui::GraphicsContext::PathMode::FillStroke);
    }
};

class SampleLive : public ui::ViewController,
                   public ui::TableViewDataSource,
                   public ui::TableViewDelegate,
                   public ui::TextFieldDelegate {
    ORVO_OBJECT(SampleLive, ui::ViewController)
public:
    void loadView() override {
        auto root = base::make<ui::View>(ui::Rect(0, 0, 320, 460));
        root->setBackgroundColor(ui::Color::whiteColor());
        label = base::make<ui::Label>(ui::Rect(10, 6, 300, 30));
        label->setText("Live Preview");
        root->addSubview(label);
        button = ui::Button::withType(ui::Button::Type::RoundedRect);
        button->setFrame({10, 44, 140, 40});
        button->setTitle("Connect", ui::ControlState::Normal);
        button->addTarget(self(), "connect:", ui::ControlEvent::TouchUpInside);
        root->addSubview(button);
        field = base::make<ui::TextField>(ui::Rect(160, 44, 150, 40));
        field->setPlaceholder("name");
        field->setDelegate(self());
        root->addSubview(field);
        live = base::make<FocusFrame>(ui::Rect(10, 96, 300, 170));
        video = base::make<ui::NativeSurfaceView>(ui::Rect(2, 2, 296, 166));
        live->addSubview(video);
        root->addSubview(live);
        table = base::make<ui::TableView>(ui::Rect(0, 276, 320, 184), ui::TableViewStyle::Plain);
        table->setDataSource(self());
        table->setDelegate(self());
        root->addSubview(table);
        setView(root);
    }
    void connect(const base::Id&) { ++taps; }
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return 6; }
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&,
                                                          ui::IndexPath p) override {
        auto cell = base::make<ui::TableViewCell>(ui::CellStyle::Default, String("row"));
        cell->textLabel()->setText(String::format("Camera %d", p.row + 1));
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) override {
        selected = p.row;
    }
    bool textFieldShouldReturn(ui::TextField&) override {
        ++returns;
        return true;
    }
    Ref<ui::Label> label;
    Ref<ui::Button> button;
    Ref<ui::TextField> field;
    Ref<FocusFrame> live;
    Ref<ui::NativeSurfaceView> video;
    Ref<ui::TableView> table;
    int taps = 0, returns = 0, selected = -1;
};

class SdlWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ORVO_START_XVFB(server);
        setenv("DISPLAY", server->name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        driver = std::make_unique<Driver>(withTestResources());
        std::string why;
        backend = ui::SdlBackend::open(&why);
        ASSERT_TRUE(backend) << why;
        backend->install(0);  // the test takes SDL's events itself
        screen = base::make<SampleLive>();
        driver->show(screen);
        ASSERT_NE(backend->windowId(), 0u);
        SDL_GetWindowPosition(SDL_GetWindowFromID(backend->windowId()), &wx, &wy);
    }
    void TearDown() override {
        screen.reset();
        backend.reset();
        driver.reset();
    }
    // The window's point p on the screen, in pixels.
    int sx(float x) const { return wx + static_cast<int>(std::lround(x * backend->scale())); }
    int sy(float y) const { return wy + static_cast<int>(std::lround(y * backend->scale())); }
    Box onScreen(const ui::View& v) const {
        ui::Point o = v.convertToWindow({0, 0});
        return {sx(o.x), sy(o.y), static_cast<int>(v.frame().width() * backend->scale()),
                static_cast<int>(v.frame().height() * backend->scale())};
    }
    void tapOn(const ui::View& v) {
        ui::Point c = v.convertToWindow({v.frame().width() / 2, v.frame().height() / 2});
        click(backend->windowId(), static_cast<int>(c.x * backend->scale()),
              static_cast<int>(c.y * backend->scale()));
        EXPECT_GT(backend->pumpEvents(), 0);
        driver->runPending();
    }

    std::unique_ptr<xvfb_support::Xvfb> server;
    std::unique_ptr<Driver> driver;
    std::unique_ptr<ui::SdlBackend> backend;
    Ref<SampleLive> screen;
    orvo::testsupport::TempDir dir{"orvo_window"};
    int wx = 0, wy = 0;
};

TEST_F(SdlWindow, AScreenshotShowsTheLabelTextAndTheLiveWindowFrame) {
    Picture shot = server->screenshot(dir.Path("screen.ppm"));
    ASSERT_GT(shot.width, 0);
    Box label = ink(shot, onScreen(*screen->label));
    Picture right = imageMagickText("Live Preview", dir.Path("right.ppm"));
    ASSERT_GT(right.width, 0);
    double same = textDifference(shot, label, right, ink(right, {0, 0, right.width, right.height}));
    EXPECT_LT(same, 0.02) << "the label does not show its text as ImageMagick renders it";
    // One letter off is seen.
    for (const char* other : {"Line Preview", "Livo Preview", "Live Review"}) {
        Picture wrong = imageMagickText(other, dir.Path("wrong.ppm"));
        EXPECT_GT(textDifference(shot, label, wrong, ink(wrong, {0, 0, wrong.width, wrong.height})),
                  same + 0.05)
            << other;
    }

    // The frame's top edge, inside the live window's bounds by a point.
    Box live = onScreen(*screen->live);
    const unsigned char* edge = shot.at(live.x + live.w / 2, live.y);
    EXPECT_EQ(edge[0], 166);
    EXPECT_EQ(edge[1], 13);
    EXPECT_EQ(edge[2], 15);
    // A table row's text.
    Box row = ink(shot, onScreen(*driver->cell(screen->table, {0, 2})));
    EXPECT_GT(row.w, 40) << "the third row shows its text";
}

TEST_F(SdlWindow, TapsAndKeysInjectedThroughSDLReachTheScreen) {
    tapOn(*screen->button);
    EXPECT_EQ(screen->taps, 1);
    tapOn(*screen->field);
    EXPECT_TRUE(screen->field->isFirstResponder());
    typed(backend->windowId(), "ab");
    typed(backend->windowId(), "1");
    key(backend->windowId(), SDLK_BACKSPACE);
    key(backend->windowId(), SDLK_RETURN);
    EXPECT_EQ(backend->pumpEvents(), 4);
    EXPECT_EQ(screen->field->text().utf8(), "ab");
    EXPECT_EQ(screen->returns, 1);
    tapOn(*driver->cell(screen->table, {0, 1}));
    EXPECT_EQ(screen->selected, 1);
    EXPECT_EQ(screen->taps, 1);
}

TEST_F(SdlWindow, TheVideoViewHandsOutANativeWindowThatOpenGLESDrawsInto) {
    auto& video = *screen->video;
    ui::NativeSurface s = video.surface();
    ASSERT_TRUE(s);
    EXPECT_EQ(s.display, server->name());
    EXPECT_EQ(s.width, static_cast<int>(296 * backend->scale()));
    EXPECT_EQ(s.height, static_cast<int>(166 * backend->scale()));

    // The player draws on its display timer's thread.
    bool drawn = false;
    std::string why;
    std::thread([&] {
        drawn = gl_picture::drawHalves(s.display, s.window, s.width, s.height, {0.8f, 0.2f, 0.1f},
                                       {0.1f, 0.3f, 0.9f}, &why);
    }).join();
    ASSERT_TRUE(drawn) << why;
    Picture shot = server->screenshot(dir.Path("video.ppm"));
    ASSERT_GT(shot.width, 0);
    Box v = onScreen(video);
    auto near = [](const unsigned char* p, int r, int g, int b) {
        return std::abs(p[0] - r) <= 3 && std::abs(p[1] - g) <= 3 && std::abs(p[2] - b) <= 3;
    };
    for (int y : {v.y + 1, v.y + v.h / 2, v.y + v.h - 2}) {
        EXPECT_TRUE(near(shot.at(v.x + 1, y), 204, 51, 26)) << "left half at row " << y;
        EXPECT_TRUE(near(shot.at(v.x + v.w / 2 - 1, y), 204, 51, 26));
        EXPECT_TRUE(near(shot.at(v.x + v.w / 2 + 1, y), 26, 77, 230)) << "right half";
        EXPECT_TRUE(near(shot.at(v.x + v.w - 2, y), 26, 77, 230));
    }
    EXPECT_TRUE(near(shot.at(v.x - 2, v.y + v.h / 2), 166, 13, 15)) << "the frame around it";

    // The surface follows the view: it goes while the view is hidden and
    // comes back, and it tells its new size.
    std::vector<ui::NativeSurface> told;
    video.setSurfaceListener([&](const ui::NativeSurface& now) { told.push_back(now); });
    video.setHidden(true);
    driver->runPending();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0]);
    EXPECT_FALSE(video.surface());
    video.setHidden(false);
    driver->runPending();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(told[1]);
    video.setFrame({2, 2, 148, 83});
    driver->runPending();
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2].window, told[1].window);
    EXPECT_EQ(told[2].width, static_cast<int>(148 * backend->scale()));
    screen->live->removeFromSuperview();
    driver->runPending();
    ASSERT_EQ(told.size(), 4u);
    EXPECT_FALSE(told[3]) << "out of the window";
}

}  // namespace

ORVO_DEFINE_CLASS(SampleLive, ui::ViewController,
                  [](base::ClassInfo& c) { c.action("connect:", &SampleLive::connect); })
