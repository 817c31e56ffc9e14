/*
 * Makes small video and audio files with ffmpeg, x264 and sox, and cuts such files into timed
 * frames for the tests. The Make functions write into the caller's temporary directory, return the
 * path and throw when the tool fails. VideoUnits and AudioFrames take the cuts from ffprobe's
 * packet positions, while FixedFrames cuts by size alone. Time stamps start at 90000 and count in
 * ticks of a 90 kHz clock.
 */
#include "MediaFixtures.h"

#include <map>
#include <sstream>
#include <stdexcept>

namespace media {

std::string MakeY4m(const peers::TempDir& dir, int frames, int width, int height) {
    const std::string path = dir.Path("in.y4m");
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
        std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) +
        " -pix_fmt yuv420p -f yuv4mpegpipe '" + path + "'";
    if (!peers::Run(cmd)) throw std::runtime_error("ffmpeg could not make " + path);
    return path;
}

std::string MakeH264(const peers::TempDir& dir, const std::string& name, const std::string& y4m,
                     const std::string& options) {
    const std::string path = dir.Path(name + ".264");
    // The options go into the command unquoted, so one string can carry several arguments.
    if (!peers::Run("x264 --quiet " + options + " -o '" + path + "' '" + y4m + "'"))
        throw std::runtime_error("x264 failed: " + options);
    return path;
}

std::string MakeMpeg4(const peers::TempDir& dir, const std::string& name, const std::string& y4m,
                      const std::string& options) {
    const std::string path = dir.Path(name + ".m4v");
    // One encoder thread: the stream then is the same on every machine (the
    // threads' slices change what the encoder makes).
    if (!peers::Run("ffmpeg -v error -y -i '" + y4m + "' -threads 1 -c:v mpeg4 " + options +
                    " -f m4v '" + path + "'"))
        throw std::runtime_error("ffmpeg mpeg4 failed");
    return path;
}

std::string MakeMp2(const peers::TempDir& dir, double seconds) {
    const std::string path = dir.Path("audio.mp2");
    if (!peers::Run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
                    std::to_string(seconds) + " -ac 1 -c:a mp2 -b:a 128k -f mp2 '" + path + "'"))
        throw std::runtime_error("ffmpeg mp2 failed");
    return path;
}

// Raw A-law has no frame headers and takes one byte per sample, 8000 a second, so FixedFrames can
// cut it at any size.
std::string MakeAlaw(const peers::TempDir& dir, double seconds) {
    const std::string path = dir.Path("audio.al");
    if (!peers::Run("sox -n -r 8000 -c 1 -t al '" + path + "' synth " + std::to_string(seconds) +
                    " whitenoise"))
        throw std::runtime_error("sox failed");
    return path;
}

std::vector<Frame> VideoUnits(const std::string& path, int delay) {
    const Bytes file = peers::ReadFile(path);
    const std::vector<peers::Packet> packets = peers::Probe(path);
    // Display order: the decoded frames in output order, by the position of their packet.
    const std::string out = peers::Capture(
        "ffprobe -v error -show_frames -of compact=p=0:nk=1 "
        "-show_entries frame=pkt_pos,pict_type '" +
        path + "'");
    // Packets come in decoding order and frames in display order; the file position is the key
    // that joins the two.
    std::map<int64_t, std::pair<int, char>> display;  // packet position -> (display index, type)
    std::istringstream lines(out);
    std::string line;
    int index = 0;
    while (std::getline(lines, line)) {
        const size_t bar = line.find('|');
        // Lines without a position are skipped and take no display index.
        if (bar == std::string::npos || bar == 0) continue;
        const int64_t pos = std::stoll(line.substr(0, bar));
        display[pos] = {index++, line[bar + 1]};
    }
    std::vector<Frame> frames;
    for (size_t i = 0; i < packets.size(); ++i) {
        const peers::Packet& p = packets[i];
        if (p.type != "video" || p.pos < 0) continue;
        Frame f;
        // Position and size index the file directly, so the packet's bytes must lie in it in one
        // piece, as in an elementary stream.
        f.data.assign(file.begin() + p.pos, file.begin() + p.pos + p.size);
        const auto it = display.find(p.pos);
        if (it == display.end()) throw std::runtime_error("no frame for a packet of " + path);
        f.type = it->second.second;
        f.key = p.key;
        // 3600 ticks are one picture at 25 per second. For pictures decoded as I P B B and shown
        // as I B B P, the P has display index 3 and decoding index 1; with delay 3 its pts is
        // 90000 + 3600 * 6 = 111600 and its dts 93600. The delay must cover the reordering: with
        // 0, the first B would be due at 93600 but decoded at 97200.
        f.pts = 90000 + 3600 * static_cast<int64_t>(it->second.first + delay);
        f.dts = 90000 + 3600 * static_cast<int64_t>(frames.size());
        frames.push_back(std::move(f));
    }
    return frames;
}

std::vector<Frame> AudioFrames(const std::string& path, int64_t ticks) {
    const Bytes file = peers::ReadFile(path);
    std::vector<Frame> frames;
    for (const peers::Packet& p : peers::Probe(path)) {
        if (p.type != "audio" || p.pos < 0) continue;
        Frame f;
        f.data.assign(file.begin() + p.pos, file.begin() + p.pos + p.size);
        // ticks is the length of one frame: 1152 samples at 48000 Hz last 24 ms or 2160 ticks,
        // which puts the third frame at 94320. Counting kept frames means a skipped packet leaves
        // no gap.
        f.pts = f.dts = 90000 + ticks * static_cast<int64_t>(frames.size());
        frames.push_back(std::move(f));
    }
    return frames;
}

std::vector<Frame> FixedFrames(const std::string& path, size_t bytes, int64_t ticks) {
    const Bytes file = peers::ReadFile(path);
    std::vector<Frame> frames;
    // A rest shorter than a frame is dropped: 1000 bytes in frames of 160 give 6 and leave 40.
    // bytes must be above 0 for the loop to end.
    for (size_t at = 0; at + bytes <= file.size(); at += bytes) {
        Frame f;
        f.data.assign(file.begin() + static_cast<ptrdiff_t>(at),
                      file.begin() + static_cast<ptrdiff_t>(at + bytes));
        f.pts = f.dts = 90000 + ticks * static_cast<int64_t>(frames.size());
        frames.push_back(std::move(f));
    }
    return frames;
}

}  // namespace media
