// The live-preview module: its session table (link type 0) and the
// operations behind the preview, PTZ and picture-effect exports.
#ifndef NET_SDK_NETPREVIEWENGINE_H
#define NET_SDK_NETPREVIEWENGINE_H

#include <cstdint>

#include <netsdk/NetSdkPreview.h>
#include "base/globalcontrol/Result.h"

#include "module/ModuleSession.h"
#include "module/preview/NetPreviewSession.h"

namespace netsdk {

class CNetPreviewInterface {
public:
    virtual ~CNetPreviewInterface() = default;
    virtual void PreviewInit() = 0;
    virtual void PreviewFini() = 0;
    virtual Result PreviewStart(const __PREVIEWPARA* para, int* handle) = 0;
    virtual Result PreviewStop(int handle) = 0;
    virtual Result ClientGetVideoEffect(int handle, uint32_t* bright, uint32_t* contrast,
                                        uint32_t* saturation, uint32_t* hue) = 0;
    virtual Result ClientSetVideoEffect(int handle, uint32_t bright, uint32_t contrast,
                                        uint32_t saturation, uint32_t hue) = 0;
    virtual Result SetRealDataCallBack(int handle, REALDATA_CALLBACK callback, uint32_t user) = 0;
    virtual Result GetUIDAndChannel(int handle, int32_t* user, int32_t* channel) = 0;
    virtual Result PTZCtrl(int handle, uint32_t command, const void* buffer, uint32_t length) = 0;
};

using CNetPreviewModule = CBaseModule<CNetPreviewSession, UID_LINK_PREVIEW, CNetPreviewSession>;

class CNetPreviewEngine final : public CNetPreviewInterface, public CNetPreviewModule {
public:
    CNetPreviewEngine();
    void PreviewInit() override;
    void PreviewFini() override {}
    Result PreviewStart(const __PREVIEWPARA* para, int* handle) override;
    Result PreviewStop(int handle) override { return ModuleStop(handle); }
    Result ClientGetVideoEffect(int handle, uint32_t* bright, uint32_t* contrast,
                                uint32_t* saturation, uint32_t* hue) override;
    Result ClientSetVideoEffect(int handle, uint32_t bright, uint32_t contrast, uint32_t saturation,
                                uint32_t hue) override;
    Result SetRealDataCallBack(int handle, REALDATA_CALLBACK callback, uint32_t user) override;
    Result GetUIDAndChannel(int handle, int32_t* user, int32_t* channel) override;
    Result PTZCtrl(int handle, uint32_t command, const void* buffer, uint32_t length) override;
};

CNetPreviewInterface* GetNetPreviewInterface() noexcept;

// ------------------------------------------------------------ the exports' work
// Each is what one exported preview, PTZ or picture-effect function does
// (PreviewControl.cpp).

// Starts a preview of the user's channel and writes its handle.
Result StartRealPlay(int userID, const NET_DVR_CLIENTINFO* info, PREVIEW_DATA_CALLBACK callback,
                     void* user, int32_t blocked, uint32_t zeroChannel, int* handle) noexcept;
Result StopRealPlay(int handle) noexcept;
// PTZ move (stop != 0 sends the command's complement) and presets, by user
// and channel or by a preview's handle.
Result PTZControlWithSpeedOther(int userID, int channel, uint32_t command, uint32_t stop,
                                uint32_t speed) noexcept;
Result PTZControlWithSpeed(int handle, uint32_t command, uint32_t stop, uint32_t speed) noexcept;
Result PTZPresetOther(int userID, int channel, uint32_t command, uint32_t index) noexcept;
Result PTZPreset(int handle, uint32_t command, uint32_t index) noexcept;
// Picture effect of a preview's channel as levels 1 to 10.
Result GetVideoEffect(int handle, uint32_t* bright, uint32_t* contrast, uint32_t* saturation,
                      uint32_t* hue) noexcept;
Result SetVideoEffect(int handle, uint32_t bright, uint32_t contrast, uint32_t saturation,
                      uint32_t hue) noexcept;

}  // namespace netsdk

#endif
