// One of the four live windows of the live view: its player handle, its
// real-play link and its two-way audio.
#pragma once

#include "AppTypes.h"
#include <atomic>

#include "ChannelInfo.h"
#include "DeviceInfo.h"
#include "MPlayer.h"
#include "orvo/ui/View.h"

namespace orvo::app {

class ZanUIDec;

class RealPlayView : public ui::View {
    ORVO_OBJECT(RealPlayView, ui::View)
public:
    RealPlayView() = default;
    explicit RealPlayView(ui::Rect frame) : ui::View(frame) {}

    // The window's player; null while it has none. Read from other threads.
    MP_HANDLE m_hPlayHandle() const { return m_hPlayHandle_.load(); }
    void setM_hPlayHandle(MP_HANDLE handle) { m_hPlayHandle_.store(handle); }
    // The SDK real-play handle, -1 while none.
    LONG m_lRealPlayHandle() const { return m_lRealPlayHandle_.load(); }
    void setM_lRealPlayHandle(LONG handle) { m_lRealPlayHandle_.store(handle); }
    // The SDK two-way audio handle, -1 while none runs in the window.
    LONG m_lVoiceComHandle() const { return m_lVoiceComHandle_.load(); }
    void setM_lVoiceComHandle(LONG handle) { m_lVoiceComHandle_.store(handle); }

    Ref<model::DeviceInfo> m_deviceInfo() const { return m_deviceInfo_; }
    void setM_deviceInfo(const Ref<model::DeviceInfo>& d) { m_deviceInfo_ = d; }
    Ref<model::ChannelInfo> m_channelInfo() const { return m_channelInfo_; }
    void setM_channelInfo(const Ref<model::ChannelInfo>& c) { m_channelInfo_ = c; }
    Ref<ZanUIDec> m_zanUIDec() const { return m_zanUIDec_; }
    void setM_zanUIDec(const Ref<ZanUIDec>& z) { m_zanUIDec_ = z; }

    // Ends the window's two-way audio when it runs; nothing otherwise.
    // Main thread only.
    void stopVoiceIntercom();
    // Starts the window's channel. A window whose device was deleted while
    // logged in stops its real play and forgets its device and channel.
    void StartRealPlay();
    // Stops the real-play link, if any (the handle becomes -1).
    void StopRealPlay();

private:
    std::atomic<MP_HANDLE> m_hPlayHandle_{nullptr};
    std::atomic<LONG> m_lRealPlayHandle_{-1};
    std::atomic<LONG> m_lVoiceComHandle_{-1};
    Ref<model::DeviceInfo> m_deviceInfo_;
    Ref<model::ChannelInfo> m_channelInfo_;
    Ref<ZanUIDec> m_zanUIDec_;
};

}  // namespace orvo::app
