/*
 * Gives media tests their outside view of a file: scratch directories, shell commands, whole-file
 * reads and writes, MD5 sums and the packets ffprobe finds. Probe runs ffprobe through Capture and
 * parses its text into Packet records. The hash in a record has the same form as Md5's result, so
 * a packet can be checked against a payload by comparing strings.
 */
#include <testsupport/MediaPeers.h>

#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <testsupport/ReadFile.h>

namespace peers {

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/orvo-media-XXXXXX";
    // mkdtemp replaces the six X in place, so tmpl holds the real path only after the call.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    Run("rm -rf '" + m_path + "'");
}

// True only when the shell reports exit status 0; the command's output is discarded.
bool Run(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    return std::system(quiet.c_str()) == 0;
}

// The exit status is not passed on: a command that fails yields whatever it printed, perhaps
// nothing.
std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

Bytes ReadFile(const std::string& path) {
    return orvo::testsupport::ReadWholeFile(path);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<Packet> Probe(const std::string& path, const std::string& extra) {
    const std::string out =
        Capture("ffprobe -v error " + extra +
                " -show_data_hash MD5 -of compact=p=0:nk=0 "
                "-show_entries packet=codec_type,stream_index,pts,dts,pos,size,flags,data_hash '" +
                path + "'");
    // Side data of a packet breaks its line; the rest follows on a line of its own.
    std::string joined;
    for (size_t i = 0; i < out.size(); ++i) {
        // Drops a newline that a '|' follows, so "flags=K__", newline, "|data_hash=MD5:..."
        // becomes one line again and stays one packet.
        if (out[i] == '\n' && i + 1 < out.size() && out[i + 1] == '|') continue;
        joined.push_back(out[i]);
    }
    std::vector<Packet> packets;
    std::istringstream lines(joined);
    std::string line;
    while (std::getline(lines, line)) {
        Packet p;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            const size_t eq = field.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = field.substr(0, eq);
            const std::string value = field.substr(eq + 1);
            // ffprobe prints N/A for a value it doesn't have, which becomes -1. Called only for
            // numeric keys, as stoll throws on other text.
            auto num = [&value]() -> int64_t { return value == "N/A" ? -1 : std::stoll(value); };
            if (key == "codec_type") p.type = value;
            if (key == "stream_index") p.stream = static_cast<int>(num());
            if (key == "pts") p.pts = num();
            if (key == "dts") p.dts = num();
            if (key == "pos") p.pos = num();
            if (key == "size") p.size = static_cast<uint32_t>(num());
            if (key == "flags") p.key = value.find('K') != std::string::npos;
            // Cuts the algorithm's name off: "MD5:3fa0..." leaves "3fa0...". Without a colon, npos
            // + 1 wraps to 0 and the whole value stays.
            if (key == "data_hash") p.md5 = value.substr(value.find(':') + 1);
        }
        // Lines without a codec_type, such as blank ones, are not packets.
        if (!p.type.empty()) packets.push_back(p);
    }
    return packets;
}

std::string Md5(const uint8_t* data, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data, length, digest, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < n; ++i) {
        // High half of the byte first: 0x3f gives "3f", and the 16 bytes of an MD5 give 32
        // lowercase digits.
        s.push_back(hex[digest[i] >> 4]);
        s.push_back(hex[digest[i] & 15]);
    }
    return s;
}

std::string Md5(const Bytes& data) {
    return Md5(data.data(), data.size());
}

}  // namespace peers
