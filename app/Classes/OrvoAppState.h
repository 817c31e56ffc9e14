// The app-wide state that the application delegate owns and every screen
// reads: the local account and its settings, the devices, favourites and
// bookmarks, the geometry table, the app's navigation controller and the
// screens the main menus register (the live view, the record search form).
// The loaders fill it from the local store at start-up, and again when a
// screen asks for fresh favourites or bookmarks.
//
// Everything is created and changed on the main thread; the properties are
// read under a lock, so other threads may read them too.
#pragma once

#include <mutex>

#include "AppTypes.h"
#include "BookMarkInfo.h"
#include "DeviceInfo.h"
#include "GroupInfo.h"
#include "LocalConfigInfo.h"
#include "UserInfo.h"
#include <orvo/ui/ViewController.h>

namespace orvo::app {

class ZanUIDec;

class OrvoAppState : public base::Object {
    ORVO_OBJECT(OrvoAppState, base::Object)
public:
    // The state of the application's delegate when it owns one, else null.
    static Ref<OrvoAppState> shared();

    // Each true for success.
    bool loadUserInfo();
    bool loadLocalConfigInfo();
    bool loadDeviceInfo();
    // Rebuild their lists from the store (also when other screens ask).
    bool loadFavoriteInfo();
    bool loadBookMarkInfo();

    Ref<ui::NavigationController> ovroNavViewController() const;
    void setOvroNavViewController(const Ref<ui::NavigationController>& n);
    // The live view and the record search form, as the menus register them.
    Ref<ui::ViewController> realPlayViewController() const;
    void setRealPlayViewController(const Ref<ui::ViewController>& c);
    Ref<ui::ViewController> playBackViewController() const;
    void setPlayBackViewController(const Ref<ui::ViewController>& c);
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

private:
    mutable std::mutex mutex_;
    Ref<ui::NavigationController> ovroNavViewController_;
    Ref<ui::ViewController> realPlayViewController_;
    Ref<ui::ViewController> playBackViewController_;
    Ref<model::UserInfo> m_userInfo_;
    ArrayRef<model::DeviceInfo> m_deviceArray_;
    ArrayRef<model::GroupInfo> m_groupArray_;
    ArrayRef<model::BookMarkInfo> m_bookMarkArray_;
    Ref<model::LocalConfigInfo> m_localCfgInfo_;
    Ref<ZanUIDec> m_zanUIDec_;
};

// What the application delegate is to the screens: the owner of the state.
class OrvoAppStateOwner {
public:
    virtual ~OrvoAppStateOwner() = default;
    virtual Ref<OrvoAppState> appState() const = 0;
};

}  // namespace orvo::app
