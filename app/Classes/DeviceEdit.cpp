/*
 * Carries an edit from the form to the store and from there into the shared device object.
 * candidate makes the copy the form writes to, differs tells whether anything was edited, and
 * apply stores the result. apply touches the live object only after ModifyDevice has succeeded,
 * and compares each old value before overwriting it, since those comparisons decide what happens
 * to favourites, bookmarks, channels, login and alarm arming.
 */
#include "DeviceEdit.h"

#include <utility>

#include "AlarmMgt.h"
#include "CDeviceLoginService.h"
#include "Utils/DeviceForm.h"
#include "Utils/FormSupport.h"

namespace orvo::app::deviceedit {

namespace {

using model::DeviceInfo;
namespace df = deviceform;

// The editable fields, each once: accessor and setter.
using Text = std::pair<String (DeviceInfo::*)() const, void (DeviceInfo::*)(const String&)>;
using Number = std::pair<int32_t (DeviceInfo::*)() const, void (DeviceInfo::*)(int32_t)>;
// candidate and differs loop over these two tables, so an entry added here is copied and compared
// at once. apply names its fields one by one and needs its own line for a new one.
const Text kTexts[] = {
    {&DeviceInfo::chDeviceName, &DeviceInfo::setChDeviceName},
    {&DeviceInfo::chDeviceAddr, &DeviceInfo::setChDeviceAddr},
    {&DeviceInfo::chLoginName, &DeviceInfo::setChLoginName},
    {&DeviceInfo::chPassWord, &DeviceInfo::setChPassWord},
    {&DeviceInfo::chDNSAddr, &DeviceInfo::setChDNSAddr},
};
const Number kNumbers[] = {
    {&DeviceInfo::nRegType, &DeviceInfo::setNRegType},
    {&DeviceInfo::nDevicePort, &DeviceInfo::setNDevicePort},
    {&DeviceInfo::nChannelNum, &DeviceInfo::setNChannelNum},
};

// Compares UTF-16 units, so "Cam" and "cam" count as different.
bool differ(const String& a, const String& b) {
    return a.utf16() != b.utf16();
}

}  // namespace

// The array is new but its channel objects are shared, so a change made to a channel through the
// copy also reaches the stored device's list.
Ref<DeviceInfo> candidate(const DeviceInfo& device) {
    auto c = base::make<DeviceInfo>();
    c->setNDeviceID(device.nDeviceID());
    for (const auto& [get, set] : kTexts) ((*c).*set)((device.*get)());
    for (const auto& [get, set] : kNumbers) ((*c).*set)((device.*get)());
    auto shared = base::makeArray<model::ChannelInfo>();
    if (auto channels = device.channelInfoArray()) {
        const auto all = channels->snapshot();
        // Stops at the shorter of the two: 8 channels with a count of 4 share four, 2 channels
        // with a count of 4 share two.
        for (std::size_t i = 0;
             i < all.size() && i < static_cast<std::size_t>(device.nChannelNum()); ++i)
            shared->add(all[i]);
    }
    c->setChannelInfoArray(shared);
    return c;
}

bool differs(const DeviceInfo& a, const DeviceInfo& b) {
    for (const auto& [get, set] : kTexts)
        if (differ((a.*get)(), (b.*get)())) return true;
    for (const auto& [get, set] : kNumbers)
        if ((a.*get)() != (b.*get)()) return true;
    return false;
}

int apply(const Ref<DeviceInfo>& device, const DeviceInfo& edited) {
    const int id = device->nDeviceID();
    const int count = edited.nChannelNum();
    const bool countChanged = count != device->nChannelNum();
    STRU_DEVICE_INFOEX record;
    record.nDeviceID = id;
    df::fillRecord(record, edited);
    // Taken from the live device, because candidate does not copy the alarm flag.
    record.nAlarmRcvFlag = device->nAlarmInfoRcvFlag();
    // With the count unchanged, names and stream types are kept. The slot is the channel's own
    // number, not its place in the list, so a number outside 0 to kMaxChannels - 1 is skipped.
    if (!countChanged) {
        if (auto channels = edited.channelInfoArray())
            for (const auto& c : channels->snapshot())
                if (c->nChannelNo() >= 0 && c->nChannelNo() < df::kMaxChannels)
                    df::fillChannel(record.struChannelInfo[c->nChannelNo()], c->nChannelNo(),
                                    c->nStreamType(), c->chChannelName());
    } else {
        // A new count discards the old names and stream types: slots 0 to count - 1 get default
        // names and stream type 2.
        for (int i = 0; i < count; ++i)
            df::fillChannel(record.struChannelInfo[i], i, 2, df::channelName(i));
    }
    // Failure returns here, before any setter has run. The -1 stands in when no error code is set,
    // since 0 means success to the caller.
    if (!ModifyDevice(&record)) {
        const int error = GetLastError();
        return error != 0 ? error : -1;
    }

    // In DDNS mode the name is the alias the address server is asked for.
    bool connection = false;
    device->setNRegType(edited.nRegType());
    // Server and alias count as the connection only in DDNS mode; renaming a device in another
    // mode leaves its login and favourites alone.
    if (edited.nRegType() == df::kRegDDNS) {
        if (differ(edited.chDNSAddr(), device->chDNSAddr())) {
            connection = true;
            device->setChDNSAddr(edited.chDNSAddr());
        }
        if (differ(edited.chDeviceName(), device->chDeviceName())) connection = true;
    }
    device->setChDeviceName(edited.chDeviceName());
    if (differ(edited.chDeviceAddr(), device->chDeviceAddr())) {
        connection = true;
        device->setChDeviceAddr(edited.chDeviceAddr());
    }
    if (edited.nDevicePort() != device->nDevicePort()) {
        connection = true;
        device->setNDevicePort(edited.nDevicePort());
    }
    // A new connection outranks a new count. Going from 8 to 4 channels at the same address passes
    // 4; with a new address as well, 0 is passed and nothing is kept.
    if (connection) {
        RemoveFromGroupByModify(id, 0);
        ModifyBookMark(id, 0);
    } else if (countChanged) {
        RemoveFromGroupByModify(id, count);
        ModifyBookMark(id, count);
    }
    if (countChanged) device->setChannelInfoArray(df::defaultChannels(count));
    // Must be worked out before the setters below, which would make old and new values equal.
    const bool loginChanged = connection || differ(edited.chLoginName(), device->chLoginName()) ||
                              differ(edited.chPassWord(), device->chPassWord()) || countChanged;
    // The logout closes the alarm channel with every other link of the user;
    // an armed device is armed again with what it now has, also when an
    // earlier edit left it where it could not be armed.
    if (device->bLogined() && loginChanged) CDeviceLoginService::shared().logout(device);
    device->setNChannelNum(count);
    device->setChLoginName(edited.chLoginName());
    device->setChPassWord(edited.chPassWord());
    // Outside DDNS mode the server address is stored here without counting as a new connection.
    device->setChDNSAddr(edited.chDNSAddr());
    // Comes last, so that arming uses the new login and channel count.
    if (loginChanged && device->nAlarmInfoRcvFlag() != 0) AlarmMgt::sharedInstance()->rearm(device);
    return 0;
}

}  // namespace orvo::app::deviceedit
