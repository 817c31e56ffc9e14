#include "WorkModule/Splitter/AvcFieldPairs.h"

#include <vector>

#include "WorkModule/Splitter/ParseVideoCodeInfo.h"

namespace mp {

namespace {

// The NAL units of an Annex B extent: from their header byte to the next
// start code.
template <typename F>
void EachNal(const uint8_t* data, size_t length, F&& f) {
    size_t begin = 0;
    bool open = false;
    for (size_t i = 0; i + 3 <= length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        if (open) f(data + begin, (i > begin && data[i - 1] == 0 ? i - 1 : i) - begin);
        begin = i + 3;
        open = true;
        i += 2;
    }
    if (open && begin < length) f(data + begin, length - begin);
}

// The payload behind the header byte without its emulation-prevention
// bytes, the first `cap` bytes at most.
std::vector<uint8_t> Payload(const uint8_t* nal, size_t length, size_t cap) {
    std::vector<uint8_t> out;
    uint32_t zeros = 0;
    for (size_t i = 1; i < length && out.size() < cap; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        out.push_back(nal[i]);
    }
    return out;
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

void CAvcFieldPairs::TakeSet(const uint8_t* nal, size_t length) {
    const uint32_t type = nal[0] & 0x1Fu;
    if (type != 7 && type != 8) return;
    const std::vector<uint8_t> rbsp = Payload(nal, length, 1024);
    _BITSTREAM bs;
    BitstreamInit(&bs, rbsp.data(), static_cast<uint32_t>(rbsp.size()));
    if (type == 8) {
        const uint32_t id = XX_read_ue_golomb(&bs);
        const uint32_t sps = XX_read_ue_golomb(&bs);
        if (!bs.bOverrun && id <= 255 && sps <= 31) m_pps[id] = sps;
        return;
    }
    Seq s;
    const uint32_t profile = XX_read_n_bits(&bs, 8);
    XX_read_n_bits(&bs, 16);  // constraint flags, level_idc
    const uint32_t id = XX_read_ue_golomb(&bs);
    if (HasChromaInfo(profile)) {
        const uint32_t chroma = XX_read_ue_golomb(&bs);
        if (chroma == 3) s.separatePlanes = XX_read_n_bits(&bs, 1) != 0;
        XX_read_ue_golomb(&bs);  // bit depths
        XX_read_ue_golomb(&bs);
        XX_read_n_bits(&bs, 1);  // qpprime_y_zero_transform_bypass_flag
        if (XX_read_n_bits(&bs, 1) != 0) {
            for (uint32_t i = 0; i < (chroma != 3 ? 8u : 12u) && !bs.bOverrun; ++i) {
                if (XX_read_n_bits(&bs, 1) != 0) SkipScalingList(&bs, i < 6 ? 16 : 64);
            }
        }
    }
    s.log2MaxFrameNum = XX_read_ue_golomb(&bs) + 4;
    const uint32_t pocType = XX_read_ue_golomb(&bs);
    if (pocType == 0) {
        XX_read_ue_golomb(&bs);
    } else if (pocType == 1) {
        XX_read_n_bits(&bs, 1);
        XX_read_se_golomb(&bs);
        XX_read_se_golomb(&bs);
        const uint32_t cycle = XX_read_ue_golomb(&bs);
        for (uint32_t i = 0; i < cycle && i < 256 && !bs.bOverrun; ++i) XX_read_se_golomb(&bs);
    }
    XX_read_ue_golomb(&bs);  // max_num_ref_frames
    XX_read_n_bits(&bs, 1);  // gaps_in_frame_num_value_allowed_flag
    XX_read_ue_golomb(&bs);  // size
    XX_read_ue_golomb(&bs);
    s.frameMbsOnly = XX_read_n_bits(&bs, 1) != 0;
    if (!bs.bOverrun && id <= 31 && s.log2MaxFrameNum <= 16) m_sps[id] = s;
}

bool CAvcFieldPairs::ReadStart(const uint8_t* nal, size_t length, Start* out) const {
    const std::vector<uint8_t> rbsp = Payload(nal, length, 32);
    _BITSTREAM bs;
    BitstreamInit(&bs, rbsp.data(), static_cast<uint32_t>(rbsp.size()));
    XX_read_ue_golomb(&bs);  // first_mb_in_slice
    XX_read_ue_golomb(&bs);  // slice_type
    const auto pps = m_pps.find(XX_read_ue_golomb(&bs));
    if (pps == m_pps.end()) return false;
    const auto sps = m_sps.find(pps->second);
    if (sps == m_sps.end()) return false;
    if (sps->second.separatePlanes) XX_read_n_bits(&bs, 2);  // colour_plane_id
    Start s;
    s.frameNum = XX_read_n_bits(&bs, sps->second.log2MaxFrameNum);
    if (!sps->second.frameMbsOnly) {
        s.field = XX_read_n_bits(&bs, 1) != 0;
        if (s.field) s.bottom = XX_read_n_bits(&bs, 1) != 0;
    }
    if (bs.bOverrun) return false;
    *out = s;
    return true;
}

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
        m_open = ReadStart(nal, n, &s) && s.field;
        m_first = s;
    });
    return m_open;
}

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
