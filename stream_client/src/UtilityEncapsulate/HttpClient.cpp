/*
 * Opens the two HTTP/1.0 channels that carry RTSP over HTTP. A cookie made once from a random UUID
 * goes into both the GET and the POST request, which ties the two connections together. The GET
 * side waits for a reply head and has its status line parsed into m_status, while the POST side
 * ends once the request is written. Both build their text in the same m_request buffer, so one
 * object cannot run the two at the same time.
 */
#include "UtilityEncapsulate/HttpClient.h"

#include <cstdio>
#include <cstring>

#include "UtilityEncapsulate/StcCommon.h"

namespace stc {

namespace {

// Every header line here ends with its own CRLF, so the bare CRLF in the request format adds the
// blank line that closes the head.
constexpr char kGetFixedHeader[] =
    "Accept: application/x-rtsp-tunnelled\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n";
constexpr char kPostFixedHeader[] =
    "Content-Type: application/x-rtsp-tunnelled\r\nPragma: no-cache\r\nCache-Control: "
    "no-cache\r\nContent-Length: 32767\r\nExpires: Sun, 9 Jan 1972 00:00:00 GMT\r\n";
constexpr uint32_t kHeadWaitMs = 10000;
// A stop is looked at this often while the head is awaited.
constexpr uint32_t kWakeMs = 50;
constexpr int32_t kSendTimeOutMs = 3000;

}  // namespace

bool MakeSessionCookie(char (&out)[33]) {
    uint8_t u[16] = {};
    if (QPR_GetUUID(u) != 0) {
        return false;
    }
    // The bytes are joined high byte first, so the digits follow the byte order: 12 34 56 78
    // prints as 12345678. Groups of 8, 4, 4 and 16 digits plus the terminator fill the 33
    // characters.
    const unsigned w =
        (unsigned{u[0]} << 24) | (unsigned{u[1]} << 16) | (unsigned{u[2]} << 8) | u[3];
    const unsigned s1 = (unsigned{u[4]} << 8) | u[5];
    const unsigned s2 = (unsigned{u[6]} << 8) | u[7];
    std::snprintf(out, sizeof out, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", w, s1, s2, u[8],
                  u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    return true;
}

// For "HTTP/1.0 200 OK" this stores version "HTTP/1.0", status 200 and reason "OK". On a false
// return the status stays 0, as out is reset first.
bool ParseHttpStatusLine(const char* head, size_t len, HttpStatusLine* out) {
    *out = HttpStatusLine{};
    size_t i = 0;
    while (i < len && (head[i] == '\t' || head[i] == ' ' || head[i] == '\r' || head[i] == '\n')) {
        ++i;
    }
    size_t eol = i;
    while (eol < len && head[eol] != '\r' && head[eol] != '\n') {
        ++eol;
    }
    const char* sp1 = FindChar(head + i, eol - i, ' ');
    if (sp1 == nullptr) {
        return false;
    }
    const size_t vlen = static_cast<size_t>(sp1 - (head + i));
    // CopyText refuses text that does not fit, so the length is cut to 31 characters beforehand;
    // the reason is cut the same way.
    CopyText(out->version, sizeof out->version, head + i,
             vlen < sizeof out->version ? vlen : sizeof out->version - 1);
    const char* code = sp1 + 1;
    if (static_cast<size_t>(head + eol - code) < 3) {
        return false;
    }
    if (code[0] >= '4') {
        return false;
    }
    const char* sp2 = FindChar(code, static_cast<size_t>(head + eol - code), ' ');
    if (sp2 == nullptr) {
        return false;
    }
    char digits[4] = {code[0], code[1], code[2], '\0'};
    out->status = LeadingInt(digits);
    const size_t rlen = static_cast<size_t>(head + eol - (sp2 + 1));
    CopyText(out->reason, sizeof out->reason, sp2 + 1,
             rlen < sizeof out->reason ? rlen : sizeof out->reason - 1);
    return true;
}

bool SendAll(int32_t sock, const char* data, size_t len) {
    return QPR_Sendn(sock, data, static_cast<int32_t>(len), kSendTimeOutMs) ==
           static_cast<int32_t>(len);
}

int CHttpClient::SendGetRequest(const char* path, const char* agent, const char* cookie,
                                int32_t sock, const CStopFlag* stop) {
    const int n =
        std::snprintf(m_request, sizeof m_request,
                      "GET %s HTTP/1.0\r\nUser-Agent: %s\r\nx-sessioncookie: %s\r\n%s\r\n", path,
                      agent, cookie, kGetFixedHeader);
    // snprintf returns the length the full text needs, so a value of 1024 or more means a cut
    // request, which must not be sent.
    if (n < 0 || static_cast<size_t>(n) >= sizeof m_request ||
        !SendAll(sock, m_request, static_cast<size_t>(n))) {
        return -1;
    }
    size_t got = 0;
    const uint32_t begin = QPR_GetTimeTick();
    const uint32_t deadline = QPR_Clock_Span(kHeadWaitMs);
    for (;;) {
        int w = 0;
        // Waits in slices of at most 50 ms so that a stop is noticed. A passed deadline, a stop or
        // a full buffer all leave w at 0 and end in the failure below.
        while (w == 0 && got < sizeof m_head - 1) {
            const uint32_t spent = Elapsed(begin);
            if (spent >= deadline || (stop != nullptr && stop->IsSet())) {
                break;
            }
            const uint32_t left = deadline - spent;
            w = WaitSocket(sock, false, left < kWakeMs ? left : kWakeMs);
        }
        if (w != 1) {
            WriteLog(RTSP_LOG_FAILURE, "Recv GET response failed!");
            return -1;
        }
        const int32_t r =
            QPR_Recv(sock, m_head + got, static_cast<int32_t>(sizeof m_head - 1 - got));
        if (r <= 0) {
            WriteLog(RTSP_LOG_FAILURE, "Recv GET response failed!");
            return -1;
        }
        got += static_cast<size_t>(r);
        m_head[got] = '\0';
        // The whole head is searched after each read, because the blank line may arrive split over
        // two reads.
        if (std::strstr(m_head, "\r\n\r\n") != nullptr || std::strstr(m_head, "\n\n") != nullptr) {
            break;
        }
    }
    if (!ParseHttpStatusLine(m_head, got, &m_status)) {
        WriteLog(RTSP_LOG_FAILURE, "Parse GET response failed!");
        return -1;
    }
    return 0;
}

int CHttpClient::SendPostRequest(const char* path, const char* agent, const char* cookie,
                                 int32_t sock) {
    const int n =
        std::snprintf(m_request, sizeof m_request,
                      "POST %s HTTP/1.0\r\nUser-Agent: %s\r\nx-sessioncookie: %s\r\n%s\r\n", path,
                      agent, cookie, kPostFixedHeader);
    if (n < 0 || static_cast<size_t>(n) >= sizeof m_request ||
        !SendAll(sock, m_request, static_cast<size_t>(n))) {
        return -1;
    }
    return 0;
}

}  // namespace stc
