// PTZ and presets with the real SDK against the device simulator: a swipe
// in PTZ mode is one start and, half a second later, one stop of the
// window's channel at the step setting's speed; the arrows send their start
// and stop with the speed clamped to 1 to 7; the preset panel's Set and
// Call store and call the typed preset. The simulator's log and state are
// the witnesses.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppClasses.h"
#include "LocalConfigInfo.h"
#include <netsdk/NetSdk.h>
#include "OrvoAppDelegate.h"
#include "RealPlayViewController.h"
#include "ZanUIDec.h"
#include "devsim_client.h"
#include <testsupport/DeviceSimulator.h>
#include "live_model.h"
#include <orvo/testing/Driver.h>

namespace {

namespace app = orvo::app;
namespace base = orvo::base;
namespace ui = orvo::ui;
using base::Ref;
using base::String;
using devsim::Json;

constexpr const char* kPassword = "Ptz_pw_2604";
constexpr std::uint32_t kPtzWithSpeed = 0x30203;
constexpr std::uint32_t kPreset = 0x30200;

devsim::Simulator& sim() {
    return orvo::testsupport::JourneySimulator();
}

// One PTZ request as the device read it: channel, command word, speed.
struct PtzRequest {
    std::uint32_t channel, command, speed;
    double t;
    friend bool operator==(const PtzRequest& a, const PtzRequest& b) {
        return a.channel == b.channel && a.command == b.command && a.speed == b.speed;
    }
};
std::ostream& operator<<(std::ostream& o, const PtzRequest& r) {
    return o << "{" << r.channel << ", " << r.command << ", " << r.speed << "}";
}

std::uint32_t word(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

std::vector<PtzRequest> requests(int id, std::uint32_t command) {
    std::vector<PtzRequest> out;
    for (const auto& e : sim().log(id, command))
        if (e.body.size() >= 12)
            out.push_back({word(e.body, 0), word(e.body, 4), word(e.body, 8), e.t});
    return out;
}

// The stop of a move goes out as the command's complement.
std::uint32_t stopOf(std::uint32_t code) {
    return ~code;
}

// The live view on a headless driver with an application delegate that
// holds the PTZ step setting, and the SDK started.
struct Screen {
    Screen() {
        app::registerAppClasses();
        EXPECT_TRUE(NET_DVR_Init());
        geometry->SetUIParam(true);
        delegate->setM_zanUIDec(geometry);
        delegate->setM_localCfgInfo(settings);
        ui::Application::shared().setDelegate(delegate);
        live->setM_deviceArray(devices);
        live->setM_groupArray(base::make<base::MutableArray<orvo::model::GroupInfo>>());
        live->setM_bookMarkArray(base::make<base::MutableArray<orvo::model::BookMarkInfo>>());
        live->setM_zanUIDec(geometry);
        nav = base::make<ui::NavigationController>(live);
        driver.show(nav);
    }
    ~Screen() {
        for (int i = 0; i < 4; ++i) live->realplayView(i)->stopRealPlay();
        if (auto t = live->m_statusTimer()) t->invalidate();
        for (std::size_t i = 0; i < devices->count(); ++i)
            NET_DVR_Logout_V30(devices->objectAt(i)->lUserID());
        NET_DVR_Cleanup();
    }
    Ref<ui::Button> button(const char* outlet) { return driver.outlet<ui::Button>(live, outlet); }
    void waitForPtz() {
        auto t = live->realplayView(0)->m_ptzThreadID();
        ASSERT_TRUE(driver.waitFor([&] { return !t || t->isFinished(); }, 30));
    }
    // Presses and releases the arrow, each command on its own PTZ thread.
    void pressArrow(const char* outlet) {
        driver.touchDown(button(outlet));
        waitForPtz();
        driver.liftFinger(button(outlet), true);
        waitForPtz();
    }
    orvo::testing::Driver driver;
    Ref<app::ZanUIDec> geometry = base::make<app::ZanUIDec>();
    Ref<orvo::model::LocalConfigInfo> settings = base::make<orvo::model::LocalConfigInfo>();
    Ref<app::OrvoAppDelegate> delegate = base::make<app::OrvoAppDelegate>();
    base::ArrayRef<orvo::model::DeviceInfo> devices =
        base::make<base::MutableArray<orvo::model::DeviceInfo>>();
    Ref<app::RealPlayViewController> live =
        base::make<app::RealPlayViewController>(String("RealPlay"));
    Ref<ui::NavigationController> nav;
};

TEST(LivePtzJourney, ATouchIsOneStepTheArrowsClampTheSpeedAndPresetsAreStoredAndCalled) {
    auto dev = sim().add_device(
        Json::object({{"users", Json::object({{"admin", kPassword}})},
                      {"info", Json::object({{"channels", 2}, {"first_channel", 1}})}}));
    struct Removal {
        int id;
        ~Removal() { sim().remove_device(id); }
    } gone{dev.id};
    Screen screen;
    auto& driver = screen.driver;
    auto device = livetest::device("127.0.0.1", 2, 5, "Dome", kPassword);
    device->setNDevicePort(dev.port);
    screen.devices->add(device);
    // Window 0 plays the device's second channel (SDK channel 2).
    auto w = screen.live->realplayView(0);
    w->setM_deviceInfo(device);
    w->setM_channelInfo(device->channelInfoArray()->objectAt(1));
    w->setM_iStreamType(2);
    ASSERT_TRUE(w->StartRealPlay());
    auto stream = w->m_getStreamThreadID();
    ASSERT_TRUE(driver.waitFor([&] { return stream->isFinished(); }, 60));
    ASSERT_EQ(w->m_iRealplayStatus(), 1);
    driver.tap(screen.button("m_ptzBtn"));
    ASSERT_TRUE(screen.live->m_bPtzOpenStatus());

    // A long swipe to the right: one start, one stop half a second later.
    screen.settings->setPtzStepVal(5);
    driver.touchesBegan(w, {{40, 150}});
    for (float x : {90.0f, 150.0f, 230.0f, 300.0f}) driver.touchesMoved(w, {{x, 150}});
    driver.touchesEnded(w, {{300, 150}}, 0);
    screen.waitForPtz();
    sim().wait_log(dev.id, kPtzWithSpeed, 2, std::chrono::seconds(10));
    auto sent = requests(dev.id, kPtzWithSpeed);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (PtzRequest{2, 24, 5, 0}));
    EXPECT_EQ(sent[1], (PtzRequest{2, stopOf(24), 5, 0}));
    EXPECT_GE(sent[1].t - sent[0].t, 0.45);

    // The arrows: start on press, stop on release, the speed within 1 to 7.
    struct Arrow {
        const char* outlet;
        std::uint32_t code;
        int setting, speed;
    } arrows[] = {{"m_ptzupBtn", 21, 9, 7}, {"m_ptzdownBtn", 22, 0, 1}, {"m_ptzleftBtn", 23, 7, 7}};
    std::vector<PtzRequest> expected = {sent[0], sent[1]};
    for (const auto& a : arrows) {
        screen.settings->setPtzStepVal(a.setting);
        screen.pressArrow(a.outlet);
        expected.push_back({2, a.code, static_cast<std::uint32_t>(a.speed), 0});
        expected.push_back({2, stopOf(a.code), static_cast<std::uint32_t>(a.speed), 0});
    }
    sim().wait_log(dev.id, kPtzWithSpeed, expected.size(), std::chrono::seconds(10));
    EXPECT_EQ(requests(dev.id, kPtzWithSpeed), expected);
    // The device's own record of the moves agrees.
    const Json ptz = sim().state(dev.id)["ptz"];
    ASSERT_EQ(ptz.size(), expected.size());
    for (std::size_t i = 0; i < ptz.size(); ++i) {
        EXPECT_EQ(ptz[i]["channel"].as_int(), expected[i].channel) << i;
        EXPECT_EQ(ptz[i]["command"].as_int(), expected[i].command) << i;
        EXPECT_EQ(ptz[i]["speed"].as_int(), expected[i].speed) << i;
    }

    // Presets through the panel: store 12, then call it.
    driver.tap(screen.button("m_presetCtrlBtn"));
    auto panel = screen.live->m_presetPanelView;
    ASSERT_FALSE(panel->isHidden());
    driver.type(panel->m_presetPosTextField, String("12"));
    driver.tap(panel->m_presetSetBtn);
    driver.tap(panel->m_presetCallBtn);
    sim().wait_log(dev.id, kPreset, 2, std::chrono::seconds(10));
    const Json presets = sim().state(dev.id)["presets"];
    ASSERT_EQ(presets.size(), 2u);
    const int want[2][3] = {{2, 8, 12}, {2, 39, 12}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(presets[i]["channel"].as_int(), want[i][0]) << i;
        EXPECT_EQ(presets[i]["command"].as_int(), want[i][1]) << i;
        EXPECT_EQ(presets[i]["index"].as_int(), want[i][2]) << i;
    }
    EXPECT_TRUE(driver.alerts().empty());
}

}  // namespace
