// Sound through player handles on OpenAL's null device (real time, no
// output): the volume, the start-up fill, a full sound queue under pauses,
// and several handles driven from several threads.
#include <stdlib.h>

#include <atomic>
#include <random>
#include <thread>

#include "AudioSupport.h"
#include "PlayerFixture.h"
#include <testsupport/TempFiles.h>

using audiotest::Bytes;
using audiotest::Clip;
using testbench::B;

namespace {

// Runs while the program's globals are built, ahead of main, so the variable is in place before a
// test opens a device. The last argument, 1, replaces a value already in the environment.
const bool kNullDevice = [] { return setenv("ALSOFT_DRIVERS", "null", 1) == 0; }();

class SoundPlayer : public PlayerFixture {
public:
    // Makes the clips once for the whole suite. At 8000 one-byte samples a second a 160-byte frame
    // lasts 20 ms, so 1.0 s gives 50 frames; an 8000-byte frame lasts a second, so 17.0 s gives
    // 17. If either clip fails, s_ok stays false and SetUp fails the test.
    static void SetUpTestSuite() {
        s_dir = new orvo::testsupport::TempDir("player_sound");
        s_ok = audiotest::G711Clip(s_dir->path(), true, 1.0, 160, &s_frames20ms) &&
               audiotest::G711Clip(s_dir->path(), true, 17.0, 8000, &s_frames1s);
    }
    static void TearDownTestSuite() { delete s_dir; }

protected:
    void SetUp() override {
        PlayerFixture::SetUp();
        ASSERT_TRUE(kNullDevice);
        ASSERT_TRUE(s_ok) << "sox could not make the clips";
        audiotest::InstallSoundWorkers();
    }

    // Sets the mode before opening the stream. The header announces one channel at 8000 Hz and
    // 64000 bits a second, which is 8 bits a sample as in the G.711 clips.
    static MP_RESULT OpenSound(MP_HANDLE h) {
        _MP_STREAM_PARA_ para{1, 0};
        EXPECT_EQ(MP_SetStreamMode(h, &para), MP_OK);
        const Bytes header = testbench::MediaInfoHeader(1, 0, 0x7111, 1, 8000, 64000);
        _MP_STREAM_DATA_ d{0, static_cast<uint32_t>(header.size()), header.data()};
        return MP_OpenStream(h, &d);
    }
    // Numbers each unit by its frame's index in the clip, so calls with adjoining ranges continue
    // one sequence. A range that runs past the clip is cut short, and one wholly past it gives no
    // bytes.
    static Bytes Units(const Clip& c, size_t from, size_t count) {
        Bytes s;
        for (size_t i = from; i < from + count && i < c.frames.size(); ++i)
            testbench::AppendAudio(&s, static_cast<uint32_t>(i), c.frames[i].data(),
                                   static_cast<uint32_t>(c.frames[i].size()));
        return s;
    }
    static CAudioPlay* Sound(MP_HANDLE h) { return audiotest::SoundRendererOf(M(h)->Renderer()); }
    // A missing renderer or a failed query gives 0xFFFF, which differs from the 0, 5 and 6 the
    // tests wait for, so neither can pass for a full or an empty queue.
    static uint32_t Free(MP_HANDLE h) {
        uint32_t n = 0xFFFF;
        CAudioPlay* r = Sound(h);
        return r != nullptr && r->GetBufferValue(5, &n) == MP_OK ? n : 0xFFFF;
    }
    static uint32_t Unread(MP_HANDLE h) {
        const uint8_t* p = nullptr;
        uint32_t n = 0;
        M(h)->Source()->PeekCycleBuf(0)->GetData(&p, &n);
        return n;
    }
    // Everything given has been split, decoded and played.
    static bool PlayedOut(MP_HANDLE h) {
        CAudioPlay* r = Sound(h);
        // Frames go from the input buffer through the renderer's queue of six into OpenAL's
        // buffers, and all of these must be empty: with only the input buffer drained, sound can
        // still be queued or playing.
        return Unread(h) == 0 && r != nullptr && r->Sound() != nullptr && Free(h) == 6 &&
               r->Sound()->PendingBuffers() == 0;
    }
    static void End(MP_HANDLE h) {
        // The end is marked in the field that otherwise holds the length, so there is no data to
        // point to.
        _MP_STREAM_DATA_ end{1, MP_STREAM_END, nullptr};
        EXPECT_EQ(MP_InputData(h, &end, 0), MP_OK);
    }

    static orvo::testsupport::TempDir* s_dir;
    static bool s_ok;
    static Clip s_frames20ms;  // 160-byte frames
    static Clip s_frames1s;    // 8000-byte frames
};
orvo::testsupport::TempDir* SoundPlayer::s_dir = nullptr;
bool SoundPlayer::s_ok = false;
Clip SoundPlayer::s_frames20ms, SoundPlayer::s_frames1s;

TEST_F(SoundPlayer, VolumeReachesTheOutputOnceTheFirstFrameMadeIt) {
    MP_HANDLE h = Make();
    ASSERT_EQ(OpenSound(h), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    EXPECT_EQ(MP_SetVolume(h, 0xFFFF), MP_OK) << "no sound renderer yet";
    ASSERT_EQ(Input(h, Units(s_frames1s, 0, 1)), MP_OK);
    // The renderer and its output appear some time after Input returns; both pointers must exist
    // before the gain can be read.
    ASSERT_TRUE(WaitFor([&] { return Sound(h) != nullptr && Sound(h)->Sound() != nullptr; }));
    EXPECT_FLOAT_EQ(Sound(h)->Sound()->SourceGain(), 0.5f) << "the earlier volume is not kept";
    EXPECT_EQ(MP_SetVolume(h, 0xFFFF), MP_OK);
    EXPECT_FLOAT_EQ(Sound(h)->Sound()->SourceGain(), 1.0f);
    // 654 of 65535 is about 0.00998, just under one hundredth, and the gain must come out as 0,
    // not as that fraction.
    EXPECT_EQ(MP_SetVolume(h, 654), MP_OK);
    EXPECT_FLOAT_EQ(Sound(h)->Sound()->SourceGain(), 0.0f);
}

TEST_F(SoundPlayer, SoundAtVolumeZeroIsNotDecodedUntilAVolumeIsSetAgain) {
    // The player's own decoder before the stand-in renderer, which counts the
    // blocks of PCM it is handed.
    MP_MODULE_FACTORIES f = audiotest::SoundWorkers();
    f.pfnMakeAudioRenderer = testbench::AllWorkers().pfnMakeAudioRenderer;
    SetPlayerModuleFactories(&f);
    MP_HANDLE h = Make();
    ASSERT_EQ(OpenSound(h), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    ASSERT_EQ(Input(h, Units(s_frames20ms, 0, 5)), MP_OK);
    ASSERT_TRUE(WaitFor([&] { return B().soundBlocks.load() == 5; }));
    ASSERT_EQ(MP_SetVolume(h, 0), MP_OK);
    const uint32_t units = B().audioUnits.load();
    ASSERT_EQ(Input(h, Units(s_frames20ms, 5, 20)), MP_OK);
    // Waits until the 20 muted units have been read; otherwise the count of 5 below would also
    // hold simply because nothing had happened yet.
    ASSERT_TRUE(WaitFor([&] { return B().audioUnits.load() == units + 20 && Unread(h) == 0; }));
    EXPECT_EQ(B().soundBlocks.load(), 5u) << "muted frames went to the renderer";
    ASSERT_EQ(MP_SetVolume(h, 0x7FFF), MP_OK);
    ASSERT_EQ(Input(h, Units(s_frames20ms, 25, 5)), MP_OK);
    // Five blocks from before the mute and five from after it make 10; the 20 units in between add
    // none.
    EXPECT_TRUE(WaitFor([&] { return B().soundBlocks.load() == 10; }))
        << "heard again: decoded again";
}

TEST_F(SoundPlayer, TheSeventeenthFrameStartsTheSoundAndWaitsInTheQueue) {
    MP_HANDLE h = Make();
    ASSERT_EQ(OpenSound(h), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    ASSERT_EQ(Input(h, Units(s_frames1s, 0, 16)), MP_OK);
    ASSERT_TRUE(WaitFor([&] { return Unread(h) == 0 && Free(h) == 6; }));
    COpenAL* out = Sound(h)->Sound();
    EXPECT_EQ(out->PendingBuffers(), 16u);
    EXPECT_EQ(out->SourceState(), 0x1011) << "AL_INITIAL: 16 frames do not start the sound";
    ASSERT_EQ(Input(h, Units(s_frames1s, 16, 1)), MP_OK);
    // Frames of a second each leave time to look: the first of the 16 buffers is still playing, so
    // none is free for the 17th and it takes one of the six places in the queue.
    ASSERT_TRUE(WaitFor([&] { return Free(h) == 5; })) << "the 17th waits in the queue";
    EXPECT_EQ(out->SourceState(), 0x1012) << "AL_PLAYING";
    EXPECT_EQ(out->PendingBuffers(), 16u);
}

TEST_F(SoundPlayer, AFullSoundQueueUnderPausesNeverStalls) {
    MP_HANDLE h = Make();
    ASSERT_EQ(OpenSound(h), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    // Fed faster than it plays, a few seconds ahead: the sound queue stays full.
    const Bytes block = Units(s_frames20ms, 0, 10);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> refusedOther{0};
    std::thread feeder([&] {
        while (!stop.load()) {
            // A block is 10 frames, or 200 ms. Feeding stops above ten unread blocks, so at most
            // eleven, about 2.2 s of sound, lie in the input buffer.
            if (Unread(h) > 10 * block.size()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const MP_RESULT rc = Input(h, block);
            if (rc == MP_E_BUFFULL) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else if (rc != MP_OK) {
                // A full buffer is expected here and tried again; other errors are counted and
                // checked after the join.
                refusedOther++;
            }
        }
    });
    std::mt19937 rng(15);
    for (int round = 0; round < 8; ++round) {
        const uint32_t before = B().audioUnits.load();
        ASSERT_TRUE(WaitFor([&] { return B().audioUnits.load() > before + 30; }, 5000))
            << "round " << round << ": the sound stalled";
        EXPECT_TRUE(WaitFor([&] { return Free(h) == 0; }, 2000)) << "the sound queue is full";
        ASSERT_EQ(MP_Pause(h), MP_OK);
        const uint32_t paused = B().audioUnits.load();
        ASSERT_TRUE(WaitFor([&] { return B().audioUnits.load() > paused + 20; }, 5000))
            << "paused, the read thread goes on";
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
        ASSERT_EQ(MP_Play(h), MP_OK);
    }
    stop = true;
    // The feeder has to be finished before End, or it could add units behind the end mark.
    feeder.join();
    EXPECT_EQ(refusedOther.load(), 0u);
    End(h);
    EXPECT_TRUE(WaitFor([&] { return PlayedOut(h); }, 10000)) << "everything plays to its end";
}

TEST_F(SoundPlayer, FourHandlesWithVolumeAndPauseFromOtherThreads) {
    constexpr int kHandles = 4;
    MP_HANDLE handles[kHandles];
    // All the handles are opened before the first thread starts, so the threads only read this
    // array.
    for (MP_HANDLE& h : handles) {
        h = Make();
        ASSERT_EQ(OpenSound(h), MP_OK);
        ASSERT_EQ(MP_Play(h), MP_OK);
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kHandles; ++i) {
        threads.emplace_back([&, i] {
            for (size_t at = 0; at < s_frames20ms.frames.size(); at += 5)
                EXPECT_TRUE(InputWait(handles[i], Units(s_frames20ms, at, 5), 10000));
            End(handles[i]);
        });
    }
    threads.emplace_back([&] {
        std::mt19937 rng(1);
        while (!stop.load()) {
            (void)MP_SetVolume(handles[rng() % kHandles], static_cast<uint16_t>(rng()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    threads.emplace_back([&] {
        std::mt19937 rng(2);
        while (!stop.load()) {
            MP_HANDLE h = handles[rng() % kHandles];
            (void)(rng() % 2 != 0 ? MP_Pause(h) : MP_Play(h));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    // The feeders are joined first, so volume changes and pauses go on until the last input is in.
    // The other two threads, at kHandles and kHandles + 1, loop until stop is set.
    for (int i = 0; i < kHandles; ++i) threads[i].join();
    stop = true;
    threads[kHandles].join();
    threads[kHandles + 1].join();
    // The pause thread may have left a handle paused, so each is resumed before its remaining
    // sound is waited for.
    for (MP_HANDLE h : handles) {
        (void)MP_Play(h);
        EXPECT_TRUE(WaitFor([&] { return PlayedOut(h); }, 10000));
    }
}

}  // namespace
