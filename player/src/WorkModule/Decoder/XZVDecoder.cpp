/*
 * Turns the units of a video stream into pictures that go out in display order. A unit passes
 * parameter checks, then creation of a decoder when size or parameter sets changed, then the gate
 * that waits for a key group, and is decoded into a picture slot. The display order sorts slot
 * numbers, a pending queue holds what may go out, and HandOn empties that queue towards the
 * manager and the decode callback. A slot stays busy from decoding until its picture has been
 * accepted or dropped, which keeps its buffer from being overwritten. A full renderer leaves the
 * queue standing, and a later call resumes it.
 */
#include "WorkModule/Decoder/XZVDecoder.h"

#include <cstring>

#include <avcdec/AVCDecoder.h>
#include <mp4dec/MP4Decoder.h>
#include <xz264/XZ264Decoder.h>
#include "ToolModule/ImageProcess/PictureOps.h"
#include "WorkModule/Decoder/AvcUnitHead.h"
#include <xzcp/XZ_CrossPlatform.h>

namespace mp {

namespace {

constexpr uint32_t kHeaderBytes = sizeof(FRAME_BLOCK_HEADER);
constexpr uint16_t kPictureB = 0x1005;
constexpr uint8_t kDecoderFill = 0xC9;

// Rounds up to whole 16-pixel blocks: 1080 + 15 = 1095, and clearing the low four bits gives 1088,
// while 1088 stays 1088.
uint32_t Align16(uint32_t v) {
    return (v + 15) & ~15u;
}

size_t AlignUp64(size_t v) {
    return (v + 63) & ~static_cast<size_t>(63);
}

}  // namespace

bool ReserveAligned(uint8_t** buf, size_t* capacity, size_t need) {
    if (*buf != nullptr && *capacity >= need) return true;
    // The old buffer goes before the new one is requested, so the two never need memory together.
    // On failure pointer and capacity are left at null and 0, and a later call simply tries again.
    XZ_Aligned_Free(*buf);
    *capacity = 0;
    *buf = static_cast<uint8_t*>(XZ_Aligned_Malloc(AlignUp64(need), 64));
    if (*buf == nullptr) return false;
    *capacity = AlignUp64(need);
    return true;
}

namespace {

// Joins the bytes low one first, independent of host byte order and alignment: 05 followed by 10
// (hex) reads as 0x1005, the value of kPictureB.
uint16_t PictureType(const uint8_t* unit) {
    return static_cast<uint16_t>(unit[0] | (unit[1] << 8));
}

}  // namespace

CXZVDecoder::CXZVDecoder(IModule* manager, uint32_t port, uint32_t codec)
    : m_manager(manager), m_port(port), m_codec(codec) {}

CXZVDecoder::~CXZVDecoder() {
    ReleaseDecoder();
    for (Slot& s : m_slots) XZ_Aligned_Free(s.buf);
    XZ_Aligned_Free(m_work);
    XZ_Aligned_Free(m_unit);
    XZ_Aligned_Free(m_sps);
    XZ_Aligned_Free(m_groupSlots);
}

// Writes to the caller's record as well as checking it: the lowered height is what later steps
// see. A failed check returns before anything is kept, so a bad record does not force a new
// decoder.
MP_RESULT CXZVDecoder::CheckDecPara(VIDEO_FRAME_PARA* para) {
    VIDEO_DISPLAY_PARA& d = para->display;
    if (para->nBFrameNum > 2 || d.nType < MP_GROUP_KEY || d.nType > MP_GROUP_REF_B2 ||
        d.nWidth < 96 || d.nHeight < 64 || d.nWidth > MP_VDEC_MAX_WIDTH ||
        d.nHeight > MP_VDEC_MAX_HEIGHT)
        return MP_E_PARA;
    // Coded heights with 8 lines of padding show 8 lines fewer.
    if (d.nHeight == 608 || d.nHeight == 1088 || d.nHeight == 128) d.nHeight -= 8;
    // The comparison comes after the height was lowered, because m_kept holds the lowered value
    // too. A stream stating 1088 each time is compared as 1080 with 1080 and keeps its decoder.
    if (!m_haveKept || d.nWidth != m_kept.display.nWidth || d.nHeight != m_kept.display.nHeight ||
        para->nInterlace != m_kept.nInterlace)
        m_recreate = true;
    m_kept = *para;
    m_haveKept = true;
    m_groupType = d.nType;
    return MP_OK;
}

// Leaves behind which route the key unit takes in DecodeAvc: with m_keySets.active the stored sets
// are put in front of it, otherwise m_spsOffset tells where its own set starts. Both are reset
// first so that nothing of the previous key unit is carried over.
MP_RESULT CXZVDecoder::ReadSequenceParameterSet(const uint8_t* payload, uint32_t length) {
    m_spsOffset = 0;
    m_keySets.active = false;
    if (length <= 4) return MP_E_PARA;
    // A key unit without its sets (sent once, only ahead of IDR pictures, or
    // out of band) decodes with those received before, by id.
    MP_AVC_SETS& sets = m_keySets.sets;
    // Stored sets are used as soon as the unit lacks either of the two; a unit that brings both is
    // read from its own bytes below.
    if (m_sets.InForce(payload, length, &sets) && !(sets.spsInUnit && sets.ppsInUnit)) {
        m_keySets.active = true;
        return InterpretSequenceParameterSet(sets.sps.data(), sets.sps.size());
    }
    size_t offset = 0;
    size_t nal = 0;
    const MP_RESULT found = FindSequenceParameterSet(payload, length, &offset, &nal);
    if (found != MP_OK) return found;
    m_spsOffset = offset;
    return InterpretSequenceParameterSet(payload + offset, nal);
}

// Works on a copy with zero bytes behind it, as the set may end right at the end of the caller's
// data. Size, reference count and reorder depth are taken over only after the set has parsed and
// its size is in range, so a damaged set leaves the earlier values in force.
MP_RESULT CXZVDecoder::InterpretSequenceParameterSet(const uint8_t* set, size_t nal) {
    if (!ReserveAligned(&m_sps, &m_spsCapacity, nal + MP_VDEC_UNIT_PADDING)) return MP_E_MEMORY;
    std::memcpy(m_sps, set, nal);
    std::memset(m_sps + nal, 0, MP_VDEC_UNIT_PADDING);
    const int depth = ReadReorderDepth(m_sps, nal);
    AVC_SPS_DETAIL detail{};
    AVC_SPS_INFO info{0, 0, &detail};
    if (AVC_InterpretSPS(m_sps, static_cast<int32_t>(nal), &info) != AVC_OK) return MP_E_DECODE;
    if (info.nWidth <= 0 || info.nHeight <= 0 ||
        static_cast<uint32_t>(info.nWidth) > MP_VDEC_MAX_WIDTH ||
        static_cast<uint32_t>(info.nHeight) > MP_VDEC_MAX_HEIGHT)
        return MP_E_DECODE;
    // Only a higher reference count than that of the last set asks for a new decoder; a lower one
    // fits into the existing one.
    if (detail.nNumRefFrames > m_maxRef) m_recreate = true;
    m_maxRef = detail.nNumRefFrames;
    // A decoder decodes the one coded size of its sequence parameter set.
    const auto w = static_cast<uint32_t>(info.nWidth);
    const auto h = static_cast<uint32_t>(info.nHeight);
    if (w != m_spsWidth || h != m_spsHeight) m_recreate = true;
    m_spsWidth = w;
    m_spsHeight = h;
    m_order.SetDepth(depth);
    return MP_OK;
}

// The private decoder is released through its handle before the memory block goes. Picture slots
// are left alone, since pictures decoded earlier may still be waiting to be shown.
void CXZVDecoder::ReleaseDecoder() {
    if (m_codec == MP_VIDEO_PRIVATE_H264) (void)H264_ReleaseDecoder(m_handle);
    XZ_Aligned_Free(m_decoderMem);
    m_decoderMem = nullptr;
    m_handle = nullptr;
    m_slotSize = 0;
}

// Any earlier decoder is gone from here on, even if creation fails. DecodeFrame clears m_recreate
// only on success, so after a failure the next unit that gets that far tries again.
MP_RESULT CXZVDecoder::CreateDecoder(const VIDEO_FRAME_PARA& para) {
    ReleaseDecoder();
    switch (m_codec) {
        case MP_VIDEO_H264:
            break;
        case MP_VIDEO_MPEG4:
            return CreateMpeg4(para);
        case MP_VIDEO_PRIVATE_H264:
            return CreatePrivate(para);
        // The MPEG-2 and Motion JPEG decoders are not part of this player.
        case MP_VIDEO_MPEG2:
        case MP_VIDEO_MJPEG:
            return MP_E_SUPPORT;
        default:
            return MP_E_STATE;
    }
    // The size in the sequence parameter set wins over the one in the unit's record. For 1920x1080
    // the slot is laid out for 1920x1088, that is 1920 * 1088 * 3 / 2 = 3133440 bytes.
    const uint32_t width = Align16(m_spsWidth != 0 ? m_spsWidth : para.display.nWidth);
    const uint32_t height = m_spsHeight != 0 ? m_spsHeight : para.display.nHeight;
    AVC_DEC_PARAM p{nullptr, 0, static_cast<int32_t>(width), static_cast<int32_t>(height),
                    &m_maxRef};
    if (AVC_GetDecoderMemSize(&p) != AVC_OK) return MP_E_DECODE;
    if (p.nMemLen == 0) return MP_E_PARA;
    const size_t slotSize = Yv12Bytes(width, Align16(height));
    if (!ReserveBuffers(p.nMemLen, slotSize)) return MP_E_MEMORY;
    // The fill has to come before AVC_CreateDecoder, which sets up its state in this block.
    std::memset(m_decoderMem, kDecoderFill, p.nMemLen);
    p.pMemBlock = m_decoderMem;
    void* handle = nullptr;
    if (AVC_CreateDecoder(&p, &handle) != AVC_OK || handle == nullptr) {
        ReleaseDecoder();
        return MP_E_DECODE;
    }
    (void)AVC_SetDecWatermark(handle, 1);
    m_handle = handle;
    m_codedWidth = width;
    m_codedHeight = Align16(height);
    m_slotSize = slotSize;
    ++m_creations;
    return MP_OK;
}

// Slots are sized for the display picture here, while m_codedWidth and m_codedHeight hold the
// 16-aligned size the decoder works with.
MP_RESULT CXZVDecoder::CreateMpeg4(const VIDEO_FRAME_PARA& para) {
    const uint32_t width = para.display.nWidth;
    const uint32_t height = para.display.nHeight;
    MP4DEC_PARAM p{};
    p.width = Align16(width);
    p.height = Align16(height);
    p.display_width = width;
    p.display_height = height;
    if (MP4DEC_GetMemSize(&p) != MP4DEC_OK) return MP_E_DECODE;
    if (p.buffer_len == 0) return MP_E_PARA;
    const size_t slotSize = Yv12Bytes(width, height);
    // The decoder writes a group's pictures into three slots side by side.
    if (!ReserveBuffers(p.buffer_len, slotSize) ||
        !ReserveAligned(&m_groupSlots, &m_groupSlotsSize, 3 * slotSize)) {
        ReleaseDecoder();
        return MP_E_MEMORY;
    }
    // The library only states how much memory it needs; the block stays owned by this class and
    // must outlive the handle.
    p.buffer = m_decoderMem;
    void* handle = nullptr;
    if (MP4DEC_Create(&p, &handle) != MP4DEC_OK || handle == nullptr) {
        ReleaseDecoder();
        return MP_E_DECODE;
    }
    (void)MP4DEC_SetBDecodeNum(handle, 2 - static_cast<int32_t>(m_dropB));
    m_handle = handle;
    m_codedWidth = p.width;
    m_codedHeight = p.height;
    m_slotSize = slotSize;
    ++m_creations;
    return MP_OK;
}

// Expects ReleaseDecoder to have run, because m_decoderMem is overwritten without being freed.
// With four slots of which two are busy, the two idle ones are grown and one is added, making five
// with three ready. After the first failed allocation the remaining steps are skipped.
bool CXZVDecoder::ReserveBuffers(uint32_t memLen, size_t slotSize) {
    bool ok = true;
    m_decoderMem = static_cast<uint8_t*>(XZ_Aligned_Malloc(memLen, 64));
    ok = m_decoderMem != nullptr;
    // Three slots of the new size, beside any that still hold pictures to show.
    uint32_t ready = 0;
    for (Slot& s : m_slots) {
        if (!ok || s.busy || ready == MP_VDEC_SLOTS) continue;
        ok = ReserveAligned(&s.buf, &s.capacity, slotSize);
        ++ready;
    }
    while (ok && ready < MP_VDEC_SLOTS) {
        Slot s;
        ok = ReserveAligned(&s.buf, &s.capacity, slotSize);
        if (ok) m_slots.push_back(s);
        ++ready;
    }
    ok = ok && ReserveAligned(&m_work, &m_workSize, slotSize);
    if (!ok) {
        ReleaseDecoder();
        // Busy slots keep their buffers, as their pictures are still to be shown. The idle ones
        // are emptied but stay in the vector, because queued outputs refer to slots by index and
        // removing one would shift the others.
        for (Slot& s : m_slots) {
            if (s.busy) continue;
            XZ_Aligned_Free(s.buf);
            s = Slot{};
        }
        XZ_Aligned_Free(m_work);
        m_work = nullptr;
        m_workSize = 0;
    }
    return ok;
}

// Prefers an idle slot that is already large enough, then regrows an idle smaller one, then adds a
// new one up to the limit. Adding may move the vector's elements, so callers hold the index and
// not a Slot reference. Returns -1 when the limit is reached or memory runs out.
int32_t CXZVDecoder::TakeSlot() {
    int32_t small = -1;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].busy) continue;
        if (m_slots[i].capacity >= m_slotSize) {
            m_slots[i].busy = true;
            return static_cast<int32_t>(i);
        }
        small = static_cast<int32_t>(i);
    }
    if (small < 0) {
        if (m_slots.size() >= MP_VDEC_MAX_SLOTS) return -1;
        m_slots.push_back(Slot{});
        small = static_cast<int32_t>(m_slots.size() - 1);
    }
    Slot& s = m_slots[static_cast<size_t>(small)];
    if (!ReserveAligned(&s.buf, &s.capacity, m_slotSize)) return -1;
    s.busy = true;
    return small;
}

// Accepts -1, the slot of an output without a picture. The buffer stays allocated for the next
// picture.
void CXZVDecoder::FreeSlot(int32_t slot) {
    if (slot >= 0 && static_cast<size_t>(slot) < m_slots.size())
        m_slots[static_cast<size_t>(slot)].busy = false;
}

// Takes three kinds of call: all arguments empty resumes handing on pictures the renderer had no
// room for, MP_STREAM_END without data or record drains what is held, and anything else is a unit
// with its record.
MP_RESULT CXZVDecoder::DecodeFrame(const uint8_t* data, uint32_t length, void* para) {
    if (data == nullptr && length == 0 && para == nullptr) return HandOn();
    if (data == nullptr && length == MP_STREAM_END && para == nullptr) return EndOfStream();
    if (data == nullptr || para == nullptr) return MP_E_PARA;
    auto* v = static_cast<VIDEO_FRAME_PARA*>(para);
    MP_RESULT rc = CheckDecPara(v);
    if (rc != MP_OK) return rc;
    const bool key = m_groupType == MP_GROUP_KEY;
    if (m_codec == MP_VIDEO_H264 || m_codec == MP_VIDEO_MPEG4) {
        // The first test also guards the second: with a length below the header size the unsigned
        // subtraction would wrap round.
        if (length < kHeaderBytes || length - kHeaderBytes > MP_VDEC_MAX_UNIT) return MP_E_PARA;
    }
    if (m_codec == MP_VIDEO_H264) {
        const uint8_t* payload = data + kHeaderBytes;
        const uint32_t n = length - kHeaderBytes;
        // The second field of a held key picture comes under the set of its
        // first field.
        m_keySets.active = false;
        if (key && !(m_heldField.active && m_fields.StartsWithSecondField(payload, n))) {
            rc = ReadSequenceParameterSet(payload, n);
        }
        // Runs for key and other units alike and before rc is looked at, so a unit whose own set
        // could not be read is still passed to the set store.
        m_sets.Take(payload, n);
        if (rc != MP_OK) return rc;
    }
    if (m_handle == nullptr || m_recreate) {
        rc = CreateDecoder(*v);
        if (rc != MP_OK) return rc;
        m_recreate = false;
    }
    // In mode 0 key groups always pass and others only once m_needKey is cleared; mode 1 lets only
    // key groups through and mode 2 nothing.
    const bool refused = key ? m_decodeMode == 2 : (m_needKey || m_decodeMode != 0);
    // A held first field was let through: the unit after it may complete it.
    if (refused && !m_heldField.active) return MP_E_DECODE;
    if (m_codec == MP_VIDEO_MPEG4) return DecodeMpeg4(data, length, *v);
    if (m_codec == MP_VIDEO_PRIVATE_H264) return DecodePrivate(data, length, *v);
    return DecodeAvc(data, length, *v, refused);
}

// First settles a held first field, either by joining it with this unit or by decoding it alone.
// Then it builds this unit in m_unit and either holds it, if it ends with a first field itself, or
// decodes it.
MP_RESULT CXZVDecoder::DecodeAvc(const uint8_t* data, uint32_t length, const VIDEO_FRAME_PARA& para,
                                 bool refused) {
    const bool key = para.display.nType == MP_GROUP_KEY;
    const uint8_t* payload = data + kHeaderBytes;
    uint32_t n = length - kHeaderBytes;
    const size_t held = m_heldField.active ? m_heldField.unit.size() : 0;
    // Room is reserved for the held field, the sets and the payload together, so one reservation
    // covers whichever path follows.
    const size_t sets =
        m_keySets.active ? m_keySets.sets.sps.size() + m_keySets.sets.pps.size() + 8 : 0;
    // The decoder rewrites the unit in place and may read a little past it.
    if (!ReserveAligned(&m_unit, &m_unitCapacity,
                        held + sets + static_cast<size_t>(n) + MP_VDEC_UNIT_PADDING))
        return MP_E_MEMORY;
    if (m_heldField.active) {
        if (m_fields.StartsWithSecondField(payload, n)) {
            // Both fields in one call, under the first field's record.
            std::memcpy(m_unit, m_heldField.unit.data(), held);
            std::memcpy(m_unit + held, payload, n);
            (void)m_fields.Take(payload, n);
            m_heldField.active = false;
            return DecodeAvcUnit(static_cast<uint32_t>(held + n), m_heldField.display,
                                 m_heldField.key, m_heldField.bPicture);
        }
        // The held field is decoded from m_unit as well, so this must finish before the new
        // payload is copied there. A refused unit got this far only to settle the held field and
        // stops here.
        const MP_RESULT rc = DecodeHeldField();
        if (rc != MP_OK || refused) return rc != MP_OK ? rc : MP_E_DECODE;
    }
    if (key && m_keySets.active) {
        n = static_cast<uint32_t>(WithSetsInFront(payload, n, m_keySets.sets, m_unit));
    } else if (key) {
        n = static_cast<uint32_t>(DropStaleParameterSets(payload, n, m_spsOffset, m_unit));
    } else {
        std::memcpy(m_unit, payload, n);
    }
    if (m_fields.Take(payload, length - kHeaderBytes)) {
        m_heldField.active = true;
        // The prepared bytes are stored, not the payload, so sets put in front or dropped need no
        // second pass when the other field arrives.
        m_heldField.unit.assign(m_unit, m_unit + n);
        m_heldField.display = para.display;
        m_heldField.key = key;
        m_heldField.bPicture = PictureType(data) == kPictureB;
        return HandOn();
    }
    return DecodeAvcUnit(n, para.display, key, PictureType(data) == kPictureB);
}

MP_RESULT CXZVDecoder::DecodeHeldField() {
    // Cleared before decoding, so a field that fails is not tried again with the next unit.
    m_heldField.active = false;
    m_fields.Forget();
    const auto n = static_cast<uint32_t>(m_heldField.unit.size());
    if (!ReserveAligned(&m_unit, &m_unitCapacity, static_cast<size_t>(n) + MP_VDEC_UNIT_PADDING))
        return MP_E_MEMORY;
    std::memcpy(m_unit, m_heldField.unit.data(), n);
    return DecodeAvcUnit(n, m_heldField.display, m_heldField.key, m_heldField.bPicture);
}

// Expects the n bytes in m_unit with room for the padding behind them. The search for an IDR slice
// has to come before the decoder call, which rewrites the unit in place. A decoded picture enters
// the display order, a failed one becomes an empty output, and both ways end in HandOn.
MP_RESULT CXZVDecoder::DecodeAvcUnit(uint32_t n, const VIDEO_DISPLAY_PARA& display, bool key,
                                     bool bPicture) {
    // m_unit is reused, so bytes of a longer earlier unit may lie behind this one.
    std::memset(m_unit + n, 0, MP_VDEC_UNIT_PADDING);
    // Only an IDR picture keeps every later picture behind it: the pictures
    // after another I picture (or a recovery point) may be shown before it.
    const bool barrier = key && HasIdrSlice(m_unit, n);

    VIDEO_DISPLAY_PARA out = display;
    out.nType = MP_OUTPUT_YUV;
    out.nKeyFrame = key ? 1 : 0;
    // Bit 0 as the caller set it is discarded; it is set again below only when the decoder reports
    // a non-zero info[0].
    out.nFlags &= ~1u;

    bool decoded = false;
    bool fields = false;
    int32_t info[2] = {0, 0};
    // Without a slot the decoder is not called and info stays zero, so the unit is handled like a
    // failed one and the next key group is awaited.
    const int32_t slot = TakeSlot();
    if (slot >= 0) {
        uint8_t* buf = m_slots[static_cast<size_t>(slot)].buf;
        // The planes are placed for the coded picture, which the decoder never
        // writes beyond; the picture is packed to its output size afterwards.
        const size_t coded = static_cast<size_t>(m_codedWidth) * m_codedHeight;
        AVC_DEC_IO io{};
        // Cr lies before Cb. For a coded 1920x1088 the Y plane takes 2088960 bytes, Cr starts
        // there and Cb starts 522240 bytes later, at 2611200.
        io.pY = buf;
        io.pCr = buf + coded;
        io.pCb = buf + coded + coded / 4;
        io.pStream = m_unit;
        io.nStreamLen = static_cast<int32_t>(n);
        io.pPicInfo = info;
        const AVC_STATUS r = AVC_DecodeOneFrame(m_handle, &io);
        // The decoder is replaced when the next unit arrives, not in the middle of this one.
        if (r == AVC_ERR_NO_BUFFER) m_recreate = true;
        const auto ow = static_cast<uint32_t>(io.nOutWidth);
        const auto oh = static_cast<uint32_t>(io.nOutHeight);
        if (r == AVC_OK && io.nOutWidth > 0 && io.nOutHeight > 0 && ow <= m_codedWidth &&
            oh <= m_codedHeight && ow % 2 == 0 && oh % 2 == 0) {
            decoded = true;
            const size_t a = static_cast<size_t>(ow) * oh;
            // Closes the gap behind a smaller output. For 1920x1080 in 1920x1088, Cr moves from
            // 2088960 to 2073600 and Cb from 2611200 to 2592000. Cr must go first, because the new
            // place of Cb overlaps the old end of Cr at 2607360; source and target overlap too,
            // hence memmove.
            if (a != coded) {
                std::memmove(buf + a, buf + coded, a / 4);
                std::memmove(buf + a + a / 4, buf + coded + coded / 4, a / 4);
            }
            out.nWidth = ow;
            out.nHeight = oh;
            if (info[0] != 0) out.nFlags |= 1u;
            m_missingField = info[1];
            fields = info[0] != 0 && info[1] == 0;
        }
    }
    if (!decoded) {
        FreeSlot(slot);
        // A picture decoded but not shown (ahead of the recovery of a stream
        // joined mid-way, in display order) leaves the later ones sound; a
        // key group so decoded (a recovery point whose pictures are whole
        // only some pictures later) is where they start.
        if (info[1] != 3) {
            m_needKey = true;
        } else if (key) {
            m_needKey = false;
        }
        // An empty output skips the display order and joins the queue directly, as it has no slot
        // to sort.
        m_pending.push_back(Output{-1, 0, false, out});
        return HandOn();
    }
    uint8_t* mark = nullptr;
    const int32_t marked = AVC_GetDecoderWatermark(m_handle, &mark);
    // Cleared first so that a picture without a watermark does not keep the previous one. The
    // pointer refers to the decoder's data and is not copied; a tagged mark of 20 bytes is kept as
    // the 14 bytes after its six-byte head.
    m_watermark = nullptr;
    m_watermarkLength = 0;
    if (marked > 0 && mark != nullptr) {
        const bool tagged =
            marked > 6 && (std::memcmp(mark, "XWMI", 4) == 0 || std::memcmp(mark, "UWMI", 4) == 0);
        m_watermark = tagged ? mark + 6 : mark;
        m_watermarkLength = tagged ? marked - 6 : marked;
    }
    if (key) m_needKey = false;

    const MP_ORDERED_PICTURE picture{static_cast<uint32_t>(slot), out.nTimeStamp, bPicture,
                                     barrier};
    // TakeSlot may have added slots, so the table is brought to the same length. An entry stays
    // valid until its picture goes out, since a busy slot is not given to another picture.
    m_slotRecords.resize(m_slots.size());
    m_slotRecords[static_cast<size_t>(slot)] =
        Output{slot, static_cast<uint32_t>(Yv12Bytes(out.nWidth, out.nHeight)), fields, out};
    m_shown.clear();
    m_order.Add(picture, &m_shown);
    for (const MP_ORDERED_PICTURE& p : m_shown) m_pending.push_back(m_slotRecords[p.slot]);
    return HandOn();
}

// Needs a registered callback and an output with a slot. A picture of two fields is deinterlaced
// into m_work, leaving the slot untouched. The slot is freed right after, so the data is valid
// only during the callback.
void CXZVDecoder::Deliver(const Output& o) {
    const uint8_t* picture = m_slots[static_cast<size_t>(o.slot)].buf;
    const VIDEO_DISPLAY_PARA& p = o.para;
    if (o.fields && m_work != nullptr && m_workSize >= o.length) {
        (void)m_deinterlacer.Process(picture, p.nWidth, p.nHeight, m_work);
        picture = m_work;
    }
    _MP_FRAME_INFO_ info{};
    info.nFormat = MP_OUTPUT_YUV;
    info.nDataLength = o.length;
    info.nFrameNum = p.nFrameNum;
    info.nTimeStamp = p.nTimeStamp;
    info.nFramePeriod = m_kept.nFramePeriod;
    info.nWidth = p.nWidth;
    info.nHeight = p.nHeight;
    info.pData = const_cast<uint8_t*>(picture);
    info.stTime = p.stTime;
    m_callback(m_manager, &info, m_callbackUser, m_port);
}

MP_RESULT CXZVDecoder::HandOn() {
    if (m_pending.empty()) return MP_OK;
    if (!m_connected) {
        // The output is connected when the first entry is ready and stays connected afterwards. If
        // this fails the queue is dropped, so that slots do not stay busy for pictures with
        // nowhere to go.
        const MP_RESULT rc = m_manager->ConnectPin(m_port, MP_OUTPUT_YUV);
        if (rc != MP_OK) {
            DropPictures();
            return rc;
        }
        m_connected = true;
    }
    MP_RESULT last = MP_OK;
    while (!m_pending.empty()) {
        const Output o = m_pending.front();
        const uint8_t* picture = o.slot >= 0 ? m_slots[static_cast<size_t>(o.slot)].buf : nullptr;
        // The standard decoder writes every picture whole into its slot, so
        // the display may keep the slot's buffer and give another for the
        // next picture, unless the decode callback reads the picture after it.
        VIDEO_KEEPABLE_PICTURE record{o.para, nullptr, nullptr};
        record.display.nFlags &= ~MP_DISPLAY_KEEPABLE;
        if (picture != nullptr && m_codec == MP_VIDEO_H264 && m_callback == nullptr) {
            // The display gets the addresses of the slot's own fields, so a buffer it exchanges,
            // with its capacity, is what the next use of the slot finds. These addresses hold only
            // as long as m_slots does not grow.
            Slot& s = m_slots[static_cast<size_t>(o.slot)];
            record.display.nFlags |= MP_DISPLAY_KEEPABLE;
            record.buffer = &s.buf;
            record.capacity = &s.capacity;
        }
        const MP_RESULT rc =
            m_manager->DoOutput(m_port, picture, picture != nullptr ? o.length : 0, &record);
        // The entry stays at the front with its slot busy and is offered again by the next HandOn.
        // The callback comes after this test, so a picture offered twice is still delivered to it
        // once. Other errors are remembered while the queue goes on.
        if (rc == MP_E_BUFFULL) return MP_E_VIDEOHOLD;
        if (rc != MP_OK) last = rc;
        if (picture != nullptr && m_callback != nullptr) Deliver(o);
        FreeSlot(o.slot);
        m_pending.pop_front();
    }
    return last;
}

// The held field is decoded first so that its picture still takes its place in the display order
// before that is flushed. If this returns early, a repeated call goes straight to the flush, since
// the field is no longer held.
MP_RESULT CXZVDecoder::EndOfStream() {
    if (m_heldField.active) {
        const MP_RESULT rc = DecodeHeldField();
        if (rc != MP_OK) return rc;
    }
    // No later unit can bring a picture shown before the held ones.
    m_shown.clear();
    m_order.Flush(&m_shown);
    for (const MP_ORDERED_PICTURE& p : m_shown) m_pending.push_back(m_slotRecords[p.slot]);
    m_shown.clear();
    ReleaseHeldReference();
    return HandOn();
}

// Collects slots from each place that may hold one: the queue, the held MPEG-4 reference and the
// display order. A slot missed here would stay busy and be lost for later pictures.
void CXZVDecoder::DropPictures() {
    m_heldField.active = false;
    m_fields.Forget();
    for (const Output& o : m_pending) FreeSlot(o.slot);
    m_pending.clear();
    if (m_heldRef) FreeSlot(m_heldRefOutput.slot);
    m_heldRef = false;
    m_bSinceRef = 0;
    m_shown.clear();
    m_order.Clear(&m_shown);
    for (const MP_ORDERED_PICTURE& p : m_shown) FreeSlot(static_cast<int32_t>(p.slot));
    m_shown.clear();
}

// Bit 0 allows decoding, bit 2 overrides it with key groups only, and bits 3 and 4 each add one B
// picture to drop. Type 13 (bits 0, 2 and 3) gives mode 1 and one dropped, so a library is told 2
// - 1 = 1. Each call makes the decoder wait for a key group again.
MP_RESULT CXZVDecoder::SetDecodeType(uint32_t type) {
    m_needKey = true;
    m_decodeMode = (type & 1) != 0 ? 0 : 2;
    if ((type & 4) != 0) m_decodeMode = 1;
    const uint32_t drop = ((type >> 3) & 1) + ((type >> 4) & 1);
    if (drop == m_dropB) return MP_OK;
    // Stored before the switch, so a decoder created later still gets the count, as CreateMpeg4
    // does.
    m_dropB = drop;
    switch (m_codec) {
        case MP_VIDEO_H264:
        case MP_VIDEO_MJPEG:
            return MP_OK;
        case MP_VIDEO_MPEG4:
            if (m_handle != nullptr)
                (void)MP4DEC_SetBDecodeNum(m_handle, 2 - static_cast<int32_t>(drop));
            return MP_OK;
        case MP_VIDEO_PRIVATE_H264:
            if (m_handle != nullptr)
                (void)H264_SetBDecodeNum(m_handle, 2 - static_cast<int32_t>(drop));
            return MP_OK;
        // The MPEG-2 decoder that would take the count is not part of this player.
        case MP_VIDEO_MPEG2:
            return MP_E_SUPPORT;
        default:
            return MP_E_STATE;
    }
}

// A null callback turns delivery off. For standard H.264 it also decides whether the display may
// keep slot buffers, which HandOn allows only without a callback.
MP_RESULT CXZVDecoder::RegisterDecodeCB(MP_DECODE_CB callback, void* user) {
    m_callback = callback;
    m_callbackUser = user;
    return MP_OK;
}

// Discards pictures and waits for a key group, but keeps the decoder, the decode mode and the
// parameter sets, so decoding can resume without a new creation.
MP_RESULT CXZVDecoder::ResetDecode() {
    m_needKey = true;
    m_groupType = 0;
    DropPictures();
    return MP_OK;
}

// Goes further than ResetDecode by also forgetting the callback, the B picture setting and what
// was learned about the MPEG-4 picture order.
MP_RESULT CXZVDecoder::ResetModual() {
    m_needKey = true;
    m_groupType = 0;
    m_callback = nullptr;
    m_callbackUser = nullptr;
    m_dropB = 0;
    m_reorder = false;
    m_vopTimeBits = 0;
    DropPictures();
    return MP_OK;
}

}  // namespace mp
