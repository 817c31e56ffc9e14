// The all-alarms list: the alarm manager's items, newest first, growing
// while it is shown, with a bar button that clears all alarms. It never
// rotates.
#pragma once

#include "AlarmMgt.h"
#include "AppTypes.h"
#include <orvo/ui/Application.h>
#include <orvo/ui/TableView.h>

namespace orvo::app {

class AlarmController : public ui::ViewController,
                        public ui::TableViewDataSource,
                        public ui::TableViewDelegate,
                        public ui::AlertViewDelegate,
                        public AlarmMgtDelegate {
    ORVO_OBJECT(AlarmController, ui::ViewController)
public:
    // Titled the localized "alarm controller navigation controller title".
    AlarmController();

    // The alarm bar button of the screens that open this list: the bordered
    // "liveview_alarminfo_btn.png" item that sends showAllAlarms: to the
    // screen, as its right bar button item.
    static void installShowAllAlarmsBarButton(ui::ViewController& screen);
    // A screen's showAllAlarms:: the back title "alarm controller back
    // button title" and a new list pushed on the screen's navigation
    // controller.
    static void showAllAlarms(ui::ViewController& screen);

    // Absent until the screen is first shown.
    ArrayRef<AlarmInfo> alarmArray() const { return alarmArray_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::Orientation) override { return false; }

    void showClearAlarmsAlertView(const Id& sender);
    // The list becomes copies of the manager's items, in its order.
    void refreshAlarm();
    void clearAllAlarms();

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

    Ref<ui::TableView> tableView;

private:
    void addDeleteBarBtn();
    void addTableView();
    ArrayRef<AlarmInfo> alarmArray_;
};

}  // namespace orvo::app
