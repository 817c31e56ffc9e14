/*
 * Holds the data of one alarm entry and turns it into the row text. AlarmMgt fills the fields and
 * uses isEqual to recognise a repeat of a listed alarm, so a field added to that comparison
 * changes which alarms merge. getAlarmInfo reads the shared device list at the time of the call,
 * so the text follows a renamed device.
 */
#include "AlarmInfo.h"

#include <cmath>
#include <vector>

#include "DeviceInfo.h"
#include "OrvoAppState.h"
#include <orvo/base/Date.h>
#include <orvo/base/Settings.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(AlarmInfo, base::Object, [](base::ClassInfo&) {})

namespace {

// Texts by content; an absent text reads as empty.
bool sameText(const String& a, const String& b) {
    return a.utf16() == b.utf16();
}

}  // namespace

int32_t AlarmInfo::now() {
    return static_cast<int32_t>(std::trunc(base::Date::now().secondsSince1970));
}

AlarmInfo::AlarmInfo() : channel_(""), alarmMessage_(""), sDeviceIP_("") {
    time_ = now();
    startTime_ = now();
}

Ref<AlarmInfo> AlarmInfo::copy() const {
    auto c = base::make<AlarmInfo>();
    c->isAlarmStatusStart_ = isAlarmStatusStart_;
    c->isHistory_ = isHistory_;
    c->alarmType_ = alarmType_;
    c->channel_ = String::fromUTF16(channel_.utf16());
    c->alarmMessage_ = String::fromUTF16(alarmMessage_.utf16());
    c->sDeviceIP_ = String::fromUTF16(sDeviceIP_.utf16());
    c->nDeviceID_ = nDeviceID_;
    c->time_ = time_;
    c->startTime_ = startTime_;
    return c;
}

bool AlarmInfo::isEqual(const Id& other) const {
    auto* o = dynamic_cast<const AlarmInfo*>(other.get());
    // The cast also admits subclasses; comparing the class records narrows the match to exactly
    // the same class.
    if (!o || &o->classInfo() != &classInfo()) return false;
    return isAlarmStatusStart_ == o->isAlarmStatusStart_ && isHistory_ == o->isHistory_ &&
           sameText(channel_, o->channel_) && sameText(alarmMessage_, o->alarmMessage_) &&
           sameText(sDeviceIP_, o->sDeviceIP_) && nDeviceID_ == o->nDeviceID_;
}

String AlarmInfo::getAlarmInfo() const {
    // The address is the fallback name, kept when neither search below finds a device.
    String name = sDeviceIP_;
    bool named = false;
    std::vector<Ref<model::DeviceInfo>> devices;
    if (auto d = OrvoAppState::shared())
        if (auto list = d->m_deviceArray()) devices = list->snapshot();
    // Devices behind one router, or several units on one host, share an
    // address: the device whose alarm link received the item names it.
    if (nDeviceID_ != 0)
        for (const auto& device : devices)
            if (device->nDeviceID() == nDeviceID_) {
                name = device->chDeviceName();
                named = true;
                break;
            }
    // There is no break, so the last match wins: with Gate and Yard stored in that order at one
    // address, the row says Yard.
    if (!named)
        for (const auto& device : devices)
            if (sameText(device->chDeviceAddr(), sDeviceIP_)) name = device->chDeviceName();
    const String state = base::localized(isAlarmStatusStart_ ? "alarm start" : "alarm end");
    const String device = base::localized("alarm device");
    switch (alarmType_) {
        case kAlarmInput:
        case kChannel:
            return String::format("%@ %@ %@ %@ %@ %@", device, name,
                                  base::localized("alarm channel"), channel_, alarmMessage_, state);
        case kDisk:
            // AlarmMgt::itemsOf makes a disk item without a number when the record flags no disk;
            // the number and its label are then left out.
            if (channel_.isEmpty())
                return String::format("%@ %@ %@ %@", device, name, alarmMessage_, state);
            return String::format("%@ %@ %@ %@ %@ %@", device, name, base::localized("hard disk"),
                                  channel_, alarmMessage_, state);
        case kDevice:
            return String::format("%@ %@ %@ %@", device, name, alarmMessage_, state);
        default:
            return String();
    }
}

}  // namespace orvo::app
