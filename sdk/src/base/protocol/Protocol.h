// Private protocol messages: request headers, the reply head, command codes,
// limits on device-supplied lengths, reply time-outs per command and the
// translation of a reply status into an SDK error.
#ifndef NET_SDK_PROTOCOL_H
#define NET_SDK_PROTOCOL_H

#include <cstdint>

#include "base/globalcontrol/Result.h"
#include "base/protocol/ByteOrder.h"

namespace netsdk {

// ---------------------------------------------------------------- commands
constexpr uint32_t PROTO_CMD_LOGIN = 0x10000;
constexpr uint32_t PROTO_CMD_LOGIN_DES = 0x10010;
constexpr uint32_t PROTO_CMD_LOGOUT = 0x10100;
constexpr uint32_t PROTO_CMD_USEREXCHANGE = 0x10200;  // keep-alive of a login
constexpr uint32_t PROTO_CMD_GET_RTSPPORT = 0x20C04;
constexpr uint32_t PROTO_CMD_TCP_PREVIEW = 0x30000;
constexpr uint32_t PROTO_CMD_UDP_PREVIEW = 0x30001;
constexpr uint32_t PROTO_CMD_MCAST_PREVIEW = 0x30002;
constexpr uint32_t PROTO_CMD_RTP_PREVIEW = 0x30003;
constexpr uint32_t PROTO_CMD_AUDIO_PREVIEW = 0x30004;
constexpr uint32_t PROTO_CMD_PREVIEW_CHECK = 0x30006;  // keep-alive of a preview link
constexpr uint32_t PROTO_CMD_GET_VIDEOEFFECT = 0x30007;
constexpr uint32_t PROTO_CMD_SET_VIDEOEFFECT = 0x30008;
constexpr uint32_t PROTO_CMD_FINDFILE = 0x30100;
constexpr uint32_t PROTO_CMD_FINDFILE_V30 = 0x111040;
constexpr uint32_t PROTO_CMD_PLAYBACKBYTIME = 0x30102;
constexpr uint32_t PROTO_CMD_PLAYBACK_START = 0x30103;
constexpr uint32_t PROTO_CMD_PLAYBACK_STOP = 0x30104;
constexpr uint32_t PROTO_CMD_PLAYBACK_CHECK = 0x30109;  // keep-alive of a playback link
constexpr uint32_t PROTO_CMD_PLAYBACK_SEEKTIME = 0x30120;
constexpr uint32_t PROTO_CMD_PLAYBACK_EX = 0x11610A;
constexpr uint32_t PROTO_CMD_PTZ_PRESET = 0x30200;
constexpr uint32_t PROTO_CMD_PTZ_SPEED = 0x30203;
constexpr uint32_t PROTO_CMD_ALARMCHAN = 0x30400;
constexpr uint32_t PROTO_CMD_ALARMCHAN_V30 = 0x111020;
constexpr uint32_t PROTO_CMD_VOICETALK = 0x30500;
constexpr uint32_t PROTO_CMD_VOICETALK_V30 = 0x111030;
constexpr uint32_t PROTO_CMD_GET_VOICEENCODE = 0x110044;
constexpr uint32_t PROTO_CMD_ZERO_PREVIEW = 0x130000;  // to 0x130003

// Commands whose replies may carry up to 30 MiB.
constexpr uint32_t PROTO_CMD_LARGE_REPLY_A = 0x111908;
constexpr uint32_t PROTO_CMD_LARGE_REPLY_B = 0x20A00;

// ---------------------------------------------------------------- sizes
constexpr uint32_t kCommonHeaderLen = 32;
constexpr uint32_t kCommonHeaderLenV6 = 48;
constexpr uint32_t kLogonHeaderLen = 36;
constexpr uint32_t kLogonHeaderLenV6 = 52;
constexpr uint32_t kReplyHeadLen = 16;
constexpr uint32_t kMaxReplyBody = 0x300000;        // 3 MiB
constexpr uint32_t kMaxLargeReplyBody = 0x1E00000;  // 30 MiB
constexpr uint32_t kMaxFrameLen = 0x300000;         // length-prefixed frames

// Protocol version words and version bytes.
constexpr uint32_t kNewProtocolVersion = 0x0300209C;  // and above: byte 99
constexpr uint32_t kFirstLoginProtocolVersion = 0x020220CE;
// The client version every login header starts with (a login steps it
// down for an older device) and every module link carries.
constexpr uint32_t kFirstClientVersion = 0x04012E05;
constexpr uint8_t kVersionByteOld = 90;
constexpr uint8_t kVersionByteNew = 99;

// Reply statuses with a meaning of their own.
constexpr uint32_t kStatusSuccess = 1;
constexpr uint32_t kStatusNeedRelogin = 30;
constexpr uint32_t kStatusDesLogin = 39;
constexpr uint32_t kStatusChallenge = 100;

// The reply head, as decoded.
struct REPLY_HEAD {
    uint32_t dwTotalLen;
    uint32_t dwReserved;
    uint32_t dwStatus;
    uint32_t dwValue;
};

// What a request header carries besides command and body length.
struct HEADER_PARAM {
    uint32_t dwUserID;           // device-side user ID (0 before login)
    uint32_t dwProtocolVersion;  // chooses the version byte
    uint32_t dwClientVersion;    // login headers only
    bool bIPv6;                  // device reached over IPv6
};

// 90 up to 0x0300209B, 99 from 0x0300209C.
uint8_t GetProtocolVersionByte(uint32_t protocolVersion) noexcept;

// Writes the common request header (32 bytes, 48 with IPv6) or the login
// header (36 / 52) into out, which must hold 52 bytes; returns its length.
// The client address and MAC come from the default local address.
uint32_t PackCommonMessage(uint8_t* out, uint32_t command, uint32_t bodyLen,
                           const HEADER_PARAM& p) noexcept;
uint32_t PackLogonMessage(uint8_t* out, uint32_t command, uint32_t bodyLen,
                          const HEADER_PARAM& p) noexcept;
bool IsLogonCommand(uint32_t command) noexcept;

// Decodes the 16-byte reply head (big-endian, or host order when asked).
REPLY_HEAD ParseReplyHead(const uint8_t* in, bool hostOrder) noexcept;

// Largest reply body accepted on a link opened for this command.
uint32_t GetReplyBodyLimit(uint32_t linkCommand) noexcept;

// Status to SDK error by the table; a status outside the table and the
// pass-through ranges maps to its own number and writes a level-2 line.
uint32_t ConvertCommandStatusToErrorCode(uint32_t status) noexcept;
// The error a status maps to (without side effects).
uint32_t StatusToErrorCode(uint32_t status, bool* known) noexcept;
// The result of a reply with this status: success for status 1, else the
// status's error; a status whose error is 0 (0, 39 and 100, which only the
// login acts on) gives error 11, so that a failure never reads as "No error".
Result ReplyStatusResult(uint32_t status) noexcept;

// The reply wait of a short command: the time-out itself when not 0, else
// the default receive time-out times the command's factor.
uint32_t AdjustCommandRecvTimeOut(uint32_t command, uint32_t timeOut) noexcept;

// How a long link's receive thread reads what follows the reply.
enum class RecvMode { Raw64K, Frames64K, Frames1K };
RecvMode GetRecvModeByCommand(uint32_t command) noexcept;

}  // namespace netsdk

#endif
