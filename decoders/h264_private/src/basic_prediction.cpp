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
constexpr const char* kWrong16x16 =
    "\xB4\xED\xCE\xF3\xB5\xC4intra16x16\xD4\xA4\xB2\xE2\xC4\xA3\xCA\xBD\xA3\xBA%d\n";

uint8_t Clip(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void Fill(uint8_t* dst, int stride, int size, int v) {
    for (int y = 0; y < size; ++y) {
        std::memset(dst + y * stride, v, static_cast<size_t>(size));
    }
}

// Horizontal (1), vertical (2) and plane (3) prediction of a size x size
// block; a mode whose neighbours are missing writes nothing.
void Directional(uint8_t* dst, int stride, int size, int mode, bool top, bool left) {
    const uint8_t* above = dst - stride;
    if (mode == 1 && left) {
        for (int y = 0; y < size; ++y) {
            std::memset(dst + y * stride, dst[y * stride - 1], static_cast<size_t>(size));
        }
    } else if (mode == 2 && top) {
        for (int y = 0; y < size; ++y) {
            std::memcpy(dst + y * stride, above, static_cast<size_t>(size));
        }
    } else if (mode == 3 && top && left) {
        // Plane: 5 (luma) or 34 (chroma) as the gradient factor.
        const int half = size / 2;
        const int factor = size == 16 ? 5 : 34;
        int h = 0;
        int v = 0;
        for (int i = 0; i < half; ++i) {
            h += (i + 1) * (above[half + i] - above[half - 2 - i]);
            v += (i + 1) * (dst[(half + i) * stride - 1] - dst[(half - 2 - i) * stride - 1]);
        }
        const int a = 16 * (dst[(size - 1) * stride - 1] + above[size - 1]);
        const int b = (factor * h + 32) >> 6;
        const int c = (factor * v + 32) >> 6;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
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
    int l[5] = {};
    if (top) {
        for (int i = 0; i < 4; ++i) {
            t[1 + i] = dst[i - stride];
        }
        for (int i = 4; i < 8; ++i) {
            t[1 + i] = (avail & kAvailTopRight) != 0 ? dst[i - stride] : t[4];
        }
    }
    if (left) {
        for (int j = 0; j < 4; ++j) {
            l[1 + j] = dst[j * stride - 1];
        }
    }
    if (top && left) {
        t[0] = l[0] = dst[-stride - 1];
    }
    const auto T = [&](int i) { return t[1 + i]; };
    const auto L = [&](int j) { return l[1 + j]; };
    const bool needs_top = mode == 0 || mode == 3 || mode == 7;
    const bool needs_left = mode == 1 || mode == 8;
    const bool needs_both = mode >= 4 && mode <= 6;
    if ((needs_top && !top) || (needs_left && !left) || (needs_both && !(top && left))) {
        return;
    }
    if (mode == 2) {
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
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            int v = 0;
            switch (mode) {
                case 0:
                    v = T(x);
                    break;
                case 1:
                    v = L(y);
                    break;
                case 3:
                    v = x == 3 && y == 3 ? (T(6) + 3 * T(7) + 2) >> 2
                                         : (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2;
                    break;
                case 4:
                    if (x > y) {
                        v = (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
                    } else if (x < y) {
                        v = (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
                    } else {
                        v = (T(0) + 2 * T(-1) + L(0) + 2) >> 2;
                    }
                    break;
                case 5: {
                    const int z = 2 * x - y;
                    const int i = x - (y >> 1);
                    if (z >= 0 && (z & 1) == 0) {
                        v = (T(i - 1) + T(i) + 1) >> 1;
                    } else if (z >= 0) {
                        v = (T(i - 2) + 2 * T(i - 1) + T(i) + 2) >> 2;
                    } else if (z == -1) {
                        v = (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
                    } else {
                        v = (L(y - 1) + 2 * L(y - 2) + L(y - 3) + 2) >> 2;
                    }
                    break;
                }
                case 6: {
                    const int z = 2 * y - x;
                    const int j = y - (x >> 1);
                    if (z >= 0 && (z & 1) == 0) {
                        v = (L(j - 1) + L(j) + 1) >> 1;
                    } else if (z >= 0) {
                        v = (L(j - 2) + 2 * L(j - 1) + L(j) + 2) >> 2;
                    } else if (z == -1) {
                        v = (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
                    } else {
                        v = (T(x - 1) + 2 * T(x - 2) + T(x - 3) + 2) >> 2;
                    }
                    break;
                }
                case 7: {
                    const int i = x + (y >> 1);
                    v = (y & 1) == 0 ? (T(i) + T(i + 1) + 1) >> 1
                                     : (T(i) + 2 * T(i + 1) + T(i + 2) + 2) >> 2;
                    break;
                }
                default: {
                    const int z = x + 2 * y;
                    const int j = y + (x >> 1);
                    if (z > 5) {
                        v = L(3);
                    } else if (z == 5) {
                        v = (L(2) + 3 * L(3) + 2) >> 2;
                    } else if ((z & 1) == 0) {
                        v = (L(j) + L(j + 1) + 1) >> 1;
                    } else {
                        v = (L(j) + 2 * L(j + 1) + L(j + 2) + 2) >> 2;
                    }
                    break;
                }
            }
            dst[y * stride + x] = static_cast<uint8_t>(v);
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
            std::printf(kWrong4x4, mode);
            break;
    }
}

namespace {

enum class Pred8 { kDc, kVertical, kHorizontal };

// An 8x8 block without filtering of the neighbouring samples.
int Predict8x8(const uint8_t* dst, uint8_t* scratch, Pred8 kind, int stride, int avail) {
    const bool top = (avail & kAvailTop) != 0;
    const bool left = (avail & kAvailLeft) != 0;
    const uint8_t* above = dst - stride;
    switch (kind) {
        case Pred8::kDc: {
            int st = 0;
            int sl = 0;
            for (int i = 0; i < 8; ++i) {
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

void H264_chroma_intra_prediction(uint8_t* dst, uint8_t*, int stride, int mode, int avail) {
    const bool top = (avail & kAvailTop) != 0;
    const bool left = (avail & kAvailLeft) != 0;
    const uint8_t* above = dst - stride;
    switch (mode) {
        case 0:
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
                    if (corner && top && left) {
                        dc = (st + sl + 4) >> 3;
                    } else if (bx == 1 && by == 0) {
                        dc = top ? (st + 2) >> 2 : left ? (sl + 2) >> 2 : 128;
                    } else if (bx == 0 && by == 1) {
                        dc = left ? (sl + 2) >> 2 : top ? (st + 2) >> 2 : 128;
                    } else if (top) {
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
