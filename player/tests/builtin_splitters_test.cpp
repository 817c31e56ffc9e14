// The player's built-in factory table makes the splitters of system formats
// 1 to 3: a handle fed one stream of each through MP_InputData hands every
// frame to the decoders.
#include <gtest/gtest.h>

#include <chrono>

#include <mp/MPlayer.h>
#include <mp/MP_ModuleInterface.h>
#include "RecordingDecoder.h"
#include <streamwriters/StreamWriters.h>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes VideoFrame(uint8_t type, uint8_t seed) {
    // A private-stream frame: its 20-byte frame header, then the payload.
    Bytes f = {type, 0x10, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15, 2, 0, 0, 16, 0, 0, 0};
    // resize only appends, so the header stays as written: 36 - 20 leaves 16 payload bytes of
    // seed, the same number that header byte 16 holds.
    f.resize(36, seed);
    return f;
}

TEST(BuiltinSplitters, EverySystemFormatReachesTheDecoders) {
    mp::SetPlayerModuleFactories(nullptr);
    mp::MP_MODULE_FACTORIES f = mp::GetPlayerModuleFactories();
    ASSERT_NE(f.pfnMakeSplitter, nullptr);
    // Only the decoder maker is replaced; the splitter maker goes back in as it was read, so the
    // splitters under test are the table's own.
    f.pfnMakeDecoder = &recording::MakeRecordingDecoder;
    mp::SetPlayerModuleFactories(&f);

    struct Case {
        uint16_t format;
        Bytes stream;
        uint32_t video;  // units the decoder must see
        uint32_t audio;
    };
    std::vector<Case> cases;
    {
        Bytes own;
        for (uint32_t i = 0; i < 5; ++i) {
            streamwriters::OwnGroup g;
            // 0x1003 turns up in two separate fields: as the type of the later video groups here,
            // and as the type of the first group's block below.
            g.groupType = i == 0 ? 0x1001 : 0x1003;
            g.frameNumber = i;
            g.ticks = i * 3;
            g.blocks.push_back(
                {static_cast<uint16_t>(i == 0 ? 0x1003 : 0x1004), 0, Bytes(40, 1), 7});
            streamwriters::AppendGroup(&own, g);
            streamwriters::OwnGroup a;
            a.groupType = 0x1006;
            a.ticks = i * 3;
            a.blocks.push_back({0x1001, 0, Bytes(320, 0xD5), 0});
            streamwriters::AppendGroup(&own, a);
        }
        cases.push_back({1, own, 5, 5});
    }
    for (const bool transport : {false, true}) {
        const std::vector<streamwriters::MuxStream> streams = {{0xB0, 0xE0, 0x101, {}},
                                                               {0x90, 0xC0, 0x102, {}}};
        streamwriters::PsMuxer ps(streams, {});
        streamwriters::TsMuxer ts(streams, {});
        // The stream maps go in ahead of the first PES packet. Both muxers get theirs, though each
        // pass feeds frames to just one of them.
        ps.Map();
        ts.Pat();
        ts.Pmt();
        for (uint8_t i = 0; i < 6; ++i) {
            streamwriters::PesOptions opt;
            // MPEG time stamps count at 90 kHz, so the first pair is at 1 s and each step of 3600
            // adds 40 ms; video and audio of a step share one stamp.
            opt.pts = 90000 + 3600u * i;
            const Bytes v = VideoFrame(i == 0 ? 0x03 : 0x04, i);
            const Bytes a(320, static_cast<uint8_t>(0xD5 ^ i));
            if (transport) {
                ts.Pes(0, v, opt);
                ts.Pes(1, a, opt);
            } else {
                ps.Pes(0, v, opt);
                ps.Pes(1, a, opt);
            }
        }
        // Each frame is finished by the piece after it: the last of each waits.
        cases.push_back(
            {static_cast<uint16_t>(transport ? 3 : 2), transport ? ts.Out() : ps.Out(), 6, 5});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("system format " + std::to_string(c.format));
        recording::Recorder& seen = recording::Recorder::Get();
        // The recorder is shared by the cases: units left from the previous format could satisfy
        // the wait below before this one delivered anything.
        seen.Clear();
        MP_HANDLE h = nullptr;
        ASSERT_EQ(MP_CreateHandle(&h, 1), MP_OK);
        const _MP_STREAM_PARA_ para{1, 0};
        ASSERT_EQ(MP_SetStreamMode(h, &para), MP_OK);
        const Bytes header = streamwriters::MediaInfoHeader(c.format, 1, 0x7111);
        const _MP_STREAM_DATA_ head{0, static_cast<uint32_t>(header.size()), header.data()};
        ASSERT_EQ(MP_OpenStream(h, &head), MP_OK);
        ASSERT_EQ(MP_Play(h), MP_OK);
        const _MP_STREAM_DATA_ block{1, static_cast<uint32_t>(c.stream.size()), c.stream.data()};
        ASSERT_EQ(MP_InputData(h, &block, 0), MP_OK);
        EXPECT_TRUE(seen.WaitFor(c.video, c.audio, std::chrono::seconds(5)))
            << seen.Units(0).size() << " video, " << seen.Units(1).size() << " audio";
        // This has to end the test on failure, because the next line indexes the first unit.
        ASSERT_FALSE(seen.Units(0).empty());
        EXPECT_EQ(seen.Units(0)[0].codec, 1u) << "the private stream's codec";
        EXPECT_EQ(MP_Stop(h), MP_OK);
        EXPECT_EQ(MP_Close(h), MP_OK);
        EXPECT_EQ(MP_DestroyHandle(h), MP_OK);
    }
    // Drops the recording decoder, which would otherwise stay installed for later tests in the
    // same process.
    mp::SetPlayerModuleFactories(nullptr);
}

}  // namespace
