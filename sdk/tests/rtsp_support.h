// Shared pieces of the RTSP preview suites: a recorder of every callback a
// preview makes, devices whose login reports RTSP streams, and starts with
// the internal callbacks set.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkLogin.h>
#include <netsdk/NetSdkPreview.h>
#include "devsim_client.h"
#include <testsupport/DeviceSimulator.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "module/preview/NetPreviewEngine.h"
#include <testsupport/StcSupport.h>
#include "preview_support.h"
#include "reply_wait_support.h"
#include <testsupport/ScaledClock.h>

namespace rtsp_test {

using Bytes = std::vector<uint8_t>;
using devsim::Json;
using namespace std::chrono_literals;

// The login of these suites; neither it nor its Base64 may reach the log.
constexpr char kUser[] = "rtspUser_K4";
constexpr char kPassword[] = "rtspPass_W8!q";
constexpr char kWrongPassword[] = "rtspWrong_P3";
// Base64 of "rtspUser_K4:rtspPass_W8!q".
constexpr char kCredentialBase64[] = "cnRzcFVzZXJfSzQ6cnRzcFBhc3NfVzghcQ==";

// The data types of the preview callbacks.
constexpr uint32_t kTypeHeader = 1;
constexpr uint32_t kTypeVideo = 4;
constexpr uint32_t kTypeAudio = 5;

// Everything the callbacks of one preview saw, in order: the caller's data
// callback, the stand callback and the second data callback.
class Tape {
public:
    enum From { kReal = 0, kStand = 1, kSecond = 2 };
    struct Event {
        From from;
        uint32_t type;
        Bytes data;
    };

    Tape() {
        for (uint32_t i = 1; i < Registry().size(); ++i) {
            Tape* none = nullptr;
            if (Registry()[i].compare_exchange_strong(none, this)) {
                m_id = i;
                return;
            }
        }
        ADD_FAILURE() << "too many tapes";
    }
    ~Tape() { Registry()[m_id].store(nullptr); }
    Tape(const Tape&) = delete;
    Tape& operator=(const Tape&) = delete;

    uint32_t Id() const { return m_id; }

    static void CALLBACK OnReal(LONG, DWORD type, BYTE* buf, DWORD len, void* user) {
        static_cast<Tape*>(user)->Add(kReal, type, buf, len);
    }
    static void OnStand(int32_t, uint32_t type, uint8_t* buf, uint32_t len, uint32_t user) {
        if (Tape* t = Registry()[user % Registry().size()].load()) {
            t->Add(kStand, type, buf, len);
        }
    }
    static void OnSecond(int32_t, uint32_t type, uint8_t* buf, uint32_t len, uint32_t user) {
        if (Tape* t = Registry()[user % Registry().size()].load()) {
            t->Add(kSecond, type, buf, len);
        }
    }

    std::vector<Event> Events() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_events;
    }
    std::vector<Bytes> Blocks(From from, uint32_t type) {
        std::lock_guard<std::mutex> g(m_mutex);
        std::vector<Bytes> out;
        for (const Event& e : m_events) {
            if (e.from == from && e.type == type) {
                out.push_back(e.data);
            }
        }
        return out;
    }
    size_t Count(From from, uint32_t type) { return Blocks(from, type).size(); }
    bool WaitCount(From from, uint32_t type, size_t n, std::chrono::milliseconds timeout = 10s) {
        return WaitFor(
            [&] {
                size_t c = 0;
                for (const Event& e : m_events) {
                    c += e.from == from && e.type == type ? 1 : 0;
                }
                return c >= n;
            },
            timeout);
    }
    // Waits until pred() holds (run under the lock); false on time-out.
    bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> g(m_mutex);
        return m_cond.wait_for(g, timeout, pred);
    }

private:
    static std::array<std::atomic<Tape*>, 1024>& Registry() {
        static std::array<std::atomic<Tape*>, 1024> r{};
        return r;
    }
    void Add(From from, uint32_t type, const uint8_t* buf, uint32_t len) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_events.push_back(Event{from, type, Bytes(buf, buf + len)});
        m_cond.notify_all();
    }

    uint32_t m_id = 0;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Event> m_events;
};

// A device whose login reports RTSP for both streams, logged in as kUser.
// rtsp: the dialect's options (null: no dialect; info may then name the
// port of another peer as rtsp_port in extra).
inline Json RtspDeviceOptions(const Json& rtsp, const std::string& host = "127.0.0.1",
                              uint32_t support1 = 0, const Json& extra = Json::object()) {
    Json opts = Json::object(
        {{"host", host},
         {"users", Json::object({{kUser, kPassword}})},
         {"info",
          Json::object({{"main_proto", 240}, {"sub_proto", 240}, {"support1", support1}})}});
    if (!rtsp.is_null()) {
        opts.set("rtsp", rtsp);
    }
    for (const auto& [k, v] : extra.as_object()) {
        opts.set(k, v);
    }
    return opts;
}

inline LONG LoginAs(const std::string& host, uint16_t port, const char* password = kPassword) {
    NET_DVR_LOGIN_DEVICEINFO info{};
    std::string h = host;
    std::string user = kUser;
    std::string pass = password;
    const orvo::testsupport::RealClockScope real;  // the reply wait keeps 5 s
    return NET_DVR_Login_V30(h.data(), port, user.data(), pass.data(), &info);
}

// A preview with all three callbacks going to the tape (the stand and the
// second callbacks are set only inside the SDK). The handle, or -1 with
// the error in *error.
inline int StartTaped(LONG user, LONG channel, DWORD mode, Tape& tape, uint32_t* error,
                      bool zeroChannel = false, bool blocked = true) {
    netsdk::__PREVIEWPARA para;
    std::memset(&para, 0, sizeof para);
    para.lUserID = user;
    para.lChannel = channel;
    para.bBlock = blocked ? 1 : 0;
    para.nPreviewMode = mode & 0x7FFFFFFFu;
    para.dwStreamType = (mode >> 31) & 1u;
    para.cbreal = &Tape::OnReal;
    para.userdatap = &tape;
    para.stand = &Tape::OnStand;
    para.dwStandUser = tape.Id();
    para.bZeroChan = zeroChannel ? 1 : 0;
    netsdk::CNetPreviewInterface* engine = netsdk::GetNetPreviewInterface();
    engine->PreviewInit();
    int handle = -1;
    const sdktest::RealReplyWait real;  // the header wait keeps its 5 s
    const netsdk::Result r = engine->PreviewStart(&para, &handle);
    if (error != nullptr) {
        *error = r.code();
    }
    return r.ok() ? handle : -1;
}

inline Bytes HexBytes(const std::string& hex) {
    return devsim::from_hex(hex);
}

// Each test starts the SDK and cleans it up itself (its clean-up is the
// final one and finalises the stream client); one simulator serves the
// process. Tests skip outside a network namespace of their own.
class RtspFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!stctest::InNamespace() || s_sim != nullptr) {
            return;
        }
        s_device = new orvo::testsupport::DeviceSimulator();
        s_sim = s_device->get();
        std::atexit(&RtspFixture::Release);
    }
    static void Release() {
        s_sim = nullptr;
        delete s_device;
        s_device = nullptr;
    }
    void SetUp() override {
        if (!stctest::InNamespace()) {
            GTEST_SKIP() << "needs a network namespace of its own (ip netns add failed)";
        }
        ASSERT_TRUE(NET_DVR_Init());
        NET_DVR_SetLogToFile(3, nullptr, FALSE);
        NET_DVR_SetLogPrint(TRUE);
        NET_DVR_SetExceptionCallBack_V30(0, nullptr, &preview_test::Exceptions::OnException,
                                         nullptr);
        preview_test::Exceptions::Get().Clear();
        netsdk::GetGlobalCtrl()->SetReconnectPara(1, 5000);
    }
    void TearDown() override {
        if (!stctest::InNamespace()) {
            return;
        }
        if (m_user >= 0) {
            NET_DVR_Logout_V30(m_user);
        }
        EXPECT_EQ(netsdk::CNetPreviewModule::SessionManage().m_sessionCount.load(), 0);
        EXPECT_EQ(netsdk::GetLongLinkCount(), 0);
        EXPECT_TRUE(NET_DVR_Cleanup());
        orvo::testsupport::SetClockScale(1);
        for (int id : m_devices) {
            s_sim->remove_device(id);
        }
    }

    // A dialect device, logged in.
    devsim::Device AddDialect(Json rtsp, const std::string& host = "127.0.0.1",
                              uint32_t support1 = 0) {
        const devsim::Device d = s_sim->add_device(RtspDeviceOptions(rtsp, host, support1));
        m_devices.push_back(d.id);
        m_user = LoginAs(host, d.port);
        EXPECT_GE(m_user, 0) << "login failed: " << NET_DVR_GetLastError();
        return d;
    }
    // A device whose 0x20C04 answer names another peer's port.
    devsim::Device AddForPeer(int rtspPort, uint32_t support1 = 0) {
        const devsim::Device d = s_sim->add_device(RtspDeviceOptions(
            nullptr, "127.0.0.1", support1, Json::object({{"rtsp_port", rtspPort}})));
        m_devices.push_back(d.id);
        m_user = LoginAs("127.0.0.1", d.port);
        EXPECT_GE(m_user, 0) << "login failed: " << NET_DVR_GetLastError();
        return d;
    }

    Json RtspLog(const devsim::Device& d, const std::string& kind, const std::string& method = "") {
        Json args = Json::object({{"id", d.id}, {"kind", kind}});
        if (!method.empty()) {
            args.set("method", method);
        }
        return s_sim->call("rtsp_log", args)["entries"];
    }
    bool WaitRtsp(const devsim::Device& d, const std::string& kind, size_t count,
                  const std::string& method = "") {
        Json args = Json::object({{"id", d.id},
                                  {"kind", kind},
                                  {"count", static_cast<int>(count)},
                                  {"timeout_ms", 10000}});
        if (!method.empty()) {
            args.set("method", method);
        }
        try {
            s_sim->call("rtsp_wait", args);
            return true;
        } catch (const devsim::Error&) {
            return false;
        }
    }
    // The SSRC of a track of the device's newest session.
    uint32_t TrackSsrc(const devsim::Device& d, const std::string& track) {
        const Json st = s_sim->call("rtsp_state", Json::object({{"id", d.id}}));
        const Json& sessions = st["sessions"];
        for (size_t i = sessions.size(); i-- > 0;) {
            const Json& t = sessions[i]["tracks"][track];
            if (!t.is_null()) {
                return static_cast<uint32_t>(std::stoul(t["ssrc"].as_string(), nullptr, 16));
            }
        }
        return 0;
    }
    void SetRtsp(const devsim::Device& d, Json opts) {
        opts.set("id", d.id);
        s_sim->call("rtsp_set", opts);
    }

    static inline devsim::Simulator* s_sim = nullptr;
    static inline orvo::testsupport::DeviceSimulator* s_device = nullptr;
    LONG m_user = -1;
    std::vector<int> m_devices;
};

}  // namespace rtsp_test
