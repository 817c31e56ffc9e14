/*
 * Turns status codes into text or exceptions; a code made of four printable ASCII bytes is shown
 * as quoted characters.
 */
#include <orvo/audio/Status.h>

namespace orvo::audio {

std::string formatStatus(Status s) {
    auto u = static_cast<uint32_t>(s);
    // Highest byte first: 0x666D743F becomes 'fmt?'.
    char c[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                 static_cast<char>(u)};
    bool printable = true;
    for (char ch : c) printable = printable && ch >= 0x20 && ch <= 0x7E;
    if (!printable) return std::to_string(s);
    return "'" + std::string(c, 4) + "'";
}

void check(Status s, const char* what) {
    if (s != status::ok) throw Error(what, s);
}

}  // namespace orvo::audio
