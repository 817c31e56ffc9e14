// The compression ability table over hand-made 160232-byte records: lists
// found by type (the first of a duplicate type), negative nodes skipped,
// equal values kept, counts beyond the record's arrays clamped, texts
// without a zero byte bounded by their field, GB 18030 texts decoded, lists
// built once, and the app's own lists pushed beside the record's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ability_record.h"

namespace {

using abilitytest::Record;
using orvo::app::CCompressionCfgAbility;

std::vector<std::string> texts(CCompressionCfgAbility& a, uint32_t type) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < a.GetParamCount(type); ++i) {
        const char* t = a.GetParamDescribeByNo(type, i);
        out.push_back(std::to_string(a.GetParamValueByNo(type, i)) + "=" + (t ? t : "<null>"));
    }
    return out;
}

TEST(CompressionAbility, ListsByTypeAndLookups) {
    CCompressionCfgAbility a;
    EXPECT_EQ(&a.m_struAbility, static_cast<void*>(&a));
    Record()
        .lists(4)
        .list(0, 1, {{3, "4CIF"}, {1, "CIF"}})
        .list(1, 1, {{19, "HD720p"}})
        .list(2, 6, {{2, "32K"}, {-1, "SelfDef"}, {5, "64K"}})
        .list(3, 4, {{0, "25/30"}, {1, "first"}, {1, "second"}})
        .into(a);
    // The first list of a type counts; a later one of the same type does not.
    EXPECT_EQ(texts(a, 1), (std::vector<std::string>{"3=4CIF", "1=CIF"}));
    // Negative nodes are not offered.
    EXPECT_EQ(texts(a, 6), (std::vector<std::string>{"2=32K", "5=64K"}));
    EXPECT_EQ(a.GetParamValueByNo(6, 1), 5);
    // Equal values are both kept; by value the first wins.
    EXPECT_EQ(a.GetParamCount(4), 3u);
    EXPECT_EQ(a.GetParamNoByValue(4, 1), 1);
    EXPECT_STREQ(a.GetParamDescribeByValue(4, 1), "first");
    // Missing values and positions.
    EXPECT_EQ(a.GetParamNoByValue(4, 9), -1);
    EXPECT_STREQ(a.GetParamDescribeByValue(4, 9), "(error)");
    EXPECT_EQ(a.GetParamValueByNo(4, 3), 0);
    EXPECT_EQ(a.GetParamDescribeByNo(4, 3), nullptr);
    // A type in no list: empty, and the record is not read again for it.
    EXPECT_EQ(a.GetParamCount(5), 0u);
    EXPECT_STREQ(a.GetParamDescribeByValue(5, 0), "(error)");
    Record().lists(1).list(0, 5, {{0, "VBR"}}).into(a);
    EXPECT_EQ(a.GetParamCount(5), 0u);
    // Lists built before stay as they were built.
    EXPECT_EQ(a.GetParamCount(1), 2u);
}

TEST(CompressionAbility, RecordsThatOverstateTheirCounts) {
    struct Case {
        const char* what;
        uint32_t lists;
        uint32_t wantType9;
    } cases[] = {{"no lists", 0, 0}, {"thirteen lists", 13, 1}, {"all lists", 0xFFFFFFFFu, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CCompressionCfgAbility a;
        Record r;
        r.lists(c.lists).list(11, 9, {{7, "last list"}});
        r.into(a);
        EXPECT_EQ(a.GetParamCount(9), c.wantType9);
        EXPECT_EQ(a.GetParamCount(0), 0u);
    }
    // A node count beyond the list's 256 nodes reads the 256.
    std::vector<std::pair<int32_t, std::string>> nodes;
    for (int i = 0; i < 256; ++i) nodes.push_back({i, "n" + std::to_string(i)});
    CCompressionCfgAbility a;
    Record().lists(12).list(11, 6, nodes, 300).into(a);
    EXPECT_EQ(a.GetParamCount(6), 256u);
    EXPECT_STREQ(a.GetParamDescribeByNo(6, 255), "n255");
}

TEST(CompressionAbility, NodeTexts) {
    CCompressionCfgAbility a;
    const std::string full(32, 'W');
    Record()
        .lists(1)
        .list(0, 2,
              {{0, full},
               {1, "\xE9\x80\x9A\xE9\x81\x93"},  // UTF-8 as it is
               {2, "\xCD\xA8\xB5\xC0"},          // GB 18030
               {3, ""}})
        .into(a);
    // A text filling its field has no zero byte: it ends with the field.
    EXPECT_EQ(std::string(a.GetParamDescribeByNo(2, 0)), full);
    EXPECT_STREQ(a.GetParamDescribeByNo(2, 1), "\xE9\x80\x9A\xE9\x81\x93");
    EXPECT_STREQ(a.GetParamDescribeByNo(2, 2), "\xE9\x80\x9A\xE9\x81\x93");
    EXPECT_STREQ(a.GetParamDescribeByNo(2, 3), "");
}

TEST(CompressionAbility, PushedLists) {
    CCompressionCfgAbility a;
    Record().lists(2).list(0, 7, {{9, "from the record"}}).list(1, 8, {{4, "record"}}).into(a);
    // Pushed before any lookup: the record's list of the type never shows.
    EXPECT_EQ(a.PushCustomParam(7, 0, "Recommendation", false), 0);
    EXPECT_EQ(a.PushCustomParam(7, 1, "Customize", false), 0);
    EXPECT_EQ(a.PushCustomParam(7, 1, "Customize", false), 0);
    EXPECT_EQ(texts(a, 7),
              (std::vector<std::string>{"0=Recommendation", "1=Customize", "1=Customize"}));
    EXPECT_EQ(a.PushCustomParam(7, 1, "again", true), 0);
    EXPECT_EQ(a.GetParamCount(7), 3u);
    EXPECT_EQ(a.PushCustomParam(7, 2, "new", true), 0);
    EXPECT_EQ(a.GetParamCount(7), 4u);
    // Pushed after a lookup: appended to the record's list.
    EXPECT_EQ(a.GetParamCount(8), 1u);
    const char* first = a.GetParamDescribeByNo(8, 0);
    for (int i = 0; i < 100; ++i) a.PushCustomParam(8, 10 + i, "more", false);
    EXPECT_EQ(a.GetParamCount(8), 101u);
    // Texts handed out before stay valid as the list grows.
    EXPECT_STREQ(first, "record");
}

}  // namespace
