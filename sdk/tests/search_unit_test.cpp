// The file sessions without a device: the request body of every file and
// log command, the refused requests and every file record conversion with
// its edge cases.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "module/query/NetSearchEngine.h"
#include "search_support.h"
#include <testsupport/ZoneScope.h>

using namespace netsdk;
using namespace search_test;
using orvo::testsupport::ZoneScope;

namespace {

// The 20 bytes RecordFileRequest copies into byCardNumber, with no terminating zero, as the body
// carries them.
const Bytes kCard = Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J',
                          'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T'};

}  // namespace

// ------------------------------------------------------------ request bodies

TEST(SearchBodies, RecordFileBodiesOfBothGenerations) {
    const tagNET_DVR_SEARCH_FILE_PARAM r = RecordFileRequest();
    FileSession v30;
    v30.Start(0x111040, r);
    EXPECT_EQ(v30.Body(), Wire(88)
                              .U32(0, 3)
                              .U32(4, 0xFF)
                              .U32(8, 1)
                              .U32(12, 1)
                              .Raw(16, kCard)
                              .Time(36, {2024, 5, 1, 10, 0, 0})
                              .Time(60, {2024, 5, 1, 11, 30, 0})
                              .U8(84, 2)
                              .bytes());
    const Bytes old = Wire(80)
                          .U32(0, 3)
                          .U32(4, 0xFF)
                          .U32(8, 1)
                          .Raw(12, kCard)
                          .Time(32, {2024, 5, 1, 10, 0, 0})
                          .Time(56, {2024, 5, 1, 11, 30, 0});
    FileSession o;
    o.Start(0x30100, r);
    EXPECT_EQ(o.Body(), old);
    // The inquest search sends the older body.
    FileSession inquest;
    inquest.Start(0x30D06, r);
    EXPECT_EQ(inquest.Body(), old);
    // The second inquest form sends its 24 bytes as they stand.
    uint8_t raw[24];
    for (int i = 0; i < 24; ++i) {
        raw[i] = static_cast<uint8_t>(0xA0 + i);
    }
    FileSession inquest2;
    inquest2.Start(0x30D21, raw);
    EXPECT_EQ(inquest2.Body(), Bytes(raw, raw + 24));
}

// Type 7 goes out as 9 when the use-card flag is 0. The card number itself doesn't count, as
// RecordFileRequest fills it in for each case. The rule holds for both record-file commands but
// not for the inquest command 0x30D06, and type 6 passes unchanged.
TEST(SearchBodies, RecordFileType7WithoutCardAsksForType9) {
    struct Case {
        uint32_t command;
        uint32_t fileType;
        uint32_t useCard;
        uint32_t sent;
    };
    const Case cases[] = {
        {0x111040, 7, 0, 9}, {0x111040, 7, 1, 7}, {0x30100, 7, 0, 9},
        {0x30100, 7, 1, 7},  {0x111040, 6, 0, 6}, {0x30D06, 7, 0, 7},
    };
    for (const Case& c : cases) {
        tagNET_DVR_SEARCH_FILE_PARAM r = RecordFileRequest();
        r.dwFileType = c.fileType;
        r.dwUseCardNumber = c.useCard;
        FileSession s;
        s.Start(c.command, r);
        const Bytes body = s.Body();
        // The type is the u32 at byte 4 in both body layouts, so one slice serves the three
        // commands.
        EXPECT_EQ(Bytes(body.begin() + 4, body.begin() + 8), Wire(4).U32(0, c.sent).bytes())
            << std::hex << c.command << " type " << c.fileType << " card " << c.useCard;
    }
}

TEST(SearchBodies, EventBodyInLocalTimeWithTheClock) {
    // The caller's times are local and go out as UTC seconds: 12:00 in July is two hours ahead and
    // becomes 10:00, 8:30 in January is one hour ahead and becomes 7:30. With one time in summer
    // and one in winter, a single fixed offset would fail.
    const ZoneScope zone("Europe/Berlin");
    struct Case {
        uint16_t major;
        Bytes unionWire;  // body bytes 80..120
    };
    // Caller union at 184: flags 0, 9 and 63 set, flag 10 holds 2 (a flag
    // sets its own bit only); byte 248 (64 on) is 0x48; the u32 at 184,
    // 32 bytes at 188 and the u32 at 220 for major type 100.
    Bytes flags64(40, 0);
    // Flag n becomes bit n % 8 of byte n / 8. Flags 9 and 10 are bits 1 and 2 of byte 1, so 0x06,
    // and flag 63 is bit 7 of byte 7, so 0x80.
    flags64[0] = 0x01;
    flags64[1] = 0x06;
    flags64[7] = 0x80;
    // The major type decides how the same caller bytes are read. Type 0 packs 64 flags. Type 1
    // packs 128, so the 0x48 at offset 64 is just a set flag and gives 0x01. Type 2 packs 64 flags
    // and copies that byte as 0x48.
    Bytes flags128 = flags64;
    flags128[8] = 0x01;   // flag 64 (the byte at 248)
    flags128[15] = 0x80;  // flag 127
    Bytes type2 = flags64;
    type2[8] = 0x48;
    Bytes type3(40, 0);
    type3[0] = 0x01;
    const Bytes type100 =
        Wire(40).U32(0, 0x00000301).Raw(4, Fill(32, 0x5C)).U32(36, 0xAABBCCDD).bytes();
    // Major type 7 has no union layout, so nothing of the caller's bytes may go out for it.
    const Case cases[] = {{0, flags64}, {1, flags128},  {2, type2},
                          {3, type3},   {100, type100}, {7, Bytes(40, 0)}};
    for (const Case& c : cases) {
        auto r = Zeroed<tagNET_DVR_SEARCH_EVENT_PARAM>();
        r->wMajorType = c.major;
        r->wMinorType = 0x0105;
        r->struStartTime = __fTIME{2024, 7, 1, 12, 0, 0};  // CEST
        r->struStopTime = __fTIME{2024, 1, 15, 8, 30, 0};  // CET
        uint8_t* u = r->byUnion;
        // The two words are stored in host order and must leave big-endian, while the 32 bytes
        // between them are copied as they are.
        if (c.major == 100) {
            const uint32_t a = 0x00000301;
            const uint32_t b = 0xAABBCCDD;
            std::memcpy(u, &a, 4);
            std::memset(u + 4, 0x5C, 32);
            std::memcpy(u + 36, &b, 4);
        } else {
            u[0] = 1;
            u[9] = 1;
            u[10] = 2;
            u[63] = 1;
            u[64] = 0x48;
            u[127] = 1;
        }
        FileSession s;
        s.Start(0x90413, *r);
        // Bytes 12 and 13 hold the low 16 bits of the current time in seconds; at 1700000000
        // (0x6553F100) that would be 0xF100. A second may pass while the body is packed, so the
        // time is read before and after, and either value will do.
        const uint32_t before = static_cast<uint32_t>(time(nullptr));
        const Bytes body = s.Body();
        const uint32_t after = static_cast<uint32_t>(time(nullptr));
        ASSERT_EQ(body.size(), 336u);
        const uint16_t clock = static_cast<uint16_t>((body[12] << 8) | body[13]);
        EXPECT_TRUE(clock == (before & 0xFFFF) || clock == (after & 0xFFFF)) << clock;
        // The clock has been checked above, so the value found in the body is put into the
        // expectation; the comparison then covers the other 334 bytes.
        Bytes expect = Wire(336)
                           .U16(0, c.major)
                           .U16(2, 0x0105)
                           .U32(4, 1719828000)  // 2024-07-01 10:00:00 UTC
                           .U32(8, 1705303800)  // 2024-01-15 07:30:00 UTC
                           .U16(12, clock)
                           .Raw(80, c.unionWire);
        EXPECT_EQ(body, expect) << "major type " << c.major;
    }
}

// Cell [row][col] becomes bit col % 8 of byte 52 + row * 12 + col / 8, since 96 cells pack into 12
// bytes. Cell [5][17] lands in byte 52 + 60 + 2 as bit 1, so 0x02. The 64 rows end at 52 + 768 =
// 820, where the last value follows. The times go out field by field, not as seconds.
TEST(SearchBodies, MotionGridOf832Bytes) {
    auto r = Zeroed<tagNET_DVR_SMART_SEARCH_PARAM>();
    r->byValue0 = 0x11;
    r->struStartTime = __fTIME{2024, 3, 4, 5, 6, 7};
    r->struStopTime = __fTIME{2024, 3, 4, 6, 0, 0};
    r->byMotionScope[0][0] = 1;
    r->byMotionScope[0][95] = 1;
    r->byMotionScope[63][8] = 1;
    r->byMotionScope[5][17] = 3;  // packs as its own bit only
    r->byValue6196 = 0x66;
    FileSession s;
    s.Start(0x1110C1, *r);
    EXPECT_EQ(s.Body(), Wire(832)
                            .U8(0, 0x11)
                            .Time(4, {2024, 3, 4, 5, 6, 7})
                            .Time(28, {2024, 3, 4, 6, 0, 0})
                            .U8(52, 0x01)
                            .U8(52 + 11, 0x80)
                            .U8(52 + 5 * 12 + 2, 0x02)
                            .U8(52 + 63 * 12 + 1, 0x01)
                            .U8(820, 0x66)
                            .bytes());
}

TEST(SearchBodies, StorageTargetPictureLabelAndPcRecorderBodies) {
    tagNET_DVR_IPSAN_SERACH_PARAM ipsan{};
    std::strcpy(ipsan.struIP.sIpV4, "10.1.2.3");
    std::strcpy(reinterpret_cast<char*>(ipsan.struIP.byIPv6), "::1");
    ipsan.wPort = 3260;
    FileSession a;
    a.Start(0x1110F0, ipsan);
    // The IPv4 bytes go out in reverse order here, unlike in the PC recorder body below. The IPv6
    // address takes the 16 bytes from offset 4, so the one non-zero byte of the loopback address
    // is at 19.
    EXPECT_EQ(a.Body(), Wire(36).Raw(0, {3, 2, 1, 10}).U8(19, 1).U16(24, 3260).bytes());

    tagNET_DVR_FIND_PICTURE_PARAM pic{};
    pic.dwSize = 0;  // the body carries 140 whatever the caller wrote
    pic.lChannel = 2;
    pic.byValue8 = 8;
    pic.byValue9 = 9;
    std::memset(pic.byRaw12, 0x12, sizeof pic.byRaw12);
    pic.struStartTime = __fTIME{2024, 1, 1, 0, 0, 0};
    pic.struStopTime = __fTIME{2024, 1, 2, 0, 0, 0};
    std::memset(pic.byRes2, 0x77, sizeof pic.byRes2);  // not sent
    FileSession b;
    b.Start(0x111148, pic);
    EXPECT_EQ(b.Body(), Wire(140)
                            .U32(0, 140)
                            .U32(4, 2)
                            .U8(8, 8)
                            .U8(9, 9)
                            .Raw(12, Fill(40, 0x12))
                            .Time(52, {2024, 1, 1, 0, 0, 0})
                            .Time(76, {2024, 1, 2, 0, 0, 0})
                            .bytes());

    // Nothing here sets a size, yet the body must start with 136, its own length.
    tagNET_DVR_FIND_LABEL label{};
    label.lChannel = 33;
    label.struStartTime = __fTIME{2023, 2, 3, 4, 5, 6};
    label.struStopTime = __fTIME{2023, 2, 3, 5, 5, 6};
    std::memset(label.byRaw56, 0x56, sizeof label.byRaw56);
    label.byValue96 = 0x96;
    FileSession c;
    c.Start(0x111158, label);
    EXPECT_EQ(c.Body(), Wire(136)
                            .U32(0, 136)
                            .U32(4, 33)
                            .Time(8, {2023, 2, 3, 4, 5, 6})
                            .Time(32, {2023, 2, 3, 5, 5, 6})
                            .Raw(56, Fill(40, 0x56))
                            .U8(96, 0x96)
                            .bytes());

    tagNET_DVR_FIND_FILE_PCNVR pc{};
    std::strcpy(pc.struIP.sIpV4, "192.168.1.64");
    pc.wPort = 8000;
    // Both texts are filled to their last byte, so no terminating zero marks the end and the full
    // 64 and 48 bytes must be copied.
    std::memset(pc.sText146, 'a', sizeof pc.sText146);
    std::memset(pc.sText210, 'b', sizeof pc.sText210);
    pc.dwWord[0] = 1;
    pc.dwWord[3] = 0x04030201;
    std::memset(pc.byRaw276, 0x76, sizeof pc.byRaw276);
    pc.struStartTime = __fTIME{2022, 12, 31, 23, 0, 0};
    pc.struStopTime = __fTIME{2023, 1, 1, 1, 0, 0};
    FileSession d;
    d.Start(0x116003, pc);
    // The IPv4 bytes keep their order in this body. dwWord[3] goes to 140 + 3 * 4 = 152, and the
    // two unset words before it go out as zeros.
    EXPECT_EQ(d.Body(), Wire(244)
                            .Raw(0, {192, 168, 1, 64})
                            .U16(24, 8000)
                            .Raw(28, Fill(64, 'a'))
                            .Raw(92, Fill(48, 'b'))
                            .U32(140, 1)
                            .U32(152, 0x04030201)
                            .Raw(156, Fill(40, 0x76))
                            .Time(196, {2022, 12, 31, 23, 0, 0})
                            .Time(220, {2023, 1, 1, 1, 0, 0})
                            .bytes());
}

TEST(SearchBodies, FaceSearchBodies) {
    VcaBlackListCond bl{};
    bl.dwWord0 = 1;
    bl.dwWord4 = 2;
    bl.byValue8 = 3;
    bl.byValue9 = 4;
    bl.struAttribute.byAttr0 = 5;
    bl.struAttribute.struArea = VcaArea{{6, 7, 8, 9}};
    FileSession a;
    a.Start(0x115004, bl);
    // The four area values go out as u16 from 56 on. The attribute bytes between 12 and the area
    // aren't set by the caller and must be zero.
    EXPECT_EQ(a.Body(), Wire(140)
                            .U32(0, 1)
                            .U32(4, 2)
                            .U8(8, 3)
                            .U8(9, 4)
                            .U8(12, 5)
                            .U16(56, 6)
                            .U16(58, 7)
                            .U16(60, 8)
                            .U16(62, 9)
                            .bytes());

    VcaFindPicCond cond{};
    cond.dwWord0 = 0x10;
    cond.struStartTime = __fTIME{2021, 1, 1, 0, 0, 1};
    cond.struStopTime = __fTIME{2021, 1, 1, 0, 0, 2};
    const Bytes condBody = Wire(64)
                               .U32(0, 0x10)
                               .Time(4, {2021, 1, 1, 0, 0, 1})
                               .Time(28, {2021, 1, 1, 0, 0, 2})
                               .bytes();
    FileSession b;
    b.Start(0x11500A, cond);
    EXPECT_EQ(b.Body(), condBody);
    // The face-match log sends the same condition.
    LogSession fm;
    fm.Start(0x11500C, cond);
    EXPECT_EQ(fm.Body(), condBody);

    VcaFindPicAdvCond adv{};
    adv.dwWord0 = 0x20;
    adv.struStartTime = __fTIME{2021, 1, 1, 0, 0, 1};
    adv.byValue52 = 0x52;
    // With search type 1 the union starts with a u32. It is written in host order here and must
    // come out big-endian at 80. The stop time isn't set and goes out as zeros.
    adv.dwSearchType = 1;
    const uint32_t word = 0x0BADF00D;
    std::memcpy(adv.byUnion, &word, 4);
    FileSession c;
    c.Start(0x11500B, adv);
    EXPECT_EQ(c.Body(), Wire(120)
                            .U32(0, 0x20)
                            .Time(4, {2021, 1, 1, 0, 0, 1})
                            .U8(52, 0x52)
                            .U32(76, 1)
                            .U32(80, 0x0BADF00D)
                            .bytes());
}

TEST(SearchBodies, LogBodies) {
    tagNET_DVR_SEARCH_LOG_PARAM g{};
    g.dwWord0 = 1;
    g.dwWord4 = 2;
    g.struStartTime = __fTIME{2024, 6, 1, 0, 0, 0};
    g.struStopTime = __fTIME{2024, 6, 2, 0, 0, 0};
    std::memset(g.byMatrix, 0x4D, sizeof g.byMatrix);
    // The three general log commands share this layout, so their bodies differ in the two leading
    // words alone. The 56 bytes of 0x4D in byMatrix must not show up in it.
    const auto general = [](uint32_t w0, uint32_t w4) {
        return Wire(56)
            .U32(0, w0)
            .U32(4, w4)
            .Time(8, {2024, 6, 1, 0, 0, 0})
            .Time(32, {2024, 6, 2, 0, 0, 0})
            .bytes();
    };
    for (uint32_t command : {0x30E00u, 0x111000u}) {
        LogSession s;
        s.Start(command, g);
        EXPECT_EQ(s.Body(), general(1, 2)) << std::hex << command;
    }
    // The analytics device's log asks with 4 and 162 whatever was given.
    LogSession smart;
    smart.Start(0x111001, g);
    EXPECT_EQ(smart.Body(), general(4, 162));
    LogSession matrix;
    matrix.Start(0x111002, g);
    // The 56 matrix bytes stand between the two words and the times, which moves the times from 8
    // and 32 to 64 and 88.
    EXPECT_EQ(matrix.Body(), Wire(112)
                                 .U32(0, 1)
                                 .U32(4, 2)
                                 .Raw(8, Fill(56, 0x4D))
                                 .Time(64, {2024, 6, 1, 0, 0, 0})
                                 .Time(88, {2024, 6, 2, 0, 0, 0})
                                 .bytes());
    tagNET_DVR_ALARMHOST_SEARCH_LOG_PARAM ah{
        0x0102, 0x0304, {2024, 6, 1, 0, 0, 0}, {2024, 6, 2, 0, 0, 0}};
    LogSession host;
    host.Start(0x111003, ah);
    // The two leading values take a u16 each, so the times start at 4. They end at 52, and the
    // last 8 bytes stay zero.
    EXPECT_EQ(host.Body(), Wire(60)
                               .U16(0, 0x0102)
                               .U16(2, 0x0304)
                               .Time(4, {2024, 6, 1, 0, 0, 0})
                               .Time(28, {2024, 6, 2, 0, 0, 0})
                               .bytes());
    tagNET_VCA_DATABASE_COND db{};
    db.dwWord0 = 0x01020304;
    std::memset(db.byRes, 0xFF, sizeof db.byRes);  // 12 zero bytes go out
    LogSession dbs;
    dbs.Start(0x11501F, db);
    EXPECT_EQ(dbs.Body(), Wire(16).U32(0, 0x01020304).bytes());
}

// ------------------------------------------------------------ refused starts

TEST(SearchStart, RequiredLengthsAndCommandsWithoutRecords) {
    // A request can be refused at two points: InitSearchModule checks pointer and length and gives
    // 17, SearchInit gives 41 for a command without a result record. The commands in this table
    // need an exact length; for 0x90413 it is 484, so 483 and 485 both fail.
    struct Case {
        uint32_t command;
        uint32_t length;
    };
    const Case wrong[] = {{0x90413, 483}, {0x90413, 485},  {0x1110C1, 6207}, {0x1110F0, 155},
                          {0x30D21, 23},  {0x115004, 141}, {0x11500A, 63},   {0x11500B, 125}};
    // The buffer has to cover the longest length passed below, 8000, because the session may read
    // that far.
    std::vector<uint8_t> request(8000, 0);
    for (const Case& c : wrong) {
        FileSession s;
        EXPECT_EQ(s.Init(c.command, request.data(), c.length), Fail(17)) << std::hex << c.command;
    }
    // Copied families take at most their size, and a shorter record too.
    for (uint32_t command : {0x111040u, 0x30100u, 0x111148u, 0x111158u, 0x116003u}) {
        FileSession s;
        EXPECT_TRUE(s.Init(command, request.data(), 10).ok()) << std::hex << command;
        EXPECT_TRUE(s.Init(command, request.data(), 8000).ok()) << std::hex << command;
    }
    FileSession none;
    // The length 148 would pass for this command, so the 17 comes from the null pointer.
    EXPECT_EQ(none.Init(0x111040, nullptr, 148), Fail(17));
    // 0x90410 is accepted but has no result record; an unknown command
    // fails the same way.
    for (uint32_t command : {0x90410u, 0x123456u}) {
        FileSession s;
        EXPECT_TRUE(s.Init(command, request.data(), 148).ok());
        EXPECT_EQ(s->SearchInit(), Fail(41)) << std::hex << command;
    }
    LogSession unknown;
    EXPECT_TRUE(unknown.Init(0x30D00, request.data(), 112).ok());
    EXPECT_EQ(unknown->SearchInit(), Fail(41));
    LogSession nullLog;
    EXPECT_EQ(nullLog.Init(0x30E00, nullptr, 112), Fail(17));
}

TEST(SearchStart, EngineRefusesOtherTypesAndUnstartedHandles) {
    // The engine takes the types 0 and 1; 2, 5 and -1 are refused. Handle 0 looks valid as a
    // number, so with nothing started it has to be turned down by the table's use count, with 12.
    // The test therefore needs a process in which no search is open.
    CNetSearchInterface* e = GetNetSearchInterface();
    EXPECT_FALSE(e->NetSearchInit(2).ok());
    EXPECT_FALSE(e->NetSearchFini(-1).ok());
    EXPECT_TRUE(e->NetSearchFini(0).ok());
    EXPECT_TRUE(e->NetSearchFini(1).ok());
    int32_t result = 0;
    uint8_t out[188];
    EXPECT_FALSE(e->SearchNext(0, 2, out, sizeof out, &result).ok());
    EXPECT_FALSE(e->StopSearch(0, 5).ok());
    // Nothing started: the tables' use counts are 0.
    EXPECT_EQ(e->StopSearch(0, 0), Fail(12));
    EXPECT_EQ(e->SearchNext(0, 1, out, sizeof out, &result), Fail(12));
}

// The type is a * 10 + b - 16 cut to a byte, a and b being the last two characters. The 16 is 11 *
// '0' = 528 modulo 256, so two digits give their number. "abc" ends in 98 and 99: 980 + 99 - 16 =
// 1063, and 1063 & 0xFF = 39. Names of fewer than three characters give 0xF0, which is -16 as a
// byte, the result for two zero characters.
TEST(SearchStart, FileTypeFromTheNamesLastTwoDigits) {
    struct Case {
        const char* name;
        uint8_t type;
    };
    const Case cases[] = {{"ch01_20240501_08", 8},
                          {"rec12", 12},
                          {"x99", 99},
                          {"a", 0xF0},
                          {"ab", 0xF0},
                          {"", 0xF0},
                          {"abc", 39}};
    for (const Case& c : cases) {
        char name[100] = {};
        std::strcpy(name, c.name);
        EXPECT_EQ(FileTypeFromName(name, sizeof name), c.type) << c.name;
    }
}

// ------------------------------------------------------------ file records

TEST(SearchFileRecords, RecordFilesInUtcWhateverTheZone) {
    // Wire seconds become UTC fields, so Berlin must give the same result as UTC, for the November
    // time and the July one alike.
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        SCOPED_TRACE(zone);
        const ZoneScope z(zone);
        FileSession s;
        s.Start(0x111040, RecordFileRequest());
        const std::string name32(32, 'n');
        const std::string card32(32, 'c');
        // Both records come in one packet 27. The first fills name and card to their last wire
        // byte, the second has times of 0, which must give six zero fields and not the year 1970.
        EXPECT_EQ(s.Feed(Records(
                      2, Concat({FileRecord(name32, 1700000000, 1719828000, 0xFFFFFFFF, card32, 1),
                                 FileRecord("ch01_08", 0, 0, 5, "card-9")}))),
                  0);
        NET_DVR_FINDDATA_V30 out;
        // The 0xAA filling makes a field show up that is neither written nor cleared.
        std::memset(&out, 0xAA, sizeof out);
        ASSERT_EQ(s.Next(&out), 1000);
        EXPECT_EQ(std::string(out.sFileName), name32) << "a name without a zero byte";
        ExpectTime(out.struStartTime, {2023, 11, 14, 22, 13, 20});
        ExpectTime(out.struStopTime, {2024, 7, 1, 10, 0, 0});
        EXPECT_EQ(out.dwFileSize, 0xFFFFFFFFu);
        EXPECT_EQ(std::string(out.sCardNum, 32), card32);
        EXPECT_EQ(out.byLocked, 1);
        EXPECT_EQ(out.byFileType, 0) << "the export sets the type";
        ASSERT_EQ(s.Next(&out), 1000);
        EXPECT_STREQ(out.sFileName, "ch01_08");
        ExpectTime(out.struStartTime, {0, 0, 0, 0, 0, 0});
        ExpectTime(out.struStopTime, {0, 0, 0, 0, 0, 0});
        EXPECT_STREQ(out.sCardNum, "card-9");
        EXPECT_EQ(out.byLocked, 0);
        // The buffer is empty, but neither packet 26 nor a link failure has been fed, so the
        // search counts as still running.
        EXPECT_EQ(s.Next(&out), 1002);
    }
}

TEST(SearchFileRecords, OlderRecordsHaveNoCardAndNoLock) {
    FileSession s;
    s.Start(0x30100, RecordFileRequest());
    // The older record is a 32-byte name and three u32, 44 bytes in all, and ends where the newer
    // one has its card and lock. Those caller fields can't come from the wire, so they must be
    // cleared.
    const Bytes rec =
        Wire(44).Text(0, "old_file_07").U32(32, 1700000000).U32(36, 1700000060).U32(40, 4096);
    s.Feed(Records(1, rec));
    NET_DVR_FINDDATA_V30 out;
    std::memset(&out, 0xAA, sizeof out);
    ASSERT_EQ(s.Next(&out), 1000);
    EXPECT_STREQ(out.sFileName, "old_file_07");
    ExpectTime(out.struStopTime, {2023, 11, 14, 22, 14, 20});
    EXPECT_EQ(out.dwFileSize, 4096u);
    EXPECT_EQ(Bytes(out.sCardNum, out.sCardNum + 32), Bytes(32, 0));
    EXPECT_EQ(out.byLocked, 0);
    EXPECT_EQ(out.byRes[1], 0) << "the whole out record is cleared";
}

// The record's own major type picks the conversion of its union: the request is zeroed in each
// case and so asks with major type 0. The 200 wire bytes become 304 caller bytes, and what a type
// doesn't fill must be zero.
TEST(SearchFileRecords, EventResultsByMajorType) {
    // Bit n % 8 of byte n / 8 is channel n: 0x80 in byte 1 is 8 + 7 = 15, and in byte 7 it is 56 +
    // 7 = 63.
    const Bytes flags = {0x01, 0x80, 0, 0, 0, 0, 0, 0x80};  // channels 0, 15, 63
    struct Case {
        uint16_t major;
        uint16_t minor;
        Bytes wireUnion;    // record bytes 56..256
        Bytes callerUnion;  // caller bytes 152..456
    };
    Wire rule(50);  // loiter: polygon of 2 points, u16 at 44, u8 at 46
    rule.U32(0, 2).U16(4, 500).U16(6, 250).U16(44, 0x0123).U8(46, 0x45);
    // The caller's form of the rule. Points are u16 thousandths on the wire and floats here, so
    // 500 becomes 0.5 and 250 becomes 0.25. Room for ten points takes 40 bytes on the wire but 80
    // here, which moves the u16 from 44 to 4 + 80 = 84 and the byte after it to 86.
    Bytes ruleCaller(92, 0);
    {
        const uint32_t n = 2;
        const float x = 0.5f;
        const float y = 0.25f;
        const uint16_t w = 0x0123;
        std::memcpy(ruleCaller.data(), &n, 4);
        std::memcpy(ruleCaller.data() + 4, &x, 4);
        std::memcpy(ruleCaller.data() + 8, &y, 4);
        std::memcpy(ruleCaller.data() + 84, &w, 2);
        ruleCaller[86] = 0x45;
    }
    // Caller values are in host order, so the expected bytes are copied from memory instead of
    // being spelled out.
    const auto host32 = [](uint32_t v) {
        Bytes b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    const auto host16 = [](uint16_t v) {
        Bytes b(2);
        std::memcpy(b.data(), &v, 2);
        return b;
    };
    // Each expected union adds up to 304 bytes, for type 2 as 4 + 4 + 32 + 92 + 172, which puts
    // its rule at byte 40 on both sides. Type 5 has no conversion, so its word must not come
    // through.
    const Case cases[] = {
        {0, 1, Wire(200).U32(0, 0x11223344).bytes(), Concat({host32(0x11223344), Bytes(300, 0)})},
        {1, 1, Wire(200).U32(0, 0x55667788).bytes(), Concat({host32(0x55667788), Bytes(300, 0)})},
        {2, 0x10, Wire(200).U32(0, 7).U8(4, 0x60).Raw(8, Fill(32, 0x64)).Raw(40, rule).bytes(),
         Concat({host32(7), {0x60, 0, 0, 0}, Fill(32, 0x64), ruleCaller, Bytes(172, 0)})},
        {3, 1, Wire(200).U8(0, 0xA1).U8(1, 0xA2).U32(8, 0xB1B2B3B4).U16(12, 0xC1C2).U16(14, 0xD1D2),
         Concat({{0xA1, 0xA2, 0, 0, 0, 0, 0, 0},
                 host32(0xB1B2B3B4),
                 host16(0xC1C2),
                 host16(0xD1D2),
                 Bytes(288, 0)})},
        {100, 1, Wire(200).U32(0, 0x0A0B0C0D).U32(4, 0x01020304).U8(8, 0xEE),
         Concat({host32(0x0A0B0C0D), host32(0x01020304), {0xEE}, Bytes(295, 0)})},
        {5, 1, Wire(200).U32(0, 0x99999999).bytes(), Bytes(304, 0)},
    };
    for (const Case& c : cases) {
        auto req = Zeroed<tagNET_DVR_SEARCH_EVENT_PARAM>();
        FileSession s;
        s.Start(0x90413, *req);
        const Bytes rec = Wire(256)
                              .U16(0, c.major)
                              .U16(2, c.minor)
                              .U32(4, 1700000000)
                              .U32(8, 1700000600)
                              .Raw(12, flags)
                              .Raw(56, c.wireUnion);
        s.Feed(Records(1, rec));
        tagNET_DVR_SEARCH_EVENT_RET out;
        std::memset(&out, 0xAA, sizeof out);
        ASSERT_EQ(s.Next(&out), 1000);
        EXPECT_EQ(out.wMajorType, c.major);
        EXPECT_EQ(out.wMinorType, c.minor);
        ExpectTime(out.struStartTime, {2023, 11, 14, 22, 13, 20});
        ExpectTime(out.struStopTime, {2023, 11, 14, 22, 23, 20});
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(out.byChan[i], (i == 0 || i == 15 || i == 63) ? 1 : 0) << i;
        }
        EXPECT_EQ(Bytes(out.byRes, out.byRes + 36), Bytes(36, 0));
        EXPECT_EQ(Bytes(out.byUnion, out.byUnion + 304), c.callerUnion) << "major " << c.major;
    }
}

TEST(SearchFileRecords, MotionStorageLabelInquestAndPcRecorderRecords) {
    {
        // The motion record carries its times as six u32 each, so the fields are copied and not
        // worked out from seconds. The bytes from 48 on are 0x99 to show that they don't reach the
        // caller.
        auto req = Zeroed<tagNET_DVR_SMART_SEARCH_PARAM>();
        FileSession s;
        s.Start(0x1110C1, *req);
        s.Feed(Records(1, Wire(112)
                              .Time(0, {2024, 2, 29, 1, 2, 3})
                              .Time(24, {2024, 2, 29, 1, 3, 3})
                              .Raw(48, Fill(64, 0x99))));
        tagNET_DVR_SMART_SEARCH_RET out;
        ASSERT_EQ(s.Next(&out), 1000);
        ExpectTime(out.struStartTime, {2024, 2, 29, 1, 2, 3});
        ExpectTime(out.struStopTime, {2024, 2, 29, 1, 3, 3});
        EXPECT_EQ(Bytes(out.byRes, out.byRes + 64), Bytes(64, 0)) << "nothing else converted";
    }
    {
        tagNET_DVR_IPSAN_SERACH_PARAM req{};
        FileSession s;
        s.Start(0x1110F0, req);
        // Each byte is its index plus 1, so a copy from a wrong offset would show. The first 128
        // bytes reach the caller; the last 20 don't, and byRes reads as zero.
        Bytes rec(148);
        for (size_t i = 0; i < rec.size(); ++i) {
            rec[i] = static_cast<uint8_t>(i + 1);
        }
        s.Feed(Records(1, rec));
        tagNET_DVR_IPSAN_SERACH_RET out;
        ASSERT_EQ(s.Next(&out), 1000);
        EXPECT_EQ(Bytes(out.byData, out.byData + 128), Bytes(rec.begin(), rec.begin() + 128));
        EXPECT_EQ(Bytes(out.byRes, out.byRes + 20), Bytes(20, 0));
    }
    {
        tagNET_DVR_FIND_LABEL req{};
        FileSession s;
        s.Start(0x111158, req);
        // The name fills its 40 bytes with no zero after it, so it is compared as bytes. The time
        // is a single u32 in seconds at 40.
        s.Feed(Records(1, Wire(148)
                              .Text(0, std::string(40, 'L'))
                              .U32(40, 1719828000)
                              .Raw(44, Fill(64, 0x44))
                              .Raw(108, Fill(40, 0x77))));
        tagNET_DVR_FINDLABEL_DATA out;
        ASSERT_EQ(s.Next(&out), 1000);
        EXPECT_EQ(Bytes(out.byLabelName, out.byLabelName + 40), Fill(40, 'L'));
        ExpectTime(out.struTime, {2024, 7, 1, 10, 0, 0});
        EXPECT_EQ(Bytes(out.byLabelIdentify, out.byLabelIdentify + 64), Fill(64, 0x44));
    }
    // Both inquest commands give the same 40-byte record, though they start from different
    // requests. 0x30D21 needs a length of exactly 24, so the size of tagNET_DVR_INQUEST_SEARCH
    // matters here.
    for (uint32_t command : {0x30D06u, 0x30D21u}) {
        FileSession s;
        if (command == 0x30D06) {
            s.Start(command, RecordFileRequest());
        } else {
            s.Start(command, tagNET_DVR_INQUEST_SEARCH{});
        }
        s.Feed(Records(1, Wire(40).Raw(0, Fill(36, 0x36)).U32(36, 0x01020304)));
        tagNET_DVR_INQUEST_FILEINFO out;
        ASSERT_EQ(s.Next(&out), 1000) << std::hex << command;
        EXPECT_EQ(Bytes(out.byData, out.byData + 36), Fill(36, 0x36));
        EXPECT_EQ(out.dwWord36, 0x01020304u);
    }
    {
        tagNET_DVR_FIND_FILE_PCNVR req{};
        FileSession s;
        s.Start(0x116003, req);
        // The 48-character name has no zero on the wire but is read below as a C string, so the
        // conversion has to end it. The text at 60 is read by its length of 40 instead.
        s.Feed(Records(1, Wire(104)
                              .Text(0, std::string(48, 'p'))
                              .U32(48, 1700000000)
                              .U32(52, 1700003600)
                              .U32(56, 777)
                              .Text(60, std::string(40, 't'))
                              .U8(100, 0x64)));
        tagNET_DVR_FINDDATA_PCNVR out;
        std::memset(&out, 0xAA, sizeof out);
        ASSERT_EQ(s.Next(&out), 1000);
        EXPECT_EQ(std::string(out.sFileName), std::string(48, 'p'));
        ExpectTime(out.struStopTime, {2023, 11, 14, 23, 13, 20});
        EXPECT_EQ(out.dwFileSize, 777u);
        EXPECT_EQ(std::string(out.sText, 40), std::string(40, 't'));
        EXPECT_EQ(out.byValue, 0x64);
    }
}

TEST(SearchFileRecords, FaceRecordsAndPictures) {
    {
        VcaBlackListCond req{};
        FileSession s;
        s.Start(0x115004, req);
        s.Feed(Records(
            1, Wire(176).U32(0, 0xFFFFFFFF).U32(4, 0x0400).U8(12, 0x0C).Raw(124, Fill(32, 0x24))));
        tagNET_VCA_BLACKLIST_INFO out;
        ASSERT_EQ(s.Next(&out), 1000);
        // A first word of 0xFFFFFFFF is handed out as 0, while the second word passes through.
        EXPECT_EQ(out.dwWord0, 0u);
        EXPECT_EQ(out.dwWord4, 0x0400u);
        EXPECT_EQ(out.byValue12, 0x0C);
        EXPECT_EQ(Bytes(out.byRaw124, out.byRaw124 + 32), Fill(32, 0x24));
    }
    // Plain and advanced picture searches give the same record: 52 bytes, then 6144 picture bytes,
    // 6196 in all. The length word 10000 is passed on as the device sent it, so dwPicLen can
    // exceed the picture bytes one record carries.
    for (uint32_t command : {0x11500Au, 0x11500Bu}) {
        FileSession s;
        if (command == 0x11500A) {
            s.Start(command, VcaFindPicCond{});
        } else {
            s.Start(command, VcaFindPicAdvCond{});
        }
        s.Feed(Records(1, Wire(6196).U32(4, 10000).Raw(52, Fill(6144, 0x5A))));
        auto out = Zeroed<tagNET_VCA_SUB_SNAPPIC_DATA>();
        ASSERT_EQ(s.Next(out.get()), 1000);
        EXPECT_EQ(out->dwPicLen, 10000u);
        EXPECT_EQ(out->sPicData[6143], 0x5A);
    }
    {
        tagNET_DVR_FIND_PICTURE_PARAM req{};
        FileSession s;
        s.Start(0x111148, req);
        // The name has 64 bytes on the wire, followed by the time as one u32. In the caller's
        // record the time grows to six fields, and the word after it arrives as dwWord88.
        s.Feed(Records(1, Wire(144).Text(0, "pic.jpg").U32(64, 1700000000).U32(68, 9)));
        tagNET_DVR_FIND_PICTURE out;
        ASSERT_EQ(s.Next(&out), 1000);
        EXPECT_STREQ(out.sFileName, "pic.jpg");
        ExpectTime(out.struTime, {2023, 11, 14, 22, 13, 20});
        EXPECT_EQ(out.dwWord88, 9u);
    }
}

TEST(SearchFileRecords, AnOutRecordTooSmallHandsOutNothing) {
    FileSession s;
    s.Start(0x111040, RecordFileRequest());
    s.Feed(Records(1, FileRecord("a_file_01", 1700000000, 1700000001, 1)));
    // 187 bytes are too few for the caller's record. The call must fail before it takes the record
    // from the buffer or writes to out, so that the caller can ask again with enough room.
    uint8_t small[187];
    std::memset(small, 0xAA, sizeof small);
    Result why;
    EXPECT_EQ(s.Next(small, sizeof small, &why), -1);
    EXPECT_EQ(why, Fail(17));
    EXPECT_EQ(Bytes(small, small + sizeof small), Bytes(sizeof small, 0xAA));
    NET_DVR_FINDDATA_V30 out;
    ASSERT_EQ(s.Next(&out), 1000) << "the record is still there";
    EXPECT_STREQ(out.sFileName, "a_file_01");
}
