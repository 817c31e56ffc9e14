// Record search and playback end to end: the app launched on a fresh
// Documents folder with the real SDK, player and decoders, against the
// device simulator (tools/devsim) holding recordings of real H.264 in a
// program stream that carries each frame's date. Through the screens: an
// account registered, the device added with the new-device form, a day of
// one channel and one type searched (three of six recordings match, listed
// with their names and lengths), a row played: the picture is ffmpeg's
// decode, the slider and elapsed time follow the frames' dates, a 3 s pause
// goes on where it stopped, a seek to the middle asks the device for the
// start plus half the length, and the end resets the time and the slider.
// A cut playback link shows "Network Err" and the next recording plays; a
// recording made while playing is a stream ffprobe reads and a snapshot
// lands in the album as a JPEG of the stream's size. Leaving, and quitting
// the app, on a paused playback whose delivery the full player holds back
// both end.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppClasses.h"
#include "DateViewController.h"
#include "DeviceAddViewController.h"
#include "DeviceChannelViewController.h"
#include "DeviceListViewController.h"
#include "MainMenuController.h"
#include "OrvoAppDelegate.h"
#include "PlaybackViewController.h"
#include "RecFileListCustomCell.h"
#include "RecFileListViewController.h"
#include "RecFilePlayViewController.h"
#include "RecTypSelViewController.h"
#include "RecordPlayView.h"
#include "RegViewController.h"
#include "devsim_client.h"
#include <testsupport/DeviceSimulator.h>
#include <testsupport/LogLines.h>
#include <orvo/base/Date.h>
#include <orvo/testing/Driver.h>
#include <orvo/ui/PhotoAlbum.h>
#include <orvo/ui/PlayerView.h>
#include "picture_support.h"
#include "screen_support.h"
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>

namespace {

namespace app = orvo::app;
namespace base = orvo::base;
namespace ui = orvo::ui;
using base::Ref;
using base::String;
using devsim::Json;

constexpr const char* kPassword = "Pb_pw_6240";
constexpr int kWidth = 320, kHeight = 240;
constexpr std::size_t kLuma = static_cast<std::size_t>(kWidth) * kHeight;
constexpr uint32_t kPlayBackByTime = 0x30102;

// UTC seconds of a date on the device's clock.
long long utc(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return static_cast<long long>(timegm(&t));
}

// "HH:MM:SS" in seconds; -1 for another text.
int seconds(const std::string& text) {
    int h = 0, m = 0, s = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s) != 3) return -1;
    return h * 3600 + m * 60 + s;
}

// One simulator, one secrets file and one clip (4 s) for the process, set
// up before the first launch initialises the SDK.
struct Shared {
    devsim::Simulator& sim = orvo::testsupport::JourneySimulator();
    orvo::testsupport::TempDir tmp{"orvo_pbjourney"};
    picturetest::Clip clip;
    Shared() {
        clip = picturetest::makeClip(tmp, 100, kWidth, kHeight);
        // Playback draws into a player view, as the program sets it up.
        app::RecordPlayView::setVideoViewMaker([](ui::Rect frame) {
            auto view = base::make<ui::PlayerView>(frame);
            return std::pair<Ref<ui::View>, void*>(view, view->hostView());
        });
    }
};
Shared& shared() {
    static Shared s;
    return s;
}
devsim::Simulator& sim() {
    return shared().sim;
}

// A recording of the clip on the device.
Json recording(const char* name, long long start, long long length, int type = 0) {
    return Json::object({{"name", name},
                         {"start", start},
                         {"stop", start + length},
                         {"type", type},
                         {"media", Json::object({{"h264", shared().clip.h264},
                                                 {"fps", 25},
                                                 {"width", kWidth},
                                                 {"height", kHeight}})}});
}

class PlaybackJourney : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(shared().clip.frames.size(), 100u);
        // Channel 2 holds the three recordings of 2 September 2012, one of
        // type "Move" that day, and one of the next day; channels 1 and 3
        // one of that day each.
        const Json two = Json::array({
            recording("ch02_0800", utc(2012, 9, 2, 8, 0, 0), 16),
            recording("ch02_1230", utc(2012, 9, 2, 12, 30, 0), 70),
            recording("ch02_1400", utc(2012, 9, 2, 14, 0, 0), 10, 1),
            recording("ch02_2015", utc(2012, 9, 2, 20, 15, 30), 30),
            recording("ch02_0900", utc(2012, 9, 3, 9, 0, 0), 10),
        });
        device_ = sim().add_device(Json::object(
            {{"users", Json::object({{"admin", kPassword}})},
             {"info", Json::object({{"channels", 4}, {"first_channel", 1}})},
             {"recordings",
              Json::object(
                  {{"1", Json::array({recording("ch01_1000", utc(2012, 9, 2, 10, 0, 0), 10)})},
                   {"2", two},
                   {"3", Json::array({recording("ch03_0600", utc(2012, 9, 2, 6, 0, 0), 300)})}})},
             // Blocks of 8 to 16 KiB: the screen takes about ten a second.
             {"playback", Json::object({{"chunk_min", 8192}, {"chunk_max", 16384}})}}));
        log_.emplace();
        driver_.emplace();
        app::registerAppClasses();
        driver_->launchWithMainInterface("MainWindow");
    }
    void TearDown() override {
        if (driver_) driver_->terminate();
        driver_.reset();
        sim().remove_device(device_.id);
        // The device password is in no log line, the app's or the SDK's files.
        if (log_) {
            EXPECT_FALSE(log_->has(kPassword));
        }
        log_.reset();
        for (const auto& f : std::filesystem::directory_iterator(".")) {
            if (f.path().filename().string().rfind("PrivateSdkLog_", 0) != 0) continue;
            EXPECT_EQ(orvo::testsupport::ReadFile(f.path()).find(kPassword), std::string::npos)
                << f.path();
        }
    }
    orvo::testing::Driver& driver() { return *driver_; }

    void registerAccount() {
        auto reg = std::dynamic_pointer_cast<app::RegViewController>(driver().topController());
        ASSERT_NE(reg, nullptr) << "a fresh Documents folder starts with the registration";
        driver().type(reg->m_nameField, "owner");
        driver().type(reg->m_passwordField, "Owner_pw_1");
        driver().type(reg->m_confirmPWField, "Owner_pw_1");
        driver().tap(reg->m_regButton);
        ASSERT_TRUE(driver().alerts().empty()) << driver().alerts()[0]->message().utf8();
        ASSERT_NE(menu(), nullptr);
    }
    Ref<app::MainMenuController> menu() {
        return std::dynamic_pointer_cast<app::MainMenuController>(driver().topController());
    }
    // The new-device form from the device list, as a user fills it.
    void addDevice() {
        screentest::addDeviceThroughTheForm(driver(),
                                            {"Yard", "127.0.0.1", device_.port, kPassword});
    }
    void pickDate(const Ref<ui::Button>& button, base::DateComponents when) {
        driver().tap(button);
        auto picker = std::dynamic_pointer_cast<app::DateViewController>(driver().topController());
        ASSERT_NE(picker, nullptr);
        driver().pickDate(picker->m_datePicker, *base::calendar::localDate(when));
        driver().tapRightBarButton();
    }
    // Registers, adds the device, searches the channel (2 by default) for
    // "Clocked" recordings of 2 September 2012 and waits for the list.
    Ref<app::RecFileListViewController> searchTheDay(int channel = 2) {
        registerAccount();
        addDevice();
        if (HasFatalFailure()) return nullptr;
        driver().selectRow(menu()->tableView(), {0, 1});
        form_ = std::dynamic_pointer_cast<app::PlaybackViewController>(driver().topController());
        EXPECT_NE(form_, nullptr);
        if (!form_) return nullptr;
        auto& panel = *form_->m_remRecSearView;
        driver().tap(panel.m_devChaSearchBtn);
        auto channels =
            std::dynamic_pointer_cast<app::DeviceChannelViewController>(driver().topController());
        EXPECT_NE(channels, nullptr);
        if (!channels) return nullptr;
        driver().selectRow(channels->m_tableView, {0, 0});
        driver().selectRow(channels->m_tableView, {0, channel});
        EXPECT_EQ(driver().topController(), form_);
        driver().tap(panel.m_recTypSearchBtn);
        auto types =
            std::dynamic_pointer_cast<app::RecTypSelViewController>(driver().topController());
        EXPECT_NE(types, nullptr);
        if (!types) return nullptr;
        driver().pickRow(types->m_recTypSelPicker, 1, 0);
        driver().tapRightBarButton();
        pickDate(panel.m_startTimeSearchBtn, {2012, 9, 2, 0, 0, 0});
        pickDate(panel.m_stopTimeSearchBtn, {2012, 9, 2, 23, 59, 59});
        EXPECT_EQ(panel.m_chanNameTable->text().utf8(), "Channel " + std::to_string(channel));
        EXPECT_EQ(panel.m_devChaSearchBtn->currentTitle().utf8(), "      Yard");
        EXPECT_EQ(panel.m_recTypSearchBtn->currentTitle().utf8(), "      Clocked");
        EXPECT_EQ(panel.m_startTimeSearchBtn->currentTitle().utf8(), "      2012-09-02 00:00:00");
        EXPECT_EQ(panel.m_stopTimeSearchBtn->currentTitle().utf8(), "      2012-09-02 23:59:59");
        driver().tap(panel.m_searchRecFileBtn);
        auto list =
            std::dynamic_pointer_cast<app::RecFileListViewController>(driver().topController());
        EXPECT_NE(list, nullptr);
        if (!list) return nullptr;
        EXPECT_TRUE(driver().waitFor(
            [&] { return !list->isSearchRunning() && list->m_recFileArray(); }, 60));
        driver().runPending();
        for (const auto& a : driver().alerts()) ADD_FAILURE() << a->message().utf8();
        return list;
    }
    // The row's playback screen, once its session stands.
    Ref<app::RecFilePlayViewController> play(const Ref<app::RecFileListViewController>& list,
                                             int row) {
        driver().selectRow(list->m_tableView, {0, row});
        auto screen =
            std::dynamic_pointer_cast<app::RecFilePlayViewController>(driver().topController());
        EXPECT_NE(screen, nullptr);
        return screen;
    }
    // Waits until the view shows a picture of the stream's size.
    bool waitPicture(app::RecordPlayView& view) {
        return driver().waitFor(
            [&] {
                _MP_FRAME_INFO_ info{};
                return view.getCurrentFrameInfo(&info) && info.nDataLength == kLuma * 3 / 2;
            },
            60);
    }
    static std::string elapsed(const Ref<app::RecFilePlayViewController>& s) {
        return s->m_recPlayToolBarView->m_curPlayTimeLen->text().utf8();
    }
    // The opening requests of playbacks by time: {channel, start, stop}.
    std::vector<std::vector<uint32_t>> byTimeRequests() {
        std::vector<std::vector<uint32_t>> out;
        for (const auto& e : sim().log(device_.id, kPlayBackByTime)) {
            std::vector<uint32_t> words;
            for (std::size_t i = 0; i + 4 <= 52 && i + 4 <= e.body.size(); i += 4)
                words.push_back((uint32_t{e.body[i]} << 24) | (uint32_t{e.body[i + 1]} << 16) |
                                (uint32_t{e.body[i + 2]} << 8) | e.body[i + 3]);
            out.push_back(words);
        }
        return out;
    }

    // The bytes the device has sent on its open playback link; -1 when none
    // is open.
    long long playbackBytesSent() {
        long long n = -1;
        const Json reply = sim().links(device_.id);
        const Json& links = reply.is_array() ? reply : reply["links"];
        for (const auto& l : links.as_array())
            if (l["open"].as_bool() && !l["command"].is_null() &&
                l["command"].as_int() == kPlayBackByTime)
                n = l["bytes_sent"].as_int();
        return n;
    }
    // Channel 3's long recording at ten times the pace in 60 KB blocks,
    // paused until the device's sending stands still: the player's buffer
    // is full and the SDK's thread waits on it in the screen's callback.
    Ref<app::RecFilePlayViewController> holdDelivery(Ref<app::RecFileListViewController>& list) {
        sim().set_device(
            device_.id,
            Json::object(
                {{"playback",
                  Json::object({{"pace", 10}, {"chunk_min", 60000}, {"chunk_max", 60000}})}}));
        list = searchTheDay(3);
        if (!list) return nullptr;
        EXPECT_EQ(list->m_tableView->numberOfRowsInSection(0), 1);
        auto screen = play(list, 0);
        if (!screen || !waitPicture(*screen->m_recPlayView)) return nullptr;
        driver().tap(screen->m_recPlayToolBarView->m_recPlayCtrBtn);
        EXPECT_TRUE(screen->m_recPlayView->m_bPlayPauseStatus());
        long long last = playbackBytesSent();
        int still = 0;
        for (int i = 0; i < 1200 && (last < 2000000 || still < 5); ++i) {
            driver().waitFor([] { return false; }, 0.2);
            const long long now = playbackBytesSent();
            still = now == last ? still + 1 : 0;
            last = now;
        }
        EXPECT_GE(still, 5) << last;
        EXPECT_GT(last, 2000000);
        return screen;
    }

    devsim::Device device_;
    std::optional<orvo::testing::Driver> driver_;
    std::optional<apptest::LogLines> log_;
    Ref<app::PlaybackViewController> form_;
};

TEST_F(PlaybackJourney, ADayIsSearchedAndARecordingPlaysPausesSeeksAndEnds) {
    auto list = searchTheDay();
    ASSERT_NE(list, nullptr);
    // The condition the device got: channel 2, type 0, the day.
    const Json asked =
        sim().call("get_state", Json::object({{"id", device_.id}}))["search"]["requests"];
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["channel"].as_int(), 2);
    EXPECT_EQ(asked[0]["file_type"].as_int(), 0);
    EXPECT_EQ(asked[0]["lock"].as_int(), 0xFF);
    EXPECT_EQ(asked[0]["start"].dump(), "[2012,9,2,0,0,0]");
    EXPECT_EQ(asked[0]["stop"].dump(), "[2012,9,2,23,59,59]");
    ASSERT_EQ(list->m_tableView->numberOfRowsInSection(0), 3);
    const char* names[] = {"20120902_08:00:00.mp4", "20120902_12:30:00.mp4",
                           "20120902_20:15:30.mp4"};
    const char* lengths[] = {"FileLen:00:00:16", "FileLen:00:01:10", "FileLen:00:00:30"};
    for (int r = 0; r < 3; ++r) {
        auto cell = std::dynamic_pointer_cast<app::RecFileListCustomCell>(
            driver().cell(list->m_tableView, {0, r}));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->recFileNameLabel->text().utf8(), names[r]);
        EXPECT_EQ(cell->recFileLenLabel->text().utf8(), lengths[r]);
        EXPECT_EQ(cell->channelNameLabel->text().utf8(), "Channel 2");
        EXPECT_EQ(cell->deviceNameLabel->text().utf8(), "Yard");
    }

    auto screen = play(list, 0);
    ASSERT_NE(screen, nullptr);
    auto view = screen->m_recPlayView;
    auto& bar = *screen->m_recPlayToolBarView;
    EXPECT_EQ(screen->title().utf8(), "20120902_08:00:00.mp4");
    EXPECT_EQ(bar.m_recFileTimeLen->text().utf8(), "00:00:16");
    ASSERT_TRUE(waitPicture(*view));
    // The whole recording was asked for: channel 2, 08:00:00 to 08:00:16.
    auto requests = byTimeRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (std::vector<uint32_t>{2, 2012, 9, 2, 8, 0, 0, 2012, 9, 2, 8, 0, 16}));

    // Two seconds in, paused for three seconds. Halfway through the pause
    // (a progress pass under way at the tap has shown its time by then)
    // the picture on screen is ffmpeg's decode of its frame, its date is
    // the recording's start plus its place, and the label shows that time
    // or the one a second before; to the end of the pause nothing moves.
    ASSERT_TRUE(driver().waitFor([&] { return seconds(elapsed(screen)) >= 2; }, 60));
    driver().tap(bar.m_recPlayCtrBtn);
    ASSERT_FALSE(view->m_bStartPlayer());
    ASSERT_TRUE(view->m_bPlayPauseStatus());
    driver().waitFor([] { return false; }, 1.5);
    _MP_FRAME_INFO_ paused{};
    ASSERT_TRUE(view->getCurrentFrameInfo(&paused));
    const auto& clip = shared().clip;
    EXPECT_TRUE(picturetest::shown(paused) ==
                picturetest::yv12(clip.frames[paused.nFrameNum % clip.frames.size()], kLuma))
        << "frame " << paused.nFrameNum;
    const auto& t = paused.stTime;
    const int frameSecond = static_cast<int>(paused.nFrameNum / 25);
    EXPECT_EQ(std::vector<int>({t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond}),
              std::vector<int>({2012, 9, 2, 8, 0, frameSecond}));
    const std::string label = elapsed(screen);
    const int at = seconds(label);
    EXPECT_TRUE(at == frameSecond || at == frameSecond - 1) << label << " frame " << frameSecond;
    EXPECT_FLOAT_EQ(bar.m_filePlayProgress->value(), static_cast<float>(at) / 16.0f);
    driver().waitFor([] { return false; }, 1.5);
    EXPECT_EQ(elapsed(screen), label);
    _MP_FRAME_INFO_ still{};
    ASSERT_TRUE(view->getCurrentFrameInfo(&still));
    EXPECT_EQ(still.nFrameNum, paused.nFrameNum);

    // Play goes on from there, in the same session.
    driver().tap(bar.m_recPlayCtrBtn);
    ASSERT_TRUE(view->m_bStartPlayer());
    ASSERT_TRUE(driver().waitFor([&] { return elapsed(screen) != label; }, 60));
    EXPECT_GT(seconds(elapsed(screen)), at) << "resumed from the start";
    _MP_FRAME_INFO_ resumed{};
    ASSERT_TRUE(view->getCurrentFrameInfo(&resumed));
    EXPECT_GT(resumed.nFrameNum, paused.nFrameNum);
    EXPECT_EQ(byTimeRequests().size(), 1u);

    // The slider let go in the middle: a new playback from 08:00:08.
    driver().slide(bar.m_filePlayProgress, 0.5f);
    ASSERT_EQ(sim().wait_log(device_.id, kPlayBackByTime, 2).size(), 2u);
    requests = byTimeRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], (std::vector<uint32_t>{2, 2012, 9, 2, 8, 0, 8, 2012, 9, 2, 8, 0, 16}));
    ASSERT_TRUE(driver().waitFor([&] { return seconds(elapsed(screen)) >= 9; }, 60));
    EXPECT_GE(bar.m_filePlayProgress->value(), 9.0f / 16.0f);

    // Near the end the slider reaches its end and the label the length;
    // then the time and the slider go back to the start and the large play
    // button is offered.
    ASSERT_TRUE(driver().waitFor(
        [&] { return bar.m_filePlayProgress->value() == 1.0f && elapsed(screen) == "00:00:16"; },
        60));
    ASSERT_TRUE(driver().waitFor(
        [&] { return !view->m_bStartPlayer() && elapsed(screen) == "00:00:00"; }, 60));
    EXPECT_EQ(bar.m_filePlayProgress->value(), 0.0f);
    EXPECT_EQ(screen->m_curFullScreenPlayTimeLenLab->text().utf8(), "00:00:00");
    EXPECT_TRUE(view->m_reStartPlayBtn->isEnabled());
    EXPECT_EQ(view->m_hPlayHandle(), nullptr);
    EXPECT_TRUE(driver().alerts().empty());
    // Play again: the whole recording anew.
    driver().tap(bar.m_recPlayCtrBtn);
    ASSERT_EQ(sim().wait_log(device_.id, kPlayBackByTime, 3).size(), 3u);
    EXPECT_EQ(byTimeRequests()[2],
              (std::vector<uint32_t>{2, 2012, 9, 2, 8, 0, 0, 2012, 9, 2, 8, 0, 16}));
    ASSERT_TRUE(waitPicture(*view));
    // The slider let go at its right end: 99.99 % in, the last second
    // plays and the end resets again.
    driver().slide(bar.m_filePlayProgress, 1.0f);
    ASSERT_EQ(sim().wait_log(device_.id, kPlayBackByTime, 4).size(), 4u);
    EXPECT_EQ(byTimeRequests()[3],
              (std::vector<uint32_t>{2, 2012, 9, 2, 8, 0, 15, 2012, 9, 2, 8, 0, 16}));
    ASSERT_TRUE(driver().waitFor(
        [&] { return !view->m_bStartPlayer() && elapsed(screen) == "00:00:00"; }, 60));
    EXPECT_EQ(bar.m_filePlayProgress->value(), 0.0f);
    EXPECT_TRUE(driver().alerts().empty());
    driver().tapBack();
    EXPECT_EQ(driver().topController(), list);
}

TEST_F(PlaybackJourney, ACutLinkShowsNetworkErrAndRecordingAndSnapshotsWorkAfter) {
    auto list = searchTheDay();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->m_tableView->numberOfRowsInSection(0), 3);
    // The device drops the playback link 100 KB into the stream.
    sim().set_device(
        device_.id,
        Json::object({{"playback", Json::object({{"fault", "close"}, {"fault_after", 100000}})}}));
    auto cut = play(list, 1);
    ASSERT_NE(cut, nullptr);
    ASSERT_TRUE(driver().waitFor([&] { return !driver().alerts().empty(); }, 60));
    auto alerts = driver().alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title().utf8(), "Warning");
    EXPECT_EQ(alerts[0]->message().utf8(), "Network Err");
    driver().dismissAlert(0);
    EXPECT_EQ(cut->m_recPlayView->m_hPlayHandle(), nullptr);
    EXPECT_EQ(cut->m_recPlayView->m_lPlayHandle(), -1);
    bool faulted = false;
    const Json events =
        sim().call("get_log", Json::object({{"id", device_.id}, {"kind", "playback"}}));
    for (const auto& e : events["entries"].as_array())
        faulted = faulted || (e.contains("event") && e["event"].as_string() == "fault");
    EXPECT_TRUE(faulted);

    // Back to the list and another recording: it plays.
    driver().tapBack();
    ASSERT_EQ(driver().topController(), list);
    sim().set_device(device_.id, Json::object({{"playback", Json::object({{"fault", nullptr}})}}));
    auto screen = play(list, 2);
    ASSERT_NE(screen, nullptr);
    auto view = screen->m_recPlayView;
    auto& bar = *screen->m_recPlayToolBarView;
    ASSERT_TRUE(waitPicture(*view));
    ASSERT_TRUE(driver().waitFor([&] { return seconds(elapsed(screen)) >= 1; }, 60));
    EXPECT_TRUE(driver().alerts().empty());

    // Recording while it plays: the header and the stream go to a new file
    // in Documents that ffprobe reads as the stream.
    driver().tap(bar.m_recRecordCtrdBtn);
    ASSERT_TRUE(view->m_bStartRecord());
    const std::string path = view->m_recordFileHandle();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), driver().documents());
    EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("MCU_Yard_Channel 2_", 0), 0u)
        << path;
    ASSERT_TRUE(driver().waitFor([&] { return std::filesystem::file_size(path) > 150000; }, 60));
    driver().tap(bar.m_recRecordCtrdBtn);
    EXPECT_FALSE(view->m_bStartRecord());
    const std::string file = orvo::testsupport::ReadFile(path);
    ASSERT_GT(file.size(), 40u);
    EXPECT_EQ(file.substr(0, 4), "IMZX");
    int status = -1;
    const std::string probed = orvo::testsupport::Shell(
        "ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" + path +
            "' 2>/dev/null",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(probed, "h264,320,240\n");

    // A snapshot: a JPEG in the album that libjpeg decodes at the stream's
    // size, close to one of ffmpeg's frames of the clip.
    driver().tap(bar.m_recCaptureCtrBtn);
    std::vector<std::string> shots;
    for (const auto& f : std::filesystem::directory_iterator(ui::photo_album::folder()))
        shots.push_back(f.path().string());
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_NE(orvo::testsupport::ReadFile(shots[0]).find("zanthorix"), std::string::npos);
    orvo::testsupport::TempDir tmp;
    orvo::testsupport::Shell("djpeg -pnm '" + shots[0] + "' > " + tmp.Path("shot.ppm"), &status);
    ASSERT_EQ(status, 0);
    const auto decoded = picturetest::readPpms(orvo::testsupport::ReadFile(tmp.Path("shot.ppm")));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].width, kWidth);
    EXPECT_EQ(decoded[0].height, kHeight);
    orvo::testsupport::Shell("ffmpeg -v error -i '" + shots[0] +
                                 "' -f rawvideo -pix_fmt yuvj420p -y " + tmp.Path("shot.yuv"),
                             &status);
    ASSERT_EQ(status, 0);
    const std::string planes = orvo::testsupport::ReadFile(tmp.Path("shot.yuv"));
    double best = 0;
    for (const auto& f : shared().clip.frames) best = std::max(best, picturetest::psnr(f, planes));
    EXPECT_GE(best, 30.0);

    // Leaving while it plays ends the session: the device's link closes.
    ASSERT_TRUE(view->m_bStartPlayer());
    driver().tapBack();
    EXPECT_EQ(driver().topController(), list);
    EXPECT_EQ(view->m_hPlayHandle(), nullptr);
    EXPECT_TRUE(driver().waitFor([&] { return playbackBytesSent() < 0; }, 30));
}

TEST_F(PlaybackJourney, LeavingWhilePausedWithTheDeliveryHeldEnds) {
    Ref<app::RecFileListViewController> list;
    auto screen = holdDelivery(list);
    ASSERT_NE(screen, nullptr);
    ASSERT_FALSE(HasFailure());
    // Back: the stop resumes the player, the held block is given up and
    // the session ends.
    auto view = screen->m_recPlayView;
    driver().tapBack();
    EXPECT_EQ(driver().topController(), list);
    EXPECT_EQ(view->m_hPlayHandle(), nullptr);
    EXPECT_EQ(view->m_lPlayHandle(), -1);
    EXPECT_TRUE(driver().waitFor([&] { return playbackBytesSent() < 0; }, 30));
    EXPECT_TRUE(driver().alerts().empty());
}

TEST_F(PlaybackJourney, QuittingWhilePausedWithTheDeliveryHeldEnds) {
    Ref<app::RecFileListViewController> list;
    auto screen = holdDelivery(list);
    ASSERT_NE(screen, nullptr);
    ASSERT_FALSE(HasFailure());
    // The app quits on the paused screen: its logout ends the session,
    // which waits for the callback holding a block.
    std::atomic<bool> ended{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 1200 && !ended; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!ended) {
            std::fprintf(stderr, "quitting on the paused playback did not end in 120 s\n");
            std::_Exit(1);
        }
    });
    driver().terminate();
    ended = true;
    watchdog.join();
    driver_.reset();
    EXPECT_EQ(sim().wait_log(device_.id, 0x10100u, 1).size(), 1u);  // the logout
    for (int i = 0; i < 300 && playbackBytesSent() >= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(playbackBytesSent(), 0);
}

}  // namespace
