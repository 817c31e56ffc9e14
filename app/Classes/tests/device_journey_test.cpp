// Device management with the real SDK against the device simulator: a
// device added through the new-device form by IP address, by the name
// "localhost", through an IP server and through a DDNS service on port 80,
// each logged in by the channel-configuration read; and a channel's
// compression settings written from the configuration screen and read back
// from the simulator.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "AppClasses.h"
#include "ChannelConfigSecondViewController.h"
#include "ChannelConfigViewController.h"
#include <dbstore/DBInterface.h>
#include "DeviceAddViewController.h"
#include "DeviceChannelViewController.h"
#include "DeviceInfoConfigViewController.h"
#include "DeviceListViewController.h"
#include "MainMenuController.h"
#include "OrvoAppDelegate.h"
#include "devsim_client.h"
#include <testsupport/DeviceSimulator.h>
#include <orvo/base/Log.h>
#include <orvo/testing/Driver.h>
#include "screen_support.h"
#include <testsupport/Shell.h>

namespace {

namespace app = orvo::app;
namespace base = orvo::base;
namespace ui = orvo::ui;
using base::Ref;
using base::String;
using devsim::Json;

// TearDown() searches the logs for this text, so it must be distinctive enough not to turn up
// there by chance.
constexpr const char* kPassword = "Jr_pw_4821";
// The analogue channels of the simulated device start at 1.
constexpr int kFirstChannel = 1;

// One simulator and secrets file for the process, set before the first
// NET_DVR_Init (the app's launch).
devsim::Simulator& sim() {
    return orvo::testsupport::JourneySimulator();
}

// A loopback address of this process's own (for a server on port 80).
std::string ownLoopback() {
    // Spreads the process ID over three parts: process 1000 gives rest 3 and the parts 100, 3 and
    // 242. The last part stays within 1 to 253, and IDs below 6,476,800 give different results, so
    // test processes running side by side do not compete for port 80.
    const unsigned pid = static_cast<unsigned>(getpid());
    const unsigned rest = pid / 253;
    return "127." + std::to_string(100 + (rest >> 8) % 100) + "." + std::to_string(rest & 0xFF) +
           "." + std::to_string(1 + pid % 253);
}

// Starts each test with a prepared database, the launched app and one simulated device. The order
// in SetUp() counts: the user and settings must be stored before the launch, because the app reads
// them then, and the tests expect to begin on the main menu.
class DeviceJourney : public ::testing::Test {
protected:
    void SetUp() override {
        sim();
        base::setLogSink([this](const std::string& line) {
            // Lines may be logged from several threads, so adding to the vector is guarded.
            std::lock_guard lock(logMutex_);
            logLines_.push_back(line);
        });
        orvo::testing::LaunchOptions o;
        driver_.emplace(o);
        app::registerAppClasses();
        char path[DB_PATH_BUFFER_SIZE] = {};
        ASSERT_EQ(GetDataBaseFilePath(path), 1);
        ASSERT_EQ(ConnectDB(path), 1);
        STRU_USER_INFO user;
        std::strncpy(user.chUserName, "admin", 32);
        std::strncpy(user.chPassWord, "secret1", 32);
        user.nUserType = 1;
        // With automatic login stored, the launch goes to the main menu without a login screen in
        // between; chooseMenuEntry() relies on that.
        user.nAutoLogin = 1;
        ASSERT_EQ(RegUser(&user), 1);
        STRU_LOCALCFG_INFO cfg;
        // Ties the settings to the account just registered, so RegUser() has to come first.
        cfg.nUserID = user.nUserID;
        cfg.nSpeed = 5;
        ASSERT_EQ(AddLocalCfg("admin", &cfg), 1);
        // Releases the setup's connection before the launch.
        CloseDB();
        driver_->launchWithMainInterface("MainWindow");
        delegate_ = app::OrvoAppDelegate::shared();
        ASSERT_NE(delegate_, nullptr);
        device_ = sim().add_device(Json::object(
            {{"users", Json::object({{"admin", kPassword}})},
             {"info", Json::object({{"channels", 4}, {"first_channel", kFirstChannel}})}}));
        // Everything listed here is removed from the shared simulator in TearDown(), since the
        // simulator itself outlives the test.
        devices_.push_back(device_.id);
    }
    void TearDown() override {
        // The app ends first, while its devices still exist. The log sink is taken away after
        // that, because it holds a pointer to this fixture, and only then are the collected lines
        // read without the lock.
        if (driver_) driver_->terminate();
        driver_.reset();
        for (int id : devices_) sim().remove_device(id);
        base::setLogSink({});
        // The device password is in no log line, the app's or the SDK's files.
        for (const auto& line : logLines_)
            EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
        for (const auto& f : std::filesystem::directory_iterator(".")) {
            // rfind() with position 0 matches only at the start of the name, so this skips files
            // that are not SDK logs.
            if (f.path().filename().string().rfind("PrivateSdkLog_", 0) != 0) continue;
            const std::string text = orvo::testsupport::ReadFile(f.path().string());
            EXPECT_EQ(text.find(kPassword), std::string::npos) << f.path();
        }
    }
    orvo::testing::Driver& driver() { return *driver_; }
    // Works only with the main menu on top, which is why the tests go back twice after each
    // configuration screen.
    Ref<ui::ViewController> chooseMenuEntry(int row) {
        auto menu = std::dynamic_pointer_cast<app::MainMenuController>(driver().topController());
        EXPECT_NE(menu, nullptr);
        driver().selectRow(menu->tableView(), {0, row});
        return driver().topController();
    }
    // The new-device form from the menu: a device in the register mode
    // (picker row), then back to the menu.
    void addDevice(int modeRow, const std::string& name, const std::string& address, int port) {
        screentest::addDeviceThroughTheForm(driver(), {name, address, port, kPassword, modeRow});
    }
    // The channel-configuration read of a device's channel, from the menu.
    Ref<app::ChannelConfigViewController> configure(int section, int channel) {
        picker_ = std::dynamic_pointer_cast<app::DeviceChannelViewController>(chooseMenuEntry(4));
        EXPECT_NE(picker_, nullptr);
        if (!picker_) return nullptr;
        // Row 0 of a section is the device itself and its channels follow, so channel index 1 is
        // at row 2. The device row is selected first to open the section.
        driver().selectRow(picker_->m_tableView, {section, 0});
        driver().selectRow(picker_->m_tableView, {section, channel + 1});
        // The activity indicator stops when the read has ended, whether it worked or not. Alerts
        // are therefore turned into test failures with their text, and the result is null if the
        // configuration screen did not open.
        EXPECT_TRUE(driver().waitFor([&] { return !picker_->m_activeView->isAnimating(); }, 60));
        driver().runPending();
        for (const auto& a : driver().alerts()) ADD_FAILURE() << a->message().utf8();
        return std::dynamic_pointer_cast<app::ChannelConfigViewController>(
            driver().topController());
    }
    // The SDK channel each compression read of the device asked for.
    std::vector<uint32_t> compressionReads() {
        std::vector<uint32_t> out;
        // The first four bytes of the request hold the channel, highest byte first: 0, 0, 0, 2
        // gives 2. Requests with a shorter body are passed over.
        for (const auto& e : sim().log(device_.id, 0x110040u))
            if (e.body.size() >= 4)
                out.push_back((uint32_t{e.body[0]} << 24) | (uint32_t{e.body[1]} << 16) |
                              (uint32_t{e.body[2]} << 8) | e.body[3]);
        return out;
    }

    std::optional<orvo::testing::Driver> driver_;
    Ref<app::OrvoAppDelegate> delegate_;
    // The screen configure() opened last, kept so that a test can tell when the app has returned
    // to it.
    Ref<app::DeviceChannelViewController> picker_;
    devsim::Device device_;
    std::vector<int> devices_;
    std::mutex logMutex_;
    std::vector<std::string> logLines_;
};

TEST_F(DeviceJourney, AddedByIPAddressAndByLocalhost) {
    addDevice(0, "Cam by IP", "127.0.0.1", device_.port);
    addDevice(1, "Cam by name", "localhost", device_.port);
    ASSERT_EQ(delegate_->m_deviceArray()->count(), 2u);
    // Both entries lead to the same simulated device, and each section of the channel list belongs
    // to the entry with the same index in the array.
    for (int section = 0; section < 2; ++section) {
        SCOPED_TRACE(section);
        auto config = configure(section, 1);
        ASSERT_NE(config, nullptr);
        auto device = delegate_->m_deviceArray()->objectAt(static_cast<std::size_t>(section));
        EXPECT_TRUE(device->bLogined());
        EXPECT_GE(device->lUserID(), 0);
        driver().tapBack();
        driver().tapBack();
    }
    // The log entries of the two commands are added up, so either may be used; two entries in all
    // means one for each added device.
    EXPECT_EQ(sim().log(device_.id, 0x10000u).size() + sim().log(device_.id, 0x10010u).size(), 2u);
    EXPECT_EQ(compressionReads(), (std::vector<uint32_t>{kFirstChannel + 1, kFirstChannel + 1}));
}

TEST_F(DeviceJourney, AddedThroughAnIPServerAndThroughDDNSOnPort80) {
    // This server only knows a name and where the device is to be found. It is listed for removal
    // at once, so it also goes away when the test is skipped below.
    const auto ipServer = sim().add_device(Json::object(
        {{"kind", "ipserver"},
         {"registrations",
          Json::array({Json::object(
              {{"name", "yard-cam"}, {"ip", "127.0.0.1"}, {"port", device_.port}})})}}));
    devices_.push_back(ipServer.id);
    const std::string host = ownLoopback();
    devsim::Device ddns;
    // Binding port 80 can need rights that the machine does not give. That says nothing about the
    // app, so the test is skipped and not failed.
    try {
        ddns = sim().add_device(Json::object(
            {{"kind", "ddns"},
             {"host", host},
             {"port", 80},
             {"registrations",
              Json::array({Json::object(
                  {{"nickname", "hall-cam"}, {"ip", "127.0.0.1"}, {"port", device_.port}})})}}));
    } catch (const devsim::Error& e) {
        GTEST_SKIP() << "port 80 cannot be bound here: " << e.what();
    }
    devices_.push_back(ddns.id);

    // Both devices use picker row 2 and differ in the server's address and port. The kinds of log
    // entries checked below show which sort of server was asked.
    addDevice(2, "yard-cam", "127.0.0.1", ipServer.port);
    addDevice(2, "hall-cam", host, 80);
    auto hall = delegate_->m_deviceArray()->objectAt(1);
    EXPECT_EQ(hall->nDevicePort(), 80);
    EXPECT_EQ(hall->chDNSAddr().utf8(), host);
    EXPECT_EQ(hall->chDeviceAddr().utf8(), "");

    for (int section = 0; section < 2; ++section) {
        SCOPED_TRACE(section);
        ASSERT_NE(configure(section, 0), nullptr);
        driver().tapBack();
        driver().tapBack();
    }
    // The name lookup must have reached the server before the device could be read; the first
    // entry is only touched after the check that there is one.
    const auto asked = sim().log(ipServer.id);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].kind, "ipserver");
    const auto http = sim().log(ddns.id);
    // Exactly one HTTP request is expected, and it must carry the alias, not the device's address.
    ASSERT_EQ(http.size(), 1u);
    EXPECT_EQ(http[0].kind, "http");
    const std::string request(http[0].raw.begin(), http[0].raw.end());
    EXPECT_NE(request.find("hall-cam"), std::string::npos);
    EXPECT_EQ(compressionReads(), (std::vector<uint32_t>{kFirstChannel, kFirstChannel}));
}

TEST_F(DeviceJourney, CompressionWrittenAndReadBack) {
    addDevice(0, "Cam", "127.0.0.1", device_.port);
    // The record as it stands before the change, for comparison at the end. Channel 2 here is the
    // one that configure() reaches with index 1.
    const auto before = sim().call(
        "config_get", Json::object({{"id", device_.id}, {"record", "comp_v30"}, {"channel", 2}}));
    auto config = configure(0, 1);
    ASSERT_NE(config, nullptr);
    // The frame rate "4" (code 7) of the simulator's ability list.
    driver().selectRow(config->m_tableView, {0, 8});
    auto list =
        std::dynamic_pointer_cast<app::ChannelConfigSecondViewController>(driver().topController());
    ASSERT_NE(list, nullptr);
    int position = -1;
    auto ability = config->compressionCfgAbility();
    // Looks up the row by its code instead of assuming a place, because the rows follow the order
    // of the device's ability list. If code 7 is missing, position stays -1 and the test stops
    // before selecting a row.
    for (uint32_t i = 0; i < ability->GetParamCount(4); ++i)
        if (ability->GetParamValueByNo(4, i) == 7) position = static_cast<int>(i);
    ASSERT_GE(position, 0);
    driver().selectRow(list->tableView(), {0, position});
    driver().tapRightBarButton();
    // The return to the channel list is the sign that the save was accepted.
    ASSERT_TRUE(driver().waitFor([&] { return driver().topController() == picker_; }, 60));
    EXPECT_TRUE(driver().alerts().empty());

    // Waits until the simulator has logged a write, and then requires that there was just one.
    const auto writes = sim().wait_log(device_.id, 0x110041u, 1);
    ASSERT_EQ(writes.size(), 1u);
    const auto after = sim().call(
        "config_get", Json::object({{"id", device_.id}, {"record", "comp_v30"}, {"channel", 2}}));
    EXPECT_EQ(after["fields"]["net.frame_rate"].as_int(), 7);
    // Every other field went back as the device sent it.
    for (const auto& [name, value] : before["fields"].as_object()) {
        // The frame rate is the one field meant to change. The others are compared as text, so a
        // field lost or reset on the way through the app would show by name.
        if (name == "net.frame_rate") continue;
        EXPECT_EQ(after["fields"][name].dump(), value.dump()) << name;
    }
}

}  // namespace
