// The video area of the playback screen and the engine behind it: one SDK
// playback session by time and one player per start, the stream thread that
// opens the session, the SDK's data callback feeding the player, the
// once-a-second progress thread, pause and resume, sound, snapshots and
// the record file.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "AppTypes.h"
#include "ChannelInfo.h"
#include "DeviceInfo.h"
#include <mp/MPlayer.h>
#include <netsdk/NetSdk.h>
#include <orvo/base/Thread.h>
#include "Utils/Worker.h"
#include <orvo/ui/Controls.h>
#include <functional>
#include <utility>

namespace orvo::app {

class RecFilePlayViewController;

class RecordPlayView : public ui::View {
    ORVO_OBJECT(RecordPlayView, ui::View)
public:
    RecordPlayView() = default;
    explicit RecordPlayView(ui::Rect frame) : ui::View(frame) {}
    ~RecordPlayView() override;

    // Main thread: start the span, stop everything, pause and resume.
    bool startRecPlay();
    void stopRecPlay();
    bool pauseRecPlay();
    bool restartRecPlay();
    bool capture();
    bool record();
    // The picture on screen (MP_GetCurrentFrameInfo, port 0); false without a player.
    bool getCurrentFrameInfo(_MP_FRAME_INFO_* info);
    void showToolBar();
    void singleOnClickView();
    void updateToolBar();
    // The device's login is about to end (kDeviceWillLogOutNotification):
    // the SDK stops this session and waits for its data callback, so a
    // block the paused player refuses is given up.
    void deviceWillLogOut(const Id& notification);

    Ref<RecFilePlayViewController> m_viewController() const { return m_viewController_.lock(); }
    void setM_viewController(const Ref<RecFilePlayViewController>& c) { m_viewController_ = c; }
    void setM_deviceInfo(const Ref<model::DeviceInfo>& d) { m_deviceInfo_ = d; }
    void setM_channelInfo(const Ref<model::ChannelInfo>& c) { m_channelInfo_ = c; }
    const __fTIME& m_reStartTime() const { return m_reStartTime_; }
    void setM_reStartTime(const __fTIME& t) { m_reStartTime_ = t; }
    const __fTIME& m_reStopTime() const { return m_reStopTime_; }
    void setM_reStopTime(const __fTIME& t) { m_reStopTime_ = t; }

    bool m_bGuestureSwipe() const { return m_bGuestureSwipe_; }
    void setM_bGuestureSwipe(bool b) { m_bGuestureSwipe_ = b; }
    bool m_bStartPlayer() const { return m_bStartPlayer_; }
    void setM_bStartPlayer(bool b) { m_bStartPlayer_ = b; }
    bool m_bPlayPauseStatus() const { return m_bPlayPauseStatus_; }
    void setM_bPlayPauseStatus(bool b) { m_bPlayPauseStatus_ = b; }
    bool m_bStartAudioPlay() const { return m_bStartAudioPlay_; }
    void setM_bStartAudioPlay(bool b) { m_bStartAudioPlay_ = b; }
    bool m_bStartRecord() const { return m_bStartRecord_; }
    bool m_bGetRecStreamTRunning() const { return m_bGetRecStreamTRunning_; }
    // -1 after a stop and while no session was opened.
    LONG m_lPlayHandle() const { return m_lPlayHandle_; }
    MP_HANDLE m_hPlayHandle() const { return m_hPlayHandle_; }
    // The path of the record file of the current or last recording.
    std::string m_recordFileHandle() const;

    // The SDK's data callback (user pointer: the view).
    static void CALLBACK fPlayDataCallBack_V40(LONG lPlayHandle, DWORD dwDataType, BYTE* pBuffer,
                                               DWORD dwBufSize, void* pUser);
    // "MCU_<device>_<channel>_<yyyyMMddHHmmss>_<n>.mp4"; the device and
    // channel parts lose path separators, NUL and leading dots.
    static String getFileName(const String& deviceName, const String& channelName);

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
    bool startPlayer();
    void stopPlayer();
    void startGetRecStreamProc();
    void refrushProgressBar();
    bool isNetworkException();
    void NetErroHandle();
    void audioCtrl();
    void onData(DWORD type, const BYTE* data, DWORD length);
    void streamFailed();
    void hideSpinner();
    void layoutRealPlayView();
    void drawRecRestartPlayButton(ui::Rect rect);

    base::WeakRef<RecFilePlayViewController> m_viewController_;
    Ref<model::DeviceInfo> m_deviceInfo_;
    Ref<model::ChannelInfo> m_channelInfo_;
    std::atomic<bool> m_bGuestureSwipe_{false};
    std::atomic<bool> m_bStartPlayer_{false};
    std::atomic<bool> m_bStartRecord_{false};
    std::atomic<bool> m_bStartAudioPlay_{false};
    std::atomic<bool> m_bGetRecStreamTRunning_{false};
    std::atomic<bool> m_bPlayPauseStatus_{false};
    // A stop is under way: the callback gives up a block the player refuses.
    std::atomic<bool> m_bStopping_{false};
    Worker m_streamWorker_;
    Worker m_progressWorker_;
    std::atomic<LONG> m_lPlayHandle_{-1};
    std::atomic<MP_HANDLE> m_hPlayHandle_{nullptr};
    // Held while the player is used off the main thread and while it is
    // destroyed, so no thread uses a destroyed player.
    std::mutex m_playerMutex_;
    __fTIME m_reStartTime_{};
    __fTIME m_reStopTime_{};
    // The header of the session and the record file (callback and main thread).
    mutable std::mutex m_recordMutex_;
    std::string m_pMediaHeaderBuff_;
    std::string m_recordFileHandle_;
    int m_recordFd_ = -1;
    void* m_hostView_ = nullptr;
};

}  // namespace orvo::app
