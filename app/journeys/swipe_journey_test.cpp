// Deleting in the window: devices, favourite channels and bookmarks go by a
// swipe across their row. With the mouse a swipe is a horizontal
// press-drag-release across the row, either way: the row shows its red
// delete control at its right end (over the detail button), the row and
// the store stay as they were, and a click on the control deletes the row
// and its record. A drag is never a tap: one that ends on the detail button
// opens no detail screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "OrvoWindow.h"

namespace {

using journey::OrvoWindow;
using journey::Picture;

constexpr float kTop = journey::kContentTop;
constexpr float kRow = 44;
// The delete control: 64 x 30 points, 8 from the row's right end, in the
// row's middle.
constexpr float kControlX = 320 - 8 - 64, kControlW = 64, kControlY = 7, kControlH = 30;

// The control's red above its title, in the row whose top lies at `rowTop`.
bool showsDelete(const OrvoWindow& w, const Picture& p, float rowTop) {
    return journey::colourShare(p,
                                w.pixels(kControlX + 4, rowTop + kControlY + 2, kControlW - 8, 4),
                                214, 33, 28, 24) > 0.8;
}

// The title "Delete" on the control, white on the red.
bool readsDelete(OrvoWindow& w, const Picture& p, float rowTop) {
    return journey::showsWholeOrEllipsized(
        p, w.pixels(kControlX, rowTop + kControlY, kControlW, kControlH), "Delete", 15, true,
        w.scratch("t.ppm"));
}

bool eventually(const std::function<bool()>& done) {
    return xsession::waitUntil(done, journey::kPatience, 0.2);
}

TEST(SwipeJourney, ADragAcrossADeviceRowEitherWayShowsDeleteWhichDeletesTheDevice) {
    journey::Launch launch;
    launch.devices = {journey::addDevice("Gate"), journey::addDevice("Yard"),
                      journey::addDevice("Shed")};
    ORVO_JOURNEY_WINDOW(w, launch);
    ASSERT_TRUE(w.openFromMenu(2, "Devices"));
    const Picture list = w.settled();
    EXPECT_FALSE(showsDelete(w, list, kTop)) << "a delete control before any swipe";

    // Left to right across the first row, ending on its detail button.
    w.drag(40, kTop + kRow / 2, 306, kTop + kRow / 2, 16);
    ASSERT_TRUE(w.waitFor([&](const Picture& p) { return showsDelete(w, p, kTop); }))
        << "the swipe shows no delete control";
    const Picture swiped = w.settled();
    w.keep(swiped, "delete-control");
    EXPECT_TRUE(readsDelete(w, swiped, kTop));
    EXPECT_TRUE(w.showsTitle(swiped, "Devices")) << "the drag was taken as a tap";
    EXPECT_FALSE(showsDelete(w, swiped, kTop + kRow)) << "the next row shows a control too";
    EXPECT_EQ(journey::readStore(w.documents()).devices,
              (std::vector<std::string>{"Gate", "Yard", "Shed"}))
        << "the swipe alone deleted";

    // The control deletes the device: its row goes, the next moves up.
    w.click(kControlX + kControlW / 2, kTop + kControlY + kControlH / 2);
    EXPECT_TRUE(eventually([&] {
        return journey::readStore(w.documents()).devices ==
               std::vector<std::string>{"Yard", "Shed"};
    })) << "the device is still stored";
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return !showsDelete(w, p, kTop) &&
               journey::showsText(p, w.pixels(70, kTop + 10, 150, 24), "Yard", 16, false,
                                  w.scratch("t.ppm"));
    })) << "the deleted row is still listed";
    w.keep("one-deleted");

    // Right to left across the new first row; a click beside the control
    // takes it away and deletes nothing.
    w.drag(280, kTop + kRow / 2, 30, kTop + kRow / 2, 16);
    ASSERT_TRUE(w.waitFor([&](const Picture& p) { return showsDelete(w, p, kTop); }));
    w.click(120, kTop + kRow / 2);
    ASSERT_TRUE(w.waitFor([&](const Picture& p) { return !showsDelete(w, p, kTop); }))
        << "a click beside the control leaves it";
    EXPECT_TRUE(w.showsTitle(w.settled(), "Devices"));
    EXPECT_EQ(journey::readStore(w.documents()).devices.size(), 2u);
    // Again, and this time the control.
    w.drag(280, kTop + kRow / 2, 30, kTop + kRow / 2, 16);
    ASSERT_TRUE(w.waitFor([&](const Picture& p) { return showsDelete(w, p, kTop); }));
    w.click(kControlX + kControlW / 2, kTop + kControlY + kControlH / 2);
    EXPECT_TRUE(eventually([&] {
        return journey::readStore(w.documents()).devices == std::vector<std::string>{"Shed"};
    }));

    // The next start lists what is left.
    w.relaunch();
    ASSERT_TRUE(w.openFromMenu(2, "Devices"));
    EXPECT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::showsText(p, w.pixels(70, kTop + 10, 150, 24), "Shed", 16, false,
                                  w.scratch("t.ppm")) &&
               journey::plain(p, w.pixels(0, kTop + kRow + 2, 320, kRow - 4));
    }));
}

TEST(SwipeJourney, FavouriteChannelsAndBookmarksGoByADragAcrossTheirRows) {
    journey::Launch launch;
    launch.devices = {journey::addDevice("Gate")};
    launch.favourites = {{0, 0}, {0, 1}};
    journey::StoredBookmark all;
    all.name = "All four";
    all.windows = {{{0, 0}, {0, 1}, {0, 2}, {0, 3}}};
    launch.bookmarks = {all};
    ORVO_JOURNEY_WINDOW(w, launch);
    ASSERT_TRUE(w.openFromMenu(3, "Favorites"));
    // The list lies under the two buttons (36 points).
    const float first = kTop + 36;
    const auto firstRowReads = [&](const std::string& text) {
        return w.waitFor([&](const Picture& p) {
            return journey::showsText(p, w.pixels(80, first + 10, 200, 24), text, 16, false,
                                      w.scratch("t.ppm"));
        });
    };
    // A drag across the first row from x to x2 shows its control; the row
    // and the store stay until a click on the control.
    const auto swipeAndDelete = [&](float x, float x2, const std::string& what,
                                    const std::function<std::size_t()> stored) {
        SCOPED_TRACE(what);
        const std::size_t before = stored();
        w.drag(x, first + kRow / 2, x2, first + kRow / 2, 16);
        ASSERT_TRUE(w.waitFor([&](const Picture& p) { return showsDelete(w, p, first); }))
            << "the swipe shows no delete control";
        w.keep(what + "-delete-control");
        EXPECT_EQ(stored(), before) << "the swipe alone deleted";
        w.click(kControlX + kControlW / 2, first + kControlY + kControlH / 2);
        EXPECT_TRUE(eventually([&] { return stored() == before - 1; })) << "still stored";
    };
    const auto favourites = [&] { return journey::readStore(w.documents()).favourites.size(); };
    const auto bookmarks = [&] { return journey::readStore(w.documents()).bookmarks.size(); };

    ASSERT_TRUE(firstRowReads("Gate - Channel 1")) << "the favourites are not listed";
    ASSERT_NO_FATAL_FAILURE(swipeAndDelete(60, 290, "favourite", favourites));
    EXPECT_EQ(journey::readStore(w.documents()).favourites,
              std::vector<std::string>{"Gate/Channel 2"});
    EXPECT_TRUE(firstRowReads("Gate - Channel 2"));

    // The bookmarks, right to left.
    w.click(240, kTop + 18);
    ASSERT_TRUE(firstRowReads("All four")) << "the bookmarks are not listed";
    ASSERT_NO_FATAL_FAILURE(swipeAndDelete(290, 40, "bookmark", bookmarks));
    EXPECT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::plain(p, w.pixels(0, first + 2, 320, kRow - 4));
    })) << "the bookmark is still listed";
    w.keep("bookmark-deleted");
}

}  // namespace
