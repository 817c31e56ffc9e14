// The road of a finger and of the keyboard into the interface, as the
// window backend drives it: which view a point lands on, and what a finger
// that goes down, moves and lifts does to each kind of view.
#include <gtest/gtest.h>

#include <orvo/testing/Driver.h>
#include <orvo/ui/Events.h>
#include "test_resources.h"

namespace base = orvo::base;
namespace ui = orvo::ui;
namespace events = orvo::ui::events;
using base::Ref;
using base::String;
using orvo::testing::Driver;

namespace {

// One screen with a view of each kind, which is also the target of its button and the table's data
// source and delegate. All that reaches it is added to one log as words with a trailing space, so
// a test compares a single string to check both what happened and in which order.
class Board : public ui::ViewController,
              public ui::TableViewDataSource,
              public ui::TableViewDelegate {
    ORVO_OBJECT(Board, ui::ViewController)
public:
    void loadView() override {
        // The frames below are laid out so that only the cover overlaps another view. Every other
        // press therefore has one possible receiver among them.
        auto root = base::make<ui::View>(ui::Rect(0, 0, 320, 460));
        button = ui::Button::withType(ui::Button::Type::RoundedRect);
        button->setFrame({10, 10, 100, 40});
        // Writing out the first pair gives the list its element type, so the others can be plain
        // braces. With the colon added, each name must match an action registered for Board at the
        // end.
        for (auto [event, name] : {std::pair{ui::ControlEvent::TouchDown, "down"},
                                   {ui::ControlEvent::TouchDragExit, "exit"},
                                   {ui::ControlEvent::TouchUpInside, "inside"},
                                   {ui::ControlEvent::TouchUpOutside, "outside"}})
            button->addTarget(self(), std::string(name) + ":", event);
        root->addSubview(button);
        // In the button's own coordinates the cover starts at x = 50. A point at x = 20 is
        // therefore free, while one at x = 80 lies under it.
        cover = base::make<ui::View>(ui::Rect(60, 10, 100, 40));  // over the button's right half
        root->addSubview(cover);
        slider = base::make<ui::Slider>(ui::Rect(10, 60, 200, 30));
        // A top value of 10 over a width of 200 makes 20 points worth 1, which the slider test
        // counts on.
        slider->setMaximumValue(10);
        root->addSubview(slider);
        segments = base::make<ui::SegmentedControl>(std::vector<String>{"Main", "Sub", "Third"});
        segments->setFrame({10, 100, 300, 30});
        root->addSubview(segments);
        plain = base::make<ui::View>(ui::Rect(10, 140, 100, 50));
        root->addSubview(plain);
        table = base::make<ui::TableView>(ui::Rect(0, 200, 320, 260), ui::TableViewStyle::Plain);
        table->setDataSource(self());
        table->setDelegate(self());
        root->addSubview(table);
        setView(root);
    }
    void down(const base::Id&) { log += "down "; }
    void exit(const base::Id&) { log += "exit "; }
    void inside(const base::Id&) { log += "inside "; }
    void outside(const base::Id&) { log += "outside "; }
    // Raw touches that reach the controller through the responder chain.
    void touchesBegan(const ui::TouchSet& t, const Ref<ui::TouchEvent>&) override {
        // The position is given in the plain view's coordinates, cut to a whole number, so a touch
        // 10 points into that view logs "began@10".
        log +=
            "began@" + std::to_string(static_cast<int>(t[0]->locationInView(plain.get()).x)) + " ";
    }
    void touchesMoved(const ui::TouchSet&, const Ref<ui::TouchEvent>&) override { log += "moved "; }
    void touchesEnded(const ui::TouchSet& t, const Ref<ui::TouchEvent>&) override {
        log +=
            "ended@" + std::to_string(static_cast<int>(t[0]->locationInView(plain.get()).x)) + " ";
        // Logged only when it differs from 1, which keeps the expected strings of ordinary taps
        // short.
        if (t[0]->tapCount != 1) log += "taps" + std::to_string(t[0]->tapCount) + " ";
    }
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return 3; }
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&,
                                                          ui::IndexPath p) override {
        // A new cell is made on every request, with no reuse.
        auto c = base::make<ui::TableViewCell>(ui::CellStyle::Default, String("x"));
        c->textLabel()->setText(String::format("Row %d", p.row));
        // Row 2 has the detail button and row 0 the switch, which leaves row 1 as the ordinary row
        // to compare them with.
        if (p.row == 2) c->setAccessoryType(ui::CellAccessory::DetailDisclosureButton);
        if (p.row == 0) {
            // Replaced whenever row 0's cell is made, so the member refers to the switch in the
            // newest one.
            rowSwitch = base::make<ui::Switch>(ui::Rect(200, 5, 80, 30));
            c->addSubview(rowSwitch);
        }
        return c;
    }
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) override {
        log += "row" + std::to_string(p.row) + " ";
    }
    void tableViewAccessoryButtonTappedForRowWithIndexPath(ui::TableView&,
                                                           ui::IndexPath p) override {
        log += "detail" + std::to_string(p.row) + " ";
    }
    Ref<ui::Button> button;
    Ref<ui::View> cover, plain;
    Ref<ui::Slider> slider;
    Ref<ui::SegmentedControl> segments;
    Ref<ui::TableView> table;
    Ref<ui::Switch> rowSwitch;
    std::string log;
};

// Shows a fresh Board for each test and turns points of its views into finger movements in the
// window.
class Events : public ::testing::Test {
protected:
    void SetUp() override {
        board = base::make<Board>();
        driver.show(board);
    }
    // A point of a view in window coordinates.
    static ui::Point at(const Ref<ui::View>& v, float x, float y) {
        // Tests can give points in a view's own coordinates and need not know where it sits on the
        // screen.
        return v->convertToWindow({x, y});
    }
    // A finger down on what lies at a point, moved, and lifted.
    void press(ui::Point down, std::vector<ui::Point> moves, ui::Point up) {
        // The view is looked up once, where the finger goes down, and the later points go to that
        // same finger without another lookup. This is how a control can hear that the finger left
        // it or was lifted outside.
        events::Finger f;
        f.down(events::hitTest(driver.window(), down), down);
        for (auto m : moves) f.move(m);
        f.up(up);
        // Work that the touch has queued is run before the test looks at the outcome.
        driver.runPending();
    }
    Driver driver{withTestResources()};
    Ref<Board> board;
};

TEST_F(Events, AFingerLandsOnTheDeepestViewThatTakesTouches) {
    auto& w = driver.window();
    EXPECT_EQ(events::hitTest(w, at(board->button, 20, 20)), board->button);
    EXPECT_EQ(events::hitTest(w, at(board->button, 80, 20)), board->cover) << "covered";
    // A view that takes no interaction lets the finger through to what lies beneath it, and so
    // does a hidden one below.
    board->cover->setUserInteractionEnabled(false);
    EXPECT_EQ(events::hitTest(w, at(board->button, 80, 20)), board->button);
    board->cover->setUserInteractionEnabled(true);
    board->cover->setHidden(true);
    EXPECT_EQ(events::hitTest(w, at(board->button, 80, 20)), board->button);
    auto cell = driver.cell(board->table, {0, 1});
    // The hit may be the cell or something inside it. Either is accepted, so the check does not
    // depend on how a cell is built.
    auto label = events::hitTest(w, at(cell, 30, 22));
    ASSERT_TRUE(label);
    EXPECT_TRUE(label == cell || label->isDescendantOf(cell.get()));
    // A point left of the window belongs to no view, and the result is null rather than the
    // nearest one.
    EXPECT_EQ(events::hitTest(w, {-5, 10}), nullptr);
    // Labels and image views take no touches unless told to: the button's
    // own title label and a picture laid over it leave it the finger.
    board->button->setTitle("OK", ui::ControlState::Normal);
    ASSERT_TRUE(board->button->titleLabel());
    // It covers 10 to 50 both ways in the root view, and the button's point (20, 20) is at (30,
    // 30) there, so the picture lies over it.
    auto picture = base::make<ui::ImageView>(ui::Rect(10, 10, 40, 40));
    board->view()->addSubview(picture);
    EXPECT_EQ(events::hitTest(w, at(board->button, 20, 20)), board->button);
    picture->setUserInteractionEnabled(true);
    EXPECT_EQ(events::hitTest(w, at(board->button, 20, 20)), picture) << "a screen said so";
    picture->removeFromSuperview();
    // The button is still there and uncovered at this point, yet the lookup gives null: while an
    // alert is up, nothing beneath it can be reached.
    base::make<ui::AlertView>("Warning", "x", nullptr, "Confirm")->show();
    EXPECT_EQ(events::hitTest(w, at(board->button, 20, 20)), nullptr) << "the alert covers all";
}

TEST_F(Events, AControlTracksTheFingerInAndOutOfItsBounds) {
    board->cover->setHidden(true);
    // All three points lie inside the 100 by 40 button, so moving about adds no word between
    // "down" and "inside".
    press(at(board->button, 20, 20), {at(board->button, 30, 25)}, at(board->button, 40, 20));
    EXPECT_EQ(board->log, "down inside ");
    board->log.clear();
    // The first move ends 50 points past the button's right edge and gives the exit. The second is
    // still outside and adds nothing, and lifting there counts as outside.
    press(at(board->button, 20, 20), {at(board->button, 150, 20), at(board->button, 160, 30)},
          at(board->button, 160, 30));
    EXPECT_EQ(board->log, "down exit outside ") << "one exit however far it goes";
    board->log.clear();
    board->button->setEnabled(false);
    // A disabled button sends none of its four actions, not even the one for the finger going
    // down.
    press(at(board->button, 20, 20), {}, at(board->button, 20, 20));
    EXPECT_EQ(board->log, "");
}

TEST_F(Events, SlidersFollowSegmentsSelectRowsAndDetailsAnswer) {
    // The value follows the finger's place along the track: 150 of 200 points, on a scale up to
    // 10, is 7.5.
    press(at(board->slider, 10, 15), {at(board->slider, 150, 15)}, at(board->slider, 150, 15));
    EXPECT_FLOAT_EQ(board->slider->value(), 7.5f);
    // Had the thumb jumped to the finger, x = 50 would have given 2.5.
    press(at(board->slider, 50, 15), {}, at(board->slider, 50, 15));
    EXPECT_FLOAT_EQ(board->slider->value(), 7.5f) << "a tap on the track leaves the thumb";

    // Three segments share 300 points, 100 each, so x = 250 falls in the third, index 2.
    press(at(board->segments, 250, 15), {}, at(board->segments, 250, 15));
    EXPECT_EQ(board->segments->selectedSegmentIndex(), 2);

    auto row1 = driver.cell(board->table, {0, 1});
    press(at(row1, 30, 22), {}, at(row1, 30, 22));
    auto row2 = driver.cell(board->table, {0, 2});
    press(at(row2, 30, 22), {}, at(row2, 30, 22));
    // Near the right end of a 320 point row the finger meets the detail button, which answers in
    // place of the row: the log gains "detail2" and no second "row2".
    press(at(row2, 300, 22), {}, at(row2, 300, 22));
    press(at(row1, 30, 22), {}, at(row1, 30, 100));  // lifted on another row
    // The last press adds nothing, since it did not end where it began, and the selection stays on
    // row 2.
    EXPECT_EQ(board->log, "row1 row2 detail2 ");
    EXPECT_EQ(board->table->indexPathForSelectedRow(), (ui::IndexPath{0, 2}));
}

TEST_F(Events, AControlInARowTakesItsTouchAndSelectsNoRow) {
    // Called for its effect: rowSwitch is set when row 0's cell is made, so the cell has to exist
    // before the switch can be used.
    driver.cell(board->table, {0, 0});
    ASSERT_TRUE(board->rowSwitch);
    auto& w = driver.window();
    ASSERT_EQ(events::hitTest(w, at(board->rowSwitch, 20, 15)), board->rowSwitch);
    // The finger turns the switch on and the driver's toggle turns it off again. A touch that had
    // gone through to the row would have left "row0" in the log.
    press(at(board->rowSwitch, 20, 15), {}, at(board->rowSwitch, 20, 15));
    EXPECT_TRUE(board->rowSwitch->isOn());
    driver.toggle(board->rowSwitch);
    EXPECT_FALSE(board->rowSwitch->isOn());
    EXPECT_EQ(board->log, "");
    EXPECT_EQ(board->table->indexPathForSelectedRow(), std::nullopt);
}

TEST_F(Events, PlainViewsGetRawTouchesAndFieldsTakeKeys) {
    // The plain view handles no touches itself, so they pass up the responder chain to the
    // controller, which logs them.
    press(at(board->plain, 10, 10), {at(board->plain, 40, 10)}, at(board->plain, 60, 10));
    EXPECT_EQ(board->log, "began@10 moved ended@60 ");
    // The second tap of a double tap carries its count to the view.
    board->log.clear();
    events::Finger second;
    // The last argument is the tap count that the window backend would supply. The controller
    // reports it when the finger is lifted, hence "taps2" after "ended@20".
    second.down(events::hitTest(driver.window(), at(board->plain, 20, 10)),
                at(board->plain, 20, 10), 2);
    second.up(at(board->plain, 20, 10));
    EXPECT_EQ(board->log, "began@20 ended@20 taps2 ");

    auto field = base::make<ui::TextField>(ui::Rect(120, 140, 150, 40));
    board->view()->addSubview(field);
    // Typing reports whether a field took the text. With none being edited the answer is false and
    // the text goes nowhere.
    EXPECT_FALSE(events::typeText("x")) << "nothing edits";
    // A tap makes the field first responder, which is what lets the key calls below find it.
    press(at(field, 10, 10), {}, at(field, 10, 10));
    ASSERT_TRUE(field->isFirstResponder());
    EXPECT_EQ(events::editingField(), field);
    // U+1F600 takes a surrogate pair in UTF-16, so the length is 1 + 2 + 1 = 4.
    EXPECT_TRUE(events::typeText(u8"a\U0001F600b"));
    EXPECT_EQ(field->text().length(), 4u) << "the emoji counts two units and stays whole";
    // The first deletion takes the b, the second both units of the emoji together. One that worked
    // by single units would leave half a pair after the a.
    EXPECT_TRUE(events::deleteBackward());
    EXPECT_TRUE(events::deleteBackward());
    EXPECT_EQ(field->text().utf8(), "a");
    EXPECT_TRUE(events::pressReturn());
}

// A plain table of 220 points 100 points down the controller's root view,
// the controller its data source and delegate.
Ref<ui::TableView> tableIn(ui::ViewController& owner) {
    // Shared by the two table controllers below, which call it from loadView. It sets the owner's
    // view itself, so the caller only has to keep the table it gets back.
    auto root = base::make<ui::View>(ui::Rect(0, 0, 320, 460));
    auto table = base::make<ui::TableView>(ui::Rect(0, 100, 320, 220), ui::TableViewStyle::Plain);
    table->setDataSource(owner.self());
    table->setDelegate(owner.self());
    root->addSubview(table);
    owner.setView(root);
    return table;
}

// A table of 30 rows of 44 points, five of them in view, whose data source
// reuses cells and counts those it has to make.
class LongList : public ui::ViewController,
                 public ui::TableViewDataSource,
                 public ui::TableViewDelegate {
    ORVO_OBJECT(LongList, ui::ViewController)
public:
    void loadView() override { table = tableIn(*this); }
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return 30; }
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& t,
                                                          ui::IndexPath p) override {
        // Gives null as long as no cell with this identifier is spare. New cells are made with the
        // same identifier, for otherwise they could not be found again here.
        auto c = t.dequeueReusableCellWithIdentifier("row");
        if (!c) {
            c = base::make<ui::TableViewCell>(ui::CellStyle::Default, String("row"));
            ++made;
        }
        // Set for new and reused cells alike, as a reused one still carries the text of the row it
        // showed before.
        c->textLabel()->setText(String::format("Row %d", p.row));
        return c;
    }
    Ref<ui::TableView> table;
    // Counts cells made, not rows shown; the gap between the two is what proves the reuse.
    int made = 0;
};

TEST(TableScrolling, RowsScrolledIntoViewGetCellsReusedFromRowsThatLeft) {
    Driver driver{withTestResources()};
    auto list = base::make<LongList>();
    driver.show(list);
    auto& table = list->table;
    EXPECT_TRUE(table->clipsToBounds()) << "rows scrolled out must not paint over the screen";
    ASSERT_NE(table->cellForRowAtIndexPath({0, 0}), nullptr);
    // Down a row at a time, the way a wheel turns, and far past the end.
    for (int i = 0; i < 40; ++i) events::scroll(table, 44);
    // The rows are 1320 points high and the table shows 220 of them, so the offset stops at 1100.
    // The 40 steps asked for 1760.
    EXPECT_FLOAT_EQ(table->contentOffset().y, 30 * 44 - 220) << "the last row ends the scroll";
    // An offset of 1100 is 25 rows of 44, so rows 25 to 29 fill the table. Checking their text
    // catches a reused cell that kept its old row's label.
    for (int row = 25; row < 30; ++row) {
        auto cell = table->cellForRowAtIndexPath({0, row});
        ASSERT_NE(cell, nullptr) << row;
        EXPECT_EQ(cell->textLabel()->text().utf8(), "Row " + std::to_string(row));
        EXPECT_TRUE(cell->isDescendantOf(table.get()));
    }
    // Asking for the cell of a row out of view gives null and does not make one.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 24}), nullptr);
    // Five rows fit exactly, and the bound leaves room for two more. Without reuse, scrolling
    // through the list would have made about 30.
    EXPECT_LE(list->made, 7) << "cells of rows that left are reused";
    // A finger at the table's top lands on the first row in view; above it,
    // on no row.
    auto top = events::hitTest(driver.window(), table->convertToWindow({160, 2}));
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->isDescendantOf(table->cellForRowAtIndexPath({0, 25}).get()));
    auto above = events::hitTest(driver.window(), table->convertToWindow({160, -2}));
    // Finding nothing, or a view outside the table, is equally right; what must not happen is that
    // a row scrolled out of sight takes the touch.
    EXPECT_TRUE(!above || !above->isDescendantOf(table.get()));
    // And back to the start.
    events::scroll(table, -100000);
    // The large step back is cut off at 0, just as the steps down were at the end.
    EXPECT_FLOAT_EQ(table->contentOffset().y, 0);
    ASSERT_NE(table->cellForRowAtIndexPath({0, 0}), nullptr);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->textLabel()->text().utf8(), "Row 0");
}

// A table of 30 rows of 44 points, five in view, that deletes rows when
// asked (or offers no deletion at all); row 1 has a detail button, row 2
// a switch. What its delegate hears goes to the log.
class Rows : public ui::ViewController,
             public ui::TableViewDataSource,
             public ui::TableViewEditing,
             public ui::TableViewDelegate {
    ORVO_OBJECT(Rows, ui::ViewController)
public:
    void loadView() override {
        table = tableIn(*this);
        for (int i = 0; i < 30; ++i) names.push_back("Row " + std::to_string(i));
    }
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override {
        // Taken from names, so the count follows a deletion without further bookkeeping.
        return static_cast<int>(names.size());
    }
    // One answer for the whole table, set by a test before it shows the controller.
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return editable; }
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&,
                                                          ui::IndexPath p) override {
        auto c = base::make<ui::TableViewCell>(ui::CellStyle::Default, String());
        // The text comes from names, not from the row number, so after a deletion it shows which
        // rows moved up.
        c->textLabel()->setText(String::fromUTF8(names[static_cast<std::size_t>(p.row)]));
        if (p.row == 1) c->setAccessoryType(ui::CellAccessory::DetailDisclosureButton);
        if (p.row == 2) {
            rowSwitch = base::make<ui::Switch>(ui::Rect(200, 5, 80, 30));
            c->addSubview(rowSwitch);
        }
        return c;
    }
    void tableViewCommitEditingStyle(ui::TableView& t, ui::CellEditingStyle,
                                     ui::IndexPath p) override {
        // Logged before anything changes, so the log gives the row's number as it was at the time
        // of the request.
        log += "delete" + std::to_string(p.row) + " ";
        // The name goes before the table is told, so that a row count asked for during the
        // deletion is already one lower and agrees with the row being removed.
        names.erase(names.begin() + p.row);
        t.deleteRowsAtIndexPaths({p}, ui::RowAnimation::Fade);
    }
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) override {
        log += "row" + std::to_string(p.row) + " ";
    }
    void tableViewAccessoryButtonTappedForRowWithIndexPath(ui::TableView&,
                                                           ui::IndexPath p) override {
        log += "detail" + std::to_string(p.row) + " ";
    }
    void tableViewWillBeginEditingRowAtIndexPath(ui::TableView&, ui::IndexPath p) override {
        log += "begin" + std::to_string(p.row) + " ";
    }
    void tableViewDidEndEditingRowAtIndexPath(ui::TableView&, ui::IndexPath p) override {
        log += "end" + std::to_string(p.row) + " ";
    }
    Ref<ui::TableView> table;
    Ref<ui::Switch> rowSwitch;
    std::vector<std::string> names;
    bool editable = true;
    std::string log;
};

// A finger in a table: what a drag from one point of a row to another does
// (the points in the row's own coordinates, the finger moved in steps).
TEST(TableDrags, AVerticalDragScrollsAHorizontalOneSwipesAndNeitherIsATap) {
    // The finger's travel gives the expected offset: from y = 30 to -58 is 88 points, from 30 to 2
    // is 28, and from 20 to -40 is 60. The tap case moves 3 points each way, about 4.2 in all,
    // which is too little to count as a drag. A swipe leaves the offset at 0 and is heard as
    // "begin", without "row" or "detail".
    struct Case {
        const char* what;
        bool editable;
        int row;
        ui::Point from, to;
        float offset;     // the table's offset afterwards
        const char* log;  // what the delegate heard
        int showsDelete;  // the row showing the delete control, or -1
        bool switchOn;
    } cases[] = {
        {"a drag up scrolls with the finger", true, 3, {150, 30}, {150, -58}, 88, "", -1, false},
        {"a drag down at the top stays put", true, 3, {150, 10}, {150, 90}, 0, "", -1, false},
        {"a slow drag: the rows follow from the press",
         true,
         3,
         {150, 30},
         {150, 2},
         28,
         "",
         -1,
         false},
        {"a press moving 4 points is a tap", true, 3, {150, 20}, {153, 23}, 0, "row3 ", -1, false},
        {"a drag across a row, rightwards", true, 3, {20, 22}, {250, 30}, 0, "begin3 ", 3, false},
        {"rightwards, ending on the detail button",
         true,
         1,
         {200, 22},
         {300, 20},
         0,
         "begin1 ",
         1,
         false},
        {"across a row of a table that deletes nothing",
         false,
         3,
         {20, 22},
         {250, 22},
         0,
         "",
         -1,
         false},
        {"up from a switch in a row: a scroll, the switch untouched",
         true,
         2,
         {220, 20},
         {220, -40},
         60,
         "",
         -1,
         false},
        {"a tap on the switch", true, 2, {220, 20}, {220, 20}, 0, "", -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new driver and a new table for each case, so that no offset, log or open delete
        // control carries over.
        Driver driver{withTestResources()};
        auto rows = base::make<Rows>();
        rows->editable = c.editable;
        driver.show(rows);
        auto cell = driver.cell(rows->table, {0, c.row});
        // Both points are turned into window coordinates before the drag starts. Worked out later,
        // the second would shift with the row as the table scrolls.
        driver.drag(cell->convertToWindow(c.from), cell->convertToWindow(c.to));
        EXPECT_FLOAT_EQ(rows->table->contentOffset().y, c.offset);
        EXPECT_EQ(rows->log, c.log);
        // The -1 in the case table stands for no row and becomes an empty optional, which is how
        // the table reports it.
        EXPECT_EQ(
            rows->table->rowShowingDelete(),
            c.showsDelete < 0 ? std::nullopt : std::optional<ui::IndexPath>({0, c.showsDelete}));
        // A swipe only offers the deletion; no case here may remove a row.
        EXPECT_EQ(rows->names.size(), 30u);
        // Row 2 is in view from the start, so its switch exists in each case, including those that
        // drag another row.
        ASSERT_TRUE(rows->rowSwitch);
        EXPECT_EQ(rows->rowSwitch->isOn(), c.switchOn);
    }
}

TEST(TableDrags, TheDeleteControlDeletesItsRowAndATouchElsewhereTakesItAway) {
    Driver driver{withTestResources()};
    auto rows = base::make<Rows>();
    driver.show(rows);
    auto& table = rows->table;
    // Swipes a row rightwards. The cell is looked up on each call, since a row may have a
    // different cell after a deletion.
    const auto across = [&](int row) {
        auto cell = driver.cell(table, {0, row});
        driver.drag(cell->convertToWindow({20, 22}), cell->convertToWindow({250, 22}));
    };
    across(1);
    auto control = table->deleteControl();
    ASSERT_NE(control, nullptr);
    auto cell = driver.cell(table, {0, 1});
    EXPECT_TRUE(cell->showingDeleteConfirmation());
    // The control is placed inside the row's cell, so it goes where the cell goes.
    EXPECT_TRUE(control->isDescendantOf(cell.get()));
    // At the row's right end, over its detail button, and what a finger
    // there lands on.
    EXPECT_EQ(control->frame(), ui::Rect(320 - 8 - 64, 7, 64, 30));
    // The detail button is at this end of the row too, but x = 290 is within the control's 248 to
    // 312, and the control gets the finger.
    EXPECT_EQ(events::hitTest(driver.window(), cell->convertToWindow({290, 22})), control);
    // A swipe on another row first only takes the control away; the next
    // one shows that row's.
    across(3);
    EXPECT_FALSE(cell->showingDeleteConfirmation());
    EXPECT_EQ(table->rowShowingDelete(), std::nullopt);
    across(3);
    EXPECT_EQ(table->rowShowingDelete(), (ui::IndexPath{0, 3}));
    // A tap on another row only takes the control away.
    auto other = driver.cell(table, {0, 0});
    // The tap is used up by closing the control, which is why the log below has no "row0".
    driver.tap(other);
    EXPECT_EQ(table->rowShowingDelete(), std::nullopt);
    // Every "begin" has its "end". The first swipe on row 3 gave just "end1", and it took the
    // second to bring "begin3".
    EXPECT_EQ(rows->log, "begin1 end1 begin3 end3 ");
    // The control's tap deletes its row.
    rows->log.clear();
    across(3);
    driver.tap(table->deleteControl());
    // The deletion falls between "begin" and "end": editing ends only after the row has been
    // removed.
    EXPECT_EQ(rows->log, "begin3 delete3 end3 ");
    EXPECT_EQ(rows->names.size(), 29u);
    // Row 4 has moved up into the place of the deleted one, and its cell must not have inherited
    // the open control.
    EXPECT_EQ(driver.cell(table, {0, 3})->textLabel()->text().utf8(), "Row 4");
    EXPECT_EQ(table->rowShowingDelete(), std::nullopt);
    EXPECT_FALSE(driver.cell(table, {0, 3})->showingDeleteConfirmation());
    // A row scrolled away leaves no control behind on a reused cell.
    across(0);
    // Ten steps of 44 are 440 points, twice the table's height, so row 0 is well out of view.
    for (int i = 0; i < 10; ++i) events::scroll(table, 44);
    EXPECT_EQ(table->rowShowingDelete(), std::nullopt);
    for (const auto& p : table->indexPathsForVisibleRows())
        EXPECT_FALSE(table->cellForRowAtIndexPath(p)->showingDeleteConfirmation()) << p.row;
}

// A picker of one column of nine rows, and a date picker, in a window.
class Wheels : public ui::ViewController,
               public ui::PickerViewDataSource,
               public ui::PickerViewDelegate {
    ORVO_OBJECT(Wheels, ui::ViewController)
public:
    void loadView() override {
        auto root = base::make<ui::View>(ui::Rect(0, 0, 320, 460));
        picker = base::make<ui::PickerView>(ui::Rect(0, 0, 320, 216));
        picker->setDataSource(self());
        picker->setDelegate(self());
        root->addSubview(picker);
        // A width of 300 gives the three columns 100 points each, so x = 50, 150 and 250 are their
        // middles.
        dates = base::make<ui::DatePicker>(ui::Rect(0, 230, 300, 216));
        dates->setMode(ui::DatePicker::Mode::Date);
        dates->addTarget(self(), "changed:", ui::ControlEvent::ValueChanged);
        root->addSubview(dates);
        setView(root);
    }
    int numberOfComponentsInPickerView(ui::PickerView&) override { return 1; }
    int pickerViewNumberOfRowsInComponent(ui::PickerView&, int) override { return 9; }
    String pickerViewTitleForRow(ui::PickerView&, int row, int) override {
        return String::format("Row %d", row);
    }
    // Keeps the rows in the order reported, so a missing or a repeated report shows up.
    void pickerViewDidSelectRow(ui::PickerView&, int row, int) override { told.push_back(row); }
    void changed(const base::Id&) { ++changes; }
    Ref<ui::PickerView> picker;
    Ref<ui::DatePicker> dates;
    std::vector<int> told;
    int changes = 0;
};

TEST(Pickers, TheyTurnWithTheWheelADragAndAClickOnARow) {
    Driver driver{withTestResources()};
    auto w = base::make<Wheels>();
    driver.show(w);
    auto& win = driver.window();
    auto& picker = w->picker;
    // A finger on the picker: down, moved by dy, lifted.
    const auto drag = [&](const Ref<ui::View>& v, float x, float y, float dy) {
        const ui::Point from = v->convertToWindow({x, y}), to = v->convertToWindow({x, y + dy});
        events::Finger f;
        f.down(events::hitTest(win, from), from);
        f.move({from.x, from.y + dy / 2});
        f.move(to);
        f.up(to);
    };
    // The band with the chosen row is at half the picker's height of 216. One row height above or
    // below it is the neighbouring row.
    const float band = 108, row = ui::PickerView::kRowHeight;
    // From row 0, two steps of the wheel lead to row 2. The call also reports that the view under
    // the pointer made use of the wheel.
    EXPECT_TRUE(events::wheel(events::hitTest(win, picker->convertToWindow({160, band})),
                              picker->convertToWindow({160, band}), 2));
    EXPECT_EQ(picker->selectedRowInComponent(0), 2);
    drag(picker, 160, band, -2 * row);  // two rows up: the later rows come in
    EXPECT_EQ(picker->selectedRowInComponent(0), 4);
    drag(picker, 160, band + row, 0);  // a tap on the row under the band
    EXPECT_EQ(picker->selectedRowInComponent(0), 5);
    // Twenty steps from row 5 would lead to row 25, but with nine rows the last index is 8.
    events::wheel(picker, picker->convertToWindow({160, band}), 20);
    EXPECT_EQ(picker->selectedRowInComponent(0), 8) << "the wheel stops at the last row";
    drag(picker, 160, band, 0);  // a tap on the chosen row changes nothing
    // One report for each gesture that changed the row, giving where it ended and not the rows
    // passed on the way. The closing tap on row 8 adds none.
    EXPECT_EQ(w->told, (std::vector<int>{2, 4, 5, 8}));

    // The date picker: year, month and day columns, 100 points each.
    auto& dates = w->dates;
    // The 31st is chosen on purpose, as the next month has no such day.
    const auto start = base::calendar::localDate({2012, 1, 31, 9, 5, 3});
    ASSERT_TRUE(start);
    dates->setDate(*start);
    ASSERT_EQ(dates->columns().size(), 3u);
    // Formats the whole date, so a column that disturbs another field is noticed too.
    const auto shown = [&] { return base::formatDate(dates->date()).utf8(); };
    // x = 150 is in the middle column. 2012 is a leap year, so the day drops from 31 to 29, while
    // the time of day stays.
    events::wheel(dates, dates->convertToWindow({150, band}), 1);  // the month: February
    EXPECT_EQ(shown(), "2012-02-29 09:05:03") << "the 31st becomes the month's last day";
    drag(dates, 250, band, 3 * row);  // the day, three rows down: three days earlier
    EXPECT_EQ(shown(), "2012-02-26 09:05:03");
    // The row above the band is the year before, 2011. February 26 exists there, so this time the
    // day need not change.
    drag(dates, 50, band - row, 0);  // a tap on the year above
    EXPECT_EQ(shown(), "2011-02-26 09:05:03");
    // One for each of the three gestures. Setting the date from code, as at the start, does not
    // count as a change.
    EXPECT_EQ(w->changes, 3);
    dates->setMode(ui::DatePicker::Mode::Time);
    // In time mode the third column holds the seconds, and three steps back take 3 to 0.
    events::wheel(dates, dates->convertToWindow({250, band}), -3);  // the seconds
    EXPECT_EQ(shown(), "2011-02-26 09:05:00");
}

}  // namespace

// The names here are those that Board's loadView puts together, colon included. The touch, table
// and picker callbacks are virtual methods and need no entry, so LongList and Rows register
// nothing.
ORVO_DEFINE_CLASS(Board, ui::ViewController, [](base::ClassInfo& c) {
    c.action("down:", &Board::down);
    c.action("exit:", &Board::exit);
    c.action("inside:", &Board::inside);
    c.action("outside:", &Board::outside);
})
ORVO_DEFINE_CLASS(LongList, ui::ViewController, [](base::ClassInfo&) {})
ORVO_DEFINE_CLASS(Rows, ui::ViewController, [](base::ClassInfo&) {})
ORVO_DEFINE_CLASS(Wheels, ui::ViewController,
                  [](base::ClassInfo& c) { c.action("changed:", &Wheels::changed); })
