// The session-table framework on its own: slot allocation, handle checks,
// stop and force-close, the session pool, the start / stop / control races;
// and the preview module's pure helpers (link-mode remapping, second-link
// ports, link commands, effect levels, group address texts).
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "module/ModuleSession.h"
#include "module/preview/NetPreviewSession.h"

using namespace netsdk;

namespace {

// These counters are shared by all Module instantiations, because they belong to the one session
// class. They are atomic because some tests create and stop sessions on several threads.
std::atomic<int> g_stops{0};
std::atomic<int> g_finis{0};
std::atomic<int> g_live{0};

// A session that only counts; its control call reads a member, so that a
// call on a freed session shows under the sanitizers.
class FakeSession : public CBaseSession<FakeSession> {
public:
    static constexpr uint32_t kPoolGrowth = 4;
    FakeSession() { ++g_live; }
    ~FakeSession() override {
        m_magic = 0;
        --g_live;
    }
    int GetSessionUserIndex() override { return m_user; }
    void SessionStop() override {
        ++g_stops;
        if (m_onStop) {
            m_onStop();
        }
    }
    void SessionFini() override { ++g_finis; }
    // The mark is set at construction and cleared in the destructor, so any other value found here
    // becomes an error code the tests can see.
    Result Control() { return m_magic == 0x5E55 ? kOk : Fail(NET_DVR_ERR_PROGRAM); }
    int m_user = -1;
    int m_magic = 0x5E55;
    // Runs inside SessionStop on the stopping thread, which lets a test act in the middle of a
    // stop. Empty means no hook.
    std::function<void()> m_onStop;
};

// A fresh module per test: the template's link type keys its static engine.
template <uint32_t Type>
using Module = CBaseModule<FakeSession, Type, FakeSession>;

// Performs a module start by hand: count the use, take a slot, then name its user. Returns the
// slot, or -1 when the table gives none.
template <typename M>
int StartOne(int user) {
    auto& e = M::SessionManage();
    e.m_useCount.fetch_add(1);
    int slot = -1;
    if (!e.AllocSession(&slot).ok()) {
        return -1;
    }
    static_cast<FakeSession*>(e.Session(slot))->m_user = user;
    // This comes last because a slot whose user is still -1 counts as starting, and ModuleStop
    // answers 12 for it. The session's own m_user is set before the slot goes live.
    e.SetSlotUser(slot, user);
    return slot;
}

class FrameworkTest : public ::testing::Test {
protected:
    // The stop and fini counters are globals that outlive a test, so they restart here. g_live is
    // not reset, so a test has to compare it with a value it read earlier.
    void SetUp() override {
        ASSERT_TRUE(NET_DVR_Init());
        g_stops = 0;
        g_finis = 0;
    }
    void TearDown() override { NET_DVR_Cleanup(); }
};

TEST_F(FrameworkTest, FullTableRefusesThenHandsOutRoundRobin) {
    using M = Module<10>;
    auto& e = M::SessionManage();
    std::vector<int> slots;
    for (int i = 0; i < 512; ++i) {
        const int s = StartOne<M>(3);
        // Slot i on pass i holds just for a table no other test has used: the static engine keeps
        // its round-robin position after a test ends, so a reused link type number would start
        // elsewhere.
        ASSERT_EQ(s, i);
        slots.push_back(s);
    }
    EXPECT_EQ(e.m_sessionCount.load(), 512);
    int extra = -1;
    // Calling AllocSession directly leaves the use count alone, which the final check for 0 relies
    // on.
    EXPECT_EQ(e.AllocSession(&extra).code(), 46u);
    // Stop slot 100; the next allocation finds it after wrapping past 511.
    EXPECT_EQ(M::ModuleStop(100).code(), 0u);
    EXPECT_EQ(g_stops.load(), 1);
    EXPECT_EQ(g_finis.load(), 1);
    EXPECT_EQ(StartOne<M>(3), 100);
    // Free two slots and allocate: the one after the last handed out wins.
    EXPECT_EQ(M::ModuleStop(50).code(), 0u);
    EXPECT_EQ(M::ModuleStop(200).code(), 0u);
    // The last slot handed out was 100, so the search runs from 101 to 511 and then from 0. It
    // meets 200 before 50, although 50 is lower and was freed first.
    EXPECT_EQ(StartOne<M>(3), 200);
    EXPECT_EQ(StartOne<M>(3), 50);
    EXPECT_EQ(M::ForceCloseModuleLink(-1), 0);
    EXPECT_EQ(e.m_sessionCount.load(), 0);
    // Starts and closes balance: 512 + 1 + 2 = 515 starts against 3 single stops and 512 forced
    // closes.
    EXPECT_EQ(e.m_useCount.load(), 0);
}

TEST_F(FrameworkTest, AfterSlot511ComesSlot0) {
    using M = Module<11>;
    auto& e = M::SessionManage();
    // Each slot is free again before the next start, yet the numbers keep climbing. A freed slot
    // is not reused until the search has come round to it, unlike the lowest-first choice of the
    // memory pool.
    for (int i = 0; i < 511; ++i) {
        ASSERT_EQ(StartOne<M>(1), i);
        ASSERT_EQ(M::ModuleStop(i).code(), 0u);
    }
    EXPECT_EQ(StartOne<M>(1), 511);
    EXPECT_EQ(StartOne<M>(1), 0);
    // Slot 511 was not stopped, so it and the new slot 0 are both in use.
    EXPECT_EQ(e.m_sessionCount.load(), 2);
    M::ForceCloseModuleLink(-1);
}

TEST_F(FrameworkTest, HandleChecks) {
    using M = Module<12>;
    // Module never started: 12.
    EXPECT_EQ(M::ModuleStop(0).code(), 12u);
    const int s = StartOne<M>(1);
    ASSERT_EQ(s, 0);
    struct Case {
        int handle;
        // 512 is the first handle past the table and gives 17, as do the negative and the huge
        // one. 7 lies within the table but is empty, which gives 12.
        uint32_t error;
    } cases[] = {{512, 17}, {-1, 17}, {0x7FFFFFFF, 17}, {7, 12}};
    for (const Case& c : cases) {
        EXPECT_EQ(M::ModuleStop(c.handle).code(), c.error) << c.handle;
        // Stop and control must reject a handle with the same code, so both run over the same
        // cases.
        EXPECT_EQ(M::WithSession(c.handle, [](FakeSession* f) { return f->Control(); }).code(),
                  c.error)
            << c.handle;
    }
    EXPECT_EQ(M::WithSession(s, [](FakeSession* f) { return f->Control(); }).code(), 0u);
    EXPECT_EQ(M::ModuleStop(s).code(), 0u);
    // Round robin puts this session in slot 1, so slot 0 stays empty and the 12 below comes from
    // the slot, not from an idle module.
    StartOne<M>(1);  // keeps the use count above 0
    EXPECT_EQ(M::ModuleStop(s).code(), 12u);
    M::ForceCloseModuleLink(-1);
}

TEST_F(FrameworkTest, StartingSlotIsNotStoppedButForceCloseAllTakesIt) {
    using M = Module<13>;
    auto& e = M::SessionManage();
    // These are the first steps of StartOne without SetSlotUser, which freezes the slot in its
    // starting state.
    e.m_useCount.fetch_add(1);
    int slot = -1;
    ASSERT_EQ(e.AllocSession(&slot).code(), 0u);  // slot user stays -1: starting
    // A slot whose session is still starting holds no live session yet.
    EXPECT_EQ(M::ModuleStop(slot).code(), 12u);
    // User 5 does not match the slot's -1, so the starting session survives. Passed as the
    // argument, -1 means all users and takes it as well.
    EXPECT_EQ(M::ForceCloseModuleLink(5), 0);
    EXPECT_EQ(e.m_sessionCount.load(), 1);
    EXPECT_EQ(M::ForceCloseModuleLink(-1), 0);
    EXPECT_EQ(e.m_sessionCount.load(), 0);
    // The one stop comes from the close of all users; the refused ModuleStop and the close for
    // user 5 did not reach the session.
    EXPECT_EQ(g_stops.load(), 1);
}

TEST_F(FrameworkTest, ForceCloseOfOneUserKeepsTheOthers) {
    using M = Module<14>;
    auto& e = M::SessionManage();
    const int a = StartOne<M>(1);
    const int b = StartOne<M>(2);
    const int c = StartOne<M>(1);
    EXPECT_EQ(M::ForceCloseModuleLink(1), 0);
    EXPECT_EQ(e.m_sessionCount.load(), 1);
    // The slots of user 1 read as null once closed, while b, which belongs to user 2, keeps its
    // session.
    EXPECT_EQ(e.Session(a), nullptr);
    EXPECT_EQ(e.Session(c), nullptr);
    EXPECT_NE(e.Session(b), nullptr);
    EXPECT_EQ(M::ModuleStop(b).code(), 0u);
}

TEST_F(FrameworkTest, FreeSessionDestroysWithoutStopping) {
    using M = Module<15>;
    auto& e = M::SessionManage();
    int slot = -1;
    // No user is set, so this is a start given up halfway: FreeSession gives the slot back without
    // calling SessionStop.
    ASSERT_EQ(e.AllocSession(&slot).code(), 0u);
    EXPECT_EQ(e.FreeSession(slot).code(), 0u);
    EXPECT_EQ(g_stops.load(), 0);
    EXPECT_EQ(e.m_sessionCount.load(), 0);
    EXPECT_EQ(e.FreeSession(slot).code(), 12u);
    // An already free slot only logs.
    EXPECT_EQ(e.DestroySessionByIndex(slot), -1);
}

TEST_F(FrameworkTest, SessionsComeFromTheClassPool) {
    using M = Module<16>;
    const int before = g_live.load();
    const int s = StartOne<M>(1);
    EXPECT_EQ(FakeSession::SessionMemPool().GetBlockSize(), sizeof(FakeSession));
    // At least 1 rather than exactly 1, because the pool belongs to the session class and is
    // shared by all its modules.
    EXPECT_GE(FakeSession::SessionMemPool().GetInUseCount(), 1u);
    EXPECT_EQ(M::ModuleStop(s).code(), 0u);
    EXPECT_EQ(g_live.load(), before);
}

TEST_F(FrameworkTest, TwoStoppersOneWins) {
    using M = Module<17>;
    // Whether the two stops overlap depends on timing, so the race is repeated.
    for (int round = 0; round < 200; ++round) {
        const int s = StartOne<M>(1);
        ASSERT_GE(s, 0);
        std::atomic<int> ok{0};
        std::atomic<bool> go{false};
        auto stopper = [&] {
            // Spinning on go holds both threads at the same point, so that they call ModuleStop as
            // close together as possible.
            while (!go.load()) {
            }
            if (M::ModuleStop(s).ok()) {
                ++ok;
            }
        };
        std::thread t1(stopper);
        std::thread t2(stopper);
        go = true;
        t1.join();
        t2.join();
        // A count of 0 would mean that neither stop took the session, and 2 that both believed
        // they had.
        EXPECT_EQ(ok.load(), 1);
    }
    EXPECT_EQ(M::SessionManage().m_sessionCount.load(), 0);
}

TEST_F(FrameworkTest, ControlNeverMeetsAFreedSession) {
    using M = Module<18>;
    std::atomic<bool> done{false};
    std::atomic<int> slot{-1};
    // Uses whichever slot was published last, with no word from the other threads about when it is
    // stopped. The handle may therefore be stale, and WithSession has to sort that out.
    std::thread controller([&] {
        while (!done.load()) {
            const int s = slot.load();
            if (s >= 0) {
                // 0 while live, -1 (12) once stopped; never a freed object.
                const Result r = M::WithSession(s, [](FakeSession* f) { return f->Control(); });
                if (!r.ok()) {
                    // A stale slot number still lies within the table, so the refusal expected is
                    // 12 and not 17.
                    EXPECT_EQ(r.code(), 12u);
                }
            }
        }
    });
    std::thread closer([&] {
        while (!done.load()) {
            M::ForceCloseModuleLink(9);
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Even rounds use user 1, which the closer does not touch; odd rounds use user 9, where
        // the closer and the ModuleStop below compete for the same session.
        const int s = StartOne<M>(i % 2 == 0 ? 1 : 9);
        ASSERT_GE(s, 0);
        slot = s;
        std::this_thread::yield();
        M::ModuleStop(s).Ignore();  // the closer may have taken it
    }
    // Both loops end on this flag, so it must be set before the joins. The last sweep runs after
    // them, when no other thread is using the table.
    done = true;
    controller.join();
    closer.join();
    M::ForceCloseModuleLink(-1);
    EXPECT_EQ(M::SessionManage().m_sessionCount.load(), 0);
}

TEST_F(FrameworkTest, StopWaitsForRunningControlAndRefusesNewOnes) {
    using M = Module<19>;
    const int s = StartOne<M>(1);
    ASSERT_GE(s, 0);
    // A control call made while the session stops (as from one of its own
    // threads that the stop joins) fails at once with 12 instead of waiting.
    Result during;
    // The hook is set before the control thread exists, so nothing else uses the session yet. It
    // later runs on this thread, within ModuleStop, while the captured locals are still alive.
    static_cast<FakeSession*>(M::SessionManage().Session(s))->m_onStop = [&] {
        during = M::WithSession(s, [](FakeSession* f) { return f->Control(); });
    };
    // A control call that is running when the stop comes finishes first.
    std::atomic<bool> inside{false};
    std::atomic<bool> stopReturned{false};
    // Starts as a failure, so a final 0 proves that Control really ran on the live session.
    Result seen = Fail(NET_DVR_ERR_PROGRAM);
    std::thread control([&] {
        EXPECT_TRUE(M::WithSession(s, [&](FakeSession* f) {
                        // Tells the main thread that the session is in use. The sleep then keeps
                        // it in use long enough for ModuleStop to arrive and have to wait.
                        inside = true;
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        seen = f->Control();
                        // The flag is raised after ModuleStop returns, so false here shows that
                        // the stop is still waiting or has not begun.
                        EXPECT_FALSE(stopReturned.load());
                        return kOk;
                    }).ok());
    });
    while (!inside.load()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(M::ModuleStop(s).code(), 0u);
    stopReturned = true;
    // The join must precede the read of seen, which is a plain variable written by the other
    // thread.
    control.join();
    EXPECT_EQ(seen.code(), 0u);
    EXPECT_EQ(during.code(), 12u);
}

// ---------------------------------------------------------------- preview helpers

TEST(PreviewHelpers, LinkModeRemapping) {
    // Mode 0 becomes 7 if bit 0x80 of the support byte is set; 0x7F, with all the other bits set,
    // leaves it at 0. In the remaining rows 3, 4 and 5 turn into 1, 7 and 8, and the rest pass
    // unchanged.
    struct Case {
        uint32_t caller;
        uint8_t support;
        uint32_t used;
    } cases[] = {{0, 0, 0}, {0, 0x80, 7}, {0, 0x7F, 0}, {1, 0x80, 1}, {2, 0, 2},
                 {3, 0, 1}, {4, 0, 7},    {5, 0, 8},    {6, 0, 6},    {9, 0, 9}};
    for (const Case& c : cases) {
        EXPECT_EQ(CNetPreviewSession::RemapPreviewMode(c.caller, c.support), c.used) << c.caller;
    }
}

TEST(PreviewHelpers, SecondLinkPorts) {
    // Each sum is added to the port. Mode 1 steps by 6 per channel, so zero channel 2 gives 8000 +
    // 1736 + 6 x 2 = 9748, while mode 2 steps by 1. The last row is 65500 + 200 + 60 = 65760, less
    // 65536, which is 224.
    struct Case {
        uint16_t port;
        uint32_t mode, channel, stream;
        bool zero;
        uint32_t offset;
        uint16_t expect;
    } cases[] = {
        {8000, 1, 3, 0, false, 1, 8219},   // 200 + 6 x 3 + 1
        {8000, 2, 3, 1, false, 0, 8667},   // sub stream: 664 + 3
        {8000, 2, 3, 0, false, 9, 8603},   // main stream: 600 + 3, no offset
        {8000, 1, 2, 0, true, 0, 9748},    // zero channel: 1736 + 12
        {8000, 2, 2, 0, true, 0, 8858},    // 856 + 2
        {8000, 2, 2, 1, true, 0, 8922},    // 920 + 2
        {65500, 1, 10, 0, false, 0, 224},  // wraps modulo 65536
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CNetPreviewSession::SecondLinkPort(c.port, c.mode, c.channel, c.stream, c.zero,
                                                     c.offset),
                  c.expect)
            << c.mode << " " << c.channel;
    }
}

TEST(PreviewHelpers, LinkCommands) {
    // Modes 0, 7 and 8 share the base command, while 1 and 2 add their own number. The second
    // argument turns mode 1 into 0x30004, and the third adds 0x100000 to the plain command.
    EXPECT_EQ(CNetPreviewSession::LinkCommand(0, false, false), 0x30000u);
    EXPECT_EQ(CNetPreviewSession::LinkCommand(7, false, false), 0x30000u);
    EXPECT_EQ(CNetPreviewSession::LinkCommand(8, false, false), 0x30000u);
    EXPECT_EQ(CNetPreviewSession::LinkCommand(1, false, false), 0x30001u);
    EXPECT_EQ(CNetPreviewSession::LinkCommand(2, false, false), 0x30002u);
    EXPECT_EQ(CNetPreviewSession::LinkCommand(1, true, false), 0x30004u);
    EXPECT_EQ(CNetPreviewSession::LinkCommand(0, false, true), 0x130000u);
    EXPECT_EQ(CNetPreviewSession::LinkCommand(1, false, true), 0x130001u);
    EXPECT_EQ(CNetPreviewSession::LinkCommand(2, false, true), 0x130002u);
}

TEST(PreviewHelpers, EffectLevels) {
    // The rows fit 25 per level up to 5 (4 x 25 = 100), then 32 per level from 128 at level 6, so
    // 9 gives 128 + 3 x 32 = 224. Level 10 would reach 256, one more than a byte holds, and stays
    // at 255 like the levels above it.
    const struct {
        uint32_t level;
        uint8_t byte;
    } set[] = {{0, 0},   {1, 0},    {2, 25},   {5, 100},   {6, 128},
               {9, 224}, {10, 255}, {11, 255}, {1000, 255}};
    for (const auto& c : set) {
        EXPECT_EQ(EffectLevelToByte(c.level), c.byte) << c.level;
    }
    // Bytes between two steps fall to the lower level. 127 belongs to level 5 although 127 / 25 +
    // 1 is 6, because level 6 begins at 128. Level 10 needs the full 255.
    const struct {
        uint8_t byte;
        uint32_t level;
    } get[] = {{0, 1}, {24, 1}, {25, 2}, {127, 5}, {128, 6}, {159, 6}, {254, 9}, {255, 10}};
    for (const auto& c : get) {
        EXPECT_EQ(EffectByteToLevel(c.byte), c.level) << int{c.byte};
    }
    // The loop starts at 1 because level 0 shares byte 0 with level 1 and would come back as 1.
    // Levels above 10 would likewise return as 10.
    for (uint32_t level = 1; level <= 10; ++level) {
        EXPECT_EQ(EffectByteToLevel(EffectLevelToByte(level)), level);
    }
}

TEST(PreviewHelpers, GroupAddressTexts) {
    // Not initialised, so each call has to write both fields. The same struct is reused to show
    // that text of the other family is cleared.
    __IPADDR a;
    CopyStrIPtoStruct(&a, "239.1.2.3");
    EXPECT_STREQ(a.sIpV4, "239.1.2.3");
    EXPECT_STREQ(a.sIpV6, "");
    CopyStrIPtoStruct(&a, "ff15::1234");
    EXPECT_STREQ(a.sIpV4, "");
    EXPECT_STREQ(a.sIpV6, "ff15::1234");
    CopyStrIPtoStruct(&a, "239.100.200.250.extra");  // kept to 15 characters
    EXPECT_EQ(std::strlen(a.sIpV4), 15u);
    // These 205 characters do not fit and are cut to 127, with the terminator after them.
    const std::string longV6 = "ff15:" + std::string(200, '1');
    CopyStrIPtoStruct(&a, longV6.c_str());
    EXPECT_EQ(std::strlen(a.sIpV6), 127u);
    // The call before left sIpV6 filled, so the empty text below shows that null clears the struct
    // rather than leaving it alone.
    CopyStrIPtoStruct(&a, nullptr);
    EXPECT_STREQ(a.sIpV4, "");
    EXPECT_STREQ(a.sIpV6, "");
}

}  // namespace
