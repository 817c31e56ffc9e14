// One of the four live windows of the live view: it logs its device in,
// starts the device's live preview of its channel on a stream thread, feeds
// the blocks the SDK delivers into its own player, and shows its state
// (select button, spinner, channel name) and the selected window's frame.
//
// Touches on the window steer the camera in PTZ mode (one step per swipe or
// pinch), switch the layout by pinch or double tap, and select the window
// by single tap; each PTZ command runs on a PTZ thread of its own, one at a
// time.
//
// Threads: the main thread starts, stops, lays out, draws and handles
// touches; the stream thread connects; the PTZ thread sends PTZ commands;
// the SDK's receive thread runs the data callback. The
// player handle is shared by all three under the window's small lock (the
// callback holds it only around one MP_InputData, which never blocks);
// states and flags are atomics; device and channel references are swapped
// under the same lock.
#pragma once

#include "AppTypes.h"
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "ChannelInfo.h"
#include "DeviceInfo.h"
#include <mp/MPlayer.h>
#include <netsdk/NetSdkConfig.h>
#include <orvo/base/Thread.h>
#include "Utils/Worker.h"
#include <orvo/ui/Controls.h>
#include <orvo/ui/PlayerView.h>
#include <orvo/ui/View.h>

namespace orvo::app {

// The picture effect of a channel, levels 1 to 10 of the SDK's scale.
struct PREVIEW_PARAM {
    DWORD m_dwBrightValue = 0;
    DWORD m_dwContrastValue = 0;
    DWORD m_dwSaturationValue = 0;
    DWORD m_dwHueValue = 0;
};

class CVoiceIntercom;
class RealPlayViewController;

class RealPlayView : public ui::View {
    ORVO_OBJECT(RealPlayView, ui::View)
public:
    // Window states.
    static constexpr int kPlaying = 1;
    static constexpr int kStopped = 2;
    static constexpr int kConnecting = 3;

    RealPlayView() : RealPlayView(ui::Rect{}) {}
    explicit RealPlayView(ui::Rect frame);
    ~RealPlayView() override;

    Ref<ui::Button> m_selectChannelBtn() const { return m_selectChannelBtn_; }
    Ref<ui::Label> m_channelNameLabel() const { return m_channelNameLabel_; }
    Ref<ui::PlayerView> m_playView() const { return m_playView_; }
    Ref<ui::ActivityIndicatorView> m_activityView() const { return m_activityView_; }
    // The owning screen, not retained.
    Ref<RealPlayViewController> m_viewController() const { return m_viewController_.lock(); }
    void setM_viewController(const Ref<RealPlayViewController>& c) { m_viewController_ = c; }

    Ref<model::DeviceInfo> m_deviceInfo() const;
    void setM_deviceInfo(const Ref<model::DeviceInfo>& d);
    Ref<model::ChannelInfo> m_channelInfo() const;
    void setM_channelInfo(const Ref<model::ChannelInfo>& c);

    ui::Point m_gestureStartPoint() const { return m_gestureStartPoint_; }
    float m_initialDistance() const { return m_initialDistance_; }
    bool m_bGuestureSwipe() const { return m_bGuestureSwipe_; }
    bool m_bTrigglePTZ() const { return m_bTrigglePTZ_; }

    ui::Rect m_minRect() const { return m_minRect_; }
    void setM_minRect(ui::Rect r) { m_minRect_ = r; }
    ui::Rect m_mediumRect() const { return m_mediumRect_; }
    void setM_mediumRect(ui::Rect r) { m_mediumRect_ = r; }
    ui::Rect m_fourFullScreenRect() const { return m_fourFullScreenRect_; }
    void setM_fourFullScreenRect(ui::Rect r) { m_fourFullScreenRect_ = r; }
    ui::Rect m_fullScreenRect() const { return m_fullScreenRect_; }
    void setM_fullScreenRect(ui::Rect r) { m_fullScreenRect_ = r; }

    bool m_bSelectedStatus() const { return m_bSelectedStatus_.load(); }
    int m_iRealplayStatus() const { return m_iRealplayStatus_.load(); }
    void setM_iRealplayStatus(int s) { m_iRealplayStatus_.store(s); }
    bool m_bRecordStatus() const { return m_bRecordStatus_; }
    void setM_bRecordStatus(bool on) { m_bRecordStatus_ = on; }
    int m_iScreenStatus() const { return m_iScreenStatus_; }
    void setM_iScreenStatus(int s) { m_iScreenStatus_ = s; }
    bool m_bStartPlayer() const { return m_bStartPlayer_.load(); }
    void setM_bStartPlayer(bool on) { m_bStartPlayer_.store(on); }
    bool m_bGetStreamTRunning() const { return m_bGetStreamTRunning_.load(); }
    void setM_bGetStreamTRunning(bool on) { m_bGetStreamTRunning_.store(on); }
    Ref<base::Thread> m_getStreamThreadID() const { return m_getStreamWorker_.thread(); }
    Ref<base::Thread> m_ptzThreadID() const { return m_ptzWorker_.thread(); }
    LONG m_lRealHandle() const { return m_lRealHandle_.load(); }
    void setM_lRealHandle(LONG handle) { m_lRealHandle_.store(handle); }
    // The window's player; null while it has none. Any thread.
    MP_HANDLE m_hPlayHandle() const;
    void setM_hPlayHandle(MP_HANDLE handle);
    PREVIEW_PARAM m_previewParam() const { return m_previewParam_; }
    const NET_DVR_COMPRESSIONCFG_V30& m_compressionCfg() const { return m_compressionCfg_; }
    int m_iStreamType() const { return m_iStreamType_.load(); }
    void setM_iStreamType(int type) { m_iStreamType_.store(type); }
    bool volumeIsOpen() const { return volumeIsOpen_.load(); }
    void setVolumeIsOpen(bool on) { volumeIsOpen_.store(on); }

    // The window's two-way audio session, made on first use with
    // VoiceIntercomStatusSwitched as its status callback; null when it cannot
    // be made (the next call tries again). Main thread.
    CVoiceIntercom* voiceIntercom();
    // Ends the window's two-way audio when a session runs; never makes one.
    // Main thread.
    void stopVoiceIntercom();
    // The sessions' status callback: refreshes the live view's toolbar when
    // the session is the selected window's.
    static void VoiceIntercomStatusSwitched(bool started, CVoiceIntercom* session);

    // Player first, then the stream thread; false when the window has no
    // device or channel, or when the player or the thread cannot be made.
    bool StartRealPlay();
    // The stream thread's body.
    void startGetStreamProc();
    // Logs the window's device in through the shared login (stream thread).
    bool loginToDevice();
    // Waits for the window's threads, stops the preview, then the player.
    bool stopRealPlay();
    void clearDeviceChannelInfo();
    bool initPlayer() { return true; }
    bool startPlayer();
    bool stopPlayer();
    bool destroyPlayer();

    void setRealPlayViewStatus();
    void layoutRealPlayViewByMode();
    void drawRealPlayViewByMode();
    void drawFocusRect(ui::Rect rect);
    void drawSelectChannelButton(ui::Rect rect);
    void drawChannelNameLabel(ui::Rect rect);
    // 0 fills the video area, 1 a grid cell.
    void setScreenMode(int mode);
    // 0 hides the three other windows, 1 shows them.
    void setViewHidden(int show);
    void setSelected(bool on) { m_bSelectedStatus_.store(on); }
    void onClickSelectChannelBtn(const Id& sender);

    // Snapshot of the shown picture into the photo album; false when the
    // window does not play, has no player or nothing could be saved.
    bool capture();
    PREVIEW_PARAM getPreviewParam();
    bool setPreviewParamBright(int level);
    bool setLowCompressParam();
    bool setMidCompressParam();
    bool setHighCompressParam();
    void openVolume();
    void closeVolume();

    // Touches (main thread): a swipe or pinch is one PTZ step in PTZ mode,
    // a pinch outside it switches the layout of a playing window; a tap
    // that did not move is a single tap after 0.3 seconds, unless a double
    // tap cancels it.
    void touchesBegan(const ui::TouchSet& touches, const Ref<ui::TouchEvent>& event) override;
    void touchesMoved(const ui::TouchSet& touches, const Ref<ui::TouchEvent>& event) override;
    void touchesEnded(const ui::TouchSet& touches, const Ref<ui::TouchEvent>& event) override;
    void singleClickOnView();
    void doubleClickOnView();
    // The arrow buttons: a PTZ thread with [code, 1, 0] or [code, 1, 1].
    void SendPtzStartCmd(int code);
    void SendPtzStopCmd(int code);
    // The PTZ thread's body: [command code, mode, stop flag]; mode 0 is one
    // step (start, 0.5 seconds, stop), any other mode one start or stop.
    void sendPtzCmd(const std::array<int, 3>& command);
    // Presets 1 to 256 of a playing window (main thread); true when the SDK
    // took the command.
    bool callPresetPos(int preset);
    bool setPresetPos(int preset);

    // The data callback's work on one block (SDK receive thread).
    void realData(DWORD dataType, const BYTE* buffer, DWORD length);

    void layoutSubviews() override { layoutRealPlayViewByMode(); }
    void drawRect(ui::Rect rect) override;

private:
    struct Preset {
        BYTE streamType, resolution, bitrateType, picQuality;
        DWORD bitrate, frameRate;
    };
    bool setCompressParam(const Preset& preset, bool logResult);
    void stopPlayerLocked();
    void setVolumeLocked(uint16_t volume);
    // Waits for the previous PTZ thread, then starts one with the command.
    void startPtzThread(const std::array<int, 3>& command);
    // The layout switch of a pinch outside PTZ mode.
    void switchLayoutByPinch(int code);

    Ref<ui::Button> m_selectChannelBtn_;
    Ref<ui::Label> m_channelNameLabel_;
    Ref<ui::PlayerView> m_playView_;
    Ref<ui::ActivityIndicatorView> m_activityView_;
    base::WeakRef<RealPlayViewController> m_viewController_;
    Ref<model::DeviceInfo> m_deviceInfo_;
    Ref<model::ChannelInfo> m_channelInfo_;
    ui::Rect m_minRect_, m_mediumRect_, m_fourFullScreenRect_, m_fullScreenRect_;
    ui::Point m_gestureStartPoint_;
    float m_initialDistance_ = 0;
    bool m_bGuestureSwipe_ = false;
    bool m_bTrigglePTZ_ = false;
    std::atomic<bool> m_bSelectedStatus_{false};
    std::atomic<int> m_iRealplayStatus_{0};
    bool m_bRecordStatus_ = false;
    int m_iScreenStatus_ = 0;
    std::atomic<bool> m_bStartPlayer_{false};
    std::atomic<bool> m_bGetStreamTRunning_{false};
    Worker m_getStreamWorker_;
    Worker m_ptzWorker_;
    std::atomic<LONG> m_lRealHandle_{-1};
    MP_HANDLE m_hPlayHandle_ = nullptr;  // under lock_
    PREVIEW_PARAM m_previewParam_;
    NET_DVR_COMPRESSIONCFG_V30 m_compressionCfg_{};
    std::atomic<int> m_iStreamType_{0};
    std::atomic<bool> volumeIsOpen_{false};
    // Destroyed after the stream and the player (see the destructor).
    std::unique_ptr<CVoiceIntercom> _voiceIntercom;
    // Player handle, device and channel references.
    mutable std::mutex lock_;
};

}  // namespace orvo::app
