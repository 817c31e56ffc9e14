// G.722.1: bit-exactness with the Recommendation's reference vectors at the
// three rates, the call contract, malformed frames, and ffmpeg's siren
// decoder reading our 16 kbit/s frames.
#include <openssl/evp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "codec_test_support.h"
#include <codecs/g722_codec.h>
#include "g722_core.h"
#include "g722_tables.h"
#include "g722_vq_tables.h"

namespace {

using codec_test::Bytes;

// Measures the codec from outside through Codec, which owns one instance and the memory it lives
// in, and compares digests, result codes or samples. LoadVectors supplies the listed signals, sox
// renders them, and the fixture hands them to the bit-exactness and siren tests. The hand-built
// frame tests go below that level: FrameWriter packs bits, the codec's own tables supply the
// codes, and DecodeTwoFrames turns a pair of frames into PCM. One call carries two 20 ms frames,
// which is 1280 bytes of PCM on one side and rate / 200 coded bytes on the other.
constexpr int32_t kNull = static_cast<int32_t>(0x80000000);
// The API returns int32_t, so these bit patterns are cast to compare as signed values; the bare
// literals are unsigned and would not fit.
constexpr int32_t kSmall = static_cast<int32_t>(0x80000001);
constexpr int32_t kParam = static_cast<int32_t>(0x80000002);

// Lower-case hex with two digits per byte, so an MD5 digest gives 32 characters. The padding in
// %02x matters: byte 0x0A has to print as "0a" to match the text in the vector list.
std::string Md5(const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < len; i++) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// One codec instance in its own block.
class Codec {
public:
    // Follows the order the API needs: ask for size and alignment, allocate, then create inside
    // that block. The handle points into block_, so it is valid only while this object lives. A
    // failed step is reported by EXPECT but does not stop the constructor.
    Codec(bool encoder, int32_t rate) : encoder_(encoder) {
        CODEC_MEM_INFO info{};
        EXPECT_EQ(encoder ? G722ENC_GetMemSize(nullptr, &info) : G722DEC_GetMemSize(nullptr, &info),
                  1);
        block_ = std::make_unique<codec_test::Block>(info);
        CODEC_MEM_INFO mem = block_->Info();
        G722_CREATE_PARAM param{rate};
        EXPECT_EQ(encoder ? G722ENC_Create(&param, &mem, &handle_)
                          : G722DEC_Create(&param, &mem, &handle_),
                  1);
    }
    int32_t Call(const uint8_t* in, int32_t len, uint8_t* out, uint32_t* out_len) {
        // The parameter struct takes a non-const input pointer, hence the cast. The output length
        // starts at 0, so a call that fails without setting it reports 0 through out_len.
        G722_PROC_PARAM p{const_cast<uint8_t*>(in), len, out, 0};
        const int32_t r = encoder_ ? G722ENC_Encode(handle_, &p) : G722DEC_Decode(handle_, &p);
        *out_len = p.output_length;
        return r;
    }
    // Runs a whole stream through, unit by unit.
    Bytes Stream(const Bytes& in, size_t unit) {
        Bytes out;
        uint8_t buf[1280];
        // Only whole units are fed; a shorter tail is dropped. With 2600 input bytes and a unit of
        // 1280, the calls start at 0 and 1280 and the last 40 bytes are left out. The output
        // buffer fits both directions, since a decoded unit is 1280 bytes and a coded one at most
        // 160.
        for (size_t pos = 0; pos + unit <= in.size(); pos += unit) {
            uint32_t n = 0;
            // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used
            // in a function that returns one.
            EXPECT_EQ(Call(in.data() + pos, static_cast<int32_t>(unit), buf, &n), 1);
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    void* handle() const { return handle_; }

private:
    bool encoder_;
    std::unique_ptr<codec_test::Block> block_;
    void* handle_ = nullptr;
};

// One line of vectors.txt. The three digests cover the raw sox output, the coded stream and the
// decoded PCM; the SNR stays text because it is compared with SnrText's formatted result.
struct Vector {
    std::string signal;
    int32_t rate;
    std::string sox_args;
    std::string input_md5, coded_md5, decoded_md5;
    std::string snr;
};

// A file that cannot be opened gives an empty list, not an error; SetUp catches that by checking
// the count.
std::vector<Vector> LoadVectors() {
    std::vector<Vector> list;
    std::ifstream f(std::string(ORVO_G7221_VECTORS_DIR) + "/vectors.txt");
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        Vector v;
        std::istringstream in(line);
        in >> v.signal >> v.rate;
        // The sox arguments contain spaces, so they are cut out between the quotes instead of
        // being read with >>. In the line x 16000 "synth 2" the quotes sit at 8 and 16, so 7
        // characters are taken from position 9. The remaining fields are then read from just after
        // the closing quote.
        const size_t q1 = line.find('"');
        const size_t q2 = line.find('"', q1 + 1);
        v.sox_args = line.substr(q1 + 1, q2 - q1 - 1);
        std::istringstream rest(line.substr(q2 + 1));
        rest >> v.input_md5 >> v.coded_md5 >> v.decoded_md5 >> v.snr;
        list.push_back(v);
    }
    return list;
}

// SNR in dB of the input against the output delayed by 320 samples, as the
// vector list gives it ("-inf" for silence).
std::string SnrText(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
    double signal = 0;
    double noise = 0;
    // The 320-sample offset is one frame, the delay between input and output. The loop stops at
    // whichever signal ends first, so the final 320 input samples have no partner and are not
    // counted.
    for (size_t i = 0; i + 320 < out.size() && i < in.size(); i++) {
        signal += double(in[i]) * in[i];
        const double d = double(in[i]) - out[i + 320];
        noise += d * d;
    }
    // Tested before the division, since silence coded without noise would be 0 / 0 and print as
    // NaN. Otherwise a signal with 100 times the energy of the noise prints "20.00".
    if (signal == 0) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 10 * std::log10(signal / noise));
    return text;
}

class G722Vectors : public ::testing::Test {
protected:
    void SetUp() override {
        vectors_ = LoadVectors();
        // A fatal failure in SetUp keeps the test body from running, so a missing or short vector
        // list cannot pass as a loop over nothing.
        ASSERT_EQ(vectors_.size(), 12u) << "reference vectors in " << ORVO_G7221_VECTORS_DIR;
    }
    std::vector<Vector> vectors_;
    codec_test::ScratchDir dir_;
};

TEST_F(G722Vectors, EncoderAndDecoderBitExactAtEveryRate) {
    for (const Vector& v : vectors_) {
        SCOPED_TRACE(v.signal + " " + std::to_string(v.rate));
        const std::string raw = dir_ / (v.signal + ".raw");
        // -R makes sox's random numbers repeatable and -D turns dithering off, so the same
        // arguments can give the same bytes from run to run.
        ASSERT_TRUE(codec_test::Run("sox -R -D -n -r 16000 -b 16 -e signed -c 1 -t raw " + raw +
                                    " " + v.sox_args));
        const Bytes input = codec_test::ReadFile(raw);
        // Checked before any coding: if this sox renders the signal differently, the test stops
        // here instead of blaming the encoder.
        ASSERT_EQ(Md5(input), v.input_md5);

        Codec encoder(true, v.rate);
        const Bytes coded = encoder.Stream(input, 1280);
        EXPECT_EQ(Md5(coded), v.coded_md5);

        const Bytes reference =
            codec_test::ReadFile(std::string(ORVO_G7221_VECTORS_DIR) + "/" + v.signal + "." +
                                 std::to_string(v.rate) + ".bit");
        // Confirms that the stored bit stream is the listed one. The decoder below is fed this
        // file and not the encoder's output, so a fault in the encoder cannot hide or cause a
        // decoder failure.
        ASSERT_EQ(Md5(reference), v.coded_md5);
        Codec decoder(false, v.rate);
        const Bytes decoded = decoder.Stream(reference, static_cast<size_t>(v.rate / 200));
        EXPECT_EQ(Md5(decoded), v.decoded_md5);
        EXPECT_EQ(SnrText(codec_test::ToSamples(input), codec_test::ToSamples(decoded)), v.snr);
    }
}

TEST(G722, MemorySizes) {
    // Starts with non-zero fields and a non-null base, so the checks below prove that the call
    // writes the size and alignment and clears the base.
    CODEC_MEM_INFO m{1, 1, &m};
    ASSERT_EQ(G722DEC_GetMemSize(nullptr, &m), 1);
    EXPECT_EQ(m.size, 4318u);
    EXPECT_EQ(m.alignment, 128u);
    EXPECT_EQ(m.base, nullptr);
    ASSERT_EQ(G722ENC_GetMemSize(nullptr, &m), 1);
    EXPECT_EQ(m.size, 4544u);
    EXPECT_EQ(m.alignment, 128u);
    EXPECT_EQ(G722DEC_GetMemSize(nullptr, nullptr), kNull);
    EXPECT_EQ(G722ENC_GetMemSize(nullptr, nullptr), kNull);
}

// Runs the creation checks from a table, then the null-pointer ones. A null base gives different
// results on the two sides: 0 from the decoder, kParam from the encoder.
TEST(G722, CreateChecks) {
    codec_test::Block dec_block(CODEC_MEM_INFO{4318, 128, nullptr});
    codec_test::Block enc_block(CODEC_MEM_INFO{4544, 128, nullptr});
    struct Case {
        const char* what;
        bool encoder;
        int32_t rate;
        uint32_t size;
        bool null_base;
        int32_t result;
    };
    const Case cases[] = {
        {"decoder 16000", false, 16000, 4318, false, 1},
        {"decoder 24000", false, 24000, 4318, false, 1},
        {"decoder 32000", false, 32000, 4318, false, 1},
        {"decoder 48000", false, 48000, 4318, false, kParam},
        {"decoder 4000-byte block", false, 16000, 4000, false, kSmall},
        {"decoder 4317-byte block", false, 16000, 4317, false, kSmall},
        {"decoder null base", false, 16000, 4318, true, 0},
        {"encoder 16000", true, 16000, 4544, false, 1},
        {"encoder 32000", true, 32000, 4544, false, 1},
        {"encoder 8000", true, 8000, 4544, false, kParam},
        {"encoder 48000", true, 48000, 4544, false, kParam},
        {"encoder null base", true, 16000, 4544, true, kParam},
        {"encoder 4543-byte block", true, 16000, 4543, false, kSmall},
    };
    for (const Case& c : cases) {
        CODEC_MEM_INFO mem = (c.encoder ? enc_block : dec_block).Info();
        // Only the declared size changes; the real block keeps its full length. A case such as
        // 4317 against the needed 4318 therefore tests the size comparison without giving the
        // codec too little memory.
        mem.size = c.size;
        if (c.null_base) mem.base = nullptr;
        G722_CREATE_PARAM param{c.rate};
        void* handle = nullptr;
        const int32_t r = c.encoder ? G722ENC_Create(&param, &mem, &handle)
                                    : G722DEC_Create(&param, &mem, &handle);
        EXPECT_EQ(r, c.result) << c.what;
        if (r == 1) {
            // The instance starts at the very beginning of the block, so on success the handle
            // equals the base that was passed in.
            EXPECT_EQ(handle, mem.base) << c.what;
        }
    }
    CODEC_MEM_INFO mem = enc_block.Info();
    G722_CREATE_PARAM param{16000};
    void* handle = nullptr;
    EXPECT_EQ(G722ENC_Create(nullptr, &mem, &handle), kNull);
    EXPECT_EQ(G722ENC_Create(&param, nullptr, &handle), kNull);
    EXPECT_EQ(G722DEC_Create(&param, nullptr, &handle), kNull);
}

TEST(G722, LengthsAndNulls) {
    // One byte longer than a PCM unit, so the case that declares 1281 bytes still describes memory
    // that exists.
    Bytes in(1281, 0);
    uint8_t out[1280];
    struct Case {
        bool encoder;
        int32_t rate;
        int32_t in_len;
        int32_t result;
        uint32_t out_len;
    };
    // The length must match the rate exactly, neither shorter nor longer. The decoder wants rate /
    // 200 bytes, so 80 is accepted at 16000 but refused at 32000, where a unit is 160. The encoder
    // takes 1280 bytes at these rates and only its output length varies.
    const Case cases[] = {
        {false, 16000, 79, kParam, 0},  {false, 16000, 81, kParam, 0},
        {false, 16000, 80, 1, 1280},    {false, 24000, 120, 1, 1280},
        {false, 32000, 160, 1, 1280},   {false, 32000, 80, kParam, 0},
        {true, 16000, 1279, kParam, 0}, {true, 16000, 1281, kParam, 0},
        {true, 16000, 1280, 1, 80},     {true, 24000, 1280, 1, 120},
        {true, 32000, 1280, 1, 160},
    };
    for (const Case& c : cases) {
        // A new instance per case, so a refused call cannot affect the next one.
        Codec codec(c.encoder, c.rate);
        uint32_t n = 0;
        EXPECT_EQ(codec.Call(in.data(), c.in_len, out, &n), c.result)
            << (c.encoder ? "encode " : "decode ") << c.rate << " " << c.in_len;
        if (c.result == 1) {
            EXPECT_EQ(n, c.out_len);
        }
    }
    Codec dec(false, 16000);
    G722_PROC_PARAM p{in.data(), 80, out, 0};
    EXPECT_EQ(G722DEC_Decode(nullptr, &p), kNull);
    EXPECT_EQ(G722DEC_Decode(dec.handle(), nullptr), kNull);
    G722_PROC_PARAM no_in{nullptr, 80, out, 0};
    G722_PROC_PARAM no_out{in.data(), 80, nullptr, 0};
    EXPECT_EQ(G722DEC_Decode(dec.handle(), &no_in), kNull);
    EXPECT_EQ(G722DEC_Decode(dec.handle(), &no_out), kNull);
    Codec enc(true, 16000);
    G722_PROC_PARAM e{in.data(), 1280, out, 0};
    EXPECT_EQ(G722ENC_Encode(nullptr, &e), kNull);
    G722_PROC_PARAM e_no_out{in.data(), 1280, nullptr, 0};
    EXPECT_EQ(G722ENC_Encode(enc.handle(), &e_no_out), kNull);
}

TEST(G722, SilenceRoundTripClearsTheTwoLowBits) {
    Codec enc(true, 16000);
    Codec dec(false, 16000);
    Bytes zeros(1280, 0);
    uint8_t coded[80];
    uint8_t pcm[1280];
    uint32_t n = 0;
    // Three calls on the same pair of instances, so the check also covers frames that follow
    // earlier ones and not just the first output after creation.
    for (int call = 0; call < 3; call++) {
        ASSERT_EQ(enc.Call(zeros.data(), 1280, coded, &n), 1);
        ASSERT_EQ(n, 80u);
        ASSERT_EQ(dec.Call(coded, 80, pcm, &n), 1);
        for (int16_t s : codec_test::ToSamples(Bytes(pcm, pcm + 1280))) EXPECT_EQ(s & 3, 0);
    }
}

// Bits most significant first into 16-bit words stored low byte first, the
// rest of the frame 1s, as the encoder fills.
class FrameWriter {
public:
    // The bit count has to be a multiple of 16 because storage is whole words. The frames used
    // here are rate / 50 bits: 320, 480 or 640.
    explicit FrameWriter(int bits) : bits_(bits), words_(static_cast<size_t>(bits / 16), 0) {}
    void Put(uint32_t value, int count) {
        // Walks from the highest of the count bits down and sets only the 1s, since the words
        // start at zero. Put(31, 5) on a new writer gives the word 0xF800, which Finish emits as
        // 00 F8. There is no bounds check: callers must keep the total within the frame.
        for (int i = count - 1; i >= 0; i--, pos_++) {
            if ((value >> i) & 1)
                words_[pos_ / 16] |= static_cast<uint16_t>(0x8000u >> (pos_ % 16));
        }
    }
    Bytes Finish() {
        while (pos_ < bits_) Put(1, 1);
        Bytes out;
        for (uint16_t w : words_) {
            out.push_back(static_cast<uint8_t>(w & 0xFF));
            out.push_back(static_cast<uint8_t>(w >> 8));
        }
        return out;
    }

private:
    int bits_;
    int pos_ = 0;
    std::vector<uint16_t> words_;
};

// A frame whose region power index climbs (or falls) by the largest step in
// every region, far outside the envelope tables.
Bytes RunawayFrame(int bits, bool up, uint32_t control) {
    using namespace orvo::codecs::g722::tables;
    FrameWriter w(bits);
    w.Put(up ? 31 : 0, 5);
    const int column = up ? 23 : 0;  // difference +11 or -12
    // Column 12 stands for no change, so column 23 adds 11 and column 0 takes away 12. Starting
    // from 24 and climbing through 13 regions, the index reaches 24 + 13 * 11 = 167; falling from
    // -7 it reaches -7 - 13 * 12 = -163.
    for (int region = 1; region < 14; region++) {
        w.Put(region_power_difference_huffman_codes[region][column],
              region_power_difference_huffman_lengths[region][column]);
    }
    w.Put(control, 4);
    return w.Finish();
}

// The PCM of two frames (one call) on a fresh decoder; empty when the call
// fails.
Bytes DecodeTwoFrames(int32_t rate, const Bytes& frames) {
    // A new decoder each time, so the result depends on these two frames alone. The frames must
    // add up to exactly rate / 200 bytes or the call is refused and the result is empty.
    Codec d(false, rate);
    uint8_t pcm[1280];
    uint32_t n = 0;
    if (d.Call(frames.data(), static_cast<int32_t>(frames.size()), pcm, &n) != 1) return {};
    return Bytes(pcm, pcm + n);
}

TEST(G722, MalformedFramesDecodeSafelyAndRepeatably) {
    // The fixed seed makes the random frames the same on each run, so a failure can be repeated.
    std::mt19937 rng(7221);
    for (int32_t rate : {16000, 24000, 32000}) {
        SCOPED_TRACE(rate);
        const int frame_bytes = rate / 400;
        std::vector<Bytes> inputs;
        for (bool up : {true, false}) {
            for (uint32_t control : {0u, 7u, 15u}) {
                Bytes two = RunawayFrame(rate / 50, up, control);
                // The second frame runs the opposite way with the mirrored control value (0 with
                // 15, 7 with 8), so the decoder goes from one extreme envelope to the other within
                // one call.
                Bytes second = RunawayFrame(rate / 50, !up, 15 - control);
                two.insert(two.end(), second.begin(), second.end());
                inputs.push_back(two);
            }
        }
        for (int i = 0; i < 200; i++) {
            Bytes random(static_cast<size_t>(2 * frame_bytes));
            for (auto& b : random) b = static_cast<uint8_t>(rng());
            inputs.push_back(random);
        }
        // Two decoders in separate blocks get the same inputs and keep their state throughout the
        // list. A result that depended on leftover memory or on the block's address could show up
        // as a difference between them.
        Codec a(false, rate);
        Codec b(false, rate);
        uint8_t pa[1280];
        uint8_t pb[1280];
        for (const Bytes& in : inputs) {
            uint32_t na = 0;
            uint32_t nb = 0;
            ASSERT_EQ(a.Call(in.data(), 2 * frame_bytes, pa, &na), 1);
            ASSERT_EQ(b.Call(in.data(), 2 * frame_bytes, pb, &nb), 1);
            ASSERT_EQ(na, 1280u);
            ASSERT_EQ(0, std::memcmp(pa, pb, 1280));
            for (int16_t s : codec_test::ToSamples(Bytes(pa, pa + 1280))) ASSERT_EQ(s & 3, 0);
        }
    }
}

// Runaway envelopes of two kinds that clamp alike: the largest step in
// every region, or in each region another step of the same code length that
// keeps the index past the range. Every later bit sits at the same place,
// so the two frames must decode to the same samples: what is decoded is the
// clamped envelope, whatever lay beyond the range.
TEST(G722, RunawayEnvelopesDecodeAsTheirClampedIndices) {
    using namespace orvo::codecs::g722::tables;
    constexpr int kMin = -15;  // region power indices an encoder can send
    constexpr int kMax = 24;
    for (int32_t rate : {16000, 24000, 32000}) {
        for (bool up : {true, false}) {
            for (uint32_t control : {0u, 9u}) {
                SCOPED_TRACE(std::to_string(rate) + (up ? " up" : " down") + ", control " +
                             std::to_string(control));
                const int extreme = up ? 23 : 0;  // difference +11 or -12
                FrameWriter a(rate / 50);
                FrameWriter b(rate / 50);
                a.Put(up ? 31 : 0, 5);
                b.Put(up ? 31 : 0, 5);
                // Follows the index of frame b, the one with the substituted steps. Frame a takes
                // the largest step throughout and so stays beyond the limit from region 1 on.
                int index = up ? kMax : -7;  // region 0: the 5-bit code less 7
                int others = 0;
                for (int region = 1; region < 14; region++) {
                    const int length = region_power_difference_huffman_lengths[region][extreme];
                    int pick = extreme;
                    for (int column = 0; column < 24; column++) {
                        // The index the decoder would reach with this column. The limit itself is
                        // accepted: falling from -7, column 4 gives -15 and qualifies, while
                        // column 5 gives -14 and does not. If no other column fits, the extreme
                        // one stays.
                        const int next = index + column - 12;
                        if (column != extreme &&
                            region_power_difference_huffman_lengths[region][column] == length &&
                            (up ? next >= kMax : next <= kMin)) {
                            pick = column;
                            break;
                        }
                    }
                    // Counts real substitutions. With none the two frames would be identical and
                    // the comparison would prove nothing, hence the minimum of 3 below.
                    others += pick != extreme;
                    index += pick - 12;
                    a.Put(region_power_difference_huffman_codes[region][extreme], length);
                    b.Put(region_power_difference_huffman_codes[region][pick], length);
                }
                ASSERT_GE(others, 3) << "regions whose step differs between the two frames";
                a.Put(control, 4);
                b.Put(control, 4);
                Bytes fa = a.Finish();
                Bytes fb = b.Finish();
                fa.insert(fa.end(), fb.begin(), fb.end());  // then the other one
                // fa already holds both frames here, so only its first half, the original frame a,
                // is appended. The size argument is evaluated before fb grows and is therefore one
                // frame. The result is a then b against b then a, so what carries over from the
                // first frame to the second is compared too.
                fb.insert(fb.end(), fa.begin(), fa.begin() + static_cast<long>(fb.size()));
                const Bytes pa = DecodeTwoFrames(rate, fa);
                // DecodeTwoFrames returns nothing on failure, and two empty results would compare
                // equal, so the size is checked first.
                ASSERT_EQ(pa.size(), 1280u);
                EXPECT_EQ(pa, DecodeTwoFrames(rate, fb));
            }
        }
    }
}

// A frame that runs out of bits part of the way through a region: that
// region and all after it are noise, so the vectors it held before the bits
// ran out do not matter. Two frames alike but for the first vector of that
// region (another index of the same code length and sign count) decode to
// the same samples. The frames: an even envelope, no category change, and
// in each coded region the longest vectors that fit, down to the last bit.
TEST(G722, VectorsOfTheRegionWhereTheBitsRunOutDoNotMatter) {
    using namespace orvo::codecs::g722;
    using namespace orvo::codecs::g722::tables;
    int built = 0;
    for (int32_t rate : {16000, 24000, 32000}) {
        for (int level : {0, 6, 12, 18, 24}) {  // every region's power index
            SCOPED_TRACE(std::to_string(rate) + ", power index " + std::to_string(level));
            const int bits = rate / 50;
            FrameWriter head(bits);
            // Counts the header bits as they are written: 5 for region 0, then the difference
            // codes and the 4 control bits. Categorize needs what remains to choose the
            // categories.
            int used = 5;
            head.Put(static_cast<uint32_t>(level + 7), 5);
            for (int region = 1; region < kRegions; region++) {
                // Column 12 is a difference of 0, which keeps the power index at level in the
                // regions that follow region 0.
                head.Put(region_power_difference_huffman_codes[region][12],
                         region_power_difference_huffman_lengths[region][12]);
                used += region_power_difference_huffman_lengths[region][12];
            }
            head.Put(0, 4);  // no category change
            used += 4;
            Word16 power[kRegions];
            std::fill(power, power + kRegions, static_cast<Word16>(level));
            Word16 categories[kRegions];
            Word16 balances[kControlPossibilities - 1];
            // The test calls the codec's own categorisation with the same remaining bits and
            // powers that the frame describes, so that the vectors below are written with the
            // codes for those categories.
            Categorize(static_cast<Word16>(bits - used), power, categories, balances);
            // The vectors written: {region, index, category}; the last region
            // holds the ones before the bits run out.
            struct Vec {
                int region, index, category;
            };
            std::vector<Vec> vectors;
            int left = bits - used;
            bool ran_out = false;
            // The bits one vector costs: its code plus one sign bit per non-zero coefficient. The
            // index is read as digits in base maximum + 1. In base 3 with two coefficients, index
            // 5 has the digits 2 and 1 and needs two signs, while index 3 has 0 and 1 and needs
            // one.
            const auto total = [](int category, int index) {
                const VectorCoding vc = VectorCodingFor(category);
                int signs = 0;
                const int base = category_max_quantiser_index[category] + 1;
                for (int v = index, j = 0; j < category_coefficients_per_vector[category];
                     j++, v /= base) {
                    signs += v % base != 0;
                }
                return vc.lengths[index] + signs;
            };
            // The number of vector indices in a category, one factor per coefficient: base 3 with
            // two coefficients gives 9.
            const auto count = [](int category) {
                int n = 1;
                for (int j = 0; j < category_coefficients_per_vector[category]; j++)
                    n *= category_max_quantiser_index[category] + 1;
                return n;
            };
            for (int region = 0; region < kRegions && !ran_out; region++) {
                const int c = categories[region];
                // The last category has no coded vectors, so such a region uses no bits and is
                // passed over.
                if (c >= kCategories - 1) continue;
                for (int n = 0; n < category_vectors_per_region[c]; n++) {
                    int best = -1;
                    // Picks the costliest vector that still fits, to use the bits up as fast as
                    // possible; on a tie the lowest index stays. When not even the cheapest fits,
                    // best stays -1 and the frame has run out.
                    for (int index = 0; index < count(c); index++) {
                        if (total(c, index) <= left &&
                            (best < 0 || total(c, index) > total(c, best)))
                            best = index;
                    }
                    if (best < 0) {
                        ran_out = true;
                        break;
                    }
                    vectors.push_back({region, best, c});
                    left -= total(c, best);
                }
            }
            // Some combinations of rate and level never run out of bits. They are skipped here,
            // and the final count guards against too many being skipped.
            if (!ran_out || vectors.empty()) continue;
            // The first vector of the region where the bits ran out, and
            // another index that costs as many bits.
            size_t first = vectors.size() - 1;
            while (first > 0 && vectors[first - 1].region == vectors.back().region) first--;
            const Vec& f = vectors[first];
            int other = -1;
            // Compares the total cost, code and signs together. Equal totals keep the bits after
            // this vector in the same positions in both frames.
            for (int index = 0; index < count(f.category) && other < 0; index++) {
                if (index != f.index && total(f.category, index) == total(f.category, f.index))
                    other = index;
            }
            if (other < 0) continue;
            Bytes frames[2];
            for (int k = 0; k < 2; k++) {
                // Copies the writer with the header already in it, so both variants continue from
                // the same bit position.
                FrameWriter w = head;
                for (size_t i = 0; i < vectors.size(); i++) {
                    const int index = k == 1 && i == first ? other : vectors[i].index;
                    const VectorCoding vc = VectorCodingFor(vectors[i].category);
                    w.Put(vc.codes[index], vc.lengths[index]);
                    // The sign bits are written as zeros, as many as the total exceeds the code
                    // length by; a vector of zeros only writes none.
                    w.Put(0, total(vectors[i].category, index) - vc.lengths[index]);  // signs
                }
                const Bytes one = w.Finish();
                frames[k] = one;
                frames[k].insert(frames[k].end(), one.begin(), one.end());  // twice
            }
            ASSERT_NE(frames[0], frames[1]);
            const Bytes pa = DecodeTwoFrames(rate, frames[0]);
            ASSERT_EQ(pa.size(), 1280u);
            EXPECT_EQ(pa, DecodeTwoFrames(rate, frames[1]))
                << "region " << f.region << ", category " << f.category << ", vector " << f.index
                << " or " << other;
            built++;
        }
    }
    // Of the 15 combinations of rate and level, at least 8 must reach the comparison; otherwise
    // the skips above could leave the test nearly empty.
    EXPECT_GE(built, 8) << "frames that run out of bits inside a region";
}

// Instances share nothing: encoders and decoders on four threads at once give
// what one alone gives.
TEST(G722, IndependentInstancesOnThreads) {
    // 50 calls of 640 samples, or two seconds at 16 kHz. The phase grows with the square of the
    // index, so the tone climbs from about 51 Hz to about 1.7 kHz and successive frames differ.
    std::vector<int16_t> pcm(640 * 50);
    for (size_t i = 0; i < pcm.size(); i++) {
        pcm[i] = static_cast<int16_t>(9000 * std::sin(0.02 * double(i) + 1e-5 * double(i * i)));
    }
    const Bytes input = codec_test::FromSamples(pcm);
    auto round_trip = [&input](int32_t rate) {
        Codec enc(true, rate);
        Codec dec(false, rate);
        return dec.Stream(enc.Stream(input, 1280), static_cast<size_t>(rate / 200));
    };
    // 16000 appears twice, so two threads also work at the same rate at once, where state shared
    // per rate would show.
    const int32_t rates[4] = {16000, 24000, 32000, 16000};
    Bytes alone[4];
    for (int t = 0; t < 4; t++) alone[t] = round_trip(rates[t]);
    Bytes together[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // t is captured by value because the loop goes on changing it. Each thread writes only its
        // own element of together, and the joins come before the results are read.
        threads.emplace_back([&, t] { together[t] = round_trip(rates[t]); });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; t++) EXPECT_EQ(together[t], alone[t]) << "thread " << t;
}

// ffmpeg's siren decoder (floating point, another synthesis basis) is no
// sample-level peer; it reads each 16-bit word with the other byte order and
// must take every one of our 16 kbit/s frames without an error.
TEST_F(G722Vectors, SirenDecodesOur16kFramesWithoutError) {
    const AVCodec* siren = avcodec_find_decoder(AV_CODEC_ID_SIREN);
    ASSERT_NE(siren, nullptr);
    for (const Vector& v : vectors_) {
        if (v.rate != 16000) continue;
        SCOPED_TRACE(v.signal);
        const std::string raw = dir_ / (v.signal + ".raw");
        ASSERT_TRUE(codec_test::Run("sox -R -D -n -r 16000 -b 16 -e signed -c 1 -t raw " + raw +
                                    " " + v.sox_args));
        Codec encoder(true, 16000);
        const Bytes coded = encoder.Stream(codec_test::ReadFile(raw), 1280);

        AVCodecContext* ctx = avcodec_alloc_context3(siren);
        ctx->sample_rate = 16000;
        ctx->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        ctx->bit_rate = 16000;
        // One 16 kbit/s frame: 320 bits, or 40 bytes, per packet.
        ctx->block_align = 40;
        ASSERT_EQ(avcodec_open2(ctx, siren, nullptr), 0);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        size_t frames = 0;
        int samples = 0;
        for (size_t pos = 0; pos + 40 <= coded.size(); pos += 40) {
            ASSERT_EQ(av_new_packet(pkt, 40), 0);
            // Swaps the bytes of each word, because our frames store the low byte first: the word
            // 0xF800 is 00 F8 in coded and goes into the packet as F8 00.
            for (int i = 0; i < 40; i += 2) {
                pkt->data[i] = coded[pos + i + 1];
                pkt->data[i + 1] = coded[pos + i];
            }
            EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0) << "frame " << pos / 40;
            int r;
            while ((r = avcodec_receive_frame(ctx, frame)) == 0) {
                frames++;
                samples += frame->nb_samples;
            }
            // EAGAIN means that the decoder has handed out what it had and wants more input. Any
            // other value here is a decoding error.
            EXPECT_EQ(r, AVERROR(EAGAIN)) << "frame " << pos / 40;
            av_packet_unref(pkt);
        }
        // Each packet has to yield one frame of 320 samples, so a frame that was quietly dropped
        // would fail here even if no call returned an error.
        EXPECT_EQ(frames, coded.size() / 40);
        EXPECT_EQ(samples, static_cast<int>(frames) * 320);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
}

}  // namespace
