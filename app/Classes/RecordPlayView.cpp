#include "RecordPlayView.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CDeviceLoginService.h"
#include "CScopePool.h"
#include "OrvoFunction.h"
#include "RecFilePlayViewController.h"
#include "Utils/ChannelAvailability.h"
#include "ZanUIDec.h"
#include <orvo/base/Date.h>
#include <orvo/base/Log.h>
#include <orvo/base/Notification.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/ui/PhotoAlbum.h>

namespace orvo::app {

using V = RecordPlayView;

ORVO_DEFINE_CLASS(RecordPlayView, ui::View, [](base::ClassInfo& c) {
    c.factory<RecordPlayView>();
    c.outlet("m_playView", &V::m_playView);
    c.outlet("m_activityView", &V::m_activityView);
    c.outlet("m_reStartPlayBtn", &V::m_reStartPlayBtn);
    c.action("singleOnClickView", &V::singleOnClickView);
    c.action("deviceWillLogOut:", &V::deviceWillLogOut);
})

namespace {
RecordPlayView::VideoViewMaker& videoViewMaker() {
    static RecordPlayView::VideoViewMaker maker;
    return maker;
}

constexpr uint32_t kCaptureBytes = 10485760;  // 10 MiB
constexpr int kCaptureQuality = 16;

// The name part of a device text: no path separator or NUL, no leading dot.
std::string namePart(const String& text) {
    std::string out;
    for (char ch : text.utf8())
        if (ch != '/' && ch != '\\' && ch != '\0') out.push_back(ch);
    const auto first = out.find_first_not_of('.');
    return first == std::string::npos ? std::string() : out.substr(first);
}

bool writeAll(int fd, const void* data, std::size_t length) {
    const auto* p = static_cast<const char*>(data);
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

RecordPlayView::~RecordPlayView() {
    base::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_recordFd_ >= 0) ::close(m_recordFd_);
}

void RecordPlayView::deviceWillLogOut(const Id&) {
    m_bStopping_ = true;
}

std::string RecordPlayView::m_recordFileHandle() const {
    std::lock_guard lock(m_recordMutex_);
    return m_recordFileHandle_;
}

void RecordPlayView::setVideoViewMaker(VideoViewMaker maker) {
    videoViewMaker() = std::move(maker);
}

void RecordPlayView::ensurePlayView() {
    if (m_hostView_) return;
    const ui::Rect frame = m_playView ? m_playView->frame() : bounds();
    if (const auto& make = videoViewMaker()) {
        auto [made, host] = make(frame);
        if (made && host) {
            if (m_playView) m_playView->removeFromSuperview();
            insertSubview(made, 0);
            m_playView = made;
            m_hostView_ = host;
            return;
        }
    }
    if (!m_playView) {
        m_playView = base::make<ui::View>(frame);
        insertSubview(m_playView, 0);
    }
    m_hostView_ = m_playView.get();
}

bool RecordPlayView::startPlayer() {
    if (m_hPlayHandle_) return true;
    ensurePlayView();
    MP_HANDLE handle = nullptr;
    if (MP_CreateHandle(&handle, MP_THREAD_PLAIN) != MP_OK || !handle) {
        base::systemLogf("Orvo-Pocket->RecordPlayView MP_CreateHandle failed");
        return false;
    }
    m_hPlayHandle_ = handle;
    if (MP_SetVideoEngine(handle, MP_ENGINE_OPENGLES) != MP_OK) {
        base::systemLogf("Orvo-Pocket->RecordPlayView MP_SetVideoEngine failed");
        return false;
    }
    if (MP_SetVideoWindow(handle, m_hostView_, 0, 0) != MP_OK) {
        base::systemLogf("Orvo-Pocket->RecordPlayView MP_SetVideoWindow failed");
        return false;
    }
    return true;
}

void RecordPlayView::stopPlayer() {
    std::lock_guard lock(m_playerMutex_);
    MP_HANDLE handle = m_hPlayHandle_.exchange(nullptr);
    if (!handle) return;
    if (MP_Stop(handle) != MP_OK) base::systemLogf("Orvo-Pocket->RecordPlayView MP_Stop failed");
    MP_Close(handle);
    MP_DestroyHandle(handle);
}

void RecordPlayView::hideSpinner() {
    const base::WeakRef<RecordPlayView> weak = selfAs<RecordPlayView>();
    base::RunLoop::main().post([weak] {
        if (auto v = weak.lock())
            if (v->m_activityView) v->m_activityView->stopAnimating();
    });
}

bool RecordPlayView::startRecPlay() {
    if (m_activityView) m_activityView->startAnimating();
    m_bStopping_ = false;
    auto& center = base::NotificationCenter::defaultCenter();
    center.removeObserver(this, kDeviceWillLogOutNotification);
    if (m_deviceInfo_)
        center.addObserver(self(), "deviceWillLogOut:", kDeviceWillLogOutNotification,
                           m_deviceInfo_);
    if (!startPlayer()) {
        stopRecPlay();
        if (m_activityView) m_activityView->stopAnimating();
        OrvoFunction::ShowAlertViewOnMainThread(base::localized("Playback failed"));
        return false;
    }
    m_bStartPlayer_ = true;
    m_streamWorker_.join();
    m_progressWorker_.join();
    const auto self = selfAs<RecordPlayView>();
    // The stream thread runs before the progress thread can ask for a position.
    m_bGetRecStreamTRunning_ = true;
    if (!m_streamWorker_.start(self,
                               [](const Ref<RecordPlayView>& v) { v->startGetRecStreamProc(); }))
        m_bGetRecStreamTRunning_ = false;
    m_progressWorker_.start(self, [](const Ref<RecordPlayView>& v) { v->refrushProgressBar(); });
    return true;
}

void RecordPlayView::startGetRecStreamProc() {
    CScopePool pool;
    m_bGetRecStreamTRunning_ = true;
    const auto device = m_deviceInfo_;
    const auto channel = m_channelInfo_;
    if (!device || !channel) return streamFailed();
    const LONG sdkChannel = channels::sdkChannel(*device, channel->nChannelNo());
    NET_DVR_TIME start{m_reStartTime_.dwYear, m_reStartTime_.dwMonth,  m_reStartTime_.dwDay,
                       m_reStartTime_.dwHour, m_reStartTime_.dwMinute, m_reStartTime_.dwSecond};
    NET_DVR_TIME stop{m_reStopTime_.dwYear, m_reStopTime_.dwMonth,  m_reStopTime_.dwDay,
                      m_reStopTime_.dwHour, m_reStopTime_.dwMinute, m_reStopTime_.dwSecond};
    const LONG handle =
        NET_DVR_PlayBackByTime(device->lUserID(), sdkChannel, &start, &stop, nullptr);
    m_lPlayHandle_ = handle;
    if (handle < 0) {
        base::systemLogf("Orvo-Pocket->RecordPlayView NET_DVR_PlayBackByTime failed:%u",
                         NET_DVR_GetLastError());
        return streamFailed();
    }
    // The callback goes in before the start, so the header is never missed.
    if (!NET_DVR_SetPlayDataCallBack_V40(handle, &RecordPlayView::fPlayDataCallBack_V40, this)) {
        base::systemLogf("Orvo-Pocket->RecordPlayView NET_DVR_SetPlayDataCallBack_V40 failed:%u",
                         NET_DVR_GetLastError());
        return streamFailed();
    }
    if (!NET_DVR_PlayBackControl_V40(handle, PLAYCTRL_START, nullptr, 0, nullptr, nullptr)) {
        base::systemLogf("Orvo-Pocket->RecordPlayView PLAYCTRL_START failed:%u",
                         NET_DVR_GetLastError());
        return streamFailed();
    }
    m_bGetRecStreamTRunning_ = false;
    hideSpinner();
}

void RecordPlayView::streamFailed() {
    const DWORD error = NET_DVR_GetLastError();
    stopPlayer();
    const base::WeakRef<RecordPlayView> weak = selfAs<RecordPlayView>();
    base::RunLoop::main().post([weak] {
        if (auto v = weak.lock()) v->updateToolBar();
    });
    m_bGetRecStreamTRunning_ = false;
    hideSpinner();
    m_bStartPlayer_ = false;
    OrvoFunction::ShowAlertViewOnMainThread(
        OrvoFunction::sdkErrorText(base::localized("Playback failed"), error));
}

void CALLBACK RecordPlayView::fPlayDataCallBack_V40(LONG, DWORD dwDataType, BYTE* pBuffer,
                                                    DWORD dwBufSize, void* pUser) {
    CScopePool pool;
    if (auto* view = static_cast<RecordPlayView*>(pUser))
        view->onData(dwDataType, pBuffer, dwBufSize);
}

void RecordPlayView::onData(DWORD type, const BYTE* data, DWORD length) {
    if (type == PLAYBACK_DATA_HEADER) {
        base::Thread::sleepFor(0.01);
        MP_HANDLE player = m_hPlayHandle_;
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
            std::lock_guard lock(m_recordMutex_);
            m_pMediaHeaderBuff_.assign(reinterpret_cast<const char*>(data), length);
        } else {
            base::systemLogf("Media header data is nil");
        }
        m_bStartPlayer_ = true;
        base::Thread::sleepFor(0.02);
        return;
    }
    {
        std::lock_guard lock(m_recordMutex_);
        if (m_recordFd_ >= 0 && data && length > 0 && !writeAll(m_recordFd_, data, length))
            base::systemLogf("Orvo-Pocket->RecordPlayView record write failed:%d", errno);
    }
    const _MP_STREAM_DATA_ block{1, length, data};
    for (;;) {
        MP_HANDLE player = m_hPlayHandle_;
        const MP_RESULT r = player ? MP_InputData(player, &block, 0) : MP_E_HANDLE;
        base::Thread::sleepFor(0.1);
        // Only a full buffer is waited out, and not while a stop runs.
        if (r != MP_E_BUFFULL || m_bStopping_) break;
    }
    audioCtrl();
}

void RecordPlayView::audioCtrl() {
    MP_HANDLE player = m_hPlayHandle_;
    if (!player) return base::systemLogf("Orvo-Pocket->RecordPlayView audioCtrl without a player");
    MP_SetVolume(player, m_bStartAudioPlay_ ? 0x7FFF : 0);
}

void RecordPlayView::refrushProgressBar() {
    CScopePool pool;
    for (;;) {
        auto screen = m_viewController_.lock();
        if (!screen || screen->m_bRecPlayOver()) break;
        if (isNetworkException()) {
            base::systemLogf("Orvo-Pocket->RecordPlayView playback link broke");
            break;
        }
        {
            std::lock_guard lock(m_playerMutex_);
            if (m_hPlayHandle_ && m_lPlayHandle_ >= 0 && m_bStartPlayer_ && !m_bStopping_)
                screen->refrushProgressBar();
        }
        screen.reset();
        base::Thread::sleepFor(1.0);
    }
}

bool RecordPlayView::isNetworkException() {
    if (m_lPlayHandle_ < 0) return false;  // no session to ask yet
    DWORD pos = 0;
    DWORD length = sizeof pos;
    NET_DVR_PlayBackControl_V40(m_lPlayHandle_, PLAYCTRL_GETPOS, nullptr, 0, &pos, &length);
    if (pos != PLAYBACK_POS_ABNORMAL) return false;
    const base::WeakRef<RecordPlayView> weak = selfAs<RecordPlayView>();
    base::RunLoop::main().post([weak] {
        if (auto v = weak.lock()) v->NetErroHandle();
    });
    return true;
}

void RecordPlayView::NetErroHandle() {
    stopRecPlay();
    updateToolBar();
    OrvoFunction::ShowAlertView(base::localized("Network Err"));
}

void RecordPlayView::stopRecPlay() {
    m_bStopping_ = true;
    // A paused player plays again, so that a callback waiting for room ends.
    if (!m_bStartPlayer_) restartRecPlay();
    m_bStartPlayer_ = false;
    m_streamWorker_.join();
    const LONG handle = m_lPlayHandle_.exchange(-1);
    if (handle >= 0) {
        if (NET_DVR_StopPlayBack(handle))
            base::systemLogf("Orvo-Pocket->RecordPlayView NET_DVR_StopPlayBack %d", handle);
        else
            base::systemLogf("Orvo-Pocket->RecordPlayView NET_DVR_StopPlayBack %d failed:%u",
                             handle, NET_DVR_GetLastError());
    }
    stopPlayer();
    m_progressWorker_.join();
    // The session is over: the record file ends with it.
    std::lock_guard lock(m_recordMutex_);
    if (m_recordFd_ >= 0) {
        ::close(m_recordFd_);
        m_recordFd_ = -1;
        m_bStartRecord_ = false;
    }
}

bool RecordPlayView::pauseRecPlay() {
    MP_HANDLE player = m_hPlayHandle_;
    if (!player || MP_Pause(player) != MP_OK) {
        base::systemLogf("Orvo-Pocket->RecordPlayView MP_Pause failed");
        return false;
    }
    m_bStartPlayer_ = false;
    m_bPlayPauseStatus_ = true;
    if (m_reStartPlayBtn) m_reStartPlayBtn->setEnabled(true);
    return true;
}

bool RecordPlayView::restartRecPlay() {
    MP_HANDLE player = m_hPlayHandle_;
    if (!player || MP_Play(player) != MP_OK) {
        base::systemLogf("Orvo-Pocket->RecordPlayView MP_Play failed");
        return false;
    }
    m_bStartPlayer_ = true;
    m_bPlayPauseStatus_ = false;
    if (m_reStartPlayBtn) m_reStartPlayBtn->setEnabled(false);
    return true;
}

bool RecordPlayView::getCurrentFrameInfo(_MP_FRAME_INFO_* info) {
    MP_HANDLE player = m_hPlayHandle_;
    return player && info && MP_GetCurrentFrameInfo(player, info, 0) == MP_OK;
}

bool RecordPlayView::capture() {
    MP_HANDLE player = m_hPlayHandle_;
    if (!m_bStartPlayer_ || !player) return false;
    std::vector<uint8_t> buffer(kCaptureBytes);
    uint32_t length = kCaptureBytes;
    if (MP_GetPictureData(player, MP_PICTURE_JPEG, kCaptureQuality, buffer.data(), &length, 0, 0) !=
            MP_OK ||
        length == 0 || length > kCaptureBytes) {
        base::systemLogf("Capture failed");
        return false;
    }
    auto image =
        ui::Image::withData(std::string(reinterpret_cast<const char*>(buffer.data()), length));
    if (!image || ui::photo_album::saveImage(image).empty()) {
        base::systemLogf("Capture failed");
        return false;
    }
    return true;
}

String RecordPlayView::getFileName(const String& deviceName, const String& channelName) {
    const std::string device = namePart(deviceName), channel = namePart(channelName);
    const std::string date = base::formatDate(base::Date::now(), "yyyyMMddHHmmss").utf8();
    return String::fromUTF8("MCU_" + device + "_" + channel + "_" + date + "_" +
                            std::to_string(::random()) + ".mp4");
}

bool RecordPlayView::record() {
    std::lock_guard lock(m_recordMutex_);
    if (m_bStartRecord_) {
        if (m_recordFd_ >= 0) ::close(m_recordFd_);
        m_recordFd_ = -1;
        m_bStartRecord_ = false;
        m_pMediaHeaderBuff_.clear();
        return true;
    }
    if (m_pMediaHeaderBuff_.empty()) {
        base::systemLogf("m_pMediaHeaderBuff is nil");
        return false;
    }
    const std::string documents = base::paths::documents();
    if (documents.empty() || !m_deviceInfo_ || !m_channelInfo_) {
        base::systemLogf("Orvo-Pocket->RecordPlayView no Documents folder");
        return false;
    }
    // A new file only: an existing one is never overwritten, another name
    // is drawn.
    std::string path;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        path = documents + "/" +
               getFileName(m_deviceInfo_->chDeviceName(), m_channelInfo_->chChannelName()).utf8();
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        base::systemLogf("Orvo-Pocket->RecordPlayView cannot create the record file:%d", errno);
        return false;
    }
    if (!writeAll(fd, m_pMediaHeaderBuff_.data(), m_pMediaHeaderBuff_.size())) {
        base::systemLogf("Orvo-Pocket->RecordPlayView record header write failed:%d", errno);
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    m_recordFd_ = fd;
    m_recordFileHandle_ = path;
    m_bStartRecord_ = true;
    return true;
}

void RecordPlayView::updateToolBar() {
    if (auto screen = m_viewController_.lock()) screen->updateToolBar(selfAs<RecordPlayView>());
}

void RecordPlayView::showToolBar() {
    auto screen = m_viewController_.lock();
    if (!screen || screen->m_bToolBarStatus() || screen->m_bPortraitMode()) return;
    screen->setM_bDisToolBarStatus(!screen->m_bDisToolBarStatus());
    auto bar = screen->m_recPlayToolBarView;
    auto nav = screen->navigationController();
    if (screen->m_bDisToolBarStatus()) {
        if (bar) {
            screen->view()->bringSubviewToFront(bar.get());
            bar->setHidden(false);
        }
        if (nav) nav->setNavigationBarHidden(false, true);
    } else {
        if (bar) bar->setHidden(true);
        if (nav) nav->setNavigationBarHidden(true, true);
    }
}

void RecordPlayView::singleOnClickView() {
    auto screen = m_viewController_.lock();
    if (screen && !screen->m_bToolBarStatus() && !screen->m_bPortraitMode())
        screen->switchFullToolBar();
}

void RecordPlayView::touchesBegan(const ui::TouchSet&, const Ref<ui::TouchEvent>&) {
    m_bGuestureSwipe_ = false;
}

void RecordPlayView::touchesMoved(const ui::TouchSet&, const Ref<ui::TouchEvent>&) {
    m_bGuestureSwipe_ = true;
}

void RecordPlayView::touchesEnded(const ui::TouchSet& touches, const Ref<ui::TouchEvent>&) {
    if (m_bGuestureSwipe_) return;
    if (!touches.empty() && touches.front()->tapCount == 1)
        base::RunLoop::main().performAfter(0.3, self(), "singleOnClickView", nullptr);
}

void RecordPlayView::layoutSubviews() {
    layoutRealPlayView();
}

void RecordPlayView::layoutRealPlayView() {
    auto screen = m_viewController_.lock();
    if (!screen || !screen->m_zanUIDec()) return;
    const auto& z = *screen->m_zanUIDec();
    const bool portrait = screen->m_bPortraitMode();
    if (m_playView)
        m_playView->setFrame(portrait ? z.m_PlaybackViewOnePortraitLiveWndRC()
                                      : z.m_PlaybackViewOneLandscapeLiveWndRC());
    drawRecRestartPlayButton(portrait ? z.m_PlaybackViewOnePortraitRestartBtnRC()
                                      : z.m_PlaybackViewOneLandscapeRestartBtnRC());
    if (m_activityView)
        m_activityView->setFrame(portrait ? z.m_PlaybackViewOnePortraitActivityViewRC()
                                          : z.m_PlaybackViewOneLandscapeActivityViewRC());
}

void RecordPlayView::drawRecRestartPlayButton(ui::Rect rect) {
    if (!m_reStartPlayBtn) return;
    m_reStartPlayBtn->setFrame(rect);
    m_reStartPlayBtn->setEnabled(!m_bStartPlayer_);
}

}  // namespace orvo::app
