// The codec parameter parser on any frame of any of its codecs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "WorkModule/Splitter/ParseVideoCodeInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const uint32_t kCodecs[] = {1, 3, 4, 0x100};
    const uint32_t codec = kCodecs[data[0] & 3];
    // An exact-size copy: one byte past the frame is a finding.
    const std::vector<uint8_t> frame(data + 1, data + size);
    mp::VIDEO_CODEC_INFO info{};
    (void)mp::GetVideoCodecInfo(codec, frame.data(), static_cast<uint32_t>(frame.size()), &info);
    mp::SPS_PARAM sps{};
    (void)mp::interpret_h264_sps(&sps, frame.data(), static_cast<uint32_t>(frame.size()));
    mp::VOL_PARAM vol{};
    (void)mp::interpret_mpeg4_vol(&vol, frame.data(), static_cast<uint32_t>(frame.size()));
    (void)mp::get_h264_slice_type(frame.data(), static_cast<uint32_t>(frame.size()));
    return 0;
}
