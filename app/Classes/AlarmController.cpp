/*
 * Shows the alarm manager's items as a table and keeps it in step while the screen is up.
 * viewWillAppear registers the screen as the manager's listener and copies the list into
 * alarmArray_, which feeds the table callbacks; didReceiveAlarm adds later items on top, and
 * viewWillDisappear gives up the listener's place. Two static helpers let other screens install
 * the alarm button and push this list. The manager has one listener, so two screens can't follow
 * it at once.
 */
#include "AlarmController.h"

#include "Utils/AlarmRows.h"
#include <orvo/base/Settings.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(AlarmController, ui::ViewController, [](base::ClassInfo& c) {
    c.action("showClearAlarmsAlertView:", &AlarmController::showClearAlarmsAlertView);
    c.outlet("tableView", &AlarmController::tableView);
})

AlarmController::AlarmController() {
    setTitle(base::localized("alarm controller navigation controller title"));
}

void AlarmController::installShowAllAlarmsBarButton(ui::ViewController& screen) {
    screen.navigationItem()->rightBarButtonItem = base::make<ui::BarButtonItem>(
        ui::Image::named("liveview_alarminfo_btn.png"), ui::BarButtonItem::Style::Bordered,
        screen.self(), "showAllAlarms:");
}

void AlarmController::showAllAlarms(ui::ViewController& screen) {
    // The back title is set on the opening screen's navigation item, not on the new list's.
    screen.navigationItem()->backBarButtonItem =
        base::make<ui::BarButtonItem>(base::localized("alarm controller back button title"),
                                      ui::BarButtonItem::Style::Plain, nullptr, "");
    auto alarms = base::make<AlarmController>();
    if (auto nav = screen.navigationController()) nav->pushViewController(alarms, true);
}

void AlarmController::viewDidLoad() {
    addDeleteBarBtn();
    addTableView();
}

void AlarmController::addDeleteBarBtn() {
    navigationItem()->rightBarButtonItem = base::make<ui::BarButtonItem>(
        ui::Image::named("liveview_delete_btn.png"), ui::BarButtonItem::Style::Bordered, self(),
        "showClearAlarmsAlertView:");
}

void AlarmController::addTableView() {
    // 44 is used when the screen has no navigation controller to ask.
    float barHeight = 44;
    if (auto nav = navigationController()) barHeight = nav->navigationBar()->frame().height();
    const ui::Size screen = ui::Device::current().screenSize();
    const ui::Rect frame = view()->frame();
    const bool landscape = ui::isLandscape(interfaceOrientation());
    // In landscape the screen's height serves as the table's width. With a 320 by 480 screen, a
    // frame 320 wide and a 44 high bar, the table is 480 wide and 320 - 44 = 276 high, placed
    // below the bar.
    tableView = alarmrows::makeTable(
        landscape ? ui::Rect(0, barHeight, screen.height, frame.width() - barHeight)
                  : ui::Rect(0, 0, screen.width, frame.height() - barHeight),
        self());
    view()->addSubview(tableView);
}

void AlarmController::viewWillAppear(bool) {
    AlarmMgt::sharedInstance()->setAlarmMgtDelegate(self());
    refreshAlarm();
    if (tableView) tableView->reloadData();
}

void AlarmController::viewWillDisappear(bool) {
    AlarmMgt::sharedInstance()->setAlarmMgtDelegate(nullptr);
}

void AlarmController::refreshAlarm() {
    if (!alarmArray_) alarmArray_ = base::makeArray<AlarmInfo>();
    alarmArray_->removeAll();
    // Copies keep this list apart from later changes the manager makes to its items, such as a new
    // time or the history flag.
    for (const auto& a : AlarmMgt::sharedInstance()->alarmInfoArray()->snapshot())
        alarmArray_->add(a->copy());
}

int AlarmController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return alarmArray_ ? static_cast<int>(alarmArray_->count()) : 0;
}

float AlarmController::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) {
    return alarmrows::kRowHeight;
}

Ref<ui::TableViewCell> AlarmController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                       ui::IndexPath path) {
    const auto row = static_cast<std::size_t>(path.row);
    return alarmrows::cellFor(
        table, alarmArray_ && row < alarmArray_->count() ? alarmArray_->objectAt(row) : nullptr);
}

void AlarmController::didReceiveAlarm(const Ref<AlarmInfo>& item) {
    if (!item) return;
    if (!alarmArray_) alarmArray_ = base::makeArray<AlarmInfo>();
    alarmrows::insertOnTop(alarmArray_, tableView.get(), item);
}

void AlarmController::showClearAlarmsAlertView(const Id&) {
    alarmrows::showClearConfirmation(self());
}

void AlarmController::alertViewClickedButtonAtIndex(ui::AlertView&, int index) {
    if (index == 0) clearAllAlarms();
}

void AlarmController::clearAllAlarms() {
    // The rows come from this screen's own array, so emptying the manager's list alone would leave
    // them; the reload comes last, when the row count is already 0.
    AlarmMgt::sharedInstance()->alarmInfoArray()->removeAll();
    if (alarmArray_) alarmArray_->removeAll();
    if (tableView) tableView->reloadData();
}

}  // namespace orvo::app
