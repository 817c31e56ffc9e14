/*
 * Packs the headers of outgoing messages, parses the head of a reply, and maps statuses and
 * commands to error codes, time-outs, body limits and receive modes. The functions keep no state
 * here; local addresses and the default time-out come from the global control object. The packers
 * write only the header and return its length, but need the body length beforehand because the
 * total at the front includes it. For replies, ReplyStatusResult turns the parsed status into a
 * result by way of the status table.
 */
#include "base/protocol/Protocol.h"

#include <cstring>

#include "base/globalcontrol/GlobalCtrl.h"
#include "base/sdklog/SdkLog.h"

namespace netsdk {

namespace {

struct StatusRow {
    uint32_t status;
    uint32_t error;
};

// Several statuses may share an error: 9 and 10 both give 16. The ranges in StatusToErrorCode are
// consulted only for statuses without a row here.
const StatusRow kStatusTable[] = {
    {1, 0},   {3, 1},   {4, 2},   {5, 13},  {6, 6},   {7, 4},   {8, 15},  {9, 16},  {10, 16},
    {11, 20}, {12, 19}, {13, 23}, {14, 11}, {15, 18}, {16, 22}, {17, 14}, {18, 5},  {22, 48},
    {23, 49}, {30, 47}, {31, 52}, {32, 28}, {33, 29}, {34, 55}, {35, 55}, {36, 56}, {37, 54},
    {38, 57}, {39, 0},  {42, 90}, {43, 59}, {44, 60}, {45, 61}, {46, 62}, {47, 63}, {48, 78},
    {49, 79}, {50, 80}, {51, 81}, {52, 82}, {53, 83}, {54, 86}, {57, 91}, {60, 92}, {61, 93},
    {62, 94}, {63, 95}, {64, 87}, {100, 0},
};

struct FactorRow {
    uint32_t command;
    uint32_t factor;
};

// Multiplies the default receive time-out for the listed commands. A command without a row keeps a
// factor of 1.
const FactorRow kFactorTable[] = {
    {0x30009, 12},  {0x20140, 12},  {0x110150, 12}, {0x110151, 12}, {0x110152, 12}, {0x110153, 12},
    {0x110160, 12}, {0x110161, 12}, {0x110170, 12}, {0x110171, 12}, {0x20210, 6},   {0x20211, 6},
    {0x20219, 6},   {0x20A01, 6},   {0x30700, 6},   {0x40550, 6},   {0x40551, 6},   {0x100032, 6},
    {0x100080, 6},  {0x110040, 6},  {0x110041, 6},  {0x1110AA, 6},  {0x1110E7, 6},  {0x2011A, 3},
    {0x4053D, 3},   {0x111095, 3},  {0x111096, 3},  {0x111205, 3},  {0x111206, 3},  {0x1119AE, 3},
};

// Client address and MAC of the default local address.
void LocalIdentity(uint32_t* ipv4, uint8_t mac[6], uint8_t ipv6[16]) {
    // Failures are ignored so that a message can still be packed; for that reason the callers zero
    // all three outputs first.
    GlobalCtrlInstance* g = GetGlobalCtrl();
    g->GetLocalIPAddress(ipv4).Ignore();
    g->GetLocalMACAddress(mac).Ignore();
    g->GetLocalIPv6Address(ipv6).Ignore();
}

}  // namespace

uint8_t GetProtocolVersionByte(uint32_t protocolVersion) noexcept {
    return protocolVersion >= kNewProtocolVersion ? kVersionByteNew : kVersionByteOld;
}

bool IsLogonCommand(uint32_t command) noexcept {
    return command == PROTO_CMD_LOGIN || command == PROTO_CMD_LOGIN_DES;
}

uint32_t PackCommonMessage(uint8_t* out, uint32_t command, uint32_t bodyLen,
                           const HEADER_PARAM& p) noexcept {
    uint32_t ipv4 = 0;
    uint8_t mac[6] = {};
    uint8_t ipv6[16] = {};
    LocalIdentity(&ipv4, mac, ipv6);
    const uint32_t len = p.bIPv6 ? kCommonHeaderLenV6 : kCommonHeaderLen;
    // Fields that are not written below go out as zero, such as the IPv4 address in an IPv6
    // header.
    memset(out, 0, len);
    PutBE32(out, len + bodyLen);
    out[4] = GetProtocolVersionByte(p.dwProtocolVersion);
    out[5] = p.bIPv6 ? 1 : 0;
    PutBE32(out + 12, command);
    if (!p.bIPv6) {
        // Host-order address (first octet most significant), least
        // significant byte first.
        PutLE32(out + 16, ipv4);
    }
    PutBE32(out + 20, p.dwUserID);
    memcpy(out + 24, mac, 6);
    if (p.bIPv6) {
        memcpy(out + 32, ipv6, 16);
    }
    return len;
}

// Unlike the common header, this one carries the client version at offset 16, which moves the IPv4
// address to 24 and the MAC to 28. The buffer must have room for the longer header when bIPv6 is
// set.
uint32_t PackLogonMessage(uint8_t* out, uint32_t command, uint32_t bodyLen,
                          const HEADER_PARAM& p) noexcept {
    // A login always carries a current address.
    GetGlobalCtrl()->GetLocalIP().Ignore();
    uint32_t ipv4 = 0;
    uint8_t mac[6] = {};
    uint8_t ipv6[16] = {};
    LocalIdentity(&ipv4, mac, ipv6);
    const uint32_t len = p.bIPv6 ? kLogonHeaderLenV6 : kLogonHeaderLen;
    memset(out, 0, len);
    PutBE32(out, len + bodyLen);
    out[4] = GetProtocolVersionByte(p.dwProtocolVersion);
    out[5] = p.bIPv6 ? 1 : 0;
    PutBE32(out + 12, command);
    PutBE32(out + 16, p.dwClientVersion);
    if (p.bIPv6) {
        memcpy(out + 28, mac, 6);
        memcpy(out + 36, ipv6, 16);
    } else {
        PutLE32(out + 24, ipv4);
        memcpy(out + 28, mac, 6);
        out[34] = 1;
    }
    return len;
}

// Needs 16 readable bytes. hostOrder affects the total length alone; the other three fields are
// big-endian either way.
REPLY_HEAD ParseReplyHead(const uint8_t* in, bool hostOrder) noexcept {
    REPLY_HEAD h{};
    if (hostOrder) {
        memcpy(&h.dwTotalLen, in, 4);
    } else {
        h.dwTotalLen = GetBE32(in);
    }
    h.dwReserved = GetBE32(in + 4);
    h.dwStatus = GetBE32(in + 8);
    h.dwValue = GetBE32(in + 12);
    return h;
}

uint32_t GetReplyBodyLimit(uint32_t linkCommand) noexcept {
    return (linkCommand == PROTO_CMD_LARGE_REPLY_A || linkCommand == PROTO_CMD_LARGE_REPLY_B)
               ? kMaxLargeReplyBody
               : kMaxReplyBody;
}

// An unknown status is returned unchanged, just like one in a pass-through range, so only *known
// tells them apart: 250 gives 250 and true, 20 gives 20 and false.
uint32_t StatusToErrorCode(uint32_t status, bool* known) noexcept {
    for (const StatusRow& r : kStatusTable) {
        if (r.status == status) {
            if (known != nullptr) {
                *known = true;
            }
            return r.error;
        }
    }
    const bool passThrough = (status >= 150 && status <= 198) || (status >= 200 && status <= 399) ||
                             (status >= 800 && status <= 802) || (status >= 901 && status <= 912);
    if (known != nullptr) {
        *known = passThrough;
    }
    return status;
}

uint32_t ConvertCommandStatusToErrorCode(uint32_t status) noexcept {
    bool known = false;
    const uint32_t error = StatusToErrorCode(status, &known);
    if (!known) {
        SDK_LOG_DBG("ConvertCommandStatusToErrorCode: unknown status [%u]", status);
    }
    return error;
}

Result ReplyStatusResult(uint32_t status) noexcept {
    if (status == kStatusSuccess) {
        return kOk;
    }
    const uint32_t error = ConvertCommandStatusToErrorCode(status);
    // The table maps some statuses, such as 39, to 0. The substitute keeps a status other than
    // success from producing a failure that carries "no error".
    return Fail(error != NET_DVR_ERR_NONE ? error : NET_DVR_ERR_BAD_DATA);
}

// A time-out given by the caller is used as it is; the factor applies to the default alone. With a
// default of 5000, command 0x2011A gets 15000.
uint32_t AdjustCommandRecvTimeOut(uint32_t command, uint32_t timeOut) noexcept {
    if (timeOut != 0) {
        return timeOut;
    }
    uint32_t factor = 1;
    for (const FactorRow& r : kFactorTable) {
        if (r.command == command) {
            factor = r.factor;
            break;
        }
    }
    return GetGlobalCtrl()->GetDefaultRecvTimeOut() * factor;
}

// The range ends are inclusive. A command not named here gets 1K frames, the one mode for which
// RecvThreadFunc allocates no heap buffer.
RecvMode GetRecvModeByCommand(uint32_t command) noexcept {
    if ((command >= 0x30000 && command <= 0x30005) || command == 0x40538 ||
        (command >= 0x130000 && command <= 0x130003)) {
        return RecvMode::Raw64K;
    }
    switch (command) {
        case 0x30101:
        case 0x30102:
        case 0x30110:
        case 0x30111:
        case 0x30123:
        case 0x30124:
        case 0x11610A:
            return RecvMode::Frames64K;
        default:
            return RecvMode::Frames1K;
    }
}

}  // namespace netsdk
