/*
 * Hands out equal blocks from malloc'ed chunks and records each block in one table that is
 * allocated up front and never moves. The entries of a chunk stand side by side in ascending
 * address order; allocation scans them for a free one, and release finds the chunk first and then
 * the block by binary search. The table and its count are guarded by one mutex, while requests of
 * another size go straight to the heap without it.
 */
#include "base/mempool/MemPool.h"

#include <mutex>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace netsdk {

namespace {
// Blocks sit at this distance inside a chunk, so that every block is aligned
// for any object (the block sizes were chosen for 32-bit builds).
uint32_t AlignedStride(uint32_t blockSize) {
    constexpr uint32_t a = alignof(std::max_align_t);
    // Rounds up to the next multiple of a: with an alignment of 16, 1420 becomes 1424 and 1264
    // stays 1264.
    return (blockSize + a - 1) / a * a;
}
}  // namespace

CMemPool::CMemPool(uint32_t blockSize, uint32_t blocksPerChunk, uint32_t maxBlocks)
    : m_entries(maxBlocks ? std::make_unique<BlockEntry[]>(maxBlocks) : nullptr),
      m_maxBlocks(maxBlocks),
      m_blockSize(blockSize),
      m_stride(AlignedStride(blockSize)),
      m_chunkSize(AlignedStride(blockSize) * blocksPerChunk),
      m_blocksPerChunk(blocksPerChunk) {
    for (uint32_t i = 0; i < maxBlocks; ++i) {
        m_entries[i] = BlockEntry{nullptr, 0};
    }
}

CMemPool::~CMemPool() {
    ReleaseMemory();
}

void* CMemPool::NewAlloc(uint32_t size) {
    if (size != m_blockSize) {
        void* p = ::operator new(size, std::nothrow);
        if (p == nullptr) {
            m_lastError = kSystemAllocFailed;
        }
        return p;
    }
    // Each pass looks for a free block first. When there is none a chunk is added, and the next
    // pass finds its first block, so a block is handed out in one place only.
    const std::lock_guard<QPR_Mutex> lock(m_mutex);
    for (;;) {
        for (uint32_t i = 0; i < m_entryCount; ++i) {
            if (m_entries[i].inUse == 0) {
                m_entries[i].inUse = 1;
                char* p = m_entries[i].address;
                return p;
            }
        }
        // A chunk is added whole or not at all, because release walks the table in steps of
        // m_blocksPerChunk. With 10 blocks at most and 8 per chunk, the pool stops growing at 8.
        if (m_entryCount >= m_maxBlocks || m_blocksPerChunk == 0 ||
            m_maxBlocks - m_entryCount < m_blocksPerChunk) {
            m_lastError = kPoolFull;
            return nullptr;
        }
        char* chunk = static_cast<char*>(std::malloc(m_chunkSize));
        if (chunk == nullptr) {
            m_lastError = kSystemAllocFailed;
            throw std::bad_alloc();
        }
        for (uint32_t k = 0; k < m_blocksPerChunk; ++k) {
            m_entries[m_entryCount + k] = BlockEntry{chunk + static_cast<size_t>(k) * m_stride, 0};
        }
        m_entryCount += m_blocksPerChunk;
    }
}

void CMemPool::DelAlloc(void* p, uint32_t size) noexcept {
    if (p == nullptr) {
        return;
    }
    if (size != m_blockSize) {
        ::operator delete(p);
        return;
    }
    const std::lock_guard<QPR_Mutex> lock(m_mutex);
    const char* c = static_cast<const char*>(p);
    // Entry first holds the chunk's base address, so the range test needs no separate chunk list.
    // A pointer in no chunk, or one that is not the start of a block, changes nothing.
    for (uint32_t first = 0; m_blocksPerChunk != 0 && first < m_entryCount;
         first += m_blocksPerChunk) {
        const char* chunk = m_entries[first].address;
        if (c < chunk || c >= chunk + m_chunkSize) {
            continue;
        }
        // Binary search of the chunk's entries (ascending addresses).
        uint32_t lo = first;
        uint32_t hi = first + m_blocksPerChunk;
        while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            if (m_entries[mid].address == c) {
                m_entries[mid].inUse = 0;
                break;
            }
            if (m_entries[mid].address < c) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        break;
    }
}

// Frees the chunks even when blocks are still in use, so their users must be done with them. The
// count returns to 0 and the pool can grow again afterwards.
void CMemPool::ReleaseMemory() noexcept {
    const std::lock_guard<QPR_Mutex> lock(m_mutex);
    for (uint32_t first = 0; m_blocksPerChunk != 0 && first < m_entryCount;
         first += m_blocksPerChunk) {
        if (m_entries[first].address == nullptr) {
            break;
        }
        std::free(m_entries[first].address);
        for (uint32_t k = 0; k < m_blocksPerChunk; ++k) {
            m_entries[first + k] = BlockEntry{nullptr, 0};
        }
    }
    m_entryCount = 0;
}

uint32_t CMemPool::GetEntryCount() noexcept {
    const std::lock_guard<QPR_Mutex> lock(m_mutex);
    return m_entryCount;
}

uint32_t CMemPool::GetInUseCount() noexcept {
    const std::lock_guard<QPR_Mutex> lock(m_mutex);
    uint32_t n = 0;
    for (uint32_t i = 0; i < m_entryCount; ++i) {
        // inUse is 0 or 1, so the sum is the number of blocks handed out.
        n += m_entries[i].inUse;
    }
    return n;
}

}  // namespace netsdk
