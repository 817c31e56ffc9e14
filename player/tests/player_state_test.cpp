// Play states, argument checks and the handle registry.
#include <cstring>

#include "InterfaceModule/HandleManager.h"
#include "PlayerFixture.h"

namespace {

using testbench::B;

// The values are indexes into the table in StartName, so the order here and the order there must
// be changed together.
enum Start { kFresh, kOpened, kPlaying, kPaused, kStopped };
// Also the order of the table in OpName; an operation added here needs a name there and a case in
// PlayState::Do.
enum Op { kPlay, kPause, kStop, kClose, kOpen };

const char* StartName(Start s) {
    static const char* names[] = {"fresh", "opened", "playing", "paused", "stopped"};
    return names[s];
}
const char* OpName(Op o) {
    static const char* names[] = {"Play", "Pause", "Stop", "Close", "OpenStream"};
    return names[o];
}

// The parameter is the kind of handle to create, so each TEST_P below runs once for a plain and
// once for a registered handle, with the same expectations for both.
class PlayState : public PlayerFixture, public ::testing::WithParamInterface<int> {
protected:
    // Walks a new player through the public calls up to the wanted state: paused and stopped are
    // both reached by way of playing. It uses EXPECT and not ASSERT, since a function that returns
    // a value cannot contain a fatal assertion.
    MP_HANDLE Reach(Start s) {
        MP_HANDLE h = Make(GetParam());
        if (s == kFresh) return h;
        EXPECT_EQ(Open(h), MP_OK);
        if (s == kOpened) return h;
        EXPECT_EQ(MP_Play(h), MP_OK);
        if (s == kPaused) {
            EXPECT_EQ(MP_Pause(h), MP_OK);
        }
        if (s == kStopped) {
            EXPECT_EQ(MP_Stop(h), MP_OK);
        }
        return h;
    }

    // Turns a table entry into the real call, so that the 25 cases can be plain data.
    MP_RESULT Do(MP_HANDLE h, Op op) {
        switch (op) {
            case kPlay:
                return MP_Play(h);
            case kPause:
                return MP_Pause(h);
            case kStop:
                return MP_Stop(h);
            case kClose:
                return MP_Close(h);
            case kOpen:
                return Open(h);
        }
        // The five operations return above; this line gives the function a result on the path
        // behind the switch.
        return MP_OK;
    }
};

// Checks the full table of five start states and five calls. A case tests the returned code and
// the state, then input, the timer and what the next call finds, since a wrong transition may show
// only there.
TEST_P(PlayState, EveryCallInEveryState) {
    struct Case {
        Start start;
        Op op;
        MP_RESULT rc;
        int state;
    };
    // An opened stream still reports MP_STATE_CLOSED until the first play, so fresh and opened
    // differ only in what play answers: MP_E_MODULE or MP_OK. Opening again is accepted while
    // playing or paused and puts the state back to closed. Play may be repeated; pause and stop
    // may not.
    const Case cases[] = {
        {kFresh, kPlay, MP_E_MODULE, MP_STATE_CLOSED},
        {kFresh, kPause, MP_E_STATE, MP_STATE_CLOSED},
        {kFresh, kStop, MP_E_STATE, MP_STATE_CLOSED},
        {kFresh, kClose, MP_OK, MP_STATE_CLOSED},
        {kFresh, kOpen, MP_OK, MP_STATE_CLOSED},
        {kOpened, kPlay, MP_OK, MP_STATE_PLAYING},
        {kOpened, kPause, MP_E_STATE, MP_STATE_CLOSED},
        {kOpened, kStop, MP_E_STATE, MP_STATE_CLOSED},
        {kOpened, kClose, MP_OK, MP_STATE_CLOSED},
        {kOpened, kOpen, MP_OK, MP_STATE_CLOSED},
        {kPlaying, kPlay, MP_OK, MP_STATE_PLAYING},
        {kPlaying, kPause, MP_OK, MP_STATE_PAUSED},
        {kPlaying, kStop, MP_OK, MP_STATE_STOPPED},
        {kPlaying, kClose, MP_OK, MP_STATE_CLOSED},
        {kPlaying, kOpen, MP_OK, MP_STATE_CLOSED},
        {kPaused, kPlay, MP_OK, MP_STATE_PLAYING},
        {kPaused, kPause, MP_E_STATE, MP_STATE_PAUSED},
        {kPaused, kStop, MP_OK, MP_STATE_STOPPED},
        {kPaused, kClose, MP_OK, MP_STATE_CLOSED},
        {kPaused, kOpen, MP_OK, MP_STATE_CLOSED},
        {kStopped, kPlay, MP_OK, MP_STATE_PLAYING},
        {kStopped, kPause, MP_E_STATE, MP_STATE_STOPPED},
        {kStopped, kStop, MP_E_STATE, MP_STATE_STOPPED},
        {kStopped, kClose, MP_OK, MP_STATE_CLOSED},
        {kStopped, kOpen, MP_OK, MP_STATE_CLOSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(StartName(c.start)) + " -> " + OpName(c.op));
        // A new player for each case, so no case depends on what the one before it left behind.
        MP_HANDLE h = Reach(c.start);
        EXPECT_EQ(Do(h, c.op), c.rc);
        EXPECT_EQ(State(h), c.state);
        // A block is taken in every state once a stream is open, and refused without one.
        const bool open = c.op == kOpen || (c.start != kFresh && c.op != kClose);
        // For example, stopped then play keeps the stream, so the block is taken; fresh then play
        // has no stream, so it is refused. An open as the operation counts whatever the start was.
        EXPECT_EQ(Input(h, Units(testbench::kAudio, 0, 1)), open ? MP_OK : MP_E_STATE);
        const bool running = c.state == MP_STATE_PLAYING || c.state == MP_STATE_PAUSED;
        EXPECT_EQ(M(h)->HasTimer(), running)
            << "the display timer runs only while playing or paused";
        // What the next play finds: a close forgets the stream, an open leaves it ready.
        if (c.op == kClose) {
            // The same answer as on a fresh handle: the stream has to be opened again before it
            // can play.
            EXPECT_EQ(MP_Play(h), MP_E_MODULE);
        }
        if (c.op == kOpen) {
            // Checked before the play that follows: directly after an open there is nothing to
            // pause, even when the player was playing before it.
            EXPECT_EQ(MP_Pause(h), MP_E_STATE);
            EXPECT_EQ(MP_Play(h), MP_OK);
            EXPECT_EQ(State(h), MP_STATE_PLAYING);
        }
        // The result is not checked: many cases end in a state in which stop rightly answers
        // MP_E_STATE.
        MP_Stop(h);
    }
}

TEST_P(PlayState, PauseMutesAndPlayUnmutesTheSound) {
    MP_HANDLE h = Reach(kPlaying);
    ASSERT_TRUE(InputWait(h, Units(testbench::kAudio, 0, 3)));
    // Sound must have been delivered before the pause, so that there is a sound output to be
    // muted.
    ASSERT_TRUE(WaitFor([] { return B().soundBlocks.load() >= 3; }));
    EXPECT_EQ(MP_Pause(h), MP_OK);
    EXPECT_EQ(B().lastMute.load(), 1);
    EXPECT_EQ(MP_Play(h), MP_OK);
    EXPECT_EQ(B().lastMute.load(), 0);
    EXPECT_EQ(MP_Stop(h), MP_OK);
    // Stop mutes as well, although the play just before it had unmuted the sound.
    EXPECT_EQ(B().lastMute.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlayState, ::testing::Values(MP_THREAD_PLAIN, MP_THREAD_REGISTERED),
                         [](const ::testing::TestParamInfo<int>& i) {
                             // The text becomes part of the test's name, and GoogleTest allows
                             // only letters, digits and underscores there.
                             return i.param == MP_THREAD_PLAIN ? std::string("Plain")
                                                               : std::string("Registered");
                         });

using Arguments = PlayerFixture;

TEST_F(Arguments, NullHandleAndNullPointers) {
    MP_HANDLE out = nullptr;
    EXPECT_EQ(MP_CreateHandle(nullptr, MP_THREAD_PLAIN), MP_E_PARA);
    EXPECT_EQ(MP_CreateHandle(nullptr, MP_THREAD_REGISTERED), MP_E_PARA);
    _MP_STREAM_PARA_ para{1, 0};
    _MP_STREAM_DATA_ data{1, 4, reinterpret_cast<const uint8_t*>("abcd")};
    _MP_FRAME_INFO_ info{};
    uint32_t len = 16;
    uint8_t buf[16];
    struct Case {
        const char* name;
        std::function<MP_RESULT()> call;
        MP_RESULT rc;
    };
    // Fixes the order of the checks. A null pointer argument is reported before a null handle, so
    // both null gives MP_E_PARA. The handle in turn comes before the contents: this block has the
    // wrong type and length for an open, yet OpenStream answers MP_E_HANDLE.
    const Case cases[] = {
        {"DestroyHandle", [] { return MP_DestroyHandle(nullptr); }, MP_E_HANDLE},
        {"SetVideoEngine", [] { return MP_SetVideoEngine(nullptr, 3); }, MP_E_HANDLE},
        {"SetVideoWindow", [&] { return MP_SetVideoWindow(nullptr, &m_view, 0, 0); }, MP_E_HANDLE},
        {"SetStreamMode", [&] { return MP_SetStreamMode(nullptr, &para); }, MP_E_HANDLE},
        {"SetStreamMode null", [] { return MP_SetStreamMode(nullptr, nullptr); }, MP_E_PARA},
        {"OpenStream", [&] { return MP_OpenStream(nullptr, &data); }, MP_E_HANDLE},
        {"OpenStream null", [] { return MP_OpenStream(nullptr, nullptr); }, MP_E_PARA},
        {"InputData", [&] { return MP_InputData(nullptr, &data, 0); }, MP_E_HANDLE},
        {"InputData null", [] { return MP_InputData(nullptr, nullptr, 0); }, MP_E_PARA},
        {"Play", [] { return MP_Play(nullptr); }, MP_E_HANDLE},
        {"Pause", [] { return MP_Pause(nullptr); }, MP_E_HANDLE},
        {"Stop", [] { return MP_Stop(nullptr); }, MP_E_HANDLE},
        {"Close", [] { return MP_Close(nullptr); }, MP_E_HANDLE},
        {"SetVolume", [] { return MP_SetVolume(nullptr, 1); }, MP_E_HANDLE},
        {"GetPictureData", [&] { return MP_GetPictureData(nullptr, 1, 16, buf, &len, 0, 0); },
         MP_E_HANDLE},
        {"GetPictureData null",
         [&] { return MP_GetPictureData(nullptr, 1, 16, buf, nullptr, 0, 0); }, MP_E_PARA},
        {"GetCurrentFrameInfo", [&] { return MP_GetCurrentFrameInfo(nullptr, &info, 0); },
         MP_E_HANDLE},
        {"GetCurrentFrameInfo null", [] { return MP_GetCurrentFrameInfo(nullptr, nullptr, 0); },
         MP_E_PARA},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.rc) << c.name;
    EXPECT_EQ(out, nullptr);
}

// Every function on a handle that is not (or no longer) live answers 0x80000001
// without reading the memory behind the pointer.
void ExpectDead(MP_HANDLE h) {
    _MP_STREAM_PARA_ para{1, 0};
    // A header that a live player would open; with a bad one, the answer of MP_OpenStream could
    // come from the check of the block.
    const std::vector<uint8_t> header = testbench::MediaInfoHeader();
    _MP_STREAM_DATA_ data{0, 40, header.data()};
    _MP_FRAME_INFO_ info{};
    uint32_t len = 16;
    uint8_t buf[16];
    int view = 0;
    EXPECT_EQ(MP_SetVideoEngine(h, 3), MP_E_HANDLE);
    EXPECT_EQ(MP_SetVideoWindow(h, &view, 0, 0), MP_E_HANDLE);
    EXPECT_EQ(MP_SetStreamMode(h, &para), MP_E_HANDLE);
    EXPECT_EQ(MP_OpenStream(h, &data), MP_E_HANDLE);
    EXPECT_EQ(MP_InputData(h, &data, 0), MP_E_HANDLE);
    EXPECT_EQ(MP_Play(h), MP_E_HANDLE);
    EXPECT_EQ(MP_Pause(h), MP_E_HANDLE);
    EXPECT_EQ(MP_Stop(h), MP_E_HANDLE);
    EXPECT_EQ(MP_Close(h), MP_E_HANDLE);
    EXPECT_EQ(MP_SetVolume(h, 1), MP_E_HANDLE);
    EXPECT_EQ(MP_GetPictureData(h, 1, 16, buf, &len, 0, 0), MP_E_HANDLE);
    EXPECT_EQ(MP_GetCurrentFrameInfo(h, &info, 0), MP_E_HANDLE);
    // A destroyed handle cannot be destroyed a second time either; the answer is an error and not
    // a second release.
    EXPECT_EQ(MP_DestroyHandle(h), MP_E_HANDLE);
}

TEST_F(Arguments, UnknownAndDestroyedHandles) {
    auto* stray = new char[256];
    std::memset(stray, 0xAA, 256);  // even a block full of check bytes is not a handle
    ExpectDead(stray);
    // Keeps the address as a number, because a pointer's value may no longer be used once its
    // memory is deleted. The freed address is tried before this test makes a player, which could
    // otherwise be placed at that very address.
    volatile uintptr_t freed = reinterpret_cast<uintptr_t>(stray);
    delete[] stray;
    ExpectDead(reinterpret_cast<MP_HANDLE>(freed));  // freed memory is never read

    MP_HANDLE h = nullptr;
    ASSERT_EQ(MP_CreateHandle(&h, MP_THREAD_PLAIN), MP_OK);
    ASSERT_EQ(Open(h), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    // Destroyed while it plays, without a stop or close first. A plain handle is dead as soon as
    // this call returns.
    EXPECT_EQ(MP_DestroyHandle(h), MP_OK);
    ExpectDead(h);
}

// Destroying a registered handle only puts it in a waiting list; the player goes on working until
// another registered handle is created. Callers may therefore still use it after the destroy, and
// the test does so with input, drawing and pause.
TEST_F(Arguments, RegisteredHandleLivesUntilTheNextRegisteredCreation) {
    MP_HANDLE a = nullptr;
    ASSERT_EQ(MP_CreateHandle(&a, MP_THREAD_REGISTERED), MP_OK);
    ASSERT_EQ(MP_SetVideoWindow(a, &m_view, 0, 0), MP_OK);
    ASSERT_EQ(Open(a), MP_OK);
    ASSERT_EQ(MP_Play(a), MP_OK);
    EXPECT_EQ(MP_DestroyHandle(a), MP_OK);
    EXPECT_EQ(MP_DestroyHandle(a), MP_OK) << "queued twice: still 0";
    EXPECT_EQ(State(a), MP_STATE_PLAYING) << "still whole and playing";
    ASSERT_TRUE(InputWait(a, Units(testbench::kVideo, 0, 5)));
    ASSERT_TRUE(WaitFor([] { return B().draws.load() >= 2; }));
    EXPECT_EQ(MP_Pause(a), MP_OK);
    uint32_t spare = 0;
    uint32_t waiting = 0;
    {
        // The lists are read under the registry's lock, which is given up at the end of the block,
        // before the creations below change the same lists.
        auto lock = LockRegistry();
        ASSERT_NE(Registry(), nullptr);
        spare = Registry()->Spare().Count();
        waiting = Registry()->Waiting().Count();
        // At least one and not exactly one: handles destroyed by earlier tests in the same process
        // may be waiting here too.
        EXPECT_GE(waiting, 1u);
    }
    MP_HANDLE plain = nullptr;
    ASSERT_EQ(MP_CreateHandle(&plain, MP_THREAD_PLAIN), MP_OK);
    // Shows that the trigger is the kind of handle created, not creation as such: the queued
    // player still plays.
    EXPECT_EQ(MP_Play(a), MP_OK) << "a plain creation destroys nothing";
    EXPECT_EQ(MP_DestroyHandle(plain), MP_OK);

    MP_HANDLE b = nullptr;
    ASSERT_EQ(MP_CreateHandle(&b, MP_THREAD_REGISTERED), MP_OK);
    EXPECT_NE(b, nullptr);
    // The creation of b emptied the waiting list. The check also needs b to lie at another
    // address, since a would otherwise name a live player.
    ExpectDead(a);
    {
        auto lock = LockRegistry();
        EXPECT_EQ(Registry()->Waiting().Count(), 0u);
        // The nodes of the waiting list move to the spare list, and the new handle takes one. With
        // 3 spare and 2 waiting before, 3 + 2 - 1 = 4 remain.
        EXPECT_EQ(Registry()->Spare().Count(), spare + waiting - 1)
            << "freed nodes are spare; one was taken again";
    }
    EXPECT_EQ(MP_DestroyHandle(b), MP_OK);
    MP_HANDLE c = nullptr;
    // This creation frees b, which the destroy above had merely queued; c is then left waiting in
    // the same way.
    ASSERT_EQ(MP_CreateHandle(&c, MP_THREAD_REGISTERED), MP_OK);
    EXPECT_EQ(MP_DestroyHandle(c), MP_OK);
}

TEST_F(Arguments, StreamModeAndOpen) {
    MP_HANDLE h = Make();
    _MP_STREAM_PARA_ recorded{0, 1};
    _MP_STREAM_PARA_ bad{1, 2};
    EXPECT_EQ(MP_SetStreamMode(h, &recorded), MP_OK);
    // The value 2 in the second field is refused, and the mode recorded by the call before stays
    // in force. The play check further down depends on that.
    EXPECT_EQ(MP_SetStreamMode(h, &bad), MP_E_PARA);
    const std::vector<uint8_t> header = testbench::MediaInfoHeader();
    struct Case {
        uint32_t type;
        uint32_t length;
        const uint8_t* bytes;
        MP_RESULT rc;
    };
    std::vector<uint8_t> junk = header;
    junk[0] = 'X';
    // The first three blocks fail on their form: one byte too short, the wrong type, no bytes. The
    // last has the right form but an unknown magic, and so gets MP_E_SUPPORT in place of
    // MP_E_PARA.
    const Case cases[] = {
        {0, 39, header.data(), MP_E_PARA},
        {1, 40, header.data(), MP_E_PARA},
        {0, 40, nullptr, MP_E_PARA},
        {0, 40, junk.data(), MP_E_SUPPORT},
    };
    for (const Case& c : cases) {
        _MP_STREAM_DATA_ d{c.type, c.length, c.bytes};
        EXPECT_EQ(MP_OpenStream(h, &d), c.rc) << c.type << "/" << c.length;
    }
    // The refused mode left {0, 1}: a failed open keeps the count 0, so play is refused.
    EXPECT_EQ(MP_Play(h), MP_E_MODULE);
    _MP_STREAM_DATA_ ok{0, 40, header.data()};
    // The same handle opens normally after four refused blocks, so a failed open leaves nothing
    // behind that stands in the way.
    ASSERT_EQ(MP_OpenStream(h, &ok), MP_OK);
    EXPECT_EQ(MP_Play(h), MP_OK);
}

// The counterpart to the refused play in StreamModeAndOpen. Here the mode was {1, 0}, so the count
// is 1 when the open fails; play is accepted and the timer runs, but there is no stream to take
// data.
TEST_F(Arguments, FailedOpenWithACountStillPlaysOverARefusingSource) {
    MP_HANDLE h = Make();
    _MP_STREAM_PARA_ live{1, 0};
    ASSERT_EQ(MP_SetStreamMode(h, &live), MP_OK);
    std::vector<uint8_t> junk = testbench::MediaInfoHeader();
    junk[1] = 'Q';
    _MP_STREAM_DATA_ d{0, 40, junk.data()};
    EXPECT_EQ(MP_OpenStream(h, &d), MP_E_SUPPORT);
    EXPECT_EQ(MP_Play(h), MP_OK);
    EXPECT_EQ(State(h), MP_STATE_PLAYING);
    EXPECT_TRUE(M(h)->HasTimer());
    EXPECT_EQ(Input(h, Units(testbench::kVideo, 0, 1)), MP_E_STATE);
}

// Separates two kinds of refusal: a number outside the allowed range gives MP_E_PARA, while a
// valid port on which no stream is open gives MP_E_STATE.
TEST_F(Arguments, InputWindowAndPorts) {
    MP_HANDLE h = Make();
    const auto units = Units(testbench::kVideo, 0, 1);
    _MP_STREAM_DATA_ end{1, MP_STREAM_END, nullptr};
    EXPECT_EQ(Input(h, units), MP_E_STATE) << "before any open";
    EXPECT_EQ(MP_InputData(h, &end, 0), MP_E_STATE) << "the end mark before any open";
    EXPECT_EQ(MP_SetVideoWindow(h, &m_view, 16, 0), MP_E_PARA);
    EXPECT_EQ(MP_SetVideoWindow(h, &m_view, 0, 8), MP_E_PARA);
    ASSERT_EQ(Open(h), MP_OK);
    // Port 8 is out of range, so it is refused as an argument although a stream is open on port 0.
    EXPECT_EQ(Input(h, units, 8), MP_E_PARA);
    EXPECT_EQ(Input(h, units, 1), MP_E_STATE) << "no stream on port 1";
    _MP_STREAM_DATA_ empty{1, 0, units.data()};
    _MP_STREAM_DATA_ none{1, 10, nullptr};
    // A length of 0 and a null pointer are both errors for ordinary data. The end mark at the end
    // of the test also has a null pointer and is accepted, because its length marks it.
    EXPECT_EQ(MP_InputData(h, &empty, 0), MP_E_PARA);
    EXPECT_EQ(MP_InputData(h, &none, 0), MP_E_PARA);
    EXPECT_EQ(Input(h, units), MP_OK);
    EXPECT_EQ(MP_InputData(h, &end, 0), MP_OK);
}

TEST_F(Arguments, PictureAndFrameInfoBeforeTheFirstPicture) {
    MP_HANDLE h = Make();
    _MP_FRAME_INFO_ info;
    std::memset(&info, 0x77, sizeof(info));
    EXPECT_EQ(MP_GetCurrentFrameInfo(h, &info, 0), MP_E_STATE) << "no stream open";
    ASSERT_EQ(Open(h), MP_OK);
    // The pattern is laid again, so that the fields checked below show what this call wrote and
    // not what the one before may have left.
    std::memset(&info, 0x77, sizeof(info));
    // The call fails and still fills in a size, 352 x 288, so a caller can read the width and
    // height before the first picture. The remaining fields must not be relied on then.
    EXPECT_EQ(MP_GetCurrentFrameInfo(h, &info, 0), MP_E_SUPPORT);
    EXPECT_EQ(info.nWidth, 352u);
    EXPECT_EQ(info.nHeight, 288u);
    EXPECT_EQ(info.nFrameNum, 0x77777777u) << "other fields untouched";
    std::vector<uint8_t> buf(1 << 16);
    uint32_t len = static_cast<uint32_t>(buf.size());
    // With a stream open but no picture, this call answers MP_E_STATE where the frame description
    // answers MP_E_SUPPORT; callers must not expect one code from both.
    EXPECT_EQ(MP_GetPictureData(h, MP_PICTURE_JPEG, 16, buf.data(), &len, 0, 0), MP_E_STATE);
    EXPECT_EQ(MP_GetPictureData(h, MP_PICTURE_JPEG, 16, buf.data(), &len, 0, 8), MP_E_PARA);
}

TEST_F(Arguments, VolumeGoesToTheSoundOfPort1) {
    MP_HANDLE h = Make();
    EXPECT_EQ(MP_SetVolume(h, 0x7FFF), MP_OK) << "no sound output yet";
    ASSERT_EQ(Open(h), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    ASSERT_TRUE(InputWait(h, Units(testbench::kAudio, 0, 2)));
    // The sound output exists once blocks have reached it. The volume set at the start came too
    // early for it, and -1 shows that no volume has been handed over.
    ASSERT_TRUE(WaitFor([] { return B().soundBlocks.load() >= 2; }));
    EXPECT_EQ(B().lastVolume.load(), -1)
        << "a volume set before the first sound block is not kept for it";
    EXPECT_EQ(MP_SetVolume(h, 0x1234), MP_OK);
    EXPECT_EQ(B().lastVolume.load(), 0x1234);
}

// A caller sets the volume after every block of data: the sound output is
// handed a volume only when it differs from the one it took last, and a
// sound output made anew is handed the next one whatever it is.
TEST_F(Arguments, TheSameVolumeAgainIsNotHandedToTheSoundOutputAgain) {
    MP_HANDLE h = Make();
    ASSERT_EQ(Open(h), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    ASSERT_TRUE(InputWait(h, Units(testbench::kAudio, 0, 2)));
    ASSERT_TRUE(WaitFor([] { return B().soundBlocks.load() >= 2; }));
    struct Step {
        uint16_t volume;
        uint32_t calls;  // the output's SetVolume calls so far
    };
    // A running total: the first 0 is handed over because the output has taken no volume yet, and
    // its repeats add nothing. 0x7FFF makes 2, going back to 0 makes 3, and 0xFFFF makes 4.
    const Step steps[] = {{0, 1}, {0, 1}, {0, 1}, {0x7FFF, 2}, {0x7FFF, 2}, {0, 3}, {0xFFFF, 4}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.volume);
        EXPECT_EQ(MP_SetVolume(h, s.volume), MP_OK);
        EXPECT_EQ(B().volumeCalls.load(), s.calls);
        EXPECT_EQ(B().lastVolume.load(), s.volume);
    }
    // Closed and opened again: the new output starts at its own volume and
    // takes the same volume once more.
    ASSERT_EQ(MP_Close(h), MP_OK);
    ASSERT_EQ(Open(h), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    // The count goes on from before the close, so the wait is for two blocks more than this; only
    // then is it certain that the new output is there.
    const uint32_t blocks = B().soundBlocks.load();
    ASSERT_TRUE(InputWait(h, Units(testbench::kAudio, 2, 2)));
    ASSERT_TRUE(WaitFor([&] { return B().soundBlocks.load() >= blocks + 2; }));
    EXPECT_EQ(MP_SetVolume(h, 0xFFFF), MP_OK);
    // 0xFFFF was also the last volume before the close, yet it is handed over: four calls before
    // and one now. What was last taken belongs to the output and not to the handle.
    EXPECT_EQ(B().volumeCalls.load(), 5u);
}

}  // namespace
