// One armed device login: the long command link on which the device pushes
// its alarm records, the decoding of each record into an alarm message,
// and the re-arming when the link has been silent or broken too long.
//
// Threads: the arming and disarming caller, the link's receive thread
// (records and receive statuses), the time-out proxy's polling thread
// (which starts a reconnect) and at most one reconnect thread. Flags and
// counts are atomics. The link ID is a CSessionLink, so a stop never
// touches a link ID that has already been closed.
#ifndef NET_SDK_ALARMSESSION_H
#define NET_SDK_ALARMSESSION_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/globalcontrol/Result.h"
#include "module/ModuleSession.h"
#include "module/SessionLink.h"
#include "module/alarm/TimeoutProxy.h"
#include <qpr/qpr.h>

namespace netsdk {

// Arming parameters a caller may give (five words, kept with the session).
struct tagNET_DVR_SETUPALARM_PARAM {
    uint32_t dwWord[5];
};
static_assert(sizeof(tagNET_DVR_SETUPALARM_PARAM) == 20);

class CAlarmSession : public CBaseSession<CAlarmSession> {
public:
    static constexpr uint32_t kPoolGrowth = 8;
    static constexpr uint32_t kLinkBodyLen = 1024;
    static constexpr uint8_t kSupportLinkBody = 0x04;
    static constexpr uint32_t kRecvTimeOutLan = 5000;
    static constexpr uint32_t kRecvTimeOutWan = 15000;

    CAlarmSession();
    ~CAlarmSession() override;

    int GetSessionUserIndex() override { return m_userID.load(); }
    void SessionStop() override;
    void SessionFini() override;

    // Records slot, user and link command (0: chosen by the device's
    // protocol version) and makes the wake semaphore; error 41 without it.
    Result InitSession(int slot, int userID, uint32_t linkCommand);
    // Links to the device, registers with the time-out proxy and counts the
    // long link.
    Result StartAlarm(const tagNET_DVR_SETUPALARM_PARAM* params);

    // The link command for a protocol version (0x30400, or 0x111020 above
    // 0x0300209B).
    static uint32_t LinkCommandFor(uint32_t protocolVersion) noexcept;

    // The link's receive callback and the proxy's time-out callback
    // (public for the SDK's tests).
    static int AlarmRecvCallBack(void* ctx, const void* data, uint32_t length, uint32_t status);
    static int TimeoutCallBack(void* ctx, const void* data, uint32_t length, uint32_t status);

    uint32_t LinkCommand() const { return m_linkCommand; }
    int LinkID() const { return m_link.Load(); }
    uint32_t TimeoutLimit() const { return m_timeoutLimit.load(); }

private:
    static void* ReConnectThreadEntry(void* arg);
    void ReConnectThread();
    Result LinkToDVR();
    void Raise(uint32_t type);

    int m_slot = -1;
    std::atomic<int32_t> m_userID{-1};
    uint32_t m_linkCommand = 0;
    CSessionLink m_link;
    std::atomic<uint32_t> m_timeoutCount{0};
    std::atomic<uint32_t> m_timeoutLimit{6};
    // Written by the time-out callback (under the proxy mutex) and read by
    // the stop after it unregistered.
    std::atomic<QPR_HANDLE> m_reconnectThread{QPR_INVALID_HANDLE};
    QPR_HANDLE m_wakeSem = QPR_INVALID_HANDLE;
    std::atomic<int32_t> m_reconnecting{0};
    std::atomic<int32_t> m_wokenByStop{0};
    std::atomic<int32_t> m_stopping{0};
    tagNET_DVR_SETUPALARM_PARAM m_params{};
    bool m_hasParams = false;
    ALARMCHECKPARAM m_check{-1, nullptr, nullptr};
    bool m_registered = false;
    bool m_linkCounted = false;
};

}  // namespace netsdk

#endif
