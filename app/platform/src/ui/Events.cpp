/*
 * Turns finger positions, wheel clicks and typed text into calls on views and controls. hitTest
 * finds the view under a window point; Finger::down stores a view and the start of a touch, and
 * move and up work on that stored state, so down comes first for each touch. A plain view gets
 * touch events, controls get their user... calls, and a table around either takes the finger over
 * once it has moved past the tap slop. Wheel turns and table drags both end in scroll, while the
 * keyboard functions act on the text field being edited.
 */
#include <orvo/ui/Events.h>

#include <algorithm>
#include <cmath>

#include <orvo/ui/Application.h>

namespace orvo::ui::events {

namespace {

// The point is converted to the view's own space first, so it is tested against a rectangle at 0,0
// and the frame's origin plays no part.
bool inside(const View& v, Point windowPoint) {
    Point p = v.convertFromWindow(windowPoint);
    return Rect(0, 0, v.frame().width(), v.frame().height()).contains(p);
}

// Depth-first search. A view that is hidden, not interactive, nearly transparent or missed by the
// point takes its whole subtree out, so a subview cannot be hit where it sticks out of its parent.
Ref<View> hit(View& v, Point windowPoint) {
    if (v.isHidden() || !v.isUserInteractionEnabled() || v.alpha() < 0.01f) return nullptr;
    if (!inside(v, windowPoint)) return nullptr;
    const auto& subs = v.subviews();
    // Walks the list from its end, so of two overlapping siblings the later one gets the touch.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it)
        if (auto h = hit(**it, windowPoint)) return h;
    return std::static_pointer_cast<View>(v.self());
}

// The cell a view lies in and the table that shows it.
TableViewCell* cellOf(View* v, TableView** table) {
    for (; v; v = v->superview())
        if (auto* cell = dynamic_cast<TableViewCell*>(v)) {
            *table = dynamic_cast<TableView*>(cell->superview());
            // A cell counts when its direct superview is a table; otherwise the walk goes on
            // upwards.
            if (*table) return cell;
        }
    return nullptr;
}

Ref<TouchEvent> touchEvent(const TouchSet& set) {
    auto e = base::make<TouchEvent>();
    e->allTouches = set;
    return e;
}

// The phase argument alone picks the method; the phase stored in the touches is the caller's to
// set beforehand.
void deliver(View& v, const TouchSet& set, Touch::Phase phase) {
    auto event = touchEvent(set);
    switch (phase) {
        case Touch::Phase::Began:
            v.touchesBegan(set, event);
            break;
        case Touch::Phase::Moved:
        case Touch::Phase::Stationary:
            v.touchesMoved(set, event);
            break;
        case Touch::Phase::Ended:
            v.touchesEnded(set, event);
            break;
        case Touch::Phase::Cancelled:
            v.touchesCancelled(set, event);
            break;
    }
}

// On a slider 200 wide with range 0 to 10, x = 150 gives 0.75 and so 7.5, and x = -20 is clamped
// to the minimum. The width is taken as at least 1 so that an empty frame does not divide by zero.
float sliderValue(const Slider& s, Point windowPoint) {
    float x = s.convertFromWindow(windowPoint).x;
    float w = std::max(1.0f, s.frame().width());
    return s.minimumValue() + std::clamp(x / w, 0.0f, 1.0f) * (s.maximumValue() - s.minimumValue());
}

}  // namespace

// A visible alert blocks the whole window: nothing under it is hit.
Ref<View> hitTest(Window& window, Point windowPoint) {
    if (!Application::shared().visibleAlerts().empty()) return nullptr;
    return hit(window, windowPoint);
}

namespace {

// The finger's touch at a new point in a new phase, to the view.
void deliverAt(View& v, Touch& touch, Point p, Touch::Phase phase) {
    // The old location has to be saved before the next line overwrites it.
    touch.previousWindowLocation = touch.windowLocation;
    touch.windowLocation = p;
    touch.phase = phase;
    deliver(v, {touch.selfAs<Touch>()}, phase);
}

// The table a finger on the view drags: the nearest one holding it, unless
// the view follows a drag itself (sliders, pickers).
TableView* draggedTable(View* v) {
    // Starts at the view itself, so a table touched directly counts too. A slider inside a table
    // is met before the table and ends the walk with null.
    for (View* at = v; at; at = at->superview()) {
        if (dynamic_cast<Slider*>(at) || dynamic_cast<PickerView*>(at) ||
            dynamic_cast<DatePicker*>(at))
            return nullptr;
        if (auto* t = dynamic_cast<TableView*>(at)) return t;
    }
    return nullptr;
}

}  // namespace

// Clears what the last touch left before looking at the view, so a null view gives a finger that
// move and up ignore. touch_ is made only at the end, for a view that is no control and lies in no
// table cell; when it stays null, move and up choose by the view's type instead.
void Finger::down(const Ref<View>& view, Point p, int tapCount) {
    view_ = view;
    outside_ = false;
    touch_.reset();
    table_.reset();
    drag_ = Drag::None;
    start_ = last_ = p;
    if (!view) return;
    if (auto* t = draggedTable(view.get())) table_ = t->selfAs<TableView>();
    // A row shows its delete control: a touch elsewhere in the table takes
    // it away, and does nothing more.
    if (table_ && table_->rowShowingDelete() &&
        !(table_->deleteControl() && (view == table_->deleteControl() ||
                                      view->isDescendantOf(table_->deleteControl().get())))) {
        table_->hideDeleteControl();
        // With view_ empty, the move and up that follow return at once, so no row is selected by
        // this touch.
        view_.reset();
        table_.reset();
        return;
    }
    TableView* table = nullptr;
    // A control takes its own touch, also inside a table cell (a switch in
    // a row); a plain view in a cell selects the row on lifting.
    if (dynamic_cast<TextField*>(view.get())) return;
    if (!dynamic_cast<Control*>(view.get()) && cellOf(view.get(), &table)) return;
    // Tested before the general control because it needs the point of the press, which
    // userTouchDown does not carry.
    if (auto* dp = dynamic_cast<DatePicker*>(view.get())) {
        if (dp->isEnabled()) dp->userPress(dp->convertFromWindow(p));
        return;
    }
    if (auto* c = dynamic_cast<Control*>(view.get())) {
        // A segmented control gets no touch-down; up chooses its segment.
        if (c->isEnabled() && !dynamic_cast<SegmentedControl*>(c)) c->userTouchDown();
        return;
    }
    touch_ = base::make<Touch>(p, tapCount);
    deliver(*view, {touch_}, Touch::Phase::Began);
}

// True means the table has the finger and the view must not see this point. Distance is measured
// from start_, not from the last step, so slow drift adds up to a drag. drag_ leaves None once per
// touch, and down sets it back.
bool Finger::followTable(Point p) {
    const float dx = p.x - start_.x, dy = p.y - start_.y;
    if (drag_ == Drag::None) {
        if (std::hypot(dx, dy) <= kTapSlop) return false;
        // The finger is the table's from here on: what lies under it lets go.
        auto keep = table_;
        // A view with a running touch sees it cancelled and gets no touchesEnded, as touch_ is
        // gone by the time of up. An enabled control gets one drag exit instead, with outside_
        // guarding against a second.
        if (touch_) {
            deliverAt(*view_, *touch_, p, Touch::Phase::Cancelled);
            touch_.reset();
        } else if (auto* c = dynamic_cast<Control*>(view_.get());
                   c && c->isEnabled() && !outside_ && !dynamic_cast<TextField*>(c)) {
            outside_ = true;
            c->userDragExit();
        }
        // Spent stays in force for a mostly sideways drag: the table keeps the finger but does not
        // scroll.
        drag_ = Drag::Spent;
        if (std::fabs(dy) >= std::fabs(dx)) {
            // The rows follow the finger from where it went down.
            drag_ = Drag::Scroll;
            // Makes the first scroll include the slop distance: down at y = 300 with the slop
            // passed at 270 scrolls by 30 in this call.
            last_ = start_;
        } else {
            TableView* table = nullptr;
            if (TableViewCell* cell = cellOf(view_.get(), &table); cell && table == table_.get())
                if (auto path = table_->indexPathForCell(cell)) table_->userSwipeRow(*path);
        }
    }
    // A finger moving up lowers y, so the difference is positive and the offset grows.
    if (drag_ == Drag::Scroll) scroll(table_, last_.y - p.y);
    last_ = p;
    return true;
}

// The table has first claim; the view sees the move only while followTable returns false.
void Finger::move(Point p) {
    if (!view_) return;
    if (table_ && followTable(p)) return;
    last_ = p;
    if (touch_) {
        deliverAt(*view_, *touch_, p, Touch::Phase::Moved);
        return;
    }
    auto* c = dynamic_cast<Control*>(view_.get());
    if (!c || !c->isEnabled() || dynamic_cast<TextField*>(c)) return;
    // Sliders and date pickers keep following outside their bounds and send no drag exit.
    if (auto* s = dynamic_cast<Slider*>(c)) {
        s->userSlide(sliderValue(*s, p));
    } else if (auto* dp = dynamic_cast<DatePicker*>(c)) {
        dp->userDrag(dp->convertFromWindow(p));
    } else if (!outside_ && !inside(*c, p)) {
        // Coming back in and leaving again sends no second exit. up judges inside or outside
        // afresh from the lifting point.
        outside_ = true;
        c->userDragExit();
    }
}

// up may follow down with no move between them; the catch-up step lets even such a flick become a
// table drag.
void Finger::up(Point p) {
    // A finger lifted away from where it last moved has moved there.
    if (view_ && table_ && (p.x != last_.x || p.y != last_.y)) followTable(p);
    // The local reference keeps the view alive through the calls below, while the finger already
    // counts as free.
    Ref<View> v = std::move(view_);
    view_.reset();
    table_.reset();
    if (!v) return;
    if (drag_ != Drag::None) {
        // A drag is no tap: a control under it lifts outside.
        if (auto* c = dynamic_cast<Control*>(v.get()); c && c->isEnabled() &&
                                                       !dynamic_cast<TextField*>(c) &&
                                                       !dynamic_cast<SegmentedControl*>(c))
            c->userTouchUp(false);
        return;
    }
    bool in = inside(*v, p);
    if (touch_) {
        deliverAt(*v, *touch_, p, Touch::Phase::Ended);
        touch_.reset();
        return;
    }
    TableView* table = nullptr;
    // The general control comes last because its cast would match the special ones too. A control
    // in a cell is kept out of the cell branch, so it does not select the row.
    if (auto* f = dynamic_cast<TextField*>(v.get())) {
        if (in && f->isEnabled()) f->becomeFirstResponder();
    } else if (auto* cell = dynamic_cast<Control*>(v.get()) ? nullptr : cellOf(v.get(), &table)) {
        auto path = table->indexPathForCell(cell);
        // The lift has to be in the cell, not in the very view that was touched first.
        if (!path || !inside(*cell, p)) return;
        // table is a raw pointer; this reference holds it while a row handler runs, which may drop
        // the table.
        auto keep = table->self();
        // In a cell 320 wide with a detail button, x from 276 on taps the accessory and smaller x
        // selects the row.
        float x = cell->convertFromWindow(p).x;
        if (cell->accessoryType() == CellAccessory::DetailDisclosureButton &&
            x >= cell->frame().width() - 44)
            table->userTapAccessory(*path);
        else
            table->userSelectRow(*path);
    } else if (auto* dp = dynamic_cast<DatePicker*>(v.get())) {
        if (dp->isEnabled()) dp->userRelease(dp->convertFromWindow(p));
    } else if (auto* seg = dynamic_cast<SegmentedControl*>(v.get())) {
        if (!in || !seg->isEnabled() || seg->numberOfSegments() == 0) return;
        float x = seg->convertFromWindow(p).x;
        auto n = static_cast<float>(seg->numberOfSegments());
        // Three segments over a width of 300: x = 210 gives 2.1, so index 2. At x = 300 the result
        // would be 3, which the clamp brings back to 2.
        int index = static_cast<int>(x / std::max(1.0f, seg->frame().width()) * n);
        seg->userSelect(std::clamp(index, 0, static_cast<int>(n) - 1));
    } else if (auto* c = dynamic_cast<Control*>(v.get())) {
        if (c->isEnabled()) c->userTouchUp(in);
    }
}

// Takes points in the view's own coordinates and makes new Touch objects on each call, so a Began
// and a later Ended do not share theirs.
void sendTouches(const Ref<View>& view, const std::vector<Point>& points, Touch::Phase phase,
                 int tapCount) {
    TouchSet set;
    for (auto p : points) {
        auto t = base::make<Touch>(view->convertToWindow(p), tapCount);
        t->phase = phase;
        set.push_back(t);
    }
    deliver(*view, set, phase);
}

// Moves the nearest scroll view, from the view upwards, that has scrolling enabled. True means one
// was found, even if it already stood at its limit.
bool scroll(const Ref<View>& view, float dy) {
    for (View* v = view.get(); v; v = v->superview()) {
        auto* s = dynamic_cast<ScrollView*>(v);
        if (!s || !s->isScrollEnabled()) continue;
        float content = s->contentSize().height;
        // A table with content height 0 takes it from the bottom of its last row, passing over
        // empty sections. With sections of 3, 2 and 0 rows that is row 1 of section 1.
        if (auto* t = dynamic_cast<TableView*>(s)) {
            for (int sec = t->numberOfSections() - 1; sec >= 0 && content == 0; --sec)
                if (int rows = t->numberOfRowsInSection(sec))
                    content = t->rectForRowAtIndexPath({sec, rows - 1}).maxY();
        }
        // Content 900 high in a frame of 400 leaves 500 to scroll, so an offset of 480 moved by 40
        // stops at 500. Content shorter than the frame stays at 0.
        float most = std::max(0.0f, content - s->frame().height());
        Point o = s->contentOffset();
        s->setContentOffset({o.x, std::clamp(o.y + dy, 0.0f, most)});
        s->layoutIfNeeded();
        return true;
    }
    return false;
}

bool wheel(const Ref<View>& view, Point windowPoint, int clicks) {
    for (View* v = view.get(); v; v = v->superview()) {
        if (auto* picker = dynamic_cast<PickerView*>(v)) {
            picker->userTurn(picker->convertFromWindow(windowPoint), clicks);
            return true;
        }
        if (auto* dp = dynamic_cast<DatePicker*>(v)) {
            // A disabled date picker still uses up the clicks, so a scroll view behind it does not
            // move.
            if (dp->isEnabled()) dp->userTurn(dp->convertFromWindow(windowPoint), clicks);
            return true;
        }
        // Three clicks make 120. scroll searches again from the view and may pass over this scroll
        // view if its scrolling is off.
        if (dynamic_cast<ScrollView*>(v)) return scroll(view, 40.0f * static_cast<float>(clicks));
    }
    return false;
}

Ref<TextField> editingField() {
    auto* f = dynamic_cast<TextField*>(Application::shared().firstResponder());
    if (!f || !f->isEditing()) return nullptr;
    return f->selfAs<TextField>();
}

bool typeText(const String& text, const std::function<void()>& afterEach) {
    auto field = editingField();
    if (!field) return false;
    const auto& u = text.utf16();
    for (std::size_t i = 0; i < u.size();) {
        // Keeps a surrogate pair in one insert: a letter and one emoji outside the basic plane are
        // three units but two inserts. A high surrogate at the very end goes in alone.
        std::size_t n = (u[i] >= 0xD800 && u[i] < 0xDC00 && i + 1 < u.size()) ? 2 : 1;
        field->userInsert(String::fromUTF16(u.substr(i, n)));
        i += n;
        if (afterEach) afterEach();
    }
    return true;
}

bool deleteBackward() {
    auto field = editingField();
    if (field) field->userDeleteBackward();
    return field != nullptr;
}

namespace {
// A hidden view hides its subtree from the focus order too.
void collectFields(View& v, std::vector<TextField*>& out) {
    if (v.isHidden()) return;
    if (auto* f = dynamic_cast<TextField*>(&v); f && f->isEnabled() && f->takesTouches())
        out.push_back(f);
    for (const auto& s : v.subviews()) collectFields(*s, out);
}
}  // namespace

bool moveFocus(Window& window, bool forward) {
    std::vector<TextField*> fields;
    collectFields(window, fields);
    if (fields.empty()) return false;
    // Reading order: by top edge in the window, then by left edge; fields at the same point keep
    // their tree order.
    std::stable_sort(fields.begin(), fields.end(), [](TextField* a, TextField* b) {
        const Point pa = a->convertToWindow({0, 0}), pb = b->convertToWindow({0, 0});
        return pa.y != pb.y ? pa.y < pb.y : pa.x < pb.x;
    });
    auto editing = editingField();
    // No field being edited, or one not in the list, gives end, and focus then goes to the first
    // or last field.
    auto at = std::find(fields.begin(), fields.end(), editing.get());
    const auto n = static_cast<std::ptrdiff_t>(fields.size());
    std::ptrdiff_t next = 0;
    // Stepping back adds n - 1 to avoid a negative remainder: with three fields, back from 0 is (0
    // + 2) % 3 = 2.
    if (at == fields.end())
        next = forward ? 0 : n - 1;
    else
        next = ((at - fields.begin()) + (forward ? 1 : n - 1)) % n;
    // Holds the field while the focus change runs code that might remove it.
    auto keep = fields[static_cast<std::size_t>(next)]->self();
    return fields[static_cast<std::size_t>(next)]->becomeFirstResponder();
}

bool pressReturn() {
    auto field = editingField();
    if (field) field->userReturn();
    return field != nullptr;
}

}  // namespace orvo::ui::events
