// The voice session's parts without a device: the send ring's write and
// read rules, the link command by protocol version, the audio types and
// their frames, and the receive callback's statuses and deliveries.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "module/voice/VoiceTalkSession.h"

using namespace netsdk;

namespace {

using Bytes = std::vector<uint8_t>;

// Packet i of n bytes: every byte is i.
Bytes Packet(size_t n, uint8_t i) {
    return Bytes(n, i);
}

// Reads whole packets until the ring is empty; the first byte of each.
std::vector<int> Drain(CVoiceSendRing& ring, uint32_t n) {
    // A remainder shorter than n also ends the loop, since Read refuses to hand out less than it
    // was asked for.
    std::vector<int> out;
    Bytes buf(n);
    while (ring.Read(buf.data(), n)) {
        for (uint8_t b : buf) {
            // Packet fills each packet with one value, so two values in one read mean that a
            // replacement or a wrap mixed two packets.
            EXPECT_EQ(b, buf[0]) << "a packet mixed with another";
        }
        out.push_back(buf[0]);
    }
    return out;
}

struct RingCase {
    const char* name;
    uint32_t packet;
    int writes;
    std::vector<int> kept;  // packets read back, in order
    // The write position after the last write; a replaced packet does not advance it.
    uint32_t writePos;
};

// Nothing is read while the packets go in, so the ring has to fill. The replacement costs the
// newest queued packet and leaves the older ones in order, which is why 9 and 10 are missing from
// the first case.
TEST(VoiceSendRing, AFullRingReplacesItsNewestPacket) {
    const RingCase cases[] = {
        // 8 x 164 = 1312 and 9 x 164 = 1476 fit; the tenth replaces the
        // ninth and the eleventh the tenth.
        {"eleven G.711 packets", 164, 11, {1, 2, 3, 4, 5, 6, 7, 8, 11}, 1476},
        {"nine fit exactly", 164, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1476},
        // 19 x 84 = 1596 stays below 1600; the twentieth would reach the
        // reader.
        {"twenty 84-byte packets",
         84,
         20,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20},
         1596},
    };
    for (const RingCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t storage[1600];
        CVoiceSendRing ring(storage);
        for (int i = 1; i <= c.writes; ++i) {
            const Bytes p = Packet(c.packet, static_cast<uint8_t>(i));
            // The write that replaces a packet reports success too, so the result does not tell a
            // caller that earlier audio was lost.
            EXPECT_TRUE(ring.Write(p.data(), c.packet));
        }
        EXPECT_EQ(ring.WritePos(), c.writePos);
        // Replacing moves only the writer's side; the reader still starts at the oldest packet.
        EXPECT_EQ(ring.ReadPos(), 0u);
        EXPECT_EQ(Drain(ring, c.packet), c.kept);
        EXPECT_EQ(ring.ReadPos(), c.writePos);
    }
}

// Each round queues 3 x 164 = 492 bytes and drains them, so no packet is ever replaced. The tenth
// packet is the first to split: it starts at 1476, with 124 bytes before the end and 40 at the
// start.
TEST(VoiceSendRing, PacketsSplitAtTheEndOfTheRingReadBackWhole) {
    uint8_t storage[1600];
    CVoiceSendRing ring(storage);
    // 164 does not divide 1600: the positions walk through every offset
    // and packets wrap at the end again and again.
    Bytes out(164);
    uint8_t next = 0;
    for (int round = 0; round < 200; ++round) {
        for (int k = 0; k < 3; ++k) {
            Bytes p(164);
            for (size_t i = 0; i < p.size(); ++i) {
                // Each byte is the packet's running number plus its index, modulo 256, so a piece
                // copied to the wrong place shows up as a wrong value.
                p[i] = static_cast<uint8_t>(round * 3 + k + i);
            }
            ASSERT_TRUE(ring.Write(p.data(), 164));
        }
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(ring.Read(out.data(), 164));
            for (size_t i = 0; i < out.size(); ++i) {
                ASSERT_EQ(out[i], static_cast<uint8_t>(next + i)) << "round " << round;
            }
            // Wraps at 256 just as the cast in the writing loop does, so the two stay in step over
            // all 600 packets.
            ++next;
        }
        ASSERT_EQ(ring.Queued(), 0u);
    }
    // 98400 bytes in total, which leaves the position at 800 after 61 full turns.
    EXPECT_EQ(ring.WritePos(), (200u * 3 * 164) % 1600);
}

TEST(VoiceSendRing, ReadsOfMoreThanIsQueuedAndBadWritesTakeNothing) {
    uint8_t storage[1600];
    CVoiceSendRing ring(storage);
    Bytes buf(164);
    EXPECT_FALSE(ring.Read(buf.data(), 164));  // empty
    const Bytes small(84, 5);
    ASSERT_TRUE(ring.Write(small.data(), 84));
    EXPECT_FALSE(ring.Read(buf.data(), 164));  // fewer bytes than asked
    // A refused read consumes nothing, so the 84 queued bytes can still be read later.
    EXPECT_EQ(ring.ReadPos(), 0u);
    EXPECT_FALSE(ring.Write(small.data(), 0));
    // One byte over half of the ring. It is refused although 1516 of the 1600 bytes are free, so
    // lack of space is not the reason.
    const Bytes big(801, 1);
    EXPECT_FALSE(ring.Write(big.data(), 801));
    EXPECT_EQ(ring.Queued(), 84u);
    ASSERT_TRUE(ring.Read(buf.data(), 84));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 84), small);
    // A ring constructed without storage refuses both calls.
    CVoiceSendRing none;
    EXPECT_FALSE(none.Write(small.data(), 84));
    EXPECT_FALSE(none.Read(buf.data(), 84));
}

// ---------------------------------------------------------------- tables

TEST(VoiceTables, LinkCommandAudioTypeAndFrame) {
    // The command changes between 0x0300209B and 0x0300209C, and version 0 counts as old.
    // 0xFFFFFFFF pins the comparison as unsigned: taken as signed it would be -1 and get the old
    // command.
    struct VersionRow {
        uint32_t version;
        uint32_t command;
    };
    for (const VersionRow& r :
         {VersionRow{0, 0x30500}, VersionRow{0x0300209B, 0x30500}, VersionRow{0x0300209C, 0x111030},
          VersionRow{0xFFFFFFFF, 0x111030}}) {
        EXPECT_EQ(CVoiceTalkSession::LinkCommandFor(r.version), r.command) << std::hex << r.version;
    }
    struct TypeRow {
        uint32_t answer;
        uint32_t type;
        uint32_t frame;
    };
    // Answers outside the known types fall back to type 0 with its 80-byte frame. 0x101 shows that
    // the whole word is compared, as its low byte alone would give type 1.
    for (const TypeRow& r :
         {TypeRow{0, 0, 80}, TypeRow{1, 1, 160}, TypeRow{2, 2, 160}, TypeRow{3, 0, 80},
          TypeRow{6, 6, 80}, TypeRow{9, 0, 80}, TypeRow{255, 0, 80}, TypeRow{0x101, 0, 80}}) {
        EXPECT_EQ(CVoiceTalkSession::AudioTypeOf(r.answer), r.type) << r.answer;
        EXPECT_EQ(CVoiceTalkSession::FrameSizeOf(CVoiceTalkSession::AudioTypeOf(r.answer)), r.frame)
            << r.answer;
    }
}

// ---------------------------------------------------------------- receiving

struct Calls {
    // Copies of the delivered bytes, so the tests can compare them after the callback has
    // returned.
    std::vector<Bytes> pieces;
    int flagErrors = 0;
    // Static so that it can serve as a plain callback; the Calls object comes back through the
    // user pointer. A flag other than 1 is only counted here and checked by the test.
    static void CALLBACK On(LONG, char* buf, DWORD len, BYTE flag, void* user) {
        auto* c = static_cast<Calls*>(user);
        const auto* p = reinterpret_cast<const uint8_t*>(buf);
        c->pieces.emplace_back(p, p + len);
        c->flagErrors += flag == 1 ? 0 : 1;
    }
};

// A session of a request that gave its link command (no user is looked
// up), never linked.
std::unique_ptr<CVoiceTalkSession> Unlinked(uint32_t command, Calls* calls, int localAudio = 0) {
    // The session gets calls as its user pointer, so calls must outlive it. The tests declare
    // calls first, which destroys the session before it.
    std::unique_ptr<CVoiceTalkSession> s(new CVoiceTalkSession());
    VOICETALKPARA para{};
    para.lUserID = 3;
    para.bLocalAudio = localAudio;
    para.dwLinkCommand = command;
    para.fVoiceDataCallBack = &Calls::On;
    para.pUser = calls;
    EXPECT_TRUE(s->InitSession(5, &para).ok());
    return s;
}

TEST(VoiceReceiveStatus, TimeOutsInARowCountToTheLimitAndFailuresEndTheLink) {
    struct Step {
        uint32_t status;
        int result;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The first four bytes are the big-endian length, 12, which counts the header itself; then
    // come the type word and four bytes of audio.
    const uint8_t frame[12] = {0, 0, 0, 12, 1, 0, 0, 0, 9, 9, 9, 9};
    const Case cases[] = {
        {"six time-outs end the link", {{10, 0}, {10, 0}, {10, 0}, {10, 0}, {10, 0}, {10, -1}}},
        {"a frame starts the count again",
         {{10, 0}, {10, 0}, {10, 0}, {10, 0}, {10, 0}, {0, 0}, {10, 0}, {10, 0}, {10, 0}}},
        {"a closed link ends it at once", {{73, -1}}},
        {"a receive error likewise", {{9, -1}}},
        {"an allocation failure likewise", {{41, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls;
        // A new session for each case, so time-outs counted in one do not carry over to the next.
        auto s = Unlinked(0x111030, &calls);
        for (const Step& st : c.steps) {
            // Only status 0 comes with data; the other statuses pass null and length 0.
            const void* data = st.status == 0 ? frame : nullptr;
            EXPECT_EQ(CVoiceTalkSession::RecvDataCallBack(s.get(), data, data ? 12 : 0, st.status),
                      st.result)
                << "status " << st.status;
        }
        s->SessionFini();
    }
    // Without a session even a single time-out, which otherwise returns 0, gives -1.
    EXPECT_EQ(CVoiceTalkSession::RecvDataCallBack(nullptr, nullptr, 0, 10), -1);
}

// 330 bytes of audio make two pieces of 160, and the last 10 are not delivered; other types get
// the audio in one piece. The type set on the session decides this: the typed frame carries 0A in
// its type word in each case.
TEST(VoiceReceiveStatus, FramesBecomePiecesByLinkAndAudioType) {
    const Bytes audio(330, 0x5A);
    // The length 0x0152 is 338: 4 bytes of length, 4 of type word and 330 of audio.
    const Bytes typed = [&] {
        Bytes f = {0, 0, 0x01, 0x52, 0x0A, 0, 0, 0};  // 338 bytes, type word 0A 00 00 00
        f.insert(f.end(), audio.begin(), audio.end());
        return f;
    }();
    // The old link has no type word, so 0x014E is 4 + 330.
    Bytes plain = {0, 0, 0x01, 0x4E};  // 334 bytes
    plain.insert(plain.end(), audio.begin(), audio.end());
    struct Case {
        const char* name;
        uint32_t command;
        uint32_t type;
        int localAudio;
        const Bytes* frame;
        std::vector<size_t> pieces;
    };
    const Case cases[] = {
        {"G.711 on a typed link", 0x111030, 1, 0, &typed, {160, 160}},
        {"another coding on a typed link", 0x111030, 6, 0, &typed, {330}},
        {"G.711 on an old link", 0x30500, 2, 0, &plain, {160, 160}},
        {"type 0 on an old link", 0x30500, 0, 0, &plain, {330}},
        {"local audio delivers nothing", 0x111030, 1, 1, &typed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls;
        auto s = Unlinked(c.command, &calls, c.localAudio);
        s->SetDeviceAudioType(c.type);
        Bytes frame = *c.frame;
        EXPECT_EQ(CVoiceTalkSession::RecvDataCallBack(s.get(), frame.data(),
                                                      static_cast<uint32_t>(frame.size()), 0),
                  0);
        // Must stop the test on a mismatch, because the loop below indexes calls.pieces by the
        // expected count.
        ASSERT_EQ(calls.pieces.size(), c.pieces.size());
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            // The audio is all 0x5A, so a header byte left in a piece would fail here.
            EXPECT_EQ(calls.pieces[i], Bytes(c.pieces[i], 0x5A));
        }
        EXPECT_EQ(calls.flagErrors, 0);
        s->SessionFini();
    }
}

TEST(VoiceSend, LengthsByTheDevicesFrameOnAnUnlinkedSession) {
    Calls calls;
    auto s = Unlinked(0x111030, &calls);
    // As long as the largest length in the table, so p covers each row.
    const Bytes audio(1040, 1);
    const char* p = reinterpret_cast<const char*>(audio.data());
    struct Row {
        uint32_t type;
        uint32_t length;
        bool ok;
    };
    for (const Row& r :
         {Row{1, 160, true}, Row{1, 80, false}, Row{1, 960, true}, Row{1, 1040, false},
          Row{6, 80, true}, Row{6, 1020, false}, Row{0, 1040, false}, Row{0, 0, true}}) {
        s->SetDeviceAudioType(r.type);
        EXPECT_EQ(s->SendAudioData(p, r.length).ok(), r.ok) << r.type << "/" << r.length;
    }
    EXPECT_EQ(s->SendAudioData(nullptr, 160), Fail(NET_DVR_ERR_PARAMETER));
    EXPECT_EQ(s->SetVoiceCommVolume(1), Fail(NET_DVR_ERR_NOT_SUPPORTED));
    // Freed buffers refuse further audio.
    s->SessionFini();
    EXPECT_FALSE(s->SendAudioData(p, 160).ok());
}

}  // namespace
