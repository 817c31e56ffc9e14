/*
 * Builds the texts of RTSP requests from printf templates, with one function per method and a
 * general one for standard servers. Nothing is kept between calls: the caller supplies the
 * sequence number, credentials and session each time. All text is written through Format, whose
 * length or -1 is passed straight back, so a cut request is not reported as a usable one. Strings
 * go in exactly as given, so they must be zero-terminated and hold no line ends of their own.
 */
#include "RtspParser/RtspRequest.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>

#include "UtilityEncapsulate/StcCommon.h"

namespace stc {

namespace {

int Format(char* out, size_t size, const char* format, ...) QPR_PRINTF_LIKE(3, 4);

// vsnprintf gives the length the whole text needs, not what it wrote, so n >= size means the text
// was cut. With size 100, a text of 99 characters fits beside its zero and one of 100 gives -1. On
// failure out becomes an empty string, so no partial request is left behind.
int Format(char* out, size_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(out, size, format, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size > 0) {
            out[0] = '\0';
        }
        return -1;
    }
    return n;
}

// printf's "%f" in the C locale whatever the process's locale is.
void FixedSix(float v, char (&out)[48]) {
    // The longest float fits exactly: a sign, 39 digits, the point and 6 decimals are 47
    // characters. The last byte is held back because to_chars writes no terminating zero.
    const std::to_chars_result r = std::to_chars(out, out + sizeof out - 1, static_cast<double>(v),
                                                 std::chars_format::fixed, 6);
    *r.ptr = '\0';
}

}  // namespace

int BuildDescribe(char* out, size_t size, const char* url, uint32_t cseq, const char* auth,
                  const char* agent, bool firstForm) {
    // In this form auth is only the credentials and "Basic" is written here, even when auth is
    // empty. In the form below auth is the whole header value with its scheme, and the line is
    // left out when auth is null or empty.
    if (firstForm) {
        return Format(out, size,
                      "DESCRIBE %s RTSP/1.0\r\nCSeq:%u\r\nAccept:application/sdp\r\n"
                      "Authorization:Basic %s\r\nUser-Agent:%s\r\n\r\n",
                      url, cseq, auth, agent);
    }
    if (auth != nullptr && auth[0] != '\0') {
        return Format(out, size,
                      "DESCRIBE %s RTSP/1.0\r\nCSeq:%u\r\nAccept:application/sdp\r\n"
                      "Authorization:%s\r\nUser-Agent:%s\r\n\r\n",
                      url, cseq, auth, agent);
    }
    return Format(out, size,
                  "DESCRIBE %s RTSP/1.0\r\nCSeq:%u\r\nAccept:application/sdp\r\n"
                  "User-Agent:%s\r\n\r\n",
                  url, cseq, agent);
}

int BuildSetup(char* out, size_t size, const char* trackUrl, uint32_t cseq, const char* auth,
               int32_t transport, bool audio, uint16_t clientPort, const char* agent) {
    const unsigned ssrc = 0;
    switch (transport) {
        case STREAM_TRANS_RTP_INTERLEAVED:
        case STREAM_TRANS_RTP_HTTP_TUNNEL: {
            // Video takes channels 0-1 and audio 2-3, so both tracks can share one connection
            // without mixing.
            const unsigned ch = audio ? 2 : 0;
            return Format(out, size,
                          "SETUP %s RTSP/1.0\r\nCSeq:%u\r\nAuthorization:Basic %s\r\n"
                          "Transport:RTP/AVP/TCP;unicast;interleaved=%u-%u;ssrc=%u\r\n"
                          "User-Agent:%s\r\n\r\n",
                          trackUrl, cseq, auth, ch, ch + 1, ssrc, agent);
        }
        case STREAM_TRANS_RTP_TCP:
        case STREAM_TRANS_RTP_UDP:
            return Format(out, size,
                          "SETUP %s RTSP/1.0\r\nCSeq:%u\r\nAuthorization:Basic %s\r\n"
                          "Transport:RTP/AVP/%s;unicast;client_port=%u-%u;ssrc=%u\r\n"
                          "User-Agent:%s\r\n\r\n",
                          trackUrl, cseq, auth, transport == STREAM_TRANS_RTP_TCP ? "TCP" : "UDP",
                          unsigned{clientPort}, unsigned{clientPort} + 1, ssrc, agent);
        case STREAM_TRANS_RTP_MULTICAST:
            return Format(out, size,
                          "SETUP %s RTSP/1.0\r\nCSeq:%u\r\nAuthorization:Basic %s\r\n"
                          "Transport:RTP/AVP/UDP;mcast\r\nUser-Agent:%s\r\n\r\n",
                          trackUrl, cseq, auth, agent);
        default:
            // An unknown transport leaves out untouched, unlike a text that does not fit, which
            // empties it.
            return -1;
    }
}

int BuildPlay(char* out, size_t size, const char* url, uint32_t cseq, const char* auth,
              const char* session, float from, float to, const char* agent) {
    char a[48];
    char b[48];
    // Both ends are made into text first because "%f" would follow the process's locale, and a
    // decimal comma would spoil the Range line. From 0 to 10.5 becomes "npt=0.000000-10.500000".
    FixedSix(from, a);
    FixedSix(to, b);
    return Format(out, size,
                  "PLAY %s RTSP/1.0\r\nCSeq:%u\r\nAuthorization:Basic %s\r\nSession:%s\r\n"
                  "Range:npt=%s-%s\r\nUser-Agent:%s\r\n\r\n",
                  url, cseq, auth, session, a, b, agent);
}

int BuildHeartbeat(char* out, size_t size, const char* url, uint32_t cseq, const char* auth,
                   const char* session, const char* agent) {
    return Format(out, size,
                  "HEARTBEAT %s RTSP/1.0\r\nCSeq:%u\r\nAuthorization:Basic %s\r\nSession:%s\r\n"
                  "User-Agent:%s\r\n\r\n",
                  url, cseq, auth, session, agent);
}

int BuildOptions(char* out, size_t size, uint32_t cseq, const char* auth, const char* agent) {
    return Format(out, size,
                  "OPTIONS * RTSP/1.0\r\nCSeq:%u\r\nAuthorization:Basic %s\r\n"
                  "User-Agent: %s\r\n\r\n",
                  cseq, auth, agent);
}

int BuildTeardown(char* out, size_t size, const char* url, uint32_t cseq, const char* auth,
                  const char* session, const char* agent) {
    return Format(out, size,
                  "TEARDOWN %s RTSP/1.0\r\nCSeq: %u\r\nAuthorization:Basic %s\r\nSession:%s\r\n"
                  "User-Agent: %s\r\n\r\n",
                  url, cseq, auth, session, agent);
}

int BuildStandard(char* out, size_t size, const char* method, const char* uri, uint32_t cseq,
                  const char* lines, const char* agent) {
    // lines stands directly before "User-Agent" with no separator, so a last line without its
    // "\r\n" would run into that header. For no extra lines pass an empty string.
    return Format(out, size, "%s %s RTSP/1.0\r\nCSeq: %u\r\n%sUser-Agent: %s\r\n\r\n", method, uri,
                  cseq, lines, agent);
}

}  // namespace stc
