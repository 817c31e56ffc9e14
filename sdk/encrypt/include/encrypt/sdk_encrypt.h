// Credential helpers of the device network SDK: the protection of user names
// and passwords at login, base64 coding, and the word scrambler applied to
// user-configuration records.
//
// The helpers work on caller-supplied buffers and keep no state of their own.
// The secret constants they need (triple-DES key, magic scrambler multiplier
// and digit substitution, word scrambler constant) are never built in: they
// come from a settings file (see LoadCredentialSecrets) and reach the helpers
// either explicitly (the overloads taking a CredentialSecrets) or through the
// process-wide copy installed with SetCredentialSecrets at SDK start-up.
//
// Results: 0 success; ENCRYPT_ERR_ARG (-1) for null pointers, bad lengths or
// a buffer too small; ENCRYPT_ERR_NO_SECRETS (-2) when the operation needs a
// secret and none is installed. Nothing here ever logs.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Protection kinds the login chooses among.
enum ENCRYPTTYPE : int {
    ENCRYPT_BY_VERSION = 0,  // by client version word: magic scrambler, clear text or nothing
    ENCRYPT_DES = 1,         // two-key triple DES under PrivateKey
    ENCRYPT_HMAC_MD5 = 2,    // HMAC-MD5 under the device's challenge
};

inline constexpr int ENCRYPT_OK = 0;
inline constexpr int ENCRYPT_ERR_ARG = -1;
inline constexpr int ENCRYPT_ERR_NO_SECRETS = -2;

// Field sizes of the 48-byte login credential body.
inline constexpr int kCredentialUserFieldSize = 32;
inline constexpr int kCredentialPasswordFieldSize = 16;
inline constexpr int kCredentialBodySize = kCredentialUserFieldSize + kCredentialPasswordFieldSize;
// The login's challenge buffer; a challenge must fit it with its terminating zero.
inline constexpr int kLoginChallengeBufferSize = 64;
// Encrypt_Magic writes at most 10 characters and a terminating zero.
inline constexpr int kMagicOutputSize = 11;

// Client version words that select the behaviour of ENCRYPT_BY_VERSION.
inline constexpr std::uint32_t kMagicVersionFloor = 0x010214CE;  // above: magic scrambler
inline constexpr std::uint32_t kClearTextVersion = 0x01001284;   // equal: clear text

// Environment variable naming the secrets file.
inline constexpr const char* kCredentialSecretsEnv = "ORVO_SDK_SECRETS";

// The secrets, their file and the process-wide copy live in the helpers' own
// namespace; the helpers below keep the SDK's global names.
namespace orvo::encrypt {

// The SDK's credential constants; the device side must hold the same values.
struct CredentialSecrets {
    std::array<std::uint8_t, 16> PrivateKey{};  // K1 (bytes 0-7) then K2 (bytes 8-15)
    std::uint32_t magic_multiplier = 0;
    std::array<char, 10> magic_digits{};  // substitutes for the digits '0'..'9'
    std::uint32_t simple_xor = 0;
};

// Settings the secrets file may hold besides the secrets.
struct CredentialFileOptions {
    // The login may step down to sending the credentials in clear text
    // (clear_text_login=on); off when the key is absent.
    bool clear_text_login = false;
};

// ---- Secrets file -------------------------------------------------------
// Text file, readable by its owner only (mode 0600); lines "key=value", '#'
// comment lines and blank lines ignored; all four keys required once each:
//   des_key=<32 hex digits: K1 then K2>
//   magic_multiplier=<decimal u32>
//   magic_digits=<exactly 10 printable non-space ASCII characters>
//   simple_xor=<0x + 8 hex digits>
// and one optional key, at most once:
//   clear_text_login=<on or off>
// Returns 0 and fills *out (and *options when not null), or -1 with the
// reason in *why (when why is not null). Reasons name the file, line and
// key but never a value.
int LoadCredentialSecrets(const char* path, CredentialSecrets* out, std::string* why,
                          CredentialFileOptions* options = nullptr) noexcept;

// Same, with the path taken from the environment variable ORVO_SDK_SECRETS
// (an unset or empty variable is a failure with its own reason).
int LoadCredentialSecretsFromEnvironment(CredentialSecrets* out, std::string* why,
                                         CredentialFileOptions* options = nullptr) noexcept;

// Process-wide copy used by the helpers without an explicit CredentialSecrets.
// Safe to call from any thread; helpers take a snapshot under a lock.
void SetCredentialSecrets(const CredentialSecrets& secrets) noexcept;
void ClearCredentialSecrets() noexcept;
bool HaveCredentialSecrets() noexcept;

}  // namespace orvo::encrypt

// ---- Login credential body ----------------------------------------------
// Fills user_out (32 bytes) and password_out (16 bytes), zero-filled behind
// the protected values. The user name counts up to 32 characters, the
// password up to 16.
//  - ENCRYPT_BY_VERSION: client_version above 0x010214CE: magic scrambler
//    (needs secrets); equal to 0x01001284: clear text; otherwise both zero.
//  - ENCRYPT_DES: each value through Encrypt_Des as one 16-byte block (needs
//    secrets); a user name longer than 16 characters leaves its field zero.
//  - ENCRYPT_HMAC_MD5: HMAC-MD5 of each value keyed with the zero-terminated
//    challenge, which must end within kLoginChallengeBufferSize bytes.
// Returns 0; ENCRYPT_ERR_ARG for a null argument (challenge may be null except
// for kind 2), an unterminated challenge or an unknown kind;
// ENCRYPT_ERR_NO_SECRETS when the kind needs secrets and none are installed.
// On failure both fields are zero. A login checks HaveCredentialSecrets()
// before opening a link, and treats ENCRYPT_ERR_NO_SECRETS as that failure.
int EncryptMess(ENCRYPTTYPE type, const char* user, const char* password, char* user_out,
                char* password_out, const char* challenge, std::uint32_t client_version) noexcept;
int EncryptMess(const orvo::encrypt::CredentialSecrets& secrets, ENCRYPTTYPE type, const char* user,
                const char* password, char* user_out, char* password_out, const char* challenge,
                std::uint32_t client_version) noexcept;

// ---- Primitives ---------------------------------------------------------
// HMAC-MD5 (RFC 2104, RFC 1321) of text[0..text_length) under key[0..key_length);
// a key longer than 64 bytes is replaced by its MD5 digest. Writes 16 bytes.
int Encrypt_MD5(const char* text, int text_length, const char* key, int key_length,
                char* out) noexcept;

// Two-key triple DES over 16-byte blocks under PrivateKey. Enciphers
// ceil(in_length / 16) blocks (at least one); in_size and out_size must both
// hold that many bytes, else -1 with *out_length 0. The input is zero-padded
// in place up to the block boundary; in and out may be the same buffer.
int Encrypt_Des(char* in, int in_size, int in_length, char* out, int out_size,
                std::uint32_t* out_length) noexcept;
int Encrypt_Des(const orvo::encrypt::CredentialSecrets& secrets, char* in, int in_size,
                int in_length, char* out, int out_size, std::uint32_t* out_length) noexcept;

// Magic scrambler of text[0..length): out (at least kMagicOutputSize bytes)
// receives a zero-terminated text of at most 10 substituted digits. Length 0:
// -1 and an empty output.
int Encrypt_Magic(const char* text, char* out, int length) noexcept;
int Encrypt_Magic(const orvo::encrypt::CredentialSecrets& secrets, const char* text, char* out,
                  int length) noexcept;

// Decodes count characters of standard base64 ("=" padding). Carriage returns
// and line feeds are skipped (they count towards count); a zero character ends
// the text early. The output and a terminating zero must fit out_size bytes.
// Returns the number of bytes produced, or -1 for a null argument, a count or
// out_size of 0 or below, a character outside the alphabet, a malformed end
// or an output that does not fit.
int Decrypt_Base64(const char* text, void* out, int count, int out_size) noexcept;

// Base64 with "=" padding of length bytes of data (length 0: data is a
// zero-terminated text). Returns a zero-filled allocation of
// length * 4 / 3 + 4 bytes holding the zero-terminated text; release it with
// free(). Null for null data or when allocation fails.
char* encode_base64(std::uint32_t length, const std::uint8_t* data) noexcept;

// XORs each of the first length / 4 32-bit words at words with simple_xor, in
// place; the same call undoes it. Words are taken in host byte order (little
// endian here); the buffer need not be aligned.
int simpleEncrypt(std::uint32_t* words, std::uint32_t length) noexcept;
int simpleEncrypt(const orvo::encrypt::CredentialSecrets& secrets, std::uint32_t* words,
                  std::uint32_t length) noexcept;
