// CPU of a whole process that receives a preview or a playback through the
// SDK at a camera's pace (1 MiB/s in chunks of 1 to 8 KiB from the
// simulated device), against a process that receives the same stream with
// a plain blocking recv loop. Each side runs in a process of its own, the
// two at the same time on their own connections to the same device; each
// measures its own CPU (every thread) over the same window after a
// warm-up, so that start-up, login and the opening exchange count for
// neither. Rounds alternate which side starts first. Prints per stream the
// CPU per second of each side and the min / median / max of the ratio of
// the SDK's round to the plain one beside it.
//
// With "timed" the plain loop's socket gets a 10 s receive time-out, as
// the SDK's stream links have: each blocking read then arms the kernel's
// time-out timer on both sides.
//
//   camera_pace_bench [rounds, default 5] [window seconds, default 10] [timed]
//   camera_pace_bench child sdk|plain preview|playback PORT WARMUP WINDOW [timed]
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
using Clock = std::chrono::steady_clock;

constexpr int kBytesPerSecond = 1 << 20;

// The process's user and system CPU seconds.
void ProcessCpuSeconds(double* user, double* system) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    *user = static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) * 1e-6;
    *system =
        static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) * 1e-6;
}

// Counts what arrives; the receiving side's only work.
std::atomic<uint64_t> g_bytes{0};

void CALLBACK OnPreview(LONG, DWORD type, BYTE*, DWORD len, void*) {
    if (type == 2) {
        g_bytes.fetch_add(len, std::memory_order_relaxed);
    }
}

void CALLBACK OnPlayback(LONG, DWORD type, BYTE*, DWORD len, void*) {
    if (type == 2) {
        g_bytes.fetch_add(len, std::memory_order_relaxed);
    }
}

// The process's CPU over the window that follows the warm-up, and the
// bytes received in it; printed as "user system bytes".
void MeasureWindow(double warmup, double window) {
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
    const uint64_t b0 = g_bytes.load();
    double u0 = 0;
    double s0 = 0;
    ProcessCpuSeconds(&u0, &s0);
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    double u1 = 0;
    double s1 = 0;
    ProcessCpuSeconds(&u1, &s1);
    const uint64_t b1 = g_bytes.load();
    std::printf("%.6f %.6f %llu\n", u1 - u0, s1 - s0, static_cast<unsigned long long>(b1 - b0));
    std::fflush(stdout);
}

int SdkChild(bool playback, uint16_t port, double warmup, double window) {
    if (!NET_DVR_Init()) {
        Die("init failed");
    }
    NET_DVR_SetLogToFile(0, nullptr, 0);
    const LONG uid = Login(port);
    LONG h = -1;
    if (playback) {
        NET_DVR_TIME a{2024, 3, 1, 12, 0, 0};
        NET_DVR_TIME b{2024, 3, 1, 13, 0, 0};
        h = NET_DVR_PlayBackByTime(uid, 1, &a, &b, nullptr);
        if (h < 0 || !NET_DVR_SetPlayDataCallBack_V40(h, &OnPlayback, nullptr) ||
            !NET_DVR_PlayBackControl_V40(h, PLAYCTRL_START, nullptr, 0, nullptr, nullptr)) {
            Die("playback failed");
        }
    } else {
        NET_DVR_CLIENTINFO ci{};
        ci.lChannel = 1;
        h = NET_DVR_RealPlay_V30(uid, &ci, &OnPreview, nullptr, TRUE);
        if (h < 0) {
            Die("preview failed");
        }
    }
    MeasureWindow(warmup, window);
    if (playback) {
        NET_DVR_StopPlayBack(h);
    } else {
        NET_DVR_StopRealPlay(h);
    }
    NET_DVR_Logout_V30(uid);
    NET_DVR_Cleanup();
    return 0;
}

// The same request by hand, its reply read, then a blocking recv loop
// into a 64 KiB buffer on a thread of its own (as the SDK's link has).
int PlainChild(bool playback, uint16_t port, double warmup, double window, bool timed) {
    const int s = ConnectLoopback(port);
    if (playback) {
        OpenPlaybackByTime(s, {2024, 3, 1, 12, 0, 0, 2024, 3, 1, 13, 0, 0});
    } else {
        uint8_t body[8] = {};
        PutBE32(body, 1);
        SendRequest(s, kCmdTcpPreview, body, sizeof body);
    }
    SkipReply(s);
    if (playback) {
        uint8_t zero[4] = {};
        SendRequest(s, 0x30103, zero, sizeof zero);
    }
    std::thread reader([s, timed] {
        SizeLikeTheLink(s);
        if (timed) {
            timeval tv{10, 0};
            setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
        std::vector<uint8_t> buf(64 * 1024);
        for (;;) {
            const ssize_t r = recv(s, buf.data(), buf.size(), 0);
            if (r <= 0) {
                return;
            }
            g_bytes.fetch_add(static_cast<uint64_t>(r), std::memory_order_relaxed);
        }
    });
    MeasureWindow(warmup, window);
    shutdown(s, SHUT_RDWR);
    reader.join();
    close(s);
    return 0;
}

struct Sample {
    double cpu = 0;   // seconds of CPU per second of window
    double user = 0;  // of which in user space
    double rate = 0;  // bytes per second received
};

struct Child {
    pid_t pid = -1;
    std::string out;
};

Child StartChild(const std::string& self, const std::string& side, const std::string& stream,
                 uint16_t port, double warmup, double window, bool timed,
                 const orvo::testsupport::TempDir& dir, int n) {
    Child c;
    c.out = dir.Path("out" + std::to_string(n));
    std::vector<std::string> args = {self,
                                     "child",
                                     side,
                                     stream,
                                     std::to_string(port),
                                     std::to_string(warmup),
                                     std::to_string(window)};
    if (timed) {
        args.emplace_back("timed");
    }
    c.pid = orvo::testsupport::Spawn(args, c.out, dir.Path("err" + std::to_string(n)));
    return c;
}

Sample Finish(const Child& c, double window) {
    int status = 0;
    waitpid(c.pid, &status, 0);
    Sample s;
    double user = 0;
    double system = 0;
    unsigned long long bytes = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(orvo::testsupport::ReadFile(c.out).c_str(), "%lf %lf %llu", &user, &system,
                    &bytes) != 3) {
        std::fprintf(stderr, "a child failed\n");
        std::exit(1);
    }
    s.cpu = (user + system) / window;
    s.user = user / window;
    s.rate = static_cast<double>(bytes) / window;
    return s;
}

void Report(const char* what, const std::vector<Sample>& sdk, const std::vector<Sample>& plain) {
    std::vector<double> ratios;
    std::vector<double> sdkCpu;
    std::vector<double> plainCpu;
    std::vector<double> sdkRate;
    std::vector<double> plainRate;
    std::vector<double> sdkUser;
    std::vector<double> plainUser;
    for (size_t i = 0; i < sdk.size(); ++i) {
        sdkCpu.push_back(sdk[i].cpu * 1e3);
        plainCpu.push_back(plain[i].cpu * 1e3);
        sdkUser.push_back(sdk[i].user * 1e3);
        plainUser.push_back(plain[i].user * 1e3);
        sdkRate.push_back(sdk[i].rate / kBytesPerSecond);
        plainRate.push_back(plain[i].rate / kBytesPerSecond);
        if (plain[i].cpu > 0) {
            ratios.push_back(sdk[i].cpu / plain[i].cpu);
        }
    }
    auto mmm = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        char text[64];
        std::snprintf(text, sizeof text, "%6.2f %6.2f %6.2f", v.front(), Median(v), v.back());
        return std::string(text);
    };
    std::printf("%-9s SDK   CPU ms/s min/median/max %s  (user median %.2f)  MiB/s %.2f\n", what,
                mmm(sdkCpu).c_str(), Median(sdkUser), Median(sdkRate));
    std::printf("%-9s plain CPU ms/s min/median/max %s  (user median %.2f)  MiB/s %.2f\n", what,
                mmm(plainCpu).c_str(), Median(plainUser), Median(plainRate));
    std::printf("%-9s ratio SDK / plain  min/median/max %s   (%zu rounds)\n", what,
                mmm(ratios).c_str(), ratios.size());
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 7 || argc == 8) && std::strcmp(argv[1], "child") == 0) {
        const bool sdk = std::strcmp(argv[2], "sdk") == 0;
        const bool playback = std::strcmp(argv[3], "playback") == 0;
        const auto port = static_cast<uint16_t>(std::atoi(argv[4]));
        const double warmup = std::atof(argv[5]);
        const double window = std::atof(argv[6]);
        const bool timed = argc == 8 && std::strcmp(argv[7], "timed") == 0;
        return sdk ? SdkChild(playback, port, warmup, window)
                   : PlainChild(playback, port, warmup, window, timed);
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const double window = argc > 2 ? std::atof(argv[2]) : 10;
    const bool timed = argc > 3 && std::strcmp(argv[3], "timed") == 0;
    const double warmup = 2;
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        return 1;
    }

    BenchSimulator bench;
    devsim::Simulator& sim = bench.sim;
    // A camera: 1 MiB/s in chunks of 1 to 8 KiB, the counting pattern played
    // over and over; the playback's 64 KiB pattern stands for 1/16 s.
    const devsim::Device preview =
        sim.add_device(Json::object({{"check_user", false},
                                     {"media", Json::object({{"rate", kBytesPerSecond},
                                                             {"chunk_min", 1024},
                                                             {"chunk_max", 8192},
                                                             {"loop", true}})}}));
    const devsim::Device playback =
        sim.add_device(Json::object({{"check_user", false},
                                     {"playback", Json::object({{"pace", 1},
                                                                {"seconds", 0.0625},
                                                                {"loop", true},
                                                                {"chunk_min", 1024},
                                                                {"chunk_max", 8192}})}}));
    orvo::testsupport::TempDir dir("camera_pace_bench");
    std::vector<Sample> sdk[2];
    std::vector<Sample> plain[2];
    int n = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int kind = 0; kind < 2; ++kind) {
            const uint16_t port = kind == 0 ? preview.port : playback.port;
            const char* stream = kind == 0 ? "preview" : "playback";
            // Both at once; which one starts first alternates.
            const bool sdkFirst = (r + kind) % 2 == 0;
            Child a = StartChild(self, sdkFirst ? "sdk" : "plain", stream, port, warmup, window,
                                 timed, dir, n++);
            Child b = StartChild(self, sdkFirst ? "plain" : "sdk", stream, port, warmup, window,
                                 timed, dir, n++);
            const Sample sa = Finish(a, window);
            const Sample sb = Finish(b, window);
            sdk[kind].push_back(sdkFirst ? sa : sb);
            plain[kind].push_back(sdkFirst ? sb : sa);
        }
    }
    std::printf("whole-process CPU at a camera's pace (%.0f s windows after %.0f s, %d rounds%s)\n",
                window, warmup, rounds,
                timed ? ", the plain loop with a 10 s receive time-out" : "");
    Report("preview", sdk[0], plain[0]);
    Report("playback", sdk[1], plain[1]);
    return 0;
}
