// Shared pieces of the app shell's suites: a headless app with its own
// Documents folder and the fake SDK, the lines of the system log, and
// accounts, devices and bookmarks written to the store before a launch.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "AppClasses.h"
#include <dbstore/DBInterface.h>
#include "OrvoAppDelegate.h"
#include <fakesdk/FakeSdk.h>
#include <testsupport/LogLines.h>
#include <orvo/base/Log.h>
#include <orvo/testing/Driver.h>

namespace shelltest {

namespace app = orvo::app;
namespace base = orvo::base;
namespace fake = orvo::fakesdk;
namespace ui = orvo::ui;
using base::Ref;
using base::String;

using apptest::LogLines;

// A headless app on a fresh Documents folder (the store's too) with the
// fake SDK reset; the store is closed at the end.
class App {
public:
    explicit App(ui::Idiom idiom = ui::Idiom::Phone, bool answersIdiomQuery = true)
        : driver(options(idiom, answersIdiomQuery)) {
        fake::reset();
        app::registerAppClasses();
    }
    ~App() {
        CloseDB();
        fake::reset();
    }

    // The main interface file and the launch.
    Ref<app::OrvoAppDelegate> launch() {
        driver.launchWithMainInterface("MainWindow");
        return app::OrvoAppDelegate::shared();
    }

    // Opens the store for writing what a launch should find; close() after.
    void open() {
        char path[DB_PATH_BUFFER_SIZE] = {};
        ASSERT_EQ(GetDataBaseFilePath(path), 1);
        ASSERT_EQ(ConnectDB(path), 1) << GetLastErrorMsg();
    }
    void close() { CloseDB(); }

    // An account, with or without its settings row.
    void addAccount(const char* name, const char* password, int autoLogin, bool settings) {
        STRU_USER_INFO user;
        std::strncpy(user.chUserName, name, 32);
        std::strncpy(user.chPassWord, password, 32);
        user.nUserType = 1;
        user.nAutoLogin = autoLogin;
        ASSERT_EQ(RegUser(&user), 1) << GetLastError();
        if (!settings) return;
        STRU_LOCALCFG_INFO cfg;
        cfg.nUserID = GetUserID(name);
        cfg.nSpeed = 7;
        std::strncpy(cfg.chReserve1, "ddns.stored.example.net", 128);
        ASSERT_EQ(AddLocalCfg(name, &cfg), 1) << GetLastError();
    }
    // A device on 127.0.0.1 with port 8000 + n; its store ID.
    int addDevice(const char* name, int alarmFlag, int channels = 4) {
        STRU_DEVICE_INFOEX d;
        std::strncpy(d.chDeviceName, name, 32);
        std::snprintf(d.chDeviceAddr, sizeof d.chDeviceAddr, "127.0.0.%d", ++devices_);
        d.nDevicePort = 8000;
        std::strncpy(d.chLoginName, "admin", 32);
        std::strncpy(d.chPassWord, "Dev_pw_51", 16);
        d.nChannelNum = channels;
        d.nAlarmRcvFlag = alarmFlag;
        EXPECT_EQ(AddDevice(&d), 1) << GetLastError();
        return d.nDeviceID;
    }
    // A bookmark whose windows show these devices (0: empty window).
    void addBookmark(const char* name, std::initializer_list<int> deviceIDs) {
        STRU_BOOKMARK_INFO b;
        std::strncpy(b.chBookMarkName, name, 64);
        int i = 0;
        for (int id : deviceIDs) {
            b.struItem[i].nDeviceID = id;
            b.struItem[i].nStreamType = 2;
            ++i;
        }
        ASSERT_EQ(AddBookMark(&b), 1) << GetLastError();
    }

    orvo::testing::Driver driver;

private:
    static orvo::testing::LaunchOptions options(ui::Idiom idiom, bool answers) {
        orvo::testing::LaunchOptions o;
        o.idiom = idiom;
        o.answersIdiomQuery = answers;
        return o;
    }
    int devices_ = 0;
};

// The texts of the alerts on screen, top last.
inline std::vector<std::string> alertTexts(const orvo::testing::Driver& d) {
    std::vector<std::string> out;
    for (const auto& a : d.alerts())
        out.push_back(a->title().utf8() + ": " + a->message().utf8() + " [" +
                      (a->buttonTitles().empty() ? "" : a->buttonTitles()[0].utf8()) + "]");
    return out;
}

}  // namespace shelltest
