// RIFF WAVE files of linear PCM: reading the format and the sample data of
// a file in memory, and writing a file that stays valid after every append.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::audio::wav {

struct Info {
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
    uint16_t blockAlign = 0;
    // The samples: where they start in the file and how many bytes there are
    // (whole frames; a data chunk that claims more than the file holds ends
    // with the file).
    std::size_t dataOffset = 0;
    std::size_t dataSize = 0;
};

// The PCM format and the data of a WAVE file (plain or extensible PCM
// format chunk); nullopt when the bytes are no such file.
std::optional<Info> parse(std::string_view bytes);

// A 16-bit PCM file whose header counts the samples written so far.
class Writer {
public:
    Writer() = default;
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Creates (or empties) the file; false when it cannot be written, or
    // when `createNew` asks for a new file and one of that name exists.
    [[nodiscard]] bool open(const std::string& path, uint32_t sampleRate, uint16_t channels,
                            bool createNew = false);
    // False when the file cannot take the bytes (a write failed, or it would
    // pass the format's 4 GiB).
    [[nodiscard]] bool append(const void* data, std::size_t size);
    void close();
    uint64_t dataSize() const { return size_; }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace orvo::audio::wav
