// Real peers at test time: media made by x264, ffmpeg, sox and GStreamer in a
// temporary folder, and the packets that ffprobe lists for a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace peers {

using Bytes = std::vector<uint8_t>;

// A folder of its own under the system's temporary folder, removed with it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a shell command with its output thrown away; true when it exits 0.
bool Run(const std::string& command);
// What a command writes to its standard output.
std::string Capture(const std::string& command);
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);

struct Packet {
    std::string type;  // "video" or "audio"
    int stream = 0;
    int64_t pts = -1;  // 90 kHz units of the container, -1 when none
    int64_t dts = -1;
    int64_t pos = -1;
    uint32_t size = 0;
    bool key = false;
    std::string md5;  // of the packet's bytes, lowercase hex
};

// The packets of a file as `ffprobe -show_packets` lists them, with their MD5.
std::vector<Packet> Probe(const std::string& path, const std::string& extra = "");
std::string Md5(const uint8_t* data, size_t length);
std::string Md5(const Bytes& data);

}  // namespace peers
