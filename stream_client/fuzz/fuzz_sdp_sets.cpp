// libFuzzer target: the parameter sets of a description's video track and
// the packets they are put in front of. The input is a u16 big-endian
// length, the description, then packets each led by a u16 big-endian
// length; a description without sets gives the track two of its own.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "RTPParser/SdpParameterSets.h"
#include "RtspParser/SdpParser.h"

namespace {

void Sum(void* ctx, char* data, int32_t len) {
    auto* sum = static_cast<unsigned*>(ctx);
    for (int32_t i = 0; i < len; ++i) {
        *sum += static_cast<uint8_t>(data[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    size_t text = (size_t{data[0]} << 8) | data[1];
    if (text > size - 2) {
        text = size - 2;
    }
    stc::SdpResult sdp;
    std::vector<std::vector<uint8_t>> sets = {{0x67, 0x42, 0x00, 0x1E}, {0x68, 0xCE}};
    int type = 96;
    if (stc::ParseSdp(0, reinterpret_cast<const char*>(data + 2), text, &sdp) == stc::kSdpOk &&
        !sdp.videoSets.empty()) {
        sets = sdp.videoSets;
        type = sdp.videoPayloadType;
    }
    stc::CSdpParameterSets track;
    track.Configure(type, sets);
    unsigned sum = 0;
    std::vector<char> packet;
    for (size_t at = 2 + text; at + 2 <= size;) {
        size_t n = (size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        if (n > size - at) {
            n = size - at;
        }
        // The receivers hand packets in buffers of their own, rewritten in place.
        packet.assign(data + at, data + at + n);
        track.Deliver(packet.data(), static_cast<int32_t>(packet.size()), &Sum, &sum);
        at += n;
    }
    volatile unsigned keep = sum;
    (void)keep;
    return 0;
}
