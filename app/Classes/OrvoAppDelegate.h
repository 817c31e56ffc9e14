// The application delegate: owner of the app-wide state (the local
// account and its settings, the devices, favourites and bookmarks, the
// geometry table, the navigation and the SDK exception handler). It starts
// the app in a fixed order, pauses and resumes the live players with the
// app, and releases the store, the device logins and the SDK at the end.
//
// The state it owns lives in an OrvoAppState that the screens read
// (OrvoAppState::shared()); its properties here are that state's.
#pragma once

#include <memory>
#include <mutex>

#include "AppTypes.h"
#include "OrvoAppState.h"
#include <mp/MPlayer.h>
#include <orvo/base/RunLoop.h>
#include <orvo/ui/Application.h>

namespace orvo::app {

class CExceptionHandler;
class PlaybackViewController;
class RealPlayViewController;
class ZanUIDec;

class OrvoAppDelegate : public base::Object,
                        public ui::ApplicationDelegate,
                        public OrvoAppStateOwner {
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

    Ref<OrvoAppState> appState() const override { return state_; }

    // Start-up's steps; each true for success.
    bool openDataBase();
    bool loadUserInfo() { return state_->loadUserInfo(); }
    bool loadLocalConfigInfo() { return state_->loadLocalConfigInfo(); }
    bool loadDeviceInfo() { return state_->loadDeviceInfo(); }
    // Rebuild their lists from the store (also when other screens ask).
    bool loadFavoriteInfo() { return state_->loadFavoriteInfo(); }
    bool loadBookMarkInfo() { return state_->loadBookMarkInfo(); }

    Ref<ui::Window> window() const;
    void setWindow(const Ref<ui::Window>& w);
    Ref<ui::NavigationController> ovroNavViewController() const {
        return state_->ovroNavViewController();
    }
    void setOvroNavViewController(const Ref<ui::NavigationController>& n) {
        state_->setOvroNavViewController(n);
    }
    Ref<RealPlayViewController> realPlayViewController() const;
    void setRealPlayViewController(const Ref<RealPlayViewController>& c);
    Ref<PlaybackViewController> playBackViewController() const;
    void setPlayBackViewController(const Ref<PlaybackViewController>& c);
    Ref<model::UserInfo> m_userInfo() const { return state_->m_userInfo(); }
    void setM_userInfo(const Ref<model::UserInfo>& u) { state_->setM_userInfo(u); }
    ArrayRef<model::DeviceInfo> m_deviceArray() const { return state_->m_deviceArray(); }
    void setM_deviceArray(const ArrayRef<model::DeviceInfo>& a) { state_->setM_deviceArray(a); }
    ArrayRef<model::GroupInfo> m_groupArray() const { return state_->m_groupArray(); }
    void setM_groupArray(const ArrayRef<model::GroupInfo>& a) { state_->setM_groupArray(a); }
    ArrayRef<model::BookMarkInfo> m_bookMarkArray() const { return state_->m_bookMarkArray(); }
    void setM_bookMarkArray(const ArrayRef<model::BookMarkInfo>& a) {
        state_->setM_bookMarkArray(a);
    }
    Ref<model::LocalConfigInfo> m_localCfgInfo() const { return state_->m_localCfgInfo(); }
    void setM_localCfgInfo(const Ref<model::LocalConfigInfo>& c) { state_->setM_localCfgInfo(c); }
    Ref<ZanUIDec> m_zanUIDec() const { return state_->m_zanUIDec(); }
    void setM_zanUIDec(const Ref<ZanUIDec>& z) { state_->setM_zanUIDec(z); }
    CExceptionHandler* exceptionHdr() const { return exceptionHdr_.get(); }

private:
    // The first screen: registration, login or the main menu.
    Ref<ui::ViewController> firstScreen();
    // A settings row with the initial values for an account that has none.
    void addMissingLocalConfig();
    // The live view's players (windows 0 to 3 that hold one).
    std::vector<MP_HANDLE> livePlayers() const;

    const Ref<OrvoAppState> state_ = base::make<OrvoAppState>();
    mutable std::mutex windowMutex_;
    Ref<ui::Window> window_;
    std::unique_ptr<CExceptionHandler> exceptionHdr_;
    // NET_DVR_Init succeeded, so termination owes one NET_DVR_Cleanup.
    bool sdkStarted_ = false;
    base::RunLoop::TimerToken alarmTimer_;
};

}  // namespace orvo::app
