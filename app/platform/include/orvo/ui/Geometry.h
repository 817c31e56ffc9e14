// Geometry (points as 32-bit floats), colours, fonts, images and the
// recording graphics context that views draw into.
#pragma once

#include <string>
#include <vector>

#include <orvo/base/String.h>

namespace orvo::ui {

using base::Id;
using base::Ref;
using base::String;
using base::WeakRef;

struct Point {
    float x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};
struct Size {
    float width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};
struct Rect {
    Point origin;
    Size size;
    constexpr Rect() = default;
    constexpr Rect(float x, float y, float w, float h) : origin{x, y}, size{w, h} {}
    float x() const { return origin.x; }
    float y() const { return origin.y; }
    float width() const { return size.width; }
    float height() const { return size.height; }
    float maxX() const { return origin.x + size.width; }
    float maxY() const { return origin.y + size.height; }
    bool contains(Point p) const {
        return p.x >= x() && p.x < maxX() && p.y >= y() && p.y < maxY();
    }
    bool intersects(const Rect& r) const {
        return x() < r.maxX() && r.x() < maxX() && y() < r.maxY() && r.y() < maxY();
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct IndexPath {
    int section = 0;
    int row = 0;
    friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
};

enum class Orientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };
inline bool isPortrait(Orientation o) {
    return o == Orientation::Portrait || o == Orientation::PortraitUpsideDown;
}
inline bool isLandscape(Orientation o) {
    return !isPortrait(o);
}

class Image;

// An immutable colour object; the shared clear, black and white colours are
// single objects.
class Color : public base::Object {
    ORVO_OBJECT(Color, base::Object)
public:
    Color(float r, float g, float b, float a) : red(r), green(g), blue(b), alpha(a) {}
    static Ref<Color> rgba(float r, float g, float b, float a) {
        return base::make<Color>(r, g, b, a);
    }
    static Ref<Color> white(float w, float a) { return rgba(w, w, w, a); }
    static Ref<Color> clearColor();
    static Ref<Color> blackColor();
    static Ref<Color> whiteColor();
    // A colour that paints with an image.
    static Ref<Color> patternImage(Ref<Image> image);
    const float red, green, blue, alpha;
    Ref<Image> pattern() const { return pattern_; }

private:
    Ref<Image> pattern_;
};

struct Font {
    std::string name = "System";
    float size = 17;
    bool bold = false;
    static Font systemFont(float size) { return {"System", size, false}; }
    static Font boldSystemFont(float size) { return {"System", size, true}; }
    static Font named(std::string name, float size) { return {std::move(name), size, false}; }
    friend bool operator==(const Font&, const Font&) = default;
};

// An image from the bundle (by file name, under images/) or from bytes.
class Image : public base::Object {
    ORVO_OBJECT(Image, base::Object)
public:
    // The bundle image of that name ("x.png"; a name without an extension
    // also finds "x.png"); null when the bundle has none.
    static Ref<Image> named(const String& name);
    // An image of encoded bytes (the bytes are kept as given); null when empty.
    static Ref<Image> withData(std::string bytes);
    const String& name() const { return name_; }
    Size size() const { return size_; }
    const std::string& data() const { return data_; }

    String name_;
    Size size_;
    std::string data_;
};

// What a view drew, recorded operation by operation.
class GraphicsContext {
public:
    enum class Op {
        LineWidth,
        StrokeColor,
        FillColor,
        AddRect,
        FillPath,
        StrokePath,
        FillStrokePath,
        FillRect,
        StrokeRect
    };
    struct Entry {
        Op op;
        Rect rect;
        float value = 0;
        float color[4] = {0, 0, 0, 0};
    };
    void setLineWidth(float w);
    void setStrokeColor(float r, float g, float b, float a);
    void setFillColor(float r, float g, float b, float a);
    void addRect(Rect r);
    enum class PathMode { Fill, Stroke, FillStroke };
    void drawPath(PathMode mode);
    void fillRect(Rect r);
    void strokeRect(Rect r);
    const std::vector<Entry>& entries() const { return entries_; }
    float lineWidth() const { return lineWidth_; }

private:
    std::vector<Entry> entries_;
    float lineWidth_ = 1;
};

// The context of the drawing pass on this thread; null outside drawRect.
GraphicsContext* currentContext();

}  // namespace orvo::ui
