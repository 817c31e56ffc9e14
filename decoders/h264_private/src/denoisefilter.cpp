// The temporal noise reducer: each group's pictures, in display order, are
// blended with the picture before them, 4x4 block by 4x4 block, by how much
// the block and its neighbours changed.
#include <cstring>

#include "kernels.h"
#include "stages.h"

namespace xz264 {

namespace {

int NoiseStride(const Context* ctx) {
    return ctx->width / 4 + 2;
}

size_t NoiseBytes(const Context* ctx) {
    return static_cast<size_t>(NoiseStride(ctx)) * static_cast<size_t>(ctx->height / 4 * 2 + 4);
}

uint16_t Entry(const int16_t* e) {
    return static_cast<uint16_t>(*e);
}

// The margin of the noise state copies the nearest inner entries.
void BluredPastEdge(const Context* ctx, int16_t* noise) {
    const int stride = NoiseStride(ctx);
    const int rows = ctx->height / 4;
    std::memcpy(noise, noise + stride, static_cast<size_t>(stride) * sizeof(int16_t));
    for (int r = 0; r <= rows; ++r) {
        int16_t* row = noise + r * stride;
        row[0] = row[1];
        row[stride - 1] = row[stride - 2];
    }
    std::memcpy(noise + (rows + 1) * stride, noise + rows * stride,
                static_cast<size_t>(stride) * sizeof(int16_t));
}

// One picture or field: static macroblocks (reference 0, vector within
// +-3 quarter samples, as the last P picture left them), or every
// macroblock of a key group, are filtered; the others mark their blocks noisy.
void MPlayTemporalDeNoise4x4(const Context* ctx, const H264_REF_SET* set, uint8_t* cur,
                             const uint8_t* past, bool key, const uint16_t* thresholds) {
    const int w = ctx->width;
    const int stride = NoiseStride(ctx);
    const NoiseReduceFn reduce = Kernel(g_kernels.MacroBlockNoiseReducer);
    for (int my = 0; my < MbRows(ctx); ++my) {
        for (int mx = 0; mx < MbCols(ctx); ++mx) {
            const int idx = my * MbCols(ctx) + mx;
            const Mv mv = set->motion[idx];
            const bool still =
                set->ref[idx] == 0 && mv.x >= -3 && mv.x <= 3 && mv.y >= -3 && mv.y <= 3;
            int16_t* noise = set->noise + (4 * my + 1) * stride + 4 * mx + 1;
            const size_t at = static_cast<size_t>(16 * my) * static_cast<size_t>(w) +
                              static_cast<size_t>(16 * mx);
            if (still || key) {
                reduce(cur + at, past + at, w, noise, stride, thresholds);
            } else {
                for (int r = 0; r < 4; ++r) {
                    for (int c = 0; c < 4; ++c) {
                        noise[r * stride + c] = static_cast<int16_t>(thresholds[2]);
                    }
                }
            }
        }
    }
}

}  // namespace

void H264_MacroBlockNoiseReducer_C(uint8_t* cur, const uint8_t* past, int stride, int16_t* noise,
                                   int noise_stride, const uint16_t* thresholds) {
    static constexpr int kMultiplier[4] = {0, 1, 3, 7};
    static constexpr int kRounding[4] = {0, 1, 2, 4};
    uint16_t measure[16];
    for (int b = 0; b < 16; ++b) {
        const int bx = b & 3;
        const int by = b >> 2;
        uint8_t* c = cur + 4 * by * stride + 4 * bx;
        const uint8_t* p = past + 4 * by * stride + 4 * bx;
        uint32_t s = 0;
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const int d = c[y * stride + x] - p[y * stride + x];
                s += static_cast<uint32_t>(d * d);
            }
        }
        const int16_t* e = noise + by * noise_stride + bx;
        const uint32_t v = Entry(e - 1) + Entry(e - noise_stride) + Entry(e + 1) +
                           Entry(e + noise_stride) + 4 * (s >> 4);
        const int level = v <= thresholds[0]   ? 3
                          : v <= thresholds[1] ? 2
                          : v <= thresholds[2] ? 1
                                               : 0;
        if (level > 0) {
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 4; ++x) {
                    uint8_t& sample = c[y * stride + x];
                    sample = static_cast<uint8_t>(
                        (sample + kMultiplier[level] * p[y * stride + x] + kRounding[level]) >>
                        level);
                }
            }
        }
        measure[b] = static_cast<uint16_t>(s >> 4);
    }
    for (int b = 0; b < 16; ++b) {
        noise[(b >> 2) * noise_stride + (b & 3)] = static_cast<int16_t>(measure[b]);
    }
}

void H264_InitDeNoise(Context* ctx) {
    for (int s = 0; s < (ctx->interlaced ? 2 : 1); ++s) {
        std::memset(ctx->refs[s].noise, 0xFF, NoiseBytes(ctx));
    }
}

void SetMaxNoise(int qp, uint16_t* thresholds) {
    const float f = qp <= 14 ? 1.5f : qp <= 19 ? 1.75f : 2.0f;
    const int k = static_cast<int>(f * static_cast<float>(qp - 6));
    thresholds[0] = static_cast<uint16_t>(8 * k);
    thresholds[1] = static_cast<uint16_t>(16 * k);
    thresholds[2] = static_cast<uint16_t>(32 * k);
}

void H264_FilterMPlayTemporalDeNoise(Context* ctx, const H264_YUV_PICTURE* slots, int count,
                                     bool key) {
    // The filter works on the coded picture in the slots; a display size
    // that is cropped (the internal picture is decoded then) leaves the
    // slots in another layout.
    if (ctx->internal_y != nullptr || ctx->qp < 7) {
        return;
    }
    uint16_t thresholds[3];
    SetMaxNoise(ctx->qp, thresholds);
    const size_t field = static_cast<size_t>(ctx->width) * static_cast<size_t>(ctx->height);
    for (int f = 0; f < (ctx->interlaced ? 2 : 1); ++f) {
        H264_REF_SET* set = &ctx->refs[f];
        const uint8_t* past = set->past;
        for (int k = 0; k < count; ++k) {
            uint8_t* cur = slots[k].pY + f * field;
            MPlayTemporalDeNoise4x4(ctx, set, cur, past, key, thresholds);
            BluredPastEdge(ctx, set->noise);
            past = cur;
        }
        std::memcpy(set->past, past, field);
    }
}

}  // namespace xz264
