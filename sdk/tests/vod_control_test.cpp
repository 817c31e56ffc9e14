// Playback controls against the device simulator: the control code table,
// seeks by percent and by time, pause and the codes that resume first,
// version gates, keep-alives, silence and broken links under the test time
// scale, packets the session refuses, every request kind's body, record
// labels, captures and recording failures.
#include <string>
#include <thread>

#include "base/usercontrol/UserCtrl.h"
#include <testsupport/TempFiles.h>
#include "vod_support.h"
#include <testsupport/ScaledClock.h>

using namespace vod_test;
using namespace netsdk;

namespace {

class VodControlTest : public VodFixture {
protected:
    // A logged-in device playing the recording; the link stands and the
    // first data has come.
    LONG Playing(const devsim::Device& d, Collector& c) {
        // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
        // A failed login or play is recorded, but the handle is still returned and the test goes
        // on with it.
        const LONG user = Login(d);
        const LONG h = Play(user, c);
        EXPECT_GE(h, 0);
        EXPECT_TRUE(c.WaitStreamBytes(1));
        return h;
    }
    static uint32_t PosAfter(LONG h) { return GetPos(h); }
};

TEST_F(VodControlTest, ControlCodeTable) {
    // kNone and kNullIn both pass a null pointer. They differ only for the reader: kNullIn marks a
    // code that needs an input and must refuse without it.
    enum In { kNone, kWord, kNullIn };
    struct Row {
        DWORD code;
        In in;
        uint32_t value;
        bool result;
        DWORD error;    // when the result is FALSE
        uint32_t wire;  // command on the link, 0: none
        uint32_t word;  // its body word
    };
    // All rows run on one session in this order, and the order matters. PAUSE is undone by RESUME
    // before FAST, SLOW and FRAME, since those would send a resume of their own on a paused
    // playback and upset the command count.
    const Row rows[] = {
        {0, kNone, 0, false, 23, 0, 0},
        {PLAYCTRL_START, kNone, 0, true, 0, 0x30103, 0},
        {PLAYCTRL_STOP, kNone, 0, true, 0, 0x30104, 0},
        {PLAYCTRL_PAUSE, kNone, 0, true, 0, 0x30107, 0},
        {PLAYCTRL_RESUME, kNone, 0, true, 0, 0x30108, 0},
        {PLAYCTRL_FAST, kNone, 0, true, 0, 0, 0},
        {PLAYCTRL_SLOW, kNone, 0, true, 0, 0, 0},
        {PLAYCTRL_NORMAL, kNone, 0, false, 12, 0, 0},
        {PLAYCTRL_FRAME, kNone, 0, true, 0, 0, 0},
        {PLAYCTRL_SOUND_ON, kNone, 0, true, 0, 0, 0},
        {PLAYCTRL_SOUND_OFF, kNone, 0, true, 0, 0, 0},
        {PLAYCTRL_VOLUME, kWord, 0x7FFF, true, 0, 0, 0},
        {PLAYCTRL_VOLUME, kNullIn, 0, false, 17, 0, 0},
        {PLAYCTRL_SETPOS, kWord, 101, false, 17, 0, 0},
        {PLAYCTRL_SETPOS, kNullIn, 0, false, 17, 0, 0},
        {PLAYCTRL_GETPOS, kNone, 0, true, 0, 0, 0},
        {PLAYCTRL_GETPLAYEDTIME, kNone, 0, false, 12, 0, 0},
        {PLAYCTRL_GETPLAYEDFRAMES, kNone, 0, false, 12, 0, 0},
        {PLAYCTRL_GETTOTALFRAMES, kNone, 0, true, 0, 0, 0},
        {PLAYCTRL_GETTOTALTIME, kNone, 0, true, 0, 0, 0},
        {PLAYCTRL_BACKWARD, kWord, 1, true, 0, 0, 0},
        {PLAYCTRL_BACKWARD, kNullIn, 0, false, 17, 0, 0},
        {19, kNone, 0, false, 23, 0, 0},
        {PLAYCTRL_THROWBFRAME, kWord, 2, true, 0, 0, 0},
        {PLAYCTRL_THROWBFRAME, kWord, 3, false, 17, 0, 0},
        {PLAYCTRL_THROWBFRAME, kNullIn, 0, false, 17, 0, 0},
        {21, kNone, 0, false, 23, 0, 0},
        {22, kNone, 0, false, 23, 0, 0},
        {PLAYCTRL_GETFILESIZE, kNone, 0, true, 0, 0, 0},
        {PLAYCTRL_SETSPEED, kWord, 4, true, 0, 0x30122, 4},
        {PLAYCTRL_SETSPEED, kNullIn, 0, false, 17, 0, 0},
        {PLAYCTRL_NOP, kNone, 0, true, 0, 0, 0},
        {PLAYCTRL_SETTIME, kNullIn, 0, false, 17, 0, 0},
        {PLAYCTRL_GETTOTALLEN, kNone, 0, true, 0, 0, 0},
        {28, kNone, 0, false, 23, 0, 0},
        {PLAYCTRL_FORWARD, kNone, 0, false, 23, 0, 0},
        {PLAYCTRL_REVERSE, kNone, 0, false, 23, 0, 0},
        {31, kNone, 0, false, 23, 0, 0},
        {0x10000, kNone, 0, false, 23, 0, 0},
    };
    const devsim::Device d = AddDevice(RecordingPlayback(1.0));
    const LONG user = Login(d);
    // Opening does not start the stream, so the START row's command is the first one that the link
    // carries.
    const LONG h = Open(user);
    ASSERT_GE(h, 0);
    size_t wireCount = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "code " << row.code << " value " << row.value);
        uint32_t value = row.value;
        // The out buffer is given to every code, including those that write nothing, so a refusal
        // in the table comes from the code or its input and not from a missing buffer.
        uint64_t out[2] = {0xEEEEEEEEEEEEEEEEull, 0xEEEEEEEEEEEEEEEEull};
        void* in = row.in == kWord ? &value : nullptr;
        const BOOL r = NET_DVR_PlayBackControl_V40(h, row.code, in, 4, out, nullptr);
        EXPECT_EQ(r, row.result ? TRUE : FALSE);
        // A success also sets the last error to 0, so the error of one row cannot leak into the
        // next.
        EXPECT_EQ(NET_DVR_GetLastError(), row.result ? 0u : row.error);
        // A command may reach the device after the call has returned, so the test waits for the
        // running total. A row without a command is covered by later counts: if it had sent one of
        // these codes, the next exact comparison would be off by one.
        if (row.wire != 0) {
            ++wireCount;
            const std::vector<LinkCommand> got =
                WaitLinkCommands(d, {0x30103, 0x30104, 0x30107, 0x30108, 0x30122}, wireCount);
            ASSERT_EQ(got.size(), wireCount);
            EXPECT_EQ(got.back().command, row.wire);
            EXPECT_EQ(got.back().Word(), row.word);
        }
    }
    // Only the rows that name a command sent one.
    EXPECT_EQ(LinkCommands(d, {0x30103, 0x30104, 0x30107, 0x30108, 0x30122}).size(), wireCount);
    // The out values of the reading codes.
    DWORD v = 0;
    ASSERT_TRUE(NET_DVR_PlayBackControl_V40(h, PLAYCTRL_GETFILESIZE, nullptr, 0, &v, nullptr));
    EXPECT_EQ(v, static_cast<DWORD>(TheRecording().Stream().size()));
    // This code writes a 64-bit length, unlike the file size above, so it needs a buffer of eight
    // bytes.
    uint64_t total = 0;
    ASSERT_TRUE(NET_DVR_PlayBackControl_V40(h, PLAYCTRL_GETTOTALLEN, nullptr, 0, &total, nullptr));
    EXPECT_EQ(total, TheRecording().Stream().size());
    // 7 is neither of the two accepted answers, so a call that returned success without writing
    // would be caught.
    v = 7;
    ASSERT_TRUE(NET_DVR_PlayBackControl_V40(h, PLAYCTRL_GETTOTALTIME, nullptr, 0, &v, nullptr));
    // A by-time reply carries none: 0 until the header packet came, then
    // its total time (the simulated 10 seconds).
    EXPECT_TRUE(v == 0u || v == 10u) << v;
    // The codes that write out fail with 17 on a null out buffer.
    for (DWORD code : {PLAYCTRL_GETPOS, PLAYCTRL_GETFILESIZE, PLAYCTRL_GETTOTALTIME,
                       PLAYCTRL_GETTOTALFRAMES, PLAYCTRL_GETTOTALLEN}) {
        EXPECT_FALSE(Control(h, code)) << code;
        EXPECT_EQ(NET_DVR_GetLastError(), 17u) << code;
    }
    // START without an out buffer still starts.
    EXPECT_TRUE(Control(h, PLAYCTRL_START));
    // Sound on and off are the same with the sound-share setting on.
    GetGlobalCtrl()->SetSoundShare(1);
    EXPECT_TRUE(Control(h, PLAYCTRL_SOUND_ON));
    EXPECT_TRUE(Control(h, PLAYCTRL_SOUND_OFF));
    GetGlobalCtrl()->SetSoundShare(0);
}

TEST_F(VodControlTest, SetPosPausesSeeksResumesAndPlaysFromTheMiddle) {
    const Recording& rec = TheRecording();
    const devsim::Device d = AddDevice(RecordingPlayback(4.0));
    Collector c;
    const LONG h = Playing(d, c);
    // Some of the first half has to arrive before the seek, so that the received stream has a head
    // to compare as well as a tail.
    ASSERT_TRUE(c.WaitStreamBytes(20000));
    ASSERT_TRUE(Control(h, PLAYCTRL_SETPOS, 50));
    const std::vector<LinkCommand> cmds =
        WaitLinkCommands(d, {0x30105, 0x30107, 0x30108, 0x30109}, 3);
    ASSERT_GE(cmds.size(), 3u);
    std::vector<LinkCommand> seek;
    for (const LinkCommand& x : cmds) {
        if (x.command != 0x30109) {
            seek.push_back(x);
        }
    }
    ASSERT_EQ(seek.size(), 3u);
    // A seek is three commands in a fixed order: pause, the position, resume.
    EXPECT_EQ(seek[0].command, 0x30107u);
    EXPECT_EQ(seek[1].command, 0x30105u);
    EXPECT_EQ(seek[1].Word(), 50u);
    EXPECT_EQ(seek[2].command, 0x30108u);
    // Then data from the file's middle.
    ASSERT_TRUE(WaitEvent(d, "data", 2));
    const std::vector<Json> ev = Events(d);
    std::vector<Json> data;
    for (const Json& e : ev) {
        if (e["event"].as_string() == "data") {
            data.push_back(e);
        }
    }
    // The simulated file is divided by bytes, so 50 percent is taken as half of its size, rounded
    // down.
    const size_t mid = rec.Stream().size() / 2;
    // The first data event belongs to the start of playback and the second to the run after the
    // seek, so index 1 is where the device took up the file again.
    EXPECT_EQ(static_cast<size_t>(data[1]["file_offset"].as_int()), mid);
    // Commands and data events share one sequence, so this shows that the device sent nothing from
    // the new place before it had the resume.
    EXPECT_GT(data[1]["seq"].as_int(), static_cast<int64_t>(seek[2].seq));
    uint32_t pos = GetPos(h);
    // The position may have moved on from 50 since the seek, but 100 is kept for the end, so a
    // running playback stays at 99 or below.
    EXPECT_GE(pos, 50u);
    EXPECT_LE(pos, 99u);

    ASSERT_TRUE(WaitUntil([&] { return GetPos(h) == 100; }, 20s));
    // What came is the file up to some point, then the file from its middle
    // to the end.
    // (The point is where the file's second half begins in what came: a
    // search for the first differing byte could stop a byte or two late when
    // the middle's bytes happen to repeat those at the point.)
    const Bytes s = c.Stream();
    const Bytes file = rec.Stream();
    const size_t tail = file.size() - mid;
    ASSERT_GE(s.size(), tail);
    // The tail is known to run from the middle to the end, so the rest is the head. With a file of
    // 100 bytes and 62 received, the tail is 50 and the head is the first 12.
    const size_t head = s.size() - tail;
    // The head must be shorter than half the file, otherwise the seek came only after the first
    // half had played out and proved nothing.
    ASSERT_LT(head, mid);
    EXPECT_TRUE(std::equal(s.begin(), s.begin() + static_cast<long>(head), file.begin()));
    EXPECT_TRUE(std::equal(s.begin() + static_cast<long>(head), s.end(),
                           file.begin() + static_cast<long>(mid)));
}

TEST_F(VodControlTest, SetPosCallsWithinOneLoopMakeOneSeekToTheLast) {
    const devsim::Device d = AddDevice(RecordingPlayback(1.0));
    Collector c;
    const LONG h = Playing(d, c);
    // The command thread looks every 5 ms; calls that straddle one of its
    // looks are two seeks, so a try whose calls were split is made again.
    bool single = false;
    for (int attempt = 0; attempt < 5 && !single; ++attempt) {
        // Seeks from earlier tries stay in the log, so each try counts from what was there before
        // it.
        const size_t before = LinkCommands(d, {0x30105}).size();
        // The last position changes with every try (40, 41 and so on), so a seek left over from an
        // earlier try cannot pass for this one.
        const uint32_t last = 40 + static_cast<uint32_t>(attempt);
        for (uint32_t p : {10u, 20u, 30u, last}) {
            ASSERT_TRUE(Control(h, PLAYCTRL_SETPOS, p));
        }
        std::vector<LinkCommand> got = WaitLinkCommands(d, {0x30105}, before + 1);
        ASSERT_GT(got.size(), before);
        // Wait for the seek to finish (its resume), then look at all of it.
        WaitLinkCommands(d, {0x30108}, LinkCommands(d, {0x30105}).size());
        got = LinkCommands(d, {0x30105});
        // This must hold even when the calls were split over two seeks: the last position always
        // wins. Only the number of seeks may vary between tries.
        EXPECT_EQ(got.back().Word(), last) << "the last position did not win";
        single = got.size() == before + 1;
    }
    EXPECT_TRUE(single) << "four calls never made a single seek";
}

TEST_F(VodControlTest, PauseTwiceSendsOnePause) {
    const devsim::Device d = AddDevice(RecordingPlayback(1.0));
    Collector c;
    const LONG h = Playing(d, c);
    ASSERT_TRUE(Control(h, PLAYCTRL_PAUSE));
    ASSERT_TRUE(Control(h, PLAYCTRL_PAUSE));
    ASSERT_TRUE(Control(h, PLAYCTRL_RESUME));
    // The resume was issued after both pauses. Once it has arrived, a second pause would have
    // arrived too, so exactly two commands means that the repeat was dropped.
    const std::vector<LinkCommand> got = WaitLinkCommands(d, {0x30107, 0x30108}, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].command, 0x30107u);
    EXPECT_EQ(got[1].command, 0x30108u);
}

TEST_F(VodControlTest, FastSlowFrameAndNormalResumeAPausedPlaybackFirst) {
    struct Row {
        DWORD code;
        bool result;
    };
    const devsim::Device d = AddDevice(RecordingPlayback(1.0));
    Collector c;
    const LONG h = Playing(d, c);
    size_t n = 0;
    // NORMAL fails, yet it still resumes a paused playback first, so a failed call can change the
    // state. Each row ends unpaused, which the first call of the next row relies on.
    for (const Row& row : {Row{PLAYCTRL_FAST, true}, Row{PLAYCTRL_SLOW, true},
                           Row{PLAYCTRL_FRAME, true}, Row{PLAYCTRL_NORMAL, false}}) {
        SCOPED_TRACE(row.code);
        // Not paused: nothing is sent.
        EXPECT_EQ(Control(h, row.code), row.result ? TRUE : FALSE);
        ASSERT_TRUE(Control(h, PLAYCTRL_PAUSE));
        EXPECT_EQ(Control(h, row.code), row.result ? TRUE : FALSE);
        // Each row adds one pause and one resume. The exact total also proves that the call made
        // while not paused sent nothing.
        n += 2;
        const std::vector<LinkCommand> got = WaitLinkCommands(d, {0x30107, 0x30108}, n);
        ASSERT_EQ(got.size(), n);
        EXPECT_EQ(got[n - 2].command, 0x30107u);
        EXPECT_EQ(got[n - 1].command, 0x30108u);
    }
    // After frame stepping a pause is sent again.
    EXPECT_EQ(LinkCommands(d, {0x30107, 0x30108}).size(), n);
}

TEST_F(VodControlTest, SetTimeSeeksOnLaterDevicesOnly) {
    struct Row {
        uint32_t version;
        bool result;
    };
    // The two versions are neighbours, so the rows pin the gate to the exact number from which
    // seeking by time is allowed.
    for (const Row& row : {Row{0x040028C0, false}, Row{0x040028C1, true}}) {
        SCOPED_TRACE(row.version);
        const devsim::Device d = AddDevice(RecordingPlayback(1.0), WithVersion(row.version));
        Collector c;
        const LONG h = Playing(d, c);
        NET_DVR_TIME t = Time(2024, 3, 1, 12, 0, 7);
        EXPECT_EQ(NET_DVR_PlayBackControl_V40(h, PLAYCTRL_SETTIME, &t, sizeof t, nullptr, nullptr),
                  row.result ? TRUE : FALSE);
        if (!row.result) {
            EXPECT_EQ(NET_DVR_GetLastError(), 23u);
            // The version is checked before the pause goes out. A refused seek must not leave the
            // playback paused.
            EXPECT_TRUE(LinkCommands(d, {0x30107, 0x30120, 0x30108}).empty());
            continue;
        }
        const std::vector<LinkCommand> got = WaitLinkCommands(d, {0x30107, 0x30120, 0x30108}, 3);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].command, 0x30107u);
        EXPECT_EQ(got[1].command, 0x30120u);
        // The time travels as six big-endian words from year to second: 0x07E8 is 2024, 0x0C is
        // hour 12 and the last word is second 7.
        EXPECT_EQ(got[1].body, devsim::from_hex("000007e8"
                                                "00000003"
                                                "00000001"
                                                "0000000c"
                                                "00000000"
                                                "00000007"));
        EXPECT_EQ(got[2].command, 0x30108u);
        // 7 s into the 10-s recording.
        ASSERT_TRUE(WaitEvent(d, "reposition"));
        for (const Json& e : Events(d)) {
            if (e["event"].as_string() == "reposition") {
                EXPECT_EQ(static_cast<size_t>(e["file_offset"].as_int()),
                          TheRecording().Stream().size() * 7 / 10);
            }
        }
        // The size is read first and 1000 is added, so this needs fresh data after the resume and
        // not data already received before the seek.
        EXPECT_TRUE(c.WaitStreamBytes(c.Stream().size() + 1000));
    }
}

TEST_F(VodControlTest, StartOffsetOnLaterDevicesOnly) {
    struct Row {
        uint32_t version;
        uint32_t offset;
        bool result;
    };
    // The gate concerns the offset and not the start: the older version still starts from 0 and
    // refuses only an offset other than 0.
    const Row rows[] = {{0x0300209B, 0, true}, {0x0300209B, 5, false}, {0x0300209C, 1000, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.version << " offset " << row.offset);
        const devsim::Device d = AddDevice(RecordingPlayback(), WithVersion(row.version));
        const LONG user = Login(d);
        const LONG h = Open(user);
        ASSERT_GE(h, 0);
        EXPECT_EQ(Control(h, PLAYCTRL_START, row.offset), row.result ? TRUE : FALSE);
        if (!row.result) {
            EXPECT_EQ(NET_DVR_GetLastError(), 23u);
            // Nothing was sent, so the refusal leaves the stream unstarted and does not start it
            // from 0 instead.
            EXPECT_TRUE(LinkCommands(d, {0x30103}).empty());
            continue;
        }
        const std::vector<LinkCommand> got = WaitLinkCommands(d, {0x30103}, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].Word(), row.offset);
    }
}

TEST_F(VodControlTest, KeepAliveEveryFiveSecondsOnTheClock) {
    // With a scale of 10 the five seconds between keep-alives pass in half a second, so four of
    // them fit well within the wait of 10 s.
    orvo::testsupport::SetClockScale(10);
    const devsim::Device d = AddDevice(RecordingPlayback(1.0));
    Collector c;
    const LONG h = Playing(d, c);
    const std::vector<LinkCommand> got = WaitLinkCommands(d, {0x30109}, 4, 10s);
    ASSERT_GE(got.size(), 4u);
    for (size_t i = 1; i < got.size(); ++i) {
        // The gap is measured from one arrival to the next. The lower bound catches keep-alives
        // sent too often; the upper one is wide to allow for a slow machine.
        const double gap = got[i].t - got[i - 1].t;
        EXPECT_GT(gap, 0.45) << i;  // 5 s / 10
        EXPECT_LT(gap, 1.5) << i;
        EXPECT_EQ(got[i].Word(), 0u);
    }
    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_PLAYBACK, h), 0u);
}

TEST_F(VodControlTest, SilenceEndsAPlayingPlaybackOnly) {
    // 10-s receive time-outs under a scale of 20: three of them in 1.5 s.
    struct Row {
        const char* name;
        // Silence ends a playback only while data is due. A paused or frame-stepping stream is
        // quiet for a good reason and must survive the same time.
        DWORD hold;  // the control code that holds the stream, 0: none
        bool ends;
    };
    for (const Row& row : {Row{"playing", 0, true}, Row{"paused", PLAYCTRL_PAUSE, false},
                           Row{"stepping frames", PLAYCTRL_FRAME, false}}) {
        SCOPED_TRACE(row.name);
        orvo::testsupport::SetClockScale(20);
        Json pb = RecordingPlayback(1.0);
        if (row.hold == 0) {
            pb.set("fault", "silence");
            // The device goes quiet after 20000 bytes, so the playback is truly running when the
            // silence begins.
            pb.set("fault_after", 20000);
        }
        const devsim::Device d = AddDevice(pb);
        Collector c;
        const LONG h = Playing(d, c);
        if (row.hold == PLAYCTRL_FRAME) {
            // Frame stepping sends nothing; the device goes quiet by itself.
            Sim().set_device(d.id,
                             Json::object({{"playback", Json::object({{"fault", "silence"}})}}));
            ASSERT_TRUE(Control(h, PLAYCTRL_PAUSE));
            ASSERT_TRUE(Control(h, PLAYCTRL_RESUME));
            // The playback is not paused at this point, so FRAME sends no resume. It changes only
            // how the session judges the silence.
            ASSERT_TRUE(Control(h, row.hold));
        } else if (row.hold != 0) {
            ASSERT_TRUE(Control(h, row.hold));
        }
        if (row.ends) {
            ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_PLAYBACK, h, 10s));
            // Position 200 marks an abnormal end, while a normal one gives 100.
            EXPECT_EQ(GetPos(h), 200u);
            EXPECT_TRUE(WaitUntil([&] { return !LinkOpen(d); }));
            // Counted again once the link is closed, because closing it must not raise a second
            // report for the same end.
            EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_PLAYBACK, h), 1u);
        } else {
            // Twelve keep-alives are 3 s of silence: twice the limit.
            const size_t k = LinkCommands(d, {0x30109}).size();
            ASSERT_GE(WaitLinkCommands(d, {0x30109}, k + 12).size(), k + 12);
            EXPECT_NE(GetPos(h), 200u);
            EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_PLAYBACK, h), 0u);
            EXPECT_TRUE(LinkOpen(d));
        }
        EXPECT_TRUE(Stop(h));
        // Reports are cleared between rows so that the next row's count of exactly one or none
        // starts from nothing.
        Exceptions::Get().Clear();
    }
}

TEST_F(VodControlTest, BrokenLinksEndAbnormally) {
    struct Row {
        const char* name;
        Json fault;
    };
    const Row rows[] = {
        {"closed", Json::object({{"fault", "close"}, {"fault_after", 30000}})},
        {"reset", Json::object({{"fault", "reset"}, {"fault_after", 30000}})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json pb = RecordingPlayback(8.0);
        // The fault's members are laid over an otherwise normal playback, so the two rows differ
        // only in how the link breaks.
        for (const auto& [k, v] : row.fault.as_object()) {
            pb.set(k, v);
        }
        const devsim::Device d = AddDevice(pb);
        Collector c;
        const LONG h = Playing(d, c);
        ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_PLAYBACK, h));
        EXPECT_EQ(GetPos(h), 200u);
        // Data that arrived before the break must still be delivered; the break does not discard
        // it.
        EXPECT_GE(c.Stream().size(), 30000u);
        EXPECT_TRUE(Stop(h));
        // The count is taken after the stop, which shows that stopping a playback that has already
        // failed does not report it again.
        EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_PLAYBACK, h), 1u);
        Exceptions::Get().Clear();
    }
}

TEST_F(VodControlTest, PacketsThatEndThePlayback) {
    struct Row {
        const char* name;
        // The first word counts the whole frame with itself included. 0x13 is 19: the length word,
        // the type word and 11 bytes, one byte short of three full words.
        std::string raw;  // bytes on the link, the length words included
        // 200 is an abnormal end, 100 a normal one, and 0 means that the playback goes on as if
        // nothing had come. Only the first of these comes with an exception.
        uint32_t pos;
        size_t exceptions;
    };
    const Row rows[] = {
        {"a header packet too short for its words",
         "0000001300000013"
         "000000000000000a000000",
         200, 1},
        {"a progress packet with one word",
         "0000000c0000005c"
         "00000010",
         200, 1},
        {"a frame of 7 bytes",
         "00000007"
         "000000",
         200, 1},
        {"an unknown packet type is skipped",
         "0000000c00000037"
         "00000001",
         0, 0},
        {"the end packet, then a broken frame: a normal end",
         "0000000800000015"
         "00000007"
         "000000",
         100, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The device sends nothing before the start; the frames come from
        // the test alone.
        const devsim::Device d = AddDevice(RecordingPlayback());
        const LONG user = Login(d);
        const LONG h = Open(user);
        ASSERT_GE(h, 0);
        // The bytes can only be pushed into a link that stands, so the test waits for it first.
        WaitPlaybackLink(d);
        Sim().push(d.id, devsim::from_hex(row.raw), false);
        if (row.exceptions != 0) {
            ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_PLAYBACK, h));
        } else {
            // A keep-alive-free check: the position settles.
            ASSERT_TRUE(WaitUntil([&] { return GetPos(h) == row.pos; }));
            // After the end packet the session closes the link by itself, before any stop, and so
            // the broken frame behind it no longer counts.
            if (row.pos == 100) {
                EXPECT_TRUE(WaitUntil([&] { return !LinkOpen(d); }));
            }
        }
        EXPECT_EQ(GetPos(h), row.pos);
        EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_PLAYBACK, h), row.exceptions);
        EXPECT_TRUE(Stop(h));
        Exceptions::Get().Clear();
    }
}

// ------------------------------------------------------------------ request kinds

struct KindRow {
    const char* name;
    // Sets the kind, the command and the part of the union that the kind uses. The user ID is
    // already filled in, and everything else is zero.
    std::function<void(__VOD_PARA&)> fill;
    Json expected;  // what the simulator parsed, by member
};

TEST_F(VodControlTest, EveryKindsBodyAsTheDeviceParsesIt) {
    // The block request holds pointers to these arrays and not the times themselves, so they must
    // outlive the fill. Being static, they can also be used by a lambda that captures nothing.
    static uint32_t start6[6] = {2021, 7, 8, 9, 10, 11};
    static uint32_t stop6[6] = {2021, 7, 8, 10, 10, 11};
    auto times = [](VOD_TIME_REQUEST& t, int channel) {
        t.lChannel = channel;
        t.struStartTime = __fTIME{2024, 3, 1, 12, 0, 0};
        t.struStopTime = __fTIME{2024, 3, 1, 12, 0, 10};
    };
    // This is the longest name that fits. It is copied without a terminator, so its end is marked
    // only by the zeros that the record was cleared to.
    const std::string name512(512, 'n');
    const KindRow rows[] = {
        {"kind 1 by name",
         [](__VOD_PARA& p) {
             p.dwType = 1;
             p.dwCommand = 0x30101;
             // The name goes out without a terminator: 20 characters give a body of 20 bytes.
             std::strcpy(p.u.sFileName, "ch01_00000000123.mp4");
         },
         Json::object({{"form", "name"}, {"name", "ch01_00000000123.mp4"}, {"length", 20}})},
        {"kind 1 by name, 512 bytes",
         [&](__VOD_PARA& p) {
             p.dwType = 1;
             p.dwCommand = 0x30101;
             std::memcpy(p.u.sFileName, name512.data(), name512.size());
         },
         Json::object({{"form", "name"}, {"name", name512}, {"length", 512}})},
        {"kind 3 by name with the length word",
         [](__VOD_PARA& p) {
             p.dwType = 3;
             p.dwCommand = 0x11610A;
             // This form adds five bytes to the name, so five letters make a body of 10. The flag
             // follows the kind and not the command: 1 for kind 3 here, 0 for kind 1 in the next
             // row.
             std::strcpy(p.u.sFileName, "rec-A");
         },
         Json::object({{"form", "name_ex"}, {"name", "rec-A"}, {"flag", 1}, {"length", 10}})},
        {"kind 1 with the length word",
         [](__VOD_PARA& p) {
             p.dwType = 1;
             p.dwCommand = 0x11610A;
             std::strcpy(p.u.sFileName, "rec-B");
         },
         Json::object({{"form", "name_ex"}, {"name", "rec-B"}, {"flag", 0}, {"length", 10}})},
        {"kind 4 by time with its flag",
         [&](__VOD_PARA& p) {
             p.dwType = 4;
             p.dwCommand = 0x30102;
             times(p.u.struTime, 6);
             // The option byte and the flag follow the channel and the two six-word times: 4 + 48
             // + 2 gives the 54 bytes.
             p.u.struTime.byOption = 0x5A;
         },
         Json::object({{"form", "time"}, {"channel", 6}, {"option", 0x5A}, {"flag", 1},
                       {"length", 54}})},
        {"kind 5 with its two words",
         [&](__VOD_PARA& p) {
             p.dwType = 5;
             p.dwCommand = 0x30110;
             times(p.u.struTime, 7);
             p.u.struTime.dwWord[0] = 0x01020304;
             // The two words take the place of the option and flag bytes: 4 + 48 + 8 gives 60. The
             // high top byte shows that the word is carried unsigned.
             p.u.struTime.dwWord[1] = 0xA0B0C0D0;
             p.u.struTime.byOption = 9;  // not sent
         },
         Json::object({{"form", "time_words"},
                       {"channel", 7},
                       {"words", Json::array({0x01020304, 0xA0B0C0D0u})},
                       {"length", 60}})},
        {"kind 6 with its block and time records",
         [](__VOD_PARA& p) {
             p.dwType = 6;
             p.dwCommand = 0x11601A;
             p.u.struBlock.lChannel = 8;
             for (int i = 0; i < 32; ++i) {
                 // The bytes rise from 0x40, so the check on the first two, 40 and 41, also shows
                 // that the block is not swapped.
                 p.u.struBlock.byBlock[i] = static_cast<uint8_t>(0x40 + i);
             }
             p.u.struBlock.dwWord = 0xCAFE;
             // The body adds up to 156: size, channel and word take 12 bytes, the block 32, the
             // two times 48, and the two zeroed gaps 32 each.
             p.u.struBlock.pStartTime = start6;
             p.u.struBlock.pStopTime = stop6;
         },
         Json::object({{"form", "block"},
                       {"size", 156},
                       {"channel", 8},
                       {"word", 0xCAFE},
                       {"start", Json::array({2021, 7, 8, 9, 10, 11})},
                       {"stop", Json::array({2021, 7, 8, 10, 10, 11})},
                       {"gap1", std::string(64, '0')},
                       {"gap2", std::string(64, '0')},
                       {"length", 156}})},
        {"kind 2 by address",
         [&](__VOD_PARA& p) {
             p.dwType = 2;
             p.dwCommand = 0x116004;
             times(p.u.struTime, 40);
             std::strcpy(p.struAddress.sIpV4, "10.1.2.3");
             std::strcpy(reinterpret_cast<char*>(p.struAddress.byIPv6), "fe80::9");
             p.wPort = 8080;
             std::memcpy(p.sText64, "domain-text", 11);
             std::memcpy(p.sText48, "serial-text", 11);
         },
         Json::object({{"form", "time_address"},
                       {"port", 8080},
                       {"channel", 40},
                       {"length", 192}})},
    };
    const devsim::Device d = AddDevice(RecordingPlayback());
    const LONG user = Login(d);
    CNetVODInterface* e = GetNetVODInterface();
    for (size_t i = 0; i < std::size(rows); ++i) {
        const KindRow& row = rows[i];
        SCOPED_TRACE(row.name);
        __VOD_PARA p;
        // Cleared for every row, as the kinds share one union and a leftover name or time from the
        // row before would be sent as part of the next request.
        std::memset(&p, 0, sizeof p);
        p.lUserID = user;
        row.fill(p);
        ASSERT_TRUE(e->VODInit().ok());
        int32_t h = -1;
        const Result r = e->VODStart(&p, &h);
        ASSERT_TRUE(r.ok()) << r;
        // Each row opens one link on the same device, so row i is the link with index i. A row
        // that failed to open one would shift all that follow.
        const Json got = WaitPlaybackLink(d, i)["request"];
        for (const auto& [k, v] : row.expected.as_object()) {
            EXPECT_EQ(got[k].dump(), v.dump()) << k;
        }
        if (p.dwType == 2) {
            EXPECT_EQ(got["address"]["ipv4"].as_string(), "10.1.2.3");
            EXPECT_EQ(got["address"]["ipv6"].as_string(), "fe80::9");
            // The texts are compared as hex digits. 22 digits are the 11 characters that were
            // copied; the padding after them is left out.
            EXPECT_EQ(got["text64"].as_string().substr(0, 22), "646f6d61696e2d74657874");
            EXPECT_EQ(got["text48"].as_string().substr(0, 22), "73657269616c2d74657874");
            EXPECT_EQ(got["start"]["second"].as_int(), 0);
            EXPECT_EQ(got["stop"]["second"].as_int(), 10);
        }
        if (p.dwType == 6) {
            EXPECT_EQ(got["block"].as_string().substr(0, 4), "4041");
        }
        // The session is stopped before VODFini gives back the init made for this row, so each
        // pass begins from the same state.
        EXPECT_TRUE(e->VODStop(h).ok());
        EXPECT_TRUE(e->VODFini().ok());
    }
}

TEST_F(VodControlTest, ByNameBodiesThatDoNotFitAreRefusedBeforeAnyLink) {
    const devsim::Device d = AddDevice(RecordingPlayback());
    const LONG user = Login(d);
    CNetVODInterface* e = GetNetVODInterface();
    struct Row {
        uint32_t command;
        size_t length;
    };
    // The limit is a body of 512 bytes. A plain name breaks it at 513, while the form with the
    // length word already does at 508, because its five extra bytes bring that to 513.
    for (const Row& row : {Row{0x30101, 513}, Row{0x11610A, 508}}) {
        SCOPED_TRACE(row.length);
        __VOD_PARA p;
        std::memset(&p, 0, sizeof p);
        p.dwType = 1;
        p.dwCommand = row.command;
        p.lUserID = user;
        std::memset(p.u.sFileName, 'x', row.length);
        ASSERT_TRUE(e->VODInit().ok());
        // It starts as a plausible handle, so the check below shows that a refused start
        // overwrites it with -1 and does not leave a stale value.
        int32_t h = 5;
        EXPECT_EQ(e->VODStart(&p, &h), Fail(17));
        EXPECT_EQ(h, -1);
    }
    EXPECT_TRUE(Sim().log(d.id).size() <= 1u) << "only the login reached the device";
    // A refused start must take its session out of the count again, as no handle is left with
    // which to stop it.
    EXPECT_EQ(CNetVODModule::SessionManage().m_sessionCount.load(), 0);
}

TEST_F(VodControlTest, ByFileReplies) {
    struct Row {
        const char* name;
        // The body starts with four words, 16 bytes: the first is the file size, the second the
        // total time and the fourth the length of the header that follows.
        std::string body;  // the reply body, hex
        bool ok;
        uint32_t fileSize;
    };
    // Eight digits plus 72 zeros are 80 hex digits, the 40 bytes that the first row announces as
    // 0x28.
    const std::string header40 = "494d5a58" + std::string(72, '0');
    // The rows sit on the limits. A header of 100 bytes (0x64) is taken and 101 is refused; 60
    // digits are only 30 of 40 announced bytes; 15 bytes is one short of the four words.
    const Row rows[] = {
        {"40-byte header",
         "00010000"
         "0000000a"
         "000000fa"
         "00000028" +
             header40,
         true, 0x10000},
        {"100-byte header",
         "00000400"
         "00000001"
         "00000002"
         "00000064" +
             std::string(200, 'a'),
         true, 0x400},
        {"101-byte header",
         "00000400"
         "00000001"
         "00000002"
         "00000065" +
             std::string(202, 'a'),
         false, 0},
        {"header cut short",
         "00000400"
         "00000001"
         "00000002"
         "00000028" +
             std::string(60, 'a'),
         false, 0},
        {"15 bytes", "000004000000000100000002000000", false, 0},
    };
    const devsim::Device d = AddDevice(RecordingPlayback());
    const LONG user = Login(d);
    CNetVODInterface* e = GetNetVODInterface();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sim().script(d.id, 0x30101, {Json::object({{"status", 1}, {"body", row.body}})});
        __VOD_PARA p;
        std::memset(&p, 0, sizeof p);
        p.dwType = 1;
        p.dwCommand = 0x30101;
        p.lUserID = user;
        std::strcpy(p.u.sFileName, "f");
        ASSERT_TRUE(e->VODInit().ok());
        int32_t h = -1;
        const Result r = e->VODStart(&p, &h);
        if (!row.ok) {
            // A bad reply fails the start itself, so there is no session to stop. The count after
            // the loop confirms that none was left over.
            EXPECT_EQ(r, Fail(11));
            continue;
        }
        ASSERT_TRUE(r.ok()) << r;
        uint32_t size = 0;
        EXPECT_TRUE(e->VODCtrlGetFileSize(h, &size).ok());
        EXPECT_EQ(size, row.fileSize);
        uint32_t v = 0;
        EXPECT_TRUE(e->VODCtrlGetTotalTime(h, &v).ok());
        // Digits 8 to 15 are the second word of the reply, the total time: 10 in the first row and
        // 1 in the other accepted one.
        EXPECT_EQ(v, row.body.substr(8, 8) == "0000000a" ? 10u : 1u);
        // The header of the reply goes to a callback set now.
        Collector c;
        ASSERT_TRUE(e->VODFuncSetPlayDataCallBack_V40(h, &Collector::OnData, &c).ok());
        // The blocks are read straight away without waiting, because the kept header is delivered
        // within the call that sets the callback. Playback was never started, so nothing else can
        // come.
        const std::vector<Collector::Block> b = c.Blocks();
        ASSERT_EQ(b.size(), 1u);
        // The first 32 digits are the four words, 16 bytes, and what follows them is the header
        // exactly as the device sent it.
        EXPECT_EQ(devsim::to_hex(b[0].data), row.body.substr(32));
        EXPECT_TRUE(e->VODStop(h).ok());
    }
    EXPECT_EQ(CNetVODModule::SessionManage().m_sessionCount.load(), 0);
}

TEST_F(VodControlTest, ReverseLinkMirrorsThePosition) {
    const devsim::Device d = AddDevice(RecordingPlayback(1.0));
    const LONG user = Login(d);
    CNetVODInterface* e = GetNetVODInterface();
    __VOD_PARA p;
    std::memset(&p, 0, sizeof p);
    p.dwType = 1;
    p.dwCommand = 0x30123;
    p.lUserID = user;
    std::strcpy(p.u.sFileName, "back.mp4");
    ASSERT_TRUE(e->VODInit().ok());
    int32_t h = -1;
    ASSERT_TRUE(e->VODStart(&p, &h).ok());
    // The test makes no stop of its own and puts the handle in the fixture's list instead.
    m_handles.push_back(h);
    uint32_t pos = 0;
    ASSERT_TRUE(e->VODCtrlGetPos(h, &pos).ok());
    // A reverse playback counts down, so it stands at 100 before anything has been played, where a
    // forward one would stand at 0.
    EXPECT_EQ(pos, 100u);
    ASSERT_TRUE(e->VODCtrlStart(h, 0, nullptr).ok());
    ASSERT_TRUE(e->VODCtrlSetPos(h, 30).ok());
    const std::vector<LinkCommand> got = WaitLinkCommands(d, {0x30105}, 1);
    ASSERT_EQ(got.size(), 1u);
    // The percentage is sent as the caller gave it. Only the position read back is mirrored, not
    // the one asked for.
    EXPECT_EQ(got[0].Word(), 30u);
    WaitLinkCommands(d, {0x30108}, 1);
    ASSERT_TRUE(e->VODCtrlGetPos(h, &pos).ok());
    // From 30 the position can only fall as data arrives, so it may not exceed 30, the opposite of
    // a forward playback.
    EXPECT_LE(pos, 30u);
    EXPECT_GE(pos, 29u);  // a first data block may have come
}

// ------------------------------------------------------------------ labels, captures, recording

TEST_F(VodControlTest, RecordLabelAsTheDeviceParsesItAndItsIdentification) {
    const devsim::Device d = AddDevice(RecordingPlayback());
    Collector c;
    const LONG h = Playing(d, c);
    tagNET_DVR_RECORD_LABEL label{};
    label.dwSize = sizeof label;
    label.struTimeLabel = __fTIME{2024, 3, 1, 12, 0, 4};
    label.byFlag = 3;
    std::memcpy(label.sLabelName, "front door", 10);
    tagNET_DVR_LABEL_IDENTIFY id{};
    ASSERT_TRUE(GetNetVODInterface()->VODInsertRecordLabel(h, &label, &id).ok());
    const Json labels = Sim().state(d.id)["playback"]["labels"];
    ASSERT_EQ(labels.size(), 1u);
    const Json& got = labels[0]["label"];
    EXPECT_EQ(got["size"].as_int(), 112);
    EXPECT_EQ(got["time"]["year"].as_int(), 2024);
    EXPECT_EQ(got["time"]["second"].as_int(), 4);
    EXPECT_EQ(got["flag"].as_int(), 3);
    EXPECT_EQ(got["gap"].as_string(), "000000");
    EXPECT_EQ(got["name_text"].as_string(), "front door");
    EXPECT_EQ(got["tail"].as_string(), std::string(80, '0'));
    const Bytes uuid = devsim::from_hex(got["uuid"].as_string());
    ASSERT_EQ(uuid.size(), 16u);
    EXPECT_EQ(uuid[6] >> 4, 4) << "a random UUID";
    // The session makes the UUID, sends it with the label and hands the same one back, so the
    // caller can name the label later.
    EXPECT_TRUE(std::equal(uuid.begin(), uuid.end(), id.byIdentify));
    // The identification holds the UUID in bytes 0 to 15 and the 40 bytes of the name in 16 to 55,
    // with the device's number ending at byte 59.
    EXPECT_EQ(std::memcmp(id.byIdentify + 16, label.sLabelName, 40), 0);
    EXPECT_EQ(id.byIdentify[59], 1);  // the device's label number
    const std::vector<devsim::LogEntry> ask = Sim().log(d.id, 0x111154u);
    ASSERT_EQ(ask.size(), 1u);
    // The label's number is asked for with a second command, which names the label by UUID: 16
    // bytes, then 20 zeros.
    EXPECT_EQ(ask[0].body.size(), 36u);
    EXPECT_TRUE(std::equal(uuid.begin(), uuid.end(), ask[0].body.begin()));
    EXPECT_EQ(std::count(ask[0].body.begin() + 16, ask[0].body.end(), 0), 20);
}

TEST_F(VodControlTest, CapturesAreOnlyNoted) {
    const devsim::Device d = AddDevice(RecordingPlayback());
    Collector c;
    const LONG h = Playing(d, c);
    CNetVODInterface* e = GetNetVODInterface();
    EXPECT_EQ(e->VODFuncCapturePicture(h, nullptr), Fail(17));
    // 256 characters is the longest path accepted, as the next line shows, so 257 is the first to
    // be refused.
    EXPECT_EQ(e->VODFuncCapturePicture(h, std::string(257, 'p').c_str()), Fail(17));
    EXPECT_TRUE(e->VODFuncCapturePicture(h, std::string(256, 'q').c_str()).ok());
    // Only one request is kept. This path replaces the longer one before it, which is why the
    // check below finds this one.
    EXPECT_TRUE(e->VODFuncCapturePicture(h, "/tmp/shot.bmp").ok());
    ASSERT_TRUE(Control(h, PLAYCTRL_PAUSE));
    // A paused playback refuses the capture, and the refusal must leave the earlier request in
    // place.
    EXPECT_EQ(e->VODFuncCapturePicture(h, "/tmp/later.bmp"), Fail(12));
    ASSERT_TRUE(Control(h, PLAYCTRL_RESUME));
    EXPECT_TRUE(CNetVODModule::WithSession(h, [](CNetVODSession* s) {
                    // The buffer is larger than the longest accepted path with its terminator, 257
                    // bytes, so the result cannot be cut short.
                    char path[300] = {};
                    return s->CaptureRequested(path, sizeof path) &&
                                   std::string(path) == "/tmp/shot.bmp"
                               ? kOk
                               : Fail(11);
                }).ok());
    // The player codes of a playback without a player.
    int32_t port = 0;
    EXPECT_EQ(e->VODFuncGetPlayerPort(h, &port), Fail(12));
    EXPECT_EQ(e->VODFuncRefreshPlay(h), Fail(12));
    EXPECT_EQ(e->VODFuncRigisterDrawFun(h, nullptr, 0), Fail(12));
    EXPECT_EQ(e->VODFuncCapturePictureBlock(h, "x", 1), Fail(12));
    __fTIME t{};
    // The null pointer is checked before the missing player, so it gives 17 and not the 12 of the
    // next line.
    EXPECT_EQ(e->VODFuncGetOSDTime(h, nullptr), Fail(17));
    EXPECT_EQ(e->VODFuncGetOSDTime(h, &t), Fail(12));
}

TEST_F(VodControlTest, RecordingFailuresAreReportedByItsStop) {
    const devsim::Device d = AddDevice(RecordingPlayback(8.0));
    Collector c;
    const LONG h = Playing(d, c);
    CNetVODInterface* e = GetNetVODInterface();
    orvo::testsupport::TempDir dir("vod_record");
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(e->VODFuncStopWriteFile(h), Fail(12)) << "nothing recording";
    EXPECT_EQ(e->VODFuncStartWriteFile(h, nullptr), Fail(17));
    // A file that cannot be created fails at once with 34, unlike a failure while writing, which
    // appears only at the stop.
    EXPECT_EQ(e->VODFuncStartWriteFile(h, dir.Path("no/such/dir/f").c_str()), Fail(34));
    // A device that takes nothing: the blocks are refused, delivery goes on,
    // and the stop of the recording tells.
    ASSERT_TRUE(e->VODFuncStartWriteFile(h, "/dev/full").ok());
    // Opening /dev/full works on Linux but each write to it fails for lack of space, so from here
    // on the recording fails while the stream runs.
    const size_t n = c.Stream().size();
    // These 20000 bytes come after the recording began, so they prove both that blocks were
    // offered to the file and that the callback still gets its data.
    ASSERT_TRUE(c.WaitStreamBytes(n + 20000));
    EXPECT_EQ(e->VODFuncStopWriteFile(h), Fail(77));
    // A later recording starts clean and begins with the kept header.
    const std::string path = dir.Path("late.mp4");
    ASSERT_TRUE(e->VODFuncStartWriteFile(h, path.c_str()).ok());
    ASSERT_TRUE(c.WaitStreamBytes(c.Stream().size() + 10000));
    // Success here shows that the failure of the first recording was not carried over into this
    // one.
    EXPECT_TRUE(e->VODFuncStopWriteFile(h).ok());
    const Bytes file = ReadBytes(path);
    ASSERT_GT(file.size(), 40u);
    // The recording began in the middle of the stream, so only its first 40 bytes, the header, can
    // be compared with the start of the original.
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 40, TheRecording().all.begin()));
}

}  // namespace
