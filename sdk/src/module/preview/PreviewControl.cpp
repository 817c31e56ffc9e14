// What the exported preview, PTZ and picture-effect functions do.
#include <cstring>

#include <netsdk/NetSdk.h>
#include "base/protocol/Protocol.h"
#include "base/usercontrol/UserCtrl.h"
#include "module/preview/NetPreviewEngine.h"

namespace netsdk {
namespace {

// A camera command (PTZ move or preset) on a short link to the device.
Result SendCameraCommand(int userID, uint32_t command, int channel, uint32_t a, uint32_t b) {
    uint8_t body[12];
    // The body is three big-endian words: channel, then a, then b. The reply buffer is only there
    // to receive; callers get the Result and never see its bytes.
    PutBE32(body, static_cast<uint32_t>(channel));
    PutBE32(body + 4, a);
    PutBE32(body + 8, b);
    uint8_t reply[16];
    return SimpleCommandToDvr(userID, command, body, sizeof body, 0, reply, sizeof reply, nullptr);
}

}  // namespace

// Turns the caller's client info into a __PREVIEWPARA and hands it to the engine. The user index
// is checked first, so a bad user is reported before a null info or handle.
Result StartRealPlay(int userID, const NET_DVR_CLIENTINFO* info, PREVIEW_DATA_CALLBACK callback,
                     void* user, int32_t blocked, uint32_t zeroChannel, int* handle) noexcept {
    NETSDK_TRY(GetUserCtrl()->CheckUserIndex(userID));
    if (info == nullptr || handle == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    __PREVIEWPARA para;
    // Clearing the whole request also leaves fRealData and stand null, so neither callback is set
    // at the start.
    std::memset(&para, 0, sizeof para);
    para.lUserID = userID;
    para.lChannel = info->lChannel;
    para.bBlock = blocked;
    // lLinkMode carries two values: bits 0 to 30 are the link mode, bit 31 the stream type. For
    // example 0x80000001 gives mode 1 on the sub stream, 0x00000001 mode 1 on the main stream.
    para.nPreviewMode = info->lLinkMode & 0x7FFFFFFFu;
    para.dwStreamType = (info->lLinkMode >> 31) & 1u;
    para.hPlayWnd = info->hPlayWnd;
    CopyStrIPtoStruct(&para.struMultiCastIP, info->sMultiCastIP);
    para.bAudioOnly = 0;
    para.cbreal = callback;
    para.userdatap = user;
    para.bZeroChan = static_cast<int32_t>(zeroChannel);

    CNetPreviewInterface* engine = GetNetPreviewInterface();
    engine->PreviewInit();
    const Result r = engine->PreviewStart(&para, handle);
    // A failed start gives back the PreviewInit above here; after a successful one StopRealPlay
    // does it.
    if (!r.ok()) {
        engine->PreviewFini();
    }
    return r;
}

// PreviewFini runs whatever the stop returned, and the caller still gets the stop's result.
Result StopRealPlay(int handle) noexcept {
    CNetPreviewInterface* engine = GetNetPreviewInterface();
    const Result r = engine->PreviewStop(handle);
    engine->PreviewFini();
    return r;
}

Result PTZControlWithSpeedOther(int userID, int channel, uint32_t command, uint32_t stop,
                                uint32_t speed) noexcept {
    // A stop is sent as the bitwise complement of the command: 21 starts a move and 0xFFFFFFEA
    // stops it. The speed goes along in both cases.
    const uint32_t code = stop == 0 ? command : ~command;
    return SendCameraCommand(userID, PROTO_CMD_PTZ_SPEED, channel, code, speed);
}

Result PTZControlWithSpeed(int handle, uint32_t command, uint32_t stop, uint32_t speed) noexcept {
    int32_t user = -1;
    int32_t channel = 0;
    // The preview handle only serves to find the user and channel; the command travels on its own
    // link, not on the preview's. An unknown handle returns here, before anything is sent.
    NETSDK_TRY(GetNetPreviewInterface()->GetUIDAndChannel(handle, &user, &channel));
    return PTZControlWithSpeedOther(user, channel, command, stop, speed);
}

Result PTZPresetOther(int userID, int channel, uint32_t command, uint32_t index) noexcept {
    return SendCameraCommand(userID, PROTO_CMD_PTZ_PRESET, channel, command, index);
}

Result PTZPreset(int handle, uint32_t command, uint32_t index) noexcept {
    int32_t user = -1;
    int32_t channel = 0;
    NETSDK_TRY(GetNetPreviewInterface()->GetUIDAndChannel(handle, &user, &channel));
    return PTZPresetOther(user, channel, command, index);
}

Result GetVideoEffect(int handle, uint32_t* bright, uint32_t* contrast, uint32_t* saturation,
                      uint32_t* hue) noexcept {
    // All four outputs are required, so a caller cannot ask for a single value by passing null for
    // the rest.
    if (bright == nullptr || contrast == nullptr || saturation == nullptr || hue == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    return GetNetPreviewInterface()->ClientGetVideoEffect(handle, bright, contrast, saturation,
                                                          hue);
}

Result SetVideoEffect(int handle, uint32_t bright, uint32_t contrast, uint32_t saturation,
                      uint32_t hue) noexcept {
    return GetNetPreviewInterface()->ClientSetVideoEffect(handle, bright, contrast, saturation,
                                                          hue);
}

}  // namespace netsdk
