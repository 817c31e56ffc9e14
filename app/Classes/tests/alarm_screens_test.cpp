// The alarm management screen and the all-alarms list against the fake SDK:
// their build per idiom, rows growing on top up to 200, the receive
// switches arming and disarming with their alerts, clearing, and the
// listener handed between the two screens.
#include <cstring>

#include "AlarmController.h"
#include "AlarmCustomCell.h"
#include "AlarmMgt.h"
#include "AlarmMgtController.h"
#include "CDeviceLoginService.h"
#include "DeviceInfo.h"
#include <fakesdk/FakeSdk.h>
#include <orvo/base/RunLoop.h>
#include "screen_support.h"

using namespace screentest;
namespace app = orvo::app;
namespace fake = orvo::fakesdk;
using app::AlarmController;
using app::AlarmInfo;
using app::AlarmMgt;
using app::AlarmMgtController;

namespace {

Ref<AlarmInfo> alarm(int channel, const char* ip = "127.0.0.1") {
    auto a = base::make<AlarmInfo>();
    a->setAlarmType(2);
    a->setChannel(String::format("%d", channel));
    a->setAlarmMessage(base::localized("motion detection"));
    a->setSDeviceIP(ip);
    return a;
}

// Fixture for both alarm screens. The alarm manager, the login service and the fake SDK are shared
// by the whole process, so SetUp and TearDown both clear what a test can leave in them. Tests that
// loop over cases also call the two by hand, so both must bear being run more than once for one
// fixture object.
class AlarmScreenTest : public ScreenTest {
protected:
    // Starts no app: each test calls launch itself, because the idiom differs between tests. What
    // is cleared here is the fake SDK's state, the manager's items and its listener.
    void SetUp() override {
        fake::reset();
        mgr()->alarmInfoArray()->removeAll();
        mgr()->setAlarmMgtDelegate(nullptr);
    }
    void TearDown() override {
        // Some tests end with a device still logged in and armed, such as the spinner test. The
        // logout comes before fake::reset so that it runs against the same fake state the login
        // was made in, and before the base class tears the app down.
        for (const auto& d : devices_->snapshot()) app::CDeviceLoginService::shared().logout(d);
        mgr()->alarmInfoArray()->removeAll();
        mgr()->setAlarmMgtDelegate(nullptr);
        fake::reset();
        ScreenTest::TearDown();
    }
    static Ref<AlarmMgt> mgr() { return AlarmMgt::sharedInstance(); }

    // A stored device on 127.0.0.n and its model object in the list.
    Ref<orvo::model::DeviceInfo> addDevice(const char* name, int flag) {
        STRU_DEVICE_INFOEX r;
        std::snprintf(r.chDeviceName, sizeof r.chDeviceName, "%s", name);
        std::snprintf(r.chDeviceAddr, sizeof r.chDeviceAddr, "127.0.0.%zu", devices_->count() + 1);
        std::snprintf(r.chLoginName, sizeof r.chLoginName, "admin");
        std::snprintf(r.chPassWord, sizeof r.chPassWord, "Dev_pw_51");
        r.nChannelNum = 2;
        r.nAlarmRcvFlag = flag;
        EXPECT_EQ(AddDevice(&r), 1);
        auto d = base::make<orvo::model::DeviceInfo>();
        // The id is read after AddDevice, which takes the record by pointer and fills it in.
        // storedFlag finds the database row by this id, so the model must carry the same one.
        d->setNDeviceID(r.nDeviceID);
        d->setChDeviceName(name);
        d->setChDeviceAddr(String::fromUTF8(r.chDeviceAddr));
        d->setNDevicePort(8000);
        d->setChLoginName("admin");
        d->setChPassWord("Dev_pw_51");
        d->setNChannelNum(2);
        // The flag is set on the model as well as in the stored record, since the screen is handed
        // the model objects and storedFlag reads the database; the two have to start out equal.
        d->setNAlarmInfoRcvFlag(flag);
        devices_->add(d);
        return d;
    }
    // Asks the database rather than the model, so a test sees whether a switch change was really
    // saved.
    int storedFlag(const Ref<orvo::model::DeviceInfo>& d) {
        return std::stoi(store().one("select nAlarmRcvFlag from DeviceInfoEx where nDeviceID = " +
                                     std::to_string(d->nDeviceID())));
    }

    // The screen as a main menu shows it: the device list and the listener
    // set, then pushed.
    Ref<AlarmMgtController> showAlarmMgt() {
        // The listener is set before the push, so an alarm saved from then on reaches the screen.
        // The screen gets the fixture's own device array, which tests fill before calling this.
        auto screen = base::make<AlarmMgtController>();
        screen->setDeviceArray(devices_);
        mgr()->setAlarmMgtDelegate(screen);
        showPushed(screen);
        return screen;
    }
    // Sets no listener, unlike showAlarmMgt: the all-alarms list takes that role itself when it is
    // shown, as the rows arriving in AnEmptyAllAlarmsListFillsOneByOne prove.
    Ref<AlarmController> showAlarmList() {
        auto screen = base::make<AlarmController>();
        showPushed(screen);
        return screen;
    }
    // Texts of section 0 from top to bottom, which for alarms means newest first.
    std::vector<std::string> rowTexts(const Ref<ui::TableView>& table) {
        std::vector<std::string> out;
        for (int r = 0; r < table->numberOfRowsInSection(0); ++r)
            out.push_back(driver().cell(table, {0, r})->textLabel()->text().utf8());
        return out;
    }
    // Works while the receive tab is chosen, where the rows are devices. For a cell of another
    // class the cast gives null, so tap settingBtn before using the result.
    Ref<app::AlarmCustomCell> deviceRow(const Ref<AlarmMgtController>& s, int row) {
        return std::dynamic_pointer_cast<app::AlarmCustomCell>(
            driver().cell(s->tableView, {0, row}));
    }

    // Handed to the screen by reference and walked by TearDown for the logouts, so a device has to
    // be in this list to be logged out at the end of a test.
    base::ArrayRef<orvo::model::DeviceInfo> devices_ = base::makeArray<orvo::model::DeviceInfo>();
};

// The expected frames are centred for their width. On the phone two tabs of 120 fill 40 to 280 of
// 320, leaving 40 on either side; on the tablet they fill 264 to 504 of 768, leaving 264. The
// spinner box of 100 starts at (320 - 100) / 2 = 110 and (768 - 100) / 2 = 334.
TEST_F(AlarmScreenTest, TheManagementScreenIsBuiltForEachIdiom) {
    struct Row {
        ui::Idiom idiom;
        float width, alarmX, settingX, switchX;
        ui::Rect spinnerBox;
        const char* strip;
    } rows[] = {
        {ui::Idiom::Phone, 320, 40, 160, 215, {110, 130, 100, 100}, "favorite.top.bg.png"},
        {ui::Idiom::Tablet, 768, 264, 384, 640, {334, 400, 100, 100}, "favorite.top.bg-iPad.png"},
    };
    for (const Row& r : rows) {
        launch(r.idiom);
        // The framework ran SetUp once before the loop, but the second pass follows a TearDown and
        // a new launch, so the fixture is prepared again by hand.
        SetUp();
        addDevice("Gate", 0);
        auto s = showAlarmMgt();
        EXPECT_EQ(s->title().utf8(), base::localized("alarm mgt").utf8());
        // Pins the English text itself; the comparison with the localized call above would hold
        // for whatever the string table returned.
        EXPECT_EQ(s->title().utf8(), "Alarm Management");
        EXPECT_EQ(s->navigationItem()->rightBarButtonItem, s->deleteBarBtn);
        EXPECT_EQ(s->deleteBarBtn->image()->name().utf8(), "liveview_delete_btn.png");
        EXPECT_EQ(s->alarmBarBtn->image()->name().utf8(), "liveview_alarminfo_btn.png");
        EXPECT_EQ(s->deleteBarBtn->style(), ui::BarButtonItem::Style::Bordered);
        EXPECT_EQ(s->alarmBtn->frame(), ui::Rect(r.alarmX, 3, 120, 35));
        EXPECT_EQ(s->settingBtn->frame(), ui::Rect(r.settingX, 3, 120, 35));
        EXPECT_EQ(s->alarmBtn->titleForState(ui::ControlState::Normal).utf8(),
                  base::localized("alarm info").utf8());
        EXPECT_EQ(s->settingBtn->titleForState(ui::ControlState::Normal).utf8(),
                  base::localized("receive setting").utf8());
        EXPECT_EQ(
            s->settingBtn->backgroundImageForState(ui::ControlState::Highlighted)->name().utf8(),
            "favorite.bookmarkbtnsel.png");
        EXPECT_EQ(s->alarmBtn->titleLabel()->font(), ui::Font::named("Helvetica", 16));
        // The strip behind the tabs is looked up among the subviews by image name and frame. It is
        // 41 high, which is why the table below must start at y 41.
        bool strip = false;
        for (const auto& v : s->view()->subviews())
            if (auto iv = std::dynamic_pointer_cast<ui::ImageView>(v))
                strip = strip || (iv->image() && iv->image()->name().utf8() == r.strip &&
                                  iv->frame() == ui::Rect(0, 0, r.width, 41));
        EXPECT_TRUE(strip);
        EXPECT_EQ(s->tableView->frame().y(), 41);
        EXPECT_EQ(s->tableView->frame().width(), r.width);
        EXPECT_EQ(s->activityIndicatorBgView->frame(), r.spinnerBox);
        EXPECT_TRUE(s->activityIndicatorBgView->isHidden());
        // A view of 38 centred in the box of 100: (100 - 38) / 2 = 31.
        EXPECT_EQ(s->activityIndicatorView->frame(), ui::Rect(31, 31, 38, 38));
        driver().tap(s->settingBtn);
        auto cell = deviceRow(s, 0);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->deviceSettingSwitch->frame(), ui::Rect(r.switchX, 9, 100, 40));
        EXPECT_EQ(cell->textLabel()->text().utf8(), "Gate");
        EXPECT_EQ(cell->imageView()->image()->name().utf8(), "device.device.png");
        EXPECT_FALSE(cell->deviceSettingSwitch->isOn());
        EXPECT_EQ(s->tableView->rectForRowAtIndexPath({0, 0}).height(), 50);
        TearDown();
        // Must follow TearDown, which still needs the old list for its logouts. Without a fresh
        // list the next pass would find the first Gate in row 0 and give its own device the
        // address 127.0.0.2.
        devices_ = base::makeArray<orvo::model::DeviceInfo>();
    }
}

// Fills the manager to its limit before the screen exists, so the first 200 rows come from loading
// and the later ones from the listener. The clock starts at 10:00:00 and moves by advance, which
// makes the times in the rows exact.
TEST_F(AlarmScreenTest, AlarmRowsGrowOnTopAndStopAt200) {
    launch(ui::Idiom::Phone);
    for (int i = 1; i <= 200; ++i) mgr()->saveAlarm(alarm(i));
    auto s = showAlarmMgt();
    ASSERT_EQ(s->tableView->numberOfRowsInSection(0), 200);
    // The same item objects as the manager's.
    EXPECT_EQ(s->alarmArray()->objectAt(0), mgr()->alarmInfoArray()->objectAt(0));
    auto top = driver().cell(s->tableView, {0, 0});
    EXPECT_EQ(top->textLabel()->text().utf8(),
              "Device 127.0.0.1 Channel 200 motion detection start");
    EXPECT_EQ(top->detailTextLabel()->text().utf8(), "2012-09-03 10:00:00");
    EXPECT_EQ(top->imageView()->image()->name().utf8(), "alarm_info");
    EXPECT_EQ(top->textLabel()->numberOfLines(), 2);
    // Forgets the changes made so far, so that the list checked below holds those of alarm 201
    // alone.
    s->tableView->clearRowChanges();
    driver().advance(3);
    mgr()->saveAlarm(alarm(201));
    driver().runPending();
    EXPECT_EQ(s->tableView->numberOfRowsInSection(0), 200);
    const auto& changes = s->tableView->rowChanges();
    ASSERT_EQ(changes.size(), 2u);
    // The bottom row goes first and the new one comes second. Index 199 is thus the last row of
    // the full table, and the table never holds 201 rows.
    EXPECT_FALSE(changes[0].inserted);
    EXPECT_EQ(changes[0].path.row, 199);
    EXPECT_TRUE(changes[1].inserted);
    EXPECT_EQ(changes[1].path.row, 0);
    EXPECT_EQ(changes[1].animation, ui::RowAnimation::None);
    top = driver().cell(s->tableView, {0, 0});
    EXPECT_EQ(top->textLabel()->text().utf8(),
              "Device 127.0.0.1 Channel 201 motion detection start");
    EXPECT_EQ(top->detailTextLabel()->text().utf8(), "2012-09-03 10:00:03");
    // An end row shows the end time.
    driver().advance(12);
    // Runs the expiry check directly at 10:00:15, when alarm 201 is 12 seconds old and the rest
    // are 15. The end row carries the time of the check, not the 10:00:03 of the alarm. Many
    // alarms can end in this one check, so the text is searched for " end" and no channel is
    // expected.
    mgr()->alarmTimeoutCheck(nullptr);
    driver().runPending();
    EXPECT_EQ(s->tableView->numberOfRowsInSection(0), 200);
    auto end = driver().cell(s->tableView, {0, 0});
    EXPECT_EQ(end->detailTextLabel()->text().utf8(), "2012-09-03 10:00:15");
    EXPECT_NE(end->textLabel()->text().utf8().find(" end"), std::string::npos);
}

TEST_F(AlarmScreenTest, TheReceiveTabShowsNoNewAlarmsUntilTheAlarmTabIsChosenAgain) {
    launch(ui::Idiom::Phone);
    addDevice("Gate", 1);
    addDevice("Yard", 0);
    mgr()->saveAlarm(alarm(1));
    auto s = showAlarmMgt();
    driver().tap(s->settingBtn);
    EXPECT_FALSE(s->isAlarmBtnSelected());
    EXPECT_EQ(s->navigationItem()->rightBarButtonItem, s->alarmBarBtn);
    EXPECT_EQ(s->alarmBtn->backgroundImageForState(ui::ControlState::Normal)->name().utf8(),
              "favorite.channelbtn.png");
    ASSERT_EQ(s->tableView->numberOfRowsInSection(0), 2);
    EXPECT_TRUE(deviceRow(s, 0)->deviceSettingSwitch->isOn());
    EXPECT_FALSE(deviceRow(s, 1)->deviceSettingSwitch->isOn());
    // The tag holds the row index, here 1 for Yard. The switch is all that switchValueChanged is
    // given, so the tag is what ties it to a device.
    EXPECT_EQ(deviceRow(s, 1)->deviceSettingSwitch->tag(), 1);
    s->tableView->clearRowChanges();
    // The screen is still the listener here, but its rows are devices, so an inserted alarm row
    // would not fit them. The alarm is not lost: it shows up once the alarm tab is tapped.
    mgr()->saveAlarm(alarm(2));
    EXPECT_TRUE(s->tableView->rowChanges().empty());
    EXPECT_EQ(s->tableView->numberOfRowsInSection(0), 2);
    // The chosen tab again changes nothing.
    driver().tap(s->settingBtn);
    EXPECT_EQ(s->navigationItem()->rightBarButtonItem, s->alarmBarBtn);
    driver().tap(s->alarmBtn);
    EXPECT_EQ(s->navigationItem()->rightBarButtonItem, s->deleteBarBtn);
    EXPECT_EQ(s->settingBtn->backgroundImageForState(ui::ControlState::Normal)->name().utf8(),
              "favorite.bookmarkbtn.png");
    EXPECT_EQ(rowTexts(s->tableView),
              (std::vector<std::string>{"Device 127.0.0.1 Channel 2 motion detection start",
                                        "Device 127.0.0.1 Channel 1 motion detection start"}));
    // Tapping the chosen alarm tab does not reload: an item filed while no
    // screen listens stays out of the rows.
    mgr()->setAlarmMgtDelegate(nullptr);
    mgr()->saveAlarm(alarm(3));
    driver().tap(s->alarmBtn);
    EXPECT_EQ(s->tableView->numberOfRowsInSection(0), 2);
}

// The cases run in order on one device, and each starts from the state the one before left: two
// refusals keep it off, arming turns it on, a refused close keeps it on, and the last turns it
// off. Moving or dropping a case changes the start of the next.
TEST_F(AlarmScreenTest, SwitchesArmAndDisarmWithTheirAlertsAndRevertOnFailure) {
    launch(ui::Idiom::Phone);
    auto gate = addDevice("Gate", 0);
    auto s = showAlarmMgt();
    driver().tap(s->settingBtn);
    // Fetches the cell anew on each use, so the checks look at the row as the table shows it now
    // and not at a switch kept from before a reload.
    auto sw = [&] { return deviceRow(s, 0)->deviceSettingSwitch; };
    struct Row {
        const char* what;
        std::function<void()> script;
        bool turnOn;
        std::string alert;  // "" : none
        bool onAfter;
        int storedAfter;
    } rows[] = {
        {"login refused",
         [] {
             // The pair is the call's return value and the SDK's error number: -1 makes the login
             // fail, and 7 is the number that ends up in the alert.
             fake::pushOutcome("NET_DVR_Login_V30", {-1, 7});
         },
         true, "Device login failed: 7", false, 0},
        {"arming refused",
         [] {
             // Here the login succeeds and the next step fails. The switch goes back and the flag
             // stays 0 as in the case above, but no alert is expected.
             fake::pushOutcome("NET_DVR_SetupAlarmChan_V30", {-1, 23});
         },
         true, "", false, 0},
        {"armed", [] {}, true, "", true, 1},
        {"closing refused",
         [] {
             fake::pushOutcome("NET_DVR_CloseAlarmChan_V30", {0, 12});
         },
         false, "Device login failed: 12", true, 1},
        {"disarmed", [] {}, false, "", false, 0},
    };
    for (const Row& r : rows) {
        r.script();
        // Guards the direction of the toggle, which merely flips the switch: if an earlier case
        // left it wrong, this one would test the opposite action.
        ASSERT_EQ(sw()->isOn(), !r.turnOn) << r.what;
        driver().toggle(sw());
        driver().runPending();
        EXPECT_EQ(takeAlert(), r.alert) << r.what;
        EXPECT_EQ(sw()->isOn(), r.onAfter) << r.what;
        EXPECT_TRUE(sw()->isEnabled()) << r.what;
        EXPECT_EQ(storedFlag(gate), r.storedAfter) << r.what;
        EXPECT_TRUE(s->activityIndicatorBgView->isHidden()) << r.what;
        EXPECT_FALSE(s->activityIndicatorView->isAnimating()) << r.what;
        EXPECT_TRUE(s->view()->isUserInteractionEnabled()) << r.what;
        EXPECT_TRUE(s->navigationItem()->rightBarButtonItem->isEnabled()) << r.what;
    }
    // Turning the switch off does more than close the alarm channel: the device is logged out too,
    // and its handle returns to -1, the value for not armed.
    EXPECT_FALSE(gate->bLogined());
    EXPECT_EQ(gate->lAlarmHandle(), -1);
}

TEST_F(AlarmScreenTest, TheSpinnerBlocksTheScreenWhileArming) {
    launch(ui::Idiom::Phone);
    addDevice("Gate", 0);
    auto s = showAlarmMgt();
    driver().tap(s->settingBtn);
    auto sw = deviceRow(s, 0)->deviceSettingSwitch;
    bool sawSpinner = false;
    // The run-loop pass of the spinner runs this before the blocking call.
    base::RunLoop::main().post([&] {
        sawSpinner = !s->activityIndicatorBgView->isHidden() &&
                     s->activityIndicatorView->isAnimating() &&
                     !s->view()->isUserInteractionEnabled() &&
                     !s->navigationItem()->rightBarButtonItem->isEnabled() &&
                     fake::countOf("NET_DVR_Login_V30") == 0;
    });
    sw->setOn(true);
    s->switchValueChanged(sw);
    // Nothing between the handler call and this line runs the loop, so the flag can only have been
    // set from inside the handler. If the handler made no such pass, the spinner would never be
    // drawn before the call blocks.
    EXPECT_TRUE(sawSpinner);
    EXPECT_EQ(fake::countOf("NET_DVR_SetupAlarmChan_V30"), 1u);
    EXPECT_TRUE(sw->isOn());
}

// Runs the same steps on both screens. The all-alarms list holds copies of the items that were
// there when it opened, so empty rows alone would not show that the manager was emptied; its count
// is checked as well.
TEST_F(AlarmScreenTest, ClearingAsksFirstAndEmptiesTheManagerToo) {
    struct Row {
        const char* what;
        bool onList;
    } rows[] = {{"management screen", false}, {"all-alarms list", true}};
    for (const Row& r : rows) {
        launch(ui::Idiom::Phone);
        SetUp();
        mgr()->saveAlarm(alarm(1));
        mgr()->saveAlarm(alarm(2));
        Ref<ui::ViewController> screen;
        Ref<ui::TableView> table;
        if (r.onList) {
            auto l = showAlarmList();
            screen = l;
            table = l->tableView;
        } else {
            auto m = showAlarmMgt();
            screen = m;
            table = m->tableView;
        }
        ASSERT_EQ(table->numberOfRowsInSection(0), 2) << r.what;
        // Button 1 is cancel and comes first, while there are still two rows to keep; button 0
        // confirms and empties them. The other way round, cancel would have nothing left to prove.
        for (int button : {1, 0}) {
            driver().tapRightBarButton();
            auto alert = driver().topAlert();
            ASSERT_TRUE(alert) << r.what;
            EXPECT_EQ(alert->title().utf8(), base::localized("alert view title").utf8());
            EXPECT_EQ(alert->message().utf8(), base::localized("clear alarms confirm").utf8());
            EXPECT_EQ(alert->buttonTitles(),
                      (std::vector<String>{base::localized("alert view confirm"),
                                           base::localized("alert view cancle")}));
            driver().dismissAlert(button);
            const int expected = button == 1 ? 2 : 0;
            EXPECT_EQ(table->numberOfRowsInSection(0), expected) << r.what << button;
            EXPECT_EQ(mgr()->alarmInfoArray()->count(), static_cast<std::size_t>(expected))
                << r.what << button;
        }
        TearDown();
    }
}

TEST_F(AlarmScreenTest, TheListenerPassesToTheAllAlarmsListAndBack) {
    launch(ui::Idiom::Phone);
    addDevice("Gate", 0);
    auto s = showAlarmMgt();
    EXPECT_EQ(mgr()->alarmMgtDelegate(), s);
    // On the receive tab the right bar button opens the all-alarms list. On the alarm tab the same
    // spot holds the delete button, and the tap below would bring up the clearing alert.
    driver().tap(s->settingBtn);
    driver().tapRightBarButton();
    auto list = std::dynamic_pointer_cast<AlarmController>(driver().topController());
    ASSERT_TRUE(list);
    EXPECT_EQ(mgr()->alarmMgtDelegate(), list);
    EXPECT_EQ(driver().navigation()->backButtonTitle().utf8(),
              base::localized("alarm controller back button title").utf8());
    mgr()->saveAlarm(alarm(4));
    EXPECT_EQ(list->tableView->numberOfRowsInSection(0), 1);
    driver().tapBack();
    EXPECT_EQ(mgr()->alarmMgtDelegate(), s);
    // Off screen, nobody listens.
    driver().tapBack();
    EXPECT_EQ(mgr()->alarmMgtDelegate(), nullptr);
}

TEST_F(AlarmScreenTest, TheAllAlarmsListCopiesGrowsStopsAt200AndNeverRotates) {
    launch(ui::Idiom::Tablet);
    // Made without showAlarmList, because the checks that follow need the list before it is shown,
    // when its array is still null.
    auto list = base::make<AlarmController>();
    EXPECT_EQ(list->alarmArray(), nullptr);
    EXPECT_EQ(list->title().utf8(),
              base::localized("alarm controller navigation controller title").utf8());
    for (auto o : {ui::Orientation::Portrait, ui::Orientation::PortraitUpsideDown,
                   ui::Orientation::LandscapeLeft, ui::Orientation::LandscapeRight})
        EXPECT_FALSE(list->shouldAutorotateToInterfaceOrientation(o));
    // Saved before the list is shown, so these 200 are taken over as copies; alarm 201 below
    // arrives through the listener and is shared with the manager.
    for (int i = 1; i <= 200; ++i) mgr()->saveAlarm(alarm(i));
    showPushed(list);
    EXPECT_EQ(list->navigationItem()->rightBarButtonItem->image()->name().utf8(),
              "liveview_delete_btn.png");
    EXPECT_EQ(list->tableView->frame().x(), 0);
    EXPECT_EQ(list->tableView->frame().y(), 0);
    EXPECT_EQ(list->tableView->frame().width(), 768);
    ASSERT_EQ(list->tableView->numberOfRowsInSection(0), 200);
    // Copies: the manager's later changes to its items do not reach them.
    EXPECT_NE(list->alarmArray()->objectAt(0), mgr()->alarmInfoArray()->objectAt(0));
    mgr()->alarmInfoArray()->objectAt(0)->setIsHistory(true);
    EXPECT_FALSE(list->alarmArray()->objectAt(0)->isHistory());
    list->tableView->clearRowChanges();
    mgr()->saveAlarm(alarm(201));
    EXPECT_EQ(list->tableView->numberOfRowsInSection(0), 200);
    // One removal at the bottom and one insertion on top, as on the management screen, keep the
    // count at 200.
    EXPECT_EQ(list->tableView->rowChanges().size(), 2u);
    EXPECT_EQ(driver().cell(list->tableView, {0, 0})->textLabel()->text().utf8(),
              "Device 127.0.0.1 Channel 201 motion detection start");
    // New items are the manager's own objects.
    EXPECT_EQ(list->alarmArray()->objectAt(0), mgr()->alarmInfoArray()->objectAt(0));
    // The device turns, but the interface stays in portrait because the list refuses all four
    // orientations.
    driver().rotate(ui::Orientation::LandscapeLeft);
    EXPECT_EQ(list->interfaceOrientation(), ui::Orientation::Portrait);
}

// Covers growth from zero rows, where nothing is removed to make room. The count is read right
// after saveAlarm with no run-loop pass between, so the new row must be in place before saveAlarm
// returns.
TEST_F(AlarmScreenTest, AnEmptyAllAlarmsListFillsOneByOne) {
    launch(ui::Idiom::Phone);
    auto list = showAlarmList();
    EXPECT_EQ(list->tableView->numberOfRowsInSection(0), 0);
    for (int i = 1; i <= 3; ++i) {
        mgr()->saveAlarm(alarm(i));
        EXPECT_EQ(list->tableView->numberOfRowsInSection(0), i);
        EXPECT_EQ(driver().cell(list->tableView, {0, 0})->textLabel()->text().utf8(),
                  "Device 127.0.0.1 Channel " + std::to_string(i) + " motion detection start");
    }
}

}  // namespace
