// Shared pieces of the channel picker and channel configuration suites:
// the records the fake SDK answers with (login information, IP-channel
// configuration, compression configuration and ability) written by offset,
// and a launched app whose channel-configuration entry opens the picker.
#pragma once

#include <cstring>
#include <vector>

#include "ChannelConfigViewController.h"
#include "DeviceChannelViewController.h"
#include "ability_record.h"
#include "device_support.h"

namespace channeltest {

using namespace devicetest;

constexpr std::size_t kIPConfigSize = 10660;
constexpr std::size_t kAnalogEnable = 9476;
constexpr std::size_t kIPChannels = 9508;
constexpr std::size_t kCompressionSize = 116;
constexpr std::size_t kMainBlock = 4;
constexpr std::size_t kSubBlock = 88;

// The login information with its analogue count (byte 52) and first channel (byte 53).
inline NET_DVR_LOGIN_DEVICEINFO loginInfo(int analog, int first) {
    NET_DVR_LOGIN_DEVICEINFO info;
    std::memset(&info, 0, sizeof info);
    auto* bytes = reinterpret_cast<unsigned char*>(&info);
    bytes[52] = static_cast<unsigned char>(analog);
    bytes[53] = static_cast<unsigned char>(first);
    return info;
}

// An IP-channel record with these analogue and IP channels enabled.
inline std::vector<uint8_t> ipConfig(const std::vector<int>& analogOn,
                                     const std::vector<int>& ipOn) {
    std::vector<uint8_t> r(kIPConfigSize, 0);
    const uint32_t size = kIPConfigSize;
    std::memcpy(r.data(), &size, 4);
    for (int i : analogOn) r[kAnalogEnable + static_cast<std::size_t>(i)] = 1;
    for (int j : ipOn) r[kIPChannels + 36 * static_cast<std::size_t>(j)] = 1;
    return r;
}

// The six settings of a stream block.
struct Block {
    uint8_t streamType, resolution, bitrateType, quality;
    uint32_t bitrate, frameRate;
};

// A compression record whose every byte outside the six settings of the
// two blocks carries a pattern, so that a write shows what it passed on.
inline std::vector<uint8_t> compression(const Block& main, const Block& sub) {
    std::vector<uint8_t> r(kCompressionSize);
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(0xA0 + i * 7);
    const uint32_t size = kCompressionSize;
    std::memcpy(r.data(), &size, 4);
    for (auto [at, b] : {std::pair{kMainBlock, main}, std::pair{kSubBlock, sub}}) {
        r[at] = b.streamType;
        r[at + 1] = b.resolution;
        r[at + 2] = b.bitrateType;
        r[at + 3] = b.quality;
        std::memcpy(&r[at + 4], &b.bitrate, 4);
        std::memcpy(&r[at + 8], &b.frameRate, 4);
    }
    return r;
}

inline const Block kMain{1, 19, 0, 2, 23, 13};
inline const Block kSub{0, 1, 1, 3, 5, 12};

// The ability the suites' device reports.
inline abilitytest::Record ability() {
    abilitytest::Record r;
    r.lists(5)
        .list(0, 1, {{3, "4CIF"}, {19, "HD720p"}})
        .list(1, 2, {{1, "CIF"}, {2, "QCIF"}})
        .list(2, 4, {{7, "4"}, {12, "12"}, {13, "25"}})
        .list(3, 5, {{0, "VBR"}, {1, "CBR"}})
        .list(4, 6, {{2, "32K"}, {5, "64K"}, {23, "2048K"}, {-1, "SelfDef"}});
    return r;
}

class ChannelTest : public DeviceScreenTest {
protected:
    // The device at 127.0.0.1 with A analogue channels from F, all enabled,
    // the records above and the ability.
    void answerAs(int analog, int first, const std::vector<int>& ipOn = {}) {
        fake::setLoginDeviceInfo("127.0.0.1", loginInfo(analog, first));
        std::vector<int> analogOn;
        for (int i = 0; i < analog; ++i) analogOn.push_back(i);
        fake::setConfigBytes(NET_DVR_GET_IPCHANNEL_V31, ipConfig(analogOn, ipOn));
        fake::setConfigBytes(NET_DVR_GET_COMPRESSION_V30, compression(kMain, kSub));
        const auto record = ability();
        fake::setAbilityBytes(std::vector<uint8_t>(record.bytes().begin(), record.bytes().end()));
    }
    Ref<app::DeviceChannelViewController> openPicker() {
        picker_ = openEntry<app::DeviceChannelViewController>(4);
        return picker_;
    }
    // Taps a channel of style 1 and waits for the read to hand back.
    void readChannel(int section, int channel) {
        if (!picker_->isExpanded(section)) driver().selectRow(picker_->m_tableView, {section, 0});
        driver().selectRow(picker_->m_tableView, {section, channel + 1});
        EXPECT_TRUE(driver().waitFor([&] { return !picker_->m_activeView->isAnimating(); }, 20));
        driver().runPending();
    }
    Ref<app::ChannelConfigViewController> configScreen() {
        return std::dynamic_pointer_cast<app::ChannelConfigViewController>(
            driver().topController());
    }
    Ref<app::DeviceChannelViewController> picker_;
};

}  // namespace channeltest
