/*
 * Runs the part that file and log searches share: it opens a long command link, takes the device's
 * packets on the receive thread and queues their records for find-next. StartSearch sends the
 * request that the derived class packs; RecvDataCallBack then passes each data packet to OnPacket,
 * which sets flags or gives records to the derived AddInfo. KeepRecords writes them into the
 * buffer, and the caller's thread reads them or gets its answer from NoRecordResult. The buffer
 * must be prepared before the link delivers and may be freed only after the link is closed.
 */
#include "module/query/NetSearchBase.h"

#include <cstring>
#include <new>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "base/protocol/Protocol.h"
#include "base/sdklog/SdkLog.h"
#include <qpr/qpr.h>

namespace netsdk {

namespace {

// Frame: length word, packet type, and for records the count.
constexpr uint32_t kFrameTypeEnd = 8;
constexpr uint32_t kFrameRecordsAt = 12;

}  // namespace

// ------------------------------------------------------------ result buffer

bool SearchResultBuffer::Allocate(uint32_t capacity, uint32_t recordSize) noexcept {
    // Multiplied in 64 bits so that a large capacity cannot wrap to a small block; the SIZE_MAX
    // test matters where size_t has 32 bits. A zero capacity or record size is refused too.
    const uint64_t bytes = uint64_t{capacity} * recordSize;
    if (bytes == 0 || bytes > SIZE_MAX) {
        return false;
    }
    m_block.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    if (!m_block) {
        return false;
    }
    m_capacity = capacity;
    m_recordSize = recordSize;
    Rewind();
    return true;
}

void SearchResultBuffer::Free() noexcept {
    m_block.reset();
    m_capacity = 0;
    Rewind();
}

// Consuming a record does not give its slot back: the write count only grows until Rewind. The
// capacity is therefore the number of records one search can keep in total, not at one time.
uint32_t SearchResultBuffer::FreeSlots() const noexcept {
    return m_block ? m_capacity - m_write.load(std::memory_order_relaxed) : 0;
}

// Does not check for room, so the writer must have seen FreeSlots above zero first. The slot stays
// invisible to the reader until Publish.
uint8_t* SearchResultBuffer::NextSlot() noexcept {
    return m_block.get() + size_t{m_write.load(std::memory_order_relaxed)} * m_recordSize;
}

void SearchResultBuffer::Publish() noexcept {
    m_write.fetch_add(1, std::memory_order_release);
}

uint8_t* SearchResultBuffer::Peek() noexcept {
    const uint32_t r = m_read.load(std::memory_order_relaxed);
    // The acquire pairs with the release in Publish: once the new count is seen, the record's
    // bytes are visible as well.
    if (!m_block || r >= m_write.load(std::memory_order_acquire)) {
        return nullptr;
    }
    return m_block.get() + size_t{r} * m_recordSize;
}

// Call only after Peek returned a record. Otherwise the read count passes the write count and the
// unsigned difference in Pending wraps to a huge number.
void SearchResultBuffer::Consume() noexcept {
    m_read.fetch_add(1, std::memory_order_relaxed);
}

uint32_t SearchResultBuffer::Pending() const noexcept {
    return m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_relaxed);
}

void SearchResultBuffer::Rewind() noexcept {
    m_write.store(0);
    m_read.store(0);
}

// ------------------------------------------------------------ session

CNetSearchBase::~CNetSearchBase() {
    CloseLink();
}

void CNetSearchBase::SetCommon(int userID, int handle, uint32_t command) {
    m_userID = userID;
    m_handle = handle;
    m_command = command;
}

Result CNetSearchBase::PrepareResults(bool known, uint32_t limit, uint32_t recordLen) {
    if (!known) {
        SDK_LOG_DBG("[%d] Unknown command", m_handle);
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    // A block already held is reused at its old size, so a session must ask for the same limit and
    // record length each time.
    if (!m_results.Held() && !m_results.Allocate(limit, recordLen)) {
        SDK_LOG_ERR("[%d] search buffer of %u records of %u bytes failed", m_handle, limit,
                    recordLen);
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    m_results.Rewind();
    return kOk;
}

void CNetSearchBase::SetUserData(uint32_t protocolVersion, const USER_DATA& data) {
    m_protocolVersion = protocolVersion;
    m_userData = data;
}

void CNetSearchBase::CloseLink() {
    m_link.Close();
}

void CNetSearchBase::SessionStop() {
    // The link goes first, since its receive function writes into the buffer freed below.
    CloseLink();
    m_timeoutCount.store(0);
    m_linkAlive.store(1);
    m_total.store(0);
    m_results.Free();
    UncountLink();
}

void CNetSearchBase::SessionFini() {
    CloseLink();
    m_results.Free();
    UncountLink();
}

void CNetSearchBase::UncountLink() {
    // The flag lets both SessionStop and SessionFini come here: the user's count goes down once at
    // most, and not at all if the start never counted the link.
    if (m_linkCounted) {
        GetUserCtrl()->DecreaseLongLinkNumByUIDType(m_linkType, m_userID).Ignore();
        m_linkCounted = false;
    }
}

Result CNetSearchBase::StartSearch() {
    uint8_t body[kRequestBufLen];
    _SDK_NET_ENV env = SDK_NET_ENV_LAN;
    GetGlobalCtrl()->GetNetworkEnvironment(&env).Ignore();
    const uint32_t tick = env == SDK_NET_ENV_WAN ? kRecvTickWan : kRecvTickLan;
    // The total wait is expressed in receive ticks: 30000 ms on a LAN tick of 5000 gives 6
    // time-outs in a row. A wait shorter than one tick divides to 0 and is raised to 1, because
    // with a limit of 0 the test in RecvDataCallBack would hold even right after data arrived.
    const uint32_t limit = GetGlobalCtrl()->GetTimeOutDependsOnNetwork() / tick;
    m_timeoutLimit.store(limit == 0 ? 1 : limit);
    return m_link.Connect(m_userID, nullptr, [&](uint32_t* status) -> Result {
        __CONNECT_COND cond;
        NETSDK_TRY(CSessionLink::UserLinkCond(m_userID, m_command, &cond));
        int link = -1;
        NETSDK_TRY(m_link.Open(&cond, &CNetSearchBase::RecvDataCallBack, this, nullptr, &link));
        CommandAdjustRecvTimeOut(link, tick).Ignore();
        uint32_t bodyLen = 0;
        // Cleared so that bytes PackMessage does not fill are sent as zeros.
        std::memset(body, 0, sizeof body);
        NETSDK_TRY(PackMessage(body, &bodyLen));
        NETSDK_TRY(CSessionLink::Exchange(link, m_command, body, bodyLen, status));
        // Delivery is turned on last, after the request exchange has succeeded.
        CommandCallBackContrl(link, 1).Ignore();
        return kOk;
    });
}

int CNetSearchBase::RecvDataCallBack(void* ctx, const void* data, uint32_t length,
                                     uint32_t status) {
    auto* self = static_cast<CNetSearchBase*>(ctx);
    if (self == nullptr) {
        return -1;
    }
    if (status == RECV_STATUS_TIMEOUT) {
        self->m_timeoutCount.fetch_add(1);
    } else if (status == RECV_STATUS_DATA) {
        // Null data is passed as an empty frame, which OnPacket drops, but it still counts as a
        // sign of life and resets the time-outs.
        self->OnPacket(static_cast<const uint8_t*>(data), data != nullptr ? length : 0);
        self->m_timeoutCount.store(0);
    }
    // A closed link and a failed receive buffer end the search as a link
    // error does: the search then reports 1004 instead of waiting for ever.
    const bool failed = status != RECV_STATUS_DATA && status != RECV_STATUS_TIMEOUT;
    if (failed || self->m_timeoutCount.load() >= self->m_timeoutLimit.load()) {
        SDK_LOG_DBG("[%d] Search Network failed", self->m_handle);
        self->m_linkAlive.store(0);
        return -1;
    }
    return 0;
}

void CNetSearchBase::OnPacket(const uint8_t* frame, uint32_t length) {
    if (frame == nullptr || length < kFrameTypeEnd) {
        return;
    }
    switch (GetBE32(frame + 4)) {
        case kSearchPacketSearching:
            m_searching.store(1);
            break;
        case kSearchPacketDone:
            // m_done is stored after the link flag and with release, so a find-next that sees the
            // search done also sees the records and total that came before.
            m_linkAlive.store(1);
            m_done.store(1, std::memory_order_release);
            CommandEnableCallBack(m_link.Load(), 0).Ignore();
            break;
        case kSearchPacketRecords: {
            if (length < kFrameRecordsAt) {
                SDK_LOG_DBG("[%d] search packet of %u bytes holds no record count", m_handle,
                            length);
                return;
            }
            const uint32_t count = GetBE32(frame + kFrameTypeEnd);
            // Counted in 64 bits: the device's counts cannot wrap the total
            // back under the limit.
            const uint64_t total = m_total.load() + count;
            m_total.store(total);
            // The count is the device's claim, while the last argument is what the frame really
            // holds: a 212-byte frame leaves 200 bytes of records.
            AddInfo(frame + kFrameRecordsAt, count, total, length - kFrameRecordsAt).Ignore();
            break;
        }
        default:
            break;
    }
}

void CNetSearchBase::KeepRecords(const uint8_t* records, uint32_t count, uint32_t bytes,
                                 bool partialLast) {
    SearchResultBuffer& buffer = m_results;
    const uint32_t size = buffer.RecordSize();
    uint32_t kept = 0;
    for (; kept < count; ++kept) {
        const uint64_t at = uint64_t{kept} * size;
        // The order of the tests matters: at < bytes must hold before bytes - at is computed. With
        // 100-byte slots, 250 bytes and 3 announced records, two are kept, or three with
        // partialLast, the third being 50 bytes plus 50 zeros.
        if (at >= bytes || (!partialLast && bytes - at < size) || buffer.FreeSlots() == 0) {
            break;
        }
        const uint32_t n = bytes - at < size ? static_cast<uint32_t>(bytes - at) : size;
        uint8_t* slot = buffer.NextSlot();
        std::memcpy(slot, records + at, n);
        std::memset(slot + n, 0, size - n);
        buffer.Publish();
    }
    if (kept < count) {
        SDK_LOG_DBG("[%d] search packet announces %u records, %u kept (%u bytes)", m_handle, count,
                    kept, bytes);
    }
}

int32_t CNetSearchBase::NoRecordResult(FlagOrder order) {
    // Slows down callers that poll find-next in a loop.
    QPR_Sleep(kIdleSleepMs);
    if (order == FlagOrder::kLinkFirst && m_linkAlive.load() == 0) {
        return kFindException;
    }
    // The exchange makes each searching notice count once. If the search is already done, this
    // call still answers 1002 and the next one goes on to the done test.
    if (m_searching.exchange(0) != 0) {
        return kFindFinding;
    }
    if (m_done.load(std::memory_order_acquire) != 0) {
        if (m_total.load() == 0) {
            return kFindNoFile;
        }
        // The total counts announced records, even those not kept, so 1001 means the device
        // announced none. A record can arrive between the caller's Peek and this test; 1002 then
        // makes the caller come back for it.
        return m_results.Pending() == 0 ? kFindNoMore : kFindFinding;
    }
    if (m_linkAlive.load() == 0) {
        return kFindException;
    }
    return kFindFinding;
}

}  // namespace netsdk
