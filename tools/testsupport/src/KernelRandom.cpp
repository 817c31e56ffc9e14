// The random inputs of the kernel equivalence suites. Compiled with the
// libraries' optimisation, not the test sources' (-O0 in the debug and
// sanitizer builds, where drawing the inputs one sample at a time through
// the standard engine and distribution took most of a suite's time).
#include <testsupport/KernelSets.h>

namespace testsupport {

KernelRandom::KernelRandom(uint32_t seed) : gen_(seed) {}

int KernelRandom::In(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(gen_);
}

int KernelRandom::Byte() {
    return static_cast<int>(gen_() & 255);
}

bool KernelRandom::OneIn(int n) {
    return In(0, n - 1) == 0;
}

void KernelRandom::Fill(std::vector<uint8_t>& v) {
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

}  // namespace testsupport
