// The playback screen of one found record.
#pragma once

#include <memory>

#include "AppTypes.h"
#include "ChannelInfo.h"
#include "DeviceInfo.h"
#include "RecFileInfo.h"
#include "orvo/ui/ViewController.h"

namespace orvo::app {

class ZanUIDec;

class RecFilePlayViewController : public ui::ViewController {
    ORVO_OBJECT(RecFilePlayViewController, ui::ViewController)
public:
    // From "RecordPlay" (phone) or "RecordPlay-iPad" (tablet).
    explicit RecFilePlayViewController(const String& nibName) : ui::ViewController(nibName) {}

    const std::shared_ptr<RecFileInfo>& m_recFileInfo() const { return m_recFileInfo_; }
    void setM_recFileInfo(const std::shared_ptr<RecFileInfo>& r) { m_recFileInfo_ = r; }
    const String& m_sFileTimeLen() const { return m_sFileTimeLen_; }
    void setM_sFileTimeLen(const String& s) { m_sFileTimeLen_ = s; }
    void setM_deviceInfo(const Ref<model::DeviceInfo>& d) { m_deviceInfo_ = d; }
    void setM_channelInfo(const Ref<model::ChannelInfo>& c) { m_channelInfo_ = c; }
    Ref<ZanUIDec> m_zanUIDec() const { return m_zanUIDec_; }
    void setM_zanUIDec(const Ref<ZanUIDec>& z) { m_zanUIDec_ = z; }
    int32_t m_lFileSecondsLen() const { return m_lFileSecondsLen_; }
    void setM_lFileSecondsLen(int32_t n) { m_lFileSecondsLen_ = n; }

private:
    std::shared_ptr<RecFileInfo> m_recFileInfo_;
    Ref<model::DeviceInfo> m_deviceInfo_;
    Ref<model::ChannelInfo> m_channelInfo_;
    Ref<ZanUIDec> m_zanUIDec_;
    String m_sFileTimeLen_;
    int32_t m_lFileSecondsLen_ = 0;
};

}  // namespace orvo::app
