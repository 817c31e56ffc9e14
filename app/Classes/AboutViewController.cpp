/*
 * Fills four labels with localized name and version texts and puts the alarm button in the
 * navigation bar. viewDidLoad does the set-up; making the button and opening the alarm list are
 * left to AlarmController, so the screen keeps no alarm state.
 */
#include "AboutViewController.h"

#include "AlarmController.h"
#include "Utils/FormSupport.h"
#include <orvo/base/Settings.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(AboutViewController, ui::ViewController, [](base::ClassInfo& c) {
    // The name has to match the string that AlarmController::installShowAllAlarmsBarButton gives
    // its button, or a tap finds no action here.
    c.action("showAllAlarms:", &AboutViewController::showAllAlarms);
    c.outlet("m_softNameLabel", &AboutViewController::m_softNameLabel);
    c.outlet("m_versionLabel", &AboutViewController::m_versionLabel);
    c.outlet("m_softNameVal", &AboutViewController::m_softNameVal);
    c.outlet("m_versionVal", &AboutViewController::m_versionVal);
})

void AboutViewController::viewDidLoad() {
    setTitle(base::localized("About"));
    view()->setBackgroundColor(form::greyColor(203));
    m_softNameLabel->setText(base::localized("SoftName"));
    m_versionLabel->setText(base::localized("Version"));
    m_softNameVal->setText(base::localized("Orvo-Pocket"));
    m_versionVal->setText(base::localized("V2.00.01 build20120903"));
    ui::ViewController::viewDidLoad();
    initShowAllAlarmsBarBtn();
}

void AboutViewController::initShowAllAlarmsBarBtn() {
    AlarmController::installShowAllAlarmsBarButton(*this);
}

void AboutViewController::showAllAlarms(const Id&) {
    AlarmController::showAllAlarms(*this);
}

}  // namespace orvo::app
