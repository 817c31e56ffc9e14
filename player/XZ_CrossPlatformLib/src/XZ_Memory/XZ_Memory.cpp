/*
 * Cuts aligned blocks out of larger malloc blocks and wraps the C memory calls. XZ_Aligned_Free
 * finds the heap address in the slot below the block, so it must get a pointer from
 * XZ_Aligned_Malloc or null.
 */
#include <cstdlib>
#include <cstring>

#include <xzcp/XZ_CrossPlatform.h>

namespace {
constexpr size_t kSlot = sizeof(void*);  // room for the heap address in front of the block
}

void* XZ_Aligned_Malloc(size_t length, size_t alignment) noexcept {
    // Lets powers of two through, and 0, which is raised to the slot size below.
    if ((alignment & (alignment - 1)) != 0) return nullptr;
    // The block must be aligned at least as well as the stored pointer.
    const size_t m = alignment < kSlot ? kSlot : alignment;
    if (length > SIZE_MAX - m - kSlot) return nullptr;
    void* heap = std::malloc(length + m + kSlot);
    if (heap == nullptr) return nullptr;
    // With 8-byte pointers, alignment 16 and heap at 1008, start is 1032, block 1024 and the slot
    // 1016. Rounding down loses at most m - 1 bytes, so the slot stays inside the heap block.
    const uintptr_t start = reinterpret_cast<uintptr_t>(heap) + m + kSlot;
    const uintptr_t block = start & ~static_cast<uintptr_t>(m - 1);
    std::memcpy(reinterpret_cast<void*>(block - kSlot), &heap, kSlot);
    return reinterpret_cast<void*>(block);
}

void XZ_Aligned_Free(void* block) noexcept {
    if (block == nullptr) return;
    void* heap = nullptr;
    std::memcpy(&heap, static_cast<char*>(block) - kSlot, kSlot);
    std::free(heap);
}

void* XZ_MemMove(void* dst, const void* src, size_t count) noexcept {
    return std::memmove(dst, src, count);
}
void* XZ_MemoryCopy(void* dst, const void* src, size_t count) noexcept {
    return std::memcpy(dst, src, count);
}
void* XZ_ZeroMemory(void* dst, size_t count) noexcept {
    return std::memset(dst, 0, count);
}
