// The record search form (its checks, the type and date pickers, the times
// it hands on), the record lengths and names on the handset's clock, and the
// result list's worker against the fake SDK: logins, barred channels, the
// search condition, the found rows, errors and leaving during a search.
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "DateViewController.h"
#include "PlaybackViewController.h"
#include "RecFileListCustomCell.h"
#include "RecFileListViewController.h"
#include "RecFilePlayViewController.h"
#include "RecTypSelViewController.h"
#include "channel_support.h"

namespace {

using namespace channeltest;
using app::PlaybackViewController;
using app::RecFileListViewController;

// A local wall-clock time in the zone of the moment.
base::Date at(int y, int mo, int d, int h, int mi, int s) {
    // The fields are read in whatever zone TZ names at the call, and the result is dereferenced
    // unchecked, so pass only wall-clock times that convert.
    return *base::calendar::localDate({y, mo, d, h, mi, s});
}

__fTIME dvr(DWORD y, DWORD mo, DWORD d, DWORD h, DWORD mi, DWORD s) {
    return __fTIME{y, mo, d, h, mi, s};
}

// Sets TZ for one scope.
class ZoneScope {
public:
    // The old value is copied into a string at once, because setenv may invalidate the pointer
    // getenv returned. tzset then makes the C library take up the new zone for the conversions
    // that follow.
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // An empty old_ stands for "TZ was not set", so the variable is removed again instead of being
    // left behind as an empty string. The second tzset is needed for the restored zone to take
    // effect.
    ~ZoneScope() {
        if (old_.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", old_.c_str(), 1);
        ::tzset();
    }

private:
    std::string old_;
};

// Gives every test a started app with one device, "Yard", scripted SDK answers and the search form
// already open. The helpers set the form's state directly, so a test can reach the search without
// going through the pickers.
class RecordSearchTest : public ChannelTest {
protected:
    // The answers are scripted before the form opens. The message after ASSERT_TRUE is evaluated
    // only on failure, so front() is never called on an empty list of alerts.
    void SetUp() override {
        start([](App& a) { a.addDevice("Yard", 0, 8); });
        answerAs(4, 1, {0, 1, 2, 3});
        form_ = openEntry<PlaybackViewController>(1);
        ASSERT_TRUE(driver().alerts().empty()) << alertTexts(driver()).front();
    }
    // The argument is a zero-based index into the device's channel array, not the channel number
    // the SDK gets. The form's buttons show the choice after the next viewWillAppear, which span()
    // runs.
    void choose(int channel) {
        form_->setM_deviceInfo(device(0));
        form_->setM_channelInfo(device(0)->channelInfoArray()->objectAt(channel));
    }
    // Sets the span and runs the appearing step as a return from the picker does.
    void span(std::optional<base::Date> start, std::optional<base::Date> stop) {
        form_->setM_startDate(start);
        form_->setM_endDate(stop);
        form_->viewWillAppear(false);
    }
    // Returns without waiting for the worker. A test that needs results uses searchAndWait(); one
    // that looks at a running search taps here and polls for itself.
    void search() { driver().tap(form_->m_remRecSearView->m_searchRecFileBtn); }
    // Null when the top controller is of another type, for instance when a failed check has kept
    // the form on top.
    Ref<RecFileListViewController> list() {
        return std::dynamic_pointer_cast<RecFileListViewController>(driver().topController());
    }
    // Searches and waits for the worker's end and its posts.
    Ref<RecFileListViewController> searchAndWait() {
        // Two waits are needed: the worker can have ended while its last posts to the main thread
        // are still queued. The table takes touches again once the closing post has run, and
        // runPending drains whatever is left. EXPECT is used because ASSERT cannot leave a
        // function that returns a value; a missing list comes back as null.
        search();
        auto l = list();
        EXPECT_NE(l, nullptr);
        if (!l) return l;
        EXPECT_TRUE(driver().waitFor([&] { return !l->isSearchRunning(); }, 20));
        driver().waitFor([&] { return l->m_tableView->isUserInteractionEnabled(); }, 20);
        driver().runPending();
        return l;
    }
    // The record starts zeroed, so fields not set here are 0, and snprintf cuts an overlong name
    // and still terminates it. File type 6 is fixed so that a test can see it arrive unchanged in
    // the list.
    static NET_DVR_FINDDATA_V30 file(const char* name, __fTIME start, __fTIME stop) {
        NET_DVR_FINDDATA_V30 f{};
        std::snprintf(f.sFileName, sizeof f.sFileName, "%s", name);
        f.struStartTime = start;
        f.struStopTime = stop;
        f.byFileType = 6;
        return f;
    }
    Ref<PlaybackViewController> form_;
};

// Each row breaks at most one rule, so the alert text tells which check fired. The rows at 0.6 s
// either side both count as equal, which means the difference is cut toward zero; rounding down
// would make -0.6 into -1 and give the "too earlier" alert. The upper limit is 30 * 86400 =
// 2592000 s and is itself allowed.
TEST_F(RecordSearchTest, ChecksRunInOrderAndTheFirstFailureAlone) {
    const base::Date noon = at(2012, 9, 3, 12, 0, 0);
    struct Case {
        const char* what;
        bool chosen;
        std::optional<base::Date> start, stop;
        const char* alert;  // "" : the search goes ahead
    } cases[] = {
        {"nothing chosen", false, noon, noon.adding(60), "Device or channel name cannot be null"},
        {"no start", true, std::nullopt, noon, "Start time of search cannot be null"},
        {"no stop", true, noon, std::nullopt, "Stop time of search cannot be null"},
        {"0.6 s later", true, noon, noon.adding(0.6), "EndTime and Start time  of search is Equal"},
        {"0.6 s earlier", true, noon, noon.adding(-0.6),
         "EndTime and Start time  of search is Equal"},
        {"1 s earlier", true, noon, noon.adding(-1), "EndTime of search is too earlier"},
        {"30 days and 1 s", true, noon, noon.adding(2592001), "Time of search is too long"},
        {"30 days", true, noon, noon.adding(2592000), ""},
        {"1 s", true, noon, noon.adding(1), ""},
    };
    // Device and channel are cleared at the end of each pass, so a row's choice comes from its own
    // "chosen" flag and not from the row before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.chosen) choose(0);
        span(c.start, c.stop);
        search();
        if (*c.alert) {
            // The alert alone would not prove that the search was held back; the form still being
            // on top shows that no list was opened.
            EXPECT_EQ(screentest::takeWarning(driver()), c.alert);
            EXPECT_EQ(driver().topController(), form_);
        } else {
            auto l = list();
            ASSERT_NE(l, nullptr);
            EXPECT_TRUE(
                driver().waitFor([&] { return l->m_tableView->isUserInteractionEnabled(); }, 20));
            // Nothing found: the attention box.
            EXPECT_TRUE(driver().waitFor([&] { return !driver().alerts().empty(); }, 20));
            EXPECT_EQ(alertTexts(driver()),
                      std::vector<std::string>{"Attention: Record file empty [Confirm]"});
            // The box is dismissed before going back, so the next row starts with no alert and
            // with the form on top.
            driver().dismissAlert(0);
            driver().tapBack();
        }
        form_->setM_deviceInfo(nullptr);
        form_->setM_channelInfo(nullptr);
    }
}

TEST_F(RecordSearchTest, FormShowsItsChoicesAndHandsTheTextsWholeSecondsOn) {
    auto& panel = *form_->m_remRecSearView;
    EXPECT_EQ(form_->title().utf8(), "Playback");
    EXPECT_EQ(panel.m_recTypSearchBtn->titleForState(0).utf8(), "      All");
    // The default span: the 24 hours before the first load.
    EXPECT_EQ(form_->m_endDate()->secondsSince(*form_->m_startDate()), 86400);
    choose(2);
    // The start carries a fraction of 0.7 s to tell cutting from rounding: the button must read
    // 09:05:03 and the list must get second 3, where rounding would give 4.
    span(at(2012, 7, 18, 9, 5, 3).adding(0.7), at(2012, 7, 18, 10, 0, 0));
    EXPECT_EQ(panel.m_startTimeSearchBtn->titleForState(0).utf8(), "      2012-07-18 09:05:03");
    EXPECT_EQ(panel.m_devChaSearchBtn->titleForState(0).utf8(), "      Yard");
    EXPECT_EQ(panel.m_chanNameTable->text().utf8(),
              device(0)->channelInfoArray()->objectAt(2)->chChannelName().utf8());

    auto l = searchAndWait();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->m_startTime().dwYear, 2012u);
    EXPECT_EQ(l->m_startTime().dwMonth, 7u);
    EXPECT_EQ(l->m_startTime().dwDay, 18u);
    EXPECT_EQ(l->m_startTime().dwHour, 9u);
    EXPECT_EQ(l->m_startTime().dwMinute, 5u);
    EXPECT_EQ(l->m_startTime().dwSecond, 3u);
    EXPECT_EQ(l->m_stopTime().dwHour, 10u);
    // The type was never touched, so the code for "All" goes along with the times.
    EXPECT_EQ(l->m_lRecTypeValue(), 255);
    EXPECT_EQ(form_->navigationItem()->backBarButtonItem->title().utf8(), "Back");
}

TEST_F(RecordSearchTest, TypePickerOpensOnAllAndSavesTheChosenCode) {
    // The two tables run in parallel by picker row. Row 0 is 255; each later row has the code row
    // - 1, so row 7, "Manual", is code 6. Mixing up row and code would shift the type by one.
    const int codes[] = {255, 0, 1, 2, 3, 4, 5, 6, 7};
    const char* texts[] = {"All",          "Clocked", "Move",   "Alarm",    "AlarmOrMove",
                           "AlarmAndMove", "Cmd",     "Manual", "Intellect"};
    for (int row = 0; row < 9; ++row) {
        SCOPED_TRACE(texts[row]);
        driver().tap(form_->m_remRecSearView->m_recTypSearchBtn);
        auto picker =
            std::dynamic_pointer_cast<app::RecTypSelViewController>(driver().topController());
        ASSERT_NE(picker, nullptr);
        // Whatever the form holds, the picker opens on row 0.
        EXPECT_EQ(picker->m_recTypSelPicker->selectedRowInComponent(0), 0);
        EXPECT_EQ(picker->m_curTypeText->text().utf8(), "All");
        EXPECT_EQ(picker->m_recTypSelPicker->numberOfRowsInComponent(0), 9);
        driver().pickRow(picker->m_recTypSelPicker, row, 0);
        EXPECT_EQ(picker->m_curTypeText->text().utf8(), texts[row]);
        // The right bar button saves the picked row and returns to the form; the checks after it
        // read the saved code and the button text the form rebuilt from it.
        driver().tapRightBarButton();
        EXPECT_EQ(driver().topController(), form_);
        EXPECT_EQ(form_->m_lRecTypeValue(), codes[row]);
        EXPECT_EQ(form_->m_remRecSearView->m_recTypSearchBtn->titleForState(0).utf8(),
                  std::string("      ") + texts[row]);
    }
    // "Manual" reaches the device as file type 6.
    driver().tap(form_->m_remRecSearView->m_recTypSearchBtn);
    auto picker = std::dynamic_pointer_cast<app::RecTypSelViewController>(driver().topController());
    driver().pickRow(picker->m_recTypSelPicker, 7, 0);
    driver().tapRightBarButton();
    choose(0);
    span(at(2012, 9, 1, 0, 0, 0), at(2012, 9, 2, 0, 0, 0));
    searchAndWait();
    // The picker visits above start no search, so exactly one condition has been recorded and
    // index 0 is the one to read.
    ASSERT_EQ(fake::findConditions().size(), 1u);
    EXPECT_EQ(fake::findConditions()[0].dwFileType, 6u);
}

TEST_F(RecordSearchTest, DatePickerEditsStartOrStop) {
    form_->setM_startDate(at(2012, 7, 18, 9, 5, 3));
    form_->viewWillAppear(false);
    driver().tap(form_->m_remRecSearView->m_startTimeSearchBtn);
    auto picker = std::dynamic_pointer_cast<app::DateViewController>(driver().topController());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->m_curDateBtn->titleForState(0).utf8(), "2012-07-18");
    EXPECT_EQ(picker->m_curTimeBtn->titleForState(0).utf8(), "09:05:03");
    // Switches the picker to time entry. The date half, 2012-07-18, has to survive the edit, as
    // the form's button shows below.
    driver().tap(picker->m_curTimeBtn);
    EXPECT_EQ(picker->m_datePicker->mode(), ui::DatePicker::Mode::Time);
    driver().pickDate(picker->m_datePicker, at(2012, 7, 18, 11, 30, 0));
    EXPECT_EQ(picker->m_curTimeBtn->titleForState(0).utf8(), "11:30:00");
    driver().tapRightBarButton();
    EXPECT_EQ(driver().topController(), form_);
    EXPECT_EQ(form_->m_remRecSearView->m_startTimeSearchBtn->titleForState(0).utf8(),
              "      2012-07-18 11:30:00");
    // Kept from before the edit, so the last check can tell that the stop time itself changed and
    // not just the button's text.
    const auto stop = form_->m_endDate();
    driver().tap(form_->m_remRecSearView->m_stopTimeSearchBtn);
    picker = std::dynamic_pointer_cast<app::DateViewController>(driver().topController());
    // Neither the date nor the time button is tapped this time, yet both the day and the hour of
    // the picked value must reach the form.
    driver().pickDate(picker->m_datePicker, at(2012, 7, 19, 8, 0, 0));
    driver().tapRightBarButton();
    EXPECT_EQ(form_->m_remRecSearView->m_stopTimeSearchBtn->titleForState(0).utf8(),
              "      2012-07-19 08:00:00");
    EXPECT_NE(form_->m_endDate(), stop);
}

TEST_F(RecordSearchTest, TabsSwitchPanelsAndKeepTheChoices) {
    choose(1);
    form_->viewWillAppear(false);
    driver().tap(form_->m_localRecBtn);
    EXPECT_TRUE(form_->m_remRecSearView->isHidden());
    EXPECT_FALSE(form_->m_tableView->isHidden());
    // The local table has its three rows although no search has been run.
    EXPECT_EQ(form_->m_tableView->numberOfRowsInSection(0), 3);
    EXPECT_EQ(form_->m_localRecBtn->backgroundImageForState(0)->name().utf8(),
              "playback_localrecbtnsel.png");
    driver().tap(form_->m_remoteRecBtn);
    EXPECT_FALSE(form_->m_remRecSearView->isHidden());
    EXPECT_TRUE(form_->m_tableView->isHidden());
    EXPECT_EQ(form_->m_remoteRecBtn->backgroundImageForState(0)->name().utf8(),
              "playback_remoterecbtnsel.png");
    // Hiding and showing the remote panel must not reset the device chosen before the switch.
    EXPECT_EQ(form_->m_remRecSearView->m_devChaSearchBtn->titleForState(0).utf8(), "      Yard");
}

TEST_F(RecordSearchTest, ChannelPickerHandsTheChannelBack) {
    driver().tap(form_->m_remRecSearView->m_devChaSearchBtn);
    auto picker =
        std::dynamic_pointer_cast<app::DeviceChannelViewController>(driver().topController());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->m_tableStyle(), 3);
    // The device row is tapped first, and the next tap depends on it. After that, row 0 is still
    // the device and row r is channel index r - 1, so row 3 hands back index 2.
    driver().selectRow(picker->m_tableView, {0, 0});
    driver().selectRow(picker->m_tableView, {0, 3});
    driver().runPending();
    EXPECT_EQ(driver().topController(), form_);
    EXPECT_EQ(form_->m_channelInfo(), device(0)->channelInfoArray()->objectAt(2));
    EXPECT_EQ(form_->m_remRecSearView->m_devChaSearchBtn->titleForState(0).utf8(), "      Yard");
}

// The function is static, so no app or device is needed. The leading zeros matter: "09" has to be
// read as decimal, since an octal reading would stop at the 0.
TEST(RecordDVRTime, ReadsTheTextByPosition) {
    const auto t = PlaybackViewController::getDVRTime("2012-07-18 09:05:03");
    EXPECT_EQ(t.dwYear, 2012u);
    EXPECT_EQ(t.dwMonth, 7u);
    EXPECT_EQ(t.dwDay, 18u);
    EXPECT_EQ(t.dwHour, 9u);
    EXPECT_EQ(t.dwMinute, 5u);
    EXPECT_EQ(t.dwSecond, 3u);
}

// Lengths and names of found records, in UTC and in a zone with daylight saving.
TEST(RecordLength, LengthTableWithClampsAndNegativeSpans) {
    // The seconds keep the whole span while the text drops hours that do not fit. 90605 s is 25 h
    // 10 min 5 s: hour 25 becomes 00, not 25 or 01, and minutes and seconds stay. Backwards spans
    // follow C++ division, which cuts toward zero and gives the remainder the sign of the
    // dividend: -65 is -1 min and -5 s, hence "00:-1:-5".
    struct Case {
        const char* what;
        __fTIME start, stop;
        int32_t seconds;
        const char* text;
    } cases[] = {
        {"25 h 10 min 5 s", dvr(2012, 7, 18, 0, 0, 0), dvr(2012, 7, 19, 1, 10, 5), 90605,
         "00:10:05"},
        {"59 min 59 s", dvr(2012, 7, 18, 9, 0, 0), dvr(2012, 7, 18, 9, 59, 59), 3599, "00:59:59"},
        {"23 h 59 min 59 s", dvr(2012, 7, 18, 0, 0, 0), dvr(2012, 7, 18, 23, 59, 59), 86399,
         "23:59:59"},
        {"zero", dvr(2012, 7, 18, 9, 0, 0), dvr(2012, 7, 18, 9, 0, 0), 0, "00:00:00"},
        {"65 s backwards", dvr(2012, 7, 18, 9, 1, 5), dvr(2012, 7, 18, 9, 0, 0), -65, "00:-1:-5"},
        {"2 h 3 min 4 s backwards", dvr(2012, 7, 18, 11, 3, 4), dvr(2012, 7, 18, 9, 0, 0), -7384,
         "-2:-3:-4"},
        {"24 h backwards", dvr(2012, 7, 19, 9, 0, 1), dvr(2012, 7, 18, 9, 0, 0), -86401,
         "00:00:-1"},
    };
    // All the dates lie in July, when Berlin keeps one offset, so both zones must give the same
    // lengths.
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        ZoneScope tz(zone);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(zone) + ": " + c.what);
            EXPECT_EQ(RecFileListViewController::getFileSecondLen(c.start, c.stop), c.seconds);
            EXPECT_EQ(RecFileListViewController::getFileLen(c.start, c.stop).utf8(), c.text);
        }
    }
}

TEST(RecordLength, DaylightSavingChangeCountsOnTheHandsetClock) {
    // 01:30 to 03:30 on the night the clocks go forward in Berlin.
    const auto start = dvr(2012, 3, 25, 1, 30, 0), stop = dvr(2012, 3, 25, 3, 30, 0);
    {
        // The inner block ends this scope before Berlin is set, so each ZoneScope saves and
        // restores the zone it found.
        ZoneScope tz("UTC");
        EXPECT_EQ(RecFileListViewController::getFileLen(start, stop).utf8(), "02:00:00");
    }
    {
        ZoneScope tz("Europe/Berlin");
        // 01:30 is still winter time, 00:30 UTC, and 03:30 is already summer time, 01:30 UTC. That
        // leaves 3600 s, although the fields are two hours apart.
        EXPECT_EQ(RecFileListViewController::getFileSecondLen(start, stop), 3600);
        EXPECT_EQ(RecFileListViewController::getFileLen(start, stop).utf8(), "01:00:00");
    }
    // The clocks go back: an hour longer.
    ZoneScope tz("Europe/Berlin");
    // 01:30 in summer time is 23:30 UTC the day before, and 03:30 in winter time is 02:30 UTC, so
    // three hours pass.
    EXPECT_EQ(RecFileListViewController::getFileLen(dvr(2012, 10, 28, 1, 30, 0),
                                                    dvr(2012, 10, 28, 3, 30, 0))
                  .utf8(),
              "03:00:00");
}

// The name is built from the start time alone, with each part after the year padded to two digits:
// month 7 becomes "07" and second 3 becomes "03".
TEST(RecordLength, NameOfTheStart) {
    EXPECT_EQ(RecFileListViewController::recordName(dvr(2012, 7, 18, 9, 5, 3)).utf8(),
              "20120718_09:05:03.mp4");
    EXPECT_EQ(RecFileListViewController::recordName(dvr(2012, 12, 31, 23, 59, 10)).utf8(),
              "20121231_23:59:10.mp4");
}

// The worker against the fake SDK.
class RecordListTest : public RecordSearchTest {
protected:
    // Takes the zero-based channel index and searches one whole day. When no files were pushed,
    // the "Record file empty" box is still up on return and the caller has to dismiss it.
    Ref<RecFileListViewController> searchChannel(int channel) {
        choose(channel);
        span(at(2012, 7, 18, 0, 0, 0), at(2012, 7, 19, 0, 0, 0));
        return searchAndWait();
    }
    std::vector<std::string> rows(const Ref<RecFileListViewController>& l) {
        std::vector<std::string> out;
        const int n = l->m_tableView->numberOfRowsInSection(0);
        for (int r = 0; r < n; ++r) {
            auto cell = std::dynamic_pointer_cast<app::RecFileListCustomCell>(
                driver().cell(l->m_tableView, {0, r}));
            // Returns a single telling line instead of using a null cell, so the caller's
            // comparison fails with a readable difference.
            if (!cell) return {"not a record cell"};
            out.push_back(cell->recFileNameLabel->text().utf8() + " " +
                          cell->recFileLenLabel->text().utf8() + " " +
                          cell->channelNameLabel->text().utf8() + " " +
                          cell->deviceNameLabel->text().utf8());
        }
        return out;
    }
    // Call it before the search, since the worker collects the files while it runs. The lengths
    // are 600 s, 90605 s and 3599 s; the second passes 24 hours to exercise the dropped hour in
    // the list.
    void pushThreeFiles() {
        fake::pushFoundFile(
            file("ch03_0001", dvr(2012, 7, 18, 9, 5, 3), dvr(2012, 7, 18, 9, 15, 3)));
        fake::pushFoundFile(
            file("ch03_0002", dvr(2012, 7, 18, 10, 0, 0), dvr(2012, 7, 19, 11, 10, 5)));
        fake::pushFoundFile(
            file("ch03_0003", dvr(2012, 7, 18, 12, 0, 0), dvr(2012, 7, 18, 12, 59, 59)));
    }
};

TEST_F(RecordListTest, LogsInReadsTheBarsAndListsWhatTheDeviceFound) {
    pushThreeFiles();
    auto l = searchChannel(2);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->title().utf8(), "Record List");
    EXPECT_TRUE(driver().alerts().empty()) << alertTexts(driver()).front();
    const std::string chan = device(0)->channelInfoArray()->objectAt(2)->chChannelName().utf8();
    // The rows show names made from the start times, not the device's own "ch03_..." names, which
    // stay in the record array checked at the end.
    EXPECT_EQ(rows(l), (std::vector<std::string>{
                           "20120718_09:05:03.mp4 FileLen:00:10:00 " + chan + " Yard",
                           "20120718_10:00:00.mp4 FileLen:00:10:05 " + chan + " Yard",
                           "20120718_12:00:00.mp4 FileLen:00:59:59 " + chan + " Yard"}));
    EXPECT_TRUE(l->m_waitingView->isHidden());
    // The login: 8000 ms and 3 attempts first, then the IP-channel record.
    const auto sdk = fake::callTexts("NET_DVR_");
    // Gives the index of the first call that starts with the prefix, or -1 if there is none; rfind
    // with position 0 tests the start of the text only.
    auto pos = [&](const std::string& prefix) {
        for (std::size_t i = 0; i < sdk.size(); ++i)
            if (sdk[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    };
    // This check carries the ones below: a missing call has index -1, which would pass as
    // "earlier". With the first index known to be 0 or more, each later call must exist to be
    // greater.
    EXPECT_GE(pos("NET_DVR_SetConnectTime(8000, 3)"), 0);
    EXPECT_LT(pos("NET_DVR_SetConnectTime(8000, 3)"), pos("NET_DVR_Login_V30("));
    EXPECT_LT(pos("NET_DVR_Login_V30("), pos("NET_DVR_GetDVRConfig("));
    EXPECT_LT(pos("NET_DVR_GetDVRConfig("), pos("NET_DVR_FindFile_V30("));
    EXPECT_EQ(fake::countOf("NET_DVR_FindClose_V30"), 1u);
    EXPECT_TRUE(device(0)->bLogined());
    // The condition: index 2 of 4 analogue channels from 1 is channel 3.
    ASSERT_EQ(fake::findConditions().size(), 1u);
    const auto cond = fake::findConditions()[0];
    EXPECT_EQ(cond.lChannel, 3);
    EXPECT_EQ(cond.dwFileType, 255u);
    EXPECT_EQ(cond.dwLockState, 0xFFu);
    EXPECT_EQ(cond.dwUseCardNumber, 0u);
    EXPECT_EQ(cond.struStartTime.dwDay, 18u);
    EXPECT_EQ(cond.struStopTime.dwDay, 19u);
    ASSERT_EQ(l->m_recFileArray()->size(), 3u);
    EXPECT_STREQ((*l->m_recFileArray())[0]->sFileName, "ch03_0001");
    EXPECT_EQ((*l->m_recFileArray())[0]->byFileType, 6);
}

// Indexes 0 to 3 are the four analogue channels, so index 5 is the second IP channel. IP channels
// are numbered from 33, which makes it 34.
TEST_F(RecordListTest, IPChannelsMapPastThirtyTwo) {
    auto l = searchChannel(5);
    ASSERT_NE(l, nullptr);
    while (!driver().alerts().empty()) driver().dismissAlert(0);
    ASSERT_EQ(fake::findConditions().size(), 1u);
    EXPECT_EQ(fake::findConditions()[0].lChannel, 34);
}

// The login state is kept on the device, not in the list controller, so it outlives the first
// list. The second search goes straight to FindFile, without a login or a configuration read.
TEST_F(RecordListTest, SecondSearchReusesTheLogin) {
    searchChannel(0);
    driver().dismissAlert(0);
    driver().tapBack();
    searchChannel(1);
    driver().dismissAlert(0);
    EXPECT_EQ(fake::countOf("NET_DVR_Login_V30"), 1u);
    EXPECT_EQ(fake::countOf("NET_DVR_GetDVRConfig"), 1u);
    EXPECT_EQ(fake::countOf("NET_DVR_FindFile_V30"), 2u);
}

TEST_F(RecordListTest, FailuresShowTheirAlertAndLiftTheOverlay) {
    struct Case {
        const char* what;
        std::function<void()> script;
        int channel;
        const char* alert;
        // Tells whether FindFile_V30 is called, not whether it succeeds: the refused start counts
        // as searched, while a failed login or a barred channel ends the worker before that call.
        bool searched;
    } cases[] = {
        {"login refused",
         [] {
             fake::setOutcome("NET_DVR_Login_V30", {-1, 1});
         },
         0, "Device login failed: 1", false},
        {"IP channel barred",
         [] {
             fake::setConfigBytes(NET_DVR_GET_IPCHANNEL_V31, ipConfig({0, 1, 2, 3}, {1}));
         },
         4, "Get remote config parameters failed", false},
        {"search cannot start",
         [] {
             fake::setOutcome("NET_DVR_FindFile_V30", {-1, 10});
         },
         0, "Search Record File error: 10", true},
        {"exception after three",
         [this] {
             // The three queued "found" answers are used up first and the fourth call fails. The
             // rows collected by then must not be shown, so the table is expected to stay empty.
             pushThreeFiles();
             for (int i = 0; i < 3; ++i)
                 fake::pushOutcome("NET_DVR_FindNextFile_V30", {FIND_RESULT_FOUND, 0});
             fake::pushOutcome("NET_DVR_FindNextFile_V30", {FIND_RESULT_EXCEPTION, 41});
         },
         0, "Search Record File error: 41", true},
        {"unknown answer",
         [] {
             // An answer that is none of the known results must end the loop as an error with the
             // SDK's code, not be polled again.
             fake::pushOutcome("NET_DVR_FindNextFile_V30", {-1, 7});
         },
         0, "Search Record File error: 7", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Order matters here: reset clears the previous row's script and counts, answerAs puts the
        // normal answers back, and the row's script then overrides one of them.
        fake::reset();
        answerAs(4, 1, {0, 1, 2, 3});
        // Without clearing the login, later rows would reuse an earlier one and skip the steps
        // that the first two cases need to fail.
        device(0)->setBLogined(false);
        device(0)->setLUserID(-1);
        c.script();
        auto l = searchChannel(c.channel);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(screentest::takeWarning(driver()), c.alert);
        EXPECT_TRUE(l->m_waitingView->isHidden());
        EXPECT_TRUE(l->m_tableView->isUserInteractionEnabled());
        EXPECT_EQ(l->m_tableView->numberOfRowsInSection(0), 0);
        EXPECT_EQ(fake::countOf("NET_DVR_FindFile_V30"), c.searched ? 1u : 0u);
        // An open search is closed in every case.
        if (c.searched && std::string(c.what) != "search cannot start") {
            // The refused start is left out because it yields no search handle to close.
            EXPECT_EQ(fake::countOf("NET_DVR_FindClose_V30"), 1u);
        }
        driver().tapBack();
    }
    // The last row logged in successfully, so the device holds a user id again. 0 is a valid id
    // here; -1 stands for none.
    EXPECT_EQ(device(0)->lUserID(), 0);
}

TEST_F(RecordListTest, LeavingDuringTheSearchStopsItsLoopAndClosesTheSearch) {
    // The device answers "still finding" for good, so the search cannot end by itself and leaving
    // is what stops it. searchAndWait() would run into its timeout here.
    fake::setOutcome("NET_DVR_FindNextFile_V30", {FIND_RESULT_FINDING, 0});
    choose(0);
    span(at(2012, 7, 18, 0, 0, 0), at(2012, 7, 19, 0, 0, 0));
    search();
    auto l = list();
    ASSERT_NE(l, nullptr);
    // Three calls show that the worker is really looping, so the way back interrupts a search in
    // progress and not one about to start.
    ASSERT_TRUE(fake::waitForCalls("NET_DVR_FindNextFile_V30", 3, 20));
    EXPECT_FALSE(l->m_waitingView->isHidden());
    EXPECT_FALSE(l->m_tableView->isUserInteractionEnabled());
    driver().tapBack();
    // Checked directly after the tap, with no wait: the worker has to be finished by the time the
    // way back returns.
    EXPECT_FALSE(l->isSearchRunning());
    EXPECT_EQ(fake::countOf("NET_DVR_FindClose_V30"), 1u);
    EXPECT_EQ(driver().topController(), form_);
    // Runs anything the worker posted before it ended; such late posts must not raise an alert
    // over the form.
    driver().runPending();
    EXPECT_TRUE(driver().alerts().empty());
}

TEST_F(RecordListTest, RowOpensPlaybackOfItsRecord) {
    pushThreeFiles();
    auto l = searchChannel(2);
    ASSERT_NE(l, nullptr);
    // Row 1 is the record of more than a day. Its text length has lost the hours, but the seconds
    // handed to playback keep the full 90605.
    driver().selectRow(l->m_tableView, {0, 1});
    auto play = std::dynamic_pointer_cast<app::RecFilePlayViewController>(driver().topController());
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->title().utf8(), "20120718_10:00:00.mp4");
    EXPECT_EQ(play->m_sFileTimeLen().utf8(), "00:10:05");
    EXPECT_EQ(play->m_lFileSecondsLen(), 90605);
    // Compares the pointers: playback gets the very record object from the list's array, not one
    // with equal contents.
    EXPECT_EQ(play->m_recFileInfo(), (*l->m_recFileArray())[1]);
    EXPECT_EQ(play->m_channelInfo(), device(0)->channelInfoArray()->objectAt(2));
    EXPECT_FALSE(l->m_tableView->indexPathForSelectedRow().has_value());
    EXPECT_EQ(l->navigationItem()->backBarButtonItem->title().utf8(), "Back");
    driver().tapBack();
}

}  // namespace
