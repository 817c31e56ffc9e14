// Compiled by the build-check tests only: a record whose wire fields share
// a byte must not build (CONFIG_OVERLAP), the same record without the
// overlap must.
#include "module/config/ConfigEngine.h"

using namespace netsdk::config;

#ifdef CONFIG_OVERLAP
constexpr Field kFields[] = {U32(4, 4), U16(7, 8)};  // wire bytes 7 and 8 twice
#else
constexpr Field kFields[] = {U32(4, 4), U16(8, 8)};
#endif
constexpr Record kProbe{"probe", 12, 12, kStandard, kFields};
CONFIG_RECORD_CHECKS(kProbe, 12, 12);

int main() {
    return 0;
}
