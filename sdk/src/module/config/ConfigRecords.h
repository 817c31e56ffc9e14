// The configuration records of compression, talk audio, audio input,
// record schedules, stream CABAC, record packing, the compression ability
// and the three IP-channel generations (the other families are in
// ConfigFamilies.h), with the dispatchers that pick a routine by structure
// code, by public command or, for records that come one per ID, by batch
// command.
//
// Every routine converts between the wire record and the caller record:
// direction 1 (any non-zero value) device to caller, 0 caller to device;
// the result is 0 or the SDK error code (6 for a length word that does not
// match, 17 for a value an older record cannot hold).
#ifndef NET_SDK_CONFIG_RECORDS_H
#define NET_SDK_CONFIG_RECORDS_H

#include <cstdint>
#include <iterator>
#include <span>

#include <netsdk/NetSdkConfig.h>
#include "module/config/ConfigEngine.h"
#include "module/config/ConfigFamilies.h"

namespace netsdk::config {

// Structure codes.
inline constexpr uint32_t kCodeCompression = 0x1003;     // 4099
inline constexpr uint32_t kCodeRecord = 0x1004;          // 4100
inline constexpr uint32_t kCodeCompressionEx = 0x101B;   // 4123
inline constexpr uint32_t kCodeRecordV30 = 0x1050;       // 4176
inline constexpr uint32_t kCodeCompressionV30 = 0x1067;  // 4199
inline constexpr uint32_t kCodeIpParaCfg = 0x1069;       // 4201
inline constexpr uint32_t kCodeTalkAudio = 0x1077;       // 4215
inline constexpr uint32_t kCodeIpParaCfgV31 = 0x1078;    // 4216
inline constexpr uint32_t kCodeIpParaCfgV40 = 0x107D;    // 4221
inline constexpr uint32_t kCodeAudioIn = 0x3025;         // 12325

// Above this device version the V31 IP-channel record has a wire form of
// its own; at or below it the old record stands in.
inline constexpr uint32_t kIpV31FromAbove = 0x030125DD;

using RoutineFn = ConvRc (*)(void* wire, void* caller, int direction);
using VersionedFn = ConvRc (*)(void* wire, void* caller, int direction, uint32_t version);
using BatchFn = ConvRc (*)(uint32_t count, void* wire, void* caller, int direction);

// Record type of a schedule: the device's 9 is the caller's 6.
uint8_t MapScheduleType(uint8_t value, int direction);

// ----------------------------------- compression, record and audio records
[[nodiscard]] ConvRc g_fConCompressionStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConCompressionEXStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConCompressionV30Stru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConRecordStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConV30RecordCfg(void* wire, void* caller, int direction,
                                        uint32_t version) noexcept;
[[nodiscard]] ConvRc g_fConfigTalkAudioType(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConfigAudioInCfg(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConCABACCfgStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConRecordPackStru(void* wire, void* caller, int direction) noexcept;
// One 52-byte ability node; always 0.
[[nodiscard]] ConvRc g_ConDescNodeStru(void* wire, void* caller, int direction) noexcept;

// Upgrades between caller records (the older records first).
[[nodiscard]] ConvRc g_fConCompressioncfgAndEventToCompressioncfgV30(
    NET_DVR_COMPRESSIONCFG* main, NET_DVR_COMPRESSIONCFG* event, NET_DVR_COMPRESSIONCFG_V30* v30,
    int direction) noexcept;
[[nodiscard]] ConvRc g_fConCompressioncfgExAndEventToCompressioncfgV30(
    NET_DVR_COMPRESSIONCFG_EX* ex, NET_DVR_COMPRESSIONCFG* event, NET_DVR_COMPRESSIONCFG_V30* v30,
    int direction) noexcept;
// Caller to device refuses a frame-rate index above 13 (error 17).
[[nodiscard]] ConvRc g_fConCompressioncfgToCompressioncfgex(NET_DVR_COMPRESSIONCFG* old,
                                                            NET_DVR_COMPRESSIONCFG_EX* ex,
                                                            int direction) noexcept;
[[nodiscard]] ConvRc g_fConRecordToNewRecord(NET_DVR_RECORD* old, NET_DVR_RECORD_V30* v30,
                                             int direction) noexcept;

// The built-in compression ability (the record is cleared by the caller).
int ProcessCompressAbility(NET_DVR_COMPRESSIONCFG_ABILITY* ability) noexcept;

// ------------------------------------------ IP channel and stream records
[[nodiscard]] ConvRc IpParaCfgConvert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc IpParaCfgV31Convert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc IpParaCfgV40Convert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc IpDevInfoV31Convert(void* wire, void* caller, int direction) noexcept;
// The earliest IP device entry (wire 112 / caller 232 bytes).
[[nodiscard]] ConvRc IpDevInfoConvert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc IpChanInfoConvert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc StreamModeConvert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc PuStreamCfgConvert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc DevChanInfoConvert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc StreamMediaServCfgConvert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc IpServerStreamConvert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc DDNSStreamCovert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc URLStreamCovert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc EasyDDNSStreamConvert(void* wire, void* caller, int direction) noexcept;
// Between caller records; no checks, always 0.
[[nodiscard]] ConvRc IpDevInfoToV31Convert(NET_DVR_IPDEVINFO* old, NET_DVR_IPDEVINFO_V31* v31,
                                           int direction) noexcept;
[[nodiscard]] ConvRc IpParaCfgToV31Convert(NET_DVR_IPPARACFG* old, NET_DVR_IPPARACFG_V31* v31,
                                           int direction) noexcept;
// Reads the analogue channel count and device byte B of the user's login.
[[nodiscard]] ConvRc IpParaCfgV40ToV31Convert(NET_DVR_IPPARACFG_V31* v31,
                                              NET_DVR_IPPARACFG_V40* v40, int direction,
                                              int userIndex) noexcept;

// ------------------------------------------------------------ dispatch
// kConvNoRoutine when the key has no routine.
[[nodiscard]] ConvRc g_fConvertBaseParam(uint32_t code, void* wire, void* caller, int direction,
                                         uint32_t version) noexcept;
[[nodiscard]] ConvRc g_fConvertBaseParamByOutCmd(uint32_t command, void* wire, void* caller,
                                                 int direction, uint32_t version) noexcept;
[[nodiscard]] ConvRc g_fConvertBatchParam(uint32_t command, uint32_t count, void* wire,
                                          void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConvertIPParam(uint32_t code, void* wire, void* caller, int direction,
                                       uint32_t version) noexcept;

// Whether a dispatcher serves the structure code (at some device version)
// or the public command; for the build check of the request rows.
constexpr bool HasRoutineForCode(uint32_t code);
constexpr bool HasRoutineForCommand(uint32_t command);

// Every wire record with its conversion routine; the record tests and the
// fuzz target walk it to reach each routine by its record.
struct RecordEntry {
    const char* name;
    const Record* record;
    RoutineFn routine;
};
std::span<const RecordEntry> AllRecords() noexcept;

// ------------------------------------------------------------ keys

struct CodeKey {
    uint32_t key;
    RoutineFn routine;
    VersionedFn versioned = nullptr;  // instead of routine: takes the device version
};

struct BatchKey {
    uint32_t command;
    BatchFn routine;
};

inline constexpr uint32_t kBaseCodes[] = {
    kCodeCompression, kCodeRecord, kCodeCompressionEx, kCodeRecordV30, kCodeCompressionV30,
    kCodeTalkAudio, kCodeAudioIn,
    // network
    kCodeNet, kCodeNetApp, kCodeNetOther, kCodeNetV30, kCodeNetMulti,
    // picture, OSD, video output, preview
    kCodePic, kCodePreview, kCodeVideoOut, kCodePicEx, kCodeShowString, kCodeShowStringEx,
    kCodePicV30, kCodePreviewV30, kCodeVideoOutV30, kCodeShowStringV30, kCodeDehaze,
    // alarm inputs and outputs, exceptions, auxiliary outputs
    kCodeAlarmIn, kCodeAlarmOut, kCodeException, kCodeAuxOut, kCodeAlarmInV30, kCodeAlarmOutV30,
    kCodeAuxOutV30, kCodeExceptionV30,
    // users
    kCodeUser, kCodeUserEx, kCodeUserV30,
    // device, serial, decoder, cruise, zone, time, disks
    kCodeDevice, kCodeDecoder, kCodeSerial, kCodeTime, kCodeZone, kCodeCruise, kCodeSerialV30,
    kCodeDecoderV30, kCodeDisk, kCodeDiskGroup, kCodeDeviceV40,
    // services
    kCodeNtp, kCodeDdns, kCodeEmailPara, kCodeNfs, kCodeDdnsEx, kCodeEmailCfg, kCodeEmailV30,
    kCodeNetDisk, kCodeDdnsV30,
    // IP alarms
    kCodeIpAlarmIn, kCodeIpAlarmOut};
static_assert(std::size(kBaseCodes) == 56, "the base table has 56 structure codes");

inline constexpr uint32_t kIpCodes[] = {kCodeIpParaCfg, kCodeIpParaCfgV31, kCodeIpParaCfgV40};

inline constexpr uint32_t kOutCommands[] = {NET_DVR_GET_STREAM_CABAC,
                                            NET_DVR_SET_STREAM_CABAC,
                                            NET_DVR_GET_RECORD_PACK,
                                            NET_DVR_SET_RECORD_PACK,
                                            1114,
                                            1115,
                                            6001,
                                            6002,
                                            6005,
                                            6006,
                                            6008,
                                            6009,
                                            6012,
                                            6013,
                                            6014,
                                            6100,
                                            6101,
                                            6102,
                                            6120,
                                            6121,
                                            6124,
                                            6125,
                                            6126,
                                            6201,
                                            155649,
                                            155650};

// Commands whose records come one per ID in a list.
inline constexpr uint32_t kBatchCommands[] = {3017, 3018, 5072, 5073, 6017, 6018,
                                              6019, 6020, 6021, 6022, 6136};

constexpr bool HasRoutineForCode(uint32_t code) {
    for (uint32_t k : kBaseCodes) {
        if (k == code) {
            return true;
        }
    }
    for (uint32_t k : kIpCodes) {
        if (k == code) {
            return true;
        }
    }
    return false;
}

constexpr bool HasRoutineForCommand(uint32_t command) {
    for (uint32_t k : kOutCommands) {
        if (k == command) {
            return true;
        }
    }
    for (uint32_t k : kBatchCommands) {
        if (k == command) {
            return true;
        }
    }
    return false;
}

}  // namespace netsdk::config

#endif
