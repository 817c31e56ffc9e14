/*
 * Runs the record search screen: a form for records on a device and a table for local ones, one
 * shown at a time. Channel, dates and record type are held in members; the form's buttons push
 * pickers that are handed this controller, and viewWillAppear rebuilds the texts in m_srchInfo_
 * and on the form whenever the screen comes back. The search button checks texts and dates, turns
 * the texts into device times and pushes the file list. Outlets are used unchecked, so they must
 * be connected before viewDidLoad.
 */
#include "PlaybackViewController.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "AlarmController.h"
#include "DateViewController.h"
#include "DeviceChannelViewController.h"
#include "OrvoFunction.h"
#include "RecFileListViewController.h"
#include "RecTypSelViewController.h"
#include "Utils/FormSupport.h"
#include <orvo/base/Settings.h>
#include <orvo/ui/Application.h>
#include <orvo/ui/Nib.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(PlaybackViewController, ui::ViewController, [](base::ClassInfo& c) {
    using C = PlaybackViewController;
    // Outlets and actions are found by these strings, so a spelling such as Serach has to change
    // on both sides or not at all.
    c.outlet("m_activeView", &C::m_activeView);
    c.outlet("m_tableView", &C::m_tableView);
    c.outlet("m_remoteRecBtn", &C::m_remoteRecBtn);
    c.outlet("m_localRecBtn", &C::m_localRecBtn);
    c.outlet("m_remRecSearView", &C::m_remRecSearView);
    c.action("onClickRemoteRecBtn:", &C::onClickRemoteRecBtn);
    c.action("onClickLocalRecBtn:", &C::onClickLocalRecBtn);
    c.action("onClickSerachChannelBtn:", &C::onClickSerachChannelBtn);
    c.action("onClickSerachRecTypeBtn:", &C::onClickSerachRecTypeBtn);
    c.action("onClickSerachStartTimeBtn:", &C::onClickSerachStartTimeBtn);
    c.action("onClickSerachStopTimeBtn:", &C::onClickSerachStopTimeBtn);
    c.action("onClickSerachRecFileBtn:", &C::onClickSerachRecFileBtn);
    c.action("showAllAlarms:", &C::showAllAlarms);
})

namespace {
constexpr double kLongestSearch = 2592000;  // 30 days

Ref<ui::Image> image(const char* name) {
    return ui::Image::named(name);
}

void setButtonText(const Ref<ui::Button>& b, const String& text) {
    if (b) b->setTitle(String::format("      %@", text), ui::ControlState::Normal);
}

// Stop minus start in seconds, truncated toward zero.
long long wholeSeconds(const base::Date& start, const base::Date& stop) {
    // The fraction is cut, not rounded: 0.9 and -0.9 both give 0, and 1.2 gives 1.
    return static_cast<long long>(std::trunc(stop.secondsSince(start)));
}
}  // namespace

void PlaybackViewController::viewDidLoad() {
    setTitle(base::localized("Playback"));
    m_bRemotRecSelected_ = true;
    m_remoteRecBtn->setBackgroundImage(image("playback_remoterecbtnsel.png"),
                                       ui::ControlState::Normal);
    m_localRecBtn->setBackgroundImage(image("playback_localrecbtn.png"), ui::ControlState::Normal);
    m_remoteRecBtn->setTitle(base::localized("RemoteRec"), ui::ControlState::Normal);
    m_localRecBtn->setTitle(base::localized("LocalRec"), ui::ControlState::Normal);
    auto& panel = *m_remRecSearView;
    panel.m_devChannelTable->setText(base::localized("Device channel name"));
    panel.m_recTypTable->setText(base::localized("Record Type"));
    panel.m_startTimeTable->setText(base::localized("Start Time"));
    panel.m_stopTimeTable->setText(base::localized("Stop Time"));
    panel.m_searchTimeTable->setText("");
    panel.m_searchRecFileBtn->setTitle(base::localized("SearchRecFile"), ui::ControlState::Normal);

    // The default span is the 24 hours up to now, 24 times 3600 being 86400 seconds.
    m_endDate_ = base::Date::now();
    m_startDate_ = m_endDate_->adding(-86400);

    m_srchInfo_->m_sDevName = "";
    m_srchInfo_->m_sChanName = "";
    m_srchInfo_->m_sStartTime = "";
    m_srchInfo_->m_sStopTime = "";
    // Label and value stand for the same choice and have to change together: the form shows
    // m_sRecType, while the file list gets m_lRecTypeValue_.
    m_srchInfo_->m_sRecType = base::localized("All");
    m_lRecTypeValue_ = 255;

    m_tableView->setBackgroundColor(form::greyColor(203));
    m_tableView->setSeparatorColor(form::greyColor(187));
    m_tableView->setDataSource(self());
    m_tableView->setDelegate(self());
    m_tableView->setHidden(true);
    ui::ViewController::viewDidLoad();
    AlarmController::installShowAllAlarmsBarButton(*this);
}

void PlaybackViewController::viewWillAppear(bool animated) {
    // Both objects are needed; with either one missing both names are emptied, and the search
    // button then refuses with a warning.
    if (m_deviceInfo_ && m_channelInfo_) {
        m_srchInfo_->m_sChanName = m_channelInfo_->chChannelName();
        m_srchInfo_->m_sDevName = m_deviceInfo_->chDeviceName();
    } else {
        m_srchInfo_->m_sChanName = "";
        m_srchInfo_->m_sDevName = "";
    }
    // getDVRTime later reads these texts by fixed positions, so the default layout of formatDate
    // must keep matching it. An absent date gives an empty text, which the search button refuses.
    m_srchInfo_->m_sStartTime = m_startDate_ ? base::formatDate(*m_startDate_) : String("");
    m_srchInfo_->m_sStopTime = m_endDate_ ? base::formatDate(*m_endDate_) : String("");
    auto& panel = *m_remRecSearView;
    panel.m_chanNameTable->setText(m_srchInfo_->m_sChanName);
    setButtonText(panel.m_devChaSearchBtn, m_srchInfo_->m_sDevName);
    setButtonText(panel.m_recTypSearchBtn, m_srchInfo_->m_sRecType);
    setButtonText(panel.m_startTimeSearchBtn, m_srchInfo_->m_sStartTime);
    setButtonText(panel.m_stopTimeSearchBtn, m_srchInfo_->m_sStopTime);
    ui::ViewController::viewWillAppear(animated);
}

void PlaybackViewController::onClickRemoteRecBtn(const Id&) {
    // A press on the side already shown changes nothing. The flag, both button images and both
    // hidden states belong together and change as a set here and in onClickLocalRecBtn.
    if (m_bRemotRecSelected_) return;
    m_bRemotRecSelected_ = true;
    m_remoteRecBtn->setBackgroundImage(image("playback_remoterecbtnsel.png"),
                                       ui::ControlState::Normal);
    m_localRecBtn->setBackgroundImage(image("playback_localrecbtn.png"), ui::ControlState::Normal);
    view()->bringSubviewToFront(m_remRecSearView.get());
    m_remRecSearView->setHidden(false);
    m_tableView->setHidden(true);
}

void PlaybackViewController::onClickLocalRecBtn(const Id&) {
    if (!m_bRemotRecSelected_) return;
    m_bRemotRecSelected_ = false;
    m_remoteRecBtn->setBackgroundImage(image("playback_remoterecbtn.png"),
                                       ui::ControlState::Normal);
    m_localRecBtn->setBackgroundImage(image("playback_localrecbtnsel.png"),
                                      ui::ControlState::Normal);
    view()->bringSubviewToFront(m_tableView.get());
    m_remRecSearView->setHidden(true);
    m_tableView->setHidden(false);
}

int PlaybackViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return 3;
}

Ref<ui::TableViewCell> PlaybackViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                              ui::IndexPath) {
    // Three sources in turn: a used cell, the first object of the nib, a plain cell. The cast
    // gives null when that object is no table cell, so the plain cell covers a wrong nib as well
    // as an empty one.
    auto cell = table.dequeueReusableCellWithIdentifier("FavoriteListCellIdentifier");
    if (!cell) {
        auto objects = ui::nib::load("CustomFavoriteCell", self());
        if (!objects.empty()) cell = std::dynamic_pointer_cast<ui::TableViewCell>(objects[0]);
        if (!cell)
            cell =
                base::make<ui::TableViewCell>(ui::CellStyle::Default, "FavoriteListCellIdentifier");
    }
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    return cell;
}

void PlaybackViewController::onClickSerachChannelBtn(const Id&) {
    auto picker = base::make<DeviceChannelViewController>("DeviceChannel");
    picker->setM_deviceArray(m_deviceArray_);
    picker->setM_tableStyle(3);
    picker->setM_parentController(selfAs<ui::ViewController>());
    if (auto nav = navigationController()) nav->pushViewController(picker, true);
}

void PlaybackViewController::onClickSerachRecTypeBtn(const Id&) {
    auto picker = base::make<RecTypSelViewController>(form::idiomNib("RecordType"));
    picker->m_playBackView = selfAs<PlaybackViewController>();
    if (auto nav = navigationController()) nav->pushViewController(picker, true);
}

void PlaybackViewController::onClickSerachStartTimeBtn(const Id&) {
    auto picker = base::make<DateViewController>(form::idiomNib("DatePicker"));
    // One picker class serves both ends of the span: this flag tells it which end is being chosen,
    // and m_date gives it the present value.
    picker->m_bStartRecSelect = true;
    picker->m_playBackView = selfAs<PlaybackViewController>();
    picker->m_date = m_startDate_;
    if (auto nav = navigationController()) nav->pushViewController(picker, true);
}

void PlaybackViewController::onClickSerachStopTimeBtn(const Id&) {
    auto picker = base::make<DateViewController>(form::idiomNib("DatePicker"));
    picker->m_bStartRecSelect = false;
    picker->m_playBackView = selfAs<PlaybackViewController>();
    picker->m_date = m_endDate_;
    if (auto nav = navigationController()) nav->pushViewController(picker, true);
}

// Equal means less than one whole second apart in either direction: a gap of 0.7 s counts as
// equal, one of 1.0 s does not. An absent date is not equal and is left to
// isEndTimeOldThanStartTime.
bool PlaybackViewController::isEndTimeEqualStartTime(std::optional<base::Date> start,
                                                     std::optional<base::Date> stop) {
    if (!start || !stop) return false;
    return wholeSeconds(*start, *stop) == 0;
}

// An absent date gives true, so of the three span checks this is the one that refuses it.
bool PlaybackViewController::isEndTimeOldThanStartTime(std::optional<base::Date> start,
                                                       std::optional<base::Date> stop) {
    if (!start || !stop) return true;
    return *stop < *start;
}

bool PlaybackViewController::isSearchTimeToolLong(std::optional<base::Date> start,
                                                  std::optional<base::Date> stop) {
    if (!start || !stop) return false;
    // Exactly 30 days, 30 times 86400 or 2592000 seconds, still pass; one second more is too long.
    return stop->secondsSince(*start) > kLongestSearch;
}

__fTIME PlaybackViewController::getDVRTime(const String& text) {
    const std::string s = text.utf8();
    auto field = [&s](std::size_t at, std::size_t n) -> DWORD {
        // substr throws for a position beyond the end, so a short text gives 0 instead: with 10
        // characters the day is still read, but the hour at 11 becomes 0.
        if (at >= s.size()) return 0;
        // Base 10 matters for leading zeros: "08" gives 8, while base 0 would take it as octal and
        // give 0. A part without digits also gives 0.
        return static_cast<DWORD>(std::strtol(s.substr(at, n).c_str(), nullptr, 10));
    };
    __fTIME t{};
    // The offsets expect four digits and then five pairs, each behind a single separator: the
    // month at 5 and 6, the second at 17 and 18. The separators themselves are not checked.
    t.dwYear = field(0, 4);
    t.dwMonth = field(5, 2);
    t.dwDay = field(8, 2);
    t.dwHour = field(11, 2);
    t.dwMinute = field(14, 2);
    t.dwSecond = field(17, 2);
    return t;
}

void PlaybackViewController::onClickSerachRecFileBtn(const Id&) {
    const RecFileSearchInfo& info = *m_srchInfo_;
    if (info.m_sChanName.length() == 0 || info.m_sDevName.length() == 0)
        return form::showWarning("Device or channel name cannot be null");
    if (info.m_sStartTime.length() == 0)
        return form::showWarning("Start time of search cannot be null");
    if (info.m_sStopTime.length() == 0)
        return form::showWarning("Stop time of search cannot be null");
    // Equality is tested before order, so a stop 0.5 s before the start is reported as equal, not
    // as earlier. A span that passes all three checks lasts at least one second and at most 30
    // days.
    if (isEndTimeEqualStartTime(m_startDate_, m_endDate_))
        return form::showWarning("EndTime and Start time  of search is Equal");
    if (isEndTimeOldThanStartTime(m_startDate_, m_endDate_))
        return form::showWarning("EndTime of search is too earlier");
    if (isSearchTimeToolLong(m_startDate_, m_endDate_))
        return form::showWarning("Time of search is too long");

    navigationItem()->backBarButtonItem = base::make<ui::BarButtonItem>(
        base::localized("Back"), ui::BarButtonItem::Style::Bordered, nullptr, "");
    auto list = base::make<RecFileListViewController>(form::idiomNib("RecordList"));
    list->setM_zanUIDec(m_zanUIDec_);
    list->setM_sDevName(info.m_sDevName);
    list->setM_sChanName(info.m_sChanName);
    list->setM_deviceInfo(m_deviceInfo_);
    list->setM_channelInfo(m_channelInfo_);
    // The checks above used the dates, while the list gets the times read from the texts; they
    // agree because viewWillAppear made the texts from the same dates.
    list->setM_startTime(getDVRTime(info.m_sStartTime));
    list->setM_stopTime(getDVRTime(info.m_sStopTime));
    list->setM_lRecTypeValue(m_lRecTypeValue_);
    // A reference to the list stays here after the push, until the next search replaces it.
    m_fileListViewController_ = list;
    if (auto nav = navigationController()) nav->pushViewController(list, true);
}

void PlaybackViewController::showAllAlarms(const Id&) {
    AlarmController::showAllAlarms(*this);
}

}  // namespace orvo::app
