// Decoding speed of the standard H.264 decoder on a 720p intra stream
// (x264 baseline, every picture an IDR), beside ffmpeg -threads 1 with and
// without its SIMD kernels (-cpuflags 0) on the same stream. Run it from a
// release build:
//
//   avc_intra_bench [frames, default 200] [qp, default 26]
//
// Prints frames per second of each and the ratios.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "AVCDecoder.h"
#include "annexb.h"

namespace {

// Makes a test stream with external tools, loads it into memory, then times the in-process decoder
// and two ffmpeg child runs on it. The two sides use different clocks: our decoder is measured by
// the calling thread's CPU time, ffmpeg by the growth in CPU time of finished child processes.
// Each side keeps the fastest of three runs and reports failure as a negative time, which main
// checks before it divides by any of them.
double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Covers only children that have ended and been waited for, which std::system does before it
// returns, so the difference of two calls around Run is the cost of that command. User and system
// time are added, and the microseconds may pass one second: 1.7 s user and 0.6 s system give 1 +
// 1300000 * 1e-6 = 2.3.
double ChildrenCpu() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

bool Run(const std::string& cmd) {
    return std::system(cmd.c_str()) == 0;
}

// A file that cannot be opened gives the same empty vector as an empty one.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return out;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        out.insert(out.end(), buf, buf + n);
    }
    std::fclose(f);
    return out;
}

// Returns null when the allocation fails; the memory is released with std::free.
uint8_t* Aligned(size_t size) {
    void* p = nullptr;
    return posix_memalign(&p, 64, size) == 0 ? static_cast<uint8_t*>(p) : nullptr;
}

// CPU seconds of our decoder over the whole stream, best of `runs`.
double DecodeOurs(const std::vector<uint8_t>& stream, int* frames) {
    int32_t max_ref = 1;
    AVC_DEC_PARAM param{nullptr, 0, 1280, 720, &max_ref};
    // Must come before the allocation, since it fills in the nMemLen that sizes the block.
    if (AVC_GetDecoderMemSize(&param) != AVC_OK) {
        return -1;
    }
    uint8_t* block = Aligned(param.nMemLen);
    param.pMemBlock = block;
    void* handle = nullptr;
    if (AVC_CreateDecoder(&param, &handle) != AVC_OK) {
        return -1;
    }
    // 4:2:0 planes: 921600 bytes of luma and 230400 for each chroma plane.
    uint8_t* planes[3] = {Aligned(1280 * 720), Aligned(1280 * 720 / 4), Aligned(1280 * 720 / 4)};
    // The spans are offsets, so they fit every fresh copy of the stream as well.
    const std::vector<h264dec::Span> units =
        h264dec::SplitAccessUnits(stream.data(), stream.size());
    double best = -1;
    for (int run = 0; run < 3; ++run) {
        // The decoder rewrites each unit in place: decode from a fresh copy.
        std::vector<uint8_t> copy = stream;
        int32_t info[2];
        // Restarts with each run, so the caller gets the last run's count, not a sum.
        int ok = 0;
        // Read after the copy is made, which keeps the copying out of the measured time.
        const double start = ThreadCpu();
        for (const h264dec::Span& au : units) {
            AVC_DEC_IO io{};
            io.pY = planes[0];
            io.pCb = planes[1];
            io.pCr = planes[2];
            io.pStream = copy.data() + au.begin;
            io.nStreamLen = static_cast<int32_t>(au.end - au.begin);
            io.pPicInfo = info;
            ok += AVC_DecodeOneFrame(handle, &io) == AVC_OK;
        }
        const double t = ThreadCpu() - start;
        *frames = ok;
        if (best < 0 || t < best) {
            best = t;
        }
    }
    for (uint8_t* p : planes) {
        std::free(p);
    }
    std::free(block);
    return best;
}

// The time is that of the whole process, so start-up and reading the file count too. One failed
// run discards the earlier ones.
double DecodeFfmpeg(const std::string& stream, const char* extra) {
    double best = -1;
    for (int run = 0; run < 3; ++run) {
        const double start = ChildrenCpu();
        if (!Run(std::string("ffmpeg -v error -threads 1 ") + extra + " -i '" + stream +
                 "' -f null -")) {
            return -1;
        }
        const double t = ChildrenCpu() - start;
        if (best < 0 || t < best) {
            best = t;
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    const int qp = argc > 2 ? std::atoi(argv[2]) : 26;
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/avc_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string raw = std::string(dir) + "/src.yuv";
    const std::string stream = std::string(dir) + "/intra720.264";
    // x264 starts only if ffmpeg succeeded. Raw video has no header, so the picture size must be
    // given to x264 again.
    if (!Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v " +
             std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo '" + raw + "'") ||
        !Run("x264 --quiet --no-progress --threads 1 --profile baseline --keyint 1 --qp " +
             std::to_string(qp) + " --input-res 1280x720 --fps 25 -o '" + stream + "' '" + raw +
             "'")) {
        std::fprintf(stderr, "cannot make the stream (ffmpeg and x264 needed)\n");
        return 1;
    }
    const std::vector<uint8_t> bytes = ReadAll(stream);
    int decoded = 0;
    const double ours = DecodeOurs(bytes, &decoded);
    const double ff = DecodeFfmpeg(stream, "");
    const double ff_c = DecodeFfmpeg(stream, "-cpuflags 0");
    // Done before the results are checked, so the files go on failure too; the size printed later
    // comes from the bytes in memory.
    Run(std::string("rm -rf '") + dir + "'");
    if (ours <= 0 || ff <= 0 || ff_c <= 0 || decoded != frames) {
        std::fprintf(stderr, "decoding failed (%d of %d frames)\n", decoded, frames);
        return 1;
    }
    std::printf("720p intra, %d frames, QP %d, %.1f MB\n", frames, qp,
                static_cast<double>(bytes.size()) / 1e6);
    std::printf("ours:                         %7.1f fps (%.3f s)\n", frames / ours, ours);
    std::printf("ffmpeg -threads 1:            %7.1f fps (%.3f s)\n", frames / ff, ff);
    std::printf("ffmpeg -threads 1 -cpuflags 0: %6.1f fps (%.3f s)\n", frames / ff_c, ff_c);
    // Below 1 means ours is faster: 0.5 s against 1.0 s prints 0.50.
    std::printf("time ratio ours / ffmpeg: %.2f; ours / ffmpeg -cpuflags 0: %.2f\n", ours / ff,
                ours / ff_c);
    return 0;
}
