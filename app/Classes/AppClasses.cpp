#include "AppClasses.h"

#include <mutex>

#include "AlarmController.h"
#include "AlarmMgtController.h"
#if ORVO_APP_HAS_DELEGATE
#include "OrvoAppDelegate.h"
#endif
#include "PlaybackViewController.h"
#include "RealPlayView.h"
#include "RealPlayViewController.h"
#include "orvo/ui/Nib.h"

namespace orvo::app {

namespace {
void registerShellClasses() {
#if ORVO_APP_HAS_DELEGATE
    base::registerClass(OrvoAppDelegate::classInfoStatic());
#endif
    for (const base::ClassInfo* c :
         {&RealPlayView::classInfoStatic(), &RealPlayViewController::classInfoStatic(),
          &PlaybackViewController::classInfoStatic(), &AlarmMgtController::classInfoStatic(),
          &AlarmController::classInfoStatic()})
        base::registerClass(*c);
}

// The screens of the account, the menus and the settings.
void registerScreenClasses() {}
}  // namespace

void registerAppClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::nib::registerPlatformClasses();
        registerShellClasses();
        registerScreenClasses();
    });
}

}  // namespace orvo::app
