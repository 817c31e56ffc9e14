// Shared pieces of the stream client's network suites: a network namespace
// of the suite's own, shell helpers, H.264 clips made with x264, the
// GStreamer peer (tools/rtsp_peer) and a recorder of what one session's
// callbacks saw.
#ifndef STC_TEST_SUPPORT_H
#define STC_TEST_SUPPORT_H

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stc/ZodedeRodadUviviv.h>
#include <testsupport/Fixtures.h>
#include <testsupport/NetNamespace.h>
#include <testsupport/Shell.h>

namespace stctest {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using orvo::testsupport::ReadFile;
using orvo::testsupport::Shell;
using orvo::testsupport::SourceDir;

// ---- network namespace ------------------------------------------------------
//
// A suite that binds the client's fixed pool ports (20000 and up), port 80
// or multicast runs every test process inside a namespace of its own (see
// orvo::testsupport::EnterOwnNamespace); InNamespace() is false where
// namespaces are not permitted and the binary runs in place.

inline bool EnterNamespace() {
    return orvo::testsupport::EnterOwnNamespace("stc");
}

inline bool InNamespace() {
    return orvo::testsupport::InOwnNamespace();
}

// ---- files --------------------------------------------------------------------

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/stc_test_XXXXXX";
        const char* d = mkdtemp(tmpl);
        m_path = d != nullptr ? d : "/tmp";
    }
    ~TempDir() { Shell("rm -rf '" + m_path + "'"); }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Fixture files shared by the suite's processes (and the SDK's RTSP suites).
using orvo::testsupport::FixtureDir;
using orvo::testsupport::MakeFixtureOnce;

// An H.264 clip of testsrc2 in Matroska, made with x264 into `path`.
inline bool MakeClip(const std::string& path, int width, int height, int seconds, int kbps,
                     const std::string& preset = "") {
    int rc = 0;
    Shell("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
              std::to_string(height) + ":rate=25 -t " + std::to_string(seconds) +
              " -pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --demuxer y4m --keyint 25 " +
              (preset.empty() ? std::string() : "--preset " + preset + " ") +
              "--bframes 0 --bitrate " + std::to_string(kbps) + " --vbv-maxrate " +
              std::to_string(kbps) + " --vbv-bufsize " + std::to_string(kbps) + " -o '" + path +
              "' - 2>&1",
          &rc);
    return rc == 0;
}

// One hash per frame of a file, as ffmpeg decodes it.
inline std::vector<std::string> FrameHashes(const std::string& path) {
    const std::string out =
        Shell("ffmpeg -v error -nostdin -threads 1 -i '" + path + "' -f framemd5 - 2>/dev/null");
    std::vector<std::string> hashes;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos) {
            std::string h = line.substr(comma + 1);
            h.erase(0, h.find_first_not_of(' '));
            hashes.push_back(h);
        }
    }
    return hashes;
}

// RTP packets in the rtpstreampay file framing (2-byte big-endian length).
inline std::vector<Bytes> ReadRtpStream(const std::string& path) {
    const std::string all = ReadFile(path);
    std::vector<Bytes> out;
    for (size_t at = 0; at + 2 <= all.size();) {
        const size_t n = (static_cast<uint8_t>(all[at]) << 8) | static_cast<uint8_t>(all[at + 1]);
        if (at + 2 + n > all.size()) {
            break;
        }
        out.emplace_back(all.begin() + static_cast<long>(at) + 2,
                         all.begin() + static_cast<long>(at + 2 + n));
        at += 2 + n;
    }
    return out;
}

inline void WriteRtpStream(const std::string& path, const std::vector<Bytes>& packets) {
    std::ofstream out(path, std::ios::binary);
    for (const Bytes& p : packets) {
        const char len[2] = {static_cast<char>(p.size() >> 8), static_cast<char>(p.size() & 0xFF)};
        out.write(len, 2);
        out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    }
}

// Depayloads H.264 RTP packets (rtpstreamdepay ! rtph264depay) into an
// Annex B file.
inline bool DepayH264(const std::string& rtpStream, const std::string& out264) {
    int rc = 0;
    Shell("gst-launch-1.0 -q filesrc location='" + rtpStream +
              "' ! 'application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H264' ! "
              "rtpstreamdepay ! rtph264depay ! 'video/x-h264,stream-format=byte-stream' ! "
              "filesink location='" +
              out264 + "' 2>&1",
          &rc);
    return rc == 0;
}

inline uint16_t RtpSeq(const Bytes& p) {
    return static_cast<uint16_t>((p[2] << 8) | p[3]);
}

inline uint32_t RtpSsrc(const Bytes& p) {
    return (uint32_t{p[8]} << 24) | (uint32_t{p[9]} << 16) | (uint32_t{p[10]} << 8) | p[11];
}

// ---- a spawned Python peer -----------------------------------------------------

// Runs `/usr/bin/python3 script args...` with its standard input on a pipe
// (the peer ends when it closes) and waits for its "<tag> READY ..." line.
class PeerProcess {
public:
    PeerProcess(const std::vector<std::string>& args, const std::string& tag) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::vector<std::string> full = {"/usr/bin/python3", "-B"};
            full.insert(full.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& s : full) {
                argv.push_back(s.data());
            }
            argv.push_back(nullptr);
            setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
            execv("/usr/bin/python3", argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1) {
            if (c != '\n') {
                line.push_back(c);
                continue;
            }
            if (line.rfind(tag + " READY ", 0) == 0) {
                m_ready = line.substr(tag.size() + 7);
                break;
            }
            line.clear();
        }
        close(out[0]);
    }
    ~PeerProcess() {
        if (m_stdin >= 0) {
            close(m_stdin);
        }
        if (m_pid > 0) {
            for (int i = 0; i < 300; ++i) {
                if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                    return;
                }
                std::this_thread::sleep_for(10ms);
            }
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Kills the peer at once; the destructor then only reaps it.
    void Kill() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    // The text after "READY ", empty when the peer never got ready.
    const std::string& Ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    std::string m_ready;
};

// The value of "key": <number> in a flat JSON line.
inline int JsonInt(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + key.size() + 3);
}

// ---- what one session's callbacks saw -----------------------------------------

struct Message {
    int32_t code;
    long p1;
    Clock::time_point at;
    std::string text;  // message 1: the media header text; 11: the ssrc text
};

class Recorder {
public:
    Recorder() { Registry().Add(this); }
    // A session still alive is destroyed first, so that no callback meets
    // a recorder that is gone. (Handles come back only after all others, so
    // a handle destroyed earlier is not another recorder's yet.)
    ~Recorder() {
        if (m_handle >= 0) {
            ZodedeRodadUviviv_DestroySession(m_handle);
        }
        Registry().Remove(this);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Callbacks to create a session with; the user data is the recorder.
    static int OnMessage(int32_t handle, int32_t code, long p1, long p2, long, long) {
        Recorder* r = Registry().ForHandle(handle);
        if (r == nullptr) {
            return 0;
        }
        std::lock_guard<std::mutex> g(r->m_lock);
        Message m{code, p1, Clock::now(), ""};
        if (code == STREAM_TRANS_MSG_DESCRIBE && p1 != 0) {
            m.text = reinterpret_cast<const StreamTransSdpInfo*>(p1)->szMediaHeader;
            r->m_url = reinterpret_cast<const char*>(p2);
        }
        if (code == STREAM_TRANS_MSG_SETUP && p1 != 0) {
            m.text = reinterpret_cast<const char*>(p1);
        }
        r->m_messages.push_back(m);
        r->m_cond.notify_all();
        const auto it = r->m_answers.find(code);
        return it == r->m_answers.end() ? 0 : it->second;
    }
    static int OnData(int32_t handle, long user, int32_t type, char* data, int32_t len) {
        auto* r = reinterpret_cast<Recorder*>(user);
        std::lock_guard<std::mutex> g(r->m_lock);
        r->m_handleSeen = handle;
        r->m_types.push_back(type);
        r->m_packets.emplace_back(reinterpret_cast<uint8_t*>(data),
                                  reinterpret_cast<uint8_t*>(data) + len);
        r->m_bytes += static_cast<size_t>(len);
        r->m_cond.notify_all();
        return 0;
    }

    // Who starts the session: the SDK, which says the server is a device,
    // or a caller that says nothing of it (the library's default).
    enum Caller { kSdk, kAnyCaller };
    // Creates the session for this recorder; the handle or -1.
    int32_t Create(Caller caller = kSdk) {
        m_handle = ZodedeRodadUviviv_CreateSession(&Recorder::OnMessage, &Recorder::OnData,
                                                   reinterpret_cast<long>(this));
        if (m_handle >= 0 && caller == kSdk &&
            ZodedeRodadUviviv_SetDeviceServer(m_handle, 1) != 0) {
            ZodedeRodadUviviv_DestroySession(m_handle);
            m_handle = -1;
        }
        return m_handle;
    }
    int32_t Handle() const { return m_handle; }
    // The callback's answer to a message code (default 0).
    void Answer(int32_t code, int result) {
        std::lock_guard<std::mutex> g(m_lock);
        m_answers[code] = result;
    }

    bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_cond.wait_for(g, timeout, pred);
    }
    bool WaitPackets(size_t n, std::chrono::milliseconds timeout) {
        return WaitFor([&] { return m_packets.size() >= n; }, timeout);
    }
    bool WaitBytes(size_t n, std::chrono::milliseconds timeout) {
        return WaitFor([&] { return m_bytes >= n; }, timeout);
    }
    bool WaitMessage(int32_t code, std::chrono::milliseconds timeout, size_t count = 1) {
        return WaitFor([&] { return CountLocked(code) >= count; }, timeout);
    }
    size_t Count(int32_t code) {
        std::lock_guard<std::mutex> g(m_lock);
        return CountLocked(code);
    }
    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_messages;
    }
    // The first message of that code, or a code of -1.
    Message First(int32_t code) {
        std::lock_guard<std::mutex> g(m_lock);
        for (const Message& m : m_messages) {
            if (m.code == code) {
                return m;
            }
        }
        return Message{-1, 0, Clock::time_point{}, ""};
    }
    std::vector<Bytes> Packets() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_packets;
    }
    std::vector<int32_t> Types() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_types;
    }
    size_t PacketCount() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_packets.size();
    }
    std::string Url() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_url;
    }

private:
    size_t CountLocked(int32_t code) const {
        size_t n = 0;
        for (const Message& m : m_messages) {
            n += m.code == code ? 1 : 0;
        }
        return n;
    }

    // Messages carry no user data: recorders are found by handle.
    class Map {
    public:
        void Add(Recorder* r) {
            std::lock_guard<std::mutex> g(m_lock);
            m_all.push_back(r);
        }
        void Remove(Recorder* r) {
            std::lock_guard<std::mutex> g(m_lock);
            for (size_t i = 0; i < m_all.size(); ++i) {
                if (m_all[i] == r) {
                    m_all.erase(m_all.begin() + static_cast<long>(i));
                    break;
                }
            }
        }
        Recorder* ForHandle(int32_t h) {
            std::lock_guard<std::mutex> g(m_lock);
            for (Recorder* r : m_all) {
                if (r->m_handle == h) {
                    return r;
                }
            }
            return nullptr;
        }

    private:
        std::mutex m_lock;
        std::vector<Recorder*> m_all;
    };
    static Map& Registry() {
        static Map m;
        return m;
    }

    std::atomic<int32_t> m_handle{-1};
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<Message> m_messages;
    std::map<int32_t, int> m_answers;
    std::vector<Bytes> m_packets;
    std::vector<int32_t> m_types;
    size_t m_bytes = 0;
    int32_t m_handleSeen = -1;
    std::string m_url;
};

}  // namespace stctest

#endif
