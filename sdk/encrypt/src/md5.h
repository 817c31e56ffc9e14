// MD5 message digest (RFC 1321).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvo::encrypt {

using Md5Digest = std::array<std::uint8_t, 16>;

class Md5 {
public:
    Md5() noexcept;
    void Update(std::span<const std::uint8_t> data) noexcept;
    Md5Digest Final() noexcept;

    static Md5Digest Of(std::span<const std::uint8_t> data) noexcept;

private:
    void Block(const std::uint8_t* block) noexcept;

    std::array<std::uint32_t, 4> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t total_bytes_ = 0;
};

// HMAC-MD5 (RFC 2104).
Md5Digest HmacMd5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> text) noexcept;

}  // namespace orvo::encrypt
