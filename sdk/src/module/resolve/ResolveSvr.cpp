// IP-server and DDNS queries.
#include "module/resolve/ResolveSvr.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/UserCtrl.h"

namespace netsdk {

namespace {

// Looks up a device's current IPv4 address and port by name or serial number. Two services can
// answer: an IP server, asked with a small binary packet, and a DDNS service, asked with an HTTP
// POST carrying XML. Each has a pack step, a parse step and a resolve step that joins them through
// one exchange on a short-lived link. ResolveDeviceAddress sits on top and picks the service by
// server port, with the DDNS as fallback on ports that belong to neither. The code keeps no state
// between calls.
constexpr uint16_t kDdnsPort = 80;
constexpr uint16_t kIPServerOnlyPort = 7071;
// Longest server address text ResolveDeviceAddress accepts, without the terminator.
constexpr size_t kAddressTextMax = 128;

// Sends a request as bare content on a link of its own to addr and reads
// the reply into rc.
Result ExchangeOnShortLink(const QPR_ADDR_T& addr, const void* request, uint32_t length,
                           __RECV_COND* rc) {
    __CONNECT_COND c{};
    c.dwLinkMode = LINK_MODE_TCP;
    c.struDevAddr = addr;
    c.dwConnectTimeOut = GetGlobalCtrl()->ConnectTimeOut();
    int link = -1;
    // A link that fails to open ends the call here, so everything below has a link to close.
    NETSDK_TRY(OpenCommandConnection(&c, nullptr, nullptr, &link));
    __DATA_BUF send{request, length};
    // The result is held until the link is closed, so a failed exchange still releases the link.
    // The outcome of the close is dropped because it says nothing about the reply.
    const Result r = SendContentWithRecv(link, &send, rc);
    CloseCommandConnection(link).Ignore();
    return r;
}

// Appends text with the five XML metacharacters escaped for an attribute.
void AppendXmlEscaped(std::string& out, const char* text, size_t len) {
    // Stops at len or at a zero byte, whichever comes first, so both counted and terminated texts
    // work. For example a&b becomes a&amp;b.
    for (size_t i = 0; i < len && text[i] != '\0'; ++i) {
        switch (text[i]) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += text[i];
                break;
        }
    }
}

// True when the first len bytes of text (up to a zero) are well-formed UTF-8
// without control characters, so that they can stand in an XML attribute.
bool IsCleanUtf8(const char* text, size_t len) {
    // Read as unsigned so that bytes from 0x80 up compare as positive values in the range tests
    // below.
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < len && p[i] != 0) {
        const unsigned char c = p[i];
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the number of continuation bytes, its own payload bits and the
        // smallest code point that needs this length. The bytes E2 82 AC start with extra 2 and cp
        // 0x2; the loop below makes that 0x82 and then 0x20AC.
        size_t extra = 0;
        uint32_t cp = 0;
        uint32_t min = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1Fu;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0Fu;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07u;
            min = 0x10000;
        } else {
            return false;  // stray continuation byte, overlong lead or out of range
        }
        // The lead and its extra bytes must all lie within len. With two bytes left and extra 2
        // the sequence is cut off and refused before anything past the end is read.
        if (len - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char t = p[i + k];
            if ((t & 0xC0u) != 0x80u) {
                return false;
            }
            cp = (cp << 6) | (t & 0x3Fu);
        }
        // Refuses what the lead byte alone cannot rule out: E0 80 80 decodes to 0, below 0x800,
        // and is overlong; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000, above
        // the Unicode range.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// True for dotted IPv4 text: four decimal numbers 0 to 255 of 1 to 3 digits.
bool IsDottedIPv4(const char* text, size_t len) {
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= len || text[i] != '.') {
                return false;
            }
            ++i;
        }
        size_t digits = 0;
        unsigned value = 0;
        // Takes at most three digits, so value stays at or below 999 and cannot overflow. A fourth
        // digit is left in place and fails the dot test of the next part or the end test. Leading
        // zeros, as in 001, are accepted.
        while (i < len && text[i] >= '0' && text[i] <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || value > 255) {
            return false;
        }
    }
    // Anything left after the fourth number, even a space, makes the text invalid.
    return i == len;
}

// Text between open and close tags, at most max characters; null when a
// tag is missing or the text is longer.
const char* TagText(const char* text, const char* open, const char* close, size_t max,
                    size_t* len) {
    // The first opening tag counts, and the closing tag is searched only behind it. The result
    // points into text and is not terminated, so callers must use len. An empty element gives a
    // valid pointer with len 0, while a null result leaves len unset.
    const char* a = strstr(text, open);
    if (a == nullptr) {
        return nullptr;
    }
    a += strlen(open);
    const char* b = strstr(a, close);
    if (b == nullptr || static_cast<size_t>(b - a) > max) {
        return nullptr;
    }
    *len = static_cast<size_t>(b - a);
    return a;
}

}  // namespace

// Builds the request packet: the total length at 0, eight zero bytes, the request type at 12 and
// the type's data from 13 on. Numbers are little-endian and the total counts its own four bytes.
// The whole buffer is cleared first, so fields that are not written go out as zero.
Result PackIPServerSendData(const __IPSRV_COND* cond, uint8_t* out, uint32_t outSize,
                            uint32_t* length) noexcept {
    if (cond == nullptr || out == nullptr || outSize < kIPServerPacketSize || length == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    memset(out, 0, kIPServerPacketSize);
    out[12] = static_cast<uint8_t>(cond->requestType);
    if (cond->requestType == IPSRV_BY_NAME) {
        // Measuring up to one past the limit tells a text of exactly the limit from one that is
        // too long, without reading further.
        const uint32_t n = static_cast<uint32_t>(strnlen(cond->u.deviceName, kIPServerNameMax + 1));
        const uint32_t s =
            static_cast<uint32_t>(strnlen(cond->serialNumber, kIPServerSerialMax + 1));
        if (n > kIPServerNameMax || s > kIPServerSerialMax) {
            return Fail(NET_DVR_ERR_PARAMETER);
        }
        // The 25 fixed bytes are the 13-byte head, the two length words and the closing zero word.
        // With n = 5 and s = 9 the total is 39: name at 17, serial length at 22, serial at 26,
        // closing word at 35 to 38.
        const uint32_t total = 25 + n + s;
        PutLE32(out, total);
        PutLE32(out + 13, n);
        memcpy(out + 17, cond->u.deviceName, n);
        PutLE32(out + 17 + n, s);
        memcpy(out + 21 + n, cond->serialNumber, s);
        PutLE32(out + 21 + n + s, 0);
        *length = total;
        return kOk;
    }
    if (cond->requestType == IPSRV_BY_ADDRESS) {
        // The 13-byte head, a length word holding 4 and the four address bytes make 21.
        PutLE32(out, 21);
        PutLE32(out + 13, 4);
        memcpy(out + 17, &cond->u.deviceAddr.u.v4.dwAddr, 4);  // network order
        *length = 21;
        return kOk;
    }
    return Fail(NET_DVR_ERR_PARAMETER);
}

// Decodes a reply by the type of the request it answers. kOk means only that the reply was
// readable: for a result that carries no data the address, port and block in out stay as the
// caller left them, so callers must look at result.
Result ParseIPServerRecvData(uint32_t requestType, const uint8_t* body, uint32_t length,
                             __IPSRV_RPLY* out) noexcept {
    if (body == nullptr || out == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    if (requestType != IPSRV_BY_NAME && requestType != IPSRV_BY_ADDRESS) {
        return Fail(NET_DVR_ERR_DDNS_NOT_REGISTERED);
    }
    // body starts at packet offset 4 (behind the length word).
    constexpr uint32_t kHead = 13;  // packet offsets 4..16
    if (length < kHead) {
        SDK_LOG_ERR("[ParseIPServerRecvData] reply of %u bytes is too short", length + 4);
        return Fail(NET_DVR_ERR_BAD_DATA);
    }
    memcpy(&out->word1, body + 4, 4);
    // Stored before the data length is checked. ResolveDeviceAddress relies on this order to
    // recognise a reply that announced an address but failed to deliver it.
    out->result = body[8];
    memcpy(&out->word2, body + 9, 4);
    if (requestType == IPSRV_BY_NAME && out->result == 1) {
        // The address needs four bytes and the port two behind the head, so at least 19 body
        // bytes.
        if (length < kHead + 6) {
            SDK_LOG_ERR("[ParseIPServerRecvData] reply of %u bytes is too short for an address",
                        length + 4);
            return Fail(NET_DVR_ERR_BAD_DATA);
        }
        if (QPR_InetNtop(QPR_AF_INET, body + 13, out->ipv4, sizeof out->ipv4) == nullptr) {
            return Fail(NET_DVR_ERR_BAD_DATA);
        }
        // The port is little-endian, unlike the address before it: bytes 40 1F give 0x1F40, which
        // is 8000.
        out->port = static_cast<uint16_t>(body[17] | (body[18] << 8));
    } else if (requestType == IPSRV_BY_ADDRESS && out->result == 3) {
        if (length < kHead + 32) {
            SDK_LOG_ERR("[ParseIPServerRecvData] reply of %u bytes is too short for its block",
                        length + 4);
            return Fail(NET_DVR_ERR_BAD_DATA);
        }
        memcpy(out->block, body + 13, 32);
    }
    return kOk;
}

// One round trip to cond->serverAddr. Success means a reply was received and decoded, not that the
// device is known; that is in reply->result.
Result ResolveDvrInfoThroughIPServer(const __IPSRV_COND* cond, __IPSRV_RPLY* reply) noexcept {
    if (cond == nullptr || reply == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    uint8_t packet[kIPServerPacketSize];
    uint32_t len = 0;
    NETSDK_TRY(PackIPServerSendData(cond, packet, sizeof packet, &len));
    uint8_t buf[kIPServerReplySize] = {};
    __RECV_COND rc{};
    rc.pBuf = buf;
    rc.dwBufSize = sizeof buf;
    rc.bHostOrder = 1;
    // The buffer is handed to the parser with the received length, which bounds every read there.
    NETSDK_TRY(ExchangeOnShortLink(cond->serverAddr, packet, len, &rc));
    return ParseIPServerRecvData(cond->requestType, buf, rc.dwRecvLen, reply);
}

// Builds the complete HTTP request, header and XML body, in out. A serial number takes precedence
// and the nickname is then ignored, unchecked. The length returned leaves out the terminating
// zero.
Result PackJwDDNSSendData(const char* host, const uint8_t* nickname, uint16_t nicknameLen,
                          const uint8_t* serial, uint16_t serialLen, char* out, uint32_t outSize,
                          uint32_t* length) noexcept {
    if (host == nullptr || out == nullptr || outSize < kDdnsRequestSize || length == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // The host goes into a header line: no control characters.
    for (const char* p = host; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            SDK_LOG_ERR("[PackJwDDNSSendData] server address holds a control character");
            return Fail(NET_DVR_ERR_PARAMETER);
        }
    }
    const bool bySerial = serial != nullptr && serialLen != 0;
    if (!bySerial && (nickname == nullptr || nicknameLen == 0)) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const auto* name = reinterpret_cast<const char*>(bySerial ? serial : nickname);
    // Checked before escaping, because escaping handles only the five metacharacters and passes
    // other bytes through into a document declared as UTF-8.
    if (!IsCleanUtf8(name, bySerial ? serialLen : nicknameLen)) {
        SDK_LOG_ERR("[PackJwDDNSSendData] %s holds a control character or is not UTF-8",
                    bySerial ? "serial number" : "nickname");
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // Growing the string can throw, and the function is noexcept, so an exception has to become an
    // error code here instead of ending the process.
    try {
        std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request ";
        body += bySerial ? "serial =\"" : "nickname=\"";
        if (bySerial) {
            AppendXmlEscaped(body, reinterpret_cast<const char*>(serial), serialLen);
        } else {
            AppendXmlEscaped(body, reinterpret_cast<const char*>(nickname), nicknameLen);
        }
        body += "\" version=\"1.0\"></request>";
        // Tested after escaping, which can lengthen the name up to sixfold: a quote takes six
        // characters.
        if (body.size() >= kDdnsBodySize) {
            SDK_LOG_ERR("[PackJwDDNSSendData] request body of %u bytes does not fit",
                        static_cast<unsigned>(body.size()));
            return Fail(NET_DVR_ERR_PARAMETER);
        }
        const char* path = bySerial ? "/deviceService/queryDeviceInfoBySerial.do"
                                    : "/deviceService/queryDeviceInfoByNickName.do";
        // Content-Length is the size of the escaped body in bytes, so it must be taken after the
        // body is finished.
        const int n =
            snprintf(out, outSize,
                     "POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: text/xml; charset=utf-8\r\n"
                     "Content-Length: %d\r\n\r\n%s",
                     path, host, static_cast<int>(body.size()), body.c_str());
        // snprintf returns the length it wanted to write. As outSize is at least kDdnsRequestSize,
        // a value below that limit proves the request was not truncated.
        if (n < 0 || static_cast<uint32_t>(n) >= kDdnsRequestSize) {
            return Fail(NET_DVR_ERR_PARAMETER);
        }
        *length = static_cast<uint32_t>(n);
        return kOk;
    } catch (...) {
        return Fail(NET_DVR_ERR_RESOURCE);
    }
}

// Reads the reply by searching for its tags, without an XML parser, so text must be
// zero-terminated. The outputs are written only after both address and port have passed their
// checks. ipOut needs room for kResolvedIPSize bytes.
Result ParseJwDDNSRecvData(const char* text, char* ipOut, uint32_t* portOut) noexcept {
    if (text == nullptr || ipOut == nullptr || portOut == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const char* ret = strstr(text, "<ret>");
    if (ret == nullptr) {
        return Fail(NET_DVR_ERR_DDNS_INTERNAL);
    }
    // Index 5 is the first character behind the five-character tag. Only a 1 there means not
    // registered; with any other value the address and port tags decide.
    if (ret[5] == '1') {
        return Fail(NET_DVR_ERR_DDNS_NOT_REGISTERED);
    }
    size_t len = 0;
    // The limit leaves one byte of ipOut for the terminator.
    const char* ip = TagText(text, "<ip>", "</ip>", kResolvedIPSize - 1, &len);
    if (ip == nullptr || !IsDottedIPv4(ip, len)) {
        return Fail(NET_DVR_ERR_DDNS_INTERNAL);
    }
    size_t portLen = 0;
    // Nine digits at most keep the sum below at 999999999 or less, which fits 32 bits. The range
    // test afterwards can therefore trust the value and refuse 0 and 65536.
    const char* port = TagText(text, "<commport>", "</commport>", 9, &portLen);
    if (port == nullptr || portLen == 0) {
        return Fail(NET_DVR_ERR_DDNS_INTERNAL);
    }
    uint32_t value = 0;
    for (size_t i = 0; i < portLen; ++i) {
        if (port[i] < '0' || port[i] > '9') {
            return Fail(NET_DVR_ERR_DDNS_INTERNAL);
        }
        value = value * 10 + static_cast<uint32_t>(port[i] - '0');
    }
    if (value == 0 || value > 65535) {
        return Fail(NET_DVR_ERR_DDNS_INTERNAL);
    }
    memcpy(ipOut, ip, len);
    ipOut[len] = '\0';
    *portOut = value;
    return kOk;
}

// Asks the DDNS service over HTTP. The request is packed before the server address is resolved, so
// a bad name or serial number fails without any network use. The Host header carries the server
// text as given, while the connection goes to the resolved address.
Result ResolveDvrInfoThroughJwDDNS(const char* server, uint16_t serverPort, const uint8_t* nickname,
                                   uint16_t nicknameLen, const uint8_t* serial, uint16_t serialLen,
                                   char* ipOut, uint32_t* portOut) noexcept {
    if (server == nullptr || ipOut == nullptr || portOut == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    char request[kDdnsRequestSize];
    uint32_t len = 0;
    NETSDK_TRY(PackJwDDNSSendData(server, nickname, nicknameLen, serial, serialLen, request,
                                  sizeof request, &len));
    char resolved[130] = {};
    QPR_ADDR_T addr{};
    if (!ResolveAddressText(server, resolved, sizeof resolved).ok() || resolved[0] == '0') {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // An empty result or one that does not parse as IPv4 is reported as a connect failure, unlike
    // the parameter error just above.
    if (resolved[0] == '\0' ||
        QPR_MakeAddrByString(QPR_AF_INET, resolved, serverPort, &addr) != 0) {
        return Fail(NET_DVR_ERR_CONNECT);
    }
    char reply[kDdnsReplySize] = {};
    __RECV_COND rc{};
    rc.dwValue = CONTENT_REPLY_DDNS;
    rc.pBuf = reply;
    rc.dwBufSize = sizeof reply;
    NETSDK_TRY(ExchangeOnShortLink(addr, request, len, &rc));
    // The parser uses strstr, so the last byte is forced to zero in case the reply filled the
    // buffer.
    reply[sizeof reply - 1] = '\0';
    return ParseJwDDNSRecvData(reply, ipOut, portOut);
}

// Entry point for both services. Port 80 goes to the DDNS alone and port 7071 to the IP server
// alone; any other port tries the IP server first and the DDNS if that fails. ipOut must hold the
// full size of the address buffers copied into it, not just the text, and both outputs are written
// only on success.
Result ResolveDeviceAddress(const char* serverAddress, uint16_t serverPort,
                            const uint8_t* deviceName, uint16_t nameLength,
                            const uint8_t* serialNumber, uint16_t serialLength, char* ipOut,
                            uint32_t* portOut) noexcept {
    if (serverAddress == nullptr || strnlen(serverAddress, kAddressTextMax + 1) > kAddressTextMax) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    char resolved[kUserAddrTextLen + 1] = {};
    if (!ResolveAddressText(serverAddress, resolved, sizeof resolved).ok() || resolved[0] == '0') {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // At least one of name and serial number is needed, and a length of zero makes its pointer
    // irrelevant. The length limits are those of the IP server but hold for the DDNS path too, as
    // they are tested before the port is.
    if (ipOut == nullptr || portOut == nullptr || (nameLength == 0 && serialLength == 0) ||
        (nameLength != 0 && (deviceName == nullptr || nameLength > kIPServerNameMax)) ||
        (serialLength != 0 && (serialNumber == nullptr || serialLength > kIPServerSerialMax))) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // Resolves into locals first, so a failed query leaves the caller's outputs untouched.
    auto ddns = [&]() -> Result {
        char ip[kResolvedIPSize] = {};
        uint32_t port = 0;
        NETSDK_TRY(ResolveDvrInfoThroughJwDDNS(serverAddress, serverPort, deviceName, nameLength,
                                               serialNumber, serialLength, ip, &port));
        memcpy(ipOut, ip, sizeof ip);
        *portOut = port;
        return kOk;
    };
    if (serverPort == kDdnsPort) {
        return ddns();
    }
    // Zeroed because the packing measures both texts with strnlen: the zeros end a copied text,
    // and one that was not given counts as length 0.
    __IPSRV_COND cond{};
    cond.requestType = IPSRV_BY_NAME;
    if (QPR_MakeAddrByString(QPR_AF_INET, resolved, serverPort, &cond.serverAddr) != 0) {
        return Fail(resolved[0] == '\0' ? NET_DVR_ERR_CONNECT : NET_DVR_ERR_PARAMETER);
    }
    if (nameLength != 0) {
        memcpy(cond.u.deviceName, deviceName, nameLength);
    }
    if (serialLength != 0) {
        memcpy(cond.serialNumber, serialNumber, serialLength);
    }
    __IPSRV_RPLY reply{};
    const Result r = ResolveDvrInfoThroughIPServer(&cond, &reply);
    if (!r.ok()) {
        // Covers a failed exchange as well as an unreadable reply. The DDNS is then asked on this
        // same server and port.
        if (serverPort != kIPServerOnlyPort) {
            return ddns();
        }
        // Port 7071 is the IP server alone, and its answer decides: a reply
        // too short for the address its result promises is bad data; any
        // other failure leaves "not found".
        return r.code() == NET_DVR_ERR_BAD_DATA && reply.result == 1 ? r : Fail(NET_DVR_ERR_RECV);
    }
    // The IP server answered but gave no address. This answer is final: the DDNS is not asked,
    // whatever the port.
    if (reply.result != 1) {
        return Fail(NET_DVR_ERR_RECV);
    }
    memcpy(ipOut, reply.ipv4, sizeof reply.ipv4);
    *portOut = reply.port;
    return kOk;
}

}  // namespace netsdk
