// Painting of the view tree with SDL's renderer, in window points times the
// backend's scale.
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/ui/Raster.h>
#include "sdl/SdlText.h"
#include "sdl/SdlImpl.h"

namespace orvo::ui {

namespace {

Rect windowRect(const View& v) {
    Point o = v.convertToWindow({0, 0});
    return {o.x, o.y, v.frame().width(), v.frame().height()};
}

Rect inset(Rect r, float dx, float dy) {
    return {r.x() + dx, r.y() + dy, std::max(0.0f, r.width() - 2 * dx),
            std::max(0.0f, r.height() - 2 * dy)};
}

// Pixels covered by a rectangle, grown by a margin on every side.
SDL_Rect pixelRect(const SDL_FRect& f, int margin) {
    return {static_cast<int>(std::lround(f.x)) - margin,
            static_cast<int>(std::lround(f.y)) - margin,
            static_cast<int>(std::lround(f.w)) + 2 * margin,
            static_cast<int>(std::lround(f.h)) + 2 * margin};
}

bool touches(const SDL_Rect& a, const SDL_Rect& b) {
    return SDL_HasIntersection(&a, &b) == SDL_TRUE;
}

// Whether every pixel of `inner` lies in `outer`.
bool covers(const SDL_Rect& outer, const SDL_Rect& inner) {
    return outer.x <= inner.x && outer.y <= inner.y && outer.x + outer.w >= inner.x + inner.w &&
           outer.y + outer.h >= inner.y + inner.h;
}

Uint8 byte(float v) {
    return static_cast<Uint8>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
}

const Font kBarTitle{"System", 20, true};
const Font kBarItem{"System", 12, true};
const Font kAlertTitle{"System", 17, true};
const Font kAlertText{"System", 15, false};

}  // namespace

SDL_FRect SdlBackend::Impl::px(Rect r) const {
    return {r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale};
}

int SdlBackend::Impl::pixelSize(const Font& f) const {
    return std::max(1, static_cast<int>(std::lround(f.size * scale)));
}

bool SdlBackend::Impl::hasFont(const Font& f) {
    return fonts && fonts->available(f.name, f.bold, pixelSize(f));
}

// Widths of texts laid out before come from a cache (the bar's and the
// alert's layouts measure their texts at every pass).
float SdlBackend::Impl::textWidth(const String& s, const Font& f) {
    if (!fonts || s.isNil() || s.isEmpty()) return 0;
    const int size = pixelSize(f);
    std::string key = s.utf8();
    key += '\0';
    key += f.name;
    key += f.bold ? '\1' : '\0';
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    auto it = widths.find(key);
    if (it == widths.end()) {
        if (widths.size() >= 4096) widths.clear();
        it = widths.emplace(std::move(key), fonts->shape(s.utf8(), f.name, f.bold, size).width)
                 .first;
    }
    return static_cast<float>(it->second) / scale;
}

SDL_Rect SdlBackend::Impl::clipRect(Rect r) const {
    SDL_FRect f = px(r);
    return {static_cast<int>(std::floor(f.x)), static_cast<int>(std::floor(f.y)),
            static_cast<int>(std::ceil(f.w)), static_cast<int>(std::ceil(f.h))};
}

void SdlBackend::Impl::pushClip(Rect r) {
    SDL_Rect c = clipRect(r);
    if (!clips.empty()) {
        SDL_Rect both;
        if (!SDL_IntersectRect(&clips.back(), &c, &both)) both = {c.x, c.y, 0, 0};
        c = both;
    }
    clips.push_back(c);
    SDL_RenderSetClipRect(renderer, c.w > 0 && c.h > 0 ? &clips.back() : nullptr);
    if (c.w <= 0 || c.h <= 0) {
        // Nothing may be drawn: a one-pixel clip off the window.
        SDL_Rect none{-2, -2, 1, 1};
        SDL_RenderSetClipRect(renderer, &none);
    }
}

void SdlBackend::Impl::popClip() {
    clips.pop_back();
    SDL_RenderSetClipRect(renderer, clips.empty() ? nullptr : &clips.back());
}

void SdlBackend::Impl::fill(Rect r, float red, float green, float blue, float alpha) {
    if (alpha <= 0) return;
    // An opaque colour is put as it is: blended, it gives the same pixels, at
    // the software renderer's cost of a blend per pixel.
    const Uint8 a = byte(alpha);
    SDL_SetRenderDrawBlendMode(renderer, a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, byte(red), byte(green), byte(blue), a);
    SDL_FRect f = px(r);
    SDL_RenderFillRectF(renderer, &f);
}

void SdlBackend::Impl::fill(Rect r, const Color* c, float alpha) {
    if (!c) return;
    if (c->pattern()) {
        image(c->pattern(), r, alpha, true);
        return;
    }
    fill(r, c->red, c->green, c->blue, c->alpha * alpha);
}

// A stroke of the given width centred on the rectangle's edge.
void SdlBackend::Impl::frame(Rect r, float w, float red, float green, float blue, float alpha) {
    float h = w / 2;
    Rect o{r.x() - h, r.y() - h, r.width() + w, r.height() + w};
    fill({o.x(), o.y(), o.width(), w}, red, green, blue, alpha);
    fill({o.x(), o.maxY() - w, o.width(), w}, red, green, blue, alpha);
    fill({o.x(), o.y() + w, w, o.height() - 2 * w}, red, green, blue, alpha);
    fill({o.maxX() - w, o.y() + w, w, o.height() - 2 * w}, red, green, blue, alpha);
}

void SdlBackend::Impl::image(const Ref<Image>& img, Rect r, float alpha, bool tile) {
    if (!img || img->data().empty()) return;
    SDL_Texture* tex = nullptr;
    if (auto it = images.find(img.get()); it != images.end() && !it->second.image.expired()) {
        tex = it->second.texture;
    } else {
        if (it != images.end()) {
            if (it->second.texture) SDL_DestroyTexture(it->second.texture);
            images.erase(it);
        }
        if (auto raster = decodeImage(img->data())) {
            SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(
                raster->rgba.data(), raster->width, raster->height, 32, raster->width * 4,
                SDL_PIXELFORMAT_RGBA32);
            if (s) {
                tex = SDL_CreateTextureFromSurface(renderer, s);
                SDL_FreeSurface(s);
            }
        }
        images[img.get()] = {img, tex};
    }
    if (!tex) return;
    SDL_SetTextureAlphaMod(tex, byte(alpha));
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    SDL_FRect dst = px(r);
    if (!tile) {
        SDL_RenderCopyF(renderer, tex, nullptr, &dst);
        return;
    }
    int w = 0, h = 0;
    SDL_QueryTexture(tex, nullptr, nullptr, &w, &h);
    if (w <= 0 || h <= 0) return;
    pushClip(r);
    for (float y = dst.y; y < dst.y + dst.h; y += static_cast<float>(h))
        for (float x = dst.x; x < dst.x + dst.w; x += static_cast<float>(w)) {
            SDL_FRect t{x, y, static_cast<float>(w), static_cast<float>(h)};
            SDL_RenderCopyF(renderer, tex, nullptr, &t);
        }
    popClip();
}

// The text fitted into the box (see sdltext::fit), its lines centred
// vertically and aligned in the box, clipped to it.
void SdlBackend::Impl::text(const String& s, const Font& f, const Color* c, Rect box,
                            TextAlignment align, int lines, float alpha) {
    if (!fonts || s.isNil() || s.isEmpty()) return;
    SDL_Color col{0, 0, 0, 255};
    if (c) col = {byte(c->red), byte(c->green), byte(c->blue), byte(c->alpha)};
    SDL_FRect area = px(box);
    sdltext::Fitted single;
    if (lines < 0) {
        single.pixelSize = pixelSize(f);
        single.lineHeight = fonts->lineHeight(f.name, f.bold, single.pixelSize);
        single.lines.push_back(fonts->shape(s.utf8(), f.name, f.bold, single.pixelSize));
    }
    const sdltext::Fitted& fitted =
        lines < 0 ? single
                  : fits.fitted(*fonts, s.utf8(), f.name, f.bold, pixelSize(f),
                                static_cast<int>(area.w), static_cast<int>(area.h), lines);
    if (fitted.lines.empty()) return;
    const float block =
        static_cast<float>(fitted.lineHeight) * static_cast<float>(fitted.lines.size() - 1) +
        static_cast<float>(fitted.lines.back().height());
    float y = area.y + (area.h - block) / 2;
    pushClip(box);
    for (const auto& line : fitted.lines) {
        if (const TextTexture* t = textTexture(line, col)) {
            SDL_SetTextureAlphaMod(t->texture, byte(alpha));
            const auto w = static_cast<float>(t->width), h = static_cast<float>(t->height);
            float x = align == TextAlignment::Left     ? area.x
                      : align == TextAlignment::Center ? area.x + (area.w - w) / 2
                                                       : area.x + area.w - w;
            SDL_FRect dst{std::round(x), std::round(y), w, h};
            SDL_RenderCopyF(renderer, t->texture, nullptr, &dst);
        }
        y += static_cast<float>(fitted.lineHeight);
    }
    popClip();
}

// A line drawn in a colour comes from the texture made the first time (the
// window draws the same texts pass after pass); null for a line that draws
// nothing.
const SdlBackend::Impl::TextTexture* SdlBackend::Impl::textTexture(const sdltext::Line& line,
                                                                   SDL_Color colour) {
    std::string key;
    for (const auto& run : line.runs) {
        key.append(reinterpret_cast<const char*>(&run.font), sizeof run.font);
        key += run.utf8;
        key += '\0';
    }
    key.append(reinterpret_cast<const char*>(&colour), sizeof colour);
    auto it = texts.find(key);
    if (it == texts.end()) {
        TextTexture t;
        if (SDL_Surface* surf = fonts->render(line, colour)) {
            t.texture = SDL_CreateTextureFromSurface(renderer, surf);
            t.width = surf->w;
            t.height = surf->h;
            SDL_FreeSurface(surf);
        }
        it = texts.emplace(std::move(key), t).first;
    }
    it->second.used = fullPaints;
    return it->second.texture ? &it->second : nullptr;
}

// Text textures no full paint has used for a while go, and all the unused
// ones when there are many.
void SdlBackend::Impl::forgetOldTexts() {
    constexpr uint64_t kPaintsKept = 30;
    constexpr std::size_t kMany = 1024;
    const bool many = texts.size() > kMany;
    for (auto it = texts.begin(); it != texts.end();) {
        const uint64_t idle = fullPaints - it->second.used;
        if (idle > kPaintsKept || (many && idle > 0)) {
            if (it->second.texture) SDL_DestroyTexture(it->second.texture);
            it = texts.erase(it);
        } else {
            ++it;
        }
    }
}

// The bar's buttons at its ends and its title between them: centred on the
// bar where it fits there, else in the room the buttons leave. A back
// button whose title leaves the screen's title no room shows "Back".
BarLayout SdlBackend::Impl::barLayout(NavigationBar& bar) {
    BarLayout l;
    Rect r = windowRect(bar);
    l.title = inset(r, 80, 0);
    View* host = bar.superview();
    l.nav = host ? dynamic_cast<NavigationController*>(host->viewController()) : nullptr;
    if (!l.nav || !l.nav->topViewController()) return l;
    auto top = l.nav->topViewController();
    auto item = top->navigationItem();
    l.titleText = item->title.isNil() ? top->title() : item->title;
    auto width = [&](const String& t, const Ref<Image>& img) {
        return img ? 40.0f : std::max(50.0f, textWidth(t, kBarItem) + 20);
    };
    const float gap = 6;
    if (item->rightBarButtonItem) {
        auto& b = item->rightBarButtonItem;
        float w = width(b->title(), b->image());
        l.right = Rect(r.maxX() - gap - w, r.y() + 7, w, r.height() - 14);
    }
    const float rightEnd = l.right ? l.right->x() - gap : r.maxX() - gap;
    const float wanted = textWidth(l.titleText, kBarTitle);
    // The title's room with a left button of width w.
    auto titleRoom = [&](float leftWidth) {
        const float from = leftWidth > 0 ? r.x() + gap + leftWidth + gap : r.x() + gap;
        return Rect(from, r.y(), std::max(0.0f, rightEnd - from), r.height());
    };
    float leftWidth = 0;
    if (item->leftBarButtonItem) {
        auto& b = item->leftBarButtonItem;
        leftWidth = width(b->title(), b->image());
        l.left = Rect(r.x() + gap, r.y() + 7, leftWidth, r.height() - 14);
    } else if (!l.nav->backButtonTitle().isNil()) {
        l.backTitle = l.nav->backButtonTitle();
        leftWidth = width(l.backTitle, nullptr);
        if (titleRoom(leftWidth).width() < wanted || leftWidth > r.width() / 3) {
            l.backTitle = base::localized("Back");
            leftWidth = width(l.backTitle, nullptr);
        }
        l.back = Rect(r.x() + gap, r.y() + 7, leftWidth, r.height() - 14);
    }
    const Rect room = titleRoom(leftWidth);
    const Rect centred(r.x() + (r.width() - wanted) / 2, r.y(), wanted, r.height());
    l.title = centred.x() >= room.x() && centred.maxX() <= room.maxX() ? centred : room;
    return l;
}

void SdlBackend::Impl::paintBar(NavigationBar& bar, Rect r, float a) {
    if (!bar.backgroundColor()) {
        if (bar.barStyle() == NavigationBar::Style::Default)
            fill(r, 0.43f, 0.52f, 0.64f, a);
        else
            fill(r, 0.08f, 0.08f, 0.08f,
                 bar.barStyle() == NavigationBar::Style::Black ? a : a * 0.8f);
    }
    BarLayout l = barLayout(bar);
    if (!l.nav || !l.nav->topViewController()) return;
    auto item = l.nav->topViewController()->navigationItem();
    auto white = Color::whiteColor();
    text(l.titleText, kBarTitle, white.get(), l.title, TextAlignment::Center, 1, a);
    auto button = [&](const std::optional<Rect>& rect, const String& t, const Ref<Image>& img) {
        if (!rect) return;
        fill(*rect, 0.0f, 0.0f, 0.0f, 0.25f * a);
        frame(inset(*rect, 0.5f, 0.5f), 1, 0.0f, 0.0f, 0.0f, 0.5f * a);
        if (img)
            image(img, inset(*rect, 8, 2), a);
        else
            text(t, kBarItem, white.get(), inset(*rect, 4, 0), TextAlignment::Center, 1, a);
    };
    button(l.back, l.backTitle, nullptr);
    if (auto& b = item->leftBarButtonItem) button(l.left, b->title(), b->image());
    if (auto& b = item->rightBarButtonItem) button(l.right, b->title(), b->image());
}

void SdlBackend::Impl::paintContent(View& v, Rect r, float a) {
    auto gray = [](float w) { return Color::white(w, 1); };
    if (auto* bar = dynamic_cast<NavigationBar*>(&v)) {
        paintBar(*bar, r, a);
    } else if (auto* l = dynamic_cast<Label*>(&v)) {
        auto c = l->isHighlighted() && l->highlightedTextColor() ? l->highlightedTextColor()
                                                                 : l->textColor();
        text(l->text(), l->font(), c.get(), r, l->textAlignment(), l->numberOfLines(), a);
    } else if (auto* f = dynamic_cast<TextField*>(&v)) {
        if (!v.backgroundColor()) {
            fill(r, 1, 1, 1, a);
            frame(inset(r, 0.5f, 0.5f), 1, 0.6f, 0.6f, 0.6f, a);
        }
        Rect box = inset(r, 6, 0);
        const String shown = f->displayedText();
        const float wide = textWidth(shown, f->font());
        if (f->isEditing() && wide > box.width()) {
            // While typing, the end of a long text shows, by the caret.
            text(shown, f->font(), f->textColor().get(), box, TextAlignment::Right, -1, a);
        } else if (!shown.isEmpty()) {
            text(shown, f->font(), f->textColor().get(), box, f->textAlignment(), 1, a);
        } else {
            text(f->placeholder(), f->font(), gray(0.7f).get(), box, f->textAlignment(), 1, a);
        }
        if (f->isEditing())
            fill({std::min(box.x() + wide + 1, box.maxX() - 2), r.y() + 6, 2, r.height() - 12},
                 0.2f, 0.4f, 0.9f, a);
    } else if (auto* b = dynamic_cast<Button*>(&v)) {
        bool rounded = b->buttonType() == Button::Type::RoundedRect;
        if (auto bg = b->currentBackgroundImage()) {
            image(bg, r, a);
        } else if (rounded && !v.backgroundColor()) {
            fill(r, 1, 1, 1, a);
            frame(inset(r, 0.5f, 0.5f), 1, 0.55f, 0.6f, 0.7f, a);
        }
        if (auto img = b->currentImage()) {
            Size s = img->size();
            Rect ir = s.width > 0 && s.width <= r.width() && s.height <= r.height()
                          ? Rect(r.x() + (r.width() - s.width) / 2,
                                 r.y() + (r.height() - s.height) / 2, s.width, s.height)
                          : r;
            image(img, ir, a);
        }
        // The title in the title label's font and alignment, when the
        // screen asked for the label, in the colour of the button's state.
        const auto& label = b->existingTitleLabel();
        auto c = b->titleColorForState(b->state());
        if (!c) c = rounded ? Color::rgba(0.2f, 0.31f, 0.52f, 1) : Color::whiteColor();
        text(b->currentTitle(), label ? label->font() : Font::boldSystemFont(15), c.get(),
             inset(r, 2, 0), label ? label->textAlignment() : TextAlignment::Center, 1, a);
        if (b->isHighlighted()) fill(r, 0, 0, 0, 0.25f * a);
        if (!b->isEnabled()) fill(r, 1, 1, 1, 0.4f * a);
    } else if (auto* s = dynamic_cast<Switch*>(&v)) {
        Rect half{s->isOn() ? r.x() + r.width() / 2 : r.x(), r.y(), r.width() / 2, r.height()};
        if (s->isOn())
            fill(r, 0.16f, 0.45f, 0.89f, a);
        else
            fill(r, 0.93f, 0.93f, 0.93f, a);
        text(s->isOn() ? "ON" : "OFF", Font::boldSystemFont(14),
             s->isOn() ? Color::whiteColor().get() : gray(0.45f).get(),
             {s->isOn() ? r.x() : r.x() + r.width() / 2, r.y(), r.width() / 2, r.height()},
             TextAlignment::Center, 1, a);
        fill(half, 0.98f, 0.98f, 0.98f, a);
        frame(inset(half, 0.5f, 0.5f), 1, 0.6f, 0.6f, 0.6f, a);
    } else if (auto* sl = dynamic_cast<Slider*>(&v)) {
        float span = sl->maximumValue() - sl->minimumValue();
        float t = span > 0 ? (sl->value() - sl->minimumValue()) / span : 0;
        float cy = r.y() + r.height() / 2;
        fill({r.x(), cy - 2, r.width() * t, 4}, 0.16f, 0.45f, 0.89f, a);
        fill({r.x() + r.width() * t, cy - 2, r.width() * (1 - t), 4}, 0.75f, 0.75f, 0.75f, a);
        Rect thumb{r.x() + r.width() * t - 11, cy - 11, 22, 22};
        fill(thumb, 0.98f, 0.98f, 0.98f, a);
        frame(inset(thumb, 0.5f, 0.5f), 1, 0.5f, 0.5f, 0.5f, a);
    } else if (auto* seg = dynamic_cast<SegmentedControl*>(&v)) {
        auto n = seg->numberOfSegments();
        for (std::size_t i = 0; i < n; ++i) {
            float w = r.width() / static_cast<float>(n);
            Rect part{r.x() + w * static_cast<float>(i), r.y(), w, r.height()};
            bool on = seg->selectedSegmentIndex() == static_cast<int>(i);
            if (on)
                fill(part, 0.16f, 0.45f, 0.89f, a);
            else
                fill(part, 1, 1, 1, a);
            frame(inset(part, 0.5f, 0.5f), 1, 0.5f, 0.55f, 0.65f, a);
            text(seg->titleForSegment(i), Font::boldSystemFont(13),
                 on ? Color::whiteColor().get() : gray(0.3f).get(), part, TextAlignment::Center, 1,
                 a);
        }
    } else if (auto* iv = dynamic_cast<ImageView*>(&v)) {
        image(iv->image(), r, a);
    } else if (auto* spin = dynamic_cast<ActivityIndicatorView*>(&v)) {
        if (spin->isAnimating()) paintSpinner(*spin, r, a);
    } else if (auto* cell = dynamic_cast<TableViewCell*>(&v)) {
        auto* table = dynamic_cast<TableView*>(v.superview());
        auto path = table ? table->indexPathForCell(cell) : std::nullopt;
        bool selected = path && table->indexPathForSelectedRow() == path &&
                        cell->selectionStyle() != CellSelectionStyle::None;
        if (selected)
            fill(r, 0.02f, 0.44f, 0.88f, a);
        else if (!v.backgroundColor())
            fill(r, 1, 1, 1, a);
    } else if (dynamic_cast<WebView*>(&v)) {
        if (!v.backgroundColor()) fill(r, 1, 1, 1, a);
    } else if (auto* picker = dynamic_cast<PickerView*>(&v)) {
        fill(r, 0.9f, 0.9f, 0.92f, a);
        const int n = picker->numberOfComponents();
        for (int c = 0; c < n; ++c) {
            float w = r.width() / static_cast<float>(n);
            Rect part{r.x() + w * static_cast<float>(c), r.y(), w, r.height()};
            paintWheel(
                part, picker->numberOfRowsInComponent(c), picker->selectedRowInComponent(c),
                picker->dragOffset(c), [&](int row) { return picker->titleForRow(row, c); }, a);
        }
    } else if (auto* dates = dynamic_cast<DatePicker*>(&v)) {
        fill(r, 0.9f, 0.9f, 0.92f, a);
        const auto columns = dates->columns();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            float w = r.width() / static_cast<float>(columns.size());
            Rect part{r.x() + w * static_cast<float>(c), r.y(), w, r.height()};
            const auto field = columns[c];
            paintWheel(
                part, dates->rowCount(field), dates->selectedRow(field),
                dates->dragOffset(static_cast<int>(c)),
                [&](int row) { return dates->rowTitle(field, row); }, a);
        }
    }
}

// A turning spinner: twelve spokes round its middle, the brightest one a
// step further round every twelfth of a second (a turn a second) and the
// ones behind it fading. While one is on screen the window repaints its
// rectangle at that pace (SdlBackend.cpp).
void SdlBackend::Impl::paintSpinner(ActivityIndicatorView& spin, Rect r, float a) {
    constexpr int kSpokes = 12;
    const bool large = spin.style() == ActivityIndicatorView::Style::WhiteLarge;
    const float shade = spin.style() == ActivityIndicatorView::Style::Gray ? 0.45f : 1.0f;
    const float size = std::min({large ? 37.0f : 20.0f, r.width(), r.height()});
    const float cx = (r.x() + r.width() / 2) * scale, cy = (r.y() + r.height() / 2) * scale;
    const float outer = size * 0.48f * scale, inner = size * 0.24f * scale;
    const float half = std::max(1.0f, size * 0.055f * scale);
    const int lead = static_cast<int>(std::fmod(base::Clock::monotonic() * kSpokes, kSpokes));
    const Uint8 c = byte(shade);
    // Untextured geometry takes the renderer's mode, which an opaque fill
    // before it may have left unblended.
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    for (int i = 0; i < kSpokes; ++i) {
        const float angle = static_cast<float>(i) * 6.2831853f / kSpokes;
        const float dx = std::sin(angle), dy = -std::cos(angle);
        // The lead spoke whole, those behind it fading to a quarter.
        const int behind = ((lead - i) % kSpokes + kSpokes) % kSpokes;
        const Uint8 alpha = byte(a * (1.0f - 0.75f * static_cast<float>(behind) / (kSpokes - 1)));
        const SDL_FPoint from{cx + dx * inner, cy + dy * inner},
            to{cx + dx * outer, cy + dy * outer};
        const float nx = -dy * half, ny = dx * half;
        const SDL_Vertex corners[4] = {{{from.x + nx, from.y + ny}, {c, c, c, alpha}, {0, 0}},
                                       {{from.x - nx, from.y - ny}, {c, c, c, alpha}, {0, 0}},
                                       {{to.x - nx, to.y - ny}, {c, c, c, alpha}, {0, 0}},
                                       {{to.x + nx, to.y + ny}, {c, c, c, alpha}, {0, 0}}};
        const int order[6] = {0, 1, 2, 0, 2, 3};
        SDL_RenderGeometry(renderer, nullptr, corners, 4, order, 6);
    }
    const SDL_Rect drawn = pixelRect(px(r), 1);
    if (std::none_of(spinning.begin(), spinning.end(), [&](const SDL_Rect& o) {
            return o.x == drawn.x && o.y == drawn.y && o.w == drawn.w && o.h == drawn.h;
        }))
        spinning.push_back(drawn);
}

// One wheel of a picker: the selected row in the middle band, its
// neighbours above and below in grey, all moved by the drag's offset.
void SdlBackend::Impl::paintWheel(Rect part, int count, int selected, float offset,
                                  const std::function<String(int)>& title, float a) {
    const float rowHeight = PickerView::kRowHeight;
    Rect band{part.x() + 4, part.y() + part.height() / 2 - rowHeight / 2, part.width() - 8,
              rowHeight};
    fill(band, 1, 1, 1, a);
    frame(inset(band, 0.5f, 0.5f), 1, 0.6f, 0.62f, 0.7f, a);
    if (selected < 0 || count <= 0) return;
    pushClip(part);
    const int reach = static_cast<int>(std::ceil(part.height() / 2 / rowHeight)) + 1;
    const auto grey = Color::white(0.45f, 1);
    for (int i = selected - reach; i <= selected + reach; ++i) {
        if (i < 0 || i >= count) continue;
        Rect row{band.x(), band.y() + static_cast<float>(i - selected) * rowHeight + offset,
                 band.width(), rowHeight};
        const bool chosen = i == selected && offset == 0;
        text(title(i), chosen ? Font::boldSystemFont(20) : Font::systemFont(18),
             chosen ? nullptr : grey.get(), row, TextAlignment::Center, 1, a);
    }
    popClip();
}

// A row's accessory lies above the row's content and background views.
void SdlBackend::Impl::paintAccessory(TableViewCell& cell, Rect r, float a) {
    if (cell.accessoryView()) return;
    auto gray = [](float w) { return Color::white(w, 1); };
    Rect acc{r.maxX() - 30, r.y(), 24, r.height()};
    switch (cell.accessoryType()) {
        case CellAccessory::DisclosureIndicator:
            text(">", Font::boldSystemFont(17), gray(0.55f).get(), acc, TextAlignment::Center, 1,
                 a);
            break;
        case CellAccessory::DetailDisclosureButton: {
            Rect dot{acc.x() + 1, r.y() + r.height() / 2 - 11, 22, 22};
            fill(dot, 0.16f, 0.45f, 0.89f, a);
            text(">", Font::boldSystemFont(15), Color::whiteColor().get(), dot,
                 TextAlignment::Center, 1, a);
            break;
        }
        case CellAccessory::Checkmark:
            text(u8"\u2713", Font::boldSystemFont(17), Color::rgba(0.2f, 0.31f, 0.52f, 1).get(),
                 acc, TextAlignment::Center, 1, a);
            break;
        case CellAccessory::None:
            break;
    }
}

// Replays what the view drew into its graphics context: rectangles filled
// and stroked as the context records them, in the view's own coordinates.
void SdlBackend::Impl::paintRecorded(View& v, float a) {
    const auto& entries = v.lastDrawing().entries();
    if (entries.empty()) return;
    Point origin = v.convertToWindow({-v.bounds().x(), -v.bounds().y()});
    auto at = [&](Rect r) {
        return Rect(origin.x + r.x(), origin.y + r.y(), r.width(), r.height());
    };
    float width = 1;
    float stroke[4] = {0, 0, 0, 1}, fillc[4] = {0, 0, 0, 1};
    std::vector<Rect> path;
    auto doFill = [&](Rect r) { fill(at(r), fillc[0], fillc[1], fillc[2], fillc[3] * a); };
    auto doStroke = [&](Rect r) {
        frame(at(r), width, stroke[0], stroke[1], stroke[2], stroke[3] * a);
    };
    using Op = GraphicsContext::Op;
    for (const auto& e : entries) {
        switch (e.op) {
            case Op::LineWidth:
                width = e.value;
                break;
            case Op::StrokeColor:
                std::copy(e.color, e.color + 4, stroke);
                break;
            case Op::FillColor:
                std::copy(e.color, e.color + 4, fillc);
                break;
            case Op::AddRect:
                path.push_back(e.rect);
                break;
            case Op::FillPath:
            case Op::StrokePath:
            case Op::FillStrokePath:
                for (const Rect& r : path) {
                    if (e.op != Op::StrokePath) doFill(r);
                    if (e.op != Op::FillPath) doStroke(r);
                }
                path.clear();
                break;
            case Op::FillRect:
                doFill(e.rect);
                break;
            case Op::StrokeRect:
                doStroke(e.rect);
                break;
        }
    }
}

void SdlBackend::Impl::paintView(View& v, float alpha) {
    if (v.isHidden()) return;
    float a = alpha * v.alpha();
    if (a < 0.01f) return;
    Rect r = windowRect(v);
    bool clip = v.clipsToBounds();
    const bool meets = nearDamage(r);
    if (!meets && clip) return;
    if (clip) pushClip(r);
    if (meets) {
        fill(r, v.backgroundColor().get(), a);
        if (auto* picture = dynamic_cast<PictureView*>(&v)) paintPicture(*picture, r, a);
        paintContent(v, r, a);
        paintRecorded(v, a);
    }
    paintSubviews(v, a, nullptr);
    if (meets) paintOver(v, r, a);
    if (clip) popClip();
}

// A partial paint skips what does not come near its pixels (strokes centred
// on an edge reach a little outside a view).
bool SdlBackend::Impl::nearDamage(Rect r) const {
    return !damage || touches(pixelRect(px(r), 8), *damage);
}

// The subviews in their order, from the one after `after` when given.
void SdlBackend::Impl::paintSubviews(View& v, float a, const View* after) {
    // A button draws its own title: its title label is not drawn again.
    auto* button = dynamic_cast<Button*>(&v);
    const auto& subs = v.subviews();
    auto from = subs.begin();
    if (after) {
        from =
            std::find_if(subs.begin(), subs.end(), [&](const auto& s) { return s.get() == after; });
        if (from != subs.end()) ++from;
    }
    for (auto it = from; it != subs.end(); ++it)
        if (!button || *it != button->existingTitleLabel()) paintView(**it, a);
}

// What a view draws above its subviews: a row's accessory, a table's
// separators.
void SdlBackend::Impl::paintOver(View& v, Rect r, float a) {
    // A row's delete control stands in its accessory's place.
    if (auto* cell = dynamic_cast<TableViewCell*>(&v); cell && !cell->showingDeleteConfirmation())
        paintAccessory(*cell, r, a);
    if (auto* table = dynamic_cast<TableView*>(&v);
        table && table->separatorStyle() == SeparatorStyle::SingleLine) {
        auto sep = table->separatorColor();
        for (auto path : table->indexPathsForVisibleRows())
            if (auto cell = table->cellForRowAtIndexPath(path)) {
                Rect cr = windowRect(*cell);
                Rect line{cr.x(), cr.maxY() - 1, cr.width(), 1};
                if (sep)
                    fill(line, sep.get(), a);
                else
                    fill(line, 0.88f, 0.88f, 0.88f, a);
            }
    }
}

// The newest picture of the view, stretched over it as the player's GL view
// stretches a picture over its surface.
void SdlBackend::Impl::paintPicture(PictureView& v, Rect r, float a) {
    const SDL_Rect pixels = pixelRect(px(r), 0);
    Composed& c = composed[&v];
    if (c.view.expired()) {
        if (c.texture) SDL_DestroyTexture(c.texture);
        c = Composed{};
        c.view = v.selfAs<PictureView>();
    }
    c.rect = pixels;
    if (!damage) c.seen = true;
    v.backendCompose(pixels.w, pixels.h, pictureWaker());
    // A partial paint takes a new picture only when it puts the view's whole
    // visible picture on the screen. A pass for a neighbour comes near this
    // view too (its strokes reach past its edges) but its clip hides this
    // picture: taken there, a picture that arrived after the pass began
    // would never be shown. Left in the view, the next pass puts it.
    SDL_Rect visible{};
    const bool puts = !damage || !onWindow(pixels, &visible) || covers(*damage, visible);
    if (puts) takeNewPicture(v, c);
    if (!c.texture) return;
    SDL_SetTextureBlendMode(c.texture, a < 1 ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    SDL_SetTextureAlphaMod(c.texture, byte(a));
    SDL_FRect dst = px(r);
    SDL_RenderCopyF(renderer, c.texture, nullptr, &dst);
}

// The view's newest picture into its texture, when it has one newer than
// the texture's; a texture of the picture's size.
void SdlBackend::Impl::takeNewPicture(PictureView& v, Composed& c) {
    // Without a texture the picture held goes into a new one.
    const bool fresh = v.takePicture(&c.picture);
    if ((!fresh && c.texture) || c.picture.width <= 0 || c.picture.height <= 0) return;
    if (!c.texture || c.textureWidth != c.picture.width || c.textureHeight != c.picture.height) {
        if (c.texture) SDL_DestroyTexture(c.texture);
        // The picture's bytes (B, G, R and an opaque A) read as the window's
        // own 32-bit format where it has no alpha: put unblended, the
        // picture is then copied as it is, not converted pixel by pixel.
        const Uint32 own = window ? SDL_GetWindowPixelFormat(window)
                                  : static_cast<Uint32>(SDL_PIXELFORMAT_UNKNOWN);
        const Uint32 format =
            own == SDL_PIXELFORMAT_RGB888 ? own : static_cast<Uint32>(SDL_PIXELFORMAT_ARGB8888);
        c.texture = SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING,
                                      c.picture.width, c.picture.height);
        c.textureWidth = c.picture.width;
        c.textureHeight = c.picture.height;
    }
    if (c.texture)
        SDL_UpdateTexture(c.texture, nullptr, c.picture.bgra.data(), c.picture.width * 4);
}

void SdlBackend::Impl::dropTextures() {
    for (auto& [view, c] : composed) {
        if (c.texture) SDL_DestroyTexture(c.texture);
        c.texture = nullptr;
        c.textureWidth = c.textureHeight = 0;
    }
    for (auto& [key, img] : images)
        if (img.texture) SDL_DestroyTexture(img.texture);
    images.clear();
    for (auto& [key, t] : texts)
        if (t.texture) SDL_DestroyTexture(t.texture);
    texts.clear();
}

bool SdlBackend::Impl::onWindow(const SDL_Rect& r, SDL_Rect* shown) const {
    int ww = 0, wh = 0;
    SDL_GetWindowSize(window, &ww, &wh);
    const SDL_Rect whole{0, 0, ww, wh};
    return SDL_IntersectRect(&r, &whole, shown) == SDL_TRUE;
}

namespace {

// Where a view lies in the paint order: the index of each view on its way
// down from the window. Views later in the order are drawn over earlier ones.
std::vector<std::size_t> paintOrder(const View& v) {
    std::vector<std::size_t> path;
    for (const View* at = &v; at->superview(); at = at->superview()) {
        const auto& subs = at->superview()->subviews();
        const auto it =
            std::find_if(subs.begin(), subs.end(), [&](const auto& s) { return s.get() == at; });
        path.push_back(static_cast<std::size_t>(it - subs.begin()));
    }
    std::reverse(path.begin(), path.end());
    return path;
}

// Whether a coordinate lies on a pixel's edge.
bool whole(float v) {
    return std::fabs(v - std::round(v)) < 1e-3f;
}

}  // namespace

// The pixels the view's picture puts for certain, opaque, when the window is
// painted: its rectangle (its whole pixels where an edge falls inside one)
// cut by the clips of the views it lies in; none when the picture would be
// blended or not drawn (no picture yet, the view or one it lies in hidden or
// translucent, or not in the window).
std::optional<SDL_Rect> SdlBackend::Impl::opaquePicture(PictureView& v, const Composed& c,
                                                        Window& w) const {
    if (!c.texture) return std::nullopt;
    const SDL_FRect f = px(windowRect(v));
    SDL_Rect put{};
    if (whole(f.x) && whole(f.y) && whole(f.w) && whole(f.h)) {
        put = {static_cast<int>(std::lround(f.x)), static_cast<int>(std::lround(f.y)),
               static_cast<int>(std::lround(f.w)), static_cast<int>(std::lround(f.h))};
    } else {
        const int x0 = static_cast<int>(std::ceil(f.x)), y0 = static_cast<int>(std::ceil(f.y));
        put = {x0, y0, static_cast<int>(std::floor(f.x + f.w)) - 1 - x0,
               static_cast<int>(std::floor(f.y + f.h)) - 1 - y0};
    }
    const View* at = &v;
    for (; at; at = at->superview()) {
        if (at->isHidden() || at->alpha() < 1) return std::nullopt;
        if (at->clipsToBounds()) {
            const SDL_Rect clip = clipRect(windowRect(*at));
            if (!SDL_IntersectRect(&put, &clip, &put)) return std::nullopt;
        }
        if (at == &w) break;
    }
    if (!at || put.w <= 0 || put.h <= 0) return std::nullopt;
    return put;
}

// A pass for the damage that starts at the topmost picture putting all its
// pixels: what lies under that picture there is hidden by it. False (with
// nothing drawn that the caller's paint of the whole tree would not draw
// over) where no picture puts them all.
bool SdlBackend::Impl::paintFromCoveringPicture(Window& w, PictureView* owner) {
    PictureView* top = nullptr;
    std::vector<std::size_t> topOrder;
    for (auto& [key, c] : composed) {
        auto view = c.view.lock();
        if (!view) continue;
        const std::optional<SDL_Rect> put = opaquePicture(*view, c, w);
        if (!put || !covers(*put, *damage)) continue;
        std::vector<std::size_t> order = paintOrder(*view);
        if (top && !std::lexicographical_compare(topOrder.begin(), topOrder.end(), order.begin(),
                                                 order.end()))
            continue;
        top = view.get();
        topOrder = std::move(order);
    }
    if (!top) return false;
    // The picture that came under it is hidden: taken, so that no pass is
    // made for it again.
    if (owner && owner != top)
        if (auto view = composed[owner].view.lock()) takeNewPicture(*view, composed[owner]);
    // Down to the picture: the clips of the views it lies in.
    std::vector<View*> chain;
    for (View* at = top; at; at = at->superview()) chain.push_back(at);
    std::reverse(chain.begin(), chain.end());
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        if (chain[i]->clipsToBounds()) pushClip(windowRect(*chain[i]));
    paintView(*top, 1);
    if (!composed[top].texture) {
        // No texture for its picture after all: the caller paints the whole tree.
        clips.resize(1);
        SDL_RenderSetClipRect(renderer, &clips.back());
        return false;
    }
    // Then what comes after it: the later subviews of each view it lies in,
    // and what that view draws above its subviews.
    for (std::size_t i = chain.size() - 1; i-- > 0;) {
        View& parent = *chain[i];
        paintSubviews(parent, 1, chain[i + 1]);
        const Rect r = windowRect(parent);
        if (nearDamage(r)) paintOver(parent, r, 1);
        if (parent.clipsToBounds()) popClip();
    }
    return true;
}

bool SdlBackend::Impl::paintNewPictures(Window& w) {
    std::vector<std::pair<SDL_Rect, PictureView*>> rects;
    for (auto& [key, c] : composed) {
        auto view = c.view.lock();
        SDL_Rect shown;
        if (view && view->pictureSerial() > c.picture.serial && onWindow(c.rect, &shown))
            rects.emplace_back(shown, key);
    }
    if (rects.empty()) return false;
    repaint(w, rects);
    return true;
}

bool SdlBackend::Impl::paintSpinners(Window& w) {
    std::vector<std::pair<SDL_Rect, PictureView*>> rects;
    for (const SDL_Rect& r : std::exchange(spinning, {})) {
        SDL_Rect shown;
        if (onWindow(r, &shown)) rects.emplace_back(shown, nullptr);
    }
    if (rects.empty()) return false;
    repaint(w, rects);
    return true;
}

void SdlBackend::Impl::repaint(Window& w,
                               const std::vector<std::pair<SDL_Rect, PictureView*>>& rects) {
    for (const auto& [rect, owner] : rects) {
        damage = rect;
        clips.assign(1, rect);
        SDL_RenderSetClipRect(renderer, &rect);
        if (!paintFromCoveringPicture(w, owner)) {
            SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
            SDL_RenderFillRect(renderer, &rect);
            paintView(w, 1);
        }
        const auto& alerts = Application::shared().visibleAlerts();
        if (!alerts.empty()) paintAlert(*alerts.back());
    }
    damage.reset();
    clips.clear();
    SDL_RenderSetClipRect(renderer, nullptr);
    SDL_RenderFlush(renderer);
    std::vector<SDL_Rect> put;
    for (const auto& [rect, owner] : rects) put.push_back(rect);
    SDL_UpdateWindowSurfaceRects(window, put.data(), static_cast<int>(put.size()));
}

AlertLayout SdlBackend::Impl::alertLayout(AlertView& alert) {
    AlertLayout l;
    Rect screen = shown.lock() ? shown.lock()->frame() : Rect(0, 0, 320, 480);
    float w = 280, inner = w - 24;
    float lines = 0;
    if (!alert.message().isEmpty()) {
        float tw = textWidth(alert.message(), kAlertText);
        lines = std::max(1.0f, std::ceil(tw / inner));
        for (char16_t c : alert.message().utf16()) lines += c == u'\n' ? 1 : 0;
    }
    float messageHeight = lines * 20;
    auto n = alert.buttonTitles().size();
    float buttonsHeight = n == 0 ? 0 : (n <= 2 ? 44 : 44 * static_cast<float>(n));
    float h = 16 + 24 + 6 + messageHeight + 12 + buttonsHeight + 8;
    l.box = {screen.x() + (screen.width() - w) / 2, screen.y() + (screen.height() - h) / 2, w, h};
    l.title = {l.box.x() + 12, l.box.y() + 16, inner, 24};
    l.message = {l.box.x() + 12, l.title.maxY() + 6, inner, messageHeight};
    float top = l.message.maxY() + 12;
    for (std::size_t i = 0; i < n; ++i) {
        if (n <= 2) {
            float bw = (inner - 10 * static_cast<float>(n - 1)) / static_cast<float>(n);
            l.buttons.push_back({l.box.x() + 12 + (bw + 10) * static_cast<float>(i), top, bw, 40});
        } else {
            l.buttons.push_back({l.box.x() + 12, top + 44 * static_cast<float>(i), inner, 40});
        }
    }
    return l;
}

void SdlBackend::Impl::paintAlert(AlertView& alert) {
    if (auto w = shown.lock()) fill(w->frame(), 0, 0, 0, 0.45f);
    AlertLayout l = alertLayout(alert);
    fill(l.box, 0.1f, 0.16f, 0.33f, 0.95f);
    frame(inset(l.box, 1, 1), 2, 0.85f, 0.88f, 0.95f, 1);
    auto white = Color::whiteColor();
    text(alert.title(), kAlertTitle, white.get(), l.title, TextAlignment::Center, 1, 1);
    text(alert.message(), kAlertText, white.get(), l.message, TextAlignment::Center, 0, 1);
    for (std::size_t i = 0; i < l.buttons.size(); ++i) {
        fill(l.buttons[i], 0.35f, 0.42f, 0.6f, 1);
        frame(inset(l.buttons[i], 0.5f, 0.5f), 1, 0.8f, 0.85f, 0.95f, 1);
        text(alert.buttonTitles()[i], Font::boldSystemFont(16), white.get(), l.buttons[i],
             TextAlignment::Center, 1, 1);
    }
}

void SdlBackend::Impl::paint(Window& w) {
    damage.reset();
    clips.clear();
    spinning.clear();
    SDL_RenderSetClipRect(renderer, nullptr);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    paintView(w, 1);
    const auto& alerts = Application::shared().visibleAlerts();
    if (!alerts.empty()) paintAlert(*alerts.back());
    SDL_RenderPresent(renderer);
    forgetOldTexts();
    ++fullPaints;
    // Images whose objects went away.
    for (auto it = images.begin(); it != images.end();) {
        if (it->second.image.expired()) {
            if (it->second.texture) SDL_DestroyTexture(it->second.texture);
            it = images.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace orvo::ui
