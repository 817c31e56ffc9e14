// Model objects for the live view suites: a device with its channels
// "Channel 1" ... on the sub stream, as the device list holds them.
#pragma once

#include <string>

#include "DeviceInfo.h"

namespace livetest {

// Builds a logged-out device whose channel list is filled in order, so that a channel's position
// in the list equals its number and the lookup below can index by it.
inline orvo::base::Ref<orvo::model::DeviceInfo> device(const std::string& address, int channels,
                                                       int id = 1, const char* name = "Gate",
                                                       const char* password = "Dev_pw_51") {
    using orvo::base::String;
    auto d = orvo::base::make<orvo::model::DeviceInfo>();
    d->setNDeviceID(id);
    d->setChDeviceName(String(name));
    d->setChDeviceAddr(String::fromUTF8(address));
    // Only a default: a test that connects to a simulated device overwrites it with the
    // simulator's port.
    d->setNDevicePort(8000);
    d->setChLoginName(String("admin"));
    d->setChPassWord(String(password));
    d->setNChannelNum(channels);
    // Login ids start at 0, so -1 marks a device without a login.
    d->setLUserID(-1);
    auto list = orvo::base::make<orvo::base::MutableArray<orvo::model::ChannelInfo>>();
    for (int i = 0; i < channels; ++i) {
        auto c = orvo::base::make<orvo::model::ChannelInfo>();
        // Numbers count from 0 but names from 1: with four channels, the last is number 3,
        // "Channel 4".
        c->setNChannelNo(i);
        c->setChChannelName(String::format("Channel %d", i + 1));
        c->setNStreamType(2);
        list->add(c);
    }
    d->setChannelInfoArray(list);
    return d;
}

// Here n is the zero-based list position and must be below the channel count; a negative n would
// turn into a huge index in the cast.
inline orvo::base::Ref<orvo::model::ChannelInfo> channel(
    const orvo::base::Ref<orvo::model::DeviceInfo>& d, int n) {
    return d->channelInfoArray()->objectAt(static_cast<std::size_t>(n));
}

}  // namespace livetest
