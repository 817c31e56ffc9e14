// The playback screen and its engine view against the fake SDK and player:
// the session's calls in order, the header and blocks reaching the player,
// progress from the picture's time, the end, the broken link, pause and
// resume, the seek by restart, sound, the record file and snapshots, a
// logout (also by deleting the device) while the paused player holds a
// block, and a stop racing the SDK's data callback.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "CDeviceLoginService.h"
#include "DeviceListViewController.h"
#include "OrvoAppState.h"
#include "RecFileListViewController.h"
#include "RecFilePlayViewController.h"
#include "RecordPlayView.h"
#include "ZanUIDec.h"
#include "channel_support.h"
#include <orvo/base/Settings.h>
#include <orvo/ui/PhotoAlbum.h>
#include <testsupport/ReadFile.h>

namespace {

using namespace channeltest;
using app::RecFilePlayViewController;
using app::RecordPlayView;

// The record played: 18 July 2012 09:05:03 to 09:15:03, 600 s.
constexpr __fTIME kStart{2012, 7, 18, 9, 5, 3};
constexpr __fTIME kStop{2012, 7, 18, 9, 15, 3};

_XZ_SYSTEMTIME frameAt(int secondsAfterStart) {
    const auto d = base::calendar::localComponents(
        base::calendar::localDate({2012, 7, 18, 9, 5, 3})->adding(secondsAfterStart));
    _XZ_SYSTEMTIME t{};
    t.wYear = static_cast<uint16_t>(d.year);
    t.wMonth = static_cast<uint16_t>(d.month);
    t.wDay = static_cast<uint16_t>(d.day);
    t.wHour = static_cast<uint16_t>(d.hour);
    t.wMinute = static_cast<uint16_t>(d.minute);
    t.wSecond = static_cast<uint16_t>(d.second);
    return t;
}

std::string timeOf(const NET_DVR_TIME& t) {
    char s[40];
    std::snprintf(s, sizeof s, "%04u-%02u-%02u %02u:%02u:%02u", t.dwYear, t.dwMonth, t.dwDay,
                  t.dwHour, t.dwMinute, t.dwSecond);
    return s;
}

// A small JPEG made by ImageMagick for the snapshot.
std::vector<uint8_t> jpeg() {
    std::vector<uint8_t> out;
    if (FILE* p = ::popen("convert -size 16x16 xc:'#3c8d5a' jpg:- 2>/dev/null", "r")) {
        int ch;
        while ((ch = std::fgetc(p)) != EOF) out.push_back(static_cast<uint8_t>(ch));
        ::pclose(p);
    }
    return out;
}

class PlaybackTest : public ChannelTest {
protected:
    void SetUp() override {
        // The snapshot's shutter sound goes nowhere.
        ::setenv("ALSOFT_DRIVERS", "null", 0);
        start([](App& a) { a.addDevice("../Yard/\\gate", 0, 4); });
        answerAs(4, 1, {});
        // Logged in by another screen: 4 analogue channels from 1.
        const auto info = loginInfo(4, 1);
        std::memcpy(device(0)->lpDeviceInfo(), &info, sizeof info);
        device(0)->setBLogined(true);
        device(0)->setLUserID(0);
    }
    // Opens the screen of the record on channel index 2 and waits for the session.
    Ref<RecFilePlayViewController> open(bool waitForStart = true) {
        auto info = std::make_shared<app::RecFileInfo>();
        info->struStartTime = kStart;
        info->struStopTime = kStop;
        info->sDeviceName = "Yard";
        screen_ = base::make<RecFilePlayViewController>("RecordPlay");
        screen_->setM_recFileInfo(info);
        screen_->setM_sFileTimeLen(app::RecFileListViewController::getFileLen(kStart, kStop));
        screen_->setM_deviceInfo(device(0));
        screen_->setM_channelInfo(device(0)->channelInfoArray()->objectAt(2));
        auto z = base::make<app::ZanUIDec>();
        z->SetUIParam(true);
        screen_->setM_zanUIDec(z);
        screen_->setM_lFileSecondsLen(
            app::RecFileListViewController::getFileSecondLen(kStart, kStop));
        mark_ = fake::calls().size();
        driver().navigation()->pushViewController(screen_, false);
        driver().runPending();
        if (waitForStart) {
            EXPECT_TRUE(waitSession(1));
        }
        return screen_;
    }
    bool waitSession(std::size_t n) {
        const bool ok =
            fake::waitForCalls("NET_DVR_PlayBackControl_V40", 0, 0) &&
            driver().waitFor(
                [&] {
                    return countStarts() >= n && !screen_->m_recPlayView->m_bGetRecStreamTRunning();
                },
                20);
        driver().runPending();
        return ok;
    }
    static std::size_t countStarts() {
        const auto t = fake::callTexts("NET_DVR_PlayBackControl_V40");
        return static_cast<std::size_t>(std::count_if(t.begin(), t.end(), [](const auto& s) {
            return s.find("(") != std::string::npos && s.find(", 1, ") != std::string::npos;
        }));
    }
    LONG handle() const { return screen_->m_recPlayView->m_lPlayHandle(); }
    std::vector<uint8_t> header() const {
        std::vector<uint8_t> h(40, 0);
        std::memcpy(h.data(), "IMZX", 4);
        h[39] = 0x5A;
        return h;
    }
    // The header reaches the player.
    void sendHeader() {
        ASSERT_TRUE(fake::firePlaybackData(handle(), PLAYBACK_DATA_HEADER, header()));
        fake::waitForCallbacks();
    }
    void sendBlock(std::vector<uint8_t> block) {
        ASSERT_TRUE(fake::firePlaybackData(handle(), PLAYBACK_DATA_STREAM, std::move(block)));
        fake::waitForCallbacks();
    }
    std::string elapsedLabel() {
        return screen_->m_recPlayToolBarView->m_curPlayTimeLen->text().utf8();
    }
    float slider() { return screen_->m_recPlayToolBarView->m_filePlayProgress->value(); }
    // Waits for a progress pass to show the label (real time: the thread's 1 s).
    bool waitLabel(const std::string& text) {
        return driver().waitFor([&] { return elapsedLabel() == text; }, 10);
    }
    // The SDK calls since the screen was pushed.
    std::vector<std::string> sdkSinceOpen(const std::string& prefix) const {
        std::vector<std::string> out;
        const auto all = fake::calls();
        for (std::size_t i = mark_; i < all.size(); ++i)
            if (all[i].function.rfind(prefix, 0) == 0) out.push_back(all[i].text());
        return out;
    }
    // The screen leaves the way a user leaves it, so its session stops on
    // this thread with the stream and progress threads joined before the
    // app, the fake and the driver go. Dropped with the session running, the
    // screen could lose its last reference on the progress thread (which
    // holds it for a moment each pass) and end there, while this thread
    // goes on tearing the process down.
    void TearDown() override {
        if (screen_ && driver().topController() == screen_) {
            driver().navigation()->popViewControllerAnimated(false);
            driver().runPending();
        }
        ChannelTest::TearDown();
    }
    Ref<RecFilePlayViewController> screen_;
    std::size_t mark_ = 0;
};

TEST_F(PlaybackTest, StartOpensTheSessionWithTheCallbackBeforeTheStream) {
    open();
    EXPECT_EQ(screen_->title().utf8(), "20120718_09:05:03.mp4");
    EXPECT_EQ(screen_->m_recPlayToolBarView->m_recFileTimeLen->text().utf8(), "00:10:00");
    EXPECT_EQ(elapsedLabel(), "00:00:00");
    std::vector<std::string> sdk, names;
    // Position queries of the progress thread aside.
    for (const auto& s : sdkSinceOpen("NET_DVR_"))
        if (s.find(", 13, ") == std::string::npos) sdk.push_back(s);
    for (const auto& s : sdk) names.push_back(s.substr(0, s.find('(')));
    ASSERT_EQ(names,
              (std::vector<std::string>{"NET_DVR_PlayBackByTime", "NET_DVR_SetPlayDataCallBack_V40",
                                        "NET_DVR_PlayBackControl_V40"}));
    EXPECT_EQ(sdk[0].substr(0, 29), "NET_DVR_PlayBackByTime(0, 3, ");
    EXPECT_NE(sdk[2].find("(0, 1, "), std::string::npos) << sdk[2];
    ASSERT_EQ(fake::playbackSpans().size(), 1u);
    EXPECT_EQ(timeOf(fake::playbackSpans()[0].first), "2012-07-18 09:05:03");
    EXPECT_EQ(timeOf(fake::playbackSpans()[0].second), "2012-07-18 09:15:03");
    const auto mp = fake::callTexts("MP_");
    ASSERT_GE(mp.size(), 3u);
    EXPECT_EQ(mp[0].substr(0, 15), "MP_CreateHandle");
    EXPECT_NE(mp[0].find(", 1)"), std::string::npos);
    EXPECT_EQ(mp[1], "MP_SetVideoEngine(mp1, 3)");
    EXPECT_EQ(mp[2].substr(0, 17), "MP_SetVideoWindow");

    sendHeader();
    const auto after = fake::callTexts("MP_");
    EXPECT_NE(std::find(after.begin(), after.end(), "MP_SetStreamMode(mp1, 0, 1)"), after.end());
    EXPECT_NE(std::find(after.begin(), after.end(), "MP_OpenStream(mp1, 0, 40)"), after.end());
    EXPECT_NE(std::find(after.begin(), after.end(), "MP_Play(mp1)"), after.end());
    EXPECT_TRUE(screen_->m_recPlayView->m_bStartPlayer());
}

TEST_F(PlaybackTest, BlocksReachThePlayerAndSoundFollowsTheSwitch) {
    open();
    sendHeader();
    sendBlock(std::vector<uint8_t>(1000, 7));
    EXPECT_EQ(fake::callTexts("MP_InputData"),
              std::vector<std::string>{"MP_InputData(mp1, 1, 1000, 0)"});
    EXPECT_EQ(fake::callTexts("MP_SetVolume"), std::vector<std::string>{"MP_SetVolume(mp1, 0)"});
    driver().tap(screen_->m_recPlayToolBarView->m_recVoiceCtrBtn);
    EXPECT_EQ(
        screen_->m_recPlayToolBarView->m_recVoiceCtrBtn->backgroundImageForState(0)->name().utf8(),
        "playback_play_sound_on.png");
    sendBlock(std::vector<uint8_t>(10, 7));
    EXPECT_EQ(fake::callTexts("MP_SetVolume").back(), "MP_SetVolume(mp1, 32767)");
}

TEST_F(PlaybackTest, FullBufferIsWaitedOutAndAnotherRefusalDropsTheBlock) {
    open();
    sendHeader();
    fake::pushOutcome("MP_InputData", {static_cast<long long>(MP_E_BUFFULL), 0});
    fake::pushOutcome("MP_InputData", {static_cast<long long>(MP_E_BUFFULL), 0});
    sendBlock(std::vector<uint8_t>(100, 1));
    EXPECT_EQ(fake::countOf("MP_InputData"), 3u);
    fake::pushOutcome("MP_InputData", {static_cast<long long>(MP_E_HANDLE), 0});
    sendBlock(std::vector<uint8_t>(100, 1));
    EXPECT_EQ(fake::countOf("MP_InputData"), 4u);
}

// A logout (quitting the app, disarming, deleting the device) ends the
// session from the SDK's side and waits for its callback: a block that the
// paused, full player refuses is given up, or the logout would never return.
struct LogoutCase {
    const char* name;
    void (*logOut)(const Ref<model::DeviceInfo>& device);
};
const LogoutCase kLogouts[] = {
    {"TheLoginService",
     [](const Ref<model::DeviceInfo>& d) { app::CDeviceLoginService::shared().logout(d); }},
    // Swiped away in the device list (the list is the delegate's own).
    {"DeletingTheDevice",
     [](const Ref<model::DeviceInfo>&) {
         auto list = base::make<app::DeviceListViewController>(ui::TableViewStyle::Plain);
         list->setM_deviceArray(app::OrvoAppState::shared()->m_deviceArray());
         list->tableView()->reloadData();
         list->tableViewCommitEditingStyle(*list->tableView(), ui::CellEditingStyle::Delete,
                                           {0, 0});
     }},
};

void PrintTo(const LogoutCase& c, std::ostream* os) {
    *os << c.name;
}

class PlaybackLogoutTest : public PlaybackTest, public ::testing::WithParamInterface<LogoutCase> {};

TEST_P(PlaybackLogoutTest, ReleasesABlockThePausedPlayerHolds) {
    open();
    sendHeader();
    driver().tap(screen_->m_recPlayToolBarView->m_recPlayCtrBtn);
    ASSERT_TRUE(screen_->m_recPlayView->m_bPlayPauseStatus());
    fake::setOutcome("MP_InputData", {static_cast<long long>(MP_E_BUFFULL), 0});
    const std::size_t volumes = fake::countOf("MP_SetVolume");
    ASSERT_TRUE(fake::firePlaybackData(handle(), PLAYBACK_DATA_STREAM, {1, 2, 3}));
    ASSERT_TRUE(fake::waitForCalls("MP_InputData", 3, 10));  // offered again and again
    const auto d = device(0);
    GetParam().logOut(d);
    // The callback has given the block up once it sets the volume.
    EXPECT_TRUE(fake::waitForCalls("MP_SetVolume", volumes + 1, 10));
    fake::clearOutcome("MP_InputData");
    fake::waitForCallbacks();
    EXPECT_EQ(fake::callTexts("NET_DVR_Logout_V30"),
              std::vector<std::string>{"NET_DVR_Logout_V30(0)"});
    EXPECT_FALSE(d->bLogined());
    EXPECT_EQ(d->lUserID(), -1);
}

INSTANTIATE_TEST_SUITE_P(Logouts, PlaybackLogoutTest, ::testing::ValuesIn(kLogouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaybackTest, ProgressFollowsThePictureTimeAndLeavesOutOfRangeFramesAlone) {
    open();
    sendHeader();
    fake::setPlaybackPos(50);
    fake::setFrameTime(frameAt(300));
    ASSERT_TRUE(waitLabel("00:05:00"));
    EXPECT_FLOAT_EQ(slider(), 0.5f);
    EXPECT_FLOAT_EQ(screen_->m_filePlayFullScreenProgress->value(), 0.5f);
    // Before the start: the pass changes nothing.
    fake::setFrameTime(frameAt(-5));
    const auto passes = fake::countOf("MP_GetCurrentFrameInfo");
    ASSERT_TRUE(fake::waitForCalls("MP_GetCurrentFrameInfo", passes + 2, 10));
    driver().runPending();
    EXPECT_EQ(elapsedLabel(), "00:05:00");
    EXPECT_FLOAT_EQ(slider(), 0.5f);
    // While the user drags, passes leave the slider and the label alone.
    auto bar = screen_->m_recPlayToolBarView->m_filePlayProgress;
    bar->userTouchDown();
    bar->userSlide(0.25f);
    driver().runPending();
    EXPECT_EQ(elapsedLabel(), "00:02:30");
    fake::setFrameTime(frameAt(310));
    const auto more = fake::countOf("MP_GetCurrentFrameInfo");
    ASSERT_TRUE(fake::waitForCalls("MP_GetCurrentFrameInfo", more + 2, 10));
    driver().runPending();
    EXPECT_EQ(elapsedLabel(), "00:02:30");
    EXPECT_FLOAT_EQ(slider(), 0.25f);
}

TEST_F(PlaybackTest, EndAboveNinetyFivePercentStopsOnceAndResets) {
    open();
    sendHeader();
    fake::setFrameTime(frameAt(580));
    fake::setPlaybackPos(96);
    // The slider and the label reach the end before the reset.
    ASSERT_TRUE(driver().waitFor([&] { return slider() == 1.0f; }, 10));
    EXPECT_EQ(elapsedLabel(), "00:10:00");
    EXPECT_TRUE(screen_->hasPendingEndCheck());
    // About a second later: one stop and the reset.
    ASSERT_TRUE(driver().waitFor([&] { return screen_->m_bRecPlayOver(); }, 10));
    EXPECT_EQ(fake::countOf("NET_DVR_StopPlayBack"), 1u);
    EXPECT_EQ(elapsedLabel(), "00:00:00");
    EXPECT_FLOAT_EQ(slider(), 0.0f);
    EXPECT_EQ(handle(), -1);
    EXPECT_EQ(screen_->m_recPlayView->m_hPlayHandle(), nullptr);
    EXPECT_TRUE(screen_->m_bRecPlayOver());
    EXPECT_TRUE(screen_->m_recPlayView->m_reStartPlayBtn->isEnabled());
    // Play starts the whole record anew.
    driver().tap(screen_->m_recPlayToolBarView->m_recPlayCtrBtn);
    ASSERT_TRUE(waitSession(2));
    ASSERT_EQ(fake::playbackSpans().size(), 2u);
    EXPECT_EQ(timeOf(fake::playbackSpans()[1].first), "2012-07-18 09:05:03");
}

// Mid-record by the picture's time, the device's position alone decides:
// 95 plays on, 96 is the end.
TEST_F(PlaybackTest, PositionNinetyFiveIsNotTheEndAndNinetySixIs) {
    open();
    sendHeader();
    fake::setFrameTime(frameAt(300));
    fake::setPlaybackPos(95);
    ASSERT_TRUE(waitLabel("00:05:00"));
    const auto passes = fake::countOf("MP_GetCurrentFrameInfo");
    ASSERT_TRUE(fake::waitForCalls("MP_GetCurrentFrameInfo", passes + 2, 10));
    driver().runPending();
    EXPECT_FALSE(screen_->hasPendingEndCheck());
    EXPECT_FLOAT_EQ(slider(), 0.5f);
    fake::setPlaybackPos(96);
    ASSERT_TRUE(waitLabel("00:10:00"));
    EXPECT_FLOAT_EQ(slider(), 1.0f);
    EXPECT_TRUE(screen_->hasPendingEndCheck());
}

TEST_F(PlaybackTest, PendingEndCheckNeverStopsARestartedSession) {
    open();
    sendHeader();
    fake::setFrameTime(frameAt(599));  // one second before the stop: progress 1
    ASSERT_TRUE(driver().waitFor([&] { return screen_->hasPendingEndCheck(); }, 10));
    fake::setFrameTime(frameAt(10));
    fake::setPlaybackPos(1);
    // A seek starts a new session before the check is due.
    driver().slide(screen_->m_recPlayToolBarView->m_filePlayProgress, 0.1f);
    driver().liftFinger(screen_->m_recPlayToolBarView->m_filePlayProgress, true);
    ASSERT_TRUE(waitSession(2));
    EXPECT_FALSE(screen_->hasPendingEndCheck());
    const auto passes = fake::countOf("MP_GetCurrentFrameInfo");
    ASSERT_TRUE(fake::waitForCalls("MP_GetCurrentFrameInfo", passes + 2, 10));
    driver().runPending();
    // The restarted session plays on.
    EXPECT_FALSE(screen_->m_bRecPlayOver());
    EXPECT_GE(handle(), 0);
}

// Progress passes of the earlier session whose results reach the main
// thread only after a seek has restarted play change nothing shown.
TEST_F(PlaybackTest, AnEarlierSessionsProgressArrivingAfterARestartChangesNothing) {
    open();
    sendHeader();
    fake::setPlaybackPos(50);
    fake::setFrameTime(frameAt(300));
    ASSERT_TRUE(waitLabel("00:05:00"));
    // The finger on the slider at a tenth; meanwhile, with the main thread
    // busy, two passes at 07:30: the first has surely posted its result.
    auto bar = screen_->m_recPlayToolBarView->m_filePlayProgress;
    bar->userTouchDown();
    bar->userSlide(0.1f);
    fake::setFrameTime(frameAt(450));
    auto passes = fake::countOf("MP_GetCurrentFrameInfo");
    ASSERT_TRUE(fake::waitForCalls("MP_GetCurrentFrameInfo", passes + 2, 10));
    // The new session's own passes show nothing (a picture time before the
    // record's start).
    fake::setFrameTime(frameAt(-5));
    bar->userTouchUp(true);
    ASSERT_TRUE(waitSession(2));
    passes = fake::countOf("MP_GetCurrentFrameInfo");
    ASSERT_TRUE(fake::waitForCalls("MP_GetCurrentFrameInfo", passes + 2, 10));
    driver().runPending();
    EXPECT_EQ(elapsedLabel(), "00:01:00");
    EXPECT_FLOAT_EQ(slider(), 0.1f);
}

TEST_F(PlaybackTest, PositionTwoHundredShowsNetworkErr) {
    open();
    sendHeader();
    fake::setPlaybackPos(200);
    ASSERT_TRUE(driver().waitFor([&] { return !driver().alerts().empty(); }, 10));
    EXPECT_EQ(screentest::takeWarning(driver()), "Network Err");
    EXPECT_EQ(fake::countOf("NET_DVR_StopPlayBack"), 1u);
    EXPECT_EQ(handle(), -1);
    EXPECT_EQ(fake::openPlayerCount(), 0u);
    EXPECT_FALSE(screen_->m_recPlayView->m_bStartPlayer());
}

// After a broken link the large button over the picture and the toolbar's
// play button each start a new session where the picture stood; a picture
// time past the span's stop leaves the start where it was.
TEST_F(PlaybackTest, AfterNetworkErrEitherPlayButtonPlaysOnFromThePicturesTime) {
    struct Case {
        const char* button;
        int frame;  // the picture's time when the link broke, from the record's start
        const char* start;
    } cases[] = {
        {"large", 130, "2012-07-18 09:07:13"},
        {"toolbar", 250, "2012-07-18 09:09:13"},
        {"large", 700, "2012-07-18 09:09:13"},
    };
    open();
    sendHeader();
    auto large = screen_->m_recPlayView->m_reStartPlayBtn;
    auto play = screen_->m_recPlayToolBarView->m_recPlayCtrBtn;
    std::size_t sessions = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + c.start);
        fake::setFrameTime(frameAt(c.frame));
        fake::setPlaybackPos(200);
        ASSERT_TRUE(driver().waitFor([&] { return !driver().alerts().empty(); }, 10));
        EXPECT_EQ(screentest::takeWarning(driver()), "Network Err");
        fake::setPlaybackPos(0);
        EXPECT_FALSE(large->isHidden());
        EXPECT_TRUE(large->isEnabled());
        driver().tap(std::string(c.button) == "large" ? large : play);
        ASSERT_TRUE(waitSession(++sessions));
        const auto spans = fake::playbackSpans();
        ASSERT_EQ(spans.size(), sessions);
        EXPECT_EQ(timeOf(spans.back().first), c.start);
        EXPECT_EQ(timeOf(spans.back().second), "2012-07-18 09:15:03");
        sendHeader();
    }
}

TEST_F(PlaybackTest, PauseHoldsTheSessionAndResumeContinues) {
    open();
    sendHeader();
    auto play = screen_->m_recPlayToolBarView->m_recPlayCtrBtn;
    driver().tap(play);
    EXPECT_EQ(fake::callTexts("MP_Pause"), std::vector<std::string>{"MP_Pause(mp1)"});
    EXPECT_TRUE(screen_->m_recPlayView->m_bPlayPauseStatus());
    EXPECT_EQ(play->backgroundImageForState(0)->name().utf8(), "playback_play_play.png");
    driver().tap(play);
    EXPECT_EQ(fake::callTexts("MP_Play").size(), 2u);
    EXPECT_EQ(play->backgroundImageForState(0)->name().utf8(), "playback_play_stop.png");
    EXPECT_EQ(fake::playbackSpans().size(), 1u);
    EXPECT_EQ(fake::countOf("NET_DVR_StopPlayBack"), 0u);
}

TEST_F(PlaybackTest, LeavingStopsInOrderAndClearsTheHandles) {
    open();
    sendHeader();
    driver().tap(screen_->m_recPlayToolBarView->m_recPlayCtrBtn);  // paused
    const auto before = fake::calls().size();
    driver().tapBack();
    std::vector<std::string> order;
    const auto all = fake::calls();
    for (std::size_t i = before; i < all.size(); ++i)
        if (all[i].function != "NET_DVR_PlayBackControl_V40" &&
            all[i].function != "MP_GetCurrentFrameInfo")
            order.push_back(all[i].function);
    EXPECT_EQ(order, (std::vector<std::string>{"MP_Play", "NET_DVR_StopPlayBack", "MP_Stop",
                                               "MP_Close", "MP_DestroyHandle"}));
    EXPECT_EQ(handle(), -1);
    EXPECT_EQ(screen_->m_recPlayView->m_hPlayHandle(), nullptr);
}

TEST_F(PlaybackTest, SeekRestartsAtTheSliderPoint) {
    struct Case {
        float value;
        const char* start;
    } cases[] = {
        {0.5f, "2012-07-18 09:10:03"},
        {1.0f, "2012-07-18 09:15:02"},  // 0.9999 of 600 s
        {0.0f, "2012-07-18 09:05:03"},
    };
    open();
    sendHeader();
    std::size_t sessions = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        driver().slide(screen_->m_recPlayToolBarView->m_filePlayProgress, c.value);
        ASSERT_TRUE(waitSession(++sessions));
        const auto spans = fake::playbackSpans();
        ASSERT_EQ(spans.size(), sessions);
        EXPECT_EQ(timeOf(spans.back().first), c.start);
        EXPECT_EQ(timeOf(spans.back().second), "2012-07-18 09:15:03");
        EXPECT_EQ(fake::countOf("NET_DVR_StopPlayBack"), sessions - 1);
        EXPECT_FALSE(screen_->m_bSlideStatus());
        sendHeader();
    }
}

TEST_F(PlaybackTest, FailedOpenShowsPlaybackFailedWithTheCode) {
    fake::setOutcome("NET_DVR_PlayBackByTime", {-1, 17});
    open(false);
    ASSERT_TRUE(driver().waitFor([&] { return !driver().alerts().empty(); }, 10));
    EXPECT_EQ(screentest::takeWarning(driver()), "Playback failed: 17");
    EXPECT_FALSE(screen_->m_recPlayView->m_bStartPlayer());
    EXPECT_EQ(fake::openPlayerCount(), 0u);
    // Play after the failure starts a new session.
    fake::clearOutcome("NET_DVR_PlayBackByTime");
    driver().tap(screen_->m_recPlayToolBarView->m_recPlayCtrBtn);
    ASSERT_TRUE(waitSession(1));
    EXPECT_GE(handle(), 0);
}

TEST_F(PlaybackTest, RecordWritesTheHeaderAndEveryBlockToANewFile) {
    open();
    // Before the header: no record.
    driver().tap(screen_->m_recPlayToolBarView->m_recRecordCtrdBtn);
    EXPECT_EQ(screentest::takeWarning(driver()), "Record failed");
    sendHeader();
    driver().tap(screen_->m_recPlayToolBarView->m_recRecordCtrdBtn);
    ASSERT_TRUE(screen_->m_recPlayView->m_bStartRecord());
    EXPECT_EQ(screen_->m_recPlayToolBarView->m_recRecordCtrdBtn->backgroundImageForState(0)
                  ->name()
                  .utf8(),
              "playback_play_recordstay.png");
    sendBlock({1, 2, 3});
    sendBlock({4, 5});
    const std::string path = screen_->m_recPlayView->m_recordFileHandle();
    const std::string documents = base::paths::documents();
    ASSERT_EQ(path.rfind(documents + "/", 0), 0u) << path;
    const std::string name = path.substr(documents.size() + 1);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.find('\\'), std::string::npos);
    EXPECT_EQ(name.rfind("MCU_Yardgate_Channel 3_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
    driver().tap(screen_->m_recPlayToolBarView->m_recRecordCtrdBtn);
    EXPECT_FALSE(screen_->m_recPlayView->m_bStartRecord());
    std::vector<uint8_t> bytes = orvo::testsupport::ReadWholeFile(path);
    auto expected = header();
    expected.insert(expected.end(), {1, 2, 3, 4, 5});
    EXPECT_EQ(bytes, expected);
    // The header was dropped with the record: a second one waits for a new header.
    driver().tap(screen_->m_recPlayToolBarView->m_recRecordCtrdBtn);
    EXPECT_EQ(screentest::takeWarning(driver()), "Record failed");
}

TEST_F(PlaybackTest, LandscapeShowsTheFullToolbarAndATapTogglesItUnlessPinned) {
    open();
    driver().rotate(ui::Orientation::LandscapeLeft);
    driver().runPending();
    EXPECT_FALSE(screen_->m_bPortraitMode());
    EXPECT_FALSE(screen_->m_fullScreenToolBarView->isHidden());
    EXPECT_TRUE(screen_->m_recPlayToolBarView->isHidden());
    EXPECT_FALSE(driver().navigation()->isNavigationBarHidden());
    screen_->m_recPlayView->singleOnClickView();
    EXPECT_TRUE(driver().navigation()->isNavigationBarHidden());
    screen_->m_recPlayView->singleOnClickView();
    EXPECT_FALSE(driver().navigation()->isNavigationBarHidden());
    driver().tap(screen_->m_recFullScreenPlayBarCtrBtn);  // pinned
    EXPECT_EQ(screen_->m_recFullScreenPlayBarCtrBtn->backgroundImageForState(0)->name().utf8(),
              "playback_play_tip.png");
    screen_->m_recPlayView->singleOnClickView();
    EXPECT_FALSE(driver().navigation()->isNavigationBarHidden());
    driver().rotate(ui::Orientation::Portrait);
    driver().runPending();
    EXPECT_TRUE(screen_->m_bPortraitMode());
    EXPECT_TRUE(screen_->m_fullScreenToolBarView->isHidden());
    EXPECT_FALSE(screen_->m_recPlayToolBarView->isHidden());
}

TEST(RecordFileName, DevicePartsCannotLeaveTheFolder) {
    struct Case {
        const char* device;
        const char* channel;
        const char* prefix;
    } cases[] = {
        {"../../etc", "..", "MCU_etc__"},
        {"a/b\\c", "ch/1", "MCU_abc_ch1_"},
        {"...hidden", ".x", "MCU_hidden_x_"},
        {"Yard", "Channel 3", "MCU_Yard_Channel 3_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const std::string name = RecordPlayView::getFileName(c.device, c.channel).utf8();
        EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name.front(), '.');
    }
}

// Every process starts the C library's generator in the same state: the
// app's start-up seeds it, so two runs recording one channel at the same
// second never choose one name.
TEST(RecordFileName, TwoRunsNeverChooseTheSameName) {
    std::vector<std::string> names;
    for (int run = 0; run < 2; ++run) {
        ::srandom(1);
        App a;
        a.launch();
        names.push_back(RecordPlayView::getFileName("Yard", "Channel 3").utf8());
    }
    EXPECT_NE(names[0], names[1]);
}

TEST_F(PlaybackTest, SnapshotLandsInTheAlbum) {
    open();
    sendHeader();
    const auto picture = jpeg();
    ASSERT_FALSE(picture.empty());
    fake::setPictureData(picture);
    driver().tap(screen_->m_recPlayToolBarView->m_recCaptureCtrBtn);
    const auto get = fake::callTexts("MP_GetPictureData");
    ASSERT_EQ(get.size(), 1u);
    EXPECT_NE(get[0].find("(mp1, 1, 16, "), std::string::npos) << get[0];
    std::vector<std::string> photos;
    for (const auto& e : std::filesystem::directory_iterator(orvo::ui::photo_album::folder()))
        photos.push_back(e.path().filename().string());
    EXPECT_EQ(photos, std::vector<std::string>{"photo-0001.jpg"});
    // A failed picture saves nothing.
    fake::setOutcome("MP_GetPictureData", {static_cast<long long>(MP_E_NODATA), 0});
    driver().tap(screen_->m_recPlayToolBarView->m_recCaptureCtrBtn);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(orvo::ui::photo_album::folder()),
                            std::filesystem::directory_iterator()),
              1);
}

// A stop while the SDK's thread keeps delivering blocks (run under TSan).
TEST_F(PlaybackTest, StopRacesTheDataCallback) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fake::reset();
        open();
        sendHeader();
        std::atomic<bool> go{true};
        const LONG h = handle();
        std::thread feeder([&] {
            while (go) {
                fake::firePlaybackData(h, PLAYBACK_DATA_STREAM, std::vector<uint8_t>(64, 3));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        ASSERT_TRUE(fake::waitForCalls("MP_InputData", 3, 10));
        driver().tapBack();
        go = false;
        feeder.join();
        fake::waitForCallbacks();
        EXPECT_EQ(handle(), -1);
        EXPECT_EQ(fake::openPlayerCount(), 0u);
        screen_.reset();
    }
}

}  // namespace
