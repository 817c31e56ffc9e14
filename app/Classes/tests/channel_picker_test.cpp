// The channel picker in its three styles and the channel-configuration read
// behind style 1: sections that expand, the channel rows' look by the
// device's state, favourites added up to the limit, a channel handed back
// to the record search form, the read's failures with what they leave on
// the device, the channel number mapping, and a late answer after Back.
#include <sqlite3.h>

#include "AlarmController.h"
#include "ChannelCustomCell.h"
#include "DeviceCustomCell.h"
#include "FavoriteListController.h"
#include "PlaybackViewController.h"
#include "Utils/ChannelAvailability.h"
#include "channel_support.h"

using namespace channeltest;

namespace {

// A section has its device row at row 0 and, when expanded, one row per channel after it. Yard
// with two channels grows from 1 row to 3, and the channel at index i is in row i + 1.
TEST_F(ChannelTest, SectionsExpandAndCollapse) {
    start([](App& a) {
        a.addDevice("Gate", 0, 4);
        a.addDevice("Yard", 0, 2);
    });
    auto picker = openPicker();
    EXPECT_EQ(picker->title().utf8(), "Select Channel");
    EXPECT_EQ(picker->navigationItem()->rightBarButtonItem->image()->name().utf8(),
              "liveview_alarminfo_btn.png");
    auto table = picker->m_tableView;
    ASSERT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRowsInSection(0), 1);
    auto head = std::dynamic_pointer_cast<app::DeviceCustomCell>(driver().cell(table, {1, 0}));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->deviceNameLabel->text().utf8(), "Yard");
    driver().selectRow(table, {1, 0});
    EXPECT_EQ(table->numberOfRowsInSection(1), 3);
    // Expanding is kept per section: opening Yard leaves Gate closed.
    EXPECT_EQ(table->numberOfRowsInSection(0), 1);
    auto row = driver().cell(table, {1, 2});
    EXPECT_EQ(row->textLabel()->text().utf8(), "Channel 2");
    EXPECT_EQ(row->accessoryType(), ui::CellAccessory::DisclosureIndicator);
    driver().selectRow(table, {1, 0});
    EXPECT_EQ(table->numberOfRowsInSection(1), 1);
    // Rows follow the channel list, whatever count the device claims.
    device(0)->setNChannelNum(99);
    driver().selectRow(table, {0, 0});
    // One device row and the four channels in the list make 5; counting by the claimed number
    // would give 100 rows and run past the end of the list.
    EXPECT_EQ(table->numberOfRowsInSection(0), 5);

    driver().tapRightBarButton();
    EXPECT_NE(std::dynamic_pointer_cast<app::AlarmController>(driver().topController()), nullptr);
}

TEST_F(ChannelTest, TabletCellsAndSpinner) {
    start([](App& a) { a.addDevice("Gate", 0, 2); }, ui::Idiom::Tablet);
    // The picker is built and pushed by hand here. The device array and the style are set before
    // the push, because pushing it loads the view that uses them.
    auto picker = orvo::base::make<app::DeviceChannelViewController>(String("DeviceChannel"));
    picker->setM_deviceArray(delegate_->m_deviceArray());
    picker->setM_tableStyle(1);
    driver().navigation()->pushViewController(picker, false);
    driver().runPending();
    EXPECT_EQ(picker->m_activeView->frame(), (ui::Rect{380, 430, 37, 37}));
    auto table = picker->m_tableView;
    auto head = driver().cell(table, {0, 0});
    EXPECT_EQ(head->backgroundView()->backgroundColor()->pattern()->name().utf8(),
              "devicecell.extract-iPad.png");
    driver().selectRow(table, {0, 0});
    // The cell is fetched again after the tap, because the tap changes the section's state and the
    // cell in hand may be the one from before.
    head = driver().cell(table, {0, 0});
    EXPECT_EQ(head->backgroundView()->backgroundColor()->pattern()->name().utf8(),
              "devicecell.expand-iPad.png");
    EXPECT_NE(std::dynamic_pointer_cast<app::ChannelCustomCell>(driver().cell(table, {0, 1})),
              nullptr);
}

// Sets the login data, the enable bytes and the two flags straight on the device, without a read,
// and checks the icon and text colour that the rows take from them.
TEST_F(ChannelTest, ChannelRowsFollowTheDeviceState) {
    start([](App& a) { a.addDevice("Gate", 0, 8); });
    auto picker = openPicker();
    auto d = device(0);
    driver().selectRow(picker->m_tableView, {0, 0});
    // The channel is an index. With four analogue channels, index 4 is IP entry 0 (enabled) and
    // index 5 is entry 1 (disabled). A logged-out device shows its channels as usable, since
    // nothing is known about them yet. Without an IP configuration, index 4 gets the disabled icon
    // but keeps the black text, so icon and colour must be checked apart.
    struct Case {
        const char* what;
        bool loggedIn, haveIP;
        int channel;
        const char* image;
        bool grey;
    } cases[] = {
        {"logged out", false, true, 6, "channel.png", false},
        {"analogue enabled", true, true, 1, "channel.png", false},
        {"analogue disabled", true, true, 2, "channeldis.png", true},
        {"IP entry enabled", true, true, 4, "channel.png", false},
        {"IP entry disabled", true, true, 5, "channeldis.png", true},
        {"no IP config, analogue", true, false, 3, "channel.png", false},
        {"no IP config, beyond", true, false, 4, "channeldis.png", false},
    };
    // Four analogue channels, 0, 1 and 3 enabled; of the IP channels entry 0.
    *d->lpDeviceInfo() = loginInfo(4, 1);
    const auto cfg = ipConfig({0, 1, 3}, {0});
    std::memcpy(d->lpIPConfigInfo(), cfg.data(), cfg.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        d->setBLogined(c.loggedIn);
        d->setBHaveIPChannel(c.haveIP);
        // The flags were changed on the model directly, so the table has to build its rows again.
        // The section opened before the loop stays open through the reload.
        picker->m_tableView->reloadData();
        auto row = driver().cell(picker->m_tableView, {0, c.channel + 1});
        EXPECT_EQ(row->imageView()->image()->name().utf8(), c.image);
        const auto color = row->textLabel()->textColor();
        // The red part is enough to tell the two colours apart: grey has 140/255, about 0.55, and
        // black has 0.
        EXPECT_FLOAT_EQ(color->red, c.grey ? 140 / 255.0f : 0.0f);
    }
}

// Uses a device that claims 40 analogue channels, more than the record has analogue enable bytes,
// to check the edges of both byte ranges. An index outside them must give 0 and not a neighbouring
// byte of the record.
TEST(ChannelAvailability, EnableBytesStayInsideTheRecord) {
    auto d = orvo::base::make<orvo::model::DeviceInfo>();
    *d->lpDeviceInfo() = loginInfo(40, 1);
    // Sets the last analogue byte and the first and last IP bytes, so that an index that is off by
    // one at an edge gives a wrong answer.
    auto cfg = ipConfig({31}, {0, 31});
    std::memcpy(d->lpIPConfigInfo(), cfg.data(), cfg.size());
    namespace ch = orvo::app::channels;
    // Analogue channel 31 has the last analogue byte; 32 to 39 have none.
    EXPECT_EQ(ch::enableByte(*d, 31), 1);
    // Index 35 is below the 40 claimed channels, so it still counts as analogue and is not taken
    // for an IP entry, but there is no byte for it.
    EXPECT_EQ(ch::enableByte(*d, 35), 0);
    // IP channel entries 0 to 31 follow the analogue count.
    EXPECT_EQ(ch::enableByte(*d, 40), 1);
    // The entry is the index less the analogue count: 71 - 40 = 31 is the last entry, and 72 - 40
    // = 32 is one too far.
    EXPECT_EQ(ch::enableByte(*d, 71), 1);
    EXPECT_EQ(ch::enableByte(*d, 72), 0);
    EXPECT_EQ(ch::enableByte(*d, -1), 0);
}

// Starts with 16 + 15 = 31 favourites, one below the limit of 32, and then marks more channels
// than fit.
TEST_F(ChannelTest, FavouritesUpToTheLimit) {
    start([](App& a) {
        const int gate = a.addDevice("Gate", 0, 16);
        const int yard = a.addDevice("Yard", 0, 16);
        a.addDevice("Hall", 0, 4);
        for (int ch = 0; ch < 16; ++ch) ASSERT_EQ(AddToGroup(gate, ch, 0), 1);
        for (int ch = 0; ch < 15; ++ch) ASSERT_EQ(AddToGroup(yard, ch, 0), 1);
    });
    auto favorites = openEntry<app::FavoriteListController>(3);
    ASSERT_EQ(favorites->m_tableView->numberOfRowsInSection(0), 31);
    driver().tapRightBarButton();
    auto picker =
        std::dynamic_pointer_cast<app::DeviceChannelViewController>(driver().topController());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->m_tableStyle(), 0);
    EXPECT_EQ(picker->navigationItem()->rightBarButtonItem->title().utf8(), "Confirm");
    auto table = picker->m_tableView;
    // A favourite already (skipped), then three new ones; the second channel
    // of the third device has key 202.
    driver().selectRow(table, {0, 0});
    driver().selectRow(table, {0, 1});
    driver().selectRow(table, {2, 0});
    driver().selectRow(table, {2, 2});
    driver().selectRow(table, {2, 3});
    driver().selectRow(table, {2, 4});
    EXPECT_EQ(driver().cell(table, {2, 2})->accessoryType(), ui::CellAccessory::Checkmark);
    // Tapping a marked row unmarks it.
    driver().selectRow(table, {2, 4});
    EXPECT_EQ(driver().cell(table, {2, 4})->accessoryType(), ui::CellAccessory::None);
    driver().selectRow(table, {2, 4});
    std::vector<int> keys;
    // The keys are the section times 100 plus the row: row 1 of section 0 gives 1, and rows 2, 3
    // and 4 of section 2 give 202, 203 and 204. The dictionary yields them in ascending order, so
    // the vector can be compared directly.
    for (const auto& [k, v] : picker->m_selectedChannelDict()) {
        keys.push_back(k);
        EXPECT_EQ(v.utf8(), "TRUE");
    }
    EXPECT_EQ(keys, (std::vector<int>{1, 202, 203, 204}));
    driver().tapRightBarButton();
    EXPECT_EQ(takeAlert(), "A maximum of 32 favorites can be added");
    // Channel 1 is already a favourite and takes no place, the first new channel is number 32, and
    // the two after it no longer fit. They cause one alert together, not one each.
    EXPECT_TRUE(driver().alerts().empty());
    EXPECT_EQ(driver().topController(), favorites);
    // Both sides hold the same array object, so channels added by the picker are in the favourites
    // screen's list without being copied back.
    EXPECT_EQ(favorites->m_groupArray(), delegate_->m_groupArray());
    EXPECT_EQ(favorites->m_tableView->numberOfRowsInSection(0), 32);
    EXPECT_EQ(store().count("GroupItemInfo"), 32);
    // The third device gets one row in the store out of its three marked channels; what fitted
    // before the limit is kept and not rolled back.
    EXPECT_EQ(store().one("select count(*) from GroupItemInfo where nDeviceID = 3"), "1");
}

TEST_F(ChannelTest, ConfirmWithNothingMarkedOrAStoreFailure) {
    start([](App& a) { a.addDevice("Gate", 0, 4); });
    auto favorites = openEntry<app::FavoriteListController>(3);
    // The first tap opens the picker by "Add", and the second is "Confirm" in the picker with
    // nothing marked. It just goes back, with no alert and no new favourite.
    driver().tapRightBarButton();
    driver().tapRightBarButton();
    EXPECT_EQ(takeAlert(), "");
    EXPECT_EQ(driver().topController(), favorites);

    driver().tapRightBarButton();
    auto picker =
        std::dynamic_pointer_cast<app::DeviceChannelViewController>(driver().topController());
    driver().selectRow(picker->m_tableView, {0, 0});
    driver().selectRow(picker->m_tableView, {0, 1});
    driver().selectRow(picker->m_tableView, {0, 2});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
    // The trigger is stored in the database file, so it also stops inserts made on the app's own
    // connection, after this one is closed.
    ASSERT_EQ(sqlite3_exec(db,
                           "create trigger no_favourites before insert on GroupItemInfo "
                           "begin select raise(abort, 'full'); end",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    driver().tapRightBarButton();
    EXPECT_EQ(takeAlert(), "Add favorites failed");
    // Two channels are marked and the store refuses, yet a single alert appears, and the picker
    // still returns to the favourites screen with its list empty.
    EXPECT_TRUE(driver().alerts().empty());
    EXPECT_EQ(driver().topController(), favorites);
    EXPECT_EQ(favorites->m_tableView->numberOfRowsInSection(0), 0);
}

// In style 3 a tapped channel goes to the parent controller and the picker closes. The device is
// not contacted, which the login count of 0 confirms.
TEST_F(ChannelTest, SearchStyleHandsTheChannelBack) {
    start([](App& a) { a.addDevice("Gate", 0, 4); });
    auto form = orvo::base::make<app::PlaybackViewController>(String("Playback"));
    auto picker = orvo::base::make<app::DeviceChannelViewController>(String("DeviceChannel"));
    picker->setM_deviceArray(delegate_->m_deviceArray());
    picker->setM_tableStyle(3);
    picker->setM_parentController(form);
    // The form goes on the stack below the picker, so that popping the picker lands on the form
    // that receives the choice.
    auto nav = driver().navigation();
    nav->pushViewController(form, false);
    nav->pushViewController(picker, false);
    driver().runPending();
    EXPECT_EQ(picker->navigationItem()->rightBarButtonItem->image()->name().utf8(),
              "liveview_alarminfo_btn.png");
    // A barred channel is handed back all the same.
    device(0)->channelInfoArray()->objectAt(2)->setBForbid(true);
    driver().selectRow(picker->m_tableView, {0, 0});
    // The rows of this style have no arrow, unlike those of style 1, because a tap leads back and
    // not on to another screen.
    EXPECT_EQ(driver().cell(picker->m_tableView, {0, 3})->accessoryType(), ui::CellAccessory::None);
    driver().selectRow(picker->m_tableView, {0, 3});
    EXPECT_EQ(driver().topController(), form);
    EXPECT_EQ(form->m_deviceInfo(), device(0));
    // Row 3 is the channel at index 2, after the device row. The form receives the device and
    // channel objects of the shared model themselves, not copies.
    EXPECT_EQ(form->m_channelInfo(), device(0)->channelInfoArray()->objectAt(2));
    EXPECT_EQ(fake::countOf("NET_DVR_Login_V30"), 0u);
}

TEST_F(ChannelTest, ReadLocksThePickerAndOpensTheConfiguration) {
    start([](App& a) { a.addDevice("Gate", 0, 4); });
    answerAs(4, 1);
    auto picker = openPicker();
    // Holding the login stops the read at its first device call, so the locked state can be looked
    // at for as long as needed. It must be set before the channel is tapped.
    fake::hold("NET_DVR_Login_V30");
    driver().selectRow(picker->m_tableView, {0, 0});
    driver().selectRow(picker->m_tableView, {0, 3});
    ASSERT_TRUE(fake::waitForHeld("NET_DVR_Login_V30", 1, 20));
    EXPECT_TRUE(picker->m_activeView->isAnimating());
    EXPECT_FALSE(picker->m_tableView->isUserInteractionEnabled());
    // The driver throws for a table that takes no input, so a second read cannot be started by
    // tapping another row during the first.
    EXPECT_THROW(driver().selectRow(picker->m_tableView, {0, 1}), orvo::testing::DriverError);
    fake::release("NET_DVR_Login_V30");
    ASSERT_TRUE(driver().waitFor([&] { return configScreen() != nullptr; }, 20));
    EXPECT_FALSE(picker->m_activeView->isAnimating());
    EXPECT_TRUE(picker->m_tableView->isUserInteractionEnabled());
    auto config = configScreen();
    EXPECT_EQ(config->m_deviceInfo(), device(0));
    EXPECT_EQ(config->m_channelInfo(), device(0)->channelInfoArray()->objectAt(2));
    // The screen is given the picker's own ability object, so whatever it adds there is also seen
    // through the picker.
    EXPECT_EQ(config->compressionCfgAbility(), picker->spCompressionCfgAbility());
    const auto expected = compression(kMain, kSub);
    // Compares the whole record byte by byte, including the parts the screen does not show, since
    // a later save sends them back.
    EXPECT_EQ(std::memcmp(&config->m_compressionCfg(), expected.data(), expected.size()), 0);
    EXPECT_EQ(driver().navigation()->backButtonTitle().utf8(), "Back");
    EXPECT_EQ(fake::callTexts("NET_DVR_SetConnectTime"),
              std::vector<std::string>{"NET_DVR_SetConnectTime(8000, 3)"});
    EXPECT_TRUE(device(0)->bLogined());
    EXPECT_TRUE(device(0)->bHaveIPChannel());

    // Logged in now: a second read makes no login and no IP-channel read.
    driver().tapBack();
    // Clears the calls of the first read so that the counts below belong to the second, and sets
    // up the device's answers again for it.
    fake::reset();
    answerAs(4, 1);
    readChannel(0, 1);
    EXPECT_NE(configScreen(), nullptr);
    EXPECT_EQ(fake::countOf("NET_DVR_Login_V30"), 0u);
    EXPECT_EQ(fake::countOf("NET_DVR_SetConnectTime"), 0u);
    // The one read left is the compression record. The first time there were two, with the
    // IP-channel configuration read before it.
    EXPECT_EQ(fake::callTexts("NET_DVR_GetDVRConfig").size(), 1u);
}

// Leaves the picker while its read is stuck at the ability call. Back works during a read, as just
// the table is locked, so the answer arrives at a picker that is no longer on the screen and must
// not push anything.
TEST_F(ChannelTest, BackDuringTheReadDropsTheLateAnswer) {
    start([](App& a) { a.addDevice("Gate", 0, 4); });
    answerAs(4, 1);
    auto picker = openPicker();
    auto menu = driver().navigation()->viewControllers().front();
    fake::hold("NET_DVR_GetDeviceAbility");
    driver().selectRow(picker->m_tableView, {0, 0});
    driver().selectRow(picker->m_tableView, {0, 1});
    ASSERT_TRUE(fake::waitForHeld("NET_DVR_GetDeviceAbility", 1, 20));
    driver().tapBack();
    EXPECT_EQ(driver().topController(), menu);
    fake::release("NET_DVR_GetDeviceAbility");
    // The local reference keeps the picker alive after it was popped, and its spinner stopping is
    // the sign that the late answer has been handled. Without this wait, the checks below could
    // run before the answer came.
    ASSERT_TRUE(driver().waitFor([&] { return !picker->m_activeView->isAnimating(); }, 20));
    driver().runPending();
    EXPECT_EQ(driver().topController(), menu);
    EXPECT_TRUE(driver().alerts().empty());
    EXPECT_TRUE(picker->m_tableView->isUserInteractionEnabled());
    // A late call of the push itself does nothing either.
    picker->navigationToNextView();
    EXPECT_EQ(driver().topController(), menu);
}

// Runs the read against one obstacle at a time, in the order of its steps: address, login, IP
// channels, compression record, ability. A failure after the login leaves the device logged in,
// and the barred channels stay marked.
TEST_F(ChannelTest, ReadFailures) {
    struct Case {
        const char* what;
        int regType;
        const char* address;
        // The analogue count the device reports on login. The stored count in the next field can
        // be higher, and the channels beyond this one are then IP channels: 4 and 6 make indexes 4
        // and 5 the IP entries 0 and 1.
        int analog;
        int channels;
        int tapped;
        // Results queued per function and used up in order. For "compression refused" the first
        // NET_DVR_GetDVRConfig, the IP configuration, succeeds with {1, 0}, and the second, the
        // compression record, fails with error 23.
        std::vector<std::pair<const char*, fake::Outcome>> outcomes;
        const char* alert;
        bool loggedIn;
        // The numbers of the channels marked as forbidden after the read. Without an IP
        // configuration that is each channel beyond the analogue ones, 4 and 5; with entry 0
        // enabled it is just 5, whichever channel was tapped.
        std::vector<int> forbidden;
        bool opened;
    } cases[] = {
        {"login refused",
         0,
         "127.0.0.1",
         4,
         4,
         0,
         {{"NET_DVR_Login_V30", {-1, 7}}},
         "Device login failed: 7",
         false,
         {},
         false},
        {"address server refuses",
         2,
         "",
         4,
         4,
         0,
         {{"NET_DVR_GetDVRIPByResolveSvr_EX", {0, 92}}},
         "Device login failed: 92",
         false,
         {},
         false},
        {"domain not found", 1, "nohost.invalid", 4, 4, 0, {}, "DNS failed", false, {}, false},
        {"address server not found",
         2,
         "nohost.invalid",
         4,
         4,
         0,
         {},
         "DNS failed",
         false,
         {},
         false},
        {"no IP channels, all analogue",
         0,
         "127.0.0.1",
         8,
         8,
         7,
         {{"NET_DVR_GetDVRConfig", {0, 23}}},
         "",
         true,
         {},
         true},
        {"no IP channels, beyond the analogue ones",
         0,
         "127.0.0.1",
         4,
         6,
         5,
         {{"NET_DVR_GetDVRConfig", {0, 23}}},
         "Get remote config parameters failed",
         true,
         {4, 5},
         false},
        {"IP channel disabled",
         0,
         "127.0.0.1",
         4,
         6,
         5,
         {},
         "Get remote config parameters failed",
         true,
         {5},
         false},
        {"IP channel enabled", 0, "127.0.0.1", 4, 6, 4, {}, "", true, {5}, true},
        {"compression refused",
         0,
         "127.0.0.1",
         4,
         4,
         0,
         {{"NET_DVR_GetDVRConfig", {1, 0}}, {"NET_DVR_GetDVRConfig", {0, 23}}},
         "Get remote config parameters failed: 23",
         true,
         {},
         false},
        {"ability refused",
         0,
         "127.0.0.1",
         4,
         4,
         0,
         {{"NET_DVR_GetDeviceAbility", {0, 47}}},
         " 47",
         true,
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start([&](App& a) {
            // Fills the store's record by hand and not through a.addDevice, because the cases need
            // their own registration type and addresses.
            STRU_DEVICE_INFOEX d;
            std::strncpy(d.chDeviceName, "Gate", 32);
            d.nRegType = c.regType;
            std::strncpy(d.chDeviceAddr, c.address, 128);
            // Registration type 2 asks an address server for the device's address. The server is
            // the case's address, or this machine when that is empty; the other types leave the
            // field empty.
            std::strncpy(d.chDDNSAddr,
                         c.regType != 2 ? ""
                         : *c.address   ? c.address
                                        : "127.0.0.1",
                         128);
            // A type 2 device has no address of its own before the server has answered, so the
            // text copied above is removed again. Its port 80 below is likewise not the 8000 of
            // the other types.
            if (c.regType == 2) d.chDeviceAddr[0] = '\0';
            d.nDevicePort = c.regType == 2 ? 80 : 8000;
            std::strncpy(d.chLoginName, "admin", 32);
            d.nChannelNum = c.channels;
            ASSERT_EQ(AddDevice(&d), 1);
            (void)a;
        });
        answerAs(c.analog, 1, {0});
        // The special results are queued after the normal answers are set up, so they come first
        // and the calls after them succeed as usual.
        for (const auto& [function, outcome] : c.outcomes) fake::pushOutcome(function, outcome);
        openPicker();
        // Must exist before the read starts, since the line it looks for is logged during the
        // read.
        LogLines log;
        readChannel(0, c.tapped);
        EXPECT_EQ(takeAlert(), c.alert);
        EXPECT_EQ(log.has("GetIpAddrFromHost is failed!"),
                  std::string(c.what) == "address server not found");
        if (c.regType == 2 && !c.loggedIn && std::string(c.alert) == "DNS failed") {
            // A server whose name cannot be resolved must not be asked: the read ends at the name
            // lookup, before the resolve call.
            EXPECT_EQ(fake::countOf("NET_DVR_GetDVRIPByResolveSvr_EX"), 0u);
        }
        EXPECT_EQ(configScreen() != nullptr, c.opened);
        auto d = device(0);
        EXPECT_EQ(d->bLogined(), c.loggedIn);
        if (!c.loggedIn) {
            // A user ID of -1 is the mark of no login. Left at another value, it could be taken
            // for a session by later calls.
            EXPECT_EQ(d->lUserID(), -1);
        }
        std::vector<int> forbidden;
        for (const auto& ch : d->channelInfoArray()->snapshot())
            if (ch->bForbid()) forbidden.push_back(ch->nChannelNo());
        EXPECT_EQ(forbidden, c.forbidden);
        // Checked for successes and failures alike, since a read that ended without unlocking the
        // table would leave the picker unusable.
        EXPECT_TRUE(picker_->m_tableView->isUserInteractionEnabled());
        app_.reset();
    }
}

// An analogue index is added to the device's first channel number: index 3 from 1 is 4. An IP
// index becomes 32 + first + (index - analogue count): with 4 analogue channels from 1, index 5
// gives 32 + 1 + 1 = 34, and with 2 from 33, index 2 gives 65. The offset follows the first
// number, so a device counting from 0 has its first IP channel at 32.
TEST_F(ChannelTest, ChannelNumberMapping) {
    struct Case {
        int analog, first, channel, sdk;
    } cases[] = {{4, 1, 0, 1}, {4, 1, 3, 4},  {4, 1, 4, 33},  {4, 1, 5, 34}, {0, 1, 0, 33},
                 {8, 0, 7, 7}, {8, 0, 8, 32}, {2, 33, 1, 34}, {2, 33, 2, 65}};
    // Ten channels cover the highest index used, 8, so that one picker can serve the whole table
    // of cases.
    start([](App& a) { a.addDevice("Gate", 0, 10); });
    openPicker();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.analog) + "/" + std::to_string(c.first) + "/" +
                     std::to_string(c.channel));
        auto d = device(0);
        // The device is marked as logged in by hand, so the read makes no login that would replace
        // the numbers set here. User ID 6 then shows up in the call as proof that the stored
        // session is used.
        d->setBLogined(true);
        d->setLUserID(6);
        *d->lpDeviceInfo() = loginInfo(c.analog, c.first);
        fake::reset();
        answerAs(c.analog, c.first);
        readChannel(0, c.channel);
        ASSERT_NE(configScreen(), nullptr);
        // Comparing the full list also shows that the compression record is the one configuration
        // read made for a device already logged in.
        EXPECT_EQ(fake::callTexts("NET_DVR_GetDVRConfig"),
                  std::vector<std::string>{"NET_DVR_GetDVRConfig(6, 1040, " +
                                           std::to_string(c.sdk) + ", ptr, 116)"});
        // Returns to the same picker, which the next case uses again with other login data.
        driver().tapBack();
    }
}

}  // namespace
