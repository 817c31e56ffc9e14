// A channel row of the channel picker, from the cell nib "CustomChannelCell"
// (tablet: "CustomChannelCell-iPad"); it uses the standard image and text.
#pragma once

#include "AppTypes.h"
#include <orvo/ui/TableView.h>

namespace orvo::app {

class ChannelCustomCell : public ui::TableViewCell {
    ORVO_OBJECT(ChannelCustomCell, ui::TableViewCell)
public:
    ChannelCustomCell() = default;
};

}  // namespace orvo::app
