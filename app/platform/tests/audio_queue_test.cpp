// Audio queues over the WAV and null backends: capture of a sox sweep in
// order at real-time pace on the queue's own thread, playback through the
// main run loop into a WAV file bit for bit, buffer ownership, and stop and
// dispose from other threads and from the queue's own callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <testsupport/AudioFiles.h>
#include <orvo/audio/Queue.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>
#include <testsupport/ReadFile.h>
#include <testsupport/TempFiles.h>

namespace audio = orvo::audio;
namespace base = orvo::base;
namespace queue = orvo::audio::queue;
using audio::QueueBuffer;
using audio::QueueRef;
using audio::Status;
using audio_support::pcm16;
using audio_support::Player;
using Clock = std::chrono::steady_clock;

namespace {

// Seconds since t0 on the steady clock, which changes to the system time do not move.
double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

class AudioQueues : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests run the main loop themselves, so it is bound to the thread the test is on.
        base::RunLoop::main().bindToCurrentThread();
        ASSERT_TRUE(dir.ok());
        base::SettingsTesting::clearOverrides();
        // The default for these tests is the WAV backend; those that need no file switch to the
        // null one.
        base::SettingsTesting::setOverride("audio_backend", "wav");
        base::SettingsTesting::setOverride("audio_output_folder", dir.Path("out"));
    }
    void TearDown() override { base::SettingsTesting::clearOverrides(); }

    // The one file the output queues of this test wrote.
    std::string outputFile() {
        // The order of directory entries is not specified, so the result is definite only while
        // the folder holds a single file. It stays empty when there is none.
        std::string found;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path("out")))
            found = e.path().string();
        return found;
    }

    orvo::testsupport::TempDir dir{"orvo_audio"};
};

// What an input queue hands over, in callback order.
struct Recorder {
    // Guards the bytes, times and thread ids, which the callback writes on the queue's thread
    // while the test waits on its own.
    std::mutex m;
    std::condition_variable cv;
    std::string bytes;
    std::vector<double> times;
    std::vector<std::thread::id> threads;
    // Set before the queue starts, because the callback measures from it.
    Clock::time_point t0;
    // False after ten seconds without enough bytes, so that a stalled queue fails the test instead
    // of hanging it.
    bool waitForBytes(std::size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return bytes.size() >= n; });
    }
    static void onInput(void* user, QueueRef q, QueueBuffer* b) {
        auto* r = static_cast<Recorder*>(user);
        {
            std::lock_guard lock(r->m);
            // Copied before the buffer goes back, since the queue may fill it again as soon as it
            // is enqueued.
            r->bytes.append(static_cast<const char*>(b->audioData), b->audioDataByteSize);
            r->times.push_back(since(r->t0));
            r->threads.push_back(std::this_thread::get_id());
        }
        r->cv.notify_all();
        // Handing the buffer back keeps the capture going; without it the queue would run out
        // after the first five.
        queue::enqueueBuffer(q, b);
    }
};

TEST(AudioErrors, TheHelperNamesTheCallAndShowsTheStatusAsFourCharactersWhenItCan) {
    struct Case {
        audio::Status status;
        const char* text;
    };
    // A status is shown as text only if all four of its bytes are printable. 0x61206221 reads as
    // a, space, b and !, while 0x01020304 has no printable byte and is shown as the decimal
    // 16909060.
    const Case cases[] = {{audio::fourCC("fmt?"), "'fmt?'"},
                          {0x61206221, "'a b!'"},
                          {-50, "-50"},
                          {0x01020304, "16909060"},
                          {0x7F414141, "2134982977"}};  // DEL is not printable
    for (const auto& c : cases) EXPECT_EQ(audio::formatStatus(c.status), c.text);
    EXPECT_NO_THROW(audio::check(0, "AudioQueueStart failed"));
    try {
        audio::check(audio::fourCC("nque"), "AudioQueueStart failed");
        FAIL() << "no exception";
    } catch (const audio::Error& e) {
        // The message is the caller's text alone; the status travels beside it and is not mixed
        // in.
        EXPECT_STREQ(e.what(), "AudioQueueStart failed");
        EXPECT_EQ(e.status(), audio::fourCC("nque"));
        EXPECT_EQ(e.statusText(), "'nque'");
    }
}

TEST_F(AudioQueues, InputDeliversAWavFileWholeInOrderAtRealTimePaceOnItsOwnThread) {
    std::string wav = dir.Path("sweep.wav");
    ASSERT_TRUE(audio_support::makeSweep(wav, 8000, 0.3));
    std::string expected = audio_support::rawSamples(wav);
    // 0.3 s at 8000 samples a second and two bytes each is 4800 bytes, or exactly 15 buffers of
    // 320.
    ASSERT_EQ(expected.size(), 4800u);
    base::SettingsTesting::setOverride("audio_input_file", wav);

    Recorder rec;
    QueueRef q = nullptr;
    // Without a run loop, the callbacks come on a thread of the queue's own.
    ASSERT_EQ(queue::newInput(pcm16(8000), &Recorder::onInput, &rec, nullptr, &q), 0);
    // Five buffers of 320 bytes (20 ms at 8 kHz) in flight.
    for (int i = 0; i < 5; ++i) {
        QueueBuffer* b = nullptr;
        ASSERT_EQ(queue::allocateBuffer(q, 320, &b), 0);
        ASSERT_EQ(queue::enqueueBuffer(q, b), 0);
    }
    rec.t0 = Clock::now();
    ASSERT_EQ(queue::start(q), 0);
    // 4800 + 320 = 5120 bytes, so the sixteenth buffer lies wholly past the end of the file.
    ASSERT_TRUE(rec.waitForBytes(expected.size() + 320));  // and one buffer after the end
    // Ends the callbacks before the results are checked and before the recorder goes out of scope.
    ASSERT_EQ(queue::dispose(q), 0);

    std::lock_guard lock(rec.m);
    EXPECT_EQ(rec.bytes.substr(0, expected.size()), expected);
    EXPECT_EQ(rec.bytes.substr(expected.size()).find_first_not_of('\0'), std::string::npos)
        << "the file is followed by silence";
    for (std::size_t k = 0; k < rec.times.size(); ++k) {
        // Buffer k holds sound up to (k + 1) * 20 ms and cannot be full sooner: buffer 0 not
        // before 19 ms and buffer 15 not before 319 ms, with 1 ms allowed for rounding. There is
        // no upper limit, as a busy machine may be late.
        EXPECT_GE(rec.times[k], 0.020 * static_cast<double>(k + 1) - 0.001) << "buffer " << k;
        EXPECT_NE(rec.threads[k], std::this_thread::get_id());
    }
}

TEST_F(AudioQueues, OutputOnARunLoopComesOutInTheWavFileBitExactAtTheBufferRate) {
    std::string wav = dir.Path("sweep.wav");
    ASSERT_TRUE(audio_support::makeSweep(wav, 8000, 0.51));
    Player p;
    p.sound = audio_support::rawSamples(wav);
    // 0.51 s is 8160 bytes: 25 * 320 = 8000, and 160 left over. The short last buffer shows that
    // its size is honoured and not padded to the full capacity.
    ASSERT_EQ(p.sound.size(), 8160u);  // 25 whole buffers and a half one

    QueueRef q = nullptr;
    ASSERT_EQ(queue::newOutput(pcm16(8000), &Player::onOutput, &p, &base::RunLoop::main(), &q), 0);
    for (int i = 0; i < 3; ++i) {
        QueueBuffer* b = nullptr;
        ASSERT_EQ(queue::allocateBuffer(q, 320, &b), 0);
        p.fill(q, b);
    }
    auto t0 = Clock::now();
    ASSERT_EQ(queue::start(q), 0);
    // The callbacks were asked for on the main run loop, so it has to run here; merely blocking
    // this thread would starve the queue.
    ASSERT_TRUE(base::RunLoop::main().runWhileWaiting([&] { return p.done(); }, 10));
    double elapsed = since(t0);
    ASSERT_EQ(queue::dispose(q), 0);

    EXPECT_FALSE(p.offMainThread);
    // Only a lower bound: playing cannot take less time than the sound lasts, but it may well take
    // longer.
    EXPECT_GE(elapsed, 0.51 - 0.001);
    // Read after dispose, when the queue has finished with its file.
    EXPECT_EQ(audio_support::rawSamples(outputFile()), p.sound);
}

// Each run of the app writes its output anew into Documents/audio: the
// numbers go on from the files already there, which stay as they are.
TEST_F(AudioQueues, OutputFilesAreNumberedOnFromThoseAlreadyInTheFolder) {
    namespace fs = std::filesystem;
    const std::string out = dir.Path("out");
    fs::create_directories(out);
    std::string earlier = dir.Path("earlier.wav");
    ASSERT_TRUE(audio_support::makeSweep(earlier, 8000, 0.3));
    // Only output-1.wav and output-3.wav carry a number that counts. The x is not a number and the
    // .txt is not a sound, so the next file is 4 and not 8.
    for (const char* name : {"output-1.wav", "output-3.wav", "output-x.wav", "output-7.txt"})
        fs::copy_file(earlier, out + "/" + name);
    const auto kept = orvo::testsupport::ReadWholeFile(earlier);
    std::string wav = dir.Path("sweep.wav");
    ASSERT_TRUE(audio_support::makeSweep(wav, 8000, 0.05));
    // The second queue finds the file of the first and goes on to 5.
    for (const char* expected : {"output-4.wav", "output-5.wav"}) {
        SCOPED_TRACE(expected);
        Player p;
        p.sound = audio_support::rawSamples(wav);
        QueueRef q = nullptr;
        ASSERT_EQ(queue::newOutput(pcm16(8000), &Player::onOutput, &p, &base::RunLoop::main(), &q),
                  0);
        // One buffer is enough: 0.05 s is 800 bytes, which pass through it as 320, 320 and 160.
        QueueBuffer* b = nullptr;
        ASSERT_EQ(queue::allocateBuffer(q, 320, &b), 0);
        p.fill(q, b);
        ASSERT_EQ(queue::start(q), 0);
        ASSERT_TRUE(base::RunLoop::main().runWhileWaiting([&] { return p.done(); }, 10));
        ASSERT_EQ(queue::dispose(q), 0);
        ASSERT_TRUE(fs::exists(out + "/" + expected));
        EXPECT_EQ(audio_support::rawSamples(out + "/" + expected), p.sound);
    }
    for (const char* name : {"output-1.wav", "output-3.wav", "output-x.wav", "output-7.txt"})
        EXPECT_EQ(orvo::testsupport::ReadWholeFile(out + "/" + name), kept) << name;
    // The gap at 2 is not filled, as numbering goes on from the highest.
    EXPECT_FALSE(fs::exists(out + "/output-2.wav"));
}

TEST_F(AudioQueues, FormatsOtherThanSixteenBitMonoPackedSignedPCMAreRefused) {
    struct Case {
        const char* what;
        void (*change)(audio::StreamFormat&);
    };
    // Each case spoils one property of a format that is otherwise accepted. In the flags 4 is
    // signed and 8 is packed, so 12 is the only good value; adding 1 makes it float and adding 2
    // makes it big-endian.
    const Case cases[] = {
        {"signed only", [](audio::StreamFormat& f) { f.formatFlags = 4; }},
        {"packed only", [](audio::StreamFormat& f) { f.formatFlags = 8; }},
        {"float", [](audio::StreamFormat& f) { f.formatFlags = 12 | 1; }},
        {"big-endian", [](audio::StreamFormat& f) { f.formatFlags = 12 | 2; }},
        {"8 bits",
         [](audio::StreamFormat& f) {
             // The frame and packet sizes change along with the bits, so that the format agrees
             // with itself and only the depth can be the reason for refusal.
             f.bitsPerChannel = 8;
             f.bytesPerFrame = f.bytesPerPacket = 1;
         }},
        {"stereo",
         [](audio::StreamFormat& f) {
             // Two channels of two bytes make a frame of 4, again a consistent format that is
             // refused for its channels alone.
             f.channelsPerFrame = 2;
             f.bytesPerFrame = f.bytesPerPacket = 4;
         }},
        {"frame size", [](audio::StreamFormat& f) { f.bytesPerFrame = 4; }},
        {"two frames a packet", [](audio::StreamFormat& f) { f.framesPerPacket = 2; }},
        {"no rate", [](audio::StreamFormat& f) { f.sampleRate = 0; }},
    };
    base::SettingsTesting::setOverride("audio_backend", "null");
    QueueRef q = nullptr;
    // A good format is accepted first, which shows that the refusals below come from the format
    // and not from the backend.
    ASSERT_EQ(queue::newOutput(pcm16(16000), &Player::onOutput, nullptr, nullptr, &q), 0)
        << "flags 12 at 16 kHz is the format two-way audio uses";
    queue::dispose(q);
    for (const auto& c : cases) {
        auto f = pcm16(8000);
        c.change(f);
        // Starts as a pointer that is not null, so that the check below proves a failed creation
        // clears it.
        QueueRef bad = reinterpret_cast<QueueRef>(1);
        EXPECT_EQ(queue::newOutput(f, &Player::onOutput, nullptr, nullptr, &bad),
                  audio::status::unsupportedFormat)
            << c.what;
        EXPECT_EQ(bad, nullptr) << c.what;
        EXPECT_EQ(queue::newInput(f, &Recorder::onInput, nullptr, nullptr, &bad),
                  audio::status::unsupportedFormat)
            << c.what;
    }
}

// The setting goes from no file to a missing one, a damaged one, and two sound files of another
// format. Each is refused when the queue is created, before any start.
TEST_F(AudioQueues, InputWithoutADeviceOrWithAnotherFormatIsRefusedAtCreation) {
    QueueRef q = nullptr;
    EXPECT_EQ(queue::newInput(pcm16(8000), &Recorder::onInput, nullptr, nullptr, &q),
              audio::status::noDevice)
        << "no input file is set";
    base::SettingsTesting::setOverride("audio_input_file", dir.Path("missing.wav"));
    EXPECT_EQ(queue::newInput(pcm16(8000), &Recorder::onInput, nullptr, nullptr, &q),
              audio::status::noDevice);
    // The RIFF and WAVE marks are there but no usable chunks follow, so this is a bad file and not
    // a missing device.
    std::string notWav = dir.Write("not.wav", "RIFF0000WAVEjunk");
    base::SettingsTesting::setOverride("audio_input_file", notWav);
    EXPECT_EQ(queue::newInput(pcm16(8000), &Recorder::onInput, nullptr, nullptr, &q),
              audio::status::badFile);
    std::string wav = dir.Path("16k.wav");
    ASSERT_TRUE(audio_support::makeSweep(wav, 16000, 0.1));
    base::SettingsTesting::setOverride("audio_input_file", wav);
    EXPECT_EQ(queue::newInput(pcm16(8000), &Recorder::onInput, nullptr, nullptr, &q),
              audio::status::unsupportedFormat)
        << "an 8 kHz queue over a 16 kHz file";
    ASSERT_TRUE(audio_support::makeSweep(dir.Path("stereo.wav"), 8000, 0.1, 2));
    base::SettingsTesting::setOverride("audio_input_file", dir.Path("stereo.wav"));
    EXPECT_EQ(queue::newInput(pcm16(8000), &Recorder::onInput, nullptr, nullptr, &q),
              audio::status::unsupportedFormat);
    // None of the refused creations left a queue behind.
    EXPECT_EQ(q, nullptr);
}

TEST_F(AudioQueues, BuffersBelongToTheQueueOrToTheCallerNeverToBoth) {
    base::SettingsTesting::setOverride("audio_backend", "null");
    QueueRef q = nullptr;
    ASSERT_EQ(queue::newOutput(pcm16(8000), &Player::onOutput, nullptr, nullptr, &q), 0);
    QueueBuffer* b = nullptr;
    EXPECT_EQ(queue::allocateBuffer(q, 0, &b), audio::status::badParameter);
    // One byte is less than a single 16-bit frame.
    EXPECT_EQ(queue::allocateBuffer(q, 1, &b), audio::status::badParameter);
    // One byte over 1 MiB, which is 1048577.
    EXPECT_EQ(queue::allocateBuffer(q, (1u << 20) + 1, &b), audio::status::badParameter);
    ASSERT_EQ(queue::allocateBuffer(q, 320, &b), 0);
    EXPECT_EQ(b->audioDataBytesCapacity, 320u);
    EXPECT_EQ(b->audioDataByteSize, 0u);
    EXPECT_EQ(queue::enqueueBuffer(q, b), audio::status::badParameter) << "nothing to play";
    // The caller writes the size field freely, so the queue has to check it against the capacity
    // each time.
    b->audioDataByteSize = 321;
    EXPECT_EQ(queue::enqueueBuffer(q, b), audio::status::badParameter) << "past its capacity";
    b->audioDataByteSize = 320;
    ASSERT_EQ(queue::enqueueBuffer(q, b), 0);
    // From the first enqueue until its callback the buffer is the queue's, so it can be neither
    // queued again nor freed.
    EXPECT_EQ(queue::enqueueBuffer(q, b), audio::status::bufferBusy);
    EXPECT_EQ(queue::freeBuffer(q, b), audio::status::bufferBusy) << "it waits in the queue";

    QueueRef other = nullptr;
    ASSERT_EQ(queue::newOutput(pcm16(8000), &Player::onOutput, nullptr, nullptr, &other), 0);
    // A buffer is tied to the queue that allocated it; another queue refuses it whatever state it
    // is in.
    EXPECT_EQ(queue::enqueueBuffer(other, b), audio::status::badBuffer);
    EXPECT_EQ(queue::freeBuffer(other, b), audio::status::badBuffer);
    QueueBuffer* spare = nullptr;
    ASSERT_EQ(queue::allocateBuffer(other, 64, &spare), 0);
    EXPECT_EQ(queue::freeBuffer(other, spare), 0);
    EXPECT_EQ(queue::freeBuffer(other, spare), audio::status::badBuffer) << "freed twice";
    ASSERT_EQ(queue::dispose(other), 0);

    ASSERT_EQ(queue::dispose(q), 0);  // frees the queued buffer too
    // A disposed handle is answered with a status and not followed, and so is a null one.
    EXPECT_EQ(queue::start(q), audio::status::badQueue);
    EXPECT_EQ(queue::stop(q), audio::status::badQueue);
    EXPECT_EQ(queue::dispose(q), audio::status::badQueue);
    EXPECT_EQ(queue::allocateBuffer(q, 320, &b), audio::status::badQueue);
    EXPECT_EQ(queue::stop(nullptr), audio::status::badQueue);
    EXPECT_EQ(queue::newOutput(pcm16(8000), nullptr, nullptr, nullptr, &q),
              audio::status::badParameter);
}

// Counts callbacks, and those that come when none may.
struct Watch {
    // Atomic, because the callbacks may run on the queue's thread while the test reads the counts
    // from others.
    std::atomic<int> calls{0};
    std::atomic<int> running{0};
    // Set by the test once stop or dispose has returned; a callback that enters while it is set is
    // counted as late.
    std::atomic<bool> closed{false};
    std::atomic<int> late{0};
    void enter() {
        ++running;
        if (closed) ++late;
        ++calls;
    }
    void leave() { --running; }
    static void onBuffer(void* user, QueueRef q, QueueBuffer* b) {
        auto* w = static_cast<Watch*>(user);
        w->enter();
        // Stretches the callback, giving a stop on another thread more chance to return too early
        // and be caught.
        std::this_thread::yield();
        queue::enqueueBuffer(q, b);
        w->leave();
    }
    bool waitForCalls(int n, base::RunLoop* loop) {
        if (loop) return loop->runWhileWaiting([&] { return calls >= n; }, 10);
        auto until = Clock::now() + std::chrono::seconds(10);
        while (calls < n && Clock::now() < until) std::this_thread::yield();
        return calls >= n;
    }
};

// Returns a queue with five buffers waiting but not started, or null if it could not be created.
// The Watch must outlive it, since the queue keeps its address.
QueueRef busyQueue(bool input, Watch& w, base::RunLoop* loop) {
    QueueRef q = nullptr;
    // 32 bytes at 8 kHz: a callback every 2 ms.
    Status s = input ? queue::newInput(pcm16(8000), &Watch::onBuffer, &w, loop, &q)
                     : queue::newOutput(pcm16(8000), &Watch::onBuffer, &w, loop, &q);
    if (s != 0) return nullptr;
    for (int i = 0; i < 5; ++i) {
        QueueBuffer* b = nullptr;
        queue::allocateBuffer(q, 32, &b);
        // An output queue refuses a buffer with nothing in it, so the size is set before it is
        // queued.
        b->audioDataByteSize = 32;
        queue::enqueueBuffer(q, b);
    }
    return q;
}

// Two threads take turns through step: 1 means the other thread has stopped the queue, 2 that the
// test lets it go on, and 3 that it has disposed of it.
TEST_F(AudioQueues, StopAndDisposeFromAnotherThreadWhileBuffersAreInFlight) {
    base::SettingsTesting::setOverride("audio_backend", "null");
    struct Case {
        const char* what;
        bool input;
        bool onMainLoop;
    };
    for (const Case c : {Case{"input on its own thread", true, false},
                         Case{"output on its own thread", false, false},
                         Case{"output on the main run loop", false, true}}) {
        SCOPED_TRACE(c.what);
        base::RunLoop* loop = c.onMainLoop ? &base::RunLoop::main() : nullptr;
        Watch w;
        QueueRef q = busyQueue(c.input, w, loop);
        ASSERT_NE(q, nullptr);
        ASSERT_EQ(queue::start(q), 0);
        std::atomic<int> step{0};
        std::thread other([&] {
            while (w.calls < 10) std::this_thread::yield();
            EXPECT_EQ(queue::stop(q), 0);
            // stop must wait for a callback in progress, since the caller may free what the
            // callback uses as soon as it returns.
            EXPECT_EQ(w.running, 0) << "stop returned while a callback ran";
            w.closed = true;
            step = 1;
            // The main loop may be asleep in runWhileWaiting, and the change of step alone would
            // not make it look again.
            base::RunLoop::main().wake();
            while (step != 2) std::this_thread::yield();
            // Reopened before the restart, or the first new callbacks would be counted as late.
            w.closed = false;
            EXPECT_EQ(queue::start(q), 0) << "buffers left in the queue play again";
            int before = w.calls;
            while (w.calls < before + 10) std::this_thread::yield();
            EXPECT_EQ(queue::dispose(q), 0);
            EXPECT_EQ(w.running, 0) << "dispose returned while a callback ran";
            w.closed = true;
            step = 3;
            base::RunLoop::main().wake();
        });
        auto& main = base::RunLoop::main();
        // When the callbacks come on the main loop, this thread must keep running it, or the other
        // thread would wait for its ten calls forever.
        if (loop) {
            ASSERT_TRUE(main.runWhileWaiting([&] { return step == 1; }, 10));
            step = 2;
            ASSERT_TRUE(main.runWhileWaiting([&] { return step == 3; }, 10));
            // Work the queue posted before it went: it must call nobody.
            bool marker = false;
            // Posted after the dispose, so once the marker has run, work that was posted earlier
            // has had its turn as well.
            main.post([&] { marker = true; });
            ASSERT_TRUE(main.runWhileWaiting([&] { return marker; }, 10));
        } else {
            while (step != 1) std::this_thread::yield();
            step = 2;
        }
        other.join();
        EXPECT_EQ(w.late, 0);
        // Ten calls before the stop and ten more after the restart.
        EXPECT_GE(w.calls, 20);
    }
}

struct SelfCloser {
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
    bool dispose = false;
    std::atomic<bool> done{false};
    static void onBuffer(void* user, QueueRef q, QueueBuffer* b) {
        auto* s = static_cast<SelfCloser*>(user);
        if (s->done) ++s->late;
        // The first two calls give their buffer back. The third closes the queue while others of
        // the five buffers are still waiting in it.
        if (++s->calls < 3) {
            queue::enqueueBuffer(q, b);
            return;
        }
        // Called from inside the callback, so it cannot wait for that callback to end as it does
        // for other threads; it would wait for itself.
        EXPECT_EQ(s->dispose ? queue::dispose(q) : queue::stop(q), 0);
        // Set once the closing call has returned, so a callback that enters afterwards counts as
        // late.
        s->done = true;
        // On the queue's own thread this is what makes the waiting main loop check done again.
        base::RunLoop::main().wake();
    }
};

TEST_F(AudioQueues, AQueueMayBeStoppedOrDisposedFromItsOwnCallback) {
    base::SettingsTesting::setOverride("audio_backend", "null");
    for (bool dispose : {false, true}) {
        // The cast gives both entries the same type; a bare nullptr beside a pointer would leave
        // the list without one.
        for (base::RunLoop* loop : {static_cast<base::RunLoop*>(nullptr), &base::RunLoop::main()}) {
            SCOPED_TRACE(std::string(dispose ? "dispose" : "stop") +
                         (loop ? " on the run loop" : ""));
            SelfCloser s;
            s.dispose = dispose;
            QueueRef q = nullptr;
            ASSERT_EQ(queue::newInput(pcm16(8000), &SelfCloser::onBuffer, &s, loop, &q), 0);
            for (int i = 0; i < 5; ++i) {
                QueueBuffer* b = nullptr;
                ASSERT_EQ(queue::allocateBuffer(q, 32, &b), 0);
                ASSERT_EQ(queue::enqueueBuffer(q, b), 0);
            }
            ASSERT_EQ(queue::start(q), 0);
            // The main loop runs in all four combinations. It carries the callbacks in two of them
            // and only waits for done in the others.
            ASSERT_TRUE(base::RunLoop::main().runWhileWaiting([&] { return s.done.load(); }, 10));
            // A stopped queue still exists and must be disposed of here, while a disposed one may
            // not be used again.
            if (!dispose) {
                EXPECT_FALSE(queue::isRunning(q));
                EXPECT_EQ(queue::dispose(q), 0);
            }
            // Exactly three, although buffers were left over: closing from the callback takes
            // effect at once and does not play out the rest.
            EXPECT_EQ(s.calls, 3);
            EXPECT_EQ(s.late, 0);
        }
    }
}

}  // namespace
