// The data path: header delivery, the input buffer, the end mark, the
// picture queue, the hang node, snapshots and the frame description.
#include <cstring>

#include <testsupport/Timing.h>

#include "PlayerFixture.h"

namespace {

using orvo::testsupport::kTimingTries;
using orvo::testsupport::ShortestTry;
using testbench::B;

using Flow = PlayerFixture;

// Asks the renderer how many pictures wait. A failed query gives 0xFFFFFFFF, a count none of these
// tests waits for, so a player that has no queue yet is not taken for one whose queue is empty.
uint32_t QueuedPictures(MP_HANDLE h) {
    uint32_t n = 0;
    if (PlayerFixture::M(h)->Renderer()->GetBufferValue(3, &n, 0) != MP_OK) return 0xFFFFFFFF;
    return n;
}

// Counts the bytes the source's buffer still holds, without consuming them. With no buffer it
// gives 0xFFFFFFFF, so a wait for 0 passes on a drained buffer and not on a missing one.
uint32_t Unread(MP_HANDLE h) {
    CCycleBuf* buf = PlayerFixture::M(h)->Source()->PeekCycleBuf(0);
    if (buf == nullptr) return 0xFFFFFFFF;
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    buf->GetData(&p, &n);
    return n;
}

// The block is fed before play, so the read thread finds it complete and the call lengths are
// exact: the first call gets the 40 header bytes alone, the second the same 40 bytes with the
// units directly behind them.
TEST_F(Flow, HeaderGoesAloneThenAsTheFirstBytesOfTheData) {
    MP_HANDLE h = Make();
    ASSERT_EQ(Open(h), MP_OK);
    const auto units = Units(testbench::kVideo, 7, 1);
    ASSERT_EQ(Input(h, units), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    ASSERT_TRUE(WaitFor([] { return B().splitDone.load() >= 2; }));
    const auto header = testbench::MediaInfoHeader();
    EXPECT_EQ(B().splitLen[0], 40u);
    EXPECT_EQ(std::memcmp(B().splitBytes[0], header.data(), 40), 0);
    EXPECT_EQ(B().splitLen[1], 40u + units.size());
    EXPECT_EQ(std::memcmp(B().splitBytes[1], header.data(), 40), 0);
    EXPECT_EQ(std::memcmp(B().splitBytes[1] + 40, units.data(), 24), 0);
    EXPECT_EQ(B().lastFormat.load(), 1u);
    // The header bytes count as unread too, so 0 here means the splitter used both them and the
    // unit.
    EXPECT_TRUE(WaitFor([&] { return Unread(h) == 0; }));
}

// In this format a four-byte length, low byte first, goes in front of the header and of each input
// block. The header becomes 4 + 40 = 44 bytes, and the five-byte block adds 4 + 5, so the second
// call sees 53.
TEST_F(Flow, RtpHeaderTravelsBehindItsLengthWord) {
    MP_HANDLE h = Make();
    ASSERT_EQ(Open(h, 0, MP_SYSTEM_RTP), MP_OK);
    const std::vector<uint8_t> block = {1, 2, 3, 4, 5};
    ASSERT_EQ(Input(h, block), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    ASSERT_TRUE(WaitFor([] { return B().splitDone.load() >= 2; }));
    const auto header = testbench::MediaInfoHeader(MP_SYSTEM_RTP);
    const uint8_t word40[4] = {40, 0, 0, 0};
    EXPECT_EQ(B().splitLen[0], 44u);
    EXPECT_EQ(std::memcmp(B().splitBytes[0], word40, 4), 0);
    EXPECT_EQ(std::memcmp(B().splitBytes[0] + 4, header.data(), 40), 0);
    // An assertion and not an expectation, because the comparisons below read up to byte 53 of the
    // recorded call and mean nothing if it was shorter.
    ASSERT_EQ(B().splitLen[1], 44u + 4 + 5);
    EXPECT_EQ(std::memcmp(B().splitBytes[1], B().splitBytes[0], 44), 0);
    const uint8_t tail[9] = {5, 0, 0, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(std::memcmp(B().splitBytes[1] + 44, tail, 9), 0);
}

TEST_F(Flow, OlderHeaderMagicsOpenTheOwnStreamFormat) {
    for (const char* magic : {"4HZX", "4MZX", "2MSH", "4MSH"}) {
        SCOPED_TRACE(magic);
        // The records are shared by the rounds and only count up. Without the reset, the wait for
        // two draws would pass at once in the second round, on the pictures of the first.
        B().Reset();
        MP_HANDLE h = Make();
        _MP_STREAM_PARA_ para{1, 0};
        ASSERT_EQ(MP_SetStreamMode(h, &para), MP_OK);
        std::vector<uint8_t> header(40, 0);
        std::memcpy(header.data(), magic, 4);
        header[8] = 0x09;  // a format version whose low bytes would read as format 0x309
        header[9] = 0x03;
        _MP_STREAM_DATA_ d{0, 40, header.data()};
        ASSERT_EQ(MP_OpenStream(h, &d), MP_OK);
        ASSERT_EQ(MP_Play(h), MP_OK);
        ASSERT_EQ(Input(h, Units(testbench::kVideo, 0, 2)), MP_OK);
        ASSERT_TRUE(WaitFor([] { return B().draws.load() >= 2; }));
        EXPECT_EQ(B().lastFormat.load(), MP_SYSTEM_OWN) << "always the own stream format";
        EXPECT_EQ(B().splitLen[0], 40u);
        EXPECT_EQ(std::memcmp(B().splitBytes[0], header.data(), 40), 0);
        // The player is stopped and closed before the next round resets the records, so an old
        // player does not go on drawing into the new counts.
        EXPECT_EQ(MP_Stop(h), MP_OK);
        EXPECT_EQ(MP_Close(h), MP_OK);
    }
}

// The limit is on what lands in the buffer, not on what the caller passes. An RTP block of
// 0x200000 - 4 bytes grows by its length word to exactly 0x200000 and fits; one byte more gives
// 0x200001 and is refused.
TEST_F(Flow, HeaderBlockIsAppendedWholeWhenItFits) {
    struct Case {
        const char* name;
        uint16_t format;
        uint32_t length;
        MP_RESULT rc;
    };
    const Case cases[] = {
        {"the whole buffer", MP_SYSTEM_OWN, 0x200000, MP_OK},
        {"one byte more", MP_SYSTEM_OWN, 0x200001, MP_E_BUFFULL},
        {"RTP: the buffer less its length word", MP_SYSTEM_RTP, 0x200000 - 4, MP_OK},
        {"RTP: one byte more", MP_SYSTEM_RTP, 0x200000 - 3, MP_E_BUFFULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MP_HANDLE h = Make();
        _MP_STREAM_PARA_ para{1, 0};
        ASSERT_EQ(MP_SetStreamMode(h, &para), MP_OK);
        std::vector<uint8_t> header = testbench::MediaInfoHeader(c.format);
        // The first 40 bytes stay a valid header and the rest is filler, so the length alone
        // decides whether the open succeeds.
        header.resize(c.length, 0x5C);
        _MP_STREAM_DATA_ d{0, c.length, header.data()};
        EXPECT_EQ(MP_OpenStream(h, &d), c.rc);
        if (c.rc == MP_OK) {
            // Nothing has been played yet, so the buffer still holds the whole block, in RTP with
            // its four-byte length word.
            EXPECT_EQ(Unread(h), c.format == MP_SYSTEM_RTP ? c.length + 4 : c.length);
        }
        MP_Close(h);
    }

    // The bytes behind the first 40 travel as stream data: here one picture.
    B().Reset();
    MP_HANDLE h = Make();
    std::vector<uint8_t> header = testbench::MediaInfoHeader();
    const auto unit = Units(testbench::kVideo, 9, 1);
    header.insert(header.end(), unit.begin(), unit.end());
    _MP_STREAM_PARA_ para{1, 0};
    ASSERT_EQ(MP_SetStreamMode(h, &para), MP_OK);
    _MP_STREAM_DATA_ d{0, static_cast<uint32_t>(header.size()), header.data()};
    ASSERT_EQ(MP_OpenStream(h, &d), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    // Both counts are needed: the draw proves that the picture behind the header came through, and
    // two finished splitter calls make the lengths read below valid.
    ASSERT_TRUE(WaitFor([] { return B().draws.load() >= 1 && B().splitDone.load() >= 2; }));
    EXPECT_EQ(B().splitLen[0], 40u) << "alone: the 40 header bytes";
    EXPECT_EQ(B().splitLen[1], header.size()) << "then the whole block";
    EXPECT_EQ(B().drawSeq[0].load(), 9u);
}

// With no splitter there is nothing to take bytes out, so the buffer fills even while playing, and
// its limit can be tested to the byte without racing the read thread.
TEST_F(Flow, StreamWithoutASplitterFillsTheBufferToExactlyTwoMebibytes) {
    struct Case {
        const char* name;
        bool splitterMaker;  // the factory table makes splitters
        uint16_t format;     // system format of the header
    };
    const Case cases[] = {{"format 5", true, 5}, {"a table without a splitter maker", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        B().Reset();
        MP_MODULE_FACTORIES f = testbench::AllWorkers();
        if (!c.splitterMaker) f.pfnMakeSplitter = nullptr;
        // The table is set without naming a handle, so it has to be in place before the player is
        // made and opened.
        SetPlayerModuleFactories(&f);
        MP_HANDLE h = Make();
        ASSERT_EQ(Open(h, 0, c.format), MP_OK);
        ASSERT_EQ(MP_Play(h), MP_OK);
        const std::vector<uint8_t> block(64 * 1024, 0x42);
        uint32_t taken = 40;  // the header stays in the buffer
        while (Input(h, block) == MP_OK) taken += static_cast<uint32_t>(block.size());
        // In numbers: 40 header bytes and 31 blocks of 65536 make 2031656 bytes taken, which
        // leaves 65496 of the 2097152. That is less than one block, which is why the loop ended.
        const uint32_t room = 0x200000 - taken;
        ASSERT_LT(room, block.size());
        // One byte too many is refused as a whole. The next call then fits exactly, which it could
        // not if the refused block had left a part of itself in the buffer.
        EXPECT_EQ(Input(h, std::vector<uint8_t>(room + 1, 1)), MP_E_BUFFULL);
        if (room > 0) {
            EXPECT_EQ(Input(h, std::vector<uint8_t>(room, 1)), MP_OK);
        }
        EXPECT_EQ(Input(h, std::vector<uint8_t>(1, 1)), MP_E_BUFFULL);
        // Gives the playing read thread time to run, so that the checks below would notice if it
        // made a splitter or consumed something.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(B().splittersMade.load(), 0u);
        EXPECT_EQ(Unread(h), 0x200000u) << "nothing is consumed";
        EXPECT_EQ(State(h), MP_STATE_PLAYING);
        EXPECT_EQ(MP_Stop(h), MP_OK);
        testbench::Install();
    }
}

// A full sound output makes the read thread hold the first frame and offer it again, which keeps
// the other two units unsplit. Pausing ends the offers but not the splitting, so the unit count
// then goes from 1 to 3.
TEST_F(Flow, HeldSoundIsOfferedAgainOnlyWhilePlaying) {
    MP_HANDLE h = Make();
    ASSERT_EQ(Open(h), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    B().soundFull = true;
    ASSERT_EQ(Input(h, Units(testbench::kAudio, 0, 3)), MP_OK);
    ASSERT_TRUE(WaitFor([] { return B().audioPushes.load() > 10; }))
        << "re-offered every millisecond";
    EXPECT_EQ(B().audioUnits.load(), 1u) << "the splitter waits behind the held frame";
    ASSERT_EQ(MP_Pause(h), MP_OK);
    // An offer already under way when the pause returned may still be counted. This short wait
    // lets it finish before the count is taken as the reference.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint32_t pushes = B().audioPushes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(B().audioPushes.load(), pushes) << "no re-offer while paused";
    EXPECT_EQ(B().audioUnits.load(), 3u) << "paused, the read thread goes on splitting";
    B().soundFull = false;
    ASSERT_EQ(MP_Play(h), MP_OK);
    // A fourth unit is fed, and one delivered block is enough, so the check does not depend on
    // what became of the three units split before or during the pause.
    ASSERT_EQ(Input(h, Units(testbench::kAudio, 3, 1)), MP_OK);
    ASSERT_TRUE(WaitFor([] { return B().soundBlocks.load() >= 1; }));
}

// A refused block must not harm the stream: the caller keeps it and offers the same bytes again
// until the read thread has made room.
TEST_F(Flow, FullBufferTakesTheBlockAgainOnceTheReadThreadConsumed) {
    MP_HANDLE h = Make();
    ASSERT_EQ(Open(h), MP_OK);
    // Stopped: nothing consumes, so the buffer fills with whole units.
    std::vector<uint8_t> block;
    // The block is built from whole units, so that once play starts the splitter can use what is
    // in the buffer and free space. Bytes it cannot use would leave the buffer full.
    for (uint32_t i = 0; i < 60; ++i)
        testbench::AppendUnit(&block, testbench::kAudio, i, 25, 32, 16, 1000);
    uint32_t blocks = 0;
    while (Input(h, block) == MP_OK) ++blocks;
    ASSERT_GT(blocks, 0u);
    EXPECT_EQ(Input(h, block), MP_E_BUFFULL);
    ASSERT_EQ(MP_Play(h), MP_OK);
    EXPECT_TRUE(InputWait(h, block)) << "accepted once room was made";
}

TEST_F(Flow, StopEmptiesTheBufferAndTheHeaderIsNotSentAgain) {
    MP_HANDLE h = Make();
    ASSERT_EQ(Open(h), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    ASSERT_TRUE(InputWait(h, Units(testbench::kAudio, 0, 2)));
    ASSERT_TRUE(WaitFor([] { return B().audioUnits.load() >= 2; }));
    ASSERT_EQ(MP_Stop(h), MP_OK);
    EXPECT_EQ(Unread(h), 0u);
    // Stopped but open: blocks are still taken.
    const auto more = Units(testbench::kAudio, 10, 3);
    ASSERT_EQ(Input(h, more), MP_OK);
    EXPECT_EQ(Unread(h), more.size());
    // Split calls are recorded by their index, so the number finished so far is also the index of
    // the next one: after 2 calls, the first call after the restart is entry 2. It must be read
    // while stopped, before play adds to it.
    const uint32_t callsBefore = B().splitDone.load();
    ASSERT_EQ(MP_Play(h), MP_OK);
    // Two units went through before the stop and three were fed after it, hence five. The second
    // condition makes sure that entry callsBefore has been written.
    ASSERT_TRUE(
        WaitFor([&] { return B().audioUnits.load() >= 5 && B().splitDone.load() > callsBefore; }));
    // Guards the two reads below against an index past the end of the recorded calls.
    ASSERT_LT(callsBefore, testbench::kMaxSplitCalls);
    EXPECT_EQ(B().splitLen[callsBefore], more.size())
        << "offered from its first byte, no header in front";
    EXPECT_EQ(std::memcmp(B().splitBytes[callsBefore], more.data(), 24), 0);
}

TEST_F(Flow, EndMarkDropsTheUnusableTailAndPlayGoesOn) {
    MP_HANDLE h = Make();
    ASSERT_EQ(Open(h), MP_OK);
    auto data = Units(testbench::kVideo, 0, 3);
    ASSERT_EQ(Input(h, data), MP_OK);
    ASSERT_EQ(Input(h, std::vector<uint8_t>(10, 0x01)), MP_OK);  // 10 bytes no splitter can use
    // The end mark is told by its special length and carries no bytes, so here a null pointer is
    // accepted, while an ordinary data block with one is refused.
    _MP_STREAM_DATA_ end{1, MP_STREAM_END, nullptr};
    ASSERT_EQ(MP_InputData(h, &end, 0), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    ASSERT_TRUE(WaitFor([&] { return Unread(h) == 0 && B().draws.load() >= 3; }));
    // The video decoder is told of the end, to hand out what it holds back,
    // after the splitter, whose frames held back it must still see.
    ASSERT_TRUE(WaitFor([&] { return B().endPushes.load() > 0; }));
    // The bench noted how often the splitter had been told of the end when the decoder first heard
    // of it. A count of 0 would mean that the decoder was told first.
    EXPECT_GT(B().splitEndsAtFirstEndPush.load(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(State(h), MP_STATE_PLAYING) << "play does not end by itself";
    // The ten junk bytes were dropped and did not become a fourth unit.
    EXPECT_EQ(B().videoUnits.load(), 3u);
    EXPECT_EQ(MP_Stop(h), MP_OK);
}

// A live stream that ran dry: the read thread has found nothing and waits
// for data. One frame fed then is drawn at the next display tick (20 ms),
// not after the read thread's own time-out: on the best of a few tries.
TEST_F(Flow, AFrameFedToAStarvedLiveStreamIsDrawnAtTheNextTick) {
    MP_HANDLE h = Make();
    ASSERT_EQ(Open(h), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    uint32_t seq = 0;
    // The limit is one 20 ms tick plus 15 ms of slack. A busy machine can only make a try longer,
    // so the shortest of several comes nearest to the delay of the player itself.
    const int64_t bestMs = ShortestTry(kTimingTries, 20 + 15, [&] {
        // A fresh look at the empty buffer, then a moment in which the
        // thread goes into its wait (a frame that came sooner would be
        // taken without one).
        const uint32_t looks = B().splitCalls.load();
        EXPECT_TRUE(WaitFor([&] { return B().splitCalls.load() > looks; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The number of draws so far is also the index of the next draw's time stamp, so it has to
        // be read before the frame is fed.
        const uint32_t drawn = B().draws.load();
        const int64_t t0 = testbench::NowMicros();
        EXPECT_EQ(Input(h, Units(testbench::kVideo, seq++, 1)), MP_OK);
        EXPECT_TRUE(WaitFor([&] { return B().draws.load() > drawn; }));
        return (B().drawMicros[drawn].load() - t0) / 1000;
    });
    EXPECT_LE(bestMs, 20 + 15) << "the first picture after the stream ran dry";
}

// The end of play is told once the source has no data left and the display
// has drawn every queued picture: a caller that stops play there loses none.
TEST_F(Flow, EndOfPlayIsToldOnceEveryQueuedPictureIsDrawn) {
    // The callback need not run on the test's thread, so both values are atomic. The first call
    // alone records the draw count; pictures drawn after it cannot hide that the end was told too
    // early.
    struct Seen {
        std::atomic<uint32_t> calls{0};
        std::atomic<uint32_t> drawsAtFirst{0};
    } seen;
    MP_HANDLE h = Make();
    ASSERT_EQ(Open(h), MP_OK);
    M(h)->SetEndCallback(
        [](CMPManager*, void* user) {
            auto* s = static_cast<Seen*>(user);
            if (s->calls.fetch_add(1) == 0) s->drawsAtFirst = B().draws.load();
        },
        &seen);
    B().dryIsNoData = true;
    ASSERT_EQ(MP_Play(h), MP_OK);
    // Pause is refused until play has been called, hence the two calls. Paused, the read thread
    // still fills the queue while the display draws nothing, so the source runs dry with pictures
    // waiting.
    ASSERT_EQ(MP_Pause(h), MP_OK);
    // Stays below the 15 pictures the queue takes, so all of them can be queued while paused and
    // none is held back.
    constexpr uint32_t kPictures = 12;
    ASSERT_EQ(Input(h, Units(testbench::kVideo, 0, kPictures)), MP_OK);
    ASSERT_TRUE(WaitFor([&] { return QueuedPictures(h) == kPictures; }));
    EXPECT_EQ(seen.calls.load(), 0u) << "pictures wait in the queue";
    ASSERT_EQ(MP_Play(h), MP_OK);
    ASSERT_TRUE(WaitFor([&] { return seen.calls.load() > 0; }));
    EXPECT_EQ(seen.drawsAtFirst.load(), kPictures);
    // Leaves time for a second call or an extra draw to show up before the counts are checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen.calls.load(), 1u) << "told once";
    EXPECT_EQ(B().draws.load(), kPictures);
}

TEST_F(Flow, SoundIsDeliveredWhileAPictureIsBeingDrawn) {
    MP_HANDLE h = Make();
    ASSERT_EQ(Open(h), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    // The draw takes 800 ms and the limit below is 500 ms. Sound that had to wait for the draw
    // would miss it clearly, while ordinary delivery has ample room.
    B().drawDelayMs = 800;
    ASSERT_EQ(Input(h, Units(testbench::kVideo, 0, 1)), MP_OK);
    // The sound must be fed while the draw is under way; fed sooner, it could get through before
    // the draw began and prove nothing.
    ASSERT_TRUE(WaitFor([] { return B().drawing.load(); }));
    const int64_t t0 = testbench::NowMicros();
    ASSERT_EQ(Input(h, Units(testbench::kAudio, 0, 3)), MP_OK);
    ASSERT_TRUE(WaitFor([] { return B().soundBlocks.load() >= 3; }));
    EXPECT_LT(testbench::NowMicros() - t0, 500000) << "the sound did not wait for the draw";
    B().drawDelayMs = 0;
}

TEST_F(Flow, PicturesBeforeAnyViewAreRefusedWhileSoundPlays) {
    MP_HANDLE h = Make(MP_THREAD_PLAIN, false);
    ASSERT_EQ(Open(h), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    std::vector<uint8_t> mix = Units(testbench::kVideo, 0, 4);
    const auto sound = Units(testbench::kAudio, 0, 4);
    mix.insert(mix.end(), sound.begin(), sound.end());
    ASSERT_TRUE(InputWait(h, mix));
    // Waiting for 8 decode calls, as many as the 4 video and 4 audio units, keeps the zero checks
    // below from passing just because nothing was decoded yet.
    ASSERT_TRUE(WaitFor([] { return B().soundBlocks.load() >= 4 && B().decodeCalls.load() >= 8; }));
    EXPECT_EQ(B().picturesOut.load(), 0u);
    EXPECT_EQ(B().displaysMade.load(), 0u);
    _MP_FRAME_INFO_ info{};
    // The stream is open but has no picture, hence this code; without an open stream the call
    // answers MP_E_STATE.
    EXPECT_EQ(MP_GetCurrentFrameInfo(h, &info, 0), MP_E_SUPPORT);
}

// The queue takes 15 of the 30 pictures. The 16th is held and offered again, which blocks the
// splitter, so later units stay in the input buffer until that is full too. Play then undoes the
// jam from the display end.
TEST_F(Flow, PauseFillsTheQueueThenPlayShowsOnePerTick) {
    MP_HANDLE h = Make();
    ASSERT_EQ(Open(h), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    ASSERT_EQ(MP_Pause(h), MP_OK);
    ASSERT_EQ(Input(h, Units(testbench::kVideo, 0, 30)), MP_OK);
    ASSERT_TRUE(WaitFor([&] { return QueuedPictures(h) == 15; }));
    const uint32_t pushes = B().pushCalls.load();
    ASSERT_TRUE(WaitFor([&] { return B().pushCalls.load() > pushes + 10; }))
        << "the held picture is re-offered";
    EXPECT_EQ(QueuedPictures(h), 15u) << "a 16th picture is refused";
    EXPECT_EQ(B().draws.load(), 0u) << "a paused display does not advance";
    EXPECT_GT(Unread(h), 0u) << "units wait in the input buffer";
    // Nothing is consumed while the picture is held: the input buffer fills up.
    const std::vector<uint8_t> filler(64 * 1024, 0);
    MP_RESULT rc = MP_OK;
    // 64 blocks of 64 KiB are 4 MiB, twice the buffer, so the loop ends by refusal and not by its
    // count unless something is being consumed.
    for (int i = 0; i < 64 && rc == MP_OK; ++i) rc = Input(h, filler);
    EXPECT_EQ(rc, MP_E_BUFFULL) << "MP_InputData refuses once the paused player is full";
    EXPECT_EQ(B().draws.load(), 0u);
    ASSERT_EQ(MP_Play(h), MP_OK);
    ASSERT_TRUE(WaitFor([] { return B().draws.load() >= 30; }));
    for (uint32_t i = 0; i < 30; ++i)
        EXPECT_EQ(B().drawSeq[i].load(), i) << "pictures are drawn in order, once each";
    // The first draw counts as a change, so 1 means that the thread never changed after it.
    EXPECT_EQ(B().drawThreadChanges.load(), 1u) << "all drawn on one thread";
    EXPECT_NE(B().drawThread.load(), testbench::ThreadKey());
}

// A display tick that came while a picture was going into the queue waits
// for the port; a pause meanwhile has the last word: the paused player shows
// no picture after the pause returned, so the picture it reports stays the
// one on the screen.
TEST_F(Flow, ATickWaitingForThePortDrawsNothingOnceAPauseCame) {
    MP_HANDLE h = Make();
    ASSERT_EQ(Open(h), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    // Set before the picture is fed, so that it stops on its way into the queue. The pause has to
    // return before the hold is lifted, or the waiting tick could draw legitimately.
    B().holdPrepare = true;
    ASSERT_EQ(Input(h, Units(testbench::kVideo, 0, 1)), MP_OK);
    ASSERT_TRUE(WaitFor([] { return B().preparing.load(); }));
    // Three periods of the 40 ms display tick: one has come and waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ASSERT_EQ(MP_Pause(h), MP_OK);
    B().holdPrepare = false;
    // In the queue, or drawn by the tick that waited.
    ASSERT_TRUE(WaitFor([&] { return QueuedPictures(h) == 1 || B().draws.load() > 0; }));
    // Here the time-out is the good result: 200 ms pass without a draw.
    EXPECT_FALSE(WaitFor([] { return B().draws.load() > 0; }, 200))
        << "a picture was drawn after the pause";
    ASSERT_EQ(MP_Play(h), MP_OK);
    EXPECT_TRUE(WaitFor([] { return B().draws.load() == 1; })) << "play shows it";
}

TEST_F(Flow, EmptyPictureTakesATickWithoutDrawing) {
    MP_HANDLE h = Make();
    ASSERT_EQ(Open(h), MP_OK);
    std::vector<uint8_t> data = Units(testbench::kVideo, 1, 1);
    testbench::AppendUnit(&data, testbench::kEmptyPicture, 2, 25);
    ASSERT_EQ(Input(h, data), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    // Both conditions are needed, because the queue is also empty before the first picture
    // arrives. Together they say that the picture and the empty entry went in and came out again.
    ASSERT_TRUE(WaitFor([&] { return B().picturesOut.load() == 2 && QueuedPictures(h) == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(B().draws.load(), 1u);
    _MP_FRAME_INFO_ info{};
    ASSERT_EQ(MP_GetCurrentFrameInfo(h, &info, 0), MP_OK);
    EXPECT_EQ(info.nFrameNum, 1u) << "the picture drawn before the empty entry stays";
}

TEST_F(Flow, LastShownPictureSurvivesStop) {
    MP_HANDLE h = Make();
    ASSERT_EQ(Open(h), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    ASSERT_EQ(MP_Pause(h), MP_OK);
    ASSERT_EQ(Input(h, Units(testbench::kVideo, 0, 20, 30.0f)), MP_OK);
    ASSERT_TRUE(WaitFor([&] { return QueuedPictures(h) == 15; }));
    ASSERT_EQ(MP_Play(h), MP_OK);
    ASSERT_TRUE(WaitFor([] { return B().draws.load() >= 3; }));
    ASSERT_EQ(MP_Stop(h), MP_OK);
    const uint32_t drawn = B().draws.load();
    // Read after the stop returned, so the count stands still and drawn - 1 is the index of the
    // last picture shown.
    const uint32_t last = B().drawSeq[drawn - 1];
    EXPECT_EQ(QueuedPictures(h), 0u) << "stop empties the queue";

    _MP_FRAME_INFO_ info;
    // The structure is filled with a pattern first, so a field that reads 0 afterwards was written
    // by the call and was not 0 by chance.
    std::memset(&info, 0x55, sizeof(info));
    ASSERT_EQ(MP_GetCurrentFrameInfo(h, &info, 0), MP_OK);
    EXPECT_EQ(info.nFormat, 3u);
    EXPECT_EQ(info.nReserved1, 0u);
    // A 4:2:0 picture: 32 x 16 = 512 bytes of luma and two quarter-size planes of 128 bytes make
    // 768.
    EXPECT_EQ(info.nDataLength, 32u * 16 * 3 / 2);
    EXPECT_EQ(info.nFrameNum, last);
    // At 30 pictures a second the period is 1000 / 30, cut to 33 ms, so picture 3 carries the time
    // stamp 99.
    EXPECT_EQ(info.nTimeStamp, last * 33);
    EXPECT_EQ(info.nFramePeriod, 33u);
    EXPECT_EQ(info.nWidth, 32u);
    EXPECT_EQ(info.nHeight, 16u);
    EXPECT_EQ(info.nReserved2, 0u);
    ASSERT_NE(info.pData, nullptr);
    uint32_t seq = 0;
    std::memcpy(&seq, info.pData, 4);
    EXPECT_EQ(seq, last);
    EXPECT_EQ(info.stTime.wYear, 2026);
    EXPECT_EQ(info.stTime.wSecond, last % 60);
    for (uint8_t b : info.reserved) EXPECT_EQ(b, 0);

    std::vector<uint8_t> buf(4096);
    uint32_t len = static_cast<uint32_t>(buf.size());
    ASSERT_EQ(MP_GetPictureData(h, MP_PICTURE_JPEG, 200, buf.data(), &len, 0, 0), MP_OK);
    EXPECT_EQ(B().lastQuality.load(), 80) << "quality above 100 is taken as 80";
    EXPECT_EQ(len, 32u * 16 * 3 / 2);
    std::memcpy(&seq, buf.data(), 4);
    EXPECT_EQ(seq, last);
    // The length goes in as the room in the buffer and comes back as the size of the picture. The
    // JPEG call left 768 in it, so the full capacity is set again.
    len = static_cast<uint32_t>(buf.size());
    EXPECT_EQ(MP_GetPictureData(h, MP_PICTURE_BMP, 16, buf.data(), &len, 0, 0), MP_OK);
    EXPECT_EQ(B().bmpCalls.load(), 1u);
    EXPECT_EQ(MP_GetPictureData(h, 2, 16, buf.data(), &len, 0, 0), MP_E_SUPPORT);

    ASSERT_EQ(MP_Close(h), MP_OK);
    EXPECT_EQ(MP_GetCurrentFrameInfo(h, &info, 0), MP_E_STATE) << "closed: no stream on the port";
}

}  // namespace
