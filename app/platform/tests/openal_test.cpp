// The OpenAL backend of the audio queues, on openal-soft's wave-file output:
// what an output queue plays comes out in that file sample for sample. The
// library reads its configuration once per process, so this suite has a
// binary of its own that sets it up before main.
#include <gtest/gtest.h>

#include <AL/alc.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fstream>
#include <thread>

#include <testsupport/AudioFiles.h>
#include <orvo/audio/Queue.h>
#include <orvo/audio/SoundPlayer.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>
#include <testsupport/TempFiles.h>

namespace audio = orvo::audio;
namespace base = orvo::base;
namespace queue = orvo::audio::queue;
using audio::QueueBuffer;
using audio::QueueRef;
using audio_support::Player;

namespace {

orvo::testsupport::TempDir& folder() {
    static orvo::testsupport::TempDir d("orvo_openal");
    return d;
}

// openal-soft mixes into a WAV file at 8 kHz mono, 16-bit, untouched.
const bool configured = [] {
    auto& d = folder();
    std::ofstream(d.Path("alsoft.conf")) << "[general]\nfrequency=8000\nchannels=mono\n"
                                            "sample-type=int16\ndither=false\n"
                                            "output-limiter=false\n[wave]\nfile="
                                         << d.Path("mix.wav") << "\n";
    setenv("ALSOFT_CONF", d.Path("alsoft.conf").c_str(), 1);
    setenv("ALSOFT_DRIVERS", "wave", 1);
    return true;
}();

class OpenAL : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(configured);
        base::RunLoop::main().bindToCurrentThread();
        base::SettingsTesting::clearOverrides();
        base::SettingsTesting::setOverride("audio_backend", "openal");
    }
    void TearDown() override { base::SettingsTesting::clearOverrides(); }
};

// Waits until the mix file holds the samples (its header counts them only
// once the device closes, so its bytes are searched).
bool mixHolds(const std::string& samples) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (orvo::testsupport::ReadFile(folder().Path("mix.wav")).find(samples) == std::string::npos)
        if (std::chrono::steady_clock::now() >= until)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

TEST_F(OpenAL, OutputQueuePlaysThroughTheWaveFileOutputSampleForSample) {
    std::string wav = folder().Path("sweep.wav");
    ASSERT_TRUE(audio_support::makeSweep(wav, 8000, 0.3));
    Player p;
    p.sound = audio_support::rawSamples(wav);
    ASSERT_EQ(p.sound.size(), 4800u);

    QueueRef q = nullptr;
    ASSERT_EQ(queue::newOutput(audio_support::pcm16(8000), &Player::onOutput, &p,
                               &base::RunLoop::main(), &q),
              0);
    // The whole sound is queued before the start: the mixer plays in real
    // time, and a refill that waits for a busy main thread would leave a
    // gap of silence in the file (refills are the next test's, on the
    // queue's own thread).
    while (p.next < p.sound.size()) {
        QueueBuffer* b = nullptr;
        ASSERT_EQ(queue::allocateBuffer(q, 320, &b), 0);
        p.fill(q, b);
    }
    ASSERT_EQ(queue::start(q), 0);
    ASSERT_TRUE(base::RunLoop::main().runWhileWaiting([&] { return p.done(); }, 10));
    // A buffer comes back once the mixer holds it; the last ones reach the
    // file a few mixing periods later.
    EXPECT_TRUE(mixHolds(p.sound));
    EXPECT_EQ(queue::dispose(q), 0);
    EXPECT_NE(audio_support::rawSamples(folder().Path("mix.wav")).find(p.sound), std::string::npos);

    // The mix is an extensible-format WAV file: the WAV backend reads it too.
    base::SettingsTesting::setOverride("audio_backend", "wav");
    base::SettingsTesting::setOverride("audio_input_file", folder().Path("mix.wav"));
    auto onInput = [](void*, QueueRef, QueueBuffer*) {};
    ASSERT_EQ(queue::newInput(audio_support::pcm16(8000), onInput, nullptr, nullptr, &q), 0);
    EXPECT_EQ(queue::dispose(q), 0);
}

// The player's sound output shares the process: it sets the process-wide
// context (which also clears a thread's own) on whatever thread calls it,
// here the queue's own thread between two buffers.
TEST_F(OpenAL, AnotherOpenALUserOnTheQueuesThreadLeavesItsPlayingAlone) {
    std::string wav = folder().Path("other.wav");
    ASSERT_TRUE(audio_support::makeSweep(wav, 8000, 0.25));
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        Player p;
        static void onOutput(void* user, QueueRef q, QueueBuffer* b) {
            auto* s = static_cast<Shared*>(user);
            std::lock_guard lock(s->mutex);
            alcMakeContextCurrent(nullptr);
            Player::onOutput(&s->p, q, b);
            s->cv.notify_all();
        }
    } shared;
    shared.p.sound = audio_support::rawSamples(wav);
    ASSERT_EQ(shared.p.sound.size(), 4000u);

    QueueRef q = nullptr;
    // No run loop: the callbacks come on the queue's own thread.
    ASSERT_EQ(queue::newOutput(audio_support::pcm16(8000), &Shared::onOutput, &shared, nullptr, &q),
              0);
    for (int i = 0; i < 3; ++i) {
        QueueBuffer* b = nullptr;
        ASSERT_EQ(queue::allocateBuffer(q, 320, &b), 0);
        shared.p.fill(q, b);
    }
    ASSERT_EQ(queue::start(q), 0);
    {
        std::unique_lock lock(shared.mutex);
        EXPECT_TRUE(
            shared.cv.wait_for(lock, std::chrono::seconds(10), [&] { return shared.p.done(); }))
            << shared.p.next << " of " << shared.p.sound.size() << " bytes queued";
    }
    EXPECT_TRUE(mixHolds(shared.p.sound));
    EXPECT_EQ(queue::stop(q), 0);
    EXPECT_EQ(queue::dispose(q), 0);
}

TEST_F(OpenAL, TheSoundPlayerPlaysItsFileToTheEnd) {
    std::string wav = folder().Path("shutter.wav");
    ASSERT_TRUE(audio_support::makeSweep(wav, 8000, 0.2));
    auto player = audio::SoundPlayer::withContentsOfFile(base::String::fromUTF8(wav));
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(mixHolds(audio_support::rawSamples(wav))) << "the tail was cut";
    player.reset();
}

TEST_F(OpenAL, InputWithoutACaptureDeviceIsRefusedAtCreation) {
    // The wave-file driver plays only: there is nothing to capture from.
    QueueRef q = nullptr;
    auto onInput = [](void*, QueueRef, QueueBuffer*) {};
    EXPECT_EQ(queue::newInput(audio_support::pcm16(8000), onInput, nullptr, nullptr, &q),
              audio::status::noDevice);
    EXPECT_EQ(q, nullptr);
}

}  // namespace
