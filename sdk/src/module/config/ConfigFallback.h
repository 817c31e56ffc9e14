// The fallbacks of the configuration request path: a newer public command
// served to an older device through its older commands, the records
// converted between their caller forms.
#ifndef NET_SDK_CONFIG_FALLBACK_H
#define NET_SDK_CONFIG_FALLBACK_H

#include <cstdint>

#include "base/globalcontrol/Result.h"
#include "module/config/ConfigChain.h"

namespace netsdk::config {

// What a request needs of the user's login.
struct UserInfo {
    uint32_t version = 0;
    uint8_t support1 = 0;
    uint8_t support2 = 0;
    uint16_t extType = 0;
};

// Whether the device is served the row's command through a fallback.
bool UsesFallback(const CfgRow& row, const UserInfo& u) noexcept;

// Reads the older records the device knows and builds the caller's record
// in buf (which starts as a copy of the caller's buffer, so that fields the
// older records lack keep what it held where the conversion says so).
Result FallbackRead(int userID, const CfgRow& row, int32_t channel, const UserInfo& u,
                    uint8_t* buf) noexcept;
// Splits the caller's record (a copy in buf) into the older records and
// writes them.
Result FallbackWrite(int userID, const CfgRow& row, int32_t channel, const UserInfo& u,
                     uint8_t* buf) noexcept;

}  // namespace netsdk::config

#endif
