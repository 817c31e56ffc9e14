// Record-file and log searches against the device simulator: the found
// files one by one with the device's names, sizes, cards, locks and UTC
// times; how the search ends (1001, 1003, 1004) after 25, 26, a dropped or
// silent link; the request by protocol version; the limit over 4001
// records; refused conditions, closes and logout; relogin; the other
// searches through the engine; and find-next racing receive and close.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/usercontrol/CloseLinkProxy.h"
#include "search_fixture.h"
#include "search_support.h"
#include <testsupport/ZoneScope.h>
#include <testsupport/ScaledClock.h>

using namespace netsdk;
using namespace search_test;
using orvo::testsupport::ZoneScope;

namespace {

// GoogleTest takes ownership of the environment. The pointer exists so that the registration
// happens in a static initialiser, before the tests start.
const auto* const g_logCapture =
    ::testing::AddGlobalTestEnvironment(new logintest::LogCapture({kUser, kPassword}));

std::vector<uint32_t> Fields(const __fTIME& t) {
    return {t.dwYear, t.dwMonth, t.dwDay, t.dwHour, t.dwMinute, t.dwSecond};
}
// Takes the array at whatever length it has, so one without exactly six numbers makes the
// comparison with an __fTIME fail.
std::vector<uint32_t> Fields(const Json& a) {
    std::vector<uint32_t> v;
    for (const Json& x : a.as_array()) {
        v.push_back(static_cast<uint32_t>(x.as_int()));
    }
    return v;
}

class SearchTest : public SearchFixture {};

// The expected values are the simulator's own listing of channel 1, so the test follows each
// record from the device to the exported call. The search runs in two zones because a conversion
// through local time would pass in UTC but be one or two hours off in Berlin.
TEST_F(SearchTest, FilesOneByOneAsTheDeviceHoldsThemInUtc) {
    Json recs = Json::array();
    recs.push_back(Json::object({{"name", "ch01_20231114_221320_08"},
                                 {"start", kT0},
                                 {"stop", kT0 + 1800},
                                 {"size", 123456789},
                                 {"type", 0}}));
    // Name and card fill their 32 wire bytes with no terminating zero, and the size is the largest
    // a u32 holds, so a signed conversion would show.
    recs.push_back(Json::object({{"name", std::string(32, 'Z')},
                                 {"start", kT0 + 3600},
                                 {"stop", 1700100000},
                                 {"size", 0xFFFFFFFFu},
                                 {"type", 3},
                                 {"locked", 1},
                                 {"card", std::string(32, 'C')}}));
    // Summer time in Berlin: the device's clock is not the local one.
    recs.push_back(Json::object(
        {{"name", "summer12"}, {"start", 1719828000}, {"stop", 1719831600}, {"card", "card-1"}}));
    const devsim::Device d = AddRecorder(recs, Json::object({{"packet_records", 2}}));
    const LONG user = Login(d);
    const Json want = Sim().call("search_records", Json::object({{"id", d.id}, {"channel", 1}}));
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        SCOPED_TRACE(zone);
        const ZoneScope z(zone);
        const LONG h =
            Find(user, Cond(1, __fTIME{2023, 1, 1, 0, 0, 0}, __fTIME{2024, 12, 31, 23, 59, 59}));
        ASSERT_GE(h, 0) << NET_DVR_GetLastError();
        const Found f = FindAll(h);
        EXPECT_EQ(f.last, 1003);
        ASSERT_EQ(f.files.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            const Json& w = want["records"][i];
            const NET_DVR_FINDDATA_V30& got = f.files[i];
            EXPECT_EQ(std::string(got.sFileName), w["name"].as_string());
            EXPECT_EQ(Fields(got.struStartTime), Fields(w["start_utc"])) << i;
            EXPECT_EQ(Fields(got.struStopTime), Fields(w["stop_utc"])) << i;
            EXPECT_EQ(got.dwFileSize, static_cast<uint32_t>(w["size"].as_int()));
            EXPECT_EQ(std::string(got.sCardNum, strnlen(got.sCardNum, 32)), w["card"].as_string());
            EXPECT_EQ(got.byLocked, w["locked"].as_int());
        }
        EXPECT_EQ(f.files[0].byFileType, 8);
        // The type is a * 10 + b - 16 cut to a byte, a and b being the last two characters of the
        // name. For "ZZ" that is 900 + 90 - 16 = 974, and 974 & 0xFF = 206. The other two names
        // end in digits and give 8 and 12.
        EXPECT_EQ(f.files[1].byFileType, ('Z' * 10 + 'Z' - 16) & 0xFF);
        EXPECT_EQ(f.files[2].byFileType, 12);
        EXPECT_TRUE(Close(h));
    }
    // The device asked with the newer command and its 88-byte body.
    const auto log = Sim().log(d.id, 0x111040);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].body.size(), 88u);
    EXPECT_EQ(log[0].header["version"].as_int(), 99);
}

TEST_F(SearchTest, TypeAndSpanChooseTheFiles) {
    Json recs = Json::array();
    for (int i = 0; i < 4; ++i) {
        recs.push_back(Json::object({{"name", "t" + std::to_string(i)},
                                     {"start", kT0 + 100 * i},
                                     {"stop", kT0 + 100 * i + 50},
                                     {"type", i % 2}}));
    }
    const devsim::Device d = AddRecorder(recs);
    const LONG user = Login(d);
    const LONG h = Find(user, DayCond(1, 1));
    ASSERT_GE(h, 0);
    const Found f = FindAll(h);
    ASSERT_EQ(f.files.size(), 2u);
    EXPECT_STREQ(f.files[0].sFileName, "t1");
    EXPECT_STREQ(f.files[1].sFileName, "t3");
    // A span that holds none of them: 1001.
    const LONG none =
        Find(user, Cond(1, __fTIME{2022, 1, 1, 0, 0, 0}, __fTIME{2022, 1, 2, 0, 0, 0}));
    ASSERT_GE(none, 0);
    EXPECT_EQ(FindAll(none).last, 1001);
}

// A search that found nothing ends with 1001, one that gave files with 1003. The searching flag
// decides whether packet 25 precedes the end; if it does, a 1002 is reported first although the
// end has already arrived.
TEST_F(SearchTest, HowASearchWithoutFilesEnds) {
    struct Case {
        bool searching;
        std::vector<LONG> results;
    };
    for (const Case& c : {Case{false, {1001}}, Case{true, {1002, 1001}}}) {
        const devsim::Device d =
            AddRecorder(Json::array(), Json::object({{"searching", c.searching}}));
        const LONG user = Login(d);
        const LONG h = Find(user, DayCond(1));
        ASSERT_GE(h, 0);
        // Both packets are in before the first find-next.
        ASSERT_TRUE(WaitDeviceDone(h));
        // Without the wait a 1002 could also mean that nothing had arrived yet, and the first case
        // could see one too.
        EXPECT_EQ(FindAll(h).results, c.results) << c.searching;
    }
}

// The first device sends no packet 25, so results hold 1003 alone; the files themselves leave no
// entry there. The second sends no packet 26, so the caller goes on getting 1002 after the three
// files and FindAll needs its 1.5 s limit.
TEST_F(SearchTest, BufferedFilesThenNoMoreOrStillSearching) {
    // Without packet 25 the first call after the files is the end.
    const devsim::Device done = AddRecorder(Recordings(3), Json::object({{"searching", false}}));
    const LONG u1 = Login(done);
    const LONG h1 = Find(u1, DayCond(1));
    ASSERT_GE(h1, 0);
    ASSERT_TRUE(WaitDeviceDone(h1));
    Found f = FindAll(h1);
    EXPECT_EQ(f.files.size(), 3u);
    EXPECT_EQ(f.results, (std::vector<LONG>{1003}));

    const devsim::Device open = AddRecorder(Recordings(3), Json::object({{"done", false}}));
    const LONG u2 = Login(open);
    const LONG h2 = Find(u2, DayCond(1));
    ASSERT_GE(h2, 0);
    f = FindAll(h2, 1500ms);
    EXPECT_EQ(f.files.size(), 3u);
    EXPECT_EQ(f.results, (std::vector<LONG>{1002})) << "no end without packet 26";
}

TEST_F(SearchTest, DropOrSilenceEndsWith1004AfterTheBufferedFiles) {
    // Silence counts as a failure after six receive time-outs of 5 s. With the clock 50 times
    // faster these 30 s pass in about 0.6 s.
    orvo::testsupport::SetClockScale(50);
    for (const char* fault : {"close", "reset", "silence"}) {
        SCOPED_TRACE(fault);
        // Of the five files the first packet brings two before the fault. Those two must still be
        // handed out ahead of 1004.
        const devsim::Device d = AddRecorder(
            Recordings(5),
            Json::object({{"packet_records", 2}, {"fault_after", 1}, {"fault", fault}}));
        const LONG user = Login(d);
        const LONG h = Find(user, DayCond(1));
        ASSERT_GE(h, 0);
        const Found f = FindAll(h);
        EXPECT_EQ(f.files.size(), 2u);
        EXPECT_EQ(f.last, 1004);
        EXPECT_TRUE(Close(h));
    }
}

// The device's protocol version picks the request: 0x30100 with header version 90 and 80 bytes
// here, 0x111040 with 99 and 88 bytes for a newer device. The older command is used from the
// start, not after a failed try with the newer one.
TEST_F(SearchTest, AnOlderDeviceIsAskedWithTheOlderCommand) {
    Json recs = Recordings(2);
    const devsim::Device d =
        AddRecorder(recs, Json::object(), Json::object({{"protocol_version", 0x0300209B}}));
    const LONG user = Login(d);
    NET_DVR_FINDFILE_COND c = DayCond(1, 7);  // type 7 without a card asks for 9
    // The wire has room for 20 of these 24 characters, so the last four must not reach the device.
    std::memcpy(c.byCardNumber, "0123456789abcdefghijKLMN", 24);
    const LONG h = Find(user, c);
    ASSERT_GE(h, 0);
    const Found f = FindAll(h);
    EXPECT_EQ(f.last, 1001) << "no recording of type 9";
    const auto log = Sim().log(d.id, 0x30100);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body.size(), 80u);
    EXPECT_EQ(log[0].header["version"].as_int(), 90);
    const Json req = Sim().state(d.id)["search"]["requests"][0];
    EXPECT_EQ(req["file_type"].as_int(), 9);
    EXPECT_EQ(req["card"].as_string(),
              devsim::to_hex(std::vector<uint8_t>(c.byCardNumber, c.byCardNumber + 20)));
    EXPECT_TRUE(Sim().log(d.id, 0x111040).empty());
    // Records of the older device: no card, no lock.
    Sim().set_device(
        d.id,
        Json::object({{"recordings",
                       Json::object({{"1", Json::array({Json::object({{"name", "locked"},
                                                                      {"start", kT0},
                                                                      {"stop", kT0 + 1},
                                                                      {"type", 9},
                                                                      {"locked", 1},
                                                                      {"card", "xyz"}})})}})}}));
    // The recording has type 9 because the request for type 7 goes out as 9. The device holds it
    // as locked and with a card, but the older record has no place for either, so both must read
    // as zero.
    const LONG h2 = Find(user, DayCond(1, 7));
    const Found g = FindAll(h2);
    ASSERT_EQ(g.files.size(), 1u);
    EXPECT_EQ(g.files[0].byLocked, 0);
    EXPECT_EQ(g.files[0].sCardNum[0], 0);
}

// A device time of 0 gives six zero fields, not 1 January 1970. The span starts at the epoch so
// that the device still counts the recording as a match.
TEST_F(SearchTest, TimeZeroGivesAZeroTime) {
    const devsim::Device d = AddRecorder(Json::array({Recording("zero", 0, 0, 1)}));
    const LONG user = Login(d);
    const LONG h = Find(user, Cond(1, __fTIME{1970, 1, 1, 0, 0, 0}, __fTIME{2030, 1, 1, 0, 0, 0}));
    ASSERT_GE(h, 0);
    const Found f = FindAll(h);
    ASSERT_EQ(f.files.size(), 1u);
    EXPECT_EQ(Fields(f.files[0].struStartTime), std::vector<uint32_t>(6, 0));
    EXPECT_EQ(Fields(f.files[0].struStopTime), std::vector<uint32_t>(6, 0));
}

// A packet that would take the buffer past 4000 records is dropped whole. At 100 per packet, 40
// packets give 4000 and the last one, with a single record, is dropped. At 30 per packet, 133
// packets give 3990; the last holds 11, and 3990 + 11 = 4001 is too many.
TEST_F(SearchTest, FourThousandOneFilesKeepTheWholePacketsUpToFourThousand) {
    struct Case {
        int perPacket;
        size_t kept;
    };
    const Json recs = Recordings(4001);
    for (const Case& c : {Case{100, 4000}, Case{30, 3990}}) {
        const devsim::Device d = AddRecorder(recs, Json::object({{"packet_records", c.perPacket}}));
        const LONG user = Login(d);
        // 4001 one-minute files from 2023-11-14 22:13:20 run into 11-17.
        const LONG h =
            Find(user, Cond(1, __fTIME{2023, 11, 14, 0, 0, 0}, __fTIME{2023, 11, 30, 0, 0, 0}));
        ASSERT_GE(h, 0);
        const Found f = FindAll(h, 60s);
        ASSERT_EQ(f.files.size(), c.kept) << c.perPacket;
        // Reaching the limit ends the search like a complete one, so the code doesn't tell the
        // caller that files were left out.
        EXPECT_EQ(f.last, 1003);
        EXPECT_STREQ(f.files.back().sFileName, ("rec" + std::to_string(c.kept - 1)).c_str());
        EXPECT_TRUE(Close(h));
    }
}

// A null condition, a stop before the start and the impossible 30 February are refused with 17
// before a request goes out.
TEST_F(SearchTest, RefusedConditionsAndHandles) {
    const devsim::Device d = AddRecorder(Recordings(1));
    const LONG user = Login(d);
    EXPECT_EQ(NET_DVR_FindFile_V30(user, nullptr), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    NET_DVR_FINDFILE_COND reversed =
        Cond(1, __fTIME{2023, 11, 15, 0, 0, 0}, __fTIME{2023, 11, 14, 0, 0, 0});
    EXPECT_EQ(NET_DVR_FindFile_V30(user, &reversed), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    NET_DVR_FINDFILE_COND bad =
        Cond(1, __fTIME{2023, 2, 30, 0, 0, 0}, __fTIME{2023, 3, 1, 0, 0, 0});
    EXPECT_EQ(NET_DVR_FindFile_V30(user, &bad), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    EXPECT_TRUE(Sim().log(d.id, 0x111040).empty()) << "no search reached the device";
    NET_DVR_FINDFILE_COND ok = DayCond(1);
    // The condition is good here, so the codes are about the user ID: 47 for 2047 and 17 for 4096.
    EXPECT_EQ(NET_DVR_FindFile_V30(2047, &ok), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 47u);
    EXPECT_EQ(NET_DVR_FindFile_V30(4096, &ok), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);

    const LONG h = Find(user, ok);
    ASSERT_GE(h, 0);
    EXPECT_EQ(NET_DVR_FindNextFile_V30(h, nullptr), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    EXPECT_TRUE(Close(h));
    EXPECT_FALSE(NET_DVR_FindClose_V30(h));
    EXPECT_EQ(NET_DVR_GetLastError(), 12u);
    NET_DVR_FINDDATA_V30 out;
    EXPECT_EQ(NET_DVR_FindNextFile_V30(h, &out), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 12u);
}

// The status in the device's reply becomes the last error as it stands, and a failed start must
// leave no link counted. A lost session is handled differently: the engine logs in again and
// repeats the request.
TEST_F(SearchTest, ARefusedSearchFailsWithTheDevicesStatus) {
    const devsim::Device d = AddRecorder(Recordings(1));
    const LONG user = Login(d);
    Sim().script(d.id, 0x111040, {Json::object({{"status", 200}})});
    NET_DVR_FINDFILE_COND c = DayCond(1);
    EXPECT_EQ(NET_DVR_FindFile_V30(user, &c), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 200u);
    EXPECT_EQ(netsdk::ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_FILE_SEARCH), 0);
    // A device that forgot the user: logged in again, asked again.
    Sim().forget_user(d.id);
    const LONG h = Find(user, c);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    EXPECT_EQ(FindAll(h).files.size(), 1u);
    // Three requests so far: the one refused with 200, the one the device no longer knew the user
    // for, and its repeat after the relogin.
    EXPECT_EQ(Sim().log(d.id, 0x111040).size(), 3u);

    // A device that keeps answering 30: eight relogins (each checking the
    // session), nine requests, then the start fails.
    Sim().clear_log(d.id);
    // Twelve replies are more than the nine requests use, so the script can't run out and let a
    // request through. The rest are cleared at the end.
    Sim().script(d.id, 0x111040, std::vector<Json>(12, Json::object({{"status", 30}})));
    EXPECT_EQ(NET_DVR_FindFile_V30(user, &c), -1);
    EXPECT_EQ(Sim().log(d.id, 0x111040u).size(), 9u);
    EXPECT_EQ(Sim().log(d.id, 0x10200u).size(), 8u);
    Sim().clear_replies(d.id);
}

// Without packet 26 both searches stay open, so it is the logout that ends them.
TEST_F(SearchTest, LogoutClosesTheSearches) {
    const devsim::Device d = AddRecorder(Recordings(2), Json::object({{"done", false}}));
    const LONG user = Login(d);
    const LONG a = Find(user, DayCond(1));
    const LONG b = Find(user, DayCond(1));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(WaitUntil([&] { return Sim().state(d.id)["search"]["links"].as_int() == 2; }));
    EXPECT_EQ(netsdk::ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_FILE_SEARCH), 2);
    ASSERT_TRUE(Logout(user));
    // The device notices the closed links in its own time, so its count is polled, while the
    // library's own count is read once.
    EXPECT_TRUE(WaitUntil([&] { return Sim().state(d.id)["search"]["links"].as_int() == 0; }));
    EXPECT_EQ(netsdk::ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_FILE_SEARCH), 0);
    NET_DVR_FINDDATA_V30 out;
    EXPECT_EQ(NET_DVR_FindNextFile_V30(a, &out), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 12u);
    EXPECT_FALSE(Close(a));
    EXPECT_FALSE(Close(b));
}

// The expected limits fit a total of six receive time-outs over a 5 s tick: 5000 ms gives 30000 /
// 5000 = 6, 10000 ms gives 12, and 500 ms gives 3000 / 5000 = 0, which is raised to 1. LAN and WAN
// give the same limit.
TEST_F(SearchTest, TheTimeOutLimitIsTheReceiveTotalOverTheTickAndAtLeastOne) {
    const devsim::Device d = AddRecorder(Recordings(1), Json::object({{"done", false}}));
    const LONG user = Login(d);
    struct Case {
        uint32_t recvTimeOut;
        _SDK_NET_ENV env;
        uint32_t limit;
    };
    GlobalCtrlInstance* g = netsdk::GetGlobalCtrl();
    // The default time-out is shared by the whole process, so the old value is kept here and put
    // back after the cases, the last of which sets 500 ms.
    const uint32_t keep = g->GetDefaultRecvTimeOut();
    for (const Case& c : {Case{5000, SDK_NET_ENV_LAN, 6}, Case{5000, SDK_NET_ENV_WAN, 6},
                          Case{10000, SDK_NET_ENV_LAN, 12}, Case{500, SDK_NET_ENV_LAN, 1}}) {
        g->SetDefaultRecvTimeOut(c.recvTimeOut);
        g->SetNetworkEnvironment(c.env);
        const LONG h = Find(user, DayCond(1));
        ASSERT_GE(h, 0);
        EXPECT_EQ(FileSession(h)->TimeoutLimit(), c.limit) << c.recvTimeOut << " " << c.env;
        EXPECT_TRUE(Close(h));
    }
    g->SetDefaultRecvTimeOut(keep);
    g->SetNetworkEnvironment(SDK_NET_ENV_LAN);
}

// ------------------------------------------------------------ other searches

TEST_F(SearchTest, OtherSearchesRunThroughTheEngine) {
    // Start and stop travel as seconds, and the channel flags begin at byte 12, where 0x05 sets
    // channels 0 and 2. The stop falls on second 20 + 9 = 29.
    const Bytes event = Wire(256).U16(0, 0).U16(2, 2).U32(4, kT0).U32(8, kT0 + 9).U8(12, 0x05);
    const Bytes logRec = Wire(4492).U32(0, kT0).U32(4, 1).U32(88, 3).Text(92, "abc");
    const devsim::Device d = AddDevice(Json::object(
        {{"search",
          Json::object({{"packet_records", 1},
                        {"results",
                         Json::object({{"0x90413", Json::array({devsim::to_hex(event)})},
                                       {"0x111000", Json::array({devsim::to_hex(logRec),
                                                                 devsim::to_hex(logRec)})}})}})}}));
    const LONG user = Login(d);
    CNetSearchInterface* e = GetNetSearchInterface();

    auto eventReq = std::make_unique<tagNET_DVR_SEARCH_EVENT_PARAM>();
    eventReq->struStartTime = __fTIME{2023, 11, 14, 0, 0, 0};
    eventReq->struStopTime = __fTIME{2023, 11, 15, 0, 0, 0};
    // The length must be exactly the size of the event parameter, or the session refuses the
    // request with 17.
    tagNET_DVR_SEARCH_PARAM p{0, 0x90413, 0, eventReq.get(), sizeof *eventReq};
    ASSERT_TRUE(e->NetSearchInit(SEARCH_TYPE_FILE).ok());
    int h = -1;
    ASSERT_TRUE(e->StartSearch(user, SEARCH_TYPE_FILE, &h, &p).ok());
    tagNET_DVR_SEARCH_EVENT_RET ev;
    int32_t result = 0;
    // The call that ends the wait is also the one that takes the record, so ev is already filled
    // and isn't asked for again.
    ASSERT_TRUE(WaitUntil([&] {
        return e->SearchNext(h, SEARCH_TYPE_FILE, &ev, sizeof ev, &result).ok() && result != 1002;
    }));
    EXPECT_EQ(result, 1000);
    EXPECT_EQ(ev.wMinorType, 2);
    EXPECT_EQ(ev.byChan[2], 1);
    EXPECT_EQ(ev.struStopTime.dwSecond, 29u);
    EXPECT_EQ(Sim().log(d.id, 0x90413).at(0).body.size(), 336u);
    EXPECT_TRUE(e->StopSearch(h, SEARCH_TYPE_FILE).ok());

    tagNET_DVR_SEARCH_LOG_PARAM lp{};
    lp.struStartTime = __fTIME{2023, 11, 14, 0, 0, 0};
    lp.struStopTime = __fTIME{2023, 11, 15, 0, 0, 0};
    tagNET_DVR_SEARCH_PARAM q{0, 0x111000, 0, &lp, sizeof lp};
    ASSERT_TRUE(e->NetSearchInit(SEARCH_TYPE_LOG).ok());
    int lh = -1;
    ASSERT_TRUE(e->StartSearch(user, SEARCH_TYPE_LOG, &lh, &q).ok());
    EXPECT_EQ(netsdk::ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_LOG_SEARCH), 1);
    auto out = std::make_unique<tagNET_DVR_LOG_V30>();
    std::vector<int32_t> results;
    std::vector<std::string> infos;
    // How often 1002 comes depends on timing, so it is skipped; the three codes collected are the
    // two records and the end.
    while (results.size() < 3) {
        ASSERT_TRUE(e->SearchNext(lh, SEARCH_TYPE_LOG, out.get(), sizeof *out, &result).ok());
        if (result != 1002) {
            results.push_back(result);
        }
        if (result == 1000) {
            infos.emplace_back(out->sInfo);
        }
    }
    EXPECT_EQ(results, (std::vector<int32_t>{1000, 1000, 1003}));
    EXPECT_EQ(infos, (std::vector<std::string>{"abc", "abc"}));
    EXPECT_EQ(Sim().log(d.id, 0x111000).at(0).body,
              Wire(56).Time(8, {2023, 11, 14, 0, 0, 0}).Time(32, {2023, 11, 15, 0, 0, 0}).bytes());
    EXPECT_TRUE(e->StopSearch(lh, SEARCH_TYPE_LOG).ok());
    EXPECT_EQ(e->StopSearch(lh, SEARCH_TYPE_LOG), Fail(12));
}

// The device drops the link before it sends a record. Packet 25 has arrived by then, but in a log
// search the link failure goes ahead of it and no 1002 is reported.
TEST_F(SearchTest, ALogSearchReportsADroppedLinkAtOnce) {
    const devsim::Device d = AddDevice(
        Json::object({{"search", Json::object({{"fault_after", 0}, {"fault", "close"}})}}));
    const LONG user = Login(d);
    CNetSearchInterface* e = GetNetSearchInterface();
    tagNET_DVR_SEARCH_LOG_PARAM lp{};
    tagNET_DVR_SEARCH_PARAM q{0, 0x30E00, 0, &lp, sizeof lp};
    ASSERT_TRUE(e->NetSearchInit(SEARCH_TYPE_LOG).ok());
    int lh = -1;
    ASSERT_TRUE(e->StartSearch(user, SEARCH_TYPE_LOG, &lh, &q).ok());
    // SearchNext is called just once below, so the failure must be known first; with the link
    // still up, 1002 would be a valid answer.
    ASSERT_TRUE(
        WaitUntil([&] { return CNetSearchLogModule::SessionManage().Session(lh)->LinkFailed(); }));
    tagNET_DVR_LOG out;
    int32_t result = 0;
    ASSERT_TRUE(e->SearchNext(lh, SEARCH_TYPE_LOG, &out, sizeof out, &result).ok());
    EXPECT_EQ(result, 1004) << "packet 25 came first, the link failure is told at once";
    EXPECT_TRUE(e->StopSearch(lh, SEARCH_TYPE_LOG).ok());
}

// ------------------------------------------------------------ races

TEST_F(SearchTest, FindNextRacesReceiveAndClose) {
    // 600 files at 3 per packet are 200 packets about 1 ms apart, so packets keep arriving while
    // the reader runs. The eight rounds ask for the close after 0, 40 and so on up to 280 files,
    // well short of 600.
    const devsim::Device d =
        AddRecorder(Recordings(600), Json::object({{"packet_records", 3}, {"interval_ms", 1}}));
    const LONG user = Login(d);
    const NET_DVR_FINDFILE_COND cond = DayCond(1);
    for (int round = 0; round < 8; ++round) {
        const LONG h = Find(user, cond);
        ASSERT_GE(h, 0) << NET_DVR_GetLastError();
        // One caller thread reads while the receive thread appends; the
        // close comes from another thread after round * 40 files.
        std::atomic<int> found{0};
        std::thread reader([&] {
            NET_DVR_FINDDATA_V30 out;
            for (;;) {
                const LONG r = NET_DVR_FindNextFile_V30(h, &out);
                if (r == 1000) {
                    // fetch_add gives the count before this file, which is also the number in its
                    // name. A lost, doubled or swapped record therefore breaks the match at the
                    // first wrong file.
                    const int n = found.fetch_add(1);
                    if (std::string(out.sFileName) != "rec" + std::to_string(n)) {
                        ADD_FAILURE() << "file " << n << " read as " << out.sFileName;
                        return;
                    }
                } else if (r != 1002) {
                    return;  // closed (-1) or done
                }
            }
        });
        // In round 0 this holds at once, so the close may even come before the reader's first
        // call.
        ASSERT_TRUE(WaitUntil([&] { return found.load() >= round * 40; }));
        // The reader may be inside find-next on this handle right now; the -1 it gets after the
        // close ends its loop. The join must follow before h and found go out of scope.
        EXPECT_TRUE(Close(h));
        reader.join();
        EXPECT_LE(found.load(), 600);
    }
}

}  // namespace
