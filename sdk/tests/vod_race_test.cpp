// Playback races against the device simulator streaming at twenty times
// real time: stops while data arrives, controls and seeks from several threads
// while data arrives and the handle is stopped, controls from inside the
// data callback, and a logout while playbacks stream.
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vod_support.h"
#include <testsupport/ScaledClock.h>

using namespace vod_test;
using namespace netsdk;

namespace {

class VodRaceTest : public VodFixture {
protected:
    // Twenty times real time, over and over: the device still has time to
    // act on the commands between its packets.
    static Json Fast() {
        Json pb = RecordingPlayback(20.0);
        pb.set("loop", true);
        return pb;
    }
};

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

}  // namespace
