/*
 * Tracks whether the last H.264 picture taken is a first field still waiting for its partner. Take
 * walks the NAL units in stream order, stores parameter sets and opens or closes the wait at each
 * picture start; the two query methods compare a slice with the remembered field. Slice headers
 * can be read only through the stored sets, so sets must be passed in before the slices that use
 * them.
 */
#include "WorkModule/Splitter/AvcFieldPairs.h"

#include "WorkModule/Splitter/ParseVideoCodeInfo.h"

namespace mp {

namespace {

// The NAL units of an Annex B extent: from their header byte to the next
// start code.
template <typename F>
void EachNal(const uint8_t* data, size_t length, F&& f) {
    size_t begin = 0;
    bool open = false;
    for (size_t i = NextStartCode(data, length, 0); i < length;
         i = NextStartCode(data, length, i + 3)) {
        // One zero ahead of the next start code is cut off as part of a four-byte code: in 00 00
        // 01 65 88 00 00 00 01 the unit is 65 88. Adjacent start codes give a unit of length 0,
        // which callbacks must expect.
        if (open) f(data + begin, (i > begin && data[i - 1] == 0 ? i - 1 : i) - begin);
        begin = i + 3;
        open = true;
    }
    if (open && begin < length) f(data + begin, length - begin);
}

bool IsSlice(const uint8_t* nal, size_t length) {
    const uint32_t type = length > 0 ? nal[0] & 0x1Fu : 0;
    return type == 1 || type == 5;
}

// first_mb_in_slice is 0 exactly when the payload's first bit is set.
bool StartsPicture(const uint8_t* nal, size_t length) {
    return IsSlice(nal, length) && length > 1 && (nal[1] & 0x80) != 0;
}

}  // namespace

// Reads nal[0] unchecked, so callers skip empty units first.
void CAvcFieldPairs::TakeSet(const uint8_t* nal, size_t length) {
    const uint32_t type = nal[0] & 0x1Fu;
    if (type != 7 && type != 8) return;
    uint8_t rbsp[1024];
    _BITSTREAM bs;
    BitstreamInit(&bs, rbsp, ToRbsp(nal + 1, nal + length, rbsp, sizeof(rbsp)));
    if (type == 8) {
        const uint32_t id = XX_read_ue_golomb(&bs);
        const uint32_t sps = XX_read_ue_golomb(&bs);
        // Damaged or out-of-range sets are dropped and leave the stored ones alone; a valid set
        // replaces an earlier one with the same id.
        if (!bs.bOverrun && id <= 255 && sps <= 31) m_pps[id] = sps;
        return;
    }
    H264_SPS_HEAD h;
    if (!ReadH264SpsHead(&bs, &h) || h.nId > 31 || h.nLog2MaxFrameNum > 16) return;
    m_sps[h.nId] = Seq{h.nLog2MaxFrameNum, h.bSeparatePlanes, h.bFrameMbsOnly};
}

bool CAvcFieldPairs::ReadStart(const uint8_t* nal, size_t length, Start* out) const {
    uint8_t rbsp[32];
    _BITSTREAM bs;
    BitstreamInit(&bs, rbsp, ToRbsp(nal + 1, nal + length, rbsp, sizeof(rbsp)));
    XX_read_ue_golomb(&bs);  // first_mb_in_slice
    XX_read_ue_golomb(&bs);  // slice_type
    // The sequence set is looked up at the slice, not when the picture set arrives, so the two
    // sets may come in either order.
    const auto pps = m_pps.find(XX_read_ue_golomb(&bs));
    if (pps == m_pps.end()) return false;
    const auto sps = m_sps.find(pps->second);
    if (sps == m_sps.end()) return false;
    if (sps->second.separatePlanes) XX_read_n_bits(&bs, 2);  // colour_plane_id
    Start s;
    // The field's width comes from the sequence set: a value of 4 means 4 bits, so frame numbers 0
    // to 15.
    s.frameNum = XX_read_n_bits(&bs, sps->second.log2MaxFrameNum);
    if (!sps->second.frameMbsOnly) {
        s.field = XX_read_n_bits(&bs, 1) != 0;
        if (s.field) s.bottom = XX_read_n_bits(&bs, 1) != 0;
    }
    if (bs.bOverrun) return false;
    *out = s;
    return true;
}

// After a top field with frame_num 7, a bottom field with 7 matches; another top field, or a
// bottom field with 8, does not.
bool CAvcFieldPairs::IsSecondField(const uint8_t* nal, size_t length) const {
    Start s;
    return m_open && StartsPicture(nal, length) && ReadStart(nal, length, &s) && s.field &&
           s.bottom != m_first.bottom && s.frameNum == m_first.frameNum;
}

bool CAvcFieldPairs::Take(const uint8_t* data, size_t length) {
    EachNal(data, length, [this](const uint8_t* nal, size_t n) {
        if (n == 0) return;
        TakeSet(nal, n);
        if (!StartsPicture(nal, n)) return;
        if (IsSecondField(nal, n)) {
            m_open = false;  // the frame is complete
            return;
        }
        Start s;
        // A frame picture or an unreadable start leaves nothing waiting; m_first is then not
        // consulted.
        m_open = ReadStart(nal, n, &s) && s.field;
        m_first = s;
    });
    return m_open;
}

// The first slice decides and later units are skipped. The waiting field is left as it was, so
// Take still has to be given the unit.
bool CAvcFieldPairs::StartsWithSecondField(const uint8_t* data, size_t length) {
    bool second = false;
    bool slice = false;
    EachNal(data, length, [&](const uint8_t* nal, size_t n) {
        if (n == 0 || slice) return;
        TakeSet(nal, n);
        if (IsSlice(nal, n)) {
            slice = true;
            second = IsSecondField(nal, n);
        }
    });
    return second;
}

}  // namespace mp
