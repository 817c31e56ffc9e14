/*
 * Plays one channel of a device live. start() creates the player on the calling thread, then a
 * worker thread logs in and opens the stream, and the SDK delivers the data to realData(), which
 * feeds the player. One lock guards the device, the channel and the player handle, while the
 * stream handle and the state flags are atomic. stop() waits for the workers before it closes the
 * stream and then the player. The picture, compression and PTZ calls work on the stream or login
 * that the worker set up.
 */
#include "LiveSession.h"

#include <cstring>
#include <new>

#include "CDeviceLoginService.h"
#include "CScopePool.h"
#include <netsdk/NetSdk.h>
#include "OrvoFunction.h"
#include "Utils/ChannelAvailability.h"
#include <orvo/base/Log.h>
#include <orvo/base/Thread.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(LiveSession, base::Object, [](base::ClassInfo&) {})

namespace {

constexpr DWORD kGetCompressionCfg = 1040;
constexpr DWORD kSetCompressionCfg = 1041;
// Just the top bit: put into lLinkMode it asks for the sub stream, where 0 asks for the main
// stream.
constexpr DWORD kSubStream = 0x80000000u;
constexpr uint16_t kVolumeOn = 0x7FFF;
constexpr int kJpeg = 1;
constexpr int kJpegQuality = 16;
// 10 * 1024 * 1024 bytes, the largest picture snapshot() can take.
constexpr uint32_t kSnapshotBuffer = 10485760;
constexpr double kPtzStep = 0.5;
// Main-stream resolutions the window does not play, in the order tested.
constexpr BYTE kRefusedMainResolutions[] = {98, 106, 111, 28, 30, 31, 32, 33};

using Failure = LiveSessionListener::Failure;

// The SDK hands back the raw session pointer, which holds no reference. The stream must therefore
// be stopped before the session goes, and the destructor does so through stop().
void realDataCallBack(LONG, DWORD dataType, BYTE* buffer, DWORD length, void* user) {
    CScopePool pool;
    if (auto* session = static_cast<LiveSession*>(user))
        session->realData(dataType, buffer, length);
}

}  // namespace

LiveSession::~LiveSession() {
    stop();
    destroyPlayer();
}

void LiveSession::setListener(std::weak_ptr<LiveSessionListener> listener) {
    listener_ = std::move(listener);
}

// Most failures are reported from the stream worker, so the listener must expect calls on that
// thread. If the listener is gone, the report is dropped.
void LiveSession::failed(Failure failure, DWORD error) {
    if (auto l = listener_.lock()) l->liveSessionFailed(failure, error);
}

Ref<model::DeviceInfo> LiveSession::device() const {
    std::lock_guard hold(lock_);
    return device_;
}

// The old reference is declared before the lock, so it is destroyed after the lock is released. If
// it was the last one, the device's destructor runs without lock_ held.
void LiveSession::setDevice(const Ref<model::DeviceInfo>& d) {
    Ref<model::DeviceInfo> old;
    std::lock_guard hold(lock_);
    old = std::exchange(device_, d);
}

Ref<model::ChannelInfo> LiveSession::channel() const {
    std::lock_guard hold(lock_);
    return channel_;
}

void LiveSession::setChannel(const Ref<model::ChannelInfo>& c) {
    Ref<model::ChannelInfo> old;
    std::lock_guard hold(lock_);
    old = std::exchange(channel_, c);
}

// Uses the same order as the setters: both references are moved out under the lock and released
// after it.
void LiveSession::clearDeviceChannel() {
    Ref<model::DeviceInfo> device;
    Ref<model::ChannelInfo> channel;
    std::lock_guard hold(lock_);
    device = std::move(device_);
    channel = std::move(channel_);
    device_.reset();
    channel_.reset();
}

MP_HANDLE LiveSession::player() const {
    std::lock_guard hold(lock_);
    return player_;
}

void LiveSession::setPlayer(MP_HANDLE handle) {
    std::lock_guard hold(lock_);
    player_ = handle;
}

bool LiveSession::start(void* videoWindow) {
    // A deleted device is let go before anything else. stop() comes first because a worker may
    // still be using the login, and after the clearing the next test ends the start.
    if (auto d = device(); d && d->bDeleted()) {
        stop();
        // The device list logged the deleted device out; now that no window
        // shows it, it counts as logged out too.
        d->setBLogined(false);
        d->setLUserID(-1);
        clearDeviceChannel();
    }
    if (!device() || !channel()) {
        base::systemLogf(
            "Orvo->RealPlayView::StartRealPlay() no device information, cann't start play");
        return false;
    }
    // The player must exist before the worker opens the stream, since realData() drops whatever
    // arrives while there is none.
    if (!startPlayer(videoWindow)) {
        failed(Failure::PlayerInit, 0);
        return false;
    }
    streamWorker_.join();
    // Set before the start so that a stop right after it waits.
    connecting_.store(true);
    // The worker receives a counted reference, which keeps the session alive for as long as
    // streamProc() runs.
    if (!streamWorker_.start(selfAs<LiveSession>(),
                             [](const Ref<LiveSession>& s) { s->streamProc(); })) {
        connecting_.store(false);
        base::systemLogf("Orvo->RealPlayView::StartRealPlay() NSThread alloc fail");
        return false;
    }
    return true;
}

// Each step runs only if the ones before it succeeded. Every failure ends in the same clean-up at
// the bottom, so a new step only has to clear "ok" and report its reason.
void LiveSession::streamProc() {
    CScopePool pool;
    connecting_.store(true);
    state_.store(kConnecting);
    NET_DVR_CLIENTINFO client;
    std::memset(&client, 0, sizeof client);
    const auto device = this->device();
    const auto channel = this->channel();
    bool ok = device && channel;
    if (ok && !OrvoFunction::prepareConnection()) {
        base::systemLogf("Orvo->RealPlayView::startGetStreamProc() prepare Connection failed!");
        ok = false;
    }
    if (ok && !logIn()) {
        base::systemLogf("Orvo->RealPlayView::startGetStreamProc() login failed!");
        ok = false;
    }
    if (ok) {
        const int n = channel->nChannelNo();
        auto list = device->channelInfoArray();
        Ref<model::ChannelInfo> entry;
        // The channel number is an index from 0 into the device's list, and the entry there is
        // preferred to the session's own channel for the barred test. With 4 entries, number 3
        // finds one and number 4 falls back to the session's channel. The sign is tested before
        // the cast, which would turn -1 into a huge index.
        if (list && n >= 0 && static_cast<std::size_t>(n) < list->count())
            entry = list->objectAt(static_cast<std::size_t>(n));
        if ((entry ? entry : channel)->bForbid()) {
            failed(Failure::Barred, 0);
            ok = false;
        }
    }
    if (ok) {
        client.lChannel = channels::sdkChannel(*device, channel->nChannelNo());
        if (streamType_.load() == 1) {
            client.lLinkMode = 0;
            NET_DVR_COMPRESSIONCFG_V30 cfg;
            std::memset(&cfg, 0, sizeof cfg);
            DWORD returned = 0;
            // The result is not checked. If the read fails and leaves the zeroed record as it is,
            // the resolution is 0, which is not in the refused list, and the preview goes ahead.
            NET_DVR_GetDVRConfig(device->lUserID(), kGetCompressionCfg, client.lChannel, &cfg,
                                 sizeof cfg, &returned);
            const BYTE resolution = cfg.struNormHighRecordPara.byResolution;
            for (BYTE refused : kRefusedMainResolutions)
                if (resolution == refused) {
                    failed(Failure::UnsupportedMainStream, 0);
                    ok = false;
                    break;
                }
        } else {
            client.lLinkMode = kSubStream;
        }
    }
    if (ok) {
        // Data may arrive before the handle is stored in the next step; realData() does not use
        // the handle.
        const LONG handle =
            NET_DVR_RealPlay_V30(device->lUserID(), &client, realDataCallBack, this, 1);
        realHandle_.store(handle);
        if (handle != -1) {
            state_.store(kPlaying);
            OrvoFunction::closeConnection();
            // Cleared last, so that whoever sees the connecting flag drop also finds the final
            // state already set.
            connecting_.store(false);
            return;
        }
        failed(Failure::Preview, NET_DVR_GetLastError());
    }
    stopPlayer();
    OrvoFunction::closeConnection();
    state_.store(kStopped);
    // A failed start forgets its device and channel, so both must be set again before the next
    // start().
    clearDeviceChannel();
    connecting_.store(false);
}

// Tells two kinds of failure apart: an address that could not be resolved, and a login refused at
// a resolved address.
bool LiveSession::logIn() {
    const auto device = this->device();
    if (!device) return false;
    const auto result = CDeviceLoginService::shared().login(device, {});
    if (result.ok()) return true;
    if (!result.resolved) {
        // A host name that did not resolve has shown "DNS failed" already;
        // an address server's refusal is the window's to tell.
        if (result.error != 0) failed(Failure::AddressServer, result.error);
        return false;
    }
    base::systemLogf("GetLastError:%u", result.error);
    failed(Failure::Login, result.error);
    return false;
}

// The workers are joined first. The stream worker may still be about to store a handle, which an
// earlier look would miss, and a PTZ step still needs the open stream to send its stop command.
// The device and channel are kept, so start() can follow directly.
void LiveSession::stop() {
    if (streamWorker_.thread()) {
        streamWorker_.join();
        base::systemLogf("Orvo->RealPlayView::stopRealPlay() stop Get Stream Thread success");
    }
    if (ptzWorker_.thread()) {
        ptzWorker_.join();
        base::systemLogf("Orvo->RealPlayView::stopRealPlay() stop PTZ Thread success");
    }
    // The exchange lets one caller alone close the stream; a second stop() finds -1 and skips it.
    // The lock is not held here, because a data callback in progress may need it to finish.
    const LONG handle = realHandle_.exchange(-1);
    if (handle >= 0) {
        NET_DVR_StopRealPlay(handle);
        base::systemLogf("Orvo->RealPlayView::stopRealPlay() stop RealPlay succ");
    }
    stopPlayer();
    base::systemLogf("Orvo->RealPlayView::stopRealPlay() stop play success");
    state_.store(kStopped);
}

bool LiveSession::startPlayer(void* videoWindow) {
    std::lock_guard hold(lock_);
    // An existing player is kept as it is, and the window passed in this time is not applied to
    // it.
    if (player_) {
        base::systemLogf("Orvo->RealPlayView::startPlayer() m_hPlayHandle is not NULL");
        return true;
    }
    MP_HANDLE handle = nullptr;
    if (MP_CreateHandle(&handle, 1) != 0 || !handle) {
        base::systemLogf("Orvo->RealPlayView::startPlayer() MP_CreateHandle fail");
        return false;
    }
    player_ = handle;
    if (MP_SetVideoEngine(handle, 3) != 0) {
        base::systemLogf("Orvo->RealPlayView::startPlayer() MP_SetVideoEngine fail");
        return false;
    }
    if (MP_SetVideoWindow(handle, videoWindow, 0, 0) != 0) {
        base::systemLogf("Orvo->RealPlayView::startPlayer() MP_SetVideoWindow fail");
        return false;
    }
    return true;
}

// The caller must hold lock_: realData() calls this from inside its own locked section, and
// stopPlayer() takes the lock first. Clearing the started flag lets the next stream header open a
// new player.
void LiveSession::stopPlayerLocked() {
    if (player_) {
        if (MP_Stop(player_) != 0)
            base::systemLogf("Orvo->RealPlayView::stopPlayer() MP_Stop fail");
        MP_DestroyHandle(player_);
        player_ = nullptr;
    }
    playerStarted_.store(false);
}

void LiveSession::stopPlayer() {
    std::lock_guard hold(lock_);
    stopPlayerLocked();
}

void LiveSession::destroyPlayer() {
    std::lock_guard hold(lock_);
    if (player_) {
        MP_DestroyHandle(player_);
        player_ = nullptr;
    }
}

void LiveSession::realData(DWORD dataType, const BYTE* buffer, DWORD length) {
    std::lock_guard hold(lock_);
    // Data that arrives after the player was destroyed ends here.
    if (!player_) return;
    // Type 1 carries the stream header, which has to open the player before playback begins. Later
    // headers are ignored once it is playing. If setting the mode or opening fails, the flag stays
    // false and another header may try again; if playing fails, the player is destroyed and later
    // data is dropped.
    if (dataType == 1) {
        if (playerStarted_.load()) return;
        const _MP_STREAM_PARA_ para{1, 0};
        if (MP_SetStreamMode(player_, &para) != 0) {
            base::systemLogf("Orvo->RealPlayView::fRealDataCallBack_V30() MP_SetStreamMode fail");
            return;
        }
        const _MP_STREAM_DATA_ header{0, length, const_cast<BYTE*>(buffer)};
        if (MP_OpenStream(player_, &header) != 0) {
            base::systemLogf("Orvo->RealPlayView::fRealDataCallBack_V30() MP_OpenStream fail");
            return;
        }
        if (MP_Play(player_) != 0) {
            base::systemLogf("Orvo->RealPlayView::fRealDataCallBack_V30() MP_Play fail");
            stopPlayerLocked();
            return;
        }
        playerStarted_.store(true);
        return;
    }
    const _MP_STREAM_DATA_ block{1, length, const_cast<BYTE*>(buffer)};
    // A refused block (a full input buffer) is dropped.
    if (MP_InputData(player_, &block, 0) != 0) return;
    // Set again after each accepted block, so a change of the sound or selection flag is heard
    // from the next block on. Both flags must be true for any sound.
    setVolumeLocked(soundOpen_.load() && selected_.load() ? kVolumeOn : 0);
}

void LiveSession::setVolumeLocked(uint16_t volume) {
    if (player_ && MP_SetVolume(player_, volume) != 0) base::systemLogf("MP_SetVolume failed");
}

// Takes effect at once, but the next accepted block sets the volume from the two flags again.
void LiveSession::openVolume() {
    std::lock_guard hold(lock_);
    setVolumeLocked(kVolumeOn);
}

void LiveSession::closeVolume() {
    std::lock_guard hold(lock_);
    setVolumeLocked(0);
}

// An empty string means that there is no picture. The lock is held throughout, so the player
// cannot be destroyed during the capture.
std::string LiveSession::snapshot() {
    if (state_.load() != kPlaying) return {};
    std::lock_guard hold(lock_);
    // Without a player there is no picture to save.
    if (!player_) return {};
    std::string buffer;
    try {
        buffer.resize(kSnapshotBuffer);
    } catch (const std::bad_alloc&) {
        base::systemLogf("pBuff is nil");
        return {};
    }
    // Goes in as the room available and comes back as the picture's size: a picture of 300000
    // bytes shrinks the buffer to 300000.
    uint32_t length = kSnapshotBuffer;
    if (MP_GetPictureData(player_, kJpeg, kJpegQuality, reinterpret_cast<uint8_t*>(buffer.data()),
                          &length, 0, 0) != 0) {
        base::systemLogf("Capture failed");
        return {};
    }
    buffer.resize(length < kSnapshotBuffer ? length : kSnapshotBuffer);
    return buffer;
}

// While nothing plays, the values kept from earlier are returned.
PREVIEW_PARAM LiveSession::readPreviewParam() {
    if (state_.load() == kPlaying)
        NET_DVR_ClientGetVideoEffect(
            realHandle_.load(), &previewParam_.m_dwBrightValue, &previewParam_.m_dwContrastValue,
            &previewParam_.m_dwSaturationValue, &previewParam_.m_dwHueValue);
    return previewParam_;
}

// The SDK takes all four values in one call, so contrast, saturation and hue are sent as last
// held. Call readPreviewParam() first to have the device's own values there.
bool LiveSession::setBright(int level) {
    if (state_.load() != kPlaying) return false;
    previewParam_.m_dwBrightValue = static_cast<DWORD>(level);
    return NET_DVR_ClientSetVideoEffect(
               realHandle_.load(), previewParam_.m_dwBrightValue, previewParam_.m_dwContrastValue,
               previewParam_.m_dwSaturationValue, previewParam_.m_dwHueValue) != 0;
}

bool LiveSession::setCompressParam(const Preset& p, bool logResult) {
    if (state_.load() != kPlaying) return false;
    const auto device = this->device();
    const auto channel = this->channel();
    if (!device || !channel) return false;
    const LONG number = channels::sdkChannel(*device, channel->nChannelNo());
    std::memset(&compressionCfg_, 0, sizeof compressionCfg_);
    DWORD returned = 0;
    // The whole record is read first and written back with only some struNetPara fields changed,
    // so the other settings survive. If the read fails, nothing is written.
    if (!NET_DVR_GetDVRConfig(device->lUserID(), kGetCompressionCfg, number, &compressionCfg_,
                              sizeof compressionCfg_, &returned)) {
        failed(Failure::CompressionRead, NET_DVR_GetLastError());
        return false;
    }
    auto& net = compressionCfg_.struNetPara;
    net.byStreamType = p.streamType;
    net.byResolution = p.resolution;
    net.byBitrateType = p.bitrateType;
    net.byPicQuality = p.picQuality;
    net.dwVideoBitrate = p.bitrate;
    net.dwVideoFrameRate = p.frameRate;
    // A refused write shows only in the return value; unlike a failed read, it is not reported to
    // the listener.
    const bool written = NET_DVR_SetDVRConfig(device->lUserID(), kSetCompressionCfg, number,
                                              &compressionCfg_, sizeof compressionCfg_) != 0;
    if (logResult) {
        DWORD error = NET_DVR_GetLastError();
        const char* text = NET_DVR_GetErrorMsg(nullptr);
        base::systemLogf("NET_DVR_SetDVRConfig error:%u,msg:%s", error, text ? text : "");
    }
    return written;
}

bool LiveSession::setLowCompressParam() {
    return setCompressParam({0, 2, 1, 2, 2, 7}, false);
}

// Differs from the low preset in the last two numbers only: 7 and 9 here, 2 and 7 there.
bool LiveSession::setMidCompressParam() {
    return setCompressParam({0, 2, 1, 2, 7, 9}, false);
}

bool LiveSession::setHighCompressParam() {
    return setCompressParam({0, 1, 1, 2, 11, 8}, true);
}

void LiveSession::startPtz(const std::array<int, 3>& command, int speed) {
    // One PTZ command at a time: the previous one (a step holds its thread
    // for half a second) ends before the next starts, so a stop always
    // follows its start.
    ptzWorker_.join();
    // The command is captured by value, because the caller's array may be gone by the time the
    // worker runs.
    ptzWorker_.start(selfAs<LiveSession>(),
                     [command, speed](const Ref<LiveSession>& s) { s->sendPtz(command, speed); });
}

// The command is a code, a mode and a stop flag. Mode 0 is a single step: start, half a second's
// wait, stop. In other modes the flag chooses one half, 0 to start and 1 to stop, and any other
// flag sends nothing.
void LiveSession::sendPtz(const std::array<int, 3>& command, int speed) {
    CScopePool pool;
    const auto [code, mode, stop] = command;
    const DWORD cmd = static_cast<DWORD>(code);
    const DWORD s = static_cast<DWORD>(speed);
    // Results are not looked at: a refused command is silent.
    if (mode == 0) {
        NET_DVR_PTZControlWithSpeed(realHandle_.load(), cmd, 0, s);
        // The wait blocks only the worker, but a startPtz() or stop() made meanwhile waits for the
        // rest of it.
        base::Thread::sleepFor(kPtzStep);
        NET_DVR_PTZControlWithSpeed(realHandle_.load(), cmd, 1, s);
    } else if (stop == 0) {
        NET_DVR_PTZControlWithSpeed(realHandle_.load(), cmd, 0, s);
        base::systemLogf("Send PTZStart Command Success!");
    } else if (stop == 1) {
        NET_DVR_PTZControlWithSpeed(realHandle_.load(), cmd, 1, s);
        base::systemLogf("Send PTZStop Command Success!");
    }
}

// Returns false both when nothing is playing, without asking the SDK, and when the device refuses
// the command.
bool LiveSession::callPreset(int preset) {
    if (state_.load() != kPlaying) return false;
    return NET_DVR_PTZPreset(realHandle_.load(), PRESET_CMD_CALL, static_cast<DWORD>(preset)) != 0;
}

bool LiveSession::setPreset(int preset) {
    if (state_.load() != kPlaying) return false;
    return NET_DVR_PTZPreset(realHandle_.load(), PRESET_CMD_SAVE, static_cast<DWORD>(preset)) != 0;
}

}  // namespace orvo::app
