// The stream decryption: AES-128 by the FIPS-197 vectors and OpenSSL, the
// schedule cut to 3 rounds, and the 4096-byte head of each piece.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include <testsupport/MediaPeers.h>
#include <streamwriters/StreamWriters.h>
#include "ToolModule/Security/AesLib.h"

using namespace mp;

namespace {

peers::Bytes Hex(const std::string& h) {
    peers::Bytes b;
    // Takes two digits per byte and drops an odd last digit: "abc" gives the single byte 0xab.
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

peers::Bytes Random(size_t n, uint32_t seed) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 g(seed);
    peers::Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(g());
    return b;
}

TEST(Aes, Fips197KeyExpansionHead) {
    // FIPS-197 Appendix A.1: w[12..15] end the schedule of three rounds; w[43] ends AES-128's.
    const peers::Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    // A schedule holds one 16-byte key more than there are rounds: 16 * 4 = 64 and 16 * 11 = 176.
    uint8_t three[64];
    uint8_t ten[176];
    AESLIB_expand_key(key.data(), three, 3);
    AESLIB_expand_key(key.data(), ten, 10);
    // Words are 4 bytes, so w[12] starts at byte 48 and w[43] at byte 172.
    EXPECT_EQ(peers::Bytes(three + 48, three + 64), Hex("3d80477d4716fe3e1e237e446d7a883b"));
    EXPECT_EQ(peers::Bytes(three, three + 16), key);
    EXPECT_EQ(peers::Bytes(ten + 172, ten + 176), Hex("b6630ca6"));
    // Expansion derives a word from earlier ones, so the round count sets where the schedule
    // stops, not what it holds.
    EXPECT_EQ(std::memcmp(three, ten, 64), 0) << "three rounds take the head of the schedule";
}

TEST(Aes, Fips197ExampleDecrypts) {
    // FIPS-197 Appendix C.1.
    const peers::Bytes key = Hex("000102030405060708090a0b0c0d0e0f");
    peers::Bytes block = Hex("69c4e0d86a7b0430d8cdb78070b4c55a");
    uint8_t schedule[176];
    AESLIB_expand_key(key.data(), schedule, 10);
    AESLIB_decrypt(block.data(), 16, schedule, 10);
    EXPECT_EQ(block, Hex("00112233445566778899aabbccddeeff"));
}

TEST(Aes, TenRoundsUndoOpenSslEcb) {
    peers::TempDir dir;
    const peers::Bytes key = Random(16, 7);
    // 4096 bytes are 256 whole blocks, which -nopad requires, and do not exceed the head that
    // decryption covers, so the whole buffer can be compared.
    const peers::Bytes plain = Random(4096, 8);
    peers::WriteFile(dir.Path("plain"), plain);
    std::string hexKey;
    for (uint8_t b : key) {
        char t[3];
        // The zero-padded width keeps the key at 32 digits; a byte of 5 must become "05".
        std::snprintf(t, sizeof(t), "%02x", b);
        hexKey += t;
    }
    // Needs the openssl command on the path; without its output there is nothing to decrypt, so
    // the test stops here.
    ASSERT_TRUE(peers::Run("openssl enc -aes-128-ecb -nopad -K " + hexKey + " -in '" +
                           dir.Path("plain") + "' -out '" + dir.Path("cipher") + "'"));
    peers::Bytes data = peers::ReadFile(dir.Path("cipher"));
    ASSERT_EQ(data.size(), plain.size());
    uint8_t schedule[176];
    AESLIB_expand_key(key.data(), schedule, 10);
    AESLIB_decrypt(data.data(), static_cast<uint32_t>(data.size()), schedule, 10);
    EXPECT_EQ(data, plain);
}

// Pieces decrypt over their first 4096 bytes in whole blocks, with either
// round count; the writers' cipher is the other side.
TEST(Aes, HeadOfEachPieceInWholeBlocks) {
    struct Case {
        size_t length;
        int rounds;
        size_t decrypted;  // bytes that change back
    };
    // 33 bytes hold two whole blocks, so 32 change and one stays. At 5000 the last 904 stay
    // although they contain whole blocks, because the 4096-byte limit comes first.
    const Case cases[] = {{15, 3, 0},      {16, 3, 16},     {33, 10, 32},
                          {4096, 3, 4096}, {5000, 3, 4096}, {5000, 10, 4096}};
    const peers::Bytes key = Random(16, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes, " + std::to_string(c.rounds) + " rounds");
        const peers::Bytes plain = Random(c.length, static_cast<uint32_t>(c.length));
        peers::Bytes data = plain;
        streamwriters::AesEncrypt(key.data(), data.data(), data.size(), c.rounds);
        // Kept before decryption as the reference for the tail, so the last check holds whatever
        // the writer did to those bytes.
        const peers::Bytes cipher = data;
        // Sized for ten rounds; three rounds use the first 64 bytes.
        uint8_t schedule[176];
        AESLIB_expand_key(key.data(), schedule, static_cast<uint32_t>(c.rounds));
        AESLIB_decrypt(data.data(), static_cast<uint32_t>(data.size()), schedule,
                       static_cast<uint32_t>(c.rounds));
        // With 15 bytes this compares two empty ranges, and the check below carries the case.
        EXPECT_EQ(peers::Bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(c.decrypted)),
                  peers::Bytes(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(c.decrypted)));
        EXPECT_EQ(peers::Bytes(data.begin() + static_cast<ptrdiff_t>(c.decrypted), data.end()),
                  peers::Bytes(cipher.begin() + static_cast<ptrdiff_t>(c.decrypted), cipher.end()))
            << "the rest is left as it is";
    }
}

}  // namespace
