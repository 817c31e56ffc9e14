// Four players at once, each playing its own 704x576 H.264 program stream at
// 25 frames per second (IPPP, CABAC, unless told otherwise) fed in real time, drawn with OpenGL ES
// off screen (Mesa's llvmpipe): whether every player keeps up, and the CPU the process uses for it,
// side by side with four ffmpeg processes decoding the same four streams in real time (-re, one
// thread each, no output).
//
//   video_players_bench [SECONDS] [X264ENC-PROPERTIES] [noview]
//
// With "noview" the players get no host view: they split and decode, and the
// pictures go nowhere (the CPU of drawing is then left out). It prints the
// CPU per picture of the streams; the difference of the two runs is what
// drawing costs.
//
// The picture check: once the streams have ended, what each view shows is
// read back and compared with ffmpeg's RGB conversion of the frame that the
// player says it shows (within the video path's tolerance: flat colour
// within 3 levels, a mean difference below 6).
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <mp/MPlayer.h>
#include <mp/MP_HostView.h>
#include <testsupport/RgbCompare.h>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int kPlayers = 4;
constexpr int kWidth = 704;
constexpr int kHeight = 576;
const char* const kPatterns[kPlayers] = {"smpte", "ball", "colors", "pinwheel"};

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Player {
    MP_HANDLE handle = nullptr;
    mp::CHostView host{mp::MP_VIEW_RECT{0, 0, kWidth, kHeight}};
    Bytes stream;
    std::atomic<uint32_t> lastFrame{0};
    std::atomic<uint32_t> shown{0};
    std::atomic<uint32_t> dropped{0};
};

// What a view shows, and the frame the player says it is.
struct Shown {
    bool ok = false;
    uint32_t frame = 0;
    Bytes yv12;
    std::vector<uint8_t> rgba;
};

Shown ReadShown(Player* p) {
    Shown s;
    for (int attempt = 0; attempt < 5 && !s.ok; ++attempt) {
        _MP_FRAME_INFO_ before{};
        _MP_FRAME_INFO_ after{};
        if (MP_GetCurrentFrameInfo(p->handle, &before, 0) != MP_OK || before.pData == nullptr)
            return s;
        s.yv12.assign(before.pData, before.pData + before.nDataLength);
        const auto views = p->host.Subviews();
        int32_t w = 0;
        int32_t h = 0;
        if (views.empty() || !views[0]->ReadPixels(&s.rgba, &w, &h) || w != kWidth || h != kHeight)
            return s;
        // A picture shown between the two reads would not be the one read.
        s.ok = MP_GetCurrentFrameInfo(p->handle, &after, 0) == MP_OK &&
               after.nFrameNum == before.nFrameNum &&
               s.yv12.size() == static_cast<size_t>(kWidth) * kHeight * 3 / 2;
        s.frame = before.nFrameNum;
    }
    return s;
}

// ffmpeg's RGB of one frame of a stream.
Bytes FfmpegRgb(const std::string& stream, uint32_t frame, const std::string& out) {
    const std::string cmd = "ffmpeg -v error -y -i '" + stream + "' -vf 'select=eq(n\\," +
                            std::to_string(frame) +
                            "),scale=in_range=tv:in_color_matrix=bt601,format=rgb24' "
                            "-frames:v 1 -f rawvideo '" +
                            out + "'";
    if (std::system(cmd.c_str()) != 0) return Bytes();
    return ReadFile(out);
}

void Feed(Player* p, Clock::time_point start, double seconds) {
    const size_t total = p->stream.size();
    size_t at = 0;
    while (at < total) {
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        const auto due = static_cast<size_t>(static_cast<double>(total) * (t / seconds));
        if (at >= due) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const size_t n = std::min<size_t>(4096, total - at);
        _MP_STREAM_DATA_ d{1, static_cast<uint32_t>(n), p->stream.data() + at};
        const MP_RESULT rc = MP_InputData(p->handle, &d, 0);
        if (rc == MP_E_BUFFULL) {
            ++p->dropped;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        at += n;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const std::string encoder =
        argc > 2 ? argv[2] : "key-int-max=25 bframes=0 ! video/x-h264,profile=main";
    const bool draw = !(argc > 3 && std::string(argv[3]) == "noview");
    char dir[] = "/tmp/orvo-players-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    const int frames = static_cast<int>(seconds * 25);
    std::vector<std::string> files;
    for (int i = 0; i < kPlayers; ++i) {
        const std::string path = std::string(dir) + "/s" + std::to_string(i) + ".ps";
        const std::string cmd =
            "gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(frames) +
            " pattern=" + kPatterns[i] +
            " ! video/x-raw,width=704,height=576,framerate=25/1 ! x264enc " + encoder +
            ",stream-format=byte-stream ! h264parse ! mpegpsmux ! "
            "filesink location=" +
            path;
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "GStreamer failed: %s\n", cmd.c_str());
            return 1;
        }
        files.push_back(path);
    }

    // Ours: four players, fed in real time.
    Bytes header(40, 0);
    header[0] = 'I';
    header[1] = 'M';
    header[2] = 'Z';
    header[3] = 'X';
    header[8] = 2;
    header[11] = 1;
    std::vector<std::unique_ptr<Player>> players;
    size_t bytes = 0;
    for (int i = 0; i < kPlayers; ++i) {
        auto p = std::make_unique<Player>();
        p->stream = ReadFile(files[static_cast<size_t>(i)]);
        bytes += p->stream.size();
        MP_CreateHandle(&p->handle, MP_THREAD_PLAIN);
        MP_SetVideoEngine(p->handle, MP_ENGINE_OPENGLES);
        if (draw) MP_SetVideoWindow(p->handle, &p->host, 0, 0);
        _MP_STREAM_PARA_ mode{1, 0};
        MP_SetStreamMode(p->handle, &mode);
        _MP_STREAM_DATA_ h{0, 40, header.data()};
        if (MP_OpenStream(p->handle, &h) != MP_OK || MP_Play(p->handle) != MP_OK) return 1;
        players.push_back(std::move(p));
    }
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> feeders;
    for (auto& p : players) feeders.emplace_back(&Feed, p.get(), start, seconds);
    // Watch the shown frames until every stream has been fed, and one second more.
    const Clock::time_point stop =
        start + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000) + 1000);
    while (Clock::now() < stop) {
        for (auto& p : players) {
            _MP_FRAME_INFO_ f{};
            if (MP_GetCurrentFrameInfo(p->handle, &f, 0) == MP_OK && f.nFrameNum != p->lastFrame) {
                p->lastFrame = f.nFrameNum;
                ++p->shown;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& t : feeders) t.join();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    std::vector<Shown> shown;
    if (draw)
        for (auto& p : players) shown.push_back(ReadShown(p.get()));
    for (auto& p : players) {
        MP_Stop(p->handle);
        MP_Close(p->handle);
        MP_DestroyHandle(p->handle);
    }

    // The peer: four ffmpeg decodes of the same streams at their own pace.
    const double child0 = CpuSeconds(RUSAGE_CHILDREN);
    const Clock::time_point peerStart = Clock::now();
    std::vector<pid_t> pids;
    for (const std::string& f : files) {
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("ffmpeg", "ffmpeg", "-v", "error", "-re", "-threads", "1", "-i", f.c_str(), "-f",
                   "null", "-", static_cast<char*>(nullptr));
            _exit(127);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    const double peerWall = std::chrono::duration<double>(Clock::now() - peerStart).count();
    const double peerCpu = CpuSeconds(RUSAGE_CHILDREN) - child0;

    std::printf(
        "video_players_bench: %d players, 704x576 at 25 fps, %.0f s, %.1f MB of program "
        "stream\n",
        kPlayers, seconds, static_cast<double>(bytes) / 1e6);
    bool realTime = true;
    for (int i = 0; i < kPlayers && draw; ++i) {
        const Player& p = *players[static_cast<size_t>(i)];
        const double fps = static_cast<double>(p.shown.load()) / seconds;
        const uint32_t behind = static_cast<uint32_t>(frames) - 1 - p.lastFrame.load();
        std::printf(
            "  player %d (%s): %u pictures shown (%.1f per second), last frame %u of %d "
            "(%u behind), input refused %u times\n",
            i, kPatterns[i], p.shown.load(), fps, p.lastFrame.load(), frames - 1, behind,
            p.dropped.load());
        if (behind > 3) realTime = false;
    }
    std::printf("  ours:   %.2f s CPU in %.2f s: %.0f %% of one core (split, decode%s)\n", cpu,
                wall, 100.0 * cpu / wall, draw ? ", draw" : "");
    std::printf("  ours:   %.2f ms CPU per picture (%d pictures)\n",
                1000.0 * cpu / (kPlayers * frames), kPlayers * frames);
    std::printf("  ffmpeg: %.2f s CPU in %.2f s: %.0f %% of one core (demux, decode)\n", peerCpu,
                peerWall, 100.0 * peerCpu / peerWall);
    std::printf("  CPU ratio ours / ffmpeg: %.2f; %s\n", cpu / peerCpu,
                !draw      ? "nothing drawn"
                : realTime ? "every player kept up in real time"
                           : "a player fell behind");
    bool picturesOk = true;
    for (size_t i = 0; i < shown.size(); ++i) {
        const Shown& s = shown[i];
        const Bytes want =
            s.ok ? FfmpegRgb(files[i], s.frame, std::string(dir) + "/check.rgb") : Bytes();
        if (want.size() != static_cast<size_t>(kWidth) * kHeight * 3) {
            std::printf("  picture check, player %zu: %s\n", i,
                        s.ok ? "no frame from ffmpeg" : "nothing to read back");
            picturesOk = false;
            continue;
        }
        const rgbcompare::Result c = rgbcompare::Compare(s.rgba, want, s.yv12, kWidth, kHeight);
        const bool ok = c.worstFlat <= 3 && c.meanAll < 6.0;
        std::printf("  picture check, player %zu, frame %u: %s (%s)\n", i, s.frame,
                    ok ? "passed" : "FAILED", c.Describe().c_str());
        picturesOk = picturesOk && ok;
    }
    std::system((std::string("rm -rf ") + dir).c_str());
    return realTime && picturesOk ? 0 : 1;
}
