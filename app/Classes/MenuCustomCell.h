// A row of the phone main menu, loaded from the cell nib "CustomMenuCell".
#pragma once

#include "AppTypes.h"
#include <orvo/ui/TableView.h>

namespace orvo::app {

class MenuCustomCell : public ui::TableViewCell {
    ORVO_OBJECT(MenuCustomCell, ui::TableViewCell)
public:
    MenuCustomCell() = default;
    Ref<ui::Label> titleLabel;
};

}  // namespace orvo::app
