// Video-analytics records: the geometric building blocks in normalised
// picture coordinates, the rule-event union, the picture-search
// conditions and results, face-match blacklist conditions and entries with
// their human attributes, the analytics device information, label
// identifiers and found pictures.
//
// A caller coordinate is a float from 0 to 1 (a fraction of the picture's
// width or height); the wire carries it as a u16 in network order holding
// thousandths (FloatToWordConvert), read back as the u16 / 1000. Numbers
// are in network order on the wire and in host order in the caller
// record; byte fields are copied. Most of these records carry no length
// word. Every routine takes (wire, caller, direction): direction 1 (any
// non-zero value) device to caller, 0 caller to device.
#ifndef NET_SDK_CONFIG_VCA_H
#define NET_SDK_CONFIG_VCA_H

#include <cstddef>
#include <cstdint>

#include <netsdk/NetSdk.h>
#include "module/config/ConfigHelpers.h"

namespace netsdk {

// ------------------------------------------------------------ caller records

struct VcaPoint {
    float fX;
    float fY;
};
struct VcaLine {
    VcaPoint struStart;
    VcaPoint struEnd;
};
struct VcaRect {
    float fX;
    float fY;
    float fWidth;
    float fHeight;
};
constexpr uint32_t kVcaMaxPolygonPoints = 10;
struct VcaPolygon {
    uint32_t dwPointNum;  // carried, not checked: all ten points travel
    VcaPoint struPos[kVcaMaxPolygonPoints];
};
// A picture area: four words (their meaning is the device's).
struct VcaArea {
    uint16_t wValue[4];
};
static_assert(sizeof(VcaPoint) == 8 && sizeof(VcaLine) == 16);
static_assert(sizeof(VcaRect) == 16 && sizeof(VcaPolygon) == 84);
static_assert(sizeof(VcaArea) == 8);

// Human attributes (88 bytes in both forms).
struct VcaHumanAttr {
    uint8_t byAttr0;
    uint8_t byAttr1;
    uint8_t byRaw2[10];
    uint8_t byRaw12[32];
    VcaArea struArea;  // 44
    uint8_t byRes[4];
    uint8_t byRaw56[32];
};
static_assert(sizeof(VcaHumanAttr) == 88);

// Blacklist condition of a face search (140 bytes; caller to device only).
struct VcaBlackListCond {
    uint32_t dwWord0;
    uint32_t dwWord4;
    uint8_t byValue8;
    uint8_t byValue9;
    uint8_t byRes1[2];
    VcaHumanAttr struAttribute;  // 12
    uint8_t byRes2[40];
};
static_assert(sizeof(VcaBlackListCond) == 140);

// One blacklist entry (176 bytes in both forms).
struct tagNET_VCA_BLACKLIST_INFO {
    uint32_t dwWord0;  // not converted
    uint32_t dwWord4;
    uint32_t dwWord8;
    uint8_t byValue12;
    uint8_t byValue13;
    uint8_t byRes1[2];
    VcaHumanAttr struAttribute;  // 16
    uint8_t byRes2[20];
    uint8_t byRaw124[32];
    uint8_t byRes3[20];
};
static_assert(sizeof(tagNET_VCA_BLACKLIST_INFO) == 176);
static_assert(offsetof(tagNET_VCA_BLACKLIST_INFO, byRaw124) == 124);

// The analytics device (caller 148 bytes; wire 28: U_IN_ADDR, u16 port, two
// bytes).
struct VcaDevInfo {
    NET_DVR_IPADDR struDevIP;
    uint16_t wPort;
    uint8_t byValue146;
    uint8_t byValue147;
};
static_assert(sizeof(VcaDevInfo) == 148);
constexpr uint32_t kVcaDevInfoWireLen = 28;

// Picture-search condition (64 bytes; caller to device only).
struct VcaFindPicCond {
    uint32_t dwWord0;
    __fTIME struStartTime;
    __fTIME struStopTime;
    uint8_t byRes[12];
};
static_assert(sizeof(VcaFindPicCond) == 64);

// Advanced picture-search condition (caller 124 bytes, wire 120; caller to
// device only). The 44 bytes at 80 are a union chosen by the selector:
// 0 normal search (two words and a rectangle), 1 advanced search (a word).
struct VcaFindPicAdvCond {
    uint32_t dwWord0;
    __fTIME struStartTime;
    __fTIME struStopTime;
    uint8_t byValue52;
    uint8_t byRes1[23];
    uint32_t dwSearchType;  // 76
    uint8_t byUnion[44];    // 80
};
static_assert(sizeof(VcaFindPicAdvCond) == 124);
struct VcaNormalFind {
    uint32_t dwWord0;
    uint32_t dwWord4;
    VcaRect struRect;
};
struct VcaAdvFind {
    uint32_t dwWord0;
};
static_assert(sizeof(VcaNormalFind) == 24);
constexpr uint32_t kVcaAdvCondWireLen = 120;

// One snapshot with its picture (6196 bytes in both forms; device to caller
// only). At most 6144 picture bytes are kept.
constexpr uint32_t kVcaMaxSnapPicLen = 6144;
struct tagNET_VCA_SUB_SNAPPIC_DATA {
    uint32_t dwWord0;
    uint32_t dwPicLen;
    __fTIME struSnapTime;  // 8
    uint32_t dwWord32;
    uint8_t byRes[16];
    uint8_t sPicData[kVcaMaxSnapPicLen];  // 52
};
static_assert(sizeof(tagNET_VCA_SUB_SNAPPIC_DATA) == 6196);
static_assert(offsetof(tagNET_VCA_SUB_SNAPPIC_DATA, sPicData) == 52);

// A found picture (caller 132 bytes; wire 144: 64-byte name, u32 seconds,
// u32, 40 bytes, the rest reserved).
struct tagNET_DVR_FIND_PICTURE {
    char sFileName[64];
    __fTIME struTime;  // 64
    uint32_t dwWord88;
    uint8_t byRaw92[40];
};
static_assert(sizeof(tagNET_DVR_FIND_PICTURE) == 132);
constexpr uint32_t kPictureInfoWireLen = 144;

// Label identifier: 64 bytes copied.
constexpr uint32_t kLabelIdentifyLen = 64;

}  // namespace netsdk

namespace netsdk::config {

// Largest rule record of the union (wire / caller bytes).
constexpr uint32_t kVcaRuleWireLen = 50;
constexpr uint32_t kVcaRuleCallerLen = 92;

// The single small records; each returns 0.
int VcaPointConvert(void* wire, void* caller, int direction) noexcept;
int VcaLineConvert(void* wire, void* caller, int direction) noexcept;
int VcaPolygonConvert(void* wire, void* caller, int direction) noexcept;
int AreaInfoConvert(void* wire, void* caller, int direction) noexcept;
// 1 for success, 0 for failure. Caller to device refuses a width or height
// above 65.535 or below 0 (x and y are not checked): *error (when not null)
// receives 17 and nothing is written.
[[nodiscard]] int VcaRectConvert(void* wire, void* caller, int direction,
                                 uint32_t* error = nullptr) noexcept;

// The rule record of ruleType (one bit): its polygon or line first, then
// its fields. Another rule type converts nothing. 0.
int VcaRuleEventConvert(void* wire, void* caller, int direction, uint32_t ruleType) noexcept;

// Search records. The one-direction routines refuse the other direction
// with -1 (no error code).
int VcaSubSnapPicDataConvert(void* wire, void* caller, int direction) noexcept;
int VcaFindPicCondConvert(void* wire, void* caller, int direction) noexcept;
int VcaFindPicAdvCondConvert(void* wire, void* caller, int direction) noexcept;
// The union of the advanced condition: VcaNormalFindParamConvert gives the
// rectangle's 1 or 0.
[[nodiscard]] int VcaNormalFindParamConvert(void* wire, void* caller, int direction,
                                            uint32_t* error = nullptr) noexcept;
int VcaAdvFindParamConvert(void* wire, void* caller, int direction) noexcept;
int VcaHumanAttrConvert(void* wire, void* caller, int direction) noexcept;
int BlackListCondConvert(void* wire, void* caller, int direction) noexcept;
int VcaBlackListInfoConvert(void* wire, void* caller, int direction) noexcept;
int VcaDevInfoConvert(void* wire, void* caller, int direction) noexcept;
int LabelIdentifyConvert(void* wire, void* caller, int direction) noexcept;
// The time is expanded as UTC (device to caller) and read as local time
// (caller to device), as TimeConvert does.
int PictureInfoConvert(void* wire, void* caller, int direction) noexcept;

}  // namespace netsdk::config

#endif
