// CPU time of the audio codecs, one thread, side by side with peers in one
// run, printed with their ratios:
//  - MPEG audio Layer II: our wrapper (one frame per call, as the player
//    feeds it) against plain libmad (one buffer, decode, synthesis, the same
//    dithered conversion of channel 0) and ffmpeg's "mp2" decoder;
//  - G.722.1 at 16000 bit/s: our decoder against ffmpeg's "siren" decoder on
//    the same frames, and our encode plus decode against real time.
//
//   audio_codecs_bench [seconds of audio, default 120] [runs, default 3]
// Needs ffmpeg and sox on PATH to make the input.
#include <mad.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <codecs/g722_codec.h>
#include <codecs/mpaud_decoder.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Counts only time the calling thread spends on a processor, so waiting and other processes are
// left out. Work a codec gave to another thread would be missed too, so the codecs must run on the
// caller's thread.
double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::atomic<int64_t> g_sink{0};  // keeps results alive

// Memory for one codec instance, which the caller supplies and the codec works in; it must outlive
// every call on the handle. aligned_alloc wants a size that is a multiple of the alignment, so the
// size is rounded up: 100 bytes at alignment 64 become 128. The alignment must not be zero.
struct Block {
    explicit Block(const CODEC_MEM_INFO& info)
        : base(std::aligned_alloc(info.alignment, (info.size + info.alignment - 1) /
                                                      info.alignment * info.alignment)) {}
    ~Block() { std::free(base); }
    void* base;
};

// Frame boundaries of a Layer II stream, from its headers.
std::vector<std::pair<size_t, size_t>> Frames(const Bytes& s) {
    std::vector<std::pair<size_t, size_t>> frames;
    // Hops from header to header without searching for a sync word, so the stream must begin on a
    // frame. At 192 kbit/s and 48 kHz a frame is 576 bytes, giving positions 0, 576, 1152. A
    // header that is refused, or a length that would not move forward, ends the list.
    for (size_t pos = 0; pos + 4 <= s.size();) {
        MPAUDDEC_PARAM p{};
        if (MPAUDDEC_GetParam(&p, &s[pos], 4) != 1 || p.frame_bytes <= 0) break;
        frames.emplace_back(pos, static_cast<size_t>(p.frame_bytes));
        pos += static_cast<size_t>(p.frame_bytes);
    }
    return frames;
}

// Memory query, allocation and creation come before the clock starts, so the result is decoding
// alone. The frame list is made beforehand by Frames and its cost is not counted either.
double RunWrapper(const Bytes& s, const std::vector<std::pair<size_t, size_t>>& frames) {
    MPAUDDEC_PARAM p{};
    MPAUDDEC_GetParam(&p, s.data(), static_cast<int32_t>(s.size()));
    CODEC_MEM_INFO mem{};
    MPAUDDEC_GetMemSize(&p, &mem);
    Block block(mem);
    mem.base = block.base;
    void* h = nullptr;
    MPAUDDEC_Create(&p, &mem, &h);
    // One channel of a Layer II frame: 1152 samples of 16 bits.
    uint8_t pcm[2304];
    const double t0 = CpuSeconds();
    for (const auto& [pos, len] : frames) {
        MPAUDDEC_PROC_PARAM pp{const_cast<uint8_t*>(&s[pos]), static_cast<int32_t>(len), pcm, 0};
        if (MPAUDDEC_Decode(h, &pp) == 1) g_sink.fetch_add(pcm[100], std::memory_order_relaxed);
    }
    return CpuSeconds() - t0;
}

double RunLibmad(const Bytes& s) {
    // Static because these structures are large for a stack; they are initialised again on each
    // call, so no state passes from one run to the next.
    static mad_stream stream;
    static mad_frame frame;
    static mad_synth synth;
    Bytes buf(s);
    // libmad reads a little past the last frame and will not decode it without these zero guard
    // bytes after the data.
    buf.resize(s.size() + MAD_BUFFER_GUARD, 0);
    mad_stream_init(&stream);
    mad_frame_init(&frame);
    mad_synth_init(&synth);
    int16_t pcm[1152];
    const double t0 = CpuSeconds();
    mad_stream_buffer(&stream, buf.data(), buf.size());
    for (;;) {
        if (mad_frame_decode(&frame, &stream) != 0) {
            // A recoverable error costs one frame and decoding goes on. The whole stream was
            // handed over at once, so running out of data is not recoverable and is the normal way
            // out of the loop.
            if (MAD_RECOVERABLE(stream.error)) continue;
            break;
        }
        mad_synth_frame(&synth, &frame);
        uint32_t d = 0xA8B9FF7Eu;
        for (unsigned i = 0; i < synth.pcm.length; i++) {
            const uint32_t n = d * 1664525u + 1013904223u;
            // libmad's samples have 28 fraction bits and the result keeps 15, so 13 go: 4096 is
            // half a step for rounding. The dither is the difference of two successive random
            // values, less than one step either way. The sum starts as a 64-bit signed value, so a
            // negative difference does not wrap and loud samples cannot overflow before the clamp.
            int64_t v = int64_t{synth.pcm.samples[0][i]} + 4096 + (n & 0x1FFF) - (d & 0x1FFF);
            d = n;
            // The limits are the 16-bit range before the shift: -0x10000000 >> 13 is -32768 and
            // 0x0FFFE000 >> 13 is 32767.
            v = std::clamp<int64_t>(v, -0x10000000LL, 0x0FFFE000LL);
            pcm[i] = static_cast<int16_t>(v >> 13);
        }
        g_sink.fetch_add(pcm[100], std::memory_order_relaxed);
    }
    const double t = CpuSeconds() - t0;
    mad_synth_finish(&synth);
    mad_frame_finish(&frame);
    mad_stream_finish(&stream);
    return t;
}

// Decodes packets with a libavcodec decoder; returns CPU seconds.
double RunAvcodec(const char* name, const std::vector<Bytes>& packets, int rate, int bit_rate,
                  int block_align, int* errors) {
    const AVCodec* codec = avcodec_find_decoder_by_name(name);
    // A negative time means that this libavcodec lacks the decoder or could not open it.
    if (codec == nullptr) return -1;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // The packets come without a container to describe them, so the stream's parameters are set by
    // hand, before the decoder is opened.
    ctx->sample_rate = rate;
    ctx->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    ctx->bit_rate = bit_rate;
    ctx->block_align = block_align;
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) != 0) return -1;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    *errors = 0;
    const double t0 = CpuSeconds();
    for (const Bytes& b : packets) {
        // The packet's own buffer has the padding that libavcodec's readers need after the data,
        // which the vectors lack. This allocation and copy fall inside the measured time.
        av_new_packet(pkt, static_cast<int>(b.size()));
        std::memcpy(pkt->data, b.data(), b.size());
        if (avcodec_send_packet(ctx, pkt) < 0) ++*errors;
        // Takes out every finished frame before the next packet is sent; a decoder with output
        // still waiting may refuse input, and that would be counted as an error.
        while (avcodec_receive_frame(ctx, fr) == 0)
            g_sink.fetch_add(fr->nb_samples, std::memory_order_relaxed);
        av_packet_unref(pkt);
    }
    const double t = CpuSeconds() - t0;
    av_frame_free(&fr);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return t;
}

struct G722Times {
    double encode = 0;
    double decode = 0;
};

// Encodes all the sound first and then decodes it, so that each half is timed alone; the coded
// bytes are left in `coded` for the siren comparison.
G722Times RunG722(const Bytes& pcm, Bytes* coded) {
    CODEC_MEM_INFO em{};
    CODEC_MEM_INFO dm{};
    G722ENC_GetMemSize(nullptr, &em);
    G722DEC_GetMemSize(nullptr, &dm);
    Block eb(em);
    Block db(dm);
    em.base = eb.base;
    dm.base = db.base;
    G722_CREATE_PARAM param{16000};
    void* enc = nullptr;
    void* dec = nullptr;
    G722ENC_Create(&param, &em, &enc);
    G722DEC_Create(&param, &dm, &dec);
    coded->clear();
    uint8_t out[1280];
    G722Times t;
    double t0 = CpuSeconds();
    // 1280 bytes are 640 samples, 40 ms at 16 kHz, which at 16000 bit/s make 80 coded bytes, the
    // step of the decoding loop below. A shorter tail is dropped.
    for (size_t pos = 0; pos + 1280 <= pcm.size(); pos += 1280) {
        G722_PROC_PARAM p{const_cast<uint8_t*>(&pcm[pos]), 1280, out, 0};
        G722ENC_Encode(enc, &p);
        coded->insert(coded->end(), out, out + p.output_length);
    }
    t.encode = CpuSeconds() - t0;
    t0 = CpuSeconds();
    for (size_t pos = 0; pos + 80 <= coded->size(); pos += 80) {
        G722_PROC_PARAM p{&(*coded)[pos], 80, out, 0};
        G722DEC_Decode(dec, &p);
        g_sink.fetch_add(out[7], std::memory_order_relaxed);
    }
    t.decode = CpuSeconds() - t0;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char dir[] = "/tmp/audio_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    const std::string d = dir;
    const std::string secs = std::to_string(seconds);
    const std::string mk_mp2 =
        "ffmpeg -v error -y -f lavfi -i \"sine=frequency=440:duration=" + secs +
        ":sample_rate=48000\" -af \"aeval=val(0)+0.3*sin(2*PI*2500*t)\" "
        "-ac 2 -c:a mp2 -b:a 192k -f mp2 " +
        d + "/s.mp2";
    // Headerless 16-bit mono at 16 kHz, the layout RunG722 cuts into blocks: a sweep from 50 to
    // 7800 Hz mixed with a steady 300 Hz tone.
    const std::string mk_pcm = "sox -R -n -r 16000 -b 16 -e signed -c 1 -t raw " + d +
                               "/s.raw synth " + secs + " sine 50-7800 sine 300 remix 1,2 vol 0.6";
    if (std::system(mk_mp2.c_str()) != 0 || std::system(mk_pcm.c_str()) != 0) {
        std::fprintf(stderr, "could not make the input (ffmpeg, sox)\n");
        return 1;
    }
    const Bytes mp2 = ReadFile(d + "/s.mp2");
    const Bytes pcm = ReadFile(d + "/s.raw");
    // Both inputs are in memory by now, so no timed part touches the disk.
    std::system(("rm -rf " + d).c_str());
    const auto frames = Frames(mp2);
    std::vector<Bytes> mp2_packets;
    for (const auto& [pos, len] : frames) {
        mp2_packets.emplace_back(mp2.begin() + static_cast<ptrdiff_t>(pos),
                                 mp2.begin() + static_cast<ptrdiff_t>(pos + len));
    }

    // The lowest time of the runs is kept, since disturbance from the machine mostly adds time.
    // The large start value gives way to the first result.
    double wrapper = 1e9, libmad = 1e9, ffmp2 = 1e9;
    double g_enc = 1e9, g_dec = 1e9, siren = 1e9;
    // RunAvcodec zeroes its count on each call, so the numbers printed are those of the last run,
    // not a sum.
    int mp2_errors = 0;
    int siren_errors = 0;
    for (int r = 0; r < runs; r++) {
        wrapper = std::min(wrapper, RunWrapper(mp2, frames));
        libmad = std::min(libmad, RunLibmad(mp2));
        ffmp2 = std::min(ffmp2, RunAvcodec("mp2", mp2_packets, 48000, 192000, 0, &mp2_errors));
        Bytes coded;
        const G722Times t = RunG722(pcm, &coded);
        g_enc = std::min(g_enc, t.encode);
        g_dec = std::min(g_dec, t.decode);
        std::vector<Bytes> siren_packets;
        // One 80-byte block from our encoder holds two 20 ms frames of 40 bytes, and siren takes
        // them one per packet.
        for (size_t pos = 0; pos + 40 <= coded.size(); pos += 40) {
            Bytes b(coded.begin() + static_cast<ptrdiff_t>(pos),
                    coded.begin() + static_cast<ptrdiff_t>(pos + 40));
            // siren expects the two bytes of each 16-bit word in the other order from our
            // encoder's output. The swap is done outside the timed part.
            for (size_t i = 0; i < b.size(); i += 2) std::swap(b[i], b[i + 1]);
            siren_packets.push_back(b);
        }
        siren =
            std::min(siren, RunAvcodec("siren", siren_packets, 16000, 16000, 40, &siren_errors));
    }
    std::printf("audio seconds: %d, best of %d runs, CPU seconds on one thread\n", seconds, runs);
    std::printf("MP2 (%zu frames, 48 kHz stereo 192 kbit/s):\n", frames.size());
    std::printf("  wrapper %.3f  plain libmad %.3f  ffmpeg mp2 %.3f (packets refused %d)\n",
                wrapper, libmad, ffmp2, mp2_errors);
    std::printf(
        "  wrapper / libmad = %.3f (goal <= 1.10)   libmad / ffmpeg = %.3f   wrapper / ffmpeg = "
        "%.3f\n",
        wrapper / libmad, libmad / ffmp2, wrapper / ffmp2);
    std::printf("G.722.1 16000 bit/s:\n");
    // siren refuses a frame that ran out of bits before its last region,
    // which the encoder sends when even the last categorisation control
    // overshoots the budget (the Recommendation's decoder takes it).
    std::printf("  encode %.3f  decode %.3f  ffmpeg siren decode %.3f (frames refused %d)\n", g_enc,
                g_dec, siren, siren_errors);
    // Encoding and decoding each bring their own best time, perhaps from different runs. With 120
    // s of sound, 0.6 s to encode and 0.4 s to decode give 120x.
    std::printf(
        "  decode / siren = %.3f (goal <= 2)   encode+decode real-time factor = %.0fx (goal >= "
        "100x)\n",
        g_dec / siren, seconds / (g_enc + g_dec));
    return 0;
}
