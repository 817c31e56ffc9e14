// Start-up, shutdown and the background, through the main interface file
// and the headless driver against the fake SDK: the first screen, the
// alerts and the SDK calls of each kind of store, the order of the steps at
// termination, and the live players paused and resumed with the app.
#include <sys/stat.h>

#include <functional>

#include "CDeviceLoginService.h"
#include "RealPlayViewController.h"
#include "ZanUIDec.h"
#include <testsupport/Shell.h>
#include <testsupport/StreamCapture.h>
#include <testsupport/AppShell.h>

using namespace shelltest;

namespace {

// These calls are compared in order. A start-up that gets as far as the exception callback makes
// all four of them, and the arming of flagged devices follows.
const std::vector<std::string> kSdkStart = {
    "NET_DVR_Init()",
    "NET_DVR_SetLogToFile(3, \"./\", 1)",
    "NET_DVR_GetSDKVersion()",
    "NET_DVR_SetExceptionCallBack_V30(0, null, ptr, ptr)",
};

// The arming of the n-th device added by App::addDevice, logged in as user u.
std::vector<std::string> arming(int n, int user) {
    const std::string u = std::to_string(user);
    return {
        "NET_DVR_SetConnectTime(8000, 3)",
        "NET_DVR_Login_V30(\"127.0.0." + std::to_string(n) + "\", 8000, \"admin\", \"***\", ptr)",
        "NET_DVR_GetDVRConfig(" + u + ", 1060, 0, ptr, 10660)",
        "NET_DVR_SetDVRMessageCallBack_V30(ptr, ptr)", "NET_DVR_SetupAlarmChan_V30(" + u + ")"};
}

// The first list is taken by value, so kSdkStart stays unchanged when a case extends it, and calls
// can be nested.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Puts a view with the table's own columns in place of one of the store's
// tables, so that the store still opens (its columns are all there) but
// every read of it fails: the view's one guaranteed row overflows an integer.
void breakTable(App& a, const std::string& table) {
    // The left join keeps the row of "select 1" even when the renamed table is empty, so the where
    // clause is evaluated in any case. Its argument is the smallest 64-bit integer, which has no
    // positive counterpart, so SQLite's abs() raises an error instead of returning a row.
    int status = -1;
    orvo::testsupport::Shell("sqlite3 '" + a.driver.documents() + "/database.zan' 'alter table " +
                                 table + " rename to old_" + table + "; create view " + table +
                                 " as select o.* from (select 1) left join old_" + table +
                                 " o where abs(-9223372036854775807 - 1);'",
                             &status);
    // ASSERT macros return without a value, so this helper has to stay void.
    ASSERT_EQ(status, 0);
}

// The largest size_t cannot be a real count, so it tells a list that was never set from one that
// was loaded and is empty (0).
constexpr std::size_t kNotLoaded = static_cast<std::size_t>(-1);

// The cases fill this struct by position, so a new field belongs at the end with a default, or
// every row has to change. A null function means that step is skipped.
struct LaunchCase {
    const char* what;
    std::function<void(App&)> store;  // run with the store open
    std::function<void()> sdk;        // scripts the fake before the launch
    const char* firstScreen;          // null: nothing pushed
    std::vector<std::string> alerts;
    std::vector<std::string> sdkCalls;
    std::size_t devices, bookmarks;
    bool windowShown;
    const char* printed = "";
    const char* unreadable = nullptr;  // a table that cannot be read
};

// The table pins the order of start-up through what is left undone at each failure. The first
// screen is pushed before the lists load, favourites load before bookmarks, both load before the
// SDK starts, and the window is shown last. A step that fails therefore leaves the later ones
// without effect, while the earlier ones stay visible.
TEST(Launch, FirstScreenAlertsAndSdkCallsPerStore) {
    const std::vector<LaunchCase> cases = {
        {"empty store", nullptr, nullptr, "RegViewController", {}, kSdkStart, 0, 0, true},
        {"auto-login on",
         [](App& a) { a.addAccount("owner", "Secret_77", 1, true); },
         nullptr,
         "MainMenuController",
         {},
         kSdkStart,
         0,
         0,
         true},
        {"auto-login off",
         [](App& a) { a.addAccount("owner", "Secret_77", 0, true); },
         nullptr,
         "LoginViewController",
         {},
         kSdkStart,
         0,
         0,
         true},
        {"no settings row",
         [](App& a) { a.addAccount("owner", "Secret_77", 0, false); },
         nullptr,
         "LoginViewController",
         {"Warning: Get config information failed [Confirm]"},
         kSdkStart,
         0,
         0,
         true},
        {"two empty bookmarks in a row",
         [](App& a) {
             // A bookmark whose four windows all hold device 0 is dropped at loading. With two in
             // a row, a loop that steps past the slot it has just removed would miss the second.
             // The third has a device in its last window only and must survive, hence one device
             // and one bookmark.
             const int gate = a.addDevice("Gate", 0);
             a.addBookmark("empty one", {0, 0, 0, 0});
             a.addBookmark("empty two", {0, 0, 0, 0});
             a.addBookmark("last window", {0, 0, 0, gate});
         },
         nullptr,
         "RegViewController",
         {},
         kSdkStart,
         1,
         1,
         true},
        {"three flagged devices",
         [](App& a) {
             // Device Two is not flagged, so it gets no login. Addresses count all devices while
             // login IDs count only logins, so devices 1, 3 and 4 become users 0, 1 and 2.
             a.addDevice("One", 1);
             a.addDevice("Two", 0);
             a.addDevice("Three", 1);
             a.addDevice("Four", 1);
         },
         nullptr,
         "RegViewController",
         {},
         join(join(join(kSdkStart, arming(1, 0)), arming(3, 1)), arming(4, 2)),
         4,
         0,
         true},
        {"favourites unreadable",
         [](App& a) { a.addAccount("owner", "Secret_77", 1, true); },
         nullptr,
         "MainMenuController",
         {"Warning: Get favorites failed [Confirm]"},
         {},
         0,
         kNotLoaded,
         false,
         "",
         "GroupItemInfo"},
        {"bookmarks unreadable",
         nullptr,
         nullptr,
         "RegViewController",
         {"Warning: Get bookmark failed [Confirm]"},
         {},
         0,
         kNotLoaded,
         false,
         "",
         "BookMarkInfo"},
        {"SDK refuses to start",
         nullptr,
         [] {
             // The failed call is itself recorded, and nothing of the SDK follows it. Both lists
             // are expected to be loaded and empty, not unset, because they are read before the
             // SDK starts.
             fake::pushOutcome("NET_DVR_Init", {0, 41});
         },
         "RegViewController",
         {"Warning: Init Net SDK failed [Confirm]"},
         {"NET_DVR_Init()"},
         0,
         0,
         false},
        {"SDK refuses the exception callback",
         [](App& a) { a.addDevice("One", 1); },
         [] {
             // The refused call still appears in the record, so the whole of kSdkStart is
             // expected. The flagged device is not armed, and the failure is only printed: no
             // alert is shown, and the window stays hidden.
             fake::pushOutcome("NET_DVR_SetExceptionCallBack_V30", {0, 3});
         },
         "RegViewController",
         {},
         kSdkStart,
         1,
         0,
         false,
         "catch error: NET_DVR_SetExceptionCallBack_V30 failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        App a;
        // An unreadable table needs an opened store even when there is nothing to write, since the
        // table has to exist before it can be renamed.
        if (c.store || c.unreadable) {
            a.open();
            if (c.store) c.store(a);
            a.close();
        }
        // This comes after the store function and the close: from here on the table is a view
        // whose reads fail, and the change is made by a separate sqlite3 process.
        if (c.unreadable) breakTable(a, c.unreadable);
        if (c.sdk) c.sdk();
        // The capture spans the launch alone. It is stopped before the first assertion so that
        // gtest's own messages do not end up in the compared text.
        orvo::testsupport::StreamCapture out(1);
        auto delegate = a.launch();
        out.Stop();
        ASSERT_TRUE(delegate);
        EXPECT_EQ(out.Text(), c.printed);
        auto top = delegate->ovroNavViewController()->topViewController();
        ASSERT_TRUE(top);
        EXPECT_EQ(top->className(), c.firstScreen);
        EXPECT_EQ(alertTexts(a.driver), c.alerts);
        EXPECT_EQ(fake::callTexts("NET_DVR_"), c.sdkCalls);
        ASSERT_TRUE(delegate->m_deviceArray());
        // The device list is set in every case, even where favourites or bookmarks cannot be read,
        // so it is loaded ahead of them.
        EXPECT_EQ(delegate->m_deviceArray()->count(), c.devices);
        // A stopped start-up leaves the lists it did not reach unset.
        auto count = [](const auto& list) { return list ? list->count() : kNotLoaded; };
        // Only a failure at favourites leaves this list unset; when bookmarks fail, favourites
        // have already loaded as an empty list. The std::string makes this a comparison of text,
        // not of pointers.
        const bool favouritesFail = c.unreadable && std::string(c.unreadable) == "GroupItemInfo";
        EXPECT_EQ(count(delegate->m_groupArray()), favouritesFail ? kNotLoaded : 0u);
        EXPECT_EQ(count(delegate->m_bookMarkArray()), c.bookmarks);
        ASSERT_TRUE(delegate->window());
        EXPECT_EQ(delegate->window()->isShown(), c.windowShown);
        EXPECT_TRUE(delegate->m_zanUIDec());
    }
}

TEST(Launch, AStoreThatCannotOpenShowsOnlyItsAlert) {
    App a;
    // A folder where the database file should be.
    ASSERT_EQ(::mkdir((a.driver.documents() + "/database.zan").c_str(), 0700), 0);
    auto delegate = a.launch();
    EXPECT_EQ(alertTexts(a.driver),
              (std::vector<std::string>{"Warning: Connect to database failed [Confirm]"}));
    // No screen is pushed here, unlike the failures after the store has opened, which still leave
    // the first screen on the stack.
    EXPECT_TRUE(delegate->ovroNavViewController()->viewControllers().empty());
    EXPECT_FALSE(delegate->window()->isShown());
    EXPECT_TRUE(fake::calls().empty());
    EXPECT_FALSE(delegate->m_userInfo());
    EXPECT_TRUE(delegate->m_zanUIDec());
    // Termination still runs its steps; the SDK was never started.
    a.driver.terminate();
    // No logout, handler removal or cleanup may reach an SDK that was not started.
    EXPECT_TRUE(fake::calls().empty());
}

TEST(Launch, AMissingSettingsRowIsCreatedWithTheInitialValues) {
    App a;
    a.open();
    a.addAccount("owner", "Secret_77", 1, false);
    a.close();
    auto delegate = a.launch();
    EXPECT_EQ(alertTexts(a.driver),
              (std::vector<std::string>{"Warning: Get config information failed [Confirm]"}));
    auto cfg = delegate->m_localCfgInfo();
    EXPECT_EQ(cfg->ptzStepVal(), 5);
    EXPECT_EQ(cfg->dnsAdress().utf8(), orvo::model::defaultDDNSHost().utf8());
    EXPECT_EQ(cfg->nUserID(), delegate->m_userInfo()->nUserID());
    // The row is read back from the database itself, which shows that the initial values were
    // stored and not just set in the model.
    STRU_LOCALCFG_INFO row;
    ASSERT_EQ(GetLocalCfg("owner", &row), 1);
    EXPECT_EQ(row.nSpeed, 5);
    EXPECT_EQ(std::string(row.chReserve1), orvo::model::defaultDDNSHost().utf8());
}

TEST(Launch, StoredAccountSettingsAndDevicesReachTheModel) {
    App a;
    a.open();
    a.addAccount("owner", "Secret_77", 0, true);
    // The device is written directly because the test needs its own port, 64 channels and a named
    // channel. The short strings leave room in their fields, and strncpy fills the rest with
    // zeros, so they end properly.
    STRU_DEVICE_INFOEX d;
    std::strncpy(d.chDeviceName, "Many", 32);
    std::strncpy(d.chDeviceAddr, "10.0.0.9", 128);
    d.nDevicePort = 8001;
    d.nChannelNum = 64;
    std::strncpy(d.struChannelInfo[3].chChannelName, "Door", 16);
    ASSERT_EQ(AddDevice(&d), 1);
    a.close();
    auto delegate = a.launch();
    EXPECT_TRUE(alertTexts(a.driver).empty());
    auto user = delegate->m_userInfo();
    EXPECT_EQ(user->chUserName().utf8(), "owner");
    EXPECT_EQ(user->nAutoLoginFlag(), 0);
    auto cfg = delegate->m_localCfgInfo();
    // The stored speed 7 differs from the initial value 5, so a model filled with initial values
    // would fail here.
    EXPECT_EQ(cfg->ptzStepVal(), 7);
    EXPECT_EQ(cfg->dnsAdress().utf8(), "ddns.stored.example.net");
    EXPECT_EQ(cfg->nUserID(), user->nUserID());
    auto device = delegate->m_deviceArray()->objectAt(0);
    EXPECT_EQ(device->chDeviceName().utf8(), "Many");
    EXPECT_EQ(device->nDevicePort(), 8001);
    EXPECT_EQ(device->lAlarmHandle(), -1);
    auto channels = device->channelInfoArray();
    ASSERT_EQ(channels->count(), 64u);
    EXPECT_EQ(channels->objectAt(3)->chChannelName().utf8(), "Door");
    // Channel numbers start at 0, so the last of 64 is 63.
    EXPECT_EQ(channels->objectAt(63)->nChannelNo(), 63);
    EXPECT_FALSE(channels->objectAt(3)->bForbid());
}

TEST(Launch, TheIdiomPicksTheTableTheScreensAndTheWindow) {
    struct Row {
        ui::Idiom idiom;
        // When false, the tablet does not report its idiom. The third row then expects the phone's
        // screen and line width but still a 768 by 1024 window, so the window's size does not
        // depend on the idiom.
        bool answers;
        const char* login;
        float width, height, lineWidth;
    } rows[] = {
        {ui::Idiom::Tablet, true, "LoginView-iPad", 768, 1024, 2.0f},
        {ui::Idiom::Phone, true, "LoginView", 320, 480, 1.0f},
        // A device that cannot tell its idiom counts as a phone.
        {ui::Idiom::Tablet, false, "LoginView", 768, 1024, 1.0f},
    };
    for (const auto& r : rows) {
        App a(r.idiom, r.answers);
        a.open();
        a.addAccount("owner", "Secret_77", 0, true);
        a.close();
        auto delegate = a.launch();
        auto top = a.driver.navigation()->topViewController();
        EXPECT_EQ(top->nibName().utf8(), r.login);
        EXPECT_EQ(delegate->window()->frame().width(), r.width);
        EXPECT_EQ(delegate->window()->frame().height(), r.height);
        EXPECT_EQ(delegate->m_zanUIDec()->m_SelectedLineWidth(), r.lineWidth);
    }
}

TEST(Launch, AutoLoginOnATabletOpensTheTabletMenu) {
    App a(ui::Idiom::Tablet);
    a.open();
    a.addAccount("owner", "Secret_77", 1, true);
    a.close();
    a.launch();
    auto top = a.driver.navigation()->topViewController();
    EXPECT_EQ(top->className(), "MainMenuControlleriPad");
    EXPECT_EQ(top->nibName().utf8(), "MainMenuViewController-iPad");
}

TEST(Launch, TheAlarmCheckRepeatsEveryTwoSeconds) {
    App a;
    a.launch();
    // One repeating timer for the life of the process: it stays pending.
    const std::size_t before = base::RunLoop::main().pendingTimers();
    // A two-second timer is due at 2.0 and 4.0; the clock stops at 2.1 and then 4.1, just past
    // each. A timer that fired once would have left the pending count by then.
    a.driver.advance(2.1);
    a.driver.advance(2.0);
    EXPECT_EQ(base::RunLoop::main().pendingTimers(), before);
    EXPECT_GE(before, 1u);
}

// ---- termination

TEST(Termination, StoreClosedEveryLoginEndedHandlerRemovedSdkCleanedOnce) {
    App a;
    a.open();
    a.addDevice("One", 1);
    a.addDevice("Two", 1);
    // The idle device sits between armed ones, so the fourth device is user 2 and termination must
    // log out users 0 to 2 only.
    a.addDevice("Idle", 0);
    a.addDevice("Three", 1);
    a.close();
    auto delegate = a.launch();
    auto devices = delegate->m_deviceArray()->snapshot();
    ASSERT_EQ(devices.size(), 4u);
    // Start-up's calls are already in the record, so only those from this index on belong to
    // termination.
    const std::size_t before = fake::calls().size();
    a.driver.terminate();
    std::vector<std::string> after;
    const auto all = fake::calls();
    for (std::size_t i = before; i < all.size(); ++i) after.push_back(all[i].text());
    // Cleanup has to come last, because the logouts and the removal of the handler still need a
    // running SDK.
    EXPECT_EQ(after,
              (std::vector<std::string>{
                  "NET_DVR_Logout_V30(0)", "NET_DVR_Logout_V30(1)", "NET_DVR_Logout_V30(2)",
                  "NET_DVR_SetExceptionCallBack_V30(0, null, null, null)", "NET_DVR_Cleanup()"}));
    // The error is read straight after the failed query, before another store call can replace it.
    EXPECT_EQ(GetUserNum(), 0);
    EXPECT_EQ(GetLastError(), DB_ERR_NOT_OPEN);
    for (const auto& d : devices) {
        EXPECT_FALSE(d->bLogined());
        EXPECT_EQ(d->lAlarmHandle(), -1);
    }
    EXPECT_EQ(devices[0]->lUserID(), -1);
    EXPECT_EQ(delegate->exceptionHdr(), nullptr);
    EXPECT_FALSE(ui::Application::shared().isNetworkActivityIndicatorVisible());
}

// ---- the background

Ref<app::RealPlayViewController> openLiveView(App& a, const Ref<app::OrvoAppDelegate>& delegate,
                                              std::initializer_list<int> windowsWithPlayers) {
    // The screen is built directly instead of through the menu, and its view is requested first so
    // that the windows exist before players are put into them.
    auto live = base::make<app::RealPlayViewController>(String("RealPlay"));
    live->view();
    for (int w : windowsWithPlayers) {
        MP_HANDLE h = nullptr;
        MP_CreateHandle(&h, 1);
        live->realplayView(w)->setM_hPlayHandle(h);
    }
    // The delegate finds the players to pause through this controller; until it is set, going to
    // the background does nothing.
    delegate->setRealPlayViewController(live);
    (void)a;
    return live;
}

TEST(Background, TheLivePlayersStopAndPlayAgainAndNothingElseChanges) {
    App a;
    auto delegate = a.launch();
    // Start-up's calls are cleared so that the check for an empty record below covers only the two
    // transitions.
    fake::reset();
    // Before the live view was ever opened: nothing.
    a.driver.enterBackground();
    a.driver.enterForeground();
    EXPECT_TRUE(fake::calls().empty());

    auto live = openLiveView(a, delegate, {1, 3});
    LogLines log;
    a.driver.enterBackground();
    // Players are named in order of creation, not by window: windows 1 and 3 hold mp1 and mp2.
    // Windows 0 and 2 have no player and cause no call.
    EXPECT_EQ(fake::callTexts("MP_Stop"),
              (std::vector<std::string>{"MP_Stop(mp1)", "MP_Stop(mp2)"}));
    a.driver.enterForeground();
    EXPECT_EQ(fake::callTexts("MP_Play"),
              (std::vector<std::string>{"MP_Play(mp1)", "MP_Play(mp2)"}));
    // Logins and previews stay as they are across the background; only the players are touched.
    EXPECT_TRUE(fake::callTexts("NET_DVR_").empty());
    EXPECT_TRUE(log.has("applicationDidEnterBackground"));
    EXPECT_TRUE(log.has("applicationWillEnterForeground"));
    // The test created these handles itself, so it also destroys them.
    for (int w : {1, 3}) MP_DestroyHandle(live->realplayView(w)->m_hPlayHandle());
}

}  // namespace

namespace {

TEST(Launch, FavouritesAndBookmarksReloadIntoNewLists) {
    App a;
    a.open();
    const int gate = a.addDevice("Gate", 0);
    // The favourite is stored as a device ID and channel 2; the name, address and password checked
    // below come from the device's own record.
    ASSERT_EQ(AddToGroup(gate, 2, 0), 1) << GetLastError();
    a.addBookmark("gate only", {0, gate, 0, 0});
    a.close();
    auto delegate = a.launch();
    auto groups = delegate->m_groupArray();
    ASSERT_EQ(groups->count(), 1u);
    auto favourite = groups->objectAt(0);
    EXPECT_EQ(favourite->nDeviceID(), gate);
    EXPECT_EQ(favourite->nChannelNo(), 2);
    EXPECT_EQ(favourite->chDeviceName().utf8(), "Gate");
    EXPECT_EQ(favourite->chDeviceAddr().utf8(), "127.0.0.1");
    EXPECT_EQ(favourite->chPassWord().utf8(), "Dev_pw_51");
    auto marks = delegate->m_bookMarkArray();
    ASSERT_EQ(marks->count(), 1u);
    auto windows = marks->objectAt(0)->deviceChannelInfoArray();
    ASSERT_EQ(windows->count(), 4u);
    EXPECT_EQ(windows->objectAt(1)->nDeviceID(), gate);

    // Deleting the device empties its bookmark windows; the next reload
    // drops the bookmark. Each reload hands out a new list.
    ASSERT_EQ(DeleteDevice(gate), 1);
    // The device was deleted directly in the store, so the app's lists still show it until these
    // reloads.
    EXPECT_TRUE(delegate->loadFavoriteInfo());
    EXPECT_TRUE(delegate->loadBookMarkInfo());
    EXPECT_NE(delegate->m_groupArray(), groups);
    EXPECT_NE(delegate->m_bookMarkArray(), marks);
    EXPECT_EQ(delegate->m_groupArray()->count(), 0u);
    EXPECT_EQ(delegate->m_bookMarkArray()->count(), 0u);
    // The buffer holds the maximum number of bookmarks because the call fills memory owned by the
    // caller. Count starts at -1, so a 0 can only come from the call.
    std::vector<STRU_BOOKMARK_INFO> stored(DB_MAX_BOOKMARK_NUM);
    int count = -1;
    ASSERT_EQ(GetBookMarkList(stored.data(), &count), 1);
    // The emptied bookmark is gone from the database too, not merely left out of the new list.
    EXPECT_EQ(count, 0);
    // Screens holding the old lists keep them as they were.
    EXPECT_EQ(groups->count(), 1u);
}

}  // namespace
