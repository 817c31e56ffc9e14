#include "AlarmMgt.h"

#include <cstring>

#include "CDeviceLoginService.h"
#include "CScopePool.h"
#include "DBInterface.h"
#include "NetSdk.h"
#include "NetSdkAlarm.h"
#include "orvo/base/Log.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(AlarmMgt, base::Object, [](base::ClassInfo& c) {
    c.action("alarmTimeoutCheck:", &AlarmMgt::alarmTimeoutCheck);
})

namespace {

constexpr DWORD kGetIPChannelV31 = 1060;

void copyText(char* field, std::size_t width, const String& text) {
    const std::string bytes = text.utf8();
    std::memset(field, 0, width);
    std::memcpy(field, bytes.data(), std::min(bytes.size(), width - 1));
}
template <std::size_t N>
void copyText(char (&field)[N], const String& text) {
    copyText(field, N, text);
}

// Writes the device's stored fields (with its receive flag) back to the store.
void storeDevice(const model::DeviceInfo& d) {
    STRU_DEVICE_INFOEX r;
    r.nDeviceID = d.nDeviceID();
    copyText(r.chDeviceName, d.chDeviceName());
    r.nRegType = d.nRegType();
    copyText(r.chDeviceAddr, d.chDeviceAddr());
    r.nDevicePort = d.nDevicePort();
    copyText(r.chLoginName, d.chLoginName());
    copyText(r.chPassWord, d.chPassWord());
    r.nChannelNum = d.nChannelNum();
    r.nDomainID = d.nDomainID();
    copyText(r.chDDNSAddr, d.chDNSAddr());
    r.nAlarmRcvFlag = d.nAlarmInfoRcvFlag();
    r.nMsgPushRcvFlag = d.nMsgPushRcvFlag();
    if (auto channels = d.channelInfoArray()) {
        const auto list = channels->snapshot();
        for (std::size_t i = 0; i < list.size() && i < 64; ++i) {
            r.struChannelInfo[i].nChannelNo = list[i]->nChannelNo();
            copyText(r.struChannelInfo[i].chChannelName, list[i]->chChannelName());
            r.struChannelInfo[i].nStreamType = list[i]->nStreamType();
        }
    }
    if (!ModifyDevice(&r))
        base::systemLogf("Orvo->AlarmMgt::storeDevice fail, errorCode:%d", GetLastError());
}

void alarmMessage(LONG command, NET_DVR_ALARMER*, char*, DWORD length, void*) {
    CScopePool pool;
    base::systemLogf("Orvo->AlarmMgt::alarmMessage command:0x%x length:%u",
                     static_cast<unsigned>(command), length);
}

}  // namespace

Ref<AlarmMgt> AlarmMgt::sharedInstance() {
    static Ref<AlarmMgt> instance = base::make<AlarmMgt>();
    return instance;
}

int AlarmMgt::setupAlarm(const Ref<model::DeviceInfo>& device) {
    if (!device) return kLoginFailed;
    CDeviceLoginService::Request request;
    request.connectTime = std::make_pair(DWORD{8000}, DWORD{3});
    request.afterLogin = [](const Ref<model::DeviceInfo>& d, LONG userID) {
        DWORD returned = 0;
        d->setBHaveIPChannel(NET_DVR_GetDVRConfig(userID, kGetIPChannelV31, 0, d->lpIPConfigInfo(),
                                                  model::DeviceInfo::kIPConfigSize,
                                                  &returned) != 0);
    };
    const auto login = CDeviceLoginService::shared().login(device, request);
    int result = kArmed;
    if (!login.ok()) {
        result = kLoginFailed;
    } else {
        NET_DVR_SetDVRMessageCallBack_V30(alarmMessage, this);
        const LONG handle = NET_DVR_SetupAlarmChan_V30(login.userID);
        device->setLAlarmHandle(handle < 0 ? -1 : handle);
        if (handle < 0) {
            result = kAlarmChanFailed;
            base::systemLogf(
                "Orvo->AlarmMgt::setupAlarm NET_DVR_SetupAlarmChan_V30 fail, "
                "error:%u",
                NET_DVR_GetLastError());
        }
    }
    device->setNAlarmInfoRcvFlag(result == kArmed ? 1 : 0);
    storeDevice(*device);
    return result;
}

void AlarmMgt::closeAlarm(const Ref<model::DeviceInfo>& device) {
    if (!device) return;
    const LONG handle = device->lAlarmHandle();
    device->setLAlarmHandle(-1);
    if (handle >= 0) NET_DVR_CloseAlarmChan_V30(handle);
}

void AlarmMgt::alarmTimeoutCheck(const Id&) {
    // No alarm is kept yet, so none can time out.
}

void AlarmMgt::setAlarmMgtDelegate(const Id& listener) {
    std::lock_guard lock(mutex_);
    delegate_ = listener;
}

Id AlarmMgt::alarmMgtDelegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

}  // namespace orvo::app
