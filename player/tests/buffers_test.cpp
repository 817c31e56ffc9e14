// The input buffer and the frame-node rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ToolModule/CycleBuf/CycleBuf.h"
#include "ToolModule/DataCtrl/DataList.h"
#include "ToolModule/ImageProcess/PictureOps.h"

// The tests name the player's classes as the player does.
using namespace mp;

namespace {

constexpr uint32_t kMiB2 = 0x200000;

// Steps of 7 modulo 256 give 1, 8, 15 and so on for seed 1. As 7 is odd, a value returns only
// after 256 bytes, so data shifted by a few bytes does not compare equal.
std::vector<uint8_t> Bytes(uint32_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

TEST(CycleBuf, FullExactlyAtTheFreeSpace) {
    struct Case {
        bool prefix;
        uint32_t first;  // appended first (0: none)
        uint32_t fits;   // the largest block that still fits
    };
    // A prefix costs four bytes for each block. After 1000 bytes with a prefix, 1004 are used and
    // the next block needs four more, so 2097152 - 1008 = 2096144 bytes still fit.
    const Case cases[] = {
        {false, 0, kMiB2},
        {true, 0, kMiB2 - 4},
        {false, 1000, kMiB2 - 1000},
        {true, 1000, kMiB2 - 1004 - 4},
    };
    for (const Case& c : cases) {
        CCycleBuf buf(kMiB2);
        ASSERT_TRUE(buf.IsValid());
        buf.NeedAddDataLen(c.prefix);
        if (c.first != 0) {
            ASSERT_EQ(buf.InputData(Bytes(c.first).data(), c.first), MP_OK);
        }
        EXPECT_EQ(buf.GetAvailableBufSize(), c.fits);
        auto big = Bytes(c.fits + 1);
        // The block that is one byte too long goes first: its refusal must leave the buffer as it
        // was, since the exact fit is then appended to the same buffer.
        EXPECT_EQ(buf.InputData(big.data(), c.fits + 1), MP_E_BUFFULL)
            << "prefix " << c.prefix << " first " << c.first;
        EXPECT_EQ(buf.InputData(big.data(), c.fits), MP_OK)
            << "prefix " << c.prefix << " first " << c.first;
        // With prefixes on, no room is left even for the next four-byte length, so the result must
        // stop at 0 and not wrap below it.
        EXPECT_EQ(buf.GetAvailableBufSize(), 0u);
        EXPECT_EQ(buf.InputData(big.data(), 1), MP_E_BUFFULL);
    }
}

TEST(CycleBuf, PrefixIsLittleEndianLength) {
    CCycleBuf buf(64);
    buf.NeedAddDataLen(true);
    const uint8_t block[3] = {9, 8, 7};
    ASSERT_EQ(buf.InputData(block, 3), MP_OK);
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    buf.GetData(&p, &n);
    // GetData hands out the prefix along with the block: 4 + 3 = 7 bytes.
    ASSERT_EQ(n, 7u);
    const uint8_t want[7] = {3, 0, 0, 0, 9, 8, 7};
    EXPECT_EQ(std::memcmp(p, want, 7), 0);
}

TEST(CycleBuf, UnreadTailMovesToTheStartWhenAnAppendWouldNotFit) {
    CCycleBuf buf(kMiB2);
    const uint32_t consumed = 1900 * 1024;
    auto first = Bytes(consumed + 100, 3);
    ASSERT_EQ(buf.InputData(first.data(), consumed + 100), MP_OK);
    // 1945700 bytes are written and all but 100 consumed, which leaves 151452 bytes behind the
    // tail. The 1048576-byte block fits only if the unread 100 bytes are moved to the front first.
    buf.SetSplittedLen(consumed);
    auto block = Bytes(1024 * 1024, 5);
    ASSERT_EQ(buf.InputData(block.data(), 1024 * 1024), MP_OK);
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    buf.GetData(&p, &n);
    ASSERT_EQ(n, 100u + 1024 * 1024);
    EXPECT_EQ(std::memcmp(p, first.data() + consumed, 100), 0) << "the 100 unread bytes lead";
    EXPECT_EQ(std::memcmp(p + 100, block.data(), block.size()), 0);
}

TEST(CycleBuf, ConsumingMoreThanUnreadChangesNothing) {
    CCycleBuf buf(1024);
    auto b = Bytes(10);
    ASSERT_EQ(buf.InputData(b.data(), 10), MP_OK);
    // One byte more than the 10 unread: the call is ignored as a whole, not cut down to 10. The
    // valid call with 4 then leaves 6 bytes, starting at b[4].
    buf.SetSplittedLen(11);
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    buf.GetData(&p, &n);
    EXPECT_EQ(n, 10u);
    buf.SetSplittedLen(4);
    buf.GetData(&p, &n);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(p[0], b[4]);
    buf.Reset();
    buf.GetData(&p, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(buf.GetAvailableBufSize(), 1024u);
}

// Fills the next spare node with a frame whose first byte is `tag`.
bool Put(CDataList& list, uint8_t tag, uint32_t type = MP_NODE_PICTURE, uint32_t length = 64) {
    // GetSpareNode gives null when the ring is full, and that ends the filling loops in the tests
    // below. The node is grown before its first byte is written, and the frame counts as queued
    // only after CommitWrite, which needs a length other than 0.
    DATA_NODE* n = list.GetSpareNode();
    if (n == nullptr) return false;
    EXPECT_TRUE(CDataList::GrowNode(n, length));
    n->pBuf[0] = tag;
    n->nType = type;
    n->nDataLen = length;
    n->para.video.nFrameNum = tag;
    return list.CommitWrite() == 1;
}

uint8_t Take(CDataList& list) {
    DATA_NODE* n = list.GetNodeData();
    EXPECT_NE(n, nullptr);
    if (n == nullptr) return 0;
    // The tag is copied out before CommitRead gives up the node.
    const uint8_t tag = n->pBuf[0];
    list.CommitRead();
    return tag;
}

TEST(DataList, RingSizesAndCapacity) {
    struct Case {
        uint32_t count;
        int ring;
    };
    // A ring has one node more than it can hold frames, so 15 makes 16. Counts of 1 and 119 are
    // still taken as given, while 0 and 120 both fall back to a ring of 10, which holds 9.
    const Case cases[] = {{15, 16}, {6, 7}, {1, 2}, {119, 120}, {0, 10}, {120, 10}};
    for (const Case& c : cases) {
        CDataList list;
        ASSERT_EQ(list.InitDataList(c.count, 64, 0), MP_OK);
        EXPECT_EQ(list.GetRingSize(), c.ring);
        EXPECT_EQ(list.GetElementCount(), c.ring - 1);
        EXPECT_EQ(list.GetSpareNodeCount(), c.ring - 1);
        int held = 0;
        while (Put(list, static_cast<uint8_t>(held))) ++held;
        EXPECT_EQ(held, c.ring - 1) << "count " << c.count;
        EXPECT_EQ(list.GetDataNodeCount(), c.ring - 1);
        EXPECT_EQ(list.GetSpareNodeCount(), 0);
        EXPECT_EQ(Take(list), 0);
        EXPECT_TRUE(Put(list, 99)) << "one read frees one node";
        EXPECT_FALSE(Put(list, 100));
    }
    CDataList list;
    // A node size of 0 is refused and leaves a list without nodes; its count reads 0, unlike the
    // -1 of a CDataCtrl without a ring.
    EXPECT_EQ(list.InitDataList(15, 0, 0), MP_E_PARA);
    EXPECT_EQ(list.GetSpareNode(), nullptr);
    EXPECT_EQ(list.GetDataNodeCount(), 0);
}

TEST(DataList, FramesComeOutInOrderAcrossTheWrap) {
    CDataList list;
    ASSERT_EQ(list.InitDataList(15, 64, 0), MP_OK);
    uint8_t next = 0;
    uint8_t expect = 0;
    for (int round = 0; round < 100; ++round) {
        while (Put(list, next)) ++next;
        // The first round puts in 15 frames and takes 7, leaving 8; each later round adds 7 and
        // takes 7. The 700 reads go round the 16 nodes more than 43 times, and both tags wrap at
        // 256 together.
        for (int i = 0; i < 7; ++i) EXPECT_EQ(Take(list), expect++);
    }
}

TEST(DataList, HangNodeKeepsTheLastShownFrame) {
    CDataList list;
    ASSERT_EQ(list.InitDataList(15, 64, 0), MP_OK);
    EXPECT_EQ(list.GetHangDataNode(), nullptr) << "nothing shown";
    Put(list, 1);
    Put(list, 2);
    EXPECT_EQ(Take(list), 1);
    DATA_NODE* hang = list.GetHangDataNode();
    ASSERT_NE(hang, nullptr);
    EXPECT_EQ(hang->pBuf[0], 1);
    // Frame 2 is still unread and is dropped here, while frame 1, already read, stays available as
    // the hang node until ClearHandNode.
    list.ClearBufferList();
    EXPECT_EQ(list.GetDataNodeCount(), 0);
    EXPECT_EQ(list.GetNodeData(), nullptr);
    hang = list.GetHangDataNode();
    ASSERT_NE(hang, nullptr) << "emptying keeps the hang node";
    EXPECT_EQ(hang->pBuf[0], 1);
    list.ClearHandNode();
    EXPECT_EQ(list.GetHangDataNode(), nullptr);
}

TEST(DataList, HangNodeFollowsEveryRead) {
    CDataList list;
    ASSERT_EQ(list.InitDataList(15, 64, 0), MP_OK);
    // 40 reads go round the 16 nodes two and a half times, so the hang node is also checked where
    // the ring starts over.
    for (uint8_t i = 0; i < 40; ++i) {
        ASSERT_TRUE(Put(list, i));
        EXPECT_EQ(Take(list), i);
        DATA_NODE* hang = list.GetHangDataNode();
        ASSERT_NE(hang, nullptr);
        EXPECT_EQ(hang->pBuf[0], i);
    }
}

TEST(DataList, EmptyPictureEntries) {
    {
        CDataList list;
        ASSERT_EQ(list.InitDataList(15, 64, 0), MP_OK);
        Put(list, 5);
        Put(list, 0, MP_NODE_EMPTY_PICTURE);
        EXPECT_EQ(Take(list), 5);
        Take(list);  // the empty entry
        DATA_NODE* hang = list.GetHangDataNode();
        ASSERT_NE(hang, nullptr) << "an empty entry read after a picture keeps that picture";
        EXPECT_EQ(hang->pBuf[0], 5);
    }
    {
        // A fresh list is needed, because here no picture may have been read before the empty
        // entry.
        CDataList list;
        ASSERT_EQ(list.InitDataList(15, 64, 0), MP_OK);
        Put(list, 0, MP_NODE_EMPTY_PICTURE);
        Take(list);
        EXPECT_EQ(list.GetHangDataNode(), nullptr)
            << "an empty entry read first leaves the hang node empty";
    }
}

TEST(DataList, CommitWithoutALengthOrARead) {
    CDataList list;
    ASSERT_EQ(list.InitDataList(3, 64, 0), MP_OK);
    DATA_NODE* n = list.GetSpareNode();
    ASSERT_NE(n, nullptr);
    // Getting a spare node reserves nothing: with a length of 0 CommitWrite returns 0 and no frame
    // is queued.
    n->nDataLen = 0;
    EXPECT_EQ(list.CommitWrite(), 0);
    EXPECT_EQ(list.GetDataNodeCount(), 0);
    EXPECT_EQ(list.CommitRead(), 0) << "nothing to read";
    EXPECT_EQ(list.GetDataNodeCount(), 0);
}

TEST(DataCtrl, LargerFrameGrowsOnlyItsNode) {
    CDataCtrl ctrl(6, 100);
    _WAVE_INFO_TAG w{1, 1, 8000, 16000, 2, 16, 100, 0};
    auto small = Bytes(100);
    auto big = Bytes(300, 9);
    ASSERT_EQ(ctrl.InputMainData(small.data(), 100, MP_NODE_SOUND, &w), MP_OK);
    ASSERT_EQ(ctrl.InputMainData(big.data(), 300, MP_NODE_SOUND, &w), MP_OK);
    DATA_NODE* a = ctrl.GetDataNode();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->nBufCap, 100u);
    EXPECT_EQ(a->nDataLen, 100u);
    EXPECT_EQ(a->para.sound.nPcmLength, 100u);
    ctrl.CommitRead();
    DATA_NODE* b = ctrl.GetDataNode();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->nBufCap, 300u);
    EXPECT_EQ(std::memcmp(b->pBuf, big.data(), 300), 0);
    EXPECT_EQ(ctrl.InputMainData(small.data(), 0, MP_NODE_SOUND, &w), MP_E_PARA);
    // The first frame has been released and the 300-byte one is still held, so five more bring the
    // ring to its six frames and the next is refused.
    for (int i = 0; i < 5; ++i) (void)ctrl.InputMainData(small.data(), 100, MP_NODE_SOUND, &w);
    EXPECT_EQ(ctrl.InputMainData(small.data(), 100, MP_NODE_SOUND, &w), MP_E_BUFFULL);
    EXPECT_EQ(ctrl.GetElementCount(), 6);
}

TEST(DataCtrl, ConstructionMakesTheRing) {
    CDataCtrl ctrl(15, 64);
    EXPECT_EQ(ctrl.GetDataNodeCount(), 0);
    EXPECT_EQ(ctrl.GetSpareNodeCount(), 15);
    EXPECT_EQ(ctrl.GetElementCount(), 15);
    DATA_NODE* n = ctrl.GetSpareNode();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->nBufCap, 64u) << "nodes made with the given buffer size";
}

TEST(DataCtrl, WithoutARingTheCountsAreMinusOne) {
    CDataCtrl ctrl(15, 0);  // a buffer size of 0 makes no ring
    EXPECT_EQ(ctrl.GetDataNodeCount(), -1);
    EXPECT_EQ(ctrl.GetSpareNodeCount(), -1);
    EXPECT_EQ(ctrl.GetElementCount(), -1);
    EXPECT_EQ(ctrl.GetDataNode(), nullptr);
    EXPECT_EQ(ctrl.GetSpareNode(), nullptr);
    EXPECT_EQ(ctrl.CommitRead(), 0);
    // The first frame makes the ring with its own length as the buffer size.
    const auto frame = Bytes(48);
    // The count of 15 given at construction still applies: one node now holds the frame and 14 are
    // spare. A null sound description is accepted.
    ASSERT_EQ(ctrl.InputMainData(frame.data(), 48, MP_NODE_SOUND, nullptr), MP_OK);
    EXPECT_EQ(ctrl.GetDataNodeCount(), 1);
    EXPECT_EQ(ctrl.GetSpareNodeCount(), 14);
    DATA_NODE* n = ctrl.GetDataNode();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->nBufCap, 48u);
}

// A picture's copy into a queue node: every byte of every length, below and
// above the size from which it goes past the cache, from and to addresses
// off every alignment, and nothing written beyond it.
TEST(PictureCopy, EveryByteAtEveryLengthAndAlignment) {
    // The lengths lie on both sides of 64 and of 65536, and 65536 + 63 leaves 63 bytes after the
    // last whole 64.
    const uint32_t lengths[] = {0, 1, 15, 63, 64, 65, 65535, 65536, 65537, 65536 + 63, 608256};
    for (uint32_t length : lengths) {
        for (uint32_t from = 0; from < 16; from += 5) {
            for (uint32_t to = 0; to < 16; to += 3) {
                SCOPED_TRACE(std::to_string(length) + " bytes, offsets " + std::to_string(from) +
                             " and " + std::to_string(to));
                const std::vector<uint8_t> src = Bytes(length + from, static_cast<uint8_t>(to));
                // The copy lands between guard bytes of 0xEE: `to` of them in front and one
                // behind. With length 0 there is nothing to compare, but the guards must still be
                // untouched.
                std::vector<uint8_t> dst(length + to + 1, 0xEE);
                CopyPastCache(dst.data() + to, src.data() + from, length);
                ASSERT_TRUE(std::equal(src.begin() + from, src.end(), dst.begin() + to));
                ASSERT_EQ(dst.back(), 0xEE);
                for (uint32_t i = 0; i < to; ++i) ASSERT_EQ(dst[i], 0xEE);
            }
        }
    }
}

}  // namespace
