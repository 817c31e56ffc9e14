/*
 * Frees a coder and its working block, and provides the aligned allocation behind that block.
 */
#include "AudioCodec/CAudioCoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace orvo::app {

CAudioCoder::~CAudioCoder() {
    // The working block goes with the coder even when a constructor threw
    // after taking it.
    if (m_pMemInfo) aligned_free(m_pMemInfo->base);
}

void CAudioCoder::Destory() const {
    delete this;
}

void* CAudioCoder::aligned_malloc(unsigned size, unsigned alignment) {
    if (size == 0 || alignment == 0) return nullptr;
    // The extra bytes cover the saved address and the shift. With 8-byte pointers, alignment 16
    // and raw at 0x1000, p moves from 0x1008 to 0x1010 and the slot is at 0x1008.
    auto* raw = static_cast<unsigned char*>(
        std::malloc(static_cast<size_t>(size) + alignment + sizeof(void*)));
    if (!raw) return nullptr;
    unsigned char* p = raw + sizeof(void*);
    while (reinterpret_cast<uintptr_t>(p) & (alignment - 1)) ++p;
    std::memcpy(p - sizeof(void*), &raw, sizeof raw);
    return p;
}

void CAudioCoder::aligned_free(void* block) {
    if (!block) return;
    void* raw = nullptr;
    std::memcpy(&raw, static_cast<unsigned char*>(block) - sizeof(void*), sizeof raw);
    std::free(raw);
}

}  // namespace orvo::app
