/*
 * Shows the settings of one device in seven fixed rows and leaves every change to the edit form.
 * viewDidLoad builds both label sets, viewWillAppear picks the one that fits the device's
 * registration mode, and the cell method then reads the values straight from the device object.
 * Since the edit form receives that same object, a stored edit is what these rows show the next
 * time they are filled.
 */
#include "DeviceDetailViewController.h"

#include "DeviceEditViewController.h"
#include "Utils/DeviceForm.h"
#include "ZanUIDec.h"
#include <orvo/base/Settings.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(DeviceDetailViewController, ui::TableViewController,
                  [](base::ClassInfo& c) { c.action("edit:", &DeviceDetailViewController::edit); })

namespace df = deviceform;

void DeviceDetailViewController::viewDidLoad() {
    setTitle(base::localized("Device Detail"));
    m_fieldLabels_ = df::labels(false);
    m_fieldDDNSLabels_ = df::labels(true);
    navigationItem()->rightBarButtonItem = base::make<ui::BarButtonItem>(
        base::localized("Edit"), ui::BarButtonItem::Style::Bordered, self(), "edit:");
    tableView()->setBackgroundColor(df::grey(203));
    ui::TableViewController::viewDidLoad();
}

void DeviceDetailViewController::viewWillAppear(bool animated) {
    // Chosen again on each appearance, because the edit form may have changed the registration
    // mode in the meantime. Without a device the labels for the other modes are used.
    m_fieldCurLabels_ = m_deviceInfo_ && m_deviceInfo_->nRegType() == df::kRegDDNS
                            ? &m_fieldDDNSLabels_
                            : &m_fieldLabels_;
    ui::TableViewController::viewWillAppear(animated);
}

Ref<ui::TableViewCell> DeviceDetailViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath path) {
    static const char* const kId = "DeviceDetailCellIdentifier";
    auto cell = table.dequeueReusableCellWithIdentifier(kId);
    // Only what is the same for every row is built here; a reused cell keeps its two subviews and
    // gets its row's label and value below.
    if (!cell) {
        cell = base::make<ui::TableViewCell>(ui::CellStyle::Default, kId);
        cell->setSelectionStyle(ui::CellSelectionStyle::None);
        auto key =
            base::make<ui::Label>(m_zanUIDec_ ? m_zanUIDec_->m_DeviceKeyLabelRect() : ui::Rect{});
        // Tags 1000 and 1001 are how the code below finds the two views in a reused cell, so both
        // places must use the same numbers.
        key->setTag(1000);
        key->setTextAlignment(ui::TextAlignment::Left);
        key->setFont(ui::Font::boldSystemFont(16));
        if (m_zanUIDec_) key->setBackgroundColor(m_zanUIDec_->m_DevDetailKeyLabelColor());
        cell->contentView()->addSubview(key);
        auto value = base::make<ui::TextField>(m_zanUIDec_ ? m_zanUIDec_->m_DeviceValTextFieldRect()
                                                           : ui::Rect{});
        value->setTag(1001);
        value->setTextAlignment(ui::TextAlignment::Left);
        value->setFont(ui::Font::systemFont(16));
        value->setTextColor(df::grey(115));
        value->setEnabled(false);
        cell->contentView()->addSubview(value);
    }
    const auto row = static_cast<std::size_t>(path.row);
    // The key text is left alone while no label set is chosen or when the row lies past its end.
    if (auto key = std::dynamic_pointer_cast<ui::Label>(cell->viewWithTag(1000)))
        if (m_fieldCurLabels_ && row < m_fieldCurLabels_->size())
            key->setText((*m_fieldCurLabels_)[row]);
    auto value = std::dynamic_pointer_cast<ui::TextField>(cell->viewWithTag(1001));
    if (!value || !m_deviceInfo_) return cell;
    const auto& d = *m_deviceInfo_;
    String text;
    switch (path.row) {
        case 0:
            text = d.chDeviceName();
            break;
        case 1:
            text = df::regModeText(d.nRegType());
            break;
        case 2:
            // Follows the same mode test as the labels, so the server address appears under the
            // DDNS label.
            text = d.nRegType() == df::kRegDDNS ? d.chDNSAddr() : d.chDeviceAddr();
            break;
        case 3:
            text = String::format("%d", d.nDevicePort());
            break;
        case 4:
            text = d.chLoginName();
            break;
        case 5:
            text = d.chPassWord();
            break;
        default:
            text = String::format("%d", d.nChannelNum());
            break;
    }
    // Set for every row, not just row 5: a reused cell would otherwise go on masking a plain
    // value, or show the password in clear.
    value->setSecureTextEntry(path.row == 5);
    // An empty text replaces a nil one, so a reused cell does not keep the value of its former
    // row.
    value->setText(text.isNil() ? String("") : text);
    return cell;
}

void DeviceDetailViewController::edit(const Id&) {
    auto form = base::make<DeviceEditViewController>(ui::TableViewStyle::Grouped);
    form->setM_deviceInfo(m_deviceInfo_);
    form->setM_zanUIDec(m_zanUIDec_);
    if (auto nav = navigationController()) nav->pushViewController(form, true);
}

}  // namespace orvo::app
