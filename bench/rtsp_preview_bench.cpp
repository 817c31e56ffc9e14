// CPU per megabyte of the SDK's RTSP preview (login, NET_DVR_RealPlay_V30 to
// a device whose RTSP port is GStreamer's RTSP server, tools/rtsp_peer) on
// the caller's modes 4 (interleaved) and 1 (UDP), against ffmpeg receiving
// the same stream the same way (`ffmpeg -rtsp_transport tcp|udp -i URL -c
// copy -f null -`). Prints one line per case with both figures and their
// ratio (ours / ffmpeg's).
//
//   build/release/bench/rtsp_preview_bench [seconds]     (default 10)
//
// Runs in a network namespace of its own when it may (the stream client's
// UDP ports come from its pool of fixed ports 20000 and up).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkLogin.h>
#include <netsdk/NetSdkPreview.h>
#include "devsim_client.h"
#include "rtsp_bench_support.h"
#include "sdk_bench_support.h"

namespace {

using namespace stctest;

const bool g_netns = EnterNamespace();

std::atomic<uint64_t> g_bytes{0};
std::atomic<uint64_t> g_packets{0};

void CALLBACK OnData(LONG, DWORD type, BYTE*, DWORD len, void*) {
    if (type != 1) {
        g_bytes.fetch_add(len, std::memory_order_relaxed);
        g_packets.fetch_add(1, std::memory_order_relaxed);
    }
}

// Previews until the stream has been quiet for a second; CPU seconds of
// this process (the SDK's and the stream client's threads) and the bytes.
bool RunPreview(LONG user, DWORD mode, double* cpu, uint64_t* bytes, uint64_t* packets) {
    g_bytes = 0;
    g_packets = 0;
    rusage before;
    getrusage(RUSAGE_SELF, &before);
    NET_DVR_CLIENTINFO info{};
    info.lChannel = 1;
    info.lLinkMode = mode;
    const LONG h = NET_DVR_RealPlay_V30(user, &info, &OnData, nullptr, TRUE);
    if (h < 0) {
        std::fprintf(stderr, "preview failed: %u\n", NET_DVR_GetLastError());
        return false;
    }
    WaitQuiet(g_bytes);
    NET_DVR_StopRealPlay(h);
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
    sdk_bench::BenchSimulator bench;
    devsim::Simulator& sim = bench.sim;
    if (!NET_DVR_Init()) {
        return 1;
    }
    PrintBenchHeader("mode");
    for (const BenchCase& c : kBenchCases) {
        const std::string clip = BenchClip(seconds, c.kbps);
        if (clip.empty()) {
            std::fprintf(stderr, "x264 clip failed\n");
            return 1;
        }
        for (const DWORD mode : {4u, 1u}) {
            GstPeer peer(BenchPeerOptions(clip, c.mtu));
            if (!peer.Ready()) {
                std::fprintf(stderr, "peer failed\n");
                return 1;
            }
            const devsim::Device d = sim.add_device(devsim::Json::object(
                {{"rtsp_port", peer.Port()},
                 {"info", devsim::Json::object({{"main_proto", 240}, {"sub_proto", 240}})}}));
            std::string host = "127.0.0.1";
            std::string name = "admin";
            std::string password = "12345";
            NET_DVR_LOGIN_DEVICEINFO dev{};
            const LONG user =
                NET_DVR_Login_V30(host.data(), d.port, name.data(), password.data(), &dev);
            if (user < 0) {
                std::fprintf(stderr, "login failed: %u\n", NET_DVR_GetLastError());
                return 1;
            }
            double ours = 0;
            uint64_t bytes = 0;
            uint64_t packets = 0;
            if (!RunPreview(user, mode, &ours, &bytes, &packets)) {
                return 1;
            }
            NET_DVR_Logout_V30(user);
            sim.remove_device(d.id);
            const double theirs = RunFfmpeg(peer, mode == 4 ? "tcp" : "udp", seconds);
            PrintBenchRow(c.name, std::to_string(mode), bytes, packets, ours, theirs);
        }
    }
    NET_DVR_Cleanup();
    return 0;
}
