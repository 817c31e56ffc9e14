// The pieces of the end-to-end video tests: H.264 in an MPEG-2 program
// stream made with GStreamer (x264enc, mpegpsmux) with ffmpeg's decoding and
// RGB conversion of it, and drawing surfaces that record every picture they
// draw and what their GL view then shows.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <mp/MPlayer.h>
#include <mp/MP_HostView.h>
#include <mp/MP_ModuleInterface.h>
#include <testsupport/MediaPeers.h>

namespace videopath {

using peers::Bytes;

struct PathStream {
    uint32_t width = 0;
    uint32_t height = 0;
    std::string ps;          // the program stream file
    std::vector<Bytes> yuv;  // ffmpeg's decoding, I420, one per frame
    std::vector<Bytes> rgb;  // ffmpeg's RGB conversion of each frame
    // The player's YV12 form of frame i.
    Bytes Yv12(size_t i) const;
};

// `frames` pictures of a moving test pattern at 25 frames per second,
// encoded by x264enc with `encoder` (its properties, then caps).
PathStream MakePathStream(const peers::TempDir& dir, const std::string& name, uint32_t width,
                          uint32_t height, int frames, const std::string& encoder);

// The 40-byte media-info header ("IMZX") for a stream of this system format
// and video codec, without audio.
Bytes MediaInfoHeader(uint16_t systemFormat, uint16_t videoCodec);

// A player on `host` with the built-in OpenGL ES display, opened the way a
// live view opens a stream (stream mode 1) with this 40-byte media header
// and playing; null when a step fails.
MP_HANDLE OpenLivePlayer(mp::CHostView* host, const Bytes& header);
// Offers each block until the player takes it (waiting while its input is
// full), then the end mark; false when a block is refused.
bool InputBlocks(MP_HANDLE h, const std::vector<Bytes>& blocks);
// Bytes in blocks of `size`.
std::vector<Bytes> Blocks(const Bytes& data, size_t size = 4096);

struct Draw {
    uint32_t frameNum = 0;
    uint32_t timeStamp = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes yv12;  // the picture handed to the display
    bool readOk = false;
    int32_t readWidth = 0;
    int32_t readHeight = 0;
    Bytes rgba;  // what the GL view showed right after
};

// Installs, while it lives, the built-in factory table with a display maker
// that wraps the built-in OpenGL ES display and records every draw.
class RecordingDisplays {
public:
    RecordingDisplays();
    // Hands every draw to `onDraw` (on the display's thread) in place of
    // keeping it: for long runs; Count() still counts them.
    explicit RecordingDisplays(std::function<void(const Draw&)> onDraw);
    ~RecordingDisplays();
    RecordingDisplays(const RecordingDisplays&) = delete;
    RecordingDisplays& operator=(const RecordingDisplays&) = delete;

    // Waits until `count` draws have been recorded (false on time-out).
    bool WaitForDraws(size_t count, int seconds);
    std::vector<Draw> Draws();
    size_t Count();
    void Add(Draw d);

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<Draw> m_draws;
    std::function<void(const Draw&)> m_onDraw;
    size_t m_count = 0;
};

}  // namespace videopath
