/*
 * Brings the app up in a fixed order and takes it down again: geometry table, database, first
 * screen, device, favourite and bookmark lists, network SDK, exception handler, alarm polling, and
 * finally the visible window. A step that fails shows an alert or prints a message and ends
 * start-up there, except a missing settings row, which is created on the spot. Account, lists and
 * registered screens live in the shared OrvoAppState, to which the accessors forward; the window
 * alone sits here under its own lock. Entering the background stops the live view's players and
 * returning starts them again.
 */
#include "OrvoAppDelegate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>
#include <vector>

#include "AlarmMgt.h"
#include "CDeviceLoginService.h"
#include "CExceptionHandler.h"
#include <dbstore/DBInterface.h>
#include "LoginViewController.h"
#include "MainMenuController.h"
#include <netsdk/NetSdk.h>
#include "OrvoFunction.h"
#include "PlaybackViewController.h"
#include "RealPlayViewController.h"
#include "RegViewController.h"
#include "ZanUIDec.h"
#include <orvo/base/Log.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(OrvoAppDelegate, base::Object, [](base::ClassInfo& c) {
    c.factory<OrvoAppDelegate>();
    c.outlet(
        "window",
        [](base::Object& self, const Id& v) {
            auto w = std::dynamic_pointer_cast<ui::Window>(v);
            // Null is accepted and clears the outlet; an object of another type is refused and
            // leaves the present window in place.
            if (v && !w) return false;
            static_cast<OrvoAppDelegate&>(self).setWindow(w);
            return true;
        },
        [](const base::Object& self) -> Id {
            return static_cast<const OrvoAppDelegate&>(self).window();
        });
    c.outlet(
        "ovroNavViewController",
        [](base::Object& self, const Id& v) {
            auto n = std::dynamic_pointer_cast<ui::NavigationController>(v);
            if (v && !n) return false;
            static_cast<OrvoAppDelegate&>(self).setOvroNavViewController(n);
            return true;
        },
        [](const base::Object& self) -> Id {
            return static_cast<const OrvoAppDelegate&>(self).ovroNavViewController();
        });
})

namespace {

void alert(const char* message) {
    OrvoFunction::ShowAlertView(base::localized(message));
}

}  // namespace

OrvoAppDelegate::OrvoAppDelegate() = default;

OrvoAppDelegate::~OrvoAppDelegate() {
    // The timer goes first, so no further alarm check is scheduled. The arrays are emptied rather
    // than just released, so anyone still holding a reference to one sees it empty.
    alarmTimer_.cancel();
    if (auto a = state_->m_deviceArray()) a->removeAll();
    if (auto a = state_->m_groupArray()) a->removeAll();
    if (auto a = state_->m_bookMarkArray()) a->removeAll();
}

Ref<OrvoAppDelegate> OrvoAppDelegate::shared() {
    return std::dynamic_pointer_cast<OrvoAppDelegate>(ui::Application::shared().delegateObject());
}

// ---- properties

Ref<ui::Window> OrvoAppDelegate::window() const {
    std::lock_guard lock(windowMutex_);
    return window_;
}

void OrvoAppDelegate::setWindow(const Ref<ui::Window>& w) {
    // Declared before the lock and therefore destroyed after it: the old window's last reference
    // may drop here, and its destructor must not run while windowMutex_ is held.
    Ref<ui::Window> old;
    std::lock_guard lock(windowMutex_);
    old = std::move(window_);
    window_ = w;
}

Ref<RealPlayViewController> OrvoAppDelegate::realPlayViewController() const {
    // The state stores a plain ViewController, so this gives null both when nothing is registered
    // and when the registered screen is of another class.
    return std::dynamic_pointer_cast<RealPlayViewController>(state_->realPlayViewController());
}

void OrvoAppDelegate::setRealPlayViewController(const Ref<RealPlayViewController>& c) {
    state_->setRealPlayViewController(c);
}

Ref<PlaybackViewController> OrvoAppDelegate::playBackViewController() const {
    return std::dynamic_pointer_cast<PlaybackViewController>(state_->playBackViewController());
}

void OrvoAppDelegate::setPlayBackViewController(const Ref<PlaybackViewController>& c) {
    state_->setPlayBackViewController(c);
}

// ---- start-up

void OrvoAppDelegate::applicationDidFinishLaunching(ui::Application&) {
    // The C library's generator names the playback recordings: a seed of
    // this run's own, so that two runs do not choose the same names.
    ::srandom(std::random_device{}());
    // The geometry table is in the state before firstScreen creates any screen, so a screen can
    // read it from its first moment.
    auto geometry = base::make<ZanUIDec>();
    geometry->SetUIParam(!ui::isTabletIdiom());
    setM_zanUIDec(geometry);

    if (!openDataBase()) {
        alert("Connect to database failed");
        return;
    }
    // The first screen needs only the account and its settings, which firstScreen loads itself;
    // the lists follow after it has been pushed.
    if (auto screen = firstScreen())
        if (auto nav = ovroNavViewController()) nav->pushViewController(screen, true);

    if (!loadDeviceInfo()) {
        alert("Get device list failed");
        return;
    }
    if (!loadFavoriteInfo()) {
        alert("Get favorites failed");
        return;
    }
    if (!loadBookMarkInfo()) {
        alert("Get bookmark failed");
        return;
    }

    if (!NET_DVR_Init()) {
        alert("Init Net SDK failed");
        return;
    }
    // Set only after a successful init, so that applicationWillTerminate pairs it with exactly one
    // cleanup.
    sdkStarted_ = true;
    char logDir[] = "./";
    base::systemLogf("NET_DVR_SetLogToFile = %d", NET_DVR_SetLogToFile(3, logDir, 1));
    base::systemLogf("%d", static_cast<int>(NET_DVR_GetSDKVersion()));
    try {
        exceptionHdr_ = std::make_unique<CExceptionHandler>();
    } catch (const std::exception& e) {
        // The SDK stays initialised on this path; sdkStarted_ is already true, so termination
        // still cleans it up.
        std::printf("catch error: %s\n", e.what());
        std::fflush(stdout);
        return;
    }

    auto alarms = AlarmMgt::sharedInstance();
    if (auto devices = m_deviceArray())
        for (const auto& device : devices->snapshot())
            if (device->nAlarmInfoRcvFlag() != 0) alarms->setupAlarm(device);
    // The check runs for the life of the process; the delegate keeps only
    // the means to end it with itself.
    alarmTimer_ = base::RunLoop::main().schedule(
        2.0, [alarms] { alarms->alarmTimeoutCheck(nullptr); }, 2.0);

    auto nav = ovroNavViewController();
    auto win = window();
    if (nav && win) {
        auto view = nav->view();
        view->setFrame(ui::Application::shared().applicationFrame());
        win->addSubview(view);
        win->makeKeyAndVisible();
    }
}

// Picks the screen from the stored account: no account leads to registration, an account with
// auto-login flag 0 to the login form, and one with flag 1 straight to the main menu.
Ref<ui::ViewController> OrvoAppDelegate::firstScreen() {
    const bool tablet = ui::isTabletIdiom();
    if (loadUserInfo()) {
        // Not fatal: loadLocalConfigInfo has already put an object with initial values into the
        // state, and addMissingLocalConfig writes a row from it.
        if (!loadLocalConfigInfo()) {
            alert("Get config information failed");
            addMissingLocalConfig();
        }
        if (m_userInfo()->nAutoLoginFlag() != 0) return createMainMenu();
        auto login =
            base::make<LoginViewController>(String(tablet ? "LoginView-iPad" : "LoginView"));
        login->setM_userInfo(m_userInfo());
        return login;
    }
    // The settings were not loaded on this path, so the registration form gets a fresh object. The
    // account it gets is the empty one that loadUserInfo puts in place before reading the store.
    setM_localCfgInfo(base::make<model::LocalConfigInfo>());
    auto reg = base::make<RegViewController>(String(tablet ? "RegView-iPad" : "RegView"));
    reg->setM_userInfo(m_userInfo());
    reg->setM_localCfgInfo(m_localCfgInfo());
    return reg;
}

// Requires both the account and the settings object in the state. A failed insert is only logged,
// and the app goes on with the values in memory.
void OrvoAppDelegate::addMissingLocalConfig() {
    auto user = m_userInfo();
    auto cfg = m_localCfgInfo();
    cfg->setNUserID(user->nUserID());
    STRU_LOCALCFG_INFO record;
    record.nUserID = user->nUserID();
    record.nSpeed = cfg->ptzStepVal();
    const std::string host = cfg->dnsAdress().utf8();
    // The DNS address travels in chReserve1, where loadLocalConfigInfo reads it back. At most size
    // - 1 bytes are copied, so a longer address is cut and the last byte keeps its initial value.
    std::strncpy(record.chReserve1, host.c_str(), sizeof record.chReserve1 - 1);
    const std::string name = user->chUserName().utf8();
    if (!AddLocalCfg(name.c_str(), &record))
        base::systemLogf("Orvo->OrvoAppDelegate::addMissingLocalConfig fail, errorCode:%d",
                         GetLastError());
}

bool OrvoAppDelegate::openDataBase() {
    std::vector<char> path(DB_PATH_BUFFER_SIZE, '\0');
    GetDataBaseFilePath(path.data());
    return ConnectDB(path.data()) != 0;
}

// ---- shutdown and the background

void OrvoAppDelegate::applicationWillTerminate(ui::Application&) {
    if (!CloseDB()) base::systemLogf("OrvoAppDelegate->CloseDB fail");
    // Devices are logged out and the exception handler is released while the SDK is still
    // initialised; NET_DVR_Cleanup has to stay behind both.
    if (auto devices = m_deviceArray())
        for (const auto& device : devices->snapshot())
            if (device->bLogined()) CDeviceLoginService::shared().logout(device);
    exceptionHdr_.reset();
    if (sdkStarted_) {
        NET_DVR_Cleanup();
        sdkStarted_ = false;
    }
    ui::Application::shared().setNetworkActivityIndicatorVisible(false);
}

// Collects the handles afresh on each call, so nothing is cached across a change of windows. With
// players in windows 0 and 2 the result has two entries; without a live view it is empty.
std::vector<MP_HANDLE> OrvoAppDelegate::livePlayers() const {
    std::vector<MP_HANDLE> players;
    if (auto live = realPlayViewController())
        for (int i = 0; i < 4; ++i)
            if (auto window = live->realplayView(i))
                if (MP_HANDLE h = window->m_hPlayHandle()) players.push_back(h);
    return players;
}

void OrvoAppDelegate::applicationDidEnterBackground(ui::Application&) {
    base::systemLogf("applicationDidEnterBackground");
    // The handles stay with their windows, which is how applicationWillEnterForeground finds the
    // players again to restart them.
    for (MP_HANDLE h : livePlayers()) MP_Stop(h);
}

void OrvoAppDelegate::applicationWillEnterForeground(ui::Application&) {
    base::systemLogf("applicationWillEnterForeground");
    for (MP_HANDLE h : livePlayers()) MP_Play(h);
}

}  // namespace orvo::app
