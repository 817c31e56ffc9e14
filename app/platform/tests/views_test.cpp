// The view tree: layout and drawing passes with the recording context and
// the views they reach, named animations, images from the bundle, web view
// loads, spinners and alerts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/testing/Driver.h>
#include "test_resources.h"

namespace base = orvo::base;
namespace ui = orvo::ui;
using base::Ref;
using base::String;
using orvo::testing::Driver;

namespace {

// Draws a frame around itself when selected, as a live window does.
class Framed : public ui::View {
    ORVO_OBJECT(Framed, ui::View)
public:
    using ui::View::View;
    void layoutSubviews() override { ++layouts; }
    // Counts the pass even when nothing is drawn, so a test can tell a skipped pass from one with
    // an empty recording. When selected it leaves exactly four entries, in call order: line width,
    // stroke colour, rectangle, path. The drawing test reads them by index, so a call added or
    // moved here shifts its expectations.
    void drawRect(ui::Rect) override {
        ++draws;
        if (!selected) return;
        auto* ctx = ui::currentContext();
        ctx->setLineWidth(2.0f);
        ctx->setStrokeColor(166 / 255.0f, 13 / 255.0f, 15 / 255.0f, 1);
        ctx->addRect(bounds());
        ctx->drawPath(ui::GraphicsContext::PathMode::FillStroke);
    }
    // Reached by its registered name through the animation delegate. The sender must be an
    // AnimationEvent, because the cast result is used directly to read the animation's name.
    void willStart(const base::Id& e) {
        events.push_back("start " + std::dynamic_pointer_cast<ui::AnimationEvent>(e)->name);
    }
    void didStop(const base::Id& e) {
        events.push_back("stop " + std::dynamic_pointer_cast<ui::AnimationEvent>(e)->name);
    }
    bool selected = false;
    int layouts = 0, draws = 0;
    // Shared by willStart and didStop, so the order of the entries shows the order of the
    // callbacks.
    std::vector<std::string> events;
};

// Keeps the load callbacks in arrival order. The failure text is dropped, so a test can see that a
// load failed but not why.
class Loader : public base::Object, public ui::WebViewDelegate {
public:
    void webViewDidStartLoad(ui::WebView&) override { events.push_back("start"); }
    void webViewDidFinishLoad(ui::WebView&) override { events.push_back("finish"); }
    void webViewDidFailLoad(ui::WebView&, const String&) override { events.push_back("fail"); }
    std::vector<std::string> events;
};

}  // namespace

// The strings are what animations::setDelegate is given further down. They must match these
// entries to the letter, colon included, for the callbacks to be found.
ORVO_DEFINE_CLASS(Framed, ui::View, [](base::ClassInfo& c) {
    c.action("willStart:", &Framed::willStart);
    c.action("didStop:", &Framed::didStop);
})

TEST(Views, LayoutAndDrawingRunAfterWorkAndRecordTheDrawing) {
    Driver driver;
    auto root = base::make<ui::ViewController>();
    driver.show(root);
    auto v = base::make<Framed>(ui::Rect(0, 0, 159, 153));
    root->view()->addSubview(v);
    // Neither setNeedsLayout nor setNeedsDisplay has been called yet: a view newly added to the
    // shown tree is due for one layout and one drawing by itself.
    driver.runPending();
    EXPECT_EQ(v->layouts, 1);
    EXPECT_EQ(v->draws, 1);
    EXPECT_TRUE(v->lastDrawing().entries().empty());
    // A plain field, so setting it schedules nothing. The frame gets recorded because
    // setNeedsDisplay follows.
    v->selected = true;
    v->setNeedsDisplay();
    v->setNeedsLayout();
    driver.runPending();
    EXPECT_EQ(v->layouts, 2);
    const auto& ops = v->lastDrawing().entries();
    // An assertion that ends the test, since the lines below index entries 0 to 3.
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(ops[0].op, ui::GraphicsContext::Op::LineWidth);
    EXPECT_FLOAT_EQ(ops[0].value, 2.0f);
    EXPECT_FLOAT_EQ(ops[1].color[0], 166 / 255.0f);
    EXPECT_EQ(ops[2].rect, ui::Rect(0, 0, 159, 153));
    EXPECT_EQ(ops[3].op, ui::GraphicsContext::Op::FillStrokePath);
    // The view is marked due after being hidden, so the count staying at 2 (the first pass and the
    // selected one) shows that hiding wins over a pending request.
    v->setHidden(true);
    v->setNeedsDisplay();
    driver.runPending();
    EXPECT_EQ(v->draws, 2);  // hidden views do not draw
}

namespace {

// A view that counts its passes and runs what a case gives it in them.
class Probe : public ui::View {
    ORVO_OBJECT(Probe, ui::View)
public:
    using ui::View::View;
    void layoutSubviews() override {
        ++layouts;
        // The hook is taken out of the field before it is called, so it runs once, and whatever it
        // makes due cannot trigger it again in a later layout. The count goes up first, so the
        // hook already sees this pass included.
        if (onLayout) std::exchange(onLayout, nullptr)();
    }
    void drawRect(ui::Rect) override {
        ++draws;
        if (onDraw) std::exchange(onDraw, nullptr)();
    }
    std::function<void()> onLayout, onDraw;
    int layouts = 0, draws = 0;
};

// The tree of the cases: a, its child a1 and grandchild a1x; b; c and its
// child c1.
struct Tree {
    std::map<std::string, Ref<Probe>> at;
    // Uses the map's at(), so a misspelt name throws instead of inserting a null Ref. New views go
    // in through the map itself, as the "b1" case does.
    Probe& operator[](const std::string& name) { return *at.at(name); }
};

// Both functions run before the same pass, due for layout first and drawn for display second, so
// drawn may build on what due has set up. The names they return are keys of the tree, and every
// view left out is expected to count zero.
struct PassCase {
    const char* name;
    // Makes views due after a first pass has done everything; returns the
    // views the next pass must lay out and draw (each once), others none.
    std::function<std::vector<std::string>(Tree&)> due, drawn;
};

const PassCase kPassCases[] = {
    {"a view deep in the tree",
     [](Tree& t) {
         // Its ancestors a and a1 are not listed, so reaching a1x must not lay them out as well.
         t["a1x"].setNeedsLayout();
         return std::vector<std::string>{"a1x"};
     },
     [](Tree& t) {
         t["a1x"].setNeedsDisplay();
         return std::vector<std::string>{"a1x"};
     }},
    {"views in two branches",
     [](Tree& t) {
         t["a1"].setNeedsLayout();
         t["c1"].setNeedsLayout();
         return std::vector<std::string>{"a1", "c1"};
     },
     [](Tree& t) {
         t["b"].setNeedsDisplay();
         t["c1"].setNeedsDisplay();
         return std::vector<std::string>{"b", "c1"};
     }},
    {"a view made due by an earlier sibling's pass",
     [](Tree& t) {
         t["a1x"].setNeedsLayout();
         // The request is made while the pass is already running, and c1 must still be served in
         // the same runPending. The lambda holds the tree by reference, which works because the
         // tree is a local of the test body and outlives the pass.
         t["a1x"].onLayout = [&t] { t["c1"].setNeedsLayout(); };
         return std::vector<std::string>{"a1x", "c1"};
     },
     [](Tree& t) {
         t["b"].setNeedsDisplay();
         t["b"].onDraw = [&t] { t["c1"].setNeedsDisplay(); };
         return std::vector<std::string>{"b", "c1"};
     }},
    {"a view added by its parent's layout",
     [](Tree& t) {
         t["b"].setNeedsLayout();
         // Entered in the map before the pass but given a parent only during it, so the checking
         // loop covers b1 too. It is created after the counters are reset and starts from zero on
         // its own.
         t.at["b1"] = base::make<Probe>(ui::Rect(0, 0, 10, 10));
         t["b"].onLayout = [&t] { t["b"].addSubview(t.at["b1"]); };
         return std::vector<std::string>{"b", "b1"};
     },
     [](Tree& t) {
         t["b"].setNeedsDisplay();
         // Only b is marked here. b1 is expected as well because it joins the tree during layout
         // and then needs its first drawing in that same pass.
         return std::vector<std::string>{"b", "b1"};
     }},
};

class Passes : public ::testing::TestWithParam<PassCase> {};

}  // namespace

ORVO_DEFINE_CLASS(Probe, ui::View, [](base::ClassInfo&) {})

// Layout and drawing passes reach every due view wherever it lies, in the
// pass that finds it due, and leave the others alone.
TEST_P(Passes, RunForEveryDueViewAndNoOther) {
    Driver driver;
    auto root = base::make<ui::ViewController>();
    driver.show(root);
    Tree t;
    // Returns a reference so that calls can be nested, the inner one creating the parent for the
    // outer. The map's Ref keeps the view alive behind that reference.
    auto add = [&](const std::string& name, ui::View& parent) -> Probe& {
        t.at[name] = base::make<Probe>(ui::Rect(0, 0, 50, 50));
        parent.addSubview(t.at[name]);
        return *t.at[name];
    };
    Probe& a = add("a", *root->view());
    add("a1x", add("a1", a));
    add("b", *root->view());
    add("c1", add("c", *root->view()));
    driver.runPending();
    // Sets the baseline: all six views have had their first passes, so nothing is left over to
    // blur the counts of the case.
    for (const auto& [name, v] : t.at) {
        ASSERT_EQ(v->layouts, 1) << name;
        ASSERT_EQ(v->draws, 1) << name;
    }
    for (const auto& [name, v] : t.at) v->layouts = v->draws = 0;
    // The two initialisers run left to right, due before drawn, which the "b1" case relies on.
    const std::vector<std::string> laid = GetParam().due(t), drawn = GetParam().drawn(t);
    driver.runPending();
    for (const auto& [name, v] : t.at) {
        // Membership in the list becomes the expected count. In the first case a1x must show 1
        // while a, a1, b, c and c1 show 0; a view served twice fails just as a missed one does.
        const bool l = std::find(laid.begin(), laid.end(), name) != laid.end();
        const bool d = std::find(drawn.begin(), drawn.end(), name) != drawn.end();
        EXPECT_EQ(v->layouts, l ? 1 : 0) << name << " laid out";
        EXPECT_EQ(v->draws, d ? 1 : 0) << name << " drawn";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Passes, ::testing::ValuesIn(kPassCases),
                         [](const ::testing::TestParamInfo<PassCase>& info) {
                             // gtest takes only letters, digits and underscores in a parameter
                             // name, and the labels contain spaces, so they are converted first.
                             // The results must also stay distinct.
                             return caseName(info.param.name);
                         });

TEST(Views, SubviewOrderTagsAndCoordinates) {
    Driver driver;
    auto root = base::make<ui::View>(ui::Rect(0, 0, 320, 460));
    auto a = base::make<ui::View>(ui::Rect(10, 20, 100, 100));
    auto b = base::make<ui::View>(ui::Rect(5, 5, 50, 50));
    b->setTag(1005);
    root->addSubview(a);
    a->addSubview(b);
    // A second child gives the reordering something to change; with a alone, it would be front and
    // back at once.
    root->addSubview(base::make<ui::View>());
    root->bringSubviewToFront(a.get());
    EXPECT_EQ(root->subviews().back(), a);
    root->sendSubviewToBack(a.get());
    EXPECT_EQ(root->subviews().front(), a);
    // b is a grandchild of root, so the search has to go below the direct subviews.
    EXPECT_EQ(root->viewWithTag(1005), b);
    EXPECT_EQ(root->viewWithTag(9), nullptr);
    // The origins add up along the chain: x is 1 + 5 + 10 = 16 and y is 1 + 5 + 20 = 26. The next
    // check takes the same sums back off.
    EXPECT_EQ(b->convertToWindow({1, 1}), (ui::Point{16, 26}));
    EXPECT_EQ(b->convertFromWindow({16, 26}), (ui::Point{1, 1}));
    b->removeFromSuperview();
    EXPECT_EQ(b->superview(), nullptr);
    EXPECT_TRUE(a->subviews().empty());
}

TEST(Views, NamedAnimationsFinishAtOnceOrWhenTheClockPassesTheirDuration) {
    // A fresh Driver each time round, and the log is expected to hold one entry in both rounds, so
    // animations must not carry over from one Driver to the next.
    for (bool onAdvance : {false, true}) {
        orvo::testing::LaunchOptions o;
        o.animationsFinishOnAdvance = onAdvance;
        Driver driver(o);
        auto panel = base::make<Framed>();
        ui::animations::begin("preset panel view open animation");
        ui::animations::setDuration(0.1);
        ui::animations::setDelegate(panel, "willStart:", "didStop:");
        panel->setFrame({20, 100, 281, 68});
        ui::animations::commit();
        EXPECT_EQ(panel->frame(),
                  ui::Rect(20, 100, 281, 68));  // the view holds its final frame at once
        ASSERT_EQ(ui::animations::log().size(), 1u);
        EXPECT_EQ(ui::animations::log()[0].name, "preset panel view open animation");
        EXPECT_DOUBLE_EQ(ui::animations::log()[0].duration, 0.1);
        if (onAdvance) {
            EXPECT_EQ(panel->events,
                      (std::vector<std::string>{"start preset panel view open animation"}));
            // Advancing by exactly the duration is enough to end the animation. In the other mode
            // both callbacks have already come by the time commit returns.
            driver.advance(0.1);
        }
        EXPECT_EQ(panel->events,
                  (std::vector<std::string>{"start preset panel view open animation",
                                            "stop preset panel view open animation"}));
    }
}

TEST(Views, ImagesComeFromTheBundleByName) {
    Driver driver(withTestResources());
    auto img = ui::Image::named("liveview_alarminfo_btn.png");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->size(), (ui::Size{26, 26}));
    EXPECT_TRUE(ui::Image::named("liveview_alarminfo_btn"));  // the extension may be left out
    EXPECT_EQ(ui::Image::named("missing.png"), nullptr);
    EXPECT_TRUE(base::Bundle::main().pathForResource("help", "htm").utf8().ends_with("/help.htm"));
    // A path that is not found comes back as a nil String, whereas a missing image is a null
    // pointer.
    EXPECT_TRUE(base::Bundle::main().pathForResource("paizhao", "wav").isNil());
}

TEST(Views, WebViewTellsTheStartThenTheFinishOrTheFailure) {
    Driver driver(withTestResources());
    auto loader = base::make<Loader>();
    auto web = base::make<ui::WebView>();
    web->setDelegate(loader);
    String path = base::Bundle::main().pathForResource("help", "htm");
    web->loadFileURL(ui::WebView::fileURLWithPath(path));
    EXPECT_TRUE(loader->events.empty());  // nothing before the next turn of the main loop
    driver.runPending();
    EXPECT_EQ(loader->events, (std::vector<std::string>{"start", "finish"}));
    EXPECT_EQ(web->loadedContent(), "<html>help</html>");
    web->loadFileURL(ui::WebView::fileURLWithPath("/no/such/file.htm"));
    driver.runPending();
    ASSERT_FALSE(loader->events.empty());
    // The list still holds the entries of the first load, so just the last one is compared.
    // Whether a start precedes the failure is left open.
    EXPECT_EQ(loader->events.back(), "fail");
    EXPECT_FALSE(web->isLoading());
}

TEST(Views, SpinnerHidesWhenStopped) {
    Driver driver;
    auto s = base::make<ui::ActivityIndicatorView>();
    EXPECT_TRUE(s->isHidden()) << "a stopped spinner is hidden from the start (it covers rows)";
    // Visibility follows from two things, being stopped and hiding when stopped. Changing the
    // setting takes effect at once, with no start or stop in between.
    s->setHidesWhenStopped(false);
    EXPECT_FALSE(s->isHidden());
    s->setHidesWhenStopped(true);
    EXPECT_TRUE(s->isHidden());
    s->startAnimating();
    EXPECT_FALSE(s->isHidden());
    s->stopAnimating();
    EXPECT_TRUE(s->isHidden());
    EXPECT_FALSE(s->isAnimating());
}

TEST(Views, AlertsAreShownOnTheMainThreadOnly) {
    Driver driver;
    auto alert = base::make<ui::AlertView>("Warning", "DNS failed", nullptr, "Confirm");
    bool threw = false;
    // The exception is caught inside the thread because one that escapes a std::thread ends the
    // process. The join lets threw be a plain bool: the write is finished before it is read.
    std::thread([&] {
        try {
            alert->show();
        } catch (const std::logic_error&) {
            threw = true;
        }
    }).join();
    EXPECT_TRUE(threw);
    EXPECT_TRUE(driver.alerts().empty());
    // Workers hand the alert to the main thread without waiting.
    std::thread([&] {
        // The alert is created inside the posted function, so both its construction and show()
        // happen on the main thread. That thread is blocked in join() meanwhile, so a post that
        // waited for it would never return; runPending below does the work.
        base::RunLoop::main().post(
            [] { base::make<ui::AlertView>("Warning", "DNS failed", nullptr, "Confirm")->show(); });
    }).join();
    driver.runPending();
    ASSERT_EQ(driver.alerts().size(), 1u);
    EXPECT_EQ(driver.topAlert()->title().utf8(), "Warning");
    EXPECT_EQ(driver.topAlert()->buttonTitles(), (std::vector<String>{"Confirm"}));
    driver.dismissAlert(0);
    EXPECT_TRUE(driver.alerts().empty());
}
