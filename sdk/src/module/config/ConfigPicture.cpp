// Per-channel picture records in three generations, OSD texts, video output
// and preview records, with the upgrades between their caller records; camera
// dehaze, menu output mode and the batch of default video effects.
//
// Points and rectangles sent to the device are kept within the 704 x 576
// picture plane, in the wire record and in the caller's record alike.
#include <cstring>

#include <netsdk/NetSdk.h>
#include "module/config/ConfigHelpers.h"
#include "module/config/ConfigRecords.h"
#include <qpr/qpr.h>

namespace netsdk::config {

namespace {

// Describes per-channel picture, text overlay, output and preview records as constexpr tables,
// which Convert applies between wire and caller form. Points and rectangles go through hooks
// instead of plain fields, since sending them can change their values on both sides. The old
// picture record has two wire forms for one caller record, and g_fConPicStru picks between them by
// version. Upgrade tables map older caller records to newer ones and run through Up.
// PictureRecords lists the wire converters with the record each one uses.
constexpr uint16_t kPlaneWidth = 704;
constexpr uint16_t kPlaneHeight = 576;

// Gives the smaller of v and plane, so plane itself is a possible result: with 704, 703 stays 703,
// 704 stays 704 and 900 becomes 704.
uint16_t Limit(uint16_t v, uint16_t plane) {
    return v > plane - 1 ? plane : v;
}

// Two u16 x, y; caller to device limits them and writes them back.
ConvRc PointHook(uint8_t* w, uint8_t* c, int direction) {
    // Values read from the device are passed on without a limit; only sending applies one.
    if (direction != kCallerToDevice) {
        StoreHost16(c, GetBE16(w));
        StoreHost16(c + 2, GetBE16(w + 2));
        return kConvOk;
    }
    // Both values are limited before anything is stored, so the caller's record ends up with the
    // same numbers as the wire. For example, (800, 100) becomes (704, 100) in both.
    const uint16_t x = Limit(LoadHost16(c), kPlaneWidth);
    const uint16_t y = Limit(LoadHost16(c + 2), kPlaneHeight);
    StoreHost16(c, x);
    StoreHost16(c + 2, y);
    PutBE16(w, x);
    PutBE16(w + 2, y);
    return kConvOk;
}

// Four u16 x, y, width, height; caller to device limits the corner, then
// the size so that the rectangle ends inside the plane.
ConvRc RectHook(uint8_t* w, uint8_t* c, int direction) {
    if (direction != kCallerToDevice) {
        for (int i = 0; i < 4; ++i) {
            StoreHost16(c + 2 * i, GetBE16(w + 2 * i));
        }
        return kConvOk;
    }
    // The corner must be limited before the size: x is then at most 704 and y at most 576, so the
    // subtractions below cannot go negative.
    const uint16_t x = Limit(LoadHost16(c), kPlaneWidth);
    const uint16_t y = Limit(LoadHost16(c + 2), kPlaneHeight);
    uint16_t width = LoadHost16(c + 4);
    uint16_t height = LoadHost16(c + 6);
    // With x = 600 and width = 200 the sum 800 is over 703, and the width becomes 704 - 600 = 104.
    // A corner at x = 704 leaves a width of 0 unless the width was 0 already, which gives the same
    // result. The height follows the same rule with 576.
    if (uint32_t{x} + width > kPlaneWidth - 1u) {
        width = static_cast<uint16_t>(kPlaneWidth - x);
    }
    if (uint32_t{y} + height > kPlaneHeight - 1u) {
        height = static_cast<uint16_t>(kPlaneHeight - y);
    }
    // The adjusted values go to both records, so the caller can see what was sent.
    const uint16_t v[4] = {x, y, width, height};
    for (int i = 0; i < 4; ++i) {
        StoreHost16(c + 2 * i, v[i]);
        PutBE16(w + 2 * i, v[i]);
    }
    return kConvOk;
}

// A point is two u16, 4 bytes on either side; only the byte order and the limits set the two forms
// apart.
constexpr Field Point(uint32_t w, uint32_t c) {
    return Hook(w, c, 4, 4, PointHook);
}
// A rectangle is four u16, 8 bytes on either side, so a row of them steps by 8 in both records.
constexpr Field Rect(uint32_t w, uint32_t c) {
    return Hook(w, c, 8, 8, RectHook);
}

// ------------------------------------------------------------ V30 picture

constexpr Field kPicV30Fields[] = {Bytes(4, 4, 32),
                                   U32(36, 36),
                                   Bytes(40, 40, 64),
                                   U32(104, 104),
                                   Point(108, 108),
                                   Word8(112, 112),
                                   U32(116, 116),
                                   Bits(120, 120, 96),
                                   Bytes(136, 216, 224),
                                   Word8(360, 440),
                                   U32(364, 444),
                                   Bits(368, 448, 96),
                                   Bytes(384, 544, 224),
                                   Bits(608, 768, 96).Times(64, 12, 96),
                                   U8(1376, 6912),
                                   U8(1377, 6913),
                                   U32(1380, 6916),
                                   Bits(1384, 6920, 96),
                                   Bytes(1400, 7016, 224),
                                   Bits(1624, 7240, 64),
                                   U32(1640, 7304),
                                   Rect(1644, 7308),
                                   U32(1652, 7316),
                                   Bits(1656, 7320, 96),
                                   Bytes(1672, 7416, 224),
                                   U32(1896, 7640),
                                   Rect(1900, 7644).Times(4, 8, 8),
                                   U32(1932, 7676),
                                   Point(1936, 7680),
                                   Bytes(1940, 7684, 5)};
// A Bits field packs one caller byte into one wire bit: 96 caller bytes take 12 wire bytes. This
// is why the records differ so much in size: the 64 groups from wire 608 end at 608 + 64 * 12 =
// 1376, but at caller 768 + 64 * 96 = 6912. The wire keeps 4 unmapped bytes after each single
// 96-bit group, such as 132 to 135.
constexpr Record kPicV30{"NET_DVR_PICCFG_V30", 1968, 7752, kStandard, kPicV30Fields};
CONFIG_RECORD_CHECKS(kPicV30, 1968, 7752);

// ------------------------------------------------------------ old picture

// The head both wire forms share (caller 0 to 63), and the fields of the
// long form and the EX record up to caller 847.
#define PIC_HEAD                                                                               \
    Bytes(4, 4, 32), U32(36, 36), Bytes(40, 40, 4), U32(44, 44), Point(48, 48), Word8(52, 52), \
        U32(56, 56), WordBits(60, 60, 4)
// WordBits uses one 4-byte wire word for a group of caller bytes. The 18 groups of 22 therefore
// run from 176 to 248 on the wire and from 176 to 572 in the caller's record, and the two sides
// have different offsets from there on. The list ends at wire 512 and caller 848, where the
// records that use it add their own rectangles.
#define PIC_LONG_BODY                                                                    \
    PIC_HEAD, Bytes(64, 64, 112), WordBits(176, 176, 22).Times(18, 4, 22), U8(248, 572), \
        U8(249, 573), U32(252, 576), WordBits(256, 580, 4), Bytes(260, 584, 112),        \
        WordBits(372, 696, 16), U32(376, 712), Rect(380, 716), U32(388, 724),            \
        WordBits(392, 728, 4), Bytes(396, 732, 112), U32(508, 844)

constexpr Field kPic532Fields[] = {PIC_LONG_BODY, Rect(512, 848), U32(520, 856), Point(524, 860),
                                   Bytes(528, 864, 3)};

// The short form lacks the three blocks of 7 x 4 words; reading it prints
// the last rectangle.
ConvRc PicShortPost(uint8_t*, uint8_t* c, int direction) {
    // The rectangle is read from the caller's record, in host order, so this has to run after the
    // fields were converted. Sending prints nothing.
    if (direction != kCallerToDevice) {
        QPR_OutputDebug("x:%d y:%d w:%d h:%d", LoadHost16(c + 848), LoadHost16(c + 850),
                        LoadHost16(c + 852), LoadHost16(c + 854));
    }
    return kConvOk;
}
constexpr Field kPic196Fields[] = {PIC_HEAD,
                                   WordBits(64, 176, 22).Times(18, 4, 22),
                                   U8(136, 572),
                                   U8(137, 573),
                                   U32(140, 576),
                                   WordBits(144, 580, 4),
                                   WordBits(148, 696, 16),
                                   U32(152, 712),
                                   Rect(156, 716),
                                   U32(164, 724),
                                   WordBits(168, 728, 4),
                                   U32(172, 844),
                                   Rect(176, 848),
                                   U32(184, 856),
                                   Point(188, 860),
                                   Bytes(192, 864, 3)};

// Both wire forms fill the same 868-byte caller record. The short form is smaller by its three
// missing blocks of 112 bytes: 532 - 3 * 112 = 196.
constexpr Record kPic532{"NET_DVR_PICCFG", 532, 868, kStandard, kPic532Fields};
// Caller bytes 64 to 175, 584 to 695 and 732 to 843 have no field in this form, as they belong to
// the missing blocks.
constexpr Record kPic196{
    "NET_DVR_PICCFG (short form)", 196, 868, kStandard, kPic196Fields, 0, nullptr, PicShortPost};
CONFIG_RECORD_CHECKS(kPic532, 532, 868);
CONFIG_RECORD_CHECKS(kPic196, 196, 868);

// Four rectangles instead of one add 3 * 8 = 24 bytes, which moves the later fields from wire 520
// to 544 and from caller 856 to 880. The closing byte run is 4 long here and 3 in the old record.
constexpr Field kPicExFields[] = {PIC_LONG_BODY, Rect(512, 848).Times(4, 8, 8), U32(544, 880),
                                  Point(548, 884), Bytes(552, 888, 4)};
#undef PIC_LONG_BODY
#undef PIC_HEAD
// Both sizes exceed those of kPic532 by the same 24 bytes: 532 + 24 = 556 and 868 + 24 = 892.
constexpr Record kPicEx{"NET_DVR_PICCFG_EX", 556, 892, kStandard, kPicExFields};
CONFIG_RECORD_CHECKS(kPicEx, 556, 892);

// ------------------------------------------------------------ OSD texts

constexpr Field kShowEntryFields[] = {U16(0, 0).Times(4, 2, 2), Bytes(8, 8, 44)};
// Wire and caller layouts match byte for byte in size and position; only the four u16 change their
// byte order, and the 44 bytes after them are copied.
constexpr Record kShowEntry{"NET_DVR_SHOWSTRINGINFO", 52, 52, 0, kShowEntryFields};
CONFIG_RECORD_CHECKS(kShowEntry, 52, 52);
constexpr Field kShow4Fields[] = {Sub(4, 4, kShowEntry).Times(4, 52, 52)};
constexpr Field kShow8Fields[] = {Sub(4, 4, kShowEntry).Times(8, 52, 52)};
// The record size follows from the entry count: 4 + 4 * 52 = 212 here, and 4 + 8 * 52 = 420 for
// the two records below.
constexpr Record kShow{"NET_DVR_SHOWSTRING", 212, 212, kStandard, kShow4Fields};
constexpr Record kShowEx{"NET_DVR_SHOWSTRING_EX", 420, 420, kStandard, kShow8Fields};
// Has the same layout and field table as kShowEx and differs only in its name, so a change to
// kShow8Fields affects both.
constexpr Record kShowV30{"NET_DVR_SHOWSTRING_V30", 420, 420, kStandard, kShow8Fields};
CONFIG_RECORD_CHECKS(kShow, 212, 212);
CONFIG_RECORD_CHECKS(kShowEx, 420, 420);
CONFIG_RECORD_CHECKS(kShowV30, 420, 420);

// ------------------------------------------------------------ video output

constexpr Field kOutEntryFields[] = {U8(0, 0), U8(1, 1), U16(2, 2).Times(3, 2, 2), U8(8, 8),
                                     U8(9, 9)};
// The three u16 fill bytes 2 to 7 between two pairs of single bytes, which makes an entry 10 bytes
// long. Entries follow each other at that step without padding.
constexpr Record kOutEntry{"NET_DVR_VOOUT", 10, 10, 0, kOutEntryFields};
CONFIG_RECORD_CHECKS(kOutEntry, 10, 10);
constexpr Field kVideoOutFields[] = {Sub(4, 4, kOutEntry).Times(2, 10, 10),
                                     U16(24, 24),
                                     U16(26, 26),
                                     U32(28, 28),
                                     U16(32, 32),
                                     U16(34, 34)};
// Two entries end at 4 + 2 * 10 = 24, where the single output values start.
constexpr Record kVideoOut{"NET_DVR_VIDEOOUT", 36, 36, kStandard, kVideoOutFields};
CONFIG_RECORD_CHECKS(kVideoOut, 36, 36);

constexpr Field kOutGroupFields[] = {U16(0, 0), U16(2, 2), U32(4, 4)};
// These 8 bytes have the same shape as bytes 24 to 31 of the old video output record, which lets
// kVideoOutToV30 copy them as one block.
constexpr Record kOutGroup{"NET_DVR_VGAPARA", 8, 8, 0, kOutGroupFields};
CONFIG_RECORD_CHECKS(kOutGroup, 8, 8);
constexpr Field kMatrixFields[] = {U16(0, 0).Times(33, 2, 2), Bytes(66, 66, 14)};
// 33 u16 take 66 bytes, and the 14 copied bytes complete the 80.
constexpr Record kMatrix{"NET_DVR_MATRIXPARA_V30", 80, 80, 0, kMatrixFields};
CONFIG_RECORD_CHECKS(kMatrix, 80, 80);
constexpr Field kVideoOutV30Fields[] = {Sub(4, 4, kOutEntry).Times(4, 10, 10),
                                        Sub(44, 44, kOutGroup).Times(4, 8, 8),
                                        Sub(76, 76, kMatrix).Times(16, 80, 80)};
// The three arrays follow each other directly: 4 + 4 * 10 = 44, 44 + 4 * 8 = 76 and 76 + 16 * 80 =
// 1356. The last 16 bytes of the record have no field.
constexpr Record kVideoOutV30{"NET_DVR_VIDEOOUT_V30", 1372, 1372, kStandard, kVideoOutV30Fields};
CONFIG_RECORD_CHECKS(kVideoOutV30, 1372, 1372);

// ------------------------------------------------------------ preview

constexpr Field kPreviewFields[] = {U8(4, 4), U8(5, 5), U16(6, 6), Bytes(8, 8, 16)};
// Bytes 4 to 7 have the same layout as in the V30 form, which only lengthens the byte run from 16
// to 256. The upgrade relies on this.
constexpr Record kPreview{"NET_DVR_PREVIEWCFG", 24, 24, kStandard, kPreviewFields};
CONFIG_RECORD_CHECKS(kPreview, 24, 24);
constexpr Field kPreviewV30Fields[] = {U8(4, 4), U8(5, 5), U16(6, 6), Bytes(8, 8, 256)};
// The byte run ends at 8 + 256 = 264; the 24 bytes after it have no field.
constexpr Record kPreviewV30{"NET_DVR_PREVIEWCFG_V30", 288, 288, kStandard, kPreviewV30Fields};
CONFIG_RECORD_CHECKS(kPreviewV30, 288, 288);

// ------------------------------------------------------------ small records

constexpr Field kOneByteFields[] = {U8(4, 4)};
// Shares its field table with kMenuOutput, because each of the two records converts only the byte
// at offset 4. The rest of both records, up to 12 and 68 bytes, has no field.
constexpr Record kDehaze{"NET_DVR_CAMERA_DEHAZE_CFG", 12, 12, kStandard, kOneByteFields};
constexpr Record kMenuOutput{"NET_DVR_MENU_OUTPUT_MODE", 68, 68, kStandard, kOneByteFields};
CONFIG_RECORD_CHECKS(kDehaze, 12, 12);
CONFIG_RECORD_CHECKS(kMenuOutput, 68, 68);

// Six words swapped, the last 12 bytes left 0; no length check.
constexpr Field kVideoEffectFields[] = {U32(0, 0).Times(6, 4, 4)};
// The layout has no length word in front: the first value is at offset 0, unlike the other
// top-level records here, whose fields begin at 4.
constexpr Record kVideoEffect{"NET_DVR_DEFAULT_VIDEO_EFFECT", 36, 36, kPlain, kVideoEffectFields};
CONFIG_RECORD_CHECKS(kVideoEffect, 36, 36);

// ------------------------------------------------------------ picture upgrades

// Old (or EX) picture record to V30: what the two share below caller 844.
#define PIC_V30_COMMON                                                                             \
    {0, 4, 4, 32}, {0, 36, 36, 4}, {0, 40, 40, 4},                                                 \
        {0, 40, 44, 4, 7, 0, 4, -1, false, false, true}, /* the four bytes eight times */          \
        {0, 44, 104, 4}, {0, 48, 108, 4}, {0, 52, 112, 1}, {0, 56, 116, 4}, {0, 60, 120, 4},       \
        {0, 64, 216, 16, 7, 16, 32}, {0, 584, 7016, 16, 7, 16, 32}, {0, 732, 7416, 16, 7, 16, 32}, \
        {0, 176, 768, 22, 18, 22, 96}, {0, 572, 6912, 1}, {0, 573, 6913, 1}, {0, 576, 6916, 4},    \
        {0, 580, 6920, 4}, {0, 696, 7240, 16}, {0, 712, 7304, 4}, {0, 716, 7308, 8},               \
        {0, 724, 7316, 4}, {0, 728, 7320, 4}, {                                                    \
        0, 844, 7640, 4                                                                            \
    }

// Byte 74 lies in the 64-byte run that kPicV30 maps from 40 to 103. The common copies fill only
// the first 32 of these, 40 to 71, by repeating the old four bytes.
constexpr Fill kPicV30Fills[] = {{74, 1, 24}};  // bytes 72 to 75 read 0, 0, 24, 0
constexpr Copy kPicToV30Copies[] = {
    PIC_V30_COMMON, {0, 848, 7644, 8}, {0, 856, 7676, 4}, {0, 860, 7680, 4}, {0, 864, 7684, 3}};
// Where V30 has more room, the old data goes to the front of each part: 18 of the 64 groups are
// filled, with 22 of their 96 bytes, and each 16-byte row of a 7-row block goes to the start of a
// 32-byte row. The old rectangle at 848 becomes the first of four at 7644.
constexpr Upgrade kPicToV30{"picture to V30", 1,           {868, 0}, 7752, kUpStandard,
                            kPicToV30Copies,  kPicV30Fills};
CONFIG_UPGRADE_CHECKS(kPicToV30);

constexpr Copy kPicExToV30Copies[] = {
    PIC_V30_COMMON, {0, 848, 7644, 32}, {0, 880, 7676, 4}, {0, 884, 7680, 4}, {0, 888, 7684, 4}};
// Shares the common copies with kPicToV30, since the two older records agree below 848. It differs
// in moving all four rectangles as one run of 32 bytes, and in the offsets after them.
constexpr Upgrade kPicExToV30{"picture EX to V30", 1,           {892, 0}, 7752, kUpStandard,
                              kPicExToV30Copies,   kPicV30Fills};
CONFIG_UPGRADE_CHECKS(kPicExToV30);
#undef PIC_V30_COMMON

// Old to EX: the common fields in place, the rectangle into rectangle 0.
constexpr Copy kPicToExCopies[] = {{0, 4, 4, 49},    {0, 56, 56, 518}, {0, 576, 576, 272},
                                   {0, 848, 848, 8}, {0, 856, 880, 4}, {0, 860, 884, 4},
                                   {0, 864, 888, 3}};
// The first three runs stop at 53, 574 and 848 and leave out bytes 53 to 55 and 574 to 575, which
// no field uses. After the rectangle the offsets move up by 24, as EX has three more rectangles;
// these get no data from the old record.
constexpr Upgrade kPicToEx{"picture to EX", 1, {868, 0}, 892, kUpStandard, kPicToExCopies, {}};
CONFIG_UPGRADE_CHECKS(kPicToEx);

// ------------------------------------------------------------ other upgrades

constexpr Copy kShowCopies[] = {{0, 4, 4, 4 * 52}};
// One run of 4 * 52 = 208 bytes covers all old entries, because the entry layout is the same on
// both sides. Entries 4 to 7 of the newer record have no source.
constexpr Upgrade kShowTo8{"OSD 4 to 8", 1, {212, 0}, 420, kUpStandard, kShowCopies, {}};
CONFIG_UPGRADE_CHECKS(kShowTo8);

constexpr Copy kVideoOutCopies[] = {{0, 4, 4, 20}, {0, 24, 44, 8}};
// The 20 bytes are the two output entries, and the 8 bytes from 24 become the first kOutGroup at
// 44. The old u16 values at 32 and 34 have no copy, so they do not reach the V30 record, and going
// back does not supply them from it.
constexpr Upgrade kVideoOutToV30{"video output to V30", 1, {36, 0}, 1372, kUpStandard,
                                 kVideoOutCopies,       {}};
CONFIG_UPGRADE_CHECKS(kVideoOutToV30);

constexpr Copy kPreviewCopies[] = {{0, 4, 4, 20}};
// The 20 bytes are the four leading ones and the 16-byte run, which becomes the start of the
// 256-byte run.
constexpr Upgrade kPreviewToV30{"preview to V30", 1, {24, 0}, 288, kUpStandard, kPreviewCopies, {}};
CONFIG_UPGRADE_CHECKS(kPreviewToV30);

// RunUpgrade expects an array of older records; the upgrades here have just one, so this wraps the
// pointer for the length of the call. With kCallerToDevice the data goes from newer to old,
// otherwise from old to newer.
ConvRc Up(const Upgrade& u, void* old, void* newer, int direction) {
    void* olds[] = {old};
    return RunUpgrade(u, olds, newer, direction);
}

}  // namespace

// ------------------------------------------------------------ routines

ConvRc g_fConPicStru(void* wire, void* caller, int direction, uint32_t version) noexcept {
    // Versions up to and including kPicShortUpTo use the 196-byte wire form, later ones the
    // 532-byte form. The wire buffer must match that choice; the caller's record is the same for
    // both.
    return Convert(version <= kPicShortUpTo ? kPic196 : kPic532, wire, caller, direction);
}
ConvRc g_fConPicStru_EX(void* wire, void* caller, int direction) noexcept {
    return Convert(kPicEx, wire, caller, direction);
}
// The version argument is ignored, as this record has a single wire form.
ConvRc g_fConV30PicCfg(void* wire, void* caller, int direction, uint32_t) noexcept {
    return Convert(kPicV30, wire, caller, direction);
}
ConvRc g_fConShowString(void* wire, void* caller, int direction) noexcept {
    return Convert(kShow, wire, caller, direction);
}
ConvRc g_fConShowString_EX(void* wire, void* caller, int direction) noexcept {
    return Convert(kShowEx, wire, caller, direction);
}
ConvRc g_fConV30ShowString(void* wire, void* caller, int direction) noexcept {
    return Convert(kShowV30, wire, caller, direction);
}
ConvRc g_fConVideoOutStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kVideoOut, wire, caller, direction);
}
ConvRc g_fConV30VideoOut(void* wire, void* caller, int direction) noexcept {
    return Convert(kVideoOutV30, wire, caller, direction);
}
ConvRc g_fConPreviewStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kPreview, wire, caller, direction);
}
ConvRc g_fConV30PreviewStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kPreviewV30, wire, caller, direction);
}
ConvRc g_fConfigCameraFogremoveCfg(void* wire, void* caller, int direction) noexcept {
    return Convert(kDehaze, wire, caller, direction);
}
ConvRc ConvertMenuOutputMode(void* wire, void* caller, int direction) noexcept {
    return Convert(kMenuOutput, wire, caller, direction);
}
// Converts count records in one call, each 36 bytes on either side. The count comes first in the
// parameter list, so the record table cannot use this routine directly.
ConvRc BatchDefaultVideoEffectConvert(uint32_t count, void* wire, void* caller,
                                      int direction) noexcept {
    return ConvertBatch(kVideoEffect, count, wire, caller, direction, "");
}

// Works on two caller records, not on wire data: old must hold 868 bytes and v30 7752.
ConvRc g_fConPiccfgToNewPiccfg(void* old, void* v30, int direction) noexcept {
    return Up(kPicToV30, old, v30, direction);
}
ConvRc g_fConPiccfgExToNewPiccfg(void* ex, void* v30, int direction) noexcept {
    return Up(kPicExToV30, ex, v30, direction);
}
// Connects the two older generations directly, from 868 to 892 bytes, without passing through V30.
ConvRc g_fConPiccfgToPiccfgex(void* old, void* ex, int direction) noexcept {
    return Up(kPicToEx, old, ex, direction);
}
ConvRc g_fConShowString4ToShowString8(void* old, void* v30, int direction) noexcept {
    return Up(kShowTo8, old, v30, direction);
}
ConvRc g_fConVideoOutToNewVideoOut(void* old, void* v30, int direction) noexcept {
    return Up(kVideoOutToV30, old, v30, direction);
}
ConvRc g_fConPreviewcfgToNewPreviewcfg(void* old, void* v30, int direction) noexcept {
    return Up(kPreviewToV30, old, v30, direction);
}

// Lists converters of the common three-argument form. Routines with other parameters are wrapped,
// and each entry's record must be the one its routine converts with.
std::span<const RecordEntry> PictureRecords() noexcept {
    // One above the limit is the lowest version that selects the long form, so this wrapper stays
    // tied to kPic532 even if kPicShortUpTo changes.
    static constexpr auto pic532 = [](void* w, void* c, int d) noexcept {
        return g_fConPicStru(w, c, d, kPicShortUpTo + 1);
    };
    // The limit itself still selects the short form, so this wrapper pairs with kPic196.
    static constexpr auto pic196 = [](void* w, void* c, int d) noexcept {
        return g_fConPicStru(w, c, d, kPicShortUpTo);
    };
    static constexpr auto picV30 = [](void* w, void* c, int d) noexcept {
        return g_fConV30PicCfg(w, c, d, 0);
    };
    // g_fConPicStru appears as two entries, one for each wire form. The video effect entry
    // converts a single record through Convert, because the batch routine also needs a count. The
    // array is static so that the returned span stays valid.
    static const RecordEntry entries[] = {
        {"g_fConPicStru", &kPic532, pic532},
        {"g_fConPicStru_196", &kPic196, pic196},
        {"g_fConPicStru_EX", &kPicEx, g_fConPicStru_EX},
        {"g_fConV30PicCfg", &kPicV30, picV30},
        {"g_fConShowString", &kShow, g_fConShowString},
        {"g_fConShowString_EX", &kShowEx, g_fConShowString_EX},
        {"g_fConV30ShowString", &kShowV30, g_fConV30ShowString},
        {"g_fConVideoOutStru", &kVideoOut, g_fConVideoOutStru},
        {"g_fConV30VideoOut", &kVideoOutV30, g_fConV30VideoOut},
        {"g_fConPreviewStru", &kPreview, g_fConPreviewStru},
        {"g_fConV30PreviewStru", &kPreviewV30, g_fConV30PreviewStru},
        {"g_fConfigCameraFogremoveCfg", &kDehaze, g_fConfigCameraFogremoveCfg},
        {"ConvertMenuOutputMode", &kMenuOutput, ConvertMenuOutputMode},
        {"BatchDefaultVideoEffectConvert", &kVideoEffect,
         [](void* w, void* c, int d) noexcept { return Convert(kVideoEffect, w, c, d); }},
    };
    return entries;
}

}  // namespace netsdk::config
