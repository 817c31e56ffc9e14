// libFuzzer target: what a standard server's replies add: the Session
// header's id and timeout, the challenges of a 401 (each WWW-Authenticate
// line of a parsed reply), and the Digest answer built from them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "RtspParser/RtspAuth.h"
#include "RtspParser/RtspResponseParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    char id[256];
    uint32_t timeout = 0;
    if (stc::ReadSessionHeader(text.c_str(), id, sizeof id, &timeout)) {
        volatile size_t n = std::strlen(id);
        (void)n;
    }
    stc::AuthChallenge c;
    stc::ReadAuthChallenge(text.data(), text.size(), &c);
    // The same bytes as a whole reply: every challenge line and the
    // Session header, as the engine reads them.
    static stc::CRtspResponseParser parser;
    if (parser.Parse(text.data(), text.size()) == 1) {
        for (int i = 0; i < parser.GetHeaderCount(); ++i) {
            const stc::CRtspHeader* h = parser.GetHeaderAt(i);
            stc::ReadAuthChallenge(h->m_value, std::strlen(h->m_value), &c);
        }
        const char* s = parser.GetHeaderValueString("Session");
        if (s != nullptr) {
            stc::ReadSessionHeader(s, id, sizeof id, &timeout);
        }
    }
    if (c.digest) {
        stc::CDigestCredentials d;
        if (d.Set("YWRtaW46MTIzNDU=")) {
            d.Use(c);
            char line[1024];
            d.BuildLineWith("DESCRIBE", "rtsp://192.0.2.10/a", "0a4f113b", line, sizeof line);
        }
    }
    return 0;
}
