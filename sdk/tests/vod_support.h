// Shared pieces of the playback suites: the recording fixture, a data
// collector, times, and a fixture with one simulator and one start-up for
// the whole process, a device per test and helpers that read the link's
// commands from the simulator's log.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkPlayback.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "devsim_client.h"
#include "device_fixture.h"
#include "event_support.h"
#include "login_support.h"
#include "module/vod/NetVODEngine.h"
#include <testsupport/Fixtures.h>
#include <testsupport/Shell.h>
#include <testsupport/ScaledClock.h>
#include <testsupport/ReadFile.h>

namespace vod_test {

using Bytes = std::vector<uint8_t>;
using devsim::Json;
using sdk_test::Exceptions;
using sdk_test::WaitUntil;
using namespace std::chrono_literals;

inline constexpr const char* kUser = "pbUser_V3n";
inline constexpr const char* kPassword = "pbPass_K2!m";

inline std::string SourceDir() {
    const char* s = std::getenv("ORVO_SOURCE_DIR");
    return s != nullptr ? s : VOD_SOURCE_DIR;
}

inline Bytes ReadBytes(const std::string& path) {
    return orvo::testsupport::ReadWholeFile(path);
}

// The recording: a 40-byte "IMZX" header and 10 s of H.264 in an MPEG-2
// program stream, made once per run for every process of the suites.
struct Recording {
    std::string path;    // header + stream
    std::string stream;  // the stream alone, for the simulator
    Bytes all;
    Bytes Header() const { return Bytes(all.begin(), all.begin() + 40); }
    Bytes Stream() const { return Bytes(all.begin() + 40, all.end()); }
    std::string HeaderHex() const {
        return devsim::to_hex(std::span<const uint8_t>(all.data(), 40));
    }
};

inline const Recording& TheRecording() {
    static const Recording r = [] {
        Recording rec;
        const std::string dir = orvo::testsupport::FixtureDir("sdk_vod_fixtures");
        if (dir.empty()) {
            throw std::runtime_error("no fixture folder");
        }
        rec.path = dir + "/playback_ps.imzx";
        rec.stream = dir + "/playback_ps.stream";
        const std::string script = SourceDir() + "/sdk/tests/fixtures/make_playback_stream.sh";
        const bool made =
            orvo::testsupport::MakeFixtureOnce(rec.path, [&](const std::string& part) {
                int status = -1;
                orvo::testsupport::Shell("sh '" + script + "' '" + part + "'", &status);
                return status == 0;
            });
        if (!made) {
            throw std::runtime_error("the recording fixture could not be made");
        }
        rec.all = ReadBytes(rec.path);
        const bool split =
            orvo::testsupport::MakeFixtureOnce(rec.stream, [&](const std::string& part) {
                std::ofstream out(part, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(rec.all.data() + 40),
                          static_cast<std::streamsize>(rec.all.size() - 40));
                return static_cast<bool>(out);
            });
        if (!split || rec.all.size() < 100000) {
            throw std::runtime_error("the recording fixture is missing");
        }
        return rec;
    }();
    return r;
}

inline uint64_t Fnv1a(const Bytes& b) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t x : b) {
        h = (h ^ x) * 0x100000001b3ull;
    }
    return h;
}

// Everything one playback's data callback saw, in order.
class Collector {
public:
    struct Block {
        uint32_t type;
        Bytes data;
        std::thread::id thread;
    };

    Collector() = default;
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;
    // A test may end with its playbacks still streaming (the tear-down
    // stops them): the callback lets go of the collector first, and the
    // session's delivery lock makes sure no call into it is under way.
    ~Collector() {
        for (LONG h : m_attached) {
            NET_DVR_SetPlayDataCallBack_V40(h, nullptr, nullptr);
        }
    }
    // The callback was set on the playback h with this collector.
    void Attached(LONG h) { m_attached.push_back(h); }

    static void CALLBACK OnData(LONG handle, DWORD type, BYTE* buf, DWORD len, void* user) {
        static_cast<Collector*>(user)->Add(handle, type, buf, len);
    }
    void Add(LONG handle, DWORD type, const BYTE* buf, DWORD len) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_handle = handle;
        m_blocks.push_back(Block{type, Bytes(buf, buf + len), std::this_thread::get_id()});
        m_all.insert(m_all.end(), buf, buf + len);
        if (type == PLAYBACK_DATA_STREAM) {
            m_stream.insert(m_stream.end(), buf, buf + len);
        }
        m_cond.notify_all();
    }
    bool WaitFor(const std::function<bool(const Collector&)>& pred,
                 std::chrono::milliseconds timeout = 20s) {
        std::unique_lock<std::mutex> g(m_mutex);
        return m_cond.wait_for(g, timeout, [&] { return pred(*this); });
    }
    bool WaitStreamBytes(size_t n, std::chrono::milliseconds timeout = 20s) {
        return WaitFor([n](const Collector& c) { return c.m_stream.size() >= n; }, timeout);
    }
    std::vector<Block> Blocks() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_blocks;
    }
    // Every byte handed over, headers included.
    Bytes All() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_all;
    }
    Bytes Stream() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_stream;
    }
    LONG Handle() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_handle;
    }

    // Public for WaitFor predicates, which run under the lock.
    std::vector<Block> m_blocks;
    Bytes m_all;
    Bytes m_stream;

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    LONG m_handle = -1;
    std::vector<LONG> m_attached;
};

// Device options of a device that logs in with this protocol version.
inline Json WithVersion(uint32_t version) {
    return Json::object({{"info", Json::object({{"protocol_version", version}})}});
}

inline NET_DVR_TIME Time(DWORD y, DWORD mo, DWORD d, DWORD h, DWORD mi, DWORD s) {
    return NET_DVR_TIME{y, mo, d, h, mi, s};
}

// One position read through the export; 0xFFFFFFFF when the call failed.
inline uint32_t GetPos(LONG handle) {
    DWORD pos = 0;
    DWORD len = sizeof pos;
    if (!NET_DVR_PlayBackControl_V40(handle, PLAYCTRL_GETPOS, nullptr, 0, &pos, &len)) {
        return 0xFFFFFFFFu;
    }
    return pos;
}

inline BOOL Control(LONG handle, DWORD code, uint32_t value) {
    return NET_DVR_PlayBackControl_V40(handle, code, &value, sizeof value, nullptr, nullptr);
}
inline BOOL Control(LONG handle, DWORD code) {
    return NET_DVR_PlayBackControl_V40(handle, code, nullptr, 0, nullptr, nullptr);
}

// A command on a playback link as the simulator logged it.
struct LinkCommand {
    uint64_t seq;
    double t;
    uint32_t command;
    Bytes body;
    uint32_t Word() const {
        return body.size() >= 4 ? (uint32_t{body[0]} << 24) | (uint32_t{body[1]} << 16) |
                                      (uint32_t{body[2]} << 8) | body[3]
                                : 0xFFFFFFFFu;
    }
};

// A device, logins and playbacks per test, removed by the tear-down; one
// simulator and one start-up for the process (login_support.h).
class VodFixture : public sdk_test::DeviceFixture {
protected:
    VodFixture()
        : DeviceFixture(kUser, kPassword, &NET_DVR_StopPlayBack, [] {
              return netsdk::CNetVODModule::SessionManage().m_sessionCount.load();
          }) {}

    // The recording as the device's media, at pace times real time.
    static Json RecordingPlayback(double pace = 4.0) {
        const Recording& r = TheRecording();
        return Json::object({{"file", r.stream}, {"header", r.HeaderHex()}, {"pace", pace}});
    }

    // A device that accepts the test account; playback and other options
    // as given.
    devsim::Device AddDevice(Json playback = Json::object(), Json opts = Json::object()) {
        opts.set("playback", std::move(playback));
        return DeviceFixture::AddDevice(std::move(opts));
    }
    // A playback by time of channel 1 from 12:00:00 to 12:00:10 (or the
    // times given); the tear-down stops it.
    LONG Open(LONG user, NET_DVR_TIME start = Time(2024, 3, 1, 12, 0, 0),
              NET_DVR_TIME stop = Time(2024, 3, 1, 12, 0, 10), LONG channel = 1) {
        const orvo::testsupport::RealClockScope real;  // the opening reply keeps its wait
        return Keep(NET_DVR_PlayBackByTime(user, channel, &start, &stop, nullptr));
    }
    // Open, the data callback, start: the order the app uses.
    LONG Play(LONG user, Collector& c) {
        const orvo::testsupport::RealClockScope real;  // so do the start's
        const LONG h = Open(user);
        EXPECT_GE(h, 0) << "open failed: " << NET_DVR_GetLastError();
        if (h < 0) {
            return h;
        }
        // The callback goes in before the start: data that came between the
        // two would be handed to nobody (only the header is kept for a late
        // callback), and on a loaded machine a whole packet run can come.
        EXPECT_TRUE(NET_DVR_SetPlayDataCallBack_V40(h, &Collector::OnData, &c));
        c.Attached(h);
        EXPECT_TRUE(Control(h, PLAYCTRL_START)) << NET_DVR_GetLastError();
        return h;
    }
    BOOL Stop(LONG handle) { return CloseKept(handle); }

    // Waits until the device has a playback link (made long after its
    // reply) and returns its description.
    Json WaitPlaybackLink(const devsim::Device& d, size_t index = 0) {
        Json links;
        EXPECT_TRUE(WaitUntil([&] {
            links = Sim().state(d.id)["playback"]["links"];
            return links.size() > index;
        })) << "no playback link";
        return links[index];
    }
    // Whether the device's playback link (the index-th) is still open.
    bool LinkOpen(const devsim::Device& d, size_t index = 0) {
        const int64_t id = WaitPlaybackLink(d, index)["link"].as_int();
        const Json links =
            Sim().call("links", Json::object({{"id", d.id}, {"all", true}}))["links"];
        for (size_t i = 0; i < links.size(); ++i) {
            if (links[i]["link"].as_int() == id) {
                return links[i]["open"].as_bool();
            }
        }
        return false;
    }
    // The commands the device received on long links, of these codes, in
    // order.
    std::vector<LinkCommand> LinkCommands(const devsim::Device& d,
                                          std::initializer_list<uint32_t> codes) {
        std::vector<LinkCommand> out;
        for (uint32_t code : codes) {
            for (const devsim::LogEntry& e : Sim().log(d.id, code)) {
                if (e.kind == "request" && !e.json["link"].is_null()) {
                    out.push_back(LinkCommand{e.seq, e.t, *e.command, e.body});
                }
            }
        }
        std::sort(out.begin(), out.end(),
                  [](const LinkCommand& a, const LinkCommand& b) { return a.seq < b.seq; });
        return out;
    }
    // Waits until n commands of the codes came (the simulator waits for a
    // single code itself).
    std::vector<LinkCommand> WaitLinkCommands(const devsim::Device& d,
                                              std::initializer_list<uint32_t> codes, size_t n,
                                              std::chrono::milliseconds timeout = 10s) {
        if (codes.size() == 1) {
            try {
                Sim().wait_log(d.id, *codes.begin(), n, timeout);
            } catch (const devsim::Error&) {
                // Fewer came: the caller sees how many.
            }
            return LinkCommands(d, codes);
        }
        std::vector<LinkCommand> got;
        WaitUntil(
            [&] {
                got = LinkCommands(d, codes);
                if (got.size() < n) {
                    std::this_thread::sleep_for(10ms);
                    return false;
                }
                return true;
            },
            timeout);
        return got;
    }
    // The stream events the device logged (start, pause, reposition, data,
    // end, ...).
    std::vector<Json> Events(const devsim::Device& d) {
        const Json r = Sim().call("get_log", Json::object({{"id", d.id}, {"kind", "playback"}}));
        std::vector<Json> out;
        for (size_t i = 0; i < r["entries"].size(); ++i) {
            out.push_back(r["entries"][i]);
        }
        return out;
    }
    bool WaitEvent(const devsim::Device& d, const std::string& event, size_t n = 1,
                   std::chrono::milliseconds timeout = 20s) {
        return WaitUntil(
            [&] {
                size_t k = 0;
                for (const Json& e : Events(d)) {
                    k += e["event"].as_string() == event ? 1 : 0;
                }
                return k >= n;
            },
            timeout);
    }
};

}  // namespace vod_test
