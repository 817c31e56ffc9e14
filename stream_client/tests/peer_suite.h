// A suite of the stream client against an outside peer: each test process
// in a network namespace of its own (skipped where none can be made), the
// client's log captured, the library initialised at a test time scale.
#ifndef STC_TEST_PEER_SUITE_H
#define STC_TEST_PEER_SUITE_H

#include <gtest/gtest.h>

#include <stc/ZodedeRodadUviviv.h>
#include <testsupport/ScaledClock.h>
#include "log_capture.h"
#include <testsupport/StcSupport.h>
#include <testsupport/Permission.h>

namespace stctest {

template <uint32_t Scale>
class PeerSuite : public ::testing::Test {
protected:
    void SetUp() override {
        if (!InNamespace()) {
            ORVO_SKIP_WITHOUT_PERMISSION(
                "needs a network namespace of its own (ip netns add failed)");
        }
        ZodedeRodadUviviv_SetWriteLogFun(&LogCapture::Sink);
        ASSERT_EQ(ZodedeRodadUviviv_InitLib(), 0);
        orvo::testsupport::SetClockScale(Scale);
    }
    void TearDown() override {
        ZodedeRodadUviviv_FiniLib();
        orvo::testsupport::SetClockScale(1);
    }
    LogCapture m_log;
};

}  // namespace stctest

#endif
