// Error texts: one array of 272 texts in nine groups, then the five default
// helper-library names.
#ifndef NET_SDK_ERRORTEXTS_H
#define NET_SDK_ERRORTEXTS_H

#include <cstddef>
#include <cstdint>

namespace netsdk {

constexpr size_t kErrorTextCount = 272;
constexpr size_t kDsoNameCount = 5;

// Start of each group inside g_ErrorTexts.
constexpr size_t kPlaySdkBase = 0;                 // 500..528
constexpr size_t kNetSdkBase = kPlaySdkBase + 29;  // 0..98
constexpr size_t kGeneralBase = kNetSdkBase + 99;  // 150
constexpr size_t kRaidBase = kGeneralBase + 1;     // 200..240
constexpr size_t kVcaBase = kRaidBase + 41;        // 300..327
constexpr size_t kQosBase = kVcaBase + 28;         // 700..695, 690..687, 680..678
constexpr size_t kRtspBase = kQosBase + 13;        // 400..446
constexpr size_t kNvrBase = kRtspBase + 47;        // 800..802
constexpr size_t kScreenBase = kNvrBase + 3;       // 901..911
static_assert(kScreenBase + 11 == kErrorTextCount);

extern const char* const g_ErrorTexts[kErrorTextCount + kDsoNameCount];

// English message of an error code; "Unknown Error" outside the tables.
const char* GetErrorMsg(uint32_t code) noexcept;

}  // namespace netsdk

#endif
