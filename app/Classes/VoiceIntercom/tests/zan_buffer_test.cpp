// The playback ring: whole-or-nothing writes and reads, the refused lengths,
// filling to 204800 bytes, the wrap with its one empty read at the wrap end,
// and a write blocked by the reader until it moves on.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "WaveInOut/CZanBuffer.h"

using orvo::app::CZanBuffer;

namespace {

// A frame whose every byte names it, so that reordering or a stale read shows.
std::vector<unsigned char> frame(int index, int size = 1280) {
    std::vector<unsigned char> f(static_cast<size_t>(size));
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<unsigned char>((index * 7 + static_cast<int>(i % 3)) & 0xFF);
    return f;
}

class Ring : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ring.Initialize(204800)); }
    int write(int index, int size = 1280) {
        auto f = frame(index, size);
        return ring.WriteDataToBuffer(f.data(), size);
    }
    // Reads one frame and checks it is frame `index`.
    void expectFrame(int index, int size = 1280) {
        std::vector<unsigned char> got(static_cast<size_t>(size), 0xEE);
        ASSERT_EQ(ring.ReadDataFromBuffer(size, got.data()), size) << "frame " << index;
        EXPECT_EQ(got, frame(index, size)) << "frame " << index;
    }
    CZanBuffer ring;
};

TEST(RingRefusals, LengthsAndStates) {
    std::vector<unsigned char> big(40961, 1);
    unsigned char out[8];
    struct Case {
        const char* what;
        int length;
        bool initialised;
        bool nullSource;
        int expected;
    } cases[] = {
        {"empty write", 0, true, false, 0},
        {"negative write", -5, true, false, 0},
        {"one byte", 1, true, false, 1},
        {"largest write", 40960, true, false, 40960},
        {"one past the largest", 40961, true, false, 0},
        {"null source", 100, true, true, 0},
        {"not initialised", 100, false, false, 0},
    };
    for (const auto& c : cases) {
        CZanBuffer r;
        if (c.initialised) {
            ASSERT_TRUE(r.Initialize(204800));
        }
        EXPECT_EQ(r.WriteDataToBuffer(c.nullSource ? nullptr : big.data(), c.length), c.expected)
            << c.what;
        EXPECT_EQ(r.Count(), c.expected) << c.what;
    }
    CZanBuffer r;
    EXPECT_EQ(r.ReadDataFromBuffer(8, out), 0);
    ASSERT_TRUE(r.Initialize(204800));
    ASSERT_EQ(r.WriteDataToBuffer(big.data(), 8), 8);
    EXPECT_EQ(r.ReadDataFromBuffer(0, out), 0);
    EXPECT_EQ(r.ReadDataFromBuffer(8, nullptr), 0);
    EXPECT_EQ(r.Count(), 8);
    EXPECT_EQ(r.ReadDataFromBuffer(8, out), 8);
}

TEST_F(Ring, ShortRingDeliversNothingAndKeepsItsBytes) {
    ASSERT_EQ(write(1, 1000), 1000);
    std::vector<unsigned char> got(1280, 0xEE);
    EXPECT_EQ(ring.ReadDataFromBuffer(1280, got.data()), 0);
    EXPECT_EQ(got, std::vector<unsigned char>(1280, 0xEE));
    EXPECT_EQ(ring.Count(), 1000);
    expectFrame(1, 1000);
}

TEST_F(Ring, HoldsExactly160FramesAndKeepsThemWhenFull) {
    for (int i = 0; i < 160; ++i) ASSERT_EQ(write(i), 1280) << i;
    EXPECT_EQ(ring.Count(), 204800);
    EXPECT_EQ(write(160), 0);
    for (int i = 0; i < 160; ++i) expectFrame(i);
    EXPECT_EQ(ring.Count(), 0);
}

TEST_F(Ring, WrappedWriterWaitsForTheReader) {
    for (int i = 0; i < 160; ++i) ASSERT_EQ(write(i), 1280);
    expectFrame(0);
    expectFrame(1);
    // Two frames free at the start: the writer wraps into them.
    ASSERT_EQ(write(160), 1280);
    ASSERT_EQ(write(161), 1280);
    EXPECT_EQ(write(162), 0) << "would pass the reader";
    expectFrame(2);
    EXPECT_EQ(write(162), 1280) << "the reader moved on";
    // A wrapped read that succeeds counts its bytes like any other.
    expectFrame(3);
    EXPECT_EQ(ring.Count(), 156 * 1280 + 3 * 1280);
}

TEST_F(Ring, ReadAtTheWrapEndReturnsZeroOnce) {
    for (int i = 0; i < 160; ++i) ASSERT_EQ(write(i), 1280);
    for (int i = 0; i < 3; ++i) expectFrame(i);
    for (int i = 160; i < 163; ++i) ASSERT_EQ(write(i), 1280);
    for (int i = 3; i < 160; ++i) expectFrame(i);
    // The reader stands at the wrap end: one empty read moves it back.
    std::vector<unsigned char> got(1280, 0xEE);
    EXPECT_EQ(ring.ReadDataFromBuffer(1280, got.data()), 0);
    EXPECT_EQ(got, std::vector<unsigned char>(1280, 0xEE));
    EXPECT_EQ(ring.Count(), 3 * 1280);
    expectFrame(160);
    expectFrame(161);
    expectFrame(162);
}

TEST_F(Ring, G711FramesFillTheTailExactly) {
    // 204800 is 640 frames of 320 bytes: the 641st waits for the reader.
    for (int i = 0; i < 640; ++i) ASSERT_EQ(write(i, 320), 320) << i;
    EXPECT_EQ(write(640, 320), 0);
    expectFrame(0, 320);
    EXPECT_EQ(write(640, 320), 320);
}

TEST_F(Ring, ReleaseTwiceAndReinitialise) {
    ASSERT_EQ(write(1), 1280);
    ring.Release();
    ring.Release();
    EXPECT_EQ(write(2), 0);
    ASSERT_TRUE(ring.Initialize(204800));
    EXPECT_EQ(ring.Count(), 0);
    ASSERT_EQ(write(3), 1280);
    expectFrame(3);
}

}  // namespace
