#include "DeviceEditViewController.h"

#include "AlarmMgt.h"
#include "CDeviceLoginService.h"
#include <dbstore/DBInterface.h>
#include "OrvoAppDelegate.h"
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
    if (m_tempValues_.count(df::kTagRegMode))
        m_tempValues_[df::kTagRegMode] = df::regModeText(m_iRegType_);
    if (m_iRegType_ == df::kRegDDNS && d.nRegType() != df::kRegDDNS) {
        String remembered("");
        if (auto delegate = OrvoAppDelegate::shared())
            if (auto cfg = delegate->m_localCfgInfo())
                if (!cfg->dnsAdress().isNil()) remembered = cfg->dnsAdress();
        m_tempValues_[df::kTagAddress] = remembered;
        m_tempValues_[df::kTagPort] = String("80");
    } else {
        m_tempValues_[df::kTagAddress] =
            m_iRegType_ == df::kRegDDNS ? d.chDNSAddr() : d.chDeviceAddr();
        m_tempValues_[df::kTagPort] = String::format("%d", d.nDevicePort());
    }
    m_fieldCurLabels_ = m_iRegType_ == df::kRegDDNS ? &m_fieldDDNSLabels_ : &m_fieldLabels_;
    tableView()->reloadData();
    ui::TableViewController::viewWillAppear(animated);
}

void DeviceEditViewController::viewWillDisappear(bool animated) {
    if (m_textFieldBeingEdited_) m_textFieldBeingEdited_->resignFirstResponder();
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
    takeEditedText();
    const auto device = m_deviceInfo_;
    auto candidate = base::make<model::DeviceInfo>();
    candidate->setNDeviceID(device->nDeviceID());
    candidate->setChDeviceName(device->chDeviceName());
    candidate->setNRegType(device->nRegType());
    candidate->setChDeviceAddr(device->chDeviceAddr());
    candidate->setNDevicePort(device->nDevicePort());
    candidate->setChLoginName(device->chLoginName());
    candidate->setChPassWord(device->chPassWord());
    candidate->setNChannelNum(device->nChannelNum());
    candidate->setChDNSAddr(device->chDNSAddr());
    auto shared = base::makeArray<model::ChannelInfo>();
    if (auto channels = device->channelInfoArray()) {
        auto all = channels->snapshot();
        for (std::size_t i = 0;
             i < all.size() && i < static_cast<std::size_t>(device->nChannelNum()); ++i)
            shared->add(all[i]);
    }
    candidate->setChannelInfoArray(shared);
    setDevideInfo(*candidate);

    const auto differs = [](const String& a, const String& b) { return a.utf16() != b.utf16(); };
    const bool countChanged = candidate->nChannelNum() != device->nChannelNum();
    const bool changed = differs(candidate->chDeviceName(), device->chDeviceName()) ||
                         candidate->nRegType() != device->nRegType() ||
                         differs(candidate->chDeviceAddr(), device->chDeviceAddr()) ||
                         candidate->nDevicePort() != device->nDevicePort() ||
                         differs(candidate->chLoginName(), device->chLoginName()) ||
                         differs(candidate->chPassWord(), device->chPassWord()) || countChanged ||
                         differs(candidate->chDNSAddr(), device->chDNSAddr());
    if (!validateValue(*candidate)) return;
    if (!changed) return close();

    const int id = device->nDeviceID();
    const int count = candidate->nChannelNum();
    STRU_DEVICE_INFOEX record;
    record.nDeviceID = id;
    df::fillRecord(record, *candidate);
    record.nAlarmRcvFlag = device->nAlarmInfoRcvFlag();
    if (!countChanged) {
        for (const auto& c : shared->snapshot())
            if (c->nChannelNo() >= 0 && c->nChannelNo() < df::kMaxChannels)
                df::fillChannel(record.struChannelInfo[c->nChannelNo()], c->nChannelNo(),
                                c->nStreamType(), c->chChannelName());
    } else {
        for (int i = 0; i < count; ++i)
            df::fillChannel(record.struChannelInfo[i], i, 2, df::channelName(i));
    }
    if (!ModifyDevice(&record)) {
        const int error = GetLastError();
        base::systemLogf("Orvo->DeviceEditViewController::save ModifyDevice fail, error:%d", error);
        form::showWarning(error == DB_ERR_EXIST               ? "Device exist"
                          : error == DB_ERR_DEVICE_NAME_EXIST ? "Device name already exist"
                                                              : "Add device failed");
        return;
    }

    bool connection = false;
    device->setNRegType(candidate->nRegType());
    if (candidate->nRegType() == df::kRegDDNS) {
        if (differs(candidate->chDNSAddr(), device->chDNSAddr())) {
            connection = true;
            device->setChDNSAddr(candidate->chDNSAddr());
        }
        if (differs(candidate->chDeviceName(), device->chDeviceName())) connection = true;
    }
    device->setChDeviceName(candidate->chDeviceName());
    if (differs(candidate->chDeviceAddr(), device->chDeviceAddr())) {
        connection = true;
        device->setChDeviceAddr(candidate->chDeviceAddr());
    }
    if (candidate->nDevicePort() != device->nDevicePort()) {
        connection = true;
        device->setNDevicePort(candidate->nDevicePort());
    }
    if (connection) {
        RemoveFromGroupByModify(id, 0);
        ModifyBookMark(id, 0);
    } else if (countChanged) {
        RemoveFromGroupByModify(id, count);
        ModifyBookMark(id, count);
    }
    if (countChanged) device->setChannelInfoArray(df::defaultChannels(count));
    const bool loginChanged =
        connection || differs(candidate->chLoginName(), device->chLoginName()) ||
        differs(candidate->chPassWord(), device->chPassWord()) || countChanged;
    // The logout closes the alarm channel with every other link of the user;
    // an armed device is armed again with what it now has, also when an
    // earlier edit left it where it could not be armed.
    if (device->bLogined() && loginChanged) CDeviceLoginService::shared().logout(device);
    device->setNChannelNum(count);
    device->setChLoginName(candidate->chLoginName());
    device->setChPassWord(candidate->chPassWord());
    device->setChDNSAddr(candidate->chDNSAddr());
    if (loginChanged && device->nAlarmInfoRcvFlag() != 0) AlarmMgt::sharedInstance()->rearm(device);
    close();
}

}  // namespace orvo::app
