// The live channel picker against the fake SDK: its sections and rows, the
// channel rows' marks by the device's login and IP-channel configuration,
// the Main/Sub switch, and what choosing a bookmark, a favourite or a
// channel does to the live windows.
#include "DeviceCustomCell.h"
#include "RealPlaySelectChannelViewController.h"
#include "live_support.h"

using namespace livetest;
using app::RealPlaySelectChannelViewController;
using orvo::model::BookMark_DeviceChannelInfo;
using orvo::model::BookMarkInfo;
using orvo::model::GroupInfo;

namespace {

// Fixture for the picker tests: a live view with two devices, Gate (ID 11, four channels) and Yard
// (ID 12, two channels). The order of adding fixes the section numbers used below: 0 is bookmarks,
// 1 favourites, 2 Gate, 3 Yard. Row 0 of a section is its header, so a device's channel n, counted
// from 0, sits at row n + 1.
struct Picker : Live {
    Picker() {
        enableAllChannels();
        gate = device("10.0.0.1", 4, 11, "Gate");
        yard = device("10.0.0.2", 2, 12, "Yard");
        devices->add(gate);
        devices->add(yard);
        // The fixture keeps its own references to both lists, so a test can fill them after the
        // live view has been given them.
        bookmarks = base::make<base::MutableArray<BookMarkInfo>>();
        favourites = base::make<base::MutableArray<GroupInfo>>();
        live->setM_bookMarkArray(bookmarks);
        live->setM_groupArray(favourites);
    }
    // Opens the picker for window i, as its select button does.
    Ref<RealPlaySelectChannelViewController> open(int i) {
        // The focus moves first because the picker chooses for the selected window. The button's
        // handler is then called directly, which spares the wait for the status tick that shows
        // the button.
        live->switchFocus(window(i));
        window(i)->onClickSelectChannelBtn(nullptr);
        a.driver.runPending();
        auto p = std::dynamic_pointer_cast<RealPlaySelectChannelViewController>(
            a.driver.topController());
        // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT. If
        // another controller is on top, the cast gives null and the caller receives it.
        EXPECT_NE(p, nullptr);
        return p;
    }
    Ref<ui::TableView> table(const Ref<RealPlaySelectChannelViewController>& p) {
        return p->tableView();
    }
    // Finds the Main/Sub switch by its tag inside the cell's accessory view. Gives null for a cell
    // without an accessory view or when the tagged view is no segmented control.
    Ref<ui::SegmentedControl> streamSwitch(const Ref<ui::TableViewCell>& cell) {
        auto v = cell->accessoryView();
        return v ? std::dynamic_pointer_cast<ui::SegmentedControl>(
                       v->viewWithTag(RealPlaySelectChannelViewController::kStreamSwitchTag))
                 : nullptr;
    }
    // An item is {device ID, channel number from 0, stream type}, with type 1 for Main and 2 for
    // Sub. Its position in the list is the window it is meant for, so an unused window still needs
    // a placeholder such as {0, 0, 2}.
    void addBookmark(const char* name, std::vector<std::array<int, 3>> items) {
        auto b = base::make<BookMarkInfo>();
        b->setChBookmarkName(String(name));
        auto list = base::make<base::MutableArray<BookMark_DeviceChannelInfo>>();
        for (auto [id, n, stream] : items) {
            auto item = base::make<BookMark_DeviceChannelInfo>();
            item->setNDeviceID(id);
            item->setNChannelNo(n);
            item->setNStreamType(stream);
            list->add(item);
        }
        b->setDeviceChannelInfoArray(list);
        bookmarks->add(b);
    }
    // The IDs and names are stored as given, with no lookup, so a test can add a favourite for a
    // device or channel that does not exist. No stream type is stored; the switch in the
    // favourite's row supplies it.
    void addFavourite(int deviceID, int n, const char* deviceName, const char* channelName) {
        auto g = base::make<GroupInfo>();
        g->setNDeviceID(deviceID);
        g->setNChannelNo(n);
        g->setChDeviceName(String(deviceName));
        g->setChChannelName(String(channelName));
        favourites->add(g);
    }
    Ref<DeviceInfo> gate, yard;
    base::ArrayRef<BookMarkInfo> bookmarks;
    base::ArrayRef<GroupInfo> favourites;
};

// The title of a section's header cell.
std::string header(orvo::testing::Driver& d, const Ref<ui::TableView>& t, int section) {
    // A cell of another class or one without a label gives an empty string, so the comparison
    // fails with a readable message instead of dereferencing null.
    auto cell = std::dynamic_pointer_cast<app::DeviceCustomCell>(d.cell(t, {section, 0}));
    return cell && cell->deviceNameLabel ? cell->deviceNameLabel->text().utf8() : "";
}

std::string imageName(const Ref<ui::TableViewCell>& cell) {
    auto img = cell->imageView()->image();
    return img ? img->name().utf8() : "";
}

// A tap on a stopped window's select button opens the picker for that
// window, when it is the selected one; the others' buttons are disabled.
TEST(LivePicker, TheSelectedWindowsSelectButtonOpensItsPicker) {
    Picker l;
    l.a.driver.advance(0.5);  // the status tick shows the buttons
    l.live->switchFocus(l.window(2));
    l.a.driver.runPending();
    EXPECT_FALSE(l.window(1)->m_selectChannelBtn()->isEnabled());
    EXPECT_THROW(l.a.driver.tap(l.window(1)->m_selectChannelBtn()), orvo::testing::DriverError);
    ASSERT_TRUE(l.window(2)->m_selectChannelBtn()->isEnabled());
    l.a.driver.tap(l.window(2)->m_selectChannelBtn());
    auto p =
        std::dynamic_pointer_cast<RealPlaySelectChannelViewController>(l.a.driver.topController());
    ASSERT_NE(p, nullptr) << "the button did nothing";
    // It chooses for window 2.
    l.a.driver.selectRow(p->tableView(), {2, 0});
    // Row 0 has just unfolded Gate, so row 1 is now its channel 0.
    l.a.driver.selectRow(p->tableView(), {2, 1});
    EXPECT_EQ(l.window(2)->m_channelInfo(), channel(l.gate, 0));
    EXPECT_EQ(l.window(1)->m_channelInfo(), nullptr);
}

TEST(LivePicker, SectionsAndRowsCollapsedAndExpanded) {
    Picker l;
    auto p = l.open(0);
    auto t = l.table(p);
    // Bookmarks, favourites and the two devices.
    EXPECT_EQ(t->numberOfSections(), 4);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(t->numberOfRowsInSection(s), 1) << s;
    EXPECT_EQ(header(l.a.driver, t, 0), "Favorite Bookmarks");
    EXPECT_EQ(header(l.a.driver, t, 1), "Favorite Channels");
    EXPECT_EQ(header(l.a.driver, t, 3), "Yard");
    // Empty bookmarks and favourites expand to their header alone.
    l.a.driver.selectRow(t, {0, 0});
    l.a.driver.selectRow(t, {1, 0});
    EXPECT_EQ(t->numberOfRowsInSection(0), 1);
    EXPECT_EQ(t->numberOfRowsInSection(1), 1);
    // The row count cannot tell an empty expanded section from a collapsed one, since both have
    // one row, so the picker's own flag is asked.
    EXPECT_TRUE(p->expanded(0));
    l.a.driver.selectRow(t, {2, 0});
    EXPECT_EQ(t->numberOfRowsInSection(2), 5);
    // Titles count from 1 while channel numbers count from 0: row 4 is channel 3, titled "Channel
    // 4".
    EXPECT_EQ(l.a.driver.cell(t, {2, 4})->textLabel()->text().utf8(), "Channel 4");
    EXPECT_EQ(l.a.driver.cell(t, {2, 4})->indentationLevel(), 2);
    l.a.driver.selectRow(t, {2, 0});
    EXPECT_EQ(t->numberOfRowsInSection(2), 1);
    EXPECT_EQ(l.a.driver.topController(), p);
}

// The stopped window's button, tapped once the status tick shows it, opens
// the picker for that window; the other windows' buttons take no tap.
TEST(LivePicker, AtMost102Sections) {
    Picker l;
    // Adds 108 devices to the fixture's two. With bookmarks and favourites, 110 devices would need
    // 112 sections; the limit of 102 leaves room for 100 devices.
    for (int k = 2; k < 110; ++k) l.devices->add(device("10.0.1.1", 1, 100 + k));
    auto p = l.open(0);
    EXPECT_EQ(l.table(p)->numberOfSections(), 102);
}

TEST(LivePicker, ChannelMarksByLoginAndIPChannels) {
    // One device state and the marks expected on Gate's four rows. The pairs in bytes are an
    // offset into the IP configuration record and the value put there. Analogue channel n is read
    // at 9476 + n, and IP channels at 9508 in steps of 36. With two analogue channels, rows 3 and
    // 4 therefore depend on bytes 9508 and 9544.
    struct Row {
        const char* what;
        bool logged, haveIP;
        int analogue;
        std::vector<std::pair<std::size_t, uint8_t>> bytes;
        std::vector<std::string> images;
        std::vector<bool> grey;
    } rows[] = {
        {"not logged in",
         false,
         false,
         2,
         {},
         {"channel.png", "channel.png", "channel.png", "channel.png"},
         {false, false, false, false}},
        {"IP channels read",
         true,
         true,
         2,
         {{9476, 1}, {9477, 0}, {9508, 3}, {9508 + 36, 0}},
         {"channel.png", "channeldis.png", "channel.png", "channeldis.png"},
         {false, true, false, true}},
        // An analogue byte other than 1 is not shown usable.
        {"analogue byte 2",
         true,
         true,
         4,
         {{9476, 2}, {9477, 1}, {9478, 1}, {9479, 1}},
         {"channeldis.png", "channel.png", "channel.png", "channel.png"},
         {true, false, false, false}},
        {"no IP channels",
         true,
         false,
         2,
         {},
         {"channel.png", "channel.png", "channeldis.png", "channeldis.png"},
         {false, false, false, false}},
    };
    for (const auto& r : rows) {
        // A new fixture for each case, so that neither the record's bytes nor an expanded section
        // carries over.
        Picker l;
        l.gate->setBLogined(r.logged);
        l.gate->setBHaveIPChannel(r.haveIP);
        // This count only moves the border between analogue and IP channels. Gate still lists four
        // rows when it is 2.
        l.gate->lpDeviceInfo()->channelCount = static_cast<BYTE>(r.analogue);
        auto* record = reinterpret_cast<uint8_t*>(l.gate->lpIPConfigInfo());
        for (auto [at, v] : r.bytes) record[at] = v;
        auto p = l.open(0);
        auto t = l.table(p);
        l.a.driver.selectRow(t, {2, 0});
        for (int n = 0; n < 4; ++n) {
            auto cell = l.a.driver.cell(t, {2, n + 1});
            EXPECT_EQ(imageName(cell), r.images[static_cast<std::size_t>(n)]) << r.what << n;
            auto colour = cell->textLabel()->textColor();
            // The red component is enough to tell grey (140 / 255, about 0.55) from black (0). The
            // disabled image does not imply grey text: the "no IP channels" case has the one
            // without the other.
            const float want = r.grey[static_cast<std::size_t>(n)] ? 140 / 255.0f : 0.0f;
            EXPECT_FLOAT_EQ(colour->red, want) << r.what << n;
        }
    }
}

TEST(LivePicker, TheStreamSwitchStartsOnSubEachTimeACellIsMade) {
    Picker l;
    auto p = l.open(0);
    auto t = l.table(p);
    l.a.driver.selectRow(t, {2, 0});
    auto s = l.streamSwitch(l.a.driver.cell(t, {2, 1}));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->numberOfSegments(), 2u);
    EXPECT_EQ(s->titleForSegment(0).utf8(), "Main");
    EXPECT_EQ(s->titleForSegment(1).utf8(), "Sub");
    EXPECT_EQ(s->selectedSegmentIndex(), 1);
    l.a.driver.selectSegment(s, 0);
    // A reload makes the cell again: Sub again.
    l.a.driver.selectRow(t, {3, 0});
    // The cell is fetched again because s belongs to the cell made before the reload.
    EXPECT_EQ(l.streamSwitch(l.a.driver.cell(t, {2, 1}))->selectedSegmentIndex(), 1);
}

TEST(LivePicker, ChoosingAChannelWithItsStream) {
    Picker l;
    // Turned on beforehand so that the check below shows that choosing a channel turns the volume
    // off.
    l.window(1)->setVolumeIsOpen(true);
    auto p = l.open(1);
    auto t = l.table(p);
    l.a.driver.selectRow(t, {3, 0});
    // The section is expanded before the switch is set, since expanding reloads the table and
    // would put the switch back on Sub. Segment 0 is Main, which becomes stream type 1.
    l.a.driver.selectSegment(l.streamSwitch(l.a.driver.cell(t, {3, 2})), 0);
    l.a.driver.selectRow(t, {3, 2});
    auto w = l.window(1);
    EXPECT_EQ(w->m_deviceInfo(), l.yard);
    EXPECT_EQ(w->m_channelInfo(), channel(l.yard, 1));
    EXPECT_EQ(w->m_iStreamType(), 1);
    EXPECT_FALSE(w->volumeIsOpen());
    EXPECT_EQ(l.a.driver.topController(), l.live);
    // The live view started the window again on coming back.
    l.waitForStream(1);
    EXPECT_EQ(fake::callTexts("NET_DVR_RealPlay_V30").size(), 1u);

    // The same channel with the other stream: only the stream type changes.
    l.live->switchFocus(w);
    w->onClickSelectChannelBtn(nullptr);
    l.a.driver.runPending();
    p = std::dynamic_pointer_cast<RealPlaySelectChannelViewController>(l.a.driver.topController());
    ASSERT_NE(p, nullptr);
    t = l.table(p);
    // The new picker starts with its sections collapsed, so Yard has to be expanded again.
    l.a.driver.selectRow(t, {3, 0});
    l.a.driver.selectRow(t, {3, 2});  // Sub
    EXPECT_EQ(w->m_iStreamType(), 2);
    EXPECT_EQ(w->m_channelInfo(), channel(l.yard, 1));
    EXPECT_EQ(l.a.driver.topController(), l.live);
}

TEST(LivePicker, ABookmarkEmptiesAllFourWindowsFirst) {
    Picker l;
    // Window 1 and 3 show something before; the bookmark leaves them empty.
    l.assign(1, l.gate, 0);
    // Both windows get a channel that neither bookmark has for them, so a null device afterwards
    // shows that they were emptied.
    l.assign(3, l.gate, 1);
    l.addBookmark("Night", {{11, 3, 1}, {0, 0, 2}, {12, 1, 2}, {0, 0, 2}});
    // Items past their device's channels and of a device that is gone.
    l.addBookmark("Odd", {{11, 4, 2}, {99, 0, 2}, {12, 1, 1}, {11, -1, 2}});
    // Opened for window 2, yet the bookmark fills windows by item position: item 0 goes to window
    // 0 and item 2 to window 2.
    auto p = l.open(2);
    auto t = l.table(p);
    l.a.driver.selectRow(t, {0, 0});
    EXPECT_EQ(t->numberOfRowsInSection(0), 3);
    EXPECT_EQ(imageName(l.a.driver.cell(t, {0, 1})), "bookmark.png");
    EXPECT_EQ(l.a.driver.cell(t, {0, 2})->textLabel()->text().utf8(), "Odd");
    l.a.driver.selectRow(t, {0, 1});
    EXPECT_EQ(l.window(0)->m_channelInfo(), channel(l.gate, 3));
    EXPECT_EQ(l.window(0)->m_iStreamType(), 1);
    EXPECT_EQ(l.window(1)->m_deviceInfo(), nullptr);
    EXPECT_EQ(l.window(2)->m_channelInfo(), channel(l.yard, 1));
    EXPECT_EQ(l.window(2)->m_iStreamType(), 2);
    EXPECT_EQ(l.window(3)->m_deviceInfo(), nullptr);
    EXPECT_EQ(l.a.driver.topController(), l.live);
    for (int i : {0, 2}) l.waitForStream(i);
    for (int i = 0; i < 4; ++i) l.window(i)->stopRealPlay();

    p = l.open(0);
    t = l.table(p);
    l.a.driver.selectRow(t, {0, 0});
    l.a.driver.selectRow(t, {0, 2});
    // Window 0 still held Gate's channel 3, as stopping a window does not clear its channel. Item
    // 0 asks for channel 4, past Gate's 0 to 3, so the window ends up empty. Device 99 and channel
    // -1 do the same for windows 1 and 3.
    EXPECT_EQ(l.window(0)->m_deviceInfo(), nullptr);
    EXPECT_EQ(l.window(1)->m_deviceInfo(), nullptr);
    EXPECT_EQ(l.window(2)->m_channelInfo(), channel(l.yard, 1));
    // The same Yard channel as before, but this bookmark stores Main, so the type goes from 2 to
    // 1.
    EXPECT_EQ(l.window(2)->m_iStreamType(), 1);
    EXPECT_EQ(l.window(3)->m_deviceInfo(), nullptr);
}

TEST(LivePicker, Favourites) {
    Picker l;
    l.addFavourite(12, 0, "Yard", "Channel 1");
    l.addFavourite(77, 0, "Gone", "Channel 1");
    l.addFavourite(11, 9, "Gate", "Channel 10");  // past the device's channels
    auto p = l.open(0);
    auto t = l.table(p);
    l.a.driver.selectRow(t, {1, 0});
    // The header and three favourites: the two that cannot be resolved are listed as well.
    ASSERT_EQ(t->numberOfRowsInSection(1), 4);
    auto cell = l.a.driver.cell(t, {1, 1});
    EXPECT_EQ(cell->textLabel()->text().utf8(), "Yard - Channel 1");
    EXPECT_EQ(imageName(cell), "channel.png");
    l.a.driver.selectSegment(l.streamSwitch(cell), 0);
    l.a.driver.selectRow(t, {1, 1});
    EXPECT_EQ(l.window(0)->m_channelInfo(), channel(l.yard, 0));
    EXPECT_EQ(l.window(0)->m_iStreamType(), 1);
    l.waitForStream(0);
    l.window(0)->stopRealPlay();
    // A favourite whose device is gone, or whose channel is past the
    // device's: only the stream type changes.
    for (int row : {2, 3}) {
        p = l.open(0);
        t = l.table(p);
        l.a.driver.selectRow(t, {1, 0});
        l.a.driver.selectRow(t, {1, row});
        EXPECT_EQ(l.window(0)->m_channelInfo(), channel(l.yard, 0)) << row;
        // The switch in the newly made cell stands on Sub, so row 2 takes the type from 1 to 2,
        // and row 3 leaves it at 2.
        EXPECT_EQ(l.window(0)->m_iStreamType(), 2) << row;
        // The live view starts the window again on return even though the favourite gave it no new
        // channel. The stream is awaited and stopped so that the next round begins with a stopped
        // window.
        l.waitForStream(0);
        l.window(0)->stopRealPlay();
    }
}

}  // namespace
