// A whole file's bytes read at once (as text: ReadFile in Shell.h). A read
// by the character is many times slower, most of all in an unoptimised
// build, where the test data's large raw pictures made it a good part of
// some suites' time.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace orvo::testsupport {

// The file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes;
    if (!in) {
        return bytes;
    }
    const std::streamoff size = in.tellg();
    if (size <= 0) {
        return bytes;
    }
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

}  // namespace orvo::testsupport
