#include "FavoriteListController.h"

#include "orvo/base/Settings.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(FavoriteListController, ui::ViewController, [](base::ClassInfo& c) {
    c.outlet("m_tableView", &FavoriteListController::m_tableView);
})

void FavoriteListController::viewDidLoad() {
    setTitle(base::localized("Favorites"));
    ui::ViewController::viewDidLoad();
}

int FavoriteListController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return m_groupArray_ ? static_cast<int>(m_groupArray_->count()) : 0;
}

Ref<ui::TableViewCell> FavoriteListController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                              ui::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier("FavoriteListCellIdentifier");
    if (!cell)
        cell = base::make<ui::TableViewCell>(ui::CellStyle::Default, "FavoriteListCellIdentifier");
    auto group = m_groupArray_->objectAt(static_cast<std::size_t>(path.row));
    cell->textLabel()->setText(
        group->chDeviceName().appending(" - ").appending(group->chChannelName()));
    return cell;
}

}  // namespace orvo::app
