// Playback races against the device simulator streaming at twenty times
// real time: stops while data arrives, controls and seeks from several threads
// while data arrives and the handle is stopped, controls from inside the
// data callback, a logout while playbacks stream, and seeks on a device that
// streams on through the pause, with a stop or a logout from another thread.
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vod_support.h"
#include <testsupport/ScaledClock.h>
#include <testsupport/Timing.h>

using namespace vod_test;
using namespace netsdk;

namespace {

// Counts blocks, and blocks that came after the stop had returned.
struct StopWatch {
    std::atomic<bool> stopped{false};
    std::atomic<int> blocks{0};
    std::atomic<int> late{0};
    std::atomic<uint64_t> bytes{0};
    static void CALLBACK OnData(LONG, DWORD, BYTE* buf, DWORD len, void* user) {
        auto* s = static_cast<StopWatch*>(user);
        if (s->stopped.load()) {
            s->late.fetch_add(1);
        }
        // Reads the block whole: a freed receive buffer would show.
        uint8_t x = 0;
        for (DWORD i = 0; i < len; ++i) {
            x ^= buf[i];
        }
        s->blocks.fetch_add(x == 0x5A ? 2 : 1);
        s->bytes.fetch_add(len);
    }
};

class VodRaceTest : public VodFixture {
protected:
    // Twenty times real time, over and over: the device still has time to
    // act on the commands between its packets.
    static Json Fast() {
        Json pb = RecordingPlayback(20.0);
        pb.set("loop", true);
        return pb;
    }
    // A device that takes no notice of the pause and streams on, as fast
    // as it can (pace 0) or at a pace, never resting at a packet boundary:
    // what a seek discards never runs dry.
    static Json Deaf(double pace) {
        Json pb = RecordingPlayback(pace);
        pb.set("loop", true);
        pb.set("fault", "ignore_pause");
        return pb;
    }
    // A playback of a device deaf to the pause (at a protocol version that
    // seeks to a time too) whose data has begun to reach w.
    struct DeafPlayback {
        devsim::Device device;
        LONG user = -1;
        LONG handle = -1;
    };
    DeafPlayback PlayDeaf(double pace, StopWatch& w) {
        DeafPlayback p;
        p.device = AddDevice(Deaf(pace), WithVersion(0x040028C1));
        p.user = Login(p.device);
        p.handle = Open(p.user);
        EXPECT_GE(p.handle, 0) << NET_DVR_GetLastError();
        if (p.handle >= 0) {
            EXPECT_TRUE(Control(p.handle, PLAYCTRL_START));
            EXPECT_TRUE(NET_DVR_SetPlayDataCallBack_V40(p.handle, &StopWatch::OnData, &w));
            EXPECT_TRUE(WaitUntil([&] { return w.bytes.load() > 0; }));
        }
        return p;
    }
};

TEST_F(VodRaceTest, StopWhileDataArrivesLeavesNoCallbackBehind) {
    const devsim::Device d = AddDevice(Fast());
    const LONG user = Login(d);
    std::mt19937 rng(7);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        StopWatch w;
        const LONG h = Open(user);
        ASSERT_GE(h, 0) << NET_DVR_GetLastError();
        ASSERT_TRUE(Control(h, PLAYCTRL_START));
        ASSERT_TRUE(NET_DVR_SetPlayDataCallBack_V40(h, &StopWatch::OnData, &w));
        const uint64_t after = rng() % 200000;
        ASSERT_TRUE(WaitUntil([&] { return w.bytes.load() >= after; }));
        ASSERT_TRUE(Stop(h));
        w.stopped.store(true);
        EXPECT_EQ(w.late.load(), 0);
    }
    EXPECT_EQ(CNetVODModule::SessionManage().m_sessionCount.load(), 0);
}

TEST_F(VodRaceTest, ControlsAndSeeksFromThreadsWhileDataArrivesAndTheHandleStops) {
    // A seek while the device is paused waits for the receive thread's
    // time-out (10 s, a twentieth here) before it can park it.
    orvo::testsupport::SetClockScale(20);
    const devsim::Device d = AddDevice(Fast());
    const LONG user = Login(d);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        StopWatch w;
        const LONG h = Open(user);
        ASSERT_GE(h, 0);
        ASSERT_TRUE(Control(h, PLAYCTRL_START));
        ASSERT_TRUE(NET_DVR_SetPlayDataCallBack_V40(h, &StopWatch::OnData, &w));
        std::atomic<bool> go{true};
        std::atomic<int> bad{0};
        std::atomic<int> ops{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 rng(static_cast<unsigned>(t * 31 + round));
                while (go.load()) {
                    switch (rng() % 8) {
                        case 0:
                            Control(h, PLAYCTRL_PAUSE);
                            break;
                        case 1:
                            Control(h, PLAYCTRL_RESUME);
                            break;
                        case 2:
                            Control(h, PLAYCTRL_SETPOS, static_cast<uint32_t>(rng() % 101));
                            break;
                        case 3: {
                            const uint32_t p = GetPos(h);
                            if (p != 0xFFFFFFFFu && p > 99 && p != 100 && p != 200) {
                                bad.fetch_add(1);
                            }
                            break;
                        }
                        case 4:
                            Control(h, PLAYCTRL_SETSPEED, 2);
                            break;
                        case 5:
                            Control(h, PLAYCTRL_FAST);
                            break;
                        case 6:
                            Control(h, PLAYCTRL_FRAME);
                            break;
                        default:
                            NET_DVR_SetPlayDataCallBack_V40(h, &StopWatch::OnData, &w);
                            break;
                    }
                    ops.fetch_add(1);
                    std::this_thread::sleep_for(4ms);
                }
            });
        }
        // Let the controls, the seeks and the data meet for a while.
        const size_t k = LinkCommands(d, {0x30105}).size();
        EXPECT_GT(WaitLinkCommands(d, {0x30105}, k + 1).size(), k) << "no seek";
        EXPECT_TRUE(WaitUntil([&] { return ops.load() >= 600; }));
        ASSERT_TRUE(Stop(h));
        w.stopped.store(true);
        const int blocksAtStop = w.blocks.load();
        go.store(false);
        for (std::thread& t : threads) {
            t.join();
        }
        EXPECT_EQ(w.late.load(), 0);
        EXPECT_EQ(w.blocks.load(), blocksAtStop);
        EXPECT_EQ(bad.load(), 0);
        EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_PLAYBACK, h), 0u);
    }
}

// Controls from inside the data callback: position, pause and resume, a
// seek, and setting the callback again.
struct Reentrant {
    LONG handle = -1;
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
    static void CALLBACK OnData(LONG h, DWORD type, BYTE*, DWORD, void* user) {
        auto* r = static_cast<Reentrant*>(user);
        if (type != PLAYBACK_DATA_STREAM) {
            return;
        }
        const int n = r->calls.fetch_add(1);
        if (GetPos(h) == 0xFFFFFFFFu) {
            r->failures.fetch_add(1);
        }
        switch (n % 50) {
            case 10:
                r->failures.fetch_add(Control(h, PLAYCTRL_PAUSE) ? 0 : 1);
                r->failures.fetch_add(Control(h, PLAYCTRL_RESUME) ? 0 : 1);
                break;
            case 20:
                r->failures.fetch_add(Control(h, PLAYCTRL_SETPOS, 10) ? 0 : 1);
                break;
            case 30:
                r->failures.fetch_add(
                    NET_DVR_SetPlayDataCallBack_V40(h, &Reentrant::OnData, r) ? 0 : 1);
                break;
            default:
                break;
        }
    }
};

TEST_F(VodRaceTest, ControlsFromInsideTheDataCallback) {
    const devsim::Device d = AddDevice(Fast());
    const LONG user = Login(d);
    Reentrant r;
    const LONG h = Open(user);
    ASSERT_GE(h, 0);
    r.handle = h;
    ASSERT_TRUE(Control(h, PLAYCTRL_START));
    ASSERT_TRUE(NET_DVR_SetPlayDataCallBack_V40(h, &Reentrant::OnData, &r));
    ASSERT_TRUE(WaitUntil([&] { return r.calls.load() >= 400; }, 20s)) << r.calls.load();
    EXPECT_EQ(r.failures.load(), 0);
    EXPECT_GE(WaitLinkCommands(d, {0x30105}, 1).size(), 1u);
    ASSERT_TRUE(Stop(h));
    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_PLAYBACK, h), 0u);
}

TEST_F(VodRaceTest, LogoutWhilePlaybacksStream) {
    const devsim::Device d = AddDevice(Fast());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const LONG user = Login(d);
        StopWatch w[3];
        LONG h[3];
        for (int i = 0; i < 3; ++i) {
            h[i] = Open(user);
            ASSERT_GE(h[i], 0);
            ASSERT_TRUE(Control(h[i], PLAYCTRL_START));
            ASSERT_TRUE(NET_DVR_SetPlayDataCallBack_V40(h[i], &StopWatch::OnData, &w[i]));
        }
        std::atomic<bool> go{true};
        std::thread poller([&] {
            while (go.load()) {
                for (LONG x : h) {
                    GetPos(x);
                }
            }
        });
        ASSERT_TRUE(WaitUntil([&] { return w[2].bytes.load() > 50000; }));
        ASSERT_TRUE(Logout(user));
        for (StopWatch& x : w) {
            x.stopped.store(true);
        }
        go.store(false);
        poller.join();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(w[i].late.load(), 0) << i;
            std::erase(m_handles, h[i]);
        }
        EXPECT_EQ(CNetVODModule::SessionManage().m_sessionCount.load(), 0);
    }
}

// ------------------------------------------------------------ a device deaf to the pause

enum class Seek { kTime, kPercent };

const char* SeekName(Seek s) {
    return s == Seek::kTime ? "PLAYCTRL_SETTIME" : "PLAYCTRL_SETPOS";
}

// Asks for the seek; a seek to a time returns when it has been carried
// out, one to a percent at once (the command thread carries it out).
BOOL AskSeek(LONG h, Seek s) {
    if (s == Seek::kPercent) {
        return Control(h, PLAYCTRL_SETPOS, 50);
    }
    NET_DVR_TIME t = Time(2024, 3, 1, 12, 0, 5);
    return NET_DVR_PlayBackControl_V40(h, PLAYCTRL_SETTIME, &t, sizeof t, nullptr, nullptr);
}

constexpr auto kHang = std::chrono::seconds(60);  // a call that takes this long hangs

TEST_F(VodRaceTest, SeekOnADeviceThatStreamsOnEndsWithinTheReceiveTimeOut) {
    // The playback link's receive time-out (10 s) is 500 ms at this scale.
    orvo::testsupport::SetClockScale(20);
    constexpr int64_t kTimeOutMs = 500;
    struct Row {
        const char* name;
        double pace;
        Seek seek;
        bool untilTheTimeOut;  // a device slower than the byte budget
    };
    const Row rows[] = {
        {"flood, by time", 0.0, Seek::kTime, false},
        {"flood, by percent", 0.0, Seek::kPercent, false},
        {"paced, by time", 20.0, Seek::kTime, true},
        {"paced, by percent", 20.0, Seek::kPercent, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int64_t best = orvo::testsupport::ShortestTry(
            orvo::testsupport::kTimingTries, kTimeOutMs + 300, [&]() -> int64_t {
                StopWatch w;
                const LONG h = PlayDeaf(row.pace, w).handle;
                if (h < 0) {
                    return 0;
                }
                const auto t0 = std::chrono::steady_clock::now();
                const auto [asked, error] = orvo::testsupport::WithinOrAbort(
                    [&] {
                        const BOOL r = AskSeek(h, row.seek);
                        return std::make_pair(r, NET_DVR_GetLastError());
                    },
                    kHang, SeekName(row.seek));
                if (row.seek == Seek::kTime) {
                    // The device never went quiet: the seek failed.
                    EXPECT_FALSE(asked);
                    EXPECT_EQ(error, 10u);
                } else {
                    EXPECT_TRUE(asked);
                    EXPECT_TRUE(Exceptions::Get().Wait(EXCEPTION_PLAYBACK, h, kHang));
                    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_PLAYBACK, h), 1u);
                }
                const int64_t took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - t0)
                                         .count();
                if (row.untilTheTimeOut) {
                    EXPECT_GE(took, kTimeOutMs);
                }
                EXPECT_EQ(GetPos(h), 200u);
                EXPECT_TRUE(Stop(h));
                Exceptions::Get().Clear();
                return took;
            });
        EXPECT_LE(best, kTimeOutMs + 300);
    }
}

TEST_F(VodRaceTest, StopAndLogoutEndASeekOnADeviceThatStreamsOn) {
    // At the real scale a seek here would discard for the link's whole
    // receive time-out (10 s): the stop or the logout from another thread
    // ends it well before.
    constexpr int64_t kAtOnceMs = 2000;
    struct Row {
        Seek seek;
        bool logout;
    };
    for (const Row& row : {Row{Seek::kTime, false}, Row{Seek::kTime, true},
                           Row{Seek::kPercent, false}, Row{Seek::kPercent, true}}) {
        SCOPED_TRACE(std::string(SeekName(row.seek)) + (row.logout ? ", logout" : ", stop"));
        const int64_t best = orvo::testsupport::ShortestTry(3, kAtOnceMs, [&]() -> int64_t {
            StopWatch w;
            const DeafPlayback p = PlayDeaf(20.0, w);
            const LONG h = p.handle;
            if (h < 0) {
                return 0;
            }
            std::atomic<bool> sought{false};
            std::atomic<BOOL> asked{TRUE};
            std::thread seeker([&] {
                asked.store(AskSeek(h, row.seek));
                sought.store(true);
            });
            // The pause is out: the seek discards what keeps coming.
            EXPECT_TRUE(WaitEvent(p.device, "pause"));
            const auto t0 = std::chrono::steady_clock::now();
            const BOOL ended = orvo::testsupport::WithinOrAbort(
                [&] {
                    if (row.logout) {
                        std::erase(m_handles, h);
                        return Logout(p.user);
                    }
                    return Stop(h);
                },
                kHang, row.logout ? "NET_DVR_Logout_V30" : "NET_DVR_StopPlayBack");
            const int64_t took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - t0)
                                     .count();
            EXPECT_TRUE(ended);
            EXPECT_TRUE(WaitUntil([&] { return sought.load(); }, kHang));
            seeker.join();
            // A seek to a time was cut short; one to a percent was asked
            // before and its end raises nothing during the stop.
            EXPECT_EQ(asked.load(), row.seek == Seek::kPercent ? TRUE : FALSE);
            EXPECT_TRUE(sdk_test::DrainExceptions());
            EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_PLAYBACK, h), 0u);
            EXPECT_EQ(CNetVODModule::SessionManage().m_sessionCount.load(), 0);
            return took;
        });
        EXPECT_LE(best, kAtOnceMs);
    }
}

}  // namespace
