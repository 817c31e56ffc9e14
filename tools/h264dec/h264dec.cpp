// h264dec [--decode-order] IN.264 OUT.yuv: decodes an Annex B file with the
// standard H.264 decoder and writes planar I420 frames, cropped as the
// stream's sequence parameter set says, in display order (the order of
// `ffmpeg -f rawvideo -pix_fmt yuv420p`; with --decode-order, in the order
// the decoder returns them). A change of picture size makes the decoder
// again and the pictures of the new size follow in the same file. Units
// that do not decode are reported and skipped (a stream cut inside a group
// of pictures starts at its first IDR picture). Prints one line of counts;
// exits 1 when no picture decodes, 2 for a file it cannot read or write.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "run.h"

int main(int argc, char** argv) {
    h264dec::RunOptions options;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--decode-order") == 0) {
            options.decodeOrder = true;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "usage: h264dec [--decode-order] IN.264 OUT.yuv\n");
        return 2;
    }
    FILE* in = std::fopen(files[0], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "h264dec: cannot open %s: %s\n", files[0], std::strerror(errno));
        return 2;
    }
    std::vector<uint8_t> stream;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), in)) > 0) {
        stream.insert(stream.end(), buf, buf + n);
    }
    std::fclose(in);
    FILE* out = std::fopen(files[1], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "h264dec: cannot create %s: %s\n", files[1], std::strerror(errno));
        return 2;
    }
    options.log = stderr;
    const h264dec::PictureSink write = [out](const uint8_t* i420, int width, int height) {
        const size_t bytes = static_cast<size_t>(width) * height * 3 / 2;
        return std::fwrite(i420, 1, bytes, out) == bytes;
    };
    h264dec::RunCounts counts;
    const bool written =
        h264dec::DecodeStream(stream.data(), stream.size(), options, write, &counts);
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "h264dec: cannot write %s\n", files[1]);
        return 2;
    }
    std::printf("access units %d, frames %d, failed %d\n", counts.units, counts.frames,
                counts.failed);
    return counts.frames > 0 ? 0 : 1;
}
