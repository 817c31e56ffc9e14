// Login credential protection, the magic scrambler and the word scrambler.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "des.h"
#include "md5.h"
#include <encrypt/sdk_encrypt.h>
#include "secrets_store.h"

namespace orvo::encrypt {

// Protects login names and passwords by one of three kinds and offers the single steps, triple
// DES, HMAC-MD5, magic scrambler and word scrambler, as functions of their own. Operations that
// need secrets come as two overloads that end in the same internal function, which takes the
// secrets as an argument. The overload without a secrets argument works on a SecretsSnapshot, so
// it must look at the loaded flag before using the value. The snapshot is wiped here when it goes
// out of scope, on early returns as well.
SecretsSnapshot::~SecretsSnapshot() {
    explicit_bzero(&value, sizeof value);
}

namespace {

std::span<const std::uint8_t> Bytes(const char* p, std::size_t n) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(p), n};
}

int MagicImpl(const CredentialSecrets& secrets, const char* text, char* out, int length) noexcept {
    if (out == nullptr) return ENCRYPT_ERR_ARG;
    // Ends the output before the other checks, so a failing call leaves an empty text. text and
    // out must therefore not share a buffer.
    out[0] = '\0';
    if (text == nullptr || length <= 0) return ENCRYPT_ERR_ARG;

    std::uint32_t sum = 0;
    for (int i = 1; i <= length; ++i) {
        // Going through signed char fixes the result for bytes above 0x7f on every platform: 0xff
        // counts as -1. The device must compute the same sum, so this is part of the format.
        const auto c = static_cast<std::int32_t>(static_cast<signed char>(text[i - 1]));
        const auto position = static_cast<std::uint32_t>(i);
        // Unsigned arithmetic wraps modulo 2^32 by design. For "AB" the terms are 1 ^ 65 = 64 and
        // 2 ^ (66 * 2) = 134, so the sum is 198.
        sum += position ^ (static_cast<std::uint32_t>(c) * position);
    }
    char digits[kMagicOutputSize];
    // The product also wraps to 32 bits, so it prints as at most ten digits and fits with its
    // zero.
    std::snprintf(digits, sizeof digits, "%u",
                  static_cast<unsigned>(sum * secrets.magic_multiplier));
    std::size_t n = 0;
    // Each decimal digit picks its substitute: with a sum of 198 and a multiplier of 3 the number
    // is 594, which yields entries 5, 9 and 4 of magic_digits.
    for (; digits[n] != '\0'; ++n)
        out[n] = secrets.magic_digits[static_cast<std::size_t>(digits[n] - '0')];
    out[n] = '\0';
    return ENCRYPT_OK;
}

int DesImpl(const CredentialSecrets& secrets, char* in, int in_size, int in_length, char* out,
            int out_size, std::uint32_t* out_length) noexcept {
    if (out_length == nullptr) return ENCRYPT_ERR_ARG;
    *out_length = 0;
    if (in == nullptr || out == nullptr || in_length < 0 || in_size < 0 || out_size < 0)
        return ENCRYPT_ERR_ARG;

    // Rounds up to whole blocks: 17 bytes take two blocks, and an empty input still takes one. The
    // 64-bit type keeps the addition from overflowing for lengths near the int limit.
    const std::int64_t blocks = std::max<std::int64_t>(1, (std::int64_t{in_length} + 15) / 16);
    const std::int64_t needed = blocks * 16;
    if (in_size < needed || out_size < needed) return ENCRYPT_ERR_ARG;

    // Changes the caller's input buffer. The size check above has made sure that the padding fits.
    std::memset(in + in_length, 0, static_cast<std::size_t>(needed - in_length));
    const DoubleBlockCipher cipher(secrets.PrivateKey.data());
    std::uint8_t block[16];
    for (std::int64_t offset = 0; offset < needed; offset += 16) {
        // Working on a local block lets in and out be the same buffer, because each block is read
        // in full before its result is written.
        std::memcpy(block, in + offset, sizeof block);
        cipher.Encipher(block);
        std::memcpy(out + offset, block, sizeof block);
    }
    explicit_bzero(block, sizeof block);
    *out_length = static_cast<std::uint32_t>(needed);
    return ENCRYPT_OK;
}

int SimpleImpl(const CredentialSecrets& secrets, std::uint32_t* words,
               std::uint32_t length) noexcept {
    if (words == nullptr) return ENCRYPT_ERR_ARG;
    auto* bytes = reinterpret_cast<unsigned char*>(words);
    // length counts bytes, not words. With length 10 two words change and the last two bytes stay
    // as they are.
    for (std::uint32_t i = 0; i < length / 4; ++i) {
        std::uint32_t w;
        // Copying with memcpy avoids an unaligned access, as records may start at any address.
        std::memcpy(&w, bytes + 4 * std::size_t{i}, sizeof w);
        w ^= secrets.simple_xor;
        std::memcpy(bytes + 4 * std::size_t{i}, &w, sizeof w);
    }
    return ENCRYPT_OK;
}

// secrets is null when none are installed.
int EncryptMessImpl(const CredentialSecrets* secrets, ENCRYPTTYPE type, const char* user,
                    const char* password, char* user_out, char* password_out, const char* challenge,
                    std::uint32_t client_version) noexcept {
    if (user_out == nullptr || password_out == nullptr) return ENCRYPT_ERR_ARG;
    // Both fields are cleared before the remaining checks, so that any later error return leaves
    // them zero. The inputs must not overlap the outputs, or they would be cleared as well.
    std::memset(user_out, 0, kCredentialUserFieldSize);
    std::memset(password_out, 0, kCredentialPasswordFieldSize);
    if (user == nullptr || password == nullptr) return ENCRYPT_ERR_ARG;
    // The cap means a name that fills all 32 characters needs no terminating zero; anything beyond
    // is ignored.
    const std::size_t user_length = strnlen(user, kCredentialUserFieldSize);
    const std::size_t password_length = strnlen(password, kCredentialPasswordFieldSize);

    switch (type) {
        case ENCRYPT_HMAC_MD5: {
            if (challenge == nullptr) return ENCRYPT_ERR_ARG;
            const std::size_t key_length = strnlen(challenge, kLoginChallengeBufferSize);
            // Reaching the limit means no zero was found within 64 bytes, so the longest usable
            // challenge has 63 characters.
            if (key_length == kLoginChallengeBufferSize) return ENCRYPT_ERR_ARG;
            const auto key = Bytes(challenge, key_length);
            const Md5Digest user_digest = HmacMd5(key, Bytes(user, user_length));
            const Md5Digest password_digest = HmacMd5(key, Bytes(password, password_length));
            // The digest takes 16 bytes, so the second half of the 32-byte user field stays zero.
            // An empty value still gives a digest here, unlike with the magic scrambler.
            std::memcpy(user_out, user_digest.data(), user_digest.size());
            std::memcpy(password_out, password_digest.data(), password_digest.size());
            return ENCRYPT_OK;
        }
        case ENCRYPT_DES: {
            if (secrets == nullptr) return ENCRYPT_ERR_NO_SECRETS;
            char block[16];
            std::uint32_t produced = 0;
            // A user name longer than one block does not fit; its field stays zero.
            if (user_length <= sizeof block) {
                std::memcpy(block, user, user_length);
                // The result can be ignored because the sizes always fit: at most 16 bytes go in,
                // and the field has room for the one block that comes out.
                DesImpl(*secrets, block, sizeof block, static_cast<int>(user_length), user_out,
                        kCredentialUserFieldSize, &produced);
            }
            // Reuses the block that held the enciphered name's input. DesImpl zeroes everything
            // behind the password, so nothing of the name gets into this result.
            std::memcpy(block, password, password_length);
            DesImpl(*secrets, block, sizeof block, static_cast<int>(password_length), password_out,
                    kCredentialPasswordFieldSize, &produced);
            // The block still holds the padded password in clear text.
            explicit_bzero(block, sizeof block);
            return ENCRYPT_OK;
        }
        case ENCRYPT_BY_VERSION:
            // The comparison is strict: a version equal to the floor gets neither branch and
            // returns success with both fields zero.
            if (client_version > kMagicVersionFloor) {
                if (secrets == nullptr) return ENCRYPT_ERR_NO_SECRETS;
                // An empty value scrambles to an empty text: its field stays zero.
                MagicImpl(*secrets, user, user_out, static_cast<int>(user_length));
                MagicImpl(*secrets, password, password_out, static_cast<int>(password_length));
            } else if (client_version == kClearTextVersion) {
                // A name of 32 or a password of 16 characters fills its field with no terminating
                // zero, so a reader must go by the field size.
                std::memcpy(user_out, user, user_length);
                std::memcpy(password_out, password, password_length);
            }
            return ENCRYPT_OK;
    }
    // Reached for a type value outside the enumeration; the fields are already zero.
    return ENCRYPT_ERR_ARG;
}

}  // namespace
}  // namespace orvo::encrypt

using namespace orvo::encrypt;

int EncryptMess(ENCRYPTTYPE type, const char* user, const char* password, char* user_out,
                char* password_out, const char* challenge, std::uint32_t client_version) noexcept {
    const SecretsSnapshot secrets;
    // Passes null instead of failing at once, because HMAC-MD5 and clear text work without
    // secrets.
    return EncryptMessImpl(secrets.loaded ? &secrets.value : nullptr, type, user, password,
                           user_out, password_out, challenge, client_version);
}

int EncryptMess(const CredentialSecrets& secrets, ENCRYPTTYPE type, const char* user,
                const char* password, char* user_out, char* password_out, const char* challenge,
                std::uint32_t client_version) noexcept {
    return EncryptMessImpl(&secrets, type, user, password, user_out, password_out, challenge,
                           client_version);
}

int Encrypt_MD5(const char* text, int text_length, const char* key, int key_length,
                char* out) noexcept {
    if (text == nullptr || key == nullptr || out == nullptr || text_length < 0 || key_length < 0)
        return ENCRYPT_ERR_ARG;
    // HmacMd5 takes the key first, the reverse of this function's own order. Either length may be
    // zero.
    const Md5Digest digest = HmacMd5(Bytes(key, static_cast<std::size_t>(key_length)),
                                     Bytes(text, static_cast<std::size_t>(text_length)));
    std::memcpy(out, digest.data(), digest.size());
    return ENCRYPT_OK;
}

int Encrypt_Des(char* in, int in_size, int in_length, char* out, int out_size,
                std::uint32_t* out_length) noexcept {
    const SecretsSnapshot secrets;
    if (!secrets.loaded) {
        // Matches what DesImpl does on its own failures, so *out_length never keeps an old value.
        if (out_length != nullptr) *out_length = 0;
        return ENCRYPT_ERR_NO_SECRETS;
    }
    return DesImpl(secrets.value, in, in_size, in_length, out, out_size, out_length);
}

int Encrypt_Des(const CredentialSecrets& secrets, char* in, int in_size, int in_length, char* out,
                int out_size, std::uint32_t* out_length) noexcept {
    return DesImpl(secrets, in, in_size, in_length, out, out_size, out_length);
}

int Encrypt_Magic(const char* text, char* out, int length) noexcept {
    const SecretsSnapshot secrets;
    if (!secrets.loaded) {
        // Leaves an empty text, as MagicImpl does for bad arguments.
        if (out != nullptr) out[0] = '\0';
        return ENCRYPT_ERR_NO_SECRETS;
    }
    return MagicImpl(secrets.value, text, out, length);
}

int Encrypt_Magic(const CredentialSecrets& secrets, const char* text, char* out,
                  int length) noexcept {
    return MagicImpl(secrets, text, out, length);
}

int simpleEncrypt(std::uint32_t* words, std::uint32_t length) noexcept {
    const SecretsSnapshot secrets;
    // Checked before the arguments, so without secrets even a null words gives
    // ENCRYPT_ERR_NO_SECRETS, and the buffer is not touched.
    if (!secrets.loaded) return ENCRYPT_ERR_NO_SECRETS;
    return SimpleImpl(secrets.value, words, length);
}

int simpleEncrypt(const CredentialSecrets& secrets, std::uint32_t* words,
                  std::uint32_t length) noexcept {
    return SimpleImpl(secrets, words, length);
}
