// The OpenAL sound output: one source with 16 buffers that are filled once
// and then refilled in place, on the one device and context of the process.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <mutex>

#include <cstdint>
#include <memory>

#include <mp/MP_ModuleInterface.h>
#include <xzcp/XZ_CrossPlatform.h>

namespace mp {

constexpr uint32_t MP_SOUND_BUFFERS = 16;

// A sound output as the audio renderer drives it.
class IWave {
public:
    virtual ~IWave() = default;
    [[nodiscard]] virtual MP_RESULT InitSound(const _WAVE_INFO_TAG* format) = 0;
    [[nodiscard]] virtual MP_RESULT ReleaseSound() = 0;
    [[nodiscard]] virtual MP_RESULT PlaySound(const DATA_NODE* node) = 0;
    [[nodiscard]] virtual MP_RESULT PauseSound(int on) = 0;
    [[nodiscard]] virtual MP_RESULT StopSound() = 0;
    [[nodiscard]] virtual MP_RESULT SetVolume(uint16_t volume) = 0;
    [[nodiscard]] virtual MP_RESULT GetVolume(uint16_t* volume) = 0;
};

// The process-wide device and context: opened by the first sound output,
// closed when the process ends. Trivially destructible, so that an output
// released during the process's own end still finds it (closed).
class CInitAL {
public:
    // The context, opening the device on the first call of the process; null
    // when there is no device or the context could not be made.
    ALCcontext* Context();
    // Releases the current context, destroys it and closes the device.
    void Close();

private:
    ALCcontext* m_context = nullptr;
    ALCdevice* m_device = nullptr;
    bool m_openedOnce = false;
    bool m_closed = false;
    std::mutex m_lock;
};
CInitAL& InitAL();

// Makes the shared context current for one output.
class CSubOpenAL {
public:
    explicit CSubOpenAL(CInitAL* holder) : m_holder(holder) {}
    // False (after printing so) when there is no context.
    bool MakeCurrent();

private:
    CInitAL* m_holder;
};

class COpenAL : public IWave {
public:
    COpenAL();
    ~COpenAL() override;
    COpenAL(const COpenAL&) = delete;
    COpenAL& operator=(const COpenAL&) = delete;

    [[nodiscard]] MP_RESULT InitSound(const _WAVE_INFO_TAG* format) override;
    [[nodiscard]] MP_RESULT ReleaseSound() override;
    [[nodiscard]] MP_RESULT PlaySound(const DATA_NODE* node) override;
    [[nodiscard]] MP_RESULT PauseSound(int on) override;
    [[nodiscard]] MP_RESULT StopSound() override;
    [[nodiscard]] MP_RESULT SetVolume(uint16_t volume) override;
    [[nodiscard]] MP_RESULT GetVolume(uint16_t* volume) override;

    // At the end of the stream: starts a source that holds sound it has not
    // played (fewer buffers than the start-up fill, or after an underrun).
    [[nodiscard]] MP_RESULT StartPending();
    // Whether the output plays PCM of this format as it was opened; false
    // when it is not open.
    bool OpenedFor(const _WAVE_INFO_TAG& format);
    bool IsOpened();

    // Read-outs of the output's state.
    float SourceGain();
    ALenum Format();
    ALint SourceState();
    uint32_t PendingBuffers();  // queued and not yet played

private:
    void Initial();
    void ReleaseLocked();
    [[nodiscard]] MP_RESULT InputData(const uint8_t* data, uint32_t length);
    void Fill(ALuint buffer, const uint8_t* data, uint32_t length);
    void Start();
    uint32_t PendingLocked();

    std::unique_ptr<CSubOpenAL> m_sub;
    bool m_opened = false;
    bool m_firstFormat = true;
    _WAVE_INFO_TAG m_format{};
    bool m_paused = false;
    bool m_firstPlay = true;
    bool m_haveNames = false;
    ALuint m_buffers[MP_SOUND_BUFFERS] = {};
    ALuint m_source = 0;
    uint32_t m_filled = 0;  // buffers filled since the output opened (0 to 16)
    // Buffers taken off a source that ran dry, ready for new sound.
    ALuint m_spare[MP_SOUND_BUFFERS] = {};
    uint32_t m_spareCount = 0;
    ALenum m_alFormat = 0;
    uint32_t m_rate = 0;
    uint16_t m_volume = 0x7FFF;
    float m_gain = 0.5f;
    xz::CXZMutex m_lock;
    CInitAL* m_initAL;
};

}  // namespace mp
