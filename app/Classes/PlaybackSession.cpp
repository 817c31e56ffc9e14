/*
 * Plays a recorded time span from a device: a stream thread opens the SDK playback, the SDK's data
 * callback feeds the player and, while recording, a file, and a progress thread watches the link
 * and informs the listener. start() makes the player before the threads; stop() ends the SDK's
 * data before it destroys the player. The threads share atomic flags and handles, recordMutex_
 * guards the header and the record file, and playerMutex_ covers the player's destruction. The
 * owner sets device, channel and span before start() and calls stop() before letting go.
 */
#include "PlaybackSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CDeviceLoginService.h"
#include "CScopePool.h"
#include "Utils/ChannelAvailability.h"
#include <orvo/base/Date.h>
#include <orvo/base/Log.h>
#include <orvo/base/Notification.h>
#include <orvo/base/Settings.h>
#include <orvo/base/Thread.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(PlaybackSession, base::Object, [](base::ClassInfo& c) {
    c.action("deviceWillLogOut:", &PlaybackSession::deviceWillLogOut);
})

namespace {

constexpr uint32_t kCaptureBytes = 10485760;  // 10 MiB
constexpr int kCaptureQuality = 16;

// The name part of a device text: no path separator or NUL, no leading dot.
std::string namePart(const String& text) {
    // Separators go first and dots second, so a dot behind a slash is caught too: "/..a/b" becomes
    // "..ab" and then "ab". A text of dots alone gives an empty part.
    std::string out;
    for (char ch : text.utf8())
        if (ch != '/' && ch != '\\' && ch != '\0') out.push_back(ch);
    const auto first = out.find_first_not_of('.');
    return first == std::string::npos ? std::string() : out.substr(first);
}

bool writeAll(int fd, const void* data, std::size_t length) {
    const auto* p = static_cast<const char*>(data);
    // write may take less than asked: if it takes 4 of 10 bytes, p moves on by 4 and 6 remain for
    // the next round. A call interrupted by a signal is repeated; another error, or 0 bytes taken,
    // gives false.
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Counts on stop() having run: only the observer and a record file still open are released here,
// not the SDK playback or the player.
PlaybackSession::~PlaybackSession() {
    base::NotificationCenter::defaultCenter().removeObserver(this);
    if (recordFd_ >= 0) ::close(recordFd_);
}

void PlaybackSession::setListener(std::weak_ptr<PlaybackSessionListener> listener) {
    listener_ = std::move(listener);
}

void PlaybackSession::deviceWillLogOut(const Id&) {
    stopping_ = true;
}

std::string PlaybackSession::recordFile() const {
    std::lock_guard lock(recordMutex_);
    return recordFile_;
}

bool PlaybackSession::startPlayer(void* videoWindow) {
    if (player_) return true;
    MP_HANDLE handle = nullptr;
    if (MP_CreateHandle(&handle, MP_THREAD_PLAIN) != MP_OK || !handle) {
        base::systemLogf("Orvo-Pocket->RecordPlayView MP_CreateHandle failed");
        return false;
    }
    player_ = handle;
    if (MP_SetVideoEngine(handle, MP_ENGINE_OPENGLES) != MP_OK) {
        base::systemLogf("Orvo-Pocket->RecordPlayView MP_SetVideoEngine failed");
        return false;
    }
    if (MP_SetVideoWindow(handle, videoWindow, 0, 0) != MP_OK) {
        base::systemLogf("Orvo-Pocket->RecordPlayView MP_SetVideoWindow failed");
        return false;
    }
    return true;
}

void PlaybackSession::stopPlayer() {
    // The mutex makes the destruction wait for a running playbackProgress call. The exchange gives
    // the handle to one caller, so a second stopPlayer finds null and destroys nothing twice.
    std::lock_guard lock(playerMutex_);
    MP_HANDLE handle = player_.exchange(nullptr);
    if (!handle) return;
    if (MP_Stop(handle) != MP_OK) base::systemLogf("Orvo-Pocket->RecordPlayView MP_Stop failed");
    MP_Close(handle);
    MP_DestroyHandle(handle);
}

bool PlaybackSession::start(void* videoWindow) {
    stopping_ = false;
    auto& center = base::NotificationCenter::defaultCenter();
    // Removed first, so that a repeated start() leaves neither a double registration nor one for a
    // former device.
    center.removeObserver(this, kDeviceWillLogOutNotification);
    if (device_)
        center.addObserver(self(), "deviceWillLogOut:", kDeviceWillLogOutNotification, device_);
    if (!startPlayer(videoWindow)) return false;
    playerStarted_ = true;
    streamWorker_.join();
    progressWorker_.join();
    const auto me = selfAs<PlaybackSession>();
    // The stream thread runs before the progress thread can ask for a position.
    opening_ = true;
    // opening_ is already true, so a caller asking opening() right after start() gets the right
    // answer even before the thread has run.
    if (!streamWorker_.start(me, [](const Ref<PlaybackSession>& s) { s->streamProc(); }))
        opening_ = false;
    progressWorker_.start(me, [](const Ref<PlaybackSession>& s) { s->progressProc(); });
    return true;
}

void PlaybackSession::streamProc() {
    CScopePool pool;
    opening_ = true;
    const auto device = device_;
    const auto channel = channel_;
    if (!device || !channel) return streamFailed();
    const LONG sdkChannel = channels::sdkChannel(*device, channel->nChannelNo());
    NET_DVR_TIME start{startTime_.dwYear, startTime_.dwMonth,  startTime_.dwDay,
                       startTime_.dwHour, startTime_.dwMinute, startTime_.dwSecond};
    NET_DVR_TIME stop{stopTime_.dwYear, stopTime_.dwMonth,  stopTime_.dwDay,
                      stopTime_.dwHour, stopTime_.dwMinute, stopTime_.dwSecond};
    const LONG handle =
        NET_DVR_PlayBackByTime(device->lUserID(), sdkChannel, &start, &stop, nullptr);
    // Stored before the checks below, so that stop() can end a session that opened but failed at a
    // later step. A failed open leaves a negative handle, which stop() and linkBroke() skip.
    playHandle_ = handle;
    if (handle < 0) {
        base::systemLogf("Orvo-Pocket->RecordPlayView NET_DVR_PlayBackByTime failed:%u",
                         NET_DVR_GetLastError());
        return streamFailed();
    }
    // The callback goes in before the start, so the header is never missed.
    if (!NET_DVR_SetPlayDataCallBack_V40(handle, &PlaybackSession::dataCallBack, this)) {
        base::systemLogf("Orvo-Pocket->RecordPlayView NET_DVR_SetPlayDataCallBack_V40 failed:%u",
                         NET_DVR_GetLastError());
        return streamFailed();
    }
    if (!NET_DVR_PlayBackControl_V40(handle, PLAYCTRL_START, nullptr, 0, nullptr, nullptr)) {
        base::systemLogf("Orvo-Pocket->RecordPlayView PLAYCTRL_START failed:%u",
                         NET_DVR_GetLastError());
        return streamFailed();
    }
    opening_ = false;
    if (auto l = listener_.lock()) l->playbackStarted();
}

void PlaybackSession::streamFailed() {
    const DWORD error = NET_DVR_GetLastError();
    stopPlayer();
    opening_ = false;
    playerStarted_ = false;
    if (auto l = listener_.lock()) l->playbackFailed(error);
}

// The user pointer is the raw session from streamProc and holds no reference, so the session must
// live until NET_DVR_StopPlayBack has ended the callbacks.
void CALLBACK PlaybackSession::dataCallBack(LONG, DWORD dwDataType, BYTE* pBuffer, DWORD dwBufSize,
                                            void* pUser) {
    CScopePool pool;
    if (auto* session = static_cast<PlaybackSession*>(pUser))
        session->onData(dwDataType, pBuffer, dwBufSize);
}

void PlaybackSession::onData(DWORD type, const BYTE* data, DWORD length) {
    // The header sets the player up in a fixed order: stream mode, open, play. Its bytes are also
    // kept in header_, because a recording may begin much later and its file has to start with
    // them.
    if (type == PLAYBACK_DATA_HEADER) {
        base::Thread::sleepFor(0.01);
        MP_HANDLE player = player_;
        if (!player) return base::systemLogf("Orvo-Pocket->RecordPlayView header without a player");
        const _MP_STREAM_PARA_ para{0, 1};
        if (MP_SetStreamMode(player, &para) != MP_OK)
            return base::systemLogf("Orvo-Pocket->RecordPlayView MP_SetStreamMode failed");
        const _MP_STREAM_DATA_ header{0, length, data};
        if (MP_OpenStream(player, &header) != MP_OK)
            return base::systemLogf("Orvo-Pocket->RecordPlayView MP_OpenStream failed");
        if (MP_Play(player) != MP_OK) {
            base::systemLogf("Orvo-Pocket->RecordPlayView MP_Play failed");
            stopPlayer();
            return;
        }
        if (data && length > 0) {
            std::lock_guard lock(recordMutex_);
            header_.assign(reinterpret_cast<const char*>(data), length);
        } else {
            base::systemLogf("Media header data is nil");
        }
        playerStarted_ = true;
        base::Thread::sleepFor(0.02);
        return;
    }
    {
        // The file is written before the player is fed, so a block the player refuses is still
        // recorded. The lock keeps toggleRecord from closing the descriptor in the middle of a
        // block.
        std::lock_guard lock(recordMutex_);
        if (recordFd_ >= 0 && data && length > 0 && !writeAll(recordFd_, data, length))
            base::systemLogf("Orvo-Pocket->RecordPlayView record write failed:%d", errno);
    }
    const _MP_STREAM_DATA_ block{1, length, data};
    // A full buffer gets the same block again after 0.1 s: accepted at the third try, it has taken
    // about 0.3 s, as the pause follows a success too. Another result, a missing player included,
    // ends the loop after that try.
    for (;;) {
        MP_HANDLE player = player_;
        const MP_RESULT r = player ? MP_InputData(player, &block, 0) : MP_E_HANDLE;
        base::Thread::sleepFor(0.1);
        // Only a full buffer is waited out, and not while a stop runs.
        if (r != MP_E_BUFFULL || stopping_) break;
    }
    setSound();
}

void PlaybackSession::setSound() {
    MP_HANDLE player = player_;
    if (!player) return base::systemLogf("Orvo-Pocket->RecordPlayView audioCtrl without a player");
    MP_SetVolume(player, soundOn_ ? 0x7FFF : 0);
}

void PlaybackSession::progressProc() {
    CScopePool pool;
    for (;;) {
        auto listener = listener_.lock();
        if (!listener || !listener->playbackWanted()) break;
        if (linkBroke()) {
            base::systemLogf("Orvo-Pocket->RecordPlayView playback link broke");
            listener->playbackLinkBroke();
            break;
        }
        {
            // playbackProgress runs under this mutex, so it must not call stop() or wait for a
            // main thread that is in stop(): stopPlayer needs the same mutex, and both sides would
            // wait for good.
            std::lock_guard lock(playerMutex_);
            if (player_ && playHandle_ >= 0 && playerStarted_ && !stopping_)
                listener->playbackProgress();
        }
        // Let go before the sleep, or this thread would keep the listener alive for another
        // second.
        listener.reset();
        base::Thread::sleepFor(1.0);
    }
}

bool PlaybackSession::linkBroke() {
    if (playHandle_ < 0) return false;  // no session to ask yet
    DWORD pos = 0;
    DWORD length = sizeof pos;
    NET_DVR_PlayBackControl_V40(playHandle_, PLAYCTRL_GETPOS, nullptr, 0, &pos, &length);
    return pos == PLAYBACK_POS_ABNORMAL;
}

void PlaybackSession::stop() {
    // Set first, so that a callback waiting in onData gives up its block; NET_DVR_StopPlayBack
    // below waits for that callback and could otherwise hang.
    stopping_ = true;
    // A paused player plays again, so that a callback waiting for room ends.
    if (!playerStarted_) resume();
    playerStarted_ = false;
    // The open may still be running, and playHandle_ is final only after this join. The exchange
    // then leaves -1, so a second stop() does not end the same session again.
    streamWorker_.join();
    const LONG handle = playHandle_.exchange(-1);
    if (handle >= 0) {
        if (NET_DVR_StopPlayBack(handle))
            base::systemLogf("Orvo-Pocket->RecordPlayView NET_DVR_StopPlayBack %d", handle);
        else
            base::systemLogf("Orvo-Pocket->RecordPlayView NET_DVR_StopPlayBack %d failed:%u",
                             handle, NET_DVR_GetLastError());
    }
    stopPlayer();
    // progressProc leaves when the listener is gone, playbackWanted() is false or the link broke.
    // The owner must therefore turn playbackWanted() off before stop(), and the join can still
    // last the rest of a one-second sleep.
    progressWorker_.join();
    // The session is over: the record file ends with it.
    std::lock_guard lock(recordMutex_);
    if (recordFd_ >= 0) {
        ::close(recordFd_);
        recordFd_ = -1;
        recording_ = false;
    }
}

bool PlaybackSession::pause() {
    MP_HANDLE player = player_;
    if (!player || MP_Pause(player) != MP_OK) {
        base::systemLogf("Orvo-Pocket->RecordPlayView MP_Pause failed");
        return false;
    }
    // With the flag cleared, playbackProgress calls cease, snapshot() gives an empty string and
    // stop() knows that it has to resume the player.
    playerStarted_ = false;
    paused_ = true;
    return true;
}

bool PlaybackSession::resume() {
    MP_HANDLE player = player_;
    if (!player || MP_Play(player) != MP_OK) {
        base::systemLogf("Orvo-Pocket->RecordPlayView MP_Play failed");
        return false;
    }
    playerStarted_ = true;
    paused_ = false;
    return true;
}

bool PlaybackSession::currentFrameInfo(_MP_FRAME_INFO_* info) {
    MP_HANDLE player = player_;
    return player && info && MP_GetCurrentFrameInfo(player, info, 0) == MP_OK;
}

std::string PlaybackSession::snapshot() {
    MP_HANDLE player = player_;
    if (!playerStarted_ || !player) return {};
    std::vector<uint8_t> buffer(kCaptureBytes);
    // Goes in as the room in the buffer and comes back as the picture's size, which is checked
    // against that room before the bytes are copied.
    uint32_t length = kCaptureBytes;
    if (MP_GetPictureData(player, MP_PICTURE_JPEG, kCaptureQuality, buffer.data(), &length, 0, 0) !=
            MP_OK ||
        length == 0 || length > kCaptureBytes) {
        base::systemLogf("Capture failed");
        return {};
    }
    return std::string(reinterpret_cast<const char*>(buffer.data()), length);
}

// Device "Cam/1" and channel ".Gate" give a name beginning with MCU_Cam1_Gate_. The random number
// lets toggleRecord draw a different name within the same second.
String PlaybackSession::fileName(const String& deviceName, const String& channelName) {
    const std::string device = namePart(deviceName), channel = namePart(channelName);
    const std::string date = base::formatDate(base::Date::now(), "yyyyMMddHHmmss").utf8();
    return String::fromUTF8("MCU_" + device + "_" + channel + "_" + date + "_" +
                            std::to_string(::random()) + ".mp4");
}

bool PlaybackSession::toggleRecord() {
    // Held throughout, so the callback can put no block into the file ahead of the header, nor
    // write to a descriptor that is being closed.
    std::lock_guard lock(recordMutex_);
    if (recording_) {
        if (recordFd_ >= 0) ::close(recordFd_);
        recordFd_ = -1;
        recording_ = false;
        header_.clear();
        return true;
    }
    if (header_.empty()) {
        base::systemLogf("m_pMediaHeaderBuff is nil");
        return false;
    }
    const std::string documents = base::paths::documents();
    if (documents.empty() || !device_ || !channel_) {
        base::systemLogf("Orvo-Pocket->RecordPlayView no Documents folder");
        return false;
    }
    // A new file only: an existing one is never overwritten, another name
    // is drawn.
    std::string path;
    int fd = -1;
    // O_EXCL makes open fail with EEXIST when the name is taken, and only then is another name
    // drawn, 8 tries in all. A different error, such as a full disk, ends the loop at once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        path =
            documents + "/" + fileName(device_->chDeviceName(), channel_->chChannelName()).utf8();
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        base::systemLogf("Orvo-Pocket->RecordPlayView cannot create the record file:%d", errno);
        return false;
    }
    if (!writeAll(fd, header_.data(), header_.size())) {
        base::systemLogf("Orvo-Pocket->RecordPlayView record header write failed:%d", errno);
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    // Set only now that the header is in the file, because onData writes blocks whenever recordFd_
    // is not negative.
    recordFd_ = fd;
    recordFile_ = path;
    recording_ = true;
    return true;
}

}  // namespace orvo::app
