// One live window against the fake SDK and player: the SDK channel of a
// channel index, disabled channels after the login, refused main-stream
// resolutions, the data callback, the stop order and the failures.
#include <thread>

#include "live_support.h"

using namespace livetest;

namespace {

// The fake's login answer is keyed by this address, so the devices in these tests must be made
// with the same one.
const char* kAddress = "10.0.0.1";

// Builds an IP-channel record of zeros with the given bytes set. Offsets must stay below
// kIPConfigSize, as the indexing is unchecked. A byte left at zero reads as a disabled channel.
std::vector<uint8_t> ipConfig(std::initializer_list<std::pair<std::size_t, uint8_t>> bytes) {
    std::vector<uint8_t> record(kIPConfigSize, 0);
    for (auto [at, value] : bytes) record[at] = value;
    return record;
}

// The calls whose text starts with the prefix.
std::vector<std::string> callsStartingWith(const std::string& prefix) {
    // The prefix is matched against the full call text, so it may include arguments:
    // "NET_DVR_GetDVRConfig(0, 1040" picks the reads of that one command and leaves out the 1060
    // reads.
    std::vector<std::string> out;
    for (const auto& t : fake::callTexts(""))
        if (t.rfind(prefix, 0) == 0) out.push_back(t);
    return out;
}

// The latest preview call, or an empty text when none was made, so that a comparison fails
// normally instead of reading the back of an empty list.
std::string realPlayCall() {
    auto texts = fake::callTexts("NET_DVR_RealPlay_V30");
    return texts.empty() ? "" : texts.back();
}

// An index below the analogue count maps to first + index; a later one maps to first + 32 + (index
// - analogue). With 2 analogue channels from 33, index 1 gives 34 and index 2 gives 33 + 32 + 0 =
// 65. The row with 255 shows that the count is read as unsigned: index 5 is still analogue and
// gives 6.
TEST(LiveWindow, SdkChannelOfAChannelIndex) {
    struct Row {
        int analogue, first, index, sdkChannel;
    } rows[] = {
        {4, 1, 0, 1},  {4, 1, 3, 4}, {4, 1, 4, 33},  {4, 1, 5, 34},  {0, 1, 0, 33},
        {0, 1, 2, 35}, {8, 1, 7, 8}, {2, 33, 1, 34}, {2, 33, 2, 65}, {255, 1, 5, 6},
    };
    for (const auto& r : rows) {
        // A new app for each row. Its constructor resets the fake, so the login and configuration
        // answers have to be set after it.
        Live l;
        fake::setLoginDeviceInfo(kAddress, loginInfo(r.analogue, r.first));
        // Every channel enabled, so that none is barred.
        std::vector<uint8_t> all(kIPConfigSize, 1);
        fake::setConfigBytes(1060, all);
        auto d = device(kAddress, 8);
        ASSERT_TRUE(l.start(0, d, r.index));
        EXPECT_EQ(realPlayCall(), "NET_DVR_RealPlay_V30(0, " + std::to_string(r.sdkChannel) +
                                      ", 2147483648, ptr, ptr, 1)")
            << r.analogue << " " << r.first << " " << r.index;
        EXPECT_EQ(l.window(0)->m_iRealplayStatus(), 1);
    }
}

// The enable byte of analogue channel i is at 9476 + i, and that of IP entry n at 9508 + 36 * n.
// In the first row, indexes 0 and 1 read bytes 9476 and 9477, and indexes 2 and 3 read 9508 and
// 9544, which gives free, barred, free, barred.
TEST(LiveWindow, DisabledChannelsAfterTheLogin) {
    struct Row {
        const char* what;
        int analogue, channels;
        bool readOk;
        std::vector<uint8_t> record;
        // Expected bForbid() by channel index; its length is the number of channels checked.
        std::vector<bool> barred;
    } rows[] = {
        {"analogue and IP enable bytes",
         2,
         4,
         true,
         ipConfig({{9476, 1}, {9477, 0}, {9508, 1}, {9508 + 36, 0}}),
         {false, true, false, true}},
        {"fewer channels than analogue ones: only their analogue bytes",
         4,
         2,
         true,
         ipConfig({{9476, 0}, {9477, 1}, {9478, 1}, {9479, 1}}),
         {true, false}},
        {"non-zero enable values count as enabled",
         1,
         3,
         true,
         ipConfig({{9476, 7}, {9508, 2}, {9508 + 36, 0}}),
         {false, false, true}},
        {"a failed read bars every IP channel", 2, 4, false, {}, {false, false, true, true}},
        {"no analogue channels", 0, 2, true, ipConfig({{9508, 0}, {9508 + 36, 1}}), {true, false}},
        // Channels with no enable byte in the record (analogue index 32 and up,
        // IP entry 32 and up) read as disabled; nothing past the record is read.
        {"analogue channels past the record's 32", 34, 34, true, ipConfig({{9476 + 31, 1}}),
         [] {
             // Index 31 reads byte 9476 + 31 = 9507, the last analogue one. Byte 9508 already
             // belongs to the first IP entry, so indexes 32 and 33 have no byte of their own.
             std::vector<bool> v(34, true);
             v[31] = false;
             return v;
         }()},
        {"IP channels past the record's 32 entries", 0, 34, true, ipConfig({{9508 + 36 * 31, 1}}),
         [] {
             // Entry 31 starts at 9508 + 36 * 31 = 10624 and ends at 10660, the size of the
             // record. Entry 32 would begin just past the end.
             std::vector<bool> v(34, true);
             v[31] = false;
             return v;
         }()},
    };
    for (const auto& r : rows) {
        Live l;
        fake::setLoginDeviceInfo(kAddress, loginInfo(r.analogue, 1));
        // Return value 0 is a failed read. The login itself still succeeds, so analogue channels
        // stay free while the IP channels are barred.
        if (r.readOk)
            fake::setConfigBytes(1060, r.record);
        else
            fake::setOutcome("NET_DVR_GetDVRConfig", {0, 23});
        auto d = device(kAddress, r.channels);
        // The result is not checked, since some rows bar channel 0 itself. The login marks all the
        // device's channels, not just the one being started, so one start is enough to test them.
        l.start(0, d, 0);
        EXPECT_EQ(d->bHaveIPChannel(), r.readOk) << r.what;
        EXPECT_TRUE(d->bLogined()) << r.what;
        for (std::size_t i = 0; i < r.barred.size(); ++i)
            EXPECT_EQ(channel(d, static_cast<int>(i))->bForbid(), r.barred[i])
                << r.what << " channel " << i;
        l.window(0)->stopRealPlay();
    }
}

TEST(LiveWindow, ABarredChannelIsNotPlayedAndTheWindowEmpties) {
    Live l;
    fake::setLoginDeviceInfo(kAddress, loginInfo(2, 1));
    fake::setConfigBytes(1060, ipConfig({{9476, 1}, {9477, 1}, {9508, 0}}));
    auto d = device(kAddress, 3);
    // With two analogue channels, index 2 is the first IP entry, whose byte 9508 is 0. The start
    // still returns true, because the channel is found barred only after the login on the stream
    // thread.
    EXPECT_TRUE(l.start(1, d, 2));
    EXPECT_EQ(fake::countOf("NET_DVR_RealPlay_V30"), 0u);
    EXPECT_EQ(l.alerts(), (std::vector<std::string>{"Warning: Realplay Fail [Confirm]"}));
    auto w = l.window(1);
    EXPECT_EQ(w->m_iRealplayStatus(), 2);
    EXPECT_EQ(w->m_deviceInfo(), nullptr);
    EXPECT_EQ(w->m_channelInfo(), nullptr);
    EXPECT_EQ(w->m_hPlayHandle(), nullptr);
    // The player is made before the login, so a start refused this late must also destroy it.
    EXPECT_EQ(fake::openPlayerCount(), 0u);
    // The device stays logged in; a marked channel stays marked.
    EXPECT_TRUE(d->bLogined());
    EXPECT_TRUE(channel(d, 2)->bForbid());
}

// The refused values are not one range: 29 passes between 28 and 30, and 99 passes although 98 and
// 106 do not. The rows hold such neighbours to catch a test written as a range.
TEST(LiveWindow, MainStreamResolutionsThatAreRefused) {
    struct Row {
        int resolution;
        bool refused;
    } rows[] = {{98, true},  {106, true}, {111, true}, {28, true}, {30, true},
                {31, true},  {32, true},  {33, true},  {0, false}, {27, false},
                {29, false}, {99, false}, {112, false}};
    for (const auto& r : rows) {
        Live l;
        fake::setLoginDeviceInfo(kAddress, loginInfo(4, 1));
        std::vector<uint8_t> all(kIPConfigSize, 1);
        fake::setConfigBytes(1060, all);
        std::vector<uint8_t> compression(116, 0);
        // The resolution is read from byte 5 of the 116-byte compression record.
        compression[5] = static_cast<uint8_t>(r.resolution);
        fake::setConfigBytes(1040, compression);
        auto d = device(kAddress, 4);
        l.start(0, d, 2, 1);
        auto reads = callsStartingWith("NET_DVR_GetDVRConfig(0, 1040");
        // Exactly one read is expected, for SDK channel 3, which is first channel 1 plus index 2.
        EXPECT_EQ(reads, (std::vector<std::string>{"NET_DVR_GetDVRConfig(0, 1040, 3, ptr, 116)"}));
        if (r.refused) {
            EXPECT_EQ(fake::countOf("NET_DVR_RealPlay_V30"), 0u) << r.resolution;
            EXPECT_EQ(l.alerts(),
                      (std::vector<std::string>{
                          "Warning: Realplay Fail:UnSupport Main Stream Resolution [Confirm]"}))
                << r.resolution;
            EXPECT_EQ(l.window(0)->m_iRealplayStatus(), 2);
        } else {
            // The main stream passes 0 as third argument, where the sub stream passes 2147483648.
            EXPECT_EQ(realPlayCall(), "NET_DVR_RealPlay_V30(0, 3, 0, ptr, ptr, 1)") << r.resolution;
            EXPECT_TRUE(l.alerts().empty()) << r.resolution;
        }
    }
}

TEST(LiveWindow, SubStreamSkipsTheResolutionTestAndAFailedReadPassesIt) {
    Live l;
    fake::setLoginDeviceInfo(kAddress, loginInfo(4, 1));
    enableAllChannels();
    std::vector<uint8_t> compression(116, 0);
    // 98 is a refused value, so the preview below proves that the sub stream never looks at it.
    compression[5] = 98;
    fake::setConfigBytes(1040, compression);
    auto d = device(kAddress, 4);
    l.start(0, d, 0, 2);
    EXPECT_EQ(callsStartingWith("NET_DVR_GetDVRConfig(0, 1040").size(), 0u);
    EXPECT_EQ(realPlayCall(), "NET_DVR_RealPlay_V30(0, 1, 2147483648, ptr, ptr, 1)");

    // The read of the compression configuration fails: the zero buffer passes.
    fake::clearOutcome("NET_DVR_GetDVRConfig");
    // Set only after the first window has logged the device in, so that login's own channel read
    // was not affected. The bytes with 98 are still in place, but a failed read leaves the buffer
    // at zero, and resolution 0 is accepted.
    fake::setOutcome("NET_DVR_GetDVRConfig", {0, 23});
    l.start(1, d, 1, 1);
    EXPECT_EQ(realPlayCall(), "NET_DVR_RealPlay_V30(0, 2, 0, ptr, ptr, 1)");
    EXPECT_TRUE(l.alerts().empty());
}

// A window playing channel 1 of a logged-in device, its callback reachable.
struct Playing : Live {
    // The Live base is built first and resets the fake, so the answers set here hold. start()
    // waits for the stream thread, which is why the preview handle can be read straight after it.
    // The final mark keeps the calls of the start out of since().
    Playing() {
        fake::setLoginDeviceInfo(kAddress, loginInfo(4, 1));
        enableAllChannels();
        d = device(kAddress, 4);
        EXPECT_TRUE(start(0, d, 0));
        handle = l().window(0)->m_lRealHandle();
        mark();
    }
    // Remembers how many calls have been made; since() then returns only later ones.
    void mark() { from = fake::calls().size(); }
    std::vector<std::string> since(const std::string& prefix = "") const {
        return callsSince(from, prefix);
    }
    Live& l() { return *this; }
    // Delivers one block and waits until its callback has run, so that the calls it causes are
    // recorded before the next line. The assertion leaves only this method on failure; the test
    // itself goes on.
    void fire(DWORD type, std::size_t length) {
        ASSERT_TRUE(fake::firePreviewData(handle, type, std::vector<uint8_t>(length, 0x5a)));
        fake::waitForCallbacks();
    }
    Ref<DeviceInfo> d;
    LONG handle = -1;
    std::size_t from = 0;
};

// Type 1 is the header and the other types are data. The first header sets the mode, opens and
// plays, and is not itself put in as data; the second causes no call. Each accepted data block is
// followed by a volume call, here 0 because the window's sound is off.
TEST(LiveWindow, TheHeaderOpensThePlayerOnceAndDataGoesIn) {
    Playing p;
    auto w = p.window(0);
    EXPECT_EQ(w->m_iRealplayStatus(), 1);
    // Data before the header goes in like any block.
    p.fire(2, 100);
    p.fire(1, 40);
    p.fire(1, 40);  // a repeated header is ignored
    p.fire(2, 1000);
    p.fire(4, 12);
    EXPECT_TRUE(w->m_bStartPlayer());
    EXPECT_EQ(
        p.since("MP_"),
        (std::vector<std::string>{
            "MP_InputData(mp1, 1, 100, 0)", "MP_SetVolume(mp1, 0)", "MP_SetStreamMode(mp1, 1, 0)",
            "MP_OpenStream(mp1, 0, 40)", "MP_Play(mp1)", "MP_InputData(mp1, 1, 1000, 0)",
            "MP_SetVolume(mp1, 0)", "MP_InputData(mp1, 1, 12, 0)", "MP_SetVolume(mp1, 0)"}));
}

// A failed open keeps the player, so the next header tries again. A failed play destroys the
// player but leaves the status at 1 and the preview running, so later blocks must cope with a null
// player.
TEST(LiveWindow, AHeaderThePlayerRefusesIsTriedAgainAndAFailedPlayDestroysThePlayer) {
    Playing p;
    auto w = p.window(0);
    // A pushed outcome serves one call, so the second header opens normally and gets as far as the
    // play. The cast from unsigned keeps the error code a positive value in the wider type.
    fake::pushOutcome("MP_OpenStream", {static_cast<long long>(0x80000002u), 0});
    p.fire(1, 40);
    EXPECT_FALSE(w->m_bStartPlayer());
    fake::pushOutcome("MP_Play", {static_cast<long long>(0x80000001u), 0});
    p.fire(1, 40);
    EXPECT_FALSE(w->m_bStartPlayer());
    EXPECT_EQ(w->m_hPlayHandle(), nullptr);
    EXPECT_EQ(w->m_iRealplayStatus(), 1);
    // Blocks after that find no player.
    p.fire(2, 10);
    EXPECT_EQ(p.since("MP_InputData").size(), 0u);
    EXPECT_EQ(p.since("MP_Destroy"), (std::vector<std::string>{"MP_DestroyHandle(mp1)"}));
    // Marked playing without a player: no snapshot.
    EXPECT_FALSE(w->capture());
    EXPECT_EQ(p.since("MP_GetPictureData").size(), 0u);
}

// The volume is set only after a block has been accepted. It is 32767 when the window is both
// selected and has its sound open, and 0 when either is missing.
TEST(LiveWindow, ARefusedBlockIsDroppedAndSoundFollowsTheSelectedWindowsFlag) {
    Playing p;
    auto w = p.window(0);
    p.fire(1, 40);
    p.mark();
    fake::pushOutcome("MP_InputData", {static_cast<long long>(0x80000007u), 0});
    p.fire(2, 10);  // input buffer full: dropped, no retry, no volume call
    EXPECT_EQ(p.since("MP_"), (std::vector<std::string>{"MP_InputData(mp1, 1, 10, 0)"}));
    struct Row {
        bool open, selected;
        const char* volume;
    } rows[] = {{true, true, "MP_SetVolume(mp1, 32767)"},
                {true, false, "MP_SetVolume(mp1, 0)"},
                {false, true, "MP_SetVolume(mp1, 0)"}};
    for (const auto& r : rows) {
        p.mark();
        // Setting the flags is not enough to change the volume here; the next accepted block
        // applies them, so a block is fired for each row.
        w->setVolumeIsOpen(r.open);
        w->setSelected(r.selected);
        p.fire(2, 10);
        EXPECT_EQ(p.since("MP_SetVolume"), (std::vector<std::string>{r.volume}));
    }
}

// The preview must end first: its callback feeds the player, so destroying the player earlier
// would leave blocks arriving for one that is gone.
TEST(LiveWindow, StopEndsThePreviewBeforeThePlayer) {
    Playing p;
    auto w = p.window(0);
    LogLines log;
    EXPECT_TRUE(w->stopRealPlay());
    EXPECT_EQ(p.since(""), (std::vector<std::string>{"NET_DVR_StopRealPlay(0)", "MP_Stop(mp1)",
                                                     "MP_DestroyHandle(mp1)"}));
    EXPECT_EQ(w->m_lRealHandle(), -1);
    EXPECT_EQ(w->m_hPlayHandle(), nullptr);
    EXPECT_EQ(w->m_iRealplayStatus(), 2);
    // The channel stays for the next start; the login stays.
    EXPECT_NE(w->m_channelInfo(), nullptr);
    EXPECT_TRUE(p.d->bLogined());
    // The stopped preview's handle 0 is no longer known to the fake, so a block for it is not
    // delivered.
    EXPECT_FALSE(fake::firePreviewData(0, 2, {1, 2, 3}));
    EXPECT_TRUE(log.has("Orvo->RealPlayView::stopRealPlay() stop RealPlay succ"));
    // A second stop, and a stop of a window that never played: no SDK call.
    p.mark();
    // Stopping twice succeeds without repeating any SDK or player call, as the first stop has
    // already cleared both handles.
    EXPECT_TRUE(w->stopRealPlay());
    EXPECT_TRUE(p.window(2)->stopRealPlay());
    EXPECT_TRUE(p.since().empty());
}

// Holding the login keeps the stream thread inside it, with the status at 3 for connecting. The
// stop has to wait for that thread, and then end the preview which the thread started in the
// meantime.
TEST(LiveWindow, StopWaitsForAWindowStillConnectingAndStopsItsNewPreview) {
    Live l;
    fake::setLoginDeviceInfo(kAddress, loginInfo(4, 1));
    enableAllChannels();
    fake::hold("NET_DVR_Login_V30");
    auto d = device(kAddress, 4);
    auto w = l.assign(0, d, 0);
    ASSERT_TRUE(w->StartRealPlay());
    ASSERT_TRUE(fake::waitForHeld("NET_DVR_Login_V30", 1, 20));
    EXPECT_EQ(w->m_iRealplayStatus(), 3);
    // The release needs its own thread, because stopRealPlay() blocks this one until the login
    // returns. The 0.2 seconds give the stop time to begin waiting first.
    std::thread releaser([] {
        orvo::base::Thread::sleepFor(0.2);
        fake::release("NET_DVR_Login_V30");
    });
    EXPECT_TRUE(w->stopRealPlay());
    releaser.join();
    EXPECT_TRUE(w->m_getStreamThreadID() == nullptr);
    auto texts = fake::callTexts("NET_DVR_");
    ASSERT_GE(texts.size(), 2u);
    // The preview is opened after the release although a stop is already pending, so the stop must
    // be the call that follows it. Otherwise the preview would go on with no window owning it.
    EXPECT_EQ(texts[texts.size() - 2], "NET_DVR_RealPlay_V30(0, 1, 2147483648, ptr, ptr, 1)");
    EXPECT_EQ(texts.back(), "NET_DVR_StopRealPlay(0)");
    EXPECT_EQ(w->m_iRealplayStatus(), 2);
    EXPECT_EQ(fake::openPlayerCount(), 0u);
}

TEST(LiveWindow, FailuresOfTheStartAndWhatTheUserSees) {
    struct Row {
        const char* what;
        const char* function;
        fake::Outcome outcome;
        std::string alert;
        // A refused preview leaves the device logged in, so another start can reuse the login; a
        // refused login does not.
        bool loggedIn;
    } rows[] = {
        {"login refused",
         "NET_DVR_Login_V30",
         {-1, 7},
         "Warning: Device login failed: 7 [Confirm]",
         false},
        {"preview refused",
         "NET_DVR_RealPlay_V30",
         {-1, 23},
         "Warning: Realplay Fail: 23 [Confirm]",
         true},
    };
    for (const auto& r : rows) {
        Live l;
        fake::setLoginDeviceInfo(kAddress, loginInfo(4, 1));
        enableAllChannels();
        fake::setOutcome(r.function, r.outcome);
        auto d = device(kAddress, 4);
        // True even though the play fails: StartRealPlay() only reports that the connection was
        // begun, and the failure reaches the user as an alert.
        EXPECT_TRUE(l.start(2, d, 1));
        EXPECT_EQ(l.alerts(), (std::vector<std::string>{r.alert})) << r.what;
        auto w = l.window(2);
        EXPECT_EQ(w->m_iRealplayStatus(), 2) << r.what;
        EXPECT_EQ(w->m_deviceInfo(), nullptr) << r.what;
        EXPECT_EQ(w->m_hPlayHandle(), nullptr) << r.what;
        EXPECT_EQ(w->m_lRealHandle(), -1) << r.what;
        EXPECT_EQ(d->bLogined(), r.loggedIn) << r.what;
        EXPECT_EQ(fake::openPlayerCount(), 0u) << r.what;
    }
}

// Three starts that return false before any login: a window with no device, one whose device is
// marked deleted, and one for which no player can be made.
TEST(LiveWindow, StartsThatDoNothing) {
    Live l;
    LogLines log;
    auto w = l.window(0);
    // Sets the stopped status by hand, so that the check at the end can show the failed start left
    // it alone.
    w->setM_iRealplayStatus(2);
    EXPECT_FALSE(w->StartRealPlay());
    EXPECT_TRUE(fake::calls().empty());
    EXPECT_TRUE(
        log.has("Orvo->RealPlayView::StartRealPlay() no device information, cann't start play"));

    // A device deleted from the list: stopped and emptied, then nothing.
    auto d = device(kAddress, 4);
    // The mark is on the device object, which a window can still hold after the device is deleted.
    // The start finds it and empties the window before any player is made.
    d->setBDeleted(true);
    w->setM_deviceInfo(d);
    w->setM_channelInfo(channel(d, 0));
    EXPECT_FALSE(w->StartRealPlay());
    EXPECT_EQ(w->m_deviceInfo(), nullptr);
    EXPECT_EQ(fake::countOf("MP_CreateHandle"), 0u);

    // The player cannot be made: the alert, and the state stays.
    d->setBDeleted(false);
    // The refused start above took the device out of the window, so device and channel are
    // assigned again.
    w->setM_deviceInfo(d);
    w->setM_channelInfo(channel(d, 0));
    fake::pushOutcome("MP_CreateHandle", {static_cast<long long>(0x80000008u), 0});
    EXPECT_FALSE(w->StartRealPlay());
    // Lets pending main-thread work run, so that the alert is up before it is read.
    l.a.driver.runPending();
    EXPECT_EQ(l.alerts(),
              (std::vector<std::string>{"Warning: Initialization of player SDK failed [Confirm]"}));
    EXPECT_EQ(w->m_iRealplayStatus(), 2);
    EXPECT_EQ(fake::countOf("NET_DVR_Login_V30"), 0u);
}

TEST(LiveWindow, ThePlayerGoesIntoTheWindowsPlayView) {
    Live l;
    fake::setLoginDeviceInfo(kAddress, loginInfo(4, 1));
    enableAllChannels();
    auto d = device(kAddress, 4);
    l.start(3, d, 0);
    // The order matters, as the engine and window are set on the handle that the first call makes.
    // All three calls come before the stream is opened.
    EXPECT_EQ(fake::callTexts("MP_")[0], "MP_CreateHandle(ptr, 1)");
    EXPECT_EQ(fake::callTexts("MP_")[1], "MP_SetVideoEngine(mp1, 3)");
    EXPECT_EQ(fake::callTexts("MP_")[2], "MP_SetVideoWindow(mp1, ptr, 0, 0)");
    // The play view is the window's own subview.
    auto view = l.window(3)->m_playView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->superview(), l.window(3).get());
}

// The held login makes the four starts overlap: one thread is inside the login while the other
// windows are started on the same device. The single login counted afterwards shows that the
// others used its result instead of logging in again.
TEST(LiveWindow, FourWindowsOfOneDeviceLogInOnce) {
    Live l;
    fake::setLoginDeviceInfo(kAddress, loginInfo(4, 1));
    enableAllChannels();
    fake::hold("NET_DVR_Login_V30");
    auto d = device(kAddress, 4);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(l.assign(i, d, i)->StartRealPlay());
    // Waits for one held login only, since a second one is never expected.
    ASSERT_TRUE(fake::waitForHeld("NET_DVR_Login_V30", 1, 20));
    fake::release("NET_DVR_Login_V30");
    for (int i = 0; i < 4; ++i) l.waitForStream(i);
    EXPECT_EQ(fake::countOf("NET_DVR_Login_V30"), 1u);
    EXPECT_EQ(fake::countOf("NET_DVR_RealPlay_V30"), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l.window(i)->m_iRealplayStatus(), 1) << i;
    EXPECT_EQ(fake::openPlayerCount(), 4u);
}

}  // namespace

namespace {

// Blocks arriving on the SDK's threads while the main thread stops and
// starts the four windows: the callback and the stop share each window's
// player under its lock (run under TSan as well).
TEST(LiveWindow, FourWindowsStartAndStopWhileBlocksArrive) {
    // Unlike Playing::fire(), the blocks are fired without waiting, so some callbacks may still be
    // running when the stops begin. That overlap is the point of the test, and a wait inside the
    // loop would remove it.
    Live l;
    fake::setLoginDeviceInfo(kAddress, loginInfo(4, 1));
    enableAllChannels();
    auto d = device(kAddress, 4);
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(l.start(i, d, i));
        for (int i = 0; i < 4; ++i) {
            // Read again in each round, as a stop sets the handle back to -1 and the next start
            // opens a new preview.
            const LONG h = l.window(i)->m_lRealHandle();
            fake::firePreviewData(h, 1, std::vector<uint8_t>(40, 1));
            for (int k = 0; k < 5; ++k) fake::firePreviewData(h, 2, std::vector<uint8_t>(64, 2));
        }
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(l.window(i)->stopRealPlay());
        // Lets late callbacks finish before the players are checked, so that one bringing a player
        // back would be noticed.
        fake::waitForCallbacks();
        for (int i = 0; i < 4; ++i) EXPECT_EQ(l.window(i)->m_hPlayHandle(), nullptr);
        EXPECT_EQ(fake::openPlayerCount(), 0u);
    }
    // A stop keeps the login, so five rounds need only one, while four windows in five rounds make
    // 20 preview stops.
    EXPECT_EQ(fake::countOf("NET_DVR_Login_V30"), 1u);
    EXPECT_EQ(fake::countOf("NET_DVR_StopRealPlay"), 20u);
}

}  // namespace
