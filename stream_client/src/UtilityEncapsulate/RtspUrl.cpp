/*
 * Splits an RTSP URL into host, port and address family by scanning it in place, and finds the
 * path used for the HTTP tunnel. ReadRtspUrl resets its output first and may leave it partly
 * filled when it returns false.
 */
#include "UtilityEncapsulate/RtspUrl.h"

#include <cstring>

#include "UtilityEncapsulate/StcCommon.h"

namespace stc {

bool ReadRtspUrl(const char* url, int32_t transport, RtspUrlParts* out) {
    *out = RtspUrlParts{};
    if (url == nullptr || std::strlen(url) <= 7 || QPR_Strncasecmp(url, "rtsp", 4) != 0) {
        return false;
    }
    const char* slashes = std::strstr(url, "//");
    if (slashes == nullptr) {
        return false;
    }
    const char* host = slashes + 2;
    // User info ends at an '@' before the path; an '@' in the path is the
    // path's own.
    const char* pathStart = std::strchr(host, '/');
    const char* at = std::strchr(host, '@');
    if (at != nullptr && (pathStart == nullptr || at < pathStart)) {
        host = at + 1;
    }
    const char* hostEnd = nullptr;
    const char* after = nullptr;  // the character after the host
    // Brackets are needed because an IPv6 address has colons of its own, which would otherwise end
    // the host at the first one.
    if (*host == '[') {
        ++host;
        hostEnd = std::strchr(host, ']');
        if (hostEnd == nullptr) {
            return false;
        }
        after = hostEnd + 1;
        out->family = QPR_AF_INET6;
    } else {
        hostEnd = host + std::strcspn(host, ":/");
        after = hostEnd;
        out->family = QPR_AF_INET;
    }
    const size_t n = static_cast<size_t>(hostEnd - host);
    if (n < 1 || n > 63) {
        return false;
    }
    std::memcpy(out->host, host, n);
    out->host[n] = '\0';
    out->port = transport == STREAM_TRANS_RTP_HTTP_TUNNEL ? 80 : 554;
    if (*after == ':') {
        const char* p = after + 1;
        uint32_t port = 0;
        int digits = 0;
        // Six digits at most keep the value far from overflow; a seventh stays at p and fails the
        // end check below.
        while (*p >= '0' && *p <= '9' && digits < 6) {
            port = port * 10 + static_cast<uint32_t>(*p - '0');
            ++p;
            ++digits;
        }
        if (digits == 0 || (*p != '/' && *p != '\0') || port == 0 || port > 65535) {
            return false;
        }
        out->port = static_cast<uint16_t>(port);
    } else if (*after != '/' && *after != '\0') {
        return false;
    }
    return true;
}

const char* TunnelPath(const char* url) {
    const char* p = QPR_Strcasestr(url, "rtsp://");
    if (p == nullptr) {
        return nullptr;
    }
    return std::strchr(p + 7, '/');
}

}  // namespace stc
