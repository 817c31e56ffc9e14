/*
 * Routes decoded data to one renderer per port: a video display for YUV, a factory-made output for
 * PCM. A block arriving at an input pin goes through InputToPort, which takes the port's lock,
 * gets the renderer for the pin's type and passes the block on. SetVideoWindow can make a display
 * before data comes; the other operations need a renderer that already exists. Views and regions
 * in use are kept outside the renderers, so a new display is set up from them. Locks are taken
 * port first, then m_lock, and only Close holds more than one port lock.
 */
#include "ManageModule/Renderer.h"

#include <mutex>
#include <new>

#include "ManageModule/ModuleFactory.h"
#include "WorkModule/Renderer/VideoRenderer/VideoDisplay.h"

namespace mp {

CRendererInput::CRendererInput(CRenderer* owner, uint32_t index)
    : CBaseInput(owner, index), m_renderer(owner) {}

// The pin's property is the data type that picks the renderer, and its output index is the port.
MP_RESULT CRendererInput::InputData(const uint8_t* data, uint32_t length, void* para) {
    return m_renderer->InputToPort(GetPinProp(), GetOutputIndex(), data, length, para);
}

CBaseInput* CRenderer::GetInput(uint32_t port) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    return m_inputs.Get(port, this);
}

// -1 marks a region as unused; a region in use holds its own index, so any value below 0 reads as
// free.
void CRenderer::ResetRegions() {
    for (int32_t& r : m_regionsInUse) r = -1;
}

// Static so that a display can call it; `user` is the CRenderer given at registration. It takes no
// lock and reads only members set by the constructor.
MP_RESULT CRenderer::FrameRateCallback(MP_HANDLE /*play*/, void* user, uint32_t /*port*/,
                                       uint32_t period) {
    auto* self = static_cast<CRenderer*>(user);
    if (self == nullptr || self->m_timePerFrame == nullptr) return MP_E_PARA;
    return self->m_timePerFrame(self->m_timePerFrameUser, period);
}

// Called with the port's lock held.
IRenderer* CRenderer::MakeVideoDisplay(uint32_t port) {
    std::lock_guard<xz::CXZMutex> tables(m_lock);
    std::unique_ptr<CVideoDisplay> display;
    for (uint32_t region = 0; region < MP_MAX_REGION; ++region) {
        // Regions in use are counted for the whole manager, not per port. If only port 0 set
        // region 1, a display made for port 1 still gets a call for region 1, with its own view,
        // which is then null.
        if (m_regionsInUse[region] < 0) continue;
        if (!display) {
            display.reset(MakeOrNone([&] { return new CVideoDisplay(m_play, port); }));
            if (!display) return nullptr;
        }
        (void)display->SetVideoWindow(m_ports[port].views[region], region);
    }
    // Without a region in use there is no window to draw in, so no display is made; a later block
    // tries again through GetProxy.
    if (!display) return nullptr;
    Port& p = m_ports[port];
    for (uint32_t region = 0; region < MP_MAX_REGION; ++region) {
        if (p.rects[region]) (void)display->SetDisplayRegion(p.rects[region].get(), region);
    }
    // A display is registered here only if a report was asked for, or another display was made,
    // since the last Close. Setting the flag below makes each later display register.
    if (m_rateWanted)
        (void)display->RegisterInnerFrameRateCB(&CRenderer::FrameRateCallback, this, port);
    m_rateWanted = true;
    if (p.hasBufferValue) (void)display->SetBufferValue(2, p.bufferValue);
    // Ownership passes to the caller, which gives the display to the port's slot.
    return display.release();
}

// Called with the port's lock held.
IRenderer* CRenderer::GetProxy(uint16_t type, uint32_t port) {
    // The maker given to Find decides what a type becomes: YUV a display, PCM whatever the current
    // factory makes, anything else null, which InputToPort turns into MP_E_STATE.
    if (port >= MP_MAX_PORT) return nullptr;
    Port& p = m_ports[port];
    return p.worker.Find(type, [&]() -> IRenderer* {
        if (type == MP_OUTPUT_YUV) return MakeVideoDisplay(port);
        if (type != MP_OUTPUT_PCM) return nullptr;
        const MP_MODULE_FACTORIES f = CurrentFactories();
        if (f.pfnMakeAudioRenderer == nullptr) return nullptr;
        IRenderer* made = MakeOrNone([&] { return f.pfnMakeAudioRenderer(this, port); });
        if (made != nullptr && p.hasBufferValue) (void)made->SetBufferValue(4, p.bufferValue);
        return made;
    });
}

MP_RESULT CRenderer::InputToPort(uint16_t type, uint32_t port, const uint8_t* data, uint32_t length,
                                 void* para) {
    // A bad port answers MP_E_STATE here, while the control methods below answer MP_E_PARA.
    if (port >= MP_MAX_PORT) return MP_E_STATE;
    std::lock_guard<xz::CXZMutex> lock(m_portLocks[port]);
    IRenderer* r = GetProxy(type, port);
    return r != nullptr ? r->InputData(data, length, para) : MP_E_STATE;
}

MP_RESULT CRenderer::SetVideoWindow(void* view, uint32_t region, uint32_t port) {
    if (region >= MP_MAX_REGION || port >= MP_MAX_PORT) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_portLocks[port]);
    {
        // The view and region must be in the tables before MakeVideoDisplay runs, because it
        // builds the display from them. m_lock is given up again before the renderer is called.
        std::lock_guard<xz::CXZMutex> tables(m_lock);
        m_ports[port].views[region] = view;
        m_regionsInUse[region] = static_cast<int32_t>(region);
    }
    if (Worker(port) == nullptr) m_ports[port].worker.Put(MakeVideoDisplay(port));
    IRenderer* r = Worker(port);
    // If no display could be made the answer is still MP_OK: the view stays stored and is used
    // when data makes a display later.
    return r != nullptr ? r->SetVideoWindow(view, region) : MP_OK;
}

MP_RESULT CRenderer::SetVideoEngine(int engine) {
    std::lock_guard<xz::CXZMutex> lock(m_lock);
    m_engine = engine;
    return MP_OK;
}

// Works on port 1, the sound port. With no output there the volume is only remembered and the
// answer is MP_OK.
MP_RESULT CRenderer::SetVolume(uint16_t volume, bool* silenced) {
    std::lock_guard<xz::CXZMutex> lock(m_portLocks[1]);
    {
        std::lock_guard<xz::CXZMutex> tables(m_lock);
        m_volume = volume;
    }
    IRenderer* r = Worker(1);
    // The output has this volume already (a caller that sets it after every
    // block of data): nothing to hand it.
    const uint64_t output = m_ports[1].worker.Serial();
    // Comparing the slot's serial as well as the volume means a replaced output is told again.
    // Setting 50 twice on one output reaches it once; if the output is remade in between, it gets
    // 50 a second time.
    const bool has = r != nullptr && m_volumeTaker == output && m_volumeTaken == volume;
    const MP_RESULT rc = r == nullptr || has ? MP_OK : r->SetVolume(volume);
    if (r != nullptr && !has) {
        // A refused volume clears the taker, so the same value is tried again on the next call.
        m_volumeTaker = rc == MP_OK ? output : 0;
        m_volumeTaken = volume;
    }
    // A repeated 0 that was not handed on still counts as silenced, since rc is then MP_OK.
    if (silenced != nullptr) *silenced = r != nullptr && rc == MP_OK && volume == 0;
    return rc;
}

// Unlike the volume, a mute without a sound output is not remembered and fails with MP_E_STATE.
MP_RESULT CRenderer::SetSoundMute(int mute) {
    std::lock_guard<xz::CXZMutex> lock(m_portLocks[1]);
    IRenderer* r = Worker(1);
    return r != nullptr ? r->PauseSound(mute) : MP_E_STATE;
}

// Forms the whole body of a method that has a parameter named `port`. The lock it declares lasts
// until the return, so the renderer cannot be replaced during the call.
#define MP_RENDERER_FORWARD(call)                          \
    if (port >= MP_MAX_PORT) return MP_E_PARA;             \
    std::lock_guard<xz::CXZMutex> lock(m_portLocks[port]); \
    IRenderer* r = Worker(port);                           \
    return r != nullptr ? r->call : MP_E_STATE

// Written out instead of using the macro because the test of `wanted` has to come between taking
// the port's lock and using the renderer.
MP_RESULT CRenderer::RenderData(uint32_t region, uint32_t port, const std::atomic<bool>* wanted) {
    if (port >= MP_MAX_PORT) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_portLocks[port]);
    if (wanted != nullptr && !wanted->load(std::memory_order_acquire)) return MP_E_STATE;
    IRenderer* r = Worker(port);
    return r != nullptr ? r->RenderData(region) : MP_E_STATE;
}
MP_RESULT CRenderer::Refresh(uint32_t region, uint32_t port) {
    MP_RENDERER_FORWARD(Refresh(region));
}
MP_RESULT CRenderer::ClearBuffer(uint32_t kind, uint32_t port) {
    MP_RENDERER_FORWARD(ClearBuffer(kind));
}
MP_RESULT CRenderer::GetCurrentFrameInfo(_MP_FRAME_INFO_* info, uint32_t port) {
    MP_RENDERER_FORWARD(GetCurrentFrameInfo(info));
}
MP_RESULT CRenderer::GetPictureData(int format, int quality, uint8_t* buffer, uint32_t* length,
                                    int reserved, uint32_t port) {
    MP_RENDERER_FORWARD(GetPictureData(format, quality, buffer, length, reserved));
}
MP_RESULT CRenderer::PushRemainData(uint32_t port) {
    MP_RENDERER_FORWARD(PushRemainData());
}
MP_RESULT CRenderer::ResetModule(uint32_t port) {
    MP_RENDERER_FORWARD(ResetModual());
}

#undef MP_RENDERER_FORWARD

MP_RESULT CRenderer::GetBufferValue(uint32_t kind, uint32_t* value, uint32_t port) {
    if (port >= MP_MAX_PORT) return MP_E_PARA;
    std::lock_guard<xz::CXZMutex> lock(m_portLocks[port]);
    IRenderer* r = Worker(port);
    if (r != nullptr) return r->GetBufferValue(kind, value);
    // Without a renderer the port's stored value is the answer, and that counts as success.
    if (value != nullptr) *value = m_ports[port].bufferValue;
    return MP_OK;
}

MP_RESULT CRenderer::SetInnerFrameRateCB(uint32_t streamCount) {
    // The last stream's port is used: a count of 1 gives port 0, a count of 2 gives port 1. If
    // that port has no renderer yet, the flag makes MakeVideoDisplay register the display later.
    const uint32_t port = streamCount - 1;  // a count of 0 wraps above 7: nothing registered
    if (port >= MP_MAX_PORT) {
        std::lock_guard<xz::CXZMutex> tables(m_lock);
        m_rateWanted = true;
        return MP_OK;
    }
    std::lock_guard<xz::CXZMutex> lock(m_portLocks[port]);
    {
        std::lock_guard<xz::CXZMutex> tables(m_lock);
        m_rateWanted = true;
    }
    IRenderer* r = Worker(port);
    if (r != nullptr) (void)r->RegisterInnerFrameRateCB(&CRenderer::FrameRateCallback, this, port);
    return MP_OK;
}

MP_RESULT CRenderer::Close() {
    // Holding every port lock ensures that no renderer is in use while it is destroyed. This
    // cannot deadlock with the other methods, as they hold at most one port lock and take m_lock
    // after it.
    for (xz::CXZMutex& l : m_portLocks) l.lock();  // in port order, then the tables
    {
        std::lock_guard<xz::CXZMutex> tables(m_lock);
        for (uint32_t i = 0; i < MP_MAX_PORT; ++i) {
            m_inputs.Reset(i);
            // Assigning a fresh Port drops the renderer and the stored views together, so the
            // manager can be set up again from nothing.
            m_ports[i] = Port{};
        }
        ResetRegions();
        m_engine = 0;
        m_volume = 0;
        m_volumeTaker = 0;  // no sound output has taken a volume yet
        m_rateWanted = false;
    }
    for (uint32_t i = MP_MAX_PORT; i > 0; --i) m_portLocks[i - 1].unlock();
    return MP_OK;
}

}  // namespace mp
