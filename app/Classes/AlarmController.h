// The all-alarms list: the alarm manager's kept alarms.
#pragma once

#include "AppTypes.h"
#include "orvo/ui/ViewController.h"

namespace orvo::app {

class AlarmController : public ui::ViewController {
    ORVO_OBJECT(AlarmController, ui::ViewController)
public:
    // Titled the localized "alarm controller navigation controller title".
    AlarmController();
};

}  // namespace orvo::app
