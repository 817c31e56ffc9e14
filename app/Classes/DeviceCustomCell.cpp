/*
 * Registers the cell class under its name, with a factory and the two outlets a nib connects.
 */
#include "DeviceCustomCell.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(DeviceCustomCell, ui::TableViewCell, [](base::ClassInfo& c) {
    c.factory<DeviceCustomCell>();
    c.outlet("deviceNameLabel", &DeviceCustomCell::deviceNameLabel);
    c.outlet("bgImageView", &DeviceCustomCell::bgImageView);
})

}  // namespace orvo::app
