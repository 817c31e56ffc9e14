#include "OrvoAppDelegate.h"

#include <algorithm>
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

const char* lastStoreMessage() {
    const char* m = GetLastErrorMsg();
    return m ? m : "";
}

}  // namespace

OrvoAppDelegate::OrvoAppDelegate() = default;

OrvoAppDelegate::~OrvoAppDelegate() {
    alarmTimer_.cancel();
    if (m_deviceArray_) m_deviceArray_->removeAll();
    if (m_groupArray_) m_groupArray_->removeAll();
    if (m_bookMarkArray_) m_bookMarkArray_->removeAll();
}

Ref<OrvoAppDelegate> OrvoAppDelegate::shared() {
    return std::dynamic_pointer_cast<OrvoAppDelegate>(ui::Application::shared().delegateObject());
}

// ---- properties

#define ORVO_DELEGATE_PROPERTY(Type, getter, setter, member) \
    Type OrvoAppDelegate::getter() const {                   \
        std::lock_guard lock(mutex_);                        \
        return member;                                       \
    }                                                        \
    void OrvoAppDelegate::setter(const Type& value) {        \
        Type old;                                            \
        std::lock_guard lock(mutex_);                        \
        old = std::move(member);                             \
        member = value;                                      \
    }

ORVO_DELEGATE_PROPERTY(Ref<ui::Window>, window, setWindow, window_)
ORVO_DELEGATE_PROPERTY(Ref<ui::NavigationController>, ovroNavViewController,
                       setOvroNavViewController, ovroNavViewController_)
ORVO_DELEGATE_PROPERTY(Ref<RealPlayViewController>, realPlayViewController,
                       setRealPlayViewController, realPlayViewController_)
ORVO_DELEGATE_PROPERTY(Ref<PlaybackViewController>, playBackViewController,
                       setPlayBackViewController, playBackViewController_)
ORVO_DELEGATE_PROPERTY(Ref<model::UserInfo>, m_userInfo, setM_userInfo, m_userInfo_)
ORVO_DELEGATE_PROPERTY(ArrayRef<model::DeviceInfo>, m_deviceArray, setM_deviceArray, m_deviceArray_)
ORVO_DELEGATE_PROPERTY(ArrayRef<model::GroupInfo>, m_groupArray, setM_groupArray, m_groupArray_)
ORVO_DELEGATE_PROPERTY(ArrayRef<model::BookMarkInfo>, m_bookMarkArray, setM_bookMarkArray,
                       m_bookMarkArray_)
ORVO_DELEGATE_PROPERTY(Ref<model::LocalConfigInfo>, m_localCfgInfo, setM_localCfgInfo,
                       m_localCfgInfo_)
ORVO_DELEGATE_PROPERTY(Ref<ZanUIDec>, m_zanUIDec, setM_zanUIDec, m_zanUIDec_)

#undef ORVO_DELEGATE_PROPERTY

// ---- start-up

void OrvoAppDelegate::applicationDidFinishLaunching(ui::Application&) {
    // The C library's generator names the playback recordings: a seed of
    // this run's own, so that two runs do not choose the same names.
    ::srandom(std::random_device{}());
    auto geometry = base::make<ZanUIDec>();
    geometry->SetUIParam(!ui::isTabletIdiom());
    setM_zanUIDec(geometry);

    if (!openDataBase()) {
        alert("Connect to database failed");
        return;
    }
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
    sdkStarted_ = true;
    char logDir[] = "./";
    base::systemLogf("NET_DVR_SetLogToFile = %d", NET_DVR_SetLogToFile(3, logDir, 1));
    base::systemLogf("%d", static_cast<int>(NET_DVR_GetSDKVersion()));
    try {
        exceptionHdr_ = std::make_unique<CExceptionHandler>();
    } catch (const std::exception& e) {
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

Ref<ui::ViewController> OrvoAppDelegate::firstScreen() {
    const bool tablet = ui::isTabletIdiom();
    if (loadUserInfo()) {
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
    setM_localCfgInfo(base::make<model::LocalConfigInfo>());
    auto reg = base::make<RegViewController>(String(tablet ? "RegView-iPad" : "RegView"));
    reg->setM_userInfo(m_userInfo());
    reg->setM_localCfgInfo(m_localCfgInfo());
    return reg;
}

void OrvoAppDelegate::addMissingLocalConfig() {
    auto user = m_userInfo();
    auto cfg = m_localCfgInfo();
    cfg->setNUserID(user->nUserID());
    STRU_LOCALCFG_INFO record;
    record.nUserID = user->nUserID();
    record.nSpeed = cfg->ptzStepVal();
    const std::string host = cfg->dnsAdress().utf8();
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

bool OrvoAppDelegate::loadUserInfo() {
    setM_userInfo(base::make<model::UserInfo>());
    if (GetUserNum() < 0) {
        base::systemLogf("OrvoAppDelegate->GetUserNum < 0");
        return false;
    }
    std::vector<STRU_USER_INFO> users(DB_MAX_USER_NUM);
    int count = 0;
    if (!GetUserList(users.data(), &count) || count <= 0) {
        base::systemLogf("OrvoAppDelegate->GetUserList fail, errorCode:%d, errorMsg:%s",
                         GetLastError(), lastStoreMessage());
        return false;
    }
    const STRU_USER_INFO& first = users[0];
    auto user = m_userInfo();
    user->setNUserID(first.nUserID);
    user->setNSaveFlag(first.nSaveUserInfo);
    user->setNUserType(first.nUserType);
    user->setNAutoLoginFlag(first.nAutoLogin);
    user->setChUserName(model::recordText(first.chUserName));
    user->setChPassWord(model::recordText(first.chPassWord));
    return true;
}

bool OrvoAppDelegate::loadLocalConfigInfo() {
    auto cfg = base::make<model::LocalConfigInfo>();
    setM_localCfgInfo(cfg);
    STRU_LOCALCFG_INFO record;
    const std::string name = m_userInfo()->chUserName().utf8();
    if (!GetLocalCfg(name.c_str(), &record)) return false;
    cfg->setNUserID(m_userInfo()->nUserID());
    cfg->setCapturePath(model::recordText(record.chPicPath));
    cfg->setRecordPath(model::recordText(record.chRecPath));
    cfg->setPtzStepVal(record.nSpeed);
    const String ddns = model::recordText(record.chReserve1);
    if (!ddns.isEmpty()) cfg->setDnsAdress(ddns);
    return true;
}

bool OrvoAppDelegate::loadDeviceInfo() {
    std::vector<STRU_DEVICE_INFOEX> records(DB_MAX_DEVICE_NUM);
    int count = 0;
    if (!GetDeviceListEx(records.data(), &count)) {
        base::systemLogf("OrvoAppDelegate->loadDeviceInfo fail, errorCode:%d, errorMsg:%s",
                         GetLastError(), lastStoreMessage());
        return false;
    }
    auto devices = base::makeArray<model::DeviceInfo>();
    for (int i = 0; i < count && i < DB_MAX_DEVICE_NUM; ++i) {
        const STRU_DEVICE_INFOEX& r = records[static_cast<std::size_t>(i)];
        auto d = base::make<model::DeviceInfo>();
        d->setNDeviceID(r.nDeviceID);
        d->setChDeviceName(model::recordText(r.chDeviceName));
        d->setNRegType(r.nRegType);
        d->setChDeviceAddr(model::recordText(r.chDeviceAddr));
        d->setNDevicePort(r.nDevicePort);
        d->setChLoginName(model::recordText(r.chLoginName));
        d->setChPassWord(model::recordText(r.chPassWord));
        // A device has at most 64 channels, whatever an older row holds.
        d->setNChannelNum(std::clamp(r.nChannelNum, 0, static_cast<int>(DB_MAX_CHANNEL_NUM)));
        d->setNDomainID(r.nDomainID);
        d->setChDNSAddr(model::recordText(r.chDDNSAddr));
        d->setNAlarmInfoRcvFlag(r.nAlarmRcvFlag);
        d->setNMsgPushRcvFlag(r.nMsgPushRcvFlag);
        auto channels = base::makeArray<model::ChannelInfo>();
        for (int j = 0; j < r.nChannelNum && j < DB_MAX_CHANNEL_NUM; ++j) {
            const STRU_CHANNEL_INFO& rc = r.struChannelInfo[j];
            auto c = base::make<model::ChannelInfo>();
            c->setNChannelNo(rc.nChannelNo);
            c->setChChannelName(model::recordText(rc.chChannelName));
            c->setNStreamType(rc.nStreamType);
            c->setBForbid(false);
            channels->add(c);
        }
        d->setChannelInfoArray(channels);
        devices->add(d);
    }
    setM_deviceArray(devices);
    return true;
}

bool OrvoAppDelegate::loadFavoriteInfo() {
    std::vector<STRU_GROUP_INFO> records(DB_MAX_GROUP_NUM);
    int count = 0;
    if (!GetGroupList(records.data(), &count)) {
        base::systemLogf("OrvoNavViewController->loadFavoriteInfo fail, errorCode:%d, errorMsg:%s",
                         GetLastError(), lastStoreMessage());
        return false;
    }
    auto groups = base::makeArray<model::GroupInfo>();
    for (int i = 0; i < count && i < DB_MAX_GROUP_NUM; ++i) {
        const STRU_GROUP_INFO& r = records[static_cast<std::size_t>(i)];
        auto g = base::make<model::GroupInfo>();
        g->setNDeviceID(r.nDeviceID);
        g->setNChannelNo(r.nChannelNo);
        g->setNDevicePort(r.nDevicePort);
        g->setNStreamType(r.nStreamType);
        g->setNRegType(r.nRegType);
        g->setChChannelName(model::recordText(r.chChannelName));
        g->setChDeviceName(model::recordText(r.chDeviceName));
        g->setChDeviceAddr(model::recordText(r.chDeviceAddr));
        g->setChLoginName(model::recordText(r.chLoginName));
        g->setChPassWord(model::recordText(r.chPassWord));
        groups->add(g);
    }
    setM_groupArray(groups);
    return true;
}

bool OrvoAppDelegate::loadBookMarkInfo() {
    std::vector<STRU_BOOKMARK_INFO> records(DB_MAX_BOOKMARK_NUM);
    int count = 0;
    if (!GetBookMarkList(records.data(), &count)) {
        base::systemLogf("OrvoNavViewController->loadBookMarkInfo fail, errorCode:%d, errorMsg:%s",
                         GetLastError(), lastStoreMessage());
        return false;
    }
    auto marks = base::makeArray<model::BookMarkInfo>();
    for (int i = 0; i < count && i < DB_MAX_BOOKMARK_NUM; ++i) {
        const STRU_BOOKMARK_INFO& r = records[static_cast<std::size_t>(i)];
        auto m = base::make<model::BookMarkInfo>();
        m->setNBookmarkID(r.nBookMarkID);
        m->setChBookmarkName(model::recordText(r.chBookMarkName));
        auto windows = base::makeArray<model::BookMark_DeviceChannelInfo>();
        for (const STRU_BOOKMARK_ITEM& item : r.struItem) {
            auto w = base::make<model::BookMark_DeviceChannelInfo>();
            w->setNDeviceID(item.nDeviceID);
            w->setNChannelNo(item.nChannelNo);
            w->setNStreamType(item.nStreamType);
            windows->add(w);
        }
        m->setDeviceChannelInfoArray(windows);
        marks->add(m);
    }
    setM_bookMarkArray(marks);
    // Bookmarks whose four windows all lost their device go from the store.
    for (std::size_t i = 0; i < marks->count();) {
        auto mark = marks->objectAt(i);
        bool used = false;
        for (const auto& w : mark->deviceChannelInfoArray()->snapshot())
            if (w->nDeviceID() != 0) {
                used = true;
                break;
            }
        if (!used && DelBookMark(mark->nBookmarkID()))
            marks->removeAt(i);
        else
            ++i;
    }
    return true;
}

// ---- shutdown and the background

void OrvoAppDelegate::applicationWillTerminate(ui::Application&) {
    if (!CloseDB()) base::systemLogf("OrvoAppDelegate->CloseDB fail");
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
    for (MP_HANDLE h : livePlayers()) MP_Stop(h);
}

void OrvoAppDelegate::applicationWillEnterForeground(ui::Application&) {
    base::systemLogf("applicationWillEnterForeground");
    for (MP_HANDLE h : livePlayers()) MP_Play(h);
}

}  // namespace orvo::app
