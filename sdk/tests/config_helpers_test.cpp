// Address, time and coordinate helpers of the configuration conversions.
// IPv6 texts are compared with glibc's own formatting (Python's
// socket.inet_ntop), times with Python's zoneinfo.
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/config/ConfigHelpers.h"
#include <testsupport/Hex.h>
#include <testsupport/Shell.h>
#include <testsupport/ZoneScope.h>

using namespace netsdk;
using namespace netsdk::config;
using netsdk::__fTIME;
using orvo::testsupport::Shell;
using orvo::testsupport::ToHex;
using orvo::testsupport::ZoneScope;

namespace {

// Checks the helpers that turn addresses, times and float settings between the caller's form and
// wire bytes. Table cases feed a text or value in, compare the bytes that come out, and often
// convert them back. The IPv6 and time cases build one Python program for a whole list, run it
// through Python() and match its lines by index, so status and line count are asserted first.
// Output buffers are often filled with a marker beforehand, so that zeros or terminators found
// later must come from the helper.
std::vector<uint8_t> Bytes4(uint32_t host) {
    uint8_t b[4];
    std::memcpy(b, &host, 4);
    return {b[0], b[1], b[2], b[3]};
}

// Runs a Python program with Debian's interpreter; its output lines.
std::vector<std::string> Python(const std::string& program, int* status) {
    // The quoted PYEOF marker keeps the shell from expanding dollar signs, backticks or
    // backslashes in the program. The program itself must not contain a line that is just PYEOF,
    // which would end it early.
    const std::string out = Shell("/usr/bin/python3 - <<'PYEOF'\n" + program + "\nPYEOF\n", status);
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    // A final newline yields no extra empty line, so the number of lines equals the number of
    // print calls.
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(Ipv4Text, ParsesOnlyFourOctetsWithinRange) {
    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;  // in memory, text order
    };
    const Case cases[] = {
        {"192.168.1.64", {192, 168, 1, 64}},
        {"0.0.0.0", {0, 0, 0, 0}},
        {"255.255.255.255", {255, 255, 255, 255}},
        {"192.168.1.300", {0, 0, 0, 0}},
        {"1.2.3", {0, 0, 0, 0}},
        {"-1.2.3.4", {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
        {"abc", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bytes4(g_StrtoIpv4(c.text)), c.bytes) << c.text;
    }
    EXPECT_EQ(g_StrtoIpv4(nullptr), 0u);
}

TEST(Ipv4Text, PrintsHighBitsFirstIntoAClearedField) {
    char text[16];
    std::memset(text, 'x', sizeof text);
    // The argument is a number with the first octet in its top byte: 0xC0, 0xA8, 0x01, 0x40 print
    // as 192, 168, 1, 64. g_StrtoIpv4 instead returns a word whose memory bytes are in text order,
    // so on a little-endian host the two are not direct inverses.
    g_Ipv4toStr(0xC0A80140u, text);
    EXPECT_STREQ(text, "192.168.1.64");
    // The text takes 12 characters, so bytes 12 to 15 must have been zeroed by the call as well.
    for (size_t i = strlen(text); i < sizeof text; ++i) {
        EXPECT_EQ(text[i], 0) << i;
    }
}

TEST(Ipv4Convert, BothWireOrders) {
    struct Case {
        const char* text;
        int reversed;
        std::vector<uint8_t> wire;
    };
    const Case cases[] = {
        {"192.168.1.64", 1, {64, 1, 168, 192}},    {"192.168.1.64", 0, {192, 168, 1, 64}},
        {"10.0.0.2", 1, {0x02, 0x00, 0x00, 0x0A}}, {"10.0.0.2", 0, {0x0A, 0x00, 0x00, 0x02}},
        {"not an address", 1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        char text[16] = {};
        std::snprintf(text, sizeof text, "%s", c.text);
        // The nines show that refused text overwrites the field with zeros instead of leaving it
        // alone.
        uint8_t wire[4] = {9, 9, 9, 9};
        ipv4Convert(wire, text, kCallerToDevice, c.reversed);
        EXPECT_EQ(std::vector<uint8_t>(wire, wire + 4), c.wire) << c.text << " " << c.reversed;
        char back[16];
        std::memset(back, 'x', sizeof back);
        ipv4Convert(wire, back, kDeviceToCaller, c.reversed);
        const bool zero = c.wire == std::vector<uint8_t>(4, 0);
        EXPECT_STREQ(back, zero ? "0.0.0.0" : c.text);
    }
}

TEST(Ipv4Convert, ReadsTheTextOnlyWithinItsField) {
    // Sixteen characters without a zero byte, followed by the IPv6 text:
    // the last octet is "000000001", not "0000000012".
    NET_DVR_IPADDR a;
    // Clearing the record puts a zero after the single '2' set below, so a parser running past the
    // field would read exactly 12 as the last octet.
    std::memset(&a, 0, sizeof a);
    std::memcpy(a.sIpV4, "10.0.0.000000001", 16);
    a.byIPv6[0] = '2';
    uint8_t wire[4];
    ipv4Convert(wire, a.sIpV4, kCallerToDevice, 0);
    EXPECT_EQ(std::vector<uint8_t>(wire, wire + 4), (std::vector<uint8_t>{10, 0, 0, 1}));
}

TEST(Ipv6Text, MatchesGlibcFormatting) {
    std::vector<std::vector<uint8_t>> addrs = {
        std::vector<uint8_t>(16, 0),
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4},
        {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
        {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4},
        {0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3},
        {0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 5},
        std::vector<uint8_t>(16, 0xff),
    };
    // The fixed seed gives the same 40 addresses on every run, so a failure can be repeated.
    std::mt19937 rng(20);
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> a(16);
        for (auto& b : a) {
            // Mostly zero groups, so that runs of zeros of every length occur.
            b = rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : 0;
        }
        addrs.push_back(a);
    }
    // Addresses travel as hex digits, so no IPv6 formatting of the C++ side takes part in the
    // expected text. The comma after the last element is valid in a Python list.
    std::string program = "import socket\nfor h in [";
    for (const auto& a : addrs) {
        program += "'" + ToHex(a.data(), 16) + "',";
    }
    program += "]:\n    print(socket.inet_ntop(socket.AF_INET6, bytes.fromhex(h)))\n";
    int status = -1;
    const std::vector<std::string> expected = Python(program, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(expected.size(), addrs.size());
    for (size_t i = 0; i < addrs.size(); ++i) {
        char text[128];
        std::memset(text, 'x', sizeof text);
        ASSERT_EQ(g_Ipv6toStr(addrs[i].data(), text), 0);
        EXPECT_EQ(std::string(text), expected[i]) << ToHex(addrs[i].data(), 16);
        uint8_t back[16];
        // The printed text must also parse back to the same 16 bytes, which ties the two helpers
        // together.
        ASSERT_EQ(g_StrtoIpv6(text, back), 0) << text;
        EXPECT_EQ(ToHex(back, 16), ToHex(addrs[i].data(), 16)) << text;
    }
}

TEST(Ipv6Text, UnparsableTextStoresZeros) {
    // In turn: no text, an IPv4 address alone, too few groups without "::", digits that are not
    // hex, and one colon too many.
    for (const char* text : {"", "1.2.3.4", "1:2:3", "gggg::1", ":::"}) {
        uint8_t wire[16];
        std::memset(wire, 0xAB, sizeof wire);
        EXPECT_EQ(g_StrtoIpv6(text, wire), -1) << text;
        EXPECT_EQ(ToHex(wire, 16), std::string(32, '0')) << text;
    }
}

TEST(AddressConvert, IPv6FirstThenIPv4InItsOrder) {
    NET_DVR_IPADDR caller{};
    std::strcpy(caller.sIpV4, "172.16.5.9");
    std::strcpy(reinterpret_cast<char*>(caller.byIPv6), "2001:db8::7");
    U_IN_ADDR wire;
    std::memset(&wire, 0, sizeof wire);
    ipv4_6Convert(&wire, &caller, kCallerToDevice, 1);
    EXPECT_EQ(ToHex(wire.byIPv4, 4), "090510ac");
    EXPECT_EQ(ToHex(wire.byIPv6, 16), "20010db8000000000000000000000007");
    NET_DVR_IPADDR back{};
    ipv4_6Convert(&wire, &back, kDeviceToCaller, 1);
    EXPECT_STREQ(back.sIpV4, "172.16.5.9");
    EXPECT_STREQ(reinterpret_cast<char*>(back.byIPv6), "2001:db8::7");
}

TEST(TimeStru, SwapsSixFieldsBothWays) {
    __fTIME t{2024, 2, 29, 23, 59, 58};
    INTER_TIME w;
    EXPECT_EQ(ConvertTimeStru(&w, &t, kCallerToDevice), 0);
    // Each field becomes a big-endian word of four bytes: 2024 is 0x7E8, day 29 is 0x1D, second 58
    // is 0x3A.
    EXPECT_EQ(ToHex(w.byField[0], 24), "000007e8000000020000001d000000170000003b0000003a");
    __fTIME back{};
    EXPECT_EQ(ConvertTimeStru(&w, &back, kDeviceToCaller), 0);
    EXPECT_EQ(std::memcmp(&back, &t, sizeof t), 0);
}

// Wall times in both directions against zoneinfo, away from the hours that
// a daylight-saving change skips or repeats.
TEST(TimeConvert, MatchesZoneinfo) {
    // Berlin skips 02:00 to 03:00 on 31 March 2024 and repeats it on 27 October, so the cases sit
    // just before and just after. Starting on 2 January 1970 keeps the seconds positive east of
    // Greenwich, and the 2105 case still fits an unsigned 32-bit count but not a signed one.
    const std::vector<std::vector<int>> times = {
        {1970, 1, 2, 0, 0, 0},    {2000, 2, 29, 12, 30, 15},  {2024, 3, 31, 1, 59, 59},
        {2024, 3, 31, 3, 0, 0},   {2024, 7, 1, 12, 0, 0},     {2024, 10, 27, 1, 59, 59},
        {2024, 10, 27, 3, 0, 0},  {2024, 12, 31, 23, 59, 59}, {2038, 1, 19, 3, 14, 7},
        {2105, 12, 31, 23, 0, 0},
    };
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        std::string program = "import datetime, zoneinfo\nz = zoneinfo.ZoneInfo('" +
                              std::string(zone) + "')\nfor t in [";
        for (const auto& t : times) {
            program += "(" + std::to_string(t[0]) + "," + std::to_string(t[1]) + "," +
                       std::to_string(t[2]) + "," + std::to_string(t[3]) + "," +
                       std::to_string(t[4]) + "," + std::to_string(t[5]) + "),";
        }
        program +=
            "]:\n    s = int(datetime.datetime(*t, tzinfo=z).timestamp())\n"
            "    u = datetime.datetime.fromtimestamp(s, datetime.timezone.utc)\n"
            "    print(s, u.year, u.month, u.day, u.hour, u.minute, u.second)\n";
        int status = -1;
        const std::vector<std::string> expected = Python(program, &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(expected.size(), times.size());
        // TimeConvert takes no zone argument, so the zone under test has to be in force around the
        // calls.
        ZoneScope scope(zone);
        for (size_t i = 0; i < times.size(); ++i) {
            const auto& t = times[i];
            std::istringstream in(expected[i]);
            uint64_t seconds = 0;
            uint32_t u[6];
            in >> seconds >> u[0] >> u[1] >> u[2] >> u[3] >> u[4] >> u[5];
            __fTIME local{static_cast<uint32_t>(t[0]), static_cast<uint32_t>(t[1]),
                          static_cast<uint32_t>(t[2]), static_cast<uint32_t>(t[3]),
                          static_cast<uint32_t>(t[4]), static_cast<uint32_t>(t[5])};
            uint8_t wire[4];
            // A last argument of 0 means local time; the reading with 1 further down gives UTC.
            ASSERT_EQ(TimeConvert(wire, &local, kCallerToDevice, 0), 0);
            EXPECT_EQ(GetBE32(wire), static_cast<uint32_t>(seconds)) << zone << " " << i;

            __fTIME back{};
            uint8_t w2[4];
            PutBE32(w2, static_cast<uint32_t>(seconds));
            ASSERT_EQ(TimeConvert(w2, &back, kDeviceToCaller, 0), 0);
            EXPECT_EQ(std::memcmp(&back, &local, sizeof back), 0) << zone << " local " << i;
            EXPECT_EQ(LoadHost32(w2), static_cast<uint32_t>(seconds)) << "host value written back";

            // The reading above replaced the wire bytes in w2 with the host-order value, so they
            // must be stored again before the next conversion.
            PutBE32(w2, static_cast<uint32_t>(seconds));
            ASSERT_EQ(TimeConvert(w2, &back, kDeviceToCaller, 1), 0);
            const __fTIME utc{u[0], u[1], u[2], u[3], u[4], u[5]};
            EXPECT_EQ(std::memcmp(&back, &utc, sizeof back), 0) << zone << " utc " << i;
        }
    }
}

TEST(TimeConvert, ZeroAndNullAreRefused) {
    __fTIME t{1, 2, 3, 4, 5, 6};
    const __fTIME before = t;
    uint8_t wire[4] = {0, 0, 0, 0};
    // A time of zero seconds is refused and the caller's structure keeps its old contents, unlike
    // the address helpers, which store zeros on failure.
    EXPECT_EQ(TimeConvert(wire, &t, kDeviceToCaller, 1), -1);
    EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
    EXPECT_EQ(TimeConvert(nullptr, &t, kDeviceToCaller, 1), -1);
    EXPECT_EQ(TimeConvert(wire, nullptr, kCallerToDevice, 1), -1);
}

TEST(FloatToWord, ThousandthsRoundedAndKeptInRange) {
    struct Case {
        float value;
        uint16_t word;
    };
    // The value is multiplied by 1000 and rounded: 0.0006 gives 0.6 and becomes 1, 0.0004 gives
    // 0.4 and becomes 0. Results above 65535, such as 70000 for 70.0, are held at 65535; negative
    // values and NaN become 0.
    const Case cases[] = {
        {0.25f, 250},
        {0.0006f, 1},
        {0.0004f, 0},
        {0.0005f, 1},
        {1.0f, 1000},
        {0.9996f, 1000},
        {0.0f, 0},
        {-0.5f, 0},
        {65.535f, 65535},
        {70.0f, 65535},
        {std::numeric_limits<float>::infinity(), 65535},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::infinity(), 0},
    };
    for (const Case& c : cases) {
        uint8_t wire[2] = {0xAA, 0xAA};
        FloatToWordConvert(wire, c.value);
        EXPECT_EQ(GetBE16(wire), c.word) << c.value;
    }
}
