// The MPEG-2 demuxer on any bytes: program or transport stream, one packet
// per call or all through the callback, with every piece read whole.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <mpeg2demux/MPEG2Demux.h>

namespace {

// Reads each payload byte and, where present, the private records, adding them to the counter
// behind user, which the callback and the direct call in the loop share.
void Touch(const _MPEG2_DEMUX_OUTPUT_* piece, void* user) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < piece->nPayloadLength; ++i) sum += piece->pPayload[i];
    if (piece->pPrivate != nullptr)
        sum += piece->pPrivate->pProgram->nYear + piece->pPrivate->pStream->nFlags;
    *static_cast<uint32_t*>(user) += sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const std::vector<uint8_t> stream(data + 1, data + size);
    uint32_t sum = 0;
    // Mode 0x16, for example, picks a program stream with the callback set, and 2 for both the
    // value from bits 2-3 (1 to 4) and the one from bits 4-6 (1 to 8).
    MPEG2_DEMUX_PARAM p{(mode & 1) != 0 ? MPEG2_SYSTEM_TS : MPEG2_SYSTEM_PS,
                        (mode & 2) != 0 ? &Touch : nullptr,
                        &sum,
                        1u + ((mode >> 2) & 3),
                        1u + ((mode >> 4) & 7),
                        nullptr,
                        0};
    if (MPEG2Demux_GetMemSize(&p) != 0) return 0;
    // Sized only after the query above has set nMemoryLength; 64-bit elements keep the block
    // 8-byte aligned, and 20 bytes would give 3 of them.
    std::vector<uint64_t> memory(p.nMemoryLength / 8 + 1);
    p.pMemory = memory.data();
    void* handle = nullptr;
    if (MPEG2Demux_Create(&p, &handle) != 0) return 0;
    size_t at = 0;
    for (int steps = 0; steps < 100000 && at < stream.size(); ++steps) {
        // Copies just the unread bytes on each step, so the vector ends where the data ends.
        const std::vector<uint8_t> offer(stream.begin() + static_cast<ptrdiff_t>(at), stream.end());
        MPEG2_DEMUX_PROCESS rec{offer.data(), static_cast<uint32_t>(offer.size()), 0, nullptr};
        (void)MPEG2Demux_Process(&rec, handle);
        if (rec.pOutput != nullptr) Touch(rec.pOutput, &sum);
        const size_t consumed = offer.size() - rec.nRemainLength;
        // Without progress the same bytes would be offered again until the step limit.
        if (consumed == 0) break;
        at += consumed;
    }
    return 0;
}
