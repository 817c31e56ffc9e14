// The configuration request path: the chain of 32 handlers that turns a
// public configuration command into a device command and a structure
// code, the generic read and write exchange, the fallbacks that serve newer
// commands to older devices through their older commands, the conversion
// step, and the compression ability query.
#ifndef NET_SDK_CONFIG_REQUEST_H
#define NET_SDK_CONFIG_REQUEST_H

#include <cstdint>

#include <netsdk/NetSdkConfig.h>
#include "base/globalcontrol/Result.h"

namespace netsdk::config {

// The caller's buffer is written only when the call succeeds.
Result GetDVRConfig(int userID, uint32_t command, int32_t channel, void* out, uint32_t outSize,
                    uint32_t* returned) noexcept;
// Values a conversion keeps within limits are written back into in.
Result SetDVRConfig(int userID, uint32_t command, int32_t channel, void* in,
                    uint32_t inSize) noexcept;
Result GetDeviceAbility(int userID, uint32_t abilityType, const void* in, uint32_t inSize,
                        void* out, uint32_t outSize) noexcept;

// A read for the fallbacks: GetDVRConfig without the returned length.
Result INETR_GetDVRConfig(int userID, uint32_t command, int32_t channel, void* out,
                          uint32_t outSize) noexcept;
// A write for the fallbacks. Values a conversion keeps within limits (the
// picture coordinates) are written back into in, as for the caller's own.
Result INETR_SetDVRConfig(int userID, uint32_t command, int32_t channel, void* in,
                          uint32_t inSize) noexcept;

// Walks the device's ability reply (u32 list count, per list a 40-byte
// head with the type first and the node count last, then 52-byte nodes)
// into a cleared record: at most 12 lists of at most 256 nodes, never past
// len bytes.
void WalkAbilityReply(const uint8_t* reply, uint32_t len,
                      NET_DVR_COMPRESSIONCFG_ABILITY* ability) noexcept;

// Whether a public command is one the chain knows, and whether its record
// is built (for the SDK's own tests).
bool IsKnownConfigCommand(uint32_t command) noexcept;
bool IsServedConfigCommand(uint32_t command) noexcept;

}  // namespace netsdk::config

#endif
