// libFuzzer target: the RTSP reply parser and every getter the engine uses.
#include <cstddef>
#include <cstdint>

#include "RtspParser/RtspResponseParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so one parser takes input after input and Parse has to cope with what the previous
    // reply left behind.
    static stc::CRtspResponseParser parser;
    const char* text = reinterpret_cast<const char*>(data);
    // Runs on the raw bytes before Parse, so it also sees input that Parse turns down.
    stc::CompleteReplyLength(text, size);
    if (parser.Parse(text, size) != 1) {
        return 0;
    }
    int32_t v = 0;
    int32_t lo = 0;
    int32_t hi = 0;
    float f = 0;
    parser.GetMethodCode();
    parser.GetHeaderValueInt("CSeq", &v);
    parser.GetHeaderValueFloat("Content-Length", &f);
    parser.GetHeaderValueString("Session");
    parser.GetHeaderValueString("Connection");
    parser.GetParameterValueString("Transport", "ssrc");
    parser.GetParameterValueString("Transport", "destination");
    parser.GetParameterValueMinMax("Transport", "server_port", &lo, &hi);
    parser.GetParameterValueMinMax("Transport", "port", &lo, &hi);
    int32_t len = 0;
    const char* body = parser.GetContent(&len);
    // Reading both ends of the body lets a sanitizer notice a pointer or length that leaves the
    // buffer; volatile keeps the reads from being optimized away.
    if (body != nullptr && len > 0) {
        volatile char first = body[0];
        volatile char last = body[len - 1];
        (void)first;
        (void)last;
    }
    parser.GetWholeLen();
    return 0;
}
