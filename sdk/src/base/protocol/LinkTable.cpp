// The table of 4096 long links, the plain functions every module uses on
// them, and the short command.
#include <atomic>
#include <mutex>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "base/protocol/LinkKinds.h"
#include "base/protocol/PrivateLink.h"
#include "base/sdklog/SdkLog.h"

namespace netsdk {
namespace {

unsigned Ptr32(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

struct LinkSlot {
    std::atomic<ICommandInterface*> link{nullptr};
    QPR_MUTEX_T mutex;
    bool mutexCreated = false;  // guarded by the table mutex
};

class ICommandManage {
public:
    ICommandManage() = default;
    ~ICommandManage() {
        for (LinkSlot& s : m_slots) {
            if (s.mutexCreated) {
                QPR_MutexDestroy(&s.mutex);
            }
        }
    }
    ICommandManage(const ICommandManage&) = delete;
    ICommandManage& operator=(const ICommandManage&) = delete;

    int Used() const { return m_used.load(); }

    // Enters the link into the lowest free slot; -1 when all are taken.
    int Insert(ICommandInterface* link) {
        const std::lock_guard<QPR_Mutex> table(m_tableMutex);
        for (int i = 0; i < kMaxLongLinks; ++i) {
            LinkSlot& s = m_slots[i];
            if (s.link.load() == nullptr) {
                if (!s.mutexCreated) {
                    QPR_MutexCreate(&s.mutex, QPR_MUTEX_NORMAL);
                    s.mutexCreated = true;
                }
                s.link.store(link);
                m_used.fetch_add(1);
                return i;
            }
        }
        return -1;
    }

    // Takes the link out of its slot (under the slot mutex, held by the
    // caller); null when the slot is already free.
    ICommandInterface* Take(int id) { return m_slots[id].link.exchange(nullptr); }

    // Counts a taken slot as free (under the table mutex alone).
    void Release() {
        const std::lock_guard<QPR_Mutex> table(m_tableMutex);
        m_used.fetch_sub(1);
    }

    // The link of a used slot, or null (the caller fails with error 17).
    ICommandInterface* Get(int id) {
        if (id == -1) {
            return nullptr;
        }
        if (id < 0 || id >= kMaxLongLinks) {
            SDK_LOG_ERR("cmd %x col %d row %d", 0u, id / 64, id % 64);
            return nullptr;
        }
        ICommandInterface* link = m_slots[id].link.load();
        if (link == nullptr) {
            SDK_LOG_ERR("cmd %x col %d row %d", 0u, id / 64, id % 64);
        }
        return link;
    }

    QPR_MUTEX_T* SlotMutex(int id) { return &m_slots[id].mutex; }

private:
    LinkSlot m_slots[kMaxLongLinks];
    std::atomic<int> m_used{0};
    QPR_Mutex m_tableMutex{QPR_MUTEX_NORMAL};
};

// Lives as long as the process (see the link pool in PrivateLink.cpp).
ICommandManage& Manager() {
    static ICommandManage* const manager = new ICommandManage();
    return *manager;
}

// Runs f on the link of a used slot; error 17 for a bad link ID.
template <typename F>
Result WithLink(int linkID, F&& f) {
    ICommandInterface* link = Manager().Get(linkID);
    return link != nullptr ? f(link) : Fail(NET_DVR_ERR_PARAMETER);
}

// Closes and destroys a link that never entered the table.
void DropLink(ICommandInterface* link) {
    link->CloseConnection().Ignore();
    DestroyCommandInstance(link).Ignore();
}

}  // namespace

Result OpenCommandConnection(__CONNECT_COND* cond, RECV_DATA_CALLBACK callback, void* ctx,
                             int* linkID) noexcept {
    if (cond == nullptr || linkID == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    ICommandManage& m = Manager();
    if (m.Used() >= kMaxLongLinks) {
        SDK_LOG_ERR("[OpenCommandConnection] all %d long links are in use, cmd=%#x", kMaxLongLinks,
                    cond->dwCommand);
        return Fail(NET_DVR_ERR_SDK_LIMIT);
    }
    const __HEADER_COND head{cond->dwLinkMode, cond->dwCommand};
    ICommandInterface* link = CreateCommandInstance(&head);
    if (link == nullptr) {
        SDK_LOG_ERR("[OpenCommandConnection] CreateCommandInstance failed! cmd=%#x, sys_err=%d",
                    cond->dwCommand, QPR_GetSystemLastError());
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    if (const Result r = link->OpenConnection(cond); !r.ok()) {
        DestroyCommandInstance(link).Ignore();
        return r;
    }
    if (const Result r = link->SetRecvDataCallBack(callback, ctx); !r.ok()) {
        DropLink(link);
        return r;
    }
    const int id = m.Insert(link);
    if (id < 0) {
        DropLink(link);
        SDK_LOG_ERR("[OpenCommandConnection] all %d long links are in use, cmd=%#x", kMaxLongLinks,
                    cond->dwCommand);
        return Fail(NET_DVR_ERR_SDK_LIMIT);
    }
    *linkID = id;
    SDK_LOG_INF("[OpenCommandConnection] OpenConnection OK, this=%#x, cmd_id=%#x", Ptr32(link),
                static_cast<unsigned>(id));
    return kOk;
}

Result UpdateConnectPara(int linkID, __CONNECT_COND* cond) noexcept {
    return WithLink(linkID, [&](ICommandInterface* l) { return l->UpdateConnectPara(cond); });
}

Result SendCommandWithRecv(int linkID, uint32_t command, __DATA_BUF* send,
                           __RECV_COND* recv) noexcept {
    return WithLink(linkID, [&](ICommandInterface* l) {
        SDK_LOG_INF("[SendCommandWithRecv] this=%#x, cmd_id=%#x, cmd=%#x", Ptr32(l),
                    static_cast<unsigned>(linkID), command);
        return l->SendHeaderWithRecv(command, send, recv);
    });
}

Result SendCommandWithoutRecv(int linkID, uint32_t command, __DATA_BUF* send) noexcept {
    return WithLink(linkID,
                    [&](ICommandInterface* l) { return l->SendHeaderWithoutRecv(command, send); });
}

Result SendContentWithRecv(int linkID, __DATA_BUF* send, __RECV_COND* recv) noexcept {
    return WithLink(linkID,
                    [&](ICommandInterface* l) { return l->SendContentWithRecv(send, recv); });
}

Result SendContentWithoutRecv(int linkID, __DATA_BUF* send, uint32_t sendTimeOut) noexcept {
    return WithLink(
        linkID, [&](ICommandInterface* l) { return l->SendContentWithoutRecv(send, sendTimeOut); });
}

Result CommandCallBackContrl(int linkID, int on) noexcept {
    return WithLink(linkID, [&](ICommandInterface* l) { return l->CallBackContrl(on); });
}

Result CommandEnableCallBack(int linkID, int on) noexcept {
    return WithLink(linkID, [&](ICommandInterface* l) { return l->EnableCallBack(on); });
}

Result CommandAdjustRecvTimeOut(int linkID, uint32_t ms) noexcept {
    return WithLink(linkID, [&](ICommandInterface* l) { return l->AdjustRecvTimeOut(ms); });
}

Result CommandEnlargeBufferSize(int linkID, uint32_t recvFactor, uint32_t sendFactor) noexcept {
    return WithLink(
        linkID, [&](ICommandInterface* l) { return l->EnlargeBufferSize(recvFactor, sendFactor); });
}

Result CommandNarrowBufferSize(int linkID, uint32_t recvDivisor, uint32_t sendDivisor) noexcept {
    return WithLink(linkID, [&](ICommandInterface* l) {
        return l->NarrowBufferSize(recvDivisor, sendDivisor);
    });
}

Result CommandAbandonDataInSocketBuffer(int linkID) noexcept {
    return WithLink(linkID, [&](ICommandInterface* l) { return l->AbandonDataInSocketBuffer(); });
}

Result StopLinkInConnection(int linkID) noexcept {
    ICommandManage& m = Manager();
    ICommandInterface* own = m.Get(linkID);
    if (own == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    if (own == CurrentReceiveLink()) {
        // From the link's own receive callback. Its owner may be closing it
        // right now, holding no lock but joining this very thread; the link
        // cannot go away before this callback has returned.
        own->EnableCallBack(0).Ignore();
        return own->StopLinkInConnection();
    }
    ICommandInterface* link;
    {
        const QPR_MutexGuard slot(m.SlotMutex(linkID));
        link = m.Get(linkID);
        if (link != nullptr) {
            link->EnableCallBack(0).Ignore();
            link->StopLinkInConnection().Ignore();
        }
    }
    return link != nullptr ? kOk : Fail(NET_DVR_ERR_PARAMETER);
}

Result CloseCommandConnection(int linkID) noexcept {
    ICommandManage& m = Manager();
    ICommandInterface* own = m.Get(linkID);
    if (own == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    if (own == CurrentReceiveLink()) {
        // A receive callback cannot destroy the link it runs in.
        SDK_LOG_ERR("[CloseCommandConnection] called from the link's own callback, cmd_id=%#x",
                    static_cast<unsigned>(linkID));
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    // The slot mutex only guards taking the link out of the table; the
    // link is stopped and its receive thread joined with no lock held, so
    // a callback that stops its own link meanwhile cannot block on it.
    ICommandInterface* link;
    {
        const QPR_MutexGuard slot(m.SlotMutex(linkID));
        link = m.Take(linkID);
    }
    if (link == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);  // closed by another thread meanwhile
    }
    m.Release();
    link->EnableCallBack(0).Ignore();
    link->StopLinkInConnection().Ignore();
    DropLink(link);
    return kOk;
}

Result ShellExecuteCommand(__COMM_COND* cond) noexcept {
    if (cond == nullptr || cond->dwSize != sizeof(__COMM_COND)) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const __HEADER_COND head{cond->struConnCond.dwLinkMode, cond->struConnCond.dwCommand};
    ICommandInterface* link = CreateCommandInstance(&head);
    if (link == nullptr) {
        SDK_LOG_ERR("ShellExecuteCommand::CreateCommandInstance failed");
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    Result r = link->OpenConnection(&cond->struConnCond);
    if (r.ok()) {
        // A reply time-out of 0 means the default receive time-out times
        // the factor of the command.
        __RECV_COND& rc = cond->struRecvCond;
        const uint32_t given = rc.dwTimeOut;
        rc.dwTimeOut = AdjustCommandRecvTimeOut(cond->struConnCond.dwCommand, given);
        r = link->SendHeaderWithRecv(cond->struConnCond.dwCommand, &cond->struSendBuf, &rc);
        rc.dwTimeOut = given;
    }
    DropLink(link);
    return r;
}

int GetLongLinkCount() noexcept {
    return Manager().Used();
}

int32_t GetLinkSocket(int linkID) noexcept {
    ICommandInterface* link = Manager().Get(linkID);
    const auto* z = dynamic_cast<IZanProtocolInstance*>(link);
    return z ? z->Socket() : -1;
}

}  // namespace netsdk
