/*
 * Carries the voice exports to the sessions of one engine object that lives as long as the
 * program. A start checks the user, fills a request and lets the module create a session, which is
 * set up and then linked. Later calls find that session by its handle and pass the work on.
 */
#include "module/voice/VoiceTalkEngine.h"

#include <cstring>

#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/UserCtrl.h"

namespace netsdk {

namespace {

// Built at program start, so that its close function is registered before
// the first logout.
CVoiceTalkEngine g_voiceTalkEngine;

// The export's length rule, whatever the device's frame.
constexpr uint32_t kSendUnit = 80;

}  // namespace

CVoiceTalkInterface* GetVoiceTalkInterface() noexcept {
    return &g_voiceTalkEngine;
}

CVoiceTalkEngine::CVoiceTalkEngine() {
    SessionManage();
}

void CVoiceTalkEngine::VoiceTalkInit() {
    SessionManage().m_useCount.fetch_add(1);
}

// InitSession copies what it needs from the request, so StartTalk runs without it. The request is
// captured as a pointer and must stay valid until InitSession has run.
Result CVoiceTalkEngine::StartTalkSession(const VOICETALKPARA* para, int* handle) {
    if (para == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    return StartSession(
        para->lUserID, handle,
        [para](CVoiceTalkSession* s, int slot) { return s->InitSession(slot, para); },
        [](CVoiceTalkSession* s) { return s->StartTalk(); });
}

Result CVoiceTalkEngine::SetVoiceCommVolume(int handle, uint32_t volume) {
    return WithSession(handle, [&](CVoiceTalkSession* s) { return s->SetVoiceCommVolume(volume); });
}

Result CVoiceTalkEngine::SendAudioData(int handle, const char* audio, uint32_t length) {
    return WithSession(handle,
                       [&](CVoiceTalkSession* s) { return s->SendAudioData(audio, length); });
}

Result StartVoiceCom(int userID, uint32_t voiceChannel, VOICE_DATA_CALLBACK callback, void* user,
                     int* handle) noexcept {
    SDK_LOG_INF("StartVoiceCom_MR_V30");
    if (handle == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    *handle = -1;
    NETSDK_TRY(GetUserCtrl()->CheckUserIndex(userID));
    CVoiceTalkInterface* engine = GetVoiceTalkInterface();
    engine->VoiceTalkInit();
    VOICETALKPARA para;
    std::memset(&para, 0, sizeof para);
    para.lUserID = userID;
    // Local audio has to stay off, as StartTalk fails when it is set. A link command of 0 lets the
    // session choose one by the device's protocol version.
    para.bLocalAudio = 0;
    para.dwLinkCommand = 0;
    // The session counts channels from 0, so channel 1 is sent as 0.
    para.dwVoiceChannel = voiceChannel - 1;
    para.fVoiceDataCallBack = callback;
    para.pUser = user;
    int h = -1;
    if (const Result r = engine->StartTalkSession(&para, &h); !r.ok()) {
        engine->VoiceTalkFini();
        return r;
    }
    *handle = h;
    return kOk;
}

Result VoiceComSendData(int handle, const char* audio, uint32_t length) noexcept {
    // This is only the first length check. The session also wants whole device frames, so 80 bytes
    // pass here but are refused there when the frame is 160.
    if (length % kSendUnit != 0) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    return GetVoiceTalkInterface()->SendAudioData(handle, audio, length);
}

Result StopVoiceCom(int handle) noexcept {
    SDK_LOG_INF("StopVoiceCom");
    CVoiceTalkInterface* engine = GetVoiceTalkInterface();
    // A stop that fails returns its error here, before VoiceTalkFini.
    NETSDK_TRY(engine->StopTalkSession(handle));
    engine->VoiceTalkFini();
    return kOk;
}

}  // namespace netsdk
