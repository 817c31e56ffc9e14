// DES block cipher (FIPS 46-3) and the two-key triple-DES routine over
// 16-byte blocks used for login credentials.
#pragma once

#include <array>
#include <cstdint>

namespace orvo::encrypt {

enum class DesDirection { kEncipher, kDecipher };

class DesKeySchedule {
public:
    DesKeySchedule(const std::uint8_t key[8], DesDirection direction) noexcept;
    ~DesKeySchedule();
    DesKeySchedule(const DesKeySchedule&) = delete;
    DesKeySchedule& operator=(const DesKeySchedule&) = delete;

    // One 64-bit block, most significant bit first as in FIPS 46-3.
    std::uint64_t Apply(std::uint64_t block) const noexcept;

private:
    std::array<std::uint64_t, 16> subkeys_;  // 48-bit round keys in application order
};

std::uint64_t LoadBe64(const std::uint8_t* p) noexcept;
void StoreBe64(std::uint64_t v, std::uint8_t* p) noexcept;

// Two-key triple DES over 16-byte blocks under a 16-byte key (K1 then K2).
// A block is read as two 8-byte DES blocks A and B: both go through K1
// enciphering, the right word of A is exchanged with the left word of B, both
// go through K2 deciphering, the words are exchanged again, and both go
// through K1 enciphering.
class DoubleBlockCipher {
public:
    explicit DoubleBlockCipher(const std::uint8_t key16[16]) noexcept;
    void Encipher(std::uint8_t block[16]) const noexcept;

private:
    DesKeySchedule k1_encipher_;  // stages 1 and 3
    DesKeySchedule k2_decipher_;  // stage 2
};

}  // namespace orvo::encrypt
