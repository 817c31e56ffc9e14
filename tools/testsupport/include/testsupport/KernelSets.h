// What the decoders' kernel equivalence suites share: the random inputs
// every kernel is fed, areas at the sample extremes for the filters and
// single-coefficient sweeps for the transforms, a fixture that fills a
// table from the set under test (skipping a set the CPU cannot run), the
// sets' names for the suites' instances, and the choice of a set by the
// portable-kernels switch.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

class KernelRandom {
public:
    explicit KernelRandom(uint32_t seed);
    int In(int lo, int hi);
    int Byte();
    bool OneIn(int n);

    // Samples: noise, a flat area, the two extremes or a gentle slope with a
    // little noise (which deblocking and loop filters act on).
    void Fill(std::vector<uint8_t>& v);

private:
    std::mt19937 gen_;
};

// Areas of samples at the two extremes, where a filter's sums reach their
// ends: the one-dimensional patterns of 0 and 255 below (alternating, in
// pairs, on the signs of the six-tap and the eight-tap filters, the six-tap
// centre) repeated along the rows, along the columns, or along both (the
// column's pattern flips the row's), at every phase, and inverted. `area`
// has `rows` rows `stride` apart; `use(name)` runs on each filling.
struct ExtremePattern {
    const char* name;
    const char* on;  // '1' is 255, '0' is 0; its length is the period
};
inline constexpr ExtremePattern kExtremePatterns[] = {
    {"alternating", "10"},           {"pairs", "1100"},
    {"six-tap signs", "101101"},     {"six-tap centre", "001100"},
    {"eight-tap signs", "01011010"},
};

template <class Use>
void ForEachExtremeArea(std::vector<uint8_t>& area, int stride, int rows, Use use) {
    enum Along { kRows, kColumns, kBoth };
    static const char* const kAlong[] = {"along rows", "along columns", "along both"};
    for (const ExtremePattern& p : kExtremePatterns) {
        const int period = static_cast<int>(std::char_traits<char>::length(p.on));
        const auto high = [&](int k, int phase) { return p.on[(k + phase) % period] == '1'; };
        for (int along = kRows; along <= kBoth; ++along) {
            const int phases_x = along == kColumns ? 1 : period;
            const int phases_y = along == kRows ? 1 : period;
            for (int py = 0; py < phases_y; ++py) {
                for (int px = 0; px < phases_x; ++px) {
                    for (int inverse = 0; inverse < 2; ++inverse) {
                        for (int y = 0; y < rows; ++y) {
                            for (int x = 0; x < stride; ++x) {
                                bool on = inverse != 0;
                                on = on != (along != kColumns && high(x, px));
                                on = on != (along != kRows && high(y, py));
                                area[static_cast<size_t>(y) * stride + x] = on ? 255 : 0;
                            }
                        }
                        use(std::string(p.name) + " " + kAlong[along] + ", phase " +
                            std::to_string(px) + "/" + std::to_string(py) +
                            (inverse != 0 ? ", inverted" : ""));
                    }
                }
            }
        }
    }
}

// The blocks of a single-coefficient sweep: position by position, every
// value from -span to span but 0 (so every rounding and every low byte a
// constant meets), and the four values next to the ends of what the kernel
// may be given there, -limit(pos) and limit(pos), when they lie beyond.
// `use(pos, value)` runs on each.
template <class Limit, class Use>
void ForEachSingleCoefficient(int positions, int span, Limit limit, Use use) {
    for (int pos = 0; pos < positions; ++pos) {
        const int end = limit(pos);
        const int near = std::min(span, end);
        for (int v = -near; v <= near; ++v) {
            if (v != 0) {
                use(pos, v);
            }
        }
        for (const int v : {-end, -end + 1, end - 1, end}) {
            if (v < -near || v > near) {
                use(pos, v);
            }
        }
    }
}

// Runs a transform twice on copies of `block`, each added to its own
// mid-grey picture of `rows` rows `stride` apart: `run(true, picture,
// coefficients)` runs the set's kernel, `run(false, ...)` the portable one.
// True when the pictures and the coefficients left behind agree.
template <class Run>
bool SameOnBlock(const std::vector<int16_t>& block, int stride, int rows, Run run) {
    std::vector<int16_t> coeffs[2] = {block, block};
    std::vector<uint8_t> pics[2] = {std::vector<uint8_t>(static_cast<size_t>(stride) * rows, 128),
                                    std::vector<uint8_t>(static_cast<size_t>(stride) * rows, 128)};
    run(true, pics[0].data(), coeffs[0].data());
    run(false, pics[1].data(), coeffs[1].data());
    return pics[0] == pics[1] && coeffs[0] == coeffs[1];
}

// The single-coefficient sweep of a transform (ForEachSingleCoefficient
// over `coeffs` positions) through SameOnBlock; the first block on which
// the set's kernel and the portable one differ fails the test, named.
template <class Limit, class Run>
void ExpectSameOnSingleCoefficients(const std::string& name, int coeffs, int span, Limit limit,
                                    int stride, int rows, Run run) {
    std::vector<int16_t> block(static_cast<size_t>(coeffs));
    bool same = true;
    ForEachSingleCoefficient(coeffs, span, limit, [&](int pos, int value) {
        if (!same) {
            return;
        }
        block[static_cast<size_t>(pos)] = static_cast<int16_t>(value);
        same = SameOnBlock(block, stride, rows, run);
        block[static_cast<size_t>(pos)] = 0;
        EXPECT_TRUE(same) << name << ": coefficient " << value << " at " << pos;
    });
}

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
