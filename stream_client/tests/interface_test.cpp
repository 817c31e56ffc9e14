// The client's interface: initialisation, argument checks, the session
// table of 512 with its first-in first-out handle reuse, the log sink and
// the port pools (in a network namespace of the process's own, since the
// pools hand out the fixed ports 20000 and up).
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <testsupport/DialectSupport.h>
#include "log_capture.h"
#include <testsupport/Permission.h>

namespace {

using namespace stctest;

// Drives the client library through its exported calls and checks return codes, last errors, log
// lines and the requests a simulated device receives. EnterNamespace runs while this constant is
// initialised, before main starts a test, so the pool suites can ask InNamespace whether the fixed
// ports may be used. The Interface fixture initialises and finalises the library around a test,
// and Pools adds one simulator per suite. Pool tests add a device, start a Recorder's session
// against it, then read the device's log to learn which ports and headers were sent.
const bool g_netns = EnterNamespace();

// Msg and Data stand in where a test needs non-null callbacks but looks at no message or packet.
int Msg(int32_t, int32_t, long, long, long, long) {
    return 0;
}
int Data(int32_t, long, int32_t, char*, int32_t) {
    return 0;
}

// No fixture here, so InitLib has not run for these tests. Tests on the Interface fixture finalise
// the library in TearDown, which brings it back to this state.
TEST(Uninitialised, EverythingRefuses) {
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), -1);
    EXPECT_EQ(ZodedeRodadUviviv_Start(0, "rtsp://127.0.0.1/a", "ua", 0, "x"), -1);
    // Without a key there is no last error to read.
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), -1);
    EXPECT_EQ(ZodedeRodadUviviv_CreateSession(&Msg, &Data, 0), -1);
    EXPECT_EQ(ZodedeRodadUviviv_Stop(0), -1);
    EXPECT_EQ(ZodedeRodadUviviv_DestroySession(0), -1);
    EXPECT_EQ(ZodedeRodadUviviv_FiniLib(), 0);
    // The -1 is for the null pointer and not for the missing InitLib: Interface::SetUp installs a
    // real sink at this same stage and gets 0.
    EXPECT_EQ(ZodedeRodadUviviv_SetWriteLogFun(nullptr), -1);
}

TEST(Uninitialised, DeviceServerSettingRefuses) {
    EXPECT_EQ(ZodedeRodadUviviv_SetDeviceServer(0, 1), -1);
    EXPECT_EQ(ZodedeRodadUviviv_SetDeviceServer(0, 0), -1);
}

class Interface : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink goes in before InitLib because InitLib itself writes the version line. With the
        // two calls swapped, InitialiseTwiceAndTheVersionNotice would miss the first notice.
        ASSERT_EQ(ZodedeRodadUviviv_SetWriteLogFun(&LogCapture::Sink), 0);
        ASSERT_EQ(ZodedeRodadUviviv_InitLib(), 0);
    }
    void TearDown() override { EXPECT_EQ(ZodedeRodadUviviv_FiniLib(), 0); }
    LogCapture m_log;
};

TEST_F(Interface, InitialiseTwiceAndTheVersionNotice) {
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), 0);
    EXPECT_EQ(ZodedeRodadUviviv_InitLib(), 0);
    int versions = 0;
    // Sink puts the level in front of the text, so the leading 3 is the log level. SetUp's InitLib
    // and the one above write one line each, which makes 2.
    for (const std::string& l : m_log.Lines()) {
        versions +=
            l == "3 StreamTranClient---version:this RTSP version is 1.1.1.8 2012_7_15.." ? 1 : 0;
    }
    EXPECT_EQ(versions, 2);
}

// One refused Start call. The handle -2 asks the loop to create a session first; -1 could not
// serve as that mark because it is itself tested as a bad handle.
struct StartRow {
    const char* name;
    int32_t handle;  // -2: a created session
    const char* url;
    const char* agent;
    int32_t transport;
    int result;
    int32_t error;
    const char* log;  // a line the refusal writes, or null
};

TEST_F(Interface, StartArgumentChecks) {
    // The prefix is 17 characters long, and 17 + 496 = 513.
    const std::string longUrl = "rtsp://127.0.0.1/" + std::string(496, 'a');  // 513
    const std::string longAgent(257, 'u');
    // Two errors separate the handle cases: 600, 512 and -1 lie outside the table and give 14,
    // while 77 is inside it but has no session and gives 1. The last row passes the argument
    // checks and fails on connecting, hence 9.
    const StartRow rows[] = {
        {"handle 600", 600, "rtsp://127.0.0.1/a", "ua", 0, -1, 14,
         "rtsp----ZodedeRodadUviviv_Start failed 2!"},
        {"handle 512", 512, "rtsp://127.0.0.1/a", "ua", 0, -1, 14, nullptr},
        {"negative handle", -1, "rtsp://127.0.0.1/a", "ua", 0, -1, 14, nullptr},
        {"null URL", -2, nullptr, "ua", 0, -1, 1, "rtsp----ZodedeRodadUviviv_Start failed 2-1!"},
        {"null agent", -2, "rtsp://127.0.0.1/a", nullptr, 0, -1, 1, nullptr},
        {"transport 5", -2, "rtsp://127.0.0.1/a", "ua", 5, -1, 1,
         "rtsp----ZodedeRodadUviviv_Start failed 2-2!"},
        {"transport -1", -2, "rtsp://127.0.0.1/a", "ua", -1, -1, 1, nullptr},
        {"no session", 77, "rtsp://127.0.0.1/a", "ua", 0, -1, 1, nullptr},
        {"URL of 513", -2, longUrl.c_str(), "ua", 0, -1, 1, "rtsp url err"},
        {"empty URL", -2, "", "ua", 0, -1, 1, "rtsp url err"},
        {"URL with a line feed", -2, "rtsp://127.0.0.1/a\r\nX: y", "ua", 0, -1, 1, "rtsp url err"},
        {"agent of 257", -2, "rtsp://127.0.0.1/a", longAgent.c_str(), 0, -1, 1,
         "rtsp useragent err"},
        {"agent with a control", -2, "rtsp://127.0.0.1/a", "ua\x01", 0, -1, 1,
         "rtsp useragent err"},
        {"not rtsp", -2, "http://127.0.0.1/a", "ua", 0, -1, 1,
         "rtsp InitNetworks setsockopt failed 2!"},
        {"bad port", -2, "rtsp://127.0.0.1:0/a", "ua", 0, -1, 1, nullptr},
        {"tunnel to a closed port", -2, "rtsp://127.0.0.1:1", "ua", 4, -1, 9, nullptr},
    };
    for (const StartRow& r : rows) {
        SCOPED_TRACE(r.name);
        // Lines left from an earlier row would satisfy this row's log check, since several rows
        // expect the same text.
        m_log.Clear();
        int32_t h = r.handle;
        if (h == -2) {
            h = ZodedeRodadUviviv_CreateSession(&Msg, &Data, 0);
            ASSERT_GE(h, 0);
        }
        EXPECT_EQ(ZodedeRodadUviviv_Start(h, r.url, r.agent, r.transport, "x"), r.result);
        EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), r.error);
        if (r.log != nullptr) {
            EXPECT_TRUE(m_log.Has(r.log)) << m_log.All();
        }
        // Only a session made by this loop is destroyed. Each such row therefore starts from a new
        // session, and a refused Start must still leave one that can be destroyed.
        if (r.handle == -2) {
            EXPECT_EQ(ZodedeRodadUviviv_DestroySession(h), 0);
        }
    }
}

TEST_F(Interface, NoDeviceToConnectTo) {
    const int32_t h = ZodedeRodadUviviv_CreateSession(&Msg, &Data, 0);
    ASSERT_GE(h, 0);
    // Port 1 on loopback refuses: connect failed, 9; no network part, so
    // no message 91.
    EXPECT_EQ(ZodedeRodadUviviv_Start(h, "rtsp://127.0.0.1:1/a", "ua", 0, "x"), -1);
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), 9);
    EXPECT_TRUE(m_log.Has("rtsp ConnectWithTimeOu failed[127.0.0.1]!"));
    EXPECT_TRUE(m_log.Has("[" + std::to_string(h) + "]rtsp init sock failed"));
    // The failed start left the session created: Stop refuses, Start may run again.
    EXPECT_EQ(ZodedeRodadUviviv_Stop(h), -1);
    // Getting 9 again shows that the second Start went as far as connecting and was not turned
    // away because of the first failure. It also covers a bracketed IPv6 host and transport 2.
    EXPECT_EQ(ZodedeRodadUviviv_Start(h, "rtsp://[::1]:1/a", "ua", 2, "x"), -1);
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), 9);
}

TEST_F(Interface, CreateNeedsBothCallbacks) {
    EXPECT_EQ(ZodedeRodadUviviv_CreateSession(nullptr, &Data, 0), -1);
    EXPECT_EQ(ZodedeRodadUviviv_CreateSession(&Msg, nullptr, 0), -1);
    EXPECT_TRUE(m_log.Has("rtsp---pMsgFunc or pDataFunc can not be null!"));
}

// Free handles form a queue: Create takes from the front and Destroy appends to the back. After
// ten creations and the return of 7, the queue reads 10, 11, up to 511, then 7.
TEST_F(Interface, SessionTableOf512FirstInFirstOut) {
    std::vector<int32_t> handles;
    for (int i = 0; i < 10; ++i) {
        handles.push_back(ZodedeRodadUviviv_CreateSession(&Msg, &Data, i));
        EXPECT_EQ(handles.back(), i);
    }
    // The line names the new handle and the number of sessions now in use: handle 9 is the tenth.
    EXPECT_TRUE(m_log.Has("rtsp[9]-- CreateClient totol[10]"));
    ASSERT_EQ(ZodedeRodadUviviv_DestroySession(7), 0);
    EXPECT_EQ(ZodedeRodadUviviv_DestroySession(7), -1);
    // Handle 7 waits behind every other queued handle.
    for (int32_t want = 10; want < 512; ++want) {
        // ASSERT stops at the first wrong handle; going on would report a failure for nearly every
        // later one too.
        ASSERT_EQ(ZodedeRodadUviviv_CreateSession(&Msg, &Data, 0), want);
    }
    EXPECT_EQ(ZodedeRodadUviviv_CreateSession(&Msg, &Data, 0), 7);
    // 512 in use: the 513th fails.
    EXPECT_EQ(ZodedeRodadUviviv_CreateSession(&Msg, &Data, 0), -1);
    // The table is full, so 300 is the only free handle and must come back at once, however long
    // the queue was before.
    ASSERT_EQ(ZodedeRodadUviviv_DestroySession(300), 0);
    EXPECT_EQ(ZodedeRodadUviviv_CreateSession(&Msg, &Data, 0), 300);
    EXPECT_EQ(ZodedeRodadUviviv_DestroySession(512), -1);
    EXPECT_EQ(ZodedeRodadUviviv_Stop(512), -1);
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), 14);
}

TEST_F(Interface, DeviceServerSettingNeedsASession) {
    struct Case {
        int32_t handle;
        int32_t device;
        int result;
        int error;
    };
    const int32_t h = ZodedeRodadUviviv_CreateSession(&Msg, &Data, 0);
    ASSERT_EQ(h, 0);
    // The setting accepts values other than 0 and 1, as the 7 shows. Handle 1 is in range without
    // a session and gives error 1; -1 and 512 are out of range and give 14.
    for (const Case& c : {Case{h, 1, 0, 0}, Case{h, 0, 0, 0}, Case{h, 7, 0, 0}, Case{1, 1, -1, 1},
                          Case{-1, 1, -1, 14}, Case{512, 1, -1, 14}}) {
        SCOPED_TRACE(testing::Message() << c.handle << " " << c.device);
        EXPECT_EQ(ZodedeRodadUviviv_SetDeviceServer(c.handle, c.device), c.result);
        // The last error is read only after a refusal; the test expects nothing of it after a
        // success.
        if (c.result != 0) {
            EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), c.error);
        }
    }
    ASSERT_EQ(ZodedeRodadUviviv_DestroySession(h), 0);
    EXPECT_EQ(ZodedeRodadUviviv_SetDeviceServer(h, 1), -1);
}

TEST_F(Interface, FinalisingForgetsTheLogSink) {
    EXPECT_EQ(ZodedeRodadUviviv_FiniLib(), 0);
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), -1);
    m_log.Clear();
    ASSERT_EQ(ZodedeRodadUviviv_InitLib(), 0);
    // InitLib writes the version line whenever a sink is installed, so an empty capture proves
    // that FiniLib dropped the sink. The handle 0 that follows is the first of a table started
    // afresh.
    EXPECT_TRUE(m_log.Lines().empty());
    EXPECT_EQ(ZodedeRodadUviviv_CreateSession(&Msg, &Data, 0), 0);
}

// ---- port pools (fixed ports: inside the namespace only) ---------------------------

class Pools : public Interface {
protected:
    // GoogleTest calls this once per suite, and DeviceServer inherits it, so that suite gets a
    // simulator of its own. Outside the namespace s_sim stays null, and SetUp keeps the test
    // bodies from reaching it.
    static void SetUpTestSuite() {
        if (InNamespace()) {
            s_sim = new DialectSim();
        }
    }
    static void TearDownTestSuite() {
        delete s_sim;
        s_sim = nullptr;
    }
    void SetUp() override {
        // GoogleTest runs TearDown even when SetUp stops here. That adds no failure, because
        // FiniLib returns 0 on a library that was not initialised.
        if (!InNamespace()) {
            ORVO_SKIP_WITHOUT_PERMISSION(
                "needs a network namespace of its own (ip netns add failed)");
        }
        Interface::SetUp();
    }
    // The client_port of the SETUP the device got last.
    static std::string ClientPort(const DialectSim::Device& d) {
        // Without a SETUP the result is an empty string, which fails a comparison with a port,
        // whereas back() on an empty vector would be undefined.
        const std::vector<Json> s = s_sim->Log(d, "setup");
        return s.empty() ? "" : std::to_string(s.back()["client_ports"][0].as_int());
    }
    static DialectSim* s_sim;
};

DialectSim* Pools::s_sim = nullptr;

TEST_F(Pools, BusyPort20000GivesTheNextPairAndGoesToTheBack) {
    // Another program holds TCP port 20000.
    const int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(20000);
    // Binding is enough to occupy the port; no listen is needed. The zeroed address means any
    // local address.
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const DialectSim::Device d = s_sim->Add(Json::object({{"pps", 50}}));
    Recorder first;
    ASSERT_GE(first.Create(), 0);
    const std::string auth = Credentials("admin", "12345");
    ASSERT_EQ(ZodedeRodadUviviv_Start(first.Handle(), d.Url().c_str(), kAgent, 1, auth.c_str()), 0)
        << m_log.All();
    EXPECT_EQ(ClientPort(d), "20002");
    EXPECT_TRUE(m_log.Has("!!!!was used tcp port 20000"));
    EXPECT_TRUE(m_log.Has("get tcp port 20002"));
    // The next session gets 20004: 20000 went to the back of the pool.
    close(busy);
    // Port 20000 is free again by now, and the first session still holds 20002. A pool that
    // searched from its lowest port would hand out 20000 here, so 20004 shows that the queue order
    // holds.
    Recorder second;
    ASSERT_GE(second.Create(), 0);
    ASSERT_EQ(ZodedeRodadUviviv_Start(second.Handle(), d.Url().c_str(), kAgent, 1, auth.c_str()),
              0);
    EXPECT_EQ(ClientPort(d), "20004");
    // The UDP pool is a pool of its own, and a stopped session gives its
    // port back to the back of it.
    Recorder udp;
    ASSERT_GE(udp.Create(), 0);
    ASSERT_EQ(ZodedeRodadUviviv_Start(udp.Handle(), d.Url().c_str(), kAgent, 2, auth.c_str()), 0);
    EXPECT_EQ(ClientPort(d), "20000");
    EXPECT_EQ(ZodedeRodadUviviv_Stop(udp.Handle()), 0);
    s_sim->Remove(d);
}

// The opening DESCRIBE carries Basic only when the caller said the server
// is a device; any other caller's goes bare, and the device's Basic
// challenge is answered in a second DESCRIBE. Later requests keep the
// device's forms either way (its description tells the dialect).
class DeviceServer : public Pools {};

TEST_F(DeviceServer, OpeningDescribeCarriesBasicOnlyForADevice) {
    struct Case {
        const char* name;
        std::vector<int32_t> settings;  // calls before Start, in order
        bool preemptive;
    };
    const std::string auth = Credentials("admin", "12345");
    // The last setting before Start decides: 1 then 0 goes bare, 0 then 1 carries Basic. With no
    // call at all the request goes bare, as after 0.
    for (const Case& c :
         {Case{"sdk", {1}, true}, Case{"any caller", {}, false},
          Case{"said otherwise", {1, 0}, false}, Case{"said again", {0, 1}, true}}) {
        SCOPED_TRACE(c.name);
        const DialectSim::Device d = s_sim->Add(Json::object({{"appversion", "1.0"}, {"pps", 50}}));
        Recorder rec;
        ASSERT_GE(rec.Create(Recorder::kAnyCaller), 0);
        for (int32_t v : c.settings) {
            ASSERT_EQ(ZodedeRodadUviviv_SetDeviceServer(rec.Handle(), v), 0);
        }
        ASSERT_EQ(ZodedeRodadUviviv_Start(rec.Handle(), d.Url().c_str(), kAgent, 2, auth.c_str()),
                  0)
            << m_log.All();
        ASSERT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
        // The device's log is read only once TEARDOWN has arrived; read earlier, it could be one
        // request short of the exact counts checked below.
        ASSERT_TRUE(s_sim->Wait(d, "request", 1, 5s, "TEARDOWN"));
        const std::vector<Json> r = s_sim->Log(d, "request");
        const std::string url = d.Url();
        const std::string agent = "User-Agent:RVPlayer-1.00.00.081112\r\n\r\n";
        // Index of the SETUP in the request log. CSeq counts from 0 with each request, so the same
        // number is its CSeq: 1 after a single DESCRIBE, 2 after the challenged one.
        size_t setup = 0;
        if (c.preemptive) {
            // DESCRIBE, SETUP, PLAY and TEARDOWN make 4; the answered challenge adds a second
            // DESCRIBE and makes 5.
            ASSERT_EQ(r.size(), 4u);
            EXPECT_EQ(r[0]["raw"].as_string(),
                      "DESCRIBE " + url +
                          " RTSP/1.0\r\nCSeq:0\r\nAccept:application/sdp\r\n"
                          "Authorization:Basic " +
                          auth + "\r\n" + agent);
            setup = 1;
        } else {
            ASSERT_EQ(r.size(), 5u);
            EXPECT_EQ(r[0]["raw"].as_string(),
                      "DESCRIBE " + url +
                          " RTSP/1.0\r\nCSeq: 0\r\nAccept: application/sdp\r\n"
                          "User-Agent: RVPlayer-1.00.00.081112\r\n\r\n");
            EXPECT_EQ(r[1]["raw"].as_string(),
                      "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nAuthorization: Basic " + auth +
                          "\r\nAccept: application/sdp\r\n"
                          "User-Agent: RVPlayer-1.00.00.081112\r\n\r\n");
            setup = 2;
        }
        // The device's form has no space after the header colons, unlike the bare DESCRIBE above.
        // The port range is the even port and the next one, so 20000 gives 20000-20001.
        EXPECT_EQ(r[setup]["raw"].as_string(),
                  "SETUP " + url + "/trackID=1 RTSP/1.0\r\nCSeq:" + std::to_string(setup) +
                      "\r\nAuthorization:Basic " + auth +
                      "\r\nTransport:RTP/AVP/UDP;unicast;client_port=" + ClientPort(d) + "-" +
                      std::to_string(std::stoi(ClientPort(d)) + 1) + ";ssrc=0\r\n" + agent);
        EXPECT_EQ(r[setup + 1]["method"].as_string(), "PLAY");
        EXPECT_EQ(r[setup + 2]["method"].as_string(), "TEARDOWN");
        // The plain password must not turn up in the client's log lines.
        EXPECT_EQ(m_log.All().find("12345"), std::string::npos);
        s_sim->Remove(d);
    }
}

// Two processes on one machine, each with its own pools starting at 20000,
// start UDP sessions at the same moment against a device that answers
// SETUP late: a pair one pool found free may be taken by the other process
// before the real bind. The receiver binds before its SETUP names the port
// and takes the next pair when that bind fails: both sessions play, on
// different ports.
TEST_F(Pools, TwoProcessesRaceForTheFirstPair) {
    const DialectSim::Device d =
        s_sim->Add(Json::object({{"pps", 100}, {"delay_ms", Json::object({{"SETUP", 400}})}}));
    const std::string auth = Credentials("admin", "12345");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The go pipe holds the child back until the parent is ready to start; the result pipe
        // brings the child's outcome home.
        int go[2];
        int result[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(result), 0);
        // The fork copies the parent's pools as they stand, so in each round both processes have
        // the same pair at the front.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The other process: its own copy of the library, pools and all.
            close(go[1]);
            close(result[0]);
            char c = 0;
            // -100 is reported when the child did not get as far as Start, which tells that apart
            // from a Start that failed.
            int32_t out[2] = {-100, 0};
            if (read(go[0], &c, 1) == 1) {
                Recorder rec;
                if (rec.Create() >= 0) {
                    out[0] = ZodedeRodadUviviv_Start(rec.Handle(), d.Url().c_str(), kAgent, 2,
                                                     auth.c_str());
                    out[1] = rec.WaitPackets(20, 10s) ? 1 : 0;
                    ZodedeRodadUviviv_Stop(rec.Handle());
                }
            }
            (void)!write(result[1], out, sizeof out);
            // Leaves without the exit handlers and static destructors inherited from the parent,
            // and without running the rest of the test a second time.
            _exit(0);
        }
        close(go[0]);
        close(result[1]);
        Recorder rec;
        ASSERT_GE(rec.Create(), 0);
        ASSERT_EQ(write(go[1], "g", 1), 1);
        const int mine =
            ZodedeRodadUviviv_Start(rec.Handle(), d.Url().c_str(), kAgent, 2, auth.c_str());
        const bool minePlays = rec.WaitPackets(20, 10s);
        int32_t theirs[2] = {-1, 0};
        // Reading before waitpid blocks until the child has written. If it dies first, the
        // parent's closed write end lets the read return 0, and the check fails instead of
        // hanging.
        EXPECT_EQ(read(result[0], theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
        waitpid(child, nullptr, 0);
        close(go[1]);
        close(result[0]);
        EXPECT_EQ(mine, 0) << m_log.All();
        EXPECT_TRUE(minePlays);
        EXPECT_EQ(theirs[0], 0);
        EXPECT_EQ(theirs[1], 1);
        EXPECT_EQ(ZodedeRodadUviviv_Stop(rec.Handle()), 0);
        // Two sessions on two pairs.
        const std::vector<Json> setups = s_sim->Log(d, "setup");
        ASSERT_GE(setups.size(), 2u);
        // The device's log grows over the three rounds, so only its last two SETUPs belong to this
        // one.
        EXPECT_NE(setups[setups.size() - 1]["client_ports"][0].as_int(),
                  setups[setups.size() - 2]["client_ports"][0].as_int());
    }
    s_sim->Remove(d);
}

TEST_F(Pools, NoBindablePortGives7) {
    // Every one of the 512 TCP pool ports is held by another program.
    std::vector<int> held;
    for (int i = 0; i < 512; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        // Pairs start on even ports, so i from 0 to 511 covers 20000 to 21022 in steps of 2.
        a.sin_port = htons(static_cast<uint16_t>(20000 + 2 * i));
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        held.push_back(s);
    }
    const DialectSim::Device d = s_sim->Add(Json::object({{"pps", 50}}));
    Recorder rec;
    ASSERT_GE(rec.Create(), 0);
    const std::string auth = Credentials("admin", "12345");
    // This failure returns 7 and not the -1 of a refused argument, with 2 as the last error. The
    // caller's message callback also gets one release message.
    EXPECT_EQ(ZodedeRodadUviviv_Start(rec.Handle(), d.Url().c_str(), kAgent, 1, auth.c_str()), 7);
    EXPECT_EQ(ZodedeRodadUviviv_GetLastErrorByTls(), 2);
    EXPECT_TRUE(m_log.Has("rtsp get port failed"));
    EXPECT_EQ(rec.Count(STREAM_TRANS_MSG_RELEASE), 1u);
    for (int s : held) {
        close(s);
    }
    s_sim->Remove(d);
}

}  // namespace
