// The configuration records of the network, picture, alarm, user, device,
// service and IP-camera families through the exports against the
// simulated device: each served command reads and writes the device
// command its version picks with the simulator's own bytes in both
// directions, the fallback chains of older devices, the old network record
// with the network-application record behind it, DDNS through its three
// fallbacks, user names scrambled on the wire, and refusals before traffic.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "config_support.h"
#include "devsim_client.h"
#include "login_support.h"

using configtest::BEChannel;
using configtest::Bytes;
using configtest::Json;
using logintest::Sim;

namespace {

// User names and a password of the device's user records: never in the log.
constexpr const char* kOpsUser = "ops_Tq47xV";
// Ten characters long: the V30 user test compares ten stored bytes, or twenty hex digits, so
// another length means changing those literals too. It must also differ from kOpsUser, since one
// name given twice in a record is refused with 79.
constexpr const char* kOpsUserNew = "ops_Wm62rK";
constexpr const char* kOpsPassword = "Pw_ops_55Lz";

// The two versions are one apart and straddle the step to the V30 commands: public command 1000
// goes out as 0x110000 at kNew and as 0x20100 at kOld.
constexpr uint32_t kNew = 0x0300209C;
constexpr uint32_t kOld = 0x0300209B;

// Reads in host byte order, so it suits the caller's records and not the wire. The copy avoids an
// unaligned access; off + 2 must lie within b, as nothing checks it.
uint16_t H16(const Bytes& b, size_t off) {
    uint16_t v;
    std::memcpy(&v, &b[off], 2);
    return v;
}
void Put16(Bytes& b, size_t off, uint16_t v) {
    std::memcpy(&b[off], &v, 2);
}
// Stops at the first zero byte or after max bytes, so a text that fills its field without a
// terminator still compares correctly. The whole field must lie inside b.
std::string TextAt(const Bytes& b, size_t off, size_t max) {
    return std::string(reinterpret_cast<const char*>(&b[off]),
                       strnlen(reinterpret_cast<const char*>(&b[off]), max));
}
Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Adds raw record access to the shared fixture. Device() makes the simulated device and returns
// the user handle that the exports take, while m_dev.id names the same device towards the
// simulator; a later Device() call moves both on.
class FamilyRequest : public configtest::ConfigFixture {
protected:
    // One simulator call returns both forms of the same record, wire first and caller second, so a
    // test can feed one side and expect the other without a converter of its own. The direction
    // matters because a get and a set are derived separately.
    std::pair<Bytes, Bytes> Encode(const char* routine, int seed, const char* direction) {
        const Json j = Sim().call(
            "config_encode",
            Json::object({{"record", routine}, {"seed", seed}, {"direction", direction}}));
        return {devsim::from_hex(j["wire"].as_string()), devsim::from_hex(j["caller"].as_string())};
    }
    // Puts wire bytes into the simulator as they are, where Store() sets named fields. Records
    // without a channel are kept under channel 0.
    void StoreHex(const char* record, const Bytes& wire, int channel) {
        Sim().call("config_set", Json::object({{"id", m_dev.id},
                                               {"record", record},
                                               {"channel", channel},
                                               {"hex", devsim::to_hex(wire)}}));
    }
    Bytes StoredHex(const char* record, int channel = 0) {
        return devsim::from_hex(Stored(record, channel)["hex"].as_string());
    }
    // Reads command into a record of size bytes; false with the error.
    bool Read(LONG u, uint32_t command, int channel, Bytes* out, uint32_t size) {
        // The filler makes bytes the SDK leaves unwritten differ from the expected record, and
        // lets a test see that a failed read did not touch the buffer. Earlier contents of out are
        // lost.
        out->assign(size, 0xCC);
        DWORD got = 0;
        const bool ok = NET_DVR_GetDVRConfig(u, command, channel, out->data(), size, &got) != 0;
        if (ok) {
            // Checked only on success; a mismatch is reported without ending the test, so the
            // caller still gets its record.
            EXPECT_EQ(got, size) << command;
        }
        return ok;
    }
    // The size passed is the vector's own, so in must be exactly as long as the public record. It
    // is not const because a set may correct the caller's record, which the picture limits test
    // relies on.
    bool Write(LONG u, uint32_t command, int channel, Bytes* in) {
        return NET_DVR_SetDVRConfig(u, command, channel, in->data(),
                                    static_cast<DWORD>(in->size())) != 0;
    }
    uint32_t SimpleXor() const { return logintest::Get().secrets().secrets().simple_xor; }
};

// ------------------------------------------------------------ the served rows

struct Row {
    // Each row is one public command at one device version. A command appears twice when the
    // version or a capability bit changes the device command or the wire form.
    uint32_t command;  // the read command; the write is the next one (1162 for 1161)
    uint32_t size;     // the public record
    uint32_t device;   // the device's read command; its write is one above
    // Without the four channel bytes in front: command 1002 has 1968 here and a write body of
    // 1972.
    uint32_t wireLen;
    // Whether the request carries a channel. The calls pass channel 2 for every row, so a false
    // here also proves that the number stays off the wire.
    bool channel;
    const char* routine;  // the simulator's name of the record
    const char* store;
    uint32_t version = kNew;
    // Capability fields of the simulated device, for commands that a version alone does not
    // decide.
    Json info = Json::object();
};

// Every row the device serves directly: the SDK's record read equals the
// simulator's caller form of the wire record it holds, and a caller record
// written becomes exactly the wire record the simulator derives from it.
TEST_F(FamilyRequest, EveryServedRowInBothDirections) {
    // With this bit command 1161 goes out as 0x111082; without it a device of the same version
    // gets 0x110000, as the chains below show.
    const Json multi = Json::object({{"support1", 0x08}});
    // With this bit command 6122 becomes 0x116119 with a channel in front; without it, 0x111050
    // and no channel.
    const Json byChannel = Json::object({{"support2", 0x10}});
    // Sizes on both sides are independent: most wire records are no longer than the public one,
    // but 1012 grows from 564 to 660 bytes and 1020 from 148 to 196. Command 104 is listed with
    // 532 wire bytes at kNew and with 196 at 0x010214CE.
    const Row rows[] = {
        {100, 132, 0x20000, 132, false, "g_fConDeviceStru", "device"},
        {1100, 180, 0x111008, 180, false, "g_fConDeviceV40Stru", "device_v40", 0x040028C1},
        {102, 376, 0x20100, 264, false, "g_fConNetStru", "net"},
        {244, 68, 0x20120, 44, false, "g_fConNetStru_Other", "net_other"},
        {1000, 1956, 0x110000, 492, false, "g_fConV30NetCfg", "net_v30"},
        {1161, 3848, 0x111082, 852, false, "g_fConMultiCardNetCfg", "net_multi", kNew, multi},
        {222, 692, 0x20110, 680, false, "g_fConNETAPPStru", "net_app"},
        {104, 868, 0x20200, 532, true, "g_fConPicStru", "pic"},
        {104, 868, 0x20200, 196, true, "g_fConPicStru_196", "pic_short", 0x010214CE},
        {200, 892, 0x20202, 556, true, "g_fConPicStru_EX", "pic_ex"},
        {1002, 7752, 0x110002, 1968, true, "g_fConV30PicCfg", "pic_v30"},
        {130, 212, 0x20230, 212, true, "g_fConShowString", "osd"},
        {238, 420, 0x20232, 420, true, "g_fConShowString_EX", "osd_ex"},
        {1030, 420, 0x110030, 420, true, "g_fConV30ShowString", "osd_v30"},
        {122, 36, 0x20240, 36, false, "g_fConVideoOutStru", "video_out"},
        {1028, 1372, 0x110028, 1372, false, "g_fConV30VideoOut", "video_out_v30"},
        {140, 92, 0x20260, 92, false, "g_fConAuxOutStru", "aux_out"},
        {1032, 356, 0x110032, 356, false, "g_fConV30AuxOutStru", "aux_out_v30"},
        {120, 24, 0x20250, 24, true, "g_fConPreviewStru", "preview"},
        {1044, 288, 0x110048, 288, true, "g_fConV30PreviewStru", "preview_v30"},
        {1104, 288, 0x1110CB, 288, true, "g_fConV30PreviewStru", "preview_v30"},
        {124, 5252, 0x20300, 1028, false, "g_fConUserStru", "users"},
        {202, 5444, 0x20302, 1220, false, "g_fConUserStru_EX", "users_ex"},
        {1006, 25348, 0x110006, 7812, false, "g_fConV30UserStru", "users_v30"},
        {114, 272, 0x20400, 272, true, "g_fConAlarmInStru", "alarm_in"},
        {1024, 1020, 0x110024, 876, true, "g_fConV30AlarmInCfg", "alarm_in_v30"},
        {116, 152, 0x20410, 152, true, "g_fConAlarmOutStru", "alarm_out"},
        {1026, 280, 0x110026, 280, true, "g_fConV30AlarmOutCfg", "alarm_out_v30"},
        {126, 132, 0x20420, 132, false, "g_fConExceptionStru", "exception"},
        {1034, 3204, 0x110034, 644, false, "g_fConV30ExceptionStru", "exception_v30"},
        {110, 400, 0x20500, 64, true, "g_fConDecoderStru", "decoder"},
        {110, 400, 0x20500, 64, true, "g_fConDecoderStru_raw", "decoder_raw", 0x0104155D},
        {1042, 784, 0x110046, 112, true, "g_fConV30DecoderStru", "decoder_v30"},
        {112, 152, 0x20510, 116, false, "g_fConSerialStru", "rs232"},
        {1036, 492, 0x110036, 240, false, "g_fConV30RS232Cfg", "rs232_v30"},
        {128, 68, 0x20600, 68, false, "g_fConZoneAndDSTStru", "zone"},
        {118, 24, 0x20610, 24, false, "ConvertTimeStru", "time"},
        {224, 80, 0x20620, 80, false, "g_fConNTPStru", "ntp"},
        {226, 128, 0x20630, 128, false, "g_fConDDNSStru", "ddns"},
        {274, 196, 0x20632, 196, false, "g_fConDDNSEXStru", "ddns_ex"},
        {1010, 1900, 0x110010, 1900, false, "g_fConDDNSV30Stru", "ddns_v30"},
        {228, 464, 0x20640, 464, false, "g_fConEMAILStru", "email_para"},
        {250, 344, 0x20642, 344, false, "g_fConUTCEmailCfg", "email"},
        {1012, 564, 0x110012, 660, false, "g_fConEmailCfgStru", "email_v30"},
        {230, 1156, 0x20650, 1060, false, "g_fConNfsCfg", "nfs"},
        {1038, 5508, 0x110038, 3588, false, "g_fConV30NfsCfg", "net_disk"},
        {1020, 148, 0x110020, 196, true, "g_fConCruisePara", "cruise"},
        {1050, 2564, 0x110156, 2564, false, "g_fConIpAlarmIncfg", "ip_alarm_in"},
        {1052, 1284, 0x110158, 1284, false, "g_fConIpAlarmOutcfg", "ip_alarm_out"},
        {1054, 4760, 0x111050, 4760, false, "g_fConHDcfg", "disks"},
        {6122, 4760, 0x111050, 4760, false, "g_fConHDcfg", "disks"},
        {6122, 4760, 0x116119, 4760, true, "g_fConHDcfg", "disks", kNew, byChannel},
        {1056, 1224, 0x111054, 328, false, "g_fConHDGroupcfg", "disk_groups"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.command << " at " << std::hex << r.version);
        // A device per row, so the request log starts empty and the counts below hold only this
        // row's traffic.
        const LONG u = Device(r.version, r.info);
        // The simulator keeps records without a channel under 0, although the SDK calls below
        // still ask for channel 2.
        const int ch = r.channel ? 2 : 0;
        auto [wire, caller] = Encode(r.routine, static_cast<int>(r.command), "get");
        StoreHex(r.store, wire, ch);
        Bytes got;
        ASSERT_TRUE(Read(u, r.command, 2, &got, r.size)) << NET_DVR_GetLastError();
        EXPECT_EQ(devsim::to_hex(got), devsim::to_hex(caller));
        auto reqs = Requests();
        // Exactly one request: the device command is picked from version and capabilities up
        // front, not found by trying newer ones first.
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(*reqs[0].command, r.device);
        EXPECT_EQ(reqs[0].body, r.channel ? BEChannel(2) : Bytes{});

        // Another seed than the read used, so a write that changed nothing would not pass by
        // finding the earlier bytes still in the store.
        auto [wire2, caller2] = Encode(r.routine, static_cast<int>(r.command) + 1, "set");
        const uint32_t write = r.command == 1161 ? 1162 : r.command + 1;
        ASSERT_TRUE(Write(u, write, 2, &caller2)) << NET_DVR_GetLastError();
        reqs = Requests();
        // The log was not cleared, so entry 0 is the read from above and entry 1 the write. A
        // third entry would mean the set read the device's record first, which these rows must not
        // do.
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(*reqs[1].command, r.device + 1);
        EXPECT_EQ(reqs[1].body.size(), r.wireLen + (r.channel ? 4 : 0));
        EXPECT_EQ(devsim::to_hex(reqs[1].body),
                  devsim::to_hex(r.channel ? Cat(BEChannel(2), wire2) : wire2));
        // The store must hold the record without its channel prefix, under the channel that prefix
        // named.
        EXPECT_EQ(devsim::to_hex(StoredHex(r.store, ch)), devsim::to_hex(wire2));
    }
}

// ------------------------------------------------------------ fallbacks

struct Chain {
    // A command with the version and capabilities that push it to older device commands. The lists
    // are compared whole, so order and number of requests count as well.
    uint32_t command;
    uint32_t size;
    uint32_t version;
    Json info;
    std::vector<uint32_t> reads;   // the device commands of a read
    std::vector<uint32_t> writes;  // and of writing that record back
    bool channel = false;
};

TEST_F(FamilyRequest, OlderDevicesThroughTheirOlderCommands) {
    const Json none = Json::object();
    const Json multi = Json::object({{"support1", 0x08}});
    // The network record of the old device and the DNS behind it.
    const std::vector<uint32_t> netRead = {0x20100, 0x20110};
    // Both older records hold fields the V30 record lacks, so each is read before it is written
    // back. The DNS pair comes first, which means a failure there leaves the network record
    // unchanged.
    const std::vector<uint32_t> netWrite = {0x20110, 0x20111, 0x20100, 0x20101};
    // Command 1006 shows the steps: 0x20302 at kOld and 0x20300 at 0x0104155D, against 0x110006 on
    // a new device. Command 1161 at kOld with the capability bit still ends at the old network
    // record, so the version outweighs the bit.
    const Chain chains[] = {
        {1100, 180, 0x040028C0, none, {0x20000}, {0x20001}},
        {202, 5444, 0x0104155D, none, {0x20300}, {0x20301}},
        {1006, 25348, kOld, none, {0x20302}, {0x20303}},
        {1006, 25348, 0x0104155D, none, {0x20300}, {0x20301}},
        {200, 892, 0x0104155D, none, {0x20200}, {0x20201}, true},
        {1002, 7752, kOld, none, {0x20202}, {0x20203}, true},
        {1002, 7752, 0x0104155D, none, {0x20200}, {0x20201}, true},
        {1002, 7752, 0x010214CE, none, {0x20200}, {0x20201}, true},
        {1000, 1956, kOld, none, netRead, netWrite},
        {1161, 3848, kNew, none, {0x110000}, {0x110001}},
        {1161, 3848, kOld, multi, netRead, netWrite},
        {1010, 1900, kOld, none, {0x20632}, {0x20633}},
        {1030, 420, kOld, none, {0x20230}, {0x20231}, true},
        {1028, 1372, kOld, none, {0x20240}, {0x20241}},
        {1032, 356, kOld, none, {0x20260}, {0x20261}},
        {1044, 288, kOld, none, {0x20250}, {0x20251}, true},
        {1024, 1020, kOld, none, {0x20400}, {0x20401}, true},
        {1026, 280, kOld, none, {0x20410}, {0x20411}, true},
        {1034, 3204, kOld, none, {0x20420}, {0x20421}},
        {1036, 492, kOld, none, {0x20510}, {0x20511}},
        {1038, 5508, kOld, none, {0x20650}, {0x20651}},
        {1012, 564, kOld, none, {0x20642}, {0x20643}},
        {1042, 784, kOld, none, {0x20500}, {0x20501}, true},
    };
    for (const Chain& c : chains) {
        SCOPED_TRACE(testing::Message() << c.command << " at " << std::hex << c.version);
        const LONG u = Device(c.version, c.info);
        // The network chains need a DNS text: with an empty one the set skips 0x20110 and 0x20111
        // and sends only 0x20100 and 0x20101.
        Store("net_app", Json::object({{"dns", "8.8.4.4"}}), 0);
        Bytes rec;
        ASSERT_TRUE(Read(u, c.command, 3, &rec, c.size)) << NET_DVR_GetLastError();
        EXPECT_EQ(Commands(), c.reads);
        for (auto& e : Requests()) {
            if (c.channel) {
                EXPECT_EQ(e.body, BEChannel(3)) << std::hex << *e.command;
            }
        }
        // Leaves only the write's requests for the comparison below.
        Sim().clear_log(m_dev.id);
        // Writes back the record just read, so its values are ones the older record can hold and
        // the set is not refused during conversion.
        ASSERT_TRUE(Write(u, c.command == 1161 ? 1162 : c.command + 1, 3, &rec))
            << NET_DVR_GetLastError();
        EXPECT_EQ(Commands(), c.writes);
    }
}

// The newest preview command has no older one: an older device refuses it.
TEST_F(FamilyRequest, NewestPreviewCommandHasNoFallback) {
    const LONG u = Device(kOld);
    Bytes rec;
    EXPECT_FALSE(Read(u, 1104, 1, &rec, 288));
    EXPECT_EQ(NET_DVR_GetLastError(), 23u);
    // The refusal is final: neither 0x110048 nor 0x20250, which serve the older preview command
    // 1044, is tried afterwards.
    EXPECT_EQ(Commands(), std::vector<uint32_t>{0x1110CB});
}

// ------------------------------------------------------------ the old network record

TEST_F(FamilyRequest, OldNetworkRecordReadAsV30AndWrittenBack) {
    const LONG u = Device(kOld);
    Store("net",
          Json::object({{"iface0.ip", "192.168.0.5"},
                        {"iface1.ip", "192.168.1.5"},
                        {"iface0.u16", 8000},
                        {"ip52", "10.0.0.52"},
                        {"ip72", "10.0.0.72"},
                        {"raw76", "hex:" + std::string(256, 'a')}}),
          0);
    Store("net_app", Json::object({{"dns", "8.8.4.4"}}), 0);
    Bytes v30;
    ASSERT_TRUE(Read(u, 1000, 0, &v30, 1956)) << NET_DVR_GetLastError();
    // An interface block takes 304 bytes after a four-byte header, so the second one starts at
    // 308. The 1500, 0xFF and 7070 checked here are not among the fields stored above.
    EXPECT_EQ(H16(v30, 4 + 294), 1500);
    EXPECT_EQ(H16(v30, 4 + 304 + 294), 1500);
    EXPECT_EQ(v30[1050], 0xFF);
    EXPECT_EQ(H16(v30, 1404), 7070);
    EXPECT_EQ(TextAt(v30, 1052, 16), "8.8.4.4");
    // Only the text at 1052 is filled from the network-application record; this one stays empty.
    EXPECT_EQ(TextAt(v30, 1196, 16), "");
    EXPECT_EQ(TextAt(v30, 4, 16), "192.168.0.5");
    EXPECT_EQ(TextAt(v30, 4 + 304, 16), "192.168.1.5");
    // The stored iface0.u16 lands at 296, inside the first interface block, and is back in host
    // order here.
    EXPECT_EQ(H16(v30, 4 + 292), 8000);
    EXPECT_EQ(TextAt(v30, 900, 16), "10.0.0.52");

    // Written back: the DNS through the network-application record, the
    // fields the V30 record lacks (158, 174) from the device's own record.
    std::memset(&v30[1052], 0, 16);
    // Seven characters without a terminator; the cleared field around them supplies it.
    std::memcpy(&v30[1052], "9.9.9.9", 7);
    std::memset(&v30[900], 0, 16);
    std::memcpy(&v30[900], "10.0.0.53", 9);
    Sim().clear_log(m_dev.id);
    ASSERT_TRUE(Write(u, 1001, 0, &v30)) << NET_DVR_GetLastError();
    const std::vector<uint32_t> expected = {0x20110, 0x20111, 0x20100, 0x20101};
    EXPECT_EQ(Commands(), expected);
    EXPECT_EQ(Stored("net_app", 0)["fields"]["dns"].as_string(), "9.9.9.9");
    const Json net = Stored("net", 0)["fields"];
    EXPECT_EQ(net["ip52"].as_string(), "10.0.0.53");
    // The caller changed ip52 only. ip72 and the 128 bytes of raw76 have no place in the V30
    // record and survive because the set starts from the record the device returned for 0x20100.
    EXPECT_EQ(net["ip72"].as_string(), "10.0.0.72");
    EXPECT_EQ(net["raw76"].as_string(), std::string(256, 'a'));
    EXPECT_EQ(net["iface0.ip"].as_string(), "192.168.0.5");

    // A failing write of the DNS fails the set; nothing else is sent.
    Sim().set_reply(m_dev.id, 0x20111, Json::object({{"status", 13}}));
    // The reply is set for 0x20111 alone, so the read by 0x20110 still succeeds and the failure
    // falls on the write.
    Sim().clear_log(m_dev.id);
    EXPECT_FALSE(Write(u, 1001, 0, &v30));
    EXPECT_EQ(NET_DVR_GetLastError(), 23u);
    // The set stops before 0x20100, so no part of the old network record is changed after a failed
    // DNS write.
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{0x20110, 0x20111}));
}

TEST_F(FamilyRequest, UnreadableDnsLeavesTheTextEmptyAndIsNotWritten) {
    const LONG u = Device(kOld);
    Store("net_app", Json::object({{"dns", "8.8.4.4"}}), 0);
    Sim().set_reply(m_dev.id, 0x20110, Json::object({{"status", 13}}));
    Bytes v30;
    // The network-application record is optional on a read: its refusal costs the DNS text, not
    // the call.
    ASSERT_TRUE(Read(u, 1000, 0, &v30, 1956)) << NET_DVR_GetLastError();
    EXPECT_EQ(TextAt(v30, 1052, 16), "") << "no 0.0.0.0 in place of the DNS";
    Sim().clear_log(m_dev.id);
    ASSERT_TRUE(Write(u, 1001, 0, &v30)) << NET_DVR_GetLastError();
    // An empty DNS text skips the network-application record altogether, including its read.
    // Writing it anyway would wipe the address the device still holds.
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{0x20100, 0x20101}));
    EXPECT_EQ(Stored("net_app", 0)["fields"]["dns"].as_string(), "8.8.4.4");

    // An old network record the device cannot give fails the set.
    Sim().set_reply(m_dev.id, 0x20100, Json::object({{"status", 13}}));
    Sim().clear_log(m_dev.id);
    EXPECT_FALSE(Write(u, 1001, 0, &v30));
    EXPECT_EQ(NET_DVR_GetLastError(), 23u);
    // Without the device's own record the fields missing from V30 cannot be kept, so the set ends
    // before 0x20101. The DNS text is still empty, hence no 0x20110 either.
    EXPECT_EQ(Commands(), std::vector<uint32_t>{0x20100});
}

// ------------------------------------------------------------ DDNS

TEST_F(FamilyRequest, DdnsThroughItsThreeOlderRecords) {
    const LONG u = Device(kOld);
    Store("ddns_ex",
          Json::object({{"type", 3},
                        {"u8", 1},
                        {"port", 8081},
                        {"texts", "hex:" + devsim::to_hex(Bytes{'u', 's', 'r'})}}),
          0);
    Bytes v30;
    ASSERT_TRUE(Read(u, 1010, 0, &v30, 1900)) << NET_DVR_GetLastError();
    // The server type is also the index of the entry in use. Entries take 188 bytes after a
    // four-byte header, so type 3 starts at 568 and its port lies at 744.
    EXPECT_EQ(v30[1], 3);
    EXPECT_EQ(TextAt(v30, 4 + 188 * 3, 32), "usr");
    EXPECT_EQ(H16(v30, 4 + 188 * 3 + 176), 8081);

    // The EX record refused: the network-application record's DDNS block.
    Sim().set_reply(m_dev.id, 0x20632, Json::object({{"status", 13}}));
    // The write command is refused as well, otherwise the set further down would succeed with
    // 0x20633 and never reach the fallback.
    Sim().set_reply(m_dev.id, 0x20633, Json::object({{"status", 13}}));
    Bytes app(128, 0);
    std::memcpy(app.data(), "appuser", 7);
    app[112] = 1;  // network-application byte 212
    Store("net_app", Json::object({{"dns", "1.2.3.4"}, {"raw88", "hex:" + devsim::to_hex(app)}}),
          0);
    Sim().clear_log(m_dev.id);
    ASSERT_TRUE(Read(u, 1010, 0, &v30, 1900)) << NET_DVR_GetLastError();
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{0x20632, 0x20110}));
    EXPECT_EQ(v30[0], 1);
    // The network-application block is served as type 2, so its entry starts at 380. The server
    // address at 492 comes from that record's DNS field, not from the block.
    EXPECT_EQ(v30[1], 2);
    EXPECT_EQ(TextAt(v30, 4 + 188 * 2, 32), "appuser");
    EXPECT_EQ(TextAt(v30, 4 + 188 * 2 + 112, 64), "1.2.3.4");
    // As long as the name it replaces, so no old characters remain behind it.
    std::memcpy(&v30[4 + 188 * 2], "newuser", 7);
    Sim().clear_log(m_dev.id);
    ASSERT_TRUE(Write(u, 1011, 0, &v30)) << NET_DVR_GetLastError();
    // The write follows the same chain as the read: the EX write is refused, then the
    // network-application record is read, changed and written back.
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{0x20633, 0x20110, 0x20111}));
    const Json appNow = Stored("net_app", 0)["fields"];
    EXPECT_EQ(appNow["dns"].as_string(), "1.2.3.4") << "the rest of the record as it was";
    EXPECT_EQ(appNow["raw88"].as_string().substr(0, 14),
              devsim::to_hex(Bytes{'n', 'e', 'w', 'u', 's', 'e', 'r'}));

    // Both refused: the DDNS address of the old network record.
    Sim().set_reply(m_dev.id, 0x20110, Json::object({{"status", 13}}));
    Store("net", Json::object({{"ip60", "10.1.2.3"}}), 0);
    Sim().clear_log(m_dev.id);
    ASSERT_TRUE(Read(u, 1010, 0, &v30, 1900)) << NET_DVR_GetLastError();
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{0x20632, 0x20110, 0x20100}));
    EXPECT_EQ(v30[0], 1);
    // The last fallback is served as type 0, with its address at 116 and 7070 at 180.
    EXPECT_EQ(v30[1], 0);
    EXPECT_EQ(TextAt(v30, 4 + 112, 64), "10.1.2.3");
    EXPECT_EQ(H16(v30, 4 + 176), 7070);
    std::memset(&v30[4 + 112], 0, 64);
    std::memcpy(&v30[4 + 112], "10.1.2.9", 8);
    Sim().clear_log(m_dev.id);
    ASSERT_TRUE(Write(u, 1011, 0, &v30)) << NET_DVR_GetLastError();
    // 0x20110 is refused too, so 0x20111 is not attempted and the set moves on to the old network
    // record, again reading it before writing.
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{0x20633, 0x20110, 0x20100, 0x20101}));
    EXPECT_EQ(Stored("net", 0)["fields"]["ip60"].as_string(), "10.1.2.9");

    // No address in the old record: an empty DDNS record.
    Store("net", Json::object({{"ip60", "0.0.0.0"}}), 0);
    ASSERT_TRUE(Read(u, 1010, 0, &v30, 1900));
    EXPECT_EQ(v30, Bytes(1900, 0));
}

// Valid types are 0 to 9. Ten entries of 188 bytes end at 1884, so type 10 would address an entry
// reaching to 2072 in a record of 1900 bytes.
TEST_F(FamilyRequest, DdnsServerTypesBeyondTheTenEntriesAreRefused) {
    const LONG u = Device(kOld);
    Store("ddns_ex", Json::object({{"type", 10}}), 0);
    Bytes v30;
    EXPECT_FALSE(Read(u, 1010, 0, &v30, 1900));
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    EXPECT_EQ(v30, Bytes(1900, 0xCC)) << "the caller's buffer untouched";
    v30.assign(1900, 0);
    v30[1] = 12;
    // The refused read did reach the device, since the type is known only from its reply. The set
    // must fail on the caller's type 12 with no traffic at all.
    Sim().clear_log(m_dev.id);
    EXPECT_FALSE(Write(u, 1011, 0, &v30));
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    EXPECT_TRUE(Commands().empty());
}

// ------------------------------------------------------------ users

TEST_F(FamilyRequest, V30UserNamesAreScrambledOnTheWireAndClearForTheCaller) {
    const LONG u = Device(kNew);
    Store("users_v30", Json::object({{"user3.name", kOpsUser}, {"user3.password", kOpsPassword}}),
          0);
    // Builds the expected name field by XORing every four-byte word, zero padding included, which
    // is why the tests compare all 32 bytes. len must be a multiple of four and not shorter than
    // the text.
    auto scrambled = [&](const char* text, size_t len) {
        Bytes b(len, 0);
        std::memcpy(b.data(), text, std::strlen(text));
        for (size_t i = 0; i + 4 <= len; i += 4) {
            uint32_t w;
            std::memcpy(&w, &b[i], 4);
            w ^= SimpleXor();
            std::memcpy(&b[i], &w, 4);
        }
        return b;
    };
    const Bytes stored = StoredHex("users_v30");
    // Entries take 244 bytes on the wire and 792 in the caller's record, 32 of each: 4 + 244 * 32
    // = 7812 and 4 + 792 * 32 = 25348. User 3 therefore starts at 736 here and at 2380 for the
    // caller.
    EXPECT_EQ(Bytes(stored.begin() + 4 + 244 * 3, stored.begin() + 4 + 244 * 3 + 32),
              scrambled(kOpsUser, 32));
    Bytes users;
    ASSERT_TRUE(Read(u, 1006, 0, &users, 25348)) << NET_DVR_GetLastError();
    EXPECT_EQ(TextAt(users, 4 + 792 * 3, 32), kOpsUser);
    EXPECT_EQ(TextAt(users, 4 + 792 * 3 + 32, 16), kOpsPassword);

    std::memcpy(&users[4 + 792 * 5], kOpsUserNew, std::strlen(kOpsUserNew));
    ASSERT_TRUE(Write(u, 1007, 0, &users)) << NET_DVR_GetLastError();
    const auto reqs = Requests();
    // The last entry is the write; the read is still in the log before it. reqs is a named
    // variable so that this reference stays valid.
    const Bytes& body = reqs.back().body;
    ASSERT_EQ(body.size(), 7812u);
    EXPECT_EQ(Bytes(body.begin() + 4 + 244 * 5, body.begin() + 4 + 244 * 5 + 32),
              scrambled(kOpsUserNew, 32));
    // The simulator reports the name unscrambled and as hex, so twenty digits cover its ten
    // characters.
    EXPECT_EQ(Stored("users_v30")["fields"]["user5.name"].as_string().substr(0, 20),
              devsim::to_hex(Bytes(kOpsUserNew, kOpsUserNew + 10)));

    // A name given twice is refused before anything is sent.
    std::memcpy(&users[4 + 792 * 9], kOpsUserNew, std::strlen(kOpsUserNew));
    Sim().clear_log(m_dev.id);
    EXPECT_FALSE(Write(u, 1007, 0, &users));
    EXPECT_EQ(NET_DVR_GetLastError(), 79u);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(logintest::LogCapture::Text().find(kOpsUser), std::string::npos);
}

// Older devices keep their users in the clear on the wire: the V30 record
// read from them carries the same names and passwords, and written back the
// older record holds them as the caller gave them.
TEST_F(FamilyRequest, OlderUserRecordsServedAsV30CarryTheNamesInTheClear) {
    struct Gen {
        uint32_t version;
        const char* store;
        uint32_t entry;  // wire entry size
        uint32_t write;  // the device's write command
    };
    // Both older records hold 16 users: 4 + 16 * 76 = 1220 bytes and 4 + 16 * 64 = 1028 bytes. The
    // indices 2, 6 and 9 used below fit in either.
    const Gen gens[] = {{kOld, "users_ex", 76, 0x20303}, {0x0104155D, "users", 64, 0x20301}};
    for (const Gen& g : gens) {
        SCOPED_TRACE(g.store);
        const LONG u = Device(g.version);
        Store(g.store, Json::object({{"user2.name", kOpsUser}, {"user2.password", kOpsPassword}}),
              0);
        Bytes users;
        ASSERT_TRUE(Read(u, 1006, 0, &users, 25348)) << NET_DVR_GetLastError();
        EXPECT_EQ(TextAt(users, 4 + 792 * 2, 32), kOpsUser);
        EXPECT_EQ(TextAt(users, 4 + 792 * 2 + 32, 16), kOpsPassword);

        std::memcpy(&users[4 + 792 * 6], kOpsUserNew, std::strlen(kOpsUserNew));
        Sim().clear_log(m_dev.id);
        ASSERT_TRUE(Write(u, 1007, 0, &users)) << NET_DVR_GetLastError();
        const auto reqs = Requests();
        // One request only: the older user record is built wholly from the caller's, without
        // reading the device's first.
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(*reqs[0].command, g.write);
        const Bytes& body = reqs[0].body;
        ASSERT_EQ(body.size(), 4u + 16u * g.entry);
        EXPECT_EQ(TextAt(body, 4 + g.entry * 2, 32), kOpsUser);
        EXPECT_EQ(TextAt(body, 4 + g.entry * 2 + 32, 16), kOpsPassword);
        EXPECT_EQ(TextAt(body, 4 + g.entry * 6, 32), kOpsUserNew);

        // Twice the same name: refused before the older record is built.
        std::memcpy(&users[4 + 792 * 9], kOpsUserNew, std::strlen(kOpsUserNew));
        Sim().clear_log(m_dev.id);
        EXPECT_FALSE(Write(u, 1007, 0, &users));
        EXPECT_EQ(NET_DVR_GetLastError(), 79u);
        EXPECT_TRUE(Commands().empty());
    }
    // Looked at after both devices, so reads, writes and refused sets of either kind are covered.
    const std::string log = logintest::LogCapture::Text();
    for (const char* secret : {kOpsUser, kOpsUserNew, kOpsPassword}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

// ------------------------------------------------------------ picture, disks

TEST_F(FamilyRequest, PictureLimitsShowInTheCallersRecord) {
    const LONG u = Device(kNew);
    Bytes pic(7752, 0);
    const uint32_t size = 7752;
    // This record is built here instead of read, so it gets its own size in its first four bytes,
    // in host order.
    std::memcpy(pic.data(), &size, 4);
    Put16(pic, 7308, 700);
    Put16(pic, 7312, 100);
    ASSERT_TRUE(Write(u, 1003, 1, &pic)) << NET_DVR_GetLastError();
    // With 700 at 7308 the 100 at 7312 is brought down to 4, and the correction is made in the
    // caller's buffer too. On the wire it appears behind the four channel bytes as 0 and 4, high
    // byte first.
    EXPECT_EQ(H16(pic, 7312), 4);
    // A copy, so body does not depend on how long the result of Requests() lives.
    const Bytes body = Requests().back().body;
    ASSERT_EQ(body.size(), 4u + 1968u);
    EXPECT_EQ(body[4 + 1648], 0);
    EXPECT_EQ(body[4 + 1649], 4);
}

TEST_F(FamilyRequest, ValuesAnOldRecordCannotHoldAreRefusedBeforeTraffic) {
    const LONG u = Device(kNew);
    Bytes disks(4760, 0);
    const uint32_t size = 4760;
    std::memcpy(disks.data(), &size, 4);
    // The record is 8 bytes and 33 entries of 144, so this is the first byte of entry 3, at 440.
    // The value is refused even on a new device, where 1055 otherwise succeeds.
    disks[8 + 144 * 3] = 33;
    EXPECT_FALSE(Write(u, 1055, 0, &disks));
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    EXPECT_TRUE(Commands().empty());

    const LONG old = Device(kOld);
    Bytes net(5508, 0);
    const uint32_t netSize = 5508;
    std::memcpy(net.data(), &netSize, 4);
    net[4 + 344 * 2] = 1;  // a network disk of type 1
    // Command 1039 itself works on this version through 0x20651, as the chains show, so the type
    // at 692 causes the refusal.
    EXPECT_FALSE(Write(old, 1039, 0, &net));
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(FamilyRequest, CommandsWithoutARecordAreNotSupported) {
    const LONG u = Device(kNew);
    Bytes buf(4096, 0);
    // Numbers without a record give 23, the same error as a device's refusal, but without any
    // request. The list after the sets expects 17 instead, so the two groups must stay apart.
    for (uint32_t command : {293u, 294u, 142u, 1046u, 1710u, 11070u}) {
        DWORD got = 0;
        EXPECT_FALSE(NET_DVR_GetDVRConfig(u, command, 1, buf.data(), 4096, &got)) << command;
        EXPECT_EQ(NET_DVR_GetLastError(), 23u) << command;
    }
    for (uint32_t command : {292u, 143u, 1047u, 1711u, 11071u}) {
        EXPECT_FALSE(NET_DVR_SetDVRConfig(u, command, 1, buf.data(), 4096)) << command;
        EXPECT_EQ(NET_DVR_GetLastError(), 23u) << command;
    }
    // Commands the dispatchers know by themselves are no request rows.
    for (uint32_t command : {1114u, 6001u, 6017u, 3017u, 155649u}) {
        DWORD got = 0;
        EXPECT_FALSE(NET_DVR_GetDVRConfig(u, command, 1, buf.data(), 4096, &got)) << command;
        EXPECT_EQ(NET_DVR_GetLastError(), 17u) << command;
    }
    // Covers all three loops, since the log is never cleared in between.
    EXPECT_TRUE(Commands().empty());
}

}  // namespace

// The log capture must be registered before the tests run, and googletest takes ownership of it. A
// new secret in these tests belongs in its list as well as among the constants above.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new logintest::LogCapture(
        {logintest::kUser, logintest::kPassword, logintest::kWrongPassword, kOpsUser, kOpsUserNew,
         kOpsPassword}));
    return RUN_ALL_TESTS();
}
