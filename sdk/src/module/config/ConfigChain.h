// The handler chain of the configuration request path as data: 32 handlers
// in their order, each with the public commands it knows, and for the
// commands whose records are built the full row (structure code, public
// record size, device command and form length, channel in the request,
// fallback). The build checks that the chain knows 131 distinct commands,
// that every served row has a conversion routine, that each write row
// matches its read row and that upgrade rows name served older pairs.
#ifndef NET_SDK_CONFIG_CHAIN_H
#define NET_SDK_CONFIG_CHAIN_H

#include <cstdint>
#include <span>

#include "module/config/ConfigRecords.h"

namespace netsdk::config {

// How an older device is served the command.
enum class Fallback : uint8_t {
    // The row names no substitute command for an older device.
    kNone,
    kCompressionV30,  // 1040/1041 through 106 or 204 and 132 (107 or 205 and 133)
    kCompressionEx,   // 204/205 through 106/107
    kIpV31,           // 1060/1061 through 1048/1049
    kIpV40,           // 1062/1063 through 1060/1061
    kRecordV30,       // 1004/1005 through 108/109
    // The one value that goes with the older and upgrade members of the row; Upgraded() sets all
    // three together.
    kUpgrade,         // through the row's older pair and its upgrade routine
    kUserEx,          // 202/203 through 124/125
    kUserV30,         // 1006/1007 through 202/203, or 124/125 on the oldest devices
    kPicEx,           // 200/201 through 104/105
    kPicV30,          // 1002/1003 through 200/201, or 104/105 on the oldest devices
    kDdnsV30,         // 1010/1011 through 274/275, on 23 222/223, on 23 the old network record
    kNetV30,          // 1000/1001 through 102/103 and the network-application record
    kNetMulti,        // 1161/1162 through 1000/1001
    kDeviceV40,       // 1100/1101 through 100/101
};

// Rows whose device form depends on the device.
enum class Variant : uint8_t {
    kFixed,
    kPicLength,      // the 196-byte form up to kPicShortUpTo
    kDiskByChannel,  // with the channel (0x116119/0x11611A) when support byte 2 has 0x10
};

using UpgradeFn = ConvRc (*)(void* old, void* newer, int direction);

// One command of the chain. The makers below fill this aggregate by position, so a member inserted
// in the middle would shift their values; a new one belongs at the end with a default. All members
// are usable at compile time, which lets the static_asserts at the end of the file check the
// tables.
struct CfgRow {
    uint32_t command;
    // While this is false the members below keep their defaults and describe nothing.
    bool served = false;  // its record is built
    uint32_t code = 0;    // structure code
    // The size on the caller's side, which can differ from devLen in either direction: 1048 has
    // 8612 bytes here and 4744 on the device, 1020 has 148 and 196.
    uint32_t size = 0;    // the public record
    uint32_t devCommand = 0;
    uint32_t devLen = 0;   // the device form
    bool channel = false;  // the channel travels in the request
    Fallback fallback = Fallback::kNone;
    uint32_t older = 0;           // kUpgrade: the older read command (its write is one above)
    UpgradeFn upgrade = nullptr;  // kUpgrade: older record first
    Variant variant = Variant::kFixed;
};

// A command whose record no family has.
constexpr CfgRow Known(uint32_t command) {
    // Keeps the command in the chain without a record: FindRow returns a row for it, not null, so
    // served has to be looked at before the other members are used.
    return CfgRow{command};
}

constexpr CfgRow Served(uint32_t command, uint32_t code, uint32_t size, uint32_t devCommand,
                        uint32_t devLen, bool channel, Fallback fallback = Fallback::kNone) {
    // The members after fallback keep their defaults: no older command, no upgrade routine and the
    // fixed variant.
    return CfgRow{command, true, code, size, devCommand, devLen, channel, fallback};
}

// Served older devices through the older pair (read command older).
constexpr CfgRow Upgraded(uint32_t command, uint32_t code, uint32_t size, uint32_t devCommand,
                          uint32_t devLen, bool channel, uint32_t older, UpgradeFn upgrade) {
    // Read and write rows both pass the older read command. 1031, a write, names 130, and its own
    // older write is 130 + 1 = 131.
    return CfgRow{command, true,   code, size, devCommand, devLen, channel, Fallback::kUpgrade,
                  older,   upgrade};
}

// Takes the row by value and returns the changed copy, so it can wrap Served() inside a constexpr
// table.
constexpr CfgRow WithVariant(CfgRow row, Variant v) {
    row.variant = v;
    return row;
}

// 292 writes and 293 reads; 1161 reads and 1162 writes; 294 reads; the
// other pairs read on the even command.
constexpr bool IsWriteCommand(uint32_t command) {
    // Both are even and would count as reads by the parity rule below.
    if (command == 292 || command == 1162) {
        return true;
    }
    // Both are odd and would count as writes by the parity rule below.
    if (command == 293 || command == 1161) {
        return false;
    }
    // The lowest bit decides: 1049 is a write, 1048 a read. 294 is even and comes out as a read
    // without a special case.
    return (command & 1) != 0;
}

// Device commands of the rows that the protocol leaves to this SDK (the
// simulated device answers the same table). The old generation lives at
// 0x20xxx, the V30 generation at 0x110000 + the public command's last
// digits where they are free.
inline constexpr uint32_t kDevSetIpParaV40 = 0x110155;
// Each set command here is its get command plus one, a relation PairsAgree() demands of the rows
// that use them.
inline constexpr uint32_t kDevGetRecord = 0x20220;
inline constexpr uint32_t kDevSetRecord = 0x20221;
inline constexpr uint32_t kDevGetRecordV30 = 0x110060;
inline constexpr uint32_t kDevSetRecordV30 = 0x110061;
// The write rows in kHDCfgRows add 1 to this and the next constant, which gives 0x111051 and
// 0x11611A; those values must stay free for them.
inline constexpr uint32_t kDevGetDisk = 0x111050;           // 1054, and 6122 without the channel
inline constexpr uint32_t kDevGetDiskByChannel = 0x116119;  // 6122 with the channel

using F = Fallback;

// The fallbacks form a ladder: 1062 goes through 1060, which goes through 1048, which has none.
// Only the newest pair carries the channel in the request.
inline constexpr CfgRow kIPParaRows[] = {
    Served(1048, kCodeIpParaCfg, 8612, 0x110150, 4744, false),
    Served(1049, kCodeIpParaCfg, 8612, 0x110151, 4744, false),
    Served(1060, kCodeIpParaCfgV31, 10660, 0x110152, 6792, false, F::kIpV31),
    Served(1061, kCodeIpParaCfgV31, 10660, 0x110153, 6792, false, F::kIpV31),
    Served(1062, kCodeIpParaCfgV40, 50792, 0x110154, 27696, true, F::kIpV40),
    Served(1063, kCodeIpParaCfgV40, 50792, kDevSetIpParaV40, 27696, true, F::kIpV40)};
// 238/239 and 1030/1031 both have 420-byte records, but the upgrade of the latter starts from the
// 212-byte record of 130, not from 238.
inline constexpr CfgRow kShowStringRows[] = {
    Served(130, kCodeShowString, 212, 0x20230, 212, true),
    Served(131, kCodeShowString, 212, 0x20231, 212, true),
    Served(238, kCodeShowStringEx, 420, 0x20232, 420, true),
    Served(239, kCodeShowStringEx, 420, 0x20233, 420, true),
    Upgraded(1030, kCodeShowStringV30, 420, 0x110030, 420, true, 130,
             g_fConShowString4ToShowString8),
    Upgraded(1031, kCodeShowStringV30, 420, 0x110031, 420, true, 130,
             g_fConShowString4ToShowString8)};
// The device form is longer than the public record here, 196 bytes against 148, so a buffer sized
// by the public record would be too short for it.
inline constexpr CfgRow kCruiseRows[] = {Served(1020, kCodeCruise, 148, 0x110020, 196, true),
                                         Served(1021, kCodeCruise, 148, 0x110021, 196, true)};
// In this pair the even command is the write; IsWriteCommand() lists both. Neither is served, so
// the pair checks below pass over them.
inline constexpr CfgRow kPtzPosRows[] = {Known(292), Known(293)};
inline constexpr CfgRow kPtzScopeRows[] = {Known(294)};
inline constexpr CfgRow kVideoOutRows[] = {
    Served(122, kCodeVideoOut, 36, 0x20240, 36, false),
    Served(123, kCodeVideoOut, 36, 0x20241, 36, false),
    Upgraded(1028, kCodeVideoOutV30, 1372, 0x110028, 1372, false, 122, g_fConVideoOutToNewVideoOut),
    Upgraded(1029, kCodeVideoOutV30, 1372, 0x110029, 1372, false, 122,
             g_fConVideoOutToNewVideoOut)};
// The lengths 92 and 356 are those of kAuxOut and kAuxOutV30 in ConfigAlarmRecords.cpp, whose
// upgrade routine both newer rows name.
inline constexpr CfgRow kAuxOutRows[] = {
    Served(140, kCodeAuxOut, 92, 0x20260, 92, false),
    Served(141, kCodeAuxOut, 92, 0x20261, 92, false),
    Upgraded(1032, kCodeAuxOutV30, 356, 0x110032, 356, false, 140, g_fConAuxoutcfg4ToAuxoutcfg16),
    Upgraded(1033, kCodeAuxOutV30, 356, 0x110033, 356, false, 140, g_fConAuxoutcfg4ToAuxoutcfg16)};
// 1044/1045 and 1104/1105 share structure code and size but use different device commands, and
// only the first pair can be upgraded from 120. The structure code alone therefore does not
// identify a row.
inline constexpr CfgRow kPreviewRows[] = {
    Served(120, kCodePreview, 24, 0x20250, 24, true),
    Served(121, kCodePreview, 24, 0x20251, 24, true),
    Upgraded(1044, kCodePreviewV30, 288, 0x110048, 288, true, 120, g_fConPreviewcfgToNewPreviewcfg),
    Upgraded(1045, kCodePreviewV30, 288, 0x110049, 288, true, 120, g_fConPreviewcfgToNewPreviewcfg),
    Served(1104, kCodePreviewV30, 288, 0x1110CB, 288, true),
    Served(1105, kCodePreviewV30, 288, 0x1110CC, 288, true)};
inline constexpr CfgRow kPreviewAuxRows[] = {Known(142), Known(143), Known(1046), Known(1047)};
// 1006 has two possible steps down, 202 and then 124, more than the single older member can name,
// so it has a fallback value of its own instead of kUpgrade.
inline constexpr CfgRow kUserCfgRows[] = {
    Served(124, kCodeUser, 5252, 0x20300, 1028, false),
    Served(125, kCodeUser, 5252, 0x20301, 1028, false),
    Served(202, kCodeUserEx, 5444, 0x20302, 1220, false, F::kUserEx),
    Served(203, kCodeUserEx, 5444, 0x20303, 1220, false, F::kUserEx),
    Served(1006, kCodeUserV30, 25348, 0x110006, 7812, false, F::kUserV30),
    Served(1007, kCodeUserV30, 25348, 0x110007, 7812, false, F::kUserV30)};
inline constexpr CfgRow kAlarmOutRows[] = {
    Served(116, kCodeAlarmOut, 152, 0x20410, 152, true),
    Served(117, kCodeAlarmOut, 152, 0x20411, 152, true),
    Upgraded(1026, kCodeAlarmOutV30, 280, 0x110026, 280, true, 116, g_fConAlarmOut4ToAlarmOut32),
    Upgraded(1027, kCodeAlarmOutV30, 280, 0x110027, 280, true, 116, g_fConAlarmOut4ToAlarmOut32)};
// The V30 rows give 1020 bytes for the caller and 876 for the device, the two sizes of
// kAlarmInV30. A change to that record has to be made here too.
inline constexpr CfgRow kAlarmInRows[] = {
    Served(114, kCodeAlarmIn, 272, 0x20400, 272, true),
    Served(115, kCodeAlarmIn, 272, 0x20401, 272, true),
    Upgraded(1024, kCodeAlarmInV30, 1020, 0x110024, 876, true, 114, g_fConAlarmIn16ToAlarmIn32),
    Upgraded(1025, kCodeAlarmInV30, 1020, 0x110025, 876, true, 114, g_fConAlarmIn16ToAlarmIn32)};
// As in kExceptionV30, 3204 bytes for the caller shrink to 644 on the wire. No channel is sent
// with these commands.
inline constexpr CfgRow kExceptionRows[] = {Served(126, kCodeException, 132, 0x20420, 132, false),
                                            Served(127, kCodeException, 132, 0x20421, 132, false),
                                            Upgraded(1034, kCodeExceptionV30, 3204, 0x110034, 644,
                                                     false, 126, g_fConExceptionToNewException),
                                            Upgraded(1035, kCodeExceptionV30, 3204, 0x110035, 644,
                                                     false, 126, g_fConExceptionToNewException)};
// 106/107 and 132/133 share one structure code and the 28-byte size. 1040 draws on both pairs,
// which is why it has its own fallback value and no older command.
inline constexpr CfgRow kCompressionRows[] = {
    Served(106, kCodeCompression, 28, 0x20210, 28, true),
    Served(107, kCodeCompression, 28, 0x20211, 28, true),
    Served(132, kCodeCompression, 28, 0x20212, 28, true),
    Served(133, kCodeCompression, 28, 0x20213, 28, true),
    Served(204, kCodeCompressionEx, 36, 0x20218, 36, true, F::kCompressionEx),
    Served(205, kCodeCompressionEx, 36, 0x20219, 36, true, F::kCompressionEx),
    Served(1040, kCodeCompressionV30, 116, 0x110040, 116, true, F::kCompressionV30),
    Served(1041, kCodeCompressionV30, 116, 0x110041, 116, true, F::kCompressionV30)};
// These rows take their device commands from the named constants above; the V30 pair falls back to
// 108/109.
inline constexpr CfgRow kRecordRows[] = {
    Served(108, kCodeRecord, 268, kDevGetRecord, 268, true),
    Served(109, kCodeRecord, 268, kDevSetRecord, 268, true),
    Served(1004, kCodeRecordV30, 508, kDevGetRecordV30, 508, true, F::kRecordV30),
    Served(1005, kCodeRecordV30, 508, kDevSetRecordV30, 508, true, F::kRecordV30)};
// 532 is the longer device form of 104/105; the variant marks that some devices use the 196-byte
// form instead, so devLen alone is not enough for these two rows.
inline constexpr CfgRow kPicCfgRows[] = {
    WithVariant(Served(104, kCodePic, 868, 0x20200, 532, true), Variant::kPicLength),
    WithVariant(Served(105, kCodePic, 868, 0x20201, 532, true), Variant::kPicLength),
    Served(200, kCodePicEx, 892, 0x20202, 556, true, F::kPicEx),
    Served(201, kCodePicEx, 892, 0x20203, 556, true, F::kPicEx),
    Served(1002, kCodePicV30, 7752, 0x110002, 1968, true, F::kPicV30),
    Served(1003, kCodePicV30, 7752, 0x110003, 1968, true, F::kPicV30)};
// Three generations of 128, 196 and 1900 bytes. The fallback of the newest goes through 274/275
// and not through 226/227.
inline constexpr CfgRow kDDNSRows[] = {
    Served(226, kCodeDdns, 128, 0x20630, 128, false),
    Served(227, kCodeDdns, 128, 0x20631, 128, false),
    Served(274, kCodeDdnsEx, 196, 0x20632, 196, false),
    Served(275, kCodeDdnsEx, 196, 0x20633, 196, false),
    Served(1010, kCodeDdnsV30, 1900, 0x110010, 1900, false, F::kDdnsV30),
    Served(1011, kCodeDdnsV30, 1900, 0x110011, 1900, false, F::kDdnsV30)};
// 1710 and 1711 are found by FindRow but not served; they count towards the 131 commands all the
// same.
inline constexpr CfgRow kDecoderRows[] = {
    Served(110, kCodeDecoder, 400, 0x20500, 64, true),
    Served(111, kCodeDecoder, 400, 0x20501, 64, true),
    Upgraded(1042, kCodeDecoderV30, 784, 0x110046, 112, true, 110, g_fConDecoderToNewDecoderCfg),
    Upgraded(1043, kCodeDecoderV30, 784, 0x110047, 112, true, 110, g_fConDecoderToNewDecoderCfg),
    Known(1710),
    Known(1711)};
inline constexpr CfgRow kRS232Rows[] = {
    Served(112, kCodeSerial, 152, 0x20510, 116, false),
    Served(113, kCodeSerial, 152, 0x20511, 116, false),
    Upgraded(1036, kCodeSerialV30, 492, 0x110036, 240, false, 112, g_fConRS232ToNewRS232),
    Upgraded(1037, kCodeSerialV30, 492, 0x110037, 240, false, 112, g_fConRS232ToNewRS232)};
// The 5508-byte record of 1038 is filled from the 1156-byte record of 230 on an older device.
// Public and device lengths differ in all four served rows.
inline constexpr CfgRow kNfsRows[] = {
    Served(230, kCodeNfs, 1156, 0x20650, 1060, false),
    Served(231, kCodeNfs, 1156, 0x20651, 1060, false),
    Upgraded(1038, kCodeNetDisk, 5508, 0x110038, 3588, false, 230, g_fConNfsToNewNfsCfg),
    Upgraded(1039, kCodeNetDisk, 5508, 0x110039, 3588, false, 230, g_fConNfsToNewNfsCfg),
    Known(11070),
    Known(11071)};
inline constexpr CfgRow kTalkAudioRows[] = {Served(1058, kCodeTalkAudio, 8, 0x110042, 8, false),
                                            Served(1059, kCodeTalkAudio, 8, 0x110043, 8, false)};
inline constexpr CfgRow kDeviceCfgRows[] = {
    Served(100, kCodeDevice, 132, 0x20000, 132, false),
    Served(101, kCodeDevice, 132, 0x20001, 132, false),
    Served(1100, kCodeDeviceV40, 180, 0x111008, 180, false, F::kDeviceV40),
    Served(1101, kCodeDeviceV40, 180, 0x111009, 180, false, F::kDeviceV40)};
inline constexpr CfgRow kZoneRows[] = {Served(128, kCodeZone, 68, 0x20600, 68, false),
                                       Served(129, kCodeZone, 68, 0x20601, 68, false)};
// The public record is nearly four times the device form, 1224 bytes against 328, so the two
// lengths must not be interchanged.
inline constexpr CfgRow kHDGroupRows[] = {Served(1056, kCodeDiskGroup, 1224, 0x111054, 328, false),
                                          Served(1057, kCodeDiskGroup, 1224, 0x111055, 328, false)};
// All four rows share one record of 4760 bytes. Only 6122/6123 send the channel; their variant
// allows for devices that take the same request without it, through 0x111050/0x111051.
inline constexpr CfgRow kHDCfgRows[] = {
    Served(1054, kCodeDisk, 4760, kDevGetDisk, 4760, false),
    Served(1055, kCodeDisk, 4760, kDevGetDisk + 1, 4760, false),
    WithVariant(Served(6122, kCodeDisk, 4760, kDevGetDiskByChannel, 4760, true),
                Variant::kDiskByChannel),
    WithVariant(Served(6123, kCodeDisk, 4760, kDevGetDiskByChannel + 1, 4760, true),
                Variant::kDiskByChannel)};
inline constexpr CfgRow kIPAlarmOutRows[] = {
    Served(1052, kCodeIpAlarmOut, 1284, 0x110158, 1284, false),
    Served(1053, kCodeIpAlarmOut, 1284, 0x110159, 1284, false)};
inline constexpr CfgRow kIPAlarmInRows[] = {
    Served(1050, kCodeIpAlarmIn, 2564, 0x110156, 2564, false),
    Served(1051, kCodeIpAlarmIn, 2564, 0x110157, 2564, false)};
inline constexpr CfgRow kTimeRows[] = {Served(118, kCodeTime, 24, 0x20610, 24, false),
                                       Served(119, kCodeTime, 24, 0x20611, 24, false)};
inline constexpr CfgRow kNtpRows[] = {Served(224, kCodeNtp, 80, 0x20620, 80, false),
                                      Served(225, kCodeNtp, 80, 0x20621, 80, false)};
// 1161 is the read and 1162 the write, against the parity of the other pairs. The fallbacks ladder
// down from 1161 through 1000 to 102, the last without a fallback of its own.
inline constexpr CfgRow kNetRows[] = {
    Served(102, kCodeNet, 376, 0x20100, 264, false),
    Served(103, kCodeNet, 376, 0x20101, 264, false),
    Served(244, kCodeNetOther, 68, 0x20120, 44, false),
    Served(245, kCodeNetOther, 68, 0x20121, 44, false),
    Served(1000, kCodeNetV30, 1956, 0x110000, 492, false, F::kNetV30),
    Served(1001, kCodeNetV30, 1956, 0x110001, 492, false, F::kNetV30),
    Served(1161, kCodeNetMulti, 3848, 0x111082, 852, false, F::kNetMulti),
    Served(1162, kCodeNetMulti, 3848, 0x111083, 852, false, F::kNetMulti)};
// The older pair of 1012/1013 is 250/251, not 228/229. Their device form is the longer one, 660
// bytes against 564.
inline constexpr CfgRow kEmailRows[] = {
    Served(228, kCodeEmailPara, 464, 0x20640, 464, false),
    Served(229, kCodeEmailPara, 464, 0x20641, 464, false),
    Served(250, kCodeEmailCfg, 344, 0x20642, 344, false),
    Served(251, kCodeEmailCfg, 344, 0x20643, 344, false),
    Upgraded(1012, kCodeEmailV30, 564, 0x110012, 660, false, 250, g_fConEmailToEmailV30),
    Upgraded(1013, kCodeEmailV30, 564, 0x110013, 660, false, 250, g_fConEmailToEmailV30)};
// This pair also serves as a step in the fallbacks of other rows, namely kNetV30 and kDdnsV30.
inline constexpr CfgRow kNetAppRows[] = {Served(222, kCodeNetApp, 692, 0x20110, 680, false),
                                         Served(223, kCodeNetApp, 692, 0x20111, 680, false)};

// The span only views its row array. That is valid for the whole process, because the arrays above
// are namespace-scope constants.
struct CfgHandler {
    const char* name;
    std::span<const CfgRow> rows;
};

// Each command appears in one row only, which a static_assert below enforces, so the order has no
// influence on which row FindRow returns.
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
    // A linear search through the tables. The result points into them, so it stays valid and can
    // be compared by address, as ChainKnows131DistinctCommands() does.
    for (const CfgHandler& h : kHandlers) {
        for (const CfgRow& r : h.rows) {
            if (r.command == command) {
                return &r;
            }
        }
    }
    // Null means that no handler lists the command, unlike a row with served false, which is
    // listed but has no record.
    return nullptr;
}

namespace check {

constexpr bool ChainKnows131DistinctCommands() {
    uint32_t n = 0;
    for (const CfgHandler& h : kHandlers) {
        for (const CfgRow& r : h.rows) {
            ++n;
            // Compares addresses, not contents: if a command stood in two rows, FindRow would
            // return the first for both, and the second would fail here.
            if (FindRow(r.command) != &r) {
                return false;  // known twice
            }
        }
    }
    // A row added or removed changes this total, so the number here has to change with it.
    return n == 131;
}

// A write row follows its read row: the same record, the device command one
// above (6122/6123 and 1161/1162 included); an upgrade row's older command
// is a served row of a smaller record family.
constexpr bool PairsAgree() {
    for (const CfgHandler& h : kHandlers) {
        for (const CfgRow& r : h.rows) {
            // Starts from the served writes only. 292 is a write without a record, so it stops
            // here and is never matched with 291.
            if (!r.served || !IsWriteCommand(r.command)) {
                continue;
            }
            // The read command is one below the write: 1048 for 1049, and 1161 for 1162.
            const CfgRow* read = FindRow(r.command == 1162 ? 1161 : r.command - 1);
            // The null test has to come first, since the other conditions read through the
            // pointer. For 1049 the device command must be 0x110150 + 1 = 0x110151.
            if (read == nullptr || !read->served || read->code != r.code || read->size != r.size ||
                read->devLen != r.devLen || read->channel != r.channel ||
                read->fallback != r.fallback || read->devCommand + 1 != r.devCommand ||
                read->older != r.older || read->upgrade != r.upgrade ||
                read->variant != r.variant) {
                return false;
            }
        }
    }
    return true;
}

constexpr bool UpgradeRowsNameServedRows() {
    for (const CfgHandler& h : kHandlers) {
        for (const CfgRow& r : h.rows) {
            if (r.fallback != Fallback::kUpgrade) {
                continue;
            }
            // The row stores only the older read command; the write is looked up one above it, 130
            // and 131 for 1030.
            const CfgRow* older = FindRow(r.older);
            const CfgRow* olderWrite = FindRow(r.older + 1);
            // The older pair must have no fallback itself, so an upgrade is always a single step.
            // A row that may have to go down further needs its own Fallback value.
            if (r.upgrade == nullptr || older == nullptr || !older->served ||
                olderWrite == nullptr || !olderWrite->served ||
                older->fallback != Fallback::kNone) {
                return false;
            }
        }
    }
    return true;
}

constexpr bool ServedRowsHaveRoutines() {
    for (const CfgHandler& h : kHandlers) {
        for (const CfgRow& r : h.rows) {
            // A routine registered for either the structure code or the command is enough; the row
            // fails only when both lookups find nothing.
            if (r.served && !HasRoutineForCode(r.code) && !HasRoutineForCommand(r.command)) {
                return false;
            }
            // Zero is the default of these members, so a zero in a served row means that the value
            // was never filled in.
            if (r.served && (r.size == 0 || r.devLen == 0 || r.devCommand == 0)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace check

// These checks run in every build that includes the header. A new handler changes the 32 here, and
// a new command changes the 131 in the function above.
static_assert(std::size(kHandlers) == 32, "the chain has 32 handlers");
static_assert(check::ChainKnows131DistinctCommands(), "the chain knows 131 distinct commands");
static_assert(check::ServedRowsHaveRoutines(), "a served row lacks a conversion routine");
// Because read and write rows must agree in older and upgrade as well, a change to one row of a
// pair does not build until the other follows.
static_assert(check::PairsAgree(), "a write row differs from its read row");
static_assert(check::UpgradeRowsNameServedRows(), "an upgrade row names no served older pair");

}  // namespace netsdk::config

#endif
