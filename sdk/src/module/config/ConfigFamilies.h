// The record families beyond compression and IP channels: network,
// picture and preview, alarm inputs and outputs, users, the device and its
// disks, network services, traffic capture and IP cameras.
//
// Every wire <-> caller routine takes (wire, caller, direction[, device
// version]) and gives 0 or the SDK error code. The upgrades between caller
// records take the older record(s) first; those that talk to the device
// take the user index last.
#ifndef NET_SDK_CONFIG_FAMILIES_H
#define NET_SDK_CONFIG_FAMILIES_H

#include <cstdint>
#include <span>

#include "base/globalcontrol/Result.h"
#include "module/config/ConfigEngine.h"

namespace netsdk::config {

struct RecordEntry;

// ------------------------------------------------------------ structure codes
inline constexpr uint32_t kCodeDevice = 0x1000;         // 4096
inline constexpr uint32_t kCodeNet = 0x1001;            // 4097
inline constexpr uint32_t kCodePic = 0x1002;            // 4098
inline constexpr uint32_t kCodeDecoder = 0x1005;        // 4101
inline constexpr uint32_t kCodeSerial = 0x1006;         // 4102
inline constexpr uint32_t kCodeAlarmIn = 0x1007;        // 4103
inline constexpr uint32_t kCodeAlarmOut = 0x1008;       // 4104
inline constexpr uint32_t kCodeTime = 0x1009;           // 4105
inline constexpr uint32_t kCodePreview = 0x100A;        // 4106
inline constexpr uint32_t kCodeVideoOut = 0x100B;       // 4107
inline constexpr uint32_t kCodeUser = 0x100C;           // 4108
inline constexpr uint32_t kCodeException = 0x100D;      // 4109
inline constexpr uint32_t kCodeZone = 0x100E;           // 4110
inline constexpr uint32_t kCodePicEx = 0x100F;          // 4111
inline constexpr uint32_t kCodeShowString = 0x1015;     // 4117
inline constexpr uint32_t kCodeUserEx = 0x1018;         // 4120
inline constexpr uint32_t kCodeAuxOut = 0x101A;         // 4122
inline constexpr uint32_t kCodeNetApp = 0x1023;         // 4131
inline constexpr uint32_t kCodeNtp = 0x1024;            // 4132
inline constexpr uint32_t kCodeDdns = 0x1025;           // 4133
inline constexpr uint32_t kCodeEmailPara = 0x1026;      // 4134
inline constexpr uint32_t kCodeNfs = 0x1028;            // 4136
inline constexpr uint32_t kCodeNetOther = 0x102A;       // 4138
inline constexpr uint32_t kCodeDdnsEx = 0x102C;         // 4140
inline constexpr uint32_t kCodeShowStringEx = 0x1039;   // 4153
inline constexpr uint32_t kCodeEmailCfg = 0x1042;       // 4162
inline constexpr uint32_t kCodeNetV30 = 0x104E;         // 4174
inline constexpr uint32_t kCodePicV30 = 0x104F;         // 4175
inline constexpr uint32_t kCodeUserV30 = 0x1051;        // 4177
inline constexpr uint32_t kCodePreviewV30 = 0x1052;     // 4178
inline constexpr uint32_t kCodeEmailV30 = 0x1054;       // 4180
inline constexpr uint32_t kCodeCruise = 0x1058;         // 4184
inline constexpr uint32_t kCodeAlarmInV30 = 0x105A;     // 4186
inline constexpr uint32_t kCodeAlarmOutV30 = 0x105B;    // 4187
inline constexpr uint32_t kCodeVideoOutV30 = 0x105D;    // 4189
inline constexpr uint32_t kCodeShowStringV30 = 0x105F;  // 4191
inline constexpr uint32_t kCodeAuxOutV30 = 0x1060;      // 4192
inline constexpr uint32_t kCodeExceptionV30 = 0x1061;   // 4193
inline constexpr uint32_t kCodeSerialV30 = 0x1065;      // 4197
inline constexpr uint32_t kCodeNetDisk = 0x1066;        // 4198
inline constexpr uint32_t kCodeDecoderV30 = 0x1068;     // 4200
inline constexpr uint32_t kCodeDdnsV30 = 0x1070;        // 4208
inline constexpr uint32_t kCodeIpAlarmIn = 0x1071;      // 4209
inline constexpr uint32_t kCodeIpAlarmOut = 0x1072;     // 4210
inline constexpr uint32_t kCodeDisk = 0x1073;           // 4211
inline constexpr uint32_t kCodeDiskGroup = 0x1074;      // 4212
inline constexpr uint32_t kCodeDeviceV40 = 0x107B;      // 4219
inline constexpr uint32_t kCodeNetMulti = 0x1080;       // 4224
inline constexpr uint32_t kCodeDehaze = 0x302A;         // 12330

// Device versions at which the layouts change.
// At or below: the picture record's 196-byte wire form (else 532 bytes).
inline constexpr uint32_t kPicShortUpTo = 0x010214CE;
// Below: the decoder record carries 16 raw bytes at 16 (else 128 flags).
inline constexpr uint32_t kDecoderFlagsFrom = 0x0104155E;

// ------------------------------------------------------------ shared by the families
// A u16 port of the NTP service: the device's 0 reads as 123, a caller's 0
// is sent as 0.
ConvRc NtpPortHook(uint8_t* wire, uint8_t* caller, int direction);
// A whole wire record from the device (no request body): a reply of another
// length is a failed read (6).
Result ReadWholeRecord(int userID, uint32_t command, uint8_t* buf, uint32_t len) noexcept;

// ------------------------------------------------------------ network
[[nodiscard]] ConvRc g_fConNetStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConV30NetCfg(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConMultiCardNetCfg(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConNetStru_Other(void* wire, void* caller, int direction,
                                         uint32_t version) noexcept;
[[nodiscard]] ConvRc g_fConNETAPPStru(void* wire, void* caller, int direction) noexcept;
// Device to caller only (17 the other way).
[[nodiscard]] ConvRc DevNetUsingInfoConvert(void* wire, void* caller, int direction) noexcept;
// The old caller record (376) and the V30 one (1956). Talks to the device:
// the DNS address through the network-application record (0x20110 read,
// 0x20111 write) and, going back, the old network record (0x20100) for the
// fields the V30 record lacks. A failed DNS read leaves the V30 text empty;
// an empty text is not written; a failed write or old-record read is the
// result.
[[nodiscard]] ConvRc g_fConNetcfgAndDnsToNewNetcfg(void* old, void* v30, int direction,
                                                   int userID) noexcept;
// The V30 caller record (1956) first and the multi-card one (3848):
// direction 1 V30 to multi-card.
[[nodiscard]] ConvRc g_fConNetcfgMultiToV30(void* v30, void* multi, int direction) noexcept;

// ------------------------------------------------------------ picture, OSD, output, preview
// The wire form by device version: 196 bytes up to kPicShortUpTo, else 532.
[[nodiscard]] ConvRc g_fConPicStru(void* wire, void* caller, int direction,
                                   uint32_t version) noexcept;
[[nodiscard]] ConvRc g_fConPicStru_EX(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConV30PicCfg(void* wire, void* caller, int direction,
                                     uint32_t version) noexcept;
[[nodiscard]] ConvRc g_fConShowString(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConShowString_EX(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConV30ShowString(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConVideoOutStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConV30VideoOut(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConPreviewStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConV30PreviewStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConfigCameraFogremoveCfg(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc ConvertMenuOutputMode(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc BatchDefaultVideoEffectConvert(uint32_t count, void* wire, void* caller,
                                                    int direction) noexcept;
[[nodiscard]] ConvRc g_fConPiccfgToNewPiccfg(void* old, void* v30, int direction) noexcept;
[[nodiscard]] ConvRc g_fConPiccfgExToNewPiccfg(void* ex, void* v30, int direction) noexcept;
[[nodiscard]] ConvRc g_fConPiccfgToPiccfgex(void* old, void* ex, int direction) noexcept;
[[nodiscard]] ConvRc g_fConShowString4ToShowString8(void* old, void* v30, int direction) noexcept;
[[nodiscard]] ConvRc g_fConVideoOutToNewVideoOut(void* old, void* v30, int direction) noexcept;
[[nodiscard]] ConvRc g_fConPreviewcfgToNewPreviewcfg(void* old, void* v30, int direction) noexcept;

// ------------------------------------------------------------ alarm in/out, exception, aux out
[[nodiscard]] ConvRc g_fConAlarmInStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConV30AlarmInCfg(void* wire, void* caller, int direction,
                                         uint32_t version) noexcept;
[[nodiscard]] ConvRc g_fConAlarmOutStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConV30AlarmOutCfg(void* wire, void* caller, int direction,
                                          uint32_t version) noexcept;
[[nodiscard]] ConvRc g_fConExceptionStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConV30ExceptionStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConAuxOutStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConV30AuxOutStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConAlarmIn16ToAlarmIn32(void* old, void* v30, int direction) noexcept;
[[nodiscard]] ConvRc g_fConAlarmOut4ToAlarmOut32(void* old, void* v30, int direction) noexcept;
[[nodiscard]] ConvRc g_fConExceptionToNewException(void* old, void* v30, int direction) noexcept;
[[nodiscard]] ConvRc g_fConAuxoutcfg4ToAuxoutcfg16(void* old, void* v30, int direction) noexcept;

// ------------------------------------------------------------ users
// Caller to device refuses a user name twice (79) before the size check.
[[nodiscard]] ConvRc g_fConUserStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConUserStru_EX(void* wire, void* caller, int direction) noexcept;
// Names and passwords scrambled on the wire (41 without the SDK's secrets).
[[nodiscard]] ConvRc g_fConV30UserStru(void* wire, void* caller, int direction,
                                       uint32_t version) noexcept;
[[nodiscard]] ConvRc g_fConUsercfg16ToUsercfg32(void* old, void* v30, int direction) noexcept;
[[nodiscard]] ConvRc g_fConUsercfg16ExToUsercfg32(void* ex, void* v30, int direction) noexcept;
[[nodiscard]] ConvRc g_fConUsercfgToUsercfgex(void* old, void* ex, int direction) noexcept;

// ------------------------------------------------------------ device, serial, decoder, disks
[[nodiscard]] ConvRc g_fConDeviceStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConDeviceV40Stru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConSerialStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConV30RS232Cfg(void* wire, void* caller, int direction) noexcept;
// The wire form by device version: 16 raw bytes at 16 below
// kDecoderFlagsFrom, else 128 flags.
[[nodiscard]] ConvRc g_fConDecoderStru(void* wire, void* caller, int direction,
                                       uint32_t version) noexcept;
[[nodiscard]] ConvRc g_fConV30DecoderStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConCruisePara(void* wire, void* caller, int direction,
                                      uint32_t version) noexcept;
[[nodiscard]] ConvRc g_fConZoneAndDSTStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc TimeStruConvert(void* wire, void* caller, int direction) noexcept;
// Caller to device refuses a disk entry out of range (17).
[[nodiscard]] ConvRc g_fConHDcfg(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConHDGroupcfg(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc DiskRaidInfoConvert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConESATA_MINISAS_CfgStru(void* wire, void* caller, int direction) noexcept;
// Its flag runs the other way: 0 fills the V40 record from the old one, 1
// the old record from the V40 one.
[[nodiscard]] ConvRc g_ConDeviceV40ToDeviceStru(void* v40, void* old, int flag) noexcept;
[[nodiscard]] ConvRc g_fConRS232ToNewRS232(void* old, void* v30, int direction) noexcept;
[[nodiscard]] ConvRc g_fConDecoderToNewDecoderCfg(void* old, void* v30, int direction) noexcept;

// ------------------------------------------------------------ services
[[nodiscard]] ConvRc g_fConEMAILStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConUTCEmailCfg(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConEmailCfgStru(void* wire, void* caller, int direction,
                                        uint32_t version) noexcept;
[[nodiscard]] ConvRc g_fConNTPStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConDDNSStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConDDNSEXStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConDDNSV30Stru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConSnmpV30CfgStru(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConNfsCfg(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConV30NfsCfg(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConEmailToEmailV30(void* old, void* v30, int direction) noexcept;
// The network-application caller record (692) and the DDNS V30 record: the
// fields both have; nothing else is written.
[[nodiscard]] ConvRc g_fConNetAppToDdnsV30(void* netApp, void* v30, int direction) noexcept;
// The server entry of the EX record's server type; a type of 10 or more has
// no entry (17).
[[nodiscard]] ConvRc g_fConDdnsExToDdnsV30(void* ex, void* v30, int direction) noexcept;
// Talks to the device: reads the old network wire record (0x20100) into
// work (264 bytes) and, going back, writes it (0x20101). Direction 1 gives
// an empty DDNS record when the read fails or the record holds no address;
// direction 0 reports a failed read or write.
[[nodiscard]] ConvRc g_fConNetCfgToDdnsV30(void* work, void* v30, int direction,
                                           int userID) noexcept;
// Going back, a network disk of another type than 0 is refused (17).
[[nodiscard]] ConvRc g_fConNfsToNewNfsCfg(void* old, void* disks, int direction) noexcept;

// ------------------------------------------------------------ traffic capture
[[nodiscard]] ConvRc ConvertVideoTriggerParam(uint32_t count, void* wire, void* caller,
                                              int direction) noexcept;
[[nodiscard]] ConvRc BatchITSOverlapCfgConvert(uint32_t count, void* wire, void* caller,
                                               int direction) noexcept;
[[nodiscard]] ConvRc ITSOverlapCfgConvert(void* wire, void* caller, int direction) noexcept;

// ------------------------------------------------------------ IP cameras, IP alarms, streams
[[nodiscard]] ConvRc g_fConIpAlarmIncfg(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc IPAlarmInCfgByGroupConvert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc g_fConIpAlarmOutcfg(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc IPAlarmOutCfgbyGroupConvert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc IPAlarmInOutNumConvert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc ConvertDigitalChannelState(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc ConvertPOEAdapterType(void* wire, void* caller, int direction) noexcept;
// Caller to device only (17 the other way).
[[nodiscard]] ConvRc IPCPassWDConvert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc IPCNetConvert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc AccessCameraInfoConvert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc DVRSynChronousIPCConvert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc ChannelRecordStatusConvert(void* wire, void* caller, int direction) noexcept;
[[nodiscard]] ConvRc ConvertStreamSrcInfo(uint32_t count, void* wire, void* caller,
                                          int direction) noexcept;
[[nodiscard]] ConvRc ConvertStreamRecordInfo(uint32_t count, void* wire, void* caller,
                                             int direction) noexcept;
[[nodiscard]] ConvRc ConvertStreamRecordStatus(uint32_t count, void* wire, void* caller,
                                               int direction) noexcept;

// ------------------------------------------------------------ registries
// The wire records of each family with their single-record routines (a
// batch record with the routine of one record), for the SDK's tests and
// the fuzz target.
std::span<const RecordEntry> NetworkRecords() noexcept;
std::span<const RecordEntry> PictureRecords() noexcept;
std::span<const RecordEntry> AlarmRecords() noexcept;
std::span<const RecordEntry> UserRecords() noexcept;
std::span<const RecordEntry> DeviceRecords() noexcept;
std::span<const RecordEntry> ServiceRecords() noexcept;
std::span<const RecordEntry> TrafficRecords() noexcept;
std::span<const RecordEntry> IpCameraRecords() noexcept;

}  // namespace netsdk::config

#endif
