// The two HTTP/1.0 channels of the RTSP-over-HTTP tunnel: a GET connection
// on which the device sends RTSP replies and data, and a POST connection on
// which requests go Base64-encoded. Both carry one session cookie.
#ifndef STC_HTTPCLIENT_H
#define STC_HTTPCLIENT_H

#include <cstddef>
#include <cstdint>

namespace stc {

class CStopFlag;

// 32 upper-case hexadecimal digits of a new random UUID; false when none
// could be made.
[[nodiscard]] bool MakeSessionCookie(char (&out)[33]);

// The status line of an HTTP reply head.
struct HttpStatusLine {
    int32_t status = 0;
    char version[32] = {};
    char reason[128] = {};
};

// Reads the status line at the start of a reply head (leading tabs, spaces
// and line ends skipped): false for a status of 400 and above (first digit
// '4' or more), a line without the second space, or a cut line.
[[nodiscard]] bool ParseHttpStatusLine(const char* head, size_t len, HttpStatusLine* out);

class CHttpClient {
public:
    static constexpr size_t kBufSize = 1024;

    // Sends the GET request and reads its reply head within one deadline
    // (10 s, however the head's bytes are spread out): 0 when the status is
    // below 400; -1, also when `stop` is set meanwhile.
    [[nodiscard]] int SendGetRequest(const char* path, const char* agent, const char* cookie,
                                     int32_t sock, const CStopFlag* stop = nullptr);
    // Sends the POST request (no reply is read): 0 / -1.
    [[nodiscard]] int SendPostRequest(const char* path, const char* agent, const char* cookie,
                                      int32_t sock);

    const HttpStatusLine& Status() const { return m_status; }

private:
    char m_request[kBufSize] = {};
    char m_head[kBufSize] = {};
    HttpStatusLine m_status;
};

// Writes the whole text, waiting for the socket to take more when needed
// (at most 3 s in all): true when all of it went out.
[[nodiscard]] bool SendAll(int32_t sock, const char* data, size_t len);

}  // namespace stc

#endif
