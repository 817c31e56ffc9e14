// The SDL window under a private X server: a sample screen with a label,
// buttons, a text field, a table, a live window's focus frame and a video
// view is drawn; a screenshot taken with ImageMagick's import shows the
// label's text (compared with ImageMagick's own rendering of it) and the
// frame's colour; a tap and keys injected through SDL reach the button's
// action and the text field; a picture handed to the video view from
// another thread, as the player hands its pictures, is composed in the
// view's place, under the views above it, stretched over the view at
// every picture size, and under an open alert, which keeps its pixels; of
// two video views side by side, each shows every picture handed to it while
// the other plays.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <orvo/base/RunLoop.h>
#include <orvo/testing/Driver.h>
#include <orvo/ui/PictureView.h>
#include <orvo/ui/SdlBackend.h>
#include "test_resources.h"
#include <testsupport/TempFiles.h>
#include <testsupport/ScreenText.h>
#include <testsupport/SdlEvents.h>
#include <testsupport/XSession.h>
#include <testsupport/Xvfb.h>
#include "sdl/DisplayConnection.h"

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
        video = base::make<ui::PictureView>(ui::Rect(2, 2, 296, 166));
        live->addSubview(video);
        // A channel's name over the picture's bottom edge.
        badge = base::make<ui::Label>(ui::Rect(0, 146, 296, 20));
        badge->setBackgroundColor(ui::Color::blackColor());
        badge->setTextColor(ui::Color::whiteColor());
        badge->setText("Camera 1");
        video->addSubview(badge);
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
    Ref<ui::PictureView> video;
    Ref<ui::Label> badge;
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
        SDL_ResetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH);
        screen.reset();
        backend.reset();
        driver.reset();
    }
    // The window's point p on the screen, in pixels.
    int sx(float x) const { return wx + static_cast<int>(std::lround(x * backend->scale())); }
    int sy(float y) const { return wy + static_cast<int>(std::lround(y * backend->scale())); }
    // The window's pixels in a screenshot, row after row.
    std::vector<unsigned char> windowPixels(const Picture& shot) const {
        const int w = static_cast<int>(std::lround(320 * backend->scale())),
                  h = static_cast<int>(std::lround(480 * backend->scale()));
        std::vector<unsigned char> out;
        if (shot.width < wx + w || shot.height < wy + h) return out;
        for (int y = wy; y < wy + h; ++y) out.insert(out.end(), shot.at(wx, y), shot.at(wx + w, y));
        return out;
    }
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

    // A person at the server. SDL drops a click that comes within 10 ms of
    // the window taking the focus, as a pointer that enters it gives it
    // here; these clicks come at once.
    std::unique_ptr<xsession::XSession> person() {
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        std::string why;
        auto p = xsession::XSession::open(server->name(), &why);
        EXPECT_TRUE(p) << why;
        return p;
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

// Installed with a period, the window takes what comes from the X server
// when it comes: the clock here moves only when the test moves it, so
// neither a click by XTest nor a key event SDL made itself can be taken by
// the pump's timer before the clock is moved.
TEST_F(SdlWindow, InputFromTheServerIsTakenWhenItComesAndSdlsOwnOnTheTimer) {
    backend->install(0.01, 0.25);
    auto user = person();
    ASSERT_TRUE(user);
    const Box button = onScreen(*screen->button);
    user->click(button.x + button.w / 2, button.y + button.h / 2);
    ASSERT_TRUE(driver->waitFor([&] { return screen->taps == 1; }, 30));

    // Long without input, the timer still takes what SDL holds.
    driver->tap(screen->field);
    ASSERT_TRUE(screen->field->isFirstResponder());
    driver->advance(5);
    key(backend->windowId(), SDLK_RETURN);
    driver->advance(0.25);
    EXPECT_EQ(screen->returns, 1);

    // And the server's input still comes at once.
    user->click(button.x + button.w / 2, button.y + button.h / 2);
    EXPECT_TRUE(driver->waitFor([&] { return screen->taps == 2; }, 30));
}

// Events that came in with the reply to a request lie in Xlib's queue, no
// longer on the connection: the main loop asks the window for them before
// it sleeps.
TEST_F(SdlWindow, EventsReadWithAReplyAreSeenAsHeldUntilSdlTakesThem) {
    auto connection = ui::sdl::DisplayConnection::of(SDL_GetWindowFromID(backend->windowId()));
    ASSERT_TRUE(connection);
    (void)backend->pumpEvents();
    EXPECT_FALSE(connection->holdsEvents());
    auto user = person();
    ASSERT_TRUE(user);
    const Box button = onScreen(*screen->button);
    user->click(button.x + button.w / 2, button.y + button.h / 2);
    // A request with a reply: the server sent the click's events before it.
    SDL_Rect usable{};
    (void)SDL_GetDisplayUsableBounds(0, &usable);
    EXPECT_TRUE(connection->holdsEvents());
    EXPECT_GT(backend->pumpEvents(), 0);
    EXPECT_FALSE(connection->holdsEvents());
    driver->runPending();
    EXPECT_EQ(screen->taps, 1);
}

// A picture of two colours, B, G, R, A, rows top first: its left and right
// halves, or the top and bottom halves of its rows.
enum class Split { LeftRight, TopBottom };
std::vector<uint8_t> twoColours(int w, int h, const unsigned char first[3],
                                const unsigned char second[3], Split split) {
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool one = split == Split::LeftRight ? x < w / 2 : y < h / 2;
            const unsigned char* c = one ? first : second;
            uint8_t* p = bgra.data() + (static_cast<size_t>(y) * w + x) * 4;
            p[0] = c[2];
            p[1] = c[1];
            p[2] = c[0];
            p[3] = 255;
        }
    return bgra;
}

std::vector<uint8_t> halves(int w, int h, const unsigned char left[3],
                            const unsigned char right[3]) {
    return twoColours(w, h, left, right, Split::LeftRight);
}

TEST_F(SdlWindow, APictureFromAnotherThreadIsComposedUnderTheViewsAboveIt) {
    auto& video = *screen->video;
    ASSERT_TRUE(video.isComposed()) << "the window composes the shown view";
    const int w = static_cast<int>(296 * backend->scale());
    const int h = static_cast<int>(166 * backend->scale());
    EXPECT_EQ(video.pixelWidth(), w);
    EXPECT_EQ(video.pixelHeight(), h);

    const unsigned char red[3] = {204, 51, 26}, blue[3] = {26, 77, 230};
    const Box v = onScreen(video);
    const Box badge = onScreen(*screen->badge);
    auto near = [](const unsigned char* p, const unsigned char c[3]) {
        return std::abs(p[0] - c[0]) <= 3 && std::abs(p[1] - c[1]) <= 3 &&
               std::abs(p[2] - c[2]) <= 3;
    };
    // The halves above the badge, the badge's black band (right of its
    // text) over the picture, and the focus frame around it.
    auto shows = [&](const Picture& shot, const unsigned char* left, const unsigned char* right) {
        if (shot.width == 0) return ::testing::AssertionFailure() << "no screenshot";
        for (int y : {v.y + 1, v.y + v.h / 2, badge.y - 2}) {
            if (!near(shot.at(v.x + 1, y), left) || !near(shot.at(v.x + v.w / 2 - 1, y), left))
                return ::testing::AssertionFailure() << "left half at row " << y;
            if (!near(shot.at(v.x + v.w / 2 + 1, y), right) ||
                !near(shot.at(v.x + v.w - 2, y), right))
                return ::testing::AssertionFailure() << "right half at row " << y;
        }
        const unsigned char black[3] = {0, 0, 0}, frame[3] = {166, 13, 15};
        for (int x : {badge.x + badge.w * 3 / 4, badge.x + badge.w - 2})
            if (!near(shot.at(x, badge.y + badge.h / 2), black))
                return ::testing::AssertionFailure()
                       << "the badge is not above the picture at " << x;
        if (!near(shot.at(v.x - 2, v.y + v.h / 2), frame))
            return ::testing::AssertionFailure() << "the frame around it";
        return ::testing::AssertionSuccess();
    };
    // Each picture comes from the player's drawing thread; the window
    // draws it when the main loop next runs.
    auto present = [&](const unsigned char* left, const unsigned char* right) {
        std::thread([&] {
            std::vector<uint8_t> bgra = halves(w, h, left, right);
            video.presentPicture(bgra, w, h);
        }).join();
    };
    // Only the work that ran: the driver's own display pass would draw
    // the whole window after it.
    auto until = [&](const unsigned char* left, const unsigned char* right) {
        ::testing::AssertionResult last = ::testing::AssertionFailure();
        for (int i = 0; i < 100 && !last; ++i) {
            base::RunLoop::main().runOnce(false);
            last = shows(server->screenshot(dir.Path("video.ppm")), left, right);
        }
        return last;
    };
    present(red, blue);
    EXPECT_TRUE(until(red, blue));
    // The next picture alone redraws only where pictures changed, and the
    // views above it again.
    present(blue, red);
    EXPECT_TRUE(until(blue, red));

    // The composing follows the view: it stops while the view is hidden or
    // out of the window, and follows its size.
    video.setHidden(true);
    driver->runPending();
    EXPECT_FALSE(video.isComposed());
    video.setHidden(false);
    driver->runPending();
    EXPECT_TRUE(video.isComposed());
    video.setFrame({2, 2, 148, 83});
    driver->runPending();
    EXPECT_EQ(video.pixelWidth(), static_cast<int>(148 * backend->scale()));
    EXPECT_EQ(video.pixelHeight(), static_cast<int>(83 * backend->scale()));
    screen->live->removeFromSuperview();
    driver->runPending();
    EXPECT_FALSE(video.isComposed()) << "out of the window";
}

bool near(const unsigned char* p, const unsigned char c[3], int within = 3) {
    return std::abs(p[0] - c[0]) <= within && std::abs(p[1] - c[1]) <= within &&
           std::abs(p[2] - c[2]) <= within;
}

// A colour at the given share of its levels (under the alert's dimming).
std::array<unsigned char, 3> scaled(const unsigned char c[3], float share) {
    std::array<unsigned char, 3> out{};
    for (int i = 0; i < 3; ++i) out[i] = static_cast<unsigned char>(std::lround(c[i] * share));
    return out;
}

// The player's pictures lag behind a change of the view's size: pictures of
// other sizes than the one the view is composed at are stretched over it as
// they are. One of the same width and another height, or the other way
// round, gets a texture of its own size (put into the old one, its rows
// would be read past the end of the picture: the test runs under
// AddressSanitizer too).
TEST_F(SdlWindow, PicturesOfAnotherSizeAreStretchedOverTheView) {
    auto& video = *screen->video;
    ASSERT_TRUE(video.isComposed());
    const int w = video.pixelWidth(), h = video.pixelHeight();
    const Box v = onScreen(video);
    const Box badge = onScreen(*screen->badge);
    ASSERT_GT(badge.y, v.y + v.h * 3 / 4) << "the badge lies below the rows looked at";
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{w, h},         {w, h / 2},     {w, h * 2}, {w / 2, h * 2},
                          {w * 2, h * 2}, {w * 2, h / 3}, {w, h}};
    int k = 0;
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        // Other colours each time: a picture left on the screen is not taken
        // for the new one.
        ++k;
        const unsigned char top[3] = {static_cast<unsigned char>(40 + 20 * k), 200, 30},
                            bottom[3] = {30, static_cast<unsigned char>(40 + 20 * k), 220};
        std::thread([&] {
            std::vector<uint8_t> bgra =
                twoColours(size.width, size.height, top, bottom, Split::TopBottom);
            video.presentPicture(bgra, size.width, size.height);
        }).join();
        bool shown = false;
        Picture shot;
        for (int i = 0; i < 100 && !shown; ++i) {
            base::RunLoop::main().runOnce(false);
            shot = server->screenshot(dir.Path("sizes.ppm"));
            shown = shot.width > 0;
            for (int x : {v.x + 1, v.x + v.w / 2, v.x + v.w - 2}) {
                shown = shown && near(shot.at(x, v.y + 1), top) &&
                        near(shot.at(x, v.y + v.h / 2 - 3), top) &&
                        near(shot.at(x, v.y + v.h / 2 + 3), bottom) &&
                        near(shot.at(x, v.y + v.h * 3 / 4), bottom);
            }
        }
        EXPECT_TRUE(shown) << "the picture's two bands over the view's two halves";
    }
}

// An alert lies above every view, the live windows' pictures too: new
// pictures that come while it is open are drawn under it and dimmed as the
// rest of the window, and the alert's box keeps its own pixels where it
// covers the video; the window then shows what a paint of the whole window
// shows.
TEST_F(SdlWindow, AnAlertOverTheVideoKeepsItsPixelsAsNewPicturesComeUnderIt) {
    auto& video = *screen->video;
    const int w = video.pixelWidth(), h = video.pixelHeight();
    const Box v = onScreen(video);
    auto alert = base::make<ui::AlertView>("Alarm", "Motion on channel 1", nullptr, "Confirm");
    alert->show();
    driver->runPending();
    // The box is 280 points wide and centred: one line of text and a row of
    // buttons make it 130 high. Its band above the title, inside its 2-point
    // border, lies over the video.
    const float s = backend->scale();
    const Box strip{sx(24), sy((480 - 130) / 2.0f + 4), static_cast<int>(272 * s),
                    static_cast<int>(8 * s)};
    ASSERT_GT(strip.y, v.y + 4);
    ASSERT_LT(strip.y + strip.h, v.y + v.h) << "the fixture puts the box on the video";
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("picture " + std::to_string(k + 1));
        const unsigned char left[3] = {static_cast<unsigned char>(200 - 40 * k), 60, 30},
                            right[3] = {20, 90, static_cast<unsigned char>(120 + 30 * k)};
        std::thread([&] {
            std::vector<uint8_t> bgra = halves(w, h, left, right);
            video.presentPicture(bgra, w, h);
        }).join();
        // The new picture, dimmed (black at 0.45 over the window), above
        // the box.
        const auto dimLeft = scaled(left, 0.55f), dimRight = scaled(right, 0.55f);
        Picture shot;
        bool shown = false;
        for (int i = 0; i < 100 && !shown; ++i) {
            base::RunLoop::main().runOnce(false);
            shot = server->screenshot(dir.Path("alert.ppm"));
            shown = shot.width > 0 && near(shot.at(v.x + 2, v.y + 2), dimLeft.data(), 4) &&
                    near(shot.at(v.x + v.w - 3, v.y + 2), dimRight.data(), 4);
        }
        ASSERT_TRUE(shown) << "the new picture under the alert";
        // The box: 0.1, 0.16, 0.33 at 0.95 over the dimmed picture.
        const unsigned char box[3] = {24, 39, 80};
        int inBox = 0;
        for (int y = strip.y; y < strip.y + strip.h; ++y)
            for (int x = strip.x; x < strip.x + strip.w; ++x) inBox += near(shot.at(x, y), box, 8);
        EXPECT_EQ(inBox, strip.w * strip.h) << "the alert's box where it lies over the video";
        // A paint of the whole window (no new picture) leaves every pixel.
        driver->runPending();
        const Picture whole = server->screenshot(dir.Path("whole.ppm"));
        ASSERT_GT(whole.width, 0);
        EXPECT_TRUE(windowPixels(shot) == windowPixels(whole))
            << "the window differs from its whole paint";
    }
    alert->dismissWithClickedButtonIndex(0, false);
}

// A pass for new pictures redraws only where they lie, from the picture
// that hides what lies under it there where there is one: what it leaves on
// the screen is what a paint of the whole window shows. Scenes of the live
// window with views above its picture, translucent ones, a translucent
// picture, one cut by the view it lies in, pictures over pictures.
struct Fed {
    Ref<ui::PictureView> view;
    std::optional<ui::Point> probe;  // a point where it shows (in its own coordinates)
};
struct Scene {
    const char* name;
    std::function<std::vector<Fed>(SampleLive&)> setup;
};

Ref<ui::PictureView> pictureIn(ui::View& parent, ui::Rect frame) {
    auto v = base::make<ui::PictureView>(frame);
    parent.addSubview(v);
    return v;
}

const Scene kScenes[] = {
    {"the badge over the picture",
     [](SampleLive& s) {
         return std::vector<Fed>{{s.video, ui::Point{220, 60}}};
     }},
    {"a translucent view over the picture",
     [](SampleLive& s) {
         auto veil = base::make<ui::View>(ui::Rect(20, 100, 150, 100));
         veil->setBackgroundColor(ui::Color::white(1, 0.5f));
         s.view()->addSubview(veil);
         return std::vector<Fed>{{s.video, ui::Point{220, 60}}};
     }},
    {"a translucent picture",
     [](SampleLive& s) {
         s.video->setAlpha(0.6f);
         return std::vector<Fed>{{s.video, ui::Point{220, 60}}};
     }},
    {"a picture cut by the view it lies in",
     [](SampleLive& s) {
         s.live->setClipsToBounds(true);
         s.video->setFrame({2, 100, 296, 166});
         return std::vector<Fed>{{s.video, ui::Point{220, 30}}};
     }},
    {"a picture over part of another",
     [](SampleLive& s) {
         auto cover = pictureIn(*s.view(), {40, 120, 120, 80});
         return std::vector<Fed>{{s.video, ui::Point{220, 60}}, {cover, ui::Point{60, 40}}};
     }},
    {"a picture over all of another",
     [](SampleLive& s) {
         auto cover = pictureIn(*s.view(), {4, 90, 312, 180});
         return std::vector<Fed>{{s.video, std::nullopt}, {cover, ui::Point{150, 20}}};
     }},
    {"a picture half off the window",
     [](SampleLive& s) {
         auto edge = pictureIn(*s.view(), {240, 300, 160, 90});
         return std::vector<Fed>{{edge, ui::Point{40, 40}}};
     }},
};

class PartialPaint : public SdlWindow, public ::testing::WithParamInterface<Scene> {};

TEST_P(PartialPaint, LeavesWhatAPaintOfTheWholeWindowShows) {
    const std::vector<Fed> fed = GetParam().setup(*screen);
    driver->runPending();
    for (const Fed& f : fed) ASSERT_TRUE(f.view->isComposed());
    // The first pictures make the views' textures; the later ones come to
    // views that show a picture already.
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("pictures " + std::to_string(k + 1));
        const Picture before = server->screenshot(dir.Path("before.ppm"));
        ASSERT_GT(before.width, 0);
        for (size_t i = 0; i < fed.size(); ++i) {
            const int w = fed[i].view->pixelWidth(), h = fed[i].view->pixelHeight();
            const unsigned char left[3] = {static_cast<unsigned char>(60 + 60 * k),
                                           static_cast<unsigned char>(40 + 90 * i), 200},
                                right[3] = {30, static_cast<unsigned char>(200 - 50 * k),
                                            static_cast<unsigned char>(20 + 100 * i)};
            ui::PictureView& view = *fed[i].view;
            std::thread([&] {
                std::vector<uint8_t> bgra = halves(w, h, left, right);
                view.presentPicture(bgra, w, h);
            }).join();
        }
        // Until each new picture shows where it is seen.
        Picture parts;
        bool changed = false;
        for (int i = 0; i < 100 && !changed; ++i) {
            base::RunLoop::main().runOnce(false);
            parts = server->screenshot(dir.Path("parts.ppm"));
            changed = parts.width > 0;
            for (const Fed& f : fed) {
                if (!f.probe) continue;
                const ui::Point p = f.view->convertToWindow(*f.probe);
                const int x = sx(p.x), y = sy(p.y);
                changed =
                    changed && !std::equal(parts.at(x, y), parts.at(x, y) + 3, before.at(x, y));
            }
        }
        ASSERT_TRUE(changed) << "the new pictures are not shown";
        driver->runPending();
        const Picture whole = server->screenshot(dir.Path("whole.ppm"));
        const std::vector<unsigned char> a = windowPixels(parts), b = windowPixels(whole);
        ASSERT_FALSE(a.empty());
        size_t differ = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); i += 3)
            differ += !std::equal(a.begin() + i, a.begin() + i + 3, b.begin() + i);
        EXPECT_EQ(differ, 0u) << "pixels where the passes for the new pictures left another "
                                 "window than a paint of the whole window";
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, PartialPaint, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                             return caseName(info.param.name);
                         });

// One colour over a whole picture, B, G, R, A.
std::vector<uint8_t> solid(int w, int h, const unsigned char c[3]) {
    return halves(w, h, c, c);
}

// Two live windows side by side, 4 points apart as the live view puts them:
// the left one fed by a thread that hands over picture after picture, the
// right one now and then a picture from a thread of its own, at any moment
// of the window's passes for the left one. A pass that puts one window's
// picture must leave the other's newest picture for a pass of its own: each
// picture handed to the right window is shown.
TEST_F(SdlWindow, APictureHandedDuringANeighboursPassIsShown) {
    screen->live->setHidden(true);
    screen->table->setHidden(true);
    auto left = base::make<ui::PictureView>(ui::Rect(10, 290, 148, 90));
    auto right = base::make<ui::PictureView>(ui::Rect(162, 290, 148, 90));
    screen->view()->addSubview(left);
    screen->view()->addSubview(right);
    driver->runPending();
    ASSERT_TRUE(left->isComposed());
    ASSERT_TRUE(right->isComposed());
    auto colour = [](int k, unsigned char c[3]) {
        c[0] = static_cast<unsigned char>(30 + (k * 53) % 200);
        c[1] = static_cast<unsigned char>(30 + (k * 97) % 200);
        c[2] = static_cast<unsigned char>(30 + (k * 31) % 200);
    };
    auto near = [](const unsigned char* p, const unsigned char c[3]) {
        return std::abs(p[0] - c[0]) <= 3 && std::abs(p[1] - c[1]) <= 3 &&
               std::abs(p[2] - c[2]) <= 3;
    };
    // The sizes read here: the main thread sets them again at every pass.
    const int w = left->pixelWidth(), h = left->pixelHeight();
    ASSERT_EQ(right->pixelWidth(), w);
    ASSERT_EQ(right->pixelHeight(), h);
    auto hand = [&](ui::PictureView& v, int k) {
        unsigned char c[3];
        colour(k, c);
        std::vector<uint8_t> bgra = solid(w, h, c);
        v.presentPicture(bgra, w, h);
    };
    auto shows = [&](ui::PictureView& v, int k) {
        unsigned char c[3];
        colour(k, c);
        const Box b = onScreen(v);
        const Picture shot = server->screenshot(dir.Path("two.ppm"));
        return shot.width > 0 && near(shot.at(b.x + b.w / 2, b.y + b.h / 2), c);
    };
    std::atomic<bool> stop{false};
    std::atomic<int> leftLast{0};
    std::thread feed([&] {
        for (int k = 1; !stop; ++k) {
            hand(*left, k);
            leftLast = k;
            std::this_thread::yield();
        }
    });
    // When the right picture comes during a pass decides whether it is
    // missed: many rounds, each handing it at another moment.
    int missed = -1;
    for (int round = 0; round < 40 && missed < 0; ++round) {
        const int k = 1000 + round;
        std::atomic<bool> handed{false};
        const int after = leftLast + 5;
        std::thread one([&] {
            while (leftLast < after) std::this_thread::yield();
            hand(*right, k);
            handed = true;
        });
        while (!handed || leftLast < after + 20) base::RunLoop::main().runOnce(false);
        one.join();
        bool shown = false;
        for (int i = 0; i < 50 && !shown; ++i) {
            base::RunLoop::main().runOnce(false);
            shown = shows(*right, k);
        }
        if (!shown) missed = round;
    }
    stop = true;
    feed.join();
    EXPECT_EQ(missed, -1) << "the right window never showed the picture of that round";
    bool shown = false;
    for (int i = 0; i < 50 && !shown; ++i) {
        base::RunLoop::main().runOnce(false);
        shown = shows(*left, leftLast);
    }
    EXPECT_TRUE(shown) << "the left window shows its last picture";
}

// An offscreen painter makes its renderer anew for a window of another
// size, and SDL frees the old renderer's textures with it: the paint at the
// new size still shows the label's text, a table row's text and the video's
// picture, drawn from textures of the new renderer.
TEST(OffscreenPainter, AWindowOfAnotherSizeShowsItsTextsAndPictureAgain) {
    Driver driver(withTestResources());
    std::string why;
    auto painter = ui::SdlBackend::openOffscreen(&why);
    ASSERT_TRUE(painter) << why;
    auto screen = base::make<SampleLive>();
    driver.show(screen);
    ui::Window& window = driver.window();
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
    // The first paint composes the video view; its picture comes after.
    ASSERT_TRUE(painter->paintOffscreen(window, &rgb, &width, &height));
    ASSERT_TRUE(screen->video->isComposed());
    const int pw = screen->video->pixelWidth(), ph = screen->video->pixelHeight();
    const unsigned char red[3] = {204, 51, 26}, blue[3] = {26, 77, 230};
    std::vector<uint8_t> bgra = halves(pw, ph, red, blue);
    screen->video->presentPicture(bgra, pw, ph);
    const float scale = painter->scale();
    // The share of dark pixels in a view's rectangle, and the colour at a
    // point of the video, in the last paint.
    auto dark = [&](const ui::View& v) {
        const ui::Point o = v.convertToWindow({0, 0});
        const int x0 = static_cast<int>(o.x * scale), y0 = static_cast<int>(o.y * scale);
        const int w = static_cast<int>(v.frame().width() * scale);
        const int h = static_cast<int>(v.frame().height() * scale);
        int n = 0;
        for (int y = y0; y < y0 + h && y < height; ++y)
            for (int x = x0; x < x0 + w && x < width; ++x) {
                const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
                n += p[0] + p[1] + p[2] < 3 * 96 ? 1 : 0;
            }
        return static_cast<double>(n) / std::max(1, w * h);
    };
    auto videoAt = [&](float fx) {
        const ui::Point o = screen->video->convertToWindow(
            {screen->video->frame().width() * fx, screen->video->frame().height() / 3});
        const int x = static_cast<int>(o.x * scale), y = static_cast<int>(o.y * scale);
        const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const std::array<int, 3> left{red[0], red[1], red[2]}, right{blue[0], blue[1], blue[2]};
    auto row = driver.cell(screen->table, {0, 2});
    ASSERT_TRUE(row);
    for (const float grow : {0.0f, 40.0f, 0.0f}) {
        SCOPED_TRACE("window grown by " + std::to_string(static_cast<int>(grow)));
        window.setFrame({0, 0, 320 + grow, 480 + grow});
        ASSERT_TRUE(painter->paintOffscreen(window, &rgb, &width, &height));
        ASSERT_EQ(width, static_cast<int>(std::lround((320 + grow) * scale)));
        EXPECT_GT(dark(*screen->label), 0.005) << "the label shows its text";
        EXPECT_GT(dark(*row->textLabel()), 0.005) << "the third row shows its text";
        EXPECT_EQ(videoAt(0.25f), left) << "the picture's left half";
        EXPECT_EQ(videoAt(0.75f), right) << "the picture's right half";
    }
}

}  // namespace

ORVO_DEFINE_CLASS(SampleLive, ui::ViewController,
                  [](base::ClassInfo& c) { c.action("connect:", &SampleLive::connect); })
