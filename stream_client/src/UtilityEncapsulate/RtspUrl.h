// Reading the host, port and family out of an RTSP URL (RFC 2326 section
// 3.2), with user info and bracketed IPv6 hosts.
#ifndef STC_RTSPURL_H
#define STC_RTSPURL_H

#include <cstdint>

namespace stc {

struct RtspUrlParts {
    char host[64] = {};  // without brackets, at most 63 characters
    uint16_t port = 0;   // 554, or 80 for the HTTP tunnel, unless given
    int32_t family = 2;  // 30 when the host is written in brackets
};

// false when the URL breaks the rules (too short, no "//", not "rtsp",
// empty or too long host, unreadable port).
[[nodiscard]] bool ReadRtspUrl(const char* url, int32_t transport, RtspUrlParts* out);

// The tunnel path: the URL from the first '/' after "rtsp://" on; null when
// there is none.
const char* TunnelPath(const char* url);

}  // namespace stc

#endif
