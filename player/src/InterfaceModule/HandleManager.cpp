/*
 * Keeps two records of players: a map from handle value to shared manager, which keeps the
 * managers alive, and a registry whose nodes merely point at them. A registry node goes from spare
 * to live to waiting and back to spare, so nodes are reused rather than freed. The map functions
 * take g_liveLock themselves, while callers must hold g_Mutex, through LockRegistry, around
 * registry work.
 */
#include "InterfaceModule/HandleManager.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace mp {

namespace {
std::mutex g_liveLock;
uintptr_t g_nextHandle = 0;  // under g_liveLock
using LiveMap = std::unordered_map<uintptr_t, std::shared_ptr<CMPManager>>;
LiveMap& LiveSet() {
    static auto* set = new LiveMap;  // lives to process end
    return *set;
}
// Handle values step by 16 from 0x10000 so that they look like no small integer.
constexpr uintptr_t kHandleBase = 0x10000;
constexpr uintptr_t kHandleStep = 16;
}  // namespace

// The node must be in no list at this point, since both its links are overwritten.
void CHandleNodeList::Append(HANDLE_NODE* node) {
    node->pNext = nullptr;
    if (m_tail == nullptr) {
        node->pPrev = nullptr;
        m_head = m_tail = node;
    } else {
        node->pPrev = m_tail;
        m_tail->pNext = node;
        m_tail = node;
    }
    ++m_count;
}

HANDLE_NODE* CHandleNodeList::TakeHead() {
    HANDLE_NODE* node = m_head;
    if (node == nullptr) return nullptr;
    Unlink(node);
    return node;
}

// The node must be in this list, because the count drops whatever its links say. Its links are
// cleared, so a loop over the list has to stop or read pNext beforehand.
void CHandleNodeList::Unlink(HANDLE_NODE* node) {
    if (node->pPrev != nullptr) node->pPrev->pNext = node->pNext;
    if (node->pNext != nullptr) node->pNext->pPrev = node->pPrev;
    if (m_head == node) m_head = node->pNext;
    if (m_tail == node) m_tail = node->pPrev;
    node->pPrev = node->pNext = nullptr;
    --m_count;
}

// Memory is asked for before m_live changes, so a throw here leaves the lists as they were.
int CSafeHandleManager::CreateHandle(CMPManager* manager, std::shared_ptr<CHandleMutex> mutex) {
    HANDLE_NODE* node = m_spare.TakeHead();
    if (node == nullptr) {
        m_nodes.push_back(std::make_unique<HANDLE_NODE>());
        node = m_nodes.back().get();
    }
    node->pManager = manager;
    node->pMutex = std::move(mutex);
    m_live.Append(node);
    return 1;
}

void CSafeHandleManager::PrepareDestroyHandle(CMPManager* manager) {
    for (HANDLE_NODE* n = m_live.Head(); n != nullptr; n = n->pNext) {
        if (n->pManager == manager) {
            m_live.Unlink(n);
            m_waiting.Append(n);
            return;
        }
    }
}

void CSafeHandleManager::DoDestroyHandle(std::vector<CMPManager*>* destroyed) {
    // Room first, so that no node is lost half way when memory is short.
    destroyed->reserve(destroyed->size() + m_waiting.Count());
    for (uint32_t count = m_waiting.Count(); count > 0; --count) {
        HANDLE_NODE* n = m_waiting.TakeHead();
        // The pointer stays usable because the live map still holds the manager; the caller ends
        // it by removing it there.
        destroyed->push_back(n->pManager);
        n->pManager = nullptr;
        n->pMutex.reset();
        m_spare.Append(n);
    }
}

namespace {
std::recursive_mutex
    g_Mutex;  // guards the registry and the creation and destruction of registered handles
CSafeHandleManager* g_registry = nullptr;
}  // namespace

CSafeHandleManager* Registry() {
    return g_registry;
}
std::unique_lock<std::recursive_mutex> LockRegistry() {
    return std::unique_lock<std::recursive_mutex>(g_Mutex);
}

// A failed allocation leaves g_registry null, so a later call tries again.
CSafeHandleManager* EnsureRegistry() {
    if (g_registry == nullptr)
        g_registry = new (std::nothrow) CSafeHandleManager;  // lives to process end
    return g_registry;
}

std::shared_ptr<CMPManager> FindLiveHandle(MP_HANDLE handle) {
    if (handle == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_liveLock);
    auto& set = LiveSet();
    auto it = set.find(reinterpret_cast<uintptr_t>(handle));
    return it != set.end() ? it->second : nullptr;
}

MP_HANDLE InsertLiveHandle(std::shared_ptr<CMPManager> manager) {
    std::lock_guard<std::mutex> lock(g_liveLock);
    const uintptr_t value = kHandleBase + kHandleStep * g_nextHandle;
    if (!LiveSet().emplace(value, std::move(manager)).second) return nullptr;
    // The number advances only after a successful insert, so a throw uses none up. The first
    // values are 0x10000, 0x10010 and 0x10020.
    ++g_nextHandle;
    return reinterpret_cast<MP_HANDLE>(value);
}

std::shared_ptr<CMPManager> RemoveLiveHandle(MP_HANDLE handle) {
    std::lock_guard<std::mutex> lock(g_liveLock);
    auto& set = LiveSet();
    auto it = set.find(reinterpret_cast<uintptr_t>(handle));
    if (it == set.end()) return nullptr;
    // Moved out so that, if this is the last reference, the manager is destroyed after g_liveLock
    // is released.
    std::shared_ptr<CMPManager> m = std::move(it->second);
    set.erase(it);
    return m;
}

size_t LiveHandleCount() {
    std::lock_guard<std::mutex> lock(g_liveLock);
    return LiveSet().size();
}

// Registry nodes know the manager but not its handle value, hence this linear search.
MP_HANDLE HandleOf(const CMPManager* manager) {
    std::lock_guard<std::mutex> lock(g_liveLock);
    for (const auto& [value, m] : LiveSet()) {
        if (m.get() == manager) return reinterpret_cast<MP_HANDLE>(value);
    }
    return nullptr;
}

}  // namespace mp
