// The fallbacks of the configuration request path (see ConfigFallback.h).
#include "module/config/ConfigFallback.h"

#include <cstring>
#include <memory>
#include <new>

#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkConfig.h>
#include "base/sdklog/SdkLog.h"
#include "module/config/ConfigHelpers.h"
#include "module/config/ConfigRecords.h"
#include "module/config/ConfigRequest.h"

namespace netsdk::config {

namespace {

// At or below: the V30 generation of commands is unknown to the device.
constexpr uint32_t kV30From = 0x0300209C;
// At or below: the EX user and picture records are unknown too.
constexpr uint32_t kExUpTo = 0x0104155D;
// At or below: the V40 device record is unknown.
constexpr uint32_t kDeviceV40UpTo = 0x040028C0;
// Support byte 1: the device has the multi-card network record.
constexpr uint8_t kSupportMultiCard = 0x08;

// The lower bound is exclusive: 0x01061A0D counts as oldest and 0x01061A0E does not. Version
// 0x0200191B is far above the bound but is matched on its own. FallbackRead and FallbackWrite use
// this test to choose between the plain compression record and the EX one.
constexpr bool Oldest(uint32_t version) {
    return version == 0x0200191B || version < 0x01061A0E;
}

// The trailing parentheses zero the bytes, so fields a conversion leaves alone are sent or
// upgraded as 0. The nothrow form yields null when memory runs out, which callers must test; a
// throwing new would end the process, because FallbackRead and FallbackWrite are noexcept.
std::unique_ptr<uint8_t[]> Buffer(uint32_t n) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]());
}

// The size of the public record of a served command.
uint32_t RecordSize(uint32_t command) {
    const CfgRow* row = FindRow(command);
    return row != nullptr ? row->size : 0;
}

// Conversion codes and SDK errors share one numbering, so a failed conversion's code becomes the
// request's error unchanged.
Result FromRc(ConvRc rc) {
    return rc == kConvOk ? kOk : Fail(rc);
}

// Reads the older command into a buffer of its record's size, then
// upgrades it into newer with direction 1.
template <typename Upgrade>
Result ReadAndUpgrade(int userID, uint32_t older, int32_t channel, Upgrade up) {
    const uint32_t size = RecordSize(older);
    auto old = Buffer(size);
    if (!old) {
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    // A failed read returns before the upgrade runs, so the caller's record is still untouched.
    // DdnsRead depends on this when it tries the next older command on the same record.
    NETSDK_TRY(INETR_GetDVRConfig(userID, older, channel, old.get(), size));
    return FromRc(up(old.get(), kDeviceToCaller));
}

// Builds the older record from the caller's with direction 0 and writes it
// with the older write command.
template <typename Upgrade>
Result DowngradeAndWrite(int userID, uint32_t olderWrite, int32_t channel, Upgrade up) {
    // The size is looked up under the write command itself, not under the read command it belongs
    // to.
    const uint32_t size = RecordSize(olderWrite);
    auto old = Buffer(size);
    if (!old) {
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    // The conversion must succeed before the write; otherwise a half-built older record could
    // reach the device.
    NETSDK_TRY(FromRc(up(old.get(), kCallerToDevice)));
    return INETR_SetDVRConfig(userID, olderWrite, channel, old.get(), size);
}

// This one error means the device does not know the command, so an older one is worth trying.
// Other failures, such as a lost connection, have to reach the caller instead of being hidden by
// another attempt.
bool NotSupported(const Result& r) {
    return !r.ok() && r.code() == NET_DVR_ERR_NOT_SUPPORTED;
}

// ------------------------------------------------------------ DDNS

constexpr uint32_t kGetDdnsEx = 274;
constexpr uint32_t kGetNetApp = 222;
// g_fConNetCfgToDdnsV30 reads the old network wire record into a work buffer of this length, so
// the arrays handed to it must not be smaller.
constexpr uint32_t kNetWireLen = 264;

// 274, on 23 the network-application record, on 23 again the DDNS address
// of the old network record.
Result DdnsRead(int userID, int32_t channel, uint8_t* v30) {
    // The conversion's code comes back through the same result as the read's. A server type of 10
    // in the EX record, for example, gives 17, which is not "not supported", so the chain stops
    // there and reports it.
    Result r = ReadAndUpgrade(userID, kGetDdnsEx, channel, [&](uint8_t* ex, int d) {
        return g_fConDdnsExToDdnsV30(ex, v30, d);
    });
    if (!NotSupported(r)) {
        return r;
    }
    r = ReadAndUpgrade(userID, kGetNetApp, channel, [&](uint8_t* netApp, int d) {
        return g_fConNetAppToDdnsV30(netApp, v30, d);
    });
    if (!NotSupported(r)) {
        return r;
    }
    // The last step does not go through ReadAndUpgrade, because this conversion fetches the old
    // network record itself and therefore needs the user index.
    uint8_t work[kNetWireLen] = {};
    return FromRc(g_fConNetCfgToDdnsV30(work, v30, kDeviceToCaller, userID));
}

// The same order for a write. The network-application record holds more
// than the DDNS fields: it is read first, so that its other settings go
// back to the device as they were.
Result DdnsWrite(int userID, int32_t channel, uint8_t* v30) {
    // Write commands are numbered one above their reads: 274 reads and 275 writes, and further
    // down 222 reads and 223 writes.
    Result r = DowngradeAndWrite(userID, kGetDdnsEx + 1, channel, [&](uint8_t* ex, int d) {
        return g_fConDdnsExToDdnsV30(ex, v30, d);
    });
    if (!NotSupported(r)) {
        return r;
    }
    const uint32_t size = RecordSize(kGetNetApp);
    auto netApp = Buffer(size);
    if (!netApp) {
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    // If this read is not supported, the conversion and the write are skipped and r carries the
    // error to the check below, which moves on to the old network record.
    r = INETR_GetDVRConfig(userID, kGetNetApp, channel, netApp.get(), size);
    if (r.ok()) {
        // This overwrites just the fields shared with the DDNS record inside the buffer that was
        // read. Starting from a zeroed buffer would wipe the device's other network-application
        // settings.
        NETSDK_TRY(FromRc(g_fConNetAppToDdnsV30(netApp.get(), v30, kCallerToDevice)));
        r = INETR_SetDVRConfig(userID, kGetNetApp + 1, channel, netApp.get(), size);
    }
    // r holds either the read's failure or the write's result, so a device that refuses either one
    // is given the last form.
    if (!NotSupported(r)) {
        return r;
    }
    uint8_t work[kNetWireLen] = {};
    return FromRc(g_fConNetCfgToDdnsV30(work, v30, kCallerToDevice, userID));
}

// ------------------------------------------------------------ the older pairs

// The upgrades a fallback runs, all with the older record first and the
// user for those that need the login or talk to the device.
using UpFn = ConvRc (*)(void* old, void* newer, int direction, int userID);

// Adapts a three-argument conversion to UpFn by dropping the user index. The conversion is a
// template argument, so each use is an ordinary function whose address fits in Older.
template <ConvRc (*F)(void*, void*, int)>
ConvRc Plain(void* old, void* newer, int direction, int) {
    return F(old, newer, direction);
}
ConvRc IpOldToV31(void* old, void* v31, int direction, int) {
    return IpParaCfgToV31Convert(static_cast<NET_DVR_IPPARACFG*>(old),
                                 static_cast<NET_DVR_IPPARACFG_V31*>(v31), direction);
}
ConvRc IpV31ToV40(void* v31, void* v40, int direction, int userID) {
    return IpParaCfgV40ToV31Convert(static_cast<NET_DVR_IPPARACFG_V31*>(v31),
                                    static_cast<NET_DVR_IPPARACFG_V40*>(v40), direction, userID);
}
ConvRc RecordToV30(void* old, void* v30, int direction, int) {
    return g_fConRecordToNewRecord(static_cast<NET_DVR_RECORD*>(old),
                                   static_cast<NET_DVR_RECORD_V30*>(v30), direction);
}
// The device-record upgrade reads its flag the other way round.
ConvRc DeviceToV40(void* old, void* v40, int direction, int) {
    // Both the argument order and the flag are swapped: a read (device to caller) passes 0, which
    // fills the V40 record from the old one, and a write passes 1.
    return g_ConDeviceV40ToDeviceStru(v40, old, direction == kDeviceToCaller ? 0 : 1);
}

// The older read command and the upgrade of a fallback, by kind and device.
struct Older {
    // A null up marks a kind that has no pair; FallbackRead and FallbackWrite test it before using
    // the command.
    uint32_t command = 0;
    UpFn up = nullptr;
};

// Picks the closest older record the device knows. For kUserV30, version 0x0104155E is above
// kExUpTo and gets the EX user record, while 0x0104155D gets the plain one. The command is the
// read command; FallbackWrite adds one to it, so a new pair must follow that numbering.
Older OlderPair(const CfgRow& row, const UserInfo& u) {
    const bool ex = u.version > kExUpTo;
    switch (row.fallback) {
        case Fallback::kIpV31:
            return {NET_DVR_GET_IPPARACFG, IpOldToV31};
        case Fallback::kIpV40:
            return {NET_DVR_GET_IPPARACFG_V31, IpV31ToV40};
        case Fallback::kRecordV30:
            return {NET_DVR_GET_RECORDCFG, RecordToV30};
        case Fallback::kUserEx:
            return {NET_DVR_GET_USERCFG, Plain<g_fConUsercfgToUsercfgex>};
        case Fallback::kUserV30:
            return ex ? Older{NET_DVR_GET_USERCFG_EX, Plain<g_fConUsercfg16ExToUsercfg32>}
                      : Older{NET_DVR_GET_USERCFG, Plain<g_fConUsercfg16ToUsercfg32>};
        case Fallback::kPicEx:
            return {NET_DVR_GET_PICCFG, Plain<g_fConPiccfgToPiccfgex>};
        case Fallback::kPicV30:
            return ex ? Older{NET_DVR_GET_PICCFG_EX, Plain<g_fConPiccfgExToNewPiccfg>}
                      : Older{NET_DVR_GET_PICCFG, Plain<g_fConPiccfgToNewPiccfg>};
        case Fallback::kNetV30:
            // Needs no Plain wrapper: it already takes the user index, which it uses to fetch or
            // store the DNS address.
            return {NET_DVR_GET_NETCFG, g_fConNetcfgAndDnsToNewNetcfg};
        case Fallback::kNetMulti:
            return {NET_DVR_GET_NETCFG_V30, Plain<g_fConNetcfgMultiToV30>};
        case Fallback::kDeviceV40:
            return {NET_DVR_GET_DEVICECFG, DeviceToV40};
        default:
            return {};
    }
}

}  // namespace

// The answer depends on the row's kind and the login data alone; nothing is sent to the device.
bool UsesFallback(const CfgRow& row, const UserInfo& u) noexcept {
    switch (row.fallback) {
        case Fallback::kNone:
            return false;
        case Fallback::kCompressionV30:
            // The comparison is strict, so a device at exactly kV30From gets the V30 command
            // directly. Version 0x020224D1 is below it but is also served directly.
            return u.version < kV30From && u.version != 0x020224D1;
        case Fallback::kCompressionEx:
            return Oldest(u.version);
        case Fallback::kIpV31:
            return u.version <= kIpV31FromAbove;
        case Fallback::kIpV40:
            // Here the device type decides, not the version: types 179, 199 to 203 and 2301 take
            // the V40 command directly, and every other type, 0 included, goes through the V31
            // record.
            return !(u.extType == 179 || (u.extType >= 199 && u.extType <= 203) ||
                     u.extType == 2301);
        case Fallback::kUserEx:
        case Fallback::kPicEx:
            return u.version <= kExUpTo;
        case Fallback::kDeviceV40:
            return u.version <= kDeviceV40UpTo;
        case Fallback::kNetMulti:
            // Both conditions must hold for the direct command: a new enough version and the
            // support bit. With support1 at 0x07 the mask gives 0 and the fallback is used; with
            // 0x0C it gives 0x08 and a new enough device is asked directly.
            return u.version < kV30From || (u.support1 & kSupportMultiCard) == 0;
        case Fallback::kRecordV30:
        case Fallback::kUpgrade:
        case Fallback::kUserV30:
        case Fallback::kPicV30:
        case Fallback::kDdnsV30:
        case Fallback::kNetV30:
            return u.version < kV30From;
    }
    // The switch has no default, so this covers a fallback value outside the listed kinds.
    return false;
}

Result FallbackRead(int userID, const CfgRow& row, int32_t channel, const UserInfo& u,
                    uint8_t* buf) noexcept {
    switch (row.fallback) {
        case Fallback::kCompressionV30: {
            const bool oldest = Oldest(u.version);
            // All three records start as zeros because only one of main and ex is read.
            NET_DVR_COMPRESSIONCFG main{}, event{};
            NET_DVR_COMPRESSIONCFG_EX ex{};
            if (oldest) {
                NETSDK_TRY(INETR_GetDVRConfig(userID, NET_DVR_GET_COMPRESSCFG, channel, &main,
                                              sizeof main));
            } else {
                NETSDK_TRY(INETR_GetDVRConfig(userID, NET_DVR_GET_COMPRESSCFG_EX, channel, &ex,
                                              sizeof ex));
            }
            // The event settings live in a separate older record. A device without it still gets
            // an answer from its main record, so "not supported" is tolerated here, while other
            // errors end the request.
            const Result e =
                INETR_GetDVRConfig(userID, NET_DVR_GET_EVENTCOMPCFG, channel, &event, sizeof event);
            if (!e.ok()) {
                SDK_LOG_ERR("NET_DVR_GET_EVENTCOMPCFG err[%d]", static_cast<int>(e.code()));
                if (e.code() != NET_DVR_ERR_NOT_SUPPORTED) {
                    return e;
                }
                // Clears whatever the failed call may have left in the record before it is merged.
                std::memset(&event, 0, sizeof event);  // the event part stays zero
            }
            auto* v30 = reinterpret_cast<NET_DVR_COMPRESSIONCFG_V30*>(buf);
            // buf is written only at this point, after both reads are settled, so a failed read
            // leaves it as it was.
            return FromRc(
                oldest ? g_fConCompressioncfgAndEventToCompressioncfgV30(&main, &event, v30, 1)
                       : g_fConCompressioncfgExAndEventToCompressioncfgV30(&ex, &event, v30, 1));
        }
        case Fallback::kCompressionEx: {
            NET_DVR_COMPRESSIONCFG old{};
            NETSDK_TRY(
                INETR_GetDVRConfig(userID, NET_DVR_GET_COMPRESSCFG, channel, &old, sizeof old));
            return FromRc(g_fConCompressioncfgToCompressioncfgex(
                &old, reinterpret_cast<NET_DVR_COMPRESSIONCFG_EX*>(buf), 1));
        }
        case Fallback::kDdnsV30:
            return DdnsRead(userID, channel, buf);
        case Fallback::kUpgrade:
            // row.upgrade takes no user index, so this kind suits conversions that work on the two
            // records alone.
            return ReadAndUpgrade(userID, row.older, channel,
                                  [&](uint8_t* old, int d) { return row.upgrade(old, buf, d); });
        case Fallback::kNone:
            break;
        default: {
            const Older o = OlderPair(row, u);
            if (o.up == nullptr) {
                break;
            }
            // The lambda holds o and buf by reference, which is fine because ReadAndUpgrade runs
            // it before returning.
            return ReadAndUpgrade(userID, o.command, channel,
                                  [&](uint8_t* old, int d) { return o.up(old, buf, d, userID); });
        }
    }
    // Reached by kNone and by kinds without an older pair.
    return Fail(NET_DVR_ERR_NOT_SUPPORTED);
}

Result FallbackWrite(int userID, const CfgRow& row, int32_t channel, const UserInfo& u,
                     uint8_t* buf) noexcept {
    switch (row.fallback) {
        case Fallback::kCompressionV30: {
            const bool oldest = Oldest(u.version);
            auto* v30 = reinterpret_cast<NET_DVR_COMPRESSIONCFG_V30*>(buf);
            NET_DVR_COMPRESSIONCFG main{}, event{};
            NET_DVR_COMPRESSIONCFG_EX ex{};
            // The split into older records comes before any write, so a record that cannot be
            // converted changes nothing on the device.
            NETSDK_TRY(FromRc(
                oldest ? g_fConCompressioncfgAndEventToCompressioncfgV30(&main, &event, v30, 0)
                       : g_fConCompressioncfgExAndEventToCompressioncfgV30(&ex, &event, v30, 0)));
            if (oldest) {
                NETSDK_TRY(INETR_SetDVRConfig(userID, NET_DVR_SET_COMPRESSCFG, channel, &main,
                                              sizeof main));
            } else {
                NETSDK_TRY(INETR_SetDVRConfig(userID, NET_DVR_SET_COMPRESSCFG_EX, channel, &ex,
                                              sizeof ex));
            }
            // The main record is already stored on the device by now. An error returned from here
            // therefore concerns the event part alone, and the main settings are not rolled back.
            const Result e =
                INETR_SetDVRConfig(userID, NET_DVR_SET_EVENTCOMPCFG, channel, &event, sizeof event);
            if (!e.ok()) {
                SDK_LOG_ERR("NET_DVR_SET_EVENTCOMPCFG err[%d]", static_cast<int>(e.code()));
                if (e.code() != NET_DVR_ERR_NOT_SUPPORTED) {
                    return e;
                }
            }
            // Also reached when the device has no event record: the main part was stored, and the
            // request counts as successful.
            return kOk;
        }
        case Fallback::kCompressionEx: {
            NET_DVR_COMPRESSIONCFG old{};
            // Direction 0 fills old from the caller's record in buf, the reverse of the same call
            // in FallbackRead.
            NETSDK_TRY(FromRc(g_fConCompressioncfgToCompressioncfgex(
                &old, reinterpret_cast<NET_DVR_COMPRESSIONCFG_EX*>(buf), 0)));
            return INETR_SetDVRConfig(userID, NET_DVR_SET_COMPRESSCFG, channel, &old, sizeof old);
        }
        case Fallback::kDdnsV30:
            return DdnsWrite(userID, channel, buf);
        case Fallback::kUpgrade:
            // row.older names the read command, so the table must hold one whose write command is
            // the next number.
            return DowngradeAndWrite(userID, row.older + 1, channel,
                                     [&](uint8_t* old, int d) { return row.upgrade(old, buf, d); });
        case Fallback::kNone:
            break;
        default: {
            const Older o = OlderPair(row, u);
            if (o.up == nullptr) {
                break;
            }
            return DowngradeAndWrite(userID, o.command + 1, channel, [&](uint8_t* old, int d) {
                return o.up(old, buf, d, userID);
            });
        }
    }
    return Fail(NET_DVR_ERR_NOT_SUPPORTED);
}

}  // namespace netsdk::config
