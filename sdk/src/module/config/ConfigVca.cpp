// Video-analytics records between their wire and caller forms.
#include "module/config/ConfigVca.h"

#include <cstring>

#include <netsdk/NetSdk.h>

namespace netsdk::config {

namespace {

uint8_t* B(void* p) {
    return static_cast<uint8_t*>(p);
}

bool ToCaller(int direction) {
    return direction != kCallerToDevice;
}

// Both branches are cast to void because they assign to different objects and only the side effect
// matters; get selects which side is written.
void U8(uint8_t* w, uint8_t* c, bool get) {
    get ? (void)(*c = *w) : (void)(*w = *c);
}
// The wire side goes through the big-endian helpers and the caller side through the host-order
// ones. Wire bytes 01 F4 therefore become the number 500 in the caller record, whatever the byte
// order of the host.
void U16(uint8_t* w, uint8_t* c, bool get) {
    get ? StoreHost16(c, GetBE16(w)) : PutBE16(w, LoadHost16(c));
}
void U32(uint8_t* w, uint8_t* c, bool get) {
    get ? StoreHost32(c, GetBE32(w)) : PutBE32(w, LoadHost32(c));
}
void Raw(uint8_t* w, uint8_t* c, size_t n, bool get) {
    get ? std::memcpy(c, w, n) : std::memcpy(w, c, n);
}
// A float of the caller in thousandths on the wire.
void Thousandths(uint8_t* w, uint8_t* c, bool get) {
    // Two wire bytes become four caller bytes: 500 on the wire gives 0.5f. The value passes
    // through memcpy because c is only a byte pointer into a record, not a float object that may
    // be dereferenced.
    if (get) {
        const auto v = static_cast<float>(GetBE16(w) / 1000.0);
        std::memcpy(c, &v, sizeof v);
    } else {
        float v;
        std::memcpy(&v, c, sizeof v);
        FloatToWordConvert(w, v);
    }
}

// ------------------------------------------------------------ rule records

enum class RuleKind : uint8_t { U8, U16, U32, Thousandths };
enum class Shape : uint8_t { Polygon, Line, None };

// Both offsets count from the start of the whole rule record, not from the end of its shape. One
// byte each is enough, as the records end at 50 and 92.
struct RuleField {
    RuleKind kind;
    uint8_t wire;
    uint8_t caller;
};

// Only the first count entries of fields are meaningful. The rest are zero-filled and would read
// as a U8 at offset 0, so a loop that ran past count would overwrite the start of the polygon or
// line.
struct RuleDef {
    uint32_t type;
    const char* routine;
    Shape shape;
    uint8_t count;
    RuleField fields[3];
};

// After the polygon (wire 44 bytes, caller 84) the fields of the rule;
// the rules with a line or with neither start at 0.
constexpr RuleDef kRules[] = {
    {0x1,
     "VcaTraversePlaneConvert",
     Shape::Line,
     2,
     {{RuleKind::U32, 8, 16}, {RuleKind::U8, 12, 20}}},
    {0x2, "VcaAreaConvert", Shape::Polygon, 1, {{RuleKind::U8, 44, 84}}},
    {0x4, "VcaAreaConvert", Shape::Polygon, 1, {{RuleKind::U8, 44, 84}}},
    {0x8,
     "VcaIntrusionConvert",
     Shape::Polygon,
     2,
     {{RuleKind::U16, 44, 84}, {RuleKind::U8, 46, 86}}},
    {0x10,
     "VcaLoiterConvert",
     Shape::Polygon,
     2,
     {{RuleKind::U16, 44, 84}, {RuleKind::U8, 46, 86}}},
    {0x20,
     "VcaTakeLeftConvert",
     Shape::Polygon,
     2,
     {{RuleKind::U16, 44, 84}, {RuleKind::U8, 46, 86}}},
    {0x40,
     "VcaParkingConvert",
     Shape::Polygon,
     2,
     {{RuleKind::U16, 44, 84}, {RuleKind::U8, 46, 86}}},
    {0x80,
     "VcaRunConvert",
     Shape::Polygon,
     3,
     {{RuleKind::Thousandths, 44, 84}, {RuleKind::U8, 46, 88}, {RuleKind::U8, 47, 89}}},
    {0x100,
     "VcaHighDensityConvert",
     Shape::Polygon,
     3,
     {{RuleKind::Thousandths, 44, 84}, {RuleKind::U8, 46, 88}, {RuleKind::U16, 48, 90}}},
    {0x200,
     "VcaViolentMotionConvert",
     Shape::Polygon,
     2,
     {{RuleKind::U16, 44, 84}, {RuleKind::U8, 46, 86}}},
    {0x400, "VcaReachHightConvert", Shape::Line, 1, {{RuleKind::U16, 8, 16}}},
    {0x800, "VcaGetUpConvert", Shape::Polygon, 1, {{RuleKind::U16, 44, 84}}},
    {0x1000, "VcaLeftConvert", Shape::Polygon, 1, {{RuleKind::U16, 44, 84}}},
    {0x2000, "VcaTakeConvert", Shape::Polygon, 1, {{RuleKind::U16, 44, 84}}},
    {0x4000,
     "VcaLeavePositionConvert",
     Shape::Polygon,
     2,
     {{RuleKind::U16, 44, 84}, {RuleKind::U16, 46, 86}}},
    {0x8000, "VcaTrailConvert", Shape::Polygon, 1, {{RuleKind::U8, 46, 86}}},
    {0x80000,
     "VcaFallDownConvert",
     Shape::Polygon,
     2,
     {{RuleKind::U16, 44, 84}, {RuleKind::U8, 46, 86}}},
    {0x100000,
     "VcaAudioAbnormalConvert",
     Shape::None,
     2,
     {{RuleKind::U16, 0, 0}, {RuleKind::U8, 2, 2}}},
    {0x20000000, "VcaOverTimeConvert", Shape::Polygon, 1, {{RuleKind::U16, 44, 84}}},
    {0x40000000,
     "VcaStickUpConvert",
     Shape::Polygon,
     2,
     {{RuleKind::U16, 44, 84}, {RuleKind::U8, 46, 86}}},
    {0x80000000,
     "VcaScannerConvert",
     Shape::Polygon,
     2,
     {{RuleKind::U16, 44, 84}, {RuleKind::U8, 46, 86}}},
};

// Checks the table at compile time, so a mistyped offset stops the build instead of writing past a
// record. The tightest entry is rule 0x100: its U16 at 48/90 ends at exactly 50 and 92, the two
// limits.
constexpr bool RulesFit() {
    for (const RuleDef& r : kRules) {
        for (uint8_t i = 0; i < r.count; ++i) {
            const RuleField& f = r.fields[i];
            // Thousandths shares the two wire bytes of U16 but needs four on the caller side,
            // hence the separate width for each side.
            const uint32_t w = f.kind == RuleKind::U8 ? 1 : f.kind == RuleKind::U32 ? 4 : 2;
            const uint32_t c = f.kind == RuleKind::U8 ? 1 : f.kind == RuleKind::U16 ? 2 : 4;
            if (f.wire + w > kVcaRuleWireLen || f.caller + c > kVcaRuleCallerLen) {
                return false;
            }
        }
    }
    return true;
}
static_assert(RulesFit(), "a rule field leaves the rule union");

// The type must match exactly, so a mask of several rules such as 0x3 finds nothing. The result
// points into the constant table and is not to be freed.
const RuleDef* FindRule(uint32_t type) {
    for (const RuleDef& r : kRules) {
        if (r.type == type) {
            return &r;
        }
    }
    return nullptr;
}

}  // namespace

// Four wire bytes (x at 0, y at 2) against eight caller bytes (x at 0, y at 4). The line and
// polygon routines step by these two sizes.
int VcaPointConvert(void* wire, void* caller, int direction) noexcept {
    const bool get = ToCaller(direction);
    Thousandths(B(wire), B(caller), get);
    Thousandths(B(wire) + 2, B(caller) + 4, get);
    return 0;
}

int VcaLineConvert(void* wire, void* caller, int direction) noexcept {
    VcaPointConvert(B(wire), B(caller), direction);
    VcaPointConvert(B(wire) + 4, B(caller) + 8, direction);
    return 0;
}

// The point count does not limit the loop, so both buffers must hold the full record even for a
// triangle. The last point, i = 9, lies at wire 40 and caller 76 and ends at 44 and 84.
int VcaPolygonConvert(void* wire, void* caller, int direction) noexcept {
    U32(B(wire), B(caller), ToCaller(direction));
    for (uint32_t i = 0; i < kVcaMaxPolygonPoints; ++i) {
        VcaPointConvert(B(wire) + 4 + 4 * i, B(caller) + 4 + 8 * i, direction);
    }
    return 0;
}

// Both forms are eight bytes with the same offsets; only the byte order of the four words changes.
int AreaInfoConvert(void* wire, void* caller, int direction) noexcept {
    for (uint32_t i = 0; i < 4; ++i) {
        U16(B(wire) + 2 * i, B(caller) + 2 * i, ToCaller(direction));
    }
    return 0;
}

// Unlike its neighbours this returns 1 for success. The range test runs before the first write, so
// a refused rectangle leaves the wire bytes as they were. Device to caller skips the test and
// cannot fail.
int VcaRectConvert(void* wire, void* caller, int direction, uint32_t* error) noexcept {
    const bool get = ToCaller(direction);
    if (!get) {
        VcaRect r;
        std::memcpy(&r, caller, sizeof r);
        // The largest value a u16 of thousandths can hold: 65.535 * 1000 = 65535.
        constexpr float kMax = 65.535f;
        if (r.fWidth > kMax || r.fWidth < 0 || r.fHeight > kMax || r.fHeight < 0) {
            if (error != nullptr) {
                *error = NET_DVR_ERR_PARAMETER;
            }
            return 0;
        }
    }
    // Runs through x, y, width and height in record order; the width, i = 2, sits at wire 4 and
    // caller 8.
    for (uint32_t i = 0; i < 4; ++i) {
        Thousandths(B(wire) + 2 * i, B(caller) + 4 * i, get);
    }
    return 1;
}

// The result is 0 for an unknown rule type as well, so it does not tell whether anything was
// converted. For type 0x80 towards the caller, the polygon fills caller bytes 0 to 83, a wire
// value of 1500 at 44 becomes 1.5f at 84, and the bytes at 46 and 47 land at 88 and 89.
int VcaRuleEventConvert(void* wire, void* caller, int direction, uint32_t ruleType) noexcept {
    const RuleDef* r = FindRule(ruleType);
    if (r == nullptr) {
        return 0;
    }
    // Shape::None matches neither branch, and its fields then start at offset 0.
    if (r->shape == Shape::Polygon) {
        VcaPolygonConvert(wire, caller, direction);
    } else if (r->shape == Shape::Line) {
        VcaLineConvert(wire, caller, direction);
    }
    const bool get = ToCaller(direction);
    for (uint8_t i = 0; i < r->count; ++i) {
        const RuleField& f = r->fields[i];
        uint8_t* w = B(wire) + f.wire;
        uint8_t* c = B(caller) + f.caller;
        switch (f.kind) {
            case RuleKind::U8:
                U8(w, c, get);
                break;
            case RuleKind::U16:
                U16(w, c, get);
                break;
            case RuleKind::U32:
                U32(w, c, get);
                break;
            case RuleKind::Thousandths:
                Thousandths(w, c, get);
                break;
        }
    }
    return 0;
}

int VcaSubSnapPicDataConvert(void* wire, void* caller, int direction) noexcept {
    if (!ToCaller(direction)) {
        return -1;
    }
    uint8_t* w = B(wire);
    uint8_t* c = B(caller);
    U32(w, c, true);
    U32(w + 4, c + 4, true);
    U32(w + 32, c + 32, true);
    ConvertTimeStru(reinterpret_cast<INTER_TIME*>(w + 8), reinterpret_cast<__fTIME*>(c + 8),
                    kDeviceToCaller);
    // The length is taken from the wire again because it bounds a copy out of the wire record. A
    // length of 7000 copies 6144 bytes; a shorter one leaves the rest of the caller's picture
    // buffer untouched.
    const uint32_t len = GetBE32(w + 4);
    if (len != 0) {
        std::memcpy(c + 52, w + 52, len < kVcaMaxSnapPicLen ? len : kVcaMaxSnapPicLen);
    }
    return 0;
}

// The two times take 24 bytes each, at 4 and 28. The reserved bytes from 52 on are not written,
// which lets the advanced condition put its own fields there.
int VcaFindPicCondConvert(void* wire, void* caller, int direction) noexcept {
    if (ToCaller(direction)) {
        return -1;
    }
    uint8_t* w = B(wire);
    uint8_t* c = B(caller);
    U32(w, c, false);
    ConvertTimeStru(reinterpret_cast<INTER_TIME*>(w + 4), reinterpret_cast<__fTIME*>(c + 4),
                    kCallerToDevice);
    ConvertTimeStru(reinterpret_cast<INTER_TIME*>(w + 28), reinterpret_cast<__fTIME*>(c + 28),
                    kCallerToDevice);
    return 0;
}

// The two words are written before the rectangle is checked, so a result of 0 towards the device
// still leaves them converted on the wire.
int VcaNormalFindParamConvert(void* wire, void* caller, int direction, uint32_t* error) noexcept {
    const bool get = ToCaller(direction);
    U32(B(wire), B(caller), get);
    U32(B(wire) + 4, B(caller) + 4, get);
    return VcaRectConvert(B(wire) + 8, B(caller) + 8, direction, error);
}

int VcaAdvFindParamConvert(void* wire, void* caller, int direction) noexcept {
    U32(B(wire), B(caller), ToCaller(direction));
    return 0;
}

int VcaFindPicAdvCondConvert(void* wire, void* caller, int direction) noexcept {
    if (ToCaller(direction)) {
        return -1;
    }
    // Fills the first 52 bytes, which both conditions share. Its refusal with -1 cannot occur
    // here, since the direction was tested above.
    VcaFindPicCondConvert(wire, caller, direction);
    uint8_t* w = B(wire);
    uint8_t* c = B(caller);
    U8(w + 52, c + 52, false);
    U32(w + 76, c + 76, false);
    // The selector is read from the caller record, where it is in host order; the copy just stored
    // at wire 76 is already in network order. Any value other than 0 or 1 leaves the union on the
    // wire untouched.
    switch (LoadHost32(c + 76)) {
        case 0:
            // A rectangle out of range stays zero on the wire; the
            // condition still goes out.
            (void)VcaNormalFindParamConvert(w + 80, c + 80, direction);
            break;
        case 1:
            VcaAdvFindParamConvert(w + 80, c + 80, direction);
            break;
        default:
            break;
    }
    return 0;
}

// The offsets are the same in both forms, so the blacklist routines can embed this record at one
// offset for both sides. The area ends at 52, and the four reserved bytes up to 56 are skipped.
int VcaHumanAttrConvert(void* wire, void* caller, int direction) noexcept {
    const bool get = ToCaller(direction);
    uint8_t* w = B(wire);
    uint8_t* c = B(caller);
    U8(w, c, get);
    U8(w + 1, c + 1, get);
    Raw(w + 2, c + 2, 10, get);
    Raw(w + 12, c + 12, 32, get);
    AreaInfoConvert(w + 44, c + 44, direction);
    Raw(w + 56, c + 56, 32, get);
    return 0;
}

int BlackListCondConvert(void* wire, void* caller, int direction) noexcept {
    if (ToCaller(direction)) {
        return -1;
    }
    uint8_t* w = B(wire);
    uint8_t* c = B(caller);
    U32(w, c, false);
    U32(w + 4, c + 4, false);
    U8(w + 8, c + 8, false);
    U8(w + 9, c + 9, false);
    VcaHumanAttrConvert(w + 12, c + 12, direction);
    return 0;
}

// The attributes occupy 16 to 103. The reserved bytes from 104 to 123 are skipped, which puts the
// next copied block at 124.
int VcaBlackListInfoConvert(void* wire, void* caller, int direction) noexcept {
    const bool get = ToCaller(direction);
    uint8_t* w = B(wire);
    uint8_t* c = B(caller);
    U32(w + 4, c + 4, get);
    U32(w + 8, c + 8, get);
    U8(w + 12, c + 12, get);
    U8(w + 13, c + 13, get);
    VcaHumanAttrConvert(w + 16, c + 16, direction);
    Raw(w + 124, c + 124, 32, get);
    return 0;
}

int VcaDevInfoConvert(void* wire, void* caller, int direction) noexcept {
    const bool get = ToCaller(direction);
    uint8_t* w = B(wire);
    uint8_t* c = B(caller);
    // The address travels with its first octet in the last byte.
    ipv4_6Convert(reinterpret_cast<U_IN_ADDR*>(w), reinterpret_cast<__IPADDR*>(c), direction, 1);
    // The offsets part here because the address takes 24 bytes on the wire but 144 in the caller
    // record.
    U16(w + 24, c + 144, get);
    U8(w + 26, c + 146, get);
    U8(w + 27, c + 147, get);
    return 0;
}

int LabelIdentifyConvert(void* wire, void* caller, int direction) noexcept {
    Raw(B(wire), B(caller), kLabelIdentifyLen, ToCaller(direction));
    return 0;
}

// From the time onwards the caller offsets run 20 ahead of the wire: the time is 4 bytes of
// seconds on the wire and 24 bytes expanded, so wire 68 pairs with caller 88 and 72 with 92. The
// name is copied as 64 raw bytes and no terminator is added.
int PictureInfoConvert(void* wire, void* caller, int direction) noexcept {
    const bool get = ToCaller(direction);
    uint8_t* w = B(wire);
    uint8_t* c = B(caller);
    Raw(w, c, 64, get);
    // A time of 0 leaves the caller's time as it is.
    (void)TimeConvert(w + 64, reinterpret_cast<__fTIME*>(c + 64), direction, 1);
    U32(w + 68, c + 88, get);
    Raw(w + 72, c + 92, 40, get);
    return 0;
}

}  // namespace netsdk::config
