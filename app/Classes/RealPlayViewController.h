// The live view: four live windows as a 2x2 grid or one filling the video
// area, the portrait toolbar strip and the landscape toolbar, the quality
// preset buttons and the panels. The screen keeps which window is selected,
// mirrors its state in the toolbar and sends every press to it. The preset,
// brightness and bookmark panels' handlers and the keystroke filter of their
// two text fields live here too; a bookmark saves the four windows'
// channels in the local store.
#pragma once

#include "Utils/Worker.h"
#include "AppTypes.h"
#include <optional>

#include "BookMarkInfo.h"
#include "BookMarkPanelView.h"
#include "BrightPanelView.h"
#include "DeviceInfo.h"
#include "GroupInfo.h"
#include "PresetPanelView.h"
#include "RealPlayView.h"
#include <orvo/audio/SoundPlayer.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Thread.h>
#include <orvo/ui/Controls.h>
#include <orvo/ui/ViewController.h>

namespace orvo::app {

class ZanUIDec;

// The distance between two points: differences, squares and their sum in
// single precision, the square root in double, narrowed.
float distanceBetweenPoints(ui::Point a, ui::Point b);

class RealPlayViewController : public ui::ViewController, public ui::TextFieldDelegate {
    ORVO_OBJECT(RealPlayViewController, ui::ViewController)
public:
    // From the interface file "RealPlay" (phone) or "RealPlay-iPad" (tablet).
    explicit RealPlayViewController(const String& nibName) : ui::ViewController(nibName) {}
    ~RealPlayViewController() override;

    // The application delegate's lists and geometry table themselves.
    base::ArrayRef<model::DeviceInfo> m_deviceArray() const { return m_deviceArray_; }
    void setM_deviceArray(const base::ArrayRef<model::DeviceInfo>& a) { m_deviceArray_ = a; }
    base::ArrayRef<model::GroupInfo> m_groupArray() const { return m_groupArray_; }
    void setM_groupArray(const base::ArrayRef<model::GroupInfo>& a) { m_groupArray_ = a; }
    base::ArrayRef<model::BookMarkInfo> m_bookMarkArray() const { return m_bookMarkArray_; }
    void setM_bookMarkArray(const base::ArrayRef<model::BookMarkInfo>& a) { m_bookMarkArray_ = a; }
    Ref<ZanUIDec> m_zanUIDec() const { return m_zanUIDec_; }
    void setM_zanUIDec(const Ref<ZanUIDec>& z) { m_zanUIDec_ = z; }

    // The four live windows (also by key "realplayView0" to "realplayView3");
    // they come from the interface file, so they exist once the view loaded.
    Ref<RealPlayView> realplayView0() const { return realplayView0_; }
    Ref<RealPlayView> realplayView1() const { return realplayView1_; }
    Ref<RealPlayView> realplayView2() const { return realplayView2_; }
    Ref<RealPlayView> realplayView3() const { return realplayView3_; }
    // Window 0 to 3; null for any other index.
    Ref<RealPlayView> realplayView(int index) const;
    Ref<RealPlayView> m_selectedRealplayView() const { return m_selectedRealplayView_.lock(); }

    bool m_bPtzOpenStatus() const { return m_bPtzOpenStatus_; }
    bool m_bQualityStatus() const { return m_bQualityStatus_; }
    bool m_bBookmarkStatus() const { return m_bBookmarkStatus_; }
    void setM_bBookmarkStatus(bool on) { m_bBookmarkStatus_ = on; }
    bool m_bPortraitMode() const { return m_bPortraitMode_; }
    Ref<base::Thread> m_qosThreadID() const { return m_qosWorker_.thread(); }
    Ref<base::Timer> m_statusTimer() const { return m_statusTimer_; }
    Ref<audio::SoundPlayer> m_audioPlayer() const { return m_audioPlayer_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // Stops the four windows; leaving for a main menu ends two-way audio.
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::Orientation) override { return true; }
    void willAnimateRotationToInterfaceOrientation(ui::Orientation o, double duration) override;
    void didRotateFromInterfaceOrientation(ui::Orientation from) override;

    void initParam();
    // The panels' titles, placeholders and field delegates.
    void setUpPanels();
    void screenInterfaceHandl(ui::Orientation o);
    void switchFocus(const Ref<RealPlayView>& window);
    void updateToolBar(const Ref<RealPlayView>& window);
    bool isOneViewInOneScreen() const;
    void switchFullToolBar();
    void showFullToolBar();
    void hideFullToolBar();
    void timerEvent(const Id& timer);

    void onClickStopRealPlayBtn(const Id& sender);
    void onClickStopAllRealPlayBtn(const Id& sender);
    void onClickSwitchChannelBtn(const Id& sender);
    void onClickRecordBtn(const Id& sender);
    void onClickCaptureBtn(const Id& sender);
    void onClickPtzBtn(const Id& sender);
    void onClickVolumeCtrlBtn(const Id& sender);
    // Starts the selected window's two-way audio, or stops it when it runs.
    void onClickVoiceIntercomBtn(const Id& sender);
    void onClickQualityBtn(const Id& sender);
    void onClickQosChangeBtn(const Id& sender);
    void onClickBookmarkBtn(const Id& sender);
    void setCompressParam(const Id& button);
    void showAllAlarms(const Id& sender);
    // The arrows: the pressed arrow's PTZ code (21 up, 22 down, 23 left, 24
    // right, 0 for any other sender) to the selected window.
    void SendPtzStartCmd(const Id& sender);
    void SendPtzStopCmd(const Id& sender);

    // The panels.
    void onClickPresetCtrlBtn(const Id& sender);
    void onClickPresetPosCallBtn(const Id& sender);
    void onClickPresetPosSetBtn(const Id& sender);
    void onClickBrightnessBtn(const Id& sender);
    void onBrightnessValChanged(const Id& sender);
    // Saves the four windows' channels under the panel's name.
    void onClickBookMarkSaveBtn(const Id& sender);
    // The keystroke filter of the preset number and bookmark name fields.
    bool textFieldShouldChangeCharacters(ui::TextField& field, base::Range range,
                                         const String& text) override;

    // Outlets of the interface file.
    Ref<ui::ScrollView> m_scrollView;
    Ref<ui::View> realplayToolBarView, m_fullScreenToolBarView;
    Ref<PresetPanelView> m_presetPanelView;
    Ref<BrightPanelView> m_brightPanelView;
    Ref<BookMarkPanelView> m_bookmarkPanelView;
    Ref<ui::Button> m_stopOneBtn, m_stopAllBtn, m_bookmarkBtn, m_qualityBtn, m_recordBtn,
        m_captureBtn, m_ptzBtn, m_volumeCtrlBtn, m_voiceIntercomBtn;
    Ref<ui::Button> m_fullScreenStopOneBtn, m_fullScreenStopAllBtn, m_fullScreenBookMarkBtn,
        m_fullScreenCaptureBtn, m_fullScreenPtzBtn, m_fullvolumeCtrlBtn,
        m_fullScreenVoiceIntercomBtn;
    Ref<ui::Button> m_switchChannelBtn, m_presetCtrlBtn, m_brightnessBtn;
    Ref<ui::Button> m_ptzupBtn, m_ptzdownBtn, m_ptzleftBtn, m_ptzrightBtn;
    Ref<ui::Button> m_qualityLowBtn, m_qualityMidBtn, m_qualityHighBtn;

private:
    void setSoundImages(bool open);
    // The preset number of the panel's field when it is 1 to 256.
    std::optional<int> presetNumber() const;
    int ptzCode(const Id& sender) const;
    base::ArrayRef<model::DeviceInfo> m_deviceArray_;
    base::ArrayRef<model::GroupInfo> m_groupArray_;
    base::ArrayRef<model::BookMarkInfo> m_bookMarkArray_;
    Ref<ZanUIDec> m_zanUIDec_;
    Ref<RealPlayView> realplayView0_, realplayView1_, realplayView2_, realplayView3_;
    base::WeakRef<RealPlayView> m_selectedRealplayView_;
    bool m_bPtzOpenStatus_ = false;
    bool m_bQualityStatus_ = false;
    bool m_bBookmarkStatus_ = false;
    bool m_bPortraitMode_ = true;
    Ref<audio::SoundPlayer> m_audioPlayer_;
    Worker m_qosWorker_;
    Ref<base::Timer> m_statusTimer_;
};

}  // namespace orvo::app
