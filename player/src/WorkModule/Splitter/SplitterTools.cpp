/*
 * Shared helpers for cutting media streams: a growable aligned frame buffer, a 20-byte frame
 * header writer, calendar arithmetic for picture dates, and bookkeeping for skip bits, output pins
 * and a decryption key. The skip, pin and key functions keep no state: they work on variables the
 * caller owns and change them only when they return MP_OK. CRunningDate dates a picture by passing
 * a copy of its key date through AdvanceDateTime.
 */
#include "WorkModule/Splitter/SplitterTools.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <xzcp/XZ_CrossPlatform.h>

namespace mp {
namespace {

constexpr size_t kFirstFrameBuffer = 512u << 10;

// A century year is leap only when 400 divides it: February has 28 days in 1900 and 29 in 2000.
uint32_t DaysIn(uint32_t month, uint32_t year) {
    switch (month) {
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        case 2: {
            const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            return leap ? 29 : 28;
        }
        default:
            return 31;
    }
}

}  // namespace

CFrameBuffer::~CFrameBuffer() {
    Release();
}

void CFrameBuffer::Release() {
    XZ_Aligned_Free(m_data);
    m_data = nullptr;
    m_capacity = 0;
}

// A failed call leaves the old buffer and its capacity as they were, because the new block is
// obtained before the old one is freed. Growth moves the data, so a pointer taken from Data()
// earlier must be fetched again.
MP_RESULT CFrameBuffer::Reserve(size_t total) {
    if (total > MP_MAX_FRAME_BYTES) return MP_E_BUFFULL;
    if (total <= m_capacity) return MP_OK;
    // At least twice the room (never past the cap): a large frame arrives in
    // many small pieces (184 bytes a transport packet), and growing by each
    // one would copy the frame once a piece.
    size_t want = m_capacity == 0 && total < kFirstFrameBuffer ? kFirstFrameBuffer : total;
    // With 512 KiB held, a request for 600 KiB gives 1 MiB; with 5 MiB held, doubling stops at the
    // 8 MiB cap.
    if (m_capacity != 0)
        want = std::max(want, std::min<size_t>(2 * m_capacity, MP_MAX_FRAME_BYTES));
    auto* grown = static_cast<uint8_t*>(XZ_Aligned_Malloc(want, 64));
    if (grown == nullptr) return MP_E_MEMORY;
    // The buffer does not know how much of it is in use, so the full old capacity is carried over.
    if (m_capacity != 0) std::memcpy(grown, m_data, m_capacity);
    std::memset(grown + m_capacity, 0xFF, want - m_capacity);
    XZ_Aligned_Free(m_data);
    m_data = grown;
    m_capacity = want;
    return MP_OK;
}

// Writes 20 bytes, which the caller must have room for at `at`. Type, flags and payload length sit
// at offsets 0, 8 and 16, where CZanSplitter::CheckBlocks reads them.
void WriteFrameBlockHeader(uint8_t* at, uint16_t frameType, uint32_t codec,
                           uint32_t payloadLength) {
    uint16_t type = 0x1005;
    if (frameType == 0x1001) {
        type = 0x1003;
    } else if (frameType == 0x1003) {
        type = 0x1004;
    }
    PutLe16(at + 0, type);
    PutLe16(at + 2, 7);
    PutLe32(at + 4, 0);
    PutLe32(at + 8, codec == MP_VIDEO_H264 ? 0x15 : 0);
    at[12] = 15;
    at[13] = 2;
    at[14] = 0;
    at[15] = 0;
    PutLe32(at + 16, payloadLength);
}

void AdvanceDateTime(_XZ_SYSTEMTIME* t, int64_t ms) {
    if (ms <= 0) return;
    // Each unit keeps its remainder and carries the quotient upward: 23:59:59.900 plus 200 ms
    // totals 1100 ms, leaves 100 ms, and the carried second rolls over seconds, minutes and hours
    // into one extra day.
    uint64_t total = t->wMilliseconds + static_cast<uint64_t>(ms);
    t->wMilliseconds = static_cast<uint16_t>(total % 1000);
    total = t->wSecond + total / 1000;
    t->wSecond = static_cast<uint16_t>(total % 60);
    total = t->wMinute + total / 60;
    t->wMinute = static_cast<uint16_t>(total % 60);
    total = t->wHour + total / 60;
    t->wHour = static_cast<uint16_t>(total % 24);
    uint64_t days = total / 24;
    // Whole days, month by month (a damaged date still ends: months run 1..12).
    uint32_t year = t->wYear;
    uint32_t month = t->wMonth >= 1 && t->wMonth <= 12 ? t->wMonth : 1;
    uint64_t day = t->wDay >= 1 ? t->wDay : 1;
    day += days;
    // January 30 plus 2 days starts as day 32; taking off January's 31 leaves February 1.
    for (uint32_t len = DaysIn(month, year); day > len; len = DaysIn(month, year)) {
        day -= len;
        if (++month > 12) {
            month = 1;
            ++year;
        }
        if (year > 0xFFFF) break;
    }
    t->wYear = static_cast<uint16_t>(year);
    t->wMonth = static_cast<uint16_t>(month);
    t->wDay = static_cast<uint16_t>(day);
}

MP_RESULT SetSkipBits(uint32_t* skip, uint32_t type, uint32_t on) {
    uint32_t bit = 0;
    switch (type) {
        case 0:
            if (on != 0) *skip = 0;
            return MP_OK;
        case 1:
            bit = 0x1;
            break;
        case 2:
            bit = 0x2;
            break;
        case 3:
            bit = 0x4;
            break;
        case 5:
            bit = 0x8;
            break;
        default:
            return MP_E_SUPPORT;
    }
    *skip = on != 0 ? (*skip | bit) : (*skip & ~bit);
    return MP_OK;
}

MP_RESULT ConnectOnce(IModule* manager, uint32_t output, uint32_t codec, int32_t* connected) {
    if (*connected == static_cast<int32_t>(codec)) return MP_OK;
    const MP_RESULT rc = manager->ConnectPin(output, static_cast<uint16_t>(codec));
    // Recorded only on success, so a refused connection is tried again by the next call.
    if (rc == MP_OK) *connected = static_cast<int32_t>(codec);
    return rc;
}

MP_RESULT TakeDecryptKey(const _MP_DECRYPT_KEY_* record, uint8_t key[16], bool* hasKey) {
    if (record == nullptr) return MP_E_PARA;
    if (record->nKeyType == 0) {
        std::memset(key, 0, 16);
        *hasKey = false;
        return MP_OK;
    }
    if (record->nKeyType != 1 || record->nKeyBits != 128) return MP_E_SUPPORT;
    if (record->pKey == nullptr) return MP_E_PARA;
    std::memcpy(key, record->pKey, 16);
    *hasKey = true;
    return MP_OK;
}

_XZ_SYSTEMTIME CRunningDate::At(uint32_t timeStamp) const {
    _XZ_SYSTEMTIME t = m_key;
    // Counting from the key date each time, not from the previous picture, keeps errors from
    // adding up.
    if (timeStamp > m_keyStamp) AdvanceDateTime(&t, static_cast<int64_t>(timeStamp) - m_keyStamp);
    return t;
}

}  // namespace mp
