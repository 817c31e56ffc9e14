// The header fields that the command-line decoder reads itself: from
// sequence and picture parameter sets and from the start of a slice header,
// enough to pair the fields of a frame, to count picture order and to say
// why the decoder refuses a sequence parameter set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace h264dec {

// Bits of a NAL unit's payload (from behind its header byte) with the
// emulation prevention bytes taken out; reads past the end give zeros and
// mark the reader as overrun.
class Bits {
public:
    Bits(const uint8_t* nal, size_t length);
    uint32_t U(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
        return v;
    }
    uint32_t Ue();
    int32_t Se() {
        const uint32_t k = Ue();
        return (k & 1) != 0 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
    bool Over() const { return m_over; }

private:
    uint32_t Bit() {
        if (m_pos >= m_bytes.size() * 8) {
            m_over = true;
            return 0;
        }
        const uint32_t b = (m_bytes[m_pos / 8] >> (7 - m_pos % 8)) & 1;
        ++m_pos;
        return b;
    }
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
    bool m_over = false;
};

struct SeqFields {
    uint32_t profile = 0;
    uint32_t id = 0;
    uint32_t chromaFormat = 1;
    bool separatePlanes = false;
    uint32_t bitDepthLuma = 8;
    uint32_t bitDepthChroma = 8;
    uint32_t log2MaxFrameNum = 4;
    uint32_t pocType = 0;
    uint32_t log2MaxPocLsb = 4;
    bool deltaAlwaysZero = false;
    int32_t offsetForNonRef = 0;
    int32_t offsetTopToBottom = 0;
    std::vector<int32_t> cycle;  // offset_for_ref_frame
    uint32_t numRefFrames = 0;
    uint32_t widthMbs = 0;
    uint32_t heightMapUnits = 0;
    bool frameMbsOnly = true;
    bool mbaff = false;     // mb_adaptive_frame_field_flag
    bool lossless = false;  // qpprime_y_zero_transform_bypass_flag
};

struct PicFields {
    uint32_t id = 0;
    uint32_t spsId = 0;
    bool bottomFieldPicOrder = false;
    uint32_t sliceGroups = 1;  // num_slice_groups_minus1 + 1
};

// Each from a NAL unit starting at its header byte (emulation prevention
// bytes still in); false for a unit that is cut short or out of range.
[[nodiscard]] bool ReadSeqFields(const uint8_t* nal, size_t length, SeqFields* out);
[[nodiscard]] bool ReadPicFields(const uint8_t* nal, size_t length, PicFields* out);

// The parameter sets of a stream so far, by id, as a later slice finds them.
struct ParameterSets {
    std::map<uint32_t, SeqFields> sps;
    std::map<uint32_t, PicFields> pps;
    // Takes a parameter set NAL unit (from its header byte); other units
    // are ignored.
    void Add(const uint8_t* nal, size_t length);
    // The sets a slice NAL unit names; null when one is missing.
    const SeqFields* SeqOf(const PicFields& pps) const;
};

// The start of a slice header up to bottom_field_flag, with the sets it
// names.
struct SliceStart {
    uint32_t firstMb = 0;
    uint32_t frameNum = 0;
    bool field = false;  // field_pic_flag
    bool bottom = false;
    const SeqFields* sps = nullptr;
    const PicFields* pps = nullptr;
};

// Reads it from a slice NAL unit's bits, leaving the reader behind
// bottom_field_flag; false when a set is missing or the header is cut short.
[[nodiscard]] bool ReadSliceStart(Bits* b, const ParameterSets& sets, SliceStart* out);

}  // namespace h264dec
