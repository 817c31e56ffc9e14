// Compression, talk-audio, audio-input, record-schedule, stream CABAC and
// record-packing records, their upgrades between caller records, the
// ability node and the built-in compression ability.
#include <cstring>

#include <netsdk/NetSdk.h>
#include "module/config/ConfigHelpers.h"
#include "module/config/ConfigRecords.h"
#include "module/config/ConfigTables.h"

namespace netsdk::config {

namespace {

// ------------------------------------------------------------ value maps

// Stream type: the wire says 1 video only, 3 video and audio; the caller 0
// and 1. Unknown values read as 1 and are written as 3.
constexpr uint8_t StreamType(uint8_t v, int direction) {
    // Only kCallerToDevice counts as writing; a different direction value reads. The map is lossy
    // outside the two known values: a caller's 2 goes out as 3 and comes back as 1, and a wire 0
    // reads as 1.
    if (direction != kCallerToDevice) {
        return v == 1 ? 0 : 1;
    }
    return v == 0 ? 1 : 3;
}
uint8_t MapStreamType(uint8_t v, int direction) {
    return StreamType(v, direction);
}
// The same on the low seven bits; bit 7 is a flag of its own.
uint8_t MapStreamTypeFlag(uint8_t v, int direction) {
    // The flag has to be masked off before the map and put back after it. Wire 0x81 is flag plus 1
    // and reads as 0x80; unmasked, 0x81 would not equal 1 and would read as an unknown type.
    // Towards the device 0x80 becomes 0x81.
    return static_cast<uint8_t>((v & 0x80) | StreamType(v & 0x7F, direction));
}

// ------------------------------------------------------------ compression

constexpr Field kBlockTail[] = {U8(1, 1),   U8(2, 2),    U8(3, 3),   U32(4, 4),
                                U32(8, 8),  U16(12, 12), U8(14, 14), U8(15, 15),
                                U8(16, 16), U8(17, 17),  U8(18, 18)};
// The plain and event blocks differ in the map of byte 0 alone, so both take the other eleven
// fields from kBlockTail. Each entry is picked by index: a field added to kBlockTail has no effect
// until it is also listed in both arrays.
constexpr Field kBlockFields[] = {Map(0, 0, MapStreamType),
                                  kBlockTail[0],
                                  kBlockTail[1],
                                  kBlockTail[2],
                                  kBlockTail[3],
                                  kBlockTail[4],
                                  kBlockTail[5],
                                  kBlockTail[6],
                                  kBlockTail[7],
                                  kBlockTail[8],
                                  kBlockTail[9],
                                  kBlockTail[10]};
// Same layout as kBlockFields, but byte 0 goes through MapStreamTypeFlag so that bit 7 survives
// the conversion.
constexpr Field kEventBlockFields[] = {Map(0, 0, MapStreamTypeFlag),
                                       kBlockTail[0],
                                       kBlockTail[1],
                                       kBlockTail[2],
                                       kBlockTail[3],
                                       kBlockTail[4],
                                       kBlockTail[5],
                                       kBlockTail[6],
                                       kBlockTail[7],
                                       kBlockTail[8],
                                       kBlockTail[9],
                                       kBlockTail[10]};
// A nested block starts with data at offset 0 and has no length word, hence flags 0; the enclosing
// record holds the length in its first four bytes. The fields end at byte 18, so bytes 19 to 27
// have no rule here.
constexpr Record kBlock{"NET_DVR_COMPRESSION_PARA", 28, 28, 0, kBlockFields};
constexpr Record kEventBlock{"NET_DVR_COMPRESSION_PARA (event)", 28, 28, 0, kEventBlockFields};
CONFIG_RECORD_CHECKS(kBlock, 28, 28);
CONFIG_RECORD_CHECKS(kEventBlock, 28, 28);

// Four 28-byte blocks follow the length word: 4, 32, 60 and 88, ending at 116. Only the one at 60
// is the event block; using kBlock there would turn a flagged type into an unknown one.
constexpr Field kV30Fields[] = {Sub(4, 4, kBlock), Sub(32, 32, kBlock), Sub(60, 60, kEventBlock),
                                Sub(88, 88, kBlock)};
constexpr Record kCompressionV30{"NET_DVR_COMPRESSIONCFG_V30", 116, 116, kStandard, kV30Fields};
CONFIG_RECORD_CHECKS(kCompressionV30, 116, 116);
// Ties the table to the public structure: a change of its size stops the build. Fields moved
// within the same size are not noticed, so the offsets must then be checked by hand.
static_assert(kCompressionV30.callerSize == sizeof(NET_DVR_COMPRESSIONCFG_V30));

// These match the first 12 bytes of the 28-byte block offset for offset, which is what lets the
// upgrades below copy a short block as one run of bytes.
constexpr Field kShortTail[] = {U8(1, 1), U8(2, 2), U8(3, 3), U32(4, 4), U32(8, 8)};
constexpr Field kShortFlagFields[] = {Map(0, 0, MapStreamTypeFlag),
                                      kShortTail[0],
                                      kShortTail[1],
                                      kShortTail[2],
                                      kShortTail[3],
                                      kShortTail[4]};
constexpr Field kShortFields[] = {Map(0, 0, MapStreamType),
                                  kShortTail[0],
                                  kShortTail[1],
                                  kShortTail[2],
                                  kShortTail[3],
                                  kShortTail[4]};
constexpr Record kShortFlag{"NET_DVR_COMPRESSION_INFO (record)", 12, 12, 0, kShortFlagFields};
constexpr Record kShort{"NET_DVR_COMPRESSION_INFO", 12, 12, 0, kShortFields};
CONFIG_RECORD_CHECKS(kShortFlag, 12, 12);
CONFIG_RECORD_CHECKS(kShort, 12, 12);
// The two blocks are not alike: the one at 4 keeps a flag in bit 7 of its stream type, the one at
// 16 does not. They fill bytes 4 to 27 of the record without a gap.
constexpr Field kCompressionFields[] = {Sub(4, 4, kShortFlag), Sub(16, 16, kShort)};
constexpr Record kCompression{"NET_DVR_COMPRESSIONCFG", 28, 28, kStandard, kCompressionFields};
CONFIG_RECORD_CHECKS(kCompression, 28, 28);
static_assert(kCompression.callerSize == sizeof(NET_DVR_COMPRESSIONCFG));

// The short block's fields plus a u16 at 12 and bytes 14 and 15. These sit where the 28-byte block
// has them, so all 16 bytes can be copied into a V30 block as they are.
constexpr Field kExBlockFields[] = {Map(0, 0, MapStreamType),
                                    U8(1, 1),
                                    U8(2, 2),
                                    U8(3, 3),
                                    U32(4, 4),
                                    U32(8, 8),
                                    U16(12, 12),
                                    U8(14, 14),
                                    U8(15, 15)};
constexpr Record kExBlock{"NET_DVR_COMPRESSION_INFO_EX", 16, 16, 0, kExBlockFields};
CONFIG_RECORD_CHECKS(kExBlock, 16, 16);
// Blocks of 16 bytes put the second one at 20, where the old record has it at 16; the upgrades
// have to move it.
constexpr Field kCompressionExFields[] = {Sub(4, 4, kExBlock), Sub(20, 20, kExBlock)};
constexpr Record kCompressionEx{"NET_DVR_COMPRESSIONCFG_EX", 36, 36, kStandard,
                                kCompressionExFields};
CONFIG_RECORD_CHECKS(kCompressionEx, 36, 36);
static_assert(kCompressionEx.callerSize == sizeof(NET_DVR_COMPRESSIONCFG_EX));

// ------------------------------------------------------------ audio, CABAC, packing

constexpr Field kAudioFields[] = {U8(0, 0)};
// The single field is at offset 0, the place where the kStandard records keep their length word,
// so these records are kPlain. The field table is shared with kAudioIn, and a field added for one
// appears in both.
constexpr Record kTalkAudio{"NET_DVR_COMPRESSION_AUDIO", 8, 8, kPlain, kAudioFields};
constexpr Record kAudioIn{"NET_DVR_AUDIO_INPUT_PARAM", 8, 8, kPlain, kAudioFields};
CONFIG_RECORD_CHECKS(kTalkAudio, 8, 8);
CONFIG_RECORD_CHECKS(kAudioIn, 8, 8);
static_assert(kTalkAudio.callerSize == sizeof(NET_DVR_COMPRESSION_AUDIO));

// Checked on the way in only, and the rest of the destination is left as
// it was.
constexpr Field kCabacFields[] = {U8(4, 4)};
// Only the byte at 4 is converted out of 36.
constexpr Record kCabac{"NET_DVR_STREAM_CABAC", 36, 36, kLenWord | kCheckGet, kCabacFields};
CONFIG_RECORD_CHECKS(kCabac, 36, 36);
constexpr Field kPackFields[] = {U16(4, 4)};
// Same scheme as kCabac, with a u16 at 4, so here the byte order of the value matters.
constexpr Record kRecordPack{"NET_DVR_RECORD_PACK", 40, 40, kLenWord | kCheckGet, kPackFields};
CONFIG_RECORD_CHECKS(kRecordPack, 40, 40);

// ------------------------------------------------------------ record schedules

constexpr Field kDayFields[] = {U16(0, 0), Map(2, 2, MapScheduleType)};
// Byte 2 is the schedule type and goes through MapScheduleType; byte 3 has no field. As a nested
// record it has no length word.
constexpr Record kDay{"NET_DVR_RECORDDAY", 4, 4, 0, kDayFields};
CONFIG_RECORD_CHECKS(kDay, 4, 4);
constexpr Field kSegmentFields[] = {Bytes(0, 0, 4), Map(4, 4, MapScheduleType), U8(5, 5)};
// Bytes 0 to 3 are copied raw, so no byte order is applied to them. Byte 5 is the one thing that
// sets this apart from kSegmentV30.
constexpr Record kSegment{"NET_DVR_RECORDSCHED", 8, 8, 0, kSegmentFields};
CONFIG_RECORD_CHECKS(kSegment, 8, 8);
// The V30 segment leaves the byte after the type as it is.
constexpr Field kSegmentV30Fields[] = {Bytes(0, 0, 4), Map(4, 4, MapScheduleType)};
constexpr Record kSegmentV30{"NET_DVR_RECORDSCHED (V30)", 8, 8, 0, kSegmentV30Fields};
CONFIG_RECORD_CHECKS(kSegmentV30, 8, 8);

// Seven days of 4 bytes run from 8 to 36. The 28 segments are seven days of four, stored day after
// day: 28 * 8 = 224 bytes, from 36 to 260, where the two last words follow.
constexpr Field kRecordFields[] = {U32(4, 4), Sub(8, 8, kDay).Times(7, 4, 4),
                                   Sub(36, 36, kSegment).Times(28, 8, 8), U32(260, 260),
                                   U32(264, 264)};
constexpr Record kRecord{"NET_DVR_RECORD", 268, 268, kStandard, kRecordFields};
CONFIG_RECORD_CHECKS(kRecord, 268, 268);
static_assert(kRecord.callerSize == sizeof(NET_DVR_RECORD));

// With eight segments a day there are 7 * 8 = 56, and 56 * 8 = 448 bytes put the next word at 484.
// The two words at 484 and 488 are the ones the old record has at 260 and 264.
constexpr Field kRecordV30Fields[] = {U32(4, 4),
                                      Sub(8, 8, kDay).Times(7, 4, 4),
                                      Sub(36, 36, kSegmentV30).Times(56, 8, 8),
                                      U32(484, 484),
                                      U32(488, 488),
                                      U32(492, 492),
                                      U8(496, 496),
                                      U8(497, 497),
                                      Bytes(498, 498, 10)};
constexpr Record kRecordV30{"NET_DVR_RECORD_V30", 508, 508, kStandard, kRecordV30Fields};
CONFIG_RECORD_CHECKS(kRecordV30, 508, 508);
static_assert(kRecordV30.callerSize == sizeof(NET_DVR_RECORD_V30));

// ------------------------------------------------------------ ability node

constexpr Field kNodeFields[] = {U32(0, 0), Bytes(4, 4, 32), U32(36, 36)};
// The first word is a value of the node, not a length, so flags are 0. Bytes 40 to 51 have no
// field.
constexpr Record kDescNode{"NET_DVR_DESC_NODE", 52, 52, 0, kNodeFields};
CONFIG_RECORD_CHECKS(kDescNode, 52, 52);
static_assert(kDescNode.callerSize == sizeof(NET_DVR_DESC_NODE));

// ------------------------------------------------------------ upgrades

// Old main record (0) and event record (1) into the V30 record: three
// blocks take a short block each; what the short blocks lack reads as not
// set, and the reserved block is all 0xFF.
constexpr Copy kMainEventCopies[] = {{0, 4, 4, 12}, {0, 16, 88, 12}, {1, 4, 60, 12}};
// Each entry is offset, length and byte value. A short block fills bytes 0 to 11 of its 28-byte
// place, so the fill starts at byte 12 and covers the fields up to byte 17; byte 18 is outside it.
constexpr Fill kMainEventFills[] = {
    {4 + 12, 6, 0xFF}, {60 + 12, 6, 0xFF}, {88 + 12, 6, 0xFF}, {32, 28, 0xFF}};
// A copy entry reads as old record, offset there, offset in V30, length. {0, 16, 88, 12} takes the
// main record's second block to the last V30 block, and {1, 4, 60, 12} takes the event record's
// first block to the event place. The event record's second block, at 16, is not used.
constexpr Upgrade kMainEventToV30{
    "main + event to V30", 2, {28, 28}, 116, kUpStandard, kMainEventCopies, kMainEventFills};
CONFIG_UPGRADE_CHECKS(kMainEventToV30);

// EX record (0) and event record (1): the main and network blocks bring
// their interval fields; the event block's stay 0.
constexpr Copy kExEventCopies[] = {{0, 4, 4, 16}, {0, 20, 88, 16}, {1, 4, 60, 12}};
// The 16-byte blocks already bring bytes 12 to 15, so only 16 and 17 are filled. In the event
// block this leaves bytes 12 to 15, V30 offsets 72 to 75, with neither a copy nor a fill.
constexpr Fill kExEventFills[] = {
    {4 + 16, 2, 0xFF}, {60 + 16, 2, 0xFF}, {88 + 16, 2, 0xFF}, {32, 28, 0xFF}};
constexpr Upgrade kExEventToV30{"EX + event to V30", 2, {36, 28}, 116, kUpStandard, kExEventCopies,
                                kExEventFills};
CONFIG_UPGRADE_CHECKS(kExEventToV30);

// An older device takes frame-rate indices up to 13 only.
ConvRc RefuseFastFrameRates(const uint8_t* ex) {
    // 4 and 20 are the starts of the two EX blocks, and the word 8 bytes in is the index, in host
    // order because this is a caller record. 13 passes and 14 is refused. The limit is on the
    // index, not on the speed: in kFrameRates below, 13 stands for "20" and 14 for "15".
    for (uint32_t block : {4u, 20u}) {
        if (LoadHost32(ex + block + 8) > 13) {
            return NET_DVR_ERR_PARAMETER;
        }
    }
    return kConvOk;
}
constexpr Copy kOldExCopies[] = {{0, 4, 4, 12}, {0, 16, 20, 12}};
constexpr Fill kOldExFills[] = {{4 + 12, 4, 0xFF}, {20 + 12, 4, 0xFF}};
// The second block moves from 16 to 20, and bytes 12 to 15 of both blocks, absent from the old
// record, are filled with 0xFF. There is one old record, so the second size is 0.
constexpr Upgrade kOldToEx{
    "old to EX", 1, {28, 0}, 36, kUpStandard, kOldExCopies, kOldExFills, RefuseFastFrameRates};
CONFIG_UPGRADE_CHECKS(kOldToEx);

// Four segments a day into eight; the V30 fields of their own read as not
// set (duration), off and on.
constexpr Copy kScheduleCopies[] = {
    {0, 4, 4, 4}, {0, 8, 8, 28}, {0, 36, 36, 32, 7, 32, 64}, {0, 260, 484, 8}};
constexpr Fill kScheduleFills[] = {{492, 4, 0xFF}, {496, 1, 0}, {497, 1, 1}};
// The repeated copy takes 32 bytes seven times, stepping 32 in the old record and 64 in the new.
// The second day goes from 68 to 100, while V30 bytes 68 to 99, the first day's last four
// segments, receive no copy. The two words after the segments move from 260 to 484.
constexpr Upgrade kScheduleToV30{"schedule to V30", 1, {268, 0}, 508, kUpStandard, kScheduleCopies,
                                 kScheduleFills};
CONFIG_UPGRADE_CHECKS(kScheduleToV30);

}  // namespace

// Only one value differs between the two sides: the caller's 6 is the wire's 9. The map does not
// reverse for every value: a caller's 9 is sent as 9 and reads back as 6, and a wire 6 reads as 6
// but is written back as 9.
uint8_t MapScheduleType(uint8_t v, int direction) {
    if (direction != kCallerToDevice) {
        return v == 9 ? 6 : v;
    }
    return v == 6 ? 9 : v;
}

// ------------------------------------------------------------ routines

ConvRc g_fConCompressionStru(void* wire, void* caller, int direction) noexcept {
    // This routine and the ones after it only choose a table; a layout change belongs in the
    // table, not here.
    return Convert(kCompression, wire, caller, direction);
}
ConvRc g_fConCompressionEXStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kCompressionEx, wire, caller, direction);
}
ConvRc g_fConCompressionV30Stru(void* wire, void* caller, int direction) noexcept {
    return Convert(kCompressionV30, wire, caller, direction);
}
ConvRc g_fConRecordStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kRecord, wire, caller, direction);
}
// The unnamed last argument is ignored: there is a single V30 schedule layout, whatever value is
// passed.
ConvRc g_fConV30RecordCfg(void* wire, void* caller, int direction, uint32_t) noexcept {
    return Convert(kRecordV30, wire, caller, direction);
}
ConvRc g_fConfigTalkAudioType(void* wire, void* caller, int direction) noexcept {
    return Convert(kTalkAudio, wire, caller, direction);
}
ConvRc g_fConfigAudioInCfg(void* wire, void* caller, int direction) noexcept {
    return Convert(kAudioIn, wire, caller, direction);
}
ConvRc g_fConCABACCfgStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kCabac, wire, caller, direction);
}
ConvRc g_fConRecordPackStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kRecordPack, wire, caller, direction);
}
// Converts one node, not a list; a caller with several has to step 52 bytes on both sides itself.
ConvRc g_ConDescNodeStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kDescNode, wire, caller, direction);
}

ConvRc g_fConCompressioncfgAndEventToCompressioncfgV30(NET_DVR_COMPRESSIONCFG* main,
                                                       NET_DVR_COMPRESSIONCFG* event,
                                                       NET_DVR_COMPRESSIONCFG_V30* v30,
                                                       int direction) noexcept {
    // The order must match the record numbers in kMainEventCopies: 0 is main, 1 is event. Both
    // parameters have the same type, so the compiler will not notice if they are swapped, and the
    // event settings would land in the main block.
    void* olds[] = {main, event};
    return RunUpgrade(kMainEventToV30, olds, v30, direction);
}

ConvRc g_fConCompressioncfgExAndEventToCompressioncfgV30(NET_DVR_COMPRESSIONCFG_EX* ex,
                                                         NET_DVR_COMPRESSIONCFG* event,
                                                         NET_DVR_COMPRESSIONCFG_V30* v30,
                                                         int direction) noexcept {
    // The EX record has to come first, since kExEventToV30 lists the sizes as 36 and then 28. Once
    // stored as void pointers nothing tells the two apart.
    void* olds[] = {ex, event};
    return RunUpgrade(kExEventToV30, olds, v30, direction);
}

ConvRc g_fConCompressioncfgToCompressioncfgex(NET_DVR_COMPRESSIONCFG* old,
                                              NET_DVR_COMPRESSIONCFG_EX* ex,
                                              int direction) noexcept {
    void* olds[] = {old};
    // The same table serves both directions; direction alone decides which of the two records is
    // written.
    return RunUpgrade(kOldToEx, olds, ex, direction);
}

ConvRc g_fConRecordToNewRecord(NET_DVR_RECORD* old, NET_DVR_RECORD_V30* v30,
                               int direction) noexcept {
    // A single old record still goes in as an array, because the copy entries address their source
    // by number.
    void* olds[] = {old};
    return RunUpgrade(kScheduleToV30, olds, v30, direction);
}

// ------------------------------------------------------------ built-in ability

namespace {

// The value is stored with the text because the numbers are not positions in the list. It is
// signed, as kBitrates ends with -1.
struct Node {
    int32_t value;
    const char* text;
};

constexpr Node kStreamKinds[] = {{0, "Main Stream"}, {1, "Sub Stream"}, {2, "Event"}};
// The values have gaps, for example from 4 to 6 and from 6 to 16, so an entry's position must not
// be taken for its value.
constexpr Node kResolutions[] = {
    {0, "DCIF"},      {1, "CIF"},        {2, "QCIF"},       {3, "4CIF"},       {4, "2CIF"},
    {6, "QVGA"},      {16, "VGA"},       {17, "UXGA"},      {18, "SVGA"},      {19, "HD720p"},
    {20, "XVGA"},     {21, "HD900p"},    {22, "SXGAp"},     {27, "1920*1080"}, {28, "2560*1920"},
    {29, "1600*304"}, {30, "2048*1536"}, {31, "2448*2048"}, {32, "2448*1200"}, {33, "2448*800"},
    {34, "XGA"},      {35, "SXGA"},      {36, "WD1"},       {37, "1080i"}};
// The numbering does not follow speed: 14, 15 and 16 were given to rates that lie between
// lower-numbered ones. Sorting by rate must not renumber them.
constexpr Node kFrameRates[] = {{0, "25/30"}, {1, "1/16"}, {2, "1/8"}, {3, "1/4"}, {4, "1/2"},
                                {5, "1"},     {6, "2"},    {7, "4"},   {8, "6"},   {9, "8"},
                                {10, "10"},   {11, "12"},  {12, "16"}, {13, "20"}, {14, "15"},
                                {15, "18"},   {16, "22"}};
constexpr Node kBitrateTypes[] = {{0, "VBR"}, {1, "CBR"}};
// Numbering starts at 2, and the last entry, -1, marks a rate that is not one of the listed steps.
constexpr Node kBitrates[] = {
    {2, "32K"},    {3, "48K"},     {4, "64K"},     {5, "80K"},    {6, "96K"},    {7, "128K"},
    {8, "160K"},   {9, "192K"},    {10, "224K"},   {11, "256K"},  {12, "320K"},  {13, "384K"},
    {14, "448K"},  {15, "512K"},   {16, "640K"},   {17, "768K"},  {18, "896K"},  {19, "1024K"},
    {20, "1280K"}, {21, "1536K"},  {22, "1792K"},  {23, "2048K"}, {24, "3072K"}, {25, "4096K"},
    {26, "8192K"}, {27, "16384K"}, {-1, "SelfDef"}};

// The span only refers to a table of static lifetime, so several lists can share one table, as the
// three resolution lists do.
struct List {
    std::span<const Node> nodes;
};
// The position is the ability type: ProcessCompressAbility writes the index as dwAbilityType.
// Reordering or inserting a list therefore changes the meaning of the others; here 0 is the stream
// kinds, 1 to 3 the resolutions, 4 the frame rates, 5 the bitrate types and 6 the bitrates.
constexpr List kDefaultLists[] = {{kStreamKinds}, {kResolutions},  {kResolutions}, {kResolutions},
                                  {kFrameRates},  {kBitrateTypes}, {kBitrates}};
// ProcessCompressAbility writes as many nodes as a table has, with no other bound. Before raising
// a count here, make sure the arrays in NET_DVR_COMPRESSIONCFG_ABILITY have the room.
static_assert(std::size(kDefaultLists) == 7 && std::size(kResolutions) == 24 &&
              std::size(kFrameRates) == 17 && std::size(kBitrates) == 27);

}  // namespace

// Fills a caller's structure from the constant lists. The result is 0 for a null pointer as well,
// so it does not tell whether anything was written.
int ProcessCompressAbility(NET_DVR_COMPRESSIONCFG_ABILITY* ability) noexcept {
    if (ability == nullptr) {
        return 0;
    }
    ability->dwSize = sizeof(NET_DVR_COMPRESSIONCFG_ABILITY);
    ability->dwAbilityNum = static_cast<DWORD>(std::size(kDefaultLists));
    for (uint32_t k = 0; k < std::size(kDefaultLists); ++k) {
        NET_DVR_ABILITY_LIST& list = ability->struAbilityNode[k];
        list.dwAbilityType = k;
        // The node count tells the reader where to stop; nodes past it are not written and keep
        // what the caller had there.
        list.dwNodeNum = static_cast<DWORD>(kDefaultLists[k].nodes.size());
        for (size_t n = 0; n < kDefaultLists[k].nodes.size(); ++n) {
            list.struDescNode[n].iValue = kDefaultLists[k].nodes[n].value;
            // strncpy fills the rest of byDescribe with zeros, so no old text remains behind a
            // shorter one. It adds no terminator when the text fills the array; the longest text
            // here, "Main Stream", has 11 characters.
            std::strncpy(reinterpret_cast<char*>(list.struDescNode[n].byDescribe),
                         kDefaultLists[k].nodes[n].text, sizeof list.struDescNode[n].byDescribe);
        }
    }
    return 0;
}

// ------------------------------------------------------------ tables for others

const Record& CompressionV30Record() noexcept {
    // The tables have static lifetime, so the references these functions return stay valid
    // throughout the program. The tables themselves are local to this file, and these functions
    // are the way to them from outside.
    return kCompressionV30;
}
const Record& CompressionRecord() noexcept {
    return kCompression;
}
const Record& CompressionExRecord() noexcept {
    return kCompressionEx;
}
const Record& RecordRecord() noexcept {
    return kRecord;
}
const Record& RecordV30Record() noexcept {
    return kRecordV30;
}
const Record& TalkAudioRecord() noexcept {
    return kTalkAudio;
}
const Record& AudioInRecord() noexcept {
    return kAudioIn;
}
const Record& CabacRecord() noexcept {
    return kCabac;
}
const Record& RecordPackRecord() noexcept {
    return kRecordPack;
}
// A record without a length word, so it suits being nested in another record or converted node by
// node.
const Record& DescNodeRecord() noexcept {
    return kDescNode;
}

}  // namespace netsdk::config
