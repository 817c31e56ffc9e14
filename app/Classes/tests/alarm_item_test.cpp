// Alarm items: their row texts by category and device name, equality as
// the manager's search for a repeat uses it, and copies.
#include "AlarmInfo.h"
#include <orvo/base/Settings.h>
#include <testsupport/AppShell.h>

using namespace shelltest;
using app::AlarmInfo;

namespace {

// No sending device is set here, so the row text finds the device by address unless a test adds an
// ID.
Ref<AlarmInfo> item(int type, const char* channel, const char* ip, bool start = true) {
    auto a = base::make<AlarmInfo>();
    a->setAlarmType(type);
    a->setChannel(channel);
    a->setAlarmMessage(base::localized("motion detection"));
    a->setSDeviceIP(ip);
    a->setIsAlarmStatusStart(start);
    return a;
}

TEST(AlarmItem, RowTextsByCategoryAndTheDeviceNamedBySenderOrAddress) {
    App a;
    a.open();
    a.addDevice("Gate", 0);  // 127.0.0.1
    a.addDevice("Yard", 0);  // 127.0.0.2
    a.addDevice("Shed", 0);  // 127.0.0.3, moved onto .2 below
    a.close();
    auto delegate = a.launch();
    // Changed in memory after the launch, so Yard and Shed share an address; Shed is later in the
    // list and is the one that a search by address finds.
    delegate->m_deviceArray()->objectAt(2)->setChDeviceAddr("127.0.0.2");
    const int32_t yard = delegate->m_deviceArray()->objectAt(1)->nDeviceID();
    const auto fromDevice = [](Ref<AlarmInfo> a, int32_t id) {
        a->setNDeviceID(id);
        return a;
    };
    const std::string dev = base::localized("alarm device").utf8();
    const std::string ch = base::localized("alarm channel").utf8();
    const std::string disk = base::localized("hard disk").utf8();
    const std::string motion = base::localized("motion detection").utf8();
    const std::string start = base::localized("alarm start").utf8();
    const std::string end = base::localized("alarm end").utf8();
    struct Row {
        const char* what;
        Ref<AlarmInfo> item;
        std::string text;  // "" : none
    } rows[] = {
        {"channel alarm", item(2, "3", "127.0.0.1"),
         dev + " Gate " + ch + " 3 " + motion + " " + start},
        {"alarm input", item(1, "2", "127.0.0.1", false),
         dev + " Gate " + ch + " 2 " + motion + " " + end},
        {"disk without number", item(3, "", "127.0.0.1"), dev + " Gate " + motion + " " + start},
        {"disk 2", item(3, "2", "127.0.0.1"), dev + " Gate " + disk + " 2 " + motion + " " + start},
        {"device", item(4, "", "127.0.0.1"), dev + " Gate " + motion + " " + start},
        {"an unknown address names itself", item(4, "", "10.0.0.9"),
         dev + " 10.0.0.9 " + motion + " " + start},
        {"the later of two devices on one address", item(4, "", "127.0.0.2"),
         dev + " Shed " + motion + " " + start},
        {"the sending device of two on one address", fromDevice(item(4, "", "127.0.0.2"), yard),
         dev + " Yard " + motion + " " + start},
        {"a sending device no longer stored: the address",
         fromDevice(item(4, "", "127.0.0.2"), 999), dev + " Shed " + motion + " " + start},
        {"category 0", item(0, "1", "127.0.0.1"), ""},
        {"category 5", item(5, "1", "127.0.0.1"), ""},
    };
    for (const Row& r : rows) {
        const String text = r.item->getAlarmInfo();
        // No text means a nil string, not merely an empty one.
        if (r.text.empty())
            EXPECT_TRUE(text.isNil()) << r.what;
        else
            EXPECT_EQ(text.utf8(), r.text) << r.what;
    }
    // The English table's words.
    EXPECT_EQ(item(2, "3", "127.0.0.1")->getAlarmInfo().utf8(),
              "Device Gate Channel 3 motion detection start");
}

TEST(AlarmItem, EqualityCopiesAndANewItem) {
    // The driver comes first: it supplies the virtual clock, so a new item's time can be compared
    // with now() exactly.
    orvo::testing::Driver driver;
    auto a = item(2, "3", "127.0.0.1");
    EXPECT_TRUE(a->isAlarmStatusStart());
    EXPECT_FALSE(base::make<AlarmInfo>()->isHistory());
    // Category 0 has no row text, so a new item shows nothing until its type is set.
    EXPECT_EQ(base::make<AlarmInfo>()->alarmType(), 0);
    EXPECT_EQ(a->time(), AlarmInfo::now());
    auto c = a->copy();
    // This compares references: the copy is another object, though isEqual finds the two equal.
    EXPECT_NE(c, a);
    EXPECT_TRUE(c->isEqual(a));
    EXPECT_EQ(c->startTime(), a->startTime());
    EXPECT_EQ(c->alarmType(), 2);
    // The ID is set after c was copied, so a new copy must carry it, and c needs the same ID to be
    // equal again.
    a->setNDeviceID(3);
    EXPECT_EQ(a->copy()->nDeviceID(), 3);
    c->setNDeviceID(3);
    // Type and times play no part.
    c->setAlarmType(4);
    c->setTime(a->time() + 30);
    c->setStartTime(0);
    // This is what lets a repeat that arrives later match the listed item although their times
    // differ.
    EXPECT_TRUE(c->isEqual(a));
    struct Change {
        const char* what;
        std::function<void(AlarmInfo&)> apply;
    } changes[] = {
        {"start state", [](AlarmInfo& x) { x.setIsAlarmStatusStart(false); }},
        {"history", [](AlarmInfo& x) { x.setIsHistory(true); }},
        {"channel", [](AlarmInfo& x) { x.setChannel("4"); }},
        {"message", [](AlarmInfo& x) { x.setAlarmMessage("signal lost"); }},
        {"address", [](AlarmInfo& x) { x.setSDeviceIP("127.0.0.2"); }},
        {"sending device", [](AlarmInfo& x) { x.setNDeviceID(7); }},
    };
    for (const auto& ch : changes) {
        // A fresh copy for each change leaves one field different from a, so a failure names the
        // field that isEqual ignores.
        auto x = a->copy();
        ch.apply(*x);
        EXPECT_FALSE(x->isEqual(a)) << ch.what;
    }
    // Another type of object and null are unequal, not errors.
    EXPECT_FALSE(a->isEqual(base::make<base::Object>()));
    EXPECT_FALSE(a->isEqual(nullptr));
}

}  // namespace
