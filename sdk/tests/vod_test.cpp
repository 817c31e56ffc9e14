// Playback by time against the device simulator: the stream reaching the
// data callbacks and the record file, the header for a late callback, the
// position up to the end, abnormal ends, the request on the wire, start
// refusals and the handle's life.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>

#include "base/usercontrol/UserCtrl.h"
#include <testsupport/TempFiles.h>
#include "vod_support.h"

using namespace vod_test;
using namespace netsdk;

namespace {

// Standard error goes to a file for the whole run; at the end neither the
// login name nor the password may be in it.
const auto* const g_logCapture =
    ::testing::AddGlobalTestEnvironment(new logintest::LogCapture({kUser, kPassword}));

class VodTest : public VodFixture {};

// The older (u32 user) callback of the engine, beside the exported one.
struct OldCallback {
    // The user value is 32 bits wide and cannot carry a 64-bit pointer, so it holds an index into
    // Registry, which must be filled before the callback is set. The handle is not passed on: Add
    // gets -1, so Handle() tells nothing for a collector fed this way.
    static void OnData(int32_t, uint32_t type, uint8_t* buf, uint32_t len, uint32_t user) {
        auto* c = reinterpret_cast<Collector*>(Registry()[user]);
        c->Add(-1, type, buf, len);
    }
    // The static inside the function is one table for the whole process. It is returned by
    // reference so that a test can replace its contents.
    static std::vector<void*>& Registry() {
        static std::vector<void*> r;
        return r;
    }
};

TEST_F(VodTest, StreamReachesTheCallbackAndTheRecordFileWhole) {
    const Recording& rec = TheRecording();
    // At pace 8 the 10 s recording takes about 1.25 s, far inside the 20 s allowed for the end
    // below.
    const devsim::Device d = AddDevice(RecordingPlayback(8.0));
    const LONG user = Login(d);
    orvo::testsupport::TempDir dir("vod_record");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.Path("rec.mp4");

    Collector c;
    const LONG h = Open(user);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    // Recording from before the first packet: the header goes in when it
    // comes, then every block.
    ASSERT_TRUE(GetNetVODInterface()->VODFuncStartWriteFile(h, path.c_str()).ok());
    // The callback too, or the blocks before it would reach the file alone.
    ASSERT_TRUE(NET_DVR_SetPlayDataCallBack_V40(h, &Collector::OnData, &c));
    ASSERT_TRUE(Control(h, PLAYCTRL_START));
    // Position 100 marks the end of the playback. Stopping the record file before it would cut the
    // file short and fail the comparison with the recording.
    ASSERT_TRUE(WaitUntil([&] { return GetPos(h) == 100; }, 20s)) << GetPos(h);
    ASSERT_TRUE(GetNetVODInterface()->VODFuncStopWriteFile(h).ok());

    // Size first, then hash: a mismatch prints two short numbers instead of the whole recording,
    // which is at least 100000 bytes.
    const Bytes got = c.All();
    EXPECT_EQ(got.size(), rec.all.size());
    EXPECT_EQ(Fnv1a(got), Fnv1a(rec.all));
    const std::vector<Collector::Block> blocks = c.Blocks();
    ASSERT_FALSE(blocks.empty());
    // The header comes once, as a block of type 1 and of exactly 40 bytes; whatever follows must
    // be stream data of type 2.
    EXPECT_EQ(blocks[0].type, 1u);
    EXPECT_EQ(blocks[0].data.size(), 40u);
    EXPECT_EQ(c.Handle(), h);
    for (size_t i = 1; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].type, 2u) << i;
    }

    const Bytes file = ReadBytes(path);
    EXPECT_EQ(file.size(), rec.all.size());
    EXPECT_EQ(Fnv1a(file), Fnv1a(rec.all));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: only the owner may read or
    // write a record file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int status = -1;
    // Equal bytes show a true copy; this shows that a common tool can also read the file, 40-byte
    // header included. 10 s at 25 frames a second make 250 video packets.
    const std::string packets = orvo::testsupport::Shell(
        "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
        "stream=nb_read_packets -of csv=p=0 '" +
            path + "'",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::stoi(packets), 250) << packets;
}

TEST_F(VodTest, LateCallbackGetsTheHeaderBeforeTheExportReturns) {
    const Recording& rec = TheRecording();
    const devsim::Device d = AddDevice(RecordingPlayback(1.0));
    const LONG user = Login(d);
    const LONG h = Open(user);
    ASSERT_GE(h, 0);
    // The older callback, set first, sees every block; it tells when the
    // header has come.
    Collector early;
    // The 0 passed as user in the next call is the index of this entry.
    OldCallback::Registry() = {&early};
    ASSERT_TRUE(GetNetVODInterface()->VODFuncSetPlayDataCallBack(h, &OldCallback::OnData, 0).ok());
    ASSERT_TRUE(Control(h, PLAYCTRL_START));
    // Without this wait the second callback could be set before the header arrived, and would then
    // get it the ordinary way instead of as a late one.
    ASSERT_TRUE(early.WaitFor([](const Collector& c) { return !c.m_blocks.empty(); }));

    Collector late;
    ASSERT_TRUE(NET_DVR_SetPlayDataCallBack_V40(h, &Collector::OnData, &late));
    // Read at once, with no wait: the header has to be there when the export returns.
    const std::vector<Collector::Block> first = late.Blocks();
    ASSERT_FALSE(first.empty()) << "the header did not come before the export returned";
    EXPECT_EQ(first[0].type, 1u);
    EXPECT_EQ(first[0].data, rec.Header());
    // The kept header is handed over on the thread that sets the callback, inside the call itself.
    // A caller must therefore not hold a lock that its callback also takes.
    EXPECT_EQ(first[0].thread, std::this_thread::get_id());
    EXPECT_EQ(early.Blocks()[0].data, rec.Header());

    // Later blocks reach both, the older callback first.
    ASSERT_TRUE(late.WaitStreamBytes(20000));
    EXPECT_EQ(early.Blocks()[0].type, 1u);
    const Bytes a = early.Stream();
    const Bytes b = late.Stream();
    ASSERT_GE(a.size(), b.size());
    EXPECT_TRUE(std::equal(b.begin(), b.end(), a.end() - static_cast<long>(b.size())));
    // A null callback removes it.
    ASSERT_TRUE(NET_DVR_SetPlayDataCallBack_V40(h, nullptr, nullptr));
    // The early collector shows that at least 20000 more bytes went by after the removal, so an
    // unchanged count means that the callback is gone and not that the stream was idle.
    const size_t n = late.Blocks().size();
    ASSERT_TRUE(early.WaitStreamBytes(a.size() + 20000));
    EXPECT_EQ(late.Blocks().size(), n);
    // The early collector was never given to Attached, so its destructor would not remove this
    // callback. It has to go while the collector still exists, because the playback runs on until
    // the tear-down.
    ASSERT_TRUE(GetNetVODInterface()->VODFuncSetPlayDataCallBack(h, nullptr, 0).ok());
}

TEST_F(VodTest, PositionPassesNinetyFiveBeforeTheEndAndReadsHundredAfter) {
    const devsim::Device d = AddDevice(RecordingPlayback(4.0));
    const LONG user = Login(d);
    Collector c;
    const LONG h = Play(user, c);
    ASSERT_GE(h, 0);
    // Holds changes only: readings of 0, 0, 1, 1, 2 are kept as 0, 1, 2. At pace 4 the recording
    // lasts about 2.5 s, so one percent takes about 25 ms on average, or some five polls of 5 ms.
    std::vector<uint32_t> seen;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const uint32_t p = GetPos(h);
        // GetPos returns this value when the call fails; it must not be taken for a position.
        ASSERT_NE(p, 0xFFFFFFFFu) << NET_DVR_GetLastError();
        if (seen.empty() || seen.back() != p) {
            seen.push_back(p);
        }
        if (p == 100) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(seen.empty());
    // Also catches a loop that ran out of its 20 s without reaching 100.
    ASSERT_EQ(seen.back(), 100u) << "no end";
    // The end packet came after the position had passed 95.
    EXPECT_TRUE(WaitEvent(d, "end"));
    bool passed95 = false;
    // Stops one short of the last entry, which is the 100 checked above, so each pair can be
    // compared. An earlier reading may be 99 at most, and one from 96 to 99 proves that 95 was
    // passed.
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
        EXPECT_LE(seen[i], 99u);
        EXPECT_LE(seen[i], seen[i + 1]) << "the position went back";
        passed95 = passed95 || seen[i] > 95;
    }
    EXPECT_TRUE(passed95) << "the position jumped to 100 without passing 95";
    // It stays at 100; the link is closed.
    EXPECT_TRUE(WaitUntil([&] { return !LinkOpen(d); }));
    EXPECT_EQ(GetPos(h), 100u);
    // A normal end raises no playback exception; only the position tells the application.
    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_PLAYBACK, h), 0u);
}

struct HeaderRow {
    const char* name;
    int headerLen;
};

TEST_F(VodTest, HeaderOfAnotherLengthEndsWithTwoHundredAndOneException) {
    // One byte either side of the 40 that a header must have.
    for (const HeaderRow& row : {HeaderRow{"39 bytes", 39}, HeaderRow{"41 bytes", 41}}) {
        SCOPED_TRACE(row.name);
        Json pb = RecordingPlayback();
        pb.set("header_len", row.headerLen);
        const devsim::Device d = AddDevice(pb);
        const LONG user = Login(d);
        Collector c;
        const LONG h = Play(user, c);
        ASSERT_GE(h, 0);
        ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_PLAYBACK, h));
        // 200 is the position of an abnormal end, distinct from the 100 of a normal one.
        EXPECT_EQ(GetPos(h), 200u);
        // The handle stays until it is stopped; the session raised once.
        EXPECT_TRUE(WaitUntil([&] { return !LinkOpen(d); }));
        // Counted only after the link has closed, so that a second exception raised during the
        // closing would be seen too.
        EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_PLAYBACK, h), 1u);
        // A header of the wrong length is not handed on, and neither is any stream data after it.
        EXPECT_TRUE(c.Blocks().empty());
        EXPECT_TRUE(Stop(h));
        // The exception record is shared by the whole process. An old entry would count again if
        // the next row were given the same handle number.
        Exceptions::Get().Clear();
    }
}

TEST_F(VodTest, TotalLengthFromTheReply) {
    struct Row {
        const char* name;
        uint64_t total;
        uint32_t setpos;  // 0xFFFFFFFF: none
        uint32_t pos;     // while playing
    };
    const Row rows[] = {
        {"below 100 bytes: the base alone", 99, 0xFFFFFFFFu, 0},
        {"below 100 bytes after a seek: the new base", 99, 30, 30},
        {"zero", 0, 70, 70},
        {"above 4 GiB: the high word without its top bit", 0x100000010ull, 0xFFFFFFFFu, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json pb = RecordingPlayback(1.0);
        pb.set("total", static_cast<unsigned long long>(row.total));
        const devsim::Device d = AddDevice(pb);
        const LONG user = Login(d);
        Collector c;
        const LONG h = Play(user, c);
        ASSERT_GE(h, 0);
        // With a total of 99, these 4096 bytes would be far over 100 percent if they were counted,
        // so a position of 0 shows that they are left out.
        ASSERT_TRUE(c.WaitStreamBytes(4096));
        if (row.setpos != 0xFFFFFFFFu) {
            ASSERT_TRUE(Control(h, PLAYCTRL_SETPOS, row.setpos));
            // The position is to be read after the device has the seek and more data has followed,
            // since that data must not move it either.
            WaitLinkCommands(d, {0x30108}, 1);
            ASSERT_TRUE(c.WaitStreamBytes(c.Stream().size() + 4096));
        }
        EXPECT_EQ(GetPos(h), row.pos);
        // This code fills 64 bits, so the variable must be that wide. PLAYCTRL_GETFILESIZE below
        // gives only the low 32: a total of 0x100000010 reads there as 0x10, which is 16.
        uint64_t total = 0;
        ASSERT_TRUE(
            NET_DVR_PlayBackControl_V40(h, PLAYCTRL_GETTOTALLEN, nullptr, 0, &total, nullptr));
        EXPECT_EQ(total, row.total);
        DWORD size = 0;
        ASSERT_TRUE(
            NET_DVR_PlayBackControl_V40(h, PLAYCTRL_GETFILESIZE, nullptr, 0, &size, nullptr));
        EXPECT_EQ(size, static_cast<DWORD>(row.total & 0xFFFFFFFFu));
        EXPECT_TRUE(Stop(h));
    }
}

TEST_F(VodTest, TotalTimeAndFramesFromTheHeaderPacket) {
    const devsim::Device d = AddDevice(RecordingPlayback(1.0));
    const LONG user = Login(d);
    Collector c;
    const LONG h = Play(user, c);
    ASSERT_GE(h, 0);
    // Both values come with the header packet, so they are read only once the first block has
    // arrived.
    ASSERT_TRUE(c.WaitFor([](const Collector& x) { return !x.m_blocks.empty(); }));
    // The simulated device plays the 10 seconds asked for at 25 frames a
    // second and says so in its header packet.
    DWORD v = 0;
    ASSERT_TRUE(NET_DVR_PlayBackControl_V40(h, PLAYCTRL_GETTOTALTIME, nullptr, 0, &v, nullptr));
    EXPECT_EQ(v, 10u);
    ASSERT_TRUE(NET_DVR_PlayBackControl_V40(h, PLAYCTRL_GETTOTALFRAMES, nullptr, 0, &v, nullptr));
    EXPECT_EQ(v, 250u);
}

TEST_F(VodTest, PositionAfterASeekIsItsTarget) {
    // Half the recording played, then a seek back to 20 percent: the
    // position reads 20 at once and after the seek was carried out, not the
    // target plus what was played before (it may grow from there).
    const Recording& rec = TheRecording();
    const devsim::Device d = AddDevice(RecordingPlayback(8.0));
    const LONG user = Login(d);
    Collector c;
    const LONG h = Play(user, c);
    ASSERT_GE(h, 0);
    // Half the stream gives a position near 50; the check for at least 40 leaves some slack.
    ASSERT_TRUE(c.WaitStreamBytes(rec.Stream().size() / 2));
    ASSERT_GE(GetPos(h), 40u);
    ASSERT_TRUE(Control(h, PLAYCTRL_SETPOS, 20));
    EXPECT_EQ(GetPos(h), 20u);
    WaitLinkCommands(d, {0x30108}, 1);
    // Adding the target to what was already played would give about 20 + 50 = 70. The limit of 40
    // rules that out and still leaves 20 points of growth, about a quarter of a second at pace 8.
    const uint32_t after = GetPos(h);
    EXPECT_GE(after, 20u);
    EXPECT_LT(after, 40u);
}

TEST_F(VodTest, TheRequestOnTheWire) {
    const devsim::Device d = AddDevice(RecordingPlayback());
    const LONG user = Login(d);
    // The two times differ in every field, year to second, so a swapped or misplaced field changes
    // the bytes.
    const LONG h = Open(user, Time(2023, 12, 31, 23, 59, 58), Time(2024, 1, 1, 0, 0, 30), 37);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    const std::vector<devsim::LogEntry> open = Sim().log(d.id, 0x30102u);
    ASSERT_EQ(open.size(), 1u);
    // Big-endian 32-bit words: the channel (0x25 is 37), then year, month, day, hour, minute and
    // second of the start (0x7e7 is 2023) and of the stop (0x7e8 is 2024), and two zero bytes: 54
    // bytes in all.
    const Bytes expected = devsim::from_hex(
        "00000025"
        "000007e7"
        "0000000c"
        "0000001f"
        "00000017"
        "0000003b"
        "0000003a"
        "000007e8"
        "00000001"
        "00000001"
        "00000000"
        "00000000"
        "0000001e"
        "0000");
    EXPECT_EQ(open[0].body, expected);
    const Json link = WaitPlaybackLink(d);
    EXPECT_EQ(link["request"]["channel"].as_int(), 37);
    EXPECT_EQ(link["request"]["flag"].as_int(), 0);
    EXPECT_EQ(link["request"]["start"]["second"].as_int(), 58);
    // Nothing is asked of the device before the start.
    EXPECT_TRUE(LinkCommands(d, {0x30103}).empty());
    // False is the good result here, so a passing run waits out the full 200 ms; hence the short
    // timeout.
    EXPECT_FALSE(WaitEvent(d, "start", 1, 200ms));
    DWORD size = 0;
    const uint32_t offset = 0;
    // The start takes an offset of four bytes as input and returns the length of the stream, which
    // does not include the 40-byte header. The cast is there because the export takes a non-const
    // pointer.
    ASSERT_TRUE(NET_DVR_PlayBackControl_V40(h, PLAYCTRL_START, const_cast<uint32_t*>(&offset), 4,
                                            &size, nullptr));
    const std::vector<LinkCommand> start = WaitLinkCommands(d, {0x30103}, 1);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].body, devsim::from_hex("00000000"));
    EXPECT_EQ(size, static_cast<DWORD>(TheRecording().Stream().size()));
}

TEST_F(VodTest, TimesAreCheckedBeforeAnyLink) {
    struct Row {
        const char* name;
        NET_DVR_TIME start;
        NET_DVR_TIME stop;
        DWORD error;  // 0: the open succeeds
    };
    // In the three rows with an impossible field the stop would not precede the start even if the
    // field were carried over: 30 February becomes 1 March, equal to its stop, and equal times are
    // allowed. Only the check of the fields can refuse them.
    const Row rows[] = {
        {"reversed by one second", Time(2024, 3, 1, 12, 0, 1), Time(2024, 3, 1, 12, 0, 0), 17},
        {"reversed by a year", Time(2025, 1, 1, 0, 0, 0), Time(2024, 12, 31, 0, 0, 0), 17},
        {"month 13", Time(2024, 13, 1, 0, 0, 0), Time(2024, 13, 2, 0, 0, 0), 17},
        {"30 February", Time(2024, 2, 30, 0, 0, 0), Time(2024, 3, 1, 0, 0, 0), 17},
        {"minute 60", Time(2024, 3, 1, 0, 60, 0), Time(2024, 3, 1, 1, 0, 0), 17},
        {"equal times", Time(2024, 3, 1, 12, 0, 0), Time(2024, 3, 1, 12, 0, 0), 0},
    };
    const devsim::Device d = AddDevice(RecordingPlayback());
    const LONG user = Login(d);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const LONG h = Open(user, row.start, row.stop);
        if (row.error == 0) {
            EXPECT_GE(h, 0) << NET_DVR_GetLastError();
            // The row before was refused with 17, so a 0 here shows that a successful open resets
            // the last error.
            EXPECT_EQ(NET_DVR_GetLastError(), 0u);
            EXPECT_TRUE(Stop(h));
        } else {
            EXPECT_EQ(h, -1);
            EXPECT_EQ(NET_DVR_GetLastError(), row.error);
        }
    }
    // The one request is that of the row with equal times.
    EXPECT_EQ(Sim().log(d.id, 0x30102u).size(), 1u) << "a refused time reached the device";
    NET_DVR_TIME t = Time(2024, 3, 1, 12, 0, 0);
    // Called directly, because Open takes its times by value and cannot pass a null one.
    EXPECT_EQ(NET_DVR_PlayBackByTime(user, 1, nullptr, &t, nullptr), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
}

TEST_F(VodTest, StartRefusals) {
    struct Row {
        const char* name;
        std::function<void(const devsim::Device&)> arrange;
        DWORD error;
    };
    const Row rows[] = {
        {"the port is closed",
         [](const devsim::Device& d) {
             Sim().set_fault(d.id, Json::object({{"fault", "refuse"}}));
         },
         7},
        {"status 13 to the request",
         [](const devsim::Device& d) {
             Sim().script(d.id, 0x30102, {Json::object({{"status", 13}})});
         },
         23},
        {"a reply of 27 bytes",
         [](const devsim::Device& d) {
             Sim().script(d.id, 0x30102, {Json::object({{"status", 1}, {"body_size", 27}})});
         },
         11},
        {"the link closed instead of a reply",
         [](const devsim::Device& d) {
             Sim().script(d.id, 0x30102, {Json::object({{"fault", "close"}})});
         },
         73},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new device and login for each row, so that no scripted reply is left over for the next
        // one.
        const devsim::Device d = AddDevice(RecordingPlayback());
        const LONG user = Login(d);
        // Only after the login, which must still succeed: the fault is meant for the playback
        // request alone.
        row.arrange(d);
        EXPECT_EQ(Open(user), -1);
        EXPECT_EQ(NET_DVR_GetLastError(), row.error);
        // A failed start must give back both the session and the user's link count; otherwise
        // repeated failures would use up the limit.
        EXPECT_EQ(CNetVODModule::SessionManage().m_sessionCount.load(), 0);
        EXPECT_EQ(GetUserCtrl()->GetUserLongLinkNumByType(user, UID_LINK_PLAYBACK), 0);
        Sim().clear_fault(d.id);
    }
}

TEST_F(VodTest, StatusThirtyLogsInAgainAndOpens) {
    const devsim::Device d = AddDevice(RecordingPlayback());
    const LONG user = Login(d);
    // The device no longer knows the login, so it answers the first request with 30. The SDK logs
    // in again and repeats the request, which makes the two requests counted below.
    Sim().forget_user(d.id);
    Collector c;
    const LONG h = Play(user, c);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    EXPECT_EQ(Sim().log(d.id, 0x30102u).size(), 2u);
    EXPECT_GE(Sim().log(d.id, 0x10000u).size(), 2u);
    EXPECT_TRUE(c.WaitStreamBytes(1000));

    // A device that keeps answering 30: eight relogins (each checking the
    // session), nine requests, then the start fails.
    Sim().clear_log(d.id);
    // Twelve replies are more than the nine requests use up, so the limit on retries ends the
    // attempt and not the end of the script. The three left over are cleared at the end.
    Sim().script(d.id, 0x30102, std::vector<Json>(12, Json::object({{"status", 30}})));
    EXPECT_EQ(Open(user), -1);
    EXPECT_EQ(Sim().log(d.id, 0x30102u).size(), 9u);
    EXPECT_EQ(Sim().log(d.id, 0x10200u).size(), 8u);
    EXPECT_EQ(CNetVODModule::SessionManage().m_sessionCount.load(), 1);  // h only
    Sim().clear_replies(d.id);
}

TEST_F(VodTest, HandleLife) {
    const devsim::Device d = AddDevice(RecordingPlayback());
    const LONG user = Login(d);
    Collector c;
    const LONG h = Play(user, c);
    ASSERT_GE(h, 0);
    EXPECT_EQ(GetUserCtrl()->GetUserLongLinkNumByType(user, UID_LINK_PLAYBACK), 1);
    EXPECT_TRUE(Stop(h));
    EXPECT_EQ(NET_DVR_GetLastError(), 0u);
    // Direct call to the export, since the fixture has already closed this handle. A stopped
    // handle is refused with 12, for a second stop as for a command.
    EXPECT_FALSE(NET_DVR_StopPlayBack(h));
    EXPECT_EQ(NET_DVR_GetLastError(), 12u);
    EXPECT_FALSE(Control(h, PLAYCTRL_PAUSE));
    EXPECT_EQ(NET_DVR_GetLastError(), 12u);
    EXPECT_EQ(GetUserCtrl()->GetUserLongLinkNumByType(user, UID_LINK_PLAYBACK), 0);
    // Polled, because the device may notice the closing a little after the stop has returned.
    EXPECT_TRUE(WaitUntil([&] { return !LinkOpen(d); }));
}

TEST_F(VodTest, LogoutStopsEveryPlaybackOfTheUser) {
    const devsim::Device d = AddDevice(RecordingPlayback(1.0));
    const devsim::Device other = AddDevice(RecordingPlayback(1.0));
    const LONG user = Login(d);
    const LONG otherUser = Login(other);
    Collector c[4];
    LONG h[4];
    for (int i = 0; i < 3; ++i) {
        h[i] = Play(user, c[i]);
        ASSERT_GE(h[i], 0);
    }
    h[3] = Play(otherUser, c[3]);
    ASSERT_GE(h[3], 0);
    for (Collector& x : c) {
        // All four must be streaming before the logout, or silence afterwards would prove nothing.
        ASSERT_TRUE(x.WaitStreamBytes(1000));
    }
    ASSERT_TRUE(Logout(user));
    for (int i = 0; i < 3; ++i) {
        // No output buffer is given, so the error matters as much as the failure: 12 shows that
        // the handle itself was refused.
        EXPECT_FALSE(Control(h[i], PLAYCTRL_GETPOS)) << i;
        EXPECT_EQ(NET_DVR_GetLastError(), 12u);
        EXPECT_FALSE(NET_DVR_StopPlayBack(h[i]));
        // The logout has already ended this playback, so it is taken off the fixture's list of
        // handles to stop.
        std::erase(m_handles, h[i]);
    }
    // Taken after the logout has returned. The wait on the other user's stream gives a stray block
    // time to show up before the count is compared.
    const size_t n = c[0].Blocks().size();
    EXPECT_TRUE(c[3].WaitStreamBytes(c[3].Stream().size() + 4096)) << "another user's stopped";
    EXPECT_EQ(c[0].Blocks().size(), n) << "data after the logout";
    EXPECT_NE(GetPos(h[3]), 0xFFFFFFFFu);
    EXPECT_EQ(CNetVODModule::SessionManage().m_sessionCount.load(), 1);
    // A logout is not an abnormal end, so no exception is raised for the playbacks it stops.
    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_PLAYBACK, h[0]), 0u);
}

}  // namespace
