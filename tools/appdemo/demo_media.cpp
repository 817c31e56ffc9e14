#include "demo_media.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace appdemo {

namespace {

using devsim::Json;

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Each channel's picture and tone: a ball sweeping over a background of its
// own colour, and a sine of its own pitch.
struct Look {
    const char* background;
    const char* ball;
    int hz;
};
constexpr Look kLooks[kChannels] = {{"0xff203060", "0xffffd000", 440},
                                    {"0xff602020", "0xff40ff40", 550},
                                    {"0xff205020", "0xffff40ff", 660},
                                    {"0xff505050", "0xff40c0ff", 880}};

// The 40-byte media header: program stream (2) of H.264 (0x100) with MPEG
// audio (0x2000), one channel, 16 bits, 32 kHz, 64 kbit/s; little-endian.
std::vector<uint8_t> mediaHeader() {
    std::vector<uint8_t> h(40, 0);
    std::memcpy(h.data(), "IMZX", 4);
    auto put16 = [&](int at, uint32_t v) {
        h[at] = static_cast<uint8_t>(v);
        h[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](int at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put16(8, 2);
    put16(10, 0x100);
    put16(12, 0x2000);
    h[14] = 1;
    h[15] = 16;
    put32(16, 32000);
    put32(20, 64000);
    return h;
}

}  // namespace

namespace {

// A camera's scene per channel: a still of the fractal at a place of its own
// (fine detail beside smooth areas) under a fixed grain, a person-sized
// object walking across and a car-sized one passing the other way, the date
// and time in a corner, and sensor noise that changes with every picture.
struct Scene {
    const char* x;
    const char* y;
    const char* scale;
    const char* walker;
    const char* car;
};
constexpr Scene kScenes[kChannels] = {
    {"-0.7436447860", "0.1318252536", "0.005", "0xd0d0c0", "0x903020"},
    {"-0.7500000000", "0.1000000000", "0.02", "0x303840", "0xc0c0c8"},
    {"-1.2506600000", "0.0201200000", "0.0008", "0x806040", "0x204080"},
    {"-0.1011000000", "0.9563000000", "0.01", "0xe0e0e0", "0x202020"},
};

// The scene as an ffmpeg filter graph, its pictures on the output "out".
std::string cameraGraph(const Scene& s, int width, int height, int channel) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    const std::string walker = std::to_string(std::max(2, width / 15 / 2 * 2)) + "x" +
                               std::to_string(std::max(2, height / 5 / 2 * 2));
    const std::string car = std::to_string(std::max(2, width / 6 / 2 * 2)) + "x" +
                            std::to_string(std::max(2, height / 10 / 2 * 2));
    const std::string start = std::to_string(40 + 150 * channel);
    return "mandelbrot=s=" + w + "x" + h + ":r=25:start_x=" + s.x + ":start_y=" + s.y +
           ":start_scale=" + s.scale +
           ",trim=end_frame=1,loop=loop=-1:size=1:start=0,noise=alls=24:allf=u,"
           "setpts=N/25/TB[bg];"
           "color=c=" +
           s.walker + ":s=" + walker +
           ":r=25[walker];"
           "color=c=" +
           s.car + ":s=" + car +
           ":r=25[car];"
           "[bg][walker]overlay=x='mod(" +
           start +
           "+t*70\\,W)':y=H*0.57[a];"
           "[a][car]overlay=x='mod(W-t*45-" +
           start +
           "\\,W+w)-w':y='H*0.35+H*0.07*sin(t)'[b];"
           "[b]drawtext=text='%{pts\\:gmtime\\:1766236800}':x=16:y=16:fontsize=" +
           std::to_string(std::max(8, height / 26)) +
           ":fontcolor=white:box=1:boxcolor=black@0.5,noise=alls=8:allf=t,format=yuv420p[out]";
}

// The shell command that makes a channel's program stream (and its H.264
// apart) from its pictures: GStreamer's x264 coding and muxing; the
// pictures from videotestsrc for the demo's content, from ffmpeg's filters
// (through a pipe) for a camera's.
std::string channelCommand(int c, int width, int height, Content content, const std::string& ps,
                           const std::string& es, const std::string& graphFile) {
    const Look& look = kLooks[c];
    const int frames = content == Content::Camera ? kCameraFrames : kFrames;
    std::string pictures, coding;
    if (content == Content::Camera) {
        pictures = "fdsrc fd=0 ! y4mdec";
        coding =
            "x264enc bitrate=2048 vbv-buf-capacity=1000 key-int-max=50 bframes=0 "
            "speed-preset=veryfast";
    } else {
        pictures = "videotestsrc num-buffers=" + std::to_string(frames) +
                   " pattern=ball motion=sweep background-color=" + look.background +
                   " foreground-color=" + look.ball +
                   " ! video/x-raw,width=" + std::to_string(width) +
                   ",height=" + std::to_string(height) + ",framerate=25/1";
        coding = "x264enc key-int-max=25 bframes=0";
    }
    std::string cmd = "gst-launch-1.0 -q mpegpsmux name=mux ! filesink location=" + quote(ps) +
                      " " + pictures + " ! " + coding +
                      " ! video/x-h264,profile=main,stream-format=byte-stream ! tee name=t ! "
                      "queue ! h264parse ! mux. t. ! queue ! filesink location=" +
                      quote(es) +
                      " audiotestsrc num-buffers=" + std::to_string(frames * 32000 / 25 / 1024) +
                      " samplesperbuffer=1024 freq=" + std::to_string(look.hz) +
                      " ! audio/x-raw,rate=32000,channels=1 ! audioconvert ! avenc_mp2 "
                      "bitrate=64000 ! mpegaudioparse ! mux. >/dev/null 2>&1";
    if (content == Content::Camera)
        cmd = "ffmpeg -nostdin -v error -filter_complex_script " + quote(graphFile) +
              " -map '[out]' -frames:v " + std::to_string(frames) + " -f yuv4mpegpipe - | " + cmd;
    return cmd;
}

}  // namespace

bool makeMedia(const std::string& folder, Media* media, int width, int height, Content content) {
    media->programStreams.clear();
    media->elementary.clear();
    media->width = width;
    media->height = height;
    media->frames = content == Content::Camera ? kCameraFrames : kFrames;
    for (int c = 0; c < kChannels; ++c) {
        const std::string ps = folder + "/channel-" + std::to_string(c + 1) + ".ps";
        const std::string es = folder + "/channel-" + std::to_string(c + 1) + ".264";
        const std::string graphFile = folder + "/channel-" + std::to_string(c + 1) + ".graph";
        const std::string recipeFile = folder + "/channel-" + std::to_string(c + 1) + ".recipe";
        const std::string graph =
            content == Content::Camera ? cameraGraph(kScenes[c], width, height, c) : "";
        const std::string cmd = channelCommand(c, width, height, content, ps, es, graphFile);
        // Made before from the same recipe: kept (a bench's rounds share them).
        const std::string recipe = cmd + "\n" + graph + "\n";
        std::ifstream kept(recipeFile);
        std::stringstream was;
        was << kept.rdbuf();
        if (!kept || was.str() != recipe || !std::ifstream(ps) || !std::ifstream(es)) {
            std::remove(recipeFile.c_str());
            if (content == Content::Camera) std::ofstream(graphFile) << graph;
            if (std::system(cmd.c_str()) != 0) {
                std::fprintf(errors(), "demo: GStreamer or ffmpeg could not make channel %d\n",
                             c + 1);
                return false;
            }
            std::ofstream(recipeFile) << recipe;
        }
        media->programStreams.push_back(ps);
        media->elementary.push_back(es);
    }
    return true;
}

Json deviceOptions(const Media& media, const std::string& user, const std::string& password) {
    const std::string header = devsim::to_hex(mediaHeader());
    // Each loop of a channel lasts its frames at 25 a second: its bytes over
    // that time.
    Json channels = Json::object();
    for (int c = 0; c < kChannels; ++c) {
        const std::string& path = media.programStreams[static_cast<std::size_t>(c)];
        std::ifstream f(path, std::ios::binary | std::ios::ate);
        const long long bytes = static_cast<long long>(f.tellg());
        channels.set(std::to_string(c + 1),
                     Json::object({{"file", path}, {"rate", bytes * 25 / media.frames + 1}}));
    }
    Json mediaOptions =
        Json::object({{"file", media.programStreams[0]}, {"header", header}, {"loop", true}});
    // Recordings of the last three hours, an hour each, on every channel,
    // each of its channel's own pictures (the clip played over and over,
    // with the device's date on every key frame).
    const long long now = static_cast<long long>(std::time(nullptr));
    Json recordings = Json::object();
    for (int c = 1; c <= kChannels; ++c) {
        const Json content =
            Json::object({{"h264", media.elementary[static_cast<std::size_t>(c - 1)]},
                          {"fps", 25},
                          {"width", media.width},
                          {"height", media.height}});
        Json list = Json::array();
        for (int h = 3; h >= 1; --h) {
            const long long start = now - h * 3600;
            list.push_back(
                Json::object({{"name", "ch0" + std::to_string(c) + "_" + std::to_string(start)},
                              {"start", start},
                              {"stop", start + 3600 - 60},
                              {"size", 64 * 1024 * 1024},
                              {"type", 0},
                              {"media", content}}));
        }
        recordings.set(std::to_string(c), list);
    }
    // Motion on channel 1, every five seconds while the device is armed.
    Json motionChannels = Json::array({1});
    Json motion =
        Json::object({{"type", 104},
                      {"fields", Json::object({{"alarm_type", 3}, {"channels", motionChannels}})}});
    return Json::object(
        {{"users", Json::object({{user, password}})},
         {"info", Json::object({{"channels", kChannels}, {"first_channel", 1}})},
         {"media", mediaOptions},
         {"channel_media", channels},
         {"recordings", recordings},
         {"playback", Json::object({{"file", media.programStreams[0]}, {"header", header}})},
         {"alarm", Json::object({{"frames", Json::array({motion})}, {"interval_ms", 5000}})}});
}

std::string randomText(int length) {
    static const char kSigns[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kSigns) - 2);
    std::string s;
    for (int i = 0; i < length; ++i) s += kSigns[pick(device)];
    return s;
}

namespace {
std::FILE* g_report = stdout;
std::FILE* g_errors = stderr;
}  // namespace

std::FILE* report() {
    return g_report;
}
std::FILE* errors() {
    return g_errors;
}

bool sendOutputToLog(const std::string& logFile) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int out = ::dup(1), err = ::dup(2);
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0 || log < 0) return false;
    std::FILE* r = ::fdopen(out, "w");
    std::FILE* e = ::fdopen(err, "w");
    if (!r || !e || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0) return false;
    ::close(log);
    ::fcntl(out, F_SETFD, FD_CLOEXEC);
    ::fcntl(err, F_SETFD, FD_CLOEXEC);
    std::setvbuf(r, nullptr, _IOLBF, 0);
    std::setvbuf(e, nullptr, _IONBF, 0);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    g_report = r;
    g_errors = e;
    return true;
}

}  // namespace appdemo
