// Alarm input, alarm output, exception and auxiliary output records in their
// old and V30 forms, with the upgrades between their caller records. Old
// records pack flags into the bits of a u32, V30 records into byte arrays.
#include <cstring>

#include <netsdk/NetSdk.h>
#include "module/config/ConfigHelpers.h"
#include "module/config/ConfigRecords.h"
#include <qpr/qpr.h>

namespace netsdk::config {

namespace {

// ------------------------------------------------------------ alarm inputs

constexpr Field kAlarmInFields[] = {
    Bytes(4, 4, 32),    U8(36, 36),         U8(37, 37),
    U8(38, 38),         U32(40, 40),        WordBits(44, 44, 4),
    Bytes(48, 48, 112), Bits(160, 160, 16), Bytes(176, 176, 6 * 16)};
// Fields give the wire offset first and the caller offset second. Both forms are laid out alike
// here, and the last field ends at 176 + 6 * 16 = 272, the size of the record.
constexpr Record kAlarmIn{"NET_DVR_ALARMINCFG", 272, 272, kStandard, kAlarmInFields};
CONFIG_RECORD_CHECKS(kAlarmIn, 272, 272);

// Writing prints the caller's size and the record's before the size check.
ConvRc AlarmInV30Pre(uint8_t*, uint8_t* c, int direction) {
    // Only a write has a caller size to print; it is the first four bytes of the caller record, in
    // host order. The hook returns kConvOk either way, so a wrong size is left to the check that
    // follows.
    if (direction == kCallerToDevice) {
        QPR_OutputDebug("lpOuter->dwSize %d", static_cast<int>(LoadHost32(c)));
        QPR_OutputDebug("sizeof(NET_DVR_ALARMINCFG_V30) %d", 1020);
    }
    return kConvOk;
}
constexpr Field kAlarmInV30Fields[] = {Bytes(4, 4, 32),
                                       U8(36, 36),
                                       U8(37, 37),
                                       U8(38, 38),
                                       U32(40, 40),
                                       Bits(44, 44, 96),
                                       Bytes(60, 140, 224),
                                       Bits(284, 364, 64),
                                       Bytes(300, 428, 64 * 3),
                                       U16(492, 620).Times(64, 2, 2),
                                       Bytes(620, 748, 64 * 4)};
// The wire form is 876 bytes, the caller's 1020. The 96 flags take a byte each for the caller (44
// to 139) but the wire's next field starts at 60, which shifts later fields by 80; the 64 flags at
// 364 add another 48, hence 300 against 428. The caller's last 16 bytes, from 1004, belong to no
// field.
constexpr Record kAlarmInV30{"NET_DVR_ALARMINCFG_V30", 876, 1020,         kStandard,
                             kAlarmInV30Fields,        0,   AlarmInV30Pre};
CONFIG_RECORD_CHECKS(kAlarmInV30, 876, 1020);

// ------------------------------------------------------------ alarm outputs

constexpr Field kAlarmOutFields[] = {Bytes(4, 4, 32), U32(36, 36), Bytes(40, 40, 7 * 16)};
constexpr Record kAlarmOut{"NET_DVR_ALARMOUTCFG", 152, 152, kStandard, kAlarmOutFields};
CONFIG_RECORD_CHECKS(kAlarmOut, 152, 152);
constexpr Field kAlarmOutV30Fields[] = {Bytes(4, 4, 32), U32(36, 36), Bytes(40, 40, 7 * 32)};
// The seven groups are 32 bytes each here instead of 16. They end at 40 + 7 * 32 = 264, so the
// last 16 bytes belong to no field.
constexpr Record kAlarmOutV30{"NET_DVR_ALARMOUTCFG_V30", 280, 280, kStandard, kAlarmOutV30Fields};
CONFIG_RECORD_CHECKS(kAlarmOutV30, 280, 280);

// ------------------------------------------------------------ exceptions

constexpr uint32_t kExEntry = 8;
// Entry k starts at 4 + 8 * k on both sides. It is a u32 followed by four flags: four bytes for
// the caller, the low bits of one big-endian word on the wire.
constexpr uint32_t kExFirst = 4;

// The device numbers two of its exception types 9 and 10 where the caller
// has 5 and 6: reading, entries 5 and 6 show the device's 9 and 10;
// writing, the device's 9 and 10 take in the caller's 5 and 6 as well.
ConvRc ExceptionPost(uint8_t* w, uint8_t* c, int direction) {
    for (uint32_t k = 0; k < 2; ++k) {
        // For k = 0 the offsets are 4 + 5 * 8 = 44 and 4 + 9 * 8 = 76; for k = 1 they are 52 and
        // 84.
        const uint32_t from = kExFirst + (5 + k) * kExEntry;  // caller entry 5 or 6
        const uint32_t to = kExFirst + (9 + k) * kExEntry;    // device entry 9 or 10
        if (direction != kCallerToDevice) {
            // Copies within the caller record, so entries 9 and 10 must already be converted to
            // host form; what stood in entries 5 and 6 is replaced.
            std::memcpy(c + from, c + to, kExEntry);
            continue;
        }
        // The first word of the device entry is overwritten with the caller's entry 5 or 6, while
        // the flags below are merged with those already there.
        PutBE32(w + to, LoadHost32(c + from));
        uint32_t bits = GetBE32(w + to + 4);
        for (uint32_t j = 0; j < 4; ++j) {
            // Any nonzero byte counts as set. Caller flags 1, 0, 1, 0 give 5; with 2 already in
            // the wire word the result is 7.
            bits |= c[from + 4 + j] != 0 ? 1u << j : 0u;
        }
        PutBE32(w + to + 4, bits);
    }
    return kConvOk;
}
constexpr Field kExceptionFields[] = {U32(4, 4).Times(16, 8, 8), WordBits(8, 8, 4).Times(16, 8, 8)};
// Times takes a count, the wire step and the caller step: 16 entries of 8 bytes after the 4-byte
// head end at 132 on both sides.
constexpr Record kException{"NET_DVR_EXCEPTION", 132, 132,     kStandard,
                            kExceptionFields,    0,   nullptr, ExceptionPost};
CONFIG_RECORD_CHECKS(kException, 132, 132);

constexpr Field kExceptionV30Fields[] = {U32(4, 4).Times(32, 20, 100),
                                         Bits(8, 8, 96).Times(32, 20, 100)};
// An entry is a u32 and 96 flags: 20 bytes on the wire, 100 for the caller. That gives 4 + 32 * 20
// = 644 and 4 + 32 * 100 = 3204.
constexpr Record kExceptionV30{"NET_DVR_EXCEPTION_V30", 644, 3204, kStandard, kExceptionV30Fields};
CONFIG_RECORD_CHECKS(kExceptionV30, 644, 3204);

// ------------------------------------------------------------ auxiliary outputs

constexpr Field kAuxOutFields[] = {U32(4, 4), U32(8, 8), U32(12, 12).Times(4, 4, 4),
                                   Bytes(28, 28, 4 * 16)};
constexpr Record kAuxOut{"NET_DVR_AUXOUTCFG", 92, 92, kStandard, kAuxOutFields};
CONFIG_RECORD_CHECKS(kAuxOut, 92, 92);
constexpr Field kAuxOutV30Fields[] = {U32(4, 4), U32(8, 8), U32(12, 12).Times(16, 4, 4),
                                      Bytes(76, 76, 16 * 16)};
// Sixteen words from 12 push the 16-byte items from 28 to 76. They end at 332, and the remaining
// 24 bytes belong to no field.
constexpr Record kAuxOutV30{"NET_DVR_AUXOUTCFG_V30", 356, 356, kStandard, kAuxOutV30Fields};
CONFIG_RECORD_CHECKS(kAuxOutV30, 356, 356);

// ------------------------------------------------------------ upgrades

// The V30 arrays at 556 and 620 have no old source and stay 0.
constexpr Copy kAlarmInCopies[] = {
    {0, 4, 4, 35},     {0, 40, 40, 8},    {0, 48, 140, 16, 7, 16, 32}, {0, 160, 364, 16},
    {0, 176, 428, 16}, {0, 192, 492, 16}, {0, 208, 748, 16},           {0, 224, 812, 16},
    {0, 240, 876, 16}, {0, 256, 940, 16}};
// Both sizes are those of caller records, hence 1020 and not 876. Each old 16-byte array goes to
// the front of a longer V30 array, so the six arrays from 176 on need a copy each: 176 goes to
// 428, 192 to 492, 208 to 748.
constexpr Upgrade kAlarmInTo32{"alarm input to V30", 1, {272, 0}, 1020, kUpStandard,
                               kAlarmInCopies,       {}};
CONFIG_UPGRADE_CHECKS(kAlarmInTo32);

constexpr Copy kAlarmOutCopies[] = {{0, 4, 4, 36}, {0, 40, 40, 16, 7, 16, 32}};
// The second copy moves 16 bytes seven times, stepping 16 in the old record and 32 in the new one:
// group 1 goes from 56 to 72.
constexpr Upgrade kAlarmOutTo32{"alarm output to V30", 1, {152, 0}, 280, kUpStandard,
                                kAlarmOutCopies,       {}};
CONFIG_UPGRADE_CHECKS(kAlarmOutTo32);

constexpr Copy kExceptionCopies[] = {{0, 4, 4, 8, 16, 8, 100}};
// Sixteen entries of 8 bytes, the u32 and the first four flags, step from 8 to 100 bytes apart:
// entry 1 goes from 12 to 104.
constexpr Upgrade kExceptionTo32{"exception to V30", 1, {132, 0}, 3204, kUpStandard,
                                 kExceptionCopies,   {}};
CONFIG_UPGRADE_CHECKS(kExceptionTo32);

constexpr Copy kAuxOutCopies[] = {{0, 4, 4, 24}, {0, 28, 76, 64}};
// The first 24 bytes after the head keep their place; the four 16-byte items move from 28 to 76,
// behind the longer word array.
constexpr Upgrade kAuxOutTo16{
    "auxiliary output to V30", 1, {92, 0}, 356, kUpStandard, kAuxOutCopies, {}};
CONFIG_UPGRADE_CHECKS(kAuxOutTo16);

// RunUpgrade takes an array of older records; the upgrades here have just one, so it is wrapped in
// an array of one.
ConvRc Up(const Upgrade& u, void* old, void* newer, int direction) {
    void* olds[] = {old};
    return RunUpgrade(u, olds, newer, direction);
}

}  // namespace

ConvRc g_fConAlarmInStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kAlarmIn, wire, caller, direction);
}
// The unnamed last parameter is ignored; it only gives the function its four-parameter shape.
ConvRc g_fConV30AlarmInCfg(void* wire, void* caller, int direction, uint32_t) noexcept {
    return Convert(kAlarmInV30, wire, caller, direction);
}
ConvRc g_fConAlarmOutStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kAlarmOut, wire, caller, direction);
}
ConvRc g_fConV30AlarmOutCfg(void* wire, void* caller, int direction, uint32_t) noexcept {
    return Convert(kAlarmOutV30, wire, caller, direction);
}
ConvRc g_fConExceptionStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kException, wire, caller, direction);
}
ConvRc g_fConV30ExceptionStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kExceptionV30, wire, caller, direction);
}
ConvRc g_fConAuxOutStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kAuxOut, wire, caller, direction);
}
ConvRc g_fConV30AuxOutStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kAuxOutV30, wire, caller, direction);
}

// Works between two caller records, the old one first; no wire form is involved.
ConvRc g_fConAlarmIn16ToAlarmIn32(void* old, void* v30, int direction) noexcept {
    return Up(kAlarmInTo32, old, v30, direction);
}
ConvRc g_fConAlarmOut4ToAlarmOut32(void* old, void* v30, int direction) noexcept {
    return Up(kAlarmOutTo32, old, v30, direction);
}
ConvRc g_fConExceptionToNewException(void* old, void* v30, int direction) noexcept {
    return Up(kExceptionTo32, old, v30, direction);
}
ConvRc g_fConAuxoutcfg4ToAuxoutcfg16(void* old, void* v30, int direction) noexcept {
    return Up(kAuxOutTo16, old, v30, direction);
}

std::span<const RecordEntry> AlarmRecords() noexcept {
    // The table needs three-parameter routines, so these lambdas drop the fourth parameter by
    // passing 0, which the routine ignores.
    static constexpr auto inV30 = [](void* w, void* c, int d) noexcept {
        return g_fConV30AlarmInCfg(w, c, d, 0);
    };
    static constexpr auto outV30 = [](void* w, void* c, int d) noexcept {
        return g_fConV30AlarmOutCfg(w, c, d, 0);
    };
    // Static, so the returned span stays valid after the call. The upgrades are not listed, since
    // they have no wire form.
    static const RecordEntry entries[] = {
        {"g_fConAlarmInStru", &kAlarmIn, g_fConAlarmInStru},
        {"g_fConV30AlarmInCfg", &kAlarmInV30, inV30},
        {"g_fConAlarmOutStru", &kAlarmOut, g_fConAlarmOutStru},
        {"g_fConV30AlarmOutCfg", &kAlarmOutV30, outV30},
        {"g_fConExceptionStru", &kException, g_fConExceptionStru},
        {"g_fConV30ExceptionStru", &kExceptionV30, g_fConV30ExceptionStru},
        {"g_fConAuxOutStru", &kAuxOut, g_fConAuxOutStru},
        {"g_fConV30AuxOutStru", &kAuxOutV30, g_fConV30AuxOutStru},
    };
    return entries;
}

}  // namespace netsdk::config
