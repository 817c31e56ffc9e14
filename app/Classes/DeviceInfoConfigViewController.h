// The register-mode picker: IP address, domain name or DDNS, a check mark
// on the current mode; the chosen mode goes straight into the form that
// opened it (the new-device form's pending device, or the edit form).
#pragma once

#include <optional>
#include <vector>

#include "AppTypes.h"
#include <orvo/ui/TableView.h>

namespace orvo::app {

class ZanUIDec;

class DeviceInfoConfigViewController : public ui::TableViewController {
    ORVO_OBJECT(DeviceInfoConfigViewController, ui::TableViewController)
public:
    explicit DeviceInfoConfigViewController(ui::TableViewStyle style)
        : ui::TableViewController(style) {}

    // The form to report to and its kind: 0 new-device form, 1 edit form.
    Ref<ui::ViewController> m_view() const { return m_view_; }
    void setM_view(const Ref<ui::ViewController>& v) { m_view_ = v; }
    int m_viewTypeIndex() const { return m_viewTypeIndex_; }
    void setM_viewTypeIndex(int t) { m_viewTypeIndex_ = t; }
    int m_iCurRegMode() const { return m_iCurRegMode_; }
    void setM_iCurRegMode(int m) { m_iCurRegMode_ = m; }
    Ref<ZanUIDec> m_zanUIDec() const { return m_zanUIDec_; }
    void setM_zanUIDec(const Ref<ZanUIDec>& z) { m_zanUIDec_ = z; }
    // The row of the current mode, or none.
    std::optional<int> m_selectedItemIndex() const { return m_selectedItemIndex_; }

    void viewDidLoad() override;
    void getRegModeTypeStrArray();

    int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                          ui::IndexPath path) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath path) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return false; }

private:
    Ref<ui::ViewController> m_view_;
    int m_viewTypeIndex_ = 0;
    int m_iCurRegMode_ = 0;
    std::vector<String> m_keyArray_;
    std::vector<int> m_indexArray_;
    std::optional<int> m_selectedItemIndex_;
    Ref<ZanUIDec> m_zanUIDec_;
};

}  // namespace orvo::app
