// The audio session: its set-up calls and their order, the speaker
// override, and route changes that reach a listener on the main run loop
// with their reason under the platform's key.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <orvo/audio/Session.h>
#include <orvo/audio/SessionTesting.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>

namespace audio = orvo::audio;
namespace base = orvo::base;
namespace session = orvo::audio::session;
namespace st = orvo::audio::session_testing;
using base::String;

namespace {

// The session and the settings overrides are reached through free functions and static calls, so
// what one test leaves there would be seen by the next. The fixture therefore clears both before a
// test and again after it.
class AudioSession : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes the test's own thread the main one. The tests drain that run loop themselves, so a
        // listener called from it must find isMainThread() true.
        base::RunLoop::main().bindToCurrentThread();
        base::SettingsTesting::clearOverrides();
        st::reset();
    }
    void TearDown() override {
        st::reset();
        base::SettingsTesting::clearOverrides();
    }
    // Uses EXPECT, not ASSERT, because a fatal assertion can stand only in a function returning
    // void. If the call fails, the failure is recorded and whatever r holds is returned.
    static String route() {
        String r;
        EXPECT_EQ(session::currentRoute(&r), 0);
        return r;
    }
};

// One call of the listener, copied out so that the test can check it after the callback has
// returned.
struct Heard {
    int reason;
    String oldRoute;
    bool onMainThread;
    void* user;
};
// A plain function has no object to store into, so its calls land in this global. The fixture
// leaves it alone, which is why tests that read it clear it first.
std::vector<Heard> gHeard;

// The size passed is that of a pointer, yet data is read directly as the dictionary, with no
// second pointer to follow.
void listener(void* user, audio::SessionProperty property, uint32_t size, const void* data) {
    ASSERT_EQ(property, audio::SessionProperty::RouteChange);
    ASSERT_EQ(size, sizeof(void*));
    const auto* info = static_cast<const audio::PropertyDictionary*>(data);
    // The cast gives null if the entry is of another type, and the assertion below then leaves
    // before intValue() is reached.
    auto reason = std::dynamic_pointer_cast<base::Number>(info->at("OutputDeviceDidChange_Reason"));
    ASSERT_TRUE(reason);
    gHeard.push_back({reason->intValue(),
                      String::fromObject(info->at("OutputDeviceDidChange_OldRoute")),
                      base::RunLoop::main().isMainThread(), user});
}

TEST_F(AudioSession, SetUpForPlayAndRecordWithTheSpeakerOverride) {
    String r;
    EXPECT_EQ(session::currentRoute(&r), audio::status::sessionNotReady) << "before initialise";
    EXPECT_EQ(session::setCategory(audio::Category::PlayAndRecord), audio::status::sessionNotReady);

    ASSERT_EQ(session::initialize(nullptr, nullptr, nullptr), 0);
    // A second initialise answers sessionReady, a status other than 0, and the session stays
    // usable: the calls after it still succeed.
    EXPECT_EQ(session::initialize(nullptr, nullptr, nullptr), audio::status::sessionReady);
    ASSERT_EQ(session::setCategory(audio::Category::PlayAndRecord), 0);
    audio::Category c{};
    ASSERT_EQ(session::category(&c), 0);
    EXPECT_EQ(c, audio::Category::PlayAndRecord);
    EXPECT_FALSE(route().hasPrefix("Head")) << "no headphones: the speaker is wanted";
    ASSERT_EQ(session::setRouteOverride(audio::RouteOverride::Speaker), 0);
    EXPECT_TRUE(route().isEqual("SpeakerAndMicrophone"));
    EXPECT_EQ(st::routeOverride(), audio::RouteOverride::Speaker);
    ASSERT_EQ(session::addPropertyListener(audio::SessionProperty::RouteChange, listener, nullptr),
              0);
    EXPECT_EQ(st::listenerCount(), 1u);
    EXPECT_FALSE(session::isActive());
    ASSERT_EQ(session::setActive(true), 0);
    EXPECT_TRUE(session::isActive());
    // Dropping the override moves the output from the speaker to the receiver, still with the
    // microphone, since the category is still PlayAndRecord.
    ASSERT_EQ(session::setRouteOverride(audio::RouteOverride::None), 0);
    EXPECT_TRUE(route().isEqual("ReceiverAndMicrophone"));
}

TEST_F(AudioSession, TheRouteSettingNamesTheDeviceAtStart) {
    // The override is in place before initialize, as the test is about the route the session
    // starts with.
    base::SettingsTesting::setOverride("audio_route", "HeadsetInOut");
    ASSERT_EQ(session::initialize(nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(route().hasPrefix("Head"));
}

TEST_F(AudioSession, RouteChangesReachTheListenerOnTheMainRunLoopWithTheirReason) {
    ASSERT_EQ(session::initialize(nullptr, nullptr, nullptr), 0);
    // Its address is the listener's user pointer and comes back in each entry. The listener is
    // removed before tag goes out of scope.
    int tag = 0;
    ASSERT_EQ(session::addPropertyListener(audio::SessionProperty::RouteChange, listener, &tag), 0);
    gHeard.clear();
    struct Change {
        int reason;
        const char* route;
    };
    // Headphones in, out, a category change, an override, no suitable route.
    const Change changes[] = {{1, "HeadsetInOut"},
                              {2, "ReceiverAndMicrophone"},
                              {3, "ReceiverAndMicrophone"},
                              {4, "ReceiverAndMicrophone"},
                              {7, "ReceiverAndMicrophone"}};
    // Joined at once, so all five changes have been made before the next check, and nothing reads
    // gHeard while the worker runs.
    std::thread([&] {  // a device may come or go while any thread runs
        for (const auto& c : changes) st::simulateRouteChange(c.reason, c.route);
    })
        .join();
    EXPECT_TRUE(gHeard.empty()) << "listeners run on the session's run loop";
    // Runs the main loop until five entries have arrived; the bound of 5 keeps a lost change from
    // hanging the test.
    ASSERT_TRUE(base::RunLoop::main().runWhileWaiting([] { return gHeard.size() == 5; }, 5));
    // Each entry is the route that the change before it set, the first being the starting route.
    // So change 2, headphones out, reports HeadsetInOut as its old route.
    const char* old[] = {"ReceiverAndMicrophone", "HeadsetInOut", "ReceiverAndMicrophone",
                         "ReceiverAndMicrophone", "ReceiverAndMicrophone"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(gHeard[i].reason, changes[i].reason);
        EXPECT_TRUE(gHeard[i].oldRoute.isEqual(old[i])) << i;
        EXPECT_TRUE(gHeard[i].onMainThread);
        EXPECT_EQ(gHeard[i].user, &tag);
    }

    st::simulateRouteChange(1, "HeadsetInOut");
    base::RunLoop::main().drain();
    EXPECT_TRUE(route().hasPrefix("Head"));
    // The removal names the same property, function and user pointer as the registration did.
    ASSERT_EQ(session::removePropertyListener(audio::SessionProperty::RouteChange, listener, &tag),
              0);
    gHeard.clear();
    st::simulateRouteChange(2, "ReceiverAndMicrophone");
    base::RunLoop::main().drain();
    EXPECT_TRUE(gHeard.empty()) << "removed";
}

TEST_F(AudioSession, NothingIsHeardBeforeTheSessionIsInitialised) {
    // Entries from an earlier test may still be here and would fail the check below.
    gHeard.clear();
    st::simulateRouteChange(1, "HeadsetInOut");
    base::RunLoop::main().drain();
    EXPECT_TRUE(gHeard.empty());
    EXPECT_EQ(session::addPropertyListener(audio::SessionProperty::RouteChange, listener, nullptr),
              audio::status::sessionNotReady);
}

}  // namespace
