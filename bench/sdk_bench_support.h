// Pieces the SDK's receive benchmarks share: the simulated device with the
// SDK pointed at its secrets, thread CPU clocks, a data-callback probe that
// times the receive thread, and the plain recv loop they are measured
// against.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "NetSdk.h"
#include "devsim_client.h"

namespace sdk_bench {

// The device simulator, and the SDK reading the simulator's secrets.
struct BenchSimulator {
    devsim::SecretsFile secrets;
    devsim::Simulator sim;

    BenchSimulator() : sim(Options(secrets)) {}

private:
    static devsim::Simulator::Options Options(const devsim::SecretsFile& s) {
        setenv("ORVO_SDK_SECRETS", s.path().c_str(), 1);
        devsim::Simulator::Options opt;
        opt.secrets_file = s.path();
        return opt;
    }
};

inline double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Measures the data callback's thread between the first block and the
// block that completes the target.
struct SdkProbe {
    uint64_t target = 0;
    uint64_t bytes = 0;  // written only by the receive thread
    double start = 0;
    std::atomic<double> cpu{-1};

    static void CALLBACK OnData(LONG, DWORD type, BYTE*, DWORD len, void* user) {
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
};

inline bool RecvAll(int s, uint8_t* p, size_t n) {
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

// A TCP connection to the loopback port; exits on failure.
inline int ConnectLoopback(uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return s;
}

// Reads the socket into a 64 KiB buffer until target bytes came; the
// thread's CPU from the first read on. Closes the socket.
inline double PlainRecvCpu(int s, uint64_t target) {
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

// Runs the plain loop (on a thread of its own) and the SDK in turn, runs
// times over mb MiB each; prints the medians of their CPU per MiB and the
// ratio. Each function returns the CPU seconds of its receiving thread.
template <typename Plain, typename Sdk>
void CompareReceiveCpu(const char* what, int runs, uint64_t mb, Plain runPlain, Sdk runSdk) {
    std::vector<double> sdk;
    std::vector<double> plain;
    for (int i = 0; i < runs; ++i) {
        double p = 0;
        std::thread t([&] { p = runPlain(); });
        t.join();
        plain.push_back(p / static_cast<double>(mb));
        sdk.push_back(runSdk() / static_cast<double>(mb));
    }
    const double s = Median(sdk);
    const double q = Median(plain);
    std::printf("%s receive thread CPU per MiB (median of %d runs of %llu MiB)\n", what, runs,
                static_cast<unsigned long long>(mb));
    std::printf("  SDK:        %8.1f us\n", s * 1e6);
    std::printf("  plain recv: %8.1f us\n", q * 1e6);
    std::printf("  ratio:      %8.2f\n", q > 0 ? s / q : 0.0);
}

}  // namespace sdk_bench
