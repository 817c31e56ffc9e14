// Secrets at rest: yescrypt hashes of account passwords, and device
// passwords sealed with AES-256-GCM under the store's key file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbstore {

// A salted yescrypt hash of the password; false when libcrypt fails.
[[nodiscard]] bool HashPassword(std::string_view password, std::string* hash);
// True when the password matches the hash (compared in constant time).
[[nodiscard]] bool VerifyPassword(std::string_view password, const char* hash);
// Compares two texts in time independent of where they differ.
[[nodiscard]] bool SameText(std::string_view a, std::string_view b);

// The key file of the database at dbPath: $ORVO_STORE_KEY_FILE when set,
// else "<dbPath>.key".
std::string KeyFilePath(const char* dbPath);
// Reads the 32-byte key, creating the file (0600, 32 random bytes) when it
// does not exist. A file that is not a regular file of 32 bytes, or that
// group or others may access, is refused. The reason of a failure (no key
// bytes) goes into *why.
[[nodiscard]] bool LoadDeviceKey(const std::string& path, std::string* why);
// Wipes the key (at close).
void ForgetDeviceKey();

// Seals a device password: Base64 of nonce (12 bytes), cipher text and tag
// (16 bytes). False without a key or when the cipher fails.
[[nodiscard]] bool SealDevicePassword(std::string_view password, std::string* sealed);
// Opens a sealed device password; false for a text that is not one, sealed
// under another key or altered.
[[nodiscard]] bool OpenDevicePassword(std::string_view sealed, std::string* password);

// Overwrites a text that held a secret.
void WipeText(std::string* text);

// Lower layers, also for the fuzz target.
std::string Base64Encode(const uint8_t* data, size_t size);
// Strict RFC 4648 Base64 (padding required, no line breaks).
[[nodiscard]] bool Base64Decode(std::string_view text, std::vector<uint8_t>* out);
[[nodiscard]] bool SealWithKey(const uint8_t key[32], std::string_view plain, std::string* sealed);
[[nodiscard]] bool OpenWithKey(const uint8_t key[32], std::string_view sealed, std::string* plain);

}  // namespace dbstore
