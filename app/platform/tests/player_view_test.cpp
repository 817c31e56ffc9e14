// The view the player draws into: its host view follows the view's size and
// hidden flag; while a window backend composes the view, the host draws at
// the backend's pixels and hands every picture on to the view, which wakes
// the backend; without a display a live channel's picture is drawn off
// screen at the view's size.
#include <gtest/gtest.h>

#include <atomic>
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
    void MovedToHost(mp::CHostView*) override {}
    bool ReadPixels(std::vector<uint8_t>*, int32_t*, int32_t*) override { return false; }
    mp::MP_VIEW_RECT frame{};
    int layouts = 0;
};

bool sameRect(const mp::MP_VIEW_RECT& a, const mp::MP_VIEW_RECT& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// A picture as the GL view hands it over: every byte the same.
bool handOver(mp::CHostView* host, int32_t w, int32_t h, uint8_t value) {
    mp::MP_HOST_PICTURE p;
    p.bgra.assign(static_cast<size_t>(w) * h * 4, value);
    p.width = w;
    p.height = h;
    return host->DeliverPicture(p);
}

TEST(PlayerView, TheHostFollowsTheViewAndHandsPicturesOnWhileComposed) {
    auto view = base::make<ui::PlayerView>(ui::Rect(10, 20, 176, 144));
    mp::CHostView* host = view->hostView();
    EXPECT_TRUE(sameRect(host->Frame(), {0, 0, 176, 144})) << "at the origin, in the view's size";
    Child child;
    child.frame = {0, 0, 176, 144};
    host->AddSubview(&child);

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

    EXPECT_FALSE(handOver(host, 320, 240, 7)) << "nobody composes: the host keeps its pictures";
    EXPECT_EQ(view->pictureSerial(), 0u);

    // Composed at two pixels per point: the host draws at those pixels and
    // each picture reaches the view and wakes the backend.
    std::atomic<int> wakes{0};
    view->backendCompose(640, 480, [&] { ++wakes; });
    EXPECT_TRUE(sameRect(host->Frame(), {0, 0, 640, 480}));
    EXPECT_TRUE(sameRect(child.frame, {0, 0, 640, 480}));
    view->setFrame({0, 0, 100, 100});  // the backend's pixels hold until it tells
    EXPECT_TRUE(sameRect(host->Frame(), {0, 0, 640, 480}));
    EXPECT_TRUE(handOver(host, 640, 480, 1));
    EXPECT_TRUE(handOver(host, 640, 480, 2));
    EXPECT_EQ(wakes, 2);
    ui::PictureView::Picture taken;
    ASSERT_TRUE(view->takePicture(&taken));
    EXPECT_EQ(taken.serial, 2u);
    EXPECT_EQ(taken.width, 640);
    ASSERT_EQ(taken.bgra.size(), 640u * 480 * 4);
    EXPECT_EQ(taken.bgra[0], 2) << "the newest";
    EXPECT_FALSE(view->takePicture(&taken)) << "nothing newer";
    view->backendCompose(200, 200, [&] { wakes += 100; });
    EXPECT_TRUE(sameRect(host->Frame(), {0, 0, 200, 200}));
    EXPECT_TRUE(handOver(host, 200, 200, 3));
    EXPECT_EQ(wakes, 3) << "the first wake holds while composed";

    view->backendStopComposing();
    EXPECT_FALSE(handOver(host, 200, 200, 4));
    EXPECT_EQ(wakes, 3);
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
    EXPECT_FALSE(video->isComposed()) << "no window backend";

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
