// What the window shows, view by view: every drawing call of a paint is
// recorded (a hash of the call and the state it draws in, and the pixels it
// may touch) in the piece of the view that made it, so that after other work
// a paint that only records finds the views whose drawing changed, and only
// their pixels are painted and put again.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sdl/SdlImpl.h"

namespace orvo::ui {

namespace {

// FNV-1a over the bytes of each value, in order.
class Hash {
public:
    template <typename T>
    Hash& add(const T& value) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
        for (std::size_t i = 0; i < sizeof value; ++i) value_ = (value_ ^ bytes[i]) * kPrime;
        return *this;
    }
    Hash& add(const void* data, std::size_t length) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < length; ++i) value_ = (value_ ^ bytes[i]) * kPrime;
        return *this;
    }
    uint64_t value() const { return value_; }

private:
    static constexpr uint64_t kPrime = 1099511628211ull;
    uint64_t value_ = 14695981039346656037ull;
};

enum class Call : uint8_t { Fill, Copy, Geometry };

bool sameRect(const SDL_Rect& a, const SDL_Rect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// More rectangles than this are put as the one rectangle around them.
constexpr std::size_t kMostRects = 8;

}  // namespace

void SdlBackend::Impl::beginPiece(const void* owner, int part) {
    if (recording) recording->push_back(Piece{owner, part, 0, {}});
}

// The call's pixels: those its rectangle reaches (a pixel more on each side,
// for the renderer's rounding), within the clip it draws under. A call that
// touches none draws nothing and is not kept.
void SdlBackend::Impl::note(uint64_t hash, SDL_FRect reach) {
    if (!recording || recording->empty()) return;
    const int x0 = static_cast<int>(std::floor(reach.x)) - 1;
    const int y0 = static_cast<int>(std::floor(reach.y)) - 1;
    const int x1 = static_cast<int>(std::ceil(reach.x + reach.w)) + 1;
    const int y1 = static_cast<int>(std::ceil(reach.y + reach.h)) + 1;
    SDL_Rect touched{x0, y0, x1 - x0, y1 - y0};
    Hash h;
    h.add(hash);
    if (SDL_RenderIsClipEnabled(renderer) == SDL_TRUE) {
        SDL_Rect clip{};
        SDL_RenderGetClipRect(renderer, &clip);
        h.add(clip);
        if (SDL_IntersectRect(&touched, &clip, &touched) != SDL_TRUE) return;
    }
    if (touched.w <= 0 || touched.h <= 0) return;
    Piece& piece = recording->back();
    piece.hash = Hash().add(piece.hash).add(h.value()).value();
    if (piece.touched.w <= 0 || piece.touched.h <= 0)
        piece.touched = touched;
    else
        SDL_UnionRect(&piece.touched, &touched, &piece.touched);
}

void SdlBackend::Impl::putFill(const SDL_FRect& f) {
    if (recording) {
        Uint8 rgba[4] = {};
        SDL_BlendMode mode = SDL_BLENDMODE_NONE;
        SDL_GetRenderDrawColor(renderer, &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
        SDL_GetRenderDrawBlendMode(renderer, &mode);
        note(Hash().add(Call::Fill).add(f).add(rgba).add(mode).value(), f);
    }
    if (!recordOnly) SDL_RenderFillRectF(renderer, &f);
}

// A texture's pixels are named by its serial: each texture made gets a new one.
void SdlBackend::Impl::putCopy(SDL_Texture* texture, uint64_t serial, const SDL_FRect& dst) {
    if (recording) {
        Uint8 alpha = 0, rgb[3] = {};
        SDL_BlendMode mode = SDL_BLENDMODE_NONE;
        SDL_GetTextureAlphaMod(texture, &alpha);
        SDL_GetTextureColorMod(texture, &rgb[0], &rgb[1], &rgb[2]);
        SDL_GetTextureBlendMode(texture, &mode);
        note(Hash().add(Call::Copy).add(serial).add(dst).add(alpha).add(rgb).add(mode).value(),
             dst);
    }
    if (!recordOnly) SDL_RenderCopyF(renderer, texture, nullptr, &dst);
}

void SdlBackend::Impl::putGeometry(const SDL_Vertex* vertices, int count, const int* order,
                                   int orderCount) {
    if (recording && count > 0) {
        SDL_BlendMode mode = SDL_BLENDMODE_NONE;
        SDL_GetRenderDrawBlendMode(renderer, &mode);
        float x0 = vertices[0].position.x, y0 = vertices[0].position.y, x1 = x0, y1 = y0;
        for (int i = 1; i < count; ++i) {
            x0 = std::min(x0, vertices[i].position.x);
            y0 = std::min(y0, vertices[i].position.y);
            x1 = std::max(x1, vertices[i].position.x);
            y1 = std::max(y1, vertices[i].position.y);
        }
        Hash h;
        h.add(Call::Geometry).add(mode);
        h.add(vertices, sizeof *vertices * static_cast<std::size_t>(count));
        h.add(order, sizeof *order * static_cast<std::size_t>(orderCount));
        note(h.value(), {x0, y0, x1 - x0, y1 - y0});
    }
    if (!recordOnly) SDL_RenderGeometry(renderer, nullptr, vertices, count, order, orderCount);
}

bool SdlBackend::Impl::updateChanged(Window& w) {
    // The whole tree, as a full paint goes through it, only recorded.
    std::vector<Piece> now;
    now.reserve(shownPieces.size());
    damage.reset();
    clips.clear();
    spinning.clear();
    SDL_RenderSetClipRect(renderer, nullptr);
    recording = &now;
    recordOnly = true;
    paintView(w, 1);
    const auto& alerts = Application::shared().visibleAlerts();
    if (!alerts.empty()) paintAlert(*alerts.back());
    recording = nullptr;
    recordOnly = false;
    clips.clear();
    SDL_RenderSetClipRect(renderer, nullptr);
    forgetUnseenPictures();
    const bool sameViews =
        now.size() == shownPieces.size() &&
        std::equal(now.begin(), now.end(), shownPieces.begin(), [](const Piece& a, const Piece& b) {
            return a.owner == b.owner && a.part == b.part;
        });
    if (!sameViews) return false;
    // A changed piece: the pixels it touched before and those it touches now.
    std::vector<std::pair<SDL_Rect, PictureView*>> rects;
    auto add = [&](const SDL_Rect& r) {
        SDL_Rect shown{};
        if (r.w > 0 && r.h > 0 && onWindow(r, &shown)) rects.emplace_back(shown, nullptr);
    };
    for (std::size_t i = 0; i < now.size(); ++i) {
        const Piece &was = shownPieces[i], &is = now[i];
        if (was.hash == is.hash && sameRect(was.touched, is.touched)) continue;
        add(was.touched);
        add(is.touched);
    }
    shownPieces = std::move(now);
    if (rects.size() > kMostRects) {
        SDL_Rect around = rects.front().first;
        for (const auto& [rect, owner] : rects) SDL_UnionRect(&around, &rect, &around);
        rects.assign(1, {around, nullptr});
    }
    // New pictures go in the same put.
    for (auto& [key, c] : composed) {
        auto view = c.view.lock();
        SDL_Rect shown{};
        if (view && view->pictureSerial() > c.picture.serial && onWindow(c.rect, &shown))
            rects.emplace_back(shown, key);
    }
    if (!rects.empty()) repaint(w, rects);
    return true;
}

}  // namespace orvo::ui
