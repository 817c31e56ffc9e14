/*
 * Builds a settings row from the cell's own text label and a switch at x 640 on tablets or 215 on
 * phones; AlarmMgtController attaches the switch's action when it makes the cell.
 */
#include "AlarmCustomCell.h"

#include <orvo/ui/Application.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(AlarmCustomCell, ui::TableViewCell, [](base::ClassInfo&) {})

AlarmCustomCell::AlarmCustomCell(const String& reuseIdentifier)
    : ui::TableViewCell(ui::CellStyle::Default, reuseIdentifier) {
    textLabel()->setBackgroundColor(ui::Color::white(203.0f / 255, 1));
    deviceSettingSwitch = base::make<ui::Switch>();
    deviceSettingSwitch->setFrame(ui::isTabletIdiom() ? ui::Rect(640, 9, 100, 40)
                                                      : ui::Rect(215, 9, 100, 40));
    addSubview(deviceSettingSwitch);
}

}  // namespace orvo::app
