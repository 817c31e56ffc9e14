// Decoding speed of the standard H.264 decoder beside ffmpeg -threads 1 with
// and without its SIMD kernels (-cpuflags 0), on two kinds of content.
//
// Camera-like pictures (the default set, names starting "camera-like"):
// what a surveillance camera sees, made by ffmpeg's lavfi: a still
// background full of detail (a fractal under a fixed grain), two objects
// moving across it (a test pattern and a cellular automaton), the date and
// time in a corner, and the sensor's noise changing in every picture
// (`noise=alls=8:allf=t`). x264 codes them as cameras do: D1 IPPP at
// 2 Mbit/s (CAVLC with four slices, and CABAC), 720p High with two B
// pictures at 4 Mbit/s, 1080p High IPPP at 1, 4 and 16 Mbit/s, and 2160p
// High IPPP at 12 Mbit/s.
//
// testsrc2 pictures: 720p intra (baseline, every picture an IDR, QP 26),
// 720p and 1080p main profile (CABAC, I and P pictures, x264's default rate
// control and weighted prediction), 720p and 1080p High profile with x264's
// defaults (B pictures as references, weighted bi-prediction, direct
// prediction, the 8x8 transform and Intra 8x8); a camera's 4CIF stream in
// CAVLC with four slices a picture; 1080p intra in the High profile; and
// 2160p High with x264's defaults (at most 100 frames).
//
// Run it from a release build:
//
//   avc_decode_bench [frames, default 250] [rounds, default 5] [only]
//
// With `only`, just the streams whose names contain it ("four" for the four
// streams at once, "camera-like" for the camera-like set, "all" for every
// stream); without it, the camera-like set.
//
// Every decoder runs on one thread. Each stream is repeated (its bytes
// written again behind it, every copy from its IDR picture) until each
// decoder takes at least 2 s of CPU on it. A round times each decoder on the
// whole stream and on a cut of its first access unit, one after the other;
// the difference is the decoder's start-up-free time for the other frames,
// which takes ffmpeg's process start-up and stream probing out of its
// figure (and treats ours the same way). The sides a ratio compares are
// timed next to each other, in the opposite order every other round. Prints
// min/median/max over the rounds of each decoder's start-up-free time and of
// the time ratios.
//
// Two sides are timed for each stream: the decoder alone (the loop here,
// every picture into the caller's planes, the decoder made for the number of
// reference frames the stream's sequence parameter set gives, as the player
// and h264dec make it), and the command-line decoder as
// a user runs it (`h264dec s.264 /dev/null`: the file read and split into
// access units, decoded, every picture cropped and written in display
// order) beside `ffmpeg -threads 1 -i s.264 -f rawvideo -pix_fmt yuv420p
// /dev/null`, both whole processes, start-up removed the same way. The two
// programs must write the same bytes (their md5s, checked once a stream
// before the rounds; the run fails otherwise).
//
// Then four 1080p25 High streams at once: ours in four threads of this
// process, ffmpeg as four processes started together, each on one thread;
// CPU seconds per second of video for the four, start-up removed the same
// way (the four cuts decoded together in the same round).
//
// The kernel set is the one the decoder chooses; AVCDEC_PORTABLE_KERNELS=1
// in the environment times the portable one (h264dec inherits it), and
// AVC_BENCH_H264DEC=PATH times another build's command-line decoder.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <avcdec/AVCDecoder.h>
#include "annexb.h"
#include "decode_bench_support.h"

namespace {

using decode_bench::ChildrenCpu;
using decode_bench::Ffmpeg;
using decode_bench::ReadAll;
using decode_bench::Run;
using decode_bench::Spread;
using decode_bench::SpreadOf;
using decode_bench::ThreadCpu;

const decode_bench::Report kReport{stdout, 30};

uint8_t* Aligned(size_t size, size_t alignment = 64) {
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? static_cast<uint8_t*>(p) : nullptr;
}

// The decoder asks for large pages on the 2 MB-aligned part of its block; a
// block aligned to 2 MB has its context and first rows there too.
constexpr size_t kLargePage = size_t{2} << 20;

// One decoder of ours with its output planes, made as the player makes it:
// for the reference frames the stream's sequence parameter set asks for.
class Ours {
public:
    Ours(int width, int height, int32_t max_ref) {
        AVC_DEC_PARAM param{nullptr, 0, width, height, &max_ref};
        if (AVC_GetDecoderMemSize(&param) != AVC_OK) {
            return;
        }
        block_ = Aligned(param.nMemLen, kLargePage);
        param.pMemBlock = block_;
        if (block_ == nullptr || AVC_CreateDecoder(&param, &handle_) != AVC_OK) {
            handle_ = nullptr;
        }
        const size_t luma = static_cast<size_t>(width) * static_cast<size_t>((height + 15) & ~15);
        planes_[0] = Aligned(luma);
        planes_[1] = Aligned(luma / 4);
        planes_[2] = Aligned(luma / 4);
    }
    ~Ours() {
        for (uint8_t* p : planes_) {
            std::free(p);
        }
        std::free(block_);
    }
    Ours(const Ours&) = delete;
    Ours& operator=(const Ours&) = delete;

    // CPU seconds of decoding the first `count` access units; -1 on failure.
    // `frames` receives the pictures decoded.
    double Decode(const std::vector<uint8_t>& stream, const std::vector<h264dec::Span>& units,
                  size_t count, int* frames) {
        if (handle_ == nullptr || planes_[0] == nullptr || planes_[1] == nullptr ||
            planes_[2] == nullptr) {
            return -1;
        }
        // The decoder rewrites each unit in place: decode from a fresh copy.
        std::vector<uint8_t> copy = stream;
        int32_t info[2];
        int ok = 0;
        const double start = ThreadCpu();
        for (size_t i = 0; i < count && i < units.size(); ++i) {
            AVC_DEC_IO io{};
            io.pY = planes_[0];
            io.pCb = planes_[1];
            io.pCr = planes_[2];
            io.pStream = copy.data() + units[i].begin;
            io.nStreamLen = static_cast<int32_t>(units[i].end - units[i].begin);
            io.pPicInfo = info;
            ok += AVC_DecodeOneFrame(handle_, &io) == AVC_OK;
        }
        const double t = ThreadCpu() - start;
        *frames = ok;
        return t;
    }

private:
    uint8_t* block_ = nullptr;
    void* handle_ = nullptr;
    uint8_t* planes_[3] = {nullptr, nullptr, nullptr};
};

// What the pictures show.
enum class Content { kTestsrc2, kCamera };

struct Case {
    const char* name;
    int width, height;
    const char* x264;
    int max_frames;  // fewer frames than asked for, for the largest pictures (0: as asked)
    Content content;
};

// A camera's group of pictures: a key picture every two seconds, no scene
// cut, the bit rate held by the buffer.
#define CAMERA_RATE(kbits)                                                               \
    "--keyint 50 --min-keyint 50 --no-scenecut --bitrate " kbits " --vbv-maxrate " kbits \
    " --vbv-bufsize " kbits

constexpr Case kCases[] = {
    {"camera-like D1, CAVLC, 4 slices, IPPP 2 Mbit/s", 704, 576,
     "--profile baseline --slices 4 " CAMERA_RATE("2000"), 0, Content::kCamera},
    {"camera-like D1, CABAC IPPP 2 Mbit/s", 704, 576,
     "--profile main --bframes 0 " CAMERA_RATE("2000"), 0, Content::kCamera},
    {"camera-like 720p high, 2 B, 4 Mbit/s", 1280, 720,
     "--profile high --bframes 2 " CAMERA_RATE("4000"), 0, Content::kCamera},
    {"camera-like 1080p high IPPP 1 Mbit/s", 1920, 1080,
     "--profile high --bframes 0 " CAMERA_RATE("1000"), 0, Content::kCamera},
    {"camera-like 1080p high IPPP 4 Mbit/s", 1920, 1080,
     "--profile high --bframes 0 " CAMERA_RATE("4000"), 0, Content::kCamera},
    {"camera-like 1080p high IPPP 16 Mbit/s", 1920, 1080,
     "--profile high --bframes 0 " CAMERA_RATE("16000"), 0, Content::kCamera},
    {"camera-like 2160p high IPPP 12 Mbit/s", 3840, 2160,
     "--profile high --bframes 0 " CAMERA_RATE("12000"), 0, Content::kCamera},
    {"720p intra, baseline, QP 26", 1280, 720, "--profile baseline --keyint 1 --qp 26", 0,
     Content::kTestsrc2},
    {"720p main, CABAC IPPP", 1280, 720, "--profile main --bframes 0", 0, Content::kTestsrc2},
    {"1080p main, CABAC IPPP", 1920, 1080, "--profile main --bframes 0", 0, Content::kTestsrc2},
    {"720p high, CABAC with B pictures", 1280, 720, "--profile high --preset medium", 0,
     Content::kTestsrc2},
    {"1080p high, CABAC with B pictures", 1920, 1080, "--profile high --preset medium", 0,
     Content::kTestsrc2},
    // A camera's stream: 4CIF, CAVLC, four slices a picture, IPPP, a key
    // picture every two seconds at a camera's bit rate.
    {"4CIF camera, CAVLC, 4 slices", 704, 576, "--profile baseline --slices 4 " CAMERA_RATE("2048"),
     0, Content::kTestsrc2},
    {"1080p intra, high, QP 26", 1920, 1080, "--profile high --keyint 1 --qp 26", 0,
     Content::kTestsrc2},
    {"2160p high, CABAC with B pictures", 3840, 2160, "--profile high --preset medium", 100,
     Content::kTestsrc2},
};
#undef CAMERA_RATE

// The stream of the four at once: 1080p High with B pictures.
constexpr int kFourCase = 11;
static_assert(std::string_view(kCases[kFourCase].name) == "1080p high, CABAC with B pictures");

// The least CPU each decoder spends on a stream in a round, and the room
// the stream's length leaves for the machine running quicker in the rounds
// than when the length was chosen.
constexpr double kMinSeconds = 2.0;
constexpr double kLengthRoom = 1.6;

// Where ffmpeg's text filter finds its font (fonts-dejavu-core).
constexpr const char* kClockFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The lavfi graph of the camera-like pictures at w x h.
std::string CameraScene(int w, int h) {
    const auto even = [](int v) { return std::to_string(v & ~1); };
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    // The background: one picture of a fractal's edge, its colours muted,
    // under a fixed grain, held for every picture.
    std::string g = "mandelbrot=s=" + size +
                    ":rate=25:start_scale=0.02:end_scale=0.02:start_x=-0.7436:start_y=0.1318:"
                    "maxiter=300,format=yuv420p,hue=s=0.6,noise=alls=24:allf=u,trim=end_frame=1,"
                    "loop=loop=-1:size=1,setpts=N/25/TB[bg];";
    // The moving objects: a test pattern crossing the picture, a cellular
    // automaton going up and down while it sways.
    g += "testsrc2=s=" + even(w / 5) + "x" + even(h / 5) + ":rate=25[a];";
    g += "cellauto=s=" + even(w / 8) + "x" + even(h / 4) + ":rate=25:rule=110,format=yuv420p[b];";
    g += "[bg][a]overlay=x='mod(n*4\\,W+w)-w':y=H/2[ab];";
    g += "[ab][b]overlay=x='W*0.6+W*0.2*sin(n/40)':y='H*0.1+mod(n*2\\,H*0.6)',";
    // The clock, then the sensor's noise over everything.
    g += std::string("drawtext=fontfile=") + kClockFont +
         ":text='%{pts\\:gmtime\\:1700000000}':x=16:y=16:fontsize=" + std::to_string(h / 24) +
         ":fontcolor=white:borderw=2,noise=alls=8:allf=t,format=yuv420p";
    return g;
}

// A case's stream made in dir (as `stream`) with its cut (`cut`): its
// bytes and access units; empty units when a tool fails.
struct Made {
    std::vector<uint8_t> bytes;
    std::vector<h264dec::Span> units;
    int32_t max_ref = 16;  // num_ref_frames of its first sequence parameter set
};

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool written = f != nullptr && std::fwrite(data, 1, size, f) == size;
    return f != nullptr && std::fclose(f) == 0 && written;
}

Made MakeStream(const Case& c, int frames, const std::string& dir, const std::string& stream,
                const std::string& cut) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string x264 = std::string("x264 --quiet --no-progress --threads 4 ") + c.x264 +
                             " --demuxer raw --input-res " + size + " --fps 25 -o '" + stream +
                             "' ";
    Made m;
    bool made;
    if (c.content == Content::kCamera) {
        made = Run("ffmpeg -v error -filter_complex \"" + CameraScene(c.width, c.height) +
                   "\" -frames:v " + std::to_string(frames) + " -f rawvideo - </dev/null | " +
                   x264 + "- 2>/dev/null");
    } else {
        const std::string raw = dir + "/src.yuv";
        made = Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
                   std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo '" + raw + "'") &&
               Run(x264 + "'" + raw + "' 2>/dev/null");
        std::remove(raw.c_str());
    }
    if (!made) {
        std::fprintf(stderr,
                     "cannot make the stream (ffmpeg, x264 and fonts-dejavu-core needed)\n");
        return m;
    }
    m.bytes = ReadAll(stream);
    m.units = h264dec::SplitAccessUnits(m.bytes.data(), m.bytes.size());
    if (m.units.empty()) {
        std::fprintf(stderr, "%s: no access unit\n", c.name);
        return m;
    }
    for (const h264dec::Span& nal : h264dec::FindNalUnits(m.bytes.data(), m.bytes.size())) {
        if (h264dec::NalType(m.bytes.data(), nal) == 7) {
            const size_t header = nal.begin + (m.bytes[nal.begin + 2] == 1 ? 3 : 4);
            std::vector<uint8_t> sps(m.bytes.begin() + header, m.bytes.begin() + nal.end);
            AVC_SPS_DETAIL detail{};
            AVC_SPS_INFO info{0, 0, &detail};
            if (AVC_InterpretSPS(sps.data(), static_cast<int32_t>(sps.size()), &info) == AVC_OK) {
                m.max_ref = detail.nNumRefFrames;
            }
            break;
        }
    }
    // The cut: everything up to the end of the first access unit, parameter
    // sets included.
    if (!WriteFile(cut, m.bytes.data(), m.units[0].end)) {
        std::fprintf(stderr, "cannot write the cut\n");
        m.units.clear();
    }
    return m;
}

// The stream's bytes `times` over, with its access units.
Made Repeated(const Made& m, int times) {
    Made r;
    for (int i = 0; i < times; ++i) {
        const size_t at = r.bytes.size();
        r.bytes.insert(r.bytes.end(), m.bytes.begin(), m.bytes.end());
        for (const h264dec::Span& u : m.units) {
            r.units.push_back({u.begin + at, u.end + at});
        }
    }
    r.max_ref = m.max_ref;
    return r;
}

// CPU seconds of a shell command's processes; -1 when it fails.
double Process(const std::string& cmd) {
    const double start = ChildrenCpu();
    if (!Run(cmd)) {
        return -1;
    }
    return ChildrenCpu() - start;
}

// The command-line decoder writing the stream's pictures to `out`: the one
// of this build, or the one AVC_BENCH_H264DEC names.
std::string ToolCommand(const std::string& stream, const std::string& out) {
    const char* other = std::getenv("AVC_BENCH_H264DEC");
    const std::string tool = other != nullptr && *other != 0 ? other : AVC_BENCH_H264DEC;
    return "'" + tool + "' '" + stream + "' " + out;
}

// ffmpeg writing the stream's pictures as I420 to `out`.
std::string FfmpegRawCommand(const std::string& stream, const std::string& out) {
    return "ffmpeg -v error -y -threads 1 -filter_threads 1 -i '" + stream +
           "' -f rawvideo -pix_fmt yuv420p " + out + " </dev/null";
}

// The md5 of what a command writes to its standard output; empty on failure.
std::string Md5Of(const std::string& cmd) {
    FILE* p = popen(("(" + cmd + ") | md5sum").c_str(), "r");
    if (p == nullptr) {
        return "";
    }
    char line[128] = {};
    const bool read = std::fgets(line, sizeof(line), p) != nullptr;
    const int status = pclose(p);
    const std::string md5 = read ? std::string(line).substr(0, 32) : "";
    // md5sum of nothing: the command wrote no picture.
    return status == 0 && md5 != "d41d8cd98f00b204e9800998ecf8427e" ? md5 : "";
}

// The start-up-free times of the rounds: the decoders alone, then the
// command-line decoder and ffmpeg writing I420 as whole processes.
struct Times {
    std::vector<double> ours, ff, ff_c, tool, ff_raw;
};

// Makes the case's stream and its one-unit cut in dir, checks that h264dec
// and ffmpeg write the same pictures, and times the decoders alternately;
// false when a tool, a decode or the check fails.
bool RunCase(const Case& c, int frames, int rounds, const std::string& dir) {
    if (c.max_frames > 0) {
        frames = std::min(frames, c.max_frames);
    }
    const std::string once = dir + "/once.264";
    const std::string stream = dir + "/stream.264";
    const std::string cut = dir + "/cut.264";
    const Made made = MakeStream(c, frames, dir, once, cut);
    if (made.units.empty()) {
        return false;
    }
    const std::string ours_md5 = Md5Of(ToolCommand(once, "/dev/fd/3") + " 3>&1 >/dev/null");
    const std::string ff_md5 = Md5Of(FfmpegRawCommand(once, "-"));
    if (ours_md5.empty() || ours_md5 != ff_md5) {
        std::fprintf(stderr, "%s: h264dec wrote other pictures than ffmpeg (md5 %s, ffmpeg %s)\n",
                     c.name, ours_md5.c_str(), ff_md5.c_str());
        return false;
    }

    // As many copies as make the faster decoder spend kMinSeconds, with room.
    Ours ours(c.width, c.height, made.max_ref);
    int decoded = 0;
    const double o = ours.Decode(made.bytes, made.units, made.units.size(), &decoded);
    const double ff = Ffmpeg(once, "") - Ffmpeg(cut, "");
    if (o <= 0 || ff <= 0) {
        std::fprintf(stderr, "%s: decoding failed\n", c.name);
        return false;
    }
    const int times = static_cast<int>(std::ceil(kMinSeconds * kLengthRoom / std::min(o, ff)));
    const Made all = Repeated(made, times);
    if (!WriteFile(stream, all.bytes.data(), all.bytes.size())) {
        std::fprintf(stderr, "cannot write the stream\n");
        return false;
    }
    const int pictures = frames * times;
    const std::vector<uint8_t>& bytes = all.bytes;
    const std::vector<h264dec::Span>& units = all.units;

    const std::string quiet = " >/dev/null 2>&1";
    Times t;
    // Each side's start-up-free time in a round: the whole stream less its
    // cut, each timed right after the other.
    const auto ours_side = [&](std::vector<double>* out) {
        int decoded_cut = 0;
        const double o = ours.Decode(bytes, units, units.size(), &decoded);
        const double o1 = ours.Decode(bytes, units, 1, &decoded_cut);
        out->push_back(o > 0 && o1 >= 0 && decoded == pictures && decoded_cut == 1 ? o - o1 : -1);
    };
    const auto process_side = [](const std::string& whole, const std::string& first,
                                 std::vector<double>* out) {
        const double w = Process(whole);
        const double f = Process(first);
        out->push_back(w > 0 && f > 0 ? w - f : -1);
    };
    const auto ffmpeg_side = [&](const char* extra, std::vector<double>* out) {
        const double w = Ffmpeg(stream, extra);
        const double f = Ffmpeg(cut, extra);
        out->push_back(w > 0 && f > 0 ? w - f : -1);
    };
    // The sides compared with each other run next to each other (ffmpeg and
    // ours alone, ours alone and h264dec, h264dec and ffmpeg writing I420),
    // in the opposite order every other round, so that a change of the
    // machine's load during a round falls on both sides of a ratio alike.
    const std::function<void()> sides[] = {
        [&] { ffmpeg_side("", &t.ff); },
        [&] { ours_side(&t.ours); },
        [&] {
            process_side(ToolCommand(stream, "/dev/null") + quiet,
                         ToolCommand(cut, "/dev/null") + quiet, &t.tool);
        },
        [&] {
            process_side(FfmpegRawCommand(stream, "/dev/null"), FfmpegRawCommand(cut, "/dev/null"),
                         &t.ff_raw);
        },
        [&] { ffmpeg_side("-cpuflags 0", &t.ff_c); },
    };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            for (const auto& side : sides) side();
        } else {
            for (auto side = std::rbegin(sides); side != std::rend(sides); ++side) (*side)();
        }
        for (const std::vector<double>* v : {&t.ours, &t.ff, &t.ff_c, &t.tool, &t.ff_raw}) {
            if (v->back() <= 0) {
                std::fprintf(stderr, "%s: decoding failed (%d of %d frames)\n", c.name, decoded,
                             pictures);
                return false;
            }
        }
    }
    std::printf(
        "%s: %d frames %d times, %.1f MB (%.2f Mbit/s); start-up-free, %d rounds, min / median / "
        "max\n",
        c.name, frames, times, static_cast<double>(bytes.size()) / 1e6,
        static_cast<double>(made.bytes.size()) * 8 / (frames / 25.0) / 1e6, rounds);
    kReport.Line("ours:", t.ours, pictures - 1);
    kReport.Line("ffmpeg -threads 1:", t.ff, pictures - 1);
    kReport.Line("ffmpeg -threads 1 -cpuflags 0:", t.ff_c, pictures - 1);
    kReport.Ratio("time ratio ours / ffmpeg:", t.ours, t.ff);
    kReport.Ratio("ours / ffmpeg -cpuflags 0:", t.ours, t.ff_c);
    kReport.Line("h264dec, whole process:", t.tool, pictures - 1);
    kReport.Line("ffmpeg -f rawvideo:", t.ff_raw, pictures - 1);
    kReport.Ratio("h264dec / ffmpeg -f rawvideo:", t.tool, t.ff_raw);
    kReport.Ratio("h264dec / ours alone:", t.tool, t.ours);
    for (const std::vector<double>* v : {&t.ours, &t.ff, &t.ff_c, &t.tool, &t.ff_raw}) {
        if (SpreadOf(*v).min < kMinSeconds) {
            std::printf("  (a side took less than %.0f s in a round)\n", kMinSeconds);
            break;
        }
    }
    std::fflush(stdout);
    std::remove(stream.c_str());
    return true;
}

// CPU seconds of four ffmpeg processes started together on `stream`; -1
// on failure.
double FourFfmpeg(const std::string& stream) {
    const std::string one = "ffmpeg -v error -threads 1 -filter_threads 1 -i '" + stream +
                            "' -f null - || echo x >> '" + stream + ".failed'";
    const std::string failed = stream + ".failed";
    std::remove(failed.c_str());
    const double start = ChildrenCpu();
    Run("(" + one + ") & (" + one + ") & (" + one + ") & (" + one + ") & wait");
    const double t = ChildrenCpu() - start;
    FILE* f = std::fopen(failed.c_str(), "rb");
    if (f != nullptr) {
        std::fclose(f);
        return -1;
    }
    return t;
}

// Four decoders of ours, one per thread, each on the first `count` units:
// the sum of their CPU seconds; -1 when one fails.
double FourOurs(const Made& m, const Case& c, size_t count, int expect) {
    double cpu[4] = {0, 0, 0, 0};
    bool ok[4] = {false, false, false, false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            Ours ours(c.width, c.height, m.max_ref);
            int frames = 0;
            cpu[i] = ours.Decode(m.bytes, m.units, count, &frames);
            ok[i] = cpu[i] >= 0 && frames == expect;
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
        if (!ok[i]) {
            return -1;
        }
        sum += cpu[i];
    }
    return sum;
}

bool RunFour(int frames, int rounds, const std::string& dir) {
    const Case& c = kCases[kFourCase];
    const std::string stream = dir + "/four.264";
    const std::string cut = dir + "/four_cut.264";
    const Made made = MakeStream(c, frames, dir, stream, cut);
    if (made.units.empty()) {
        return false;
    }
    std::vector<double> ours;
    std::vector<double> ff;
    for (int round = 0; round < rounds; ++round) {
        const double o = FourOurs(made, c, made.units.size(), frames);
        const double o1 = FourOurs(made, c, 1, 1);
        const double f = FourFfmpeg(stream);
        const double f1 = FourFfmpeg(cut);
        if (o <= 0 || o1 < 0 || f <= 0 || f1 <= 0) {
            std::fprintf(stderr, "four streams: decoding failed\n");
            return false;
        }
        ours.push_back(o - o1);
        ff.push_back(f - f1);
    }
    // Seconds of video of each stream after its first picture.
    const double video = (frames - 1) / 25.0;
    for (double& v : ours) {
        v /= video;
    }
    for (double& v : ff) {
        v /= video;
    }
    const Spread so = SpreadOf(ours);
    const Spread sf = SpreadOf(ff);
    std::printf(
        "four %s streams at once, %d frames each; CPU s per s of video, start-up-free, %d "
        "rounds, min / median / max\n",
        c.name, frames, rounds);
    std::printf("  %-30s %.2f / %.2f / %.2f\n", "ours, four threads:", so.min, so.median, so.max);
    std::printf("  %-30s %.2f / %.2f / %.2f\n", "ffmpeg -threads 1, four:", sf.min, sf.median,
                sf.max);
    kReport.Ratio("ratio ours / ffmpeg:", ours, ff);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 250;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    char dir[] = "/tmp/avc_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string only = argc > 3 ? argv[3] : "camera-like";
    bool ok = true;
    for (const Case& c : kCases) {
        if (only == "all" || std::string(c.name).find(only) != std::string::npos) {
            ok = RunCase(c, frames, rounds, dir) && ok;
        }
    }
    if (only == "all" || only == "four") {
        ok = RunFour(frames, rounds, dir) && ok;
    }
    Run(std::string("rm -rf '") + dir + "'");
    return ok ? 0 : 1;
}
