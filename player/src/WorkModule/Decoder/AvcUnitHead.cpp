#include "WorkModule/Decoder/AvcUnitHead.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "WorkModule/Splitter/ParseVideoCodeInfo.h"

namespace mp {

namespace {

// Removes the emulation-prevention bytes (00 00 03).
std::vector<uint8_t> Unescape(const uint8_t* nal, size_t length) {
    std::vector<uint8_t> out;
    out.reserve(length);
    uint32_t zeros = 0;
    for (size_t i = 0; i < length; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        out.push_back(nal[i]);
    }
    return out;
}

// hrd_parameters() of ITU-T H.264 E.1.2, read past.
void SkipHrd(_BITSTREAM* bs) {
    const uint32_t count = XX_read_ue_golomb(bs) + 1;
    if (count > 32) {
        bs->bOverrun = true;  // beyond any legal count
        return;
    }
    XX_read_n_bits(bs, 8);  // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i < count && !bs->bOverrun; ++i) {
        XX_read_ue_golomb(bs);
        XX_read_ue_golomb(bs);
        XX_read_n_bits(bs, 1);
    }
    XX_read_n_bits(bs, 20);  // four 5-bit lengths
}

// One NAL unit of an access unit: where its header byte is, its length and
// whether a four-byte start code led it.
struct Nal {
    size_t offset;
    size_t length;
    uint32_t type;
    bool longStart;
};

// The NAL units behind three- or four-byte start codes, in unit order; with
// `upToSlice` only those up to the first slice, which then runs to the end
// (its bytes are not read).
std::vector<Nal> SplitUnit(const uint8_t* unit, size_t length, bool upToSlice = false) {
    std::vector<Nal> nals;
    size_t i = 0;
    while (i + 3 < length) {
        i = NextStartCode(unit, length, i);
        if (i + 3 >= length) break;
        const bool longStart = i > 0 && unit[i - 1] == 0;
        const size_t start = i + 3;
        const uint32_t type = unit[start] & 0x1Fu;
        if (upToSlice && (type == 1 || type == 5)) {
            nals.push_back(Nal{start, length - start, type, longStart});
            break;
        }
        // A NAL unit cannot hold 00 00 01: the first one ends it (a zero byte
        // before it belongs to the next start code).
        size_t end = NextStartCode(unit, length, start + 1);
        size_t next = end;
        if (end < length && end > start && unit[end - 1] == 0) --end;
        nals.push_back(Nal{start, end - start, type, longStart});
        i = next;
    }
    return nals;
}

// The first unsigned Exp-Golomb fields of a NAL unit's payload after
// `skipBytes` bytes (behind its header byte); false when cut short.
bool ReadLeadingUe(const uint8_t* nal, size_t length, size_t skipBytes, int count,
                   uint32_t* values) {
    if (length < 1 + skipBytes + 1) return false;
    // Three fields of at most 63 bits each lie within the payload's first 24
    // bytes, at most 36 with emulation prevention: a slice is not unescaped
    // whole for them.
    constexpr size_t kLeadingBytes = 64;
    const std::vector<uint8_t> rbsp =
        Unescape(nal + 1 + skipBytes, std::min(length - 1 - skipBytes, kLeadingBytes));
    _BITSTREAM bs;
    BitstreamInit(&bs, rbsp.data(), static_cast<uint32_t>(rbsp.size()));
    for (int i = 0; i < count; ++i) values[i] = XX_read_ue_golomb(&bs);
    return !bs.bOverrun;
}

}  // namespace

MP_RESULT FindSequenceParameterSet(const uint8_t* unit, size_t length, size_t* offset,
                                   size_t* nalLength) {
    if (unit == nullptr || length <= 4) return MP_E_PARA;
    const std::vector<Nal> nals = SplitUnit(unit, length);
    // Parameter sets after the first slice belong to no picture of this unit.
    size_t slice = nals.size();
    for (size_t k = 0; k < nals.size(); ++k) {
        if (nals[k].type == 1 || nals[k].type == 5) {
            slice = k;
            break;
        }
    }
    const Nal* chosen = nullptr;
    for (size_t k = 0; k < slice; ++k) {
        if (nals[k].type == 7) chosen = &nals[k];
    }
    if (chosen == nullptr) {
        // None ahead of the slices: the first one anywhere.
        for (const Nal& n : nals) {
            if (n.type == 7) {
                chosen = &n;
                break;
            }
        }
    }
    if (chosen == nullptr) return MP_E_DECODE;
    // A unit may repeat the sets of the stream before it ahead of its own
    // (a stream spliced at a key picture): the set in force is the one the
    // first slice's picture parameter set names, the last of each id.
    uint32_t head[3];
    if (slice < nals.size() &&
        ReadLeadingUe(unit + nals[slice].offset, nals[slice].length, 0, 3, head)) {
        const uint32_t ppsId = head[2];
        const Nal* pps = nullptr;
        uint32_t ids[2];
        uint32_t spsId = 0;
        for (size_t k = 0; k < slice; ++k) {
            if (nals[k].type == 8 &&
                ReadLeadingUe(unit + nals[k].offset, nals[k].length, 0, 2, ids) &&
                ids[0] == ppsId) {
                pps = &nals[k];
                spsId = ids[1];
            }
        }
        if (pps != nullptr) {
            for (size_t k = 0; k < slice; ++k) {
                // profile_idc, the constraint flags and level_idc come first.
                if (nals[k].type == 7 &&
                    ReadLeadingUe(unit + nals[k].offset, nals[k].length, 3, 1, ids) &&
                    ids[0] == spsId)
                    chosen = &nals[k];
            }
        }
    }
    *offset = chosen->offset;
    *nalLength = chosen->length;
    return MP_OK;
}

namespace {

// Ids the standard allows; sets longer than this are none a decoder takes.
constexpr uint32_t kMaxSpsId = 31;
constexpr uint32_t kMaxPpsId = 255;
constexpr size_t kMaxSetBytes = 4096;

// The id of a sequence set (behind profile_idc, the constraint flags and
// level_idc), or of a picture set with the id of its sequence set.
bool SpsId(const uint8_t* nal, size_t length, uint32_t* id) {
    return ReadLeadingUe(nal, length, 3, 1, id) && *id <= kMaxSpsId;
}

bool PpsIds(const uint8_t* nal, size_t length, uint32_t* ids) {
    return ReadLeadingUe(nal, length, 0, 2, ids) && ids[0] <= kMaxPpsId && ids[1] <= kMaxSpsId;
}

size_t FirstSlice(const std::vector<Nal>& nals) {
    for (size_t k = 0; k < nals.size(); ++k) {
        if (nals[k].type == 1 || nals[k].type == 5) return k;
    }
    return nals.size();
}

}  // namespace

void CAvcParameterSets::Take(const uint8_t* unit, size_t length) {
    for (const Nal& n : SplitUnit(unit, length, true)) {
        const uint8_t* nal = unit + n.offset;
        uint32_t ids[2];
        if (n.length > kMaxSetBytes) continue;
        if (n.type == 7 && SpsId(nal, n.length, ids)) {
            m_sps[ids[0]].assign(nal, nal + n.length);
        } else if (n.type == 8 && PpsIds(nal, n.length, ids)) {
            auto& entry = m_pps[ids[0]];
            entry.first = ids[1];
            entry.second.assign(nal, nal + n.length);
        }
    }
}

bool CAvcParameterSets::InForce(const uint8_t* unit, size_t length, MP_AVC_SETS* sets) const {
    const std::vector<Nal> nals = SplitUnit(unit, length);
    const size_t slice = FirstSlice(nals);
    uint32_t head[3];
    if (slice == nals.size() ||
        !ReadLeadingUe(unit + nals[slice].offset, nals[slice].length, 0, 3, head) ||
        head[2] > kMaxPpsId)
        return false;
    MP_AVC_SETS s;
    s.ppsId = head[2];
    uint32_t ids[2];
    const Nal* pps = nullptr;
    for (size_t k = 0; k < slice; ++k) {
        if (nals[k].type == 8 && PpsIds(unit + nals[k].offset, nals[k].length, ids) &&
            ids[0] == s.ppsId) {
            pps = &nals[k];
            s.spsId = ids[1];
        }
    }
    if (pps != nullptr) {
        s.ppsInUnit = true;
        s.pps.assign(unit + pps->offset, unit + pps->offset + pps->length);
    } else {
        const auto known = m_pps.find(s.ppsId);
        if (known == m_pps.end()) return false;
        s.spsId = known->second.first;
        s.pps = known->second.second;
    }
    const Nal* sps = nullptr;
    for (size_t k = 0; k < slice; ++k) {
        if (nals[k].type == 7 && SpsId(unit + nals[k].offset, nals[k].length, ids) &&
            ids[0] == s.spsId)
            sps = &nals[k];
    }
    if (sps != nullptr) {
        s.spsInUnit = true;
        s.sps.assign(unit + sps->offset, unit + sps->offset + sps->length);
    } else {
        const auto known = m_sps.find(s.spsId);
        if (known == m_sps.end()) return false;
        s.sps = known->second;
    }
    *sets = std::move(s);
    return true;
}

size_t WithSetsInFront(const uint8_t* unit, size_t length, const MP_AVC_SETS& sets, uint8_t* out) {
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    size_t n = 0;
    for (const std::vector<uint8_t>* set : {&sets.sps, &sets.pps}) {
        std::memcpy(out + n, kStart, 4);
        std::memcpy(out + n + 4, set->data(), set->size());
        n += 4 + set->size();
    }
    const std::vector<Nal> nals = SplitUnit(unit, length);
    const size_t slice = FirstSlice(nals);
    auto begin = [&](size_t k) { return nals[k].offset - (nals[k].longStart ? 4 : 3); };
    const size_t lead = nals.empty() ? length : begin(0);
    std::memcpy(out + n, unit, lead);
    n += lead;
    for (size_t k = 0; k < nals.size(); ++k) {
        const size_t from = begin(k);
        const size_t to = k + 1 < nals.size() ? begin(k + 1) : length;
        uint32_t ids[2];
        const uint8_t* nal = unit + nals[k].offset;
        const bool replaced =
            k < slice &&
            ((nals[k].type == 7 && SpsId(nal, nals[k].length, ids) && ids[0] == sets.spsId) ||
             (nals[k].type == 8 && PpsIds(nal, nals[k].length, ids) && ids[0] == sets.ppsId));
        if (replaced) continue;
        std::memcpy(out + n, unit + from, to - from);
        n += to - from;
    }
    return n;
}

size_t DropStaleParameterSets(const uint8_t* unit, size_t length, size_t spsOffset, uint8_t* out) {
    const std::vector<Nal> nals = SplitUnit(unit, length);
    auto begin = [&](size_t k) { return nals[k].offset - (nals[k].longStart ? 4 : 3); };
    size_t n = nals.empty() ? length : begin(0);
    std::memcpy(out, unit, n);
    for (size_t k = 0; k < nals.size(); ++k) {
        const size_t from = begin(k);
        const size_t to = k + 1 < nals.size() ? begin(k + 1) : length;
        const bool parameterSet = nals[k].type == 7 || nals[k].type == 8;
        if (parameterSet && nals[k].offset < spsOffset) continue;
        std::memcpy(out + n, unit + from, to - from);
        n += to - from;
    }
    return n;
}

bool HasIdrSlice(const uint8_t* unit, size_t length) {
    for (size_t i = NextStartCode(unit, length, 0); i + 3 < length;
         i = NextStartCode(unit, length, i + 1)) {
        if ((unit[i + 3] & 0x1F) == 5) return true;
    }
    return false;
}

int ReadReorderDepth(const uint8_t* nal, size_t length) {
    if (nal == nullptr || length < 2 || (nal[0] & 0x1F) != 7) return -1;
    const std::vector<uint8_t> rbsp = Unescape(nal + 1, length - 1);
    _BITSTREAM bs;
    BitstreamInit(&bs, rbsp.data(), static_cast<uint32_t>(rbsp.size()));
    _BITSTREAM* r = &bs;
    H264_SPS_HEAD h;
    if (!ReadH264SpsHead(r, &h) || h.nPocType > 2) return -1;
    // Without B pictures, or with output in decoding order, nothing is held.
    const int unordered = (h.nProfile == 66 || h.nPocType == 2) ? 0 : -1;
    XX_read_n_bits(r, 1);  // direct_8x8_inference_flag
    if (XX_read_n_bits(r, 1) != 0) {
        for (int i = 0; i < 4; ++i) XX_read_ue_golomb(r);  // cropping
    }
    if (r->bOverrun || XX_read_n_bits(r, 1) == 0) return unordered;                       // no VUI
    if (XX_read_n_bits(r, 1) != 0 && XX_read_n_bits(r, 8) == 255) XX_read_n_bits(r, 32);  // aspect
    if (XX_read_n_bits(r, 1) != 0) XX_read_n_bits(r, 1);  // overscan
    if (XX_read_n_bits(r, 1) != 0) {                      // video signal type
        XX_read_n_bits(r, 4);
        if (XX_read_n_bits(r, 1) != 0) XX_read_n_bits(r, 24);
    }
    if (XX_read_n_bits(r, 1) != 0) {  // chroma location
        XX_read_ue_golomb(r);
        XX_read_ue_golomb(r);
    }
    if (XX_read_n_bits(r, 1) != 0) {  // timing
        XX_read_n_bits(r, 32);
        XX_read_n_bits(r, 32);
        XX_read_n_bits(r, 1);
    }
    const uint32_t nalHrd = XX_read_n_bits(r, 1);
    if (nalHrd != 0) SkipHrd(r);
    const uint32_t vclHrd = XX_read_n_bits(r, 1);
    if (vclHrd != 0) SkipHrd(r);
    if (nalHrd != 0 || vclHrd != 0) XX_read_n_bits(r, 1);  // low_delay_hrd_flag
    XX_read_n_bits(r, 1);                                  // pic_struct_present_flag
    if (r->bOverrun || XX_read_n_bits(r, 1) == 0) return unordered;
    XX_read_n_bits(r, 1);  // motion_vectors_over_pic_boundaries_flag
    for (int i = 0; i < 4; ++i) XX_read_ue_golomb(r);
    const uint32_t reorder = XX_read_ue_golomb(r);
    if (r->bOverrun || reorder > 16) return unordered;
    return static_cast<int>(reorder);
}

}  // namespace mp
