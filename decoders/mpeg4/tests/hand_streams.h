// Whole hand-built units used by several suites.
#pragma once

#include <cstdint>
#include <vector>

#include "stream_writer.h"

namespace mp4test {

// An I-VOP unit (with a layer header) whose macroblocks code only DC
// differentials of 0: with the default predictor every sample is 128.
inline std::vector<uint8_t> FlatIVop(uint32_t width, uint32_t height, VolOptions vol = {},
                                     VopOptions vop = {}) {
    StreamWriter w;
    vol.width = width;
    vol.height = height;
    w.Vos();
    w.Vo();
    w.Vol(vol);
    vop.time_bits = static_cast<uint32_t>(StreamWriter::TimeBits(vol.time_resolution));
    vop.interlaced = vol.interlaced;
    w.Vop(vop);
    IntraMb mb;
    mb.interlaced = vol.interlaced;
    const uint32_t mbs = ((width + 15) / 16) * ((height + 15) / 16);
    for (uint32_t i = 0; i < mbs; ++i) {
        w.Mb(mb);
    }
    return w.Finish();
}

}  // namespace mp4test
