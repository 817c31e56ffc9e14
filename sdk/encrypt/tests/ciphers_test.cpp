// DES, MD5, HMAC-MD5 and base64 against published vectors and against
// independent implementations (pycryptodome, hashlib, hmac) on random input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "des.h"
#include "md5.h"
#include <encrypt/sdk_encrypt.h>

using orvo::encrypt::CredentialSecrets;

namespace {

using orvo::encrypt::DesDirection;
using orvo::encrypt::DesKeySchedule;
using orvo::encrypt::Md5;

// Reads two hex digits per byte, so "0aff" gives 0x0a and 0xff. A lone "-" means an empty field:
// the reference lines are split at whitespace, where a truly empty field would vanish and shift
// the ones behind it.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    if (hex == "-") return out;
    // Testing i + 1 keeps substr on complete pairs; an odd last digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const std::uint8_t* p, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        // High nibble first, so 0x4f becomes "4f", the order in which the expected digests are
        // written.
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// The cast to unsigned bytes matters: where char is signed, 0xff would be -1, and shifting it
// would give a negative index into the digit table.
std::string ToHex(const char* p, std::size_t n) {
    return ToHex(reinterpret_cast<const std::uint8_t*>(p), n);
}

// Encrypt_MD5 refuses null pointers, and an empty vector may have one.
const char* Chars(const std::vector<std::uint8_t>& v) {
    return v.empty() ? "" : reinterpret_cast<const char*>(v.data());
}

// Builds a new key schedule for each block, because the direction is fixed when the schedule is
// made. StoreBe64 puts the most significant byte first, so an integer key in the tables reads like
// the published hex key.
std::uint64_t DesOnce(std::uint64_t key, std::uint64_t block, DesDirection direction) {
    std::uint8_t k[8];
    orvo::encrypt::StoreBe64(key, k);
    return DesKeySchedule(k, direction).Apply(block);
}

// ---- DES ----------------------------------------------------------------

TEST(Des, PublishedVectors) {
    struct Case {
        std::uint64_t key, plain, cipher;
    } const cases[] = {
        {0x133457799BBCDFF1, 0x0123456789ABCDEF, 0x85E813540F0AB405},  // classic worked example
        // FIPS 81 appendix B, ECB mode: "Now is the time for all "
        {0x0123456789ABCDEF, 0x4E6F772069732074, 0x3FA40E8A984D4815},
        {0x0123456789ABCDEF, 0x68652074696D6520, 0x6A271787AB8883F9},
        {0x0123456789ABCDEF, 0x666F7220616C6C20, 0x893D51EC4B563B53},
        // NBS validation: variable plaintext under the all-parity-bits key
        {0x0101010101010101, 0x8000000000000000, 0x95F8A5E5DD31D900},
        {0x0101010101010101, 0x0000000000000001, 0x166B40B44ABA4BD6},
    };
    for (const Case& c : cases) {
        // Prints key and plaintext in hex, so a failing row can be found in the table by its text.
        SCOPED_TRACE(testing::Message() << std::hex << "key " << c.key << " plain " << c.plain);
        EXPECT_EQ(DesOnce(c.key, c.plain, DesDirection::kEncipher), c.cipher);
        // Deciphers the published ciphertext instead of the result just computed, so two errors
        // that cancel each other out cannot pass.
        EXPECT_EQ(DesOnce(c.key, c.cipher, DesDirection::kDecipher), c.plain);
    }
}

TEST(Des, IterativeMaintenanceTest) {
    // Sixteen rounds alternating enciphering and deciphering, each under the
    // previous result as key, starting from 9474B8E8C73BCA7D.
    std::uint64_t x = 0x9474B8E8C73BCA7D;
    // x is both key and block. A wrong bit in one round changes the key and the input of the next,
    // so checking the final value covers all sixteen rounds.
    for (int i = 0; i < 16; ++i)
        x = DesOnce(x, x, i % 2 == 0 ? DesDirection::kEncipher : DesDirection::kDecipher);
    EXPECT_EQ(x, 0x1B1A2DDB4C642438u);
}

// ---- MD5 and HMAC-MD5 ---------------------------------------------------

std::string Md5Hex(const std::string& s) {
    // The span carries the length, so the empty string is hashed as zero bytes of input and no
    // closing zero is included.
    const auto d = Md5::Of({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    return ToHex(d.data(), d.size());
}

TEST(Md5, Rfc1321Suite) {
    struct Case {
        const char* text;
        const char* digest;
    } const cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) EXPECT_EQ(Md5Hex(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5, MillionAsInUnevenPieces) {
    // Feeding in odd-sized pieces crosses the 64-byte block buffer at every offset.
    const std::string chunk(997, 'a');
    Md5 md5;
    std::size_t left = 1000000;
    while (left > 0) {
        // 1,003 full pieces cover 999,991 bytes, and the last pass feeds the 9 that are left.
        // Without the minimum, the unsigned counter would wrap around below zero and the loop
        // would go on.
        const std::size_t n = std::min(left, chunk.size());
        md5.Update({reinterpret_cast<const std::uint8_t*>(chunk.data()), n});
        left -= n;
    }
    const auto d = md5.Final();
    EXPECT_EQ(ToHex(d.data(), d.size()), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(HmacMd5, Rfc2202Cases) {
    struct Case {
        // Strings carry their lengths along. The 25-byte key literal is measured up to its closing
        // zero, which works only because none of its own bytes is zero.
        std::string key, data;
        const char* digest;
    } const cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
         "\x17\x18\x19",
         std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const Case& c : cases) {
        char out[16];
        // The exported function takes the text before the key, the reverse of the table's columns.
        // Swapped arguments would still compile and show up only as wrong digests.
        ASSERT_EQ(Encrypt_MD5(c.data.data(), static_cast<int>(c.data.size()), c.key.data(),
                              static_cast<int>(c.key.size()), out),
                  0);
        // The key length tells the rows apart on failure: 80 marks the two whose key exceeds the
        // 64-byte block and is therefore digested first.
        EXPECT_EQ(ToHex(out, 16), c.digest) << "key length " << c.key.size();
    }
}

TEST(HmacMd5, RefusesNullAndNegativeLengths) {
    char out[16];
    // Null is refused even together with length 0, so a caller with empty data still has to pass a
    // valid pointer.
    EXPECT_EQ(Encrypt_MD5(nullptr, 0, "k", 1, out), -1);
    EXPECT_EQ(Encrypt_MD5("t", 1, nullptr, 0, out), -1);
    EXPECT_EQ(Encrypt_MD5("t", 1, "k", 1, nullptr), -1);
    // Lengths are signed. A negative one converted to an unsigned size would become a huge count,
    // so it has to be refused before any data is read.
    EXPECT_EQ(Encrypt_MD5("t", -1, "k", 1, out), -1);
    EXPECT_EQ(Encrypt_MD5("t", 1, "k", -1, out), -1);
}

// ---- Random input against the reference script --------------------------

std::vector<std::string> RunReference(unsigned seed, int count) {
    const std::string command = std::string("/usr/bin/python3 ") + ENCRYPT_REFERENCE_SCRIPT + " " +
                                std::to_string(seed) + " " + std::to_string(count);
    FILE* pipe = popen(command.c_str(), "r");
    // An empty list stands for failure, both here and for a non-zero exit status below. The caller
    // notices it through its check on the number of lines.
    if (pipe == nullptr) return {};
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    // The loop above has read to the end of the output before the pipe is closed. The exit status
    // then decides: output of a script that failed half-way is thrown away instead of compared.
    if (pclose(pipe) != 0) return {};
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Splitting waits until all the text is joined, because a 4096-byte chunk may end in the
    // middle of a line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Reference, RandomInputsMatchPycryptodomeHashlibAndHmac) {
    // Each run draws a new seed, and the trace below prints it with any failure so that the run
    // can be repeated.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "reference seed " << seed);
    const std::vector<std::string> lines = RunReference(seed, 200);
    // 200 lines for each of four kinds make 800. The test stops here otherwise, since an empty
    // list would skip the loop.
    ASSERT_EQ(lines.size(), 800u)
        << "the reference script needs /usr/bin/python3 with python3-pycryptodome "
           "(scripts/install-deps)";

    int checked[4] = {};
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        std::vector<std::vector<std::uint8_t>> f;
        // Each word after the kind is one hex field, and its position gives its meaning.
        for (std::string hex; fields >> hex;) f.push_back(FromHex(hex));
        SCOPED_TRACE(line);

        if (kind == "des") {
            // The count is asserted before f[0] to f[2] are read, as indexing past the end of a
            // vector is undefined. A malformed line ends the whole test.
            ASSERT_EQ(f.size(), 3u);
            const std::uint64_t key = orvo::encrypt::LoadBe64(f[0].data());
            const std::uint64_t plain = orvo::encrypt::LoadBe64(f[1].data());
            const std::uint64_t cipher = orvo::encrypt::LoadBe64(f[2].data());
            EXPECT_EQ(DesOnce(key, plain, DesDirection::kEncipher), cipher);
            EXPECT_EQ(DesOnce(key, cipher, DesDirection::kDecipher), plain);
            ++checked[0];
        } else if (kind == "des3x16") {
            ASSERT_EQ(f.size(), 3u);
            CredentialSecrets secrets;
            // Copies exactly 16 bytes, so the first field must hold at least that many.
            std::memcpy(secrets.PrivateKey.data(), f[0].data(), 16);
            const int length = static_cast<int>(f[1].size());
            const int size = static_cast<int>(f[2].size());
            // f[1] is the raw input and f[2] the ciphertext, whose size is the padded length: 17
            // bytes of input need 32. The input buffer has the padded size because Encrypt_Des
            // writes its zero padding there. If it skipped that step, the junk would change the
            // last block.
            std::vector<char> in(static_cast<std::size_t>(size), '\x5a');  // junk behind the input
            std::copy(f[1].begin(), f[1].end(), in.begin());
            std::vector<char> out(static_cast<std::size_t>(size));
            std::uint32_t out_length = 0;
            ASSERT_EQ(Encrypt_Des(secrets, in.data(), size, length, out.data(), size, &out_length),
                      0);
            EXPECT_EQ(out_length, static_cast<std::uint32_t>(size));
            EXPECT_EQ(ToHex(out.data(), out.size()), ToHex(f[2].data(), f[2].size()));
            ++checked[1];
        } else if (kind == "md5") {
            ASSERT_EQ(f.size(), 2u);
            const auto d = Md5::Of(f[0]);
            EXPECT_EQ(ToHex(d.data(), d.size()), ToHex(f[1].data(), f[1].size()));
            ++checked[2];
        } else if (kind == "hmac") {
            ASSERT_EQ(f.size(), 3u);
            char out[16];
            // The line lists key, text and digest, while the function wants the text first, hence
            // f[1] before f[0].
            ASSERT_EQ(Encrypt_MD5(Chars(f[1]), static_cast<int>(f[1].size()), Chars(f[0]),
                                  static_cast<int>(f[0].size()), out),
                      0);
            EXPECT_EQ(ToHex(out, 16), ToHex(f[2].data(), f[2].size()));
            ++checked[3];
        } else {
            ADD_FAILURE() << "unknown line";
        }
    }
    // A total of 800 would also result from 400 lines of one kind and none of another. These
    // counts show that each kind was really checked 200 times.
    for (const int n : checked) EXPECT_EQ(n, 200);
}

// ---- Base64 -------------------------------------------------------------

TEST(Base64, Rfc4648VectorsBothWays) {
    struct Case {
        const char* plain;
        const char* coded;
    } const cases[] = {
        {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        const std::size_t n = std::strlen(c.plain);
        // The returned buffer belongs to the caller and comes from the C heap, so it is released
        // with std::free and not with delete.
        char* coded = encode_base64(static_cast<std::uint32_t>(n),
                                    reinterpret_cast<const std::uint8_t*>(c.plain));
        ASSERT_NE(coded, nullptr);
        // Four bytes are a tight case for the size check that follows: "foob" gets 4 * 4 / 3 + 4 =
        // 9 bytes, and "Zm9vYg==" with its zero needs all 9.
        EXPECT_STREQ(coded, c.coded);
        // The allocation is length * 4 / 3 + 4 zero-filled bytes.
        EXPECT_LE(std::strlen(coded) + 1, n * 4 / 3 + 4);
        std::free(coded);

        char decoded[16];
        // Filled with a non-zero byte, so the string comparison below holds only if the decoder
        // writes the closing zero itself. The returned count leaves that zero out.
        std::memset(decoded, 'x', sizeof decoded);
        EXPECT_EQ(Decrypt_Base64(c.coded, decoded, static_cast<int>(std::strlen(c.coded)),
                                 sizeof decoded),
                  static_cast<int>(n));
        EXPECT_STREQ(decoded, c.plain);
    }
}

TEST(Base64, EncodeEdges) {
    // As sextets these bytes are 62, 63, 60 and 0, which reaches both symbols of the alphabet that
    // are neither letter nor digit. The last byte also shows that a zero inside data of explicit
    // length is encoded.
    const std::uint8_t bytes[3] = {0xfb, 0xff, 0x00};
    struct Case {
        std::uint32_t length;
        const std::uint8_t* data;
        const char* expected;  // null: no allocation
    } const cases[] = {
        {1, bytes, "+w=="},  // one byte: two "="
        {3, bytes, "+/8A"},  // three bytes: no padding
        {0, reinterpret_cast<const std::uint8_t*>("user:pass"), "dXNlcjpwYXNz"},  // zero-terminated
        {0, reinterpret_cast<const std::uint8_t*>(""), ""},
        {5, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        char* coded = encode_base64(c.length, c.data);
        // Null comes back for null data only; empty text yields an allocated empty string, which
        // has to be freed like the others.
        if (c.expected == nullptr) {
            EXPECT_EQ(coded, nullptr);
            continue;
        }
        ASSERT_NE(coded, nullptr);
        EXPECT_STREQ(coded, c.expected);
        std::free(coded);
    }
}

TEST(Base64, DecodeEdges) {
    // out_size has to cover the decoded bytes and a closing zero. "Zm9vYmFy" decodes to 6 bytes
    // and needs 7, so 6 is refused, while "Zm9v" needs exactly 4.
    struct Case {
        const char* text;
        int count;
        int out_size;
        int result;
        const char* bytes;  // expected output text when result >= 0
    } const cases[] = {
        {"Zm9v\r\nYmFy", 10, 16, 6, "foobar"},  // CR/LF skipped, and counted
        {"Zm9v\r\nYmFy", 8, 16, 4, "foob"},     // count covers CR/LF: "Ym" is the last group
        {"\r\n\r\nZm8=", 8, 16, 2, "fo"},       // one "=": two bytes
        {"Zg==\r\n", 6, 16, 1, "f"},            // two "=": one byte
        {"Zm9vYmFy", 4, 16, 3, "foo"},          // count bounds the input
        {"Zm9v", 4, 4, 3, "foo"},               // output plus zero just fit
        {"Zm9v", 4, 3, -1, ""},                 // no room for the zero
        {"Zm9vYmFy", 8, 6, -1, ""},             // output does not fit
        {"Zm8", 3, 16, 2, "fo"},                // unpadded end with three sextets
        {"Z", 1, 16, -1, ""},                   // a lone sextet is no byte
        {"Zm9v!", 5, 16, -1, ""},               // outside the alphabet
        {"Zg==Zg==", 8, 16, -1, ""},            // data behind padding
        {"Zg===", 5, 16, -1, ""},               // too much padding
        {"=", 1, 16, -1, ""},
        {"Zm9v\0Zm9v", 9, 16, 3, "foo"},  // a zero ends the text
        {"Zm9v", 0, 16, -1, ""},          // count 0
        {"Zm9v", -4, 16, -1, ""},
        {"Zm9v", 4, 0, -1, nullptr},  // no output buffer to write to
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << '"' << c.text << "\" count " << c.count << " out size " << c.out_size);
        // One byte more than the largest out_size, 16, so the guard byte at index out_size exists
        // in each row. For out_size 0 it is the first byte.
        std::vector<char> out(17, 'x');
        EXPECT_EQ(Decrypt_Base64(c.text, out.data(), c.count, c.out_size), c.result);
        if (c.bytes != nullptr) {
            // Failing rows expect an empty string here, so a decoder that leaves half-decoded text
            // behind is caught. Only the row without output room skips this.
            EXPECT_STREQ(out.data(), c.bytes);
        }
        EXPECT_EQ(out[static_cast<std::size_t>(c.out_size)], 'x') << "wrote past out_size";
    }
    char out[4];
    EXPECT_EQ(Decrypt_Base64(nullptr, out, 4, 4), -1);
    EXPECT_EQ(Decrypt_Base64("Zm9v", nullptr, 4, 4), -1);
}

TEST(Base64, RandomRoundTrip) {
    // A fixed seed: the standard defines this generator's sequence, so each run sees the same
    // data.
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        // One to 200 bytes. The + 1 keeps out length 0, which encode_base64 takes as a request to
        // measure zero-terminated text, and random bytes need not contain a zero.
        std::vector<std::uint8_t> data(rng() % 200 + 1);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        char* coded = encode_base64(static_cast<std::uint32_t>(data.size()), data.data());
        ASSERT_NE(coded, nullptr);
        // Break the text into 76-character lines as MIME does.
        std::string wrapped;
        for (std::size_t i = 0; coded[i] != '\0'; ++i) {
            // 200 bytes give 268 characters, with breaks before characters 76, 152 and 228.
            // Testing i > 0 avoids a break in front of the text.
            if (i > 0 && i % 76 == 0) wrapped += "\r\n";
            wrapped += coded[i];
        }
        std::free(coded);
        // The extra byte is room for the decoder's closing zero; it is popped again before the
        // comparison with the data.
        std::vector<std::uint8_t> back(data.size() + 1);
        ASSERT_EQ(Decrypt_Base64(wrapped.data(), back.data(), static_cast<int>(wrapped.size()),
                                 static_cast<int>(back.size())),
                  static_cast<int>(data.size()));
        back.pop_back();
        EXPECT_EQ(back, data);
    }
}

}  // namespace
