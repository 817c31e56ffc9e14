// Global control, error texts, status mapping, reply time-outs, time checks,
// request headers and the force-close registry.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/Protocol.h"
#include "base/usercontrol/CloseLinkProxy.h"
#include <encrypt/sdk_encrypt.h>
#include <testsupport/NetNamespace.h>
#include <testsupport/Permission.h>
#include <testsupport/TempFiles.h>

using orvo::encrypt::CredentialSecrets;
using orvo::encrypt::HaveCredentialSecrets;

using namespace netsdk;

namespace {

// Reads one record per line, code then text, split at the first tab, so a tab inside the text
// stays part of it. Lines without a tab are skipped, and a repeated code keeps its last text. If
// the file can't be opened the map comes back empty, which the caller must catch by checking the
// size.
std::map<uint32_t, std::string> LoadErrorTexts() {
    std::map<uint32_t, std::string> texts;
    std::ifstream in(std::string(SDK_TEST_DATA_DIR) + "/error_texts.tsv", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            continue;
        }
        texts[static_cast<uint32_t>(std::stoul(line.substr(0, tab)))] = line.substr(tab + 1);
    }
    return texts;
}

// Pairs one start-up with one clean-up around each test body. The start-up count belongs to the
// whole process, so a test that left it raised would break those that expect an uninitialised SDK.
// If SetUp fails, the body is skipped but TearDown still runs.
class SdkInit : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(NET_DVR_Init()); }
    void TearDown() override { EXPECT_TRUE(NET_DVR_Cleanup()); }
};

}  // namespace

// Walks codes 0 to 1000, so it meets the gaps between listed codes as well as the codes
// themselves. The size check comes first because an empty or short table would otherwise let
// listed codes pass as unknown ones.
TEST(ErrorTexts, EveryCodeHasItsTextByteForByte) {
    const auto texts = LoadErrorTexts();
    ASSERT_EQ(texts.size(), 272u);
    ASSERT_TRUE(NET_DVR_Init());
    for (uint32_t code = 0; code <= 1000; ++code) {
        GetGlobalCtrl()->SetLastError(code);
        // Lies outside the range of the loop, so a call that failed to write the code through the
        // pointer would show up.
        DWORD stored = 0xDEAD;
        const char* msg = NET_DVR_GetErrorMsg(&stored);
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(stored, code);
        auto it = texts.find(code);
        if (it != texts.end()) {
            EXPECT_EQ(std::string(msg), it->second) << "code " << code;
        } else {
            EXPECT_STREQ(msg, "Unknown Error") << "code " << code;
        }
    }
    // The largest 32-bit value must fall back to the generic text too, not index past a table. The
    // null argument shows that the code's out pointer is optional.
    GetGlobalCtrl()->SetLastError(0xFFFFFFFFu);
    EXPECT_STREQ(NET_DVR_GetErrorMsg(nullptr), "Unknown Error");
    EXPECT_TRUE(NET_DVR_Cleanup());
}

// Needs a process with no start-up outstanding, or the first refusals would not happen. The count
// then goes 2, 1, 0, and a clean-up at 0 is refused with error 3.
TEST(GlobalControl, InitCountsAndLastErrorBeforeInit) {
    // Before any start-up the refused call's error lands in the process-wide word.
    EXPECT_EQ(NET_DVR_GetSDKVersion(), static_cast<DWORD>(-1));
    EXPECT_EQ(NET_DVR_GetLastError(), 3u);
    EXPECT_FALSE(NET_DVR_SetConnectTime(1000, 1));
    EXPECT_EQ(NET_DVR_GetLastError(), 3u);

    ASSERT_TRUE(NET_DVR_Init());
    ASSERT_TRUE(NET_DVR_Init());
    EXPECT_EQ(GetGlobalCtrl()->GetInitNum(), 2);
    EXPECT_EQ(NET_DVR_GetSDKVersion(), 0x00040001u);
    // The refused calls above left 3 behind, yet after start-up the calling thread reads 0.
    EXPECT_EQ(NET_DVR_GetLastError(), 0u);
    EXPECT_TRUE(NET_DVR_Cleanup());
    // One of two start-ups is still outstanding here, so the SDK must go on reporting itself as
    // initialised.
    EXPECT_EQ(GetGlobalCtrl()->CheckInitState().code(), 0u);
    EXPECT_TRUE(NET_DVR_Cleanup());
    EXPECT_EQ(GetGlobalCtrl()->GetInitNum(), 0);
    EXPECT_FALSE(NET_DVR_Cleanup());
    EXPECT_EQ(NET_DVR_GetLastError(), 3u);
    EXPECT_STREQ(NET_DVR_GetErrorMsg(nullptr), "SDK is not initialized.");
}

// The second thread stores 41 after the main thread stored 17. With one shared word the last check
// would read 41.
TEST_F(SdkInit, LastErrorIsPerThread) {
    GetGlobalCtrl()->SetLastError(17);
    uint32_t other = 12345;
    std::thread t([&] {
        GetGlobalCtrl()->SetLastError(41);
        other = GetGlobalCtrl()->GetLastError();
    });
    // The join must come before other is read; it is what makes the value written by the thread
    // visible here.
    t.join();
    EXPECT_EQ(other, 41u);
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
}

// Checks the defaults first, then values beyond each end of the range. Out-of-range settings are
// accepted and pulled to the nearest limit: 100 ms becomes 300, and 100000 ms becomes 75000.
TEST_F(SdkInit, ConnectAndReceiveTimeOutsAreClamped) {
    GlobalCtrlInstance* g = GetGlobalCtrl();
    uint32_t ms = 0;
    uint32_t tries = 0;
    ASSERT_TRUE(g->GetConnectTimeOut(&ms, &tries).ok());
    EXPECT_EQ(ms, 3000u);
    EXPECT_EQ(tries, 3u);
    EXPECT_TRUE(NET_DVR_SetConnectTime(100, 5));
    ASSERT_TRUE(g->GetConnectTimeOut(&ms, &tries).ok());
    EXPECT_EQ(ms, 300u);
    EXPECT_EQ(tries, 5u);
    EXPECT_TRUE(NET_DVR_SetConnectTime(100000, 0));
    // The retry count is not asked for, which also shows that its out pointer may be null.
    ASSERT_TRUE(g->GetConnectTimeOut(&ms, nullptr).ok());
    EXPECT_EQ(ms, 75000u);
    // Puts back the values read at the top, so that the clamped 75000 can't carry over into a
    // later test.
    NET_DVR_SetConnectTime(3000, 3);

    EXPECT_EQ(g->GetDefaultRecvTimeOut(), 5000u);
    EXPECT_EQ(g->GetTimeOutDependsOnNetwork(), 30000u);
    // The wide-area setting triples the network-dependent time-out, from 30000 to 90000 ms. It is
    // set back to LAN before the next checks.
    g->SetNetworkEnvironment(SDK_NET_ENV_WAN);
    EXPECT_EQ(g->GetTimeOutDependsOnNetwork(), 90000u);
    g->SetNetworkEnvironment(SDK_NET_ENV_LAN);
    // The receive time-out has a lower limit of its own: 10 is raised to 1000, not to the 300 used
    // for connecting. The default of 5000 must be restored afterwards, since the reply time-outs
    // checked further down are multiples of it.
    g->SetDefaultRecvTimeOut(10);
    EXPECT_EQ(g->GetDefaultRecvTimeOut(), 1000u);
    g->SetDefaultRecvTimeOut(5000);

    int on = 0;
    uint32_t interval = 0;
    g->GetReconnectPara(&on, &interval);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(interval, 5000u);
    EXPECT_EQ(g->IsRelogonEnabled(), 0);
}

TEST_F(SdkInit, StoredSettingsAndHelperLibraryNames) {
    GlobalCtrlInstance* g = GetGlobalCtrl();
    // Only the step of one between two calls is checked. The first number itself depends on how
    // many calls were made earlier in the process.
    const int first = g->GetSessionID();
    EXPECT_EQ(g->GetSessionID(), first + 1);

    EXPECT_EQ(g->SetUpgradeType(1), 0);
    // A refused type must leave the stored one alone, so the next line still reads 1.
    EXPECT_EQ(g->SetUpgradeType(2), -1);
    EXPECT_EQ(g->GetUpgradeType(), 1);
    g->SetUpgradeType(0);

    EXPECT_STREQ(g->GetDVRTypeName(0), "UNKNOWN TYPE");
    EXPECT_STREQ(g->GetDVRTypeName(12345), "UNKNOWN TYPE");

    EXPECT_GT(strlen(g->GetRtspTransSDKName()), 0u);
    // 256 characters is the longest name accepted, and 257 is refused with error 17. The longest
    // name is read back in full to show that it was not cut.
    const std::string max(256, 'a');
    EXPECT_EQ(g->SetQosSDKName(max.c_str()).code(), 0u);
    EXPECT_EQ(std::string(g->GetQosSDKName()), max);
    const std::string tooLong(257, 'b');
    EXPECT_EQ(g->SetQosSDKName(tooLong.c_str()).code(), 17u);
    EXPECT_EQ(g->SetSoftDecSDKName(nullptr).code(), 17u);
    // Neither refusal above may disturb the stored name.
    EXPECT_EQ(std::string(g->GetQosSDKName()), max);
    EXPECT_EQ(g->GetSDKBuildVersion(), 0x04010703u);
}

// Builds its own address list from getifaddrs and compares the SDK's table with it. Membership is
// compared and not order, because the two may list adapters differently.
TEST_F(SdkInit, LocalAddressTableMatchesTheSystem) {
    // The first usable IPv4 address of an adapter that is up and running,
    // as the C library reports it.
    std::vector<std::string> expected;
    ifaddrs* ifa = nullptr;
    ASSERT_EQ(getifaddrs(&ifa), 0);
    for (ifaddrs* p = ifa; p != nullptr; p = p->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before the
        // family is read through it.
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        if ((p->ifa_flags & IFF_UP) == 0 || (p->ifa_flags & IFF_RUNNING) == 0) {
            continue;
        }
        char text[16];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr, text,
                  sizeof text);
        if (strcmp(text, "127.0.0.1") != 0 && strcmp(text, "0.0.0.0") != 0) {
            expected.push_back(text);
        }
    }
    freeifaddrs(ifa);

    GlobalCtrlInstance* g = GetGlobalCtrl();
    char all[16][16];
    // Neither 99 nor 7 is an expected result, so a call that left the out parameters unwritten
    // would fail the checks below.
    uint32_t count = 99;
    int bind = 7;
    ASSERT_EQ(g->GetAllIPv4Address(all, &count, &bind).code(), 0u);
    EXPECT_EQ(bind, 0);
    // The table has 16 slots, so a machine with more addresses, say 20, must report 16.
    ASSERT_EQ(count, std::min<size_t>(expected.size(), 16));
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_NE(std::find(expected.begin(), expected.end(), std::string(all[i])), expected.end())
            << all[i];
    }
    // A machine with no usable address skips this block, as there is no first entry to compare or
    // select.
    if (count > 0) {
        uint32_t addr = 0;
        ASSERT_TRUE(g->GetLocalIPAddress(&addr).ok());
        in_addr a{};
        inet_pton(AF_INET, all[0], &a);
        EXPECT_EQ(addr, ntohl(a.s_addr));
        EXPECT_EQ(g->SetDefaultIPv4Index(0, 0).code(), 0u);
    }
    // 16 is one past the last slot and is refused whatever the machine has. The next check refuses
    // the first unused slot: with 2 addresses, indexes 0 and 1 exist and 2 does not.
    EXPECT_EQ(g->SetDefaultIPv4Index(16, 1).code(), 17u);
    if (count < 16) {
        EXPECT_EQ(g->SetDefaultIPv4Index(count, 1).code(), 17u);
    }
    EXPECT_EQ(g->IsBindEnabled(), -1);
    // A second refresh within 4 s changes nothing and succeeds.
    EXPECT_EQ(g->GetLocalIP().code(), 0u);
}

struct TimeCase {
    __fTIME t;
    int expected;
};

TEST(TimeChecks, CalendarRules) {
    // 2000 is a leap year because 400 divides it, while 1900 is not, as only 100 does. Hour 24 is
    // accepted as the end of a day when minutes and seconds are both zero, so 24:00:00 passes and
    // 24:00:01 fails. The year 99999 shows that no small upper limit applies to years.
    const TimeCase cases[] = {
        {{2000, 2, 29, 0, 0, 0}, 0},     {{2012, 2, 29, 12, 0, 0}, 0},
        {{1900, 2, 29, 0, 0, 0}, -1},    {{2011, 2, 29, 0, 0, 0}, -1},
        {{2011, 2, 28, 0, 0, 0}, 0},     {{2011, 4, 31, 0, 0, 0}, -1},
        {{2011, 12, 31, 23, 59, 59}, 0}, {{2011, 13, 1, 0, 0, 0}, -1},
        {{2011, 0, 1, 0, 0, 0}, -1},     {{2011, 1, 0, 0, 0, 0}, -1},
        {{2011, 1, 1, 24, 0, 0}, 0},     {{2011, 1, 1, 24, 0, 1}, -1},
        {{2011, 1, 1, 24, 1, 0}, -1},    {{2011, 1, 1, 25, 0, 0}, -1},
        {{2011, 1, 1, 23, 60, 0}, -1},   {{2011, 1, 1, 23, 0, 60}, -1},
        {{99999, 1, 1, 0, 0, 0}, 0},
    };
    for (const TimeCase& c : cases) {
        EXPECT_EQ(CheckTime(&c.t), c.expected)
            << c.t.dwYear << "-" << c.t.dwMonth << "-" << c.t.dwDay << " " << c.t.dwHour << ":"
            << c.t.dwMinute << ":" << c.t.dwSecond;
    }
    EXPECT_EQ(CheckTime(nullptr), -1);

    const __fTIME a{2012, 7, 26, 10, 0, 0};
    const __fTIME b{2012, 7, 26, 10, 0, 1};
    const __fTIME bad{2012, 2, 30, 0, 0, 0};
    EXPECT_EQ(CheckTimeSeq(&a, &b), 0);
    // Equal times count as being in order, so a span of zero length is accepted.
    EXPECT_EQ(CheckTimeSeq(&a, &a), 0);
    EXPECT_EQ(CheckTimeSeq(&b, &a), -1);
    // Both ends are validated as well as compared: 30 February fails although it is a date in the
    // right year.
    EXPECT_EQ(CheckTimeSeq(&a, &bad), -1);
    // The year has to decide before the month is looked at. Comparing each field on its own would
    // reject this pair, since month 12 is greater than 7.
    const __fTIME earlierYearLaterMonth{2011, 12, 31, 0, 0, 0};
    EXPECT_EQ(CheckTimeSeq(&earlierYearLaterMonth, &a), 0);
}

// A result of 0 marks a status that the mapping knows, and -1 one that it does not.
struct StatusCase {
    uint32_t status;
    uint32_t error;
    int result;
};

TEST_F(SdkInit, ReplyStatusBecomesLastError) {
    // A status that is not known is passed through as its own error code, but so are known ones
    // such as 150, so the number alone can't tell them apart. The pairs 399 and 400, 802 and 803,
    // and 912 and 913 pin the upper ends of known ranges. Statuses 1, 39 and 100 are known and
    // give error 0.
    const StatusCase cases[] = {
        {1, 0, 0},      {3, 1, 0},      {4, 2, 0},      {5, 13, 0},     {6, 6, 0},
        {7, 4, 0},      {8, 15, 0},     {9, 16, 0},     {10, 16, 0},    {11, 20, 0},
        {12, 19, 0},    {13, 23, 0},    {14, 11, 0},    {15, 18, 0},    {16, 22, 0},
        {17, 14, 0},    {18, 5, 0},     {22, 48, 0},    {23, 49, 0},    {30, 47, 0},
        {31, 52, 0},    {32, 28, 0},    {33, 29, 0},    {34, 55, 0},    {35, 55, 0},
        {36, 56, 0},    {37, 54, 0},    {38, 57, 0},    {39, 0, 0},     {42, 90, 0},
        {43, 59, 0},    {44, 60, 0},    {45, 61, 0},    {46, 62, 0},    {47, 63, 0},
        {48, 78, 0},    {49, 79, 0},    {50, 80, 0},    {51, 81, 0},    {52, 82, 0},
        {53, 83, 0},    {54, 86, 0},    {57, 91, 0},    {60, 92, 0},    {61, 93, 0},
        {62, 94, 0},    {63, 95, 0},    {64, 87, 0},    {100, 0, 0},    {150, 150, 0},
        {198, 198, 0},  {200, 200, 0},  {205, 205, 0},  {399, 399, 0},  {800, 800, 0},
        {802, 802, 0},  {901, 901, 0},  {912, 912, 0},  {0, 0, -1},     {2, 2, -1},
        {19, 19, -1},   {58, 58, -1},   {99, 99, -1},   {149, 149, -1}, {199, 199, -1},
        {400, 400, -1}, {803, 803, -1}, {900, 900, -1}, {913, 913, -1},
    };
    for (const StatusCase& c : cases) {
        EXPECT_EQ(ConvertCommandStatusToErrorCode(c.status), c.error) << "status " << c.status;
        bool known = false;
        // Both functions must agree on the code; this one also says whether the status was
        // recognised.
        EXPECT_EQ(StatusToErrorCode(c.status, &known), c.error) << "status " << c.status;
        EXPECT_EQ(known, c.result == 0) << "status " << c.status;
    }
}

struct TimeOutCase {
    uint32_t command;
    uint32_t given;
    uint32_t expected;
};

TEST_F(SdkInit, ShortCommandReplyTimeOutByCommand) {
    // A given time-out other than 0 is used as it stands, even 1 ms, with no lower limit applied.
    // With 0 the command picks a multiple of the default of 5000: 3 times gives 15000, 6 times
    // 30000, 12 times 60000, and other commands get the plain default.
    const TimeOutCase cases[] = {
        {0x110040, 0, 30000}, {0x110040, 2000, 2000}, {0x30009, 0, 60000}, {0x110171, 0, 60000},
        {0x20A01, 0, 30000},  {0x1110E7, 0, 30000},   {0x2011A, 0, 15000}, {0x1119AE, 0, 15000},
        {0x10000, 0, 5000},   {0x20C04, 0, 5000},     {0x30009, 1, 1},
    };
    for (const TimeOutCase& c : cases) {
        EXPECT_EQ(AdjustCommandRecvTimeOut(c.command, c.given), c.expected)
            << std::hex << c.command;
    }
    GetGlobalCtrl()->SetDefaultRecvTimeOut(2000);
    // Shows that the long waits scale with the default and are not fixed numbers: 12 times 2000 is
    // 24000.
    EXPECT_EQ(AdjustCommandRecvTimeOut(0x30009, 0), 24000u);
    GetGlobalCtrl()->SetDefaultRecvTimeOut(5000);
}

// Checks each rule at its edge. The version byte changes from 90 to 99 between 0x0300209B and
// 0x0300209C, and the receive mode changes between the neighbouring commands 0x30005 and 0x30006.
TEST(Protocol, VersionByteAndReceiveModes) {
    EXPECT_EQ(GetProtocolVersionByte(0x0300209B), 90);
    EXPECT_EQ(GetProtocolVersionByte(0x0300209C), 99);
    EXPECT_EQ(GetProtocolVersionByte(kFirstLoginProtocolVersion), 90);
    EXPECT_EQ(GetRecvModeByCommand(0x30000), RecvMode::Raw64K);
    EXPECT_EQ(GetRecvModeByCommand(0x30005), RecvMode::Raw64K);
    EXPECT_EQ(GetRecvModeByCommand(0x40538), RecvMode::Raw64K);
    EXPECT_EQ(GetRecvModeByCommand(0x130003), RecvMode::Raw64K);
    EXPECT_EQ(GetRecvModeByCommand(0x30006), RecvMode::Frames1K);
    EXPECT_EQ(GetRecvModeByCommand(0x30102), RecvMode::Frames64K);
    EXPECT_EQ(GetRecvModeByCommand(0x11610A), RecvMode::Frames64K);
    EXPECT_EQ(GetRecvModeByCommand(0x111020), RecvMode::Frames1K);
    // The limits are 30 MiB and 3 MiB. Commands 0x20A00 and 0x20A01 differ by one and still get
    // different limits, so the choice goes by exact command.
    EXPECT_EQ(GetReplyBodyLimit(0x111908), 0x1E00000u);
    EXPECT_EQ(GetReplyBodyLimit(0x20A00), 0x1E00000u);
    EXPECT_EQ(GetReplyBodyLimit(0x20A01), 0x300000u);
}

// Compares the packed bytes with hand-written ones, first for the common header of 32 bytes and
// then for the logon header of 36. It needs a usable local address and a MAC address on the
// machine.
TEST_F(SdkInit, HeaderPackingIPv4) {
    uint32_t local = 0;
    ASSERT_TRUE(GetGlobalCtrl()->GetLocalIPAddress(&local).ok());
    uint8_t mac[6];
    ASSERT_TRUE(GetGlobalCtrl()->GetLocalMACAddress(mac).ok());

    uint8_t h[52];
    // Fills the buffer with a value that the header does not hold in its zero fields, so a byte
    // the packer forgot to clear is noticed, as is a write beyond the returned size.
    memset(h, 0xEE, sizeof h);
    const HEADER_PARAM p{5, 0x0300209B, 0, false};
    ASSERT_EQ(PackCommonMessage(h, 0x20C04, 0, p), 32u);
    // The first four bytes are the total length, most significant byte first, here 32 because the
    // body is empty. Then comes the version byte, 90, and the command 0x20C04 in bytes 12 to 15,
    // again most significant first.
    const uint8_t head[] = {0, 0, 0, 32, 90, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x0C, 0x04};
    EXPECT_EQ(memcmp(h, head, sizeof head), 0);
    // Client address: least significant byte of the host-order number first.
    EXPECT_EQ(h[16], static_cast<uint8_t>(local));
    EXPECT_EQ(h[19], static_cast<uint8_t>(local >> 24));
    const uint8_t uid[] = {0, 0, 0, 5};
    EXPECT_EQ(memcmp(h + 20, uid, 4), 0);
    EXPECT_EQ(memcmp(h + 24, mac, 6), 0);
    EXPECT_EQ(h[30], 0);
    EXPECT_EQ(h[31], 0);
    EXPECT_EQ(h[32], 0xEE);  // nothing written past the header

    const HEADER_PARAM login{0, kFirstLoginProtocolVersion, kFirstClientVersion, false};
    // The length field covers header and body, so 36 + 48 gives the 84 in byte 3. The client
    // version sits in bytes 16 to 19, which moves the address on to byte 24.
    ASSERT_EQ(PackLogonMessage(h, 0x10000, 48, login), 36u);
    const uint8_t lhead[] = {0, 0, 0, 84, 90,   0,    0,    0,    0, 0, 0, 0,
                             0, 1, 0, 0,  0x04, 0x01, 0x2E, 0x05, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(h, lhead, sizeof lhead), 0);
    EXPECT_EQ(h[24], static_cast<uint8_t>(local));
    EXPECT_EQ(h[27], static_cast<uint8_t>(local >> 24));
    EXPECT_EQ(h[34], 1);
    EXPECT_EQ(h[35], 0);
}

// With IPv6 the local address follows the usual header and adds 16 bytes: 32 becomes 48 for a
// common message, and 36 becomes 52 for a logon. Byte 5 is 1, and the slot for the IPv4 address
// stays zero.
TEST_F(SdkInit, HeaderPackingIPv6) {
    uint8_t local6[16];
    ASSERT_TRUE(GetGlobalCtrl()->GetLocalIPv6Address(local6).ok());
    uint8_t h[52];
    const HEADER_PARAM p{7, 0x0300209C, 0, true};
    ASSERT_EQ(PackCommonMessage(h, 0x30000, 8, p), 48u);
    // 48 bytes of header plus 8 of body.
    EXPECT_EQ(h[3], 56);
    EXPECT_EQ(h[4], 99);
    EXPECT_EQ(h[5], 1);
    for (int i = 16; i < 20; ++i) {
        EXPECT_EQ(h[i], 0) << i;
    }
    EXPECT_EQ(h[23], 7);
    EXPECT_EQ(memcmp(h + 32, local6, 16), 0);

    const HEADER_PARAM login{0, kFirstLoginProtocolVersion, 0x010214CF, true};
    ASSERT_EQ(PackLogonMessage(h, 0x10010, 48, login), 52u);
    // 52 bytes of header plus 48 of body.
    EXPECT_EQ(h[3], 100);
    EXPECT_EQ(h[5], 1);
    EXPECT_EQ(GetBE32(h + 16), 0x010214CFu);
    for (int i = 20; i < 28; ++i) {
        EXPECT_EQ(h[i], 0) << i;
    }
    EXPECT_EQ(h[34], 0);
    EXPECT_EQ(h[35], 0);
    EXPECT_EQ(memcmp(h + 36, local6, 16), 0);
}

// ------------------------------------------------------------ force-close registry

namespace {
// The close functions are registered as plain function pointers and carry no context, so they log
// to this global. Each test clears it before the calls whose order it checks.
std::vector<std::string> g_calls;
int ClosePreview(int user) {
    g_calls.push_back("preview:" + std::to_string(user));
    return 0;
}
int CloseAlarm(int user) {
    g_calls.push_back("alarm:" + std::to_string(user));
    return 0;
}
int ClosePlayback(int user) {
    g_calls.push_back("playback:" + std::to_string(user));
    return 0;
}
int CloseNoUser() {
    g_calls.push_back("nid");
    return 0;
}
int CloseAllUsers() {
    g_calls.push_back("all");
    return 0;
}
}  // namespace

// Registers alarm before preview, so that the expected order can only come from the type and not
// from registration. The registry is shared by the whole process, which is why the test takes back
// its links and functions at the end.
TEST(CloseLinkRegistry, CallsRegisteredFunctionsInTypeOrderSkippingEmptyTypes) {
    g_calls.clear();
    ICloseLinkProxy::RigisterUIDCloseFunc(UID_LINK_ALARM, &CloseAlarm);
    ICloseLinkProxy::RigisterUIDCloseFunc(UID_LINK_PREVIEW, &ClosePreview);
    ICloseLinkProxy::RigisterUIDCloseFunc(UID_LINK_PLAYBACK, &ClosePlayback);
    ICloseLinkProxy::RigisterNIDCloseFunc(NID_LINK_DEFAULT, &CloseNoUser);
    ICloseLinkProxy::RigisterAllUIDCloseFunc(&CloseAllUsers);

    // Two previews and one alarm link; no playback.
    ICloseLinkProxy::IncreaseLongLinkNumByUIDType(UID_LINK_PREVIEW);
    ICloseLinkProxy::IncreaseLongLinkNumByUIDType(UID_LINK_PREVIEW);
    ICloseLinkProxy::IncreaseLongLinkNumByUIDType(UID_LINK_ALARM);
    EXPECT_EQ(ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_PREVIEW), 2);
    // A type outside the range yields -1, which can't be mistaken for a count of zero links.
    EXPECT_EQ(ICloseLinkProxy::RetrieveLongLinkNumByUIDType(static_cast<UIDLINKTYPE>(26)), -1);
    EXPECT_EQ(ICloseLinkProxy::IncreaseLongLinkNumByUIDType(static_cast<UIDLINKTYPE>(26)), -1);

    ICloseLinkProxy::CallRigisteredFuncCloseUIDLink(4);
    // Playback has a function but no open link, so it is left out. The user passed in, 4, reaches
    // each function unchanged.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"preview:4", "alarm:4"}));

    g_calls.clear();
    // No link bound to no user; the final step calls every registered type,
    // the playback type with no open link included.
    ICloseLinkProxy::CallCloseAllLinkFunc();
    // The user is -1 here, as the call is for no single user. The entry "nid" is missing because
    // no link of that kind is open yet.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"all", "preview:-1", "playback:-1", "alarm:-1"}));

    g_calls.clear();
    ICloseLinkProxy::IncreaseLongLinkNumByNIDType(NID_LINK_DEFAULT);
    EXPECT_EQ(ICloseLinkProxy::RetrieveLongLinkNumByNIDType(NID_LINK_DEFAULT), 1);
    ICloseLinkProxy::CallCloseAllLinkFunc();
    // With one such link open, its function now runs before the ones for users.
    EXPECT_EQ(g_calls.front(), "nid");
    // The close functions above don't lower the counts themselves, so each increase is undone by
    // hand.
    ICloseLinkProxy::DecreaseLongLinkNumByNIDType(NID_LINK_DEFAULT);
    ICloseLinkProxy::DecreaseLongLinkNumByUIDType(UID_LINK_PREVIEW);
    ICloseLinkProxy::DecreaseLongLinkNumByUIDType(UID_LINK_PREVIEW);
    ICloseLinkProxy::DecreaseLongLinkNumByUIDType(UID_LINK_ALARM);

    g_calls.clear();
    ICloseLinkProxy::CallRigisteredFuncCloseUIDLinkByType(UID_LINK_PREVIEW, 1);
    // The preview function is still registered; it is the count of zero that keeps it from being
    // called.
    EXPECT_TRUE(g_calls.empty());
    // Registering null removes a function. Without this, the final clean-up in later tests would
    // call these functions and add entries to their logs.
    for (uint32_t t = 0; t < UID_LINK_TYPE_NUM; ++t) {
        ICloseLinkProxy::RigisterUIDCloseFunc(static_cast<UIDLINKTYPE>(t), nullptr);
    }
    ICloseLinkProxy::RigisterNIDCloseFunc(NID_LINK_DEFAULT, nullptr);
    ICloseLinkProxy::RigisterAllUIDCloseFunc(nullptr);
}

// Ties the registry to the start-up count: with two start-ups, the first clean-up closes nothing
// and the second closes all users. The function is registered before start-up, so it must survive
// that too.
TEST(CloseLinkRegistry, FinalCleanupClosesEverything) {
    g_calls.clear();
    ICloseLinkProxy::RigisterUIDCloseFunc(UID_LINK_VOICETALK, [](int user) {
        g_calls.push_back("voice:" + std::to_string(user));
        return 0;
    });
    ASSERT_TRUE(NET_DVR_Init());
    ICloseLinkProxy::IncreaseLongLinkNumByUIDType(UID_LINK_VOICETALK);
    ASSERT_TRUE(NET_DVR_Init());
    EXPECT_TRUE(NET_DVR_Cleanup());
    EXPECT_TRUE(g_calls.empty());  // not the last cleanup
    EXPECT_TRUE(NET_DVR_Cleanup());
    EXPECT_EQ(g_calls, (std::vector<std::string>{"voice:-1"}));
    ICloseLinkProxy::DecreaseLongLinkNumByUIDType(UID_LINK_VOICETALK);
    ICloseLinkProxy::RigisterUIDCloseFunc(UID_LINK_VOICETALK, nullptr);
}

// ------------------------------------------------------------ secrets

namespace {
const char kTestSecrets[] =
    "# test values\n"
    "des_key=00112233445566778899aabbccddeeff\n"
    "magic_multiplier=2654435761\n"
    "magic_digits=QWERTYUIOP\n"
    "simple_xor=0x5a5a1234\n";
}  // namespace

// Runs start-up three times with different files named in the environment. The variable has to be
// set before NET_DVR_Init, since the values are taken in at start-up.
TEST(Secrets, LoadedAtStartUpAndMissingFileIsNoFailure) {
    orvo::testsupport::TempDir dir("sdk_secrets");
    const std::string good = dir.Write("good.conf", kTestSecrets, 0600);
    ASSERT_FALSE(good.empty());
    setenv("ORVO_SDK_SECRETS", good.c_str(), 1);
    ASSERT_TRUE(NET_DVR_Init());
    // The credential helpers hold the file's values: the word scrambler's
    // constant, and the triple-DES key (the same block as under that key
    // given explicitly).
    EXPECT_TRUE(HaveCredentialSecrets());
    // The scrambler combines the word with its constant by exclusive or, so a zero word turns into
    // the constant itself and shows which one was loaded.
    uint32_t word = 0;
    EXPECT_EQ(simpleEncrypt(&word, 4), 0);
    EXPECT_EQ(word, 0x5a5a1234u);
    CredentialSecrets explicitKey{};
    for (size_t i = 0; i < explicitKey.PrivateKey.size(); ++i) {
        // Rebuilds the key from the file's pattern: byte 1 is 0x11, byte 2 is 0x22, and byte 15 is
        // 0xff.
        explicitKey.PrivateKey[i] = static_cast<uint8_t>(0x11 * i);
    }
    char block[16] = "a test block";
    char installed[16] = {};
    char given[16] = {};
    uint32_t len = 0;
    ASSERT_EQ(Encrypt_Des(block, 16, 16, installed, 16, &len), 0);
    ASSERT_EQ(Encrypt_Des(explicitKey, block, 16, 16, given, 16, &len), 0);
    // One call uses the installed key and the other the explicit one, so equal output shows that
    // the file's key was parsed in the right byte order.
    EXPECT_EQ(memcmp(installed, given, 16), 0);
    EXPECT_TRUE(NET_DVR_Cleanup());
    EXPECT_FALSE(HaveCredentialSecrets());  // the final clean-up forgets them

    // Readable by others: refused, and start-up still succeeds.
    const std::string open = dir.Write("open.conf", kTestSecrets, 0644);
    setenv("ORVO_SDK_SECRETS", open.c_str(), 1);
    ASSERT_TRUE(NET_DVR_Init());
    EXPECT_FALSE(HaveCredentialSecrets());
    EXPECT_TRUE(NET_DVR_Cleanup());

    setenv("ORVO_SDK_SECRETS", "/nonexistent/secrets.conf", 1);
    ASSERT_TRUE(NET_DVR_Init());
    EXPECT_FALSE(HaveCredentialSecrets());
    EXPECT_TRUE(NET_DVR_Cleanup());
    // Later tests start the SDK as well and must not inherit a path set here.
    unsetenv("ORVO_SDK_SECRETS");
}

// In a network namespace of its own (loopback only, and down) the process
// has no usable local address: start-up still succeeds, a refresh fails
// with error 53.
TEST(LocalAddress, NoAddressIsNoStartUpFailure) {
    std::string why;
    // Creating a network namespace needs a privilege that a plain user or a container may lack, in
    // which case the test can't run.
    if (!orvo::testsupport::CanUnshareNetwork(&why)) {
        ORVO_SKIP_WITHOUT_PERMISSION(why);
    }
    // This style starts the test binary afresh for the child instead of only forking it, so no
    // threads or SDK state from earlier tests are carried along.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The namespace change happens in the child process alone. Each step that can fail has its own
    // exit code, so a status such as 4 in the failure message tells which one it was.
    EXPECT_EXIT(
        {
            if (unshare(CLONE_NEWNET) != 0) {
                _exit(2);
            }
            if (!NET_DVR_Init()) {
                _exit(3);
            }
            char all[16][16];
            uint32_t count = 99;
            int bind = 0;
            if (!GetGlobalCtrl()->GetAllIPv4Address(all, &count, &bind).ok()) {
                _exit(6);
            }
            if (count != 0) {
                // Having no address counts as success with an empty table, not as an error from
                // the call.
                _exit(4);
            }
            sleep(4);  // refreshes closer than 4 s apart change nothing
            usleep(100000);
            if (GetGlobalCtrl()->GetLocalIP().code() != 53) {
                _exit(5);
            }
            NET_DVR_Cleanup();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
