// MPEG audio Layer II: the header probe, the call contract, the carry
// buffer, and streams from ffmpeg's and twolame's encoders decoded within one
// LSB of mpg123 whole, split and several frames per input.
#include <malloc.h>

#include <cstring>

#include "codec_test_support.h"
#include <codecs/mpaud_decoder.h>

namespace {

using codec_test::Bytes;

// Checks the decoder by its result codes and by comparing its samples with another decoder's
// output. MakeStream encodes a synthetic signal with an outside tool, has it decoded for reference
// and works out the frame boundaries from the headers. Decoder then goes through the API in the
// order it needs (probe, size, create), and Feed and FeedAll push bytes in and collect PCM. A
// decode call returns 1 for one finished frame and 2 when it needs more input, so tests that feed
// several frames drain them with empty inputs. The PCM compared is one channel of 1152 samples per
// frame, also for stereo streams.
constexpr int32_t kNullOrSmall = static_cast<int32_t>(0x80000001);
constexpr int32_t kParam = static_cast<int32_t>(0x80000002);
constexpr int32_t kNullHandle = static_cast<int32_t>(0x80000003);
constexpr int32_t kMemory = static_cast<int32_t>(0x80000004);
constexpr int32_t kRate = static_cast<int32_t>(0x80000007);

TEST(MpaudGetParam, Headers) {
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t result;
        MPAUDDEC_PARAM want;
    };
    // Frame bytes are 144 * bit rate / sample rate, rounded down, plus the padding byte. 0x84 has
    // bit-rate index 8 and rate index 1, so 144 * 128000 / 48000 = 384. 0x82 selects 44.1 kHz with
    // padding: 417 + 1 = 418. PCM bytes are 1152 samples * 2 bytes * channels, 4608 for stereo.
    // The probe searches past junk for a valid header, accepts Layer III too, and needs the four
    // header bytes to lie within the count.
    const Case cases[] = {
        {"MPEG-1 Layer II 128 kbit/s 48 kHz stereo",
         {0xFF, 0xFD, 0x84, 0x00},
         1,
         {128, 48000, 2, 384, 4608}},
        {"160 kbit/s", {0xFF, 0xFD, 0x94, 0x00}, 1, {160, 48000, 2, 480, 4608}},
        {"padding, 44.1 kHz, single channel",
         {0xFF, 0xFD, 0x82, 0xC0},
         1,
         {128, 44100, 1, 418, 2304}},
        {"CRC protected, 32 kHz joint", {0xFF, 0xFC, 0x88, 0x40}, 1, {128, 32000, 2, 576, 4608}},
        {"MPEG-2 halves the rate", {0xFF, 0xF5, 0x84, 0x00}, 1, {64, 24000, 2, 384, 4608}},
        {"MPEG 2.5 quarters it", {0xFF, 0xE5, 0x84, 0xC0}, 1, {64, 12000, 1, 768, 2304}},
        {"Layer III header", {0xFF, 0xFB, 0x90, 0x00}, 1, {128, 44100, 2, 417, 4608}},
        {"after junk", {0x00, 0xFF, 0x12, 0xFF, 0xFD, 0x84, 0x00}, 1, {128, 48000, 2, 384, 4608}},
        {"2.5 bit clear with the ID bit set", {0xFF, 0xED, 0x84, 0x00}, 0, {}},
        {"bit-rate index 15", {0xFF, 0xFD, 0xF4, 0x00}, 0, {}},
        {"sample-rate index 3", {0xFF, 0xFD, 0x8C, 0x00}, 0, {}},
        {"reserved layer", {0xFF, 0xF9, 0x84, 0x00}, 0, {}},
        {"three bytes", {0xFF, 0xFD, 0x84}, 0, {}},
        {"header cut by the count", {0x00, 0x00, 0xFF, 0xFD, 0x84}, 0, {}},
        {"no sync", {0xFF, 0x1D, 0x84, 0x00, 0x00}, 0, {}},
    };
    for (const Case& c : cases) {
        // An exact-size heap copy: a read past the count shows under ASan.
        auto bytes = std::make_unique<uint8_t[]>(c.bytes.size());
        std::memcpy(bytes.get(), c.bytes.data(), c.bytes.size());
        // Filled with -1 so that a field the probe fails to write cannot match an expected value
        // by chance.
        MPAUDDEC_PARAM got{-1, -1, -1, -1, -1};
        EXPECT_EQ(MPAUDDEC_GetParam(&got, bytes.get(), static_cast<int32_t>(c.bytes.size())),
                  c.result)
            << c.what;
        // With result 0 there is no header to describe, so the fields are compared only on
        // success.
        if (c.result != 1) continue;
        EXPECT_EQ(got.bit_rate, c.want.bit_rate) << c.what;
        EXPECT_EQ(got.sample_rate, c.want.sample_rate) << c.what;
        EXPECT_EQ(got.channels, c.want.channels) << c.what;
        EXPECT_EQ(got.frame_bytes, c.want.frame_bytes) << c.what;
        EXPECT_EQ(got.pcm_bytes, c.want.pcm_bytes) << c.what;
    }
    uint8_t b[4] = {0xFF, 0xFD, 0x84, 0x00};
    MPAUDDEC_PARAM p{};
    EXPECT_EQ(MPAUDDEC_GetParam(nullptr, b, 4), kNullOrSmall);
    EXPECT_EQ(MPAUDDEC_GetParam(&p, nullptr, 4), kNullOrSmall);
}

TEST(Mpaud, MemSizeAndCreate) {
    MPAUDDEC_PARAM param{128, 48000, 2, 384, 4608};
    // Its address serves as a recognisable base pointer, to show that the size query leaves the
    // field alone.
    int marker = 0;
    CODEC_MEM_INFO mem{0, 0, &marker};
    ASSERT_EQ(MPAUDDEC_GetMemSize(&param, &mem), 1);
    EXPECT_EQ(mem.size, 38288u);
    EXPECT_EQ(mem.alignment, 128u);
    EXPECT_EQ(mem.base, &marker);  // left as it was
    // The nine MPEG sample rates, each with the bit rate and both lengths at 0: the size query
    // goes through without them. Creation is stricter and refuses a frame length of 0.
    for (int32_t rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
        MPAUDDEC_PARAM p{0, rate, 1, 0, 0};  // the bit rate is not checked
        EXPECT_EQ(MPAUDDEC_GetMemSize(&p, &mem), 1) << rate;
    }
    MPAUDDEC_PARAM bad{128, 96000, 2, 384, 4608};
    EXPECT_EQ(MPAUDDEC_GetMemSize(&bad, &mem), kRate);

    codec_test::Block block(CODEC_MEM_INFO{38288, 128, nullptr});
    struct Case {
        const char* what;
        int32_t rate;
        int32_t frame_bytes;
        uint32_t size;
        bool null_base;
        int32_t result;
    };
    // A wrong rate has its own code, while a block one byte short and a frame length of 0 share
    // kMemory.
    const Case cases[] = {
        {"valid", 48000, 384, 38288, false, 1},
        {"null base", 48000, 384, 38288, true, kNullOrSmall},
        {"96 kHz", 96000, 384, 38288, false, kRate},
        {"small block", 48000, 384, 38287, false, kMemory},
        {"frame length 0", 48000, 0, 38288, false, kMemory},
    };
    for (const Case& c : cases) {
        MPAUDDEC_PARAM p{128, c.rate, 2, c.frame_bytes, 4608};
        CODEC_MEM_INFO m = block.Info();
        // Only the declared size is changed; the block behind it keeps its 38288 bytes.
        m.size = c.size;
        if (c.null_base) m.base = nullptr;
        void* handle = nullptr;
        EXPECT_EQ(MPAUDDEC_Create(&p, &m, &handle), c.result) << c.what;
        if (c.result == 1) {
            EXPECT_EQ(handle, m.base);
        }
    }
    CODEC_MEM_INFO m = block.Info();
    void* handle = nullptr;
    EXPECT_EQ(MPAUDDEC_Create(nullptr, &m, &handle), kNullOrSmall);
}

// An encoded stream: its bytes, its frames and mpg123's channel 0.
struct Stream {
    Bytes bytes;
    std::vector<std::pair<size_t, size_t>> frames;  // offset, length
    std::vector<int16_t> reference;
};

// One encoder setup. The ffmpeg branch reads only the rate, channel count and bit rate; mode, crc
// and padding turn into twolame switches.
struct Fixture {
    const char* name;
    const char* encoder;  // "ffmpeg" or "twolame"
    int rate;
    int channels;
    const char* mode;  // twolame: s, j, m
    int kbps;
    bool crc;
    bool padding;
};

// GoogleTest finds this by argument type and prints the name in failure messages instead of the
// struct's raw bytes.
void PrintTo(const Fixture& f, std::ostream* os) {
    *os << f.name;
}

// Failures are reported with EXPECT because the function returns a value. A tool that is missing
// therefore shows up first as a failed command and then in the frame counts that the callers
// assert.
Stream MakeStream(const codec_test::ScratchDir& dir, const Fixture& f) {
    Stream s;
    const std::string raw = dir / (std::string(f.name) + ".raw");
    const std::string mp2 = dir / (std::string(f.name) + ".mp2");
    const std::string ref = dir / (std::string(f.name) + ".ref");
    const std::string rate = std::to_string(f.rate);
    const std::string ch = std::to_string(f.channels);
    EXPECT_TRUE(codec_test::Run("sox -R -n -r " + rate + " -c " + ch + " -b 16 -e signed -L " +
                                raw + " synth 1 sine 440 sine 1234 vol 0.7"));
    // Compared as a std::string, since == on two char pointers would compare addresses and not
    // text.
    if (std::string(f.encoder) == "ffmpeg") {
        EXPECT_TRUE(codec_test::Run("ffmpeg -v error -y -f s16le -ar " + rate + " -ac " + ch +
                                    " -i " + raw + " -c:a mp2 -b:a " + std::to_string(f.kbps) +
                                    "k -f mp2 " + mp2));
    } else {
        EXPECT_TRUE(codec_test::Run("twolame --quiet -r -s " + rate + " -N " + ch + " -m " +
                                    f.mode + " -b " + std::to_string(f.kbps) +
                                    (f.crc ? " -p" : "") + (f.padding ? " -d" : "") + " " + raw +
                                    " " + mp2));
    }
    // The -0 switch makes mpg123 output channel 0 only, which is what lets a stereo stream be
    // compared with the decoder's single channel.
    EXPECT_TRUE(codec_test::Run("mpg123 -q -0 -s " + mp2 + " > " + ref));
    s.bytes = codec_test::ReadFile(mp2);
    s.reference = codec_test::ToSamples(codec_test::ReadFile(ref));
    // Frame boundaries from the headers: 144 x bit rate / sample rate plus
    // the padding slot (ISO/IEC 11172-3 Layer II).
    static const int kMpeg1[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const int kMpeg2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int kRates[] = {44100, 48000, 32000};
    for (size_t pos = 0; pos + 4 <= s.bytes.size();) {
        const uint8_t* h = &s.bytes[pos];
        EXPECT_EQ(h[0], 0xFF);
        const bool mpeg1 = (h[1] & 0x08) != 0;
        // The upper four bits of the third header byte index the bit-rate table, and the ID bit in
        // the second byte picks which of the two tables applies.
        const int kbps = (mpeg1 ? kMpeg1 : kMpeg2)[h[2] >> 4];
        const int sr = kRates[(h[2] >> 2) & 3] / (mpeg1 ? 1 : 2);
        // The division rounds down and the padding bit adds one byte. At 96 kbit/s and 44100 Hz,
        // 144 * 96000 / 44100 is 313.47, so frames are 313 or 314 bytes long.
        const size_t len = static_cast<size_t>(144 * kbps * 1000 / sr + ((h[2] >> 1) & 1));
        s.frames.emplace_back(pos, len);
        pos += len;
    }
    return s;
}

class Decoder {
public:
    // Takes its parameters from the first header found in start, so the bytes must begin with, or
    // at least contain, a frame of the stream to be decoded. The handle lies in block_, which has
    // to live as long as it is used.
    explicit Decoder(const Bytes& start) {
        MPAUDDEC_PARAM p{};
        EXPECT_EQ(MPAUDDEC_GetParam(&p, start.data(), static_cast<int32_t>(start.size())), 1);
        CODEC_MEM_INFO info{};
        EXPECT_EQ(MPAUDDEC_GetMemSize(&p, &info), 1);
        block_ = std::make_unique<codec_test::Block>(info);
        CODEC_MEM_INFO mem = block_->Info();
        EXPECT_EQ(MPAUDDEC_Create(&p, &mem, &handle_), 1);
    }
    int32_t Feed(const uint8_t* data, size_t len, std::vector<int16_t>* pcm) {
        uint8_t out[2304];
        MPAUDDEC_PROC_PARAM p{const_cast<uint8_t*>(data), static_cast<int32_t>(len), out, 0};
        const int32_t r = MPAUDDEC_Decode(handle_, &p);
        // Samples are appended only for result 1. On other results the output buffer may be
        // unwritten, so it is not read; callers that want no samples pass null.
        if (r == 1 && pcm != nullptr) {
            const auto s = codec_test::ToSamples(Bytes(out, out + 2304));
            pcm->insert(pcm->end(), s.begin(), s.end());
        }
        return r;
    }
    // Feeds one input and drains it with empty inputs; returns the frames.
    int FeedAll(const uint8_t* data, size_t len, std::vector<int16_t>* pcm) {
        // An empty input still needs a valid pointer, and this byte provides one. The length of 0
        // means that it is not part of the stream.
        static const uint8_t kNone = 0;
        int frames = 0;
        int32_t r = Feed(data, len, pcm);
        // A call returns at most one frame, so what is left in the carry buffer comes out one
        // empty call at a time until the decoder asks for more.
        while (r == 1) {
            frames++;
            r = Feed(&kNone, 0, pcm);
        }
        EXPECT_EQ(r, 2);
        return frames;
    }
    void* handle() const { return handle_; }

private:
    std::unique_ptr<codec_test::Block> block_;
    void* handle_ = nullptr;
};

// Allows a difference of one step because the two decoders may round differently. The subtraction
// is done in int, so even 32767 - (-32768) does not overflow. A size mismatch ends this helper but
// not the calling test.
void ExpectWithinOneLsb(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref) {
    ASSERT_EQ(ours.size(), ref.size());
    int worst = 0;
    for (size_t i = 0; i < ours.size(); i++) worst = std::max(worst, std::abs(ours[i] - ref[i]));
    EXPECT_LE(worst, 1);
}

// The first frames of a reference.
std::vector<int16_t> Head(const std::vector<int16_t>& pcm, size_t frames) {
    // The caller must make sure that the reference holds at least this many frames.
    return std::vector<int16_t>(pcm.begin(), pcm.begin() + static_cast<ptrdiff_t>(frames * 1152));
}

class MpaudStreams : public ::testing::TestWithParam<Fixture> {
protected:
    codec_test::ScratchDir dir_;
};

TEST_P(MpaudStreams, WholeSplitAndSeveralPerInputMatchMpg123) {
    const Stream s = MakeStream(dir_, GetParam());
    // The signal lasts one second, which is about 14 frames at 16 kHz, the lowest rate used, so
    // this bound holds for every fixture and still catches an almost empty stream.
    ASSERT_GT(s.frames.size(), 10u);
    ASSERT_EQ(s.reference.size(), s.frames.size() * 1152);

    // One frame per input: each call decodes the frame it was given.
    std::vector<int16_t> whole;
    {
        Decoder d(s.bytes);
        for (const auto& [pos, len] : s.frames) {
            ASSERT_EQ(d.Feed(&s.bytes[pos], len, &whole), 1) << "frame at " << pos;
        }
    }
    ExpectWithinOneLsb(whole, s.reference);

    // Every frame in two pieces: the first gives 2, the second the frame.
    std::vector<int16_t> split;
    {
        Decoder d(s.bytes);
        for (const auto& [pos, len] : s.frames) {
            // The first piece holds the header and just over half of the frame: 193 of 384 bytes,
            // with 191 to follow. The decoder must keep it and return 2 without producing samples.
            const size_t cut = len / 2 + 1;
            ASSERT_EQ(d.Feed(&s.bytes[pos], cut, &split), 2);
            ASSERT_EQ(d.Feed(&s.bytes[pos + cut], len - cut, &split), 1);
        }
    }
    // Exact equality, with no tolerance: how the input is divided must not change a single sample.
    EXPECT_EQ(split, whole);

    // Inputs of several frames cut anywhere (also inside headers), drained
    // with empty inputs: the same samples.
    for (size_t chunk : {size_t{3}, size_t{1000}, size_t{4001}}) {
        std::vector<int16_t> several;
        // A new decoder for each chunk size, because leftover bytes and filter state from the
        // previous pass would change the result. A chunk of 3 cuts through the four-byte headers;
        // 1000 holds two 384-byte frames and 232 bytes of a third.
        Decoder d(s.bytes);
        int frames = 0;
        for (size_t pos = 0; pos < s.bytes.size(); pos += chunk) {
            frames += d.FeedAll(&s.bytes[pos], std::min(chunk, s.bytes.size() - pos), &several);
        }
        EXPECT_EQ(frames, static_cast<int>(s.frames.size())) << "chunk " << chunk;
        EXPECT_EQ(several, whole) << "chunk " << chunk;
    }
}

// Covers six sample rates, mono and stereo, with and without CRC. In the ffmpeg rows named padded
// the padding flag is false, because it only controls a twolame switch; at 44100 and 22050 Hz the
// frame length does not come out whole, so padding is needed there anyway.
const Fixture kFixtures[] = {
    {"ffmpeg_48k_stereo", "ffmpeg", 48000, 2, "", 128, false, false},
    {"ffmpeg_44k_mono_padded", "ffmpeg", 44100, 1, "", 96, false, false},
    {"ffmpeg_32k_stereo", "ffmpeg", 32000, 2, "", 192, false, false},
    {"ffmpeg_24k_mono", "ffmpeg", 24000, 1, "", 64, false, false},
    {"ffmpeg_22k_stereo_padded", "ffmpeg", 22050, 2, "", 96, false, false},
    {"ffmpeg_16k_mono", "ffmpeg", 16000, 1, "", 32, false, false},
    {"twolame_48k_joint_crc", "twolame", 48000, 2, "j", 160, true, false},
    {"twolame_44k_stereo_padding", "twolame", 44100, 2, "s", 192, false, true},
    {"twolame_32k_mono_crc", "twolame", 32000, 1, "m", 64, true, false},
    {"twolame_24k_joint", "twolame", 24000, 2, "j", 96, false, false},
    {"twolame_22k_mono_crc_padding", "twolame", 22050, 1, "m", 48, true, true},
    {"twolame_16k_stereo", "twolame", 16000, 2, "s", 64, false, false},
};
// The names become part of the test names, so they must be unique and contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Encoders, MpaudStreams, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

class MpaudDecode : public ::testing::Test {
protected:
    void SetUp() override {
        stream_ = MakeStream(dir_, {"base", "ffmpeg", 48000, 2, "", 128, false, false});
        ASSERT_GT(stream_.frames.size(), 20u);
        // The tests below use 384 as a literal frame length, so setup stops if the encoder
        // produced another bit rate or a padded first frame.
        ASSERT_EQ(stream_.bytes[2], 0x84);  // FF FD 84: 384-byte frames
    }
    codec_test::ScratchDir dir_;
    Stream stream_;
};

TEST_F(MpaudDecode, FirstFrameGivesItsFullSamples) {
    Decoder d(stream_.bytes);
    std::vector<int16_t> pcm;
    // Exactly one frame and nothing after it: the decoder must not wait for the next header, nor
    // hold back the first frame while it starts up.
    ASSERT_EQ(d.Feed(stream_.bytes.data(), 384, &pcm), 1);
    ASSERT_EQ(pcm.size(), 1152u);
    ExpectWithinOneLsb(pcm, Head(stream_.reference, 1));
}

TEST_F(MpaudDecode, CallContract) {
    Decoder d(stream_.bytes);
    uint8_t out[2304];
    MPAUDDEC_PROC_PARAM p{stream_.bytes.data(), 384, out, 0};
    EXPECT_EQ(MPAUDDEC_Decode(nullptr, &p), kNullHandle);
    EXPECT_EQ(MPAUDDEC_Decode(d.handle(), nullptr), kNullOrSmall);
    MPAUDDEC_PROC_PARAM no_in{nullptr, 384, out, 0};
    MPAUDDEC_PROC_PARAM no_out{stream_.bytes.data(), 384, nullptr, 0};
    EXPECT_EQ(MPAUDDEC_Decode(d.handle(), &no_in), kNullOrSmall);
    EXPECT_EQ(MPAUDDEC_Decode(d.handle(), &no_out), kNullOrSmall);
    MPAUDDEC_PROC_PARAM negative{stream_.bytes.data(), -1, out, 0};
    EXPECT_EQ(MPAUDDEC_Decode(d.handle(), &negative), kParam);
    // None of these took anything: the first frame is still the first.
    std::vector<int16_t> pcm;
    // Decoding the first frame now proves that the refused calls changed neither the carry buffer
    // nor the filter state.
    ASSERT_EQ(d.Feed(stream_.bytes.data(), 384, &pcm), 1);
    ExpectWithinOneLsb(pcm, Head(stream_.reference, 1));
    // Junk without a frame: more data needed, no output written.
    std::memset(out, 0x5A, sizeof out);
    // 0x11 repeated contains no 0xFF byte, so no sync can be found anywhere in it.
    const Bytes junk(500, 0x11);
    MPAUDDEC_PROC_PARAM j{const_cast<uint8_t*>(junk.data()), 500, out, 0};
    EXPECT_EQ(MPAUDDEC_Decode(d.handle(), &j), 2);
    EXPECT_EQ(out[0], 0x5A);
}

// The carry buffer holds 8192 bytes: an input that would overflow it is
// refused whole, and what was kept still decodes.
TEST_F(MpaudDecode, CarryOverflowIsRefused) {
    Decoder d(stream_.bytes);
    std::vector<int16_t> pcm;
    const size_t first = 21 * 384;  // 8064 bytes: one frame decodes, 20 stay
    ASSERT_EQ(d.Feed(stream_.bytes.data(), first, &pcm), 1);
    EXPECT_EQ(d.Feed(&stream_.bytes[first], 384 * 2 + 1, &pcm), kParam);  // 7680 + 769 > 8192
    // Offers the same offset again, now with one frame. Had the refused call kept part of its
    // input, these bytes would follow the wrong data and the comparison at the end would fail.
    EXPECT_EQ(d.Feed(&stream_.bytes[first], 384, &pcm), 1);               // 7680 + 384 fits
    // Two frames are already out and 20 * 384 = 7680 bytes are still held, so draining with empty
    // inputs gives 20 more, 22 in total.
    int frames = 2 + d.FeedAll(stream_.bytes.data(), 0, &pcm);
    EXPECT_EQ(frames, 22);
    ExpectWithinOneLsb(pcm, Head(stream_.reference, 22));
}

// Frames of other layers are passed over without libmad's Layer III decoder,
// which would allocate; the Layer II frames after them decode as before.
TEST_F(MpaudDecode, OtherLayersAreSkippedWithoutAllocation) {
    const std::string mp3 = dir_ / "t.mp3";
    // The Xing and ID3v2 headers are turned off so that the file starts directly with a frame
    // header, which the check on the first byte relies on.
    ASSERT_TRUE(codec_test::Run(
        "ffmpeg -v error -y -f lavfi -i sine=frequency=500:duration=0.3 "
        "-ar 48000 -c:a libmp3lame -b:a 128k -f mp3 -write_xing 0 -id3v2_version 0 " +
        mp3));
    Bytes mixed = codec_test::ReadFile(mp3);
    ASSERT_EQ(mixed[0], 0xFF);
    const size_t mp3_len = mixed.size();
    mixed.insert(mixed.end(), stream_.bytes.begin(), stream_.bytes.end());

    Decoder d(stream_.bytes);
    std::vector<int16_t> pcm;
    // Reserved before the first heap reading, so that growth of this vector cannot be counted as
    // an allocation by the decoder.
    pcm.reserve(stream_.reference.size() + 1152);
    const size_t before = mallinfo2().uordblks;
    int frames = 0;
    // Pieces of 400 bytes do not line up with the 384-byte Layer III frames, so headers and frames
    // are also cut between calls. The loop ends exactly where the Layer II stream begins.
    for (size_t pos = 0; pos < mp3_len; pos += 400) {
        frames += d.FeedAll(&mixed[pos], std::min<size_t>(400, mp3_len - pos), &pcm);
    }
    const size_t after = mallinfo2().uordblks;
    EXPECT_EQ(frames, 0);
#ifndef ORVO_SANITIZED
    // Compares the bytes in use before and after, so memory that was taken and released again in
    // between does not show. Left out under sanitizers, which bring their own allocator, so
    // glibc's figure would say nothing.
    EXPECT_EQ(after, before);  // glibc's count of bytes in use
#else
    (void)before;
    (void)after;
#endif
    for (size_t pos = mp3_len; pos < mixed.size(); pos += 1000) {
        frames += d.FeedAll(&mixed[pos], std::min<size_t>(1000, mixed.size() - pos), &pcm);
    }
    EXPECT_EQ(frames, static_cast<int>(stream_.frames.size()));
    // The whole stream is compared from its first frame, so skipping the other layer must cost no
    // Layer II frame and leave no trace in the samples.
    ExpectWithinOneLsb(pcm, stream_.reference);
}

}  // namespace
