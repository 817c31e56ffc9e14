/*
 * Shows two lists through a single table, with one flag deciding which array supplies the row
 * count, the cell content and the target of a delete. The two switch buttons set that flag, swap
 * the button pictures and the bar button, and then reload the table. The flag must change before
 * the reload, since the table's questions are answered from it. Both arrays are shared, so a
 * deleted entry disappears for their other holders too.
 */
#include "FavoriteListController.h"

#include "AlarmController.h"
#include <dbstore/DBInterface.h>
#include "DeviceChannelViewController.h"
#include "Utils/FormSupport.h"
#include <orvo/base/Log.h>
#include <orvo/base/Settings.h>
#include <orvo/ui/Nib.h>

namespace orvo::app {

// The outlets and actions are looked up by these strings, so a renamed one must also be renamed
// where it is used, such as "addFavorite:" in installAddButton().
ORVO_DEFINE_CLASS(FavoriteListController, ui::ViewController, [](base::ClassInfo& c) {
    c.outlet("m_tableView", &FavoriteListController::m_tableView);
    c.outlet("m_channelBtn", &FavoriteListController::m_channelBtn);
    c.outlet("m_bookmarkBtn", &FavoriteListController::m_bookmarkBtn);
    c.action("onChannelBtnClick:", &FavoriteListController::onChannelBtnClick);
    c.action("onBookmarkBtnClick:", &FavoriteListController::onBookmarkBtnClick);
    c.action("showAllAlarms:", &FavoriteListController::showAllAlarms);
    c.action("addFavorite:", &FavoriteListController::addFavorite);
})

void FavoriteListController::installAddButton() {
    // Runs on load and again on each return to the channels, because the bookmark list asks
    // AlarmController for a bar button of its own.
    navigationItem()->rightBarButtonItem = base::make<ui::BarButtonItem>(
        base::localized("Add"), ui::BarButtonItem::Style::Bordered, self(), "addFavorite:");
}

void FavoriteListController::viewDidLoad() {
    setTitle(base::localized("Favorites"));
    installAddButton();
    // The flag and the "selected" picture set below must agree, or the first list shown would not
    // match the highlighted button.
    m_bChannelSelected_ = true;
    if (m_channelBtn) {
        m_channelBtn->setBackgroundImage(ui::Image::named("favorite.channelbtnsel.png"),
                                         ui::ControlState::Normal);
        m_channelBtn->setTitle(base::localized("Channels"), ui::ControlState::Normal);
    }
    if (m_bookmarkBtn)
        m_bookmarkBtn->setTitle(base::localized("Bookmarks"), ui::ControlState::Normal);
    if (m_tableView) {
        m_tableView->setBackgroundColor(form::greyColor(203));
        m_tableView->setSeparatorColor(form::greyColor(187));
    }
    ui::ViewController::viewDidLoad();
}

void FavoriteListController::onChannelBtnClick(const Id&) {
    m_bChannelSelected_ = true;
    if (m_channelBtn)
        m_channelBtn->setBackgroundImage(ui::Image::named("favorite.channelbtnsel.png"),
                                         ui::ControlState::Normal);
    if (m_bookmarkBtn)
        m_bookmarkBtn->setBackgroundImage(ui::Image::named("favorite.bookmarkbtn.png"),
                                          ui::ControlState::Normal);
    installAddButton();
    if (m_tableView) m_tableView->reloadData();
}

// The mirror of onChannelBtnClick(): both handlers set both pictures, so exactly one button looks
// selected whichever was tapped before.
void FavoriteListController::onBookmarkBtnClick(const Id&) {
    m_bChannelSelected_ = false;
    if (m_channelBtn)
        m_channelBtn->setBackgroundImage(ui::Image::named("favorite.channelbtn.png"),
                                         ui::ControlState::Normal);
    if (m_bookmarkBtn)
        m_bookmarkBtn->setBackgroundImage(ui::Image::named("favorite.bookmarkbtnsel.png"),
                                          ui::ControlState::Normal);
    AlarmController::installShowAllAlarmsBarButton(*this);
    if (m_tableView) m_tableView->reloadData();
}

void FavoriteListController::showAllAlarms(const Id&) {
    AlarmController::showAllAlarms(*this);
}

void FavoriteListController::addFavorite(const Id&) {
    // The picker receives the shared arrays themselves. Its result comes back through
    // favoritesReloaded(), not through a return value.
    auto picker = base::make<DeviceChannelViewController>(String("DeviceChannel"));
    picker->setM_deviceArray(m_deviceArray_);
    picker->setM_groupArray(m_groupArray_);
    picker->setM_tableStyle(0);
    if (auto nav = navigationController()) nav->pushViewController(picker, true);
}

// Takes over the array it is given, so that a later swipe deletes from the same array the picker
// reloaded. While the bookmarks are shown, the reload just draws them again.
void FavoriteListController::favoritesReloaded(const ArrayRef<model::GroupInfo>& groups) {
    setM_groupArray(groups);
    if (m_tableView) m_tableView->reloadData();
}

// A missing array counts as zero rows. The cell method relies on this and uses the arrays without
// a null test.
int FavoriteListController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    if (m_bChannelSelected_) return m_groupArray_ ? static_cast<int>(m_groupArray_->count()) : 0;
    return m_bookMarkArray_ ? static_cast<int>(m_bookMarkArray_->count()) : 0;
}

Ref<ui::TableViewCell> FavoriteListController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                              ui::IndexPath path) {
    // Both lists share one identifier, so a cell that last showed a channel can come back for a
    // bookmark. That is why picture and text are set on every pass and not just on creation.
    auto cell = table.dequeueReusableCellWithIdentifier("FavoriteListCellIdentifier");
    if (!cell) {
        auto objects = ui::nib::load("CustomFavoriteCell", self());
        cell = objects.empty() ? nullptr : std::dynamic_pointer_cast<ui::TableViewCell>(objects[0]);
        if (!cell)
            cell =
                base::make<ui::TableViewCell>(ui::CellStyle::Default, "FavoriteListCellIdentifier");
        cell->setSelectionStyle(ui::CellSelectionStyle::None);
    }
    const auto row = static_cast<std::size_t>(path.row);
    if (m_bChannelSelected_) {
        auto group = m_groupArray_->objectAt(row);
        cell->imageView()->setImage(ui::Image::named("channel.png"));
        // A device "Gate" with a channel "Camera 1" gives "Gate - Camera 1".
        cell->textLabel()->setText(
            group->chDeviceName().appending(" - ").appending(group->chChannelName()));
    } else {
        cell->imageView()->setImage(ui::Image::named("bookmark.png"));
        cell->textLabel()->setText(m_bookMarkArray_->objectAt(row)->chBookmarkName());
    }
    return cell;
}

void FavoriteListController::tableViewCommitEditingStyle(ui::TableView& table,
                                                         ui::CellEditingStyle style,
                                                         ui::IndexPath path) {
    if (style != ui::CellEditingStyle::Delete) return;
    const auto row = static_cast<std::size_t>(path.row);
    bool removed = false;
    if (m_bChannelSelected_) {
        if (!m_groupArray_ || row >= m_groupArray_->count()) return;
        auto group = m_groupArray_->objectAt(row);
        // The store finds the entry by device ID and channel number, not by row. The array entry
        // is removed only after the store reports success with a non-zero result, which keeps the
        // two in step.
        removed = RemoveFromGroup(group->nDeviceID(), group->nChannelNo()) != 0;
        if (removed) m_groupArray_->removeAt(row);
    } else {
        if (!m_bookMarkArray_ || row >= m_bookMarkArray_->count()) return;
        removed = DelBookMark(m_bookMarkArray_->objectAt(row)->nBookmarkID()) != 0;
        if (removed) m_bookMarkArray_->removeAt(row);
    }
    // On failure neither the array nor the table has changed, so the row stays visible and the
    // user can try again.
    if (!removed) {
        base::systemLogf("Orvo->FavoriteListController::commitEditingStyle fail, error:%d",
                         GetLastError());
        return form::showWarning("Delete favorites failed");
    }
    // The array is already one shorter here: after deleting row 2 of 5 it holds 4 entries, which
    // is what the table must find when it counts again.
    table.deleteRowsAtIndexPaths({path}, ui::RowAnimation::Fade);
}

}  // namespace orvo::app
