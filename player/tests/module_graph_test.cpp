// The manager modules' pins and the choice of workers by type code.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "ManageModule/Decoder.h"
#include "ManageModule/Renderer.h"
#include "ManageModule/Splitter.h"
#include "TestWorkers.h"

// The tests name the player's classes as the player does.
using namespace mp;

namespace {

std::atomic<int> g_made{0};
std::atomic<int> g_destroyed{0};
std::atomic<uint32_t> g_lastCodec{0};

// Keeps the codec it was made for apart from the decode type set afterwards, so a test can check
// both. Construction and destruction are counted because the managers own the wrappers and a test
// cannot otherwise see one go.
class CountingDecoder : public IDecoder {
public:
    explicit CountingDecoder(uint32_t codec) : m_codec(codec) { g_made++; }
    ~CountingDecoder() override { g_destroyed++; }
    MP_RESULT DecodeFrame(const uint8_t*, uint32_t length, void*) override {
        // The length comes back as the result, which lets a caller at the far end of the pin chain
        // prove that its data arrived here.
        return static_cast<MP_RESULT>(length);
    }
    MP_RESULT SetDecodeType(uint32_t type) override {
        m_type = type;
        return MP_OK;
    }
    MP_RESULT RegisterDecodeCB(MP_DECODE_CB, void*) override { return MP_OK; }
    MP_RESULT ResetDecode() override { return MP_OK; }
    MP_RESULT DecodeFrame(void*, void*) override { return MP_E_SUPPORT; }
    MP_RESULT ResetModual() override { return MP_OK; }
    uint32_t m_codec;
    uint32_t m_type = 0;
};

// Answers for every code: only the decoder manager's own rule refuses one.
IDecoder* MakeCounting(IModule*, uint32_t, uint32_t codec) {
    // Recorded globally because a test that sends data through DoOutput never holds the wrapper it
    // could ask.
    g_lastCodec = codec;
    return new CountingDecoder(codec);
}

class Graph : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests compare absolute counts, so figures left by an earlier test would break them.
        g_made = 0;
        g_destroyed = 0;
        testbench::B().Reset();
        MP_MODULE_FACTORIES f = testbench::AllWorkers();
        // Replaces only the decoder maker; the other workers stay those of the test bench.
        f.pfnMakeDecoder = &MakeCounting;
        SetPlayerModuleFactories(&f);
    }
    void TearDown() override { SetPlayerModuleFactories(nullptr); }
};

// Follows port 0 through H264, MPEG4 and an unknown code. Each change of code destroys the wrapper
// in place, the unknown one included, so the destroyed count goes 1, then 2, and the port ends up
// empty.
TEST_F(Graph, DecoderFollowsTheCodecOfItsPort) {
    CDecoder decoder;
    IDecoder* h264 = decoder.GetProxy(MP_VIDEO_H264, 0);
    ASSERT_NE(h264, nullptr);
    EXPECT_EQ(static_cast<CountingDecoder*>(h264)->m_type, 3u)
        << "every new wrapper gets decode type 3";
    EXPECT_EQ(decoder.GetProxy(MP_VIDEO_H264, 0), h264) << "same code, same wrapper";
    IDecoder* mpeg4 = decoder.GetProxy(MP_VIDEO_MPEG4, 0);
    ASSERT_NE(mpeg4, nullptr);
    EXPECT_EQ(g_destroyed.load(), 1) << "the old wrapper went when the code changed";
    EXPECT_EQ(static_cast<CountingDecoder*>(mpeg4)->m_codec, MP_VIDEO_MPEG4);
    EXPECT_EQ(decoder.GetProxy(0x7777, 0), nullptr) << "unknown code: none";
    EXPECT_EQ(g_destroyed.load(), 2);
    EXPECT_EQ(decoder.PushDecoder(0), MP_E_MODULE) << "nothing was recorded for the unknown code";
    EXPECT_EQ(decoder.GetProxy(MP_VIDEO_H264, 8), nullptr);
    EXPECT_EQ(decoder.PushDecoder(8), MP_E_MODULE);
    EXPECT_EQ(decoder.ResetDecode(8), MP_E_PARA);
    // Port 1 exists but has no decoder, which is a state error; port 8 does not exist, which is a
    // parameter error.
    EXPECT_EQ(decoder.ResetDecode(1), MP_E_STATE);
    // Leaves one live wrapper for Close to destroy. Without it the counts would already be equal
    // at 2 and 2, and the last check would say nothing about Close.
    decoder.GetProxy(MP_VIDEO_H264, 2);
    (void)decoder.Close();
    EXPECT_EQ(g_destroyed.load(), g_made.load());
}

TEST_F(Graph, DecoderOnlyForKnownCodecs) {
    const uint16_t known[] = {1,      2,      3,      4,      0x100,  0x2000, 0x3000,
                              0x7110, 0x7111, 0x7221, 0x7231, 0x7260, 0x7261, 0x7290};
    // Several of these sit right beside a known code, such as 5, 0x101 and 0x7112, to catch a
    // range check in place of an exact match.
    const uint16_t unknown[] = {0, 5, 0xFF, 0x101, 0x1000, 0x7112, 0x7230, 0x7777, 0xFFFF};
    CDecoder decoder;
    for (uint16_t codec : unknown) {
        EXPECT_EQ(decoder.GetProxy(codec, 0), nullptr) << std::hex << "codec 0x" << codec;
    }
    EXPECT_EQ(g_made.load(), 0) << "the factory was not even asked";
    for (uint16_t codec : known) {
        // All codes use the same port, so each one has to replace the decoder of the code before
        // it; a stale wrapper would show the previous m_codec.
        IDecoder* d = decoder.GetProxy(codec, 1);
        ASSERT_NE(d, nullptr) << std::hex << "codec 0x" << codec;
        EXPECT_EQ(static_cast<CountingDecoder*>(d)->m_codec, codec);
    }
}

// These makers fail as a real one would when its own operator new throws, so the exception starts
// inside the factory call and the manager has to stop it.
ISplitter* ThrowSplitter(IModule*, uint32_t, uint32_t) {
    throw std::bad_alloc();
}
IDecoder* ThrowDecoder(IModule*, uint32_t, uint32_t) {
    throw std::bad_alloc();
}
IRenderer* ThrowAudio(IModule*, uint32_t) {
    throw std::bad_alloc();
}
IDisplay* ThrowDisplay(int) {
    throw std::bad_alloc();
}

// Out of memory while a worker is made on the data path: no worker, no exception.
TEST_F(Graph, MakersThatThrowGiveNoWorker) {
    MP_MODULE_FACTORIES f{&ThrowSplitter, &ThrowDecoder, &ThrowAudio,
                          &ThrowDisplay,  nullptr,       nullptr};
    SetPlayerModuleFactories(&f);
    CSplitter splitter;
    EXPECT_EQ(splitter.GetProxy(MP_SYSTEM_OWN, 0), nullptr);
    CDecoder decoder;
    EXPECT_EQ(decoder.GetProxy(MP_VIDEO_H264, 0), nullptr);
    CRenderer renderer(nullptr, nullptr, nullptr);
    const uint8_t pcm[4] = {};
    EXPECT_EQ(renderer.InputToPort(MP_OUTPUT_PCM, 1, pcm, 4, nullptr), MP_E_STATE);
    int view = 0;
    // Unlike the sound input above, setting the window succeeds although no display could be made.
    EXPECT_EQ(renderer.SetVideoWindow(&view, 0, 0), MP_OK) << "a display without a surface";
}

TEST_F(Graph, ConnectingCopiesTheTypeCodeToTheNextModulesInput) {
    CSplitter splitter;
    CDecoder decoder;
    EXPECT_EQ(splitter.ConnectPin(0, MP_VIDEO_H264), MP_E_STATE) << "no next module";
    EXPECT_EQ(splitter.DoOutput(0, nullptr, 5, nullptr), MP_E_STATE) << "an unconnected output";
    (void)splitter.SetNextModule(&decoder);
    EXPECT_EQ(splitter.ConnectPin(8, MP_VIDEO_H264), MP_E_STATE) << "no port 8";
    ASSERT_EQ(splitter.ConnectPin(1, MP_VIDEO_MPEG4), MP_OK);
    EXPECT_EQ(decoder.GetInput(1)->GetPinProp(), MP_VIDEO_MPEG4);
    EXPECT_EQ(decoder.GetInput(1)->GetOutputIndex(), 1u);
    // Data leaves on output 1 and reaches the decoder chosen by the input's code.
    EXPECT_EQ(splitter.DoOutput(1, nullptr, 1234, nullptr), 1234);
    EXPECT_EQ(g_lastCodec.load(), MP_VIDEO_MPEG4);
    // Connecting does not judge the code: 0x9999 is accepted and replaces the earlier one. The
    // refusal comes only when data arrives and a decoder has to be chosen.
    ASSERT_EQ(splitter.ConnectPin(1, 0x9999), MP_OK);
    EXPECT_EQ(splitter.DoOutput(1, nullptr, 1, nullptr), MP_E_STATE) << "no decoder for the code";
    (void)splitter.SetNextModule(nullptr);
}

TEST_F(Graph, SplitterOnlyForKnownFormats) {
    CSplitter splitter;
    for (uint16_t format : {0, 5, 6, 0x100, 0xFFFF}) {
        EXPECT_EQ(splitter.GetProxy(format, 0), nullptr) << "format " << format;
    }
    EXPECT_EQ(testbench::B().splittersMade.load(), 0u) << "the factory was not even asked";
    for (uint16_t format : {1, 2, 3, 4}) {
        EXPECT_NE(splitter.GetProxy(format, 1), nullptr) << "format " << format;
    }
    EXPECT_NE(splitter.GetProxy(MP_SYSTEM_OWN, 0), nullptr);
    // The format is a known one, so only the port number can be the reason here.
    EXPECT_EQ(splitter.GetProxy(MP_SYSTEM_OWN, 8), nullptr);
    EXPECT_EQ(splitter.SplitData(nullptr, nullptr, 8), MP_E_PARA);
    // Only ports 0 and 1 were given splitters above, so port 3 is valid but empty.
    EXPECT_EQ(splitter.ResetModule(3), MP_E_STATE);
}

// The video display's frame-rate report reaches whoever the renderer manager
// was given, with the period in whole milliseconds.
TEST_F(Graph, FrameRateReportsReachTheTimePerFrameCallback) {
    // Declared before the renderer, so it is destroyed after it and the pointer given as user data
    // stays valid for the renderer's whole life.
    std::vector<uint32_t> periods;
    CRenderer renderer(
        nullptr,
        [](void* user, uint32_t ms) -> MP_RESULT {
            static_cast<std::vector<uint32_t>*>(user)->push_back(ms);
            return MP_OK;
        },
        &periods);
    int view = 0;
    ASSERT_EQ(renderer.SetVideoWindow(&view, 0, 0), MP_OK);
    ASSERT_EQ(renderer.SetInnerFrameRateCB(1), MP_OK);
    VIDEO_DISPLAY_PARA para{};
    para.nType = 3;
    para.nWidth = 4;
    para.nHeight = 2;
    para.fFrameRate = 30.0f;
    const uint8_t picture[12] = {};
    ASSERT_EQ(renderer.InputToPort(MP_OUTPUT_YUV, 0, picture, 12, &para), MP_OK);
    EXPECT_TRUE(periods.empty()) << "reported when the picture is drawn";
    ASSERT_EQ(renderer.RenderData(0, 0), MP_OK);
    // 1000 / 30 is 33.3, cut to 33. Comparing the whole vector also checks that one drawn picture
    // gives exactly one report.
    EXPECT_EQ(periods, std::vector<uint32_t>{33});
}

// Follows the display count: 0 after the refused calls, 1 once a view is set, 2 at the first
// picture, and still 2 at the second. Remaking the display for each picture would show up in that
// last step.
TEST_F(Graph, PicturesNeedAViewAndTheFirstOneRemakesTheDisplay) {
    CRenderer renderer(nullptr, nullptr, nullptr);
    VIDEO_DISPLAY_PARA para{};
    para.nType = 3;
    para.nWidth = 4;
    para.nHeight = 2;
    const uint8_t picture[12] = {};
    EXPECT_EQ(renderer.InputToPort(MP_OUTPUT_YUV, 0, picture, 12, &para), MP_E_STATE)
        << "no view yet";
    int view = 0;
    EXPECT_EQ(renderer.SetVideoWindow(&view, 16, 0), MP_E_PARA);
    EXPECT_EQ(renderer.SetVideoWindow(&view, 0, 8), MP_E_PARA);
    EXPECT_EQ(testbench::B().displaysMade.load(), 0u) << "refused calls record nothing";
    ASSERT_EQ(renderer.SetVideoWindow(&view, 0, 0), MP_OK);
    EXPECT_EQ(testbench::B().displaysMade.load(), 1u);
    EXPECT_EQ(testbench::B().lastView.load(), &view);
    EXPECT_EQ(renderer.InputToPort(MP_OUTPUT_YUV, 0, picture, 12, &para), MP_OK);
    EXPECT_EQ(testbench::B().displaysMade.load(), 2u)
        << "made again now that the port's type is known";
    EXPECT_EQ(renderer.InputToPort(MP_OUTPUT_YUV, 0, picture, 12, &para), MP_OK);
    EXPECT_EQ(testbench::B().displaysMade.load(), 2u);
    uint32_t queued = 0;
    EXPECT_EQ(renderer.GetBufferValue(3, &queued, 0), MP_OK);
    // Both accepted pictures are still waiting, because RenderData is not called in this test.
    EXPECT_EQ(queued, 2u);
    EXPECT_EQ(renderer.GetBufferValue(2, &queued, 0), MP_OK);
    EXPECT_EQ(queued, 15u);
    EXPECT_EQ(renderer.SetVolume(0x7FFF), MP_OK) << "no sound output: kept only";
    // Volume can be kept for a later sound output, but muting needs one to exist and fails without
    // it.
    EXPECT_EQ(renderer.SetSoundMute(1), MP_E_STATE);
    (void)renderer.Close();
    EXPECT_EQ(renderer.InputToPort(MP_OUTPUT_YUV, 0, picture, 12, &para), MP_E_STATE)
        << "close forgets the views";
}

}  // namespace
