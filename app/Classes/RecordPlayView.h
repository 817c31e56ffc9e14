// The video area of the playback screen: the player's pictures, the
// spinner and the large play button, taps that show the toolbars; its
// session (PlaybackSession) plays the span, and the view tells the screen
// and the user what the session reports.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "AppTypes.h"
#include "ChannelInfo.h"
#include "DeviceInfo.h"
#include "PlaybackSession.h"
#include <mp/MPlayer.h>
#include <netsdk/NetSdk.h>
#include <orvo/ui/Controls.h>
#include <functional>
#include <utility>

namespace orvo::app {

class RecFilePlayViewController;

class RecordPlayView : public ui::View, public PlaybackSessionListener {
    ORVO_OBJECT(RecordPlayView, ui::View)
public:
    RecordPlayView() = default;
    explicit RecordPlayView(ui::Rect frame) : ui::View(frame) {}
    ~RecordPlayView() override = default;

    // Main thread: start the span, stop everything, pause and resume.
    bool startRecPlay();
    void stopRecPlay();
    bool pauseRecPlay();
    bool restartRecPlay();
    bool capture();
    bool record() { return session_->toggleRecord(); }
    // The picture on screen (MP_GetCurrentFrameInfo, port 0); false without a player.
    bool getCurrentFrameInfo(_MP_FRAME_INFO_* info) { return session_->currentFrameInfo(info); }
    void showToolBar();
    void singleOnClickView();
    void updateToolBar();

    // The view's session (never null).
    const Ref<PlaybackSession>& session() const { return session_; }
    Ref<RecFilePlayViewController> m_viewController() const { return m_viewController_.lock(); }
    void setM_viewController(const Ref<RecFilePlayViewController>& c) { m_viewController_ = c; }
    void setM_deviceInfo(const Ref<model::DeviceInfo>& d) { session_->setDevice(d); }
    void setM_channelInfo(const Ref<model::ChannelInfo>& c) { session_->setChannel(c); }
    const __fTIME& m_reStartTime() const { return session_->startTime(); }
    void setM_reStartTime(const __fTIME& t) { session_->setStartTime(t); }
    const __fTIME& m_reStopTime() const { return session_->stopTime(); }
    void setM_reStopTime(const __fTIME& t) { session_->setStopTime(t); }

    bool m_bGuestureSwipe() const { return m_bGuestureSwipe_; }
    void setM_bGuestureSwipe(bool b) { m_bGuestureSwipe_ = b; }
    bool m_bStartPlayer() const { return session_->playerStarted(); }
    void setM_bStartPlayer(bool b) { session_->setPlayerStarted(b); }
    bool m_bPlayPauseStatus() const { return session_->paused(); }
    void setM_bPlayPauseStatus(bool b) { session_->setPaused(b); }
    bool m_bStartAudioPlay() const { return session_->soundOn(); }
    void setM_bStartAudioPlay(bool b) { session_->setSoundOn(b); }
    bool m_bStartRecord() const { return session_->recording(); }
    bool m_bGetRecStreamTRunning() const { return session_->opening(); }
    // -1 after a stop and while no session was opened.
    LONG m_lPlayHandle() const { return session_->playHandle(); }
    MP_HANDLE m_hPlayHandle() const { return session_->player(); }
    // The path of the record file of the current or last recording.
    std::string m_recordFileHandle() const { return session_->recordFile(); }

    static String getFileName(const String& deviceName, const String& channelName) {
        return PlaybackSession::fileName(deviceName, channelName);
    }

    // What the session reports (its threads).
    void playbackStarted() override;
    void playbackFailed(DWORD error) override;
    bool playbackWanted() override;
    void playbackProgress() override;
    void playbackLinkBroke() override;

    // Makes the view the player draws into and the host pointer that
    // MP_SetVideoWindow takes (the program makes a player view; without a
    // maker a plain view stands in and is its own host).
    using VideoViewMaker = std::function<std::pair<Ref<ui::View>, void*>(ui::Rect)>;
    static void setVideoViewMaker(VideoViewMaker maker);

    void layoutSubviews() override;
    void touchesBegan(const ui::TouchSet& touches, const Ref<ui::TouchEvent>& event) override;
    void touchesMoved(const ui::TouchSet& touches, const Ref<ui::TouchEvent>& event) override;
    void touchesEnded(const ui::TouchSet& touches, const Ref<ui::TouchEvent>& event) override;

    Ref<ui::View> m_playView;
    Ref<ui::ActivityIndicatorView> m_activityView;
    Ref<ui::Button> m_reStartPlayBtn;

private:
    void ensurePlayView();
    void NetErroHandle();
    void hideSpinner();
    void layoutRealPlayView();
    void drawRecRestartPlayButton(ui::Rect rect);

    base::WeakRef<RecFilePlayViewController> m_viewController_;
    std::atomic<bool> m_bGuestureSwipe_{false};
    Ref<PlaybackSession> session_ = base::make<PlaybackSession>();
    void* m_hostView_ = nullptr;
};

}  // namespace orvo::app
