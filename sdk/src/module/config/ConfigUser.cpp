// Device user records: the old record (16 users), its EX form and the V30
// record (32 users with per-channel right groups), with the upgrades between
// their caller records. No record with a user name twice is sent; V30 names
// and passwords travel scrambled. Log lines name users by index only.
#include <array>
#include <cstring>

#include <netsdk/NetSdk.h>
#include "module/config/ConfigHelpers.h"
#include "module/config/ConfigRecords.h"
#include <qpr/qpr.h>
#include <encrypt/sdk_encrypt.h>

namespace netsdk::config {

namespace {

constexpr uint32_t kNameLen = 32;
constexpr uint32_t kPasswordLen = 16;
constexpr bool kRev = true;

// A name given twice among the non-empty names of count entries (compared
// within their 32 bytes) refuses the record before anything else.
template <uint32_t kCount, uint32_t kEntry>
ConvRc RefuseDuplicateNames(uint8_t*, uint8_t* c, int direction) {
    if (direction != kCallerToDevice) {
        return kConvOk;
    }
    for (uint32_t i = 0; i < kCount; ++i) {
        const char* a = reinterpret_cast<const char*>(c + 4 + i * kEntry);
        if (a[0] == '\0') {
            continue;
        }
        for (uint32_t j = i + 1; j < kCount; ++j) {
            const char* b = reinterpret_cast<const char*>(c + 4 + j * kEntry);
            if (b[0] != '\0' && std::strncmp(a, b, kNameLen) == 0) {
                return NET_DVR_ERR_USERNAME_EXIST;
            }
        }
    }
    return kConvOk;
}

// ------------------------------------------------------------ old and EX

constexpr Field kUserFields[] = {Bytes(0, 0, kNameLen + kPasswordLen), WordBits(48, 48, 12, 0, 4),
                                 WordBits(48, 176, 20, 12, 4), Ipv4(52, 304, kRev),
                                 Bytes(56, 320, 6)};
constexpr Record kUserEntry{"NET_DVR_USER_INFO", 64, 328, 0, kUserFields};
CONFIG_RECORD_CHECKS(kUserEntry, 64, 328);
constexpr Field kUsersFields[] = {Sub(4, 4, kUserEntry).Times(16, 64, 328)};
constexpr Record kUsers{
    "NET_DVR_USER", 1028, 5252, kStandard, kUsersFields, 0, RefuseDuplicateNames<16, 328>};
CONFIG_RECORD_CHECKS(kUsers, 1028, 5252);

constexpr Field kUserExFields[] = {Bytes(0, 0, kNameLen + kPasswordLen),
                                   WordBits(48, 48, 12, 0, 4),
                                   WordBits(48, 180, 20, 12, 4),
                                   U32(52, 176),
                                   U32(56, 312),
                                   U32(60, 308),
                                   Ipv4(64, 316, kRev),
                                   Bytes(68, 332, 6)};
constexpr Record kUserExEntry{"NET_DVR_USER_INFO_EX", 76, 340, 0, kUserExFields};
CONFIG_RECORD_CHECKS(kUserExEntry, 76, 340);
constexpr Field kUsersExFields[] = {Sub(4, 4, kUserExEntry).Times(16, 76, 340)};
constexpr Record kUsersEx{
    "NET_DVR_USER_EX", 1220, 5444, kStandard, kUsersExFields, 0, RefuseDuplicateNames<16, 340>};
CONFIG_RECORD_CHECKS(kUsersEx, 1220, 5444);

// ------------------------------------------------------------ V30

// A copy of the name or password goes through the SDK's word scrambler,
// which undoes itself.
template <uint32_t kLen>
ConvRc ScrambledHook(uint8_t* w, uint8_t* c, int direction) {
    std::array<uint32_t, kLen / 4> words;
    std::memcpy(words.data(), direction != kCallerToDevice ? w : c, kLen);
    const int r = simpleEncrypt(words.data(), kLen);
    if (r == 0) {
        std::memcpy(direction != kCallerToDevice ? c : w, words.data(), kLen);
    }
    explicit_bzero(words.data(), kLen);
    return r == 0 ? kConvOk : NET_DVR_ERR_RESOURCE;
}

constexpr Field kUserV30Fields[] = {
    Hook(0, 0, kNameLen, kNameLen, ScrambledHook<kNameLen>),
    Hook(32, 32, kPasswordLen, kPasswordLen, ScrambledHook<kPasswordLen>),
    WordBits(48, 48, 12),
    WordBits(48, 80, 20, 12),
    Bits(52, 112, 64),
    Bits(100, 176, 64),
    Bits(116, 240, 64),
    Bits(68, 304, 64),
    Bits(84, 368, 64),
    Bits(132, 432, 64),
    Bits(148, 496, 64),
    Bits(164, 560, 64),
    Ipv4(180, 624, kRev),
    Ipv6(184, 640),
    Bytes(204, 768, 6),
    Bytes(210, 774, 4)};
constexpr Record kUserV30Entry{"NET_DVR_USER_INFO_V30", 244, 792, 0, kUserV30Fields};
CONFIG_RECORD_CHECKS(kUserV30Entry, 244, 792);

// One line per entry, by index: the names themselves never reach the log.
ConvRc UsersV30Post(uint8_t*, uint8_t*, int direction) {
    for (int i = 0; i < 32; ++i) {
        if (direction != kCallerToDevice) {
            QPR_OutputDebug("#lpOuter->struUser[%d]", i);
        } else {
            QPR_OutputDebug("lpOuter->struUser[%d]", i);
        }
    }
    return kConvOk;
}
constexpr Field kUsersV30Fields[] = {Sub(4, 4, kUserV30Entry).Times(32, 244, 792)};
constexpr Record kUsersV30{
    "NET_DVR_USER_V30", 7812, 25348, kStandard, kUsersV30Fields, 0, RefuseDuplicateNames<32, 792>,
    UsersV30Post};
CONFIG_RECORD_CHECKS(kUsersV30, 7812, 25348);

// ------------------------------------------------------------ upgrades

constexpr uint32_t kOld = 328;
constexpr uint32_t kEx = 340;
constexpr uint32_t kV30 = 792;

// The per-entry copies of an upgrade repeated over its first 16 entries.
template <size_t N>
constexpr auto PerEntry(const Copy (&entry)[N], uint32_t oldEntry, uint32_t newEntry) {
    std::array<Copy, N * 16> out{};
    size_t k = 0;
    for (uint32_t i = 0; i < 16; ++i) {
        for (Copy u : entry) {
            u.oldOff += 4 + i * oldEntry;
            u.newOff += 4 + i * newEntry;
            out[k++] = u;
        }
    }
    return out;
}

// Old entry to V30: texts, MAC, permitted address, and the first 32 flags
// of both rights (u32 each) as bytes.
constexpr Copy kOldToV30Entry[] = {{0, 0, 0, kNameLen + kPasswordLen},
                                   {0, 320, 768, 6},
                                   {0, 304, 624, 16},
                                   {0, 48, 48, 1, 32, 4, 1, -1, true},
                                   {0, 176, 80, 1, 32, 4, 1, -1, true}};
constexpr auto kOldToV30Copies = PerEntry(kOldToV30Entry, kOld, kV30);

// EX entry to V30: the same, and three right groups from the bits of its
// three words.
constexpr Copy kExToV30Entry[] = {{0, 0, 0, kNameLen + kPasswordLen},
                                  {0, 332, 768, 6},
                                  {0, 316, 624, 16},
                                  {0, 48, 48, 1, 32, 4, 1, -1, true},
                                  {0, 180, 80, 1, 32, 4, 1, -1, true},
                                  {0, 308, 112, 16, 1, 0, 0, -1, false, true},
                                  {0, 176, 176, 16, 1, 0, 0, -1, false, true},
                                  {0, 312, 240, 16, 1, 0, 0, -1, false, true}};
constexpr auto kExToV30Copies = PerEntry(kExToV30Entry, kEx, kV30);

// Users 0 and 1 get the first 16 flags of the groups their old record has
// no source for; byte 774 of the first 16 users reads as not set.
constexpr uint32_t kGroups[] = {112, 176, 240, 304, 368, 432, 496, 560};
template <bool kAllGroups>
constexpr auto AdminFills() {
    std::array<Fill, 2 * (kAllGroups ? 8 : 5) + 16> out{};
    size_t k = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        for (uint32_t g = kAllGroups ? 0 : 3; g < 8; ++g) {
            out[k++] = Fill{4 + i * kV30 + kGroups[g], 16, 0xFF};
        }
    }
    for (uint32_t i = 0; i < 16; ++i) {
        out[k++] = Fill{4 + i * kV30 + 774, 1, 0xFF};
    }
    return out;
}
constexpr auto kOldFills = AdminFills<true>();
constexpr auto kExFills = AdminFills<false>();

constexpr Upgrade kOldTo32{"users to V30",  1,        {5252, 0}, 25348, kUpStandard,
                           kOldToV30Copies, kOldFills};
CONFIG_UPGRADE_CHECKS(kOldTo32);
constexpr Upgrade kExTo32{"users EX to V30", 1,       {5444, 0}, 25348, kUpStandard,
                          kExToV30Copies,    kExFills};
CONFIG_UPGRADE_CHECKS(kExTo32);

// Old entry to EX: the same fields, the EX words reading as not set.
constexpr Copy kOldToExEntry[] = {{0, 0, 0, kNameLen + kPasswordLen},
                                  {0, 304, 316, 16},
                                  {0, 320, 332, 6},
                                  {0, 48, 48, 128},
                                  {0, 176, 180, 128}};
constexpr auto kOldToExCopies = PerEntry(kOldToExEntry, kOld, kEx);
constexpr auto ExWordFills() {
    std::array<Fill, 48> out{};
    size_t k = 0;
    for (uint32_t i = 0; i < 16; ++i) {
        for (uint32_t off : {176u, 308u, 312u}) {
            out[k++] = Fill{4 + i * kEx + off, 4, 0xFFFF, 1, 0, 4};
        }
    }
    return out;
}
constexpr auto kExWordFills = ExWordFills();
constexpr Upgrade kOldToEx{"users to EX",  1,           {5252, 0}, 5444, kUpStandard,
                           kOldToExCopies, kExWordFills};
CONFIG_UPGRADE_CHECKS(kOldToEx);

ConvRc Up(const Upgrade& u, void* old, void* newer, int direction) {
    void* olds[] = {old};
    return RunUpgrade(u, olds, newer, direction);
}

}  // namespace

ConvRc g_fConUserStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kUsers, wire, caller, direction);
}
ConvRc g_fConUserStru_EX(void* wire, void* caller, int direction) noexcept {
    return Convert(kUsersEx, wire, caller, direction);
}
ConvRc g_fConV30UserStru(void* wire, void* caller, int direction, uint32_t) noexcept {
    return Convert(kUsersV30, wire, caller, direction);
}
ConvRc g_fConUsercfg16ToUsercfg32(void* old, void* v30, int direction) noexcept {
    return Up(kOldTo32, old, v30, direction);
}
ConvRc g_fConUsercfg16ExToUsercfg32(void* ex, void* v30, int direction) noexcept {
    return Up(kExTo32, ex, v30, direction);
}
ConvRc g_fConUsercfgToUsercfgex(void* old, void* ex, int direction) noexcept {
    return Up(kOldToEx, old, ex, direction);
}

std::span<const RecordEntry> UserRecords() noexcept {
    static constexpr auto v30 = [](void* w, void* c, int d) noexcept {
        return g_fConV30UserStru(w, c, d, 0);
    };
    static const RecordEntry entries[] = {
        {"g_fConUserStru", &kUsers, g_fConUserStru},
        {"g_fConUserStru_EX", &kUsersEx, g_fConUserStru_EX},
        {"g_fConV30UserStru", &kUsersV30, v30},
    };
    return entries;
}

}  // namespace netsdk::config
