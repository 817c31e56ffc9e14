// The log sessions without a device: record conversions in both caller
// forms, the record limits, packets that announce more than they hold,
// the find-next orders and the exported codes.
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

using namespace netsdk;
using namespace search_test;

// ------------------------------------------------------------ log records

namespace {

// The range spans 2023 and 2024, so it contains the record time 1700000000, which is 2023-11-14
// 22:13:20 UTC. Fields not set here stay zero.
tagNET_DVR_SEARCH_LOG_PARAM LogRequest() {
    tagNET_DVR_SEARCH_LOG_PARAM g{};
    g.struStartTime = __fTIME{2023, 1, 1, 0, 0, 0};
    g.struStopTime = __fTIME{2024, 12, 31, 0, 0, 0};
    return g;
}

// The later log record (4492 bytes, or 11932 for an analytics device).
Wire LogV30Record(uint32_t infoLen, size_t size = 4492) {
    // The layout ends in an info field that fills the rest of the record: it starts at 92, so 4492
    // bytes leave 4400 for info and 11932 leave 11840. infoLen is written as given and never
    // changes how many info bytes are present, which lets a test announce more than the record
    // holds.
    Wire w(size);
    w.U32(0, 1700000000).U32(4, 3).U32(8, 0x51);
    w.Raw(12, Fill(16, 'u')).Raw(28, Fill(16, 'v'));
    // The IPv4 address is four separate bytes at 44. The IPv6 address takes the 16 bytes from 48
    // to 63; with just the first two and the last one set it prints as fe80::7.
    w.Raw(44, {10, 0, 0, 7}).Raw(48, {0xFE, 0x80}).U8(63, 7);
    for (uint32_t i = 0; i < 5; ++i) {
        // Five words at 68 to 84 hold 100 to 104, so a word read from the wrong offset shows up as
        // a wrong number.
        w.U32(68 + 4 * i, 100 + i);
    }
    w.U32(88, infoLen);
    for (size_t i = 92; i < size; ++i) {
        // The filler is letters, never zero, because InfoBytes finds the end of the copied data by
        // looking for trailing zeros.
        w.U8(i, static_cast<uint8_t>('A' + i % 26));
    }
    return w;
}

// How many info bytes arrived: the rest of the field stays zero.
size_t InfoBytes(const char* info, size_t width) {
    // Counts back from the end of the field, so the destination must be zeroed beforehand and the
    // copied data must not end in a zero byte.
    size_t n = width;
    while (n > 0 && info[n - 1] == 0) {
        --n;
    }
    return n;
}

}  // namespace

TEST(SearchLogRecords, OlderLogInBothCallerForms) {
    // This 68-byte record carries its address as one number at 44, not as four bytes: 0xC0A80140
    // reads as 192.168.1.64. Its five words follow at 48 to 64.
    const Bytes rec = Wire(68)
                          .U32(0, 1700000000)
                          .U32(4, 2)
                          .U32(8, 0x31)
                          .Raw(12, Fill(16, 'u'))
                          .Raw(28, Fill(16, 'v'))
                          .U32(44, 0xC0A80140)
                          .U32(48, 1)
                          .U32(52, 2)
                          .U32(56, 3)
                          .U32(60, 4)
                          .U32(64, 5);
    LogSession s;
    s.Start(0x30E00, LogRequest());
    // The same record is sent twice, one copy for each caller form read below.
    s.Feed(Records(2, Concat({rec, rec})));
    // A length of neither form hands out nothing.
    std::vector<uint8_t> odd(200, 0xAA);
    Result why;
    // The refused call must not use up a record: two were fed, and both are still handed out by
    // the two calls that follow.
    EXPECT_EQ(s.Next(odd.data(), 200, &why), -1);
    EXPECT_EQ(why, Fail(17));
    tagNET_DVR_LOG log;
    ASSERT_EQ(s.Next(&log), 1000);
    ExpectTime(log.struTime, {2023, 11, 14, 22, 13, 20});
    EXPECT_EQ(log.dwMajorType, 2u);
    EXPECT_EQ(log.dwMinorType, 0x31u);
    EXPECT_EQ(Bytes(log.byField48, log.byField48 + 16), Fill(16, 'v'));
    EXPECT_STREQ(log.sIpV4, "192.168.1.64");
    EXPECT_EQ(log.dwWord[4], 5u);
    auto v30 = Zeroed<tagNET_DVR_LOG_V30>();
    ASSERT_EQ(s.Next(v30.get()), 1000);
    EXPECT_STREQ(v30->struAddress.sIpV4, "192.168.1.64");
    EXPECT_EQ(v30->dwWord[0], 1u);
    // The record ends after its five words and has no info part, so the longer caller form reports
    // a length of zero.
    EXPECT_EQ(v30->dwInfoLen, 0u);
}

TEST(SearchLogRecords, LaterLogInfoAndTheQueryForm) {
    struct Case {
        uint32_t infoLen;
        // The number of info bytes expected in the caller's buffer, which can differ from the
        // length the record announces.
        size_t copied;
    };
    // 4400 is all the info a 4492-byte record can hold. One more, 4401, is not cut down to fit: no
    // info is copied, yet dwInfoLen still reports 4401 and the other fields are filled as usual.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{4400, 4400}, Case{4401, 0}}) {
        LogSession s;
        s.Start(0x111000, LogRequest());
        s.Feed(Records(1, LogV30Record(c.infoLen)));
        auto out = Zeroed<tagNET_DVR_LOG_V30>();
        ASSERT_EQ(s.Next(out.get()), 1000);
        EXPECT_EQ(out->dwInfoLen, c.infoLen);
        EXPECT_EQ(InfoBytes(out->sInfo, sizeof out->sInfo), c.copied) << c.infoLen;
        // Info starts at record offset 92, and 92 % 26 is 14, so the first copied byte must be
        // 'O'. A copy that began one byte off would give a different letter.
        EXPECT_EQ(out->sInfo[0], c.copied ? 'A' + 92 % 26 : 0);
        ExpectTime(out->struTime, {2023, 11, 14, 22, 13, 20});
        EXPECT_EQ(out->dwMinorType, 0x51u);
        EXPECT_STREQ(out->struAddress.sIpV4, "10.0.0.7");
        EXPECT_STREQ(reinterpret_cast<const char*>(out->struAddress.byIPv6), "fe80::7");
        EXPECT_EQ(out->dwWord[1], 101u);
    }
    LogSession s;
    s.Start(0x111000, LogRequest());
    Wire rec = LogV30Record(0);
    // The query form reads the same record differently: the word at 68 becomes the end time, and
    // 1719828000 is 2024-07-01 10:00:00 UTC. The next two words change places, 72 going to
    // dwWord52 and 76 to dwWord48.
    rec.U32(68, 1719828000).U32(72, 0x72).U32(76, 0x76);
    s.Feed(Records(1, rec));
    tagNET_DVR_PDC_QUERY pdc;
    // Filling with 0xAA first makes the zero check on byRes meaningful: those 256 bytes are zero
    // at the end just because Next cleared them.
    std::memset(&pdc, 0xAA, sizeof pdc);
    ASSERT_EQ(s.Next(&pdc), 1000);
    ExpectTime(pdc.struStartTime, {2023, 11, 14, 22, 13, 20});
    ExpectTime(pdc.struEndTime, {2024, 7, 1, 10, 0, 0});
    EXPECT_EQ(pdc.dwWord48, 0x76u);
    EXPECT_EQ(pdc.dwWord52, 0x72u);
    EXPECT_EQ(Bytes(pdc.byRes, pdc.byRes + 256), Bytes(256, 0));
}

// The two commands treat the announced length differently. 0x111001 copies that many bytes up to
// 11840, so 20000 gives 11840. 0x111002 copies 55 more than announced, up to 4400: 0 gives 55, 100
// gives 155 and 4345 gives exactly 4400. With 0xFFFFFFF0 the sum in 32 bits would wrap to 39, so
// the expected 4400 shows that the limit holds without wrapping.
TEST(SearchLogRecords, AnalyticsAndMatrixInfoCopies) {
    struct Case {
        uint32_t command;
        uint32_t infoLen;
        size_t copied;
    };
    const Case cases[] = {
        {0x111001, 0, 0},         {0x111001, 5, 5},
        {0x111001, 11840, 11840}, {0x111001, 20000, 11840},
        {0x111002, 0, 55},        {0x111002, 100, 155},
        {0x111002, 4345, 4400},   {0x111002, 0xFFFFFFF0, 4400},
    };
    for (const Case& c : cases) {
        LogSession s;
        s.Start(c.command, LogRequest());
        // The record size follows the command, since 0x111001 has the larger record with room for
        // 11840 info bytes.
        s.Feed(Records(1, LogV30Record(c.infoLen, c.command == 0x111001 ? 11932 : 4492)));
        auto out = Zeroed<tagNET_DVR_LOG_V30>();
        ASSERT_EQ(s.Next(out.get()), 1000);
        EXPECT_EQ(InfoBytes(out->sInfo, sizeof out->sInfo), c.copied)
            << std::hex << c.command << std::dec << " length " << c.infoLen;
    }
}

// Renumbering applies to version 0x0300209C and not to its neighbours 9B and 9D. There the first
// number past each device count becomes 33: channel 17 of 16, alarm input 9 of 8, alarm output 5
// of 4. Numbers equal to the count stay as they are. Device type 100 keeps its channel but still
// has its alarms renumbered, and minor types 124 and 125 keep channels 17 and 20.
TEST(SearchLogRecords, MatrixChannelsRenumberedOnOneDeviceVersion) {
    struct Case {
        uint32_t version;
        uint8_t deviceType;
        uint32_t minor;
        uint32_t channel;
        uint32_t alarmIn;
        uint32_t alarmOut;
        // The fields ending in Out are the numbers expected in dwWord[1], dwWord[3] and dwWord[4]
        // of the caller's record.
        uint32_t channelOut;
        uint32_t alarmInOut;
        uint32_t alarmOutOut;
    };
    // 16 analogue channels, 8 alarm inputs, 4 alarm outputs.
    const Case cases[] = {
        {0x0300209C, 0, 1, 17, 9, 5, 33, 33, 33},   {0x0300209C, 0, 1, 16, 8, 4, 16, 8, 4},
        {0x0300209C, 100, 1, 17, 9, 5, 17, 33, 33}, {0x0300209C, 0, 124, 17, 1, 1, 17, 1, 1},
        {0x0300209C, 0, 125, 20, 1, 1, 20, 1, 1},   {0x0300209B, 0, 1, 17, 9, 5, 17, 9, 5},
        {0x0300209D, 0, 1, 17, 9, 5, 17, 9, 5},
    };
    for (const Case& c : cases) {
        LogSession s;
        s.Start(0x111002, LogRequest());
        USER_DATA dev{};
        dev.channelCount = 16;
        dev.alarmInputs = 8;
        dev.alarmOutputs = 4;
        dev.deviceType = c.deviceType;
        // The version and counts are set before the record is fed, because the conversion compares
        // the record's numbers with them.
        s->SetUserData(c.version, dev);
        Wire rec = LogV30Record(0);
        // Offsets 72, 80 and 84 are words 1, 3 and 4. Word 0 at 68 keeps its 100, and the last
        // check of the loop confirms that renumbering leaves it alone.
        rec.U32(8, c.minor).U32(72, c.channel).U32(80, c.alarmIn).U32(84, c.alarmOut);
        s.Feed(Records(1, rec));
        auto out = Zeroed<tagNET_DVR_LOG_V30>();
        ASSERT_EQ(s.Next(out.get()), 1000);
        EXPECT_EQ(out->dwWord[1], c.channelOut) << std::hex << c.version << " minor " << c.minor;
        EXPECT_EQ(out->dwWord[3], c.alarmInOut) << std::hex << c.version;
        EXPECT_EQ(out->dwWord[4], c.alarmOutOut) << std::hex << c.version;
        EXPECT_EQ(out->dwWord[0], 100u);
    }
}

TEST(SearchLogRecords, AlarmHostLog) {
    // An oversized length is cut to the field here, unlike 0x111000, where it copies nothing: 5000
    // still gives 4400 info bytes, while dwInfoLen reports the 5000 as sent.
    for (uint32_t infoLen : {0u, 4400u, 5000u}) {
        tagNET_DVR_ALARMHOST_SEARCH_LOG_PARAM req{};
        LogSession s;
        s.Start(0x111003, req);
        Wire rec(4500);
        // This record carries its time as separate date fields, not as seconds since 1970, so the
        // same date must come back unchanged.
        rec.Time(0, {2024, 6, 30, 23, 59, 59})
            .Raw(24, Fill(32, 'h'))
            .Raw(56, {172, 16, 0, 9})
            .U16(80, 0x0801)
            .U16(82, 0x0802)
            .U16(84, 0x0803)
            .U32(96, infoLen)
            .Raw(100, Fill(4400, 'i'));
        s.Feed(Records(1, rec));
        auto out = Zeroed<tagNET_DVR_ALARMHOST_LOG_RET>();
        ASSERT_EQ(s.Next(out.get()), 1000);
        ExpectTime(out->struTime, {2024, 6, 30, 23, 59, 59});
        EXPECT_EQ(Bytes(out->byField24, out->byField24 + 32), Fill(32, 'h'));
        EXPECT_STREQ(out->struAddress.sIpV4, "172.16.0.9");
        EXPECT_EQ(out->wWord[2], 0x0803);
        EXPECT_EQ(out->dwInfoLen, infoLen);
        EXPECT_EQ(InfoBytes(out->sInfo, sizeof out->sInfo), infoLen == 0 ? 0u : 4400u);
    }
}

TEST(SearchLogRecords, FaceRecordsOfTheWrongSizeAreFoundButEmpty) {
    VcaFindPicCond req{};
    LogSession s;
    s.Start(0x11500C, req);
    Wire good(328);
    good.U32(0, 328)
        .U16(4, 999)
        .U32(8, 8)
        .U32(12, 12)
        .U32(16, 16)
        .U32(68 + 4, 0x4444)
        .U32(244, 0xF4);
    good.Raw(248, {192, 168, 0, 1}).U16(248 + 24, 8000).U8(248 + 27, 0x1B);
    // The first word of a record states its own size. 329 instead of 328 is the sole difference
    // between the two, so the failure below can come from nothing else.
    Wire bad = good;
    bad.U32(0, 329);
    s.Feed(Records(2, Concat({bad, good})));
    tagNET_VCA_FACESNAP_MATCH_ALARM_LOG out;
    std::memset(&out, 0xAA, sizeof out);
    Result why;
    // A record of the wrong size still counts as found: Next returns 1000, reports Fail(6) through
    // why and clears the caller's structure. The bad record comes first so that the next call
    // shows the session moving on to the good one.
    EXPECT_EQ(s.Next(&out, &why), 1000);
    EXPECT_EQ(why, Fail(6));
    EXPECT_EQ(BytesOf(out), Bytes(sizeof out, 0));
    ASSERT_EQ(s.Next(&out, &why), 1000);
    EXPECT_TRUE(why.ok());
    // The caller's structure gets a size of its own, 448, not the 328 of the record on the wire.
    EXPECT_EQ(out.dwSize, 448u);
    // The similarity travels as a whole number of thousandths, so 999 becomes 0.999.
    EXPECT_FLOAT_EQ(out.fSimilarity, 0.999f);
    EXPECT_EQ(out.dwWord[2], 16u);
    EXPECT_EQ(out.struBlackListInfo.dwWord4, 0x4444u);
    EXPECT_STREQ(out.struDevInfo.struDevIP.sIpV4, "1.0.168.192") << "reversed on the wire";
    EXPECT_EQ(out.struDevInfo.wPort, 8000);
    EXPECT_EQ(out.struDevInfo.byValue147, 0x1B);
    EXPECT_EQ(out.dwWordLast, 0xF4u);

    tagNET_VCA_DATABASE_COND dreq{};
    LogSession d;
    d.Start(0x11501F, dreq);
    Wire entry(128);
    entry.U32(0, 128).U32(4, 4).U32(8, 0x0808).Text(12, "faces").Raw(44, Fill(64, 'x'));
    Wire wrong = entry;
    // The same rule holds for database entries: 127 instead of 128 yields a found result with
    // Fail(6).
    wrong.U32(0, 127);
    d.Feed(Records(2, Concat({wrong, entry})));
    tagNET_VCA_DATABASE_PARAM db;
    EXPECT_EQ(d.Next(&db, &why), 1000);
    EXPECT_EQ(why, Fail(6));
    EXPECT_EQ(db.dwSize, 0u);
    ASSERT_EQ(d.Next(&db, &why), 1000);
    EXPECT_EQ(db.dwSize, 128u);
    EXPECT_EQ(db.dwWord8, 0x0808u);
    EXPECT_STREQ(reinterpret_cast<const char*>(db.byText12), "faces");
    EXPECT_EQ(db.byText44[63], 'x');
}

// ------------------------------------------------------------ limits and packets

namespace {

// n records of 0x111040, record i named "rec<i>".
Bytes FileRecords(uint32_t first, uint32_t n) {
    // The index runs on from first, so records split over several packets keep consecutive names:
    // FileRecords(100, 100) gives rec100 to rec199.
    Bytes out;
    for (uint32_t i = first; i < first + n; ++i) {
        const Bytes r = FileRecord("rec" + std::to_string(i), 1700000000 + i, 1700000001 + i, i);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// Hands out everything buffered; the names in order.
std::vector<std::string> Drain(FileSession& s, int32_t* last) {
    std::vector<std::string> names;
    NET_DVR_FINDDATA_V30 out;
    int32_t r;
    // Stops at the first result other than 1000 and passes it on through last, so the caller can
    // tell a finished search (1003) from one still running (1002).
    while ((r = s.Next(&out)) == 1000) {
        names.emplace_back(out.sFileName);
    }
    *last = r;
    return names;
}

}  // namespace

TEST(SearchLimits, AFilePacketPastFourThousandIsDroppedWhole) {
    struct Case {
        uint32_t perPacket;
        size_t kept;
    };
    // The limit is 4000 records, and a packet that would pass it is dropped as a whole. With 30
    // per packet, 133 packets make 3990; the last one holds 11 and would reach 4001, so none of
    // the 11 is kept. A single packet of 4001 leaves nothing.
    for (const Case& c : {Case{100, 4000}, Case{30, 3990}, Case{4001, 0}, Case{1, 4000}}) {
        FileSession s;
        s.Start(0x111040, RecordFileRequest());
        for (uint32_t sent = 0; sent < 4001; sent += c.perPacket) {
            // The last packet carries just the remainder, so exactly 4001 records are sent in each
            // case.
            const uint32_t n = std::min(c.perPacket, 4001 - sent);
            s.Feed(Records(n, FileRecords(sent, n)));
        }
        s.Feed(Frame(26));
        int32_t last = 0;
        const std::vector<std::string> names = Drain(s, &last);
        EXPECT_EQ(names.size(), c.kept) << c.perPacket;
        if (!names.empty()) {
            EXPECT_EQ(names.front(), "rec0");
            EXPECT_EQ(names.back(), "rec" + std::to_string(c.kept - 1));
        }
        // The end is 1003 even when no record was kept. A search that was sent no records at all
        // ends with 1001 instead.
        EXPECT_EQ(last, 1003) << c.perPacket;
    }
}

TEST(SearchLimits, FaceAndLogLimits) {
    struct Case {
        uint32_t command;
        uint32_t recordLen;
        uint32_t limit;
        bool log;
    };
    const Case cases[] = {
        {0x115004, 176, 2000, false}, {0x30D06, 40, 40, false},     {0x30E00, 68, 2000, true},
        {0x111000, 4492, 2000, true}, {0x111001, 11932, 500, true}, {0x11501F, 128, 2000, true},
    };
    std::vector<uint8_t> request(6208, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.command);
        Bytes rec(c.recordLen, 0);
        // Records of 0x11501F begin with their own size, so a record of zeros would be one of the
        // wrong size.
        if (c.command == 0x11501F) {
            rec = Wire(128).U32(0, 128);
        }
        // limit records in one packet, then one more in a packet of its own
        const Bytes all = [&] {
            Bytes b;
            for (uint32_t i = 0; i < c.limit; ++i) {
                b.insert(b.end(), rec.begin(), rec.end());
            }
            return b;
        }();
        size_t found = 0;
        int32_t last = 0;
        // For 0x30E00 the buffer length selects the caller form, and 100 picks the shorter one.
        // The other commands are read with the full 12072 bytes.
        const uint32_t outLen = c.command == 0x30E00 ? 100 : 12072;
        std::vector<uint8_t> out(12072);
        if (c.log) {
            LogSession s;
            ASSERT_TRUE(s.Init(c.command, request.data(), 112).ok());
            ASSERT_TRUE(s->SearchInit().ok());
            s.Feed(Records(c.limit, all));
            s.Feed(Records(1, rec));
            // Packet 26 marks the search as finished. Without it the loop would end on 1002
            // instead of the 1003 expected below.
            s.Feed(Frame(26));
            while ((last = s.Next(out.data(), outLen)) == 1000) {
                ++found;
            }
        } else {
            FileSession s;
            const uint32_t len = c.command == 0x115004 ? 140 : 148;
            ASSERT_TRUE(s.Init(c.command, request.data(), len).ok());
            ASSERT_TRUE(s->SearchInit().ok());
            s.Feed(Records(c.limit, all));
            s.Feed(Records(1, rec));
            s.Feed(Frame(26));
            while ((last = s.Next(out.data(), 12072)) == 1000) {
                ++found;
            }
        }
        EXPECT_EQ(found, c.limit);
        EXPECT_EQ(last, 1003);
    }
}

TEST(SearchLimits, PacketsThatAnnounceMoreThanTheyHold) {
    FileSession s;
    s.Start(0x111040, RecordFileRequest());
    // Five announced, two in the frame: the two are kept, nothing is read
    // beyond the frame (the frame is a copy exactly its size).
    s.Feed(Records(5, FileRecords(0, 2)));
    // A record cut short is not kept.
    Bytes cut = FileRecords(2, 1);
    cut.resize(79);
    s.Feed(Records(1, cut));
    // A count near 2^32 cannot wrap the total back under the limit.
    s.Feed(Records(0xFFFFFFFF, FileRecords(3, 1)));
    // This record is whole and its count is right, yet it is not kept: the huge count before it
    // has already put the total past the limit.
    s.Feed(Records(1, FileRecords(4, 1)));
    // Frames too short for their type or count change nothing.
    s.Feed(Frame(27, {0, 0}));
    s.Feed(Bytes{0, 0, 0, 6, 0, 0});
    // A packet of an unknown type is ignored even though it holds a complete record: rec5 is not
    // handed out and does not add to the total.
    s.Feed(Frame(99, FileRecords(5, 1)));
    s.Feed(Frame(26));
    int32_t last = 0;
    EXPECT_EQ(Drain(s, &last), (std::vector<std::string>{"rec0", "rec1"}));
    EXPECT_EQ(last, 1003);
    // The total adds up the announced counts, not the records kept, and needs more than 32 bits:
    // the sum is 2^32 + 6, which would wrap to 6 and look like a small search.
    EXPECT_EQ(s->Total(), 5u + 1u + 0xFFFFFFFFull + 1u);
}

TEST(SearchLimits, AnAnalyticsLogRecordMayEndEarly) {
    LogSession s;
    s.Start(0x111001, LogRequest());
    Bytes rec = LogV30Record(40, 11932);
    // The record stops right after its 40 info bytes, at 132 of 11932 bytes, and must still be
    // handed out with those 40.
    rec.resize(92 + 40);
    s.Feed(Records(1, rec));
    s.Feed(Records(2, Bytes(88, 0x31)));  // the second record lies beyond the frame
    auto out = Zeroed<tagNET_DVR_LOG_V30>();
    ASSERT_EQ(s.Next(out.get()), 1000);
    EXPECT_EQ(InfoBytes(out->sInfo, sizeof out->sInfo), 40u);
    ASSERT_EQ(s.Next(out.get()), 1000);
    EXPECT_EQ(out->dwMajorType, 0x31313131u);
    // The 88 bytes end just before the info length at offset 88, so that field has no data to read
    // from.
    EXPECT_EQ(out->dwInfoLen, 0u) << "the rest of a short record reads as zero";
    // One record is handed out although two were announced, and the answer is 1002 because no
    // packet 26 has arrived to finish the search.
    EXPECT_EQ(s.Next(out.get()), 1002);
}

// ------------------------------------------------------------ find-next orders

namespace {

// What reaches the receive function: a packet type (25, 26), records (27
// with n), or a link status.
struct Event {
    char kind;  // 'p' packet, 'r' records, 's' status
    // The packet type for 'p', the number of records for 'r', and the status code handed to Status
    // for 's'.
    uint32_t value;
};

}  // namespace

// Events are all fed before the first Next, so the answers come from what the session remembers. A
// search that finishes with no records ends in 1001, one with records in 1003, and buffered
// records are handed out before a link error shows as 1004. File and log sessions differ in one
// case: after packet 25 and a link error, the file session answers 1002 once before 1004, the log
// session 1004 at once.
TEST(SearchOrders, FileAndLogAnswersFromTheFlags) {
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::vector<int32_t> file;
        std::vector<int32_t> log;
    };
    const Case cases[] = {
        {"done at once", {{'p', 26}}, {1001, 1001}, {1001, 1001}},
        {"searching, then done", {{'p', 25}, {'p', 26}}, {1002, 1001}, {1002, 1001}},
        {"records, then done", {{'r', 2}, {'p', 26}}, {1000, 1000, 1003}, {1000, 1000, 1003}},
        {"records while searching",
         {{'p', 25}, {'r', 2}},
         {1000, 1000, 1002, 1002},
         {1000, 1000, 1002, 1002}},
        {"link error while searching", {{'p', 25}, {'s', 9}}, {1002, 1004, 1004}, {1004, 1004}},
        {"closed link after records", {{'r', 1}, {'s', 73}}, {1000, 1004}, {1000, 1004}},
        {"receive buffer failed", {{'s', 41}}, {1004}, {1004}},
    };
    for (const Case& c : cases) {
        for (bool log : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (log ? " (log)" : " (file)"));
            FileSession f;
            LogSession l;
            if (log) {
                l.Start(0x30E00, LogRequest());
            } else {
                f.Start(0x111040, RecordFileRequest());
            }
            for (const Event& e : c.events) {
                int r = 0;
                if (e.kind == 'p') {
                    r = log ? l.Feed(Frame(e.value)) : f.Feed(Frame(e.value));
                } else if (e.kind == 'r') {
                    // Log records can be plain zeros, 68 bytes each, because this test compares
                    // result codes and not contents.
                    const Bytes recs = log ? Bytes(68 * e.value, 0) : FileRecords(0, e.value);
                    r = log ? l.Feed(Records(e.value, recs)) : f.Feed(Records(e.value, recs));
                } else {
                    r = log ? l.Status(e.value) : f.Status(e.value);
                    EXPECT_EQ(r, -1) << "a failed link ends the receive thread";
                    // The check after the branches expects 0, which holds for packets but not for
                    // a failed link, so this case skips it.
                    continue;
                }
                EXPECT_EQ(r, 0);
            }
            std::vector<int32_t> got;
            const std::vector<int32_t>& want = log ? c.log : c.file;
            // Next is called once per expected answer. Where a list ends in a repeated code, the
            // second call checks that the final answer stays the same.
            for (size_t i = 0; i < want.size(); ++i) {
                tagNET_DVR_LOG lo;
                NET_DVR_FINDDATA_V30 fo;
                got.push_back(log ? l.Next(&lo) : f.Next(&fo));
            }
            EXPECT_EQ(got, want);
        }
    }
}

TEST(SearchExports, ResultCodesAndRecordSizes) {
    struct Code {
        const char* name;
        uint64_t value;
        uint64_t expected;
    };
    const Code codes[] = {
        {"FIND_RESULT_FOUND", FIND_RESULT_FOUND, 1000},
        {"FIND_RESULT_NOFILE", FIND_RESULT_NOFILE, 1001},
        {"FIND_RESULT_FINDING", FIND_RESULT_FINDING, 1002},
        {"FIND_RESULT_NOMORE", FIND_RESULT_NOMORE, 1003},
        {"FIND_RESULT_EXCEPTION", FIND_RESULT_EXCEPTION, 1004},
        {"NET_DVR_FIND_ALL", NET_DVR_FIND_ALL, 0xFF},
        {"sizeof __fTIME", sizeof(__fTIME), 24},
        {"sizeof NET_DVR_FINDFILE_COND", sizeof(NET_DVR_FINDFILE_COND), 96},
        {"sizeof tagNET_DVR_FINDDATA_V30", sizeof(tagNET_DVR_FINDDATA_V30), 188},
    };
    // Programs built against the header have these codes and structure sizes compiled in, so a
    // changed value or altered padding would break them without a compile error here.
    for (const Code& c : codes) {
        EXPECT_EQ(c.value, c.expected) << c.name;
    }
}
