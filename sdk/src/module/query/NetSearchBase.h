// The base of the file and log search sessions: the long command link on
// which the device streams its answers, the result packets, the buffer
// the records wait in, and what find-next answers when nothing waits.
//
// Threads: the start, find-next and close run on the caller's thread (the
// engine holds a reference on the slot for find-next, and a close waits
// for it); the receive function runs on the link's receive thread. The two
// share the buffer and the flags without a lock: a record is copied into
// its slot before the write count moves past it (release), and the reader
// reads only below the write count (acquire).
#ifndef NET_SDK_NETSEARCHBASE_H
#define NET_SDK_NETSEARCHBASE_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/globalcontrol/Result.h"
#include "base/usercontrol/UserCtrl.h"
#include "module/ModuleSession.h"
#include "module/SessionLink.h"

namespace netsdk {

// Packet types of a search link (u32 big-endian after the frame's length).
constexpr uint32_t kSearchPacketSearching = 25;
constexpr uint32_t kSearchPacketDone = 26;
constexpr uint32_t kSearchPacketRecords = 27;

// Results of a find-next call.
constexpr int32_t kFindFound = 1000;
constexpr int32_t kFindNoFile = 1001;
constexpr int32_t kFindFinding = 1002;
constexpr int32_t kFindNoMore = 1003;
constexpr int32_t kFindException = 1004;

// The records of one search: capacity slots of recordSize bytes, written
// by the receive thread and read in order by find-next.
class SearchResultBuffer {
public:
    // One block for every slot; false when it cannot be had.
    bool Allocate(uint32_t capacity, uint32_t recordSize) noexcept;
    void Free() noexcept;
    bool Held() const noexcept { return m_block != nullptr; }
    uint32_t RecordSize() const noexcept { return m_recordSize; }

    // Writer: slots still free, the next free slot, and its publication.
    uint32_t FreeSlots() const noexcept;
    uint8_t* NextSlot() noexcept;
    void Publish() noexcept;

    // Reader: the oldest record not handed out yet (null when none), and
    // the step past it.
    uint8_t* Peek() noexcept;
    void Consume() noexcept;
    // Records written and not handed out yet.
    uint32_t Pending() const noexcept;
    // Write and read counts back to the buffer's start.
    void Rewind() noexcept;

private:
    std::unique_ptr<uint8_t[]> m_block;
    uint32_t m_capacity = 0;
    uint32_t m_recordSize = 0;
    std::atomic<uint32_t> m_write{0};
    std::atomic<uint32_t> m_read{0};
};

class CNetSearchBase : public CBaseSession<CNetSearchBase> {
public:
    // Sessions are larger than the base: each one is allocated on its own.
    static constexpr uint32_t kPoolGrowth = 0;
    static constexpr uint32_t kRequestBufLen = 1024;
    static constexpr uint32_t kRecvTickLan = 5000;
    static constexpr uint32_t kRecvTickWan = 15000;
    // Pause of a find-next call that finds nothing to hand out.
    static constexpr uint32_t kIdleSleepMs = 10;

    // linkType: the user's long-link type a started search counts.
    explicit CNetSearchBase(uint32_t linkType) : m_linkType(linkType) {}
    ~CNetSearchBase() override;
    CNetSearchBase(const CNetSearchBase&) = delete;
    CNetSearchBase& operator=(const CNetSearchBase&) = delete;

    int GetSessionUserIndex() override { return m_userID; }
    // Closes the link, resets the counters, frees the result buffer and
    // counts the long link out.
    void SessionStop() override;
    // The same for a start that failed on its way.
    void SessionFini() override;
    // Prepares the result buffer.
    virtual Result SearchInit() { return kOk; }
    // Hands out one record into out (length bytes) or tells how the search
    // stands: *result is one of 1000 to 1004. A record whose conversion
    // failed is still consumed: *result is 1000 and the result carries the
    // conversion's error.
    virtual Result SearchNext(void* out, uint32_t length, int32_t* result) = 0;
    // Keeps the user, handle and device command and copies the request.
    virtual Result InitSearchModule(int userID, int handle, uint32_t command, const void* request,
                                    uint32_t length) = 0;
    // The request body (at most kRequestBufLen bytes) and its length.
    virtual Result PackMessage(uint8_t* body, uint32_t* length) = 0;
    // count records announced by one packet, whose frame holds bytes of
    // them from records; newTotal is the records announced so far.
    virtual Result AddInfo(const uint8_t* records, uint32_t count, uint64_t newTotal,
                           uint32_t bytes) = 0;

    // What the start read of the user: the device's protocol version and
    // description.
    void SetUserData(uint32_t protocolVersion, const USER_DATA& data);
    // Opens the link, sends the request and turns delivery on.
    Result StartSearch();
    void SetLinkCounted(bool counted) { m_linkCounted = counted; }

    // The link's receive function.
    static int RecvDataCallBack(void* ctx, const void* data, uint32_t length, uint32_t status);

    uint32_t Command() const { return m_command; }
    int LinkID() const { return m_link.Load(); }
    uint32_t TimeoutLimit() const { return m_timeoutLimit.load(); }
    uint64_t Total() const { return m_total.load(); }
    // Records kept and not handed out yet.
    uint32_t Buffered() const { return m_results.Pending(); }
    // The device said it is done (packet 26), or the link failed.
    bool DeviceDone() const { return m_done.load() != 0; }
    bool LinkFailed() const { return m_linkAlive.load() == 0; }

protected:
    enum class FlagOrder { kSearchingFirst, kLinkFirst };
    // After kIdleSleepMs, the answer of a find-next that found no record.
    int32_t NoRecordResult(FlagOrder order);
    // Copies the records a packet holds into the buffer, one slot each, no
    // more than the frame holds or the buffer has room for (logged when
    // the packet announces more). partialLast: the last record may be
    // shorter than a slot (the rest of the slot stays zero).
    void KeepRecords(const uint8_t* records, uint32_t count, uint32_t bytes, bool partialLast);
    // Clears out (length bytes) and hands out the oldest record through
    // convert(record) (1000, with convert's result), or answers from the
    // flags in the given order.
    template <typename Convert>
    Result HandOut(void* out, uint32_t length, int32_t* result, FlagOrder order,
                   Convert&& convert) {
        std::memset(out, 0, length);
        if (uint8_t* rec = m_results.Peek()) {
            const Result r = convert(rec);
            m_results.Consume();
            *result = kFindFound;
            return r;
        }
        *result = NoRecordResult(order);
        return kOk;
    }
    void SetCommon(int userID, int handle, uint32_t command);
    // The result buffer for limit records of recordLen bytes, allocated
    // once; error 41 for a command the class does not know (known false)
    // or a buffer that cannot be had.
    Result PrepareResults(bool known, uint32_t limit, uint32_t recordLen);

    int m_handle = -1;
    int m_userID = -1;
    uint32_t m_command = 0;
    uint32_t m_protocolVersion = 0;
    USER_DATA m_userData{};
    // Destroyed after the destructor has closed the link, so the receive
    // thread never writes into a freed buffer.
    SearchResultBuffer m_results;

private:
    void OnPacket(const uint8_t* frame, uint32_t length);
    void CloseLink();
    // Counts the long link out again when the start counted it.
    void UncountLink();

    const uint32_t m_linkType;

    std::atomic<uint64_t> m_total{0};  // records announced
    std::atomic<uint32_t> m_searching{0};
    std::atomic<uint32_t> m_done{0};
    CSessionLink m_link;
    std::atomic<uint32_t> m_timeoutCount{0};
    std::atomic<uint32_t> m_timeoutLimit{1};
    std::atomic<uint32_t> m_linkAlive{1};
    bool m_linkCounted = false;
};

}  // namespace netsdk

#endif
