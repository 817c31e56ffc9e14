// The file sound player: a sox-made WAV file played through the output
// queue comes out whole; a second play starts over; unplayable files are
// refused with a reason.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <testsupport/AudioFiles.h>
#include <orvo/audio/SoundPlayer.h>
#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>
#include <testsupport/TempFiles.h>

namespace audio = orvo::audio;
namespace base = orvo::base;
using base::String;

namespace {

// Plays generated WAV files through a player whose backend is overridden to write its output as
// WAV files in a temporary folder, so a played sound can be compared with its source sample for
// sample. The fixture sets the overrides before each test and clears them after it. The playback
// tests make a sweep, load it, start it, poll until the player falls quiet and then read the
// output files. The refusal test stops at loading, where a null player and a filled error text are
// expected.
class SoundPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        base::SettingsTesting::clearOverrides();
        base::SettingsTesting::setOverride("audio_backend", "wav");
        base::SettingsTesting::setOverride("audio_output_folder", dir.Path("out"));
    }
    void TearDown() override { base::SettingsTesting::clearOverrides(); }
    // Output files of this test, oldest first.
    std::vector<std::string> outputs() {
        std::vector<std::pair<int, std::string>> files;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path("out"))) {
            std::string name = e.path().filename().string();  // output-N.wav
            // "output-" is seven characters, so "output-12.wav" gives 12. Sorting on that number
            // keeps 10 after 2, which sorting by path would not.
            files.emplace_back(std::stoi(name.substr(7)), e.path().string());
        }
        std::sort(files.begin(), files.end());
        std::vector<std::string> out;
        for (auto& f : files) out.push_back(f.second);
        return out;
    }
    static bool waitUntilQuiet(audio::SoundPlayer& p) {
        // The deadline turns a player that never ends into a failed assertion instead of a hanging
        // test.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (p.isPlaying() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !p.isPlaying();
    }
    orvo::testsupport::TempDir dir{"orvo_sound"};
};

TEST_F(SoundPlayer, PlaysTheWholeFileAndStopsByItself) {
    std::string wav = dir.Path("shutter.wav");
    ASSERT_TRUE(audio_support::makeSweep(wav, 16000, 0.25));
    std::string error;
    auto player = audio::SoundPlayer::withContentsOfFile(String::fromUTF8(wav), &error);
    ASSERT_TRUE(player) << error;
    EXPECT_DOUBLE_EQ(player->duration(), 0.25);
    EXPECT_FALSE(player->isPlaying());
    ASSERT_TRUE(player->prepareToPlay());
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->isPlaying());
    ASSERT_TRUE(waitUntilQuiet(*player));
    auto files = outputs();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(audio_support::rawSamples(files[0]), audio_support::rawSamples(wav));
}

TEST_F(SoundPlayer, PlayWhilePlayingStartsOverAndStopSilencesAtOnce) {
    std::string wav = dir.Path("shutter.wav");
    ASSERT_TRUE(audio_support::makeSweep(wav, 8000, 0.4));
    auto player = audio::SoundPlayer::withContentsOfFile(String::fromUTF8(wav));
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->play());
    // Called while the first 0.4 s sound is still going. Each play gets its own output file, hence
    // two below; how much the first one holds depends on timing, so only the second is compared.
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(waitUntilQuiet(*player));
    auto files = outputs();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(audio_support::rawSamples(files[1]), audio_support::rawSamples(wav))
        << "the second play is whole from the start";
    ASSERT_TRUE(player->play());
    player->stop();
    // Checked without waiting, so stop() must have taken effect by the time it returns.
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(SoundPlayer, FilesItCannotPlayAreRefusedWithAReason) {
    ASSERT_TRUE(audio_support::makeSweep(dir.Path("stereo.wav"), 8000, 0.1, 2));
    orvo::testsupport::Shell("sox -n -r 8000 -c 1 -b 8 -e unsigned-integer " +
                             dir.Path("8bit.wav") + " synth 0.1 sine 440");
    dir.Write("text.wav", "not a sound");
    // The explicit length of 44 keeps the zero bytes; without it the string would end at the first
    // one.
    dir.Write("empty.wav", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0"
                                       "\x80\x3e\0\0\x02\0\x10\0data\0\0\0\0",
                                       44));
    for (const char* name : {"missing.wav", "text.wav", "stereo.wav", "8bit.wav", "empty.wav"}) {
        std::string error;
        EXPECT_FALSE(
            audio::SoundPlayer::withContentsOfFile(String::fromUTF8(dir.Path(name)), &error))
            << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    // An absent path is refused too, and the error pointer may be left out.
    EXPECT_FALSE(audio::SoundPlayer::withContentsOfFile(String()));
}

}  // namespace
