/*
 * Provides colours, images and a recorder of drawing commands. Images come from the resources'
 * images folder or from bytes in memory; both ways keep the raw bytes and read the size from a PNG
 * header. GraphicsContext paints nothing here: its calls append to entries_, so their order is the
 * order of drawing state and shapes.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <orvo/base/Settings.h>
#include <orvo/ui/Geometry.h>

namespace orvo::ui {

ORVO_DEFINE_CLASS(Color, base::Object, [](base::ClassInfo&) {})
ORVO_DEFINE_CLASS(Image, base::Object, [](base::ClassInfo&) {})

Ref<Color> Color::clearColor() {
    // One object is shared by all callers, so changing it would change it for everyone.
    static const Ref<Color> c = rgba(0, 0, 0, 0);
    return c;
}
Ref<Color> Color::blackColor() {
    static const Ref<Color> c = rgba(0, 0, 0, 1);
    return c;
}
Ref<Color> Color::whiteColor() {
    static const Ref<Color> c = rgba(1, 1, 1, 1);
    return c;
}
Ref<Color> Color::patternImage(Ref<Image> image) {
    // Starts from a colour of its own, since setting pattern_ on the shared black would show
    // wherever that is used.
    auto c = rgba(0, 0, 0, 1);
    c->pattern_ = std::move(image);
    return c;
}

namespace {
// Bytes that are too short or carry no PNG mark give a zero size, not an error.
Size pngSize(const std::string& d) {
    // The IHDR chunk follows the 8-byte signature: width and height, big-endian.
    if (d.size() < 24 || d.compare(1, 3, "PNG") != 0) return {};
    // Bytes 0, 0, 1, 64 give 256 + 64 = 320. The unsigned casts keep bytes from 128 up from
    // turning negative where char is signed.
    auto word = [&](std::size_t at) {
        return static_cast<float>((static_cast<unsigned char>(d[at]) << 24) |
                                  (static_cast<unsigned char>(d[at + 1]) << 16) |
                                  (static_cast<unsigned char>(d[at + 2]) << 8) |
                                  static_cast<unsigned char>(d[at + 3]));
    };
    return {word(16), word(20)};
}
}  // namespace

Ref<Image> Image::named(const String& name) {
    if (name.isNil() || name.isEmpty()) return nullptr;
    namespace fs = std::filesystem;
    fs::path dir = fs::path(base::paths::resources()) / "images";
    std::string file = name.utf8();
    std::error_code ec;
    fs::path p = dir / file;
    // The name star is tried as it stands and then as star.png; star.jpg is tried only as written.
    if (!fs::is_regular_file(p, ec) && fs::path(file).extension().empty())
        p = dir / (file + ".png");
    if (!fs::is_regular_file(p, ec)) return nullptr;
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    auto img = base::make<Image>();
    img->name_ = name;
    img->data_ = s.str();
    img->size_ = pngSize(img->data_);
    return img;
}

// Empty input gives null, but bytes that are no PNG still make an image, with size zero.
Ref<Image> Image::withData(std::string bytes) {
    if (bytes.empty()) return nullptr;
    auto img = base::make<Image>();
    img->data_ = std::move(bytes);
    img->size_ = pngSize(img->data_);
    return img;
}

void GraphicsContext::setLineWidth(float w) {
    lineWidth_ = w;
    entries_.push_back({Op::LineWidth, {}, w, {}});
}
void GraphicsContext::setStrokeColor(float r, float g, float b, float a) {
    entries_.push_back({Op::StrokeColor, {}, 0, {r, g, b, a}});
}
void GraphicsContext::setFillColor(float r, float g, float b, float a) {
    entries_.push_back({Op::FillColor, {}, 0, {r, g, b, a}});
}
void GraphicsContext::addRect(Rect r) {
    entries_.push_back({Op::AddRect, r, 0, {}});
}
void GraphicsContext::drawPath(PathMode mode) {
    Op op = mode == PathMode::Fill     ? Op::FillPath
            : mode == PathMode::Stroke ? Op::StrokePath
                                       : Op::FillStrokePath;
    entries_.push_back({op, {}, 0, {}});
}
void GraphicsContext::fillRect(Rect r) {
    entries_.push_back({Op::FillRect, r, 0, {}});
}
void GraphicsContext::strokeRect(Rect r) {
    entries_.push_back({Op::StrokeRect, r, 0, {}});
}

}  // namespace orvo::ui
