// The record search form: the device channel, the record type and the time
// span of a search on the device, checked before the result list is pushed.
#pragma once

#include <functional>
#include <optional>

#include "AppTypes.h"
#include "ChannelInfo.h"
#include "DeviceChannelViewController.h"
#include "DeviceInfo.h"
#include "RecFileSearchInfo.h"
#include "RemoteRecSearView.h"
#include <orvo/base/Date.h>
#include <orvo/ui/Controls.h>
#include <orvo/ui/TableView.h>
#include <orvo/ui/ViewController.h>
#include <netsdk/NetSdk.h>

namespace orvo::app {

class ZanUIDec;

class PlaybackViewController : public ui::ViewController,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate,
                               public ChannelPickerClient {
    ORVO_OBJECT(PlaybackViewController, ui::ViewController)
public:
    // From the interface file "Playback" (phone) or "Playback-iPad" (tablet).
    explicit PlaybackViewController(const String& nibName) : ui::ViewController(nibName) {}

    base::ArrayRef<model::DeviceInfo> m_deviceArray() const { return m_deviceArray_; }
    void setM_deviceArray(const base::ArrayRef<model::DeviceInfo>& a) { m_deviceArray_ = a; }
    Ref<ZanUIDec> m_zanUIDec() const { return m_zanUIDec_; }
    void setM_zanUIDec(const Ref<ZanUIDec>& z) { m_zanUIDec_ = z; }
    // The search target that the channel picker sets before it pops itself.
    Ref<model::DeviceInfo> m_deviceInfo() const { return m_deviceInfo_; }
    void setM_deviceInfo(const Ref<model::DeviceInfo>& d) { m_deviceInfo_ = d; }
    Ref<model::ChannelInfo> m_channelInfo() const { return m_channelInfo_; }
    void setM_channelInfo(const Ref<model::ChannelInfo>& c) { m_channelInfo_ = c; }
    void channelPicked(const Ref<model::DeviceInfo>& device,
                       const Ref<model::ChannelInfo>& channel) override {
        setM_deviceInfo(device);
        setM_channelInfo(channel);
    }
    // The span, set by the date picker.
    std::optional<base::Date> m_startDate() const { return m_startDate_; }
    void setM_startDate(std::optional<base::Date> d) { m_startDate_ = d; }
    std::optional<base::Date> m_endDate() const { return m_endDate_; }
    void setM_endDate(std::optional<base::Date> d) { m_endDate_ = d; }
    // The texts shown and the record type, read and set by the type picker.
    const Ref<RecFileSearchInfo>& m_srchInfo() const { return m_srchInfo_; }
    int m_lRecTypeValue() const { return m_lRecTypeValue_; }
    void setM_lRecTypeValue(int v) { m_lRecTypeValue_ = v; }
    bool m_bRemotRecSelected() const { return m_bRemotRecSelected_; }
    Ref<ui::ViewController> m_fileListViewController() const {
        return m_fileListViewController_.lock();
    }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void onClickRemoteRecBtn(const Id& sender);
    void onClickLocalRecBtn(const Id& sender);
    void onClickSerachChannelBtn(const Id& sender);
    void onClickSerachRecTypeBtn(const Id& sender);
    void onClickSerachStartTimeBtn(const Id& sender);
    void onClickSerachStopTimeBtn(const Id& sender);
    void onClickSerachRecFileBtn(const Id& sender);
    void showAllAlarms(const Id& sender);

    // Reads "yyyy-MM-dd HH:mm:ss" by position into the SDK's time record.
    static __fTIME getDVRTime(const String& text);
    // The stop date minus the start date, truncated to whole seconds, is 0.
    static bool isEndTimeEqualStartTime(std::optional<base::Date> start,
                                        std::optional<base::Date> stop);
    // The stop date is the earlier one, or either is missing.
    static bool isEndTimeOldThanStartTime(std::optional<base::Date> start,
                                          std::optional<base::Date> stop);
    // The span is longer than 30 days (exactly 30 days passes).
    static bool isSearchTimeToolLong(std::optional<base::Date> start,
                                     std::optional<base::Date> stop);

    int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                          ui::IndexPath path) override;
    std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(ui::TableView&,
                                                                   ui::IndexPath) override {
        return std::nullopt;
    }
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }
    int tableViewIndentationLevelForRowAtIndexPath(ui::TableView&, ui::IndexPath) override {
        return 2;
    }

    Ref<ui::ActivityIndicatorView> m_activeView;
    Ref<ui::TableView> m_tableView;
    Ref<ui::Button> m_remoteRecBtn;
    Ref<ui::Button> m_localRecBtn;
    Ref<RemoteRecSearView> m_remRecSearView;

private:
    base::WeakRef<ui::ViewController> m_fileListViewController_;
    base::ArrayRef<model::DeviceInfo> m_deviceArray_;
    Ref<model::DeviceInfo> m_deviceInfo_;
    Ref<model::ChannelInfo> m_channelInfo_;
    Ref<ZanUIDec> m_zanUIDec_;
    std::optional<base::Date> m_startDate_;
    std::optional<base::Date> m_endDate_;
    Ref<RecFileSearchInfo> m_srchInfo_ = base::make<RecFileSearchInfo>();
    int m_lRecTypeValue_ = 255;
    bool m_bRemotRecSelected_ = false;
};

}  // namespace orvo::app
