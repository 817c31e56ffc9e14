// Row 0 of a channel picker section: the device, from the cell nib
// "CustomDeviceCell" (tablet: "CustomDeviceCell-iPad").
#pragma once

#include "AppTypes.h"
#include <orvo/ui/TableView.h>

namespace orvo::app {

class DeviceCustomCell : public ui::TableViewCell {
    ORVO_OBJECT(DeviceCustomCell, ui::TableViewCell)
public:
    DeviceCustomCell() = default;
    Ref<ui::Label> deviceNameLabel;
    Ref<ui::ImageView> bgImageView;
};

}  // namespace orvo::app
