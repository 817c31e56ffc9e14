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

#include <stc/ZodedeRodadUviviv.h>
#include <testsupport/GstSupport.h>
#include "rtsp_bench_support.h"

namespace {

using namespace stctest;

const bool g_netns = EnterNamespace();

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
    WaitQuiet(g_bytes);
    ZodedeRodadUviviv_Stop(h);
    ZodedeRodadUviviv_DestroySession(h);
    rusage after;
    getrusage(RUSAGE_SELF, &after);
    *cpu = CpuSeconds(after) - CpuSeconds(before);
    *bytes = g_bytes.load();
    *packets = g_packets.load();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (!InNamespace()) {
        std::fprintf(stderr, "note: no network namespace; using the pool ports of this host\n");
    }
    if (ZodedeRodadUviviv_InitLib() != 0) {
        return 1;
    }
    PrintBenchHeader("via");
    for (const BenchCase& c : kBenchCases) {
        const std::string clip = BenchClip(seconds, c.kbps);
        if (clip.empty()) {
            std::fprintf(stderr, "x264 clip failed\n");
            return 1;
        }
        for (int32_t transport : {0, 2}) {
            GstPeer peer(BenchPeerOptions(clip, c.mtu));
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
            PrintBenchRow(c.name, transport == 0 ? "tcp" : "udp", bytes, packets, ours, theirs);
        }
    }
    ZodedeRodadUviviv_FiniLib();
    return 0;
}
