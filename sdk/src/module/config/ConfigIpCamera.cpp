// The smaller records of a recorder with IP cameras: IP alarm inputs and
// outputs and their group counts, digital channel states, the PoE add mode,
// an IP camera's password, network address and time synchronisation,
// access-camera information, per-channel record states, and the three
// per-stream records that travel in batches.
#include <cstring>

#include <netsdk/NetSdk.h>
#include "module/config/ConfigHelpers.h"
#include "module/config/ConfigRecords.h"

namespace netsdk::config {

namespace {

// Keeps the record layouts as data: a Field pairs a wire offset with a caller offset, and a Record
// adds the name, the wire and caller sizes and the flags. The public routines only hand their
// Record to Convert, or to ConvertBatch for the per-stream ones, so a layout is changed in its
// table and not in a routine. The stream source alone needs code, a hook that picks a nested
// record by a type byte. IpCameraRecords lists records together with their routines.
constexpr bool kRev = true;

// Neither direction checks the length word; both clear and write it.
constexpr uint32_t kUnchecked = kLenWord | kClearGet | kClearSet;

// 4 + 2560 = 2564, so this one run of bytes takes in everything after the first four.
constexpr Field kAlarmInBody[] = {Bytes(4, 4, 2560)};
constexpr Record kIpAlarmIn{"NET_DVR_IPALARMINCFG", 2564, 2564, kStandard, kAlarmInBody};
CONFIG_RECORD_CHECKS(kIpAlarmIn, 2564, 2564);
constexpr Field kAlarmOutBody[] = {Bytes(4, 4, 1280)};
constexpr Record kIpAlarmOut{"NET_DVR_IPALARMOUTCFG", 1284, 1284, kStandard, kAlarmOutBody};
CONFIG_RECORD_CHECKS(kIpAlarmOut, 1284, 1284);

// Four values at offsets 4, 8, 12 and 16 in both forms. Bytes 20 to 83 have no field and are not
// carried.
constexpr Field kGroupNumFields[] = {U32(4, 4).Times(4, 4, 4)};
constexpr Record kGroupNum{"NET_DVR_IP_ALARM_GROUP_NUM", 84, 84, kUnchecked, kGroupNumFields};
CONFIG_RECORD_CHECKS(kGroupNum, 84, 84);

// Only bytes 4 to 67 are carried; the other 512 up to 580 have no field.
constexpr Field kStateFields[] = {Bytes(4, 4, 64)};
constexpr Record kDigitalState{"NET_DVR_DIGITAL_CHANNEL_STATE", 580, 580, kStandard, kStateFields};
CONFIG_RECORD_CHECKS(kDigitalState, 580, 580);

constexpr Field kPoeFields[] = {U8(4, 4)};
constexpr Record kPoe{"NET_DVR_POE_CHANNEL_ADD_MODE", 132, 132, kStandard, kPoeFields};
CONFIG_RECORD_CHECKS(kPoe, 132, 132);

// Caller to device only. The caller records open with their dwSize.
constexpr Field kPasswordFields[] = {Text(0, 4, 16), Text(16, 20, 16)};
// The wire form has no length word, so each caller offset is four higher. The two texts fill all
// 32 wire bytes, which leaves none that would need clearing.
constexpr Record kIpcPassword{"NET_DVR_IPC_PASSWD", 32, 36, kNoGet, kPasswordFields};
CONFIG_RECORD_CHECKS(kIpcPassword, 32, 36);
// An address takes 24 wire bytes but 144 caller bytes, so the next value sits at 0 + 24 = 24 on
// the wire and 4 + 144 = 148 in the caller record. The wire bytes from 26 on have no field;
// kClearSet makes them go out as zeros.
constexpr Field kIpcNetFields[] = {Addr(0, 4, false), U16(24, 148)};
constexpr Record kIpcNet{"NET_DVR_IPC_NETCFG", 152, 152, kNoGet | kClearSet, kIpcNetFields};
CONFIG_RECORD_CHECKS(kIpcNet, 152, 152);

constexpr Field kAccessFields[] = {Text(4, 4, 32), U8(36, 36)};
constexpr Record kAccess{"NET_DVR_ACCESS_CAMERA_INFO", 68, 68, kStandard, kAccessFields};
CONFIG_RECORD_CHECKS(kAccess, 68, 68);

// No length word in either form; no size written.
constexpr Field kSyncFields[] = {U8(0, 4)};
constexpr Record kSync{"NET_DVR_SYNCHRONOUS_IPC", 8, 12, kPlain, kSyncFields};
CONFIG_RECORD_CHECKS(kSync, 8, 12);

// The fields cover the first 8 of the 16 bytes.
constexpr Field kChanStatusFields[] = {U8(0, 0), U8(1, 1), U16(2, 2), U32(4, 4)};
constexpr Record kChanStatus{"NET_DVR_CHAN_RECORD_STATUS", 16, 16, 0, kChanStatusFields};
CONFIG_RECORD_CHECKS(kChanStatus, 16, 16);
// Entry i starts at 4 + 16 * i in both forms, so the last one starts at 1012 and ends at 1028, the
// record size.
constexpr Field kGroupStatusFields[] = {Sub(4, 4, kChanStatus).Times(64, 16, 16)};
constexpr Record kGroupStatus{"NET_DVR_CHAN_GROUP_RECORD_STATUS", 1028, 1028, kUnchecked,
                              kGroupStatusFields};
CONFIG_RECORD_CHECKS(kGroupStatus, 1028, 1028);

// ------------------------------------------------------------ per stream

// Type 0 names a device channel, type 4 a URL; other types carry nothing
// but the type byte.
constexpr Field kSourceChannelFields[] = {U8(4, 4),         U8(5, 5),         Text(8, 8, 32),
                                          Text(40, 40, 16), Text(56, 56, 64), Addr(120, 120, kRev),
                                          U16(144, 264),    U8(146, 266),     U32(148, 268)};
// Offsets agree up to the address at 120. After it they differ by 120, since 120 + 24 = 144 on the
// wire and 120 + 144 = 264 for the caller.
constexpr Record kSourceChannel{"NET_DVR_STREAM_SRC_CHANNEL", 256, 300, 0, kSourceChannelFields};
CONFIG_RECORD_CHECKS(kSourceChannel, 256, 300);
constexpr Field kSourceUrlFields[] = {U8(4, 4), Text(5, 5, 240)};
constexpr Record kSourceUrl{"NET_DVR_STREAM_SRC_URL", 256, 300, 0, kSourceUrlFields};
CONFIG_RECORD_CHECKS(kSourceUrl, 256, 300);
// Copies the type byte from the source side to the other, then converts the rest by the record
// that type selects. Both nested tables count their offsets from the type byte, so w and c are
// passed on without a shift. An unlisted type still counts as success.
ConvRc StreamSourceHook(uint8_t* w, uint8_t* c, int direction) {
    const uint8_t type = direction != kCallerToDevice ? (c[0] = w[0]) : (w[0] = c[0]);
    switch (type) {
        case 0:
            return Convert(kSourceChannel, w, c, direction);
        case 4:
            return Convert(kSourceUrl, w, c, direction);
        default:
            return kConvOk;
    }
}
constexpr Field kSourceFields[] = {Hook(4, 4, 256, 300, StreamSourceHook)};
// kLenWord alone clears nothing, so after an unlisted type the destination keeps its old bytes
// behind the type byte.
constexpr Record kSource{"NET_DVR_STREAM_SRC_INFO", 260, 304, kLenWord, kSourceFields};
CONFIG_RECORD_CHECKS(kSource, 260, 304);

// Record types as in the schedule records: the device's 9 is the caller's 6.
constexpr Field kPlanDayFields[] = {U16(0, 0), Map(2, 2, MapScheduleType)};
constexpr Record kPlanDay{"NET_DVR_RECORDDAY (stream)", 4, 4, 0, kPlanDayFields};
CONFIG_RECORD_CHECKS(kPlanDay, 4, 4);
constexpr Field kPlanSegmentFields[] = {Bytes(0, 0, 4), Map(4, 4, MapScheduleType)};
constexpr Record kPlanSegment{"NET_DVR_RECORDSCHED (stream)", 8, 8, 0, kPlanSegmentFields};
CONFIG_RECORD_CHECKS(kPlanSegment, 8, 8);
// The parts join without gaps from 12 on: 12 + 7 * 4 = 40, 40 + 56 * 8 = 488 and 488 + 3 * 4 =
// 500. Bytes 4 to 7 and those from 502 on have no field.
constexpr Field kPlanFields[] = {U32(8, 8),
                                 Sub(12, 12, kPlanDay).Times(7, 4, 4),
                                 Sub(40, 40, kPlanSegment).Times(56, 8, 8),
                                 U32(488, 488).Times(3, 4, 4),
                                 U8(500, 500),
                                 U8(501, 501)};
constexpr Record kPlan{"NET_DVR_STREAM_RECORD_INFO", 512, 512, kLenWord, kPlanFields};
CONFIG_RECORD_CHECKS(kPlan, 512, 512);

// Bytes 5 to 7 and 12 to 19 have no field and are not carried.
constexpr Field kRecordStateFields[] = {U8(4, 4), U32(8, 8)};
constexpr Record kRecordState{"NET_DVR_STREAM_RECORD_STATUS", 20, 20, kLenWord, kRecordStateFields};
CONFIG_RECORD_CHECKS(kRecordState, 20, 20);

// The three stream batches share one log text.
constexpr const char* kStreamBatchLine = "ConvertStreamRecordStatus IDCount[%d] size[%d] is wrong";

}  // namespace

ConvRc g_fConIpAlarmIncfg(void* wire, void* caller, int direction) noexcept {
    return Convert(kIpAlarmIn, wire, caller, direction);
}
// Shares kIpAlarmIn with g_fConIpAlarmIncfg, so a change to that record alters both routines. Only
// the other name appears in IpCameraRecords.
ConvRc IPAlarmInCfgByGroupConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kIpAlarmIn, wire, caller, direction);
}
ConvRc g_fConIpAlarmOutcfg(void* wire, void* caller, int direction) noexcept {
    return Convert(kIpAlarmOut, wire, caller, direction);
}
ConvRc IPAlarmOutCfgbyGroupConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kIpAlarmOut, wire, caller, direction);
}
ConvRc IPAlarmInOutNumConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kGroupNum, wire, caller, direction);
}
ConvRc ConvertDigitalChannelState(void* wire, void* caller, int direction) noexcept {
    return Convert(kDigitalState, wire, caller, direction);
}
ConvRc ConvertPOEAdapterType(void* wire, void* caller, int direction) noexcept {
    return Convert(kPoe, wire, caller, direction);
}
ConvRc IPCPassWDConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kIpcPassword, wire, caller, direction);
}
ConvRc IPCNetConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kIpcNet, wire, caller, direction);
}
ConvRc AccessCameraInfoConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kAccess, wire, caller, direction);
}
ConvRc DVRSynChronousIPCConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kSync, wire, caller, direction);
}
ConvRc ChannelRecordStatusConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kGroupStatus, wire, caller, direction);
}
// Converts count records that share the kSource layout. A log line naming
// ConvertStreamRecordStatus can come from here too, because the text is common to the three
// batches.
ConvRc ConvertStreamSrcInfo(uint32_t count, void* wire, void* caller, int direction) noexcept {
    return ConvertBatch(kSource, count, wire, caller, direction, kStreamBatchLine);
}
ConvRc ConvertStreamRecordInfo(uint32_t count, void* wire, void* caller, int direction) noexcept {
    return ConvertBatch(kPlan, count, wire, caller, direction, kStreamBatchLine);
}
ConvRc ConvertStreamRecordStatus(uint32_t count, void* wire, void* caller, int direction) noexcept {
    return ConvertBatch(kRecordState, count, wire, caller, direction, kStreamBatchLine);
}

// Gives a view of a static array, which therefore stays valid after the return. The three stream
// routines take a count and do not fit the three-argument form of an entry, so small lambdas stand
// in and convert a single record without ConvertBatch.
std::span<const RecordEntry> IpCameraRecords() noexcept {
    static const RecordEntry entries[] = {
        {"g_fConIpAlarmIncfg", &kIpAlarmIn, g_fConIpAlarmIncfg},
        {"g_fConIpAlarmOutcfg", &kIpAlarmOut, g_fConIpAlarmOutcfg},
        {"IPAlarmInOutNumConvert", &kGroupNum, IPAlarmInOutNumConvert},
        {"ConvertDigitalChannelState", &kDigitalState, ConvertDigitalChannelState},
        {"ConvertPOEAdapterType", &kPoe, ConvertPOEAdapterType},
        {"IPCPassWDConvert", &kIpcPassword, IPCPassWDConvert},
        {"IPCNetConvert", &kIpcNet, IPCNetConvert},
        {"AccessCameraInfoConvert", &kAccess, AccessCameraInfoConvert},
        {"DVRSynChronousIPCConvert", &kSync, DVRSynChronousIPCConvert},
        {"ChannelRecordStatusConvert", &kGroupStatus, ChannelRecordStatusConvert},
        {"ConvertStreamSrcInfo", &kSource,
         [](void* w, void* c, int d) noexcept { return Convert(kSource, w, c, d); }},
        {"ConvertStreamRecordInfo", &kPlan,
         [](void* w, void* c, int d) noexcept { return Convert(kPlan, w, c, d); }},
        {"ConvertStreamRecordStatus", &kRecordState,
         [](void* w, void* c, int d) noexcept { return Convert(kRecordState, w, c, d); }},
    };
    return entries;
}

}  // namespace netsdk::config
