/*
 * Drives one PlaybackSession and carries its reports back to the user interface. startRecPlay
 * picks the view to draw into, registers this view as the listener and starts the session. Reports
 * come in on the session's threads, so changes to this view's own controls are posted to the main
 * run loop with a weak reference. The screen is held weakly too and is checked before use. A
 * broken link ends in NetErroHandle, which moves the span's start to the last picture shown, so
 * that the next start continues there.
 */
#include "RecordPlayView.h"

#include "OrvoFunction.h"
#include "RecFilePlayViewController.h"
#include "ZanUIDec.h"
#include <orvo/base/Date.h>
#include <orvo/base/Log.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/ui/PhotoAlbum.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(RecordPlayView, ui::View, [](base::ClassInfo& c) {
    using V = RecordPlayView;
    c.factory<RecordPlayView>();
    c.outlet("m_playView", &V::m_playView);
    c.outlet("m_activityView", &V::m_activityView);
    c.outlet("m_reStartPlayBtn", &V::m_reStartPlayBtn);
    // The name has no colon and must match the string that touchesEnded passes to performAfter.
    c.action("singleOnClickView", &V::singleOnClickView);
})

namespace {
// One maker is shared by all views. As a function-local static it is built on first use, so it can
// be set at any point of the program's start.
RecordPlayView::VideoViewMaker& videoViewMaker() {
    static RecordPlayView::VideoViewMaker maker;
    return maker;
}
}  // namespace

void RecordPlayView::setVideoViewMaker(VideoViewMaker maker) {
    videoViewMaker() = std::move(maker);
}

// Runs its choice once: a set m_hostView_ means the drawing view is settled, and a maker installed
// later no longer affects this view. The maker's result counts only if both the view and the host
// pointer are non-null; otherwise the existing or a new plain view is its own host.
void RecordPlayView::ensurePlayView() {
    if (m_hostView_) return;
    const ui::Rect frame = m_playView ? m_playView->frame() : bounds();
    if (const auto& make = videoViewMaker()) {
        auto [made, host] = make(frame);
        if (made && host) {
            if (m_playView) m_playView->removeFromSuperview();
            // Index 0 keeps the video behind the spinner and the play button.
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

// Called from session threads. The weak reference lets the view go away before the posted block
// runs, which then does nothing.
void RecordPlayView::hideSpinner() {
    const base::WeakRef<RecordPlayView> weak = selfAs<RecordPlayView>();
    base::RunLoop::main().post([weak] {
        if (auto v = weak.lock())
            if (v->m_activityView) v->m_activityView->stopAnimating();
    });
}

bool RecordPlayView::startRecPlay() {
    if (m_activityView) m_activityView->startAnimating();
    ensurePlayView();
    // The listener is set before start, so that reports sent during the start already find it.
    session_->setListener(
        std::static_pointer_cast<PlaybackSessionListener>(selfAs<RecordPlayView>()));
    if (!session_->start(m_hostView_)) {
        stopRecPlay();
        if (m_activityView) m_activityView->stopAnimating();
        OrvoFunction::ShowAlertViewOnMainThread(base::localized("Playback failed"));
        return false;
    }
    return true;
}

void RecordPlayView::playbackStarted() {
    hideSpinner();
}

void RecordPlayView::playbackFailed(DWORD error) {
    const base::WeakRef<RecordPlayView> weak = selfAs<RecordPlayView>();
    base::RunLoop::main().post([weak] {
        if (auto v = weak.lock()) v->updateToolBar();
    });
    hideSpinner();
    OrvoFunction::ShowAlertViewOnMainThread(
        OrvoFunction::sdkErrorText(base::localized("Playback failed"), error));
}

// Answers false once the screen is gone or has marked the playback as over, so the session does
// not go on for a closed screen.
bool RecordPlayView::playbackWanted() {
    auto screen = m_viewController_.lock();
    return screen && !screen->m_bRecPlayOver();
}

void RecordPlayView::playbackProgress() {
    if (auto screen = m_viewController_.lock()) screen->refrushProgressBar();
}

void RecordPlayView::playbackLinkBroke() {
    const base::WeakRef<RecordPlayView> weak = selfAs<RecordPlayView>();
    base::RunLoop::main().post([weak] {
        if (auto v = weak.lock()) v->NetErroHandle();
    });
}

void RecordPlayView::NetErroHandle() {
    // The picture on screen tells where the recording stopped: a new start
    // (either play button) plays on from there, not from the span's start.
    _MP_FRAME_INFO_ frame{};
    // Read before stopRecPlay, since without a player there is no frame to ask for. The year stays
    // 0 from the initializer if no time was filled in.
    const bool shown = session_->currentFrameInfo(&frame) && frame.stTime.wYear != 0;
    stopRecPlay();
    if (shown) {
        const auto& t = frame.stTime;
        const __fTIME at{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
        const double into = OrvoFunction::genDateByTime(at).secondsSince(
            OrvoFunction::genDateByTime(m_reStartTime()));
        const double left = OrvoFunction::genDateByTime(m_reStopTime())
                                .secondsSince(OrvoFunction::genDateByTime(at));
        // Only a time strictly inside the span becomes the new start. With a span from 10:00:00 to
        // 11:00:00 and a picture at 10:20:00, into is 1200 and left is 2400, so the next start
        // plays from 10:20:00 to the unchanged stop time.
        if (into > 0 && left > 0) setM_reStartTime(at);
    }
    // Stopped, the large button plays again.
    if (m_reStartPlayBtn) m_reStartPlayBtn->setEnabled(true);
    updateToolBar();
    OrvoFunction::ShowAlertView(base::localized("Network Err"));
}

void RecordPlayView::stopRecPlay() {
    // The session plays a paused player again before it stops.
    const bool paused = !session_->playerStarted() && session_->player();
    // A player that exists but is not started counts as paused. That has to be read before this
    // call, which changes the session's state.
    session_->stop();
    if (paused && m_reStartPlayBtn) m_reStartPlayBtn->setEnabled(false);
}

bool RecordPlayView::pauseRecPlay() {
    // The button changes only after the session accepted the pause; a refusal leaves it as it was.
    // restartRecPlay mirrors this.
    if (!session_->pause()) return false;
    if (m_reStartPlayBtn) m_reStartPlayBtn->setEnabled(true);
    return true;
}

bool RecordPlayView::restartRecPlay() {
    if (!session_->resume()) return false;
    if (m_reStartPlayBtn) m_reStartPlayBtn->setEnabled(false);
    return true;
}

bool RecordPlayView::capture() {
    std::string jpeg = session_->snapshot();
    if (jpeg.empty()) return false;
    auto image = ui::Image::withData(std::move(jpeg));
    // An empty result from saveImage means that nothing was stored, and counts as a failed capture
    // just like data that gives no image.
    if (!image || ui::photo_album::saveImage(image).empty()) {
        base::systemLogf("Capture failed");
        return false;
    }
    return true;
}

void RecordPlayView::updateToolBar() {
    if (auto screen = m_viewController_.lock()) screen->updateToolBar(selfAs<RecordPlayView>());
}

// Works as a switch in landscape: each call flips the screen's flag, then shows or hides the
// toolbar and the navigation bar together to match it. In portrait it does nothing.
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

// A touch that moved is not a tap; the flag holds until the next touchesBegan. Only a tap count of
// 1 schedules the action, 0.3 seconds later, so the second tap of a double tap schedules nothing
// more.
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
    // Layout can run before the screen is attached or has its frame table; the frames then stay as
    // they are.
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
    // Taken from the session on every layout, so a rotation keeps the button usable exactly while
    // no player is running.
    m_reStartPlayBtn->setEnabled(!session_->playerStarted());
}

}  // namespace orvo::app
