// The device list: one row per device of the application delegate's list,
// "Add" opening the new-device form below 100 devices, a swipe deleting a
// device from the store, and a detail button per row.
#pragma once

#include "AppTypes.h"
#include "DeviceInfo.h"
#include <orvo/ui/TableView.h>

namespace orvo::app {

class ZanUIDec;

class DeviceListViewController : public ui::TableViewController, public ui::TableViewEditing {
    ORVO_OBJECT(DeviceListViewController, ui::TableViewController)
public:
    explicit DeviceListViewController(ui::TableViewStyle style) : ui::TableViewController(style) {}

    // The application delegate's device list itself and the geometry table.
    base::ArrayRef<model::DeviceInfo> m_deviceArray() const { return m_deviceArray_; }
    void setM_deviceArray(const base::ArrayRef<model::DeviceInfo>& a) { m_deviceArray_ = a; }
    Ref<ZanUIDec> m_zanUIDec() const { return m_zanUIDec_; }
    void setM_zanUIDec(const Ref<ZanUIDec>& z) { m_zanUIDec_ = z; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void addDevice(const Id& sender);

    int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                          ui::IndexPath path) override;
    int tableViewIndentationLevelForRowAtIndexPath(ui::TableView&, ui::IndexPath) override {
        return 2;
    }
    void tableViewAccessoryButtonTappedForRowWithIndexPath(ui::TableView&,
                                                           ui::IndexPath path) override;
    void tableViewCommitEditingStyle(ui::TableView& table, ui::CellEditingStyle style,
                                     ui::IndexPath path) override;

private:
    base::ArrayRef<model::DeviceInfo> m_deviceArray_;
    Ref<ZanUIDec> m_zanUIDec_;
};

}  // namespace orvo::app
