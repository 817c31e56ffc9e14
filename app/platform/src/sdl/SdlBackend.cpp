/*
 * Shows the application's window through SDL with a software renderer, or paints it offscreen into
 * RGB bytes. Once installed as the display sink, windowDisplayed() paints the window, in full or
 * only its new pictures or spinners. Input goes the other way: a timer on the main run loop,
 * joined by a watch on the X connection, calls pumpEvents(), which turns SDL events into touches,
 * text and focus moves. Both directions share the scale and the window last shown. The timer slows
 * down when input stops, provided the connection is watched.
 */
#include <orvo/ui/SdlBackend.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <orvo/base/Log.h>
#include <orvo/base/Settings.h>
#include "sdl/SdlImpl.h"

namespace orvo::ui {

namespace {

std::string setting(const char* key, const char* fallback) {
    std::string v = base::Settings::shared().value(key);
    return v.empty() ? fallback : v;
}

bool within(const Rect& r, Point p) {
    return r.contains(p);
}

}  // namespace

SdlBackend::Impl::~Impl() {
    // The watch and the spinner timer go first because their callbacks hold this object. Textures
    // go before their renderer, fonts before the font engine quits, and the renderer before the
    // window or surface it draws on.
    stopWatching();
    spinTimer.cancel();
    for (auto& [key, c] : composed) {
        if (auto v = c.view.lock()) v->backendStopComposing();
        if (c.texture) SDL_DestroyTexture(c.texture);
    }
    for (auto& [key, img] : images)
        if (img.texture) SDL_DestroyTexture(img.texture);
    for (auto& [key, t] : texts)
        if (t.texture) SDL_DestroyTexture(t.texture);
    fonts.reset();
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    if (surface) SDL_FreeSurface(surface);
    TTF_Quit();
    if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

namespace {

// The painter's state with its fonts and scale (the video subsystem, where
// asked, already started); null with the reason when a font is missing.
std::unique_ptr<SdlBackend::Impl> makeImpl(bool video, std::string* why) {
    auto fail = [&](std::string reason) -> std::unique_ptr<SdlBackend::Impl> {
        if (why) *why = std::move(reason);
        return nullptr;
    };
    if (TTF_Init() != 0) {
        // No Impl exists yet to undo the caller's video start, so it is undone here.
        if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return fail(std::string("no font engine: ") + TTF_GetError());
    }
    // From here on the state's end quits the font engine and the video.
    auto impl = std::make_unique<SdlBackend::Impl>();
    impl->video = video;
    // Faces come from fontconfig; a font file in the settings goes first.
    const std::string regularFile = setting("ui_font", ""), boldFile = setting("ui_bold_font", "");
    impl->fonts = std::make_unique<sdltext::Fonts>(regularFile, boldFile);
    // strtof gives 0 for text that is not a number, which falls outside the range. So "2" gives 2,
    // while "0.1" and "abc" both give 1.
    float scale = std::strtof(setting("window_scale", "1").c_str(), nullptr);
    impl->scale = impl->wantedScale = scale >= 0.25f && scale <= 8 ? scale : 1;
    // Both weights are tried now, so a missing font fails the opening instead of a later paint.
    for (bool bold : {false, true})
        if (!impl->hasFont(Font{"System", 17, bold})) {
            return fail(std::string("no ") + (bold ? "bold " : "") +
                        "sans-serif font can be read (" + (bold ? boldFile : regularFile) +
                        "; fontconfig found none)");
        }
    return impl;
}

}  // namespace

std::unique_ptr<SdlBackend> SdlBackend::open(std::string* why) {
    // The window's pixels go to the server as an image. Otherwise SDL backs
    // the software renderer with an OpenGL context of its own, current on the
    // main thread, and no other library can make an EGL context current there
    // (the player makes its GL views on the main thread).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (why) *why = std::string("no display: ") + SDL_GetError();
        return nullptr;
    }
    // From here makeImpl answers for the video subsystem: it is quit again on each of its
    // failures.
    auto impl = makeImpl(true, why);
    if (!impl) return nullptr;
    return std::unique_ptr<SdlBackend>(new SdlBackend(std::move(impl)));
}

std::unique_ptr<SdlBackend> SdlBackend::openOffscreen(std::string* why) {
    auto impl = makeImpl(false, why);
    if (!impl) return nullptr;
    return std::unique_ptr<SdlBackend>(new SdlBackend(std::move(impl)));
}

bool SdlBackend::paintOffscreen(Window& w, std::vector<uint8_t>* rgb, int* width, int* height) {
    auto& im = *impl_;
    // With a window open, the renderer belongs to that window and must not be replaced by one for
    // a surface.
    if (im.window) return false;
    const int wide = static_cast<int>(std::lround(w.frame().width() * im.scale));
    const int high = static_cast<int>(std::lround(w.frame().height() * im.scale));
    if (wide <= 0 || high <= 0) return false;
    // The surface is kept between calls while the size stays the same. On a change the textures go
    // first, since they belong to the old renderer, and that renderer goes before the surface it
    // draws on.
    if (!im.surface || im.surface->w != wide || im.surface->h != high) {
        im.dropTextures();
        if (im.renderer) SDL_DestroyRenderer(im.renderer);
        if (im.surface) SDL_FreeSurface(im.surface);
        im.renderer = nullptr;
        im.surface = SDL_CreateRGBSurfaceWithFormat(0, wide, high, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!im.surface) return false;
        im.renderer = SDL_CreateSoftwareRenderer(im.surface);
        if (!im.renderer) return false;
    }
    w.layoutAndDisplay();
    im.shown = w.selfAs<Window>();
    im.paint(w);
    im.forgetUnseenPictures();
    im.painted = true;
    // Three bytes a pixel with no padding between rows: in a picture 480 wide, the pixel at x 5, y
    // 2 starts at byte (2 * 480 + 5) * 3 = 2895.
    rgb->resize(static_cast<std::size_t>(wide) * high * 3);
    for (int y = 0; y < high; ++y) {
        // Rows are stepped by pitch, which may be more than four bytes times the width.
        const auto* row = static_cast<const uint8_t*>(im.surface->pixels) + y * im.surface->pitch;
        for (int x = 0; x < wide; ++x) {
            // Read as one 32-bit value, so byte order does not matter: 0xFF336699 gives 0x33,
            // 0x66, 0x99, and the alpha is dropped.
            const uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
            uint8_t* to = rgb->data() + (static_cast<std::size_t>(y) * wide + x) * 3;
            to[0] = static_cast<uint8_t>(v >> 16);
            to[1] = static_cast<uint8_t>(v >> 8);
            to[2] = static_cast<uint8_t>(v);
        }
    }
    *width = wide;
    *height = high;
    return true;
}

SdlBackend::SdlBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SdlBackend::~SdlBackend() {
    uninstall();
}

void SdlBackend::install(double pumpPeriod, double idlePumpPeriod) {
    Application::shared().setDisplaySink(this);
    // The window's keyboard is the computer's own.
    keyboard::setOnScreen(false);
    auto& im = *impl_;
    im.installed = true;
    im.pump.cancel();
    im.backend = this;
    im.pumpPeriod = pumpPeriod;
    // The idle period is never shorter than the busy one. If the two are equal, afterPump() does
    // not slow the timer at all.
    im.idlePumpPeriod = std::max(pumpPeriod, idlePumpPeriod);
    im.pumpIdle = false;
    im.lastInput = base::Clock::monotonic();
    // With a period of zero or less there is neither timer nor watch, and the caller has to call
    // pumpEvents() itself. The watch cannot begin before a window exists, so windowDisplayed()
    // asks for it again after making one.
    if (pumpPeriod > 0) {
        im.schedulePump(pumpPeriod);
        im.watchConnection();
    }
}

// A second without input, and the timer only sees to what SDL settles later.
constexpr double kInputQuietSeconds = 1.0;

void SdlBackend::Impl::schedulePump(double period) {
    // The old timer goes first, so that a change of pace does not leave two pumps running.
    pump.cancel();
    pump = base::RunLoop::main().schedule(
        period, [this] { afterPump(backend->pumpEvents(), false); }, period);
}

void SdlBackend::Impl::afterPump(int events, bool input) {
    // Tells the next windowDisplayed() that this pump handled nothing, so there is no reason to
    // paint.
    quietTick = events == 0;
    const double now = base::Clock::monotonic();
    // A wake from the connection counts as input even when SDL gave no event for it, so the pump
    // still goes back to its fast pace.
    const bool came = events > 0 || input;
    if (came) lastInput = now;
    // With periods of 0.01 and 0.25, the timer goes to 0.25 after a second without input, and the
    // first event or connection wake sets it back to 0.01. Without a watched connection it stays
    // fast, since a slow timer alone would delay the input.
    if (pumpIdle && came) {
        pumpIdle = false;
        schedulePump(pumpPeriod);
    } else if (!pumpIdle && connection && idlePumpPeriod > pumpPeriod &&
               now - lastInput >= kInputQuietSeconds) {
        pumpIdle = true;
        schedulePump(idlePumpPeriod);
    }
}

void SdlBackend::Impl::watchConnection() {
    // May be called at any time: it does nothing if a watch is already running or if the window,
    // the installation or the timer is lacking.
    if (connection || !window || !installed || pumpPeriod <= 0) return;
    // For a window of another video driver this stays empty and the timer alone fetches events. It
    // is emptied again if the run loop refuses the watch, because afterPump() takes a set
    // connection as leave to slow down.
    connection = sdl::DisplayConnection::of(window);
    if (!connection) return;
    // Events that came in with the replies to the main thread's requests
    // (a paint's) lie in Xlib's queue, no longer on the connection.
    if (!base::RunLoop::main().watchReadable(
            connection->fd(), [this] { afterPump(backend->pumpEvents(), true); },
            [c = *connection] { return c.holdsEvents(); }))
        connection.reset();
}

void SdlBackend::Impl::stopWatching() {
    if (connection) base::RunLoop::main().watchReadable(-1, nullptr);
    connection.reset();
}

void SdlBackend::uninstall() {
    impl_->pump.cancel();
    impl_->stopWatching();
    // The destructor calls this too, so it has to bear a second call. The flag also keeps a
    // backend that was never installed, such as an offscreen one, from clearing a sink it did not
    // set.
    if (impl_->installed) {
        Application::shared().setDisplaySink(nullptr);
        keyboard::setOnScreen(true);
    }
    impl_->installed = false;
}

uint32_t SdlBackend::windowId() const {
    // 0 until the first windowDisplayed() has made the window.
    return impl_->window ? SDL_GetWindowID(impl_->window) : 0;
}

float SdlBackend::scale() const {
    return impl_->scale;
}

void SdlBackend::windowDisplayed(Window& w) {
    auto& im = *impl_;
    // The work that ran was the picture wake's, or the spinners' timer, and
    // nothing else.
    const bool onlyPictures = std::exchange(im.wake->pictures, false);
    if (im.quietTick) {
        im.quietTick = false;
        return;
    }
    Window* key = Application::shared().keyWindow();
    // Once there is a key window, it alone is drawn. Without one, whichever window is passed in is
    // drawn.
    if (key && key != &w) return;
    const bool onlySpinners = std::exchange(im.spinnerTick, false);
    // Only new pictures or turning spinners: nothing else changed since the
    // last full paint, the window's size and scale neither (and the screen is
    // not asked again).
    if ((onlyPictures || onlySpinners) && im.painted && im.renderer &&
        im.shown.lock().get() == &w) {
        if (onlyPictures)
            (void)im.paintNewPictures(w);
        else
            (void)im.paintSpinners(w);
        // The partial paths need this as well, or the spinners would stop after one step.
        im.keepSpinning();
        return;
    }
    // A window larger than the screen is drawn smaller, to fit it whole.
    im.scale = im.wantedScale;
    SDL_Rect usable{};
    // A frame of 320 by 480 with a wanted scale of 2 on a usable area of 1920 by 900 gets min(2,
    // 6, 1.875) = 1.875, so a window of 600 by 900. If the bounds cannot be had, the wanted scale
    // stays.
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0 &&
        w.frame().width() > 0 && w.frame().height() > 0)
        im.scale = std::min({im.wantedScale, static_cast<float>(usable.w) / w.frame().width(),
                             static_cast<float>(usable.h) / w.frame().height()});
    int width = static_cast<int>(std::lround(w.frame().width() * im.scale));
    int height = static_cast<int>(std::lround(w.frame().height() * im.scale));
    if (!im.window) {
        im.window = SDL_CreateWindow("Orvo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                     height, SDL_WINDOW_SHOWN);
        if (!im.window) return;
        im.renderer = SDL_CreateRenderer(im.window, -1, SDL_RENDERER_SOFTWARE);
        if (!im.renderer) return;
        // install() may have run before there was a window to watch, so the watch is asked for
        // again here.
        im.watchConnection();
    } else {
        int cw = 0, ch = 0;
        SDL_GetWindowSize(im.window, &cw, &ch);
        if (cw != width || ch != height) {
            SDL_SetWindowSize(im.window, width, height);
            im.painted = false;
        }
    }
    if (!im.renderer) return;
    // pumpEvents() sends its input to this window, and the partial paints above are allowed only
    // for it.
    im.shown = w.selfAs<Window>();
    im.paint(w);
    // Has to follow the paint, since it drops the composed pictures that are not marked as seen.
    im.forgetUnseenPictures();
    im.painted = true;
    im.keepSpinning();
}

// A spinner turns a step every twelfth of a second: its rectangle is
// repainted at that pace while a paint finds it on screen, and only then.
void SdlBackend::Impl::keepSpinning() {
    // The timer paints nothing itself: it sets spinnerTick, and the next windowDisplayed()
    // repaints and comes back here. The active() test keeps a second timer from starting beside
    // the first.
    if (spinning.empty() || spinTimer.active()) return;
    spinTimer = base::RunLoop::main().schedule(1.0 / 12, [this] { spinnerTick = true; });
}

std::function<void()> SdlBackend::Impl::pictureWaker() const {
    // The returned function captures wake and not this, so calling it does not touch the Impl.
    return [wake = wake] {
        // Calls made before the main loop gets to the posted work share one post: ten pictures
        // finished together cause one wake. Work arriving after posted is cleared makes a new
        // post.
        if (wake->posted.exchange(true)) return;
        base::RunLoop::main().post([wake] {
            wake->posted = false;
            wake->pictures = true;
        });
    };
}

void SdlBackend::Impl::forgetUnseenPictures() {
    for (auto it = composed.begin(); it != composed.end();) {
        Composed& c = it->second;
        auto view = c.view.lock();
        // Clearing the mark means the picture must be seen again before the next call, or it is
        // dropped then. A picture whose view is gone is dropped at once.
        if (view && c.seen) {
            c.seen = false;
            ++it;
            continue;
        }
        if (view) view->backendStopComposing();
        if (c.texture) SDL_DestroyTexture(c.texture);
        it = composed.erase(it);
    }
}

// Takes all waiting SDL events and returns how many there were, which afterPump() uses to set the
// pace and to skip needless paints.
int SdlBackend::pumpEvents() {
    auto& im = *impl_;
    int count = 0;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        ++count;
        // The window and the top alert are looked up afresh for each event, because handling the
        // one before may have closed or opened either.
        auto w = im.shown.lock();
        auto point = [&](int x, int y) {
            // From window pixels back to the layout's points: at scale 2, x 300 becomes 150.
            return Point{static_cast<float>(x) / im.scale, static_cast<float>(y) / im.scale};
        };
        const auto& alerts = Application::shared().visibleAlerts();
        Ref<AlertView> alert = alerts.empty() ? nullptr : alerts.back();
        switch (e.type) {
            case SDL_QUIT:
                Application::shared().terminate();
                break;
            case SDL_MOUSEBUTTONDOWN: {
                if (e.button.button != SDL_BUTTON_LEFT || !w) break;
                Point p = point(e.button.x, e.button.y);
                im.mouse = p;
                // A press only notes the button or bar item; the action waits for the release. -1
                // means none is held.
                im.pressedAlertButton = im.pressedBarItem = -1;
                // While an alert is up, a press goes no further, so the window beneath gets no
                // touch.
                if (alert) {
                    auto l = im.alertLayout(*alert);
                    for (std::size_t i = 0; i < l.buttons.size(); ++i)
                        if (within(l.buttons[i], p)) im.pressedAlertButton = static_cast<int>(i);
                    break;
                }
                auto hit = events::hitTest(*w, p);
                if (auto* bar = dynamic_cast<NavigationBar*>(hit.get())) {
                    auto l = im.barLayout(*bar);
                    // The places in this array are the codes the release tests: 0 back, 1 left, 2
                    // right.
                    const std::optional<Rect>* items[] = {&l.back, &l.left, &l.right};
                    for (int i = 0; i < 3; ++i)
                        if (*items[i] && within(**items[i], p)) im.pressedBarItem = i;
                    // A press on a bar item does not reach the finger, so it cannot also become a
                    // touch on the bar's view.
                    if (im.pressedBarItem >= 0) break;
                }
                // A double click is a double tap.
                im.finger.down(hit, p, e.button.clicks);
                break;
            }
            case SDL_MOUSEMOTION:
                // Kept even with no button down, because the wheel case takes its place from here.
                im.mouse = point(e.motion.x, e.motion.y);
                if (im.finger.isDown()) im.finger.move(im.mouse);
                break;
            case SDL_MOUSEBUTTONUP: {
                if (e.button.button != SDL_BUTTON_LEFT || !w) break;
                Point p = point(e.button.x, e.button.y);
                if (im.pressedAlertButton >= 0 && alert) {
                    auto l = im.alertLayout(*alert);
                    // The layout is worked out again at release, and the alert on top may no
                    // longer be the one pressed. Hence the index is checked against the buttons
                    // there are now, and the pointer must still be over that button.
                    auto i = static_cast<std::size_t>(im.pressedAlertButton);
                    if (i < l.buttons.size() && within(l.buttons[i], p))
                        alert->dismissWithClickedButtonIndex(im.pressedAlertButton, true);
                } else if (im.pressedBarItem >= 0) {
                    // The bar is found again under the release point, so letting go elsewhere
                    // cancels the tap. The left and right items must also be enabled.
                    auto hit = events::hitTest(*w, p);
                    if (auto* bar = dynamic_cast<NavigationBar*>(hit.get())) {
                        auto l = im.barLayout(*bar);
                        auto item = l.nav->topViewController()->navigationItem();
                        if (im.pressedBarItem == 0 && l.back && within(*l.back, p))
                            l.nav->popViewControllerAnimated(true);
                        else if (im.pressedBarItem == 1 && l.left && within(*l.left, p) &&
                                 item->leftBarButtonItem->isEnabled())
                            item->leftBarButtonItem->userTap();
                        else if (im.pressedBarItem == 2 && l.right && within(*l.right, p) &&
                                 item->rightBarButtonItem->isEnabled())
                            item->rightBarButtonItem->userTap();
                    }
                } else {
                    im.finger.up(p);
                }
                im.pressedAlertButton = im.pressedBarItem = -1;
                break;
            }
            case SDL_MOUSEWHEEL:
                // The sign is turned: SDL counts a roll away from the user as positive, so a y of
                // 1 is passed on as -1.
                if (w && !alert) events::wheel(events::hitTest(*w, im.mouse), im.mouse, -e.wheel.y);
                break;
            case SDL_TEXTINPUT:
                // Typed characters arrive here already composed by the keyboard layout, so the key
                // presses below deal only with editing and focus keys.
                events::typeText(base::String::fromUTF8(e.text.text));
                break;
            case SDL_KEYDOWN:
                switch (e.key.keysym.sym) {
                    case SDLK_BACKSPACE:
                        events::deleteBackward();
                        break;
                    case SDLK_RETURN:
                    case SDLK_KP_ENTER:
                        events::pressReturn();
                        break;
                    case SDLK_TAB:
                        // Tab passes true and Shift+Tab false. Focus does not move while an alert
                        // is up.
                        if (w && !alert)
                            events::moveFocus(*w, (e.key.keysym.mod & KMOD_SHIFT) == 0);
                        break;
                    case SDLK_ESCAPE:
                        if (auto* r = Application::shared().firstResponder())
                            r->resignFirstResponder();
                        break;
                    default:
                        break;
                }
                break;
            default:
                break;
        }
    }
    return count;
}

int windowedApplicationMain(int argc, char** argv, const String& mainInterfaceFile) {
    // Comes before the backend, whose install() puts its timer on this run loop.
    base::RunLoop::main().bindToCurrentThread();
    std::unique_ptr<SdlBackend> window;
    // Stands as the reason only if open() is not tried; a failing open() writes its own over it.
    std::string why = "no X display ($DISPLAY is not set)";
    const char* display = std::getenv("DISPLAY");
    if (display && *display) window = SdlBackend::open(&why);
    if (window)
        window->install();
    else
        // A user's notice: on the terminal also when the app keeps its own log.
        if (base::processLogRuns())
            base::systemLog(base::LogLevel::Warning,
                            String::fromUTF8("app: no window, running headless: " + why));
        else
            std::fprintf(stderr, "app: no window, running headless: %s\n", why.c_str());
    int status = applicationMain(argc, argv, mainInterfaceFile);
    // Uninstalls the backend and closes the window once the application has ended, before its
    // status is returned.
    window.reset();
    return status;
}

}  // namespace orvo::ui
