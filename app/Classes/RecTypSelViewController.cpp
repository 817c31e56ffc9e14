/*
 * Lets the user choose a record type and hands the choice back to the playback screen. viewDidLoad
 * builds the localized row texts from one fixed table, and the picker's data source and delegate
 * calls read them. Nothing reaches the playback screen until save, which passes on the row's text
 * for display and its numeric code, then pops this screen.
 */
#include "RecTypSelViewController.h"

#include "PlaybackViewController.h"
#include <orvo/base/Settings.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(RecTypSelViewController, ui::ViewController, [](base::ClassInfo& c) {
    using C = RecTypSelViewController;
    c.action("save:", &C::save);
    c.outlet("m_recTypSelPicker", &C::m_recTypSelPicker);
    c.outlet("m_curTypeText", &C::m_curTypeText);
})

namespace {
struct RecordType {
    const char* text;
    int code;
};
// The order here is the picker's row order, so a row number indexes both this table and
// m_recTypData. The code is not the row: row 0 gives 255, row 4 gives 3.
constexpr RecordType kTypes[] = {
    {"All", 255},        {"Clocked", 0}, {"Move", 1},   {"Alarm", 2},     {"AlarmOrMove", 3},
    {"AlarmAndMove", 4}, {"Cmd", 5},     {"Manual", 6}, {"Intellect", 7},
};
constexpr int kTypeCount = static_cast<int>(sizeof kTypes / sizeof kTypes[0]);
}  // namespace

int RecTypSelViewController::recordTypeCode(int row) {
    return row >= 0 && row < kTypeCount ? kTypes[row].code : 255;
}

void RecTypSelViewController::viewDidLoad() {
    // Cleared first so that another load does not append the nine texts again; filled before the
    // picker gets its data source.
    m_recTypData.clear();
    for (const auto& t : kTypes) m_recTypData.push_back(base::localized(t.text));
    m_curTypeText->setText(base::localized("All"));
    navigationItem()->rightBarButtonItem = base::make<ui::BarButtonItem>(
        base::localized("Save"), ui::BarButtonItem::Style::Bordered, self(), "save:");
    m_recTypSelPicker->setDataSource(self());
    m_recTypSelPicker->setDelegate(self());
    m_recTypSelPicker->selectRow(0, 0, false);
    ui::ViewController::viewDidLoad();
}

int RecTypSelViewController::pickerViewNumberOfRowsInComponent(ui::PickerView&, int) {
    return static_cast<int>(m_recTypData.size());
}

String RecTypSelViewController::pickerViewTitleForRow(ui::PickerView&, int row, int) {
    return row >= 0 && row < static_cast<int>(m_recTypData.size())
               ? m_recTypData[static_cast<std::size_t>(row)]
               : String();
}

void RecTypSelViewController::pickerViewDidSelectRow(ui::PickerView& picker, int row,
                                                     int component) {
    m_curTypeText->setText(pickerViewTitleForRow(picker, row, component));
}

void RecTypSelViewController::save(const Id&) {
    int row = m_recTypSelPicker->selectedRowInComponent(0);
    // A row outside the list falls back to row 0, so "All" and code 255 are saved.
    if (row < 0 || row >= static_cast<int>(m_recTypData.size())) row = 0;
    if (m_playBackView) {
        m_playBackView->m_srchInfo()->setM_sRecType(m_recTypData[static_cast<std::size_t>(row)]);
        m_playBackView->setM_lRecTypeValue(recordTypeCode(row));
    }
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

}  // namespace orvo::app
