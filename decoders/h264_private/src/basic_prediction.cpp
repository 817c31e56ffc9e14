// Intra prediction: the newer generation's (ITU-T H.264 clauses 8.3.1.2,
// 8.3.3 and 8.3.4) and the older generation's three modes, in place in the
// picture; 8x8 blocks through a scratch block.
#include <cstdio>
#include <cstring>

#include "stages.h"

namespace xz264 {

namespace {

// GBK: wrong intra4x4 / intra16x16 prediction mode.
constexpr const char* kWrong4x4 =
    "\xB4\xED\xCE\xF3\xB5\xC4intra4x4\xD4\xA4\xB2\xE2\xC4\xA3\xCA\xBD\xA3\xBA%d\n";
// H264_intra16x16_prediction is its one user; the 8x8 and chroma predictors report a wrong mode
// through kWrong4x4.
constexpr const char* kWrong16x16 =
    "\xB4\xED\xCE\xF3\xB5\xC4intra16x16\xD4\xA4\xB2\xE2\xC4\xA3\xCA\xBD\xA3\xBA%d\n";

// Needed for plane prediction, whose extrapolation can leave 0..255. The other modes output copies
// or rounded averages of samples, which stay in range by themselves.
uint8_t Clip(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The value goes to memset, which keeps its low byte, so v must already lie in 0..255; the callers
// pass a rounded mean of samples or 128.
void Fill(uint8_t* dst, int stride, int size, int v) {
    for (int y = 0; y < size; ++y) {
        std::memset(dst + y * stride, v, static_cast<size_t>(size));
    }
}

// Horizontal (1), vertical (2) and plane (3) prediction of a size x size
// block; a mode whose neighbours are missing writes nothing.
void Directional(uint8_t* dst, int stride, int size, int mode, bool top, bool left) {
    // Read only in the branches that have tested top, since the row above may not hold usable
    // samples otherwise.
    const uint8_t* above = dst - stride;
    if (mode == 1 && left) {
        for (int y = 0; y < size; ++y) {
            // The source sample lies in the column left of the block, so writing in place does not
            // disturb it.
            std::memset(dst + y * stride, dst[y * stride - 1], static_cast<size_t>(size));
        }
    } else if (mode == 2 && top) {
        for (int y = 0; y < size; ++y) {
            std::memcpy(dst + y * stride, above, static_cast<size_t>(size));
        }
    } else if (mode == 3 && top && left) {
        // Plane: 5 (luma) or 34 (chroma) as the gradient factor.
        const int half = size / 2;
        // The factors make both sizes yield the same slope scale. For a row above that rises by 2
        // per column, h is 816 at size 16 and 120 at size 8; (5 * 816 + 32) >> 6 and (34 * 120 +
        // 32) >> 6 both give 64, which is 2 per column after the final shift by 5.
        const int factor = size == 16 ? 5 : 34;
        int h = 0;
        int v = 0;
        // Pairs of samples at equal distance from the centre are weighted by that distance. The
        // last step reaches index -1: at size 16 and i = 7 the pair is above[15] and above[-1], so
        // the top-left corner sample is read too and must be valid whenever top and left are both
        // set.
        for (int i = 0; i < half; ++i) {
            h += (i + 1) * (above[half + i] - above[half - 2 - i]);
            v += (i + 1) * (dst[(half + i) * stride - 1] - dst[(half - 2 - i) * stride - 1]);
        }
        const int a = 16 * (dst[(size - 1) * stride - 1] + above[size - 1]);
        const int b = (factor * h + 32) >> 6;
        const int c = (factor * v + 32) >> 6;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // The offsets are zero at column and row half - 1. With flat neighbours of 100, b
                // and c are 0 and a is 3200, so each output is (3200 + 16) >> 5 = 100.
                dst[y * stride + x] = Clip((a + b * (x - half + 1) + c * (y - half + 1) + 16) >> 5);
            }
        }
    }
}

}  // namespace

void H264_JM90_Intra4x4Prediction(uint8_t* dst, uint8_t*, int mode, int stride, int avail) {
    const bool top = (avail & kAvailTop) != 0;
    const bool left = (avail & kAvailLeft) != 0;
    if (mode < 0 || mode > 8) {
        std::printf(kWrong4x4, mode);
        return;
    }
    // t[1 + i]: the sample above column i (i = -1 is the top-left); l[1 + j]
    // the sample left of row j (j = -1 is the top-left).
    int t[9] = {};
    // Neighbours are gathered into int arrays before the first write to dst. Entries for a missing
    // side stay 0, and the checks below keep them out of the result.
    int l[5] = {};
    if (top) {
        for (int i = 0; i < 4; ++i) {
            t[1 + i] = dst[i - stride];
        }
        for (int i = 4; i < 8; ++i) {
            // Without the top-right block, t[4], which is T(3), stands in for columns 4 to 7, so
            // modes 3 and 7 need only the top flag.
            t[1 + i] = (avail & kAvailTopRight) != 0 ? dst[i - stride] : t[4];
        }
    }
    if (left) {
        for (int j = 0; j < 4; ++j) {
            l[1 + j] = dst[j * stride - 1];
        }
    }
    // The corner is stored in both arrays so that T(-1) and L(-1) agree; it is used by modes 4 to
    // 6 alone, which require both sides.
    if (top && left) {
        t[0] = l[0] = dst[-stride - 1];
    }
    const auto T = [&](int i) { return t[1 + i]; };
    const auto L = [&](int j) { return l[1 + j]; };
    // Mode 2 is in none of the three groups because DC adapts to whichever neighbours exist.
    const bool needs_top = mode == 0 || mode == 3 || mode == 7;
    const bool needs_left = mode == 1 || mode == 8;
    const bool needs_both = mode >= 4 && mode <= 6;
    if ((needs_top && !top) || (needs_left && !left) || (needs_both && !(top && left))) {
        return;
    }
    if (mode == 2) {
        // With T all 10 and L all 20 the mean is (40 + 80 + 4) >> 3 = 15; with the top alone it is
        // (40 + 2) >> 2 = 10; with neither side 128 remains.
        int dc = 128;
        if (top && left) {
            dc = (T(0) + T(1) + T(2) + T(3) + L(0) + L(1) + L(2) + L(3) + 4) >> 3;
        } else if (top) {
            dc = (T(0) + T(1) + T(2) + T(3) + 2) >> 2;
        } else if (left) {
            dc = (L(0) + L(1) + L(2) + L(3) + 2) >> 2;
        }
        Fill(dst, stride, 4, dc);
        return;
    }
    // The directional modes by rows: each output is the two- or three-tap
    // filter F2 or F3 of neighbours along the mode's direction, and rows
    // repeat a diagonal's values shifted by one.
    const auto F2 = [](int a, int b) { return (a + b + 1) >> 1; };
    // The weights sum to 4 and the 2 rounds: F3(10, 20, 40) is 92 >> 2 = 23. Results of F2 and F3
    // never exceed their largest input, so row can narrow to a byte without clipping.
    const auto F3 = [](int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; };
    const auto row = [&](int y, int a, int b, int c, int d) {
        uint8_t* r = dst + y * stride;
        r[0] = static_cast<uint8_t>(a);
        r[1] = static_cast<uint8_t>(b);
        r[2] = static_cast<uint8_t>(c);
        r[3] = static_cast<uint8_t>(d);
    };
    switch (mode) {
        case 0:
            for (int y = 0; y < 4; ++y) {
                row(y, T(0), T(1), T(2), T(3));
            }
            break;
        case 1:
            for (int y = 0; y < 4; ++y) {
                row(y, L(y), L(y), L(y), L(y));
            }
            break;
        case 3: {
            // Down-left: output (x, y) on diagonal x + y.
            int d[7];
            for (int k = 0; k < 6; ++k) {
                d[k] = F3(T(k), T(k + 1), T(k + 2));
            }
            // The seventh diagonal would need a sample beyond T(7), so T(7) is counted again in
            // its place.
            d[6] = F3(T(6), T(7), T(7));
            for (int y = 0; y < 4; ++y) {
                row(y, d[y], d[y + 1], d[y + 2], d[y + 3]);
            }
            break;
        }
        case 4: {
            // Down-right: output (x, y) on diagonal x - y, c[3 + x - y].
            const int c[7] = {F3(L(1), L(2), L(3)),  F3(L(0), L(1), L(2)),  F3(L(-1), L(0), L(1)),
                              F3(L(0), T(-1), T(0)), F3(T(-1), T(0), T(1)), F3(T(0), T(1), T(2)),
                              F3(T(1), T(2), T(3))};
            // The window moves one entry down per row: row 0 takes c[3] to c[6], row 3 takes c[0]
            // to c[3]. The corner-centred c[3] therefore fills the main diagonal.
            for (int y = 0; y < 4; ++y) {
                row(y, c[3 - y], c[4 - y], c[5 - y], c[6 - y]);
            }
            break;
        }
        case 5: {
            // Vertical-right.
            const int a0 = F2(T(-1), T(0)), a1 = F2(T(0), T(1)), a2 = F2(T(1), T(2)),
                      a3 = F2(T(2), T(3));
            const int b0 = F3(L(0), T(-1), T(0)), b1 = F3(T(-1), T(0), T(1)),
                      b2 = F3(T(0), T(1), T(2)), b3 = F3(T(1), T(2), T(3));
            const int c0 = F3(T(-1), L(0), L(1)), c1 = F3(L(0), L(1), L(2));
            // Rows 2 and 3 are rows 0 and 1 moved right by one column, with c0 and c1, taken from
            // the left neighbours, entering at the left edge.
            row(0, a0, a1, a2, a3);
            row(1, b0, b1, b2, b3);
            row(2, c0, a0, a1, a2);
            row(3, c1, b0, b1, b2);
            break;
        }
        case 6: {
            // Horizontal-down: vertical-right mirrored about the diagonal.
            const int a0 = F2(L(-1), L(0)), a1 = F2(L(0), L(1)), a2 = F2(L(1), L(2)),
                      a3 = F2(L(2), L(3));
            const int b0 = F3(T(0), L(-1), L(0)), b1 = F3(L(-1), L(0), L(1)),
                      b2 = F3(L(0), L(1), L(2)), b3 = F3(L(1), L(2), L(3));
            const int c0 = F3(L(-1), T(0), T(1)), c1 = F3(T(0), T(1), T(2));
            // Each row is the one above moved right by two columns, with a new a and b pair
            // entering at the left.
            row(0, a0, b0, c0, c1);
            row(1, a1, b1, a0, b0);
            row(2, a2, b2, a1, b1);
            row(3, a3, b3, a2, b2);
            break;
        }
        case 7: {
            // Vertical-left.
            int p[5];
            int q[5];
            // Even rows come from the two-tap p and odd rows from the three-tap q; five of each
            // are needed because rows 2 and 3 start one entry later. The furthest sample read is
            // T(6).
            for (int i = 0; i < 5; ++i) {
                p[i] = F2(T(i), T(i + 1));
                q[i] = F3(T(i), T(i + 1), T(i + 2));
            }
            row(0, p[0], p[1], p[2], p[3]);
            row(1, q[0], q[1], q[2], q[3]);
            row(2, p[1], p[2], p[3], p[4]);
            row(3, q[1], q[2], q[3], q[4]);
            break;
        }
        // Only mode 8 gets here: the range check, the DC return and the other cases take the rest.
        default: {
            // Horizontal-up: the last left sample beyond the third row.
            const int a0 = F2(L(0), L(1)), a1 = F2(L(1), L(2)), a2 = F2(L(2), L(3));
            const int b0 = F3(L(0), L(1), L(2)), b1 = F3(L(1), L(2), L(3)),
                      b2 = F3(L(2), L(3), L(3));
            const int e = L(3);
            row(0, a0, b0, a1, b1);
            row(1, a1, b1, a2, b2);
            row(2, a2, b2, e, e);
            row(3, e, e, e, e);
            break;
        }
    }
}

void H264_JM20_Intra4x4Prediction(uint8_t* dst, uint8_t* scratch, int mode, int stride, int avail) {
    // DC, vertical and horizontal are the newer generation's modes 2, 0 and 1.
    switch (mode) {
        case 0:
            H264_JM90_Intra4x4Prediction(dst, scratch, 2, stride, avail);
            break;
        case 2:
            H264_JM90_Intra4x4Prediction(dst, scratch, 0, stride, avail);
            break;
        case 4:
            H264_JM90_Intra4x4Prediction(dst, scratch, 1, stride, avail);
            break;
        default:
            // The message carries the caller's own mode number, not the translated one; dst stays
            // unchanged.
            std::printf(kWrong4x4, mode);
            break;
    }
}

namespace {

// A neutral name for the three predictions, as the two generations number them differently:
// vertical is 2 in H264_JM20_Intra8x8Prediction and 0 in H264_JM90_Intra8x8Prediction.
enum class Pred8 { kDc, kVertical, kHorizontal };

// An 8x8 block without filtering of the neighbouring samples.
int Predict8x8(const uint8_t* dst, uint8_t* scratch, Pred8 kind, int stride, int avail) {
    // Neighbours are read from the picture at dst, but the result goes to scratch in rows 16 bytes
    // apart, so the picture itself is not changed here. The return value is 1 when scratch was
    // written and 0 when it was not; after 0 its old contents must not be used as a prediction.
    const bool top = (avail & kAvailTop) != 0;
    const bool left = (avail & kAvailLeft) != 0;
    const uint8_t* above = dst - stride;
    switch (kind) {
        case Pred8::kDc: {
            int st = 0;
            int sl = 0;
            for (int i = 0; i < 8; ++i) {
                // The flag is tested before each read, so a missing side adds 0 and its samples
                // are not touched; the divisor below then matches the 16, 8 or 0 samples summed.
                st += top ? above[i] : 0;
                sl += left ? dst[i * stride - 1] : 0;
            }
            const int dc = top && left ? (st + sl + 8) >> 4
                           : top       ? (st + 4) >> 3
                           : left      ? (sl + 4) >> 3
                                       : 128;
            for (int y = 0; y < 8; ++y) {
                std::memset(scratch + 16 * y, dc, 8);
            }
            return 1;
        }
        case Pred8::kVertical:
            if (!top) {
                return 0;
            }
            for (int y = 0; y < 8; ++y) {
                std::memcpy(scratch + 16 * y, above, 8);
            }
            return 1;
        default:
            if (!left) {
                return 0;
            }
            for (int y = 0; y < 8; ++y) {
                std::memset(scratch + 16 * y, dst[y * stride - 1], 8);
            }
            return 1;
    }
}

}  // namespace

int H264_JM20_Intra8x8Prediction(uint8_t* dst, uint8_t* scratch, int mode, int stride, int avail) {
    switch (mode) {
        case 0:
            return Predict8x8(dst, scratch, Pred8::kDc, stride, avail);
        case 2:
            return Predict8x8(dst, scratch, Pred8::kVertical, stride, avail);
        case 4:
            return Predict8x8(dst, scratch, Pred8::kHorizontal, stride, avail);
        default:
            std::printf(kWrong4x4, mode);
            return 0;
    }
}

// Accepts only modes 0 to 2, unlike the 4x4 predictor with its nine; anything else is reported and
// returns 0 with scratch untouched.
int H264_JM90_Intra8x8Prediction(uint8_t* dst, uint8_t* scratch, int mode, int stride, int avail) {
    switch (mode) {
        case 0:
            return Predict8x8(dst, scratch, Pred8::kVertical, stride, avail);
        case 1:
            return Predict8x8(dst, scratch, Pred8::kHorizontal, stride, avail);
        case 2:
            return Predict8x8(dst, scratch, Pred8::kDc, stride, avail);
        default:
            std::printf(kWrong4x4, mode);
            return 0;
    }
}

// Here 0 is DC, 1 horizontal, 2 vertical and 3 plane, which differs from the 4x4 order of
// vertical, horizontal, DC. Mode numbers must not be passed between the two.
void H264_intra16x16_prediction(uint8_t* dst, int mode, int stride, int avail) {
    const bool top = (avail & kAvailTop) != 0;
    const bool left = (avail & kAvailLeft) != 0;
    const uint8_t* above = dst - stride;
    switch (mode) {
        case 0: {
            int sum = 0;
            for (int i = 0; i < 16; ++i) {
                sum += (top ? above[i] : 0) + (left ? dst[i * stride - 1] : 0);
            }
            // Two sides give 32 samples and a shift by 5, one side gives 16 and a shift by 4.
            const int dc = top && left ? (sum + 16) >> 5 : top || left ? (sum + 8) >> 4 : 128;
            Fill(dst, stride, 16, dc);
            break;
        }
        case 1:
        case 2:
        case 3:
            Directional(dst, stride, 16, mode, top, left);
            break;
        default:
            std::printf(kWrong16x16, mode);
            break;
    }
}

// Handles one 8x8 chroma plane per call, in place, with the same mode numbers as the 16x16
// predictor.
void H264_chroma_intra_prediction(uint8_t* dst, uint8_t*, int stride, int mode, int avail) {
    const bool top = (avail & kAvailTop) != 0;
    const bool left = (avail & kAvailLeft) != 0;
    const uint8_t* above = dst - stride;
    switch (mode) {
        case 0:
            // DC is computed for each 4x4 quadrant from the samples directly above and left of the
            // 8x8 block, which these writes never change, so the quadrant order does not matter.
            for (int by = 0; by < 2; ++by) {
                for (int bx = 0; bx < 2; ++bx) {
                    int st = 0;
                    int sl = 0;
                    for (int i = 0; i < 4; ++i) {
                        st += top ? above[4 * bx + i] : 0;
                        sl += left ? dst[(4 * by + i) * stride - 1] : 0;
                    }
                    int dc = 128;
                    const bool corner = bx == by;
                    // Quadrants on the diagonal average both sides; the top-right one prefers the
                    // row above and the bottom-left one the left column, each being next to that
                    // edge. With 80 above and 40 to the left the four values are 60, 80, 40 and
                    // 60.
                    if (corner && top && left) {
                        dc = (st + sl + 4) >> 3;
                    } else if (bx == 1 && by == 0) {
                        dc = top ? (st + 2) >> 2 : left ? (sl + 2) >> 2 : 128;
                    } else if (bx == 0 && by == 1) {
                        dc = left ? (sl + 2) >> 2 : top ? (st + 2) >> 2 : 128;
                    } else if (top) {
                        // A diagonal quadrant with just one side available ends up here or in the
                        // next branch.
                        dc = (st + 2) >> 2;
                    } else if (left) {
                        dc = (sl + 2) >> 2;
                    }
                    for (int y = 0; y < 4; ++y) {
                        std::memset(dst + (4 * by + y) * stride + 4 * bx, dc, 4);
                    }
                }
            }
            break;
        case 1:
        case 2:
        case 3:
            Directional(dst, stride, 8, mode, top, left);
            break;
        default:
            std::printf(kWrong4x4, mode);
            break;
    }
}

}  // namespace xz264
