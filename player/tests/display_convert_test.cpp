// The display's CPU conversion: the vector set gives the portable set's bytes
// on every size and sample value, and both stay within a level of the display
// shader's arithmetic (BT.601 video range, chroma interpolated as linear
// sampling of the half-size planes does at 1:1); drawn smaller, each plane
// is sampled as the shader samples it at that size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "WorkModule/Renderer/VideoRenderer/DisplayConvert.h"

using namespace mp;

namespace {

using Bytes = std::vector<uint8_t>;

struct Size {
    uint32_t width;
    uint32_t height;
};

// Sizes below, at and around the vector width of 16 pixels, odd chroma
// widths (98 / 2 = 49) and a D1 picture.
const Size kSizes[] = {{2, 2},   {4, 2},   {14, 2},  {16, 2},  {18, 4},   {30, 6},
                       {32, 32}, {34, 10}, {98, 64}, {50, 48}, {704, 576}};

Bytes Random(uint32_t w, uint32_t h, std::mt19937* rng) {
    Bytes p(static_cast<size_t>(w) * h * 3 / 2);
    std::uniform_int_distribution<int> any(0, 255);
    for (uint8_t& b : p) b = static_cast<uint8_t>(any(*rng));
    return p;
}

// Every plane at one value.
Bytes Flat(uint32_t w, uint32_t h, uint8_t y, uint8_t u, uint8_t v) {
    const size_t a = static_cast<size_t>(w) * h;
    Bytes p(a * 3 / 2, y);
    std::fill(p.begin() + static_cast<ptrdiff_t>(a), p.begin() + static_cast<ptrdiff_t>(a + a / 4),
              v);
    std::fill(p.begin() + static_cast<ptrdiff_t>(a + a / 4), p.end(), u);
    return p;
}

// The shader's sums in doubles, with chroma sampled as a linear filter at
// 1:1 samples a half-size 8-bit plane (clamped at the edges, the sample
// rounded to a whole level).
void Reference(const Bytes& p, uint32_t w, uint32_t h, uint32_t x, uint32_t y, double out[3]) {
    const uint32_t cw = w / 2;
    const uint32_t ch = h / 2;
    const size_t a = static_cast<size_t>(w) * h;
    auto sample = [&](const uint8_t* plane) {
        const double sx = (x + 0.5) / 2.0 - 0.5;
        const double sy = (y + 0.5) / 2.0 - 0.5;
        const double fx = sx - std::floor(sx);
        const double fy = sy - std::floor(sy);
        auto at = [&](int i, int j) {
            i = std::clamp(i, 0, static_cast<int>(cw) - 1);
            j = std::clamp(j, 0, static_cast<int>(ch) - 1);
            return plane[static_cast<size_t>(j) * cw + static_cast<size_t>(i)] / 255.0;
        };
        const int x0 = static_cast<int>(std::floor(sx));
        const int y0 = static_cast<int>(std::floor(sy));
        const double c = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                         (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
        // Halves round up (the weights are sixteenths: ties are exact).
        return std::floor(c * 255.0 + 0.5 + 1e-9) / 255.0;
    };
    const double luma = 1.1643 * (p[static_cast<size_t>(y) * w + x] / 255.0 - 0.0625);
    const double u = sample(p.data() + a + a / 4) - 0.5;
    const double v = sample(p.data() + a) - 0.5;
    out[0] = luma + 2.017 * u;
    out[1] = luma - 0.39173 * u - 0.81290 * v;
    out[2] = luma + 1.5958 * v;
}

// Largest difference in levels from the reference, over B, G, R; alpha must be 255.
double WorstAgainstReference(const Bytes& p, uint32_t w, uint32_t h, const Bytes& bgra) {
    double worst = 0;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            double want[3];
            Reference(p, w, h, x, y, want);
            const uint8_t* px = bgra.data() + (static_cast<size_t>(y) * w + x) * 4;
            for (int c = 0; c < 3; ++c) {
                const double level = std::clamp(want[c] * 255.0, 0.0, 255.0);
                worst = std::max(worst, std::abs(px[c] - level));
            }
            if (px[3] != 255) return 1000;
        }
    }
    return worst;
}

Bytes Convert(void (*f)(const uint8_t*, uint32_t, uint32_t, uint8_t*), const Bytes& p, uint32_t w,
              uint32_t h) {
    // One guard byte past the end: nothing is written beyond the picture.
    Bytes out(static_cast<size_t>(w) * h * 4 + 1, 0x5a);
    f(p.data(), w, h, out.data());
    EXPECT_EQ(out.back(), 0x5a) << w << "x" << h;
    out.pop_back();
    return out;
}

TEST(DisplayConvert, VectorSetGivesThePortableBytes) {
    if (!displayconvert::HasVectorSet()) GTEST_SKIP() << "no vector set in this build";
    std::mt19937 rng(43);
    for (const Size& s : kSizes) {
        std::vector<std::pair<std::string, Bytes>> inputs;
        for (int i = 0; i < 3; ++i) inputs.emplace_back("random", Random(s.width, s.height, &rng));
        // The ends of every range: saturation high and low in each channel.
        for (uint8_t y : {0, 16, 235, 255})
            for (uint8_t c : {0, 255})
                inputs.emplace_back("flat", Flat(s.width, s.height, y, c, 255 - c));
        for (const auto& [name, p] : inputs) {
            const Bytes portable =
                Convert(&displayconvert::Yv12ToBgraPortable, p, s.width, s.height);
            const Bytes vector = Convert(&displayconvert::Yv12ToBgraVector, p, s.width, s.height);
            ASSERT_TRUE(portable == vector) << name << " " << s.width << "x" << s.height;
        }
    }
}

// Drawn at another size too, the vector set gives the portable bytes: random
// pictures and sizes, larger and smaller each way (edge taps on both
// sides, rows of every length around the vector width), large pictures
// drawn large, whose sums are the largest the division meets, and both
// ways of reading a row across: a D1 picture in a live window (the pairs of
// every four output samples within sixteen bytes, one load each) and a
// large picture in one (the pairs further apart, read one by one).
TEST(DisplayConvert, VectorSetGivesThePortableBytesAtOtherSizes) {
    if (!displayconvert::HasVectorSet()) GTEST_SKIP() << "no vector set in this build";
    std::mt19937 rng(29);
    std::vector<std::pair<Size, Size>> cases = {
        {{1920, 1088}, {1280, 720}}, {{1920, 1080}, {1919, 1079}}, {{704, 576}, {140, 110}},
        {{704, 576}, {158, 118}},    {{1920, 1080}, {158, 118}},   {{2, 2}, {37, 3}}};
    std::uniform_int_distribution<uint32_t> half(1, 120), out(1, 300);
    for (int i = 0; i < 60; ++i)
        cases.push_back({{2 * half(rng), 2 * half(rng)}, {out(rng), out(rng)}});
    for (const auto& [in, to] : cases) {
        SCOPED_TRACE(std::to_string(in.width) + "x" + std::to_string(in.height) + " to " +
                     std::to_string(to.width) + "x" + std::to_string(to.height));
        const Bytes p = Random(in.width, in.height, &rng);
        Bytes portable(static_cast<size_t>(to.width) * to.height * 4 + 1, 0x5a);
        displayconvert::Yv12ToBgraScaledPortable(p.data(), in.width, in.height, portable.data(),
                                                 to.width, to.height);
        // The set this processor is given, and the one without its AVX2 step.
        for (auto set :
             {&displayconvert::Yv12ToBgraScaled, &displayconvert::Yv12ToBgraScaledSse2}) {
            Bytes vector(portable.size(), 0x5a);
            set(p.data(), in.width, in.height, vector.data(), to.width, to.height);
            EXPECT_EQ(vector.back(), 0x5a) << "nothing written beyond the output";
            ASSERT_TRUE(portable == vector);
        }
    }
}

// A conversion right after one at other sizes (a view resized, a picture
// of another size) gives the bytes it gives alone, whichever of the four
// sizes changed.
TEST(DisplayConvert, AfterAConversionAtOtherSizesTheBytesAreTheSame) {
    std::mt19937 rng(17);
    struct Step {
        const char* what;
        Size in, out;
    };
    const Size in{704, 576}, out{158, 118};
    const Step steps[] = {
        {"the view's height", in, {158, 119}},
        {"the view's width", in, {160, 118}},
        {"the picture's height", {704, 480}, out},
        {"the picture's width", {352, 576}, out},
        {"both back", in, out},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Bytes first(static_cast<size_t>(out.width) * out.height * 4);
        const Bytes p = Random(in.width, in.height, &rng);
        displayconvert::Yv12ToBgraScaled(p.data(), in.width, in.height, first.data(), out.width,
                                         out.height);
        const Bytes q = Random(s.in.width, s.in.height, &rng);
        Bytes then(static_cast<size_t>(s.out.width) * s.out.height * 4);
        Bytes alone(then.size());
        displayconvert::Yv12ToBgraScaled(q.data(), s.in.width, s.in.height, then.data(),
                                         s.out.width, s.out.height);
        displayconvert::Yv12ToBgraScaledPortable(q.data(), s.in.width, s.in.height, alone.data(),
                                                 s.out.width, s.out.height);
        ASSERT_TRUE(then == alone);
    }
}

TEST(DisplayConvert, BothSetsFollowTheShadersArithmetic) {
    std::mt19937 rng(7);
    const Size sizes[] = {{2, 2}, {18, 4}, {98, 64}, {34, 10}};
    for (const Size& s : sizes) {
        const Bytes p = Random(s.width, s.height, &rng);
        for (auto f : {&displayconvert::Yv12ToBgraPortable, &displayconvert::Yv12ToBgraVector}) {
            const Bytes out = Convert(f, p, s.width, s.height);
            EXPECT_LE(WorstAgainstReference(p, s.width, s.height, out), 1.0)
                << s.width << "x" << s.height;
        }
    }
}

// The shader at another size, in doubles: the output pixel's centre in
// texture coordinates, each plane sampled bilinearly there (clamped, the
// sample rounded to a whole level).
void ReferenceScaled(const Bytes& p, uint32_t w, uint32_t h, uint32_t ow, uint32_t oh, uint32_t x,
                     uint32_t y, double out[3]) {
    const size_t a = static_cast<size_t>(w) * h;
    auto sample = [&](const uint8_t* plane, uint32_t pw, uint32_t ph) {
        const double sx = (x + 0.5) / ow * pw - 0.5;
        const double sy = (y + 0.5) / oh * ph - 0.5;
        const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
        const double fx = sx - x0, fy = sy - y0;
        auto at = [&](int i, int j) {
            i = std::clamp(i, 0, static_cast<int>(pw) - 1);
            j = std::clamp(j, 0, static_cast<int>(ph) - 1);
            return static_cast<double>(plane[static_cast<size_t>(j) * pw + static_cast<size_t>(i)]);
        };
        const double c = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                         (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
        return std::floor(c + 0.5 + 1e-9) / 255.0;  // ties are exact: halves round up
    };
    const double luma = 1.1643 * (sample(p.data(), w, h) - 0.0625);
    const double u = sample(p.data() + a + a / 4, w / 2, h / 2) - 0.5;
    const double v = sample(p.data() + a, w / 2, h / 2) - 0.5;
    out[0] = luma + 2.017 * u;
    out[1] = luma - 0.39173 * u - 0.81290 * v;
    out[2] = luma + 1.5958 * v;
}

// A D1 picture in a live window, a CIF one a little smaller, exact halves,
// one row or column, odd output sizes: within a level of the shader's sums,
// as at 1:1.
TEST(DisplayConvert, DrawnSmallerEachPlaneIsSampledAsTheShaderSamplesIt) {
    std::mt19937 rng(11);
    struct Case {
        Size in, out;
    };
    const Case cases[] = {{{704, 576}, {160, 131}}, {{176, 144}, {120, 100}}, {{64, 48}, {32, 24}},
                          {{98, 64}, {1, 7}},       {{34, 10}, {33, 1}},      {{2, 2}, {1, 1}}};
    for (const Case& c : cases) {
        const Bytes p = Random(c.in.width, c.in.height, &rng);
        Bytes out(static_cast<size_t>(c.out.width) * c.out.height * 4 + 1, 0x5a);
        displayconvert::Yv12ToBgraScaled(p.data(), c.in.width, c.in.height, out.data(), c.out.width,
                                         c.out.height);
        EXPECT_EQ(out.back(), 0x5a) << "nothing written beyond the output";
        Bytes portable(out.size(), 0x5a);
        displayconvert::Yv12ToBgraScaledPortable(p.data(), c.in.width, c.in.height, portable.data(),
                                                 c.out.width, c.out.height);
        EXPECT_EQ(portable, out) << "the vector set gives the portable bytes";
        double worst = 0;
        for (uint32_t y = 0; y < c.out.height; ++y)
            for (uint32_t x = 0; x < c.out.width; ++x) {
                double want[3];
                ReferenceScaled(p, c.in.width, c.in.height, c.out.width, c.out.height, x, y, want);
                const uint8_t* px = out.data() + (static_cast<size_t>(y) * c.out.width + x) * 4;
                for (int k = 0; k < 3; ++k)
                    worst =
                        std::max(worst, std::abs(px[k] - std::clamp(want[k] * 255.0, 0.0, 255.0)));
                ASSERT_EQ(px[3], 255);
            }
        EXPECT_LE(worst, 1.0) << c.in.width << "x" << c.in.height << " to " << c.out.width << "x"
                              << c.out.height;
    }
    // Exact halves of a luma ramp: each output pixel is the mean of two
    // columns (flat grey chroma).
    Bytes ramp = Flat(8, 2, 0, 128, 128);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 8; ++x) ramp[y * 8 + x] = static_cast<uint8_t>(40 + 20 * x);
    Bytes half(4 * 1 * 4);
    displayconvert::Yv12ToBgraScaled(ramp.data(), 8, 2, half.data(), 4, 1);
    Bytes same(4 * 2 * 4);
    displayconvert::Yv12ToBgraPortable(Flat(4, 2, 50, 128, 128).data(), 4, 2, same.data());
    EXPECT_EQ(half[0], same[0]) << "columns 0 and 1 (40 and 60) make 50";
}

// Mid grey (all 128) and the video range's black and white.
TEST(DisplayConvert, KnownLevels) {
    struct Case {
        uint8_t y, u, v;
        int b, g, r;
    };
    const Case cases[] = {
        {128, 128, 128, 131, 130, 131},  // 1.1643 x (128 - 15.9375) is 130.5
        {16, 128, 128, 1, 0, 1},         // not quite black: the chroma mid value is 127.5
        {235, 128, 128, 255, 255, 255},  // clamped
        {16, 128, 255, 1, 0, 204},       // red from V
        {16, 255, 128, 255, 0, 1},       // blue from U, clamped
    };
    for (const Case& c : cases) {
        const Bytes out = Convert(&displayconvert::Yv12ToBgra, Flat(4, 2, c.y, c.u, c.v), 4, 2);
        const int want[3] = {c.b, c.g, c.r};
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(out[static_cast<size_t>(ch)], want[ch], 1)
                << int(c.y) << "/" << int(c.u) << "/" << int(c.v) << " channel " << ch;
    }
}

}  // namespace
