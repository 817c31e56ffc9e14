/*
 * Runs the live view screen: four windows, one of them selected, and the toolbars and panels that
 * act on the selected one. Button actions change one of three mode flags (PTZ, quality, bookmark)
 * or call the selected window, and updateToolBar then redraws the controls from the flags and that
 * window's state. The sessions start when the screen appears and stop when it goes, and a timer
 * refreshes the windows in between. The rectangles come from m_zanUIDec_, one set for each
 * orientation. initParam must run before any layout, since it picks the first selected window.
 */
#include "RealPlayViewController.h"

#include <cmath>

#include "AlarmController.h"
#include "CVoiceIntercom.h"
#include <dbstore/DBInterface.h>
#include <netsdk/NetSdk.h>
#include "OrvoAppState.h"
#include "OrvoFunction.h"
#include "Utils/FormSupport.h"
#include "ZanUIDec.h"
#include <orvo/base/Log.h>
#include <orvo/base/Settings.h>
#include <orvo/ui/Application.h>
#include <orvo/ui/View.h>

namespace orvo::app {

// Registers an outlet under the member's own name, so renaming such a member also renames its key.
// The four windows are written out by hand because their members end in an underscore and their
// keys do not.
#define ORVO_LIVE_OUTLET(name) c.outlet(#name, &RealPlayViewController::name)

// The strings are what the screen is wired by at run time, so a member or method can be renamed
// freely only while its string stays the same. The keys realplayView0 to realplayView3 are also
// looked up with valueForKey in switchFocus and onClickVolumeCtrlBtn.
ORVO_DEFINE_CLASS(RealPlayViewController, ui::ViewController, [](base::ClassInfo& c) {
    c.outlet("realplayView0", &RealPlayViewController::realplayView0_);
    c.outlet("realplayView1", &RealPlayViewController::realplayView1_);
    c.outlet("realplayView2", &RealPlayViewController::realplayView2_);
    c.outlet("realplayView3", &RealPlayViewController::realplayView3_);
    ORVO_LIVE_OUTLET(m_scrollView);
    ORVO_LIVE_OUTLET(realplayToolBarView);
    ORVO_LIVE_OUTLET(m_fullScreenToolBarView);
    ORVO_LIVE_OUTLET(m_presetPanelView);
    ORVO_LIVE_OUTLET(m_brightPanelView);
    ORVO_LIVE_OUTLET(m_bookmarkPanelView);
    ORVO_LIVE_OUTLET(m_stopOneBtn);
    ORVO_LIVE_OUTLET(m_stopAllBtn);
    ORVO_LIVE_OUTLET(m_bookmarkBtn);
    ORVO_LIVE_OUTLET(m_qualityBtn);
    ORVO_LIVE_OUTLET(m_recordBtn);
    ORVO_LIVE_OUTLET(m_captureBtn);
    ORVO_LIVE_OUTLET(m_ptzBtn);
    ORVO_LIVE_OUTLET(m_volumeCtrlBtn);
    ORVO_LIVE_OUTLET(m_voiceIntercomBtn);
    ORVO_LIVE_OUTLET(m_fullScreenStopOneBtn);
    ORVO_LIVE_OUTLET(m_fullScreenStopAllBtn);
    ORVO_LIVE_OUTLET(m_fullScreenBookMarkBtn);
    ORVO_LIVE_OUTLET(m_fullScreenCaptureBtn);
    ORVO_LIVE_OUTLET(m_fullScreenPtzBtn);
    ORVO_LIVE_OUTLET(m_fullvolumeCtrlBtn);
    ORVO_LIVE_OUTLET(m_fullScreenVoiceIntercomBtn);
    ORVO_LIVE_OUTLET(m_switchChannelBtn);
    ORVO_LIVE_OUTLET(m_presetCtrlBtn);
    ORVO_LIVE_OUTLET(m_brightnessBtn);
    ORVO_LIVE_OUTLET(m_ptzupBtn);
    ORVO_LIVE_OUTLET(m_ptzdownBtn);
    ORVO_LIVE_OUTLET(m_ptzleftBtn);
    ORVO_LIVE_OUTLET(m_ptzrightBtn);
    ORVO_LIVE_OUTLET(m_qualityLowBtn);
    ORVO_LIVE_OUTLET(m_qualityMidBtn);
    ORVO_LIVE_OUTLET(m_qualityHighBtn);
    c.action("onClickStopRealPlayBtn:", &RealPlayViewController::onClickStopRealPlayBtn);
    c.action("onClickStopAllRealPlayBtn:", &RealPlayViewController::onClickStopAllRealPlayBtn);
    c.action("onClickSwitchChannelBtn:", &RealPlayViewController::onClickSwitchChannelBtn);
    c.action("onClickRecordBtn:", &RealPlayViewController::onClickRecordBtn);
    c.action("onClickCaptureBtn:", &RealPlayViewController::onClickCaptureBtn);
    c.action("onClickPtzBtn:", &RealPlayViewController::onClickPtzBtn);
    c.action("onClickVolumeCtrlBtn:", &RealPlayViewController::onClickVolumeCtrlBtn);
    c.action("onClickVoiceIntercomBtn:", &RealPlayViewController::onClickVoiceIntercomBtn);
    c.action("onClickQualityBtn:", &RealPlayViewController::onClickQualityBtn);
    c.action("onClickQosChangeBtn:", &RealPlayViewController::onClickQosChangeBtn);
    c.action("onClickBookmarkBtn:", &RealPlayViewController::onClickBookmarkBtn);
    c.action("setCompressParam:", &RealPlayViewController::setCompressParam);
    c.action("showAllAlarms:", &RealPlayViewController::showAllAlarms);
    // Must equal the name given to the timer in viewDidLoad, which is written there without a
    // colon too.
    c.action("timerEvent", &RealPlayViewController::timerEvent);
    c.action("SendPtzStartCmd:", &RealPlayViewController::SendPtzStartCmd);
    c.action("SendPtzStopCmd:", &RealPlayViewController::SendPtzStopCmd);
    c.action("onClickPresetCtrlBtn:", &RealPlayViewController::onClickPresetCtrlBtn);
    c.action("onClickPresetPosCallBtn:", &RealPlayViewController::onClickPresetPosCallBtn);
    c.action("onClickPresetPosSetBtn:", &RealPlayViewController::onClickPresetPosSetBtn);
    c.action("onClickBrightnessBtn:", &RealPlayViewController::onClickBrightnessBtn);
    c.action("onBrightnessValChanged:", &RealPlayViewController::onBrightnessValChanged);
    c.action("onClickBookMarkSaveBtn:", &RealPlayViewController::onClickBookMarkSaveBtn);
})

#undef ORVO_LIVE_OUTLET

namespace {

Ref<ui::Image> image(const char* name) {
    return ui::Image::named(String(name));
}

// Changes the normal picture only; the highlighted one stays as it was. A button that is not
// connected is skipped, so callers need no null check.
void setImage(const Ref<ui::Button>& button, const char* name) {
    if (button) button->setBackgroundImage(image(name), ui::ControlState::Normal);
}

// For buttons whose pressed picture also depends on the state, such as sound and two-way audio:
// both pictures change together, so a press never shows the other state's picture.
void setImages(const Ref<ui::Button>& button, const char* normal, const char* highlighted) {
    if (!button) return;
    button->setBackgroundImage(image(normal), ui::ControlState::Normal);
    button->setBackgroundImage(image(highlighted), ui::ControlState::Highlighted);
}

// Takes the wish to show, the reverse of the view's hidden flag, and ignores a null view.
void show(const Ref<ui::View>& v, bool on) {
    if (v) v->setHidden(!on);
}

using base::localized;

// Preset numbers and bookmark names.
constexpr int kMinPreset = 1;
constexpr int kMaxPreset = 256;
// Counted in UTF-8 bytes: 21 characters of three bytes each (63 bytes) fit, 22 of them (66 bytes)
// do not.
constexpr std::size_t kBookmarkNameBytes = 64;

// Accepts the ASCII digits only; digits of other scripts are refused.
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

// The straight distance between two points. From (1, 2) to (4, 6) dx is 3 and dy is 4, the sum of
// squares is 25 and the result 5.
float distanceBetweenPoints(ui::Point a, ui::Point b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float sum = dx * dx + dy * dy;
    return static_cast<float>(std::sqrt(static_cast<double>(sum)));
}

// The timer repeats until it is invalidated. It is null if viewDidLoad never ran.
RealPlayViewController::~RealPlayViewController() {
    if (m_statusTimer_) m_statusTimer_->invalidate();
}

// An index outside 0 to 3 gives null, and so does a window that is not connected, which is why the
// loops over the windows test each result.
Ref<RealPlayView> RealPlayViewController::realplayView(int index) const {
    switch (index) {
        case 0:
            return realplayView0_;
        case 1:
            return realplayView1_;
        case 2:
            return realplayView2_;
        case 3:
            return realplayView3_;
        default:
            return nullptr;
    }
}

// initParam comes before the timer and the panels, so the windows have their starting state before
// the first timerEvent reaches them.
void RealPlayViewController::viewDidLoad() {
    setTitle(base::localized("Live Preview"));
    initParam();
    if (auto nav = navigationController())
        nav->navigationBar()->setBarStyle(ui::NavigationBar::Style::BlackTranslucent);
    setUpPanels();
    // Without the sound file m_audioPlayer_ stays unset, and onClickCaptureBtn then takes the
    // picture silently.
    const String sound = base::Bundle::main().pathForResource(String("paizhao"), String("wav"));
    if (!sound.isNil()) m_audioPlayer_ = audio::SoundPlayer::withContentsOfFile(sound);
    // Fires twice a second, repeating, and calls timerEvent by its registered name.
    m_statusTimer_ =
        base::Timer::scheduled(0.5, selfAs<RealPlayViewController>(), "timerEvent", nullptr, true);
    if (m_scrollView) {
        m_scrollView->setContentSize(ui::Size{320, 58});
        m_scrollView->setShowsHorizontalScrollIndicator(false);
        m_scrollView->setShowsVerticalScrollIndicator(false);
        m_scrollView->setBounces(false);
    }
    ui::ViewController::viewDidLoad();
    AlarmController::installShowAllAlarmsBarButton(*this);
}

// Sets the panels' texts from the localized strings and makes this screen the delegate of both
// text fields, so that textFieldShouldChangeCharacters sees what is typed in them. Each panel and
// control is optional.
void RealPlayViewController::setUpPanels() {
    if (auto p = m_presetPanelView) {
        if (p->m_presetSetBtn)
            p->m_presetSetBtn->setTitle(localized("Set"), ui::ControlState::Normal);
        if (p->m_presetCallBtn)
            p->m_presetCallBtn->setTitle(localized("Call"), ui::ControlState::Normal);
        if (p->m_presetPosTextField) {
            p->m_presetPosTextField->setPlaceholder(localized("input preset position"));
            p->m_presetPosTextField->setDelegate(self());
        }
    }
    if (auto b = m_bookmarkPanelView) {
        if (b->m_saveBtn) b->m_saveBtn->setTitle(localized("Save"), ui::ControlState::Normal);
        if (b->m_bookMarkText) {
            b->m_bookMarkText->setPlaceholder(localized("input bookmark name"));
            b->m_bookMarkText->setDelegate(self());
        }
    }
}

void RealPlayViewController::initParam() {
    // Raised in order, so window 3 ends on top of the other windows until switchFocus raises
    // another one.
    for (int i = 0; i < 4; ++i)
        if (auto w = realplayView(i)) view()->bringSubviewToFront(w.get());
    // Must agree with the loop below, which marks window 0 alone as selected.
    m_selectedRealplayView_ = realplayView0_;
    m_bPortraitMode_ = true;
    const auto g = m_zanUIDec_;
    for (int i = 0; i < 4; ++i) {
        auto w = realplayView(i);
        if (!w) continue;
        w->setM_viewController(selfAs<RealPlayViewController>());
        w->setSelected(i == 0);
        w->setM_bRecordStatus(false);
        w->setM_bStartPlayer(false);
        w->setM_bGetStreamTRunning(false);
        w->setM_iRealplayStatus(RealPlayView::kStopped);
        // Status 1 is the grid, 0 a single window filling the video area; screenInterfaceHandl and
        // isOneViewInOneScreen read the same values.
        w->setM_iScreenStatus(1);
        if (g) {
            // Both arrays are indexed by window number, so their order must stay 0 to 3.
            const ui::Rect portrait[] = {
                g->m_RealPlayView0FourPortraitScreenRC(), g->m_RealPlayView1FourPortraitScreenRC(),
                g->m_RealPlayView2FourPortraitScreenRC(), g->m_RealPlayView3FourPortraitScreenRC()};
            const ui::Rect landscape[] = {g->m_RealPlayView0FourLandscapeScreenRC(),
                                          g->m_RealPlayView1FourLandscapeScreenRC(),
                                          g->m_RealPlayView2FourLandscapeScreenRC(),
                                          g->m_RealPlayView3FourLandscapeScreenRC()};
            // The four rectangles cover each pairing of layout and orientation: grid cell and
            // single window in portrait, then grid cell and single window in landscape. Only the
            // grid cells differ from window to window.
            w->setM_minRect(portrait[i]);
            w->setM_mediumRect(g->m_RealPlayViewOnePortraitScreenRC());
            w->setM_fourFullScreenRect(landscape[i]);
            w->setM_fullScreenRect(g->m_RealPlayViewOneLandscapeScreenRC());
        }
        w->initPlayer();
    }
}

// The layout comes first, because the device may have been turned while another screen was on top.
// Then every window is started; one without a device or channel returns false from StartRealPlay
// and stays idle.
void RealPlayViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    screenInterfaceHandl(interfaceOrientation());
    for (int i = 0; i < 4; ++i)
        if (auto w = realplayView(i)) w->StartRealPlay();
    // The modes are cleared before updateToolBar reads them, so the screen comes back with its
    // panels and arrows hidden.
    m_bPtzOpenStatus_ = false;
    m_bBookmarkStatus_ = false;
    m_bQualityStatus_ = false;
    updateToolBar(m_selectedRealplayView());
}

// Stops all four previews whichever screen comes next. stopRealPlay waits for the session's
// threads, so this call can take as long as they need to finish.
void RealPlayViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    for (int i = 0; i < 4; ++i)
        if (auto w = realplayView(i)) w->stopRealPlay();
    auto nav = navigationController();
    // Tells which screen takes over. Two-way audio ends only when that is one of the two main
    // menus; on the way to any other screen it goes on while the pictures stop.
    auto next = nav ? nav->topViewController() : nullptr;
    if (next && next.get() != this) {
        const auto& cls = next->className();
        if (cls == "MainMenuController" || cls == "MainMenuControlleriPad")
            for (int i = 0; i < 4; ++i)
                if (auto w = realplayView(i)) w->stopVoiceIntercom();
    }
    // Puts the keyboard away, whichever of the two fields had it.
    if (m_presetPanelView && m_presetPanelView->m_presetPosTextField)
        m_presetPanelView->m_presetPosTextField->resignFirstResponder();
    if (m_bookmarkPanelView && m_bookmarkPanelView->m_bookMarkText)
        m_bookmarkPanelView->m_bookMarkText->resignFirstResponder();
}

// Runs as part of the rotation with the orientation to come, so the new frames are set while the
// rotation animates.
void RealPlayViewController::willAnimateRotationToInterfaceOrientation(ui::Orientation o, double) {
    screenInterfaceHandl(o);
}

// Done after the turn because updateToolBar places the arrows and the bookmark panel by
// m_bPortraitMode_, which screenInterfaceHandl has set by then.
void RealPlayViewController::didRotateFromInterfaceOrientation(ui::Orientation) {
    updateToolBar(m_selectedRealplayView());
}

// Switches bars and frames to one orientation. Portrait uses the scrolling toolbar and landscape
// the full-screen one, so exactly one of the two is shown afterwards.
void RealPlayViewController::screenInterfaceHandl(ui::Orientation o) {
    auto nav = navigationController();
    const auto g = m_zanUIDec_;
    const bool portrait = ui::isPortrait(o);
    if (portrait) {
        if (nav) {
            nav->setNavigationBarHidden(false, true);
            nav->navigationBar()->setBarStyle(ui::NavigationBar::Style::Black);
        }
        navigationItem()->setHidesBackButton(false);
        show(m_scrollView, true);
        show(m_fullScreenToolBarView, false);
        if (m_scrollView) view()->bringSubviewToFront(m_scrollView.get());
    } else {
        if (nav) nav->navigationBar()->setBarStyle(ui::NavigationBar::Style::BlackTranslucent);
        show(m_scrollView, false);
        show(m_fullScreenToolBarView, true);
        showFullToolBar();
        // The brightness and preset panels close when the screen goes to landscape. PTZ mode
        // itself stays on.
        show(m_brightPanelView, false);
        show(m_presetPanelView, false);
    }
    // Set before the early return below, so the flag is right even when there is no geometry or no
    // selected window.
    m_bPortraitMode_ = portrait;
    auto selected = m_selectedRealplayView();
    if (!g || !selected) return;
    const ui::Rect grid[] = {portrait ? g->m_RealPlayView0FourPortraitScreenRC()
                                      : g->m_RealPlayView0FourLandscapeScreenRC(),
                             portrait ? g->m_RealPlayView1FourPortraitScreenRC()
                                      : g->m_RealPlayView1FourLandscapeScreenRC(),
                             portrait ? g->m_RealPlayView2FourPortraitScreenRC()
                                      : g->m_RealPlayView2FourLandscapeScreenRC(),
                             portrait ? g->m_RealPlayView3FourPortraitScreenRC()
                                      : g->m_RealPlayView3FourLandscapeScreenRC()};
    // The selected window's status decides the layout for all four; with any value other than 0 or
    // 1 the frames stay as they are.
    const int layout = selected->m_iScreenStatus();
    if (layout != 0 && layout != 1) return;
    // Every window gets its grid cell first, and in the single layout the selected one is then
    // enlarged. With window 2 selected, the loop gives it a cell and the next step replaces that
    // with the full rectangle; in the other order the loop would shrink it again.
    for (int i = 0; i < 4; ++i)
        if (auto w = realplayView(i)) w->setFrame(grid[i]);
    if (layout == 0)
        selected->setFrame(portrait ? g->m_RealPlayViewOnePortraitScreenRC()
                                    : g->m_RealPlayViewOneLandscapeScreenRC());
    for (int i = 0; i < 4; ++i)
        if (auto w = realplayView(i)) w->setNeedsLayout();
}

// Makes one window the selected one and the other three unselected, so exactly one carries the
// mark. A null window changes nothing.
void RealPlayViewController::switchFocus(const Ref<RealPlayView>& window) {
    if (!window) return;
    m_selectedRealplayView_ = window;
    view()->bringSubviewToFront(window.get());
    // Raising the window has put it above the toolbar and the bookmark panel, so they are raised
    // again after it; otherwise it could cover them.
    if (m_fullScreenToolBarView) view()->bringSubviewToFront(m_fullScreenToolBarView.get());
    if (m_bookmarkPanelView) view()->bringSubviewToFront(m_bookmarkPanelView.get());
    for (int i = 0; i < 4; ++i) {
        auto w = std::dynamic_pointer_cast<RealPlayView>(
            valueForKey(String::format("realplayView%d", i).utf8()));
        if (!w) continue;
        if (w == window) {
            w->setSelected(true);
            // Sound follows the focus: the newly selected window gets its sound back only if its
            // flag is set, and the others are closed.
            if (w->volumeIsOpen()) w->openVolume();
        } else {
            w->setSelected(false);
            w->closeVolume();
        }
        // The frame of the selected window is drawn by the window itself, so both the old and the
        // new one have to be redrawn.
        w->setNeedsDisplay();
        w->setNeedsLayout();
    }
    updateToolBar(window);
}

// Sets the buttons of both toolbars, also the hidden one, so turning the device finds them right.
void RealPlayViewController::setSoundImages(bool open) {
    if (open) {
        setImages(m_volumeCtrlBtn, "realplay.Soundopen.png", "realplay.Soundopensel.png");
        setImages(m_fullvolumeCtrlBtn, "fullscreen.Soundopen.png", "fullscreen.Soundopensel.png");
    } else {
        setImages(m_volumeCtrlBtn, "realplay.Soundclose.png", "realplay.Soundclosesel.png");
        setImages(m_fullvolumeCtrlBtn, "fullscreen.Soundclose.png", "fullscreen.Soundclosesel.png");
    }
}

// Brings every mode-dependent control in line with the three flags and the given window. Callers
// change the flags first and then call this. Each mode has a branch for on and one for off, so
// repeated calls do no harm. It may create the window's two-way audio session, which ties it to
// the main thread.
void RealPlayViewController::updateToolBar(const Ref<RealPlayView>& w) {
    if (!w) return;
    setImage(m_recordBtn, w->m_bRecordStatus() ? "realplay.recordstay.png" : "realplay.record.png");
    // Only hides the full-screen toolbar; showing it is left to screenInterfaceHandl.
    if (m_bPortraitMode_) show(m_fullScreenToolBarView, false);
    const auto g = m_zanUIDec_;
    // Up, down, left, right: the rectangles below are matched to the arrows by index and must keep
    // this order.
    const Ref<ui::Button> arrows[] = {m_ptzupBtn, m_ptzdownBtn, m_ptzleftBtn, m_ptzrightBtn};
    if (m_bPtzOpenStatus_) {
        // PTZ mode works on one window, so it is made to fill the video area. The branch for
        // leaving the mode does not touch the layout.
        w->setScreenMode(0);
        w->setNeedsDisplay();
        if (g) {
            const ui::Rect rects[] = {m_bPortraitMode_ ? g->m_RealPlayViewPortraitPTZUpRC()
                                                       : g->m_RealPlayViewLandscapePTZUpRC(),
                                      m_bPortraitMode_ ? g->m_RealPlayViewPortraitPTZDownRC()
                                                       : g->m_RealPlayViewLandscapePTZDownRC(),
                                      m_bPortraitMode_ ? g->m_RealPlayViewPortraitPTZLeftRC()
                                                       : g->m_RealPlayViewLandscapePTZLeftRC(),
                                      m_bPortraitMode_ ? g->m_RealPlayViewPortraitPTZRightRC()
                                                       : g->m_RealPlayViewLandscapePTZRightRC()};
            for (int i = 0; i < 4; ++i)
                if (arrows[i]) arrows[i]->setFrame(rects[i]);
        }
        for (const auto& a : arrows)
            if (a) {
                // The arrows lie over the picture, and the window may have been raised above them
                // by a change of focus.
                view()->bringSubviewToFront(a.get());
                a->setHidden(false);
            }
        show(m_presetCtrlBtn, true);
        show(m_brightnessBtn, true);
        show(m_switchChannelBtn, false);
        setImage(m_ptzBtn, "realplay.ptzstay.png");
        setImage(m_fullScreenPtzBtn, "fullscreen.ptzstay.png");
    } else {
        // The panels close together with the two buttons that open them; left open, they could not
        // be closed by those buttons.
        show(m_presetPanelView, false);
        show(m_brightPanelView, false);
        show(m_presetCtrlBtn, false);
        show(m_brightnessBtn, false);
        for (const auto& a : arrows) show(a, false);
        setImage(m_ptzBtn, "realplay.ptz.png");
        setImage(m_fullScreenPtzBtn, "fullscreen.ptz.png");
    }
    if (m_bQualityStatus_) {
        show(m_qualityLowBtn, true);
        show(m_qualityMidBtn, true);
        show(m_qualityHighBtn, true);
        show(m_switchChannelBtn, false);
        setImage(m_qualityBtn, "realplay.qualitystay.png");
    } else {
        show(m_qualityLowBtn, false);
        show(m_qualityMidBtn, false);
        show(m_qualityHighBtn, false);
        setImage(m_qualityBtn, "realplay.quality.png");
    }
    // The panel has its own place in each orientation, so its frame is set again on each update,
    // before it is shown.
    if (m_bBookmarkStatus_) {
        if (m_bookmarkPanelView && g)
            m_bookmarkPanelView->setFrame(m_bPortraitMode_ ? g->m_BookmarkPanelRc()
                                                           : g->m_FullScreenBookmarkPanelRc());
        show(m_bookmarkPanelView, true);
        setImage(m_bookmarkBtn, "realplay.bookmarkstay.png");
        setImage(m_fullScreenBookMarkBtn, "fullscreen.bookmarkstay.png");
    } else {
        show(m_bookmarkPanelView, false);
        setImage(m_bookmarkBtn, "realplay.bookmark.png");
        setImage(m_fullScreenBookMarkBtn, "fullscreen.bookmark.png");
    }
    setSoundImages(w->volumeIsOpen());
    // Null when the session cannot be made; the buttons then show two-way audio as off.
    auto* session = w->voiceIntercom();
    const bool talking = session && session->IsIntercoming();
    setImages(m_voiceIntercomBtn,
              talking ? "realplay.intercom.on.png" : "realplay.intercom.off.png",
              talking ? "realplay.intercom.onsel.png" : "realplay.intercom.offsel.png");
    setImages(m_fullScreenVoiceIntercomBtn,
              talking ? "fullscreen.intercom.on.png" : "fullscreen.intercom.off.png",
              talking ? "fullscreen.intercom.onsel.png" : "fullscreen.intercom.offsel.png");
    // Comes last because two modes share this button: each of them hides it, and it returns only
    // when both are off. Showing it in either branch for leaving a mode would undo what the other
    // mode has hidden.
    if (!m_bPtzOpenStatus_ && !m_bQualityStatus_) show(m_switchChannelBtn, true);
}

// True as soon as one window has status 0; windows that are not connected do not count.
bool RealPlayViewController::isOneViewInOneScreen() const {
    for (int i = 0; i < 4; ++i)
        if (auto w = realplayView(i); w && w->m_iScreenStatus() == 0) return true;
    return false;
}

// The navigation bar's hidden state stands for the toolbar's as well, since the two are shown and
// hidden together.
void RealPlayViewController::switchFullToolBar() {
    auto nav = navigationController();
    if (nav && nav->isNavigationBarHidden())
        showFullToolBar();
    else
        hideFullToolBar();
}

// The first frame is set outside the animation and takes effect at once; the second, between begin
// and commit, is what the toolbar slides to in 0.2 seconds. Without the first, it would start from
// wherever it was.
void RealPlayViewController::showFullToolBar() {
    if (auto nav = navigationController()) nav->setNavigationBarHidden(false, true);
    if (!m_fullScreenToolBarView) return;
    view()->bringSubviewToFront(m_fullScreenToolBarView.get());
    if (m_zanUIDec_) m_fullScreenToolBarView->setFrame(m_zanUIDec_->m_FullScreenToolBarStartRc());
    ui::animations::begin("fullscreen toolbar open animation");
    ui::animations::setDuration(0.2);
    if (m_zanUIDec_) m_fullScreenToolBarView->setFrame(m_zanUIDec_->m_FullScreenToolBarStopRc());
    ui::animations::commit();
}

// The reverse of showFullToolBar, from the stop frame back to the start frame. The toolbar is
// moved, not marked hidden, so showFullToolBar need not unhide it.
void RealPlayViewController::hideFullToolBar() {
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true, true);
    if (!m_fullScreenToolBarView) return;
    if (m_zanUIDec_) m_fullScreenToolBarView->setFrame(m_zanUIDec_->m_FullScreenToolBarStopRc());
    ui::animations::begin("fullscreen toolbar close animation");
    ui::animations::setDuration(0.2);
    if (m_zanUIDec_) m_fullScreenToolBarView->setFrame(m_zanUIDec_->m_FullScreenToolBarStartRc());
    ui::animations::commit();
}

// The session's threads change the state without touching the views; this poll brings it to the
// screen on the main thread, up to half a second late.
void RealPlayViewController::timerEvent(const Id&) {
    for (int i = 0; i < 4; ++i)
        if (auto w = realplayView(i)) w->setRealPlayViewStatus();
}

void RealPlayViewController::onClickStopRealPlayBtn(const Id&) {
    auto w = m_selectedRealplayView();
    if (!w) return;
    // The session is stopped first and its device and channel cleared last, when its threads have
    // ended. After that the window stays empty: StartRealPlay has nothing to play when the screen
    // appears again.
    w->stopRealPlay();
    w->stopVoiceIntercom();
    w->setVolumeIsOpen(false);
    w->closeVolume();
    w->clearDeviceChannelInfo();
    m_bPtzOpenStatus_ = false;
    updateToolBar(w);
}

// The SDK's error for a device whose voice channel is taken.
constexpr DWORD kVoiceChannelInUse = 31;

// One button for both directions: a running session is stopped, otherwise a new one is started on
// the selected window's device.
void RealPlayViewController::onClickVoiceIntercomBtn(const Id&) {
    auto w = m_selectedRealplayView();
    if (!w) return;
    auto* session = w->voiceIntercom();
    if (!session) return;
    if (session->IsIntercoming()) {
        session->Stop();
        updateToolBar(w);
        return;
    }
    auto d = w->m_deviceInfo();
    // A negative user ID means that the device is not logged in, so there is nothing to talk to.
    if (!d || d->lUserID() < 0) return;
    const int result = session->Start(d->lUserID());
    // Read at once: the SDK's error is the calling thread's.
    const DWORD error = result < 0 ? NET_DVR_GetLastError() : 0;
    // The other windows are stopped only after this one has started, so a failed start leaves a
    // conversation in another window running.
    if (result >= 0) {
        // Two-way audio runs in one window only. The session's status
        // callback refreshes the toolbar.
        for (int i = 0; i < 4; ++i) {
            auto other = realplayView(i);
            if (other && other != w) other->stopVoiceIntercom();
        }
    } else if (result == -2 && error == kVoiceChannelInUse) {
        OrvoFunction::ShowAlertView(base::localized("Two-way audio has been occupied"));
    } else {
        OrvoFunction::ShowAlertView(base::localized("Starting two-way audio failed"));
    }
}

void RealPlayViewController::onClickStopAllRealPlayBtn(const Id&) {
    // Cleared before the toolbar updates below; with PTZ mode still on, each of them would blow
    // its window up to the whole video area.
    m_bPtzOpenStatus_ = false;
    for (int i = 0; i < 4; ++i)
        if (auto w = realplayView(i)) w->stopRealPlay();
    // A second pass, so no window loses its device or channel before all four have stopped.
    for (int i = 0; i < 4; ++i)
        if (auto w = realplayView(i)) w->clearDeviceChannelInfo();
    // The toolbar ends on window 3's state.
    for (int i = 0; i < 4; ++i) updateToolBar(realplayView(i));
}

void RealPlayViewController::onClickSwitchChannelBtn(const Id& sender) {
    if (auto w = m_selectedRealplayView()) w->onClickSelectChannelBtn(sender);
}

void RealPlayViewController::onClickRecordBtn(const Id&) {
    auto w = m_selectedRealplayView();
    if (!w) return;
    w->setM_bRecordStatus(!w->m_bRecordStatus());
    updateToolBar(w);
}

void RealPlayViewController::onClickCaptureBtn(const Id&) {
    auto w = m_selectedRealplayView();
    // The order of the tests matters: the sound plays only after capture has reported a saved
    // picture.
    if (w && w->capture() && m_audioPlayer_) m_audioPlayer_->play();
}

void RealPlayViewController::onClickPtzBtn(const Id&) {
    auto w = m_selectedRealplayView();
    if (!w) return;
    // PTZ mode can be entered only on a playing window but left at any time, so it does not get
    // stuck when the picture stops.
    if (w->m_iRealplayStatus() != RealPlayView::kPlaying && !m_bPtzOpenStatus_) return;
    m_bPtzOpenStatus_ = !m_bPtzOpenStatus_;
    // At most one of the three modes is on: entering one ends the other two, here as in the
    // quality and bookmark handlers.
    if (m_bPtzOpenStatus_) {
        m_bQualityStatus_ = false;
        m_bBookmarkStatus_ = false;
    }
    updateToolBar(w);
}

void RealPlayViewController::onClickVolumeCtrlBtn(const Id&) {
    auto w = m_selectedRealplayView();
    if (!w) return;
    // A window that does not play falls into the other branch, so a press there leaves its sound
    // closed and the button showing off.
    if (!w->volumeIsOpen() && w->m_iRealplayStatus() == RealPlayView::kPlaying) {
        w->openVolume();
        w->setVolumeIsOpen(true);
        for (int i = 0; i < 4; ++i) {
            auto other = std::dynamic_pointer_cast<RealPlayView>(
                valueForKey(String::format("realplayView%d", i).utf8()));
            // Clearing the flags of the unselected windows keeps switchFocus from opening their
            // sound when they are selected later.
            if (other && !other->m_bSelectedStatus()) other->setVolumeIsOpen(false);
        }
        setSoundImages(true);
    } else {
        w->closeVolume();
        w->setVolumeIsOpen(false);
        setSoundImages(false);
    }
}

void RealPlayViewController::onClickQualityBtn(const Id&) {
    m_bQualityStatus_ = !m_bQualityStatus_;
    if (m_bQualityStatus_) {
        m_bPtzOpenStatus_ = false;
        m_bBookmarkStatus_ = false;
    }
    updateToolBar(m_selectedRealplayView());
}

void RealPlayViewController::onClickQosChangeBtn(const Id& sender) {
    // One preset at a time: a press while one is being written is dropped.
    if (m_qosWorker_.running()) return;
    // The preset is written on a worker thread so that the screen stays responsive meanwhile. The
    // sender is captured by value, because the reference parameter ends with this call.
    m_qosWorker_.start(
        selfAs<RealPlayViewController>(),
        [sender](const Ref<RealPlayViewController>& screen) { screen->setCompressParam(sender); });
}

void RealPlayViewController::setCompressParam(const Id& button) {
    // The window selected when the thread runs.
    auto w = m_selectedRealplayView();
    if (!w || !button) return;
    // The preset is chosen by which button was pressed; any other sender changes nothing.
    if (button == m_qualityLowBtn)
        w->setLowCompressParam();
    else if (button == m_qualityMidBtn)
        w->setMidCompressParam();
    else if (button == m_qualityHighBtn)
        w->setHighCompressParam();
}

// Toggles the panel. onClickBookMarkSaveBtn also calls this, with a null sender, to close it after
// saving.
void RealPlayViewController::onClickBookmarkBtn(const Id&) {
    m_bBookmarkStatus_ = !m_bBookmarkStatus_;
    if (m_bBookmarkStatus_) {
        m_bPtzOpenStatus_ = false;
        m_bQualityStatus_ = false;
    }
    if (m_bookmarkPanelView) view()->bringSubviewToFront(m_bookmarkPanelView.get());
    updateToolBar(m_selectedRealplayView());
    // Shown now, so the field can take the keyboard.
    if (m_bBookmarkStatus_ && m_bookmarkPanelView && m_bookmarkPanelView->m_bookMarkText)
        m_bookmarkPanelView->m_bookMarkText->becomeFirstResponder();
}

void RealPlayViewController::showAllAlarms(const Id&) {
    AlarmController::showAllAlarms(*this);
}

// ---- arrows and panels

int RealPlayViewController::ptzCode(const Id& sender) const {
    // 0 stands for a sender that is none of the four arrows.
    if (!sender) return 0;
    if (sender == m_ptzupBtn) return PTZ_CMD_UP;
    if (sender == m_ptzdownBtn) return PTZ_CMD_DOWN;
    if (sender == m_ptzleftBtn) return PTZ_CMD_LEFT;
    if (sender == m_ptzrightBtn) return PTZ_CMD_RIGHT;
    return 0;
}

void RealPlayViewController::SendPtzStartCmd(const Id& sender) {
    if (auto w = m_selectedRealplayView()) w->SendPtzStartCmd(ptzCode(sender));
}

// Goes to the window selected now, with the same code the arrow gave to SendPtzStartCmd.
void RealPlayViewController::SendPtzStopCmd(const Id& sender) {
    if (auto w = m_selectedRealplayView()) w->SendPtzStopCmd(ptzCode(sender));
}

// The preset and brightness panels exclude each other: each button hides the other's panel before
// switching its own.
void RealPlayViewController::onClickPresetCtrlBtn(const Id&) {
    show(m_brightPanelView, false);
    if (!m_presetPanelView) return;
    view()->bringSubviewToFront(m_presetPanelView.get());
    m_presetPanelView->switchPresetPanel();
}

// A value is returned only when the panel and its field exist and the number lies in 1 to 256, so
// 0 and 257 both give none. Callers rely on this and use the panel without testing it again.
std::optional<int> RealPlayViewController::presetNumber() const {
    if (!m_presetPanelView || !m_presetPanelView->m_presetPosTextField) return std::nullopt;
    const int n = m_presetPanelView->m_presetPosTextField->text().intValue();
    if (n < kMinPreset || n > kMaxPreset) return std::nullopt;
    return n;
}

// With no valid number nothing is sent and the keyboard stays, so the entry can be corrected.
void RealPlayViewController::onClickPresetPosCallBtn(const Id&) {
    const auto n = presetNumber();
    if (!n) return;
    if (auto w = m_selectedRealplayView()) w->callPresetPos(*n);
    m_presetPanelView->m_presetPosTextField->resignFirstResponder();
}

void RealPlayViewController::onClickPresetPosSetBtn(const Id&) {
    const auto n = presetNumber();
    if (!n) return;
    if (auto w = m_selectedRealplayView()) w->setPresetPos(*n);
    m_presetPanelView->m_presetPosTextField->resignFirstResponder();
}

void RealPlayViewController::onClickBrightnessBtn(const Id&) {
    show(m_presetPanelView, false);
    if (!m_brightPanelView) return;
    view()->bringSubviewToFront(m_brightPanelView.get());
    PREVIEW_PARAM effect;
    // Read before the panel opens, so it is handed the window's present brightness.
    if (auto w = m_selectedRealplayView()) effect = w->getPreviewParam();
    m_brightPanelView->switchBrightPanel(static_cast<int>(effect.m_dwBrightValue));
}

void RealPlayViewController::onBrightnessValChanged(const Id& sender) {
    auto slider = std::dynamic_pointer_cast<ui::Slider>(sender);
    // Falls back to the panel's own slider when the action comes from something else.
    if (!slider && m_brightPanelView) slider = m_brightPanelView->m_brightSlider;
    if (!slider) return;
    // Rounded half up: the value plus a half, truncated.
    const int level = static_cast<int>(static_cast<double>(slider->value()) + 0.5);
    // Given a slider at 5.4, the level is 5 (5.9 truncated); at 5.5 it is 6.
    if (auto w = m_selectedRealplayView()) w->setPreviewParamBright(level);
}

// Saves what the four windows show under one name. Each refusal returns with the panel open and
// the text kept, so the user can correct it and try again.
void RealPlayViewController::onClickBookMarkSaveBtn(const Id&) {
    if (!m_bookmarkPanelView || !m_bookmarkPanelView->m_bookMarkText) return;
    const auto field = m_bookmarkPanelView->m_bookMarkText;
    // Trimmed before the checks, so a name of blanks alone counts as empty and outer blanks do not
    // use up the limit.
    const String name = field->text().trimmingWhitespace();
    if (name.utf8Length() > kBookmarkNameBytes) {
        OrvoFunction::ShowAlertView(
            localized("Length of bookmark name cannot exceed 64 characters"));
        return;
    }
    if (name.isEmpty()) {
        OrvoFunction::ShowAlertView(localized("Bookmark Name cannot be null"));
        return;
    }
    STRU_BOOKMARK_INFO record;
    record.nBookMarkID = 0;
    form::copyUTF8(record.chBookMarkName, name, kBookmarkNameBytes);
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        STRU_BOOKMARK_ITEM& item = record.struItem[i];
        // Slot i belongs to window i. A window without a device or channel keeps its zeros rather
        // than closing the gap, so the others keep their places.
        item.nDeviceID = item.nChannelNo = item.nStreamType = 0;
        auto w = realplayView(i);
        const auto device = w ? w->m_deviceInfo() : nullptr;
        const auto channel = w ? w->m_channelInfo() : nullptr;
        if (!device || !channel) continue;
        item.nDeviceID = device->nDeviceID();
        item.nChannelNo = channel->nChannelNo();
        item.nStreamType = w->m_iStreamType();
        // One window with a device and a channel is enough, and it need not be playing.
        any = true;
    }
    if (!any) {
        OrvoFunction::ShowAlertView(localized("No Preview"));
        return;
    }
    if (AddBookMark(&record) != 1) {
        // The reason is read right after the failed call, before anything else could replace it.
        switch (GetLastError()) {
            case DB_ERR_MAX_BOOKMARK:
                OrvoFunction::ShowAlertView(localized("A maximum of 32 bookmarks can be added"));
                break;
            case DB_ERR_EXIST:
                OrvoFunction::ShowAlertView(localized("Bookmark Name exist"));
                break;
            default:
                OrvoFunction::ShowAlertView(localized("Add bookmarks failed"));
                break;
        }
        return;
    }
    // The shared list is loaded again first and then taken over here, so this screen's copy has
    // the new entry.
    if (auto state = OrvoAppState::shared()) {
        state->loadBookMarkInfo();
        setM_bookMarkArray(state->m_bookMarkArray());
    }
    field->resignFirstResponder();
    // Bookmark mode is on while the panel shows: this ends it and hides the panel.
    onClickBookmarkBtn(nullptr);
    // Cleared only after success, so the next bookmark starts with an empty field.
    field->setText(String(""));
    OrvoFunction::ShowAttentionView(localized("Add bookmarks success"));
}

// Asked before typed text goes into either field; false drops it. Fields other than the two
// panels' are not restricted.
bool RealPlayViewController::textFieldShouldChangeCharacters(ui::TextField& field,
                                                             base::Range range,
                                                             const String& text) {
    if (text.isEqual("\n")) return true;
    // Replacing or deleting text passes unchecked, so the field can still hold a bad value. That
    // is why presetNumber and onClickBookMarkSaveBtn check again.
    if (range.length != 0) return true;
    const bool isBookmark =
        m_bookmarkPanelView && m_bookmarkPanelView->m_bookMarkText.get() == &field;
    const bool isPreset =
        m_presetPanelView && m_presetPanelView->m_presetPosTextField.get() == &field;
    if (!isBookmark && !isPreset) return true;
    if (isBookmark)
        return form::allowTextKeystroke(field, range, text, form::FieldKind::Name,
                                        kBookmarkNameBytes);
    if (form::isRefusedText(text, form::FieldKind::Text)) return false;
    // Only the second and third characters are checked, and the value.
    const String c = field.text().appending(text);
    if (c.length() == 2 && !isDigit(c.characterAt(1))) return false;
    if (c.length() == 3 && !isDigit(c.characterAt(2))) return false;
    // With 25 in the field, a typed 6 makes 256 and is accepted, while a 7 makes 257 and is
    // refused. A leading 0 gives 0, below the lowest preset, and is refused as well.
    const int value = c.intValue();
    if (value > kMaxPreset) return false;
    return value >= kMinPreset;
}

}  // namespace orvo::app
