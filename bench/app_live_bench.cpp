// The app itself with four live windows, as a user opens them: the demo's
// simulated device (tools/appdemo) sends four 704x576 H.264 channels at 25
// frames per second; `orvo` runs in a private X server (Xvfb) and is driven
// there with X test events (XTest) from the main menu to the live view
// filled from the demo's bookmark. Then, start-up removed, for a number of
// seconds: the app's CPU (all its threads), its context switches, its
// resident memory, the X server's CPU, and the pictures each of the four
// windows showed (the distinct contents of each window's rectangle that the
// X server's damage reports let us see; a screen that stands still counts
// nothing). Two builds of the app may be compared in one run, their rounds
// interleaved, beside ffmpeg decoding the same four streams: four `ffmpeg
// -re` processes at once, each decoding its stream at the stream's pace as a
// player would (one thread each, measured over the same span from 2 s after
// they started), and ffmpeg decoding each stream as fast as it can (one
// thread, start-up removed with a one-frame run).
//
//   app_live_bench --demo ORVO_APP_DEMO --orvo ORVO [--base OTHER_ORVO]
//                  [--rounds N] [--seconds S] [--size WIDTHxHEIGHT]
//                  [--content demo|camera] [--soak SECONDS]
//
// --content: the demo's channels (a ball on a flat ground), or camera-like
// ones (a detailed still scene with sensor noise, moving objects and an
// on-screen clock, H.264 at 2 Mbit/s with a key picture every 2 s; the
// demo's recipe, tools/appdemo/demo_media.cpp).
//
// --soak: once, the first app only, that long, with its resident memory
// every 30 seconds (is it steady?).
// Before Xlib, whose macros would clash with the test library's names.
#include <testsupport/Xvfb.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWindows = 4;

struct Options {
    std::string demo, orvo, base;
    int rounds = 3;
    double seconds = 20;
    double soak = 0;
    std::string size = "704x576";
    std::string content = "demo";
};

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void sleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// CPU seconds of a process (all its threads, user and system).
double cpuOf(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A field of /proc/PID/status in its unit (kB for sizes).
long statusField(const std::string& path, const char* name) {
    std::istringstream in(readFile(path));
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

// Context switches of all the process's threads.
long switchesOf(pid_t pid) {
    long n = 0;
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string status = t.path().string() + "/status";
        n += std::max(0L, statusField(status, "voluntary_ctxt_switches")) +
             std::max(0L, statusField(status, "nonvoluntary_ctxt_switches"));
    }
    return n;
}

long rssOf(pid_t pid) {
    return statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS");
}

long threadsOf(pid_t pid) {
    return statusField("/proc/" + std::to_string(pid) + "/status", "Threads");
}

// The child of `parent` whose program is `comm`; 0 while there is none.
pid_t childNamed(pid_t parent, const std::string& comm) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readFile(e.path().string() + "/stat");
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (stat.substr(open + 1, close - open - 1) != comm) continue;
        std::istringstream in(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        in >> state >> ppid;
        if (ppid == parent) return static_cast<pid_t>(std::atoi(name.c_str()));
    }
    return 0;
}

// ---- the X server: a private one (testsupport's), and the bench's connection

// A part of the screen read through shared memory (one request, no copy
// through the connection), as often as the reader likes.
class Shot {
public:
    Shot(Display* d, int w, int h) : d_(d) {
        if (!XShmQueryExtension(d_)) return;
        img_ = XShmCreateImage(d_, DefaultVisual(d_, DefaultScreen(d_)),
                               static_cast<unsigned>(DefaultDepth(d_, DefaultScreen(d_))), ZPixmap,
                               nullptr, &info_, static_cast<unsigned>(w), static_cast<unsigned>(h));
        if (!img_) return;
        info_.shmid =
            ::shmget(IPC_PRIVATE, static_cast<size_t>(img_->bytes_per_line) * h, IPC_CREAT | 0600);
        if (info_.shmid < 0) return;
        info_.shmaddr = img_->data = static_cast<char*>(::shmat(info_.shmid, nullptr, 0));
        info_.readOnly = False;
        attached_ = info_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d_, &info_);
        XSync(d_, False);
        // Gone once both sides have let go.
        ::shmctl(info_.shmid, IPC_RMID, nullptr);
    }
    ~Shot() {
        if (attached_) {
            XShmDetach(d_, &info_);
            XSync(d_, False);
        }
        if (info_.shmaddr && info_.shmaddr != reinterpret_cast<char*>(-1)) ::shmdt(info_.shmaddr);
        if (img_) {
            img_->data = nullptr;
            XDestroyImage(img_);
        }
    }
    Shot(const Shot&) = delete;
    Shot& operator=(const Shot&) = delete;

    // The screen's pixels at (x, y) (root coordinates) into the image.
    bool read(int x, int y) {
        return attached_ && XShmGetImage(d_, DefaultRootWindow(d_), img_, x, y, AllPlanes);
    }
    const XImage* image() const { return img_; }

private:
    Display* d_;
    XImage* img_ = nullptr;
    XShmSegmentInfo info_{};
    bool attached_ = false;
};

// The bench's own connection: finds the app's window, clicks in it with
// XTest, and watches what the X server draws there.
class Screen {
public:
    explicit Screen(const std::string& name) : d_(XOpenDisplay(name.c_str())) {
        if (!d_) return;
        int error = 0;
        hasDamage_ = XDamageQueryExtension(d_, &damageEvent_, &error);
        int a = 0, b = 0, c = 0, e = 0;
        hasTest_ = XTestQueryExtension(d_, &a, &b, &c, &e);
    }
    ~Screen() {
        if (damage_) XDamageDestroy(d_, damage_);
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ && hasDamage_ && hasTest_; }

    // The top-level window named "Orvo" and its place on the screen.
    bool findApp() {
        ::Window root = DefaultRootWindow(d_), parent = 0, *children = nullptr;
        unsigned int n = 0;
        app_ = 0;
        if (!XQueryTree(d_, root, &root, &parent, &children, &n)) return false;
        for (unsigned int i = 0; i < n && !app_; ++i) {
            char* title = nullptr;
            if (XFetchName(d_, children[i], &title) && title) {
                if (std::strcmp(title, "Orvo") == 0) app_ = children[i];
                XFree(title);
            }
        }
        if (children) XFree(children);
        if (!app_) return false;
        ::Window child = 0;
        XTranslateCoordinates(d_, app_, root, 0, 0, &x_, &y_, &child);
        return true;
    }

    void click(int x, int y) {
        XTestFakeMotionEvent(d_, DefaultScreen(d_), x_ + x, y_ + y, 0);
        XTestFakeButtonEvent(d_, 1, True, 0);
        XTestFakeButtonEvent(d_, 1, False, 0);
        XSync(d_, False);
    }

    // A hash of the window's pixels in a rectangle (window coordinates).
    uint64_t hash(int x, int y, int w, int h) {
        XImage* img = XGetImage(d_, DefaultRootWindow(d_), x_ + x, y_ + y, static_cast<unsigned>(w),
                                static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (!img) return 0;
        const uint64_t v = hashIn(img, 0, 0, w, h);
        XDestroyImage(img);
        return v;
    }

    // The hash of a rectangle of an image read from the screen.
    static uint64_t hashIn(const XImage* img, int x, int y, int w, int h) {
        uint64_t v = 1469598103934665603ull;
        const int bytes = img->bits_per_pixel / 8;
        for (int r = y; r < y + h; ++r) {
            const auto* row = reinterpret_cast<const unsigned char*>(img->data) +
                              static_cast<size_t>(r) * static_cast<size_t>(img->bytes_per_line) +
                              static_cast<size_t>(x) * static_cast<size_t>(bytes);
            for (int i = 0; i < w * bytes; ++i) v = (v ^ row[i]) * 1099511628211ull;
        }
        return v;
    }

    // Waits until the window's pixels stop changing (after a click), up
    // to the time given; false if they never did.
    bool settle(double seconds) {
        uint64_t last = hash(0, 0, 320, 480);
        int same = 0;
        const auto start = Clock::now();
        while (since(start) < seconds) {
            sleepFor(0.2);
            const uint64_t now = hash(0, 0, 320, 480);
            same = now == last ? same + 1 : 0;
            last = now;
            if (same >= 3) return true;
        }
        return false;
    }

    struct Rect {
        int x, y, w, h;
    };
    // What each rectangle showed over a span: the X server's damage reports
    // that touch it (each one the app putting a new picture there: the app
    // puts only the rectangles whose picture changed), the reports after
    // which the rectangle's content was new, the reports after which it was
    // the same as at the previous reading, and the reports the reader
    // folded because more than one was waiting when it read.
    struct Count {
        int reports = 0, changed = 0, same = 0, folded = 0;
    };
    // For that long: every waiting report taken first, then each rectangle
    // they touched read once (from shared memory, in one request).
    std::vector<Count> countPictures(const std::vector<Rect>& rects, double seconds) {
        if (!damage_)
            damage_ = XDamageCreate(d_, DefaultRootWindow(d_), XDamageReportRawRectangles);
        Rect all = rects.front();
        for (const Rect& r : rects) {
            const int x1 = std::max(all.x + all.w, r.x + r.w),
                      y1 = std::max(all.y + all.h, r.y + r.h);
            all.x = std::min(all.x, r.x);
            all.y = std::min(all.y, r.y);
            all.w = x1 - all.x;
            all.h = y1 - all.y;
        }
        Shot shot(d_, all.w, all.h);
        std::vector<uint64_t> last(rects.size());
        std::vector<Count> counts(rects.size());
        std::vector<int> waiting(rects.size(), 0);
        drain();
        if (!shot.read(x_ + all.x, y_ + all.y)) return counts;
        for (size_t i = 0; i < rects.size(); ++i)
            last[i] = hashIn(shot.image(), rects[i].x - all.x, rects[i].y - all.y, rects[i].w,
                             rects[i].h);
        const auto start = Clock::now();
        const int fd = ConnectionNumber(d_);
        while (since(start) < seconds) {
            if (!XPending(d_)) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 50);
            }
            bool any = false;
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.type != damageEvent_ + XDamageNotify) continue;
                const auto& n = reinterpret_cast<const XDamageNotifyEvent&>(e);
                for (size_t i = 0; i < rects.size(); ++i) {
                    const int rx = x_ + rects[i].x, ry = y_ + rects[i].y;
                    if (n.area.x >= rx + rects[i].w || rx >= n.area.x + n.area.width ||
                        n.area.y >= ry + rects[i].h || ry >= n.area.y + n.area.height)
                        continue;
                    ++counts[i].reports;
                    ++waiting[i];
                    any = true;
                }
            }
            if (!any || !shot.read(x_ + all.x, y_ + all.y)) continue;
            for (size_t i = 0; i < rects.size(); ++i) {
                if (!waiting[i]) continue;
                const uint64_t now = hashIn(shot.image(), rects[i].x - all.x, rects[i].y - all.y,
                                            rects[i].w, rects[i].h);
                ++(now != last[i] ? counts[i].changed : counts[i].same);
                counts[i].folded += waiting[i] - 1;
                waiting[i] = 0;
                last[i] = now;
            }
        }
        return counts;
    }

private:
    void drain() {
        XSync(d_, False);
        while (XPending(d_)) {
            XEvent e;
            XNextEvent(d_, &e);
        }
    }
    Display* d_;
    bool hasDamage_ = false, hasTest_ = false;
    int damageEvent_ = 0;
    Damage damage_ = 0;
    ::Window app_ = 0;
    int x_ = 0, y_ = 0;
};

// The picture areas of the four live windows (phone layout, one pixel per
// point), inside each window's frame and above its label.
const std::vector<Screen::Rect> kPictures = {
    {10, 75, 140, 110}, {170, 75, 140, 110}, {10, 230, 140, 110}, {170, 230, 140, 110}};

struct Sample {
    bool ok = false;
    std::string why;
    double cores = 0, xCores = 0, switchesPerSecond = 0;
    long rssKb = 0, threads = 0;
    double fpsMin = 0, fpsMean = 0;  // new contents per second
    double presentsMin = 0;          // reports per second, the slowest window
    double same = 0, folded = 0;     // per second, the four windows together
};

// One run of the app through the demo: up to four playing windows, then
// measured for `seconds` (with `soak` the RSS every 30 s is printed).
Sample runApp(const Options& o, const xvfb_support::Xvfb& x, const std::string& orvo,
              const std::string& work, double seconds, bool soak) {
    Sample s;
    const pid_t demo = ::fork();
    if (demo == 0) {
        ::setsid();
        // The demo's own report stays out of the bench's.
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) ::dup2(quiet, 1);
        ::setenv("DISPLAY", x.name().c_str(), 1);
        ::setenv("ALSOFT_DRIVERS", "null", 1);
        const std::string total = std::to_string(static_cast<int>(seconds + 240));
        ::execl(o.demo.c_str(), o.demo.c_str(), "--work", work.c_str(), "--orvo", orvo.c_str(),
                "--seconds", total.c_str(), "--size", o.size.c_str(), "--content",
                o.content.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto stop = [&] {
        ::kill(-demo, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(demo, nullptr, WNOHANG) == demo) return;
            sleepFor(0.1);
        }
        ::kill(-demo, SIGKILL);
        ::waitpid(demo, nullptr, 0);
    };
    Screen screen(x.name());
    if (!screen.ok()) {
        s.why = "no XTest or damage extension";
        stop();
        return s;
    }
    // The window: the demo makes its media and device first.
    const auto begin = Clock::now();
    while (!screen.findApp() && since(begin) < 300) sleepFor(0.2);
    const pid_t app = childNamed(demo, "orvo");
    if (!app || !screen.findApp()) {
        s.why = "the app's window did not open";
        stop();
        return s;
    }
    // Main menu (the demo's account logs in by itself), "Live Preview", the
    // first window's "+", "Favorite Bookmarks", the bookmark.
    screen.settle(20);
    const int steps[][2] = {{100, 95}, {80, 140}, {120, 86}, {150, 130}};
    for (const auto& at : steps) {
        screen.click(at[0], at[1]);
        screen.settle(10);
    }
    // Playing: each window's picture changes.
    auto fewest = [](const std::vector<Screen::Count>& c) {
        int n = c.front().changed;
        for (const auto& w : c) n = std::min(n, w.changed);
        return n;
    };
    std::vector<Screen::Count> moving = screen.countPictures(kPictures, 3);
    for (int i = 0; i < 10 && fewest(moving) < 10; ++i) moving = screen.countPictures(kPictures, 3);
    if (fewest(moving) < 10) {
        s.why = "the four windows do not all play";
        stop();
        return s;
    }
    sleepFor(2);  // the rest of the start-up
    const double cpu0 = cpuOf(app), x0 = cpuOf(x.pid());
    const long sw0 = switchesOf(app);
    const auto t0 = Clock::now();
    std::vector<Screen::Count> counts(kWindows);
    auto add = [&counts](const std::vector<Screen::Count>& part) {
        for (int i = 0; i < kWindows; ++i) {
            counts[i].reports += part[i].reports;
            counts[i].changed += part[i].changed;
            counts[i].same += part[i].same;
            counts[i].folded += part[i].folded;
        }
    };
    if (soak) {
        for (double done = 0; done < seconds; done += 30) {
            add(screen.countPictures(kPictures, std::min(30.0, seconds - done)));
            std::printf("  %6.0f s: RSS %ld kB, %ld threads, CPU %.3f cores so far\n", since(t0),
                        rssOf(app), threadsOf(app), (cpuOf(app) - cpu0) / since(t0));
            std::fflush(stdout);
        }
    } else {
        add(screen.countPictures(kPictures, seconds));
    }
    const double wall = since(t0);
    s.cores = (cpuOf(app) - cpu0) / wall;
    s.xCores = (cpuOf(x.pid()) - x0) / wall;
    s.switchesPerSecond = static_cast<double>(switchesOf(app) - sw0) / wall;
    s.rssKb = rssOf(app);
    s.threads = threadsOf(app);
    s.fpsMin = s.presentsMin = 1e9;
    for (const auto& c : counts) {
        s.fpsMin = std::min(s.fpsMin, c.changed / wall);
        s.presentsMin = std::min(s.presentsMin, c.reports / wall);
        s.fpsMean += c.changed / wall / kWindows;
        s.same += c.same / wall;
        s.folded += c.folded / wall;
    }
    s.ok = true;
    stop();
    return s;
}

// CPU seconds of a child command (through the shell), start-up included.
double childCpu(const std::string& cmd) {
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    if (std::system(cmd.c_str()) != 0) return -1;
    getrusage(RUSAGE_CHILDREN, &after);
    auto secs = [](const rusage& u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    return secs(after) - secs(before);
}

// A channel's stream `loops` times over in one file (every pass begins with
// its IDR and parameter sets), and its frames (when asked: ffprobe decodes
// the file to count them).
std::string loopedStream(const std::string& media, int channel, int loops, int* frames) {
    const std::string es = media + "/channel-" + std::to_string(channel) + ".264";
    const std::string looped =
        media + "/looped-" + std::to_string(channel) + "x" + std::to_string(loops) + ".264";
    {
        const std::string once = readFile(es);
        std::ofstream out(looped, std::ios::binary);
        for (int i = 0; i < loops; ++i) out << once;
    }
    if (!frames) return looped;
    const std::string count =
        "ffprobe -v quiet -count_frames -select_streams v -show_entries stream=nb_read_frames "
        "-of csv=p=0 " +
        looped;
    std::FILE* p = ::popen(count.c_str(), "r");
    if (!p || std::fscanf(p, "%d", frames) != 1) *frames = 0;
    if (p) ::pclose(p);
    return looped;
}

// The cores ffmpeg needs for the four streams at 25 frames per second: each
// stream ten times over, decoded with one thread and no output, less a
// one-frame run of the same file.
double ffmpegCores(const std::string& media) {
    constexpr int kLoops = 10;
    double perFrame = 0;
    for (int c = 1; c <= kWindows; ++c) {
        int frames = 0;
        const std::string looped = loopedStream(media, c, kLoops, &frames);
        const std::string base = "ffmpeg -nostdin -v quiet -threads 1 -i " + looped + " ";
        const double whole = childCpu(base + "-f null -");
        const double startup = childCpu(base + "-frames:v 1 -f null -");
        if (whole < 0 || startup < 0 || frames < 2) return -1;
        perFrame += (whole - startup) / (frames - 1);
    }
    return perFrame * 25;  // per window: 25 frames a second; summed over the four
}

// The cores of four `ffmpeg -re` processes decoding the four streams at once,
// each at its stream's pace (25 frames a second, one thread, no output), as
// players showing them would decode them: all their threads, over `seconds`
// from 2 s after they started.
double ffmpegRealtimeCores(const std::string& media, double seconds, std::string* why) {
    // The first stream's length sets the passes each file needs.
    int frames = 0;
    (void)loopedStream(media, 1, 1, &frames);
    if (frames < 2) {
        *why = "ffprobe counted no frames";
        return -1;
    }
    const int loops = static_cast<int>(std::ceil((seconds + 12) * 25 / frames));
    // The files first, then the four decodes at once.
    std::vector<std::string> files;
    for (int c = 1; c <= kWindows; ++c) files.push_back(loopedStream(media, c, loops, nullptr));
    std::vector<pid_t> pids;
    for (const std::string& looped : files) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "quiet", "-re", "-threads", "1", "-i",
                     looped.c_str(), "-f", "null", "-", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid > 0) pids.push_back(pid);
    }
    auto cpu = [&] {
        double sum = 0;
        for (pid_t p : pids) sum += cpuOf(p);
        return sum;
    };
    sleepFor(2);  // start-up
    const double cpu0 = cpu();
    const auto t0 = Clock::now();
    sleepFor(seconds);
    const double cores = (cpu() - cpu0) / since(t0);
    // All still decoding at the end: none ran out of stream.
    int ended = kWindows - static_cast<int>(pids.size());
    for (pid_t p : pids) ended += ::waitpid(p, nullptr, WNOHANG) != 0;
    for (pid_t p : pids) ::kill(p, SIGTERM);
    for (pid_t p : pids) ::waitpid(p, nullptr, 0);
    if (ended > 0) *why = std::to_string(ended) + " of the decodes ended early";
    return ended == 0 ? cores : -1;
}

struct Stats {
    double min = 0, median = 0, max = 0;
};
Stats stats(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--demo")
            o->demo = v;
        else if (a == "--orvo")
            o->orvo = v;
        else if (a == "--base")
            o->base = v;
        else if (a == "--rounds")
            o->rounds = std::atoi(v.c_str());
        else if (a == "--seconds")
            o->seconds = std::atof(v.c_str());
        else if (a == "--soak")
            o->soak = std::atof(v.c_str());
        else if (a == "--size")
            o->size = v;
        else if (a == "--content")
            o->content = v;
        else
            return false;
    }
    return argc % 2 == 1 && !o->demo.empty() && !o->orvo.empty() && o->rounds > 0 &&
           o->seconds > 0 && (o->content == "demo" || o->content == "camera");
}

std::string load() {
    std::string l = readFile("/proc/loadavg");
    return l.substr(0, l.find(' ', l.find(' ', l.find(' ') + 1) + 1));
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: app_live_bench --demo ORVO_APP_DEMO --orvo ORVO [--base OTHER_ORVO] "
                     "[--rounds N] [--seconds S] [--size WxH] [--content demo|camera] "
                     "[--soak SECONDS]\n");
        return 2;
    }
    std::string why;
    const auto server = xvfb_support::Xvfb::start(&why, "1024x768x24");
    if (!server) {
        std::fprintf(stderr, "app_live_bench: %s\n", why.c_str());
        return 1;
    }
    const xvfb_support::Xvfb& x = *server;
    const std::string work =
        fs::temp_directory_path().string() + "/app_live_bench." + std::to_string(::getpid());
    std::printf("four live windows, %s %s channels, %d rounds of %.0f s; load %s\n", o.size.c_str(),
                o.content.c_str(), o.rounds, o.seconds, load().c_str());
    if (o.soak > 0) {
        const Sample s = runApp(o, x, o.orvo, work, o.soak, true);
        if (!s.ok) std::printf("failed: %s\n", s.why.c_str());
        std::error_code ec;
        fs::remove_all(work, ec);
        return s.ok ? 0 : 1;
    }
    struct Side {
        std::string name, orvo;
        std::vector<double> cores, fpsMin, switches, rss, xCores;
        std::vector<double> overRealtime;  // per round, over the four `ffmpeg -re`
        long threads = 0;
    };
    std::vector<Side> sides = {{"app", o.orvo, {}, {}, {}, {}, {}, {}, 0}};
    if (!o.base.empty()) sides.push_back({"base", o.base, {}, {}, {}, {}, {}, {}, 0});
    std::vector<double> ffmpeg, realtime, ratio;
    for (int r = 0; r < o.rounds; ++r) {
        double cores[2] = {0, 0};
        for (size_t k = 0; k < sides.size(); ++k) {
            // Alternate which build goes first.
            Side& side = sides[(k + static_cast<size_t>(r)) % sides.size()];
            const Sample s = runApp(o, x, side.orvo, work, o.seconds, false);
            if (!s.ok) {
                std::printf("round %d %s failed: %s\n", r + 1, side.name.c_str(), s.why.c_str());
                return 1;
            }
            std::printf(
                "round %d %-4s: %.3f cores, %.1f fps (slowest window; mean %.1f; slowest "
                "window's puts %.1f/s; unchanged %.2f/s, folded %.2f/s), %.0f "
                "switches/s, RSS %ld kB, %ld threads, X server %.3f cores; load %s\n",
                r + 1, side.name.c_str(), s.cores, s.fpsMin, s.fpsMean, s.presentsMin, s.same,
                s.folded, s.switchesPerSecond, s.rssKb, s.threads, s.xCores, load().c_str());
            std::fflush(stdout);
            side.cores.push_back(s.cores);
            side.fpsMin.push_back(s.fpsMin);
            side.switches.push_back(s.switchesPerSecond);
            side.rss.push_back(static_cast<double>(s.rssKb) / 1024);
            side.xCores.push_back(s.xCores);
            side.threads = s.threads;
            cores[&side - sides.data()] = s.cores;
        }
        std::string failed;
        const double re = ffmpegRealtimeCores(work + "/media", o.seconds, &failed);
        const double f = ffmpegCores(work + "/media");
        std::printf(
            "round %d ffmpeg: four -re decodes %.3f cores; as fast as it can, %.3f cores for "
            "four streams at 25 fps; load %s\n",
            r + 1, re, f, load().c_str());
        if (re <= 0) {
            std::printf("round %d: the ffmpeg -re decodes failed: %s\n", r + 1, failed.c_str());
            return 1;
        }
        ffmpeg.push_back(f);
        realtime.push_back(re);
        for (size_t k = 0; k < sides.size(); ++k) sides[k].overRealtime.push_back(cores[k] / re);
        if (sides.size() == 2) ratio.push_back(cores[0] / cores[1]);
    }
    std::printf(
        "\n| side | cores min / median / max | slowest window fps (median) | "
        "switches/s (median) | RSS MB (median) | threads | X server cores (median) |\n"
        "|---|---|---|---|---|---|---|\n");
    for (const Side& side : sides) {
        const Stats c = stats(side.cores);
        std::printf("| %s | %.3f / %.3f / %.3f | %.1f | %.0f | %.0f | %ld | %.3f |\n",
                    side.name.c_str(), c.min, c.median, c.max, stats(side.fpsMin).median,
                    stats(side.switches).median, stats(side.rss).median, side.threads,
                    stats(side.xCores).median);
    }
    const Stats re = stats(realtime), f = stats(ffmpeg);
    std::printf("| four `ffmpeg -re` | %.3f / %.3f / %.3f | | | | | |\n", re.min, re.median,
                re.max);
    std::printf("| ffmpeg, the four streams | %.3f / %.3f / %.3f | | | | | |\n", f.min, f.median,
                f.max);
    std::printf("\n");
    for (const Side& side : sides) {
        const Stats q = stats(side.overRealtime);
        std::printf("%s / four ffmpeg -re per round: %.2f / %.2f / %.2f\n", side.name.c_str(),
                    q.min, q.median, q.max);
    }
    if (!ratio.empty()) {
        const Stats q = stats(ratio);
        std::printf("app / base per round: %.2f / %.2f / %.2f\n", q.min, q.median, q.max);
    }
    std::printf("app / ffmpeg (medians): %.2f; load at the end %s\n",
                stats(sides[0].cores).median / f.median, load().c_str());
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
