/*
 * Queues decoded pictures and shows them on the displays of up to MP_MAX_REGION regions. InputData
 * fills a spare node, by exchanging buffers, copying or deinterlacing, lets the displays prepare
 * their pixels and commits it; RenderData later takes one node, runs the callbacks, draws it in
 * each region that has a display and releases it. The queue is made by the first InputData, so
 * calls that need it report MP_E_STATE or MP_E_MODULE before that. Both sides work under m_lock,
 * and the callbacks run with it held, so a slow callback holds up InputData.
 */
#include "WorkModule/Renderer/VideoRenderer/VideoDisplay.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "ToolModule/ImageProcess/PictureOps.h"
#include "WorkModule/MakeOrNone.h"

namespace mp {

// The converter is optional: without one, pictures still play and GetPictureData returns
// MP_E_STATE.
CVideoDisplay::CVideoDisplay(MP_HANDLE play, uint32_t port) : m_play(play), m_port(port) {
    const MP_MODULE_FACTORIES f = GetPlayerModuleFactories();
    if (f.pfnMakeImageConverter != nullptr)
        m_image.reset(MakeOrNone([&] { return f.pfnMakeImageConverter(); }));
}

CVideoDisplay::~CVideoDisplay() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    for (Region& r : m_regions) r = Region{};
    m_queue.reset();
    m_image.reset();
    m_deinterlacer.Release();
    m_rateCB = nullptr;
}

MP_RESULT CVideoDisplay::RegisterDisplayCB(MP_DISPLAY_CB callback, void* user, uint32_t region) {
    if (region >= MP_MAX_REGION) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    m_regions[region].displayCB = callback;
    m_regions[region].displayUser = user;
    return MP_OK;
}

MP_RESULT CVideoDisplay::RegisterDrawCB(MP_DRAW_CB callback, void* user, uint32_t region,
                                        uint32_t value) {
    if (region >= MP_MAX_REGION) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    Region& r = m_regions[region];
    r.drawCB = callback;
    r.drawUser = user;
    r.drawValue = value;
    // A region without a display just keeps the callback; InitDisplay hands it over once the
    // display exists.
    if (r.display) (void)r.display->RegisterDrawCB(callback, user, region, value);
    return MP_OK;
}

MP_RESULT CVideoDisplay::RegisterInnerFrameRateCB(MP_FRAMERATE_CB callback, void* user,
                                                  uint32_t /*port*/) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    m_rateCB = callback;
    m_rateUser = user;
    return MP_OK;
}

MP_RESULT CVideoDisplay::RegisterVideoDimensionCB(MP_VIDEOSIZE_CB callback, void* user) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    m_sizeCB = callback;
    m_sizeUser = user;
    return MP_OK;
}

MP_RESULT CVideoDisplay::NotifyUseBacSample(int flag) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    m_backPlay = flag;
    return 1;
}

MP_RESULT CVideoDisplay::SetDisplayFlag(int flag) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    m_displayFlag = flag;
    return MP_OK;
}

// Takes no lock itself; SetVideoWindow calls it with m_lock held. The old display is destroyed
// before the new one is made, so its view is free again by then.
MP_RESULT CVideoDisplay::InitDisplay(void* view, uint32_t region) {
    if (region >= MP_MAX_REGION) return MP_E_PARA;
    Region& r = m_regions[region];
    r.display.reset();
    const MP_MODULE_FACTORIES f = GetPlayerModuleFactories();
    if (f.pfnMakeDisplay != nullptr)
        r.display.reset(MakeOrNone([&] { return f.pfnMakeDisplay(MP_ENGINE_OPENGLES); }));
    if (!r.display) return MP_E_MEMORY;
    (void)r.display->InitDisplay(view);
    if (r.drawCB != nullptr)
        (void)r.display->RegisterDrawCB(r.drawCB, r.drawUser, region, r.drawValue);
    return MP_OK;
}

MP_RESULT CVideoDisplay::SetVideoWindow(void* view, uint32_t region) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (region < MP_MAX_REGION) {
        m_regions[region].view = view;
        if (!m_regions[region].display) (void)InitDisplay(view, region);
    }
    return MP_OK;
}

MP_RESULT CVideoDisplay::RefreshView(void* view) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    return m_regions[0].display ? m_regions[0].display->RefreshView(view) : MP_E_STATE;
}

MP_RESULT CVideoDisplay::SetDisplayRegion(const MP_RECT* rect, uint32_t region) {
    if (region >= MP_MAX_REGION) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (rect != nullptr) {
        m_regions[region].rect = *rect;
    } else {
        m_regions[region].rect = MP_RECT{};
    }
    return MP_OK;
}

// Only sets the node count for the next queue; one that already exists keeps its size. For
// example, 1 and 2 become 3, 10 stays 10, and 0 or 51 select MP_PICTURE_QUEUE_NODES.
MP_RESULT CVideoDisplay::SetBufferValue(uint32_t kind, uint32_t value) {
    if (kind != 2) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (value >= 1 && value <= 50) {
        m_nodeCount = value < 3 ? 3 : value;
    } else {
        m_nodeCount = MP_PICTURE_QUEUE_NODES;
    }
    return MP_OK;
}

// The queue is checked before the pointer, so a null value gives MP_E_PARA only once a queue
// exists.
MP_RESULT CVideoDisplay::GetBufferValue(uint32_t kind, uint32_t* value) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (kind != 2 && kind != 3) return MP_E_PARA;
    if (!m_queue) return MP_E_STATE;
    if (value == nullptr) return MP_E_PARA;
    *value =
        static_cast<uint32_t>(kind == 2 ? m_queue->GetElementCount() : m_queue->GetDataNodeCount());
    return MP_OK;
}

MP_RESULT CVideoDisplay::ClearBuffer(uint32_t kind) {
    if (kind != 2) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (!m_queue) return MP_E_STATE;
    m_queue->ClearBufferList();
    return MP_OK;
}

MP_RESULT CVideoDisplay::ClearHandNode() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_queue) m_queue->ClearHandNode();
    return MP_OK;
}

// Drops the queue with its pictures, so the next InputData makes a new one with the current
// m_nodeCount. The displays themselves stay in their regions.
MP_RESULT CVideoDisplay::ResetModual() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    m_queue.reset();
    m_rateCB = nullptr;
    m_rateUser = nullptr;
    // With 0 here, the first picture after a new rate callback is registered gets reported: at 25
    // frames per second the difference is 40 - 0, above the limit of 5.
    m_lastPeriod = 0;
    for (Region& r : m_regions) {
        r.view = nullptr;
        r.displayCB = nullptr;
        r.displayUser = nullptr;
        r.drawCB = nullptr;
        r.drawUser = nullptr;
    }
    m_sizeCB = nullptr;
    m_sizeUser = nullptr;
    return MP_OK;
}

MP_RESULT CVideoDisplay::InputData(const uint8_t* data, uint32_t length, void* para) {
    if (para == nullptr) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    // A copy, because the flags are changed below and the sender's record must stay as it is.
    VIDEO_DISPLAY_PARA record = *static_cast<const VIDEO_DISPLAY_PARA*>(para);
    const uint32_t type = data == nullptr ? MP_NODE_EMPTY_PICTURE : MP_NODE_PICTURE;
    // The deinterlacer, the drawing surface and the snapshot converter all read
    // a whole planar 4:2:0 picture of the record's size from the node.
    if (data != nullptr && length < PictureBytes(record)) return MP_E_PARA;
    // A frame offered for keeping is kept: the node takes the sender's buffer
    // and gives its own back. Two fields are still deinterlaced into the node.
    const VIDEO_KEEPABLE_PICTURE* offer = nullptr;
    if ((record.nFlags & MP_DISPLAY_KEEPABLE) != 0) {
        // The flag is the sender's promise that para points to the larger VIDEO_KEEPABLE_PICTURE;
        // without it only the plain record may be read.
        offer = static_cast<const VIDEO_KEEPABLE_PICTURE*>(para);
        // The offered buffer must be the very one data points to, as the whole buffer changes
        // hands. Its capacity must cover the length and fit 32 bits, since the node counts its
        // capacity in 32 bits. An offer that fails this is handled as an ordinary picture and
        // copied.
        const bool keepable = data != nullptr && (record.nFlags & 1) == 0 &&
                              offer->buffer != nullptr && *offer->buffer == data &&
                              offer->capacity != nullptr && *offer->capacity >= length &&
                              *offer->capacity <= UINT32_MAX;
        if (!keepable) offer = nullptr;
        // Cleared in the queued record, as the offer's pointers are good only during this call.
        record.nFlags &= ~MP_DISPLAY_KEEPABLE;
    }
    if (!m_queue) {
        // The nodes are sized by the first input, for example 608256 bytes for 704 x 576; GrowNode
        // enlarges a node when a later picture needs more. The queue is stored in m_queue only
        // when its ring was made, so a failure leaves the next call free to try again.
        std::unique_ptr<CDataCtrl> queue(new (std::nothrow)
                                             CDataCtrl(m_nodeCount, length != 0 ? length : 1));
        if (!queue || !queue->HasRing()) return MP_E_MEMORY;
        m_queue = std::move(queue);
    }
    DATA_NODE* node = m_queue->GetSpareNode();
    if (node == nullptr) return MP_E_BUFFULL;
    // The buffer given back in exchange holds as much as the one kept.
    const auto room = offer != nullptr ? static_cast<uint32_t>(*offer->capacity) : length;
    if (!CDataList::GrowNode(node, room)) return MP_E_MEMORY;
    // Must come before Prepare, which may write a new header into the same buffer.
    ForgetPrepared(node);
    if (data != nullptr && length != 0) {
        // A frame is kept or copied; two fields are deinterlaced, or woven
        // where the deinterlacer cannot serve (below its smallest size, say).
        // The displays prepare what they show from the picture as it is made,
        // before a copy goes to the queue past the cache.
        if ((record.nFlags & 1) != 0) {
            (void)m_deinterlacer.Process(data, record.nWidth, record.nHeight, node->pBuf);
            // The finished picture exists only in the node here, so the displays can prepare only
            // after the deinterlacer has run.
            Prepare(node, node->pBuf, record);
        } else {
            Prepare(node, data, record);
            if (offer != nullptr) {
                // Buffers and capacities change places together. If the sender's buffer holds
                // 700000 bytes and the picture 608256, the node was first grown to 700000, so the
                // sender gets back no less room than it gave. From here on the data pointer refers
                // to memory that the node owns.
                std::swap(node->pBuf, *offer->buffer);
                *offer->capacity = std::exchange(node->nBufCap, room);
            } else {
                CopyPastCache(node->pBuf, data, length);
            }
        }
    }
    // RenderData tells an empty entry by this type, not by its length.
    node->nType = type;
    // An empty entry still needs a length to be committed.
    node->nDataLen = length != 0 ? length : 1;
    std::memcpy(node->para.raw, &record, sizeof(VIDEO_DISPLAY_PARA));
    // Comes last, once buffer, type, length and record are all in place; the error returns above
    // leave without committing the node.
    m_queue->CommitWrite();
    return MP_OK;
}

// Nodes are reused, so pixels prepared for an earlier picture could otherwise be handed on with
// the new one. Only the header is zeroed, not the pixels after it. A buffer too small for a header
// is left alone, as the GL display does not read one from it.
void CVideoDisplay::ForgetPrepared(DATA_NODE* node) {
    if (node->pBuf2 != nullptr && node->nBuf2Cap >= sizeof(MP_PREPARED_HEAD))
        std::memset(node->pBuf2, 0, sizeof(MP_PREPARED_HEAD));
}

void CVideoDisplay::Prepare(DATA_NODE* node, const uint8_t* picture,
                            const VIDEO_DISPLAY_PARA& record) {
    // All regions share the node's one second buffer, so the regions do not each get pixels of
    // their own.
    for (Region& r : m_regions) {
        if (r.display) r.display->PrepareFrame(node, picture, record.nWidth, record.nHeight);
    }
}

uint64_t CVideoDisplay::PictureBytes(const VIDEO_DISPLAY_PARA& para) {
    // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0 and any length would
    // pass InputData's check. For 704 x 576 the result is 608256.
    return static_cast<uint64_t>(para.nWidth) * para.nHeight * 3 / 2;
}

uint32_t CVideoDisplay::PeriodOf(float rate) {
    // No rate, a negative or a non-finite one: the usual 40 ms.
    if (!std::isfinite(rate) || rate < 0.0001f) return 40;
    // The fraction is cut off: 30 frames per second give 33 ms. The smallest rate let through,
    // 0.0001, gives about 10000000 ms, which still fits 32 bits.
    const float ms = 1000.0f / rate;
    // Above 1000 frames per second the period would round to 0.
    return ms < 1.0f ? 1 : static_cast<uint32_t>(ms);
}

// pData points into the node, not to a copy, so a display callback that needs the picture after it
// returns must copy it.
void CVideoDisplay::Describe(const DATA_NODE& node, _MP_FRAME_INFO_* info) const {
    const VIDEO_DISPLAY_PARA& p = node.para.video;
    std::memset(info, 0, sizeof(*info));
    info->nFormat = p.nType;
    info->nDataLength = node.nDataLen;
    info->nFrameNum = p.nFrameNum;
    info->nTimeStamp = p.nTimeStamp;
    info->nFramePeriod = PeriodOf(p.fFrameRate);
    info->nWidth = p.nWidth;
    info->nHeight = p.nHeight;
    info->pData = node.pBuf;
    info->stTime = p.stTime;
}

// Handles at most one queued picture per call. The region only matters when there is nothing new
// to show, where it goes to Refresh; a picture is drawn in all regions that have a display.
MP_RESULT CVideoDisplay::RenderData(uint32_t region) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (region >= MP_MAX_REGION || !m_queue) return MP_E_MODULE;
    DATA_NODE* node = m_queue->GetDataNode();
    if (node == nullptr) {
        (void)Refresh(region);
        return MP_OK;
    }
    if (node->nType == MP_NODE_EMPTY_PICTURE) {
        (void)Refresh(region);
        // An empty entry has to be released like a picture, or it would stay at the front of the
        // queue.
        m_queue->CommitRead();
        return MP_OK;
    }
    const VIDEO_DISPLAY_PARA& p = node->para.video;
    // Reported only on a change, and before the picture of the new size is drawn.
    if (p.nWidth != m_lastWidth || p.nHeight != m_lastHeight) {
        m_lastWidth = p.nWidth;
        m_lastHeight = p.nHeight;
        if (m_sizeCB != nullptr) m_sizeCB(m_play, m_sizeUser, p.nWidth, p.nHeight);
    }
    if (m_rateCB != nullptr) {
        const uint32_t period = PeriodOf(p.fFrameRate);
        // Signed, as the period can shrink. Going from 25 to 30 frames per second is 33 - 40 = -7
        // and is reported; from 25 to 24 is 41 - 40 = 1 and is not. m_lastPeriod moves only with a
        // report, so small steps add up: 40, 44, 46 is reported at 46.
        const int64_t diff = static_cast<int64_t>(period) - static_cast<int64_t>(m_lastPeriod);
        if (diff > 5 || diff < -5) {
            m_lastPeriod = period;
            m_rateCB(m_play, m_rateUser, 0, period);
        }
    }
    if (m_regions[0].displayCB != nullptr) {
        _MP_FRAME_INFO_ info;
        Describe(*node, &info);
        m_regions[0].displayCB(m_play, &info, m_regions[0].displayUser, 0);
    }
    // Drawn after the display callback, which gets the node's own buffer.
    for (Region& r : m_regions) {
        if (r.display) (void)r.display->DisplayFrame(node, &r.rect);
    }
    m_lastTimeStamp = p.nTimeStamp;
    m_lastFrameNum = p.nFrameNum;
    // Must follow the last use of p and of the node's buffer, since InputData may fill the node
    // again once it is released.
    m_queue->CommitRead();
    return MP_OK;
}

MP_RESULT CVideoDisplay::GetCurrentFrameInfo(_MP_FRAME_INFO_* info) {
    if (info == nullptr) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (!m_queue) return MP_E_STATE;
    // Reads the queue's hang node and commits nothing, so asking for the information does not use
    // up a picture.
    DATA_NODE* hang = m_queue->GetHangDataNode();
    if (hang == nullptr) return MP_E_STATE;
    Describe(*hang, info);
    return MP_OK;
}

MP_RESULT CVideoDisplay::GetPictureData(int format, int quality, uint8_t* buffer, uint32_t* length,
                                        int /*reserved*/) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (!m_queue || !m_image) return MP_E_STATE;
    DATA_NODE* hang = m_queue->GetHangDataNode();
    if (hang == nullptr) return MP_E_STATE;
    if (length == nullptr) return MP_E_PARA;
    // The snapshot is made from the node's planar picture, not from what a display shows, so it
    // has the picture's size whatever the size of the view.
    const VIDEO_DISPLAY_PARA& p = hang->para.video;
    if (format == MP_PICTURE_BMP) {
        // The length serves both ways: its value on entry is the room in the buffer, and the
        // converter gets the pointer to report through.
        return m_image->ConvertToBmp(p.nType, hang->pBuf, hang->nDataLen, p.nWidth, p.nHeight,
                                     buffer, *length, length);
    }
    if (format == MP_PICTURE_JPEG) {
        // A quality above 100 becomes 80, not 100; 100 and below go to the converter unchanged.
        const MP_RESULT q = m_image->SetJpegQuality(quality > 100 ? 80 : quality);
        const MP_RESULT j = m_image->ConvertToJpeg(p.nType, hang->pBuf, hang->nDataLen, p.nWidth,
                                                   p.nHeight, buffer, *length, length);
        return static_cast<MP_RESULT>(static_cast<uint32_t>(q) | static_cast<uint32_t>(j));
    }
    return MP_E_SUPPORT;
}

}  // namespace mp
