// The live channel picker: bookmarks (filling all four windows), favourite
// channels and every device's channels, each channel with a Main/Sub
// switch. It only assigns device, channel and stream type; the live view
// starts the windows when it comes back on screen.
#pragma once

#include "AppTypes.h"
#include <array>

#include "BookMarkInfo.h"
#include "DeviceInfo.h"
#include "GroupInfo.h"
#include <orvo/ui/TableView.h>

namespace orvo::app {

class RealPlayView;
class RealPlayViewController;

class RealPlaySelectChannelViewController : public ui::TableViewController {
    ORVO_OBJECT(RealPlaySelectChannelViewController, ui::TableViewController)
public:
    // Bookmarks, favourites and up to 100 devices.
    static constexpr int kSections = 102;
    // The stream switch's tag in a row's cell.
    static constexpr int kStreamSwitchTag = 100;

    RealPlaySelectChannelViewController() : ui::TableViewController(ui::TableViewStyle::Plain) {}

    void setM_deviceArray(const base::ArrayRef<model::DeviceInfo>& a) { m_deviceArray_ = a; }
    void setM_groupArray(const base::ArrayRef<model::GroupInfo>& a) { m_groupArray_ = a; }
    void setM_bookMarkArray(const base::ArrayRef<model::BookMarkInfo>& a) { m_bookMarkArray_ = a; }
    // Neither is retained.
    void setM_realPlayView(const Ref<RealPlayView>& w) { m_realPlayView_ = w; }
    void setM_viewController(const Ref<RealPlayViewController>& c) { m_viewController_ = c; }
    bool expanded(int section) const;

    void viewDidLoad() override;
    void showAllAlarms(const Id& sender);
    void viewWillDisappear(bool animated) override;

    int numberOfSectionsInTableView(ui::TableView&) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                          ui::IndexPath path) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath path) override;
    int tableViewIndentationLevelForRowAtIndexPath(ui::TableView&, ui::IndexPath) override {
        return 2;
    }

private:
    int deviceCount() const;
    Ref<model::DeviceInfo> deviceAt(int k) const;
    // The channel at index n of the device; null when n is out of range.
    static Ref<model::ChannelInfo> channelOf(const Ref<model::DeviceInfo>& d, int n);
    Ref<ui::TableViewCell> headerCell(ui::TableView& table, int section);
    Ref<ui::TableViewCell> itemCell(ui::TableView& table, ui::IndexPath path);
    void chooseBookmark(int index);
    void chooseFavourite(int index, int streamType);
    void chooseChannel(int device, int channel, int streamType);
    void closeAndPop();

    base::ArrayRef<model::DeviceInfo> m_deviceArray_;
    base::ArrayRef<model::GroupInfo> m_groupArray_;
    base::ArrayRef<model::BookMarkInfo> m_bookMarkArray_;
    base::WeakRef<RealPlayView> m_realPlayView_;
    base::WeakRef<RealPlayViewController> m_viewController_;
    std::array<bool, kSections> m_bNodeExpandFlag{};
    bool m_bNavigationHidden = false;
};

}  // namespace orvo::app
