#include "RealPlayView.h"

#include "NetSdk.h"
#include "orvo/base/Log.h"
#include "orvo/base/RunLoop.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(RealPlayView, ui::View, [](base::ClassInfo& c) {
    c.factory<RealPlayView>();
    c.action("stopVoiceIntercom", &RealPlayView::stopVoiceIntercom);
})

void RealPlayView::stopVoiceIntercom() {
    const LONG handle = m_lVoiceComHandle_.exchange(-1);
    if (handle < 0) return;
    NET_DVR_StopVoiceCom(handle);
    base::systemLogf("Orvo->RealPlayView::stopVoiceIntercom stopped");
}

void RealPlayView::StartRealPlay() {
    if (m_deviceInfo_ && m_deviceInfo_->bDeleted()) {
        StopRealPlay();
        // The device list logged the deleted device out; now that no window
        // shows it, it counts as logged out too.
        m_deviceInfo_->setBLogined(false);
        m_deviceInfo_->setLUserID(-1);
        m_deviceInfo_.reset();
        m_channelInfo_.reset();
    }
}

void RealPlayView::StopRealPlay() {
    const LONG handle = m_lRealPlayHandle_.exchange(-1);
    if (handle >= 0) NET_DVR_StopRealPlay(handle);
}

}  // namespace orvo::app
