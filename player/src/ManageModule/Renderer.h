// The renderer manager: per port an input pin and a renderer chosen by the
// decoder's output type, the host views by port and display region, and the
// manager-wide volume and frame-rate report.
#pragma once

#include <memory>

#include "BaseModule.h"
#include "XZ_CrossPlatform.h"

class CMPManager;
class CRenderer;

class CRendererInput : public CBaseInput {
public:
    CRendererInput(CRenderer* owner, uint32_t index);
    MP_RESULT InputData(const uint8_t* data, uint32_t length, void* para) override;

private:
    CRenderer* m_renderer;
};

class CRenderer : public CBaseModule {
public:
    explicit CRenderer(CMPManager* player) : m_player(player) { ResetRegions(); }
    ~CRenderer() override { Close(); }

    CBaseInput* GetInput(uint32_t port) override;

    // Every operation on a port holds that port's lock, so a port's renderer is
    // never replaced while the read thread, the display tick or a caller uses
    // it, and drawing on port 0 does not hold up sound on port 1. The
    // manager-wide tables (views, regions in use, engine, volume, frame-rate
    // report) have their own lock, always taken after a port's lock.
    MP_RESULT InputToPort(uint16_t type, uint32_t port, const uint8_t* data, uint32_t length,
                          void* para);
    MP_RESULT SetVideoWindow(void* view, uint32_t region, uint32_t port);
    MP_RESULT SetVideoEngine(int engine);
    MP_RESULT SetVolume(uint16_t volume);
    MP_RESULT SetSoundMute(int mute);
    MP_RESULT RenderData(uint32_t region, uint32_t port);
    MP_RESULT Refresh(uint32_t region, uint32_t port);
    MP_RESULT ClearBuffer(uint32_t kind, uint32_t port);
    MP_RESULT GetCurrentFrameInfo(_MP_FRAME_INFO_* info, uint32_t port);
    MP_RESULT GetPictureData(int format, int quality, uint8_t* buffer, uint32_t* length,
                             int reserved, uint32_t port);
    MP_RESULT PushRemainData(uint32_t port);
    MP_RESULT ResetModule(uint32_t port);
    MP_RESULT GetBufferValue(uint32_t kind, uint32_t* value, uint32_t port);
    MP_RESULT SetInnerFrameRateCB(uint32_t streamCount);
    MP_RESULT Close();

    int GetVideoEngine() const { return m_engine; }
    uint16_t GetVolume() const { return m_volume; }

private:
    struct Port {
        std::unique_ptr<IRenderer> worker;
        int32_t type = -1;  // none recorded
        void* views[MP_MAX_REGION] = {};
        std::unique_ptr<MP_RECT> rects[MP_MAX_REGION];
        bool hasBufferValue = false;
        uint32_t bufferValue = 0;
    };

    static MP_RESULT FrameRateCallback(MP_HANDLE play, void* user, uint32_t port, uint32_t period);
    IRenderer* GetProxy(uint16_t type, uint32_t port);
    IRenderer* MakeVideoDisplay(uint32_t port);
    IRenderer* Worker(uint32_t port) const {
        return port < MP_MAX_PORT ? m_ports[port].worker.get() : nullptr;
    }
    void ResetRegions();

    CMPManager* m_player;
    Port m_ports[MP_MAX_PORT];
    int32_t m_regionsInUse[MP_MAX_REGION];
    CPinTable<CRendererInput> m_inputs;
    int m_engine = 0;
    uint16_t m_volume = 0;
    bool m_rateWanted = false;
    CXZMutex m_portLocks[MP_MAX_PORT];
    CXZMutex m_lock;  // the manager-wide tables and the pins
};
