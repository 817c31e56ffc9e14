// libFuzzer target: the SDP reader and the track URL it leads to.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "RtspParser/SdpParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    stc::SdpResult out;
    if (stc::ParseSdp(0, reinterpret_cast<const char*>(data), size, &out) != stc::kSdpOk) {
        return 0;
    }
    // One buffer serves both joins, as only the writing matters and neither result is looked at.
    char url[600];
    (void)stc::JoinTrackUrl("rtsp://192.0.2.10:554/mpeg4/ch01/main/av_stream", out.videoControl,
                            out.appVersion, url, sizeof url);
    (void)stc::JoinTrackUrl("rtsp://192.0.2.10/a", out.audioControl, out.appVersion, url,
                            sizeof url);
    // strlen runs past the array if a field lacks its terminator, which a sanitizer reports; the
    // volatile result keeps the calls alive.
    volatile size_t n = std::strlen(out.info.szMediaHeader) + std::strlen(out.info.szHeaderPrefix);
    (void)n;
    return 0;
}
