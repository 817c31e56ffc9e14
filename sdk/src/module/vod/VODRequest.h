// The playback request (__VOD_PARA), the opening body of every request
// kind, the link reply, the stream packets of a playback link and the
// position in percent. Pure functions over bytes, shared by the session,
// its tests and its fuzz target.
#ifndef NET_SDK_VODREQUEST_H
#define NET_SDK_VODREQUEST_H

#include <cstddef>
#include <cstdint>

#include "base/globalcontrol/GlobalCtrl.h"
#include "base/globalcontrol/Result.h"
#include "module/config/ConfigHelpers.h"

namespace netsdk {

// Request kinds.
constexpr uint32_t VOD_KIND_BY_NAME = 1;
constexpr uint32_t VOD_KIND_BY_TIME = 2;
constexpr uint32_t VOD_KIND_BY_NAME_FLAG = 3;
constexpr uint32_t VOD_KIND_BY_TIME_FLAG = 4;
constexpr uint32_t VOD_KIND_BY_TIME_WORDS = 5;
constexpr uint32_t VOD_KIND_BY_BLOCK = 6;

// Device commands of a playback link.
constexpr uint32_t VOD_CMD_BY_NAME = 0x30101;
constexpr uint32_t VOD_CMD_BY_TIME = 0x30102;
constexpr uint32_t VOD_CMD_START = 0x30103;
constexpr uint32_t VOD_CMD_STOP = 0x30104;
constexpr uint32_t VOD_CMD_SETPOS = 0x30105;
constexpr uint32_t VOD_CMD_PAUSE = 0x30107;
constexpr uint32_t VOD_CMD_RESUME = 0x30108;
constexpr uint32_t VOD_CMD_KEEPALIVE = 0x30109;
constexpr uint32_t VOD_CMD_SEEK_TIME = 0x30120;
constexpr uint32_t VOD_CMD_SPEED = 0x30122;
constexpr uint32_t VOD_CMD_REVERSE_A = 0x30123;
constexpr uint32_t VOD_CMD_REVERSE_B = 0x30124;
constexpr uint32_t VOD_CMD_BY_ADDRESS = 0x116004;
constexpr uint32_t VOD_CMD_BY_BLOCK = 0x11601A;
constexpr uint32_t VOD_CMD_BY_NAME_EX = 0x11610A;
constexpr uint32_t VOD_CMD_LABEL = 0x111156;
constexpr uint32_t VOD_CMD_LABEL_IDENTIFY = 0x111154;

// Stream packet types.
constexpr uint32_t VOD_PACKET_HEADER = 19;
constexpr uint32_t VOD_PACKET_DATA = 20;
constexpr uint32_t VOD_PACKET_END = 21;
constexpr uint32_t VOD_PACKET_DATA_B = 90;
constexpr uint32_t VOD_PACKET_DATA_C = 91;
constexpr uint32_t VOD_PACKET_PROGRESS = 92;

constexpr uint32_t kVodBodyBufLen = 512;   // the opening body's buffer
constexpr uint32_t kVodReplyBufLen = 512;  // the link reply's buffer
constexpr uint32_t kVodHeaderBufLen = 100;
constexpr uint32_t kVodMediaHeaderLen = 40;
constexpr uint32_t kVodNameLen = 1024;  // a file name, zero-terminated
constexpr uint32_t kVodPacketHead = 8;  // length word and type
constexpr uint32_t kVodTimeWords = 6;

// The by-time request (kinds 2, 4 and 5).
struct VOD_TIME_REQUEST {
    int32_t lChannel;
    __fTIME struStartTime;
    __fTIME struStopTime;
    uint32_t dwWord[2];  // sent by kind 5 only
    uint8_t byOption;    // sent by kinds 2 and 4
    uint8_t byRes[3];
};

// Kind 6: a channel, a 32-byte block, a word and two six-word time records.
struct VOD_BLOCK_REQUEST {
    int32_t lChannel;
    uint8_t byBlock[32];
    uint32_t dwWord;
    uint32_t* pStartTime;  // six words each; read at the start, never kept
    uint32_t* pStopTime;
};

// The playback request an export builds; the session keeps a copy.
// Everything a request does not set is zero.
struct __VOD_PARA {
    uint32_t dwType;     // request kind 1..6
    uint32_t dwCommand;  // the command that opens the link
    int32_t lUserID;
    union {
        VOD_TIME_REQUEST struTime;
        char sFileName[kVodNameLen];  // kinds 1 and 3
        VOD_BLOCK_REQUEST struBlock;
    } u;
    void* hWnd;           // kept, not used
    uint32_t dwLinkMode;  // the command link's connection mode
    // The address form of the by-time kinds (command 0x116004).
    __IPADDR struAddress;
    uint16_t wPort;
    char sText64[64];
    char sText48[48];
};
static_assert(sizeof(VOD_TIME_REQUEST) == 4 + 24 + 24 + 8 + 4);
static_assert(offsetof(__VOD_PARA, dwType) == 0);
static_assert(offsetof(__VOD_PARA, dwCommand) == 4);
static_assert(offsetof(__VOD_PARA, lUserID) == 8);

inline bool IsByNameKind(uint32_t kind) {
    return kind == VOD_KIND_BY_NAME || kind == VOD_KIND_BY_NAME_FLAG;
}
inline bool IsByTimeKind(uint32_t kind) {
    return kind == VOD_KIND_BY_TIME || kind == VOD_KIND_BY_TIME_FLAG;
}

// Packs the opening body of the request into out (kVodBodyBufLen bytes)
// and writes its length. Kind 6 reads its time records from start and stop
// (six words each; null reads as zeros). A by-name request whose body
// would not fit the buffer, or an unknown kind, gives error 17.
[[nodiscard]] Result PackVODRequestBody(const __VOD_PARA& para, const uint32_t* start,
                                        const uint32_t* stop, uint8_t* out, uint32_t* length);

// What the link reply tells.
struct VOD_REPLY_INFO {
    uint32_t dwFileSize;  // by-time kinds: the total length's low word
    uint32_t dwTotalTime;
    uint32_t dwTotalFrames;
    uint32_t dwHeaderLen;
    uint64_t qwTotalLen;                 // by-time kinds
    uint8_t byHeader[kVodHeaderBufLen];  // by-file kinds
};

// Parses the reply body of a request kind. A reply shorter than its layout
// or a by-file header longer than 100 bytes gives error 11.
[[nodiscard]] Result ParseVODReply(uint32_t kind, const uint8_t* body, uint32_t length,
                                   VOD_REPLY_INFO* out);

// Position in percent from the counters (before the direction is applied):
// the base plus the share of what came, the base alone while the divisor
// (size / 100) is 0, at most 99.
uint32_t VODPositionOf(uint32_t base, uint64_t count, uint64_t size);

}  // namespace netsdk

#endif
