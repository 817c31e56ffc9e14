// The app program on screen: under a private X server it opens a window of
// its idiom's size; a first run shows the registration screen, and after a
// registration typed and tapped through the window the main menu shows its
// entries (screenshots of both menus are kept in Testing/ of the build
// tree, and their labels are compared glyph by glyph with ImageMagick's
// rendering); without a display the program runs headless and says so.
#include <SDL2/SDL.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "MainMenuController.h"
#include "MainMenuControlleriPad.h"
#include "MenuCustomCell.h"
#include "RegViewController.h"
#include <orvo/ui/SdlBackend.h>
#include <testsupport/ScreenText.h>
#include <testsupport/SdlEvents.h>
#include <testsupport/AppShell.h>
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>
#include <testsupport/Xvfb.h>

using namespace shelltest;
using Picture = xvfb_support::Xvfb::Picture;
using screen_text::Box;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

template <class Pred>
bool waitReal(Pred pred, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

// The app program as a child process in a folder of its own (the SDK's log
// folder "./"), with more environment, its standard error in a file.
class Program {
public:
    Program(const std::string& environment, const orvo::testsupport::TempDir& work)
        : errors_(work.Path("stderr.txt")) {
        const std::string command = "cd '" + work.path() + "' && exec env " + environment + " '" +
                                    std::string(ORVO_PROGRAM) + "' 2>'" + errors_ + "'";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Program() {
        if (pid_ > 0) stop();
    }
    std::string errors() const { return readFile(errors_); }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // SIGTERM, as a system ends an app; the exit status (-1 when it had to be killed).
    int stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const bool ended = waitReal([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 30);
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::string errors_;
    pid_t pid_ = -1;
};

TEST(OrvoProgram, WithoutADisplayItRunsHeadlessAndSaysSo) {
    orvo::testsupport::TempDir docs("orvo_docs"), work("orvo_work");
    Program app("-u DISPLAY ALSOFT_DRIVERS=null ORVO_DOCUMENTS='" + docs.path() + "'", work);
    EXPECT_TRUE(waitReal(
        [&] { return app.errors().find("running headless: no X display") != std::string::npos; },
        30))
        << app.errors();
    // The start-up opened the store in the Documents folder.
    EXPECT_TRUE(waitReal([&] { return std::filesystem::exists(docs.Path("database.zan")); }, 30));
    EXPECT_TRUE(app.running());
    EXPECT_EQ(app.stop(), 0) << app.errors();
}

// The size of the window named "Orvo" on the display, or 0x0.
std::pair<int, int> windowSize(const std::string& display) {
    int status = -1;
    const std::string info = orvo::testsupport::Shell(
        "xwininfo -display " + display + " -name Orvo 2>/dev/null", &status);
    if (status != 0) return {0, 0};
    auto field = [&](const std::string& name) {
        const auto at = info.find(name);
        return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + name.size());
    };
    return {field("Width:"), field("Height:")};
}

TEST(OrvoProgram, OpensAWindowOfItsIdiomsSize) {
    std::unique_ptr<xvfb_support::Xvfb> server;
    ORVO_START_XVFB(server);
    struct Row {
        const char* idiom;
        int width, height;
    } rows[] = {{"phone", 320, 480}, {"tablet", 768, 1024}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.idiom);
        orvo::testsupport::TempDir docs("orvo_docs"), work("orvo_work");
        Program app("DISPLAY=" + server->name() +
                        " SDL_VIDEODRIVER=x11 ALSOFT_DRIVERS=null ORVO_IDIOM=" + r.idiom +
                        " ORVO_DOCUMENTS='" + docs.path() + "'",
                    work);
        std::pair<int, int> size;
        EXPECT_TRUE(waitReal(
            [&] {
                size = windowSize(server->name());
                return size.first > 0;
            },
            30))
            << app.errors();
        EXPECT_EQ(size, std::make_pair(r.width, r.height));
        EXPECT_EQ(app.errors().find("headless"), std::string::npos) << app.errors();
        EXPECT_EQ(app.stop(), 0) << app.errors();
    }
}

// ---- a first run in a window, in a child process with the display

class FirstRun : public ::testing::TestWithParam<ui::Idiom> {
protected:
    void start() {
        app_ = std::make_unique<App>(GetParam());
        std::string why;
        backend_ = ui::SdlBackend::open(&why);
        ASSERT_TRUE(backend_) << why;
        backend_->install(0);
        delegate_ = app_->launch();
        ASSERT_TRUE(delegate_);
        ASSERT_NE(backend_->windowId(), 0u);
        SDL_GetWindowPosition(SDL_GetWindowFromID(backend_->windowId()), &wx_, &wy_);
    }
    void TearDown() override {
        delegate_.reset();
        backend_.reset();
        app_.reset();
    }
    void pump() {
        backend_->pumpEvents();
        app_->driver.runPending();
    }
    void tapOn(const ui::View& v) {
        ui::Point c = v.convertToWindow({v.frame().width() / 2, v.frame().height() / 2});
        sdl_events::click(backend_->windowId(), static_cast<int>(c.x * backend_->scale()),
                          static_cast<int>(c.y * backend_->scale()));
        pump();
    }
    void type(const char* text) {
        for (const char* p = text; *p; ++p) {
            const char one[2] = {*p, 0};
            sdl_events::typed(backend_->windowId(), one);
        }
        sdl_events::key(backend_->windowId(), SDLK_RETURN);
        pump();
    }
    Box onScreen(const ui::View& v) const {
        ui::Point o = v.convertToWindow({0, 0});
        const float s = backend_->scale();
        return {wx_ + static_cast<int>(std::lround(o.x * s)),
                wy_ + static_cast<int>(std::lround(o.y * s)),
                static_cast<int>(v.frame().width() * s), static_cast<int>(v.frame().height() * s)};
    }
    Ref<ui::ViewController> top() const {
        return delegate_->ovroNavViewController()->topViewController();
    }
    // The label shows its own text in the screenshot: its glyphs match
    // ImageMagick's rendering of the text, and not of the text with one
    // letter changed. Two renderers of one font differ in a few edge pixels
    // per glyph.
    void expectShows(const Picture& shot, const ui::Label& label, int size, bool bold) {
        const std::string text = label.text().utf8();
        ASSERT_FALSE(text.empty());
        const double d = screen_text::differenceFromText(shot, onScreen(label), text,
                                                         dir_.Path("text.ppm"), size, bold);
        EXPECT_LT(d, 0.1) << "\"" << text << "\" is not what the label shows";
        for (std::size_t at : {std::size_t{0}, text.size() - 1}) {
            std::string other = text;
            other[at] = other[at] == 'o' ? 'e' : 'o';
            EXPECT_GT(screen_text::differenceFromText(shot, onScreen(label), other,
                                                      dir_.Path("text.ppm"), size, bold),
                      d + 0.05)
                << text << " told from " << other;
        }
    }
    Picture screenshot(const std::string& name) {
        return xvfb_support::settledScreenshot(dir_.Path(name));
    }
    void keep(const std::string& ppm, const std::string& name) {
        xvfb_support::keepInTesting(ppm, name);
    }

    std::unique_ptr<App> app_;
    std::unique_ptr<ui::SdlBackend> backend_;
    Ref<app::OrvoAppDelegate> delegate_;
    orvo::testsupport::TempDir dir_{"orvo_window"};
    int wx_ = 0, wy_ = 0;
};

TEST_P(FirstRun, RegistrationInTheWindowThenTheMainMenu) {
    const bool tablet = GetParam() == ui::Idiom::Tablet;
    if (!xvfb_support::inChild()) {
        std::unique_ptr<xvfb_support::Xvfb> server;
        ORVO_START_XVFB(server);
        xvfb_support::runThisTestInChild("DISPLAY=" + server->name() +
                                         " SDL_VIDEODRIVER=x11 ALSOFT_DRIVERS=null");
        return;
    }
    start();
    auto reg = std::dynamic_pointer_cast<app::RegViewController>(top());
    ASSERT_TRUE(reg) << top()->className();
    Picture shot = screenshot("registration.ppm");
    ASSERT_GT(shot.width, 0);
    expectShows(shot, *reg->m_nameLabel, tablet ? 22 : 15, false);
    expectShows(shot, *reg->m_passwordLabel, tablet ? 22 : 15, false);

    // The name, the password and its confirmation, each ended with the
    // return key; in the window (a hardware keyboard) the last return
    // registers, as the button does.
    tapOn(*reg->m_nameField);
    type("owner");
    type("Secret_77");
    type("Secret_77");
    EXPECT_EQ(reg->m_nameField->text().utf8(), "owner");
    ASSERT_TRUE(app_->driver.alerts().empty()) << alertTexts(app_->driver)[0];
    EXPECT_EQ(top()->className(), tablet ? "MainMenuControlleriPad" : "MainMenuController");

    shot = screenshot("menu.ppm");
    ASSERT_GT(shot.width, 0);
    keep(dir_.Path("menu.ppm"), tablet ? "orvo-menu-tablet.png" : "orvo-menu-phone.png");
    std::vector<Ref<ui::Label>> labels;
    if (tablet) {
        auto menu = std::dynamic_pointer_cast<app::MainMenuControlleriPad>(top());
        labels = {menu->m_realPlayMenuLabel,      menu->m_playBackMenuLabel,
                  menu->m_deviceListMenuLabel,    menu->m_favoriteListMenuLabel,
                  menu->m_deviceChannelMenuLabel, menu->m_alarmMenuLabel,
                  menu->m_localConfigMenuLabel,   menu->m_accoutConfigMenuLabel,
                  menu->m_aboutMenuLabel};
    } else {
        auto menu = std::dynamic_pointer_cast<app::MainMenuController>(top());
        // The rows that fit on the screen.
        for (int row = 0; row < 6; ++row) {
            auto cell = std::dynamic_pointer_cast<app::MenuCustomCell>(
                app_->driver.cell(menu->tableView(), {0, row}));
            ASSERT_TRUE(cell);
            labels.push_back(cell->titleLabel);
        }
    }
    const char* titles[] = {"Live Preview", "Playback",        "Devices",
                            "Favorites",    "Channel Config",  "Alarm Management",
                            "Local Config", "Account Setting", "About"};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        ASSERT_TRUE(labels[i]);
        EXPECT_EQ(labels[i]->text().utf8(), titles[i]);
        expectShows(shot, *labels[i], tablet ? 19 : 18, true);
    }
}

INSTANTIATE_TEST_SUITE_P(Idioms, FirstRun, ::testing::Values(ui::Idiom::Phone, ui::Idiom::Tablet),
                         [](const auto& info) {
                             return info.param == ui::Idiom::Tablet ? "Tablet" : "Phone";
                         });

}  // namespace
