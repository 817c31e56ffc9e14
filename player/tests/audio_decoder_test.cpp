// The audio decoder wrapper against the PCM the peers (sox) and our codecs
// give for the same frames, behind a manager that records what is handed on.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "AudioSupport.h"
#include "WorkModule/Decoder/XZADecoder.h"
#include <testsupport/TempFiles.h>

using audiotest::Bytes;
using audiotest::Clip;
using audiotest::Samples;

namespace {

// Stands for the decoder manager: records the connection and every block.
class RecordingManager : public IModule {
public:
    // The PCM bytes and the wave format are copied out of the call, so tests can compare blocks
    // after the decoder has moved on to later frames.
    struct Block {
        uint32_t port;
        Bytes pcm;
        _WAVE_INFO_TAG wave;
    };
    CBaseInput* GetInput(uint32_t) override { return nullptr; }
    CBaseOutput* GetOutput(uint32_t) override { return nullptr; }
    MP_RESULT RenderOutput(CBaseOutput*) override { return MP_OK; }
    // The flag latches: one connection made after a block was recorded turns it false until the
    // whole recorder is replaced. Repeated connections show in the count, while port and type keep
    // the latest call.
    MP_RESULT ConnectPin(uint32_t port, uint16_t type) override {
        ++connects;
        connectPort = port;
        connectType = type;
        connectedBeforeBlock = connectedBeforeBlock && blocks.empty();
        return MP_OK;
    }
    // para must point at a whole _WAVE_INFO_TAG, as that many bytes are read from it. The block is
    // recorded before the answer goes back, so a block that was refused counts here too.
    MP_RESULT DoOutput(uint32_t port, const uint8_t* data, uint32_t length, void* para) override {
        Block b{port, Bytes(data, data + length), {}};
        std::memcpy(&b.wave, para, sizeof(b.wave));
        blocks.push_back(std::move(b));
        return answer;
    }
    MP_RESULT SetNextModule(IModule*) override { return MP_OK; }
    MP_HANDLE GetPlayHandle() override { return this; }

    // Joins the blocks in order of arrival, so a test can compare the sound without depending on
    // how the decoder divided it.
    Samples AllPcm() const {
        Samples all;
        for (const Block& b : blocks) {
            const Samples s = audiotest::ToSamples(b.pcm);
            all.insert(all.end(), s.begin(), s.end());
        }
        return all;
    }

    std::vector<Block> blocks;
    uint32_t connects = 0;
    // A port that no test here uses, so a connection that was not made cannot pass for one on port
    // 1.
    uint32_t connectPort = 99;
    uint16_t connectType = 0;
    bool connectedBeforeBlock = true;
    // What DoOutput gives back. A test sets a failing code here to play a renderer that takes
    // nothing.
    MP_RESULT answer = MP_OK;
};

// The count is capped at what is there: a reference clip that is too short gives a shorter vector,
// and the comparison fails instead of reading past the end.
Samples Prefix(const Samples& s, size_t n) {
    return Samples(s.begin(), s.begin() + static_cast<long>(std::min(n, s.size())));
}

class AudioDecoder : public ::testing::Test {
public:
    // The clips are made once for all tests of the suite. The chain stops at the first clip that
    // fails and leaves s_ok false, which fails every test in SetUp. G.722.1 has a flag of its own,
    // so its absence fails just the tests that use it.
    static void SetUpTestSuite() {
        s_dir = new orvo::testsupport::TempDir("player_audio_dec");
        const std::string d = s_dir->path();
        s_ok = audiotest::G711Clip(d, true, 0.5, 160, &s_alaw) &&
               audiotest::G711Clip(d, false, 0.5, 160, &s_ulaw) &&
               audiotest::G711Clip(d, true, 0.5, 3000, &s_alawLong) &&
               audiotest::Mp2Clip(d, "ffmpeg", 48000, 1, 128, 0.5, &s_mono48) &&
               audiotest::Mp2Clip(d, "twolame", 32000, 2, 192, 0.3, &s_stereo32) &&
               audiotest::Mp2Clip(d, "ffmpeg", 24000, 1, 32, 2.5, &s_small24);
        s_haveG7221 = audiotest::G7221Clip(8, &s_g7221);
    }
    static void TearDownTestSuite() { delete s_dir; }

protected:
    // A fatal failure in SetUp keeps the test body from running, so no test indexes into clips
    // that were not made.
    void SetUp() override {
        ASSERT_TRUE(s_ok) << "sox, ffmpeg or twolame could not make the clips";
    }

    // The decoder gets the address of the fixture's recorder. Assigning a new RecordingManager to
    // m clears the records but keeps that address, and decoders local to a test body go before m
    // does.
    std::unique_ptr<CXZADecoder> Make(uint16_t codec, uint32_t port = 1) {
        return std::make_unique<CXZADecoder>(&m, port, codec);
    }
    // The record comes by value, so the decoder works on a copy and cannot change the case tables
    // or a record that a test feeds again.
    static MP_RESULT Feed(CXZADecoder* d, const Bytes& frame, AUDIO_FRAME_PARA rec) {
        return d->DecodeFrame(frame.data(), static_cast<uint32_t>(frame.size()), &rec);
    }
    // A range past the last frame is cut short without any error, so tests that depend on a
    // certain number of frames check the clip's size first.
    static Bytes Cat(const std::vector<Bytes>& frames, size_t from, size_t count) {
        Bytes out;
        for (size_t i = from; i < from + count && i < frames.size(); ++i)
            out.insert(out.end(), frames[i].begin(), frames[i].end());
        return out;
    }

    static orvo::testsupport::TempDir* s_dir;
    static bool s_ok;
    static bool s_haveG7221;
    static Clip s_alaw, s_ulaw, s_alawLong, s_mono48, s_stereo32, s_small24, s_g7221;
    RecordingManager m;
};
orvo::testsupport::TempDir* AudioDecoder::s_dir = nullptr;
bool AudioDecoder::s_ok = false;
bool AudioDecoder::s_haveG7221 = false;
Clip AudioDecoder::s_alaw, AudioDecoder::s_ulaw, AudioDecoder::s_alawLong, AudioDecoder::s_mono48,
    AudioDecoder::s_stereo32, AudioDecoder::s_small24, AudioDecoder::s_g7221;

TEST_F(AudioDecoder, EachCodecHandsOnOneBlockOfMonoPcmWithItsWaveFormat) {
    struct Case {
        const char* name;
        uint16_t codec;
        const Clip* clip;
        size_t frames;  // joined into one input
        // What the stream claims, in this order: channels, bits, sample rate, bit rate, time
        // stamp, frame interval. Several rows claim something false on purpose, to show which
        // source the decoder believes.
        AUDIO_FRAME_PARA rec;
        // In bytes. At two bytes a sample, 2304 bytes are compared with the first 1152 reference
        // samples.
        uint32_t wantLength;
        uint32_t wantRate;
    };
    // How the lengths come about: G.711 makes one 16-bit sample of each byte, so 160 bytes give
    // 320 and 3000 give 6000. An 80-byte G.722.1 unit gives 640 samples, which is 1280 bytes. An
    // MP2 frame holds 1152 samples per channel, and only one channel goes on, so mono and stereo
    // both give 2304.
    const Case cases[] = {
        // G.711 is 8000 Hz whatever the stream says
        {"a-law 160 bytes", 0x7111, &s_alaw, 1, {1, 16, 44100, 64000, 0, 20}, 320, 8000},
        {"mu-law 160 bytes", 0x7110, &s_ulaw, 1, {2, 16, 16000, 64000, 0, 20}, 320, 8000},
        {"a-law beyond the 4096-byte buffer",
         0x7111,
         &s_alawLong,
         1,
         {1, 16, 8000, 64000, 0, 0},
         6000,
         8000},
        // G.722.1 is 16000 Hz with the length the codec wrote
        {"G.722.1 80 bytes", 0x7221, &s_g7221, 1, {1, 16, 8000, 16000, 0, 40}, 1280, 16000},
        {"G.722.1 two units", 0x7221, &s_g7221, 2, {1, 16, 16000, 16000, 0, 80}, 2560, 16000},
        // MPEG audio takes channels and rate from the frame header
        {"MP2 mono, 7 frames in one input",
         0x2000,
         &s_mono48,
         7,
         {1, 16, 8000, 128000, 0, 0},
         7 * 2304,
         48000},
        {"MP2 stereo: channel 0",
         0x2000,
         &s_stereo32,
         1,
         {1, 16, 48000, 192000, 0, 0},
         2304,
         32000},
        // A stream without the devices' descriptors names nothing: each
        // codec's own rate, 16-bit PCM
        {"a-law, nothing named", 0x7111, &s_alaw, 1, {0, 0, 0, 0, 0, 0}, 320, 8000},
        {"mu-law, nothing named", 0x7110, &s_ulaw, 1, {0, 0, 0, 0, 0, 0}, 320, 8000},
        {"G.722.1, nothing named", 0x7221, &s_g7221, 2, {0, 0, 0, 0, 0, 0}, 2560, 16000},
        {"MP2 mono, nothing named", 0x2000, &s_mono48, 3, {0, 0, 0, 0, 0, 0}, 3 * 2304, 48000},
        {"MP2 stereo, nothing named", 0x2000, &s_stereo32, 2, {0, 0, 0, 0, 0, 0}, 2 * 2304, 32000},
        {"MP2 24 kHz, rate named, no bit rate",
         0x2000,
         &s_small24,
         1,
         {1, 0, 24000, 0, 0, 0},
         2304,
         24000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records a failure and goes on, so the G.711 and MPEG rows still run when the G.722.1
        // clip could not be made.
        if (c.clip == &s_g7221 && !s_haveG7221) {
            ADD_FAILURE() << "no G.722.1 vectors or tables";
            continue;
        }
        // Clears counts and blocks of the previous row; otherwise the checks for exactly one block
        // and one connection would fail from the second row on.
        m = RecordingManager{};
        auto d = Make(c.codec);
        ASSERT_EQ(Feed(d.get(), Cat(c.clip->frames, 0, c.frames), c.rec), MP_OK);
        // Fatal, because the next line takes the first block without looking.
        ASSERT_EQ(m.blocks.size(), 1u);
        const RecordingManager::Block& b = m.blocks[0];
        EXPECT_EQ(b.port, 1u);
        EXPECT_EQ(b.pcm.size(), c.wantLength);
        // The match is exact, sample for sample, with no tolerance for rounding.
        EXPECT_EQ(audiotest::ToSamples(b.pcm), Prefix(c.clip->pcm, c.wantLength / 2));
        EXPECT_EQ(b.wave.wFormatTag, 1);
        EXPECT_EQ(b.wave.nChannels, 1);
        EXPECT_EQ(b.wave.nSamplesPerSec, c.wantRate);
        EXPECT_EQ(b.wave.wBitsPerSample, 16);
        EXPECT_EQ(b.wave.nBlockAlign, 2);
        EXPECT_EQ(b.wave.nAvgBytesPerSec, c.wantRate * 2);
        EXPECT_EQ(b.wave.nPcmLength, c.wantLength);
        EXPECT_EQ(b.wave.reserved, 0);
        EXPECT_EQ(m.connects, 1u);
        EXPECT_EQ(m.connectPort, 1u);
        EXPECT_EQ(m.connectType, 1) << "PCM";
        EXPECT_TRUE(m.connectedBeforeBlock);
    }
}

TEST_F(AudioDecoder, CodeThreeThousandHandsOnSilence) {
    auto d = Make(0x3000);
    const Bytes anything(57, 0x5A);
    // Neither the 57 input bytes nor the rate decides the length: 320 zero bytes come out at 11025
    // Hz as at 8000 Hz. The rate is taken from the record, but the two channels named there become
    // one.
    ASSERT_EQ(Feed(d.get(), anything, {2, 16, 11025, 32000, 0, 0}), MP_OK);
    ASSERT_EQ(m.blocks.size(), 1u);
    EXPECT_EQ(m.blocks[0].pcm, Bytes(320, 0));
    EXPECT_EQ(m.blocks[0].wave.nSamplesPerSec, 11025u);
    EXPECT_EQ(m.blocks[0].wave.nChannels, 1);
    // With nothing named: 20 ms of 16-bit silence at 8000 Hz.
    m = RecordingManager{};
    auto unnamed = Make(0x3000);
    ASSERT_EQ(Feed(unnamed.get(), anything, {0, 0, 0, 0, 0, 0}), MP_OK);
    ASSERT_EQ(m.blocks.size(), 1u);
    EXPECT_EQ(m.blocks[0].pcm, Bytes(320, 0));
    EXPECT_EQ(m.blocks[0].wave.nSamplesPerSec, 8000u);
    EXPECT_EQ(m.blocks[0].wave.wBitsPerSample, 16);
    EXPECT_EQ(m.blocks[0].wave.nBlockAlign, 2);
}

TEST_F(AudioDecoder, RefusalsHandNothingOn) {
    struct Case {
        const char* name;
        uint16_t codec;
        AUDIO_FRAME_PARA rec;
        MP_RESULT want;
    };
    // The channel count is judged before the data: the MPEG row with 5 channels gets 0x80000008,
    // although the same bytes with one channel get 0x8000000A. The first four codecs are refused
    // here frame by frame, yet the built-in table does make a decoder for them.
    const Case cases[] = {
        {"0x7231", 0x7231, {1, 16, 8000, 16000, 0, 0}, static_cast<MP_RESULT>(0x80000004)},
        {"0x7260", 0x7260, {1, 16, 8000, 16000, 0, 0}, static_cast<MP_RESULT>(0x80000004)},
        {"0x7261", 0x7261, {1, 16, 8000, 16000, 0, 0}, static_cast<MP_RESULT>(0x80000004)},
        {"0x7290", 0x7290, {1, 16, 8000, 16000, 0, 0}, static_cast<MP_RESULT>(0x80000004)},
        {"0x1000", 0x1000, {1, 16, 8000, 16000, 0, 0}, static_cast<MP_RESULT>(0x80000005)},
        {"3 channels", 0x7111, {3, 16, 8000, 64000, 0, 0}, static_cast<MP_RESULT>(0x80000008)},
        {"5 channels, nothing else named",
         0x7110,
         {5, 0, 0, 0, 0, 0},
         static_cast<MP_RESULT>(0x80000008)},
        {"MPEG audio, 5 channels",
         0x2000,
         {5, 16, 48000, 128000, 0, 0},
         static_cast<MP_RESULT>(0x80000008)},
        {"G.722.1, 6 channels",
         0x7221,
         {6, 16, 16000, 16000, 0, 0},
         static_cast<MP_RESULT>(0x80000008)},
        {"G.722.1 not whole units",
         0x7221,
         {1, 16, 16000, 16000, 0, 0},
         static_cast<MP_RESULT>(0x8000000A)},
        {"MPEG audio with no header yet",
         0x2000,
         {1, 16, 48000, 128000, 0, 0},
         static_cast<MP_RESULT>(0x8000000A)},
    };
    // 100 bytes also miss the G.722.1 unit: one unit of 80 and 20 left over.
    const Bytes frame(100, 0x11);  // no MPEG audio sync in it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m = RecordingManager{};
        auto d = Make(c.codec);
        EXPECT_EQ(Feed(d.get(), frame, c.rec), c.want);
        // A refusal must not change what the next one says. For MPEG audio the second call brings
        // the bytes seen to 200, still without a header, so the answer is the same.
        EXPECT_EQ(Feed(d.get(), frame, c.rec), c.want) << "every frame";
        EXPECT_TRUE(m.blocks.empty());
        // The pin is connected only when there is PCM to hand on, so a refused stream leaves the
        // manager untouched.
        EXPECT_EQ(m.connects, 0u);
    }
}

TEST_F(AudioDecoder, G7221BitRateChangeMakesTheCodecAgainForSixteenThousand) {
    if (!s_haveG7221) GTEST_FAIL() << "no G.722.1 vectors or tables";
    auto d = Make(0x7221);
    // 16000 bit/s over 40 ms are 640 bits, the 80 bytes of one unit. At 24000 bit/s the same 40 ms
    // take 120 bytes.
    const AUDIO_FRAME_PARA at16{1, 16, 16000, 16000, 0, 40};
    ASSERT_EQ(Feed(d.get(), s_g7221.frames[0], at16), MP_OK);
    // The second unit gives the codec a past. Without it the last comparison could not tell a
    // codec made again from one that kept its state.
    ASSERT_EQ(Feed(d.get(), s_g7221.frames[1], at16), MP_OK);
    // 24000 bit/s frames are 120 bytes; the codec is still made for 16000.
    EXPECT_EQ(Feed(d.get(), Bytes(120, 0x33), {1, 16, 16000, 24000, 0, 40}),
              static_cast<MP_RESULT>(0x8000000A));
    ASSERT_EQ(m.blocks.size(), 2u);
    // Back at 16000 the codec starts afresh: the first unit decodes as at the start.
    ASSERT_EQ(Feed(d.get(), s_g7221.frames[0], at16), MP_OK);
    ASSERT_EQ(m.blocks.size(), 3u);
    EXPECT_EQ(m.blocks[2].pcm, m.blocks[0].pcm);
}

TEST_F(AudioDecoder, MpegFramesSplitAcrossInputsDecodeAsTheWholeStream) {
    auto d = Make(0x2000);
    const AUDIO_FRAME_PARA rec{1, 16, 48000, 128000, 0, 24};
    const Bytes all = Cat(s_mono48.frames, 0, s_mono48.frames.size());
    // Pieces that cut frames anywhere, headers included.
    const size_t cuts[] = {100, 500, 3, 900, 385, 1, 2000, 64};
    // A 48 kHz frame of 128 kbit/s is 144 * 128000 / 48000 = 384 bytes. The first piece ends
    // inside frame 0; the second reaches byte 600 and completes it, with 216 bytes of frame 1
    // over; the third adds 3 bytes and completes nothing.
    size_t at = 0;
    uint32_t empty = 0;
    for (size_t i = 0; at < all.size(); ++i) {
        const size_t n = std::min(cuts[i % std::size(cuts)], all.size() - at);
        const size_t before = m.blocks.size();
        // A piece that completes no frame still answers MP_OK once a header has been seen. That
        // differs from 0x8000000A, which RefusalsHandNothingOn gets while no header was found.
        ASSERT_EQ(Feed(d.get(),
                       Bytes(all.begin() + static_cast<long>(at),
                             all.begin() + static_cast<long>(at + n)),
                       rec),
                  MP_OK)
            << "piece " << i;
        if (m.blocks.size() == before) ++empty;
        at += n;
    }
    EXPECT_GT(empty, 0u) << "pieces holding no whole frame hand nothing on";
    // Equality with the whole clip shows that no sample was lost or doubled at a cut, and that the
    // last frame did not stay behind in the decoder.
    EXPECT_EQ(m.AllPcm(), s_mono48.pcm);
}

TEST_F(AudioDecoder, AnInputOfManyFramesGoesOnInBlocksThatFitTheWaveFormat) {
    // 32 kbit/s at 24 kHz: 192-byte frames, 40 of them in one input.
    ASSERT_GE(s_small24.frames.size(), 40u);
    auto d = Make(0x2000);
    ASSERT_EQ(Feed(d.get(), Cat(s_small24.frames, 0, 40), {1, 16, 24000, 32000, 0, 0}), MP_OK);
    ASSERT_EQ(m.blocks.size(), 2u);
    // nPcmLength has 16 bits. 28 frames of 2304 bytes are 64512 and fit; a 29th would make 66816,
    // beyond 65535. The other 12 of the 40 frames therefore go in a second block.
    EXPECT_EQ(m.blocks[0].pcm.size(), 28u * 2304);
    EXPECT_EQ(m.blocks[1].pcm.size(), 12u * 2304);
    for (const auto& b : m.blocks) EXPECT_EQ(b.wave.nPcmLength, b.pcm.size());
    EXPECT_EQ(m.AllPcm(), Prefix(s_small24.pcm, 40 * 1152));
}

TEST_F(AudioDecoder, MpegParameterChangeMakesTheCodecAgain) {
    auto d = Make(0x2000);
    ASSERT_EQ(Feed(d.get(), s_mono48.frames[0], {1, 16, 48000, 128000, 0, 0}), MP_OK);
    // The record still names one channel at 48000 Hz while the frame is stereo at 32000 Hz. The
    // second block's rate shows that the frame header wins.
    ASSERT_EQ(Feed(d.get(), s_stereo32.frames[0], {1, 16, 48000, 192000, 0, 0}), MP_OK);
    ASSERT_EQ(m.blocks.size(), 2u);
    EXPECT_EQ(m.blocks[0].wave.nSamplesPerSec, 48000u);
    EXPECT_EQ(m.blocks[1].wave.nSamplesPerSec, 32000u);
    // The reference was decoded from an empty synthesis filter, so samples left over from the mono
    // stream would show in this first frame.
    EXPECT_EQ(audiotest::ToSamples(m.blocks[1].pcm), Prefix(s_stereo32.pcm, 1152))
        << "a new codec: decoded as the start of a stream";
}

TEST_F(AudioDecoder, AFullRendererKeepsTheBlockForThePush) {
    auto d = Make(0x7111);
    const AUDIO_FRAME_PARA rec{1, 16, 8000, 64000, 0, 20};
    // The code CAudioPlay gives when its queue has no free node.
    m.answer = static_cast<MP_RESULT>(0x80000007);
    // The decoder turns the full queue into 0x8000000F: the frame was decoded and its block is
    // held. The caller then pushes with an empty call; feeding the frame again would decode it
    // twice.
    EXPECT_EQ(Feed(d.get(), s_alaw.frames[0], rec), static_cast<MP_RESULT>(0x8000000F));
    EXPECT_EQ(d->DecodeFrame(nullptr, 0, nullptr), static_cast<MP_RESULT>(0x8000000F));
    m.answer = MP_OK;
    EXPECT_EQ(d->DecodeFrame(nullptr, 0, nullptr), MP_OK);
    // Three offers of one block: the feed, the push that was refused and the push that was taken.
    ASSERT_EQ(m.blocks.size(), 3u);
    EXPECT_EQ(m.blocks[1].pcm, m.blocks[0].pcm);
    EXPECT_EQ(m.blocks[2].pcm, m.blocks[0].pcm);
    EXPECT_EQ(d->DecodeFrame(nullptr, 0, nullptr), MP_OK);
    EXPECT_EQ(m.blocks.size(), 3u) << "nothing held: nothing offered twice";
    // Other answers of the renderer come back as they are.
    m.answer = static_cast<MP_RESULT>(0x80000005);
    EXPECT_EQ(Feed(d.get(), s_alaw.frames[1], rec), static_cast<MP_RESULT>(0x80000005));
    // The manager still answers 0x80000005, so MP_OK here means the push offered nothing: only the
    // full answer makes the decoder hold a block.
    EXPECT_EQ(d->DecodeFrame(nullptr, 0, nullptr), MP_OK);
}

TEST_F(AudioDecoder, DecodingOffTakesFramesAndHandsNothingOn) {
    auto d = Make(0x7111);
    const AUDIO_FRAME_PARA rec{1, 16, 8000, 64000, 0, 20};
    // Type 1 turns sound decoding off and type 3 turns it on again. While off, frames are answered
    // with MP_OK, so the caller lets go of them as usual.
    ASSERT_EQ(d->SetDecodeType(1), MP_OK);
    EXPECT_EQ(Feed(d.get(), s_alaw.frames[0], rec), MP_OK);
    EXPECT_TRUE(m.blocks.empty());
    EXPECT_EQ(m.connects, 0u);
    ASSERT_EQ(d->SetDecodeType(3), MP_OK);
    EXPECT_EQ(Feed(d.get(), s_alaw.frames[1], rec), MP_OK);
    ASSERT_EQ(m.blocks.size(), 1u);
    // Samples 0 to 159 belong to the frame taken while off. The one block starts at sample 160, so
    // that frame was dropped and not saved for later.
    EXPECT_EQ(audiotest::ToSamples(m.blocks[0].pcm),
              Samples(s_alaw.pcm.begin() + 160, s_alaw.pcm.begin() + 320));
}

TEST_F(AudioDecoder, MpegDecodingOnAgainStartsAsANewStream) {
    // Off in the middle of a frame cut across two inputs, on again some frames
    // later: what comes then decodes as a stream that starts there, nothing of
    // the half frame or the filter's past before the pause mixed in.
    ASSERT_GE(s_mono48.frames.size(), 8u);
    const AUDIO_FRAME_PARA rec{1, 16, 48000, 128000, 0, 24};
    auto d = Make(0x2000);
    // One whole frame and the first 100 bytes of the next: one block comes out, and a half frame
    // stays in the decoder when decoding goes off.
    Bytes first = Cat(s_mono48.frames, 0, 1);
    first.insert(first.end(), s_mono48.frames[1].begin(), s_mono48.frames[1].begin() + 100);
    ASSERT_EQ(Feed(d.get(), first, rec), MP_OK);
    ASSERT_EQ(m.blocks.size(), 1u);
    ASSERT_EQ(d->SetDecodeType(1), MP_OK);
    ASSERT_EQ(Feed(d.get(), Bytes(s_mono48.frames[1].begin() + 100, s_mono48.frames[1].end()), rec),
              MP_OK);
    ASSERT_EQ(Feed(d.get(), s_mono48.frames[2], rec), MP_OK);
    EXPECT_EQ(m.blocks.size(), 1u) << "nothing decoded while off";
    ASSERT_EQ(d->SetDecodeType(3), MP_OK);
    for (size_t i = 3; i < 8; ++i) ASSERT_EQ(Feed(d.get(), s_mono48.frames[i], rec), MP_OK);
    // The reference is a second decoder that starts at frame 3. The clip's own PCM would not do,
    // because its samples there carry the filter's past from frame 2.
    RecordingManager fresh;
    CXZADecoder alone(&fresh, 1, 0x2000);
    for (size_t i = 3; i < 8; ++i) ASSERT_EQ(Feed(&alone, s_mono48.frames[i], rec), MP_OK);
    // Guards the comparison below, which two empty results would also pass: 5 frames of 1152
    // samples are 5760.
    ASSERT_EQ(fresh.AllPcm().size(), 5u * 1152);
    // The block from before the pause has no counterpart in the reference.
    m.blocks.erase(m.blocks.begin());
    EXPECT_EQ(m.AllPcm(), fresh.AllPcm());
}

struct CallbackLog {
    MP_HANDLE play = nullptr;
    _MP_FRAME_INFO_ info{};
    void* user = nullptr;
    uint32_t port = 0;
    uint32_t calls = 0;
};

void OnDecoded(MP_HANDLE play, const _MP_FRAME_INFO_* info, void* user, uint32_t port) {
    auto* log = static_cast<CallbackLog*>(user);
    log->play = play;
    // Copies the description but not the sound: pData still points at the decoder's memory, so a
    // test has to compare it before it feeds the next frame.
    log->info = *info;
    log->user = user;
    log->port = port;
    ++log->calls;
}

TEST_F(AudioDecoder, DecodeCallbackDescribesEachBlockUntilReset) {
    auto d = Make(0x7110, 1);
    CallbackLog log;
    ASSERT_EQ(d->RegisterDecodeCB(&OnDecoded, &log), MP_OK);
    // The record claims stereo at 22050 Hz. The callback must report the decoded PCM, mono at 8000
    // Hz, and take just the time stamp and the interval from the record.
    ASSERT_EQ(Feed(d.get(), s_ulaw.frames[0], {2, 16, 22050, 64000, 1234, 20}), MP_OK);
    ASSERT_EQ(log.calls, 1u);
    // The handle is the manager's GetPlayHandle, which for the recorder is its own address.
    EXPECT_EQ(log.play, static_cast<MP_HANDLE>(&m));
    EXPECT_EQ(log.port, 1u);
    EXPECT_EQ(log.info.nFormat, 101u);
    EXPECT_EQ(log.info.nDataLength, 320u);
    EXPECT_EQ(log.info.nFrameNum, 0xFFFFFFFFu);
    EXPECT_EQ(log.info.nTimeStamp, 1234u);
    EXPECT_EQ(log.info.nFramePeriod, 20u);
    EXPECT_EQ(log.info.nWidth, 1u) << "channels";
    EXPECT_EQ(log.info.nHeight, 8000u) << "sample rate";
    EXPECT_EQ(log.info.nReserved2, 16u) << "bits";
    ASSERT_EQ(m.blocks.size(), 1u);
    EXPECT_EQ(std::memcmp(log.info.pData, m.blocks[0].pcm.data(), 320), 0);
    // The reset takes the callback away but leaves the decoder working: the next frame still
    // reaches the manager.
    ASSERT_EQ(d->ResetModual(), MP_OK);
    ASSERT_EQ(Feed(d.get(), s_ulaw.frames[1], {2, 16, 22050, 64000, 1254, 20}), MP_OK);
    EXPECT_EQ(log.calls, 1u);
    EXPECT_EQ(m.blocks.size(), 2u);
}

TEST_F(AudioDecoder, PullFormIsNotOfferedAndResetKeepsDecoding) {
    auto d = Make(0x7111);
    // Real addresses, so the refusal is about this form of the call and not about null arguments.
    int in = 0;
    int out = 0;
    EXPECT_EQ(d->DecodeFrame(&in, &out), static_cast<MP_RESULT>(0x80000004));
    EXPECT_EQ(d->ResetDecode(), MP_OK);
    EXPECT_EQ(Feed(d.get(), s_alaw.frames[0], {1, 16, 8000, 64000, 0, 0}), MP_OK);
    EXPECT_EQ(m.blocks.size(), 1u);
}

TEST(AudioBuiltins, TheBuiltInTableMakesTheSoundWorkers) {
    // After a null table the built-in makers are in force, whatever table an earlier test of the
    // process had set.
    SetPlayerModuleFactories(nullptr);
    const MP_MODULE_FACTORIES f = GetPlayerModuleFactories();
    ASSERT_NE(f.pfnMakeDecoder, nullptr);
    ASSERT_NE(f.pfnMakeAudioRenderer, nullptr);
    RecordingManager m;
    // The codecs that refuse every frame are in this list as well: making the worker succeeds and
    // the refusal comes with the data.
    for (uint32_t codec :
         {0x2000u, 0x3000u, 0x7110u, 0x7111u, 0x7221u, 0x7231u, 0x7260u, 0x7261u, 0x7290u}) {
        std::unique_ptr<IDecoder> d(f.pfnMakeDecoder(&m, 1, codec));
        EXPECT_NE(dynamic_cast<CXZADecoder*>(d.get()), nullptr) << std::hex << codec;
    }
    for (uint32_t codec : {0x1000u, 0x7112u}) {
        // An unknown codec gives null and not a worker that fails later. The unique_ptr owns what
        // the factory returns.
        std::unique_ptr<IDecoder> d(f.pfnMakeDecoder(&m, 1, codec));
        EXPECT_EQ(d, nullptr) << std::hex << codec;
    }
    std::unique_ptr<IRenderer> r(f.pfnMakeAudioRenderer(&m, 1));
    EXPECT_NE(dynamic_cast<CAudioPlay*>(r.get()), nullptr);
}

}  // namespace
