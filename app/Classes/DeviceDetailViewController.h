// The stored settings of one device, read-only, with "Edit" opening the
// device edit form on the same device object.
#pragma once

#include <optional>
#include <vector>

#include "AppTypes.h"
#include "DeviceInfo.h"
#include <orvo/ui/TableView.h>

namespace orvo::app {

class ZanUIDec;

class DeviceDetailViewController : public ui::TableViewController {
    ORVO_OBJECT(DeviceDetailViewController, ui::TableViewController)
public:
    explicit DeviceDetailViewController(ui::TableViewStyle style)
        : ui::TableViewController(style) {}

    Ref<model::DeviceInfo> m_deviceInfo() const { return m_deviceInfo_; }
    // Set this before the screen appears: the choice of labels and the row values both read it.
    void setM_deviceInfo(const Ref<model::DeviceInfo>& d) { m_deviceInfo_ = d; }
    Ref<ZanUIDec> m_zanUIDec() const { return m_zanUIDec_; }
    void setM_zanUIDec(const Ref<ZanUIDec>& z) { m_zanUIDec_ = z; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void edit(const Id& sender);

    // Matches the switch in the cell method: cases 0 to 5, with row 6 falling to the default, the
    // channel count.
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return 7; }
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                          ui::IndexPath path) override;
    // Returning no path refuses the selection, so a tap never selects a row.
    std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(ui::TableView&,
                                                                   ui::IndexPath) override {
        return std::nullopt;
    }
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }

private:
    Ref<model::DeviceInfo> m_deviceInfo_;
    Ref<ZanUIDec> m_zanUIDec_;
    std::vector<String> m_fieldLabels_, m_fieldDDNSLabels_;
    // Not owned: points at one of the two vectors above and stays null until viewWillAppear first
    // chooses.
    const std::vector<String>* m_fieldCurLabels_ = nullptr;
};

}  // namespace orvo::app
