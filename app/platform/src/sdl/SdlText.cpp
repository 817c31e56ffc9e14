/*
 * Measures, breaks, shrinks and draws UTF-8 text with SDL_ttf, taking substitute fonts from
 * fontconfig for characters the first font lacks. A family and weight become a list of font files,
 * opened at a pixel size when first needed and kept open. Shaping splits a text into runs of one
 * font each, and both the fitting and the drawing work on those runs. Fitting tries sizes
 * downwards until the text goes into its box, and its results are cached by their arguments.
 * Shaped lines, cached ones too, hold plain pointers to the open fonts, so they must not be used
 * after the Fonts object is gone.
 */
#include "sdl/SdlText.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace orvo::ui::sdltext {

namespace {

// Code points of UTF-8 text with the byte offset of each (and one past the
// end); a broken sequence counts its first byte as one character.
struct CodePoints {
    std::vector<char32_t> points;
    // Always one entry longer than points, so characters i up to j are the bytes from offsets[i]
    // to offsets[j], even when j is the end.
    std::vector<std::size_t> offsets;
};

// The lead byte alone gives the length. A byte that cannot lead, or a sequence running past the
// end, becomes U+FFFD and advances one byte, so the loop always moves on.
CodePoints decode(const std::string& s) {
    CodePoints out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
        out.offsets.push_back(i);
        if (n == 0 || i + n > s.size()) {
            out.points.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The mask drops the length bits of the lead byte. For C3 A9, n is 2 and the mask 0x1F: C3
        // gives 3, then 3 << 6 | 0x29 is 0xE9.
        char32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.points.push_back(cp);
        i += n;
    }
    out.offsets.push_back(s.size());
    return out;
}

const char* const kEllipsis = "\xE2\x80\xA6";

std::string trimmedRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

Fonts::Fonts(std::string regularFile, std::string boldFile)
    : regularFile_(std::move(regularFile)), boldFile_(std::move(boldFile)) {}

// Files that failed to open are kept as null entries, hence the test. SDL_ttf must still be
// initialised here, so this runs before TTF_Quit.
Fonts::~Fonts() {
    for (auto& [key, face] : faces_)
        for (auto& [k, font] : face->opened)
            if (font) TTF_CloseFont(font);
}

// Builds the file list once per family and weight. Position in the list is the order of
// preference, and the index into it is also the key under which open() keeps a font, so the list
// must not be reordered afterwards.
Fonts::Face& Fonts::face(const std::string& family, bool bold) {
    auto key = std::make_pair(family, bold);
    if (auto it = faces_.find(key); it != faces_.end()) return *it->second;
    auto f = std::make_unique<Face>();
    const std::string& own = bold ? boldFile_ : regularFile_;
    if (family == "System" && !own.empty()) f->files.push_back({own, 0});
    // The face's fonts as fontconfig sorts them for the family and weight:
    // the best match first, then the others in the order that covers most.
    const std::string name = family.empty() || family == "System" ? "sans-serif" : family;
    if (FcPattern* p = FcPatternCreate()) {
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
        FcPatternAddInteger(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddBool(p, FC_SCALABLE, FcTrue);
        // Fontconfig wants both substitutions made on the pattern before sorting: the configured
        // aliases and rules first, then defaults for what is still unset.
        FcConfigSubstitute(nullptr, p, FcMatchPattern);
        FcDefaultSubstitute(p);
        FcResult result = FcResultNoMatch;
        if (FcFontSet* set = FcFontSort(nullptr, p, FcTrue, nullptr, &result)) {
            // The limit of 48 counts the application's own file too, and bounds how many files
            // shape() may open in search of one character.
            for (int i = 0; i < set->nfont && f->files.size() < 48; ++i) {
                FcChar8* file = nullptr;
                int index = 0;
                FcBool scalable = FcFalse;
                if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
                FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
                FcPatternGetBool(set->fonts[i], FC_SCALABLE, 0, &scalable);
                if (!scalable) continue;
                // The string belongs to the font set, so it is copied before the set is destroyed.
                const std::string path = reinterpret_cast<const char*>(file);
                if (std::none_of(f->files.begin(), f->files.end(),
                                 [&](const File& x) { return x.path == path && x.index == index; }))
                    f->files.push_back({path, index});
            }
            FcFontSetDestroy(set);
        }
        FcPatternDestroy(p);
    }
    return *faces_.emplace(key, std::move(f)).first->second;
}

// A failure is remembered as null as well, so a bad file is not tried again at that size. The font
// stays owned by the face; callers must not close it.
TTF_Font* Fonts::open(Face& f, std::size_t file, int pixelSize) {
    auto key = std::make_pair(file, pixelSize);
    if (auto it = f.opened.find(key); it != f.opened.end()) return it->second;
    TTF_Font* font = file < f.files.size() ? TTF_OpenFontIndex(f.files[file].path.c_str(),
                                                               pixelSize, f.files[file].index)
                                           : nullptr;
    f.opened[key] = font;
    return font;
}

bool Fonts::available(const std::string& family, bool bold, int pixelSize) {
    Face& f = face(family, bold);
    return !f.files.empty() && open(f, 0, std::max(1, pixelSize)) != nullptr;
}

// Without a usable font the pixel size itself serves as the height.
int Fonts::lineHeight(const std::string& family, bool bold, int pixelSize) {
    Face& f = face(family, bold);
    TTF_Font* font = f.files.empty() ? nullptr : open(f, 0, std::max(1, pixelSize));
    return font ? TTF_FontLineSkip(font) : pixelSize;
}

// Without a first font the line comes back with no runs and no width. Empty text has no runs
// either, but keeps the first font's ascent and descent.
Line Fonts::shape(const std::string& utf8, const std::string& family, bool bold, int pixelSize) {
    Line line;
    Face& f = face(family, bold);
    pixelSize = std::max(1, pixelSize);
    TTF_Font* first = f.files.empty() ? nullptr : open(f, 0, pixelSize);
    if (!first) return line;
    line.ascent = TTF_FontAscent(first);
    line.descent = -TTF_FontDescent(first);
    const CodePoints cps = decode(utf8);
    // The font of each character: the first of the face that has it.
    std::vector<TTF_Font*> fontOf(cps.points.size(), first);
    for (std::size_t i = 0; i < cps.points.size(); ++i) {
        const char32_t cp = cps.points[i];
        // ASCII stays in the first font without a lookup, so plain text opens no other file. A
        // character that no font has also stays there.
        if (cp < 0x80 || TTF_GlyphIsProvided32(first, cp)) continue;
        for (std::size_t k = 1; k < f.files.size(); ++k) {
            TTF_Font* other = open(f, k, pixelSize);
            if (other && TTF_GlyphIsProvided32(other, cp)) {
                fontOf[i] = other;
                break;
            }
        }
    }
    for (std::size_t i = 0; i < cps.points.size();) {
        std::size_t j = i + 1;
        while (j < cps.points.size() && fontOf[j] == fontOf[i]) ++j;
        Run run;
        run.font = fontOf[i];
        run.utf8 = utf8.substr(cps.offsets[i], cps.offsets[j] - cps.offsets[i]);
        int w = 0, h = 0;
        if (TTF_SizeUTF8(run.font, run.utf8.c_str(), &w, &h) == 0) run.width = w;
        line.width += run.width;
        line.ascent = std::max(line.ascent, TTF_FontAscent(run.font));
        // SDL_ttf gives the descent as a negative number below the baseline; here it is kept
        // positive.
        line.descent = std::max(line.descent, -TTF_FontDescent(run.font));
        line.runs.push_back(std::move(run));
        i = j;
    }
    return line;
}

// The caller owns the surface and frees it. Null means there was nothing to draw or a surface
// could not be made.
SDL_Surface* Fonts::render(const Line& line, SDL_Color colour) {
    if (line.runs.empty() || line.width <= 0) return nullptr;
    if (line.runs.size() == 1)
        return TTF_RenderUTF8_Blended(line.runs[0].font, line.runs[0].utf8.c_str(), colour);
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, line.width, std::max(1, line.height()), 32,
                                                      SDL_PIXELFORMAT_ARGB8888);
    if (!out) return nullptr;
    // Starts fully transparent but in the text's colour, so pixels no run covers differ from the
    // text in alpha only.
    SDL_FillRect(out, nullptr, SDL_MapRGBA(out->format, colour.r, colour.g, colour.b, 0));
    int x = 0;
    for (const auto& run : line.runs) {
        SDL_Surface* s = TTF_RenderUTF8_Blended(run.font, run.utf8.c_str(), colour);
        if (s) {
            // Runs are laid side by side on one baseline; their pixels are
            // copied as they are (alpha included).
            SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE);
            // The run is lowered by the difference in ascent: with 20 for the line and 16 for the
            // run it starts at y 4. The blit may overwrite this rectangle, so x is counted
            // separately.
            SDL_Rect at{x, line.ascent - TTF_FontAscent(run.font), s->w, s->h};
            SDL_BlitSurface(s, nullptr, out, &at);
            SDL_FreeSurface(s);
        }
        // Advances even if the run could not be drawn, which keeps later runs at their measured
        // places.
        x += run.width;
    }
    return out;
}

namespace {

// The text broken into lines no wider than the width: at blanks and line
// ends, and between characters inside a word that alone is wider.
std::vector<std::string> wrap(Fonts& fonts, const std::string& text, const std::string& family,
                              bool bold, int size, int width) {
    std::vector<std::string> lines;
    auto fits = [&](const std::string& s) {
        return fonts.shape(s, family, bold, size).width <= width;
    };
    std::size_t start = 0;
    // The test includes the end of the text, so empty text gives one empty line and a final line
    // end gives an empty last line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string paragraph = text.substr(start, end - start);
        std::string current;
        std::size_t at = 0;
        while (at <= paragraph.size()) {
            std::size_t blank = paragraph.find(' ', at);
            if (blank == std::string::npos) blank = paragraph.size();
            std::string word = paragraph.substr(at, blank - at);
            at = blank + 1;
            // A blank is put back only after something on the line, so blanks at the start of a
            // paragraph vanish, while doubled ones inside a line are kept.
            const std::string joined = current.empty() ? word : current + " " + word;
            if (fits(joined)) {
                current = joined;
                continue;
            }
            if (!current.empty()) lines.push_back(current);
            current.clear();
            // A word wider than the line is cut between its characters.
            while (!word.empty() && !fits(word)) {
                const CodePoints cps = decode(word);
                // At least one character is taken even if it is too wide, or the loop would not
                // end. With room for two, "abcde" gives "ab" and "cd", and "e" stays open for the
                // next word.
                std::size_t n = 1;
                while (n + 1 < cps.points.size() && fits(word.substr(0, cps.offsets[n + 1]))) ++n;
                lines.push_back(word.substr(0, cps.offsets[n]));
                word = word.substr(cps.offsets[n]);
            }
            current = word;
        }
        lines.push_back(current);
        start = end + 1;
    }
    return lines;
}

// The longest start of the line that fits with an ellipsis after it.
Line ellipsized(Fonts& fonts, const std::string& text, const std::string& family, bool bold,
                int size, int width) {
    const CodePoints cps = decode(text);
    // lo is a count known to fit, or 0, which is never tested: then the ellipsis stands alone,
    // even if wider than the width.
    std::size_t lo = 0, hi = cps.points.size();
    while (lo < hi) {
        // Rounded up so that lo = mid always advances; with lo 6 and hi 7, rounding down would try
        // 6 forever.
        const std::size_t mid = (lo + hi + 1) / 2;
        const std::string s = trimmedRight(text.substr(0, cps.offsets[mid])) + kEllipsis;
        if (fonts.shape(s, family, bold, size).width <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    return fonts.shape(trimmedRight(text.substr(0, cps.offsets[lo])) + kEllipsis, family, bold,
                       size);
}

}  // namespace

// Takes the largest size at which the text fits, and cuts only at the smallest. One line is judged
// by width alone, several by their count, so a long word may be split at full size without causing
// a smaller one. A maxLines of 0 or less leaves the height as the only limit.
Fitted fit(Fonts& fonts, const std::string& utf8, const std::string& family, bool bold,
           int pixelSize, int width, int height, int maxLines) {
    Fitted out;
    pixelSize = std::max(1, pixelSize);
    width = std::max(1, width);
    const int smallest =
        std::max(1, static_cast<int>(std::ceil(static_cast<float>(pixelSize) * kMinimumScale)));
    std::vector<std::string> texts;
    for (int size = pixelSize; size >= smallest; --size) {
        out.pixelSize = size;
        out.lineHeight = fonts.lineHeight(family, bold, size);
        if (maxLines == 1) {
            Line line = fonts.shape(utf8, family, bold, size);
            if (line.width <= width || size == smallest) {
                if (line.width > width) line = ellipsized(fonts, utf8, family, bold, size, width);
                out.lines.push_back(std::move(line));
                return out;
            }
            continue;
        }
        // Whole lines only: height 50 at line height 20 holds 2. At least one is allowed, however
        // low the box.
        int room = std::max(1, height / std::max(1, out.lineHeight));
        if (maxLines > 0) room = std::min(room, maxLines);
        texts = wrap(fonts, utf8, family, bold, size, width);
        if (static_cast<int>(texts.size()) <= room || size == smallest) {
            const bool cut = static_cast<int>(texts.size()) > room;
            // With four lines and room for two, the second becomes lines two to four joined by
            // blanks, and is then shortened to the width.
            if (cut) {
                // The last line that fits takes the rest, cut with an ellipsis.
                std::string rest = texts[static_cast<std::size_t>(room - 1)];
                for (std::size_t k = static_cast<std::size_t>(room); k < texts.size(); ++k)
                    rest += " " + texts[k];
                texts.resize(static_cast<std::size_t>(room));
                texts.back() = rest;
            }
            for (std::size_t k = 0; k < texts.size(); ++k) {
                Line line = fonts.shape(texts[k], family, bold, size);
                if (cut && k + 1 == texts.size())
                    line = ellipsized(fonts, texts[k], family, bold, size, width);
                out.lines.push_back(std::move(line));
            }
            return out;
        }
    }
    return out;
}

// The key leaves out the Fonts object, so one cache must be used with one Fonts. Use the result
// before the next call, which may empty the cache and leave the reference dangling.
const Fitted& FitCache::fitted(Fonts& fonts, const std::string& utf8, const std::string& family,
                               bool bold, int pixelSize, int width, int height, int maxLines) {
    Key key{utf8, family, bold, pixelSize, width, height, maxLines};
    if (auto it = kept_.find(key); it != kept_.end()) return it->second;
    // Everything is dropped at once when full, so widths changing during a resize cannot grow the
    // cache without end.
    if (kept_.size() >= 4096) kept_.clear();
    return kept_
        .emplace(std::move(key), fit(fonts, utf8, family, bold, pixelSize, width, height, maxLines))
        .first->second;
}

}  // namespace orvo::ui::sdltext
