// The renderer manager: per port an input pin and a renderer chosen by the
// decoder's output type, the host views by port and display region, and the
// manager-wide volume and frame-rate report.
#pragma once

#include <atomic>
#include <memory>

#include "ManageModule/BaseModule.h"
#include <xzcp/XZ_CrossPlatform.h>

namespace mp {

class CRenderer;

// Where the renderer manager reports a new time per frame (the video
// display's frame-rate report): the player manager, with its user value.
using MP_TIME_PER_FRAME_CB = MP_RESULT (*)(void* user, uint32_t periodMs);

class CRendererInput : public CBaseInput {
public:
    CRendererInput(CRenderer* owner, uint32_t index);
    [[nodiscard]] MP_RESULT InputData(const uint8_t* data, uint32_t length, void* para) override;

private:
    CRenderer* m_renderer;
};

class CRenderer : public CBaseModule {
public:
    // `play` is the play handle that the renderers hand to their callbacks.
    CRenderer(MP_HANDLE play, MP_TIME_PER_FRAME_CB timePerFrame, void* user)
        : m_play(play), m_timePerFrame(timePerFrame), m_timePerFrameUser(user) {
        ResetRegions();
    }
    ~CRenderer() override { (void)Close(); }

    CBaseInput* GetInput(uint32_t port) override;

    // Every operation on a port holds that port's lock, so a port's renderer is
    // never replaced while the read thread, the display tick or a caller uses
    // it, and drawing on port 0 does not hold up sound on port 1. The
    // manager-wide tables (views, regions in use, engine, volume, frame-rate
    // report) have their own lock, always taken after a port's lock.
    [[nodiscard]] MP_RESULT InputToPort(uint16_t type, uint32_t port, const uint8_t* data,
                                        uint32_t length, void* para);
    [[nodiscard]] MP_RESULT SetVideoWindow(void* view, uint32_t region, uint32_t port);
    [[nodiscard]] MP_RESULT SetVideoEngine(int engine);
    // `silenced` (when given) tells whether a sound output took volume 0: one
    // made later starts at its own volume.
    [[nodiscard]] MP_RESULT SetVolume(uint16_t volume, bool* silenced = nullptr);
    [[nodiscard]] MP_RESULT SetSoundMute(int mute);
    // With `wanted`, the picture is taken only if it is still set once the
    // port is held: a pause that cleared it before then shows nothing more.
    [[nodiscard]] MP_RESULT RenderData(uint32_t region, uint32_t port,
                                       const std::atomic<bool>* wanted = nullptr);
    [[nodiscard]] MP_RESULT Refresh(uint32_t region, uint32_t port);
    [[nodiscard]] MP_RESULT ClearBuffer(uint32_t kind, uint32_t port);
    [[nodiscard]] MP_RESULT GetCurrentFrameInfo(_MP_FRAME_INFO_* info, uint32_t port);
    [[nodiscard]] MP_RESULT GetPictureData(int format, int quality, uint8_t* buffer,
                                           uint32_t* length, int reserved, uint32_t port);
    [[nodiscard]] MP_RESULT PushRemainData(uint32_t port);
    [[nodiscard]] MP_RESULT ResetModule(uint32_t port);
    [[nodiscard]] MP_RESULT GetBufferValue(uint32_t kind, uint32_t* value, uint32_t port);
    [[nodiscard]] MP_RESULT SetInnerFrameRateCB(uint32_t streamCount);
    [[nodiscard]] MP_RESULT Close();

    int GetVideoEngine() const { return m_engine; }
    uint16_t GetVolume() const { return m_volume; }

private:
    struct Port {
        CWorkerSlot<IRenderer> worker;
        void* views[MP_MAX_REGION] = {};
        std::unique_ptr<MP_RECT> rects[MP_MAX_REGION];
        bool hasBufferValue = false;
        uint32_t bufferValue = 0;
    };

    [[nodiscard]] static MP_RESULT FrameRateCallback(MP_HANDLE play, void* user, uint32_t port,
                                                     uint32_t period);
    IRenderer* GetProxy(uint16_t type, uint32_t port);
    // A new video display for the port's views, or null.
    IRenderer* MakeVideoDisplay(uint32_t port);
    IRenderer* Worker(uint32_t port) const {
        return port < MP_MAX_PORT ? m_ports[port].worker.Get() : nullptr;
    }
    void ResetRegions();

    MP_HANDLE m_play;
    MP_TIME_PER_FRAME_CB m_timePerFrame;
    void* m_timePerFrameUser;
    Port m_ports[MP_MAX_PORT];
    int32_t m_regionsInUse[MP_MAX_REGION];
    CPinTable<CRendererInput> m_inputs;
    int m_engine = 0;
    uint16_t m_volume = 0;
    // The volume the sound output of port 1 took last, and which output it
    // was (its slot's serial; 0: none took one): the same volume again is
    // not handed to it again.
    uint16_t m_volumeTaken = 0;
    uint64_t m_volumeTaker = 0;
    bool m_rateWanted = false;
    xz::CXZMutex m_portLocks[MP_MAX_PORT];
    xz::CXZMutex m_lock;  // the manager-wide tables and the pins
};

}  // namespace mp
