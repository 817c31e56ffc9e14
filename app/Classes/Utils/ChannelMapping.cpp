/*
 * Translates channel indexes into SDK numbers and sets the forbid mark on channels found to be
 * disabled. enableByte reads the IP-channel record by raw byte offset and answers nothing where no
 * byte belongs to the channel. After a successful read markDisabledChannels acts only on a byte
 * that is present and 0; after a failed one it marks the channels past the analogue count. Without
 * a login record there is no analogue count, and nothing is marked.
 */
#include "Utils/ChannelMapping.h"

namespace orvo::app::channels {

namespace {

// The 32 analogue bytes end at 9476 + 32 = 9508, where the entries begin, and those end at 9508 +
// 32 * 36 = 10660, the record's size.
constexpr std::size_t kAnalogueEnable = 9476;
constexpr std::size_t kIPChannelEntries = 9508;
constexpr std::size_t kIPChannelEntrySize = 36;
constexpr int kEntries = 32;

void forbid(const model::DeviceInfo& device, int i) {
    auto list = device.channelInfoArray();
    if (!list || i < 0 || static_cast<std::size_t>(i) >= list->count()) return;
    if (auto c = list->objectAt(static_cast<std::size_t>(i))) c->setBForbid(true);
}

}  // namespace

LONG sdkChannel(const NET_DVR_LOGIN_DEVICEINFO& info, int n) {
    const int analogue = info.channelCount;
    const int first = info.firstChannel;
    if (n < analogue) return first + n;
    return first + 32 + (n - analogue);
}

std::optional<uint8_t> enableByte(const model::DeviceInfo& device, int n) {
    const auto* record = reinterpret_cast<const uint8_t*>(device.lpIPConfigInfo());
    const auto* info = device.lpDeviceInfo();
    if (!record || !info || n < 0) return std::nullopt;
    const int analogue = info->channelCount;
    std::size_t at = 0;
    if (n < analogue) {
        if (n >= kEntries) return std::nullopt;
        at = kAnalogueEnable + static_cast<std::size_t>(n);
    } else {
        const int entry = n - analogue;
        if (entry >= kEntries) return std::nullopt;
        // With 4 analogue channels, index 5 is entry 1, whose byte is at 9508 + 36 = 9544.
        at = kIPChannelEntries + kIPChannelEntrySize * static_cast<std::size_t>(entry);
    }
    if (at >= model::DeviceInfo::kIPConfigSize) return std::nullopt;
    return record[at];
}

void markDisabledChannels(const model::DeviceInfo& device, bool readSucceeded) {
    const auto* info = device.lpDeviceInfo();
    if (!info) return;
    const int analogue = info->channelCount;
    const int count = device.nChannelNum();
    if (!readSucceeded) {
        for (int i = analogue; i < count; ++i) forbid(device, i);
        return;
    }
    // A channel without an enable byte in the record is left as it is.
    const int analogueShown = count < analogue ? count : analogue;
    for (int i = 0; i < analogueShown; ++i)
        if (auto b = enableByte(device, i); b && *b == 0) forbid(device, i);
    for (int i = analogue; i < count; ++i)
        if (auto b = enableByte(device, i); b && *b == 0) forbid(device, i);
}

}  // namespace orvo::app::channels
