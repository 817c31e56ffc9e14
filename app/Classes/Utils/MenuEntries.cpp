/*
 * Turns a menu entry number into a prepared screen on the menu's navigation stack. createScreens
 * builds the set of screens, and open picks one by entry, runs that entry's steps and pushes it.
 * The steps read the shared OrvoAppState afresh at each opening, so a screen that is opened again
 * gets the arrays and settings the state holds at that moment. When there is no shared state, the
 * data is left as it was and the push still goes ahead.
 */
#include "Utils/MenuEntries.h"

#include "AboutViewController.h"
#include "AlarmMgt.h"
#include "AlarmMgtController.h"
#include "DeviceChannelViewController.h"
#include "DeviceListViewController.h"
#include "FavoriteListController.h"
#include "LocalConfigController.h"
#include "ModifyPassWordController.h"
#include "OrvoAppState.h"
#include "PlaybackViewController.h"
#include "RealPlayViewController.h"
#include <orvo/base/Settings.h>
#include <orvo/ui/Application.h>

namespace orvo::app::menu {

namespace {

Ref<OrvoAppState> appState() {
    return OrvoAppState::shared();
}

// The steps before each push; the objects handed over are the delegate's own.
void prepareLiveView(RealPlayViewController& screen) {
    auto d = appState();
    if (!d) return;
    // Both loads come before the getters, so the arrays handed over are those the delegate holds
    // after the reload.
    d->loadFavoriteInfo();
    d->loadBookMarkInfo();
    screen.setM_deviceArray(d->m_deviceArray());
    screen.setM_groupArray(d->m_groupArray());
    screen.setM_bookMarkArray(d->m_bookMarkArray());
    screen.setM_zanUIDec(d->m_zanUIDec());
}

// open passes its phoneMenu flag as registerWithDelegate, so a tablet menu leaves the delegate's
// playback controller unchanged.
void preparePlayback(PlaybackViewController& screen, bool registerWithDelegate) {
    auto d = appState();
    if (!d) return;
    screen.setM_deviceArray(d->m_deviceArray());
    screen.setM_zanUIDec(d->m_zanUIDec());
    // The setter is given a counted reference, which the screen supplies itself because only a
    // plain reference came in.
    if (registerWithDelegate) d->setPlayBackViewController(screen.selfAs<PlaybackViewController>());
}

void prepareDeviceList(DeviceListViewController& screen) {
    auto d = appState();
    if (!d) return;
    screen.setM_deviceArray(d->m_deviceArray());
    screen.setM_zanUIDec(d->m_zanUIDec());
}

void prepareFavorites(FavoriteListController& screen) {
    auto d = appState();
    if (!d) return;
    d->loadFavoriteInfo();
    d->loadBookMarkInfo();
    screen.setM_deviceArray(d->m_deviceArray());
    screen.setM_groupArray(d->m_groupArray());
    screen.setM_bookMarkArray(d->m_bookMarkArray());
    // The reload comes last, so the rows are asked for after the new arrays are in place. A screen
    // that has no table yet skips it.
    if (screen.m_tableView) screen.m_tableView->reloadData();
}

void prepareChannelConfig(DeviceChannelViewController& screen) {
    if (screen.m_tableView) screen.m_tableView->reloadData();
    screen.setM_tableStyle(1);
    auto d = appState();
    if (!d) return;
    screen.setM_deviceArray(d->m_deviceArray());
    screen.setM_zanUIDec(d->m_zanUIDec());
}

void prepareAlarmMgt(AlarmMgtController& screen) {
    // Only the device array depends on the app state; the screen becomes the alarm manager's
    // delegate either way.
    if (auto d = appState()) screen.setDeviceArray(d->m_deviceArray());
    AlarmMgt::sharedInstance()->setAlarmMgtDelegate(screen.self());
}

void prepareLocalConfig(LocalConfigController& screen) {
    auto d = appState();
    if (!d) return;
    screen.setM_localCfgInfo(d->m_localCfgInfo());
    screen.setM_userInfo(d->m_userInfo());
}

void prepareAccountSetting(ModifyPassWordController& screen) {
    if (auto d = appState()) screen.setM_userInfo(d->m_userInfo());
}

// Without a navigation controller nothing is shown and no error is reported, although the entry's
// preparation has already run.
void push(ui::ViewController& menu, const Ref<ui::ViewController>& screen) {
    if (auto nav = menu.navigationController()) nav->pushViewController(screen, true);
}

}  // namespace

// The titles must stay in the order of Entry, since the number is used directly as the index: 5
// (kAlarmManagement) gives "Alarm Management". With nine entries, -1 and 9 both fall outside the
// range and give an empty string, not null.
const char* entryTitle(int entry) {
    static const char* const kTitles[kEntryCount] = {
        "Live Preview",     "Playback",     "Devices",         "Favorites", "Channel Config",
        "Alarm Management", "Local Config", "Account Setting", "About"};
    return entry >= 0 && entry < kEntryCount ? kTitles[entry] : "";
}

void registerLiveView(const Ref<RealPlayViewController>& screen) {
    if (auto d = appState()) d->setRealPlayViewController(screen);
}

// The interface file name depends on the idiom: nib("RealPlay") gives "RealPlay-iPad" on a tablet
// and "RealPlay" otherwise. A screen built through nib therefore needs both files under exactly
// these names.
Screens createScreens(bool tablet) {
    auto nib = [tablet](const char* name) {
        return tablet ? String(name).appending("-iPad") : String(name);
    };
    Screens s;
    s.realPlay = base::make<RealPlayViewController>(nib("RealPlay"));
    s.playback = base::make<PlaybackViewController>(nib("Playback"));
    // This screen is built from a table style instead of an interface file, so the idiom makes no
    // difference to it.
    s.deviceList = base::make<DeviceListViewController>(ui::TableViewStyle::Plain);
    s.favorites = base::make<FavoriteListController>(nib("Favorite"));
    // The channel picker has one interface file for both idioms.
    s.deviceChannel = base::make<DeviceChannelViewController>(String("DeviceChannel"));
    s.alarmMgt = base::make<AlarmMgtController>();
    s.localConfig = base::make<LocalConfigController>(nib("LocalConfig"));
    s.accountConfig = base::make<ModifyPassWordController>(nib("ModifyPassWord"));
    s.about = base::make<AboutViewController>(nib("AboutView"));
    return s;
}

// The chosen screen is dereferenced before the push, so its reference in Screens must not be null;
// createScreens fills them all.
void open(ui::ViewController& menu, const Screens& s, int entry, bool phoneMenu) {
    switch (entry) {
        case kLivePreview:
            prepareLiveView(*s.realPlay);
            // The live view is registered on both menus, unlike playback, and before the push, so
            // the delegate already knows it when it appears.
            registerLiveView(s.realPlay);
            return push(menu, s.realPlay);
        case kPlayback:
            preparePlayback(*s.playback, phoneMenu);
            return push(menu, s.playback);
        case kDevices:
            prepareDeviceList(*s.deviceList);
            return push(menu, s.deviceList);
        case kFavorites:
            prepareFavorites(*s.favorites);
            return push(menu, s.favorites);
        case kChannelConfig:
            prepareChannelConfig(*s.deviceChannel);
            return push(menu, s.deviceChannel);
        case kAlarmManagement:
            prepareAlarmMgt(*s.alarmMgt);
            return push(menu, s.alarmMgt);
        case kLocalConfig:
            prepareLocalConfig(*s.localConfig);
            return push(menu, s.localConfig);
        case kAccountSetting:
            prepareAccountSetting(*s.accountConfig);
            return push(menu, s.accountConfig);
        // This screen takes nothing from the shared state, so it is pushed without preparation.
        case kAbout:
            return push(menu, s.about);
        // Negative numbers and kEntryCount itself end here, with nothing prepared or pushed.
        default:
            return;
    }
}

}  // namespace orvo::app::menu
