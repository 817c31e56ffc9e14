// The fake SDK and player that screen tests link: scripted outcomes and
// last errors, held calls, callbacks from its own threads, and the removal
// of the exception callback waiting for the ones that run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fakesdk/FakeSdk.h>

namespace fake = orvo::fakesdk;

namespace {

TEST(FakeSdk, QueuedOutcomesGoFirstThenTheStandingOneThenTheNaturalOne) {
    fake::reset();
    // Set before the queued outcome on purpose: the queue wins whatever the order of setup, so the
    // calls give 12 first and -1 after it.
    fake::setOutcome("NET_DVR_Login_V30", {-1, 7});
    fake::pushOutcome("NET_DVR_Login_V30", {12, 0});
    char addr[] = "10.0.0.1", user[] = "u", pw[] = "secret";
    EXPECT_EQ(NET_DVR_Login_V30(addr, 8000, user, pw, nullptr), 12);
    EXPECT_EQ(NET_DVR_GetLastError(), 0u);
    EXPECT_EQ(NET_DVR_Login_V30(addr, 8000, user, pw, nullptr), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 7u);
    // The last error belongs to the calling thread.
    std::thread([] { EXPECT_EQ(NET_DVR_GetLastError(), 0u); }).join();
    fake::clearOutcome("NET_DVR_Login_V30");
    // With both scripts gone the natural value comes back, of which only the sign is fixed here.
    EXPECT_GE(NET_DVR_Login_V30(addr, 8000, user, pw, nullptr), 0);
    for (const auto& t : fake::callTexts()) EXPECT_EQ(t.find("secret"), std::string::npos) << t;
    EXPECT_EQ(fake::countOf("NET_DVR_Login_V30"), 3u);
}

TEST(FakeSdk, HeldCallsWaitUntilReleased) {
    fake::reset();
    fake::hold("NET_DVR_Logout_V30");
    std::atomic<bool> returned{false};
    std::thread t([&] {
        NET_DVR_Logout_V30(3);
        returned = true;
    });
    // Without this wait the check below could pass merely because the thread had not yet reached
    // the call.
    ASSERT_TRUE(fake::waitForHeld("NET_DVR_Logout_V30", 1, 10));
    EXPECT_FALSE(returned);
    // A call is logged before it blocks, so the held one already shows.
    EXPECT_EQ(fake::callTexts(), (std::vector<std::string>{"NET_DVR_Logout_V30(3)"}));
    fake::release("NET_DVR_Logout_V30");
    t.join();
    EXPECT_TRUE(returned);
}

std::atomic<int> gExceptions{0};
std::atomic<bool> gInside{false}, gLetGo{false};
// Not atomic: it is written before gInside is set and read only after gInside is seen true, which
// orders the two threads.
std::thread::id gCallbackThread;

void slowException(DWORD, LONG, LONG, void*) {
    gCallbackThread = std::this_thread::get_id();
    gInside = true;
    while (!gLetGo) std::this_thread::yield();
    // Counted only once let go, so a count of 1 at the end means the callback ran through.
    ++gExceptions;
}

TEST(FakeSdk, RemovingTheExceptionCallbackWaitsForTheOneRunning) {
    fake::reset();
    gExceptions = 0;
    gInside = gLetGo = false;
    EXPECT_FALSE(fake::fireException(0x8001));
    ASSERT_TRUE(NET_DVR_SetExceptionCallBack_V30(0, nullptr, slowException, nullptr));
    ASSERT_TRUE(fake::fireException(0x8001));
    while (!gInside) std::this_thread::yield();
    EXPECT_NE(gCallbackThread, std::this_thread::get_id());
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        NET_DVR_SetExceptionCallBack_V30(0, nullptr, nullptr, nullptr);
        removed = true;
    });
    // The second call is the removal, after the one that installed the callback. Seeing it logged
    // shows that the remover has got that far while the callback still runs.
    EXPECT_TRUE(fake::waitForCalls("NET_DVR_SetExceptionCallBack_V30", 2, 10));
    EXPECT_EQ(fake::exceptionCallbacksRunning(), 1u);
    EXPECT_FALSE(removed);
    // Must come before the join: the removal waits for the callback, and the callback waits for
    // this flag.
    gLetGo = true;
    remover.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(gExceptions, 1);
    EXPECT_FALSE(fake::fireException(0x8001));
    fake::waitForCallbacks();
}

TEST(FakeSdk, PlayerHandlesAreNamedInTheLog) {
    fake::reset();
    MP_HANDLE a = nullptr, b = nullptr;
    ASSERT_EQ(MP_CreateHandle(&a, 1), MP_OK);
    ASSERT_EQ(MP_CreateHandle(&b, 1), MP_OK);
    EXPECT_NE(a, b);
    // The second handle is used first, so the names in the log must follow the order of creation,
    // not of use.
    MP_Stop(b);
    MP_Play(a);
    MP_DestroyHandle(a);
    // Only b is still open.
    EXPECT_EQ(fake::openPlayerCount(), 1u);
    EXPECT_EQ(fake::callTexts("MP_"),
              (std::vector<std::string>{"MP_CreateHandle(ptr, 1)", "MP_CreateHandle(ptr, 1)",
                                        "MP_Stop(mp2)", "MP_Play(mp1)", "MP_DestroyHandle(mp1)"}));
    fake::reset();
}

}  // namespace
