/*
 * Shows the devices as table rows and leads from them to the detail and new-device forms. The
 * array is shared with the rest of the application, so a removal here is seen by whoever else
 * holds it. A delete runs in a fixed order: the store, the login, the array, the favourites and
 * last the table row.
 */
#include "DeviceListViewController.h"

#include "CDeviceLoginService.h"
#include <dbstore/DBInterface.h>
#include "DeviceAddViewController.h"
#include "DeviceDetailViewController.h"
#include "OrvoAppState.h"
#include "Utils/FormSupport.h"
#include "ZanUIDec.h"
#include <orvo/base/Log.h>
#include <orvo/base/Settings.h>
#include <orvo/ui/Nib.h>

namespace orvo::app {

// The bar button made in viewDidLoad() finds its handler by this string, so both spellings must
// stay the same.
ORVO_DEFINE_CLASS(DeviceListViewController, ui::TableViewController, [](base::ClassInfo& c) {
    c.action("addDevice:", &DeviceListViewController::addDevice);
})

namespace {
constexpr std::size_t kMaxDevices = 100;
}

void DeviceListViewController::viewDidLoad() {
    setTitle(base::localized("Devices"));
    navigationItem()->rightBarButtonItem = base::make<ui::BarButtonItem>(
        base::localized("Add"), ui::BarButtonItem::Style::Bordered, self(), "addDevice:");
    tableView()->setBackgroundColor(form::greyColor(203));
    tableView()->setSeparatorColor(form::greyColor(187));
    ui::TableViewController::viewDidLoad();
}

// The shared array may have changed while another screen covered this one, for instance through
// the new-device form, so the rows are read again on each appearance.
void DeviceListViewController::viewWillAppear(bool animated) {
    tableView()->reloadData();
    ui::TableViewController::viewWillAppear(animated);
}

int DeviceListViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return m_deviceArray_ ? static_cast<int>(m_deviceArray_->count()) : 0;
}

Ref<ui::TableViewCell> DeviceListViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier("DeviceListCellIdentifier");
    // Without a usable cell in the interface file, a plain one with the same identifier takes its
    // place. The accessory and selection style are set once, as they stay with a reused cell.
    if (!cell) {
        auto objects = ui::nib::load("CustomDeviceListCell", self());
        cell = objects.empty() ? nullptr : std::dynamic_pointer_cast<ui::TableViewCell>(objects[0]);
        if (!cell)
            cell =
                base::make<ui::TableViewCell>(ui::CellStyle::Default, "DeviceListCellIdentifier");
        cell->setAccessoryType(ui::CellAccessory::DetailDisclosureButton);
        cell->setSelectionStyle(ui::CellSelectionStyle::None);
    }
    auto background = base::make<ui::View>();
    background->setBackgroundColor(form::greyColor(203));
    cell->setBackgroundView(background);
    auto selected = base::make<ui::View>();
    selected->setBackgroundColor(ui::Color::rgba(90 / 255.0f, 10 / 255.0f, 10 / 255.0f, 1));
    cell->setSelectedBackgroundView(selected);
    cell->imageView()->setImage(ui::Image::named("device.device.png"));
    // The array is used without a null test because a missing array reports zero rows, and then no
    // cell is asked for.
    auto device = m_deviceArray_->objectAt(static_cast<std::size_t>(path.row));
    cell->textLabel()->setText(device->chDeviceName());
    cell->textLabel()->setFont(ui::Font::systemFont(16));
    return cell;
}

void DeviceListViewController::tableViewAccessoryButtonTappedForRowWithIndexPath(
    ui::TableView&, ui::IndexPath path) {
    if (!m_deviceArray_ || static_cast<std::size_t>(path.row) >= m_deviceArray_->count()) return;
    auto detail = base::make<DeviceDetailViewController>(ui::TableViewStyle::Grouped);
    detail->setM_deviceInfo(m_deviceArray_->objectAt(static_cast<std::size_t>(path.row)));
    detail->setM_zanUIDec(m_zanUIDec_);
    if (auto nav = navigationController()) nav->pushViewController(detail, true);
}

void DeviceListViewController::addDevice(const Id&) {
    // With 99 devices the form still opens; with 100 the warning appears instead.
    if (m_deviceArray_ && m_deviceArray_->count() >= kMaxDevices)
        return form::showWarning("A maximum of 100 devices can be added");
    auto add = base::make<DeviceAddViewController>(ui::TableViewStyle::Grouped);
    add->setM_deviceArray(m_deviceArray_);
    add->setM_zanUIDec(m_zanUIDec_);
    if (auto nav = navigationController()) nav->pushViewController(add, true);
}

void DeviceListViewController::tableViewCommitEditingStyle(ui::TableView& table,
                                                           ui::CellEditingStyle style,
                                                           ui::IndexPath path) {
    if (style != ui::CellEditingStyle::Delete || !m_deviceArray_) return;
    const auto row = static_cast<std::size_t>(path.row);
    if (row >= m_deviceArray_->count()) return;
    auto device = m_deviceArray_->objectAt(row);
    // The store goes first. If it refuses, the array and the table have not been touched and the
    // row stays where it was.
    if (!DeleteDevice(device->nDeviceID())) {
        base::systemLogf(
            "Orvo->DeviceListViewController::commitEditingStyle DeleteDevice fail, "
            "error:%d",
            GetLastError());
        return form::showWarning("Delete device failed");
    }
    if (device->bLogined()) {
        // Through the login service: its lock, and its notice to whoever
        // holds an SDK thread of the login (a paused playback). The live
        // view stops a window of the device once it sees the flag.
        CDeviceLoginService::shared().logout(device);
        // LiveSession::start() looks for this flag, and it resets the login flag and the user ID
        // once it has let go of the device.
        device->setBDeleted(true);
    }
    // The row count comes from this array, so it has to shrink before the table is told to drop
    // the row. The local reference keeps the device object alive until the method ends.
    m_deviceArray_->removeAt(row);
    // Favourites refer to devices by ID, so they are loaded again now that one ID is gone.
    if (auto state = OrvoAppState::shared()) state->loadFavoriteInfo();
    table.deleteRowsAtIndexPaths({path}, ui::RowAnimation::Fade);
}

}  // namespace orvo::app
