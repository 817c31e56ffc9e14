// Records, text rules, cell conversion and the sealing of device passwords.
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "Secrets.h"
#include "store_support.h"

namespace {

using namespace storetest;

TEST(StoreRecords, ConstructorsGiveTheStatedDefaults) {
    STRU_DEVICE_INFOEX d;
    EXPECT_EQ(d.nDeviceID, 0);
    EXPECT_EQ(d.nDevicePort, 8000);
    EXPECT_EQ(d.nChannelNum, 0);
    EXPECT_STREQ(d.chDeviceName, "");
    EXPECT_STREQ(d.chPassWord, "");
    // Channel numbers start at 0 and the default names at 1, so channel 0 is "Channel 1" and
    // channel 63 is "Channel 64". Code that derives one from the other has to keep this offset.
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(d.struChannelInfo[i].nChannelNo, i);
        EXPECT_EQ(d.struChannelInfo[i].chChannelName, "Channel " + std::to_string(i + 1));
        EXPECT_EQ(d.struChannelInfo[i].nStreamType, 2);
    }
    STRU_DEVICE_INFO legacy;
    EXPECT_EQ(legacy.nDevicePort, 8000);
    EXPECT_STREQ(legacy.struChannelInfo[63].chChannelName, "Channel 64");

    // A channel record on its own has an empty name; the numbered names come from the device
    // record that holds it.
    STRU_CHANNEL_INFO c;
    EXPECT_EQ(c.nChannelNo, 0);
    EXPECT_STREQ(c.chChannelName, "");
    EXPECT_EQ(c.nStreamType, 2);

    STRU_GROUP_INFO g;
    EXPECT_EQ(g.nStreamType, 2);
    EXPECT_EQ(g.nDeviceID, 0);
    EXPECT_STREQ(g.chDDNSAddr, "");

    STRU_USER_INFO u;
    EXPECT_EQ(u.nUserID, 0);
    EXPECT_EQ(u.nAutoLogin, 0);
    STRU_BOOKMARK_INFO b;
    EXPECT_EQ(b.nBookMarkID, 0);
    EXPECT_EQ(b.struItem[3].nStreamType, 0);
    STRU_LOCALCFG_INFO l;
    EXPECT_EQ(l.nSpeed, 0);
    EXPECT_STREQ(l.chReserve1, "");
}

TEST(StoreRecords, TextFieldsAreTheLimitPlusEightBytes) {
    // The extra bytes leave room for the end mark: safe_strncpy() with n equal to the limit writes
    // n + 1 bytes, so a field of exactly the limit would be overrun by one.
    EXPECT_EQ(sizeof(STRU_USER_INFO::chUserName), 32u + 8);
    EXPECT_EQ(sizeof(STRU_CHANNEL_INFO::chChannelName), 16u + 8);
    EXPECT_EQ(sizeof(STRU_DEVICE_INFOEX::chDeviceSerialNo), 128u + 8);
    EXPECT_EQ(sizeof(STRU_DEVICE_INFOEX::chPassWord), 16u + 8);
    EXPECT_EQ(sizeof(STRU_BOOKMARK_INFO::chBookMarkName), 64u + 8);
    EXPECT_EQ(sizeof(STRU_LOCALCFG_INFO::chIAPName), 64u + 8);
    // The element counts matter to callers, since loops over a device's channels run to 64 and a
    // bookmark has four windows.
    EXPECT_EQ(sizeof(STRU_DEVICE_INFOEX::struChannelInfo) / sizeof(STRU_CHANNEL_INFO), 64u);
    EXPECT_EQ(sizeof(STRU_BOOKMARK_INFO::struItem) / sizeof(STRU_BOOKMARK_ITEM), 4u);
}

TEST(StoreRecords, SafeStrncpy) {
    struct Case {
        const char* what;
        const char* src;
        int n;
        const char* expect;  // null: returns null and writes nothing
    };
    // The limit counts bytes, not characters: with n of 3 the two-byte character after "ab" is
    // split and its first byte stays. With n of 0 the end mark is still written to dst[0].
    const Case cases[] = {
        {"longer source is cut at n", "0123456789abcdefghij", 16, "0123456789abcdef"},
        {"shorter source", "abc", 16, "abc"},
        {"exactly n bytes", "0123456789abcdef", 16, "0123456789abcdef"},
        {"n of zero", "abc", 0, ""},
        {"cut inside a UTF-8 character", "ab\xC3\xA9", 3, "ab\xC3"},
        {"null source", nullptr, 16, nullptr},
        {"negative n", "abc", -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<char, 32> dst;
        // The filler makes bytes that were not written visible, which the null cases and the check
        // behind the end mark rely on.
        dst.fill('#');
        char* r = safe_strncpy(dst.data(), c.src, c.n);
        if (c.expect == nullptr) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(std::string(dst.data(), dst.size()), std::string(32, '#'));
            continue;
        }
        EXPECT_EQ(r, dst.data());
        EXPECT_STREQ(dst.data(), c.expect);
        // The rest of the first n bytes and dst[n] are zero; nothing after.
        for (int i = static_cast<int>(strlen(c.expect)); i <= c.n; ++i) {
            // For "abc" with n of 16 this covers dst[3] to dst[16], so the padding includes the
            // end mark at index n.
            EXPECT_EQ(dst[i], '\0') << i;
        }
        // The largest n in the table is 16, so this index is at most 17 and stays inside the 32
        // bytes. A new case must keep n below 31.
        EXPECT_EQ(dst[c.n + 1], '#');
    }
    EXPECT_EQ(safe_strncpy(nullptr, "abc", 3), nullptr);
}

TEST(StoreRecords, IntegerCells) {
    struct Case {
        const char* cell;
        int32_t value;
    };
    // An optional sign and the digits after it are read up to the first other character, so "3.9"
    // gives 3. A leading blank gives 0, unlike atoi(), and values beyond 32 bits stop at the
    // nearest limit instead of wrapping.
    const Case cases[] = {
        {"0", 0},
        {"8000", 8000},
        {"-5", -5},
        {"+7", 7},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {nullptr, 0},
        {" 5", 0},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"99999999999999999999", INT32_MAX},
        {"-99999999999999999999", INT32_MIN},
        {"3.9", 3},
    };
    for (const Case& c : cases) {
        // The fallback text is needed because a null char pointer must not be streamed into the
        // message.
        EXPECT_EQ(dbstore::CellToInt(c.cell), c.value) << (c.cell ? c.cell : "(null)");
    }
}

TEST(StoreRecords, TextCellsAreCutAndNullLeavesTheField) {
    char field[40];
    // The field starts without any end mark, so the comparison below holds only if CellToText()
    // writes one itself.
    memset(field, 'x', sizeof field);
    // The source has 34 digits and the limit is 32, so the last two are cut. The field's 40 bytes
    // are the limit plus eight, as in the records.
    dbstore::CellToText("0123456789012345678901234567890123", field, 32);
    EXPECT_EQ(std::string(field), "01234567890123456789012345678901");
    strcpy(field, "kept");
    // A null cell leaves the field alone, so a record keeps the default its constructor gave it.
    dbstore::CellToText(nullptr, field, 32);
    EXPECT_STREQ(field, "kept");
}

TEST(StoreSecrets, Base64FollowsRfc4648) {
    // RFC 4648 section 10.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : vectors) {
        EXPECT_EQ(dbstore::Base64Encode(reinterpret_cast<const uint8_t*>(plain), strlen(plain)),
                  text);
        std::vector<uint8_t> out;
        ASSERT_TRUE(dbstore::Base64Decode(text, &out)) << text;
        EXPECT_EQ(std::string(out.begin(), out.end()), plain);
    }
    // In turn: short padding, none, too much, data after padding, two with leftover bits set, a
    // blank and a line end. "Zh==" would give the same byte as "Zg==", and refusing it leaves one
    // valid text for each value.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v=Zm9", "Zh==", "Zm9=", "Zm 9v", "Zm9\n"}) {
        std::vector<uint8_t> out;
        EXPECT_FALSE(dbstore::Base64Decode(bad, &out)) << bad;
    }
}

TEST(StoreSecrets, SealedPasswordsOpenOnlyUnderTheirKeyAndUnaltered) {
    uint8_t key[32];
    uint8_t other[32];
    ASSERT_EQ(RAND_bytes(key, 32), 1);
    ASSERT_EQ(RAND_bytes(other, 32), 1);
    // The lengths include empty text, a single byte and 24 bytes, so the cases do not all end on
    // the same Base64 padding.
    for (const std::string& plain :
         {std::string(), std::string("a"), std::string(kDevicePassword), std::string(24, 'z')}) {
        std::string sealed;
        ASSERT_TRUE(dbstore::SealWithKey(key, plain, &sealed));
        // 12-byte nonce, the text, 16-byte tag, in Base64.
        EXPECT_EQ(sealed.size(), (12 + plain.size() + 16 + 2) / 3 * 4);
        EXPECT_EQ(sealed.find(kDevicePassword), std::string::npos);
        std::string opened;
        ASSERT_TRUE(dbstore::OpenWithKey(key, sealed, &opened));
        EXPECT_EQ(opened, plain);
        EXPECT_FALSE(dbstore::OpenWithKey(other, sealed, &opened));
        // Any changed byte of nonce, text or tag is refused.
        std::vector<uint8_t> raw;
        ASSERT_TRUE(dbstore::Base64Decode(sealed, &raw));
        for (size_t i = 0; i < raw.size(); ++i) {
            std::vector<uint8_t> bent = raw;
            // The bit is flipped in the decoded bytes and the result encoded again, so the text
            // stays valid Base64 and the refusal must come from the tag check, not from the
            // decoder.
            bent[i] ^= 0x01;
            EXPECT_FALSE(
                dbstore::OpenWithKey(key, dbstore::Base64Encode(bent.data(), bent.size()), &opened))
                << i;
        }
        // Two seals of one text differ (a fresh nonce each time).
        std::string again;
        ASSERT_TRUE(dbstore::SealWithKey(key, plain, &again));
        EXPECT_NE(again, sealed);
    }
    std::string opened;
    EXPECT_FALSE(dbstore::OpenWithKey(key, "", &opened));
    // This decodes to the five bytes "short", fewer than the 28 that nonce and tag need by
    // themselves.
    EXPECT_FALSE(dbstore::OpenWithKey(key, "c2hvcnQ=", &opened));
    EXPECT_FALSE(dbstore::OpenWithKey(key, kDevicePassword, &opened));
}

TEST(StoreSecrets, AccountHashesAreSaltedYescrypt) {
    std::string a;
    std::string b;
    ASSERT_TRUE(dbstore::HashPassword(kAccountPassword, &a));
    ASSERT_TRUE(dbstore::HashPassword(kAccountPassword, &b));
    // rfind() with position 0 can match just at the start, which makes it a prefix test.
    EXPECT_EQ(a.rfind("$y$", 0), 0u) << a;
    // Because of the salt, two hashes of one password differ, so a stored hash has to be checked
    // with VerifyPassword() and not by hashing again and comparing.
    EXPECT_NE(a, b);
    EXPECT_TRUE(dbstore::VerifyPassword(kAccountPassword, a.c_str()));
    EXPECT_TRUE(dbstore::VerifyPassword(kAccountPassword, b.c_str()));
    EXPECT_FALSE(dbstore::VerifyPassword(kOtherAccountPassword, a.c_str()));
    EXPECT_FALSE(dbstore::VerifyPassword("", a.c_str()));
    // A clear password in place of the hash is refused even when it equals the input, so an
    // account row must be converted before its user can log in.
    EXPECT_FALSE(dbstore::VerifyPassword(kAccountPassword, kAccountPassword));
    EXPECT_FALSE(dbstore::VerifyPassword(kAccountPassword, nullptr));
}

}  // namespace
