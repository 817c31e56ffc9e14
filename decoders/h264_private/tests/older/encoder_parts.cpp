/*
 * Turns residual blocks into transform coefficients and writes quantised levels as bits. The two
 * halves meet in the caller, which quantises what the transforms return before handing it to the
 * scan writer. The scan writer reduces a block to run-level pairs plus a terminator, and each pair
 * becomes either a short Exp-Golomb index or a longer escape. The transforms share two matrices,
 * computed once at start-up by numerically inverting the decoder's 1-D formulas and only read
 * afterwards, so a change to those formulas carries over to the forward side.
 */
#include "encoder_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "tables.h"

namespace xzenc {

// Writes one run-level pair (level 0: end of block): the short table where
// it holds the pair, else the escape form.
void WriteRunLevel(BitWriter& bw, Code code, int run, int level) {
    if (level == 0) {
        // A single 1 bit is also Exp-Golomb value 0, which is why the table indexes below start at
        // 1.
        bw.U(1, 1);
        return;
    }
    const int a = std::abs(level);
    const xzmodel::RunLevel* table = code == Code::kInter   ? xzmodel::kInterTable
                                     : code == Code::kIntra ? xzmodel::kIntraTable
                                                            : xzmodel::kChromaDcTable;
    const int entries = code == Code::kChromaDc ? 3 : 15;
    for (int m = 1; m <= entries; ++m) {
        if (table[m - 1].run == run && table[m - 1].level == a) {
            // Each entry takes two consecutive values, odd for positive and even for negative:
            // entry 3 with a negative level is value 6, written 00111.
            bw.Ue(static_cast<uint32_t>(level > 0 ? 2 * m - 1 : 2 * m));
            return;
        }
    }
    // The escape is z zeros, a 1, then z bits of info. It must start with more zeros than any
    // short code: 15 entries end at value 30, which has 4 zeros, and the 3 chroma DC entries end
    // at value 6, which has 2.
    int z = 0;
    uint32_t info = 0;
    const uint32_t sign = level < 0 ? 1 : 0;
    if (code == Code::kInter) {
        const int v = a - xzmodel::kLevRunInter[run];  // >= 1
        int lg = 0;
        while ((v >> (lg + 1)) != 0) {
            ++lg;
        }
        z = 5 + lg;
        // From the low end info holds the sign, 4 bits of run and lg bits of v below its leading
        // one, 5 + lg in all. With v = 5, run 2 and a positive level, lg is 2, z is 7 and info is
        // 32 + 4 = 36.
        info = static_cast<uint32_t>(v - (1 << lg)) << 5 | static_cast<uint32_t>(run) << 1 | sign;
    } else if (code == Code::kIntra) {
        // The run has only 3 bits here, so it must stay below 8. The extra 1 makes the smallest v
        // 2, hence lg at least 1 and z at least 5, which keeps the escape clear of the 4-zero
        // short codes.
        const int v = a - xzmodel::kLevRunIntra[run] + 1;  // >= 2
        int lg = 0;
        while ((v >> (lg + 1)) != 0) {
            ++lg;
        }
        z = 4 + lg;
        info = static_cast<uint32_t>(v - (1 << lg)) << 4 | static_cast<uint32_t>(run) << 1 | sign;
    } else {
        // Two bits of run are enough for the four chroma DC positions, and z starts at 3, just
        // above the 2 zeros of the longest short code.
        const int v = a - xzmodel::kLevRunChromaDc[run];  // >= 1
        int lg = 0;
        while ((v >> (lg + 1)) != 0) {
            ++lg;
        }
        z = 3 + lg;
        info = static_cast<uint32_t>(v - (1 << lg)) << 3 | static_cast<uint32_t>(run) << 1 | sign;
    }
    bw.U(z, 0);
    bw.U(1, 1);
    bw.U(z, info);
}

void WriteScan(BitWriter& bw, Code code, const int16_t* coef, const uint8_t* scan, int start,
               int count) {
    // p is the last scan position already accounted for. A start of -1 includes position 0, while
    // a start of 0 leaves it out. From -1, nonzero levels at positions 0 and 3 give runs 0 and 2.
    int p = start;
    for (int i = start + 1; i <= start + count; ++i) {
        const int v = coef[scan[i]];
        if (v != 0) {
            WriteRunLevel(bw, code, i - p - 1, v);
            p = i;
        }
    }
    // The terminator is written for every block, even one with no nonzero coefficient.
    WriteRunLevel(bw, code, 0, 0);
}

namespace {
// Forward transforms: the inverse of the decoder's 1-D transforms (taken as
// exact rational maps), so that a residual X is reached by the dequantised
// coefficients D = 64 * F X F^T.
struct Forward {
    double f4[4][4];
    double f8[8][8];
    Forward() {
        Build<4>(f4);
        Build<8>(f8);
    }
    // Halves and quarters are real divisions here, not shifts. That keeps the map linear, so
    // feeding it unit vectors yields its matrix; an integer 1 >> 1 would drop those terms.
    template <int N>
    static void Inverse1d(const double* d, double* o) {
        if constexpr (N == 4) {
            const double e0 = d[0] + d[2], e1 = d[0] - d[2], e2 = d[1] / 2 - d[3],
                         e3 = d[1] + d[3] / 2;
            o[0] = e0 + e3;
            o[1] = e1 + e2;
            o[2] = e1 - e2;
            o[3] = e0 - e3;
        } else {
            const double e0 = d[0] + d[4], e1 = -d[3] + d[5] - d[7] - d[7] / 2, e2 = d[0] - d[4],
                         e3 = d[1] + d[7] - d[3] - d[3] / 2, e4 = d[2] / 2 - d[6],
                         e5 = -d[1] + d[7] + d[5] + d[5] / 2, e6 = d[2] + d[6] / 2,
                         e7 = d[3] + d[5] + d[1] + d[1] / 2;
            const double f0 = e0 + e6, f1 = e1 + e7 / 4, f2 = e2 + e4, f3 = e3 + e5 / 4,
                         f4 = e2 - e4, f5 = e3 / 4 - e5, f6 = e0 - e6, f7 = e7 - e1 / 4;
            o[0] = f0 + f7;
            o[1] = f2 + f5;
            o[2] = f4 + f3;
            o[3] = f6 + f1;
            o[4] = f6 - f1;
            o[5] = f4 - f3;
            o[6] = f2 - f5;
            o[7] = f0 - f7;
        }
    }
    template <int N>
    static void Build(double (&out)[N][N]) {
        // Left half: the inverse transform's matrix, one column per unit vector. Right half: the
        // identity, which the elimination turns into the inverse.
        double m[N][2 * N] = {};
        for (int j = 0; j < N; ++j) {
            double d[N] = {}, o[N];
            d[j] = 1;
            Inverse1d<N>(d, o);
            for (int i = 0; i < N; ++i) {
                m[i][j] = o[i];
            }
            m[j][N + j] = 1;
        }
        // Gauss-Jordan elimination, taking the largest remaining entry of the column as pivot to
        // limit rounding error and avoid dividing by zero.
        for (int c = 0; c < N; ++c) {
            int piv = c;
            for (int r = c + 1; r < N; ++r) {
                if (std::fabs(m[r][c]) > std::fabs(m[piv][c])) {
                    piv = r;
                }
            }
            for (int k = 0; k < 2 * N; ++k) {
                std::swap(m[c][k], m[piv][k]);
            }
            const double s = m[c][c];
            for (int k = 0; k < 2 * N; ++k) {
                m[c][k] /= s;
            }
            for (int r = 0; r < N; ++r) {
                if (r != c) {
                    // Copied first, because the loop below clears m[r][c] when k reaches c and
                    // later columns still need the factor.
                    const double f = m[r][c];
                    for (int k = 0; k < 2 * N; ++k) {
                        m[r][k] -= f * m[c][k];
                    }
                }
            }
        }
        for (int i = 0; i < N; ++i) {
            for (int j = 0; j < N; ++j) {
                out[i][j] = m[i][N + j];
            }
        }
    }
};
const Forward kForward;

// D[v][u] for residual x[y][x] (stride N).
template <int N>
void TransformN(const int* x, double (&d)[N][N]) {
    const double(*F)[N] = nullptr;
    if constexpr (N == 4) {
        F = kForward.f4;
    } else {
        F = kForward.f8;
    }
    // Columns are transformed first into t, then rows. A residual of all ones gives D[0][0] = 64
    // and zero elsewhere, since a lone DC coefficient of 1 inverts to all ones.
    double t[N][N];
    for (int v = 0; v < N; ++v) {
        for (int xx = 0; xx < N; ++xx) {
            double s = 0;
            for (int y = 0; y < N; ++y) {
                s += F[v][y] * x[y * N + xx];
            }
            t[v][xx] = s;
        }
    }
    for (int v = 0; v < N; ++v) {
        for (int u = 0; u < N; ++u) {
            double s = 0;
            for (int xx = 0; xx < N; ++xx) {
                s += t[v][xx] * F[u][xx];
            }
            d[v][u] = 64 * s;
        }
    }
}

}  // namespace

void Transform4(const int* x, double (&d)[4][4]) {
    TransformN<4>(x, d);
}
void Transform8(const int* x, double (&d)[8][8]) {
    TransformN<8>(x, d);
}

}  // namespace xzenc
