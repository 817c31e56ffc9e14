#include "DeviceChannelViewController.h"

#include "ZanUIDec.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(DeviceChannelViewController, ui::ViewController, [](base::ClassInfo& c) {
    c.outlet("m_tableView", &DeviceChannelViewController::m_tableView);
    c.outlet("m_activeView", &DeviceChannelViewController::m_activeView);
})

int DeviceChannelViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return m_deviceArray_ ? static_cast<int>(m_deviceArray_->count()) : 0;
}

Ref<ui::TableViewCell> DeviceChannelViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier("CustomDeviceCellIdentifier");
    if (!cell)
        cell = base::make<ui::TableViewCell>(ui::CellStyle::Default, "CustomDeviceCellIdentifier");
    auto device = m_deviceArray_->objectAt(static_cast<std::size_t>(path.row));
    cell->textLabel()->setText(device->chDeviceName());
    return cell;
}

}  // namespace orvo::app
