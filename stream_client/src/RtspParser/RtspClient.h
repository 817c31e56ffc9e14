// The RTSP engine of a session: owns the RTSP connection (for the HTTP
// tunnel: the GET connection it receives on and the POST connection it sends
// on), sends one request at a time and waits for its reply, turns replies
// into messages to the session's user, runs the keep-alive thread and, on
// transports 0 and 4, the interleaved receive thread, and creates the RTP
// receivers of the other transports.
//
// Locks, outermost first: the request mutex (one whole exchange; taken by
// the starting thread and the keep-alive thread) -> the middle-buffer lock
// (where the interleaved thread leaves the replies it cut out).
#ifndef STC_RTSPCLIENT_H
#define STC_RTSPCLIENT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "RTPParser/RtpClient.h"
#include "RTPParser/SdpParameterSets.h"
#include "RtspParser/InterleavedScanner.h"
#include "RtspParser/RtspAuth.h"
#include "RtspParser/RtspRequest.h"
#include "RtspParser/RtspResponseParser.h"
#include "RtspParser/SdpParser.h"
#include "UtilityEncapsulate/StcCommon.h"
#include "UtilityEncapsulate/StcResult.h"
#include <stc/ZodedeRodadUviviv.h>

namespace stc {

// Kind of the request in flight.
enum RtspRequestKind : int32_t {
    kReqDescribe = 0,
    kReqSetup = 1,
    kReqPlay = 2,
    kReqTeardown = 4,
    kReqOptions = 5,
    kReqHeartbeat = 6,
    kReqGetParameter = 7,  // a standard server's keep-alive
};

// Which RTSP the server speaks, known from its description: the device's
// dialect (the texts and keep-alive of its own), or a standard server's.
enum RtspDialect : int32_t {
    kDialectUnknown = 0,  // before the description: the device's first forms
    kDialectDevice = 1,
    kDialectStandard = 2,
};

// Results of processing a reply (besides the exchange results 0 and 6).
constexpr int kReplyFailed = -1;
constexpr int kReplyIncomplete = -2;
constexpr int kReplyStale = -3;

struct EngineParams {
    int32_t handle = -1;
    int32_t rtspSock = -1;  // transport 4: the GET connection
    int32_t postSock = -1;  // transport 4 only
    StreamTransMsgFunc msg = nullptr;
    StreamTransDataFunc data = nullptr;
    long user = 0;
    int32_t transport = 0;
    const char* agent = nullptr;
    const char* url = nullptr;
    uint16_t port = 0;
    const char* host = nullptr;
    int32_t family = QPR_AF_INET;
    // The session's stop mark (set by ZodedeRodadUviviv_Stop from another
    // thread): every wait of the start gives up when it is set.
    const CStopFlag* sessionStop = nullptr;
};

class CRtspClient : private CInterleavedScanner::Sink {
public:
    static constexpr size_t kMaxUrl = 512;
    static constexpr size_t kMaxAuth = 512;
    static constexpr size_t kMaxAgent = 256;
    static constexpr size_t kMaxSessionId = 255;
    static constexpr size_t kEncodeBufSize = 4101;

    CRtspClient() = default;
    ~CRtspClient() override;
    CRtspClient(const CRtspClient&) = delete;
    CRtspClient& operator=(const CRtspClient&) = delete;

    // Takes the sockets (they are closed by Release, or by the caller when
    // Init fails) and starts the threads; 0 / -1 (error 11 when the tunnel's
    // encoding buffer cannot be had).
    Result<int> Init(const EngineParams& p);
    // Message 91, receivers stopped, threads joined, sockets closed.
    void Release();

    // Exchange results (0 success, 1 send time-out, -1, 4 no media, 5
    // receive failed, 6 error status, ...) with the cause they leave
    // (100001 to 100006, 100401; 0 when a 401 was answered).
    // The device's DESCRIBE forms: the first carries the credentials as
    // Basic before any challenge (only for a caller that says the server is
    // a device), the second answers the device's 401.
    Result<int> Describe(const char* auth, bool firstForm);
    // DESCRIBE of any other server: no credentials until its 401 asks for
    // them, then once in the scheme it asks for (Basic or Digest).
    Result<int> DescribeAsked(const char* auth);
    // DESCRIBE answering the Digest challenge of the 401 before.
    Result<int> DescribeDigest();
    // The receiver of the track is prepared before its SETUP (transports 1
    // and 2: its socket is bound to the client port); kSetupPortBusy when
    // that port cannot be bound (another program took it), so that the
    // caller takes the next pair.
    Result<int> Setup(bool audio, uint16_t clientPort);
    Result<int> Play();
    Result<int> Teardown();
    Result<int> KeepAlive();

    static constexpr int kSetupPortBusy = -100;

    bool HasVideo() const { return m_sdp.videoControl[0] != '\0'; }
    bool HasAudio() const { return m_sdp.audioControl[0] != '\0'; }
    float AppVersion() const { return m_sdp.appVersion; }
    // The last DESCRIBE was answered 200 with a description that did not
    // read: no other DESCRIBE form can mend that.
    bool DescriptionUnreadable() const { return m_sdpUnreadable; }
    // The last DESCRIBE was answered 401 offering Digest, and the credentials
    // can answer it. A keep-alive's reply in between changes nothing.
    bool DigestOffered() const;
    int32_t Dialect() const { return m_dialect.load(); }

private:
    template <typename Build>
    Result<int> Exchange(int32_t kind, Build&& build);
    // Separate connections: drops what came while no request was outstanding.
    void DropUnasked();
    Result<int> RecvReply(int32_t kind);
    Result<int> RecvSeparate(int32_t kind);
    Result<int> RecvInterleaved(int32_t kind);
    // Processes the replies at the start of buf: one of the results above;
    // a stale reply is removed and the rest processed.
    Result<int> ProcessBuffer(int32_t kind, char* buf, size_t* len);
    Result<int> ProcessReply(int32_t kind, size_t* whole);
    // A standard server's request: the Authorization line it asked for,
    // then the lines given; answers one new challenge of a 401 once.
    Result<int> StandardExchange(int32_t kind, const char* method, const char* uri,
                                 const char* lines);
    // Writes the Authorization line of a standard request ("" when the
    // server asked for none); false when it cannot be made.
    [[nodiscard]] bool AuthLine(const char* method, const char* uri, char* out, size_t size);
    // Takes up the challenge of the 401 just read; true when the request
    // is worth sending again with it.
    [[nodiscard]] bool TakeChallenge();
    bool Standard() const { return m_dialect.load() == kDialectStandard; }
    // The credentials of the device's request forms: none for a server
    // that was never said to be a device and never asked for Basic.
    const char* DeviceAuth() const { return m_preemptive || m_basicAsked ? m_auth : ""; }
    Result<int> OnDescribeOk();
    [[nodiscard]] int OnSetupOk();
    void OnKeepAliveAnswered();
    // True once the session is stopping (the session's mark or the engine's).
    bool Stopping() const;
    // The RTSP connection ended (end of file or reset): message 62 once, and
    // the waiting request gives up.
    void ConnectionLost();
    // Keep-alive thread: a connection only read by requests (transports 1
    // to 3) is looked at between them; RTP silence while playing.
    void WatchConnection();
    void WatchSilence();
    uint32_t KeepAlivePeriod(uint32_t partMs) const;
    [[nodiscard]] int PrepareReceiver(uint16_t clientPort);
    int Message(int32_t code, long p1 = 0, long p2 = 0);
    void StartThreadsFailed();

    static void* KeepAliveProc(void* arg);
    static void* RecvProc(void* arg);
    void KeepAliveLoop();
    void RecvLoop();
    void OnPacket(int32_t type, char* data, int32_t len) override;
    void OnReply(const char* text, size_t len) override;
    void Deliver(int32_t type, char* data, int32_t len);
    static void DeliverVideo(void* self, char* data, int32_t len);
    void DeliverHeld();

    // Request data.
    char m_url[kMaxUrl + 1] = {};
    char m_auth[kMaxAuth + 1] = {};
    char m_agent[kMaxAgent + 1] = {};
    char m_session[kMaxSessionId + 1] = "0";
    uint32_t m_cseq = 0;
    SdpResult m_sdp;
    // The description's parameter sets, put in front of the video track's
    // first key picture (the interleaved thread, or the video receiver's).
    CSdpParameterSets m_videoSets;

    int32_t m_rtspSock = -1;
    int32_t m_postSock = -1;
    char m_host[64] = {};
    uint16_t m_port = 0;
    int32_t m_family = QPR_AF_INET;
    int32_t m_transport = 0;
    int32_t m_handle = -1;
    StreamTransMsgFunc m_msg = nullptr;
    StreamTransDataFunc m_data = nullptr;
    long m_user = 0;
    bool m_initialised = false;

    std::atomic<int32_t> m_kind{kReqDescribe};
    CStopFlag m_stop;
    const CStopFlag* m_sessionStop = nullptr;
    uint32_t m_unanswered = 0;

    // What the description and the replies told of the server.
    std::atomic<int32_t> m_dialect{kDialectUnknown};
    bool m_sdpUnreadable = false;
    bool m_got401 = false;  // the reply just read: 401, and what it asked for
    AuthChallenge m_challenge;
    bool m_describe401 = false;  // the same for the last DESCRIBE's reply
    AuthChallenge m_describeChallenge;
    CDigestCredentials m_digest;
    bool m_useDigest = false;
    bool m_basicAsked = false;  // a standard server asked for Basic
    bool m_preemptive = false;  // Basic went before any challenge (a device)
    bool m_haveSession = false;
    std::atomic<uint32_t> m_sessionTimeout{0};  // seconds, 0: none given
    bool m_optionsKeepAlive = false;            // GET_PARAMETER was refused
    int32_t m_lastStatus = 0;

    // A dead server: the connection's end, RTP silence while playing.
    std::atomic<bool> m_connDead{false};
    std::atomic<bool> m_playing{false};
    std::atomic<uint32_t> m_lastPacket{0};  // tick of the last RTP packet
    uint32_t m_silenceReported = 0;
    bool m_silent = false;
    QPR_HANDLE m_keepAliveThread = QPR_INVALID_HANDLE;
    QPR_HANDLE m_recvThread = QPR_INVALID_HANDLE;

    std::unique_ptr<CRtpClient> m_videoRtp;
    std::unique_ptr<CRtpClient> m_audioRtp;
    // The receiver prepared for the SETUP in flight.
    std::unique_ptr<CRtpClient> m_pendingRtp;
    bool m_setupAudio = false;
    uint16_t m_setupClientPort = 0;

    char m_request[kRequestBufSize] = {};
    char m_reply[kRequestBufSize + 1] = {};
    size_t m_replyLen = 0;
    // Replies cut out by the interleaved thread for the waiting request.
    std::mutex m_middleLock;
    std::condition_variable m_middleCond;
    char m_middle[kRequestBufSize] = {};
    size_t m_middleLen = 0;
    // Interleaved packets that came behind the PLAY reply before the start
    // accepted it: handed on once it has, dropped with a failed start.
    // Only the interleaved thread touches them.
    struct HeldPacket {
        int32_t type;
        std::vector<char> data;
    };
    std::vector<HeldPacket> m_held;
    size_t m_heldBytes = 0;

    CRtspResponseParser m_parser;
    mutable std::recursive_mutex m_requestLock;
    std::unique_ptr<char[]> m_encode;
};

}  // namespace stc

#endif
