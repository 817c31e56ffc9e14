// Decoding speed of the MPEG-4 Part 2 decoder beside libxvidcore's decoder
// on its portable C routines and beside ffmpeg -threads 1 with and without
// its SIMD kernels (-cpuflags 0), on I-VOP streams that ffmpeg's mpeg4
// encoder makes from testsrc2: CIF and D1 with H.263 quantisation, D1 with
// MPEG quantisation and video packets, D1 with field DCT. ffmpeg runs as a
// process: its start-up, measured on a one-frame cut of the same stream,
// is subtracted. Run it from a release build:
//
//   mpeg4_decode_bench [frames, default 250]
//
// Prints frames per second of each decoder and the time ratios per stream.
#include <sys/resource.h>
#include <unistd.h>
#include <xvid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <mp4dec/MP4Decoder.h>
#include "decode_bench_support.h"
#include "m4v.h"

namespace {

using decode_bench::ChildrenCpu;
using decode_bench::ReadAll;
using decode_bench::Run;
using decode_bench::ThreadCpu;

template <typename F>
double Best(F once) {
    double best = -1;
    for (int run = 0; run < 3; ++run) {
        const double t = once();
        if (t < 0) {
            return -1;
        }
        if (best < 0 || t < best) {
            best = t;
        }
    }
    return best;
}

// CPU seconds of our decoder over the stream's units.
double DecodeOurs(const std::vector<uint8_t>& stream, int width, int height, int* frames) {
    MP4DEC_PARAM p{};
    p.width = static_cast<uint32_t>((width + 15) & ~15);
    p.height = static_cast<uint32_t>((height + 15) & ~15);
    p.display_width = static_cast<uint32_t>(width);
    p.display_height = static_cast<uint32_t>(height);
    (void)MP4DEC_GetMemSize(&p);
    std::vector<uint8_t> block(p.buffer_len);
    p.buffer = block.data();
    void* handle = nullptr;
    if (MP4DEC_Create(&p, &handle) != MP4DEC_OK) {
        return -1;
    }
    const size_t luma = static_cast<size_t>(width) * height;
    std::vector<uint8_t> pic(luma * 3 / 2);
    DEC_YUV_PICTURE out{pic.data(), pic.data() + luma, pic.data() + luma * 5 / 4};
    const std::vector<m4v::Span> units = m4v::SplitUnits(stream.data(), stream.size());
    return Best([&] {
        int ok = 0;
        const double start = ThreadCpu();
        for (const m4v::Span& u : units) {
            MP4DEC_FRAME f{};
            f.data = stream.data() + u.begin;
            f.length = static_cast<uint32_t>(u.end - u.begin);
            f.picture = &out;
            ok += MP4DEC_DecodeFrame(handle, &f) == 1;
        }
        *frames = ok;
        return ThreadCpu() - start;
    });
}

// CPU seconds of libxvidcore's decoder, forced to its C routines.
double DecodeXvid(const std::vector<uint8_t>& stream, int width, int height, int* frames) {
    xvid_gbl_init_t init;
    std::memset(&init, 0, sizeof(init));
    init.version = XVID_VERSION;
    init.cpu_flags = XVID_CPU_FORCE;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    std::vector<uint8_t> data = stream;
    data.resize(stream.size() + 64, 0);
    std::vector<uint8_t> pic(static_cast<size_t>(width) * height * 3 / 2);
    return Best([&] {
        xvid_dec_create_t create;
        std::memset(&create, 0, sizeof(create));
        create.version = XVID_VERSION;
        if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) != 0) {
            return -1.0;
        }
        int ok = 0;
        size_t at = 0;
        const double start = ThreadCpu();
        while (at < stream.size()) {
            xvid_dec_frame_t frame;
            std::memset(&frame, 0, sizeof(frame));
            frame.version = XVID_VERSION;
            frame.bitstream = data.data() + at;
            frame.length = static_cast<int>(stream.size() - at);
            frame.output.csp = XVID_CSP_PLANAR;
            frame.output.plane[0] = pic.data();
            frame.output.plane[1] = pic.data() + width * height;
            frame.output.plane[2] = pic.data() + width * height * 5 / 4;
            frame.output.stride[0] = width;
            frame.output.stride[1] = width / 2;
            frame.output.stride[2] = width / 2;
            xvid_dec_stats_t stats;
            std::memset(&stats, 0, sizeof(stats));
            stats.version = XVID_VERSION;
            const int used = xvid_decore(create.handle, XVID_DEC_DECODE, &frame, &stats);
            if (used <= 0) {
                break;
            }
            at += static_cast<size_t>(used);
            ok += stats.type > 0;
        }
        const double t = ThreadCpu() - start;
        xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
        *frames = ok;
        return t;
    });
}

double DecodeFfmpeg(const std::string& stream, const char* extra) {
    return Best([&] {
        const double start = ChildrenCpu();
        if (!Run(std::string("ffmpeg -v error -threads 1 ") + extra + " -i '" + stream +
                 "' -f null -")) {
            return -1.0;
        }
        return ChildrenCpu() - start;
    });
}

struct Case {
    const char* name;
    int width, height;
    const char* encoder;
};

constexpr Case kCases[] = {
    {"CIF, H.263 quantisation, q 4", 352, 288, "-qscale:v 4"},
    {"D1, H.263 quantisation, q 4", 704, 576, "-qscale:v 4"},
    {"D1, MPEG quantisation, q 3, video packets", 704, 576, "-mpeg_quant 1 -qscale:v 3 -ps 1000"},
    {"D1, field DCT, alternate scan, q 5", 704, 576, "-qscale:v 5 -flags +ildct -alternate_scan 1"},
};

bool RunCase(const Case& c, int frames, const std::string& dir) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string stream = dir + "/stream.m4v";
    const std::string one = dir + "/one.m4v";
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
                             ":rate=25 -c:v mpeg4 -g 1 -threads 1 " + c.encoder + " -frames:v ";
    if (!Run(make + std::to_string(frames) + " -f m4v '" + stream + "'") ||
        !Run(make + "1 -f m4v '" + one + "'")) {
        std::fprintf(stderr, "cannot make the stream (ffmpeg needed)\n");
        return false;
    }
    const std::vector<uint8_t> bytes = ReadAll(stream);
    int ours_frames = 0;
    int xvid_frames = 0;
    const double ours = DecodeOurs(bytes, c.width, c.height, &ours_frames);
    const double xvid = DecodeXvid(bytes, c.width, c.height, &xvid_frames);
    const double ff = DecodeFfmpeg(stream, "") - DecodeFfmpeg(one, "");
    const double ff_c = DecodeFfmpeg(stream, "-cpuflags 0") - DecodeFfmpeg(one, "-cpuflags 0");
    if (ours <= 0 || xvid <= 0 || ff <= 0 || ff_c <= 0 || ours_frames != frames) {
        std::fprintf(stderr, "%s: decoding failed (%d and %d of %d frames)\n", c.name, ours_frames,
                     xvid_frames, frames);
        return false;
    }
    std::printf("%s, %d frames, %.1f MB\n", c.name, frames,
                static_cast<double>(bytes.size()) / 1e6);
    std::printf("  ours:                          %7.1f fps (%.3f s)\n", frames / ours, ours);
    std::printf("  libxvidcore, C routines:       %7.1f fps (%.3f s)\n", frames / xvid, xvid);
    std::printf("  ffmpeg -threads 1:             %7.1f fps (%.3f s)\n", frames / ff, ff);
    std::printf("  ffmpeg -threads 1 -cpuflags 0: %7.1f fps (%.3f s)\n", frames / ff_c, ff_c);
    std::printf(
        "  time ratio ours / xvid C: %.2f; ours / ffmpeg: %.2f; ours / ffmpeg -cpuflags 0: "
        "%.2f\n",
        ours / xvid, ours / ff, ours / ff_c);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 250;
    char dir[] = "/tmp/mpeg4_bench_XXXXXX";
    if (frames < 2 || mkdtemp(dir) == nullptr) {
        std::fprintf(stderr, "usage: mpeg4_decode_bench [frames, at least 2]\n");
        return 2;
    }
    bool ok = true;
    for (const Case& c : kCases) {
        ok = RunCase(c, frames, dir) && ok;
    }
    Run(std::string("rm -rf '") + dir + "'");
    return ok ? 0 : 1;
}
