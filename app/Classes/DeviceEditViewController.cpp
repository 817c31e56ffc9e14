/*
 * Turns the inherited add form into an editor for an existing device. m_tempValues_ holds the
 * texts of the rows and m_iRegType_ the mode chosen on the form, which may differ from the
 * device's own until the edit is saved. viewWillAppear brings the mode-dependent rows in line with
 * that choice, and save parses the form into a candidate and hands it to deviceedit::apply. The
 * device must be set before the form appears, since the methods after viewDidLoad dereference it.
 */
#include "DeviceEditViewController.h"

#include "DeviceEdit.h"
#include <dbstore/DBInterface.h>
#include "OrvoAppState.h"
#include "Utils/FormSupport.h"
#include <orvo/base/Log.h>
#include <orvo/base/Settings.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(DeviceEditViewController, DeviceAddViewController, [](base::ClassInfo&) {})

namespace df = deviceform;

void DeviceEditViewController::viewDidLoad() {
    DeviceAddViewController::viewDidLoad();
    setTitle(base::localized("Edit Device"));
    m_iRegType_ = m_deviceInfo_ ? m_deviceInfo_->nRegType() : df::kRegIP;
    // Cleared after the base class has loaded, so no text from that step hides the device's stored
    // values.
    m_tempValues_.clear();
}

String DeviceEditViewController::storedValue(int tag) const {
    const auto& d = *m_deviceInfo_;
    switch (tag) {
        case df::kTagName:
            return d.chDeviceName();
        case df::kTagRegMode:
            return df::regModeText(d.nRegType());
        case df::kTagAddress:
            // Goes by the mode chosen on the form, while the mode row above reports the device's
            // own.
            return m_iRegType_ == df::kRegDDNS ? d.chDNSAddr() : d.chDeviceAddr();
        case df::kTagPort:
            return String::format("%d", d.nDevicePort());
        case df::kTagUserName:
            return d.chLoginName();
        case df::kTagPassword:
            return d.chPassWord();
        case df::kTagChannels:
            return String::format("%d", d.nChannelNum());
        default:
            return String("");
    }
}

void DeviceEditViewController::viewWillAppear(bool animated) {
    const auto& d = *m_deviceInfo_;
    // There is no entry on the first appearance; later ones find the entry viewWillDisappear left
    // and replace it with the mode now chosen.
    if (m_tempValues_.count(df::kTagRegMode))
        m_tempValues_[df::kTagRegMode] = df::regModeText(m_iRegType_);
    // The device is being switched to DDNS, so its own address and port do not apply. A device on
    // port 8000 shows the remembered server and port 80, and gets 8000 back if the mode is
    // switched back before saving.
    if (m_iRegType_ == df::kRegDDNS && d.nRegType() != df::kRegDDNS) {
        String remembered("");
        if (auto state = OrvoAppState::shared())
            if (auto cfg = state->m_localCfgInfo())
                if (!cfg->dnsAdress().isNil()) remembered = cfg->dnsAdress();
        m_tempValues_[df::kTagAddress] = remembered;
        m_tempValues_[df::kTagPort] = String("80");
    } else {
        m_tempValues_[df::kTagAddress] =
            m_iRegType_ == df::kRegDDNS ? d.chDNSAddr() : d.chDeviceAddr();
        m_tempValues_[df::kTagPort] = String::format("%d", d.nDevicePort());
    }
    // Must come before the reload, which draws the rows with these labels.
    m_fieldCurLabels_ = m_iRegType_ == df::kRegDDNS ? &m_fieldDDNSLabels_ : &m_fieldLabels_;
    tableView()->reloadData();
    // Calls the table controller directly, passing over DeviceAddViewController.
    ui::TableViewController::viewWillAppear(animated);
}

void DeviceEditViewController::viewWillDisappear(bool animated) {
    if (m_textFieldBeingEdited_) m_textFieldBeingEdited_->resignFirstResponder();
    // Puts the stored mode back into the row's text only; m_iRegType_ keeps the choice, and
    // viewWillAppear writes it again.
    m_tempValues_[df::kTagRegMode] = df::regModeText(m_deviceInfo_->nRegType());
    ui::TableViewController::viewWillDisappear(animated);
}

Ref<ui::TableViewCell> DeviceEditViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath path) {
    auto cell = DeviceAddViewController::tableViewCellForRowAtIndexPath(table, path);
    if (path.row == df::kTagRegMode - df::kFirstTag)
        cell->setSelectionStyle(ui::CellSelectionStyle::None);
    return cell;
}

void DeviceEditViewController::save(const Id&) {
    // Has to come before the rows are parsed, so that the field still being typed in is included.
    takeEditedText();
    const auto device = m_deviceInfo_;
    auto candidate = deviceedit::candidate(*device);
    setDevideInfo(*candidate);
    const bool changed = deviceedit::differs(*candidate, *device);
    // Checked before the test for changes, so a form with invalid values stays open even if
    // nothing was edited.
    if (!validateValue(*candidate)) return;
    if (!changed) return close();
    // After an error the form stays open with its entries, and the device object still has its old
    // values.
    if (const int error = deviceedit::apply(device, *candidate); error != 0) {
        base::systemLogf("Orvo->DeviceEditViewController::save ModifyDevice fail, error:%d", error);
        form::showWarning(error == DB_ERR_EXIST               ? "Device exist"
                          : error == DB_ERR_DEVICE_NAME_EXIST ? "Device name already exist"
                                                              : "Add device failed");
        return;
    }
    close();
}

}  // namespace orvo::app
