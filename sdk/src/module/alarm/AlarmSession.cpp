/*
 * Keeps one alarm link alive from arming until stop. The receive callback passes data to
 * ProcessAlarmRecv and counts silent periods; the polling callback compares that count with a
 * limit and starts a thread that closes the link and connects again. These threads coordinate
 * through m_timeoutCount, m_reconnecting and m_stopping. InitSession must run before StartAlarm,
 * and SessionStop before SessionFini, because the stop may still post the semaphore that
 * SessionFini destroys.
 */
#include "module/alarm/AlarmSession.h"

#include <cstring>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/ExceptionSink.h"
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "base/protocol/Protocol.h"
#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/UserCtrl.h"
#include "module/alarm/AlarmRecords.h"
#include <qpr/qpr_clock.h>

namespace netsdk {

namespace {

constexpr int32_t kReconnectThreadStack = 256 * 1024;
constexpr uint32_t kLastOldProtocolVersion = 0x0300209B;

constexpr uint8_t kZeroLinkBody[CAlarmSession::kLinkBodyLen] = {};

}  // namespace

CAlarmSession::CAlarmSession() = default;

CAlarmSession::~CAlarmSession() {
    if (m_wakeSem != QPR_INVALID_HANDLE) {
        QPR_SemDestroy(&m_wakeSem);
    }
}

uint32_t CAlarmSession::LinkCommandFor(uint32_t protocolVersion) noexcept {
    // The bound itself still counts as old: 0x0300209B gives PROTO_CMD_ALARMCHAN and 0x0300209C
    // the V30 command.
    return protocolVersion > kLastOldProtocolVersion ? PROTO_CMD_ALARMCHAN_V30
                                                     : PROTO_CMD_ALARMCHAN;
}

Result CAlarmSession::InitSession(int slot, int userID, uint32_t linkCommand) {
    m_slot = slot;
    m_userID.store(userID);
    // A command given by the caller is used as it is, without asking for the protocol version.
    if (linkCommand == 0) {
        uint32_t version = 0;
        NETSDK_TRY(GetUserCtrl()->GetDvrProtocolVersion(userID, &version));
        linkCommand = LinkCommandFor(version);
    }
    m_linkCommand = linkCommand;
    if (QPR_SemCreate(&m_wakeSem, 0) != 0) {
        // Marks the semaphore as absent, so that neither SessionFini nor the destructor destroys
        // one that was never made.
        m_wakeSem = QPR_INVALID_HANDLE;
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    return kOk;
}

void CAlarmSession::Raise(uint32_t type) {
    // Once a stop has begun, the user gets no more exceptions from this session.
    if (m_stopping.load() == 0) {
        RaiseException(type, m_userID.load(), m_slot);
    }
}

// ------------------------------------------------------------------ linking

Result CAlarmSession::LinkToDVR() {
    // An open link is never replaced, so a reconnect has to close the old one before it calls
    // this.
    if (m_link.Load() != -1) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    const int user = m_userID.load();
    UserCtrlInstance* uc = GetUserCtrl();
    NETSDK_TRY(m_link.Connect(user, &m_stopping, [&](uint32_t* status) -> Result {
        __CONNECT_COND cond;
        NETSDK_TRY(CSessionLink::UserLinkCond(user, m_linkCommand, &cond));
        uint8_t support = 0;
        uc->GetDvrSupport1(user, &support).Ignore();
        // The support byte stays 0 if the lookup leaves it alone, and then no body is sent. With a
        // value of 0x06, bit 0x04 is set and 1024 zero bytes go along with the command.
        const bool body = (support & kSupportLinkBody) != 0;
        int link = -1;
        NETSDK_TRY(m_link.Open(&cond, &CAlarmSession::AlarmRecvCallBack, this, &m_stopping, &link));
        return CSessionLink::Exchange(link, m_linkCommand, body ? kZeroLinkBody : nullptr,
                                      body ? kLinkBodyLen : 0, status);
    }));
    // Silence counted on an earlier link must not count against the new one.
    m_timeoutCount.store(0);
    int link = -1;
    m_link.WithLink([&link](int id) {
        link = id;
        if (id != -1) {
            CommandCallBackContrl(id, 1).Ignore();
        }
    });
    SDK_LOG_INF("Alarm chan [%d] LinkToDVR ok[%d]!", m_slot, link);
    return kOk;
}

Result CAlarmSession::StartAlarm(const tagNET_DVR_SETUPALARM_PARAM* params) {
    SDK_LOG_INF("[%d]StartAlarm in", m_slot);
    if (params != nullptr) {
        m_params = *params;
        m_hasParams = true;
    }
    NETSDK_TRY(LinkToDVR());
    m_check = ALARMCHECKPARAM{m_slot, &CAlarmSession::TimeoutCallBack, this};
    if (const Result r = GetTimeoutProxy()->RigisterCommandIndex(&m_check); !r.ok()) {
        // m_registered is still false here, so the link is closed directly before the error goes
        // back.
        m_link.Close();
        return r;
    }
    m_registered = true;
    _SDK_NET_ENV env = SDK_NET_ENV_LAN;
    GetGlobalCtrl()->GetNetworkEnvironment(&env).Ignore();
    const uint32_t recvTimeOut = env == SDK_NET_ENV_WAN ? kRecvTimeOutWan : kRecvTimeOutLan;
    m_link.WithLink([recvTimeOut](int link) {
        if (link != -1) {
            CommandAdjustRecvTimeOut(link, recvTimeOut).Ignore();
        }
    });
    // The limit is the number of silent receive periods that fit into the network time-out: 30000
    // gives 6 periods of 5000 on a LAN, or 2 of 15000 on a WAN. A quotient of 0 becomes 1, because
    // a limit of 0 would make every poll start a reconnect.
    const uint32_t limit = GetGlobalCtrl()->GetTimeOutDependsOnNetwork() / recvTimeOut;
    m_timeoutLimit.store(limit == 0 ? 1 : limit);
    // Remembers whether the count was raised, so that the stop lowers it only in that case. A
    // failure here does not undo the arming.
    m_linkCounted =
        GetUserCtrl()->IncreaseLongLinkNumByUIDType(UID_LINK_ALARM, m_userID.load()).ok();
    return kOk;
}

// ------------------------------------------------------------------ callbacks

int CAlarmSession::AlarmRecvCallBack(void* ctx, const void* data, uint32_t length,
                                     uint32_t status) {
    auto* self = static_cast<CAlarmSession*>(ctx);
    if (self == nullptr || self->m_stopping.load() != 0) {
        return -1;
    }
    const int slot = self->m_slot;
    const int rct = self->m_reconnecting.load();
    switch (status) {
        case RECV_STATUS_DATA:
            // Any data proves that the link is alive, even a record that is dropped later. Null
            // data is passed on with length 0, which ProcessAlarmRecv discards.
            self->m_timeoutCount.store(0);
            ProcessAlarmRecv(slot, self->m_userID.load(), static_cast<const uint8_t*>(data),
                             data != nullptr ? length : 0);
            return 0;
        case RECV_STATUS_TIMEOUT: {
            // fetch_add returns the old value, so 1 is added to include this time-out.
            const uint32_t n = self->m_timeoutCount.fetch_add(1) + 1;
            if (n >= 2) {
                SDK_LOG_DBG("Alarm chan [%d] recv timeout[%d]!", slot, static_cast<int>(n));
            }
            // At the limit the receive thread ends and the count stays there, so that the next
            // poll starts the reconnect. While a reconnect is running, time-outs do not end the
            // receive thread.
            if (n >= self->m_timeoutLimit.load() && rct == 0 && self->m_stopping.load() == 0) {
                return -1;
            }
            return 0;
        }
        case RECV_STATUS_ALLOC:
            SDK_LOG_ERR("Alarm chan [%d] failed,status[%d], rct[%d]!", slot,
                        static_cast<int>(status), rct);
            SDK_LOG_ERR("Alarm chan [%d] err %d alloc!", slot, static_cast<int>(status));
            // The receive thread ends: the link is armed again like after
            // any other failure (with the count at the limit the next poll
            // starts the reconnect, or does once a running one has ended).
            self->m_timeoutCount.store(self->m_timeoutLimit.load());
            return -1;
        default:
            SDK_LOG_ERR("Alarm chan [%d] failed,status[%d], rct[%d]!", slot,
                        static_cast<int>(status), rct);
            SDK_LOG_ERR("Alarm chan [%d] recv error[%d]!", slot, static_cast<int>(status));
            // During a reconnect or a stop the error is only logged, as the link is already being
            // replaced or closed. Otherwise the count jumps to the limit and the next poll
            // reconnects without waiting for more silence.
            if (rct != 0 || self->m_stopping.load() != 0) {
                return 0;
            }
            self->m_timeoutCount.store(self->m_timeoutLimit.load());
            return -1;
    }
}

int CAlarmSession::TimeoutCallBack(void* ctx, const void*, uint32_t, uint32_t) {
    auto* self = static_cast<CAlarmSession*>(ctx);
    if (self == nullptr || self->m_stopping.load() != 0) {
        return -1;
    }
    if (self->m_reconnecting.load() != 0 ||
        self->m_timeoutCount.load() < self->m_timeoutLimit.load()) {
        return 0;
    }
    self->m_timeoutCount.store(0);
    // Set before the thread exists, so that a later poll cannot start a second one.
    self->m_reconnecting.store(1);
    // A thread from an earlier reconnect has already cleared m_reconnecting and is about to exit,
    // so this wait is short. It must be joined before its handle is replaced.
    const QPR_HANDLE earlier = self->m_reconnectThread.exchange(QPR_INVALID_HANDLE);
    if (earlier != QPR_INVALID_HANDLE) {
        QPR_Thread_Wait(earlier);
    }
    SDK_LOG_INF("[%d] QPR_Thread_Create ReConnectThread", self->m_slot);
    const QPR_HANDLE t =
        QPR_Thread_Create(&CAlarmSession::ReConnectThreadEntry, self, kReconnectThreadStack, 0);
    if (t == QPR_INVALID_HANDLE) {
        SDK_LOG_ERR("[%d] Alarm create ReConnectThread failed[syserr: %d]", self->m_slot,
                    QPR_GetSystemLastError());
        // Without this, every later poll would take a reconnect to be running and never start one.
        self->m_reconnecting.store(0);
        return -1;
    }
    self->m_reconnectThread.store(t);
    return 0;
}

// ------------------------------------------------------------------ reconnect

void* CAlarmSession::ReConnectThreadEntry(void* arg) {
    static_cast<CAlarmSession*>(arg)->ReConnectThread();
    return nullptr;
}

void CAlarmSession::ReConnectThread() {
    const int slot = m_slot;
    SDK_LOG_INF("Alarm chan [%d] reconnect thread start!", slot);
    // LinkToDVR refuses to work while a link ID is still held.
    m_link.Close();
    int enable = 0;
    uint32_t interval = 0;
    GetGlobalCtrl()->GetReconnectPara(&enable, &interval);
    // With reconnecting switched off, the user gets one link exception and no attempt is made.
    if (enable == 0 || m_stopping.load() != 0) {
        Raise(EXCEPTION_ALARM_LINK);
    } else {
        for (;;) {
            Raise(EXCEPTION_ALARM_RECONNECTING);
            if (m_stopping.load() != 0) {
                break;
            }
            SDK_LOG_INF("Alarm chan [%d] LinkToDVR!", slot);
            if (LinkToDVR().ok()) {
                break;
            }
            SDK_LOG_ERR("Alarm chan [%d] LinkToDVR failed!", slot);
            // Waits for the interval between attempts. A result of 0 means that SessionStop posted
            // the semaphore, which ends the loop without waiting out the interval.
            if (QPR_Clock_SemTimedWait(&m_wakeSem, interval) == 0) {
                m_wokenByStop.store(1);
                break;
            }
        }
        // Leaving the loop through the m_stopping check does not set m_wokenByStop, but Raise is
        // silent by then, so no false success is reported.
        if (m_wokenByStop.load() == 0) {
            Raise(EXCEPTION_ALARM_RECONNECTED);
        }
    }
    // Cleared last, because from here on a poll may start the next reconnect thread, which first
    // joins this one.
    m_reconnecting.store(0);
    SDK_LOG_INF("Alarm chan [%d] reconnect thread Exit!", slot);
}

// ------------------------------------------------------------------ stop

void CAlarmSession::SessionStop() {
    const int slot = m_slot;
    SDK_LOG_INF("[%d]StopAlarm in", slot);
    // Comes first, so that the callbacks refuse further work and the reconnect loop ends at its
    // next check.
    m_stopping.store(1);
    if (m_registered) {
        // After this the polling thread no longer reaches the session, so
        // the reconnect thread handle below is final.
        GetTimeoutProxy()->UnRigisterCommandIndex(slot).Ignore();
        m_registered = false;
    }
    const QPR_HANDLE t = m_reconnectThread.exchange(QPR_INVALID_HANDLE);
    if (t != QPR_INVALID_HANDLE) {
        // A reconnect waiting for the device's reply returns; under the
        // link lock, so the link ID cannot be retired meanwhile.
        m_link.WithLink([](int link) {
            if (link != -1) {
                StopLinkInConnection(link).Ignore();
            }
        });
        // Wakes a thread waiting between attempts. If it is not waiting yet, the post is kept and
        // its next wait returns at once.
        QPR_SemPost(&m_wakeSem);
        QPR_Thread_Wait(t);
    }
    // Only after the join, since a reconnect thread still running could open a new link behind
    // this close.
    m_link.Close();
    if (m_linkCounted) {
        GetUserCtrl()->DecreaseLongLinkNumByUIDType(UID_LINK_ALARM, m_userID.load()).Ignore();
        m_linkCounted = false;
    }
}

void CAlarmSession::SessionFini() {
    if (m_wakeSem != QPR_INVALID_HANDLE) {
        QPR_SemDestroy(&m_wakeSem);
        // Keeps the destructor from destroying the semaphore a second time.
        m_wakeSem = QPR_INVALID_HANDLE;
    }
}

}  // namespace netsdk
