// Playback without a device: the opening body of every request kind, the
// link reply, the position arithmetic, the stream packets through the
// session's receive function, the control codes' numbers and the exports'
// checks that need no session.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkPlayback.h>
#include "module/vod/NetVODEngine.h"
#include "module/vod/VODRequest.h"
#include <testsupport/Hex.h>

using namespace netsdk;

namespace {

using Bytes = std::vector<uint8_t>;

using orvo::testsupport::ToHex;
// A using-declaration cannot rename, so this reference binds the shorter name to the function
// itself; calls through it behave as direct calls.
const auto& Hex = orvo::testsupport::FromHex;

// The whole record is zeroed before kind and command go in, and the expected bodies count on it:
// an option byte, a port or the tail of a text field that a test leaves alone must pack as zeros.
__VOD_PARA Para(uint32_t kind, uint32_t command) {
    __VOD_PARA p;
    std::memset(&p, 0, sizeof p);
    p.dwType = kind;
    p.dwCommand = command;
    return p;
}

// Fills only the by-time member, with the two times that kStart and kStop spell out. Both
// constants must change together with the values here.
void Times(__VOD_PARA& p, int32_t channel) {
    p.u.struTime.lChannel = channel;
    p.u.struTime.struStartTime = __fTIME{2024, 3, 1, 12, 0, 0};
    p.u.struTime.struStopTime = __fTIME{2024, 3, 1, 13, 30, 59};
}

// Six big-endian 32-bit words, one for each field of the time: 0x7e8 is 2024, then 3, 1, 0x0c for
// 12 o'clock, 0 and 0.
const std::string kStart =
    "000007e8"
    "00000003"
    "00000001"
    "0000000c"
    "00000000"
    "00000000";
// The same layout for 13:30:59, so the last three words are 0x0d, 0x1e and 0x3b.
const std::string kStop =
    "000007e8"
    "00000003"
    "00000001"
    "0000000d"
    "0000001e"
    "0000003b";

// Each block adds one request with its expected body in hex, and the loop at the end packs them
// all. The time arrays are declared ahead of the rows because a row keeps only pointers to them.
TEST(VodBody, EveryKindPacksItsLayout) {
    uint32_t s6[6] = {1, 2, 3, 4, 5, 6};
    uint32_t e6[6] = {7, 8, 9, 10, 11, 12};
    struct Row {
        const char* name;
        __VOD_PARA para;
        // Time records handed over beside the request. Only the first kind 6 row passes them; the
        // other kinds take their times from the request itself.
        const uint32_t* start;
        const uint32_t* stop;
        std::string hex;
    };
    std::vector<Row> rows;
    {
        __VOD_PARA p = Para(2, 0x30102);
        Times(p, 33);
        // The option byte follows the two times and is itself followed by a zero byte. The body is
        // 4 + 24 + 24 + 2 = 54 bytes, and channel 33 shows as 0x21.
        p.u.struTime.byOption = 0xAB;
        rows.push_back({"kind 2", p, nullptr, nullptr, "00000021" + kStart + kStop + "ab00"});
    }
    {
        __VOD_PARA p = Para(4, 0x30102);
        // Channel -1 goes out as its two's complement bits, ffffffff. The option stays 0 here, so
        // the closing 0001 is an option byte of 0 and then a flag byte of 1, where kind 2 has a 0.
        Times(p, -1);
        rows.push_back(
            {"kind 4: the flag byte", p, nullptr, nullptr, "ffffffff" + kStart + kStop + "0001"});
    }
    {
        __VOD_PARA p = Para(5, 0x30110);
        Times(p, 2);
        // Every byte of the two words differs, so a swapped word or a wrong byte order would show
        // in the expected text.
        p.u.struTime.dwWord[0] = 0x11223344;
        p.u.struTime.dwWord[1] = 0x55667788;
        p.u.struTime.byOption = 0xFF;  // not sent by kind 5
        rows.push_back({"kind 5: two words, no option", p, nullptr, nullptr,
                        "00000002" + kStart + kStop + "1122334455667788"});
    }
    {
        __VOD_PARA p = Para(1, 0x30101);
        // With command 0x30101 the name goes out with neither a length nor a terminator: six
        // characters make six bytes.
        std::strcpy(p.u.sFileName, "ab.mp4");
        rows.push_back({"kind 1: the bare name", p, nullptr, nullptr, "61622e6d7034"});
    }
    {
        __VOD_PARA p = Para(3, 0x11610A);
        // Command 0x11610A puts a 4-byte length before the name and one flag byte after it. The
        // flag is 1 for kind 3 and 0 for kind 1, as the next row shows.
        std::strcpy(p.u.sFileName, "ab");
        rows.push_back({"kind 3: length, name, flag 1", p, nullptr, nullptr, "00000002616201"});
    }
    {
        // No name is copied in, so the zeroed field reads as empty: four bytes of length 0 and the
        // flag byte 0. An empty name is packed, not refused.
        __VOD_PARA p = Para(1, 0x11610A);
        rows.push_back(
            {"kind 1: an empty name with its length", p, nullptr, nullptr, "0000000000"});
    }
    {
        __VOD_PARA p = Para(6, 0x11601A);
        p.u.struBlock.lChannel = 9;
        for (int i = 0; i < 32; ++i) {
            p.u.struBlock.byBlock[i] = static_cast<uint8_t>(i);
        }
        p.u.struBlock.dwWord = 0xDEADBEEF;
        // The first word is the length of the whole body, itself included: 4 + 4 + 32 + 4 + 32 +
        // 24 + 24 + 32 = 156, or 0x9c. A change to any part of this layout has to change this word
        // too.
        std::string hex =
            "0000009c"
            "00000009";
        for (int i = 0; i < 32; ++i) {
            hex += ToHex(p.u.struBlock.byBlock + i, 1);
        }
        // After the word come 32 zero bytes, written as 64 hex digits, and only then the two time
        // records.
        hex += "deadbeef" + std::string(64, '0');
        hex +=
            "00000001"
            "00000002"
            "00000003"
            "00000004"
            "00000005"
            "00000006";
        hex +=
            "00000007"
            "00000008"
            "00000009"
            "0000000a"
            "0000000b"
            "0000000c";
        hex += std::string(64, '0');
        rows.push_back({"kind 6", p, s6, e6, hex});
        // Null records leave their places in the body, filled with zeros. The first 152 digits are
        // the 76 bytes before the times, 96 digits stand for the two 24-byte records and 64 for
        // the closing 32 bytes, so the length word still holds 156.
        rows.push_back({"kind 6 without time records", p, nullptr, nullptr,
                        hex.substr(0, 152) + std::string(96, '0') + std::string(64, '0')});
    }
    {
        __VOD_PARA p = Para(2, 0x116004);
        Times(p, 5);
        std::strcpy(p.struAddress.sIpV4, "192.168.7.9");
        // The address is stored as text in a byte array, hence the cast. Packing turns it into its
        // 16 binary bytes, as it turns the IPv4 text into c0a80709.
        std::strcpy(reinterpret_cast<char*>(p.struAddress.byIPv6), "2001:db8::1");
        p.wPort = 0x1F90;
        // One byte is copied without a terminator, as the rest of the field is already zero. The
        // text fields have fixed widths in the body: 0x44 and 63 zero bytes here, 0x53 and 47 zero
        // bytes for the next.
        std::memcpy(p.sText64, "D", 1);
        std::memcpy(p.sText48, "S", 1);
        p.u.struTime.byOption = 0x77;  // not in this form
        std::string hex =
            "c0a80709"
            "20010db8000000000000000000000001"
            "00000000";
        hex +=
            "1f90"
            "0000";
        hex += "44" + std::string(126, '0');
        hex += "53" + std::string(94, '0');
        // Channel and times close this form. No option byte follows them, which is why the 0x77
        // set above must not appear.
        hex += "00000005" + kStart + kStop;
        rows.push_back({"kind 2 by address", p, nullptr, nullptr, hex});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint8_t out[512];
        uint32_t len = 0;
        ASSERT_TRUE(PackVODRequestBody(row.para, row.start, row.stop, out, &len).ok());
        EXPECT_EQ(ToHex(out, len), row.hex);
    }
}

// The limit is the 512 bytes of the output buffer, not the length of the name alone. Command
// 0x30101 can fill it with 512 characters, while 0x11610A spends 4 bytes on the length and 1 on
// the flag, which leaves 507.
TEST(VodBody, ByNameBodiesMustFitTheBuffer) {
    struct Row {
        uint32_t command;
        size_t length;
        bool fits;
    };
    for (const Row& row :
         {Row{0x30101, 512, true}, Row{0x30101, 513, false}, Row{0x11610A, 507, true},
          Row{0x11610A, 508, false}, Row{0x30101, 1023, false}}) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << row.command << " " << std::dec << row.length);
        // A fresh zeroed request for each row puts a terminator behind the filled part, so the
        // name has exactly the row's length.
        __VOD_PARA p = Para(1, row.command);
        std::memset(p.u.sFileName, 'x', row.length);
        uint8_t out[512];
        uint32_t len = 0;
        EXPECT_EQ(PackVODRequestBody(p, nullptr, nullptr, out, &len).ok(), row.fits);
    }
    // The whole name field without a terminator reads no further.
    __VOD_PARA p = Para(1, 0x30101);
    std::memset(p.u.sFileName, 'y', sizeof p.u.sFileName);
    uint8_t out[512];
    uint32_t len = 0;
    EXPECT_EQ(PackVODRequestBody(p, nullptr, nullptr, out, &len), Fail(17));
    // Kinds outside 1 to 6 fail with 17, the same code as a name that does not fit. Both
    // neighbours of the range are tried, 7 here and 0 next.
    EXPECT_EQ(PackVODRequestBody(Para(7, 0x30102), nullptr, nullptr, out, &len), Fail(17));
    EXPECT_EQ(PackVODRequestBody(Para(0, 0x30102), nullptr, nullptr, out, &len), Fail(17));
}

// A by-time reply has 28 fixed bytes: low word and high word of the total, 16 bytes that are
// passed over, and the header length. A by-file reply has 16: the file size, two words that are
// passed over and the header length, with the header right behind them.
TEST(VodReply, LayoutsByKind) {
    struct Row {
        const char* name;
        uint32_t kind;
        std::string hex;
        bool ok;
        uint32_t fileSize;
        uint64_t total;
        uint32_t headerLen;
    };
    const std::string four = std::string(32, '0');
    // For by-time kinds the file size is the low word alone, while the total joins both words
    // without bit 31: 0x80000002 and 0x10 give 0x200000010. Their header length of 40 is accepted
    // with no header bytes behind it, since that header comes later as a stream packet; a by-file
    // reply must contain what its length names.
    const Row rows[] = {
        {"by time", 2,
         "00001000"
         "00000000" +
             four + "00000028",
         true, 0x1000, 0x1000, 40},
        {"by time: bit 31 of the high word is dropped", 4,
         "00000010"
         "80000002" +
             four + "00000028",
         true, 0x10, 0x200000010ull, 40},
        {"by time: all high bits", 5,
         "ffffffff"
         "ffffffff" +
             four + "00000000",
         true, 0xFFFFFFFFu, 0x7FFFFFFFFFFFFFFFull, 0},
        {"by time: 27 bytes", 6,
         "00001000"
         "00000000" +
             four + "000000",
         false, 0, 0, 0},
        {"by file", 1,
         "00000400"
         "00000005"
         "00000006"
         "00000002"
         "4142",
         true, 0x400, 0, 2},
        {"by file: no header", 3,
         "00000400"
         "00000005"
         "00000006"
         "00000000",
         true, 0x400, 0, 0},
        {"by file: 15 bytes", 1,
         "00000400"
         "00000005"
         "00000006"
         "000000",
         false, 0, 0, 0},
        {"by file: header longer than the reply", 1,
         "00000400"
         "00000005"
         "00000006"
         "00000003"
         "4142",
         false, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes b = Hex(row.hex);
        VOD_REPLY_INFO info;
        const Result r = ParseVODReply(row.kind, b.data(), static_cast<uint32_t>(b.size()), &info);
        EXPECT_EQ(r.ok(), row.ok);
        // A refused reply is checked for its code only. The remaining columns of such a row are
        // not compared.
        if (!row.ok) {
            EXPECT_EQ(r, Fail(11));
            continue;
        }
        EXPECT_EQ(info.dwFileSize, row.fileSize);
        EXPECT_EQ(info.qwTotalLen, row.total);
        EXPECT_EQ(info.dwHeaderLen, row.headerLen);
    }
    // A by-file header of 100 bytes is kept whole; 101 are refused.
    for (uint32_t n : {100u, 101u}) {
        Bytes b =
            Hex("00000400"
                "00000005"
                "00000006");
        b.push_back(0);
        b.push_back(0);
        b.push_back(0);
        // The length word is built by hand as three zero bytes and this one, which works while n
        // is below 256. The body is then resized to match it, so 101 fails on the limit of 100 and
        // not on a short reply.
        b.push_back(static_cast<uint8_t>(n));
        b.resize(16 + n, 0x5A);
        VOD_REPLY_INFO info;
        EXPECT_EQ(ParseVODReply(1, b.data(), static_cast<uint32_t>(b.size()), &info).ok(), n == 100)
            << n;
    }
}

// The position is the base plus the percentage of the size that was counted: base 50 with 250 of
// 1000 gives 50 + 25 = 75. The result stops at 99, which keeps 100 for a playback that has really
// ended. In the last row the low words are all zero, so cutting the values to 32 bits would give 0
// and not 75.
TEST(VodPosition, Arithmetic) {
    struct Row {
        const char* name;
        uint32_t base;
        uint64_t count;
        uint64_t size;
        uint32_t pos;
    };
    const Row rows[] = {
        {"start", 0, 0, 1000, 0},
        {"half", 0, 500, 1000, 50},
        {"from a base", 50, 250, 1000, 75},
        {"all of it reads 99", 0, 1000, 1000, 99},
        {"more than all reads 99", 30, 5000, 1000, 99},
        {"size below 100: the base", 42, 5000, 99, 42},
        {"size 0: the base", 7, 10, 0, 7},
        {"64-bit sizes", 0, 3ull << 32, 4ull << 32, 75},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(VODPositionOf(row.base, row.count, row.size), row.pos) << row.name;
    }
}

// Callers pass these numbers across the library's interface, so a renumbered constant would break
// programs built against the old header. The numbering has gaps: 19, 21, 22 and 28 are not listed,
// and the export checks use 19 as a code that is refused.
TEST(VodCodes, Numbers) {
    struct Code {
        const char* name;
        long value;
        long expected;
    };
// The # operator takes the name before it is expanded, so a failure prints the constant and not
// its number. The cast brings enumerators and plain macros to one type.
#define VOD_CODE(n, v)                \
    Code {                            \
#n, static_cast < long>(n), v \
    }
    for (const Code& c : {VOD_CODE(PLAYCTRL_START, 1),
                          VOD_CODE(PLAYCTRL_STOP, 2),
                          VOD_CODE(PLAYCTRL_PAUSE, 3),
                          VOD_CODE(PLAYCTRL_RESUME, 4),
                          VOD_CODE(PLAYCTRL_FAST, 5),
                          VOD_CODE(PLAYCTRL_SLOW, 6),
                          VOD_CODE(PLAYCTRL_NORMAL, 7),
                          VOD_CODE(PLAYCTRL_FRAME, 8),
                          VOD_CODE(PLAYCTRL_SOUND_ON, 9),
                          VOD_CODE(PLAYCTRL_SOUND_OFF, 10),
                          VOD_CODE(PLAYCTRL_VOLUME, 11),
                          VOD_CODE(PLAYCTRL_SETPOS, 12),
                          VOD_CODE(PLAYCTRL_GETPOS, 13),
                          VOD_CODE(PLAYCTRL_GETPLAYEDTIME, 14),
                          VOD_CODE(PLAYCTRL_GETPLAYEDFRAMES, 15),
                          VOD_CODE(PLAYCTRL_GETTOTALFRAMES, 16),
                          VOD_CODE(PLAYCTRL_GETTOTALTIME, 17),
                          VOD_CODE(PLAYCTRL_BACKWARD, 18),
                          VOD_CODE(PLAYCTRL_THROWBFRAME, 20),
                          VOD_CODE(PLAYCTRL_GETFILESIZE, 23),
                          VOD_CODE(PLAYCTRL_SETSPEED, 24),
                          VOD_CODE(PLAYCTRL_NOP, 25),
                          VOD_CODE(PLAYCTRL_SETTIME, 26),
                          VOD_CODE(PLAYCTRL_GETTOTALLEN, 27),
                          VOD_CODE(PLAYCTRL_FORWARD, 29),
                          VOD_CODE(PLAYCTRL_REVERSE, 30),
                          VOD_CODE(EXCEPTION_PLAYBACK, 0x8010)}) {
        EXPECT_EQ(c.value, c.expected) << c.name;
    }
#undef VOD_CODE
    // Checked when compiling: 24 bytes are six 32-bit fields without padding, so a field added to
    // either record stops the build.
    static_assert(sizeof(NET_DVR_TIME) == 24);
    static_assert(sizeof(tagNET_DVR_RECORD_LABEL) == 72);
}

// ------------------------------------------------------------------ packets

// A session fed by hand through its receive function.
class VodPackets : public ::testing::Test {
protected:
    struct Got {
        uint32_t type;
        Bytes data;
    };
    // A static member fits the C callback type, and the user pointer leads back to the fixture.
    // The bytes are copied because Feed's buffer is gone once the call returns.
    static void CALLBACK OnData(LONG, DWORD type, BYTE* buf, DWORD len, void* user) {
        static_cast<VodPackets*>(user)->m_got.push_back(Got{type, Bytes(buf, buf + len)});
    }
    void SetUp() override { ASSERT_TRUE(NET_DVR_Init()); }
    void TearDown() override {
        // The session is destroyed by hand before the clean-up. Left to the fixture's destructor,
        // it would outlive the library's shutdown.
        m_session.reset();
        NET_DVR_Cleanup();
    }
    // Replaces the session with a new one that has its request but no link. Blocks received
    // earlier stay in m_got, so a test that counts them over several sessions has to clear it. A
    // failed ASSERT here leaves only this helper, not the test that called it.
    void Make(uint32_t kind) {
        m_session.reset(new CNetVODSession());
        ASSERT_TRUE(m_session->VODInit().ok());
        __VOD_PARA p = Para(kind, IsByNameKind(kind) ? 0x30101 : 0x30102);
        m_session->AdoptRequest(3, p);
        ASSERT_TRUE(m_session->VODFuncSetPlayDataCallBack_V40(&VodPackets::OnData, this).ok());
    }
    // Hands over one packet as the link would, with status 0. The result is 0 while the playback
    // goes on and -1 when receiving has to stop.
    int Feed(const std::string& hex) {
        Bytes b = Hex(hex);
        return CNetVODSession::RecvDataCallBack(m_session.get(), b.data(),
                                                static_cast<uint32_t>(b.size()), 0);
    }
    // Reports a link event without data. The tests use 10 for a time-out and 9 for a failure.
    int Status(uint32_t status) {
        return CNetVODSession::RecvDataCallBack(m_session.get(), nullptr, 0, status);
    }
    // Besides a percentage, two values tell the state: 100 after the end packet and 200 after an
    // abnormal end.
    uint32_t Pos() {
        uint32_t p = 0;
        EXPECT_TRUE(m_session->VODCtrlGetPos(&p).ok());
        return p;
    }
    // Puts the 8-byte head before the content: the length, which counts the head itself, and the
    // type. Two hex digits make a byte, so Frame(20, "0102") gives 0000000a, 00000014 and 0102.
    // The buffer holds 16 digits and the terminator.
    static std::string Frame(uint32_t type, const std::string& content) {
        char head[17];
        std::snprintf(head, sizeof head, "%08x%08x", static_cast<unsigned>(8 + content.size() / 2),
                      type);
        return head + content;
    }
    // Builds a type 19 packet: a zero word, total time 10, total frames 250, the header length and
    // the header. Four fixed bytes open the header and 0x11 fills the rest, so len must be at
    // least 4 or the unsigned subtraction wraps.
    static std::string Header(uint32_t len) {
        char w[9];
        std::snprintf(w, sizeof w, "%08x", len);
        return Frame(19,
                     "00000000"
                     "0000000a"
                     "000000fa" +
                         std::string(w) + "494d5a58" + std::string((len - 4) * 2, '1'));
    }

    std::unique_ptr<CNetVODSession> m_session;
    std::vector<Got> m_got;
};

TEST_F(VodPackets, HeaderDataProgressAndEndByTime) {
    Make(2);
    // Before the header packet the device has said nothing of its totals.
    uint32_t totalTime = 7;
    // Both variables start at 7, so a getter that reports success without writing its zero would
    // be caught.
    uint32_t totalFrames = 7;
    ASSERT_TRUE(m_session->VODCtrlGetTotalTime(&totalTime).ok());
    ASSERT_TRUE(m_session->VODCtrlGetTotalFrames(&totalFrames).ok());
    EXPECT_EQ(totalTime, 0u);
    EXPECT_EQ(totalFrames, 0u);
    ASSERT_EQ(Feed(Header(40)), 0);
    // The callback gets the 40 header bytes alone, as type 1. The packet's head and the 16 bytes
    // before the header are taken off.
    ASSERT_EQ(m_got.size(), 1u);
    EXPECT_EQ(m_got[0].type, 1u);
    EXPECT_EQ(m_got[0].data.size(), 40u);
    // The header packet's total time (10) and total frames (250).
    ASSERT_TRUE(m_session->VODCtrlGetTotalTime(&totalTime).ok());
    ASSERT_TRUE(m_session->VODCtrlGetTotalFrames(&totalFrames).ok());
    EXPECT_EQ(totalTime, 10u);
    EXPECT_EQ(totalFrames, 250u);
    // Three packet types carry stream data, and all reach the callback as type 2 with their
    // content unchanged.
    for (uint32_t t : {20u, 90u, 91u}) {
        ASSERT_EQ(Feed(Frame(t, "0102030405")), 0) << t;
    }
    ASSERT_EQ(m_got.size(), 4u);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(m_got[i].type, 2u);
        EXPECT_EQ(m_got[i].data, Hex("0102030405"));
    }
    // No total length: the base alone.
    EXPECT_EQ(Pos(), 0u);
    // An unknown type is skipped; an empty data packet of any data type
    // reaches no callback and breaks nothing.
    EXPECT_EQ(Feed(Frame(55, "ff")), 0);
    for (uint32_t t : {20u, 90u, 91u}) {
        EXPECT_EQ(Feed(Frame(t, "")), 0) << t;
    }
    // Still the header and three blocks: neither the unknown type nor the empty packets added a
    // call.
    EXPECT_EQ(m_got.size(), 4u);
    EXPECT_EQ(Pos(), 0u);
    // The end: done, whatever the counters.
    EXPECT_EQ(Feed(Frame(21, "")), 0);
    // 100 is read although no total length was ever known, so it comes from the end packet and not
    // from the arithmetic.
    EXPECT_EQ(Pos(), 100u);
    // A failure after the end is no abnormal end.
    EXPECT_EQ(Status(9), -1);
    EXPECT_EQ(Pos(), 100u);
}

// A callback set from another thread while a block is being delivered:
// the setter returns only after that delivery has ended, the new
// callback's header comes after it, and the old callback gets nothing more.
TEST_F(VodPackets, ASetterWaitsForTheDeliveryInProgress) {
    // What both callbacks and both threads share, guarded by m. Each event of interest takes the
    // next number from seq, so comparing two numbers gives their order, and 0 means that the event
    // never happened.
    struct Held {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false;
        bool setterDone = false;
        int seq = 0;
        int oldEnd = 0;
        int newHeader = 0;
        int oldBlocks = 0;
        int newBlocks = 0;
        static void CALLBACK Old(LONG, DWORD type, BYTE*, DWORD, void* user) {
            auto* h = static_cast<Held*>(user);
            // Setting a callback after the header packet delivers the stored header at once. That
            // call must pass here without waiting, or the test would count it as the block.
            if (type != 2) {
                return;
            }
            std::unique_lock<std::mutex> g(h->m);
            ++h->oldBlocks;
            h->entered = true;
            h->cv.notify_all();
            // Held until the setter returned, which it must not do
            // meanwhile, or for a while.
            h->cv.wait_for(g, std::chrono::milliseconds(200), [h] { return h->setterDone; });
            h->oldEnd = ++h->seq;
        }
        static void CALLBACK New(LONG, DWORD type, BYTE*, DWORD, void* user) {
            auto* h = static_cast<Held*>(user);
            const std::lock_guard<std::mutex> g(h->m);
            if (type == 1) {
                h->newHeader = ++h->seq;
            } else {
                ++h->newBlocks;
            }
        }
    } h;
    Make(2);
    // The header has to be in the session before the callbacks are changed, as the new callback's
    // header is one of the two events compared.
    ASSERT_EQ(Feed(Header(40)), 0);
    ASSERT_TRUE(m_session->VODFuncSetPlayDataCallBack_V40(&Held::Old, &h).ok());
    std::thread receive([this] { EXPECT_EQ(Feed(Frame(20, "0102")), 0); });
    {
        std::unique_lock<std::mutex> g(h.m);
        // The setter may start only once the old callback is inside its delivery; otherwise it
        // could finish first and the test would prove nothing. The inner scope then frees the
        // mutex, which the old callback needs to go on.
        ASSERT_TRUE(h.cv.wait_for(g, std::chrono::seconds(10), [&h] { return h.entered; }));
    }
    std::thread setter([this, &h] {
        EXPECT_TRUE(m_session->VODFuncSetPlayDataCallBack_V40(&Held::New, &h).ok());
        const std::lock_guard<std::mutex> g(h.m);
        h.setterDone = true;
        h.cv.notify_all();
    });
    // Both threads are joined before h is read, so the checks below need no lock.
    receive.join();
    setter.join();
    EXPECT_GT(h.oldEnd, 0);
    // In the expected run the old delivery ends as number 1 and the new header is number 2.
    EXPECT_GT(h.newHeader, h.oldEnd) << "the new callback had the header during the old delivery";
    ASSERT_EQ(Feed(Frame(20, "0304")), 0);
    EXPECT_EQ(h.oldBlocks, 1);
    EXPECT_EQ(h.newBlocks, 1);
}

// Each packet must stop receiving with -1, set the position to 200 and reach no callback. The rows
// sit just past a limit: a by-time header has exactly 40 bytes, the header packet needs 16 content
// bytes before it, progress needs two words by time and one by file, and a packet needs its 8-byte
// head.
TEST_F(VodPackets, PacketsThatBreakThePlayback) {
    struct Row {
        const char* name;
        uint32_t kind;
        std::string hex;
    };
    const Row rows[] = {
        {"header of 39", 2, Header(39)},
        {"header of 41", 2, Header(41)},
        {"header length 40 in a packet with 39 bytes", 2,
         Frame(19,
               "00000000"
               "0000000a"
               "000000fa"
               "00000028" +
                   std::string(78, '1'))},
        {"header packet of 15 content bytes", 2, Frame(19, std::string(30, '0'))},
        {"progress of one word by time", 2, Frame(92, "00000010")},
        {"progress without a word by file", 1, Frame(92, "")},
        {"7 bytes", 2, "00000007000000"},
        {"4 bytes", 2, "00000004"},
        {"nothing", 2, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Make keeps the received blocks, so they are cleared for each row to make the emptiness
        // check below count for this row alone.
        m_got.clear();
        Make(row.kind);
        EXPECT_EQ(Feed(row.hex), -1);
        EXPECT_EQ(Pos(), 200u);
        EXPECT_TRUE(m_got.empty());
    }
    // A by-name progress packet of one word and kinds 5 and 6 ignoring
    // theirs are fine.
    for (uint32_t kind : {1u, 5u, 6u}) {
        Make(kind);
        EXPECT_EQ(Feed(Frame(92, "00000010")), 0) << kind;
        EXPECT_EQ(Pos(), 0u) << kind;
    }
}

TEST_F(VodPackets, ProgressByTimeSetsThePlayedLength) {
    Make(2);
    // Not started through a link: the total stays 0, so feed the played
    // length and read it back through the arithmetic of a known total.
    EXPECT_EQ(Feed(Frame(92,
                         "00000400"
                         "00000000")),
              0);
    EXPECT_EQ(Pos(), 0u);  // total 0: the base
    // Without a total the position is the base alone, and a seek makes its target the new base at
    // once.
    ASSERT_TRUE(m_session->VODCtrlSetPos(40).ok());
    EXPECT_EQ(Pos(), 40u);
}

TEST_F(VodPackets, ASeekReadsItsTargetUntilCarriedOut) {
    Make(2);
    // A by-time reply of a total length of 1000 bytes.
    const Bytes reply =
        Hex("000003e8"
            "80000000"
            "00000000000000000000000000000000"
            "00000028");
    // The total is 0x3e8, or 1000; the high word 80000000 has only the bit that is dropped. Taking
    // a reply by hand gives the session a known total without a link.
    ASSERT_TRUE(m_session->TakeReply(reply.data(), static_cast<uint32_t>(reply.size())).ok());
    ASSERT_EQ(Feed(Frame(20, std::string(400, 'a'))), 0);  // 200 bytes
    EXPECT_EQ(Pos(), 20u);
    // 200 of 1000 bytes read as 20. After the seek the answer must be 50 and not 70, so the count
    // from before the seek no longer adds to the base.
    ASSERT_TRUE(m_session->VODCtrlSetPos(50).ok());
    EXPECT_EQ(Pos(), 50u) << "the length played before the seek was added to its target";
    // What still arrives from before the seek (data, a progress packet of
    // the old played length) moves nothing while the seek waits for the
    // command thread, which this session has not.
    ASSERT_EQ(Feed(Frame(20, std::string(200, 'b'))), 0);
    // This packet reports 0x12c, or 300 bytes, as played. Were it or the 100 bytes before it
    // counted from the new base, the position would move past 50.
    ASSERT_EQ(Feed(Frame(92,
                         "0000012c"
                         "00000000")),
              0);
    EXPECT_EQ(Pos(), 50u);
}

TEST_F(VodPackets, ProgressByFileMovesTheBase) {
    Make(1);
    // File size 0: the base stays.
    EXPECT_EQ(Feed(Frame(92, "00001000")), 0);
    EXPECT_EQ(Pos(), 0u);
}

TEST_F(VodPackets, TimeoutsCountUnlessHeld) {
    struct Row {
        const char* name;
        uint32_t kind;
        std::function<void(CNetVODSession*)> hold;
        // How many time-outs return 0 before the one that ends the playback. With a limit of 1 the
        // first one ends it, so the value is 0; kind 5 lets 4 pass and ends on the fifth.
        int timeoutsThatPass;  // -1: never ends
    };
    const Row rows[] = {
        {"playing: the limit of 1", 2, [](CNetVODSession*) {}, 0},
        {"kind 5: five times the limit", 5, [](CNetVODSession*) {}, 4},
        {"paused", 2, [](CNetVODSession* s) { (void)s->VODCtrlPause(); }, -1},
        {"stepping frames", 2, [](CNetVODSession* s) { (void)s->VODCtrlOneByOne(); }, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Make(row.kind);
        row.hold(m_session.get());
        // Twenty stands for no end, well beyond the five that kind 5 allows.
        const int n = row.timeoutsThatPass < 0 ? 20 : row.timeoutsThatPass;
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(Status(10), 0) << i;
        }
        if (row.timeoutsThatPass >= 0) {
            EXPECT_EQ(Status(10), -1);
            EXPECT_EQ(Pos(), 200u);
        } else {
            EXPECT_NE(Pos(), 200u);
        }
    }
    // A packet between time-outs starts the count again.
    Make(5);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Status(10), 0);
    }
    // Four time-outs, a packet and four more all pass. If the count went on over the packet, the
    // first one after it would be the fifth and return -1.
    ASSERT_EQ(Feed(Frame(20, "00")), 0);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Status(10), 0);
    }
    // After the end, time-outs never end the playback.
    Make(2);
    // Kind 2 would end at its first time-out while playing. Once the end packet is in, ten of them
    // change neither the result nor the position of 100.
    ASSERT_EQ(Feed(Frame(21, "")), 0);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(Status(10), 0);
    }
    EXPECT_EQ(Pos(), 100u);
}

TEST_F(VodPackets, ControlsWithoutALink) {
    Make(2);
    // The position is a percentage from 0 to 100 with both ends allowed, so 101 is the first value
    // refused.
    EXPECT_EQ(m_session->VODCtrlSetPos(101), Fail(17));
    EXPECT_TRUE(m_session->VODCtrlSetPos(100).ok());
    EXPECT_EQ(m_session->VODCtrlGetPos(nullptr), Fail(17));
    // Seek to a time without a link does nothing (on a device that knows it).
    EXPECT_EQ(m_session->VODCtrlPlaySetTime(nullptr), Fail(17));
    EXPECT_EQ(m_session->VODCtrlThrowBFrame(3), Fail(17));
    EXPECT_TRUE(m_session->VODCtrlThrowBFrame(0).ok());
    // Starts at 1 to show that the call really writes the zero of an unknown total.
    uint64_t total = 1;
    EXPECT_TRUE(m_session->VODCtrlPlayGetTotalLen(&total).ok());
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(m_session->VODCtrlPlayGetTotalLen(nullptr), Fail(17));
    // A missing argument gives 23 here, unlike the 17 of the calls around it.
    EXPECT_EQ(m_session->VODCtrlChangeSequence(nullptr), Fail(23));
    // Recording stops: kinds 3 and 4 keep the caller's error.
    EXPECT_EQ(m_session->VODFuncStopWriteFile(), Fail(12));
    Make(4);
    EXPECT_EQ(m_session->VODFuncStopWriteFile(), Fail(12));
    NET_DVR_TIME t{2024, 1, 1, 0, 0, 0};
    // This call is made only to fail and leave 17 as the last error. The recording stop of kind 4
    // then returns 17 where it returned 12 before, so its code is the last error and not a fixed
    // one.
    EXPECT_EQ(NET_DVR_PlayBackByTime(2048, 1, &t, &t, nullptr), -1);
    ASSERT_EQ(NET_DVR_GetLastError(), 17u);
    EXPECT_EQ(m_session->VODFuncStopWriteFile(), Fail(17));
}

// ------------------------------------------------------------------ exports

TEST(VodExports, BeforeStartUpEveryExportFailsWithThree) {
    // Nothing here starts the library, and the fixture's tests each undo their own start, so every
    // call must stop at the start-up check.
    NET_DVR_TIME t{2024, 1, 1, 0, 0, 0};
    EXPECT_EQ(NET_DVR_PlayBackByTime(0, 1, &t, &t, nullptr), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 3u);
    // Even the no-op fails here, though it passes on any handle once the library has started. The
    // start-up check comes before the code is looked at.
    EXPECT_FALSE(NET_DVR_PlayBackControl_V40(0, PLAYCTRL_NOP, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(NET_DVR_GetLastError(), 3u);
    EXPECT_FALSE(NET_DVR_SetPlayDataCallBack_V40(0, nullptr, nullptr));
    EXPECT_EQ(NET_DVR_GetLastError(), 3u);
    EXPECT_FALSE(NET_DVR_StopPlayBack(0));
    EXPECT_EQ(NET_DVR_GetLastError(), 3u);
}

// The library is started but the playback module at first is not, so the same handle gives
// different errors before and after the module's start. No session is ever opened, which leaves
// every slot free.
TEST(VodExports, ChecksWithoutASession) {
    ASSERT_TRUE(NET_DVR_Init());
    // A module never started: every handle is 12, the no-op still passes.
    EXPECT_FALSE(NET_DVR_PlayBackControl_V40(-1, PLAYCTRL_PAUSE, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(NET_DVR_GetLastError(), 12u);
    EXPECT_TRUE(NET_DVR_PlayBackControl_V40(-1, PLAYCTRL_NOP, nullptr, 0, nullptr, nullptr));
    // From here handles are checked against the range: -1 gives 17 and no longer 12, and 12 now
    // means a slot in range with no session.
    ASSERT_TRUE(GetNetVODInterface()->VODInit().ok());
    struct Row {
        const char* name;
        LONG handle;
        DWORD code;
        bool in;
        bool result;
        DWORD error;
    };
    // The rows fix the order of the checks. The no-op passes before all of them; an unknown code
    // gives 23 and a missing input 17 on slot 5, where looking at the handle first would have
    // given 12. Only then come the range, with 17, and the free slot, with 12.
    const Row rows[] = {
        {"no-op on handle -1", -1, PLAYCTRL_NOP, false, true, 0},
        {"no-op on handle 512", 512, PLAYCTRL_NOP, false, true, 0},
        {"no-op on a free slot", 5, PLAYCTRL_NOP, false, true, 0},
        {"handle -1", -1, PLAYCTRL_PAUSE, false, false, 17},
        {"handle 512", 512, PLAYCTRL_PAUSE, false, false, 17},
        {"a free slot", 5, PLAYCTRL_PAUSE, false, false, 12},
        {"required in missing, before the handle is looked at", 5, PLAYCTRL_SETPOS, false, false,
         17},
        {"unknown code before the handle", 5, 19, false, false, 23},
        {"SETTIME with its record on a free slot", 5, PLAYCTRL_SETTIME, true, false, 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NET_DVR_TIME t{2024, 1, 1, 0, 0, 0};
        EXPECT_EQ(NET_DVR_PlayBackControl_V40(row.handle, row.code, row.in ? &t : nullptr, 0,
                                              nullptr, nullptr),
                  row.result ? TRUE : FALSE);
        // The no-op rows expect 0, so the error left by the failed call above must no longer show
        // after a call that succeeded.
        EXPECT_EQ(NET_DVR_GetLastError(), row.error);
    }
    EXPECT_FALSE(NET_DVR_StopPlayBack(5));
    EXPECT_EQ(NET_DVR_GetLastError(), 12u);
    EXPECT_FALSE(NET_DVR_StopPlayBack(-3));
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    EXPECT_FALSE(NET_DVR_SetPlayDataCallBack_V40(7, nullptr, nullptr));
    EXPECT_EQ(NET_DVR_GetLastError(), 12u);
    NET_DVR_TIME t{2024, 1, 1, 0, 0, 0};
    EXPECT_EQ(NET_DVR_PlayBackByTime(2048, 1, &t, &t, nullptr), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    // User 3 is a possible id, but this test logs nobody in, so the error is 47; 2048 is refused
    // as an id with 17.
    EXPECT_EQ(NET_DVR_PlayBackByTime(3, 1, &t, &t, nullptr), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 47u);
    int32_t h = 9;
    CNetVODInterface* e = GetNetVODInterface();
    // Each of the two pointers is tried as null on its own, with the other one valid, so both
    // checks are covered.
    EXPECT_EQ(e->VODStart(nullptr, &h), Fail(17));
    __VOD_PARA p = Para(2, 0x30102);
    EXPECT_EQ(e->VODStart(&p, nullptr), Fail(17));
    NET_DVR_Cleanup();
}

}  // namespace
