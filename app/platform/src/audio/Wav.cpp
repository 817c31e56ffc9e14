/*
 * Reads and writes PCM WAVE data, assembling the little-endian numbers byte by byte so the host's
 * byte order does not matter. parse walks the chunks, takes the format from the format chunk and
 * returns at the first data chunk. Writer starts with a 44-byte header, and append adds samples
 * behind it before updating the two lengths inside it.
 */
#include "audio/Wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvo::audio::wav {

namespace {
// There is no bounds check: the caller must know that both bytes exist. The unsigned casts keep
// bytes from 0x80 up from turning negative.
uint16_t le16(std::string_view b, std::size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 (static_cast<unsigned char>(b[at + 1]) << 8));
}
uint32_t le32(std::string_view b, std::size_t at) {
    return static_cast<uint32_t>(le16(b, at)) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}
void put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

constexpr uint16_t kTagPCM = 1;
constexpr uint16_t kTagExtensible = 0xFFFE;
// The tail shared by the sub-format GUIDs of the extensible format chunk.
constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

[[nodiscard]] bool readFormat(std::string_view c, Info& info) {
    if (c.size() < 16) return false;
    uint16_t tag = le16(c, 0);
    if (tag == kTagExtensible) {
        // 40 bytes are the 16 common ones, a two-byte extension size and the 22-byte extension,
        // whose sub-format begins at 24 with the tag.
        if (c.size() < 40 || le16(c, 16) < 22) return false;
        if (le16(c, 24) != kTagPCM || std::memcmp(c.data() + 26, kGuidTail, 14) != 0) return false;
    } else if (tag != kTagPCM) {
        return false;
    }
    info.channels = le16(c, 2);
    info.sampleRate = le32(c, 4);
    info.blockAlign = le16(c, 12);
    info.bitsPerSample = le16(c, 14);
    uint16_t bits = info.bitsPerSample;
    if (info.channels == 0 || info.sampleRate == 0) return false;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    // 16-bit stereo needs 2 * 16 / 8 = 4 bytes per frame. The match also proves blockAlign is not
    // zero, which parse relies on when it divides by it.
    return info.blockAlign == static_cast<uint32_t>(info.channels) * bits / 8;
}
}  // namespace

std::optional<Info> parse(std::string_view b) {
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
    Info info;
    bool haveFormat = false;
    std::size_t at = 12;
    // The checks at the end of the loop keep the position within the data, so this subtraction
    // cannot wrap.
    while (b.size() - at >= 8) {
        std::string_view id = b.substr(at, 4);
        std::size_t size = le32(b, at + 4);
        std::size_t body = at + 8;
        std::size_t left = b.size() - body;
        if (id == "fmt ") {
            if (size > left || !readFormat(b.substr(body, size), info)) return std::nullopt;
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) return std::nullopt;
            std::size_t n = size < left ? size : left;
            info.dataOffset = body;
            // An incomplete last frame is cut off: 10 bytes in frames of 4 leave 8.
            info.dataSize = n - n % info.blockAlign;
            return info;
        }
        if (size > left) return std::nullopt;
        // Chunks are padded to an even length: a body at 20 of size 5 puts the next chunk at 26.
        at = body + size + (size & 1);
        if (at > b.size()) return std::nullopt;
    }
    return std::nullopt;
}

Writer::~Writer() {
    close();
}

bool Writer::open(const std::string& path, uint32_t sampleRate, uint16_t channels, bool createNew) {
    close();
    fd_ =
        ::open(path.c_str(), O_WRONLY | O_CREAT | (createNew ? O_EXCL : O_TRUNC) | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    unsigned char h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    put32(h + 16, 16);
    put16(h + 20, kTagPCM);
    put16(h + 22, channels);
    put32(h + 24, sampleRate);
    put32(h + 28, sampleRate * channels * 2u);
    put16(h + 32, static_cast<uint16_t>(channels * 2u));
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    // The RIFF length leaves out its own first 8 bytes: 44 - 8 = 36 with no samples yet.
    put32(h + 4, 36);
    size_ = 0;
    if (::write(fd_, h, sizeof h) != static_cast<ssize_t>(sizeof h)) {
        close();
        return false;
    }
    return true;
}

bool Writer::append(const void* data, std::size_t size) {
    if (fd_ < 0) return false;
    // The RIFF length, 36 plus the samples, must fit in 32 bits.
    if (size_ + size > 0xFFFFFFFFull - 36) return false;
    const char* p = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        // The position comes from size_, which grows only once all bytes are written, so an append
        // after a failed one overwrites the partial bytes.
        ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(44 + size_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    size_ += size;
    unsigned char s[4];
    put32(s, static_cast<uint32_t>(36 + size_));
    bool ok = ::pwrite(fd_, s, 4, 4) == 4;
    put32(s, static_cast<uint32_t>(size_));
    return ::pwrite(fd_, s, 4, 40) == 4 && ok;
}

void Writer::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close harmless; dataSize keeps its value.
    fd_ = -1;
}

}  // namespace orvo::audio::wav
