// The local store adding 100 devices (each with its 64 channel rows, in one
// transaction per device, after its duplicate and limit queries) and
// reading the whole list back, against the sqlite3 tool running the same
// statements from a script with .read on a file of the same schema. Prints
// both wall and CPU times and their ratios (medians of the runs); the wall
// time is mostly the file system's syncs at each commit, the CPU time shows
// what the store adds (sealing, logging, copying into records).
//
//   store_bench [runs, default 5] [folder for the files, default the temp folder]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <dbstore/DBInterface.h>

#include "bench_stats.h"

namespace {

constexpr int kDevices = 100;

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double CpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double OwnCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return CpuSeconds(u);
}

struct Times {
    double wall;
    double cpu;
};

STRU_DEVICE_INFOEX Device(int i) {
    STRU_DEVICE_INFOEX d;
    d.nDeviceID = -1;
    snprintf(d.chDeviceName, sizeof d.chDeviceName, "Device %d", i);
    snprintf(d.chDeviceAddr, sizeof d.chDeviceAddr, "10.20.%d.%d", i / 250, i % 250 + 1);
    snprintf(d.chLoginName, sizeof d.chLoginName, "admin");
    snprintf(d.chPassWord, sizeof d.chPassWord, "bench%04d", i);
    d.nChannelNum = 16;
    return d;
}

// A fresh file with the store's schema, closed again.
std::string FreshFile(const std::string& folder, const char* name) {
    const std::string path = folder + "/" + name;
    for (const char* suffix : {"", ".key", "-journal"}) {
        std::filesystem::remove(path + suffix);
    }
    if (ConnectDB(path.c_str()) != 1 || CloseDB() != 1) {
        fprintf(stderr, "cannot create %s: %d\n", path.c_str(), GetLastError());
        exit(1);
    }
    return path;
}

Times RunStore(const std::string& folder) {
    const std::string path = FreshFile(folder, "store.zan");
    if (ConnectDB(path.c_str()) != 1) {
        exit(1);
    }
    std::vector<STRU_DEVICE_INFOEX> list(kDevices);
    const double cpu = OwnCpu();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= kDevices; ++i) {
        STRU_DEVICE_INFOEX d = Device(i);
        if (AddDevice(&d) != 1) {
            fprintf(stderr, "AddDevice %d failed: %d\n", i, GetLastError());
            exit(1);
        }
    }
    int count = 0;
    if (GetDeviceListEx(list.data(), &count) != 1 || count != kDevices) {
        fprintf(stderr, "GetDeviceListEx failed\n");
        exit(1);
    }
    const Times t{Seconds(std::chrono::steady_clock::now() - start), OwnCpu() - cpu};
    CloseDB();
    return t;
}

// The statements the store runs, with their values in the text. The
// password stands in sealed form (the length of a sealed 9-byte text).
std::string Script() {
    std::string s = "pragma secure_delete = on;\n";
    for (int i = 1; i <= kDevices; ++i) {
        const STRU_DEVICE_INFOEX d = Device(i);
        const std::string name = d.chDeviceName;
        const std::string addr = d.chDeviceAddr;
        const std::string id = std::to_string(i);
        s += "select nDeviceID from DeviceInfoEx where chDeviceName = '" + name +
             "' and nDeviceID <> -1 order by nDeviceID;\n";
        s += "select nDeviceID from DeviceInfoEx where chDeviceAddr = '" + addr +
             "' and nDevicePort = 8000 order by nDeviceID;\n";
        s += "select count(*) from DeviceInfoEx;\n";
        s += "begin transaction;\n";
        s += "insert into DeviceInfoEx(chDeviceName, chDeviceSerialNo, nRegType, chDeviceAddr, "
             "nDevicePort, chLoginName, chPassWord, nChannelNum, nDomainID, chDDNSAddr, "
             "nAlarmRcvFlag, nMsgPushRcvFlag, nReserve1, nReserve2, chReserve1, chReserve2) "
             "values('" +
             name + "', '', 0, '" + addr + "', 8000, 'admin', '" + std::string(52, 'A') +
             "', 16, 0, '', 0, 0, 1, 0, '', '');\n";
        for (int c = 0; c < 64; ++c) {
            s += "insert into ChannelInfo(nDeviceID, nChannelNo, chChannelName, nStreamType) "
                 "values(" +
                 id + ", " + std::to_string(c) + ", 'Channel " + std::to_string(c + 1) + "', 2);\n";
        }
        s += "commit transaction;\n";
    }
    s += "select nDeviceID, chDeviceName, chDeviceSerialNo, nRegType, chDeviceAddr, nDevicePort, "
         "chLoginName, chPassWord, nChannelNum, nDomainID, chDDNSAddr, nAlarmRcvFlag, "
         "nMsgPushRcvFlag, nReserve1 from DeviceInfoEx order by nDeviceID;\n";
    for (int i = 1; i <= kDevices; ++i) {
        s += "select nChannelNo, chChannelName, nStreamType from ChannelInfo where nDeviceID = " +
             std::to_string(i) + " order by nChannelNo;\n";
    }
    return s;
}

Times RunTool(const std::string& folder, const std::string& script) {
    const std::string path = FreshFile(folder, "tool.zan");
    const std::string scriptPath = folder + "/bench.sql";
    std::ofstream(scriptPath) << script;
    const std::string read = ".read " + scriptPath;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl("/usr/bin/sqlite3", "sqlite3", "-batch", "-bail", path.c_str(), read.c_str(),
              nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const Times t{Seconds(std::chrono::steady_clock::now() - start), CpuSeconds(usage)};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "sqlite3 failed\n");
        exit(1);
    }
    return t;
}

using bench_stats::Median;

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const std::string folder =
        argc > 2 ? std::string(argv[2])
                 : (std::filesystem::temp_directory_path() / "store_bench").string();
    std::filesystem::create_directories(folder);
    // The store's log lines cost what they cost, but do not fill the screen.
    fflush(stderr);
    const int savedErr = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    const std::string script = Script();
    std::vector<double> storeWall, storeCpu, toolWall, toolCpu;
    for (int r = 0; r < runs; ++r) {
        const Times s = RunStore(folder);
        const Times t = RunTool(folder, script);
        storeWall.push_back(s.wall);
        storeCpu.push_back(s.cpu);
        toolWall.push_back(t.wall);
        toolCpu.push_back(t.cpu);
    }
    dup2(savedErr, 2);
    const double sw = Median(storeWall), sc = Median(storeCpu);
    const double tw = Median(toolWall), tc = Median(toolCpu);
    printf("store:   %d devices added and listed: wall %.1f ms, cpu %.1f ms (medians of %d)\n",
           kDevices, sw * 1e3, sc * 1e3, runs);
    printf("sqlite3: the same statements by .read: wall %.1f ms, cpu %.1f ms\n", tw * 1e3,
           tc * 1e3);
    printf("ratio store/sqlite3: wall %.2f, cpu %.2f\n", sw / tw, sc / tc);
    std::filesystem::remove_all(folder);
    return 0;
}
