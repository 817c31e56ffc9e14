// How a device's channel index becomes the SDK's channel number, and which
// channels the device's IP-channel configuration shows as disabled.
#pragma once

#include <cstdint>
#include <optional>

#include "DeviceInfo.h"
#include "NetSdk.h"

namespace orvo::app::channels {

// The SDK channel of the 0-based channel index n: the first channel number
// plus n below the analogue count, else the first channel number + 32 +
// (n - analogue count). n is compared as a signed number.
LONG sdkChannel(const NET_DVR_LOGIN_DEVICEINFO& info, int n);

// The enable byte of channel index n in the 10660-byte IP-channel record
// (analogue: byte 9476 + n; IP: byte 0 of the 36-byte entry n - analogue
// count from 9508). Absent when the record has no byte for the channel.
std::optional<uint8_t> enableByte(const model::DeviceInfo& device, int n);

// After a login: marks the channels that the configuration read (or its
// failure) shows as disabled. Marks are only set, never cleared.
void markDisabledChannels(const model::DeviceInfo& device, bool readSucceeded);

}  // namespace orvo::app::channels
