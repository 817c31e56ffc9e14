// Stream transport client: the internal test time scale. Not for products:
// a divisor above 1 shortens the client's long ticks (reply waits, the
// keep-alive period and its checks) so that silence and keep-alive tests run
// in seconds. It is 1 (real time) by default; a tick never falls below 1 ms.
#ifndef ZODEDERODADUVIVIV_TEST_H
#define ZODEDERODADUVIVIV_TEST_H

#include <cstdint>

namespace stc_test {

void SetTimeScale(uint32_t divisor) noexcept;
uint32_t GetTimeScale() noexcept;

}  // namespace stc_test

#endif
