// The one place where the SDK's modules are wired into its base layers
// before the first start-up: the exception sink (message callbacks) and,
// as they land, the modules that register with the base.
#ifndef NET_SDK_SDKMODULES_H
#define NET_SDK_SDKMODULES_H

namespace netsdk {

// Idempotent; called by NET_DVR_Init.
void InstallSdkModules() noexcept;

}  // namespace netsdk

#endif
