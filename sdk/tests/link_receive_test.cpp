// Long links: delivery through the freeze gate, raw chunks and
// length-prefixed frames with their framing errors, silent links, a frozen
// thread and a synchronous read, and stopping a link from its owner and
// from its own callback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "link_support.h"
#include <testsupport/ScaledClock.h>
#include <testsupport/Timing.h>

using namespace linktest;

// ------------------------------------------------------------------ long links

TEST_F(LinkTest, LongLinkDeliversNothingUntilUnfrozenThenEverythingInOrder) {
    Sink sink;
    const int id = OpenLong(&sink);
    LinkGuard guard(id);
    ASSERT_GE(id, 0);
    ASSERT_EQ(CommandAdjustRecvTimeOut(id, 200).code(),
              0u);  // freezing waits for the current cycle
    s_sim->wait_link(m_dev.id, 0x111020u);
    std::vector<Bytes> frames;
    for (int i = 0; i < 20; ++i) {
        Bytes payload(static_cast<size_t>(10 + i * 97), static_cast<uint8_t>(i));
        frames.push_back(Frame(payload));
        s_sim->push(m_dev.id, payload, true);
    }
    frames.push_back(Frame(Bytes(3000, 0xC3)));  // larger than the link's own buffer
    s_sim->push(m_dev.id, Bytes(3000, 0xC3), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(sink.Count(), 0u);
    ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.got.size() >= frames.size(); }));
    {
        std::lock_guard<std::mutex> lock(sink.m);
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(sink.got[i].first, 0u);
            EXPECT_EQ(sink.got[i].second, frames[i]) << "frame " << i;
        }
    }
    // Frozen again: new data waits for the next unfreeze.
    ASSERT_EQ(CommandCallBackContrl(id, 0).code(), 0u);
    const size_t before = sink.Count();
    s_sim->push(m_dev.id, Bytes{1, 2, 3}, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sink.Count(), before);
    ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.got.size() == before + 1; }));
    EXPECT_EQ(guard.Close().code(), 0u);
}

TEST_F(LinkTest, RawLinkPassesChunksAsTheyCome) {
    Sink sink;
    const int id = OpenLong(&sink, 0x40538);
    LinkGuard guard(id);
    ASSERT_GE(id, 0);
    Bytes all;
    for (int i = 0; i < 5; ++i) {
        Bytes chunk(static_cast<size_t>(1000 + i * 20000));
        for (size_t k = 0; k < chunk.size(); ++k) {
            chunk[k] = static_cast<uint8_t>(k * 13 + static_cast<size_t>(i));
        }
        all.insert(all.end(), chunk.begin(), chunk.end());
        s_sim->push(m_dev.id, chunk, false);
    }
    ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
    ASSERT_TRUE(sink.WaitFor([&] {
        size_t n = 0;
        for (auto& g : sink.got) {
            n += g.second.size();
        }
        return n >= all.size();
    }));
    EXPECT_EQ(sink.DataConcat(), all);
    {
        std::lock_guard<std::mutex> lock(sink.m);
        for (auto& g : sink.got) {
            EXPECT_LE(g.second.size(), 65536u);
        }
    }
    // The device closes: status 73 with no data.
    sink.stopAfterError.store(1);
    s_sim->close_link(m_dev.id);
    ASSERT_TRUE(sink.WaitFor([&] { return !sink.got.empty() && sink.got.back().first == 73; }));
    EXPECT_TRUE(sink.got.back().second.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sink.CountStatus(73), 1u);  // the callback's 1 ended the thread
    EXPECT_EQ(guard.Close().code(), 0u);
}

namespace {

// Times the thread has given up the processor of its own accord (each poll
// or sleep that waited), or -1 when it cannot be read.
long VoluntarySwitches(pid_t thread) {
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/status";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        return -1;
    }
    long n = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) {
            break;
        }
    }
    std::fclose(f);
    return n;
}

}  // namespace

TEST_F(LinkTest, ClosedPeerWithDeliveryOffLeavesTheThreadAsleep) {
    // A search link after its end packet: delivery off, then the device
    // closes. Nothing can come any more; the thread must not wake every few
    // milliseconds to find the end of the stream again.
    Sink sink;
    const int id = OpenLong(&sink);
    LinkGuard guard(id);
    ASSERT_GE(id, 0);
    s_sim->push(m_dev.id, Bytes{1, 2, 3}, true);
    ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.got.size() == 1; }));
    const pid_t thread = sink.thread.load();
    ASSERT_EQ(CommandEnableCallBack(id, 0).code(), 0u);
    s_sim->close_link(m_dev.id);
    // Long enough for a 5 ms poll to show many times over.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long before = VoluntarySwitches(thread);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const long after = VoluntarySwitches(thread);
    EXPECT_LE(after - before, 3) << "the receive thread kept polling a closed link";
    // Delivery back on: the close is reported, not lost.
    sink.stopAfterError.store(1);
    ASSERT_EQ(CommandEnableCallBack(id, 1).code(), 0u);
    ASSERT_TRUE(sink.WaitFor([&] { return !sink.got.empty() && sink.got.back().first == 73; }));
    EXPECT_EQ(guard.Close().code(), 0u);
}

TEST_F(LinkTest, ClosedPeerWithDeliveryOffStillFreezesAndCloses) {
    Sink sink;
    const int id = OpenLong(&sink);
    LinkGuard guard(id);
    ASSERT_GE(id, 0);
    ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
    ASSERT_EQ(CommandEnableCallBack(id, 0).code(), 0u);
    s_sim->close_link(m_dev.id);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto freeze =
        std::async(std::launch::async, [&] { return CommandCallBackContrl(id, 0).code(); });
    ASSERT_EQ(freeze.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(freeze.get(), 0u);
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_EQ(guard.Close().code(), 0u);
}

TEST_F(LinkTest, AbandonDropsWhatTheFrozenThreadReadAheadAndTheRestOfItsFrame) {
    // A playback seek: the thread is frozen holding a frame and the first
    // part of the next, which it read from the socket in one go: its length
    // word and part of its body, or only half its length word. Discarding
    // drops both, the rest of the second from the socket and what follows,
    // so the stream is in step when delivery comes back.
    struct Case {
        const char* name;
        size_t held;  // bytes of the second frame read with the first
    };
    for (const Case& c : {Case{"part of the body", 1000}, Case{"half the length word", 2}}) {
        SCOPED_TRACE(c.name);
        Sink sink;
        const int id = OpenLong(&sink, 0x30111);  // 64 KiB frames, as the playback's
        LinkGuard guard(id);
        ASSERT_GE(id, 0);
        ASSERT_EQ(CommandAdjustRecvTimeOut(id, 200).code(), 0u);  // freezing waits for a cycle
        const Bytes first = Frame(Bytes(100, 0xA1));
        const Bytes second = Frame(Bytes(3000, 0xB2));
        const auto cut = second.begin() + static_cast<std::ptrdiff_t>(c.held);
        Bytes once = first;
        once.insert(once.end(), second.begin(), cut);
        s_sim->push(m_dev.id, once, false);
        ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
        ASSERT_TRUE(sink.WaitFor([&] { return !sink.got.empty(); }));
        ASSERT_EQ(CommandCallBackContrl(id, 0).code(), 0u);
        EXPECT_EQ(sink.DataConcat(), first);
        s_sim->push(m_dev.id, Bytes(cut, second.end()), false);
        s_sim->push(m_dev.id, Bytes(500, 0xC3), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it arrive
        ASSERT_EQ(CommandAbandonDataInSocketBuffer(id).code(), 0u);
        s_sim->push(m_dev.id, Bytes(20, 0xD4), true);
        ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
        ASSERT_TRUE(sink.WaitFor([&] {
            return std::count_if(sink.got.begin(), sink.got.end(),
                                 [](const auto& g) { return g.first == 0; }) == 2;
        }));
        Bytes expected = first;
        const Bytes last = Frame(Bytes(20, 0xD4));
        expected.insert(expected.end(), last.begin(), last.end());
        EXPECT_EQ(sink.DataConcat(), expected);
        EXPECT_EQ(sink.CountStatus(9), 0u);
        EXPECT_EQ(guard.Close().code(), 0u);
    }
}

TEST_F(LinkTest, FrameLengthFourGivesStatusNineAndTheThreadGoesOnOnlyOnZero) {
    for (int stop : {0, 1}) {
        Sink sink;
        sink.stopAfterError.store(stop);
        const int id = OpenLong(&sink);
        LinkGuard guard(id);
        ASSERT_GE(id, 0);
        s_sim->push(m_dev.id, Bytes{0, 0, 0, 4}, false);
        s_sim->push(m_dev.id, Frame(Bytes{0xAA, 0xBB}), false);
        ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
        ASSERT_TRUE(sink.WaitFor([&] { return !sink.got.empty(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<std::pair<uint32_t, Bytes>> got;
        {
            std::lock_guard<std::mutex> lock(sink.m);
            got = sink.got;
        }
        EXPECT_EQ(got[0].first, 9u);
        EXPECT_TRUE(got[0].second.empty());
        if (stop == 0) {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[1].second, Frame(Bytes{0xAA, 0xBB}));
        } else {
            EXPECT_EQ(got.size(), 1u);
        }
        EXPECT_EQ(guard.Close().code(), 0u);
    }
}

TEST_F(LinkTest, FramingBoundsOnLongLinks) {
    struct Case {
        Bytes lengthWord;
        uint32_t status;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 9},
        {{0, 0, 0, 3}, 9},
        {{0, 0x30, 0, 1}, 9},  // 3 MiB + 1
        {{0xFF, 0xFF, 0xFF, 0xFF}, 9},
    };
    for (const Case& c : cases) {
        Sink sink;
        sink.stopAfterError.store(1);
        const int id = OpenLong(&sink, 0x30111);  // 64 KiB frames, no body asked
        LinkGuard guard(id);
        ASSERT_GE(id, 0);
        s_sim->push(m_dev.id, c.lengthWord, false);
        ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
        ASSERT_TRUE(sink.WaitFor([&] { return !sink.got.empty(); }));
        EXPECT_EQ(sink.got[0].first, c.status);
        EXPECT_TRUE(sink.got[0].second.empty());
        EXPECT_EQ(guard.Close().code(), 0u);
    }
    // A frame of exactly 3 MiB is delivered whole. Sent by a plain loopback
    // peer: pushing megabytes through the simulator's control channel is slow.
    Bytes payload(0x300000 - 4);
    for (size_t k = 0; k < payload.size(); ++k) {
        payload[k] = static_cast<uint8_t>(k >> 8);
    }
    Bytes wire = {0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};  // reply head, status 1
    const Bytes frame = Frame(payload);
    wire.insert(wire.end(), frame.begin(), frame.end());
    RawPeer peer(wire);
    Sink sink;
    const int id = OpenFramedLink(peer.Port(), &sink, 0x30102);
    LinkGuard guard(id);
    ASSERT_GE(id, 0);
    ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
    ASSERT_TRUE(sink.WaitFor([&] { return !sink.got.empty(); }, 10000));
    EXPECT_EQ(sink.got[0].first, 0u);
    EXPECT_EQ(sink.got[0].second.size(), 0x300000u);
    EXPECT_TRUE(sink.got[0].second == frame);
    EXPECT_EQ(guard.Close().code(), 0u);
}

TEST_F(LinkTest, SilentLongLinkTicksWithStatusTen) {
    orvo::testsupport::SetClockScale(100);  // the link's 5000 ms wait becomes 50 ms
    Sink sink;
    const int id = OpenLong(&sink);
    LinkGuard guard(id);
    ASSERT_GE(id, 0);
    ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.got.size() >= 3; }, 2000));
    EXPECT_EQ(sink.CountStatus(10), sink.Count());
    // Delivery off: the thread keeps running but calls nothing.
    ASSERT_EQ(CommandEnableCallBack(id, 0).code(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const size_t n = sink.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sink.Count(), n);
    ASSERT_EQ(CommandEnableCallBack(id, 1).code(), 0u);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.got.size() > n; }, 2000));
    EXPECT_EQ(guard.Close().code(), 0u);
}

TEST_F(LinkTest, FrozenLinkStillRunsOneCycleAfterTheParkLimit) {
    // Scaled (park limit 500 ms), then at the real scale (5 s).
    for (uint32_t scale : {10u, 1u}) {
        orvo::testsupport::SetClockScale(scale);
        const auto limit = std::chrono::milliseconds(5000 / scale);
        Sink sink;
        const auto t0 = std::chrono::steady_clock::now();
        const int id = OpenLong(&sink);
        LinkGuard guard(id);
        ASSERT_GE(id, 0);
        s_sim->push(m_dev.id, Bytes{9, 9, 9}, true);
        std::this_thread::sleep_for(limit / 2);
        EXPECT_EQ(sink.Count(), 0u) << "scale " << scale;
        ASSERT_TRUE(sink.WaitFor([&] { return !sink.got.empty(); },
                                 static_cast<int>(limit.count()) + 2000));
        EXPECT_GE(std::chrono::steady_clock::now() - t0, limit - std::chrono::milliseconds(50));
        EXPECT_EQ(sink.got[0].second, Frame(Bytes{9, 9, 9}));
        EXPECT_EQ(guard.Close().code(), 0u);
    }
}

TEST_F(LinkTest, FrozenThreadNeverTakesTheReplyOfASynchronousRead) {
    // Park limit 50 ms; an escaped cycle waits 600 ms for data. The owner
    // reads its reply on a raw stream link whose thread is still frozen.
    struct Case {
        const char* name;
        std::chrono::milliseconds before;  // from the open to the request
        std::chrono::milliseconds gap;     // from the request to the reply
    };
    const Case cases[] = {
        {"reply slower than the park limit", std::chrono::milliseconds(0),
         std::chrono::milliseconds(300)},
        {"request while the thread is out of the gate", std::chrono::milliseconds(150),
         std::chrono::milliseconds(0)},
    };
    orvo::testsupport::SetClockScale(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes head = {0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4};
        RawPeer peer(std::vector<Bytes>{Bytes{}, head}, c.gap);
        Sink sink;
        __CONNECT_COND cond = Cond(peer.Port(), 0x30000);  // raw chunks
        int id = -1;
        ASSERT_EQ(OpenCommandConnection(&cond, &Sink::Callback, &sink, &id).code(), 0u);
        LinkGuard guard(id);
        ASSERT_EQ(CommandAdjustRecvTimeOut(id, 60000).code(), 0u);
        std::this_thread::sleep_for(c.before);
        uint8_t body[16] = {};
        __RECV_COND rc{};
        rc.dwTimeOut = 5000 * orvo::testsupport::ClockScale();
        rc.pBuf = body;
        rc.dwBufSize = sizeof body;
        ASSERT_EQ(SendCommandWithRecv(id, 0x30000, nullptr, &rc).code(), 0u);
        EXPECT_EQ(rc.dwRecvLen, 4u);
        EXPECT_EQ(Bytes(body, body + 4), (Bytes{1, 2, 3, 4}));
        EXPECT_EQ(sink.CountStatus(0), 0u);
        EXPECT_EQ(guard.Close().code(), 0u);
    }
}

TEST_F(LinkTest, FrozenThreadRunsNoCycleWhileASynchronousReadWaits) {
    // Park limit 50 ms, receive time-out 20 ms: a thread let out of the gate
    // reports a time-out every 75 ms or so. The reply comes 600 ms after the
    // request; until then the frozen thread stays parked, on a raw link as
    // on a framed one.
    orvo::testsupport::SetClockScale(100);
    const std::chrono::milliseconds gap(600);
    for (uint32_t command : {0x30000u, 0x111020u}) {
        SCOPED_TRACE(command == 0x30000u ? "raw" : "framed");
        const Bytes head = {0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4};
        RawPeer peer(std::vector<Bytes>{Bytes{}, head}, gap);
        Sink sink;
        __CONNECT_COND cond = Cond(peer.Port(), command);
        int id = -1;
        ASSERT_EQ(OpenCommandConnection(&cond, &Sink::Callback, &sink, &id).code(), 0u);
        LinkGuard guard(id);
        ASSERT_EQ(CommandAdjustRecvTimeOut(id, 2000).code(), 0u);
        uint8_t body[16] = {};
        __RECV_COND rc{};
        rc.dwTimeOut = 5000 * orvo::testsupport::ClockScale();
        rc.pBuf = body;
        rc.dwBufSize = sizeof body;
        ASSERT_EQ(SendCommandWithRecv(id, command, nullptr, &rc).code(), 0u);
        EXPECT_EQ(Bytes(body, body + rc.dwRecvLen), (Bytes{1, 2, 3, 4}));
        const auto asked = peer.RequestAt();
        EXPECT_EQ(sink.CountBetween(asked, asked + gap), 0u);
        // Outside the read the frozen thread does run its cycles.
        EXPECT_TRUE(sink.WaitFor([&] { return !sink.at.empty() && sink.at.back() > asked + gap; }));
        EXPECT_EQ(guard.Close().code(), 0u);
    }
}

TEST_F(LinkTest, SilentLongLinkTicksAtTheRealScale) {
    Sink sink;
    const int id = OpenLong(&sink);
    LinkGuard guard(id);
    ASSERT_GE(id, 0);
    ASSERT_EQ(CommandAdjustRecvTimeOut(id, 300).code(), 0u);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.got.size() >= 2; }, 3000));
    const auto spent = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(spent, std::chrono::milliseconds(590));
    EXPECT_EQ(sink.CountStatus(10), sink.Count());
    EXPECT_EQ(guard.Close().code(), 0u);
}

TEST_F(LinkTest, ClosingWhileDataFlowsStopsDeliveryAtOnce) {
    for (int round = 0; round < 5; ++round) {
        Sink sink;
        const int id = OpenLong(&sink, 0x40538);
        LinkGuard guard(id);
        ASSERT_GE(id, 0);
        ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
        std::atomic<bool> pushing{true};
        std::thread pusher([&] {
            try {
                while (pushing.load()) {
                    s_sim->push(m_dev.id, Bytes(4000, static_cast<uint8_t>(round)), false);
                }
            } catch (const devsim::Error&) {
                // the link went away under the push
            }
        });
        ASSERT_TRUE(sink.WaitFor([&] { return sink.got.size() >= 3; }));
        guard.Release();
        std::thread closer([&] { EXPECT_EQ(CloseCommandConnection(id).code(), 0u); });
        closer.join();
        const size_t n = sink.Count();
        EXPECT_FALSE(sink.inCallback.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(sink.Count(), n);
        pushing.store(false);
        pusher.join();
        EXPECT_FALSE(CloseCommandConnection(id).ok());
    }
}

namespace {
using orvo::testsupport::WithinOrAbort;

// A receive callback that, on its first call, tries to close its own link,
// then waits and stops it.
struct SelfStopper {
    std::atomic<int> id{-1};
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    static constexpr uint32_t kNotYet = 999;
    std::atomic<uint32_t> closeError{kNotYet};
    std::atomic<uint32_t> stopError{kNotYet};

    static int Callback(void* ctx, const void*, uint32_t, uint32_t) {
        auto* s = static_cast<SelfStopper*>(ctx);
        if (s->calls.fetch_add(1) == 0) {
            s->closeError.store(CloseCommandConnection(s->id.load()).code());
            s->entered.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            s->stopError.store(StopLinkInConnection(s->id.load()).code());
        }
        return 0;
    }
};
}  // namespace

TEST_F(LinkTest, OwnCallbackStopsItsLinkWhileTheOwnerStopsOrClosesIt) {
    orvo::testsupport::SetClockScale(100);  // a silent link ticks every 50 ms
    for (const bool ownerCloses : {false, true}) {
        SCOPED_TRACE(ownerCloses ? "owner closes" : "owner stops");
        SelfStopper stopper;
        const int id = OpenFramedLinkWith(m_dev.port, &SelfStopper::Callback, &stopper);
        ASSERT_GE(id, 0);
        stopper.id.store(id);
        ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
        for (int i = 0; i < 300 && !stopper.entered.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(stopper.entered.load());
        // A callback cannot destroy the link it runs in.
        EXPECT_EQ(stopper.closeError.load(), 12u);
        const auto t0 = std::chrono::steady_clock::now();
        const Result r = WithinOrAbort(
            [&] { return ownerCloses ? CloseCommandConnection(id) : StopLinkInConnection(id); },
            std::chrono::seconds(3),
            ownerCloses ? "CloseCommandConnection" : "StopLinkInConnection");
        EXPECT_EQ(r.code(), 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
        EXPECT_NE(stopper.stopError.load(), SelfStopper::kNotYet);  // the callback has returned
        if (!ownerCloses) {
            EXPECT_EQ(stopper.stopError.load(), 0u);
            EXPECT_EQ(CloseCommandConnection(id).code(), 0u);
        }
        EXPECT_EQ(stopper.calls.load(), 1);
    }
}

TEST_F(LinkTest, StopWakesBlockedUsersAndClosesTheSocketAfterThem) {
    // A peer that takes the request and never answers; one thread waits for
    // the reply, another sends a large block the peer never reads.
    const Bytes head = {0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    RawPeer peer(std::vector<Bytes>{Bytes{}, head}, std::chrono::milliseconds(30000));
    __CONNECT_COND cond = Cond(peer.Port(), 0x111020);
    int id = -1;
    ASSERT_EQ(OpenCommandConnection(&cond, nullptr, nullptr, &id).code(), 0u);
    const int32_t sock = GetLinkSocket(id);
    ASSERT_GE(sock, 0);
    constexpr uint32_t kNotYet = 999;
    std::atomic<uint32_t> readResult{kNotYet};
    std::atomic<uint32_t> sendResult{kNotYet};
    std::thread reader([&] {
        __RECV_COND rc{};
        rc.dwTimeOut = 30000;
        readResult.store(SendCommandWithRecv(id, 0x111020, nullptr, &rc).code());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::thread sender([&] {
        Bytes big(8 << 20, 0x5A);
        __DATA_BUF b{big.data(), static_cast<uint32_t>(big.size())};
        sendResult.store(SendContentWithoutRecv(id, &b, 30000).code());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(readResult.load(), kNotYet);
    EXPECT_EQ(sendResult.load(), kNotYet);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WithinOrAbort([&] { return StopLinkInConnection(id); }, std::chrono::seconds(5),
                            "StopLinkInConnection")
                  .code(),
              0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    reader.join();
    sender.join();
    // Both fail once the socket is shut: the reply read and the send.
    EXPECT_NE(readResult.load(), 0u);
    EXPECT_NE(readResult.load(), kNotYet);
    EXPECT_NE(sendResult.load(), 0u);
    EXPECT_NE(sendResult.load(), kNotYet);
    EXPECT_EQ(GetLinkSocket(id), -1);
    EXPECT_EQ(CloseCommandConnection(id).code(), 0u);
}

namespace {
// Freezes its own link from inside the callback on the first frame.
struct SelfFreezer {
    Sink sink;
    std::atomic<int> id{-1};
    std::atomic<bool> froze{false};
    std::atomic<long long> freezeMs{-1};

    static int Callback(void* ctx, const void* data, uint32_t len, uint32_t status) {
        auto* f = static_cast<SelfFreezer*>(ctx);
        if (status == 0 && !f->froze.exchange(true)) {
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_TRUE(CommandCallBackContrl(f->id.load(), 0).ok());
            f->freezeMs.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - t0)
                                  .count());
        }
        return Sink::Callback(&f->sink, data, len, status);
    }
};
}  // namespace

TEST_F(LinkTest, FreezingFromTheLinksOwnCallbackReturnsAtOnce) {
    SelfFreezer freezer;
    const int id = OpenFramedLinkWith(m_dev.port, &SelfFreezer::Callback, &freezer);
    LinkGuard guard(id);
    ASSERT_GE(id, 0);
    freezer.id.store(id);
    s_sim->wait_link(m_dev.id, 0x111020u);
    s_sim->push(m_dev.id, Bytes{1}, true);
    s_sim->push(m_dev.id, Bytes{2}, true);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
    // The unfreeze returns once the thread has left the gate, although the
    // thread may have parked again by the time this thread looks.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    ASSERT_TRUE(freezer.sink.WaitFor([&] { return !freezer.sink.got.empty(); }, 3000));
    for (int i = 0; i < 300 && freezer.freezeMs.load() < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(freezer.freezeMs.load(), 0) << "the freeze never returned";
    // A freeze that waited for its own thread to park would never return;
    // the bound leaves room for a loaded machine.
    EXPECT_LT(freezer.freezeMs.load(), 1000);
    // Parked after that callback: the second frame waits for the owner.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(freezer.sink.Count(), 1u);
    ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
    ASSERT_TRUE(freezer.sink.WaitFor([&] { return freezer.sink.got.size() == 2; }, 3000));
    EXPECT_EQ(freezer.sink.got[1].second, Frame(Bytes{2}));
    EXPECT_EQ(guard.Close().code(), 0u);
}

TEST_F(LinkTest, FrameArrivingInPiecesSlowerThanTheReceiveTimeOutStaysWhole) {
    Bytes payload(1500);  // larger than the link's own buffer
    for (size_t k = 0; k < payload.size(); ++k) {
        payload[k] = static_cast<uint8_t>(k * 7 + 1);
    }
    const Bytes first = Frame(payload);
    const Bytes second = Frame(Bytes{0xE1, 0xE2, 0xE3});
    auto part = [](const Bytes& b, size_t from, size_t to) {
        return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                     b.begin() + static_cast<std::ptrdiff_t>(to));
    };
    Bytes third = part(first, 7, first.size());
    third.push_back(second[0]);
    const std::vector<Bytes> pieces = {
        {0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},  // reply head, status 1
        part(first, 0, 2),                                  // half the length word
        part(first, 2, 7),                                  // its rest and 3 body bytes
        third,                                              // the body's rest, 1 byte beyond
        part(second, 1, second.size()),
    };
    RawPeer peer(pieces, std::chrono::milliseconds(250));
    Sink sink;
    const int id = OpenFramedLink(peer.Port(), &sink);
    LinkGuard guard(id);
    ASSERT_GE(id, 0);
    ASSERT_EQ(CommandAdjustRecvTimeOut(id, 100).code(), 0u);
    ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
    ASSERT_TRUE(sink.WaitFor(
        [&] {
            return std::count_if(sink.got.begin(), sink.got.end(),
                                 [](auto& g) { return g.first == 0; }) >= 2;
        },
        5000));
    std::vector<Bytes> frames;
    size_t ticks = 0;
    {
        std::lock_guard<std::mutex> lock(sink.m);
        for (auto& g : sink.got) {
            if (g.first == 0) {
                frames.push_back(g.second);
            } else {
                EXPECT_EQ(g.first, 10u);  // the pauses are reported, nothing else
                ++ticks;
            }
        }
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0] == first);
    EXPECT_EQ(frames[1], second);
    EXPECT_GE(ticks, 3u);
    EXPECT_EQ(guard.Close().code(), 0u);
}

namespace {
// A datagram peer on loopback: learns the link's address from the first
// datagram the link sends, then sends the pieces, one datagram each, with a
// pause between them.
class DatagramPeer {
public:
    DatagramPeer(std::vector<Bytes> pieces, std::chrono::milliseconds gap)
        : m_pieces(std::move(pieces)), m_gap(gap) {
        m_sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(m_sock, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~DatagramPeer() {
        m_done.store(true);
        shutdown(m_sock, SHUT_RDWR);
        m_thread.join();
        close(m_sock);
    }
    uint16_t Port() const { return m_port; }
    size_t Sent() const { return m_sent.load(); }

private:
    void Serve() {
        uint8_t probe[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (recvfrom(m_sock, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&from), &len) <=
            0) {
            return;
        }
        for (size_t i = 0; i < m_pieces.size() && !m_done.load(); ++i) {
            if (i != 0) {
                std::this_thread::sleep_for(m_gap);
            }
            sendto(m_sock, m_pieces[i].data(), m_pieces[i].size(), 0,
                   reinterpret_cast<sockaddr*>(&from), len);
            m_sent.fetch_add(1);
        }
    }

    std::vector<Bytes> m_pieces;
    std::chrono::milliseconds m_gap;
    int m_sock = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_done{false};
    std::atomic<size_t> m_sent{0};
    std::thread m_thread;
};
}  // namespace

TEST_F(LinkTest, FrameInPiecesEachWithinTheReceiveTimeOutComesWithoutATimeOut) {
    // Five pieces 150 ms apart, the receive time-out 300 ms: the frame
    // takes 600 ms, but the wait counts from the last bytes received, on a
    // stream link as on a datagram link.
    const Bytes frame = Frame(Bytes(200, 0x5A));
    const std::ptrdiff_t cuts[] = {0, 2, 52, 102, 152, static_cast<std::ptrdiff_t>(frame.size())};
    std::vector<Bytes> pieces;  // half the length word first
    for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
        pieces.emplace_back(frame.begin() + cuts[i], frame.begin() + cuts[i + 1]);
    }
    const auto gap = std::chrono::milliseconds(150);
    for (bool datagram : {false, true}) {
        SCOPED_TRACE(datagram ? "datagram" : "stream");
        Sink sink;
        int id = -1;
        std::unique_ptr<RawPeer> stream;
        std::unique_ptr<DatagramPeer> dgram;
        if (datagram) {
            dgram = std::make_unique<DatagramPeer>(pieces, gap);
            __CONNECT_COND c = Cond(dgram->Port(), 0x111020);
            c.dwLinkMode = LINK_MODE_UDP;
            ASSERT_EQ(OpenCommandConnection(&c, &Sink::Callback, &sink, &id).code(), 0u);
            const char probe = 0x55;
            __DATA_BUF b{&probe, 1};
            ASSERT_EQ(SendContentWithoutRecv(id, &b, 100).code(), 0u);
            // The first piece waits in the socket when the thread starts.
            for (int i = 0; i < 500 && dgram->Sent() == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_GE(dgram->Sent(), 1u);
        } else {
            std::vector<Bytes> reply = {{0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}};
            reply.insert(reply.end(), pieces.begin(), pieces.end());
            stream = std::make_unique<RawPeer>(reply, gap);
            id = OpenFramedLink(stream->Port(), &sink);
        }
        LinkGuard guard(id);
        ASSERT_GE(id, 0);
        ASSERT_EQ(CommandAdjustRecvTimeOut(id, 300).code(), 0u);
        ASSERT_EQ(CommandCallBackContrl(id, 1).code(), 0u);
        ASSERT_TRUE(sink.WaitFor(
            [&] {
                return std::any_of(sink.got.begin(), sink.got.end(),
                                   [](const auto& g) { return g.first == 0; });
            },
            5000));
        std::lock_guard<std::mutex> lock(sink.m);
        EXPECT_EQ(sink.got[0].first, 0u) << "a time-out came before the frame";
        EXPECT_EQ(sink.got[0].second, frame);
    }
}
