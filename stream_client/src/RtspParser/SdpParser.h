// Reading of the SDP (RFC 4566) that a DESCRIBE returns: the time line, the
// video and audio control URLs, the device's app version, the text form of
// its 40-byte media header, and the H.264 parameter sets of the video track
// (RFC 6184).
#ifndef STC_SDPPARSER_H
#define STC_SDPPARSER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <stc/ZodedeRodadUviviv.h>

namespace stc {

constexpr size_t kMaxControlUrl = 512;

struct SdpResult {
    float appVersion = -1.0f;  // -1 when the SDP carries none
    StreamTransSdpInfo info = {-1.0f, -1.0f, {}, {}};
    char videoControl[kMaxControlUrl + 1] = {};
    char audioControl[kMaxControlUrl + 1] = {};
    // The device's dialect: the video section carries the header attribute
    // (or, without video, the description an app version). A standard
    // server's description has neither; its media header text is empty.
    bool deviceDialect = false;
    // An H.264 video track (its rtpmap names H264): its payload type and
    // the parameter sets of its fmtp's sprop-parameter-sets, each a NAL unit
    // of type 7 or 8 (a server may send them only here, never in band).
    int videoPayloadType = -1;
    std::vector<std::vector<uint8_t>> videoSets;
};

constexpr int kSdpOk = 0;
constexpr int kSdpFailed = -1;
constexpr int kSdpNoMedia = -2;  // neither video nor audio is described

// Reads the SDP into out; kSdpOk, kSdpFailed or kSdpNoMedia. Each failure
// point is logged at level 2. handle only names the session in the log.
[[nodiscard]] int ParseSdp(int32_t handle, const char* data, size_t len, SdpResult* out);

// The URL a track's SETUP names: an absolute control URL as it is, "*" the
// session URL; a relative one joins the session URL with a '/' when the app
// version is 1 or less (at most 511 characters) and is used as it is for
// later versions. false when it does not fit.
[[nodiscard]] bool JoinTrackUrl(const char* sessionUrl, const char* control, float appVersion,
                                char* out, size_t size);

}  // namespace stc

#endif
