#include "ManageModule/MPManager.h"

#include <chrono>
#include <new>

namespace mp {

namespace {

// How long a read thread waits for a reason at most: sound is taken by the
// output device at its own pace, which tells nobody; the rest only backs up
// the reasons.
constexpr int kSoundWaitMs = 5;
constexpr int kIdleWaitMs = 100;
// A step that did something without taking bytes pauses this long before
// the next, as the loop always did.
constexpr int kBusyWaitMs = 1;

}  // namespace

CMPManager::CMPManager(std::shared_ptr<CHandleMutex> handleMutex)
    : m_handleMutex(std::move(handleMutex)) {
    m_source = std::make_unique<CSource>();
    m_splitter = std::make_unique<CSplitter>();
    m_decoder = std::make_unique<CDecoder>();
    m_renderer = std::make_unique<CRenderer>(this, &CMPManager::TimePerFrameReport, this);
    (void)m_source->SetNextModule(m_splitter.get());
    (void)m_splitter->SetNextModule(m_decoder.get());
    (void)m_decoder->SetNextModule(m_renderer.get());
    m_decoder->SetPlayHandle(this);  // the decode callback's play handle
    m_check.store(MP_CHECK_BYTE, std::memory_order_release);
}

CMPManager::~CMPManager() {
    m_check.store(0, std::memory_order_release);
    (void)Close();
    DestroyTimer();
    m_renderer.reset();
    if (m_decoder) (void)m_decoder->SetNextModule(nullptr);
    m_decoder.reset();
    if (m_splitter) (void)m_splitter->SetNextModule(nullptr);
    m_splitter.reset();
    if (m_source) (void)m_source->SetNextModule(nullptr);
    m_source.reset();
}

MP_RESULT CMPManager::SetStreamMode(uint32_t streamCount, uint32_t mode) {
    if (mode > 1) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_ctrl);
    m_streamCount = streamCount;
    m_streamModeFlag = mode;
    return MP_OK;
}

MP_RESULT CMPManager::OpenStream(const _MP_STREAM_DATA_& header) {
    std::lock_guard<xz::CXZMutex> lock(m_ctrl);
    if (!m_closed) (void)Close();
    if (!m_source) return MP_E_MODULE;
    m_openMode = m_streamModeFlag;
    // Read threads above the room the manager has are cut to that room.
    m_readThreadsToRun = m_streamCount > MP_MAX_READ_THREADS ? MP_MAX_READ_THREADS : m_streamCount;
    if (m_renderer) (void)m_renderer->SetInnerFrameRateCB(m_streamCount);
    m_closed = false;
    uint32_t threads = m_readThreadsToRun;
    const MP_RESULT rc = m_source->OpenStream(&header, &threads);
    m_readThreadsToRun = threads > MP_MAX_READ_THREADS ? MP_MAX_READ_THREADS : threads;
    return rc;
}

MP_RESULT CMPManager::InputData(const _MP_STREAM_DATA_& block, uint32_t port) {
    if (!m_source) return MP_E_MODULE;
    const MP_RESULT rc = m_source->InputData(&block, port);
    // A read thread waiting for the rest of a packet is woken once it is
    // all there, not for every piece of it.
    const uint32_t wanted = m_bytesWanted.load(std::memory_order_acquire);
    if (rc == MP_OK && (wanted == 0 || Unread() >= wanted)) Wake(kWakeData);
    return rc;
}

MP_RESULT CMPManager::PlayControl(int action) {
    std::lock_guard<xz::CXZMutex> lock(m_ctrl);
    MP_RESULT rc = MP_E_SUPPORT;
    switch (action) {
        case 0:
            rc = Play();
            break;
        case 1:
            rc = Pause();
            break;
        case 2:
            rc = Stop();
            break;
        default:
            return MP_E_SUPPORT;
    }
    Wake(kWakeControl);
    return rc;
}

void CMPManager::Wake(uint32_t reasons) {
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(m_wakeLock);
        m_wakeReasons |= reasons;
        waiting = (m_waitingFor & reasons) != 0;
    }
    if (waiting) m_wakeCond.notify_all();
}

uint32_t CMPManager::Unread() const {
    CCycleBuf* buf = m_source ? m_source->PeekCycleBuf(0) : nullptr;
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    if (buf != nullptr) buf->GetData(&data, &n);
    return n;
}

void CMPManager::ClearWakes() {
    std::lock_guard<std::mutex> lock(m_wakeLock);
    m_wakeReasons = 0;
}

void CMPManager::WaitForWake(uint32_t reasons, int milliseconds) {
    std::unique_lock<std::mutex> lock(m_wakeLock);
    m_waitingFor |= reasons;
    m_wakeCond.wait_for(lock, std::chrono::milliseconds(milliseconds),
                        [&] { return (m_wakeReasons & reasons) != 0; });
    m_waitingFor = 0;
}

void CMPManager::SetSpeedOne() {
    m_speed.store(1, std::memory_order_release);
    if (m_renderer) (void)m_renderer->SetSoundMute(0);
}

MP_RESULT CMPManager::Play() {
    switch (m_state.load(std::memory_order_acquire)) {
        case MP_STATE_CLOSED:
            if (m_readThreadsToRun == 0) return MP_E_MODULE;
            [[fallthrough]];
        case MP_STATE_STOPPED: {
            const MP_RESULT timer = CreateTimer();
            if (timer != MP_OK) return timer;  // play does not start without its display ticks
            m_state.store(MP_STATE_PLAYING, std::memory_order_release);
            SetSpeedOne();
            m_displayEnabled.store(true, std::memory_order_release);
            m_endNotified.store(false, std::memory_order_release);
            m_work.store(true, std::memory_order_release);
            for (uint32_t i = 0; i < m_readThreadsToRun; ++i) {
                m_readThreads[i] = XZ_CreateThread(nullptr, &CMPManager::ReadThreadMain, this);
                if (m_readThreads[i] == nullptr) {
                    // Undo the start so that the handle is stopped, not half playing.
                    m_state.store(MP_STATE_STOPPED, std::memory_order_release);
                    DestroyTimer();
                    StopReadThreads();
                    m_displayEnabled.store(false, std::memory_order_release);
                    return MP_E_MEMORY;
                }
            }
            return MP_OK;
        }
        case MP_STATE_PLAYING:
            SetSpeedOne();
            return MP_OK;
        case MP_STATE_PAUSED:
            m_displayEnabled.store(true, std::memory_order_release);
            m_state.store(m_savedState, std::memory_order_release);
            if (m_speed.load(std::memory_order_acquire) == 1 && m_renderer)
                (void)m_renderer->SetSoundMute(0);
            return MP_OK;
        default:
            return MP_E_SUPPORT;
    }
}

MP_RESULT CMPManager::Pause() {
    if (m_state.load(std::memory_order_acquire) != MP_STATE_PLAYING) return MP_E_STATE;
    m_savedState = MP_STATE_PLAYING;
    m_displayEnabled.store(false, std::memory_order_release);
    m_endNotified.store(false, std::memory_order_release);
    if (m_renderer) (void)m_renderer->SetSoundMute(1);
    m_state.store(MP_STATE_PAUSED, std::memory_order_release);
    return MP_OK;
}

void CMPManager::StopReadThreads() {
    Wake(kWakeControl);
    for (void*& t : m_readThreads) {
        if (t == nullptr) continue;
        XZ_WaitForThreadEnd(t);
        XZ_DestroyThread(t);
        t = nullptr;
    }
    m_work.store(false, std::memory_order_release);
}

MP_RESULT CMPManager::Stop() {
    SetSpeedOne();
    const int state = m_state.load(std::memory_order_acquire);
    if (state != MP_STATE_PLAYING && state != MP_STATE_PAUSED) return MP_E_STATE;
    m_state.store(MP_STATE_STOPPED, std::memory_order_release);
    DestroyTimer();
    m_displayEnabled.store(false, std::memory_order_release);
    if (m_renderer) (void)m_renderer->SetSoundMute(1);
    StopReadThreads();
    (void)ClearBuffer();
    if (!m_source) return MP_E_MODULE;
    (void)m_source->SetPosition(0,
                                0);  // the stream source cannot seek; the refusal changes nothing
    m_savedState = MP_STATE_CLOSED;
    return MP_OK;
}

MP_RESULT CMPManager::ClearBuffer() {
    for (uint32_t port = 0; port < MP_MAX_PORT; ++port) {
        if (m_source) (void)m_source->ClearBuffer(port);
    }
    if (m_splitter) (void)m_splitter->ResetSplit();
    for (uint32_t port = 0; port < MP_MAX_PORT; ++port) {
        if (m_decoder) (void)m_decoder->ResetDecode(port);
        if (m_renderer) {
            (void)m_renderer->ClearBuffer(2, port);
            (void)m_renderer->ClearBuffer(4, port);
        }
    }
    return MP_OK;
}

MP_RESULT CMPManager::Close() {
    std::lock_guard<xz::CXZMutex> lock(m_ctrl);
    const int state = m_state.load(std::memory_order_acquire);
    if (state == MP_STATE_PLAYING || state == MP_STATE_PAUSED) (void)Stop();
    m_readThreadsToRun = 0;
    for (uint32_t port = 0; port < MP_MAX_PORT; ++port) {
        if (m_renderer) (void)m_renderer->ResetModule(port);
        if (m_decoder) (void)m_decoder->ResetModule(port);
        if (m_splitter) (void)m_splitter->ResetModule(port);
        if (m_source) (void)m_source->ResetModule(port);
    }
    if (m_source) (void)m_source->Close();
    if (m_splitter) (void)m_splitter->Close();
    if (m_decoder) (void)m_decoder->Close();
    if (m_renderer) (void)m_renderer->Close();
    m_state.store(MP_STATE_CLOSED, std::memory_order_release);
    m_closed = true;
    return MP_OK;
}

MP_RESULT CMPManager::SetVolume(uint16_t volume) {
    if (!m_renderer) return MP_E_MODULE;
    bool silenced = false;
    const MP_RESULT rc = m_renderer->SetVolume(volume, &silenced);
    // Sound played at volume 0 is not decoded until a volume is set again.
    if (m_decoder) m_decoder->SetSoundHeard(!silenced);
    return rc;
}

MP_RESULT CMPManager::SetVideoWindow(void* view, uint32_t region, uint32_t port) {
    return m_renderer ? m_renderer->SetVideoWindow(view, region, port) : MP_E_MODULE;
}

MP_RESULT CMPManager::SetVideoEngine(int engine) {
    return m_renderer ? m_renderer->SetVideoEngine(engine) : MP_E_MODULE;
}

MP_RESULT CMPManager::GetPictureData(int format, int quality, uint8_t* buffer, uint32_t* length,
                                     int reserved, uint32_t port) {
    return m_renderer ? m_renderer->GetPictureData(format, quality, buffer, length, reserved, port)
                      : MP_E_MODULE;
}

MP_RESULT CMPManager::GetCurrentFrameInfo(_MP_FRAME_INFO_* info, uint32_t port) {
    if (!m_renderer || !m_source) return MP_E_MODULE;
    if (m_renderer->GetCurrentFrameInfo(info, port) == MP_OK) return MP_OK;
    info->nWidth = 352;
    info->nHeight = 288;
    uint32_t w = 0;
    uint32_t h = 0;
    return m_source->GetVideoResolution(&w, &h, port);
}

MP_RESULT CMPManager::CreateTimer() {
    DestroyTimer();
    if (m_timerType != TIMER_PRECISION_NORMAL && m_timerType != TIMER_PRECISION_HIGH)
        return MP_E_SUPPORT;
    const uint32_t interval = m_openMode == 0 ? 20 : m_interval.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lock(m_timerLock);
    m_timer = XZ_CreateTimer(TIMER_PRECISION_NORMAL, interval, &CMPManager::DisplayTick, this);
    return m_timer != nullptr ? MP_OK : MP_E_MEMORY;
}

void CMPManager::DestroyTimer() {
    void* timer = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_timerLock);
        timer = m_timer;
        m_timer = nullptr;
    }
    // Waits for a tick in progress; the tick may itself be waiting for m_timerLock.
    if (timer != nullptr) XZ_DestroyTimer(timer);
}

bool CMPManager::HasTimer() {
    std::lock_guard<std::mutex> lock(m_timerLock);
    return m_timer != nullptr;
}

MP_RESULT CMPManager::TimePerFrameReport(void* self, uint32_t periodMs) {
    return static_cast<CMPManager*>(self)->SetTimePerFrame(periodMs);
}

MP_RESULT CMPManager::SetTimePerFrame(uint32_t periodMs) {
    // A period of 0 would leave the display timer no wait at all.
    if (periodMs == 0) periodMs = 1;
    if (periodMs == m_timePerFrame.load(std::memory_order_acquire)) return MP_OK;
    m_timePerFrame.store(periodMs, std::memory_order_release);
    const uint32_t speed = m_speed.load(std::memory_order_acquire);
    uint32_t interval = periodMs / (speed != 0 ? speed : 1);
    if (interval == 0) interval = 1;
    m_interval.store(interval, std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_timerLock);
    if (m_timer != nullptr) XZ_ChangeInterval(m_timer, interval);
    return MP_OK;
}

void CMPManager::DisplayTick(void* self) {
    auto* me = static_cast<CMPManager*>(self);
    if (me->m_displayEnabled.load(std::memory_order_acquire)) {
        // A picture taken leaves room for one the decoder may hold. The
        // port may be busy (a picture going into the queue): a pause that
        // came meanwhile has the last word, so that the picture a paused
        // player reports is the one it keeps showing.
        if (me->m_renderer->RenderData(0, 0, &me->m_displayEnabled) == MP_OK) me->Wake(kWakeRoom);
    } else {
        (void)me->m_renderer->Refresh(0, 0);
    }
}

void* CMPManager::ReadThreadMain(void* self) {
    static_cast<CMPManager*>(self)->ReadLoop();
    return nullptr;
}

// The read loop: one step after another while steps do something; a step
// that could do nothing (no bytes, outputs full, the end reached, paused)
// waits for what would let the next one do something.
void CMPManager::ReadLoop() {
    MP_RESULT prev = MP_OK;
    for (;;) {
        const int state = m_state.load(std::memory_order_acquire);
        if (state == MP_STATE_STOPPED) break;
        if (state != MP_STATE_PAUSED && !m_work.load(std::memory_order_acquire)) {
            WaitForWake(kWakeControl, kIdleWaitMs);
            ClearWakes();
            continue;
        }
        if (!m_decoder || !m_renderer || !m_source) break;
        // Reasons that come during the step are kept for the wait after it.
        ClearWakes();
        MP_RESULT rc = MP_OK;
        uint32_t waitFor = 0;  // none: on at once
        int waitMs = kIdleWaitMs;
        uint32_t wanted = 0;  // bytes in the input before new data wakes the loop
        const bool soundPlays =
            m_speed.load(std::memory_order_acquire) == 1 && state == MP_STATE_PLAYING;
        switch (prev) {
            case MP_E_VIDEOHOLD:
                rc = m_decoder->PushDecoder(0);
                if (rc == MP_E_VIDEOHOLD) waitFor = kWakeRoom | kWakeControl;
                break;
            case MP_E_AUDIOHOLD:
                if (soundPlays) {
                    rc = m_decoder->PushDecoder(1);
                    if (rc == MP_E_AUDIOHOLD) {
                        waitFor = kWakeControl;
                        waitMs = kSoundWaitMs;
                    }
                } else {
                    // Paused or fast: the sound is not offered; the step
                    // pauses as a working loop does, a change ends it early.
                    rc = MP_OK;
                    waitFor = kWakeControl;
                    waitMs = kBusyWaitMs;
                }
                break;
            case MP_E_STREAMEND:
                // Pictures held for display order go out first; a full
                // renderer is offered the rest like any held picture.
                rc = m_decoder->EndDecoder(0);
                if (rc != MP_E_VIDEOHOLD) rc = m_renderer->PushRemainData(0);
                // Sound still held or queued plays to its end, also a stream
                // shorter than the sound output's start-up fill.
                if (state == MP_STATE_PLAYING) (void)m_decoder->PushDecoder(1);
                (void)m_renderer->PushRemainData(1);
                waitFor = kWakeData | kWakeRoom | kWakeControl;
                break;
            default: {
                const uint32_t before = Unread();
                rc = m_source->OutputData(0);
                const bool consumed = Unread() < before;
                if (rc == MP_E_VIDEOHOLD) {
                    waitFor = kWakeRoom | kWakeControl;
                } else if (rc == MP_E_AUDIOHOLD) {
                    // Held sound is offered again when the device has played
                    // some; paused or fast, at the next step.
                    waitFor = kWakeControl;
                    waitMs = soundPlays ? kSoundWaitMs : kBusyWaitMs;
                } else if (rc != MP_E_STREAMEND && !consumed) {
                    // Nothing buffered, or bytes the splitter cannot use yet:
                    // only new bytes help, and where the splitter knows how
                    // many its next packet needs, only those. Bytes it left
                    // for no such reason get another try after a pause.
                    const bool stuck = before == 0 || rc == MP_E_NEEDMORE || rc == MP_E_NODATA;
                    waitFor = kWakeData | kWakeControl;
                    if (!stuck) waitMs = kBusyWaitMs;
                    if (rc == MP_E_NEEDMORE && m_splitter) wanted = m_splitter->BytesWanted(0);
                }
                break;
            }
        }
        prev = rc;
        if (rc == MP_E_NODATA && m_endCB != nullptr &&
            !m_endNotified.load(std::memory_order_acquire)) {
            uint32_t queued = 0;
            if (m_renderer->GetBufferValue(3, &queued, 0) == MP_OK && queued == 0) {
                m_endNotified.store(true, std::memory_order_release);
                m_endCB(this, m_endUser);
            } else {
                waitFor |= kWakeRoom;  // the last pictures leave the display
            }
        }
        m_bytesWanted.store(wanted, std::memory_order_release);
        // Bytes that came before the want was told are counted now.
        if (wanted != 0 && Unread() >= wanted) Wake(kWakeData);
        if (waitFor != 0) WaitForWake(waitFor, waitMs);
    }
    m_bytesWanted.store(0, std::memory_order_release);
}

}  // namespace mp
