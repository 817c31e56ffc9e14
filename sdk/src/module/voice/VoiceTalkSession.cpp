/*
 * Runs one two-way audio link to a device. The caller's audio is cut into device frames and queued
 * in a ring, which a send thread empties onto the link, while received frames reach the user's
 * callback from the link's receive callback. InitSession has to come before StartTalk, and
 * SessionStop ends the thread before the buffers are freed. One mutex guards the ring and the
 * packet buffer, and atomic flags carry the wake, stop and broken-link signals between threads. A
 * broken link is closed and reported by the send thread, whichever side noticed it.
 */
#include "module/voice/VoiceTalkSession.h"

#include <cstring>
#include <new>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/ExceptionSink.h"
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "base/protocol/Protocol.h"
#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/UserCtrl.h"

namespace netsdk {

namespace {

constexpr int32_t kSendThreadStack = 256 * 1024;
constexpr uint32_t kSendIdleMs = 5;
constexpr uint32_t kLastOldProtocolVersion = 0x0300209B;
constexpr uint32_t kAudioTypeQueryLen = 36;
constexpr uint32_t kAudioTypeReplyLen = 8;
constexpr uint32_t kG711Frame = 160;
constexpr uint32_t kOtherFrame = 80;
constexpr uint32_t kPacketMark = 1;
constexpr uint32_t kPacketHeadLen = 4;
// Frame heads: the length word, and on a 0x111030 link a type word.
constexpr uint32_t kFrameHeadLen = 4;
constexpr uint32_t kFrameHeadLenV30 = 8;
constexpr uint8_t kDroppedFrameType[4] = {0x02, 0x00, 0x00, 0x00};

}  // namespace

// ------------------------------------------------------------------ ring

void CVoiceSendRing::CopyIn(uint32_t at, const uint8_t* p, uint32_t n) {
    // The copy is split at the end of the ring. In a ring of 100 bytes, 30 bytes at position 90 go
    // as 10 to the end and 20 to the start. When all fits, the second copy moves 0 bytes. The
    // position must be below kSize and n no larger than kSize.
    const uint32_t first = n < kSize - at ? n : kSize - at;
    std::memcpy(m_buf + at, p, first);
    std::memcpy(m_buf, p + first, n - first);
}

// The ring has no lock of its own, so callers hold m_sendMutex around Write and Read. Replacing
// bytes in a full ring keeps packets whole only while all packets have one size, which
// SendAudioData ensures.
bool CVoiceSendRing::Write(const uint8_t* packet, uint32_t n) {
    if (m_buf == nullptr || packet == nullptr || n == 0 || n > kMaxPacket) {
        return false;
    }
    // The write position never reaches the reader: equal positions mean an
    // empty ring.
    const uint32_t room = kSize - 1 - Queued();
    if (n <= room) {
        CopyIn(m_write, packet, n);
        m_write = (m_write + n) % kSize;
        return true;
    }
    // No room: the n bytes before the write position (the packet written
    // last; at least n bytes are queued, as n is at most half the ring)
    // are replaced and the write position stays.
    CopyIn((m_write + kSize - n) % kSize, packet, n);
    // A replaced packet is also reported as success, so the caller cannot tell that older audio
    // was lost.
    return true;
}

// It is all or nothing: with fewer than n bytes queued the ring stays as it was, so a packet is
// never handed out in part.
bool CVoiceSendRing::Read(uint8_t* out, uint32_t n) {
    if (m_buf == nullptr || out == nullptr || n == 0 || Queued() < n) {
        return false;
    }
    const uint32_t first = n < kSize - m_read ? n : kSize - m_read;
    std::memcpy(out, m_buf + m_read, first);
    std::memcpy(out + first, m_buf, n - first);
    m_read = (m_read + n) % kSize;
    return true;
}

// ------------------------------------------------------------------ session

CVoiceTalkSession::CVoiceTalkSession() = default;

CVoiceTalkSession::~CVoiceTalkSession() {
    FreeBuffers();
}

// The ring lets go of its memory before that memory is deleted, and the lock keeps a writer or the
// send thread from being in the middle of a copy. Cleared pointers make a second call harmless,
// which matters because both SessionFini and the destructor come here.
void CVoiceTalkSession::FreeBuffers() {
    std::lock_guard<std::mutex> g(m_sendMutex);
    m_ring.Attach(nullptr);
    delete[] m_ringBuf;
    m_ringBuf = nullptr;
    delete[] m_packetBuf;
    m_packetBuf = nullptr;
}

// Version 0x0300209B still gets the old command and 0x0300209C the first V30 one.
uint32_t CVoiceTalkSession::LinkCommandFor(uint32_t protocolVersion) noexcept {
    return protocolVersion > kLastOldProtocolVersion ? PROTO_CMD_VOICETALK_V30
                                                     : PROTO_CMD_VOICETALK;
}

// Any other answer, including the 0 left by a failed query, becomes type 0.
uint32_t CVoiceTalkSession::AudioTypeOf(uint32_t answer) noexcept {
    return answer == 1 || answer == 2 || answer == 6 ? answer : 0;
}

// Sending and queueing both take their size from here and must agree. Types 0 and 6 share the
// 80-byte frame.
uint32_t CVoiceTalkSession::FrameSizeOf(uint32_t audioType) noexcept {
    return audioType == 1 || audioType == 2 ? kG711Frame : kOtherFrame;
}

Result CVoiceTalkSession::InitSession(int slot, const VOICETALKPARA* para) {
    if (para == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    m_slot = slot;
    m_userID.store(para->lUserID);
    m_localAudio = para->bLocalAudio;
    m_voiceChannel = para->dwVoiceChannel;
    // A command given in the request is used as it is, and only 0 costs a look at the device's
    // protocol version.
    uint32_t command = para->dwLinkCommand;
    if (command == 0) {
        uint32_t version = 0;
        NETSDK_TRY(GetUserCtrl()->GetDvrProtocolVersion(para->lUserID, &version));
        command = LinkCommandFor(version);
    }
    m_linkCommand = command;
    // The slot depends on the request's own command, not on the one chosen above. ProcessRecvData
    // prefers slot 0.
    m_callback[para->dwLinkCommand == 0 ? 0 : 1] =
        CallBackSlot{para->fVoiceDataCallBack, para->pUser};

    std::lock_guard<std::mutex> g(m_sendMutex);
    m_packetBuf = new (std::nothrow) uint8_t[kPacketBufLen];
    if (m_packetBuf == nullptr) {
        SDK_LOG_ERR("Voicetalk [%d] alloc [%u] failed!", slot, kPacketBufLen);
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    m_ringBuf = new (std::nothrow) uint8_t[CVoiceSendRing::kSize];
    if (m_ringBuf == nullptr) {
        SDK_LOG_ERR(" Voicetalk [%d] alloc sendbuf[%u] failed!", slot, CVoiceSendRing::kSize);
        // The packet buffer stays allocated on this path and is released later by FreeBuffers.
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    std::memset(m_packetBuf, 0, kPacketBufLen);
    m_lastPacketLen = 0;
    m_ring.Attach(m_ringBuf);
    return kOk;
}

// ------------------------------------------------------------------ linking

void CVoiceTalkSession::QueryAudioType() {
    // The query can only lower the session to type 0 and never stops the link from opening. One
    // byte of the reply is used, and only if at least one arrived.
    uint8_t body[kAudioTypeQueryLen] = {};
    PutBE32(body, m_voiceChannel);
    uint8_t reply[kAudioTypeReplyLen] = {};
    uint32_t got = 0;
    uint32_t answer = 0;
    if (SimpleCommandToDvr(m_userID.load(), PROTO_CMD_GET_VOICEENCODE, body, sizeof body, 0, reply,
                           sizeof reply, &got)
            .ok() &&
        got >= 1) {
        answer = reply[0];
    }
    m_audioType.store(AudioTypeOf(answer));
    SDK_LOG_INF("Voicetalk [%d] Device audio stream type:%d!", m_slot,
                static_cast<int>(m_audioType.load()));
}

Result CVoiceTalkSession::LinkToDVR(uint32_t recvTimeOut) {
    // A value of -1 means no link is open, so a session that is already linked is refused.
    if (m_link.Load() != -1) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    // The type must be known before audio arrives, since the receive path cuts frames by it and
    // the send path sizes packets by it.
    QueryAudioType();
    const int user = m_userID.load();
    // Each attempt builds the connection settings, opens the link with this session as the receive
    // context and then sends the link command with the channel as four big-endian bytes. An error
    // at any step leaves the lambda at once.
    NETSDK_TRY(m_link.Connect(user, &m_stopping, [&](uint32_t* status) -> Result {
        __CONNECT_COND cond;
        NETSDK_TRY(CSessionLink::UserLinkCond(user, m_linkCommand, &cond));
        int link = -1;
        NETSDK_TRY(
            m_link.Open(&cond, &CVoiceTalkSession::RecvDataCallBack, this, &m_stopping, &link));
        uint8_t channel[4];
        PutBE32(channel, m_voiceChannel);
        return CSessionLink::Exchange(link, m_linkCommand, channel, sizeof channel, status);
    }));
    m_timeoutCount.store(0);
    // The receive time-out is in place before the first delivery.
    m_link.WithLink([recvTimeOut](int link) {
        if (link != -1) {
            CommandAdjustRecvTimeOut(link, recvTimeOut).Ignore();
            CommandCallBackContrl(link, 1).Ignore();
        }
    });
    return kOk;
}

Result CVoiceTalkSession::StartTalk() {
    // Both flags are reset before the link and the thread exist, so nothing can race with these
    // writes.
    m_pending.store(0);
    m_threadStop.store(0);
    // LAN is the value in place if the environment query fails without writing one.
    _SDK_NET_ENV env = SDK_NET_ENV_LAN;
    GetGlobalCtrl()->GetNetworkEnvironment(&env).Ignore();
    const uint32_t recvTimeOut = env == SDK_NET_ENV_WAN ? kRecvTimeOutWan : kRecvTimeOutLan;
    // This is the number of receive time-outs in a row that makes the link count as broken. A
    // total of 10000 with a receive time-out of 3000 gives 3; a total below one receive time-out
    // gives 0, which is raised to 1.
    const uint32_t limit = GetGlobalCtrl()->GetTimeOutDependsOnNetwork() / recvTimeOut;
    m_timeoutLimit.store(limit == 0 ? 1 : limit);
    NETSDK_TRY(LinkToDVR(recvTimeOut));
    // The link is already open at this point, so it is closed again before the error goes back.
    if (m_localAudio != 0) {
        SDK_LOG_ERR("Voicetalk [%d] Open audio failed!", m_slot);
        m_link.Close();
        return Fail(NET_DVR_ERR_LOCAL_AUDIO);
    }
    m_sendThread =
        QPR_Thread_Create(&CVoiceTalkSession::SendAudioThreadEntry, this, kSendThreadStack, 0);
    if (m_sendThread == QPR_INVALID_HANDLE) {
        m_link.Close();
        SDK_LOG_ERR("Voicetalk [%d] Send audio thread create failed[syserr: %d]!", m_slot,
                    QPR_GetSystemLastError());
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    // The result is remembered so that SessionStop lowers the user's link count only if it was
    // raised here.
    m_linkCounted =
        GetUserCtrl()->IncreaseLongLinkNumByUIDType(UID_LINK_VOICETALK, m_userID.load()).ok();
    return kOk;
}

// ------------------------------------------------------------------ sending

Result CVoiceTalkSession::SendAudioData(const char* audio, uint32_t length) {
    if (audio == nullptr || length > kMaxAudioLen) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // One packet per device frame, so that the send thread, which takes
    // packets of the device's size, never meets a packet of another size.
    const uint32_t frame = FrameSizeOf(m_audioType.load());
    // With a 160-byte frame, 320 bytes become two packets and 240 are refused; with an 80-byte
    // frame, 240 bytes become three packets.
    if (length % frame != 0) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // An empty call succeeds without waking the send thread, but a null pointer has been refused
    // before this.
    if (length == 0) {
        return kOk;
    }
    {
        std::lock_guard<std::mutex> g(m_sendMutex);
        // The buffer is missing before InitSession and after FreeBuffers, so late audio gets a
        // call-order error instead of touching freed memory.
        if (m_packetBuf == nullptr) {
            return Fail(NET_DVR_ERR_CALL_ORDER);
        }
        for (uint32_t at = 0; at < length; at += frame) {
            std::memset(m_packetBuf, 0, kPacketBufLen);
            // Each packet is a four-byte mark followed by one frame, which makes 164 or 84 bytes.
            PutBE32(m_packetBuf, kPacketMark);
            std::memcpy(m_packetBuf + kPacketHeadLen, audio + at, frame);
            m_lastPacketLen = frame + kPacketHeadLen;
            m_ring.Write(m_packetBuf, m_lastPacketLen);
        }
    }
    // The signal is raised after the packets are queued. Raised earlier, it could be used up by
    // the thread on an empty ring, and the audio would wait for the next call.
    m_pending.store(1);
    return kOk;
}

Result CVoiceTalkSession::SetVoiceCommVolume(uint32_t) {
    return Fail(NET_DVR_ERR_NOT_SUPPORTED);
}

Result CVoiceTalkSession::DoSendData() {
    // This has to equal the size SendAudioData queued, or reads would drift off the packet
    // borders.
    const uint32_t packet = FrameSizeOf(m_audioType.load()) + kPacketHeadLen;
    uint8_t buf[kPacketBufLen];
    // Every whole packet queued by now: a call of several frames leaves
    // none behind for a signal that will not come. A wake that finds the
    // ring empty (its packets went out with the previous round) sends
    // nothing.
    for (;;) {
        std::memset(buf, 0, sizeof buf);
        {
            // The lock covers only the copy out of the ring. The send below runs without it, so a
            // slow network does not hold up callers of SendAudioData.
            std::lock_guard<std::mutex> g(m_sendMutex);
            if (!m_ring.Read(buf, packet)) {
                return kOk;
            }
        }
        __DATA_BUF send{buf, packet};
        NETSDK_TRY(
            SendContentWithoutRecv(m_link.Load(), &send, GetGlobalCtrl()->GetDefaultRecvTimeOut()));
        // The stop flag is looked at after every packet, so a long queue cannot delay the end of
        // the thread. What is still queued then is not sent.
        if (m_threadStop.load() != 0) {
            return kOk;
        }
    }
}

// The argument is the session itself, which must outlive the thread; SessionStop waits for that.
void* CVoiceTalkSession::SendAudioThreadEntry(void* arg) {
    static_cast<CVoiceTalkSession*>(arg)->SendAudioThread();
    return nullptr;
}

void CVoiceTalkSession::SendAudioThread() {
    const int slot = m_slot;
    SDK_LOG_INF("Voicetalk [%d] Send audio data thread start!", slot);
    while (m_threadStop.load() == 0) {
        // The signal is cleared before the ring is emptied, so audio queued during the sending
        // raises it again and gets another round. Without a signal the thread polls every 5 ms.
        if (m_pending.exchange(0) == 0) {
            QPR_Sleep(kSendIdleMs);
            continue;
        }
        if (!DoSendData().ok()) {
            // A send that fails while the session is stopping is expected, so it is neither logged
            // nor marked as a broken link.
            if (m_stopping.load() == 0) {
                SDK_LOG_ERR("Voicetalk [%d] Send audio data error!", slot);
                m_linkGood.store(0);
            }
            break;
        }
    }
    // This is reached after a failed send and also when the receive callback gave up, as that
    // clears m_linkGood and sets m_threadStop. A normal stop leaves the flag alone and raises no
    // exception.
    if (m_linkGood.load() == 0) {
        // The link is closed before the exception goes out: a caller that
        // reacts to it finds the session broken, not still sending.
        m_link.Close();
        if (m_stopping.load() == 0) {
            RaiseException(EXCEPTION_VOICETALK, m_userID.load(), slot);
        }
    }
    SDK_LOG_INF("Voicetalk [%d] Send audio data thread exit!", slot);
}

// ------------------------------------------------------------------ receiving

void CVoiceTalkSession::ProcessRecvData(const uint8_t* frame, uint32_t length) {
    if (m_localAudio != 0) {
        return;
    }
    // The link command decides the frame head: 8 bytes with a type word on a V30 link, otherwise
    // 4.
    const bool typed = m_linkCommand == PROTO_CMD_VOICETALK_V30;
    const uint32_t head = typed ? kFrameHeadLenV30 : kFrameHeadLen;
    // This check protects both the comparison of the type word and the later length - head, which
    // would wrap on a shorter frame.
    if (frame == nullptr || length < head) {
        SDK_LOG_DBG("Voicetalk [%d] frame of %u bytes is shorter than its head!", m_slot, length);
        return;
    }
    if (typed && std::memcmp(frame + kFrameHeadLen, kDroppedFrameType, 4) == 0) {
        return;
    }
    const CallBackSlot& cb = m_callback[0].callback != nullptr ? m_callback[0] : m_callback[1];
    if (cb.callback == nullptr) {
        return;
    }
    // The callback gets a pointer into the received frame past its head, and no copy is made. The
    // cast only fits the callback's parameter type.
    char* audio = reinterpret_cast<char*>(const_cast<uint8_t*>(frame + head));
    const uint32_t n = length - head;
    const uint32_t type = m_audioType.load();
    // A rest of 400 bytes gives two calls of 160 bytes and leaves 80 undelivered. Other types go
    // out in one call of whatever length came.
    if (type == 1 || type == 2) {
        // Whole 160-byte pieces; a shorter rest is dropped.
        for (uint32_t at = 0; at + kG711Frame <= n; at += kG711Frame) {
            cb.callback(m_slot, audio + at, kG711Frame, 1, cb.user);
        }
    } else if (n != 0) {
        cb.callback(m_slot, audio, n, 1, cb.user);
    }
}

// The answer is 0 after data and after a time-out below the limit, and -1 when the session is
// stopping, the limit is reached or the link reports something else.
int CVoiceTalkSession::RecvDataCallBack(void* ctx, const void* data, uint32_t length,
                                        uint32_t status) {
    auto* self = static_cast<CVoiceTalkSession*>(ctx);
    if (self == nullptr || self->m_stopping.load() != 0) {
        return -1;
    }
    const int slot = self->m_slot;
    switch (status) {
        case RECV_STATUS_DATA:
            // A link that delivers is not silent: the limit counts time-outs
            // in a row.
            self->m_timeoutCount.store(0);
            // Missing data is passed with length 0, so ProcessRecvData rejects it as too short.
            self->ProcessRecvData(static_cast<const uint8_t*>(data), data != nullptr ? length : 0);
            return 0;
        case RECV_STATUS_TIMEOUT: {
            // fetch_add returns the old count, so 1 is added to include this time-out. With a
            // limit of 3 the first two are tolerated and the third breaks the link.
            const uint32_t n = self->m_timeoutCount.fetch_add(1) + 1;
            SDK_LOG_DBG("Voicetalk [%d] Recv audio data time out:%d\n", slot, static_cast<int>(n));
            if (n < self->m_timeoutLimit.load()) {
                return 0;
            }
            // The link is marked broken before the thread is told to stop. In the other order the
            // send thread could leave its loop, still see a good link and exit without closing it
            // or raising the exception.
            self->m_linkGood.store(0);
            const int link = self->m_link.Load();
            if (link != -1) {
                CommandEnlargeBufferSize(link, 2, 0).Ignore();
            }
            self->m_threadStop.store(1);
            return -1;
        }
        default:
            // The same order as above holds here: the broken mark first, then the stop flag.
            self->m_linkGood.store(0);
            self->m_threadStop.store(1);
            SDK_LOG_ERR("Voicetalk [%d] Recv audio data error!", slot);
            return -1;
    }
}

// ------------------------------------------------------------------ stop

void CVoiceTalkSession::SessionStop() {
    // This flag goes up first, so that failures caused by the stop itself are not reported as
    // exceptions and the receive callback turns away further deliveries.
    m_stopping.store(1);
    // A blocked receive returns (the send thread cannot retire the link ID
    // meanwhile).
    m_link.WithLink([](int link) {
        if (link != -1) {
            StopLinkInConnection(link).Ignore();
        }
    });
    // The handle is invalid if StartTalk never got as far as the thread, or after an earlier stop.
    // The wait means this method must not run on the send thread, which would then wait for
    // itself.
    if (m_sendThread != QPR_INVALID_HANDLE) {
        m_threadStop.store(1);
        QPR_Thread_Wait(m_sendThread);
        m_sendThread = QPR_INVALID_HANDLE;
    }
    // The link is closed only after the thread has ended, so no send is still using it.
    m_link.Close();
    // Clearing the flag keeps a second stop from lowering the count twice.
    if (m_linkCounted) {
        GetUserCtrl()->DecreaseLongLinkNumByUIDType(UID_LINK_VOICETALK, m_userID.load()).Ignore();
        m_linkCounted = false;
    }
}

void CVoiceTalkSession::SessionFini() {
    FreeBuffers();
}

}  // namespace netsdk
