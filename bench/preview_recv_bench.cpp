// CPU time of the SDK's live-preview receive thread per megabyte of stream,
// against a plain blocking recv loop that reads the same stream from the
// same simulated device. Prints both and their ratio.
//
//   preview_recv_bench [megabytes per run, default 256] [runs, default 3]
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <netsdk/NetSdk.h>
#include "devsim_client.h"
#include "sdk_bench_support.h"

using namespace sdk_bench;

namespace {

using devsim::Json;

double RunSdk(uint16_t port, uint64_t target, std::atomic<bool>* started) {
    const LONG uid = Login(port);
    SdkProbe probe;
    probe.target = target;
    probe.started = started;
    NET_DVR_CLIENTINFO ci{};
    ci.lChannel = 1;
    const LONG h = NET_DVR_RealPlay_V30(uid, &ci, &SdkProbe::OnData, &probe, TRUE);
    if (h < 0) {
        std::fprintf(stderr, "preview failed: %u\n", NET_DVR_GetLastError());
        std::exit(1);
    }
    while (probe.cpu.load() < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    NET_DVR_StopRealPlay(h);
    NET_DVR_Logout_V30(uid);
    return probe.cpu.load();
}

// The same link request by hand, then recv into a 64 KiB buffer.
double RunPlain(uint16_t port, uint64_t target, bool linkBuffer, const std::atomic<bool>* go) {
    const int s = ConnectLoopback(port);
    uint8_t body[8] = {};
    PutBE32(body, 1);
    SendRequest(s, kCmdTcpPreview, body, sizeof body);
    SkipReply(s);
    return PlainRecvCpu(s, target, linkBuffer, go);
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const uint64_t target = mb << 20;

    BenchSimulator bench;
    devsim::Simulator& sim = bench.sim;
    if (!NET_DVR_Init()) {
        return 1;
    }
    NET_DVR_SetLogToFile(0, nullptr, 0);
    // As fast as the simulator can send, in 64 KiB chunks.
    const devsim::Device d = sim.add_device(Json::object(
        {{"check_user", false},
         {"media", Json::object({{"rate", 0}, {"chunk_min", 65536}, {"chunk_max", 65536}})}}));

    CompareReceiveCpu(
        "preview", runs, mb,
        [&](bool linkBuffer, const std::atomic<bool>* go) {
            return RunPlain(d.port, target, linkBuffer, go);
        },
        [&](std::atomic<bool>* started) { return RunSdk(d.port, target, started); });
    NET_DVR_Cleanup();
    return 0;
}
