// The playback view's session on its own, against the fake SDK and player
// and without any screen: a span played and stopped in the order of its
// calls, what its listener hears when the span cannot be opened, and the
// once-a-second progress that ends when the link breaks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "PlaybackSession.h"
#include "live_model.h"
#include <fakesdk/FakeSdk.h>
#include <netsdk/NetSdkPlayback.h>
#include <orvo/base/Thread.h>

namespace {

namespace app = orvo::app;
namespace base = orvo::base;
namespace fake = orvo::fakesdk;
using app::PlaybackSession;

// Keeps what the session tells its listener. Events can arrive on the session's threads while the
// test thread reads them, so the list is kept under a mutex and the two plain values are atomic.
// Progress is counted apart from the events, so a test can compare the exact event list however
// many passes ran.
class Heard : public app::PlaybackSessionListener {
public:
    void playbackStarted() override { add("started"); }
    void playbackFailed(DWORD error) override { add("failed " + std::to_string(error)); }
    bool playbackWanted() override { return wanted; }
    void playbackProgress() override { ++progress; }
    void playbackLinkBroke() override { add("link broke"); }
    // Returns a copy made under the lock, so a caller can compare it while further events arrive.
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return events;
    }
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    std::atomic<bool> wanted{true};
    std::atomic<int> progress{0};
    std::mutex mutex;
    std::vector<std::string> events;
};

// Waits on the real clock (the session's threads run on it).
bool eventually(const std::function<bool()>& condition) {
    // 2000 tries with 10 ms sleeps give a condition at least 20 s; the check after the loop covers
    // the last sleep.
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        base::Thread::sleepFor(0.01);
    }
    return condition();
}

class PlaybackSessionTest : public ::testing::Test {
public:
    void SetUp() override {
        fake::reset();
        NET_DVR_LOGIN_DEVICEINFO info{};
        info.channelCount = 4;
        info.firstChannel = 1;
        device = livetest::device("10.0.0.5", 4);
        std::memcpy(device->lpDeviceInfo(), &info, sizeof info);
        device->setBLogined(true);
        // Zero counts as a logged-in ID and comes back as the first argument of
        // NET_DVR_PlayBackByTime.
        device->setLUserID(0);
        session->setListener(heard);
        session->setDevice(device);
        session->setChannel(livetest::channel(device, 2));
        session->setStartTime({2012, 7, 18, 9, 5, 3});
        session->setStopTime({2012, 7, 18, 9, 15, 3});
    }
    void TearDown() override {
        // The order matters: the session is stopped while the fake still holds its state, then
        // callbacks under way finish, and only then is the fake reset.
        heard->wanted = false;
        session->stop();
        fake::waitForCallbacks();
        fake::reset();
    }
    // The stream thread tells its listener after it leaves the opening state.
    bool startAndOpen() {
        // A refused span satisfies this too, because the failure is also an event; the caller
        // tells the two apart by the event's text.
        return session->start(window) &&
               eventually([&] { return !session->opening() && !heard->all().empty(); });
    }
    int videoWindow = 0;
    void* window = &videoWindow;
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    base::Ref<PlaybackSession> session = base::make<PlaybackSession>();
    base::Ref<orvo::model::DeviceInfo> device;
};

TEST_F(PlaybackSessionTest, PlaysTheSpanAndStopsInTheWireOrder) {
    heard->wanted = false;  // no progress passes: their position queries aside
    ASSERT_TRUE(startAndOpen());
    EXPECT_EQ(heard->all(), std::vector<std::string>{"started"});
    const LONG handle = session->playHandle();
    ASSERT_GE(handle, 0);
    // The header makes the player set its stream mode, open and play. Waiting for the callback
    // before sending the block keeps the order of the logged calls fixed.
    ASSERT_TRUE(fake::firePlaybackData(handle, PLAYBACK_DATA_HEADER, std::vector<uint8_t>(40, 0)));
    fake::waitForCallbacks();
    ASSERT_TRUE(fake::firePlaybackData(handle, PLAYBACK_DATA_STREAM, {1, 2, 3}));
    fake::waitForCallbacks();
    session->stop();
    EXPECT_EQ(session->playHandle(), -1);
    EXPECT_EQ(session->player(), nullptr);
    std::vector<std::string> names;
    for (const auto& c : fake::calls()) names.push_back(c.function);
    // Opening makes the first six calls, the header the next three, the block the two after them,
    // and stop() the last four.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "MP_CreateHandle", "MP_SetVideoEngine", "MP_SetVideoWindow",
                         "NET_DVR_PlayBackByTime", "NET_DVR_SetPlayDataCallBack_V40",
                         "NET_DVR_PlayBackControl_V40", "MP_SetStreamMode", "MP_OpenStream",
                         "MP_Play", "MP_InputData", "MP_SetVolume", "NET_DVR_StopPlayBack",
                         "MP_Stop", "MP_Close", "MP_DestroyHandle"}));
    // Channel index 2 of four analogue channels from 1 is SDK channel 3.
    const auto byTime = fake::callTexts("NET_DVR_PlayBackByTime");
    ASSERT_EQ(byTime.size(), 1u);
    EXPECT_EQ(byTime[0].rfind("NET_DVR_PlayBackByTime(0, 3, ", 0), 0u) << byTime[0];
}

TEST_F(PlaybackSessionTest, ASpanThatCannotBeOpenedIsToldWithTheSdkError) {
    const char* refusals[] = {"NET_DVR_PlayBackByTime", "NET_DVR_SetPlayDataCallBack_V40",
                              "NET_DVR_PlayBackControl_V40"};
    for (const char* refused : refusals) {
        SCOPED_TRACE(refused);
        // Each refusal gets a fresh session and listener. They are replaced between TearDown,
        // which stops the old session, and SetUp, which wires up whatever the members then hold.
        TearDown();
        heard = std::make_shared<Heard>();
        session = base::make<PlaybackSession>();
        SetUp();
        heard->wanted = false;
        // NET_DVR_PlayBackByTime returns a handle, where 0 is valid, so it fails with -1; the
        // other two fail with 0.
        const long long failure = std::string(refused) == "NET_DVR_PlayBackByTime" ? -1 : 0;
        fake::pushOutcome(refused, {failure, 47});
        ASSERT_TRUE(startAndOpen());
        EXPECT_EQ(heard->all(), std::vector<std::string>{"failed 47"});
        EXPECT_FALSE(session->playerStarted());
        EXPECT_EQ(session->player(), nullptr);
        // The player is created before the first SDK call, so each refusal has to destroy one that
        // already exists.
        EXPECT_EQ(fake::openPlayerCount(), 0u);
    }
}

TEST_F(PlaybackSessionTest, ProgressOnceASecondUntilTheLinkBreaks) {
    ASSERT_TRUE(startAndOpen());
    fake::setPlaybackPos(40);
    ASSERT_TRUE(eventually([&] { return heard->progress >= 2; }));
    fake::setPlaybackPos(PLAYBACK_POS_ABNORMAL);
    ASSERT_TRUE(eventually([&] { return heard->all().size() == 2; }));
    EXPECT_EQ(heard->all(), (std::vector<std::string>{"started", "link broke"}));
    // The progress thread has ended: no pass after the break.
    const int passes = heard->progress;
    // Comparing the count only after the thread has ended makes the check final: a late pass would
    // already have raised it. No thread at all also counts as ended.
    ASSERT_TRUE(eventually([&] {
        auto t = session->progressThread();
        return !t || t->isFinished();
    }));
    EXPECT_EQ(heard->progress, passes);
}

}  // namespace
