// RTSP previews racing their own delivery: starts and stops (also a stop
// while the start still runs on the command thread), a logout closing
// several previews at once, and a stop while a lost keep-alive is being
// answered with a new link. Against the device's RTSP dialect streaming as
// fast as it can; each test process in a network namespace of its own.
#include <thread>
#include <vector>

#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include <testsupport/DialectSupport.h>
#include "module/preview/NetPreviewEngine.h"
#include "preview_support.h"
#include "rtsp_support.h"
#include <testsupport/ScaledClock.h>

using namespace netsdk;
using namespace rtsp_test;

namespace {

const bool g_netns = stctest::EnterNamespace();

class RtspRace : public RtspFixture {
protected:
    // Streams without pause, again and again.
    static Json Flood(int dialect = 1) {
        return Json::object({{"dialect", dialect},
                             {"tracks", Json::array({"video", "audio"})},
                             {"count", 400},
                             {"pps", 0},
                             {"loop", true}});
    }
};

TEST_F(RtspRace, StartsAndStopsWhileDataFlows) {
    AddDialect(Flood());
    // Caller's modes: separate TCP (reassembly) and interleaved.
    for (const DWORD mode : {0u, 4u}) {
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(round);
            Tape tape;
            uint32_t error = 0;
            const bool blocked = round % 2 == 0;
            const int h = StartTaped(m_user, 1, mode, tape, &error, false, blocked);
            ASSERT_GE(h, 0) << error;
            if (blocked) {
                ASSERT_TRUE(tape.WaitCount(Tape::kReal, kTypeVideo, 20));
            }
            // A stop of a non-blocking start lands while its command thread
            // is still linking.
            EXPECT_TRUE(NET_DVR_StopRealPlay(h));
            const std::vector<Tape::Event> ev = tape.Events();
            if (!ev.empty()) {
                EXPECT_EQ(ev[0].type, kTypeHeader);
            }
        }
    }
}

TEST_F(RtspRace, LogoutClosesPreviewsWhileTheyDeliver) {
    const devsim::Device d = AddDialect(Flood(2));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (m_user < 0) {
            m_user = LoginAs("127.0.0.1", d.port);
            ASSERT_GE(m_user, 0);
        }
        std::vector<std::unique_ptr<Tape>> tapes;
        for (int i = 0; i < 4; ++i) {
            tapes.push_back(std::make_unique<Tape>());
            uint32_t error = 0;
            ASSERT_GE(StartTaped(m_user, 1 + i, i % 2 == 0 ? 0 : 4, *tapes.back(), &error), 0)
                << error;
        }
        for (auto& t : tapes) {
            ASSERT_TRUE(t->WaitCount(Tape::kReal, kTypeVideo, 10));
        }
        EXPECT_TRUE(NET_DVR_Logout_V30(m_user));
        m_user = -1;
        EXPECT_EQ(CNetPreviewModule::SessionManage().m_sessionCount.load(), 0);
        EXPECT_EQ(GetLongLinkCount(), 0);
    }
}

TEST_F(RtspRace, StopDuringTheReconnectOfALostKeepAlive) {
    orvo::testsupport::SetClockScale(10);
    const devsim::Device d = AddDialect(Flood());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        s_sim->call("rtsp_set", Json::object({{"id", d.id}, {"silence", Json::array()}}));
        preview_test::Exceptions::Get().Clear();
        Tape tape;
        uint32_t error = 0;
        const int h = StartTaped(m_user, 1, round % 2 == 0 ? 4 : 0, tape, &error);
        ASSERT_GE(h, 0) << error;
        ASSERT_TRUE(tape.WaitCount(Tape::kReal, kTypeVideo, 20));
        s_sim->call("rtsp_set", Json::object({{"id", d.id},
                                              {"silence", Json::array({"HEARTBEAT", "OPTIONS"})}}));
        EXPECT_TRUE(preview_test::Exceptions::Get().Wait(EXCEPTION_PREVIEW_RECONNECTING, h, 20s));
        EXPECT_TRUE(NET_DVR_StopRealPlay(h));
    }
}

}  // namespace
