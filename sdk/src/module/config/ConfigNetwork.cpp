// Network records: the old record with two interfaces, the V30 record, the
// multi-card record, further addresses, the network-application record and
// the network-use information, with the two upgrades between caller records.
// Every IPv4 address of these records is in reversed order on the wire.
#include <cstring>
#include <memory>
#include <new>

#include <netsdk/NetSdk.h>
#include "base/usercontrol/UserCtrl.h"
#include "module/config/ConfigHelpers.h"
#include "module/config/ConfigRecords.h"

namespace netsdk::config {

namespace {

// Describes the device's network records as constexpr tables and leaves the byte work to shared
// helpers. A Field pairs a wire offset with a caller offset, a Record joins fields with the sizes
// of both sides, and the wire converters each hand one Record to Convert. An Upgrade instead maps
// one caller record to a newer one, and RunUpgrade applies it in either direction. The upgrade
// from the old record also exchanges commands with the device, because neither caller record holds
// all that the other needs. NetworkRecords lists the wire converters beside their records.
constexpr bool kRev = true;

// ------------------------------------------------------------ old record

constexpr Field kIfaceFields[] = {Ipv4(0, 0, kRev), Ipv4(4, 16, kRev), U32(8, 32), U16(12, 36),
                                  Bytes(16, 38, 6)};
// An Ipv4 field takes 4 bytes on the wire and 16 characters of text in the caller's record, so the
// second address sits at wire 4 but at caller 16. Wire bytes 22 and 23 have no field.
constexpr Record kIface{"NET_DVR_ETHERNET", 24, 44, 0, kIfaceFields};
CONFIG_RECORD_CHECKS(kIface, 24, 44);

// Offsets are worked out for each side: the two interfaces end at wire 4 + 2 * 24 = 52 and at
// caller 4 + 2 * 44 = 92. The order differs as well: the u16 at wire 58 goes to caller 372, behind
// all the texts, while its wire neighbour at 56 goes to caller 108.
constexpr Field kNetFields[] = {Sub(4, 4, kIface).Times(2, 24, 44),
                                Ipv4(52, 92, kRev),
                                U16(56, 108),
                                U16(58, 372),
                                Ipv4(60, 110, kRev),
                                Ipv4(64, 126, kRev),
                                Ipv4(68, 142, kRev),
                                Ipv4(72, 158, kRev),
                                Bytes(76, 174, 128),
                                U32(204, 304),
                                Bytes(208, 308, 32),
                                Bytes(240, 340, 16),
                                Ipv4(260, 356, kRev)};
constexpr Record kNet{"NET_DVR_NETCFG", 264, 376, kStandard, kNetFields};
CONFIG_RECORD_CHECKS(kNet, 264, 376);

// ------------------------------------------------------------ V30 record

constexpr Field kIfaceV30Fields[] = {Addr(0, 0, kRev), Addr(24, 144, kRev), U32(48, 288),
                                     U16(52, 292),     U16(54, 294),        Bytes(56, 296, 6)};
// An Addr field spans 24 wire bytes and 144 caller bytes, so two of them put the u32 at wire 48
// and caller 288.
constexpr Record kIfaceV30{"NET_DVR_ETHERNET_V30", 64, 304, 0, kIfaceV30Fields};
CONFIG_RECORD_CHECKS(kIfaceV30, 64, 304);

// The caller's u16 at 1404 has no place on the wire.
constexpr Field kNetV30Fields[] = {Sub(4, 4, kIfaceV30).Times(2, 64, 304),
                                   Addr(132, 612, kRev).Times(3, 24, 144),
                                   U16(204, 1044).Times(3, 2, 2),
                                   U8(210, 1050),
                                   Addr(220, 1052, kRev).Times(2, 24, 144),
                                   Bytes(268, 1340, 64),
                                   U16(334, 1406),
                                   Addr(340, 1408, kRev).Times(2, 24, 144),
                                   U32(388, 1696),
                                   Bytes(392, 1700, 48),
                                   Addr(444, 1748, kRev)};
// Times gives a count, the wire step and the caller step: three addresses from wire 132 and caller
// 612 end at 132 + 72 = 204 and 612 + 432 = 1044, where the u16 values start. Wire 211 to 219, 332
// to 333 and 440 to 443 have no field.
constexpr Record kNetV30{"NET_DVR_NETCFG_V30", 492, 1956, kStandard, kNetV30Fields};
CONFIG_RECORD_CHECKS(kNetV30, 492, 1956);

// ------------------------------------------------------------ multi-card record

constexpr Field kCardFields[] = {Addr(0, 0, kRev),
                                 Addr(24, 144, kRev),
                                 U32(48, 288),
                                 U16(54, 294),
                                 Bytes(56, 296, 6),
                                 U8(64, 304),
                                 Addr(68, 308, kRev).Times(3, 24, 144)};
// Unlike kIfaceV30, a card has no field at wire 52 and caller 292. kV30ToMulti therefore takes
// that u16 to the part of the multi-card record that the cards share.
constexpr Record kCard{"NET_DVR_NETCFG_CARD", 140, 740, 0, kCardFields};
CONFIG_RECORD_CHECKS(kCard, 140, 740);

// Four cards end at wire 8 + 4 * 140 = 568 and caller 8 + 4 * 740 = 2968, where the shared part
// begins. A change to the size of kCard moves every offset after the cards.
constexpr Field kNetMultiFields[] = {U8(4, 4),
                                     U8(5, 5),
                                     Sub(8, 8, kCard).Times(4, 140, 740),
                                     Addr(568, 2968, kRev).Times(3, 24, 144),
                                     U16(640, 3400).Times(3, 2, 2),
                                     Bytes(646, 3406, 64),
                                     U16(710, 3470).Times(3, 2, 2),
                                     Addr(724, 3482, kRev),
                                     U32(748, 3628),
                                     Bytes(752, 3632, 48),
                                     Addr(804, 3680, kRev)};
constexpr Record kNetMulti{"NET_DVR_NETCFG_MULTI", 852, 3848, kStandard, kNetMultiFields};
CONFIG_RECORD_CHECKS(kNetMulti, 852, 3848);

// ------------------------------------------------------------ small records

constexpr Field kNetOtherFields[] = {Ipv4(4, 4, kRev), Ipv4(8, 20, kRev), Bytes(12, 36, 32)};
// Each address is 12 bytes longer as text, so the 32 bytes at wire 12 land at caller 12 + 24 = 36,
// and 44 wire bytes become 68.
constexpr Record kNetOther{"NET_DVR_NETCFG_OTHER", 44, 68, kStandard, kNetOtherFields};
CONFIG_RECORD_CHECKS(kNetOther, 44, 68);

// The 80 bytes from wire 8 land at caller 20, two u16 among them swapped.
constexpr Field kNetAppFields[] = {Ipv4(4, 4, kRev),
                                   Bytes(8, 20, 64),
                                   U16(72, 84),
                                   Bytes(74, 86, 4),
                                   Hook(78, 90, 2, 2, NtpPortHook),
                                   Bytes(80, 92, 8),
                                   Bytes(88, 100, 128),
                                   Bytes(216, 228, 464)};
// The single address text makes the caller's record 12 bytes longer, 692 against 680, and shifts
// every later field by 12. The u16 at wire 78 needs a hook instead of U16 because reading it may
// replace the value.
constexpr Record kNetApp{"NET_DVR_NETAPPCFG", 680, 692, kStandard, kNetAppFields};
CONFIG_RECORD_CHECKS(kNetApp, 680, 692);

// 16 wire bytes without a length word; the caller record has its dwSize.
constexpr Field kNetUsingFields[] = {U32(0, 4).Times(4, 4, 4)};
// The four words land at caller 4 to 19, behind the length word. Caller 20 to 51 has no field.
constexpr Record kNetUsing{"NET_DVR_DEVICE_NET_USING_INFO", 16, 52, kCallerLen | kClearGet | kNoSet,
                           kNetUsingFields};
CONFIG_RECORD_CHECKS(kNetUsing, 16, 52);

// ------------------------------------------------------------ old to V30

constexpr Copy kOldToV30Copies[] = {
    {0, 4 + 38, 4 + 296, 6, 2, 44, 304},   // MAC addresses
    {0, 4 + 32, 4 + 288, 4, 2, 44, 304},   // the u32 of each interface
    {0, 4 + 36, 4 + 292, 2, 2, 44, 304},   // the u16 of each interface
    {0, 4, 4, 16, 2, 44, 304},             // IPv4 texts
    {0, 4 + 16, 4 + 144, 16, 2, 44, 304},  // mask texts
    {0, 92, 900, 16},
    {0, 108, 1048, 2},
    {0, 110, 1340, 16},
    {0, 372, 1406, 2},
    {0, 126, 1408, 16},
    {0, 142, 1552, 16},
    {0, 304, 1696, 68}};
// These V30 values have no source in the old record: 1500 goes to caller 298 and, 304 further on,
// to 602, then 0xFF to 1050 and 7070 to 1404.
constexpr Fill kOldToV30Fills[] = {
    {4 + 294, 2, 1500, 2, 304, 2}, {1050, 1, 0xFF}, {1404, 2, 7070, 1, 0, 2}};
// A copy names the old offset, the V30 offset and the size; repeated ones add a count and both
// strides. The last copy moves 68 bytes in one run because a u32, 32 bytes, 16 bytes and an
// address text (4 + 32 + 16 + 16) follow each other in both records. Old bytes 158 to 301 have no
// copy here; g_fConNetcfgAndDnsToNewNetcfg fills them.
constexpr Upgrade kOldToV30{"network old to V30", 1, {376, 0}, 1956, kUpStandard, kOldToV30Copies,
                            kOldToV30Fills};
CONFIG_UPGRADE_CHECKS(kOldToV30);

constexpr uint32_t kDevGetNetApp = 0x20110;
constexpr uint32_t kDevSetNetApp = 0x20111;
constexpr uint32_t kDevGetNet = 0x20100;
// This and kNetWire must stay equal to the wire sizes of kNetApp and kNet: they size the scratch
// buffers, and ReadWholeRecord accepts a reply of exactly that length only.
constexpr uint32_t kNetAppWire = 680;
constexpr uint32_t kNetWire = 264;
// Caller offset of the first of the two addresses that kNetV30 maps from wire 220. No copy in
// kOldToV30 supplies it.
constexpr uint32_t kV30DnsText = 1052;

// Returns a zeroed buffer, or null when memory runs out. The nothrow form matters because the
// calling routine is noexcept: an exception there would end the process instead of giving an error
// code.
std::unique_ptr<uint8_t[]> Scratch(uint32_t n) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]());
}

// ------------------------------------------------------------ V30 to multi-card

// The V30 record is the older side.
constexpr Copy kV30ToMultiCopies[] = {
    {0, 4, 8, 288, 2, 304, 740},            // address and mask of interfaces 0 and 1
    {0, 4 + 288, 8 + 288, 4, 2, 304, 740},  // their u32
    {0, 4 + 294, 8 + 294, 2, 2, 304, 740},  // their second u16
    {0, 4 + 296, 8 + 296, 6, 2, 304, 740},  // MAC addresses
    {0, 1050, 8 + 304, 1},                  // card 0's u8
    {0, 1552, 8 + 308, 144},
    {0, 1052, 8 + 452, 144},
    {0, 1196, 8 + 596, 144},
    {0, 296, 3472, 2},  // interface 0's first u16
    {0, 612, 2968, 144, 3, 144, 144},
    {0, 1044, 3400, 2, 3, 2, 2},
    {0, 1340, 3406, 64},
    {0, 1404, 3470, 2},
    {0, 1406, 3474, 2},
    {0, 1408, 3482, 144},
    {0, 1696, 3628, 196}};
constexpr Fill kV30ToMultiFills[] = {{4, 1, 0}, {5, 1, 1}};
// Only cards 0 and 1 receive interface data. Card 0 also takes the V30 addresses at 1552, 1052 and
// 1196 as its three further addresses, in that order. Of the interfaces' first u16 only that of
// interface 0 is copied. The closing run of 196 bytes is a u32, 48 bytes and one address (4 + 48 +
// 144).
constexpr Upgrade kV30ToMulti{"network V30 to multi-card",
                              1,
                              {1956, 0},
                              3848,
                              kUpStandard,
                              kV30ToMultiCopies,
                              kV30ToMultiFills};
CONFIG_UPGRADE_CHECKS(kV30ToMulti);

}  // namespace

// ------------------------------------------------------------ routines

ConvRc NtpPortHook(uint8_t* w, uint8_t* c, int direction) {
    // Reading turns port 0 into 123, the standard NTP port. Writing sends the caller's value
    // unchanged, 0 included, so a record that is read and written back sends 123 where the device
    // had 0.
    if (direction != kCallerToDevice) {
        const uint16_t port = GetBE16(w);
        StoreHost16(c, port == 0 ? 123 : port);
    } else {
        PutBE16(w, LoadHost16(c));
    }
    return kConvOk;
}

// Succeeds only when the reply fills the buffer exactly, since the callers then use fixed wire
// offsets in it.
Result ReadWholeRecord(int userID, uint32_t command, uint8_t* buf, uint32_t len) noexcept {
    uint32_t got = 0;
    const Result r = SimpleCommandToDvr(userID, command, nullptr, 0, 0, buf, len, &got);
    // A reply too large for the buffer is not returned as its own error: it falls through and ends
    // as a version mismatch, like a reply that is too short. Other failures keep their own code.
    if (!r.ok() && r.code() != NET_DVR_ERR_BUFFER_TOO_SMALL) {
        return r;
    }
    return r.ok() && got == len ? kOk : Fail(NET_DVR_ERR_VERSION_MISMATCH);
}

ConvRc g_fConNetStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kNet, wire, caller, direction);
}
ConvRc g_fConV30NetCfg(void* wire, void* caller, int direction) noexcept {
    return Convert(kNetV30, wire, caller, direction);
}
ConvRc g_fConMultiCardNetCfg(void* wire, void* caller, int direction) noexcept {
    return Convert(kNetMulti, wire, caller, direction);
}
ConvRc g_fConNetStru_Other(void* wire, void* caller, int direction, uint32_t) noexcept {
    return Convert(kNetOther, wire, caller, direction);
}
ConvRc g_fConNETAPPStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kNetApp, wire, caller, direction);
}
ConvRc DevNetUsingInfoConvert(void* wire, void* caller, int direction) noexcept {
    return Convert(kNetUsing, wire, caller, direction);
}

// Any direction but kCallerToDevice builds the V30 record from the old one; kCallerToDevice goes
// back from V30 to old. The table's copies run first, then the device supplies or receives what
// the copies do not cover.
ConvRc g_fConNetcfgAndDnsToNewNetcfg(void* old, void* v30, int direction, int userID) noexcept {
    void* olds[] = {old};
    const ConvRc rc = RunUpgrade(kOldToV30, olds, v30, direction);
    if (rc != kConvOk) {
        return rc;
    }
    auto* n = static_cast<uint8_t*>(v30);
    auto* o = static_cast<uint8_t*>(old);
    auto netApp = Scratch(kNetAppWire);
    auto net = Scratch(kNetWire);
    // Both buffers are obtained before the direction is tested, so a lack of memory gives an error
    // in either direction, after the copies have already been made.
    if (!netApp || !net) {
        return NET_DVR_ERR_RESOURCE;
    }
    char* dns = reinterpret_cast<char*>(n + kV30DnsText);
    if (direction != kCallerToDevice) {
        // The DNS address lives in the network-application record; a device
        // that cannot give it leaves the text empty.
        if (ReadWholeRecord(userID, kDevGetNetApp, netApp.get(), kNetAppWire).ok()) {
            ipv4Convert(netApp.get() + 4, dns, kDeviceToCaller, 1);
        }
        return kConvOk;
    }
    // An empty text is no address: it is not written (it would send 0.0.0.0).
    if (strnlen(dns, kIpv4TextLen) != 0) {
        // The device takes this record only as a whole here, so it is read, changed in the 4
        // address bytes at wire 4 and sent back. The other bytes stay in wire form and return as
        // they came.
        Result r = ReadWholeRecord(userID, kDevGetNetApp, netApp.get(), kNetAppWire);
        if (r.ok()) {
            ipv4Convert(netApp.get() + 4, dns, kCallerToDevice, 1);
            r = SimpleCommandToDvr(userID, kDevSetNetApp, netApp.get(), kNetAppWire, 0, nullptr, 0,
                                   nullptr);
        }
        if (!r.ok()) {
            return r.code();
        }
    }
    // What the V30 record lacks comes from the device's current settings.
    const Result r = ReadWholeRecord(userID, kDevGetNet, net.get(), kNetWire);
    if (!r.ok()) {
        return r.code();
    }
    // Old 174 and 158 are the places that kNetFields gives to wire 76 and 72. This has to follow
    // RunUpgrade, which fills the rest of the old record.
    std::memcpy(o + 174, net.get() + 76, 128);
    ipv4Convert(net.get() + 72, reinterpret_cast<char*>(o + 158), kDeviceToCaller, 1);
    return kConvOk;
}

ConvRc g_fConNetcfgMultiToV30(void* v30, void* multi, int direction) noexcept {
    void* olds[] = {v30};
    return RunUpgrade(kV30ToMulti, olds, multi, direction);
}

std::span<const RecordEntry> NetworkRecords() noexcept {
    // Drops the unused fourth parameter so that the routine fits the three-argument form of the
    // table.
    static constexpr auto other = [](void* w, void* c, int d) noexcept {
        return g_fConNetStru_Other(w, c, d, 0);
    };
    // Static storage keeps the entries alive after the return, which the span needs because it
    // does not own them.
    static const RecordEntry entries[] = {
        {"g_fConNetStru", &kNet, g_fConNetStru},
        {"g_fConV30NetCfg", &kNetV30, g_fConV30NetCfg},
        {"g_fConMultiCardNetCfg", &kNetMulti, g_fConMultiCardNetCfg},
        {"g_fConNetStru_Other", &kNetOther, other},
        {"g_fConNETAPPStru", &kNetApp, g_fConNETAPPStru},
        {"DevNetUsingInfoConvert", &kNetUsing, DevNetUsingInfoConvert},
    };
    return entries;
}

}  // namespace netsdk::config
