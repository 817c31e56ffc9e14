// Two-way audio against the device simulator: G.711 tones reach the device
// byte for byte and come back in 160-byte pieces, other codings travel in
// 84-byte packets and whole blocks, the device's frames against the
// callback's pieces, the caller's lengths against the packets on the wire,
// the link command by protocol version, the channel in both bodies, the
// audio-type answers, relogin on the link, the refused starts, bad users
// and handles, and logout.
#include <string>
#include <vector>

#include "base/usercontrol/CloseLinkProxy.h"
#include "base/usercontrol/UserCtrl.h"
#include "voice_support.h"

using namespace netsdk;
using namespace voice_test;

namespace {

using logintest::LogCapture;

// Standard error goes to a file for the whole run; at the end neither the
// login name nor the password may be in it.
const auto* const g_logCapture =
    ::testing::AddGlobalTestEnvironment(new LogCapture({kUser, kPassword}));

// Two neighbouring versions, one on each side of the step at which the link command changes from
// kTalk to kTalkV30.
constexpr uint32_t kNewVersion = 0x0300209C;
constexpr uint32_t kOldVersion = 0x0300209B;
// Command numbers under which the simulator logs requests and takes scripted answers: the
// audio-type query, then the link command for newer and for older devices.
constexpr uint32_t kQuery = 0x110044;
constexpr uint32_t kTalkV30 = 0x111030;
constexpr uint32_t kTalk = 0x30500;

// Four-byte words at the head of a packet. kMark leads what the SDK sends. On a kTalkV30 link the
// device's frames start with kAudioType when their audio is to be delivered, and a frame starting
// with kType2 is dropped.
const Bytes kMark = {0, 0, 0, 1};
const Bytes kAudioType = {1, 0, 0, 0};
const Bytes kType2 = {2, 0, 0, 0};

// Checks that every kept packet is the mark and one frame of the audio.
void ExpectPackets(const std::vector<Bytes>& packets, const Bytes& audio, size_t frame) {
    // The total is checked first because it keeps i * frame inside the audio below. A failed
    // ASSERT leaves only this helper, and the calling test runs on.
    ASSERT_EQ(packets.size() * frame, audio.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_EQ(packets[i].size(), frame + 4) << "packet " << i;
        EXPECT_EQ(Bytes(packets[i].begin(), packets[i].begin() + 4), kMark) << "packet " << i;
        // Packet i must hold the audio from i * frame on: with 160-byte frames, packet 2 is
        // compared with bytes 320 to 479.
        EXPECT_TRUE(std::equal(packets[i].begin() + 4, packets[i].end(),
                               audio.begin() + static_cast<long>(i * frame)))
            << "packet " << i;
    }
}

class VoiceTest : public VoiceFixture {};

// ---------------------------------------------------------------- G.711

struct LawCase {
    // talkAudio is the device's answer to the audio-type query, and law is both the sox format and
    // the extension of the tone fixture.
    const char* name;
    int talkAudio;
    const char* law;
};

// One echoing device per law checks both directions in one pass: the packets the device kept are
// compared with the tone, then the echoed pieces are.
TEST_F(VoiceTest, G711ReachesTheDeviceByteForByteAndComesBackIn160BytePieces) {
    for (const LawCase& c : {LawCase{"a-law", 2, "al"}, LawCase{"mu-law", 1, "ul"}}) {
        SCOPED_TRACE(c.name);
        const Bytes tone = Fixture(std::string("tone.") + c.law);
        ASSERT_EQ(tone.size(), 16000u);  // 2 s at 8000 bytes per second
        const devsim::Device d = AddDevice(
            kNewVersion, c.talkAudio, Json::object({{"voice", Json::object({{"echo", true}})}}));
        VoiceData data;
        const LONG h = Start(Login(d), &data);
        ASSERT_GE(h, 0) << NET_DVR_GetLastError();
        // Each call carries exactly one packet, 100 in all. Unpaced, the 16000 bytes would outrun
        // the 1600-byte ring and packets would be replaced before they were sent.
        SendPaced(h, d, tone, 160, 160);
        const Kept kept = KeptPackets(d);
        ExpectPackets(kept.packets, tone, 160);
        EXPECT_EQ(kept.audio, tone);
        // sox hears the tone in what the device kept: 880 periods in 2 s.
        const size_t crossings = ZeroCrossings(DecodeWithSox(kept.audio, c.law));
        // A sine changes sign twice per period, so 2 s of 440 Hz give 2 * 2 * 440 = 1760
        // crossings. The margin of 8 leaves room for the ends of the signal and for coding.
        EXPECT_NEAR(static_cast<double>(crossings), 4.0 * kToneHz, 8.0);

        // The wait counts bytes, not pieces, so that the number of pieces is a separate check:
        // 16000 / 160 = 100.
        ASSERT_TRUE(data.WaitBytes(tone.size()));
        const auto pieces = data.Pieces();
        EXPECT_EQ(pieces.size(), 100u);
        for (const VoiceData::Piece& p : pieces) {
            EXPECT_EQ(p.data.size(), 160u);
            EXPECT_EQ(p.flag, 1);
            EXPECT_EQ(p.handle, h);
        }
        EXPECT_EQ(data.Joined(), tone);
        EXPECT_TRUE(Stop(h));
    }
}

// ---------------------------------------------------------------- other codings

struct TypeCase {
    // One answer to the audio-type query and the type the session must settle on. The cases differ
    // only in how they arrive at type 6 or fall back to 0.
    const char* name;
    Json talkAudio;  // the device's answer; null: none
    int type;        // the type the session takes
    bool refused;    // the query is answered with a failure status
};

// The types 6 and 0 share one framing: 80 audio bytes behind the four-byte mark, 84 on the wire.
// What the device echoes is handed to the callback without being cut.
TEST_F(VoiceTest, OtherCodingsTravelIn84BytePacketsAndComeBackWhole) {
    // The tone serves only as a supply of bytes here. Its first 1600 make 20 packets of 80.
    const Bytes tone = Fixture("tone.al");
    const Bytes opaque(tone.begin(), tone.begin() + 1600);
    const TypeCase cases[] = {
        {"type 6", 6, 6, false},
        {"an unknown type 9 counts as 0", 9, 0, false},
        {"a refused query counts as 0", 6, 0, true},
        {"no answer counts as 0", nullptr, 0, false},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const devsim::Device d = AddDevice(
            kNewVersion, c.talkAudio, Json::object({{"voice", Json::object({{"echo", true}})}}));
        if (c.refused) {
            // This has to be in place before Start, which sends the query. The device is set up
            // with type 6, so a session that ends up with 0 shows that the refusal was what
            // counted.
            Sim().script(d.id, kQuery, {Json::object({{"status", 23}})});
        }
        VoiceData data;
        const LONG h = Start(Login(d), &data);
        ASSERT_GE(h, 0) << NET_DVR_GetLastError();
        EXPECT_TRUE(LogCapture::WaitForLine(
            {"[INF]", Slot(h) + " Device audio stream type:" + std::to_string(c.type) + "!"}));
        EXPECT_EQ(CVoiceTalkModule::SessionManage().Session(h)->DeviceAudioType(),
                  static_cast<uint32_t>(c.type));
        SendPaced(h, d, opaque, 80, 80);
        ExpectPackets(KeptPackets(d).packets, opaque, 80);
        ASSERT_TRUE(data.WaitBytes(opaque.size()));
        for (const VoiceData::Piece& p : data.Pieces()) {
            EXPECT_EQ(p.data.size(), 80u);  // one echoed packet, whole
        }
        EXPECT_EQ(data.Joined(), opaque);
        EXPECT_TRUE(Stop(h));
    }
}

// ---------------------------------------------------------------- receiving

struct SizeCase {
    // Audio bytes in one device frame and the piece sizes expected from it. A G.711 session
    // delivers whole 160-byte pieces and drops the rest: 330 gives 160 and 160, and 10 bytes are
    // lost. A type-6 session delivers the 330 as they came.
    size_t audio;
    std::vector<size_t> g711;   // pieces of a G.711 session
    std::vector<size_t> other;  // pieces of a type-6 session
};

// The cases of one audio type run on a single session, so bytes left over from one frame would
// show up in the pieces of the next.
TEST_F(VoiceTest, DeviceFramesAgainstCallbackPieces) {
    const SizeCase cases[] = {
        {1, {}, {1}},
        {159, {}, {159}},
        {160, {160}, {160}},
        {330, {160, 160}, {330}},
        {480, {160, 160, 160}, {480}},
    };
    // At 160 bytes the marker makes exactly one piece under both types, which is the + 1 in the
    // counts below.
    const Bytes marker(160, 0xEE);
    for (int type : {2, 6}) {
        SCOPED_TRACE("audio type " + std::to_string(type));
        const devsim::Device d = AddDevice(kNewVersion, type);
        VoiceData data;
        const LONG h = Start(Login(d), &data);
        ASSERT_GE(h, 0) << NET_DVR_GetLastError();
        // Pieces delivered before the current case; the case's own pieces start at this index.
        size_t seen = 0;
        for (const SizeCase& c : cases) {
            SCOPED_TRACE(std::to_string(c.audio) + " bytes");
            // The seed is the length cut to one byte (330 becomes 74), so the cases start with
            // different bytes.
            const Bytes audio = Pattern(c.audio, static_cast<uint8_t>(c.audio));
            Sim().push(d.id, Concat({kAudioType, audio}), true);
            // A frame after it shows that the first one has been handled.
            Sim().push(d.id, Concat({kAudioType, marker}), true);
            const std::vector<size_t>& want = type == 6 ? c.other : c.g711;
            // For 159 bytes on a G.711 session nothing is expected but the marker. Without the
            // marker there would be no moment at which to say that no piece came.
            ASSERT_TRUE(data.WaitPieces(seen + want.size() + 1));
            const auto pieces = data.Pieces();
            ASSERT_EQ(pieces.size(), seen + want.size() + 1);
            size_t at = 0;
            for (size_t i = 0; i < want.size(); ++i) {
                const Bytes& got = pieces[seen + i].data;
                ASSERT_EQ(got.size(), want[i]);
                EXPECT_TRUE(
                    std::equal(got.begin(), got.end(), audio.begin() + static_cast<long>(at)));
                at += want[i];
            }
            // The marker arrives unshifted, so the remainder of the frame before it was dropped
            // and not carried over.
            EXPECT_EQ(pieces.back().data, marker);
            seen = pieces.size();
        }
        // A frame typed 02 00 00 00 and one shorter than its eight-byte head
        // are dropped; the log names the short one.
        Sim().push(d.id, Concat({kType2, marker}), true);
        // The two bytes pushed here are logged as 6, so the four bytes in front of them count too.
        // The eight-byte head is those four and the type word.
        Sim().push(d.id, Bytes{1, 0}, true);
        // A good frame after the two bad ones: its arrival as the very next piece shows that
        // neither of them was delivered and that the link outlived both.
        Sim().push(d.id, Concat({kAudioType, Pattern(160, 7)}), true);
        ASSERT_TRUE(data.WaitPieces(seen + 1));
        EXPECT_EQ(data.Pieces().back().data, Pattern(160, 7));
        EXPECT_EQ(data.Count(), seen + 1);
        EXPECT_TRUE(LogCapture::WaitForLine(
            {"[DBG]", Slot(h) + " frame of 6 bytes is shorter than its head!"}));
        EXPECT_TRUE(Stop(h));
    }
}

// ---------------------------------------------------------------- link command

struct VersionCase {
    uint32_t version;
    uint32_t command;
};

// One device on each side of the version step. The command is checked in the device's log and in
// the session itself, and the older link is also checked for the form of its frames.
TEST_F(VoiceTest, TheLinkCommandFollowsTheProtocolVersion) {
    for (const VersionCase& c :
         {VersionCase{kOldVersion, kTalk}, VersionCase{kNewVersion, kTalkV30}}) {
        SCOPED_TRACE(c.command);
        const devsim::Device d = AddDevice(c.version, 2);
        VoiceData data;
        const LONG h = Start(Login(d), &data);
        ASSERT_GE(h, 0) << NET_DVR_GetLastError();
        const auto log = Sim().wait_log(d.id, c.command, 1);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status.value_or(0), 1u);
        EXPECT_TRUE(log[0].json["version_ok"].as_bool());
        EXPECT_EQ(CVoiceTalkModule::SessionManage().Session(h)->LinkCommand(), c.command);
        if (c.command == kTalk) {
            // An old link's frames have no type word: audio that starts
            // like one is audio.
            const Bytes audio = Concat({kType2, Pattern(156, 1)});
            // These 160 bytes begin with 02 00 00 00. A kTalkV30 link would take that for the type
            // word and drop the frame, while here they must arrive as one whole piece.
            Sim().push(d.id, audio, true);
            ASSERT_TRUE(data.WaitPieces(1));
            EXPECT_EQ(data.Pieces()[0].data, audio);
        }
        EXPECT_TRUE(Stop(h));
    }
}

// The export's channel is lowered by one and sent as a big-endian word: channel 3 travels as 00 00
// 00 02, in the query and in the link request alike.
TEST_F(VoiceTest, TheVoiceChannelCountsFromOneInTheExportAndFromZeroOnTheWire) {
    const devsim::Device d = AddDevice(kNewVersion, 2);
    const LONG user = Login(d);
    struct Case {
        DWORD channel;
        Bytes wire;
    };
    for (const Case& c : {Case{1, {0, 0, 0, 0}}, Case{3, {0, 0, 0, 2}}}) {
        SCOPED_TRACE(c.channel);
        // Both cases share one device and one login, so the log is emptied to leave exactly one
        // query and one link request per case.
        Sim().clear_log(d.id);
        VoiceData data;
        const LONG h = Start(user, &data, c.channel);
        ASSERT_GE(h, 0) << NET_DVR_GetLastError();
        const auto query = Sim().wait_log(d.id, kQuery, 1);
        ASSERT_EQ(query.size(), 1u);
        // The query's body is the channel word followed by 32 zero bytes, whereas the link request
        // carries the channel word alone.
        EXPECT_EQ(query[0].body, Concat({c.wire, Bytes(32, 0)}));
        const auto link = Sim().wait_log(d.id, kTalkV30, 1);
        ASSERT_EQ(link.size(), 1u);
        EXPECT_EQ(link[0].body, c.wire);
        EXPECT_TRUE(Stop(h));
    }
}

TEST_F(VoiceTest, StatusThirtyOnTheLinkLogsInAgain) {
    const devsim::Device d = AddDevice(kNewVersion, 2);
    const LONG user = Login(d);
    // The fixture's login is already in the log, so the relogin is counted from here.
    const size_t logins = Sim().log(d.id, 0x10000).size();
    // The link gets 30; the relogin's check finds the session gone too, so
    // a fresh login follows, then the link again.
    Sim().script(d.id, kTalkV30, {Json::object({{"status", 30}})});
    Sim().script(d.id, 0x10200, {Json::object({{"status", 30}})});
    VoiceData data;
    const LONG h = Start(user, &data);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    const auto links = Sim().log(d.id, kTalkV30);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].status.value_or(0), 30u);
    EXPECT_EQ(links[1].status.value_or(0), 1u);
    EXPECT_EQ(Sim().log(d.id, 0x10000).size(), logins + 1);
    // The sequence numbers prove the order: the fresh login came before the second link request,
    // not after it.
    EXPECT_LT(Sim().log(d.id, 0x10000).back().seq, links[1].seq);
    EXPECT_TRUE(Stop(h));

    // A device that keeps answering 30: eight relogins, then the start
    // fails and frees its slot.
    Sim().clear_log(d.id);
    // Twelve answers are more than the start uses up. It sends the link request once and again
    // after each of eight relogins, nine in all, so the limit ends it and not a shortage of
    // scripted answers.
    Sim().script(d.id, kTalkV30, std::vector<Json>(12, Json::object({{"status", 30}})));
    EXPECT_EQ(Start(user, &data), -1);
    EXPECT_EQ(Sim().log(d.id, kTalkV30).size(), 9u);
    // The relogin check has no scripted answer this time. It is sent once per relogin, hence eight
    // times against nine link requests.
    EXPECT_EQ(Sim().log(d.id, 0x10200).size(), 8u);
    EXPECT_EQ(CVoiceTalkModule::SessionManage().m_sessionCount.load(), 0);
    // Answers that were not used up would otherwise still be waiting for later link requests to
    // this device.
    Sim().clear_replies(d.id);
}

// ---------------------------------------------------------------- sending

struct LengthCase {
    // A call's length and the packets it makes with 160-byte frames (types 1 and 2) and with
    // 80-byte frames (types 6 and 0).
    DWORD length;
    size_t g711Packets;  // -1: error 17
    size_t otherPackets;
};
// The largest size_t, which no real packet count here can reach, so it can stand for a refusal in
// the same field.
constexpr size_t kRefused = static_cast<size_t>(-1);

// A length must be a whole number of frames and has an upper limit. 80 is one frame for type 6 but
// half a frame for G.711, and 100 fits neither. 1040 would be 13 frames of 80 and is refused all
// the same, while 960 passes.
TEST_F(VoiceTest, CallerLengthsAgainstPacketsOnTheWire) {
    const LengthCase cases[] = {
        {80, kRefused, 1}, {100, kRefused, kRefused},  {160, 1, 2}, {320, 2, 4},
        {960, 6, 12},      {1040, kRefused, kRefused},
    };
    for (int type : {1, 2, 6, 0}) {
        SCOPED_TRACE("audio type " + std::to_string(type));
        const devsim::Device d = AddDevice(kNewVersion, type);
        VoiceData data;
        const LONG h = Start(Login(d), &data);
        ASSERT_GE(h, 0) << NET_DVR_GetLastError();
        const size_t frame = type == 1 || type == 2 ? 160 : 80;
        size_t kept = 0;
        for (const LengthCase& c : cases) {
            SCOPED_TRACE(std::to_string(c.length) + " bytes");
            const size_t want = frame == 160 ? c.g711Packets : c.otherPackets;
            // The seed varies with the length (160 gives 22, 320 gives 45), so packets of an
            // earlier call would not match.
            const Bytes audio = Pattern(c.length, static_cast<uint8_t>(c.length / 7));
            if (want == kRefused) {
                EXPECT_FALSE(Send(h, audio));
                EXPECT_EQ(NET_DVR_GetLastError(), 17u);
                continue;
            }
            ASSERT_TRUE(Send(h, audio)) << NET_DVR_GetLastError();
            // An accepted call sets the last error back to 0, even straight after a refused one
            // that left 17.
            EXPECT_EQ(NET_DVR_GetLastError(), 0u);
            WaitKept(d, kept + want);
            const Kept k = KeptPackets(d);
            ASSERT_EQ(k.packets.size(), kept + want);  // a refused call queued nothing
            // The device keeps the packets of the whole session, so only those added by this call
            // are compared.
            ExpectPackets(
                std::vector<Bytes>(k.packets.begin() + static_cast<long>(kept), k.packets.end()),
                audio, frame);
            kept += want;
        }
        // No buffer: error 17; an empty call is a whole number of frames.
        EXPECT_FALSE(NET_DVR_VoiceComSendData(h, nullptr, 160));
        EXPECT_EQ(NET_DVR_GetLastError(), 17u);
        char one = 0;
        EXPECT_TRUE(NET_DVR_VoiceComSendData(h, &one, 0));
        EXPECT_TRUE(Stop(h));
        // The count is unchanged after the stop, so the empty call was accepted without putting a
        // packet on the wire.
        EXPECT_EQ(KeptPackets(d).packets.size(), kept);
    }
}

// ---------------------------------------------------------------- refusals

TEST_F(VoiceTest, ARequestForLocalAudioIsRefused) {
    // The engine is called directly because the export's arguments have no place for the
    // local-audio request.
    const devsim::Device d = AddDevice(kNewVersion, 2);
    const LONG user = Login(d);
    CVoiceTalkInterface* engine = GetVoiceTalkInterface();
    engine->VoiceTalkInit();
    VOICETALKPARA para{};
    para.lUserID = user;
    para.bLocalAudio = 1;
    // Any value but -1 would do: the start has to overwrite it when it fails.
    int handle = 7;
    // This failure comes late, after the link to the device was made. The checks below therefore
    // look for everything the start must give back: the slot, the user's link count and the link
    // itself.
    EXPECT_EQ(engine->StartTalkSession(&para, &handle), Fail(30));
    EXPECT_EQ(handle, -1);
    EXPECT_TRUE(LogCapture::WaitForText(" Open audio failed!"));
    EXPECT_EQ(CVoiceTalkModule::SessionManage().m_sessionCount.load(), 0);
    EXPECT_EQ(GetUserCtrl()->GetUserLongLinkNumByType(user, 8), 0);
    // The device saw the link, which is closed again.
    EXPECT_EQ(Sim().log(d.id, kTalkV30).size(), 1u);
    WaitLinkClosed(d);
}

TEST_F(VoiceTest, ALinkCommandGivenByTheRequestIsUsed) {
    const devsim::Device d = AddDevice(kNewVersion, 2);
    const LONG user = Login(d);
    CVoiceTalkInterface* engine = GetVoiceTalkInterface();
    engine->VoiceTalkInit();
    VoiceData data;
    VOICETALKPARA para{};
    para.lUserID = user;
    // By its version this device would get kTalkV30, so seeing kTalk in its log shows that the
    // request's own command goes first.
    para.dwLinkCommand = kTalk;
    // The engine sends the channel as given, 4 as 00 00 00 04. Counting from one belongs to the
    // export, not to this call.
    para.dwVoiceChannel = 4;
    para.fVoiceDataCallBack = &VoiceData::OnData;
    para.pUser = &data;
    int h = -1;
    ASSERT_TRUE(engine->StartTalkSession(&para, &h).ok());
    // Start would have registered the handle for the tear-down. A session started past it has to
    // be added by hand, or it would be left running.
    m_handles.push_back(h);
    const auto log = Sim().wait_log(d.id, kTalk, 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body, (Bytes{0, 0, 0, 4}));
    // Its callback is the one delivered to.
    Sim().push(d.id, Pattern(160, 3), true);
    // The frame was pushed without a type word because the link runs under kTalk, so all 160 bytes
    // are audio.
    ASSERT_TRUE(data.WaitPieces(1));
    EXPECT_EQ(data.Pieces()[0].data, Pattern(160, 3));
    // The volume cannot be set.
    EXPECT_EQ(engine->SetVoiceCommVolume(h, 50), Fail(23));
    // The neighbouring slot is empty, wrapping from 511 to 0. An unused handle is reported as 12
    // before the refusal to set a volume, 23, comes into play.
    EXPECT_EQ(engine->SetVoiceCommVolume((h + 1) % 512, 50), Fail(12));
}

TEST_F(VoiceTest, ARefusedLinkFreesItsSlot) {
    const devsim::Device d = AddDevice(kNewVersion, 2);
    const LONG user = Login(d);
    VoiceData data;
    // Two ways to be refused: the device answers the link request with a status, which becomes the
    // last error as it is, or the connection itself is refused, which gives 7.
    Sim().script(d.id, kTalkV30, {Json::object({{"status", 250}})});
    EXPECT_EQ(Start(user, &data), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 250u);
    Sim().set_fault(d.id, Json::object({{"fault", "refuse"}}));
    EXPECT_EQ(Start(user, &data), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 7u);
    Sim().clear_fault(d.id);
    // Checked once for both failed starts: a slot or a link count kept by either would show here.
    EXPECT_EQ(CVoiceTalkModule::SessionManage().m_sessionCount.load(), 0);
    EXPECT_EQ(GetUserCtrl()->GetUserLongLinkNumByType(user, 8), 0);
}

TEST_F(VoiceTest, BadUsersAndHandlesAreRefused) {
    struct Case {
        LONG value;
        uint32_t error;
    };
    VoiceData data;
    // User ids run from 0 to 2047. Outside that range the error is 17, and inside it, with nobody
    // logged in, it is 47.
    for (const Case& c : {Case{-1, 17}, Case{2048, 17}, Case{2047, 47}}) {
        EXPECT_EQ(NET_DVR_StartVoiceCom_MR_V30(c.value, 1, &VoiceData::OnData, &data), -1);
        EXPECT_EQ(NET_DVR_GetLastError(), c.error) << c.value;
    }
    const devsim::Device d = AddDevice(kNewVersion, 2);
    const LONG h = Start(Login(d), &data);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    const Bytes frame(160, 1);
    // With a single session open, the next slot must be empty. The modulo keeps it a valid handle,
    // so it meets error 12 and not the range error 17.
    const LONG free = (h + 1) % 512;
    for (const Case& c : {Case{-1, 17}, Case{512, 17}, Case{free, 12}}) {
        EXPECT_FALSE(Send(c.value, frame));
        EXPECT_EQ(NET_DVR_GetLastError(), c.error) << c.value;
        EXPECT_FALSE(NET_DVR_StopVoiceCom(c.value));
        EXPECT_EQ(NET_DVR_GetLastError(), c.error) << c.value;
    }
    // The length rule comes before the handle.
    EXPECT_FALSE(Send(-1, Bytes(100, 1)));
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    EXPECT_TRUE(Stop(h));
    EXPECT_TRUE(LogCapture::WaitForLine({"[INF]", "StartVoiceCom_MR_V30"}));
    EXPECT_TRUE(LogCapture::WaitForLine({"[INF]", "StopVoiceCom"}));
    EXPECT_TRUE(LogCapture::WaitForText(Slot(h) + " Send audio data thread start!"));
    EXPECT_TRUE(LogCapture::WaitForText(Slot(h) + " Send audio data thread exit!"));
    // A stopped handle is free.
    EXPECT_FALSE(NET_DVR_StopVoiceCom(h));
    // The handle is still within range but its slot is empty, so both calls now fail with 12, as
    // they did for the unused slot above.
    EXPECT_EQ(NET_DVR_GetLastError(), 12u);
    EXPECT_FALSE(Send(h, frame));
    EXPECT_EQ(NET_DVR_GetLastError(), 12u);
}

// ---------------------------------------------------------------- logout

TEST_F(VoiceTest, LogoutEndsTheUsersSessions) {
    const devsim::Device d = AddDevice(kNewVersion, 2);
    const LONG user = Login(d);
    // The count is kept for the whole process, not per user, so it is compared with its value
    // before the two starts.
    const int before = ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_VOICETALK);
    // One collector for each session, declared ahead of the starts because the callbacks write to
    // them until the logout has returned.
    VoiceData a, b;
    const LONG h1 = Start(user, &a);
    const LONG h2 = Start(user, &b);
    ASSERT_GE(h1, 0);
    ASSERT_GE(h2, 0);
    EXPECT_NE(h1, h2);
    EXPECT_EQ(GetUserCtrl()->GetUserLongLinkNumByType(user, 8), 2);
    EXPECT_EQ(ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_VOICETALK), before + 2);
    ASSERT_TRUE(Logout(user));
    EXPECT_EQ(ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_VOICETALK), before);
    EXPECT_EQ(CVoiceTalkModule::SessionManage().m_sessionCount.load(), 0);
    for (LONG h : {h1, h2}) {
        // The logout has already emptied both slots, so a stop finds nothing to end.
        EXPECT_FALSE(Stop(h));
        EXPECT_EQ(NET_DVR_GetLastError(), 12u);
    }
    EXPECT_TRUE(WaitUntil([&] { return Sim().state(d.id)["voice"]["links"].as_int() == 0; }));
    // Drained before counting, so that an exception still on its way would be seen and not missed.
    DrainExceptions();
    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_VOICETALK, h1), 0u);
    EXPECT_EQ(Exceptions::Get().Count(EXCEPTION_VOICETALK, h2), 0u);
}

}  // namespace
