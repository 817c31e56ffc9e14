/*
 * Shows the register modes as a fixed table and hands the tapped one back to the form that opened
 * it. Labels and mode values sit in two parallel lists, filled on load, so one row number serves
 * for the text, the check mark and the result. The current mode has to be set before the view
 * loads, because the checked row is worked out at that point.
 */
#include "DeviceInfoConfigViewController.h"

#include "DeviceAddViewController.h"
#include "DeviceEditViewController.h"
#include "Utils/FormSupport.h"
#include "ZanUIDec.h"
#include <orvo/base/Settings.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(DeviceInfoConfigViewController, ui::TableViewController, [](base::ClassInfo&) {})

void DeviceInfoConfigViewController::viewDidLoad() {
    tableView()->setBackgroundColor(deviceform::grey(203));
    getRegModeTypeStrArray();
    ui::TableViewController::viewDidLoad();
}

// Both lists must keep the same order and length. A current mode found in neither position leaves
// the selection empty, and then no row is checked.
void DeviceInfoConfigViewController::getRegModeTypeStrArray() {
    m_keyArray_ = {base::localized("IP"), base::localized("Domain"), base::localized("DDNS")};
    m_indexArray_ = {deviceform::kRegIP, deviceform::kRegDomain, deviceform::kRegDDNS};
    m_selectedItemIndex_.reset();
    for (std::size_t i = 0; i < m_indexArray_.size(); ++i)
        if (m_indexArray_[i] == m_iCurRegMode_) m_selectedItemIndex_ = static_cast<int>(i);
}

int DeviceInfoConfigViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return static_cast<int>(m_keyArray_.size());
}

Ref<ui::TableViewCell> DeviceInfoConfigViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath path) {
    static const char* const kId = "DeviceInfoConfigCellIdentifier";
    auto cell = table.dequeueReusableCellWithIdentifier(kId);
    if (!cell)
        cell = form::listCell(
            kId, m_zanUIDec_ ? m_zanUIDec_->m_ChannelConfigSecondKeyLabelRect() : ui::Rect{},
            m_zanUIDec_ ? m_zanUIDec_->m_DevChanConfigKeyLabelColor() : nullptr);
    const auto row = static_cast<std::size_t>(path.row);
    if (auto label = std::dynamic_pointer_cast<ui::Label>(cell->viewWithTag(1000)))
        label->setText(row < m_keyArray_.size() ? m_keyArray_[row] : String(""));
    // An empty selection compares unequal to every row number, so it needs no test of its own.
    cell->setAccessoryType(m_selectedItemIndex_ == path.row ? ui::CellAccessory::Checkmark
                                                            : ui::CellAccessory::None);
    return cell;
}

void DeviceInfoConfigViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                      ui::IndexPath path) {
    const auto row = static_cast<std::size_t>(path.row);
    if (row >= m_indexArray_.size()) return;
    if (auto cell = table.cellForRowAtIndexPath(path))
        if (cell->accessoryType() != ui::CellAccessory::Checkmark)
            cell->setAccessoryType(ui::CellAccessory::Checkmark);
    const int mode = m_indexArray_[row];
    // The new-device form takes the mode in its pending device. The edit form takes it in a field
    // of its own, which leaves the stored device untouched by the choice made here.
    if (m_viewTypeIndex_ == 0) {
        if (auto form = std::dynamic_pointer_cast<DeviceAddViewController>(m_view_))
            if (auto pending = form->m_deviceInfo()) pending->setNRegType(mode);
    } else if (m_viewTypeIndex_ == 1) {
        if (auto form = std::dynamic_pointer_cast<DeviceEditViewController>(m_view_))
            form->setM_iRegType(mode);
    }
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

}  // namespace orvo::app
