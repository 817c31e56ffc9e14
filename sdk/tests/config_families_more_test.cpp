// Configuration record families at the level of their routines, continued:
// disks, decoder layouts, ports, network disks and services, traffic
// triggers, one-way records and stream plans.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "module/config/ConfigHelpers.h"
#include "module/config/ConfigRecords.h"
#include <encrypt/sdk_encrypt.h>
#include <testsupport/StreamCapture.h>

using namespace netsdk;
using namespace netsdk::config;

#include "config_families_support.h"

using namespace families_test;

namespace {

// ------------------------------------------------------------ device

TEST(Device, V40TypeByteAndTypeName) {
    ASSERT_TRUE(NET_DVR_Init());
    Buf w = Wire(180);
    // The type byte at 123 is still 0 here, so the u16 at 138 is used as sent and the empty name
    // at 140 stays empty.
    PutBE16(&w[138], 0x1234);
    Buf c(180, 0);
    ASSERT_EQ(g_fConDeviceV40Stru(w.data(), c.data(), 1), kConvOk);
    EXPECT_EQ(H16(c, 138), 0x1234) << "type byte 0: the device's own u16";
    EXPECT_EQ(c[140], 0);

    // A non-zero type byte replaces the u16: the wire still holds 0x1234 at 138, but the caller
    // reads 5. With no name on the wire, the name is looked up from type 5.
    w[123] = 5;
    ASSERT_EQ(g_fConDeviceV40Stru(w.data(), c.data(), 1), kConvOk);
    EXPECT_EQ(H16(c, 138), 5);
    EXPECT_EQ(TextAt(c, 140, 24), GetGlobalCtrl()->GetDVRTypeName(5));
    // A name sent by the device wins over the looked-up one, even with the type byte still 5.
    Text(w, 140, "OWN NAME");
    ASSERT_EQ(g_fConDeviceV40Stru(w.data(), c.data(), 1), kConvOk);
    EXPECT_EQ(TextAt(c, 140, 24), "OWN NAME");

    // The old record to V40 and back: the flag runs the other way.
    Buf old = Caller(132);
    old[123] = 9;
    Text(old, 4, "recorder");
    // The filler 0x31 makes a byte the conversion leaves alone stand out from one it sets.
    Buf v40(180, 0x31);
    // The V40 record is the first argument and the old one the second. Flag 0 fills the V40 record
    // and flag 1 the old one, while the other upgrades here take the old record first and fill the
    // newer one with 1.
    ASSERT_EQ(g_ConDeviceV40ToDeviceStru(v40.data(), old.data(), 0), kConvOk);
    EXPECT_EQ(H32(v40, 0), 180u);
    EXPECT_EQ(TextAt(v40, 4, 32), "recorder");
    // The old record ends at byte 131, so bytes 134 and 135 have no source there and the upgrade
    // sets them to 0xFF.
    EXPECT_EQ(v40[134], 0xFF);
    EXPECT_EQ(v40[135], 0xFF);
    EXPECT_EQ(H16(v40, 138), 9);
    EXPECT_EQ(TextAt(v40, 140, 24), GetGlobalCtrl()->GetDVRTypeName(9));
    Buf back(132, 0);
    ASSERT_EQ(g_ConDeviceV40ToDeviceStru(v40.data(), back.data(), 1), kConvOk);
    // The whole record must survive the round trip, including the size word and the type byte 9 at
    // 123.
    EXPECT_EQ(back, old);
    NET_DVR_Cleanup();
}

TEST(Device, DiskEntriesTheDeviceCannotHoldAreRefused) {
    struct Case {
        uint32_t off;
        uint32_t value;
        bool word;
    };
    // Each value is one above the largest accepted: 32 in the u32 at 0, 2 in the byte at 16 and 16
    // in the u32 at 20. The second half of the loop lowers it by one and expects success, which
    // pins the limit from both sides.
    for (const Case& k : {Case{0, 33, true}, Case{16, 3, false}, Case{20, 17, true}}) {
        Buf c = Caller(4760);
        // Entries are 144 bytes from offset 8, so 4760 bytes hold 33 of them (8 + 33 * 144). The
        // bad value goes into entry 4, at 584, so that there are entries before it to look at.
        const uint32_t entry = 8 + 144 * 4;
        // Entry 0 carries the three largest accepted values at once, so a refusal can only come
        // from entry 4.
        StoreHost32(&c[8], 32);
        StoreHost32(&c[8 + 20], 16);
        c[8 + 16] = 2;
        if (k.word) {
            StoreHost32(&c[entry + k.off], k.value);
        } else {
            c[entry + k.off] = static_cast<uint8_t>(k.value);
        }
        Buf w(4760, 0);
        // A refusal does not undo what was written: entry 0 is already in the wire buffer, so a
        // caller must not send the buffer after an error.
        EXPECT_EQ(g_fConHDcfg(w.data(), c.data(), 0), NET_DVR_ERR_PARAMETER) << k.off;
        EXPECT_EQ(GetBE32(&w[8]), 32u) << "the entries before it are converted";
        EXPECT_EQ(w[8 + 16], 2);
        if (k.word) {
            StoreHost32(&c[entry + k.off], k.value - 1);
        } else {
            c[entry + k.off] = static_cast<uint8_t>(k.value - 1);
        }
        EXPECT_EQ(g_fConHDcfg(w.data(), c.data(), 0), kConvOk) << k.off;
    }
}

TEST(Device, DecoderLayoutByDeviceVersion) {
    Buf w = Wire(64);
    // 0x81 has bits 0 and 7 set and 0x40 in the last of the 16 bytes has bit 6 set, which is flag
    // 15 * 8 + 6 = 126.
    w[16] = 0x81;
    w[31] = 0x40;
    Buf c(400, 0);
    // 0x0104155D is the last version whose 16 bytes are copied raw. From 0x0104155E on, the same
    // wire bytes are read as 128 flags, one caller byte for each bit, at caller 16 to 143.
    ASSERT_EQ(g_fConDecoderStru(w.data(), c.data(), 1, 0x0104155D), kConvOk);
    EXPECT_EQ(c[16], 0x81) << "16 raw bytes";
    EXPECT_EQ(c[31], 0x40);
    EXPECT_EQ(c[32], 0);
    ASSERT_EQ(g_fConDecoderStru(w.data(), c.data(), 1, 0x0104155E), kConvOk);
    EXPECT_EQ(c[16], 1) << "128 flags";
    EXPECT_EQ(c[16 + 7], 1);
    EXPECT_EQ(c[17], 0);
    EXPECT_EQ(c[16 + 126], 1);
    EXPECT_EQ(c[144], 0) << "the next block is raw again";

    Buf old = Caller(400);
    old[16] = 1;
    old[150] = 2;
    old[287] = 3;
    Buf v30(784, 0);
    // Byte 16 keeps its offset, while 150 moves up by 128 to 278 and 287 by 256 to 543, so the
    // upgrade is not one straight copy.
    ASSERT_EQ(g_fConDecoderToNewDecoderCfg(old.data(), v30.data(), 1), kConvOk);
    EXPECT_EQ(v30[16], 1);
    EXPECT_EQ(v30[278], 2);
    EXPECT_EQ(v30[543], 3);
}

TEST(Device, ZoneSerialAndGroups) {
    Buf w = Wire(68);
    // Wire bytes 8 to 19 land at caller 4 to 15, four bytes earlier.
    for (int i = 0; i < 12; ++i) {
        w[8 + i] = static_cast<uint8_t>(0xA0 + i);
    }
    // This marks the four wire bytes the caller does not get. With the caller buffer filled with
    // 0x99, the zeros at 16 to 19 show that the conversion cleared them.
    PutBE32(&w[4], 0xDEADBEEF);
    Buf c(68, 0x99);
    ASSERT_EQ(g_fConZoneAndDSTStru(w.data(), c.data(), 1), kConvOk);
    EXPECT_EQ(c[4], 0xA0);
    EXPECT_EQ(c[15], 0xAB);
    EXPECT_EQ(Slice(c, 16, 4), Buf(4, 0)) << "caller bytes 16 to 19 stay 0";

    Buf serial = Caller(152);
    Text(serial, 48, "10.9.8.7");
    StoreHost32(&serial[116], 0x12345678);
    serial[112] = 4;
    Buf sv30(492, 0);
    // All three fields move up by 340, the difference between the two record sizes (492 - 152): 48
    // to 388, 112 to 452 and 116 to 456.
    ASSERT_EQ(g_fConRS232ToNewRS232(serial.data(), sv30.data(), 1), kConvOk);
    EXPECT_EQ(TextAt(sv30, 388, 16), "10.9.8.7");
    EXPECT_EQ(sv30[452], 4);
    EXPECT_EQ(H32(sv30, 456), 0x12345678u) << "the whole u32 after the four bytes";

    Buf groups = Caller(1224);
    // This is flag 63 of group 15, the last flag of the last group. Caller groups are 76 bytes and
    // wire groups 20, each with its flags 4 bytes in, so the flag becomes bit 7 of flag byte 7, or
    // 0x80. Reading gives 1 back, not the 5 stored here.
    groups[8 + 76 * 15 + 4 + 63] = 5;  // any non-zero flag sets its bit
    Buf gw(328, 0);
    ASSERT_EQ(g_fConHDGroupcfg(gw.data(), groups.data(), 0), kConvOk);
    EXPECT_EQ(gw[8 + 20 * 15 + 4 + 7], 0x80);
    Buf gback(1224, 0);
    ASSERT_EQ(g_fConHDGroupcfg(gw.data(), gback.data(), 1), kConvOk);
    EXPECT_EQ(gback[8 + 76 * 15 + 4 + 63], 1);
}

// ------------------------------------------------------------ network and services

TEST(Ports, ZeroFromTheDeviceReadsAs123) {
    // Both buffers are all zero, length word included, and the conversion still succeeds.
    Buf ntp(80, 0);
    Buf c(80, 0);
    ASSERT_EQ(g_fConNTPStru(ntp.data(), c.data(), 1), kConvOk);
    EXPECT_EQ(H16(c, 70), 123);
    // The replacement of 0 by 123 happens on reading alone, so a port of 0 does not survive a
    // round trip: it is sent as 0 and would be read back as 123.
    StoreHost16(&c[70], 0);
    ASSERT_EQ(g_fConNTPStru(ntp.data(), c.data(), 0), kConvOk);
    EXPECT_EQ(GetBE16(&ntp[70]), 0) << "a caller's 0 is sent as 0";
    // A port next to the default passes through, so 123 stands for nothing but 0.
    PutBE16(&ntp[70], 124);
    ASSERT_EQ(g_fConNTPStru(ntp.data(), c.data(), 1), kConvOk);
    EXPECT_EQ(H16(c, 70), 124);

    // Here the port with the default is wire 78, caller 90, which is left 0. The port at wire 72,
    // caller 84, is set to 0x0102, whose bytes differ so that a missing swap would show.
    Buf app = Wire(680);
    PutBE16(&app[72], 0x0102);
    Buf ac(692, 0);
    ASSERT_EQ(g_fConNETAPPStru(app.data(), ac.data(), 1), kConvOk);
    EXPECT_EQ(H16(ac, 90), 123);
    EXPECT_EQ(H16(ac, 84), 0x0102);
    StoreHost16(&ac[90], 123);
    ASSERT_EQ(g_fConNETAPPStru(app.data(), ac.data(), 0), kConvOk);
    EXPECT_EQ(GetBE16(&app[78]), 123);
}

TEST(Network, MultiCardRecordAndV30) {
    Buf v30 = Caller(1956);
    // V30 cards are 304 bytes from offset 4. Their counterparts in the multi-card record are 740
    // bytes from offset 8, with the u16 at 294 in the same place inside the card.
    for (int i = 0; i < 2; ++i) {
        Text(v30, 4 + 304 * i, i == 0 ? "10.0.0.1" : "10.0.0.2");
        StoreHost16(&v30[4 + 304 * i + 294], static_cast<uint16_t>(1400 + i));
    }
    // Offset 296 lies inside card 0's 304 bytes, yet this value moves to 3472, behind the four
    // cards, which end at 8 + 740 * 4 = 2968.
    StoreHost16(&v30[296], 8000);
    v30[1050] = 7;
    Text(v30, 1052, "8.8.8.8");
    StoreHost16(&v30[1404], 7070);
    Buf multi(3848, 0x21);
    ASSERT_EQ(g_fConNetcfgMultiToV30(v30.data(), multi.data(), 1), kConvOk);
    EXPECT_EQ(H32(multi, 0), 3848u);
    EXPECT_EQ(multi[4], 0);
    EXPECT_EQ(multi[5], 1);
    EXPECT_EQ(TextAt(multi, 8 + 740, 16), "10.0.0.2");
    EXPECT_EQ(H16(multi, 8 + 740 + 294), 1401);
    EXPECT_EQ(multi[8 + 304], 7);
    EXPECT_EQ(TextAt(multi, 8 + 452, 16), "8.8.8.8");
    EXPECT_EQ(H16(multi, 3472), 8000);
    EXPECT_EQ(H16(multi, 3470), 7070);
    // Cards 2 and 3 have no source in V30 and are cleared, not left with the filler 0x21.
    EXPECT_EQ(Slice(multi, 8 + 740 * 2, 740 * 2), Buf(740 * 2, 0));

    // Four cards down to V30: cards 0 and 1 only.
    Text(multi, 8 + 740 * 3, "10.0.0.4");
    // The address of card 3 is dropped without an error, so going down to V30 can lose cards. What
    // does fit comes back as exactly the record the test began with.
    Buf down(1956, 0x33);
    ASSERT_EQ(g_fConNetcfgMultiToV30(down.data(), multi.data(), 0), kConvOk);
    EXPECT_EQ(H32(down, 0), 1956u);
    EXPECT_EQ(TextAt(down, 4 + 304, 16), "10.0.0.2");
    EXPECT_EQ(TextAt(down, 1052, 16), "8.8.8.8");
    EXPECT_EQ(down, v30);
}

TEST(Ddns, ExRecordFillsTheEntryOfItsServerType) {
    Buf ex(196, 0);
    // The server type is byte 0 in the EX record and byte 1 in V30, and the other byte swaps with
    // it: 3, 1 becomes 1, 3.
    ex[0] = 3;
    ex[1] = 1;
    StoreHost16(&ex[2], 8080);
    Text(ex, 4, "user");
    Text(ex, 116, "ddns.example.net");
    Text(ex, 180, "not carried");
    Buf v30(1900, 0x44);
    ASSERT_EQ(g_fConDdnsExToDdnsV30(ex.data(), v30.data(), 1), kConvOk);
    EXPECT_EQ(v30[0], 1);
    EXPECT_EQ(v30[1], 3);
    // V30 entries are 188 bytes from offset 4, so type 3 fills the entry at 568. The other entries
    // are cleared, as the check on entry 0 shows.
    const uint32_t e3 = 4 + 188 * 3;
    EXPECT_EQ(TextAt(v30, e3, 32), "user");
    EXPECT_EQ(TextAt(v30, e3 + 112, 64), "ddns.example.net");
    EXPECT_EQ(H16(v30, e3 + 176), 8080);
    EXPECT_EQ(Slice(v30, 4, 188), Buf(188, 0));
    Buf back(196, 0x55);
    // On the way back, the type byte at v30[1] chooses which entry is read.
    ASSERT_EQ(g_fConDdnsExToDdnsV30(back.data(), v30.data(), 0), kConvOk);
    // The 16 bytes at 180 have no place in V30 and come back as zeros, so they are cleared here
    // before the whole records are compared.
    std::memset(&ex[180], 0, 16);
    EXPECT_EQ(back, ex);

    // Ten entries: a type of 10 or more names none.
    ex[0] = 10;
    EXPECT_EQ(g_fConDdnsExToDdnsV30(ex.data(), v30.data(), 1), NET_DVR_ERR_PARAMETER);
    // The type is checked in this direction too, since it would otherwise index past the ten
    // entries.
    v30[1] = 200;
    EXPECT_EQ(g_fConDdnsExToDdnsV30(back.data(), v30.data(), 0), NET_DVR_ERR_PARAMETER);

    // From the network-application record: server entry 2.
    Buf app(692, 0);
    // This record gives no server type, so the upgrade itself puts 2 in byte 1. The text at 4
    // becomes the entry's text at 112 and the text at 100 the one at its start.
    app[212] = 1;
    Text(app, 4, "1.2.3.4");
    Text(app, 100, "name");
    Buf fromApp(1900, 0);
    ASSERT_EQ(g_fConNetAppToDdnsV30(app.data(), fromApp.data(), 1), kConvOk);
    EXPECT_EQ(fromApp[0], 1);
    EXPECT_EQ(fromApp[1], 2);
    EXPECT_EQ(TextAt(fromApp, 4 + 188 * 2, 32), "name");
    EXPECT_EQ(TextAt(fromApp, 4 + 188 * 2 + 112, 64), "1.2.3.4");
}

TEST(Storage, NetworkDisksOfAnotherTypeDoNotFitTheOldRecord) {
    // The old record holds eight entries of 144 bytes and the new one sixteen of 344, both from
    // offset 4. Entry 7 is used because it is the last one both can hold.
    Buf nfs = Caller(1156);
    Text(nfs, 4 + 144 * 7, "10.0.0.7");
    Text(nfs, 4 + 144 * 7 + 16, "/export");
    Buf disks(5508, 0x66);
    ASSERT_EQ(g_fConNfsToNewNfsCfg(nfs.data(), disks.data(), 1), kConvOk);
    // The new entry starts with a type byte, which the upgrade sets to 0, so the address moves to
    // 4 and the path from 16 to 148.
    EXPECT_EQ(disks[4 + 344 * 7], 0);
    EXPECT_EQ(TextAt(disks, 4 + 344 * 7 + 4, 16), "10.0.0.7");
    EXPECT_EQ(TextAt(disks, 4 + 344 * 7 + 148, 128), "/export");
    EXPECT_EQ(Slice(disks, 4 + 344 * 8, 344 * 8), Buf(344 * 8, 0));
    Buf back(1156, 0);
    ASSERT_EQ(g_fConNfsToNewNfsCfg(back.data(), disks.data(), 0), kConvOk);
    EXPECT_EQ(back, nfs);
    // The old entry has no room for a type, so a type other than 0 in one of the first eight
    // entries refuses the whole conversion.
    disks[4 + 344 * 2] = 1;
    EXPECT_EQ(g_fConNfsToNewNfsCfg(back.data(), disks.data(), 0), NET_DVR_ERR_PARAMETER);
    disks[4 + 344 * 2] = 0;
    // Entry 9 is not looked at. It is dropped and the call succeeds, so success does not mean that
    // every disk was carried over.
    disks[4 + 344 * 9] = 1;  // beyond the old record's eight entries
    EXPECT_EQ(g_fConNfsToNewNfsCfg(back.data(), disks.data(), 0), kConvOk);
}

TEST(Services, EmailUpgradeAndSnmpTexts) {
    Buf old = Caller(344);
    Text(old, 148, "first@example.net");
    Text(old, 260, "Second Name");
    // These three neighbours do not keep their order: 341 goes to 485, 342 to 484 and 343 to 486.
    // Distinct values catch a plain copy.
    old[341] = 1;
    old[342] = 2;
    old[343] = 3;
    Buf v30(564, 0);
    ASSERT_EQ(g_fConEmailToEmailV30(old.data(), v30.data(), 1), kConvOk);
    // Both texts move up by 96, from 148 to 244 and from 260 to 356.
    EXPECT_EQ(TextAt(v30, 244, 32), "first@example.net");
    EXPECT_EQ(TextAt(v30, 356, 48), "Second Name");
    EXPECT_EQ(v30[485], 1);
    EXPECT_EQ(v30[484], 2);
    EXPECT_EQ(v30[486], 3);

    Buf w = Wire(320);
    // All 32 bytes have to arrive although no terminator follows, so a reader of this field must
    // limit the length itself.
    std::memset(&w[144], 'x', 32);  // a full text has no zero byte
    Text(w, 184, "ab");
    // The text copy ends at the first zero byte and pads the rest: byte 187 of the caller is 0,
    // neither the 'z' sent nor the filler 0x5E.
    w[187] = 'z';  // after the text's end
    Buf c(320, 0x5E);
    ASSERT_EQ(g_fConSnmpV30CfgStru(w.data(), c.data(), 1), kConvOk);
    EXPECT_EQ(TextAt(c, 144, 32), std::string(32, 'x'));
    EXPECT_EQ(Slice(c, 184, 4), (Buf{'a', 'b', 0, 0}));
    EXPECT_EQ(c[8], 0x5E) << "reading does not clear";
}

// ------------------------------------------------------------ traffic

Buf Trigger(uint32_t mode) {
    // Everything beyond the length and the mode is zero, so a test sets just the fields it checks.
    Buf w = Wire(3496);
    PutBE32(&w[4], mode);
    return w;
}

TEST(Traffic, OnlyVideoEnforcementConverts) {
    Buf w(2 * 3496, 0);
    Buf first = Trigger(0x20000);
    first[8 + 44] = 1;  // RS-485 lights
    // The light details start 4 bytes after the type byte. This is byte 2 of the sixth 4-byte item
    // there, at the same offset in the wire and caller records.
    first[8 + 44 + 4 + 4 * 5 + 2] = 9;
    Buf second = Trigger(0x10000);
    std::copy(first.begin(), first.end(), w.begin());
    std::copy(second.begin(), second.end(), w.begin() + 3496);
    Buf c(2 * 4640, 0xAA);
    // The batch stops at the second record's mode, but the first record stays converted. An error
    // from a batch therefore does not mean that the output is untouched.
    EXPECT_EQ(ConvertVideoTriggerParam(2, w.data(), c.data(), 1), NET_DVR_ERR_PARAMETER);
    EXPECT_EQ(H32(c, 0), 4640u);
    EXPECT_EQ(H32(c, 4), 0x20000u);
    EXPECT_EQ(c[8 + 44 + 4 + 4 * 5 + 2], 9);
    EXPECT_EQ(H32(c, 4640), 4640u) << "the second record's length and mode are written";
    EXPECT_EQ(H32(c, 4640 + 4), 0x10000u);
    EXPECT_EQ(Slice(c, 4640 + 8, 4632), Buf(4632, 0));

    // A light source of type 2 keeps its type byte and nothing else.
    first[8 + 44] = 2;
    Buf one(4640, 0);
    ASSERT_EQ(ConvertVideoTriggerParam(0, first.data(), one.data(), 1), kConvOk);
    EXPECT_EQ(one[8 + 44], 2);
    EXPECT_EQ(one[8 + 44 + 4 + 4 * 5 + 2], 0);
}

TEST(Traffic, PolygonPointsTravelAsThousandths) {
    Buf c(4640, 0);
    StoreHost32(c.data(), 4640);
    StoreHost32(&c[4], 0x20000);
    // Caller lanes are 632 bytes and wire lanes 448, so the polygon of lane 2 sits at 2244 here
    // and at 1676 on the wire.
    const uint32_t poly = 8 + 568 + 632 * 2 + 404;  // lane 2's polygon
    // 20 points fill a polygon: 4 + 20 * 8 = 164 caller bytes with two floats a point, and 4 + 20
    // * 4 = 84 wire bytes with two u16 a point.
    StoreHost32(&c[poly], 20);
    for (int p = 0; p < 20; ++p) {
        const float one = 1.0f;
        std::memcpy(&c[poly + 4 + 8 * p], &one, 4);
        std::memcpy(&c[poly + 8 + 8 * p], &one, 4);
    }
    // 0.5 and 0.25 are exact in binary and give the whole numbers 500 and 250 when multiplied by
    // 1000, so the comparisons need no tolerance.
    const float half = 0.5f, quarter = 0.25f;
    // A caller line is four floats and a byte at 16, 24 bytes apart. On the wire it is four u16
    // and a byte at 8, 16 bytes apart, so the float at 12 becomes the u16 at 6.
    const uint32_t line = 8 + 4360 + 24 * 4;  // traffic line 4
    std::memcpy(&c[line], &half, 4);
    std::memcpy(&c[line + 12], &quarter, 4);
    c[line + 16] = 3;
    Buf w(3496, 0);
    ASSERT_EQ(ConvertVideoTriggerParam(0, w.data(), c.data(), 0), kConvOk);
    const uint32_t wpoly = 8 + 472 + 448 * 2 + 300;
    EXPECT_EQ(GetBE32(&w[wpoly]), 20u);
    for (int p = 0; p < 20; ++p) {
        EXPECT_EQ(GetBE16(&w[wpoly + 4 + 4 * p]), 1000) << p;
        EXPECT_EQ(GetBE16(&w[wpoly + 6 + 4 * p]), 1000) << p;
    }
    const uint32_t wline = 8 + 3160 + 16 * 4;
    EXPECT_EQ(GetBE16(&w[wline]), 500);
    EXPECT_EQ(GetBE16(&w[wline + 6]), 250);
    EXPECT_EQ(w[wline + 8], 3);
    Buf back(4640, 0);
    ASSERT_EQ(ConvertVideoTriggerParam(0, w.data(), back.data(), 1), kConvOk);
    float x;
    std::memcpy(&x, &back[line], 4);
    EXPECT_EQ(x, 0.5f);
}

TEST(Traffic, OverlayBatchChecksEachLength) {
    Buf w(3 * 1560, 0);
    for (int r = 0; r < 3; ++r) {
        PutBE32(&w[1560 * r], 1560);
        // The u16 sits in the item at index 49 of the 20-byte items. Its value is the record
        // number plus one, which shows which record was converted.
        PutBE16(&w[1560 * r + 8 + 20 * 49], static_cast<uint16_t>(r + 1));
    }
    // The last record's length is one short, so the batch fails there. The two records before it
    // are converted and the refused one is left cleared, without the filler 0x77.
    PutBE32(&w[1560 * 2], 1559);
    Buf c(3 * 1560, 0x77);
    EXPECT_EQ(BatchITSOverlapCfgConvert(3, w.data(), c.data(), 1), kConvUncoded);
    EXPECT_EQ(H16(c, 1560 + 8 + 20 * 49), 2);
    EXPECT_EQ(Slice(c, 2 * 1560, 1560), Buf(1560, 0));
}

// ------------------------------------------------------------ IP cameras and streams

TEST(IpCamera, OneWayRecordsRefuseTheOtherDirection) {
    // Different fillers on the two sides show that a refused call writes to neither buffer.
    Buf w(152, 0x11), c(152, 0x22);
    EXPECT_EQ(IPCPassWDConvert(w.data(), c.data(), 1), NET_DVR_ERR_PARAMETER);
    EXPECT_EQ(IPCNetConvert(w.data(), c.data(), 1), NET_DVR_ERR_PARAMETER);
    EXPECT_EQ(DevNetUsingInfoConvert(w.data(), c.data(), 0), NET_DVR_ERR_PARAMETER);
    EXPECT_EQ(w, Buf(152, 0x11));
    EXPECT_EQ(c, Buf(152, 0x22));

    Buf pw = Caller(36);
    std::memset(&pw[4], 'p', 16);  // a full 16-byte text
    Text(pw, 20, "new");
    Buf pwire(32, 0x99);
    // The wire form has no length word, so each text sits 4 bytes earlier than in the caller
    // record: 4 to 0 and 20 to 16. The first text fills its 16 bytes and must not run into the
    // second.
    ASSERT_EQ(IPCPassWDConvert(pwire.data(), pw.data(), 0), kConvOk);
    EXPECT_EQ(Slice(pwire, 0, 16), Buf(16, 'p'));
    EXPECT_EQ(Slice(pwire, 16, 16), (Buf{'n', 'e', 'w', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    Buf net = Caller(152);
    Text(net, 4, "192.168.1.64");
    StoreHost16(&net[148], 8000);
    Buf nwire(152, 0x99);
    // The address is text for the caller and four bytes on the wire, which moves the port from 148
    // to 24. The rest of the 152 bytes is cleared, without the filler 0x99.
    ASSERT_EQ(IPCNetConvert(nwire.data(), net.data(), 0), kConvOk);
    EXPECT_EQ(Slice(nwire, 0, 4), (Buf{192, 168, 1, 64})) << "network order";
    EXPECT_EQ(GetBE16(&nwire[24]), 8000);
    EXPECT_EQ(Slice(nwire, 26, 126), Buf(126, 0));
}

TEST(IpCamera, StreamSourcesByType) {
    Buf w = Wire(260);
    // The type at byte 4 decides how the bytes from 8 on are read. For type 4 they are a byte and
    // a text, and the field at 152 belongs to another type.
    w[4] = 4;
    w[8] = 7;
    Text(w, 9, "rtsp://camera.example.net/stream");
    w[152] = 0x55;  // a type-0 field: not converted for type 4
    Buf c(304, 0);
    ASSERT_EQ(ConvertStreamSrcInfo(0, w.data(), c.data(), 1), kConvOk);
    EXPECT_EQ(c[4], 4);
    EXPECT_EQ(c[8], 7);
    EXPECT_EQ(TextAt(c, 9, 240), "rtsp://camera.example.net/stream");
    EXPECT_EQ(H32(c, 272), 0u);

    // The output still holds the type 4 text from the call before, so the zeros show that the
    // record is cleared before it is filled.
    w[4] = 2;
    ASSERT_EQ(ConvertStreamSrcInfo(0, w.data(), c.data(), 1), kConvOk);
    EXPECT_EQ(c[4], 2);
    EXPECT_EQ(Slice(c, 5, 299), Buf(299, 0)) << "type 2: the type byte only";

    w[4] = 0;
    // This address is read with its lowest byte first, unlike the one IPCNetConvert writes, which
    // is in network order.
    PutBE32(&w[124], 0x0A000001);  // reversed: 1.0.0.10
    PutBE16(&w[148], 554);
    PutBE32(&w[152], 77);
    ASSERT_EQ(ConvertStreamSrcInfo(0, w.data(), c.data(), 1), kConvOk);
    EXPECT_EQ(TextAt(c, 124, 16), "1.0.0.10");
    EXPECT_EQ(H16(c, 268), 554);
    EXPECT_EQ(H32(c, 272), 77u);
}

TEST(IpCamera, StreamPlanTypeNineIsSix) {
    Buf w = Wire(512);
    // Type 9 on the wire is 6 for the caller, both in the 4-byte entries from 12 and in the 8-byte
    // entries from 40. The second index is row 6, column 7 of rows of eight.
    w[12 + 4 * 3 + 2] = 9;
    w[40 + 8 * (8 * 6 + 7) + 4] = 9;
    w[40 + 8 * (8 * 6 + 7) + 5] = 0x33;  // not converted
    Buf c(512, 0);
    ASSERT_EQ(ConvertStreamRecordInfo(0, w.data(), c.data(), 1), kConvOk);
    EXPECT_EQ(c[12 + 4 * 3 + 2], 6);
    EXPECT_EQ(c[40 + 8 * (8 * 6 + 7) + 4], 6);
    EXPECT_EQ(c[40 + 8 * (8 * 6 + 7) + 5], 0);
    Buf back(512, 0);
    // Writing turns 6 back into 9 in both places, so the renumbering has to be kept in step in
    // both directions.
    ASSERT_EQ(ConvertStreamRecordInfo(0, back.data(), c.data(), 0), kConvOk);
    EXPECT_EQ(back[12 + 4 * 3 + 2], 9);
    EXPECT_EQ(back[40 + 8 * (8 * 6 + 7) + 4], 9);
}

TEST(IpCamera, StreamBatchesCountAndDirection) {
    // Count 0 converts exactly one record.
    Buf w(40, 0);
    PutBE32(&w[0], 20);
    PutBE32(&w[8], 5);
    PutBE32(&w[20], 20);
    PutBE32(&w[28], 6);
    Buf c(40, 0xEE);
    ASSERT_EQ(ConvertStreamRecordStatus(0, w.data(), c.data(), 1), kConvOk);
    EXPECT_EQ(H32(c, 8), 5u);
    // The second record keeps its filler, so a count of 0 is neither "none" nor "all".
    EXPECT_EQ(Slice(c, 20, 20), Buf(20, 0xEE));
    ASSERT_EQ(ConvertStreamRecordStatus(2, w.data(), c.data(), 1), kConvOk);
    EXPECT_EQ(H32(c, 28), 6u);
    // Only 1 is device to caller: 2 packs the caller records.
    Buf callers(20, 0);
    StoreHost32(callers.data(), 20);
    StoreHost32(&callers[8], 9);
    Buf out(20, 0);
    // The wire buffer stays the first argument whatever the direction, so out is written here from
    // the caller records.
    ASSERT_EQ(ConvertStreamRecordStatus(0, out.data(), callers.data(), 2), kConvOk);
    EXPECT_EQ(GetBE32(&out[8]), 9u);
}

TEST(IpCamera, UncheckedRecordsClearAndSize) {
    Buf w(84, 0);
    // A wrong wire length is accepted and not passed on: the caller gets the record's own size,
    // 84.
    PutBE32(&w[0], 3);  // not checked
    PutBE32(&w[16], 44);
    Buf c(84, 0x5A);
    ASSERT_EQ(IPAlarmInOutNumConvert(w.data(), c.data(), 1), kConvOk);
    EXPECT_EQ(H32(c, 0), 84u);
    EXPECT_EQ(H32(c, 16), 44u);
    EXPECT_EQ(Slice(c, 20, 64), Buf(64, 0));
    // The caller's size is not checked either. A size of 0 still puts 84 on the wire.
    StoreHost32(c.data(), 0);
    Buf back(84, 0x5A);
    ASSERT_EQ(IPAlarmInOutNumConvert(back.data(), c.data(), 0), kConvOk);
    EXPECT_EQ(GetBE32(back.data()), 84u);
}

}  // namespace
