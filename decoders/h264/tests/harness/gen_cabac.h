// The CABAC macroblock layer of the stream generator: one picture (frame or
// field) written slice by slice with random macroblock decisions, keeping
// what later macroblocks' contexts need of earlier ones.
#pragma once

#include <memory>

#include <testsupport/BitWriter.h>
#include "gen_common.h"

namespace avctest {
namespace gen {

class CabacPictureCoder {
public:
    // max_qp bounds the QP changes; level_cap_div divides the level cap
    // where scaling matrices weigh coefficients more than the flat one.
    CabacPictureCoder(Rng* rng, int cols, int rows, bool field, bool t8_mode, int max_qp,
                      int level_cap_div);
    ~CabacPictureCoder();
    CabacPictureCoder(const CabacPictureCoder&) = delete;
    CabacPictureCoder& operator=(const CabacPictureCoder&) = delete;

    // The slice data of macroblocks [first, end) after the header.
    void Slice(BitWriter* w, int slice, int type, int qp, int init_idc, const int refs[2],
               int first, int end);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gen
}  // namespace avctest
