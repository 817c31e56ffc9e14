/*
 * Drives an application in a test the way a user would, on a virtual clock. The constructor resets
 * process-wide state (application, settings overrides, animation log) and the destructor resets it
 * again, so two Drivers must not overlap. Typical actions run pending work, check that the target
 * can be reached, hand over the input and run pending work again, so that the test sees the
 * settled result. A step that a user could not take throws DriverError.
 */
#include <orvo/testing/Driver.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>
#include <orvo/ui/Events.h>
#include <orvo/ui/Nib.h>

namespace orvo::testing {

namespace fs = std::filesystem;
using namespace orvo::ui;

Driver::Driver(LaunchOptions o) {
    auto& loop = base::RunLoop::main();
    loop.bindToCurrentThread();
    loop.drain();  // what an earlier test left behind
    auto start = base::calendar::localDate(o.start);
    // Made only after the drain, so that leftover work does not run on the new clock. A start that
    // gives no date falls back to a fixed instant, which keeps runs repeatable.
    clock_ = std::make_unique<VirtualClock>(start.value_or(base::Date{1346666400}));
    documents_ = o.documents;
    if (documents_.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "orvo-docs-XXXXXX").string();
        // mkdtemp() writes the final name over the X's in place, so it needs the string's own
        // writable buffer.
        if (!mkdtemp(tmpl.data())) throw DriverError("cannot make a Documents folder");
        documents_ = tmpl;
        // Only a folder made here is removed by the destructor; one passed in by the caller stays.
        ownDocuments_ = true;
    }
    base::SettingsTesting::clearOverrides();
    base::SettingsTesting::setOverride("documents", documents_);
    if (!o.resources.empty()) base::SettingsTesting::setOverride("resources", o.resources);
    base::reloadLocalizedStrings();
    Device::current().configure(o.idiom, o.answersIdiomQuery);
    Application::shared().reset();
    animations::clearLog();
    animations::setFinishOnAdvance(o.animationsFinishOnAdvance);
    EditMenu::shared().setMenuVisible(false);
    nib::registerPlatformClasses();
    window_ = base::make<Window>();
}

Driver::~Driver() {
    auto& loop = base::RunLoop::main();
    // The first drain runs queued work while the window and clock still exist. The second runs
    // whatever the teardown itself posted, before the clock goes.
    loop.drain();
    Application::shared().reset();
    window_.reset();
    loop.drain();
    clock_.reset();
    base::SettingsTesting::clearOverrides();
    base::reloadLocalizedStrings();
    animations::clearLog();
    animations::setFinishOnAdvance(false);
    if (ownDocuments_) {
        // With an error code, a failed removal is ignored rather than thrown out of a destructor.
        std::error_code ec;
        fs::remove_all(documents_, ec);
    }
}

Window& Driver::window() {
    // The key window may be one that the application made itself; the Driver's own window serves
    // only while there is none.
    if (auto* k = Application::shared().keyWindow()) return *k;
    return *window_;
}

void Driver::launch(const Id& delegate) {
    auto& app = Application::shared();
    app.setDelegate(delegate);
    app.finishLaunching();
    runPending();
}

void Driver::launchWithMainInterface(const String& name) {
    // The shared application is passed to the nib as its owner before launching finishes, so
    // objects from the nib are in place when finishLaunching() runs.
    auto top = nib::load(name, Application::sharedRef());
    (void)top;
    Application::shared().finishLaunching();
    runPending();
}

void Driver::show(const Ref<ViewController>& controller) {
    auto v = controller->view();
    v->setFrame(Application::shared().applicationFrame());
    window_->addSubview(v);
    window_->makeKeyAndVisible();
    runPending();
}

Ref<View> Driver::viewWithTag(int tag, const Ref<View>& root) {
    runPending();
    // A null root means a search of the whole current window.
    View& from = root ? *root : window();
    auto v = from.viewWithTag(tag);
    if (!v) throw DriverError("no view with tag " + std::to_string(tag));
    return v;
}

namespace {
// Searches depth first, a view before its subviews, and returns the first match. A hidden view
// ends the search of its whole branch, since nothing below it can be seen.
Ref<View> findText(View& v, const String& text) {
    if (!v.isHidden()) {
        String shown;
        if (auto* l = dynamic_cast<Label*>(&v)) shown = l->text();
        if (auto* b = dynamic_cast<Button*>(&v)) shown = b->currentTitle();
        if (auto* f = dynamic_cast<TextField*>(&v)) shown = f->displayedText();
        if (shown.isEqual(text)) return std::static_pointer_cast<View>(v.self());
        for (const auto& s : v.subviews())
            if (auto r = findText(*s, text)) return r;
    }
    return nullptr;
}
}  // namespace

Ref<View> Driver::viewWithText(const String& text) {
    runPending();
    auto v = findText(window(), text);
    if (!v) throw DriverError("no visible view shows \"" + text.utf8() + "\"");
    return v;
}

// Alerts are checked first because one blocks every view, whatever the state of the view itself.
// This does not look for other views lying on top; requireReachableAt() adds that.
void Driver::requireReachable(const View& view) const {
    if (!Application::shared().visibleAlerts().empty())
        throw DriverError("an alert covers the screen: \"" + topAlert()->message().utf8() + "\"");
    if (!view.takesTouches())
        throw DriverError(view.className() + " is hidden, off screen or takes no touches");
    if (auto* c = dynamic_cast<const Control*>(&view); c && !c->isEnabled())
        throw DriverError(view.className() + " is disabled");
}

// What a finger at the point lands on: a control must take the touch itself
// (a label or image view over it would), any other view or something inside it.
void Driver::requireReachableAt(const View& view, Point at) const {
    requireReachable(view);
    Window* w = view.window();
    // The hit test only applies inside the key window. A view elsewhere, or a point outside the
    // window's bounds, passes on the checks above alone.
    if (!w || !w->isKeyWindow()) return;
    const Point p = view.convertToWindow(at);
    if (!Rect(0, 0, w->frame().width(), w->frame().height()).contains(p)) return;
    auto hit = events::hitTest(*w, p);
    const bool control = dynamic_cast<const Control*>(&view) != nullptr;
    // A touch on a plain view may land on a child and still count, but a button with a label on
    // top fails because the hit is the label. This holds even if the label is the button's own
    // descendant.
    if (hit.get() == &view || (!control && hit && hit->isDescendantOf(&view))) return;
    throw DriverError(view.className() + " is covered there by " +
                      (hit ? hit->className() : std::string("nothing that takes touches")));
}

void Driver::tap(const Ref<View>& view) {
    // The middle in the view's own coordinates: a view of 100 x 40 is tapped at (50, 20), wherever
    // it lies in the window.
    tap(view, {view->frame().width() / 2, view->frame().height() / 2});
}

void Driver::tap(const Ref<View>& view, Point at) {
    runPending();
    requireReachableAt(*view, at);
    // Converted only after the pending work has run, since that may move the view.
    const Point p = view->convertToWindow(at);
    events::Finger finger;
    finger.down(view, p);
    finger.up(p);
    runPending();
}

// touchDown(), dragOut() and liftFinger() are the parts of one press, called in that order, with
// dragOut() optional. Only the first checks reachability: once the finger is down, the control
// keeps the touch even if something covers it.
void Driver::touchDown(const Ref<Control>& c) {
    runPending();
    requireReachableAt(*c, {c->frame().width() / 2, c->frame().height() / 2});
    c->userTouchDown();
    runPending();
}

void Driver::dragOut(const Ref<Control>& c) {
    c->userDragExit();
    runPending();
}

void Driver::liftFinger(const Ref<Control>& c, bool inside) {
    c->userTouchUp(inside);
    runPending();
}

void Driver::drag(Point from, Point to, int steps) {
    runPending();
    if (!Application::shared().visibleAlerts().empty())
        throw DriverError("an alert covers the screen: \"" + topAlert()->message().utf8() + "\"");
    events::Finger finger;
    // The view under the starting point gets the touch; the finger then stays down through all the
    // moves.
    finger.down(events::hitTest(window(), from), from);
    runPending();
    // At least one move is made, which also keeps the division below from having a zero divisor.
    steps = std::max(1, steps);
    for (int i = 1; i <= steps; ++i) {
        // From x = 0 to x = 100 in 4 steps the finger stops at 25, 50, 75 and 100. The last move
        // thus already reaches the end point before the finger lifts, and pending work runs after
        // each one so that the application can react in between.
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        finger.move({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
        runPending();
    }
    finger.up(to);
    runPending();
}

void Driver::touchesBegan(const Ref<View>& view, const std::vector<Point>& points) {
    runPending();
    // Only the start of a touch is checked; moves and ends go to the same view without a check, as
    // they continue a touch already accepted.
    requireReachable(*view);
    events::sendTouches(view, points, Touch::Phase::Began, 1);
    runPending();
}

void Driver::touchesMoved(const Ref<View>& view, const std::vector<Point>& points) {
    events::sendTouches(view, points, Touch::Phase::Moved, 0);
    runPending();
}

void Driver::touchesEnded(const Ref<View>& view, const std::vector<Point>& points, int tapCount) {
    events::sendTouches(view, points, Touch::Phase::Ended, tapCount);
    runPending();
}

namespace {
void focus(Driver& d, const Ref<TextField>& f) {
    // A field already being edited is not tapped again. The second check catches a field that was
    // tapped but refused to become first responder, before any text is sent to the wrong place.
    if (!f->isFirstResponder()) d.tap(f);
    if (!f->isFirstResponder()) throw DriverError("the text field does not take the keyboard");
}
}  // namespace

void Driver::type(const Ref<TextField>& field, const String& text) {
    focus(*this, field);
    // The callback lets pending work run in the course of the typing, whereas paste() inserts the
    // whole text in one call.
    events::typeText(text, [this] { runPending(); });
}

void Driver::paste(const Ref<TextField>& field, const String& text) {
    focus(*this, field);
    field->userInsert(text);
    runPending();
}

void Driver::replaceSelection(const Ref<TextField>& field, base::Range range, const String& text) {
    focus(*this, field);
    // Set after focus() and directly before the insertion, with no pending work run in between
    // that could change the selection.
    field->setSelectedRange(range);
    field->userInsert(text);
    runPending();
}

void Driver::deleteBackward(const Ref<TextField>& field) {
    focus(*this, field);
    events::deleteBackward();
    runPending();
}

void Driver::pressReturn(const Ref<TextField>& field) {
    focus(*this, field);
    events::pressReturn();
    runPending();
}

void Driver::hideKeyboard() {
    if (!keyboard::isShown()) throw DriverError("no keyboard is shown");
    if (auto* r = Application::shared().firstResponder()) r->resignFirstResponder();
    runPending();
}

std::vector<std::string> Driver::showEditMenu(const Ref<View>& view) {
    runPending();
    requireReachable(*view);
    auto offered = EditMenu::shared().userShow(*view);
    runPending();
    return offered;
}

void Driver::toggle(const Ref<Switch>& s) {
    tap(s);
}

void Driver::slide(const Ref<Slider>& slider, float value) {
    runPending();
    requireReachable(*slider);
    // A whole press without a break: pending work runs only after the finger is up, so handlers
    // that post work see the final value.
    slider->userTouchDown();
    slider->userSlide(value);
    slider->userTouchUp(true);
    runPending();
}

void Driver::selectSegment(const Ref<SegmentedControl>& c, int index) {
    runPending();
    requireReachable(*c);
    c->userSelect(index);
    runPending();
}

void Driver::pickRow(const Ref<PickerView>& picker, int row, int component) {
    runPending();
    requireReachable(*picker);
    // Rows count from 0, so a component with 3 rows accepts 0 to 2.
    if (row < 0 || row >= picker->numberOfRowsInComponent(component))
        throw DriverError("the picker has no such row");
    picker->userSelectRow(row, component);
    runPending();
}

void Driver::pickDate(const Ref<DatePicker>& picker, base::Date date) {
    runPending();
    requireReachable(*picker);
    picker->userPickDate(date);
    runPending();
}

Ref<TableViewCell> Driver::cell(const Ref<TableView>& table, IndexPath path) {
    runPending();
    // The section is tested first, so the table is never asked for the rows of a section past its
    // end. With 2 sections, section 2 already throws.
    if (path.section >= table->numberOfSections() ||
        path.row >= table->numberOfRowsInSection(path.section))
        throw DriverError("the table has no row " + std::to_string(path.section) + "." +
                          std::to_string(path.row));
    // The table has a cell only for a row on screen, so a missing one is scrolled to without
    // animation and asked for again.
    if (!table->cellForRowAtIndexPath(path)) table->scrollToRowAtIndexPath(path, false);
    auto c = table->cellForRowAtIndexPath(path);
    if (!c) throw DriverError("the row does not come on screen");
    return c;
}

void Driver::selectRow(const Ref<TableView>& table, IndexPath path) {
    // cell() also scrolls the row into view, so a row far down the table can be selected without
    // scrolling first.
    auto c = cell(table, path);
    requireReachable(*c);
    table->userSelectRow(path);
    runPending();
}

void Driver::tapAccessory(const Ref<TableView>& table, IndexPath path) {
    auto c = cell(table, path);
    requireReachable(*c);
    if (c->accessoryType() != CellAccessory::DetailDisclosureButton)
        throw DriverError("the row has no detail button");
    table->userTapAccessory(path);
    runPending();
}

void Driver::swipeDelete(const Ref<TableView>& table, IndexPath path) {
    auto c = cell(table, path);
    requireReachable(*c);
    // Deletion takes two steps, as for a user: the swipe brings up the delete control, pending
    // work lets it appear, and an ordinary tap with its full reachability check presses it.
    if (!table->userSwipeRow(path)) throw DriverError("the row offers no deletion");
    runPending();
    auto control = table->deleteControl();
    if (!control) throw DriverError("the row shows no delete control");
    tap(control);
}

namespace {
Ref<NavigationController> findNav(View& v) {
    // A view without a controller gives a null pointer, which the cast passes on as null. As
    // parents come before children, an outer navigation controller is found before one nested
    // inside it.
    if (auto* c = dynamic_cast<NavigationController*>(v.viewController()))
        return c->selfAs<NavigationController>();
    for (const auto& s : v.subviews())
        if (auto n = findNav(*s)) return n;
    return nullptr;
}
}  // namespace

Ref<NavigationController> Driver::navigation() {
    auto n = findNav(window());
    if (!n) throw DriverError("the window shows no navigation controller");
    return n;
}

Ref<ViewController> Driver::topController() {
    return navigation()->topViewController();
}

void Driver::tapBack() {
    // Work still queued may change the screen, so it runs before the navigation controller is
    // looked up and its bar inspected.
    runPending();
    auto nav = navigation();
    if (!Application::shared().visibleAlerts().empty())
        throw DriverError("an alert covers the screen");
    if (nav->isNavigationBarHidden()) throw DriverError("the navigation bar is hidden");
    if (nav->backButtonTitle().isNil()) throw DriverError("the top screen shows no back button");
    nav->popViewControllerAnimated(true);
    runPending();
}

namespace {
// Bar button items are not views, so the reachability checks for views do not apply; presence,
// enabled state and alerts are checked here instead.
void tapItem(Driver& d, const Ref<BarButtonItem>& item) {
    if (!item) throw DriverError("no such bar button");
    if (!item->isEnabled()) throw DriverError("the bar button is disabled");
    if (!Application::shared().visibleAlerts().empty())
        throw DriverError("an alert covers the screen");
    item->userTap();
    d.runPending();
}
}  // namespace

void Driver::tapRightBarButton() {
    auto nav = navigation();
    if (nav->isNavigationBarHidden()) throw DriverError("the navigation bar is hidden");
    tapItem(*this, nav->topViewController()->navigationItem()->rightBarButtonItem);
}

void Driver::tapLeftBarButton() {
    auto nav = navigation();
    if (nav->isNavigationBarHidden()) throw DriverError("the navigation bar is hidden");
    tapItem(*this, nav->topViewController()->navigationItem()->leftBarButtonItem);
}

std::vector<Ref<AlertView>> Driver::alerts() const {
    return Application::shared().visibleAlerts();
}

Ref<AlertView> Driver::topAlert() const {
    auto& a = Application::shared().visibleAlerts();
    // The last alert in the list counts as the one on top; null when there is none.
    return a.empty() ? nullptr : a.back();
}

void Driver::dismissAlert(int buttonIndex) {
    auto a = topAlert();
    if (!a) throw DriverError("no alert is shown");
    // Negative values are ruled out before the cast, which would turn -1 into a huge index. An
    // alert with 2 buttons accepts 0 and 1.
    if (buttonIndex < 0 || static_cast<std::size_t>(buttonIndex) >= a->buttonTitles().size())
        throw DriverError("the alert has no such button");
    a->dismissWithClickedButtonIndex(buttonIndex, true);
    runPending();
}

bool Driver::runUntil(const std::function<bool()>& condition, double virtualTimeout) {
    bool ok = base::RunLoop::main().runUntil(condition, virtualTimeout);
    // The display pass runs whether or not the condition was met, so views are up to date even
    // after a timeout.
    Application::shared().displayPass();
    return ok;
}

// The limit here is in real seconds, unlike the virtual time of runUntil().
bool Driver::waitFor(const std::function<bool()>& condition, double realSeconds) {
    bool ok = base::RunLoop::main().runWhileWaiting(condition, realSeconds);
    Application::shared().displayPass();
    return ok;
}

void Driver::advance(double seconds) {
    // The target is fixed before the loop runs: at 10 s, advancing by 2.5 waits for 12.5. Timers
    // firing on the way do not shift it.
    double until = base::Clock::monotonic() + seconds;
    runUntil([until] { return base::Clock::monotonic() >= until; }, seconds);
    runPending();  // what fell due at the end
}

void Driver::runPending() {
    // Queued work comes first, since it may change views that the display pass then brings up to
    // date.
    base::RunLoop::main().drain();
    Application::shared().displayPass();
}

void Driver::rotate(Orientation o) {
    Application::shared().deviceOrientationChanged(o);
    runPending();
}

void Driver::memoryWarning() {
    Application::shared().memoryWarning();
    runPending();
}

void Driver::enterBackground() {
    Application::shared().enterBackground();
    runPending();
}

void Driver::enterForeground() {
    Application::shared().enterForeground();
    runPending();
}

void Driver::terminate() {
    Application::shared().terminate();
    runPending();
}

}  // namespace orvo::testing
