// Threads meeting in one session: Stop racing Start, FiniLib during a
// start, keep-alives against the start's requests. Run under AddressSanitizer
// and ThreadSanitizer; the device is the simulator's RTSP dialect.
#include <atomic>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "ZodedeRodadUvivivTest.h"
#include "dialect_support.h"
#include "log_capture.h"

namespace {

using namespace stctest;

const bool g_netns = EnterNamespace();

class Races : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_sim = new DialectSim(); }
    static void TearDownTestSuite() {
        delete s_sim;
        s_sim = nullptr;
    }
    void SetUp() override {
        ZodedeRodadUviviv_SetWriteLogFun(&LogCapture::Sink);
        ASSERT_EQ(ZodedeRodadUviviv_InitLib(), 0);
    }
    void TearDown() override {
        ZodedeRodadUviviv_FiniLib();
        stc_test::SetTimeScale(1);
    }
    static DialectSim* s_sim;
    LogCapture m_log;
};

DialectSim* Races::s_sim = nullptr;

TEST_F(Races, StopRacingStart) {
    const DialectSim::Device d = s_sim->Add(Json::object({{"pps", 200}}));
    const std::string auth = Credentials("admin", "12345");
    std::mt19937 rnd(7);
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        Recorder rec;
        ASSERT_GE(rec.Create(), 0);
        const int transport = i % 3 == 0 ? 0 : i % 3 == 1 ? 2 : 4;
        const auto wait = std::chrono::microseconds(rnd() % 20000);
        std::atomic<int> stopResult{1};
        std::thread stopper([&] {
            std::this_thread::sleep_for(wait);
            stopResult = ZodedeRodadUviviv_Stop(rec.Handle());
        });
        const int r =
            ZodedeRodadUviviv_Start(rec.Handle(), d.Url().c_str(), kAgent, transport, auth.c_str());
        stopper.join();
        // A start that played was torn down by the stop, and only then.
        EXPECT_TRUE(r == 0 || r == 18 || r == 28 || r == 38) << r;
        EXPECT_EQ(r == 0, stopResult.load() == 0) << r << " / " << stopResult.load();
        if (r == 0) {
            EXPECT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), -1);
        }
        EXPECT_EQ(ZodedeRodadUviviv_DestroySession(rec.Handle()), 0);
        EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_RELEASE), 1u);
    }
    s_sim->Remove(d);
}

TEST_F(Races, FiniLibDuringStart) {
    const DialectSim::Device d =
        s_sim->Add(Json::object({{"pps", 200}, {"delay_ms", Json::object({{"SETUP", 300}})}}));
    const std::string auth = Credentials("admin", "12345");
    Recorder rec;
    Recorder idle;
    ASSERT_GE(rec.Create(), 0);
    ASSERT_GE(idle.Create(), 0);
    std::atomic<int> fini{1};
    std::thread finisher([&] {
        ASSERT_TRUE(s_sim->Wait(d, "request", 1, 5s, "SETUP"));
        fini = ZodedeRodadUviviv_FiniLib();
    });
    const int r = ZodedeRodadUviviv_Start(rec.Handle(), d.Url().c_str(), kAgent, 0, auth.c_str());
    finisher.join();
    EXPECT_EQ(r, 38);
    EXPECT_EQ(fini.load(), 0);
    EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_RELEASE), 1u);
    EXPECT_EQ(idle.Count(STREAM_TRANS_MSG_RELEASE), 0u);
    // Finalised: everything refuses, and a new initialisation starts over.
    EXPECT_EQ(ZodedeRodadUviviv_Start(rec.Handle(), d.Url().c_str(), kAgent, 0, auth.c_str()), -1);
    ASSERT_EQ(ZodedeRodadUviviv_InitLib(), 0);
    EXPECT_EQ(ZodedeRodadUviviv_CreateSession(&Recorder::OnMessage, &Recorder::OnData, 0), 0);
    s_sim->Remove(d);
}

TEST_F(Races, KeepAlivesAgainstTheStartsRequests) {
    // Keep-alives every few milliseconds while each request of the start
    // waits 40 ms for its answer: they must take turns, one exchange at a
    // time, every reply matched to its request.
    stc_test::SetTimeScale(100);
    const DialectSim::Device d = s_sim->Add(Json::object(
        {{"pps", 200},
         {"delay_ms", Json::object({{"DESCRIBE", 40}, {"SETUP", 40}, {"PLAY", 40}})}}));
    const std::string auth = Credentials("admin", "12345");
    for (int transport : {0, 2, 4}) {
        SCOPED_TRACE(transport);
        Recorder rec;
        ASSERT_GE(rec.Create(), 0);
        ASSERT_EQ(
            ZodedeRodadUviviv_Start(rec.Handle(), d.Url().c_str(), kAgent, transport, auth.c_str()),
            0)
            << m_log.All();
        ASSERT_TRUE(rec.WaitMessage(STREAM_TRANS_MSG_KEEPALIVE, 5s, 20));
        EXPECT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
        EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_KEEPALIVE_LOST), 0u);
        EXPECT_EQ(ZodedeRodadUviviv_DestroySession(rec.Handle()), 0);
    }
    // Over the whole run each connection's CSeqs count up from 0 without a
    // gap: no request went out while another waited for its reply.
    std::map<int64_t, int64_t> next;
    int keepAlives = 0;
    for (const Json& e : s_sim->Log(d, "request")) {
        const int64_t conn = e["conn"].as_int();
        const int64_t cseq = std::stoll(e["cseq"].as_string());
        EXPECT_EQ(cseq, next[conn]) << e["method"].as_string();
        next[conn] = cseq + 1;
        const std::string m = e["method"].as_string();
        keepAlives += m == "HEARTBEAT" || m == "OPTIONS" ? 1 : 0;
    }
    EXPECT_GE(keepAlives, 60);
    s_sim->Remove(d);
}

}  // namespace
