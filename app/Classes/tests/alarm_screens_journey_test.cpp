// Alarms through the app's screens, with the real SDK against the device
// simulator: the menu's alarm management, its receive tab's switch arms the
// device; a motion alarm shows a start row on the alarm tab, repeats keep
// that one row, the end row follows when the repeats stop; a reset alarm
// link is armed again by the SDK with no alert and the switch still on, and
// alarms keep coming; the all-alarms screen lists the rows; the switch off
// disarms and logs out, and later alarms reach no screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AlarmController.h"
#include "AlarmCustomCell.h"
#include "AlarmInfo.h"
#include "AlarmMgt.h"
#include "AlarmMgtController.h"
#include "AppClasses.h"
#include "MainMenuController.h"
#include "OrvoAppDelegate.h"
#include "devsim_client.h"
#include <testsupport/DeviceSimulator.h>
#include "journey_support.h"
#include <testsupport/LogLines.h>
#include <orvo/testing/Driver.h>

namespace {

namespace app = orvo::app;
namespace base = orvo::base;
namespace ui = orvo::ui;
using app::AlarmInfo;
using app::AlarmMgt;
using base::Ref;
using devsim::Json;

constexpr const char* kPassword = "Al_pw_6612";
constexpr uint32_t kArmV30 = 0x111020;
constexpr uint32_t kLogout = 0x10100;
constexpr int kAlarmMenuRow = 5;

// One simulator and one secrets file for the process.
devsim::Simulator& sim() {
    return orvo::testsupport::JourneySimulator();
}

// A V30 motion alarm (record type 104, alarm type 3) on channel 2.
Json motionOnChannel2() {
    return Json::array({Json::object(
        {{"type", 104},
         {"fields", Json::object({{"alarm_type", 3}, {"channels", Json::array({0, 1})}})}})});
}

class AlarmScreensJourney : public ::testing::Test {
protected:
    void SetUp() override {
        sim();
        AlarmMgt::sharedInstance()->alarmInfoArray()->removeAll();
        driver = std::make_unique<orvo::testing::Driver>();
        app::registerAppClasses();
        gate = sim().add_device(
            Json::object({{"users", Json::object({{"admin", kPassword}})},
                          {"info", Json::object({{"channels", 4}, {"first_channel", 1}})}}));
    }
    void TearDown() override {
        driver->terminate();
        sim().remove_device(gate.id);
        AlarmMgt::sharedInstance()->alarmInfoArray()->removeAll();
        AlarmMgt::sharedInstance()->setAlarmMgtDelegate(nullptr);
        driver.reset();
    }
    std::vector<Ref<AlarmInfo>> items() const {
        return AlarmMgt::sharedInstance()->alarmInfoArray()->snapshot();
    }
    std::string row(const Ref<ui::TableView>& table, int r) {
        return driver->cell(table, {0, r})->textLabel()->text().utf8();
    }
    void push() {
        sim().wait_link(gate.id, kArmV30);
        sim().call("alarm_push", Json::object({{"id", gate.id}, {"frames", motionOnChannel2()}}));
    }
    Ref<ui::Switch> receiveSwitch(const Ref<app::AlarmMgtController>& screen) {
        return std::dynamic_pointer_cast<app::AlarmCustomCell>(
                   driver->cell(screen->tableView, {0, 0}))
            ->deviceSettingSwitch;
    }

    std::unique_ptr<orvo::testing::Driver> driver;
    devsim::Device gate;
};

TEST_F(AlarmScreensJourney, ArmReceiveMergeExpireResetLinkAndDisarm) {
    apptest::LogLines log;
    ASSERT_NE(journey::writeStore("owner", "Owner_pw_5", "Gate", gate.port, kPassword, 4), 0);
    driver->launchWithMainInterface("MainWindow");
    auto menu = std::dynamic_pointer_cast<app::MainMenuController>(driver->topController());
    ASSERT_NE(menu, nullptr);
    driver->selectRow(menu->tableView(), {0, kAlarmMenuRow});
    auto screen = std::dynamic_pointer_cast<app::AlarmMgtController>(driver->topController());
    ASSERT_NE(screen, nullptr);
    auto device = app::OrvoAppDelegate::shared()->m_deviceArray()->objectAt(0);

    // Arm: the receive tab's switch.
    driver->tap(screen->settingBtn);
    ASSERT_FALSE(receiveSwitch(screen)->isOn());
    driver->toggle(receiveSwitch(screen));
    EXPECT_TRUE(receiveSwitch(screen)->isOn());
    ASSERT_GE(device->lAlarmHandle(), 0);
    EXPECT_EQ(sim().wait_log(gate.id, kArmV30, 1).size(), 1u);
    driver->tap(screen->alarmBtn);

    // Receive: one start row.
    push();
    ASSERT_TRUE(driver->waitFor([&] { return items().size() == 1; }, 30));
    ASSERT_EQ(screen->tableView->numberOfRowsInSection(0), 1);
    EXPECT_EQ(row(screen->tableView, 0), "Device Gate Channel 2 motion detection start");
    // Merge: the same alarm every 5 s keeps the one row and moves its time.
    int32_t last = AlarmInfo::now();
    for (int i = 0; i < 3; ++i) {
        driver->advance(5);
        last = AlarmInfo::now();
        push();
        ASSERT_TRUE(driver->waitFor([&] { return items()[0]->time() == last; }, 30));
        EXPECT_EQ(screen->tableView->numberOfRowsInSection(0), 1);
    }
    // Expire: 10 to 12 s after the last repeat the end row comes on top.
    ASSERT_TRUE(driver->runUntil([&] { return items().size() == 2; }, 20));
    EXPECT_GE(AlarmInfo::now() - last, 10);
    EXPECT_LE(AlarmInfo::now() - last, 12);
    EXPECT_EQ(screen->tableView->numberOfRowsInSection(0), 2);
    EXPECT_EQ(row(screen->tableView, 0), "Device Gate Channel 2 motion detection end");

    // The alarm link is reset: the SDK arms again by itself; the app shows
    // nothing and keeps the device receiving.
    const LONG handle = device->lAlarmHandle();
    sim().close_link(gate.id, -1, true);
    ASSERT_GE(sim().wait_log(gate.id, kArmV30, 2, std::chrono::seconds(60)).size(), 2u);
    driver->runPending();
    EXPECT_TRUE(driver->alerts().empty()) << driver->alerts()[0]->message().utf8();
    EXPECT_EQ(device->lAlarmHandle(), handle);
    push();
    ASSERT_TRUE(driver->waitFor([&] { return items().size() == 3; }, 30));
    EXPECT_EQ(row(screen->tableView, 0), "Device Gate Channel 2 motion detection start");

    // The all-alarms screen lists the same rows.
    driver->tapBack();
    driver->tapRightBarButton();
    auto all = std::dynamic_pointer_cast<app::AlarmController>(driver->topController());
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->tableView->numberOfRowsInSection(0), 3);
    EXPECT_EQ(row(all->tableView, 1), "Device Gate Channel 2 motion detection end");
    driver->tapBack();

    // Disarm: the switch off logs the device out; alarms no longer arrive.
    driver->selectRow(menu->tableView(), {0, kAlarmMenuRow});
    screen = std::dynamic_pointer_cast<app::AlarmMgtController>(driver->topController());
    ASSERT_NE(screen, nullptr);
    driver->tap(screen->settingBtn);
    ASSERT_TRUE(receiveSwitch(screen)->isOn());
    driver->toggle(receiveSwitch(screen));
    EXPECT_FALSE(receiveSwitch(screen)->isOn());
    EXPECT_EQ(device->lAlarmHandle(), -1);
    EXPECT_EQ(device->lUserID(), -1);
    EXPECT_GE(sim().wait_log(gate.id, kLogout, 1).size(), 1u);
    EXPECT_THROW(push(), devsim::Error);  // no alarm link is open
    EXPECT_EQ(items().size(), 3u);
    // The device's password is in no line of the app's log.
    EXPECT_FALSE(log.has(kPassword));
}

}  // namespace
