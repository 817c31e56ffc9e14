// The media header attribute's text as the stream client hands it over (a
// zero-terminated text of up to 256 characters) into the header
// conversion: it reads 80 characters at most, and writes 40 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/protocol/rtsp/RtspStreamData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A buffer of exactly the text and its zero: a read past the zero is a
    // sanitizer report.
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    std::unique_ptr<uint8_t[]> out(new uint8_t[40]);
    const int r = netsdk::ConvertStrToStreamHeader(text.get(), out.get());
    const size_t len = std::strlen(text.get());
    if ((r == 0) != (len >= 80)) {
        std::abort();
    }
    return 0;
}
