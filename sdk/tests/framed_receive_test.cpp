// The framed receive's cutting: frames split across reads at every size,
// frames of the buffer's size and larger, length words that break the
// framing, and what a seek drops.
#include <algorithm>

#include <gtest/gtest.h>

#include "framed_receive_support.h"

using namespace framedtest;
using netsdk::FramedReceive;

namespace {

Bytes Frame(uint32_t total, uint8_t fill) {
    Bytes b(total, fill);
    netsdk::PutBE32(b.data(), total);
    return b;
}

Bytes Head(const Bytes& b, size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<long>(n));
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

TEST(FramedReceive, FramesComeWholeAndInOrderWhateverTheReads) {
    constexpr uint32_t kBuffer = 1024;
    constexpr uint32_t kMax = 0x300000;
    // Frames around the buffer's size, the smallest frame and one of
    // several buffers.
    const Bytes in = Join({Frame(5, 1), Frame(1023, 2), Frame(1024, 3), Frame(1025, 4),
                           Frame(100, 5), Frame(5000, 6), Frame(8, 7)});
    const std::vector<Event> expected = Reference(in, kMax);
    ASSERT_EQ(expected.size(), 7u);
    for (uint32_t size : {1u, 2u, 3u, 4u, 5u, 7u, 64u, 1000u, 1024u, 100000u}) {
        SCOPED_TRACE(size);
        uint8_t buf[kBuffer];
        FramedReceive f(buf, kBuffer, kMax);
        EXPECT_EQ(Cut(f, in, [size](size_t) { return size; }), expected);
        EXPECT_FALSE(f.Holding());
    }
    // Reads of changing sizes.
    uint8_t buf[kBuffer];
    FramedReceive f(buf, kBuffer, kMax);
    EXPECT_EQ(Cut(f, in, [](size_t i) { return static_cast<uint32_t>(1 + (i * 37) % 700); }),
              expected);
}

TEST(FramedReceive, LengthWordsThatBreakTheFramingAreDroppedAlone) {
    constexpr uint32_t kMax = 2000;
    struct Row {
        const char* name;
        Bytes bad;
        uint32_t length;
    };
    const Row rows[] = {
        {"zero", Bytes{0, 0, 0, 0}, 0},
        {"four: a length word alone", Bytes{0, 0, 0, 4}, 4},
        {"one above the limit", Bytes{0, 0, 0x07, 0xd1}, 2001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes in = Join({Frame(10, 1), row.bad, Frame(12, 2)});
        uint8_t buf[64];
        FramedReceive f(buf, sizeof buf, kMax);
        const std::vector<Event> got = Cut(f, in, [](size_t) { return 5u; });
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].bytes, Frame(10, 1));
        EXPECT_FALSE(got[1].frame);
        EXPECT_EQ(got[1].badLength, row.length);
        EXPECT_EQ(got[2].bytes, Frame(12, 2));
    }
    // Exactly the limit is a frame.
    uint8_t buf[64];
    FramedReceive f(buf, sizeof buf, kMax);
    const std::vector<Event> got = Cut(f, Frame(2000, 9), [](size_t) { return 300u; });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, Frame(2000, 9));
}

TEST(FramedReceive, DroppingTellsWhatOfTheLastFrameIsStillToCome) {
    struct Row {
        const char* name;
        Bytes held;
        uint32_t rest;
        uint32_t wordHave;
        bool cut;  // cut after each read (a large frame moves to its own buffer)
    };
    const Bytes big = Frame(300, 5);  // larger than the buffer
    const Row rows[] = {
        {"nothing", {}, 0, 0, false},
        {"whole frames", Join({Frame(10, 1), Frame(20, 2)}), 0, 0, false},
        {"a frame and a part of one", Join({Frame(10, 1), Head(Frame(40, 2), 15)}), 25, 0, false},
        {"two bytes of a length word", Join({Frame(10, 1), Bytes{0, 0}}), 0, 2, false},
        {"a bad word, then part of a frame", Join({Bytes{0, 0, 0, 1}, Head(Frame(30, 3), 6)}), 24,
         0, false},
        {"part of a large frame", Head(big, 150), 150, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint8_t buf[128];
        FramedReceive f(buf, sizeof buf, 0x300000);
        uint8_t* dst = nullptr;
        uint32_t room = 0;
        // Held as the receive thread would hold it before a seek: read,
        // but not cut yet; a large frame is moved into its own buffer.
        size_t at = 0;
        while (at < row.held.size()) {
            f.Room(&dst, &room);
            const uint32_t n =
                std::min<uint32_t>(room, static_cast<uint32_t>(row.held.size() - at));
            std::copy(row.held.begin() + static_cast<long>(at),
                      row.held.begin() + static_cast<long>(at + n), dst);
            f.Took(n);
            at += n;
            const uint8_t* frame = nullptr;
            uint32_t len = 0;
            if (row.cut) {
                EXPECT_EQ(f.Next(&frame, &len), FramedReceive::kMore);
            }
        }
        uint32_t rest = 7;
        uint8_t word[4] = {};
        uint32_t wordHave = 7;
        f.DropAll(&rest, word, &wordHave);
        EXPECT_EQ(rest, row.rest);
        EXPECT_EQ(wordHave, row.wordHave);
        EXPECT_FALSE(f.Holding());
        // Nothing held any more: the next bytes start a frame.
        EXPECT_EQ(Cut(f, Frame(9, 4), [](size_t) { return 100u; }).size(), 1u);
    }
}

}  // namespace
