// The video display on its own: which pictures enter the queue, the
// deinterlacing of two-field pictures and the frame-rate report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "WorkModule/Renderer/VideoRenderer/VideoDisplay.h"
#include "TestWorkers.h"

// The tests name the player's classes as the player does.
using namespace mp;

namespace {

using testbench::B;

VIDEO_DISPLAY_PARA Para(uint32_t w, uint32_t h, bool fields, float rate = 25.0f) {
    VIDEO_DISPLAY_PARA p{};
    p.nType = MP_OUTPUT_YUV;
    p.nWidth = w;
    p.nHeight = h;
    p.nFlags = fields ? 1 : 0;
    p.fFrameRate = rate;
    return p;
}

// A planar 4:2:0 frame whose every byte tells its plane, line and column.
std::vector<uint8_t> Frame(uint32_t w, uint32_t h) {
    std::vector<uint8_t> f;
    const uint32_t widths[3] = {w, w / 2, w / 2};
    const uint32_t lines[3] = {h, h / 2, h / 2};
    for (uint32_t plane = 0; plane < 3; ++plane)
        for (uint32_t y = 0; y < lines[plane]; ++y)
            for (uint32_t x = 0; x < widths[plane]; ++x)
                f.push_back(static_cast<uint8_t>(plane * 71 + y * 13 + x * 7));
    return f;
}

// The same frame as a decoder hands over two fields: each plane's even lines,
// then its odd lines.
std::vector<uint8_t> AsFields(const std::vector<uint8_t>& frame, uint32_t w, uint32_t h) {
    std::vector<uint8_t> out;
    const uint32_t widths[3] = {w, w / 2, w / 2};
    const uint32_t lines[3] = {h, h / 2, h / 2};
    size_t planeAt = 0;
    for (uint32_t plane = 0; plane < 3; ++plane) {
        for (uint32_t parity = 0; parity < 2; ++parity)
            for (uint32_t y = parity; y < lines[plane]; y += 2) {
                const auto* line = frame.data() + planeAt + static_cast<size_t>(y) * widths[plane];
                out.insert(out.end(), line, line + widths[plane]);
            }
        planeAt += static_cast<size_t>(widths[plane]) * lines[plane];
    }
    return out;
}

class Display : public ::testing::Test {
protected:
    void SetUp() override {
        B().Reset();
        MP_MODULE_FACTORIES f = testbench::AllWorkers();
        f.pDeinterlacer = testbench::WeavingDeinterlacer();
        SetPlayerModuleFactories(&f);
    }
    void TearDown() override { SetPlayerModuleFactories(nullptr); }

    // Shows the oldest queued picture and copies the shown picture out as the
    // snapshot converter receives it.
    static std::vector<uint8_t> ShowAndCopy(CVideoDisplay& d) {
        EXPECT_EQ(d.RenderData(0), MP_OK);
        std::vector<uint8_t> out(1 << 20);
        uint32_t len = static_cast<uint32_t>(out.size());
        EXPECT_EQ(d.GetPictureData(MP_PICTURE_BMP, 80, out.data(), &len, 0), MP_OK);
        out.resize(len);
        return out;
    }

    static uint32_t Queued(CVideoDisplay& d) {
        uint32_t n = 0;
        return d.GetBufferValue(3, &n) == MP_OK ? n : 0xFFFFFFFF;
    }
};

TEST_F(Display, TwoFieldPicturesAreWovenAndASizeChangeRemakesTheDeinterlacer) {
    CVideoDisplay d(nullptr, 0);
    const auto pal = Frame(704, 576);
    auto palFields = AsFields(pal, 704, 576);
    VIDEO_DISPLAY_PARA p = Para(704, 576, true);
    ASSERT_EQ(d.InputData(palFields.data(), static_cast<uint32_t>(palFields.size()), &p), MP_OK);
    EXPECT_EQ(B().deiCreates.load(), 1u);
    EXPECT_EQ(B().deiWidth.load(), 704u);
    EXPECT_EQ(B().deiHeight.load(), 576u);
    EXPECT_EQ(ShowAndCopy(d), pal);

    ASSERT_EQ(d.InputData(palFields.data(), static_cast<uint32_t>(palFields.size()), &p), MP_OK);
    EXPECT_EQ(B().deiCreates.load(), 1u) << "same size, same deinterlacer";
    EXPECT_EQ(ShowAndCopy(d), pal);

    const auto ntsc = Frame(704, 480);
    auto ntscFields = AsFields(ntsc, 704, 480);
    p = Para(704, 480, true);
    ASSERT_EQ(d.InputData(ntscFields.data(), static_cast<uint32_t>(ntscFields.size()), &p), MP_OK);
    EXPECT_EQ(B().deiCreates.load(), 2u) << "a new size makes the deinterlacer again";
    EXPECT_EQ(B().deiHeight.load(), 480u);
    EXPECT_EQ(ShowAndCopy(d), ntsc);
    EXPECT_EQ(B().deiCalls.load(), 3u);
}

// Where the deinterlacer fails (or refuses a size below its smallest) the
// picture is still shown: its fields woven into a frame.
// Pixels a display prepared as a picture entered the queue go with that
// picture only: once the display prepares no more, the nodes that come round
// again carry none of the earlier pictures' pixels.
TEST_F(Display, PreparedPixelsGoOnlyWithTheirPicture) {
    CVideoDisplay d(nullptr, 0);
    int view = 0;
    ASSERT_EQ(d.SetVideoWindow(&view, 0), MP_OK);
    ASSERT_EQ(d.SetBufferValue(2, 3), MP_OK);  // a ring of few nodes, soon reused
    auto f = Frame(64, 48);
    VIDEO_DISPLAY_PARA p = Para(64, 48, false);
    constexpr uint32_t kPictures = 12;
    for (uint32_t seq = 1; seq <= kPictures; ++seq) {
        B().prepare = seq <= kPictures / 2;
        std::memcpy(f.data(), &seq, 4);
        ASSERT_EQ(d.InputData(f.data(), static_cast<uint32_t>(f.size()), &p), MP_OK);
        ASSERT_EQ(d.RenderData(0), MP_OK);
    }
    ASSERT_EQ(B().draws.load(), kPictures);
    for (uint32_t i = 0; i < kPictures; ++i) {
        SCOPED_TRACE("picture " + std::to_string(i + 1));
        EXPECT_EQ(B().drawSeq[i].load(), i + 1);
        EXPECT_EQ(B().drawPrepared[i].load(), i < kPictures / 2 ? i + 1 : 0u);
    }
}

// A frame offered for keeping goes into the queue without a copy: the node
// keeps the sender's buffer and gives back one of its own, at least as large,
// which the sender fills with the next picture while the earlier ones wait
// in the queue. Two fields, and an offer that does not fit the picture, are
// copied and leave the sender's buffer as it was.
TEST_F(Display, AFrameOfferedForKeepingIsKeptAndTheBufferGivenBackIsAnother) {
    constexpr uint32_t kW = 64, kH = 48, kPictures = 3;
    constexpr size_t kLength = kW * kH * 3 / 2;
    struct Case {
        const char* name;
        bool fields;
        int64_t room;       // the offered capacity less the picture's length
        bool otherPointer;  // the offer names another buffer than the data
        bool kept;
    };
    const Case cases[] = {
        {"a frame", false, 0, false, true},
        {"a frame in a buffer with room to spare", false, 4096, false, true},
        {"two fields", true, 0, false, false},
        {"a capacity below the picture's length", false, -1, false, false},
        {"an offer of another buffer than the data", false, 0, true, false},
    };
    struct Shown {
        std::vector<const uint8_t*> at;
        std::vector<std::vector<uint8_t>> bytes;
        static void Record(MP_HANDLE, const _MP_FRAME_INFO_* info, void* user, uint32_t) {
            auto* self = static_cast<Shown*>(user);
            self->at.push_back(info->pData);
            self->bytes.emplace_back(info->pData, info->pData + info->nDataLength);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        B().Reset();
        Shown shown;
        std::vector<std::vector<uint8_t>> frames;
        std::vector<const uint8_t*> offered;
        size_t capacity = static_cast<size_t>(static_cast<int64_t>(kLength) + c.room);
        uint8_t* buffer = static_cast<uint8_t*>(XZ_Aligned_Malloc(kLength + 4096, 64));
        uint8_t* elsewhere = static_cast<uint8_t*>(XZ_Aligned_Malloc(kLength, 64));
        ASSERT_NE(buffer, nullptr);
        ASSERT_NE(elsewhere, nullptr);
        {
            CVideoDisplay d(nullptr, 0);
            ASSERT_EQ(d.SetBufferValue(2, 4), MP_OK);
            ASSERT_EQ(d.RegisterDisplayCB(&Shown::Record, &shown, 0), MP_OK);
            for (uint32_t seq = 1; seq <= kPictures; ++seq) {
                auto f = Frame(kW, kH);
                std::memset(f.data(), static_cast<int>(seq), 8);
                frames.push_back(f);
                const auto in = c.fields ? AsFields(f, kW, kH) : f;
                std::memcpy(buffer, in.data(), kLength);
                VIDEO_KEEPABLE_PICTURE offer{Para(kW, kH, c.fields), &buffer, &capacity};
                offer.display.nFlags |= MP_DISPLAY_KEEPABLE;
                if (c.otherPointer) offer.buffer = &elsewhere;
                uint8_t* const before = buffer;
                const size_t room = capacity;
                offered.push_back(before);
                ASSERT_EQ(d.InputData(before, static_cast<uint32_t>(kLength), &offer), MP_OK);
                if (c.kept) {
                    EXPECT_NE(buffer, before) << "picture " << seq;
                    EXPECT_GE(capacity, room);
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 64, 0u);
                } else {
                    EXPECT_EQ(buffer, before) << "picture " << seq;
                    EXPECT_EQ(capacity, room);
                }
            }
            for (uint32_t i = 0; i < kPictures; ++i) ASSERT_EQ(d.RenderData(0), MP_OK);
        }
        XZ_Aligned_Free(buffer);
        XZ_Aligned_Free(elsewhere);
        ASSERT_EQ(shown.bytes.size(), kPictures);
        for (uint32_t i = 0; i < kPictures; ++i) {
            SCOPED_TRACE("picture " + std::to_string(i + 1));
            EXPECT_EQ(shown.at[i] == offered[i], c.kept) << "shown from the sender's buffer";
            EXPECT_EQ(shown.bytes[i], frames[i]);
        }
    }
}

TEST_F(Display, AFailingDeinterlacerLeavesTheFieldsWoven) {
    CVideoDisplay d(nullptr, 0);
    B().deiFail = true;
    const auto frame = Frame(64, 32);
    const auto fields = AsFields(frame, 64, 32);
    VIDEO_DISPLAY_PARA p = Para(64, 32, true);
    ASSERT_EQ(d.InputData(fields.data(), static_cast<uint32_t>(fields.size()), &p), MP_OK);
    EXPECT_EQ(B().deiCalls.load(), 1u);
    EXPECT_EQ(ShowAndCopy(d), frame);
}

TEST_F(Display, PicturesShorterThanTheirSizeAreRefused) {
    struct Case {
        const char* name;
        uint32_t w, h;
        bool fields;
        int64_t extra;  // bytes beyond (or short of) w x h x 3 / 2
        MP_RESULT rc;
        int64_t length = 0;  // when set: the length given, whatever the size
    };
    const Case cases[] = {
        {"two fields, one byte short", 704, 576, true, -1, MP_E_PARA},
        {"two fields, half the picture", 704, 576, true, -704 * 576 * 3 / 4, MP_E_PARA},
        {"one frame, one byte short", 32, 16, false, -1, MP_E_PARA},
        {"a size whose bytes do not fit in 32 bits", 0x10000, 0x10000, false, 0, MP_E_PARA, 64},
        {"exactly the picture", 704, 576, true, 0, MP_OK},
        {"longer than the picture", 32, 16, false, 16, MP_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        B().Reset();
        CVideoDisplay d(nullptr, 0);
        const int64_t len =
            c.length != 0 ? c.length : static_cast<int64_t>(c.w) * c.h * 3 / 2 + c.extra;
        ASSERT_GT(len, 0);
        std::vector<uint8_t> bytes(static_cast<size_t>(len), 0x33);
        VIDEO_DISPLAY_PARA p = Para(c.w, c.h, c.fields);
        EXPECT_EQ(d.InputData(bytes.data(), static_cast<uint32_t>(len), &p), c.rc);
        if (c.rc == MP_OK) {
            EXPECT_EQ(Queued(d), 1u);
        } else {
            EXPECT_NE(Queued(d), 1u) << "nothing entered the queue";
            EXPECT_EQ(B().deiCalls.load(), 0u);
        }
    }
    // A picture without bytes is an empty entry and needs no size.
    CVideoDisplay d(nullptr, 0);
    VIDEO_DISPLAY_PARA p = Para(704, 576, true);
    EXPECT_EQ(d.InputData(nullptr, 0, &p), MP_OK);
    EXPECT_EQ(Queued(d), 1u);
}

struct Reports {
    std::vector<uint32_t> periods;
    static MP_RESULT Record(MP_HANDLE, void* user, uint32_t, uint32_t period) {
        static_cast<Reports*>(user)->periods.push_back(period);
        return MP_OK;
    }
};

TEST_F(Display, FrameRateReportAndPeriodForEveryKindOfRate) {
    struct Step {
        float rate;
        uint32_t period;  // of the frame description
        bool reported;    // more than 5 ms from the last report
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Step steps[] = {
        {25, 40, true},   {24, 41, false},  {30, 33, true}, {nan, 40, true},
        {30, 33, true},   {inf, 40, true},  {30, 33, true}, {-inf, 40, true},
        {30, 33, true},   {-25, 40, true},  {0, 40, false}, {2000, 1, true},
        {1e9f, 1, false}, {1000, 1, false}, {30, 33, true}, {1e-5f, 40, true},
    };
    CVideoDisplay d(nullptr, 0);
    Reports reports;
    ASSERT_EQ(d.RegisterInnerFrameRateCB(&Reports::Record, &reports, 0), MP_OK);
    const std::vector<uint8_t> bytes(16 * 8 * 3 / 2, 1);
    std::vector<uint32_t> expected;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "rate " << s.rate);
        VIDEO_DISPLAY_PARA p = Para(16, 8, false, s.rate);
        ASSERT_EQ(d.InputData(bytes.data(), static_cast<uint32_t>(bytes.size()), &p), MP_OK);
        ASSERT_EQ(d.RenderData(0), MP_OK);
        if (s.reported) expected.push_back(s.period);
        EXPECT_EQ(reports.periods, expected);
        _MP_FRAME_INFO_ info{};
        ASSERT_EQ(d.GetCurrentFrameInfo(&info), MP_OK);
        EXPECT_EQ(info.nFramePeriod, s.period);
    }
}

}  // namespace
