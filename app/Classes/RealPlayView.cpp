/*
 * Runs one live video window: it lays controls over a player view, hands streaming, snapshots and
 * PTZ commands to a session object, and turns touches into commands or layout changes. The
 * session's state decides which controls show, while the screen found through m_viewController()
 * supplies geometry, mode flags, panels and focus. A touch sequence first clears the gesture
 * flags, may then become a swipe or pinch, and counts as a tap if no move came in between. Since
 * the screen can be null, methods test it before use and then do nothing or fall back to defaults.
 */
#include "RealPlayView.h"

#include <cmath>
#include <exception>

#include "BookMarkPanelView.h"
#include "BrightPanelView.h"
#include "CScopePool.h"
#include "CVoiceIntercom.h"
#include "LocalConfigInfo.h"
#include <netsdk/NetSdk.h>
#include "OrvoAppState.h"
#include "OrvoFunction.h"
#include "PresetPanelView.h"
#include "RealPlaySelectChannelViewController.h"
#include "RealPlayViewController.h"
#include "ZanUIDec.h"
#include <orvo/base/Log.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/ui/PhotoAlbum.h>

namespace orvo::app {

// Some action names are repeated as strings in the constructor and in touchesEnded, so a renamed
// action must change there too.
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

// Touch thresholds in points: a swipe runs at least kSwipeLength along one
// axis and at most kSwipeDrift across it; a pinch changes the finger
// distance by more than kPinchChange.
constexpr float kSwipeLength = 100;
constexpr float kSwipeDrift = 50;
constexpr float kPinchChange = 50;
// Seconds to wait after a first tap, so that a second one can still cancel the single-tap action
// in touchesEnded.
constexpr double kSingleTapDelay = 0.3;
// The PTZ step setting's default, for a window without settings.
constexpr int kDefaultPtzSpeed = 5;
constexpr int kMinPtzSpeed = 1;
constexpr int kMaxPtzSpeed = 7;
using base::localized;

}  // namespace

// The player view is added first so that the button, label and spinner lie above the picture.
// Button and label start hidden; setRealPlayViewStatus later shows the one that fits the session's
// state.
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
    // The session is stopped before its player is destroyed; keep this order.
    session_->stop();
    session_->destroyPlayer();
    // Closes a running voice link, without the status callback.
    _voiceIntercom.reset();
}

// Creates the voice session on first use and returns the same one afterwards. The window keeps
// ownership, and callers must expect null when creation failed.
CVoiceIntercom* RealPlayView::voiceIntercom() {
    if (!_voiceIntercom) {
        try {
            _voiceIntercom = std::make_unique<CVoiceIntercom>();
            _voiceIntercom->SetStatusSwitchingCallback(&RealPlayView::VoiceIntercomStatusSwitched);
        } catch (const std::exception& e) {
            base::systemLogf("Orvo->RealPlayView::voiceIntercom failed: %s", e.what());
            // This also drops a session that was built but could not take the callback, so the
            // next call starts afresh instead of returning one that reports no status.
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
    // A static callback has no window of its own, so the screen is looked up through the
    // application state.
    auto state = OrvoAppState::shared();
    auto screen = std::dynamic_pointer_cast<RealPlayViewController>(
        state ? state->realPlayViewController() : nullptr);
    if (!screen) return;
    // A status change in a window that is not selected leaves the tool bar alone. The comparison
    // calls voiceIntercom(), which creates a session if the selected window has none; that new one
    // differs from the session passed in.
    auto selected = screen->m_selectedRealplayView();
    if (selected && session && selected->voiceIntercom() == session)
        screen->updateToolBar(selected);
}

bool RealPlayView::StartRealPlay() {
    // The listener is set before the start so that a failure during the start itself can reach
    // liveSessionFailed.
    session_->setListener(std::static_pointer_cast<LiveSessionListener>(selfAs<RealPlayView>()));
    return session_->start(m_playView_->hostView());
}

bool RealPlayView::stopRealPlay() {
    session_->stop();
    return true;
}

bool RealPlayView::startPlayer() {
    return session_->startPlayer(m_playView_->hostView());
}

bool RealPlayView::stopPlayer() {
    session_->stopPlayer();
    return true;
}

bool RealPlayView::destroyPlayer() {
    session_->destroyPlayer();
    return true;
}

// Address, login, preview and compression-read failures pass the SDK error code into their text.
// The other three use fixed texts and ignore the code.
void RealPlayView::liveSessionFailed(Failure failure, DWORD error) {
    using F = Failure;
    String text;
    switch (failure) {
        case F::PlayerInit:
            text = localized("Initialization of player SDK failed");
            break;
        case F::AddressServer:
            text = OrvoFunction::sdkErrorText(localized("Get device ip address failed"), error);
            break;
        case F::Login:
            text = OrvoFunction::sdkErrorText(localized("Device login failed"), error);
            break;
        case F::Barred:
            text = localized("Realplay Fail");
            break;
        case F::UnsupportedMainStream:
            text = String::format("%@:%@", localized("Realplay Fail"),
                                  localized("UnSupport Main Stream Resolution"));
            break;
        case F::Preview:
            text = OrvoFunction::sdkErrorText(localized("Realplay Fail"), error);
            break;
        case F::CompressionRead:
            text =
                OrvoFunction::sdkErrorText(localized("Get remote config parameters failed"), error);
            break;
    }
    OrvoFunction::ShowAlertViewOnMainThread(text);
}

// Shows one control per state: the name label while playing, the select button when stopped, the
// spinner while connecting. Any other state leaves the controls as they were. The label joins
// device, channel and stream, so "Gate", "Door" and stream type 1 give "Gate-Door-Main", with the
// last word localized.
void RealPlayView::setRealPlayViewStatus() {
    switch (session_->state()) {
        // The braces limit device and channel to this case; without them the jumps to later labels
        // would cross their initialization, which C++ rejects.
        case kPlaying: {
            m_selectChannelBtn_->setHidden(true);
            m_channelNameLabel_->setHidden(false);
            const auto device = m_deviceInfo();
            const auto channel = m_channelInfo();
            m_channelNameLabel_->setText(
                String::format("%@-%@-%@", device ? device->chDeviceName() : String(""),
                               channel ? channel->chChannelName() : String(""),
                               localized(session_->streamType() == 1 ? "Main" : "Sub")));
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

// Picks three rectangles by layout (m_iScreenStatus_ 0 for one window, otherwise four) and by
// orientation. Without geometry they are empty: label and player take the empty frame, but the
// button keeps its old one. For a picture of 320 by 240 at the origin, the spinner lands at 142,
// 102.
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
    // The button works just in the selected window, whatever its visibility, which
    // setRealPlayViewStatus controls.
    m_selectChannelBtn_->setEnabled(session_->selected());
    // The button covers the picture so that a tap anywhere in it chooses.
    if (rect.width() > 0) m_selectChannelBtn_->setFrame(rect);
}

void RealPlayView::drawChannelNameLabel(ui::Rect rect) {
    m_channelNameLabel_->setTextColor(ui::Color::whiteColor());
    m_channelNameLabel_->setFrame(rect);
    // Repeats the rule of setRealPlayViewStatus, so a layout pass while connecting or stopped does
    // not bring the label back.
    m_channelNameLabel_->setHidden(session_->state() != kPlaying);
}

void RealPlayView::drawRect(ui::Rect) {
    drawRealPlayViewByMode();
}

void RealPlayView::drawRealPlayViewByMode() {
    // Uses the frame's size but not its origin, because drawing runs in the view's own
    // coordinates, where the top left corner is 0, 0.
    drawFocusRect(ui::Rect{0, 0, frame().width(), frame().height()});
}

void RealPlayView::drawFocusRect(ui::Rect rect) {
    if (!session_->selected()) return;
    auto* ctx = ui::currentContext();
    if (!ctx) return;
    auto screen = m_viewController();
    auto geometry = screen ? screen->m_zanUIDec() : nullptr;
    // The width falls back to 0 without geometry. The path below is filled as well as stroked, and
    // no fill colour is set here, so the fill uses whatever the context holds.
    ctx->setLineWidth(geometry ? geometry->m_SelectedLineWidth() : 0);
    ctx->setStrokeColor(166 / 255.0f, 13 / 255.0f, 15 / 255.0f, 1);
    ctx->addRect(rect);
    ctx->drawPath(ui::GraphicsContext::PathMode::FillStroke);
}

// Mode 0 makes this window fill the video area, mode 1 puts it back in the grid of four; other
// values change neither frame nor status. A missing screen counts as portrait. The window selects
// itself in either mode.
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
    // Asked for after m_iScreenStatus_ has changed, because layoutRealPlayViewByMode chooses its
    // rectangles by that value.
    setNeedsLayout();
    setNeedsDisplay();
    setViewHidden(mode);
}

// Acts on the other windows and leaves this one alone: if window 2 goes to mode 0, windows 0, 1
// and 3 are hidden, and mode 1 shows them again.
void RealPlayView::setViewHidden(int show) {
    if (show != 0 && show != 1) return;
    auto screen = m_viewController();
    if (!screen) return;
    for (int i = 0; i < 4; ++i)
        if (auto w = screen->realplayView(i); w && w.get() != this) w->setHidden(show == 0);
}

void RealPlayView::onClickSelectChannelBtn(const Id&) {
    auto screen = m_viewController();
    auto state = OrvoAppState::shared();
    auto nav = state ? state->ovroNavViewController() : nullptr;
    if (!screen || !nav) return;
    auto picker = base::make<RealPlaySelectChannelViewController>();
    picker->setM_deviceArray(screen->m_deviceArray());
    picker->setM_groupArray(screen->m_groupArray());
    picker->setM_bookMarkArray(screen->m_bookMarkArray());
    // The picker writes a single channel into this window, but needs the screen as well, since a
    // bookmark fills all four windows.
    picker->setM_realPlayView(selfAs<RealPlayView>());
    picker->setM_viewController(screen);
    nav->pushViewController(picker, true);
}

// True means that the picture reached the photo album. An empty snapshot, data that gives no image
// and an empty result from the album each return false.
bool RealPlayView::capture() {
    std::string jpeg = session_->snapshot();
    if (jpeg.empty()) return false;
    auto image = ui::Image::withData(std::move(jpeg));
    if (!image) {
        base::systemLogf("pData is nil,Capture is failed");
        return false;
    }
    return !ui::photo_album::saveImage(image).empty();
}

// ---- touches, PTZ and presets

void RealPlayView::touchesBegan(const ui::TouchSet& touches, const Ref<ui::TouchEvent>&) {
    // Clears what the last gesture left behind. A distance of 0 means not yet measured, which
    // touchesMoved relies on when the second finger lands late.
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
    // Any move, however short, marks the sequence as a swipe, so touchesEnded will not treat it as
    // a tap even if no threshold was reached.
    m_bGuestureSwipe_ = true;
    // One gesture sends at most one PTZ command; the flag stays set until the next touchesBegan.
    if (m_bTrigglePTZ_) return;
    int code = 0;
    if (touches.size() == 1) {
        const ui::Point p = touches.front()->locationInView(this);
        const ui::Point start = m_gestureStartPoint_;
        // From 200, 100 to 90, 120 the distances are 110 and 20, which is a swipe to the left.
        // With 110 and 60 the drift is too large and code stays 0. On the vertical axis a smaller
        // y means up.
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
        // Fingers that start 120 apart zoom in once they are more than 170 apart and zoom out
        // below 70; exactly 50 points of change does nothing.
        if (d - m_initialDistance_ > kPinchChange)
            code = PTZ_CMD_ZOOMIN;
        else if (m_initialDistance_ - d > kPinchChange)
            code = PTZ_CMD_ZOOMOUT;
    }
    // Here 0 stands for no gesture, so this test relies on the PTZ_CMD values used above not being
    // 0.
    if (code == 0) return;
    auto screen = m_viewController();
    if (!screen || !screen->m_bPtzOpenStatus()) {
        // With PTZ closed, m_bTrigglePTZ_ stays false and later moves are tested again. A pinch
        // that goes on in the same direction has no further effect, as the layout has already
        // switched.
        switchLayoutByPinch(code);
        return;
    }
    startPtzThread({code, 0, 0});
}

// Pinching out of the single view (zoom out) goes to the grid, and zooming in from the grid goes
// to the single view. Swipe codes and other pairs fall through to the return, as does a window
// that is not playing.
void RealPlayView::switchLayoutByPinch(int code) {
    if (session_->state() != kPlaying) return;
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
    // The frame change in setScreenMode must lie between begin and commit to be animated over the
    // half second.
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
            // The first tap of a double tap has already ended with a count of 1 and queued the
            // single-tap action, so that is cancelled before the double-tap action is queued.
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

// Each tap undoes one thing at most: it ends the bookmark status, or else closes the preset panel,
// or else the brightness panel, and returns after moving the focus. With none of these open it
// reaches the tool bar and focus steps at the end.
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
    // Tested before switchFocus, so it looks at the window that was selected before this tap; a
    // tap that picks another window leaves the full tool bar alone.
    if (!screen->m_bPortraitMode() && screen->m_selectedRealplayView() == me)
        screen->switchFullToolBar();
    // While PTZ is open, a tap does not move the focus to another window.
    if (!screen->m_bPtzOpenStatus()) screen->switchFocus(me);
}

void RealPlayView::doubleClickOnView() {
    auto screen = m_viewController();
    if (!screen) return;
    if (m_iScreenStatus_ == 1 && screen->isOneViewInOneScreen()) return;
    if (screen->m_bPtzOpenStatus()) return;
    // Toggles between the single view (0) and the grid (1); the PTZ check above keeps the layout
    // fixed while PTZ is open.
    setScreenMode(m_iScreenStatus_ == 0 ? 1 : 0);
    screen->switchFocus(selfAs<RealPlayView>());
}

void RealPlayView::SendPtzStartCmd(int code) {
    base::systemLogf("Start Send PTZStart Command!");
    startPtzThread({code, 1, 0});
}

// Differs from SendPtzStartCmd in the third value, 1 instead of 0. Gesture commands from
// touchesMoved carry 0 in the second and third places.
void RealPlayView::SendPtzStopCmd(int code) {
    base::systemLogf("Start Send PTZStop Command!");
    startPtzThread({code, 1, 1});
}

void RealPlayView::startPtzThread(const std::array<int, 3>& command) {
    const auto state = OrvoAppState::shared();
    const auto settings = state ? state->m_localCfgInfo() : nullptr;
    int speed = settings ? settings->ptzStepVal() : kDefaultPtzSpeed;
    // Limits the step setting to 1 through 7: 9 becomes 7, 0 becomes 1 and 4 stays 4.
    if (speed >= kMaxPtzSpeed) speed = kMaxPtzSpeed;
    if (speed <= kMinPtzSpeed) speed = kMinPtzSpeed;
    session_->startPtz(command, speed);
    // Makes touchesMoved ignore the rest of the current gesture, whether the command came from
    // there or from the start and stop methods.
    m_bTrigglePTZ_ = true;
}

}  // namespace orvo::app
