// The playback screen of one found record: starts the whole record when it
// appears and stops it when it leaves, follows the engine's progress with
// the slider and the elapsed time, ends the record, seeks on a slider
// release and lays itself out for portrait and landscape.
#pragma once

#include <atomic>
#include <memory>

#include "AppTypes.h"
#include "ChannelInfo.h"
#include "DeviceInfo.h"
#include "RecFileInfo.h"
#include "RecordPlayToolBarView.h"
#include "RecordPlayView.h"
#include <orvo/audio/SoundPlayer.h>
#include <orvo/ui/ViewController.h>

namespace orvo::app {

class ZanUIDec;

class RecFilePlayViewController : public ui::ViewController {
    ORVO_OBJECT(RecFilePlayViewController, ui::ViewController)
public:
    // From "RecordPlay" (phone) or "RecordPlay-iPad" (tablet).
    explicit RecFilePlayViewController(const String& nibName) : ui::ViewController(nibName) {}
    ~RecFilePlayViewController() override;

    const std::shared_ptr<RecFileInfo>& m_recFileInfo() const { return m_recFileInfo_; }
    void setM_recFileInfo(const std::shared_ptr<RecFileInfo>& r) { m_recFileInfo_ = r; }
    const String& m_sFileTimeLen() const { return m_sFileTimeLen_; }
    void setM_sFileTimeLen(const String& s) { m_sFileTimeLen_ = s; }
    Ref<model::DeviceInfo> m_deviceInfo() const { return m_deviceInfo_; }
    void setM_deviceInfo(const Ref<model::DeviceInfo>& d) { m_deviceInfo_ = d; }
    Ref<model::ChannelInfo> m_channelInfo() const { return m_channelInfo_; }
    void setM_channelInfo(const Ref<model::ChannelInfo>& c) { m_channelInfo_ = c; }
    Ref<ZanUIDec> m_zanUIDec() const { return m_zanUIDec_; }
    void setM_zanUIDec(const Ref<ZanUIDec>& z) { m_zanUIDec_ = z; }
    int32_t m_lFileSecondsLen() const { return m_lFileSecondsLen_; }
    void setM_lFileSecondsLen(int32_t n) { m_lFileSecondsLen_ = n; }

    bool m_bRecPlayOver() const { return m_bRecPlayOver_; }
    bool m_bPortraitMode() const { return m_bPortraitMode_; }
    bool m_bToolBarStatus() const { return m_bToolBarStatus_; }
    bool m_bDisToolBarStatus() const { return m_bDisToolBarStatus_; }
    void setM_bDisToolBarStatus(bool b) { m_bDisToolBarStatus_ = b; }
    bool m_bSlideStatus() const { return m_bSlideStatus_; }
    // Whether an end check waits to run (main thread).
    bool hasPendingEndCheck() const { return m_endArmed_ != 0 && m_endArmed_ == m_session_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::Orientation) override { return true; }
    void willAnimateRotationToInterfaceOrientation(ui::Orientation o, double duration) override;
    void didRotateFromInterfaceOrientation(ui::Orientation from) override;

    // On the engine's progress thread, once a second.
    void refrushProgressBar();
    void updateToolBar(const Ref<RecordPlayView>& view);
    void setPlayProgress(float progress);
    void setTextContent(const String& text);
    // End of file: stop, the whole record again, the slider at 0.
    void updateUIAndStopPlay();
    void initPlayView();
    void showFullToolBar();
    void hideFullToolBar();
    void switchFullToolBar();

    void onClickRecPlayCtrBtn(const Id& sender);
    void onClickRecRecordCtrBtn(const Id& sender);
    void onClickRecCaptureCtrBtn(const Id& sender);
    void onClickRecAudioCtrBtn(const Id& sender);
    void onClickPlayBarCtrBtn(const Id& sender);
    void onTochDownCtrBtn(const Id& sender);
    void onChangeSlider(const Id& sender);
    void onTouchUpSlider(const Id& sender);

    // "%@:%@:%@" of a signed number of seconds, out-of-range parts shown as 0.
    static String timeText(int32_t seconds);

    Ref<RecordPlayView> m_recPlayView;
    Ref<RecordPlayToolBarView> m_recPlayToolBarView;
    Ref<ui::View> m_fullScreenToolBarView;
    Ref<ui::Button> m_recFullScreenPlayCtrBtn, m_recFullScreenRecordCtrdBtn,
        m_recFullScreenCaptureCtrBtn, m_recFullScreenVoiceCtrBtn, m_recFullScreenPlayBarCtrBtn;
    Ref<ui::Slider> m_filePlayFullScreenProgress;
    Ref<ui::Label> m_curFullScreenPlayTimeLenLab, m_recFullScreenFileTimeLenLab;
    Ref<audio::SoundPlayer> m_audioPlayer;

private:
    void startWholeRecord();
    void cancelEndCheck();

    std::shared_ptr<RecFileInfo> m_recFileInfo_;
    Ref<model::DeviceInfo> m_deviceInfo_;
    Ref<model::ChannelInfo> m_channelInfo_;
    Ref<ZanUIDec> m_zanUIDec_;
    String m_sFileTimeLen_;
    int32_t m_lFileSecondsLen_ = 0;
    bool m_bToolBarStatus_ = false;
    bool m_bSwitchOpenStatus_ = false;
    bool m_bDisToolBarStatus_ = false;
    std::atomic<bool> m_bPortraitMode_{true};
    std::atomic<bool> m_bRecPlayOver_{false};
    std::atomic<bool> m_bSlideStatus_{false};
    // Each start is a session. The end check is armed for one session by
    // the pass that sees the end and runs on the next pass, a second later;
    // a new session or a stop disarms it.
    std::atomic<unsigned> m_session_{0};
    std::atomic<unsigned> m_endArmed_{0};
    std::atomic<bool> m_endPosted_{false};
};

}  // namespace orvo::app
