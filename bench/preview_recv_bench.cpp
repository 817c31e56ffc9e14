// CPU time of the SDK's live-preview receive thread per megabyte of stream,
// against a plain blocking recv loop that reads the same stream from the
// same simulated device. Prints both and their ratio.
//
//   preview_recv_bench [megabytes per run, default 256] [runs, default 3]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "NetSdk.h"
#include "base/protocol/Protocol.h"
#include "devsim_client.h"

using namespace netsdk;

namespace {

using devsim::Json;

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Measures the data callback's thread between the first block and the
// block that completes the target.
struct SdkProbe {
    uint64_t target = 0;
    uint64_t bytes = 0;  // written only by the receive thread
    double start = 0;
    std::atomic<double> cpu{-1};
};

void CALLBACK OnData(LONG, DWORD type, BYTE*, DWORD len, void* user) {
    auto* p = static_cast<SdkProbe*>(user);
    if (type != 2 || p->cpu.load() >= 0) {
        return;
    }
    if (p->bytes == 0) {
        p->start = ThreadCpuSeconds();
    }
    p->bytes += len;
    if (p->bytes >= p->target) {
        p->cpu.store(ThreadCpuSeconds() - p->start);
    }
}

double RunSdk(uint16_t port, uint64_t target) {
    char ip[] = "127.0.0.1";
    char user[] = "admin";
    char password[] = "12345";
    NET_DVR_LOGIN_DEVICEINFO info{};
    const LONG uid = NET_DVR_Login_V30(ip, port, user, password, &info);
    if (uid < 0) {
        std::fprintf(stderr, "login failed: %u\n", NET_DVR_GetLastError());
        std::exit(1);
    }
    SdkProbe probe;
    probe.target = target;
    NET_DVR_CLIENTINFO ci{};
    ci.lChannel = 1;
    const LONG h = NET_DVR_RealPlay_V30(uid, &ci, &OnData, &probe, TRUE);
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

bool RecvAll(int s, uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t r = recv(s, p, n, 0);
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The same link request by hand, then recv into a 64 KiB buffer.
double RunPlain(uint16_t port, uint64_t target) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    uint8_t req[64] = {};
    const HEADER_PARAM hp{0, 0x0300209C, 0, false};
    const uint32_t hl = PackCommonMessage(req, PROTO_CMD_TCP_PREVIEW, 8, hp);
    PutBE32(req + hl, 1);
    PutBE32(req + hl + 4, 0);
    if (send(s, req, hl + 8, 0) != static_cast<ssize_t>(hl + 8)) {
        std::perror("send");
        std::exit(1);
    }
    uint8_t head[16];
    if (!RecvAll(s, head, sizeof head)) {
        std::fprintf(stderr, "no reply\n");
        std::exit(1);
    }
    std::vector<uint8_t> body(GetBE32(head) - 16);
    RecvAll(s, body.data(), body.size());
    std::vector<uint8_t> buf(64 * 1024);
    uint64_t got = 0;
    double start = -1;
    while (got < target) {
        const ssize_t r = recv(s, buf.data(), buf.size(), 0);
        if (r <= 0) {
            break;
        }
        if (start < 0) {
            start = ThreadCpuSeconds();
        }
        got += static_cast<uint64_t>(r);
    }
    const double cpu = ThreadCpuSeconds() - start;
    close(s);
    return cpu;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const uint64_t target = mb << 20;

    devsim::SecretsFile secrets;
    setenv("ORVO_SDK_SECRETS", secrets.path().c_str(), 1);
    devsim::Simulator::Options opt;
    opt.secrets_file = secrets.path();
    devsim::Simulator sim(opt);
    if (!NET_DVR_Init()) {
        return 1;
    }
    NET_DVR_SetLogToFile(0, nullptr, 0);
    // As fast as the simulator can send, in 64 KiB chunks.
    const devsim::Device d = sim.add_device(Json::object(
        {{"check_user", false},
         {"media", Json::object({{"rate", 0}, {"chunk_min", 65536}, {"chunk_max", 65536}})}}));

    std::vector<double> sdk;
    std::vector<double> plain;
    for (int i = 0; i < runs; ++i) {
        double p = 0;
        std::thread t([&] { p = RunPlain(d.port, target); });
        t.join();
        plain.push_back(p / static_cast<double>(mb));
        sdk.push_back(RunSdk(d.port, target) / static_cast<double>(mb));
    }
    std::sort(sdk.begin(), sdk.end());
    std::sort(plain.begin(), plain.end());
    const double s = sdk[sdk.size() / 2];
    const double q = plain[plain.size() / 2];
    std::printf("receive thread CPU per MiB (median of %d runs of %llu MiB)\n", runs,
                static_cast<unsigned long long>(mb));
    std::printf("  SDK preview: %8.1f us\n", s * 1e6);
    std::printf("  plain recv:  %8.1f us\n", q * 1e6);
    std::printf("  ratio:       %8.2f\n", q > 0 ? s / q : 0.0);
    NET_DVR_Cleanup();
    return 0;
}
