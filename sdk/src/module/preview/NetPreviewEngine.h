// The live-preview module: its session table (link type 0) and the
// operations behind the preview, PTZ and picture-effect exports.
#ifndef NET_SDK_NETPREVIEWENGINE_H
#define NET_SDK_NETPREVIEWENGINE_H

#include <cstdint>

#include "module/ModuleSession.h"
#include "module/preview/NetPreviewSession.h"

class CNetPreviewInterface {
public:
    virtual ~CNetPreviewInterface() = default;
    virtual int PreviewInit() = 0;
    virtual int PreviewFini() = 0;
    virtual int PreviewStart(const __PREVIEWPARA* para, int* handle) = 0;
    virtual int PreviewStop(int handle) = 0;
    virtual int ClientGetVideoEffect(int handle, uint32_t* bright, uint32_t* contrast,
                                     uint32_t* saturation, uint32_t* hue) = 0;
    virtual int ClientSetVideoEffect(int handle, uint32_t bright, uint32_t contrast,
                                     uint32_t saturation, uint32_t hue) = 0;
    virtual int SetRealDataCallBack(int handle, REALDATA_CALLBACK callback, uint32_t user) = 0;
    virtual int GetUIDAndChannel(int handle, int32_t* user, int32_t* channel) = 0;
    virtual int PTZCtrl(int handle, uint32_t command, const void* buffer, uint32_t length) = 0;
};

using CNetPreviewModule = CBaseModule<CNetPreviewSession, UID_LINK_PREVIEW, CNetPreviewSession>;

class CNetPreviewEngine final : public CNetPreviewInterface, public CNetPreviewModule {
public:
    CNetPreviewEngine();
    int PreviewInit() override;
    int PreviewFini() override { return 0; }
    int PreviewStart(const __PREVIEWPARA* para, int* handle) override;
    int PreviewStop(int handle) override { return ModuleStop(handle); }
    int ClientGetVideoEffect(int handle, uint32_t* bright, uint32_t* contrast, uint32_t* saturation,
                             uint32_t* hue) override;
    int ClientSetVideoEffect(int handle, uint32_t bright, uint32_t contrast, uint32_t saturation,
                             uint32_t hue) override;
    int SetRealDataCallBack(int handle, REALDATA_CALLBACK callback, uint32_t user) override;
    int GetUIDAndChannel(int handle, int32_t* user, int32_t* channel) override;
    int PTZCtrl(int handle, uint32_t command, const void* buffer, uint32_t length) override;
};

CNetPreviewInterface* GetNetPreviewInterface() noexcept;

#endif
