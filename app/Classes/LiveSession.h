// What a live window plays, apart from the window: the device's login, the
// live preview of one channel opened on a stream thread, the player the
// SDK's blocks go into, the PTZ commands (one thread at a time), presets,
// the picture effect, the quality presets and snapshots. The window owns
// its session and hears through a listener what went wrong.
//
// Threads: the main thread starts and stops; the stream thread connects;
// the PTZ thread sends PTZ commands; the SDK's receive thread runs the data
// callback. The player handle is shared by all three under the session's
// small lock (the callback holds it only around one MP_InputData, which
// never blocks); states and flags are atomics; device and channel
// references are swapped under the same lock.
#pragma once

#include "AppTypes.h"
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "ChannelInfo.h"
#include "DeviceInfo.h"
#include "Utils/Worker.h"
#include <mp/MPlayer.h>
#include <netsdk/NetSdkConfig.h>
#include <orvo/base/Object.h>

namespace orvo::app {

// The picture effect of a channel, levels 1 to 10 of the SDK's scale.
struct PREVIEW_PARAM {
    DWORD m_dwBrightValue = 0;
    DWORD m_dwContrastValue = 0;
    DWORD m_dwSaturationValue = 0;
    DWORD m_dwHueValue = 0;
};

class LiveSessionListener {
public:
    enum class Failure {
        PlayerInit,             // the player could not be made
        AddressServer,          // the address server refused (SDK error)
        Login,                  // the device refused the login (SDK error)
        Barred,                 // the device has the channel disabled
        UnsupportedMainStream,  // a main-stream resolution the window does not play
        Preview,                // the device refused the preview (SDK error)
        CompressionRead,        // a quality preset could not read the settings (SDK error)
    };
    virtual ~LiveSessionListener() = default;
    // On the thread that met the failure (main or stream thread); error is
    // the SDK's last error where there is one, else 0.
    virtual void liveSessionFailed(Failure failure, DWORD error) = 0;
};

class LiveSession : public base::Object {
    ORVO_OBJECT(LiveSession, base::Object)
public:
    // States.
    static constexpr int kPlaying = 1;
    static constexpr int kStopped = 2;
    static constexpr int kConnecting = 3;

    LiveSession() = default;
    ~LiveSession() override;

    // The listener, held weakly.
    void setListener(std::weak_ptr<LiveSessionListener> listener);

    Ref<model::DeviceInfo> device() const;
    void setDevice(const Ref<model::DeviceInfo>& d);
    Ref<model::ChannelInfo> channel() const;
    void setChannel(const Ref<model::ChannelInfo>& c);
    // Forgets device and channel (the window becomes empty).
    void clearDeviceChannel();
    int streamType() const { return streamType_.load(); }
    void setStreamType(int type) { streamType_.store(type); }

    int state() const { return state_.load(); }
    void setState(int s) { state_.store(s); }
    bool playerStarted() const { return playerStarted_.load(); }
    void setPlayerStarted(bool on) { playerStarted_.store(on); }
    bool connecting() const { return connecting_.load(); }
    void setConnecting(bool on) { connecting_.store(on); }
    Ref<base::Thread> streamThread() const { return streamWorker_.thread(); }
    Ref<base::Thread> ptzThread() const { return ptzWorker_.thread(); }
    LONG realHandle() const { return realHandle_.load(); }
    void setRealHandle(LONG handle) { realHandle_.store(handle); }
    // The player; null while there is none. Any thread.
    MP_HANDLE player() const;
    void setPlayer(MP_HANDLE handle);
    // Sound plays while it is open and the window is the selected one.
    bool soundOpen() const { return soundOpen_.load(); }
    void setSoundOpen(bool on) { soundOpen_.store(on); }
    bool selected() const { return selected_.load(); }
    void setSelected(bool on) { selected_.store(on); }

    // Player (drawing into the video window) first, then the stream thread;
    // false when there is no device or channel, or when the player or the
    // thread cannot be made. Main thread.
    bool start(void* videoWindow);
    // Waits for the stream and PTZ threads, stops the preview, then the
    // player. Main thread.
    void stop();
    bool startPlayer(void* videoWindow);
    void stopPlayer();
    void destroyPlayer();

    // The data callback's work on one block (SDK receive thread).
    void realData(DWORD dataType, const BYTE* buffer, DWORD length);
    void openVolume();
    void closeVolume();

    // The shown picture as a JPEG; empty when not playing, without a
    // player or when the player has none.
    std::string snapshot();
    PREVIEW_PARAM previewParam() const { return previewParam_; }
    PREVIEW_PARAM readPreviewParam();
    bool setBright(int level);
    const NET_DVR_COMPRESSIONCFG_V30& compressionCfg() const { return compressionCfg_; }
    bool setLowCompressParam();
    bool setMidCompressParam();
    bool setHighCompressParam();

    // [command code, mode, stop flag] at the speed on a PTZ thread, after the
    // previous one ended; mode 0 is one step (start, 0.5 seconds, stop),
    // any other mode one start or stop.
    void startPtz(const std::array<int, 3>& command, int speed);
    bool callPreset(int preset);
    bool setPreset(int preset);

private:
    struct Preset {
        BYTE streamType, resolution, bitrateType, picQuality;
        DWORD bitrate, frameRate;
    };
    void streamProc();
    bool logIn();
    void sendPtz(const std::array<int, 3>& command, int speed);
    bool setCompressParam(const Preset& preset, bool logResult);
    void stopPlayerLocked();
    void setVolumeLocked(uint16_t volume);
    void failed(LiveSessionListener::Failure failure, DWORD error);

    std::weak_ptr<LiveSessionListener> listener_;
    Ref<model::DeviceInfo> device_;    // under lock_
    Ref<model::ChannelInfo> channel_;  // under lock_
    std::atomic<int> streamType_{0};
    std::atomic<int> state_{0};
    std::atomic<bool> playerStarted_{false};
    std::atomic<bool> connecting_{false};
    std::atomic<bool> soundOpen_{false};
    std::atomic<bool> selected_{false};
    std::atomic<LONG> realHandle_{-1};
    MP_HANDLE player_ = nullptr;  // under lock_
    PREVIEW_PARAM previewParam_;
    NET_DVR_COMPRESSIONCFG_V30 compressionCfg_{};
    Worker streamWorker_;
    Worker ptzWorker_;
    mutable std::mutex lock_;
};

}  // namespace orvo::app
