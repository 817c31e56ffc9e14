// Smoke tests of the simulator client: JSON text, process lifetime, a scripted
// short command and a long link driven over a plain loopback socket.
#include "devsim_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using devsim::Json;

// --- JSON ------------------------------------------------------------------

TEST(DevsimJson, ParsesAndDumpsRoundTrip) {
    struct Case {
        const char* text;
        const char* dumped;
    };
    const Case cases[] = {
        {"null", "null"},
        {" true ", "true"},
        {"-12", "-12"},
        {"4294967295", "4294967295"},
        {"0.5", "0.5"},
        {"1e3", "1000"},
        {R"("a\"b\\c\n\u0041\u00e9")", "\"a\\\"b\\\\c\\nA\xc3\xa9\""},
        {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
        {R"({"a":[1,{"b":null}],"c":"x"})", R"({"a":[1,{"b":null}],"c":"x"})"},
        {"[ ]", "[]"},
        {"{ }", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Json::parse(c.text).dump(), c.dumped);
    }
}

TEST(DevsimJson, RejectsBrokenText) {
    // In order: no value, an unclosed object, a trailing comma, a missing colon, a cut-off
    // literal, an unclosed string, a second value after the first, an unknown escape and a sign
    // without digits.
    for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "tru", "\"abc", "1 2", "\"\\x\"", "-"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Json::parse(bad), devsim::Error);
    }
}

TEST(DevsimJson, LooksUpMembersAndEscapesControlCharacters) {
    Json j = Json::object({{"n", 5u}, {"s", std::string("a\x01")}});
    // Replacing a member keeps its place, so n still comes before s in the dump and appears once.
    j.set("n", 7);
    EXPECT_EQ(j["n"].as_int(), 7);
    EXPECT_TRUE(j["missing"].is_null());
    EXPECT_EQ(j.dump(), R"({"n":7,"s":"a\u0001"})");
    EXPECT_THROW(j["s"].as_int(), devsim::Error);
}

TEST(DevsimHex, RoundTripsAndRejectsOddText) {
    std::vector<std::uint8_t> b = {0x00, 0xAB, 0x7F};
    EXPECT_EQ(devsim::to_hex(b), "00ab7f");
    // Upper and lower case digits are both accepted, while to_hex writes lower case.
    EXPECT_EQ(devsim::from_hex("00AB7f"), b);
    EXPECT_THROW(devsim::from_hex("abc"), devsim::Error);
    EXPECT_THROW(devsim::from_hex("zz"), devsim::Error);
}

// --- secrets file ----------------------------------------------------------

std::map<std::string, std::string> read_pairs(const std::string& path) {
    std::map<std::string, std::string> kv;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Splitting at the first '=' lets a value contain that character itself, which the range
        // allowed for magic_digits permits. A line with no '=' would be stored with the whole text
        // as both key and value.
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

TEST(DevsimSecrets, WritesOwnerOnlyFileInTheSharedFormat) {
    // Declared outside the block so the name is still known after SecretsFile has removed the
    // file.
    std::string path;
    {
        devsim::SecretsFile f;
        path = f.path();
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mask drops the file type bits that st_mode also holds.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        auto kv = read_pairs(path);
        // Checked before the lookups because operator[] on the map adds an empty value for a
        // missing key.
        ASSERT_EQ(kv.size(), 4u);
        EXPECT_EQ(kv["des_key"], devsim::to_hex(f.secrets().des_key));
        // 16 key bytes give 32 hex digits.
        EXPECT_EQ(kv["des_key"].size(), 32u);
        EXPECT_EQ(std::stoul(kv["magic_multiplier"]), f.secrets().magic_multiplier);
        ASSERT_EQ(kv["magic_digits"].size(), 10u);
        for (char c : kv["magic_digits"]) EXPECT_TRUE(c > ' ' && c < 0x7F);
        EXPECT_EQ(kv["simple_xor"].substr(0, 2), "0x");
        EXPECT_EQ(std::stoul(kv["simple_xor"], nullptr, 16), f.secrets().simple_xor);
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the file outlived its owner";
}

// --- the simulator ---------------------------------------------------------

class Loopback {
public:
    explicit Loopback(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A refused connection does not throw; the tests read the result through ok().
        ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~Loopback() { close(fd_); }
    bool ok() const { return ok_; }
    void send_all(const std::vector<std::uint8_t>& b) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process. A failed ASSERT leaves only this helper, not the
        // calling test.
        ASSERT_EQ(send(fd_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
    }
    // Reads exactly n bytes; fewer when the peer closes or 3 s pass.
    std::vector<std::uint8_t> read(std::size_t n) {
        std::vector<std::uint8_t> out;
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            // The 3 seconds start again for each chunk, and running out of time leaves last_errno_
            // unchanged.
            if (poll(&p, 1, 3000) <= 0) break;
            std::uint8_t buf[4096];
            // Capped at what is still wanted, so bytes of a following frame stay in the socket for
            // the next read.
            ssize_t r = recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) {
                // Zero from recv is an orderly close and is kept as 0; a reset shows up as
                // ECONNRESET.
                last_errno_ = r < 0 ? errno : 0;
                break;
            }
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
    int last_errno() const { return last_errno_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    int last_errno_ = 0;
};

// A 32-byte request header for 192.168.1.10, user 5, as the tables give it.
std::vector<std::uint8_t> request(std::uint32_t command, std::vector<std::uint8_t> body) {
    std::vector<std::uint8_t> b(32, 0);
    std::uint32_t total = static_cast<std::uint32_t>(32 + body.size());
    // Big-endian total that includes the header: a 2-byte body gives 34, sent as 00 00 00 22.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
    b[4] = 90;
    // The command is big-endian too: 0x20000 becomes 00 02 00 00 in bytes 12 to 15.
    for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<std::uint8_t>(command >> (24 - 8 * i));
    // The address goes in last octet first; the simulator logs these bytes as 192.168.1.10.
    b[16] = 10, b[17] = 1, b[18] = 168, b[19] = 192;
    b[23] = 5;
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

class DevsimSim : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one gets its own simulator process
    // and no devices or scripts carry over.
    devsim::Simulator sim;
};

TEST_F(DevsimSim, ScriptedShortCommandIsAnsweredAndLogged) {
    // request() names user 5 without a login, hence check_user is off.
    auto dev = sim.add_device(Json::object({{"check_user", false}}));
    ASSERT_GT(dev.port, 0);
    sim.script(dev.id, 0x20000, {Json::object({{"status", 1}, {"value", 7}, {"body", "cafe"}})});
    Loopback c(dev.port);
    ASSERT_TRUE(c.ok());
    auto req = request(0x20000, {0xAA, 0xBB});
    c.send_all(req);
    // 16 header bytes plus the 2 body bytes of the script. The first word of the reply, 0x12, is
    // that same total of 18.
    auto reply = c.read(18);
    EXPECT_EQ(devsim::to_hex(reply),
              "00000012"
              "00000000"
              "00000001"
              "00000007"
              "cafe");

    // Waiting avoids relying on the entry being recorded by the time the reply arrives.
    auto log = sim.wait_log(dev.id, 0x20000u, 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].raw, req);
    EXPECT_EQ(devsim::to_hex(log[0].body), "aabb");
    EXPECT_EQ(log[0].header["client_ip"].as_string(), "192.168.1.10");
    EXPECT_EQ(log[0].header["user_id"].as_int(), 5);
    EXPECT_EQ(log[0].header["version"].as_int(), 90);
    EXPECT_EQ(log[0].status, 1u);
}

TEST_F(DevsimSim, FaultsCloseOrResetTheConnection) {
    auto dev = sim.add_device(Json::object({{"check_user", false}}));
    // Replies are used up in order, so the first connection below gets the close and the second
    // the reset.
    sim.script(dev.id, 0x20001,
               {Json::object({{"fault", "close"}}), Json::object({{"fault", "reset"}})});
    {
        Loopback c(dev.port);
        c.send_all(request(0x20001, {}));
        EXPECT_TRUE(c.read(16).empty());
        EXPECT_EQ(c.last_errno(), 0) << "an orderly close";
    }
    {
        Loopback c(dev.port);
        c.send_all(request(0x20001, {}));
        EXPECT_TRUE(c.read(16).empty());
        EXPECT_EQ(c.last_errno(), ECONNRESET);
    }
    // This fault acts on the whole device and lasts until clear_fault, so connect itself fails
    // rather than a later read.
    sim.set_fault(dev.id, Json::object({{"fault", "refuse"}}));
    EXPECT_FALSE(Loopback(dev.port).ok());
    sim.clear_fault(dev.id);
    EXPECT_TRUE(Loopback(dev.port).ok());
}

TEST_F(DevsimSim, LongLinkCarriesPushedFrames) {
    auto dev = sim.add_device(Json::object({{"check_user", false}}));
    sim.set_reply(dev.id, 0x111020, Json::object({{"status", 1}}));
    Loopback c(dev.port);
    c.send_all(request(0x111020, {}));
    // The reply has to be read off first, or the frame checks below would start in the middle of
    // it.
    EXPECT_EQ(c.read(16).size(), 16u);
    // The link must be open on the simulator's side before push has anything to send on.
    Json link = sim.wait_link(dev.id, 0x111020u);
    EXPECT_EQ(link["mode"].as_string(), "frames");
    std::vector<std::uint8_t> payload = {1, 2, 3};
    // The length word counts itself: 4 + 3 payload bytes = 7.
    EXPECT_EQ(sim.push(dev.id, payload), 7u);
    EXPECT_EQ(devsim::to_hex(c.read(7)), "00000007010203");
    // With framed set to false only the 3 payload bytes go out.
    sim.push(dev.id, payload, false);
    EXPECT_EQ(devsim::to_hex(c.read(3)), "010203");
}

TEST_F(DevsimSim, DeviceOptionsReachTheSimulator) {
    auto dev = sim.add_device(Json::object(
        {{"info",
          Json::object({{"serial", "SN-42"}, {"channels", 8}, {"protocol_version", "0x0300209B"}})},
         {"users", Json::object({{"operator", "pw"}})}}));
    // Changes one field of info; the checks on serial and channels show that the earlier fields
    // are kept.
    sim.set_device(dev.id, Json::object({{"info", Json::object({{"body_len", 80}})}}));
    Json st = sim.state(dev.id);
    EXPECT_EQ(st["info"]["serial"].as_string(), "SN-42");
    EXPECT_EQ(st["info"]["channels"].as_int(), 8);
    // Given as a hex string, read back as an integer.
    EXPECT_EQ(st["info"]["protocol_version"].as_int(), 0x0300209B);
    EXPECT_EQ(st["info"]["body_len"].as_int(), 80);
    EXPECT_EQ(st["port"].as_int(), dev.port);
    EXPECT_EQ(st["sessions"].size(), 0u);
    auto second = sim.add_device();
    EXPECT_NE(second.id, dev.id);
    EXPECT_NE(second.port, dev.port);
    sim.remove_device(second.id);
    EXPECT_FALSE(Loopback(second.port).ok());
}

TEST_F(DevsimSim, RefusedRequestsThrowWithTheSimulatorsMessage) {
    try {
        sim.call("no_such_command");
        FAIL() << "no exception";
    } catch (const devsim::Error& e) {
        EXPECT_NE(std::string(e.what()).find("unknown command"), std::string::npos) << e.what();
    }
    // No device has been added in this test, so the id is unknown to the simulator.
    EXPECT_THROW(sim.set_reply(999, 1, Json::object({{"status", 1}})), devsim::Error);
}

TEST(DevsimLifetime, SecretsAreCheckedAndTheProcessEndsWithItsOwner) {
    devsim::SecretsFile secrets;
    pid_t pid = -1;
    {
        devsim::Simulator::Options options;
        options.secrets_file = secrets.path();
        devsim::Simulator sim(options);
        pid = sim.pid();
        ASSERT_GT(pid, 0);
        // Signal 0 delivers nothing and only tests that the process exists.
        EXPECT_EQ(kill(pid, 0), 0);
        // Readable by others, the file is refused; with 0600 restored the same path is accepted.
        ASSERT_EQ(chmod(secrets.path().c_str(), 0644), 0);
        EXPECT_THROW(sim.set_secrets(secrets.path()), devsim::Error);
        ASSERT_EQ(chmod(secrets.path().c_str(), 0600), 0);
        sim.set_secrets(secrets.path());
    }
    // An exited child that nobody has waited for would still be found here, so ESRCH shows that
    // the destructor also reaped it.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
