#include "ManageModule/MPManager.h"

#include <time.h>

#include <new>

namespace mp {

namespace {

void SleepMs(int ms) {
    timespec ts{0, static_cast<long>(ms) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) != 0) {
    }
}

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
    return m_source->InputData(&block, port);
}

MP_RESULT CMPManager::PlayControl(int action) {
    std::lock_guard<xz::CXZMutex> lock(m_ctrl);
    switch (action) {
        case 0:
            return Play();
        case 1:
            return Pause();
        case 2:
            return Stop();
        default:
            return MP_E_SUPPORT;
    }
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
    return m_renderer ? m_renderer->SetVolume(volume) : MP_E_MODULE;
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
        (void)me->m_renderer->RenderData(0, 0);
    } else {
        (void)me->m_renderer->Refresh(0, 0);
    }
}

void* CMPManager::ReadThreadMain(void* self) {
    static_cast<CMPManager*>(self)->ReadLoop();
    return nullptr;
}

void CMPManager::ReadLoop() {
    MP_RESULT prev = MP_OK;
    for (;;) {
        const int state = m_state.load(std::memory_order_acquire);
        if (state == MP_STATE_STOPPED) break;
        if (state == MP_STATE_PAUSED) {
            SleepMs(1);
        } else if (!m_work.load(std::memory_order_acquire)) {
            SleepMs(1);
            continue;
        }
        if (!m_decoder || !m_renderer || !m_source) break;
        MP_RESULT rc = MP_OK;
        switch (prev) {
            case MP_E_VIDEOHOLD:
                rc = m_decoder->PushDecoder(0);
                SleepMs(1);
                break;
            case MP_E_AUDIOHOLD:
                if (m_speed.load(std::memory_order_acquire) == 1 && state == MP_STATE_PLAYING) {
                    rc = m_decoder->PushDecoder(1);
                    SleepMs(1);
                } else {
                    rc = MP_OK;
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
                SleepMs(1);
                break;
            default:
                rc = m_source->OutputData(0);
                SleepMs(1);
                break;
        }
        prev = rc;
        if (rc == MP_E_NODATA && m_endCB != nullptr &&
            !m_endNotified.load(std::memory_order_acquire)) {
            uint32_t queued = 0;
            if (m_renderer->GetBufferValue(3, &queued, 0) == MP_OK && queued == 0) {
                m_endNotified.store(true, std::memory_order_release);
                m_endCB(this, m_endUser);
            }
        }
    }
}

}  // namespace mp
