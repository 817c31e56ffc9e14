/*
 * Fills the geometry table with one of two complete sets of constants, one for the tablet and one
 * for the phone. SetUIParam picks the set, and both fillers store through the setters that the
 * header generates. Each filler assigns every rectangle, the line width and both colours, so
 * running the other one later replaces the whole table and leaves no mixture. Nothing is computed
 * from the real screen size: the numbers fit the two screens named above the fillers and must be
 * changed together when a layout moves. Rectangles are given as x, y, width, height.
 */
#include "ZanUIDec.h"

namespace orvo::app {

// Registers the class with its base and gives it a factory, so an instance can be made through the
// class info.
ORVO_DEFINE_CLASS(ZanUIDec, base::Object, [](base::ClassInfo& c) { c.factory<ZanUIDec>(); })

void ZanUIDec::SetUIParam(bool isPhone) {
    if (isPhone)
        SetiPhoneUI();
    else
        SetiPadUI();
}

// Frames for a 768 x 1024 point screen with the status bar shown.
void ZanUIDec::SetiPadUI() {
    // Form rows: the key label ends at 36 + 160 = 196 and the value starts at 200, leaving 4
    // points between them.
    setM_ChannelConfigKeyLabelRect({36, 10, 160, 21});
    setM_ChannelConfigValLabelRect({200, 10, 475, 21});
    setM_ChannelConfigSecondKeyLabelRect({10, 10, 200, 21});
    setM_DeviceKeyLabelRect({36, 10, 160, 21});
    setM_DeviceValLabelRect({200, 10, 250, 21});
    // Same origin as the value label above but 200 points wider, so text starts at the same place
    // whether a row shows a label or a field.
    setM_DeviceValTextFieldRect({200, 10, 450, 21});
    // Two by two grid with a 2-point gap: 383 + 2 + 383 = 768 across and 425 + 2 + 425 = 852 down,
    // the size of the single portrait view below.
    setM_RealPlayView0FourPortraitScreenRC({0, 0, 383, 425});
    setM_RealPlayView1FourPortraitScreenRC({385, 0, 383, 425});
    setM_RealPlayView2FourPortraitScreenRC({0, 427, 383, 425});
    setM_RealPlayView3FourPortraitScreenRC({385, 427, 383, 425});
    // In landscape the right column starts at 513, 2 points past 1 + 510, and the lower row at
    // 375, 2 points past 1 + 372.
    setM_RealPlayView0FourLandscapeScreenRC({1, 1, 510, 372});
    setM_RealPlayView1FourLandscapeScreenRC({513, 1, 510, 372});
    setM_RealPlayView2FourLandscapeScreenRC({0, 375, 510, 372});
    setM_RealPlayView3FourLandscapeScreenRC({513, 375, 510, 372});
    setM_RealPlayViewOnePortraitScreenRC({0, 0, 768, 852});
    setM_RealPlayViewOneLandscapeScreenRC({2, 2, 1021, 745});
    setM_RealPlayViewOnePortraitLiveWndRC({4, 100, 760, 600});
    // One rectangle serves all four panes, so its coordinates are relative to the pane: 1 + 379 =
    // 380 stays within the 383 width.
    setM_RealPlayViewFourPortraitLiveWndRC({1, 50, 379, 290});
    setM_RealPlayViewOneLandscapeLiveWndRC({1, 1, 1018, 742});
    setM_RealPlayViewFourLandscapeLiveWndRC({1, 1, 508, 370});
    setM_PlaybackViewOnePortraitScreenRC({0, 157, 768, 570});
    // 748 is the 768-point landscape height less the 20-point status bar.
    setM_PlaybackViewOneLandscapeScreenRC({0, 0, 1024, 748});
    setM_PlaybackViewOnePortraitLiveWndRC({1, 1, 766, 570});
    setM_PlaybackViewOneLandscapeLiveWndRC({0, 0, 1024, 748});
    setM_PlaybackViewOnePortraitRestartBtnRC({351, 252, 67, 67});
    setM_PlaybackViewOneLandscapeRestartBtnRC({501, 276, 67, 67});
    // The activity view shares its centre with the restart button to within a point: 365 + 18.5 =
    // 383.5 against 351 + 33.5 = 384.5. Move the two together.
    setM_PlaybackViewOnePortraitActivityViewRC({365, 266, 37, 37});
    setM_PlaybackViewOneLandscapeActivityViewRC({516, 291, 37, 37});
    // Start lies below the 748-point visible height, so the bar is hidden; stop ends at 631 + 117
    // = 748, flush with the bottom edge.
    setM_FullScreenRecPlayToolBarStartRc({0, 800, 1024, 117});
    setM_FullScreenRecPlayToolBarStopRc({0, 631, 1024, 117});
    // Arrows are centred on the single view's edges: 413 + 13 = 426 is half of 852, and 371 + 13 =
    // 384 is half of 768.
    setM_RealPlayViewPortraitPTZLeftRC({2, 413, 26, 26});
    setM_RealPlayViewPortraitPTZRightRC({738, 413, 26, 26});
    setM_RealPlayViewPortraitPTZUpRC({371, 100, 26, 26});
    setM_RealPlayViewPortraitPTZDownRC({371, 672, 26, 26});
    // The same rule in landscape: 361 + 13 = 374 is half of 748, and 499 + 13 = 512 is half of
    // 1024.
    setM_RealPlayViewLandscapePTZLeftRC({2, 361, 26, 26});
    setM_RealPlayViewLandscapePTZRightRC({996, 361, 26, 26});
    setM_RealPlayViewLandscapePTZUpRC({499, 2, 26, 26});
    setM_RealPlayViewLandscapePTZDownRC({499, 720, 26, 26});
    setM_RealPlayViewOnePortraitRecPointRC({318, 2, 3, 3});
    setM_RealPlayViewFourPortraitRecPointRC({150, 2, 3, 3});
    setM_RealPlayViewOneLandscapeRecPointRC({474, 2, 3, 3});
    setM_RealPlayViewFourLandscapeRecPointRC({318, 2, 3, 3});
    setM_RealPlayViewOnePortraitSelChanBtnRC({135, 120, 50, 66});
    setM_RealPlayViewFourPortraitSelChanBtnRC({54, 43, 50, 66});
    setM_RealPlayViewOneLandscapeSelChanBtnRC({215, 120, 50, 66});
    setM_RealPlayViewFourLandscapeSelChanBtnRC({95, 50, 50, 66});
    setM_RealPlayViewOnePortraitChanNameLabRC({0, 764, 768, 52});
    setM_RealPlayViewFourPortraitChanNameLabRC({0, 360, 381, 40});
    setM_RealPlayViewOneLandscapeChanNameLabRC({0, 657, 1024, 50});
    setM_RealPlayViewFourLandscapeChanNameLabRC({0, 342, 510, 20});
    // The panel grows as well as moves, from 25 x 12 to 281 x 68. The bright and preset panels end
    // in the same place, and the phone uses the same four rectangles.
    setM_BrightPanelStartRc({185, 300, 25, 12});
    setM_BrightPanelStopRc({20, 100, 281, 68});
    setM_PresetPanelStartRc({110, 300, 25, 12});
    setM_PresetPanelStopRc({20, 100, 281, 68});
    // Centred at 318 + 194 = 512; it starts just below the visible area and slides up 98 points.
    setM_FullScreenToolBarStartRc({318, 748, 388, 57});
    setM_FullScreenToolBarStopRc({318, 650, 388, 57});
    setM_BookmarkPanelRc({243, 390, 281, 68});
    setM_FullScreenBookmarkPanelRc({371, 325, 281, 68});
    setM_SegmentedControlRc({0, 0, 90, 35});
    setM_SelectedLineWidth(2.0f);
    // Each colour property gets a grey object of its own.
    const float grey = 247.0f / 255.0f;
    setM_DevDetailKeyLabelColor(Color::rgba(grey, grey, grey, 1.0f));
    setM_DevChanConfigKeyLabelColor(Color::rgba(grey, grey, grey, 1.0f));
}

// Frames for a 320 x 480 point screen with the status bar shown.
void ZanUIDec::SetiPhoneUI() {
    // The phone's key label ends at 130 and the value runs from 150 to 290, inside the 320-point
    // width.
    setM_ChannelConfigKeyLabelRect({10, 10, 120, 21});
    setM_ChannelConfigValLabelRect({150, 10, 140, 21});
    setM_ChannelConfigSecondKeyLabelRect({10, 10, 200, 21});
    setM_DeviceKeyLabelRect({16, 10, 120, 21});
    setM_DeviceValLabelRect({140, 10, 158, 21});
    setM_DeviceValTextFieldRect({140, 10, 158, 21});
    // The same grid on the phone: 159 + 2 + 159 = 320 across and 153 + 2 + 153 = 308 down.
    setM_RealPlayView0FourPortraitScreenRC({0, 0, 159, 153});
    setM_RealPlayView1FourPortraitScreenRC({161, 0, 159, 153});
    setM_RealPlayView2FourPortraitScreenRC({0, 155, 159, 153});
    setM_RealPlayView3FourPortraitScreenRC({161, 155, 159, 153});
    // Landscape panes fill 239 + 2 + 239 = 480 by 149 + 2 + 149 = 300, which is 320 less the
    // status bar.
    setM_RealPlayView0FourLandscapeScreenRC({0, 0, 239, 149});
    setM_RealPlayView1FourLandscapeScreenRC({241, 0, 239, 149});
    setM_RealPlayView2FourLandscapeScreenRC({0, 151, 239, 149});
    setM_RealPlayView3FourLandscapeScreenRC({241, 151, 239, 149});
    setM_RealPlayViewOnePortraitScreenRC({0, 0, 320, 308});
    setM_RealPlayViewOneLandscapeScreenRC({0, 0, 480, 300});
    setM_RealPlayViewOnePortraitLiveWndRC({1, 16, 318, 260});
    setM_RealPlayViewFourPortraitLiveWndRC({1, 1, 157, 128});
    setM_RealPlayViewOneLandscapeLiveWndRC({1, 1, 478, 298});
    setM_RealPlayViewFourLandscapeLiveWndRC({1, 1, 237, 147});
    setM_PlaybackViewOnePortraitScreenRC({0, 50, 320, 290});
    setM_PlaybackViewOneLandscapeScreenRC({0, 0, 480, 300});
    setM_PlaybackViewOnePortraitLiveWndRC({1, 1, 318, 240});
    setM_PlaybackViewOneLandscapeLiveWndRC({0, 0, 480, 300});
    setM_PlaybackViewOnePortraitRestartBtnRC({126, 86, 67, 67});
    setM_PlaybackViewOneLandscapeRestartBtnRC({204, 122, 67, 67});
    // On the phone the activity view shares its top edge with the restart button, not its centre
    // as on the tablet.
    setM_PlaybackViewOnePortraitActivityViewRC({140, 86, 37, 37});
    setM_PlaybackViewOneLandscapeActivityViewRC({220, 122, 37, 37});
    // Hidden at 300, the visible landscape height; at rest it ends at 222 + 78 = 300.
    setM_FullScreenRecPlayToolBarStartRc({0, 300, 480, 78});
    setM_FullScreenRecPlayToolBarStopRc({0, 222, 480, 78});
    setM_RealPlayViewPortraitPTZLeftRC({0, 118, 26, 26});
    setM_RealPlayViewPortraitPTZRightRC({295, 118, 26, 26});
    setM_RealPlayViewPortraitPTZUpRC({147, 14, 26, 26});
    setM_RealPlayViewPortraitPTZDownRC({147, 250, 26, 26});
    setM_RealPlayViewLandscapePTZLeftRC({0, 137, 26, 26});
    setM_RealPlayViewLandscapePTZRightRC({454, 137, 26, 26});
    setM_RealPlayViewLandscapePTZUpRC({227, 0, 26, 26});
    setM_RealPlayViewLandscapePTZDownRC({227, 274, 26, 26});
    setM_RealPlayViewOnePortraitRecPointRC({318, 2, 3, 3});
    setM_RealPlayViewFourPortraitRecPointRC({150, 2, 3, 3});
    setM_RealPlayViewOneLandscapeRecPointRC({474, 2, 3, 3});
    setM_RealPlayViewFourLandscapeRecPointRC({318, 2, 3, 3});
    setM_RealPlayViewOnePortraitSelChanBtnRC({135, 120, 50, 66});
    setM_RealPlayViewFourPortraitSelChanBtnRC({54, 43, 50, 66});
    setM_RealPlayViewOneLandscapeSelChanBtnRC({215, 120, 50, 66});
    setM_RealPlayViewFourLandscapeSelChanBtnRC({95, 50, 50, 66});
    setM_RealPlayViewOnePortraitChanNameLabRC({0, 280, 320, 23});
    setM_RealPlayViewFourPortraitChanNameLabRC({0, 128, 159, 23});
    // The label lies over the picture here: it spans 265 to 288, while the live window reaches
    // down to 299. In portrait it sits below the live window, which ends at 276.
    setM_RealPlayViewOneLandscapeChanNameLabRC({0, 265, 480, 23});
    setM_RealPlayViewFourLandscapeChanNameLabRC({0, 126, 239, 23});
    setM_BrightPanelStartRc({185, 300, 25, 12});
    setM_BrightPanelStopRc({20, 100, 281, 68});
    setM_PresetPanelStartRc({110, 300, 25, 12});
    setM_PresetPanelStopRc({20, 100, 281, 68});
    setM_FullScreenToolBarStartRc({45, 300, 390, 57});
    setM_FullScreenToolBarStopRc({45, 230, 390, 57});
    setM_BookmarkPanelRc({20, 100, 281, 68});
    setM_FullScreenBookmarkPanelRc({100, 50, 281, 68});
    setM_SegmentedControlRc({0, 0, 90, 35});
    setM_SelectedLineWidth(1.0f);
    // The phone leaves both key label backgrounds transparent, where the tablet paints them opaque
    // grey.
    setM_DevDetailKeyLabelColor(Color::clearColor());
    setM_DevChanConfigKeyLabelColor(Color::clearColor());
}

}  // namespace orvo::app
