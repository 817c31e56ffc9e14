// The CAVLC macroblock layer of the stream generator: one picture (frame or
// field) written slice by slice with random macroblock decisions (skip
// runs, intra 16x16, 4x4 and PCM, P and B partitions down to 4x4, direct
// prediction), with residual blocks of up to three coefficients among the
// first scanning positions.
#pragma once

#include <memory>

#include <testsupport/BitWriter.h>
#include "gen_common.h"

namespace avctest {
namespace gen {

class CavlcPictureCoder {
public:
    // max_qp bounds the QP changes; level_cap_div divides the level cap
    // where scaling matrices weigh coefficients more than the flat one.
    CavlcPictureCoder(Rng* rng, int cols, int rows, int max_qp, int level_cap_div);
    ~CavlcPictureCoder();
    CavlcPictureCoder(const CavlcPictureCoder&) = delete;
    CavlcPictureCoder& operator=(const CavlcPictureCoder&) = delete;

    // The slice data of macroblocks [first, end) after the header, without
    // the trailing bits.
    void Slice(BitWriter* w, int slice, int type, int qp, const int refs[2], int first, int end);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gen
}  // namespace avctest
