// The private-stream H.264 decoder (codec 1) behind the video decoder
// wrapper: the splitter hands a whole frame group, the decoder writes its
// pictures in display order into one slot each.
#include <cstring>

#include "ToolModule/ImageProcess/PictureOps.h"
#include "WorkModule/Decoder/XZVDecoder.h"
#include <xz264/XZ264Decoder.h>
#include <xzcp/XZ_CrossPlatform.h>

namespace mp {

namespace {

// Bytes in front of each unit's payload; DecodePrivate reads the flags at offset 8 and the payload
// length at offset 16.
constexpr uint32_t kUnitHeader = 20;
constexpr uint32_t kFlagNoBottom = 0x80;

}  // namespace

// The decoder is asked how much memory it needs, gets a block of that size and is then created in
// it. m_decoderMem is overwritten here without being freed, so an earlier decoder must be released
// before this call.
MP_RESULT CXZVDecoder::CreatePrivate(const VIDEO_FRAME_PARA& para) {
    H264_DEC_PARAM p{};
    p.nDeblockB = 1;
    p.nWidth = static_cast<int32_t>(para.display.nWidth);
    p.nHeight = static_cast<int32_t>(para.display.nHeight);
    p.nInterlaced = para.nInterlace != 0 ? 1 : 0;
    if (H264_GetDecoderMemSize(&p) != 1 || p.nMemLen == 0) return MP_E_PARA;
    const size_t slotSize = Yv12Bytes(para.display.nWidth, para.display.nHeight);
    m_decoderMem = static_cast<uint8_t*>(XZ_Aligned_Malloc(p.nMemLen, 64));
    // The work buffer only grows: a smaller picture size keeps the larger block. Its old content
    // is not carried over.
    if (m_decoderMem != nullptr && m_workSize < slotSize) {
        XZ_Aligned_Free(m_work);
        m_work = static_cast<uint8_t*>(XZ_Aligned_Malloc(slotSize, 64));
        m_workSize = m_work != nullptr ? slotSize : 0;
    }
    if (m_decoderMem == nullptr || m_work == nullptr) {
        ReleaseDecoder();
        return MP_E_MEMORY;
    }
    p.pMemBlock = m_decoderMem;
    void* handle = H264_CreateDecoder(&p);
    if (handle == nullptr) {
        ReleaseDecoder();
        return MP_E_DECODE;
    }
    // An m_dropB of 1 passes 1 and an m_dropB of 2 passes 0, the same limit DecodeMpeg4 applies by
    // itself; 0 leaves the decoder's own setting alone.
    if (m_dropB != 0) (void)H264_SetBDecodeNum(handle, 2 - static_cast<int32_t>(m_dropB));
    m_handle = handle;
    m_codedWidth = para.display.nWidth;
    m_codedHeight = para.display.nHeight;
    m_slotSize = slotSize;
    ++m_creations;
    return MP_OK;
}

// Decodes one frame group with a single decoder call and queues one output per expected picture,
// decoded or not, before HandOn. The early returns for size and memory queue nothing.
MP_RESULT CXZVDecoder::DecodePrivate(const uint8_t* data, uint32_t length,
                                     const VIDEO_FRAME_PARA& para) {
    if (length > MP_VDEC_MAX_UNIT) return MP_E_PARA;
    const size_t need = static_cast<size_t>(length) + MP_VDEC_UNIT_PADDING;
    // Grown only when too small. A failed allocation sets the capacity to 0, so the next group
    // tries again.
    if (m_unitCapacity < need) {
        XZ_Aligned_Free(m_unit);
        m_unit = static_cast<uint8_t*>(XZ_Aligned_Malloc(need, 64));
        m_unitCapacity = m_unit != nullptr ? need : 0;
        if (m_unit == nullptr) return MP_E_MEMORY;
    }
    // The decoder removes emulation prevention in place and reads a little
    // beyond the group.
    std::memcpy(m_unit, data, length);
    // The buffer is reused, so without this the bytes behind a short group would be left over from
    // a longer one.
    std::memset(m_unit + length, 0, MP_VDEC_UNIT_PADDING);

    const bool key = para.display.nType == MP_GROUP_KEY;
    VIDEO_DISPLAY_PARA out = para.display;
    out.nType = MP_OUTPUT_YUV;
    out.nKeyFrame = key ? 1 : 0;
    out.nFlags &= ~1u;
    // Bit 0 was cleared just above, so it follows this group's nInterlace alone and not what the
    // splitter passed.
    if (para.nInterlace != 0) out.nFlags |= 1u;

    // Which units (picture slots) carry both fields: the reference unit goes
    // to the slot behind the B pictures.
    const uint32_t count = para.nBFrameNum + 1;
    bool bothFields[3] = {false, false, false};
    uint32_t at = 0;
    // Runs before the decode because the decoder changes m_unit in place.
    for (uint32_t u = 0; u < count && at + kUnitHeader <= length; ++u) {
        uint32_t flags = 0;
        uint32_t payload = 0;
        std::memcpy(&flags, m_unit + at + 8, 4);
        std::memcpy(&payload, m_unit + at + 16, 4);
        // With count 3, units 0, 1, 2 go to slots 2, 0, 1; a lone reference stays in slot 0.
        const uint32_t slot = u == 0 ? count - 1 : u - 1;
        bothFields[slot] = para.nInterlace != 0 && (flags & kFlagNoBottom) == 0;
        // The loop condition guarantees a whole header, so the subtraction cannot wrap.
        if (payload > length - at - kUnitHeader) break;
        at += kUnitHeader + payload;
    }

    int32_t slots[3] = {-1, -1, -1};
    bool haveSlots = true;
    for (uint32_t k = 0; k < count; ++k) {
        slots[k] = TakeSlot();
        haveSlots = haveSlots && slots[k] >= 0;
    }
    int32_t decoded = 0;
    if (haveSlots) {
        H264_YUV_PICTURE pictures[3] = {};
        const size_t luma = static_cast<size_t>(para.display.nWidth) * para.display.nHeight;
        for (uint32_t k = 0; k < count; ++k) {
            uint8_t* buf = m_slots[static_cast<size_t>(slots[k])].buf;
            // YV12 layout, V before U: at 352x288 the third pointer is at offset 101376 and the
            // second at 126720.
            pictures[k] = H264_YUV_PICTURE{buf, buf + luma * 5 / 4, buf + luma};
        }
        decoded = H264_DecodeBounded(m_handle, m_unit, length, m_groupType, pictures);
    }
    if (decoded > 0) {
        uint8_t* body = nullptr;
        const int32_t marked = H264_GetWatermark(m_handle, &body);
        m_watermark = marked > 0 ? body : nullptr;
        m_watermarkLength = marked > 0 ? marked : 0;
        // Only a key group that decoded ends the wait for a key; other groups leave the flag as it
        // was.
        if (key) m_needKey = false;
    } else {
        m_needKey = true;
    }
    // The decoded pictures in slot order, then empty outputs for the rest of
    // the group so that the renderer keeps the group's timing.
    for (uint32_t k = 0; k < count; ++k) {
        Output o{-1, 0, false, out};
        // With frame number 10, a period of 40 and count 3, the outputs are numbered 10, 11, 12 at
        // 0, 40 and 80 past the group's time.
        o.para.nFrameNum = out.nFrameNum + k;
        o.para.nTimeStamp = out.nTimeStamp + k * m_kept.nFramePeriod;
        if (k < static_cast<uint32_t>(decoded)) {
            o.slot = slots[k];
            o.length = static_cast<uint32_t>(m_slotSize);
            o.fields = bothFields[k];
        } else {
            FreeSlot(slots[k]);
        }
        m_pending.push_back(o);
    }
    return HandOn();
}

}  // namespace mp
