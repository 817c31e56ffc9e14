// Live preview over loopback against the device simulator: header and stream
// delivery, the link request, start errors, silence and reconnect, logout,
// keep-alive, PTZ, presets, picture effect, and start / stop / control /
// force-close racing.
#include <unistd.h>

#include <atomic>
#include <ostream>
#include <cstring>
#include <thread>

#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "base/sdklog/SdkLog.h"
#include "module/preview/NetPreviewEngine.h"
#include "login_support.h"
#include "preview_support.h"
#include <testsupport/DeviceSimulator.h>
#include <testsupport/ScaledClock.h>

using namespace netsdk;

using namespace preview_test;

namespace {

const char kUser[] = "pvUser_Q7w";
const char kPassword[] = "pvPass_Z9!x";

// Standard error goes to a file for the whole run; at the end neither the
// login name nor the password may be in it (the RTSP branch builds a
// credential text from both).
const auto* const g_logCapture =
    ::testing::AddGlobalTestEnvironment(new logintest::LogCapture({kUser, kPassword}));

class PreviewTest : public ::testing::Test {
protected:
    // One simulator and one start-up for the whole process (every suite of
    // this file shares them); released at exit.
    static void SetUpTestSuite() {
        if (s_sim != nullptr) {
            return;
        }
        s_device = new orvo::testsupport::DeviceSimulator();
        s_sim = s_device->get();
        // One start-up for the whole process, so that no test's clean-up is
        // the final one.
        ASSERT_TRUE(NET_DVR_Init());
        NET_DVR_SetExceptionCallBack_V30(0, nullptr, &Exceptions::OnException, nullptr);
        std::atexit(&PreviewTest::Release);
    }
    static void Release() {
        s_sim = nullptr;
        delete s_device;
        s_device = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(NET_DVR_Init());
        Exceptions::Get().Clear();
        GetGlobalCtrl()->SetReconnectPara(1, 5000);
    }
    void TearDown() override {
        if (m_user >= 0) {
            NET_DVR_Logout_V30(m_user);
        }
        orvo::testsupport::SetClockScale(1);
        GetGlobalCtrl()->SetReconnectPara(1, 5000);
        for (int id : m_devices) {
            s_sim->remove_device(id);
        }
        EXPECT_EQ(CNetPreviewModule::SessionManage().m_sessionCount.load(), 0);
        EXPECT_TRUE(NET_DVR_Cleanup());
    }

    // A device with the given media and info options, logged in.
    devsim::Device AddDevice(Json media = Json::object(), Json info = Json::object()) {
        Json opts = Json::object({{"media", media}, {"users", Json::object({{kUser, kPassword}})}});
        if (!info.is_null() && info.size() != 0) {
            opts.set("info", info);
        }
        devsim::Device d = s_sim->add_device(opts);
        m_devices.push_back(d.id);
        m_user = Login("127.0.0.1", d.port, kUser, kPassword);
        EXPECT_GE(m_user, 0) << "login failed: " << NET_DVR_GetLastError();
        return d;
    }

    static Json StreamMedia(const std::string& fixture, int rate = 200000) {
        const Bytes& all = FixtureFile(fixture);
        return Json::object({{"file", FixtureStreamPath(fixture)},
                             {"header", devsim::to_hex(std::span<const uint8_t>(all.data(), 40))},
                             {"loop", false},
                             {"rate", rate}});
    }

    LONG Start(Collector& c, DWORD mode = 0, LONG channel = 1, BOOL blocked = TRUE) {
        NET_DVR_CLIENTINFO info = ClientInfo(channel, mode);
        const orvo::testsupport::RealClockScope real;  // the start's answer keeps its 5 s
        return NET_DVR_RealPlay_V30(m_user, &info, &Collector::OnData, &c, blocked);
    }

    static devsim::Simulator* s_sim;
    static orvo::testsupport::DeviceSimulator* s_device;
    LONG m_user = -1;
    std::vector<int> m_devices;
};

devsim::Simulator* PreviewTest::s_sim = nullptr;
orvo::testsupport::DeviceSimulator* PreviewTest::s_device = nullptr;

uint32_t BE32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

uint64_t Fnv1a(const Bytes& b) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t x : b) {
        h = (h ^ x) * 0x100000001b3ull;
    }
    return h;
}

// ---------------------------------------------------------------- delivery

struct StreamCase {
    const char* name;
    const char* fixture;
    BOOL blocked;
};
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class PreviewStreamTest : public PreviewTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(PreviewStreamTest, HeaderFirstThenTheStreamAsSent) {
    const StreamCase& p = GetParam();
    const Bytes& all = FixtureFile(p.fixture);
    const Bytes header(all.begin(), all.begin() + 40);
    const Bytes stream(all.begin() + 40, all.end());
    devsim::Device d = AddDevice(StreamMedia(p.fixture));
    Collector c;
    const LONG h = Start(c, 0, 2, p.blocked);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    EXPECT_EQ(NET_DVR_GetLastError(), 0u);
    ASSERT_TRUE(c.WaitStreamBytes(stream.size())) << c.Stream().size() << " of " << stream.size();
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));

    const auto blocks = c.Blocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0].type, uint32_t{DATATYPE_SYSTEM_HEADER});
    EXPECT_EQ(blocks[0].data, header);
    EXPECT_EQ(c.HeaderCount(), 1u);
    const Bytes got = c.Stream();
    EXPECT_EQ(got.size(), stream.size());
    EXPECT_EQ(Fnv1a(got), Fnv1a(stream));

    // The link request: command 0x30000, channel and main stream.
    auto log = s_sim->wait_log(d.id, 0x30000u, 1);
    ASSERT_EQ(log.size(), 1u);
    ASSERT_EQ(log[0].body.size(), 8u);
    EXPECT_EQ(BE32(log[0].body, 0), 2u);
    EXPECT_EQ(BE32(log[0].body, 4), 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PreviewStreamTest,
                         ::testing::Values(StreamCase{"program_stream", "preview_ps.imzx", TRUE},
                                           StreamCase{"transport_stream", "preview_ts.imzx", TRUE},
                                           StreamCase{"program_stream_not_blocking",
                                                      "preview_ps.imzx", FALSE}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(PreviewTest, SlowLinkReplyStillGivesTheHeaderFirstAndTheWholeStream) {
    // At this scale the data link's thread parks at most 500 ms before a
    // cycle that waits 500 ms for data; the reply comes after 700 ms, and
    // the stream right after it, before the session has delivered the
    // header.
    const Bytes& all = FixtureFile("preview_ps.imzx");
    const Bytes header(all.begin(), all.begin() + 40);
    const Bytes stream(all.begin() + 40, all.end());
    devsim::Device d = AddDevice(StreamMedia("preview_ps.imzx"));
    const uint32_t recvTimeOut = GetGlobalCtrl()->GetDefaultRecvTimeOut();
    GetGlobalCtrl()->SetDefaultRecvTimeOut(10000);  // the reply may take 1 s
    orvo::testsupport::SetClockScale(10);
    s_sim->script(d.id, 0x30000, {Json::object({{"delay_ms", 700}})});
    Collector c;
    const LONG h = Start(c, 0, 2, TRUE);
    GetGlobalCtrl()->SetDefaultRecvTimeOut(recvTimeOut);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    ASSERT_TRUE(c.WaitStreamBytes(stream.size())) << c.Stream().size() << " of " << stream.size();
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
    const auto blocks = c.Blocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0].type, uint32_t{DATATYPE_SYSTEM_HEADER});
    EXPECT_EQ(blocks[0].data, header);
    EXPECT_EQ(c.HeaderCount(), 1u);
    EXPECT_EQ(Fnv1a(c.Stream()), Fnv1a(stream));
}

TEST_F(PreviewTest, SubStreamBitAsksForTheSubStream) {
    devsim::Device d = AddDevice();
    Collector c;
    const LONG h = Start(c, 0x80000000u, 3);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    EXPECT_TRUE(c.WaitStreamBytes(1000));
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
    auto log = s_sim->wait_log(d.id, 0x30000u, 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(BE32(log[0].body, 0), 3u);
    EXPECT_EQ(BE32(log[0].body, 4), 1u);
}

TEST_F(PreviewTest, HeaderLengthWordOtherThan40StillGives40Bytes) {
    AddDevice(Json::object({{"header_len", 48}}));
    Collector c;
    const LONG h = Start(c);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    ASSERT_TRUE(c.WaitStreamBytes(100));
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
    const auto blocks = c.Blocks();
    ASSERT_EQ(blocks[0].type, uint32_t{DATATYPE_SYSTEM_HEADER});
    ASSERT_EQ(blocks[0].data.size(), 40u);
    EXPECT_EQ(std::memcmp(blocks[0].data.data(), "IMZX", 4), 0);
}

TEST_F(PreviewTest, SecondCallbackGetsTheHeldHeaderAtOnce) {
    AddDevice();
    Collector c;
    const LONG h = Start(c);
    ASSERT_GE(h, 0);
    static std::atomic<int> headers{0};
    static std::atomic<int> data{0};
    headers = 0;
    data = 0;
    auto second = [](int32_t, uint32_t type, uint8_t*, uint32_t len, uint32_t user) {
        if (user != 77) {
            return;
        }
        if (type == DATATYPE_SYSTEM_HEADER && len == 40) {
            ++headers;
        } else if (type == DATATYPE_STREAM) {
            ++data;
        }
    };
    ASSERT_EQ(GetNetPreviewInterface()->SetRealDataCallBack(h, second, 77).code(), 0u);
    EXPECT_EQ(headers.load(), 1);
    for (int i = 0; i < 200 && data.load() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(data.load(), 0);
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
}

// ---------------------------------------------------------------- start errors

TEST_F(PreviewTest, StartErrorsLeaveNoSlot) {
    devsim::Device d = AddDevice(Json::object(), Json::object({{"support1", 0x80}}));
    Collector c;
    // Null request.
    EXPECT_EQ(NET_DVR_RealPlay_V30(m_user, nullptr, &Collector::OnData, &c, TRUE), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    // Users out of range and logged out.
    NET_DVR_CLIENTINFO info = ClientInfo(1, 0);
    EXPECT_EQ(NET_DVR_RealPlay_V30(2048, &info, &Collector::OnData, &c, TRUE), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    EXPECT_EQ(NET_DVR_RealPlay_V30(m_user + 1, &info, &Collector::OnData, &c, TRUE), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 47u);
    // TCP to a device whose support bits ask for RTSP but whose stream
    // protocol is private: no link mode fits.
    EXPECT_EQ(Start(c, 0), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    // RTP over RTSP on a device without RTSP.
    EXPECT_EQ(Start(c, 4), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    EXPECT_EQ(CNetPreviewModule::SessionManage().m_sessionCount.load(), 0);
    EXPECT_TRUE(s_sim->log(d.id, 0x30000u).empty());
    EXPECT_EQ(c.BlockCount(), 0u);
}

TEST_F(PreviewTest, RtspStreamGoesToTheRtspLinkAndPrivateStreamToThePrivateLink) {
    // Main stream over RTSP: the preview asks for the RTSP port and starts
    // an RTSP session there (nothing listens on that port: error 7) without
    // any private link command.
    const uint16_t closedPort = ClosedLoopbackPort();
    devsim::Device d =
        AddDevice(Json::object(), Json::object({{"main_proto", 240}, {"sub_proto", 15}}));
    s_sim->set_device(d.id, Json::object({{"rtsp_port", closedPort}}));
    Collector c;
    EXPECT_EQ(Start(c), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 7u);
    EXPECT_EQ(s_sim->log(d.id, 0x20C04u).size(), 1u);
    EXPECT_TRUE(s_sim->log(d.id, 0x30000u).empty());
    EXPECT_EQ(GetLongLinkCount(), 0);
    // The sub stream of that device is private and links as usual.
    const LONG h = Start(c, 0x80000000u);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    EXPECT_TRUE(c.WaitStreamBytes(100));
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
}

TEST_F(PreviewTest, RefusedLinkFailsWithTheDeviceStatus) {
    devsim::Device d = AddDevice();
    s_sim->script(d.id, 0x30000, {Json::object({{"status", 23}})});
    Collector c;
    EXPECT_EQ(Start(c), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 49u);  // status 23
    EXPECT_EQ(CNetPreviewModule::SessionManage().m_sessionCount.load(), 0);
    EXPECT_EQ(GetLongLinkCount(), 0);
}

// Statuses that map to no error of their own (0, and 39 and 100, which
// only the login acts on) fail a preview start and a PTZ command with the
// table's error for bad data, never with "No error".
TEST_F(PreviewTest, StatusesWithoutAnErrorOfTheirOwnFailWith11) {
    devsim::Device d = AddDevice();
    for (const uint32_t status : {0u, 39u, 100u}) {
        SCOPED_TRACE(status);
        s_sim->script(d.id, 0x30000, {Json::object({{"status", status}})});
        Collector c;
        EXPECT_EQ(Start(c), -1);
        EXPECT_EQ(NET_DVR_GetLastError(), 11u);
        s_sim->script(d.id, 0x30203, {Json::object({{"status", status}})});
        EXPECT_FALSE(NET_DVR_PTZControlWithSpeed_Other(m_user, 1, PTZ_CMD_UP, 0, 1));
        EXPECT_EQ(NET_DVR_GetLastError(), 11u);
    }
    EXPECT_EQ(GetLongLinkCount(), 0);
}

// The link's gate lets one receive cycle through after each park of 5 s
// (50 ms at this test scale) even while frozen. Data read so while the
// header is still being delivered waits for it: the caller never sees stream
// data before, or during, the header of its link.
TEST_F(PreviewTest, DataWaitsWhileTheHeaderIsStillBeingDelivered) {
    orvo::testsupport::SetClockScale(100);
    AddDevice(Json::object({{"rate", 0}}));
    struct HeldHeader {
        std::mutex m;
        std::condition_variable cv;
        bool inHeader = false;
        bool release = false;
        bool headerSeen = false;
        bool dataBeforeHeader = false;
        bool dataDuringHeader = false;
        int dataBlocks = 0;

        static void CALLBACK OnData(LONG, DWORD type, BYTE*, DWORD, void* user) {
            auto* h = static_cast<HeldHeader*>(user);
            std::unique_lock<std::mutex> g(h->m);
            if (type == DATATYPE_SYSTEM_HEADER) {
                h->headerSeen = true;
                h->inHeader = true;
                h->cv.notify_all();
                h->cv.wait_for(g, 10s, [h] { return h->release; });
                h->inHeader = false;
                return;
            }
            h->dataBeforeHeader |= !h->headerSeen;
            h->dataDuringHeader |= h->inHeader;
            ++h->dataBlocks;
            h->cv.notify_all();
        }
    } held;
    NET_DVR_CLIENTINFO info = ClientInfo(1, 0);
    const LONG h = NET_DVR_RealPlay_V30(m_user, &info, &HeldHeader::OnData, &held, TRUE);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    {
        std::unique_lock<std::mutex> g(held.m);
        ASSERT_TRUE(held.cv.wait_for(g, 5s, [&] { return held.inHeader; }));
        // Ten gate cycles' time: no data may come while the header is held.
        EXPECT_FALSE(held.cv.wait_for(g, 500ms, [&] { return held.dataBlocks > 0; }));
        held.release = true;
        held.cv.notify_all();
        EXPECT_TRUE(held.cv.wait_for(g, 5s, [&] { return held.dataBlocks > 0; }));
        EXPECT_FALSE(held.dataBeforeHeader);
        EXPECT_FALSE(held.dataDuringHeader);
    }
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
}

TEST_F(PreviewTest, ForgottenLoginIsRenewedAndTheLinkRetried) {
    devsim::Device d = AddDevice();
    s_sim->forget_user(d.id);
    Collector c;
    const LONG h = Start(c);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    EXPECT_TRUE(c.WaitStreamBytes(100));
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
    auto log = s_sim->log(d.id, 0x30000u);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].status.value_or(0), 30u);
    EXPECT_EQ(log[1].status.value_or(0), 1u);

    // A device that keeps answering 30: eight relogins (each checking the
    // session), nine requests, then the start fails.
    s_sim->clear_log(d.id);
    s_sim->script(d.id, 0x30000, std::vector<Json>(12, Json::object({{"status", 30}})));
    EXPECT_EQ(Start(c), -1);
    EXPECT_EQ(s_sim->log(d.id, 0x30000u).size(), 9u);
    EXPECT_EQ(s_sim->log(d.id, 0x10200u).size(), 8u);
    EXPECT_EQ(CNetPreviewModule::SessionManage().m_sessionCount.load(), 0);
    s_sim->clear_replies(d.id);
}

TEST_F(PreviewTest, NonBlockingStartThatCannotLinkRaisesLinkException) {
    devsim::Device d = AddDevice();
    s_sim->script(d.id, 0x30000, {Json::object({{"status", 23}})});
    Collector c;
    const LONG h = Start(c, 0, 1, FALSE);
    ASSERT_GE(h, 0);
    EXPECT_TRUE(Exceptions::Get().Wait(EXCEPTION_PREVIEW_LINK, h));
    // The ended session stays in its slot until it is stopped.
    int32_t user = -1;
    EXPECT_EQ(GetNetPreviewInterface()->GetUIDAndChannel(h, &user, nullptr).code(), 0u);
    EXPECT_EQ(user, m_user);
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
    EXPECT_EQ(c.BlockCount(), 0u);
}

TEST_F(PreviewTest, HandleChecks) {
    AddDevice();
    Collector c;
    const LONG h = Start(c);
    ASSERT_GE(h, 0);
    for (LONG bad : {512, -1}) {
        EXPECT_FALSE(NET_DVR_StopRealPlay(bad));
        EXPECT_EQ(NET_DVR_GetLastError(), 17u) << bad;
        EXPECT_FALSE(NET_DVR_PTZControlWithSpeed(bad, PTZ_CMD_UP, 0, 3));
        EXPECT_EQ(NET_DVR_GetLastError(), 17u) << bad;
    }
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
    EXPECT_FALSE(NET_DVR_StopRealPlay(h));
    EXPECT_EQ(NET_DVR_GetLastError(), 12u);
    EXPECT_FALSE(NET_DVR_PTZPreset(h, PRESET_CMD_CALL, 1));
    EXPECT_EQ(NET_DVR_GetLastError(), 12u);
    // The next start takes the slot after the last one handed out.
    const LONG h2 = Start(c);
    ASSERT_GE(h2, 0);
    EXPECT_EQ(h2, (h + 1) % 512);
    EXPECT_TRUE(NET_DVR_StopRealPlay(h2));
}

// ---------------------------------------------------------------- silence and reconnect

struct SilenceCase {
    const char* name;
    const char* fault;  // what the device does after a few KiB
};
void PrintTo(const SilenceCase& c, std::ostream* os) {
    *os << c.name;
}

class PreviewSilenceTest : public PreviewTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(PreviewSilenceTest, ReconnectsAndDeliversTheHeaderAgain) {
    orvo::testsupport::SetClockScale(20);
    devsim::Device d =
        AddDevice(Json::object({{"fault_after", 4096}, {"stream_fault", GetParam().fault}}));
    Collector c;
    const LONG h = Start(c);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_PREVIEW_RECONNECTED, h, 20s));
    ASSERT_TRUE(c.WaitHeaders(2));
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));

    const auto events = Exceptions::Get().Events(h);
    auto first = [&](uint32_t type) {
        return std::find_if(events.begin(), events.end(),
                            [&](const auto& e) { return e.type == type; });
    };
    // Both messages come; the exception pool runs several workers, so two
    // messages posted back to back may reach the callback in either order.
    ASSERT_NE(first(EXCEPTION_PREVIEW_RECONNECTING), events.end());
    ASSERT_NE(first(EXCEPTION_PREVIEW_RECONNECTED), events.end());
    EXPECT_EQ(first(EXCEPTION_PREVIEW_RECONNECTED)->user, m_user);
    EXPECT_EQ(first(EXCEPTION_PREVIEW_LINK), events.end());
    // Every header comes before the data of its link: the second header
    // follows the first link's 4096 bytes.
    {
        const auto blocks = c.Blocks();
        EXPECT_EQ(blocks[0].type, uint32_t{DATATYPE_SYSTEM_HEADER});
    }
    EXPECT_EQ(c.m_headers[0], 0u);
    EXPECT_GE(c.m_headers[1], 4096u);
    EXPECT_GE(s_sim->log(d.id, 0x30000u).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Faults, PreviewSilenceTest,
                         ::testing::Values(SilenceCase{"silence", "silence"},
                                           SilenceCase{"close", "close"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(PreviewTest, WithReconnectOffSilenceEndsThePreviewWithLinkException) {
    orvo::testsupport::SetClockScale(20);
    ASSERT_TRUE(NET_DVR_SetReconnect(5000, FALSE));
    AddDevice(Json::object({{"fault_after", 4096}, {"stream_fault", "silence"}}));
    Collector c;
    const LONG h = Start(c);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(Exceptions::Get().Wait(EXCEPTION_PREVIEW_LINK, h, 20s));
    EXPECT_EQ(c.HeaderCount(), 1u);
    const auto events = Exceptions::Get().Events(h);
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const auto& e) {
        return e.type == EXCEPTION_PREVIEW_RECONNECTING;
    }));
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
}

TEST_F(PreviewTest, KeepAliveGoesOutOnTheLink) {
    orvo::testsupport::SetClockScale(10);  // every 500 ms
    devsim::Device d = AddDevice();
    Collector c;
    const LONG h = Start(c);
    ASSERT_GE(h, 0);
    int keepalives = 0;
    for (int i = 0; i < 60 && keepalives < 2; ++i) {
        std::this_thread::sleep_for(100ms);
        const Json links = s_sim->links(d.id);
        keepalives = links.size() == 0 ? 0 : static_cast<int>(links[0]["keepalives"].as_int());
    }
    EXPECT_GE(keepalives, 2);
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
}

TEST_F(PreviewTest, LogoutStopsTheUsersPreviews) {
    AddDevice();
    Collector a;
    Collector b;
    const LONG ha = Start(a);
    const LONG hb = Start(b, 0, 2);
    ASSERT_GE(ha, 0);
    ASSERT_GE(hb, 0);
    ASSERT_TRUE(a.WaitStreamBytes(100));
    ASSERT_TRUE(b.WaitStreamBytes(100));
    ASSERT_TRUE(NET_DVR_Logout_V30(m_user));
    m_user = -1;
    const size_t na = a.BlockCount();
    const size_t nb = b.BlockCount();
    EXPECT_EQ(CNetPreviewModule::SessionManage().m_sessionCount.load(), 0);
    EXPECT_FALSE(NET_DVR_StopRealPlay(ha));
    EXPECT_EQ(NET_DVR_GetLastError(), 12u);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(a.BlockCount(), na);
    EXPECT_EQ(b.BlockCount(), nb);
    EXPECT_EQ(GetLongLinkCount(), 0);
}

// ---------------------------------------------------------------- PTZ, presets, effect

TEST_F(PreviewTest, PtzAndPresetBodiesOnTheWire) {
    devsim::Device d = AddDevice();
    struct Case {
        DWORD command, stop, speed, code;
    };
    const Case ptz[] = {
        {PTZ_CMD_UP, 0, 1, PTZ_CMD_UP},
        {PTZ_CMD_UP, 1, 1, 0xFFFFFFEAu},  // the stop sends the complement
        {PTZ_CMD_ZOOMIN, 0, 7, PTZ_CMD_ZOOMIN},
        {PTZ_CMD_RIGHT, 5, 4, ~DWORD{PTZ_CMD_RIGHT}},
    };
    for (const Case& k : ptz) {
        EXPECT_TRUE(NET_DVR_PTZControlWithSpeed_Other(m_user, 5, k.command, k.stop, k.speed));
        EXPECT_EQ(NET_DVR_GetLastError(), 0u);
    }
    EXPECT_TRUE(NET_DVR_PTZPreset_Other(m_user, 6, PRESET_CMD_SAVE, 1));
    EXPECT_TRUE(NET_DVR_PTZPreset_Other(m_user, 6, PRESET_CMD_CALL, 256));

    // Through a preview handle: its user and channel.
    Collector c;
    const LONG h = Start(c, 0, 9);
    ASSERT_GE(h, 0);
    EXPECT_TRUE(NET_DVR_PTZControlWithSpeed(h, PTZ_CMD_LEFT, 0, 2));
    EXPECT_TRUE(NET_DVR_PTZPreset(h, PRESET_CMD_CALL, 17));
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));

    const Json st = s_sim->state(d.id);
    const Json& moves = st["ptz"];
    ASSERT_EQ(moves.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(moves[i]["channel"].as_int(), 5);
        EXPECT_EQ(static_cast<uint32_t>(moves[i]["command"].as_int()), ptz[i].code) << i;
        EXPECT_EQ(moves[i]["speed"].as_int(), static_cast<int64_t>(ptz[i].speed));
    }
    EXPECT_EQ(moves[4]["channel"].as_int(), 9);
    EXPECT_EQ(moves[4]["command"].as_int(), PTZ_CMD_LEFT);
    const Json& presets = st["presets"];
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(presets[0]["command"].as_int(), PRESET_CMD_SAVE);
    EXPECT_EQ(presets[0]["index"].as_int(), 1);
    EXPECT_EQ(presets[1]["index"].as_int(), 256);
    EXPECT_EQ(presets[2]["channel"].as_int(), 9);
    EXPECT_EQ(presets[2]["index"].as_int(), 17);
    // 12-byte bodies, big-endian.
    auto log = s_sim->log(d.id, 0x30203u);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[1].body, (Bytes{0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xEA, 0, 0, 0, 1}));
}

TEST_F(PreviewTest, CommandOnThePreviewLink) {
    devsim::Device d = AddDevice();
    Collector c;
    const LONG h = Start(c, 0, 2);
    ASSERT_GE(h, 0);
    const uint8_t body[12] = {0, 0, 0, 2, 0, 0, 0, PTZ_CMD_DOWN, 0, 0, 0, 6};
    EXPECT_EQ(GetNetPreviewInterface()->PTZCtrl(h, 0x30203, body, sizeof body).code(), 0u);
    auto log = s_sim->wait_log(d.id, 0x30203u, 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body, Bytes(body, body + sizeof body));
    EXPECT_FALSE(log[0].json["link"].is_null());  // on the long link
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
    EXPECT_EQ(GetNetPreviewInterface()->PTZCtrl(h, 0x30203, body, sizeof body).code(), 12u);
}

TEST_F(PreviewTest, PtzToAnUnknownUserFails) {
    AddDevice();
    EXPECT_FALSE(NET_DVR_PTZControlWithSpeed_Other(m_user + 1, 1, PTZ_CMD_UP, 0, 1));
    EXPECT_EQ(NET_DVR_GetLastError(), 47u);
}

TEST_F(PreviewTest, VideoEffectLevelsMapBothWays) {
    devsim::Device d = AddDevice();
    Collector c;
    const LONG h = Start(c, 0, 4);
    ASSERT_GE(h, 0);
    // Levels 0, 1, 10, 11 -> bytes 0, 0, 255, 255.
    ASSERT_TRUE(NET_DVR_ClientSetVideoEffect(h, 0, 1, 10, 11));
    auto set = s_sim->wait_log(d.id, 0x30008u, 1);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].body, (Bytes{0, 0, 0, 4, 0, 0, 255, 255}));
    // Level 6 reads back as 6, level 2 as 2.
    ASSERT_TRUE(NET_DVR_ClientSetVideoEffect(h, 6, 2, 5, 9));
    DWORD b = 0, ct = 0, s = 0, hue = 0;
    ASSERT_TRUE(NET_DVR_ClientGetVideoEffect(h, &b, &ct, &s, &hue));
    EXPECT_EQ(b, 6u);
    EXPECT_EQ(ct, 2u);
    EXPECT_EQ(s, 5u);
    EXPECT_EQ(hue, 9u);
    // Device bytes between the table's entries: 127 -> 5, 128 -> 6,
    // 254 -> 9, 0 -> 1.
    s_sim->script(d.id, 0x30007, {Json::object({{"status", 1}, {"body", "7f80fe00"}})});
    ASSERT_TRUE(NET_DVR_ClientGetVideoEffect(h, &b, &ct, &s, &hue));
    EXPECT_EQ(b, 5u);
    EXPECT_EQ(ct, 6u);
    EXPECT_EQ(s, 9u);
    EXPECT_EQ(hue, 1u);
    // A short reply body is refused.
    s_sim->script(d.id, 0x30007, {Json::object({{"status", 1}, {"body", "7f80"}})});
    EXPECT_FALSE(NET_DVR_ClientGetVideoEffect(h, &b, &ct, &s, &hue));
    EXPECT_EQ(NET_DVR_GetLastError(), 11u);
    // Any null pointer: error 17 without a request.
    const size_t gets = s_sim->log(d.id, 0x30007u).size();
    EXPECT_FALSE(NET_DVR_ClientGetVideoEffect(h, &b, nullptr, &s, &hue));
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    EXPECT_FALSE(NET_DVR_ClientGetVideoEffect(h, &b, &ct, &s, nullptr));
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    EXPECT_EQ(s_sim->log(d.id, 0x30007u).size(), gets);
    EXPECT_TRUE(NET_DVR_StopRealPlay(h));
}

// ---------------------------------------------------------------- racing

TEST_F(PreviewTest, ControlStopAndForceCloseRace) {
    AddDevice();
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        Collector c[4];
        LONG h[4];
        for (int i = 0; i < 4; ++i) {
            h[i] = Start(c[i], 0, i + 1, i % 2 == 0 ? TRUE : FALSE);
            ASSERT_GE(h[i], 0) << NET_DVR_GetLastError();
        }
        std::atomic<bool> go{false};
        std::atomic<int> stopped{0};
        std::vector<std::thread> threads;
        // Controllers: lookups, PTZ and effect calls on every handle.
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                for (int n = 0; n < 20; ++n) {
                    const LONG x = h[(n + t) % 4];
                    int32_t user = -1;
                    int32_t channel = -1;
                    GetNetPreviewInterface()->GetUIDAndChannel(x, &user, &channel).Ignore();
                    if (n % 5 == 0) {
                        NET_DVR_PTZControlWithSpeed(x, PTZ_CMD_UP, n % 2, 3);
                    }
                    if (n % 7 == 0) {
                        NET_DVR_ClientSetVideoEffect(x, 5, 5, 5, 5);
                    }
                }
            });
        }
        // Two stoppers on the same handles: each handle stops once.
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                for (int i = 0; i < 2; ++i) {
                    if (NET_DVR_StopRealPlay(h[i])) {
                        ++stopped;
                    }
                }
            });
        }
        go = true;
        // The rest goes with a force-close of the user (as at logout).
        CNetPreviewModule::ForceCloseModuleLink(round % 2 == 0 ? m_user : -1);
        for (auto& th : threads) {
            th.join();
        }
        EXPECT_LE(stopped.load(), 2);
        EXPECT_EQ(CNetPreviewModule::SessionManage().m_sessionCount.load(), 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FALSE(NET_DVR_StopRealPlay(h[i]));
        }
    }
    EXPECT_EQ(GetLongLinkCount(), 0);
}

}  // namespace
