// A row of the alarm receive settings: the device's name with its receive
// switch.
#pragma once

#include "AppTypes.h"
#include <orvo/ui/TableView.h>

namespace orvo::app {

class AlarmCustomCell : public ui::TableViewCell {
    ORVO_OBJECT(AlarmCustomCell, ui::TableViewCell)
public:
    explicit AlarmCustomCell(const String& reuseIdentifier);

    Ref<ui::Switch> deviceSettingSwitch;
};

}  // namespace orvo::app
