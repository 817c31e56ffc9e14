#include "DeviceListViewController.h"

#include "ZanUIDec.h"
#include "orvo/base/Settings.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(DeviceListViewController, ui::TableViewController, [](base::ClassInfo&) {})

void DeviceListViewController::viewDidLoad() {
    setTitle(base::localized("Devices"));
    ui::TableViewController::viewDidLoad();
}

int DeviceListViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return m_deviceArray_ ? static_cast<int>(m_deviceArray_->count()) : 0;
}

Ref<ui::TableViewCell> DeviceListViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier("DeviceListCellIdentifier");
    if (!cell)
        cell = base::make<ui::TableViewCell>(ui::CellStyle::Default, "DeviceListCellIdentifier");
    auto device = m_deviceArray_->objectAt(static_cast<std::size_t>(path.row));
    cell->textLabel()->setText(device->chDeviceName());
    return cell;
}

}  // namespace orvo::app
