// The one alarm manager: arms and disarms devices for alarm messages and
// tells its single listener of new alarms and network errors.
#pragma once

#include "AppTypes.h"
#include "DeviceInfo.h"
#include "orvo/base/Object.h"

namespace orvo::app {

class AlarmMgt : public base::Object {
    ORVO_OBJECT(AlarmMgt, base::Object)
public:
    // Results of setupAlarm.
    static constexpr int kArmed = 0;
    static constexpr int kLoginFailed = -1;
    static constexpr int kAlarmChanFailed = -2;

    static Ref<AlarmMgt> sharedInstance();

    // Arms the device on the caller's thread, logging it in first when it
    // is not (8000 ms, 3 attempts; a domain name resolved first). 0 armed,
    // -1 the address or the login failed, -2 opening the alarm channel
    // failed. The device's receive flag becomes 1 or 0 and is stored.
    int setupAlarm(const Ref<model::DeviceInfo>& device);
    // Closes the device's alarm channel; its handle becomes -1.
    void closeAlarm(const Ref<model::DeviceInfo>& device);
    // The repeating 2-second check that ends alarms 10 seconds old or more.
    void alarmTimeoutCheck(const Id& timer);

    // The single listener, retained.
    void setAlarmMgtDelegate(const Id& listener);
    Id alarmMgtDelegate() const;

    AlarmMgt() = default;

private:
    mutable std::mutex mutex_;
    Id delegate_;
};

}  // namespace orvo::app
