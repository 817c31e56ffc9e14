// IP-channel configuration records: the earliest record, the V31 record and
// the V40 record with its stream-mode entries, and the conversions between
// the caller records of the three generations.
#include <array>
#include <cstring>

#include <netsdk/NetSdk.h>
#include "base/usercontrol/UserCtrl.h"
#include "module/config/ConfigHelpers.h"
#include "module/config/ConfigRecords.h"
#include "module/config/ConfigTables.h"

namespace netsdk::config {

namespace {

// ------------------------------------------------------------ entries

// IP device entry: the device's four bytes, login, domain name, address
// (IPv4 in reversed order), port and reserved bytes.
constexpr Field kDevInfoFields[] = {Bytes(0, 0, 4),     Bytes(4, 4, 32),      Bytes(36, 36, 16),
                                    Bytes(52, 52, 64),  Addr(116, 116, true), U16(140, 260),
                                    Bytes(142, 262, 34)};
constexpr Record kDevInfoV31{"NET_DVR_IPDEVINFO_V31", 176, 296, 0, kDevInfoFields};
CONFIG_RECORD_CHECKS(kDevInfoV31, 176, 296);
static_assert(kDevInfoV31.callerSize == sizeof(NET_DVR_IPDEVINFO_V31));

constexpr Field kChanInfoFields[] = {Bytes(0, 0, 36)};
constexpr Record kChanInfo{"NET_DVR_IPCHANINFO", 36, 36, 0, kChanInfoFields};
CONFIG_RECORD_CHECKS(kChanInfo, 36, 36);

// Earliest IP device entry: the first value is a u32; the IPv6 address has
// a field of its own and four wire bytes after it are not converted.
constexpr Field kDevInfoOldFields[] = {U32(0, 0),          Bytes(4, 4, 32), Bytes(36, 36, 16),
                                       Ipv4(52, 52, true), Ipv6(56, 68),    U16(76, 196),
                                       Bytes(78, 198, 34)};
constexpr Record kDevInfoOld{"NET_DVR_IPDEVINFO", 112, 232, 0, kDevInfoOldFields};
CONFIG_RECORD_CHECKS(kDevInfoOld, 112, 232);
static_assert(kDevInfoOld.callerSize == sizeof(NET_DVR_IPDEVINFO));

// ------------------------------------------------------------ records

constexpr Field kIpParaOldFields[] = {Sub(4, 4, kDevInfoOld).Times(32, 112, 232),
                                      Bits(3588, 7428, 32), Bytes(3592, 7460, 32 * 36)};
constexpr Record kIpParaOld{"NET_DVR_IPPARACFG", 4744, 8612, kStandard, kIpParaOldFields};
CONFIG_RECORD_CHECKS(kIpParaOld, 4744, 8612);
static_assert(kIpParaOld.callerSize == sizeof(NET_DVR_IPPARACFG));

constexpr Field kIpParaV31Fields[] = {Sub(4, 4, kDevInfoV31).Times(32, 176, 296),
                                      Bits(5636, 9476, 32),
                                      Sub(5640, 9508, kChanInfo).Times(32, 36, 36)};
constexpr Record kIpParaV31{"NET_DVR_IPPARACFG_V31", 6792, 10660, kStandard | kSizeLine,
                            kIpParaV31Fields,        4744};
CONFIG_RECORD_CHECKS(kIpParaV31, 6792, 10660);
static_assert(kIpParaV31.callerSize == sizeof(NET_DVR_IPPARACFG_V31));

// ------------------------------------------------------------ stream modes

// Media server: IPv4 in reversed order; its reserved bytes are not carried.
constexpr Field kMediaServerFields[] = {U8(0, 0), Addr(4, 4, true), U16(28, 148), U8(30, 150)};
constexpr Record kMediaServer{"NET_DVR_STREAM_MEDIA_SERVER_CFG", 100, 220, kPlain,
                              kMediaServerFields};
CONFIG_RECORD_CHECKS(kMediaServer, 100, 220);

constexpr Field kDevChanFields[] = {Addr(0, 0, true),   U16(24, 144),        U8(26, 146),
                                    U8(27, 147),        U8(28, 148),         U8(30, 150),
                                    U8(31, 151),        U8(32, 152),         U8(33, 153),
                                    Bytes(36, 156, 64), Bytes(100, 220, 32), Bytes(132, 252, 16)};
constexpr Record kDevChan{"NET_DVR_DEV_CHAN_INFO", 148, 268, kClearGet, kDevChanFields};
CONFIG_RECORD_CHECKS(kDevChan, 148, 268);

// Type 1: the length word is written both ways and not checked.
constexpr Field kPuStreamFields[] = {Sub(4, 4, kMediaServer), Sub(104, 224, kDevChan)};
constexpr Record kPuStream{"NET_DVR_PU_STREAM_CFG", 252, 492, kLenWord, kPuStreamFields};
CONFIG_RECORD_CHECKS(kPuStream, 252, 492);

// Type 2: addresses in network order.
constexpr Field kIpServerFields[] = {
    U8(0, 0),     Addr(4, 4, false),  U16(28, 148),        U16(30, 150),        Bytes(32, 152, 32),
    U16(64, 184), Bytes(70, 190, 48), Bytes(118, 238, 32), Bytes(150, 270, 16), U8(166, 286)};
constexpr Record kIpServerStream{"NET_DVR_IPSERVER_STREAM", 252, 492, 0, kIpServerFields};
CONFIG_RECORD_CHECKS(kIpServerStream, 252, 492);

// Type 3: both addresses in network order.
constexpr Field kDdnsFields[] = {U8(0, 0),           Addr(4, 4, false),    U16(28, 148),
                                 U8(30, 150),        Addr(32, 152, false), U16(56, 296),
                                 Bytes(60, 300, 32), U16(92, 332),         U16(94, 334),
                                 Bytes(96, 336, 48), Bytes(144, 384, 32),  Bytes(176, 416, 16),
                                 U16(192, 432),      U8(196, 436),         U8(198, 438),
                                 U8(199, 439)};
constexpr Record kDdnsStream{"NET_DVR_DDNS_STREAM_CFG", 252, 492, 0, kDdnsFields};
CONFIG_RECORD_CHECKS(kDdnsStream, 252, 492);

constexpr Field kUrlFields[] = {Bytes(0, 0, 252)};
constexpr Record kUrlStream{"NET_DVR_PU_STREAM_URL", 252, 492, 0, kUrlFields};
CONFIG_RECORD_CHECKS(kUrlStream, 252, 492);

// Type 5: the same offsets in both forms, no address.
constexpr Field kEasyDdnsFields[] = {
    U8(0, 0),      Bytes(4, 4, 64),     U16(68, 68),         U16(70, 70),         Bytes(72, 72, 32),
    U16(104, 104), Bytes(108, 108, 48), Bytes(156, 156, 32), Bytes(188, 188, 16), U8(204, 204)};
constexpr Record kEasyDdnsStream{"NET_DVR_EASY_DDNS_STREAM", 252, 492, 0, kEasyDdnsFields};
CONFIG_RECORD_CHECKS(kEasyDdnsStream, 252, 492);

// The records of the stream-mode types 0 to 5; later types carry nothing.
constexpr const Record* kStreamTypes[] = {&kChanInfo,   &kPuStream,  &kIpServerStream,
                                          &kDdnsStream, &kUrlStream, &kEasyDdnsStream};

// The type byte travels in the direction given and picks the record of the
// union that follows it.
ConvRc StreamModeHook(uint8_t* w, uint8_t* c, int direction) {
    uint8_t type;
    if (direction != kCallerToDevice) {
        type = c[0] = w[0];
    } else {
        type = w[0] = c[0];
    }
    if (type >= std::size(kStreamTypes)) {
        return kConvOk;
    }
    return Convert(*kStreamTypes[type], w + 4, c + 4, direction);
}
constexpr Field kStreamModeFields[] = {Hook(0, 0, 256, 496, StreamModeHook)};
constexpr Record kStreamMode{"NET_DVR_STREAM_MODE", 256, 496, 0, kStreamModeFields};
CONFIG_RECORD_CHECKS(kStreamMode, 256, 496);
static_assert(kStreamMode.callerSize == sizeof(NET_DVR_STREAM_MODE));

// V40: only the wire length is checked; neither side is cleared, so the
// flag bits are ORed into what the wire buffer holds.
constexpr Field kIpParaV40Fields[] = {U32(4, 4),
                                      U32(8, 8),
                                      U32(12, 12),
                                      U32(16, 16),
                                      Bits(20, 20, 64),
                                      Sub(28, 84, kDevInfoV31).Times(64, 176, 296),
                                      Sub(11292, 19028, kStreamMode).Times(64, 256, 496)};
constexpr Record kIpParaV40{"NET_DVR_IPPARACFG_V40", 27696, 50792, kLenWord | kCheckGet,
                            kIpParaV40Fields};
CONFIG_RECORD_CHECKS(kIpParaV40, 27696, 50792);
static_assert(kIpParaV40.callerSize == sizeof(NET_DVR_IPPARACFG_V40));

// ------------------------------------------------------------ between generations

// Earliest device entry to the V31 entry: the first value's low byte,
// login, address texts and port; the V31 domain name, bytes 1 to 3 and
// reserved bytes are not written.
constexpr Copy kDevEntryCopies[] = {{0, 0, 0, 1, 1, 0, 0, -1, true},
                                    {0, 4, 4, 32},
                                    {0, 36, 36, 16},
                                    {0, 52, 116, 144},
                                    {0, 196, 260, 2}};
constexpr Upgrade kDevEntryToV31{"device entry to V31", 1, {232, 0}, 296, 0, kDevEntryCopies, {}};
CONFIG_UPGRADE_CHECKS(kDevEntryToV31);

// The entry copies repeated over the 32 entries of the records.
constexpr auto OldRecordCopies() {
    std::array<Copy, std::size(kDevEntryCopies) + 2> out{};
    size_t i = 0;
    for (const Copy& c : kDevEntryCopies) {
        out[i++] = Copy{0, c.oldOff + 4, c.newOff + 4, c.len, 32, 232, 296, -1, c.widen};
    }
    out[i++] = Copy{0, 7428, 9476, 32};
    out[i++] = Copy{0, 7460, 9508, 32 * 36};
    return out;
}
constexpr auto kOldToV31Copies = OldRecordCopies();
constexpr Upgrade kOldToV31{"old to V31", 1, {8612, 0}, 10660, kUpLen, kOldToV31Copies, {}};
CONFIG_UPGRADE_CHECKS(kOldToV31);

// V31 (the old side) and V40: enable bytes and device entries of the first
// 32 channels; each IP channel entry becomes a stream-mode entry of type 0,
// and back only from entries of type 0.
constexpr Copy kV31V40Copies[] = {
    {0, 9476, 20, 32}, {0, 4, 84, 32 * 296}, {0, 9508, 19028 + 4, 36, 32, 36, 496, 19028}};

ConvRc V40Head(uint8_t* v40, int userIndex) {
    uint32_t analogue = 0;
    uint32_t byteB = 0;
    USER_RECORD* rec = new (std::nothrow) USER_RECORD{};
    if (rec != nullptr) {
        if (GetUserCtrl()->GetUserDataByIndex(userIndex, rec).ok()) {
            analogue = rec->userData.channelCount;
            byteB = rec->userData.deviceByteB;
        }
        explicit_bzero(rec, sizeof *rec);
        delete rec;
    }
    StoreHost32(v40 + 4, 1);
    StoreHost32(v40 + 8, analogue);
    StoreHost32(v40 + 12, byteB);
    StoreHost32(v40 + 16, 33);
    return kConvOk;
}
constexpr Upgrade kV31ToV40{
    "V31 to V40", 1,       {10660, 0}, 50792, kUpLen | kUpClearNew | kUpClearOld, kV31V40Copies, {},
    nullptr,      V40Head, 4,          16};
CONFIG_UPGRADE_CHECKS(kV31ToV40);

}  // namespace

// ------------------------------------------------------------ routines

ConvRc IpParaCfgConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kIpParaOld, wire, caller, direction);
}
ConvRc IpParaCfgV31Convert(void* wire, void* caller, int direction) noexcept {
    return Convert(kIpParaV31, wire, caller, direction);
}
ConvRc IpParaCfgV40Convert(void* wire, void* caller, int direction) noexcept {
    return Convert(kIpParaV40, wire, caller, direction);
}
ConvRc IpDevInfoV31Convert(void* wire, void* caller, int direction) noexcept {
    return Convert(kDevInfoV31, wire, caller, direction);
}
ConvRc IpDevInfoConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kDevInfoOld, wire, caller, direction);
}
ConvRc IpChanInfoConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kChanInfo, wire, caller, direction);
}
ConvRc StreamModeConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kStreamMode, wire, caller, direction);
}
ConvRc PuStreamCfgConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kPuStream, wire, caller, direction);
}
ConvRc DevChanInfoConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kDevChan, wire, caller, direction);
}
ConvRc StreamMediaServCfgConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kMediaServer, wire, caller, direction);
}
ConvRc IpServerStreamConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kIpServerStream, wire, caller, direction);
}
ConvRc DDNSStreamCovert(void* wire, void* caller, int direction) noexcept {
    return Convert(kDdnsStream, wire, caller, direction);
}
ConvRc URLStreamCovert(void* wire, void* caller, int direction) noexcept {
    return Convert(kUrlStream, wire, caller, direction);
}
ConvRc EasyDDNSStreamConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kEasyDdnsStream, wire, caller, direction);
}

ConvRc IpDevInfoToV31Convert(NET_DVR_IPDEVINFO* old, NET_DVR_IPDEVINFO_V31* v31,
                             int direction) noexcept {
    void* olds[] = {old};
    return RunUpgrade(kDevEntryToV31, olds, v31, direction);
}

ConvRc IpParaCfgToV31Convert(NET_DVR_IPPARACFG* old, NET_DVR_IPPARACFG_V31* v31,
                             int direction) noexcept {
    void* olds[] = {old};
    return RunUpgrade(kOldToV31, olds, v31, direction);
}

ConvRc IpParaCfgV40ToV31Convert(NET_DVR_IPPARACFG_V31* v31, NET_DVR_IPPARACFG_V40* v40,
                                int direction, int userIndex) noexcept {
    void* olds[] = {v31};
    return RunUpgrade(kV31ToV40, olds, v40, direction, userIndex);
}

const Record& IpParaOldRecord() noexcept {
    return kIpParaOld;
}
const Record& IpParaV31Record() noexcept {
    return kIpParaV31;
}
const Record& IpParaV40Record() noexcept {
    return kIpParaV40;
}
const Record& DevInfoV31Record() noexcept {
    return kDevInfoV31;
}
const Record& DevInfoOldRecord() noexcept {
    return kDevInfoOld;
}
const Record& ChanInfoRecord() noexcept {
    return kChanInfo;
}
const Record& StreamModeRecord() noexcept {
    return kStreamMode;
}
const Record& PuStreamRecord() noexcept {
    return kPuStream;
}
const Record& DevChanRecord() noexcept {
    return kDevChan;
}
const Record& MediaServerRecord() noexcept {
    return kMediaServer;
}
const Record& IpServerStreamRecord() noexcept {
    return kIpServerStream;
}
const Record& DdnsStreamRecord() noexcept {
    return kDdnsStream;
}
const Record& UrlStreamRecord() noexcept {
    return kUrlStream;
}
const Record& EasyDdnsStreamRecord() noexcept {
    return kEasyDdnsStream;
}

}  // namespace netsdk::config
