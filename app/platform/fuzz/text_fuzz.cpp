// Text decoders and the settings and strings tables from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include <orvo/base/Settings.h>
#include <orvo/base/String.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    using orvo::base::String;
    String a = String::fromUTF8(bytes);
    if (!a.isNil()) {
        // A valid text survives the trip through UTF-8 and GB 18030.
        if (a.utf8() != bytes) __builtin_trap();
        if (auto gb = a.gb18030()) (void)String::fromGB18030(*gb);
        (void)a.trimmingWhitespace();
        (void)a.uppercased();
        (void)a.intValue();
    }
    String b = String::fromGB18030(bytes);
    if (!b.isNil()) (void)b.utf8();
    String c = String::fromUTF8Field(bytes.data(), bytes.size());
    (void)c.length();
    (void)orvo::base::parseSettingsText(bytes);
    (void)orvo::base::parseStringsTable(bytes);
    return 0;
}
