// The about screen: the software's name and version.
#pragma once

#include "AppTypes.h"
#include <orvo/ui/Controls.h>
#include <orvo/ui/ViewController.h>

namespace orvo::app {

class AboutViewController : public ui::ViewController {
    ORVO_OBJECT(AboutViewController, ui::ViewController)
public:
    // The interface file "AboutView" (phone) or "AboutView-iPad" (tablet).
    explicit AboutViewController(const String& nibName) : ui::ViewController(nibName) {}

    void viewDidLoad() override;
    void initShowAllAlarmsBarBtn();
    void showAllAlarms(const Id& sender);

    Ref<ui::Label> m_softNameLabel, m_versionLabel, m_softNameVal, m_versionVal;
};

}  // namespace orvo::app
