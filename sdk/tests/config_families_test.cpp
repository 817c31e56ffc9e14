// Configuration record families beyond compression and IP channels, at the
// level of their routines: the record sizes, the dispatch keys no request
// reaches, and golden rows for picture limits, exception renumbering, alarm
// and user records and the upgrades between caller records.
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

// ------------------------------------------------------------ registry

TEST(FamilyRecords, SizesAsTheLayoutsState) {
    struct Case {
        const char* name;
        uint32_t wire, caller;
    };
    // The sizes follow from the strides: g_fConUserStru is 4 + 16 * 64 = 1028 on the wire and 4 +
    // 16 * 328 = 5252 for the caller. They are written out here, not computed, so that a changed
    // layout has to be confirmed by hand.
    const Case cases[] = {
        {"g_fConNetStru", 264, 376},
        {"g_fConV30NetCfg", 492, 1956},
        {"g_fConMultiCardNetCfg", 852, 3848},
        {"g_fConNetStru_Other", 44, 68},
        {"g_fConNETAPPStru", 680, 692},
        {"DevNetUsingInfoConvert", 16, 52},
        {"g_fConPicStru", 532, 868},
        {"g_fConPicStru_196", 196, 868},
        {"g_fConPicStru_EX", 556, 892},
        {"g_fConV30PicCfg", 1968, 7752},
        {"g_fConShowString", 212, 212},
        {"g_fConShowString_EX", 420, 420},
        {"g_fConV30ShowString", 420, 420},
        {"g_fConVideoOutStru", 36, 36},
        {"g_fConV30VideoOut", 1372, 1372},
        {"g_fConPreviewStru", 24, 24},
        {"g_fConV30PreviewStru", 288, 288},
        {"g_fConfigCameraFogremoveCfg", 12, 12},
        {"ConvertMenuOutputMode", 68, 68},
        {"BatchDefaultVideoEffectConvert", 36, 36},
        {"g_fConAlarmInStru", 272, 272},
        {"g_fConV30AlarmInCfg", 876, 1020},
        {"g_fConAlarmOutStru", 152, 152},
        {"g_fConV30AlarmOutCfg", 280, 280},
        {"g_fConExceptionStru", 132, 132},
        {"g_fConV30ExceptionStru", 644, 3204},
        {"g_fConAuxOutStru", 92, 92},
        {"g_fConV30AuxOutStru", 356, 356},
        {"g_fConUserStru", 1028, 5252},
        {"g_fConUserStru_EX", 1220, 5444},
        {"g_fConV30UserStru", 7812, 25348},
        {"g_fConDeviceStru", 132, 132},
        {"g_fConDeviceV40Stru", 180, 180},
        {"g_fConSerialStru", 116, 152},
        {"g_fConV30RS232Cfg", 240, 492},
        {"g_fConDecoderStru", 64, 400},
        {"g_fConDecoderStru_raw", 64, 400},
        {"g_fConV30DecoderStru", 112, 784},
        {"g_fConCruisePara", 196, 148},
        {"g_fConZoneAndDSTStru", 68, 68},
        {"ConvertTimeStru", 24, 24},
        {"g_fConHDcfg", 4760, 4760},
        {"g_fConHDGroupcfg", 328, 1224},
        {"DiskRaidInfoConvert", 36, 40},
        {"g_fConESATA_MINISAS_CfgStru", 148, 148},
        {"g_fConEMAILStru", 464, 464},
        {"g_fConUTCEmailCfg", 344, 344},
        {"g_fConEmailCfgStru", 660, 564},
        {"g_fConNTPStru", 80, 80},
        {"g_fConDDNSStru", 128, 128},
        {"g_fConDDNSEXStru", 196, 196},
        {"g_fConDDNSV30Stru", 1900, 1900},
        {"g_fConSnmpV30CfgStru", 320, 320},
        {"g_fConNfsCfg", 1060, 1156},
        {"g_fConV30NfsCfg", 3588, 5508},
        {"ConvertVideoTriggerParam", 3496, 4640},
        {"ITSOverlapCfgConvert", 1560, 1560},
        {"ConvertVideoEPLaneParam", 448, 632},
        {"ITCPolygonConvert", 84, 164},
        {"ConvertItcLine", 16, 24},
        {"g_fConIpAlarmIncfg", 2564, 2564},
        {"g_fConIpAlarmOutcfg", 1284, 1284},
        {"IPAlarmInOutNumConvert", 84, 84},
        {"ConvertDigitalChannelState", 580, 580},
        {"ConvertPOEAdapterType", 132, 132},
        {"IPCPassWDConvert", 32, 36},
        {"IPCNetConvert", 152, 152},
        {"AccessCameraInfoConvert", 68, 68},
        {"DVRSynChronousIPCConvert", 8, 12},
        {"ChannelRecordStatusConvert", 1028, 1028},
        {"ConvertStreamSrcInfo", 260, 304},
        {"ConvertStreamRecordInfo", 512, 512},
        {"ConvertStreamRecordStatus", 20, 20},
    };
    for (const Case& c : cases) {
        // Without this flag, a name missing from the registry would match nothing and pass
        // unnoticed.
        bool found = false;
        for (const RecordEntry& e : AllRecords()) {
            if (std::string(e.name) == c.name) {
                found = true;
                EXPECT_EQ(e.record->wireSize, c.wire) << c.name;
                EXPECT_EQ(e.record->callerSize, c.caller) << c.name;
            }
        }
        EXPECT_TRUE(found) << c.name;
    }
}

// Every structure code of the base table converts (its length check proves
// the routine behind it), and the keys of the other dispatchers reach
// theirs; unknown keys give "no routine" with no error.
TEST(FamilyRecords, EveryKeyReachesItsRoutine) {
    // The user records among the codes convert names and passwords with the installed secrets, so
    // these are set before the first conversion.
    InstallSecrets();
    struct Code {
        uint32_t code;
        uint32_t wire, caller;
    };
    const Code codes[] = {
        {4096, 132, 132},   {4097, 264, 376},   {4098, 532, 868},   {4101, 64, 400},
        {4102, 116, 152},   {4103, 272, 272},   {4104, 152, 152},   {4106, 24, 24},
        {4107, 36, 36},     {4108, 1028, 5252}, {4109, 132, 132},   {4110, 68, 68},
        {4111, 556, 892},   {4117, 212, 212},   {4120, 1220, 5444}, {4122, 92, 92},
        {4131, 680, 692},   {4136, 1060, 1156}, {4138, 44, 68},     {4153, 420, 420},
        {4162, 344, 344},   {4174, 492, 1956},  {4175, 1968, 7752}, {4177, 7812, 25348},
        {4178, 288, 288},   {4180, 660, 564},   {4184, 196, 148},   {4186, 876, 1020},
        {4187, 280, 280},   {4189, 1372, 1372}, {4191, 420, 420},   {4192, 356, 356},
        {4193, 644, 3204},  {4197, 240, 492},   {4198, 3588, 5508}, {4200, 112, 784},
        {4209, 2564, 2564}, {4210, 1284, 1284}, {4211, 4760, 4760}, {4212, 328, 1224},
        {4219, 180, 180},   {4224, 852, 3848},  {12330, 12, 12},
    };
    for (const Code& c : codes) {
        // The record is empty apart from its length word, which is enough for the routine to
        // accept it.
        Buf w = Wire(c.wire);
        Buf out(c.caller, 0);
        // The device version matters for some codes: 4098 has a 196-byte form for old devices, and
        // this version selects the 532-byte one listed above.
        EXPECT_EQ(g_fConvertBaseParam(c.code, w.data(), out.data(), 1, 0x0300209C), kConvOk)
            << c.code;
        // The routine writes the caller's own size, not the wire length. For 4097 the input says
        // 264 and the output 376.
        EXPECT_EQ(H32(out, 0), c.caller) << c.code;
        // One byte more must be refused, which shows that the code reached the routine for exactly
        // this record size and not one that accepts anything.
        PutBE32(w.data(), c.wire + 1);
        EXPECT_EQ(g_fConvertBaseParam(c.code, w.data(), out.data(), 1, 0x0300209C),
                  NET_DVR_ERR_VERSION_MISMATCH)
            << c.code;
    }
    // The records without a length word convert whatever they are given.
    for (uint32_t code : {4105u, 4132u, 4133u, 4134u, 4140u, 4208u}) {
        Buf w(2000, 0), out(2000, 0);
        // The input is all zero, so a routine that checked a length word would fail here.
        EXPECT_EQ(g_fConvertBaseParam(code, w.data(), out.data(), 1, 0), kConvOk) << code;
    }
    Buf w(64, 0), c(64, 0);
    EXPECT_EQ(g_fConvertBaseParam(4216, w.data(), c.data(), 1, 0x0300209C), kConvNoRoutine);
    EXPECT_EQ(g_fConvertBaseParam(4225, w.data(), c.data(), 1, 0), kConvNoRoutine);

    struct Command {
        uint32_t command;
        uint32_t wire, caller;
    };
    // These commands go through a second dispatcher with its own numbers. The check is the same:
    // the routine accepts the wire length and writes the caller's size.
    const Command commands[] = {
        {1114, 320, 320}, {1115, 320, 320},   {6013, 1028, 1028}, {6014, 1028, 1028},
        {6100, 84, 84},   {6101, 2564, 2564}, {6102, 1284, 1284}, {6120, 148, 148},
        {6121, 148, 148}, {6124, 132, 132},   {6125, 132, 132},   {6126, 580, 580},
        {6201, 68, 68},   {155649, 68, 68},   {155650, 68, 68},
    };
    for (const Command& k : commands) {
        Buf wire = Wire(k.wire);
        Buf out(k.caller, 0);
        EXPECT_EQ(g_fConvertBaseParamByOutCmd(k.command, wire.data(), out.data(), 1, 0), kConvOk)
            << k.command;
        EXPECT_EQ(H32(out, 0), k.caller) << k.command;
    }
    // The filler 0x11 shows that the record is cleared first: the wire's byte 0 lands at caller 4,
    // and the four bytes before it stay 0 where other records have their size.
    Buf raid(40, 0x11), raidWire(36, 0);
    raidWire[0] = 7;
    EXPECT_EQ(g_fConvertBaseParamByOutCmd(6001, raidWire.data(), raid.data(), 1, 0), kConvOk);
    EXPECT_EQ(raid, (Buf{0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))
        << "no size written, only the byte at 4";
    // Of the eight wire bytes, the caller gets the first one, at 4. The values 1 to 7 after it are
    // dropped.
    Buf sync(12, 0x22), syncWire = {9, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(g_fConvertBaseParamByOutCmd(6005, syncWire.data(), sync.data(), 1, 0), kConvOk);
    EXPECT_EQ(sync, (Buf{0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}));
    // Four big-endian words with no length in front become host words from caller 4 on, so the
    // fourth is at 4 + 4 * 3 = 16. Unlike the two records above, this one does get its size
    // written.
    Buf using16 = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4};
    Buf usingOut(52, 0x33);
    EXPECT_EQ(g_fConvertBaseParamByOutCmd(6009, using16.data(), usingOut.data(), 1, 0), kConvOk);
    EXPECT_EQ(H32(usingOut, 0), 52u);
    EXPECT_EQ(H32(usingOut, 16), 4u);
    EXPECT_EQ(usingOut[20], 0) << "the rest cleared";
    EXPECT_EQ(g_fConvertBaseParamByOutCmd(1040, w.data(), c.data(), 1, 0), kConvNoRoutine);

    // A parameter error here is the proof that the command is known, since an unknown one such as
    // 6023 below gives kConvNoRoutine. The null wire pointer is refused even with a count of 0.
    for (uint32_t cmd :
         {3017u, 3018u, 5072u, 5073u, 6017u, 6018u, 6019u, 6020u, 6021u, 6022u, 6136u}) {
        EXPECT_EQ(g_fConvertBatchParam(cmd, 0, nullptr, c.data(), 1), NET_DVR_ERR_PARAMETER) << cmd;
    }
    EXPECT_EQ(g_fConvertBatchParam(6023, 0, w.data(), c.data(), 1), kConvNoRoutine);
}

// ------------------------------------------------------------ picture

TEST(Picture, PointsAndRectanglesStayInThePlaneAndTheCallerSeesIt) {
    Buf c = Caller(7752);
    // The plane is 704 by 576. A rectangle keeps its corner and loses size: the width becomes 704
    // - 700 = 4 and the height 576 - 10 = 566.
    StoreHost16(&c[7308], 700);  // x
    StoreHost16(&c[7310], 10);   // y
    StoreHost16(&c[7312], 100);  // width
    StoreHost16(&c[7314], 600);  // height
    // These two are limited on their own, without a corner: 800 becomes 704 and 600 becomes 576.
    StoreHost16(&c[108], 800);
    StoreHost16(&c[110], 600);
    StoreHost16(&c[7680], 703);
    StoreHost16(&c[7682], 575);
    Buf w(1968, 0);
    // The limits are written back into the caller's record as well, so the input of a write is not
    // constant and a caller that reuses it sends the limited values.
    ASSERT_EQ(g_fConV30PicCfg(w.data(), c.data(), 0, 0), kConvOk);
    EXPECT_EQ(GetBE16(&w[1644]), 700);
    EXPECT_EQ(GetBE16(&w[1648]), 4) << "x 700 + width 100 ends outside the plane";
    EXPECT_EQ(GetBE16(&w[1650]), 566);
    EXPECT_EQ(H16(c, 7312), 4) << "the caller's record holds the width sent";
    EXPECT_EQ(H16(c, 7314), 566);
    EXPECT_EQ(GetBE16(&w[108]), 704);
    EXPECT_EQ(GetBE16(&w[110]), 576);
    EXPECT_EQ(H16(c, 108), 704);
    EXPECT_EQ(H16(c, 110), 576);
    EXPECT_EQ(GetBE16(&w[1936]), 703) << "703 is inside";
    EXPECT_EQ(GetBE16(&w[1938]), 575);

    // Reading applies no limit.
    PutBE16(&w[1644], 900);
    Buf back(7752, 0);
    ASSERT_EQ(g_fConV30PicCfg(w.data(), back.data(), 1, 0), kConvOk);
    EXPECT_EQ(H16(back, 7308), 900);

    // The old record's rectangle at 848 on the 532-byte form.
    Buf old = Caller(868);
    // A corner on the edge is kept and leaves no room: 704 - 704 gives a width of 0, in the wire
    // record and in the caller's.
    StoreHost16(&old[848], 704);
    StoreHost16(&old[852], 10);
    Buf w532(532, 0);
    ASSERT_EQ(g_fConPicStru(w532.data(), old.data(), 0, 0x010214CF), kConvOk);
    EXPECT_EQ(GetBE16(&w532[512]), 704);
    EXPECT_EQ(GetBE16(&w532[516]), 0);
    EXPECT_EQ(H16(old, 852), 0);
}

TEST(Picture, WireFormByDeviceVersion) {
    struct Case {
        uint32_t version;
        uint32_t wireLen;
        size_t rectAt;  // the rectangle of caller 848 on the wire
    };
    // 0x010214CE is the last version with the 196-byte form and 0x010214CF the first with 532
    // bytes, so the first two cases stand on either side of the switch.
    for (const Case& k :
         {Case{0x010214CE, 196, 176}, Case{0x010214CF, 532, 512}, Case{0x01031500, 532, 512}}) {
        Buf c = Caller(868);
        Text(c, 4, "lobby");
        c[40] = 1;
        c[60] = 1;   // flag 0 of the u32 at 60
        c[176] = 1;  // grid row 0, flag 0
        c[197] = 1;  // grid row 0, flag 21
        c[198] = 1;  // grid row 1, flag 0
        c[699] = 1;  // flag 3 of the 16 at 696
        StoreHost16(&c[850], 33);
        Buf w(k.wireLen, 0);
        ASSERT_EQ(g_fConPicStru(w.data(), c.data(), 0, k.version), kConvOk)
            << std::hex << k.version;
        // The caller's record is the same in each case. The version alone decides the length that
        // is written.
        EXPECT_EQ(GetBE32(w.data()), k.wireLen);
        EXPECT_EQ(GetBE16(&w[k.rectAt + 2]), 33);
        EXPECT_EQ(GetBE32(&w[60]), 1u);
        // Each grid row packs its 22 caller bytes into one word. Flags 0 and 21 give 1 + 0x200000
        // = 0x200001, and byte 198 already belongs to row 1, in the next word.
        EXPECT_EQ(GetBE32(&w[k.wireLen == 196 ? 64 : 176]), 0x200001u);
        EXPECT_EQ(GetBE32(&w[k.wireLen == 196 ? 68 : 180]), 1u);
        // Flag 3 of the 16 bytes at 696 is bit 3, or 8. The short form keeps this word at 148 and
        // the long one at 372.
        EXPECT_EQ(GetBE32(&w[k.wireLen == 196 ? 148 : 372]), 8u);
        Buf back(868, 0xEE);
        ASSERT_EQ(g_fConPicStru(w.data(), back.data(), 1, k.version), kConvOk);
        // Both forms carry all the fields set above, so the full record comes back and nothing of
        // the filler 0xEE remains.
        EXPECT_EQ(back, c);
        // The other form is a version mismatch.
        Buf other = Wire(k.wireLen == 196 ? 532 : 196);
        EXPECT_EQ(g_fConPicStru(other.data(), back.data(), 1, k.version),
                  NET_DVR_ERR_VERSION_MISMATCH);
    }
}

TEST(Picture, OldRecordsUpgradeToV30) {
    Buf old = Caller(868);
    Text(old, 4, "gate");
    // The upgrade repeats these four bytes eight times, filling 40 to 71. Four different values
    // show that each copy is in order.
    const uint8_t four[] = {10, 20, 30, 40};
    std::memcpy(&old[40], four, 4);
    StoreHost32(&old[44], 7);
    StoreHost16(&old[48], 300);
    old[52] = 2;
    old[60] = 1;
    // A block row grows from 16 to 32 bytes and a grid row from 22 to 96. The position within a
    // row stays and the rest of the row is cleared, so the rows cannot be copied as one block.
    old[64 + 16 * 6 + 12] = 0x99;  // block row 6, word 3
    old[176 + 22 * 17 + 21] = 1;   // grid row 17, flag 21
    StoreHost16(&old[716], 50);
    StoreHost16(&old[848], 60);
    old[866] = 5;
    Buf v30(7752, 0xCC);
    ASSERT_EQ(g_fConPiccfgToNewPiccfg(old.data(), v30.data(), 1), kConvOk);
    EXPECT_EQ(H32(v30, 0), 7752u);
    EXPECT_EQ(TextAt(v30, 4, 32), "gate");
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(Slice(v30, 40 + 4 * k, 4), Buf(four, four + 4)) << "copy " << k;
    }
    // These four bytes are set by the upgrade. No field filled in above holds a 24.
    EXPECT_EQ(Slice(v30, 72, 4), (Buf{0, 0, 24, 0}));
    // The fields behind the eight copies move up by 60: 44 to 104, 48 to 108, 52 to 112 and 60 to
    // 120.
    EXPECT_EQ(H32(v30, 104), 7u);
    EXPECT_EQ(H16(v30, 108), 300);
    EXPECT_EQ(v30[112], 2);
    EXPECT_EQ(v30[120], 1);
    EXPECT_EQ(v30[216 + 32 * 6 + 12], 0x99) << "first four words of each 8-word row";
    EXPECT_EQ(v30[216 + 32 * 6 + 16], 0);
    EXPECT_EQ(v30[768 + 96 * 17 + 21], 1);
    EXPECT_EQ(v30[768 + 96 * 17 + 22], 0);
    EXPECT_EQ(H16(v30, 7308), 50);
    EXPECT_EQ(H16(v30, 7644), 60);
    EXPECT_EQ(v30[7686], 5);
    EXPECT_EQ(v30[7687], 0);

    // Back: the old record again (the eight copies come from the first).
    Buf again(868, 0xDD);
    ASSERT_EQ(g_fConPiccfgToNewPiccfg(again.data(), v30.data(), 0), kConvOk);
    EXPECT_EQ(again, old);

    // EX: four rectangles and the trailing byte.
    Buf ex = Caller(892);
    // The EX record has four 8-byte rectangles from 848 where the old one has a single one. The 24
    // bytes more account for its size, 868 + 24 = 892.
    StoreHost16(&ex[848 + 8 * 3], 77);
    // The last byte of EX goes to 7687, which the old record cannot fill and which was 0 after the
    // upgrade above.
    ex[891] = 9;
    ASSERT_EQ(g_fConPiccfgExToNewPiccfg(ex.data(), v30.data(), 1), kConvOk);
    EXPECT_EQ(H16(v30, 7644 + 8 * 3), 77);
    EXPECT_EQ(v30[7687], 9);
    // Old to EX: rectangle 0 only.
    Buf ex2(892, 0xAB);
    ASSERT_EQ(g_fConPiccfgToPiccfgex(old.data(), ex2.data(), 1), kConvOk);
    EXPECT_EQ(H16(ex2, 848), 60);
    // Rectangles 1 to 3 have no source in the old record and are cleared. The byte at old 866
    // follows behind them, at 866 + 24 = 890.
    EXPECT_EQ(Slice(ex2, 856, 24), Buf(24, 0));
    EXPECT_EQ(ex2[890], 5);

    // Changing one byte of the size word is enough for a refusal, so an old record must carry its
    // exact size before it is upgraded.
    old[0] = 0;
    EXPECT_EQ(g_fConPiccfgToNewPiccfg(old.data(), v30.data(), 1), NET_DVR_ERR_VERSION_MISMATCH);
}

TEST(Picture, OlderTextsVideoOutputsAndPreviews) {
    Buf show = Caller(212);
    // Entries are 52 bytes from offset 4, so the old record holds four (212 bytes) and the new one
    // eight (420).
    for (int e = 0; e < 4; ++e) {
        StoreHost16(&show[4 + 52 * e], static_cast<uint16_t>(e + 1));
    }
    Buf v30(420, 0x77);
    ASSERT_EQ(g_fConShowString4ToShowString8(show.data(), v30.data(), 1), kConvOk);
    EXPECT_EQ(H16(v30, 4 + 52 * 3), 4);
    EXPECT_EQ(Slice(v30, 4 + 52 * 4, 4 * 52), Buf(4 * 52, 0)) << "entries 4 to 7 empty";

    // Byte 4 stays where it is, while the u16 at 24 moves to 44. The word at 32 is set to a
    // visible value to show that it is not carried to where it would follow, at 52.
    Buf out = Caller(36);
    out[4] = 1;
    StoreHost16(&out[24], 0x1234);
    StoreHost32(&out[32], 0xFFFF);
    Buf outV30(1372, 0);
    ASSERT_EQ(g_fConVideoOutToNewVideoOut(out.data(), outV30.data(), 1), kConvOk);
    EXPECT_EQ(outV30[4], 1);
    EXPECT_EQ(H16(outV30, 44), 0x1234);
    EXPECT_EQ(H32(outV30, 52), 0u) << "old 32 to 35 have no place";

    // The first 24 bytes of a preview record keep their offsets. Bytes 5 and 23 stand for the
    // start and the end of that range.
    Buf prev = Caller(24);
    prev[5] = 3;
    prev[23] = 4;
    Buf prevV30(288, 0);
    ASSERT_EQ(g_fConPreviewcfgToNewPreviewcfg(prev.data(), prevV30.data(), 1), kConvOk);
    EXPECT_EQ(prevV30[5], 3);
    EXPECT_EQ(prevV30[23], 4);
    EXPECT_EQ(prevV30[24], 0);
}

TEST(Picture, DefaultVideoEffectBatch) {
    // The wire filler 0xEE stays in the last 12 bytes of each record, so zeros on the caller's
    // side show that these bytes are not copied.
    Buf w(72, 0xEE);
    for (int r = 0; r < 2; ++r) {
        for (int k = 0; k < 6; ++k) {
            // The first word is ordinary data here: it is 0 in one record and 100 in the other,
            // and both convert, so no length is checked.
            PutBE32(&w[36 * r + 4 * k], static_cast<uint32_t>(100 * r + k));
        }
    }
    Buf c(72, 0x55);
    ASSERT_EQ(BatchDefaultVideoEffectConvert(2, w.data(), c.data(), 1), kConvOk);
    for (int r = 0; r < 2; ++r) {
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(H32(c, 36 * r + 4 * k), static_cast<uint32_t>(100 * r + k));
        }
        EXPECT_EQ(Slice(c, 36 * r + 24, 12), Buf(12, 0)) << "the last 12 bytes cleared";
    }
    // A null wire pointer is an error even with a count of 0.
    EXPECT_EQ(BatchDefaultVideoEffectConvert(0, nullptr, c.data(), 1), NET_DVR_ERR_PARAMETER);
}

// ------------------------------------------------------------ alarm records

TEST(Exception, DeviceEntriesNineAndTenStandForFiveAndSix) {
    Buf w = Wire(132);
    // Entries are 8 bytes: a value from 4 and a word of flags from 8. The device fills both 5 and
    // 9 here, and the caller's entry 5 must show the values of 9: 99 in place of 55.
    PutBE32(&w[4 + 8 * 5], 55);
    PutBE32(&w[8 + 8 * 5], 0x1);
    PutBE32(&w[4 + 8 * 9], 99);
    // Bits 1 and 2 of 0x6 become the caller's flag bytes 1 and 2, and the device's bit 0 in entry
    // 5 is not mixed in.
    PutBE32(&w[8 + 8 * 9], 0x6);
    PutBE32(&w[4 + 8 * 10], 100);
    Buf c(132, 0);
    ASSERT_EQ(g_fConExceptionStru(w.data(), c.data(), 1), kConvOk);
    EXPECT_EQ(H32(c, 4 + 8 * 5), 99u);
    EXPECT_EQ(Slice(c, 8 + 8 * 5, 4), (Buf{0, 1, 1, 0}));
    EXPECT_EQ(H32(c, 4 + 8 * 9), 99u);
    EXPECT_EQ(Slice(c, 8 + 8 * 9, 4), (Buf{0, 1, 1, 0}));
    // Entry 10 replaces entry 6 in the same way, even with no flags set.
    EXPECT_EQ(H32(c, 4 + 8 * 6), 100u);

    Buf set = Caller(132);
    // Caller entries 5 and 9 disagree on purpose, since both have a claim on device entry 9.
    StoreHost32(&set[4 + 8 * 5], 5);
    set[8 + 8 * 5] = 1;  // caller entry 5, flag 0
    StoreHost32(&set[4 + 8 * 9], 9);
    set[8 + 8 * 9 + 1] = 1;  // caller entry 9, flag 1
    Buf out(132, 0);
    ASSERT_EQ(g_fConExceptionStru(out.data(), set.data(), 0), kConvOk);
    EXPECT_EQ(GetBE32(&out[4 + 8 * 9]), 5u) << "caller entry 5's handling value";
    // The flags of both caller entries are joined, flag 0 from entry 5 and flag 1 from entry 9,
    // while the value comes from entry 5 alone. A value set in caller entry 9 is therefore lost.
    EXPECT_EQ(GetBE32(&out[8 + 8 * 9]), 0x3u) << "bits 0 and 1";
    EXPECT_EQ(GetBE32(&out[4 + 8 * 5]), 5u) << "device entry 5 keeps caller entry 5";
    EXPECT_EQ(GetBE32(&out[8 + 8 * 5]), 0x1u);
}

TEST(AlarmRecords, UpgradesToV30) {
    Buf in = Caller(272);
    Text(in, 4, "door");
    in[38] = 3;
    in[44] = 1;
    // Rows of 16 bytes become rows of 32: row 6 moves from 48 + 96 = 144 to 140 + 192 = 332. The
    // last byte of the 16 at 160 and at 256 checks that those blocks are carried in full.
    in[48 + 16 * 6] = 0x11;
    in[160 + 15] = 1;
    in[176] = 2;
    in[256 + 15] = 8;
    Buf v30(1020, 0x66);
    ASSERT_EQ(g_fConAlarmIn16ToAlarmIn32(in.data(), v30.data(), 1), kConvOk);
    EXPECT_EQ(TextAt(v30, 4, 32), "door");
    EXPECT_EQ(v30[38], 3);
    EXPECT_EQ(v30[44], 1);
    EXPECT_EQ(v30[140 + 32 * 6], 0x11);
    EXPECT_EQ(v30[364 + 15], 1);
    EXPECT_EQ(v30[428], 2);
    EXPECT_EQ(v30[940 + 15], 8);
    // The areas that V30 adds are cleared, which the filler 0x66 would otherwise give away.
    EXPECT_EQ(Slice(v30, 556, 64), Buf(64, 0));
    EXPECT_EQ(Slice(v30, 620, 128), Buf(128, 0)) << "the u16 array at 620";
    Buf back(272, 0);
    ASSERT_EQ(g_fConAlarmIn16ToAlarmIn32(back.data(), v30.data(), 0), kConvOk);
    // Every field set above fits V30, so going back gives the same old record.
    EXPECT_EQ(back, in);

    // The old record has 16 entries of 8 bytes and the new one 32 of 100. Value and flags keep
    // their places inside the entry, so the last old entry moves from 124 to 1504.
    Buf ex = Caller(132);
    StoreHost32(&ex[4 + 8 * 15], 15);
    ex[8 + 8 * 15 + 3] = 1;
    Buf exV30(3204, 0x44);
    ASSERT_EQ(g_fConExceptionToNewException(ex.data(), exV30.data(), 1), kConvOk);
    EXPECT_EQ(H32(exV30, 4 + 100 * 15), 15u);
    EXPECT_EQ(exV30[8 + 100 * 15 + 3], 1);
    EXPECT_EQ(Slice(exV30, 4 + 100 * 16, 1600), Buf(1600, 0)) << "entries 16 to 31";

    // The 16-byte rows keep their length here, and the whole block moves from 28 to 76.
    Buf aux = Caller(92);
    aux[28 + 16 * 3] = 7;
    Buf auxV30(356, 0);
    ASSERT_EQ(g_fConAuxoutcfg4ToAuxoutcfg16(aux.data(), auxV30.data(), 1), kConvOk);
    EXPECT_EQ(auxV30[76 + 16 * 3], 7);

    // This block starts at 40 in both records, but its rows grow from 16 to 32 bytes. The last
    // byte of row 6 keeps its place in the row and the byte after it is empty.
    Buf out = Caller(152);
    out[40 + 16 * 6 + 15] = 9;
    Buf outV30(280, 0);
    ASSERT_EQ(g_fConAlarmOut4ToAlarmOut32(out.data(), outV30.data(), 1), kConvOk);
    EXPECT_EQ(outV30[40 + 32 * 6 + 15], 9);
    EXPECT_EQ(outV30[40 + 32 * 6 + 16], 0);
}

TEST(AlarmRecords, V30InputWritePrintsBothSizesBeforeItsCheck) {
    // The capture has to be running before the conversion, because the lines are printed during
    // the call.
    orvo::testsupport::StreamCapture cap(2, true);
    // The buffer has the full 1020 bytes and states 1019, so the call is refused for the stated
    // size while the memory behind it is complete.
    Buf c = Caller(1020, 1019);
    Buf w(876, 0);
    EXPECT_EQ(g_fConV30AlarmInCfg(w.data(), c.data(), 0, 0), NET_DVR_ERR_VERSION_MISMATCH);
    EXPECT_TRUE(cap.WaitForLine({"lpOuter->dwSize 1019"}));
    EXPECT_TRUE(cap.WaitForLine({"sizeof(NET_DVR_ALARMINCFG_V30) 1020"}));
    cap.Stop();
}

// ------------------------------------------------------------ users

Buf Users(uint32_t entries, uint32_t entry) {
    // A 4-byte size word comes before the entries: 16 entries of 328 bytes make 5252, 16 of 340
    // make 5444 and 32 of 792 make 25348.
    return Caller(4 + entries * entry);
}

TEST(Users, DuplicateNamesAreRefusedFirst) {
    InstallSecrets();
    struct Gen {
        const char* name;
        uint32_t entries, entry, wire;
        ConvRc (*fn)(void*, void*, int);
    };
    // The V30 routine takes a fourth argument, so it is wrapped to fit the same function pointer
    // as the other two.
    auto v30 = [](void* w, void* c, int d) { return g_fConV30UserStru(w, c, d, 0); };
    const Gen gens[] = {{"old", 16, 328, 1028, g_fConUserStru},
                        {"EX", 16, 340, 1220, g_fConUserStru_EX},
                        {"V30", 32, 792, 7812, v30}};
    for (const Gen& g : gens) {
        Buf c = Users(g.entries, g.entry);
        // The pair is not adjacent and the second is the last entry, so a check of neighbours
        // alone, or one that stops early, would miss it.
        Text(c, 4 + g.entry * 2, "same");
        Text(c, 4 + g.entry * (g.entries - 1), "same");
        Buf w(g.wire, 0x77);
        EXPECT_EQ(g.fn(w.data(), c.data(), 0), NET_DVR_ERR_USERNAME_EXIST) << g.name;
        // With the size wrong as well, the answer is still the name error, so the order of the two
        // checks is part of what callers see.
        StoreHost32(c.data(), 1);
        EXPECT_EQ(g.fn(w.data(), c.data(), 0), NET_DVR_ERR_USERNAME_EXIST)
            << g.name << ": before the size check";
        EXPECT_EQ(w, Buf(g.wire, 0x77)) << g.name << ": nothing written";
        // Names compared within their 32 bytes: a 32-byte name and the same
        // 32 bytes followed by the password are one name.
        Buf full = Users(g.entries, g.entry);
        // Neither name has a terminator. A compare that ran on would reach the 'x' in the second
        // entry's password and take the names for different.
        std::memset(&full[4], 'a', 32);
        std::memset(&full[4 + g.entry], 'a', 32);
        full[4 + g.entry + 32] = 'x';
        EXPECT_EQ(g.fn(w.data(), full.data(), 0), NET_DVR_ERR_USERNAME_EXIST) << g.name;
        // Empty names are not compared; different names pass.
        Buf ok = Users(g.entries, g.entry);
        Text(ok, 4, "alpha");
        Text(ok, 4 + g.entry, "beta");
        // Entries 3 and 4 hold the same bytes, a zero and then 'z'. The zero makes both names
        // empty, so they do not count as duplicates.
        ok[4 + g.entry * 3 + 1] = 'z';  // empty first byte: empty name
        ok[4 + g.entry * 4 + 1] = 'z';
        EXPECT_EQ(g.fn(w.data(), ok.data(), 0), kConvOk) << g.name;
    }
}

TEST(Users, RightsPackIntoTheRightsWord) {
    Buf c = Users(16, 328);
    uint8_t* e = &c[4 + 328];
    StoreHost32(e + 48, 1);            // first rights, right 0
    StoreHost32(e + 48 + 4 * 11, 2);   // right 11: any non-zero flag is one bit
    StoreHost32(e + 176, 1);           // second rights start at bit 12
    StoreHost32(e + 176 + 4 * 19, 1);  // bit 31
    StoreHost32(e + 48 + 4 * 12, 1);   // beyond the 12 the word carries
    Text(c, 4 + 328 + 304, "10.1.2.3");
    Buf w(1028, 0);
    ASSERT_EQ(g_fConUserStru(w.data(), c.data(), 0), kConvOk);
    // The first rights use bits 0 to 11 and the second ones bits 12 to 31. Rights 0 and 11 give
    // 0x801, second rights 0 and 19 give 0x1000 and 0x80000000, and first right 12 adds nothing.
    EXPECT_EQ(GetBE32(&w[4 + 64 + 48]), 0x80001801u);
    EXPECT_EQ(Slice(w, 4 + 64 + 52, 4), (Buf{3, 2, 1, 10}));
    Buf back(5252, 0);
    ASSERT_EQ(g_fConUserStru(w.data(), back.data(), 1), kConvOk);
    // The 2 stored above returns as 1, and right 12 returns as 0, so a round trip normalizes flags
    // and drops rights beyond the word.
    EXPECT_EQ(H32(back, 4 + 328 + 48 + 4 * 11), 1u);
    EXPECT_EQ(H32(back, 4 + 328 + 48 + 4 * 12), 0u);
    EXPECT_EQ(H32(back, 4 + 328 + 176 + 4 * 19), 1u);

    // V30: bytes, and eight right groups in their own wire order.
    Buf v = Users(32, 792);
    // V30 holds one byte for each right, so the second rights start at 80 and not at 176. They
    // still go to bits 12 and up: 80 + 19 becomes bit 31.
    uint8_t* ve = &v[4 + 792 * 5];
    ve[48] = 1;
    ve[80 + 19] = 1;
    // A group is 64 flag bytes and packs into 8 wire bytes, so flag 63 is the top bit of byte 7.
    // The third group lies behind the fourth on the wire, so the position cannot be computed from
    // the group number alone.
    ve[240 + 63] = 1;  // the third group is at wire 116
    ve[304] = 1;       // the fourth at wire 68
    Buf vw(7812, 0);
    InstallSecrets();
    ASSERT_EQ(g_fConV30UserStru(vw.data(), v.data(), 0, 0), kConvOk);
    const uint8_t* we = &vw[4 + 244 * 5];
    EXPECT_EQ(GetBE32(we + 48), 0x80000001u);
    EXPECT_EQ(we[116 + 7], 0x80);
    EXPECT_EQ(we[68], 1);
}

TEST(Users, V30NamesAndPasswordsAreScrambledOnTheWire) {
    InstallSecrets();
    // The capture covers the write and the read, as the log is checked for both below.
    orvo::testsupport::StreamCapture cap(2, true);
    Buf c = Users(32, 792);
    Text(c, 4 + 792 * 3, "operator7");
    Text(c, 4 + 792 * 3 + 32, "s3cret");
    Buf w(7812, 0);
    ASSERT_EQ(g_fConV30UserStru(w.data(), c.data(), 0, 0), kConvOk);
    const uint8_t* name = &w[4 + 244 * 3];
    // The expected bytes are built by hand: 32 bytes of name and 16 of password, each padded with
    // zeros.
    uint8_t expect[48] = {};
    std::memcpy(expect, "operator7", 9);
    std::memcpy(expect + 32, "s3cret", 6);
    // Each of the twelve 4-byte words is combined with the key by XOR, zero padding included. The
    // words are in host order and copied with memcpy, as the bytes need not be aligned.
    for (int k = 0; k < 12; ++k) {
        uint32_t word;
        std::memcpy(&word, expect + 4 * k, 4);
        word ^= kXor;
        std::memcpy(expect + 4 * k, &word, 4);
    }
    EXPECT_EQ(Buf(name, name + 48), Buf(expect, expect + 48));
    Buf back(25348, 0);
    ASSERT_EQ(g_fConV30UserStru(w.data(), back.data(), 1, 0), kConvOk);
    // The same XOR applied again restores the text, so reading needs the same secrets installed as
    // writing.
    EXPECT_EQ(TextAt(back, 4 + 792 * 3, 32), "operator7");
    EXPECT_EQ(TextAt(back, 4 + 792 * 3 + 32, 16), "s3cret");
    EXPECT_EQ(TextAt(back, 4 + 792 * 2, 32), "") << "an empty entry reads empty";

    // The log names the entries by index, in both directions, and never
    // shows a name or a password.
    EXPECT_TRUE(cap.WaitForLine({"lpOuter->struUser[31]"}));
    EXPECT_TRUE(cap.WaitForLine({"#lpOuter->struUser[31]"}));
    cap.Stop();
    const std::string log = cap.Text();
    // Finding entry 3 shows that the entry with the credentials was logged. Without this, the two
    // searches below could pass on a log that leaves it out.
    EXPECT_NE(log.find("lpOuter->struUser[3]"), std::string::npos);
    EXPECT_EQ(log.find("operator7"), std::string::npos);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST(Users, OldRecordsUpgradeToV30) {
    Buf old = Users(16, 328);
    for (int i = 0; i < 16; ++i) {
        Text(old, 4 + 328 * i, ("u" + std::to_string(i)).c_str());
        // The last of the 32 first rights shrinks from the u32 at 48 + 124 to the byte at 48 + 31,
        // and the second rights move from 176 to 80.
        StoreHost32(&old[4 + 328 * i + 48 + 4 * 31], 1);
        StoreHost32(&old[4 + 328 * i + 176], 1);
    }
    Text(old, 4 + 328 * 4 + 304, "192.168.1.9");
    Buf v30(25348, 0x5A);
    ASSERT_EQ(g_fConUsercfg16ToUsercfg32(old.data(), v30.data(), 1), kConvOk);
    EXPECT_EQ(H32(v30, 0), 25348u);
    // These are the starts of the eight 64-byte groups, which the old record does not have.
    const uint32_t groups[] = {112, 176, 240, 304, 368, 432, 496, 560};
    for (int i = 0; i < 32; ++i) {
        const uint32_t e = 4 + 792 * i;
        for (uint32_t g : groups) {
            // The upgrade gives users 0 and 1 the first 16 flags of each group and leaves the
            // other 48 clear. The remaining users get none, so they have to be granted these
            // rights separately.
            EXPECT_EQ(Slice(v30, e + g, 16), Buf(16, i < 2 ? 0xFF : 0)) << "user " << i;
            EXPECT_EQ(Slice(v30, e + g + 16, 48), Buf(48, 0));
        }
        // Byte 774 marks the 16 users that came from the old record. The 16 entries added by V30
        // stay empty.
        EXPECT_EQ(v30[e + 774], i < 16 ? 0xFF : 0) << "user " << i;
        if (i < 16) {
            EXPECT_EQ(TextAt(v30, e, 32), "u" + std::to_string(i));
            EXPECT_EQ(v30[e + 48 + 31], 1);
            EXPECT_EQ(v30[e + 80], 1);
        } else {
            EXPECT_EQ(TextAt(v30, e, 32), "");
        }
    }
    EXPECT_EQ(TextAt(v30, 4 + 792 * 4 + 624, 16), "192.168.1.9");
    Buf back(5252, 0x12);
    ASSERT_EQ(g_fConUsercfg16ToUsercfg32(back.data(), v30.data(), 0), kConvOk);
    // The group flags have no place in the old record and are dropped, so going back still gives
    // an equal record.
    EXPECT_EQ(back, old);

    // EX: three groups from the bits of its words, the other five for
    // users 0 and 1.
    Buf ex = Users(16, 340);
    // 0x8001 has bits 0 and 15 set and becomes flags 0 and 15 of the group at 112. The word at 176
    // fills the group at 176 and the word at 312 the one at 240, so 0x0002 is flag 1 and 0x4000
    // flag 14.
    StoreHost32(&ex[4 + 340 * 7 + 308], 0x8001);
    StoreHost32(&ex[4 + 340 * 7 + 176], 0x0002);
    StoreHost32(&ex[4 + 340 * 7 + 312], 0x4000);
    ASSERT_EQ(g_fConUsercfg16ExToUsercfg32(ex.data(), v30.data(), 1), kConvOk);
    const uint32_t e7 = 4 + 792 * 7;
    EXPECT_EQ(v30[e7 + 112], 1);
    EXPECT_EQ(v30[e7 + 112 + 15], 1);
    EXPECT_EQ(v30[e7 + 176 + 1], 1);
    EXPECT_EQ(v30[e7 + 240 + 14], 1);
    EXPECT_EQ(v30[e7 + 304], 0);
    // User 1 shows both rules in one entry: the group at 304 has no word in EX and gets the fixed
    // 16 flags, while the group at 112 follows its word, which is 0.
    EXPECT_EQ(Slice(v30, 4 + 792 + 304, 16), Buf(16, 0xFF));
    EXPECT_EQ(Slice(v30, 4 + 792 + 112, 16), Buf(16, 0)) << "user 1's group from its word";
    Buf exBack(5444, 0);
    ASSERT_EQ(g_fConUsercfg16ExToUsercfg32(exBack.data(), v30.data(), 0), kConvOk);
    // The words are rebuilt from the flags, so bits 0 and 15 give 0x8001 again.
    EXPECT_EQ(H32(exBack, 4 + 340 * 7 + 308), 0x8001u);
    EXPECT_EQ(H32(exBack, 4 + 340 * 7 + 312), 0x4000u);

    Buf toEx(5444, 0);
    ASSERT_EQ(g_fConUsercfgToUsercfgex(old.data(), toEx.data(), 1), kConvOk);
    // Without V30 in between, the three added words are 0xFFFF for user 3 as well, so the limit to
    // users 0 and 1 does not apply here.
    EXPECT_EQ(H32(toEx, 4 + 340 * 3 + 176), 0xFFFFu);
    EXPECT_EQ(H32(toEx, 4 + 340 * 3 + 308), 0xFFFFu);
    EXPECT_EQ(H32(toEx, 4 + 340 * 3 + 312), 0xFFFFu);
    // The added word at 176 pushes the second rights back by 4. Three such words make the entry 12
    // bytes longer, 340 where the old one has 328.
    EXPECT_EQ(H32(toEx, 4 + 340 * 3 + 180), 1u) << "second rights from old 176 to EX 180";
}

}  // namespace
