// The exports before start-up, and the final clean-up ending every voice
// session (alone in its process: the clean-up is the final one).
#include "base/usercontrol/CloseLinkProxy.h"
#include "voice_support.h"

using namespace netsdk;
using namespace voice_test;

namespace {

// The three exports are tried once before NET_DVR_Init, each call failing with error 3. Then two
// logins on two devices get one voice session each, so that the clean-up has more than one user's
// session to end.
TEST(VoiceCleanup, ExportsNeedTheSdkAndTheFinalCleanUpEndsTheSessions) {
    VoiceData data;
    EXPECT_EQ(NET_DVR_StartVoiceCom_MR_V30(0, 1, &VoiceData::OnData, &data), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 3u);
    char frame[160] = {};
    EXPECT_FALSE(NET_DVR_VoiceComSendData(0, frame, sizeof frame));
    EXPECT_EQ(NET_DVR_GetLastError(), 3u);
    EXPECT_FALSE(NET_DVR_StopVoiceCom(0));
    EXPECT_EQ(NET_DVR_GetLastError(), 3u);

    devsim::Simulator& sim = logintest::Sim();
    ASSERT_TRUE(NET_DVR_Init());
    std::vector<devsim::Device> devs;
    for (int i = 0; i < 2; ++i) {
        devs.push_back(sim.add_device(Json::object({{"users", logintest::Users()}})));
        const LONG user = logintest::Login(devs.back().port);
        ASSERT_GE(user, 0) << NET_DVR_GetLastError();
        ASSERT_GE(NET_DVR_StartVoiceCom_MR_V30(user, 1, &VoiceData::OnData, &data), 0)
            << NET_DVR_GetLastError();
    }
    // The count of 2 is taken first so that the 0 after the clean-up is known to be a change.
    EXPECT_EQ(ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_VOICETALK), 2);
    ASSERT_TRUE(NET_DVR_Cleanup());
    EXPECT_EQ(ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_VOICETALK), 0);
    EXPECT_EQ(CVoiceTalkModule::SessionManage().m_sessionCount.load(), 0);
    // The SDK's own counters are read at once, because the clean-up has returned. The device
    // notices a closed link in its own time, so its count is polled.
    for (const devsim::Device& d : devs) {
        EXPECT_TRUE(WaitUntil([&] { return sim.state(d.id)["voice"]["links"].as_int() == 0; }));
    }
    // Pieces that came before this mark are not late. Only a callback after the clean-up's return
    // would raise the count.
    data.MarkStopped();
    EXPECT_EQ(data.Late(), 0u);
}

}  // namespace
