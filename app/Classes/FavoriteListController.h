// The favourites screen: the favourite channels or the bookmarks, switched
// by two buttons; a swipe deletes an entry, "Add" opens the channel picker
// to mark more favourite channels.
#pragma once

#include "AppTypes.h"
#include "BookMarkInfo.h"
#include "DeviceChannelViewController.h"
#include "DeviceInfo.h"
#include "GroupInfo.h"
#include <orvo/ui/TableView.h>

namespace orvo::app {

class FavoriteListController : public ui::ViewController,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate,
                               public ui::TableViewEditing,
                               public ChannelPickerClient {
    ORVO_OBJECT(FavoriteListController, ui::ViewController)
public:
    // The interface file "Favorite" (phone) or "Favorite-iPad" (tablet).
    explicit FavoriteListController(const String& nibName) : ui::ViewController(nibName) {}

    // The application delegate's arrays themselves.
    base::ArrayRef<model::DeviceInfo> m_deviceArray() const { return m_deviceArray_; }
    void setM_deviceArray(const base::ArrayRef<model::DeviceInfo>& a) { m_deviceArray_ = a; }
    base::ArrayRef<model::GroupInfo> m_groupArray() const { return m_groupArray_; }
    void setM_groupArray(const base::ArrayRef<model::GroupInfo>& a) { m_groupArray_ = a; }
    base::ArrayRef<model::BookMarkInfo> m_bookMarkArray() const { return m_bookMarkArray_; }
    void setM_bookMarkArray(const base::ArrayRef<model::BookMarkInfo>& a) { m_bookMarkArray_ = a; }
    // The picker's "Confirm" has reloaded the favourites: shown at once.
    void favoritesReloaded(const ArrayRef<model::GroupInfo>& groups) override;
    // YES: the favourite channels are shown; NO: the bookmarks.
    bool m_bChannelSelected() const { return m_bChannelSelected_; }

    void viewDidLoad() override;
    void onChannelBtnClick(const Id& sender);
    void onBookmarkBtnClick(const Id& sender);
    void showAllAlarms(const Id& sender);
    void addFavorite(const Id& sender);

    int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                          ui::IndexPath path) override;
    int tableViewIndentationLevelForRowAtIndexPath(ui::TableView&, ui::IndexPath) override {
        return 2;
    }
    std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(ui::TableView&,
                                                                   ui::IndexPath) override {
        return std::nullopt;
    }
    void tableViewCommitEditingStyle(ui::TableView& table, ui::CellEditingStyle style,
                                     ui::IndexPath path) override;

    Ref<ui::TableView> m_tableView;
    Ref<ui::Button> m_channelBtn, m_bookmarkBtn;

private:
    void installAddButton();
    base::ArrayRef<model::DeviceInfo> m_deviceArray_;
    base::ArrayRef<model::GroupInfo> m_groupArray_;
    base::ArrayRef<model::BookMarkInfo> m_bookMarkArray_;
    bool m_bChannelSelected_ = true;
};

}  // namespace orvo::app
