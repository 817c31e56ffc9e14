/*
 * Keeps the app-wide state, such as the key window, first responder, keyboard, open alerts and
 * orientation, in one Application object and runs the program around it. applicationMain binds the
 * main loop, loads the interface file, tells the delegate and stays in the loop until terminate
 * stops it. displayPass is hooked in after the loop's work to lay out and draw the shown windows.
 * The alert and keyboard functions work directly on the application's fields, so they share its
 * state and its reset.
 */
#include <orvo/ui/Application.h>

#include <algorithm>
#include <atomic>
#include <csignal>

#include <orvo/base/Notification.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/ui/Nib.h>

namespace orvo::ui {

ORVO_DEFINE_CLASS(AlertView, View, [](base::ClassInfo&) {})
ORVO_DEFINE_CLASS(Application, Responder, [](base::ClassInfo& c) {
    c.outlet(
        "delegate",
        [](base::Object& self, const Id& v) {
            // Null is accepted and clears the delegate; an object of another type is refused
            // before anything is stored.
            if (v && !std::dynamic_pointer_cast<ApplicationDelegate>(v)) return false;
            static_cast<Application&>(self).setDelegate(v);
            return true;
        },
        [](const base::Object& self) -> Id {
            return static_cast<const Application&>(self).delegateObject();
        });
})

Device& Device::current() {
    static Device d;
    return d;
}

void Device::configure(Idiom idiom, bool answers) {
    idiom_ = idiom;
    answers_ = answers;
}

Size Device::screenSize() const {
    return idiom_ == Idiom::Tablet ? Size{768, 1024} : Size{320, 480};
}

bool isTabletIdiom() {
    auto& d = Device::current();
    return d.answersIdiomQuery() && d.idiom() == Idiom::Tablet;
}

// ---- alerts ----

AlertView::AlertView(const String& title, const String& message, const Id& delegate,
                     const String& cancelTitle, std::vector<String> otherTitles)
    : title_(title),
      message_(message),
      delegate_(std::dynamic_pointer_cast<AlertViewDelegate>(delegate)) {
    // Button indexes follow this order: with cancel "No" and others {"Yes"}, index 1 is "Yes";
    // with a nil cancel title, "Yes" is index 0.
    if (!cancelTitle.isNil()) buttons_.push_back(cancelTitle);
    for (auto& t : otherTitles) buttons_.push_back(std::move(t));
}

void AlertView::show() {
    if (!base::RunLoop::main().isMainThread())
        throw std::logic_error("alerts are shown on the main thread only");
    if (shown_) return;
    shown_ = true;
    Application::shared().alerts_.push_back(selfAs<AlertView>());
}

void AlertView::dismissWithClickedButtonIndex(int index, bool) {
    if (!shown_) return;
    // Leaving the list may drop the last reference, so this one keeps the alert alive through the
    // delegate call. shown_ is cleared before that call, so a dismiss from inside it returns at
    // once.
    auto keep = selfAs<AlertView>();
    shown_ = false;
    std::erase(Application::shared().alerts_, keep);
    if (auto d = delegate_.lock()) d->alertViewClickedButtonAtIndex(*this, index);
}

// ---- keyboard and edit menu ----

bool keyboard::isShown() {
    return Application::shared().keyboardShown_;
}

bool keyboard::isOnScreen() {
    return Application::shared().keyboardOnScreen_;
}

void keyboard::setOnScreen(bool onScreen) {
    auto& app = Application::shared();
    // Hiding must come before the flag changes: keyboardFor returns early once the keyboard is off
    // screen, and keyboardShown_ would stay true.
    if (!onScreen && app.keyboardShown_) app.keyboardFor(nullptr);
    app.keyboardOnScreen_ = onScreen;
}

Rect keyboard::bounds() {
    bool tablet = Device::current().idiom() == Idiom::Tablet;
    bool landscape = isLandscape(Application::shared().statusBarOrientation());
    if (tablet) return landscape ? Rect{0, 0, 1024, 352} : Rect{0, 0, 768, 264};
    return landscape ? Rect{0, 0, 480, 162} : Rect{0, 0, 320, 216};
}

EditMenu& EditMenu::shared() {
    static EditMenu m;
    return m;
}

void EditMenu::setMenuVisible(bool visible, bool) {
    visible_ = visible;
}

std::vector<std::string> EditMenu::userShow(View& view) {
    visible_ = true;
    std::vector<std::string> offered;
    for (const char* action : {"cut:", "copy:", "paste:", "select:", "selectAll:"})
        if (view.canPerformAction(action, nullptr)) offered.emplace_back(action);
    return offered;
}

// ---- application ----

Ref<Application> Application::sharedRef() {
    static Ref<Application> app = [] {
        auto a = base::make<Application>();
        // The hook looks the application up when it runs; asking for it here would re-enter the
        // static's own initialisation.
        base::RunLoop::main().setAfterWork([] { Application::shared().displayPass(); });
        return a;
    }();
    return app;
}

Application& Application::shared() {
    return *sharedRef();
}

void Application::setDelegate(const Id& d) {
    delegate_ = d;
}

ApplicationDelegate* Application::delegate() const {
    return dynamic_cast<ApplicationDelegate*>(delegate_.get());
}

Window* Application::keyWindow() const {
    return key_;
}

Rect Application::applicationFrame() const {
    Size s = Device::current().screenSize();
    // A phone in landscape swaps 320x480 to 480x320; with the status bar shown the frame is {0,
    // 20, 480, 300}.
    if (isLandscape(orientation_)) std::swap(s.width, s.height);
    float bar = statusBarHidden_ ? 0 : 20;
    return {0, bar, s.width, s.height - bar};
}

void Application::setFirstResponder(Responder* r) {
    firstResponder_ = r;
}

// Posts only on a change of state: a responder while the keyboard is shown, or null while it is
// hidden, sends nothing. The flag is set before the posts, so observers that ask isShown get the
// new state.
void Application::keyboardFor(Responder* r) {
    if (!keyboardOnScreen_) return;
    auto& center = base::NotificationCenter::defaultCenter();
    std::map<std::string, std::any> info{{keyboard::BoundsKey, keyboard::bounds()}};
    if (r && !keyboardShown_) {
        keyboardShown_ = true;
        center.post(keyboard::WillShowNotification, nullptr, info);
        center.post(keyboard::DidShowNotification, nullptr, info);
    } else if (!r && keyboardShown_) {
        keyboardShown_ = false;
        center.post(keyboard::WillHideNotification, nullptr, info);
        center.post(keyboard::DidHideNotification, nullptr, info);
    }
}

void Application::finishLaunching() {
    if (auto* d = delegate()) d->applicationDidFinishLaunching(*this);
}

void Application::terminate() {
    if (auto* d = delegate()) d->applicationWillTerminate(*this);
    base::RunLoop::main().stop();
}

void Application::enterBackground() {
    if (auto* d = delegate()) d->applicationDidEnterBackground(*this);
}

void Application::enterForeground() {
    if (auto* d = delegate()) d->applicationWillEnterForeground(*this);
}

namespace {
// Collects the outermost controllers on each branch. A controller inside a navigation controller
// is not collected itself, and the search goes on through its view's subviews.
void rootControllersOf(View* v, std::vector<ViewController*>& out) {
    if (auto* c = v->viewController(); c && !c->navigationController()) {
        out.push_back(c);
        return;
    }
    for (const auto& s : v->subviews()) rootControllersOf(s.get(), out);
}
}  // namespace

void Application::deviceOrientationChanged(Orientation o) {
    if (!key_ || o == orientation_) return;
    std::vector<ViewController*> roots;
    rootControllersOf(key_, roots);
    std::vector<Ref<base::Object>> keep;
    // A rotation step may make the view tree let go of a controller; these references keep the raw
    // pointers in roots valid to the end.
    for (auto* c : roots) keep.push_back(c->self());
    // Every root is asked before any is told, so one refusal leaves the orientation as it was and
    // sends no step.
    for (auto* c : roots)
        if (!c->rotationAuthority()->shouldAutorotateToInterfaceOrientation(o)) return;
    const double duration = 0.3;
    Orientation from = orientation_;
    for (auto* c : roots) c->rotationStep(0, o, from, duration);
    // Step 0 runs under the old orientation, steps 1 and 2 under the new one, and each step
    // reaches all roots before the next begins.
    orientation_ = o;
    for (auto* c : roots) c->rotationStep(1, o, from, duration);
    for (auto* c : roots) c->rotationStep(2, o, from, duration);
}

void Application::memoryWarning() {
    if (!key_) return;
    std::vector<ViewController*> roots;
    rootControllersOf(key_, roots);
    for (auto* c : roots) c->didReceiveMemoryWarning();
}

void Application::displayPass() {
    auto list = windows_;
    for (auto* w : list) {
        if (!w->isShown()) continue;
        w->layoutAndDisplay();
        if (sink_) sink_->windowDisplayed(*w);
    }
}

void Application::reset() {
    alerts_.clear();
    firstResponder_ = nullptr;
    keyboardShown_ = false;
    switching_ = false;
    // Releasing the delegate may destroy its windows, which take themselves off windows_, so the
    // list is cleared only afterwards.
    delegate_.reset();
    key_ = nullptr;
    windows_.clear();
    networkIndicator_ = false;
    statusBarHidden_ = false;
    orientation_ = Orientation::Portrait;
}

namespace {
std::atomic<bool> gTerminateAsked{false};
// Static: a C name in an unnamed namespace is still a global symbol.
extern "C" {
// Only sets an atomic flag, since little else may be done in a signal handler; the timer in
// applicationMain acts on it.
static void onTerminateSignal(int) {
    gTerminateAsked = true;
}
}
}  // namespace

int applicationMain(int, char**, const String& mainInterfaceFile) {
    auto& loop = base::RunLoop::main();
    loop.bindToCurrentThread();
    auto app = Application::sharedRef();
    // The "idiom" setting ("phone", the default, or "tablet") is what the
    // device answers to the idiom query; it sizes the screen and the window.
    const std::string idiom = base::Settings::shared().value("idiom");
    Device::current().configure(idiom == "tablet" ? Idiom::Tablet : Idiom::Phone, true);
    try {
        nib::load(mainInterfaceFile, app);
    } catch (const NibError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::signal(SIGINT, onTerminateSignal);
    std::signal(SIGTERM, onTerminateSignal);
    auto watch = loop.schedule(
        0.2,
        [app] {
            // exchange clears the flag as it reads it, so a request is handled once, within about
            // 0.2 seconds while the loop runs.
            if (gTerminateAsked.exchange(false)) app->terminate();
        },
        0.2);
    app->finishLaunching();
    loop.run();
    watch.cancel();
    // The delegate and the windows it holds go while the application still
    // lives: a window leaves the application's list as it goes.
    app->reset();
    return 0;
}

}  // namespace orvo::ui
