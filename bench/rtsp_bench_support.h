// Shared by the RTSP receive benchmarks: CPU seconds of a resource record,
// ffmpeg receiving a GStreamer peer's stream as the comparison, the noisy
// 1080p clips both benchmarks stream, the peer's settings and the table
// both print.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <testsupport/GstSupport.h>

namespace stctest {

// The streams both benchmarks receive: a bit rate and a packet size.
struct BenchCase {
    const char* name;
    int kbps;
    int mtu;
};
inline constexpr BenchCase kBenchCases[] = {{"8 Mbit/s, 1400-byte packets", 8000, 1400},
                                            {"40 Mbit/s, 1400-byte packets", 40000, 1400},
                                            {"8 Mbit/s, 200-byte packets", 8000, 200}};

inline double CpuSeconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Returns once the count has grown and then stood still for a second.
inline void WaitQuiet(const std::atomic<uint64_t>& count) {
    uint64_t last = 0;
    int quiet = 0;
    while (quiet < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const uint64_t now = count.load();
        quiet = now == last && now > 0 ? quiet + 1 : 0;
        last = now;
    }
}

// ffmpeg on the same URL until its stream ends; its CPU seconds.
inline double RunFfmpeg(const GstPeer& peer, const char* transport, int seconds) {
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

// A clip of noisy test pictures, so that x264 spends the bit rate asked for;
// made once per build folder, as the benchmarks may run side by side.
inline std::string BenchClip(int seconds, int kbps) {
    const std::string dir = FixtureDir("stc_fixtures");
    if (dir.empty()) {
        return "";
    }
    const std::string path =
        dir + "/bench_1080p_" + std::to_string(seconds) + "s_" + std::to_string(kbps) + "k.mkv";
    const bool ok = MakeFixtureOnce(path, [&](const std::string& part) {
        int rc = 0;
        const std::string k = std::to_string(kbps);
        Shell(
            "ffmpeg -v error -nostdin -f lavfi -i "
            "testsrc2=size=1920x1080:rate=25,noise=alls=16:allf=t -t " +
                std::to_string(seconds) +
                " -pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --demuxer y4m --preset "
                "veryfast --keyint 25 --bframes 0 --bitrate " +
                k + " --vbv-maxrate " + k + " --vbv-bufsize " + k + " -o '" + part + "' -",
            &rc);
        return rc == 0;
    });
    return ok ? path : "";
}

// The peer's settings for a case: its clip at the case's packet size,
// streaming alone and quietly.
inline GstOptions BenchPeerOptions(const std::string& clip, int mtu) {
    GstOptions o;
    o.clip = clip;
    o.mtu = mtu;
    o.tee = false;
    o.log = false;
    return o;
}

// The table: one row a case and a way of receiving (`via`), ours and
// ffmpeg's CPU per megabyte and their ratio.
inline void PrintBenchHeader(const char* via) {
    std::printf("%-30s %-5s %10s %10s %12s %12s %7s\n", "stream", via, "MB", "packets",
                "ours ms/MB", "ffmpeg ms/MB", "ratio");
}

inline void PrintBenchRow(const char* name, const std::string& via, uint64_t bytes,
                          uint64_t packets, double ours, double theirs) {
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%-30s %-5s %10.1f %10llu %12.2f %12.2f %6.2fx\n", name, via.c_str(), mb,
                static_cast<unsigned long long>(packets), 1000.0 * ours / mb, 1000.0 * theirs / mb,
                ours / theirs);
    std::fflush(stdout);
}

}  // namespace stctest
