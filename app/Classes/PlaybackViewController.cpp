#include "PlaybackViewController.h"

#include "orvo/base/Settings.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(PlaybackViewController, ui::ViewController, [](base::ClassInfo& c) {
    c.outlet("m_channelLabel", &PlaybackViewController::m_channelLabel);
    c.outlet("m_deviceLabel", &PlaybackViewController::m_deviceLabel);
})

void PlaybackViewController::viewWillAppear(bool animated) {
    setTitle(base::localized("Playback"));
    if (m_deviceInfo_ && m_channelInfo_) {
        if (m_channelLabel) m_channelLabel->setText(m_channelInfo_->chChannelName());
        if (m_deviceLabel) m_deviceLabel->setText(m_deviceInfo_->chDeviceName());
    }
    ui::ViewController::viewWillAppear(animated);
}

}  // namespace orvo::app
