// Device address resolution against the simulator's IP server and DDNS
// responders: found, not found, malformed, oversized and hostile cases, the
// request bytes, the choice between the two services, and every DDNS
// request body checked by xmllint.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "login_support.h"
#include "module/resolve/ResolveSvr.h"
#include <testsupport/Permission.h>
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>
#include <testsupport/ScaledClock.h>

using namespace netsdk;

using devsim::Json;
using logintest::Sim;

namespace {

// The simulator keys its DDNS replies and its log by these request paths. DdnsReply must therefore
// name the path that the query will take, and a planned reply under the other path would not be
// used.
const char* kBySerial = "/deviceService/queryDeviceInfoBySerial.do";
const char* kByNick = "/deviceService/queryDeviceInfoByNickName.do";

// Runs xmllint on text; its exit status (and its output in out).
int XmlLint(const std::string& text, const std::vector<std::string>& args,
            std::string* out = nullptr) {
    // xmllint reads its input from a path, so the text goes into a temporary file that must
    // outlive the command below. If the file cannot be made, the result is -1, which no caller
    // takes for xmllint's success value 0.
    const orvo::testsupport::TempFile body("sdk_ddns_body", text);
    if (!body.ok()) return -1;
    // The arguments are joined without quoting and parsed by the shell, so a caller must bring its
    // own quotes around brackets and the like, as the --xpath callers do. Standard error is merged
    // into the output, so a parse error reaches out as text.
    std::string cmd = "xmllint";
    for (const auto& a : args) cmd += " " + a;
    cmd += " " + body.path() + " 2>&1";
    int status = -1;
    const std::string got = orvo::testsupport::Shell(cmd, &status);
    if (out != nullptr) *out = got;
    return status;
}

// Fixture for tests that need a started SDK and simulator devices. A test creates its responders
// through IPServer or Ddns, which note the ids, and TearDown uses those notes to check the logged
// requests and to remove the devices.
class ResolveTest : public ::testing::Test {
protected:
    void SetUp() override {
        logintest::KeepSdkStarted();
        // Pairs with the NET_DVR_Cleanup in TearDown. A failure here ends SetUp, and GoogleTest
        // then skips the test body but still runs TearDown.
        ASSERT_TRUE(NET_DVR_Init());
        // A failed binary query against a DDNS service waits out the
        // receive time-out: keep it short.
        orvo::testsupport::SetClockScale(10);
    }
    void TearDown() override {
        // The scale is put back before the checks, because the ASSERT in the loop below leaves
        // TearDown at once and a scaled clock would otherwise carry over into the next test.
        orvo::testsupport::SetClockScale(1);
        // Every DDNS request the SDK sent in this test is well-formed XML.
        for (int d : m_ddns) {
            for (const auto& e : Sim().log(d)) {
                // On an ordinary port the binary query reaches the DDNS responder first, so its
                // log can hold entries that are not HTTP and have no header end to cut at.
                if (e.kind != "http") continue;
                const std::string raw(e.raw.begin(), e.raw.end());
                // The blank line ends the HTTP header. Its four bytes are skipped, so that xmllint
                // sees the body alone.
                const size_t at = raw.find("\r\n\r\n");
                ASSERT_NE(at, std::string::npos);
                const std::string body = raw.substr(at + 4);
                std::string msg;
                EXPECT_EQ(XmlLint(body, {"--noout"}, &msg), 0) << body << "\n" << msg;
            }
        }
        // The logs are asked for by device id, so removal comes after the loop that reads them.
        // m_devices holds the DDNS ids too, and one pass removes both kinds.
        for (int d : m_devices) Sim().remove_device(d);
        EXPECT_TRUE(NET_DVR_Cleanup());
    }
    // Adds a binary IP server to the simulator. The kind and the registrations are set last and
    // win over the same keys in extra, which is there for the host and the port. Without a port in
    // extra, the caller takes the one in the returned device.
    devsim::Device IPServer(Json regs, Json extra = Json::object()) {
        extra.set("kind", "ipserver");
        extra.set("registrations", std::move(regs));
        auto d = Sim().add_device(extra);
        m_devices.push_back(d.id);
        return d;
    }
    devsim::Device Ddns(Json regs, Json extra = Json::object()) {
        extra.set("kind", "ddns");
        extra.set("registrations", std::move(regs));
        auto d = Sim().add_device(extra);
        m_devices.push_back(d.id);
        // The id goes into both lists: m_devices for removal, m_ddns so that TearDown runs xmllint
        // over the requests this responder received.
        m_ddns.push_back(d.id);
        return d;
    }
    // Calls the exported resolver as an application would and leaves the answer in m_ip and
    // m_port. An empty name or serial is passed as a null pointer with length 0, which is how the
    // tests say that it is not given.
    BOOL Resolve(const char* server, uint16_t port, const std::string& name,
                 const std::string& serial) {
        // The export takes pointers to writable characters, so it gets local copies and not the
        // caller's constant strings.
        std::string s = server;
        std::string n = name, sn = serial;
        // Both results are reset before each call, so an address or port left by an earlier call
        // in the same test cannot satisfy a later check. ShortFoundReplyOnPort7071FailsWith11
        // relies on the zero port to see that a failed call wrote none.
        memset(m_ip, 0x55, sizeof m_ip);
        m_port = 0;
        return NET_DVR_GetDVRIPByResolveSvr_EX(
            s.data(), port, n.empty() ? nullptr : reinterpret_cast<BYTE*>(n.data()),
            static_cast<WORD>(n.size()), sn.empty() ? nullptr : reinterpret_cast<BYTE*>(sn.data()),
            static_cast<WORD>(sn.size()), m_ip, &m_port);
    }
    // Plans the responder's reply for one request path, in place of an answer looked up in its
    // registrations. This lets a test send replies that a regular lookup would not give.
    void DdnsReply(int dev, const char* path, Json plan) {
        Sim().request(
            Json::object({{"cmd", "set_reply"}, {"id", dev}, {"command", path}, {"reply", plan}}));
    }

    std::vector<int> m_devices;
    std::vector<int> m_ddns;
    char m_ip[128];
    DWORD m_port = 0;
};

// A loopback address of this process's own, for services on fixed ports
// (7071, 80), so that suites running at the same time do not collide.
std::string OwnLoopback() {
    // Distinct for every process number up to 2^22 (neighbouring numbers,
    // as CTest starts them, included); the last octet is never 0 or 255.
    const unsigned pid = static_cast<unsigned>(getpid());
    // For process 100000, rest is 395 and the remainder 65, which gives 127.101.139.66. At 2^22
    // rest is 16578 and its upper part 64, so the modulo 100 does not wrap in this range and the
    // second octet stays between 100 and 164, clear of 127.0.0.1.
    const unsigned rest = pid / 253;
    return "127." + std::to_string(100 + (rest >> 8) % 100) + "." + std::to_string(rest & 0xFF) +
           "." + std::to_string(1 + pid % 253);
}

// Builds one registration. The key decides which DDNS query can find it: "serial" or "nickname".
Json Reg(const char* key, const char* value, const char* ip, int port) {
    return Json::object({{key, value}, {"ip", ip}, {"port", port}});
}

// ------------------------------------------------------------ IP server

TEST_F(ResolveTest, IPServerFindsTheDeviceByName) {
    const auto srv = IPServer(Json::array({Json::object({{"name", "cam-7"},
                                                         {"serial", "SN777"},
                                                         {"ip", "10.1.2.3"},
                                                         {"port", 8000},
                                                         {"result", 1}})}));
    ASSERT_TRUE(Resolve("127.0.0.1", srv.port, "cam-7", "SN777")) << NET_DVR_GetLastError();
    EXPECT_STREQ(m_ip, "10.1.2.3");
    EXPECT_EQ(m_port, 8000u);
    EXPECT_EQ(NET_DVR_GetLastError(), 0u);
    // The request packet, byte for byte.
    const auto log = Sim().log(srv.id);
    // A single entry shows that a successful binary query ends the search, with no DDNS request
    // after it on this port.
    ASSERT_EQ(log.size(), 1u);
    // Seventeen bytes come before the name: the length word, eight zero bytes, the request type 1,
    // and the name's length 5 as a little-endian word.
    std::vector<uint8_t> want = {33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 5, 0, 0, 0};
    for (char c : std::string("cam-7")) want.push_back(static_cast<uint8_t>(c));
    want.insert(want.end(), {5, 0, 0, 0});
    for (char c : std::string("SN777")) want.push_back(static_cast<uint8_t>(c));
    want.insert(want.end(), {0, 0, 0, 0});
    // The length word counts the whole packet, itself included, so its low byte is filled in once
    // the packet is complete: 17 + 5 + 4 + 5 + 4 = 35.
    want[0] = static_cast<uint8_t>(want.size());
    EXPECT_EQ(want.size(), 35u);
    EXPECT_EQ(log[0].raw, want);
}

TEST_F(ResolveTest, IPServerWithoutTheDeviceGivesError9) {
    const auto srv = IPServer(Json::array());
    // The empty serial reaches the export as a null pointer, so the name alone is looked up in an
    // empty table.
    EXPECT_FALSE(Resolve("127.0.0.1", srv.port, "nobody", ""));
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_RECV));
}

// Feeds raw replies to the binary query itself and not to the export, so that a DDNS attempt after
// the failure cannot replace the error under test.
TEST_F(ResolveTest, IPServerRepliesAreLengthChecked) {
    const auto srv = IPServer(Json::array());
    struct Row {
        const char* name;
        std::string hex;
        int err;
    };
    // The first four bytes of a reply are its little-endian length, the word itself included.
    // 11000000 is 17 = 4 + 8 + 1 + 4, and 10010000 is 0x110 = 272, which is the word plus the 268
    // bytes that follow. Those two replies are as long as they announce, so the error comes from
    // the size and not from a broken connection.
    const Row rows[] = {
        // result 1 but cut before the address: length 17
        {"CutAddress",
         "11000000"
         "0000000000000000"
         "01"
         "00000000",
         NET_DVR_ERR_BAD_DATA},
        // only the length word and 4 bytes
        {"CutHead",
         "08000000"
         "00000000",
         NET_DVR_ERR_BAD_DATA},
        // announces more than the 256-byte reply buffer
        {"Oversized", "10010000" + std::string(2 * 268, '0'), NET_DVR_ERR_BUFFER_TOO_SMALL},
        // a length word below its own size
        {"LengthBelowFour", "02000000", NET_DVR_ERR_RECV},
    };
    for (const Row& r : rows) {
        // The script is set anew for each row, so each query meets exactly the reply of its own
        // row.
        Sim().request(Json::object({{"cmd", "script"},
                                    {"id", srv.id},
                                    {"command", 1},
                                    {"replies", Json::array({Json::object({{"hex", r.hex}})})}}));
        __IPSRV_COND cond{};
        // The condition starts zeroed: the serial number stays empty, and the request type tells
        // the packer to read the device name from u.
        cond.requestType = IPSRV_BY_NAME;
        ASSERT_EQ(QPR_MakeAddrByString(QPR_AF_INET, "127.0.0.1", srv.port, &cond.serverAddr), 0);
        strcpy(cond.u.deviceName, "cam");
        __IPSRV_RPLY reply{};
        EXPECT_EQ(ResolveDvrInfoThroughIPServer(&cond, &reply).code(), static_cast<uint32_t>(r.err))
            << r.name;
    }
}

TEST_F(ResolveTest, FailedIPServerQueryOnPort7071IsNotFound) {
    const std::string host = OwnLoopback();
    const auto srv = IPServer(Json::array(), Json::object({{"host", host}, {"port", 7071}}));
    // The length 4 covers only the length word, so the reply is consistent in itself but has
    // nothing behind it, not even a result byte.
    Sim().request(Json::object({{"cmd", "script"},
                                {"id", srv.id},
                                {"command", 1},
                                {"replies", Json::array({Json::object({{"hex", "04000000"}})})}}));
    // Port 7071 belongs to the binary service alone. The failure is final here, whereas on an
    // ordinary port the same server would be asked again by DDNS.
    EXPECT_FALSE(Resolve(host.c_str(), 7071, "cam", ""));
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_RECV));
    EXPECT_EQ(Sim().log(srv.id).size(), 1u);  // no DDNS attempt
}

// A reply whose result byte says "found" but which ends before the address
// and port (17 to 22 bytes): on port 7071 the export fails with 11, never
// reports success with an empty address.
TEST_F(ResolveTest, ShortFoundReplyOnPort7071FailsWith11) {
    const std::string host = OwnLoopback();
    const auto srv = IPServer(Json::array(), Json::object({{"host", host}, {"port", 7071}}));
    // The head takes 17 bytes, the address 4 and the port 2, so a complete answer needs 23. The
    // loop covers each shorter length that still contains the result byte.
    for (uint32_t total = 17; total <= 22; ++total) {
        SCOPED_TRACE(total);
        // length word, 8 zero bytes, result 1, word 2, then total - 17
        // bytes of the address and port.
        std::string hex =
            devsim::to_hex(std::vector<uint8_t>{static_cast<uint8_t>(total), 0, 0, 0}) +
            std::string(16, '0') + "01" + std::string(8, '0') + std::string(2 * (total - 17), 'a');
        // Two hex digits make one byte: a total of 19 adds "aaaa", which is half an address.
        Sim().request(Json::object({{"cmd", "script"},
                                    {"id", srv.id},
                                    {"command", 1},
                                    {"replies", Json::array({Json::object({{"hex", hex}})})}}));
        EXPECT_FALSE(Resolve(host.c_str(), 7071, "cam", ""));
        EXPECT_EQ(NET_DVR_GetLastError(), 11u);
        EXPECT_EQ(m_port, 0u);
    }
    // 23 bytes hold the whole answer.
    Sim().request(Json::object(
        {{"cmd", "script"},
         {"id", srv.id},
         {"command", 1},
         {"replies",
          Json::array({Json::object({{"hex", "17000000" + std::string(16, '0') + "01" +
                                                 std::string(8, '0') + "0a0b0c0d" + "401f"}})})}}));
    ASSERT_TRUE(Resolve(host.c_str(), 7071, "cam", "")) << NET_DVR_GetLastError();
    EXPECT_STREQ(m_ip, "10.11.12.13");
    EXPECT_EQ(m_port, 8000u);
}

TEST_F(ResolveTest, FailedIPServerQueryFallsBackToDdns) {
    // A DDNS service on an ordinary port: the binary query fails, the DDNS
    // query on the same server answers.
    const auto srv = Ddns(Json::array({Reg("nickname", "cam-9", "10.9.9.9", 8009)}));
    // Only a name is given, so the DDNS query goes by nickname. The wait for the binary query's
    // time-out comes first, which SetUp's clock scale shortens.
    ASSERT_TRUE(Resolve("127.0.0.1", srv.port, "cam-9", "")) << NET_DVR_GetLastError();
    EXPECT_STREQ(m_ip, "10.9.9.9");
    EXPECT_EQ(m_port, 8009u);
}

// ------------------------------------------------------------ DDNS

TEST_F(ResolveTest, Port80AsksOnlyTheDdnsService) {
    const std::string host = OwnLoopback();
    devsim::Device srv;
    // Low ports often need a privilege, so adding the device can throw here. That says nothing
    // about the SDK and is kept apart from a test failure.
    try {
        srv = Ddns(Json::array({Reg("serial", "SN80", "10.8.0.1", 8080)}),
                   Json::object({{"host", host}, {"port", 80}}));
    } catch (const devsim::Error& e) {
        ORVO_SKIP_WITHOUT_PERMISSION("port 80 cannot be bound here: " << e.what());
    }
    // Both a name and a serial are given, and the serial wins: the request goes to the serial path
    // and its body does not mention "cam".
    ASSERT_TRUE(Resolve(host.c_str(), 80, "cam", "SN80")) << NET_DVR_GetLastError();
    EXPECT_STREQ(m_ip, "10.8.0.1");
    EXPECT_EQ(m_port, 8080u);
    const auto log = Sim().log(srv.id);
    // One entry, and that an HTTP one, shows that no binary query was tried before on port 80.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, "http");
    EXPECT_EQ(log[0].header["path"].as_string(), kBySerial);
    const std::string raw(log[0].raw.begin(), log[0].raw.end());
    // The request is compared byte for byte, so the space before the equals sign counts as well;
    // XML allows it there. Content-Length covers the body alone, 86 bytes for this serial.
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request serial =\"SN80\" "
        "version=\"1.0\"></request>";
    EXPECT_EQ(raw, std::string("POST ") + kBySerial + " HTTP/1.1\r\nHost: " + host +
                       "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Calls the DDNS query directly, without the binary query that the export would make first on this
// port. A null serial selects the nickname path.
TEST_F(ResolveTest, DdnsByNicknameAndNotRegistered) {
    const auto srv = Ddns(Json::array({Reg("nickname", "front-door", "10.1.2.3", 8000)}));
    uint32_t port = 0;
    char ip[kResolvedIPSize];
    const std::string nick = "front-door";
    ASSERT_EQ(ResolveDvrInfoThroughJwDDNS("127.0.0.1", srv.port,
                                          reinterpret_cast<const uint8_t*>(nick.data()),
                                          static_cast<uint16_t>(nick.size()), nullptr, 0, ip, &port)
                  .code(),
              0u);
    EXPECT_STREQ(ip, "10.1.2.3");
    EXPECT_EQ(port, 8000u);
    EXPECT_EQ(Sim().log(srv.id).back().header["path"].as_string(), kByNick);

    const std::string other = "back-door";
    // A name the service does not know has an error of its own, different from the one for a reply
    // that cannot be understood.
    EXPECT_EQ(ResolveDvrInfoThroughJwDDNS(
                  "127.0.0.1", srv.port, reinterpret_cast<const uint8_t*>(other.data()),
                  static_cast<uint16_t>(other.size()), nullptr, 0, ip, &port)
                  .code(),
              static_cast<uint32_t>(NET_DVR_ERR_DDNS_NOT_REGISTERED));
}

TEST_F(ResolveTest, MalformedAndOversizedDdnsReplies) {
    const auto srv = Ddns(Json::array());
    struct Row {
        const char* name;
        Json plan;
        int err;
    };
    const std::string big(3000, 'x');
    // Nearly all rows spoil one part of an otherwise good answer, so the error can be traced to
    // that part. A missing tag, a bad port or a bad address is an internal error, a non-zero ret
    // counts as not registered, and a reply of over 3000 bytes fails on its size although its ret
    // is 0.
    const Row rows[] = {
        {"NoRet", Json::object({{"text", "<ip>10.0.0.1</ip><commport>8000</commport>"}}),
         NET_DVR_ERR_DDNS_INTERNAL},
        {"NoIp", Json::object({{"text", "<ret>0</ret><commport>8000</commport>"}}),
         NET_DVR_ERR_DDNS_INTERNAL},
        {"NoIpEnd", Json::object({{"text", "<ret>0</ret><ip>10.0.0.1<commport>8000</commport>"}}),
         NET_DVR_ERR_DDNS_INTERNAL},
        {"NoPort", Json::object({{"text", "<ret>0</ret><ip>10.0.0.1</ip>"}}),
         NET_DVR_ERR_DDNS_INTERNAL},
        {"IpTooLong",
         Json::object({{"text", "<ret>0</ret><ip>" + std::string(40, '1') +
                                    "</ip><commport>8000</commport>"}}),
         NET_DVR_ERR_DDNS_INTERNAL},
        {"PortTooLong",
         Json::object({{"text", "<ret>0</ret><ip>10.0.0.1</ip><commport>1234567890</commport>"}}),
         NET_DVR_ERR_DDNS_INTERNAL},
        {"PortNotANumber",
         Json::object({{"text", "<ret>0</ret><ip>10.0.0.1</ip><commport>80a</commport>"}}),
         NET_DVR_ERR_DDNS_INTERNAL},
        {"PortZero",
         Json::object({{"text", "<ret>0</ret><ip>10.0.0.1</ip><commport>0</commport>"}}),
         NET_DVR_ERR_DDNS_INTERNAL},
        {"PortAbove65535",
         Json::object({{"text", "<ret>0</ret><ip>10.0.0.1</ip><commport>65536</commport>"}}),
         NET_DVR_ERR_DDNS_INTERNAL},
        {"IpNotDotted",
         Json::object({{"text", "<ret>0</ret><ip>evil.example</ip><commport>8000</commport>"}}),
         NET_DVR_ERR_DDNS_INTERNAL},
        {"IpThreeParts",
         Json::object({{"text", "<ret>0</ret><ip>10.0.1</ip><commport>8000</commport>"}}),
         NET_DVR_ERR_DDNS_INTERNAL},
        {"IpPartAbove255",
         Json::object({{"text", "<ret>0</ret><ip>10.0.0.256</ip><commport>8000</commport>"}}),
         NET_DVR_ERR_DDNS_INTERNAL},
        {"IpWithSpace",
         Json::object({{"text", "<ret>0</ret><ip>10.0.0.1 </ip><commport>8000</commport>"}}),
         NET_DVR_ERR_DDNS_INTERNAL},
        {"IpEmpty", Json::object({{"text", "<ret>0</ret><ip></ip><commport>8000</commport>"}}),
         NET_DVR_ERR_DDNS_INTERNAL},
        {"Offline", Json::object({{"text", "<ret>1</ret>"}}), NET_DVR_ERR_DDNS_NOT_REGISTERED},
        {"Oversized", Json::object({{"text", "<ret>0</ret>" + big}}), NET_DVR_ERR_BUFFER_TOO_SMALL},
    };
    for (const Row& r : rows) {
        // The queries below go by serial number, so the reply must be planned under the serial
        // path.
        DdnsReply(srv.id, kBySerial, r.plan);
        uint32_t port = 0;
        char ip[kResolvedIPSize];
        memset(ip, 0x55, sizeof ip);
        const std::string sn = "SN1";
        EXPECT_EQ(
            ResolveDvrInfoThroughJwDDNS("127.0.0.1", srv.port, nullptr, 0,
                                        reinterpret_cast<const uint8_t*>(sn.data()), 3, ip, &port)
                .code(),
            static_cast<uint32_t>(r.err))
            << r.name;
    }
    // Good replies at the edges, for contrast.
    struct Good {
        const char* ip;
        const char* port;
        uint32_t value;
    };
    const Good good[] = {
        {"10.1.2.3", "8000", 8000}, {"255.255.255.255", "65535", 65535}, {"0.0.0.0", "1", 1}};
    for (const Good& g : good) {
        DdnsReply(srv.id, kBySerial,
                  Json::object({{"text", std::string("<ret>0</ret><ip>") + g.ip +
                                             "</ip><commport>" + g.port + "</commport>"}}));
        uint32_t port = 0;
        char ip[kResolvedIPSize];
        const std::string sn = "SN1";
        ASSERT_EQ(
            ResolveDvrInfoThroughJwDDNS("127.0.0.1", srv.port, nullptr, 0,
                                        reinterpret_cast<const uint8_t*>(sn.data()), 3, ip, &port)
                .code(),
            0u)
            << g.ip << ":" << g.port;
        EXPECT_STREQ(ip, g.ip);
        EXPECT_EQ(port, g.value);
    }
}

TEST_F(ResolveTest, HostileNicknameIsEscapedForXml) {
    // The name holds all five characters that XML reserves, and also a closing tag that would end
    // the request element early if it went out unescaped.
    const std::string hostile = "a\"b<c>&'d</request>";
    // The responder undoes the XML escapes before it looks the name up.
    const auto srv = Ddns(Json::array({Reg("nickname", hostile.c_str(), "10.6.6.6", 8666)}));
    // Through the export: the binary query fails on this service, the
    // DDNS query follows.
    ASSERT_TRUE(Resolve("127.0.0.1", srv.port, hostile, "")) << NET_DVR_GetLastError();
    EXPECT_STREQ(m_ip, "10.6.6.6");
    EXPECT_EQ(m_port, 8666u);
    std::vector<devsim::LogEntry> log;
    // The failed binary query may be in the log as well, so the HTTP entries are picked out before
    // they are counted.
    for (auto& e : Sim().log(srv.id)) {
        if (e.kind == "http") log.push_back(e);
    }
    ASSERT_EQ(log.size(), 1u);
    const std::string raw(log[0].raw.begin(), log[0].raw.end());
    const std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
    std::string value;
    // The XPath string() makes xmllint print the attribute with its escapes undone, so a parser
    // independent of the SDK and the simulator confirms the name. The inner single quotes keep the
    // brackets from the shell. The newline that xmllint adds is stripped before the comparison.
    ASSERT_EQ(XmlLint(body, {"--xpath", "'string(/request/@nickname)'"}, &value), 0) << body;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    EXPECT_EQ(value, hostile);
}

// Checks that a request is refused while it is being built. The responder is there only so that
// its empty log can show that nothing was sent.
TEST_F(ResolveTest, RequestThatCannotBeBuiltSafelyIsRefused) {
    const auto srv = Ddns(Json::array());
    uint32_t port = 0;
    char ip[kResolvedIPSize];
    const std::string nick = "cam";
    // A host with a line break would add a header line.
    EXPECT_EQ(ResolveDvrInfoThroughJwDDNS("127.0.0.1\r\nX-Evil: 1", srv.port,
                                          reinterpret_cast<const uint8_t*>(nick.data()), 3, nullptr,
                                          0, ip, &port)
                  .code(),
              static_cast<uint32_t>(NET_DVR_ERR_PARAMETER));
    // A nickname that escapes beyond the 200-byte body.
    const std::string amps(32, '&');
    // Each ampersand takes five bytes once escaped, so 32 of them fill 160. The fixed XML around a
    // value is about 80 bytes more, which takes the body past 200.
    EXPECT_EQ(ResolveDvrInfoThroughJwDDNS("127.0.0.1", srv.port,
                                          reinterpret_cast<const uint8_t*>(amps.data()),
                                          static_cast<uint16_t>(amps.size()), nullptr, 0, ip, &port)
                  .code(),
              static_cast<uint32_t>(NET_DVR_ERR_PARAMETER));
    // Control characters and bytes that are not UTF-8 would make the body
    // ill-formed XML, as nickname and as serial number.
    const std::string bad[] = {
        std::string("cam\x01x"),         std::string("cam\tx"),
        std::string("cam\nx"),           std::string("cam\x7fx"),
        std::string("cam\xff"),           // never a UTF-8 byte
        std::string("cam\xc3"),           // truncated sequence at the end
        std::string("cam\xc3(x"),         // lead byte without its continuation
        std::string("cam\x80x"),          // stray continuation byte
        std::string("cam\xc0\xafx"),      // overlong '/'
        std::string("cam\xed\xa0\x80x"),  // a UTF-16 surrogate
    };
    // Each string is tried in both roles, because nickname and serial number arrive as separate
    // arguments and both end up in the XML body.
    for (const std::string& b : bad) {
        EXPECT_EQ(ResolveDvrInfoThroughJwDDNS(
                      "127.0.0.1", srv.port, reinterpret_cast<const uint8_t*>(b.data()),
                      static_cast<uint16_t>(b.size()), nullptr, 0, ip, &port)
                      .code(),
                  static_cast<uint32_t>(NET_DVR_ERR_PARAMETER))
            << b;
        EXPECT_EQ(ResolveDvrInfoThroughJwDDNS("127.0.0.1", srv.port, nullptr, 0,
                                              reinterpret_cast<const uint8_t*>(b.data()),
                                              static_cast<uint16_t>(b.size()), ip, &port)
                      .code(),
                  static_cast<uint32_t>(NET_DVR_ERR_PARAMETER))
            << b;
    }
    // Covers all the refusals above at once, the host with the line break included.
    EXPECT_TRUE(Sim().log(srv.id).empty());
    // Well-formed multi-byte text is kept as it is.
    const std::string utf8 = "caf\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x93\xb7";
    char request[kDdnsRequestSize];
    uint32_t n = 0;
    // Packs the request without sending it, so the text can be checked without a matching
    // registration.
    ASSERT_EQ(PackJwDDNSSendData("127.0.0.1", reinterpret_cast<const uint8_t*>(utf8.data()),
                                 static_cast<uint16_t>(utf8.size()), nullptr, 0, request,
                                 sizeof request, &n)
                  .code(),
              0u);
    ASSERT_GT(n, 0u);
    // The string is built from the returned length and does not count on a terminating zero in the
    // buffer.
    const std::string req(request, static_cast<size_t>(n));
    const std::string body = req.substr(req.find("\r\n\r\n") + 4);
    std::string value;
    ASSERT_EQ(XmlLint(body, {"--xpath", "'string(/request/@nickname)'"}, &value), 0) << body;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    EXPECT_EQ(value, utf8);
}

// ------------------------------------------------------------ argument checks

TEST_F(ResolveTest, ArgumentErrors) {
    const auto srv = Ddns(Json::array());
    // The length checks apply to name and serial separately: 33 characters are refused for the
    // name, 49 for the serial, even beside an acceptable or absent partner.
    EXPECT_FALSE(Resolve("127.0.0.1", srv.port, std::string(33, 'n'), ""));
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_PARAMETER));
    EXPECT_FALSE(Resolve("127.0.0.1", srv.port, "cam", std::string(49, 's')));
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_PARAMETER));
    // Both arrive as null pointers: a name or a serial may be left out, but not both.
    EXPECT_FALSE(Resolve("127.0.0.1", srv.port, "", ""));
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_PARAMETER));
    EXPECT_FALSE(Resolve("0.0.0.0", srv.port, "cam", ""));
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_PARAMETER));
    EXPECT_FALSE(Resolve(std::string(129, '1').c_str(), srv.port, "cam", ""));
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_PARAMETER));
    std::string s = "127.0.0.1", n = "cam";
    // These two calls go to the export directly, because Resolve always passes a result buffer and
    // a server string.
    EXPECT_FALSE(NET_DVR_GetDVRIPByResolveSvr_EX(
        s.data(), srv.port, reinterpret_cast<BYTE*>(n.data()), 3, nullptr, 0, nullptr, &m_port));
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_PARAMETER));
    EXPECT_FALSE(NET_DVR_GetDVRIPByResolveSvr_EX(
        nullptr, srv.port, reinterpret_cast<BYTE*>(n.data()), 3, nullptr, 0, m_ip, &m_port));
    EXPECT_EQ(NET_DVR_GetLastError(), static_cast<DWORD>(NET_DVR_ERR_PARAMETER));
    // The arguments are checked before any traffic: neither the binary nor the DDNS query reached
    // the server.
    EXPECT_TRUE(Sim().log(srv.id).empty());
}

// Needs neither the fixture nor a device, since the packing works on memory alone. It builds the
// same 35-byte packet that IPServerFindsTheDeviceByName sees on the wire.
TEST(IPServerPacket, FollowsTheLayout) {
    __IPSRV_COND cond{};
    cond.requestType = IPSRV_BY_NAME;
    strcpy(cond.u.deviceName, "abcde");
    strcpy(cond.serialNumber, "12345");
    uint8_t out[kIPServerPacketSize];
    uint32_t len = 0;
    ASSERT_EQ(PackIPServerSendData(&cond, out, sizeof out, &len).code(), 0u);
    EXPECT_EQ(len, 35u);
    EXPECT_EQ(out[0], 0x23);
    EXPECT_EQ(out[1] | out[2] | out[3], 0);
    EXPECT_EQ(out[12], 1);
    // The same condition is packed again by address. The serial number is still set but is not
    // sent: 4 + 8 + 1 + 4 + 4 = 21 bytes, with the address length 4 at offset 13 and the address
    // itself at 17 in network order.
    cond.requestType = IPSRV_BY_ADDRESS;
    ASSERT_EQ(QPR_MakeAddrByString(QPR_AF_INET, "10.20.30.40", 0, &cond.u.deviceAddr), 0);
    ASSERT_EQ(PackIPServerSendData(&cond, out, sizeof out, &len).code(), 0u);
    EXPECT_EQ(len, 21u);
    EXPECT_EQ(out[0], 21);
    EXPECT_EQ(out[12], 2);
    EXPECT_EQ(out[13], 4);
    EXPECT_EQ(memcmp(out + 17, "\x0a\x14\x1e\x28", 4), 0);
    // Only the two request types have a layout, so another one is refused with error 17.
    cond.requestType = 3;
    EXPECT_EQ(PackIPServerSendData(&cond, out, sizeof out, &len).code(), 17u);
}

TEST(IPServerReply, ParsesBothRequestTypes) {
    // The reply as read behind its length word: body[4..7] word 1, body[8]
    // result, body[9..12] word 2, then the address or the 32-byte block.
    uint8_t body[64] = {};
    // The words are compared as raw bytes below, which keeps the test independent of the machine's
    // byte order.
    const uint8_t w1[4] = {0x11, 0x22, 0x33, 0x44};
    const uint8_t w2[4] = {0x55, 0x66, 0x77, 0x88};
    memcpy(body + 4, w1, 4);
    memcpy(body + 9, w2, 4);
    // The block gets the values 0xA0 to 0xBF, each of them different, so a copy that starts one
    // byte off cannot pass.
    for (int i = 0; i < 32; ++i) body[13 + i] = static_cast<uint8_t>(0xA0 + i);

    body[8] = 3;  // found, by address
    __IPSRV_RPLY r{};
    // A found reply by address needs 13 bytes of head and 32 of block, 45 in all; 44 are refused
    // further down.
    ASSERT_EQ(ParseIPServerRecvData(IPSRV_BY_ADDRESS, body, 13 + 32, &r).code(), 0u);
    EXPECT_EQ(r.result, 3);
    EXPECT_EQ(memcmp(&r.word1, w1, 4), 0);
    EXPECT_EQ(memcmp(&r.word2, w2, 4), 0);
    EXPECT_EQ(memcmp(r.block, body + 13, 32), 0);
    EXPECT_STREQ(r.ipv4, "");  // a type-2 reply carries no address
    // A block cut short is refused.
    r = {};
    EXPECT_EQ(ParseIPServerRecvData(IPSRV_BY_ADDRESS, body, 13 + 31, &r).code(),
              static_cast<uint32_t>(NET_DVR_ERR_BAD_DATA));

    body[8] = 1;  // under type 2 this is not "found": the block stays untouched
    r = {};
    // Thirteen bytes are enough here, because the block is required only when the result says
    // "found".
    ASSERT_EQ(ParseIPServerRecvData(IPSRV_BY_ADDRESS, body, 13, &r).code(), 0u);
    EXPECT_EQ(r.result, 1);
    const uint8_t zero[32] = {};
    EXPECT_EQ(memcmp(r.block, zero, 32), 0);

    // Type 1, found: the address in network order and the port little-endian.
    const uint8_t addr[6] = {192, 168, 7, 9, 0x40, 0x1F};
    memcpy(body + 13, addr, 6);
    r = {};
    // These 19 bytes and the 4-byte length word, which is not part of body, make up the 23 bytes
    // of a whole reply.
    ASSERT_EQ(ParseIPServerRecvData(IPSRV_BY_NAME, body, 13 + 6, &r).code(), 0u);
    EXPECT_STREQ(r.ipv4, "192.168.7.9");
    EXPECT_EQ(r.port, 8000);

    // Any other request type.
    for (uint32_t type : {0u, 3u, 0xFFFFFFFFu}) {
        // The result is cleared for each type. The body is long enough for either layout, so the
        // request type alone causes the refusal.
        r = {};
        EXPECT_EQ(ParseIPServerRecvData(type, body, sizeof body, &r).code(),
                  static_cast<uint32_t>(NET_DVR_ERR_DDNS_NOT_REGISTERED))
            << type;
        EXPECT_EQ(NET_DVR_ERR_DDNS_NOT_REGISTERED, 96);
    }
}

}  // namespace

// The tests bring their own main because the log capture has to be registered before
// RUN_ALL_TESTS. GoogleTest takes ownership of the environment, so it is not deleted here.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new logintest::LogCapture);
    return RUN_ALL_TESTS();
}
