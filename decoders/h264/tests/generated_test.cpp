// Streams of the random-syntax generator against ffmpeg's H.264 decoder (its
// library, on one thread): CABAC and CAVLC frame pictures, field pairs and
// mixed frame and field pictures of I, P and B types at 352x288 and
// 720x576, field pairs naming single fields in their lists and markings,
// order counts of type 1, every picture bit-exact. A stream that ffmpeg
// reports as damaged is a fault of the generator. The default run takes a
// few seeds per configuration; AVC_GENERATED_SEEDS raises the count (the
// long-labelled run), and AVC_GENERATED_KEEP names a file that receives the
// first stream that differs.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "stream_gen.h"

namespace avctest {
namespace {

int SeedCount() {
    const char* v = std::getenv("AVC_GENERATED_SEEDS");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : 6;
}

// ffmpeg's decoding of each stream (its H.264 decoder, libavcodec, on one
// thread, fed by its raw-stream parser as `ffmpeg -f h264 -i` feeds it),
// every picture it hands out as planar I420, and what it said at the error
// level while decoding that stream. In this process: starting an ffmpeg
// process (and a decoder, filters and an output file for each of its
// inputs) costs more than decoding a stream of five small pictures.
std::string* g_ffmpeg_said = nullptr;

void CollectErrors(void* avcl, int level, const char* fmt, va_list args) {
    if (level > AV_LOG_ERROR || g_ffmpeg_said == nullptr) {
        return;
    }
    char line[1024];
    int prefix = 1;
    av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &prefix);
    *g_ffmpeg_said += line;
}

std::vector<uint8_t> FfmpegDecode(const std::vector<uint8_t>& stream, std::string* said) {
    std::vector<uint8_t> out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (codec == nullptr || parser == nullptr || ctx == nullptr || packet == nullptr ||
        frame == nullptr) {
        *said += "ffmpeg's decoder could not be set up\n";
    } else {
        ctx->thread_count = 1;
        g_ffmpeg_said = said;
        av_log_set_callback(CollectErrors);
        bool ok = avcodec_open2(ctx, codec, nullptr) == 0;
        const auto drain = [&] {
            int r;
            while ((r = avcodec_receive_frame(ctx, frame)) == 0) {
                if (frame->format != AV_PIX_FMT_YUV420P) {
                    *said += "ffmpeg decoded a picture that is not 8-bit 4:2:0 of limited range\n";
                    ok = false;
                }
                for (int plane = 0; plane < 3 && ok; ++plane) {
                    const int w = plane == 0 ? frame->width : (frame->width + 1) / 2;
                    const int h = plane == 0 ? frame->height : (frame->height + 1) / 2;
                    for (int y = 0; y < h; ++y) {
                        const uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
                        out.insert(out.end(), row, row + w);
                    }
                }
                av_frame_unref(frame);
            }
            if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
                ok = false;
            }
        };
        const uint8_t* data = stream.data();
        int left = static_cast<int>(stream.size());
        // The parser's last access unit comes with the call that has no more
        // data; then the decoder hands out the pictures it held back.
        for (bool more = true; more && ok;) {
            more = left > 0;
            const int used =
                av_parser_parse2(parser, ctx, &packet->data, &packet->size, more ? data : nullptr,
                                 left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            data += used;
            left -= used;
            if (packet->size > 0) {
                ok = avcodec_send_packet(ctx, packet) == 0;
                drain();
            }
        }
        if (ok) {
            ok = avcodec_send_packet(ctx, nullptr) == 0;
            drain();
        }
        av_log_set_callback(av_log_default_callback);
        g_ffmpeg_said = nullptr;
        if (!ok) {
            *said += "ffmpeg failed\n";
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    av_parser_close(parser);
    return out;
}

struct Config {
    bool cavlc;
    GenOptions::Structure structure;
    GenOptions::Types types;
    int width, height;
    bool field_references = false;
    bool poc_type1 = false;
    int pictures = 5;
};

GenOptions OptionsOf(const Config& c) {
    GenOptions o;
    o.cavlc = c.cavlc;
    o.structure = c.structure;
    o.types = c.types;
    o.width = c.width;
    o.height = c.height;
    o.field_references = c.field_references;
    o.poc_type1 = c.poc_type1;
    o.pictures = c.pictures;
    return o;
}

void PrintTo(const Config& c, std::ostream* os) {
    *os << Describe(OptionsOf(c));
}

class Generated : public ::testing::TestWithParam<Config> {};

TEST_P(Generated, EveryPictureEqualsFfmpeg) {
    const Config c = GetParam();
    const int seeds = SeedCount();
    int failures = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
        GenOptions o = OptionsOf(c);
        o.seed = static_cast<uint32_t>(seed);
        SCOPED_TRACE(Describe(o));
        const GeneratedStream g = GenerateStream(o);
        std::string complaints;
        const std::vector<uint8_t> reference = FfmpegDecode(g.bytes, &complaints);
        if (!complaints.empty() && std::getenv("AVC_GENERATED_KEEP") != nullptr) {
            std::ofstream(std::getenv("AVC_GENERATED_KEEP"), std::ios::binary)
                .write(reinterpret_cast<const char*>(g.bytes.data()),
                       static_cast<long>(g.bytes.size()));
        }
        ASSERT_TRUE(complaints.empty()) << "the generator wrote a stream ffmpeg calls damaged:\n"
                                        << complaints;
        const DecodedStream ours = DecodeAnnexB(g.bytes);
        ASSERT_TRUE(ours.error.empty()) << ours.error;
        for (size_t i = 0; i < ours.results.size(); ++i) {
            ASSERT_EQ(ours.results[i], 1u) << "access unit " << i;
        }
        ASSERT_EQ(ours.frames.size(), g.display_to_decode.size());
        EXPECT_EQ(ours.field_coded, g.field_coded);
        EXPECT_EQ(ours.allocations, 0u);
        const std::string report = CompareWithReference(ours, reference, g.display_to_decode);
        if (!report.empty() && failures == 0 && std::getenv("AVC_GENERATED_KEEP") != nullptr) {
            // The failing stream, for a look with other tools.
            const std::string keep = std::getenv("AVC_GENERATED_KEEP");
            std::ofstream(keep, std::ios::binary)
                .write(reinterpret_cast<const char*>(g.bytes.data()),
                       static_cast<long>(g.bytes.size()));
            std::ofstream ours_file(keep + ".ours.yuv", std::ios::binary);
            for (const auto& f : ours.frames) {
                ours_file.write(reinterpret_cast<const char*>(f.data()),
                                static_cast<long>(f.size()));
            }
        }
        EXPECT_TRUE(report.empty()) << report;
        if (!report.empty() && ++failures == 3) {
            return;  // three differing seeds say enough
        }
    }
}

std::vector<Config> Configs(bool cavlc) {
    std::vector<Config> out;
    for (const auto& size : {std::pair{352, 288}, std::pair{720, 576}}) {
        for (auto s : {GenOptions::kFrames, GenOptions::kFields, GenOptions::kMixed}) {
            for (auto t : {GenOptions::kIntra, GenOptions::kIntraP, GenOptions::kIntraPB}) {
                out.push_back({cavlc, s, t, size.first, size.second});
            }
        }
    }
    return out;
}

// Field pairs whose reference lists are modified to name single fields of
// either parity and whose markings unmark single fields, and field and
// mixed streams counting pictures with pic_order_cnt_type 1 (the bottom
// fields' delta_pic_order_cnt[0] never 0): nine pictures each.
std::vector<Config> FieldConfigs(bool cavlc) {
    const auto make = [cavlc](GenOptions::Structure s, GenOptions::Types t, bool refs, bool poc1) {
        Config c{cavlc, s, t, 352, 288};
        c.field_references = refs;
        c.poc_type1 = poc1;
        c.pictures = 9;
        return c;
    };
    return {make(GenOptions::kFields, GenOptions::kIntraP, true, false),
            make(GenOptions::kFields, GenOptions::kIntraPB, true, false),
            make(GenOptions::kFields, GenOptions::kIntraPB, false, true),
            make(GenOptions::kMixed, GenOptions::kIntraPB, false, true),
            make(GenOptions::kFields, GenOptions::kIntraPB, true, true)};
}

std::string ConfigName(const ::testing::TestParamInfo<Config>& info) {
    static const char* const kStructure[] = {"frames", "fields", "mixed"};
    static const char* const kTypes[] = {"I", "IP", "IPB"};
    const Config& c = info.param;
    return std::string(kStructure[c.structure]) + "_" + kTypes[c.types] + "_" +
           std::to_string(c.width) + (c.field_references ? "_field_refs" : "") +
           (c.poc_type1 ? "_poc1" : "");
}

INSTANTIATE_TEST_SUITE_P(Cabac, Generated, ::testing::ValuesIn(Configs(false)), ConfigName);
INSTANTIATE_TEST_SUITE_P(Cavlc, Generated, ::testing::ValuesIn(Configs(true)), ConfigName);
INSTANTIATE_TEST_SUITE_P(CabacFields, Generated, ::testing::ValuesIn(FieldConfigs(false)),
                         ConfigName);
INSTANTIATE_TEST_SUITE_P(CavlcFields, Generated, ::testing::ValuesIn(FieldConfigs(true)),
                         ConfigName);

}  // namespace
}  // namespace avctest
