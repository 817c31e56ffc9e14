/*
 * Shows two tabs in one table: the alarm list and, for each device in deviceArray_, a switch that
 * arms or disarms it. isAlarmBtnSelected_ decides which rows the table callbacks return and
 * whether didReceiveAlarm takes an item, so it has to change together with the bar button and a
 * table reload. The screen is the manager's listener between viewWillAppear and viewWillDisappear.
 * Flipping a switch calls AlarmMgt directly and blocks behind a spinner until the call returns.
 */
#include "AlarmMgtController.h"

#include "AlarmController.h"
#include "AlarmCustomCell.h"
#include <netsdk/NetSdk.h>
#include "OrvoFunction.h"
#include "Utils/AlarmRows.h"
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(AlarmMgtController, ui::ViewController, [](base::ClassInfo& c) {
    // These strings are the action names given to the buttons and switches below; a name changed
    // in one place has to change in the other.
    c.action("OnClickAlarmManagerBtn:", &AlarmMgtController::OnClickAlarmManagerBtn);
    c.action("OnClickDeviceSettingBtn:", &AlarmMgtController::OnClickDeviceSettingBtn);
    c.action("switchValueChanged:", &AlarmMgtController::switchValueChanged);
    c.action("showClearAlarmsAlertView:", &AlarmMgtController::showClearAlarmsAlertView);
    c.action("showAllAlarms:", &AlarmMgtController::showAllAlarms);
    c.outlet("alarmBtn", &AlarmMgtController::alarmBtn);
    c.outlet("settingBtn", &AlarmMgtController::settingBtn);
    c.outlet("tableView", &AlarmMgtController::tableView);
    c.outlet("deleteBarBtn", &AlarmMgtController::deleteBarBtn);
    c.outlet("alarmBarBtn", &AlarmMgtController::alarmBarBtn);
    c.outlet("activityIndicatorView", &AlarmMgtController::activityIndicatorView);
    c.outlet("activityIndicatorBgView", &AlarmMgtController::activityIndicatorBgView);
})

namespace {

float screenWidth() {
    return ui::isTabletIdiom() ? 768 : 320;
}

}  // namespace

AlarmMgtController::AlarmMgtController() = default;

void AlarmMgtController::viewDidLoad() {
    setTitle(base::localized("alarm mgt"));
    addActionBtn();
    // Subviews are added from back to front: the strip with its tabs, the table, then the spinner,
    // which must lie over the table.
    addSegmentedBtn();
    addTableView();
    addActivityIndicator();
}

void AlarmMgtController::addActionBtn() {
    deleteBarBtn = base::make<ui::BarButtonItem>(ui::Image::named("liveview_delete_btn.png"),
                                                 ui::BarButtonItem::Style::Bordered, self(),
                                                 "showClearAlarmsAlertView:");
    navigationItem()->rightBarButtonItem = deleteBarBtn;
    // Made now but not shown; OnClickDeviceSettingBtn puts it in the delete button's place.
    alarmBarBtn =
        base::make<ui::BarButtonItem>(ui::Image::named("liveview_alarminfo_btn.png"),
                                      ui::BarButtonItem::Style::Bordered, self(), "showAllAlarms:");
}

void AlarmMgtController::addSegmentedBtn() {
    const bool tablet = ui::isTabletIdiom();
    auto strip = base::make<ui::ImageView>(
        ui::Image::named(tablet ? "favorite.top.bg-iPad.png" : "favorite.top.bg.png"));
    strip->setFrame({0, 0, screenWidth(), 41});
    view()->addSubview(strip);
    struct Tab {
        // A reference to the member, so that assigning t.button in the loop sets alarmBtn or
        // settingBtn itself.
        Ref<ui::Button>& button;
        float x;
        const char* title;
        const char* normal;
        const char* highlighted;
        const char* action;
    } tabs[] = {
        {alarmBtn, tablet ? 264.0f : 40.0f, "alarm info", "favorite.channelbtnsel.png",
         "favorite.channelbtnsel.png", "OnClickAlarmManagerBtn:"},
        {settingBtn, tablet ? 384.0f : 160.0f, "receive setting", "favorite.bookmarkbtn.png",
         "favorite.bookmarkbtnsel.png", "OnClickDeviceSettingBtn:"},
    };
    // The pair is centred: two tabs of 120 from x 40 end at 280 on a 320 wide phone, and from x
    // 264 end at 504 on a 768 wide tablet.
    for (auto& t : tabs) {
        t.button = ui::Button::withType(ui::Button::Type::Custom);
        t.button->setFrame({t.x, 3, 120, 35});
        t.button->setTitle(base::localized(t.title), ui::ControlState::Normal);
        t.button->titleLabel()->setFont(ui::Font::named("Helvetica", 16));
        t.button->setTitleColor(ui::Color::blackColor(), ui::ControlState::Normal);
        t.button->setBackgroundImage(ui::Image::named(t.normal), ui::ControlState::Normal);
        t.button->setBackgroundImage(ui::Image::named(t.highlighted),
                                     ui::ControlState::Highlighted);
        t.button->addTarget(self(), t.action, ui::ControlEvent::TouchUpInside);
        view()->addSubview(t.button);
    }
    alarmBtn->setSelected(true);
}

void AlarmMgtController::addTableView() {
    float barHeight = 44;
    if (auto nav = navigationController()) barHeight = nav->navigationBar()->frame().height();
    // The table starts under the 41 high strip. A view 460 high with a 44 high bar leaves it 460 -
    // 44 - 41 = 375.
    tableView = alarmrows::makeTable(
        {0, 41, screenWidth(), view()->frame().height() - barHeight - 41}, self());
    view()->addSubview(tableView);
}

void AlarmMgtController::addActivityIndicator() {
    // The box is centred across the screen, as 110 + 100 + 110 = 320 and 334 + 100 + 334 = 768;
    // the spinner sits in its middle, as 31 + 38 + 31 = 100.
    activityIndicatorBgView = base::make<ui::View>(
        ui::isTabletIdiom() ? ui::Rect(334, 400, 100, 100) : ui::Rect(110, 130, 100, 100));
    activityIndicatorBgView->setBackgroundColor(ui::Color::clearColor());
    activityIndicatorBgView->setClipsToBounds(true);
    activityIndicatorView = base::make<ui::ActivityIndicatorView>();
    activityIndicatorView->setStyle(ui::ActivityIndicatorView::Style::WhiteLarge);
    activityIndicatorView->setFrame({31, 31, 38, 38});
    activityIndicatorBgView->addSubview(activityIndicatorView);
    activityIndicatorBgView->setHidden(true);
    view()->addSubview(activityIndicatorBgView);
}

void AlarmMgtController::viewWillAppear(bool) {
    // The refresh picks up what was filed while this screen was not the listener.
    refreshAlarm();
    refreshTableView();
    AlarmMgt::sharedInstance()->setAlarmMgtDelegate(self());
}

void AlarmMgtController::viewWillDisappear(bool) {
    stopAnimating();
    // This clears whichever listener is set, so it has to run before the next screen registers
    // itself.
    AlarmMgt::sharedInstance()->setAlarmMgtDelegate(nullptr);
}

void AlarmMgtController::refreshAlarm() {
    // The array is this screen's own, but its items are the manager's objects, unlike the copies
    // AlarmController takes.
    alarmArray_->removeAll();
    for (const auto& a : AlarmMgt::sharedInstance()->alarmInfoArray()->snapshot())
        alarmArray_->add(a);
}

void AlarmMgtController::refreshTableView() {
    if (tableView) tableView->reloadData();
}

void AlarmMgtController::OnClickAlarmManagerBtn(const Id&) {
    if (isAlarmBtnSelected_) return;
    navigationItem()->rightBarButtonItem = deleteBarBtn;
    isAlarmBtnSelected_ = true;
    alarmBtn->setBackgroundImage(ui::Image::named("favorite.channelbtnsel.png"),
                                 ui::ControlState::Normal);
    settingBtn->setBackgroundImage(ui::Image::named("favorite.bookmarkbtn.png"),
                                   ui::ControlState::Normal);
    // didReceiveAlarm ignores items while the settings tab is up, so the list is read again before
    // the table reloads from it.
    refreshAlarm();
    refreshTableView();
}

void AlarmMgtController::OnClickDeviceSettingBtn(const Id&) {
    if (!isAlarmBtnSelected_) return;
    isAlarmBtnSelected_ = false;
    navigationItem()->rightBarButtonItem = alarmBarBtn;
    alarmBtn->setBackgroundImage(ui::Image::named("favorite.channelbtn.png"),
                                 ui::ControlState::Normal);
    settingBtn->setBackgroundImage(ui::Image::named("favorite.bookmarkbtnsel.png"),
                                   ui::ControlState::Normal);
    refreshTableView();
}

int AlarmMgtController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    if (isAlarmBtnSelected_) return static_cast<int>(alarmArray_->count());
    return deviceArray_ ? static_cast<int>(deviceArray_->count()) : 0;
}

float AlarmMgtController::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) {
    return alarmrows::kRowHeight;
}

Ref<ui::TableViewCell> AlarmMgtController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                          ui::IndexPath path) {
    const auto row = static_cast<std::size_t>(path.row);
    if (isAlarmBtnSelected_)
        return alarmrows::cellFor(
            table, row < alarmArray_->count() ? alarmArray_->objectAt(row) : nullptr);
    static const String kIdentifier("AlarmCustomCell");
    // The cast gives null both when no cell is waiting for reuse and when the cell is of another
    // class; either way a new one is made.
    auto cell = std::dynamic_pointer_cast<AlarmCustomCell>(
        table.dequeueReusableCellWithIdentifier(kIdentifier));
    if (!cell) {
        cell = base::make<AlarmCustomCell>(kIdentifier);
        // Attached once, when the cell is made; a reused cell already has it.
        cell->deviceSettingSwitch->addTarget(self(),
                                             "switchValueChanged:", ui::ControlEvent::ValueChanged);
    }
    cell->imageView()->setImage(ui::Image::named("device.device.png"));
    cell->deviceSettingSwitch->setHidden(false);
    // A reused cell may have served another row, so the tag is set on every pass;
    // switchValueChanged reads it as the index into deviceArray_.
    cell->deviceSettingSwitch->setTag(path.row);
    if (deviceArray_ && row < deviceArray_->count()) {
        auto device = deviceArray_->objectAt(row);
        cell->textLabel()->setText(device->chDeviceName());
        cell->deviceSettingSwitch->setOn(device->nAlarmInfoRcvFlag() != 0, false);
    }
    return cell;
}

void AlarmMgtController::startAnimating() {
    // Input is shut off before the loop turn below, so that a tap handled there can't start a
    // second change.
    view()->setUserInteractionEnabled(false);
    if (auto right = navigationItem()->rightBarButtonItem) right->setEnabled(false);
    activityIndicatorBgView->setHidden(false);
    activityIndicatorView->startAnimating();
    // Lets the spinner be drawn before the blocking call.
    base::RunLoop::main().runOnce(false);
}

void AlarmMgtController::stopAnimating() {
    // viewWillDisappear calls this too, whether or not a spinner is running.
    if (!activityIndicatorView) return;
    view()->setUserInteractionEnabled(true);
    if (auto right = navigationItem()->rightBarButtonItem) right->setEnabled(true);
    activityIndicatorView->stopAnimating();
    activityIndicatorBgView->setHidden(true);
}

void AlarmMgtController::switchValueChanged(const Id& sender) {
    auto sw = std::dynamic_pointer_cast<ui::Switch>(sender);
    if (!sw || !deviceArray_) return;
    const auto index = static_cast<std::size_t>(sw->tag());
    // The sign is tested on the tag itself, since the cast above turns -1 into a huge index.
    if (sw->tag() < 0 || index >= deviceArray_->count()) return;
    startAnimating();
    sw->setEnabled(false);
    auto device = deviceArray_->objectAt(index);
    auto mgr = AlarmMgt::sharedInstance();
    const auto alert = [] {
        OrvoFunction::ShowAlertViewOnMainThread(OrvoFunction::sdkErrorText(
            base::localized("Device login failed"), NET_DVR_GetLastError()));
    };
    if (sw->isOn()) {
        // A result of -1 shows an alert and turns the switch back; -2 just turns it back.
        const int result = mgr->setupAlarm(device);
        if (result == AlarmMgt::kLoginFailed) alert();
        if (result != AlarmMgt::kArmed) sw->setOn(false, true);
    } else if (mgr->closeAlarm(device) == AlarmMgt::kCloseFailed) {
        alert();
        // The switch returns to on only if the device is still marked as armed, so it agrees with
        // the flag the rows are drawn from.
        if (device->nAlarmInfoRcvFlag() != 0) sw->setOn(true, true);
    }
    stopAnimating();
    sw->setEnabled(true);
}

void AlarmMgtController::didReceiveAlarm(const Ref<AlarmInfo>& item) {
    // On the settings tab the table shows devices, and an inserted alarm row would not match its
    // row count.
    if (!isAlarmBtnSelected_ || !item) return;
    alarmrows::insertOnTop(alarmArray_, tableView.get(), item);
}

void AlarmMgtController::showClearAlarmsAlertView(const Id&) {
    alarmrows::showClearConfirmation(self());
}

void AlarmMgtController::alertViewClickedButtonAtIndex(ui::AlertView&, int index) {
    if (index == 0) clearAllAlarms();
}

void AlarmMgtController::clearAllAlarms() {
    // The manager's array is emptied in place, so AlarmMgt goes on filing into the same list.
    AlarmMgt::sharedInstance()->alarmInfoArray()->removeAll();
    alarmArray_->removeAll();
    refreshTableView();
}

void AlarmMgtController::showAllAlarms(const Id&) {
    AlarmController::showAllAlarms(*this);
}

}  // namespace orvo::app
