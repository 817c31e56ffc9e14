// The voice-talk module: its session table (link type 8) and the work of
// the two-way audio exports.
#ifndef NET_SDK_VOICETALKENGINE_H
#define NET_SDK_VOICETALKENGINE_H

#include <cstdint>

#include <netsdk/NetSdkVoice.h>
#include "base/globalcontrol/Result.h"
#include "module/ModuleSession.h"
#include "module/voice/VoiceTalkSession.h"

namespace netsdk {

class CVoiceTalkInterface {
public:
    virtual ~CVoiceTalkInterface() = default;
    virtual void VoiceTalkInit() = 0;
    virtual void VoiceTalkFini() = 0;
    // Starts a session for the request and writes its handle.
    virtual Result StartTalkSession(const VOICETALKPARA* para, int* handle) = 0;
    virtual Result StopTalkSession(int handle) = 0;
    virtual Result SetVoiceCommVolume(int handle, uint32_t volume) = 0;
    virtual Result SendAudioData(int handle, const char* audio, uint32_t length) = 0;
};

using CVoiceTalkModule = CBaseModule<CVoiceTalkSession, UID_LINK_VOICETALK, CVoiceTalkSession>;

class CVoiceTalkEngine final : public CVoiceTalkInterface, public CVoiceTalkModule {
public:
    CVoiceTalkEngine();
    void VoiceTalkInit() override;
    void VoiceTalkFini() override {}
    Result StartTalkSession(const VOICETALKPARA* para, int* handle) override;
    Result StopTalkSession(int handle) override { return ModuleStop(handle); }
    Result SetVoiceCommVolume(int handle, uint32_t volume) override;
    Result SendAudioData(int handle, const char* audio, uint32_t length) override;
};

CVoiceTalkInterface* GetVoiceTalkInterface() noexcept;

// ------------------------------------------------------------ the exports' work

// Opens a voice link to the user's device on the channel counted from 1
// and writes the voice handle.
Result StartVoiceCom(int userID, uint32_t voiceChannel, VOICE_DATA_CALLBACK callback, void* user,
                     int* handle) noexcept;
// Queues coded audio (a multiple of 80 bytes) on the session.
Result VoiceComSendData(int handle, const char* audio, uint32_t length) noexcept;
// Stops the session and frees its handle.
Result StopVoiceCom(int handle) noexcept;

}  // namespace netsdk

#endif
