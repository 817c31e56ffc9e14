// Records of the device's network services: e-mail (three generations), the
// NTP client, the DDNS client (three generations, with upgrades from the EX
// record, the network-application record and the old network record), SNMP
// and network storage. IPv4 addresses are in reversed order on the wire.
#include <cstring>

#include <netsdk/NetSdk.h>
#include "base/usercontrol/UserCtrl.h"
#include "module/config/ConfigHelpers.h"
#include "module/config/ConfigRecords.h"

namespace netsdk::config {

namespace {

// Moves network service settings between the device's wire records and the caller's structures,
// and between older and newer caller structures. The layouts are constant field tables that give a
// wire offset and a caller offset, and the converters hand their table to Convert with both
// buffers and a direction. The upgrades pass copy and fill tables to RunUpgrade, except the two
// DDNS upgrades written by hand. One of those reads and writes the device itself and so needs a
// user ID. ServiceRecords lists the wire converters, but not the upgrades, for lookup by name.
constexpr bool kRev = true;

// ------------------------------------------------------------ e-mail

constexpr Field kEmailParaFields[] = {Bytes(0, 0, 7 * 64)};
// The seven 64-byte blocks cover 448 bytes; the last 16 of the 464 belong to no field.
constexpr Record kEmailPara{"NET_DVR_EMAILPARA", 464, 464, kPlain, kEmailParaFields};
CONFIG_RECORD_CHECKS(kEmailPara, 464, 464);

constexpr Field kEmailCfgFields[] = {Bytes(4, 4, 340)};
constexpr Record kEmailCfg{"NET_DVR_EMAILCFG", 344, 344, kStandard, kEmailCfgFields};
CONFIG_RECORD_CHECKS(kEmailCfg, 344, 344);

constexpr Field kReceiverFields[] = {Bytes(0, 0, 32 + 48)};
// A receiver takes 96 bytes on the wire but 80 for the caller, because the last 16 wire bytes have
// no counterpart. The two strides in the V30 table must stay different for this reason.
constexpr Record kReceiver{"NET_DVR_EMAIL_RECEIVER", 96, 80, 0, kReceiverFields};
CONFIG_RECORD_CHECKS(kReceiver, 96, 80);
// The wire record leaves 16 spare bytes after each of the first three texts, so the offsets drift
// apart: 148 becomes 164, then 196 becomes 228. The receivers end at 292 + 3 * 96 = 580 on the
// wire and 244 + 3 * 80 = 484 for the caller, where the next field starts.
constexpr Field kEmailV30Fields[] = {Bytes(4, 4, 144),
                                     Bytes(164, 148, 48),
                                     Bytes(228, 196, 16),
                                     Bytes(244, 212, 32),
                                     Sub(292, 244, kReceiver).Times(3, 96, 80),
                                     Bytes(580, 484, 4),
                                     U16(584, 488)};
constexpr Record kEmailV30{"NET_DVR_EMAILCFG_V30", 660, 564, kStandard, kEmailV30Fields};
CONFIG_RECORD_CHECKS(kEmailV30, 660, 564);

// ------------------------------------------------------------ NTP, DDNS

constexpr Field kNtpFields[] = {Bytes(0, 0, 64), U16(64, 64), Bytes(66, 66, 3),
                                Hook(70, 70, 2, 2, NtpPortHook)};
constexpr Record kNtp{"NET_DVR_NTPPARA", 80, 80, kPlain, kNtpFields};
CONFIG_RECORD_CHECKS(kNtp, 80, 80);

constexpr Field kDdnsFields[] = {Bytes(0, 0, 32 + 16 + 64), U8(112, 112)};
constexpr Record kDdns{"NET_DVR_DDNSPARA", 128, 128, kPlain, kDdnsFields};
CONFIG_RECORD_CHECKS(kDdns, 128, 128);

constexpr Field kDdnsExFields[] = {U8(0, 0), U8(1, 1), U16(2, 2), Bytes(4, 4, 192)};
constexpr Record kDdnsEx{"NET_DVR_DDNSPARA_EX", 196, 196, kPlain, kDdnsExFields};
CONFIG_RECORD_CHECKS(kDdnsEx, 196, 196);

// These offsets describe a server entry within the caller's V30 record. The hand-written upgrades
// compute addresses from them, so they must agree with the entry table below.
constexpr uint32_t kServerCount = 10;
constexpr uint32_t kServer = 188;
constexpr uint32_t kServerFirst = 4;
constexpr uint32_t kServerPort = 176;
constexpr uint32_t kServerAddress = 112;

constexpr Field kServerFields[] = {Bytes(0, 0, 176), U16(176, 176), Bytes(178, 178, 10)};
constexpr Record kServerEntry{"NET_DVR_DDNS", 188, 188, 0, kServerFields};
CONFIG_RECORD_CHECKS(kServerEntry, 188, 188);
constexpr Field kDdnsV30Fields[] = {U8(0, 0), U8(1, 1),
                                    Sub(4, 4, kServerEntry).Times(kServerCount, 188, 188)};
// Ten entries of 188 bytes after the first four end at 1884; the 16 bytes up to 1900 are not
// converted.
constexpr Record kDdnsV30{"NET_DVR_DDNSPARA_V30", 1900, 1900, kPlain, kDdnsV30Fields};
CONFIG_RECORD_CHECKS(kDdnsV30, 1900, 1900);

// ------------------------------------------------------------ SNMP

// Texts end at their first zero byte. Reading checks the length word and
// leaves the caller's other bytes; writing neither checks nor clears.
constexpr Field kSnmpFields[] = {U8(4, 4),           U8(5, 5),           U8(6, 6),
                                 U16(10, 10),        Bytes(12, 12, 128), U16(140, 140),
                                 Text(144, 144, 32), Bytes(176, 176, 3), Text(184, 184, 16),
                                 Text(200, 200, 16), Text(216, 216, 32), Bytes(248, 248, 3),
                                 Text(256, 256, 16), Text(272, 272, 16)};
constexpr Record kSnmp{"NET_DVR_SNMPCFG_V30", 320, 320, kLenWord | kCheckGet, kSnmpFields};
CONFIG_RECORD_CHECKS(kSnmp, 320, 320);

// ------------------------------------------------------------ network storage

constexpr Field kNfsEntryFields[] = {Ipv4(0, 0, kRev), Bytes(4, 16, 128)};
// The address is 4 bytes on the wire and a 16-byte text for the caller, which moves all that
// follows. Entry 1 therefore starts at 4 + 132 = 136 on the wire and at 4 + 144 = 148 for the
// caller.
constexpr Record kNfsEntry{"NET_DVR_SINGLE_NFS", 132, 144, 0, kNfsEntryFields};
CONFIG_RECORD_CHECKS(kNfsEntry, 132, 144);
constexpr Field kNfsFields[] = {Sub(4, 4, kNfsEntry).Times(8, 132, 144)};
constexpr Record kNfs{"NET_DVR_NFSCFG", 1060, 1156, kStandard, kNfsFields};
CONFIG_RECORD_CHECKS(kNfs, 1060, 1156);

constexpr Field kDiskEntryFields[] = {U8(0, 0),         Bytes(1, 1, 3),
                                      Addr(4, 4, kRev), Bytes(28, 148, 128),
                                      U16(156, 276),    Bytes(158, 278, 66)};
// The address field spans 24 wire bytes (4 to 28) and 144 caller bytes (4 to 148), so every later
// field lies 120 bytes further on in the caller's entry.
constexpr Record kNetDiskEntry{"NET_DVR_SINGLE_NET_DISK_INFO", 224, 344, 0, kDiskEntryFields};
CONFIG_RECORD_CHECKS(kNetDiskEntry, 224, 344);
constexpr Field kNetDiskFields[] = {Sub(4, 4, kNetDiskEntry).Times(16, 224, 344)};
constexpr Record kNetDisk{"NET_DVR_NET_DISKCFG", 3588, 5508, kStandard, kNetDiskFields};
CONFIG_RECORD_CHECKS(kNetDisk, 3588, 5508);

// ------------------------------------------------------------ upgrades

constexpr Copy kEmailCopies[] = {{0, 4, 4, 144},    {0, 308, 148, 32}, {0, 148, 244, 32},
                                 {0, 212, 276, 48}, {0, 180, 324, 32}, {0, 260, 356, 48},
                                 {0, 341, 485, 1},  {0, 342, 484, 1},  {0, 343, 486, 1}};
// The old record keeps both receiver names together and then both addresses, while V30 keeps name
// and address side by side. Old 148 and 212 thus build receiver 0 at 244, and old 180 and 260
// build receiver 1 at 324. Receiver 2 at 404 has no source. Old bytes 341 and 342 change places on
// the way to 485 and 484.
constexpr Upgrade kEmailToV30{"e-mail to V30", 1, {344, 0}, 564, kUpStandard, kEmailCopies, {}};
CONFIG_UPGRADE_CHECKS(kEmailToV30);

// Network-application record and DDNS V30: the address text and the three
// texts of server entry 2; byte 1 names that entry's server type.
constexpr uint32_t kNetAppEntry = kServerFirst + 2 * kServer;
// With kNetAppEntry at 4 + 2 * 188 = 380, the address text lands at 380 + 112 = 492. The fill
// after this table sets byte 1 to 2, which must go on naming the same entry as kNetAppEntry.
constexpr Copy kNetAppCopies[] = {{0, 212, 0, 1},
                                  {0, 100, kNetAppEntry, 32},
                                  {0, 132, kNetAppEntry + 32, 16},
                                  {0, 148, kNetAppEntry + 48, 64},
                                  {0, 4, kNetAppEntry + kServerAddress, 16}};
constexpr Fill kNetAppFills[] = {{1, 1, 2}};
constexpr Upgrade kNetAppToDdns{
    "network application to DDNS", 1, {692, 0}, 1900, 0, kNetAppCopies, kNetAppFills};
CONFIG_UPGRADE_CHECKS(kNetAppToDdns);

// The old network wire record and the DDNS address it holds (at 60, reversed).
constexpr uint32_t kDevGetNet = 0x20100;
constexpr uint32_t kDevSetNet = 0x20101;
// The size of the whole wire record; the work buffer of g_fConNetCfgToDdnsV30 must hold at least
// this much.
constexpr uint32_t kNetWire = 264;
constexpr uint32_t kNetDdnsAddress = 60;

constexpr Copy kNfsCopies[] = {{0, 4 + 16, 4 + 148, 128, 8, 144, 344},
                               {0, 4, 4 + 4, 16, 8, 144, 344}};
// Only disks of type 0 fit the old record.
ConvRc RefuseOtherDisks(const uint8_t* disks) {
    for (uint32_t k = 0; k < 8; ++k) {
        // The type is the first byte of an entry, so disk 1 is tested at 4 + 344 = 348. The loop
        // stops at eight because the old record has room for only eight entries.
        if (disks[4 + 344 * k] != 0) {
            return NET_DVR_ERR_PARAMETER;
        }
    }
    return kConvOk;
}
constexpr Upgrade kNfsToDisks{
    "NFS to network disks", 1, {1156, 0}, 5508, kUpStandard, kNfsCopies, {}, RefuseOtherDisks};
CONFIG_UPGRADE_CHECKS(kNfsToDisks);

}  // namespace

// As in the other converters here, wire comes before caller, and direction decides which of the
// two is the source.
ConvRc g_fConEMAILStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kEmailPara, wire, caller, direction);
}
ConvRc g_fConUTCEmailCfg(void* wire, void* caller, int direction) noexcept {
    return Convert(kEmailCfg, wire, caller, direction);
}
ConvRc g_fConEmailCfgStru(void* wire, void* caller, int direction, uint32_t) noexcept {
    return Convert(kEmailV30, wire, caller, direction);
}
ConvRc g_fConNTPStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kNtp, wire, caller, direction);
}
ConvRc g_fConDDNSStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kDdns, wire, caller, direction);
}
ConvRc g_fConDDNSEXStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kDdnsEx, wire, caller, direction);
}
ConvRc g_fConDDNSV30Stru(void* wire, void* caller, int direction) noexcept {
    return Convert(kDdnsV30, wire, caller, direction);
}
ConvRc g_fConSnmpV30CfgStru(void* wire, void* caller, int direction) noexcept {
    return Convert(kSnmp, wire, caller, direction);
}
ConvRc g_fConNfsCfg(void* wire, void* caller, int direction) noexcept {
    return Convert(kNfs, wire, caller, direction);
}
ConvRc g_fConV30NfsCfg(void* wire, void* caller, int direction) noexcept {
    return Convert(kNetDisk, wire, caller, direction);
}

// RunUpgrade takes an array of old records, since an upgrade may name more than one; this one has
// a single source of 344 bytes.
ConvRc g_fConEmailToEmailV30(void* old, void* v30, int direction) noexcept {
    void* olds[] = {old};
    return RunUpgrade(kEmailToV30, olds, v30, direction);
}

ConvRc g_fConNetAppToDdnsV30(void* netApp, void* v30, int direction) noexcept {
    void* olds[] = {netApp};
    return RunUpgrade(kNetAppToDdns, olds, v30, direction);
}

// Both buffers are caller records, so the port is copied as it stands, without a byte-order
// change. Towards V30 the EX fields fill the one server entry that the type selects. Towards EX
// only that entry is carried and the other nine are left behind.
ConvRc g_fConDdnsExToDdnsV30(void* ex, void* v30, int direction) noexcept {
    auto* e = static_cast<uint8_t*>(ex);
    auto* v = static_cast<uint8_t*>(v30);
    // The V30 record has ten server entries; a type beyond them names none.
    const uint8_t type = direction != kCallerToDevice ? e[0] : v[1];
    // This check comes before the first write, so a refused type leaves both records as they were.
    // Type 10 would put the entry at 1884 and its end at 2072, past the 1900-byte record.
    if (type >= kServerCount) {
        return NET_DVR_ERR_PARAMETER;
    }
    // For type 2 the entry starts at 4 + 2 * 188 = 380, and its port lies at 556.
    uint8_t* entry = v + kServerFirst + type * kServer;
    struct Pair {
        uint32_t ex, entry, len;
    };
    // The port, then the texts at EX 4, 36, 52 and 116; EX 180 is not carried.
    constexpr Pair kPairs[] = {
        {2, kServerPort, 2}, {4, 0, 32}, {36, 32, 16}, {52, 48, 64}, {116, kServerAddress, 64}};
    if (direction != kCallerToDevice) {
        // Clearing first leaves the nine entries that were not selected as zeros.
        std::memset(v, 0, 1900);
        // The first two bytes have opposite meanings in the two records: the type is byte 0 in EX
        // and byte 1 in V30.
        v[0] = e[1];
        v[1] = e[0];
        for (const Pair& p : kPairs) {
            std::memcpy(entry + p.entry, e + p.ex, p.len);
        }
    } else {
        // EX bytes 180 to 195 have no source and stay zero from this clearing.
        std::memset(e, 0, 196);
        e[0] = v[1];
        e[1] = v[0];
        for (const Pair& p : kPairs) {
            std::memcpy(e + p.ex, entry + p.entry, p.len);
        }
    }
    return kConvOk;
}

// Unlike the other upgrades this one talks to the device: work is a scratch buffer for the old
// network wire record, not a caller record. Only server entry 0 is used, so its address text lies
// at 4 + 112 = 116.
ConvRc g_fConNetCfgToDdnsV30(void* work, void* v30, int direction, int userID) noexcept {
    auto* w = static_cast<uint8_t*>(work);
    auto* v = static_cast<uint8_t*>(v30);
    char* text = reinterpret_cast<char*>(v + kServerFirst + kServerAddress);
    if (direction != kCallerToDevice) {
        std::memset(v, 0, 1900);
        // A failed read and a zero address both end in a cleared record and kConvOk, so the caller
        // sees no error from the read. The zero test gives the same answer in either byte order,
        // so the raw wire bytes can be compared.
        if (ReadWholeRecord(userID, kDevGetNet, w, kNetWire).ok() &&
            LoadHost32(w + kNetDdnsAddress) != 0) {
            v[0] = 1;
            v[1] = 0;
            ipv4Convert(w + kNetDdnsAddress, text, kDeviceToCaller, 1);
            // The port is this fixed number, not a value from the wire record, and is stored in
            // host order because v is a caller record.
            StoreHost16(v + kServerFirst + kServerPort, 7070);
        }
        return kConvOk;
    }
    // The current record is read first because the write sends all 264 bytes; without the read,
    // the settings other than the address would be overwritten with whatever work held. If the
    // read fails, nothing is written.
    Result r = ReadWholeRecord(userID, kDevGetNet, w, kNetWire);
    if (r.ok()) {
        // Only the address is taken from the V30 record; its first two bytes and its port do not
        // reach the device.
        ipv4Convert(w + kNetDdnsAddress, text, kCallerToDevice, 1);
        r = SimpleCommandToDvr(userID, kDevSetNet, w, kNetWire, 0, nullptr, 0, nullptr);
    }
    return r.ok() ? kConvOk : r.code();
}

ConvRc g_fConNfsToNewNfsCfg(void* old, void* disks, int direction) noexcept {
    void* olds[] = {old};
    return RunUpgrade(kNfsToDisks, olds, disks, direction);
}

std::span<const RecordEntry> ServiceRecords() noexcept {
    // The table's function type has three parameters, so this wrapper supplies the fourth, which
    // g_fConEmailCfgStru ignores.
    static constexpr auto emailV30 = [](void* w, void* c, int d) noexcept {
        return g_fConEmailCfgStru(w, c, d, 0);
    };
    // The array is static because the returned span only points to it and must stay valid after
    // the call.
    static const RecordEntry entries[] = {
        {"g_fConEMAILStru", &kEmailPara, g_fConEMAILStru},
        {"g_fConUTCEmailCfg", &kEmailCfg, g_fConUTCEmailCfg},
        {"g_fConEmailCfgStru", &kEmailV30, emailV30},
        {"g_fConNTPStru", &kNtp, g_fConNTPStru},
        {"g_fConDDNSStru", &kDdns, g_fConDDNSStru},
        {"g_fConDDNSEXStru", &kDdnsEx, g_fConDDNSEXStru},
        {"g_fConDDNSV30Stru", &kDdnsV30, g_fConDDNSV30Stru},
        {"g_fConSnmpV30CfgStru", &kSnmp, g_fConSnmpV30CfgStru},
        {"g_fConNfsCfg", &kNfs, g_fConNfsCfg},
        {"g_fConV30NfsCfg", &kNetDisk, g_fConV30NfsCfg},
    };
    return entries;
}

}  // namespace netsdk::config
