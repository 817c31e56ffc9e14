// Pictures of the journeys against outside decoders: an H.264 clip made by
// GStreamer's x264 with ffmpeg's decode of every frame, the player's shown
// picture (Y, V, U) against one of them, PPM reading (djpeg's or ffmpeg's
// output) and the PSNR of two pictures.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <mp/MPlayer.h>
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>

namespace picturetest {

// A moving test picture as Annex B H.264 (main profile, no B frames, a key
// frame every second) and ffmpeg's decode of each frame (I420).
struct Clip {
    std::string h264;
    int width = 0, height = 0, fps = 25;
    std::vector<std::string> frames;
};

inline Clip makeClip(const orvo::testsupport::TempDir& tmp, int frames, int width, int height) {
    Clip c;
    c.width = width;
    c.height = height;
    c.h264 = tmp.Path("clip.264");
    int status = -1;
    orvo::testsupport::Shell(
        "gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(frames) +
            " pattern=ball motion=sweep ! video/x-raw,width=" + std::to_string(width) +
            ",height=" + std::to_string(height) +
            ",framerate=25/1 ! x264enc key-int-max=25 bframes=0 ! "
            "video/x-h264,profile=main,stream-format=byte-stream ! filesink location=" +
            c.h264 + " >/dev/null 2>&1",
        &status);
    if (status != 0) return c;
    orvo::testsupport::Shell("ffmpeg -v error -threads 1 -i " + c.h264 +
                                 " -f rawvideo -pix_fmt yuv420p -y " + tmp.Path("clip.yuv"),
                             &status);
    if (status != 0) return c;
    const std::string all = orvo::testsupport::ReadFile(tmp.Path("clip.yuv"));
    const std::size_t size = static_cast<std::size_t>(width) * height * 3 / 2;
    for (std::size_t i = 0; i + size <= all.size(); i += size)
        c.frames.push_back(all.substr(i, size));
    return c;
}

// An I420 picture in the player's plane order (Y, then V, then U).
inline std::string yv12(const std::string& i420, std::size_t luma) {
    return i420.substr(0, luma) + i420.substr(luma + luma / 4, luma / 4) +
           i420.substr(luma, luma / 4);
}

// The shown picture's bytes.
inline std::string shown(const _MP_FRAME_INFO_& info) {
    return std::string(reinterpret_cast<const char*>(info.pData), info.nDataLength);
}

// The RGB pictures of a PPM stream, P6 only.
struct Picture {
    int width = 0, height = 0;
    std::string rgb;
};

inline std::vector<Picture> readPpms(const std::string& bytes) {
    std::vector<Picture> out;
    std::size_t at = 0;
    auto token = [&]() {
        while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        const std::size_t start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        return bytes.substr(start, at - start);
    };
    while (at < bytes.size()) {
        if (token() != "P6") break;
        Picture p;
        p.width = std::stoi(token());
        p.height = std::stoi(token());
        token();  // maximum value
        ++at;
        const std::size_t n = static_cast<std::size_t>(p.width) * p.height * 3;
        if (at + n > bytes.size()) break;
        p.rgb = bytes.substr(at, n);
        at += n;
        out.push_back(std::move(p));
    }
    return out;
}

inline double psnr(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace picturetest
