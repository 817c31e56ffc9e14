// The app's demo (scripts/run-demo): a simulated device with four moving
// channels, and the app on a fresh Documents folder pointed at it.
//
// With a display the Documents folder is prepared through the app's own
// store (an account that logs in by itself, the device, a bookmark of its
// four channels, alarms received) and the app program opens its window; the
// demo ends with it. Without one (or with --headless) the journey runs here
// through the app's screens on the headless driver: registration, the
// new-device form, the live view with the four channels; it prints the
// frames each window showed and saves a screenshot of the live view.
//
//   orvo_app_demo --work DIR --orvo PROGRAM [--headless] [--seconds N]
//                 [--screenshot PATH] [--size WIDTHxHEIGHT] [--content demo|camera]
//
// --size: the channels' picture size (320x240; the benches ask for 704x576).
// --content: the demo's own pictures (a ball on a flat ground), or what a
// camera sends (a detailed scene with noise, moving objects and a clock, at
// 2 Mbit/s).
//
// The account's password is ORVO_DEMO_PASSWORD, else random; it is never
// printed.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <dbstore/DBInterface.h>
#include "demo_media.h"
#include "devsim_client.h"
#include "headless_journey.h"

namespace {

using devsim::Json;
namespace fs = std::filesystem;

constexpr const char* kAccount = "demo";
constexpr const char* kDeviceUser = "admin";
constexpr const char* kDeviceName = "Demo DVR";

struct Options {
    std::string work;
    std::string orvo;
    std::string screenshot;
    bool headless = false;
    double seconds = 0;  // 0: headless 5 s, windowed until the window closes
    int width = appdemo::kWidth;
    int height = appdemo::kHeight;
    appdemo::Content content = appdemo::Content::Demo;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--headless") {
            o->headless = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string v = argv[++i];
        if (a == "--work") {
            o->work = v;
        } else if (a == "--orvo") {
            o->orvo = v;
        } else if (a == "--screenshot") {
            o->screenshot = v;
        } else if (a == "--seconds") {
            char* end = nullptr;
            o->seconds = std::strtod(v.c_str(), &end);
            if (*end != 0 || !(o->seconds > 0)) return false;
        } else if (a == "--content") {
            if (v != "demo" && v != "camera") return false;
            o->content = v == "camera" ? appdemo::Content::Camera : appdemo::Content::Demo;
        } else if (a == "--size") {
            // Even sizes from 16x16 to 1920x1088, as the encoder takes them.
            char* end = nullptr;
            const long w = std::strtol(v.c_str(), &end, 10);
            if (*end != 'x') return false;
            const long h = std::strtol(end + 1, &end, 10);
            if (*end != 0 || w < 16 || h < 16 || w > 1920 || h > 1088 || w % 2 || h % 2)
                return false;
            o->width = static_cast<int>(w);
            o->height = static_cast<int>(h);
        } else {
            return false;
        }
    }
    return !o->work.empty() && (o->headless || !o->orvo.empty());
}

std::atomic<int> g_stopSignal{0};
void onStop(int signal) {
    g_stopSignal = signal;
}

// A fresh, private folder.
bool freshFolder(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::create_directories(path, ec);
    return !ec && ::chmod(path.c_str(), 0700) == 0;
}

// The store as the app's registration, new-device form and bookmark screen
// leave it: the account (logging in by itself), its settings, the device
// (alarms received) and a bookmark of the device's four channels.
bool prepareStore(const std::string& documents, const std::string& accountPassword, int devicePort,
                  const std::string& devicePassword) {
    ::setenv("ORVO_DOCUMENTS", documents.c_str(), 1);
    char path[DB_PATH_BUFFER_SIZE] = {};
    if (GetDataBaseFilePath(path) != 1 || ConnectDB(path) != 1) return false;
    STRU_USER_INFO user;
    safe_strncpy(user.chUserName, kAccount, 32);
    safe_strncpy(user.chPassWord, accountPassword.c_str(), 32);
    user.nUserType = 1;
    user.nAutoLogin = 1;
    STRU_LOCALCFG_INFO cfg;
    cfg.nSpeed = 5;
    STRU_DEVICE_INFOEX device;
    safe_strncpy(device.chDeviceName, kDeviceName, 32);
    device.nRegType = 0;
    safe_strncpy(device.chDeviceAddr, "127.0.0.1", 128);
    device.nDevicePort = devicePort;
    safe_strncpy(device.chLoginName, kDeviceUser, 32);
    safe_strncpy(device.chPassWord, devicePassword.c_str(), 16);
    device.nChannelNum = appdemo::kChannels;
    device.nAlarmRcvFlag = 1;
    bool ok = RegUser(&user) == 1;
    cfg.nUserID = user.nUserID;
    ok = ok && AddLocalCfg(kAccount, &cfg) == 1 && AddDevice(&device) == 1;
    STRU_DEVICE_INFOEX stored[100];
    int count = 0;
    ok = ok && GetDeviceListEx(stored, &count) == 1 && count == 1;
    STRU_BOOKMARK_INFO mark;
    safe_strncpy(mark.chBookMarkName, "Demo: four channels", 64);
    for (int i = 0; i < appdemo::kChannels; ++i) {
        mark.struItem[i].nDeviceID = ok ? stored[0].nDeviceID : 0;
        mark.struItem[i].nChannelNo = i;
        mark.struItem[i].nStreamType = 2;
    }
    ok = ok && AddBookMark(&mark) == 1;
    if (!ok)
        std::fprintf(appdemo::errors(), "demo: the store refused the demo's records: %s\n",
                     GetLastErrorMsg());
    CloseDB();
    return ok;
}

// The app program in the logs folder (the SDK writes its log in the
// working directory), until it ends, the seconds run out or a stop signal.
int runApp(const Options& o, const std::string& documents, const std::string& logs) {
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        if (::chdir(logs.c_str()) != 0) ::_exit(127);
        ::setenv("ORVO_DOCUMENTS", documents.c_str(), 1);
        ::execl(o.orvo.c_str(), o.orvo.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto start = std::chrono::steady_clock::now();
    bool asked = false;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child) break;
        const double ran =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!asked && (g_stopSignal != 0 || (o.seconds > 0 && ran >= o.seconds))) {
            ::kill(child, SIGTERM);  // as the system ends an app
            asked = true;
        }
        ::usleep(50 * 1000);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        std::fprintf(appdemo::errors(), "demo: %s could not start\n", o.orvo.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: orvo_app_demo --work DIR --orvo PROGRAM [--headless] [--seconds N] "
                     "[--screenshot PATH] [--size WIDTHxHEIGHT] [--content demo|camera]\n");
        return 2;
    }
    std::error_code absolute;
    if (!o.orvo.empty()) o.orvo = fs::absolute(o.orvo, absolute).string();
    o.work = fs::absolute(o.work, absolute).string();
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) o.headless = true;
    if (o.screenshot.empty()) o.screenshot = o.work + "/live-view.png";
    struct sigaction stop {};
    stop.sa_handler = onStop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);

    const std::string media = o.work + "/media", documents = o.work + "/Documents",
                      logs = o.work + "/logs";
    if (!freshFolder(documents) || !freshFolder(logs)) {
        std::fprintf(appdemo::errors(), "demo: cannot make the folders in %s\n", o.work.c_str());
        return 1;
    }
    const std::string logFile = logs + "/orvo.log";
    if (!appdemo::sendOutputToLog(logFile)) {
        std::fprintf(stderr, "demo: cannot write %s\n", logFile.c_str());
        return 1;
    }
    std::fprintf(appdemo::report(), "logs: %s\n", logFile.c_str());
    // The app's own log joins the libraries' there (else it goes to syslog).
    ::setenv("ORVO_LOG_STDERR", "1", 0);
    std::error_code ec;
    fs::create_directories(media, ec);
    appdemo::Media streams;
    if (!appdemo::makeMedia(media, &streams, o.width, o.height, o.content)) return 1;

    const char* chosen = std::getenv("ORVO_DEMO_PASSWORD");
    const std::string accountPassword = chosen && *chosen ? chosen : appdemo::randomText(12);
    const std::string devicePassword = appdemo::randomText(12);
    try {
        // The credential settings the SDK and the simulated device share.
        devsim::SecretsFile secrets;
        ::setenv("ORVO_SDK_SECRETS", secrets.path().c_str(), 1);
        devsim::Simulator::Options so;
        so.secrets_file = secrets.path();
        devsim::Simulator sim(so);
        const devsim::Device device =
            sim.add_device(appdemo::deviceOptions(streams, kDeviceUser, devicePassword));
        std::fprintf(appdemo::report(),
                     "simulated device: 127.0.0.1 port %u, %d moving channels (H.264 and MPEG "
                     "audio in a program stream), recordings, motion alarms on channel 1\n",
                     device.port, appdemo::kChannels);
        std::fflush(appdemo::report());

        if (o.headless) {
            ::unsetenv("DISPLAY");
            ::setenv("ORVO_DOCUMENTS", documents.c_str(), 1);
            ::setenv("EGL_PLATFORM", "surfaceless", 0);
            ::setenv("ALSOFT_DRIVERS", "null", 0);
            if (::chdir(logs.c_str()) != 0) return 1;
            appdemo::HeadlessRun run;
            run.documents = documents;
            run.screenshot = fs::absolute(o.screenshot, ec).string();
            run.seconds = o.seconds > 0 ? o.seconds : 5;
            run.devicePort = device.port;
            run.deviceUser = kDeviceUser;
            run.devicePassword = devicePassword;
            run.accountName = kAccount;
            run.accountPassword = accountPassword;
            return appdemo::runHeadlessJourney(run);
        }
        if (!prepareStore(documents, accountPassword, device.port, devicePassword)) return 1;
        std::fprintf(appdemo::report(), "the app's own log: %s/orvo.log\n", documents.c_str());
        std::fprintf(appdemo::report(),
                     "orvo: the window opens on the main menu (account \"%s\" logs in by itself); "
                     "\"%s\" is in Devices, the bookmark \"Demo: four channels\" fills the live "
                     "view's windows; close the window to end\n",
                     kAccount, kDeviceName);
        std::fflush(appdemo::report());
        return runApp(o, documents, logs);
    } catch (const devsim::Error& e) {
        std::fprintf(appdemo::errors(), "demo: the simulated device failed: %s\n", e.what());
        return 1;
    }
}
