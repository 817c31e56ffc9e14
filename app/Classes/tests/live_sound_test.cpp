// The live view's sound with the real SDK, player and decoders against the
// device simulator, heard through openal-soft's wave-file output: two
// windows play two channels whose streams carry different tones; nothing is
// heard until the sound button is on, then only the selected window's tone,
// and the sound follows the selection by each window's own sound flag.
#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "AppClasses.h"
#include <netsdk/NetSdk.h>
#include "RealPlayViewController.h"
#include "ZanUIDec.h"
#include "devsim_client.h"
#include <testsupport/DeviceSimulator.h>
#include "live_channels.h"
#include "live_model.h"
#include <orvo/base/Thread.h>
#include <orvo/testing/Driver.h>
#include <orvo/ui/ViewController.h>

namespace {

namespace app = orvo::app;
namespace base = orvo::base;
namespace ui = orvo::ui;
using base::Ref;
using base::String;
using devsim::Json;
using livechannels::Mix;

constexpr const char* kPassword = "Snd_pw_2306";
constexpr double kToneA = 440, kToneB = 1250;

orvo::testsupport::TempDir& folder() {
    static orvo::testsupport::TempDir d("orvo_live_sound");
    return d;
}

// The mixer's file and the simulator, set up before the first SDK and
// player use of the process.
struct Shared {
    devsim::Simulator& sim =
        orvo::testsupport::JourneySimulator({.offscreenPictures = true, .discardedSound = false});
    Shared() { livechannels::mixIntoWaveFile(folder().path(), folder().Path("mix.wav")); }
};
devsim::Simulator& sim() {
    static Shared shared;
    return shared.sim;
}

struct Removal {
    int id;
    ~Removal() { sim().remove_device(id); }
};

// What one stretch of the mix holds: the levels of the two tones and the
// whole signal.
struct Heard {
    double a = 0, b = 0, all = 0;
};
std::ostream& operator<<(std::ostream& os, const Heard& h) {
    return os << "tone A " << h.a << ", tone B " << h.b << ", rms " << h.all;
}

// After a change: waits until the mixer has written a second more than
// half a second on, and measures that second.
Heard listen(orvo::testing::Driver& driver, const Mix& mix) {
    const std::uintmax_t from = (mix.size() + livechannels::kMixRate) / 2 * 2;
    const std::uintmax_t to = from + 2 * livechannels::kMixRate;
    EXPECT_TRUE(livechannels::pollFor(
        driver, [&] { return mix.size() >= to; }, 60))
        << "the mixer stopped at " << mix.size() << " of " << to;
    const auto s = mix.samples(from, 1.0);
    return {livechannels::toneLevel(s, kToneA), livechannels::toneLevel(s, kToneB),
            livechannels::rms(s)};
}

// Waits until tone A (or B) is heard clearly; the other is not heard with it.
Heard heard(orvo::testing::Driver& driver, const Mix& mix, char tone) {
    const auto s = livechannels::awaitTone(driver, mix, tone == 'A' ? kToneA : kToneB, 60);
    return {livechannels::toneLevel(s, kToneA), livechannels::toneLevel(s, kToneB),
            livechannels::rms(s)};
}
::testing::AssertionResult hears(const Heard& h, char tone) {
    const double own = tone == 'A' ? h.a : h.b, other = tone == 'A' ? h.b : h.a;
    // About 2000 when every buffer plays; a loaded machine leaves gaps.
    if (own > 100 && other < own / 20) return ::testing::AssertionSuccess() << h;
    return ::testing::AssertionFailure() << h;
}
::testing::AssertionResult silent(const Heard& h) {
    if (h.all < 50) return ::testing::AssertionSuccess() << h;
    return ::testing::AssertionFailure() << h;
}

TEST(LiveSound, OnlyTheSelectedWindowIsHeardOnceItsSoundIsOn) {
    orvo::testsupport::TempDir tmp;
    const auto a = livechannels::makeChannelStream(tmp, "a", 0, static_cast<int>(kToneA));
    const auto b = livechannels::makeChannelStream(tmp, "b", 180, static_cast<int>(kToneB));
    ASSERT_EQ(a.i420.size(), 100u);
    ASSERT_EQ(b.i420.size(), 100u);
    auto dev = sim().add_device(
        Json::object({{"users", Json::object({{"admin", kPassword}})},
                      {"info", Json::object({{"channels", 2}, {"first_channel", 1}})},
                      {"media", a.media},
                      {"channel_media", Json::object({{"1", a.media}, {"2", b.media}})}}));
    Removal gone{dev.id};

    orvo::testing::Driver driver;
    app::registerAppClasses();
    ASSERT_TRUE(NET_DVR_Init());
    auto geometry = base::make<app::ZanUIDec>();
    geometry->SetUIParam(true);
    auto device = livetest::device("127.0.0.1", 2, 5, "Gate", kPassword);
    device->setNDevicePort(dev.port);
    auto devices = base::make<base::MutableArray<orvo::model::DeviceInfo>>();
    devices->add(device);
    auto live = base::make<app::RealPlayViewController>(String("RealPlay"));
    live->setM_deviceArray(devices);
    live->setM_groupArray(base::make<base::MutableArray<orvo::model::GroupInfo>>());
    live->setM_bookMarkArray(base::make<base::MutableArray<orvo::model::BookMarkInfo>>());
    live->setM_zanUIDec(geometry);
    auto nav = base::make<ui::NavigationController>(live);
    driver.show(nav);
    driver.runPending();
    for (int i = 0; i < 2; ++i) {
        auto w = live->realplayView(i);
        w->setM_deviceInfo(device);
        w->setM_channelInfo(livetest::channel(device, i));
        w->setM_iStreamType(2);
        ASSERT_TRUE(w->StartRealPlay());
    }
    for (int i = 0; i < 2; ++i) {
        auto w = live->realplayView(i);
        auto t = w->m_getStreamThreadID();
        ASSERT_TRUE(driver.waitFor([&] { return t->isFinished(); }, 60)) << i;
        ASSERT_EQ(w->m_iRealplayStatus(), 1) << i;
        // A picture shows once the player decodes the stream.
        ASSERT_TRUE(livechannels::pollFor(
            driver, [&] { return w->capture(); }, 60))
            << i;
    }
    ASSERT_EQ(live->m_selectedRealplayView(), live->realplayView(0));
    const Mix mix(folder().Path("mix.wav"));
    auto select = [&](int i) {
        live->switchFocus(live->realplayView(i));
        driver.runPending();
    };
    auto soundButton = [&] {
        driver.tap(live->m_volumeCtrlBtn);
        driver.runPending();
    };

    EXPECT_TRUE(silent(listen(driver, mix))) << "before the sound button";
    soundButton();
    EXPECT_TRUE(live->realplayView(0)->volumeIsOpen());
    EXPECT_TRUE(hears(heard(driver, mix, 'A'), 'A')) << "window 0's sound on";
    // Window 1 has no sound of its own yet; window 0 is no longer selected.
    // From here on both streams' sound flows, so a silent stretch is a muted
    // output, not one that has not started.
    select(1);
    EXPECT_TRUE(silent(listen(driver, mix))) << "window 1 selected, its sound off";
    soundButton();
    EXPECT_FALSE(live->realplayView(0)->volumeIsOpen());
    EXPECT_TRUE(hears(heard(driver, mix, 'B'), 'B')) << "window 1's sound on";
    // Window 1's press cleared window 0's flag.
    select(0);
    EXPECT_TRUE(silent(listen(driver, mix))) << "window 0 selected again";
    select(1);
    EXPECT_TRUE(hears(heard(driver, mix, 'B'), 'B')) << "window 1 selected again";
    soundButton();
    EXPECT_FALSE(live->realplayView(1)->volumeIsOpen());
    EXPECT_TRUE(silent(listen(driver, mix))) << "window 1's sound off";

    for (int i = 0; i < 4; ++i) live->realplayView(i)->stopRealPlay();
    if (auto t = live->m_statusTimer()) t->invalidate();
    NET_DVR_Logout_V30(device->lUserID());
    NET_DVR_Cleanup();
}

}  // namespace
