// Reply waits of the real clock's length in a test that scales the clock.
#pragma once

#include <cstdint>

#include "base/globalcontrol/GlobalCtrl.h"
#include <testsupport/ScaledClock.h>

namespace sdktest {

// Lengthens the SDK's default reply wait by the clock's scale for its
// scope, so that a login or a start waits its real 5 s for the device's
// answer. The clock stays scaled: a thread the exchange starts (the
// keep-alive thread at a login) runs on the scaled clock from its first
// wait, which orvo::testsupport::RealClockScope cannot give. Not for an
// exchange whose session derives later limits from the default (a preview
// takes its limit of receive time-outs from it): there it lengthens the
// silence too.
class RealReplyWait {
public:
    RealReplyWait() : m_saved(netsdk::GetGlobalCtrl()->GetDefaultRecvTimeOut()) {
        netsdk::GetGlobalCtrl()->SetDefaultRecvTimeOut(m_saved * orvo::testsupport::ClockScale());
    }
    ~RealReplyWait() { netsdk::GetGlobalCtrl()->SetDefaultRecvTimeOut(m_saved); }
    RealReplyWait(const RealReplyWait&) = delete;
    RealReplyWait& operator=(const RealReplyWait&) = delete;

private:
    uint32_t m_saved;
};

}  // namespace sdktest
