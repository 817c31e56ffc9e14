// Reconstruction in the reference model: motion compensation with the three
// luma filters, intra prediction, the inverse transforms.
#include <algorithm>
#include <cstring>

#include "model.h"

namespace xzmodel {

namespace {
uint8_t Clip(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}
}  // namespace

// The plane is packed with w as its row stride, so chroma callers pass the halved width and
// height.
uint8_t Model::RefSample(const std::vector<uint8_t>& plane, int w, int h, int x, int y) const {
    // Replicated edges: inside the stored border this equals the bordered
    // copy; further out the fetch position is clamped.
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return plane[static_cast<size_t>(y * w + x)];
}

// Vectors are in quarter samples. The shift rounds down and the mask keeps the fraction positive,
// so mv.x = -1 means one sample left plus 3/4. After a shared fetch, flag 0x02 selects the
// four-tap filters, otherwise 0x01 the six-tap ones, otherwise two taps; 0x02 wins when both are
// set.
void Model::LumaKernel(const Pic& ref, MotionVector mv, uint8_t* dst, int ds) const {
    const int x0 = 16 * mbx_ + (mv.x >> 2);
    const int y0 = 16 * mby_ + (mv.y >> 2);
    const int fx = mv.x & 3, fy = mv.y & 3;
    // The block and every sample a filter reaches, fetched once.
    int win[23][23];
    // The window spans columns x0 - 3 to x0 + 19, so both ends must lie in the picture before the
    // clamp can be dropped. Rows are clamped in either case, through the row pointer.
    const bool inside = x0 - 3 >= 0 && x0 + 19 < W_;
    for (int y = -3; y < 20; ++y) {
        const uint8_t* row = &ref.y[static_cast<size_t>(std::clamp(y0 + y, 0, Hc_ - 1) * W_)];
        int* w = win[y + 3];
        if (inside) {
            // The common case, with no clamp per sample.
            for (int x = 0; x < 23; ++x) {
                w[x] = row[x0 - 3 + x];
            }
        } else {
            for (int x = -3; x < 20; ++x) {
                w[x + 3] = row[std::clamp(x0 + x, 0, W_ - 1)];
            }
        }
    }
    // Takes block coordinates, from -3 to 19 each way, and hides the window's offset of 3.
    auto P = [&](int x, int y) { return win[y + 3][x + 3]; };
    // Whole-sample vectors must leave here: the four-tap code would otherwise use a shift of 0 and
    // compute its rounding term with a shift by -1.
    if (fx == 0 && fy == 0) {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                dst[y * ds + x] = static_cast<uint8_t>(P(x, y));
            }
        }
        return;
    }
    if (flags_ & 0x02) {
        // Indexed by the quarter fraction. The quarter rows sum to 64 and the half row to 16,
        // which the shifts of 6 and 4 undo; row 3 mirrors row 1.
        static const int kTaps[4][4] = {
            {0, 1, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
        static const int kShift[4] = {0, 6, 4, 6};
        const int* tx = kTaps[fx];
        const int* ty = kTaps[fy];
        const int sx = kShift[fx], sy = kShift[fy];
        if (fy == 0) {
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    const int s = tx[0] * P(x - 1, y) + tx[1] * P(x, y) + tx[2] * P(x + 1, y) +
                                  tx[3] * P(x + 2, y);
                    // The horizontal rounding term is one below half, so an exact half rounds
                    // down. At a half position a sum of 40 gives (40 + 7) >> 4 = 2, while the
                    // vertical case below gives (40 + 8) >> 4 = 3.
                    dst[y * ds + x] = Clip((s + (1 << (sx - 1)) - 1) >> sx);
                }
            }
        } else if (fx == 0) {
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    const int s = ty[0] * P(x, y - 1) + ty[1] * P(x, y) + ty[2] * P(x, y + 1) +
                                  ty[3] * P(x, y + 2);
                    dst[y * ds + x] = Clip((s + (1 << (sy - 1))) >> sy);
                }
            }
        } else {
            // The vertical pass once for every column the horizontal taps
            // reach (x - 1 to x + 2), kept at the intermediate precision.
            const int s1 = sx + sy - 7;
            // The first shift leaves exactly 7 bits for the second pass. It is 5 for two quarter
            // fractions and 1 for two halves, so s1 - 1 stays valid. A flat 77 at (1, 1) becomes
            // (4928 + 16) >> 5 = 154, then (9856 + 63) >> 7 = 77.
            int m[16][19];
            for (int y = 0; y < 16; ++y) {
                for (int c = -1; c < 18; ++c) {
                    const int s = ty[0] * P(c, y - 1) + ty[1] * P(c, y) + ty[2] * P(c, y + 1) +
                                  ty[3] * P(c, y + 2);
                    m[y][c + 1] = (s + (1 << (s1 - 1))) >> s1;
                }
            }
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    // Column c is stored at c + 1, so r[0] is the sample at x - 1 and r[1] the one
                    // at x, matching the tap order.
                    const int* r = &m[y][x];
                    dst[y * ds + x] =
                        Clip((tx[0] * r[0] + tx[1] * r[1] + tx[2] * r[2] + tx[3] * r[3] + 63) >> 7);
                }
            }
        }
        return;
    }
    if (flags_ & 0x01) {
        // Full (G), horizontal half (b), vertical half (h) and centre (j)
        // samples over the block and one more row and column; a quarter
        // position averages two of them, a half or full one is one of them
        // (averaged with itself). Each position names its two sources and
        // their offsets, {table, dy, dx} twice (a row per vertical quarter
        // position, a column per horizontal one).
        enum { kG, kB, kH, kJ };
        // For fx = 3, fy = 1 the index is 7: the horizontal half sample of this row is averaged
        // with the vertical half sample one column to the right.
        static const int kPick[16][6] = {
            {kG, 0, 0, kG, 0, 0}, {kG, 0, 0, kB, 0, 0}, {kB, 0, 0, kB, 0, 0}, {kB, 0, 0, kG, 0, 1},
            {kG, 0, 0, kH, 0, 0}, {kB, 0, 0, kH, 0, 0}, {kB, 0, 0, kJ, 0, 0}, {kB, 0, 0, kH, 0, 1},
            {kH, 0, 0, kH, 0, 0}, {kH, 0, 0, kJ, 0, 0}, {kJ, 0, 0, kJ, 0, 0}, {kJ, 0, 0, kH, 0, 1},
            {kH, 0, 0, kG, 1, 0}, {kH, 0, 0, kB, 1, 0}, {kJ, 0, 0, kB, 1, 0}, {kB, 1, 0, kH, 0, 1}};
        const int* pick = kPick[fy * 4 + fx];
        // Only the half-sample tables that the two sources name are filtered; the others stay
        // unset and must not be read.
        bool need[4] = {};
        need[pick[0]] = need[pick[3]] = true;
        // The taps sum to 32, so one pass is scaled back by 5 bits and two passes by 10.
        auto tap6 = [](int a, int b, int c, int d, int e, int f) {
            return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
        };
        int raw[22][17];
        int t[4][17][17];
        // Horizontal sums are kept unrounded and unclipped because the centre samples filter them
        // again vertically. That pass reaches from two rows above to three below each of 17 rows,
        // hence 22 rows from -2 to 19.
        if (need[kB] || need[kJ]) {
            for (int y = -2; y < 20; ++y) {
                for (int x = 0; x < 17; ++x) {
                    raw[y + 2][x] = tap6(P(x - 2, y), P(x - 1, y), P(x, y), P(x + 1, y),
                                         P(x + 2, y), P(x + 3, y));
                }
            }
        }
        for (int y = 0; y < 17; ++y) {
            for (int x = 0; x < 17; ++x) {
                t[kG][y][x] = P(x, y);
            }
        }
        if (need[kB]) {
            for (int y = 0; y < 17; ++y) {
                for (int x = 0; x < 17; ++x) {
                    t[kB][y][x] = Clip((raw[y + 2][x] + 16) >> 5);
                }
            }
        }
        if (need[kH]) {
            for (int y = 0; y < 17; ++y) {
                for (int x = 0; x < 17; ++x) {
                    t[kH][y][x] = Clip((tap6(P(x, y - 2), P(x, y - 1), P(x, y), P(x, y + 1),
                                             P(x, y + 2), P(x, y + 3)) +
                                        16) >>
                                       5);
                }
            }
        }
        if (need[kJ]) {
            for (int y = 0; y < 17; ++y) {
                for (int x = 0; x < 17; ++x) {
                    // raw[y] holds picture row y - 2, so these six entries are centred between
                    // rows y and y + 1. Rounding happens once, after both passes.
                    t[kJ][y][x] = Clip((tap6(raw[y][x], raw[y + 1][x], raw[y + 2][x], raw[y + 3][x],
                                             raw[y + 4][x], raw[y + 5][x]) +
                                        512) >>
                                       10);
                }
            }
        }
        // The tables have 17 rows and columns so that a source offset of 1 still has a sample at
        // the block's last row or column.
        const auto& first = t[pick[0]];
        const auto& second = t[pick[3]];
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                dst[y * ds + x] = static_cast<uint8_t>(
                    (first[y + pick[1]][x + pick[2]] + second[y + pick[4]][x + pick[5]] + 1) >> 1);
            }
        }
        return;
    }
    // Two taps: half samples only; other positions write nothing.
    if ((fx != 0 && fx != 2) || (fy != 0 && fy != 2)) {
        // The caller's buffer keeps its contents here. With flags 0 and vector (1, 0), the
        // interpolation test finds its fill value of 9 again.
        return;
    }
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            int v;
            if (fy == 0) {
                v = (P(x, y) + P(x + 1, y) + 1) >> 1;
            } else if (fx == 0) {
                v = (P(x, y) + P(x, y + 1) + 1) >> 1;
            } else {
                // Each row's pair is rounded first, then the two results are rounded again.
                // Samples 0, 1 over 0, 0 give 1 and 0, then 1, where a single rounded average of
                // the four would give 0.
                v = (((P(x, y) + P(x + 1, y) + 1) >> 1) +
                     ((P(x, y + 1) + P(x + 1, y + 1) + 1) >> 1) + 1) >>
                    1;
            }
            dst[y * ds + x] = static_cast<uint8_t>(v);
        }
    }
}

// The luma vector is used unchanged on planes of half the size, so its units are eighths of a
// chroma sample: 3 fraction bits instead of 2. A component of -1 therefore starts one sample back
// with fraction 7.
void Model::ChromaKernel(const std::vector<uint8_t>& ref, MotionVector mv, uint8_t* dst,
                         int ds) const {
    const int cw = W_ / 2, ch = Hc_ / 2;
    const int x0 = 8 * mbx_ + (mv.x >> 3), y0 = 8 * mby_ + (mv.y >> 3);
    const int xf = mv.x & 7, yf = mv.y & 7;
    // The block and the column and row after it, fetched once.
    int win[9][9];
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 9; ++x) {
            win[y][x] = RefSample(ref, cw, ch, x0 + x, y0 + y);
        }
    }
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const int A = win[y][x];
            const int B = win[y][x + 1];
            const int C = win[y + 1][x];
            const int D = win[y + 1][x + 1];
            // The four weights sum to 64, so the result stays within 0 to 255 without clipping. At
            // fractions (7, 7), A weighs 1 and D weighs 49.
            dst[y * ds + x] = static_cast<uint8_t>(((8 - xf) * (8 - yf) * A + xf * (8 - yf) * B +
                                                    (8 - xf) * yf * C + xf * yf * D + 32) >>
                                                   6);
        }
    }
}

void Model::PredictLuma(bool older, MotionVector mv, uint8_t* luma16) const {
    LumaKernel(pool_[static_cast<size_t>(older ? set_->older : set_->newer)], mv, luma16, 16);
}

// One vector serves all three planes. The buffers are packed blocks, with 16 bytes per luma row
// and 8 per chroma row.
void Model::PredictInter(bool older, MotionVector mv, uint8_t* luma16, uint8_t* cb8, uint8_t* cr8) {
    const Pic& ref = pool_[static_cast<size_t>(older ? set_->older : set_->newer)];
    LumaKernel(ref, mv, luma16, 16);
    ChromaKernel(ref.u, mv, cb8, 8);
    ChromaKernel(ref.v, mv, cr8, 8);
}

namespace {
// One dimension, in place. Sums from the even and odd inputs are combined as mirrored pairs, so 0,
// 64, 0, 0 becomes 64, 32, -32, -64. A lone first input is copied to all four outputs, leaving the
// scaling to TransformAdd.
void Inverse4(int* d) {
    const int e0 = d[0] + d[2], e1 = d[0] - d[2], e2 = (d[1] >> 1) - d[3], e3 = d[1] + (d[3] >> 1);
    d[0] = e0 + e3;
    d[1] = e1 + e2;
    d[2] = e1 - e2;
    d[3] = e0 - e3;
}
// The eight-point counterpart of Inverse4: even inputs form f0, f2, f4 and f6, odd inputs the
// other four, and outputs pair up as 0 with 7, 1 with 6 and so on. All inputs are consumed before
// the first write to d, which allows working in place.
void Inverse8(int* d) {
    const int e0 = d[0] + d[4];
    const int e1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
    const int e2 = d[0] - d[4];
    const int e3 = d[1] + d[7] - d[3] - (d[3] >> 1);
    const int e4 = (d[2] >> 1) - d[6];
    const int e5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
    const int e6 = d[2] + (d[6] >> 1);
    const int e7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    const int f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2);
    const int f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
    d[0] = f0 + f7;
    d[1] = f2 + f5;
    d[2] = f4 + f3;
    d[3] = f6 + f1;
    d[4] = f6 - f1;
    d[5] = f4 - f3;
    d[6] = f2 - f5;
    d[7] = f0 - f7;
}
// Transforms the dequantised block m (m[y][x]) rows first, then columns,
// and adds it to the picture.
template <int N>
void TransformAdd(int (&m)[N][N], uint8_t* dst, int stride) {
    auto pass = [](int* d) {
        if constexpr (N == 4) {
            Inverse4(d);
        } else {
            Inverse8(d);
        }
    };
    // The order of the passes affects the result, because the halvings inside them drop low bits.
    // This pass overwrites m, so the caller's block is used up.
    for (int y = 0; y < N; ++y) {
        pass(m[y]);
    }
    for (int x = 0; x < N; ++x) {
        int col[N];
        for (int y = 0; y < N; ++y) {
            col[y] = m[y][x];
        }
        pass(col);
        for (int y = 0; y < N; ++y) {
            // The residual is rounded and scaled by 64 before it meets the prediction already in
            // the picture; only the sum is clipped. A residual of -32 rounds to 0 and one of -33
            // to -1.
            dst[y * stride + x] = static_cast<uint8_t>(
                std::clamp(dst[y * stride + x] + ((col[y] + 32) >> 6), 0, 255));
        }
    }
}
}  // namespace

// Coefficients are stored column by column, while row holds four multipliers for even y and four
// for odd y. So coef[5] is x = 1, y = 1 and takes row[5].
void Model::IdctAdd4(uint8_t* dst, int stride, int16_t* coef, const int16_t* row) {
    int m[4][4];
    for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 4; ++y) {
            m[y][x] = coef[4 * x + y] * row[4 * (y & 1) + x];
            // Leaves the block zeroed after use. The parser writes only the positions it decodes,
            // so it depends on the rest being zero.
            coef[4 * x + y] = 0;
        }
    }
    TransformAdd(m, dst, stride);
}

void Model::IdctAdd8(uint8_t* dst, int stride, int16_t* coef, const int16_t* row) {
    int m[8][8];
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            // Three sets of eight multipliers serve the eight rows: set 0 for y 0 and 4, set 1 for
            // odd y, set 2 for y 2 and 6. For instance coef[18] is x = 2, y = 2 and is scaled by
            // row[18].
            const int group = (y & 1) ? 1 : ((y & 3) == 0 ? 0 : 2);
            m[y][x] = coef[8 * x + y] * row[8 * group + x];
            coef[8 * x + y] = 0;
        }
    }
    TransformAdd(m, dst, stride);
}

// Handles one component's four 4x4 blocks together because their DC values depend on each other.
// All four are dequantised first, the DCs are mixed and put back, and only then is each block
// transformed and added.
void Model::ChromaIdctAdd(uint8_t* dst, int stride, int16_t* coef, const int16_t* row) {
    int m[4][4][4];
    for (int b = 0; b < 4; ++b) {
        for (int x = 0; x < 4; ++x) {
            for (int y = 0; y < 4; ++y) {
                m[b][y][x] = coef[16 * b + 4 * x + y] * row[4 * (y & 1) + x];
                coef[16 * b + 4 * x + y] = 0;
            }
        }
    }
    const int c0 = m[0][0][0], c1 = m[1][0][0], c2 = m[2][0][0], c3 = m[3][0][0];
    // The entries follow block order: top left, top right, bottom left, bottom right. A lone DC in
    // block 0 spreads equally to all four.
    const int f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
    for (int b = 0; b < 4; ++b) {
        // Division rounds toward zero, and a right shift could not replace it: -65 gives -32,
        // which adds nothing, but shifting would give -33 and lower each sample by one.
        m[b][0][0] = f[b] / 2;
        TransformAdd(m[b], dst + 4 * (b >> 1) * stride + 4 * (b & 1), stride);
    }
}

// Predicts into the packed 16x16 buffer d from the output picture's row above and column to the
// left, which must already be reconstructed. A mode whose neighbours lie outside the picture, or
// an unknown mode, returns false and leaves d untouched.
bool Model::PredictIntra16(int mode, uint8_t* d) const {
    const int st = W_;
    const uint8_t* p = oy_ + static_cast<size_t>(16 * mby_) * static_cast<size_t>(st) + 16 * mbx_;
    const bool top = mby_ > 0, left = mbx_ > 0;
    auto T = [&](int x) { return static_cast<int>(p[x - st]); };
    auto L = [&](int y) { return static_cast<int>(p[y * st - 1]); };
    switch (mode) {
        case 0: {
            // Stays at mid grey when neither neighbour exists, as in the first macroblock. With
            // both, 32 samples are averaged; with one, 16.
            int v = 128;
            int st_ = 0, sl = 0;
            for (int i = 0; i < 16; ++i) {
                st_ += top ? T(i) : 0;
                sl += left ? L(i) : 0;
            }
            if (top && left) {
                v = (st_ + sl + 16) >> 5;
            } else if (top) {
                v = (st_ + 8) >> 4;
            } else if (left) {
                v = (sl + 8) >> 4;
            }
            std::memset(d, v, 256);
            return true;
        }
        case 1:
            if (!left) {
                return false;
            }
            for (int y = 0; y < 16; ++y) {
                std::memset(d + 16 * y, L(y), 16);
            }
            return true;
        case 2:
            if (!top) {
                return false;
            }
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    d[16 * y + x] = static_cast<uint8_t>(T(x));
                }
            }
            return true;
        case 3: {
            if (!top || !left) {
                return false;
            }
            // At i = 7 the index 6 - i is -1, which means the corner sample above and to the left
            // for both gradients. That is why this mode needs both neighbours.
            auto TL = [&](int i) { return i < 0 ? static_cast<int>(p[-st - 1]) : T(i); };
            auto LL = [&](int i) { return i < 0 ? static_cast<int>(p[-st - 1]) : L(i); };
            int H = 0, V = 0;
            for (int i = 0; i < 8; ++i) {
                H += (i + 1) * (T(8 + i) - TL(6 - i));
                V += (i + 1) * (L(8 + i) - LL(6 - i));
            }
            const int a = 16 * (L(15) + T(15));
            // H and V weigh differences across the middle of each edge. A top row rising by 1 per
            // sample, corner included, gives H = 408 and b = 2072 >> 6 = 32, which the final shift
            // by 5 turns back into 1 per sample.
            const int b = (5 * H + 32) >> 6, c = (5 * V + 32) >> 6;
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    d[16 * y + x] = Clip((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
                }
            }
            return true;
        }
        default:
            return false;
    }
}

// Each 4x4 block gets its own average, taken from the macroblock's outer edge even for blocks that
// do not touch it. It cannot fail: missing neighbours fall back to the other edge and then to 128.
bool Model::PredictChromaDc(uint8_t* cb8, uint8_t* cr8) const {
    const int st = W_ / 2;
    const bool top = mby_ > 0, left = mbx_ > 0;
    for (int comp = 0; comp < 2; ++comp) {
        const uint8_t* p =
            (comp ? ov_ : ou_) + static_cast<size_t>(8 * mby_) * static_cast<size_t>(st) + 8 * mbx_;
        uint8_t* d = comp ? cr8 : cb8;
        for (int b = 0; b < 4; ++b) {
            const int xo = 4 * (b & 1), yo = 4 * (b >> 1);
            int sT = 0, sL = 0;
            for (int i = 0; i < 4; ++i) {
                sT += top ? p[xo + i - st] : 0;
                sL += left ? p[(yo + i) * st - 1] : 0;
            }
            int v = 128;
            // The top-left and bottom-right blocks average both edges when they can. The top-right
            // block prefers the samples above and the bottom-left block those to the left, using
            // the other edge only when theirs is missing.
            if ((xo == 0 && yo == 0) || (xo > 0 && yo > 0)) {
                if (top && left) {
                    v = (sT + sL + 4) >> 3;
                } else if (left) {
                    v = (sL + 2) >> 2;
                } else if (top) {
                    v = (sT + 2) >> 2;
                }
            } else if (xo > 0) {
                v = top ? (sT + 2) >> 2 : (left ? (sL + 2) >> 2 : 128);
            } else {
                v = left ? (sL + 2) >> 2 : (top ? (sT + 2) >> 2 : 128);
            }
            for (int y = 0; y < 4; ++y) {
                std::memset(d + 8 * (yo + y) + xo, v, 4);
            }
        }
    }
    return true;
}

// Predicts an n by n block, n being 4 or 8, directly in the picture. Mode 0 averages, 2 copies the
// row above and 4 extends the left column, so the numbers differ from those of PredictIntra16. On
// false the block is unchanged.
bool Model::PredictIntraSmall(uint8_t* p, int st, int n, int mode, bool top, bool left) {
    switch (mode) {
        case 0: {
            int sT = 0, sL = 0;
            for (int i = 0; i < n; ++i) {
                sT += top ? p[i - st] : 0;
                sL += left ? p[i * st - 1] : 0;
            }
            // The base-2 logarithm of n. With both edges there are 2n samples, so n is the
            // rounding half and the shift is one larger: (sum + 4) >> 3 for n = 4.
            const int sh = n == 4 ? 2 : 3;
            int v = 128;
            if (top && left) {
                v = (sT + sL + n) >> (sh + 1);
            } else if (top) {
                v = (sT + n / 2) >> sh;
            } else if (left) {
                v = (sL + n / 2) >> sh;
            }
            for (int y = 0; y < n; ++y) {
                std::memset(p + y * st, v, static_cast<size_t>(n));
            }
            return true;
        }
        case 2:
            if (!top) {
                return false;
            }
            for (int y = 0; y < n; ++y) {
                std::memcpy(p + y * st, p - st, static_cast<size_t>(n));
            }
            return true;
        case 4:
            if (!left) {
                return false;
            }
            for (int y = 0; y < n; ++y) {
                std::memset(p + y * st, p[y * st - 1], static_cast<size_t>(n));
            }
            return true;
        default:
            return false;
    }
}

// Small blocks are predicted and completed one at a time, since later blocks predict from the
// finished samples of earlier ones. Raster order is enough because only the block above and the
// block to the left are used. Chroma follows in the same way for each intra type.
void Model::ReconIntra(MbSyntax& s) {
    const int st = W_;
    uint8_t* py = oy_ + static_cast<size_t>(16 * mby_) * static_cast<size_t>(st) + 16 * mbx_;
    const bool top = mby_ > 0, left = mbx_ > 0;
    const size_t mb = static_cast<size_t>(mby_ * (W_ / 16) + mbx_);
    if (s.type == 9 && (flags_ & 0x08)) {
        for (int q = 0; q < 4; ++q) {
            const int qx = q & 1, qy = q >> 1;
            uint8_t* d = py + 8 * qy * st + 8 * qx;
            (void)PredictIntraSmall(d, st, 8, GridAt(2 * mbx_ + qx, 2 * mby_ + qy), top || qy,
                                    left || qx);
            if (s.cbp & (1 << q)) {
                IdctAdd8(d, st, s.coef + 64 * q, luma_row_);
            }
        }
    } else if (s.type == 9) {
        for (int n = 0; n < 16; ++n) {
            const int bx = n & 3, by = n >> 2;
            uint8_t* d = py + 4 * by * st + 4 * bx;
            (void)PredictIntraSmall(d, st, 4, GridAt(4 * mbx_ + bx, 4 * mby_ + by), by > 0 || top,
                                    bx > 0 || left);
            // The residual is decided per 4x4 block by the mask in info_, whereas the 8x8 path
            // above uses one cbp bit per quadrant.
            if (info_[mb].mask & (1 << n)) {
                IdctAdd4(d, st, s.coef + 16 * n, luma_row_);
            }
        }
    } else {
        uint8_t pred[256];
        if (s.i16_mode > 3) {
            return;
        }
        if (PredictIntra16(s.i16_mode, pred)) {
            for (int y = 0; y < 16; ++y) {
                std::memcpy(py + y * st, pred + 16 * y, 16);
            }
        }
        // Multipliers of one mean the coefficients of this type must arrive already dequantised.
        // All 16 blocks are transformed whatever cbp says; an all-zero block adds (0 + 32) >> 6 =
        // 0.
        static const int16_t kOnes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        for (int n = 0; n < 16; ++n) {
            IdctAdd4(py + 4 * (n >> 2) * st + 4 * (n & 3), st, s.coef + 16 * n, kOnes);
        }
    }
    uint8_t cb[64], cr[64];
    PredictChromaDc(cb, cr);
    const int cs = W_ / 2;
    const size_t coff =
        static_cast<size_t>(8 * mby_) * static_cast<size_t>(cs) + static_cast<size_t>(8 * mbx_);
    for (int y = 0; y < 8; ++y) {
        std::memcpy(ou_ + coff + static_cast<size_t>(y * cs), cb + 8 * y, 8);
        std::memcpy(ov_ + coff + static_cast<size_t>(y * cs), cr + 8 * y, 8);
    }
    // Values above 15 mean the chroma part of the pattern is set. Cb coefficients start at 256,
    // behind the luma, and Cr 64 further on, as the parser stored them.
    if (s.cbp > 15) {
        ChromaIdctAdd(ou_ + coff, cs, s.coef + 256, chroma_row_);
        ChromaIdctAdd(ov_ + coff, cs, s.coef + 320, chroma_row_);
    }
}

// Writes the motion-compensated prediction into the output picture first and then adds the
// residual on top, so the two stages cannot be swapped. The vectors for this macroblock must
// already be in the array that its picture type and direction select.
void Model::ReconCoded(MbSyntax& s) {
    if (s.type == 9 || s.type == 10) {
        ReconIntra(s);
        return;
    }
    const int st = W_, cs = W_ / 2;
    const size_t mb = static_cast<size_t>(mby_ * (W_ / 16) + mbx_);
    uint8_t* py = oy_ + static_cast<size_t>(16 * mby_) * static_cast<size_t>(st) + 16 * mbx_;
    const size_t coff =
        static_cast<size_t>(8 * mby_) * static_cast<size_t>(cs) + static_cast<size_t>(8 * mbx_);
    uint8_t* pu = ou_ + coff;
    uint8_t* pv = ov_ + coff;
    const Pic& older = pool_[static_cast<size_t>(set_->older)];
    const Pic& newer = pool_[static_cast<size_t>(set_->newer)];
    // A P macroblock predicts from the newer reference, while direction 0 in a B picture means the
    // older one. Direction 1 uses the newer and 2 averages both.
    if (s.dir == 0 && ptype_ == kP) {
        const MotionVector mv = set_->mv[mb];
        LumaKernel(newer, mv, py, st);
        ChromaKernel(newer.u, mv, pu, cs);
        ChromaKernel(newer.v, mv, pv, cs);
    } else if (s.dir == 0) {
        const MotionVector mv = b_fwd_[mb];
        LumaKernel(older, mv, py, st);
        ChromaKernel(older.u, mv, pu, cs);
        ChromaKernel(older.v, mv, pv, cs);
    } else if (s.dir == 1) {
        const MotionVector mv = b_bwd_[mb];
        LumaKernel(newer, mv, py, st);
        ChromaKernel(newer.u, mv, pu, cs);
        ChromaKernel(newer.v, mv, pv, cs);
    } else if (s.dir == 2) {
        // Type 0 takes its vectors from the derived direct arrays; the other two-way type takes
        // the coded ones.
        const bool direct = s.type == 0;
        const MotionVector f = direct ? direct_fwd_[mb] : b_fwd_[mb];
        const MotionVector b = direct ? direct_bwd_[mb] : b_bwd_[mb];
        // Both predictions are needed at once, so they go to packed buffers rather than the
        // picture. The average rounds up: 10 and 11 give 11.
        uint8_t l0[256], l1[256], c0[64], c1[64];
        LumaKernel(older, f, l0, 16);
        LumaKernel(newer, b, l1, 16);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                py[y * st + x] = static_cast<uint8_t>((l0[16 * y + x] + l1[16 * y + x] + 1) >> 1);
            }
        }
        for (int comp = 0; comp < 2; ++comp) {
            ChromaKernel(comp ? older.v : older.u, f, c0, 8);
            ChromaKernel(comp ? newer.v : newer.u, b, c1, 8);
            uint8_t* d = comp ? pv : pu;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    d[y * cs + x] = static_cast<uint8_t>((c0[8 * y + x] + c1[8 * y + x] + 1) >> 1);
                }
            }
        }
    }
    for (int q = 0; q < 4; ++q) {
        if (!(s.cbp & (1 << q))) {
            continue;
        }
        if (flags_ & 0x08) {
            IdctAdd8(py + 8 * (q >> 1) * st + 8 * (q & 1), st, s.coef + 64 * q, luma_row_);
        } else {
            // Maps a quadrant to its raster block numbers, as in LumaCoeffs: quadrant 3 covers 10,
            // 11, 14 and 15. Block 14 lands at row 12, column 8.
            const int b0 = 2 * (q & 1) + 8 * (q >> 1);
            const int blocks[4] = {b0, b0 + 1, b0 + 4, b0 + 5};
            for (int b : blocks) {
                IdctAdd4(py + 4 * (b >> 2) * st + 4 * (b & 3), st, s.coef + 16 * b, luma_row_);
            }
        }
    }
    if (s.cbp > 15) {
        ChromaIdctAdd(pu, cs, s.coef + 256, chroma_row_);
        ChromaIdctAdd(pv, cs, s.coef + 320, chroma_row_);
    }
}

// Reuses the two-way direct path with an empty pattern, so no coefficient is read or cleared. The
// macroblock's direct vectors must have been derived before the call.
void Model::ReconBSkip() {
    MbSyntax s;
    s.type = 0;
    s.dir = 2;
    s.cbp = 0;
    ReconCoded(s);
}

// Copies the macroblock at the same position from the newer reference, a zero vector with no
// residual. One offset serves source and destination because the output planes share the
// reference's row strides.
void Model::ReconCopy() {
    const int st = W_, cs = W_ / 2;
    const Pic& newer = pool_[static_cast<size_t>(set_->newer)];
    const size_t lo =
        static_cast<size_t>(16 * mby_) * static_cast<size_t>(st) + static_cast<size_t>(16 * mbx_);
    const size_t co =
        static_cast<size_t>(8 * mby_) * static_cast<size_t>(cs) + static_cast<size_t>(8 * mbx_);
    for (int y = 0; y < 16; ++y) {
        std::memcpy(oy_ + lo + static_cast<size_t>(y * st),
                    newer.y.data() + lo + static_cast<size_t>(y * st), 16);
    }
    for (int y = 0; y < 8; ++y) {
        std::memcpy(ou_ + co + static_cast<size_t>(y * cs),
                    newer.u.data() + co + static_cast<size_t>(y * cs), 8);
        std::memcpy(ov_ + co + static_cast<size_t>(y * cs),
                    newer.v.data() + co + static_cast<size_t>(y * cs), 8);
    }
}

}  // namespace xzmodel
