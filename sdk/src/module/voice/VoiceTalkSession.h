// One two-way audio session: a long command link to the device on which
// the device's coded audio arrives (handed to the caller's callback on the
// link's receive thread), and a send ring from which a send thread sends
// the caller's coded frames as the device's packets.
//
// Threads: the caller's (start, send, stop), the link's receive thread
// (incoming audio and receive statuses) and the send thread. The send
// mutex guards the ring and the packet buffer; flags are atomics; the link
// ID is a CSessionLink, so a stop never touches a link ID that the send
// thread has already closed.
#ifndef NET_SDK_VOICETALKSESSION_H
#define NET_SDK_VOICETALKSESSION_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include <netsdk/NetSdkVoice.h>
#include "base/globalcontrol/Result.h"
#include "module/ModuleSession.h"
#include "module/SessionLink.h"
#include <qpr/qpr.h>

namespace netsdk {

// The internal voice-talk request.
struct VOICETALKPARA {
    int32_t lUserID;
    int32_t bLocalAudio;      // 1 asks the SDK to play and capture itself: refused
    uint32_t dwLinkCommand;   // 0: chosen by the device's protocol version
    uint32_t dwVoiceChannel;  // counted from 0
    uint32_t dwRes;           // kept
    VOICE_DATA_CALLBACK fVoiceDataCallBack;
    void* pUser;
    uint32_t dwRes2[4];
};

// The send ring: packets are written at the write position and read at the
// read position, both 0 to 1599. A packet that does not fit before the
// reader replaces the packet written last (older packets are kept). Not
// locked: the session's send mutex guards it.
class CVoiceSendRing {
public:
    static constexpr uint32_t kSize = 1600;
    // Packets may be at most half the ring, so that the one written last
    // is always as long as the one replacing it.
    static constexpr uint32_t kMaxPacket = kSize / 2;

    // buf: kSize bytes, owned by the caller.
    explicit CVoiceSendRing(uint8_t* buf = nullptr) : m_buf(buf) {}
    void Attach(uint8_t* buf) {
        m_buf = buf;
        m_write = m_read = 0;
    }

    // WriteToSendBuf. False (nothing written) for an empty or oversized
    // packet or a ring without storage.
    bool Write(const uint8_t* packet, uint32_t n);
    // ReadFromSendBuf: n bytes from the read position; false (nothing
    // taken) when the ring holds fewer than n bytes.
    bool Read(uint8_t* out, uint32_t n);

    uint32_t Queued() const { return (m_write + kSize - m_read) % kSize; }
    uint32_t WritePos() const { return m_write; }
    uint32_t ReadPos() const { return m_read; }

private:
    void CopyIn(uint32_t at, const uint8_t* p, uint32_t n);

    uint8_t* m_buf;
    uint32_t m_write = 0;
    uint32_t m_read = 0;
};

class CVoiceTalkSession : public CBaseSession<CVoiceTalkSession> {
public:
    static constexpr uint32_t kPoolGrowth = 4;
    static constexpr uint32_t kPacketBufLen = 1024;
    static constexpr uint32_t kMaxAudioLen = 1020;
    static constexpr uint32_t kRecvTimeOutLan = 5000;
    static constexpr uint32_t kRecvTimeOutWan = 15000;

    CVoiceTalkSession();
    ~CVoiceTalkSession() override;

    int GetSessionUserIndex() override { return m_userID.load(); }
    void SessionStop() override;
    void SessionFini() override;

    // Takes over the request (the link command by protocol version when it
    // gives none) and allocates the packet buffer and the ring (error 41).
    Result InitSession(int slot, const VOICETALKPARA* para);
    // Asks the device's audio type, links, starts the send thread and
    // counts the long link.
    Result StartTalk();
    // Queues the caller's audio, a whole number of the device's frames of
    // at most 1020 bytes, one packet per frame (error 17 otherwise).
    Result SendAudioData(const char* audio, uint32_t length);
    // Not supported: always fails.
    Result SetVoiceCommVolume(uint32_t volume);

    // 0x30500 up to protocol version 0x0300209B, 0x111030 above.
    static uint32_t LinkCommandFor(uint32_t protocolVersion) noexcept;
    // The audio type of the device's answer byte: 1, 2 and 6 stay, any
    // other value is 0.
    static uint32_t AudioTypeOf(uint32_t answer) noexcept;
    // Frame of an audio type: 160 bytes for G.711 (1 and 2), else 80.
    static uint32_t FrameSizeOf(uint32_t audioType) noexcept;

    // The link's receive callback (public for the SDK's tests).
    static int RecvDataCallBack(void* ctx, const void* data, uint32_t length, uint32_t status);
    // The start sets it from the device's answer (public for the SDK's
    // tests, which feed the receive callback without a device).
    void SetDeviceAudioType(uint32_t answer) { m_audioType.store(AudioTypeOf(answer)); }

    uint32_t LinkCommand() const { return m_linkCommand; }
    uint32_t VoiceChannel() const { return m_voiceChannel; }
    uint32_t DeviceAudioType() const { return m_audioType.load(); }
    uint32_t TimeoutLimit() const { return m_timeoutLimit.load(); }
    int LinkID() const { return m_link.Load(); }

private:
    struct CallBackSlot {
        VOICE_DATA_CALLBACK callback;
        void* user;
    };

    static void* SendAudioThreadEntry(void* arg);
    void SendAudioThread();
    Result DoSendData();
    Result LinkToDVR(uint32_t recvTimeOut);
    void QueryAudioType();
    void ProcessRecvData(const uint8_t* frame, uint32_t length);
    void FreeBuffers();

    int m_slot = -1;
    std::atomic<int32_t> m_userID{-1};
    int32_t m_localAudio = 0;
    uint32_t m_linkCommand = 0;
    uint32_t m_voiceChannel = 0;
    CSessionLink m_link;
    uint8_t* m_packetBuf = nullptr;  // guarded by m_sendMutex
    uint32_t m_lastPacketLen = 0;    // guarded by m_sendMutex
    QPR_HANDLE m_sendThread = QPR_INVALID_HANDLE;
    uint8_t* m_ringBuf = nullptr;
    CVoiceSendRing m_ring;  // guarded by m_sendMutex
    // [0] when the request left the link command to the version, [1] when
    // it gave one; delivery uses whichever is set.
    CallBackSlot m_callback[2] = {};
    std::atomic<uint32_t> m_audioType{0};
    std::atomic<uint32_t> m_timeoutLimit{6};
    std::atomic<uint32_t> m_timeoutCount{0};
    std::mutex m_sendMutex;
    std::atomic<int32_t> m_pending{0};
    std::atomic<int32_t> m_threadStop{0};
    std::atomic<int32_t> m_linkGood{1};
    std::atomic<int32_t> m_stopping{0};
    bool m_linkCounted = false;
};

}  // namespace netsdk

#endif
