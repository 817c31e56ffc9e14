/*
 * Works out a picture's place in display order from its slice header, and picks the parameter sets
 * that go with an access unit. OrderCounter must be given sets and slices in decoding order,
 * because a count builds on values kept from earlier pictures. FindSetInForce and WithoutStaleSets
 * keep no state; the second takes the span that the first found.
 */
#include "order.h"

#include <algorithm>

namespace h264dec {

namespace {

size_t HeaderAt(const uint8_t* data, const Span& nal) {
    return nal.begin + (data[nal.begin + 2] == 1 ? 3 : 4);
}

}  // namespace

// Drops the parameter sets along with the counts.
void OrderCounter::Forget() {
    *this = OrderCounter();
}

// Writes *poc only when it returns true. A parameter set is stored and gives false as well, so
// false does not always mean a failure.
bool OrderCounter::Add(const uint8_t* nal, size_t length, int32_t* poc) {
    if (length < 2) return false;
    const uint32_t type = nal[0] & 0x1F;
    if (type == 7 || type == 8) {
        m_sets.Add(nal, length);
        return false;
    }
    if (type != 1 && type != 5) return false;
    const bool idr = type == 5;
    const uint32_t refIdc = (nal[0] >> 5) & 3;
    Bits b(nal, length);
    SliceStart start;
    // Leaves b just behind the fields it read; the reads below must keep the order of the slice
    // header.
    if (!ReadSliceStart(&b, m_sets, &start)) return false;
    const SeqFields& s = *start.sps;
    const PicFields& pps = *start.pps;
    m_inDecodingOrder = s.pocType == 2;
    const uint32_t frameNum = start.frameNum;
    const bool field = start.field;
    const bool bottom = start.bottom;
    if (idr) b.Ue();  // idr_pic_id
    int64_t top = 0;
    int64_t bot = 0;
    if (s.pocType == 0) {
        const auto lsb = static_cast<int32_t>(b.U(static_cast<int>(s.log2MaxPocLsb)));
        const int32_t delta = pps.bottomFieldPicOrder && !field ? b.Se() : 0;
        // Tested before the kept values change, so a slice cut short does not disturb the next
        // picture's count.
        if (b.Over()) return false;
        if (idr) {
            m_prevMsb = 0;
            m_prevLsb = 0;
        }
        const int32_t max = 1 << s.log2MaxPocLsb;
        int32_t msb = m_prevMsb;
        // Only the low bits are sent, so a jump of half the range or more is taken as a wrap. With
        // max 16, a previous lsb of 14 and msb of 0, an lsb of 2 gives msb 16 and a count of 18.
        if (lsb < m_prevLsb && m_prevLsb - lsb >= max / 2) {
            msb = m_prevMsb + max;
        } else if (lsb > m_prevLsb && lsb - m_prevLsb > max / 2) {
            msb = m_prevMsb - max;
        }
        top = int64_t{msb} + lsb;
        bot = field ? top : top + delta;
        // Only reference pictures become the base for the next count.
        if (refIdc != 0) {
            m_prevMsb = msb;
            m_prevLsb = lsb;
        }
    } else {
        int32_t delta[2] = {0, 0};
        if (s.pocType == 1 && !s.deltaAlwaysZero) {
            delta[0] = b.Se();
            if (pps.bottomFieldPicOrder && !field) delta[1] = b.Se();
        }
        if (b.Over()) return false;
        const int64_t maxFrameNum = int64_t{1} << s.log2MaxFrameNum;
        int64_t offset = 0;
        if (!idr) {
            // A frame number that falls has wrapped: with 4 bits, 15 followed by 0 adds 16 to the
            // offset.
            offset = m_prevFrameNum > frameNum ? m_prevFrameNumOffset + maxFrameNum
                                               : m_prevFrameNumOffset;
        }
        m_prevFrameNumOffset = offset;
        m_prevFrameNum = frameNum;
        if (s.pocType == 2) {
            // Twice the running frame number, less one for a non-reference picture: with offset 0,
            // frame 3 counts 6 as a reference and 5 otherwise.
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
                // Whole cycles first, then the entries of the one begun. For a cycle of {2, 4} and
                // abs 3 that is 6 + 2 = 8. abs is above 0 only when n is not 0, so the division
                // holds.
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
                // A bottom field has its own slice header, so its delta is the first one; the
                // second is read only for frames.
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
    // Without a slice this stays at the end, and the whole unit is searched for sets.
    size_t slice = nals.size();
    for (size_t k = 0; k < nals.size(); ++k) {
        const int type = NalType(data, at(nals[k]));
        if (type == 1 || type == 5) {
            slice = k;
            break;
        }
    }
    // The fallback: the last sequence parameter set ahead of the slice, kept unless the lookup by
    // id finds one.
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
        // Skips first_mb_in_slice and slice_type to reach the picture parameter set id.
        b.Ue();
        b.Ue();
        const uint32_t ppsId = b.Ue();
        bool named = false;
        uint32_t spsId = 0;
        // Runs on after a match, so a repeated id gives the last set. A picture parameter set from
        // an earlier unit is not seen here, and the fallback then stands.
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
    // Bytes ahead of the first start code are kept; with no NAL unit at all that is the whole
    // unit.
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
