// The OpenAL output and the audio renderer on OpenAL's null device, which
// mixes in real time and discards the sound.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "AudioSupport.h"

namespace {

// Before the first OpenAL call of the process.
const bool kNullDevice = [] { return setenv("ALSOFT_DRIVERS", "null", 1) == 0; }();

// Polls every 2 ms and asks once more after the deadline, so a change during the last sleep
// counts. The condition may act: some callers feed a frame in it. As the first true ends the wait,
// a frame is accepted at most once.
bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// For mono 16-bit sound at 8000 Hz the block is 2 bytes and the byte rate 16000. The length is cut
// to 16 bits, so keep a frame below 65536 bytes; one second at 8000 Hz is 16000.
_WAVE_INFO_TAG Wave(uint32_t rate, uint32_t length, uint16_t channels = 1, uint16_t bits = 16) {
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return _WAVE_INFO_TAG{
        1, channels, rate, rate * align, align, bits, static_cast<uint16_t>(length), 0};
}

// A node holding `samples` samples of a ramp at 8000 Hz.
struct Frame {
    // node points into this object's own pcm, so a copied Frame would still refer to the bytes of
    // the original. At 8000 Hz, 160 samples last 20 ms and 8000 last one second.
    explicit Frame(uint32_t samples, uint32_t rate = 8000) : pcm(samples * 2) {
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7);
        node.pBuf = pcm.data();
        node.nBufCap = node.nDataLen = static_cast<uint32_t>(pcm.size());
        node.nType = MP_NODE_SOUND;
        node.para.sound = Wave(rate, node.nDataLen);
    }
    audiotest::Bytes pcm;
    DATA_NODE node{};
};

constexpr ALint kInitial = 0x1011;  // AL_INITIAL and the other states of OpenAL 1.1
constexpr ALint kPlaying = 0x1012;
constexpr ALint kPaused = 0x1013;
constexpr ALint kStopped = 0x1014;
// The output's own full answer, given when all 16 buffers wait to be played. The renderer's full
// queue answers 0x80000007 instead.
constexpr MP_RESULT kSoundFull = static_cast<MP_RESULT>(0x8000000C);
constexpr MP_RESULT kNotReady = static_cast<MP_RESULT>(0x8000000D);

class Output : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kNullDevice);
        // Opens the output for one-second frames, but the length does not bind later ones: the
        // tests also play frames of 20 and 50 ms with it.
        const _WAVE_INFO_TAG w = Wave(8000, 16000);
        ASSERT_EQ(o.InitSound(&w), MP_OK) << "no OpenAL null device";
    }
    // Fills the 16 buffers with frames of `samples` samples and hands the 17th.
    void FillAndStart(const Frame& f) {
        // A fatal failure in here leaves only this helper, not the test that called it, so the
        // tests check the source's state afterwards.
        for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(o.PlaySound(&f.node), MP_OK) << i;
        (void)o.PlaySound(&f.node);
    }
    COpenAL o;
};

TEST_F(Output, GainFollowsTheVolumeInHundredths) {
    uint16_t v = 0;
    ASSERT_EQ(o.GetVolume(&v), MP_OK);
    EXPECT_EQ(v, 0x7FFF) << "the volume at start";
    EXPECT_FLOAT_EQ(o.SourceGain(), 0.5f);
    // The gains fit volume / 655 in whole numbers, taken as hundredths: 654 gives 0, 655 gives 1,
    // 6549 gives 9, 32767 gives 50 and 65535 gives 100.
    const struct {
        uint16_t volume;
        float gain;
    } table[] = {{0x7FFF, 0.5f}, {0xFFFF, 1.0f}, {654, 0.0f},  {655, 0.01f},
                 {0, 0.0f},      {6549, 0.09f},  {6550, 0.1f}, {32749, 0.49f}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.volume);
        ASSERT_EQ(o.SetVolume(t.volume), MP_OK);
        EXPECT_FLOAT_EQ(o.SourceGain(), t.gain);
        ASSERT_EQ(o.GetVolume(&v), MP_OK);
        // The volume comes back as it was set, not worked out again from the gain: 654 stays 654
        // although its gain is 0.
        EXPECT_EQ(v, t.volume);
    }
    EXPECT_EQ(o.GetVolume(nullptr), static_cast<MP_RESULT>(0x80000008));
}

TEST_F(Output, SixteenWholeFramesFillTheBuffersAndTheSeventeenthWaits) {
    const Frame second(8000);  // 1 s each: nothing is played while the test looks
    for (uint32_t i = 0; i < 16; ++i) {
        ASSERT_EQ(o.PlaySound(&second.node), MP_OK) << i;
        EXPECT_EQ(o.PendingBuffers(), i + 1);
        EXPECT_EQ(o.SourceState(), kInitial) << "no sound before the fill is done";
    }
    // With all buffers full this call refuses the frame but starts the source. The frame stays
    // with the caller, who has to offer it again.
    EXPECT_EQ(o.PlaySound(&second.node), kSoundFull);
    EXPECT_EQ(o.SourceState(), kPlaying);
    // The first buffer plays for one second, so the retries need about that long before one is
    // free; 4 seconds leave room for a slow machine.
    EXPECT_TRUE(WaitFor([&] { return o.PlaySound(&second.node) == MP_OK; }, 4000))
        << "taken once the source played a buffer";
    EXPECT_EQ(o.PendingBuffers(), 16u) << "the played buffer was refilled";
    EXPECT_EQ(o.PlaySound(nullptr), kNotReady);
}

TEST_F(Output, PauseAndResumeKeepTheGain) {
    // Full volume differs from the 0.5 at start, so a gain that fell back to its default during
    // the pause would show.
    ASSERT_EQ(o.SetVolume(0xFFFF), MP_OK);
    const Frame second(8000);
    FillAndStart(second);
    ASSERT_EQ(o.SourceState(), kPlaying);
    ASSERT_EQ(o.PauseSound(1), MP_OK);
    EXPECT_EQ(o.SourceState(), kPaused);
    EXPECT_EQ(o.PlaySound(&second.node), kNotReady) << "paused: the frame stays with the caller";
    // Ending the pause only lets frames in again; the source itself stays paused until the next
    // PlaySound.
    ASSERT_EQ(o.PauseSound(0), MP_OK);
    EXPECT_EQ(o.SourceState(), kPaused) << "the next frame starts it";
    EXPECT_EQ(o.PlaySound(&second.node), MP_OK);
    EXPECT_EQ(o.SourceState(), kPlaying);
    EXPECT_FLOAT_EQ(o.SourceGain(), 1.0f);
}

TEST_F(Output, AfterAnUnderrunOnlyNewSoundPlays) {
    const Frame short20ms(160);
    FillAndStart(short20ms);
    ASSERT_TRUE(WaitFor([&] { return o.SourceState() == kStopped; }))
        << "the source runs dry after 16 x 20 ms";
    EXPECT_EQ(o.PendingBuffers(), 0u);
    const Frame second(8000);
    // After the source ran dry a single frame starts it again, without waiting for 16 buffers as
    // at the start of a stream.
    ASSERT_EQ(o.PlaySound(&second.node), MP_OK);
    EXPECT_EQ(o.PendingBuffers(), 1u) << "the played buffers are not played again";
    EXPECT_EQ(o.SourceState(), kPlaying);
    // Later frames go to the buffers taken off the dry source.
    ASSERT_EQ(o.PlaySound(&second.node), MP_OK);
    EXPECT_EQ(o.PendingBuffers(), 2u);
}

TEST_F(Output, TheDrainStartsAShortStreamOnce) {
    const Frame f(400);  // 50 ms
    for (int i = 0; i < 5; ++i) ASSERT_EQ(o.PlaySound(&f.node), MP_OK);
    EXPECT_EQ(o.SourceState(), kInitial) << "fewer than 16 frames never start by themselves";
    // A stream that ends with fewer than 16 frames would stay silent without this call. Here 5
    // frames of 50 ms play for 250 ms.
    ASSERT_EQ(o.StartPending(), MP_OK);
    EXPECT_EQ(o.SourceState(), kPlaying);
    ASSERT_TRUE(WaitFor([&] { return o.SourceState() == kStopped; }));
    // With nothing left to play the call still succeeds, so it can be repeated at the end of a
    // stream.
    ASSERT_EQ(o.StartPending(), MP_OK);
    EXPECT_EQ(o.SourceState(), kStopped) << "played sound does not play twice";
}

TEST(OutputFormats, ChannelCountsChooseTheFormatOnlySixteenBitPlays) {
    ASSERT_TRUE(kNullDevice);
    const struct {
        uint16_t channels;
        uint16_t bits;
        ALenum format;  // 0: no output
    } table[] = {
        {1, 16, 0x1101},  // AL_FORMAT_MONO16
        {2, 16, 0x1103},  // AL_FORMAT_STEREO16
        {4, 16, 0x1205},  // "AL_FORMAT_QUAD16"
        {6, 16, 0x120B},  // "AL_FORMAT_51CHN16"
        {3, 16, 0},      {8, 16, 0}, {1, 8, 0}, {2, 8, 0},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(testing::Message() << t.channels << " channels, " << t.bits << " bits");
        // A new output for each row, so a format opened by one row cannot hide a refusal in the
        // next.
        COpenAL o;
        const _WAVE_INFO_TAG w = Wave(8000, 320, t.channels, t.bits);
        const MP_RESULT rc = o.InitSound(&w);
        EXPECT_EQ(rc == MP_OK, t.format != 0);
        EXPECT_EQ(o.IsOpened(), t.format != 0);
        EXPECT_EQ(o.Format(), t.format);
    }
    COpenAL o;
    EXPECT_EQ(o.InitSound(nullptr), kNotReady);
}

class Renderer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kNullDevice); }
    // The wave format is copied first, so the same frame can be fed many times with its
    // description unchanged.
    MP_RESULT In(const Frame& f) {
        _WAVE_INFO_TAG w = f.node.para.sound;
        return r.InputData(f.pcm.data(), static_cast<uint32_t>(f.pcm.size()), &w);
    }
    // 0xFFFF stands for no answer. It cannot be mistaken for a real count, because the queue takes
    // no length above 25.
    uint32_t Free() {
        uint32_t n = 0xFFFF;
        return r.GetBufferValue(5, &n) == MP_OK ? n : 0xFFFF;
    }
    CAudioPlay r;
};

TEST_F(Renderer, QueueLengthAndFreeNodes) {
    uint32_t v = 0;
    EXPECT_EQ(r.GetBufferValue(4, &v), MP_OK);
    EXPECT_EQ(v, 6u);
    EXPECT_EQ(r.GetBufferValue(5, &v), kNotReady) << "no queue before the first frame";
    const struct {
        uint32_t set;
        uint32_t got;
    } lengths[] = {{25, 25}, {26, 6}, {100, 6}, {3, 3}};
    // A length over 25 is not cut to 25 but falls back to 6: both 26 and 100 give 6, while 3 is
    // kept.
    for (const auto& l : lengths) {
        ASSERT_EQ(r.SetBufferValue(4, l.set), MP_OK);
        ASSERT_EQ(r.GetBufferValue(4, &v), MP_OK);
        EXPECT_EQ(v, l.got) << l.set;
    }
    // The last row left the length at 3, and the free count below expects 6.
    ASSERT_EQ(r.SetBufferValue(4, 6), MP_OK);
    // Only kind 4, the queue length, can be set; kind 5, the free nodes, is left out of this list
    // because it can be read.
    for (uint32_t kind : {0u, 1u, 2u, 3u, 6u}) {
        EXPECT_EQ(r.SetBufferValue(kind, 6), static_cast<MP_RESULT>(0x80000008)) << kind;
        EXPECT_EQ(r.GetBufferValue(kind, &v), static_cast<MP_RESULT>(0x80000008)) << kind;
        EXPECT_EQ(r.ClearBuffer(kind), static_cast<MP_RESULT>(0x80000008)) << kind;
    }
    EXPECT_EQ(r.GetBufferValue(4, nullptr), static_cast<MP_RESULT>(0x80000008));
    const Frame second(8000);
    ASSERT_EQ(In(second), MP_OK);
    EXPECT_EQ(Free(), 6u) << "the frame went straight to the output";
    ASSERT_EQ(r.ResetModual(), MP_OK);
    EXPECT_EQ(r.GetBufferValue(5, &v), kNotReady) << "the queue is gone";
    // Clearing is no error even when the reset has already taken the queue away.
    EXPECT_EQ(r.ClearBuffer(4), MP_OK);
}

TEST_F(Renderer, SoundCallsBeforeTheFirstFrameFindNoOutput) {
    uint16_t v = 0;
    // A volume set before there is an output is refused. The first frame creates the output, so
    // the caller has to set the volume again after it.
    EXPECT_EQ(r.SetVolume(0xFFFF), static_cast<MP_RESULT>(0x80000005));
    EXPECT_EQ(r.GetVolume(&v), static_cast<MP_RESULT>(0x80000005));
    EXPECT_EQ(r.PauseSound(1), static_cast<MP_RESULT>(0x80000005));
    EXPECT_EQ(In(Frame(160)), MP_OK);
    EXPECT_EQ(r.SetVolume(0xFFFF), MP_OK);
    EXPECT_EQ(r.GetVolume(&v), MP_OK);
    EXPECT_EQ(v, 0xFFFF);
    ASSERT_NE(r.Sound(), nullptr);
    EXPECT_FLOAT_EQ(r.Sound()->SourceGain(), 1.0f);
}

TEST_F(Renderer, VideoOperationsAreNotOffered) {
    const MP_RESULT no = static_cast<MP_RESULT>(0x80000004);
    int view = 0;
    _MP_FRAME_INFO_ info{};
    uint32_t n = 0;
    EXPECT_EQ(r.SetVideoWindow(&view, 0), no);
    EXPECT_EQ(r.SetDisplayRegion(nullptr, 0), no);
    EXPECT_EQ(r.RegisterDisplayCB(nullptr, nullptr, 0), no);
    EXPECT_EQ(r.RegisterDrawCB(nullptr, nullptr, 0, 0), no);
    EXPECT_EQ(r.RegisterInnerFrameRateCB(nullptr, nullptr, 0), no);
    EXPECT_EQ(r.GetCurrentFrameInfo(&info), no);
    EXPECT_EQ(r.GetPictureData(0, 80, nullptr, &n, 0), no);
    EXPECT_EQ(r.Refresh(0), no);
    EXPECT_EQ(r.SetDisplayFlag(1), no);
    EXPECT_EQ(r.GetNodeCount(&n), no);
    EXPECT_EQ(r.DirectPlay(), no);
    // These four do nothing visible for sound but answer MP_OK, so a caller that treats all
    // renderers alike gets no error from them.
    EXPECT_EQ(r.RenderData(0), MP_OK);
    EXPECT_EQ(r.ClearHandNode(), MP_OK);
    EXPECT_EQ(r.NotifyUseBacSample(1), MP_OK);
    EXPECT_EQ(r.ThrowOneFrameData(), MP_OK);
}

TEST_F(Renderer, AFullQueueStillFeedsTheOutput) {
    const Frame second(8000);
    // The first 16 frames go through to the output's buffers and leave the queue empty. With 6
    // more in the queue the renderer holds 22 frames, and the 23rd is refused.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(In(second), MP_OK);
    EXPECT_EQ(Free(), 6u);
    ASSERT_EQ(In(second), MP_OK);  // the 17th waits in the queue
    EXPECT_EQ(Free(), 5u);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(In(second), MP_OK);
    EXPECT_EQ(Free(), 0u);
    EXPECT_EQ(In(second), static_cast<MP_RESULT>(0x80000007));
    // Only refused frames arrive now; each one still moves the oldest queued
    // frame on once the source has played a buffer.
    EXPECT_TRUE(WaitFor([&] { return In(second) == MP_OK; }, 4000));
}

TEST_F(Renderer, ANewRateOrChannelCountStartsTheOutputAgain) {
    ASSERT_EQ(In(Frame(160, 8000)), MP_OK);
    ASSERT_NE(r.Sound(), nullptr);
    // Not the volume an output starts with, so the gain checked below must have been carried over
    // to the new output.
    ASSERT_EQ(r.SetVolume(0xFFFF), MP_OK);
    Frame wide(320, 16000);
    ASSERT_EQ(In(wide), MP_OK);
    EXPECT_TRUE(r.Sound()->OpenedFor(wide.node.para.sound));
    EXPECT_EQ(r.Sound()->PendingBuffers(), 1u) << "the new output holds the new frame";
    EXPECT_FLOAT_EQ(r.Sound()->SourceGain(), 1.0f) << "the volume stays";
    Frame stereo(320, 16000);
    // The same 640 bytes at the same rate, now described as 160 stereo pairs: only the channel
    // count differs from the frame before.
    stereo.node.para.sound = Wave(16000, 640, 2);
    ASSERT_EQ(In(stereo), MP_OK);
    EXPECT_EQ(r.Sound()->Format(), 0x1103);
}

TEST_F(Renderer, EightBitPcmOpensNoOutputAndIsNotKept) {
    Frame f(160);
    // Only the description says 8 bits; the data stays as it was.
    f.node.para.sound = Wave(8000, 320, 1, 8);
    ASSERT_EQ(In(f), MP_OK);
    ASSERT_NE(r.Sound(), nullptr);
    EXPECT_FALSE(r.Sound()->IsOpened());
    // Ten frames are more than the queue's 6 nodes, so frames that were kept would end in a
    // refusal or a lower free count.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(In(f), MP_OK) << i;
    EXPECT_EQ(Free(), 6u);
}

}  // namespace
