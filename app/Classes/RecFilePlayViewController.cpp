/*
 * Plays one found record: the screen starts the play view on a time span, mirrors the engine's
 * position in two toolbars (portrait and full screen) and stops or restarts it on the user's
 * input. Button and slider handlers run on the main thread, while refrushProgressBar runs on the
 * engine's progress thread and posts its results to the main run loop. m_session_ ties the two
 * together: a start raises it before startRecPlay, and a posted block carrying an older number is
 * dropped. The usual order for a new start is to cancel the end check, set the times, raise the
 * session, start, then repaint with updateToolBar.
 */
#include "RecFilePlayViewController.h"

#include <cmath>

#include "OrvoFunction.h"
#include "ZanUIDec.h"
#include <orvo/base/Date.h>
#include <orvo/base/Log.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/ui/View.h>

namespace orvo::app {

// The strings are the names the nib connects by, so renaming a member or handler here also means
// changing both nibs.
ORVO_DEFINE_CLASS(RecFilePlayViewController, ui::ViewController, [](base::ClassInfo& c) {
    using C = RecFilePlayViewController;
    c.outlet("m_recPlayView", &C::m_recPlayView);
    c.outlet("m_recPlayToolBarView", &C::m_recPlayToolBarView);
    c.outlet("m_fullScreenToolBarView", &C::m_fullScreenToolBarView);
    c.outlet("m_recFullScreenPlayCtrBtn", &C::m_recFullScreenPlayCtrBtn);
    c.outlet("m_recFullScreenRecordCtrdBtn", &C::m_recFullScreenRecordCtrdBtn);
    c.outlet("m_recFullScreenCaptureCtrBtn", &C::m_recFullScreenCaptureCtrBtn);
    c.outlet("m_recFullScreenVoiceCtrBtn", &C::m_recFullScreenVoiceCtrBtn);
    c.outlet("m_recFullScreenPlayBarCtrBtn", &C::m_recFullScreenPlayBarCtrBtn);
    c.outlet("m_filePlayFullScreenProgress", &C::m_filePlayFullScreenProgress);
    c.outlet("m_curFullScreenPlayTimeLenLab", &C::m_curFullScreenPlayTimeLenLab);
    c.outlet("m_recFullScreenFileTimeLenLab", &C::m_recFullScreenFileTimeLenLab);
    c.action("onClickRecPlayCtrBtn:", &C::onClickRecPlayCtrBtn);
    c.action("onClickRecRecordCtrBtn:", &C::onClickRecRecordCtrBtn);
    c.action("onClickRecCaptureCtrBtn:", &C::onClickRecCaptureCtrBtn);
    c.action("onClickRecAudioCtrBtn:", &C::onClickRecAudioCtrBtn);
    c.action("onClickPlayBarCtrBtn:", &C::onClickPlayBarCtrBtn);
    c.action("onTochDownCtrBtn:", &C::onTochDownCtrBtn);
    c.action("onChangeSlider:", &C::onChangeSlider);
    c.action("onTouchUpSlider:", &C::onTouchUpSlider);
})

namespace {
// An outlet without a button is skipped, and so is a sender whose cast to Button gave null.
void setImage(const Ref<ui::Button>& b, const char* name) {
    if (b) b->setBackgroundImage(ui::Image::named(name), ui::ControlState::Normal);
}

}  // namespace

// Stops the engine when the start flag or either handle shows that something is still open. Blocks
// already posted hold weak references, so they find no screen and do nothing.
RecFilePlayViewController::~RecFilePlayViewController() {
    if (m_recPlayView && (m_recPlayView->m_bStartPlayer() || m_recPlayView->m_lPlayHandle() >= 0 ||
                          m_recPlayView->m_hPlayHandle())) {
        m_bRecPlayOver_ = true;
        m_recPlayView->stopRecPlay();
    }
}

// Splits the seconds by division and remainder: 3725 gives 1, 2 and 5. Hours outside -23 to 23
// become 0 while the other parts stay, so 90061 (25 h, 1 min, 1 s) shows 0, 1 and 1. Division
// truncates toward zero, so -75 gives 0, -1 and -15.
String RecFilePlayViewController::timeText(int32_t elapsed) {
    int hours = elapsed / 3600;
    int minutes = (elapsed % 3600) / 60;
    int seconds = (elapsed % 3600) % 60;
    if (hours >= 24 || hours < -23) hours = 0;
    if (minutes < -59 || minutes > 59) minutes = 0;
    if (seconds < -59 || seconds > 59) seconds = 0;
    return String::format("%@:%@:%@", OrvoFunction::figureLongHandle(hours),
                          OrvoFunction::figureLongHandle(minutes),
                          OrvoFunction::figureLongHandle(seconds));
}

// The record and its length text must be set before the view loads, because the title and the
// length labels are filled here and not refreshed later.
void RecFilePlayViewController::viewDidLoad() {
    if (m_recFileInfo_) {
        const auto& t = m_recFileInfo_->struStartTime;
        setTitle(String::format("%d%@%@_%@:%@:%@.mp4", static_cast<int>(t.dwYear),
                                OrvoFunction::figureLongHandle(static_cast<int>(t.dwMonth)),
                                OrvoFunction::figureLongHandle(static_cast<int>(t.dwDay)),
                                OrvoFunction::figureLongHandle(static_cast<int>(t.dwHour)),
                                OrvoFunction::figureLongHandle(static_cast<int>(t.dwMinute)),
                                OrvoFunction::figureLongHandle(static_cast<int>(t.dwSecond))));
    }
    m_bSwitchOpenStatus_ = false;
    m_bDisToolBarStatus_ = false;
    m_bPortraitMode_ = true;
    m_bRecPlayOver_ = false;
    m_bSlideStatus_ = false;
    auto& bar = *m_recPlayToolBarView;
    bar.m_curPlayTimeLen->setText("00:00:00");
    m_curFullScreenPlayTimeLenLab->setText("00:00:00");
    bar.m_recFileTimeLen->setText(m_sFileTimeLen_);
    m_recFullScreenFileTimeLenLab->setText(m_sFileTimeLen_);
    bar.m_filePlayProgress->setValue(0);
    m_filePlayFullScreenProgress->setValue(0);
    initPlayView();
    if (auto nav = navigationController())
        nav->navigationBar()->setBarStyle(ui::NavigationBar::Style::BlackTranslucent);
    // Without the sound file m_audioPlayer stays null, and a capture is then silent.
    const String sound = base::Bundle::main().pathForResource("paizhao", "wav");
    if (!sound.isNil()) m_audioPlayer = audio::SoundPlayer::withContentsOfFile(sound);
    ui::ViewController::viewDidLoad();
}

// Runs from viewDidLoad, so the device and channel are in place before viewWillAppear starts
// playback. Clearing m_bStartPlayer lets that first start go ahead.
void RecFilePlayViewController::initPlayView() {
    view()->bringSubviewToFront(m_recPlayView.get());
    m_recPlayView->setM_bGuestureSwipe(false);
    m_recPlayView->setM_bStartPlayer(false);
    m_recPlayView->setM_bPlayPauseStatus(false);
    m_recPlayView->setM_deviceInfo(m_deviceInfo_);
    m_recPlayView->setM_channelInfo(m_channelInfo_);
    m_recPlayView->setM_viewController(selfAs<RecFilePlayViewController>());
    m_recPlayView->singleOnClickView();
}

// Needs m_recFileInfo_. The span is set before startRecPlay, and the session is raised before it
// so that the progress thread's passes carry the new number.
void RecFilePlayViewController::startWholeRecord() {
    m_recPlayView->setM_reStartTime(m_recFileInfo_->struStartTime);
    m_recPlayView->setM_reStopTime(m_recFileInfo_->struStopTime);
    cancelEndCheck();
    ++m_session_;
    m_recPlayView->startRecPlay();
}

// The over flag is cleared before the start, since a posted end check gives up while it is set. A
// view that is already playing is not started a second time.
void RecFilePlayViewController::viewWillAppear(bool animated) {
    m_recPlayView->setM_reStartTime(__fTIME{});
    m_recPlayView->setM_reStopTime(__fTIME{});
    m_bRecPlayOver_ = false;
    ui::ViewController::viewWillAppear(animated);
    if (m_recPlayView->m_bStartPlayer() || !m_recFileInfo_) return;
    startWholeRecord();
    updateToolBar(m_recPlayView);
}

// The over flag goes up before the stop, so an end check already waiting in the main run loop
// returns instead of resetting a screen that is leaving.
void RecFilePlayViewController::viewWillDisappear(bool animated) {
    m_bRecPlayOver_ = true;
    cancelEndCheck();
    m_recPlayView->stopRecPlay();
    updateToolBar(m_recPlayView);
    ui::ViewController::viewWillDisappear(animated);
}

// Both values must go back together. A leftover m_endArmed_ would make the exchange from 0 fail
// for the next session, and a leftover m_endPosted_ would keep its stop from being posted.
void RecFilePlayViewController::cancelEndCheck() {
    m_endArmed_ = 0;
    m_endPosted_ = false;
}

// Ends a record in two passes: the first one to see the end moves the slider to 1 and arms the
// check, the next one posts the stop, so the full slider stays visible in between. A length of 0
// is turned away because it is the divisor below.
void RecFilePlayViewController::refrushProgressBar() {
    if (!m_recFileInfo_ || m_lFileSecondsLen_ == 0) return;
    const unsigned session = m_session_;
    const base::WeakRef<RecFilePlayViewController> weak = selfAs<RecFilePlayViewController>();
    // Relies on a start having moved the session past 0, as 0 in m_endArmed_ means that nothing is
    // armed.
    if (m_endArmed_ == session) {
        // The end was seen a pass ago: stop and reset, once.
        if (!m_endPosted_.exchange(true))
            base::RunLoop::main().post([weak, session] {
                // Checked again on the main thread: between post and run the user may have sought,
                // restarted or left, and the stop would then hit the wrong playback.
                auto screen = weak.lock();
                if (!screen || session != screen->m_session_ || screen->m_bRecPlayOver_) return;
                screen->updateUIAndStopPlay();
            });
        return;
    }
    DWORD pos = 0;
    DWORD length = sizeof pos;
    NET_DVR_PlayBackControl_V40(m_recPlayView->m_lPlayHandle(), PLAYCTRL_GETPOS, nullptr, 0, &pos,
                                &length);
    _MP_FRAME_INFO_ frame{};
    m_recPlayView->getCurrentFrameInfo(&frame);
    const auto& t = frame.stTime;
    const base::Date frameDate =
        OrvoFunction::genDateByTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    const double diff =
        frameDate.secondsSince(OrvoFunction::genDateByTime(m_recFileInfo_->struStartTime));
    // Converting a NaN or a value outside the int32_t range is undefined in C++, so such a
    // difference counts as 0 and the pass ends at the zero test below.
    const int32_t elapsed =
        std::isfinite(diff) && std::fabs(diff) < 2147483647.0 ? static_cast<int32_t>(diff) : 0;
    float progress = static_cast<float>(elapsed) / static_cast<float>(m_lFileSecondsLen_);
    // The last whole second counts as the end: with a length of 60, 30 gives 0.5 and 59 gives 1. A
    // time outside the record, such as 61 or -5, becomes 0.
    if (m_lFileSecondsLen_ - elapsed == 1) progress = 1;
    if (progress < 0 || progress > 1) progress = 0;
    // Leaves the slider and label where they are. This comes before the end test, so a pass
    // without a usable frame time cannot arm the end check.
    if (progress == 0) return;
    // Either sign is enough. With a length of 100, an elapsed 90 and pos at 96, the slider shows 1
    // and the label 0, 1 and 40 instead of 0, 1 and 30.
    const bool atEnd = pos > 95 || progress == 1;
    // At the end the slider and the label reach the record's end.
    const float shown = atEnd ? 1.0f : progress;
    const String text = atEnd ? timeText(m_lFileSecondsLen_) : timeText(elapsed);
    if (atEnd) {
        unsigned none = 0;
        // Arms only from 0, so an armed session is not overwritten; the value handed back in none
        // is not needed.
        m_endArmed_.compare_exchange_strong(none, session);
    }
    base::RunLoop::main().post([weak, text, shown, session] {
        auto screen = weak.lock();
        if (!screen || session != screen->m_session_) return;
        screen->setTextContent(text);
        screen->setPlayProgress(shown);
    });
}

// While the user drags, engine updates are ignored so the slider does not jump under the finger.
// Code that wants to reset it must clear m_bSlideStatus_ first.
void RecFilePlayViewController::setPlayProgress(float progress) {
    if (m_bSlideStatus_) return;
    m_recPlayToolBarView->m_filePlayProgress->setValue(progress);
    m_filePlayFullScreenProgress->setValue(progress);
}

void RecFilePlayViewController::setTextContent(const String& text) {
    if (m_bSlideStatus_) return;
    m_recPlayToolBarView->m_curPlayTimeLen->setText(text);
    m_curFullScreenPlayTimeLenLab->setText(text);
}

// Leaves the over flag set, so the next press of play opens a new session. The whole span is set
// again because a seek may have moved the start time.
void RecFilePlayViewController::updateUIAndStopPlay() {
    m_bRecPlayOver_ = true;
    cancelEndCheck();
    m_recPlayView->stopRecPlay();
    m_recPlayView->setM_reStartTime(m_recFileInfo_->struStartTime);
    m_recPlayView->setM_reStopTime(m_recFileInfo_->struStopTime);
    // Must precede the two resets below, which do nothing during a drag.
    m_bSlideStatus_ = false;
    setPlayProgress(0);
    updateToolBar(m_recPlayView);
    if (m_recPlayView->m_reStartPlayBtn) m_recPlayView->m_reStartPlayBtn->setEnabled(true);
    setTextContent("00:00:00");
}

// Repaints both toolbars from the play view's own flags, so handlers call it after changing state.
// The play button shows the stop image while playing, and the restart button is hidden then.
void RecFilePlayViewController::updateToolBar(const Ref<RecordPlayView>& v) {
    if (!v) return;
    auto& bar = *m_recPlayToolBarView;
    const char* play = v->m_bStartPlayer() ? "playback_play_stop.png" : "playback_play_play.png";
    const char* rec =
        v->m_bStartRecord() ? "playback_play_recordstay.png" : "playback_play_record.png";
    const char* sound =
        v->m_bStartAudioPlay() ? "playback_play_sound_on.png" : "playback_play_sound_off.png";
    for (const auto& b : {bar.m_recPlayCtrBtn, m_recFullScreenPlayCtrBtn}) setImage(b, play);
    for (const auto& b : {bar.m_recRecordCtrdBtn, m_recFullScreenRecordCtrdBtn}) setImage(b, rec);
    for (const auto& b : {bar.m_recVoiceCtrBtn, m_recFullScreenVoiceCtrBtn}) setImage(b, sound);
    setImage(m_recFullScreenPlayBarCtrBtn,
             m_bToolBarStatus_ ? "playback_play_tip.png" : "playback_play_notip.png");
    if (v->m_reStartPlayBtn) v->m_reStartPlayBtn->setHidden(v->m_bStartPlayer());
    v->setNeedsDisplay();
    // Keeps the full screen bar out of portrait, also after a rotation, as
    // didRotateFromInterfaceOrientation ends up here.
    if (m_bPortraitMode_) m_fullScreenToolBarView->setHidden(true);
}

// Playing pauses; a finished session or one with neither player nor running stream thread starts
// anew; the rest resumes in the same session. A new session uses the times last set: the whole
// record after a normal end, the sought second if a seek came last.
void RecFilePlayViewController::onClickRecPlayCtrBtn(const Id&) {
    if (m_recPlayView->m_bStartPlayer()) {
        m_recPlayView->pauseRecPlay();
    } else if (m_bRecPlayOver_ ||
               (!m_recPlayView->m_hPlayHandle() && !m_recPlayView->m_bGetRecStreamTRunning())) {
        // Over, or a failed start or a broken link left no player: a new session.
        m_bRecPlayOver_ = true;
        cancelEndCheck();
        // Releases what a failed or broken session may have left before the next one opens.
        m_recPlayView->stopRecPlay();
        m_bRecPlayOver_ = false;
        ++m_session_;
        m_recPlayView->startRecPlay();
    } else {
        m_recPlayView->restartRecPlay();
    }
    updateToolBar(m_recPlayView);
}

void RecFilePlayViewController::onClickRecRecordCtrBtn(const Id&) {
    if (!m_recPlayView->m_bStartPlayer()) return;
    if (!m_recPlayView->record()) OrvoFunction::ShowAlertView(base::localized("Record failed"));
    updateToolBar(m_recPlayView);
}

void RecFilePlayViewController::onClickRecCaptureCtrBtn(const Id&) {
    if (m_recPlayView->capture() && m_audioPlayer) m_audioPlayer->play();
}

void RecFilePlayViewController::onClickRecAudioCtrBtn(const Id&) {
    m_recPlayView->setM_bStartAudioPlay(!m_recPlayView->m_bStartAudioPlay());
    updateToolBar(m_recPlayView);
}

void RecFilePlayViewController::onClickPlayBarCtrBtn(const Id&) {
    m_bToolBarStatus_ = !m_bToolBarStatus_;
    updateToolBar(m_recPlayView);
}

// Shows the pressed image by comparing the sender with both toolbars' buttons. The play and sound
// click handlers put the normal image back through updateToolBar.
void RecFilePlayViewController::onTochDownCtrBtn(const Id& sender) {
    auto& bar = *m_recPlayToolBarView;
    if (sender == bar.m_recPlayCtrBtn || sender == m_recFullScreenPlayCtrBtn) {
        setImage(std::dynamic_pointer_cast<ui::Button>(sender), m_recPlayView->m_bStartPlayer()
                                                                    ? "playback_play_stopsel.png"
                                                                    : "playback_play_playsel.png");
    } else if (sender == bar.m_recVoiceCtrBtn || sender == m_recFullScreenVoiceCtrBtn) {
        setImage(std::dynamic_pointer_cast<ui::Button>(sender),
                 m_recPlayView->m_bStartAudioPlay() ? "playback_play_sound_onsel.png"
                                                    : "playback_play_sound_offsel.png");
    } else if (sender == m_recFullScreenPlayBarCtrBtn) {
        setImage(m_recFullScreenPlayBarCtrBtn,
                 m_bToolBarStatus_ ? "playback_play_tip.png" : "playback_play_notip.png");
    }
}

// A drag previews the time and leaves playback alone until release: 0.25 of 120 seconds shows 30.
// The labels are written directly because setTextContent ignores calls once m_bSlideStatus_ is
// set.
void RecFilePlayViewController::onChangeSlider(const Id& sender) {
    if (!m_recPlayView->m_bStartPlayer()) return;
    auto slider = std::dynamic_pointer_cast<ui::Slider>(sender);
    if (!slider) return;
    m_bSlideStatus_ = true;
    const auto t = static_cast<int32_t>(slider->value() * static_cast<float>(m_lFileSecondsLen_));
    const String text = timeText(t);
    m_recPlayToolBarView->m_curPlayTimeLen->setText(text);
    m_curFullScreenPlayTimeLenLab->setText(text);
}

// Seeks by stopping and opening a new session from the chosen second to the record's end; progress
// still queued from the old session is dropped by its number.
void RecFilePlayViewController::onTouchUpSlider(const Id& sender) {
    auto slider = std::dynamic_pointer_cast<ui::Slider>(sender);
    if (!slider || !m_recFileInfo_) return;
    const __fTIME stop = m_recFileInfo_->struStopTime;
    m_bRecPlayOver_ = true;
    cancelEndCheck();
    m_recPlayView->stopRecPlay();
    const base::Date start = OrvoFunction::genDateByTime(m_recFileInfo_->struStartTime);
    float value = slider->value();
    // Keeps the new start short of the stop time, which would leave an empty span: for 3600
    // seconds the offset is about 3599.64.
    if (value == 1.0f) value = 0.9999f;
    const double offset = static_cast<double>(value * static_cast<float>(m_lFileSecondsLen_));
    // Going through a Date carries the offset over minutes, hours and days: 23:59:50 plus 20
    // seconds is 00:00:10 of the next day.
    const auto f = base::calendar::localComponents(start.adding(offset));
    m_recPlayView->setM_reStartTime(__fTIME{
        static_cast<DWORD>(f.year), static_cast<DWORD>(f.month), static_cast<DWORD>(f.day),
        static_cast<DWORD>(f.hour), static_cast<DWORD>(f.minute), static_cast<DWORD>(f.second)});
    m_recPlayView->setM_reStopTime(stop);
    m_bRecPlayOver_ = false;
    ++m_session_;
    m_recPlayView->startRecPlay();
    updateToolBar(m_recPlayView);
    m_bSlideStatus_ = false;
}

// Swaps the toolbars and sets m_bPortraitMode_ before the rotation ends, since the repaint in
// didRotateFromInterfaceOrientation reads it. Without m_zanUIDec_ the play view keeps its frame.
void RecFilePlayViewController::willAnimateRotationToInterfaceOrientation(ui::Orientation o,
                                                                          double) {
    auto nav = navigationController();
    const bool portrait =
        o == ui::Orientation::Portrait || o == ui::Orientation::PortraitUpsideDown;
    if (portrait) {
        if (nav) {
            nav->setNavigationBarHidden(false, true);
            nav->navigationBar()->setBarStyle(ui::NavigationBar::Style::Black);
        }
        navigationItem()->setHidesBackButton(false);
        m_recPlayToolBarView->setHidden(false);
        view()->bringSubviewToFront(m_recPlayToolBarView.get());
        m_fullScreenToolBarView->setHidden(true);
        m_bPortraitMode_ = true;
        if (m_zanUIDec_) m_recPlayView->setFrame(m_zanUIDec_->m_PlaybackViewOnePortraitScreenRC());
    } else {
        if (nav) nav->navigationBar()->setBarStyle(ui::NavigationBar::Style::BlackTranslucent);
        m_recPlayView->showToolBar();
        view()->sendSubviewToBack(m_recPlayToolBarView.get());
        m_recPlayToolBarView->setHidden(true);
        m_fullScreenToolBarView->setHidden(false);
        showFullToolBar();
        m_bPortraitMode_ = false;
        if (m_zanUIDec_) m_recPlayView->setFrame(m_zanUIDec_->m_PlaybackViewOneLandscapeScreenRC());
    }
}

void RecFilePlayViewController::didRotateFromInterfaceOrientation(ui::Orientation) {
    updateToolBar(m_recPlayView);
}

void RecFilePlayViewController::showFullToolBar() {
    if (auto nav = navigationController()) nav->setNavigationBarHidden(false, true);
    view()->bringSubviewToFront(m_fullScreenToolBarView.get());
    if (!m_zanUIDec_) return;
    // The start frame is set outside the animation block, so the bar slides from there to the stop
    // frame; hideFullToolBar runs the same path backwards.
    m_fullScreenToolBarView->setFrame(m_zanUIDec_->m_FullScreenRecPlayToolBarStartRc());
    ui::animations::begin("fullscreen toolbar open animation");
    ui::animations::setDuration(0.2);
    m_fullScreenToolBarView->setFrame(m_zanUIDec_->m_FullScreenRecPlayToolBarStopRc());
    ui::animations::commit();
}

void RecFilePlayViewController::hideFullToolBar() {
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true, true);
    if (!m_zanUIDec_) return;
    m_fullScreenToolBarView->setFrame(m_zanUIDec_->m_FullScreenRecPlayToolBarStopRc());
    ui::animations::begin("fullscreen toolbar close animation");
    ui::animations::setDuration(0.2);
    m_fullScreenToolBarView->setFrame(m_zanUIDec_->m_FullScreenRecPlayToolBarStartRc());
    ui::animations::commit();
}

// The navigation bar's hidden state is the only record of whether the full screen bar is open, so
// both must change together. Without a navigation controller this takes the hide branch.
void RecFilePlayViewController::switchFullToolBar() {
    auto nav = navigationController();
    if (nav && nav->isNavigationBarHidden())
        showFullToolBar();
    else
        hideFullToolBar();
}

}  // namespace orvo::app
