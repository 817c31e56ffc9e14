// The table of both main menus' entries and what the menus do before they
// push an entry's screen: the shared data handed over from the app's state
// (the delegate's own objects, not copies), the reloads of favourites and
// bookmarks, the registration of the live view and record search.
#pragma once

#include "AppTypes.h"
#include <orvo/ui/ViewController.h>

namespace orvo::app {

class RealPlayViewController;
class PlaybackViewController;
class DeviceListViewController;
class FavoriteListController;
class DeviceChannelViewController;
class AlarmMgtController;
class LocalConfigController;
class ModifyPassWordController;
class AboutViewController;

namespace menu {

// The nine entries in the order of both menus.
enum Entry {
    kLivePreview,
    kPlayback,
    kDevices,
    kFavorites,
    kChannelConfig,
    kAlarmManagement,
    kLocalConfig,
    kAccountSetting,
    kAbout,
    kEntryCount
};
// The entry's title key in the strings table.
const char* entryTitle(int entry);

// The nine screens of a menu, in entry order.
struct Screens {
    Ref<RealPlayViewController> realPlay;
    Ref<PlaybackViewController> playback;
    Ref<DeviceListViewController> deviceList;
    Ref<FavoriteListController> favorites;
    Ref<DeviceChannelViewController> deviceChannel;
    Ref<AlarmMgtController> alarmMgt;
    Ref<LocalConfigController> localConfig;
    Ref<ModifyPassWordController> accountConfig;
    Ref<AboutViewController> about;
};

// The nine screens with the interface files of the idiom.
Screens createScreens(bool tablet);

// The steps of the entry before its push, then the push on the menu's
// navigation controller; an unknown entry does nothing. Only the phone menu
// registers the record search form with the application delegate.
void open(ui::ViewController& menu, const Screens& screens, int entry, bool phoneMenu);

// Registers the live view as the delegate's realPlayViewController.
void registerLiveView(const Ref<RealPlayViewController>& screen);

}  // namespace menu
}  // namespace orvo::app
