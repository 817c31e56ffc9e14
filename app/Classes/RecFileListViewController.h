// The result screen of a record search: a worker logs the device in when
// needed, searches the chosen channel and span, and the found records are
// listed one per row; a row opens its playback.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "AppTypes.h"
#include "ChannelInfo.h"
#include "DeviceInfo.h"
#include "OrvoWaitingView.h"
#include "RecFileInfo.h"
#include <orvo/base/Thread.h>
#include "Utils/Worker.h"
#include <orvo/ui/TableView.h>
#include <orvo/ui/ViewController.h>

namespace orvo::app {

class ZanUIDec;

class RecFileListViewController : public ui::ViewController,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate {
    ORVO_OBJECT(RecFileListViewController, ui::ViewController)
public:
    using RecFileList = std::vector<std::shared_ptr<RecFileInfo>>;

    // From "RecordList" (phone) or "RecordList-iPad" (tablet).
    explicit RecFileListViewController(const String& nibName) : ui::ViewController(nibName) {}
    ~RecFileListViewController() override;

    void setM_zanUIDec(const Ref<ZanUIDec>& z) { m_zanUIDec_ = z; }
    void setM_sDevName(const String& s) { m_sDevName_ = s; }
    void setM_sChanName(const String& s) { m_sChanName_ = s; }
    void setM_deviceInfo(const Ref<model::DeviceInfo>& d) { m_deviceInfo_ = d; }
    void setM_channelInfo(const Ref<model::ChannelInfo>& c) { m_channelInfo_ = c; }
    void setM_startTime(const __fTIME& t) { m_startTime_ = t; }
    void setM_stopTime(const __fTIME& t) { m_stopTime_ = t; }
    void setM_lRecTypeValue(int32_t v) { m_lRecTypeValue_ = v; }
    const __fTIME& m_startTime() const { return m_startTime_; }
    const __fTIME& m_stopTime() const { return m_stopTime_; }
    int32_t m_lRecTypeValue() const { return m_lRecTypeValue_; }
    // The search result; null until a search has ended normally. Main thread.
    const std::shared_ptr<RecFileList>& m_recFileArray() const { return m_recFileArray_; }
    bool m_bThreadRunning() const { return m_bThreadRunning_; }
    bool isSearchRunning() const { return m_findFileWorker_.running(); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::Orientation o) override;

    // NO shows the overlay and locks the table; YES lifts it.
    void setActiveView(bool active);
    void initShowAllAlarmsBarBtn();
    void showAllAlarms(const Id& sender);

    // The worker's body and its search loop.
    void findChanRecordFileInfo();
    bool findRecFile(NET_DVR_FINDFILE_COND cond);

    // The record's length as "%@:%@:%@" (hours, minutes, seconds, each
    // shown as 0 when out of range) and in seconds, on the handset's clock.
    static String getFileLen(const __fTIME& start, const __fTIME& stop);
    static int32_t getFileSecondLen(const __fTIME& start, const __fTIME& stop);
    // "%d%@%@_%@:%@:%@.mp4" of the record's start.
    static String recordName(const __fTIME& start);

    int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                          ui::IndexPath path) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }
    float tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 100; }
    int tableViewIndentationLevelForRowAtIndexPath(ui::TableView&, ui::IndexPath) override {
        return 2;
    }
    std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(ui::TableView&,
                                                                   ui::IndexPath path) override;

    Ref<ui::TableView> m_tableView;
    Ref<OrvoWaitingView> m_waitingView;

private:
    void storeResult(std::shared_ptr<RecFileList> found);

    Ref<model::DeviceInfo> m_deviceInfo_;
    Ref<model::ChannelInfo> m_channelInfo_;
    std::shared_ptr<RecFileList> m_recFileArray_;
    Ref<ZanUIDec> m_zanUIDec_;
    Worker m_findFileWorker_;
    std::atomic<bool> m_bThreadRunning_{false};
    // Set when the screen leaves the navigation stack: the worker's search
    // loop stops at its next answer (the search is still closed).
    std::atomic<bool> m_bStopSearch_{false};
    int32_t m_lRecTypeValue_ = 255;
    String m_sDevName_;
    String m_sChanName_;
    __fTIME m_startTime_{};
    __fTIME m_stopTime_{};
};

}  // namespace orvo::app
