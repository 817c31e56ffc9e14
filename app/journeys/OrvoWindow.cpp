/*
 * Plays the app from outside, as a user would: the real program runs as a child process on a
 * private X server, input reaches it through the X session, and answers are read from screenshots
 * or from its database. Start-up has a fixed order, server, session, stored records, program, and
 * the scale measured from the window at the end of it turns points into pixels for the clicks and
 * crops that follow. The text checks bring a crop to black on white and compare it with
 * ImageMagick's drawing of the expected text. Polling with a time limit stands in for
 * notifications, since the app reports nothing back but its exit status and standard error.
 */
#include "OrvoWindow.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <tuple>

#include <dbstore/DBInterface.h>
#include <testsupport/DeviceSimulator.h>
#include <testsupport/Permission.h>
#include <testsupport/ScreenText.h>
#include <testsupport/Shell.h>

namespace journey {

namespace {

// The account, devices, favourites and bookmarks into the open store.
bool writeRecords(const Launch& l) {
    // Carries the first refusal through the rest of the function: no store call follows a failed
    // one, so the error message read by writeStore belongs to the call that failed.
    bool ok = true;
    if (l.account) {
        STRU_USER_INFO user;
        safe_strncpy(user.chUserName, l.accountName.c_str(), 32);
        safe_strncpy(user.chPassWord, l.accountPassword.c_str(), 32);
        user.nUserType = 1;
        user.nAutoLogin = l.autoLogin ? 1 : 0;
        STRU_LOCALCFG_INFO cfg;
        cfg.nSpeed = 5;
        ok = RegUser(&user) == 1;
        // The id is read only after RegUser has succeeded, because the settings row has to point
        // at the registered account.
        cfg.nUserID = user.nUserID;
        ok = ok && AddLocalCfg(l.accountName.c_str(), &cfg) == 1;
    }
    std::vector<int> ids;
    for (const auto& d : l.devices) {
        if (!ok) break;
        STRU_DEVICE_INFOEX device;
        safe_strncpy(device.chDeviceName, d.name.c_str(), 33);
        device.nRegType = 0;
        safe_strncpy(device.chDeviceAddr, d.address.c_str(), 128);
        device.nDevicePort = d.port;
        safe_strncpy(device.chLoginName, d.user.c_str(), 32);
        safe_strncpy(device.chPassWord, d.password.c_str(), 16);
        device.nChannelNum = d.channels;
        device.nAlarmRcvFlag = d.alarms ? 1 : 0;
        ok = AddDevice(&device) == 1;
        // The ids are kept in the order of l.devices, so a favourite or bookmark can name its
        // device by its place in that list.
        ids.push_back(device.nDeviceID);
    }
    // Turns a place in the launch's device list into the stored id, and any place outside the list
    // into 0. With ids {7, 9}, place 1 gives 9, while places -1 and 2 give 0.
    const auto idOf = [&](int place) {
        return place >= 0 && static_cast<std::size_t>(place) < ids.size()
                   ? ids[static_cast<std::size_t>(place)]
                   : 0;
    };
    for (const auto& f : l.favourites) ok = ok && AddToGroup(idOf(f.device), f.channel, 0) == 1;
    for (const auto& b : l.bookmarks) {
        if (!ok) break;
        STRU_BOOKMARK_INFO mark;
        safe_strncpy(mark.chBookMarkName, b.name.c_str(), 64);
        // A bookmark holds four windows. A negative device place marks an empty one, which is
        // stored with device 0 and channel 0.
        for (std::size_t i = 0; i < 4; ++i) {
            mark.struItem[i].nDeviceID = idOf(b.windows[i].first);
            mark.struItem[i].nChannelNo = b.windows[i].first < 0 ? 0 : b.windows[i].second;
            mark.struItem[i].nStreamType = 2;
        }
        ok = AddBookMark(&mark) == 1;
    }
    return ok;
}

// Runs the store's functions on the Documents folder's database.
template <class F>
bool withStore(const std::string& documents, F&& use) {
    const char* before = std::getenv("ORVO_DOCUMENTS");
    // The value is copied because the setenv below may invalidate the pointer from getenv;
    // afterwards the pointer only tells whether the variable was set at all.
    const std::string kept = before ? before : "";
    ::setenv("ORVO_DOCUMENTS", documents.c_str(), 1);
    char path[DB_PATH_BUFFER_SIZE] = {};
    // The path is looked up through ORVO_DOCUMENTS, so the variable must be set before this line.
    // A failed step skips the ones after it, but closing the store and restoring the variable
    // happen in either case.
    const bool ok = GetDataBaseFilePath(path) == 1 && ConnectDB(path) == 1 && use();
    CloseDB();
    if (before)
        ::setenv("ORVO_DOCUMENTS", kept.c_str(), 1);
    else
        ::unsetenv("ORVO_DOCUMENTS");
    return ok;
}

// The store as earlier runs of the app leave it: the account and its
// settings, the devices, favourites and bookmarks.
bool writeStore(const Launch& l, const std::string& documents, std::string* why) {
    // Filled inside the callback, while the store is still open. If it stays empty after a
    // failure, the records were never tried and the opening itself failed.
    std::string refused;
    const bool ok = withStore(documents, [&] {
        if (writeRecords(l)) return true;
        refused = std::string("the store refused the records: ") + GetLastErrorMsg();
        return false;
    });
    if (!ok && why)
        *why = !refused.empty() ? refused
                                : std::string("the store cannot be opened: ") + GetLastErrorMsg();
    return ok;
}

// Makes a file name stem of the running test. Parameterized tests have slashes in their names,
// which would be read as folders: "Idioms/Menu.Opens/Tablet" becomes "Idioms_Menu.Opens_Tablet".
// Outside a test the stem is "journey".
std::string testName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "journey";
    for (char& c : name)
        if (c == '/' || c == ' ') c = '_';
    return name;
}

}  // namespace

// Reads back what the app has stored, for checks after a journey. If the store does not open or
// one of the lists fails, read is false and the lists stay empty, so check read before taking an
// empty list as an answer.
StoreContents readStore(const std::string& documents) {
    StoreContents out;
    out.read = withStore(documents, [&] {
        // The list functions are given no buffer size, so these vectors must be large enough for
        // the whole list before the call.
        std::vector<STRU_DEVICE_INFOEX> devices(DB_MAX_DEVICE_NUM);
        std::vector<STRU_GROUP_INFO> favourites(64);
        std::vector<STRU_BOOKMARK_INFO> marks(64);
        int nd = 0, nf = 0, nb = 0;
        if (GetDeviceListEx(devices.data(), &nd) != 1 ||
            GetGroupList(favourites.data(), &nf) != 1 || GetBookMarkList(marks.data(), &nb) != 1)
            return false;
        for (int i = 0; i < nd; ++i)
            out.devices.emplace_back(devices[static_cast<std::size_t>(i)].chDeviceName);
        for (int i = 0; i < nf; ++i) {
            const auto& f = favourites[static_cast<std::size_t>(i)];
            // A favourite is reported as "device/channel", both by name.
            out.favourites.push_back(std::string(f.chDeviceName) + "/" + f.chChannelName);
        }
        for (int i = 0; i < nb; ++i)
            out.bookmarks.emplace_back(marks[static_cast<std::size_t>(i)].chBookMarkName);
        return true;
    });
    return out;
}

devsim::Simulator& simulator() {
    return *orvo::testsupport::ProcessSimulator();
}

namespace {
// Filled by addDevice and read by simulatorId. The port is the key because it is the one value
// that both a StoredDevice and the simulator's device carry.
std::map<int, int>& simulatorIds() {
    static std::map<int, int> ids;  // port -> simulator id
    return ids;
}
}  // namespace

// Starts a simulated device and returns the record that lets the app log in to it. The password
// ends in the last five digits of the process id, so process 1234567 gives "Dev_pw_34567". The
// users entry in options is replaced, so that the simulator accepts exactly the login being
// returned.
StoredDevice addDevice(const std::string& name, devsim::Json options, int channels) {
    StoredDevice d;
    d.name = name;
    d.password = "Dev_pw_" + std::to_string(::getpid() % 100000);
    d.channels = channels;
    options.set("users", devsim::Json::object({{d.user, d.password}}));
    // A caller's own info object is left as it is; the channels argument then still sets the count
    // in the stored record, so the two should agree.
    if (!options["info"].is_object())
        options.set("info", devsim::Json::object({{"channels", channels}, {"first_channel", 1}}));
    const devsim::Device device = simulator().add_device(options);
    d.port = device.port;
    simulatorIds()[d.port] = device.id;
    return d;
}

// Works only for devices made by addDevice in this process; for another port, at() throws
// std::out_of_range.
int simulatorId(const StoredDevice& d) {
    return simulatorIds().at(d.port);
}

// Waits until the simulator has received a playback request that starts at the given second,
// counted from 1970 in UTC. The comparison fits the app's clock because launchProgram sets TZ=UTC.
// For 86400 it looks for 1970-01-02 00:00:00: gmtime_r gives year 70 and month 0, hence the + 1900
// and + 1.
bool waitForPlayback(int id, long long start, double seconds) {
    const std::time_t t = static_cast<std::time_t>(start);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return xsession::waitUntil(
        [&] {
            const devsim::Json links = simulator().state(id)["playback"]["links"];
            // The state is fetched anew at each poll, and before any playback links may be no
            // array, which counts as not yet.
            for (std::size_t i = 0; links.is_array() && i < links.size(); ++i) {
                const devsim::Json& from = links[i]["request"]["start"];
                if (from.is_object() && from["year"].as_int() == tm.tm_year + 1900 &&
                    from["month"].as_int() == tm.tm_mon + 1 && from["day"].as_int() == tm.tm_mday &&
                    from["hour"].as_int() == tm.tm_hour && from["minute"].as_int() == tm.tm_min &&
                    from["second"].as_int() == tm.tm_sec)
                    return true;
            }
            return false;
        },
        seconds, 0.2);
}

OrvoWindow::OrvoWindow(Launch launch) : launch_(std::move(launch)) {
    start();
}

// Each step needs the one before it, and a failed step ends the start. A missing X server is a
// test failure only where skips are not allowed; otherwise the reason goes into skipped_. The
// records are written before the launch, so the program finds them when it first opens the store.
void OrvoWindow::start() {
    std::string why;
    server_ = xvfb_support::Xvfb::start(&why, launch_.screen);
    if (!server_) {
        if (orvo::testsupport::PermissionSkipsFail())
            ADD_FAILURE() << "no X server for the journey, and CI=true: " << why;
        else
            skipped_ = "no X server for the journey: " + why;
        return;
    }
    x_ = xsession::XSession::open(server_->name(), &why);
    if (!x_) {
        ADD_FAILURE() << why;
        return;
    }
    if (!writeStore(launch_, docs_.path(), &why)) {
        ADD_FAILURE() << why;
        return;
    }
    launchProgram();
}

// Ends the running program and starts it again on the same Documents folder. The records are not
// written again, so the new run sees what the last one left.
void OrvoWindow::relaunch() {
    if (!x_) return;
    if (pid_ > 0) {
        EXPECT_EQ(close(), 0) << "the app did not end cleanly: " << errors();
    }
    // The old window is forgotten first, because launchProgram takes a window_ without width as
    // the sign that no window appeared.
    windowId_ = 0;
    window_ = {};
    launchProgram();
}

void OrvoWindow::launchProgram() {
    std::vector<std::string> env = {"DISPLAY=" + server_->name(),  "SDL_VIDEODRIVER=x11",
                                    "ALSOFT_DRIVERS=null",         "ORVO_DOCUMENTS=" + docs_.path(),
                                    "ORVO_IDIOM=" + launch_.idiom, "TZ=UTC"};
    env.insert(env.end(), launch_.environment.begin(), launch_.environment.end());
    // The whole environment is made before the fork: the child only execs.
    std::vector<std::string> all;
    // Takes over the parent's variables except those set above. The "=" belongs to the comparison:
    // DISPLAY=:0 is dropped in favour of the private server's, while a variable whose name merely
    // begins with DISPLAY stays.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::none_of(env.begin(), env.end(),
                         [&](const std::string& o) { return o.rfind(name + "=", 0) == 0; }))
            all.push_back(entry);
    }
    all.insert(all.end(), env.begin(), env.end());
    // These pointers lead into the strings of all, which must not change or go away before the
    // fork.
    std::vector<char*> envp;
    for (auto& e : all) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string errorsPath = work_.Path("stderr.txt");
    // O_TRUNC makes errors() report the latest launch only. O_CLOEXEC closes this descriptor at
    // the exec, while the copies that dup2 makes on 1 and 2 do not inherit the flag and stay open
    // for the program.
    const int errorsFd = ::open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Another build of the program where ORVO_JOURNEY_PROGRAM names one (to
    // see a journey fail on a build without a fix).
    const char* other = std::getenv("ORVO_JOURNEY_PROGRAM");
    const char* program = other && *other ? other : ORVO_PROGRAM;
    const char* folder = work_.path().c_str();
    // Between fork and exec the child keeps to plain system calls, since locks held by other
    // threads of the parent, such as the allocator's, would never be released in it. Status 126
    // means the folder or the outputs could not be set up, 127 that the program could not be
    // executed.
    pid_ = ::fork();
    if (pid_ == 0) {
        // The SDK writes its log files into the working folder.
        if (::chdir(folder) != 0 || errorsFd < 0 || nullFd < 0 || ::dup2(errorsFd, 2) < 0 ||
            ::dup2(nullFd, 1) < 0)
            ::_exit(126);
        char* const argv[] = {const_cast<char*>(program), nullptr};
        ::execve(program, argv, envp.data());
        ::_exit(127);
    }
    if (errorsFd >= 0) ::close(errorsFd);
    if (nullFd >= 0) ::close(nullFd);
    // The window is mapped and has drawn something.
    const bool shown = xsession::waitUntil(
        [&] {
            // A program that has already ended will show no window, so the wait stops here; the
            // missing width of window_ then reports the failure below.
            if (!running()) return true;
            auto w = x_->findWindow("Orvo");
            if (!w) return false;
            Picture p = x_->grab(w->box);
            // A mapped window that is still black does not count: some colour channel must rise
            // above 16.
            const bool drawn =
                std::any_of(p.rgb.begin(), p.rgb.end(), [](unsigned char v) { return v > 16; });
            if (drawn) {
                windowId_ = w->id;
                window_ = w->box;
            }
            return drawn;
        },
        kPatience, 0.1);
    if (!shown || window_.w == 0) {
        ADD_FAILURE() << "the app's window did not show: " << errors();
        window_ = {};
        return;
    }
    // Pixels per point, taken from the real window: a phone window 640 pixels wide gives 640 / 320
    // = 2.
    scale_ = static_cast<float>(window_.w) / widthInPoints();
}

OrvoWindow::~OrvoWindow() {
    // The picture has to be taken before close(), while there is still a window to show what went
    // wrong.
    if (::testing::Test::HasFailure() && ok()) keep("at-failure");
    if (pid_ > 0) {
        const int status = close();
        EXPECT_EQ(status, 0) << "the app did not end cleanly: " << errors();
    }
    // The session is a client of the server, so it goes first, and both outlive the program that
    // was drawing on them.
    x_.reset();
    server_.reset();
}

float OrvoWindow::widthInPoints() const {
    return launch_.idiom == "tablet" ? 768 : 320;
}
float OrvoWindow::heightInPoints() const {
    return launch_.idiom == "tablet" ? 1024 : 480;
}

// The box is relative to the window's corner, not the screen's. At scale 1.5, the points (10, 20,
// 100, 44) become the pixels (15, 30, 150, 66).
Box OrvoWindow::pixels(float x, float y, float w, float h) const {
    return {static_cast<int>(std::lround(x * scale_)), static_cast<int>(std::lround(y * scale_)),
            static_cast<int>(std::lround(w * scale_)), static_cast<int>(std::lround(h * scale_))};
}

// Takes points within the window; the X session wants screen pixels, so the window's origin is
// added after scaling.
void OrvoWindow::click(float x, float y) {
    x_->click(window_.x + static_cast<int>(std::lround(x * scale_)),
              window_.y + static_cast<int>(std::lround(y * scale_)));
}

// Positive clicks move towards the end of a list and negative ones back to its top, as
// openFromMenu uses them.
void OrvoWindow::wheel(float x, float y, int clicks) {
    x_->wheel(window_.x + static_cast<int>(std::lround(x * scale_)),
              window_.y + static_cast<int>(std::lround(y * scale_)), clicks);
}

void OrvoWindow::drag(float fromX, float fromY, float toX, float toY, int steps) {
    auto px = [&](float v, int origin) {
        return origin + static_cast<int>(std::lround(v * scale_));
    };
    x_->drag(px(fromX, window_.x), px(fromY, window_.y), px(toX, window_.x), px(toY, window_.y),
             steps);
}

void OrvoWindow::key(const std::string& keysym, const std::vector<std::string>& modifiers) {
    x_->key(keysym, modifiers);
}

void OrvoWindow::type(const std::string& utf8) {
    x_->type(utf8);
}

Picture OrvoWindow::shot() {
    return x_->grab(window_);
}

Picture OrvoWindow::shot(float x, float y, float w, float h) {
    Box b = pixels(x, y, w, h);
    b.x += window_.x;
    b.y += window_.y;
    return x_->grab(b);
}

// Hands a fresh screenshot to the condition about every 0.1 s. Without a usable window it returns
// false at once instead of using up the time.
bool OrvoWindow::waitFor(const std::function<bool(const Picture&)>& done, double seconds) {
    if (!ok()) return false;
    return xsession::waitUntil([&] { return done(shot()); }, seconds, 0.1);
}

// Waits for two successive equal pictures of the area. The first can never match, as last is still
// empty. When time runs out the latest picture is returned although it may still be changing, and
// without a usable window the result is empty.
Picture OrvoWindow::settled(float x, float y, float w, float h, double seconds) {
    Picture last;
    if (!ok()) return last;
    xsession::waitUntil(
        [&] {
            Picture now = shot(x, y, w, h);
            const bool same = now.width > 0 && now.rgb == last.rgb;
            last = std::move(now);
            return same;
        },
        seconds, 0.1);
    return last;
}

bool OrvoWindow::showsTitle(const Picture& window, const std::string& title) {
    // The title lies in the bar under the status bar, centred or, beside a
    // wide button, in the room the buttons leave, at its size or shrunk to
    // fit: each place where a run of light ink starts is tried with a box
    // as wide as the title's ink.
    const Box bar = pixels(0, 20, widthInPoints(), 44);
    // Marks the pixel columns with light ink in the middle half of the bar's height, which leaves
    // out its upper and lower edges.
    std::vector<bool> inked(static_cast<std::size_t>(std::max(0, bar.w)), false);
    for (int x = 0; x < bar.w && x + bar.x < window.width; ++x)
        for (int y = bar.y + bar.h / 4; y < bar.y + bar.h * 3 / 4 && y < window.height; ++y)
            if (screen_text::luma(window.at(bar.x + x, y)) > 160)
                inked[static_cast<std::size_t>(x)] = true;
    const int full = static_cast<int>(std::lround(20 * scale_));
    // Tries the full size first and then each smaller one down to 70 percent: at scale 1 that is
    // 20 to 14.
    for (int size = full; size >= static_cast<int>(std::ceil(full * 0.7)); --size) {
        const Picture& drawn = textPicture(title, size, true);
        const screen_text::Box ink = screen_text::ink(drawn, {0, 0, drawn.width, drawn.height});
        if (ink.w == 0) return false;
        for (int x = 1; x < bar.w; ++x) {
            // Only a column whose left neighbour is dark can begin a run, which spares the costly
            // text comparison at the other columns.
            if (!inked[static_cast<std::size_t>(x)] || inked[static_cast<std::size_t>(x - 1)])
                continue;
            // Four pixels of margin on either side of the expected ink let the comparison see
            // ground around the text.
            const Box box{bar.x + x - 4, bar.y + 2, ink.w + 8, bar.h - 4};
            // Later starts lie further right, so once the box passes the bar's end no other can
            // fit at this size.
            if (box.x + box.w > bar.x + bar.w) break;
            if (showsText(window, box, title, size, true, scratch("title.ppm"))) return true;
        }
    }
    return false;
}

// Opens a main menu row, counted from 0, and waits for the title of the screen it leads to. The
// list is scrolled to a known end first, because an earlier visit may have left it anywhere.
bool OrvoWindow::openFromMenu(int entry, const std::string& title) {
    constexpr float kRow = 61;
    constexpr int kRows = 9, kShown = 6;  // rows wholly in view at the top
    if (!waitTitle("Orvo-Pocket")) return false;
    float y = kContentTop + kRow * static_cast<float>(entry) + kRow / 2;
    if (entry > kShown) {
        wheel(160, 300, 12);  // to the end: the last row on the bottom edge
        // Here rows are counted up from the window's bottom edge. On a phone, entry 8 of 9 lies at
        // 480 - 61 + 30.5 = 449.5, the middle of the last row.
        y = heightInPoints() - kRow * static_cast<float>(kRows - entry) + kRow / 2;
    } else {
        wheel(160, 300, -12);
    }
    click(160, y);
    return waitTitle(title);
}

bool OrvoWindow::waitTitle(const std::string& title, double seconds) {
    return waitFor([&](const Picture& p) { return showsTitle(p, title); }, seconds);
}

void OrvoWindow::keep(const std::string& name) {
    if (ok()) keep(shot(), name);
}

// Saves a picture as PNG under Testing/journeys, numbered in the order taken, so that a test's
// pictures sort as a sequence: the first one ends in "-01-" and its name.
void OrvoWindow::keep(const Picture& p, const std::string& name) {
    const std::string ppm = scratch("keep.ppm");
    if (!xsession::writePpm(p, ppm)) return;
    const char* build = std::getenv("ORVO_BINARY_DIR");
    const std::string folder = std::string(build ? build : ".") + "/Testing/journeys";
    std::error_code ec;
    // An error here is not reported on its own; if the folder is missing, convert fails and the
    // expectation below tells.
    std::filesystem::create_directories(folder, ec);
    char order[12];  // any int in "%02d"
    std::snprintf(order, sizeof order, "%02d", ++kept_);
    const std::string png = folder + "/" + testName() + "-" + order + "-" + name + ".png";
    int status = -1;
    orvo::testsupport::Shell("/usr/bin/convert '" + ppm + "' '" + png + "'", &status);
    EXPECT_EQ(status, 0) << png;
}

bool OrvoWindow::running() {
    // With WNOHANG, waitpid returns 0 as long as the child lives.
    return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

// Asks the window to close, as a user does, and kills the program only if it has not ended within
// kPatience or had no window. The result is the exit status, or -1 when nothing was running, it
// had to be killed, or a signal ended it.
int OrvoWindow::close() {
    if (pid_ <= 0) return -1;
    int status = 0;
    bool ended = false;
    if (x_ && windowId_) {
        x_->closeWindow(windowId_);
        ended = xsession::waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                    kPatience, 0.1);
    }
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    // Keeps the destructor or a relaunch from waiting for, or signalling, a process id that is no
    // longer ours.
    pid_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string OrvoWindow::errors() const {
    return orvo::testsupport::ReadFile(work_.Path("stderr.txt"));
}

// ---- what a screen shows

const Picture& textPicture(const std::string& text, int pointSize, bool bold) {
    // Each text, size and weight is drawn by ImageMagick once per process, as running it for every
    // poll would be slow. Entries are never removed and a map's elements do not move, so the
    // returned references stay valid.
    static std::map<std::tuple<std::string, int, bool>, Picture> drawn;
    auto key = std::make_tuple(text, pointSize, bold);
    auto it = drawn.find(key);
    if (it == drawn.end()) {
        orvo::testsupport::TempFile scratch("orvo_text");
        it = drawn.emplace(key, screen_text::imageMagickText(text, scratch.path(), pointSize, bold))
                 .first;
    }
    return it->second;
}

namespace {

// The text's coverage of each pixel of a box, from the ground's luma to the
// luma farthest from it, drawn as black on white: text of any colour on any
// ground then compares with ImageMagick's black on white. Empty when the
// box holds no text.
// The most common luma of a picture, and the largest difference from it.
int farFromGround(const Picture& region, int* ground) {
    *ground = screen_text::backgroundLuma(region, {0, 0, region.width, region.height});
    // Distance counts in both directions, so light text on dark ground and dark text on light are
    // treated alike.
    int far = 0;
    for (int y = 0; y < region.height; ++y)
        for (int x = 0; x < region.width; ++x)
            far = std::max(far, std::abs(screen_text::luma(region.at(x, y)) - *ground));
    return far;
}

Picture coverage(const Picture& p, Box box) {
    Picture region = xsession::crop(p, box);
    if (region.width == 0) return region;
    int ground = 0;
    const int far = farFromGround(region, &ground);
    // Without this floor, the faint shades of an empty box would be stretched to full contrast and
    // look like ink.
    if (far < 48) return {};  // no text here
    for (int y = 0; y < region.height; ++y)
        for (int x = 0; x < region.width; ++x) {
            unsigned char* px =
                region.rgb.data() + (static_cast<std::size_t>(y) * region.width + x) * 3;
            // With ground 40 and text 240, far is 200; an edge pixel of 140 gets 100 * 255 / 200 =
            // 127 and is written as 128, a middle grey.
            const int cover = std::min(255, std::abs(screen_text::luma(px) - ground) * 255 / far);
            px[0] = px[1] = px[2] = static_cast<unsigned char>(255 - cover);
        }
    return region;
}

// Whether the box's text has the text's ink: as wide and as high (within
// 2 pixels and 1) and in as many glyph runs (one more or less, where two
// renderers join or part a pair of letters).
bool roughlyShows(const Picture& p, Box box, const std::string& text, int pointSize, bool bold) {
    const Picture region = coverage(p, box);
    if (region.width == 0) return false;
    const Picture& right = textPicture(text, pointSize, bold);
    const screen_text::Box a = screen_text::ink(region, {0, 0, region.width, region.height}, 128),
                           b = screen_text::ink(right, {0, 0, right.width, right.height}, 128);
    if (a.w == 0 || b.w == 0) return false;
    const int runs = static_cast<int>(screen_text::glyphs(region, a, 128).size()),
              wanted = static_cast<int>(screen_text::glyphs(right, b, 128).size());
    return std::abs(a.w - b.w) <= 2 && std::abs(a.h - b.h) <= 1 && std::abs(runs - wanted) <= 1;
}

}  // namespace

// Compares ink with ink, so the text may lie anywhere in the box. The result is 1, a complete
// mismatch, when the box holds no text or the expected text has no drawing. The last parameter is
// not used.
double textDifference(const Picture& p, Box box, const std::string& text, int pointSize, bool bold,
                      const std::string&) {
    const Picture region = coverage(p, box);
    if (region.width == 0) return 1;
    const Picture& right = textPicture(text, pointSize, bold);
    if (right.width == 0) return 1;
    return screen_text::textDifference(
        region, screen_text::ink(region, {0, 0, region.width, region.height}, 128), right,
        screen_text::ink(right, {0, 0, right.width, right.height}, 128), 128);
}

bool showsText(const Picture& p, Box box, const std::string& text, int pointSize, bool bold,
               const std::string& scratch) {
    if (text.empty()) return false;
    const double d = textDifference(p, box, text, pointSize, bold, scratch);
    if (d >= 0.1) return false;
    // A small difference alone could also come from a similar text, so the first and last letters
    // are changed in turn and each wrong text must fit worse by 0.05. If the right one scores
    // 0.04, a wrong one below 0.09 rejects the match.
    for (std::size_t at : {std::size_t{0}, text.size() - 1}) {
        std::string other = text;
        other[at] = other[at] == 'W' ? 'i' : 'W';
        if (textDifference(p, box, other, pointSize, bold, scratch) < d + 0.05) return false;
    }
    return true;
}

bool showsWholeOrEllipsized(const Picture& p, Box box, const std::string& text, int pointSize,
                            bool bold, const std::string& scratch) {
    // Labels may shrink to 70 percent: 18 points give ceil(12.6) = 13, so the sizes 18 to 13 are
    // tried.
    const int smallest = static_cast<int>(std::ceil(pointSize * 0.7));
    // A shrunk text must match glyph for glyph: by its ink alone a cut text
    // could pass for the whole one a size smaller.
    if (roughlyShows(p, box, text, pointSize, bold)) return true;
    for (int size = pointSize; size >= smallest; --size)
        if (showsText(p, box, text, size, bold, scratch)) return true;
    // The starts of the text, longest first, with the ellipsis.
    std::vector<std::size_t> starts;
    // Bytes of the form 10xxxxxx continue a UTF-8 character; leaving them out keeps a cut from
    // splitting one.
    for (std::size_t i = 1; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        std::string start = text.substr(0, *it);
        while (!start.empty() && start.back() == ' ') start.pop_back();
        if (start.empty()) continue;
        // A cut text is looked for at the smallest size only, on the rule that a label shrinks as
        // far as it may before it loses letters.
        if (textDifference(p, box, start + "\xE2\x80\xA6", smallest, bold, scratch) < 0.1)
            return true;
    }
    return false;
}

// The largest luma difference from the box's ground: 0 for a single flat colour and also for a box
// outside the picture.
int contrast(const Picture& p, Box box) {
    const Picture region = xsession::crop(p, box);
    int ground = 0;
    return region.width == 0 ? 0 : farFromGround(region, &ground);
}

// The share, from 0 to 1, of pixels whose three channels each lie within the tolerance of the
// colour; 0 for an empty crop.
double colourShare(const Picture& p, Box box, int r, int g, int b, int tolerance) {
    Picture region = xsession::crop(p, box);
    if (region.width == 0) return 0;
    std::size_t near = 0;
    for (std::size_t i = 0; i < region.rgb.size(); i += 3)
        if (std::abs(region.rgb[i] - r) <= tolerance &&
            std::abs(region.rgb[i + 1] - g) <= tolerance &&
            std::abs(region.rgb[i + 2] - b) <= tolerance)
            ++near;
    return static_cast<double>(near) / (static_cast<double>(region.rgb.size()) / 3);
}

bool plain(const Picture& p, Box box, double share) {
    Picture region = xsession::crop(p, box);
    if (region.width == 0) return false;
    // Colours are grouped in steps of 8 per channel, so slight shading does not scatter one ground
    // over many entries.
    std::map<std::array<int, 3>, int> counts;
    for (std::size_t i = 0; i < region.rgb.size(); i += 3)
        ++counts[{region.rgb[i] / 8, region.rgb[i + 1] / 8, region.rgb[i + 2] / 8}];
    auto most = std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    // The middle of the commonest group stands for its colour: group 12 covers 96 to 103 and gives
    // 100. The tolerance of 8 then accepts 92 to 108, so shades just over a group's border still
    // count.
    const std::array<int, 3> c{most->first[0] * 8 + 4, most->first[1] * 8 + 4,
                               most->first[2] * 8 + 4};
    return colourShare(p, box, c[0], c[1], c[2], 8) >= share;
}

std::array<int, 3> meanColour(const Picture& p, Box box) {
    Picture region = xsession::crop(p, box);
    std::array<long, 3> sum{};
    for (std::size_t i = 0; i < region.rgb.size(); i += 3)
        for (std::size_t k = 0; k < 3; ++k) sum[k] += region.rgb[i + k];
    // At least 1, so that an empty crop gives black instead of a division by zero.
    const long n = std::max<long>(1, static_cast<long>(region.rgb.size() / 3));
    return {static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n),
            static_cast<int>(sum[2] / n)};
}

namespace {

// The direction (radians) in which the light of a box stands off its
// middle, weighted by how far each pixel's luma lies above the box's most
// common luma; false when it stands less than a pixel off.
bool lightDirection(const Picture& p, Box box, double* angle) {
    const Picture region = xsession::crop(p, box);
    if (region.width == 0) return false;
    const int ground = screen_text::backgroundLuma(region, {0, 0, region.width, region.height});
    double sx = 0, sy = 0, sum = 0;
    for (int y = 0; y < region.height; ++y)
        for (int x = 0; x < region.width; ++x) {
            const int above = screen_text::luma(region.at(x, y)) - ground;
            // Pixels barely lighter than the ground are left out, as many of them together could
            // outweigh the spinner's bright part.
            if (above <= 24) continue;
            sx += above * (x - (region.width - 1) / 2.0);
            sy += above * (y - (region.height - 1) / 2.0);
            sum += above;
        }
    // When the light is spread evenly its centre falls near the middle, and an angle taken from
    // less than a pixel would be chance.
    if (sum == 0 || std::hypot(sx / sum, sy / sum) < 1) return false;
    *angle = std::atan2(sy, sx);
    return true;
}

}  // namespace

// Tells a turning spinner from a still or flickering one by collecting the direction of its light
// over time, rather than by any change between two pictures.
bool spinnerTurns(OrvoWindow& w, float x, float y, float width, float height, double seconds) {
    std::vector<double> seen;
    return xsession::waitUntil(
        [&] {
            double a = 0;
            const Picture shot = w.shot(x, y, width, height);
            if (!lightDirection(shot, {0, 0, shot.width, shot.height}, &a)) return false;
            seen.push_back(a);
            // The largest gap between the directions seen, round the circle.
            std::vector<double> sorted = seen;
            std::sort(sorted.begin(), sorted.end());
            // The gap across the wrap from the largest angle back to the smallest; with a single
            // direction seen it is the full circle.
            double gap = sorted.front() + 2 * M_PI - sorted.back();
            for (std::size_t i = 1; i < sorted.size(); ++i)
                gap = std::max(gap, sorted[i] - sorted[i - 1]);
            // The directions must leave no more than half the circle open. Angles -2, 0 and 2
            // leave gaps of 2, 2 and about 2.28 and pass; 0, 0.5 and 1 leave about 5.28 and do
            // not.
            return sorted.size() >= 3 && gap <= M_PI;
        },
        seconds, 0.05);
}

}  // namespace journey
