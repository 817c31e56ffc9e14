// The live view with the real SDK, player and decoders against the device
// simulator: a four-channel device (three analogue channels, one of them
// disabled on the device, and one IP channel) filled into the four windows
// by a bookmark makes one login, three previews and one "Realplay Fail"
// alert, and every window's label follows within half a second.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "AppClasses.h"
#include "BookMarkInfo.h"
#include "NetSdk.h"
#include "RealPlaySelectChannelViewController.h"
#include "RealPlayViewController.h"
#include "ZanUIDec.h"
#include "devsim_client.h"
#include "orvo/testing/Driver.h"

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

struct Shared {
    devsim::SecretsFile secrets;
    std::unique_ptr<devsim::Simulator> sim;
    Shared() {
        ::setenv("ORVO_SDK_SECRETS", secrets.path().c_str(), 1);
        // Headless video output and a sound output that discards.
        ::setenv("EGL_PLATFORM", "surfaceless", 0);
        ::setenv("ALSOFT_DRIVERS", "null", 0);
        devsim::Simulator::Options o;
        o.secrets_file = secrets.path();
        sim = std::make_unique<devsim::Simulator>(o);
    }
};
devsim::Simulator& sim() {
    static Shared shared;
    return *shared.sim;
}

Ref<DeviceInfo> modelOf(int port, int channels) {
    auto d = base::make<DeviceInfo>();
    d->setNDeviceID(5);
    d->setChDeviceName(String("Gate"));
    d->setChDeviceAddr(String("127.0.0.1"));
    d->setNDevicePort(port);
    d->setChLoginName(String("admin"));
    d->setChPassWord(String(kPassword));
    d->setNChannelNum(channels);
    d->setLUserID(-1);
    auto list = base::make<base::MutableArray<ChannelInfo>>();
    for (int i = 0; i < channels; ++i) {
        auto c = base::make<ChannelInfo>();
        c->setNChannelNo(i);
        c->setChChannelName(String::format("Channel %d", i + 1));
        c->setNStreamType(2);
        list->add(c);
    }
    d->setChannelInfoArray(list);
    return d;
}

TEST(LiveJourney, ABookmarkOfFourWindowsOnOneDevice) {
    sim();
    orvo::testing::Driver driver;
    ::setenv("ORVO_DOCUMENTS", driver.documents().c_str(), 1);
    app::registerAppClasses();
    ASSERT_TRUE(NET_DVR_Init());
    auto dev = sim().add_device(
        Json::object({{"users", Json::object({{"admin", kPassword}})},
                      {"info", Json::object({{"channels", 3}, {"first_channel", 1}})},
                      {"ip_channels", 1}}));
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

    auto geometry = base::make<app::ZanUIDec>();
    geometry->SetUIParam(true);
    auto devices = base::make<base::MutableArray<DeviceInfo>>();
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

    auto live = base::make<app::RealPlayViewController>(String("RealPlay"));
    live->setM_deviceArray(devices);
    live->setM_groupArray(base::make<base::MutableArray<orvo::model::GroupInfo>>());
    live->setM_bookMarkArray(bookmarks);
    live->setM_zanUIDec(geometry);
    auto nav = base::make<ui::NavigationController>(live);
    driver.show(nav);
    driver.runPending();

    auto picker = base::make<app::RealPlaySelectChannelViewController>();
    picker->setM_deviceArray(devices);
    picker->setM_groupArray(base::make<base::MutableArray<orvo::model::GroupInfo>>());
    picker->setM_bookMarkArray(bookmarks);
    picker->setM_realPlayView(live->realplayView(0));
    picker->setM_viewController(live);
    nav->pushViewController(picker, false);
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
    EXPECT_FALSE(device->channelInfoArray()->objectAt(3)->bForbid());

    for (int i = 0; i < 4; ++i) live->realplayView(i)->stopRealPlay();
    if (auto t = live->m_statusTimer()) t->invalidate();
    NET_DVR_Logout_V30(device->lUserID());
    NET_DVR_Cleanup();
    sim().remove_device(dev.id);
    ::unsetenv("ORVO_DOCUMENTS");
}

}  // namespace
