// Text fields, the keystroke filter, the first responder, the keyboard and
// its notifications, Tab and Shift+Tab between fields, buttons and the edit
// menu.
#include <gtest/gtest.h>

#include <map>

#include <orvo/base/Notification.h>
#include <orvo/testing/Driver.h>
#include <orvo/ui/Application.h>
#include <orvo/ui/Events.h>

namespace base = orvo::base;
namespace ui = orvo::ui;
using base::Range;
using base::Ref;
using base::String;
using orvo::testing::Driver;
using orvo::testing::DriverError;

namespace {

struct Call {
    Range range;
    std::string text;
    friend bool operator==(const Call&, const Call&) = default;
};
std::ostream& operator<<(std::ostream& o, const Call& c) {
    return o << "{" << c.range.location << "," << c.range.length << ",\"" << c.text << "\"}";
}

// A form that records every filter call and refuses a lone "%".
class Form : public ui::ViewController, public ui::TextFieldDelegate {
    ORVO_OBJECT(Form, ui::ViewController)
public:
    void viewDidLoad() override {
        first = base::make<ui::TextField>(ui::Rect(10, 10, 200, 30));
        second = base::make<ui::TextField>(ui::Rect(10, 50, 200, 30));
        for (auto& f : {first, second}) {
            f->setDelegate(self());
            view()->addSubview(f);
        }
        first->addTarget(self(), "next:", ui::ControlEvent::EditingDidEndOnExit);
        base::NotificationCenter::defaultCenter().addObserver(
            self(), "keyboard:", ui::keyboard::DidShowNotification);
        base::NotificationCenter::defaultCenter().addObserver(
            self(), "keyboard:", ui::keyboard::WillHideNotification);
    }
    bool textFieldShouldChangeCharacters(ui::TextField&, Range r, const String& s) override {
        calls.push_back({r, s.utf8()});
        return !(r.length == 0 && s.isEqual("%"));
    }
    void textFieldDidBeginEditing(ui::TextField& f) override {
        events.push_back(&f == first.get() ? "begin1" : "begin2");
    }
    void textFieldDidEndEditing(ui::TextField& f) override {
        events.push_back(&f == first.get() ? "end1" : "end2");
    }
    void next(const base::Id&) { second->becomeFirstResponder(); }
    void keyboard(const base::Id& n) {
        auto note = std::dynamic_pointer_cast<base::Notification>(n);
        events.push_back(note->name);
        if (auto* r = note->info<ui::Rect>(ui::keyboard::BoundsKey)) bounds = *r;
    }
    bool canPerformAction(const std::string&, const base::Id&) override {
        ui::EditMenu::shared().setMenuVisible(false);
        return true;
    }
    Ref<ui::TextField> first, second;
    std::vector<Call> calls;
    std::vector<std::string> events;
    ui::Rect bounds;
};

class Fields : public ::testing::Test {
protected:
    void SetUp() override { driver.show(form); }
    Driver driver;
    Ref<Form> form = base::make<Form>();
};

}  // namespace

ORVO_DEFINE_CLASS(Form, ui::ViewController, [](base::ClassInfo& c) {
    c.action("next:", &Form::next);
    c.action("keyboard:", &Form::keyboard);
})

TEST_F(Fields, TypingAsksTheFilterOncePerCharacter) {
    driver.type(form->first, "a%b\xF0\xA0\x80\x80");  // the last character lies outside the BMP
    EXPECT_EQ(form->calls,
              (std::vector<Call>{
                  {{0, 0}, "a"}, {{1, 0}, "%"}, {{1, 0}, "b"}, {{2, 0}, "\xF0\xA0\x80\x80"}}));
    EXPECT_EQ(form->first->text().utf8(), "ab\xF0\xA0\x80\x80");
    EXPECT_EQ(form->first->text().length(), 4u);
}

TEST_F(Fields, PasteAndSelectionReplacementAskTheFilterOnceForTheWholeChange) {
    driver.type(form->first, "abcd");
    form->calls.clear();
    driver.paste(form->first, "x%y");
    driver.replaceSelection(form->first, {1, 2}, "%");
    EXPECT_EQ(form->calls, (std::vector<Call>{{{4, 0}, "x%y"}, {{1, 2}, "%"}}));
    EXPECT_EQ(form->first->text().utf8(), "a%dx%y");  // whole-text comparisons let both through
    form->calls.clear();
    driver.deleteBackward(form->first);
    EXPECT_EQ(form->calls,
              (std::vector<Call>{{{1, 1}, ""}}));  // the cursor sat after the replacement
    EXPECT_EQ(form->first->text().utf8(), "adx%y");
}

TEST_F(Fields, DeletionTakesAWholeCharacterOutsideTheBmp) {
    driver.type(form->first, "a\xF0\xA0\x80\x80");
    form->calls.clear();
    driver.deleteBackward(form->first);
    EXPECT_EQ(form->calls, (std::vector<Call>{{{1, 2}, ""}}));
    EXPECT_EQ(form->first->text().utf8(), "a");
}

TEST_F(Fields, ReturnMovesTheFocusAndTheKeyboardStaysUp) {
    driver.tap(form->first);
    driver.pressReturn(form->first);
    EXPECT_TRUE(form->second->isFirstResponder());
    EXPECT_EQ(form->events, (std::vector<std::string>{"begin1", ui::keyboard::DidShowNotification,
                                                      "end1", "begin2"}));
    EXPECT_EQ(form->bounds, ui::Rect(0, 0, 320, 216));
    // A field without a did-end-on-exit action keeps the keyboard on return.
    driver.pressReturn(form->second);
    EXPECT_TRUE(form->second->isFirstResponder());
    driver.hideKeyboard();
    EXPECT_EQ(form->events.back(), ui::keyboard::WillHideNotification);
    EXPECT_FALSE(ui::keyboard::isShown());
    EXPECT_THROW(driver.hideKeyboard(), DriverError);
}

TEST_F(Fields, SecureEntryShowsOneDotPerCharacter) {
    form->second->setSecureTextEntry(true);
    driver.type(form->second, "80719");
    EXPECT_EQ(form->second->displayedText().utf8(), "\u25CF\u25CF\u25CF\u25CF\u25CF");
    EXPECT_EQ(form->second->text().utf8(), "80719");
}

TEST_F(Fields, EditMenuAsksTheResponderChainThatHidesIt) {
    driver.type(form->first, "text");
    auto offered = driver.showEditMenu(form->first);
    EXPECT_EQ(offered.size(), 5u);
    EXPECT_FALSE(ui::EditMenu::shared().isMenuVisible());
}

TEST_F(Fields, DisabledOrHiddenFieldsCannotBeReached) {
    form->first->setEnabled(false);
    EXPECT_THROW(driver.tap(form->first), DriverError);
    form->second->setHidden(true);
    EXPECT_THROW(driver.type(form->second, "x"), DriverError);
}

namespace {
class Presser : public base::Object {
    ORVO_OBJECT(Presser, base::Object)
public:
    void down(const base::Id&) { log.push_back("down"); }
    void out(const base::Id&) { log.push_back("out"); }
    void click(const base::Id&) { log.push_back("click"); }
    void changed(const base::Id&) { log.push_back("changed"); }
    std::vector<std::string> log;
};
}  // namespace
ORVO_DEFINE_CLASS(Presser, base::Object, [](base::ClassInfo& c) {
    c.action("down:", &Presser::down);
    c.action("out:", &Presser::out);
    c.action("click:", &Presser::click);
    c.action("changed:", &Presser::changed);
})

TEST_F(Fields, ButtonTouchDownDragOutAndTap) {
    auto p = base::make<Presser>();
    auto b = ui::Button::withType(ui::Button::Type::Custom);
    b->setFrame({0, 100, 100, 40});
    b->addTarget(p, "down:", ui::ControlEvent::TouchDown);
    b->addTarget(p, "out:", ui::ControlEvent::TouchDragExit);
    b->addTarget(p, "click:", ui::ControlEvent::TouchUpInside);
    b->setTitle("Login", ui::ControlState::Normal);
    b->setTitle("Pressed", ui::ControlState::Highlighted);
    form->view()->addSubview(b);
    driver.touchDown(b);
    EXPECT_EQ(b->currentTitle().utf8(), "Pressed");
    driver.dragOut(b);
    driver.liftFinger(b, false);
    EXPECT_EQ(p->log, (std::vector<std::string>{"down", "out"}));
    driver.tap(driver.viewWithText("Login"));
    EXPECT_EQ(p->log, (std::vector<std::string>{"down", "out", "down", "click"}));
    b->setEnabled(false);
    EXPECT_EQ(b->currentTitle().utf8(), "Login");  // no title of its own for the disabled state
    EXPECT_THROW(driver.tap(b), DriverError);
}

TEST_F(Fields, SwitchSliderAndSegmentsSendValueChanged) {
    auto p = base::make<Presser>();
    auto sw = base::make<ui::Switch>(ui::Rect(0, 150, 80, 30));
    auto slider = base::make<ui::Slider>(ui::Rect(0, 190, 200, 30));
    auto seg = base::make<ui::SegmentedControl>(std::vector<String>{"Main", "Sub"});
    seg->setFrame({0, 230, 90, 35});
    for (ui::Control* c :
         {static_cast<ui::Control*>(sw.get()), static_cast<ui::Control*>(slider.get()),
          static_cast<ui::Control*>(seg.get())})
        c->addTarget(p, "changed:", ui::ControlEvent::ValueChanged);
    form->view()->addSubview(sw);
    form->view()->addSubview(slider);
    form->view()->addSubview(seg);
    slider->setMinimumValue(1);
    slider->setMaximumValue(7);
    driver.toggle(sw);
    EXPECT_TRUE(sw->isOn());
    driver.slide(slider, 9);
    EXPECT_FLOAT_EQ(slider->value(), 7);
    driver.selectSegment(seg, 0);
    EXPECT_EQ(seg->selectedSegmentIndex(), 0);
    EXPECT_EQ(p->log.size(), 3u);
}

namespace {

// A form of five fields for Tab and Shift+Tab: "top" and "left"/"right" on
// one row, a hidden one, one inside a hidden panel, a disabled one, and
// "bottom". Added out of their places on the screen: the order is the
// screen's, top to bottom, left to right on a row.
class TabForm : public ui::ViewController {
    ORVO_OBJECT(TabForm, ui::ViewController)
public:
    void viewDidLoad() override {
        auto field = [&](const char* name, ui::Rect at, ui::View* parent) {
            auto f = base::make<ui::TextField>(at);
            f->setPlaceholder(name);
            parent->addSubview(f);
            fields[name] = f;
        };
        field("bottom", {10, 250, 200, 30}, view().get());
        field("right", {120, 50, 90, 30}, view().get());
        field("top", {10, 10, 200, 30}, view().get());
        field("left", {10, 50, 90, 30}, view().get());
        field("hidden", {10, 90, 200, 30}, view().get());
        fields["hidden"]->setHidden(true);
        auto panel = base::make<ui::View>(ui::Rect(0, 130, 320, 40));
        view()->addSubview(panel);
        field("in hidden panel", {10, 5, 200, 30}, panel.get());
        panel->setHidden(true);
        field("disabled", {10, 170, 200, 30}, view().get());
        fields["disabled"]->setEnabled(false);
    }
    // The field being edited, by name ("" for none).
    std::string editing() const {
        for (const auto& [name, f] : fields)
            if (f->isFirstResponder()) return name;
        return "";
    }
    std::map<std::string, Ref<ui::TextField>> fields;
};

}  // namespace

ORVO_DEFINE_CLASS(TabForm, ui::ViewController, [](base::ClassInfo&) {})

// Tab steps to the next field on the screen, Shift+Tab to the one before,
// each wrapping around at the ends; hidden fields (themselves or inside a
// hidden view) and disabled ones are stepped over.
TEST(FocusOrder, TabAndShiftTabStepThroughTheShownFieldsAndWrapAround) {
    struct Case {
        const char* from;  // "" for no field being edited
        bool forward;
        const char* to;
    };
    const Case cases[] = {
        // Nothing edited: Tab takes the first field, Shift+Tab the last.
        {"", true, "top"},
        {"", false, "bottom"},
        // Along the row, then over the hidden and disabled fields.
        {"top", true, "left"},
        {"left", true, "right"},
        {"right", true, "bottom"},
        // Around from the last, and from the first.
        {"bottom", true, "top"},
        {"top", false, "bottom"},
        // Back over the hidden and disabled fields, and along the row.
        {"bottom", false, "right"},
        {"right", false, "left"},
    };
    Driver driver;
    auto form = base::make<TabForm>();
    driver.show(form);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + (c.forward ? " Tab" : " Shift+Tab"));
        if (auto* r = ui::Application::shared().firstResponder()) r->resignFirstResponder();
        if (*c.from) {
            ASSERT_TRUE(form->fields[c.from]->becomeFirstResponder());
        }
        EXPECT_TRUE(ui::events::moveFocus(driver.window(), c.forward));
        EXPECT_EQ(form->editing(), c.to);
    }
}
