// The one alarm manager: arms and disarms devices for alarm messages,
// turns the SDK's alarm messages into alarm items, keeps the newest 200 of
// them newest first, ends items that have been quiet for 10 seconds, and
// tells its single listener of every item the list gains. Everything but
// the SDK's callback runs on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AlarmInfo.h"
#include "AppTypes.h"
#include "DeviceInfo.h"
#include <orvo/base/Object.h>

namespace orvo::app {

// The alarm manager's listener.
class AlarmMgtDelegate {
public:
    virtual ~AlarmMgtDelegate() = default;
    // The item just put at index 0 of the manager's list; main thread.
    virtual void didReceiveAlarm(const Ref<AlarmInfo>& item) = 0;
};

class AlarmMgt : public base::Object {
    ORVO_OBJECT(AlarmMgt, base::Object)
public:
    // Results of setupAlarm.
    static constexpr int kArmed = 0;
    static constexpr int kLoginFailed = -1;
    static constexpr int kAlarmChanFailed = -2;
    // Results of closeAlarm.
    static constexpr int kClosed = 0;
    static constexpr int kCloseFailed = -1;

    static constexpr std::size_t kMaxAlarms = 200;
    // Seconds of quiet after which a live item ends.
    static constexpr int32_t kExpirySeconds = 10;

    static Ref<AlarmMgt> sharedInstance();

    // Arms the device, logging it in first when no screen has (8000 ms,
    // 3 attempts; a domain name resolved first). A device armed already has
    // its old alarm link closed first. 0 armed, -1 the address or the login
    // failed, -2 the device refused the arming. The receive flag becomes 1
    // or 0 and is stored. Blocks until the SDK answers.
    int setupAlarm(const Ref<model::DeviceInfo>& device);
    // Arms a device again whose login an edit ended: as setupAlarm, but a
    // failure leaves the receive flag set, so that the user's choice holds
    // for the next edit and the next start-up.
    int rearm(const Ref<model::DeviceInfo>& device);
    // Closes the device's alarm link and logs the device out: 0, the flag
    // cleared and stored; -1 when the SDK refused to close the link
    // (nothing changes).
    int closeAlarm(const Ref<model::DeviceInfo>& device);
    // Writes the device's stored fields and receive flag back to the store;
    // a refusal is shown as an alert.
    void updateDeviceInfo(const Ref<model::DeviceInfo>& device);
    // Files an item: a copy of it goes on top, unless a live item equal to
    // it is listed, whose time then moves to now.
    void saveAlarm(const Ref<AlarmInfo>& item);
    // Ends every live item quiet for 10 seconds or more: it becomes history
    // and an end item is filed on top.
    void alarmTimeoutCheck(const Id& timer);

    // Index 0 the newest; the screens empty it in place to clear alarms.
    ArrayRef<AlarmInfo> alarmInfoArray() const { return alarmInfoArray_; }
    void setAlarmInfoArray(const ArrayRef<AlarmInfo>& list) { alarmInfoArray_ = list; }
    // The single listener, held.
    void setAlarmMgtDelegate(const Id& listener);
    Id alarmMgtDelegate() const { return alarmMgtDelegate_; }

    // What the SDK's callback hands to the main thread: a copy of the
    // message and of the sender fields it is matched by.
    struct Message {
        long command = 0;
        std::vector<char> record;
        std::string address;
        long userID = -1;  // -1 when the SDK marked it not valid
        int32_t time = 0;
    };
    // Matches the sender with a flagged device and files the message's
    // items, in order (main thread).
    void handleMessage(const Message& message);
    // The items of one alarm record, in the order they are filed; none for
    // an unknown command or type, or a record shorter than its layout.
    static std::vector<Ref<AlarmInfo>> itemsOf(const Message& message);

    AlarmMgt() = default;

private:
    int arm(const Ref<model::DeviceInfo>& device, bool clearFlagOnFailure);

    Id alarmMgtDelegate_;
    ArrayRef<AlarmInfo> alarmInfoArray_ = base::makeArray<AlarmInfo>();
};

}  // namespace orvo::app
