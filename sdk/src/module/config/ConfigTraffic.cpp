// Traffic-capture records, both carried in batches: the video trigger (only
// video-based enforcement converts: plate recognition, traffic lights, six
// lanes with their lines and polygons, five traffic lines) and the text
// overlay of captured pictures. Coordinates are normalised floats for the
// caller and thousandths on the wire.
#include <cstring>

#include <netsdk/NetSdk.h>
#include "module/config/ConfigHelpers.h"
#include "module/config/ConfigRecords.h"

namespace netsdk::config {

namespace {

// ------------------------------------------------------------ geometry

constexpr Field kPointFields[] = {Milli(0, 0), Milli(2, 4)};
// A coordinate is 2 bytes on the wire and a 4-byte float for the caller, so 250 on the wire stands
// for 0.25. This doubling is why every record containing points has two different sizes.
constexpr Record kPoint{"NET_VCA_POINT", 4, 8, 0, kPointFields};
CONFIG_RECORD_CHECKS(kPoint, 4, 8);

constexpr Field kLineFields[] = {Sub(0, 0, kPoint).Times(2, 4, 8)};
constexpr Record kLine{"NET_VCA_LINE", 8, 16, 0, kLineFields};
CONFIG_RECORD_CHECKS(kLine, 8, 16);

constexpr Field kItcLineFields[] = {Sub(0, 0, kLine), U8(8, 16)};
// The line takes 8 wire bytes or 16 caller bytes, and the byte after it moves from 8 to 16. Both
// forms end in 7 unconverted bytes, which the array strides of 16 and 24 include.
constexpr Record kItcLine{"NET_ITC_LINE", 16, 24, 0, kItcLineFields};
CONFIG_RECORD_CHECKS(kItcLine, 16, 24);

constexpr Field kPolygonFields[] = {U32(0, 0), Sub(4, 4, kPoint).Times(20, 4, 8)};
// All 20 points are converted whatever the leading count says: 4 + 20 * 4 = 84 on the wire and 4 +
// 20 * 8 = 164 for the caller.
constexpr Record kPolygon{"NET_ITC_POLYGON", 84, 164, 0, kPolygonFields};
CONFIG_RECORD_CHECKS(kPolygon, 84, 164);

// ------------------------------------------------------------ enforcement

constexpr Field kPlateFields[] = {Bytes(0, 0, 2), U8(2, 2), U8(3, 3), U32(4, 4)};
constexpr Record kPlate{"NET_ITC_PLATE_RECOG_PARAM", 8, 8, 0, kPlateFields};
CONFIG_RECORD_CHECKS(kPlate, 8, 8);

// Six light inputs of three bytes; IO (type 0) and RS-485 (type 1) inputs
// convert them, any other source type only its type byte.
constexpr Field kLightFields[] = {Bytes(0, 0, 3)};
constexpr Record kLight{"NET_ITC_LIGHT_INPUT", 3, 3, 0, kLightFields};
CONFIG_RECORD_CHECKS(kLight, 3, 3);
constexpr Field kLightsFields[] = {Sub(4, 4, kLight).Times(6, 4, 4)};
// Inputs of three bytes are spaced four apart, so six of them after the first four bytes give 28.
// The type byte at 0 is not in this table; LightSourceHook copies it.
constexpr Record kLights{"NET_ITC_TRAFFIC_LIGHT_PARAM", 28, 28, 0, kLightsFields};
CONFIG_RECORD_CHECKS(kLights, 28, 28);
ConvRc LightSourceHook(uint8_t* w, uint8_t* c, int direction) {
    // The type is copied and tested in one expression, so it reaches the destination even when the
    // inputs are not converted.
    const uint8_t type = direction != kCallerToDevice ? (c[0] = w[0]) : (w[0] = c[0]);
    // Another source type counts as success, so the lanes and lines after it in the enforcement
    // record are still converted.
    return type <= 1 ? Convert(kLights, w, c, direction) : kConvOk;
}

constexpr Field kLaneFields[] = {U8(0, 0),
                                 U8(4, 4),
                                 U8(5, 5),
                                 U32(40, 40),
                                 Sub(92, 92, kItcLine).Times(5, 16, 24),
                                 Sub(300, 404, kPolygon)};
// The lines end at 92 + 5 * 16 = 172 on the wire and 92 + 5 * 24 = 212 for the caller, while the
// polygon starts at 300 and 404. The bytes between are in no field, so the polygon's offsets
// cannot be derived from the lines.
constexpr Record kLane{"NET_ITC_LANE_VIDEO_EPOLICE_PARAM", 448, 632, 0, kLaneFields};
CONFIG_RECORD_CHECKS(kLane, 448, 632);

constexpr Field kEnforcementFields[] = {U8(0, 0),
                                        U8(1, 1),
                                        Sub(4, 4, kPlate),
                                        Hook(44, 44, 28, 28, LightSourceHook),
                                        Sub(472, 568, kLane).Times(6, 448, 632),
                                        Sub(3160, 4360, kItcLine).Times(5, 16, 24)};
// The six lanes end exactly where the shared lines begin: 472 + 6 * 448 = 3160 on the wire and 568
// + 6 * 632 = 4360 for the caller. A change to the lane sizes therefore moves the lines and both
// totals.
constexpr Record kEnforcement{"NET_ITC_VIDEO_EPOLICE_PARAM", 3240, 4480, 0, kEnforcementFields};
CONFIG_RECORD_CHECKS(kEnforcement, 3240, 4480);

// ------------------------------------------------------------ trigger

constexpr uint32_t kModeEnforcement = 0x20000;

// The trigger mode selects the record that follows it; only video
// enforcement has one here, any other mode is refused (17) and the batch
// goes on with the next record.
ConvRc TriggerModeHook(uint8_t* w, uint8_t* c, int direction) {
    uint32_t mode;
    if (direction != kCallerToDevice) {
        mode = GetBE32(w);
        StoreHost32(c, mode);
    } else {
        mode = LoadHost32(c);
        PutBE32(w, mode);
    }
    // The mode has already been stored by now, so a refused record still carries its mode in the
    // destination, with nothing converted after it.
    if (mode != kModeEnforcement) {
        return NET_DVR_ERR_PARAMETER;
    }
    // The hook itself starts at record offset 4, so skipping the mode puts the enforcement record
    // at offset 8 on both sides.
    return Convert(kEnforcement, w + 4, c + 4, direction);
}
constexpr Field kTriggerFields[] = {Hook(4, 4, 3492, 4636, TriggerModeHook)};
// The hook is declared over everything behind the length word, 3496 - 4 = 3492 and 4640 - 4 =
// 4636, though enforcement fills less: it ends at 3248 and 4488.
constexpr Record kTrigger{"NET_ITC_TRIGGERCFG", 3496, 4640, kLenWord | kBatchGoOn, kTriggerFields};
CONFIG_RECORD_CHECKS(kTrigger, 3496, 4640);

// ------------------------------------------------------------ overlay

constexpr Field kItemFields[] = {U16(0, 0), Bytes(2, 2, 3)};
// Only the first 5 of an item's 20 bytes are converted; the remainder just sets the spacing.
constexpr Record kItem{"NET_ITS_OVERLAP_SINGLE_ITEM", 20, 20, 0, kItemFields};
CONFIG_RECORD_CHECKS(kItem, 20, 20);
constexpr Field kOverlayFields[] = {U8(4, 4),
                                    Sub(8, 8, kItem).Times(50, 20, 20),
                                    U32(1008, 1008).Times(2, 4, 4),
                                    U16(1016, 1016).Times(5, 2, 2),
                                    U32(1028, 1028).Times(2, 4, 4),
                                    U8(1036, 1036),
                                    Bytes(1068, 1068, 128),
                                    Bytes(1196, 1196, 268)};
// Both forms share one layout, so only byte order changes. The 50 items end at 8 + 50 * 20 = 1008,
// where the next field starts.
constexpr Record kOverlay{"NET_ITS_OVERLAP_CFG", 1560, 1560, kLenWord | kCheckGet, kOverlayFields};
CONFIG_RECORD_CHECKS(kOverlay, 1560, 1560);

}  // namespace

// Converts count records in one call; the text is the log format for a count and size that do not
// fit together.
ConvRc ConvertVideoTriggerParam(uint32_t count, void* wire, void* caller, int direction) noexcept {
    return ConvertBatch(kTrigger, count, wire, caller, direction,
                        "ConvertVideoTriggerParam IDCount[%d] size[%d] is wrong");
}
ConvRc BatchITSOverlapCfgConvert(uint32_t count, void* wire, void* caller, int direction) noexcept {
    return ConvertBatch(kOverlay, count, wire, caller, direction,
                        "BatchITSOverlapCfgConvert IDCount[%d] size[%d] is wrong");
}
ConvRc ITSOverlapCfgConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kOverlay, wire, caller, direction);
}

std::span<const RecordEntry> TrafficRecords() noexcept {
    // Nested records such as the lane and the polygon are listed too, so they can be converted on
    // their own. The first entry converts a single trigger record, since the batch function of
    // that name also needs a count.
    static const RecordEntry entries[] = {
        {"ConvertVideoTriggerParam", &kTrigger,
         [](void* w, void* c, int d) noexcept { return Convert(kTrigger, w, c, d); }},
        {"ITSOverlapCfgConvert", &kOverlay, ITSOverlapCfgConvert},
        {"ConvertVideoEPParam", &kEnforcement,
         [](void* w, void* c, int d) noexcept { return Convert(kEnforcement, w, c, d); }},
        {"ConvertVideoEPLaneParam", &kLane,
         [](void* w, void* c, int d) noexcept { return Convert(kLane, w, c, d); }},
        {"ITCPolygonConvert", &kPolygon,
         [](void* w, void* c, int d) noexcept { return Convert(kPolygon, w, c, d); }},
        {"ConvertItcLine", &kItcLine,
         [](void* w, void* c, int d) noexcept { return Convert(kItcLine, w, c, d); }},
    };
    return entries;
}

}  // namespace netsdk::config
