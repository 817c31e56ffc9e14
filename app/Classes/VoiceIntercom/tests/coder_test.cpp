// The frame coders over the codec library: their rates and frame lengths,
// G.711 spot values of both laws, silence through encoder and decoder,
// G.722.1 frames equal to the codec's own, and the aligned blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "AudioCodec/CG711OldDecoder.h"
#include "AudioCodec/CG711OldEncoder.h"
#include "AudioCodec/CG722OldDecoder.h"
#include "AudioCodec/CG722OldEncoder.h"
#include <codecs/g722_codec.h>

using namespace orvo::app;

namespace {

// Sends an owned coder through DestroyCoder, also when a failed assertion leaves the test early.
struct CoderOwner {
    void operator()(CAudioCoder* c) const { DestroyCoder(c); }
};
using Coder = std::unique_ptr<CAudioCoder, CoderOwner>;

// Copies the bytes instead of casting the pointer, which avoids alignment and aliasing trouble; an
// odd last byte is left out.
std::vector<int16_t> samplesOf(const std::vector<unsigned char>& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// Mono 16-bit samples in host byte order. At 8000 per second and 1000 Hz a cycle takes 8 samples,
// so sample 2 is the peak, 8000 by default.
std::vector<unsigned char> sine(int rate, double hz, int samples, double amplitude = 8000) {
    std::vector<unsigned char> out(static_cast<size_t>(samples) * 2);
    for (int i = 0; i < samples; ++i) {
        auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
        std::memcpy(&out[static_cast<size_t>(i) * 2], &v, 2);
    }
    return out;
}

// A G.711 frame is 160 samples: 160 coded bytes against 320 of PCM, 20 ms at 8000 per second. A
// G.722.1 frame is 640 samples: 80 coded bytes against 1280 of PCM, 40 ms at 16000 per second.
TEST(Coders, RatesAndFrameLengths) {
    struct Case {
        const char* name;
        std::function<CAudioCoder*()> make;
        int rate, in, out;
    } cases[] = {
        {"G.711 mu-law decoder", [] { return new CG711OldDecoder(0); }, 8000, 160, 320},
        {"G.711 a-law decoder", [] { return new CG711OldDecoder(1); }, 8000, 160, 320},
        {"G.711 mu-law encoder", [] { return new CG711OldEncoder(0); }, 8000, 320, 160},
        {"G.711 a-law encoder", [] { return new CG711OldEncoder(1); }, 8000, 320, 160},
        {"G.722.1 decoder", [] { return new CG722OldDecoder(); }, 16000, 80, 1280},
        {"G.722.1 encoder", [] { return new CG722OldEncoder(); }, 16000, 1280, 80},
    };
    for (const auto& c : cases) {
        Coder coder(c.make());
        // The second pass shows that processing a frame leaves the rate and the lengths unchanged.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(coder->GetSampleRate(), c.rate) << c.name;
            EXPECT_EQ(coder->GetProcessInDataLen(), c.in) << c.name;
            EXPECT_EQ(coder->GetProcessOutDataLen(), c.out) << c.name;
            std::vector<unsigned char> in(static_cast<size_t>(c.in), 0x55);
            std::vector<unsigned char> out(static_cast<size_t>(c.out) + 16, 0xEE);
            EXPECT_EQ(coder->Process(in.data(), out.data()), c.out) << c.name;
            // Nothing is written past one frame.
            for (size_t i = static_cast<size_t>(c.out); i < out.size(); ++i)
                ASSERT_EQ(out[i], 0xEE) << c.name;
        }
    }
}

// Checks each law from both ends: the code decodes to a fixed value, and zero samples encode to
// that same code. A-law has no exact zero, so 0xD5 gives 8 and silence comes back as 8, which is
// why the last check allows 8.
TEST(Coders, G711SpotValuesAndSilence) {
    struct Case {
        int law;
        unsigned char code;  // what 0xFF (mu-law) or 0xD5 (a-law) decodes from
        int16_t decoded;
    } cases[] = {{0, 0xFF, 0}, {1, 0xD5, 8}};
    for (const auto& c : cases) {
        CG711OldDecoder dec(c.law);
        std::vector<unsigned char> coded(160, c.code), pcm(320, 0xEE);
        ASSERT_EQ(dec.Process(coded.data(), pcm.data()), 320);
        for (int16_t s : samplesOf(pcm)) ASSERT_EQ(s, c.decoded) << "law " << c.law;

        CG711OldEncoder enc(c.law);
        // The output starts as zeros, which differ from both expected codes, so an encoder that
        // writes nothing fails.
        std::vector<unsigned char> silence(320, 0), out(160, 0);
        ASSERT_EQ(enc.Process(silence.data(), out.data()), 160);
        for (unsigned char b : out) ASSERT_EQ(b, c.code) << "law " << c.law;
        ASSERT_EQ(dec.Process(out.data(), pcm.data()), 320);
        // Within the law's first step of zero.
        for (int16_t s : samplesOf(pcm)) ASSERT_LE(std::abs(s), 8) << "law " << c.law;
    }
}

TEST(Coders, G711RoundTripFollowsTheSignal) {
    for (int law : {0, 1}) {
        CG711OldEncoder enc(law);
        CG711OldDecoder dec(law);
        auto pcm = sine(8000, 1000, 160);
        std::vector<unsigned char> coded(160), back(320);
        ASSERT_EQ(enc.Process(pcm.data(), coded.data()), 160);
        ASSERT_EQ(dec.Process(coded.data(), back.data()), 320);
        auto a = samplesOf(pcm), b = samplesOf(back);
        // The allowed error grows with the sample because both laws quantise loud samples more
        // coarsely: 16 at zero, 8000 / 16 + 16 = 516 at the peak.
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_LE(std::abs(a[i] - b[i]), std::abs(a[i]) / 16 + 16) << "law " << law << " " << i;
    }
}

// The codec called directly, with its own working block.
struct DirectG722 {
    // Follows the order the codec needs: ask for its memory needs, supply the block, then create
    // the handle. The handle works in that block, so the two live together as members.
    explicit DirectG722(bool encoder) : encoder(encoder) {
        G722_CREATE_PARAM p{16000};
        if (encoder)
            G722ENC_GetMemSize(&p, &mem);
        else
            G722DEC_GetMemSize(&p, &mem);
        // aligned_alloc wants a size that is a multiple of the alignment: 4608 is 36 * 128.
        block.reset(static_cast<unsigned char*>(std::aligned_alloc(128, 4608)));
        mem.base = block.get();
        ok = (encoder ? G722ENC_Create(&p, &mem, &handle) : G722DEC_Create(&p, &mem, &handle)) ==
             CODEC_OK;
    }
    // A failed call returns an empty vector, which cannot equal a frame, so the caller's
    // comparison fails.
    std::vector<unsigned char> run(std::vector<unsigned char> in) {
        std::vector<unsigned char> out(encoder ? 80 : 1280);
        G722_PROC_PARAM p{in.data(), static_cast<int32_t>(in.size()), out.data(), 0};
        if ((encoder ? G722ENC_Encode(handle, &p) : G722DEC_Decode(handle, &p)) != CODEC_OK)
            out.clear();
        return out;
    }
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    bool encoder;
    CODEC_MEM_INFO mem{};
    std::unique_ptr<unsigned char, Free> block;
    void* handle = nullptr;
    bool ok = false;
};

// The codec carries state from one frame to the next, so the tested pair and the direct pair start
// fresh and get the same frames in the same order. Both decoders read the tested encoder's bytes,
// so a decoder mismatch does not come from differing input.
TEST(Coders, G7221FramesEqualTheCodecs) {
    DirectG722 refEnc(true), refDec(false);
    ASSERT_TRUE(refEnc.ok && refDec.ok) << "G.722.1 built without its tables";
    CG722OldEncoder enc;
    CG722OldDecoder dec;
    auto pcm = sine(16000, 1000, 640 * 5);
    for (int f = 0; f < 5; ++f) {
        std::vector<unsigned char> in(pcm.begin() + f * 1280, pcm.begin() + (f + 1) * 1280);
        std::vector<unsigned char> coded(80), decoded(1280);
        ASSERT_EQ(enc.Process(in.data(), coded.data()), 80);
        EXPECT_EQ(coded, refEnc.run(in)) << "frame " << f;
        ASSERT_EQ(dec.Process(coded.data(), decoded.data()), 1280);
        EXPECT_EQ(decoded, refDec.run(coded)) << "frame " << f;
    }
    // Any 80 bytes decode to a whole frame.
    std::mt19937 rng(7);
    // The fixed seed repeats the same noise on each run; only the returned length is checked, as
    // the decoded sound has no expected value.
    std::vector<unsigned char> noise(80), out(1280);
    for (auto& b : noise) b = static_cast<unsigned char>(rng());
    EXPECT_EQ(dec.Process(noise.data(), out.data()), 1280);
}

TEST(Coders, AlignedBlocks) {
    EXPECT_EQ(CAudioCoder::aligned_malloc(0, 128), nullptr);
    EXPECT_EQ(CAudioCoder::aligned_malloc(100, 0), nullptr);
    for (unsigned alignment : {1u, 8u, 128u, 4096u}) {
        void* p = CAudioCoder::aligned_malloc(4318, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
        // The raw pointer sits just before the returned block. The checks below make sure it has
        // room there and that little is wasted: with alignment 128 and 8-byte pointers the
        // distance is 8 to 135 bytes.
        void* raw = nullptr;
        std::memcpy(&raw, static_cast<unsigned char*>(p) - sizeof(void*), sizeof raw);
        EXPECT_LE(static_cast<unsigned char*>(raw) + sizeof(void*), static_cast<unsigned char*>(p));
        EXPECT_LT(static_cast<unsigned char*>(p) - static_cast<unsigned char*>(raw),
                  static_cast<ptrdiff_t>(alignment + sizeof(void*)));
        std::memset(p, 0xAB, 4318);  // the whole block is usable (asan checks)
        CAudioCoder::aligned_free(p);
    }
}

TEST(Coders, DestroyingNullOrRealCoders) {
    DestroyCoder(nullptr);
    // Through the base: the concrete destructor frees the working block
    // (the leak check of the sanitizer build sees it otherwise).
    const CAudioCoder* coders[] = {new CG722OldDecoder(), new CG722OldEncoder(),
                                   new CG711OldDecoder(1)};
    for (const auto* c : coders) DestroyCoder(c);
}

}  // namespace
