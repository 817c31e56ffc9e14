// Socket address records and address text conversion.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

#include "qpr_internal.h"

namespace qpr {

// Converts socket addresses between runtime records, the platform's sockaddr structures and text.
// Ports and address bytes stay in network order inside a record, and a port is swapped only where
// a caller passes or reads it as a number. Text is parsed into local variables and copied out
// after it has proved valid, so a rejected text leaves the output as it was. The way back to text
// runs through QPR_InetNtop, which likewise writes nothing when the result does not fit.
int ToHostFamily(int32_t nFamily) noexcept {
    if (nFamily == QPR_AF_INET) return AF_INET;
    if (nFamily == QPR_AF_INET6) return AF_INET6;
    return nFamily;
}

int32_t FromHostFamily(int af) noexcept {
    if (af == AF_INET) return QPR_AF_INET;
    if (af == AF_INET6) return QPR_AF_INET6;
    return af;
}

// Returns the length that belongs with the address, or 0 for a family other than the two runtime
// ones. The port is copied without a swap, since both sides hold it in network order.
socklen_t ToSockaddr(const QPR_ADDR_T& in, sockaddr_storage& out) noexcept {
    memset(&out, 0, sizeof out);
    if (in.byFamily == QPR_AF_INET) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&out);
        sin->sin_family = AF_INET;
        sin->sin_port = in.wPort;
        memcpy(&sin->sin_addr, &in.u.v4.dwAddr, 4);
        return sizeof(sockaddr_in);
    }
    if (in.byFamily == QPR_AF_INET6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = in.wPort;
        sin6->sin6_flowinfo = in.u.v6.dwFlowInfo;
        memcpy(&sin6->sin6_addr, in.u.v6.byAddr, 16);
        sin6->sin6_scope_id = in.u.v6.dwScopeId;
        return sizeof(sockaddr_in6);
    }
    return 0;
}

bool FromSockaddr(const sockaddr* in, QPR_ADDR_T& out) noexcept {
    if (in == nullptr) return false;
    if (in->sa_family == AF_INET) {
        // Copying into a local structure avoids reading through a pointer of the wrong type or
        // alignment. The memory behind in must hold the full structure of its family, which for
        // IPv6 is larger than a plain sockaddr.
        sockaddr_in sin{};
        memcpy(&sin, in, sizeof sin);
        memset(&out, 0, sizeof out);
        out.byLen = 16;
        out.byFamily = QPR_AF_INET;
        out.wPort = sin.sin_port;
        memcpy(&out.u.v4.dwAddr, &sin.sin_addr, 4);
        return true;
    }
    if (in->sa_family == AF_INET6) {
        sockaddr_in6 sin6{};
        memcpy(&sin6, in, sizeof sin6);
        memset(&out, 0, sizeof out);
        out.byLen = 28;
        out.byFamily = QPR_AF_INET6;
        out.wPort = sin6.sin6_port;
        out.u.v6.dwFlowInfo = sin6.sin6_flowinfo;
        memcpy(out.u.v6.byAddr, &sin6.sin6_addr, 16);
        out.u.v6.dwScopeId = sin6.sin6_scope_id;
        return true;
    }
    return false;
}

}  // namespace qpr

namespace {

int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly four decimal parts 0..255 separated by single dots; leading zeros
// allowed. The whole text must be used.
bool ParseIpv4(const char* p, const char* end, uint8_t out[4]) noexcept {
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p == end || *p != '.') return false;
            ++p;
        }
        if (p == end || *p < '0' || *p > '9') return false;
        unsigned value = 0;
        while (p != end && *p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            // Tested after every digit, so value never exceeds 2559 and a long run of digits
            // cannot overflow it.
            if (value > 255) return false;
            ++p;
        }
        out[part] = static_cast<uint8_t>(value);
    }
    return p == end;
}

// RFC 4291 section 2.2 text forms.
bool ParseIpv6(const char* text, uint8_t out[16]) noexcept {
    // Groups are packed into buf from the front while gap remembers where "::" stood; the zeros
    // are put in at the end. Brackets and a scope suffix such as %eth0 are rejected, as they fit
    // neither a group nor a separator.
    const char* p = text;
    const char* end = text + strlen(text);
    std::array<uint8_t, 16> buf{};
    int bytes = 0;  // bytes written so far
    int gap = -1;   // byte position of "::"
    if (p == end) return false;
    if (*p == ':') {
        if (p + 1 == end || p[1] != ':') return false;
        gap = 0;
        // The text "::" alone ends here with no bytes written, and the fill below makes it all
        // zeros.
        p += 2;
    }
    while (p != end) {
        // One group, or a dotted IPv4 tail.
        const char* start = p;
        unsigned value = 0;
        int digits = 0;
        while (p != end && HexValue(*p) >= 0) {
            if (++digits > 4) return false;
            value = (value << 4) | static_cast<unsigned>(HexValue(*p));
            ++p;
        }
        // The digits before the dot were read as hexadecimal, so ParseIpv4 starts over from start.
        // It insists on using all the remaining text, which makes the dotted form valid only as
        // the tail.
        if (p != end && *p == '.') {
            if (bytes + 4 > 16) return false;
            if (!ParseIpv4(start, end, buf.data() + bytes)) return false;
            bytes += 4;
            p = end;
            break;
        }
        if (digits == 0) return false;
        if (bytes + 2 > 16) return false;
        buf[static_cast<size_t>(bytes)] = static_cast<uint8_t>(value >> 8);
        buf[static_cast<size_t>(bytes) + 1] = static_cast<uint8_t>(value & 0xFF);
        bytes += 2;
        if (p == end) break;
        if (*p != ':') return false;
        ++p;
        // The text may end right after this pair, as in "1::"; the loop then stops with an empty
        // tail.
        if (p != end && *p == ':') {
            if (gap >= 0) return false;  // second "::"
            gap = bytes;
            ++p;
            continue;
        }
        if (p == end) return false;  // single trailing ':'
    }
    if (gap >= 0) {
        if (bytes == 16) return false;  // "::" must stand for at least one group
        // For "1::2" bytes is 4 and gap is 2, so the tail of 2 bytes moves to 14..15 and the 12
        // bytes from 2 are cleared. The move comes first because the clearing covers the tail's
        // old place, and it is a memmove because the two ranges can overlap.
        const int tail = bytes - gap;
        memmove(buf.data() + 16 - tail, buf.data() + gap, static_cast<size_t>(tail));
        memset(buf.data() + gap, 0, static_cast<size_t>(16 - bytes));
    } else if (bytes != 16) {
        return false;
    }
    memcpy(out, buf.data(), 16);
    return true;
}

// Formats into buf (room for the longest form); returns the length.
size_t FormatIpv6(const uint8_t a[16], char* buf) noexcept {
    uint16_t words[8];
    for (int i = 0; i < 8; ++i) words[i] = static_cast<uint16_t>((a[2 * i] << 8) | a[2 * i + 1]);
    int bestBase = -1, bestLen = 0;
    for (int i = 0; i < 8;) {
        if (words[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && words[j] == 0) ++j;
        // Strictly longer, so the first of two equal runs wins: 1:0:0:2:0:0:3:4 becomes
        // 1::2:0:0:3:4.
        if (j - i > bestLen) {
            bestBase = i;
            bestLen = j - i;
        }
        i = j;
    }
    // A single zero group is written as 0, not shortened to "::".
    if (bestLen < 2) bestBase = -1;
    char* o = buf;
    for (int i = 0; i < 8; ++i) {
        if (bestBase >= 0 && i >= bestBase && i < bestBase + bestLen) {
            // The run writes one colon and the group after it writes the other. A run that reaches
            // the last group has none after it, so the second colon is added behind the loop.
            if (i == bestBase) *o++ = ':';
            continue;
        }
        if (i != 0) *o++ = ':';
        // Six leading zero groups, or five followed by ffff, put the last four bytes in dotted
        // decimal. A longer run, as in ::1, does not match and stays hexadecimal.
        if (i == 6 && bestBase == 0 && (bestLen == 6 || (bestLen == 5 && words[5] == 0xffff))) {
            o += sprintf(o, "%u.%u.%u.%u", a[12], a[13], a[14], a[15]);
            *o = '\0';
            return static_cast<size_t>(o - buf);
        }
        o += sprintf(o, "%x", words[i]);
    }
    if (bestBase >= 0 && bestBase + bestLen == 8) *o++ = ':';
    *o = '\0';
    return static_cast<size_t>(o - buf);
}

}  // namespace

int32_t QPR_GetAddrType(const QPR_ADDR_T* pAddr) noexcept {
    if (pAddr == nullptr) return -1;
    return pAddr->byFamily;
}

uint16_t QPR_GetAddrPort(const QPR_ADDR_T* pAddr) noexcept {
    if (pAddr == nullptr) return 0;
    return ntohs(pAddr->wPort);
}

int32_t QPR_GetAddr6Int(const QPR_ADDR_T* pAddr, uint8_t byAddr[16]) noexcept {
    if (pAddr == nullptr || byAddr == nullptr || pAddr->byFamily != QPR_AF_INET6) return -1;
    memcpy(byAddr, pAddr->u.v6.byAddr, 16);
    return 0;
}

// Sets family, port and address only. The IPv6 flow and scope fields keep what pOut held, here and
// in QPR_MakeAddr6ByInt, and ToSockaddr passes them on, so the caller should start from a cleared
// record. A null pAddr gives the any-address.
int32_t QPR_MakeAddrByString(int32_t nFamily, const char* pAddr, uint16_t wPort,
                             QPR_ADDR_T* pOut) noexcept {
    if (pOut == nullptr) return -1;
    if (nFamily == QPR_AF_INET) {
        in_addr a{};
        if (pAddr != nullptr) {
            // The classic parser (decimal, octal, hexadecimal, 1 to 4 parts);
            // the all-ones address cannot be told from its failure value.
            if (inet_aton(pAddr, &a) == 0 || a.s_addr == INADDR_NONE) return -1;
        } else {
            a.s_addr = htonl(INADDR_ANY);
        }
        memcpy(&pOut->u.v4.dwAddr, &a, 4);
        memset(pOut->u.v4.byZero, 0, sizeof pOut->u.v4.byZero);
    } else if (nFamily == QPR_AF_INET6) {
        if (pAddr != nullptr) {
            uint8_t bytes[16];
            if (!ParseIpv6(pAddr, bytes)) return -1;
            memcpy(pOut->u.v6.byAddr, bytes, 16);
        } else {
            memset(pOut->u.v6.byAddr, 0, 16);
        }
    } else {
        return -1;
    }
    pOut->byFamily = static_cast<uint8_t>(nFamily);
    pOut->wPort = htons(wPort);
    return 0;
}

int32_t QPR_MakeAddr6ByInt(const uint8_t byAddr[16], uint16_t wPort, QPR_ADDR_T* pOut) noexcept {
    if (pOut == nullptr || byAddr == nullptr) return -1;
    pOut->byFamily = QPR_AF_INET6;
    pOut->wPort = htons(wPort);
    memcpy(pOut->u.v6.byAddr, byAddr, 16);
    return 0;
}

const char* QPR_GetAddrString(const QPR_ADDR_T* pAddr) noexcept {
    // One buffer per thread: the next call on the same thread overwrites the text, so two results
    // used in one printf would show the same address.
    thread_local char text[128];
    if (pAddr == nullptr) return nullptr;
    if (pAddr->byFamily == QPR_AF_INET)
        return QPR_InetNtop(QPR_AF_INET, &pAddr->u.v4.dwAddr, text, sizeof text);
    if (pAddr->byFamily == QPR_AF_INET6)
        return QPR_InetNtop(QPR_AF_INET6, pAddr->u.v6.byAddr, text, sizeof text);
    return nullptr;
}

int32_t QPR_InetPton(const char* pText, void* pOut) noexcept {
    if (pText == nullptr || pOut == nullptr) return -1;
    // A colon cannot occur in IPv4 text, so it picks the parser. The result does not say whether 4
    // or 16 bytes were written, so pOut needs room for 16 unless the caller knows the form.
    if (strchr(pText, ':') != nullptr) {
        uint8_t bytes[16];
        if (!ParseIpv6(pText, bytes)) return -1;
        memcpy(pOut, bytes, 16);
        return 0;
    }
    uint8_t bytes[4];
    // Stricter than the inet_aton in QPR_MakeAddrByString: all four parts are required, and a part
    // written 010 means 10 here but 8 there.
    if (!ParseIpv4(pText, pText + strlen(pText), bytes)) return -1;
    memcpy(pOut, bytes, 4);
    return 0;
}

const char* QPR_InetNtop(int32_t nFamily, const void* pAddr, char* pOut, int32_t nSize) noexcept {
    if (pAddr == nullptr || pOut == nullptr || nSize <= 0) return nullptr;
    // The longest text is eight full groups with seven colons, 39 characters and the end mark.
    char buf[64];
    size_t len = 0;
    const auto* a = static_cast<const uint8_t*>(pAddr);
    if (nFamily == QPR_AF_INET) {
        len = static_cast<size_t>(snprintf(buf, sizeof buf, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]));
    } else if (nFamily == QPR_AF_INET6) {
        len = FormatIpv6(a, buf);
    } else {
        return nullptr;
    }
    // The end mark needs a byte too: 7 characters with an nSize of 7 give null instead of a cut
    // text.
    if (len + 1 > static_cast<size_t>(nSize)) return nullptr;
    memcpy(pOut, buf, len + 1);
    return pOut;
}
