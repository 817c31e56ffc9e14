#include "RealPlayView.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "BookMarkPanelView.h"
#include "BrightPanelView.h"
#include "CDeviceLoginService.h"
#include "CScopePool.h"
#include "CVoiceIntercom.h"
#include "LocalConfigInfo.h"
#include <netsdk/NetSdk.h>
#include "OrvoAppDelegate.h"
#include "OrvoFunction.h"
#include "PresetPanelView.h"
#include "RealPlaySelectChannelViewController.h"
#include "RealPlayViewController.h"
#include "Utils/ChannelAvailability.h"
#include "ZanUIDec.h"
#include <orvo/base/Log.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/ui/PhotoAlbum.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(RealPlayView, ui::View, [](base::ClassInfo& c) {
    c.factory<RealPlayView>();
    c.action("stopVoiceIntercom", &RealPlayView::stopVoiceIntercom);
    c.action("onClickSelectChannelBtn:", &RealPlayView::onClickSelectChannelBtn);
    c.action("singleClickOnView", &RealPlayView::singleClickOnView);
    c.action("doubleClickOnView", &RealPlayView::doubleClickOnView);
    c.outlet("m_selectChannelBtn", &RealPlayView::m_selectChannelBtn_);
    c.outlet("m_channelNameLabel", &RealPlayView::m_channelNameLabel_);
    c.outlet("m_playView", &RealPlayView::m_playView_);
    c.outlet("m_activityView", &RealPlayView::m_activityView_);
})

namespace {

constexpr DWORD kGetCompressionCfg = 1040;
constexpr DWORD kSetCompressionCfg = 1041;
constexpr DWORD kSubStream = 0x80000000u;
constexpr uint16_t kVolumeOn = 0x7FFF;
constexpr int kJpeg = 1;
constexpr int kJpegQuality = 16;
constexpr uint32_t kSnapshotBuffer = 10485760;
// Touch thresholds in points: a swipe runs at least kSwipeLength along one
// axis and at most kSwipeDrift across it; a pinch changes the finger
// distance by more than kPinchChange.
constexpr float kSwipeLength = 100;
constexpr float kSwipeDrift = 50;
constexpr float kPinchChange = 50;
constexpr double kSingleTapDelay = 0.3;
constexpr double kPtzStep = 0.5;
// The PTZ step setting's default, for a window without settings.
constexpr int kDefaultPtzSpeed = 5;
constexpr int kMinPtzSpeed = 1;
constexpr int kMaxPtzSpeed = 7;
// Main-stream resolutions the window does not play, in the order tested.
constexpr BYTE kRefusedMainResolutions[] = {98, 106, 111, 28, 30, 31, 32, 33};

void realDataCallBack(LONG, DWORD dataType, BYTE* buffer, DWORD length, void* user) {
    CScopePool pool;
    if (auto* window = static_cast<RealPlayView*>(user)) window->realData(dataType, buffer, length);
}

String localized(const char* key) {
    return base::localized(String(key));
}

}  // namespace

RealPlayView::RealPlayView(ui::Rect frame) : ui::View(frame) {
    m_playView_ = base::make<ui::PlayerView>();
    addSubview(m_playView_);
    m_selectChannelBtn_ = ui::Button::withType(ui::Button::Type::Custom);
    m_selectChannelBtn_->setBackgroundImage(ui::Image::named(String("realplay.selectchannel.png")),
                                            ui::ControlState::Normal);
    m_selectChannelBtn_->setHidden(true);
    // No target: the tap goes up the responder chain to this window.
    m_selectChannelBtn_->addTarget(nullptr,
                                   "onClickSelectChannelBtn:", ui::ControlEvent::TouchUpInside);
    addSubview(m_selectChannelBtn_);
    m_channelNameLabel_ = base::make<ui::Label>();
    m_channelNameLabel_->setHidden(true);
    addSubview(m_channelNameLabel_);
    m_activityView_ = base::make<ui::ActivityIndicatorView>();
    m_activityView_->setHidesWhenStopped(true);
    addSubview(m_activityView_);
}

RealPlayView::~RealPlayView() {
    stopRealPlay();
    destroyPlayer();
    // Closes a running voice link, without the status callback.
    _voiceIntercom.reset();
}

Ref<model::DeviceInfo> RealPlayView::m_deviceInfo() const {
    std::lock_guard hold(lock_);
    return m_deviceInfo_;
}

void RealPlayView::setM_deviceInfo(const Ref<model::DeviceInfo>& d) {
    Ref<model::DeviceInfo> old;
    std::lock_guard hold(lock_);
    old = std::exchange(m_deviceInfo_, d);
}

Ref<model::ChannelInfo> RealPlayView::m_channelInfo() const {
    std::lock_guard hold(lock_);
    return m_channelInfo_;
}

void RealPlayView::setM_channelInfo(const Ref<model::ChannelInfo>& c) {
    Ref<model::ChannelInfo> old;
    std::lock_guard hold(lock_);
    old = std::exchange(m_channelInfo_, c);
}

MP_HANDLE RealPlayView::m_hPlayHandle() const {
    std::lock_guard hold(lock_);
    return m_hPlayHandle_;
}

void RealPlayView::setM_hPlayHandle(MP_HANDLE handle) {
    std::lock_guard hold(lock_);
    m_hPlayHandle_ = handle;
}

CVoiceIntercom* RealPlayView::voiceIntercom() {
    if (!_voiceIntercom) {
        try {
            _voiceIntercom = std::make_unique<CVoiceIntercom>();
            _voiceIntercom->SetStatusSwitchingCallback(&RealPlayView::VoiceIntercomStatusSwitched);
        } catch (const std::exception& e) {
            base::systemLogf("Orvo->RealPlayView::voiceIntercom failed: %s", e.what());
            _voiceIntercom.reset();
        }
    }
    return _voiceIntercom.get();
}

void RealPlayView::stopVoiceIntercom() {
    // No session: nothing runs, and an idle stop would do nothing.
    if (_voiceIntercom) _voiceIntercom->Stop();
}

void RealPlayView::VoiceIntercomStatusSwitched(bool, CVoiceIntercom* session) {
    // Sessions start and stop on the main thread only, so this runs there.
    CScopePool pool;
    auto delegate = OrvoAppDelegate::shared();
    auto screen = delegate ? delegate->realPlayViewController() : nullptr;
    if (!screen) return;
    auto selected = screen->m_selectedRealplayView();
    if (selected && session && selected->voiceIntercom() == session)
        screen->updateToolBar(selected);
}

bool RealPlayView::StartRealPlay() {
    if (auto d = m_deviceInfo(); d && d->bDeleted()) {
        stopRealPlay();
        // The device list logged the deleted device out; now that no window
        // shows it, it counts as logged out too.
        d->setBLogined(false);
        d->setLUserID(-1);
        clearDeviceChannelInfo();
    }
    if (!m_deviceInfo() || !m_channelInfo()) {
        base::systemLogf(
            "Orvo->RealPlayView::StartRealPlay() no device information, cann't start play");
        return false;
    }
    if (!startPlayer()) {
        OrvoFunction::ShowAlertViewOnMainThread(localized("Initialization of player SDK failed"));
        return false;
    }
    m_getStreamWorker_.join();
    // Set before the start so that a stop right after it waits.
    m_bGetStreamTRunning_.store(true);
    if (!m_getStreamWorker_.start(selfAs<RealPlayView>(),
                                  [](const Ref<RealPlayView>& w) { w->startGetStreamProc(); })) {
        m_bGetStreamTRunning_.store(false);
        base::systemLogf("Orvo->RealPlayView::StartRealPlay() NSThread alloc fail");
        return false;
    }
    return true;
}

void RealPlayView::startGetStreamProc() {
    CScopePool pool;
    m_bGetStreamTRunning_.store(true);
    m_iRealplayStatus_.store(kConnecting);
    NET_DVR_CLIENTINFO client;
    std::memset(&client, 0, sizeof client);
    const auto device = m_deviceInfo();
    const auto channel = m_channelInfo();
    bool ok = device && channel;
    if (ok && !OrvoFunction::prepareConnection()) {
        base::systemLogf("Orvo->RealPlayView::startGetStreamProc() prepare Connection failed!");
        ok = false;
    }
    if (ok && !loginToDevice()) {
        base::systemLogf("Orvo->RealPlayView::startGetStreamProc() login failed!");
        ok = false;
    }
    if (ok) {
        const int n = channel->nChannelNo();
        auto list = device->channelInfoArray();
        Ref<model::ChannelInfo> entry;
        if (list && n >= 0 && static_cast<std::size_t>(n) < list->count())
            entry = list->objectAt(static_cast<std::size_t>(n));
        if ((entry ? entry : channel)->bForbid()) {
            OrvoFunction::ShowAlertViewOnMainThread(localized("Realplay Fail"));
            ok = false;
        }
    }
    if (ok) {
        client.lChannel = channels::sdkChannel(*device, channel->nChannelNo());
        if (m_iStreamType_.load() == 1) {
            client.lLinkMode = 0;
            NET_DVR_COMPRESSIONCFG_V30 cfg;
            std::memset(&cfg, 0, sizeof cfg);
            DWORD returned = 0;
            NET_DVR_GetDVRConfig(device->lUserID(), kGetCompressionCfg, client.lChannel, &cfg,
                                 sizeof cfg, &returned);
            const BYTE resolution = cfg.struNormHighRecordPara.byResolution;
            for (BYTE refused : kRefusedMainResolutions)
                if (resolution == refused) {
                    OrvoFunction::ShowAlertViewOnMainThread(
                        String::format("%@:%@", localized("Realplay Fail"),
                                       localized("UnSupport Main Stream Resolution")));
                    ok = false;
                    break;
                }
        } else {
            client.lLinkMode = kSubStream;
        }
    }
    if (ok) {
        const LONG handle =
            NET_DVR_RealPlay_V30(device->lUserID(), &client, realDataCallBack, this, 1);
        m_lRealHandle_.store(handle);
        if (handle != -1) {
            m_iRealplayStatus_.store(kPlaying);
            OrvoFunction::closeConnection();
            m_bGetStreamTRunning_.store(false);
            return;
        }
        OrvoFunction::ShowAlertViewOnMainThread(
            OrvoFunction::sdkErrorText(localized("Realplay Fail"), NET_DVR_GetLastError()));
    }
    stopPlayer();
    OrvoFunction::closeConnection();
    m_iRealplayStatus_.store(kStopped);
    clearDeviceChannelInfo();
    m_bGetStreamTRunning_.store(false);
}

bool RealPlayView::loginToDevice() {
    const auto device = m_deviceInfo();
    if (!device) return false;
    const auto result = CDeviceLoginService::shared().login(device, {});
    if (result.ok()) return true;
    if (!result.resolved) {
        // A host name that did not resolve has shown "DNS failed" already;
        // an address server's refusal is the window's to tell.
        if (result.error != 0)
            OrvoFunction::ShowAlertViewOnMainThread(OrvoFunction::sdkErrorText(
                localized("Get device ip address failed"), result.error));
        return false;
    }
    base::systemLogf("GetLastError:%u", result.error);
    OrvoFunction::ShowAlertViewOnMainThread(
        OrvoFunction::sdkErrorText(localized("Device login failed"), result.error));
    return false;
}

bool RealPlayView::stopRealPlay() {
    if (m_getStreamWorker_.thread()) {
        m_getStreamWorker_.join();
        base::systemLogf("Orvo->RealPlayView::stopRealPlay() stop Get Stream Thread success");
    }
    if (m_ptzWorker_.thread()) {
        m_ptzWorker_.join();
        base::systemLogf("Orvo->RealPlayView::stopRealPlay() stop PTZ Thread success");
    }
    const LONG handle = m_lRealHandle_.exchange(-1);
    if (handle >= 0) {
        NET_DVR_StopRealPlay(handle);
        base::systemLogf("Orvo->RealPlayView::stopRealPlay() stop RealPlay succ");
    }
    stopPlayer();
    base::systemLogf("Orvo->RealPlayView::stopRealPlay() stop play success");
    m_iRealplayStatus_.store(kStopped);
    return true;
}

void RealPlayView::clearDeviceChannelInfo() {
    Ref<model::DeviceInfo> device;
    Ref<model::ChannelInfo> channel;
    std::lock_guard hold(lock_);
    device = std::move(m_deviceInfo_);
    channel = std::move(m_channelInfo_);
    m_deviceInfo_.reset();
    m_channelInfo_.reset();
}

bool RealPlayView::startPlayer() {
    std::lock_guard hold(lock_);
    if (m_hPlayHandle_) {
        base::systemLogf("Orvo->RealPlayView::startPlayer() m_hPlayHandle is not NULL");
        return true;
    }
    MP_HANDLE handle = nullptr;
    if (MP_CreateHandle(&handle, 1) != 0 || !handle) {
        base::systemLogf("Orvo->RealPlayView::startPlayer() MP_CreateHandle fail");
        return false;
    }
    m_hPlayHandle_ = handle;
    if (MP_SetVideoEngine(handle, 3) != 0) {
        base::systemLogf("Orvo->RealPlayView::startPlayer() MP_SetVideoEngine fail");
        return false;
    }
    if (MP_SetVideoWindow(handle, m_playView_->hostView(), 0, 0) != 0) {
        base::systemLogf("Orvo->RealPlayView::startPlayer() MP_SetVideoWindow fail");
        return false;
    }
    return true;
}

void RealPlayView::stopPlayerLocked() {
    if (m_hPlayHandle_) {
        if (MP_Stop(m_hPlayHandle_) != 0)
            base::systemLogf("Orvo->RealPlayView::stopPlayer() MP_Stop fail");
        MP_DestroyHandle(m_hPlayHandle_);
        m_hPlayHandle_ = nullptr;
    }
    m_bStartPlayer_.store(false);
}

bool RealPlayView::stopPlayer() {
    std::lock_guard hold(lock_);
    stopPlayerLocked();
    return true;
}

bool RealPlayView::destroyPlayer() {
    std::lock_guard hold(lock_);
    if (m_hPlayHandle_) {
        MP_DestroyHandle(m_hPlayHandle_);
        m_hPlayHandle_ = nullptr;
    }
    return true;
}

void RealPlayView::realData(DWORD dataType, const BYTE* buffer, DWORD length) {
    std::lock_guard hold(lock_);
    if (!m_hPlayHandle_) return;
    if (dataType == 1) {
        if (m_bStartPlayer_.load()) return;
        const _MP_STREAM_PARA_ para{1, 0};
        if (MP_SetStreamMode(m_hPlayHandle_, &para) != 0) {
            base::systemLogf("Orvo->RealPlayView::fRealDataCallBack_V30() MP_SetStreamMode fail");
            return;
        }
        const _MP_STREAM_DATA_ header{0, length, const_cast<BYTE*>(buffer)};
        if (MP_OpenStream(m_hPlayHandle_, &header) != 0) {
            base::systemLogf("Orvo->RealPlayView::fRealDataCallBack_V30() MP_OpenStream fail");
            return;
        }
        if (MP_Play(m_hPlayHandle_) != 0) {
            base::systemLogf("Orvo->RealPlayView::fRealDataCallBack_V30() MP_Play fail");
            stopPlayerLocked();
            return;
        }
        m_bStartPlayer_.store(true);
        return;
    }
    const _MP_STREAM_DATA_ block{1, length, const_cast<BYTE*>(buffer)};
    // A refused block (a full input buffer) is dropped.
    if (MP_InputData(m_hPlayHandle_, &block, 0) != 0) return;
    setVolumeLocked(volumeIsOpen_.load() && m_bSelectedStatus_.load() ? kVolumeOn : 0);
}

void RealPlayView::setVolumeLocked(uint16_t volume) {
    if (m_hPlayHandle_ && MP_SetVolume(m_hPlayHandle_, volume) != 0)
        base::systemLogf("MP_SetVolume failed");
}

void RealPlayView::openVolume() {
    std::lock_guard hold(lock_);
    setVolumeLocked(kVolumeOn);
}

void RealPlayView::closeVolume() {
    std::lock_guard hold(lock_);
    setVolumeLocked(0);
}

void RealPlayView::setRealPlayViewStatus() {
    switch (m_iRealplayStatus_.load()) {
        case kPlaying: {
            m_selectChannelBtn_->setHidden(true);
            m_channelNameLabel_->setHidden(false);
            const auto device = m_deviceInfo();
            const auto channel = m_channelInfo();
            m_channelNameLabel_->setText(
                String::format("%@-%@-%@", device ? device->chDeviceName() : String(""),
                               channel ? channel->chChannelName() : String(""),
                               localized(m_iStreamType_.load() == 1 ? "Main" : "Sub")));
            m_activityView_->stopAnimating();
            break;
        }
        case kStopped:
            m_selectChannelBtn_->setHidden(false);
            m_channelNameLabel_->setHidden(true);
            m_activityView_->stopAnimating();
            break;
        case kConnecting:
            m_selectChannelBtn_->setHidden(true);
            m_channelNameLabel_->setHidden(true);
            m_activityView_->startAnimating();
            break;
        default:
            break;
    }
}

void RealPlayView::layoutRealPlayViewByMode() {
    auto screen = m_viewController();
    auto geometry = screen ? screen->m_zanUIDec() : nullptr;
    ui::Rect label, button, play;
    if (geometry) {
        const bool portrait = screen->m_bPortraitMode();
        if (m_iScreenStatus_ == 0) {
            label = portrait ? geometry->m_RealPlayViewOnePortraitChanNameLabRC()
                             : geometry->m_RealPlayViewOneLandscapeChanNameLabRC();
            button = portrait ? geometry->m_RealPlayViewOnePortraitSelChanBtnRC()
                              : geometry->m_RealPlayViewOneLandscapeSelChanBtnRC();
            play = portrait ? geometry->m_RealPlayViewOnePortraitLiveWndRC()
                            : geometry->m_RealPlayViewOneLandscapeLiveWndRC();
        } else {
            label = portrait ? geometry->m_RealPlayViewFourPortraitChanNameLabRC()
                             : geometry->m_RealPlayViewFourLandscapeChanNameLabRC();
            button = portrait ? geometry->m_RealPlayViewFourPortraitSelChanBtnRC()
                              : geometry->m_RealPlayViewFourLandscapeSelChanBtnRC();
            play = portrait ? geometry->m_RealPlayViewFourPortraitLiveWndRC()
                            : geometry->m_RealPlayViewFourLandscapeLiveWndRC();
        }
    }
    drawSelectChannelButton(button);
    drawChannelNameLabel(label);
    m_playView_->setFrame(play);
    // The spinner sits in the middle of the picture.
    m_activityView_->setFrame(
        ui::Rect{play.x() + play.width() / 2 - 18, play.y() + play.height() / 2 - 18, 37, 37});
}

void RealPlayView::drawSelectChannelButton(ui::Rect rect) {
    m_selectChannelBtn_->setEnabled(m_bSelectedStatus_.load());
    // The button covers the picture so that a tap anywhere in it chooses.
    if (rect.width() > 0) m_selectChannelBtn_->setFrame(rect);
}

void RealPlayView::drawChannelNameLabel(ui::Rect rect) {
    m_channelNameLabel_->setTextColor(ui::Color::whiteColor());
    m_channelNameLabel_->setFrame(rect);
    m_channelNameLabel_->setHidden(m_iRealplayStatus_.load() != kPlaying);
}

void RealPlayView::drawRect(ui::Rect) {
    drawRealPlayViewByMode();
}

void RealPlayView::drawRealPlayViewByMode() {
    drawFocusRect(ui::Rect{0, 0, frame().width(), frame().height()});
}

void RealPlayView::drawFocusRect(ui::Rect rect) {
    if (!m_bSelectedStatus_.load()) return;
    auto* ctx = ui::currentContext();
    if (!ctx) return;
    auto screen = m_viewController();
    auto geometry = screen ? screen->m_zanUIDec() : nullptr;
    ctx->setLineWidth(geometry ? geometry->m_SelectedLineWidth() : 0);
    ctx->setStrokeColor(166 / 255.0f, 13 / 255.0f, 15 / 255.0f, 1);
    ctx->addRect(rect);
    ctx->drawPath(ui::GraphicsContext::PathMode::FillStroke);
}

void RealPlayView::setScreenMode(int mode) {
    setSelected(true);
    auto screen = m_viewController();
    const bool portrait = !screen || screen->m_bPortraitMode();
    if (mode == 0) {
        setFrame(portrait ? m_mediumRect_ : m_fullScreenRect_);
        m_iScreenStatus_ = 0;
    } else if (mode == 1) {
        setFrame(portrait ? m_minRect_ : m_fourFullScreenRect_);
        m_iScreenStatus_ = 1;
    }
    setNeedsLayout();
    setNeedsDisplay();
    setViewHidden(mode);
}

void RealPlayView::setViewHidden(int show) {
    if (show != 0 && show != 1) return;
    auto screen = m_viewController();
    if (!screen) return;
    for (int i = 0; i < 4; ++i)
        if (auto w = screen->realplayView(i); w && w.get() != this) w->setHidden(show == 0);
}

void RealPlayView::onClickSelectChannelBtn(const Id&) {
    auto screen = m_viewController();
    auto delegate = OrvoAppDelegate::shared();
    auto nav = delegate ? delegate->ovroNavViewController() : nullptr;
    if (!screen || !nav) return;
    auto picker = base::make<RealPlaySelectChannelViewController>();
    picker->setM_deviceArray(screen->m_deviceArray());
    picker->setM_groupArray(screen->m_groupArray());
    picker->setM_bookMarkArray(screen->m_bookMarkArray());
    picker->setM_realPlayView(selfAs<RealPlayView>());
    picker->setM_viewController(screen);
    nav->pushViewController(picker, true);
}

bool RealPlayView::capture() {
    if (m_iRealplayStatus_.load() != kPlaying) return false;
    std::lock_guard hold(lock_);
    // Without a player there is no picture to save.
    if (!m_hPlayHandle_) return false;
    std::string buffer;
    try {
        buffer.resize(kSnapshotBuffer);
    } catch (const std::bad_alloc&) {
        base::systemLogf("pBuff is nil");
        return false;
    }
    uint32_t length = kSnapshotBuffer;
    if (MP_GetPictureData(m_hPlayHandle_, kJpeg, kJpegQuality,
                          reinterpret_cast<uint8_t*>(buffer.data()), &length, 0, 0) != 0) {
        base::systemLogf("Capture failed");
        return false;
    }
    buffer.resize(length < kSnapshotBuffer ? length : kSnapshotBuffer);
    auto image = ui::Image::withData(std::move(buffer));
    if (!image) {
        base::systemLogf("pData is nil,Capture is failed");
        return false;
    }
    return !ui::photo_album::saveImage(image).empty();
}

PREVIEW_PARAM RealPlayView::getPreviewParam() {
    if (m_iRealplayStatus_.load() == kPlaying)
        NET_DVR_ClientGetVideoEffect(m_lRealHandle_.load(), &m_previewParam_.m_dwBrightValue,
                                     &m_previewParam_.m_dwContrastValue,
                                     &m_previewParam_.m_dwSaturationValue,
                                     &m_previewParam_.m_dwHueValue);
    return m_previewParam_;
}

bool RealPlayView::setPreviewParamBright(int level) {
    if (m_iRealplayStatus_.load() != kPlaying) return false;
    m_previewParam_.m_dwBrightValue = static_cast<DWORD>(level);
    return NET_DVR_ClientSetVideoEffect(m_lRealHandle_.load(), m_previewParam_.m_dwBrightValue,
                                        m_previewParam_.m_dwContrastValue,
                                        m_previewParam_.m_dwSaturationValue,
                                        m_previewParam_.m_dwHueValue) != 0;
}

bool RealPlayView::setCompressParam(const Preset& p, bool logResult) {
    if (m_iRealplayStatus_.load() != kPlaying) return false;
    const auto device = m_deviceInfo();
    const auto channel = m_channelInfo();
    if (!device || !channel) return false;
    const LONG number = channels::sdkChannel(*device, channel->nChannelNo());
    std::memset(&m_compressionCfg_, 0, sizeof m_compressionCfg_);
    DWORD returned = 0;
    if (!NET_DVR_GetDVRConfig(device->lUserID(), kGetCompressionCfg, number, &m_compressionCfg_,
                              sizeof m_compressionCfg_, &returned)) {
        OrvoFunction::ShowAlertViewOnMainThread(OrvoFunction::sdkErrorText(
            localized("Get remote config parameters failed"), NET_DVR_GetLastError()));
        return false;
    }
    auto& net = m_compressionCfg_.struNetPara;
    net.byStreamType = p.streamType;
    net.byResolution = p.resolution;
    net.byBitrateType = p.bitrateType;
    net.byPicQuality = p.picQuality;
    net.dwVideoBitrate = p.bitrate;
    net.dwVideoFrameRate = p.frameRate;
    const bool written = NET_DVR_SetDVRConfig(device->lUserID(), kSetCompressionCfg, number,
                                              &m_compressionCfg_, sizeof m_compressionCfg_) != 0;
    if (logResult) {
        DWORD error = NET_DVR_GetLastError();
        const char* text = NET_DVR_GetErrorMsg(nullptr);
        base::systemLogf("NET_DVR_SetDVRConfig error:%u,msg:%s", error, text ? text : "");
    }
    return written;
}

bool RealPlayView::setLowCompressParam() {
    return setCompressParam({0, 2, 1, 2, 2, 7}, false);
}

bool RealPlayView::setMidCompressParam() {
    return setCompressParam({0, 2, 1, 2, 7, 9}, false);
}

bool RealPlayView::setHighCompressParam() {
    return setCompressParam({0, 1, 1, 2, 11, 8}, true);
}

// ---- touches, PTZ and presets

void RealPlayView::touchesBegan(const ui::TouchSet& touches, const Ref<ui::TouchEvent>&) {
    m_bGuestureSwipe_ = false;
    m_bTrigglePTZ_ = false;
    m_initialDistance_ = 0;
    if (touches.size() == 2)
        m_initialDistance_ = distanceBetweenPoints(touches[0]->locationInView(this),
                                                   touches[1]->locationInView(this));
    else if (!touches.empty())
        m_gestureStartPoint_ = touches.front()->locationInView(this);
}

void RealPlayView::touchesMoved(const ui::TouchSet& touches, const Ref<ui::TouchEvent>&) {
    m_bGuestureSwipe_ = true;
    if (m_bTrigglePTZ_) return;
    int code = 0;
    if (touches.size() == 1) {
        const ui::Point p = touches.front()->locationInView(this);
        const ui::Point start = m_gestureStartPoint_;
        const float dx = std::fabs(start.x - p.x);
        const float dy = std::fabs(start.y - p.y);
        if (dx >= kSwipeLength && dy <= kSwipeDrift)
            code = p.x - start.x < 0 ? PTZ_CMD_LEFT : PTZ_CMD_RIGHT;
        else if (dy >= kSwipeLength && dx <= kSwipeDrift)
            code = p.y - start.y < 0 ? PTZ_CMD_UP : PTZ_CMD_DOWN;
    } else if (touches.size() == 2) {
        const float d = distanceBetweenPoints(touches[0]->locationInView(this),
                                              touches[1]->locationInView(this));
        if (m_initialDistance_ == 0) {
            // The fingers landed one after the other: measure from here.
            m_initialDistance_ = d;
            return;
        }
        if (d - m_initialDistance_ > kPinchChange)
            code = PTZ_CMD_ZOOMIN;
        else if (m_initialDistance_ - d > kPinchChange)
            code = PTZ_CMD_ZOOMOUT;
    }
    if (code == 0) return;
    auto screen = m_viewController();
    if (!screen || !screen->m_bPtzOpenStatus()) {
        switchLayoutByPinch(code);
        return;
    }
    startPtzThread({code, 0, 0});
}

void RealPlayView::switchLayoutByPinch(int code) {
    if (m_iRealplayStatus_.load() != kPlaying) return;
    auto screen = m_viewController();
    const char* name = nullptr;
    int mode = 0;
    if (m_iScreenStatus_ == 0 && code == PTZ_CMD_ZOOMOUT) {
        name = "switch out animation";
        mode = 1;
    } else if (m_iScreenStatus_ != 0 && code == PTZ_CMD_ZOOMIN) {
        name = "switch in animation";
        mode = 0;
    } else {
        return;
    }
    ui::animations::begin(name);
    ui::animations::setDuration(0.5);
    setScreenMode(mode);
    ui::animations::commit();
    if (screen) screen->switchFocus(selfAs<RealPlayView>());
}

void RealPlayView::touchesEnded(const ui::TouchSet& touches, const Ref<ui::TouchEvent>&) {
    if (m_bGuestureSwipe_ || touches.empty()) return;
    auto& loop = base::RunLoop::main();
    switch (touches.front()->tapCount) {
        case 2:
            loop.cancelPerforms(this, "singleClickOnView");
            loop.performAfter(0, self(), "doubleClickOnView", nullptr);
            break;
        case 1:
            loop.performAfter(kSingleTapDelay, self(), "singleClickOnView", nullptr);
            break;
        default:
            break;
    }
}

void RealPlayView::singleClickOnView() {
    auto screen = m_viewController();
    if (!screen) return;
    // A grid cell under a window that fills the video area cannot be seen.
    if (m_iScreenStatus_ == 1 && screen->isOneViewInOneScreen()) return;
    const auto me = selfAs<RealPlayView>();
    auto bookmark = screen->m_bookmarkPanelView;
    if (bookmark && bookmark->m_bookMarkText) bookmark->m_bookMarkText->resignFirstResponder();
    if (screen->m_bBookmarkStatus()) {
        screen->setM_bBookmarkStatus(false);
        screen->updateToolBar(me);
        screen->switchFocus(me);
        return;
    }
    auto preset = screen->m_presetPanelView;
    if (preset && preset->m_presetPosTextField)
        preset->m_presetPosTextField->resignFirstResponder();
    if (preset && !preset->isHidden()) {
        preset->switchPresetPanel();
        screen->switchFocus(me);
        return;
    }
    auto bright = screen->m_brightPanelView;
    if (bright && !bright->isHidden()) {
        bright->setHidden(true);
        screen->switchFocus(me);
        return;
    }
    if (!screen->m_bPortraitMode() && screen->m_selectedRealplayView() == me)
        screen->switchFullToolBar();
    if (!screen->m_bPtzOpenStatus()) screen->switchFocus(me);
}

void RealPlayView::doubleClickOnView() {
    auto screen = m_viewController();
    if (!screen) return;
    if (m_iScreenStatus_ == 1 && screen->isOneViewInOneScreen()) return;
    if (screen->m_bPtzOpenStatus()) return;
    setScreenMode(m_iScreenStatus_ == 0 ? 1 : 0);
    screen->switchFocus(selfAs<RealPlayView>());
}

void RealPlayView::SendPtzStartCmd(int code) {
    base::systemLogf("Start Send PTZStart Command!");
    startPtzThread({code, 1, 0});
}

void RealPlayView::SendPtzStopCmd(int code) {
    base::systemLogf("Start Send PTZStop Command!");
    startPtzThread({code, 1, 1});
}

void RealPlayView::startPtzThread(const std::array<int, 3>& command) {
    // One PTZ command at a time: the previous one (a step holds its thread
    // for half a second) ends before the next starts, so a stop always
    // follows its start.
    m_ptzWorker_.join();
    m_ptzWorker_.start(selfAs<RealPlayView>(),
                       [command](const Ref<RealPlayView>& w) { w->sendPtzCmd(command); });
    m_bTrigglePTZ_ = true;
}

void RealPlayView::sendPtzCmd(const std::array<int, 3>& command) {
    CScopePool pool;
    const auto delegate = OrvoAppDelegate::shared();
    const auto settings = delegate ? delegate->m_localCfgInfo() : nullptr;
    int speed = settings ? settings->ptzStepVal() : kDefaultPtzSpeed;
    if (speed >= kMaxPtzSpeed) speed = kMaxPtzSpeed;
    if (speed <= kMinPtzSpeed) speed = kMinPtzSpeed;
    const auto [code, mode, stop] = command;
    const DWORD cmd = static_cast<DWORD>(code);
    const DWORD s = static_cast<DWORD>(speed);
    // Results are not looked at: a refused command is silent.
    if (mode == 0) {
        NET_DVR_PTZControlWithSpeed(m_lRealHandle_.load(), cmd, 0, s);
        base::Thread::sleepFor(kPtzStep);
        NET_DVR_PTZControlWithSpeed(m_lRealHandle_.load(), cmd, 1, s);
    } else if (stop == 0) {
        NET_DVR_PTZControlWithSpeed(m_lRealHandle_.load(), cmd, 0, s);
        base::systemLogf("Send PTZStart Command Success!");
    } else if (stop == 1) {
        NET_DVR_PTZControlWithSpeed(m_lRealHandle_.load(), cmd, 1, s);
        base::systemLogf("Send PTZStop Command Success!");
    }
}

bool RealPlayView::callPresetPos(int preset) {
    if (m_iRealplayStatus_.load() != kPlaying) return false;
    return NET_DVR_PTZPreset(m_lRealHandle_.load(), PRESET_CMD_CALL, static_cast<DWORD>(preset)) !=
           0;
}

bool RealPlayView::setPresetPos(int preset) {
    if (m_iRealplayStatus_.load() != kPlaying) return false;
    return NET_DVR_PTZPreset(m_lRealHandle_.load(), PRESET_CMD_SAVE, static_cast<DWORD>(preset)) !=
           0;
}

}  // namespace orvo::app
