/*
 * Computes MD5 and HMAC-MD5 through libcrypto, either streamed through a context or in one call. A
 * single flag carries the streaming state: construction sets it, a failing step clears it and
 * finishing spends it, after which further calls have no effect. Failures reach the caller as an
 * all-zero digest, not as an error code.
 */
#include "md5.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace orvo::encrypt {

Md5::Md5() noexcept : ctx_(EVP_MD_CTX_new()), ok_(false) {
    ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) == 1;
}

Md5::~Md5() {
    EVP_MD_CTX_free(ctx_);
}

void Md5::Update(std::span<const std::uint8_t> data) noexcept {
    if (data.empty() || !ok_) return;
    ok_ = EVP_DigestUpdate(ctx_, data.data(), data.size()) == 1;
}

Md5Digest Md5::Final() noexcept {
    Md5Digest out{};
    unsigned int n = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_, out.data(), &n) != 1 || n != out.size()) out.fill(0);
    // A second Final() therefore returns zeros, and Update() after Final() is ignored, because
    // nothing reinitialises the finished context.
    ok_ = false;
    return out;
}

Md5Digest Md5::Of(std::span<const std::uint8_t> data) noexcept {
    Md5Digest out{};
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr) != 1 ||
        n != out.size())
        out.fill(0);
    return out;
}

Md5Digest HmacMd5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> text) noexcept {
    // HMAC() replaces a key longer than the 64-byte block by its digest
    // itself; an empty key is passed as a valid pointer of length 0.
    static const std::uint8_t kNoKey = 0;
    static const std::uint8_t kNoText = 0;
    Md5Digest out{};
    unsigned int n = 0;
    const unsigned char* done =
        HMAC(EVP_md5(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
             text.empty() ? &kNoText : text.data(), text.size(), out.data(), &n);
    if (done == nullptr || n != out.size()) out.fill(0);
    return out;
}

}  // namespace orvo::encrypt
