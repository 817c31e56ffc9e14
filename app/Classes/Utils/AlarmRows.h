// What the two alarm lists share: the table's look, an alarm row, a new
// alarm on top of a list of at most 200, and the clear-all confirmation.
#pragma once

#include "AlarmInfo.h"
#include <orvo/ui/Application.h>
#include <orvo/ui/TableView.h>

namespace orvo::app::alarmrows {

using base::ArrayRef;
using base::Ref;

inline constexpr float kRowHeight = 50;

// A plain table with the alarm lists' grey background and separators.
Ref<ui::TableView> makeTable(ui::Rect frame, const Id& owner);
// The row of an item: its text, the alarm image, and the start time of a
// start item or the time of an end item ("yyyy-MM-dd HH:mm:ss", local).
Ref<ui::TableViewCell> cellFor(ui::TableView& table, const Ref<AlarmInfo>& item);
// The item on top of the list and as row 0; at 200 items the last one and
// its row go first, in an update of their own. The table is left alone
// while it has not loaded.
void insertOnTop(const ArrayRef<AlarmInfo>& list, ui::TableView* table, const Ref<AlarmInfo>& item);
// The confirmation of clearing all alarms: button 0 confirms, 1 cancels.
void showClearConfirmation(const Id& delegate);

}  // namespace orvo::app::alarmrows
