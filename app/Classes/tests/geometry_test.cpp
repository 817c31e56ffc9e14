// The geometry table: spot checks of both idioms' values, rows that differ by
// a point from their neighbours, rows shared by both idioms, and the colours.
#include <gtest/gtest.h>

#include "ZanUIDec.h"

namespace app = orvo::app;
namespace ui = orvo::ui;
using orvo::base::make;

namespace {

// One table row: a name for failure traces, a pointer to a const accessor that returns its
// rectangle by value, and the rectangles expected on each idiom. The values are plain aggregates
// filled by position, with tablet before phone. Both have the same type, so a swapped pair would
// still compile and show up only as a failed comparison.
struct RectCase {
    const char* row;
    // Stored as a member pointer so that one row can be read from two different tables, the
    // tablet's and the phone's.
    ui::Rect (app::ZanUIDec::*get)() const;
    ui::Rect tablet;
    ui::Rect phone;
};

// Rectangles are x, y, width, height. Window 3 in portrait shows how they fit together: on the
// tablet 385 + 383 = 768 and 427 + 425 = 852, the far corner of the 768 by 852 portrait screen
// checked further down.
const RectCase kRects[] = {
    {"channel config key label",
     &app::ZanUIDec::m_ChannelConfigKeyLabelRect,
     {36, 10, 160, 21},
     {10, 10, 120, 21}},
    {"channel config value",
     &app::ZanUIDec::m_ChannelConfigValLabelRect,
     {200, 10, 475, 21},
     {150, 10, 140, 21}},
    {"second key label",
     &app::ZanUIDec::m_ChannelConfigSecondKeyLabelRect,
     {10, 10, 200, 21},
     {10, 10, 200, 21}},
    {"device key label",
     &app::ZanUIDec::m_DeviceKeyLabelRect,
     {36, 10, 160, 21},
     {16, 10, 120, 21}},
    {"device value text field",
     &app::ZanUIDec::m_DeviceValTextFieldRect,
     {200, 10, 450, 21},
     {140, 10, 158, 21}},
    {"window 3, four, portrait",
     &app::ZanUIDec::m_RealPlayView3FourPortraitScreenRC,
     {385, 427, 383, 425},
     {161, 155, 159, 153}},
    // Window 0 of the tablet's landscape grid starts at 1,1 while window 2 starts at x 0.
    {"window 0, four, landscape",
     &app::ZanUIDec::m_RealPlayView0FourLandscapeScreenRC,
     {1, 1, 510, 372},
     {0, 0, 239, 149}},
    {"window 2, four, landscape",
     &app::ZanUIDec::m_RealPlayView2FourLandscapeScreenRC,
     {0, 375, 510, 372},
     {0, 151, 239, 149}},
    {"one window, landscape",
     &app::ZanUIDec::m_RealPlayViewOneLandscapeScreenRC,
     {2, 2, 1021, 745},
     {0, 0, 480, 300}},
    {"video area, one, portrait",
     &app::ZanUIDec::m_RealPlayViewOnePortraitLiveWndRC,
     {4, 100, 760, 600},
     {1, 16, 318, 260}},
    {"playback view, portrait",
     &app::ZanUIDec::m_PlaybackViewOnePortraitScreenRC,
     {0, 157, 768, 570},
     {0, 50, 320, 290}},
    {"playback view, landscape",
     &app::ZanUIDec::m_PlaybackViewOneLandscapeScreenRC,
     {0, 0, 1024, 748},
     {0, 0, 480, 300}},
    {"playback restart button, landscape",
     &app::ZanUIDec::m_PlaybackViewOneLandscapeRestartBtnRC,
     {501, 276, 67, 67},
     {204, 122, 67, 67}},
    {"playback toolbar, hidden end",
     &app::ZanUIDec::m_FullScreenRecPlayToolBarStartRc,
     {0, 800, 1024, 117},
     {0, 300, 480, 78}},
    {"PTZ right, portrait",
     &app::ZanUIDec::m_RealPlayViewPortraitPTZRightRC,
     {738, 413, 26, 26},
     {295, 118, 26, 26}},
    {"PTZ down, landscape",
     &app::ZanUIDec::m_RealPlayViewLandscapePTZDownRC,
     {499, 720, 26, 26},
     {227, 274, 26, 26}},
    {"recording point, four, landscape",
     &app::ZanUIDec::m_RealPlayViewFourLandscapeRecPointRC,
     {318, 2, 3, 3},
     {318, 2, 3, 3}},
    {"select-channel button, four, landscape",
     &app::ZanUIDec::m_RealPlayViewFourLandscapeSelChanBtnRC,
     {95, 50, 50, 66},
     {95, 50, 50, 66}},
    {"channel-name label, one, portrait",
     &app::ZanUIDec::m_RealPlayViewOnePortraitChanNameLabRC,
     {0, 764, 768, 52},
     {0, 280, 320, 23}},
    {"brightness panel, open",
     &app::ZanUIDec::m_BrightPanelStopRc,
     {20, 100, 281, 68},
     {20, 100, 281, 68}},
    {"full-screen toolbar, shown",
     &app::ZanUIDec::m_FullScreenToolBarStopRc,
     {318, 650, 388, 57},
     {45, 230, 390, 57}},
    {"bookmark panel, landscape",
     &app::ZanUIDec::m_FullScreenBookmarkPanelRc,
     {371, 325, 281, 68},
     {100, 50, 281, 68}},
    {"segmented control", &app::ZanUIDec::m_SegmentedControlRc, {0, 0, 90, 35}, {0, 0, 90, 35}},
};

// Compares the four components as floats, with the small tolerance of EXPECT_FLOAT_EQ, so a value
// computed by division still matches.
void expectColour(const orvo::base::Ref<ui::Color>& c, float r, float g, float b, float a) {
    // Stops before the null pointer is read below. A fatal assertion leaves only this helper, so
    // the calling test is marked failed but carries on.
    ASSERT_NE(c, nullptr);
    EXPECT_FLOAT_EQ(c->red, r);
    EXPECT_FLOAT_EQ(c->green, g);
    EXPECT_FLOAT_EQ(c->blue, b);
    EXPECT_FLOAT_EQ(c->alpha, a);
}

}  // namespace

// Fills one table per idiom, so that each row is compared on both without refilling between reads.
// The argument of SetUIParam picks the idiom: true for the phone, false for the tablet.
TEST(GeometryTable, RowsOfBothIdioms) {
    auto phone = make<app::ZanUIDec>();
    phone->SetUIParam(true);
    auto tablet = make<app::ZanUIDec>();
    tablet->SetUIParam(false);
    for (const auto& c : kRects) {
        // The two comparisons below sit on the same lines for each row, so without the trace a
        // failure would not say which row it belongs to.
        SCOPED_TRACE(c.row);
        // The outer parentheses are required, because a call binds tighter than the member-pointer
        // operator. The table is dereferenced first, as the smart pointer offers no such operator
        // of its own.
        EXPECT_EQ(((*tablet).*c.get)(), c.tablet);
        EXPECT_EQ(((*phone).*c.get)(), c.phone);
    }
    EXPECT_FLOAT_EQ(tablet->m_SelectedLineWidth(), 2.0f);
    EXPECT_FLOAT_EQ(phone->m_SelectedLineWidth(), 1.0f);
}

// Equality of references compares addresses, not components. The phone checks therefore rely on
// clearColor() handing out the same object at each call.
TEST(GeometryTable, ColoursAreGreyObjectsOnTheTabletAndClearOnThePhone) {
    auto table = make<app::ZanUIDec>();
    table->SetUIParam(true);
    EXPECT_EQ(table->m_DevDetailKeyLabelColor(), ui::Color::clearColor());
    EXPECT_EQ(table->m_DevChanConfigKeyLabelColor(), ui::Color::clearColor());

    // Filled again for the tablet: only tablet values remain.
    std::weak_ptr<ui::Color> phoneColour = table->m_DevDetailKeyLabelColor();
    // Refills the table that already holds phone values, so a field that the tablet branch left
    // unset would keep its phone value.
    table->SetUIParam(false);
    EXPECT_EQ(table->m_RealPlayViewOnePortraitScreenRC(), (ui::Rect{0, 0, 768, 852}));
    EXPECT_FLOAT_EQ(table->m_SelectedLineWidth(), 2.0f);
    const float grey = 247.0f / 255.0f;  // 0.968627
    expectColour(table->m_DevDetailKeyLabelColor(), grey, grey, grey, 1);
    expectColour(table->m_DevChanConfigKeyLabelColor(), grey, grey, grey, 1);
    // The two greys have equal components, yet must be separate objects.
    EXPECT_NE(table->m_DevDetailKeyLabelColor(), table->m_DevChanConfigKeyLabelColor());
    // lock() gives null if the phone's colour has been destroyed and the clear colour if it is
    // still held elsewhere. The tablet's grey must differ from either.
    EXPECT_NE(table->m_DevDetailKeyLabelColor(), phoneColour.lock());
}
