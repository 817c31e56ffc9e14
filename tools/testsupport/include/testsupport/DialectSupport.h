// The device's RTSP dialect in the simulator (tools/devsim, option "rtsp")
// for the stream client's suites, and the RTP fixtures it streams.
#ifndef STC_TEST_DIALECT_SUPPORT_H
#define STC_TEST_DIALECT_SUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "devsim_client.h"
#include <testsupport/DeviceSimulator.h>
#include <testsupport/GstSupport.h>
#include <testsupport/StcSupport.h>

namespace stctest {

using devsim::Json;

constexpr char kAgent[] = "RVPlayer-1.00.00.081112";

// rtph264pay ! rtpstreampay of an x264 clip, and PCMU audio the same way;
// made once per build folder (the test and the device read the same file).
inline std::string VideoRtpFixture() {
    const std::string clip = Clip(320, 240, 2, 400);
    const std::string path = clip + ".rtp";
    MakeFixtureOnce(path, [&](const std::string& part) {
        int rc = 0;
        Shell("gst-launch-1.0 -q filesrc location='" + clip +
                  "' ! matroskademux ! h264parse ! rtph264pay config-interval=1 pt=96 mtu=1400 ! "
                  "rtpstreampay ! filesink location='" +
                  part + "' 2>&1",
              &rc);
        return rc == 0;
    });
    return path;
}

inline std::string AudioRtpFixture() {
    const std::string clip = Clip(320, 240, 2, 400);
    const std::string path = clip + ".pcmu.rtp";
    MakeFixtureOnce(path, [&](const std::string& part) {
        int rc = 0;
        Shell(
            "gst-launch-1.0 -q audiotestsrc num-buffers=50 samplesperbuffer=160 ! "
            "audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay ! rtpstreampay ! "
            "filesink location='" +
                part + "' 2>&1",
            &rc);
        return rc == 0;
    });
    return path;
}

inline Bytes WithSsrc(Bytes p, uint32_t ssrc) {
    p[8] = static_cast<uint8_t>(ssrc >> 24);
    p[9] = static_cast<uint8_t>(ssrc >> 16);
    p[10] = static_cast<uint8_t>(ssrc >> 8);
    p[11] = static_cast<uint8_t>(ssrc);
    return p;
}

// RFC 3550 padding to whole 4-byte words (the later dialect's separate TCP).
inline Bytes PaddedToWords(Bytes p) {
    const size_t pad = (4 - p.size() % 4) % 4;
    if (pad == 0) {
        return p;
    }
    p[0] |= 0x20;
    p.insert(p.end(), pad - 1, 0);
    p.push_back(static_cast<uint8_t>(pad));
    return p;
}

// One simulator process for a suite; a device per test.
class DialectSim {
public:
    DialectSim() : m_sim(orvo::testsupport::DeviceSimulator::Options::WithoutSecrets()) {}

    // A device with the RTSP options; its id and RTSP port.
    struct Device {
        int id = 0;
        int rtspPort = 0;
        std::string host;
        std::string Url(const std::string& path = "/mpeg4/ch01/main/av_stream") const {
            const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
            return "rtsp://" + h + ":" + std::to_string(rtspPort) + path;
        }
    };
    Device Add(const Json& rtsp, const std::string& host = "127.0.0.1") {
        const devsim::Device d = m_sim->add_device(Json::object({{"host", host}, {"rtsp", rtsp}}));
        Device out;
        out.id = d.id;
        out.host = host;
        out.rtspPort = static_cast<int>(State(out)["port"].as_int());
        return out;
    }
    void Remove(const Device& d) { m_sim->remove_device(d.id); }
    void Set(const Device& d, Json opts) {
        opts.set("id", d.id);
        m_sim->call("rtsp_set", opts);
    }
    Json State(const Device& d) { return m_sim->call("rtsp_state", Json::object({{"id", d.id}})); }
    // Log entries of a kind ("request", "setup", "ident", "http", "play"),
    // optionally of one method.
    std::vector<Json> Log(const Device& d, const std::string& kind,
                          const std::string& method = "") {
        Json args = Json::object({{"id", d.id}, {"kind", kind}});
        if (!method.empty()) {
            args.set("method", method);
        }
        const Json r = m_sim->call("rtsp_log", args);
        std::vector<Json> out;
        for (size_t i = 0; i < r["entries"].size(); ++i) {
            out.push_back(r["entries"][i]);
        }
        return out;
    }
    std::vector<std::string> Methods(const Device& d) {
        std::vector<std::string> m;
        for (const Json& e : Log(d, "request")) {
            m.push_back(e["method"].as_string());
        }
        return m;
    }
    // Waits until count entries of a kind (and method) are logged.
    bool Wait(const Device& d, const std::string& kind, size_t count,
              std::chrono::milliseconds timeout, const std::string& method = "") {
        Json args = Json::object({{"id", d.id},
                                  {"kind", kind},
                                  {"count", static_cast<int>(count)},
                                  {"timeout_ms", static_cast<int>(timeout.count())}});
        if (!method.empty()) {
            args.set("method", method);
        }
        try {
            m_sim->call("rtsp_wait", args);
            return true;
        } catch (const devsim::Error&) {
            return false;
        }
    }
    devsim::Simulator& Sim() { return *m_sim; }

private:
    orvo::testsupport::DeviceSimulator m_sim;
};

}  // namespace stctest

#endif
