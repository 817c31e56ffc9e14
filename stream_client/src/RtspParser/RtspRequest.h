// The texts of the RTSP 1.0 requests a session sends. The spacing after the
// colons differs between requests on purpose: devices compare it.
#ifndef STC_RTSPREQUEST_H
#define STC_RTSPREQUEST_H

#include <cstddef>
#include <cstdint>

namespace stc {

constexpr size_t kRequestBufSize = 3072;

// Each builder writes the request with its terminating empty line into out
// (size bytes, zero-terminated) and gives its length, or -1 when it does not
// fit.
[[nodiscard]] int BuildDescribe(char* out, size_t size, const char* url, uint32_t cseq,
                                const char* auth, const char* agent, bool firstForm);
// transport 0 and 4: interleaved channels (0-1 video, 2-3 audio); 1 and 2:
// client_port p-(p+1); 3: multicast.
[[nodiscard]] int BuildSetup(char* out, size_t size, const char* trackUrl, uint32_t cseq,
                             const char* auth, int32_t transport, bool audio, uint16_t clientPort,
                             const char* agent);
[[nodiscard]] int BuildPlay(char* out, size_t size, const char* url, uint32_t cseq,
                            const char* auth, const char* session, float from, float to,
                            const char* agent);
[[nodiscard]] int BuildHeartbeat(char* out, size_t size, const char* url, uint32_t cseq,
                                 const char* auth, const char* session, const char* agent);
[[nodiscard]] int BuildOptions(char* out, size_t size, uint32_t cseq, const char* auth,
                               const char* agent);
[[nodiscard]] int BuildTeardown(char* out, size_t size, const char* url, uint32_t cseq,
                                const char* auth, const char* session, const char* agent);

// A request to a standard server (RFC 2326): the request line, "CSeq: n",
// the header lines given (each ending in "\r\n"; the Authorization line
// among them, or none), "User-Agent: agent" and the empty line.
[[nodiscard]] int BuildStandard(char* out, size_t size, const char* method, const char* uri,
                                uint32_t cseq, const char* lines, const char* agent);

}  // namespace stc

#endif
