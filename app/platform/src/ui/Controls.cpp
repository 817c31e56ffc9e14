/*
 * Implements the standard controls together with methods that play the user's part: touches,
 * typing, wheel turns. Input methods such as userSlide and pickRow change the value and then
 * report it, through sendActionsForEvents to registered targets or to a delegate, while setters
 * such as setOn and setDate report nothing. Text fields take the focus through Application, which
 * holds one first responder and the keyboard state. Web loading runs in tasks posted to the main
 * loop. Both pickers use columnOf and settledRow to turn a point or a drag into a row.
 */
#include <orvo/ui/Controls.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <orvo/base/RunLoop.h>
#include <orvo/ui/Application.h>

namespace orvo::ui {

ORVO_DEFINE_CLASS(Control, View, [](base::ClassInfo& c) { c.factory<Control>(); })
ORVO_DEFINE_CLASS(Label, View, [](base::ClassInfo& c) { c.factory<Label>(); })
ORVO_DEFINE_CLASS(Button, Control, [](base::ClassInfo& c) { c.factory<Button>(); })
ORVO_DEFINE_CLASS(Switch, Control, [](base::ClassInfo& c) { c.factory<Switch>(); })
ORVO_DEFINE_CLASS(Slider, Control, [](base::ClassInfo& c) { c.factory<Slider>(); })
ORVO_DEFINE_CLASS(SegmentedControl, Control,
                  [](base::ClassInfo& c) { c.factory<SegmentedControl>(); })
ORVO_DEFINE_CLASS(TextField, Control, [](base::ClassInfo& c) {
    c.factory<TextField>();
    c.outlet(
        "delegate",
        [](base::Object& self, const Id& v) {
            static_cast<TextField&>(self).setDelegate(v);
            return !v || std::dynamic_pointer_cast<TextFieldDelegate>(v) != nullptr;
        },
        [](const base::Object& self) -> Id {
            return std::dynamic_pointer_cast<base::Object>(
                static_cast<const TextField&>(self).delegate());
        });
})
ORVO_DEFINE_CLASS(ImageView, View, [](base::ClassInfo& c) { c.factory<ImageView>(); })
ORVO_DEFINE_CLASS(ActivityIndicatorView, View,
                  [](base::ClassInfo& c) { c.factory<ActivityIndicatorView>(); })
ORVO_DEFINE_CLASS(ScrollView, View, [](base::ClassInfo& c) { c.factory<ScrollView>(); })
ORVO_DEFINE_CLASS(WebView, View, [](base::ClassInfo& c) {
    c.factory<WebView>();
    c.outlet(
        "delegate",
        [](base::Object& self, const Id& v) {
            static_cast<WebView&>(self).setDelegate(v);
            return !v || std::dynamic_pointer_cast<WebViewDelegate>(v) != nullptr;
        },
        [](const base::Object&) -> Id { return nullptr; });
})
ORVO_DEFINE_CLASS(PickerView, View, [](base::ClassInfo& c) {
    c.factory<PickerView>();
    c.outlet(
        "dataSource",
        [](base::Object& self, const Id& v) {
            static_cast<PickerView&>(self).setDataSource(v);
            return !v || std::dynamic_pointer_cast<PickerViewDataSource>(v) != nullptr;
        },
        [](const base::Object&) -> Id { return nullptr; });
    c.outlet(
        "delegate",
        [](base::Object& self, const Id& v) {
            static_cast<PickerView&>(self).setDelegate(v);
            return !v || std::dynamic_pointer_cast<PickerViewDelegate>(v) != nullptr;
        },
        [](const base::Object&) -> Id { return nullptr; });
})
ORVO_DEFINE_CLASS(DatePicker, Control, [](base::ClassInfo& c) { c.factory<DatePicker>(); })

// ---- control ----

void Control::addTarget(const Id& target, std::string action, unsigned events) {
    // The raw pointer is kept beside the weak reference because it still tells a null target from
    // one that has died.
    targets_.push_back({target, target.get(), std::move(action), events});
}

// Matches on the stored raw pointer, so no shared reference to the target is needed. An empty
// action matches every action of that target.
void Control::removeTarget(const Object* target, const std::string& action, unsigned events) {
    std::erase_if(targets_, [&](const TargetAction& t) {
        return t.key == target && (action.empty() || t.action == action) && (t.events & events);
    });
}

bool Control::hasActionsFor(unsigned events) const {
    return std::any_of(targets_.begin(), targets_.end(),
                       [&](const auto& t) { return (t.events & events) != 0; });
}

// Runs matching entries in the order they were added. A dead target is skipped, while an entry
// registered with null goes up the responder chain and stops at the first responder that performs
// the action.
void Control::sendActionsForEvents(unsigned events) {
    // An action may add or remove targets, so the loop walks a copy; sender keeps the control
    // alive meanwhile.
    auto list = targets_;
    Id sender = self();
    for (const auto& t : list) {
        if (!(t.events & events)) continue;
        if (!t.key) {
            for (Responder* r = nextResponder(); r; r = r->nextResponder())
                if (r->perform(t.action, sender)) break;
            continue;
        }
        if (auto target = t.target.lock()) target->perform(t.action, sender);
    }
}

unsigned Control::state() const {
    unsigned s = ControlState::Normal;
    if (highlighted_) s |= ControlState::Highlighted;
    if (!enabled_) s |= ControlState::Disabled;
    if (selected_) s |= ControlState::Selected;
    return s;
}

void Control::userTouchDown() {
    highlighted_ = true;
    sendActionsForEvents(ControlEvent::TouchDown);
}

void Control::userDragExit() {
    highlighted_ = false;
    sendActionsForEvents(ControlEvent::TouchDragExit);
}

void Control::userTouchUp(bool inside) {
    highlighted_ = false;
    sendActionsForEvents(inside ? ControlEvent::TouchUpInside : ControlEvent::TouchUpOutside);
}

// ---- button ----

Ref<Button> Button::withType(Type type) {
    auto b = base::make<Button>();
    b->type_ = type;
    return b;
}

// For Disabled | Highlighted with entries only for Highlighted and Normal, the exact lookup and
// the Disabled one miss, so Highlighted's entry is returned. An entry that is present wins even if
// its value is nil; no match at all gives an empty V.
template <class V>
V Button::pick(const std::map<unsigned, V>& m, unsigned state) {
    // The exact state, then its single flags from the strongest, then normal.
    if (auto it = m.find(state); it != m.end()) return it->second;
    for (unsigned flag :
         {ControlState::Disabled, ControlState::Selected, ControlState::Highlighted})
        if ((state & flag) != 0)
            if (auto it = m.find(flag); it != m.end()) return it->second;
    if (auto it = m.find(ControlState::Normal); it != m.end()) return it->second;
    return V();
}

void Button::setTitle(const String& title, unsigned state) {
    titles_[state] = title;
    if (state == ControlState::Normal && titleLabel_) titleLabel_->setText(title);
}
String Button::titleForState(unsigned state) const {
    return pick(titles_, state);
}
void Button::setTitleColor(Ref<Color> c, unsigned state) {
    titleColors_[state] = std::move(c);
}
Ref<Color> Button::titleColorForState(unsigned state) const {
    return pick(titleColors_, state);
}
void Button::setImage(Ref<Image> i, unsigned state) {
    images_[state] = std::move(i);
}
Ref<Image> Button::imageForState(unsigned state) const {
    return pick(images_, state);
}
void Button::setBackgroundImage(Ref<Image> i, unsigned state) {
    backgrounds_[state] = std::move(i);
}
Ref<Image> Button::backgroundImageForState(unsigned state) const {
    return pick(backgrounds_, state);
}

Ref<Label> Button::titleLabel() {
    if (!titleLabel_) {
        titleLabel_ = base::make<Label>(bounds());
        titleLabel_->setText(titleForState(ControlState::Normal));
        titleLabel_->setFont(Font::boldSystemFont(15));
        titleLabel_->setTextAlignment(TextAlignment::Center);
        addSubview(titleLabel_);
    }
    return titleLabel_;
}

// ---- switch, slider, segmented control ----

void Switch::setOn(bool on, bool animated) {
    on_ = on;
    animated_ = animated;
    setNeedsDisplay();
}

void Switch::userTouchUp(bool inside) {
    // TouchUpInside goes out before the flip, so its actions still see the old value; ValueChanged
    // actions see the new one.
    Control::userTouchUp(inside);
    if (!inside) return;
    setOn(!on_, true);
    sendActionsForEvents(ControlEvent::ValueChanged);
}

void Slider::setValue(float v, bool) {
    // The upper bound is raised to min_ when max_ is below it, since std::clamp needs ordered
    // bounds. With min 5 and max 1, each value becomes 5.
    value_ = std::clamp(v, min_, std::max(min_, max_));
}
void Slider::setMinimumValue(float v) {
    min_ = v;
    setValue(value_);
}
void Slider::setMaximumValue(float v) {
    max_ = v;
    setValue(value_);
}
void Slider::userSlide(float v) {
    setValue(v);
    sendActionsForEvents(ControlEvent::ValueChanged);
}

void SegmentedControl::userSelect(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return;
    selected_ = index;
    sendActionsForEvents(ControlEvent::ValueChanged);
}

// ---- text field ----

void TextField::setText(const String& t) {
    // Nil becomes an empty string, and the caret moves to the end of the new text. Neither the
    // delegate nor the targets are told.
    text_ = t.isNil() ? String("") : t;
    selection_ = {text_.length(), 0};
    setNeedsDisplay();
}

String TextField::displayedText() const {
    if (!secure_) return text_;
    std::u16string dots;
    const auto& u = text_.utf16();
    for (std::size_t i = 0; i < u.size(); ++i) {
        // The low half of a surrogate pair adds no dot, as its high half already did: a letter
        // followed by a pair is three units but two dots.
        if (u[i] >= 0xDC00 && u[i] < 0xE000 && i > 0 && u[i - 1] >= 0xD800 && u[i - 1] < 0xDC00)
            continue;
        dots += u'\u25CF';
    }
    return String::fromUTF16(dots);
}

void TextField::setDelegate(const Id& d) {
    delegate_ = std::dynamic_pointer_cast<TextFieldDelegate>(d);
}

void TextField::setSelectedRange(base::Range r) {
    // The location is limited first, so the subtraction that follows cannot pass below zero. For
    // text of length 5, {3, 9} becomes {3, 2} and {8, 1} becomes {5, 0}.
    if (r.location > text_.length()) r.location = text_.length();
    if (r.length > text_.length() - r.location) r.length = text_.length() - r.location;
    selection_ = r;
}

bool TextField::canBecomeFirstResponder() const {
    return isEnabled() && isUserInteractionEnabled();
}

// Order matters: this field's delegate may refuse first, then the old responder must give way, and
// only then does focus move. A refusal at either point returns false.
bool TextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    auto d = delegate();
    if (d && !d->textFieldShouldBeginEditing(*this)) return false;
    auto& app = Application::shared();
    if (Responder* old = app.firstResponder()) {
        // While switching_ is set, the old field's resign leaves the keyboard up. keyboardFor at
        // the end then finds it shown and posts nothing, so moving between fields causes no hide
        // and show.
        app.switching_ = true;
        bool gone = old->resignFirstResponder();
        app.switching_ = false;
        if (!gone) return false;
    }
    // The actions and delegate calls below may release the field, so it holds itself until it
    // returns.
    auto keep = self();
    app.setFirstResponder(this);
    editing_ = true;
    selection_ = {text_.length(), 0};
    sendActionsForEvents(ControlEvent::EditingDidBegin);
    if (d) d->textFieldDidBeginEditing(*this);
    app.keyboardFor(this);
    return true;
}

// A field that is not first responder counts as resigned already. Otherwise the delegate may
// refuse; after that, focus and editing_ are cleared before the end is reported, so listeners see
// a field no longer editing.
bool TextField::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    auto d = delegate();
    if (d && !d->textFieldShouldEndEditing(*this)) return false;
    auto keep = self();
    auto& app = Application::shared();
    app.setFirstResponder(nullptr);
    editing_ = false;
    sendActionsForEvents(ControlEvent::EditingDidEnd);
    if (d) d->textFieldDidEndEditing(*this);
    if (!app.switching_) app.keyboardFor(nullptr);
    return true;
}

// Typing and deleting both come through here. The delegate sees the proposed range and text before
// anything changes, and its refusal returns false with no event. The caret lands after the new
// text: replacing {2, 3} with two units puts it at 4.
bool TextField::change(base::Range range, const String& text) {
    auto d = delegate();
    if (d && !d->textFieldShouldChangeCharacters(*this, range, text)) return false;
    text_ = text_.replacing(range, text);
    selection_ = {range.location + text.length(), 0};
    setNeedsDisplay();
    sendActionsForEvents(ControlEvent::EditingChanged);
    return true;
}

bool TextField::userInsert(const String& text) {
    if (!editing_) throw std::logic_error("typing into a text field that is not editing");
    return change(selection_, text);
}

bool TextField::userDeleteBackward() {
    if (!editing_) throw std::logic_error("deleting in a text field that is not editing");
    if (selection_.length > 0) return change(selection_, String(""));
    if (selection_.location == 0) return false;
    const auto& u = text_.utf16();
    std::size_t at = selection_.location;
    // A surrogate pair must go as one, or half a character would remain. For a letter and a pair
    // with the caret at 3, n is 2 and the range {1, 2} is removed.
    std::size_t n = (at >= 2 && u[at - 1] >= 0xDC00 && u[at - 1] < 0xE000 && u[at - 2] >= 0xD800 &&
                     u[at - 2] < 0xDC00)
                        ? 2
                        : 1;
    return change({at - n, n}, String(""));
}

void TextField::userReturn() {
    if (!editing_) throw std::logic_error("return in a text field that is not editing");
    auto keep = self();
    auto d = delegate();
    if (d && !d->textFieldShouldReturn(*this)) return;
    // Asked before sending, since an action may remove its own registration. The field resigns
    // only if an action was registered for this event and the field still has the focus.
    bool exits = hasActionsFor(ControlEvent::EditingDidEndOnExit);
    sendActionsForEvents(ControlEvent::EditingDidEndOnExit);
    if (exits && isFirstResponder()) resignFirstResponder();
}

// ---- activity indicator, scroll view ----

void ActivityIndicatorView::startAnimating() {
    animating_ = true;
    if (hidesWhenStopped_) setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool on) {
    // Tests the old setting before it is overwritten: a stopped indicator hidden by it comes back
    // into view when the option is turned off.
    if (hidesWhenStopped_ && !on && !animating_) setHidden(false);
    hidesWhenStopped_ = on;
    if (on && !animating_) setHidden(true);
}

void ScrollView::setContentOffset(Point p, bool) {
    setBoundsOrigin(p);
    setNeedsLayout();
}

// Moves by the least that shows the rect and stays put if it is visible already. With height 400
// and offset 0, a rect from 500 to 550 gives offset 150.
void ScrollView::scrollRectToVisible(Rect r, bool animated) {
    Point o = contentOffset();
    Size s = frame().size;
    if (r.y() < o.y)
        o.y = r.y();
    else if (r.maxY() > o.y + s.height)
        o.y = r.maxY() - s.height;
    if (r.x() < o.x)
        o.x = r.x();
    else if (r.maxX() > o.x + s.width)
        o.x = r.maxX() - s.width;
    o.x = std::max(0.0f, o.x);
    o.y = std::max(0.0f, o.y);
    setContentOffset(o, animated);
}

// ---- web view ----

void WebView::setDelegate(const Id& d) {
    delegate_ = std::dynamic_pointer_cast<WebViewDelegate>(d);
}

String WebView::fileURLWithPath(const String& path) {
    return String("file://").appending(path);
}

// Nothing is reported within the call itself: the start is told in one posted task and the result
// in a second, posted by the first. Both hold the view weakly, so a view released meanwhile ends
// the load quietly.
void WebView::loadFileURL(const String& url) {
    url_ = url;
    loading_ = true;
    content_.clear();
    WeakRef<WebView> weak = selfAs<WebView>();
    base::RunLoop::main().post([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate_.lock()) d->webViewDidStartLoad(*self);
        base::RunLoop::main().post([weak] {
            auto self = weak.lock();
            if (!self) return;
            std::string u = self->url_.utf8();
            std::string reason;
            bool ok = false;
            if (u.rfind("file://", 0) == 0) {
                std::ifstream in(u.substr(7), std::ios::binary);
                if (in) {
                    std::ostringstream s;
                    s << in.rdbuf();
                    self->content_ = s.str();
                    ok = true;
                } else {
                    reason = "the file cannot be read";
                }
            } else {
                reason = "only file URLs load";
            }
            // Cleared before the delegate is told, so a load that the delegate starts from its
            // callback keeps its own loading_ flag.
            self->loading_ = false;
            auto d = self->delegate_.lock();
            if (!d) return;
            if (ok)
                d->webViewDidFinishLoad(*self);
            else
                d->webViewDidFailLoad(*self, String::fromUTF8(reason));
        });
    });
}

// ---- pickers ----

void PickerView::setDataSource(const Id& s) {
    dataSource_ = std::dynamic_pointer_cast<PickerViewDataSource>(s);
}
void PickerView::setDelegate(const Id& d) {
    delegate_ = std::dynamic_pointer_cast<PickerViewDelegate>(d);
}

int PickerView::numberOfComponents() const {
    auto s = dataSource_.lock();
    return s ? s->numberOfComponentsInPickerView(const_cast<PickerView&>(*this)) : 0;
}

int PickerView::numberOfRowsInComponent(int component) const {
    auto s = dataSource_.lock();
    return s ? s->pickerViewNumberOfRowsInComponent(const_cast<PickerView&>(*this), component) : 0;
}

String PickerView::titleForRow(int row, int component) const {
    auto d = delegate_.lock();
    return d ? d->pickerViewTitleForRow(const_cast<PickerView&>(*this), row, component) : String();
}

int PickerView::selectedRowInComponent(int component) const {
    if (numberOfRowsInComponent(component) <= 0) return -1;
    auto it = selected_.find(component);
    return it == selected_.end() ? 0 : it->second;
}

void PickerView::selectRow(int row, int component, bool) {
    int n = numberOfRowsInComponent(component);
    // Rows out of range are ignored and the earlier choice stays. The delegate is not called from
    // here, only from userSelectRow.
    if (row < 0 || row >= n) return;
    selected_[component] = row;
}

void PickerView::userSelectRow(int row, int component) {
    selectRow(row, component, true);
    setNeedsDisplay();
    // Reports the row read back, not the one asked for: after a row that selectRow ignored, the
    // delegate hears the one still selected.
    if (auto d = delegate_.lock())
        d->pickerViewDidSelectRow(*this, selectedRowInComponent(component), component);
}

namespace {

// The column of n at a point of a view of that width (-1: none).
int columnOf(Point at, float width, int n) {
    if (n <= 0 || at.x < 0 || at.x >= width || width <= 0) return -1;
    // Columns are equally wide: at width 300 with 3 columns, x = 150 gives column 1. The clamp
    // catches a division that rounds up to n near the right edge.
    return std::clamp(static_cast<int>(at.x / (width / static_cast<float>(n))), 0, n - 1);
}

// Where a wheel settles when the finger lifts: on the row it was dragged
// to, or, after a tap, on the row under the finger.
int settledRow(int selected, float offset, float liftY, float height) {
    // Under 6 units of travel is a tap. The selected row sits at mid-height, so a tap one row
    // height below the middle gives selected + 1.
    if (std::abs(offset) < 6)
        return selected +
               static_cast<int>(std::lround((liftY - height / 2) / PickerView::kRowHeight));
    // Dragging down brings earlier rows to the middle, hence the minus: from row 4, a drag of two
    // row heights down gives row 2. The result may lie outside the wheel, so callers clamp it.
    return selected - static_cast<int>(std::lround(offset / PickerView::kRowHeight));
}

}  // namespace

int PickerView::componentAt(Point at) const {
    return columnOf(at, frame().width(), numberOfComponents());
}

void PickerView::userTurn(Point at, int rows) {
    const int c = componentAt(at);
    if (c < 0 || rows == 0) return;
    const int n = numberOfRowsInComponent(c);
    // The wheel does not wrap: with 5 rows, 3 + 4 stops at 4. max keeps the bounds in order when
    // there are no rows, and the next line then does nothing.
    const int row = std::clamp(selectedRowInComponent(c) + rows, 0, std::max(0, n - 1));
    if (n > 0 && row != selectedRowInComponent(c)) userSelectRow(row, c);
}

void PickerView::touchesBegan(const TouchSet& t, const Ref<TouchEvent>&) {
    if (t.empty()) return;
    const Point p = t[0]->locationInView(this);
    dragged_ = componentAt(p);
    dragStart_ = p.y;
    dragOffset_ = 0;
}

void PickerView::touchesMoved(const TouchSet& t, const Ref<TouchEvent>&) {
    if (t.empty() || dragged_ < 0) return;
    dragOffset_ = t[0]->locationInView(this).y - dragStart_;
    setNeedsDisplay();
}

void PickerView::touchesEnded(const TouchSet& t, const Ref<TouchEvent>&) {
    // The drag is copied and cleared first, so the delegate called through userSelectRow finds the
    // wheel at rest.
    const int c = dragged_;
    dragged_ = -1;
    dragOffset_ = 0;
    setNeedsDisplay();
    if (t.empty() || c < 0) return;
    const Point p = t[0]->locationInView(this);
    const int n = numberOfRowsInComponent(c);
    if (n <= 0) return;
    const int row = std::clamp(
        settledRow(selectedRowInComponent(c), p.y - dragStart_, p.y, frame().height()), 0, n - 1);
    if (row != selectedRowInComponent(c)) userSelectRow(row, c);
}

void PickerView::touchesCancelled(const TouchSet&, const Ref<TouchEvent>&) {
    dragged_ = -1;
    dragOffset_ = 0;
    setNeedsDisplay();
}

// ---- date picker

namespace {

constexpr int kFirstYear = 1970, kLastYear = 2037;

// For December this asks for day 0 of month 13, so localDate has to carry into the next year. 31
// is the fallback when no date results.
int daysInMonth(int year, int month) {
    // Day 0 of the next month is the month's last day.
    auto last = base::calendar::localDate({year, month + 1, 0, 12, 0, 0});
    return last ? base::calendar::localComponents(*last).day : 31;
}

}  // namespace

void DatePicker::setDate(base::Date d, bool) {
    date_ = d;
    setNeedsDisplay();
}

void DatePicker::userPickDate(base::Date d) {
    date_ = d;
    setNeedsDisplay();
    sendActionsForEvents(ControlEvent::ValueChanged);
}

std::vector<DatePicker::Field> DatePicker::columns() const {
    switch (mode_) {
        case Mode::Date:
            return {Field::Year, Field::Month, Field::Day};
        case Mode::Time:
            return {Field::Hour, Field::Minute, Field::Second};
        case Mode::DateAndTime:
            break;
    }
    return {Field::Year, Field::Month, Field::Day, Field::Hour, Field::Minute, Field::Second};
}

int DatePicker::rowCount(Field f) const {
    const auto c = base::calendar::localComponents(date_);
    switch (f) {
        case Field::Year:
            return kLastYear - kFirstYear + 1;
        case Field::Month:
            return 12;
        case Field::Day:
            return daysInMonth(c.year, c.month);
        case Field::Hour:
            return 24;
        case Field::Minute:
        case Field::Second:
            return 60;
    }
    return 0;
}

int DatePicker::selectedRow(Field f) const {
    const auto c = base::calendar::localComponents(date_);
    switch (f) {
        case Field::Year:
            // A date outside the offered years shows the nearest one, so 1960 gives row 0 of 68,
            // while date_ itself stays as it is.
            return std::clamp(c.year, kFirstYear, kLastYear) - kFirstYear;
        case Field::Month:
            return c.month - 1;
        case Field::Day:
            return c.day - 1;
        case Field::Hour:
            return c.hour;
        case Field::Minute:
            return c.minute;
        case Field::Second:
            return c.second;
    }
    return 0;
}

String DatePicker::rowTitle(Field f, int row) const {
    switch (f) {
        case Field::Year:
            return String::format("%d", kFirstYear + row);
        case Field::Month:
        case Field::Day:
            return String::format("%02d", row + 1);
        case Field::Hour:
        case Field::Minute:
        case Field::Second:
            return String::format("%02d", row);
    }
    return {};
}

// Rebuilds the whole date from its local parts with one changed. On 31 January, picking February
// (row 1) in a non-leap year gives min(31, 28), the 28th. If the parts make no date, nothing
// changes and no event is sent.
void DatePicker::pickRow(Field f, int row) {
    auto c = base::calendar::localComponents(date_);
    switch (f) {
        case Field::Year:
            c.year = kFirstYear + row;
            break;
        case Field::Month:
            c.month = row + 1;
            break;
        case Field::Day:
            c.day = row + 1;
            break;
        case Field::Hour:
            c.hour = row;
            break;
        case Field::Minute:
            c.minute = row;
            break;
        case Field::Second:
            c.second = row;
            break;
    }
    // A day the new month lacks becomes its last.
    c.day = std::min(c.day, daysInMonth(c.year, c.month));
    if (auto d = base::calendar::localDate(c)) userPickDate(*d);
}

int DatePicker::columnAt(Point at) const {
    return columnOf(at, frame().width(), static_cast<int>(columns().size()));
}

void DatePicker::userTurn(Point at, int rows) {
    const int c = columnAt(at);
    if (c < 0 || rows == 0) return;
    const Field f = columns()[static_cast<std::size_t>(c)];
    // Stops at the ends instead of wrapping: hour 22 turned by 5 gives 23. pickRow runs only if
    // the row changed, so a turn against the end sends no ValueChanged.
    const int row = std::clamp(selectedRow(f) + rows, 0, rowCount(f) - 1);
    if (row != selectedRow(f)) pickRow(f, row);
}

// Remembers the column and height of the press for userDrag and userRelease. A press outside the
// columns leaves dragged_ at -1, and the release then picks nothing.
void DatePicker::userPress(Point at) {
    dragged_ = columnAt(at);
    dragStart_ = at.y;
    dragOffset_ = 0;
}

void DatePicker::userDrag(Point at) {
    if (dragged_ < 0) return;
    dragOffset_ = at.y - dragStart_;
    setNeedsDisplay();
}

void DatePicker::userRelease(Point at) {
    const int c = dragged_;
    dragged_ = -1;
    dragOffset_ = 0;
    setNeedsDisplay();
    if (c < 0) return;
    const Field f = columns()[static_cast<std::size_t>(c)];
    const int row = std::clamp(
        settledRow(selectedRow(f), at.y - dragStart_, at.y, frame().height()), 0, rowCount(f) - 1);
    if (row != selectedRow(f)) pickRow(f, row);
}

}  // namespace orvo::ui
