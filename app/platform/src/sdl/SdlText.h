// Text for the SDL window: faces picked through fontconfig with fallback (a
// character the first font lacks is drawn by the first font of the face's
// list that has it, so that names in any script draw glyphs), lines laid
// out in runs of one font each, and text fitted into a box: it shrinks down
// to a minimum scale of its size, then the last line that fits ends in an
// ellipsis; wrapped text breaks at blanks (or between characters where a
// word is wider than the box) and keeps at most its number of lines.
#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace orvo::ui::sdltext {

// The smallest share of its size a text shrinks to before it is cut with an
// ellipsis.
inline constexpr float kMinimumScale = 0.7f;

// One run of a line: text that one font draws.
struct Run {
    TTF_Font* font = nullptr;
    std::string utf8;
    int width = 0;
};

struct Line {
    std::vector<Run> runs;
    int width = 0;
    int ascent = 0, descent = 0;
    int height() const { return ascent + descent; }
};

class Fonts {
public:
    // Fonts named by a file come before what fontconfig finds (empty: none).
    Fonts(std::string regularFile, std::string boldFile);
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // Whether the face's first font opens at that pixel size.
    bool available(const std::string& family, bool bold, int pixelSize);
    // The line in runs at a pixel size (the family "System" is the
    // system's sans-serif face).
    Line shape(const std::string& utf8, const std::string& family, bool bold, int pixelSize);
    // The height of a line of the face at a pixel size.
    int lineHeight(const std::string& family, bool bold, int pixelSize);
    // The line drawn in one colour (null on failure); the caller frees it.
    SDL_Surface* render(const Line& line, SDL_Color colour);

private:
    struct File {
        std::string path;
        int index = 0;
    };
    struct Face {
        std::vector<File> files;
        std::map<std::pair<std::size_t, int>, TTF_Font*> opened;  // (file, size)
    };
    Face& face(const std::string& family, bool bold);
    TTF_Font* open(Face& f, std::size_t file, int pixelSize);
    std::string regularFile_, boldFile_;
    std::map<std::pair<std::string, bool>, std::unique_ptr<Face>> faces_;
};

// Text fitted into a box of width x height pixels.
struct Fitted {
    std::vector<Line> lines;
    int pixelSize = 0;
    int lineHeight = 0;
};

// fit() of the same text into the same box again comes from a cache (the
// window draws its texts again and again); at most a few thousand kept.
class FitCache {
public:
    const Fitted& fitted(Fonts& fonts, const std::string& utf8, const std::string& family,
                         bool bold, int pixelSize, int width, int height, int maxLines);

private:
    using Key = std::tuple<std::string, std::string, bool, int, int, int, int>;
    std::map<Key, Fitted> kept_;
};
// maxLines: 1 for one line, 0 for as many as the box holds.
Fitted fit(Fonts& fonts, const std::string& utf8, const std::string& family, bool bold,
           int pixelSize, int width, int height, int maxLines);

}  // namespace orvo::ui::sdltext
