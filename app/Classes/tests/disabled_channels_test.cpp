// Which channels a device's login bars, whichever screen logs it in: the
// channel configuration, the live view, the record search or the alarm
// arming. The device has 40 analogue channels, more than the 32 enable
// bytes its IP-channel record holds for them, and two IP channels; the
// record says every analogue channel is enabled but index 5, and the second
// IP channel is disabled. Analogue channels 32 to 39 have no byte of their
// own and are barred.
#include <functional>

#include "AlarmMgt.h"
#include "PlaybackViewController.h"
#include "RealPlayView.h"
#include "RecFileListViewController.h"
#include "RemoteRecSearView.h"
#include "channel_support.h"
#include <orvo/base/Date.h>

using namespace channeltest;

namespace {

class DisabledChannelsTest : public ChannelTest {
public:
    // The stored device (42 channels) and what the fake's login answers.
    void seed(App& a, int alarmFlag) {
        a.addDevice("Hall", alarmFlag, 42);
        answerAs(40, 1);
        std::vector<int> enabled;
        for (int i = 0; i < 32; ++i)
            if (i != 5) enabled.push_back(i);
        fake::setConfigBytes(NET_DVR_GET_IPCHANNEL_V31, ipConfig(enabled, {0}));
    }
    std::vector<int> barred() {
        std::vector<int> out;
        for (const auto& c : device(0)->channelInfoArray()->snapshot())
            if (c->bForbid()) out.push_back(c->nChannelNo());
        return out;
    }
    void configure() {
        openPicker();
        readChannel(0, 0);
    }
    void watch() {
        auto w = base::make<app::RealPlayView>(ui::Rect{0, 0, 160, 120});
        w->setM_deviceInfo(device(0));
        w->setM_channelInfo(device(0)->channelInfoArray()->objectAt(0));
        w->setM_iStreamType(2);
        ASSERT_TRUE(w->StartRealPlay());
        auto t = w->m_getStreamThreadID();
        ASSERT_TRUE(driver().waitFor([&] { return !t || t->isFinished(); }, 20));
        w->stopRealPlay();
    }
    void search() {
        auto form = openEntry<app::PlaybackViewController>(1);
        ASSERT_NE(form, nullptr);
        form->setM_deviceInfo(device(0));
        form->setM_channelInfo(device(0)->channelInfoArray()->objectAt(0));
        form->setM_startDate(base::calendar::localDate({2012, 7, 18, 0, 0, 0}));
        form->setM_endDate(base::calendar::localDate({2012, 7, 19, 0, 0, 0}));
        form->viewWillAppear(false);
        driver().tap(form->m_remRecSearView->m_searchRecFileBtn);
        auto list =
            std::dynamic_pointer_cast<app::RecFileListViewController>(driver().topController());
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(driver().waitFor([&] { return !list->isSearchRunning(); }, 20));
    }
};

TEST_F(DisabledChannelsTest, EveryScreensLoginBarsTheSameChannels) {
    struct Screen {
        const char* name;
        int alarmFlag;  // 1: the start-up arms the device
        std::function<void(DisabledChannelsTest&)> logIn;
    } screens[] = {
        {"channel configuration", 0, [](DisabledChannelsTest& t) { t.configure(); }},
        {"live view", 0, [](DisabledChannelsTest& t) { t.watch(); }},
        {"record search", 0, [](DisabledChannelsTest& t) { t.search(); }},
        {"alarm arming", 1, [](DisabledChannelsTest&) {}},
    };
    for (const auto& s : screens) {
        SCOPED_TRACE(s.name);
        start([&](App& a) { seed(a, s.alarmFlag); });
        ASSERT_NO_FATAL_FAILURE(s.logIn(*this));
        EXPECT_TRUE(device(0)->bLogined());
        EXPECT_EQ(fake::countOf("NET_DVR_Login_V30"), 1u);
        EXPECT_EQ(barred(), (std::vector<int>{5, 32, 33, 34, 35, 36, 37, 38, 39, 41}));
        app_.reset();
    }
}

}  // namespace
