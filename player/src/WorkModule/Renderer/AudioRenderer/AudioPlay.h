// The audio renderer: a short queue of PCM frames in front of the OpenAL
// sound output. Sound plays as it arrives, not held to the display timer.
#pragma once

#include <memory>

#include <mp/MP_ModuleInterface.h>
#include "ToolModule/DataCtrl/DataList.h"
#include "WorkModule/Renderer/AudioRenderer/OpenAL.h"
#include <xzcp/XZ_CrossPlatform.h>

namespace mp {

constexpr uint32_t MP_SOUND_QUEUE_NODES = 6;
constexpr uint32_t MP_SOUND_QUEUE_LIMIT = 25;

class CAudioPlay : public IRenderer {
public:
    CAudioPlay() = default;
    ~CAudioPlay() override;
    CAudioPlay(const CAudioPlay&) = delete;
    CAudioPlay& operator=(const CAudioPlay&) = delete;

    // One PCM frame with its _WAVE_INFO_TAG.
    [[nodiscard]] MP_RESULT InputData(const uint8_t* data, uint32_t length, void* para) override;
    [[nodiscard]] MP_RESULT SetVolume(uint16_t volume) override;
    [[nodiscard]] MP_RESULT GetVolume(uint16_t* volume) override;
    [[nodiscard]] MP_RESULT PauseSound(int on) override;
    [[nodiscard]] MP_RESULT SetBufferValue(uint32_t kind, uint32_t value) override;
    [[nodiscard]] MP_RESULT GetBufferValue(uint32_t kind, uint32_t* value) override;
    [[nodiscard]] MP_RESULT ClearBuffer(uint32_t kind) override;
    [[nodiscard]] MP_RESULT ResetModual() override;
    [[nodiscard]] MP_RESULT ClearHandNode() override { return MP_OK; }
    [[nodiscard]] MP_RESULT NotifyUseBacSample(int) override { return MP_OK; }
    [[nodiscard]] MP_RESULT RenderData(uint32_t) override { return MP_OK; }
    [[nodiscard]] MP_RESULT ThrowOneFrameData() override { return MP_OK; }
    // At the end of the stream: hands the queued frames to the output and
    // starts it when it holds sound it has not played.
    [[nodiscard]] MP_RESULT PushRemainData() override;

    // The sound output (none before the first frame).
    COpenAL* Sound();

private:
    // Hands the oldest queued frame to the output; true when it took it.
    bool FeedOne();
    bool Usable() const { return m_sound && m_sound->IsOpened(); }

    int m_engine = MP_ENGINE_OPENGLES;
    uint32_t m_queueLen = MP_SOUND_QUEUE_NODES;
    std::unique_ptr<CDataCtrl> m_queue;
    std::unique_ptr<COpenAL> m_sound;
    xz::CXZMutex m_lock;
};

}  // namespace mp
