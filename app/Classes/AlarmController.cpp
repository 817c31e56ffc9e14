#include "AlarmController.h"

#include "orvo/base/Settings.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(AlarmController, ui::ViewController, [](base::ClassInfo&) {})

AlarmController::AlarmController() {
    setTitle(base::localized("alarm controller navigation controller title"));
}

}  // namespace orvo::app
