/*
 * Registers the menu cell's class, with its factory and title outlet.
 */
#include "MenuCustomCell.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(MenuCustomCell, ui::TableViewCell, [](base::ClassInfo& c) {
    c.factory<MenuCustomCell>();
    c.outlet("titleLabel", &MenuCustomCell::titleLabel);
})

}  // namespace orvo::app
