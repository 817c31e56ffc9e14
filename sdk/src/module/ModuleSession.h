// Session tables shared by the stream-carrying modules (preview, playback,
// file and log search, alarm arming, voice talk).
//
// A module owns one CBaseEngine: a fixed table of 512 session slots whose
// index is the caller's handle. Slots are handed out round-robin under the
// table mutex; every slot has its own mutex (created on first use, kept
// until the engine goes) under which a session is stopped, force-closed and
// freed. Control calls hold a reference on the slot instead of its mutex: a
// stop marks the slot stopping, tells the session (which ends a control
// call that waits on the device), waits until the references are gone and
// only then stops and frees the session, so a control call never meets a
// freed session, and a control call made from a session's own callback
// while the session is being stopped fails at once instead of blocking the
// stop. Lock order: the table mutex and a slot mutex are never held
// together.
#ifndef NET_SDK_MODULESESSION_H
#define NET_SDK_MODULESESSION_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <typeinfo>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/globalcontrol/Result.h"
#include "base/mempool/MemPool.h"
#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/CloseLinkProxy.h"
#include <qpr/qpr.h>

namespace netsdk {

constexpr int kModuleSessionNum = 512;

// Base of every session class. T names the session class itself: each one
// owns a static block pool of its own size (T::kPoolGrowth blocks per growth
// step, at most 512); the deleting destructor returns the block to it. A
// class with kPoolGrowth 0 uses ordinary allocation.
template <typename T>
class CBaseSession {
public:
    virtual ~CBaseSession() = default;
    virtual int GetSessionUserIndex() = 0;
    virtual void SessionStop() = 0;
    virtual void SessionFini() = 0;
    // A stop has begun: ends at once what a running control call of the
    // session waits for on the device, so that the stop, which waits for
    // the running control calls, need not wait out the device. Called
    // under the slot mutex, before SessionStop; by default nothing.
    virtual void SessionAbort() {}

    static void* operator new(size_t size) {
        if constexpr (T::kPoolGrowth == 0) {
            return ::operator new(size);
        } else {
            void* p = SessionMemPool().NewAlloc(static_cast<uint32_t>(size));
            if (p == nullptr) {
                throw std::bad_alloc();
            }
            return p;
        }
    }
    static void operator delete(void* p, size_t size) noexcept {
        if constexpr (T::kPoolGrowth == 0) {
            ::operator delete(p);
        } else {
            SessionMemPool().DelAlloc(p, static_cast<uint32_t>(size));
        }
    }

    // m_SessionMemPool of the class.
    static CMemPool& SessionMemPool() {
        static CMemPool pool(static_cast<uint32_t>(sizeof(T)), T::kPoolGrowth, kModuleSessionNum);
        return pool;
    }
};

// The session table. Base is the pointer type kept in the slots, Impl the
// class a new slot is made of.
template <typename Base, typename Impl, int N = kModuleSessionNum>
class CBaseEngine {
public:
    // kind 1 registers closeFunc with the force-close registry under the
    // per-user link type, kind 0 under the per-SDK one.
    CBaseEngine(int kind, uint32_t linkType, int (*closeFunc)(int)) : m_linkType(linkType) {
        std::memset(m_typeName, 0, sizeof m_typeName);
        std::strncpy(m_typeName, typeid(Impl).name(), sizeof m_typeName - 1);
        for (int i = 0; i < N; ++i) {
            m_session[i].store(nullptr);
            m_mutexCreated[i] = 0;
            m_slotUser[i].store(-1);
            m_refs[i].store(0);
            m_stopping[i].store(false);
        }
        if (closeFunc != nullptr) {
            if (kind == 1) {
                ICloseLinkProxy::RigisterUIDCloseFunc(static_cast<UIDLINKTYPE>(linkType),
                                                      closeFunc);
            } else {
                s_nidClose.store(closeFunc);
                ICloseLinkProxy::RigisterNIDCloseFunc(static_cast<NIDLINKTYPE>(linkType),
                                                      &CBaseEngine::NidClose);
            }
        }
    }
    ~CBaseEngine() {
        for (int i = 0; i < N; ++i) {
            if (m_mutexCreated[i] != 0) {
                QPR_MutexDestroy(&m_slotMutex[i]);
            }
        }
    }
    CBaseEngine(const CBaseEngine&) = delete;
    CBaseEngine& operator=(const CBaseEngine&) = delete;

    Result AllocSession(int* index) {
        if (index == nullptr) {
            return Fail(NET_DVR_ERR_PARAMETER);
        }
        std::unique_lock<QPR_Mutex> table(m_tableMutex);
        if (m_sessionCount.load() >= N) {
            return Fail(NET_DVR_ERR_SDK_LIMIT);
        }
        *index = -1;
        int slot = -1;
        for (int probe = 0; probe < N; ++probe) {
            m_lastIndex = (m_lastIndex + 1) & (N - 1);
            if (m_session[m_lastIndex].load() == nullptr) {
                slot = m_lastIndex;
                break;
            }
        }
        if (slot < 0) {
            table.unlock();
            SDK_LOG_ERR(
                "BaseEngine[%s/ %d / %d / %d]::AllocSession find position failed, serious "
                "problem!!!",
                m_typeName, m_useCount.load(), m_sessionCount.load(), m_lastIndex.load());
            return Fail(NET_DVR_ERR_RESOURCE);
        }
        Base* session = nullptr;
        try {
            session = new Impl();
        } catch (...) {
            session = nullptr;
        }
        if (session == nullptr) {
            table.unlock();
            SDK_LOG_ERR("AllocSession alloc _M_KerSession_[%d] failed", slot);
            return Fail(NET_DVR_ERR_RESOURCE);
        }
        if (m_mutexCreated[slot] == 0) {
            QPR_MutexCreate(&m_slotMutex[slot], QPR_MUTEX_NORMAL);
            m_mutexCreated[slot] = 1;
        }
        // Published after the slot mutex exists: whoever sees the pointer
        // may lock the slot.
        m_session[slot].store(session);
        m_sessionCount.fetch_add(1);
        *index = slot;
        table.unlock();
        SDK_LOG_INF("BaseEngine[%s / %d / %d]::AllocSession[%d] get instance[%p]", m_typeName,
                    m_useCount.load(), m_sessionCount.load(), slot, static_cast<void*>(session));
        return kOk;
    }

    Result CheckSessionIndex(int index) {
        if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(N)) {
            return Fail(NET_DVR_ERR_PARAMETER);
        }
        if (m_session[index].load() == nullptr) {
            return Fail(NET_DVR_ERR_CALL_ORDER);
        }
        return kOk;
    }

    // Destroys a session whose initialisation failed, without stopping it.
    Result FreeSession(int index) {
        NETSDK_TRY(CheckSessionIndex(index));
        const QPR_MutexGuard slot(&m_slotMutex[index]);
        DestroySessionByIndex(index);
        return kOk;
    }

    // Without locking (the caller holds the slot mutex or owns the start).
    int DestroySessionByIndex(int index) {
        if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(N)) {
            return -1;
        }
        m_slotUser[index].store(-1);
        Base* session = m_session[index].exchange(nullptr);
        if (session == nullptr) {
            SDK_LOG_ERR("BaseEngine[%s / %d / %d / %d]::DestroySessionByIndex[%d] but ptr's NULL",
                        m_typeName, m_useCount.load(), m_sessionCount.load(), m_lastIndex.load(),
                        index);
            return -1;
        }
        delete session;
        m_sessionCount.fetch_sub(1);
        return 0;
    }

    // A reference on a live session for a control call: null (the call
    // fails with error 12) when the slot is free, still starting or being
    // stopped.
    Base* AcquireLive(int index) {
        m_refs[index].fetch_add(1);
        Base* s = m_session[index].load();
        if (s == nullptr || m_slotUser[index].load() == -1 || m_stopping[index].load()) {
            m_refs[index].fetch_sub(1);
            return nullptr;
        }
        return s;
    }
    void Release(int index) { m_refs[index].fetch_sub(1); }

    // Under the slot mutex: no new references, the session told that its
    // stop has begun, and the running control calls have returned.
    void BeginStop(int index) {
        m_stopping[index].store(true);
        if (Base* s = m_session[index].load(); s != nullptr) {
            s->SessionAbort();
        }
        while (m_refs[index].load() != 0) {
            QPR_Sleep(1);
        }
    }
    void EndStop(int index) { m_stopping[index].store(false); }

    // The slot's mutex; only for a slot that has held a session.
    QPR_MUTEX_T* SlotMutex(int index) { return &m_slotMutex[index]; }
    Base* Session(int index) { return m_session[index].load(); }
    int SlotUser(int index) { return m_slotUser[index].load(); }
    void SetSlotUser(int index, int user) { m_slotUser[index].store(user); }

    std::atomic<int32_t> m_useCount{0};
    std::atomic<int32_t> m_sessionCount{0};
    std::atomic<int32_t> m_lastIndex{-1};  // written under the table mutex
    char m_typeName[64];
    const uint32_t m_linkType;

private:
    // A per-SDK registration closes the sessions of every user.
    static inline std::atomic<int (*)(int)> s_nidClose{nullptr};
    static int NidClose() {
        int (*f)(int) = s_nidClose.load();
        return f != nullptr ? f(-1) : 0;
    }

    QPR_Mutex m_tableMutex{QPR_MUTEX_NORMAL};
    std::atomic<Base*> m_session[N];  // _M_KerSession_
    QPR_MUTEX_T m_slotMutex[N];
    uint8_t m_mutexCreated[N];  // guarded by the table mutex
    std::atomic<int32_t> m_slotUser[N];
    std::atomic<int32_t> m_refs[N];  // control calls running on the slot
    std::atomic<bool> m_stopping[N];
};

// One module: its static engine and the stop and force-close paths.
template <typename Base, uint32_t LinkType, typename Impl, int N = kModuleSessionNum>
class CBaseModule {
public:
    using Engine = CBaseEngine<Base, Impl, N>;

    static Engine& SessionManage() {
        static Engine engine(1, LinkType, &CBaseModule::ForceCloseModuleLink);
        return engine;
    }

    static Result CheckInitAndIndex(int index) {
        Engine& e = SessionManage();
        if (e.m_useCount.load() == 0) {
            return Fail(NET_DVR_ERR_CALL_ORDER);
        }
        return e.CheckSessionIndex(index);
    }

    static Result ModuleStop(int index) {
        NETSDK_TRY(CheckInitAndIndex(index));
        // A slot whose session is still starting holds no live session yet.
        return CrashSessionByIndex(index) == 0 ? kOk : Fail(NET_DVR_ERR_CALL_ORDER);
    }

    // Stops one live session: 0, or -1 when the slot holds no live session.
    static int CrashSessionByIndex(int index) {
        Engine& e = SessionManage();
        if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(N) ||
            e.Session(index) == nullptr) {
            return -1;
        }
        const QPR_MutexGuard slot(e.SlotMutex(index));
        Base* s = e.Session(index);
        if (s != nullptr && e.SlotUser(index) != -1) {
            e.BeginStop(index);
            e.SetSlotUser(index, -1);
            s->SessionStop();
            s->SessionFini();
            e.DestroySessionByIndex(index);
            e.EndStop(index);
            e.m_useCount.fetch_sub(1);
            return 0;
        }
        return -1;
    }

    // Closes every session of one user, or of all users (and sessions still
    // starting) when user is -1.
    static int ForceCloseModuleLink(int user) {
        Engine& e = SessionManage();
        int remaining = e.m_sessionCount.load();
        for (int i = 0; i < N && remaining != 0; ++i) {
            if (e.Session(i) == nullptr || (user != -1 && e.SlotUser(i) != user)) {
                continue;
            }
            const QPR_MutexGuard slot(e.SlotMutex(i));
            Base* s = e.Session(i);
            const int owner = e.SlotUser(i);
            if (s != nullptr && (user == -1 || owner == user)) {
                e.BeginStop(i);
                e.SetSlotUser(i, -1);
                s->SessionStop();
                s->SessionFini();
                e.DestroySessionByIndex(i);
                e.EndStop(i);
                e.m_useCount.fetch_sub(1);
                --remaining;
                SDK_LOG_DBG("force close [%s][type:%u] link[%u] of user[%d]", e.m_typeName,
                            LinkType, static_cast<unsigned>(i), owner);
            }
        }
        return 0;
    }

    // Starts a session of the user: a slot, then init(session, slot) and
    // start(session) under the slot mutex, so that a force-close of the
    // slot while it is still starting waits for the start instead of
    // freeing the session under it. A failed init frees the session as it
    // is, a failed start after its SessionFini; success gives the slot to
    // the user and writes its handle.
    template <typename Init, typename Start>
    static Result StartSession(int userID, int* handle, Init&& init, Start&& start) {
        if (handle == nullptr) {
            return Fail(NET_DVR_ERR_PARAMETER);
        }
        *handle = -1;
        Engine& e = SessionManage();
        if (e.m_useCount.load() == 0) {
            return Fail(NET_DVR_ERR_CALL_ORDER);
        }
        int slot = -1;
        NETSDK_TRY(e.AllocSession(&slot));
        const QPR_MutexGuard slotLock(e.SlotMutex(slot));
        auto* s = static_cast<Impl*>(e.Session(slot));
        if (s == nullptr) {
            return Fail(NET_DVR_ERR_CALL_ORDER);
        }
        if (const Result r = init(s, slot); !r.ok()) {
            e.DestroySessionByIndex(slot);
            return r;
        }
        if (const Result r = start(s); !r.ok()) {
            s->SessionFini();
            e.DestroySessionByIndex(slot);
            return r;
        }
        e.SetSlotUser(slot, userID);
        *handle = slot;
        return kOk;
    }

    // Runs f(session) on a live session, holding a reference on its slot;
    // the result of f passes through.
    template <typename F>
    static Result WithSession(int index, F&& f) {
        NETSDK_TRY(CheckInitAndIndex(index));
        Engine& e = SessionManage();
        Base* s = e.AcquireLive(index);
        if (s == nullptr) {
            return Fail(NET_DVR_ERR_CALL_ORDER);
        }
        Result r;
        try {
            r = f(static_cast<Impl*>(s));
        } catch (...) {
            e.Release(index);
            throw;
        }
        e.Release(index);
        return r;
    }
};

}  // namespace netsdk

#endif
