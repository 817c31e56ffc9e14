// Elementary streams made by the real encoders at test time, cut into the
// access units and frames that ffprobe lists, with presentation times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <testsupport/MediaPeers.h>

namespace media {

using Bytes = std::vector<uint8_t>;

struct Frame {
    Bytes data;
    int64_t pts = 0;  // 90 kHz
    int64_t dts = 0;
    char type = '?';  // 'I', 'P' or 'B' for video
    bool key = false;
};

// `frames` pictures of testsrc2 at 25 frames per second.
std::string MakeY4m(const peers::TempDir& dir, int frames, int width = 320, int height = 240);
// x264 Annex B with `options` (e.g. "--bframes 2 --b-adapt 0").
std::string MakeH264(const peers::TempDir& dir, const std::string& name, const std::string& y4m,
                     const std::string& options);
// ffmpeg's MPEG-4 Part 2 encoder, raw elementary stream.
std::string MakeMpeg4(const peers::TempDir& dir, const std::string& name, const std::string& y4m,
                      const std::string& options);
// MPEG audio layer II at 48 kHz mono, raw frames.
std::string MakeMp2(const peers::TempDir& dir, double seconds);
// G.711 a-law at 8 kHz from sox.
std::string MakeAlaw(const peers::TempDir& dir, double seconds);

// The access units of a raw video elementary stream in stream (decode)
// order, with their picture types from ffprobe and times at 25 frames per
// second (presentation by display order, decode by stream order, the decode
// times trailing by `delay` frames).
std::vector<Frame> VideoUnits(const std::string& path, int delay);
// The frames of a raw audio stream as ffprobe lists them, with times.
std::vector<Frame> AudioFrames(const std::string& path, int64_t frameTicks90k);
// A raw file cut into pieces of `bytes` (G.711), with times.
std::vector<Frame> FixedFrames(const std::string& path, size_t bytes, int64_t ticks90k);

// Units in Annex B form, each behind a four-byte start code.
inline peers::Bytes JoinNals(const std::vector<peers::Bytes>& nals) {
    peers::Bytes au;
    for (const peers::Bytes& n : nals) {
        au.insert(au.end(), {0, 0, 0, 1});
        au.insert(au.end(), n.begin(), n.end());
    }
    return au;
}

}  // namespace media
