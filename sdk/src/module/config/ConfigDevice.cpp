// Records of the device itself, its serial ports, decoder (PTZ protocol)
// settings, a PTZ cruise route, time zone, time, hard disks and disk groups,
// RAID information and eSATA/mini-SAS use, with the upgrades between their
// caller records. IPv4 addresses are in reversed order on the wire.
#include <cstring>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "module/config/ConfigHelpers.h"
#include "module/config/ConfigRecords.h"

namespace netsdk::config {

namespace {

constexpr bool kRev = true;
// Offsets in the caller's V40 record. The type byte lies within the raw bytes 116 to 131 of the
// shared head, and the name takes the first 24 of the 40 raw bytes at 140.
constexpr uint32_t kTypeByte = 123;
constexpr uint32_t kExtType = 138;
constexpr uint32_t kTypeName = 140;
constexpr uint32_t kTypeNameLen = 24;

// ------------------------------------------------------------ device

// The first 132 bytes of both device records: raw but for nine u32 (the
// length word among them).
#define DEVICE_HEAD                                                                           \
    Bytes(4, 4, 32), U32(36, 36), U32(40, 40), Bytes(44, 44, 48), U32(92, 92).Times(6, 4, 4), \
        Bytes(116, 116, 16)

// The head covers bytes 4 to 131 without a gap; the six words from 92 end at 116, where the last
// raw run begins.
constexpr Field kDeviceFields[] = {DEVICE_HEAD};
constexpr Record kDevice{"NET_DVR_DEVICECFG", 132, 132, kStandard, kDeviceFields};
CONFIG_RECORD_CHECKS(kDevice, 132, 132);

// Clearing first pads a short name with zeros. The length is capped at 24, so a longer name is
// cut, and one of 24 or more characters leaves no terminator in the field.
void FillTypeName(uint8_t* rec, uint32_t type) {
    const char* name = GetGlobalCtrl()->GetDVRTypeName(type);
    std::memset(rec + kTypeName, 0, kTypeNameLen);
    std::memcpy(rec + kTypeName, name, strnlen(name, kTypeNameLen));
}

// A device that names its type in the type byte gets that number as its
// extended type and, without a name of its own, the SDK's name for it.
ConvRc DeviceV40Post(uint8_t*, uint8_t* c, int direction) {
    // Works on the caller record once its fields are filled in, and only when reading. A type byte
    // of 30 puts 30 at 138 over whatever the wire gave there; a type byte of 0 leaves the wire's
    // extended type and name alone.
    if (direction != kCallerToDevice && c[kTypeByte] != 0) {
        StoreHost16(c + kExtType, c[kTypeByte]);
        // An empty name is recognised by its first byte alone; a name the device did send is kept.
        if (c[kTypeName] == 0) {
            FillTypeName(c, c[kTypeByte]);
        }
    }
    return kConvOk;
}
constexpr Field kDeviceV40Fields[] = {DEVICE_HEAD, Bytes(132, 132, 6), U16(138, 138),
                                      Bytes(140, 140, 40)};
#undef DEVICE_HEAD
// The nullptr is the place of the step before the fields, which kDiskEntry below does use; this
// record needs only the one after them.
constexpr Record kDeviceV40{"NET_DVR_DEVICECFG_V40", 180, 180,     kStandard,
                            kDeviceV40Fields,        0,   nullptr, DeviceV40Post};
CONFIG_RECORD_CHECKS(kDeviceV40, 180, 180);

// ------------------------------------------------------------ serial ports

constexpr Field kSerialFields[] = {
    U32(4, 4),         Bytes(8, 8, 4),    U32(12, 12),  Ipv4(16, 16, kRev).Times(3, 4, 16),
    Bytes(28, 64, 48), Bytes(76, 112, 4), U32(80, 116), Bytes(84, 120, 32)};
// An IPv4 address takes 4 bytes on the wire and 16 in the caller record. Three of them add 3 * 12
// = 36 bytes, so everything after them is shifted by 36: wire 28 is caller 64, and the sizes are
// 116 and 152.
constexpr Record kSerial{"NET_DVR_RS232CFG", 116, 152, kStandard, kSerialFields};
CONFIG_RECORD_CHECKS(kSerial, 116, 152);

constexpr Field kPortFields[] = {U32(0, 0), Bytes(4, 4, 4), U32(8, 8)};
constexpr Record kPort{"NET_DVR_SINGLE_RS232", 12, 12, 0, kPortFields};
CONFIG_RECORD_CHECKS(kPort, 12, 12);
// Eight 12-byte ports end at 100 on both sides. Each Addr then takes 24 bytes on the wire and 144
// for the caller, and the IPv4 address 4 and 16, so from wire 152 on the caller offset is 2 * 120
// + 12 = 252 higher.
constexpr Field kSerialV30Fields[] = {Sub(4, 4, kPort).Times(8, 12, 12),
                                      Addr(100, 100, kRev),
                                      Addr(124, 244, kRev),
                                      Ipv4(148, 388, kRev),
                                      Bytes(152, 404, 32),
                                      Bytes(184, 436, 16),
                                      Bytes(200, 452, 4),
                                      U32(204, 456),
                                      Bytes(208, 460, 32)};
constexpr Record kSerialV30{"NET_DVR_RS232CFG_V30", 240, 492, kStandard, kSerialV30Fields};
CONFIG_RECORD_CHECKS(kSerialV30, 240, 492);

// ------------------------------------------------------------ decoder

#define DECODER_HEAD U32(4, 4), Bytes(8, 8, 4), U16(12, 12), U16(14, 14)
constexpr Field kDecoderRawFields[] = {DECODER_HEAD, Bytes(16, 16, 16), Bytes(32, 144, 16),
                                       Bytes(48, 272, 16)};
// The 16 wire bytes at 16 hold 128 flags that become one byte each, filling caller bytes 16 to
// 143. The raw form copies the same 16 bytes unchanged and has no field for caller bytes 32 to
// 143; the offsets after that agree in both.
constexpr Field kDecoderFlagFields[] = {DECODER_HEAD, Bits(16, 16, 128), Bytes(32, 144, 16),
                                        Bytes(48, 272, 16)};
// Three sets of 256 flags: 32 bytes each on the wire, 256 each for the caller, so 16 + 96 = 112
// and 16 + 768 = 784.
constexpr Field kDecoderV30Fields[] = {DECODER_HEAD, Bits(16, 16, 256).Times(3, 32, 256)};
#undef DECODER_HEAD
constexpr Record kDecoderRaw{"NET_DVR_DECODERCFG (16 raw bytes)", 64, 400, kStandard,
                             kDecoderRawFields};
constexpr Record kDecoderFlags{"NET_DVR_DECODERCFG", 64, 400, kStandard, kDecoderFlagFields};
constexpr Record kDecoderV30{"NET_DVR_DECODERCFG_V30", 112, 784, kStandard, kDecoderV30Fields};
CONFIG_RECORD_CHECKS(kDecoderRaw, 64, 400);
CONFIG_RECORD_CHECKS(kDecoderFlags, 64, 400);
CONFIG_RECORD_CHECKS(kDecoderV30, 112, 784);

// ------------------------------------------------------------ cruise, zone, time

constexpr Field kCruiseFields[] = {Bytes(4, 4, 32), Bytes(36, 36, 32), U16(68, 68).Times(32, 2, 2)};
// The fields end at 68 + 32 * 2 = 132 on both sides; the sizes differ only in the bytes after
// that, which have no field.
constexpr Record kCruise{"NET_DVR_CRUISE_PARA", 196, 148, kStandard, kCruiseFields};
CONFIG_RECORD_CHECKS(kCruise, 196, 148);

// The 12 bytes at wire 8 move to caller 4; caller 16 to 19 stay 0.
constexpr Field kZoneFields[] = {Bytes(8, 4, 12), U32(20, 20), U8(24, 24), Bytes(25, 25, 3),
                                 U32(28, 28).Times(10, 4, 4)};
// Wire bytes 4 to 7 have no field. From 20 on, the offsets are the same on both sides.
constexpr Record kZone{"NET_DVR_ZONEANDDST", 68, 68, kStandard, kZoneFields};
CONFIG_RECORD_CHECKS(kZone, 68, 68);

constexpr Field kTimeFields[] = {U32(0, 0).Times(6, 4, 4)};
// Six words from offset 0 and no length word, so flags are 0.
constexpr Record kTime{"NET_DVR_TIME", 24, 24, 0, kTimeFields};
CONFIG_RECORD_CHECKS(kTime, 24, 24);

// ------------------------------------------------------------ disks

// A disk entry the device cannot hold stops the conversion (the entries
// before it are converted).
ConvRc DiskEntryPre(uint8_t*, uint8_t* c, int direction) {
    // Refuses an entry whose byte 16 is above 2, whose first word is above 32 or whose word at 20
    // is above 16; the limits themselves pass. The words are read in host order because the caller
    // record is the source. Reading from the device is never refused here.
    if (direction == kCallerToDevice &&
        (c[16] > 2 || LoadHost32(c) > 32 || LoadHost32(c + 20) > 16)) {
        return NET_DVR_ERR_PARAMETER;
    }
    return kConvOk;
}
constexpr Field kDiskFields[] = {U32(0, 0).Times(4, 4, 4), Bytes(16, 16, 3), U32(20, 20),
                                 U8(24, 24), Bytes(25, 25, 119)};
// The check belongs to the entry, not to the whole list, so it is made for each one in turn. Byte
// 19 has no field.
constexpr Record kDiskEntry{"NET_DVR_SINGLE_HD", 144, 144, 0, kDiskFields, 0, DiskEntryPre};
CONFIG_RECORD_CHECKS(kDiskEntry, 144, 144);
// 8 + 33 * 144 = 4760. All 33 entries are converted whatever the word at 4 says, so unused entries
// must pass DiskEntryPre too.
constexpr Field kDisksFields[] = {U32(4, 4), Sub(8, 8, kDiskEntry).Times(33, 144, 144)};
constexpr Record kDisks{"NET_DVR_HDCFG", 4760, 4760, kStandard, kDisksFields};
CONFIG_RECORD_CHECKS(kDisks, 4760, 4760);

// 64 flags take 8 bytes on the wire and 64 for the caller, which moves the last 8 bytes from 12 to
// 68.
constexpr Field kGroupFields[] = {U32(0, 0), Bits(4, 4, 64), Bytes(12, 68, 8)};
constexpr Record kGroup{"NET_DVR_SINGLE_HDGROUP", 20, 76, 0, kGroupFields};
CONFIG_RECORD_CHECKS(kGroup, 20, 76);
// Sixteen groups: 8 + 16 * 20 = 328 on the wire, 8 + 16 * 76 = 1224 for the caller.
constexpr Field kGroupsFields[] = {U32(4, 4), Sub(8, 8, kGroup).Times(16, 20, 76)};
constexpr Record kGroups{"NET_DVR_HDGROUP_CFG", 328, 1224, kStandard, kGroupsFields};
CONFIG_RECORD_CHECKS(kGroups, 328, 1224);

// No size word written in either form.
constexpr Field kRaidFields[] = {U8(0, 4)};
// The one byte converted moves from wire 0 to caller 4, and the caller record is 4 bytes longer to
// match.
constexpr Record kRaid{"NET_DVR_DISK_RAID_INFO", 36, 40, kPlain, kRaidFields};
CONFIG_RECORD_CHECKS(kRaid, 36, 40);

// Checked on the way in only; the rest of the destination is left as it was.
constexpr Field kEsataFields[] = {Bytes(4, 4, 112)};
constexpr Record kEsata{"NET_DVR_ESATA_MINISAS_USAGE", 148, 148, kLenWord | kCheckGet,
                        kEsataFields};
CONFIG_RECORD_CHECKS(kEsata, 148, 148);

// ------------------------------------------------------------ upgrades

// The old record to V40; both carry their own size.
ConvRc DeviceToV40Finish(uint8_t* v40, int) {
    // Needs the copy of bytes 4 to 131 to have been made, since that brings the type byte. Unlike
    // DeviceV40Post it has no condition: the old record has neither an extended type nor a name,
    // so there is nothing to keep.
    StoreHost16(v40 + kExtType, v40[kTypeByte]);
    FillTypeName(v40, v40[kTypeByte]);
    return kConvOk;
}
constexpr Copy kDeviceV40Copies[] = {{0, 4, 4, 128}};
constexpr Fill kDeviceV40Fills[] = {{134, 2, 0xFF}};
// kExtType with 2 + 24 bytes is the range 138 to 163, exactly what DeviceToV40Finish writes; the
// two must be changed together.
constexpr Upgrade kDeviceToV40{
    "device to V40", 1,       {132, 0},          180,      kUpLen,          kDeviceV40Copies,
    kDeviceV40Fills, nullptr, DeviceToV40Finish, kExtType, 2 + kTypeNameLen};
CONFIG_UPGRADE_CHECKS(kDeviceToV40);

// The old record's only port becomes the first of the eight. Each old 16-byte address goes to the
// start of its new place, though two of those places are 144 bytes long. The run {0, 64, 404, 48}
// takes two neighbouring raw fields at once.
constexpr Copy kSerialCopies[] = {{0, 4, 4, 12},     {0, 112, 452, 8}, {0, 64, 404, 48},
                                  {0, 120, 460, 32}, {0, 16, 100, 16}, {0, 32, 244, 16},
                                  {0, 48, 388, 16}};
constexpr Upgrade kSerialToV30{"serial to V30", 1, {152, 0}, 492, kUpStandard, kSerialCopies, {}};
CONFIG_UPGRADE_CHECKS(kSerialToV30);

// The three arrays lie 128 bytes apart in the old record and 256 in the new, so they go to 16, 272
// and 528. Only the first 16 entries of each are carried.
constexpr Copy kDecoderCopies[] = {
    {0, 4, 4, 12}, {0, 16, 16, 16}, {0, 144, 272, 16}, {0, 272, 528, 16}};
constexpr Upgrade kDecoderToV30{"decoder to V30", 1, {400, 0}, 784, kUpStandard,
                                kDecoderCopies,   {}};
CONFIG_UPGRADE_CHECKS(kDecoderToV30);

// Wraps a lone old record into the array RunUpgrade takes. The old record is the first pointer
// whatever the direction.
ConvRc Up(const Upgrade& u, void* old, void* newer, int direction) {
    void* olds[] = {old};
    return RunUpgrade(u, olds, newer, direction);
}

}  // namespace

ConvRc g_fConDeviceStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kDevice, wire, caller, direction);
}
ConvRc g_fConDeviceV40Stru(void* wire, void* caller, int direction) noexcept {
    return Convert(kDeviceV40, wire, caller, direction);
}
ConvRc g_fConSerialStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kSerial, wire, caller, direction);
}
ConvRc g_fConV30RS232Cfg(void* wire, void* caller, int direction) noexcept {
    return Convert(kSerialV30, wire, caller, direction);
}
ConvRc g_fConDecoderStru(void* wire, void* caller, int direction, uint32_t version) noexcept {
    // The version only selects how the 16 wire bytes at 16 are treated; the sizes are the same in
    // both forms. kDecoderFlagsFrom itself already takes the flag form.
    return Convert(version < kDecoderFlagsFrom ? kDecoderRaw : kDecoderFlags, wire, caller,
                   direction);
}
ConvRc g_fConV30DecoderStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kDecoderV30, wire, caller, direction);
}
ConvRc g_fConCruisePara(void* wire, void* caller, int direction, uint32_t) noexcept {
    return Convert(kCruise, wire, caller, direction);
}
ConvRc g_fConZoneAndDSTStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kZone, wire, caller, direction);
}
ConvRc TimeStruConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kTime, wire, caller, direction);
}
ConvRc g_fConHDcfg(void* wire, void* caller, int direction) noexcept {
    return Convert(kDisks, wire, caller, direction);
}
ConvRc g_fConHDGroupcfg(void* wire, void* caller, int direction) noexcept {
    return Convert(kGroups, wire, caller, direction);
}
ConvRc DiskRaidInfoConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kRaid, wire, caller, direction);
}
ConvRc g_fConESATA_MINISAS_CfgStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kEsata, wire, caller, direction);
}

// The V40 record comes first here, while the two functions below take the old one first. All are
// void pointers, so a mix-up compiles. Any flag other than 0 goes back to the old record.
ConvRc g_ConDeviceV40ToDeviceStru(void* v40, void* old, int flag) noexcept {
    // 0 builds the V40 record from the old one, 1 the old record back.
    return Up(kDeviceToV40, old, v40, flag == 0 ? kDeviceToCaller : kCallerToDevice);
}
ConvRc g_fConRS232ToNewRS232(void* old, void* v30, int direction) noexcept {
    return Up(kSerialToV30, old, v30, direction);
}
ConvRc g_fConDecoderToNewDecoderCfg(void* old, void* v30, int direction) noexcept {
    return Up(kDecoderToV30, old, v30, direction);
}

std::span<const RecordEntry> DeviceRecords() noexcept {
    // The entries need routines with three arguments, so these lambdas fix the fourth. One below
    // kDecoderFlagsFrom is enough to reach the raw table.
    static constexpr auto decoderRaw = [](void* w, void* c, int d) noexcept {
        return g_fConDecoderStru(w, c, d, kDecoderFlagsFrom - 1);
    };
    static constexpr auto decoderFlags = [](void* w, void* c, int d) noexcept {
        return g_fConDecoderStru(w, c, d, kDecoderFlagsFrom);
    };
    // The 0 has no effect, as g_fConCruisePara ignores that argument.
    static constexpr auto cruise = [](void* w, void* c, int d) noexcept {
        return g_fConCruisePara(w, c, d, 0);
    };
    // The array is static so that the returned span stays valid after the call. Each entry must
    // pair a record with the routine that uses it. The names are not always those of the
    // functions: TimeStruConvert is listed as "ConvertTimeStru", and the decoder routine appears
    // twice, with "_raw" marking the older form.
    static const RecordEntry entries[] = {
        {"g_fConDeviceStru", &kDevice, g_fConDeviceStru},
        {"g_fConDeviceV40Stru", &kDeviceV40, g_fConDeviceV40Stru},
        {"g_fConSerialStru", &kSerial, g_fConSerialStru},
        {"g_fConV30RS232Cfg", &kSerialV30, g_fConV30RS232Cfg},
        {"g_fConDecoderStru", &kDecoderFlags, decoderFlags},
        {"g_fConDecoderStru_raw", &kDecoderRaw, decoderRaw},
        {"g_fConV30DecoderStru", &kDecoderV30, g_fConV30DecoderStru},
        {"g_fConCruisePara", &kCruise, cruise},
        {"g_fConZoneAndDSTStru", &kZone, g_fConZoneAndDSTStru},
        {"ConvertTimeStru", &kTime, TimeStruConvert},
        {"g_fConHDcfg", &kDisks, g_fConHDcfg},
        {"g_fConHDGroupcfg", &kGroups, g_fConHDGroupcfg},
        {"DiskRaidInfoConvert", &kRaid, DiskRaidInfoConvert},
        {"g_fConESATA_MINISAS_CfgStru", &kEsata, g_fConESATA_MINISAS_CfgStru},
    };
    return entries;
}

}  // namespace netsdk::config
