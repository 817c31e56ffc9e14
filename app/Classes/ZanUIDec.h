// The screen geometry table: the fixed frames that screens build in code
// (form rows, the live windows in both layouts and orientations, PTZ arrows,
// the playback view, panels and toolbars with both ends of their slides),
// filled once at start-up for the phone or the tablet.
#pragma once

#include <orvo/base/Object.h>
#include <orvo/ui/Geometry.h>

namespace orvo::app {

using base::Ref;
using ui::Color;
using ui::Rect;

// Every rectangle of the table, in declaration order.
#define ORVO_ZANUIDEC_RECTS(X)                                                            \
    X(m_ChannelConfigKeyLabelRect, M_ChannelConfigKeyLabelRect)                           \
    X(m_ChannelConfigValLabelRect, M_ChannelConfigValLabelRect)                           \
    X(m_ChannelConfigSecondKeyLabelRect, M_ChannelConfigSecondKeyLabelRect)               \
    X(m_DeviceKeyLabelRect, M_DeviceKeyLabelRect)                                         \
    X(m_DeviceValLabelRect, M_DeviceValLabelRect)                                         \
    X(m_DeviceValTextFieldRect, M_DeviceValTextFieldRect)                                 \
    X(m_RealPlayView0FourPortraitScreenRC, M_RealPlayView0FourPortraitScreenRC)           \
    X(m_RealPlayView1FourPortraitScreenRC, M_RealPlayView1FourPortraitScreenRC)           \
    X(m_RealPlayView2FourPortraitScreenRC, M_RealPlayView2FourPortraitScreenRC)           \
    X(m_RealPlayView3FourPortraitScreenRC, M_RealPlayView3FourPortraitScreenRC)           \
    X(m_RealPlayView0FourLandscapeScreenRC, M_RealPlayView0FourLandscapeScreenRC)         \
    X(m_RealPlayView1FourLandscapeScreenRC, M_RealPlayView1FourLandscapeScreenRC)         \
    X(m_RealPlayView2FourLandscapeScreenRC, M_RealPlayView2FourLandscapeScreenRC)         \
    X(m_RealPlayView3FourLandscapeScreenRC, M_RealPlayView3FourLandscapeScreenRC)         \
    X(m_RealPlayViewOnePortraitScreenRC, M_RealPlayViewOnePortraitScreenRC)               \
    X(m_RealPlayViewOneLandscapeScreenRC, M_RealPlayViewOneLandscapeScreenRC)             \
    X(m_RealPlayViewOnePortraitLiveWndRC, M_RealPlayViewOnePortraitLiveWndRC)             \
    X(m_RealPlayViewFourPortraitLiveWndRC, M_RealPlayViewFourPortraitLiveWndRC)           \
    X(m_RealPlayViewOneLandscapeLiveWndRC, M_RealPlayViewOneLandscapeLiveWndRC)           \
    X(m_RealPlayViewFourLandscapeLiveWndRC, M_RealPlayViewFourLandscapeLiveWndRC)         \
    X(m_PlaybackViewOnePortraitScreenRC, M_PlaybackViewOnePortraitScreenRC)               \
    X(m_PlaybackViewOneLandscapeScreenRC, M_PlaybackViewOneLandscapeScreenRC)             \
    X(m_PlaybackViewOnePortraitLiveWndRC, M_PlaybackViewOnePortraitLiveWndRC)             \
    X(m_PlaybackViewOneLandscapeLiveWndRC, M_PlaybackViewOneLandscapeLiveWndRC)           \
    X(m_PlaybackViewOnePortraitRestartBtnRC, M_PlaybackViewOnePortraitRestartBtnRC)       \
    X(m_PlaybackViewOneLandscapeRestartBtnRC, M_PlaybackViewOneLandscapeRestartBtnRC)     \
    X(m_PlaybackViewOnePortraitActivityViewRC, M_PlaybackViewOnePortraitActivityViewRC)   \
    X(m_PlaybackViewOneLandscapeActivityViewRC, M_PlaybackViewOneLandscapeActivityViewRC) \
    X(m_FullScreenRecPlayToolBarStartRc, M_FullScreenRecPlayToolBarStartRc)               \
    X(m_FullScreenRecPlayToolBarStopRc, M_FullScreenRecPlayToolBarStopRc)                 \
    X(m_RealPlayViewPortraitPTZLeftRC, M_RealPlayViewPortraitPTZLeftRC)                   \
    X(m_RealPlayViewPortraitPTZRightRC, M_RealPlayViewPortraitPTZRightRC)                 \
    X(m_RealPlayViewPortraitPTZUpRC, M_RealPlayViewPortraitPTZUpRC)                       \
    X(m_RealPlayViewPortraitPTZDownRC, M_RealPlayViewPortraitPTZDownRC)                   \
    X(m_RealPlayViewLandscapePTZLeftRC, M_RealPlayViewLandscapePTZLeftRC)                 \
    X(m_RealPlayViewLandscapePTZRightRC, M_RealPlayViewLandscapePTZRightRC)               \
    X(m_RealPlayViewLandscapePTZUpRC, M_RealPlayViewLandscapePTZUpRC)                     \
    X(m_RealPlayViewLandscapePTZDownRC, M_RealPlayViewLandscapePTZDownRC)                 \
    X(m_RealPlayViewOnePortraitRecPointRC, M_RealPlayViewOnePortraitRecPointRC)           \
    X(m_RealPlayViewFourPortraitRecPointRC, M_RealPlayViewFourPortraitRecPointRC)         \
    X(m_RealPlayViewOneLandscapeRecPointRC, M_RealPlayViewOneLandscapeRecPointRC)         \
    X(m_RealPlayViewFourLandscapeRecPointRC, M_RealPlayViewFourLandscapeRecPointRC)       \
    X(m_RealPlayViewOnePortraitSelChanBtnRC, M_RealPlayViewOnePortraitSelChanBtnRC)       \
    X(m_RealPlayViewFourPortraitSelChanBtnRC, M_RealPlayViewFourPortraitSelChanBtnRC)     \
    X(m_RealPlayViewOneLandscapeSelChanBtnRC, M_RealPlayViewOneLandscapeSelChanBtnRC)     \
    X(m_RealPlayViewFourLandscapeSelChanBtnRC, M_RealPlayViewFourLandscapeSelChanBtnRC)   \
    X(m_RealPlayViewOnePortraitChanNameLabRC, M_RealPlayViewOnePortraitChanNameLabRC)     \
    X(m_RealPlayViewFourPortraitChanNameLabRC, M_RealPlayViewFourPortraitChanNameLabRC)   \
    X(m_RealPlayViewOneLandscapeChanNameLabRC, M_RealPlayViewOneLandscapeChanNameLabRC)   \
    X(m_RealPlayViewFourLandscapeChanNameLabRC, M_RealPlayViewFourLandscapeChanNameLabRC) \
    X(m_BrightPanelStartRc, M_BrightPanelStartRc)                                         \
    X(m_BrightPanelStopRc, M_BrightPanelStopRc)                                           \
    X(m_PresetPanelStartRc, M_PresetPanelStartRc)                                         \
    X(m_PresetPanelStopRc, M_PresetPanelStopRc)                                           \
    X(m_FullScreenToolBarStartRc, M_FullScreenToolBarStartRc)                             \
    X(m_FullScreenToolBarStopRc, M_FullScreenToolBarStopRc)                               \
    X(m_BookmarkPanelRc, M_BookmarkPanelRc)                                               \
    X(m_FullScreenBookmarkPanelRc, M_FullScreenBookmarkPanelRc)                           \
    X(m_SegmentedControlRc, M_SegmentedControlRc)

// A passive store: setters only assign, and nobody is told of a change, so a screen that has
// already read a frame keeps the old one until it reads again. Rectangles are handed out by value,
// so altering a returned one leaves the table as it was. A new rectangle needs a line in the list
// above and a setter call in both fillers; forgetting a filler still compiles and leaves that
// entry without a value for that device.
class ZanUIDec : public base::Object {
    // Goes with ORVO_DEFINE_CLASS in the .cpp file; the class and base names have to agree in both
    // places.
    ORVO_OBJECT(ZanUIDec, base::Object)
public:
    // Phone values when isPhone, else tablet values.
    void SetUIParam(bool isPhone);
    // Public, so it can be called without SetUIParam. The table does not record which layout it
    // holds; the last filler to run decides every value.
    void SetiPadUI();
    void SetiPhoneUI();

// Makes a getter, a setter and a private field from one list entry: m_BookmarkPanelRc with
// M_BookmarkPanelRc gives m_BookmarkPanelRc(), setM_BookmarkPanelRc() and the field
// m_BookmarkPanelRc_. The list passes the name twice because the preprocessor cannot change the
// case of a letter. Each expansion opens with public and ends in private, so the next one has to
// reopen public, and so does the code after the last. Every line but the last needs its backslash,
// and a // comment inside would swallow the rest of the macro.
#define ORVO_ZANUIDEC_RECT_PROPERTY(name, Name) \
public:                                         \
    Rect name() const {                         \
        return name##_;                         \
    }                                           \
    void set##Name(Rect value) {                \
        name##_ = value;                        \
    }                                           \
                                                \
private:                                        \
    Rect name##_;
    // Expands once per list entry, so the fields are laid out in list order. No semicolon follows
    // because each expansion ends with its own. The property macro is dropped right after, while
    // the list macro stays defined for any file that includes this header.
    ORVO_ZANUIDEC_RECTS(ORVO_ZANUIDEC_RECT_PROPERTY)
#undef ORVO_ZANUIDEC_RECT_PROPERTY

public:
    // Line width of the frame around the selected live window.
    float m_SelectedLineWidth() const {
        // 2 points on the tablet and 1 on the phone once a filler has run; 0 before that.
        return selectedLineWidth_;
    }
    // Stores the width as given, with no range check.
    void setM_SelectedLineWidth(float width) {
        selectedLineWidth_ = width;
    }
    // Background of the device detail screen's key labels.
    Ref<Color> m_DevDetailKeyLabelColor() const {
        // Returns the Ref by value, so a caller that reassigns its own leaves the stored one in
        // place.
        return devDetailKeyLabelColor_;
    }
    // Taking the Ref by value and moving it lets a temporary, such as the result of Color::rgba,
    // pass into the field without another copy of the Ref. The previous colour is replaced.
    void setM_DevDetailKeyLabelColor(Ref<Color> color) {
        devDetailKeyLabelColor_ = std::move(color);
    }
    // Background of the key labels of the device forms and the channel
    // configuration screens.
    Ref<Color> m_DevChanConfigKeyLabelColor() const {
        // Both fillers give this the same shade as the device detail colour, but it is a separate
        // property, so either can change without touching the other.
        return devChanConfigKeyLabelColor_;
    }
    // Replaces only this colour; the device detail colour has to be set through its own setter.
    void setM_DevChanConfigKeyLabelColor(Ref<Color> color) {
        devChanConfigKeyLabelColor_ = std::move(color);
    }

private:
    // The initialiser matters: a plain float member would otherwise hold an indeterminate value if
    // read before a filler runs.
    float selectedLineWidth_ = 0;
    // Has no colour of its own until a filler or the setter assigns one, so run SetUIParam before
    // building any screen that reads it.
    Ref<Color> devDetailKeyLabelColor_;
    // Likewise filled only by SetiPadUI, SetiPhoneUI or its setter, grey on the tablet and clear
    // on the phone.
    Ref<Color> devChanConfigKeyLabelColor_;
};

}  // namespace orvo::app
