// Fixed-block pools: chunk growth, the block limit, reuse of the lowest free
// block and the heap path for other sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/mempool/MemPool.h"

using namespace netsdk;

// The constructor takes the block size, the blocks added per chunk and the block limit. Here 1024
// is 128 chunks of 8, so the limit falls exactly on a chunk end.
TEST(MemPool, GrowsByChunksUpToTheLimit) {
    CMemPool pool(1420, 8, 1024);
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i) {
        blocks.push_back(pool.NewAlloc(1420));
        ASSERT_NE(blocks.back(), nullptr);
    }
    EXPECT_EQ(pool.GetEntryCount(), 8u);
    blocks.push_back(pool.NewAlloc(1420));  // the ninth opens the second chunk
    EXPECT_EQ(pool.GetEntryCount(), 16u);
    while (blocks.size() < 1024) {
        void* p = pool.NewAlloc(1420);
        ASSERT_NE(p, nullptr) << blocks.size();
        memset(p, 0xA5, 1420);  // every block is fully usable
        blocks.push_back(p);
    }
    // A set drops duplicates, so 1024 entries prove that no address was handed out twice.
    EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), 1024u);
    // This has to be read before the refused request below, which changes the error to kPoolFull.
    EXPECT_EQ(pool.GetLastError(), CMemPool::kNoError);
    EXPECT_EQ(pool.NewAlloc(1420), nullptr);
    EXPECT_EQ(pool.GetLastError(), CMemPool::kPoolFull);
    EXPECT_EQ(pool.GetInUseCount(), 1024u);
    for (void* p : blocks) {
        pool.DelAlloc(p, 1420);
    }
    EXPECT_EQ(pool.GetInUseCount(), 0u);
    EXPECT_EQ(pool.GetEntryCount(), 1024u);  // chunks stay until the pool goes
}

TEST(MemPool, LowestFreeBlockIsReused) {
    CMemPool pool(764, 8, 512);
    void* a = pool.NewAlloc(764);
    void* b = pool.NewAlloc(764);
    void* c = pool.NewAlloc(764);
    void* d = pool.NewAlloc(764);
    ASSERT_TRUE(a && b && c && d);
    pool.DelAlloc(c, 764);
    // Blocks 5 to 8 of the chunk have never been used and are free too, so getting c back shows
    // that position decides, not freshness.
    EXPECT_EQ(pool.NewAlloc(764), c);
    // Since b is freed before c, a pool that reuses the last freed block first would return c
    // here.
    pool.DelAlloc(b, 764);
    pool.DelAlloc(c, 764);
    EXPECT_EQ(pool.NewAlloc(764), b);
    EXPECT_EQ(pool.NewAlloc(764), c);
}

TEST(MemPool, OtherSizesUseTheHeapAndStrayPointersAreIgnored) {
    CMemPool pool(1420, 8, 1024);
    void* p = pool.NewAlloc(100);
    ASSERT_NE(p, nullptr);
    memset(p, 1, 100);
    EXPECT_EQ(pool.GetEntryCount(), 0u);  // no chunk was made for it
    pool.DelAlloc(p, 100);                // back to the heap (checked by ASan)
    void* block = pool.NewAlloc(1420);
    int local = 0;
    pool.DelAlloc(&local, 1420);                         // not in any chunk
    pool.DelAlloc(static_cast<char*>(block) + 1, 1420);  // not a block start
    pool.DelAlloc(nullptr, 1420);
    // The three ignored calls must leave the count at 1, as the one real block is still out.
    EXPECT_EQ(pool.GetInUseCount(), 1u);
    pool.DelAlloc(block, 1420);
    EXPECT_EQ(pool.GetInUseCount(), 0u);
}

TEST(MemPool, PoolWithoutBlocksRefusesItsOwnSize) {
    CMemPool search(52, 0, 0);
    EXPECT_EQ(search.NewAlloc(52), nullptr);
    EXPECT_EQ(search.GetLastError(), CMemPool::kPoolFull);
    // The limit of 0 binds the pool's own size alone, so 4000 bytes still succeed.
    void* big = search.NewAlloc(4000);
    ASSERT_NE(big, nullptr);
    search.DelAlloc(big, 4000);
}

TEST(MemPool, ThreadsShareOnePool) {
    CMemPool pool(156, 4, 512);
    std::vector<std::thread> threads;
    // Each thread touches just its own got[t], and the vector is sized before they start, so the
    // pool is the one thing they contend for.
    std::vector<std::vector<void*>> got(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                void* p = pool.NewAlloc(156);
                if (p != nullptr) {
                    memset(p, t, 156);
                    got[t].push_back(p);
                }
                // A thread holds at most 101 blocks, so four need no more than 404 of the 512 and
                // the limit is not reached.
                if (got[t].size() > 100) {
                    for (void* q : got[t]) {
                        pool.DelAlloc(q, 156);
                    }
                    got[t].clear();
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::set<void*> live;
    for (auto& v : got) {
        live.insert(v.begin(), v.end());
    }
    EXPECT_EQ(live.size(), pool.GetInUseCount());
}

TEST(MemPool, BlocksAreAlignedForAnyObject) {
    CMemPool pool(1420, 8, 1024);
    // Twenty blocks span three chunks (8 + 8 + 4). As 1420 is no multiple of 8 or 16, blocks laid
    // end to end without padding would fail this check.
    for (int i = 0; i < 20; ++i) {
        void* p = pool.NewAlloc(1420);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u) << i;
    }
}
