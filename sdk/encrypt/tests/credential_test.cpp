// Login credential body, triple-DES sizes, magic scrambler, word scrambler and
// the process-wide secrets.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <encrypt/sdk_encrypt.h>

using orvo::encrypt::ClearCredentialSecrets;
using orvo::encrypt::CredentialSecrets;
using orvo::encrypt::HaveCredentialSecrets;
using orvo::encrypt::SetCredentialSecrets;

namespace {

// Converts to unsigned char before shifting, since a negative char would give a negative index
// into the digit table.
std::string Hex(const char* p, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

// A field as hex: the given prefix followed by zeros up to the field size.
std::string Field(const std::string& prefix_hex, std::size_t size) {
    // Each byte takes two digits, so Field("ab", 2) is "ab00". The prefix must not be longer than
    // 2 * size, or the unsigned subtraction wraps around.
    return prefix_hex + std::string(2 * size - prefix_hex.size(), '0');
}

std::string HexOfText(const std::string& s) {
    return Hex(s.data(), s.size());
}

// The expected strings and hex values below depend on these secrets; changing one of them means
// computing the values that use it again.
CredentialSecrets TestSecrets() {
    CredentialSecrets s;
    const std::uint8_t key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                  0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    std::memcpy(s.PrivateKey.data(), key, sizeof key);
    s.magic_multiplier = 2654435761u;
    // Copies ten characters without the closing zero. The expected magic outputs are spelled with
    // these ten only, and as all of them differ, each output character points to one position.
    std::memcpy(s.magic_digits.data(), "QwErTyUiOp", 10);
    s.simple_xor = 0xA5C3E10Fu;
    return s;
}

// Expected values below were computed with pycryptodome (the triple-DES
// block routine of tests/reference_vectors.py), Python's hmac, and a Python
// transcription of the magic scrambler's sum.
const std::string kLong40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
// With its closing zero this challenge takes 64 bytes and is accepted; one character more is
// refused. Both strings live at namespace scope, so the c_str() pointers in the table stay valid.
const std::string kChallenge63(63, 'c');
const std::string kChallenge64(64, 'c');

TEST(EncryptMess, FillsTheBodyFieldsByKind) {
    // Kind 0 chooses by version: 0x010214CF and 0x04012E05 give magic, 0x01001284 gives clear
    // text, while 0x01001283 and 0x010214CE return 0 with both fields zero. Success therefore does
    // not mean that a field was filled.
    struct Case {
        const char* name;
        // An int, so that a row can hold 3, a kind that must be refused.
        int type;
        std::string user, password;
        const char* challenge;
        std::uint32_t version;
        int result;
        // Des treats both fields alike: "abcdefghijklmnop" gives 028b257e4514bbd5656d5b8e9b852920
        // as user and as cut password, and an empty password still yields a full block. Under hmac
        // the fields differ: the same text gives one digest as user and another as password.
        std::string user_hex, password_hex;  // prefixes of the fields; the rest is zero
    } const cases[] = {
        {"version at the magic floor: nothing", 0, "admin", "12345", nullptr, 0x010214CE, 0, "",
         ""},
        {"version above the floor: magic", 0, "admin", "12345", nullptr, 0x010214CF, 0,
         HexOfText("EyQiUpOTQw"), HexOfText("ErwrTUyrUQ")},
        {"initial client version: magic", 0, "admin", "12345", nullptr, 0x04012E05, 0,
         HexOfText("EyQiUpOTQw"), HexOfText("ErwrTUyrUQ")},
        {"magic counts 32 user characters", 0, kLong40, "a", nullptr, 0x04012E05, 0,
         HexOfText("EryirOwppp"), HexOfText("wTEEiUEypE")},
        {"magic of an empty password stays zero", 0, "admin", "", nullptr, 0x04012E05, 0,
         HexOfText("EyQiUpOTQw"), ""},
        {"clear-text version", 0, "admin", "12345", nullptr, 0x01001284, 0, HexOfText("admin"),
         HexOfText("12345")},
        {"clear text cut to the fields", 0, kLong40, kLong40, nullptr, 0x01001284, 0,
         HexOfText(kLong40.substr(0, 32)), HexOfText(kLong40.substr(0, 16))},
        {"other old version: nothing", 0, "admin", "12345", nullptr, 0x01001283, 0, "", ""},
        {"des", 1, "admin", "pass1234", nullptr, 0, 0, "22968be9d48d996508625425f26c61db",
         "1a6885f368a6922572db66992134c270"},
        {"des with a 16-character user", 1, "abcdefghijklmnop", "", nullptr, 0, 0,
         "028b257e4514bbd5656d5b8e9b852920", "1ed705bfc709866ce02da709548852f1"},
        {"des with a 17-character user leaves it zero", 1, "abcdefghijklmnopq", "pass1234", nullptr,
         0, 0, "", "1a6885f368a6922572db66992134c270"},
        {"des cuts the password to 16", 1, "admin", "abcdefghijklmnopXYZ", nullptr, 0, 0,
         "22968be9d48d996508625425f26c61db", "028b257e4514bbd5656d5b8e9b852920"},
        {"hmac under the challenge", 2, "what do ya want for nothing?",
         "what do ya want for nothing?", "Jefe", 0, 0, "750c783e6ab0b503eaa86e310a5db738",
         "fef84a14aee7255db3d9441e5e03571f"},
        {"hmac with the longest challenge", 2, "admin", "", kChallenge63.c_str(), 0, 0,
         "a2eea7ad7ffa66d9bda1ecc26a4c49a9", "be7aa08c5226f7ff919edc2957e3d9af"},
        {"challenge that does not fit its buffer", 2, "admin", "x", kChallenge64.c_str(), 0, -1, "",
         ""},
        {"hmac without challenge", 2, "admin", "x", nullptr, 0, -1, "", ""},
        {"unknown kind", 3, "admin", "x", "c", 0x04012E05, -1, "", ""},
    };
    const CredentialSecrets secrets = TestSecrets();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char body[kCredentialBodySize];
        // Starts from a non-zero pattern, so a byte the function forgets to clear shows up in the
        // comparison.
        std::memset(body, 0x77, sizeof body);
        char* user_out = body;
        // The password field lies directly behind the user field in one array, as in the login
        // body, so the offset must be the full user field size.
        char* password_out = body + kCredentialUserFieldSize;
        EXPECT_EQ(EncryptMess(secrets, static_cast<ENCRYPTTYPE>(c.type), c.user.c_str(),
                              c.password.c_str(), user_out, password_out, c.challenge, c.version),
                  c.result);
        // Checked for failing rows too: their empty prefixes expand to all zeros, so an error must
        // leave both fields cleared.
        EXPECT_EQ(Hex(user_out, kCredentialUserFieldSize),
                  Field(c.user_hex, kCredentialUserFieldSize));
        EXPECT_EQ(Hex(password_out, kCredentialPasswordFieldSize),
                  Field(c.password_hex, kCredentialPasswordFieldSize));
    }
}

TEST(EncryptMess, NullArgumentsFailAndLeaveFieldsZero) {
    const CredentialSecrets secrets = TestSecrets();
    char user_out[32], password_out[16];
    // 0 makes the user null and 1 the password; the other arguments stay valid, so the null alone
    // causes the error.
    for (const int which : {0, 1}) {
        std::memset(user_out, 0x77, sizeof user_out);
        std::memset(password_out, 0x77, sizeof password_out);
        EXPECT_EQ(EncryptMess(secrets, ENCRYPT_HMAC_MD5, which == 0 ? nullptr : "u",
                              which == 1 ? nullptr : "p", user_out, password_out, "c", 0),
                  ENCRYPT_ERR_ARG);
        EXPECT_EQ(Hex(user_out, 32), Field("", 32));
        EXPECT_EQ(Hex(password_out, 16), Field("", 16));
    }
    // With one output pointer missing only the return code is checked, not what happens to the
    // other field.
    EXPECT_EQ(EncryptMess(secrets, ENCRYPT_DES, "u", "p", nullptr, password_out, nullptr, 0),
              ENCRYPT_ERR_ARG);
    EXPECT_EQ(EncryptMess(secrets, ENCRYPT_DES, "u", "p", user_out, nullptr, nullptr, 0),
              ENCRYPT_ERR_ARG);
}

TEST(EncryptDes, SizesAndPadding) {
    struct Case {
        // The length is rounded up to blocks of 16, and both buffers must hold the result: 17
        // bytes need 32 and 33 need 48. in_size may be larger than needed, as in the row with 64.
        // Length 0 still produces one block.
        int in_size, in_length, out_size;
        int result;
        std::uint32_t out_length;
    } const cases[] = {
        {16, 16, 16, 0, 16}, {16, 17, 16, -1, 0}, {32, 17, 32, 0, 32}, {32, 17, 16, -1, 0},
        {16, 17, 32, -1, 0}, {16, 0, 16, 0, 16},  {15, 0, 16, -1, 0},  {16, 0, 15, -1, 0},
        {48, 33, 48, 0, 48}, {64, 33, 48, 0, 48}, {16, -1, 16, -1, 0}, {-16, 1, 16, -1, 0},
    };
    const CredentialSecrets secrets = TestSecrets();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "in size " << c.in_size << " in length " << c.in_length
                                        << " out size " << c.out_size);
        // Both buffers are longer than the largest declared size, 64, so a write past that size
        // lands in memory that the loops below inspect.
        std::vector<char> in(80, '\x5a');
        std::vector<char> out(80, '\x33');
        // A value that no row expects, so a refused call must set the length to 0 itself.
        std::uint32_t out_length = 99;
        EXPECT_EQ(Encrypt_Des(secrets, in.data(), c.in_size, c.in_length, out.data(), c.out_size,
                              &out_length),
                  c.result);
        EXPECT_EQ(out_length, c.out_length);
        // 0 for refused calls, which makes the loops below demand that input and output are both
        // unchanged.
        const std::size_t produced = c.out_length;
        for (std::size_t i = 0; i < in.size(); ++i) {
            // Zero padding from the input length to the block boundary, nothing else touched.
            const bool padded = c.result == 0 && static_cast<int>(i) >= c.in_length && i < produced;
            // The padding is written into the caller's input buffer. For length 33, bytes 33 to 47
            // become zero, and bytes 48 to 79 keep their fill even when in_size is 64.
            ASSERT_EQ(in[i], padded ? '\0' : '\x5a') << "input byte " << i;
        }
        for (std::size_t i = produced; i < out.size(); ++i)
            ASSERT_EQ(out[i], '\x33') << "output byte " << i;
    }
    std::uint32_t n = 0;
    char buf[16] = {};
    EXPECT_EQ(Encrypt_Des(secrets, nullptr, 16, 1, buf, 16, &n), -1);
    EXPECT_EQ(Encrypt_Des(secrets, buf, 16, 1, nullptr, 16, &n), -1);
    EXPECT_EQ(Encrypt_Des(secrets, buf, 16, 1, buf, 16, nullptr), -1);
}

TEST(EncryptDes, InPlaceEqualsSeparateOutputAndBlocksAreIndependent) {
    const CredentialSecrets secrets = TestSecrets();
    char in[48], out[48], inplace[48];
    // 7 is odd, so the 48 values are all different modulo 256 and no two blocks are equal; a block
    // read from the wrong place would be noticed.
    for (int i = 0; i < 48; ++i) in[i] = static_cast<char>(i * 7 + 1);
    std::memcpy(inplace, in, sizeof in);
    std::uint32_t n1 = 0, n2 = 0;
    ASSERT_EQ(Encrypt_Des(secrets, in, 48, 48, out, 48, &n1), 0);
    // Input and output are the same buffer, so each block has to be read completely before its
    // result is stored.
    ASSERT_EQ(Encrypt_Des(secrets, inplace, 48, 48, inplace, 48, &n2), 0);
    EXPECT_EQ(Hex(out, 48), Hex(inplace, 48));
    char second[16];
    // Encrypts the middle block on its own and expects the same 16 bytes as within the longer run.
    // Any chaining from the first block would break this.
    std::memcpy(second, in + 16, 16);
    ASSERT_EQ(Encrypt_Des(secrets, second, 16, 16, second, 16, &n1), 0);
    EXPECT_EQ(Hex(second, 16), Hex(out + 16, 16));
}

TEST(EncryptMagic, Cases) {
    struct Case {
        const char* text;
        int length;
        int result;
        // The length of the output varies: one row expects nine characters, so the number is not
        // padded to ten.
        const char* out;
    } const cases[] = {
        {"a", 1, 0, "wTEEiUEypE"},
        {"admin", 1, 0, "wTEEiUEypE"},             // only length characters count
        {"\xff", 1, 0, "rEOwQUrQiQ"},              // characters are signed
        {"abcdefghijklmnop", 16, 0, "yyTwTiUwU"},  // nine digits
        {"", 0, -1, ""},
        {"admin", 0, -1, ""},
        {"admin", -3, -1, ""},
        {nullptr, 4, -1, ""},
    };
    const CredentialSecrets secrets = TestSecrets();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.text ? c.text : "(null)") << " length " << c.length);
        // One byte more than the function may use, as a guard that is checked after each call.
        char out[kMagicOutputSize + 1];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(Encrypt_Magic(secrets, c.text, out, c.length), c.result);
        // Refused input still leaves an empty string, so the buffer can be read as text whatever
        // the result.
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(out[kMagicOutputSize], 'x');
    }
    EXPECT_EQ(Encrypt_Magic(secrets, "a", nullptr, 1), -1);
}

TEST(SimpleEncrypt, XorsWholeHostOrderWordsAndUndoesItself) {
    const CredentialSecrets secrets = TestSecrets();  // simple_xor 0xA5C3E10F
    // One byte more than three words, and not word-aligned.
    alignas(4) unsigned char storage[1 + 13];
    unsigned char* bytes = storage + 1;
    for (int i = 0; i < 13; ++i) bytes[i] = static_cast<unsigned char>(0x10 + i);
    auto* words = reinterpret_cast<std::uint32_t*>(bytes);

    ASSERT_EQ(simpleEncrypt(secrets, words, 13), 0);
    // 0xA5C3E10F with its lowest byte first. The function works on host-order words, so these
    // expected bytes hold on little-endian machines only.
    const unsigned char little_endian_constant[4] = {0x0F, 0xE1, 0xC3, 0xA5};
    for (int i = 0; i < 13; ++i) {
        const unsigned char plain = static_cast<unsigned char>(0x10 + i);
        // Byte 0 becomes 0x10 ^ 0x0F = 0x1F. Byte 12 keeps 0x1C, because 13 / 4 gives three whole
        // words and the rest is left alone.
        const unsigned char expected = i < 12 ? plain ^ little_endian_constant[i % 4] : plain;
        EXPECT_EQ(bytes[i], expected) << "byte " << i;
    }
    // XOR with the same constant twice gives the original back, so one function both scrambles and
    // restores.
    ASSERT_EQ(simpleEncrypt(secrets, words, 13), 0);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(bytes[i], 0x10 + i);
    EXPECT_EQ(simpleEncrypt(secrets, nullptr, 4), -1);
}

// ---- Process-wide secrets ---------------------------------------------------

class ProcessSecrets : public testing::Test {
protected:
    // The secrets are global to the process. Clearing before and after each test keeps the tests
    // independent of their order.
    void SetUp() override { ClearCredentialSecrets(); }
    void TearDown() override { ClearCredentialSecrets(); }
};

TEST_F(ProcessSecrets, KindsNeedingASecretFailCleanlyWithoutOne) {
    ASSERT_FALSE(HaveCredentialSecrets());
    char user_out[32], password_out[16];
    struct Case {
        ENCRYPTTYPE type;
        std::uint32_t version;
        int result;
    } const cases[] = {
        {ENCRYPT_DES, 0, ENCRYPT_ERR_NO_SECRETS},
        {ENCRYPT_BY_VERSION, 0x04012E05, ENCRYPT_ERR_NO_SECRETS},
        {ENCRYPT_BY_VERSION, 0x01001284, ENCRYPT_OK},  // clear text needs no secret
        {ENCRYPT_HMAC_MD5, 0, ENCRYPT_OK},             // keyed by the challenge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "kind " << c.type << " version " << std::hex << c.version);
        std::memset(user_out, 0x77, sizeof user_out);
        std::memset(password_out, 0x77, sizeof password_out);
        // This overload takes no secrets argument and works with the installed ones. The challenge
        // is passed for each kind, but only the hmac row depends on it.
        EXPECT_EQ(EncryptMess(c.type, "admin", "12345", user_out, password_out, "Jefe", c.version),
                  c.result);
        // Successful rows put real output into the fields, so only the failing ones are expected
        // to be zero.
        if (c.result != ENCRYPT_OK) {
            EXPECT_EQ(Hex(user_out, 32), Field("", 32));
            EXPECT_EQ(Hex(password_out, 16), Field("", 16));
        }
    }

    char block[16] = "abc";
    std::uint32_t n = 77;
    // Without secrets the length is reset to 0, while the block keeps its text.
    EXPECT_EQ(Encrypt_Des(block, 16, 3, block, 16, &n), ENCRYPT_ERR_NO_SECRETS);
    EXPECT_EQ(n, 0u);
    EXPECT_STREQ(block, "abc");
    char magic[kMagicOutputSize] = "zz";
    // Here the output is emptied on failure, unlike the word below, which simpleEncrypt works on
    // in place and must leave as it was.
    EXPECT_EQ(Encrypt_Magic("admin", magic, 5), ENCRYPT_ERR_NO_SECRETS);
    EXPECT_STREQ(magic, "");
    std::uint32_t word = 0x01020304;
    EXPECT_EQ(simpleEncrypt(&word, 4), ENCRYPT_ERR_NO_SECRETS);
    EXPECT_EQ(word, 0x01020304u);
}

TEST_F(ProcessSecrets, InstalledSecretsServeThePlainSignatures) {
    const CredentialSecrets secrets = TestSecrets();
    SetCredentialSecrets(secrets);
    ASSERT_TRUE(HaveCredentialSecrets());

    // 32 bytes of user field followed by 16 of password, so one comparison covers both.
    char expected[48], got[48];
    // These two kinds need a secret at this version; hmac is keyed by the challenge and would
    // prove nothing about the installed set.
    for (const ENCRYPTTYPE type : {ENCRYPT_BY_VERSION, ENCRYPT_DES}) {
        ASSERT_EQ(EncryptMess(secrets, type, "admin", "12345", expected, expected + 32, nullptr,
                              0x04012E05),
                  0);
        ASSERT_EQ(EncryptMess(type, "admin", "12345", got, got + 32, nullptr, 0x04012E05), 0);
        EXPECT_EQ(Hex(got, 48), Hex(expected, 48)) << "kind " << type;
    }
    char magic[kMagicOutputSize];
    EXPECT_EQ(Encrypt_Magic("a", magic, 1), 0);
    EXPECT_STREQ(magic, "wTEEiUEypE");
    // Zero XOR the constant is the constant itself, so the word shows directly which value was
    // installed, whatever the byte order.
    std::uint32_t word = 0;
    EXPECT_EQ(simpleEncrypt(&word, 4), 0);
    EXPECT_EQ(word, 0xA5C3E10Fu);

    ClearCredentialSecrets();
    EXPECT_FALSE(HaveCredentialSecrets());
    // The same call worked a moment ago, so this shows that no copy of the secrets survives the
    // clearing.
    EXPECT_EQ(Encrypt_Magic("a", magic, 1), ENCRYPT_ERR_NO_SECRETS);
}

TEST_F(ProcessSecrets, ConcurrentSetClearAndUse) {
    // Readers see either no secrets or the complete set, never a torn copy.
    const CredentialSecrets secrets = TestSecrets();
    // Atomic because the writer sets it while the readers poll it.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Each round installs and clears again, so the readers can meet both states and the change
        // between them.
        for (int i = 0; i < 2000; ++i) {
            SetCredentialSecrets(secrets);
            ClearCredentialSecrets();
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                char magic[kMagicOutputSize];
                const int r = Encrypt_Magic("a", magic, 1);
                // Just two outcomes are accepted: no secrets with an empty output, or success with
                // the exact expected text. Success with other characters would mean a mixture of
                // old and new secrets.
                if (!(r == ENCRYPT_ERR_NO_SECRETS && magic[0] == '\0') &&
                    !(r == ENCRYPT_OK && std::strcmp(magic, "wTEEiUEypE") == 0))
                    ++bad;
            }
        });
    }
    // The writer is joined first, as its last act is to set the flag that ends the readers. Both
    // joins must come before the count is read and before the locals captured by reference go out
    // of scope.
    writer.join();
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
