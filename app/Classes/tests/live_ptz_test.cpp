// The live window's touches, PTZ and presets against the fake SDK: swipe
// and pinch thresholds, one PTZ step per touch on a thread of its own, the
// layout switch of a pinch outside PTZ mode, single and double taps on the
// run loop's clock, the arrow buttons, the speed setting's clamp, one PTZ
// command at a time, and preset calls.
#include <chrono>
#include <thread>

#include "live_ptz_support.h"
#include <orvo/ui/View.h>

using namespace livetest;

namespace {

using Points = std::vector<ui::Point>;

ui::Point at(ui::Point p, float dx, float dy) {
    return {p.x + dx, p.y + dy};
}

// One finger: down at from, through the moves, up (a moved touch, no tap).
void swipe(PtzLive& l, int i, ui::Point from, const Points& moves) {
    auto w = l.window(i);
    l.a.driver.touchesBegan(w, {from});
    for (auto p : moves) l.a.driver.touchesMoved(w, {p});
    l.a.driver.touchesEnded(w, {moves.empty() ? from : moves.back()}, 0);
}

// Two fingers on a line, distance apart at the start, then at each of the
// distances of the moves.
void pinch(PtzLive& l, int i, float distance, const std::vector<float>& moves) {
    auto w = l.window(i);
    const ui::Point a{60, 150};
    l.a.driver.touchesBegan(w, {a, at(a, distance, 0)});
    for (float d : moves) l.a.driver.touchesMoved(w, {a, at(a, d, 0)});
    l.a.driver.touchesEnded(w, {a, at(a, moves.empty() ? distance : moves.back(), 0)}, 0);
}

void tapWith(PtzLive& l, int i, int count) {
    auto w = l.window(i);
    const ui::Point p{40, 40};
    l.a.driver.touchesBegan(w, {p});
    l.a.driver.touchesEnded(w, {p}, count);
}

void doubleTap(PtzLive& l, int i) {
    tapWith(l, i, 1);
    tapWith(l, i, 2);
}

double secondsBetween(const fake::Call& a, const fake::Call& b) {
    return std::chrono::duration<double>(b.at - a.at).count();
}

TEST(LivePtz, SwipeThresholdsInPtzMode) {
    struct Row {
        float dx, dy;
        int code;  // 0: no PTZ step
    } rows[] = {
        {100, 50, 24}, {-100, 50, 23}, {-100, -50, 23}, {150, 0, 24}, {100, 51, 0}, {99, 0, 0},
        {0, -100, 21}, {50, 100, 22},  {-50, -100, 21}, {51, 100, 0}, {0, 99, 0},   {-99, -99, 0},
    };
    PtzLive l;
    l.ptzMode();
    const ui::Point start{160, 154};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.dx << ", " << r.dy);
        const auto mark = fake::calls().size();
        swipe(l, 0, start, {at(start, r.dx, r.dy)});
        l.waitForPtz(0);
        const auto calls = l.ptzCalls(mark);
        if (r.code == 0) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(PtzLive::texts(calls), PtzLive::step(0, r.code, 5));
        // Start, half a second, stop, on one PTZ thread that is not the main one.
        EXPECT_EQ(calls[0].thread, calls[1].thread);
        EXPECT_NE(calls[0].thread, std::this_thread::get_id());
        EXPECT_GE(secondsBetween(calls[0], calls[1]), 0.45);
    }
}

TEST(LivePtz, ATouchGivesOneStepHoweverFarItGoes) {
    PtzLive l;
    l.ptzMode();
    auto w = l.window(0);
    const ui::Point start{40, 200};
    const auto mark = fake::calls().size();
    l.a.driver.touchesBegan(w, {start});
    // Not a swipe yet, then one, then further along and back.
    l.a.driver.touchesMoved(w, {at(start, 60, 0)});
    EXPECT_TRUE(l.ptzCalls(mark).empty());
    l.a.driver.touchesMoved(w, {at(start, 100, 0)});
    EXPECT_TRUE(w->m_bTrigglePTZ());
    for (float dx : {200.0f, 260.0f, -150.0f}) l.a.driver.touchesMoved(w, {at(start, dx, 0)});
    l.a.driver.touchesEnded(w, {at(start, -150, 0)}, 0);
    l.waitForPtz(0);
    EXPECT_EQ(PtzLive::texts(l.ptzCalls(mark)), PtzLive::step(0, 24, 5));
    // The next touch steps again.
    const auto next = fake::calls().size();
    swipe(l, 0, start, {at(start, 0, -120)});
    l.waitForPtz(0);
    EXPECT_EQ(PtzLive::texts(l.ptzCalls(next)), PtzLive::step(0, 21, 5));
}

TEST(LivePtz, PinchThresholdsInPtzMode) {
    struct Row {
        float to;  // finger distance after the move, from 100
        int code;
    } rows[] = {{151, 11}, {150, 0}, {49, 12}, {50, 0}, {220, 11}, {100, 0}};
    PtzLive l;
    l.ptzMode();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.to);
        const auto mark = fake::calls().size();
        pinch(l, 0, 100, {r.to});
        l.waitForPtz(0);
        if (r.code == 0)
            EXPECT_TRUE(l.ptzCalls(mark).empty());
        else
            EXPECT_EQ(PtzLive::texts(l.ptzCalls(mark)), PtzLive::step(0, r.code, 5));
    }
    // Fingers that landed one after the other: the first two-finger move
    // only measures, the next one acts on a change of more than 50.
    auto w = l.window(0);
    const ui::Point a{60, 150}, b{160, 150};
    const auto mark = fake::calls().size();
    l.a.driver.touchesBegan(w, {a});
    l.a.driver.touchesBegan(w, {b});
    EXPECT_EQ(w->m_initialDistance(), 0);
    l.a.driver.touchesMoved(w, {a, b});
    EXPECT_FLOAT_EQ(w->m_initialDistance(), 100);
    l.a.driver.touchesMoved(w, {a, at(a, 50, 0)});
    l.a.driver.touchesMoved(w, {a, at(a, 150, 0)});
    EXPECT_TRUE(l.ptzCalls(mark).empty());
    l.a.driver.touchesMoved(w, {a, at(a, 151, 0)});
    l.a.driver.touchesEnded(w, {a, at(a, 151, 0)}, 0);
    l.waitForPtz(0);
    EXPECT_EQ(PtzLive::texts(l.ptzCalls(mark)), PtzLive::step(0, 11, 5));
}

TEST(LivePtz, OutsidePtzModeAPinchSwitchesThePlayingWindowsLayout) {
    PtzLive l;
    l.play(1, 1);
    auto w = l.window(1);
    ASSERT_EQ(w->m_iScreenStatus(), 1);
    ui::animations::clearLog();
    const auto mark = fake::calls().size();
    // Pinch out on a grid cell: it fills the video area and is selected;
    // the same touch pinching in takes it back to the grid.
    auto win = l.window(1);
    const ui::Point a{20, 70};
    l.a.driver.touchesBegan(win, {a, at(a, 100, 0)});
    l.a.driver.touchesMoved(win, {a, at(a, 160, 0)});
    EXPECT_EQ(w->m_iScreenStatus(), 0);
    EXPECT_EQ(l.live->m_selectedRealplayView(), w);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l.window(i)->isHidden(), i != 1) << i;
    l.a.driver.touchesMoved(win, {a, at(a, 170, 0)});  // the same way again: nothing
    EXPECT_EQ(w->m_iScreenStatus(), 0);
    l.a.driver.touchesMoved(win, {a, at(a, 40, 0)});
    EXPECT_EQ(w->m_iScreenStatus(), 1);
    l.a.driver.touchesEnded(win, {a, at(a, 40, 0)}, 0);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(l.window(i)->isHidden()) << i;
    const auto& log = ui::animations::log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].name, "switch in animation");
    EXPECT_DOUBLE_EQ(log[0].duration, 0.5);
    EXPECT_EQ(log[1].name, "switch out animation");
    EXPECT_DOUBLE_EQ(log[1].duration, 0.5);
    // Swipes do nothing outside PTZ mode; nor do pinches on a stopped window.
    swipe(l, 1, {20, 20}, {{140, 20}});
    pinch(l, 2, 100, {200});
    EXPECT_EQ(w->m_iScreenStatus(), 1);
    EXPECT_EQ(l.window(2)->m_iScreenStatus(), 1);
    EXPECT_EQ(ui::animations::log().size(), 2u);
    EXPECT_TRUE(l.ptzCalls(mark).empty());
    EXPECT_EQ(w->m_ptzThreadID(), nullptr);
}

TEST(LivePtz, ASingleTapActsAfterAThirdOfASecondUnlessADoubleTapCancelsIt) {
    PtzLive l;
    l.a.driver.tap(l.window(2));
    l.a.driver.advance(0.29);
    EXPECT_EQ(l.live->m_selectedRealplayView(), l.window(0));
    l.a.driver.advance(0.02);
    EXPECT_EQ(l.live->m_selectedRealplayView(), l.window(2));
    // In bookmark mode a single tap would end the mode: a double tap runs
    // only its own action, switching the layout.
    l.a.driver.tap(l.button("m_bookmarkBtn"));
    ASSERT_TRUE(l.live->m_bBookmarkStatus());
    doubleTap(l, 1);
    EXPECT_EQ(l.window(1)->m_iScreenStatus(), 0);
    EXPECT_EQ(l.live->m_selectedRealplayView(), l.window(1));
    l.a.driver.advance(1);
    EXPECT_TRUE(l.live->m_bBookmarkStatus());
    doubleTap(l, 1);
    EXPECT_EQ(l.window(1)->m_iScreenStatus(), 1);
    l.a.driver.advance(1);
    EXPECT_TRUE(l.live->m_bBookmarkStatus());
    // A touch that moved is no tap.
    auto w3 = l.window(3);
    l.a.driver.touchesBegan(w3, {{30, 30}});
    l.a.driver.touchesMoved(w3, {{31, 30}});
    l.a.driver.touchesEnded(w3, {{31, 30}}, 1);
    l.a.driver.advance(1);
    EXPECT_TRUE(l.live->m_bBookmarkStatus());
    EXPECT_EQ(l.live->m_selectedRealplayView(), l.window(1));
    // A real single tap ends bookmark mode and selects the window.
    l.a.driver.tap(w3);
    l.a.driver.advance(0.3);
    EXPECT_FALSE(l.live->m_bBookmarkStatus());
    EXPECT_TRUE(l.live->m_bookmarkPanelView->isHidden());
    EXPECT_EQ(l.live->m_selectedRealplayView(), w3);
}

TEST(LivePtz, TapsInPtzMode) {
    PtzLive l;
    l.ptzMode();
    auto w = l.window(0);
    // An open preset panel is closed by a tap, then an open brightness panel.
    l.a.driver.tap(l.button("m_presetCtrlBtn"));
    auto field = l.live->m_presetPanelView->m_presetPosTextField;
    ASSERT_FALSE(l.live->m_presetPanelView->isHidden());
    ASSERT_TRUE(field->isFirstResponder());
    // The panels lie over the window's middle: the tap lands beside them.
    l.a.driver.tap(w, {5, 5});
    l.a.driver.advance(0.3);
    EXPECT_TRUE(l.live->m_presetPanelView->isHidden());
    EXPECT_FALSE(field->isFirstResponder());
    l.a.driver.tap(l.button("m_brightnessBtn"));
    ASSERT_FALSE(l.live->m_brightPanelView->isHidden());
    l.a.driver.tap(w, {5, 5});
    l.a.driver.advance(0.3);
    EXPECT_TRUE(l.live->m_brightPanelView->isHidden());
    // A double tap does nothing in PTZ mode.
    doubleTap(l, 0);
    l.a.driver.advance(0.3);
    EXPECT_EQ(w->m_iScreenStatus(), 0);
    // A window covered by the one filling the video area ignores taps.
    l.window(2)->singleClickOnView();
    l.window(2)->doubleClickOnView();
    EXPECT_EQ(l.live->m_selectedRealplayView(), w);
    EXPECT_EQ(l.window(2)->m_iScreenStatus(), 1);
    // In landscape a tap on the selected window shows and hides the toolbar.
    l.a.driver.rotate(ui::Orientation::LandscapeLeft);
    auto nav = l.a.driver.navigation();
    ASSERT_FALSE(nav->isNavigationBarHidden());
    l.a.driver.tap(w);
    l.a.driver.advance(0.3);
    EXPECT_TRUE(nav->isNavigationBarHidden());
    l.a.driver.tap(w);
    l.a.driver.advance(0.3);
    EXPECT_FALSE(nav->isNavigationBarHidden());
    EXPECT_EQ(l.live->m_selectedRealplayView(), w);
    l.a.driver.rotate(ui::Orientation::Portrait);
}

TEST(LivePtz, ArrowsStartOnPressAndStopOnRelease) {
    struct Row {
        const char* outlet;
        int code;
    } rows[] = {
        {"m_ptzupBtn", 21}, {"m_ptzdownBtn", 22}, {"m_ptzleftBtn", 23}, {"m_ptzrightBtn", 24}};
    PtzLive l;
    l.ptzMode();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.outlet);
        auto arrow = l.button(r.outlet);
        ASSERT_FALSE(arrow->isHidden());
        const auto mark = fake::calls().size();
        l.a.driver.touchDown(arrow);
        l.waitForPtz(0);
        l.a.driver.liftFinger(arrow, true);
        l.waitForPtz(0);
        // Let go outside the arrow: it stops too.
        l.a.driver.touchDown(arrow);
        l.a.driver.liftFinger(arrow, false);
        l.waitForPtz(0);
        const auto calls = l.ptzCalls(mark);
        const auto once = PtzLive::step(0, r.code, 5);
        auto expected = once;
        expected.insert(expected.end(), once.begin(), once.end());
        EXPECT_EQ(PtzLive::texts(calls), expected);
        for (const auto& c : calls) EXPECT_NE(c.thread, std::this_thread::get_id());
    }
    // A sender that is no arrow sends code 0.
    const auto mark = fake::calls().size();
    l.live->SendPtzStartCmd(nullptr);
    l.waitForPtz(0);
    EXPECT_EQ(PtzLive::texts(l.ptzCalls(mark)),
              (std::vector<std::string>{"NET_DVR_PTZControlWithSpeed(0, 0, 0, 5)"}));
}

TEST(LivePtz, TheSpeedIsTheStepSettingWithinOneToSeven) {
    struct Row {
        int setting, speed;
    } rows[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {4, 4}, {6, 6}, {7, 7}, {8, 7}, {9, 7}};
    PtzLive l;
    l.ptzMode();
    auto arrow = l.button("m_ptzleftBtn");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setting);
        l.setSpeed(r.setting);
        const auto mark = fake::calls().size();
        l.a.driver.touchDown(arrow);
        l.a.driver.liftFinger(arrow, true);
        l.waitForPtz(0);
        EXPECT_EQ(PtzLive::texts(l.ptzCalls(mark)), PtzLive::step(0, 23, r.speed));
    }
    // A swipe's step uses the same speed.
    l.setSpeed(9);
    const auto mark = fake::calls().size();
    swipe(l, 0, {200, 100}, {{80, 100}});
    l.waitForPtz(0);
    EXPECT_EQ(PtzLive::texts(l.ptzCalls(mark)), PtzLive::step(0, 23, 7));
}

TEST(LivePtz, OnePtzCommandAtATimeAndStopWaitsForIt) {
    PtzLive l;
    l.ptzMode();
    // An arrow pressed while a swipe's step runs starts after its stop.
    auto mark = fake::calls().size();
    swipe(l, 0, {40, 100}, {{40, 220}});
    l.a.driver.touchDown(l.button("m_ptzupBtn"));
    l.a.driver.liftFinger(l.button("m_ptzupBtn"), true);
    l.waitForPtz(0);
    auto expected = PtzLive::step(0, 22, 5);
    for (const auto& s : PtzLive::step(0, 21, 5)) expected.push_back(s);
    EXPECT_EQ(PtzLive::texts(l.ptzCalls(mark)), expected);
    // Stopping the window waits for a running step before the preview stops.
    mark = fake::calls().size();
    swipe(l, 0, {40, 220}, {{40, 100}});
    l.window(0)->stopRealPlay();
    const auto after = callsSince(mark, "NET_DVR_");
    EXPECT_EQ(after, (std::vector<std::string>{"NET_DVR_PTZControlWithSpeed(0, 21, 0, 5)",
                                               "NET_DVR_PTZControlWithSpeed(0, 21, 1, 5)",
                                               "NET_DVR_StopRealPlay(0)"}));
    // PTZ mode stays on: a swipe on the stopped window still goes out, with
    // no handle, and the SDK refuses it.
    mark = fake::calls().size();
    swipe(l, 0, {40, 100}, {{160, 100}});
    l.waitForPtz(0);
    EXPECT_EQ(PtzLive::texts(l.ptzCalls(mark)), PtzLive::step(-1, 24, 5));
}

TEST(LivePtz, PresetsOfAPlayingWindow) {
    PtzLive l;
    auto w = l.window(0);
    // A window that does not play: NO, and nothing is sent.
    EXPECT_FALSE(w->callPresetPos(3));
    EXPECT_FALSE(w->setPresetPos(3));
    EXPECT_TRUE(fake::calls().empty());
    l.play(0, 1);
    EXPECT_TRUE(w->callPresetPos(1));
    EXPECT_TRUE(w->setPresetPos(256));
    EXPECT_EQ(
        fake::callTexts("NET_DVR_PTZPreset"),
        (std::vector<std::string>{"NET_DVR_PTZPreset(0, 39, 1)", "NET_DVR_PTZPreset(0, 8, 256)"}));
    // A refusal is NO and nothing is shown.
    fake::setOutcome("NET_DVR_PTZPreset", {0, 23});
    EXPECT_FALSE(w->callPresetPos(9));
    l.a.driver.runPending();
    EXPECT_TRUE(l.alerts().empty());
}

}  // namespace
