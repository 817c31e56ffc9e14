// Writes the seed inputs of the player's fuzz targets into player/fuzz/seeds:
// small streams of every container and codec the splitters read, made with
// the stream writers from x264 and ffmpeg output. Run by hand; the seeds are
// kept in the tree.
//   make_fuzz_seeds SEED_DIR
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <streamwriters/StreamWriters.h>

using streamwriters::Bytes;

namespace {

// Returns the file's raw bytes. A path that can't be opened gives an empty result and no error, so
// main checks the exit status of the generating command before it reads.
Bytes Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Replaces the file at path. An ofstream creates no directories, so main makes the target folders
// before the first call.
void Write(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Access units of an Annex B stream, cut at every access unit delimiter-less
// picture start: a new unit begins at each SPS or slice with first_mb 0.
std::vector<Bytes> Units(const Bytes& es) {
    std::vector<size_t> starts;
    // The bound keeps es[i + 4] readable, since the slice test looks one byte past the NAL header
    // at i + 3.
    for (size_t i = 0; i + 4 < es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            const uint8_t type = es[i + 3] & 0x1F;
            // A zero before 00 00 01 belongs to a four-byte start code, so the unit begins at that
            // zero.
            const size_t sc = (i > 0 && es[i - 1] == 0) ? i - 1 : i;
            // first_mb_in_slice is an Exp-Golomb number, and 0 is coded as a single 1 bit. The top
            // bit of the byte after the NAL header is therefore set when a slice (type 1 or 5)
            // opens a picture.
            const bool first = (type == 1 || type == 5) && (es[i + 4] & 0x80) != 0;
            if (type == 7 || (first && (starts.empty() || (es[starts.back() + 3] & 0x1F) != 7 ||
                                        sc > starts.back() + 64)))
                starts.push_back(sc);
        }
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit runs up to the next start, the last one to the end of the stream. Bytes ahead of
        // the first start land in no unit.
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
        units.emplace_back(es.begin() + static_cast<ptrdiff_t>(starts[k]),
                           es.begin() + static_cast<ptrdiff_t>(end));
    }
    return units;
}

Bytes With(std::initializer_list<uint8_t> head, const Bytes& rest) {
    Bytes b(head);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEED_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string tmp = dir + "/.work";
    const std::string make =
        "mkdir -p '" + tmp + "' && cd '" + tmp +
        "' && ffmpeg -v error -y -f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 6 "
        "-pix_fmt yuv420p -f yuv4mpegpipe in.y4m && x264 --quiet --bframes 1 --keyint 3 "
        "-o v.264 in.y4m && ffmpeg -v error -y -i in.y4m -c:v mpeg4 -bf 1 -f m4v v.m4v";
    if (std::system(make.c_str()) != 0) return 1;
    // Both results are read into memory here, because the work directory is deleted right after.
    const std::vector<Bytes> h264 = Units(Read(tmp + "/v.264"));
    const Bytes m4v = Read(tmp + "/v.m4v");
    std::system(("rm -rf '" + tmp + "'").c_str());
    for (const char* sub : {"mpeg2_demux", "zan_splitter", "mpeg2_splitter", "codec_info",
                            "media_header", "rtp_demux", "rtp_splitter"})
        std::system(("mkdir -p '" + dir + "/" + sub + "'").c_str());

    // Codec parameter parser: codec index byte (0 private, 1 MPEG-4, 3 H.264), then a frame.
    for (size_t i = 0; i < h264.size() && i < 3; ++i)
        Write(dir + "/codec_info/h264_" + std::to_string(i), With({3}, h264[i]));
    Write(dir + "/codec_info/mpeg4",
          With({1}, Bytes(m4v.begin(), m4v.begin() + std::min<size_t>(m4v.size(), 600))));
    Write(dir + "/codec_info/private",
          Bytes{0, 0x04, 0x10, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15, 2, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4});

    // Media headers of both forms.
    Write(dir + "/media_header/info", streamwriters::MediaInfoHeader(3, 0x100, 0x7111));
    Write(dir + "/media_header/file", streamwriters::FileHeader("4MZX", 0x20040309, 0x1002, 0x1002,
                                                                16, 8000, 0x1003, 0x1012, 1));

    // MPEG-2: program and transport streams with every private descriptor.
    const uint8_t info41[16] = {'s', 'e', 'e', 'd'};
    Bytes program = streamwriters::Descriptor40(2024, 2, 29, 23, 59, 59, 900, 1);
    const Bytes d41 = streamwriters::Descriptor41(info41);
    program.insert(program.end(), d41.begin(), d41.end());
    Bytes video = streamwriters::Descriptor42(96, 64, false, 1, 3600);
    const Bytes d44 = streamwriters::Descriptor44(1, 2, 3, 4);
    video.insert(video.end(), d44.begin(), d44.end());
    // The position in this list is the stream argument of Pes: 0 is the video, 1 the sound. Pmt
    // also names the PID of entry 0 as the clock PID, so the video has to stay first.
    const std::vector<streamwriters::MuxStream> streams = {
        {0x1B, 0xE0, 0x101, video},
        {0x90, 0xC0, 0x102, streamwriters::Descriptor43(1, 8000, 64000)}};
    streamwriters::PsMuxer ps(streams, program);
    streamwriters::TsMuxer ts(streams, program);
    // The PAT leads to the PMT and the PMT to the media PIDs, so both go in ahead of the first PES
    // packet.
    ts.Pat();
    ts.Pmt();
    ps.Map();
    for (size_t i = 0; i < h264.size(); ++i) {
        streamwriters::PesOptions opt;
        // One unit lasts 3600 ticks of the 90 kHz clock, or 40 ms, the same period Descriptor42
        // gets above. Unit 2 is stamped 90000 + 7200 = 97200.
        opt.pts = 90000 + 3600 * i;
        opt.frameFlags = 1;
        // Unit 2 is marked as scrambled in its PES header, but its payload is written as it
        // stands; the muxers don't encrypt.
        opt.scrambling = i == 2 ? 1 : 0;
        ps.Pack(90000 + 3600 * i, static_cast<uint32_t>(i));
        ps.Pes(0, h264[i], opt);
        ts.Pes(0, h264[i], opt, 90000 + 3600 * i);
        const Bytes sound(160, static_cast<uint8_t>(0xD5 + i));
        ps.Pes(1, sound, opt);
        ts.Pes(1, sound, opt);
    }
    ps.End();
    Write(dir + "/mpeg2_demux/ps", With({0}, ps.Out()));
    Write(dir + "/mpeg2_demux/ts_callback", With({3}, ts.Out()));
    const Bytes script = {0, 0, 1, 0, 2, 0, 3, 0};
    // Seed layout: the mode byte, a 3, the eight script bytes, a 40-byte header, then the stream.
    // The header begins at offset 10 and the stream at 50; both header writers pad to 40 bytes,
    // which keeps these offsets fixed.
    auto splitterSeed = [&](uint8_t mode, const Bytes& header, const Bytes& stream) {
        Bytes b = {mode, 3};
        b.insert(b.end(), script.begin(), script.end());
        b.insert(b.end(), header.begin(), header.end());
        b.insert(b.end(), stream.begin(), stream.end());
        return b;
    };
    Write(dir + "/mpeg2_splitter/ps",
          splitterSeed(2, streamwriters::MediaInfoHeader(2, 0x100, 0x7111), ps.Out()));
    Write(dir + "/mpeg2_splitter/ts",
          splitterSeed(3, streamwriters::MediaInfoHeader(3, 0x100, 0x7111), ts.Out()));

    // Own stream format: H.264 groups, an encrypted group, audio groups.
    static const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Bytes own;
    for (size_t i = 0; i < h264.size(); ++i) {
        streamwriters::OwnGroup g;
        g.groupType = i % 3 == 0 ? 0x1001 : 0x1003;
        g.frameNumber = static_cast<uint32_t>(i);
        g.ticks = static_cast<uint32_t>(i * 3);
        g.detail = streamwriters::DetailWord(500, 8);
        g.packedDate = streamwriters::PackDate(2024, 12, 31, 23, 59, 59);
        g.blocks.push_back({static_cast<uint16_t>(i % 3 == 0 ? 0x1003 : 0x1004),
                            i == 4 ? 0x100u : 0u, h264[i], 7});
        streamwriters::AppendGroup(&own, g, kKey);
        streamwriters::OwnGroup a;
        a.groupType = 0x1006;
        a.ticks = static_cast<uint32_t>(i * 3);
        // Each audio group holds a clear block and one with flag 0x100, which AppendGroup
        // encrypts. 320 bytes are 20 whole AES blocks, so the second payload is encrypted to its
        // end.
        a.blocks.push_back({0x1001, 0, Bytes(320, 0x55), 0});
        a.blocks.push_back({0x1001, 0x100, Bytes(320, 0xD5), 0});
        streamwriters::AppendGroup(&own, a, kKey);
    }
    Write(dir + "/zan_splitter/h264",
          splitterSeed(2, streamwriters::MediaInfoHeader(1, 1, 0x7111), own));
    // RTP: GStreamer's payloaders (2-byte lengths, as the targets read them)
    // behind a packet of the private descriptors.
    Bytes descriptors = program;
    descriptors.insert(descriptors.end(), video.begin(), video.end());
    const Bytes d43 = streamwriters::Descriptor43(1, 8000, 64000);
    descriptors.insert(descriptors.end(), d43.begin(), d43.end());
    // A bare RTP packet: 0x90 is version 2 with the extension bit, 0x70 is payload type 112, and
    // the extension length counts 32-bit words. The descriptors take 36 + 28 + 12 = 76 bytes, so
    // the length is 19. Their total must stay a multiple of four and the word count below 256.
    Bytes rtp112 = {0x90, 0x70, 0, 1, 0,    0,    0, 0,
                    0,    0,    0, 1, 0xAB, 0xAC, 0, static_cast<uint8_t>(descriptors.size() / 4)};
    rtp112.insert(rtp112.end(), descriptors.begin(), descriptors.end());
    // 16 header bytes and 76 of descriptors make 92, so the big-endian length is 00 5C.
    // rtpstreampay puts the same kind of length before its packets, so the parts can simply be
    // joined.
    Bytes rtp = {static_cast<uint8_t>(rtp112.size() >> 8), static_cast<uint8_t>(rtp112.size())};
    rtp.insert(rtp.end(), rtp112.begin(), rtp112.end());
    // The work directory was removed after the first command, so it is made again. The && chain
    // lets one failing pipeline fail the whole command.
    const std::string gst =
        "mkdir -p '" + tmp + "' && cd '" + tmp +
        "' && gst-launch-1.0 -q videotestsrc num-buffers=4 ! video/x-raw,width=96,height=64 ! "
        "x264enc bframes=1 key-int-max=3 ! video/x-h264,profile=main ! rtph264pay mtu=120 "
        "config-interval=1 ! rtpstreampay ! filesink location=v.rtp && gst-launch-1.0 -q "
        "audiotestsrc num-buffers=3 samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1 ! "
        "alawenc ! rtppcmapay ! rtpstreampay ! filesink location=a.rtp && gst-launch-1.0 -q "
        "videotestsrc num-buffers=2 ! video/x-raw,width=32,height=16,format=I420 ! jpegenc ! "
        "rtpjpegpay "
        "mtu=300 ! rtpstreampay ! filesink location=j.rtp";
    if (std::system(gst.c_str()) != 0) return 1;
    Bytes rtpH264 = rtp;
    // The descriptor packet comes first, then the video packets, then the audio packets; they
    // aren't interleaved by time.
    for (const char* part : {"/v.rtp", "/a.rtp"}) {
        const Bytes b = Read(tmp + part);
        rtpH264.insert(rtpH264.end(), b.begin(), b.end());
    }
    const Bytes rtpJpeg = Read(tmp + "/j.rtp");
    std::system(("rm -rf '" + tmp + "'").c_str());
    Write(dir + "/rtp_demux/h264", With({0x80 | (4 << 3) | 0}, rtpH264));
    Write(dir + "/rtp_demux/jpeg", With({2}, rtpJpeg));
    Bytes header44 = streamwriters::MediaInfoHeader(4, 0x100, 0x7111);
    Write(dir + "/rtp_splitter/h264", splitterSeed(4, header44, rtpH264));
    Write(dir + "/rtp_splitter/jpeg",
          splitterSeed(0, streamwriters::MediaInfoHeader(4, 4, 0), rtpJpeg));
    // Holds the same groups as the h264 seed, but behind the file header in place of the media
    // info header.
    Write(dir + "/zan_splitter/file_form",
          splitterSeed(0,
                       streamwriters::FileHeader("4MZX", 0x20050101, 0x1001, 0x1002, 16, 8000,
                                                 0x1003, 0x1012, 1),
                       own));
    return 0;
}
