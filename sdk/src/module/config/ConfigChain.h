// The handler chain of the configuration request path as data: 32 handlers
// in their order, each with the public commands it knows, and for the
// commands whose records are built the full row (structure code, public
// record size, device command and form length, channel in the request,
// fallback). The build checks that the chain knows 131 distinct commands
// and that every served row has a conversion routine.
#ifndef NET_SDK_CONFIG_CHAIN_H
#define NET_SDK_CONFIG_CHAIN_H

#include <cstdint>
#include <span>

#include "module/config/ConfigRecords.h"

namespace netsdk::config {

// How an older device is served the command.
enum class Fallback : uint8_t {
    kNone,
    kCompressionV30,  // 1040/1041 through 106 or 204 and 132 (107 or 205 and 133)
    kCompressionEx,   // 204/205 through 106/107
    kIpV31,           // 1060/1061 through 1048/1049
    kIpV40,           // 1062/1063 through 1060/1061
    kRecordV30,       // 1004/1005 through 108/109
};

struct CfgRow {
    uint32_t command;
    bool served = false;  // its record is built
    uint32_t code = 0;    // structure code
    uint32_t size = 0;    // the public record
    uint32_t devCommand = 0;
    uint32_t devLen = 0;   // the device form
    bool channel = false;  // the channel travels in the request
    Fallback fallback = Fallback::kNone;
};

// A command whose record belongs to a family not built here.
constexpr CfgRow Known(uint32_t command) {
    return CfgRow{command};
}

constexpr CfgRow Served(uint32_t command, uint32_t code, uint32_t size, uint32_t devCommand,
                        uint32_t devLen, bool channel, Fallback fallback = Fallback::kNone) {
    return CfgRow{command, true, code, size, devCommand, devLen, channel, fallback};
}

// 292 writes and 293 reads; 1161 reads and 1162 writes; 294 reads; the
// other pairs read on the even command.
constexpr bool IsWriteCommand(uint32_t command) {
    if (command == 292 || command == 1162) {
        return true;
    }
    if (command == 293 || command == 1161) {
        return false;
    }
    return (command & 1) != 0;
}

// Device commands of the rows that the protocol leaves to this SDK (the
// simulated device answers the same table): 1063 writes the latest IP-
// channel record, 108/109 and 1004/1005 read and write the record schedules.
inline constexpr uint32_t kDevSetIpParaV40 = 0x110155;
inline constexpr uint32_t kDevGetRecord = 0x20220;
inline constexpr uint32_t kDevSetRecord = 0x20221;
inline constexpr uint32_t kDevGetRecordV30 = 0x110060;
inline constexpr uint32_t kDevSetRecordV30 = 0x110061;

using F = Fallback;

inline constexpr CfgRow kIPParaRows[] = {
    Served(1048, kCodeIpParaCfg, 8612, 0x110150, 4744, false),
    Served(1049, kCodeIpParaCfg, 8612, 0x110151, 4744, false),
    Served(1060, kCodeIpParaCfgV31, 10660, 0x110152, 6792, false, F::kIpV31),
    Served(1061, kCodeIpParaCfgV31, 10660, 0x110153, 6792, false, F::kIpV31),
    Served(1062, kCodeIpParaCfgV40, 50792, 0x110154, 27696, true, F::kIpV40),
    Served(1063, kCodeIpParaCfgV40, 50792, kDevSetIpParaV40, 27696, true, F::kIpV40)};
inline constexpr CfgRow kShowStringRows[] = {Known(130), Known(131),  Known(238),
                                             Known(239), Known(1030), Known(1031)};
inline constexpr CfgRow kCruiseRows[] = {Known(1020), Known(1021)};
inline constexpr CfgRow kPtzPosRows[] = {Known(292), Known(293)};
inline constexpr CfgRow kPtzScopeRows[] = {Known(294)};
inline constexpr CfgRow kVideoOutRows[] = {Known(122), Known(123), Known(1028), Known(1029)};
inline constexpr CfgRow kAuxOutRows[] = {Known(140), Known(141), Known(1032), Known(1033)};
inline constexpr CfgRow kPreviewRows[] = {Known(120),  Known(121),  Known(1044),
                                          Known(1045), Known(1104), Known(1105)};
inline constexpr CfgRow kPreviewAuxRows[] = {Known(142), Known(143), Known(1046), Known(1047)};
inline constexpr CfgRow kUserCfgRows[] = {Known(124), Known(125),  Known(202),
                                          Known(203), Known(1006), Known(1007)};
inline constexpr CfgRow kAlarmOutRows[] = {Known(116), Known(117), Known(1026), Known(1027)};
inline constexpr CfgRow kAlarmInRows[] = {Known(114), Known(115), Known(1024), Known(1025)};
inline constexpr CfgRow kExceptionRows[] = {Known(126), Known(127), Known(1034), Known(1035)};
inline constexpr CfgRow kCompressionRows[] = {
    Served(106, kCodeCompression, 28, 0x20210, 28, true),
    Served(107, kCodeCompression, 28, 0x20211, 28, true),
    Served(132, kCodeCompression, 28, 0x20212, 28, true),
    Served(133, kCodeCompression, 28, 0x20213, 28, true),
    Served(204, kCodeCompressionEx, 36, 0x20218, 36, true, F::kCompressionEx),
    Served(205, kCodeCompressionEx, 36, 0x20219, 36, true, F::kCompressionEx),
    Served(1040, kCodeCompressionV30, 116, 0x110040, 116, true, F::kCompressionV30),
    Served(1041, kCodeCompressionV30, 116, 0x110041, 116, true, F::kCompressionV30)};
inline constexpr CfgRow kRecordRows[] = {
    Served(108, kCodeRecord, 268, kDevGetRecord, 268, true),
    Served(109, kCodeRecord, 268, kDevSetRecord, 268, true),
    Served(1004, kCodeRecordV30, 508, kDevGetRecordV30, 508, true, F::kRecordV30),
    Served(1005, kCodeRecordV30, 508, kDevSetRecordV30, 508, true, F::kRecordV30)};
inline constexpr CfgRow kPicCfgRows[] = {Known(104), Known(105),  Known(200),
                                         Known(201), Known(1002), Known(1003)};
inline constexpr CfgRow kDDNSRows[] = {Known(226), Known(227),  Known(274),
                                       Known(275), Known(1010), Known(1011)};
inline constexpr CfgRow kDecoderRows[] = {Known(110),  Known(111),  Known(1042),
                                          Known(1043), Known(1710), Known(1711)};
inline constexpr CfgRow kRS232Rows[] = {Known(112), Known(113), Known(1036), Known(1037)};
inline constexpr CfgRow kNfsRows[] = {Known(230),  Known(231),   Known(1038),
                                      Known(1039), Known(11070), Known(11071)};
inline constexpr CfgRow kTalkAudioRows[] = {Served(1058, kCodeTalkAudio, 8, 0x110042, 8, false),
                                            Served(1059, kCodeTalkAudio, 8, 0x110043, 8, false)};
inline constexpr CfgRow kDeviceCfgRows[] = {Known(100), Known(101), Known(1100), Known(1101)};
inline constexpr CfgRow kZoneRows[] = {Known(128), Known(129)};
inline constexpr CfgRow kHDGroupRows[] = {Known(1056), Known(1057)};
inline constexpr CfgRow kHDCfgRows[] = {Known(1054), Known(1055), Known(6122), Known(6123)};
inline constexpr CfgRow kIPAlarmOutRows[] = {Known(1052), Known(1053)};
inline constexpr CfgRow kIPAlarmInRows[] = {Known(1050), Known(1051)};
inline constexpr CfgRow kTimeRows[] = {Known(118), Known(119)};
inline constexpr CfgRow kNtpRows[] = {Known(224), Known(225)};
inline constexpr CfgRow kNetRows[] = {Known(102),  Known(103),  Known(244),  Known(245),
                                      Known(1000), Known(1001), Known(1161), Known(1162)};
inline constexpr CfgRow kEmailRows[] = {Known(228), Known(229),  Known(250),
                                        Known(251), Known(1012), Known(1013)};
inline constexpr CfgRow kNetAppRows[] = {Known(222), Known(223)};

struct CfgHandler {
    const char* name;
    std::span<const CfgRow> rows;
};

inline constexpr CfgHandler kHandlers[] = {
    {"ConfigIPPara", kIPParaRows},
    {"ConfigShowString", kShowStringRows},
    {"ConfigCruise", kCruiseRows},
    {"ConfigPtzPos", kPtzPosRows},
    {"ConfigPtzScope", kPtzScopeRows},
    {"ConfigVideoOut", kVideoOutRows},
    {"ConfigAuxOut", kAuxOutRows},
    {"ConfigPreview", kPreviewRows},
    {"ConfigPreviewAux", kPreviewAuxRows},
    {"ConfigUserCfg", kUserCfgRows},
    {"ConfigAlarmOut", kAlarmOutRows},
    {"ConfigAlarmIn", kAlarmInRows},
    {"ConfigException", kExceptionRows},
    {"ConfigCompressionCfg", kCompressionRows},
    {"ConfigRecord", kRecordRows},
    {"ConfigPicCfg", kPicCfgRows},
    {"ConfigDDNSCfg", kDDNSRows},
    {"ConfigDecoder", kDecoderRows},
    {"ConfigRS232", kRS232Rows},
    {"ConfigNfsCfg", kNfsRows},
    {"ConfigTalkAudio", kTalkAudioRows},
    {"ConfigDeviceCfg", kDeviceCfgRows},
    {"ConfigZoneAndDST", kZoneRows},
    {"ConfigHDGroup", kHDGroupRows},
    {"ConfigHDCfg", kHDCfgRows},
    {"ConfigIPAlarmOut", kIPAlarmOutRows},
    {"ConfigIPAlarmIn", kIPAlarmInRows},
    {"ConfigTimeCfg", kTimeRows},
    {"ConfigNtp", kNtpRows},
    {"ConfigNet", kNetRows},
    {"ConfigEmail", kEmailRows},
    {"ConfigNetApp", kNetAppRows},
};

// The first handler that knows the command decides; null when none does.
constexpr const CfgRow* FindRow(uint32_t command) {
    for (const CfgHandler& h : kHandlers) {
        for (const CfgRow& r : h.rows) {
            if (r.command == command) {
                return &r;
            }
        }
    }
    return nullptr;
}

namespace check {

constexpr bool ChainKnows131DistinctCommands() {
    uint32_t n = 0;
    for (const CfgHandler& h : kHandlers) {
        for (const CfgRow& r : h.rows) {
            ++n;
            if (FindRow(r.command) != &r) {
                return false;  // known twice
            }
        }
    }
    return n == 131;
}

constexpr bool ServedRowsHaveRoutines() {
    for (const CfgHandler& h : kHandlers) {
        for (const CfgRow& r : h.rows) {
            if (r.served && !HasRoutineForCode(r.code) && !HasRoutineForCommand(r.command)) {
                return false;
            }
            if (r.served && (r.size == 0 || r.devLen == 0 || r.devCommand == 0)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace check

static_assert(std::size(kHandlers) == 32, "the chain has 32 handlers");
static_assert(check::ChainKnows131DistinctCommands(), "the chain knows 131 distinct commands");
static_assert(check::ServedRowsHaveRoutines(), "a served row lacks a conversion routine");

}  // namespace netsdk::config

#endif
