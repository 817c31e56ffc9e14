// The device edit form: the new-device form's rows on a stored device. A
// changed entry is stored with ModifyDevice, the shared device object is
// updated, favourites and bookmark windows that no longer fit are removed,
// and a device whose login data changed is logged out (and armed again
// when its alarm flag is set).
#pragma once

#include "DeviceAddViewController.h"

namespace orvo::app {

class DeviceEditViewController : public DeviceAddViewController {
    ORVO_OBJECT(DeviceEditViewController, DeviceAddViewController)
public:
    explicit DeviceEditViewController(ui::TableViewStyle style) : DeviceAddViewController(style) {}

    // The register mode chosen on this form; the picker writes it.
    int m_iRegType() const { return m_iRegType_; }
    void setM_iRegType(int mode) { m_iRegType_ = mode; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void save(const Id& sender) override;
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                          ui::IndexPath path) override;

protected:
    int currentRegMode() const override { return m_iRegType_; }
    String storedValue(int tag) const override;
    int pickerViewType() const override { return 1; }

private:
    int m_iRegType_ = 0;
};

}  // namespace orvo::app
