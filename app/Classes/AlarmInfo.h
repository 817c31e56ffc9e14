// One entry of the alarm list: the start or the end of one alarm on one
// channel, disk or device of one device. Items live in memory only and are
// shared between the alarm manager and the alarm screens.
#pragma once

#include <cstdint>

#include "AppTypes.h"
#include <orvo/base/Object.h>

namespace orvo::app {

class AlarmInfo : public base::Object {
    ORVO_OBJECT(AlarmInfo, base::Object)
public:
    // Categories (alarmType).
    static constexpr int32_t kAlarmInput = 1;
    static constexpr int32_t kChannel = 2;
    static constexpr int32_t kDisk = 3;
    static constexpr int32_t kDevice = 4;

    // A started, live item of no category with empty texts, made now.
    AlarmInfo();

    // A new item with equal fields.
    Ref<AlarmInfo> copy() const;
    // Same class, start state, history flag, channel, message, address and
    // sending device; the category and the times play no part.
    bool isEqual(const Id& other) const;
    // The row text ("<device> <name> <channel> <n> <message> <state>"), or
    // nil for an item of no known category. Main thread only: the device
    // name comes from the application delegate's device list: the sending
    // device's, else that of the last device stored with the address.
    String getAlarmInfo() const;

    bool isAlarmStatusStart() const { return isAlarmStatusStart_; }
    void setIsAlarmStatusStart(bool on) { isAlarmStatusStart_ = on; }
    bool isHistory() const { return isHistory_; }
    void setIsHistory(bool on) { isHistory_ = on; }
    int32_t alarmType() const { return alarmType_; }
    void setAlarmType(int32_t t) { alarmType_ = t; }
    const String& channel() const { return channel_; }
    void setChannel(const String& s) { channel_ = s; }
    const String& alarmMessage() const { return alarmMessage_; }
    void setAlarmMessage(const String& s) { alarmMessage_ = s; }
    const String& sDeviceIP() const { return sDeviceIP_; }
    void setSDeviceIP(const String& s) { sDeviceIP_ = s; }
    // The stored id of the device whose alarm link received the item (its
    // login named it); 0 when only the address tells the sender.
    int32_t nDeviceID() const { return nDeviceID_; }
    void setNDeviceID(int32_t id) { nDeviceID_ = id; }
    // Seconds since 1970: the last repeat of a live item, the expiry of an
    // end item.
    int32_t time() const { return time_; }
    void setTime(int32_t t) { time_ = t; }
    // Seconds since 1970 when the item was made; an end item keeps its
    // start item's.
    int32_t startTime() const { return startTime_; }
    void setStartTime(int32_t t) { startTime_ = t; }

    // The current time in whole seconds since 1970, truncated toward zero.
    static int32_t now();

private:
    bool isAlarmStatusStart_ = true;
    bool isHistory_ = false;
    int32_t alarmType_ = 0;
    String channel_;
    String alarmMessage_;
    String sDeviceIP_;
    int32_t nDeviceID_ = 0;
    int32_t time_ = 0;
    int32_t startTime_ = 0;
};

}  // namespace orvo::app
