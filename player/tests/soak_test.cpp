// Four handles fed by four threads while other threads stop, play, pause,
// snapshot, destroy and re-create them; then a steady stretch in which no
// block may cost a heap allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include <mp/MPlayer.h>
#include "TestWorkers.h"

#ifndef SOAK_SECONDS
// With 3 the racing stretch lasts 3 * 1000 - 2000 = 1000 ms. The value has to be above 2 for any
// racing to happen, and above 10 it also selects the other suite name.
#define SOAK_SECONDS 3
#endif

// ---- allocation counter for the whole process ----
namespace {
// Counts calls, not bytes, and a free never lowers it, so even a block allocated and released at
// once shows up in the steady stretch.
std::atomic<uint64_t> g_allocations{0};
}

#if defined(ORVO_SANITIZED)
#include <sanitizer/allocator_interface.h>
namespace {
void CountMalloc(const volatile void*, size_t) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
}
void IgnoreFree(const volatile void*) {}
// The sanitizer runtime brings its own malloc, so the count comes from its hooks here. The call
// returns how many hook pairs are installed and 0 on failure; the test requires exactly 1.
const int g_hooked = __sanitizer_install_malloc_and_free_hooks(&CountMalloc, &IgnoreFree);
}  // namespace
#else
extern "C" {
// glibc's own entry points: the replacements below forward to these, since calling malloc from
// malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

// Defined in the executable, this replaces the library's malloc for the whole process, operator
// new included. It can run before static constructors, so it touches nothing but a
// constant-initialized atomic and must never allocate.
void* malloc(size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
    // Forwards to the memalign above, which does the counting; adding to the counter here too
    // would count one call twice.
    return memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
    void* p = memalign(a, n);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void free(void* p) {
    __libc_free(p);
}
}
namespace {
const int g_hooked = 1;
}
#endif

namespace {

using testbench::B;
using Clock = std::chrono::steady_clock;

constexpr int kSlots = 4;
// Only the addresses matter here: each slot has its own window value, which stays valid for the
// whole run and is reused by every player created for that slot.
int g_views[kSlots];

// Returns null only when creation fails; the results of the later calls are not checked. Window
// and stream mode are set before the stream is opened, and playing starts last.
MP_HANDLE StartPlayer(int slot) {
    MP_HANDLE h = nullptr;
    // Slots 0 and 1 hold plain handles, 2 and 3 registered ones.
    if (MP_CreateHandle(&h, slot < 2 ? MP_THREAD_PLAIN : MP_THREAD_REGISTERED) != MP_OK)
        return nullptr;
    MP_SetVideoEngine(h, MP_ENGINE_OPENGLES);
    MP_SetVideoWindow(h, &g_views[slot], 0, 0);
    _MP_STREAM_PARA_ mode{1, 0};
    MP_SetStreamMode(h, &mode);
    const std::vector<uint8_t> header = testbench::MediaInfoHeader();
    _MP_STREAM_DATA_ d{0, 40, header.data()};
    MP_OpenStream(h, &d);
    MP_Play(h);
    return h;
}

// Shared by the test and its seven threads. The stop flag ends every loop, while chaos only idles
// Control and Recreate, so feeding goes on through the steady stretch. A thread may load a handle
// that is destroyed before it is used; that is part of the test, and Feed counts it as a dead
// handle.
struct Soak {
    std::atomic<MP_HANDLE> slots[kSlots] = {};
    std::atomic<bool> stop{false};
    std::atomic<bool> chaos{true};
    std::atomic<uint64_t> accepted{0};
    std::atomic<uint64_t> refusedFull{0};
    std::atomic<uint64_t> deadHandle{0};
    std::atomic<uint64_t> otherErrors{0};
    std::atomic<uint64_t> recreated{0};
    std::atomic<uint64_t> controls{0};
};

// The block, one video unit and four audio units, is built once before the loop and sent over and
// over, so the feeding loop itself adds nothing to the allocation count.
void Feed(Soak* s, int slot) {
    std::vector<uint8_t> block;
    testbench::AppendUnit(&block, testbench::kVideo, static_cast<uint32_t>(slot), 25, 32, 16, 64);
    for (uint32_t i = 0; i < 4; ++i)
        testbench::AppendUnit(&block, testbench::kAudio, i, 25, 32, 16, 160);
    const _MP_STREAM_DATA_ d{1, static_cast<uint32_t>(block.size()), block.data()};
    while (!s->stop.load()) {
        // The slot is read again for each block, so feeding moves to the new player as soon as
        // Recreate has swapped it in.
        const MP_RESULT rc = MP_InputData(s->slots[slot].load(), &d, 0);
        if (rc == MP_OK) {
            s->accepted++;
        } else if (rc == MP_E_BUFFULL) {
            s->refusedFull++;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        } else if (rc == MP_E_HANDLE) {
            s->deadHandle++;
            std::this_thread::yield();
        } else if (rc == MP_E_STATE) {
            std::this_thread::yield();  // a handle between its creation and its open
        } else {
            s->otherErrors++;
        }
    }
}

// The fixed seed repeats the sequence of random draws, not the interleaving with other threads.
// Results are ignored because the handle may be stopped or already destroyed.
void Control(Soak* s, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> picture(64 * 1024);
    while (!s->stop.load()) {
        if (!s->chaos.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        MP_HANDLE h = s->slots[rng() % kSlots].load();
        // Set anew each round, because the picture call receives it by pointer together with the
        // buffer.
        uint32_t len = static_cast<uint32_t>(picture.size());
        _MP_FRAME_INFO_ info{};
        switch (rng() % 6) {
            case 0:
            case 1:
                MP_Stop(h);
                break;
            case 2:
                MP_Play(h);
                break;
            case 3:
                MP_Pause(h);
                break;
            case 4:
                MP_GetPictureData(h, MP_PICTURE_JPEG, 16, picture.data(), &len, 0, 0);
                MP_GetCurrentFrameInfo(h, &info, 0);
                break;
            default:
                MP_SetVolume(h, 0x7FFF);
                break;
        }
        s->controls++;
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + rng() % 5));
    }
}

void Recreate(Soak* s, unsigned seed) {
    std::mt19937 rng(seed);
    while (!s->stop.load()) {
        if (!s->chaos.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const int slot = static_cast<int>(rng() % kSlots);
        MP_HANDLE fresh = StartPlayer(slot);
        // The new player is complete before the swap, so feeders never see an empty slot unless
        // creation failed. The exchange hands the old handle to this thread alone, so it is
        // destroyed once.
        MP_HANDLE old = s->slots[slot].exchange(fresh);
        MP_Stop(old);
        MP_DestroyHandle(old);
        s->recreated++;
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 30));
    }
}

// The short and the long run are two binaries; their tests need names of their own.
#if SOAK_SECONDS > 10
#define SOAK_SUITE PlayerSoakLong
#else
#define SOAK_SUITE PlayerSoak
#endif

TEST(SOAK_SUITE, FourHandlesUnderCreateDestroyStopAndSteadyFeeding) {
    ASSERT_EQ(g_hooked, 1);
    B().Reset();
    testbench::Install();
    Soak s;
    const uint64_t setupAllocations = g_allocations.load();
    for (int i = 0; i < kSlots; ++i) {
        s.slots[i] = StartPlayer(i);
        ASSERT_NE(s.slots[i].load(), nullptr);
    }
    ASSERT_GT(g_allocations.load(), setupAllocations)
        << "the counter sees the players' own allocations";
    // Threads start only after the fatal assertions above: returning early with a joinable
    // std::thread would terminate the process.
    std::vector<std::thread> threads;
    for (int i = 0; i < kSlots; ++i) threads.emplace_back(Feed, &s, i);
    threads.emplace_back(Control, &s, 11u);
    threads.emplace_back(Control, &s, 23u);
    threads.emplace_back(Recreate, &s, 37u);

    // Racing stretch: everything but the last two seconds.
    const auto racing = std::chrono::milliseconds(SOAK_SECONDS * 1000 - 2000);
    std::this_thread::sleep_for(racing);
    s.chaos = false;
    // Recreate sleeps at most 49 ms and Control at most 6 ms between rounds, so both have time to
    // notice the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the chaos threads idle now
    // The racing may have left any slot stopped or paused.
    for (int i = 0; i < kSlots; ++i) MP_Play(s.slots[i].load());

    // Warm-up, then a steady stretch in which only blocks flow.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint64_t allocBefore = g_allocations.load();
    const uint64_t blocksBefore = s.accepted.load();
    const uint32_t drawsBefore = B().draws.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // Read before the joins and printing, whose own allocations would otherwise be counted.
    const uint64_t allocations = g_allocations.load() - allocBefore;
    const uint64_t blocks = s.accepted.load() - blocksBefore;
    const uint32_t draws = B().draws.load() - drawsBefore;

    s.stop = true;
    // After the joins nobody swaps or uses the handles, so the stop and destroy below must
    // succeed.
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kSlots; ++i) {
        MP_HANDLE h = s.slots[i].load();
        EXPECT_EQ(MP_Stop(h), MP_OK);
        EXPECT_EQ(MP_DestroyHandle(h), MP_OK);
    }
    MP_HANDLE last = nullptr;
    ASSERT_EQ(MP_CreateHandle(&last, MP_THREAD_REGISTERED), MP_OK);  // reaps the registered ones
    MP_DestroyHandle(last);
    testbench::Uninstall();

    std::printf(
        "\nsoak: accepted %llu, full %llu, dead handle %llu, recreated %llu, controls %llu\n",
        static_cast<unsigned long long>(s.accepted.load()),
        static_cast<unsigned long long>(s.refusedFull.load()),
        static_cast<unsigned long long>(s.deadHandle.load()),
        static_cast<unsigned long long>(s.recreated.load()),
        static_cast<unsigned long long>(s.controls.load()));
    std::printf("steady: %llu blocks, %u draws, %llu allocations\n",
                static_cast<unsigned long long>(blocks), draws,
                static_cast<unsigned long long>(allocations));
    EXPECT_EQ(s.otherErrors.load(), 0u);
    EXPECT_GT(s.recreated.load(), 3u);
    // Without this floor, a stalled player would pass the zero-allocation check trivially.
    EXPECT_GT(blocks, 40u) << "blocks kept flowing in the steady stretch";
    EXPECT_GT(draws, 40u) << "pictures kept being drawn";
    EXPECT_EQ(allocations, 0u) << "no heap allocation per block after warm-up";
}

}  // namespace
