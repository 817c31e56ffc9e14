// What the player does when memory runs out: every allocation of a call is
// made to fail in turn (operator new, replaced below), and the heap is capped
// for the ring buffers that come from malloc.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "ToolModule/DataCtrl/DataList.h"
#include "InterfaceModule/HandleManager.h"
#include <mp/MPlayer.h>

// The tests name the player's classes as the player does.
using namespace mp;

namespace {
// Counts down the allocations of this thread; the one that reaches 0 fails.
thread_local long t_failIn = -1;
thread_local bool t_failed = false;

void* Allocate(std::size_t n) {
    if (t_failIn >= 0 && t_failIn-- == 0) {
        t_failed = true;
        return nullptr;
    }
    return std::malloc(n != 0 ? n : 1);
}
}  // namespace

void* operator new(std::size_t n) {
    void* p = Allocate(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) {
    void* p = Allocate(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
// The replaced operator new takes its memory from malloc as well; g++
// (at -O1) sees only the free of what the standard operator new returned.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

// Runs the call with its n-th allocation failing; true when that allocation was reached.
template <typename Call>
bool WithFailure(long n, Call&& call) {
    t_failed = false;
    t_failIn = n;
    call();
    t_failIn = -1;
    return t_failed;
}

TEST(MemoryFailure, HandleCreationLeavesNothingBehind) {
    for (int kind : {MP_THREAD_PLAIN, MP_THREAD_REGISTERED}) {
        SCOPED_TRACE(kind == MP_THREAD_PLAIN ? "plain" : "registered");
        bool reachedTheEnd = false;
        for (long n = 0; n < 10000 && !reachedTheEnd; ++n) {
            const size_t live = LiveHandleCount();
            uint32_t registered = 0;
            {
                auto lock = LockRegistry();
                if (Registry() != nullptr) registered = Registry()->Live().Count();
            }
            MP_HANDLE h = nullptr;
            MP_RESULT rc = MP_OK;
            const bool failed = WithFailure(n, [&] { rc = MP_CreateHandle(&h, kind); });
            if (!failed) {
                reachedTheEnd = true;  // every allocation of the call has failed once
                ASSERT_EQ(rc, MP_OK);
                ASSERT_NE(h, nullptr);
                EXPECT_EQ(MP_DestroyHandle(h), MP_OK);
                continue;
            }
            SCOPED_TRACE(testing::Message() << "allocation " << n << " failed");
            if (rc == MP_OK) {
                // The failure was absorbed inside (a getter that answers none): the handle works.
                EXPECT_EQ(MP_Close(h), MP_OK);
                EXPECT_EQ(MP_DestroyHandle(h), MP_OK);
                continue;
            }
            EXPECT_EQ(rc, MP_E_HANDLE);
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(LiveHandleCount(), live) << "no live handle is left behind";
            auto lock = LockRegistry();
            if (Registry() != nullptr) {
                EXPECT_EQ(Registry()->Live().Count(), registered);
            }
        }
        EXPECT_TRUE(reachedTheEnd);
    }
}

rlim_t AddressSpaceInUse() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Caps the address space for the duration of a scope.
class HeapCap {
public:
    explicit HeapCap(rlim_t bytes) {
        getrlimit(RLIMIT_AS, &m_old);
        rlimit cap = m_old;
        cap.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_AS, &cap) == 0;
    }
    ~HeapCap() {
        if (m_set) setrlimit(RLIMIT_AS, &m_old);
    }
    bool Set() const { return m_set; }

private:
    rlimit m_old{};
    bool m_set = false;
};

TEST(MemoryFailure, RingThatCannotBeMadeAnswersMemory) {
    // Far more than the cap lets through: 16 nodes of 128 MiB.
    constexpr uint32_t kLength = 128u << 20;
    std::vector<uint8_t> frame(16);
    CDataCtrl sound(15, 0);  // a buffer size of 0 makes no ring
    ASSERT_FALSE(sound.HasRing());
    MP_RESULT rc = MP_OK;
    {
        HeapCap cap(AddressSpaceInUse() + (rlim_t{512} << 20));
        ASSERT_TRUE(cap.Set());
        CDataCtrl big(15, kLength);
        EXPECT_FALSE(big.HasRing()) << "construction gives up without throwing";
        // No bytes given: only the ring is made, nothing is copied.
        rc = sound.InputMainData(nullptr, kLength, MP_NODE_SOUND, nullptr);
    }
    EXPECT_EQ(rc, MP_E_MEMORY);
    EXPECT_FALSE(sound.HasRing());
    EXPECT_EQ(sound.GetDataNodeCount(), -1);
    // With memory back the next frame makes the ring.
    EXPECT_EQ(sound.InputMainData(frame.data(), 16, MP_NODE_SOUND, nullptr), MP_OK);
    EXPECT_EQ(sound.GetDataNodeCount(), 1);
}

}  // namespace
