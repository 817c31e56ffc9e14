/*
 * Carries two-way speech between this device and a remote one. Start asks the remote side for its
 * codec, builds a decoder and an encoder, opens playback and capture, then starts the SDK's voice
 * call. OnCapturedAudio only queues sound; OnDeviceAudio plays what arrives and sends queued
 * frames back, so incoming audio sets the pace of both directions. Both callbacks hold the read
 * side of m_coderLocker while they use the coders, which FreeManagers deletes under the write
 * side.
 */
#include "CVoiceIntercom.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "AudioCodec/CG711OldDecoder.h"
#include "AudioCodec/CG711OldEncoder.h"
#include "AudioCodec/CG722OldDecoder.h"
#include "AudioCodec/CG722OldEncoder.h"
#include "CCodeMgr.h"
#include "Locker/CScopeLock.h"
#include "Locker/CScopeTryLock.h"
#include <netsdk/NetSdkConfig.h>
#include "WaveInOut/WaveInOut.h"
#include <orvo/base/Object.h>
#include <orvo/base/String.h>

namespace orvo::app {

// Set only after the whole audio session setup has succeeded, so a constructor that throws leaves
// the setup to be tried again by the next one.
bool CVoiceIntercom::s_bInit = false;
// The live sessions, kept because the route listener is static and is registered without a user
// pointer.
std::set<CVoiceIntercom*> CVoiceIntercom::s_pVISet;

namespace {

// Diagnostics go to standard output at once.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

}  // namespace

CVoiceIntercom::CVoiceIntercom() {
    if (!s_bInit) {
        namespace session = audio::session;
        if (session::initialize(nullptr, nullptr, nullptr) != audio::status::ok)
            say("AudioSessionInitialize failed\n");
        // Category, listener and activation are required and throw; a failed initialize or route
        // query is only reported.
        if (session::setCategory(audio::Category::PlayAndRecord) != audio::status::ok)
            throw std::runtime_error("AudioSessionSetProperty failed");
        base::String route;
        if (session::currentRoute(&route) != audio::status::ok) {
            say("AudioSessionGetProperty failed\n");
        } else {
            std::string text = route.utf8();
            if (text.size() > 98) text.resize(98);
            // Only the first four characters decide: a route named "Headphone" keeps its own
            // output, while "Speaker" or "Receiver" is sent to the loudspeaker.
            OverrideAudioRouteWithSpeaker(text.compare(0, 4, "Head") != 0);
        }
        if (session::addPropertyListener(audio::SessionProperty::RouteChange,
                                         &AudioRouteChangeListenerCallback,
                                         nullptr) != audio::status::ok)
            throw std::runtime_error("AudioSessionAddPropertyListener failed");
        if (session::setActive(true) != audio::status::ok)
            throw std::runtime_error("AudioSessionSetActive failed");
        s_bInit = true;
    }
    // Reached only when nothing above threw, so the set never holds a half-built session.
    s_pVISet.insert(this);
}

// Clears the handle before stopping the call, so callbacks that arrive meanwhile return early.
// Unlike Stop, it does not report to m_pCallback.
CVoiceIntercom::~CVoiceIntercom() {
    const LONG handle = m_iSDKVoiceComHandle.exchange(-1);
    if (handle != -1) NET_DVR_StopVoiceCom(handle);
    FreeManagers();
    s_pVISet.erase(this);
    m_hWaveOut = nullptr;
    m_pWaveIn.reset();
    m_pWaveOut.reset();
}

void CVoiceIntercom::FreeManagers() {
    // The write side waits for audio callbacks that are still using the coders.
    CScopeLock lock(m_coderLocker, false);
    m_pDecoderMgr.reset();
    m_pEncoderMgr.reset();
}

// Gives 0 on success, -2 when the SDK refuses the voice call and -1 for the other failures,
// including a call already under way. The failure paths after the coders are in place free them
// again.
int CVoiceIntercom::Start(int iSDKUserID) {
    if (m_iSDKVoiceComHandle.load() != -1) {
        say("this->m_iSDKVoiceComHandle != -1\n");
        return -1;
    }
    if (iSDKUserID < 0) {
        say("iSDKUserID < 0\n");
        return -1;
    }
    unsigned char talkAudio[8] = {};
    DWORD returned = 0;
    if (!NET_DVR_GetDVRConfig(iSDKUserID, NET_DVR_GET_TALKAUDIO, 1, talkAudio, sizeof talkAudio,
                              &returned)) {
        say("NET_DVR_GetDVRConfig failed\n");
        PrintSDKErrorMsg();
        // A failed query is not fatal: coding 0 selects the G.722.1 pair below.
        talkAudio[0] = 0;
    }
    const int coding = talkAudio[0];
    if (coding != 0 && coding != 1 && coding != 2) {
        say("G726 is not supported in this version\n");
        return -1;
    }
    try {
        // Both are built as locals, so if the encoder throws, the decoder is released by
        // unwinding. The lock is needed only for the handover.
        std::unique_ptr<CCodeMgr> decoder, encoder;
        if (coding == 0) {
            decoder = std::make_unique<CCodeMgr>(new CG722OldDecoder());
            encoder = std::make_unique<CCodeMgr>(new CG722OldEncoder());
        } else {
            // 1 mu-law, 2 a-law; the coders' law flag is 0 and 1.
            const int law = coding == 2 ? 1 : 0;
            decoder = std::make_unique<CCodeMgr>(new CG711OldDecoder(law));
            encoder = std::make_unique<CCodeMgr>(new CG711OldEncoder(law));
        }
        CScopeLock lock(m_coderLocker, false);
        m_pDecoderMgr = std::move(decoder);
        m_pEncoderMgr = std::move(encoder);
    } catch (const std::exception& e) {
        say("catch error: %s\n", e.what());
        FreeManagers();
        return -1;
    }

    const auto rate = static_cast<uint32_t>(m_pDecoderMgr->Coder().GetSampleRate());
    // Mono 16-bit PCM, used for playback and capture alike: at 8000 Hz that is 16000 bytes per
    // second and 2 bytes per sample.
    const WAVEDATAFORMAT format{1, 1, rate, rate * 2, 2, 16, sizeof(WAVEDATAFORMAT)};

    // The deleter closes the output on the later error returns too, without a call of its own
    // there.
    std::shared_ptr<void> waveOut(
        StartWaveOut(format, static_cast<unsigned>(m_pDecoderMgr->Coder().GetProcessOutDataLen())),
        &WaveOutDeleter);
    if (!waveOut.get()) {
        say("StartWaveOut failed\n");
        FreeManagers();
        return -1;
    }
    // Capture may begin at once, but OnCapturedAudio discards its data while the handle is -1, so
    // no sound from before the call is queued.
    std::shared_ptr<void> waveIn(
        StartWaveIn(format, static_cast<unsigned>(m_pEncoderMgr->Coder().GetProcessInDataLen()),
                    &WaveInCallback, this),
        &WaveInDeleter);
    if (!waveIn.get()) {
        say("StartWaveIn failed\n");
        FreeManagers();
        return -1;
    }

    // Set before the call starts, because DeviceInCallback can run as soon as the SDK has it.
    m_bFirstPacket = true;
    const LONG handle = NET_DVR_StartVoiceCom_MR_V30(iSDKUserID, 1, &DeviceInCallback, this);
    if (handle < 0) {
        say("NET_DVR_StartVoiceCom_MR_V30 failed\n");
        PrintSDKErrorMsg();
        m_iSDKVoiceComHandle = -1;
        FreeManagers();
        return -2;
    }
    m_iSDKVoiceComHandle = handle;
    m_pWaveOut = std::move(waveOut);
    m_pWaveIn = std::move(waveIn);
    m_hWaveOut = m_pWaveOut.get();
    // Reported last, when the handle and both devices are in place, so the callback sees a running
    // session.
    if (m_pCallback) m_pCallback(true, this);
    return 0;
}

int CVoiceIntercom::Stop() {
    const LONG handle = m_iSDKVoiceComHandle.load();
    if (handle == -1) return -1;
    // The call is stopped first, then the handle is cleared, the coders go and the sound devices
    // close. This order keeps the callbacks from meeting a deleted coder.
    NET_DVR_StopVoiceCom(handle);
    m_iSDKVoiceComHandle = -1;
    // Callbacks still inside hold the read side: this waits for them, and
    // later ones find the handle -1.
    FreeManagers();
    m_hWaveOut = nullptr;
    m_pWaveIn.reset();
    m_pWaveOut.reset();
    if (m_pCallback) m_pCallback(false, this);
    return 0;
}

int CVoiceIntercom::OverrideAudioRouteWithSpeaker(bool bSpeaker) {
    say("OverrideAudioRouteWithSpeaker, bSpeaker = %d\n", bSpeaker ? 1 : 0);
    if (audio::session::setRouteOverride(bSpeaker
                                             ? audio::RouteOverride::Speaker
                                             : audio::RouteOverride::None) != audio::status::ok) {
        say("AudioSessionSetProperty failed\n");
        return -1;
    }
    return 0;
}

void CVoiceIntercom::AudioRouteChangeListenerCallback(void*, audio::SessionProperty property,
                                                      uint32_t, const void* data) {
    if (property != audio::SessionProperty::RouteChange || !data) return;
    const auto* info = static_cast<const audio::PropertyDictionary*>(data);
    // A notification without a numeric reason keeps this value.
    int32_t reason = audio::route_change::unknown;
    auto it = info->find(audio::routeChangeReasonKey);
    if (it != info->end())
        if (auto number = std::dynamic_pointer_cast<base::Number>(it->second))
            reason = number->intValue();
    switch (reason) {
        case audio::route_change::newDeviceAvailable:
            say("kAudioSessionRouteChangeReason_NewDeviceAvailable\n");
            // Dropping the override lets the system route sound to the device just connected.
            OverrideAudioRouteWithSpeaker(false);
            break;
        case audio::route_change::oldDeviceUnavailable:
            say("kAudioSessionRouteChangeReason_OldDeviceUnavailable\n");
            // A device that was removed is handled like a missing route, so both messages are
            // printed and sound moves to the loudspeaker.
            [[fallthrough]];
        case audio::route_change::noSuitableRouteForCategory:
            say("kAudioSessionRouteChangeReason_NoSuitableRouteForCategory\n");
            OverrideAudioRouteWithSpeaker(true);
            break;
        case audio::route_change::categoryChange: {
            say("kAudioSessionRouteChangeReason_CategoryChange\n");
            // A status callback may destroy sessions: each is looked up
            // again before it is stopped.
            const std::vector<CVoiceIntercom*> sessions(s_pVISet.begin(), s_pVISet.end());
            for (auto* session : sessions)
                if (s_pVISet.count(session)) session->Stop();
            break;
        }
        case audio::route_change::override:
            say("kAudioSessionRouteChangeReason_Override\n");
            break;
        default:
            say("default\n");
            break;
    }
}

void CVoiceIntercom::PrintSDKErrorMsg() {
    const DWORD error = NET_DVR_GetLastError();
    // The lookup works on a copy, so the number printed is the one NET_DVR_GetLastError gave.
    DWORD number = error;
    const char* text = NET_DVR_GetErrorMsg(&number);
    say("SDK Error [%d]: %s\n", static_cast<int>(error), text ? text : "");
}

void CVoiceIntercom::WaveOutDeleter(void* handle) {
    StopWaveOut(handle);
}

void CVoiceIntercom::WaveInDeleter(void* handle) {
    StopWaveIn(handle);
}

// The user pointer is the session that Start passed along with this function.
void CVoiceIntercom::WaveInCallback(char* data, unsigned length, void* user) {
    if (user) static_cast<CVoiceIntercom*>(user)->OnCapturedAudio(data, length);
}

void CALLBACK CVoiceIntercom::DeviceInCallback(LONG lVoiceComHandle, char* data, DWORD length, BYTE,
                                               void* user) {
    if (user) static_cast<CVoiceIntercom*>(user)->OnDeviceAudio(lVoiceComHandle, data, length);
}

void CVoiceIntercom::OnCapturedAudio(const char* data, unsigned length) {
    // Only tries for the lock, so the audio thread drops this buffer instead of waiting while the
    // coders are being replaced or freed.
    CScopeTryLock coders(m_coderLocker, true);
    if (!coders.LockUp() || m_iSDKVoiceComHandle.load() == -1 || !m_pEncoderMgr) return;
    CScopeLock input(m_encoderInputLocker, false);
    // A buffer that would overflow the backlog is dropped whole.
    m_pEncoderMgr->Append(data, length);
}

// Decodes and plays each complete frame, and after each one sends at most one captured frame. With
// G.711 and an empty buffer, 400 bytes give two 160-byte frames to play and leave 80 for the next
// packet.
void CVoiceIntercom::OnDeviceAudio(LONG lVoiceComHandle, const char* data, unsigned length) {
    CScopeTryLock coders(m_coderLocker, true);
    if (!coders.LockUp() || m_iSDKVoiceComHandle.load() == -1 || !m_pDecoderMgr || !m_pEncoderMgr)
        return;
    // The first packet after Start is skipped. The handle is checked earlier, so packets that come
    // before it is stored do not use up the flag.
    if (m_bFirstPacket.exchange(false)) return;
    CCodeMgr& decoder = *m_pDecoderMgr;
    CCodeMgr& encoder = *m_pEncoderMgr;
    if (!decoder.Append(data, length)) return;
    while (decoder.Fill() >= decoder.InLen()) {
        const int decoded = decoder.ProcessFrame();
        if (decoded < 0)
            say("Process failed\n");
        else
            InputWaveOutData(m_hWaveOut.load(), decoder.Output(), static_cast<unsigned>(decoded));
        // The frame is dropped even when decoding failed; otherwise the loop would meet the same
        // frame for ever.
        decoder.Consume();

        bool haveFrame;
        {
            // Held only to read the fill, so capture can go on appending while the frame is being
            // coded.
            CScopeLock input(m_encoderInputLocker, false);
            haveFrame = encoder.Fill() >= encoder.InLen();
        }
        if (!haveFrame) continue;
        // Capture only appends behind this frame meanwhile.
        const int coded = encoder.ProcessFrame();
        if (coded < 0) {
            say("Process failed\n");
        } else if (!NET_DVR_VoiceComSendData(lVoiceComHandle,
                                             reinterpret_cast<char*>(encoder.Output()),
                                             static_cast<DWORD>(coded))) {
            say("NET_DVR_VoiceComSendData failed\n");
        }
        // Consume moves the bytes behind the frame, so Append must be kept out. The frame goes
        // even if coding or sending failed, and is not sent again.
        CScopeLock input(m_encoderInputLocker, false);
        encoder.Consume();
    }
}

}  // namespace orvo::app
