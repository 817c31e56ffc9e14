/*
 * Acts as a user at an X display: it finds windows by title, moves the mouse and types through the
 * XTest extension, and takes pictures of the screen for comparison. Input calls end in a sync, so
 * the server has handled one event before the next is sent. Typing turns UTF-8 into key symbols
 * and looks each up in the keyboard map; a symbol the map lacks is put on a key without symbols.
 * The picture functions work on tightly packed RGB, three bytes a pixel.
 */
#include <testsupport/XSession.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace xsession {

namespace {

// Windows come and go while they are looked at: such errors are not the
// test's.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// The code points of UTF-8 text (a broken sequence gives U+FFFD).
std::vector<unsigned long> codePoints(const std::string& s) {
    std::vector<unsigned long> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The leading bits give the length: 0 is one byte, 110 two, 1110 three and 11110 four.
        // Anything else cannot start a character.
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A sequence cut off by the end of the text is handled like a bad lead byte: one byte is
        // skipped and reading goes on with the next.
        if (n == 0 || i + static_cast<std::size_t>(n) > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload, then each further byte adds six bits: E2 82 AC
        // gives 2, then 0x82, then 0x20AC.
        unsigned long cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(n);
    }
    return out;
}

// The number of zero bits below a colour mask: 0xFF00 gives 8. An empty mask gives 0 instead of
// looping for ever.
int shiftOf(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

}  // namespace

struct XSession::Impl {
    Display* display = nullptr;
    Window root = 0;
    int width = 0, height = 0;
    int minKeycode = 0, maxKeycode = 0;
    // Keys without symbols, lent in turn to characters the map lacks.
    std::vector<KeyCode> spare;
    // Only ever grows; keysym() takes it modulo the number of spare keys.
    std::size_t nextSpare = 0;

    // The key and whether Shift is needed for the symbol, if the map has it.
    std::optional<std::pair<KeyCode, bool>> find(KeySym sym) {
        int per = 0;
        // Read anew for each search, because keysym() changes the map; a symbol lent a key earlier
        // is thus found again.
        KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode),
                                          maxKeycode - minKeycode + 1, &per);
        std::optional<std::pair<KeyCode, bool>> found;
        // The map holds per symbols for each key in a row. Only the first two are looked at, plain
        // and with Shift, as no other modifier is pressed for a symbol.
        for (int k = 0; map && k <= maxKeycode - minKeycode && !found; ++k)
            for (int level = 0; level < std::min(per, 2); ++level)
                if (map[k * per + level] == sym) {
                    found = std::make_pair(static_cast<KeyCode>(minKeycode + k), level == 1);
                    break;
                }
        if (map) XFree(map);
        return found;
    }
};

// Returns null with a reason if the display cannot be opened or lacks XTest, without which no
// input can be sent.
std::unique_ptr<XSession> XSession::open(const std::string& name, std::string* why) {
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(name.c_str());
    if (!impl->display) {
        if (why) *why = "cannot open the display " + name;
        return nullptr;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(impl->display, &event, &error, &major, &minor)) {
        XCloseDisplay(impl->display);
        if (why) *why = "the display " + name + " has no XTest extension";
        return nullptr;
    }
    // Holds for the whole process, not just this display. Xlib's default handler would end the
    // program at the first error, such as a window that has just closed.
    XSetErrorHandler(ignoreErrors);
    const int screen = DefaultScreen(impl->display);
    impl->root = RootWindow(impl->display, screen);
    impl->width = DisplayWidth(impl->display, screen);
    impl->height = DisplayHeight(impl->display, screen);
    XDisplayKeycodes(impl->display, &impl->minKeycode, &impl->maxKeycode);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(impl->display, static_cast<KeyCode>(impl->minKeycode),
                                      impl->maxKeycode - impl->minKeycode + 1, &per);
    // Runs from the highest keycode down, so the highest free keys are lent first. A key is free
    // only if it has no symbol at any level.
    for (int k = impl->maxKeycode - impl->minKeycode; map && k >= 0; --k) {
        bool empty = true;
        for (int level = 0; level < per; ++level) empty = empty && map[k * per + level] == NoSymbol;
        if (empty) impl->spare.push_back(static_cast<KeyCode>(impl->minKeycode + k));
    }
    if (map) XFree(map);
    return std::unique_ptr<XSession>(new XSession(std::move(impl)));
}

XSession::XSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XSession::~XSession() {
    if (impl_->display) XCloseDisplay(impl_->display);
}

int XSession::screenWidth() const {
    return impl_->width;
}
int XSession::screenHeight() const {
    return impl_->height;
}

// Sends what is queued and waits until the server has processed it.
void XSession::sync() {
    XSync(impl_->display, False);
}

// Looks only at direct children of the root, and takes the first one that is viewable and whose
// title is exactly name.
std::optional<TopWindow> XSession::findWindow(const std::string& name) {
    Display* d = impl_->display;
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, impl_->root, &rootReturn, &parent, &children, &count)) return std::nullopt;
    std::optional<TopWindow> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        // Windows without a title are passed over, as are those that vanish during the search.
        if (!XFetchName(d, children[i], &title) || !title) continue;
        const bool match = name == title;
        XFree(title);
        XWindowAttributes a{};
        if (!match || !XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable)
            continue;
        int x = 0, y = 0;
        Window child = 0;
        // Gives the corner of the window's inside on the screen; the x and y of the attributes
        // would be that of its border.
        XTranslateCoordinates(d, children[i], impl_->root, 0, 0, &x, &y, &child);
        found = TopWindow{children[i], {x, y, a.width, a.height}};
    }
    if (children) XFree(children);
    return found;
}

// Asks the program to close the window, as a window manager does for its close button; the program
// decides what follows, so the window may still be there on return.
void XSession::closeWindow(unsigned long id) {
    Display* d = impl_->display;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = id;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window.
    XSendEvent(d, id, False, NoEventMask, &e);
    sync();
}

void XSession::move(int x, int y) {
    // Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent(impl_->display, -1, x, y, CurrentTime);
    sync();
}

void XSession::press(int button) {
    XTestFakeButtonEvent(impl_->display, static_cast<unsigned>(button), True, CurrentTime);
    sync();
}

void XSession::release(int button) {
    XTestFakeButtonEvent(impl_->display, static_cast<unsigned>(button), False, CurrentTime);
    sync();
}

void XSession::click(int x, int y, int button) {
    move(x, y);
    press(button);
    release(button);
}

void XSession::wheel(int x, int y, int clicks) {
    move(x, y);
    // X reports the wheel as buttons, 4 for up and 5 for down: clicks of -3 press and release
    // button 4 three times.
    const int button = clicks < 0 ? 4 : 5;
    for (int i = 0; i < std::abs(clicks); ++i) {
        press(button);
        release(button);
    }
}

void XSession::drag(int fromX, int fromY, int toX, int toY, int steps) {
    move(fromX, fromY);
    press(1);
    // At least one step, so that the pointer reaches the target and nothing is divided by zero.
    steps = std::max(1, steps);
    for (int i = 1; i <= steps; ++i) {
        // Multiplied before dividing, so the last step lands exactly on the target: 0 to 10 in 4
        // steps gives 2, 5, 7, 10.
        move(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
        // A person's hand takes its time: the program sees the moves apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    release(1);
}

void XSession::keyEvent(unsigned char keycode, bool down) {
    XTestFakeKeyEvent(impl_->display, keycode, down ? True : False, CurrentTime);
    sync();
    // A hand's pace: events of one server millisecond would look like a
    // held key's repeats to the program, whose modifiers then stick.
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
}

void XSession::key(const std::string& name, const std::vector<std::string>& modifiers) {
    Display* d = impl_->display;
    std::vector<KeyCode> held;
    for (const auto& m : modifiers) {
        KeyCode c = XKeysymToKeycode(d, XStringToKeysym(m.c_str()));
        // A modifier the map has no key for is left out, and the rest are still pressed.
        if (!c) continue;
        keyEvent(c, true);
        held.push_back(c);
    }
    keysym(XStringToKeysym(name.c_str()));
    // Released in reverse order, as a hand lets go, once the key itself is up.
    for (auto it = held.rbegin(); it != held.rend(); ++it) keyEvent(*it, false);
}

void XSession::type(const std::string& utf8) {
    for (unsigned long cp : codePoints(utf8)) {
        // Latin-1 characters have key symbols equal to their code points; others are the code
        // point with 0x1000000 added, so U+20AC becomes 0x10020AC. Line feed and tab become the
        // keys a user would press.
        KeySym sym = cp == '\n'                                                ? XK_Return
                     : cp == '\t'                                              ? XK_Tab
                     : (cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp <= 0xFF) ? cp
                                                                               : 0x1000000 | cp;
        keysym(sym);
    }
}

void XSession::keysym(unsigned long sym) {
    Display* d = impl_->display;
    if (sym == NoSymbol) return;
    auto found = impl_->find(sym);
    if (!found && !impl_->spare.empty()) {
        // Keys are lent in turn: with three of them, the fourth missing symbol takes over the
        // first key, and that key's earlier symbol is no longer in the map.
        KeyCode c = impl_->spare[impl_->nextSpare++ % impl_->spare.size()];
        // The same symbol on both levels, so the key gives it with or without Shift.
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(d, c, 2, both, 1);
        // The new map must be in place before the key is pressed.
        sync();
        found = std::make_pair(c, false);
    }
    if (!found) return;
    KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    // Shift is held only around the key, so it does not affect what is typed next.
    if (found->second) keyEvent(shift, true);
    keyEvent(found->first, true);
    keyEvent(found->first, false);
    if (found->second) keyEvent(shift, false);
}

// The box is cut to the screen, so the picture may be smaller than asked: x -10 with width 50
// gives the 40 columns from 0. A box wholly outside, or a failed read, gives an empty picture.
Picture XSession::grab(Box b) {
    Picture p;
    const int x0 = std::max(0, b.x), y0 = std::max(0, b.y);
    const int x1 = std::min(impl_->width, b.x + b.w), y1 = std::min(impl_->height, b.y + b.h);
    if (x1 <= x0 || y1 <= y0) return p;
    XImage* img = XGetImage(impl_->display, impl_->root, x0, y0, static_cast<unsigned>(x1 - x0),
                            static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    if (!img) return p;
    p.width = x1 - x0;
    p.height = y1 - y0;
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    // The masks say where each colour lies in a pixel: a red mask of 0xFF0000 gives a shift of 16.
    // Reading them from the image avoids assuming one byte order.
    const int rs = shiftOf(img->red_mask), gs = shiftOf(img->green_mask),
              bs = shiftOf(img->blue_mask);
    unsigned char* out = p.rgb.data();
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const unsigned long px = XGetPixel(img, x, y);
            *out++ = static_cast<unsigned char>((px & img->red_mask) >> rs);
            *out++ = static_cast<unsigned char>((px & img->green_mask) >> gs);
            *out++ = static_cast<unsigned char>((px & img->blue_mask) >> bs);
        }
    XDestroyImage(img);
    return p;
}

Picture XSession::grabScreen() {
    return grab({0, 0, impl_->width, impl_->height});
}

// Cuts the box to the picture as grab() does to the screen, then copies it row by row; no overlap
// gives an empty picture.
Picture crop(const Picture& p, Box b) {
    Picture out;
    const int x0 = std::max(0, b.x), y0 = std::max(0, b.y);
    const int x1 = std::min(p.width, b.x + b.w), y1 = std::min(p.height, b.y + b.h);
    if (x1 <= x0 || y1 <= y0) return out;
    out.width = x1 - x0;
    out.height = y1 - y0;
    out.rgb.reserve(static_cast<std::size_t>(out.width) * out.height * 3);
    for (int y = y0; y < y1; ++y)
        out.rgb.insert(out.rgb.end(), p.at(x0, y), p.at(x0, y) + out.width * 3);
    return out;
}

// The share of pixels, from 0 to 1, in which some channel is off by more than tolerance; a
// difference of exactly tolerance still counts as equal. With 50 of 200 pixels off it gives 0.25.
// Pictures of different size, or without width, count as wholly different.
double differingShare(const Picture& a, const Picture& b, int tolerance) {
    if (a.width != b.width || a.height != b.height || a.width == 0) return 1;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.rgb.size(); i += 3)
        for (std::size_t k = 0; k < 3; ++k)
            if (std::abs(a.rgb[i + k] - b.rgb[i + k]) > tolerance) {
                ++differ;
                // One channel is enough, and the pixel must be counted only once.
                break;
            }
    return static_cast<double>(differ) / (static_cast<double>(a.rgb.size()) / 3);
}

bool writePpm(const Picture& p, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", p.width, p.height);
    const bool ok = std::fwrite(p.rgb.data(), 1, p.rgb.size(), f) == p.rgb.size();
    // The close comes first in the test so that the file is closed even after a short write; it
    // also reports errors that show only when the buffer is flushed.
    return std::fclose(f) == 0 && ok;
}

}  // namespace xsession
