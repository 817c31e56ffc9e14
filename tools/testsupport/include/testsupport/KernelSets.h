// What the decoders' kernel equivalence suites share: the random inputs
// every kernel is fed, a fixture that fills a table from the set under test
// (skipping a set the CPU cannot run), the sets' names for the suites'
// instances, and the choice of a set by the portable-kernels switch.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

class KernelRandom {
public:
    explicit KernelRandom(uint32_t seed) : gen_(seed) {}
    int In(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
    int Byte() { return static_cast<int>(gen_() & 255); }
    bool OneIn(int n) { return In(0, n - 1) == 0; }

    // Samples: noise, a flat area, the two extremes or a gentle slope with a
    // little noise (which deblocking and loop filters act on).
    void Fill(std::vector<uint8_t>& v) {
        const int kind = In(0, 4);
        const int base = In(0, 255);
        const int noise = In(0, 12);
        for (size_t i = 0; i < v.size(); ++i) {
            int s = base;
            switch (kind) {
                case 0:
                    s = In(0, 255);
                    break;
                case 1:
                    break;
                case 2:
                    s = OneIn(2) ? 0 : 255;
                    break;
                default:
                    s = base + static_cast<int>(i % 7) + In(-noise, noise);
            }
            v[i] = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
        }
    }

private:
    std::mt19937 gen_;
};

// The suite's parameter is the index of a set among those List returns
// (portable first); the fixture fills table_ from it.
template <typename Set, typename Table, const Set* (*List)(int*)>
class KernelSetTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        int count = 0;
        const Set* sets = List(&count);
        set_ = &sets[GetParam()];
        if (!set_->usable()) {
            GTEST_SKIP() << set_->name << " needs CPU features this machine lacks";
        }
        set_->fill(&table_);
    }

    const Set* set_ = nullptr;
    Table table_{};
};

// List is a decoder's function that returns its sets and their count.
template <auto List>
int KernelSetCount() {
    int count = 0;
    List(&count);
    return count;
}

// Names a suite's instance after its set.
template <auto List>
std::string KernelSetName(const ::testing::TestParamInfo<int>& info) {
    int count = 0;
    return std::string(List(&count)[info.param].name);
}

// The first set is the portable one, always usable; the choice is the last
// usable set unless the switch's value is set to anything but "" or "0".
template <auto List>
void ExpectChoiceFollowsSwitch(int (*choose)(const char* force_portable)) {
    int count = 0;
    const auto* sets = List(&count);
    ASSERT_GE(count, 1);
    EXPECT_STREQ(sets[0].name, "portable");
    EXPECT_TRUE(sets[0].usable());
    int best = 0;
    for (int i = count - 1; i > 0 && best == 0; --i) {
        best = sets[i].usable() ? i : 0;
    }
    EXPECT_EQ(choose(nullptr), best);
    EXPECT_EQ(choose(""), best);
    EXPECT_EQ(choose("0"), best);
    EXPECT_EQ(choose("1"), 0);
    EXPECT_EQ(choose("yes"), 0);
}

}  // namespace testsupport
