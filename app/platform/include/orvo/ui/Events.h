// The one road of touches and keys into the interface, shared by the test
// driver and the window backend: which view a finger lands on, what a finger
// does to each kind of view, and the keyboard's keys for the text field that
// edits.
#pragma once

#include <functional>
#include <vector>

#include <orvo/ui/TableView.h>

namespace orvo::ui::events {

// The deepest view under the window point that is shown and takes touches
// (later subviews first), or null; a shown alert covers everything.
Ref<View> hitTest(Window& window, Point windowPoint);

// One finger from down to up. Controls track it (touch down, drag out of
// their bounds, up inside or outside), a slider's thumb follows it while it
// moves, a segmented
// control selects the segment it lifts on, a text field takes the keyboard,
// a table row is selected (or its detail button tapped) when the finger
// lifts on it; any other view gets the raw touches through its responder
// chain, with the tap count given at the touch down (2 for the second tap
// of a double tap).
//
// In a table, a finger that moves more than kTapSlop points is a drag and
// no tap: a mostly vertical one scrolls the table with the finger (a
// control under the finger is left as when the finger leaves it, a view
// taking raw touches gets them cancelled), a mostly horizontal one across
// a row is a swipe (the row's delete control shows where the table offers
// deletion). While a row shows its delete control, a touch elsewhere in the
// table only takes the control away.
class Finger {
public:
    static constexpr float kTapSlop = 6;
    void down(const Ref<View>& view, Point windowPoint, int tapCount = 1);
    void move(Point windowPoint);
    void up(Point windowPoint);
    bool isDown() const { return view_ != nullptr; }
    const Ref<View>& view() const { return view_; }

private:
    enum class Drag { None, Scroll, Spent };
    // The table's part of a move; true when the drag is the table's.
    bool followTable(Point windowPoint);
    Ref<View> view_;
    Ref<Touch> touch_;
    Ref<TableView> table_;  // the table the finger went down in
    Point start_, last_;
    Drag drag_ = Drag::None;
    bool outside_ = false;
};

// Raw touches of several fingers at once, in the view's coordinates.
void sendTouches(const Ref<View>& view, const std::vector<Point>& points, Touch::Phase phase,
                 int tapCount);

// Scrolls the scroll view that holds the view (the view itself included) by
// dy points, within its content; false when there is none.
bool scroll(const Ref<View>& view, float dy);

// The mouse wheel at a window point, clicks down (> 0) or up: a picker
// under it turns by that many rows, else the scroll view that holds the
// view scrolls 40 points a click; false when neither is there.
bool wheel(const Ref<View>& view, Point windowPoint, int clicks);

// Keys for the first responder when it is a text field that edits; false
// when there is none. Text is typed one character at a time (afterEach
// runs after every one).
bool typeText(const String& text, const std::function<void()>& afterEach = nullptr);
bool deleteBackward();
bool pressReturn();
// Tab (forward) and Shift-Tab: the next or previous text field of the
// window that takes touches, in reading order (top to bottom, then left to
// right, wrapping round), begins editing; with none editing, the first or
// last. False when the window has no such field.
bool moveFocus(Window& window, bool forward);
Ref<TextField> editingField();

}  // namespace orvo::ui::events
