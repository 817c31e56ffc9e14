/*
 * Implements the exported player calls as thin wrappers round the manager. Apart from creation, a
 * call looks up its handle through CLockHandle, which keeps the manager alive and holds its handle
 * mutex, if any, until the call returns; an unknown handle gives MP_E_HANDLE. Creation makes
 * either a plain handle, held by the live set alone, or a registered one with a mutex and a
 * registry node. Destroying a plain handle takes it out of the live set at once, while a
 * registered one is only queued and ends during a later registered creation.
 */
#include <mp/MPlayer.h>

#include <new>
#include <vector>

#include "InterfaceModule/ExportBarrier.h"
#include "InterfaceModule/HandleManager.h"

namespace mp {
namespace {

// Finds the handle among the live ones, holds it for the call and takes its
// handle mutex when it has one.
class CLockHandle {
public:
    // The live set's lock is already released when the handle mutex is waited for, so a busy
    // player does not hold up lookups of other handles.
    explicit CLockHandle(MP_HANDLE handle) : m_manager(FindLiveHandle(handle)) {
        if (m_manager && m_manager->IsValid() && m_manager->HandleMutex() != nullptr) {
            m_mutex = m_manager->HandleMutex();
            m_mutex->lock();
        }
    }
    ~CLockHandle() {
        if (m_mutex != nullptr) m_mutex->unlock();
    }
    CLockHandle(const CLockHandle&) = delete;
    CLockHandle& operator=(const CLockHandle&) = delete;

    // Validity is asked again here, since the wait for the mutex may have let another call finish
    // first. Null stands for both an unknown handle and an invalid manager.
    CMPManager* Manager() const {
        return m_manager && m_manager->IsValid() ? m_manager.get() : nullptr;
    }

private:
    std::shared_ptr<CMPManager> m_manager;  // released after the mutex
    // Borrowed from m_manager, which must therefore outlive the unlock; null means there is
    // nothing to unlock.
    CHandleMutex* m_mutex = nullptr;
};

// Takes a newly entered handle out of the live set again unless told to keep it.
class CLiveHandleGuard {
public:
    explicit CLiveHandleGuard(MP_HANDLE handle) : m_handle(handle) {}
    ~CLiveHandleGuard() {
        if (m_handle != nullptr) RemoveLiveHandle(m_handle);
    }
    CLiveHandleGuard(const CLiveHandleGuard&) = delete;
    CLiveHandleGuard& operator=(const CLiveHandleGuard&) = delete;
    void Keep() { m_handle = nullptr; }

private:
    MP_HANDLE m_handle;
};

// The action codes used here are 0 for play, 1 for pause and 2 for stop.
MP_RESULT Control(MP_HANDLE handle, int action) {
    return ExportBarrier([&]() -> MP_RESULT {
        CLockHandle lock(handle);
        CMPManager* m = lock.Manager();
        return m != nullptr ? m->PlayControl(action) : MP_E_HANDLE;
    });
}

}  // namespace
}  // namespace mp

// The exported functions below are the player's only global names.
using namespace mp;

MP_RESULT MP_CreateHandle(MP_HANDLE* handle, int threadStatus) noexcept {
    return ExportBarrier([&]() -> MP_RESULT {
        // Held for the whole creation, so the queue is emptied and the new node added as one step.
        auto registryLock = LockRegistry();
        if (handle == nullptr) return MP_E_PARA;
        *handle = nullptr;
        // Any value other than MP_THREAD_REGISTERED gives a plain handle without a mutex.
        if (threadStatus != MP_THREAD_REGISTERED) {
            // The inner catch reports a failed creation as MP_E_HANDLE; without it the barrier
            // would answer MP_E_MEMORY. The caller's handle is still null then.
            try {
                MP_HANDLE value = InsertLiveHandle(std::make_shared<CMPManager>(nullptr));
                if (value == nullptr) return MP_E_HANDLE;
                *handle = value;
            } catch (...) {
                return MP_E_HANDLE;
            }
            return MP_OK;
        }
        CSafeHandleManager* registry = EnsureRegistry();
        if (registry == nullptr) return MP_E_HANDLE;
        try {
            std::vector<CMPManager*> waiting;
            // Registered handles destroyed earlier end here. The nodes hold plain pointers, so
            // each handle value is looked up from its manager before removal.
            registry->DoDestroyHandle(&waiting);
            for (CMPManager* m : waiting)
                RemoveLiveHandle(HandleOf(m));  // ends each once no call holds it
            auto mutex = std::make_shared<CHandleMutex>();
            auto manager = std::make_shared<CMPManager>(mutex);
            // Taken before the move below empties `manager`. The registry keeps this plain pointer
            // and the live set keeps the owning one.
            CMPManager* raw = manager.get();
            MP_HANDLE value = InsertLiveHandle(std::move(manager));
            if (value == nullptr) return MP_E_HANDLE;
            // Until the registry holds it too, a failure takes the handle out again.
            CLiveHandleGuard guard(value);
            // CreateHandle can also fail by throwing; in both cases the guard removes the live
            // handle on the way out.
            if (registry->CreateHandle(raw, std::move(mutex)) == 0) return MP_E_HANDLE;
            guard.Keep();
            *handle = value;
        } catch (...) {
            return MP_E_HANDLE;
        }
        return MP_OK;
    });
}

MP_RESULT MP_DestroyHandle(MP_HANDLE handle) noexcept {
    return ExportBarrier([&]() -> MP_RESULT {
        if (handle == nullptr) return MP_E_HANDLE;
        CLockHandle lock(handle);
        CMPManager* m = lock.Manager();
        if (m == nullptr) return MP_E_HANDLE;
        // Having a handle mutex is what marks a handle as registered. The handle mutex is already
        // held when g_Mutex is taken, so code that holds g_Mutex must not wait for a handle mutex.
        if (m->HandleMutex() != nullptr) {
            auto registryLock = LockRegistry();
            if (CSafeHandleManager* registry = Registry(); registry != nullptr) {
                // This only moves the node to the waiting list; the manager stays in the live set
                // until the next registered creation. A repeated call finds no live node, changes
                // nothing and still gets MP_OK.
                registry->PrepareDestroyHandle(m);
                return MP_OK;
            }
        }
        RemoveLiveHandle(
            handle);  // the manager ends with the last call that holds it, normally this one
        return MP_OK;
    });
}

MP_RESULT MP_SetVideoEngine(MP_HANDLE handle, int engine) noexcept {
    return ExportBarrier([&]() -> MP_RESULT {
        CLockHandle lock(handle);
        CMPManager* m = lock.Manager();
        return m != nullptr ? m->SetVideoEngine(engine) : MP_E_HANDLE;
    });
}

MP_RESULT MP_SetVideoWindow(MP_HANDLE handle, void* hostView, uint32_t region,
                            uint32_t port) noexcept {
    return ExportBarrier([&]() -> MP_RESULT {
        CLockHandle lock(handle);
        CMPManager* m = lock.Manager();
        if (m == nullptr) return MP_E_HANDLE;
        // Checked after the handle, so a bad handle is reported first. Valid values run from 0 to
        // one below each limit.
        if (region >= MP_MAX_REGION || port >= MP_MAX_PORT) return MP_E_PARA;
        return m->SetVideoWindow(hostView, region, port);
    });
}

MP_RESULT MP_SetStreamMode(MP_HANDLE handle, const _MP_STREAM_PARA_* para) noexcept {
    return ExportBarrier([&]() -> MP_RESULT {
        CLockHandle lock(handle);
        // Checked before the manager, so a null `para` gives MP_E_PARA even when the handle is bad
        // too.
        if (para == nullptr) return MP_E_PARA;
        CMPManager* m = lock.Manager();
        if (m == nullptr) return MP_E_HANDLE;
        return m->SetStreamMode(para->nStreamCount, para->nStreamMode);
    });
}

MP_RESULT MP_OpenStream(MP_HANDLE handle, const _MP_STREAM_DATA_* header) noexcept {
    return ExportBarrier([&]() -> MP_RESULT {
        CLockHandle lock(handle);
        if (header == nullptr) return MP_E_PARA;
        CMPManager* m = lock.Manager();
        if (m == nullptr) return MP_E_HANDLE;
        // The manager works on a copy of the struct, so later changes to the caller's fields do
        // not reach this call. The copy is shallow: a pointer in it still leads to the caller's
        // memory.
        const _MP_STREAM_DATA_ copy = *header;
        return m->OpenStream(copy);
    });
}

MP_RESULT MP_InputData(MP_HANDLE handle, const _MP_STREAM_DATA_* block, uint32_t port) noexcept {
    return ExportBarrier([&]() -> MP_RESULT {
        CLockHandle lock(handle);
        if (block == nullptr) return MP_E_PARA;
        CMPManager* m = lock.Manager();
        if (m == nullptr) return MP_E_HANDLE;
        const _MP_STREAM_DATA_ copy = *block;
        return m->InputData(copy, port);
    });
}

MP_RESULT MP_Play(MP_HANDLE handle) noexcept {
    return Control(handle, 0);
}
MP_RESULT MP_Pause(MP_HANDLE handle) noexcept {
    return Control(handle, 1);
}
MP_RESULT MP_Stop(MP_HANDLE handle) noexcept {
    return Control(handle, 2);
}

MP_RESULT MP_Close(MP_HANDLE handle) noexcept {
    return ExportBarrier([&]() -> MP_RESULT {
        CLockHandle lock(handle);
        CMPManager* m = lock.Manager();
        return m != nullptr ? m->Close() : MP_E_HANDLE;
    });
}

MP_RESULT MP_SetVolume(MP_HANDLE handle, uint16_t volume) noexcept {
    return ExportBarrier([&]() -> MP_RESULT {
        CLockHandle lock(handle);
        CMPManager* m = lock.Manager();
        return m != nullptr ? m->SetVolume(volume) : MP_E_HANDLE;
    });
}

MP_RESULT MP_GetPictureData(MP_HANDLE handle, int format, int quality, uint8_t* buffer,
                            uint32_t* length, int reserved, uint32_t port) noexcept {
    return ExportBarrier([&]() -> MP_RESULT {
        CLockHandle lock(handle);
        // Only the length pointer is checked here; the other arguments go on to the manager as
        // given.
        if (length == nullptr) return MP_E_PARA;
        CMPManager* m = lock.Manager();
        if (m == nullptr) return MP_E_HANDLE;
        return m->GetPictureData(format, quality, buffer, length, reserved, port);
    });
}

MP_RESULT MP_GetCurrentFrameInfo(MP_HANDLE handle, _MP_FRAME_INFO_* info, uint32_t port) noexcept {
    return ExportBarrier([&]() -> MP_RESULT {
        CLockHandle lock(handle);
        if (info == nullptr) return MP_E_PARA;
        CMPManager* m = lock.Manager();
        if (m == nullptr) return MP_E_HANDLE;
        return m->GetCurrentFrameInfo(info, port);
    });
}
