// CPU per megabyte of the stream client receiving a whole clip from
// GStreamer's RTSP server (tools/rtsp_peer), on interleaved TCP and on UDP,
// against ffmpeg receiving the same stream the same way
// (`ffmpeg -rtsp_transport tcp|udp -i URL -c copy -f null -`). Prints one
// line per case with both figures and their ratio (ours / ffmpeg's).
//
//   build/release/bench/stc_recv_bench [seconds]     (default 10)
//
// Runs in a network namespace of its own when it may (the client's UDP
// ports come from its pool of fixed ports 20000 and up).
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ZodedeRodadUviviv.h"
#include "gst_support.h"

namespace {

using namespace stctest;

const bool g_netns = EnterNamespace();

double CpuSeconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

std::atomic<uint64_t> g_bytes{0};
std::atomic<uint64_t> g_packets{0};

int OnMsg(int32_t, int32_t, long, long, long, long) {
    return 0;
}

int OnData(int32_t, long, int32_t, char*, int32_t len) {
    g_bytes.fetch_add(static_cast<uint64_t>(len), std::memory_order_relaxed);
    g_packets.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Receives until the stream has been quiet for a second; CPU seconds of
// this process (the client's threads) and the bytes received.
bool RunClient(const GstPeer& peer, int32_t transport, double* cpu, uint64_t* bytes,
               uint64_t* packets) {
    g_bytes = 0;
    g_packets = 0;
    const int32_t h = ZodedeRodadUviviv_CreateSession(&OnMsg, &OnData, 0);
    rusage before;
    getrusage(RUSAGE_SELF, &before);
    if (ZodedeRodadUviviv_Start(h, peer.Url().c_str(), "RVPlayer-1.00.00.081112", transport,
                                "YWRtaW46MTIzNDU=") != 0) {
        std::fprintf(stderr, "start failed: %d\n", ZodedeRodadUviviv_GetLastErrorByTls());
        ZodedeRodadUviviv_DestroySession(h);
        return false;
    }
    uint64_t last = 0;
    int quiet = 0;
    while (quiet < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const uint64_t now = g_bytes.load();
        quiet = now == last && now > 0 ? quiet + 1 : 0;
        last = now;
    }
    ZodedeRodadUviviv_Stop(h);
    ZodedeRodadUviviv_DestroySession(h);
    rusage after;
    getrusage(RUSAGE_SELF, &after);
    *cpu = CpuSeconds(after) - CpuSeconds(before);
    *bytes = g_bytes.load();
    *packets = g_packets.load();
    return true;
}

// ffmpeg on the same URL until its stream ends; its CPU seconds.
double RunFfmpeg(const GstPeer& peer, const char* transport, int seconds) {
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string url = peer.Url();
        const std::string timeout = std::to_string(seconds + 5);
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "quiet", "-rtsp_transport", transport, "-i",
               url.c_str(), "-t", timeout.c_str(), "-c", "copy", "-f", "null", "-",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage r = {};
    // ffmpeg ends when the server ends the stream (or at -t).
    wait4(pid, &status, 0, &r);
    return CpuSeconds(r);
}

// A clip of noisy test pictures, so that x264 spends the bit rate asked for.
std::string BenchClip(int seconds, int kbps) {
    const char* b = std::getenv("ORVO_BINARY_DIR");
    const std::string dir = std::string(b != nullptr ? b : "/tmp") + "/stc_fixtures";
    const std::string path =
        dir + "/bench_1080p_" + std::to_string(seconds) + "s_" + std::to_string(kbps) + "k.mkv";
    if (!ReadFile(path).empty()) {
        return path;
    }
    int rc = 0;
    const std::string k = std::to_string(kbps);
    Shell("mkdir -p '" + dir +
              "' && ffmpeg -v error -nostdin -f lavfi -i "
              "testsrc2=size=1920x1080:rate=25,noise=alls=16:allf=t -t " +
              std::to_string(seconds) +
              " -pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --demuxer y4m --preset "
              "veryfast --keyint 25 --bframes 0 --bitrate " +
              k + " --vbv-maxrate " + k + " --vbv-bufsize " + k + " -o '" + path +
              ".part.mkv' - && mv '" + path + ".part.mkv' '" + path + "'",
          &rc);
    return rc == 0 ? path : "";
}

struct Case {
    const char* name;
    int kbps;
    int mtu;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (!InNamespace()) {
        std::fprintf(stderr, "note: no network namespace; using the pool ports of this host\n");
    }
    if (ZodedeRodadUviviv_InitLib() != 0) {
        return 1;
    }
    const Case cases[] = {{"8 Mbit/s, 1400-byte packets", 8000, 1400},
                          {"40 Mbit/s, 1400-byte packets", 40000, 1400},
                          {"8 Mbit/s, 200-byte packets", 8000, 200}};
    std::printf("%-30s %-5s %10s %10s %12s %12s %7s\n", "stream", "via", "MB", "packets",
                "ours ms/MB", "ffmpeg ms/MB", "ratio");
    for (const Case& c : cases) {
        const std::string clip = BenchClip(seconds, c.kbps);
        if (clip.empty()) {
            std::fprintf(stderr, "x264 clip failed\n");
            return 1;
        }
        for (int32_t transport : {0, 2}) {
            GstOptions o;
            o.clip = clip;
            o.mtu = c.mtu;
            o.tee = false;
            o.log = false;
            GstPeer peer(o);
            if (!peer.Ready()) {
                std::fprintf(stderr, "peer failed\n");
                return 1;
            }
            double ours = 0;
            uint64_t bytes = 0;
            uint64_t packets = 0;
            if (!RunClient(peer, transport, &ours, &bytes, &packets)) {
                return 1;
            }
            const double theirs = RunFfmpeg(peer, transport == 0 ? "tcp" : "udp", seconds);
            const double mb = static_cast<double>(bytes) / 1e6;
            std::printf("%-30s %-5s %10.1f %10llu %12.2f %12.2f %6.2fx\n", c.name,
                        transport == 0 ? "tcp" : "udp", mb,
                        static_cast<unsigned long long>(packets), 1000.0 * ours / mb,
                        1000.0 * theirs / mb, ours / theirs);
            std::fflush(stdout);
        }
    }
    ZodedeRodadUviviv_FiniLib();
    return 0;
}
