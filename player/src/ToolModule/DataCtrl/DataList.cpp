/*
 * Passes blocks from a writer to a reader through a ring of reusable nodes, and keeps the last
 * picture read so it can be shown again. The writer takes GetSpareNode, fills it and calls
 * CommitWrite; the reader takes GetNodeData, uses it and calls CommitRead. A node just read stays
 * intact behind m_read until the next read, and GetHangDataNode can swap it into a node outside
 * the ring. CDataCtrl owns such a list and does the writer's steps in one call.
 */
#include "ToolModule/DataCtrl/DataList.h"

#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace mp {

namespace {
constexpr size_t kAlign = 64;
}

MP_RESULT CDataList::InitDataList(uint32_t count, uint32_t bufSize, uint32_t buf2Size) {
    ReleaseDataList();
    if (bufSize == 0) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    // One ring slot always stays free, so a count of 5 gives a ring of 6. A count outside 1 to 119
    // gives a ring of 10, which holds 9 blocks.
    m_ringSize = (count >= 1 && count <= 119) ? static_cast<int>(count) + 1 : 10;
    // One node more than the ring is made, beyond the indices that AdjustIndex returns.
    const size_t total = static_cast<size_t>(m_ringSize + 1);
    auto* nodes = static_cast<DATA_NODE*>(XZ_Aligned_Malloc(total * sizeof(DATA_NODE), kAlign));
    if (nodes == nullptr) {
        m_ringSize = 10;
        throw std::bad_alloc();
    }
    // Zeroed before any buffer is made, so that if an allocation below throws, ReleaseDataList
    // finds null pointers in the nodes not yet reached.
    std::memset(nodes, 0, total * sizeof(DATA_NODE));
    m_nodes = nodes;
    for (size_t i = 0; i < total; ++i) {
        DATA_NODE& n = m_nodes[i];
        n.pBuf = static_cast<uint8_t*>(XZ_Aligned_Malloc(bufSize, kAlign));
        if (n.pBuf == nullptr) throw std::bad_alloc();
        n.nBufCap = bufSize;
        if (buf2Size != 0) {
            n.pBuf2 = static_cast<uint8_t*>(XZ_Aligned_Malloc(buf2Size, kAlign));
            if (n.pBuf2 == nullptr) throw std::bad_alloc();
            n.nBuf2Cap = buf2Size;
        }
    }
    m_write = 0;
    m_read = 0;
    m_hangPending = true;
    return MP_OK;
}

void CDataList::ReleaseDataList() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_nodes != nullptr) {
        const int total = m_ringSize + 1;
        for (int i = 0; i < total; ++i) {
            XZ_Aligned_Free(m_nodes[i].pBuf);
            XZ_Aligned_Free(m_nodes[i].pBuf2);
        }
        std::memset(m_nodes, 0, static_cast<size_t>(total) * sizeof(DATA_NODE));
        XZ_Aligned_Free(m_nodes);
        m_nodes = nullptr;
    }
    m_ringSize = 10;
    m_write = 0;
    m_read = 0;
}

// Wraps a single step past either end: in a ring of 6, -1 becomes 5 and 6 becomes 0.
int CDataList::AdjustIndex(int index) const {
    if (index < 0) return m_ringSize - 1;
    if (index > m_ringSize - 1) return 0;
    return index;
}

DATA_NODE* CDataList::GetSpareNode() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_nodes == nullptr) return nullptr;
    // Full when the next write index would meet m_read. The node just behind m_read is thus never
    // handed out, which protects the last one read.
    if (AdjustIndex(m_write + 1) == m_read) return nullptr;
    return &m_nodes[m_write];
}

// Call it only after filling a node from GetSpareNode, as the test for a full ring is made there.
// A node without data is not committed.
int CDataList::CommitWrite() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_nodes == nullptr) return 0;
    const DATA_NODE& n = m_nodes[m_write];
    if (n.pBuf == nullptr || n.nDataLen == 0) return 0;
    m_write = AdjustIndex(m_write + 1);
    return 1;
}

// Only looks at the oldest node; it stays in the ring until CommitRead.
DATA_NODE* CDataList::GetNodeData() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_nodes == nullptr || m_read == m_write) return nullptr;
    DATA_NODE* n = &m_nodes[m_read];
    return n->nDataLen != 0 ? n : nullptr;
}

int CDataList::CommitRead() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_nodes == nullptr || m_read == m_write) return 0;  // nothing was read
    if (m_nodes[m_read].nType == MP_NODE_EMPTY_PICTURE) {
        // An empty picture must not replace the last real one, so that one is moved to safety
        // before the node behind is cleared below.
        GetHangDataNode();
    } else {
        m_hangPending = true;
    }
    // Clears the node read before this one. The node being committed now keeps its data and
    // becomes the one behind m_read.
    m_nodes[AdjustIndex(m_read - 1)].nDataLen = 0;
    m_read = AdjustIndex(m_read + 1);
    return 1;
}

int CDataList::DoExchangeNode(DATA_NODE* a, DATA_NODE* b) {
    if (a->pBuf == nullptr || b->pBuf == nullptr) return 0;
    // Swaps whole nodes with their buffer pointers and capacities, so no picture bytes are copied
    // and each buffer keeps a single owner.
    std::swap(*a, *b);
    return 1;
}

// CommitRead and ClearBufferList call this while holding m_lock, so the lock has to be recursive.
DATA_NODE* CDataList::GetHangDataNode() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_nodes == nullptr) return nullptr;
    // Pending means a newer picture may sit behind m_read. After the swap the flag is cleared, so
    // repeated calls return the same kept node until another picture is read.
    if (m_hangPending) {
        DATA_NODE* behind = &m_nodes[AdjustIndex(m_read - 1)];
        if (behind->nDataLen == 0 || behind->nType == MP_NODE_EMPTY_PICTURE) return nullptr;
        if (DoExchangeNode(behind, HangNode()) == 0) return nullptr;
        m_hangPending = false;
    }
    DATA_NODE* hang = HangNode();
    return hang->nDataLen != 0 ? hang : nullptr;
}

void CDataList::ClearBufferList() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_nodes == nullptr) return;
    // Saves the last picture first, because the loop below clears every node of the ring.
    GetHangDataNode();
    m_write = m_read;
    for (int i = 0; i < m_ringSize; ++i) m_nodes[i].nDataLen = 0;
}

void CDataList::ClearHandNode() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_nodes == nullptr) return;
    DATA_NODE* hang = HangNode();
    hang->nDataLen = 0;
    std::memset(&hang->para, 0, sizeof(hang->para));
}

int CDataList::GetDataNodeCount() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_nodes == nullptr) return 0;
    // The difference goes negative once the writer has wrapped: in a ring of 6, write 1 and read 4
    // give -3, so 3 nodes.
    int n = m_write - m_read;
    if (n < 0) n += m_ringSize;
    return n;
}

int CDataList::GetSpareNodeCount() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_nodes == nullptr) return 0;
    // The extra 1 is the slot kept free: in a ring of 6, read 4 and write 1 give 2 spare, and an
    // empty ring gives 5.
    int n = m_read - m_write - 1;
    if (m_read <= m_write) n += m_ringSize;
    return n;
}

bool CDataList::GrowNode(DATA_NODE* node, uint32_t length) {
    return Grow(&node->pBuf, &node->nBufCap, length);
}

bool CDataList::GrowSecond(DATA_NODE* node, uint32_t length) {
    return Grow(&node->pBuf2, &node->nBuf2Cap, length);
}

bool CDataList::Grow(uint8_t** buf, uint32_t* cap, uint32_t length) {
    if (*buf != nullptr && *cap >= length) return true;
    // The old bytes are dropped, not carried over, so grow a node before filling it. On failure
    // the buffer is null and its capacity 0.
    XZ_Aligned_Free(*buf);
    *buf = static_cast<uint8_t*>(XZ_Aligned_Malloc(length, kAlign));
    *cap = *buf != nullptr ? length : 0;
    return *buf != nullptr;
}

CDataCtrl::CDataCtrl(uint32_t count, uint32_t bufSize) : m_count(count), m_bufSize(bufSize) {
    (void)Init();
}

CDataCtrl::~CDataCtrl() {
    delete m_list;
}

MP_RESULT CDataCtrl::Init() {
    delete m_list;
    m_list = new (std::nothrow) CDataList;
    if (m_list == nullptr) return MP_E_MEMORY;
    MP_RESULT rc = MP_E_MEMORY;
    try {
        // InitDataList throws when memory runs out; it is caught here so that callers see only a
        // result code and a null list.
        rc = m_list->InitDataList(m_count, m_bufSize, 0);
    } catch (const std::bad_alloc&) {
        rc = MP_E_MEMORY;
    }
    if (rc != MP_OK) {
        delete m_list;  // frees whatever part of the ring was made
        m_list = nullptr;
    }
    return rc;
}

MP_RESULT CDataCtrl::InputMainData(const uint8_t* data, uint32_t length, uint32_t type,
                                   const void* para) {
    // If the ring could not be made earlier, it is tried again with buffers of this block's size.
    if (m_list == nullptr) {
        m_bufSize = length;
        if (Init() != MP_OK) return MP_E_MEMORY;
    }
    if (length == 0) return MP_E_PARA;
    // The node is filled outside the list's lock, so only one thread may write at a time; two
    // would get the same node.
    DATA_NODE* node = m_list->GetSpareNode();
    if (node == nullptr) return MP_E_BUFFULL;
    if (!CDataList::GrowNode(node, length)) return MP_E_MEMORY;
    // Null data still commits a node of this length, with the buffer's bytes left as they were.
    if (data != nullptr) std::memcpy(node->pBuf, data, length);
    node->nType = type;
    node->nDataLen = length;
    // The caller's `para` must have at least 20 readable bytes for sound and 48 for any other
    // type.
    if (para != nullptr) std::memcpy(node->para.raw, para, type == MP_NODE_SOUND ? 20 : 48);
    m_list->CommitWrite();
    return MP_OK;
}

}  // namespace mp
