// A small sample screen pair driven end to end through the driver: a login
// form from an interface file, with a keystroke filter, an alert and a push
// to a list that reuses cells, refuses selection of its first row, deletes
// by swipe and opens details from the accessory button.
#include <gtest/gtest.h>

#include <cstdlib>

#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/base/Thread.h>
#include <orvo/testing/Driver.h>
#include "test_resources.h"
#include <orvo/ui/Nib.h>

namespace base = orvo::base;
namespace ui = orvo::ui;
using base::Ref;
using base::String;
using orvo::testing::Driver;
using orvo::testing::DriverError;

namespace {

class Item : public base::Object {
public:
    explicit Item(String n) : name(std::move(n)) {}
    String name;
};

// Acts as the table's data source, its editing handler and the delegate of the alerts it shows.
// Callbacks only record what they were given, in selected and answers, so a test can check which
// ones arrived and in what order.
class SampleList : public ui::TableViewController,
                   public ui::TableViewEditing,
                   public ui::AlertViewDelegate {
    ORVO_OBJECT(SampleList, ui::TableViewController)
public:
    SampleList() : ui::TableViewController(ui::TableViewStyle::Plain) {}
    void viewDidLoad() override { setTitle("Devices"); }
    // The section is ignored, here and in every callback that takes an index path: the list counts
    // on a single section whose row number is the index into items.
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override {
        return static_cast<int>(items->count());
    }
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& t,
                                                          ui::IndexPath p) override {
        // A cell is loaded from the interface file only when the table has none to give back, so
        // cellsMade counts real loads and shows whether reuse works.
        auto cell = t.dequeueReusableCellWithIdentifier("SampleCellIdentifier");
        if (!cell) {
            cell = std::dynamic_pointer_cast<ui::TableViewCell>(
                ui::nib::load("SampleCell", self()).at(0));
            ++cellsMade;
        }
        // Set on both paths, since a reused cell still carries the text of the row it showed
        // before.
        cell->textLabel()->setText(items->objectAt(static_cast<std::size_t>(p.row))->name);
        return cell;
    }
    std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(ui::TableView&,
                                                                   ui::IndexPath p) override {
        // Answering with no path refuses the selection: tableViewDidSelectRowAtIndexPath is then
        // not called and row 0 never gets into selected.
        if (p.row == 0) return std::nullopt;
        return p;
    }
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) override {
        selected.push_back(p.row);
    }
    void tableViewAccessoryButtonTappedForRowWithIndexPath(ui::TableView&,
                                                           ui::IndexPath p) override {
        // Passing self() as the delegate is what brings the pressed button's index to
        // alertViewClickedButtonAtIndex.
        auto alert = base::make<ui::AlertView>(
            "Attention", items->objectAt(static_cast<std::size_t>(p.row))->name, self(), "Confirm",
            std::vector<String>{"Cancel"});
        alert->show();
    }
    void tableViewCommitEditingStyle(ui::TableView& t, ui::CellEditingStyle style,
                                     ui::IndexPath p) override {
        if (style != ui::CellEditingStyle::Delete) return;
        // The item must go before the table is told. The table compares its row count after the
        // change with the data source and throws std::logic_error when they differ.
        items->removeAt(static_cast<std::size_t>(p.row));
        t.deleteRowsAtIndexPaths({p}, ui::RowAnimation::Fade);
    }
    void alertViewClickedButtonAtIndex(ui::AlertView&, int index) override {
        answers.push_back(index);
    }
    base::ArrayRef<Item> items = base::makeArray<Item>();
    int cellsMade = 0;
    std::vector<int> selected, answers;
};

class SampleLogin : public ui::ViewController, public ui::TextFieldDelegate {
    ORVO_OBJECT(SampleLogin, ui::ViewController)
public:
    SampleLogin() : ui::ViewController(String("SampleLogin")) {}
    void viewDidLoad() override { setTitle("Login"); }
    bool textFieldShouldChangeCharacters(ui::TextField& f, base::Range r,
                                         const String& s) override {
        // Comes before the length check, so that Return is let through in a full field too.
        if (s.isEqual("\n")) return true;
        // A range of length 0 is a plain insertion. The length is that of the text before the
        // change, in UTF-8 bytes: at 32 an insertion is refused, while deleting or replacing still
        // goes through, so a full field can be edited.
        if (r.length == 0 && f.text().utf8Length() >= 32) return false;
        // The inserted string is compared as a whole, which fits typing that arrives one character
        // at a time. The last of the three is the full-width percent sign.
        if (r.length == 0 && (s.isEqual("'") || s.isEqual("%") || s.isEqual("％"))) return false;
        return true;
    }
    void textFieldEditingDidEndOnExit(const base::Id& sender) {
        if (sender == m_nameField) m_passwordField->becomeFirstResponder();
    }
    void loginButtonClick(const base::Id&) {
        // Only the name is trimmed; the password is compared exactly as typed.
        String name = m_nameField->text().trimmingWhitespace();
        if (!name.isEqual("admin") || !m_passwordField->text().isEqual("123456")) {
            base::make<ui::AlertView>("Warning", "User name or Password not correct", nullptr,
                                      "Confirm")
                ->show();
            return;
        }
        // The check runs on a worker; the screen change comes back to the main thread.
        auto self = selfAs<SampleLogin>();
        // The lambda holds its own reference to the controller, so the object is still there when
        // the worker asks for showList, even if the screen has gone by then.
        worker = base::Thread::create([self] {
            base::Thread::sleepFor(0.01);
            // The method is found by this string, which must match the name registered in
            // ORVO_DEFINE_CLASS below, colon included.
            base::performOnMainThread(self, "showList:", nullptr, false);
        });
        worker->start();
    }
    void showList(const base::Id&) {
        // Gate takes row 0, so "Camera i" lies at row i. The items are added before the push, so
        // the table finds all 31 when it first asks.
        list->items->add(base::make<Item>("Gate"));
        for (int i = 1; i <= 30; ++i)
            list->items->add(base::make<Item>(String::format("Camera %d", i)));
        if (auto nav = navigationController()) nav->pushViewController(list, true);
    }
    Ref<ui::TextField> m_nameField, m_passwordField;
    Ref<ui::Switch> m_autoLoginSwitch;
    Ref<ui::Button> m_loginButton;
    // Made together with the login screen, so a test can compare it with the top controller and it
    // outlives being popped.
    Ref<SampleList> list = base::make<SampleList>();
    Ref<base::Thread> worker;
};

}  // namespace

ORVO_DEFINE_CLASS(SampleList, ui::TableViewController, [](base::ClassInfo&) {})
ORVO_DEFINE_CLASS(SampleLogin, ui::ViewController, [](base::ClassInfo& c) {
    // These strings are the only link to callers that go by name, such as performOnMainThread and
    // the driver's outlet lookup. Renaming a member means changing its string and every user of
    // it.
    c.action("textFieldEditingDidEndOnExit:", &SampleLogin::textFieldEditingDidEndOnExit);
    c.action("loginButtonClick:", &SampleLogin::loginButtonClick);
    c.action("showList:", &SampleLogin::showList);
    c.outlet("m_nameField", &SampleLogin::m_nameField);
    c.outlet("m_passwordField", &SampleLogin::m_passwordField);
    c.outlet("m_autoLoginSwitch", &SampleLogin::m_autoLoginSwitch);
    c.outlet("m_loginButton", &SampleLogin::m_loginButton);
})

TEST(SampleScreen, LoginFormToListAndBack) {
    Driver driver(withTestResources());
    auto login = base::make<SampleLogin>();
    auto nav = base::make<ui::NavigationController>();
    nav->pushViewController(login, false);
    driver.show(nav);

    auto name = driver.outlet<ui::TextField>(login, "m_nameField");
    driver.type(name, " adm'in%");  // the filter drops the quote and the percent sign
    EXPECT_EQ(name->text().utf8(), " admin");
    driver.pressReturn(name);
    EXPECT_TRUE(login->m_passwordField->isFirstResponder());
    // One character short, so the first attempt ends in the alert; the "6" typed later is added to
    // what the field still holds.
    driver.type(login->m_passwordField, "12345");
    driver.tap(driver.viewWithText("Login"));
    ASSERT_EQ(driver.alerts().size(), 1u);
    EXPECT_EQ(driver.topAlert()->message().utf8(), "User name or Password not correct");
    EXPECT_THROW(driver.tap(login->m_loginButton), DriverError);  // the alert covers the form
    driver.dismissAlert(0);

    driver.type(login->m_passwordField, "6");
    driver.toggle(login->m_autoLoginSwitch);
    driver.tap(login->m_loginButton);
    // The push comes only after the worker's sleep and a turn of the main loop, so the test runs
    // the loop until the list is on top, for 5 seconds at most.
    ASSERT_TRUE(driver.runUntil([&] { return driver.topController() == login->list; }, 5));
    auto list = login->list;
    auto table = list->tableView();
    EXPECT_EQ(nav->backButtonTitle().utf8(), "Login");

    // 416 points of 44-point rows: 10 rows on screen, cells reused beyond them.
    EXPECT_EQ(table->indexPathsForVisibleRows().size(), 10u);
    EXPECT_EQ(list->cellsMade, 10);
    EXPECT_EQ(driver.cell(table, {0, 25})->textLabel()->text().utf8(), "Camera 25");
    // One more than before is allowed, because a table scrolled between rows can touch 11: at
    // offset 30, row 0 shows 14 points, rows 1 to 9 take 396, and 6 are left for row 10.
    EXPECT_LE(list->cellsMade, 11);

    driver.selectRow(table, {0, 0});  // will-select answers none
    driver.selectRow(table, {0, 3});
    EXPECT_EQ(list->selected, (std::vector<int>{3}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (ui::IndexPath{0, 3}));

    // Removes "Camera 1": 31 items become 30 and "Camera 2" moves up to row 1.
    driver.swipeDelete(table, {0, 1});
    EXPECT_EQ(list->items->count(), 30u);
    ASSERT_EQ(table->rowChanges().size(), 1u);
    EXPECT_FALSE(table->rowChanges()[0].inserted);
    EXPECT_EQ(table->rowChanges()[0].animation, ui::RowAnimation::Fade);
    EXPECT_EQ(driver.cell(table, {0, 1})->textLabel()->text().utf8(), "Camera 2");

    driver.tapAccessory(table, {0, 0});
    EXPECT_EQ(driver.topAlert()->message().utf8(), "Gate");
    EXPECT_EQ(driver.topAlert()->buttonTitles().size(), 2u);
    driver.dismissAlert(1);
    EXPECT_EQ(list->answers, (std::vector<int>{1}));

    driver.tapBack();
    EXPECT_EQ(driver.topController(), login);
    // The login screen still holds the list, so this checks that popping clears the link and not
    // that the list is gone.
    EXPECT_EQ(list->navigationController(), nullptr);
    // The worker may still be letting go of what it held after its answer came.
    EXPECT_TRUE(driver.runUntil([&] { return login->worker->isFinished(); }, 5));
}

TEST(SampleScreen, TableUpdatesMustMatchTheDataSource) {
    Driver driver(withTestResources());
    auto list = base::make<SampleList>();
    list->items->add(base::make<Item>("Gate"));
    driver.show(list);
    auto table = list->tableView();
    EXPECT_EQ(table->numberOfRowsInSection(0), 1);
    list->items->add(base::make<Item>("Door"));
    // The table knows 1 row and the data source now has 2. Deleting one would leave 0, which does
    // not match 2.
    EXPECT_THROW(table->deleteRowsAtIndexPaths({{0, 0}}, ui::RowAnimation::Fade), std::logic_error);
    table->beginUpdates();
    // Here the numbers agree: 1 known row plus 1 inserted makes the 2 that the data source
    // reports.
    table->insertRowsAtIndexPaths({{0, 1}}, ui::RowAnimation::None);
    table->endUpdates();
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
    // A table whose data source takes no edits offers no swipe-to-delete.
    struct Plain : ui::TableViewController {
        int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return 1; }
        Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView&,
                                                              ui::IndexPath) override {
            return base::make<ui::TableViewCell>(ui::CellStyle::Default, String("x"));
        }
    };
    Driver d2(withTestResources());
    auto plain = base::make<Plain>();
    d2.show(plain);
    EXPECT_THROW(d2.swipeDelete(plain->tableView(), {0, 0}), DriverError);
    // The only section has one row, so asking for row 5 is an error and not an empty cell.
    EXPECT_THROW(d2.cell(plain->tableView(), {0, 5}), DriverError);
}
