/*
 * Wires the message-callback module into the base layers with one registration.
 */
#include "export/source/SdkModules.h"

#include "module/messcallback/MsgCallBack.h"

namespace netsdk {

void InstallSdkModules() noexcept {
    RegisterMessageCallbackModule();
}

}  // namespace netsdk
