// The device edit form on a stored device: what its rows show per register
// mode, a save that changes nothing, and the changes that touch the store
// row, the favourites, the bookmark windows and the device's login (with
// the alarm channel armed again after the logout).
#include <sqlite3.h>

#include <cstring>

#include "DeviceDetailViewController.h"
#include "DeviceEditViewController.h"
#include "DeviceInfoConfigViewController.h"
#include "DeviceListViewController.h"
#include "device_support.h"

using namespace devicetest;

namespace {

// A DDNS device: alias "hall", server ddns.hall.example.net on port 80.
int addDDNSDevice() {
    STRU_DEVICE_INFOEX d;
    std::strncpy(d.chDeviceName, "hall", 32);
    // Register mode 2 is DDNS. The plain device address is left unset here, and
    // SwitchingRegisterModes relies on that: its switch back to IP finds an empty address.
    d.nRegType = 2;
    d.nDevicePort = 80;
    std::strncpy(d.chDDNSAddr, "ddns.hall.example.net", 128);
    std::strncpy(d.chLoginName, "admin", 32);
    std::strncpy(d.chPassWord, "pw", 16);
    d.nChannelNum = 4;
    // AddDevice returns 1 on success. The id is read from the same record afterwards, so the call
    // has to come before the return.
    EXPECT_EQ(AddDevice(&d), 1) << GetLastError();
    return d.nDeviceID;
}

// Keeps the list and detail screens it passed through, so a test can check that a save returned to
// the very same detail screen and read that screen's labels again.
class DeviceEditTest : public DeviceScreenTest {
protected:
    // The list, the detail of row i, then its edit form.
    Ref<app::DeviceEditViewController> openEdit(int row) {
        // Each call starts from the app's entry, so a test that opens a second form must first
        // leave the form, the detail and the list.
        list_ = openEntry<app::DeviceListViewController>(2);
        driver().tapAccessory(list_->tableView(), {0, row});
        detail_ =
            std::dynamic_pointer_cast<app::DeviceDetailViewController>(driver().topController());
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; a failed cast is reported and the steps go on.
        EXPECT_NE(detail_, nullptr);
        driver().tapRightBarButton();
        auto form =
            std::dynamic_pointer_cast<app::DeviceEditViewController>(driver().topController());
        EXPECT_NE(form, nullptr);
        return form;
    }
    // The columns text is pasted into the select as an SQL expression, so several columns can be
    // joined with || and compared as one string. The id is the store's nDeviceID, not the row in
    // the list.
    std::string row(int id, const std::string& columns) {
        return store().one("select " + columns +
                           " from DeviceInfoEx where nDeviceID = " + std::to_string(id));
    }
    int favourites(int id) {
        return std::stoi(store().one("select count(*) from GroupItemInfo where nDeviceID = " +
                                     std::to_string(id)));
    }
    // One "device:channel" text per bookmark window in the order of insertion, so the index in the
    // result is the window's number. A window without a device reads "0:0".
    std::vector<std::string> windows() {
        return store().column(
            "select nDeviceID || ':' || nChannelNo from BookMarkItemInfo "
            "order by rowid");
    }
    std::size_t logouts() { return fake::countOf("NET_DVR_Logout_V30"); }

    Ref<app::DeviceListViewController> list_;
    Ref<app::DeviceDetailViewController> detail_;
};

TEST_F(DeviceEditTest, RowsOfADDNSDeviceAndOfAnIPDevice) {
    start([](App& a) {
        addDDNSDevice();
        a.addDevice("Gate", 0);
    });
    auto form = openEdit(0);
    EXPECT_EQ(form->title().utf8(), "Edit Device");
    EXPECT_EQ(keyLabel(form->tableView(), 0), "Device Alias name");
    EXPECT_EQ(keyLabel(form->tableView(), 2), "DNS");
    EXPECT_EQ(shown(kName), "hall");
    EXPECT_EQ(shown(kMode), "DDNS");
    EXPECT_EQ(shown(kAddress), "ddns.hall.example.net");
    EXPECT_EQ(shown(kPort), "80");
    EXPECT_EQ(driver().cell(form->tableView(), {0, 1})->selectionStyle(),
              ui::CellSelectionStyle::None);
    // Leaves the form without saving, then the detail and the list, so that openEdit can begin at
    // the entry again.
    driver().tapLeftBarButton();
    driver().tapBack();
    driver().tapBack();

    form = openEdit(1);
    EXPECT_EQ(keyLabel(form->tableView(), 0), "Device name");
    EXPECT_EQ(shown(kMode), "IP");
    EXPECT_EQ(shown(kAddress), "127.0.0.1");
    EXPECT_EQ(shown(kPort), "8000");
    EXPECT_EQ(shown(kUser), "admin");
    EXPECT_EQ(shown(kChannels), "4");
}

TEST_F(DeviceEditTest, UnchangedSaveWritesNothingAndLogsNothingOut) {
    int id = 0;
    start([&](App& a) { id = a.addDevice("Gate", 0); });
    auto form = openEdit(0);
    auto d = device(0);
    // The login is set by hand on the device in memory, so that a needless logout would show in
    // both the call count and this flag.
    d->setBLogined(true);
    d->setLUserID(3);
    const std::string before = row(id, "chDeviceName || nDevicePort || chPassWord");
    // Retyping a field with the same text is no change either.
    setField(kPort, "8000");
    driver().tapRightBarButton();
    EXPECT_EQ(takeAlert(), "");
    EXPECT_EQ(driver().topController(), detail_);
    EXPECT_EQ(logouts(), 0u);
    EXPECT_TRUE(d->bLogined());
    EXPECT_EQ(row(id, "chDeviceName || nDevicePort || chPassWord"), before);
}

// Each case changes one field of a device with 8 channels, favourites on channels 0 and 5, and the
// same two channels in windows 0 and 1. A new port or address drops all of them, while new
// credentials only end the login. A count of 4 leaves channels 0 to 3, so channel 0 stays and
// channel 5 goes; a count of 12 keeps both.
TEST_F(DeviceEditTest, ConnectionAndLoginChanges) {
    struct Case {
        const char* what;
        int tag;
        const char* value;
        bool loggedOut;
        int favouritesLeft;  // of channels 0 and 5
        std::vector<std::string> windows;
    } cases[] = {
        {"name", kName, "Gate two", false, 2, {"1:0", "1:5", "0:0", "0:0"}},
        {"port", kPort, "8100", true, 0, {"0:0", "0:0", "0:0", "0:0"}},
        {"address", kAddress, "127.0.9.9", true, 0, {"0:0", "0:0", "0:0", "0:0"}},
        {"password", kPassword, "other", true, 2, {"1:0", "1:5", "0:0", "0:0"}},
        {"user", kUser, "operator", true, 2, {"1:0", "1:5", "0:0", "0:0"}},
        {"count down", kChannels, "4", true, 1, {"1:0", "0:0", "0:0", "0:0"}},
        {"count up", kChannels, "12", true, 2, {"1:0", "1:5", "0:0", "0:0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int id = 0;
        // An ASSERT inside this lambda leaves only the lambda, not the test.
        start([&](App& a) {
            id = a.addDevice("Gate", 0, 8);
            ASSERT_EQ(AddToGroup(id, 0, 0), 1);
            ASSERT_EQ(AddToGroup(id, 5, 0), 1);
            STRU_BOOKMARK_INFO b;
            std::strncpy(b.chBookMarkName, "mark", 64);
            b.struItem[0].nDeviceID = id;
            b.struItem[1].nDeviceID = id;
            b.struItem[1].nChannelNo = 5;
            ASSERT_EQ(AddBookMark(&b), 1);
        });
        // The expected windows and the channel name queries spell out device 1, so every round
        // must start with an empty store.
        ASSERT_EQ(id, 1);
        auto form = openEdit(0);
        auto d = device(0);
        d->setBLogined(true);
        d->setLUserID(4);
        // Clears the calls recorded so far, so that the check below sees only what the save itself
        // sends.
        fake::reset();
        // Channel 2 exists under all the counts used, 4, 8 and 12, so its row can be compared in
        // every case. Channel numbers start at 0 and default names at 1, hence "Channel 3".
        const std::string nameBefore = store().one(
            "select chChannelName from ChannelInfo where nDeviceID = 1 and nChannelNo = 2");
        setField(c.tag, c.value);
        driver().tapRightBarButton();
        ASSERT_EQ(takeAlert(), "");
        EXPECT_EQ(driver().topController(), detail_);
        // The 4 is the user id set above: the logout must use the id the device held before the
        // save cleared its login.
        EXPECT_EQ(fake::callTexts("NET_DVR_Logout_V30"),
                  c.loggedOut ? std::vector<std::string>{"NET_DVR_Logout_V30(4)"}
                              : std::vector<std::string>{});
        EXPECT_EQ(d->bLogined(), !c.loggedOut);
        EXPECT_EQ(favourites(id), c.favouritesLeft);
        EXPECT_EQ(windows(), c.windows);
        const bool countChanged = c.tag == kChannels;
        const int count = countChanged ? std::atoi(c.value) : 8;
        EXPECT_EQ(d->nChannelNum(), count);
        ASSERT_EQ(d->channelInfoArray()->count(), static_cast<std::size_t>(count));
        EXPECT_EQ(row(id, "nChannelNum"), std::to_string(count));
        // The stored names: unchanged, or reset to the defaults when the count changed.
        EXPECT_EQ(store().one("select chChannelName from ChannelInfo where nDeviceID = 1 and "
                              "nChannelNo = 2"),
                  countChanged ? "Channel 3" : nameBefore);
        // Ends this round's app before the next start builds its own.
        app_.reset();
    }
}

TEST_F(DeviceEditTest, RenamedChannelsStayUnlessTheCountChanges) {
    for (const char* count : {"4", "8"}) {
        SCOPED_TRACE(count);
        int id = 0;
        start([&](App& a) {
            id = a.addDevice("Gate", 0, 4);
            STRU_CHANNEL_INFO c;
            // Channel number 1 is the second channel: its default name is "Channel 2" and its
            // index in the channel array is 1. Stream type 1 differs from the default 2, so a
            // reset shows in both values.
            c.nChannelNo = 1;
            c.nStreamType = 1;
            std::strncpy(c.chChannelName, "Door", 16);
            ASSERT_EQ(ModifyChannel(id, &c), 1);
        });
        openEdit(0);
        // The port changes in both rounds, so a real save happens even where the count is retyped
        // as 4. Without it that round would be an unchanged save and would prove nothing about the
        // names.
        setField(kPort, "8200");
        setField(kChannels, count);
        driver().tapRightBarButton();
        ASSERT_EQ(takeAlert(), "");
        const bool same = std::string(count) == "4";
        EXPECT_EQ(store().one("select chChannelName || ':' || nStreamType from ChannelInfo where "
                              "nDeviceID = " +
                              std::to_string(id) + " and nChannelNo = 1"),
                  same ? "Door:1" : "Channel 2:2");
        auto second = device(0)->channelInfoArray()->objectAt(1);
        EXPECT_EQ(second->chChannelName().utf8(), same ? "Door" : "Channel 2");
        app_.reset();
    }
}

// The new password forces a logout, which also ends the alarm channel. The save must therefore log
// in and arm again by itself, in that order.
TEST_F(DeviceEditTest, LogoutOfAnArmedDeviceArmsItAgain) {
    int id = 0;
    start([&](App& a) { id = a.addDevice("Gate", 1); });
    auto d = device(0);
    // Start-up armed it: logged in with an alarm channel.
    ASSERT_TRUE(d->bLogined());
    ASSERT_GE(d->lAlarmHandle(), 0);
    openEdit(0);
    fake::reset();
    setField(kPassword, "changed");
    driver().tapRightBarButton();
    ASSERT_EQ(takeAlert(), "");
    const auto calls = fake::callTexts("NET_DVR_");
    std::vector<std::string> order;
    // The recorded texts carry their arguments, so they are matched by prefix; other SDK calls are
    // ignored. The comparison below is exact, so a second login or arming would fail it too.
    for (const auto& c : calls)
        for (const char* f :
             {"NET_DVR_Logout_V30", "NET_DVR_Login_V30", "NET_DVR_SetupAlarmChan_V30"})
            if (c.rfind(f, 0) == 0) order.push_back(f);
    EXPECT_EQ(order, (std::vector<std::string>{"NET_DVR_Logout_V30", "NET_DVR_Login_V30",
                                               "NET_DVR_SetupAlarmChan_V30"}));
    EXPECT_TRUE(d->bLogined());
    EXPECT_GE(d->lAlarmHandle(), 0);
    EXPECT_EQ(row(id, "nAlarmRcvFlag"), "1");
}

TEST_F(DeviceEditTest, SwitchingRegisterModes) {
    int ip = 0, ddns = 0;
    start([&](App& a) {
        ip = a.addDevice("Gate", 0);
        ddns = addDDNSDevice();
        ASSERT_EQ(AddToGroup(ip, 0, 0), 1);
    });
    auto form = openEdit(0);
    // A typed address gives way to the stored one after a visit to the
    // picker; a typed user name stays.
    setField(kAddress, "127.0.0.77");
    setField(kUser, "operator");
    chooseMode(form, 0);
    EXPECT_EQ(shown(kAddress), "127.0.0.1");
    EXPECT_EQ(shown(kUser), "operator");
    // Puts the stored user name back, so that the save below differs only in what the register
    // mode brings with it.
    setField(kUser, "admin");

    // The DDNS address comes from the device's own stored row, which holds one beside its IP
    // address, and the port moves from 8000 to 80.
    chooseMode(form, 2);
    EXPECT_EQ(keyLabel(form->tableView(), 2), "DNS");
    EXPECT_EQ(shown(kMode), "DDNS");
    EXPECT_EQ(shown(kAddress), "ddns.stored.example.net");
    EXPECT_EQ(shown(kPort), "80");
    driver().tapRightBarButton();
    ASSERT_EQ(takeAlert(), "");
    auto d = device(0);
    EXPECT_EQ(d->nRegType(), 2);
    EXPECT_EQ(d->chDeviceAddr().utf8(), "");
    EXPECT_EQ(d->chDNSAddr().utf8(), "ddns.stored.example.net");
    // The separators make an emptied column visible: mode 2 with no device address reads "2||"
    // before the DDNS address.
    EXPECT_EQ(row(ip, "nRegType || '|' || chDeviceAddr || '|' || chDDNSAddr || '|' || nDevicePort"),
              "2||ddns.stored.example.net|80");
    EXPECT_EQ(favourites(ip), 0);
    // The detail screen shows the new labels.
    EXPECT_EQ(keyLabel(detail_->tableView(), 0), "Device Alias name");
    // Two steps back are enough here, as the successful save has already closed the form.
    driver().tapBack();
    driver().tapBack();

    // The DDNS device back to IP: no stored address, so the save is refused.
    form = openEdit(1);
    chooseMode(form, 0);
    EXPECT_EQ(shown(kAddress), "");
    EXPECT_EQ(shown(kPort), "80");
    driver().tapRightBarButton();
    EXPECT_EQ(takeAlert(), "Device address cannot be null");
    EXPECT_EQ(device(1)->nRegType(), 2);
    EXPECT_EQ(row(ddns, "nRegType"), "2");
}

TEST_F(DeviceEditTest, StoreRefusals) {
    start([](App& a) {
        a.addDevice("Gate", 0);
        a.addDevice("Yard", 0);
    });
    auto form = openEdit(0);
    setField(kName, "Yard");
    driver().tapRightBarButton();
    EXPECT_EQ(takeAlert(), "Device name already exist");
    // The free name goes back first, so that the next refusal can only come from the address,
    // which the second device holds.
    setField(kName, "Gate");
    setField(kAddress, "127.0.0.2");
    driver().tapRightBarButton();
    EXPECT_EQ(takeAlert(), "Device exist");

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "create trigger keep_devices before update on DeviceInfoEx "
                           "begin select raise(abort, 'kept'); end",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    setField(kAddress, "127.0.0.3");
    driver().tapRightBarButton();
    EXPECT_EQ(takeAlert(), "Add device failed");
    EXPECT_EQ(driver().topController(), form);
    // A failed write must leave the device in memory as it was; otherwise the app would show an
    // address the store does not hold.
    EXPECT_EQ(device(0)->chDeviceAddr().utf8(), "127.0.0.1");
}

}  // namespace
