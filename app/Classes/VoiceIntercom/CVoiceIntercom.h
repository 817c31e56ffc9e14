// Two-way audio with one device: while it runs, the device's audio plays on
// the speaker and the microphone is sent to the device, one captured frame
// for each device frame decoded. The codec (G.711 a-law or mu-law, or
// G.722.1) is the one the device's talk-audio configuration names.
//
// Threads: construction, Start, Stop, destruction and route changes on the
// main thread (whose run loop also runs playback); device audio arrives on
// the SDK's voice-data thread and microphone buffers on the capture queue's
// thread. Those two only try the coder lock and return at once when it is
// taken for freeing the coders.
#pragma once

#include <atomic>
#include <memory>
#include <set>

#include "Locker/CMutexLocker.h"
#include "Locker/CRWLocker.h"
#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkVoice.h>
#include <orvo/audio/Session.h>

namespace orvo::app {

class CVoiceIntercom;
// (started, session): true as a start succeeds, false as a stop does.
using StatusSwitchingCallback = void (*)(bool started, CVoiceIntercom* session);

class CVoiceIntercom {
public:
    class CCodeMgr;

    // Sets up the process's audio session the first time (play and record,
    // speaker unless headphones are plugged in, route changes followed);
    // throws std::runtime_error when that fails.
    CVoiceIntercom();
    // Closes a running session without the status callback.
    ~CVoiceIntercom();
    CVoiceIntercom(const CVoiceIntercom&) = delete;
    CVoiceIntercom& operator=(const CVoiceIntercom&) = delete;

    // 0 started; -1 a local failure (running already, negative user ID,
    // unsupported codec, coders, playback or capture); -2 the SDK refused
    // the voice link, its last error left as it set it (31: the device's
    // voice channel is taken).
    int Start(int iSDKUserID);
    // 0 when a running session stopped; -1 when idle (nothing happens).
    int Stop();
    bool IsIntercoming() const { return m_iSDKVoiceComHandle.load() != -1; }
    void SetStatusSwitchingCallback(StatusSwitchingCallback callback) { m_pCallback = callback; }

    // 0, or -1 when the audio session refused the override.
    static int OverrideAudioRouteWithSpeaker(bool bSpeaker);
    static void AudioRouteChangeListenerCallback(void* user, audio::SessionProperty property,
                                                 uint32_t size, const void* data);
    static void PrintSDKErrorMsg();
    static void WaveInCallback(char* data, unsigned length, void* user);
    static void CALLBACK DeviceInCallback(LONG lVoiceComHandle, char* data, DWORD length, BYTE flag,
                                          void* user);
    static void WaveOutDeleter(void* handle);
    static void WaveInDeleter(void* handle);

private:
    void FreeManagers();
    void OnDeviceAudio(LONG lVoiceComHandle, const char* data, unsigned length);
    void OnCapturedAudio(const char* data, unsigned length);

    std::shared_ptr<void> m_pWaveOut;
    std::shared_ptr<void> m_pWaveIn;
    // The playback as the callback threads see it; set after m_pWaveOut.
    std::atomic<void*> m_hWaveOut{nullptr};
    std::atomic<LONG> m_iSDKVoiceComHandle{-1};
    std::unique_ptr<CCodeMgr> m_pDecoderMgr;
    std::unique_ptr<CCodeMgr> m_pEncoderMgr;
    std::atomic<bool> m_bFirstPacket{true};
    CMutexLocker m_encoderInputLocker{0};
    CRWLocker m_coderLocker;
    StatusSwitchingCallback m_pCallback = nullptr;

    static bool s_bInit;
    static std::set<CVoiceIntercom*> s_pVISet;
};

}  // namespace orvo::app
