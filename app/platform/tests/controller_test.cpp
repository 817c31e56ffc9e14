// View controllers and navigation: the life-cycle order on push, pop and
// covering, loading once, rotation, navigation items and the back button.
#include <gtest/gtest.h>

#include <orvo/base/RunLoop.h>
#include <orvo/testing/Driver.h>

namespace base = orvo::base;
namespace ui = orvo::ui;
using base::Ref;
using base::String;
using orvo::testing::Driver;
using orvo::testing::DriverError;

namespace {

// Every controller in a test writes to this one log, so it shows how the calls of two controllers
// interleave and not just the order within one.
std::vector<std::string> gLog;

// A controller that logs its life-cycle calls under its own name, so an expected sequence reads as
// "A.viewDidLoad", "B.viewWillAppear" and so on. It also notes which controller was on top of the
// stack during its latest "will" call.
class Screen : public ui::ViewController {
public:
    explicit Screen(std::string name) : name_(std::move(name)) {}
    void loadView() override {
        gLog.push_back(name_ + ".loadView");
        // The base class still has to provide the view; the override only adds the log entry ahead
        // of it.
        ViewController::loadView();
    }
    void viewDidLoad() override { gLog.push_back(name_ + ".viewDidLoad"); }
    void viewWillAppear(bool a) override {
        // Of the appearance calls only this one logs its flag, so an animated push differs from a
        // plain one in a single entry of the expected list.
        gLog.push_back(name_ + ".viewWillAppear" + (a ? "(animated)" : ""));
        // The stack already shows where the navigation is going.
        if (auto nav = navigationController()) topAtWill = nav->topViewController().get();
    }
    void viewDidAppear(bool) override { gLog.push_back(name_ + ".viewDidAppear"); }
    void viewWillDisappear(bool) override {
        gLog.push_back(name_ + ".viewWillDisappear");
        // Without a navigation controller the old value stays, so a test that finds the expected
        // pointer here also knows that the controller was still in its stack at that moment.
        if (auto nav = navigationController()) topAtWill = nav->topViewController().get();
    }
    void viewDidDisappear(bool) override { gLog.push_back(name_ + ".viewDidDisappear"); }
    // False unless a test sets it, so a screen refuses rotation by default.
    bool shouldAutorotateToInterfaceOrientation(ui::Orientation) override { return rotates; }
    void willRotateToInterfaceOrientation(ui::Orientation, double) override {
        gLog.push_back(name_ + ".willRotate");
    }
    // Checked inside the call, since the point is what holds while it runs: the controller already
    // reports the new orientation, and the duration handed over is 0.3.
    void willAnimateRotationToInterfaceOrientation(ui::Orientation o, double d) override {
        gLog.push_back(name_ + ".willAnimateRotation");
        EXPECT_EQ(interfaceOrientation(), o);
        EXPECT_DOUBLE_EQ(d, 0.3);
    }
    void didRotateFromInterfaceOrientation(ui::Orientation) override {
        gLog.push_back(name_ + ".didRotate");
    }
    void viewDidUnload() override { gLog.push_back(name_ + ".viewDidUnload"); }
    // Kept for comparing identities only. It owns nothing and is not followed.
    ViewController* topAtWill = nullptr;
    bool rotates = false;

private:
    std::string name_;
};

// A navigation controller that logs its own appearance.
class LoggingNavigation : public ui::NavigationController {
public:
    void viewWillAppear(bool a) override {
        gLog.push_back(std::string("N.viewWillAppear") + (a ? "(animated)" : ""));
    }
    void viewDidAppear(bool) override { gLog.push_back("N.viewDidAppear"); }
    void viewWillDisappear(bool) override { gLog.push_back("N.viewWillDisappear"); }
    void viewDidDisappear(bool) override { gLog.push_back("N.viewDidDisappear"); }
};

// An object that bar buttons can send to by action name. It keeps the senders in order, so a test
// can count the calls and see which item made them.
class TapTarget : public base::Object {
    ORVO_OBJECT(TapTarget, base::Object)
public:
    void save(const base::Id& sender) { senders.push_back(sender); }
    std::vector<base::Id> senders;
};

// Starts with A as the root, already on screen, and B made but not pushed. On entry gLog holds A's
// four opening calls, so a test that looks at later ones clears it first. The driver is declared
// first and so is destroyed last, after the fixture's references to the controllers are gone.
class Navigation : public ::testing::Test {
protected:
    void SetUp() override {
        gLog.clear();
        nav = base::make<ui::NavigationController>();
        nav->pushViewController(a, false);
        driver.show(nav);
    }
    Driver driver;
    Ref<Screen> a = base::make<Screen>("A");
    Ref<Screen> b = base::make<Screen>("B");
    Ref<ui::NavigationController> nav;
};

}  // namespace

// Ties the string "save:" to the method. A button given this target and that string finds the
// method through this entry, while a name that is not registered here leads nowhere.
ORVO_DEFINE_CLASS(TapTarget, base::Object,
                  [](base::ClassInfo& c) { c.action("save:", &TapTarget::save); })

TEST_F(Navigation, RootAppearsWhenTheWindowShows) {
    EXPECT_EQ(gLog, (std::vector<std::string>{"A.loadView", "A.viewDidLoad", "A.viewWillAppear",
                                              "A.viewDidAppear"}));
}

TEST_F(Navigation, PushCoversThenPopUncovers) {
    gLog.clear();
    // The two controllers' calls interleave: both "will" calls come first, the leaving screen's
    // before the arriving one's, then both "did" calls in the same order. B's view is loaded ahead
    // of them all. Even with animation the whole sequence is complete when the push returns, as
    // the log is read straight away.
    nav->pushViewController(b, true);
    EXPECT_EQ(gLog, (std::vector<std::string>{"B.loadView", "B.viewDidLoad", "A.viewWillDisappear",
                                              "B.viewWillAppear(animated)", "A.viewDidDisappear",
                                              "B.viewDidAppear"}));
    // A recorded this in viewWillDisappear, so the stack had already changed when the first call
    // went out.
    EXPECT_EQ(a->topAtWill, b.get());
    EXPECT_EQ(b->navigationController(), nav);
    gLog.clear();
    auto popped = nav->popViewControllerAnimated(true);
    // The pop hands back the controller it removed.
    EXPECT_EQ(popped, b);
    EXPECT_EQ(gLog, (std::vector<std::string>{"B.viewWillDisappear", "A.viewWillAppear(animated)",
                                              "B.viewDidDisappear", "A.viewDidAppear"}));
    EXPECT_EQ(b->topAtWill,
              a.get());  // during its disappearance it still has its navigation controller
    // Once the pop has finished, the link to the navigation controller is cut.
    EXPECT_EQ(b->navigationController(), nullptr);
    // A second visit loads nothing again.
    gLog.clear();
    // The fixture's own reference kept B alive through the pop, and its view with it, so the log
    // has no loadView or viewDidLoad this time.
    nav->pushViewController(b, false);
    EXPECT_EQ(gLog, (std::vector<std::string>{"A.viewWillDisappear", "B.viewWillAppear",
                                              "A.viewDidDisappear", "B.viewDidAppear"}));
}

TEST_F(Navigation, PoppedControllerLosesItsNavigationSoALatePushDoesNothing) {
    nav->pushViewController(b, false);
    driver.tapBack();
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    // A worker hands its push to the main thread after the pop.
    auto late = base::make<Screen>("C");
    // A reference of its own, copied into both closures, keeps B alive until the posted work has
    // run, whatever happens to the stack meanwhile.
    base::Ref<Screen> self = b;
    // The worker does no more than post. The inner closure asks for the navigation controller when
    // it runs on the main thread, and by then the pop has made the answer null, so the push is
    // skipped.
    std::thread worker([self, late] {
        base::RunLoop::main().post([self, late] {
            if (auto n = self->navigationController()) n->pushViewController(late, true);
        });
    });
    worker.join();
    // The posted closure runs here, on the test's thread, after the join has made sure that it was
    // queued.
    driver.runPending();
    EXPECT_EQ(nav->topViewController(), a);
    // An unloaded view shows that C was not even briefly on its way to the screen.
    EXPECT_FALSE(late->isViewLoaded());
    EXPECT_THROW(driver.tapBack(), DriverError);  // the root has no back button
}

TEST_F(Navigation, AppearanceWaitsForTheTransitionWhenAnimationsRunOnAdvance) {
    // From here a transition stays open until the clock is moved, so the state between the "will"
    // and "did" calls can be looked at.
    ui::animations::setFinishOnAdvance(true);
    gLog.clear();
    nav->pushViewController(b, true);
    // The push has returned, but neither "did" call has been made yet.
    EXPECT_EQ(gLog.back(), "B.viewWillAppear(animated)");
    // Moves the clock far enough for the transition to end, which releases the two "did" calls.
    driver.advance(0.35);
    EXPECT_EQ(gLog, (std::vector<std::string>{"B.loadView", "B.viewDidLoad", "A.viewWillDisappear",
                                              "B.viewWillAppear(animated)", "A.viewDidDisappear",
                                              "B.viewDidAppear"}));
    // The switch belongs to the animations as a whole, not to this driver, so it is put back for
    // later tests. The checks above are EXPECTs, which carry on after a failure and so do not skip
    // this line.
    ui::animations::setFinishOnAdvance(false);
}

TEST_F(Navigation, PushingBeforeTheWindowShowsLoadsNothing) {
    // A second driver, because the fixture's window already shows nav, and this test needs a
    // navigation controller that has not been shown.
    Driver d2;
    gLog.clear();
    auto n = base::make<ui::NavigationController>();
    n->pushViewController(b, false);
    EXPECT_TRUE(gLog.empty());
    // Showing does the work that the push put off: load first, then appear, and without animation.
    d2.show(n);
    EXPECT_EQ(gLog, (std::vector<std::string>{"B.loadView", "B.viewDidLoad", "B.viewWillAppear",
                                              "B.viewDidAppear"}));
    // B is already in this stack, and a controller may not be in it twice. The push throws rather
    // than ignoring the duplicate.
    EXPECT_THROW(n->pushViewController(b, false), std::logic_error);
}

// A navigation controller's own appearance wraps its top controller's: its
// "will" comes before the top one's "will", its "did" before the top one's
// "did", coming and going; pushes while it is on screen are its top
// controllers' business only.
TEST(NavigationAppearance, TheNavigationControllerComesFirstThenItsTopController) {
    gLog.clear();
    Driver driver;
    auto nav = base::make<LoggingNavigation>();
    auto a = base::make<Screen>("A");
    auto b = base::make<Screen>("B");
    nav->pushViewController(a, false);
    EXPECT_TRUE(gLog.empty()) << "nothing appears off screen";
    driver.show(nav);
    // The top controller's view loads with the navigation controller's.
    EXPECT_EQ(gLog,
              (std::vector<std::string>{"A.loadView", "A.viewDidLoad", "N.viewWillAppear",
                                        "A.viewWillAppear", "N.viewDidAppear", "A.viewDidAppear"}));
    gLog.clear();
    // No "N." entry is expected: the navigation controller itself neither comes nor goes when its
    // top changes.
    nav->pushViewController(b, false);
    EXPECT_EQ(gLog, (std::vector<std::string>{"B.loadView", "B.viewDidLoad", "A.viewWillDisappear",
                                              "B.viewWillAppear", "A.viewDidDisappear",
                                              "B.viewDidAppear"}));
    gLog.clear();
    // The reference keeps the view alive while it has no superview, so the same view can be put
    // back below.
    const Ref<ui::View> view = nav->view();
    view->removeFromSuperview();
    EXPECT_EQ(gLog, (std::vector<std::string>{"N.viewWillDisappear", "B.viewWillDisappear",
                                              "N.viewDidDisappear", "B.viewDidDisappear"}));
    gLog.clear();
    // The view comes back with both controllers still loaded, so only appearance calls are logged.
    // They go to B, the top one; A, covered, hears nothing.
    driver.window().addSubview(view);
    EXPECT_EQ(gLog, (std::vector<std::string>{"N.viewWillAppear", "B.viewWillAppear",
                                              "N.viewDidAppear", "B.viewDidAppear"}));
    EXPECT_TRUE(nav->isOnScreen());
    EXPECT_TRUE(b->isOnScreen());
    EXPECT_FALSE(a->isOnScreen());
}

TEST_F(Navigation, BackButtonShowsThePreviousTitleOrItsBackItem) {
    a->setTitle("Menu");
    nav->pushViewController(b, false);
    // With no back item set, the button takes the title of the screen it leads to, here A's.
    EXPECT_EQ(nav->backButtonTitle().utf8(), "Menu");
    // The item is set on A, the screen gone back to, not on B, which shows the button. It takes
    // precedence over A's title.
    a->navigationItem()->backBarButtonItem =
        base::make<ui::BarButtonItem>(String("Back"), ui::BarButtonItem::Style::Plain, nullptr, "");
    EXPECT_EQ(nav->backButtonTitle().utf8(), "Back");
    // Hiding, by contrast, is set on B, the screen that shows the button. The title then reads as
    // nil, and there is nothing for the driver to tap.
    b->navigationItem()->setHidesBackButton(true);
    EXPECT_TRUE(nav->backButtonTitle().isNil());
    EXPECT_THROW(driver.tapBack(), DriverError);
    b->navigationItem()->setHidesBackButton(false);
    // The button is allowed again, but the bar that carries it is hidden, so a tap still finds
    // nothing.
    nav->setNavigationBarHidden(true, false);
    EXPECT_THROW(driver.tapBack(), DriverError);
}

TEST_F(Navigation, ATranslucentBarLaysTheContentUnderItAnOpaqueOneBelowIt) {
    const auto frameOfA = [&] { return a->view()->frame(); };
    // The 44 points of the bar come off the top of a 460 point area: 460 - 44 = 416. Under a
    // translucent bar the content gets all 460 from y = 0.
    EXPECT_EQ(frameOfA(), ui::Rect(0, 44, 320, 416));
    nav->navigationBar()->setBarStyle(ui::NavigationBar::Style::BlackTranslucent);
    EXPECT_EQ(frameOfA(), ui::Rect(0, 0, 320, 460));
    // Back to an opaque bar, as a screen that turned it translucent while
    // it loaded does when it appears.
    nav->navigationBar()->setBarStyle(ui::NavigationBar::Style::Black);
    EXPECT_EQ(frameOfA(), ui::Rect(0, 44, 320, 416));
}

TEST_F(Navigation, BarButtonSendsItsActionToItsTarget) {
    auto target = base::make<TapTarget>();
    auto item = base::make<ui::BarButtonItem>(String("Save"), ui::BarButtonItem::Style::Bordered,
                                              target, "save:");
    a->navigationItem()->rightBarButtonItem = item;
    driver.tapRightBarButton();
    ASSERT_EQ(target->senders.size(), 1u);
    // What the action receives is the bar button item itself.
    EXPECT_EQ(target->senders[0], item);
    a->navigationItem()->leftBarButtonItem = base::make<ui::BarButtonItem>(
        String("Cancel"), ui::BarButtonItem::Style::Bordered, target, "noSuchAction:");
    driver.tapLeftBarButton();  // a target without the action does nothing
    item->setEnabled(false);
    // A disabled item makes the driver throw instead of quietly doing nothing, and the count below
    // confirms that no action was sent.
    EXPECT_THROW(driver.tapRightBarButton(), DriverError);
    EXPECT_EQ(target->senders.size(), 1u);
}

TEST_F(Navigation, RotationAsksTheTopControllerAndTellsTheWholeStack) {
    nav->pushViewController(b, false);
    gLog.clear();
    driver.rotate(ui::Orientation::LandscapeLeft);
    // A refusal comes before any rotation call, and the status bar stays as it was.
    EXPECT_TRUE(gLog.empty());  // the top controller allows portrait only
    EXPECT_EQ(ui::Application::shared().statusBarOrientation(), ui::Orientation::Portrait);
    b->rotates = true;
    driver.rotate(ui::Orientation::LandscapeLeft);
    // The three calls go to B, in this order; A, covered, logs none.
    EXPECT_EQ(gLog,
              (std::vector<std::string>{"B.willRotate", "B.willAnimateRotation", "B.didRotate"}));
    EXPECT_EQ(b->interfaceOrientation(), ui::Orientation::LandscapeLeft);
    // In landscape the screen is 480 wide and 320 high. The status bar takes 20 points off the
    // top, which leaves 300.
    EXPECT_EQ(ui::Application::shared().applicationFrame(), ui::Rect(0, 20, 480, 300));
}

TEST_F(Navigation, MemoryWarningUnloadsCoveredViewsOnly) {
    nav->pushViewController(b, false);
    gLog.clear();
    driver.memoryWarning();
    // B is on screen and keeps its view. A is covered, so its view can be dropped and built again
    // when needed.
    EXPECT_EQ(gLog, (std::vector<std::string>{"A.viewDidUnload"}));
    EXPECT_FALSE(a->isViewLoaded());
    EXPECT_TRUE(b->isViewLoaded());
    gLog.clear();
    // Going back needs the view that was dropped, so A loads again before the first appearance
    // call. The driver's tap pops with animation.
    driver.tapBack();
    EXPECT_EQ(gLog, (std::vector<std::string>{"A.loadView", "A.viewDidLoad", "B.viewWillDisappear",
                                              "A.viewWillAppear(animated)", "B.viewDidDisappear",
                                              "A.viewDidAppear"}));
}

// The last case is the telling one: its screen is 768 by 1024 and its idiom is Tablet, yet the
// answer is no, because the query goes unanswered. The idiom is therefore not inferred from the
// screen size.
TEST(Idiom, TabletOnlyWhenTheDeviceAnswersThePadIdiom) {
    struct Case {
        ui::Idiom idiom;
        bool answers;
        bool tablet;
        ui::Size screen;
    } cases[] = {
        {ui::Idiom::Phone, true, false, {320, 480}},
        {ui::Idiom::Tablet, true, true, {768, 1024}},
        {ui::Idiom::Tablet,
         false,
         false,
         {768, 1024}},  // a device that cannot be asked counts as a phone
    };
    for (const auto& c : cases) {
        orvo::testing::LaunchOptions o;
        o.idiom = c.idiom;
        o.answersIdiomQuery = c.answers;
        // A driver for each case, launched with that case's options and gone before the next one
        // starts.
        Driver d(o);
        EXPECT_EQ(ui::isTabletIdiom(), c.tablet);
        EXPECT_EQ(ui::Device::current().screenSize(), c.screen);
    }
}
