// The demo: a simulated camera streams H.264 in an MPEG-2 program stream;
// the SDK logs in and starts a live preview; the player splits, decodes and
// draws it with OpenGL ES (in an X window when $DISPLAY is set, off screen
// otherwise); at the end it takes a JPEG snapshot and prints what it did.
// It uses only the SDK's NET_DVR_ functions and the player's MP_ functions
// (and the simulator's control client).
//
//   orvo_demo [--seconds N] [--width W --height H] [--snapshot PATH]
//             [--work-dir DIR] [--encoder PROPS]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <mp/MPlayer.h>
#include <mp/MP_HostView.h>
#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkLogin.h>
#include <netsdk/NetSdkPreview.h>
#include "devsim_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// The defaults alone make a valid run; Parse overwrites just the fields named on the command line,
// and the rest of the program reads them unchanged.
struct Options {
    double seconds = 5;
    int width = 704;
    int height = 576;
    std::string snapshot = "orvo-demo-snapshot.jpg";
    std::string workDir;  // empty: a temporary folder, removed at the end
    // x264enc properties and caps: an ordinary IPPP stream (CABAC), a key
    // picture every second.
    std::string encoder = "key-int-max=25 bframes=0 ! video/x-h264,profile=main";
};

void Usage() {
    std::fprintf(stderr,
                 "usage: orvo_demo [--seconds N] [--width W --height H] [--snapshot PATH]\n"
                 "                 [--work-dir DIR] [--encoder X264ENC-PROPERTIES]\n");
}

// Reads options in name and value pairs. An empty command line keeps the defaults and passes,
// while an unknown name or a name without a value returns false.
bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const std::string v = argv[++i];
        if (a == "--seconds") {
            // Text that is not a number turns into 0 here, as with atoi below, and the range check
            // at the end then rejects it.
            o->seconds = std::atof(v.c_str());
        } else if (a == "--width") {
            o->width = std::atoi(v.c_str());
        } else if (a == "--height") {
            o->height = std::atoi(v.c_str());
        } else if (a == "--snapshot") {
            o->snapshot = v;
        } else if (a == "--work-dir") {
            o->workDir = v;
        } else if (a == "--encoder") {
            o->encoder = v;
        } else {
            return false;
        }
    }
    // Both sides must be multiples of 16: 704x576 is 44 by 36 blocks and passes, 704x570 leaves a
    // remainder of 10 and fails.
    return o->seconds > 0 && o->width >= 96 && o->height >= 64 && o->width % 16 == 0 &&
           o->height % 16 == 0;
}

// A file that cannot be opened gives an empty result, not an error.
Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Makes one shell word of any text. Nothing can be escaped inside single quotes, so a quote in the
// text closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A few seconds of a moving test pattern, H.264 in a program stream (and the
// elementary stream beside it).
bool MakeStream(const Options& o, const std::string& dir, double seconds) {
    // One second more than asked for: 5 seconds give 125 + 25 = 150 frames. The rate in Run counts
    // the frames the same way, so change both together.
    const int frames = static_cast<int>(seconds * 25) + 25;
    // The encoder text goes in unquoted and must end in caps, since the stream-format field is
    // appended straight to it. The tee feeds two files, and each branch has its own queue so that
    // neither holds up the other.
    const std::string cmd =
        "gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(frames) +
        " pattern=smpte horizontal-speed=3 ! video/x-raw,width=" + std::to_string(o.width) +
        ",height=" + std::to_string(o.height) + ",framerate=25/1 ! x264enc " + o.encoder +
        ",stream-format=byte-stream ! tee name=t ! queue ! h264parse ! mpegpsmux ! filesink "
        "location=" +
        Quote(dir + "/stream.ps") +
        " t. ! queue ! filesink location=" + Quote(dir + "/stream.264") + " >/dev/null 2>&1";
    // The pipeline's output is thrown away, so its exit status is the one sign of failure.
    return std::system(cmd.c_str()) == 0;
}

// The 40-byte media-info header: program stream (2) of standard H.264 (0x100).
Bytes MediaHeader() {
    Bytes h(40, 0);
    // The array also holds a terminating zero, so just the first 4 of its 5 bytes are copied.
    const char magic[] = "IMZX";
    std::memcpy(h.data(), magic, 4);
    h[8] = 2;
    // The high byte of a little-endian 16-bit value at offset 10: bytes 00 01 read as 0x100.
    h[11] = 1;
    return h;
}

// The live window's side of the preview: the header opens the player, every
// later block goes into it.
struct LiveWindow {
    // Run creates the handle before the preview starts and destroys it after the preview has
    // stopped; OnData just uses it.
    MP_HANDLE player = nullptr;
    std::atomic<bool> opened{false};
    std::atomic<uint32_t> dropped{0};
    static void CALLBACK OnData(LONG, DWORD type, BYTE* data, DWORD length, void* user) {
        // The user pointer is the one Run passed when starting the preview, so that object has to
        // outlive the preview.
        auto* w = static_cast<LiveWindow*>(user);
        if (type == DATATYPE_SYSTEM_HEADER) {
            // The mode is set before the stream is opened, and playing comes last. The first call
            // that fails skips the rest and leaves opened false, so later stream blocks are
            // ignored without being counted as dropped.
            _MP_STREAM_PARA_ mode{1, 0};
            _MP_STREAM_DATA_ header{0, length, data};
            if (MP_SetStreamMode(w->player, &mode) == MP_OK &&
                MP_OpenStream(w->player, &header) == MP_OK && MP_Play(w->player) == MP_OK) {
                w->opened = true;
            } else {
                std::fprintf(stderr, "demo: the player refused the stream header\n");
            }
        } else if (type == DATATYPE_STREAM && w->opened) {
            _MP_STREAM_DATA_ block{1, length, data};
            // A refused block is counted and not offered again; Run prints the total at the end.
            if (MP_InputData(w->player, &block, 0) != MP_OK) ++w->dropped;
        }
    }
};

// The demo's window, when there is a display.
class Window {
public:
    // On failure m_display stays null, which turns Pump and the destructor into no-ops.
    bool Open(int width, int height) {
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr) return false;
        const int screen = DefaultScreen(m_display);
        m_window =
            XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0,
                                static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                BlackPixel(m_display, screen), BlackPixel(m_display, screen));
        XStoreName(m_display, m_window, "Orvo demo: simulated camera");
        // With this protocol registered, the window manager's close button sends a ClientMessage
        // that Pump can answer, instead of cutting the X connection.
        m_close = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(m_display, m_window, &m_close, 1);
        XSelectInput(m_display, m_window, StructureNotifyMask);
        XMapWindow(m_display, m_window);
        // Waits until the server has handled the requests, so the window exists before its id is
        // handed on.
        XSync(m_display, False);
        return true;
    }
    ~Window() {
        if (m_display == nullptr) return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    unsigned long Id() const { return m_window; }
    // Handles pending events: a new size goes to the host view; false once
    // the window was closed.
    bool Pump(mp::CHostView* host) {
        // XNextEvent blocks on an empty queue, hence the XPending test. Without a display this
        // returns true at once, and the off-screen run lasts until its time is up.
        while (m_display != nullptr && XPending(m_display) > 0) {
            XEvent e;
            XNextEvent(m_display, &e);
            if (e.type == ConfigureNotify) {
                // A ConfigureNotify also comes when the window merely moves, so the frame is set
                // just for a new size.
                const mp::MP_VIEW_RECT f = host->Frame();
                if (f.width != e.xconfigure.width || f.height != e.xconfigure.height)
                    host->SetFrame(mp::MP_VIEW_RECT{0, 0, e.xconfigure.width, e.xconfigure.height});
            } else if (e.type == ClientMessage &&
                       static_cast<Atom>(e.xclient.data.l[0]) == m_close) {
                return false;
            }
        }
        return true;
    }

private:
    Display* m_display = nullptr;
    ::Window m_window = 0;
    Atom m_close = 0;
};

// Makes the stream, serves it from the simulator, plays it through the SDK and the player, then
// takes the snapshot and tears down. Returns 0 only if the player delivered a snapshot; exceptions
// go on to main.
int Run(const Options& o) {
    // Before any other Xlib call: the player draws from its own threads.
    XInitThreads();
    std::string dir = o.workDir;
    // Stays empty when the caller named a folder, so the cleanup below removes nothing but a
    // folder made here.
    std::filesystem::path temporary;
    if (dir.empty()) {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/orvo-demo-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return 1;
        temporary = tmpl;
        dir = tmpl;
    }
    std::filesystem::create_directories(dir);
    // Declared ahead of the simulator and the player's objects, so it is destroyed after them, on
    // early returns too. The error code keeps remove_all from throwing inside a destructor.
    struct Cleanup {
        std::filesystem::path path;
        ~Cleanup() {
            std::error_code ec;
            if (!path.empty()) std::filesystem::remove_all(path, ec);
        }
    } cleanup{temporary};

    std::printf("demo: making %.0f s of H.264 (%dx%d, 25 fps) with GStreamer\n", o.seconds + 1,
                o.width, o.height);
    std::fflush(stdout);
    if (!MakeStream(o, dir, o.seconds)) {
        std::fprintf(stderr, "demo: GStreamer could not make the stream\n");
        return 1;
    }
    const std::string stream = dir + "/stream.ps";
    const auto bytes = static_cast<int64_t>(ReadFile(stream).size());

    // The example secrets (demo only), readable by their owner alone.
    const std::string secrets = dir + "/demo-secrets.conf";
    // Overwriting lets a named work folder be used again; a failed copy throws and ends the run in
    // main.
    std::filesystem::copy_file(std::string(ORVO_SOURCE_DIR) + "/sdk/encrypt/demo-secrets.conf",
                               secrets, std::filesystem::copy_options::overwrite_existing);
    chmod(secrets.c_str(), 0600);
    setenv("ORVO_SDK_SECRETS", secrets.c_str(), 1);

    devsim::Simulator::Options simOptions;
    simOptions.secrets_file = secrets;
    devsim::Simulator sim(simOptions);
    const Bytes header = MediaHeader();
    // The rate is the file's average bytes per second: 3,000,000 bytes in 150 frames give
    // 3,000,000 * 25 / 150 = 500,000. Multiplying first keeps the integer division from losing
    // precision.
    const devsim::Json media =
        devsim::Json::object({{"file", stream},
                              {"header", devsim::to_hex(header)},
                              {"rate", bytes * 25 / (static_cast<int64_t>(o.seconds * 25) + 25)},
                              {"loop", true}});
    // The user and password here must match those of the login below.
    const devsim::Device dev = sim.add_device(devsim::Json::object(
        {{"media", media}, {"users", devsim::Json::object({{"demo", "demo-only-1"}})}}));
    std::printf("demo: simulated camera on 127.0.0.1:%u\n", dev.port);

    if (!NET_DVR_Init()) return 1;
    NET_DVR_LOGIN_DEVICEINFO info{};
    char address[] = "127.0.0.1";
    char user[] = "demo";
    char password[] = "demo-only-1";
    const LONG uid = NET_DVR_Login_V30(address, dev.port, user, password, &info);
    if (uid < 0) {
        std::fprintf(stderr, "demo: login failed, error %u\n", NET_DVR_GetLastError());
        NET_DVR_Cleanup();
        return 1;
    }

    Window window;
    // A display that is set but cannot be opened also falls back to drawing off screen, with
    // window id 0.
    const bool shown = std::getenv("DISPLAY") != nullptr && window.Open(o.width, o.height);
    mp::CHostView host(mp::MP_VIEW_RECT{0, 0, o.width, o.height}, shown ? window.Id() : 0);
    LiveWindow live;
    // The player needs its engine and window before the preview starts, because OnData opens and
    // plays it as soon as the header arrives.
    MP_CreateHandle(&live.player, MP_THREAD_PLAIN);
    MP_SetVideoEngine(live.player, MP_ENGINE_OPENGLES);
    MP_SetVideoWindow(live.player, &host, 0, 0);

    NET_DVR_CLIENTINFO client{};
    client.lChannel = 1;
    const LONG play = NET_DVR_RealPlay_V30(uid, &client, &LiveWindow::OnData, &live, TRUE);
    // No early return here: the loop is skipped, the teardown below still runs, and the missing
    // picture makes the status 1.
    if (play < 0) {
        std::fprintf(stderr, "demo: the preview did not start, error %u\n", NET_DVR_GetLastError());
    } else {
        std::printf("demo: logged in, live preview started (%s)\n",
                    shown ? "in a window" : "off screen: no $DISPLAY");
    }
    std::fflush(stdout);

    // Frames shown: the frame numbers of the shown pictures, from the first.
    bool first = true;
    uint32_t firstFrame = 0;
    uint32_t lastFrame = 0;
    Clock::time_point firstAt{};
    Clock::time_point lastAt{};
    // The time starts once the preview has been requested, so waiting for the first picture counts
    // towards it.
    const Clock::time_point end =
        Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(o.seconds * 1000));
    while (play >= 0 && Clock::now() < end && window.Pump(&host)) {
        _MP_FRAME_INFO_ frame{};
        if (MP_GetCurrentFrameInfo(live.player, &frame, 0) == MP_OK) {
            if (first) {
                first = false;
                firstFrame = frame.nFrameNum;
                firstAt = Clock::now();
                std::printf("demo: first picture shown (%ux%u)\n", frame.nWidth, frame.nHeight);
                std::fflush(stdout);
            }
            // The time moves on only with a new frame number, so a picture that stands still at
            // the end does not lower the rate.
            if (frame.nFrameNum != lastFrame) lastAt = Clock::now();
            lastFrame = frame.nFrameNum;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    int status = 0;
    Bytes jpeg(10 << 20);
    // Goes in as the buffer's capacity, 10 MiB, and comes back as the size of the JPEG.
    uint32_t length = static_cast<uint32_t>(jpeg.size());
    if (!first &&
        MP_GetPictureData(live.player, MP_PICTURE_JPEG, 80, jpeg.data(), &length, 0, 0) == MP_OK) {
        std::ofstream(o.snapshot, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), length);
    } else {
        // Zero also tells the report at the end that there is no snapshot.
        length = 0;
        status = 1;
    }
    // The preview feeds the player through OnData, so it stops first; otherwise a block could
    // reach a handle already destroyed.
    if (play >= 0) NET_DVR_StopRealPlay(play);
    MP_Stop(live.player);
    MP_Close(live.player);
    MP_DestroyHandle(live.player);
    NET_DVR_Logout_V30(uid);
    NET_DVR_Cleanup();

    // Counted from the frame numbers, both ends included, so pictures that passed between two
    // polls count too: numbers 3 to 127 make 125 frames.
    const uint32_t frames = first ? 0 : lastFrame - firstFrame + 1;
    const double span = std::chrono::duration<double>(lastAt - firstAt).count();
    std::printf("demo: frames decoded: %u\n", frames);
    // The span covers the gaps between frames, one fewer than the frames: 125 frames over 4.96 s
    // give 124 / 4.96 = 25.0. A single frame has no gap and prints 0.0.
    std::printf("demo: frame rate: %.1f fps\n", frames > 1 && span > 0 ? (frames - 1) / span : 0.0);
    if (live.dropped > 0) std::printf("demo: blocks the player refused: %u\n", live.dropped.load());
    if (length > 0) {
        std::printf("demo: snapshot: %s (%u bytes, JPEG)\n",
                    std::filesystem::absolute(o.snapshot).c_str(), length);
    } else {
        std::printf("demo: no picture was shown, no snapshot\n");
        status = 1;
    }
    return status;
}

}  // namespace

// Exits with 2 for a bad command line, 1 for a failed run or an exception, and 0 otherwise.
int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) {
        Usage();
        return 2;
    }
    try {
        return Run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "demo: %s\n", e.what());
        return 1;
    }
}
