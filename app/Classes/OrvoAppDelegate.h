// The application delegate: owner of the app-wide state (the local
// account and its settings, the devices, favourites and bookmarks, the
// geometry table, the navigation and the SDK exception handler). It starts
// the app in a fixed order, pauses and resumes the live players with the
// app, and releases the store, the device logins and the SDK at the end.
//
// Everything is created and changed on the main thread; the properties are
// read under a lock, so other threads may read them too.
#pragma once

#include <memory>
#include <mutex>

#include "AppTypes.h"
#include "BookMarkInfo.h"
#include "DeviceInfo.h"
#include "GroupInfo.h"
#include "LocalConfigInfo.h"
#include <mp/MPlayer.h>
#include "UserInfo.h"
#include <orvo/base/RunLoop.h>
#include <orvo/ui/Application.h>

namespace orvo::app {

class CExceptionHandler;
class PlaybackViewController;
class RealPlayViewController;
class ZanUIDec;

class OrvoAppDelegate : public base::Object, public ui::ApplicationDelegate {
    ORVO_OBJECT(OrvoAppDelegate, base::Object)
public:
    OrvoAppDelegate();
    ~OrvoAppDelegate() override;

    // The application's delegate when it is one of these, else null.
    static Ref<OrvoAppDelegate> shared();

    void applicationDidFinishLaunching(ui::Application&) override;
    void applicationWillTerminate(ui::Application&) override;
    void applicationDidEnterBackground(ui::Application&) override;
    void applicationWillEnterForeground(ui::Application&) override;

    // Start-up's steps; each true for success.
    bool openDataBase();
    bool loadUserInfo();
    bool loadLocalConfigInfo();
    bool loadDeviceInfo();
    // Rebuild their lists from the store (also when other screens ask).
    bool loadFavoriteInfo();
    bool loadBookMarkInfo();

    Ref<ui::Window> window() const;
    void setWindow(const Ref<ui::Window>& w);
    Ref<ui::NavigationController> ovroNavViewController() const;
    void setOvroNavViewController(const Ref<ui::NavigationController>& n);
    Ref<RealPlayViewController> realPlayViewController() const;
    void setRealPlayViewController(const Ref<RealPlayViewController>& c);
    Ref<PlaybackViewController> playBackViewController() const;
    void setPlayBackViewController(const Ref<PlaybackViewController>& c);
    Ref<model::UserInfo> m_userInfo() const;
    void setM_userInfo(const Ref<model::UserInfo>& u);
    ArrayRef<model::DeviceInfo> m_deviceArray() const;
    void setM_deviceArray(const ArrayRef<model::DeviceInfo>& a);
    ArrayRef<model::GroupInfo> m_groupArray() const;
    void setM_groupArray(const ArrayRef<model::GroupInfo>& a);
    ArrayRef<model::BookMarkInfo> m_bookMarkArray() const;
    void setM_bookMarkArray(const ArrayRef<model::BookMarkInfo>& a);
    Ref<model::LocalConfigInfo> m_localCfgInfo() const;
    void setM_localCfgInfo(const Ref<model::LocalConfigInfo>& c);
    Ref<ZanUIDec> m_zanUIDec() const;
    void setM_zanUIDec(const Ref<ZanUIDec>& z);
    CExceptionHandler* exceptionHdr() const { return exceptionHdr_.get(); }

private:
    // The first screen: registration, login or the main menu.
    Ref<ui::ViewController> firstScreen();
    // A settings row with the initial values for an account that has none.
    void addMissingLocalConfig();
    // The live view's players (windows 0 to 3 that hold one).
    std::vector<MP_HANDLE> livePlayers() const;

    mutable std::mutex mutex_;
    Ref<ui::Window> window_;
    Ref<ui::NavigationController> ovroNavViewController_;
    Ref<RealPlayViewController> realPlayViewController_;
    Ref<PlaybackViewController> playBackViewController_;
    Ref<model::UserInfo> m_userInfo_;
    ArrayRef<model::DeviceInfo> m_deviceArray_;
    ArrayRef<model::GroupInfo> m_groupArray_;
    ArrayRef<model::BookMarkInfo> m_bookMarkArray_;
    Ref<model::LocalConfigInfo> m_localCfgInfo_;
    Ref<ZanUIDec> m_zanUIDec_;
    std::unique_ptr<CExceptionHandler> exceptionHdr_;
    // NET_DVR_Init succeeded, so termination owes one NET_DVR_Cleanup.
    bool sdkStarted_ = false;
    base::RunLoop::TimerToken alarmTimer_;
};

}  // namespace orvo::app
