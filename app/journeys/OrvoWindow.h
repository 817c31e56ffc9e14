// The app program in a private X server, used as a person uses it: the
// journeys start `orvo` on a Documents folder of their own (empty, or with an
// account and devices written through the store as earlier runs leave it),
// against the simulated devices of the test process, and then only move the
// pointer, click, turn the wheel, drag and type through XTest, and look at
// the window's pixels. Where things lie comes from the interface files'
// frames and the screens' layout, in window points; the window's pixels per
// point are its width over the idiom's.
//
// Waits poll the screen with generous limits (never a fixed sleep): on a
// loaded machine the app takes its time. A failing journey keeps its last
// picture of the window in the build tree's Testing/journeys folder; keep()
// keeps others there.
#pragma once

#include <sys/types.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devsim_client.h"
#include <testsupport/TempFiles.h>
#include <testsupport/XSession.h>
#include <testsupport/Xvfb.h>

namespace journey {

using xsession::Box;
using xsession::Picture;

// The generous limit of every wait on the app.
constexpr double kPatience = 90;
// Where a screen under the status bar (20 points) and the navigation bar
// (44) begins, in window points.
constexpr float kContentTop = 64;

// A device as the new-device form stores it.
struct StoredDevice {
    std::string name;
    std::string address = "127.0.0.1";
    int port = 0;
    std::string user = "admin";
    std::string password;
    int channels = 4;
    bool alarms = false;  // armed at start ("Receive Setting" on)
};

// The simulated devices of the test process (one simulator, sharing its
// secrets file with the SDK through ORVO_SDK_SECRETS).
devsim::Simulator& simulator();
// A device added to the simulator with its account (admin and a password
// of its own) and the options given (channels, recordings, alarms, ...),
// and the record that stores it in the app under the name.
StoredDevice addDevice(const std::string& name, devsim::Json options = devsim::Json::object(),
                       int channels = 4);
// The simulator's id of a device added by addDevice.
int simulatorId(const StoredDevice& d);

// Waits until the device holds a playback link whose request starts at
// `start` (seconds since 1970 on the device's UTC clock).
bool waitForPlayback(int simulatorId, long long start, double seconds = kPatience);

// A favourite channel and a bookmark as the app's screens store them; a
// device by its place in Launch::devices, channels from 0.
struct StoredFavourite {
    int device = 0;
    int channel = 0;
};
struct StoredBookmark {
    std::string name;
    // The four windows: a device's place and its channel, or -1 for an
    // empty window.
    std::array<std::pair<int, int>, 4> windows{{{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};
};

// What the store of a Documents folder holds now, read through the
// store's functions while the app runs: the devices' names, the favourite
// channels as "device name/channel", the bookmarks' names.
struct StoreContents {
    bool read = false;
    std::vector<std::string> devices, favourites, bookmarks;
};
StoreContents readStore(const std::string& documents);

struct Launch {
    std::string idiom = "phone";  // or "tablet"
    std::string screen = "800x1100x24";
    // An account that logs in by itself (the main menu opens); without one
    // the first run shows the registration screen.
    bool account = true;
    bool autoLogin = true;
    std::string accountName = "owner";
    std::string accountPassword = "Owner_pw_1";
    std::vector<StoredDevice> devices;
    std::vector<StoredFavourite> favourites;
    std::vector<StoredBookmark> bookmarks;
    // More environment for the program ("NAME=value"); the program runs in
    // UTC, as the simulated devices' clocks.
    std::vector<std::string> environment;
};

class OrvoWindow {
public:
    // Starts the server and the program and waits for its first picture;
    // a failure is a test failure (check ok()).
    explicit OrvoWindow(Launch launch);
    ~OrvoWindow();
    OrvoWindow(const OrvoWindow&) = delete;
    OrvoWindow& operator=(const OrvoWindow&) = delete;

    bool ok() const { return x_ != nullptr && window_.w > 0; }
    // Why the journey cannot run here (no X server, where CI is not set).
    const std::string& skipped() const { return skipped_; }
    xsession::XSession& x() { return *x_; }
    const std::string& documents() const { return docs_.path(); }
    // The window on the screen, in pixels, and its pixels per point.
    Box windowBox() const { return window_; }
    float scale() const { return scale_; }
    // The idiom's size in points (320x480 or 768x1024).
    float widthInPoints() const;
    float heightInPoints() const;

    // Input at window points.
    void click(float x, float y);
    void wheel(float x, float y, int clicks);
    void drag(float fromX, float fromY, float toX, float toY, int steps = 12);
    void key(const std::string& keysym, const std::vector<std::string>& modifiers = {});
    void type(const std::string& utf8);

    // The window's pixels (all of it, or a box in window points).
    Picture shot();
    Picture shot(float x, float y, float w, float h);
    // A box in window points as pixels of a window shot.
    Box pixels(float x, float y, float w, float h) const;

    // Waits until the predicate holds for a shot of the whole window.
    bool waitFor(const std::function<bool(const Picture&)>& done, double seconds = kPatience);
    // Waits until two shots of the box in a row are the same; the last one.
    Picture settled(float x, float y, float w, float h, double seconds = kPatience);
    Picture settled() { return settled(0, 0, widthInPoints(), heightInPoints()); }
    // From the phone's main menu ("Orvo-Pocket", rows of 61 points; the two
    // last rows scrolled into view with the wheel) the entry's screen, whose
    // title is waited for.
    bool openFromMenu(int entry, const std::string& title);
    // Waits until the navigation bar's title reads `title` (bold 20 points).
    bool waitTitle(const std::string& title, double seconds = kPatience);
    // Whether a shot's navigation bar title reads `title`.
    bool showsTitle(const Picture& window, const std::string& title);

    // Keeps the window's picture as Testing/journeys/<test>-<name>.png.
    void keep(const std::string& name);
    void keep(const Picture& p, const std::string& name);

    // Ends the program (as close()) and starts it again on the same
    // Documents folder, as the next start of the app.
    void relaunch();
    // Closes the window as a window manager does and waits for the program;
    // its exit status (-1 when it had to be killed).
    int close();
    bool running();
    // What the program wrote on its standard error.
    std::string errors() const;
    // A scratch file in the journey's work folder.
    std::string scratch(const std::string& name) const { return work_.Path(name); }

private:
    void start();
    void launchProgram();
    Launch launch_;
    std::unique_ptr<xvfb_support::Xvfb> server_;
    std::unique_ptr<xsession::XSession> x_;
    orvo::testsupport::TempDir docs_{"orvo_journey_docs"}, work_{"orvo_journey_work"};
    pid_t pid_ = -1;
    unsigned long windowId_ = 0;
    Box window_;
    float scale_ = 1;
    int kept_ = 0;
    std::string skipped_;
};

// Opens the app's window as `w` for the journey, which is skipped where no
// X server can run (unless CI=true) and fails where the window did not show.
#define ORVO_JOURNEY_WINDOW(w, launch)                     \
    ::journey::OrvoWindow w(launch);                       \
    if (!w.skipped().empty()) GTEST_SKIP() << w.skipped(); \
    ASSERT_TRUE(w.ok())

// ---- what a screen shows

// The text as ImageMagick draws it in DejaVu Sans (Bold), black on white
// (kept for the process).
const Picture& textPicture(const std::string& text, int pointSize, bool bold);
// How far the text in a box of a picture is from the text as ImageMagick
// draws it in DejaVu Sans (0 the same glyphs, 1 other ones; see
// screen_text::textDifference). Light text on a dark ground is compared
// after turning both over.
double textDifference(const Picture& p, Box box, const std::string& text, int pointSize, bool bold,
                      const std::string& scratch);
// Whether the box shows the text (a difference below 0.1, and clearly
// nearer to it than to the text with its first or its last letter a W).
bool showsText(const Picture& p, Box box, const std::string& text, int pointSize, bool bold,
               const std::string& scratch);

// Whether a box shows the whole text (at its size or shrunk to as little
// as 70% of it), or a start of it that ends in an ellipsis at 70%: text
// that does not fit is never cut without one. The glyphs match as for
// showsText; at its size the ink may instead have the text's width and
// height and its glyph count give or take one (two renderers' hinting may
// join or part a pair of small bold letters).
bool showsWholeOrEllipsized(const Picture& p, Box box, const std::string& text, int pointSize,
                            bool bold, const std::string& scratch);
// How far from its ground the text in a box stands: the largest luma
// difference from the box's most common luma (0 to 255).
int contrast(const Picture& p, Box box);

// The share of a box's pixels within `tolerance` of the colour.
double colourShare(const Picture& p, Box box, int r, int g, int b, int tolerance = 12);
// Whether a box is of one colour: nearly all its pixels within 8 of the
// most common one (no text, no picture, no edge in it).
bool plain(const Picture& p, Box box, double share = 0.98);
// The mean colour of a box.
std::array<int, 3> meanColour(const Picture& p, Box box);

// Whether a spinner turns in the box of the window (window points): within
// the time, the light in the box stands off its middle (spokes brighter
// on one side) in directions spread over at least half a turn. A still
// picture, or a light square or ring, never does.
bool spinnerTurns(OrvoWindow& window, float x, float y, float width, float height,
                  double seconds = kPatience);

}  // namespace journey
