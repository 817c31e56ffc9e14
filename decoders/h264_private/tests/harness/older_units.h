// Hand-built frame units of the older syntax generation: a unit header and
// a payload of macroblock bits with no start code.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <xz264/XZ264Decoder.h>
#include "bit_writer.h"

namespace xz264test {

struct OlderUnit {
    uint16_t type = 0x1003;  // 0x1003 I, 0x1004 P, 0x1005 B
    uint32_t flags = 0;
    int8_t qp = 16;
    int8_t lf_mode = 0;
    std::vector<uint8_t> top;     // the frame's or the top field's bits
    std::vector<uint8_t> bottom;  // the bottom field's bits (interlaced)
};

inline std::vector<uint8_t> UnitBytes(const OlderUnit& u) {
    std::vector<uint8_t> out(20, 0);
    std::memcpy(out.data(), &u.type, 2);
    out[2] = 7;
    const int32_t second = u.bottom.empty() ? 0 : static_cast<int32_t>(u.top.size());
    std::memcpy(out.data() + 4, &second, 4);
    std::memcpy(out.data() + 8, &u.flags, 4);
    out[12] = static_cast<uint8_t>(u.qp);
    out[13] = static_cast<uint8_t>(u.lf_mode);
    const uint32_t length = static_cast<uint32_t>(u.top.size() + u.bottom.size());
    std::memcpy(out.data() + 16, &length, 4);
    out.insert(out.end(), u.top.begin(), u.top.end());
    out.insert(out.end(), u.bottom.begin(), u.bottom.end());
    return out;
}

// A group of units, with the padding the bounded entry wants behind it.
inline std::vector<uint8_t> GroupBytes(const std::vector<OlderUnit>& units) {
    std::vector<uint8_t> out;
    for (const OlderUnit& u : units) {
        const std::vector<uint8_t> b = UnitBytes(u);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Macroblock syntax of the older generation.
namespace older {

// I macroblock: intra 4x4 with every pair code 0 (DC where the neighbours
// allow), no residual.
inline void IntraDc(BitWriter& w) {
    w.Ue(0);  // mb_type: intra 4x4
    for (int i = 0; i < 8; ++i) {
        w.Ue(0);
    }
    w.Ue(3);  // coded block pattern 0 (intra column)
}

// P macroblock of 16x16 prediction with a vector difference and a DC level
// of +1 in each of the sixteen luma blocks (or none); `skip` P-skips before it.
inline void InterDc(BitWriter& w, int skip, int dx, int dy, bool residual) {
    w.Ue(static_cast<uint32_t>(skip));
    w.Ue(0);  // mb_type 0: 16x16
    w.Se(dx);
    w.Se(dy);
    if (!residual) {
        w.Ue(0);  // coded block pattern 0 (inter column)
        return;
    }
    w.Ue(11);  // coded block pattern 15 (inter column)
    w.Se(0);   // quantiser delta
    for (int b = 0; b < 16; ++b) {
        w.Bits("010");  // run 0, level +1
        w.Bits("1");
    }
}

}  // namespace older

}  // namespace xz264test
