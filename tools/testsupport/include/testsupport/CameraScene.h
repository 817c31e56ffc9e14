// A lavfi source that looks like a fixed camera's picture, for decoder
// benchmarks: a detailed still background (a fractal), two objects moving
// across it (a test pattern and a cellular automaton), an on-screen clock
// and sensor noise that changes every picture. Use it as
// `ffmpeg -f lavfi -i "<CameraScene(...)>"`.
#pragma once

#include <sys/stat.h>

#include <string>

namespace orvo::testsupport {

// `rate` pictures a second; `interlaced` weaves the fields of a scene at
// twice the rate into pictures at `rate` (top field first), as an
// interlaced camera sends them.
inline std::string CameraScene(int width, int height, int rate = 25, bool interlaced = false) {
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    const std::string r = std::to_string(interlaced ? 2 * rate : rate);
    // Bouncing between 0 and `span` at `speed` pixels a second.
    const auto bounce = [](const std::string& speed, const std::string& span) {
        return "'abs(mod(t*" + speed + "\\," + "2*(" + span + "))-(" + span + "))'";
    };
    std::string g =
        "mandelbrot=s=" + w + "x" + h + ":rate=" + r +
        ":maxiter=200:start_x=-0.7435669:start_y=0.1314023:start_scale=0.004:end_"
        "scale=0.004:outer=normalized_iteration_count,trim=end_frame=1,loop=loop=-1:"
        "size=1,setpts=N/" +
        r + "/TB[bg];testsrc2=s=" + std::to_string(width / 4) + "x" + std::to_string(height / 4) +
        ":rate=" + r + "[a];cellauto=s=" + std::to_string(width / 6) + "x" +
        std::to_string(height / 3) + ":rate=" + r +
        ":rule=110,format=yuv420p[b];[bg][a]overlay=x=" + bounce(std::to_string(width / 8), "W-w") +
        ":y=" + bounce(std::to_string(height / 14), "H-h") +
        "[c];[c][b]overlay=x=" + bounce(std::to_string(width / 12), "W-w") + ":y=H/2";
    const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    struct stat st {};
    if (stat(font, &st) == 0) {
        g += std::string(",drawtext=fontfile=") + font +
             ":text='%{pts\\:gmtime\\:1700000000}':fontsize=" + std::to_string(height / 18) +
             ":fontcolor=white:box=1:boxcolor=black@0.5:x=16:y=16";
    }
    g += ",noise=alls=10:allf=t,format=yuv420p";
    if (interlaced) {
        g += ",tinterlace=mode=interleave_top,setfield=tff";
    }
    return g + "[out0]";
}

}  // namespace orvo::testsupport
