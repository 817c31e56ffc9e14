// Fixed-block memory pool: blocks of one size carved out of chunks that are
// allocated on demand and returned to the system only by ReleaseMemory (at
// the pool's destruction). Requests of any other size use the general heap.
// Blocks are placed at the block size rounded up to the strictest
// alignment, so any object may be built in one.
#ifndef NET_SDK_MEMPOOL_H
#define NET_SDK_MEMPOOL_H

#include <atomic>
#include <cstdint>
#include <memory>

#include <qpr/qpr.h>

namespace netsdk {

// Block size, blocks per chunk and maximum blocks of the SDK's pools.
struct MemPoolLayout {
    uint32_t blockSize;
    uint32_t blocksPerChunk;
    uint32_t maxBlocks;
};
constexpr MemPoolLayout kPrivateLinkPool{1420, 8, 1024};
constexpr MemPoolLayout kRtspLinkPool{388, 8, 512};
constexpr MemPoolLayout kAlarmSessionPool{108, 8, 512};
constexpr MemPoolLayout kPreviewSessionPool{764, 8, 512};
constexpr MemPoolLayout kVoiceTalkSessionPool{156, 4, 512};
constexpr MemPoolLayout kPlaybackSessionPool{1264, 4, 512};
constexpr MemPoolLayout kSearchSessionPool{52, 0, 0};  // always the general heap

class CMemPool {
public:
    // Last-error word values.
    static constexpr int32_t kNoError = 0;
    static constexpr int32_t kSystemAllocFailed = 1;
    static constexpr int32_t kPoolFull = 3;

    CMemPool(uint32_t blockSize, uint32_t blocksPerChunk, uint32_t maxBlocks);
    explicit CMemPool(const MemPoolLayout& layout)
        : CMemPool(layout.blockSize, layout.blocksPerChunk, layout.maxBlocks) {}
    ~CMemPool();
    CMemPool(const CMemPool&) = delete;
    CMemPool& operator=(const CMemPool&) = delete;

    // A block of blockSize bytes (not cleared), or a heap allocation for any
    // other size; null when none can be given. Throws std::bad_alloc when a
    // new chunk cannot be allocated.
    void* NewAlloc(uint32_t size);
    // Gives a block back; size must be the one passed to NewAlloc.
    void DelAlloc(void* p, uint32_t size) noexcept;
    void ReleaseMemory() noexcept;

    int32_t GetLastError() const noexcept { return m_lastError.load(); }
    uint32_t GetEntryCount() noexcept;
    uint32_t GetInUseCount() noexcept;
    uint32_t GetBlockSize() const noexcept { return m_blockSize; }

private:
    struct BlockEntry {
        char* address;
        uint8_t inUse;
    };

    std::atomic<int32_t> m_lastError{0};
    QPR_Mutex m_mutex{QPR_MUTEX_NORMAL};
    std::unique_ptr<BlockEntry[]> m_entries;
    uint32_t m_entryCount = 0;
    uint32_t m_maxBlocks;
    uint32_t m_blockSize;
    uint32_t m_stride;  // block size rounded up to the strictest alignment
    uint32_t m_chunkSize;
    uint32_t m_blocksPerChunk;
};

}  // namespace netsdk

#endif
