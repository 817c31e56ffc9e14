// The SDL backend's state, shared by its event side and its painter.
#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <orvo/base/RunLoop.h>
#include <orvo/ui/Events.h>
#include <orvo/ui/PictureView.h>
#include <orvo/ui/SdlBackend.h>
#include "sdl/DisplayConnection.h"
#include "sdl/SdlText.h"

namespace orvo::ui {

// Where the parts of the window's chrome lie, in window points.
struct BarLayout {
    NavigationController* nav = nullptr;
    std::optional<Rect> back, left, right;
    Rect title;
    String titleText, backTitle;
};
struct AlertLayout {
    Rect box, title, message;
    std::vector<Rect> buttons;
};

struct SdlBackend::Impl {
    ~Impl();

    // ---- painting (SdlPainter.cpp) ----
    void paint(Window& w);
    void paintView(View& v, float alpha);
    bool nearDamage(Rect r) const;
    void paintSubviews(View& v, float alpha, const View* after);
    void paintOver(View& v, Rect r, float alpha);
    void paintPicture(PictureView& v, Rect r, float alpha);
    // Redraws only where composed pictures changed; false when none did.
    bool paintNewPictures(Window& w);
    // Redraws only where spinners turn (those the last paint met); false
    // when none is on screen.
    bool paintSpinners(Window& w);
    // Redraws the window's views within the pixel rectangles, each given
    // with the picture view whose new picture it is for (null for none).
    void repaint(Window& w, const std::vector<std::pair<SDL_Rect, PictureView*>>& rects);
    // The part of `r` (in pixels) that lies on the window; false when none.
    bool onWindow(const SDL_Rect& r, SDL_Rect* shown) const;
    void paintContent(View& v, Rect r, float alpha);
    void paintRecorded(View& v, float alpha);
    void paintAccessory(TableViewCell& cell, Rect r, float alpha);
    void paintSpinner(ActivityIndicatorView& spinner, Rect r, float alpha);
    void paintWheel(Rect part, int count, int selected, float offset,
                    const std::function<String(int)>& title, float alpha);
    void paintBar(NavigationBar& bar, Rect r, float alpha);
    void paintAlert(AlertView& a);
    void fill(Rect r, const Color* c, float alpha);
    void fill(Rect r, float red, float green, float blue, float alpha);
    void frame(Rect r, float width, float red, float green, float blue, float alpha);
    // lines: 1 for one line, 0 for as many as the box holds, else at most
    // that many; fitted to the box (see sdltext::fit), except for -1: one
    // line at its size, cut by the box.
    void text(const String& s, const Font& f, const Color* c, Rect box, TextAlignment align,
              int lines, float alpha);
    void image(const Ref<Image>& img, Rect r, float alpha, bool tile = false);
    void pushClip(Rect r);
    void popClip();
    SDL_Rect clipRect(Rect r) const;
    int pixelSize(const Font& f) const;
    bool hasFont(const Font& f);
    float textWidth(const String& s, const Font& f);
    BarLayout barLayout(NavigationBar& bar);
    AlertLayout alertLayout(AlertView& a);
    SDL_FRect px(Rect r) const;

    // ---- composed pictures (SdlBackend.cpp) ----
    // Picture views that the last full paint did not meet are no longer composed.
    void forgetUnseenPictures();
    // Told from the libraries' threads that a picture came: wakes the main
    // loop once for however many come before it runs.
    struct PictureWake {
        std::atomic<bool> posted{false};
        bool pictures = false;  // main thread: the work that ran brought pictures
    };
    std::function<void()> pictureWaker() const;

    // Pixels per point: the window_scale setting, less where the window
    // would not fit on the screen.
    float scale = 1, wantedScale = 1;
    std::unique_ptr<sdltext::Fonts> fonts;
    sdltext::FitCache fits;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Surface* surface = nullptr;  // what an offscreen painter draws into
    bool video = false;              // the video subsystem was started for it
    WeakRef<Window> shown;
    struct CachedImage {
        WeakRef<Image> image;
        SDL_Texture* texture;
    };
    std::map<const Image*, CachedImage> images;
    std::vector<SDL_Rect> clips;

    // Lines of text drawn, by their runs and colour.
    struct TextTexture {
        SDL_Texture* texture = nullptr;
        int width = 0, height = 0;
        uint64_t used = 0;  // the full paint that last drew it
    };
    const TextTexture* textTexture(const sdltext::Line& line, SDL_Color colour);
    void forgetOldTexts();
    std::unordered_map<std::string, TextTexture> texts;
    std::unordered_map<std::string, int> widths;  // of texts in pixels, by text and font
    uint64_t fullPaints = 0;

    // The picture views composed into the window: where the last paint put
    // each, the picture it drew and its texture.
    struct Composed {
        WeakRef<PictureView> view;
        SDL_Rect rect{};
        PictureView::Picture picture;
        SDL_Texture* texture = nullptr;
        int textureWidth = 0, textureHeight = 0;
        bool seen = false;  // met by the paint in progress
    };
    std::map<PictureView*, Composed> composed;
    void takeNewPicture(PictureView& v, Composed& c);
    // Every texture the caches hold: made anew, from what they held, by the
    // paints after it (a renderer frees its textures with itself).
    void dropTextures();
    std::optional<SDL_Rect> opaquePicture(PictureView& v, const Composed& c, Window& w) const;
    bool paintFromCoveringPicture(Window& w, PictureView* owner);
    std::shared_ptr<PictureWake> wake = std::make_shared<PictureWake>();
    // The pixels a partial paint redraws: views that do not come near them
    // are skipped.
    std::optional<SDL_Rect> damage;
    bool painted = false;  // a full paint happened at the window's size
    // Where the last paint drew turning spinners (pixels), the timer that
    // repaints them, and whether the work that ran was that timer's.
    std::vector<SDL_Rect> spinning;
    base::RunLoop::TimerToken spinTimer;
    bool spinnerTick = false;
    // Starts the spinners' timer when a paint drew one.
    void keepSpinning();

    // ---- events ----
    events::Finger finger;
    int pressedAlertButton = -1;
    int pressedBarItem = -1;  // 0 back, 1 left, 2 right
    Point mouse;
    base::RunLoop::TimerToken pump;
    bool installed = false;
    bool quietTick = false;  // the pump found nothing: skip the redraw after it
    // Installed with a period, SDL's events are taken as soon as the display
    // connection has some, or Xlib holds some it read in with a reply (the
    // main loop waits on it and asks); the timer takes them every pumpPeriod
    // while input comes, and every idlePumpPeriod once none has come for a
    // while (SDL's own pending work: a focus change it settles later, an
    // input method's answer). Without the connection (another video driver)
    // the timer keeps the short period.
    double pumpPeriod = 0, idlePumpPeriod = 0;
    bool pumpIdle = false;
    double lastInput = 0;
    std::optional<sdl::DisplayConnection> connection;
    SdlBackend* backend = nullptr;  // the installed backend, whose pump they run
    void schedulePump(double period);
    void watchConnection();
    void stopWatching();
    void afterPump(int events, bool input);
};

}  // namespace orvo::ui
