/*
 * Builds the table, the rows and the confirmation box for alarm lists, and keeps a list and its
 * table in step when an alarm arrives. The owner passed to makeTable is both data source and
 * delegate, so it is the one asked for rows and can build them with cellFor. insertOnTop changes
 * the array itself and reports the same change to the table, so the array must be the one the
 * owner counts its rows from.
 */
#include "Utils/AlarmRows.h"

#include "AlarmMgt.h"
#include <orvo/base/Date.h>
#include <orvo/base/Settings.h>

namespace orvo::app::alarmrows {

Ref<ui::TableView> makeTable(ui::Rect frame, const Id& owner) {
    auto table = base::make<ui::TableView>(frame, ui::TableViewStyle::Plain);
    table->setDataSource(owner);
    table->setDelegate(owner);
    table->setBackgroundColor(ui::Color::white(203.0f / 255, 1));
    table->setSeparatorColor(ui::Color::white(187.0f / 255, 1));
    return table;
}

Ref<ui::TableViewCell> cellFor(ui::TableView& table, const Ref<AlarmInfo>& item) {
    static const String kIdentifier("AlarmInfoCell");
    auto cell = table.dequeueReusableCellWithIdentifier(kIdentifier);
    if (!cell) cell = base::make<ui::TableViewCell>(ui::CellStyle::Subtitle, kIdentifier);
    cell->textLabel()->setFont(ui::Font::named("Helvetica", 13));
    cell->textLabel()->setNumberOfLines(2);
    cell->detailTextLabel()->setFont(ui::Font::named("Helvetica", 12));
    cell->imageView()->setImage(ui::Image::named("alarm_info"));
    if (!item) return cell;
    cell->textLabel()->setText(item->getAlarmInfo());
    const int32_t t = item->isAlarmStatusStart() ? item->startTime() : item->time();
    cell->detailTextLabel()->setText(base::formatDate(base::Date{static_cast<double>(t)}));
    return cell;
}

void insertOnTop(const ArrayRef<AlarmInfo>& list, ui::TableView* table,
                 const Ref<AlarmInfo>& item) {
    // Dropping the pointer here means the array is still updated when there is no loaded table,
    // while the table calls below are skipped.
    if (!table || !table->hasLoadedData()) table = nullptr;
    if (list->count() >= AlarmMgt::kMaxAlarms) {
        if (table) table->beginUpdates();
        while (list->count() >= AlarmMgt::kMaxAlarms) list->removeLast();
        if (table) {
            // At 200 alarms the item at index 199 leaves the array, and row 199 leaves the table
            // with it.
            table->deleteRowsAtIndexPaths({{0, static_cast<int>(AlarmMgt::kMaxAlarms) - 1}},
                                          ui::RowAnimation::None);
            table->endUpdates();
        }
    }
    // The trim has closed its own update by now, so a full table goes from 200 rows to 199 and
    // then back to 200.
    if (table) table->beginUpdates();
    list->insert(item, 0);
    if (table) {
        table->insertRowsAtIndexPaths({{0, 0}}, ui::RowAnimation::None);
        table->endUpdates();
    }
}

void showClearConfirmation(const Id& delegate) {
    auto alert = base::make<ui::AlertView>(
        base::localized("alert view title"), base::localized("clear alarms confirm"), delegate,
        base::localized("alert view confirm"),
        std::vector<String>{base::localized("alert view cancle")});
    alert->show();
}

}  // namespace orvo::app::alarmrows
