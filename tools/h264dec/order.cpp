#include "order.h"

#include <algorithm>
#include <iterator>

namespace h264dec {

namespace {

// Bits of a NAL unit's payload with the emulation prevention bytes taken
// out; reads past the end give zeros and mark the reader as overrun.
class Bits {
public:
    Bits(const uint8_t* nal, size_t length) {
        m_bytes.reserve(length);
        int zeros = 0;
        for (size_t i = 1; i < length; ++i) {
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            m_bytes.push_back(nal[i]);
        }
    }
    uint32_t U(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
        return v;
    }
    uint32_t Ue() {
        int zeros = 0;
        while (Bit() == 0) {
            if (++zeros > 31 || m_over) {
                m_over = true;
                return 0;
            }
        }
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + U(zeros));
    }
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

// profile_idc values whose sets carry chroma_format_idc and the bit depths
// (ITU-T H.264 7.3.2.1.1).
bool HasChromaInfo(uint32_t profile) {
    static constexpr uint32_t kProfiles[] = {100, 110, 122, 244, 44,  83, 86,
                                             118, 128, 138, 139, 134, 135};
    return std::find(std::begin(kProfiles), std::end(kProfiles), profile) != std::end(kProfiles);
}

void SkipScalingList(Bits* b, int size) {
    int last = 8;
    int next = 8;
    for (int j = 0; j < size && !b->Over(); ++j) {
        if (next != 0) next = (last + b->Se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

size_t HeaderAt(const uint8_t* data, const Span& nal) {
    return nal.begin + (data[nal.begin + 2] == 1 ? 3 : 4);
}

}  // namespace

bool ReadSeqFields(const uint8_t* nal, size_t length, SeqFields* out) {
    if (length < 4 || (nal[0] & 0x1F) != 7) return false;
    Bits b(nal, length);
    SeqFields s;
    const uint32_t profile = b.U(8);
    b.U(16);  // constraint flags, level_idc
    s.id = b.Ue();
    if (HasChromaInfo(profile)) {
        s.chromaFormat = b.Ue();
        if (s.chromaFormat == 3) s.separatePlanes = b.U(1) != 0;
        b.Ue();  // bit depths
        b.Ue();
        b.U(1);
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
    b.Ue();  // max_num_ref_frames
    b.U(1);  // gaps_in_frame_num_value_allowed_flag
    b.Ue();  // size
    b.Ue();
    s.frameMbsOnly = b.U(1) != 0;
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
    if (b.Over() || p.id > 255 || p.spsId > 31) return false;
    *out = p;
    return true;
}

void OrderCounter::Forget() {
    *this = OrderCounter();
}

bool OrderCounter::Add(const uint8_t* nal, size_t length, int32_t* poc) {
    if (length < 2) return false;
    const uint32_t type = nal[0] & 0x1F;
    if (type == 7) {
        SeqFields s;
        if (ReadSeqFields(nal, length, &s)) m_sps[s.id] = s;
        return false;
    }
    if (type == 8) {
        PicFields p;
        if (ReadPicFields(nal, length, &p)) m_pps[p.id] = p;
        return false;
    }
    if (type != 1 && type != 5) return false;
    const bool idr = type == 5;
    const uint32_t refIdc = (nal[0] >> 5) & 3;
    Bits b(nal, length);
    b.Ue();  // first_mb_in_slice
    b.Ue();  // slice_type
    const auto pps = m_pps.find(b.Ue());
    if (pps == m_pps.end()) return false;
    const auto found = m_sps.find(pps->second.spsId);
    if (found == m_sps.end()) return false;
    const SeqFields& s = found->second;
    if (s.separatePlanes) b.U(2);
    const uint32_t frameNum = b.U(static_cast<int>(s.log2MaxFrameNum));
    bool field = false;
    bool bottom = false;
    if (!s.frameMbsOnly) {
        field = b.U(1) != 0;
        if (field) bottom = b.U(1) != 0;
    }
    if (idr) b.Ue();  // idr_pic_id
    int64_t top = 0;
    int64_t bot = 0;
    if (s.pocType == 0) {
        const auto lsb = static_cast<int32_t>(b.U(static_cast<int>(s.log2MaxPocLsb)));
        const int32_t delta = pps->second.bottomFieldPicOrder && !field ? b.Se() : 0;
        if (b.Over()) return false;
        if (idr) {
            m_prevMsb = 0;
            m_prevLsb = 0;
        }
        const int32_t max = 1 << s.log2MaxPocLsb;
        int32_t msb = m_prevMsb;
        if (lsb < m_prevLsb && m_prevLsb - lsb >= max / 2) {
            msb = m_prevMsb + max;
        } else if (lsb > m_prevLsb && lsb - m_prevLsb > max / 2) {
            msb = m_prevMsb - max;
        }
        top = int64_t{msb} + lsb;
        bot = field ? top : top + delta;
        if (refIdc != 0) {
            m_prevMsb = msb;
            m_prevLsb = lsb;
        }
    } else {
        int32_t delta[2] = {0, 0};
        if (s.pocType == 1 && !s.deltaAlwaysZero) {
            delta[0] = b.Se();
            if (pps->second.bottomFieldPicOrder && !field) delta[1] = b.Se();
        }
        if (b.Over()) return false;
        const int64_t maxFrameNum = int64_t{1} << s.log2MaxFrameNum;
        int64_t offset = 0;
        if (!idr) {
            offset = m_prevFrameNum > frameNum ? m_prevFrameNumOffset + maxFrameNum
                                               : m_prevFrameNumOffset;
        }
        m_prevFrameNumOffset = offset;
        m_prevFrameNum = frameNum;
        if (s.pocType == 2) {
            const int64_t t = idr ? 0 : 2 * (offset + frameNum) - (refIdc == 0 ? 1 : 0);
            top = bot = t;
        } else {
            const auto n = static_cast<int64_t>(s.cycle.size());
            int64_t abs = n != 0 ? offset + frameNum : 0;
            if (refIdc == 0 && abs > 0) --abs;
            int64_t expected = 0;
            if (abs > 0) {
                int64_t perCycle = 0;
                for (int32_t c : s.cycle) perCycle += c;
                expected = (abs - 1) / n * perCycle;
                for (int64_t i = 0; i <= (abs - 1) % n; ++i)
                    expected += s.cycle[static_cast<size_t>(i)];
            }
            if (refIdc == 0) expected += s.offsetForNonRef;
            if (!field) {
                top = expected + delta[0];
                bot = top + s.offsetTopToBottom + delta[1];
            } else {
                top = expected + delta[0];
                bot = expected + s.offsetTopToBottom + delta[0];
            }
        }
    }
    const int64_t value = field ? (bottom ? bot : top) : std::min(top, bot);
    *poc = static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    return true;
}

bool FindSetInForce(const uint8_t* data, const Span& unit, Span* sps) {
    const std::vector<Span> nals = FindNalUnits(data + unit.begin, unit.end - unit.begin);
    auto at = [&](const Span& n) { return Span{n.begin + unit.begin, n.end + unit.begin}; };
    size_t slice = nals.size();
    for (size_t k = 0; k < nals.size(); ++k) {
        const int type = NalType(data, at(nals[k]));
        if (type == 1 || type == 5) {
            slice = k;
            break;
        }
    }
    const Span* chosen = nullptr;
    for (size_t k = 0; k < slice; ++k) {
        if (NalType(data, at(nals[k])) == 7) chosen = &nals[k];
    }
    if (chosen == nullptr) return false;
    if (slice < nals.size()) {
        // The set the first slice's picture parameter set names.
        const Span s = at(nals[slice]);
        const size_t h = HeaderAt(data, s);
        Bits b(data + h, s.end - h);
        b.Ue();
        b.Ue();
        const uint32_t ppsId = b.Ue();
        bool named = false;
        uint32_t spsId = 0;
        for (size_t k = 0; k < slice && !b.Over(); ++k) {
            const Span p = at(nals[k]);
            const size_t ph = HeaderAt(data, p);
            PicFields f;
            if (NalType(data, p) == 8 && ReadPicFields(data + ph, p.end - ph, &f) &&
                f.id == ppsId) {
                named = true;
                spsId = f.spsId;
            }
        }
        for (size_t k = 0; k < slice && named; ++k) {
            const Span q = at(nals[k]);
            const size_t qh = HeaderAt(data, q);
            SeqFields f;
            if (NalType(data, q) == 7 && ReadSeqFields(data + qh, q.end - qh, &f) && f.id == spsId)
                chosen = &nals[k];
        }
    }
    *sps = at(*chosen);
    return true;
}

std::vector<uint8_t> WithoutStaleSets(const uint8_t* data, const Span& unit, const Span& sps) {
    std::vector<uint8_t> out;
    out.reserve(unit.end - unit.begin);
    const std::vector<Span> nals = FindNalUnits(data + unit.begin, unit.end - unit.begin);
    const size_t first = nals.empty() ? unit.end : nals[0].begin + unit.begin;
    out.insert(out.end(), data + unit.begin, data + first);
    for (size_t k = 0; k < nals.size(); ++k) {
        const Span n{nals[k].begin + unit.begin, nals[k].end + unit.begin};
        const int type = NalType(data, n);
        if ((type == 7 || type == 8) && n.begin < sps.begin) continue;
        out.insert(out.end(), data + n.begin, data + n.end);
    }
    return out;
}

}  // namespace h264dec
