// Video-analytics records: golden wire bytes of each routine, the
// caller -> wire -> caller round trips, the rectangle's limits, the
// snapshot's picture cap and the refused directions.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/config/ConfigVca.h"
#include <testsupport/ZoneScope.h>

using namespace netsdk;
using namespace netsdk::config;
using orvo::testsupport::ZoneScope;

namespace {

using Bytes = std::vector<uint8_t>;
// Buffers are filled with this before a convert, so a byte that still holds it afterwards counts
// as not written. A line rule also produces it for real (750 is 0x02EE), so bytes that are meant
// to be written are compared by value instead.
constexpr uint8_t kFill = 0xEE;

// Built by shifts, so the result is the same on a host of either byte order. The shifted byte is
// promoted to int, hence the cast back to 16 bits.
uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
// Each byte is widened to uint32_t before its shift. Left as a promoted int, a first byte of 0x80
// or more would be shifted into the sign bit.
uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// The Put helpers write in host order because they fill the caller's record, not the wire. They
// use memcpy because a plain byte buffer promises no alignment for a float or a word.
void PutF(uint8_t* p, float v) {
    std::memcpy(p, &v, 4);
}
void PutH16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}
void PutH32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

}  // namespace

TEST(VcaGeometry, PointTravelsInThousandths) {
    VcaPoint p{0.5f, 0.25f};
    uint8_t wire[4];
    VcaPointConvert(wire, &p, kCallerToDevice);
    // Each coordinate becomes a big-endian 16-bit count of thousandths: 0.5 gives 500, which is
    // 0x01F4, and 0.25 gives 250, which is 0x00FA.
    EXPECT_EQ(Bytes(wire, wire + 4), (Bytes{0x01, 0xF4, 0x00, 0xFA}));
    VcaPoint back{};
    EXPECT_EQ(VcaPointConvert(wire, &back, kDeviceToCaller), 0);
    EXPECT_FLOAT_EQ(back.fX, 0.5f);
    EXPECT_FLOAT_EQ(back.fY, 0.25f);
}

TEST(VcaGeometry, LineAndPolygonCarryEveryPoint) {
    VcaLine line{{0.1f, 0.2f}, {0.3f, 1.0f}};
    uint8_t lw[8];
    VcaLineConvert(lw, &line, kCallerToDevice);
    // A line is two points back to back, four bytes each. 0.3 becomes 300, sent as 1 and 44 (256 +
    // 44), and 1.0 becomes 1000, sent as 3 and 232 (768 + 232).
    EXPECT_EQ(Bytes(lw, lw + 8), (Bytes{0, 100, 0, 200, 1, 44, 3, 232}));

    // The point count is carried, not checked: all ten points travel.
    VcaPolygon poly{};
    poly.dwPointNum = 3;
    for (uint32_t i = 0; i < 10; ++i) {
        // The ten x values run from 1 to 10 thousandths while y stays at 500, so a point that is
        // dropped, repeated or moved shows up in the x column.
        poly.struPos[i] = VcaPoint{0.001f * static_cast<float>(i + 1), 0.5f};
    }
    // The wire size is 4 bytes of count plus ten points of 4 bytes each, whatever the count says.
    uint8_t pw[44];
    std::memset(pw, kFill, sizeof pw);
    VcaPolygonConvert(pw, &poly, kCallerToDevice);
    EXPECT_EQ(Be32(pw), 3u);
    for (uint32_t i = 0; i < 10; ++i) {
        // Point i has its x at 4 + 4 * i and its y two bytes later. The multiples of 0.001f are
        // not exact in binary, yet the whole number i + 1 is required, not the one below it.
        EXPECT_EQ(Be16(pw + 4 + 4 * i), i + 1) << i;
        EXPECT_EQ(Be16(pw + 6 + 4 * i), 500) << i;
    }
    VcaPolygon back{};
    VcaPolygonConvert(pw, &back, kDeviceToCaller);
    EXPECT_EQ(back.dwPointNum, 3u);
    // Index 9 lies far beyond the count of 3, so this shows that the way back also ignores the
    // count.
    EXPECT_FLOAT_EQ(back.struPos[9].fX, 0.010f);
    EXPECT_FLOAT_EQ(back.struPos[9].fY, 0.5f);
}

TEST(VcaGeometry, AreaWordsAreSwapped) {
    // The second word has two different bytes, so a missing swap would show. The last two have the
    // top bit set, so a sign extension would not survive the round trip either.
    VcaArea a{{1, 0x0203, 0xFFFF, 0x8000}};
    uint8_t w[8];
    AreaInfoConvert(w, &a, kCallerToDevice);
    EXPECT_EQ(Bytes(w, w + 8), (Bytes{0, 1, 2, 3, 0xFF, 0xFF, 0x80, 0}));
    VcaArea back{};
    AreaInfoConvert(w, &back, kDeviceToCaller);
    EXPECT_EQ(std::memcmp(&a, &back, sizeof a), 0);
}

// The rectangle routine returns 1 for success and 0 for refusal, while the point, rule and
// condition routines here return 0 for success. A caller that tests both alike gets one of them
// backwards.
TEST(VcaGeometry, RectangleRefusesSizesOutsideItsRange) {
    struct Case {
        float width;
        float height;
        int result;
    };
    // Width and height must lie in 0 to 65.535, both ends included, because 65.535 is 65535
    // thousandths and that is the most a 16-bit field can hold. Each refused row breaks the range
    // with one side only.
    const Case cases[] = {
        {65.535f, 0.5f, 1}, {0.0f, 0.0f, 1},  {70.0f, 0.5f, 0},
        {0.5f, 70.0f, 0},   {-0.1f, 0.5f, 0}, {0.5f, -0.001f, 0},
    };
    for (const Case& c : cases) {
        VcaRect r{2.0f, -1.0f, c.width, c.height};  // x and y are not checked
        uint8_t w[8];
        std::memset(w, kFill, sizeof w);
        // It starts at 0, so the accepted rows show that a success leaves no error behind, and the
        // refused rows show that 17 was really set by the call.
        uint32_t error = 0;
        EXPECT_EQ(VcaRectConvert(w, &r, kCallerToDevice, &error), c.result) << c.width;
        if (c.result == 0) {
            EXPECT_EQ(error, 17u);
            // The sizes have to be checked before the first store. If x and y went out ahead of
            // the check, a refused rectangle would leave half a record on the wire.
            EXPECT_EQ(Bytes(w, w + 8), Bytes(8, kFill)) << "nothing is written";
        } else {
            EXPECT_EQ(error, 0u);
            EXPECT_EQ(Be16(w), 2000);
            EXPECT_EQ(Be16(w + 2), 0) << "a negative coordinate is kept at 0";
        }
    }
    VcaRect r{0.1f, 0.2f, 65.535f, 1.0f};
    uint8_t w[8];
    // The error pointer can be left out; the return value alone tells whether the rectangle was
    // taken.
    ASSERT_EQ(VcaRectConvert(w, &r, kCallerToDevice), 1);
    EXPECT_EQ(Be16(w + 4), 0xFFFF);
    VcaRect back{};
    EXPECT_EQ(VcaRectConvert(w, &back, kDeviceToCaller), 1);
    EXPECT_FLOAT_EQ(back.fWidth, 65.535f);
    EXPECT_FLOAT_EQ(back.fY, 0.2f);
}

// One field of a rule record: its kind, its offsets on the wire and in the
// caller's record.
struct RuleField {
    char kind;  // 'b' u8, 'w' u16, 'd' u32, 'f' float in thousandths
    // Offsets count from the start of the record and drift apart after a float, which takes two
    // bytes on the wire but four in the caller's record. In rule 0x80 the float at 44 and 84 is
    // followed by a byte at 46 and 88.
    uint32_t wire;
    uint32_t caller;
};
struct RuleCase {
    uint32_t type;
    // The shape fills the head of both records: a polygon takes 44 wire bytes and 84 caller bytes,
    // a line takes 8 and 16. With '-' the fields begin at offset 0.
    char shape;  // 'p' polygon, 'l' line, '-' neither
    std::vector<RuleField> fields;
};

// For each rule type the table drives three things: which caller bytes are set, which wire bytes
// must follow from them, and which bytes on either side must stay untouched. A new rule type needs
// a row here with both offsets for each field.
TEST(VcaRules, EveryRuleTypeByItsTable) {
    const RuleCase cases[] = {
        {0x1, 'l', {{'d', 8, 16}, {'b', 12, 20}}},
        {0x2, 'p', {{'b', 44, 84}}},
        {0x4, 'p', {{'b', 44, 84}}},
        {0x8, 'p', {{'w', 44, 84}, {'b', 46, 86}}},
        {0x10, 'p', {{'w', 44, 84}, {'b', 46, 86}}},
        {0x20, 'p', {{'w', 44, 84}, {'b', 46, 86}}},
        {0x40, 'p', {{'w', 44, 84}, {'b', 46, 86}}},
        {0x80, 'p', {{'f', 44, 84}, {'b', 46, 88}, {'b', 47, 89}}},
        {0x100, 'p', {{'f', 44, 84}, {'b', 46, 88}, {'w', 48, 90}}},
        {0x200, 'p', {{'w', 44, 84}, {'b', 46, 86}}},
        {0x400, 'l', {{'w', 8, 16}}},
        {0x800, 'p', {{'w', 44, 84}}},
        {0x1000, 'p', {{'w', 44, 84}}},
        {0x2000, 'p', {{'w', 44, 84}}},
        {0x4000, 'p', {{'w', 44, 84}, {'w', 46, 86}}},
        {0x8000, 'p', {{'b', 46, 86}}},
        {0x80000, 'p', {{'w', 44, 84}, {'b', 46, 86}}},
        {0x100000, '-', {{'w', 0, 0}, {'b', 2, 2}}},
        {0x20000000, 'p', {{'w', 44, 84}}},
        {0x40000000, 'p', {{'w', 44, 84}, {'b', 46, 86}}},
        {0x80000000, 'p', {{'w', 44, 84}, {'b', 46, 86}}},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "rule 0x" << std::hex << c.type);
        uint8_t caller[128];
        std::memset(caller, 0, sizeof caller);
        // These maps record which bytes the row accounts for. Bytes that stay unmarked, such as
        // padding after a field, must still hold the fill once the convert is done.
        std::vector<bool> wireUsed(64, false);
        std::vector<bool> callerUsed(128, false);
        auto mark = [](std::vector<bool>& used, uint32_t off, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i) {
                used[off + i] = true;
            }
        };
        if (c.shape == 'p') {
            // The count says 4 but all ten points are filled and marked, because the rule converts
            // the whole polygon: 4 + 10 * 8 is 84 caller bytes.
            PutH32(caller, 4);
            for (uint32_t i = 0; i < 10; ++i) {
                PutF(caller + 4 + 8 * i, 0.1f);
                PutF(caller + 8 + 8 * i, 0.9f);
            }
            mark(wireUsed, 0, 44);
            mark(callerUsed, 0, 84);
        } else if (c.shape == 'l') {
            PutF(caller, 0.25f);
            PutF(caller + 4, 0.5f);
            PutF(caller + 8, 0.75f);
            PutF(caller + 12, 1.0f);
            mark(wireUsed, 0, 8);
            mark(callerUsed, 0, 16);
        }
        // The value goes up before each use, so the first field gets 0x12, the second 0x13 and so
        // on. Two fields written to each other's place would therefore be noticed.
        uint32_t value = 0x11;
        for (const RuleField& f : c.fields) {
            ++value;
            switch (f.kind) {
                case 'b':
                    caller[f.caller] = static_cast<uint8_t>(value);
                    mark(wireUsed, f.wire, 1);
                    mark(callerUsed, f.caller, 1);
                    break;
                case 'w':
                    // The two halves of the word differ (0x0112 for a first field), so a word that
                    // was copied without swapping fails the check.
                    PutH16(caller + f.caller, static_cast<uint16_t>(0x0100 + value));
                    mark(wireUsed, f.wire, 2);
                    mark(callerUsed, f.caller, 2);
                    break;
                case 'd':
                    PutH32(caller + f.caller, 0x01020300 + value);
                    mark(wireUsed, f.wire, 4);
                    mark(callerUsed, f.caller, 4);
                    break;
                case 'f':
                    PutF(caller + f.caller, 1.5f);
                    mark(wireUsed, f.wire, 2);
                    mark(callerUsed, f.caller, 4);
                    break;
            }
        }
        uint8_t wire[64];
        std::memset(wire, kFill, sizeof wire);
        EXPECT_EQ(VcaRuleEventConvert(wire, caller, kCallerToDevice, c.type), 0);
        for (uint32_t i = 0; i < 64; ++i) {
            if (!wireUsed[i]) {
                EXPECT_EQ(wire[i], kFill) << "wire byte " << i << " written";
            }
        }
        if (c.shape == 'p') {
            EXPECT_EQ(Be32(wire), 4u);
            // Offset 40 is the tenth point (4 + 4 * 9), so the whole polygon went out although the
            // count is 4.
            EXPECT_EQ(Be16(wire + 40), 100);
            EXPECT_EQ(Be16(wire + 42), 900);
        } else if (c.shape == 'l') {
            EXPECT_EQ(Bytes(wire, wire + 8), (Bytes{0, 250, 1, 244, 2, 238, 3, 232}));
        }
        // The count restarts at the same seed and the fields are walked in the same order, so each
        // one meets the value it was given above.
        value = 0x11;
        for (const RuleField& f : c.fields) {
            ++value;
            switch (f.kind) {
                case 'b':
                    EXPECT_EQ(wire[f.wire], value) << f.wire;
                    break;
                case 'w':
                    EXPECT_EQ(Be16(wire + f.wire), 0x0100 + value) << f.wire;
                    break;
                case 'd':
                    EXPECT_EQ(Be32(wire + f.wire), 0x01020300 + value) << f.wire;
                    break;
                case 'f':
                    EXPECT_EQ(Be16(wire + f.wire), 1500) << f.wire;
                    break;
            }
        }
        // This buffer starts as fill and not as zeros, so a convert that cleared the caller's
        // record or its padding would be caught below.
        uint8_t back[128];
        std::memset(back, kFill, sizeof back);
        EXPECT_EQ(VcaRuleEventConvert(wire, back, kDeviceToCaller, c.type), 0);
        for (uint32_t i = 0; i < 128; ++i) {
            if (callerUsed[i]) {
                // Floats are compared byte by byte here, so 100 thousandths must come back as the
                // very same float as 0.1f and not merely a close one.
                EXPECT_EQ(back[i], caller[i]) << "caller byte " << i;
            } else {
                EXPECT_EQ(back[i], kFill) << "caller byte " << i << " written";
            }
        }
    }
}

TEST(VcaRules, AnotherRuleTypeConvertsNothing) {
    // 0x3 joins two types that are valid alone, so the type is matched as a whole and not as a set
    // of bits. The routine still returns 0, so the result does not tell a caller that nothing was
    // converted.
    for (uint32_t type : {0x10000u, 0x0u, 0x3u, 0x200000u}) {
        uint8_t wire[64];
        uint8_t caller[128];
        std::memset(wire, kFill, sizeof wire);
        // The caller's bytes differ from the wire's fill, so copying in either direction would
        // change the receiving buffer.
        std::memset(caller, 0x5A, sizeof caller);
        EXPECT_EQ(VcaRuleEventConvert(wire, caller, kCallerToDevice, type), 0);
        EXPECT_EQ(Bytes(wire, wire + 64), Bytes(64, kFill)) << type;
        EXPECT_EQ(VcaRuleEventConvert(wire, caller, kDeviceToCaller, type), 0);
        EXPECT_EQ(Bytes(caller, caller + 128), Bytes(128, 0x5A)) << type;
    }
}

// The announced length is passed on as it came, even when it is larger than what was copied. With
// 10000 announced, dwPicLen reads 10000 but only 6144 bytes are there, so code that reads the
// picture must apply the limit itself.
TEST(VcaSearch, SnapshotKeepsAtMost6144PictureBytes) {
    struct Case {
        uint32_t announced;
        uint32_t copied;
    };
    for (const Case& c : {Case{10000, 6144}, Case{6144, 6144}, Case{100, 100}, Case{0, 0}}) {
        // The record is 52 bytes of head followed by 6144 bytes of picture.
        Bytes wire(6196);
        for (size_t i = 52; i < wire.size(); ++i) {
            // A step of 7 visits all 256 byte values before repeating, so a copy that starts at a
            // wrong offset does not match by chance.
            wire[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        const uint8_t head[] = {0, 0, 0, 9, 0, 0, 0, 0};
        std::memcpy(wire.data(), head, sizeof head);
        wire[4] = static_cast<uint8_t>(c.announced >> 24);
        wire[5] = static_cast<uint8_t>(c.announced >> 16);
        wire[6] = static_cast<uint8_t>(c.announced >> 8);
        wire[7] = static_cast<uint8_t>(c.announced);
        const uint32_t t[6] = {2024, 2, 29, 23, 59, 58};
        for (int i = 0; i < 6; ++i) {
            // The six time words start at byte 8. Only the low two bytes of each are set, as the
            // upper ones are already 0: 2024 is 0x07E8 and lands in the last two bytes of its
            // word.
            wire[8 + 4 * i + 2] = static_cast<uint8_t>(t[i] >> 8);
            wire[8 + 4 * i + 3] = static_cast<uint8_t>(t[i]);
        }
        // Byte 35 is the low end of the big-endian word at 32.
        wire[35] = 0x42;
        // The record starts as zeros, and the last loop depends on it: with 100 bytes announced,
        // bytes 100 to 6143 must still be 0.
        auto out = std::make_unique<tagNET_VCA_SUB_SNAPPIC_DATA>();
        EXPECT_EQ(VcaSubSnapPicDataConvert(wire.data(), out.get(), kDeviceToCaller), 0);
        EXPECT_EQ(out->dwWord0, 9u);
        EXPECT_EQ(out->dwPicLen, c.announced);
        EXPECT_EQ(out->dwWord32, 0x42u);
        EXPECT_EQ(out->struSnapTime.dwYear, 2024u);
        EXPECT_EQ(out->struSnapTime.dwSecond, 58u);
        size_t i = 0;
        for (; i < c.copied; ++i) {
            ASSERT_EQ(out->sPicData[i], wire[52 + i]) << i;
        }
        for (; i < 6144; ++i) {
            ASSERT_EQ(out->sPicData[i], 0) << i;
        }
    }
}

TEST(VcaSearch, OneDirectionRoutinesRefuseTheOther) {
    uint8_t wire[6196] = {};
    // One snapshot record serves as the caller's side for all four routines, although three of
    // them work on other records. That holds only because the direction is refused before the
    // record is touched.
    auto caller = std::make_unique<tagNET_VCA_SUB_SNAPPIC_DATA>();
    EXPECT_EQ(VcaSubSnapPicDataConvert(wire, caller.get(), kCallerToDevice), -1);
    EXPECT_EQ(VcaFindPicCondConvert(wire, caller.get(), kDeviceToCaller), -1);
    EXPECT_EQ(VcaFindPicAdvCondConvert(wire, caller.get(), kDeviceToCaller), -1);
    EXPECT_EQ(BlackListCondConvert(wire, caller.get(), kDeviceToCaller), -1);
    for (uint8_t b : wire) {
        ASSERT_EQ(b, 0);
    }
}

TEST(VcaSearch, PictureConditionsGolden) {
    VcaFindPicCond cond{};
    cond.dwWord0 = 0x01020304;
    cond.struStartTime = __fTIME{2024, 1, 2, 3, 4, 5};
    cond.struStopTime = __fTIME{2024, 12, 31, 23, 59, 59};
    uint8_t w[64];
    std::memset(w, 0, sizeof w);
    EXPECT_EQ(VcaFindPicCondConvert(w, &cond, kCallerToDevice), 0);
    EXPECT_EQ(Be32(w), 0x01020304u);
    // Each time is six words, 24 bytes. The start therefore covers 4 to 27 and the stop 28 to 51,
    // with the seconds in the last word of each.
    EXPECT_EQ(Be32(w + 4), 2024u);
    EXPECT_EQ(Be32(w + 24), 5u);
    EXPECT_EQ(Be32(w + 28), 2024u);
    EXPECT_EQ(Be32(w + 48), 59u);
    EXPECT_EQ(Bytes(w + 52, w + 64), Bytes(12, 0));

    struct Case {
        uint32_t selector;
        // The selector decides how much of the union goes out: 24 bytes are compared, and whatever
        // the chosen form does not use must be 0.
        Bytes unionBytes;  // wire 80..104
    };
    const Case cases[] = {
        // normal: two words and the rectangle (0.1, 0.2, 0.3, 0.4)
        {0, {0, 0, 0, 7, 0, 0, 0, 8, 0, 100, 0, 200, 1, 44, 1, 144, 0, 0, 0, 0, 0, 0, 0, 0}},
        // advanced: one word
        {1, {0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // any other selector: nothing there
        {2, Bytes(24, 0)},
    };
    for (const Case& c : cases) {
        VcaFindPicAdvCond adv{};
        adv.dwWord0 = 5;
        adv.struStartTime = __fTIME{2023, 6, 1, 0, 0, 0};
        adv.byValue52 = 0x33;
        adv.dwSearchType = c.selector;
        // All three rows carry the same bytes in the union, so any difference on the wire comes
        // from the selector alone. The advanced form, for example, sends only the first word, 7.
        VcaNormalFind normal{7, 8, {0.1f, 0.2f, 0.3f, 0.4f}};
        std::memcpy(adv.byUnion, &normal, sizeof normal);
        uint8_t aw[120];
        std::memset(aw, 0, sizeof aw);
        EXPECT_EQ(VcaFindPicAdvCondConvert(aw, &adv, kCallerToDevice), 0);
        EXPECT_EQ(Be32(aw), 5u);
        EXPECT_EQ(Be32(aw + 4), 2023u);
        EXPECT_EQ(aw[52], 0x33);
        EXPECT_EQ(Be32(aw + 76), c.selector);
        EXPECT_EQ(Bytes(aw + 80, aw + 104), c.unionBytes) << c.selector;
        EXPECT_EQ(Bytes(aw + 104, aw + 120), Bytes(16, 0));
    }
    // A rectangle out of range stays zero; the rest of the condition goes out.
    VcaFindPicAdvCond adv{};
    adv.dwSearchType = 0;
    // A width of 70.0 is above the limit of 65.535, so only the eight rectangle bytes at 88 to 95
    // are missing; the two words before them are still sent.
    VcaNormalFind normal{7, 8, {0.1f, 0.2f, 70.0f, 0.4f}};
    std::memcpy(adv.byUnion, &normal, sizeof normal);
    uint8_t aw[120] = {};
    EXPECT_EQ(VcaFindPicAdvCondConvert(aw, &adv, kCallerToDevice), 0);
    EXPECT_EQ(Be32(aw + 80), 7u);
    EXPECT_EQ(Bytes(aw + 88, aw + 96), Bytes(8, 0));
    uint32_t error = 0;
    uint8_t nw[16] = {};
    // The whole condition gives no sign of the dropped rectangle. Only the inner routine, called
    // directly, hands out error 17.
    EXPECT_EQ(VcaNormalFindParamConvert(nw, &normal, kCallerToDevice, &error), 0);
    EXPECT_EQ(error, 17u);
}

namespace {

// Every block gets a fill of its own and the area words hold the bytes 1 to 8 in order, so a block
// at the wrong offset cannot pass for its neighbour.
VcaHumanAttr SampleAttr() {
    VcaHumanAttr a{};
    a.byAttr0 = 1;
    a.byAttr1 = 2;
    std::memset(a.byRaw2, 0x21, sizeof a.byRaw2);
    std::memset(a.byRaw12, 0x22, sizeof a.byRaw12);
    a.struArea = VcaArea{{0x0102, 0x0304, 0x0506, 0x0708}};
    std::memset(a.byRaw56, 0x23, sizeof a.byRaw56);
    return a;
}

// The offsets are relative, because the attributes are embedded at different places: at 0 alone,
// at 12 in the list condition and at 16 in the list information. Bytes 52 to 55 belong to no field
// checked here.
void ExpectAttrWire(const uint8_t* w) {
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[1], 2);
    EXPECT_EQ(Bytes(w + 2, w + 12), Bytes(10, 0x21));
    EXPECT_EQ(Bytes(w + 12, w + 44), Bytes(32, 0x22));
    EXPECT_EQ(Bytes(w + 44, w + 52), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Bytes(w + 56, w + 88), Bytes(32, 0x23));
}

}  // namespace

TEST(VcaFaces, HumanAttributesAndBlacklistGoldenAndBack) {
    const VcaHumanAttr a = SampleAttr();
    uint8_t aw[88] = {};
    // The sample is const, while the routine serves both directions through one caller pointer
    // that it may write to, so it is given a copy.
    VcaHumanAttr ac = a;
    VcaHumanAttrConvert(aw, &ac, kCallerToDevice);
    ExpectAttrWire(aw);
    VcaHumanAttr aback{};
    VcaHumanAttrConvert(aw, &aback, kDeviceToCaller);
    EXPECT_EQ(std::memcmp(&aback, &a, sizeof a), 0);

    VcaBlackListCond cond{};
    cond.dwWord0 = 0x0A0B0C0D;
    cond.dwWord4 = 3;
    cond.byValue8 = 8;
    cond.byValue9 = 9;
    cond.struAttribute = a;
    uint8_t cw[140] = {};
    EXPECT_EQ(BlackListCondConvert(cw, &cond, kCallerToDevice), 0);
    EXPECT_EQ(Be32(cw), 0x0A0B0C0Du);
    EXPECT_EQ(Be32(cw + 4), 3u);
    EXPECT_EQ(cw[8], 8);
    EXPECT_EQ(cw[9], 9);
    ExpectAttrWire(cw + 12);

    tagNET_VCA_BLACKLIST_INFO info{};
    info.dwWord0 = 0x77777777;  // not converted
    info.dwWord4 = 0x01000002;
    info.dwWord8 = 6;
    info.byValue12 = 12;
    info.byValue13 = 13;
    info.struAttribute = a;
    std::memset(info.byRaw124, 0x7C, sizeof info.byRaw124);
    uint8_t iw[176];
    std::memset(iw, 0, sizeof iw);
    VcaBlackListInfoConvert(iw, &info, kCallerToDevice);
    EXPECT_EQ(Be32(iw), 0u);
    EXPECT_EQ(Be32(iw + 4), 0x01000002u);
    EXPECT_EQ(Be32(iw + 8), 6u);
    EXPECT_EQ(iw[12], 12);
    EXPECT_EQ(iw[13], 13);
    ExpectAttrWire(iw + 16);
    EXPECT_EQ(Bytes(iw + 124, iw + 156), Bytes(32, 0x7C));
    tagNET_VCA_BLACKLIST_INFO back{};
    VcaBlackListInfoConvert(iw, &back, kDeviceToCaller);
    // The first word never reaches the wire, so it comes back as 0. It is cleared in the original
    // too, or the comparison of the whole record would fail.
    info.dwWord0 = 0;
    EXPECT_EQ(std::memcmp(&back, &info, sizeof info), 0);
}

TEST(VcaFaces, DeviceInformationTravelsReversed) {
    VcaDevInfo dev{};
    std::strcpy(dev.struDevIP.sIpV4, "192.168.1.64");
    std::strcpy(reinterpret_cast<char*>(dev.struDevIP.byIPv6), "fe80::1");
    dev.wPort = 8000;
    dev.byValue146 = 0x46;
    dev.byValue147 = 0x47;
    uint8_t w[28] = {};
    VcaDevInfoConvert(w, &dev, kCallerToDevice);
    // Only the IPv4 octets are reversed, last one first. The IPv6 bytes keep their order, with the
    // first at 4 and the last at 19.
    EXPECT_EQ(Bytes(w, w + 4), (Bytes{64, 1, 168, 192}));
    EXPECT_EQ(Bytes(w + 4, w + 6), (Bytes{0xFE, 0x80}));
    EXPECT_EQ(w[19], 1);
    EXPECT_EQ(Be16(w + 24), 8000);
    EXPECT_EQ(w[26], 0x46);
    EXPECT_EQ(w[27], 0x47);
    VcaDevInfo back{};
    VcaDevInfoConvert(w, &back, kDeviceToCaller);
    EXPECT_STREQ(back.struDevIP.sIpV4, "192.168.1.64");
    EXPECT_STREQ(reinterpret_cast<const char*>(back.struDevIP.byIPv6), "fe80::1");
    EXPECT_EQ(back.wPort, 8000);
    EXPECT_EQ(back.byValue147, 0x47);
}

TEST(VcaSearch, LabelAndFoundPictureGoldenAndBack) {
    uint8_t label[64];
    for (int i = 0; i < 64; ++i) {
        label[i] = static_cast<uint8_t>(i + 1);
    }
    uint8_t lw[64] = {};
    LabelIdentifyConvert(lw, label, kCallerToDevice);
    // The label is opaque bytes and goes across unchanged. The rising pattern would reveal any
    // swapped word.
    EXPECT_EQ(Bytes(lw, lw + 64), Bytes(label, label + 64));

    // The zone is held until the end of the test, so it covers both converts. The next test
    // repeats the way back in another zone.
    const ZoneScope zone("UTC");
    tagNET_DVR_FIND_PICTURE pic{};
    std::strcpy(pic.sFileName, "ch01_pic_0001.jpg");
    pic.struTime = __fTIME{2023, 11, 14, 22, 13, 20};
    pic.dwWord88 = 0x00ABCDEF;
    std::memset(pic.byRaw92, 0x92, sizeof pic.byRaw92);
    uint8_t w[144] = {};
    PictureInfoConvert(w, &pic, kCallerToDevice);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w)), "ch01_pic_0001.jpg");
    // The calendar time goes out as seconds since 1970 in UTC, a single word in place of six.
    EXPECT_EQ(Be32(w + 64), 1700000000u);
    EXPECT_EQ(Be32(w + 68), 0x00ABCDEFu);
    EXPECT_EQ(Bytes(w + 72, w + 112), Bytes(40, 0x92));
    tagNET_DVR_FIND_PICTURE back{};
    PictureInfoConvert(w, &back, kDeviceToCaller);
    EXPECT_EQ(std::memcmp(&back, &pic, sizeof pic), 0);
}

TEST(VcaSearch, FoundPictureTimeIsUtcWhateverTheZone) {
    // Berlin is one hour ahead of UTC in November, so a conversion by local time would give hour
    // 23 and not 22.
    const ZoneScope zone("Europe/Berlin");
    uint8_t w[144] = {};
    w[64] = 0x65;  // 1700000000 = 2023-11-14 22:13:20 UTC
    w[65] = 0x53;
    w[66] = 0xF1;
    w[67] = 0x00;
    tagNET_DVR_FIND_PICTURE pic{};
    PictureInfoConvert(w, &pic, kDeviceToCaller);
    EXPECT_EQ(pic.struTime.dwHour, 22u);
    EXPECT_EQ(pic.struTime.dwDay, 14u);
    // A time of 0 leaves the time as it was.
    uint8_t zero[144] = {};
    tagNET_DVR_FIND_PICTURE z{};
    // The old time has to be non-zero, or a convert that cleared it could not be told from one
    // that left it alone.
    z.struTime = __fTIME{1, 2, 3, 4, 5, 6};
    PictureInfoConvert(zero, &z, kDeviceToCaller);
    EXPECT_EQ(z.struTime.dwYear, 1u);
    EXPECT_EQ(z.struTime.dwSecond, 6u);
}
