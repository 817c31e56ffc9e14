// Capture and playback through the five wave functions over the WAV
// backend: captured buffers arrive in order on the queue's thread at the
// buffer size; playback starts with three buffers of silence, then plays
// the frames put in from another thread in order; null handles and a format
// the queues refuse.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WaveInOut/CAudioOutput.h"
#include "WaveInOut/WaveInOut.h"
#include <testsupport/AudioFiles.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>
#include <testsupport/TempFiles.h>

using namespace orvo::app;
namespace base = orvo::base;

namespace {

// The byte rate and block size are derived from the channel count and 16-bit samples. At 16000 Hz
// mono that is 32000 bytes a second, so a 1280-byte buffer holds 640 samples, or 40 ms; at 8000
// Hz, 320 bytes hold 160 samples, or 20 ms.
WAVEDATAFORMAT pcmFormat(uint32_t rate, uint16_t channels = 1) {
    return WAVEDATAFORMAT{1,
                          channels,
                          rate,
                          rate * 2u * channels,
                          static_cast<uint16_t>(2 * channels),
                          16,
                          sizeof(WAVEDATAFORMAT)};
}

class Wave : public ::testing::Test {
protected:
    // The test's own thread becomes the main run loop's thread, which lets a test pump that loop
    // itself and lets isMainThread tell the capture thread apart. Overrides are cleared first so
    // that nothing set earlier carries over.
    void SetUp() override {
        base::RunLoop::main().bindToCurrentThread();
        ASSERT_TRUE(dir.ok());
        base::SettingsTesting::clearOverrides();
        base::SettingsTesting::setOverride("audio_backend", "wav");
        base::SettingsTesting::setOverride("audio_output_folder", dir.Path("out"));
    }
    // gtest runs this after a failed assertion or a skip too, so the overrides do not reach the
    // next test.
    void TearDown() override { base::SettingsTesting::clearOverrides(); }
    // Gives an empty string until the folder holds something. With several entries the last one
    // iterated wins, in no fixed order, so the result is definite only while a test produces a
    // single file.
    std::string outputFile() {
        std::string found;
        if (std::filesystem::exists(dir.Path("out")))
            for (const auto& e : std::filesystem::directory_iterator(dir.Path("out")))
                found = e.path().string();
        return found;
    }
    orvo::testsupport::TempDir dir{"orvo_voice_wave"};
};

// The mutex guards bytes, lengths and onMain, which the capture thread writes and the test reads.
// The object is the callback's client pointer, so it has to outlive the capture.
struct Captured {
    std::mutex m;
    std::condition_variable cv;
    std::string bytes;
    std::vector<unsigned> lengths;
    bool onMain = false;
    // Static, so that it fits a plain function pointer; client brings the object back. The samples
    // are copied out before returning, so nothing refers to the caller's buffer afterwards.
    static void onData(char* data, unsigned length, void* client) {
        auto* c = static_cast<Captured*>(client);
        {
            std::lock_guard lock(c->m);
            c->bytes.append(data, length);
            c->lengths.push_back(length);
            // The flag is never reset: a single callback on the main thread is enough to fail the
            // test.
            if (base::RunLoop::main().isMainThread()) c->onMain = true;
        }
        c->cv.notify_all();
    }
};

TEST_F(Wave, CaptureHandsOverTheMicrophoneInOrder) {
    if (!audio_support::haveSox()) GTEST_SKIP() << "sox is not installed";
    const std::string mic = dir.Path("mic.wav");
    ASSERT_TRUE(audio_support::makeSweep(mic, 16000, 1.0));
    base::SettingsTesting::setOverride("audio_input_file", mic);
    const std::string expected = audio_support::rawSamples(mic);
    ASSERT_GT(expected.size(), 10u * 1280);

    Captured c;
    void* in = StartWaveIn(pcmFormat(16000), 1280, &Captured::onData, &c);
    ASSERT_NE(in, nullptr);
    {
        std::unique_lock lock(c.m);
        // The wait gives up the lock while sleeping, which is what lets onData append. The
        // predicate covers buffers that arrived before the wait began.
        ASSERT_TRUE(c.cv.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return c.bytes.size() >= 10u * 1280; }));
    }
    // The inner scope has already released the mutex, so a callback still under way can take it
    // and finish.
    EXPECT_EQ(StopWaveIn(in), 0);
    std::lock_guard lock(c.m);
    EXPECT_FALSE(c.onMain);
    for (unsigned n : c.lengths) EXPECT_EQ(n, 1280u);
    // More than ten buffers may have arrived before the stop, so whatever was captured is compared
    // with an equally long start of the source.
    EXPECT_EQ(c.bytes, expected.substr(0, c.bytes.size()));
}

TEST_F(Wave, PlaybackStartsWithThreeSilentBuffersThenPlaysFramesInOrder) {
    void* out = StartWaveOut(pcmFormat(8000), 320);
    ASSERT_NE(out, nullptr);
    auto* playback = static_cast<CAudioOutput*>(out);
    // The opening silence is not counted as buffered data.
    EXPECT_EQ(playback->BufferedBytes(), 0);

    // Ten frames, each of one distinct sample value, from another thread.
    std::thread feeder([&] {
        for (int f = 0; f < 10; ++f) {
            std::vector<int16_t> frame(160, static_cast<int16_t>(1000 + f));
            EXPECT_EQ(InputWaveOutData(out, reinterpret_cast<unsigned char*>(frame.data()), 320),
                      0);
        }
    });
    feeder.join();
    // 10 frames of 320 bytes: none has been played yet, because the main loop has not run.
    EXPECT_EQ(playback->BufferedBytes(), 3200);
    // Sixteen buffers written guarantee the three silent ones and the ten
    // frames reached the file, whatever its header.
    const std::string file = outputFile();
    ASSERT_TRUE(base::RunLoop::main().runWhileWaiting(
        [&] {
            std::error_code ec;
            auto f = outputFile();
            return !f.empty() && std::filesystem::file_size(f, ec) >= 16u * 320;
        },
        20));
    EXPECT_EQ(StopWaveOut(out), 0);

    // Checked only here, so everything above also runs without sox; only decoding the file needs
    // it.
    if (!audio_support::haveSox()) GTEST_SKIP() << "sox is not installed";
    const std::string raw = audio_support::rawSamples(outputFile());
    ASSERT_GE(raw.size(), 13u * 320);
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    for (size_t i = 0; i < 3 * 160; ++i) ASSERT_EQ(s[i], 0) << "start silence, sample " << i;
    // Frame f starts at sample (3 + f) * 160: frame 0 at 480, frame 9 at 1920, ending before 2080.
    for (int f = 0; f < 10; ++f)
        for (size_t i = 0; i < 160; ++i) ASSERT_EQ(s[(3 + f) * 160 + i], 1000 + f) << "frame " << f;
    for (size_t i = 13 * 160; i < s.size(); ++i) ASSERT_EQ(s[i], 0) << "silence after, " << i;
}

TEST_F(Wave, NullHandlesAndRefusedFormats) {
    unsigned char b[320] = {};
    EXPECT_EQ(InputWaveOutData(nullptr, b, 320), -2);
    EXPECT_EQ(StopWaveIn(nullptr), -2);
    EXPECT_EQ(StopWaveOut(nullptr), -2);
    // The queues take 16-bit mono only: both starts fail and leave nothing.
    EXPECT_EQ(StartWaveOut(pcmFormat(8000, 2), 640), nullptr);
    EXPECT_EQ(StartWaveIn(pcmFormat(8000, 2), 640, &Captured::onData, nullptr), nullptr);
}

TEST_F(Wave, FullRingDropsAndKeepsWhatItHolds) {
    base::SettingsTesting::setOverride("audio_backend", "null");
    void* out = StartWaveOut(pcmFormat(16000), 1280);
    ASSERT_NE(out, nullptr);
    std::vector<unsigned char> frame(1280, 1);
    // The main run loop is not run: nothing is played meanwhile.
    for (int i = 0; i < 161; ++i) EXPECT_EQ(InputWaveOutData(out, frame.data(), 1280), 0);
    // 160 frames of 1280 bytes make 204800. The 161st is dropped whole, yet its call returned 0
    // like the others, so the return value does not reveal a drop.
    EXPECT_EQ(static_cast<CAudioOutput*>(out)->BufferedBytes(), 204800);
    EXPECT_EQ(StopWaveOut(out), 0);
}

}  // namespace
