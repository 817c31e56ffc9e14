// Loopback capture with tshark for the SDK's wire tests: the payload
// bytes sent to a port, and the request header the client is expected to
// write (the private protocol's common header with its body).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/globalcontrol/GlobalCtrl.h"
#include <gtest/gtest.h>

#include "devsim_client.h"
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>

namespace capturetest {

using Bytes = std::vector<uint8_t>;
using orvo::testsupport::ReadFile;
using orvo::testsupport::Spawn;

// Waits for the program to end and returns its exit code. A program that can't be started or that
// is ended by a signal gives -1.
inline int Run(const std::vector<std::string>& args, const std::string& out,
               const std::string& err) {
    const pid_t pid = Spawn(args, out, err);
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Captures loopback TCP traffic of one port while it lives.
class Capture {
public:
    // Starts tshark and waits until it reports that it is capturing. Each early return leaves the
    // object not ready, so callers must check Ready() before sending traffic and can get the cause
    // from Reason().
    explicit Capture(uint16_t port) {
        if (!m_tmp.ok()) {
            return;
        }
        m_dir = m_tmp.path();
        m_pcap = m_dir + "/lo.pcap";
        m_pid =
            Spawn({"tshark", "-i", "lo", "-f", "tcp port " + std::to_string(port), "-w", m_pcap},
                  m_dir + "/out", m_dir + "/err");
        if (m_pid < 0) {
            return;
        }
        // Polls for at most about 5 seconds, 100 times 50 ms.
        for (int i = 0; i < 100; ++i) {
            if (ReadFile(m_dir + "/err").find("Capturing on") != std::string::npos) {
                m_ready = true;
                // The message alone is not relied on; a further pause lets the capture settle
                // before traffic starts.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // The child has already been reaped here, so its id is forgotten to keep Stop()
                // from signalling it.
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Capture() { Stop(); }
    bool Ready() const { return m_ready; }
    std::string Reason() const {
        return m_dir.empty() ? "no scratch directory" : ReadFile(m_dir + "/err");
    }
    // May be called more than once, since the cleared id turns later calls into no-ops. The pause
    // lets the last packets arrive, and waiting after SIGINT lets tshark finish writing the file.
    void Stop() {
        if (m_pid > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            kill(m_pid, SIGINT);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }
    // Payload bytes sent to the port, in capture order.
    Bytes PayloadTo(uint16_t port) {
        // The file must be complete before it is read, so asking for the payload ends the capture
        // for good.
        Stop();
        const std::string fields = m_dir + "/fields";
        Run({"tshark", "-r", m_pcap, "-Y", "tcp.dstport==" + std::to_string(port) + " && tcp.len>0",
             "-T", "fields", "-e", "tcp.payload"},
            fields, m_dir + "/ferr");
        Bytes all;
        std::istringstream in(ReadFile(fields));
        std::string line;
        while (std::getline(in, line)) {
            // Keeps hex digits only, so separators and line ends don't matter: "00:20" becomes
            // "0020".
            std::string hex;
            for (char ch : line) {
                if (isxdigit(static_cast<unsigned char>(ch))) {
                    hex += ch;
                }
            }
            const Bytes b = devsim::from_hex(hex);
            // Segments are joined, so a request split over several packets compares as one run of
            // bytes.
            all.insert(all.end(), b.begin(), b.end());
        }
        return all;
    }

private:
    // The destructor body stops tshark before members are destroyed, so the directory is still
    // there while it writes.
    orvo::testsupport::TempDir m_tmp{"sdk_capture"};
    std::string m_dir;
    std::string m_pcap;
    pid_t m_pid = -1;
    bool m_ready = false;
};

// Builds the bytes by hand instead of calling the SDK's packer, so a mistake there can't hide in
// both sides of a comparison.
inline Bytes Expected(uint32_t command, uint32_t userID, const Bytes& body, bool ipv6) {
    uint32_t local = 0;
    uint8_t mac[6];
    uint8_t local6[16];
    EXPECT_TRUE(netsdk::GetGlobalCtrl()->GetLocalIPAddress(&local).ok());
    EXPECT_TRUE(netsdk::GetGlobalCtrl()->GetLocalMACAddress(mac).ok());
    EXPECT_TRUE(netsdk::GetGlobalCtrl()->GetLocalIPv6Address(local6).ok());
    // The length covers header and body: 8 bytes of body over IPv6 give 56, sent as 0, 0, 0, 56.
    const uint32_t total = (ipv6 ? 48 : 32) + static_cast<uint32_t>(body.size());
    Bytes e;
    for (int s = 24; s >= 0; s -= 8) {
        e.push_back(static_cast<uint8_t>(total >> s));
    }
    e.push_back(99);
    e.push_back(ipv6 ? 1 : 0);
    e.insert(e.end(), 6, 0);
    for (int s = 24; s >= 0; s -= 8) {
        e.push_back(static_cast<uint8_t>(command >> s));
    }
    for (int s = 0; s < 32; s += 8) {
        // The IPv4 address goes out lowest byte first, unlike the fields around it, and is zero
        // when IPv6 is used.
        e.push_back(ipv6 ? 0 : static_cast<uint8_t>(local >> s));
    }
    for (int s = 24; s >= 0; s -= 8) {
        e.push_back(static_cast<uint8_t>(userID >> s));
    }
    e.insert(e.end(), mac, mac + 6);
    e.insert(e.end(), 2, 0);
    if (ipv6) {
        e.insert(e.end(), local6, local6 + 16);
    }
    e.insert(e.end(), body.begin(), body.end());
    return e;
}

}  // namespace capturetest
