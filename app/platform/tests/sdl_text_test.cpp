// Text fitted into a box for the window (the fonts fontconfig finds): every
// line within the box's width and the lines within its height, a text that
// does not fit cut on its last line with an ellipsis, a box exactly as wide
// as a text (or as a cut text with its ellipsis) taking it, and the cache
// of fitted texts telling boxes of other sizes apart.
#include <SDL2/SDL_ttf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "sdl/SdlText.h"

namespace sdltext = orvo::ui::sdltext;

namespace {

const char* const kEllipsis = "\xE2\x80\xA6";

std::string textOf(const sdltext::Line& line) {
    std::string s;
    for (const auto& run : line.runs) s += run.utf8;
    return s;
}

bool endsWithEllipsis(const std::string& s) {
    return s.size() >= 3 && s.compare(s.size() - 3, 3, kEllipsis) == 0;
}

class TextFit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(TTF_Init(), 0) << TTF_GetError(); }
    static void TearDownTestSuite() { TTF_Quit(); }
    void SetUp() override {
        fonts = std::make_unique<sdltext::Fonts>("", "");
        ASSERT_TRUE(fonts->available("System", false, kSize)) << "no sans-serif font";
    }
    void TearDown() override { fonts.reset(); }
    int width(const std::string& s, int size) {
        return fonts->shape(s, "System", false, size).width;
    }
    sdltext::Fitted fit(const std::string& s, int w, int h, int lines) {
        return sdltext::fit(*fonts, s, "System", false, kSize, w, h, lines);
    }
    static constexpr int kSize = 17;
    // The size a text shrinks to before it is cut: 0.7 of its own.
    static constexpr int kSmallest = 12;
    std::unique_ptr<sdltext::Fonts> fonts;
};

const char* const kLong =
    "The device did not answer in time. Check its address, its port and the network, then try "
    "again; if the device still does not answer, ask the person who installed it.";

TEST_F(TextFit, LinesStayWithinTheBoxAndACutTextEndsItsLastLineWithAnEllipsis) {
    struct Case {
        const char* name;
        const char* text;
        int width, height, lines;
        bool cut;
        const char* between;  // what the breaks between the lines took out
    };
    const Case cases[] = {
        {"one line that fits", "Device login failed: 7", 400, 40, 1, false, " "},
        {"two words in a tall box", "Motion alarm", 300, 100, 0, false, " "},
        {"lines of their own", "Gate\nYard\nHall", 300, 100, 0, false, "\n"},
        {"a long text in a short box", kLong, 200, 40, 0, true, " "},
        {"a long text in two lines", kLong, 200, 400, 2, true, " "},
        {"a long text in one line", kLong, 200, 40, 1, true, " "},
        {"a word wider than the box",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 100, 400, 0,
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sdltext::Fitted f = fit(c.text, c.width, c.height, c.lines);
        ASSERT_FALSE(f.lines.empty());
        EXPECT_LE(f.pixelSize, kSize);
        EXPECT_GE(f.pixelSize, kSmallest);
        if (c.lines > 0) {
            EXPECT_LE(f.lines.size(), static_cast<size_t>(c.lines));
        }
        if (c.lines != 1) {
            EXPECT_LE(static_cast<int>(f.lines.size()) * f.lineHeight, c.height)
                << f.lines.size() << " lines of " << f.lineHeight;
        }
        std::string shown;
        for (size_t i = 0; i < f.lines.size(); ++i) {
            const std::string t = textOf(f.lines[i]);
            EXPECT_LE(f.lines[i].width, c.width) << t;
            EXPECT_EQ(f.lines[i].width, width(t, f.pixelSize)) << t;
            const bool last = i + 1 == f.lines.size();
            EXPECT_EQ(endsWithEllipsis(t), c.cut && last) << "line " << i << ": " << t;
            if (i > 0) shown += c.between;
            shown += c.cut && last ? t.substr(0, t.size() - 3) : t;
        }
        // What is shown is the text, or its beginning when it was cut.
        if (c.cut) {
            EXPECT_EQ(std::string(c.text).rfind(shown, 0), 0u) << shown;
        } else {
            EXPECT_EQ(shown, c.text);
        }
    }
}

// A box exactly as wide as the text takes it at its size; one exactly as
// wide as a cut text and its ellipsis takes that much of it.
TEST_F(TextFit, ABoxOfExactlyTheTextsWidthTakesIt) {
    const std::string name = "Camera 12 Gate";
    const int whole = width(name, kSize);
    sdltext::Fitted f = fit(name, whole, 40, 1);
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_EQ(textOf(f.lines[0]), name);
    EXPECT_EQ(f.pixelSize, kSize) << "not shrunk";
    // A box of lines takes it on one line, not broken at its last blank.
    f = fit(name, whole, 120, 0);
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_EQ(textOf(f.lines[0]), name);
    EXPECT_EQ(f.pixelSize, kSize) << "not shrunk";

    const std::string cut = std::string("Camera 1") + kEllipsis;
    f = fit(name, width(cut, kSmallest), 40, 1);
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_EQ(textOf(f.lines[0]), cut);
    EXPECT_EQ(f.pixelSize, kSmallest);
    f = fit(name, width(cut, kSmallest) - 1, 40, 1);
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_EQ(textOf(f.lines[0]), std::string("Camera") + kEllipsis) << "one pixel less";
}

// The same text in boxes of other widths, heights and line counts: each is
// fitted to its own box, also when the cache has it for another.
TEST_F(TextFit, TheCacheKeepsEachBoxsOwnFit) {
    struct Box {
        int width, height, lines;
    };
    const Box boxes[] = {{400, 40, 1},  {80, 40, 1},  {400, 40, 1}, {120, 200, 0},
                         {120, 200, 2}, {120, 40, 0}, {60, 200, 0}};
    sdltext::FitCache cache;
    for (int pass = 0; pass < 2; ++pass)
        for (const Box& b : boxes) {
            SCOPED_TRACE(std::to_string(b.width) + "x" + std::to_string(b.height) + ", lines " +
                         std::to_string(b.lines) + ", pass " + std::to_string(pass));
            const sdltext::Fitted& kept =
                cache.fitted(*fonts, kLong, "System", false, kSize, b.width, b.height, b.lines);
            const sdltext::Fitted own = fit(kLong, b.width, b.height, b.lines);
            EXPECT_EQ(kept.pixelSize, own.pixelSize);
            ASSERT_EQ(kept.lines.size(), own.lines.size());
            for (size_t i = 0; i < own.lines.size(); ++i)
                EXPECT_EQ(textOf(kept.lines[i]), textOf(own.lines[i]));
        }
}

}  // namespace
