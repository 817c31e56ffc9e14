// The deinterlacer on analytic fixtures: pictures whose fields are flat,
// linear ramps or carry detail of their own, with the outputs worked out by
// hand from the filters; its refusals; and the field weave that stands in
// for it below its smallest size.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ToolModule/ImageProcess/FieldDeinterlacer.h"
#include <xzcp/XZ_CrossPlatform.h>
#include <deinterlace/XZDeinterlace.h>

using namespace mp;

namespace {

constexpr uint32_t kW = 704;
constexpr uint32_t kH = 480;
constexpr uint32_t kFieldLines = kH / 2;
constexpr uint32_t kChromaFieldLines = kH / 4;

// A picture as two fields per plane, made from line functions of the frame:
// value(frame line) for luma, and for chroma.
struct Fields {
    std::vector<uint8_t> y1, y2, v1, v2, u1, u2;
};

Fields MakeFields(const std::function<int(uint32_t)>& luma,
                  const std::function<int(uint32_t)>& chroma) {
    Fields f;
    auto fill = [](std::vector<uint8_t>& plane, uint32_t width, uint32_t lines, uint32_t parity,
                   const std::function<int(uint32_t)>& value) {
        plane.resize(static_cast<size_t>(width) * lines);
        for (uint32_t k = 0; k < lines; ++k)
            std::memset(plane.data() + static_cast<size_t>(k) * width, value(2 * k + parity),
                        width);
    };
    fill(f.y1, kW, kFieldLines, 0, luma);
    fill(f.y2, kW, kFieldLines, 1, luma);
    fill(f.v1, kW / 2, kChromaFieldLines, 0, chroma);
    fill(f.v2, kW / 2, kChromaFieldLines, 1, chroma);
    fill(f.u1, kW / 2, kChromaFieldLines, 0, chroma);
    fill(f.u2, kW / 2, kChromaFieldLines, 1, chroma);
    return f;
}

struct Frame {
    std::vector<uint8_t> y = std::vector<uint8_t>(static_cast<size_t>(kW) * kH, 0xEE);
    std::vector<uint8_t> v = std::vector<uint8_t>(static_cast<size_t>(kW) * kH / 4, 0xEE);
    std::vector<uint8_t> u = std::vector<uint8_t>(static_cast<size_t>(kW) * kH / 4, 0xEE);
    int Y(uint32_t line, uint32_t x = 0) const { return y[static_cast<size_t>(line) * kW + x]; }
    int V(uint32_t line) const { return v[static_cast<size_t>(line) * (kW / 2)]; }
    int U(uint32_t line) const { return u[static_cast<size_t>(line) * (kW / 2)]; }
    // The first line whose every pixel differs from want(line), or -1.
    int FirstLumaMismatch(const std::function<int(uint32_t)>& want) const {
        for (uint32_t line = 0; line < kH; ++line)
            for (uint32_t x = 0; x < kW; ++x)
                if (Y(line, x) != want(line)) return static_cast<int>(line);
        return -1;
    }
};

class Deinterlacer {
public:
    explicit Deinterlacer(uint32_t w = kW, uint32_t h = kH) {
        m_param.nWidth = w;
        m_param.nHeight = h;
        EXPECT_EQ(XZDEI_GetMemSize(&m_param), 1);
        m_mem.resize(m_param.nMemSize);
        m_param.pMem = m_mem.data();
        m_rc = XZDEI_Create(&m_param, &m_handle);
    }
    int created() const { return m_rc; }
    int Run(const Fields& f, Frame* out, uint32_t mode, uint32_t level = 2) {
        XZDEI_PROC_PARAM p{f.y1.data(),   f.v1.data(), f.u1.data(),   f.y2.data(),
                           f.v2.data(),   f.u2.data(), out->y.data(), out->v.data(),
                           out->u.data(), kW,          kW / 2,        kW,
                           kW / 2,        mode,        level};
        return XZDEI_DeInterlaceProcess(m_handle, &p);
    }
    void* handle() const { return m_handle; }

private:
    XZDEI_PARAM m_param{};
    std::vector<uint8_t> m_mem;
    void* m_handle = nullptr;
    int m_rc = 0;
};

int Flat(uint32_t) {
    return 128;
}
int Ramp(uint32_t line) {
    return static_cast<int>(line / 2);  // 0 to 239 down the frame
}

TEST(Deinterlacer, MemorySizeAndCreation) {
    XZDEI_PARAM p{704, 576, nullptr, 0};
    ASSERT_EQ(XZDEI_GetMemSize(&p), 1);
    EXPECT_EQ(p.nMemSize, 288u * 704u * 4u + 1056u);
    EXPECT_EQ(XZDEI_GetMemSize(nullptr), static_cast<int>(0x80000001u));

    struct Case {
        const char* name;
        uint32_t w, h;
        int rc;
    };
    const Case cases[] = {
        {"PAL", 704, 576, 1},
        {"NTSC", 704, 480, 1},
        {"CIF is too small", 352, 288, static_cast<int>(0x80000002u)},
        {"479 lines", 704, 479, static_cast<int>(0x80000002u)},
        {"width not a multiple of 16", 712, 576, static_cast<int>(0x80000002u)},
        {"1080 lines", 1920, 1080, 1},
    };
    for (const Case& c : cases) {
        Deinterlacer d(c.w, c.h);
        EXPECT_EQ(d.created(), c.rc) << c.name;
    }
    std::vector<uint8_t> mem(p.nMemSize);
    void* h = nullptr;
    XZDEI_PARAM noMem{704, 576, nullptr, p.nMemSize};
    EXPECT_EQ(XZDEI_Create(&noMem, &h), static_cast<int>(0x80000001u));
    XZDEI_PARAM ok{704, 576, mem.data(), p.nMemSize};
    EXPECT_EQ(XZDEI_Create(&ok, nullptr), static_cast<int>(0x80000001u));
    EXPECT_EQ(XZDEI_Create(nullptr, &h), static_cast<int>(0x80000001u));
    // A block much shorter than asked for cannot hold the two field buffers.
    XZDEI_PARAM shortBlock{704, 576, mem.data(), 4096};
    EXPECT_EQ(XZDEI_Create(&shortBlock, &h), static_cast<int>(0x80000001u));
}

TEST(Deinterlacer, ProcessRefusals) {
    Deinterlacer d;
    ASSERT_EQ(d.created(), 1);
    const Fields f = MakeFields(Flat, Flat);
    Frame out;
    EXPECT_EQ(d.Run(f, &out, 0, 7), static_cast<int>(0x80000003u)) << "level 7";
    EXPECT_EQ(d.Run(f, &out, 0, 1), static_cast<int>(0x80000003u)) << "level 1";
    EXPECT_EQ(d.Run(f, &out, 2, 2), static_cast<int>(0x80000004u)) << "mode 2";
    EXPECT_EQ(d.Run(f, &out, 1, 7), 1) << "mode 1 does not read the level";
    XZDEI_PROC_PARAM p{f.y1.data(),
                       f.v1.data(),
                       f.u1.data(),
                       f.y2.data(),
                       f.v2.data(),
                       f.u2.data(),
                       out.y.data(),
                       out.v.data(),
                       out.u.data(),
                       kW,
                       kW / 2,
                       kW,
                       kW / 2,
                       0,
                       2};
    XZDEI_PROC_PARAM wide = p;
    wide.nSrcLumaStride = kW + 16;
    EXPECT_EQ(XZDEI_DeInterlaceProcess(d.handle(), &wide), static_cast<int>(0x80000003u));
    XZDEI_PROC_PARAM chroma = p;
    chroma.nOutChromaStride = kW;
    EXPECT_EQ(XZDEI_DeInterlaceProcess(d.handle(), &chroma), static_cast<int>(0x80000003u));
    XZDEI_PROC_PARAM noPlane = p;
    noPlane.pSecondU = nullptr;
    EXPECT_EQ(XZDEI_DeInterlaceProcess(d.handle(), &noPlane), static_cast<int>(0x80000001u));
    EXPECT_EQ(XZDEI_DeInterlaceProcess(nullptr, &p), static_cast<int>(0x80000001u));
    EXPECT_EQ(XZDEI_DeInterlaceProcess(d.handle(), nullptr), static_cast<int>(0x80000001u));
}

// Mode 1 and the first picture of mode 0 take the five-tap luma path: its
// taps sum to 16, so flat grey and linear ramps come out as they went in.
TEST(Deinterlacer, FiveTapKeepsFlatAndLinearPictures) {
    for (uint32_t mode : {1u, 0u}) {
        for (const auto& luma :
             {std::function<int(uint32_t)>(Flat), std::function<int(uint32_t)>(Ramp)}) {
            Deinterlacer d;
            Frame out;
            ASSERT_EQ(d.Run(MakeFields(luma, Flat), &out, mode), 1);
            EXPECT_EQ(out.FirstLumaMismatch(luma), -1) << "mode " << mode;
            EXPECT_EQ(out.V(0), 128);
            EXPECT_EQ(out.U(kH / 2 - 1), 128);
        }
    }
}

// First field 40, second field 200: the five-tap path replaces the odd lines
// between the first and the last pair by the first field ((8 x 80 + 10 x 200
// - 5 x 400) >> 4 = 40); mode 1 interleaves chroma as it came, mode 0
// averages it ((40 + 200 + 1) >> 1 = 120).
TEST(Deinterlacer, FiveTapOnTwoFlatFields) {
    const auto combed = [](uint32_t line) { return line % 2 == 0 ? 40 : 200; };
    struct Case {
        uint32_t mode;
        int oddChroma;
    };
    for (const Case c : {Case{1, 200}, Case{0, 120}}) {
        Deinterlacer d;
        Frame out;
        ASSERT_EQ(d.Run(MakeFields(combed, combed), &out, c.mode), 1);
        EXPECT_EQ(out.Y(0), 40);
        EXPECT_EQ(out.Y(1), 200) << "frame line 1 is the second field's line 0";
        EXPECT_EQ(out.Y(3), 40);
        EXPECT_EQ(out.Y(kH / 2 + 1), 40);
        EXPECT_EQ(out.Y(kH - 3), 40);
        EXPECT_EQ(out.Y(kH - 2), 40);
        EXPECT_EQ(out.Y(kH - 1), 200) << "the last line is the second field's last";
        EXPECT_EQ(out.V(0), 40);
        EXPECT_EQ(out.V(1), c.oddChroma) << "mode " << c.mode;
        EXPECT_EQ(out.U(kH / 2 - 1), c.oddChroma) << "mode " << c.mode;
    }
}

// Mode 0 averages the chroma fields rounding halves up, ((a + b + 1) >> 1),
// on the first picture after create and on every later one: sums that are
// odd tell it from a plain halving.
TEST(Deinterlacer, ChromaAverageRoundsHalvesUp) {
    struct Case {
        int first, second, odd;
    };
    const Case cases[] = {{40, 201, 121},  {0, 1, 1},       {254, 255, 255}, {201, 40, 121},
                          {255, 255, 255}, {100, 100, 100}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " and " + std::to_string(c.second));
        const auto chroma = [&](uint32_t line) { return line % 2 == 0 ? c.first : c.second; };
        Deinterlacer d;
        for (int picture = 0; picture < 2; ++picture) {
            Frame out;
            ASSERT_EQ(d.Run(MakeFields(Flat, chroma), &out, 0), 1);
            for (uint32_t line : {0u, 1u, 2u, 3u, kH / 2 - 2, kH / 2 - 1}) {
                const int want = line % 2 == 0 ? c.first : c.odd;
                EXPECT_EQ(out.V(line), want) << "picture " << picture << " line " << line;
                EXPECT_EQ(out.U(line), want) << "picture " << picture << " line " << line;
            }
        }
    }
}

// Mode 0 from the second picture on. The first field is flat 100; the second
// field alternates 110 and 90 from line to line (detail of its own); the
// previous picture's second field is that field plus `offset` (0: a still
// scene) or flat 100 (all the detail moved in).
//   still:        motion 0, T = 100 + 4 x 20 = 180, median(100, 110, 180) = 110
//   offset 8:     motion 8 at level 2 makes T = 100 + (80 >> 8) = 100 where
//                 the detail is 110 and 100 + (-80 >> 8) = 99 where it is 90
//                 (the shift is arithmetic), the medians 100 and 99; at level
//                 6 the motion shifts down to 0 and the detail stays
//   moved in:     motion 10, T = 100, the median 100
TEST(Deinterlacer, MotionAdaptiveKeepsStillDetailAndInterpolatesMotion) {
    const auto current = [](uint32_t line) {
        if (line % 2 == 0) return 100;
        return (line / 2) % 2 == 0 ? 90 : 110;
    };
    struct Case {
        const char* name;
        std::function<int(uint32_t)> previous;
        uint32_t level;
        bool keepsDetail;
        int underDark;  // the output where the detail is 90, when not kept
    };
    const Case cases[] = {
        {"still", current, 2, true, 0},
        {"offset 8 at level 2", [&](uint32_t l) { return current(l) + 8; }, 2, false, 99},
        {"offset 8 at level 6", [&](uint32_t l) { return current(l) + 8; }, 6, true, 0},
        {"moved in", [](uint32_t) { return 100; }, 2, false, 100},
    };
    for (const Case& c : cases) {
        Deinterlacer d;
        Frame out;
        ASSERT_EQ(d.Run(MakeFields(c.previous, Flat), &out, 0, c.level), 1) << c.name;
        ASSERT_EQ(d.Run(MakeFields(current, Flat), &out, 0, c.level), 1) << c.name;
        const auto want = [&](uint32_t line) {
            const bool edge = line == 1 || line == kH - 1;  // first and last second-field lines
            if (line % 2 == 0 || edge || c.keepsDetail) return current(line);
            return current(line) == 90 ? c.underDark : 100;
        };
        EXPECT_EQ(out.FirstLumaMismatch(want), -1) << c.name;
        EXPECT_EQ(out.V(1), 128) << c.name;
    }
}

// The previous second field of a picture is the one of the picture before
// it, also after a picture in mode 1.
TEST(Deinterlacer, PreviousFieldFollowsEveryPicture) {
    const auto current = [](uint32_t line) {
        if (line % 2 == 0) return 100;
        return (line / 2) % 2 == 0 ? 90 : 110;
    };
    const auto flat100 = [](uint32_t) { return 100; };
    Deinterlacer d;
    Frame out;
    ASSERT_EQ(d.Run(MakeFields(flat100, Flat), &out, 0), 1);
    ASSERT_EQ(d.Run(MakeFields(current, Flat), &out, 1), 1);
    ASSERT_EQ(d.Run(MakeFields(current, Flat), &out, 0), 1);
    EXPECT_EQ(out.FirstLumaMismatch(current), -1) << "a still scene after the mode 1 picture";
    ASSERT_EQ(d.Run(MakeFields(flat100, Flat), &out, 0), 1);
    EXPECT_EQ(out.Y(5), 100);
}

// Below the deinterlacer's smallest size the fields are woven.
TEST(Deinterlacer, SmallPicturesAreWoven) {
    SetPlayerModuleFactories(nullptr);
    constexpr uint32_t w = 352;
    constexpr uint32_t h = 288;
    std::vector<uint8_t> frame(w * h * 3 / 2);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + i / w);
    // Each plane as its even lines, then its odd lines.
    std::vector<uint8_t> fields;
    const uint32_t widths[3] = {w, w / 2, w / 2};
    const uint32_t lines[3] = {h, h / 2, h / 2};
    size_t at = 0;
    for (int plane = 0; plane < 3; ++plane) {
        for (uint32_t parity = 0; parity < 2; ++parity)
            for (uint32_t y = parity; y < lines[plane]; y += 2)
                fields.insert(fields.end(), frame.begin() + at + y * widths[plane],
                              frame.begin() + at + (y + 1) * widths[plane]);
        at += static_cast<size_t>(widths[plane]) * lines[plane];
    }
    CFieldDeinterlacer dei;
    std::vector<uint8_t> out(frame.size());
    EXPECT_EQ(dei.Process(fields.data(), w, h, out.data()), MP_E_PROCESS);
    EXPECT_EQ(out, frame);
    EXPECT_EQ(dei.Creations(), 1u);
    EXPECT_EQ(dei.Process(fields.data(), w, h, out.data()), MP_E_PROCESS);
    EXPECT_EQ(dei.Creations(), 1u) << "a refused size is not tried again";
}

}  // namespace
