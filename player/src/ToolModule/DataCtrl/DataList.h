// Fixed rings of frame nodes with a hang node that keeps the last shown frame.
#pragma once

#include <cstdint>

#include <mp/MP_ModuleInterface.h>
#include <xzcp/XZ_CrossPlatform.h>

namespace mp {

// What a picture node's second buffer starts with when a display prepared
// its pixels there: their size (0 x 0 for none), and the picture's they
// were made from; the pixels (B, G, R, A, rows top first) follow the head.
struct MP_PREPARED_HEAD {
    uint32_t width;
    uint32_t height;
    uint32_t fromWidth;
    uint32_t fromHeight;
    uint8_t reserved[48];  // the pixels start 64-byte aligned
};
static_assert(sizeof(MP_PREPARED_HEAD) == 64);

class CDataList {
public:
    CDataList() = default;
    ~CDataList() { ReleaseDataList(); }
    CDataList(const CDataList&) = delete;
    CDataList& operator=(const CDataList&) = delete;

    // Throws std::bad_alloc when memory cannot be had.
    [[nodiscard]] MP_RESULT InitDataList(uint32_t count, uint32_t bufSize, uint32_t buf2Size);
    void ReleaseDataList();

    DATA_NODE* GetSpareNode();
    int CommitWrite();
    DATA_NODE* GetNodeData();
    int CommitRead();
    DATA_NODE* GetHangDataNode();
    void ClearBufferList();
    void ClearHandNode();

    int GetDataNodeCount();   // committed frames
    int GetSpareNodeCount();  // nodes a writer may still fill
    int GetElementCount() const { return m_ringSize - 1; }
    int GetRingSize() const { return m_ringSize; }

    // Grows a node's buffer to hold `length` bytes (64-byte aligned). False when memory is short.
    static bool GrowNode(DATA_NODE* node, uint32_t length);
    // The same for the node's second buffer.
    static bool GrowSecond(DATA_NODE* node, uint32_t length);

private:
    static bool Grow(uint8_t** buf, uint32_t* cap, uint32_t length);
    int AdjustIndex(int index) const;
    static int DoExchangeNode(DATA_NODE* a, DATA_NODE* b);
    DATA_NODE* HangNode() const { return m_nodes + m_ringSize; }

    DATA_NODE* m_nodes = nullptr;
    int m_write = 0;
    int m_read = 0;
    int m_ringSize = 10;
    bool m_hangPending = true;
    xz::CXZMutex m_lock;
};

// The owner of one ring. It makes the ring at construction; when that fails
// (memory, or a buffer size of 0) it has none until the first frame makes one.
class CDataCtrl {
public:
    CDataCtrl(uint32_t count, uint32_t bufSize);
    ~CDataCtrl();
    CDataCtrl(const CDataCtrl&) = delete;
    CDataCtrl& operator=(const CDataCtrl&) = delete;

    // (Re)makes the ring: 0, MP_E_MEMORY, or the initialisation's refusal; a
    // failure leaves no ring. Never throws.
    [[nodiscard]] MP_RESULT Init();
    bool HasRing() const { return m_list != nullptr; }
    // Writes one frame into a spare node and commits it. Never throws: memory
    // that cannot be had gives MP_E_MEMORY.
    [[nodiscard]] MP_RESULT InputMainData(const uint8_t* data, uint32_t length, uint32_t type,
                                          const void* para);

    DATA_NODE* GetSpareNode() { return m_list ? m_list->GetSpareNode() : nullptr; }
    DATA_NODE* GetDataNode() { return m_list ? m_list->GetNodeData() : nullptr; }
    int CommitWrite() { return m_list ? m_list->CommitWrite() : 0; }
    int CommitRead() { return m_list ? m_list->CommitRead() : 0; }
    DATA_NODE* GetHangDataNode() { return m_list ? m_list->GetHangDataNode() : nullptr; }
    void ClearBufferList() {
        if (m_list) m_list->ClearBufferList();
    }
    void ClearHandNode() {
        if (m_list) m_list->ClearHandNode();
    }
    int GetDataNodeCount() { return m_list ? m_list->GetDataNodeCount() : -1; }
    int GetSpareNodeCount() { return m_list ? m_list->GetSpareNodeCount() : -1; }
    int GetElementCount() { return m_list ? m_list->GetElementCount() : -1; }

private:
    CDataList* m_list = nullptr;
    uint32_t m_count;
    uint32_t m_bufSize;
};

}  // namespace mp
