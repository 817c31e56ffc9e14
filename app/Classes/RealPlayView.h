// One of the four live windows of the live view: it shows its session's
// state (select button, spinner, channel name) and the selected window's
// frame, and its player's pictures; its session (LiveSession) logs the
// device in and plays the channel. The window tells the user what went
// wrong in the session.
//
// Touches on the window steer the camera in PTZ mode (one step per swipe or
// pinch), switch the layout by pinch or double tap, and select the window
// by single tap. Main thread, but for the state the session's threads
// change.
#pragma once

#include "AppTypes.h"
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "ChannelInfo.h"
#include "DeviceInfo.h"
#include "LiveSession.h"
#include <mp/MPlayer.h>
#include <netsdk/NetSdkConfig.h>
#include <orvo/base/Thread.h>
#include <orvo/ui/Controls.h>
#include <orvo/ui/PlayerView.h>
#include <orvo/ui/View.h>

namespace orvo::app {

class CVoiceIntercom;
class RealPlayViewController;

class RealPlayView : public ui::View, public LiveSessionListener {
    ORVO_OBJECT(RealPlayView, ui::View)
public:
    // Window states.
    static constexpr int kPlaying = LiveSession::kPlaying;
    static constexpr int kStopped = LiveSession::kStopped;
    static constexpr int kConnecting = LiveSession::kConnecting;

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

    // The window's session (never null).
    const Ref<LiveSession>& session() const { return session_; }
    Ref<model::DeviceInfo> m_deviceInfo() const { return session_->device(); }
    void setM_deviceInfo(const Ref<model::DeviceInfo>& d) { session_->setDevice(d); }
    Ref<model::ChannelInfo> m_channelInfo() const { return session_->channel(); }
    void setM_channelInfo(const Ref<model::ChannelInfo>& c) { session_->setChannel(c); }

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

    bool m_bSelectedStatus() const { return session_->selected(); }
    int m_iRealplayStatus() const { return session_->state(); }
    void setM_iRealplayStatus(int s) { session_->setState(s); }
    bool m_bRecordStatus() const { return m_bRecordStatus_; }
    void setM_bRecordStatus(bool on) { m_bRecordStatus_ = on; }
    int m_iScreenStatus() const { return m_iScreenStatus_; }
    void setM_iScreenStatus(int s) { m_iScreenStatus_ = s; }
    bool m_bStartPlayer() const { return session_->playerStarted(); }
    void setM_bStartPlayer(bool on) { session_->setPlayerStarted(on); }
    bool m_bGetStreamTRunning() const { return session_->connecting(); }
    void setM_bGetStreamTRunning(bool on) { session_->setConnecting(on); }
    Ref<base::Thread> m_getStreamThreadID() const { return session_->streamThread(); }
    Ref<base::Thread> m_ptzThreadID() const { return session_->ptzThread(); }
    LONG m_lRealHandle() const { return session_->realHandle(); }
    void setM_lRealHandle(LONG handle) { session_->setRealHandle(handle); }
    // The window's player; null while it has none. Any thread.
    MP_HANDLE m_hPlayHandle() const { return session_->player(); }
    void setM_hPlayHandle(MP_HANDLE handle) { session_->setPlayer(handle); }
    PREVIEW_PARAM m_previewParam() const { return session_->previewParam(); }
    const NET_DVR_COMPRESSIONCFG_V30& m_compressionCfg() const {
        return session_->compressionCfg();
    }
    int m_iStreamType() const { return session_->streamType(); }
    void setM_iStreamType(int type) { session_->setStreamType(type); }
    bool volumeIsOpen() const { return session_->soundOpen(); }
    void setVolumeIsOpen(bool on) { session_->setSoundOpen(on); }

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

    // The session's start with the window's player view; false when the
    // window has no device or channel, or when the player or the thread
    // cannot be made.
    bool StartRealPlay();
    // Waits for the session's threads, stops the preview, then the player.
    bool stopRealPlay();
    void clearDeviceChannelInfo() { session_->clearDeviceChannel(); }
    bool initPlayer() { return true; }
    bool startPlayer();
    bool stopPlayer();
    bool destroyPlayer();
    // What went wrong in the session, told as an alert on the main thread.
    void liveSessionFailed(Failure failure, DWORD error) override;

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
    void setSelected(bool on) { session_->setSelected(on); }
    void onClickSelectChannelBtn(const Id& sender);

    // Snapshot of the shown picture into the photo album; false when the
    // window does not play, has no player or nothing could be saved.
    bool capture();
    PREVIEW_PARAM getPreviewParam() { return session_->readPreviewParam(); }
    bool setPreviewParamBright(int level) { return session_->setBright(level); }
    bool setLowCompressParam() { return session_->setLowCompressParam(); }
    bool setMidCompressParam() { return session_->setMidCompressParam(); }
    bool setHighCompressParam() { return session_->setHighCompressParam(); }
    void openVolume() { session_->openVolume(); }
    void closeVolume() { session_->closeVolume(); }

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
    // Presets 1 to 256 of a playing window (main thread); true when the SDK
    // took the command.
    bool callPresetPos(int preset) { return session_->callPreset(preset); }
    bool setPresetPos(int preset) { return session_->setPreset(preset); }

    void layoutSubviews() override { layoutRealPlayViewByMode(); }
    void drawRect(ui::Rect rect) override;

private:
    // The PTZ command at the step speed of the account's settings.
    void startPtzThread(const std::array<int, 3>& command);
    // The layout switch of a pinch outside PTZ mode.
    void switchLayoutByPinch(int code);

    Ref<ui::Button> m_selectChannelBtn_;
    Ref<ui::Label> m_channelNameLabel_;
    Ref<ui::PlayerView> m_playView_;
    Ref<ui::ActivityIndicatorView> m_activityView_;
    base::WeakRef<RealPlayViewController> m_viewController_;
    ui::Rect m_minRect_, m_mediumRect_, m_fourFullScreenRect_, m_fullScreenRect_;
    ui::Point m_gestureStartPoint_;
    float m_initialDistance_ = 0;
    bool m_bGuestureSwipe_ = false;
    bool m_bTrigglePTZ_ = false;
    bool m_bRecordStatus_ = false;
    int m_iScreenStatus_ = 0;
    Ref<LiveSession> session_ = base::make<LiveSession>();
    // Destroyed after the stream and the player (see the destructor).
    std::unique_ptr<CVoiceIntercom> _voiceIntercom;
};

}  // namespace orvo::app
