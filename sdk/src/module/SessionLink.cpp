/*
 * Opens, publishes, uses and closes the command link that a module session keeps. Open gets a
 * connection and hands its ID to Publish, which stores it under the lock; Close takes it out again
 * under the same lock. Exchange sends one request on a given link and reports the status of the
 * reply, by which Connect decides whether to call Relogin and try again.
 */
#include "module/SessionLink.h"

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/UserCtrl.h"

namespace netsdk {

bool CSessionLink::Publish(int linkID, const std::atomic<int32_t>& stopping) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Flag test and store share one lock hold. If a stop sets the flag before it calls Close,
        // either this test sees the flag or Close finds the stored ID, so the link is not left
        // open.
        if (stopping.load() == 0) {
            m_id.store(linkID);
            return true;
        }
    }
    // Closed outside the lock; the ID was never stored, so no other thread can have got it from
    // this object.
    CloseCommandConnection(linkID).Ignore();
    return false;
}

void CSessionLink::Publish(int linkID) {
    std::lock_guard<std::mutex> g(m_lock);
    m_id.store(linkID);
}

Result CSessionLink::Open(__CONNECT_COND* cond, RECV_DATA_CALLBACK callback, void* ctx,
                          const std::atomic<int32_t>* stopping, int* linkID) {
    *linkID = -1;
    int link = -1;
    NETSDK_TRY(OpenCommandConnection(cond, callback, ctx, &link));
    if (stopping == nullptr) {
        Publish(link);
    } else if (!Publish(link, *stopping)) {
        return StoppedMeanwhile();
    }
    *linkID = link;
    return kOk;
}

Result CSessionLink::UserLinkCond(int userID, uint32_t command, __CONNECT_COND* cond) {
    *cond = __CONNECT_COND{};
    cond->dwLinkMode = LINK_MODE_TCP;
    cond->dwCommand = command;
    UserCtrlInstance* uc = GetUserCtrl();
    // Failures of these two lookups are ignored and the condition is still used; only a missing
    // device address makes the function fail.
    uc->GetDvrUserId(userID, &cond->dwUserID).Ignore();
    uc->GetDvrProtocolVersion(userID, &cond->dwProtocolVersion).Ignore();
    NETSDK_TRY(uc->GetDvrAddress(userID, &cond->struDevAddr));
    cond->dwClientVersion = kFirstClientVersion;
    return kOk;
}

Result CSessionLink::Exchange(int linkID, uint32_t command, const void* body, uint32_t length,
                              uint32_t* status) {
    __DATA_BUF send{body, length};
    __RECV_COND recv{};
    const Result sent = SendCommandWithRecv(linkID, command, &send, &recv);
    // Freed before the result is returned, so a failed exchange does not keep a reply body either.
    // The status is a separate field and is still readable afterwards.
    FreeRecvBuffer(recv.pBuf);
    *status = recv.dwStatus;
    return sent;
}

void CSessionLink::Close() {
    int link = -1;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Swapping in -1 makes one caller the owner of the close: a second Close finds -1 and does
        // nothing.
        link = m_id.exchange(-1);
    }
    if (link != -1) {
        CloseCommandConnection(link).Ignore();
    }
}

Result CSessionLink::StoppedMeanwhile() {
    return Fail(NET_DVR_ERR_CALL_ORDER);
}

// The round number serves only the log line; the limit on relogins is kept by Connect.
bool CSessionLink::Relogin(int userID, int round) {
    if (!ReLogonDevice(userID).ok()) {
        return false;
    }
    SDK_LOG_DBG("user[%d] logged in again for a session link (%d)", userID, round);
    return true;
}

}  // namespace netsdk
