// Demux-and-split throughput of the MPEG-2 splitter against ffmpeg reading
// the same file (`ffmpeg -i f -c copy -f null -`), and of the RTP splitter
// against GStreamer depayloading the same packets (`rtpstreamdepay !
// rtph264depay ! fakesink`): CPU time per file, best of three runs each, as a
// ratio of throughputs (ours / the peer's).
//   splitter_throughput_bench [SECONDS]   default 60 s of 720p H.264 (and MP2)
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <testsupport/MediaPeers.h>

#include <mp/MP_ModuleInterface.h>
#include <streamwriters/StreamWriters.h>

namespace {

// CPU time of all threads of this process, so work a splitter does on another thread would count
// too. The peers run as child processes and are not in this clock; ChildrenCpu covers them.
double CpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Cumulative user and system time of child processes that have ended and been waited for, their
// own waited-for children included. A running child adds nothing, so a reading makes sense only
// after the command has finished.
double ChildrenCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Takes every unit and touches nothing: the cost measured is the splitter's.
class CNullModule : public mp::IModule {
public:
    // Apart from DoOutput the interface is stubbed: no pins to hand out, and plain success for the
    // rest.
    mp::CBaseInput* GetInput(uint32_t) override { return nullptr; }
    mp::CBaseOutput* GetOutput(uint32_t) override { return nullptr; }
    MP_RESULT RenderOutput(mp::CBaseOutput*) override { return MP_OK; }
    MP_RESULT ConnectPin(uint32_t, uint16_t) override { return MP_OK; }
    MP_RESULT DoOutput(uint32_t port, const uint8_t*, uint32_t length, void*) override {
        // The lowest bit of the port picks the counter, which keeps the index inside the array;
        // main prints slot 0 as video units and slot 1 as audio frames.
        units[port & 1] += 1;
        bytes += length;
        return MP_OK;
    }
    MP_RESULT SetNextModule(mp::IModule*) override { return MP_OK; }
    uint64_t units[2] = {};
    uint64_t bytes = 0;
};

// The stream source's way: 64 KiB blocks into a 2 MiB buffer, every read
// step offering all unread bytes in place, compacting only when needed.
double SplitOnce(uint32_t format, const peers::Bytes& header, const peers::Bytes& file,
                 CNullModule* sink) {
    // The built-in splitter of the format, as the player makes it.
    const std::unique_ptr<mp::ISplitter> made(
        mp::GetPlayerModuleFactories().pfnMakeSplitter(sink, 0, format));
    if (made == nullptr) return -1;
    mp::ISplitter& splitter = *made;
    std::vector<uint8_t> buffer(0x200000);
    // The clock starts after the splitter is made and the buffer is allocated and zeroed, so
    // neither setup cost is counted.
    const double t0 = CpuNow();
    uint32_t remain = 0;
    (void)splitter.SplitData(header.data(), static_cast<uint32_t>(header.size()), &remain);
    size_t read = 0;
    size_t write = 0;
    size_t fed = 0;
    // The header, already offered by itself above, also becomes the first unread bytes of the
    // buffer, ahead of the file's data.
    std::copy(header.begin(), header.end(), buffer.begin());
    write = header.size();
    for (;;) {
        // Unread bytes are those from read to write; room counts everything else, including the
        // consumed space in front of read. A block that fits in room therefore always fits once
        // the unread bytes are moved to the front.
        const size_t room = buffer.size() - (write - read);
        if (fed < file.size() && room >= 65536) {
            const size_t n = std::min<size_t>(65536, file.size() - fed);
            // With read at 1,000,000 and write at 2,050,000, room is 1,047,152, yet 65,536 more
            // bytes would pass the end at 2,097,152. The 1,050,000 unread bytes move down first.
            // This branch implies read > 0, so the forward copy goes to a lower address and may
            // overlap its source.
            if (write + n > buffer.size()) {
                std::copy(buffer.begin() + static_cast<ptrdiff_t>(read),
                          buffer.begin() + static_cast<ptrdiff_t>(write), buffer.begin());
                write -= read;
                read = 0;
            }
            std::copy(file.begin() + static_cast<ptrdiff_t>(fed),
                      file.begin() + static_cast<ptrdiff_t>(fed + n),
                      buffer.begin() + static_cast<ptrdiff_t>(write));
            write += n;
            fed += n;
        }
        const uint32_t n = static_cast<uint32_t>(write - read);
        // Preset to "nothing consumed", which is also the right figure when the buffer is empty
        // and SplitData isn't called.
        remain = n;
        const MP_RESULT rc =
            n == 0 ? MP_E_NEEDMORE : splitter.SplitData(buffer.data() + read, n, &remain);
        // Only what the splitter consumed is passed over; the remaining bytes are offered again,
        // in place, with the next block behind them.
        read += n - remain;
        // Asking for more is not enough to stop: the call must also have consumed nothing and the
        // file must be used up. An incomplete unit left at the end stays in the buffer.
        if (rc == MP_E_NEEDMORE && n == remain && fed >= file.size()) break;
    }
    return CpuNow() - t0;
}

// CPU seconds of one run of the command, the shell that starts it included. std::system waits for
// the shell, so its usage is in the second reading. A failed command gives -1, which main leaves
// out.
double PeerOnce(const std::string& cmd) {
    const double before = ChildrenCpu();
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) return -1;
    return ChildrenCpu() - before;
}

// The RTP packets of an rtpstreampay file (2-byte big-endian lengths) as the
// stream source stores them (u32 little-endian lengths).
peers::Bytes SourceBlocks(const peers::Bytes& stream) {
    peers::Bytes out;
    for (size_t at = 0; at + 2 <= stream.size();) {
        // The length is cut to the bytes left, so a truncated last packet is kept short instead of
        // read past the end. A single stray byte at the end is dropped by the loop condition.
        const size_t n =
            std::min<size_t>((stream[at] << 8) | stream[at + 1], stream.size() - at - 2);
        // Low byte first: a 1400-byte packet, stored as 05 78 in the file, gets the prefix 78 05
        // 00 00.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
        out.insert(out.end(), stream.begin() + static_cast<ptrdiff_t>(at + 2),
                   stream.begin() + static_cast<ptrdiff_t>(at + 2 + n));
        at += 2 + n;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    peers::TempDir dir;
    const std::string mkv = dir.Path("v.mkv");
    const std::string mp2 = dir.Path("a.mp2");
    // 25 frames a second, matching the source's rate: 60 seconds give 1500 frames, as long as the
    // audio clip.
    const std::string frames = std::to_string(seconds * 25);
    if (!peers::Run(
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v " + frames +
            " -pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --preset veryfast --bitrate 4000 "
            "--demuxer y4m -o '" +
            mkv + "' -") ||
        !peers::Run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
                    std::to_string(seconds) + " -c:a mp2 -b:a 128k '" + mp2 + "'")) {
        std::fprintf(stderr, "could not make the media\n");
        return 1;
    }
    // One row of the comparison: command makes the file at path, and format selects the splitter
    // and goes into the media header.
    struct Container {
        const char* name;
        uint32_t format;
        std::string path;
        std::string command;
        std::string peer;  // reads the same file
        const char* peerName;
    };
    auto ffmpeg = [](const std::string& path) {
        return "ffmpeg -v error -nostdin -i '" + path + "' -c copy -f null -";
    };
    const Container containers[] = {
        {"transport stream (ffmpeg)", 3, dir.Path("f.ts"),
         "ffmpeg -v error -y -i '" + mkv + "' -i '" + mp2 + "' -c copy -f mpegts '" +
             dir.Path("f.ts") + "'",
         ffmpeg(dir.Path("f.ts")), "ffmpeg -c copy"},
        {"program stream (GStreamer)", 2, dir.Path("f.ps"),
         "gst-launch-1.0 -q mpegpsmux name=mux ! filesink location='" + dir.Path("f.ps") +
             "' filesrc location='" + mkv +
             "' ! matroskademux ! h264parse ! mux. filesrc location='" + mp2 +
             "' ! mpegaudioparse ! mux.",
         ffmpeg(dir.Path("f.ps")), "ffmpeg -c copy"},
        {"RTP H.264 (GStreamer's rtph264pay)", 4, dir.Path("f.rtp"),
         "gst-launch-1.0 -q filesrc location='" + mkv +
             "' ! matroskademux ! h264parse ! rtph264pay mtu=1400 config-interval=1 ! "
             "rtpstreampay ! filesink location='" +
             dir.Path("f.rtp") + "'",
         "gst-launch-1.0 -q filesrc location='" + dir.Path("f.rtp") +
             "' ! application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H264 ! "
             "rtpstreamdepay ! rtph264depay ! fakesink",
         "GStreamer depayloader"},
    };
    // The demuxer prints what it skips; the measurement keeps it quiet.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    int status = 0;
    for (const Container& c : containers) {
        if (!peers::Run(c.command)) {
            std::fprintf(stderr, "%s: could not be made\n", c.name);
            status = 1;
            // A container that can't be made is skipped and turns the exit status to 1; the others
            // are still measured.
            continue;
        }
        const bool rtp = c.format == MP_SYSTEM_RTP;
        const peers::Bytes read = peers::ReadFile(c.path);
        // Conversion happens before any timing, so rewriting the length prefixes costs the
        // splitter nothing.
        const peers::Bytes file = rtp ? SourceBlocks(read) : read;
        const peers::Bytes info = streamwriters::MediaInfoHeader(static_cast<uint16_t>(c.format),
                                                                 0x100, rtp ? 0 : 0x2000);
        // The stream source hands the RTP splitter the header with its length word.
        peers::Bytes header = rtp ? peers::Bytes{40, 0, 0, 0} : peers::Bytes{};
        // The hand-written length word must stay in step with the size of info.
        header.insert(header.end(), info.begin(), info.end());
        double ours = 1e9;
        double theirs = 1e9;
        CNullModule last;
        for (int run = 0; run < 3; ++run) {
            // A fresh sink for each run, so the printed counts are those of one pass and not the
            // sum of three.
            CNullModule sink;
            ours = std::min(ours, SplitOnce(c.format, header, file, &sink));
            last = sink;
            const double t = PeerOnce(c.peer);
            if (t > 0) theirs = std::min(theirs, t);
        }
        // Taken from the file on disk, not the converted blocks, so both throughputs divide the
        // same size.
        const double mb = static_cast<double>(read.size()) / 1e6;
        // Results go to stderr because stdout now leads to /dev/null. The size cancels out of the
        // ratio: 0.05 s for the splitter against 0.20 s for the peer prints 4.00x, and above 1 the
        // splitter is faster.
        std::fprintf(stderr,
                     "%s: %.1f MB, %llu video units, %llu audio frames\n"
                     "  splitter %.3f s CPU (%.0f MB/s), %s %.3f s CPU (%.0f MB/s): "
                     "ratio %.2fx\n",
                     c.name, mb, static_cast<unsigned long long>(last.units[0]),
                     static_cast<unsigned long long>(last.units[1]), ours, mb / ours, c.peerName,
                     theirs, mb / theirs, theirs / ours);
    }
    return status;
}
