// The table-driven conversion engine of configuration records.
//
// A record is constexpr data: its two sizes, its length and clearing policy
// and a list of fields, each with its kind, its offsets in the wire record
// and in the caller record, a count with strides, and for some kinds a
// value map, a sub-record or a hook. One interpreter, Convert, runs a
// record in either direction. Conversions between two caller records
// (upgrades) are copy maps with fills, run by RunUpgrade.
//
// The build checks every table: a field that leaves its record, two fields
// that share a byte (on either side), or element strides shorter than the
// element fail CONFIG_RECORD_CHECKS / CONFIG_UPGRADE_CHECKS.
#ifndef NET_SDK_CONFIG_ENGINE_H
#define NET_SDK_CONFIG_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace netsdk::config {

// Result of a conversion: 0, or the SDK error code of the failure.
using ConvRc = uint32_t;
inline constexpr ConvRc kConvOk = 0;
// A dispatcher does not know the key (no error; the caller's chain goes on).
inline constexpr ConvRc kConvNoRoutine = 0xFFFFFFFFu;
// A batch record failed its length check: logged, no error code of its own.
inline constexpr ConvRc kConvUncoded = 0xFFFFFFFEu;

enum class Kind : uint8_t {
    U8,     // one byte copied
    Bytes,  // size bytes copied
    U16,    // network order on the wire, host order in the caller record
    U32,
    Bits,      // size flags: one bit each on the wire, one byte each for the caller
    Ipv4,      // 4 wire bytes, 16-byte text; reversed: first octet in the last byte
    Ipv6,      // 16 wire bytes, 128-byte text
    Addr,      // U_IN_ADDR (24) and __IPADDR (144); reversed as for Ipv4
    Map,       // one byte through a value map
    Sub,       // a sub-record
    Hook,      // a routine of its own over size wire / callerSize caller bytes
    WordBits,  // size flags from bit `bit` up of a u32 in network order; elem bytes each for
               // the caller
    Word8,     // a u32 on the wire, one byte for the caller
    Text,      // size bytes up to the first zero byte; the rest of the field is zero
    Milli,     // a u16 of thousandths on the wire, a float for the caller (0.5 is 500)
};

// Maps one byte; direction 1 device to caller, 0 caller to device.
using MapFn = uint8_t (*)(uint8_t value, int direction);
using HookFn = ConvRc (*)(uint8_t* wire, uint8_t* caller, int direction);

struct Record;

struct Field {
    Kind kind;
    uint32_t wireOff;
    uint32_t callerOff;
    uint32_t size = 0;        // Bytes: length; Bits: flags; Hook: wire extent
    uint32_t callerSize = 0;  // Hook: caller extent
    uint8_t reversed = 0;
    MapFn map = nullptr;
    const Record* sub = nullptr;
    HookFn hook = nullptr;
    uint32_t count = 1;
    uint32_t wireStride = 0;
    uint32_t callerStride = 0;
    uint8_t bit = 0;   // WordBits: the bit of the first flag
    uint8_t elem = 1;  // WordBits: bytes per caller flag (1 or 4)

    // The same field count times, elements wireStride / callerStride apart.
    constexpr Field Times(uint32_t n, uint32_t ws, uint32_t cs) const {
        Field f = *this;
        f.count = n;
        f.wireStride = ws;
        f.callerStride = cs;
        return f;
    }
};

constexpr Field U8(uint32_t w, uint32_t c) {
    return {Kind::U8, w, c};
}
constexpr Field U16(uint32_t w, uint32_t c) {
    return {Kind::U16, w, c};
}
constexpr Field U32(uint32_t w, uint32_t c) {
    return {Kind::U32, w, c};
}
constexpr Field Bytes(uint32_t w, uint32_t c, uint32_t n) {
    return {Kind::Bytes, w, c, n};
}
constexpr Field Bits(uint32_t w, uint32_t c, uint32_t flags) {
    return {Kind::Bits, w, c, flags};
}
constexpr Field Ipv4(uint32_t w, uint32_t c, bool reversed) {
    return {Kind::Ipv4, w, c, 0, 0, static_cast<uint8_t>(reversed)};
}
constexpr Field Ipv6(uint32_t w, uint32_t c) {
    return {Kind::Ipv6, w, c};
}
constexpr Field Addr(uint32_t w, uint32_t c, bool reversed) {
    return {Kind::Addr, w, c, 0, 0, static_cast<uint8_t>(reversed)};
}
constexpr Field Map(uint32_t w, uint32_t c, MapFn fn) {
    return {Kind::Map, w, c, 0, 0, 0, fn};
}
constexpr Field Sub(uint32_t w, uint32_t c, const Record& r) {
    return {Kind::Sub, w, c, 0, 0, 0, nullptr, &r};
}
constexpr Field Hook(uint32_t w, uint32_t c, uint32_t wireLen, uint32_t callerLen, HookFn fn) {
    return {Kind::Hook, w, c, wireLen, callerLen, 0, nullptr, nullptr, fn};
}
// flags flags from bit firstBit of the u32 at w; elem bytes per caller flag.
// Two fields may share one word with their bits apart: the one that starts
// above bit 0 does not claim the word's bytes.
constexpr Field WordBits(uint32_t w, uint32_t c, uint32_t flags, uint8_t firstBit = 0,
                         uint8_t elem = 1) {
    Field f{Kind::WordBits, w, c, flags};
    f.bit = firstBit;
    f.elem = elem;
    return f;
}
constexpr Field Word8(uint32_t w, uint32_t c) {
    return {Kind::Word8, w, c};
}
constexpr Field Text(uint32_t w, uint32_t c, uint32_t n) {
    return {Kind::Text, w, c, n};
}
constexpr Field Milli(uint32_t w, uint32_t c) {
    return {Kind::Milli, w, c};
}

// Record policy flags.
inline constexpr uint32_t kLenWord = 1;      // a u32 length word opens both forms
inline constexpr uint32_t kCheckGet = 2;     // device to caller: wire length must be the wire size
inline constexpr uint32_t kCheckSet = 4;     // caller to device: dwSize must be the caller size
inline constexpr uint32_t kClearGet = 8;     // device to caller clears the caller record first
inline constexpr uint32_t kClearSet = 16;    // caller to device clears the wire record first
inline constexpr uint32_t kSizeLine = 32;    // a failed get check prints the sizes
inline constexpr uint32_t kNoGet = 64;       // device to caller is refused (17)
inline constexpr uint32_t kNoSet = 128;      // caller to device is refused (17)
inline constexpr uint32_t kCallerLen = 256;  // only the caller form has a dwSize (written on get)
inline constexpr uint32_t kBatchGoOn = 512;  // in a batch, a refused record does not stop the rest
inline constexpr uint32_t kStandard = kLenWord | kCheckGet | kCheckSet | kClearGet | kClearSet;
inline constexpr uint32_t kPlain = kClearGet | kClearSet;  // no length word

using RecordHookFn = ConvRc (*)(uint8_t* wire, uint8_t* caller, int direction);

struct Record {
    const char* name;
    uint32_t wireSize;
    uint32_t callerSize;
    uint32_t flags;
    std::span<const Field> fields;
    uint32_t sizeLineOther = 0;  // the third number of the kSizeLine line
    // Before the length check (a refusal stops there) and after the fields.
    RecordHookFn pre = nullptr;
    RecordHookFn post = nullptr;
};

// Runs a record: direction non-zero device to caller, 0 caller to device.
// The buffers hold at least the record's two sizes. A failed length check
// leaves the destination untouched.
[[nodiscard]] ConvRc Convert(const Record& r, void* wire, void* caller, int direction) noexcept;

// count records back to back in both buffers (0: one record). The
// destination area is cleared first; the length word of each record that
// has one is checked before it is converted; the first mismatch writes
// logText (with %d for the count and the length word as it stands in
// memory) at level 2 and gives kConvUncoded, the records before it staying
// converted. A record that fails stops the batch, unless the record says
// kBatchGoOn: then the rest are converted and the failure is the result.
// Null buffers give error 17. Only direction 1 is device to caller.
[[nodiscard]] ConvRc ConvertBatch(const Record& r, uint32_t count, void* wire, void* caller,
                                  int direction, const char* logText) noexcept;

// ------------------------------------------------------------ upgrades

// A run of bytes between an old caller record (old[src]) and the new one.
// widen: the old side is a host u32 whose low byte is the new side's byte.
// condNew >= 0: from new to old the element is copied only when the new
// record's byte at condNew (+ the element's newStride) is 0.
// bits: the old side is a host u32 whose bits 0 to len - 1 are the new
// side's len flag bytes (a non-zero flag sets its bit going back).
// toNewOnly: old to new only (a value repeated into more places).
struct Copy {
    uint8_t src;
    uint32_t oldOff;
    uint32_t newOff;
    uint32_t len;
    uint32_t count = 1;
    uint32_t oldStride = 0;
    uint32_t newStride = 0;
    int32_t condNew = -1;
    bool widen = false;
    bool bits = false;
    bool toNewOnly = false;
};

// Bytes of the new record that the old record has no source for (old to new):
// width 1 sets len bytes to value; width 2 or 4 stores value as a host
// number of that width (len is the width).
struct Fill {
    uint32_t newOff;
    uint32_t len;
    uint32_t value;
    uint32_t count = 1;
    uint32_t stride = 0;
    uint8_t width = 1;
};

inline constexpr uint32_t kUpCheckOld = 1;  // old to new: old[0]'s dwSize must be its size
inline constexpr uint32_t kUpCheckNew = 2;  // new to old: the new dwSize must be its size
inline constexpr uint32_t kUpClearNew = 4;
inline constexpr uint32_t kUpClearOld = 8;
inline constexpr uint32_t kUpLen = 16;  // the records open with their dwSize
inline constexpr uint32_t kUpStandard =
    kUpCheckOld | kUpCheckNew | kUpClearNew | kUpClearOld | kUpLen;

struct Upgrade {
    const char* name;
    uint32_t oldCount;
    uint32_t oldSize[2];
    uint32_t newSize;
    uint32_t flags;
    std::span<const Copy> copies;
    std::span<const Fill> fills;
    // New to old, after the old records are cleared and sized: a refusal
    // (its error code) stops before anything is copied.
    ConvRc (*checkNew)(const uint8_t* newRec) = nullptr;
    // Old to new, after the copies and fills (values from the user table).
    ConvRc (*finish)(uint8_t* newRec, int userIndex) = nullptr;
    uint32_t finishOff = 0;  // the bytes finish writes
    uint32_t finishLen = 0;
};

// Direction non-zero: old records to the new one; 0: the new one to the old.
[[nodiscard]] ConvRc RunUpgrade(const Upgrade& u, void* const* oldRecs, void* newRec, int direction,
                                int userIndex = -1) noexcept;

// ------------------------------------------------------------ build checks

namespace check {

constexpr uint32_t ElemWire(const Field& f) {
    switch (f.kind) {
        case Kind::U8:
        case Kind::Map:
            return 1;
        case Kind::U16:
            return 2;
        case Kind::U32:
        case Kind::Ipv4:
            return 4;
        case Kind::Ipv6:
            return 16;
        case Kind::Addr:
            return 24;
        case Kind::Bytes:
        case Kind::Hook:
            return f.size;
        case Kind::Bits:
            return (f.size + 7) / 8;
        case Kind::Sub:
            return f.sub->wireSize;
        case Kind::WordBits:
        case Kind::Word8:
            return 4;
        case Kind::Text:
            return f.size;
        case Kind::Milli:
            return 2;
    }
    return 0;
}

constexpr uint32_t ElemCaller(const Field& f) {
    switch (f.kind) {
        case Kind::U8:
        case Kind::Map:
            return 1;
        case Kind::U16:
            return 2;
        case Kind::U32:
            return 4;
        case Kind::Ipv4:
            return 16;
        case Kind::Ipv6:
            return 128;
        case Kind::Addr:
            return 144;
        case Kind::Bytes:
        case Kind::Bits:
            return f.size;
        case Kind::Hook:
            return f.callerSize;
        case Kind::Sub:
            return f.sub->callerSize;
        case Kind::WordBits:
            return f.size * f.elem;
        case Kind::Word8:
            return 1;
        case Kind::Text:
            return f.size;
        case Kind::Milli:
            return 4;
    }
    return 0;
}

// Marks [off, off + len) in a byte map of size bytes; false when a byte is
// outside or taken already.
constexpr bool Mark(bool* map, uint32_t size, uint32_t off, uint32_t len) {
    if (len == 0 || off > size || len > size - off) {
        return false;
    }
    for (uint32_t i = off; i < off + len; ++i) {
        if (map[i]) {
            return false;
        }
        map[i] = true;
    }
    return true;
}

// Every element of every field inside the record and no byte used twice
// on the chosen side (the length word counts as used).
constexpr bool FieldsFit(const Record& r, bool wireSide) {
    const uint32_t size = wireSide ? r.wireSize : r.callerSize;
    bool* map = new bool[size + 1]();
    const bool lenWord = (r.flags & kLenWord) != 0 || (!wireSide && (r.flags & kCallerLen) != 0);
    bool ok = !lenWord || Mark(map, size, 0, 4);
    for (const Field& f : r.fields) {
        const uint32_t elem = wireSide ? ElemWire(f) : ElemCaller(f);
        const uint32_t stride = wireSide ? f.wireStride : f.callerStride;
        const uint32_t off = wireSide ? f.wireOff : f.callerOff;
        if (f.count > 1 && stride < elem) {
            ok = false;
        }
        if (f.kind == Kind::WordBits &&
            (f.elem == 0 || f.size == 0 || f.bit + f.size > 32 || (f.bit != 0 && wireSide))) {
            // A continuation of a word another field claims: inside the record.
            ok = ok && f.elem != 0 && f.size != 0 && f.bit + f.size <= 32 &&
                 off + (f.count - 1) * stride + 4 <= size;
            continue;
        }
        for (uint32_t i = 0; ok && i < f.count; ++i) {
            ok = Mark(map, size, off + i * stride, elem);
        }
    }
    delete[] map;
    return ok;
}

constexpr bool SubsValid(const Record& r) {
    for (const Field& f : r.fields) {
        if (f.kind == Kind::Sub && (!FieldsFit(*f.sub, true) || !FieldsFit(*f.sub, false))) {
            return false;
        }
        if (f.kind == Kind::Map && f.map == nullptr) {
            return false;
        }
        if (f.kind == Kind::Hook && f.hook == nullptr) {
            return false;
        }
    }
    return true;
}

// Copies and fills inside both records, and no byte of the new record
// written twice (its length word counts as written).
constexpr bool UpgradeFits(const Upgrade& u) {
    bool* map = new bool[u.newSize + 1]();
    bool ok = (u.flags & kUpLen) == 0 || Mark(map, u.newSize, 0, 4);
    if (ok && u.finishLen != 0) {
        ok = u.finish != nullptr && Mark(map, u.newSize, u.finishOff, u.finishLen);
    }
    for (const Copy& c : u.copies) {
        const uint32_t oldLen = c.widen || c.bits ? 4 : c.len;
        if (c.src >= u.oldCount || (c.widen && c.len != 1) || (c.bits && c.len > 32) ||
            (c.count > 1 && (c.newStride < c.len || (c.oldStride < oldLen && !c.toNewOnly)))) {
            ok = false;
        }
        for (uint32_t i = 0; ok && i < c.count; ++i) {
            const uint32_t o = c.oldOff + i * c.oldStride;
            ok = o <= u.oldSize[c.src] && oldLen <= u.oldSize[c.src] - o &&
                 Mark(map, u.newSize, c.newOff + i * c.newStride, c.len);
            if (ok && c.condNew >= 0) {
                ok = static_cast<uint32_t>(c.condNew) + i * c.newStride < u.newSize;
            }
        }
    }
    for (const Fill& f : u.fills) {
        if (f.width != 1 && f.len != f.width) {
            ok = false;
        }
        for (uint32_t i = 0; ok && i < f.count; ++i) {
            ok = Mark(map, u.newSize, f.newOff + i * f.stride, f.len);
        }
    }
    delete[] map;
    return ok;
}

}  // namespace check

}  // namespace netsdk::config

// The build checks of one record: its two sizes as stated, its fields
// inside it and apart on both sides, its sub-records likewise.
#define CONFIG_RECORD_CHECKS(rec, wireBytes, callerBytes)                             \
    static_assert((rec).wireSize == (wireBytes) && (rec).callerSize == (callerBytes), \
                  "record size differs from its layout: " #rec);                      \
    static_assert(::netsdk::config::check::FieldsFit((rec), true),                    \
                  "wire fields overlap or leave the record: " #rec);                  \
    static_assert(::netsdk::config::check::FieldsFit((rec), false),                   \
                  "caller fields overlap or leave the record: " #rec);                \
    static_assert(::netsdk::config::check::SubsValid(rec),                            \
                  "sub-record, map or hook of " #rec " is not valid")

#define CONFIG_UPGRADE_CHECKS(up)                           \
    static_assert(::netsdk::config::check::UpgradeFits(up), \
                  "copies or fills overlap or leave the records: " #up)

#endif
