// Broken and silent voice links (silence on a scaled clock): a closed or
// reset link and silence beyond the limit each raise exactly one 0x8001
// with the user and the handle, after the send thread closed the link;
// later audio is accepted and reaches nothing. Stop and logout raise none
// and no callback runs once they have returned. Sends from two threads
// racing stop, force-close and a link failure.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/usercontrol/UserCtrl.h"
#include "voice_support.h"
#include <testsupport/ScaledClock.h>

using namespace netsdk;
using namespace voice_test;

namespace {

using logintest::LogCapture;

const auto* const g_logCapture =
    ::testing::AddGlobalTestEnvironment(new LogCapture({kUser, kPassword}));

size_t Occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// Logins and starts run at the real scale: their reply waits (5 s) hold on
// a loaded machine, where a scaled one of 100 ms does not.
class VoiceFailureTest : public VoiceFixture {
protected:
    // A G.711 device that talks all the time (a frame every 20 ms) and
    // echoes what it hears.
    devsim::Device TalkingDevice() {
        return AddDevice(Json::object(
            {{"talk_audio", 2},
             {"voice",
              Json::object({{"file", FixturePath("tone.al")}, {"loop", true}, {"echo", true}})}}));
    }
};

enum class Fault { kClose, kReset, kSilence };

struct FaultCase {
    const char* name;
    Fault fault;
};
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class VoiceFaultTest : public VoiceFailureTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(VoiceFaultTest, RaisesOneExceptionAfterClosingTheLinkAndSendsReachNothing) {
    const FaultCase& c = GetParam();
    const devsim::Device d = TalkingDevice();
    const LONG user = Login(d);
    const int linksBefore = GetLongLinkCount();
    VoiceData data;
    const LONG h = Start(user, &data);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    ASSERT_TRUE(data.WaitPieces(5));
    const Bytes frames(480, 0x33);
    ASSERT_TRUE(Send(h, frames));
    WaitKept(d, 3);

    switch (c.fault) {
        case Fault::kClose:
            Sim().close_link(d.id);
            break;
        case Fault::kReset:
            Sim().close_link(d.id, -1, true);
            break;
        case Fault::kSilence: {
            // A receive time-out of 100 ms: six of them in a row are 600 ms.
            // The wait after the next piece is the first of that length.
            orvo::testsupport::SetClockScale(50);
            ASSERT_TRUE(data.WaitPieces(data.Pieces().size() + 1));
            Sim().set_device(d.id, Json::object({{"voice", Json::object({{"silence", true}})}}));
            break;
        }
    }
    ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_VOICETALK, h));
    orvo::testsupport::SetClockScale(1);
    const auto events = Exceptions::Get().Events(h);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].user, user);
    // The send thread had closed the link when the exception went out.
    EXPECT_EQ(LinksAtRaise()[h].load(), linksBefore);
    const std::string slot = Slot(h);
    if (c.fault == Fault::kSilence) {
        EXPECT_TRUE(LogCapture::WaitForLine({"[DBG]", slot + " Recv audio data time out:6"}));
        EXPECT_EQ(LogCapture::Text().find(slot + " Recv audio data time out:7"), std::string::npos);
    } else {
        EXPECT_TRUE(LogCapture::WaitForLine({"[ERR]", slot + " Recv audio data error!"}));
    }
    EXPECT_TRUE(LogCapture::WaitForText(slot + " Send audio data thread exit!"));
    WaitLinkClosed(d);

    // Audio is still taken, and goes nowhere.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Send(h, frames)) << NET_DVR_GetLastError();
        EXPECT_EQ(NET_DVR_GetLastError(), 0u);
    }
    EXPECT_EQ(KeptPackets(d).packets.size(), 3u);
    EXPECT_EQ(Sim().state(d.id)["voice"]["links"].as_int(), 0);
    // The session keeps its slot and its long link count until it is
    // stopped; the stop raises nothing more.
    EXPECT_EQ(CVoiceTalkModule::SessionManage().m_sessionCount.load(), 1);
    EXPECT_EQ(GetUserCtrl()->GetUserLongLinkNumByType(user, 8), 1);
    EXPECT_TRUE(Stop(h));
    EXPECT_EQ(GetUserCtrl()->GetUserLongLinkNumByType(user, 8), 0);
    DrainExceptions();
    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_VOICETALK, h), 1u);
    EXPECT_EQ(Occurrences(LogCapture::Text(), slot + " Send audio data thread exit!"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, VoiceFaultTest,
                         ::testing::Values(FaultCase{"closed", Fault::kClose},
                                           FaultCase{"reset", Fault::kReset},
                                           FaultCase{"silent", Fault::kSilence}),
                         [](const auto& info) {
                             return std::string(info.param.fault == Fault::kClose   ? "Closed"
                                                : info.param.fault == Fault::kReset ? "Reset"
                                                                                    : "Silent");
                         });

TEST_F(VoiceFailureTest, StopAndLogoutRaiseNothingAndNoCallbackRunsAfterThem) {
    for (const bool logout : {false, true}) {
        SCOPED_TRACE(logout ? "logout" : "stop");
        const devsim::Device d = TalkingDevice();
        const LONG user = Login(d);
        VoiceData data;
        const LONG h = Start(user, &data);
        ASSERT_GE(h, 0) << NET_DVR_GetLastError();
        ASSERT_TRUE(data.WaitPieces(5));
        ASSERT_TRUE(Send(h, Bytes(320, 0x44)));
        if (logout) {
            ASSERT_TRUE(Logout(user));
            std::erase(m_handles, h);
        } else {
            ASSERT_TRUE(Stop(h));
        }
        data.MarkStopped();
        WaitLinkClosed(d);
        DrainExceptions();
        EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_VOICETALK, h), 0u);
        EXPECT_EQ(data.Late(), 0u);
        EXPECT_EQ(CVoiceTalkModule::SessionManage().m_sessionCount.load(), 0);
        if (logout) {
            EXPECT_FALSE(NET_DVR_StopVoiceCom(h));
            EXPECT_EQ(NET_DVR_GetLastError(), 12u);
        }
    }
}

// ---------------------------------------------------------------- races

enum class End { kStop, kLogout, kLinkFailure };

TEST_F(VoiceFailureTest, SendsFromTwoThreadsRaceStopForceCloseAndALinkFailure) {
    const devsim::Device d = TalkingDevice();
    for (const End end : {End::kStop, End::kLogout, End::kLinkFailure}) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(std::to_string(static_cast<int>(end)) + "/" + std::to_string(round));
            const LONG user = Login(d);
            ASSERT_GE(user, 0);
            VoiceData data;
            const LONG h = Start(user, &data);
            ASSERT_GE(h, 0) << NET_DVR_GetLastError();
            std::atomic<bool> done{false};
            std::atomic<int> accepted{0};
            std::vector<std::thread> senders;
            for (int t = 0; t < 2; ++t) {
                senders.emplace_back([&, t] {
                    const Bytes frame(160 * (t + 1), static_cast<uint8_t>(t));
                    while (!done.load()) {
                        if (Send(h, frame)) {
                            accepted.fetch_add(1);
                        } else {
                            const DWORD e = NET_DVR_GetLastError();
                            EXPECT_TRUE(e == 12 || e == 17) << e;
                        }
                        std::this_thread::yield();
                    }
                });
            }
            WaitKept(d, 2);
            switch (end) {
                case End::kStop: {
                    // Two stops at once: one of them does it.
                    std::atomic<int> stopped{0};
                    std::thread other([&] { stopped.fetch_add(NET_DVR_StopVoiceCom(h)); });
                    stopped.fetch_add(Stop(h));
                    other.join();
                    EXPECT_EQ(stopped.load(), 1);
                    break;
                }
                case End::kLogout:
                    std::erase(m_handles, h);
                    break;
                case End::kLinkFailure:
                    Sim().close_link(d.id, -1, round % 2 == 0);
                    EXPECT_TRUE(Exceptions::Get().Wait(EXCEPTION_VOICETALK, h));
                    EXPECT_TRUE(Stop(h));
                    break;
            }
            EXPECT_TRUE(Logout(user));
            done.store(true);
            for (std::thread& t : senders) {
                t.join();
            }
            EXPECT_GT(accepted.load(), 0);
            data.MarkStopped();
            DrainExceptions();
            EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_VOICETALK, h),
                      end == End::kLinkFailure ? 1u : 0u);
            Exceptions::Get().Clear();
            EXPECT_EQ(data.Late(), 0u);
            EXPECT_EQ(CVoiceTalkModule::SessionManage().m_sessionCount.load(), 0);
            EXPECT_EQ(ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_VOICETALK), 0);
        }
    }
}

}  // namespace
