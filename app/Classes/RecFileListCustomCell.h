// A row of the record list: the record's name, length, channel and device.
#pragma once

#include "AppTypes.h"
#include <orvo/ui/TableView.h>

namespace orvo::app {

class RecFileListCustomCell : public ui::TableViewCell {
    ORVO_OBJECT(RecFileListCustomCell, ui::TableViewCell)
public:
    RecFileListCustomCell() = default;
    Ref<ui::ImageView> bgImageView;
    Ref<ui::Label> recFileNameLabel, recFileLenLabel, channelNameLabel, deviceNameLabel;
};

}  // namespace orvo::app
