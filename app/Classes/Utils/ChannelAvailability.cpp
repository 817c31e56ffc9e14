/*
 * Works out which channels a device offers and which number the SDK knows each by. App channels
 * are counted from 0, analogue ones first, and the analogue count of the login record decides on
 * which side an index falls. barDisabledChannels fills the IP-channel record and sets
 * bHaveIPChannel; enableByte and shownOffered then read what it left in the device.
 */
#include "ChannelAvailability.h"

#include <netsdk/NetSdk.h>

#include <algorithm>
#include <vector>

namespace orvo::app::channels {

int analogCount(const model::DeviceInfo& device) {
    const auto* info = device.lpDeviceInfo();
    return info ? info->channelCount : 0;
}

int firstChannel(const model::DeviceInfo& device) {
    const auto* info = device.lpDeviceInfo();
    return info ? info->firstChannel : 0;
}

int32_t sdkChannel(const model::DeviceInfo& device, int n) {
    const int a = analogCount(device);
    const int f = firstChannel(device);
    // With 4 analogue channels and first channel 1, app channel 2 becomes 3 and app channel 5
    // becomes 1 + 32 + 1 = 34.
    return n < a ? f + n : f + 32 + (n - a);
}

uint8_t enableByte(const model::DeviceInfo& device, int n) {
    const auto* cfg = device.lpIPConfigInfo();
    if (!cfg || n < 0) return 0;
    const int a = analogCount(device);
    if (n < a) {
        const auto index = static_cast<std::size_t>(n);
        return index < sizeof cfg->byAnalogChanEnable ? cfg->byAnalogChanEnable[index] : 0;
    }
    const auto entry = static_cast<std::size_t>(n - a);
    return entry < NET_DVR_MAX_IP_CHANNEL ? cfg->struIPChanInfo[entry].byEnable : 0;
}

bool shownOffered(const model::DeviceInfo& device, int n) {
    if (!device.bLogined()) return true;
    const int analog = analogCount(device);
    if (!device.bHaveIPChannel()) return n < analog;
    const uint8_t b = enableByte(device, n);
    return n < analog ? b == 1 : b != 0;
}

void barDisabledChannels(model::DeviceInfo& device, LONG userID) {
    DWORD returned = 0;
    auto& d = device;
    const bool read = NET_DVR_GetDVRConfig(userID, NET_DVR_GET_IPCHANNEL_V31, 0, d.lpIPConfigInfo(),
                                           model::DeviceInfo::kIPConfigSize, &returned) != 0;
    d.setBHaveIPChannel(read);
    const int analog = analogCount(device);
    const auto list = device.channelInfoArray() ? device.channelInfoArray()->snapshot()
                                                : std::vector<base::Ref<model::ChannelInfo>>{};
    // The device's channel number and its stored list can differ in length, so the loop stops at
    // the shorter one.
    const int count = std::min(device.nChannelNum(), static_cast<int>(list.size()));
    for (int i = 0; i < count; ++i) {
        const bool barred = read ? enableByte(device, i) == 0 : i >= analog;
        if (barred) list[static_cast<std::size_t>(i)]->setBForbid(true);
    }
}

}  // namespace orvo::app::channels
