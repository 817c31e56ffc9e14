/*
 * Edits one moment through a single picker: two buttons show its date and its time, and tapping
 * one switches the picker to that part. m_date is read once, in viewDidLoad, so it must be set
 * before the view loads. Picker changes are redrawn through showDate, and save hands the picker's
 * date to the playback view as start or stop, then pops the screen.
 */
#include "DateViewController.h"

#include <string>

#include "PlaybackViewController.h"
#include <orvo/base/Settings.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(DateViewController, ui::ViewController, [](base::ClassInfo& c) {
    using C = DateViewController;
    c.action("save:", &C::save);
    c.action("dateBtnOnclick:", &C::dateBtnOnclick);
    c.action("timeBtnOnclick:", &C::timeBtnOnclick);
    c.action("changePocker:", &C::changePocker);
    c.outlet("m_datePicker", &C::m_datePicker);
    c.outlet("m_curDateBtn", &C::m_curDateBtn);
    c.outlet("m_curTimeBtn", &C::m_curTimeBtn);
})

void DateViewController::viewDidLoad() {
    navigationItem()->rightBarButtonItem = base::make<ui::BarButtonItem>(
        base::localized("Confirm"), ui::BarButtonItem::Style::Bordered, self(), "save:");
    const base::Date date = m_date.value_or(base::Date::now());
    showDate(date);
    m_datePicker->setDate(date);
    ui::ViewController::viewDidLoad();
}

void DateViewController::showDate(const base::Date& date) {
    const std::string text = base::formatDate(date).utf8();
    // Cuts by position: of a 19-character text, characters 0 to 9 are the date, 10 is dropped and
    // 11 to 18 are the time.
    m_curDateBtn->setTitle(String::fromUTF8(text.substr(0, 10)), ui::ControlState::Normal);
    // The length test comes first because substr(11) throws on a text shorter than 11.
    m_curTimeBtn->setTitle(String::fromUTF8(text.size() > 11 ? text.substr(11) : std::string()),
                           ui::ControlState::Normal);
}

void DateViewController::dateBtnOnclick(const Id&) {
    m_datePicker->setMode(ui::DatePicker::Mode::Date);
    m_curDateBtn->setBackgroundImage(ui::Image::named("playback_time_top_btnsel.png"),
                                     ui::ControlState::Normal);
    // Both images are set on each switch, so that one button alone looks selected.
    m_curTimeBtn->setBackgroundImage(ui::Image::named("playback_time_bottom_btn.png"),
                                     ui::ControlState::Normal);
}

void DateViewController::timeBtnOnclick(const Id&) {
    m_datePicker->setMode(ui::DatePicker::Mode::Time);
    m_curDateBtn->setBackgroundImage(ui::Image::named("playback_time_top_btn.png"),
                                     ui::ControlState::Normal);
    m_curTimeBtn->setBackgroundImage(ui::Image::named("playback_time_bottom_btnsel.png"),
                                     ui::ControlState::Normal);
}

void DateViewController::changePocker(const Id&) {
    showDate(m_datePicker->date());
}

void DateViewController::save(const Id&) {
    // Without a playback view nothing is handed over, but the screen still closes.
    if (m_playBackView) {
        if (m_bStartRecSelect)
            m_playBackView->setM_startDate(m_datePicker->date());
        else
            m_playBackView->setM_endDate(m_datePicker->date());
    }
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

}  // namespace orvo::app
