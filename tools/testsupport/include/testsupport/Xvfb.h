// A private X server (Xvfb) for tests that open windows, and screenshots of
// it taken with ImageMagick's import. Where Xvfb or import is missing the
// test is skipped, unless CI=true, where it fails.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <testsupport/Permission.h>
#include <testsupport/Shell.h>

namespace xvfb_support {

class Xvfb {
public:
    // Null with the reason when the server cannot run here. The screen is
    // WIDTHxHEIGHTxDEPTH.
    static std::unique_ptr<Xvfb> start(std::string* why,
                                       const std::string& screen = "800x1100x24") {
        int status = -1;
        orvo::testsupport::Shell("command -v Xvfb >/dev/null && command -v import >/dev/null",
                                 &status);
        if (status != 0) {
            *why = "Xvfb or ImageMagick's import is not installed (scripts/install-deps has both)";
            return nullptr;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            *why = "no pipe";
            return nullptr;
        }
        const pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid == 0) {
            // The server goes with the test: one that crashed leaves no
            // server behind, holding its output open (the test runner would
            // wait for that to its time-out).
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
            // Its notes on the displays it tried are no test's output.
            const int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet >= 0) {
                ::dup2(quiet, 1);
                ::dup2(quiet, 2);
            }
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten",
                     "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) == 1) {
            char buf[16];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        auto x = std::unique_ptr<Xvfb>(new Xvfb(pid));
        if (number.find('\n') == std::string::npos) {
            *why = "Xvfb did not start";
            return nullptr;
        }
        x->name_ = ":" + number.substr(0, number.find('\n'));
        return x;
    }
    // The server can miss a SIGTERM that comes just before it goes to sleep:
    // it then sleeps until its next timer, up to ten minutes away (seen once:
    // nine of a journey's ten minutes). So the signal goes again every 100 ms
    // while it lives, and a server still there after 5 s is killed.
    ~Xvfb() {
        if (pid_ <= 0) return;
        using namespace std::chrono_literals;
        for (int tries = 0; tries < 50; ++tries) {
            ::kill(pid_, SIGTERM);
            for (int looks = 0; looks < 10; ++looks) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
                std::this_thread::sleep_for(10ms);
            }
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }  // the server's process (a bench counts its CPU)

    struct Picture {
        int width = 0, height = 0;
        std::vector<unsigned char> rgb;
        const unsigned char* at(int x, int y) const {
            return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        }
    };
    // The whole screen as import sees it.
    Picture screenshot(const std::string& path) const {
        int status = -1;
        orvo::testsupport::Shell("import -display " + name_ + " -window root -depth 8 ppm:" + path,
                                 &status);
        return status == 0 ? readPpm(path) : Picture{};
    }
    // A binary PPM (P6, 8 bits).
    static Picture readPpm(const std::string& path) {
        std::string d = orvo::testsupport::ReadFile(path);
        Picture p;
        std::size_t at = 0;
        auto token = [&] {
            while (at < d.size() &&
                   (std::isspace(static_cast<unsigned char>(d[at])) || d[at] == '#')) {
                if (d[at] == '#')
                    while (at < d.size() && d[at] != '\n') ++at;
                else
                    ++at;
            }
            std::size_t from = at;
            while (at < d.size() && !std::isspace(static_cast<unsigned char>(d[at]))) ++at;
            return d.substr(from, at - from);
        };
        if (token() != "P6") return p;
        int w = std::atoi(token().c_str()), h = std::atoi(token().c_str());
        if (token() != "255" || w <= 0 || h <= 0) return p;
        ++at;
        if (d.size() - at < static_cast<std::size_t>(w) * h * 3) return p;
        p.width = w;
        p.height = h;
        p.rgb.assign(
            d.begin() + static_cast<std::ptrdiff_t>(at),
            d.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(w) * h * 3));
        return p;
    }

private:
    explicit Xvfb(pid_t pid) : pid_(pid) {}
    pid_t pid_;
    std::string name_;
};

// Whether this process is the child that runInChild started.
inline bool inChild() {
    return std::getenv("ORVO_X_CHILD") != nullptr;
}

// Runs the current test again in a child process with more environment
// (the display's connection lives as long as the process); it must pass.
inline void runThisTestInChild(const std::string& environment) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    int status = -1;
    const std::string out = orvo::testsupport::Shell(
        "env " + environment + " ORVO_X_CHILD=1 '" + orvo::testsupport::SelfExe() +
            "' --gtest_filter='" + info->test_suite_name() + "." + info->name() + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// The whole screen of $DISPLAY into `path` (PPM), once two screenshots in a
// row agree (the X server may still be drawing the last frame).
inline Xvfb::Picture settledScreenshot(const std::string& path) {
    Xvfb::Picture last;
    for (int i = 0; i < 20; ++i) {
        int status = -1;
        orvo::testsupport::Shell("import -display " + std::string(std::getenv("DISPLAY")) +
                                     " -window root -depth 8 ppm:" + path,
                                 &status);
        Xvfb::Picture now = status == 0 ? Xvfb::readPpm(path) : Xvfb::Picture{};
        if (now.width > 0 && now.rgb == last.rgb) return now;
        last = std::move(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return last;
}

// Keeps a screenshot as PNG in the build tree's Testing folder.
inline void keepInTesting(const std::string& ppm, const std::string& name) {
    const char* build = std::getenv("ORVO_BINARY_DIR");
    const std::string folder = std::string(build ? build : ".") + "/Testing";
    std::filesystem::create_directories(folder);
    int status = -1;
    orvo::testsupport::Shell("/usr/bin/convert " + ppm + " '" + folder + "/" + name + "'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + name)) << folder << "/" << name;
}

}  // namespace xvfb_support

// Starts a private X server into `server` or skips the test.
#define ORVO_START_XVFB(server)                                                           \
    do {                                                                                  \
        std::string why_;                                                                 \
        server = ::xvfb_support::Xvfb::start(&why_);                                      \
        if (!server) {                                                                    \
            if (::orvo::testsupport::PermissionSkipsFail()) {                             \
                GTEST_FAIL() << "no X server for the window test, and CI=true: " << why_; \
            } else {                                                                      \
                GTEST_SKIP() << "no X server for the window test: " << why_;              \
            }                                                                             \
        }                                                                                 \
    } while (0)
