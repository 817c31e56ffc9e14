// The live view with the real SDK, player and decoders against the device
// simulator: a four-channel device (three analogue channels, one of them
// disabled on the device, and one IP channel) filled into the four windows
// by a bookmark makes one login, three previews and one "Realplay Fail"
// alert, every window's label follows within half a second and each playing
// window shows ffmpeg's decode of the stream; snapshots of
// a moving H.264 picture reach the photo album as JPEGs with the player's
// comment that libjpeg decodes at the stream's size, close to ffmpeg's
// decode of a frame of the stream, and differing from each other; the
// window's shown picture is ffmpeg's decode of its frame; a window logs in
// by domain name and through an address server, whose host names resolve
// first.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "AppClasses.h"
#include "BookMarkInfo.h"
#include <netsdk/NetSdk.h>
#include "RealPlaySelectChannelViewController.h"
#include "RealPlayViewController.h"
#include "ZanUIDec.h"
#include "devsim_client.h"
#include <testsupport/DeviceSimulator.h>
#include <testsupport/LogLines.h>
#include "live_channels.h"
#include "live_model.h"
#include <orvo/base/RunLoop.h>
#include <orvo/base/Thread.h>
#include <orvo/testing/Driver.h>
#include <orvo/ui/PhotoAlbum.h>
#include "picture_support.h"
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>

namespace {

namespace app = orvo::app;
namespace base = orvo::base;
namespace ui = orvo::ui;
using base::Ref;
using base::String;
using devsim::Json;
using orvo::model::BookMark_DeviceChannelInfo;
using orvo::model::BookMarkInfo;
using orvo::model::ChannelInfo;
using orvo::model::DeviceInfo;

constexpr const char* kPassword = "Lv_pw_7391";

devsim::Simulator& sim() {
    return orvo::testsupport::JourneySimulator();
}

// A device of the simulator as the device list holds it.
Ref<DeviceInfo> modelOf(int port, int channels) {
    auto d = livetest::device("127.0.0.1", channels, 5, "Gate", kPassword);
    d->setNDevicePort(port);
    return d;
}

// Takes the simulated device away at the end, after the screen's teardown.
struct Removal {
    int id;
    ~Removal() { sim().remove_device(id); }
};

// The live view in a navigation controller on a headless driver, with the
// SDK started; the windows stop, the device logs out and the SDK ends at the
// end.
struct Screen {
    Screen() {
        app::registerAppClasses();
        EXPECT_TRUE(NET_DVR_Init());
        geometry->SetUIParam(true);
        live->setM_deviceArray(devices);
        live->setM_groupArray(base::make<base::MutableArray<orvo::model::GroupInfo>>());
        live->setM_zanUIDec(geometry);
    }
    ~Screen() {
        for (int i = 0; i < 4; ++i) live->realplayView(i)->stopRealPlay();
        if (auto t = live->m_statusTimer()) t->invalidate();
        for (std::size_t i = 0; i < devices->count(); ++i)
            NET_DVR_Logout_V30(devices->objectAt(i)->lUserID());
        NET_DVR_Cleanup();
    }
    void show(const base::ArrayRef<BookMarkInfo>& bookmarks) {
        live->setM_bookMarkArray(bookmarks);
        nav = base::make<ui::NavigationController>(live);
        driver.show(nav);
        driver.runPending();
    }
    orvo::testing::Driver driver;
    Ref<app::ZanUIDec> geometry = base::make<app::ZanUIDec>();
    base::ArrayRef<DeviceInfo> devices = base::make<base::MutableArray<DeviceInfo>>();
    Ref<app::RealPlayViewController> live =
        base::make<app::RealPlayViewController>(String("RealPlay"));
    Ref<ui::NavigationController> nav;
};

// A moving test picture (100 frames, 320x240, 25 per second) as H.264 in a
// program stream, the media the simulator sends of it at real-time pace,
// and ffmpeg's decode of each frame (I420).
struct MovingStream {
    Json media;
    std::vector<std::string> frames;
};
MovingStream makeMovingStream(const orvo::testsupport::TempDir& tmp) {
    MovingStream m;
    int status = -1;
    orvo::testsupport::Shell(
        "gst-launch-1.0 -q videotestsrc num-buffers=100 pattern=ball motion=sweep ! "
        "video/x-raw,width=320,height=240,framerate=25/1 ! x264enc key-int-max=25 bframes=0 ! "
        "video/x-h264,profile=main,stream-format=byte-stream ! tee name=t ! queue ! h264parse ! "
        "mpegpsmux ! filesink location=" +
            tmp.Path("stream.ps") + " t. ! queue ! filesink location=" + tmp.Path("stream.264") +
            " >/dev/null 2>&1",
        &status);
    EXPECT_EQ(status, 0);
    orvo::testsupport::Shell("ffmpeg -v error -threads 1 -i " + tmp.Path("stream.264") +
                                 " -f rawvideo -pix_fmt yuv420p -y " + tmp.Path("frames.yuv"),
                             &status);
    EXPECT_EQ(status, 0);
    const std::string all = orvo::testsupport::ReadFile(tmp.Path("frames.yuv"));
    const std::size_t frameSize = 320 * 240 * 3 / 2;
    for (std::size_t i = 0; i + frameSize <= all.size(); i += frameSize)
        m.frames.push_back(all.substr(i, frameSize));
    const auto streamBytes = orvo::testsupport::ReadFile(tmp.Path("stream.ps")).size();
    // The media header: program stream (2) of H.264 (0x100).
    std::vector<uint8_t> header(40, 0);
    std::memcpy(header.data(), "IMZX", 4);
    header[8] = 2;
    header[11] = 1;
    m.media = Json::object({{"file", tmp.Path("stream.ps")},
                            {"header", devsim::to_hex(header)},
                            {"rate", static_cast<long long>(streamBytes / 4)},
                            {"loop", true}});
    return m;
}

// With play paused, the window's shown frame is ffmpeg's decode of that
// frame of the stream, byte for byte (the player keeps it as Y, V, U).
void expectShownFrame(app::RealPlayView& w, const std::vector<std::string>& frames) {
    MP_HANDLE player = w.m_hPlayHandle();
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(MP_Pause(player), 0u);
    _MP_FRAME_INFO_ info{};
    ASSERT_EQ(MP_GetCurrentFrameInfo(player, &info, 0), 0u);
    const std::size_t luma = 320 * 240;
    ASSERT_EQ(info.nDataLength, luma * 3 / 2);
    const std::string& shown = frames[info.nFrameNum % frames.size()];
    const std::string yv12 = shown.substr(0, luma) + shown.substr(luma + luma / 4, luma / 4) +
                             shown.substr(luma, luma / 4);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(info.pData), info.nDataLength) == yv12)
        << "frame " << info.nFrameNum;
    ASSERT_EQ(MP_Play(player), 0u);
}

// Polls (nothing is posted to the main thread meanwhile) until the window
// has shown a picture and saved its snapshot.
bool captureWhenShown(app::RealPlayView& w) {
    for (int i = 0; i < 600; ++i) {
        if (w.capture()) return true;
        orvo::base::Thread::sleepFor(0.1);
    }
    return false;
}

TEST(LiveJourney, ABookmarkOfFourWindowsOnOneDevice) {
    orvo::testsupport::TempDir tmp;
    const MovingStream stream = makeMovingStream(tmp);
    ASSERT_EQ(stream.frames.size(), 100u);
    auto dev = sim().add_device(
        Json::object({{"users", Json::object({{"admin", kPassword}})},
                      {"info", Json::object({{"channels", 3}, {"first_channel", 1}})},
                      {"ip_channels", 1},
                      {"media", stream.media}}));
    Removal gone{dev.id};
    Screen screen;
    auto& driver = screen.driver;
    auto& live = screen.live;
    // The device's IP-channel record (the SDK reads the older one of this
    // device's version): analogue channel 2 is disabled on the device; the IP channel enabled.
    Json enable = Json::array({1, 0, 1});
    for (int i = 3; i < 32; ++i) enable.push_back(0);
    sim().call(
        "config_set",
        Json::object({{"id", dev.id},
                      {"record", "ip_old"},
                      {"channel", 0},
                      {"fields", Json::object({{"analog_enable", enable}, {"chan0", "hex:01"}})}}));

    auto& devices = screen.devices;
    auto device = modelOf(dev.port, 4);
    devices->add(device);
    auto bookmarks = base::make<base::MutableArray<BookMarkInfo>>();
    auto mark = base::make<BookMarkInfo>();
    mark->setChBookmarkName(String("All"));
    auto items = base::make<base::MutableArray<BookMark_DeviceChannelInfo>>();
    for (int i = 0; i < 4; ++i) {
        auto item = base::make<BookMark_DeviceChannelInfo>();
        item->setNDeviceID(5);
        item->setNChannelNo(i);
        item->setNStreamType(2);
        items->add(item);
    }
    mark->setDeviceChannelInfoArray(items);
    bookmarks->add(mark);

    screen.show(bookmarks);

    auto picker = base::make<app::RealPlaySelectChannelViewController>();
    picker->setM_deviceArray(devices);
    picker->setM_groupArray(base::make<base::MutableArray<orvo::model::GroupInfo>>());
    picker->setM_bookMarkArray(bookmarks);
    picker->setM_realPlayView(live->realplayView(0));
    picker->setM_viewController(live);
    screen.nav->pushViewController(picker, false);
    driver.runPending();
    driver.selectRow(picker->tableView(), {0, 0});
    driver.selectRow(picker->tableView(), {0, 1});
    ASSERT_EQ(driver.topController(), live);

    // Every stream thread ends; then the next status tick shows the labels.
    for (int i = 0; i < 4; ++i) {
        auto t = live->realplayView(i)->m_getStreamThreadID();
        ASSERT_TRUE(driver.waitFor([&] { return !t || t->isFinished(); }, 60)) << i;
    }
    driver.runPending();
    driver.advance(0.5);
    EXPECT_EQ(sim().log(dev.id, 0x10000u).size(), 1u);  // one login
    // Three previews, of SDK channels 1 and 3 and the IP channel 33.
    std::vector<uint32_t> asked;
    for (const auto& e : sim().log(dev.id, 0x30000u))
        if (e.body.size() >= 4)
            asked.push_back((uint32_t{e.body[0]} << 24) | (uint32_t{e.body[1]} << 16) |
                            (uint32_t{e.body[2]} << 8) | e.body[3]);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<uint32_t>{1, 3, 33}));
    int playing = 0;
    for (int i = 0; i < 4; ++i) {
        auto w = live->realplayView(i);
        if (i == 1) {
            EXPECT_EQ(w->m_iRealplayStatus(), 2);
            EXPECT_EQ(w->m_deviceInfo(), nullptr);
            EXPECT_FALSE(w->m_selectChannelBtn()->isHidden());
            continue;
        }
        EXPECT_EQ(w->m_iRealplayStatus(), 1) << i;
        EXPECT_FALSE(w->m_channelNameLabel()->isHidden()) << i;
        EXPECT_EQ(w->m_channelNameLabel()->text().utf8(),
                  "Gate-Channel " + std::to_string(i + 1) + "-Sub");
        ++playing;
    }
    EXPECT_EQ(playing, 3);
    auto alerts = driver.alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->message().utf8(), "Realplay Fail");
    EXPECT_TRUE(device->channelInfoArray()->objectAt(1)->bForbid());
    // Each playing window shows ffmpeg's decode of the stream.
    for (int i : {0, 2, 3}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(captureWhenShown(*live->realplayView(i)));
        expectShownFrame(*live->realplayView(i), stream.frames);
    }
    EXPECT_FALSE(device->channelInfoArray()->objectAt(3)->bForbid());
}

TEST(LiveJourney, TheShownPictureIsFfmpegsFrameAndSnapshotsGoIntoTheAlbum) {
    sim();
    orvo::testsupport::TempDir tmp;
    const int kW = 320, kH = 240;
    int status = -1;
    const MovingStream stream = makeMovingStream(tmp);
    ASSERT_EQ(stream.frames.size(), 100u);
    const auto& frames = stream.frames;

    auto dev = sim().add_device(
        Json::object({{"users", Json::object({{"admin", kPassword}})},
                      {"info", Json::object({{"channels", 1}, {"first_channel", 1}})},
                      {"media", stream.media}}));
    Removal gone{dev.id};
    Screen screen;
    auto& driver = screen.driver;
    auto& live = screen.live;
    auto device = modelOf(dev.port, 1);
    screen.devices->add(device);
    screen.show(base::make<base::MutableArray<BookMarkInfo>>());
    auto w = live->realplayView(0);
    w->setM_deviceInfo(device);
    w->setM_channelInfo(device->channelInfoArray()->objectAt(0));
    w->setM_iStreamType(2);
    ASSERT_TRUE(w->StartRealPlay());
    auto t = w->m_getStreamThreadID();
    ASSERT_TRUE(driver.waitFor([&] { return t->isFinished(); }, 60));
    ASSERT_EQ(w->m_iRealplayStatus(), 1);
    // The first snapshot once a picture is shown; the second half a second on.
    ASSERT_TRUE(captureWhenShown(*w));
    orvo::base::Thread::sleepFor(0.5);
    ASSERT_TRUE(w->capture());
    expectShownFrame(*w, frames);
    std::vector<std::string> shots;
    for (const char* name : {"photo-0001.jpg", "photo-0002.jpg"}) {
        const std::string path = ui::photo_album::folder() + "/" + name;
        const std::string jpeg = orvo::testsupport::ReadFile(path);
        ASSERT_FALSE(jpeg.empty()) << name;
        // The comment segment the player writes.
        const auto comment = jpeg.find("zanthorix");
        ASSERT_NE(comment, std::string::npos) << name;
        ASSERT_GE(comment, 4u);
        EXPECT_EQ(jpeg.substr(comment - 4, 4), std::string("\xFF\xFE\x00\x0B", 4)) << name;
        // libjpeg decodes it whole, at the stream's size.
        orvo::testsupport::Shell("djpeg -pnm " + path + " > " + tmp.Path("shot.ppm"), &status);
        ASSERT_EQ(status, 0) << name;
        auto decoded = picturetest::readPpms(orvo::testsupport::ReadFile(tmp.Path("shot.ppm")));
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_EQ(decoded[0].width, kW);
        EXPECT_EQ(decoded[0].height, kH);
        // Its planes as stored against ffmpeg's frames of the stream: the
        // best match is the shown frame.
        orvo::testsupport::Shell("ffmpeg -v error -i " + path +
                                     " -f rawvideo -pix_fmt yuvj420p -y " + tmp.Path("shot.yuv"),
                                 &status);
        ASSERT_EQ(status, 0) << name;
        const std::string planes = orvo::testsupport::ReadFile(tmp.Path("shot.yuv"));
        double best = 0;
        for (const auto& f : frames) best = std::max(best, livechannels::psnr(f, planes));
        EXPECT_GE(best, 30.0) << name;
        shots.push_back(planes);
    }
    EXPECT_NE(shots[0], shots[1]);  // the picture moves
}

// A window's login by domain name and through an address server: the host
// names resolve on the device's behalf before the login (the address server
// asked at the resolved address); a name that does not resolve shows
// "DNS failed" and asks nobody, and a server that does not know the device
// shows the window's own alert.
TEST(LiveJourney, DomainNameAndAddressServerLogins) {
    auto dev = sim().add_device(
        Json::object({{"users", Json::object({{"admin", kPassword}})},
                      {"info", Json::object({{"channels", 1}, {"first_channel", 1}})}}));
    Removal gone{dev.id};
    auto server = sim().add_device(Json::object(
        {{"kind", "ipserver"},
         {"registrations", Json::array({Json::object(
                               {{"name", "Gate"}, {"ip", "127.0.0.1"}, {"port", dev.port}})})}}));
    Removal serverGone{server.id};
    struct Case {
        const char* what;
        int regType;
        const char* host;  // the device's address, or the address server's
        const char* name;
        bool plays;
        const char* alert;    // "" none
        const char* logLine;  // "" none
        std::size_t serverAsked;
    } cases[] = {
        {"domain name", 1, "localhost", "Gate", true, "", "", 0},
        {"address server", 2, "localhost", "Gate", true, "", "GetIP:127.0.0.1:", 1},
        {"unknown domain name", 1, "nohost.invalid", "Gate", false, "DNS failed", "", 0},
        {"unknown address server", 2, "nohost.invalid", "Gate", false, "DNS failed",
         "GetIpAddrFromHost is failed!", 0},
        {"device unknown to the server", 2, "localhost", "Yard", false,
         "Get device ip address failed:", "GetDVRIPByResolveSvr is failed!ErrNo:", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim().clear_log(server.id);
        sim().clear_log(dev.id);
        apptest::LogLines log;
        Screen screen;
        auto device = modelOf(dev.port, 1);
        device->setChDeviceName(String(c.name));
        device->setNRegType(c.regType);
        if (c.regType == 2) {
            device->setChDeviceAddr(String(""));
            device->setChDNSAddr(String(c.host));
            device->setNDevicePort(server.port);
        } else {
            device->setChDeviceAddr(String(c.host));
        }
        screen.devices->add(device);
        screen.show(base::make<base::MutableArray<BookMarkInfo>>());
        auto w = screen.live->realplayView(0);
        w->setM_deviceInfo(device);
        w->setM_channelInfo(device->channelInfoArray()->objectAt(0));
        w->setM_iStreamType(2);
        w->StartRealPlay();
        auto t = w->m_getStreamThreadID();
        ASSERT_TRUE(screen.driver.waitFor([&] { return !t || t->isFinished(); }, 60));
        screen.driver.runPending();
        EXPECT_EQ(w->m_iRealplayStatus() == 1, c.plays);
        EXPECT_EQ(sim().log(dev.id, 0x10000u).size(), c.plays ? 1u : 0u);
        EXPECT_EQ(sim().log(server.id).size(), c.serverAsked);
        auto alerts = screen.driver.alerts();
        if (*c.alert) {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0]->message().utf8().rfind(c.alert, 0), 0u)
                << alerts[0]->message().utf8();
        } else {
            EXPECT_TRUE(alerts.empty());
        }
        if (*c.logLine) {
            EXPECT_TRUE(log.has(c.logLine));
        }
    }
}

}  // namespace
