// Shared pieces of the live-preview suites: the simulator with a secrets
// file, a login helper, data and exception collectors and the fixture
// streams.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkLogin.h>
#include <netsdk/NetSdkPreview.h>
#include "devsim_client.h"
#include "event_support.h"
#include <testsupport/ScaledClock.h>
#include <testsupport/TempFiles.h>
#include <testsupport/ReadFile.h>

namespace preview_test {

using Bytes = std::vector<uint8_t>;
using devsim::Json;
using namespace std::chrono_literals;

// Everything one preview's data callback saw, in order.
class Collector {
public:
    struct Block {
        uint32_t type;
        Bytes data;
    };

    static void CALLBACK OnData(LONG handle, DWORD type, BYTE* buf, DWORD len, void* user) {
        auto* self = static_cast<Collector*>(user);
        std::lock_guard<std::mutex> g(self->m_mutex);
        self->m_handle = handle;
        if (type == DATATYPE_SYSTEM_HEADER) {
            self->m_headers.push_back(self->m_stream.size());
        }
        if (type == DATATYPE_STREAM) {
            self->m_stream.insert(self->m_stream.end(), buf, buf + len);
        }
        self->m_blocks.push_back(Block{type, Bytes(buf, buf + len)});
        self->m_cond.notify_all();
    }

    // Waits until pred() holds (under the lock); false on time-out.
    bool WaitFor(const std::function<bool(const Collector&)>& pred,
                 std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> g(m_mutex);
        return m_cond.wait_for(g, timeout, [&] { return pred(*this); });
    }
    bool WaitStreamBytes(size_t n, std::chrono::milliseconds timeout = 10s) {
        return WaitFor([n](const Collector& c) { return c.m_stream.size() >= n; }, timeout);
    }
    bool WaitHeaders(size_t n, std::chrono::milliseconds timeout = 10s) {
        return WaitFor([n](const Collector& c) { return c.m_headers.size() >= n; }, timeout);
    }

    std::vector<Block> Blocks() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_blocks;
    }
    Bytes Stream() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_stream;
    }
    size_t HeaderCount() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_headers.size();
    }
    size_t BlockCount() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_blocks.size();
    }
    LONG Handle() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_handle;
    }

    // Public for WaitFor predicates, which run under the lock.
    std::vector<Block> m_blocks;
    Bytes m_stream;                 // type-2 bytes in arrival order
    std::vector<size_t> m_headers;  // stream size at each header

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    LONG m_handle = -1;
};

using sdk_test::Exceptions;

inline std::string SourceDir() {
    const char* s = std::getenv("ORVO_SOURCE_DIR");
    return s != nullptr ? s : PREVIEW_SOURCE_DIR;
}

// The fixture streams, made once per process into a temporary directory
// that is removed at exit.
inline orvo::testsupport::TempDir& FixtureTemp() {
    static orvo::testsupport::TempDir dir("preview_fixtures");
    return dir;
}
inline std::string& FixtureDir() {
    static std::string dir;
    return dir;
}

// name -> bytes of the whole file (40-byte header + stream).
inline const Bytes& FixtureFile(const std::string& name) {
    static std::mutex m;
    static std::vector<std::pair<std::string, Bytes>> cache;
    std::lock_guard<std::mutex> g(m);
    std::string& dir = FixtureDir();
    if (dir.empty()) {
        if (!FixtureTemp().ok()) {
            throw std::runtime_error("no fixture folder");
        }
        dir = FixtureTemp().path();
        const std::string cmd =
            "sh '" + SourceDir() + "/sdk/tests/fixtures/make_preview_streams.sh' '" + dir + "'";
        const int rc = std::system(cmd.c_str());
        if (rc != 0) {
            throw std::runtime_error("fixture script failed: " + cmd);
        }
    }
    for (auto& [n, b] : cache) {
        if (n == name) {
            return b;
        }
    }
    Bytes b = orvo::testsupport::ReadWholeFile(dir + "/" + name);
    if (b.size() <= 40) {
        throw std::runtime_error("fixture " + name + " missing");
    }
    cache.emplace_back(name, std::move(b));
    return cache.back().second;
}

// Writes the stream part (after the 40-byte header) of a fixture to a file
// the simulator reads; returns its path.
inline std::string FixtureStreamPath(const std::string& name) {
    const Bytes& all = FixtureFile(name);
    const std::string path = FixtureDir() + "/stream_" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(all.data() + 40),
              static_cast<std::streamsize>(all.size() - 40));
    return path;
}

// A loopback TCP port that was free a moment ago: nothing listens on it.
inline uint16_t ClosedLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0;
    close(s);
    EXPECT_TRUE(ok);
    return ntohs(a.sin_port);
}

inline NET_DVR_CLIENTINFO ClientInfo(LONG channel, DWORD mode, char* group = nullptr) {
    NET_DVR_CLIENTINFO info{};
    info.lChannel = channel;
    info.lLinkMode = mode;
    info.sMultiCastIP = group;
    return info;
}

inline LONG Login(const char* host, uint16_t port, const char* name = "admin",
                  const char* pass = "12345") {
    NET_DVR_LOGIN_DEVICEINFO info{};
    std::string h = host;
    std::string user = name;
    std::string password = pass;
    const orvo::testsupport::RealClockScope real;  // the reply wait keeps 5 s
    return NET_DVR_Login_V30(h.data(), port, user.data(), password.data(), &info);
}

}  // namespace preview_test
