// Test support for the codec suites: a scratch folder, files, the outside
// tools (sox, ffmpeg, twolame, mpg123) run as peers, and aligned codec blocks.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <codecs/codec_base.h>
#include <testsupport/ReadFile.h>

namespace codec_test {

using Bytes = std::vector<uint8_t>;

// A folder that lives as long as the object.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "codec_test_XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline Bytes ReadFile(const std::string& path) {
    return orvo::testsupport::ReadWholeFile(path);
}

inline void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Runs a shell command to its end; true when it exited with 0.
inline bool Run(const std::string& command) {
    const int rc = std::system(("(" + command + ") >/dev/null 2>&1").c_str());
    return rc == 0;
}

inline std::vector<int16_t> ToSamples(const Bytes& b) {
    std::vector<int16_t> s(b.size() / 2);
    for (size_t i = 0; i < s.size(); i++) {
        s[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    }
    return s;
}

inline Bytes FromSamples(const std::vector<int16_t>& s) {
    Bytes b(s.size() * 2);
    for (size_t i = 0; i < s.size(); i++) {
        b[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(s[i]) & 0xFF);
        b[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s[i]) >> 8);
    }
    return b;
}

// A codec memory block of the size and alignment a GetMemSize call gave.
class Block {
public:
    explicit Block(const CODEC_MEM_INFO& info, size_t size_override = 0) {
        const size_t align = info.alignment ? info.alignment : 16;
        size_ = size_override ? size_override : info.size;
        const size_t rounded = (size_ + align - 1) / align * align;
        mem_.reset(static_cast<uint8_t*>(std::aligned_alloc(align, rounded ? rounded : align)));
    }
    CODEC_MEM_INFO Info() const {
        CODEC_MEM_INFO m{};
        m.size = static_cast<uint32_t>(size_);
        m.alignment = 0;
        m.base = mem_.get();
        return m;
    }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> mem_;
    size_t size_ = 0;
};

}  // namespace codec_test
