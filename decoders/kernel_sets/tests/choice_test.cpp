// The choice among a decoder's kernel sets on sets whose usability the test
// decides, so that sets this machine's CPU would refuse are covered too.
#include <gtest/gtest.h>
#include <kernelsets/KernelSets.h>

namespace {

// Choose only asks sets whether they are usable and never calls fill, so an empty table and an
// empty Fill are enough.
struct Table {};

bool Yes() {
    return true;
}
bool No() {
    return false;
}
void Fill(Table*) {}

using Set = kernelsets::KernelSet<Table>;

TEST(KernelSetChoice, TheLastUsableSetUnlessTheSwitchForcesThePortableOne) {
    // The search runs down from index 2: "b" refuses, so "a" at index 1 is taken.
    const Set mixed[] = {{"portable", Yes, Fill}, {"a", Yes, Fill}, {"b", No, Fill}};
    const Set all[] = {{"portable", Yes, Fill}, {"a", Yes, Fill}, {"b", Yes, Fill}};
    // The search stops before index 0, so the portable set is the fallback without being asked.
    const Set none[] = {{"portable", Yes, Fill}, {"a", No, Fill}, {"b", No, Fill}};
    const Set alone[] = {{"portable", Yes, Fill}};
    struct Case {
        const char* what;
        const Set* sets;
        int count;
        const char* force_portable;
        int chosen;
    };
    // The switch is compared as a string, not a number: "00" differs from "0" and so forces index
    // 0.
    const Case cases[] = {
        {"the preferred set unusable", mixed, 3, nullptr, 1},
        {"every set usable", all, 3, nullptr, 2},
        {"no faster set usable", none, 3, nullptr, 0},
        {"the portable set alone", alone, 1, nullptr, 0},
        {"switch empty", all, 3, "", 2},
        {"switch 0", all, 3, "0", 2},
        {"switch 1", all, 3, "1", 0},
        {"switch yes", mixed, 3, "yes", 0},
        {"switch 00", all, 3, "00", 0},
    };
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT, so one failing row doesn't hide the later ones.
        EXPECT_EQ(kernelsets::Choose(c.sets, c.count, c.force_portable), c.chosen) << c.what;
    }
}

}  // namespace
