// What a device's login record and IP-channel configuration say about its
// channels: the SDK channel number of an app channel and the channel's
// enable byte, read only inside the records' fixed arrays; the channels a
// login bars. Shared by the device login and the screens.
#pragma once

#include <cstdint>

#include "DeviceInfo.h"

namespace orvo::app::channels {

// Byte 52 and byte 53 of the login record: the analogue channel count and
// the number of the first channel.
int analogCount(const model::DeviceInfo& device);
int firstChannel(const model::DeviceInfo& device);

// The SDK channel number of app channel n: F + n below the analogue count
// A, F + 32 + (n - A) from it on.
int32_t sdkChannel(const model::DeviceInfo& device, int n);

// The enable byte of app channel n in the IP-channel record: the analogue
// channel's byte below the analogue count, else the first byte of IP-channel
// entry n - A. A channel with no byte or entry of its own in the record (an
// analogue index of 32 or more, or 32 or more places past the analogue
// count) reads 0, disabled: the SDK's numbers for analogue channels from 32
// on are those of the IP channels, so such a channel cannot be told apart.
uint8_t enableByte(const model::DeviceInfo& device, int n);

// Whether the pickers show app channel n as offered: any channel of a
// device not logged in; with the IP-channel record read, an analogue
// channel whose byte is 1 and an IP channel whose byte is not 0; without
// it, the analogue channels only.
bool shownOffered(const model::DeviceInfo& device, int n);

// Run by the device login after every fresh login: reads the IP-channel
// record into the device's block and bars (bForbid) each stored channel
// below nChannelNum whose enable byte is 0; when the read fails, every
// channel from the analogue count on. Marks are never cleared. Sets
// bHaveIPChannel.
void barDisabledChannels(model::DeviceInfo& device, LONG userID);

}  // namespace orvo::app::channels
