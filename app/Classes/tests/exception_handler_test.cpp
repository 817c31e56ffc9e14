// The SDK exception handler: what each exception type prints, which live
// windows stop two-way audio, the one alert; the handler's lifetime; and a
// shutdown that races exceptions still finishes.
#include <atomic>
#include <thread>

#include "CDeviceLoginService.h"
#include "CExceptionHandler.h"
#include "CVoiceIntercom.h"
#include "RealPlayViewController.h"
#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>
#include <testsupport/StreamCapture.h>
#include <testsupport/AppShell.h>

using namespace shelltest;

namespace {

const char* const kVoiceTalkAlert = "Warning: Two-way audio error [Confirm]";

// The live view as the menu registers it, with two-way audio running in
// the given windows, started in that order on the fake SDK with the null
// audio backend (the fake's voice handles count up from 0).
Ref<app::RealPlayViewController> openLiveView(const Ref<app::OrvoAppDelegate>& delegate,
                                              std::initializer_list<int> talking) {
    base::SettingsTesting::setOverride("audio_backend", "null");
    auto live = base::make<app::RealPlayViewController>(String("RealPlay"));
    live->view();
    for (int w : talking) {
        auto* session = live->realplayView(w)->voiceIntercom();
        EXPECT_NE(session, nullptr);
        if (session) {
            EXPECT_EQ(session->Start(5), 0) << w;
        }
    }
    delegate->setRealPlayViewController(live);
    return live;
}

bool talking(const Ref<app::RealPlayViewController>& live, int w) {
    auto* session = live->realplayView(w)->voiceIntercom();
    return session && session->IsIntercoming();
}

struct Fired {
    std::string printed;
    std::vector<std::string> stops, alerts;
};

Fired fire(App& a, DWORD type) {
    const std::size_t before = fake::calls().size();
    orvo::testsupport::StreamCapture out(1);
    EXPECT_TRUE(fake::fireException(type, 3, 7));
    fake::waitForCallbacks();
    out.Stop();
    a.driver.runPending();
    Fired f;
    f.printed = out.Text();
    const auto calls = fake::calls();
    for (std::size_t i = before; i < calls.size(); ++i)
        if (calls[i].function == "NET_DVR_StopVoiceCom") f.stops.push_back(calls[i].text());
    f.alerts = alertTexts(a.driver);
    while (!a.driver.alerts().empty()) a.driver.dismissAlert(0);
    return f;
}

TEST(ExceptionHandler, EveryTypeFrom0x8000To0x8017) {
    App a;
    auto delegate = a.launch();
    openLiveView(delegate, {2});  // voice handle 0
    for (DWORD type = 0x8000; type <= 0x8017; ++type) {
        SCOPED_TRACE(type);
        std::string printed;
        std::vector<std::string> stops, alerts;
        switch (type) {
            case 0x8001:
                printed = "语音对讲时网络异常\n";
                stops = {"NET_DVR_StopVoiceCom(0)"};
                alerts = {kVoiceTalkAlert};
                break;
            case 0x8002:
                printed = "报警上传时网络异常\n";
                break;
            case 0x8003:
                printed = "网络预览时异常\n";
                break;
            case 0x8005:
                printed = "预览时重连\n";
                break;
            case 0x8006:
                printed = "报警时重连\n";
                break;
            case 0x8016:
                printed = "报警时重连成功\n";
                break;
            default:
                break;  // 0x8000, 0x8004, 0x8010, 0x8015, 0x8017 and the rest: nothing
        }
        const Fired f = fire(a, type);
        EXPECT_EQ(f.printed, printed);
        EXPECT_EQ(f.stops, stops);
        EXPECT_EQ(f.alerts, alerts);
    }
}

TEST(ExceptionHandler, VoiceTalkFailureStopsEveryTalkingWindowInOrderThenAlertsOnce) {
    App a;
    auto delegate = a.launch();
    // Never opened: the alert alone.
    Fired f = fire(a, 0x8001);
    EXPECT_TRUE(f.stops.empty());
    EXPECT_EQ(f.alerts, std::vector<std::string>{kVoiceTalkAlert});

    // Started in the order 3, 0, 1, 2: voice handles 0 to 3 in that order;
    // stopped in window order.
    auto live = openLiveView(delegate, {3, 0, 1, 2});
    f = fire(a, 0x8001);
    EXPECT_EQ(f.stops,
              (std::vector<std::string>{"NET_DVR_StopVoiceCom(1)", "NET_DVR_StopVoiceCom(2)",
                                        "NET_DVR_StopVoiceCom(3)", "NET_DVR_StopVoiceCom(0)"}));
    EXPECT_EQ(f.alerts, std::vector<std::string>{kVoiceTalkAlert});
    for (int w = 0; w < 4; ++w) EXPECT_FALSE(talking(live, w)) << w;
    // Windows with nothing running stay as they are.
    f = fire(a, 0x8001);
    EXPECT_TRUE(f.stops.empty());
    EXPECT_EQ(f.alerts.size(), 1u);
}

TEST(ExceptionHandler, TheCallbackReachesTheScreensOnlyOnTheMainThread) {
    App a;
    auto delegate = a.launch();
    auto live = openLiveView(delegate, {1});
    ASSERT_TRUE(fake::fireException(0x8001));
    fake::waitForCallbacks();
    // The callback has returned; nothing ran on its thread.
    EXPECT_TRUE(talking(live, 1));
    EXPECT_TRUE(a.driver.alerts().empty());
    a.driver.runPending();
    EXPECT_FALSE(talking(live, 1));
    EXPECT_EQ(a.driver.alerts().size(), 1u);
}

TEST(ExceptionHandler, InstalledAtStartUpAndRemovedAtTermination) {
    App a;
    auto delegate = a.launch();
    EXPECT_TRUE(fake::exceptionCallbackInstalled());
    a.driver.terminate();
    EXPECT_FALSE(fake::exceptionCallbackInstalled());
    // After the handler has gone an exception calls nothing.
    EXPECT_FALSE(fake::fireException(0x8001));
    // A refusal is a runtime error with the SDK function's name.
    fake::pushOutcome("NET_DVR_SetExceptionCallBack_V30", {0, 3});
    try {
        app::CExceptionHandler refused;
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "NET_DVR_SetExceptionCallBack_V30 failed");
    }
}

// A shutdown blocked in a device's logout while two-way audio failures
// arrive: the callbacks return without the main thread, so the shutdown can
// remove the handler (which waits for running callbacks) and finish.
TEST(ExceptionHandler, AShutdownRacingExceptionsFinishes) {
    App a;
    a.open();
    a.addDevice("One", 1);
    a.addDevice("Two", 1);
    a.close();
    auto delegate = a.launch();
    openLiveView(delegate, {0, 2});
    fake::hold("NET_DVR_Logout_V30");
    std::atomic<bool> callbacksReturned{false};
    std::thread sdk([&] {
        if (!fake::waitForHeld("NET_DVR_Logout_V30", 1, 30)) return;
        std::vector<std::thread> dispatch;
        for (int i = 0; i < 4; ++i)
            dispatch.emplace_back([] {
                for (int k = 0; k < 5; ++k) fake::fireException(k % 2 ? 0x8001 : 0x8005);
            });
        for (auto& t : dispatch) t.join();
        for (int i = 0; i < 3000 && fake::exceptionCallbacksRunning() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        callbacksReturned = fake::exceptionCallbacksRunning() == 0;
        fake::release("NET_DVR_Logout_V30");
    });
    a.driver.terminate();
    sdk.join();
    EXPECT_TRUE(callbacksReturned);
    EXPECT_EQ(fake::countOf("NET_DVR_Logout_V30"), 2u);
    EXPECT_EQ(fake::countOf("NET_DVR_Cleanup"), 1u);
    EXPECT_FALSE(fake::exceptionCallbackInstalled());
    fake::waitForCallbacks();
    // The posted work still runs on the main thread after the shutdown.
    a.driver.runPending();
    EXPECT_GE(a.driver.alerts().size(), 1u);
}

}  // namespace
