// A live window's session on its own, against the fake SDK and player and
// without any screen: the calls of a session that plays and stops, in
// their order, and what its listener hears when it cannot play.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "LiveSession.h"
#include "live_model.h"
#include <fakesdk/FakeSdk.h>
#include <netsdk/NetSdkConfig.h>
#include <orvo/base/Thread.h>

namespace {

namespace app = orvo::app;
namespace base = orvo::base;
namespace fake = orvo::fakesdk;
using app::LiveSession;
using Failure = app::LiveSessionListener::Failure;

// The login answer is set for this address and the device is made with it, so both must use the
// same text.
constexpr const char* kAddress = "10.0.0.4";

// Collects the failures a session reports. The lock lets one thread record while another reads,
// and all() hands back a copy so that a test compares it without holding the lock.
class Heard : public app::LiveSessionListener {
public:
    void liveSessionFailed(Failure failure, DWORD error) override {
        std::lock_guard lock(mutex);
        failures.emplace_back(failure, error);
    }
    std::vector<std::pair<Failure, DWORD>> all() {
        std::lock_guard lock(mutex);
        return failures;
    }
    std::mutex mutex;
    std::vector<std::pair<Failure, DWORD>> failures;
};

class LiveSessionTest : public ::testing::Test {
public:
    // Runs before the test and again for each case of the failure table. The reset comes first,
    // since it would otherwise wipe the answers set below. With four channels numbered from 1,
    // index 2 is SDK channel 3.
    void SetUp() override {
        fake::reset();
        NET_DVR_LOGIN_DEVICEINFO info{};
        info.channelCount = 4;
        info.firstChannel = 1;
        fake::setLoginDeviceInfo(kAddress, info);
        fake::setConfigBytes(NET_DVR_GET_IPCHANNEL_V31, std::vector<uint8_t>(10660, 1));
        session->setListener(heard);
        device = livetest::device(kAddress, 4);
        session->setDevice(device);
        session->setChannel(livetest::channel(device, 2));
        session->setStreamType(2);
    }
    // Stops the session before waiting, so that callbacks still running finish against the fake's
    // present state and not after its reset.
    void TearDown() override {
        session->stop();
        fake::waitForCallbacks();
        fake::reset();
    }
    // Starts and waits for the stream thread.
    bool start() {
        if (!session->start(window)) return false;
        auto t = session->streamThread();
        // Polls for at most 2000 times 0.01 s, about 20 seconds. A thread that is still running
        // then makes start() return false, while a null thread counts as finished.
        for (int i = 0; i < 2000 && t && !t->isFinished(); ++i) base::Thread::sleepFor(0.01);
        return !t || t->isFinished();
    }

    int videoWindow = 0;
    // The address of a plain int serves as a window that is not null; there is no screen behind
    // it.
    void* window = &videoWindow;
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    base::Ref<LiveSession> session = base::make<LiveSession>();
    base::Ref<orvo::model::DeviceInfo> device;
};

TEST_F(LiveSessionTest, PlaysAndStopsInTheWireOrder) {
    ASSERT_TRUE(start());
    EXPECT_EQ(session->state(), LiveSession::kPlaying);
    EXPECT_TRUE(device->bLogined());
    const LONG handle = session->realHandle();
    ASSERT_GE(handle, 0);
    // A block of type 1 is the stream header, which opens the player. Waiting for its callback
    // before the type 2 block goes out keeps the two in order.
    ASSERT_TRUE(fake::firePreviewData(handle, 1, std::vector<uint8_t>(40, 0)));
    fake::waitForCallbacks();
    ASSERT_TRUE(fake::firePreviewData(handle, 2, std::vector<uint8_t>(100, 7)));
    fake::waitForCallbacks();
    EXPECT_TRUE(session->playerStarted());
    session->stop();
    EXPECT_EQ(session->state(), LiveSession::kStopped);
    EXPECT_EQ(session->player(), nullptr);
    std::vector<std::string> names;
    // Configuration reads are left out, so the list holds only the player, login and preview
    // steps.
    for (const auto& c : fake::calls())
        if (c.function != "NET_DVR_GetDVRConfig") names.push_back(c.function);
    // The player is made and given its window before the login. Stream mode, open and play come
    // from the header block, input and volume from the data block. The stop ends the preview
    // before it takes the player down.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "MP_CreateHandle", "MP_SetVideoEngine", "MP_SetVideoWindow",
                         "NET_DVR_Login_V30", "NET_DVR_RealPlay_V30", "MP_SetStreamMode",
                         "MP_OpenStream", "MP_Play", "MP_InputData", "MP_SetVolume",
                         "NET_DVR_StopRealPlay", "MP_Stop", "MP_DestroyHandle"}));
    // The 3 is first channel 1 plus index 2. The 2147483648 is the top bit of a 32-bit word, set
    // here for stream type 2.
    EXPECT_EQ(fake::callTexts("NET_DVR_RealPlay_V30"),
              (std::vector<std::string>{"NET_DVR_RealPlay_V30(0, 3, 2147483648, ptr, ptr, 1)"}));
    // The sound is off: not opened, and not the selected window.
    EXPECT_EQ(fake::callTexts("MP_SetVolume"), (std::vector<std::string>{"MP_SetVolume(mp1, 0)"}));
    EXPECT_TRUE(heard->all().empty());
}

TEST_F(LiveSessionTest, WhatTheListenerHearsWhenItCannotPlay) {
    struct Case {
        const char* what;
        std::function<void(LiveSessionTest&)> script;
        Failure failure;
        DWORD error;
        // What start() returns. Without a player it fails at once; the other failures come from
        // the stream thread after a start that succeeded.
        bool started;
    } cases[] = {
        {"no player",
         [](LiveSessionTest&) {
             fake::pushOutcome("MP_CreateHandle", {1, 0});
         },
         Failure::PlayerInit, 0, false},
        {"login refused",
         [](LiveSessionTest&) {
             // An outcome is the call's return value followed by the SDK error, so this login
             // returns -1 and the listener must hear 7.
             fake::pushOutcome("NET_DVR_Login_V30", {-1, 7});
         },
         Failure::Login, 7, true},
        {"address server refuses",
         [](LiveSessionTest& t) {
             // Register type 2 makes the session ask the address server before it logs in, so the
             // refusal with 92 comes from that call.
             t.device->setNRegType(2);
             t.device->setChDNSAddr("localhost");
             fake::pushOutcome("NET_DVR_GetDVRIPByResolveSvr_EX", {0, 92});
         },
         Failure::AddressServer, 92, true},
        {"barred channel",
         [](LiveSessionTest& t) { t.device->channelInfoArray()->objectAt(2)->setBForbid(true); },
         Failure::Barred, 0, true},
        {"preview refused",
         [](LiveSessionTest&) {
             fake::pushOutcome("NET_DVR_RealPlay_V30", {-1, 41});
         },
         Failure::Preview, 41, true},
        {"main stream of 1080p",
         [](LiveSessionTest& t) {
             // Overrides the sub stream chosen in SetUp(), because the resolution is tested for
             // the main stream only.
             t.session->setStreamType(1);
             NET_DVR_COMPRESSIONCFG_V30 cfg{};
             cfg.struNormHighRecordPara.byResolution = 28;
             std::vector<uint8_t> bytes(sizeof cfg);
             std::memcpy(bytes.data(), &cfg, sizeof cfg);
             fake::setConfigBytes(1040, bytes);
         },
         Failure::UnsupportedMainStream, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The old session is stopped first, then listener and session are replaced, then SetUp()
        // wires the new pair. Calling SetUp() any earlier would configure the objects about to be
        // dropped.
        TearDown();
        heard = std::make_shared<Heard>();
        session = base::make<LiveSession>();
        SetUp();
        c.script(*this);
        EXPECT_EQ(start(), c.started);
        // Compares the whole list, so a failure reported twice fails the case as well.
        EXPECT_EQ(heard->all(), (std::vector<std::pair<Failure, DWORD>>{{c.failure, c.error}}));
        EXPECT_NE(session->state(), LiveSession::kPlaying);
        EXPECT_EQ(fake::openPlayerCount(), 0u);
        // A session that began connecting ends empty.
        if (c.started) {
            EXPECT_EQ(session->device(), nullptr);
            EXPECT_EQ(session->channel(), nullptr);
        }
    }
}

}  // namespace
