// Address records, address text (against glibc), name look-up and the
// adapter list (against `ip -j addr` in a network namespace of our own).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <qpr/qpr.h>
#include <testsupport/NetNamespace.h>
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>

namespace {

// Tests address records, address text, name look-up and the adapter list through the public QPR
// calls. Fixed tables pin down the parsing and printing rules, and random input from fixed seeds
// is compared with glibc, so a failure can be repeated. Name look-up is compared entry by entry
// with getaddrinfo. For adapters, DumpAdapters and a Python script reading the output of ip print
// the same line format, and Lines sorts both before they are compared.
std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

TEST(Addr, BuildsIpv4FromTextAndReadsItBack) {
    QPR_ADDR_T a{};
    ASSERT_EQ(QPR_MakeAddrByString(QPR_AF_INET, "192.168.1.64", 8000, &a), 0);
    const auto* raw = reinterpret_cast<const uint8_t*>(&a);
    EXPECT_EQ(raw[1], 2);
    EXPECT_EQ(Hex(raw + 2, 2), "1f40");
    EXPECT_EQ(Hex(raw + 4, 4), "c0a80140");
    EXPECT_EQ(QPR_GetAddrType(&a), 2);
    EXPECT_EQ(QPR_GetAddrPort(&a), 8000);
    EXPECT_STREQ(QPR_GetAddrString(&a), "192.168.1.64");
    uint8_t six[16];
    // The IPv6 getter must refuse a record that holds an IPv4 address.
    EXPECT_EQ(QPR_GetAddr6Int(&a, six), -1);
}

struct V4Case {
    const char* text;
    int rc;
    const char* result;
};

TEST(Addr, Ipv4TextFollowsTheClassicParser) {
    const V4Case cases[] = {
        {"127.1", 0, "127.0.0.1"},
        {"0300.0250.1.64", 0, "192.168.1.64"},  // octal parts
        {"0xC0A80140", 0, "192.168.1.64"},      // one hexadecimal part
        {"10.65535", 0, "10.0.255.255"},
        {"0.0.0.0", 0, "0.0.0.0"},
        {"255.255.255.255", -1, nullptr},  // cannot be told from failure
        {"1.2.3.256", -1, nullptr},
        {"host.example.net", -1, nullptr},
        {"", -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QPR_ADDR_T a{};
        EXPECT_EQ(QPR_MakeAddrByString(QPR_AF_INET, c.text, 1, &a), c.rc);
        // Refused entries have no expected text, so the record is read back just for accepted
        // ones.
        if (c.rc == 0) {
            EXPECT_STREQ(QPR_GetAddrString(&a), c.result);
        }
    }
}

TEST(Addr, WithoutTextGivesTheAnyAddressAndBadInputFails) {
    QPR_ADDR_T a;
    // Starts from a non-zero pattern, so an address left unwritten by the call would not read back
    // as the any address.
    memset(&a, 0xAB, sizeof a);
    ASSERT_EQ(QPR_MakeAddrByString(QPR_AF_INET, nullptr, 554, &a), 0);
    EXPECT_STREQ(QPR_GetAddrString(&a), "0.0.0.0");
    EXPECT_EQ(QPR_GetAddrPort(&a), 554);
    // Reuses the record that held IPv4, so the family must be replaced along with the address.
    ASSERT_EQ(QPR_MakeAddrByString(QPR_AF_INET6, nullptr, 554, &a), 0);
    EXPECT_STREQ(QPR_GetAddrString(&a), "::");
    // 5 is no known family code and must fail both without text, where no parsing is needed, and
    // with valid IPv4 text.
    EXPECT_EQ(QPR_MakeAddrByString(5, nullptr, 1, &a), -1);
    EXPECT_EQ(QPR_MakeAddrByString(5, "1.2.3.4", 1, &a), -1);
    EXPECT_EQ(QPR_MakeAddrByString(QPR_AF_INET, "1.2.3.4", 1, nullptr), -1);
    EXPECT_EQ(QPR_MakeAddrByString(QPR_AF_INET6, "1::2::3", 1, &a), -1);
    EXPECT_EQ(QPR_GetAddrType(nullptr), -1);
    EXPECT_EQ(QPR_GetAddrPort(nullptr), 0);
    EXPECT_EQ(QPR_GetAddrString(nullptr), nullptr);
    // Puts an unknown family straight into the record, which the maker calls above refuse to do;
    // the text getter must then return null.
    a.byFamily = 7;
    EXPECT_EQ(QPR_GetAddrString(&a), nullptr);
    EXPECT_EQ(QPR_MakeAddr6ByInt(reinterpret_cast<const uint8_t*>("0123456789abcdef"), 1, nullptr),
              -1);
}

TEST(Addr, Ipv6RecordsCarryTheBytesAndPort) {
    uint8_t in[16], out[16];
    // Gives 0x00, 0x11, 0x22 up to 0xff. All sixteen bytes differ, so a swapped or shifted byte
    // shows in the comparison.
    for (int i = 0; i < 16; ++i) in[i] = static_cast<uint8_t>(i * 17);
    QPR_ADDR_T a{};
    ASSERT_EQ(QPR_MakeAddr6ByInt(in, 8200, &a), 0);
    // 30 is the runtime's own family code for IPv6; the host's AF_INET6 on Linux is 10.
    EXPECT_EQ(QPR_GetAddrType(&a), 30);
    EXPECT_EQ(QPR_GetAddrPort(&a), 8200);
    ASSERT_EQ(QPR_GetAddr6Int(&a, out), 0);
    EXPECT_EQ(memcmp(in, out, 16), 0);
    char ref[64];
    inet_ntop(AF_INET6, in, ref, sizeof ref);
    EXPECT_STREQ(QPR_GetAddrString(&a), ref);
    ASSERT_EQ(QPR_MakeAddrByString(QPR_AF_INET6, "fe80::1", 80, &a), 0);
    EXPECT_STREQ(QPR_GetAddrString(&a), "fe80::1");
}

TEST(Addr, AddressTextIsKeptPerThread) {
    QPR_ADDR_T a{}, b{};
    QPR_MakeAddrByString(QPR_AF_INET, "10.0.0.1", 1, &a);
    QPR_MakeAddrByString(QPR_AF_INET, "10.0.0.2", 1, &b);
    const char* mine = QPR_GetAddrString(&a);
    std::string theirs;
    // The other thread formats its address while the pointer in mine is still held; with one
    // shared buffer, mine would then read 10.0.0.2. The result is copied into a string inside the
    // thread because per-thread text must not be used after its thread has ended.
    std::thread([&] { theirs = QPR_GetAddrString(&b); }).join();
    EXPECT_STREQ(mine, "10.0.0.1");
    EXPECT_EQ(theirs, "10.0.0.2");
}

struct TextCase {
    const char* text;
    int rc;
    const char* hex;  // expected bytes
};

TEST(InetText, Ipv4AndIpv6Table) {
    const TextCase cases[] = {
        {"1.2.3.4", 0, "01020304"},
        {"010.001.000.255", 0, "0a0100ff"},  // leading zeros are decimal
        {"000.0.00.7", 0, "00000007"},
        {"1.2.3", -1, nullptr},
        {"1.2.3.256", -1, nullptr},
        {"1.2.3.4.5", -1, nullptr},
        {"1..3.4", -1, nullptr},
        {" 1.2.3.4", -1, nullptr},
        {"1.2.3.4 ", -1, nullptr},
        {"0x1.2.3.4", -1, nullptr},
        {"", -1, nullptr},
        {"fe80::1", 0, "fe800000000000000000000000000001"},
        {"::1", 0, "00000000000000000000000000000001"},
        {"::ffff:10.0.0.1", 0, "00000000000000000000ffff0a000001"},
        {"::", 0, "00000000000000000000000000000000"},
        {"1::", 0, "00010000000000000000000000000000"},
        {"ABCD:ef01::", 0, "abcdef01000000000000000000000000"},
        {"1:2:3", -1, nullptr},
        {"1::2::3", -1, nullptr},
        {"12345::1", -1, nullptr},
        {"1:2:3:4:5:6:7:8:9", -1, nullptr},
        {":1::", -1, nullptr},
        {"1:2:3:4:5:6:7:8::", -1, nullptr},
        {"::1.2.3", -1, nullptr},
        {"1:2:3:4:5:6:7:1.2.3.4", -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[16] = {};
        ASSERT_EQ(QPR_InetPton(c.text, out), c.rc);
        if (c.rc == 0) {
            // Two hex digits stand for one byte, so this compares 4 bytes for IPv4 and 16 for
            // IPv6.
            EXPECT_EQ(Hex(out, strlen(c.hex) / 2), c.hex);
        }
    }
    uint8_t out[16];
    EXPECT_EQ(QPR_InetPton(nullptr, out), -1);
    EXPECT_EQ(QPR_InetPton("1.2.3.4", nullptr), -1);
}

TEST(InetText, OutputRulesAndBufferSize) {
    // The longest run of zero groups is shortened, and the first one on a tie:
    // 2001:db8:0:0:1:0:0:1 has two runs of two, and the left one becomes the double colon. A
    // single zero group, as in 1:0:2:3:4:5:6:7, is written out.
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"0:0:0:0:0:0:0:0", "::"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
        {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
    };
    for (const auto& c : cases) {
        uint8_t b[16];
        ASSERT_EQ(QPR_InetPton(c.in, b), 0);
        char text[64];
        EXPECT_STREQ(QPR_InetNtop(QPR_AF_INET6, b, text, sizeof text), c.out);
    }
    const uint8_t v4[4] = {192, 168, 100, 100};
    char small[16];
    EXPECT_EQ(QPR_InetNtop(QPR_AF_INET, v4, small, 7), nullptr);
    EXPECT_EQ(QPR_InetNtop(QPR_AF_INET, v4, small, 15), nullptr);
    EXPECT_STREQ(QPR_InetNtop(QPR_AF_INET, v4, small, 16), "192.168.100.100");
    EXPECT_EQ(QPR_InetNtop(QPR_AF_INET, v4, small, 0), nullptr);
    // 10 is the Linux value of AF_INET6; this call expects the runtime's own family codes and must
    // refuse it.
    EXPECT_EQ(QPR_InetNtop(10, v4, small, 16), nullptr);
    EXPECT_EQ(QPR_InetNtop(QPR_AF_INET, nullptr, small, 16), nullptr);
    EXPECT_EQ(QPR_InetNtop(QPR_AF_INET, v4, nullptr, 16), nullptr);
}

// Random addresses with runs of zero groups and the special prefixes.
std::vector<std::array<uint8_t, 16>> RandomAddresses(int n) {
    std::mt19937 rng(99);
    std::vector<std::array<uint8_t, 16>> v;
    for (int i = 0; i < n; ++i) {
        std::array<uint8_t, 16> a{};
        // Kinds 0 to 2 reshape the address after its groups are drawn, and kinds 3 to 7 leave it
        // as drawn. Kinds 0 and 2 both clear the first twelve bytes; kind 1 clears ten and sets
        // the next two to 0xff.
        const int kind = static_cast<int>(rng() % 8);
        for (int g = 0; g < 8; ++g) {
            uint16_t w = 0;
            // About a quarter of the groups are zero, a quarter lie between 0 and 15, and half use
            // the full 16 bits. This yields zero runs of varying length and position as well as
            // groups with fewer than four digits.
            switch (rng() % 4) {
                case 0:
                    w = 0;
                    break;
                case 1:
                    w = static_cast<uint16_t>(rng() % 16);
                    break;
                default:
                    w = static_cast<uint16_t>(rng());
                    break;
            }
            a[2 * g] = static_cast<uint8_t>(w >> 8);
            a[2 * g + 1] = static_cast<uint8_t>(w);
        }
        if (kind == 0 || kind == 1) {  // ::a.b.c.d and ::ffff:a.b.c.d shapes
            std::fill(a.begin(), a.begin() + 10, 0);
            a[10] = a[11] = kind == 0 ? 0 : 0xff;
        }
        if (kind == 2) std::fill(a.begin(), a.begin() + 12, 0);
        v.push_back(a);
    }
    return v;
}

TEST(InetText, Ipv6MatchesGlibcOnRandomAddresses) {
    for (const auto& a : RandomAddresses(20000)) {
        char ref[INET6_ADDRSTRLEN], ours[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, a.data(), ref, sizeof ref), nullptr);
        ASSERT_NE(QPR_InetNtop(QPR_AF_INET6, a.data(), ours, sizeof ours), nullptr);
        ASSERT_STREQ(ours, ref) << Hex(a.data(), 16);
        uint8_t back[16];
        // Parses glibc's text rather than our own, so a mistake shared by our writer and reader
        // cannot cancel out.
        ASSERT_EQ(QPR_InetPton(ref, back), 0) << ref;
        ASSERT_EQ(memcmp(back, a.data(), 16), 0) << ref;

        // The long form with upper-case digits and leading zeros.
        char full[64];
        int o = 0;
        for (int g = 0; g < 8; ++g) {
            // Appends one group at offset o, with a colon before all but the first. Eight groups
            // of four digits and seven colons make 39 characters, well within the buffer.
            o += snprintf(full + o, sizeof full - static_cast<size_t>(o), g ? ":%04X" : "%04X",
                          (a[2 * g] << 8) | a[2 * g + 1]);
        }
        uint8_t refBytes[16];
        ASSERT_EQ(inet_pton(AF_INET6, full, refBytes), 1);
        ASSERT_EQ(QPR_InetPton(full, back), 0) << full;
        ASSERT_EQ(memcmp(back, refBytes, 16), 0) << full;
    }
}

// Dotted parts with a leading zero are read as decimal by us and refused by
// glibc; keep those out of the differential comparison.
bool HasLeadingZeroPart(const std::string& s) {
    const size_t colon = s.rfind(':');
    if (s.find('.') == std::string::npos) return false;
    std::string tail = colon == std::string::npos ? s : s.substr(colon + 1);
    std::stringstream ss(tail);
    std::string part;
    while (std::getline(ss, part, '.')) {
        if (part.size() > 1 && part[0] == '0') return true;
    }
    return false;
}

TEST(InetText, Ipv6AcceptsAndRefusesLikeGlibcOnRandomTexts) {
    std::mt19937 rng(5);
    // Colons appear four times and dots three times, so they are drawn more often than a single
    // digit and more texts come close to valid addresses. The index below leaves out the
    // terminator by taking sizeof minus 1.
    const char alphabet[] = "0123456789abcdefABCDEF::::...";
    int accepted = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string s;
        const size_t len = 2 + rng() % 30;
        for (size_t k = 0; k < len; ++k) s += alphabet[rng() % (sizeof alphabet - 1)];
        // Text without a colon is skipped because QPR_InetPton would also take it as IPv4, while
        // the glibc call is asked for IPv6 alone.
        if (s.find(':') == std::string::npos || HasLeadingZeroPart(s)) continue;
        uint8_t ref[16], ours[16];
        const bool refOk = inet_pton(AF_INET6, s.c_str(), ref) == 1;
        const bool ourOk = QPR_InetPton(s.c_str(), ours) == 0;
        ASSERT_EQ(ourOk, refOk) << s;
        if (refOk) {
            ++accepted;
            ASSERT_EQ(memcmp(ref, ours, 16), 0) << s;
        }
    }
    // Without this the test could pass on refusals alone, and the byte comparison might hardly
    // ever run.
    EXPECT_GT(accepted, 100);
}

TEST(AddressInfo, MatchesTheSystemResolver) {
    addrinfo hints{};
    // One socket type keeps the resolver from returning the same address once for each type. Both
    // calls get the same restriction, so their lists can be compared one to one.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* ref = nullptr;
    ASSERT_EQ(getaddrinfo("localhost", "554", &hints, &ref), 0);
    QPR_ADDRESS_INFO qh{};
    qh.nSockType = SOCK_STREAM;
    QPR_ADDRESS_INFO* list = nullptr;
    ASSERT_EQ(QPR_GetAddressInfo("localhost", "554", &qh, &list), 0);
    const QPR_ADDRESS_INFO* n = list;
    // Both lists advance together, so the order must match too. The check inside the loop catches
    // a list of ours that is too short, and the null check after the loop catches one that is too
    // long.
    for (const addrinfo* r = ref; r != nullptr; r = r->ai_next, n = n->pNext) {
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->nFamily, r->ai_family == AF_INET6 ? 30 : 2);
        EXPECT_EQ(n->nSockType, r->ai_socktype);
        EXPECT_EQ(n->nProtocol, r->ai_protocol);
        EXPECT_EQ(QPR_GetAddrPort(&n->struAddr), 554);
        char text[64];
        // inet_ntop wants the bare address bytes, which lie in different members of the IPv4 and
        // IPv6 socket addresses.
        const void* raw =
            r->ai_family == AF_INET6
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(r->ai_addr)->sin6_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr);
        inet_ntop(r->ai_family, raw, text, sizeof text);
        EXPECT_STREQ(QPR_GetAddrString(&n->struAddr), text);
    }
    EXPECT_EQ(n, nullptr);
    freeaddrinfo(ref);
    QPR_FreeAddressInfo(list);
}

TEST(AddressInfo, NumericHostsFamiliesAndFailures) {
    QPR_ADDRESS_INFO hints{};
    // AI_NUMERICHOST rules out a name look-up, so the result does not depend on the machine's
    // resolver, and the text that is no address fails at once.
    hints.nFlags = AI_NUMERICHOST | AI_CANONNAME;
    hints.nFamily = QPR_AF_INET6;
    QPR_ADDRESS_INFO* list = nullptr;
    ASSERT_EQ(QPR_GetAddressInfo("::1", "8000", &hints, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->nFamily, 30);
    EXPECT_EQ(QPR_GetAddrType(&list->struAddr), 30);
    EXPECT_STREQ(QPR_GetAddrString(&list->struAddr), "::1");
    ASSERT_NE(list->pCanonName, nullptr);
    EXPECT_STREQ(list->pCanonName, "::1");
    QPR_FreeAddressInfo(list);

    // The same IPv6 text must fail once the hints ask for IPv4.
    hints.nFamily = QPR_AF_INET;
    EXPECT_EQ(QPR_GetAddressInfo("::1", "8000", &hints, &list), -1);
    EXPECT_EQ(QPR_GetAddressInfo("not an address", nullptr, &hints, &list), -1);
    EXPECT_EQ(QPR_GetAddressInfo("127.0.0.1", nullptr, &hints, nullptr), -1);
    // With neither a host nor a service there is nothing to look up.
    EXPECT_EQ(QPR_GetAddressInfo(nullptr, nullptr, nullptr, &list), -1);
    QPR_FreeAddressInfo(nullptr);
}

// ---- adapter list in a network namespace ----

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> v;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l)) {
        if (!l.empty()) v.push_back(l);
    }
    // Sorting makes the comparison independent of the order in which either side lists adapters
    // and addresses.
    std::sort(v.begin(), v.end());
    return v;
}

// One line per adapter and per address, the same form the reference below
// prints from `ip -j addr`.
std::string DumpAdapters() {
    QPR_ADAPTER_INFO* list = nullptr;
    // The reference has no such line, so a failed call shows up as a difference in the comparison.
    if (QPR_GetAdapterInfo(&list) != 0) return "ERROR\n";
    std::ostringstream o;
    for (const QPR_ADAPTER_INFO* a = list; a != nullptr; a = a->pNext) {
        std::string mac;
        for (uint32_t i = 0; i < a->dwAddressLength; ++i) {
            char b[4];
            snprintf(b, sizeof b, i ? ":%02x" : "%02x", a->byAddress[i]);
            mac += b;
        }
        // The words are those that ip prints as link_type, so the lines can be compared as text.
        const char* type = a->dwType == 1 ? "ether" : a->dwType == 772 ? "loopback" : "other";
        o << "IF " << a->szName << ' ' << a->dwIndex << ' ' << mac << ' ' << type << '\n';
        // An IPv4 entry holds its address and mask as text, so both are printed directly. IPv6
        // entries, handled below, hold raw bytes.
        for (const QPR_IPADDRESS* p = a->pIpAddressList; p != nullptr; p = p->pNext) {
            o << "A4 " << a->szName << ' ' << reinterpret_cast<const char*>(p->byAddr) << ' '
              << reinterpret_cast<const char*>(p->byMask) << '\n';
        }
        for (const QPR_IPADDRESS* p = a->pIpv6AddressList; p != nullptr; p = p->pNext) {
            char text[INET6_ADDRSTRLEN];
            inet_ntop(AF_INET6, p->byAddr, text, sizeof text);
            int bits = 0;
            // Counts the set bits of the mask to get the prefix length: eight bytes of 0xff
            // followed by zeros give 64.
            for (uint8_t b : p->byMask) bits += static_cast<int>(std::bitset<8>(b).count());
            o << "A6 " << a->szName << ' ' << text << ' ' << bits << '\n';
        }
        // The script prints no line of this kind, so a gateway or DHCP list on an adapter makes
        // the comparison fail.
        if (a->pGatewayList != nullptr || a->pDhcpServerList != nullptr)
            o << "EXTRA LISTS " << a->szName << '\n';
    }
    QPR_FreeAdapterInfo(list);
    return o.str();
}

// Helper mode: the dump taken inside the namespace.
const bool g_adapterHelper = orvo::testsupport::HelperMode("adapters", DumpAdapters);

const char* kReference = R"PY(
import json, sys, ipaddress
for link in json.load(sys.stdin):
    flags = link.get("flags", [])
    if "UP" not in flags or "LOWER_UP" not in flags:
        continue
    name = link["ifname"]
    print("IF", name, link["ifindex"], link.get("address", ""), link.get("link_type"))
    for a in link.get("addr_info", []):
        if a["family"] == "inet":
            mask = ipaddress.ip_network("0.0.0.0/%d" % a["prefixlen"]).netmask
            print("A4", name, a["local"], mask)
        elif a["family"] == "inet6":
            print("A6", name, ipaddress.ip_address(a["local"]).compressed, a["prefixlen"])
)PY";

using orvo::testsupport::Shell;

class Namespace : public orvo::testsupport::NamespaceTest {};

TEST_F(Namespace, AdapterListMatchesIpAddr) {
    ASSERT_TRUE(In("link set lo up"));
    ASSERT_TRUE(In("link add vpa type veth peer name vpb"));
    ASSERT_TRUE(In("link set vpa address 02:11:22:33:44:55"));
    ASSERT_TRUE(In("addr add 10.20.30.40/24 dev vpa"));
    // A second address under a label: it must be listed under vpa, not as an adapter named vpa:1.
    ASSERT_TRUE(In("addr add 10.21.0.9/16 dev vpa label vpa:1"));
    // nodad skips duplicate address detection, so the address is usable at once.
    ASSERT_TRUE(In("addr add 2001:db8::5/64 dev vpa nodad"));
    ASSERT_TRUE(In("addr add 10.99.0.1/8 dev vpb"));
    ASSERT_TRUE(In("link set vpa up"));
    ASSERT_TRUE(In("link set vpb up"));
    ASSERT_TRUE(In("link add vqa type veth peer name vqb"));
    ASSERT_TRUE(In("addr add 172.16.0.1/30 dev vqa"));
    ASSERT_TRUE(In("link set vqa up"));                  // peer down: no carrier, not running
    ASSERT_TRUE(In("addr add 192.168.7.1/24 dev vqb"));  // down
    // The two dumps are taken one after the other, and a link still changing state between them
    // would make them differ.
    usleep(200 * 1000);

    // The name must match the one DumpAdapters is registered under above.
    const std::string ours = Helper("adapters");
    ASSERT_EQ(ours.find("HELPER FAILED"), std::string::npos) << ours;
    (void)g_adapterHelper;

    int st = 0;
    const orvo::testsupport::TempFile py("qpr_ipref", kReference);
    ASSERT_TRUE(py.ok());
    const std::string ref =
        Shell("ip -n " + Name() + " -j addr | /usr/bin/python3 " + py.path(), &st);
    ASSERT_EQ(st, 0) << ref;

    const auto want = Lines(ref);
    const auto got = Lines(ours);
    EXPECT_EQ(got, want) << "ours:\n" << ours << "ip:\n" << ref;
    // These lines are also checked by name, so the test cannot pass merely because both sides left
    // out the same address. They cover the labelled address, the IPv6 prefix and a mask of a
    // different length.
    EXPECT_NE(std::find(got.begin(), got.end(), "A4 vpa 10.21.0.9 255.255.0.0"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "A6 vpa 2001:db8::5 64"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "A4 vpb 10.99.0.1 255.0.0.0"), got.end());
    // Both ends of the second pair have an address but must be absent: vqa has no carrier because
    // its peer is down, and vqb was not brought up.
    for (const auto& l : got) {
        EXPECT_EQ(l.find("vqa"), std::string::npos) << "not running";
        EXPECT_EQ(l.find("vqb"), std::string::npos) << "down";
    }
}

TEST(Adapter, NullOutFails) {
    EXPECT_EQ(QPR_GetAdapterInfo(nullptr), -1);
}

}  // namespace
