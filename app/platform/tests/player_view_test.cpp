// The view the player draws into: its host view follows the view's size,
// hidden flag and native surface, and lets go of a surface's window before
// the window backend destroys it; without a display a live channel's
// picture is drawn off screen at the view's size.
#include <gtest/gtest.h>

#include <cstdlib>

#include "live_player.h"
#include <orvo/testing/Driver.h>
#include <orvo/ui/PlayerView.h>
#include "test_resources.h"

namespace base = orvo::base;
namespace ui = orvo::ui;
using base::Ref;

namespace {

// A child of the host, as the player's GL view is one.
class Child : public mp::CChildView {
public:
    mp::MP_VIEW_RECT Frame() const override { return frame; }
    void SetFrame(const mp::MP_VIEW_RECT& f) override { frame = f; }
    uint32_t AutoresizingMask() const override { return 18; }
    void LayoutSubviews() override { ++layouts; }
    void MovedToHost(mp::CHostView* host) override {
        windows.push_back(host ? host->NativeWindow() : 0);
    }
    bool ReadPixels(std::vector<uint8_t>*, int32_t*, int32_t*) override { return false; }
    mp::MP_VIEW_RECT frame{};
    int layouts = 0;
    std::vector<unsigned long> windows;
};

bool sameRect(const mp::MP_VIEW_RECT& a, const mp::MP_VIEW_RECT& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(PlayerView, TheHostFollowsTheViewAndItsSurface) {
    auto view = base::make<ui::PlayerView>(ui::Rect(10, 20, 176, 144));
    mp::CHostView* host = view->hostView();
    EXPECT_TRUE(sameRect(host->Frame(), {0, 0, 176, 144})) << "at the origin, in the view's size";
    Child child;
    child.frame = {0, 0, 176, 144};
    host->AddSubview(&child);
    ASSERT_EQ(child.windows, std::vector<unsigned long>{0});

    view->setFrame({0, 0, 320, 240.4f});
    EXPECT_TRUE(sameRect(host->Frame(), {0, 0, 320, 240}));
    EXPECT_TRUE(sameRect(child.frame, {0, 0, 320, 240})) << "a flexible child resizes with it";
    EXPECT_EQ(child.layouts, 1);
    view->setFrame({5, 5, 320, 240});  // moved only: nothing to lay out
    EXPECT_EQ(child.layouts, 1);

    view->setHidden(true);
    EXPECT_TRUE(host->IsHidden());
    view->setHidden(false);
    EXPECT_FALSE(host->IsHidden());

    // A surface is in pixels (two per point here) and brings its window.
    view->backendSetSurface({":7", 0x2a00005, 640, 480});
    EXPECT_TRUE(sameRect(host->Frame(), {0, 0, 640, 480}));
    EXPECT_EQ(host->NativeWindow(), 0x2a00005u);
    EXPECT_EQ(child.windows, (std::vector<unsigned long>{0, 0x2a00005}));
    EXPECT_TRUE(sameRect(child.frame, {0, 0, 640, 480})) << "made at its size before it moves in";
    view->setFrame({0, 0, 100, 100});  // the surface's size holds until the backend tells
    EXPECT_TRUE(sameRect(host->Frame(), {0, 0, 640, 480}));
    view->backendSetSurface({":7", 0x2a00005, 200, 200});
    EXPECT_TRUE(sameRect(host->Frame(), {0, 0, 200, 200}));
    EXPECT_EQ(child.windows.size(), 2u) << "the same window";

    // The window is let go of before the listener hears it go.
    unsigned long whileTold = 1;
    view->setSurfaceListener([&](const ui::NativeSurface&) { whileTold = host->NativeWindow(); });
    view->backendSetSurface({});
    EXPECT_EQ(whileTold, 0u);
    ASSERT_FALSE(child.windows.empty());
    EXPECT_EQ(child.windows.back(), 0u);
    EXPECT_TRUE(sameRect(host->Frame(), {0, 0, 100, 100})) << "back to its size in points";
    host->RemoveSubview(&child);
}

TEST(PlayerView, WithoutADisplayALiveChannelIsDrawnOffScreen) {
    unsetenv("DISPLAY");
    peers::TempDir dir;
    const videopath::PathStream stream = live_player::makeStream(dir);
    ASSERT_EQ(stream.rgb.size(), 50u);
    orvo::testing::Driver driver(withTestResources());
    auto screen = base::make<ui::ViewController>();
    auto root = base::make<ui::View>(ui::Rect(0, 0, 320, 460));
    auto video = base::make<ui::PlayerView>(ui::Rect(20, 40, 176, 144));
    root->addSubview(video);
    screen->setView(root);
    driver.show(screen);
    EXPECT_FALSE(video->surface()) << "no window backend";

    live_player::Player player;
    uint32_t frame = 0;
    ASSERT_TRUE(player.playUntilShown(video->hostView(), stream, 20, &frame));
    ASSERT_EQ(video->hostView()->Subviews().size(), 1u);
    std::vector<uint8_t> rgba;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(video->hostView()->Subviews()[0]->ReadPixels(&rgba, &w, &h));
    ASSERT_EQ(w, 176);
    ASSERT_EQ(h, 144);
    EXPECT_TRUE(live_player::showsFrame(rgba, stream, frame));
}

}  // namespace
