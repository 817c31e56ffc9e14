// MD5 message digest (RFC 1321) and HMAC-MD5 (RFC 2104), computed by
// OpenSSL's libcrypto.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

struct evp_md_ctx_st;

namespace orvo::encrypt {

using Md5Digest = std::array<std::uint8_t, 16>;

class Md5 {
public:
    Md5() noexcept;
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void Update(std::span<const std::uint8_t> data) noexcept;
    // The digest of everything given; a digest that could not be computed
    // (libcrypto out of memory) is all zero.
    Md5Digest Final() noexcept;

    static Md5Digest Of(std::span<const std::uint8_t> data) noexcept;

private:
    evp_md_ctx_st* ctx_;
    bool ok_;
};

// HMAC-MD5 (RFC 2104); all zero when it could not be computed.
Md5Digest HmacMd5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> text) noexcept;

}  // namespace orvo::encrypt
