// Pieces the SDK's receive benchmarks share: the simulated device with the
// SDK pointed at its secrets, thread CPU clocks, a data-callback probe that
// times the receive thread, the plain request header and recv loop they are
// measured against.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <netsdk/NetSdk.h>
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

// The wire of a plain request, spelled here so that the benchmarks need the
// SDK's public header only: the 32-byte common header of an IPv4 link, its
// numbers big-endian.
inline constexpr uint32_t kCommonHeaderLen = 32;
inline constexpr uint8_t kVersionByteNew = 99;  // protocol versions from 0x0300209C
inline constexpr uint32_t kCmdTcpPreview = 0x30000;

inline void PutBE32(uint8_t* p, uint32_t v) {
    const uint32_t n = htonl(v);
    std::memcpy(p, &n, sizeof n);
}

inline uint32_t GetBE32(const uint8_t* p) {
    uint32_t n = 0;
    std::memcpy(&n, p, sizeof n);
    return ntohl(n);
}

// Writes the header of a request with a body of bodyLen bytes into out (32
// bytes): total length, version byte, command, the client address 127.0.0.1
// (host order, least significant byte first) and user ID 0; returns its
// length.
inline uint32_t PackRequestHeader(uint8_t* out, uint32_t command, uint32_t bodyLen) {
    std::memset(out, 0, kCommonHeaderLen);
    PutBE32(out, kCommonHeaderLen + bodyLen);
    out[4] = kVersionByteNew;
    PutBE32(out + 12, command);
    out[16] = 0x01;
    out[19] = 0x7F;
    return kCommonHeaderLen;
}

// Exits with the SDK's last error.
[[noreturn]] inline void Die(const char* what) {
    std::fprintf(stderr, "%s (last error %u)\n", what, NET_DVR_GetLastError());
    std::exit(1);
}

// The benchmarks' login to a simulated device on loopback; exits on failure.
inline LONG Login(uint16_t port) {
    char ip[] = "127.0.0.1";
    char user[] = "admin";
    char password[] = "12345";
    NET_DVR_LOGIN_DEVICEINFO info{};
    const LONG uid = NET_DVR_Login_V30(ip, port, user, password, &info);
    if (uid < 0) {
        Die("login failed");
    }
    return uid;
}

// A plain request (header and a body of at most 64 bytes) sent by hand;
// exits on failure.
inline void SendRequest(int s, uint32_t command, const uint8_t* body, uint32_t len) {
    uint8_t req[kCommonHeaderLen + 64] = {};
    const uint32_t hl = PackRequestHeader(req, command, len);
    std::memcpy(req + hl, body, len);
    if (send(s, req, hl + len, 0) != static_cast<ssize_t>(hl + len)) {
        std::perror("send");
        std::exit(1);
    }
}

// Opens a playback of channel 1 by time by hand: the 54-byte body holds the
// channel, the six words of the start time and the six of the stop time.
inline void OpenPlaybackByTime(int s, const std::array<uint32_t, 12>& times) {
    uint8_t body[54] = {};
    PutBE32(body, 1);
    for (size_t i = 0; i < times.size(); ++i) {
        PutBE32(body + 4 + 4 * i, times[i]);
    }
    SendRequest(s, 0x30102, body, sizeof body);
}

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
    std::atomic<bool>* started = nullptr;  // set at the first block when given

    static void CALLBACK OnData(LONG, DWORD type, BYTE*, DWORD len, void* user) {
        auto* p = static_cast<SdkProbe*>(user);
        if (type != 2 || p->cpu.load() >= 0) {
            return;
        }
        if (p->bytes == 0) {
            p->start = ThreadCpuSeconds();
            if (p->started != nullptr) {
                p->started->store(true);
            }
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

// Reads a reply's 16-byte head and its body, dropping both; exits when
// none comes.
inline void SkipReply(int s) {
    uint8_t head[16];
    if (!RecvAll(s, head, sizeof head)) {
        Die("no reply");
    }
    std::vector<uint8_t> body(GetBE32(head) - 16);
    RecvAll(s, body.data(), body.size());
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

// The receive buffer a stream link of the SDK has: 65535 bytes set at its
// open (which turns the system's growing of the buffer off), then
// enlarged by the factor 1 that the preview and the playback ask for.
inline void SizeLikeTheLink(int s) {
    int v = 65535;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &v, sizeof v);
    socklen_t n = sizeof v;
    getsockopt(s, SOL_SOCKET, SO_RCVBUF, &v, &n);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &v, sizeof v);
}

// Reads the socket into a 64 KiB buffer until target bytes came; the
// thread's CPU from the first read on. Closes the socket.
inline double PlainRecvCpu(int s, uint64_t target, bool linkBuffer, const std::atomic<bool>* go) {
    if (linkBuffer) {
        SizeLikeTheLink(s);
    }
    // Reads only once the SDK receives too (the device waits meanwhile,
    // its sends held by the full socket), so both read at the same time.
    for (int i = 0; i < 20000 && go != nullptr && !go->load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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

// Runs the SDK and, beside it at the same time on a connection of its own
// to the same device, the plain loop, runs times over mb MiB each; the
// plain loop alternates between the system's receive buffer and the
// link's (SizeLikeTheLink). Both receive from the device at once, so that
// both meet the same sender and the same machine. Prints the medians of
// their CPU per MiB and, for each kind of plain loop, the smallest, median
// and largest ratio of the SDK's run to the plain run beside it. Each
// function returns the CPU seconds of its receiving thread; runPlain takes
// whether to size the buffer like the link's and the flag that the SDK's
// first block sets, runSdk that flag.
template <typename Plain, typename Sdk>
void CompareReceiveCpu(const char* what, int runs, uint64_t mb, Plain runPlain, Sdk runSdk) {
    std::vector<double> sdk;
    std::vector<double> plain[2];
    std::vector<double> ratios[2];
    const double perMb = static_cast<double>(mb);
    for (int i = 0; i < runs; ++i) {
        const int sized = i % 2;
        std::atomic<bool> go{false};
        double p = 0;
        std::thread t([&] { p = runPlain(sized != 0, &go); });
        const double q = runSdk(&go) / perMb;
        t.join();
        sdk.push_back(q);
        plain[sized].push_back(p / perMb);
        if (p > 0) {
            ratios[sized].push_back(q / plain[sized].back());
        }
    }
    std::printf(
        "%s receive thread CPU per MiB (median of %d runs of %llu MiB, each beside a plain run)\n",
        what, runs, static_cast<unsigned long long>(mb));
    std::printf("  SDK:                           %8.1f us\n", Median(sdk) * 1e6);
    const char* names[2] = {"plain recv, system buffer:    ", "plain recv, the link's buffer:"};
    for (int sized = 0; sized < 2; ++sized) {
        std::printf("  %s %8.1f us", names[sized], Median(plain[sized]) * 1e6);
        if (!ratios[sized].empty()) {
            std::printf("   ratio min %.2f  median %.2f  max %.2f (%zu runs)",
                        *std::min_element(ratios[sized].begin(), ratios[sized].end()),
                        Median(ratios[sized]),
                        *std::max_element(ratios[sized].begin(), ratios[sized].end()),
                        ratios[sized].size());
        }
        std::printf("\n");
    }
}

}  // namespace sdk_bench
