// The AES inverse cipher (FIPS-197) under a 128-bit key, with the standard
// 10 rounds or a schedule cut to 3 rounds, in ECB mode over the head of a
// piece of stream data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mp {

constexpr uint32_t AES_KEY_BYTES = 16;
// Bytes of the key schedule for a round count: (rounds + 1) x 16.
constexpr size_t AesScheduleBytes(uint32_t rounds) {
    return (static_cast<size_t>(rounds) + 1) * 16;
}
// At most this many bytes of a piece are decrypted.
constexpr uint32_t AES_DECRYPT_LIMIT = 4096;

// Fills AesScheduleBytes(rounds) bytes of `schedule` by the AES-128 key
// expansion; with fewer than 10 rounds it is the head of the standard schedule.
void AESLIB_expand_key(const uint8_t key[AES_KEY_BYTES], uint8_t* schedule, uint32_t rounds);

// Decrypts in place the first min(length, 4096) bytes rounded down to whole
// 16-byte blocks, each block on its own; the bytes after them are left.
void AESLIB_decrypt(uint8_t* data, uint32_t length, const uint8_t* schedule, uint32_t rounds);

}  // namespace mp
