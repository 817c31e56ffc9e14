// The channel picker: the devices as collapsible sections with a row per
// channel. Its style decides what a channel row does: 0 marks channels for
// the favourites, 1 reads the channel's compression configuration on a
// worker and opens the channel configuration screen, 3 hands the channel
// back to the record search form. It opens the channel configuration
// screen itself and hands back to the other screens as ChannelPickerClient.
#pragma once

#include <array>
#include <map>
#include <memory>

#include "AppTypes.h"
#include "CompressionCfgAbility/CCompressionCfgAbility.h"
#include "DeviceInfo.h"
#include "GroupInfo.h"
#include "Utils/Worker.h"
#include <netsdk/NetSdk.h>
#include <orvo/ui/TableView.h>

namespace orvo::app {

class ZanUIDec;
struct ChannelReadResult;

// What the screen that opened the picker hears back from it: the record
// search form (style 3) and the favourites screen (style 0) implement it.
class ChannelPickerClient {
public:
    virtual ~ChannelPickerClient() = default;
    // Style 3, the parent controller: the channel tapped, before the picker
    // pops itself.
    virtual void channelPicked(const Ref<model::DeviceInfo>& device,
                               const Ref<model::ChannelInfo>& channel) {
        (void)device;
        (void)channel;
    }
    // Style 0, the screen on top once the picker has popped itself after
    // "Confirm": the favourites reloaded from the store.
    virtual void favoritesReloaded(const ArrayRef<model::GroupInfo>& groups) { (void)groups; }
};

class DeviceChannelViewController : public ui::ViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate {
    ORVO_OBJECT(DeviceChannelViewController, ui::ViewController)
public:
    static constexpr int kMaxDevices = 100;

    // The interface file "DeviceChannel" (both idioms).
    explicit DeviceChannelViewController(const String& nibName) : ui::ViewController(nibName) {}

    base::ArrayRef<model::DeviceInfo> m_deviceArray() const { return m_deviceArray_; }
    void setM_deviceArray(const base::ArrayRef<model::DeviceInfo>& a) { m_deviceArray_ = a; }
    base::ArrayRef<model::GroupInfo> m_groupArray() const { return m_groupArray_; }
    void setM_groupArray(const base::ArrayRef<model::GroupInfo>& a) { m_groupArray_ = a; }
    Ref<model::DeviceInfo> m_deviceInfo() const { return m_deviceInfo_; }
    void setM_deviceInfo(const Ref<model::DeviceInfo>& d) { m_deviceInfo_ = d; }
    Ref<model::ChannelInfo> m_channelInfo() const { return m_channelInfo_; }
    void setM_channelInfo(const Ref<model::ChannelInfo>& c) { m_channelInfo_ = c; }
    Ref<ZanUIDec> m_zanUIDec() const { return m_zanUIDec_; }
    void setM_zanUIDec(const Ref<ZanUIDec>& z) { m_zanUIDec_ = z; }
    // 0 favourites, 1 channel configuration, 3 record search.
    int m_tableStyle() const { return m_tableStyle_; }
    void setM_tableStyle(int style) { m_tableStyle_ = style; }
    // Style 3: the record search form that receives the choice.
    Ref<ui::ViewController> m_parentController() const { return m_parentController_; }
    void setM_parentController(const Ref<ui::ViewController>& c) { m_parentController_ = c; }
    // Marked rows of style 0: section * 100 + row -> "TRUE".
    const std::map<int, String>& m_selectedChannelDict() const { return m_selectedChannelDict_; }
    bool isExpanded(int section) const;
    // What the last channel-configuration read handed over.
    const NET_DVR_COMPRESSIONCFG_V30& m_aCompression() const { return m_aCompression_; }
    std::shared_ptr<CCompressionCfgAbility> spCompressionCfgAbility() const {
        return spCompressionCfgAbility_;
    }
    void setSpCompressionCfgAbility(std::shared_ptr<CCompressionCfgAbility> a) {
        spCompressionCfgAbility_ = std::move(a);
    }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void initShowAllAlarmsBarBtn();
    void showAllAlarms(const Id& sender);
    void confirm(const Id& sender);
    // A boxed flag: NO locks the table and starts the spinner, YES undoes it.
    void setActiveView_InterfaceEnable(const Id& flag);
    // The channel-configuration read of m_deviceInfo and m_channelInfo on
    // the calling thread (a worker); the result is handed to the main thread.
    void getRemoteConfigParamProc();
    // Opens the channel configuration screen with what the read handed over.
    void navigationToNextView();

    int numberOfSectionsInTableView(ui::TableView&) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                          ui::IndexPath path) override;
    int tableViewIndentationLevelForRowAtIndexPath(ui::TableView&, ui::IndexPath) override {
        return 2;
    }
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath path) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }

    Ref<ui::TableView> m_tableView;
    Ref<ui::ActivityIndicatorView> m_activeView;

    // The main thread's side of a finished read.
    void readFinished(const std::shared_ptr<ChannelReadResult>& result);

private:
    // Runs the read on a new thread that does not keep the picker alive.
    void startRead();
    Ref<ui::TableViewCell> deviceCell(ui::TableView& table, int section);
    Ref<ui::TableViewCell> channelCell(ui::TableView& table, ui::IndexPath path);

    base::ArrayRef<model::DeviceInfo> m_deviceArray_;
    base::ArrayRef<model::GroupInfo> m_groupArray_;
    Ref<model::DeviceInfo> m_deviceInfo_;
    Ref<model::ChannelInfo> m_channelInfo_;
    std::map<int, String> m_selectedChannelDict_;
    std::array<bool, kMaxDevices> m_bDeviceExpandFlag_{};
    int m_tableStyle_ = 0;
    NET_DVR_COMPRESSIONCFG_V30 m_aCompression_{};
    Ref<ZanUIDec> m_zanUIDec_;
    Ref<ui::ViewController> m_parentController_;
    std::shared_ptr<CCompressionCfgAbility> spCompressionCfgAbility_;
    Worker m_readWorker_;
};

}  // namespace orvo::app
