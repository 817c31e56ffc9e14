// Shared pieces of the PTZ and panel suites: a live view with one
// four-channel device of the fake SDK, windows played on it, PTZ mode, the
// PTZ calls made and a wait for a window's PTZ thread.
#pragma once

#include <string>
#include <vector>

#include "LocalConfigInfo.h"
#include "OrvoAppDelegate.h"
#include "live_support.h"

namespace livetest {

struct PtzLive : Live {
    static constexpr const char* kAddress = "10.0.0.1";
    explicit PtzLive(ui::Idiom idiom = ui::Idiom::Phone) : Live(idiom) {
        fake::setLoginDeviceInfo(kAddress, loginInfo(4, 1));
        enableAllChannels();
        d = device(kAddress, 4);
        devices->add(d);
        setSpeed(5);
    }
    ~PtzLive() {
        for (int i = 0; i < 4; ++i) waitForPtz(i);
    }
    void play(int i, int n, int streamType = 2) {
        ASSERT_TRUE(start(i, d, n, streamType));
        ASSERT_EQ(window(i)->m_iRealplayStatus(), 1);
    }
    // The PTZ step setting the PTZ thread reads.
    void setSpeed(int value) {
        auto cfg = base::make<orvo::model::LocalConfigInfo>();
        cfg->setPtzStepVal(value);
        delegate->setM_localCfgInfo(cfg);
    }
    Ref<ui::Button> button(const char* outlet) { return a.driver.outlet<ui::Button>(live, outlet); }
    // Window 0 playing channel 0, selected, in PTZ mode.
    void ptzMode() {
        play(0, 0);
        a.driver.tap(button("m_ptzBtn"));
        ASSERT_TRUE(live->m_bPtzOpenStatus());
    }
    void waitForPtz(int i) {
        auto t = window(i)->m_ptzThreadID();
        EXPECT_TRUE(a.driver.waitFor([&] { return !t || t->isFinished(); }, 20));
    }
    // The PTZ calls made after the mark.
    std::vector<fake::Call> ptzCalls(std::size_t mark) const {
        std::vector<fake::Call> out;
        auto all = fake::calls();
        for (std::size_t i = mark; i < all.size(); ++i)
            if (all[i].function == "NET_DVR_PTZControlWithSpeed") out.push_back(all[i]);
        return out;
    }
    static std::vector<std::string> texts(const std::vector<fake::Call>& calls) {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.text());
        return out;
    }
    // The start and the stop of one PTZ step of a real-play handle.
    static std::vector<std::string> step(int handle, int code, int speed) {
        const std::string head = "NET_DVR_PTZControlWithSpeed(" + std::to_string(handle) + ", " +
                                 std::to_string(code) + ", ";
        return {head + "0, " + std::to_string(speed) + ")",
                head + "1, " + std::to_string(speed) + ")"};
    }
    Ref<DeviceInfo> d;
};

}  // namespace livetest
