// The table of live player handles and the registry of registered handles.
#pragma once

#include <memory>
#include <vector>

#include "ManageModule/MPManager.h"

namespace mp {

struct HANDLE_NODE {
    CMPManager* pManager = nullptr;
    std::shared_ptr<CHandleMutex> pMutex;
    HANDLE_NODE* pPrev = nullptr;
    HANDLE_NODE* pNext = nullptr;
};

class CHandleNodeList {
public:
    void Append(HANDLE_NODE* node);
    HANDLE_NODE* TakeHead();
    void Unlink(HANDLE_NODE* node);
    HANDLE_NODE* Head() const { return m_head; }
    HANDLE_NODE* Tail() const { return m_tail; }
    uint32_t Count() const { return m_count; }

private:
    HANDLE_NODE* m_head = nullptr;
    HANDLE_NODE* m_tail = nullptr;
    uint32_t m_count = 0;
};

// Registered handles: spare nodes, live handles and handles waiting to be
// destroyed. Every call runs under g_Mutex.
class CSafeHandleManager {
public:
    int CreateHandle(CMPManager* manager, std::shared_ptr<CHandleMutex> mutex);
    void PrepareDestroyHandle(CMPManager* manager);
    // Takes the waiting handles' nodes back to the spare list and answers their managers.
    void DoDestroyHandle(std::vector<CMPManager*>* destroyed);

    const CHandleNodeList& Spare() const { return m_spare; }
    const CHandleNodeList& Live() const { return m_live; }
    const CHandleNodeList& Waiting() const { return m_waiting; }

private:
    std::vector<std::unique_ptr<HANDLE_NODE>> m_nodes;  // owns every node
    CHandleNodeList m_spare;
    CHandleNodeList m_live;
    CHandleNodeList m_waiting;
};

// The set of every handle that MP_CreateHandle gave out and that has not been
// destroyed. A handle value is a number given once per process (never a
// reused heap address), so a stale handle can never reach a newer player. A
// call finds its manager here and holds it for the call, so a handle
// destroyed on another thread ends only after the call.
std::shared_ptr<CMPManager> FindLiveHandle(MP_HANDLE handle);
// The new handle value, or null when the set cannot take it.
MP_HANDLE InsertLiveHandle(std::shared_ptr<CMPManager> manager);
std::shared_ptr<CMPManager> RemoveLiveHandle(MP_HANDLE handle);
// How many handles are live.
size_t LiveHandleCount();
// The handle value of a live manager (null when it is not live).
MP_HANDLE HandleOf(const CMPManager* manager);

// The registry (null until the first registered handle); take g_Mutex through
// LockRegistry.
CSafeHandleManager* Registry();
CSafeHandleManager* EnsureRegistry();
std::unique_lock<std::recursive_mutex> LockRegistry();

}  // namespace mp
