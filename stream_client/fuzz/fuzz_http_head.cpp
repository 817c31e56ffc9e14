// libFuzzer target: the status line of the tunnel's GET reply head.
#include <cstddef>
#include <cstdint>

#include "UtilityEncapsulate/HttpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    stc::HttpStatusLine line;
    (void)stc::ParseHttpStatusLine(reinterpret_cast<const char*>(data), size, &line);
    return 0;
}
