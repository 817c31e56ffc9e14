// Stream transport client: a small RTSP 1.0 client (RFC 2326) that receives a
// device's RTP packets over interleaved TCP, a separate TCP connection per
// track, UDP, multicast or an HTTP tunnel and hands them to a callback.
//
// Calling order: ZodedeRodadUviviv_SetWriteLogFun (optional, any time) ->
// ZodedeRodadUviviv_InitLib -> per session ZodedeRodadUviviv_CreateSession ->
// ZodedeRodadUviviv_SetDeviceServer (optional) -> ZodedeRodadUviviv_Start ->
// ... -> ZodedeRodadUviviv_Stop -> ZodedeRodadUviviv_DestroySession ->
// ZodedeRodadUviviv_FiniLib.
//
// Every function returns 0 (or a session handle) for success and -1 or a
// step code for failure; the reason stays in the calling thread's last error
// (ZodedeRodadUviviv_GetLastErrorByTls, StreamTransError). Every function is
// a noexcept barrier.
#ifndef ZODEDERODADUVIVIV_H
#define ZODEDERODADUVIVIV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define STREAM_TRANS_NOEXCEPT noexcept
extern "C" {
#else
#define STREAM_TRANS_NOEXCEPT
#endif

// Sessions the library holds at once; handles are 0 to 511.
#define STREAM_TRANS_MAX_SESSIONS 512

// Transport of ZodedeRodadUviviv_Start.
typedef enum StreamTransTransport {
    STREAM_TRANS_RTP_INTERLEAVED = 0,  // RTP interleaved in the RTSP connection
    STREAM_TRANS_RTP_TCP = 1,          // RTP over a separate TCP connection per track
    STREAM_TRANS_RTP_UDP = 2,          // RTP over UDP unicast
    STREAM_TRANS_RTP_MULTICAST = 3,    // RTP over UDP multicast
    STREAM_TRANS_RTP_HTTP_TUNNEL = 4   // RTSP and RTP tunnelled in HTTP
} StreamTransTransport;

// Data type of StreamTransDataFunc.
typedef enum StreamTransDataType {
    STREAM_TRANS_DATA_VIDEO = 0,
    STREAM_TRANS_DATA_AUDIO = 1
} StreamTransDataType;

// Message codes of StreamTransMsgFunc; p1 to p4 are 0 unless stated.
typedef enum StreamTransMsgCode {
    // DESCRIBE answered with 200 and its SDP read: p1 points at the
    // StreamTransSdpInfo record, p2 at the session's URL text. A non-zero
    // answer fails the DESCRIBE step.
    STREAM_TRANS_MSG_DESCRIBE = 1,
    // SETUP answered with 200 and the track's RTP receiver running
    // (transports 1 to 3): p1 points at the text of the reply's Transport
    // "ssrc" parameter, or is 0. A non-zero answer fails the SETUP step.
    STREAM_TRANS_MSG_SETUP = 11,
    // PLAY answered with 200. A non-zero answer fails the PLAY step.
    STREAM_TRANS_MSG_PLAY = 21,
    // A keep-alive was answered (by a standard server: with a 2xx status).
    STREAM_TRANS_MSG_KEEPALIVE = 61,
    // The server is taken for gone: the keep-alive is lost (a third one is
    // due while the two before it are unanswered), an RTP socket failed its
    // wait 11 times in a row, the RTSP connection (or a track's TCP
    // connection) ended while playing, or no RTP packet came for 10 s while
    // playing (once per silence).
    STREAM_TRANS_MSG_KEEPALIVE_LOST = 62,
    // The session's network part is being released.
    STREAM_TRANS_MSG_RELEASE = 91,
    // A keep-alive reply carried "Connection: close".
    STREAM_TRANS_MSG_CONNECTION_CLOSE = 100
} StreamTransMsgCode;

// The calling thread's last error.
typedef enum StreamTransError {
    STREAM_TRANS_OK = 0,
    STREAM_TRANS_ERR_ARGUMENT = 1,    // bad argument or unreadable URL
    STREAM_TRANS_ERR_RESOURCE = 2,    // memory, object or network set-up
    STREAM_TRANS_ERR_SOCKET = 8,      // socket creation failed
    STREAM_TRANS_ERR_CONNECT = 9,     // connect failed
    STREAM_TRANS_ERR_HTTP_GET = 10,   // HTTP tunnel GET channel failed
    STREAM_TRANS_ERR_HTTP_POST = 11,  // HTTP tunnel POST channel failed
    STREAM_TRANS_ERR_NOT_INIT = 13,   // library not initialised
    STREAM_TRANS_ERR_HANDLE = 14,     // session handle 512 or above
    STREAM_TRANS_ERR_SEND_TIMEOUT = 100001,
    STREAM_TRANS_ERR_NOT_WRITABLE = 100002,
    STREAM_TRANS_ERR_NO_MEDIA = 100004,
    STREAM_TRANS_ERR_RECV = 100005,
    STREAM_TRANS_ERR_STATUS = 100006,
    STREAM_TRANS_ERR_UNAUTHORIZED = 100401,
    STREAM_TRANS_ERR_STOPPED = 100406,
    // A step failed; a cause 100001 to 100006 recorded just before it is
    // added (100410 + 5 = 100415: DESCRIBE failed, receive failed).
    STREAM_TRANS_ERR_DESCRIBE = 100410,
    STREAM_TRANS_ERR_SETUP = 100420,
    STREAM_TRANS_ERR_PLAY = 100430
} StreamTransError;

// Level of a log line.
typedef enum rtsp_log_level {
    RTSP_LOG_FAILURE = 1,
    RTSP_LOG_TRACE = 2,
    RTSP_LOG_VERSION = 3
} rtsp_log_level;

// What message 1 hands over: the stream description read from the SDP.
typedef struct StreamTransSdpInfo {
    float fRangeStart;  // the two numbers of the "t=" line, -1 until read
    float fRangeEnd;
    char szMediaHeader[257];  // the media header in text form (80 hex digits);
                              // empty from a standard server
    char szHeaderPrefix[65];  // text before the ',' of the header attribute, or empty
} StreamTransSdpInfo;

#ifdef __cplusplus
static_assert(offsetof(StreamTransSdpInfo, fRangeEnd) == 4, "range end second");
static_assert(offsetof(StreamTransSdpInfo, szMediaHeader) == 8, "media header text at 8");
static_assert(offsetof(StreamTransSdpInfo, szHeaderPrefix) == 265, "prefix after the text");
#endif

// (session handle, message code, p1, p2, p3, p4). Runs on library threads:
// 1, 11 and 21 on the thread calling Start; 61, 62 and 100 on the session's
// keep-alive thread (62 also on an RTP receive thread); 91 on the thread that
// stops or destroys. It must not stop or destroy its own session.
typedef int (*StreamTransMsgFunc)(int32_t nHandle, int32_t nMsgCode, long p1, long p2, long p3,
                                  long p4);
// (session handle, user data, data type, one RTP packet, its length), on a
// receive thread, with no library lock held. The result is not used.
typedef int (*StreamTransDataFunc)(int32_t nHandle, long lUser, int32_t nDataType, char* pData,
                                   int32_t nLen);
// (level, text): every library log line, prefixed "StreamTranClient---".
typedef int (*StreamTransWriteLogFunc)(int32_t nLevel, const char* pText);

// Installs the log sink; 0, -1 for null.
int ZodedeRodadUviviv_SetWriteLogFun(StreamTransWriteLogFunc pFunc) STREAM_TRANS_NOEXCEPT;
// 0 / -1; a second call only logs the version and gives 0.
int ZodedeRodadUviviv_InitLib(void) STREAM_TRANS_NOEXCEPT;
// Stops and destroys every session and releases the library; 0.
int ZodedeRodadUviviv_FiniLib(void) STREAM_TRANS_NOEXCEPT;
// A session handle 0 to 511, or -1.
int ZodedeRodadUviviv_CreateSession(StreamTransMsgFunc pMsgFunc, StreamTransDataFunc pDataFunc,
                                    long lUser) STREAM_TRANS_NOEXCEPT;
// Says what the session's server is, for its next Start: nDevice 1, a
// device of the private protocol, whose dialect expects the credentials as
// Basic in the opening DESCRIBE and in every request after it; 0 (the
// default of a new session), any RTSP server, which gets no credentials
// until a 401 asks for them (RFC 2326, RFC 7826) and then only in the
// scheme it asks for (Basic, or Digest where offered). 0; -1 (library not
// initialised, handle 512 or above, no session).
int ZodedeRodadUviviv_SetDeviceServer(int32_t nHandle, int32_t nDevice) STREAM_TRANS_NOEXCEPT;
// Runs DESCRIBE, SETUP and PLAY: 0 when the session plays; -1 or a step code
// (10 + r DESCRIBE, 18 stopped before it, 20 + r SETUP, 28 stopped after
// DESCRIBE, 30 + r PLAY, 38 stopped before it, 7 no client port). The
// credentials are the Base64 text of "user:password", or null (for a
// device: the start fails). A device (ZodedeRodadUviviv_SetDeviceServer)
// gets them as Basic from the first DESCRIBE on; any other server only as
// its 401 asks (Basic or Digest), also when its description shows the
// device's dialect.
int ZodedeRodadUviviv_Start(int32_t nHandle, const char* pUrl, const char* pUserAgent,
                            int32_t nTransport, const char* pAuth) STREAM_TRANS_NOEXCEPT;
// Sends TEARDOWN and releases the session's network part: 0 when a playing
// session was torn down, -1 otherwise. Safe to call from another thread
// while Start runs: it wakes the start's waits, and Start gives up at once.
int ZodedeRodadUviviv_Stop(int32_t nHandle) STREAM_TRANS_NOEXCEPT;
// Releases what the session holds and frees its handle; 0, -1 for a handle
// without a session.
int ZodedeRodadUviviv_DestroySession(int32_t nHandle) STREAM_TRANS_NOEXCEPT;
// The calling thread's last error; -1 before initialisation.
int ZodedeRodadUviviv_GetLastErrorByTls(void) STREAM_TRANS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
