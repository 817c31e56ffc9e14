// Text fields, the keystroke filter, the first responder, the keyboard and
// its notifications, buttons and the edit menu.
#include <gtest/gtest.h>

#include <orvo/base/Notification.h>
#include <orvo/testing/Driver.h>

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
