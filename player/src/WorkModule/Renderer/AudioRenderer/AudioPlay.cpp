#include "WorkModule/Renderer/AudioRenderer/AudioPlay.h"

#include <mutex>
#include <new>

namespace mp {

CAudioPlay::~CAudioPlay() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    m_queue.reset();
    m_sound.reset();
}

MP_RESULT CAudioPlay::InputData(const uint8_t* data, uint32_t length, void* para) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (para == nullptr) return MP_E_PARA;
    const auto* wave = static_cast<const _WAVE_INFO_TAG*>(para);
    if (!m_queue) {
        m_queue.reset(new (std::nothrow) CDataCtrl(m_queueLen, length));
        if (!m_queue) return MP_E_MEMORY;
    }
    if (!m_sound && m_engine == MP_ENGINE_OPENGLES) {
        m_sound.reset(new (std::nothrow) COpenAL);
        // A failure is not the caller's: the frames are then not played.
        if (m_sound) (void)m_sound->InitSound(wave);
    }
    // Without a usable output (no device, PCM that is not 16-bit) the frame
    // goes no further and is not kept: the read thread, and with it the
    // video, goes on.
    if (!Usable()) return MP_OK;
    const MP_RESULT rc = m_queue->InputMainData(data, length, MP_NODE_SOUND, wave);
    // Also when the queue is full: only this step ever empties it.
    (void)FeedOne();
    return rc;
}

bool CAudioPlay::FeedOne() {
    DATA_NODE* node = m_queue->GetDataNode();
    if (node == nullptr) return false;
    if (!m_sound->OpenedFor(node->para.sound)) {
        // A new sample rate or channel count: the output starts again for it.
        (void)m_sound->InitSound(&node->para.sound);
        if (!m_sound->IsOpened()) {
            m_queue->CommitRead();  // a format the output cannot play
            return true;
        }
    }
    if (m_sound->PlaySound(node) != MP_OK) return false;
    m_queue->CommitRead();
    return true;
}

MP_RESULT CAudioPlay::PushRemainData() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (!m_queue || !Usable()) return MP_OK;
    while (FeedOne()) {
    }
    (void)m_sound->StartPending();
    return MP_OK;
}

MP_RESULT CAudioPlay::SetVolume(uint16_t volume) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    return m_sound ? m_sound->SetVolume(volume) : MP_E_STATE;
}

MP_RESULT CAudioPlay::GetVolume(uint16_t* volume) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    return m_sound ? m_sound->GetVolume(volume) : MP_E_STATE;
}

MP_RESULT CAudioPlay::PauseSound(int on) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    return m_sound ? m_sound->PauseSound(on) : MP_E_STATE;
}

MP_RESULT CAudioPlay::SetBufferValue(uint32_t kind, uint32_t value) {
    if (kind != 4) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    m_queueLen = value > MP_SOUND_QUEUE_LIMIT ? MP_SOUND_QUEUE_NODES : value;
    return MP_OK;
}

MP_RESULT CAudioPlay::GetBufferValue(uint32_t kind, uint32_t* value) {
    if (value == nullptr) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    switch (kind) {
        case 4:
            *value = m_queueLen;
            return MP_OK;
        case 5: {
            const int spare = m_queue ? m_queue->GetSpareNodeCount() : -1;
            if (spare < 0) return MP_E_MODULE;
            *value = static_cast<uint32_t>(spare);
            return MP_OK;
        }
        default:
            return MP_E_PARA;
    }
}

MP_RESULT CAudioPlay::ClearBuffer(uint32_t kind) {
    if (kind != 4) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    if (m_queue) m_queue->ClearBufferList();
    return MP_OK;
}

MP_RESULT CAudioPlay::ResetModual() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    m_queue.reset();
    return MP_OK;
}

COpenAL* CAudioPlay::Sound() {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    return m_sound.get();
}

}  // namespace mp
