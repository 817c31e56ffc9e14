// Pieces every splitter of the player shares: the frame assembly buffer, the
// frame header written in front of assembled video frames, the running
// wall-clock date and the little-endian readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <mp/MP_ModuleInterface.h>
#include <xzcp/XZ_CrossPlatform.h>

namespace mp {

// The end mark a splitter is handed when the stream has ended.
inline bool IsStreamEnd(const uint8_t* data, uint32_t length) {
    return data == nullptr && length == MP_STREAM_END;
}

// What opens a splitter's push call: MP_OK when the block is to be split;
// otherwise the call's result, with *remain set (the end of the stream is
// the splitter's end(remain)).
template <typename End>
MP_RESULT OpenSplitCall(const uint8_t* data, uint32_t length, uint32_t* remain, bool* split,
                        End&& end) {
    *split = false;
    if (remain != nullptr && IsStreamEnd(data, length)) return end(remain);
    if (data == nullptr || remain == nullptr) return MP_E_PARA;
    if (length == 0) {
        *remain = 0;
        return MP_E_NEEDMORE;
    }
    *split = true;
    return MP_OK;
}

// A demultiplexer's memory (64-byte aligned) and its making: size(&param)
// and create(&param, handle) say whether they succeeded; param.pMemory gets
// the memory. A failed creation leaves neither memory nor handle.
using DemuxMemory = std::unique_ptr<uint8_t, void (*)(void*)>;
template <typename Param, typename Handle, typename Size, typename Create>
MP_RESULT CreateDemux(Param* param, DemuxMemory* memory, Handle* handle, Size&& size,
                      Create&& create) {
    if (!size(param)) return MP_E_PARA;
    memory->reset(static_cast<uint8_t*>(XZ_Aligned_Malloc(param->nMemoryLength, 64)));
    if (!*memory) return MP_E_MEMORY;
    param->pMemory = memory->get();
    if (!create(param, handle)) {
        memory->reset();
        *handle = nullptr;
        return MP_E_PARA;
    }
    return MP_OK;
}

// A frame being assembled never grows past this: a stream that never closes
// its frames would otherwise take all memory. A frame past it is dropped.
constexpr uint32_t MP_MAX_FRAME_BYTES = 8u << 20;

inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The byte buffer frames are assembled in: 512 KiB at first, grown to what
// is needed and at least twice its size (new bytes 0xFF), never past
// MP_MAX_FRAME_BYTES.
class CFrameBuffer {
public:
    CFrameBuffer() = default;
    ~CFrameBuffer();
    CFrameBuffer(const CFrameBuffer&) = delete;
    CFrameBuffer& operator=(const CFrameBuffer&) = delete;

    // Room for `total` bytes; MP_E_MEMORY when it cannot be had, MP_E_BUFFULL
    // past the cap.
    [[nodiscard]] MP_RESULT Reserve(size_t total);
    uint8_t* Data() const { return m_data; }
    size_t Capacity() const { return m_capacity; }
    void Release();

private:
    uint8_t* m_data = nullptr;
    size_t m_capacity = 0;
};

// The header written in front of a frame that a container carried without
// one: picture type by frame type (I 0x1003, P 0x1004, any other 0x1005),
// version 7, flags 0x15 for standard H.264 and 0 otherwise, QP 15,
// loop-filter mode 2, the payload length.
void WriteFrameBlockHeader(uint8_t* at, uint16_t frameType, uint32_t codec, uint32_t payloadLength);

// Advances a date-time by `ms` milliseconds with the calendar's carries (a
// leap February has 29 days). A negative count changes nothing.
void AdvanceDateTime(_XZ_SYSTEMTIME* t, int64_t ms);

// The running date of a stream's pictures: a key picture brings its own date
// (and fixes the time stamp it stands for); every other picture is dated by
// its time stamp's distance from that key picture. A picture older than its
// key picture keeps the key picture's date.
class CRunningDate {
public:
    void Key(const _XZ_SYSTEMTIME& date, uint32_t timeStamp) {
        m_key = date;
        m_keyStamp = timeStamp;
        m_have = true;
    }
    bool Have() const { return m_have; }
    _XZ_SYSTEMTIME At(uint32_t timeStamp) const;
    void Reset() { *this = CRunningDate{}; }

private:
    _XZ_SYSTEMTIME m_key{};
    uint32_t m_keyStamp = 0;
    bool m_have = false;
};

// SetSkipType of the MPEG-2 and RTP splitters, on their skip bits: type 1
// video (0x1), 2 audio (0x2), 3 private (0x4), 5 resynchronise (0x8); a
// non-zero `on` sets the bit, zero clears it; type 0 with a non-zero `on`
// clears every bit and with zero changes nothing; MP_E_SUPPORT for others.
[[nodiscard]] MP_RESULT SetSkipBits(uint32_t* skip, uint32_t type, uint32_t on);

// Connects an output pin for `codec` unless it is connected for it already
// (`connected` holds the codec connected, -1 for none).
[[nodiscard]] MP_RESULT ConnectOnce(IModule* manager, uint32_t output, uint32_t codec,
                                    int32_t* connected);

// SetDcryptKey of the splitters: type 1 with 128 bits copies the key, type
// 0 removes it; MP_E_SUPPORT for anything else, MP_E_PARA without a record.
[[nodiscard]] MP_RESULT TakeDecryptKey(const _MP_DECRYPT_KEY_* record, uint8_t key[16],
                                       bool* hasKey);

}  // namespace mp
