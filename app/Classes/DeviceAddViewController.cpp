/*
 * Moves the form's data between the text fields, the working values keyed by row tag, and the
 * device objects. viewWillAppear fills the working values from the pending device, the end of an
 * edit writes a field back to them, and viewWillDisappear parses them into the pending device,
 * which carries the entries across a visit to the register-mode picker. Save parses the same
 * values into a fresh device, checks it, stores it and, on success, adds it to the shared list.
 * Rows are drawn from the working values, so a reload shows the current text.
 */
#include "DeviceAddViewController.h"

#include <dbstore/DBInterface.h>
#include "DeviceInfoConfigViewController.h"
#include "OrvoAppState.h"
#include "Utils/FormSupport.h"
#include <orvo/base/Log.h>
#include <orvo/base/Settings.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(DeviceAddViewController, ui::TableViewController, [](base::ClassInfo& c) {
    // These strings are the names the bar buttons below pass as their action, so both places must
    // change together.
    c.action("save:", &DeviceAddViewController::save);
    c.action("cancel:", &DeviceAddViewController::cancel);
    c.action("textFieldDone:", &DeviceAddViewController::textFieldDone);
})

namespace df = deviceform;

namespace {

// The new device's login, a setting (the factory login by default).
String settingOr(const char* key, const char* fallback) {
    auto& settings = base::Settings::shared();
    // The fallback is set only when the key is not found, so an existing setting wins.
    if (!settings.find(key)) settings.setDefault(key, fallback);
    return String::fromUTF8(settings.value(key));
}

}  // namespace

void DeviceAddViewController::viewDidLoad() {
    setTitle(base::localized("New Device"));
    navigationItem()->leftBarButtonItem = base::make<ui::BarButtonItem>(
        base::localized("Cancel"), ui::BarButtonItem::Style::Bordered, self(), "cancel:");
    navigationItem()->rightBarButtonItem = base::make<ui::BarButtonItem>(
        base::localized("Save"), ui::BarButtonItem::Style::Bordered, self(), "save:");
    // A pending device handed in through setM_deviceInfo is kept; only a form without one starts
    // from these defaults.
    if (!m_deviceInfo_) {
        m_deviceInfo_ = base::make<model::DeviceInfo>();
        m_deviceInfo_->setChDeviceName("");
        m_deviceInfo_->setNRegType(df::kRegIP);
        m_deviceInfo_->setChDeviceAddr("");
        m_deviceInfo_->setNDevicePort(8000);
        m_deviceInfo_->setChLoginName(settingOr("new_device_user", "admin"));
        m_deviceInfo_->setChPassWord(settingOr("new_device_password", "80719"));
        m_deviceInfo_->setNChannelNum(16);
        m_deviceInfo_->setChDNSAddr("");
    }
    m_fieldLabels_ = df::labels(false);
    m_fieldDDNSLabels_ = df::labels(true);
    // Points at one of the two member vectors, so a change of mode swaps the pointer and leaves
    // the labels alone.
    m_fieldCurLabels_ = &m_fieldLabels_;
    m_tipValues_ = df::placeholders();
    tableView()->setBackgroundColor(df::grey(203));
    ui::TableViewController::viewDidLoad();
}

int DeviceAddViewController::currentRegMode() const {
    return m_deviceInfo_ ? m_deviceInfo_->nRegType() : df::kRegIP;
}

void DeviceAddViewController::viewWillAppear(bool animated) {
    // Needs the pending device, which viewDidLoad creates if none was set.
    const auto& d = *m_deviceInfo_;
    const bool ddns = d.nRegType() == df::kRegDDNS;
    // Stays nil when the application state or its configuration is missing; the address row then
    // shows an empty text in DDNS mode.
    String remembered;
    if (auto state = OrvoAppState::shared())
        if (auto cfg = state->m_localCfgInfo()) remembered = cfg->dnsAdress();
    // Rebuilt on each appearance, so a mode chosen in the picker takes effect on return. DDNS
    // shows the remembered server and port 80, the other modes the device's address and port 8000.
    m_tempValues_ = {
        {df::kTagName, d.chDeviceName()},
        {df::kTagRegMode, df::regModeText(d.nRegType())},
        {df::kTagAddress, ddns ? (remembered.isNil() ? String("") : remembered) : d.chDeviceAddr()},
        {df::kTagPort, String(ddns ? "80" : "8000")},
        {df::kTagUserName, d.chLoginName()},
        {df::kTagPassword, d.chPassWord()},
        {df::kTagChannels, String::format("%d", d.nChannelNum())},
    };
    m_fieldCurLabels_ = ddns ? &m_fieldDDNSLabels_ : &m_fieldLabels_;
    // Rows read the labels and values set above, so the reload has to come after them.
    tableView()->reloadData();
    ui::TableViewController::viewWillAppear(animated);
}

void DeviceAddViewController::viewWillDisappear(bool animated) {
    // Ending the editing stores the field's text in the working values.
    if (m_textFieldBeingEdited_) m_textFieldBeingEdited_->resignFirstResponder();
    // Has to follow the end of editing, or the last field's text would not reach the pending
    // device. This also runs when the picker is pushed over the form.
    setDevideInfo(*m_deviceInfo_);
    ui::TableViewController::viewWillDisappear(animated);
}

void DeviceAddViewController::setDevideInfo(model::DeviceInfo& device) {
    // The mode comes from currentRegMode(), not from the target, because save passes a new device
    // whose mode has not been set yet.
    df::parseRows(m_tempValues_, currentRegMode(), device);
}

int DeviceAddViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return df::kRowCount;
}

Ref<ui::TableViewCell> DeviceAddViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                               ui::IndexPath path) {
    const int row = path.row;
    // One identifier per row, such as "DeviceFormCell2" for row 2, so a reused cell already has
    // that row's control and tag.
    auto cell = table.dequeueReusableCellWithIdentifier(String::format("DeviceFormCell%d", row));
    if (!cell)
        cell = df::makeRowCell(row, m_zanUIDec_, self(),
                               static_cast<std::size_t>(row) < m_tipValues_.size()
                                   ? m_tipValues_[static_cast<std::size_t>(row)]
                                   : String(""));
    // Set on each request and not just at creation, since the label follows the register mode.
    if (auto key = std::dynamic_pointer_cast<ui::Label>(cell->viewWithTag(df::kKeyLabelTag)))
        if (m_fieldCurLabels_ && static_cast<std::size_t>(row) < m_fieldCurLabels_->size())
            key->setText((*m_fieldCurLabels_)[static_cast<std::size_t>(row)]);
    const int tag = df::kFirstTag + row;
    auto it = m_tempValues_.find(tag);
    // A value present in the working values wins, even an empty one; storedValue is asked only
    // when the tag is missing.
    const String value = it != m_tempValues_.end() ? it->second : storedValue(tag);
    if (auto control = cell->viewWithTag(tag)) {
        if (auto field = std::dynamic_pointer_cast<ui::TextField>(control))
            field->setText(value.isNil() ? String("") : value);
        else if (auto label = std::dynamic_pointer_cast<ui::Label>(control))
            label->setText(value);
    }
    return cell;
}

std::optional<ui::IndexPath> DeviceAddViewController::tableViewWillSelectRowAtIndexPath(
    ui::TableView&, ui::IndexPath path) {
    // Returning no path refuses the selection, so only the register-mode row reacts to a tap.
    if (path.row != df::kTagRegMode - df::kFirstTag) return std::nullopt;
    return path;
}

void DeviceAddViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                               ui::IndexPath path) {
    if (path.row != df::kTagRegMode - df::kFirstTag) return;
    table.deselectRowAtIndexPath(path, false);
    // Ends the editing first, so the typed text is in the working values before the picker covers
    // the form.
    if (m_textFieldBeingEdited_) m_textFieldBeingEdited_->resignFirstResponder();
    navigationItem()->backBarButtonItem = base::make<ui::BarButtonItem>(
        base::localized("Back"), ui::BarButtonItem::Style::Plain, nullptr, "");
    auto picker = base::make<DeviceInfoConfigViewController>(ui::TableViewStyle::Grouped);
    picker->setM_iCurRegMode(currentRegMode());
    picker->setM_zanUIDec(m_zanUIDec_);
    picker->setM_viewTypeIndex(pickerViewType());
    picker->setM_view(selfAs<ui::ViewController>());
    if (auto nav = navigationController()) nav->pushViewController(picker, true);
}

void DeviceAddViewController::textFieldDidBeginEditing(ui::TextField& field) {
    m_textFieldBeingEdited_ = std::static_pointer_cast<ui::TextField>(field.self());
}

void DeviceAddViewController::textFieldDidEndEditing(ui::TextField& field) {
    // A nil text is stored as an empty one, so the working values gain no nil from an edit.
    m_tempValues_[field.tag()] = field.text().isNil() ? String("") : field.text();
}

bool DeviceAddViewController::textFieldShouldChangeCharacters(ui::TextField& field,
                                                              base::Range range,
                                                              const String& text) {
    return df::allowKeystroke(field, range, text);
}

bool DeviceAddViewController::canPerformAction(const std::string&, const Id&) {
    return form::hideEditMenu();
}

void DeviceAddViewController::textFieldDone(const Id& sender) {
    auto field = std::dynamic_pointer_cast<ui::TextField>(sender);
    if (!field) return;
    // Steps to the next row and wraps around: with seven rows, row 6 gives (6 + 1) % 7 = 0.
    const int next = (field->tag() - df::kFirstTag + 1) % df::kRowCount;
    Ref<ui::TextField> target;
    // If the next row has no cell or no text field, target stays null and the keyboard just
    // closes.
    if (auto cell = tableView()->cellForRowAtIndexPath({0, next}))
        for (const auto& v : cell->contentView()->subviews())
            if (auto f = std::dynamic_pointer_cast<ui::TextField>(v)) target = f;
    field->resignFirstResponder();
    if (target) target->becomeFirstResponder();
}

void DeviceAddViewController::takeEditedText() {
    // Save can be tapped while a field is still being edited, before textFieldDidEndEditing has
    // stored its text.
    if (m_textFieldBeingEdited_)
        m_tempValues_[m_textFieldBeingEdited_->tag()] =
            m_textFieldBeingEdited_->text().isNil() ? String("") : m_textFieldBeingEdited_->text();
}

void DeviceAddViewController::close() {
    auto state = OrvoAppState::shared();
    // The application's navigation controller is preferred; the form's own is the fallback.
    auto nav = state && state->ovroNavViewController() ? state->ovroNavViewController()
                                                       : navigationController();
    if (!nav) return;
    nav->popViewControllerAnimated(true);
    // After the pop the top controller is the screen beneath, whose table must reload to show the
    // new device.
    if (auto top = std::dynamic_pointer_cast<ui::TableViewController>(nav->topViewController()))
        top->tableView()->reloadData();
}

void DeviceAddViewController::cancel(const Id&) {
    // Leaves the store and the shared list untouched.
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void DeviceAddViewController::save(const Id&) {
    takeEditedText();
    // A separate object, so a failed check or a refused save does not alter the pending device,
    // and the list gets a device of its own.
    auto device = base::make<model::DeviceInfo>();
    setDevideInfo(*device);
    if (!validateValue(*device)) return;
    // The channels must exist before the record is filled, because the loop below copies them from
    // this list.
    device->setChannelInfoArray(df::defaultChannels(device->nChannelNum()));

    STRU_DEVICE_INFOEX record;
    // No id is known yet; once AddDevice succeeds, the record's id is copied to the device.
    record.nDeviceID = -1;
    df::fillRecord(record, *device);
    record.nAlarmRcvFlag = device->nAlarmInfoRcvFlag();
    for (const auto& c : device->channelInfoArray()->snapshot())
        df::fillChannel(record.struChannelInfo[c->nChannelNo()], c->nChannelNo(), c->nStreamType(),
                        c->chChannelName());
    if (AddDevice(&record)) {
        device->setNDeviceID(record.nDeviceID);
        // The device joins the list only after it is stored, so the list holds no entry that the
        // database refused.
        if (m_deviceArray_) m_deviceArray_->add(device);
        close();
    } else {
        // Read directly after the failed call, before another store call can change it.
        const int error = GetLastError();
        base::systemLogf("Orvo->DeviceAddViewController::save AddDevice fail, error:%d", error);
        form::showWarning(error == DB_ERR_DEVICE_NAME_EXIST ? "Device name already exist"
                          : error == DB_ERR_MAX_DEVICE ? "A maximum of 100 devices can be added"
                          : error == DB_ERR_EXIST      ? "Device exist"
                                                       : "Add device failed");
    }
    // The DDNS server of this entry becomes the default of the next one,
    // also when the store refused the device.
    const String dns = device->chDNSAddr();
    // An entry without a DDNS server leaves the remembered one as it is.
    if (dns.isNil() || dns.isEmpty()) return;
    auto state = OrvoAppState::shared();
    if (!state) return;
    // The server is kept twice: here in memory, where viewWillAppear reads it, and below in the
    // user's database record.
    if (auto cfg = state->m_localCfgInfo()) cfg->setDnsAdress(dns);
    auto user = state->m_userInfo();
    if (!user) return;
    const std::string name = user->chUserName().utf8();
    STRU_LOCALCFG_INFO localCfg;
    // Reads the whole record first, so that writing it back changes only the one field.
    if (GetLocalCfg(name.c_str(), &localCfg)) {
        form::copyUTF8(localCfg.chReserve1, dns, df::kAddressLimit);
        ModifyLocalCfg(name.c_str(), &localCfg);
    }
}

}  // namespace orvo::app
