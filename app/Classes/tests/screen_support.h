// Shared pieces of the screen suites: a headless driver on a fresh Documents
// folder with the store open in it, a second SQLite connection that reads
// what the screens stored, accounts and settings rows made through the
// store's own functions, a navigation stack to push screens on, the device
// forms' rows and a device added through the new-device form.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppClasses.h"
#include "DeviceAddViewController.h"
#include "DeviceInfoConfigViewController.h"
#include "DeviceListViewController.h"
#include "MainMenuController.h"
#include <dbstore/DBInterface.h>
#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>
#include <orvo/testing/Driver.h>
#include <orvo/ui/Application.h>

namespace screentest {

namespace base = orvo::base;
namespace ui = orvo::ui;
using base::Ref;
using base::String;

// The DDNS server a new account proposes, pinned for the suites.
inline constexpr const char* kDDNSHost = "ddns.screens.example";

inline orvo::testing::LaunchOptions options(ui::Idiom idiom) {
    orvo::testing::LaunchOptions o;
    o.idiom = idiom;
    return o;
}

// Reads the database file through a connection of its own.
class StoreReader {
public:
    explicit StoreReader(std::string path) : path_(std::move(path)) {}
    // The first column of every row of the query, as text ("" for NULL).
    std::vector<std::string> column(const std::string& sql) const {
        std::vector<std::string> out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path_;
            sqlite3_close(db);
            return out;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
        } else {
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
            }
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    std::string one(const std::string& sql) const {
        auto c = column(sql);
        return c.empty() ? std::string("<no row>") : c.front();
    }
    int count(const std::string& table) const {
        return std::stoi(one("select count(*) from " + table));
    }

private:
    std::string path_;
};

// The message of the one alert on screen, a "Warning" with the single
// button "Confirm", dismissed; "" when none.
inline std::string takeWarning(orvo::testing::Driver& driver) {
    auto alerts = driver.alerts();
    if (alerts.empty()) return "";
    EXPECT_EQ(alerts.size(), 1u);
    std::string m = alerts.back()->message().utf8();
    EXPECT_EQ(alerts.back()->title().utf8(), "Warning");
    EXPECT_EQ(alerts.back()->buttonTitles(), std::vector<String>{String("Confirm")});
    driver.dismissAlert(0);
    return m;
}

// A driver whose store lives in its Documents folder; the store is open.
class ScreenTest : public ::testing::Test {
protected:
    void launch(ui::Idiom idiom) {
        driver_.emplace(options(idiom));
        base::SettingsTesting::setOverride("ddns_host", kDDNSHost);
        orvo::app::registerAppClasses();
        char path[DB_PATH_BUFFER_SIZE] = {};
        ASSERT_EQ(GetDataBaseFilePath(path), 1);
        dbPath_ = path;
        ASSERT_EQ(ConnectDB(path), 1);
    }
    void TearDown() override {
        CloseDB();
        driver_.reset();
        nav_.reset();
    }
    orvo::testing::Driver& driver() { return *driver_; }
    StoreReader store() const { return StoreReader(dbPath_); }
    const std::string& dbPath() const { return dbPath_; }

    // An account with a settings row, through the store itself; its id.
    int addAccount(const char* name, const char* password, int autoLogin,
                   const char* ddns = kDDNSHost) {
        STRU_USER_INFO user;
        snprintf(user.chUserName, sizeof user.chUserName, "%s", name);
        snprintf(user.chPassWord, sizeof user.chPassWord, "%s", password);
        user.nUserType = 1;
        user.nAutoLogin = autoLogin;
        EXPECT_EQ(RegUser(&user), 1);
        STRU_LOCALCFG_INFO cfg;
        cfg.nUserID = user.nUserID;
        cfg.nSpeed = 5;
        snprintf(cfg.chReserve1, sizeof cfg.chReserve1, "%s", ddns);
        EXPECT_EQ(AddLocalCfg(name, &cfg), 1);
        return user.nUserID;
    }

    // A navigation stack with a plain root, the screen pushed on it, shown.
    Ref<ui::NavigationController> showPushed(const Ref<ui::ViewController>& screen) {
        nav_ = base::make<ui::NavigationController>(base::make<ui::ViewController>());
        driver().show(nav_);
        nav_->pushViewController(screen, false);
        driver().runPending();
        return nav_;
    }
    // A navigation stack with the screen as its root, shown.
    Ref<ui::NavigationController> showAsRoot(const Ref<ui::ViewController>& screen) {
        nav_ = base::make<ui::NavigationController>(screen);
        driver().show(nav_);
        return nav_;
    }
    std::string takeAlert() { return takeWarning(driver()); }

private:
    std::optional<orvo::testing::Driver> driver_;
    std::string dbPath_;
    // The shown stack: the window keeps only its view.
    Ref<ui::NavigationController> nav_;
};

// Types `text` into the form's text field of that tag, in place of what
// it holds, as the user would.
inline void setFieldText(orvo::testing::Driver& driver, int tag, const std::string& text) {
    auto f = std::dynamic_pointer_cast<ui::TextField>(driver.viewWithTag(tag));
    ASSERT_NE(f, nullptr) << tag;
    const std::size_t length = f->text().length();
    if (length == 0)
        driver.type(f, String::fromUTF8(text));
    else
        driver.replaceSelection(f, {0, length}, String::fromUTF8(text));
}

// The rows of the device forms by their tags.
namespace formtags {
enum DeviceFormTag {
    kName = 1002,
    kMode = 1003,
    kAddress = 1004,
    kPort = 1005,
    kUser = 1006,
    kPassword = 1007,
    kChannels = 1008
};
}  // namespace formtags

// What a user enters on the new-device form.
struct NewDevice {
    NewDevice(std::string n, std::string a, int p, std::string pw, int mode = 0)
        : name(std::move(n)),
          address(std::move(a)),
          port(p),
          password(std::move(pw)),
          modeRow(mode) {}
    std::string name;
    std::string address;
    int port = 8000;
    std::string password;
    // The register-mode picker's row: 0 IP address, 1 domain name, 2 address server.
    int modeRow = 0;
    std::string user;  // "": the form's own
    int channels = 4;
};

// From the main menu: Devices, the list's add button, the form filled as a
// user fills it and saved without an alert, back on the list and then on
// the menu.
inline void addDeviceThroughTheForm(orvo::testing::Driver& driver, const NewDevice& device) {
    using namespace formtags;
    auto menu = std::dynamic_pointer_cast<orvo::app::MainMenuController>(driver.topController());
    ASSERT_NE(menu, nullptr);
    driver.selectRow(menu->tableView(), {0, 2});
    auto list =
        std::dynamic_pointer_cast<orvo::app::DeviceListViewController>(driver.topController());
    ASSERT_NE(list, nullptr);
    driver.tapRightBarButton();
    auto form =
        std::dynamic_pointer_cast<orvo::app::DeviceAddViewController>(driver.topController());
    ASSERT_NE(form, nullptr);
    if (device.modeRow != 0) {
        driver.selectRow(form->tableView(), {0, 1});
        auto picker = std::dynamic_pointer_cast<orvo::app::DeviceInfoConfigViewController>(
            driver.topController());
        ASSERT_NE(picker, nullptr);
        driver.selectRow(picker->tableView(), {0, device.modeRow});
        ASSERT_EQ(driver.topController(), form);
    }
    setFieldText(driver, kName, device.name);
    setFieldText(driver, kAddress, device.address);
    setFieldText(driver, kPort, std::to_string(device.port));
    if (!device.user.empty()) setFieldText(driver, kUser, device.user);
    setFieldText(driver, kPassword, device.password);
    setFieldText(driver, kChannels, std::to_string(device.channels));
    driver.tapRightBarButton();
    const auto alerts = driver.alerts();
    ASSERT_TRUE(alerts.empty()) << alerts[0]->message().utf8();
    ASSERT_EQ(driver.topController(), list);
    driver.tapBack();
    ASSERT_EQ(driver.topController(), menu);
}

}  // namespace screentest
