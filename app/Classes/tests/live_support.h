// Shared pieces of the live view suites: a launched headless app with the
// live view pushed on its navigation controller, devices made as model
// objects with what the fake SDK's login answers for them, and waits for a
// window's stream thread.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <netsdk/NetSdkConfig.h>
#include "RealPlayView.h"
#include "RealPlayViewController.h"
#include "live_model.h"
#include <testsupport/AppShell.h>

namespace livetest {

using namespace shelltest;
using app::RealPlayView;
using app::RealPlayViewController;
using orvo::model::ChannelInfo;
using orvo::model::DeviceInfo;

constexpr std::size_t kIPConfigSize = 10660;

// The device information a login writes: analogue count (byte 52) and
// first channel number (byte 53).
inline NET_DVR_LOGIN_DEVICEINFO loginInfo(int analogue, int first) {
    NET_DVR_LOGIN_DEVICEINFO info;
    std::memset(&info, 0, sizeof info);
    info.channelCount = static_cast<BYTE>(analogue);
    info.firstChannel = static_cast<BYTE>(first);
    return info;
}

// Every channel enabled in the IP-channel configuration the fake answers.
inline void enableAllChannels() {
    fake::setConfigBytes(1060, std::vector<uint8_t>(kIPConfigSize, 1));
}

// The texts of the calls made after the mark (a count of calls), whose
// function starts with the prefix.
inline std::vector<std::string> callsSince(std::size_t mark, const std::string& prefix = "") {
    std::vector<std::string> out;
    auto all = fake::calls();
    for (std::size_t i = mark; i < all.size(); ++i)
        if (all[i].function.rfind(prefix, 0) == 0) out.push_back(all[i].text());
    return out;
}

// Sound output that discards (the shutter sound), set before any output opens.
inline ui::Idiom quietAudio(ui::Idiom idiom) {
    ::setenv("ALSOFT_DRIVERS", "null", 0);
    return idiom;
}

// A launched app with the live view on top of its navigation controller.
struct Live {
    explicit Live(ui::Idiom idiom = ui::Idiom::Phone) : a(quietAudio(idiom)) {
        delegate = a.launch();
        devices = base::make<base::MutableArray<DeviceInfo>>();
        live = base::make<RealPlayViewController>(
            String(idiom == ui::Idiom::Tablet ? "RealPlay-iPad" : "RealPlay"));
        live->setM_deviceArray(devices);
        live->setM_groupArray(base::make<base::MutableArray<orvo::model::GroupInfo>>());
        live->setM_bookMarkArray(base::make<base::MutableArray<orvo::model::BookMarkInfo>>());
        live->setM_zanUIDec(delegate->m_zanUIDec());
        delegate->setRealPlayViewController(live);
        delegate->ovroNavViewController()->pushViewController(live, false);
        a.driver.runPending();
        fake::reset();
    }
    ~Live() {
        for (int i = 0; i < 4; ++i) window(i)->stopRealPlay();
        fake::waitForCallbacks();
        // The run loop keeps the timer's target: let the screen go.
        if (auto t = live->m_statusTimer()) t->invalidate();
    }
    Ref<RealPlayView> window(int i) const { return live->realplayView(i); }
    // Gives the window the channel and starts it; waits for its stream thread.
    bool start(int i, const Ref<DeviceInfo>& d, int n, int streamType = 2) {
        const bool started = assign(i, d, n, streamType)->StartRealPlay();
        if (started) waitForStream(i);
        return started;
    }
    // What the channel picker does: the window's device, channel and stream.
    Ref<RealPlayView> assign(int i, const Ref<DeviceInfo>& d, int n, int streamType = 2) {
        auto w = window(i);
        w->setM_deviceInfo(d);
        w->setM_channelInfo(channel(d, n));
        w->setM_iStreamType(streamType);
        return w;
    }
    void waitForStream(int i) {
        auto t = window(i)->m_getStreamThreadID();
        EXPECT_TRUE(a.driver.waitFor([&] { return !t || t->isFinished(); }, 20));
        a.driver.runPending();
    }
    std::vector<std::string> alerts() const { return alertTexts(a.driver); }
    void dismissAlerts() {
        while (a.driver.topAlert()) a.driver.dismissAlert(0);
    }

    App a;
    Ref<app::OrvoAppDelegate> delegate;
    base::ArrayRef<DeviceInfo> devices;
    Ref<RealPlayViewController> live;
};

}  // namespace livetest
