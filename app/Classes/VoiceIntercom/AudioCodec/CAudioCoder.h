// One direction of one audio codec in fixed frames: Process codes exactly
// GetProcessInDataLen() bytes into GetProcessOutDataLen() bytes. The coder
// owns the codec's memory descriptor and working block.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <codecs/codec_base.h>

namespace orvo::app {

class CAudioCoder {
public:
    virtual ~CAudioCoder();
    CAudioCoder(const CAudioCoder&) = delete;
    CAudioCoder& operator=(const CAudioCoder&) = delete;

    virtual int32_t GetSampleRate() const = 0;
    virtual int32_t GetProcessInDataLen() const = 0;
    virtual int32_t GetProcessOutDataLen() const = 0;
    // The process-out length, or -1 when the codec failed.
    virtual int Process(unsigned char* in, unsigned char* out) = 0;

    // Deletes the coder. Through a pointer that may be null, use the free
    // DestroyCoder below instead.
    void Destory() const;

    // A block of size bytes starting at a multiple of alignment (a power of
    // two), with the raw allocation's address in the pointer slot just
    // before it; null when size or alignment is 0 or memory runs out.
    static void* aligned_malloc(unsigned size, unsigned alignment);
    // Frees a block from aligned_malloc; null does nothing.
    static void aligned_free(void* block);

protected:
    CAudioCoder() = default;

    // The codec's memory query, the working block and the create call;
    // throws std::runtime_error("<call> failed") when a call does not give 1.
    template <typename Param, typename CreateParam>
    void CreateCodec(int32_t (*getMemSize)(Param*, CODEC_MEM_INFO*), const char* getMemSizeName,
                     int32_t (*create)(CreateParam*, CODEC_MEM_INFO*, void**),
                     const char* createName, CreateParam* param) {
        m_pMemInfo = std::make_unique<CODEC_MEM_INFO>();
        if (getMemSize(param, m_pMemInfo.get()) != CODEC_OK)
            throw std::runtime_error(std::string(getMemSizeName) + " failed");
        m_pMemInfo->base = aligned_malloc(m_pMemInfo->size, m_pMemInfo->alignment);
        if (create(param, m_pMemInfo.get(), &m_hCodec) != CODEC_OK)
            throw std::runtime_error(std::string(createName) + " failed");
    }

    uint32_t m_uProcessInLen = 0;
    uint32_t m_uProcessOutLen = 0;
    void* m_hCodec = nullptr;
    std::unique_ptr<CODEC_MEM_INFO> m_pMemInfo;
};

// Destroys a coder; a null pointer does nothing.
inline void DestroyCoder(const CAudioCoder* coder) {
    if (coder) coder->Destory();
}

}  // namespace orvo::app
