// The channel configuration screen and its value lists, opened by the
// channel picker's read against the fake SDK: the values shown from the
// record and the ability, the block a save writes (byte for byte against
// the record read), the recommended set, the channel name's checks, a
// failed and a running write, a view loaded twice, and the favourites
// screen.
#include <sqlite3.h>

#include "ChannelConfigSecondViewController.h"
#include "FavoriteListController.h"
#include "channel_support.h"

using namespace channeltest;

namespace {

// Drives the configuration screen as a user reaches it, through the picker and its read. Row 0 of
// the table holds the channel name's text field (tag 1002); rows 1 to 8 hold a caption (tag 1000)
// and a value (tag 1001), so the row numbers used in these tests count from the name row.
class ChannelConfigTest : public ChannelTest {
protected:
    // The configuration of channel 1 of a four-channel device.
    Ref<app::ChannelConfigViewController> open() {
        start([](App& a) { a.addDevice("Gate", 0, 4); });
        // The fake device has four analogue channels numbered from 1. The channel at index 1 is
        // therefore channel 2 to the device, the number that the save test expects in the write
        // call.
        answerAs(4, 1);
        openPicker();
        readChannel(0, 1);
        auto config = configScreen();
        // An ASSERT macro returns void and does not compile in a function with a result, so the
        // check is an EXPECT and the pointer is handed on as it is.
        EXPECT_NE(config, nullptr);
        return config;
    }
    std::string value(const Ref<app::ChannelConfigViewController>& c, int row) {
        auto label = std::dynamic_pointer_cast<ui::Label>(
            driver().cell(c->m_tableView, {0, row})->viewWithTag(1001));
        return label ? label->text().utf8() : "<none>";
    }
    // Leaves out row 0, which has a text field instead of a value. The entry at index i belongs to
    // row i + 1, so the frame rate of row 8 comes last, at index 7.
    std::vector<std::string> values(const Ref<app::ChannelConfigViewController>& c) {
        std::vector<std::string> out;
        for (int row = 1; row <= 8; ++row) out.push_back(value(c, row));
        return out;
    }
    // Opens the value list of a row and picks the entry at the position.
    void choose(const Ref<app::ChannelConfigViewController>& c, int row, int position) {
        // The tap pushes the list, and picking an entry there pops it again without a Back tap,
        // which the last assertion checks. A failed ASSERT leaves just this helper; the calling
        // test goes on after it.
        driver().selectRow(c->m_tableView, {0, row});
        auto list = std::dynamic_pointer_cast<app::ChannelConfigSecondViewController>(
            driver().topController());
        ASSERT_NE(list, nullptr);
        driver().selectRow(list->tableView(), {0, position});
        ASSERT_EQ(driver().topController(), c);
    }
    // The record of the one write, and that write's call.
    std::vector<uint8_t> written() {
        auto inputs = fake::setConfigInputs();
        EXPECT_EQ(inputs.size(), 1u);
        // back() on an empty vector is undefined, so a save that wrote nothing gives an empty
        // record. That record then fails the caller's byte comparison as well.
        return inputs.empty() ? std::vector<uint8_t>{} : inputs.back();
    }
};

TEST_F(ChannelConfigTest, OpensOnTheSubStreamOfTheRecord) {
    auto config = open();
    EXPECT_EQ(config->title().utf8(), "Channel Config");
    EXPECT_EQ(config->navigationItem()->rightBarButtonItem->title().utf8(), "Save");
    std::vector<std::string> labels;
    for (int row = 0; row < 9; ++row)
        labels.push_back(std::dynamic_pointer_cast<ui::Label>(
                             driver().cell(config->m_tableView, {0, row})->viewWithTag(1000))
                             ->text()
                             .utf8());
    EXPECT_EQ(labels, (std::vector<std::string>{"Chan name", "Param type", "Encoding para.",
                                                "Stream type", "Resolution", "Image quality",
                                                "Bitrate type", "Max. bitrate", "Frame rate"}));
    EXPECT_EQ(field(1002)->text().utf8(), "Channel 2");
    // Nobody has chosen anything yet: the screen comes up on "Customize" and "Sub stream" by
    // itself, and the six values after them are the texts for the codes in kSub.
    EXPECT_EQ(values(config), (std::vector<std::string>{"Customize", "Sub stream", "Video", "CIF",
                                                        "Low", "CBR", "64K", "12"}));
    for (int row = 1; row <= 8; ++row)
        EXPECT_EQ(driver().cell(config->m_tableView, {0, row})->accessoryType(),
                  ui::CellAccessory::DisclosureIndicator);
    // The name is edited in place in its field, so row 0 refuses the tap that opens a list on the
    // other eight rows.
    EXPECT_FALSE(config->m_tableView->userSelectRow({0, 0}));
}

// Edits one stream per case and compares the whole record sent. Starting from the bytes that were
// read and patching one block means that a change to the other stream's block, or to a byte the
// screen does not show, fails the test too.
TEST_F(ChannelConfigTest, SaveWritesTheSixFieldsOfOneBlock) {
    // Each case gives the same end state twice: as the codes written at the byte offset block, and
    // as the texts on the screen. Frame rate code 13 goes with "25" in both cases, while
    // resolution code 1 is "CIF" and 19 is "HD720p".
    struct Case {
        const char* what;
        bool mainStream;
        std::size_t block;
        Block expected;
        std::vector<std::string> shown;
    } cases[] = {
        {"sub stream",
         false,
         kSubBlock,
         {0, 1, 1, 3, 5, 13},
         {"Customize", "Sub stream", "Video", "CIF", "Low", "CBR", "64K", "25"}},
        {"main stream",
         true,
         kMainBlock,
         {1, 19, 0, 2, 23, 13},
         {"Customize", "Main stream", "Video&Audio", "HD720p", "Medium", "VBR", "2048K", "25"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = open();
        // The screen opens on the sub stream, so just the main stream case has to switch. The
        // switch must come before the frame rate is chosen, because picking a stream loads that
        // stream's values from the record again and would drop the 25.
        if (c.mainStream) choose(config, 2, 0);
        choose(config, 8, 2);  // frame rate 25
        EXPECT_EQ(values(config), c.shown);
        // Clears the fake's records after the read, so that the call list and written() below see
        // this save alone.
        fake::reset();
        driver().tapRightBarButton();
        // The write runs in the background and the screen closes when it has succeeded, so the
        // test waits for the picker to come back before it looks at the calls.
        ASSERT_TRUE(driver().waitFor([&] { return driver().topController() == picker_; }, 20));
        // The arguments are the login's user ID, the set command, the device's channel number and
        // the record's size. Index 1 with a first channel of 1 gives channel 2.
        EXPECT_EQ(fake::callTexts("NET_DVR_SetDVRConfig"),
                  std::vector<std::string>{"NET_DVR_SetDVRConfig(0, 1041, 2, ptr, 116)"});
        std::vector<uint8_t> expected = compression(kMain, kSub);
        const auto* e = &c.expected;
        // A block's edited part is twelve bytes: four single-byte fields at offsets 0 to 3, then
        // two four-byte numbers at 4 and 8. The numbers go in with memcpy, in the host's byte
        // order and without asking for an aligned address.
        expected[c.block] = e->streamType;
        expected[c.block + 1] = e->resolution;
        expected[c.block + 2] = e->bitrateType;
        expected[c.block + 3] = e->quality;
        std::memcpy(&expected[c.block + 4], &e->bitrate, 4);
        std::memcpy(&expected[c.block + 8], &e->frameRate, 4);
        EXPECT_EQ(written(), expected);
        // Ends this app so that the next case opens a new one, with the screen back on the sub
        // stream and the values of the record.
        app_.reset();
    }
}

// The recommendation replaces the values with a fixed set, moves the screen to the sub stream and
// locks the rows. On saving, just the sub stream's block differs from the record read.
TEST_F(ChannelConfigTest, RecommendedSet) {
    auto config = open();
    // Leaving the sub stream first gives the test its force: the "Sub stream" expected below can
    // then come from the recommendation alone and not from the state the screen opened in.
    choose(config, 2, 0);  // main stream first
    choose(config, 1, 0);  // "Recommendation"
    EXPECT_EQ(values(config), (std::vector<std::string>{"Recommendation", "Sub stream", "Video",
                                                        "QCIF", "Lowest", "CBR", "32K", "4"}));
    // Row 1 stays open as the way back to "Customize". The seven rows after it lose their arrow
    // and refuse taps, so the set cannot be changed in part.
    EXPECT_EQ(driver().cell(config->m_tableView, {0, 1})->accessoryType(),
              ui::CellAccessory::DisclosureIndicator);
    for (int row = 2; row <= 8; ++row) {
        EXPECT_EQ(driver().cell(config->m_tableView, {0, row})->accessoryType(),
                  ui::CellAccessory::None);
        EXPECT_FALSE(config->m_tableView->userSelectRow({0, row}));
    }
    fake::reset();
    driver().tapRightBarButton();
    ASSERT_TRUE(driver().waitFor([&] { return driver().topController() == picker_; }, 20));
    // These are the codes for the texts above: 2 for "QCIF", 5 for "Lowest", 2 for "32K" and 7 for
    // "4". The main stream's block stays as read, although the main stream was on the screen
    // before.
    std::vector<uint8_t> expected = compression(kMain, {0, 2, 1, 5, 2, 7});
    EXPECT_EQ(written(), expected);
}

TEST_F(ChannelConfigTest, ValueLists) {
    auto config = open();
    driver().selectRow(config->m_tableView, {0, 4});
    auto list =
        std::dynamic_pointer_cast<app::ChannelConfigSecondViewController>(driver().topController());
    ASSERT_NE(list, nullptr);
    // The ability type is a numbering of its own and not the table row: the resolution is row 4
    // but type 2.
    EXPECT_EQ(list->abilityType(), 2u);
    EXPECT_EQ(driver().navigation()->backButtonTitle().utf8(), "Back");
    EXPECT_EQ(list->navigationItem()->rightBarButtonItem->image()->name().utf8(),
              "liveview_alarminfo_btn.png");
    // The entries depend on the stream chosen. "HD720p", which the main stream shows, is not
    // offered for the sub stream.
    ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 2);
    // Captures the list variable by reference, so after the variable is set to the parameter type
    // list further down, the same lambda reads that list's rows.
    auto text = [&](int r) {
        return std::dynamic_pointer_cast<ui::Label>(
                   driver().cell(list->tableView(), {0, r})->viewWithTag(1000))
            ->text()
            .utf8();
    };
    EXPECT_EQ(text(0), "CIF");
    EXPECT_EQ(text(1), "QCIF");
    EXPECT_EQ(driver().cell(list->tableView(), {0, 0})->accessoryType(),
              ui::CellAccessory::Checkmark);
    EXPECT_EQ(driver().cell(list->tableView(), {0, 1})->accessoryType(), ui::CellAccessory::None);
    driver().tapBack();

    // The parameter type list holds the app's two entries.
    driver().selectRow(config->m_tableView, {0, 1});
    list =
        std::dynamic_pointer_cast<app::ChannelConfigSecondViewController>(driver().topController());
    ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 2);
    EXPECT_EQ(text(0), "Recommendation");
    EXPECT_EQ(text(1), "Customize");
    driver().tapBack();

    // Choosing the checked "Sub stream" again reloads the values from the record.
    choose(config, 8, 2);
    EXPECT_EQ(value(config, 8), "25");
    // Position 1 is "Sub stream", the entry already checked. The unsaved 25 is lost and the
    // record's 12 comes back, so picking the current stream again is not a harmless tap.
    choose(config, 2, 1);
    EXPECT_EQ(value(config, 8), "12");
}

// Resolution code 9 has no entry in the ability's list. The screen must show that, mark nothing in
// the list, and still save the code unchanged.
TEST_F(ChannelConfigTest, ValueMissingFromItsList) {
    start([](App& a) { a.addDevice("Gate", 0, 4); });
    answerAs(4, 1);
    // The record has to be in place before the read, which is why this test does the steps of
    // open() itself. It is set after answerAs, so that this is the record the read returns.
    fake::setConfigBytes(NET_DVR_GET_COMPRESSION_V30, compression(kMain, {0, 9, 1, 3, 5, 12}));
    openPicker();
    readChannel(0, 0);
    auto config = configScreen();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(value(config, 4), "(error)");
    driver().selectRow(config->m_tableView, {0, 4});
    auto list =
        std::dynamic_pointer_cast<app::ChannelConfigSecondViewController>(driver().topController());
    // An index of -1 stands for no match, and so neither of the two rows carries the checkmark. An
    // index of 0 would have marked "CIF", a value the device does not have.
    EXPECT_EQ(list->m_selectedItemIndex(), -1);
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(driver().cell(list->tableView(), {0, r})->accessoryType(),
                  ui::CellAccessory::None);
    driver().tapBack();
    fake::reset();
    driver().tapRightBarButton();
    ASSERT_TRUE(driver().waitFor([&] { return driver().topController() == picker_; }, 20));
    // The 9 comes back to the device as it was read: the save writes the code that was kept, not
    // one looked up from the text "(error)".
    EXPECT_EQ(written(), compression(kMain, {0, 9, 1, 3, 5, 12}));
}

TEST_F(ChannelConfigTest, ChannelNameChecks) {
    // An empty alert marks a name that is accepted. The limit of 16 counts UTF-8 bytes: six
    // two-byte letters and "abcde" are 11 characters but 17 bytes, and are refused. That literal
    // is split because "a" to "e" are hex digits and would be read as part of the escape before
    // them. A name of spaces counts as empty, but leading spaces of a real name are kept.
    struct Case {
        std::string name, alert, stored;
    } cases[] = {
        {"abcdefghijklmnop", "", "abcdefghijklmnop"},
        {"abcdefghijklmnopq", "Length of channel name cannot exceed 16 characters", "Channel 2"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "abcde",
         "Length of channel name cannot exceed 16 characters", "Channel 2"},
        {"   ", "Channel name cannot be null", "Channel 2"},
        {"  Door", "", "  Door"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = open();
        // Sets the whole text at once. Typing would not get a name of 17 characters into the
        // field, as the next test shows, and the check made on saving would not be reached.
        setField(1002, c.name);
        fake::reset();
        driver().tapRightBarButton();
        // There is no wait before this line: the name is checked when Save is tapped, before a
        // write is started.
        EXPECT_EQ(takeAlert(), c.alert);
        if (c.alert.empty()) {
            ASSERT_TRUE(driver().waitFor([&] { return driver().topController() == picker_; }, 20));
            EXPECT_EQ(device(0)->channelInfoArray()->objectAt(1)->chChannelName().utf8(), c.stored);
        } else {
            EXPECT_EQ(driver().topController(), config);
            EXPECT_EQ(fake::countOf("NET_DVR_SetDVRConfig"), 0u);
        }
        // Asked for accepted and refused names alike, so a refused name must leave the old one in
        // the database. nChannelNo counts from 0, so 1 is "Channel 2".
        EXPECT_EQ(store().one("select chChannelName from ChannelInfo where nDeviceID = 1 and "
                              "nChannelNo = 1"),
                  c.stored);
        app_.reset();
    }
}

TEST_F(ChannelConfigTest, NameFilterAndTheStore) {
    auto config = open();
    auto name = field(1002);
    name->setText("");
    // A single typed "%" or ":" is refused, while the pasted "a%b" goes through whole, so a stored
    // name can still contain these characters. The last step types a character into a field that
    // already holds 16.
    driver().type(name, "%");
    EXPECT_EQ(name->text().utf8(), "");
    driver().type(name, ":");
    EXPECT_EQ(name->text().utf8(), "");
    driver().paste(name, "a%b");
    EXPECT_EQ(name->text().utf8(), "a%b");
    name->setText("abcdefghijklmnop");
    driver().type(name, "q");
    EXPECT_EQ(name->text().utf8(), "abcdefghijklmnop");

    // A store that refuses the rename: nothing goes to the device.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
    // The trigger is made through a second connection, but it becomes part of the database file's
    // schema, so it also acts on the app's own connection and outlives this one. raise(abort)
    // makes the app's update statement fail.
    ASSERT_EQ(sqlite3_exec(db,
                           "create trigger keep_names before update on ChannelInfo "
                           "begin select raise(abort, 'kept'); end",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    fake::reset();
    driver().tapRightBarButton();
    EXPECT_EQ(takeAlert(), "Modify channel name failed");
    EXPECT_EQ(fake::countOf("NET_DVR_SetDVRConfig"), 0u);
    // The rename goes to the store first; the channel in memory and the device follow after it has
    // succeeded. A refusal therefore leaves all three as they were.
    EXPECT_EQ(device(0)->channelInfoArray()->objectAt(1)->chChannelName().utf8(), "Channel 2");
    // The name as it was skips the store and goes to the device.
    setField(1002, "Channel 2");
    // The trigger is still there, so an attempt to store the name would raise the same alert
    // again. Its absence shows that an unchanged name causes no update.
    driver().tapRightBarButton();
    EXPECT_EQ(takeAlert(), "");
    ASSERT_TRUE(driver().waitFor([&] { return driver().topController() == picker_; }, 20));
    EXPECT_EQ(fake::countOf("NET_DVR_SetDVRConfig"), 1u);
}

TEST_F(ChannelConfigTest, RunningAndFailedWrites) {
    auto config = open();
    fake::reset();
    // The hold and the outcome must be set before the tap, since the tap starts the write. The
    // held call keeps the write running for as long as the checks need; the outcome then makes it
    // return 0 with error 29, the number in the alert.
    fake::hold("NET_DVR_SetDVRConfig");
    fake::pushOutcome("NET_DVR_SetDVRConfig", {0, 29});
    driver().tapRightBarButton();
    ASSERT_TRUE(fake::waitForHeld("NET_DVR_SetDVRConfig", 1, 20));
    auto save = config->navigationItem()->rightBarButtonItem;
    EXPECT_FALSE(save->isEnabled());
    // The driver throws when it is asked to tap a disabled button, which here means that a second
    // write cannot be started during the first.
    EXPECT_THROW(driver().tapRightBarButton(), orvo::testing::DriverError);
    EXPECT_FALSE(config->m_tableView->isUserInteractionEnabled());
    EXPECT_TRUE(config->m_activeView->isAnimating());
    fake::release("NET_DVR_SetDVRConfig");
    ASSERT_TRUE(driver().waitFor([&] { return !driver().alerts().empty(); }, 20));
    EXPECT_EQ(takeAlert(), "Set remote config parameters failed: 29");
    EXPECT_EQ(driver().topController(), config);
    // A failed write keeps the screen open and undoes the lock, the disabled button and the
    // spinner, so that the user can try again.
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(config->m_tableView->isUserInteractionEnabled());
    EXPECT_FALSE(config->m_activeView->isAnimating());
    // The second save sends the same record again.
    driver().tapRightBarButton();
    ASSERT_TRUE(driver().waitFor([&] { return driver().topController() == picker_; }, 20));
    const auto inputs = fake::setConfigInputs();
    // The failed write counts as well, since the fake records what it was given whatever the
    // outcome. The prepared failure is used up by the first call, and the second succeeds.
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0], inputs[1]);
    EXPECT_EQ(fake::countOf("NET_DVR_SetDVRConfig"), 2u);
}

TEST_F(ChannelConfigTest, ViewLoadedTwiceAddsNoListEntriesTwice) {
    auto config = open();
    // The ability belongs to the picker's read and is kept outside the view, so it survives the
    // unloading below. Entries added to it while the view loads would pile up with a second load.
    auto ability = config->compressionCfgAbility();
    choose(config, 8, 2);
    // Opening a list puts the configuration screen out of sight, which lets the memory warning
    // drop its view. Going back then loads the view a second time.
    driver().selectRow(config->m_tableView, {0, 5});
    driver().memoryWarning();
    EXPECT_FALSE(config->isViewLoaded());
    driver().tapBack();
    ASSERT_TRUE(config->isViewLoaded());
    // A new model from the record copy.
    EXPECT_EQ(values(config), (std::vector<std::string>{"Customize", "Sub stream", "Video", "CIF",
                                                        "Low", "CBR", "64K", "12"}));
    // Entries appended again by the second load would give 4 instead of 2, and 12 instead of 6.
    EXPECT_EQ(ability->GetParamCount(7), 2u);
    EXPECT_EQ(ability->GetParamCount(8), 2u);
    EXPECT_EQ(ability->GetParamCount(9), 2u);
    EXPECT_EQ(ability->GetParamCount(10), 6u);
}

TEST_F(ChannelTest, FavouritesScreen) {
    start([](App& a) {
        // addDevice returns the device's ID, which the group items and the bookmark refer to. The
        // channel argument of AddToGroup counts from 0, so 1 is shown as "Channel 2".
        const int gate = a.addDevice("Gate", 0, 4);
        ASSERT_EQ(AddToGroup(gate, 1, 0), 1);
        ASSERT_EQ(AddToGroup(gate, 2, 0), 1);
        a.addBookmark("Front", {gate});
    });
    auto favorites = openEntry<app::FavoriteListController>(3);
    EXPECT_EQ(favorites->title().utf8(), "Favorites");
    EXPECT_EQ(favorites->m_channelBtn->currentTitle().utf8(), "Channels");
    EXPECT_EQ(favorites->m_channelBtn->currentBackgroundImage()->name().utf8(),
              "favorite.channelbtnsel.png");
    auto table = favorites->m_tableView;
    ASSERT_EQ(table->numberOfRowsInSection(0), 2);
    auto row = driver().cell(table, {0, 0});
    EXPECT_EQ(row->textLabel()->text().utf8(), "Gate - Channel 2");
    EXPECT_EQ(row->imageView()->image()->name().utf8(), "channel.png");
    EXPECT_FALSE(table->userSelectRow({0, 0}));

    // A deletion has to reach three places: the table, the app delegate's shared array and the
    // store. The checks below take them in that order.
    driver().swipeDelete(table, {0, 0});
    EXPECT_EQ(takeAlert(), "");
    EXPECT_EQ(table->numberOfRowsInSection(0), 1);
    EXPECT_EQ(delegate_->m_groupArray()->count(), 1u);
    EXPECT_EQ(store().count("GroupItemInfo"), 1);

    // The same table view serves both lists, so the table variable stays valid across the switch.
    // What changes is its rows, the button pictures and the right bar button.
    driver().tap(favorites->m_bookmarkBtn);
    EXPECT_FALSE(favorites->m_bChannelSelected());
    EXPECT_EQ(favorites->navigationItem()->rightBarButtonItem->image()->name().utf8(),
              "liveview_alarminfo_btn.png");
    EXPECT_EQ(favorites->m_bookmarkBtn->currentBackgroundImage()->name().utf8(),
              "favorite.bookmarkbtnsel.png");
    ASSERT_EQ(table->numberOfRowsInSection(0), 1);
    row = driver().cell(table, {0, 0});
    EXPECT_EQ(row->textLabel()->text().utf8(), "Front");
    EXPECT_EQ(row->imageView()->image()->name().utf8(), "bookmark.png");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "create trigger keep_marks before delete on BookMarkInfo "
                           "begin select raise(abort, 'kept'); end",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // The store refuses this deletion through the trigger, and the row must stay: the list may not
    // lose an entry that the database still has.
    driver().swipeDelete(table, {0, 0});
    EXPECT_EQ(takeAlert(), "Delete favorites failed");
    EXPECT_EQ(table->numberOfRowsInSection(0), 1);

    driver().tap(favorites->m_channelBtn);
    EXPECT_EQ(favorites->navigationItem()->rightBarButtonItem->title().utf8(), "Add");
    // The one channel left by the earlier deletion is still there after the visit to the
    // bookmarks.
    EXPECT_EQ(table->numberOfRowsInSection(0), 1);
}

}  // namespace
