// The alarm manager against the fake SDK: alarm messages through the
// installed callback (sender matching, record decoding by command and
// type), filing with repeats merged, the 200 cap, expiry in virtual time,
// disarming, the store write-back and the channels marked after the login.
#include <cstring>

#include "AlarmInfo.h"
#include "AlarmMgt.h"
#include "CDeviceLoginService.h"
#include <netsdk/NetSdkAlarm.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <testsupport/AppShell.h>

using namespace shelltest;
using app::AlarmInfo;
using app::AlarmMgt;

namespace {

// A listener that keeps what it hears.
class Listener : public base::Object, public app::AlarmMgtDelegate {
public:
    // Keeping references lets a test count what was announced even after the list has dropped an
    // item, and compare the announced object with the listed one.
    void didReceiveAlarm(const Ref<AlarmInfo>& item) override { heard.push_back(item); }
    std::vector<Ref<AlarmInfo>> heard;
};

// Without a user ID the login field stays marked invalid, so the manager has only the address to
// go by. The test is for >= 0 because 0 is a valid login ID.
NET_DVR_ALARMER sender(const char* ip, LONG userID = -1) {
    NET_DVR_ALARMER a{};
    std::snprintf(a.sDeviceIP, sizeof a.sDeviceIP, "%s", ip);
    a.byDeviceIPValid = 1;
    if (userID >= 0) {
        a.byUserIDValid = 1;
        a.lUserID = userID;
    }
    return a;
}

// A 216-byte record (command 0x1100); flags are {array, index, value} with
// array 0 linked channels (byte 24), 1 channels (88), 2 disks (152).
struct Flag {
    // The index counts from 0 while channel and disk numbers count from 1: index 4 in array 1 is
    // channel 5.
    int array, index;
    uint32_t value;
};
// Each flag takes four bytes, so an array has 16 entries and the index must stay within 0 to 15.
// Channel 16 is {1, 15, 1}, written at 88 + 4 * 15 = 148; the disks end at 152 + 64 = 216, the
// record's size.
std::vector<char> record1100(uint32_t type, std::initializer_list<Flag> flags) {
    std::vector<char> r(216, 0);
    std::memcpy(r.data(), &type, 4);
    for (const Flag& f : flags)
        std::memcpy(r.data() +
                        (f.array == 0   ? 24
                         : f.array == 1 ? 88
                                        : 152) +
                        4 * f.index,
                    &f.value, 4);
    return r;
}
// A 268-byte record (command 0x4000): byte flags from 104, 168 and 232.
std::vector<char> record4000(uint32_t type, std::initializer_list<Flag> flags) {
    // Here a flag is one byte: 64 linked channels from 104, 64 channels from 168 and 33 disks from
    // 232 to 264. Index 33 of the disks lands on byte 265, still inside the record but no longer a
    // disk, which one of the rows below relies on.
    std::vector<char> r(268, 0);
    std::memcpy(r.data(), &type, 4);
    for (const Flag& f : flags)
        r[static_cast<std::size_t>((f.array == 0   ? 104
                                    : f.array == 1 ? 168
                                                   : 232) +
                                   f.index)] = static_cast<char>(f.value);
    return r;
}

// A launched app whose flagged devices the launch armed; the manager's
// list and listener start empty.
class AlarmManagerTest : public ::testing::Test {
protected:
    // The manager is one object for the whole process, so items and a listener from an earlier
    // test would still be there.
    void SetUp() override {
        AlarmMgt::sharedInstance()->alarmInfoArray()->removeAll();
        AlarmMgt::sharedInstance()->setAlarmMgtDelegate(nullptr);
    }
    void TearDown() override {
        // Clearing the listener also releases it, as the manager holds a strong reference.
        AlarmMgt::sharedInstance()->alarmInfoArray()->removeAll();
        AlarmMgt::sharedInstance()->setAlarmMgtDelegate(nullptr);
    }
    // Devices named by flag; they get 127.0.0.1, .2, ... in order.
    Ref<app::OrvoAppDelegate> launch(std::initializer_list<std::pair<const char*, int>> devices) {
        // The store is filled and closed before the launch, which loads the devices from it and
        // arms those with flag 1. The order given here is the index that device() takes.
        a_.open();
        for (const auto& [name, flag] : devices) a_.addDevice(name, flag);
        a_.close();
        return a_.launch();
    }
    // Fires one message and runs what its callback posted.
    void deliver(LONG command, const NET_DVR_ALARMER& from, std::vector<char> record) {
        // The order matters: the callback must have finished before runPending, or the work it
        // posts would not be there to run yet. A failed assertion here leaves deliver only, not
        // the calling test.
        ASSERT_TRUE(fake::fireAlarm(command, from, std::move(record)));
        fake::waitForCallbacks();
        a_.driver.runPending();
    }
    // The vector belongs to the caller, so later filings do not shift its entries, but the
    // references still point to the listed items.
    std::vector<Ref<AlarmInfo>> items() const {
        return AlarmMgt::sharedInstance()->alarmInfoArray()->snapshot();
    }
    // This is the app's own object, not a copy, so an address or flag set on it changes how the
    // manager matches the next message.
    Ref<orvo::model::DeviceInfo> device(std::size_t i) {
        return app::OrvoAppDelegate::shared()->m_deviceArray()->objectAt(i);
    }
    App a_;
};

TEST_F(AlarmManagerTest, RecordsByCommandAndTypeMakeTheirItems) {
    // An empty channels list means that nothing is filed, and the category and message are then
    // unused. A list holding "" means one item without a channel or disk number.
    struct Row {
        const char* what;
        LONG command;
        std::vector<char> record;
        int category;                       // of every item
        std::vector<std::string> channels;  // top of the list first
        const char* message;
    };
    // What a type means depends on the command: type 6 is one device alarm under 0x1100 but one
    // alarm per flagged channel under 0x4000, and type 8 exists only under 0x4000. Type 0 reads
    // the linked channels, not the channel array. A channel alarm with no flag set files nothing,
    // while a disk alarm with no disk still files one item. Flags are compared with 1, so 2 and
    // 0x100 do not count.
    const Row rows[] = {
        {"V30 motion on 1 and 5",
         0x4000,
         record4000(3, {{1, 0, 1}, {1, 4, 1}}),
         2,
         {"5", "1"},
         "motion detection"},
        {"sensor, linked channels",
         0x1100,
         record1100(0, {{0, 2, 1}, {1, 0, 1}}),
         1,
         {"3"},
         "sensor alarm"},
        {"V30 sensor on 64", 0x4000, record4000(0, {{0, 63, 1}}), 1, {"64"}, "sensor alarm"},
        {"signal lost", 0x1100, record1100(2, {{1, 15, 1}}), 2, {"16"}, "signal lost"},
        {"flags other than 1 do not count",
         0x1100,
         record1100(3, {{1, 0, 2}, {1, 1, 0x100}, {1, 2, 1}}),
         2,
         {"3"},
         "motion detection"},
        {"byte flag 2 does not count",
         0x4000,
         record4000(3, {{1, 0, 2}, {1, 1, 1}}),
         2,
         {"2"},
         "motion detection"},
        {"a channel alarm without a flag", 0x4000, record4000(3, {}), 2, {}, ""},
        {"disk full on disk 2", 0x1100, record1100(1, {{2, 1, 1}}), 3, {"2"}, "hdd full"},
        {"V30 disk 33", 0x4000, record4000(5, {{2, 32, 1}}), 3, {"33"}, "hdd rw failure"},
        // The record has 33 disks but 64 channels: the byte after disk 33 is
        // no disk.
        {"V30 past disk 33", 0x4000, record4000(5, {{2, 33, 1}}), 3, {""}, "hdd rw failure"},
        {"V30 motion on 64", 0x4000, record4000(3, {{1, 63, 1}}), 2, {"64"}, "motion detection"},
        {"a disk alarm without a disk",
         0x4000,
         record4000(4, {}),
         3,
         {""},
         "hdd unformatted alarm"},
        {"tampering as a device alarm",
         0x1100,
         record1100(6, {{1, 1, 1}}),
         4,
         {""},
         "tampering alarm"},
        {"tampering per channel", 0x4000, record4000(6, {{1, 1, 1}}), 2, {"2"}, "tampering alarm"},
        {"standard mismatch",
         0x4000,
         record4000(7, {{1, 1, 1}}),
         4,
         {""},
         "video standard mismatch alarm"},
        {"illegal login: none for 0x1100", 0x1100, record1100(8, {}), 0, {}, ""},
        {"illegal login", 0x4000, record4000(8, {}), 4, {""}, "illegal login"},
        {"signal exception",
         0x4000,
         record4000(9, {{1, 2, 1}}),
         2,
         {"3"},
         "video singal exception"},
        {"recording exception",
         0x4000,
         record4000(10, {{1, 0, 1}}),
         2,
         {"1"},
         "recording exception"},
        {"scene change", 0x4000, record4000(11, {}), 4, {""}, "intelligent scene change"},
        {"unknown type", 0x4000, record4000(12, {{1, 0, 1}}), 0, {}, ""},
        {"another command", 0x4001, record4000(3, {{1, 0, 1}}), 0, {}, ""},
        {"short V30 record", 0x4000, std::vector<char>(216, 0), 0, {}, ""},
        {"short old record", 0x1100, std::vector<char>(200, 0), 0, {}, ""},
    };
    launch({{"Gate", 1}});
    for (const Row& r : rows) {
        // Without this a row with the same alarm as an earlier one would be merged into its item
        // instead of making a new one.
        AlarmMgt::sharedInstance()->alarmInfoArray()->removeAll();
        deliver(r.command, sender("127.0.0.1"), r.record);
        const auto list = items();
        // The sizes must match before the loop indexes both lists. Channels are filed in ascending
        // order, each on top of the last, so flags on 1 and 5 read back as 5, 1.
        ASSERT_EQ(list.size(), r.channels.size()) << r.what;
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i]->channel().utf8(), r.channels[i]) << r.what;
            EXPECT_EQ(list[i]->alarmType(), r.category) << r.what;
            // The item holds the localized text, so the expected key goes through the same table.
            EXPECT_EQ(list[i]->alarmMessage().utf8(), base::localized(r.message).utf8()) << r.what;
            EXPECT_EQ(list[i]->sDeviceIP().utf8(), "127.0.0.1") << r.what;
            EXPECT_TRUE(list[i]->isAlarmStatusStart()) << r.what;
            EXPECT_FALSE(list[i]->isHistory()) << r.what;
        }
    }
}

TEST_F(AlarmManagerTest, TheSenderIsAFlaggedDeviceByLoginThenByAddress) {
    launch({{"Gate", 1}, {"Yard", 1}, {"Silent", 0}});
    // Two devices on one address (one host, two ports): the flagged one
    // takes the message; the other, never armed, was stored last.
    device(2)->setChDeviceAddr("127.0.0.1");
    // Capturing starts before the messages are fired, so that the line logged for the unmatched
    // address can be found after the loop.
    LogLines log;
    const auto motion = [] { return record4000(3, {{1, 0, 1}}); };
    const std::string named = base::localized("alarm device").utf8() + " ";
    struct Row {
        const char* what;
        NET_DVR_ALARMER from;
        const char* filedAs;  // null: nothing filed
        const char* name;     // the device the row names
    } rows[] = {
        {"by the alarm link's login, a later device on its address never armed",
         sender("127.0.0.1", device(0)->lUserID()), "127.0.0.1", "Gate"},
        {"by the alarm link's login, whatever the address",
         sender("10.9.9.9", device(1)->lUserID()), "10.9.9.9", "Yard"},
        {"no login: the flagged device of the address, named by the last one on it",
         sender("127.0.0.1"), "127.0.0.1", "Silent"},
        {"an unknown login falls back to the address", sender("127.0.0.2", 77), "127.0.0.2",
         "Yard"},
        {"an address no device has", sender("10.1.1.1"), nullptr, nullptr},
    };
    for (const Row& r : rows) {
        AlarmMgt::sharedInstance()->alarmInfoArray()->removeAll();
        deliver(0x4000, r.from, motion());
        const auto list = items();
        if (!r.filedAs) {
            EXPECT_TRUE(list.empty()) << r.what;
            continue;
        }
        ASSERT_EQ(list.size(), 1u) << r.what;
        EXPECT_EQ(list[0]->sDeviceIP().utf8(), r.filedAs) << r.what;
        // A search anchored at position 0 is a starts-with test; the space after the name keeps a
        // longer name from passing.
        EXPECT_EQ(list[0]->getAlarmInfo().utf8().rfind(named + r.name + " ", 0), 0u)
            << r.what << ": " << list[0]->getAlarmInfo().utf8();
    }
    EXPECT_TRUE(log.has("AlarmMessageCallback: NET_DVR_ALARMER error, sDeviceIP = 10.1.1.1"));
    // The same alarm from two devices on one address is two alarms.
    AlarmMgt::sharedInstance()->alarmInfoArray()->removeAll();
    device(1)->setChDeviceAddr("127.0.0.1");
    deliver(0x4000, sender("127.0.0.1", device(0)->lUserID()), motion());
    deliver(0x4000, sender("127.0.0.1", device(1)->lUserID()), motion());
    deliver(0x4000, sender("127.0.0.1", device(0)->lUserID()), motion());
    // The third message repeats Gate's alarm and is merged into its item. The sending device is
    // part of equality, so Yard's is separate, and a merge does not move an item, so Yard's stays
    // on top.
    ASSERT_EQ(items().size(), 2u);
    EXPECT_EQ(items()[0]->getAlarmInfo().utf8().rfind(named + "Yard ", 0), 0u);
    EXPECT_EQ(items()[1]->getAlarmInfo().utf8().rfind(named + "Gate ", 0), 0u);
    // An empty sender address matches no device stored without one.
    device(2)->setChDeviceAddr("");
    // The device is flagged on purpose: now just the empty address can keep it from being taken as
    // the sender.
    device(2)->setNAlarmInfoRcvFlag(1);
    AlarmMgt::sharedInstance()->alarmInfoArray()->removeAll();
    deliver(0x4000, sender(""), motion());
    EXPECT_TRUE(items().empty());
    // A device that is no longer flagged is no sender, by login or address.
    device(1)->setNAlarmInfoRcvFlag(0);
    // The device is back on its own address and its login is still open, so both searches would
    // find it if they did not look at the flag.
    device(1)->setChDeviceAddr("127.0.0.2");
    AlarmMgt::sharedInstance()->alarmInfoArray()->removeAll();
    deliver(0x4000, sender("127.0.0.2", device(1)->lUserID()), motion());
    EXPECT_TRUE(items().empty());
}

TEST_F(AlarmManagerTest, TheListKeepsTheNewest200AndTellsTheListenerOfEachNewItem) {
    // No device is needed, as the items go straight to saveAlarm without passing through the
    // callback.
    launch({});
    auto listener = base::make<Listener>();
    auto mgr = AlarmMgt::sharedInstance();
    mgr->setAlarmMgtDelegate(listener);
    std::vector<Ref<AlarmInfo>> made;
    for (int i = 1; i <= 201; ++i) {
        auto a = base::make<AlarmInfo>();
        a->setAlarmType(2);
        // A channel of its own makes each item unequal to the others, so none is merged as a
        // repeat.
        a->setChannel(String::format("%d", i));
        a->setAlarmMessage("motion detection");
        a->setSDeviceIP("127.0.0.1");
        made.push_back(a);
        mgr->saveAlarm(a);
    }
    const auto list = items();
    // Each new item goes on top and the bottom one falls off beyond 200, so filing channel 201
    // drops channel 1 and leaves 2 as the oldest.
    ASSERT_EQ(list.size(), 200u);
    EXPECT_EQ(list.front()->channel().utf8(), "201");
    EXPECT_EQ(list.back()->channel().utf8(), "2");
    ASSERT_EQ(listener->heard.size(), 201u);
    // The list holds a copy, the same object the listener heard of.
    EXPECT_EQ(listener->heard.back(), list.front());
    // The caller keeps its own object, so changing it after saveAlarm does not alter the list.
    EXPECT_NE(list.front(), made.back());
    // A repeat of a listed live item: no new item, nothing heard.
    mgr->saveAlarm(made[100]->copy());
    EXPECT_EQ(items().size(), 200u);
    EXPECT_EQ(listener->heard.size(), 201u);
    // A listener that is no AlarmMgtDelegate hears nothing and breaks nothing.
    mgr->setAlarmMgtDelegate(base::make<base::Object>());
    // Channel 1 was dropped by the cap, so this is no repeat but a new item. It reaches the top
    // although the listener cannot be told of it.
    mgr->saveAlarm(made[0]);
    EXPECT_EQ(items().front()->channel().utf8(), "1");
}

TEST_F(AlarmManagerTest, RepeatsKeepOneLiveItemThatEndsTenToTwelveSecondsAfterTheLast) {
    launch({{"Gate", 1}});
    const auto motion = [] { return record4000(3, {{1, 2, 1}}); };
    deliver(0x4000, sender("127.0.0.1"), motion());
    const int32_t start = AlarmInfo::now();
    // Each gap of 5 s is below the 10 s limit, so the item stays live through the whole 60 s.
    for (int i = 0; i < 12; ++i) {  // every 5 s for a minute
        a_.driver.advance(5.0);
        deliver(0x4000, sender("127.0.0.1"), motion());
    }
    const int32_t last = AlarmInfo::now();
    auto list = items();
    // A merge moves time() on to the latest repeat and leaves startTime() at the first message.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->startTime(), start);
    EXPECT_EQ(list[0]->time(), last);
    ASSERT_TRUE(a_.driver.runUntil([&] { return items().size() == 2; }, 20.0));
    const int32_t ended = AlarmInfo::now();
    // The limit is 10 s of quiet but the check runs every 2 s, so the end comes up to 2 s late:
    // quiet for 9 s at one check, the item ends at the next, after 11 s.
    EXPECT_GE(ended - last, 10);
    EXPECT_LE(ended - last, 12);
    list = items();
    // Ending adds a second item and keeps the first. The end item carries the moment of ending and
    // the original start time; the start item becomes history and keeps the time of its last
    // repeat.
    EXPECT_FALSE(list[0]->isAlarmStatusStart());
    EXPECT_TRUE(list[0]->isHistory());
    EXPECT_EQ(list[0]->time(), ended);
    EXPECT_EQ(list[0]->startTime(), start);
    EXPECT_EQ(list[0]->channel().utf8(), "3");
    EXPECT_TRUE(list[1]->isAlarmStatusStart());
    EXPECT_TRUE(list[1]->isHistory());
    EXPECT_EQ(list[1]->time(), last);
    // A repeat after the end is a new live item on top.
    deliver(0x4000, sender("127.0.0.1"), motion());
    list = items();
    ASSERT_EQ(list.size(), 3u);
    // The ended start item is history, and history counts in isEqual, so the new message finds no
    // live item to merge with.
    EXPECT_TRUE(list[0]->isAlarmStatusStart());
    EXPECT_FALSE(list[0]->isHistory());
    // Its end is an end item of its own, not a merge into the first one.
    ASSERT_TRUE(a_.driver.runUntil([&] { return items().size() == 4; }, 20.0));
    std::vector<std::string> rows;
    for (const auto& a : items())
        rows.push_back((a->isAlarmStatusStart() ? "start " : "end ") + a->channel().utf8());
    EXPECT_EQ(rows, (std::vector<std::string>{"end 3", "start 3", "end 3", "start 3"}));
    // The first end item, now third from the top, still has its own time, so the second ending did
    // not touch it.
    EXPECT_EQ(items()[2]->time(), ended);
}

// The 2-second check ends an item quiet for 10 seconds and keeps one quiet
// for 9.
TEST_F(AlarmManagerTest, AnItemQuietForTenSecondsEndsAndOneQuietForNineStays) {
    launch({});
    auto mgr = AlarmMgt::sharedInstance();
    const int32_t now = AlarmInfo::now();
    // Filed oldest first, the items stand as 0, 9, 10, 11 from the top. The channel text holds the
    // age, so the rows below can be read directly.
    for (int age : {11, 10, 9, 0}) {
        auto a = base::make<AlarmInfo>();
        a->setAlarmType(2);
        a->setChannel(String::format("%d", age));
        a->setAlarmMessage("motion detection");
        a->setSDeviceIP("127.0.0.1");
        // Setting the time back gives the item its age without moving the clock; saveAlarm has to
        // keep the time it is given.
        a->setTime(now - age);
        mgr->saveAlarm(a);
    }
    // The check is called directly instead of waiting for its timer, so the ages are still exact
    // when it looks. Work it posts runs in runPending, before the list is read.
    mgr->alarmTimeoutCheck(nullptr);
    a_.driver.runPending();
    std::vector<std::string> rows;
    for (const auto& a : items())
        rows.push_back((a->isAlarmStatusStart() ? "start " : "end ") + a->channel().utf8());
    // The limit includes 10 itself: 10 and 11 have ended, 9 has not. Start items stay in the list
    // below the new end items.
    EXPECT_EQ(rows, (std::vector<std::string>{"end 10", "end 11", "start 0", "start 9", "start 10",
                                              "start 11"}));
}

TEST_F(AlarmManagerTest, EndItemsStandOnTopInTheOrderOfTheirStartItems) {
    launch({{"Gate", 1}});
    deliver(0x4000, sender("127.0.0.1"), record4000(3, {{1, 0, 1}, {1, 1, 1}, {1, 2, 1}}));
    ASSERT_EQ(items().size(), 3u);  // 3, 2, 1
    ASSERT_TRUE(a_.driver.runUntil([&] { return items().size() == 6; }, 20.0));
    std::vector<std::string> rows;
    for (const auto& a : items())
        rows.push_back((a->isAlarmStatusStart() ? "start " : "end ") + a->channel().utf8());
    // The end items go in as a block. Walking the list from the top and putting each end item on
    // top in turn would give end 1, end 2, end 3 instead.
    EXPECT_EQ(rows, (std::vector<std::string>{"end 3", "end 2", "end 1", "start 3", "start 2",
                                              "start 1"}));
}

TEST_F(AlarmManagerTest, DisarmingClosesTheLinkAndLogsOutOrChangesNothingWhenRefused) {
    launch({{"Gate", 1}});
    auto d = device(0);
    ASSERT_TRUE(d->bLogined());
    // Both numbers are saved now because a successful close sets them to -1 on the device, and the
    // expected call texts need them.
    const LONG user = d->lUserID();
    const LONG handle = d->lAlarmHandle();
    ASSERT_GE(handle, 0);
    auto mgr = AlarmMgt::sharedInstance();

    fake::reset();
    // A return value of 0 is the SDK's refusal to close the channel.
    fake::pushOutcome("NET_DVR_CloseAlarmChan_V30", {0, 12});
    EXPECT_EQ(mgr->closeAlarm(d), AlarmMgt::kCloseFailed);
    // The logout must not follow a refused close: the device stays flagged, logged in and with its
    // handle, so closing can be tried again.
    EXPECT_EQ(
        fake::callTexts("NET_DVR_"),
        (std::vector<std::string>{"NET_DVR_CloseAlarmChan_V30(" + std::to_string(handle) + ")"}));
    EXPECT_EQ(d->nAlarmInfoRcvFlag(), 1);
    EXPECT_TRUE(d->bLogined());
    EXPECT_EQ(d->lAlarmHandle(), handle);

    fake::reset();
    // The queued refusal is used up, so this close succeeds. The alarm channel is closed first and
    // the login it depends on ends after it.
    EXPECT_EQ(mgr->closeAlarm(d), AlarmMgt::kClosed);
    EXPECT_EQ(
        fake::callTexts("NET_DVR_"),
        (std::vector<std::string>{"NET_DVR_CloseAlarmChan_V30(" + std::to_string(handle) + ")",
                                  "NET_DVR_Logout_V30(" + std::to_string(user) + ")"}));
    EXPECT_FALSE(d->bLogined());
    EXPECT_EQ(d->lUserID(), -1);
    EXPECT_EQ(d->lAlarmHandle(), -1);
    EXPECT_EQ(d->nAlarmInfoRcvFlag(), 0);
    // The flag must be 0 in the store as well as in memory, or the next launch would arm the
    // device again.
    a_.open();
    std::vector<STRU_DEVICE_INFOEX> rows(DB_MAX_DEVICE_NUM);
    int count = 0;
    ASSERT_EQ(GetDeviceListEx(rows.data(), &count), 1);
    EXPECT_EQ(rows[0].nAlarmRcvFlag, 0);
}

TEST_F(AlarmManagerTest, ArmingAnArmedDeviceClosesItsOldLinkFirst) {
    launch({{"Gate", 1}});
    auto d = device(0);
    // The old handle is read before arming replaces it on the device.
    const LONG old = d->lAlarmHandle();
    fake::reset();
    EXPECT_EQ(AlarmMgt::sharedInstance()->setupAlarm(d), AlarmMgt::kArmed);
    const auto texts = fake::callTexts("NET_DVR_");
    // No login is among the three calls, as the device still has one. The old link is closed
    // before the new one is set up; once the handle is overwritten, nothing on the device would
    // name the old link.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], "NET_DVR_CloseAlarmChan_V30(" + std::to_string(old) + ")");
    EXPECT_EQ(texts[2], "NET_DVR_SetupAlarmChan_V30(" + std::to_string(d->lUserID()) + ")");
}

TEST_F(AlarmManagerTest, TheWriteBackKeepsWhatTheStoreHoldsAndAlertsARefusal) {
    launch({{"Gate", 0}, {"Yard", 0}});
    a_.open();
    std::vector<STRU_DEVICE_INFOEX> rows(DB_MAX_DEVICE_NUM);
    int count = 0;
    ASSERT_EQ(GetDeviceListEx(rows.data(), &count), 1);
    // These two fields are set in the store and, further down, in the model, so the arming has to
    // write them back unchanged beside the new receive flag.
    rows[0].nDomainID = 4;
    rows[0].nMsgPushRcvFlag = 1;
    ASSERT_EQ(ModifyDevice(&rows[0]), 1);
    auto d = device(0);
    d->setNDomainID(4);
    d->setNMsgPushRcvFlag(1);
    // The device was stored with flag 0 and not armed at launch, so this call logs in, arms and
    // writes the flag.
    EXPECT_EQ(AlarmMgt::sharedInstance()->setupAlarm(d), AlarmMgt::kArmed);
    ASSERT_EQ(GetDeviceListEx(rows.data(), &count), 1);
    EXPECT_EQ(rows[0].nAlarmRcvFlag, 1);
    EXPECT_EQ(rows[0].nDomainID, 4);
    EXPECT_EQ(rows[0].nMsgPushRcvFlag, 1);
    EXPECT_TRUE(alertTexts(a_.driver).empty());
    // The name of another stored device: the store refuses, the flag in
    // memory stays as the arming set it.
    auto yard = device(1);
    yard->setChDeviceName("Gate");
    // The result tells whether the device is armed, not whether the store took the flag. A refused
    // write shows only in the alert.
    EXPECT_EQ(AlarmMgt::sharedInstance()->setupAlarm(yard), AlarmMgt::kArmed);
    EXPECT_EQ(yard->nAlarmInfoRcvFlag(), 1);
    EXPECT_EQ(alertTexts(a_.driver),
              (std::vector<std::string>{"Warning: Device name already exist [Confirm]"}));
}

TEST_F(AlarmManagerTest, TheLoginMarksDisabledChannels) {
    // The analogue count comes from the login and the channel count from the store. In the second
    // row, channels 1 and 2 are analogue and 3 and 4 are IP channels 0 and 1; clearing analogue 0
    // and IP 1 forbids channels 1 and 4. Without a configuration, the channels beyond the analogue
    // ones are forbidden.
    struct Row {
        const char* what;
        int analog, channels;
        bool configRead;
        std::vector<int> disabledAnalog, disabledIP;  // enable bytes 0
        std::vector<bool> forbid;
    } rows[] = {
        {"fewer channels than analogue ones", 4, 3, true, {1}, {}, {false, true, false}},
        {"analogue and IP channels", 2, 4, true, {0}, {1}, {true, false, false, true}},
        {"configuration unreadable", 2, 4, false, {}, {}, {false, false, true, true}},
    };
    for (const Row& r : rows) {
        fake::reset();
        App a;
        a.open();
        // Flag 0 keeps the launch from logging in, so the answers prepared below meet the login
        // that setupAlarm makes.
        a.addDevice("Gate", 0, r.channels);
        a.close();
        a.launch();
        auto d = app::OrvoAppDelegate::shared()->m_deviceArray()->objectAt(0);
        NET_DVR_LOGIN_DEVICEINFO info{};
        // Byte 52 of the login's device information gives the number of analogue channels.
        reinterpret_cast<uint8_t*>(&info)[52] = static_cast<uint8_t>(r.analog);
        fake::setLoginDeviceInfo("127.0.0.1", info);
        std::vector<uint8_t> cfg(10660, 0);
        // Enable bytes for 32 analogue channels lie at 9476 to 9507. After them come 32 IP entries
        // of 36 bytes, each starting with its enable byte, up to 9508 + 32 * 36 = 10660. All start
        // enabled; disabling IP 1 clears byte 9544.
        for (int i = 0; i < 32; ++i) cfg[9476 + static_cast<std::size_t>(i)] = 1;
        for (int k = 0; k < 32; ++k) cfg[9508 + 36 * static_cast<std::size_t>(k)] = 1;
        for (int i : r.disabledAnalog) cfg[9476 + static_cast<std::size_t>(i)] = 0;
        for (int k : r.disabledIP) cfg[9508 + 36 * static_cast<std::size_t>(k)] = 0;
        fake::setConfigBytes(1060, cfg);
        if (!r.configRead) fake::pushOutcome("NET_DVR_GetDVRConfig", {0, 23});
        // A configuration that cannot be read does not stop the arming; it affects only the
        // channel marks.
        EXPECT_EQ(AlarmMgt::sharedInstance()->setupAlarm(d), AlarmMgt::kArmed) << r.what;
        // This follows from the configuration being read, not from an IP channel being present:
        // the first row has none and still expects true.
        EXPECT_EQ(d->bHaveIPChannel(), r.configRead) << r.what;
        std::vector<bool> forbid;
        for (const auto& c : d->channelInfoArray()->snapshot()) forbid.push_back(c->bForbid());
        EXPECT_EQ(forbid, r.forbid) << r.what;
        // The login service outlives this row's app, so the login is ended here.
        app::CDeviceLoginService::shared().logout(d);
    }
}

}  // namespace
