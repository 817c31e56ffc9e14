// Interface files: a file that loads, and the loader's failures on broken ones.
#include <gtest/gtest.h>

#include <orvo/testing/Driver.h>
#include <orvo/ui/Nib.h>

namespace base = orvo::base;
namespace ui = orvo::ui;
using base::Ref;

namespace {

// Interface files are JSON text that the loader turns into objects, and these tests give it an
// Owner to connect them to. The class definitions below tie the outlet and action names used in
// the text to C++ members, and the tests register the classes before they load. One test loads a
// good file, checks the resulting tree and taps its button to follow an event back to the owner.
// The other feeds in broken texts and checks the NibError each one raises.
class Owner : public ui::ViewController {
    ORVO_OBJECT(Owner, ui::ViewController)
public:
    // Keeping each sender lets the test check both how often the action ran and which object sent
    // it.
    void okClick(const base::Id& sender) { clicks.push_back(sender); }
    Ref<ui::Label> m_titleLabel;
    Ref<ui::Button> m_okButton;
    Ref<ui::TableView> m_tableView;
    std::vector<base::Id> clicks;
};

// Shows that an outlet can belong to an object made from the file, not only to the owner.
class CustomCell : public ui::TableViewCell {
    ORVO_OBJECT(CustomCell, ui::TableViewCell)
public:
    Ref<ui::Label> deviceNameLabel;
};

}  // namespace

// The strings are the names that connections in the text refer to, so a change here must be made
// there too. The action name includes its colon.
ORVO_DEFINE_CLASS(Owner, ui::ViewController, [](base::ClassInfo& c) {
    c.factory<Owner>();
    c.action("okClick:", &Owner::okClick);
    c.outlet("m_titleLabel", &Owner::m_titleLabel);
    c.outlet("m_okButton", &Owner::m_okButton);
    c.outlet("m_tableView", &Owner::m_tableView);
})
ORVO_DEFINE_CLASS(CustomCell, ui::TableViewCell, [](base::ClassInfo& c) {
    // The text names this class, so the loader has to make the object itself; the Owner is made by
    // the test and passed in.
    c.factory<CustomCell>();
    c.outlet("deviceNameLabel", &CustomCell::deviceNameLabel);
})

namespace {
// Connections refer to objects by id, at whatever depth they are nested, while "owner" stands for
// the object passed to the loader. Root and cell are the only top-level objects; the others are
// subviews.
const char* kGood = R"({
  "objects": [
    {"class": "View", "id": "root", "frame": [0, 0, 320, 460], "backgroundColor": [0.8, 0.8, 0.8, 1],
     "subviews": [
       {"class": "Label", "id": "title", "frame": [10, 10, 300, 30], "text": "Orvo", "font": {"size": 16, "bold": true},
        "textAlignment": "center"},
       {"class": "Button", "id": "ok", "frame": [10, 50, 100, 40], "title": "OK", "tag": 7},
       {"class": "TableView", "id": "table", "style": "grouped", "frame": [0, 100, 320, 300]}
     ]},
    {"class": "CustomCell", "id": "cell", "reuseIdentifier": "CustomDeviceCellIdentifier",
     "subviews": [{"class": "Label", "id": "name", "frame": [10, 5, 200, 30]}]}
  ],
  "connections": [
    {"outlet": "view", "from": "owner", "to": "root"},
    {"outlet": "m_titleLabel", "from": "owner", "to": "title"},
    {"outlet": "m_okButton", "from": "owner", "to": "ok"},
    {"outlet": "m_tableView", "from": "owner", "to": "table"},
    {"outlet": "deviceNameLabel", "from": "cell", "to": "name"},
    {"event": "touchUpInside", "from": "ok", "to": "owner", "action": "okClick:"}
  ]
})";
}  // namespace

TEST(InterfaceFiles, LoadBuildsTheTreeBindsOutletsAndWiresEvents) {
    orvo::testing::Driver driver;
    base::registerClass(Owner::classInfoStatic());
    base::registerClass(CustomCell::classInfoStatic());
    auto owner = base::make<Owner>();
    auto top = ui::nib::loadText(kGood, owner, "Good");
    // Only the two top-level objects are returned, in file order. This must hold before top[1] is
    // used below.
    ASSERT_EQ(top.size(), 2u);
    // Checked before the first call of view(), which could itself start a load: it is the "view"
    // outlet that has set the view.
    ASSERT_TRUE(owner->isViewLoaded());
    EXPECT_EQ(owner->m_titleLabel->text().utf8(), "Orvo");
    EXPECT_EQ(owner->m_titleLabel->font(), ui::Font::boldSystemFont(16));
    EXPECT_EQ(owner->m_okButton->tag(), 7);
    EXPECT_EQ(owner->m_okButton->superview(), owner->view().get());
    EXPECT_EQ(owner->m_tableView->style(), ui::TableViewStyle::Grouped);
    auto cell = std::dynamic_pointer_cast<CustomCell>(top[1]);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier().utf8(), "CustomDeviceCellIdentifier");
    // Subviews given to a cell end up in its content view, not directly in the cell.
    EXPECT_EQ(cell->deviceNameLabel->superview(), cell->contentView().get());
    driver.show(owner);
    // The tap travels the whole wired path: touchUpInside on the button, the "okClick:" action,
    // then okClick() with the button as sender.
    driver.tap(owner->m_okButton);
    ASSERT_EQ(owner->clicks.size(), 1u);
    EXPECT_EQ(owner->clicks[0], owner->m_okButton);
}

TEST(InterfaceFiles, BrokenFilesFailLoudly) {
    orvo::testing::Driver driver;
    // Owner is enough here, since none of the broken texts names CustomCell.
    base::registerClass(Owner::classInfoStatic());
    // Each text is meant to fail for one reason. For example, the wrong-class case uses an outlet
    // that exists and an id that exists, so only the mismatch between a View and the Button outlet
    // is left to report.
    struct Case {
        const char* name;
        const char* text;
        const char* message;  // part of the error text
    } cases[] = {
        {"not json", R"({"objects": [)", "not valid JSON"},
        {"not an object", R"([1, 2])", "not a JSON object"},
        {"unknown section", R"({"views": []})", "unknown section 'views'"},
        {"no class", R"({"objects": [{"id": "a"}]})", "has no class"},
        {"unknown class", R"({"objects": [{"class": "Spinner"}]})", "unknown class 'Spinner'"},
        {"unknown property", R"({"objects": [{"class": "Label", "txt": "a"}]})",
         "has no property 'txt'"},
        {"bad property value", R"({"objects": [{"class": "View", "frame": [1, 2]}]})",
         "View.frame"},
        {"wrong value type", R"({"objects": [{"class": "Label", "text": 5}]})", "Label.text"},
        {"subviews of a non-view", R"({"objects": [{"class": "BarButtonItem", "subviews": []}]})",
         "takes no subviews"},
        {"duplicate id",
         R"({"objects": [{"class": "View", "id": "a"}, {"class": "View", "id": "a"}]})",
         "used twice"},
        {"missing outlet",
         R"({"objects": [{"class": "View", "id": "v"}], "connections": [{"outlet": "m_nothing", "from": "owner", "to": "v"}]})",
         "has no outlet 'm_nothing'"},
        {"outlet of the wrong class",
         R"({"objects": [{"class": "View", "id": "v"}], "connections": [{"outlet": "m_okButton", "from": "owner", "to": "v"}]})",
         "does not take a View"},
        {"unknown id",
         R"({"objects": [], "connections": [{"outlet": "view", "from": "owner", "to": "ghost"}]})",
         "unknown object id 'ghost'"},
        {"missing action",
         R"({"objects": [{"class": "Button", "id": "b"}], "connections": [{"event": "touchUpInside", "from": "b", "to": "owner", "action": "nope:"}]})",
         "has no action 'nope:'"},
        {"unknown event",
         R"({"objects": [{"class": "Button", "id": "b"}], "connections": [{"event": "press", "from": "b", "to": "owner", "action": "okClick:"}]})",
         "unknown event 'press'"},
        {"event from a non-control",
         R"({"objects": [{"class": "Label", "id": "l"}], "connections": [{"event": "touchDown", "from": "l", "to": "owner", "action": "okClick:"}]})",
         "come from controls only"},
    };
    for (const auto& c : cases) {
        // Only NibError is caught, so an exception of another type also fails the test.
        try {
            // A new Owner for each case keeps one load from affecting the next. The last argument
            // is the file name that the error text must repeat.
            ui::nib::loadText(c.text, base::make<Owner>(), "Broken");
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const ui::NibError& e) {
            std::string what = e.what();
            EXPECT_NE(what.find("interface file Broken"), std::string::npos) << what;
            // Matching a part leaves the rest of the wording free to change.
            EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
        }
    }
    // Unlike loadText, load takes a name, and here no interface file goes by it.
    EXPECT_THROW(ui::nib::load("NoSuchScreen", base::make<Owner>()), ui::NibError);
    // A controller whose interface file sets no view fails when its view loads.
    auto noView = base::make<Owner>();
    // Setting the name raises nothing by itself; the load, and with it the error, waits for the
    // call of view().
    noView->setNibName("NoSuchScreen");
    EXPECT_THROW(noView->view(), ui::NibError);
}
