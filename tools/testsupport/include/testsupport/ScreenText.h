// Text in screenshots: the ink of a region, its glyphs, and how far a line
// of text on screen is from the same text as ImageMagick renders it in the
// window's font.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <testsupport/Shell.h>
#include <testsupport/Xvfb.h>

namespace screen_text {

using Picture = xvfb_support::Xvfb::Picture;

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

inline int luma(const unsigned char* p) {
    return (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
}

// The bounding box of dark pixels in a region.
inline Box ink(const Picture& p, Box in, int threshold = 128) {
    int x0 = in.x + in.w, y0 = in.y + in.h, x1 = -1, y1 = -1;
    for (int y = in.y; y < in.y + in.h; ++y)
        for (int x = in.x; x < in.x + in.w; ++x)
            if (luma(p.at(x, y)) < threshold) {
                x0 = std::min(x0, x), y0 = std::min(y0, y);
                x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    if (x1 < 0) return {};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// The glyphs of a line of text: runs of columns with ink, each with the
// box of its ink.
inline std::vector<Box> glyphs(const Picture& p, Box line, int threshold = 128) {
    std::vector<Box> out;
    for (int x = line.x; x < line.x + line.w;) {
        auto inked = [&](int col) {
            for (int y = line.y; y < line.y + line.h; ++y)
                if (luma(p.at(col, y)) < threshold) return true;
            return false;
        };
        if (!inked(x)) {
            ++x;
            continue;
        }
        int from = x;
        while (x < line.x + line.w && inked(x)) ++x;
        out.push_back(ink(p, {from, line.y, x - from, line.h}, threshold));
    }
    return out;
}

// How far two lines of text differ: 1 when their glyph runs differ in number
// or in size by more than a pixel, else, for the worst glyph, the share of
// its inked pixels (darker than half) that have no inked pixel within a
// pixel of the same place in the other (glyphs laid on each other by their
// corners). Two renderers of one font differ in their grey edges, not in
// their shapes.
inline double textDifference(const Picture& a, Box la, const Picture& b, Box lb,
                             int threshold = 128) {
    auto ga = glyphs(a, la, threshold), gb = glyphs(b, lb, threshold);
    if (ga.empty() || ga.size() != gb.size()) return 1;
    auto inked = [threshold](const Picture& p, Box bx, int x, int y) {
        return x >= 0 && y >= 0 && x < bx.w && y < bx.h &&
               luma(p.at(bx.x + x, bx.y + y)) < threshold;
    };
    auto near = [&](const Picture& p, Box bx, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (inked(p, bx, x + dx, y + dy)) return true;
        return false;
    };
    auto unmatched = [&](const Picture& p, Box bp, const Picture& q, Box bq) {
        int all = 0, lone = 0;
        for (int y = 0; y < bp.h; ++y)
            for (int x = 0; x < bp.w; ++x)
                if (inked(p, bp, x, y)) {
                    ++all;
                    if (!near(q, bq, x, y)) ++lone;
                }
        return all ? static_cast<double>(lone) / all : 1.0;
    };
    double worst = 0;
    for (std::size_t i = 0; i < ga.size(); ++i) {
        Box ba = ga[i], bb = gb[i];
        if (std::abs(ba.w - bb.w) > 1 || std::abs(ba.h - bb.h) > 1 ||
            std::abs((ba.y - la.y) - (bb.y - lb.y)) > 1)
            return 1;
        worst = std::max({worst, unmatched(a, ba, b, bb), unmatched(b, bb, a, ba)});
    }
    return worst;
}

// The text as ImageMagick renders it in DejaVu Sans (Bold), black on a
// grey of that level (white by default).
inline Picture imageMagickText(const std::string& text, const std::string& path, int pointSize = 17,
                               bool bold = false, int background = 255) {
    int status = -1;
    const std::string grey = std::to_string(background);
    orvo::testsupport::Shell(
        "/usr/bin/convert -background 'rgb(" + grey + "," + grey + "," + grey +
            ")' -fill black -font /usr/share/fonts/truetype/dejavu/DejaVuSans" +
            (bold ? "-Bold" : "") + ".ttf -pointsize " + std::to_string(pointSize) + " label:'" +
            text + "' -depth 8 ppm:" + path,
        &status);
    return status == 0 ? xvfb_support::Xvfb::readPpm(path) : Picture{};
}

// The most common luma in a box: the background behind a line of text.
inline int backgroundLuma(const Picture& p, Box in) {
    std::vector<int> count(256, 0);
    for (int y = in.y; y < in.y + in.h; ++y)
        for (int x = in.x; x < in.x + in.w; ++x)
            ++count[static_cast<std::size_t>(luma(p.at(x, y)))];
    return static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
}

// How far black text in a box of a screenshot is from the same text as
// ImageMagick renders it on the same background (0: the same glyphs; see
// textDifference). Ink is what is darker than half the background.
inline double differenceFromText(const Picture& shot, Box area, const std::string& text,
                                 const std::string& scratch, int pointSize, bool bold) {
    const int background = backgroundLuma(shot, area);
    const int threshold = background / 2;
    Picture right = imageMagickText(text, scratch, pointSize, bold, background);
    if (right.width == 0 || threshold == 0) return 1;
    return textDifference(shot, ink(shot, area, threshold), right,
                          ink(right, {0, 0, right.width, right.height}, threshold), threshold);
}

}  // namespace screen_text
