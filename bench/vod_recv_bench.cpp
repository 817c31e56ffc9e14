// Playback benchmarks against the device simulator.
//
// 1. CPU time of the SDK's playback receive thread per megabyte of stream,
//    against a plain blocking recv loop that opens the same playback by
//    hand and reads the same framed stream from the same device. Prints
//    both and their ratio.
// 2. The time from PLAYCTRL_SETPOS to the 0x30105 request on the wire, from
//    a tshark capture of the loopback port (and, beside it, from the pause
//    0x30107 that the seek sends first).
//
//   vod_recv_bench [megabytes per run, default 256] [runs, default 3] [seeks, default 20]
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <netsdk/NetSdk.h>
#include "devsim_client.h"
#include "sdk_bench_support.h"
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>

using namespace sdk_bench;

namespace {

using devsim::Json;

double WallSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

NET_DVR_TIME T(DWORD s) {
    return NET_DVR_TIME{2024, 3, 1, 12, 0, s};
}

// ------------------------------------------------------------------ receive CPU

double RunSdk(uint16_t port, uint64_t target, std::atomic<bool>* started) {
    const LONG uid = Login(port);
    SdkProbe probe;
    probe.target = target;
    probe.started = started;
    NET_DVR_TIME a = T(0);
    NET_DVR_TIME b = T(10);
    const LONG h = NET_DVR_PlayBackByTime(uid, 1, &a, &b, nullptr);
    if (h < 0 || !NET_DVR_PlayBackControl_V40(h, PLAYCTRL_START, nullptr, 0, nullptr, nullptr) ||
        !NET_DVR_SetPlayDataCallBack_V40(h, &SdkProbe::OnData, &probe)) {
        Die("playback failed");
    }
    while (probe.cpu.load() < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    NET_DVR_StopPlayBack(h);
    NET_DVR_Logout_V30(uid);
    return probe.cpu.load();
}

// The same playback opened by hand, then recv into a 64 KiB buffer.
double RunPlain(uint16_t port, uint64_t target, bool linkBuffer, const std::atomic<bool>* go) {
    const int s = ConnectLoopback(port);
    OpenPlaybackByTime(s, {2024, 3, 1, 12, 0, 0, 2024, 3, 1, 12, 0, 10});
    SkipReply(s);
    uint8_t zero[4] = {};
    SendRequest(s, 0x30103, zero, sizeof zero);
    return PlainRecvCpu(s, target, linkBuffer, go);
}

// ------------------------------------------------------------------ SETPOS on the wire

struct WireRequest {
    double t;
    uint32_t command;
};

// Requests sent to the port, from the capture: one per segment, as the
// SDK sends each command in one write.
std::vector<WireRequest> RequestsTo(const std::string& pcap, uint16_t port) {
    const std::string cmd = "tshark -r '" + pcap + "' -Y 'tcp.dstport==" + std::to_string(port) +
                            " && tcp.len>0' -T fields -e frame.time_epoch -e tcp.payload";
    std::istringstream in(orvo::testsupport::Shell(cmd));
    std::vector<WireRequest> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        double t = 0;
        std::string hex;
        f >> t >> hex;
        hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
        // A segment may hold several requests: walk their length words.
        std::vector<uint8_t> b;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        for (size_t at = 0; at + 16 <= b.size();) {
            const uint32_t len = GetBE32(b.data() + at);
            out.push_back(WireRequest{t, GetBE32(b.data() + at + 12)});
            if (len < 32) {
                break;
            }
            at += len;
        }
    }
    return out;
}

void SeekLatency(devsim::Simulator& sim, int seeks) {
    // A 2 Mbit/s stream (the 64 KiB pattern standing for a quarter of a
    // second) in packets of 1 to 8 KiB: about 60 packets a second.
    const devsim::Device d = sim.add_device(Json::object(
        {{"playback", Json::object({{"pace", 1.0}, {"loop", true}, {"seconds", 0.25}})}}));
    orvo::testsupport::TempDir dir("vod_bench");
    const std::string pcap = dir.Path("lo.pcap");
    const pid_t shark = orvo::testsupport::Spawn(
        {"tshark", "-i", "lo", "-f", "tcp port " + std::to_string(d.port), "-w", pcap},
        dir.Path("out"), dir.Path("err"));
    for (int i = 0; i < 200; ++i) {
        if (orvo::testsupport::ReadFile(dir.Path("err")).find("Capturing on") !=
            std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const LONG uid = Login(d.port);
    NET_DVR_TIME a = T(0);
    NET_DVR_TIME b = T(10);
    const LONG h = NET_DVR_PlayBackByTime(uid, 1, &a, &b, nullptr);
    SdkProbe sink;
    sink.target = ~0ull;
    if (h < 0 || !NET_DVR_PlayBackControl_V40(h, PLAYCTRL_START, nullptr, 0, nullptr, nullptr) ||
        !NET_DVR_SetPlayDataCallBack_V40(h, &SdkProbe::OnData, &sink)) {
        Die("playback failed");
    }
    std::mt19937 rng(3);
    std::vector<double> calls;
    for (int i = 0; i < seeks; ++i) {
        // Between two keep-alives' worth of the 5 ms loop, at no fixed phase.
        std::this_thread::sleep_for(std::chrono::milliseconds(250 + rng() % 50));
        uint32_t p = static_cast<uint32_t>(rng() % 90);
        calls.push_back(WallSeconds());
        NET_DVR_PlayBackControl_V40(h, PLAYCTRL_SETPOS, &p, sizeof p, nullptr, nullptr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    NET_DVR_StopPlayBack(h);
    NET_DVR_Logout_V30(uid);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(shark, SIGINT);
    int status = 0;
    waitpid(shark, &status, 0);
    const std::vector<WireRequest> reqs = RequestsTo(pcap, d.port);
    std::vector<double> toSetPos;
    std::vector<double> pauseToSetPos;
    size_t next = 0;
    double lastPause = 0;
    for (const WireRequest& r : reqs) {
        if (r.command == 0x30107) {
            lastPause = r.t;
        }
        if (r.command == 0x30105 && next < calls.size()) {
            toSetPos.push_back((r.t - calls[next]) * 1000);
            pauseToSetPos.push_back((r.t - lastPause) * 1000);
            ++next;
        }
    }
    std::printf("PLAYCTRL_SETPOS to 0x30105 on the wire (tshark, %zu of %d seeks)\n",
                toSetPos.size(), seeks);
    if (toSetPos.empty()) {
        std::printf("  no 0x30105 captured: %s\n",
                    orvo::testsupport::ReadFile(dir.Path("err")).c_str());
        return;
    }
    std::printf("  call to 0x30105:   min %6.1f ms  median %6.1f ms  max %6.1f ms\n",
                *std::min_element(toSetPos.begin(), toSetPos.end()), Median(toSetPos),
                *std::max_element(toSetPos.begin(), toSetPos.end()));
    std::printf("  0x30107 to 0x30105: min %6.1f ms  median %6.1f ms  max %6.1f ms\n",
                *std::min_element(pauseToSetPos.begin(), pauseToSetPos.end()),
                Median(pauseToSetPos),
                *std::max_element(pauseToSetPos.begin(), pauseToSetPos.end()));
    sim.remove_device(d.id);
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const int seeks = argc > 3 ? std::atoi(argv[3]) : 20;
    const uint64_t target = mb << 20;

    BenchSimulator bench;
    devsim::Simulator& sim = bench.sim;
    if (!NET_DVR_Init()) {
        return 1;
    }
    NET_DVR_SetLogToFile(0, nullptr, 0);

    // 8 MiB of random stream, played over and over as fast as the
    // simulator can send, in packets of 60000 bytes.
    orvo::testsupport::TempDir dir("vod_bench_media");
    {
        std::mt19937 rng(1);
        std::string media(8 << 20, '\0');
        for (char& c : media) {
            c = static_cast<char>(rng());
        }
        dir.Write("media.bin", media);
    }
    const devsim::Device d =
        sim.add_device(Json::object({{"check_user", false},
                                     {"playback", Json::object({{"file", dir.Path("media.bin")},
                                                                {"pace", 0},
                                                                {"loop", true},
                                                                {"chunk_min", 60000},
                                                                {"chunk_max", 60000},
                                                                {"progress_every", 16}})}}));
    CompareReceiveCpu(
        "playback", runs, mb,
        [&](bool linkBuffer, const std::atomic<bool>* go) {
            return RunPlain(d.port, target, linkBuffer, go);
        },
        [&](std::atomic<bool>* started) { return RunSdk(d.port, target, started); });
    SeekLatency(sim, seeks);
    NET_DVR_Cleanup();
    return 0;
}
