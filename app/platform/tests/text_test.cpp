// Text: UTF-16 measures, strict UTF-8, GB 18030, trimming, integer parsing,
// C-locale formatting, localized strings and local dates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <orvo/base/Date.h>
#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>
#include <orvo/base/String.h>

using orvo::base::Date;
using orvo::base::DateComponents;
using orvo::base::Range;
using orvo::base::String;
namespace calendar = orvo::base::calendar;

namespace {
// Checks text conversions, local dates and settings lookup against expected values written out by
// hand. The text tests mostly run tables of cases through a conversion and often back again, with
// this helper turning raw bytes into two lowercase digits each, high half first, so they can be
// compared and printed. The date tests change the time zone for one block at a time. The settings
// tests write temporary files, set environment variables or overrides, reload, and undo it all at
// the end, because that state is shared by the whole process.
std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}
}  // namespace

TEST(Text, LengthsCountUtf16UnitsAndUtf8Bytes) {
    struct Case {
        const char* text;
        // For the last case, "a", an emoji and "z", the units are 1 + 2 + 1 = 4 and the bytes 1 +
        // 4 + 1 = 6.
        std::size_t utf16, utf8;
    } cases[] = {
        {"", 0, 0},
        {"admin", 5, 5},
        {"％", 1, 3},                // full-width percent sign
        {"报警时重连", 5, 15},       // five characters of three bytes
        {"\xF0\xA0\x80\x80", 2, 4},  // U+20000, outside the BMP: a surrogate pair
        {"a\xF0\x9F\x98\x80z", 4, 6},
    };
    for (const auto& c : cases) {
        String s(c.text);
        EXPECT_EQ(s.length(), c.utf16) << c.text;
        EXPECT_EQ(s.utf8Length(), c.utf8) << c.text;
        EXPECT_EQ(s.utf8(), c.text);
    }
    String pair("\xF0\xA0\x80\x80");
    // U+20000 less 0x10000 leaves 0x10000: its upper ten bits, 0x40, give 0xD800 + 0x40, and its
    // lower ten bits, all zero, give 0xDC00.
    EXPECT_EQ(pair.characterAt(0), 0xD840);
    EXPECT_EQ(pair.characterAt(1), 0xDC00);
    // A range is a location and a length in UTF-16 units, so the one character between x and y
    // needs length 2.
    EXPECT_EQ(String("x\xF0\xA0\x80\x80y").substring({1, 2}).utf8(), "\xF0\xA0\x80\x80");
}

// The edges of the planes: U+FFFF is one unit, U+10000 and U+10FFFF are the
// first and last surrogate pairs; each round trip (UTF-8, UTF-16, GB 18030
// with the four-byte codes of GB 18030-2005) gives the same text back.
TEST(Text, CharactersAtThePlaneEdgesRoundTrip) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
        std::string gb18030;
    };
    const Case cases[] = {
        {"U+FFFF", "\xEF\xBF\xBF", u"\xFFFF", "\x84\x31\xA4\x39"},
        {"U+10000", "\xF0\x90\x80\x80", {char16_t(0xD800), char16_t(0xDC00)}, "\x90\x30\x81\x30"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", {char16_t(0xDBFF), char16_t(0xDFFF)}, "\xE3\x32\x9A\x35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const String fromBytes = String::fromUTF8(c.utf8);
        ASSERT_FALSE(fromBytes.isNil());
        EXPECT_EQ(fromBytes.utf16(), c.utf16);
        EXPECT_EQ(fromBytes.length(), c.utf16.size());
        EXPECT_EQ(fromBytes.utf8Length(), c.utf8.size());
        EXPECT_EQ(String::fromUTF16(c.utf16).utf8(), c.utf8);
        // The result is an optional, so a failed conversion also compares unequal here.
        EXPECT_EQ(fromBytes.gb18030(), c.gb18030);
        EXPECT_EQ(String::fromGB18030(c.gb18030).utf16(), c.utf16);
        // Between other text the units stay where they are.
        const String framed = String::fromUTF8("a" + c.utf8 + "z");
        // The two framing letters add one unit each: 3 in all for U+FFFF, 4 for the two surrogate
        // pairs.
        EXPECT_EQ(framed.length(), c.utf16.size() + 2);
        EXPECT_EQ(framed.characterAt(framed.length() - 1), u'z');
        EXPECT_EQ(framed.substring({1, c.utf16.size()}).utf8(), c.utf8);
    }
    // Past the last plane there is no character.
    EXPECT_TRUE(String::fromUTF8("\xF4\x90\x80\x80").isNil());
}

TEST(Text, InvalidUtf8GivesNoText) {
    const char* bad[] = {
        "\xE6\x8A",          // a three-byte character cut after two bytes
        "\xC0\xAF",          // overlong slash
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\x80",              // a lone continuation byte
        "ab\xFF",
    };
    // Bad bytes must give nil, not a text with replacement characters. The failure message uses
    // hex because these bytes cannot be printed as text.
    for (const char* b : bad) EXPECT_TRUE(String::fromUTF8(b).isNil()) << hex(b);
    // Empty input is valid: it gives an empty text, which is distinct from the nil that signals
    // failure.
    EXPECT_FALSE(String::fromUTF8("").isNil());
    EXPECT_TRUE(String::fromUTF8("").isEmpty());
    // A record field: up to its first zero, else its whole width.
    char field[8] = {'D', 'V', 'R', 0, 'x', 'x', 'x', 'x'};
    EXPECT_EQ(String::fromUTF8Field(field).utf8(), "DVR");
    // No zero ends this array, so its width of six must bound the read.
    char cut[6] = {'a', 'b', 'c', 'd', '\xE6', '\x8A'};  // full, cut inside a character
    EXPECT_TRUE(String::fromUTF8Field(cut).isNil());
}

TEST(Text, Gb18030RoundTripsOfTheAppsChineseTexts) {
    // Expected bytes from an independent GB 18030 codec.
    struct Case {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"报警上传时网络异常", "b1a8beafc9cfb4abcab1cdf8c2e7d2ecb3a3"},
        {"网络预览时异常", "cdf8c2e7d4a4c0c0cab1d2ecb3a3"},
        {"预览时重连", "d4a4c0c0cab1d6d8c1ac"},
        {"报警时重连", "b1a8beafcab1d6d8c1ac"},
        {"报警时重连成功", "b1a8beafcab1d6d8c1acb3c9b9a6"},
        {"语音对讲时网络异常", "d3efd2f4b6d4bdb2cab1cdf8c2e7d2ecb3a3"},
        {"％", "a3a5"},
        {"\xF0\xA0\x80\x80", "95328236"},  // four-byte form outside the BMP
        {"admin", "61646d696e"},
    };
    for (const auto& c : cases) {
        String s(c.text);
        auto bytes = s.gb18030();
        // Stops the test here on failure, since the optional is dereferenced below.
        ASSERT_TRUE(bytes.has_value()) << c.text;
        EXPECT_EQ(hex(*bytes), c.bytes) << c.text;
        EXPECT_EQ(String::fromGB18030(*bytes), s) << c.text;
    }
    EXPECT_TRUE(String::fromGB18030("\xB1").isNil());  // a two-byte character cut short
    // A nil text has no bytes at all, rather than an empty run of them.
    EXPECT_FALSE(String().gb18030().has_value());
}

TEST(Text, TrimmingTakesSpacesAndTabsOnly) {
    EXPECT_EQ(String(" \t admin \t").trimmingWhitespace().utf8(), "admin");
    EXPECT_EQ(String("\xE3\x80\x80name\xC2\xA0").trimmingWhitespace().utf8(),
              "name");  // ideographic space, no-break space
    EXPECT_EQ(String("\nname\n").trimmingWhitespace().utf8(), "\nname\n");  // line breaks stay
    EXPECT_TRUE(String("   ").trimmingWhitespace().isEmpty());
    // Nil stays nil, while a text of nothing but spaces becomes empty.
    EXPECT_TRUE(String().trimmingWhitespace().isNil());
}

TEST(Text, IntegerValueTakesTheLeadingNumberAndSaturates) {
    struct Case {
        const char* text;
        // Leading blanks and a sign are accepted and reading stops at the first other character,
        // so "  42abc" gives 42. "010" is decimal 10, not octal 8, and 2147483648, one past the
        // largest value, is held at 2147483647.
        int32_t value;
    } cases[] = {
        {"8000", 8000},
        {"  42abc", 42},
        {"-17", -17},
        {"+5", 5},
        {"abc", 0},
        {"", 0},
        {"6553x", 6553},
        {"010", 10},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
        {"2147483648", 2147483647},
    };
    for (const auto& c : cases) EXPECT_EQ(String(c.text).intValue(), c.value) << c.text;
    EXPECT_EQ(String().intValue(), 0);
}

TEST(Text, SearchPrefixReplaceAndUppercase) {
    String url("http://host:80/path");
    // The first match counts; the colon before the port is ignored.
    EXPECT_EQ(url.find(":").location, 4u);
    EXPECT_FALSE(url.find("#").found());
    EXPECT_TRUE(url.hasPrefix("http"));
    // Takes units 0 to 6, the end index being left out.
    EXPECT_EQ(url.substringTo(7).uppercased().utf8(), "HTTP://");
    EXPECT_EQ(String("é").uppercased().utf8(), "É");
    EXPECT_EQ(String("abc").replacing({1, 1}, "XY").utf8(), "aXYc");
    // The range would end at 7 in a text of length 3; it throws instead of being shortened.
    EXPECT_THROW(String("abc").substring({2, 5}), std::out_of_range);
}

TEST(Text, FormattingUsesTheCLocaleAndTakesTexts) {
    String name("Gate");
    EXPECT_EQ(String::format(" %d", 7).utf8(), " 7");
    EXPECT_EQ(String::format(" %d", -1).utf8(), " -1");
    EXPECT_EQ(String::format("0%d", 9).utf8(), "09");
    // The space after the colon comes from the inner " %d", not from the outer format.
    EXPECT_EQ(
        String::format("%@:%@", String("Device login failed"), String::format(" %d", 7)).utf8(),
        "Device login failed: 7");
    EXPECT_EQ(String::format("%@ %d", String("Channel"), 12).utf8(), "Channel 12");
    EXPECT_EQ(String::format("%.2f|%5d|%s|%u|%%", 1.5, 42, "x", 3u).utf8(), "1.50|   42|x|3|%");
    EXPECT_EQ(String::format("%@", String()).utf8(), "(null)");
    // Too few arguments, or one of the wrong kind for its mark, are caught at run time, where
    // printf would have undefined behaviour.
    EXPECT_THROW(String::format("%d %d", 1), std::invalid_argument);
    EXPECT_THROW(String::format("%@", 5), std::invalid_argument);
}

TEST(Text, EqualityPresenceAndSharing) {
    // Built separately, these two are equal in content but are different objects; a copy shares
    // the object of its source.
    String a("x"), b("x");
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_FALSE(a.sameObject(b));
    String c = a;
    EXPECT_TRUE(c.sameObject(a));
    // isEqual is false when both sides are nil, whereas == takes two nils as equal and still tells
    // nil from empty.
    EXPECT_FALSE(String().isEqual(String()));
    EXPECT_TRUE(String() == String());
    EXPECT_FALSE(String() == String(""));
    EXPECT_EQ(String::fromObject(a.object()), a);
}

namespace {
// Sets TZ for the enclosing block and puts the earlier value back at its end, also when an ASSERT
// leaves the test early.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* tz) {
        // Copied into a string because the pointer from getenv may no longer hold once setenv
        // runs.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
    }
    ~ScopedTZ() {
        if (old_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", old_.c_str(), 1);
        // Makes the C library read TZ again, so that later local times do not keep this block's
        // zone.
        tzset();
    }

private:
    std::string old_;
};
}  // namespace

TEST(Dates, LocalCalendarHonoursTZ) {
    {
        ScopedTZ tz("UTC");
        auto d = calendar::localDate({2012, 9, 3, 0, 0, 0});
        ASSERT_TRUE(d);
        EXPECT_EQ(d->secondsSince1970, 1346630400);  // 2012-09-03T00:00:00Z
    }
    {
        ScopedTZ tz("Asia/Shanghai");
        auto d = calendar::localDate({2012, 9, 3, 0, 0, 0});
        ASSERT_TRUE(d);
        // Midnight at UTC+8 comes 28800 seconds before midnight UTC, giving 1346601600.
        EXPECT_EQ(d->secondsSince1970, 1346630400 - 8 * 3600);
        EXPECT_EQ(orvo::base::formatDate(*d).utf8(), "2012-09-03 00:00:00");
        // 65.9 seconds after midnight reads 00:01:05: the fraction is dropped, not rounded up to
        // 6.
        EXPECT_EQ(calendar::localComponents(d->adding(65.9)),
                  (DateComponents{2012, 9, 3, 0, 1, 5}));
    }
    {
        // A record that spans the change to summer time is an hour shorter by the wall clock.
        ScopedTZ tz("Europe/Berlin");
        auto a = calendar::localDate({2012, 3, 25, 1, 0, 0});
        auto b = calendar::localDate({2012, 3, 25, 4, 0, 0});
        ASSERT_TRUE(a && b);
        // Clocks jump from 02:00 to 03:00 that night, so 01:00 is 00:00 UTC and 04:00 is 02:00
        // UTC.
        EXPECT_EQ(b->secondsSince(*a), 2 * 3600);
        EXPECT_EQ(orvo::base::formatDate(*b, "HH:mm on dd/MM/yyyy").utf8(), "04:00 on 25/03/2012");
    }
}

TEST(Settings, EnvironmentWinsOverFileOverDefault) {
    namespace fs = std::filesystem;
    auto& s = orvo::base::Settings::shared();
    // The process number keeps test processes running at the same time from sharing a file.
    fs::path file =
        fs::temp_directory_path() / ("orvo-settings-" + std::to_string(::getpid()) + ".json");
    // The unnamed stream closes at the end of this statement, so the text is on disk before reload
    // reads it.
    std::ofstream(file)
        << R"({"warmup_host": "file.example.net", "ddns_host": "ddns.file.example.net"})";
    setenv("ORVO_SETTINGS", file.c_str(), 1);
    setenv("ORVO_WARMUP_HOST", "env.example.net", 1);
    // warmup_host is now in all three layers, ddns_host only in the file and only_default only
    // among the defaults, so each lookup below shows a different layer answering.
    s.setDefault("warmup_host", "default.example.net");
    s.setDefault("only_default", "d");
    ASSERT_TRUE(s.reload());
    EXPECT_EQ(s.value("warmup_host"), "env.example.net");
    EXPECT_EQ(s.value("ddns_host"), "ddns.file.example.net");
    EXPECT_EQ(s.value("only_default"), "d");
    EXPECT_FALSE(s.find("missing").has_value());
    std::ofstream(file) << R"({"warmup_host": 5})";  // not a text: the file is refused as a whole
    EXPECT_FALSE(s.reload());
    // A failed reload also drops what the previous good file supplied; value() then gives an empty
    // text, where find() gives nothing.
    EXPECT_EQ(s.value("ddns_host"), "");
    unsetenv("ORVO_WARMUP_HOST");
    unsetenv("ORVO_SETTINGS");
    fs::remove(file);
    // Run after the variables and the file are gone, so the shared settings stop reflecting them.
    s.reload();
}

TEST(Settings, LocalizedStringsFallBackToTheKey) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("orvo-res-" + std::to_string(::getpid()));
    fs::create_directories(dir / "strings");
    // The table is found by language name: "zh" reads strings/zh.json under the resources folder.
    std::ofstream(dir / "strings" / "zh.json") << R"({"Warning": "警告", "Confirm": "确定"})";
    orvo::base::SettingsTesting::setOverride("resources", dir.string());
    orvo::base::SettingsTesting::setOverride("language", "zh");
    orvo::base::reloadLocalizedStrings();
    EXPECT_EQ(orvo::base::localized("Warning").utf8(), "警告");
    EXPECT_EQ(orvo::base::localized("SoftName").utf8(), "SoftName");
    orvo::base::SettingsTesting::setOverride("language",
                                             "fr");  // no such table: every key stands for itself
    orvo::base::reloadLocalizedStrings();
    EXPECT_EQ(orvo::base::localized("Warning").utf8(), "Warning");
    // One value that is not a text refuses the whole table, as malformed JSON does.
    EXPECT_FALSE(orvo::base::parseStringsTable(R"({"a": 1})").has_value());
    EXPECT_FALSE(orvo::base::parseStringsTable("[").has_value());
    // Cleared before the reload, which would otherwise load from this test's folder again.
    orvo::base::SettingsTesting::clearOverrides();
    orvo::base::reloadLocalizedStrings();
    fs::remove_all(dir);
}

TEST(Settings, DocumentsFolderFromTheSettingElseXdgDataHome) {
    namespace fs = std::filesystem;
    fs::path base = fs::temp_directory_path() / ("orvo-xdg-" + std::to_string(::getpid()));
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    // Kept as a copy because the variable is overwritten next; oldXdg itself later serves only to
    // tell whether it was set.
    std::string keep = oldXdg ? oldXdg : "";
    setenv("XDG_DATA_HOME", base.c_str(), 1);
    std::string docs = orvo::base::paths::documents();
    EXPECT_EQ(docs, (base / "orvo" / "Documents").string());
    // Nothing here created the folder, so asking for the path must have made it, parents included.
    EXPECT_TRUE(fs::is_directory(docs));
    // Masked to the permission bits, which must be exactly read, write and search for the owner
    // and nothing for others.
    EXPECT_EQ(fs::status(docs).permissions() & fs::perms::all, fs::perms::owner_all);
    orvo::base::SettingsTesting::setOverride("documents", (base / "mine").string());
    // The setting is used as it stands, with no "orvo/Documents" added.
    EXPECT_EQ(orvo::base::paths::documents(), (base / "mine").string());
    orvo::base::SettingsTesting::clearOverrides();
    if (oldXdg)
        setenv("XDG_DATA_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    fs::remove_all(base);
}
