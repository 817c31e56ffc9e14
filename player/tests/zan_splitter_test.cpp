// The own stream format splitter: groups and blocks from the test writer,
// x264 access units and sox G.711 inside them, time stamps, dates, keys,
// skips and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "MediaFixtures.h"
#include <testsupport/SplitterBench.h>
#include <streamwriters/StreamWriters.h>
#include "WorkModule/Splitter/ZanSplitter.h"

using namespace mp;
using splitbench::Bytes;
using splitbench::CaptureModule;
using splitbench::Drive;
using streamwriters::AppendGroup;
using streamwriters::OwnBlock;
using streamwriters::OwnGroup;
using Unit = splitbench::Unit;

namespace {

// The codes are unsigned literals with the top bit set, so each is cast to MP_RESULT before a test
// compares it with a returned value.
constexpr MP_RESULT kNeedMore = static_cast<MP_RESULT>(0x80000006u);
constexpr MP_RESULT kParam = static_cast<MP_RESULT>(0x80000008u);
constexpr MP_RESULT kSupport = static_cast<MP_RESULT>(0x80000004u);
constexpr MP_RESULT kBufFull = static_cast<MP_RESULT>(0x80000007u);
constexpr MP_RESULT kAudioHold = static_cast<MP_RESULT>(0x8000000Fu);

// Sixteen bytes, the 128 bits that Key() announces. AppendGroup enciphers with the same array the
// splitter is given, so a deciphered payload must equal the original one.
const uint8_t kKey[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                          0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// Byte i is seed + 7 * i modulo 256, so Payload(3, 250) is 250, 1, 8. The first byte is the seed
// itself, which lets a test tell from one byte which block came out. Neighbouring bytes always
// differ, so no payload contains a run of zeros that could pass for an H.264 start code.
Bytes Payload(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Ticks run at 64 to the second, so ticks 128 is 2000 ms. Fields not set here, such as the frame
// rate, date and marker, keep the defaults of OwnGroup; tests that need others change them on the
// returned group.
OwnGroup Video(uint32_t type, uint32_t frame, uint32_t ticks, std::vector<OwnBlock> blocks) {
    OwnGroup g;
    g.groupType = type;
    g.frameNumber = frame;
    g.ticks = ticks;
    g.blocks = std::move(blocks);
    return g;
}

// With 0x100 in flags the block is enciphered when AppendGroup is given a key. The first payload
// byte equals the seed before enciphering.
OwnBlock Block(uint16_t type, size_t n, uint8_t seed, uint32_t flags = 0) {
    OwnBlock b;
    b.type = type;
    b.payload = Payload(n, seed);
    b.flags = flags;
    return b;
}

// The default video codec 3 makes each block a unit of its own. Each test case builds a new Split,
// so no base time, key or skip setting carries over from one stream to the next.
struct Split {
    // Must stay declared before the splitter, which is constructed with its address: members are
    // built in this order and destroyed in reverse, so the capture outlives its user.
    CaptureModule cap;
    CZanSplitter splitter{&cap, 0};
    Bytes header;
    explicit Split(uint16_t video = 3, uint16_t audio = 0x7111)
        : header(streamwriters::MediaInfoHeader(1, video, audio, 1, 16, 8000, 64000)) {}
    // The header is read at the time of the call, so a test may replace it after construction, as
    // FileHeaderSizesAndInterlacing does. Keys, skip types and the capture's answers must be set
    // before this call to affect the stream.
    splitbench::DriveResult Run(const Bytes& stream, size_t chunk = 4096) {
        return Drive(&splitter, header, stream, chunk);
    }
    // Returns void because ASSERT_EQ leaves the function with a plain return. A failure therefore
    // ends only this function, and the calling test runs on.
    void Key() {
        const _MP_DECRYPT_KEY_ key{1, 128, kKey};
        ASSERT_EQ(splitter.SetDcryptKey(&key), MP_OK);
    }
};

// Milliseconds as ticks of 1/64 s and the detail word's extra milliseconds.
void Time(OwnGroup* g, uint32_t ms) {
    // Both divisions round down and the rest goes into the detail word: 40 ms gives 2 ticks, 2
    // ticks are 31 whole ms, and 9 ms remain. The product fits 32 bits only up to 67108863 ms.
    g->ticks = ms * 64 / 1000;
    const uint32_t extra = ms - g->ticks * 1000 / 64;
    g->detail = streamwriters::DetailWord(0, extra);
}

// x264 access units (with B frames) in groups as a device writes them, and
// sox G.711 in audio groups: the units come out in stream order with their
// display times, and their bytes are ffprobe's packets.
TEST(ZanSplitter, EncoderOutputInGroups) {
    peers::TempDir dir;
    const std::string y4m = media::MakeY4m(dir, 30);
    const std::string h264 =
        media::MakeH264(dir, "b", y4m, "--bframes 2 --b-adapt 0 --b-pyramid none --keyint 15");
    const std::vector<media::Frame> video = media::VideoUnits(h264, 0);
    const std::vector<peers::Packet> packets = peers::Probe(h264);
    // At 8000 one-byte samples a second, 1.5 s is 12000 bytes, or 12 frames of 1000 bytes. Each
    // lasts 125 ms, which is 11250 ticks of the 90 kHz clock.
    const std::vector<media::Frame> audio =
        media::FixedFrames(media::MakeAlaw(dir, 1.5), 1000, 11250);
    ASSERT_EQ(video.size(), 30u);
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted blocks" : "clear blocks");
        Bytes stream;
        size_t a = 0;
        // Advances by whole groups: n is the number of units consumed, added at the end of the
        // body.
        for (size_t i = 0; i < video.size();) {
            // A reference frame and the B frames that follow it in the stream.
            size_t n = 1;
            while (i + n < video.size() && video[i + n].type == 'B') ++n;
            std::vector<OwnBlock> blocks;
            for (size_t k = 0; k < n; ++k) {
                const media::Frame& f = video[i + k];
                OwnBlock b;
                // The picture type picks the block type, while the group type below depends on how
                // many B frames follow the reference.
                b.type = f.type == 'I' ? 0x1003 : f.type == 'P' ? 0x1004 : 0x1005;
                b.payload = f.data;
                b.flags = encrypted ? 0x100 : 0;
                blocks.push_back(b);
            }
            const uint32_t group = video[i].type == 'I' ? 0x1001
                                   : n == 1             ? 0x1003
                                   : n == 2             ? 0x1004
                                                        : 0x1005;
            // The group's time is that of its first picture on screen.
            int64_t first = video[i].pts;
            // The reference frame is stored first but shown after its B frames. For pictures
            // displayed as 3, 1, 2 in stream order, the group must carry the time of picture 1.
            for (size_t k = 0; k < n; ++k) first = std::min(first, video[i + k].pts);
            // The time stamps start at 90000 and a picture lasts 3600 ticks at 90 kHz, or 40 ms. A
            // first picture at 93600 gives frame number 1 here and 40 ms in the next line.
            OwnGroup g = Video(group, static_cast<uint32_t>((first - 90000) / 3600), 0, blocks);
            Time(&g, static_cast<uint32_t>((first - 90000) / 90));
            g.packedDate = streamwriters::PackDate(2024, 2, 28, 23, 59, 58);
            AppendGroup(&stream, g, kKey);
            // Half a second of sound after every 12 pictures.
            if ((i / 12) != ((i + n) / 12) && a + 4 <= audio.size()) {
                OwnGroup s;
                s.groupType = 0x1006;
                // Each frame lasts 125 ms, so the group starting at frame 4 gets 4 * 125 * 64 /
                // 1000 = 32 ticks, exactly 500 ms. No extra milliseconds are needed.
                s.ticks = static_cast<uint32_t>(a * 125 * 64 / 1000);
                for (size_t k = 0; k < 4; ++k)
                    s.blocks.push_back(OwnBlock{0x1001, 0, audio[a + k].data, 0});
                a += 4;
                AppendGroup(&stream, s);
            }
            i += n;
        }
        Split run(0x100);
        // The key has to be in place before the first enciphered block arrives.
        if (encrypted) run.Key();
        run.Run(stream, 3000);
        ASSERT_EQ(run.cap.connects.size(), 2u);
        EXPECT_EQ(run.cap.connects[0], (std::pair<uint32_t, uint16_t>{0, 0x100}));
        EXPECT_EQ(run.cap.connects[1], (std::pair<uint32_t, uint16_t>{1, 0x7111}));
        const auto units = run.cap.Port(0);
        ASSERT_EQ(units.size(), video.size());
        for (size_t i = 0; i < units.size(); ++i) {
            const Unit& u = *units[i];
            SCOPED_TRACE("unit " + std::to_string(i));
            // Stops the test before the subtraction below could wrap around. Each video unit
            // starts with a 20-byte block header, and the bytes behind it are the access unit that
            // ffprobe hashed.
            ASSERT_GE(u.data.size(), 20u);
            EXPECT_EQ(peers::Md5(u.data.data() + 20, u.data.size() - 20), packets[i].md5);
            // The units are in stream order, so the expected index comes from the display time and
            // not from i. Picture 5 must show 200 ms wherever it stands in the stream.
            const uint32_t display = static_cast<uint32_t>((video[i].pts - 90000) / 3600);
            EXPECT_EQ(u.video.display.nTimeStamp, display * 40);
            EXPECT_EQ(u.video.display.nFrameNum, display);
            EXPECT_EQ(u.video.nBFrameNum, 0u) << "one access unit, no B pictures of its own";
            EXPECT_EQ(u.video.display.nType, video[i].type == 'I' ? 0x1001u : 0x1003u);
            EXPECT_EQ(u.video.nFramePeriod, 40u);
            EXPECT_EQ(u.video.display.stTime.wYear, 2024);
            EXPECT_EQ(u.video.display.stTime.wDay, 28);
        }
        const auto sound = run.cap.Port(1);
        ASSERT_EQ(sound.size(), a);
        for (size_t k = 0; k < sound.size(); ++k) {
            EXPECT_EQ(sound[k]->data, audio[k].data);
            // Blocks last 40 ms until a second group shows how long they are.
            const size_t group = k / 4;
            const size_t index = k % 4;
            // The first group gives 0, 40, 80 and 120. The second starts at 500 and steps by 125,
            // because the 500 ms between the two groups are shared among four blocks.
            EXPECT_EQ(sound[k]->audio.nTimeStamp,
                      group == 0 ? index * 40 : group * 500 + index * 125)
                << k;
            EXPECT_EQ(sound[k]->audio.nBitRate, 16000u);
            EXPECT_EQ(sound[k]->audio.nSampleRate, 8000u);
        }
        EXPECT_EQ(sound.back()->audio.nDuration, 125u);
    }
}

// The group before the first key group is dropped, and that key group sets the zero point of both
// time and frame number. Ticks 128 and 192 therefore become 0 and 1000 ms, and frames 10 and 11
// become 0 and 1.
TEST(ZanSplitter, FirstGroupsWaitForAKeyGroup) {
    Bytes stream;
    AppendGroup(&stream, Video(0x1003, 5, 64, {Block(0x1004, 100, 1)}));
    AppendGroup(&stream, Video(0x1001, 10, 128, {Block(0x1003, 100, 2)}));
    AppendGroup(&stream, Video(0x1003, 11, 192, {Block(0x1004, 100, 3)}));
    Split run;
    run.Run(stream);
    const auto units = run.cap.Port(0);
    ASSERT_EQ(units.size(), 2u);
    // Index 20 is the first payload byte behind the block header, so it holds the seed of the
    // block.
    EXPECT_EQ(units[0]->data[20], 2) << "the key group comes first";
    EXPECT_EQ(units[0]->video.display.nTimeStamp, 0u);
    EXPECT_EQ(units[0]->video.display.nFrameNum, 0u);
    EXPECT_EQ(units[1]->video.display.nTimeStamp, 1000u);
    EXPECT_EQ(units[1]->video.display.nFrameNum, 1u);
}

TEST(ZanSplitter, DisplayIndicesOfAGroupWithTwoBFrames) {
    Bytes stream;
    AppendGroup(&stream, Video(0x1001, 0, 0, {Block(0x1003, 50, 1)}));
    // A second later; MPEG-4 groups carry no extra milliseconds.
    AppendGroup(&stream, Video(0x1005, 1, 64,
                               {Block(0x1004, 50, 2), Block(0x1005, 50, 3), Block(0x1005, 50, 4)}));
    Split run(3);  // MPEG-4: each block a unit, with the group's record
    run.Run(stream);
    const auto units = run.cap.Port(0);
    ASSERT_EQ(units.size(), 4u);
    // The group's time and number belong to the first picture shown, which is the first B frame:
    // 1000 ms and 1. The reference frame is shown after both B frames, so it gets 1000 + 2 * 40 =
    // 1080 and 1 + 2 = 3.
    const uint32_t expected[3][2] = {{1080, 3}, {1000, 1}, {1040, 2}};  // time stamp, frame number
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(units[i + 1]->video.display.nTimeStamp, expected[i][0]) << i;
        EXPECT_EQ(units[i + 1]->video.display.nFrameNum, expected[i][1]) << i;
        EXPECT_EQ(units[i + 1]->video.display.nType, 0x1005u);
        EXPECT_EQ(units[i + 1]->video.nBFrameNum, 2u);
        EXPECT_EQ(units[i + 1]->data.size(), 70u) << "block header and payload";
    }
}

// A frame rate of 0 in the groups leaves the splitter to work it out: 50 frames over 128 ticks, or
// 2000 ms, make 25 pictures a second and a period of 40 ms.
TEST(ZanSplitter, FrameRateDerivedFromFramesAndTime) {
    Bytes stream;
    OwnGroup key = Video(0x1001, 0, 0, {Block(0x1003, 10, 1)});
    key.frameRate = 0;
    AppendGroup(&stream, key);
    OwnGroup later = Video(0x1003, 50, 128, {Block(0x1004, 10, 2)});  // 2000 ms later
    later.frameRate = 0;
    AppendGroup(&stream, later);
    Split run;
    run.Run(stream);
    const auto units = run.cap.Port(0);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0]->video.display.fFrameRate, 25.0f) << "no offsets yet: 25";
    EXPECT_EQ(units[1]->video.display.fFrameRate, 25.0f);
    EXPECT_EQ(units[1]->video.nFramePeriod, 40u);
}

TEST(ZanSplitter, TimeDifference) {
    struct Case {
        uint32_t baseTicks, baseDetail, ticks, detail;
        int64_t ms;
    };
    // In the first row 101 ticks are 1578 whole ms, plus 2 is 1580; 100 ticks are 1562, plus 10 is
    // 1572; the difference is 8. Equal ticks give 0 even when the extra milliseconds fall from 10
    // to 2. The last row needs more than 32 bits, hence the 64-bit result.
    const Case cases[] = {{100, 10, 101, 2, 8},   {100, 10, 100, 2, 0},
                          {0, 0, 64, 0, 1000},    {0, 0, 2, 9, 40},
                          {100, 0, 36, 0, -1000}, {0, 0, 0xFFFFFFFFu, 0, 67108863984}};
    for (const Case& c : cases) {
        EXPECT_EQ(ZanTimeDifference(c.baseTicks, c.baseDetail, c.ticks, c.detail), c.ms)
            << c.baseTicks << "/" << c.baseDetail << " to " << c.ticks << "/" << c.detail;
    }
}

// A clock that goes back gives no negative time: nothing before the base,
// and a new base at the next key group.
TEST(ZanSplitter, ClockGoingBackTakesANewBaseAtTheNextKeyGroup) {
    Bytes stream;
    AppendGroup(&stream, Video(0x1001, 100, 6400, {Block(0x1003, 10, 1)}));
    AppendGroup(&stream, Video(0x1003, 101, 6464, {Block(0x1004, 10, 2)}));
    AppendGroup(&stream, Video(0x1003, 2, 64, {Block(0x1004, 10, 3)}));  // the sender restarted
    AppendGroup(&stream, Video(0x1001, 3, 128, {Block(0x1003, 10, 4)}));
    AppendGroup(&stream, Video(0x1003, 4, 192, {Block(0x1004, 10, 5)}));
    Split run;
    run.Run(stream);
    const auto units = run.cap.Port(0);
    ASSERT_EQ(units.size(), 5u);
    // The third group lies before the base of 6400 ticks, so it is still handed on but with time
    // and number held at 0. The key group at tick 128 becomes the new base, and tick 192 is then
    // 1000 ms after it.
    const uint32_t stamps[] = {0, 1000, 0, 0, 1000};
    const uint32_t frames[] = {0, 1, 0, 0, 1};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(units[i]->video.display.nTimeStamp, stamps[i]) << i;
        EXPECT_EQ(units[i]->video.display.nFrameNum, frames[i]) << i;
    }
}

// The first payload starts with 1, 8, 15, not with a start code, so codec 1 stays as it is and all
// blocks of a group leave as one unit.
TEST(ZanSplitter, PrivateH264IsOneUnitPerGroup) {
    // Only this first block carries flag 0x20; the block after it does not. That separates the
    // per-unit interlace value, taken from the last block, from the source flag, which stays set.
    OwnBlock interlaced{0x1004, 0x20, Payload(40, 9), 7};
    Bytes stream;
    AppendGroup(&stream, Video(0x1001, 0, 0, {Block(0x1003, 30, 1)}));
    AppendGroup(&stream, Video(0x1004, 1, 3, {interlaced, Block(0x1005, 30, 2)}));
    Split run(1);
    run.Run(stream);
    ASSERT_EQ(run.cap.connects.at(0).second, 1);
    const auto units = run.cap.Port(0);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[1]->data.size(), 20u + 40 + 20 + 30) << "both blocks, headers included";
    EXPECT_EQ(units[1]->video.nInterlace, 0u) << "the last block decides";
    EXPECT_EQ(units[1]->video.display.nFlags & 4, 4u) << "the source stays interlaced";
    EXPECT_EQ(units[1]->video.nBFrameNum, 1u);
    EXPECT_EQ(units[1]->video.display.nType, 0x1004u);
}

TEST(ZanSplitter, StandardH264FoundFromTheFirstVideoBlock) {
    Bytes first = Payload(40, 9);
    // Bytes 0, 0, 0, 1 form an H.264 start code. Finding it in the first video block turns the
    // header's codec 1 into 0x100, and units are then cut per block: one from the first group and
    // two from the second.
    first[0] = first[1] = first[2] = 0;
    first[3] = 1;
    Bytes stream;
    AppendGroup(&stream, Video(0x1001, 0, 0, {OwnBlock{0x1003, 0, first, 7}}));
    AppendGroup(&stream, Video(0x1004, 1, 3, {Block(0x1004, 30, 1), Block(0x1005, 30, 2)}));
    Split run(1);
    run.Run(stream);
    EXPECT_EQ(run.cap.connects.at(0).second, 0x100);
    EXPECT_EQ(run.cap.Port(0).size(), 3u) << "one unit per block";
}

TEST(ZanSplitter, AudioEncryptionFollowsTheFirstBlock) {
    Bytes clearFirst;
    OwnGroup s;
    s.groupType = 0x1006;
    // The first block is clear, so the flagged second one is not deciphered although a key is set.
    s.blocks = {Block(0x1001, 32, 1), Block(0x1001, 32, 2, 0x100)};
    AppendGroup(&clearFirst, s, kKey);  // the second block's bytes are enciphered
    OwnGroup t;
    t.groupType = 0x1006;
    // The flagged first block turns deciphering on, yet the clear block in the middle must come
    // out unchanged. Without a key the two flagged blocks are dropped and only seed 4 remains.
    t.blocks = {Block(0x1001, 32, 3, 0x100), Block(0x1001, 32, 4), Block(0x1001, 32, 5, 0x100)};
    Bytes flaggedFirst;
    AppendGroup(&flaggedFirst, t, kKey);
    struct Case {
        const char* name;
        const Bytes* stream;
        bool key;
        std::vector<uint8_t> seeds;  // payloads handed on, in order (0: enciphered bytes)
    };
    const Case cases[] = {
        {"first block clear, key set", &clearFirst, true, {1, 0}},
        {"first block flagged, key set", &flaggedFirst, true, {3, 4, 5}},
        {"first block flagged, no key", &flaggedFirst, false, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Split run;
        if (c.key) run.Key();
        run.Run(*c.stream);
        const auto sound = run.cap.Port(1);
        ASSERT_EQ(sound.size(), c.seeds.size());
        for (size_t i = 0; i < sound.size(); ++i) {
            if (c.seeds[i] == 0) {
                // Only the second block of the first stream has the marker 0, so its plain text,
                // seed 2, is written here as a constant.
                EXPECT_NE(sound[i]->data, Payload(32, 2))
                    << "handed on unchanged, still enciphered";
            } else {
                EXPECT_EQ(sound[i]->data, Payload(32, c.seeds[i])) << i;
            }
        }
    }
}

TEST(ZanSplitter, ShortFirstCallAndArguments) {
    CaptureModule cap;
    CZanSplitter s(&cap, 0);
    const Bytes thirty(30, 'I');
    uint32_t remain = 0;
    // Thirty bytes are too few for the first call. It asks for more and reports all 30 as
    // remaining, so the caller must offer them again together with what follows.
    EXPECT_EQ(s.SplitData(thirty.data(), 30, &remain), kNeedMore);
    EXPECT_EQ(remain, 30u);
    EXPECT_EQ(s.SplitData(nullptr, 30, &remain), kParam);
    // An empty input is not a parameter error, unlike a null pointer: it asks for more and sets
    // the remaining count to 0.
    EXPECT_EQ(s.SplitData(thirty.data(), 0, &remain), kNeedMore);
    EXPECT_EQ(remain, 0u);
    // Type 1 is accepted with 128 bits, as Key() uses it; 256 bits or type 2 are refused. Type 0
    // with a null key removes the key and succeeds.
    const _MP_DECRYPT_KEY_ wrongBits{1, 256, kKey};
    const _MP_DECRYPT_KEY_ wrongType{2, 128, kKey};
    const _MP_DECRYPT_KEY_ removal{0, 0, nullptr};
    EXPECT_EQ(s.SetDcryptKey(&wrongBits), kSupport);
    EXPECT_EQ(s.SetDcryptKey(&wrongType), kSupport);
    EXPECT_EQ(s.SetDcryptKey(&removal), MP_OK);
    EXPECT_EQ(s.SetSkipType(4, 1), kSupport);
    // The accepted skip types are not a plain range: 4 is refused above while 5 is taken.
    for (uint32_t type : {0u, 1u, 2u, 3u, 5u}) EXPECT_EQ(s.SetSkipType(type, 1), MP_OK) << type;
}

TEST(ZanSplitter, SkipFlagsDropTheirGroups) {
    Bytes stream;
    AppendGroup(&stream, Video(0x1001, 0, 0, {Block(0x1003, 10, 1)}));
    OwnGroup s;
    s.groupType = 0x1006;
    s.blocks = {Block(0x1001, 10, 2)};
    AppendGroup(&stream, s);
    struct Case {
        uint32_t type;
        size_t video, audio;
    };
    // Type 1 drops the video group, type 2 the audio group, and type 3 neither of them. Audio
    // still arrives when the key video group before it is dropped.
    for (const Case& c : {Case{1, 0, 1}, Case{2, 1, 0}, Case{3, 1, 1}}) {
        Split run;
        ASSERT_EQ(run.splitter.SetSkipType(c.type, 1), MP_OK);
        run.Run(stream);
        EXPECT_EQ(run.cap.Port(0).size(), c.video) << "skip type " << c.type;
        EXPECT_EQ(run.cap.Port(1).size(), c.audio) << "skip type " << c.type;
    }
}

// A full next stage takes the block and holds the rest of the group for the
// next call; nothing is handed on twice.
TEST(ZanSplitter, FullNextStageKeepsTheGroupPending) {
    Bytes stream;
    AppendGroup(&stream, Video(0x1001, 0, 0, {Block(0x1003, 10, 1)}));
    AppendGroup(&stream, Video(0x1005, 1, 3,
                               {Block(0x1004, 10, 2), Block(0x1005, 10, 3), Block(0x1005, 10, 4)}));
    OwnGroup s;
    s.groupType = 0x1006;
    s.blocks = {Block(0x1001, 10, 5), Block(0x1001, 10, 6), Block(0x1001, 10, 7)};
    AppendGroup(&stream, s);
    Split run;
    int calls = 0;
    // Every second delivery is answered with a refusal, counted over both ports: of the seven
    // units, numbers 2 and 4 are video and get kBufFull, number 6 is audio and gets kAudioHold. A
    // refused unit counts as taken, so sending it again would show up as a duplicate below.
    run.cap.answer = [&calls](const Unit& u) {
        return ++calls % 2 == 0 ? (u.port == 0 ? kBufFull : kAudioHold) : MP_OK;
    };
    // The chunk is larger than the stream, so all groups are offered at once and a pause comes
    // from the refusals, not from missing input.
    const auto result = run.Run(stream, 1 << 20);
    const auto units = run.cap.Port(0);
    ASSERT_EQ(units.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(units[i]->data[20], i + 1) << i;
    const auto sound = run.cap.Port(1);
    ASSERT_EQ(sound.size(), 3u);
    // Audio units carry no block header, so the seed is at index 0 and not at 20 as with video.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sound[i]->data[0], i + 5) << i;
    // The refusal must also reach the caller of the splitter, which otherwise could not know that
    // blocks are still pending.
    EXPECT_NE(std::find(result.results.begin(), result.results.end(), kBufFull),
              result.results.end());
}

TEST(ZanSplitter, DatesAndMillisecondsOfTheGroupHeader) {
    Bytes stream;
    OwnGroup g = Video(0x1001, 0, 0, {Block(0x1003, 10, 1)});
    g.packedDate = streamwriters::PackDate(2031, 12, 31, 23, 58, 59);
    g.detail = streamwriters::DetailWord(999, 3);
    AppendGroup(&stream, g);
    // The same bytes run under both codecs. The date fields must agree, and only the milliseconds
    // may differ.
    for (uint16_t codec : {uint16_t{0x100}, uint16_t{3}}) {
        Split run(codec);
        run.Run(stream);
        const auto units = run.cap.Port(0);
        ASSERT_EQ(units.size(), 1u);
        const _XZ_SYSTEMTIME& t = units[0]->video.display.stTime;
        EXPECT_EQ(t.wYear, 2031);
        EXPECT_EQ(t.wMonth, 12);
        EXPECT_EQ(t.wDay, 31);
        EXPECT_EQ(t.wHour, 23);
        EXPECT_EQ(t.wMinute, 58);
        EXPECT_EQ(t.wSecond, 59);
        // The day of the week is not worked out from the date: it stays 0, although 31 December
        // 2031 is a Wednesday.
        EXPECT_EQ(t.wDayOfWeek, 0);
        EXPECT_EQ(t.wMilliseconds, codec == 0x100 ? 999 : 0)
            << "the detail word counts for H.264 only";
    }
}

TEST(ZanSplitter, FileHeaderSizesAndInterlacing) {
    struct Case {
        const char* magic;
        uint32_t version;
        uint32_t resolution;
        uint16_t standard;
        uint8_t flags;
        uint16_t codec;
        uint32_t width, height, interlace, sourceFlag;
    };
    // Code 0x1003 is 704 wide, with a height of 576 or 480 depending on the standard. The last row
    // holds the size itself: the upper half 0x0240 is 576 lines and the lower half 0x0320 is 800
    // columns. The source flag is set for the 704-wide rows only, also where the header's flag
    // byte is 0.
    const Case cases[] = {
        {"4MZX", 0x20050101, 0x1003, 0x1001, 1, 3, 704, 576, 0, 4},
        {"4MZX", 0x20040309, 0x1003, 0x1001, 1, 3, 704, 576, 0, 4},
        {"4MZX", 0x20040309, 0x1003, 0x1002, 0, 3, 704, 480, 0, 4},
        {"4MSH", 0x20050101, 0x1001, 0x1001, 1, 3, 352, 288, 0, 0},
        {"4MZX", 0x20020302, 0x02400320, 0x1001, 0, 3, 800, 576, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.magic) + " " + std::to_string(c.version));
        Bytes stream;
        // Groups of the oldest format carry no size: the header's stays.
        AppendGroup(&stream, Video(0x1001, 0, 0, {Block(0x1003, 10, 1)}));
        Split run;
        run.header = streamwriters::FileHeader(c.magic, c.version, c.standard, 1, 16, 8000,
                                               c.resolution, 0x7111, c.flags);
        // The groups name the same resolution code.
        stream[20] = static_cast<uint8_t>(c.resolution);
        // The code is stored low byte first, so 0x02400320 becomes 20 03 40 02 in hex. Fixed
        // offsets work because this group is the first and only one in the stream.
        stream[21] = static_cast<uint8_t>(c.resolution >> 8);
        stream[22] = static_cast<uint8_t>(c.resolution >> 16);
        stream[23] = static_cast<uint8_t>(c.resolution >> 24);
        run.Run(stream);
        const auto units = run.cap.Port(0);
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(run.cap.connects.at(0).second, c.codec);
        EXPECT_EQ(units[0]->video.display.nWidth, c.width);
        EXPECT_EQ(units[0]->video.display.nHeight, c.height);
        EXPECT_EQ(units[0]->video.nInterlace, c.interlace);
        EXPECT_EQ(units[0]->video.display.nFlags & 4, c.sourceFlag);
    }
}

// Damaged streams: the splitter skips what is not a group and, under its
// default resynchronise flag, waits for the next key group after a skip.
TEST(ZanSplitter, DamagedStreams) {
    // The frame number also serves as the tick count, so time moves forward with the frames and no
    // case runs into the clock going back.
    const auto key = [](uint32_t frame, uint8_t seed) {
        return Video(0x1001, frame, frame, {Block(0x1003, 20, seed)});
    };
    const auto p = [](uint32_t frame, uint8_t seed) {
        return Video(0x1003, frame, frame, {Block(0x1004, 20, seed)});
    };
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        std::vector<uint8_t> seeds;  // first payload byte of every video unit
    };
    const Case cases[] = {
        {"garbage between groups resynchronises on the next key group",
         [&] {
             Bytes s;
             AppendGroup(&s, key(0, 1));
             // Five bytes that are no group force a skip. The intact P group behind them is lost
             // too, because output resumes only at a key group.
             s.insert(s.end(), {0xDE, 0xAD, 0x01, 0x00, 0x00});
             AppendGroup(&s, p(1, 2));
             AppendGroup(&s, key(2, 3));
             return s;
         },
         {1, 3}},
        {"17 blocks is no group header",
         [&] {
             Bytes s;
             AppendGroup(&s, key(0, 1));
             OwnGroup bad = p(1, 2);
             // One block more than the 16 a group may hold, so the header is rejected and the
             // search goes on to the next key group.
             bad.blocks.assign(17, Block(0x1004, 4, 2));
             AppendGroup(&s, bad);
             AppendGroup(&s, key(2, 3));
             return s;
         },
         {1, 3}},
        {"a bad block type skips its group",
         [&] {
             Bytes s;
             AppendGroup(&s, key(0, 1));
             OwnGroup bad = p(1, 2);
             // The bad block comes second, yet the good block before it must not be handed on
             // either. The following P group, seed 4, is dropped while the splitter waits for the
             // key group with seed 5.
             bad.blocks.push_back(Block(0x4001, 4, 9));
             AppendGroup(&s, bad);
             AppendGroup(&s, p(2, 4));
             AppendGroup(&s, key(3, 5));
             return s;
         },
         {1, 5}},
        {"a wrong group type or marker is no header",
         [&] {
             Bytes s;
             AppendGroup(&s, key(0, 1));
             OwnGroup bad = key(1, 2);
             // This group and the one with the wrong marker are both built from key groups, so
             // neither would be dropped merely for not being a key group.
             bad.groupType = 0x1008;
             AppendGroup(&s, bad);
             OwnGroup marker = key(2, 3);
             marker.marker = 2;
             AppendGroup(&s, marker);
             AppendGroup(&s, key(3, 4));
             return s;
         },
         {1, 4}},
        {"a length past the input buffer is never waited for",
         [&] {
             Bytes s;
             AppendGroup(&s, key(0, 1));
             OwnGroup bad = key(1, 2);
             AppendGroup(&s, bad);
             // The stream ends with the 20 payload bytes of the bad group, and the four bytes
             // before them are the block's length. They are overwritten, low byte first, with
             // 0x7FFFFFFF, a length no buffer could ever satisfy.
             const size_t at = s.size() - 20 - 4;
             s[at] = 0xFF, s[at + 1] = 0xFF, s[at + 2] = 0xFF, s[at + 3] = 0x7F;
             AppendGroup(&s, key(2, 3));
             return s;
         },
         {1, 3}},
        {"a truncated group is kept until the rest arrives",
         [&] {
             Bytes s;
             // Both groups are written whole; the truncation comes from the 7-byte chunks in the
             // loop below.
             AppendGroup(&s, key(0, 1));
             AppendGroup(&s, key(1, 2));
             return s;
         },
         {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = c.make();
        // Seven bytes are less than a block header, so headers and payloads are cut at many
        // places, while 4096 delivers several groups in one piece. Both must give the same units,
        // so a result may not depend on where the input is cut.
        for (size_t chunk : {size_t{7}, size_t{4096}}) {
            Split run;
            run.Run(stream, chunk);
            const auto units = run.cap.Port(0);
            ASSERT_EQ(units.size(), c.seeds.size()) << "chunk " << chunk;
            for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(units[i]->data[20], c.seeds[i]);
        }
    }
}

}  // namespace
