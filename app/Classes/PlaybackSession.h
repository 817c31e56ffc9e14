// What the playback view plays, apart from the view: one SDK playback
// session by time and one player per start, the stream thread that opens
// the session, the SDK's data callback feeding the player, the
// once-a-second progress thread, pause and resume, sound, snapshots and the
// record file. The view owns its session and hears through a listener what
// happened.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "AppTypes.h"
#include "ChannelInfo.h"
#include "DeviceInfo.h"
#include "Utils/Worker.h"
#include <mp/MPlayer.h>
#include <netsdk/NetSdk.h>
#include <orvo/base/Object.h>

namespace orvo::app {

class PlaybackSessionListener {
public:
    virtual ~PlaybackSessionListener() = default;
    // Stream thread: the device plays the span.
    virtual void playbackStarted() = 0;
    // Stream thread: the span could not be opened (the SDK's last error);
    // the player is gone.
    virtual void playbackFailed(DWORD error) = 0;
    // Progress thread, before each pass: whether progress is still wanted.
    virtual bool playbackWanted() = 0;
    // Progress thread, once a second while the session plays (the player
    // is held while it runs).
    virtual void playbackProgress() = 0;
    // Progress thread: the device reports the link broken; no more passes.
    virtual void playbackLinkBroke() = 0;
};

class PlaybackSession : public base::Object {
    ORVO_OBJECT(PlaybackSession, base::Object)
public:
    PlaybackSession() = default;
    ~PlaybackSession() override;

    // The listener, held weakly.
    void setListener(std::weak_ptr<PlaybackSessionListener> listener);
    void setDevice(const Ref<model::DeviceInfo>& d) { device_ = d; }
    void setChannel(const Ref<model::ChannelInfo>& c) { channel_ = c; }
    const __fTIME& startTime() const { return startTime_; }
    void setStartTime(const __fTIME& t) { startTime_ = t; }
    const __fTIME& stopTime() const { return stopTime_; }
    void setStopTime(const __fTIME& t) { stopTime_ = t; }

    // Main thread: the player (drawing into the video window) and the two
    // threads; false when the player cannot be made.
    bool start(void* videoWindow);
    // Main thread: ends the session, the player and the record file.
    void stop();
    bool pause();
    bool resume();
    // The shown picture as a JPEG; empty when there is none.
    std::string snapshot();
    // Starts a record file (the header, then every block) or ends the one
    // being written; false when no header has come or no file can be made.
    bool toggleRecord();
    bool currentFrameInfo(_MP_FRAME_INFO_* info);
    // The device's login is about to end (kDeviceWillLogOutNotification):
    // the SDK stops this session and waits for its data callback, so a
    // block the paused player refuses is given up.
    void deviceWillLogOut(const Id& notification);

    bool playerStarted() const { return playerStarted_; }
    void setPlayerStarted(bool b) { playerStarted_ = b; }
    bool paused() const { return paused_; }
    void setPaused(bool b) { paused_ = b; }
    bool soundOn() const { return soundOn_; }
    void setSoundOn(bool b) { soundOn_ = b; }
    bool recording() const { return recording_; }
    bool opening() const { return opening_; }
    Ref<base::Thread> streamThread() const { return streamWorker_.thread(); }
    Ref<base::Thread> progressThread() const { return progressWorker_.thread(); }
    // -1 after a stop and while no session was opened.
    LONG playHandle() const { return playHandle_; }
    MP_HANDLE player() const { return player_; }
    // The path of the record file of the current or last recording.
    std::string recordFile() const;

    // "MCU_<device>_<channel>_<yyyyMMddHHmmss>_<n>.mp4"; the device and
    // channel parts lose path separators, NUL and leading dots.
    static String fileName(const String& deviceName, const String& channelName);
    // The SDK's data callback (user pointer: the session).
    static void CALLBACK dataCallBack(LONG lPlayHandle, DWORD dwDataType, BYTE* pBuffer,
                                      DWORD dwBufSize, void* pUser);

private:
    bool startPlayer(void* videoWindow);
    void stopPlayer();
    void streamProc();
    void progressProc();
    bool linkBroke();
    void streamFailed();
    void onData(DWORD type, const BYTE* data, DWORD length);
    void setSound();

    std::weak_ptr<PlaybackSessionListener> listener_;
    Ref<model::DeviceInfo> device_;
    Ref<model::ChannelInfo> channel_;
    __fTIME startTime_{};
    __fTIME stopTime_{};
    std::atomic<bool> playerStarted_{false};
    std::atomic<bool> recording_{false};
    std::atomic<bool> soundOn_{false};
    std::atomic<bool> opening_{false};
    std::atomic<bool> paused_{false};
    // A stop is under way: the callback gives up a block the player refuses.
    std::atomic<bool> stopping_{false};
    Worker streamWorker_;
    Worker progressWorker_;
    std::atomic<LONG> playHandle_{-1};
    std::atomic<MP_HANDLE> player_{nullptr};
    // Held while the player is used off the main thread and while it is
    // destroyed, so no thread uses a destroyed player.
    std::mutex playerMutex_;
    // The header of the session and the record file (callback and main thread).
    mutable std::mutex recordMutex_;
    std::string header_;
    std::string recordFile_;
    int recordFd_ = -1;
};

}  // namespace orvo::app
