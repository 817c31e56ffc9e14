#include "AlarmMgt.h"

#include <vector>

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

// Writes the device's receive flag back to the store, keeping everything
// else of its stored row (the serial number, which the model does not
// carry, included).
void storeDevice(const model::DeviceInfo& d) {
    std::vector<STRU_DEVICE_INFOEX> list(DB_MAX_DEVICE_NUM);
    int count = 0;
    if (!GetDeviceListEx(list.data(), &count)) {
        base::systemLogf("Orvo->AlarmMgt::storeDevice read fail, errorCode:%d", GetLastError());
        return;
    }
    for (int i = 0; i < count && i < DB_MAX_DEVICE_NUM; ++i) {
        STRU_DEVICE_INFOEX& r = list[static_cast<std::size_t>(i)];
        if (r.nDeviceID != d.nDeviceID()) continue;
        r.nAlarmRcvFlag = d.nAlarmInfoRcvFlag();
        if (!ModifyDevice(&r))
            base::systemLogf("Orvo->AlarmMgt::storeDevice fail, errorCode:%d", GetLastError());
        return;
    }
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
