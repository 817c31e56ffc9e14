/*
 * Turns raw NAL units into the header fields the decoder needs. Bits first copies the payload
 * without its emulation prevention bytes, and the readers then consume it strictly in bitstream
 * order, since each field's position depends on those before it. ParameterSets keeps the sets that
 * parse, by id, and ReadSliceStart goes from a slice to its picture set and on to its sequence
 * set, so both must have been added before the slice is read.
 */
#include "syntax.h"

#include <algorithm>
#include <iterator>

namespace h264dec {

namespace {

// profile_idc values whose sets carry chroma_format_idc and the bit depths
// (ITU-T H.264 7.3.2.1.1).
bool HasChromaInfo(uint32_t profile) {
    static constexpr uint32_t kProfiles[] = {100, 110, 122, 244, 44,  83, 86,
                                             118, 128, 138, 139, 134, 135};
    return std::find(std::begin(kProfiles), std::end(kProfiles), profile) != std::end(kProfiles);
}

// Only moves the reader past the list. Once next becomes 0 no more deltas are coded, so the
// remaining rounds read nothing: a first delta of -8 gives 8 - 8 = 0 and ends the reading after
// one code.
void SkipScalingList(Bits* b, int size) {
    int last = 8;
    int next = 8;
    for (int j = 0; j < size && !b->Over(); ++j) {
        // The second modulo keeps the result in 0 to 255 for negative sums: 8 - 10 = -2 becomes
        // 254.
        if (next != 0) next = static_cast<int>(((int64_t{last} + b->Se()) % 256 + 256) % 256);
        last = next == 0 ? last : next;
    }
}

}  // namespace

Bits::Bits(const uint8_t* nal, size_t length) {
    m_bytes.reserve(length);
    int zeros = 0;
    for (size_t i = 1; i < length; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            // Starting the count again keeps a second 03 as data: 00 00 03 03 yields 00 00 03.
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        m_bytes.push_back(nal[i]);
    }
}

uint32_t Bits::Ue() {
    int zeros = 0;
    while (Bit() == 0) {
        // An overrun reader returns zeros forever, so without the m_over test the loop would run
        // on to the 32nd zero.
        if (++zeros > 31 || m_over) {
            m_over = true;
            return 0;
        }
    }
    // For 00100, zeros is 2 and the two bits behind the 1 are 00: 4 - 1 + 0 = 3.
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + U(zeros));
}

bool ReadSeqFields(const uint8_t* nal, size_t length, SeqFields* out) {
    if (length < 4 || (nal[0] & 0x1F) != 7) return false;
    Bits b(nal, length);
    SeqFields s;
    s.profile = b.U(8);
    b.U(16);  // constraint flags, level_idc
    s.id = b.Ue();
    if (HasChromaInfo(s.profile)) {
        s.chromaFormat = b.Ue();
        if (s.chromaFormat == 3) s.separatePlanes = b.U(1) != 0;
        s.bitDepthLuma = b.Ue() + 8;
        s.bitDepthChroma = b.Ue() + 8;
        s.lossless = b.U(1) != 0;
        if (b.U(1) != 0) {
            for (int i = 0; i < (s.chromaFormat != 3 ? 8 : 12) && !b.Over(); ++i) {
                if (b.U(1) != 0) SkipScalingList(&b, i < 6 ? 16 : 64);
            }
        }
    }
    s.log2MaxFrameNum = b.Ue() + 4;
    s.pocType = b.Ue();
    if (s.pocType == 0) {
        s.log2MaxPocLsb = b.Ue() + 4;
    } else if (s.pocType == 1) {
        s.deltaAlwaysZero = b.U(1) != 0;
        s.offsetForNonRef = b.Se();
        s.offsetTopToBottom = b.Se();
        const uint32_t n = b.Ue();
        if (n > 255) return false;
        for (uint32_t i = 0; i < n && !b.Over(); ++i) s.cycle.push_back(b.Se());
    }
    s.numRefFrames = b.Ue();
    b.U(1);  // gaps_in_frame_num_value_allowed_flag
    s.widthMbs = b.Ue() + 1;
    s.heightMapUnits = b.Ue() + 1;
    s.frameMbsOnly = b.U(1) != 0;
    if (!s.frameMbsOnly) s.mbaff = b.U(1) != 0;
    // Overrun is checked once here because reads past the end merely give zeros; *out stays
    // untouched on failure.
    if (b.Over() || s.id > 31 || s.log2MaxFrameNum > 16 || s.pocType > 2 || s.log2MaxPocLsb > 16)
        return false;
    *out = s;
    return true;
}

bool ReadPicFields(const uint8_t* nal, size_t length, PicFields* out) {
    if (length < 2 || (nal[0] & 0x1F) != 8) return false;
    Bits b(nal, length);
    PicFields p;
    p.id = b.Ue();
    p.spsId = b.Ue();
    b.U(1);  // entropy_coding_mode_flag
    p.bottomFieldPicOrder = b.U(1) != 0;
    p.sliceGroups = b.Ue() + 1;
    if (b.Over() || p.id > 255 || p.spsId > 31) return false;
    *out = p;
    return true;
}

void ParameterSets::Add(const uint8_t* nal, size_t length) {
    if (length < 1) return;
    SeqFields s;
    PicFields p;
    // A set that fails to parse leaves an earlier one with the same id in place.
    if ((nal[0] & 0x1F) == 7 && ReadSeqFields(nal, length, &s)) sps[s.id] = s;
    if ((nal[0] & 0x1F) == 8 && ReadPicFields(nal, length, &p)) pps[p.id] = p;
}

const SeqFields* ParameterSets::SeqOf(const PicFields& p) const {
    const auto found = sps.find(p.spsId);
    return found == sps.end() ? nullptr : &found->second;
}

bool ReadSliceStart(Bits* b, const ParameterSets& sets, SliceStart* out) {
    SliceStart s;
    s.firstMb = b->Ue();
    b->Ue();  // slice_type
    const auto pps = sets.pps.find(b->Ue());
    if (pps == sets.pps.end()) return false;
    // Points into the map, so a later Add with the same id changes what this slice start sees.
    s.pps = &pps->second;
    s.sps = sets.SeqOf(pps->second);
    if (s.sps == nullptr) return false;
    if (s.sps->separatePlanes) b->U(2);  // colour_plane_id
    // The width of frame_num comes from the sequence set, which is why both lookups precede this
    // read.
    s.frameNum = b->U(static_cast<int>(s.sps->log2MaxFrameNum));
    if (!s.sps->frameMbsOnly) {
        s.field = b->U(1) != 0;
        if (s.field) s.bottom = b->U(1) != 0;
    }
    if (b->Over()) return false;
    *out = s;
    return true;
}

}  // namespace h264dec
