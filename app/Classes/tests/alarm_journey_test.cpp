// Alarms end to end: the app launched on its store with the real SDK,
// against simulated devices (tools/devsim). The receive switch arms a
// device and stores its flag, an unreachable device is stored as not
// receiving; a V30 motion alarm on channels 1 and 5 makes two rows with 5
// on top, repeats every 5 s keep them, the end rows come 10 to 12 s after
// the last repeat; the 201st item drops the oldest; the SDK's re-arming
// after a dropped link keeps alarms coming; an edit of the port arms the
// device again where it now is; disarming logs the device out, which ends
// its live links too.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "AlarmCustomCell.h"
#include "AlarmMgt.h"
#include "AlarmMgtController.h"
#include "AppClasses.h"
#include "DeviceDetailViewController.h"
#include "DeviceEditViewController.h"
#include "DeviceListViewController.h"
#include <dbstore/DBInterface.h>
#include "MainMenuController.h"
#include <netsdk/NetSdkPreview.h>
#include "OrvoAppDelegate.h"
#include "devsim_client.h"
#include <testsupport/DeviceSimulator.h>
#include <testsupport/LogLines.h>
#include <orvo/base/Log.h>
#include <orvo/base/Settings.h>
#include <orvo/testing/Driver.h>
#include "screen_support.h"

namespace {

namespace app = orvo::app;
namespace base = orvo::base;
namespace ui = orvo::ui;
using app::AlarmInfo;
using app::AlarmMgt;
using base::Ref;
using devsim::Json;

constexpr const char* kUser = "alarmJourney";
constexpr const char* kPassword = "aj_Pass_42";
constexpr uint32_t kArmV30 = 0x111020;

// One simulator and one secrets file for the process, set up before the
// first launch initialises the SDK.
devsim::Simulator& sim() {
    return orvo::testsupport::JourneySimulator();
}

// A loopback port that nothing listens on.
uint16_t closedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

Json flags(std::initializer_list<int> set) {
    Json a = Json::array();
    int n = 0;
    for (int i : set) n = std::max(n, i + 1);
    for (int i = 0; i < n; ++i) a.push_back(std::find(set.begin(), set.end(), i) != set.end());
    return a;
}
Json allChannels() {
    Json a = Json::array();
    for (int i = 0; i < 64; ++i) a.push_back(1);
    return a;
}
// A V30 alarm frame (record type 104) of the alarm type on these channels.
Json v30(int type, Json channels) {
    return Json::object(
        {{"type", 104}, {"fields", Json::object({{"alarm_type", type}, {"channels", channels}})}});
}

using apptest::LogLines;

class AlarmJourney : public ::testing::Test {
protected:
    void SetUp() override {
        sim();
        AlarmMgt::sharedInstance()->alarmInfoArray()->removeAll();
        driver_ = std::make_unique<orvo::testing::Driver>();
        app::registerAppClasses();
        char path[DB_PATH_BUFFER_SIZE] = {};
        ASSERT_EQ(GetDataBaseFilePath(path), 1);
        dbPath_ = path;
        ASSERT_EQ(ConnectDB(path), 1);
        STRU_USER_INFO user;
        std::snprintf(user.chUserName, sizeof user.chUserName, "owner");
        std::snprintf(user.chPassWord, sizeof user.chPassWord, "Owner_pw_1");
        user.nUserType = 1;
        user.nAutoLogin = 1;
        ASSERT_EQ(RegUser(&user), 1);
        STRU_LOCALCFG_INFO cfg;
        cfg.nUserID = user.nUserID;
        cfg.nSpeed = 5;
        ASSERT_EQ(AddLocalCfg("owner", &cfg), 1);
    }
    void TearDown() override {
        if (launched_) driver_->terminate();
        CloseDB();
        for (int id : devices_) sim().remove_device(id);
        AlarmMgt::sharedInstance()->alarmInfoArray()->removeAll();
        AlarmMgt::sharedInstance()->setAlarmMgtDelegate(nullptr);
        driver_.reset();
    }

    // A simulated device accepting the test account.
    devsim::Device simulated(Json options = Json::object()) {
        options.set("users", Json::object({{kUser, kPassword}}));
        auto d = sim().add_device(options);
        devices_.push_back(d.id);
        return d;
    }
    // A stored device on 127.0.0.1 at the port; its store ID.
    int store(const char* name, uint16_t port, int flag) {
        STRU_DEVICE_INFOEX d;
        std::snprintf(d.chDeviceName, sizeof d.chDeviceName, "%s", name);
        std::snprintf(d.chDeviceAddr, sizeof d.chDeviceAddr, "127.0.0.1");
        d.nDevicePort = port;
        std::snprintf(d.chLoginName, sizeof d.chLoginName, "%s", kUser);
        std::snprintf(d.chPassWord, sizeof d.chPassWord, "%s", kPassword);
        d.nChannelNum = 8;
        d.nAlarmRcvFlag = flag;
        EXPECT_EQ(AddDevice(&d), 1) << GetLastError();
        return d.nDeviceID;
    }
    void launch() {
        CloseDB();
        driver_->launchWithMainInterface("MainWindow");
        launched_ = true;
    }
    int storedFlag(int id) const {
        return std::stoi(screentest::StoreReader(dbPath_).one(
            "select nAlarmRcvFlag from DeviceInfoEx where nDeviceID = " + std::to_string(id)));
    }
    Ref<orvo::model::DeviceInfo> device(std::size_t i) const {
        return app::OrvoAppDelegate::shared()->m_deviceArray()->objectAt(i);
    }
    // The alarm screen through the main menu's alarm entry.
    Ref<app::AlarmMgtController> openAlarms() {
        auto menu = std::dynamic_pointer_cast<app::MainMenuController>(driver_->topController());
        EXPECT_TRUE(menu);
        if (!menu) return nullptr;
        driver_->selectRow(menu->tableView(), {0, 5});
        return std::dynamic_pointer_cast<app::AlarmMgtController>(driver_->topController());
    }
    std::vector<Ref<AlarmInfo>> items() const {
        return AlarmMgt::sharedInstance()->alarmInfoArray()->snapshot();
    }
    void push(const devsim::Device& d, Json frames) {
        sim().wait_link(d.id, kArmV30);
        sim().call("alarm_push", Json::object({{"id", d.id}, {"frames", std::move(frames)}}));
    }
    // Waits (real time) for the SDK's messages to be filed.
    bool waitItems(std::size_t n) {
        return driver_->waitFor([&] { return items().size() >= n; }, 10.0);
    }

    std::unique_ptr<orvo::testing::Driver> driver_;
    std::string dbPath_;
    std::vector<int> devices_;
    bool launched_ = false;
};

TEST_F(AlarmJourney, TheReceiveSwitchStoresTheFlagAndAnUnreachableDeviceIsStoredNotReceiving) {
    const auto gate = simulated();
    const int gateId = store("Gate", gate.port, 0);
    const int deadId = store("Dead", closedPort(), 1);
    const int lostId = store("Lost", closedPort(), 0);
    LogLines log;
    launch();
    // Start-up tried the flagged device, could not reach it, stored it off.
    EXPECT_EQ(storedFlag(deadId), 0);
    EXPECT_EQ(device(1)->nAlarmInfoRcvFlag(), 0);
    auto screen = openAlarms();
    ASSERT_TRUE(screen);
    driver_->tap(screen->settingBtn);
    auto row = [&](int r) {
        return std::dynamic_pointer_cast<app::AlarmCustomCell>(
                   driver_->cell(screen->tableView, {0, r}))
            ->deviceSettingSwitch;
    };
    EXPECT_FALSE(row(0)->isOn());
    EXPECT_FALSE(row(1)->isOn());
    driver_->toggle(row(0));
    EXPECT_TRUE(row(0)->isOn());
    EXPECT_EQ(storedFlag(gateId), 1);
    EXPECT_GE(device(0)->lAlarmHandle(), 0);
    EXPECT_EQ(sim().wait_log(gate.id, kArmV30, 1).size(), 1u);
    EXPECT_TRUE(driver_->alerts().empty());

    driver_->toggle(row(2));
    driver_->runPending();
    auto alerts = driver_->alerts();
    ASSERT_EQ(alerts.size(), 1u);
    const std::string text = alerts[0]->message().utf8();
    EXPECT_EQ(text.rfind("Device login failed: ", 0), 0u) << text;
    EXPECT_GT(std::stoi(text.substr(std::strlen("Device login failed: "))), 0) << text;
    driver_->dismissAlert(0);
    EXPECT_FALSE(row(2)->isOn());
    EXPECT_EQ(storedFlag(lostId), 0);

    // Off again: the link closed, the device logged out, stored off.
    driver_->toggle(row(0));
    EXPECT_FALSE(row(0)->isOn());
    EXPECT_EQ(storedFlag(gateId), 0);
    EXPECT_FALSE(device(0)->bLogined());
    EXPECT_EQ(device(0)->lUserID(), -1);
    EXPECT_EQ(device(0)->lAlarmHandle(), -1);
    EXPECT_GE(sim().wait_log(gate.id, 0x10100, 1).size(), 1u);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

TEST_F(AlarmJourney, MotionRowsRepeatEndAndThe201stDropsTheOldest) {
    const auto gate = simulated();
    store("Gate", gate.port, 1);
    launch();
    ASSERT_GE(device(0)->lAlarmHandle(), 0);
    auto screen = openAlarms();
    ASSERT_TRUE(screen);
    push(gate, Json::array({v30(3, flags({0, 4}))}));
    ASSERT_TRUE(waitItems(2));
    ASSERT_EQ(screen->tableView->numberOfRowsInSection(0), 2);
    EXPECT_EQ(items()[0]->channel().utf8(), "5");
    EXPECT_EQ(items()[1]->channel().utf8(), "1");
    EXPECT_EQ(driver_->cell(screen->tableView, {0, 0})->textLabel()->text().utf8(),
              "Device Gate Channel 5 motion detection start");
    const int32_t start = AlarmInfo::now();

    // Every 5 s the same alarm: the two rows stay, their time moves on.
    int32_t last = start;
    for (int i = 0; i < 4; ++i) {
        driver_->advance(5);
        last = AlarmInfo::now();
        push(gate, Json::array({v30(3, flags({0, 4}))}));
        ASSERT_TRUE(driver_->waitFor(
            [&] { return items()[0]->time() == last && items()[1]->time() == last; }, 10.0));
        EXPECT_EQ(items().size(), 2u);
        EXPECT_EQ(screen->tableView->numberOfRowsInSection(0), 2);
    }
    ASSERT_TRUE(driver_->runUntil([&] { return items().size() == 4; }, 20.0));
    const int32_t ended = AlarmInfo::now();
    EXPECT_GE(ended - last, 10);
    EXPECT_LE(ended - last, 12);
    EXPECT_EQ(screen->tableView->numberOfRowsInSection(0), 4);
    std::vector<std::string> rows;
    for (const auto& a : items())
        rows.push_back((a->isAlarmStatusStart() ? "start " : "end ") + a->channel().utf8());
    EXPECT_EQ(rows, (std::vector<std::string>{"end 5", "end 1", "start 5", "start 1"}));
    EXPECT_EQ(items()[0]->startTime(), start);

    // 192 + 5 new items on top of the 4: the 201st drops "start 1".
    push(gate, Json::array({v30(3, allChannels()), v30(2, allChannels()), v30(9, allChannels()),
                            v30(10, flags({0, 1, 2, 3, 4}))}));
    ASSERT_TRUE(driver_->waitFor(
        [&] {
            return items().size() == 200 && items()[0]->alarmMessage().utf8() ==
                                                base::localized("recording exception").utf8();
        },
        10.0));
    ASSERT_TRUE(driver_->waitFor([&] { return items()[0]->channel().utf8() == "5"; }, 10.0));
    EXPECT_EQ(items().size(), 200u);
    EXPECT_EQ(screen->tableView->numberOfRowsInSection(0), 200);
    EXPECT_TRUE(items().back()->isAlarmStatusStart());
    EXPECT_EQ(items().back()->channel().utf8(), "5");
}

TEST_F(AlarmJourney, AlarmsKeepComingAfterTheSdkArmsADroppedLinkAgain) {
    const auto gate = simulated();
    store("Gate", gate.port, 1);
    launch();
    ASSERT_GE(device(0)->lAlarmHandle(), 0);
    push(gate, Json::array({v30(3, flags({1}))}));
    ASSERT_TRUE(waitItems(1));
    sim().close_link(gate.id);
    // The SDK arms again by itself after its reconnect wait.
    ASSERT_GE(sim().wait_log(gate.id, kArmV30, 2, std::chrono::seconds(20)).size(), 2u);
    push(gate, Json::array({v30(3, flags({6}))}));
    ASSERT_TRUE(waitItems(2));
    EXPECT_EQ(items()[0]->channel().utf8(), "7");
    EXPECT_EQ(items()[0]->sDeviceIP().utf8(), "127.0.0.1");
}

// The armed device's port edited through the form: to where the device has
// moved, to a port where nothing answers, and back. Each save logs it out;
// the form arms it again at the port it now has, and a port where it
// cannot be armed keeps the device's alarm setting for the next edit.
TEST_F(AlarmJourney, AnEditThatLogsAnArmedDeviceOutArmsItAgain) {
    const auto gate = simulated();
    const auto moved = simulated();
    const int gateId = store("Gate", gate.port, 1);
    launch();
    ASSERT_GE(device(0)->lAlarmHandle(), 0);
    auto menu = std::dynamic_pointer_cast<app::MainMenuController>(driver_->topController());
    ASSERT_TRUE(menu);
    driver_->selectRow(menu->tableView(), {0, 2});
    auto list = std::dynamic_pointer_cast<app::DeviceListViewController>(driver_->topController());
    ASSERT_TRUE(list);
    auto editPort = [&](uint16_t port) {
        driver_->tapAccessory(list->tableView(), {0, 0});
        ASSERT_TRUE(
            std::dynamic_pointer_cast<app::DeviceDetailViewController>(driver_->topController()));
        driver_->tapRightBarButton();
        ASSERT_TRUE(
            std::dynamic_pointer_cast<app::DeviceEditViewController>(driver_->topController()));
        screentest::setFieldText(*driver_, screentest::formtags::kPort, std::to_string(port));
        driver_->tapRightBarButton();
        ASSERT_TRUE(driver_->alerts().empty());
        driver_->tapBack();
        ASSERT_EQ(driver_->topController(), list);
    };
    struct Step {
        uint16_t port;
        const devsim::Device* sender;  // none: nothing answers there
        int channel;
    };
    const Step steps[] = {
        {moved.port, &moved, 3}, {closedPort(), nullptr, 0}, {gate.port, &gate, 6}};
    std::size_t filed = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.port);
        editPort(step.port);
        EXPECT_EQ(device(0)->nDevicePort(), step.port);
        EXPECT_EQ(device(0)->nAlarmInfoRcvFlag(), 1);
        EXPECT_EQ(storedFlag(gateId), 1);
        if (!step.sender) {
            EXPECT_FALSE(device(0)->bLogined());
            EXPECT_EQ(device(0)->lAlarmHandle(), -1);
            continue;
        }
        EXPECT_TRUE(device(0)->bLogined());
        EXPECT_GE(device(0)->lAlarmHandle(), 0);
        push(*step.sender, Json::array({v30(3, flags({step.channel - 1}))}));
        ASSERT_TRUE(waitItems(++filed));
        EXPECT_EQ(items()[0]->channel().utf8(), std::to_string(step.channel));
    }
}

// What a live window holds of the device: a preview link of its login.
void CALLBACK noData(LONG, DWORD, BYTE*, DWORD, void*) {}

TEST_F(AlarmJourney, DisarmingLogsOutAndSoEndsTheDevicesLivePreview) {
    const auto gate = simulated();
    const int gateId = store("Gate", gate.port, 1);
    launch();
    auto d = device(0);
    ASSERT_TRUE(d->bLogined());
    NET_DVR_CLIENTINFO client{};
    client.lChannel = 1;
    const LONG play = NET_DVR_RealPlay_V30(d->lUserID(), &client, noData, nullptr, TRUE);
    ASSERT_GE(play, 0) << NET_DVR_GetLastError();
    auto openLinks = [&] {
        int n = 0;
        const Json reply = sim().links(gate.id);
        const Json& list = reply.is_array() ? reply : reply["links"];
        for (const auto& l : list.as_array()) n += l["open"].as_bool() ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(driver_->waitFor([&] { return openLinks() == 2; }, 10.0));  // alarm and preview
    auto screen = openAlarms();
    ASSERT_TRUE(screen);
    driver_->tap(screen->settingBtn);
    auto sw =
        std::dynamic_pointer_cast<app::AlarmCustomCell>(driver_->cell(screen->tableView, {0, 0}))
            ->deviceSettingSwitch;
    ASSERT_TRUE(sw->isOn());
    driver_->toggle(sw);
    EXPECT_FALSE(sw->isOn());
    EXPECT_EQ(storedFlag(gateId), 0);
    EXPECT_TRUE(driver_->waitFor([&] { return openLinks() == 0; }, 10.0));
    EXPECT_FALSE(NET_DVR_StopRealPlay(play));  // the logout closed it already
}

}  // namespace
