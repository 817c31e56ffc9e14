/*
 * Makes the platform's and the app's classes known to the class registry, so that interface files
 * can refer to them by name. Control enters at registerAppClasses, which runs the platform's own
 * registration and then three local helpers, one per area of the app. Each helper hands the
 * descriptions returned by classInfoStatic to base::registerClass. The only state kept here is the
 * flag that limits the sequence to one completed run.
 */
#include "AppClasses.h"

#include <mutex>

#include "AboutViewController.h"
#include "AlarmController.h"
#include "AlarmMgtController.h"
#include "BookMarkPanelView.h"
#include "BrightPanelView.h"
#include "ChannelConfigSecondViewController.h"
#include "ChannelConfigViewController.h"
#include "ChannelCustomCell.h"
#include "DeviceAddViewController.h"
#include "DeviceCustomCell.h"
#include "DeviceChannelViewController.h"
#include "DeviceDetailViewController.h"
#include "DeviceEditViewController.h"
#include "DeviceInfoConfigViewController.h"
#include "DeviceListViewController.h"
#include "FavoriteListController.h"
#include "HelpViewController.h"
#include "LocalConfigController.h"
#include "LoginViewController.h"
#include "MainMenuController.h"
#include "MainMenuControlleriPad.h"
#include "MenuCustomCell.h"
#include "ModifyPassWordController.h"
#include "OrvoAppDelegate.h"
#include "DateViewController.h"
#include "OrvoWaitingView.h"
#include "PlaybackViewController.h"
#include "PresetPanelView.h"
#include "RecFileListCustomCell.h"
#include "RecFileListViewController.h"
#include "RecFilePlayViewController.h"
#include "RecTypSelViewController.h"
#include "RecordPlayToolBarView.h"
#include "RecordPlayView.h"
#include "RemoteRecSearView.h"
#include "RealPlayView.h"
#include "RealPlaySelectChannelViewController.h"
#include "RealPlayViewController.h"
#include "RegViewController.h"
#include "ZanUIDec.h"
#include <orvo/ui/Nib.h>

namespace orvo::app {

namespace {
void registerShellClasses() {
    base::registerClass(OrvoAppDelegate::classInfoStatic());
    // The braced list becomes an initializer_list, whose entries must share one type and cannot be
    // references. It therefore holds the addresses of the descriptions, and the loop turns each
    // back into a reference with *c.
    for (const base::ClassInfo* c :
         {&RealPlayView::classInfoStatic(), &RealPlayViewController::classInfoStatic(),
          &RealPlaySelectChannelViewController::classInfoStatic(),
          &PlaybackViewController::classInfoStatic(), &RemoteRecSearView::classInfoStatic(),
          &RecTypSelViewController::classInfoStatic(), &DateViewController::classInfoStatic(),
          &OrvoWaitingView::classInfoStatic(), &RecFileListCustomCell::classInfoStatic(),
          &RecFileListViewController::classInfoStatic(),
          &RecFilePlayViewController::classInfoStatic(), &RecordPlayView::classInfoStatic(),
          &RecordPlayToolBarView::classInfoStatic(), &AlarmMgtController::classInfoStatic(),
          &AlarmController::classInfoStatic(), &PresetPanelView::classInfoStatic(),
          &BrightPanelView::classInfoStatic(), &BookMarkPanelView::classInfoStatic()})
        base::registerClass(*c);
}

// The screens of the account, the menus and the settings.
void registerScreenClasses() {
    for (const base::ClassInfo* c :
         {&RegViewController::classInfoStatic(), &LoginViewController::classInfoStatic(),
          &MainMenuController::classInfoStatic(), &MainMenuControlleriPad::classInfoStatic(),
          &MenuCustomCell::classInfoStatic(), &ModifyPassWordController::classInfoStatic(),
          &LocalConfigController::classInfoStatic(), &AboutViewController::classInfoStatic(),
          &HelpViewController::classInfoStatic(), &DeviceListViewController::classInfoStatic(),
          &FavoriteListController::classInfoStatic(),
          &DeviceChannelViewController::classInfoStatic(), &ZanUIDec::classInfoStatic()})
        base::registerClass(*c);
}

// Device management and channel configuration.
void registerDeviceClasses() {
    for (const base::ClassInfo* c :
         {&DeviceAddViewController::classInfoStatic(), &DeviceEditViewController::classInfoStatic(),
          &DeviceInfoConfigViewController::classInfoStatic(),
          &DeviceDetailViewController::classInfoStatic(), &DeviceCustomCell::classInfoStatic(),
          &ChannelCustomCell::classInfoStatic(), &ChannelConfigViewController::classInfoStatic(),
          &ChannelConfigSecondViewController::classInfoStatic()})
        base::registerClass(*c);
}
}  // namespace

void registerAppClasses() {
    // The flag's constructor is constexpr, so it is ready before any thread can reach this
    // function and needs no guard of its own.
    static std::once_flag once;
    // A caller that arrives during the first run waits until that run is finished, so it too
    // returns with the classes registered. If a step throws, the flag stays unset and the next
    // call starts again from the platform classes. Nothing run from this lambda may call
    // registerAppClasses, as it would wait on itself.
    std::call_once(once, [] {
        // Platform classes are in place before the app's, which build on them: BookMarkPanelView,
        // for one, derives from ui::View.
        ui::nib::registerPlatformClasses();
        registerShellClasses();
        registerScreenClasses();
        registerDeviceClasses();
    });
}

}  // namespace orvo::app
