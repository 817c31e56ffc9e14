// Arming a device for alarm messages: the login it needs, the result codes,
// the receive flag written back to the store, and disarming.
#include "AlarmMgt.h"
#include "CDeviceLoginService.h"
#include <testsupport/AppShell.h>

using namespace shelltest;
using app::AlarmMgt;

namespace {

// The device as the store has it now.
STRU_DEVICE_INFOEX stored(int id) {
    // The query gets no capacity, only a buffer and a count to fill, so the buffer must have room
    // for DB_MAX_DEVICE_NUM records.
    std::vector<STRU_DEVICE_INFOEX> list(DB_MAX_DEVICE_NUM);
    int count = 0;
    EXPECT_EQ(GetDeviceListEx(list.data(), &count), 1);
    for (int i = 0; i < count; ++i)
        if (list[static_cast<std::size_t>(i)].nDeviceID == id)
            return list[static_cast<std::size_t>(i)];
    // A missing device is a non-fatal failure: the test runs on with a default record, so checks
    // after it may fail as well.
    ADD_FAILURE() << "device " << id << " is not stored";
    return {};
}

// A model object of a stored device.
Ref<orvo::model::DeviceInfo> modelOf(const STRU_DEVICE_INFOEX& r) {
    auto d = base::make<orvo::model::DeviceInfo>();
    d->setNDeviceID(r.nDeviceID);
    d->setChDeviceName(orvo::model::recordText(r.chDeviceName));
    d->setChDeviceAddr(orvo::model::recordText(r.chDeviceAddr));
    d->setNDevicePort(r.nDevicePort);
    d->setChLoginName(orvo::model::recordText(r.chLoginName));
    d->setChPassWord(orvo::model::recordText(r.chPassWord));
    d->setNChannelNum(r.nChannelNum);
    d->setNAlarmInfoRcvFlag(r.nAlarmRcvFlag);
    return d;
}

TEST(AlarmArming, ResultsFlagsAndTheStore) {
    // In each row the stored flag starts as the opposite of the expected one, 0 before arming and
    // 1 before a refusal, so a match proves that setupAlarm wrote it.
    struct Row {
        const char* what;
        int initialFlag;
        fake::Outcome login, setup;
        int result, flag;
        LONG handle;
    } rows[] = {
        {"armed", 0, {5, 0}, {9, 0}, 0, 1, 9},
        {"login refused", 1, {-1, 7}, {0, 0}, -1, 0, -1},
        {"alarm channel refused", 1, {5, 0}, {-1, 10}, -2, 0, -1},
    };
    for (const auto& r : rows) {
        App a;
        a.open();
        const int id = a.addDevice("Gate", r.initialFlag);
        // The serial number and the channel name go into the store only; modelOf does not carry
        // them. A write-back built from the model alone would lose them, and the checks below
        // would show it.
        STRU_DEVICE_INFOEX row = stored(id);
        std::strncpy(row.chDeviceSerialNo, "SN-0042", 128);
        std::strncpy(row.struChannelInfo[1].chChannelName, "Yard", 16);
        ASSERT_EQ(ModifyDevice(&row), 1);
        auto device = modelOf(stored(id));
        // The queued answers meet the SDK calls of setupAlarm: a login value of 5 is the login ID
        // that the later calls get, and -1 refuses the login.
        fake::pushOutcome("NET_DVR_Login_V30", r.login);
        fake::pushOutcome("NET_DVR_SetupAlarmChan_V30", r.setup);
        EXPECT_EQ(AlarmMgt::sharedInstance()->setupAlarm(device), r.result) << r.what;
        EXPECT_EQ(device->nAlarmInfoRcvFlag(), r.flag) << r.what;
        EXPECT_EQ(stored(id).nAlarmRcvFlag, r.flag) << r.what;
        EXPECT_EQ(device->lAlarmHandle(), r.handle) << r.what;
        // The rest of the stored row stays as it was.
        EXPECT_STREQ(stored(id).chPassWord, "Dev_pw_51") << r.what;
        EXPECT_STREQ(stored(id).chDeviceSerialNo, "SN-0042") << r.what;
        EXPECT_STREQ(stored(id).struChannelInfo[1].chChannelName, "Yard") << r.what;
        auto texts = fake::callTexts("NET_DVR_");
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts[0], "NET_DVR_SetConnectTime(8000, 3)") << r.what;
        EXPECT_EQ(texts[1], "NET_DVR_Login_V30(\"127.0.0.1\", 8000, \"admin\", \"***\", ptr)");
        if (r.login.value >= 0) {
            // The first read after the login: the IP-channel configuration.
            EXPECT_EQ(texts[2], "NET_DVR_GetDVRConfig(5, 1060, 0, ptr, 10660)") << r.what;
            EXPECT_EQ(texts.back(), "NET_DVR_SetupAlarmChan_V30(5)") << r.what;
        } else {
            // A refused login ends the arming after the connect time and the login itself; no
            // alarm channel is asked for.
            EXPECT_EQ(texts.size(), 2u) << r.what;
        }
        // The login service is shared by the rows, so the device is logged out before this row's
        // store closes.
        app::CDeviceLoginService::shared().logout(device);
        a.close();
    }
}

TEST(AlarmArming, ALoggedInDeviceIsArmedOnItsLoginAndDisarmedToNoHandle) {
    App a;
    a.open();
    auto device = modelOf(stored(a.addDevice("Gate", 1)));
    app::CDeviceLoginService::shared().login(device, {});
    // Dropping the calls recorded by the login leaves just those of setupAlarm to compare.
    fake::reset();
    EXPECT_EQ(AlarmMgt::sharedInstance()->setupAlarm(device), AlarmMgt::kArmed);
    // No second login appears, as setupAlarm takes the one the device has. Its ID is 0, which is
    // valid: a missing login or handle is -1, so 0 must not be taken for none.
    EXPECT_EQ(fake::callTexts("NET_DVR_"),
              (std::vector<std::string>{"NET_DVR_SetDVRMessageCallBack_V30(ptr, ptr)",
                                        "NET_DVR_SetupAlarmChan_V30(0)"}));
    AlarmMgt::sharedInstance()->closeAlarm(device);
    // The first close sets the handle to -1; the second finds no handle and makes no SDK call.
    AlarmMgt::sharedInstance()->closeAlarm(device);
    EXPECT_EQ(device->lAlarmHandle(), -1);
    EXPECT_EQ(fake::callTexts("NET_DVR_CloseAlarmChan"),
              (std::vector<std::string>{"NET_DVR_CloseAlarmChan_V30(0)"}));
    a.close();
}

TEST(AlarmArming, OneManagerAndOneListener) {
    auto first = AlarmMgt::sharedInstance();
    EXPECT_EQ(first, AlarmMgt::sharedInstance());
    auto listener = base::make<base::Object>();
    first->setAlarmMgtDelegate(listener);
    std::weak_ptr<base::Object> weak = listener;
    // With the test's own reference gone, just the manager's can keep the object alive; setting a
    // null listener releases it.
    listener.reset();
    EXPECT_FALSE(weak.expired());  // retained
    first->setAlarmMgtDelegate(nullptr);
    EXPECT_TRUE(weak.expired());
}

}  // namespace
