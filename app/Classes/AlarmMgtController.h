// The alarm screen of the main menu, with two tabs: the alarm manager's
// items, newest first, growing while shown, with a bar button that clears
// them; and the devices with one receive switch each, which arms or
// disarms the device, with a bar button to the all-alarms list.
#pragma once

#include "AlarmMgt.h"
#include "AppTypes.h"
#include "DeviceInfo.h"
#include <orvo/ui/Application.h>
#include <orvo/ui/TableView.h>

namespace orvo::app {

class AlarmMgtController : public ui::ViewController,
                           public ui::TableViewDataSource,
                           public ui::TableViewDelegate,
                           public ui::AlertViewDelegate,
                           public AlarmMgtDelegate {
    ORVO_OBJECT(AlarmMgtController, ui::ViewController)
public:
    // An empty alarm list; the alarm tab selected.
    AlarmMgtController();

    // The application delegate's device list itself.
    ArrayRef<model::DeviceInfo> deviceArray() const { return deviceArray_; }
    void setDeviceArray(const ArrayRef<model::DeviceInfo>& a) { deviceArray_ = a; }
    ArrayRef<AlarmInfo> alarmArray() const { return alarmArray_; }
    bool isAlarmBtnSelected() const { return isAlarmBtnSelected_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // Actions.
    void OnClickAlarmManagerBtn(const Id& sender);
    void OnClickDeviceSettingBtn(const Id& sender);
    void switchValueChanged(const Id& sender);
    void showClearAlarmsAlertView(const Id& sender);
    void showAllAlarms(const Id& sender);

    void refreshAlarm();
    void refreshTableView();
    void clearAllAlarms();
    // The blocking spinner around an arming or disarming.
    void startAnimating();
    void stopAnimating();

    void didReceiveAlarm(const Ref<AlarmInfo>& item) override;
    void alertViewClickedButtonAtIndex(ui::AlertView& alert, int index) override;

    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                          ui::IndexPath path) override;
    float tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
    std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(ui::TableView&,
                                                                   ui::IndexPath) override {
        return std::nullopt;
    }

    // The screen's pieces (outlets of the same names).
    Ref<ui::Button> alarmBtn;
    Ref<ui::Button> settingBtn;
    Ref<ui::TableView> tableView;
    Ref<ui::BarButtonItem> deleteBarBtn;
    Ref<ui::BarButtonItem> alarmBarBtn;
    Ref<ui::ActivityIndicatorView> activityIndicatorView;
    Ref<ui::View> activityIndicatorBgView;

private:
    void addActionBtn();
    void addSegmentedBtn();
    void addTableView();
    void addActivityIndicator();
    ArrayRef<AlarmInfo> alarmArray_ = base::makeArray<AlarmInfo>();
    ArrayRef<model::DeviceInfo> deviceArray_;
    bool isAlarmBtnSelected_ = true;
};

}  // namespace orvo::app
