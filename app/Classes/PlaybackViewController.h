// The record search form: the channel to search and the time span.
#pragma once

#include "AppTypes.h"
#include "ChannelInfo.h"
#include "DeviceInfo.h"
#include "orvo/ui/Controls.h"
#include "orvo/ui/ViewController.h"

namespace orvo::app {

class ZanUIDec;

class PlaybackViewController : public ui::ViewController {
    ORVO_OBJECT(PlaybackViewController, ui::ViewController)
public:
    // From the interface file "Playback" (phone) or "Playback-iPad" (tablet).
    explicit PlaybackViewController(const String& nibName) : ui::ViewController(nibName) {}

    base::ArrayRef<model::DeviceInfo> m_deviceArray() const { return m_deviceArray_; }
    void setM_deviceArray(const base::ArrayRef<model::DeviceInfo>& a) { m_deviceArray_ = a; }
    Ref<ZanUIDec> m_zanUIDec() const { return m_zanUIDec_; }
    void setM_zanUIDec(const Ref<ZanUIDec>& z) { m_zanUIDec_ = z; }
    // The search target that the channel picker sets before it pops itself.
    Ref<model::DeviceInfo> m_deviceInfo() const { return m_deviceInfo_; }
    void setM_deviceInfo(const Ref<model::DeviceInfo>& d) { m_deviceInfo_ = d; }
    Ref<model::ChannelInfo> m_channelInfo() const { return m_channelInfo_; }
    void setM_channelInfo(const Ref<model::ChannelInfo>& c) { m_channelInfo_ = c; }

    // Shows the chosen channel's and device's names once both are set.
    void viewWillAppear(bool animated) override;

private:
    base::ArrayRef<model::DeviceInfo> m_deviceArray_;
    Ref<ZanUIDec> m_zanUIDec_;
    Ref<model::DeviceInfo> m_deviceInfo_;
    Ref<model::ChannelInfo> m_channelInfo_;
    Ref<ui::Label> m_channelLabel;
    Ref<ui::Label> m_deviceLabel;
};

}  // namespace orvo::app
