// Shared pieces of the two-way audio suites: the voice-data collector, the
// tone fixtures made with sox, a paced sender, and a fixture with one
// simulator and one SDK start-up for the whole process.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "devsim_client.h"
#include "device_fixture.h"
#include "event_support.h"
#include "login_support.h"
#include "module/voice/VoiceTalkEngine.h"
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>
#include <testsupport/ScaledClock.h>
#include <testsupport/ReadFile.h>

namespace voice_test {

using Bytes = std::vector<uint8_t>;
using devsim::Json;
using sdk_test::Exceptions;
using sdk_test::WaitUntil;
using namespace std::chrono_literals;

inline constexpr const char* kUser = "vcUser_M2p";
inline constexpr const char* kPassword = "vcPass_H6!t";

// Everything one session's voice-data callback saw, in order.
class VoiceData {
public:
    struct Piece {
        LONG handle;
        BYTE flag;
        Bytes data;
    };

    static void CALLBACK OnData(LONG handle, char* buf, DWORD len, BYTE flag, void* user) {
        auto* self = static_cast<VoiceData*>(user);
        std::lock_guard<std::mutex> g(self->m_mutex);
        if (self->m_stopped) {
            ++self->m_late;
        }
        const auto* p = reinterpret_cast<const uint8_t*>(buf);
        self->m_pieces.push_back(Piece{handle, flag, Bytes(p, p + len)});
        self->m_bytes += len;
        self->m_cond.notify_all();
    }

    bool WaitPieces(size_t n, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> g(m_mutex);
        return m_cond.wait_for(g, timeout, [&] { return m_pieces.size() >= n; });
    }
    bool WaitBytes(size_t n, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> g(m_mutex);
        return m_cond.wait_for(g, timeout, [&] { return m_bytes >= n; });
    }
    std::vector<Piece> Pieces() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_pieces;
    }
    // The audio of every piece, joined.
    Bytes Joined() {
        std::lock_guard<std::mutex> g(m_mutex);
        Bytes out;
        for (const Piece& p : m_pieces) {
            out.insert(out.end(), p.data.begin(), p.data.end());
        }
        return out;
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_pieces.size();
    }
    // From now on every call counts as late (the stop has returned).
    void MarkStopped() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_stopped = true;
    }
    size_t Late() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_late;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Piece> m_pieces;
    size_t m_bytes = 0;
    bool m_stopped = false;
    size_t m_late = 0;
};

// The name a session's log lines begin with.
inline std::string Slot(LONG handle) {
    return "Voicetalk [" + std::to_string(handle) + "]";
}

// Bytes seed, seed + 1, ...
inline Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(seed + i);
    }
    return b;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The fixtures, made once per process by sox into a folder removed at exit:
// "tone.al" and "tone.ul", 2 s of a 440 Hz tone at 8 kHz as a-law and
// mu-law.
inline constexpr int kToneHz = 440;
inline orvo::testsupport::TempDir& FixtureDir() {
    static orvo::testsupport::TempDir dir("voice_fixtures");
    return dir;
}
inline std::string FixturePath(const std::string& name) {
    static std::mutex m;
    static bool made = false;
    std::lock_guard<std::mutex> g(m);
    if (!made) {
        if (!FixtureDir().ok()) {
            throw std::runtime_error("no fixture folder");
        }
        for (const char* law : {"al", "ul"}) {
            int status = -1;
            orvo::testsupport::Shell("sox -n -r 8000 -c 1 -t " + std::string(law) + " '" +
                                         FixtureDir().Path(std::string("tone.") + law) +
                                         "' synth 2 sine " + std::to_string(kToneHz),
                                     &status);
            if (status != 0) {
                throw std::runtime_error("sox could not make the tone fixtures");
            }
        }
        made = true;
    }
    return FixtureDir().Path(name);
}
inline Bytes Fixture(const std::string& name) {
    return orvo::testsupport::ReadWholeFile(FixturePath(name));
}

// Decodes G.711 bytes ("al" or "ul") with sox to 16-bit samples.
inline std::vector<int16_t> DecodeWithSox(const Bytes& coded, const std::string& law) {
    const std::string in =
        FixtureDir().Write("kept." + law, std::string(coded.begin(), coded.end()));
    int status = -1;
    const std::string pcm = orvo::testsupport::Shell(
        "sox -t " + law + " -r 8000 -c 1 '" + in + "' -t raw -e signed -b 16 -L -", &status);
    EXPECT_EQ(status, 0);
    std::vector<int16_t> out(pcm.size() / 2);
    std::memcpy(out.data(), pcm.data(), out.size() * 2);
    return out;
}

// Sign changes of a signal: about twice its frequency per second.
inline size_t ZeroCrossings(const std::vector<int16_t>& s) {
    size_t n = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        n += (s[i - 1] < 0) != (s[i] < 0) ? 1 : 0;
    }
    return n;
}

// One simulator and one start-up for the process; per test a start-up of
// its own, devices, logins and sessions that the tear-down removes.
class VoiceFixture : public sdk_test::DeviceFixture {
protected:
    VoiceFixture()
        : DeviceFixture(
              kUser, kPassword, &NET_DVR_StopVoiceCom,
              [] { return netsdk::CVoiceTalkModule::SessionManage().m_sessionCount.load(); },
              &OnException) {}
    void SetUp() override {
        DeviceFixture::SetUp();
        for (auto& n : LinksAtRaise()) {
            n.store(-1);
        }
    }

    // The long links of the process when each handle's 0x8001 was raised
    // (-1: none raised).
    static std::atomic<int> (&LinksAtRaise())[512] {
        static std::atomic<int> links[512];
        return links;
    }
    static void CALLBACK OnException(DWORD type, LONG user, LONG handle, void* p) {
        if (type == EXCEPTION_VOICETALK && handle >= 0 && handle < 512) {
            LinksAtRaise()[handle].store(netsdk::GetLongLinkCount());
        }
        Exceptions::OnException(type, user, handle, p);
    }
    static void DrainExceptions() { ASSERT_TRUE(sdk_test::DrainExceptions()); }

    using DeviceFixture::AddDevice;
    // A device of a protocol version with a talk_audio answer.
    devsim::Device AddDevice(uint32_t version, Json talkAudio, Json more = Json::object()) {
        more.set("info", Json::object({{"protocol_version", version}}));
        more.set("talk_audio", std::move(talkAudio));
        return AddDevice(std::move(more));
    }
    // Starts voice talk on channel 1; the tear-down stops the handle.
    LONG Start(LONG user, VoiceData* data, DWORD channel = 1) {
        return Keep(NET_DVR_StartVoiceCom_MR_V30(user, channel, &VoiceData::OnData, data));
    }
    BOOL Stop(LONG handle) { return CloseKept(handle); }
    static BOOL Send(LONG handle, const Bytes& audio) {
        return NET_DVR_VoiceComSendData(handle,
                                        reinterpret_cast<char*>(const_cast<uint8_t*>(audio.data())),
                                        static_cast<DWORD>(audio.size()));
    }

    // The device's newest voice link: kept packets and their audio.
    struct Kept {
        std::vector<Bytes> packets;
        Bytes audio;
        bool open = false;
    };
    static Kept KeptPackets(const devsim::Device& d) {
        const Json r = Sim().call("voice_packets", Json::object({{"id", d.id}}));
        Kept k;
        for (const Json& p : r["packets"].as_array()) {
            k.packets.push_back(devsim::from_hex(p.as_string()));
        }
        k.audio = devsim::from_hex(r["audio"].as_string());
        k.open = r["open"].as_bool();
        return k;
    }
    // Waits until the device's newest voice link kept n packets.
    static void WaitKept(const devsim::Device& d, size_t n) {
        Sim().call("voice_wait", Json::object({{"id", d.id}, {"count", n}, {"timeout_ms", 10000}}));
    }
    static void WaitLinkClosed(const devsim::Device& d) {
        Sim().call("voice_wait",
                   Json::object({{"id", d.id}, {"closed", true}, {"timeout_ms", 10000}}));
    }

    // Sends audio in calls of `call` bytes, packets of `frame` audio bytes
    // each, and keeps at most a few packets on their way: the ring (1600
    // bytes) replaces its newest packet when the caller outruns the send
    // thread. Returns once the device kept every packet.
    static void SendPaced(LONG handle, const devsim::Device& d, const Bytes& audio, size_t call,
                          size_t frame) {
        size_t queued = 0;
        size_t kept = 0;
        for (size_t at = 0; at < audio.size(); at += call) {
            const Bytes part(audio.begin() + static_cast<long>(at),
                             audio.begin() + static_cast<long>(std::min(audio.size(), at + call)));
            ASSERT_TRUE(Send(handle, part)) << NET_DVR_GetLastError();
            queued += part.size() / frame;
            if (queued - kept >= 4) {
                WaitKept(d, queued);
                kept = queued;
            }
        }
        WaitKept(d, queued);
    }
};

}  // namespace voice_test
