// scripts/run-demo as a new user runs it. Headless it prints each window's
// frame count and rate and the screenshot's path; the screenshot is the
// live view as the window shows it (the bar with its title, each window's
// channel name, the toolbar), and each of its four windows shows ffmpeg's
// decode of its own channel (the frame it names, scaled to the window), four
// different moving pictures. Under a
// private X server it opens the app's window on the main menu; a tap on the
// menu's first row opens the live view, and taps on the window's button and
// the picker's bookmark fill the four windows with moving pictures
// (screenshots of both kept in Testing/ of the build tree). Neither run
// leaves a process behind.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MainMenuController.h"
#include "RealPlaySelectChannelViewController.h"
#include "RealPlayView.h"
#include "RealPlayViewController.h"
#include <testsupport/AppShell.h>
#include <testsupport/ScreenText.h>
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>
#include <testsupport/Xvfb.h>

namespace {

using Picture = xvfb_support::Xvfb::Picture;
namespace ui = orvo::ui;
namespace ts = orvo::testsupport;

template <class Pred>
bool waitReal(Pred pred, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return pred();
}

// The environment every run gets: this build tree, few build jobs, the
// demo's folder.
std::string demoEnvironment(const std::string& work) {
    return "ORVO_DEMO_BUILD='" + std::string(ORVO_BINARY_DIR) + "' JOBS=2 ORVO_DEMO_WORK='" + work +
           "' ALSOFT_DRIVERS=null";
}

// Processes whose command line or working directory lies in the folder.
std::vector<std::string> processesIn(const std::string& folder) {
    std::vector<std::string> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent* e = ::readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        const std::string base = std::string("/proc/") + e->d_name;
        std::string cmd = ts::ReadFile(base + "/cmdline");
        for (char& c : cmd)
            if (c == 0) c = ' ';
        std::error_code ec;
        const std::string cwd = std::filesystem::read_symlink(base + "/cwd", ec).string();
        if (cmd.find(folder) != std::string::npos || cwd.rfind(folder, 0) == 0)
            found.push_back(std::string(e->d_name) + ": " + cmd);
    }
    ::closedir(proc);
    return found;
}

Picture readImage(const std::string& path, const std::string& ppm) {
    int status = -1;
    ts::Shell("/usr/bin/convert '" + path + "' ppm:'" + ppm + "'", &status);
    return status == 0 ? xvfb_support::Xvfb::readPpm(ppm) : Picture{};
}

// ffmpeg's decode of a channel, each frame scaled to w x h as RGB.
std::vector<std::string> ffmpegFrames(const std::string& h264, int w, int h,
                                      const std::string& out) {
    int status = -1;
    ts::Shell("ffmpeg -v error -threads 1 -i '" + h264 + "' -vf scale=" + std::to_string(w) + ":" +
                  std::to_string(h) + ":flags=bilinear -f rawvideo -pix_fmt rgb24 -y '" + out + "'",
              &status);
    EXPECT_EQ(status, 0);
    const std::string all = ts::ReadFile(out);
    const std::size_t size = static_cast<std::size_t>(w) * h * 3;
    std::vector<std::string> frames;
    for (std::size_t at = 0; at + size <= all.size(); at += size)
        frames.push_back(all.substr(at, size));
    return frames;
}

double psnr(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::string region(const Picture& p, int x, int y, int w, int h) {
    std::string out;
    for (int row = y; row < y + h; ++row)
        out.append(reinterpret_cast<const char*>(p.at(x, row)), static_cast<std::size_t>(w) * 3);
    return out;
}

// Keeps the picture as a PNG in the build tree's Testing folder.
void keep(const Picture& p, const std::string& scratch, const std::string& name) {
    const std::string folder = std::string(ORVO_BINARY_DIR) + "/Testing";
    std::filesystem::create_directories(folder);
    const std::string header =
        "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    std::FILE* f = std::fopen(scratch.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(header.data(), 1, header.size(), f);
    std::fwrite(p.rgb.data(), 1, p.rgb.size(), f);
    std::fclose(f);
    int status = -1;
    ts::Shell("/usr/bin/convert '" + scratch + "' '" + folder + "/" + name + "'", &status);
    EXPECT_EQ(status, 0);
}

// The share of pixels in the rectangle that are not near black.
double lit(const Picture& p, const ui::Rect& r) {
    int n = 0, on = 0;
    for (int y = static_cast<int>(r.y()); y < static_cast<int>(r.maxY()); ++y)
        for (int x = static_cast<int>(r.x()); x < static_cast<int>(r.maxX()); ++x, ++n) {
            const unsigned char* px = p.at(x, y);
            on += px[0] + px[1] + px[2] > 60 ? 1 : 0;
        }
    return n ? static_cast<double>(on) / n : 0;
}

// Light text on a dark ground in a box of the picture, as dark ink on white.
Picture darkOnLight(const Picture& p, int x, int y, int w, int h) {
    Picture box;
    box.width = w;
    box.height = h;
    const std::string r = region(p, x, y, w, h);
    box.rgb.assign(r.begin(), r.end());
    for (auto& v : box.rgb) v = static_cast<unsigned char>(255 - v);
    return box;
}

// How far light text on a dark ground in a box of the picture is from the
// text as ImageMagick draws it.
double lightTextDifference(const Picture& p, int x, int y, int w, int h, const std::string& text,
                           int pointSize, bool bold, const std::string& scratch) {
    const Picture box = darkOnLight(p, x, y, w, h);
    const Picture drawn = screen_text::imageMagickText(text, scratch, pointSize, bold);
    return screen_text::textDifference(box, screen_text::ink(box, {0, 0, w, h}), drawn,
                                       screen_text::ink(drawn, {0, 0, drawn.width, drawn.height}));
}

// Whether the box shows the light text shrunk to fit it (a label fitting
// its text to its width): at one of the sizes from the text's down to 70%,
// the ink is as wide (within 3 pixels) and as high (within 1) as
// ImageMagick's, in about as many glyph runs (within 2).
bool showsFittedLightText(const Picture& p, int x, int y, int w, int h, const std::string& text,
                          int pointSize, const std::string& scratch) {
    const Picture box = darkOnLight(p, x, y, w, h);
    const screen_text::Box seen = screen_text::ink(box, {0, 0, w, h});
    if (seen.w == 0) return false;
    const auto runs = static_cast<int>(screen_text::glyphs(box, seen).size());
    for (int size = pointSize; size >= pointSize * 7 / 10; --size) {
        const Picture drawn = screen_text::imageMagickText(text, scratch, size, false);
        const screen_text::Box want = screen_text::ink(drawn, {0, 0, drawn.width, drawn.height});
        const auto wanted = static_cast<int>(screen_text::glyphs(drawn, want).size());
        if (std::abs(seen.w - want.w) <= 3 && std::abs(seen.h - want.h) <= 1 &&
            std::abs(runs - wanted) <= 2)
            return true;
    }
    return false;
}

TEST(RunDemo, HeadlessItPrintsTheFourChannelsAndTheirPictures) {
    ts::TempDir work("orvo_demo_headless");
    const std::string shot = work.Path("live.png");
    int status = -1;
    const std::string password = "Demo_pw_4417";
    const std::string out =
        ts::Shell("cd '" ORVO_SOURCE_DIR "' && env " + demoEnvironment(work.path()) +
                      " ORVO_DEMO_PASSWORD=" + password +
                      " scripts/run-demo --headless --seconds 3 --screenshot '" + shot + "' 2>&1",
                  &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(processesIn(work.path()).empty()) << processesIn(work.path())[0];
    // The account's password is in neither the output nor the logs.
    EXPECT_EQ(out.find(password), std::string::npos);
    std::size_t logs = 0;
    for (const auto& f : std::filesystem::directory_iterator(work.Path("logs"))) {
        EXPECT_EQ(ts::ReadFile(f.path().string()).find(password), std::string::npos) << f.path();
        ++logs;
    }
    EXPECT_GE(logs, 1u);

    const std::regex counted(
        R"(window (\d): channel (\d), (\d+) frames in ([0-9.]+) s \(([0-9.]+) frames/s\))");
    const std::regex shown(
        R"(window (\d): shows frame (\d+) of channel (\d) at (\d+),(\d+) size (\d+)x(\d+))");
    std::smatch m;
    int counts = 0;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), counted);
         it != std::sregex_iterator(); ++it) {
        const auto& c = *it;
        EXPECT_EQ(c[1], c[2]);
        // Moving: frames kept coming over the seconds counted.
        EXPECT_GE(std::stoi(c[3]), 10) << c[0];
        EXPECT_GT(std::stod(c[5]), 0) << c[0];
        ++counts;
    }
    EXPECT_EQ(counts, 4) << out;
    ASSERT_NE(out.find("screenshot: " + shot), std::string::npos) << out;
    const Picture picture = readImage(shot, work.Path("live.ppm"));
    ASSERT_EQ(picture.width, 320);  // the phone's window
    ASSERT_EQ(picture.height, 480);
    keep(picture, work.Path("keep.ppm"), "orvo-demo-headless-live-view.png");
    // What the window shows around the pictures: the bar's title (bold 20
    // points, under the status bar), each window's channel name under its
    // picture, the toolbar's buttons at the bottom.
    EXPECT_LT(lightTextDifference(picture, 110, 24, 160, 36, "Live Preview", 20, true,
                                  work.Path("text.ppm")),
              0.1)
        << "no title in the bar";
    for (int i = 0; i < 4; ++i) {
        // The label's 23 points under the picture, less the picture's last row.
        const int x = i % 2 == 0 ? 0 : 161, y = 64 + (i < 2 ? 0 : 155) + 130;
        EXPECT_TRUE(showsFittedLightText(picture, x, y, 159, 21,
                                         "Demo DVR-Channel " + std::to_string(i + 1) + "-Sub", 17,
                                         work.Path("text.ppm")))
            << "window " << i + 1 << "'s channel name";
    }
    EXPECT_GT(lit(picture, ui::Rect(0, 424, 320, 40)), 0.3) << "no toolbar";

    int windows = 0;
    std::vector<std::string> pictures;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), shown);
         it != std::sregex_iterator(); ++it) {
        const auto& s = *it;
        SCOPED_TRACE(s.str());
        const int channel = std::stoi(s[3]), frame = std::stoi(s[2]);
        const int x = std::stoi(s[4]), y = std::stoi(s[5]), w = std::stoi(s[6]),
                  h = std::stoi(s[7]);
        ASSERT_LE(x + w, picture.width);
        ASSERT_LE(y + h, picture.height);
        ASSERT_GT(w * h, 100 * 80);
        const std::string seen = region(picture, x, y, w, h);
        pictures.push_back(seen);
        // The window's picture against ffmpeg's frames of every channel:
        // the best match is its own channel, at the frame it names.
        double bestOwn = 0, bestOther = 0;
        int bestFrame = -1;
        for (int c = 1; c <= 4; ++c) {
            const auto frames =
                ffmpegFrames(work.Path("media/channel-" + std::to_string(c) + ".264"), w, h,
                             work.Path("frames.rgb"));
            ASSERT_EQ(frames.size(), 100u);
            for (std::size_t f = 0; f < frames.size(); ++f) {
                const double q = psnr(seen, frames[f]);
                if (c != channel) {
                    bestOther = std::max(bestOther, q);
                } else if (q > bestOwn) {
                    bestOwn = q;
                    bestFrame = static_cast<int>(f);
                }
            }
        }
        EXPECT_GE(bestOwn, 28.0);
        EXPECT_GE(bestOwn, bestOther + 6);
        // The frame it names, or the next one (the player may have drawn it
        // while pausing).
        EXPECT_TRUE(bestFrame == frame || bestFrame == (frame + 1) % 100)
            << "best match frame " << bestFrame;
        ++windows;
    }
    EXPECT_EQ(windows, 4) << out;
    for (std::size_t i = 0; i < pictures.size(); ++i)
        for (std::size_t j = i + 1; j < pictures.size(); ++j)
            EXPECT_NE(pictures[i], pictures[j]) << i << " " << j;
}

// ---- in a window

// The size and position of the window named "Orvo", or a width of 0.
struct Placed {
    int x = 0, y = 0, width = 0, height = 0;
};
Placed windowPlace(const std::string& display) {
    int status = -1;
    const std::string info =
        ts::Shell("xwininfo -display " + display + " -name Orvo 2>/dev/null", &status);
    if (status != 0) return {};
    auto field = [&](const std::string& name) {
        const auto at = info.find(name);
        return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + name.size());
    };
    return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
            field("Height:")};
}

// Where things lie in the phone's window, from the app's own layout
// launched headless (on the fake SDK) with a store like the demo's: the
// menu's first row (Live Preview), the first live window's channel button,
// the picker's bookmark header and first bookmark rows, and the four live
// windows' pictures.
struct Layout {
    ui::Point liveViewRow, channelButton, bookmarksRow, bookmarkRow;
    ui::Rect pictures[4];
};
ui::Point centre(const ui::View& v) {
    return v.convertToWindow({v.frame().width() / 2, v.frame().height() / 2});
}
Layout phoneLayout() {
    Layout l;
    shelltest::App a;
    a.open();
    a.addAccount("owner", "Owner_pw_9", 1, true);
    const int id = a.addDevice("Cam", 0);
    a.addBookmark("All", {id, id, id, id});
    a.close();
    a.launch();
    auto menu = std::dynamic_pointer_cast<orvo::app::MainMenuController>(a.driver.topController());
    EXPECT_NE(menu, nullptr);
    if (!menu) return l;
    l.liveViewRow = centre(*a.driver.cell(menu->tableView(), {0, 0}));
    a.driver.selectRow(menu->tableView(), {0, 0});
    a.driver.advance(1);
    auto live =
        std::dynamic_pointer_cast<orvo::app::RealPlayViewController>(a.driver.topController());
    EXPECT_NE(live, nullptr);
    if (!live) return l;
    for (int i = 0; i < 4; ++i) {
        auto v = live->realplayView(i)->m_playView();
        const ui::Point o = v->convertToWindow({0, 0});
        l.pictures[i] = ui::Rect(o.x, o.y, v->frame().width(), v->frame().height());
    }
    l.channelButton = centre(*live->realplayView(0)->m_selectChannelBtn());
    a.driver.tap(live->realplayView(0)->m_selectChannelBtn());
    a.driver.advance(1);
    auto picker = std::dynamic_pointer_cast<orvo::app::RealPlaySelectChannelViewController>(
        a.driver.topController());
    EXPECT_NE(picker, nullptr);
    if (!picker) return l;
    l.bookmarksRow = centre(*a.driver.cell(picker->tableView(), {0, 0}));
    a.driver.selectRow(picker->tableView(), {0, 0});
    l.bookmarkRow = centre(*a.driver.cell(picker->tableView(), {0, 1}));
    a.driver.terminate();
    return l;
}

// The window's pixels once they stay the same for a second (a screen's
// status tick shows its buttons after half a second).
Picture steadyWindow(const xvfb_support::Xvfb& x, const Placed& w, const std::string& path) {
    Picture last;
    int same = 0;
    for (int i = 0; i < 300 && same < 10; ++i) {
        Picture now = x.screenshot(path);
        if (now.width >= w.x + w.width && now.height >= w.y + w.height) {
            Picture cut;
            cut.width = w.width;
            cut.height = w.height;
            const std::string r = region(now, w.x, w.y, w.width, w.height);
            cut.rgb.assign(r.begin(), r.end());
            same = !last.rgb.empty() && cut.rgb == last.rgb ? same + 1 : 0;
            last = std::move(cut);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return last;
}

TEST(RunDemo, InAWindowATapOpensTheLiveView) {
    std::unique_ptr<xvfb_support::Xvfb> server;
    ORVO_START_XVFB(server);
    const Layout layout = phoneLayout();
    ASSERT_GT(layout.bookmarkRow.y, 0);
    ts::TempDir work("orvo_demo_window");
    const pid_t script = ::fork();
    if (script == 0) {
        const std::string command =
            "cd '" ORVO_SOURCE_DIR "' && exec env DISPLAY=" + server->name() +
            " SDL_VIDEODRIVER=x11 " + demoEnvironment(work.path()) + " scripts/run-demo >'" +
            work.Path("out.txt") + "' 2>&1";
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(script, 0);
    Placed w;
    const bool opened = waitReal(
        [&] {
            w = windowPlace(server->name());
            return w.width > 0;
        },
        120);
    EXPECT_TRUE(opened) << ts::ReadFile(work.Path("out.txt"));
    if (opened)
        [&] {
            EXPECT_EQ(w.width, 320);
            EXPECT_EQ(w.height, 480);
            // A tap through the X server, which SDL turns into the app's touch.
            auto tap = [&](ui::Point p) {
                int status = -1;
                ts::Shell("DISPLAY=" + server->name() + " xdotool mousemove --sync " +
                              std::to_string(w.x + static_cast<int>(p.x)) + " " +
                              std::to_string(w.y + static_cast<int>(p.y)) + " click 1",
                          &status);
                EXPECT_EQ(status, 0);
            };
            // The next steady picture that differs from the one before.
            auto changed = [&](const Picture& before, const char* what) {
                Picture now;
                EXPECT_TRUE(waitReal(
                    [&] {
                        now = steadyWindow(*server, w, work.Path("screen.ppm"));
                        return !now.rgb.empty() && now.rgb != before.rgb;
                    },
                    60))
                    << what;
                return now;
            };
            const Picture menu = steadyWindow(*server, w, work.Path("screen.ppm"));
            tap(layout.liveViewRow);
            const Picture live = changed(menu, "the menu's row opened no live view");
            keep(live, work.Path("keep.ppm"), "orvo-demo-live-view.png");
            // The channel picker, its bookmarks, the demo's bookmark.
            tap(layout.channelButton);
            const Picture picker = changed(live, "the window's button opened no picker");
            tap(layout.bookmarksRow);
            changed(picker, "the bookmarks row did not open");
            tap(layout.bookmarkRow);
            // The four windows show moving pictures.
            Picture before, after;
            const bool moving = waitReal(
                [&] {
                    before = server->screenshot(work.Path("screen.ppm"));
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    after = server->screenshot(work.Path("screen.ppm"));
                    if (after.width < w.x + w.width || after.height < w.y + w.height) return false;
                    for (const ui::Rect& r : layout.pictures) {
                        const int x = w.x + static_cast<int>(r.x()),
                                  y = w.y + static_cast<int>(r.y());
                        const int rw = static_cast<int>(r.width()),
                                  rh = static_cast<int>(r.height());
                        if (lit(after, ui::Rect(x, y, rw, rh)) < 0.5 ||
                            region(before, x, y, rw, rh) == region(after, x, y, rw, rh))
                            return false;
                    }
                    return true;
                },
                120);
            EXPECT_TRUE(moving) << "the bookmark's four windows show no moving pictures";
            Picture shown;
            shown.width = w.width;
            shown.height = w.height;
            const std::string r = region(after, w.x, w.y, w.width, w.height);
            shown.rgb.assign(r.begin(), r.end());
            keep(shown, work.Path("keep.ppm"), "orvo-demo-four-channels.png");
        }();
    // The script's end stops the demo, the app and the simulator.
    ::kill(script, SIGTERM);
    int status = 0;
    EXPECT_TRUE(waitReal([&] { return ::waitpid(script, &status, WNOHANG) == script; }, 60));
    EXPECT_TRUE(waitReal([&] { return processesIn(work.path()).empty(); }, 30))
        << processesIn(work.path())[0];
}

}  // namespace
