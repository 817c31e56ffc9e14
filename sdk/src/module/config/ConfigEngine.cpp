// The interpreter of the conversion tables.
#include "module/config/ConfigEngine.h"

#include <cstring>

#include <netsdk/NetSdk.h>
#include "base/sdklog/SdkLog.h"
#include "module/config/ConfigHelpers.h"
#include <qpr/qpr.h>

namespace netsdk::config {

namespace {

// Converts one element of a field; Convert has already added the offsets and strides. Only Sub and
// Hook can fail here, and the other kinds end in kConvOk.
ConvRc ConvertField(const Field& f, uint8_t* w, uint8_t* c, bool get) {
    const int dir = get ? kDeviceToCaller : kCallerToDevice;
    switch (f.kind) {
        case Kind::U8:
            get ? (void)(*c = *w) : (void)(*w = *c);
            break;
        case Kind::Bytes:
            get ? std::memcpy(c, w, f.size) : std::memcpy(w, c, f.size);
            break;
        case Kind::U16:
            get ? StoreHost16(c, GetBE16(w)) : PutBE16(w, LoadHost16(c));
            break;
        case Kind::U32:
            get ? StoreHost32(c, GetBE32(w)) : PutBE32(w, LoadHost32(c));
            break;
        case Kind::Bits:
            // Flag j lives in byte j / 8 at bit j % 8, lowest bit first: flag 10 is bit 2 (0x04)
            // of byte 1. Going to the device, bits are only set and never cleared, so the wire
            // bytes must already be zero, which kClearSet provides.
            for (uint32_t j = 0; j < f.size; ++j) {
                const uint8_t bit = static_cast<uint8_t>(1u << (j % 8));
                if (get) {
                    c[j] = (w[j / 8] & bit) != 0 ? 1 : 0;
                } else if (c[j] != 0) {
                    w[j / 8] |= bit;
                }
            }
            break;
        case Kind::Ipv4:
            ipv4Convert(w, reinterpret_cast<char*>(c), dir, f.reversed);
            break;
        case Kind::Ipv6:
            ipv6Convert(w, reinterpret_cast<char*>(c), dir);
            break;
        case Kind::Addr:
            ipv4_6Convert(reinterpret_cast<U_IN_ADDR*>(w), reinterpret_cast<__IPADDR*>(c), dir,
                          f.reversed);
            break;
        case Kind::Map:
            get ? (void)(*c = f.map(*w, dir)) : (void)(*w = f.map(*c, dir));
            break;
        case Kind::Sub:
            // Runs the sub-record through the whole of Convert, so its own flags, length check,
            // clearing and hooks apply to its part of the buffers. Its refusal ends the outer
            // record too.
            return Convert(*f.sub, w, c, dir);
        case Kind::Hook:
            return f.hook(w, c, dir);
        case Kind::WordBits: {
            // The word is read in both directions because two fields may share it. Going to the
            // device, each field adds its bits to what the earlier one left; starting from zero
            // would lose them.
            uint32_t word = GetBE32(w);
            for (uint32_t j = 0; j < f.size; ++j) {
                // With bit 8 and j 3 this is bit 11, mask 0x800. The build check keeps bit + size
                // within 32, so the shift stays in range.
                const uint32_t bit = 1u << (f.bit + j);
                uint8_t* flag = c + j * f.elem;
                if (get) {
                    std::memset(flag, 0, f.elem);
                    flag[0] = (word & bit) != 0 ? 1 : 0;  // the low byte of a host u32
                } else {
                    bool set = false;
                    // Any non-zero byte of the caller's flag counts as set, so a 4-byte flag
                    // holding 256 sets the bit although its low byte is zero.
                    for (uint32_t k = 0; k < f.elem; ++k) {
                        set = set || flag[k] != 0;
                    }
                    word |= set ? bit : 0;
                }
            }
            if (!get) {
                PutBE32(w, word);
            }
            break;
        }
        case Kind::Word8:
            // Keeps the low 8 bits on the way to the caller: a wire value of 0x0102 arrives as 2.
            // The other way, the upper three wire bytes become zero.
            get ? (void)(*c = static_cast<uint8_t>(GetBE32(w))) : PutBE32(w, *c);
            break;
        case Kind::Text: {
            const uint8_t* from = get ? w : c;
            uint8_t* to = get ? c : w;
            // The search is bounded by the field, so text that fills it completely is copied whole
            // and ends without a zero byte. Shorter text has the rest zeroed, which keeps old
            // bytes behind the terminator from travelling along.
            const size_t n = strnlen(reinterpret_cast<const char*>(from), f.size);
            std::memmove(to, from, n);
            std::memset(to + n, 0, f.size - n);
            break;
        }
        case Kind::Milli:
            if (get) {
                const float v = static_cast<float>(GetBE16(w)) / 1000.0f;
                // Copied bytewise because the caller field is only a byte pointer and need not be
                // aligned for a float.
                std::memcpy(c, &v, sizeof v);
            } else {
                float v;
                std::memcpy(&v, c, sizeof v);
                FloatToWordConvert(w, v);
            }
            break;
    }
    return kConvOk;
}

}  // namespace

ConvRc Convert(const Record& r, void* wire, void* caller, int direction) noexcept {
    auto* w = static_cast<uint8_t*>(wire);
    auto* c = static_cast<uint8_t*>(caller);
    const bool get = direction != kCallerToDevice;
    const bool lenWord = (r.flags & kLenWord) != 0;
    // Refused directions stop before the hooks and before either buffer is written.
    if ((r.flags & (get ? kNoGet : kNoSet)) != 0) {
        return NET_DVR_ERR_PARAMETER;
    }
    if (r.pre != nullptr) {
        const ConvRc rc = r.pre(w, c, get ? kDeviceToCaller : kCallerToDevice);
        if (rc != kConvOk) {
            return rc;
        }
    }
    if (get) {
        // The length is compared before anything is cleared, so a record of another size leaves
        // through the error with the caller's data as this check found it.
        if (lenWord && (r.flags & kCheckGet) != 0 && GetBE32(w) != r.wireSize) {
            if ((r.flags & kSizeLine) != 0) {
                QPR_OutputDebug("dev size%d, local size %d, size %d", static_cast<int>(GetBE32(w)),
                                static_cast<int>(r.wireSize), static_cast<int>(r.sizeLineOther));
            }
            return NET_DVR_ERR_VERSION_MISMATCH;
        }
        if ((r.flags & kClearGet) != 0) {
            std::memset(c, 0, r.callerSize);
        }
        // Must follow the clearing, which would wipe the length again. With kCallerLen the
        // caller's size is written although the wire form has no length word to check.
        if (lenWord || (r.flags & kCallerLen) != 0) {
            StoreHost32(c, r.callerSize);
        }
    } else {
        if (lenWord && (r.flags & kCheckSet) != 0 && LoadHost32(c) != r.callerSize) {
            return NET_DVR_ERR_VERSION_MISMATCH;
        }
        // Needed by the Bits and WordBits fields, which only add bits to the wire bytes. It also
        // leaves zeros in wire bytes that no field covers.
        if ((r.flags & kClearSet) != 0) {
            std::memset(w, 0, r.wireSize);
        }
        if (lenWord) {
            PutBE32(w, r.wireSize);
        }
    }
    for (const Field& f : r.fields) {
        for (uint32_t i = 0; i < f.count; ++i) {
            // Element i starts at the offset plus i strides: offset 8 and stride 4 put element 2
            // at byte 16. A failure returns at once and leaves the elements already converted in
            // place.
            const ConvRc rc = ConvertField(f, w + f.wireOff + i * f.wireStride,
                                           c + f.callerOff + i * f.callerStride, get);
            if (rc != kConvOk) {
                return rc;
            }
        }
    }
    return r.post != nullptr ? r.post(w, c, get ? kDeviceToCaller : kCallerToDevice) : kConvOk;
}

ConvRc ConvertBatch(const Record& r, uint32_t count, void* wire, void* caller, int direction,
                    const char* logText) noexcept {
    if (wire == nullptr || caller == nullptr) {
        return NET_DVR_ERR_PARAMETER;
    }
    const uint32_t n = count == 0 ? 1 : count;
    auto* w = static_cast<uint8_t*>(wire);
    auto* c = static_cast<uint8_t*>(caller);
    const bool get = direction == kDeviceToCaller;
    // Clears the whole destination before the first length check, so records behind a failing one
    // read as zero and not as old data. The product is formed in size_t so that a large count does
    // not wrap in 32 bits.
    std::memset(get ? c : w, 0, static_cast<size_t>(n) * (get ? r.callerSize : r.wireSize));
    ConvRc refused = kConvOk;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* wi = w + static_cast<size_t>(i) * r.wireSize;
        uint8_t* ci = c + static_cast<size_t>(i) * r.callerSize;
        if ((r.flags & kLenWord) != 0) {
            const uint32_t raw = LoadHost32(get ? wi : ci);
            // The wire length is compared in network order, yet the log gets the word as loaded:
            // on a little-endian host a wire length of 28 is logged as 469762048. The check
            // follows from kLenWord alone, without kCheckGet or kCheckSet.
            const bool ok = get ? GetBE32(wi) == r.wireSize : raw == r.callerSize;
            if (!ok) {
                SDK_LOG_DBG(logText, static_cast<int>(count), static_cast<int>(raw));
                return kConvUncoded;
            }
        }
        const ConvRc rc = Convert(r, wi, ci, get ? kDeviceToCaller : kCallerToDevice);
        if (rc != kConvOk) {
            if ((r.flags & kBatchGoOn) == 0) {
                return rc;
            }
            // With kBatchGoOn a later failure overwrites an earlier one, so the result names the
            // last refusal and does not tell which record it was.
            refused = rc;
        }
    }
    return refused;
}

ConvRc RunUpgrade(const Upgrade& u, void* const* oldRecs, void* newRec, int direction,
                  int userIndex) noexcept {
    auto* n = static_cast<uint8_t*>(newRec);
    // The second pointer is read only when the upgrade has two old records, so callers with one
    // may pass a one-element array.
    uint8_t* olds[2] = {static_cast<uint8_t*>(oldRecs[0]),
                        u.oldCount > 1 ? static_cast<uint8_t*>(oldRecs[1]) : nullptr};
    if (direction != kCallerToDevice) {
        // Only the first old record is checked; the size of a second one is taken on trust from
        // the caller.
        if ((u.flags & kUpCheckOld) != 0 && LoadHost32(olds[0]) != u.oldSize[0]) {
            return NET_DVR_ERR_VERSION_MISMATCH;
        }
        if ((u.flags & kUpClearNew) != 0) {
            std::memset(n, 0, u.newSize);
        }
        if ((u.flags & kUpLen) != 0) {
            StoreHost32(n, u.newSize);
        }
        for (const Copy& c : u.copies) {
            for (uint32_t i = 0; i < c.count; ++i) {
                const uint8_t* from = olds[c.src] + c.oldOff + i * c.oldStride;
                uint8_t* to = n + c.newOff + i * c.newStride;
                if (c.widen) {
                    *to = static_cast<uint8_t>(LoadHost32(from));
                } else if (c.bits) {
                    // Spreads the low len bits over len bytes: a word of 5 with len 3 gives 1, 0,
                    // 1.
                    const uint32_t word = LoadHost32(from);
                    for (uint32_t j = 0; j < c.len; ++j) {
                        to[j] = static_cast<uint8_t>((word >> j) & 1u);
                    }
                } else {
                    std::memcpy(to, from, c.len);
                }
            }
        }
        for (const Fill& f : u.fills) {
            for (uint32_t i = 0; i < f.count; ++i) {
                uint8_t* to = n + f.newOff + i * f.stride;
                if (f.width == 2) {
                    StoreHost16(to, static_cast<uint16_t>(f.value));
                } else if (f.width == 4) {
                    StoreHost32(to, f.value);
                } else {
                    std::memset(to, static_cast<uint8_t>(f.value), f.len);
                }
            }
        }
        // Runs last so that it sees the copied and filled record. The reverse direction has no
        // such step.
        return u.finish != nullptr ? u.finish(n, userIndex) : kConvOk;
    }
    if ((u.flags & kUpCheckNew) != 0 && (u.flags & kUpLen) != 0 && LoadHost32(n) != u.newSize) {
        return NET_DVR_ERR_VERSION_MISMATCH;
    }
    // Clearing comes before the length, which it would otherwise wipe. It also gives the bit
    // copies below a zero word to start from.
    for (uint32_t k = 0; k < u.oldCount; ++k) {
        if ((u.flags & kUpClearOld) != 0) {
            std::memset(olds[k], 0, u.oldSize[k]);
        }
        if ((u.flags & kUpLen) != 0) {
            StoreHost32(olds[k], u.oldSize[k]);
        }
    }
    if (u.checkNew != nullptr) {
        const ConvRc rc = u.checkNew(n);
        if (rc != kConvOk) {
            return rc;
        }
    }
    for (const Copy& c : u.copies) {
        // Such a value was repeated into further places of the new record; copying it back could
        // overwrite the old field with one of the repeats.
        if (c.toNewOnly) {
            continue;
        }
        for (uint32_t i = 0; i < c.count; ++i) {
            const uint8_t* from = n + c.newOff + i * c.newStride;
            // The condition byte moves with the element: condNew 20 and newStride 8 test byte 36
            // for element 2. A skipped element leaves the old record as it stood, zero if
            // kUpClearOld cleared it.
            if (c.condNew >= 0 && n[static_cast<uint32_t>(c.condNew) + i * c.newStride] != 0) {
                continue;
            }
            uint8_t* to = olds[c.src] + c.oldOff + i * c.oldStride;
            if (c.widen) {
                StoreHost32(to, *from);
            } else if (c.bits) {
                // Bits are added to the word already there, so bits above len survive and a zero
                // flag does not clear its bit.
                uint32_t word = LoadHost32(to);
                for (uint32_t j = 0; j < c.len; ++j) {
                    word |= from[j] != 0 ? 1u << j : 0u;
                }
                StoreHost32(to, word);
            } else {
                std::memcpy(to, from, c.len);
            }
        }
    }
    return kConvOk;
}

}  // namespace netsdk::config
