// Loading the credential secrets file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <encrypt/sdk_encrypt.h>
#include <testsupport/TempFiles.h>

using orvo::encrypt::CredentialFileOptions;
using orvo::encrypt::CredentialSecrets;
using orvo::encrypt::LoadCredentialSecrets;
using orvo::encrypt::LoadCredentialSecretsFromEnvironment;

namespace {

// Checks how the credential secrets loader turns a key=value text file into a secrets record, and
// how it refuses a file. Tests write text to a temporary file through the fixture, pass its path
// to the loader, then check the 0 or -1 result, the record and the reason text. The environment
// test sets a process-wide variable, so it has to clear it again. The text below is the accepted
// baseline that several tests load or extend; it ends in a newline so that an appended setting
// starts its own line.
const char kGoodFile[] =
    "# test secrets\n"
    "\n"
    "des_key=00112233445566778899AABBccddeeff\n"
    "   # indented comment\n"
    "magic_multiplier = 4294967295\r\n"
    "magic_digits=!a#b%c&d*~\n"
    "simple_xor=0xDEADbeef\n";

// Gives each test its own temporary directory and a writer for secrets files. A failed ASSERT in
// SetUp keeps the test body from running without a directory.
class SecretsFile : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        dir_ = tmp_.path();
    }

    // Returns the path of a new file, mode 0600 by default because the loader refuses looser
    // modes. The check is an EXPECT since ASSERT macros cannot be used in a function that returns
    // a value.
    std::string Write(const std::string& contents, mode_t mode = 0600) {
        const std::string path =
            tmp_.Write("secrets" + std::to_string(count_++) + ".conf", contents, mode);
        EXPECT_FALSE(path.empty());
        return path;
    }

    orvo::testsupport::TempDir tmp_{"orvo-secrets"};
    // For paths that Write does not make: an absent file and the directory itself.
    std::string dir_;
    // Numbers the files secrets0.conf, secrets1.conf and so on, so a later write in the same test
    // never meets an earlier file, which may be read-only.
    int count_ = 0;
};

// The baseline mixes upper and lower case hex, spaces around the equals sign, a CRLF ending, blank
// and comment lines, and a # inside magic_digits that must stay part of the value. The multiplier
// 4294967295 is the largest 32-bit value.
TEST_F(SecretsFile, ReadsAGoodFile) {
    CredentialSecrets s;
    std::string why;
    ASSERT_EQ(LoadCredentialSecrets(Write(kGoodFile).c_str(), &s, &why), 0) << why;
    const std::uint8_t key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(std::memcmp(s.PrivateKey.data(), key, 16), 0);
    EXPECT_EQ(s.magic_multiplier, 4294967295u);
    // The length is given explicitly, so the comparison needs no terminating zero after the ten
    // characters.
    EXPECT_EQ(std::string(s.magic_digits.data(), 10), "!a#b%c&d*~");
    EXPECT_EQ(s.simple_xor, 0xDEADBEEFu);

    // A file that only its owner can read, without write permission, is fine too.
    ASSERT_EQ(LoadCredentialSecrets(Write(kGoodFile, 0400).c_str(), &s, &why), 0) << why;
}

TEST_F(SecretsFile, RefusesBadContentWithAReasonThatHidesValues) {
    const std::string key = "des_key=00112233445566778899aabbccddeeff\n";
    const std::string mult = "magic_multiplier=123456789\n";
    const std::string digits = "magic_digits=ABCDEFGHIJ\n";
    const std::string xr = "simple_xor=0x0badf00d\n";
    struct Case {
        std::string contents;
        const char* reason;
    } const cases[] = {
        {mult + digits + xr, "missing des_key"},
        {key + digits, "missing magic_multiplier, simple_xor"},
        {"", "missing des_key, magic_multiplier, magic_digits, simple_xor"},
        {"des_key=00112233445566778899aabbccddeeZZ\n" + mult + digits + xr,
         "line 1: des_key must be 32 hex"},
        {"des_key=00112233445566778899aabbccddee\n" + mult + digits + xr, "des_key must be 32 hex"},
        {"des_key=00112233445566778899aabbccddeeff00\n" + mult + digits + xr,
         "des_key must be 32 hex"},
        {key + "magic_multiplier=4294967296\n" + digits + xr, "line 2: magic_multiplier must be"},
        {key + "magic_multiplier=-1\n" + digits + xr, "magic_multiplier must be"},
        {key + "magic_multiplier=0x10\n" + digits + xr, "magic_multiplier must be"},
        {key + mult + "magic_digits=ABCDEFGHI\n" + xr, "line 3: magic_digits must be exactly 10"},
        {key + mult + "magic_digits=ABCDEFGHIJK\n" + xr, "magic_digits must be exactly 10"},
        {key + mult + "magic_digits=ABCD FGHIJ\n" + xr, "magic_digits must be printable non-space"},
        {key + mult + "magic_digits=ABCD\xc3\xa9GHIJ\n" + xr,
         "magic_digits must be printable non-space"},
        {key + mult + digits + "simple_xor=0badf00d\n", "line 4: simple_xor must be 0x"},
        {key + mult + digits + "simple_xor=0x0badf00\n", "simple_xor must be 0x"},
        {key + mult + digits + "simple_xor=0x0badf00g\n", "simple_xor must be 0x"},
        {key + key + mult + digits + xr, "line 2: des_key given twice"},
        {key + mult + digits + xr + "des_kye=1\n", "line 5: unknown key"},
        {key + "magic_multiplier\n" + digits + xr, "line 2: expected key=value"},
        {key + mult + digits + xr + "clear_text_login=yes\n",
         "line 5: clear_text_login must be on or off"},
        {key + mult + digits + xr + "clear_text_login=on\nclear_text_login=on\n",
         "line 6: clear_text_login given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        CredentialSecrets s;
        // A marker that no case contains; if it is still 77 after the refusal, the loader did not
        // store a multiplier before it failed.
        s.magic_multiplier = 77;
        std::string why;
        EXPECT_EQ(LoadCredentialSecrets(Write(c.contents).c_str(), &s, &why), -1);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(s.magic_multiplier, 77u) << "output changed on failure";
        // These are leading parts of the test values, so they also match the shortened and
        // lengthened variants: 0badf00 is found in 0badf00d, 0x0badf00 and 0x0badf00g alike.
        for (const char* value : {"00112233445566778899", "123456789", "ABCDEFGH", "0badf00"})
            EXPECT_EQ(why.find(value), std::string::npos) << "reason shows a value: " << why;
    }
}

TEST_F(SecretsFile, ClearTextLoginIsAnOptionalSwitchOffByDefault) {
    struct Case {
        std::string extra;
        bool on;
    } const cases[] = {{"", false},
                       {"clear_text_login=off\n", false},
                       {"clear_text_login=on\n", true},
                       {"  clear_text_login = on \r\n", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        CredentialSecrets s;
        CredentialFileOptions options;
        // Starts at the opposite of the expected value, so the load must really write it. With no
        // switch line the option goes in as true and must come back false.
        options.clear_text_login = !c.on;
        std::string why;
        ASSERT_EQ(LoadCredentialSecrets(Write(kGoodFile + c.extra).c_str(), &s, &why, &options), 0)
            << why;
        EXPECT_EQ(options.clear_text_login, c.on);
        // Without an options record the switch is read and not stored.
        EXPECT_EQ(LoadCredentialSecrets(Write(kGoodFile + c.extra).c_str(), &s, &why), 0) << why;
    }
}

// The contents are valid, so only the mode can cause the refusal. Single bits are covered too:
// 0610 adds just group execute, 0602 just write for others.
TEST_F(SecretsFile, RefusesFilesOpenToGroupOrOthers) {
    // Any group or other bit counts: one who may write the file may change the secrets.
    for (const mode_t mode : {0640, 0604, 0644, 0440, 0620, 0602, 0610, 0601}) {
        // Octal output makes a failing mode readable: 640 instead of 416.
        SCOPED_TRACE(testing::Message() << std::oct << mode);
        CredentialSecrets s;
        std::string why;
        EXPECT_EQ(LoadCredentialSecrets(Write(kGoodFile, mode).c_str(), &s, &why), -1);
        EXPECT_NE(why.find("open to group or others"), std::string::npos) << why;
        EXPECT_NE(why.find("chmod 600"), std::string::npos) << why;
    }
}

TEST_F(SecretsFile, RefusesWhatIsNoReadableFile) {
    CredentialSecrets s;
    std::string why;
    EXPECT_EQ(LoadCredentialSecrets((dir_ + "/absent.conf").c_str(), &s, &why), -1);
    EXPECT_NE(why.find("cannot open"), std::string::npos) << why;
    // A directory can be opened for reading on POSIX, so the reason must come from a check of the
    // file type.
    EXPECT_EQ(LoadCredentialSecrets(dir_.c_str(), &s, &why), -1);
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
    // 70000 bytes exceed the limit of 65536; the reason check tells this apart from a refusal for
    // missing keys.
    EXPECT_EQ(LoadCredentialSecrets(Write(std::string(70000, '#')).c_str(), &s, &why), -1);
    EXPECT_NE(why.find("larger than 64 KiB"), std::string::npos) << why;
    EXPECT_EQ(LoadCredentialSecrets(nullptr, &s, &why), -1);
    // The file is valid, so the null output record is what must be refused, with no reason string
    // to write to.
    EXPECT_EQ(LoadCredentialSecrets(Write(kGoodFile).c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(LoadCredentialSecrets(Write("bad\n").c_str(), &s, nullptr), -1);  // reason not wanted
}

TEST_F(SecretsFile, PathComesFromTheEnvironment) {
    CredentialSecrets s;
    std::string why;
    // Removes a value inherited from the shell that runs the tests.
    unsetenv(kCredentialSecretsEnv);
    EXPECT_EQ(LoadCredentialSecretsFromEnvironment(&s, &why), -1);
    EXPECT_NE(why.find("ORVO_SDK_SECRETS is not set"), std::string::npos) << why;

    // setenv copies the text, so the temporary path string may go away after this statement.
    setenv(kCredentialSecretsEnv, Write(kGoodFile).c_str(), 1);
    EXPECT_EQ(LoadCredentialSecretsFromEnvironment(&s, &why), 0) << why;
    EXPECT_EQ(s.simple_xor, 0xDEADBEEFu);
    unsetenv(kCredentialSecretsEnv);
}

TEST_F(SecretsFile, ShippedDemoFileIsValid) {
    // The demo file is read as bytes and loaded from a 0600 copy, so the permissions it has in the
    // source tree do not affect the result.
    std::ifstream demo(ENCRYPT_DEMO_SECRETS, std::ios::binary);
    ASSERT_TRUE(demo) << ENCRYPT_DEMO_SECRETS;
    std::stringstream text;
    text << demo.rdbuf();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.str().rfind("# DEMO ONLY", 0), 0u)
        << "first line must mark the file as demo-only";
    CredentialSecrets s;
    std::string why;
    EXPECT_EQ(LoadCredentialSecrets(Write(text.str()).c_str(), &s, &why), 0) << why;
}

}  // namespace
