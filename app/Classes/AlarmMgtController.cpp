#include "AlarmMgtController.h"

#include "orvo/base/Settings.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(AlarmMgtController, ui::ViewController, [](base::ClassInfo&) {})

AlarmMgtController::AlarmMgtController() : m_bAlarmButtonSelected(true) {}

void AlarmMgtController::viewDidLoad() {
    setTitle(base::localized("Alarm Management"));
    ui::ViewController::viewDidLoad();
}

}  // namespace orvo::app
