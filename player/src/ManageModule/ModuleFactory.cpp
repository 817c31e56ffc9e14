#include "ManageModule/ModuleFactory.h"

#include <mutex>

namespace mp {

namespace {
std::mutex g_factoryLock;
// Splitters, decoders, the audio output, the drawing surfaces, the snapshot
// converter and the deinterlacer join this table as they are built.
MP_MODULE_FACTORIES g_factories{};
}  // namespace

MP_MODULE_FACTORIES CurrentFactories() {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    return g_factories;
}

void SetPlayerModuleFactories(const MP_MODULE_FACTORIES* factories) noexcept {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    g_factories = factories != nullptr ? *factories : MP_MODULE_FACTORIES{};
}

MP_MODULE_FACTORIES GetPlayerModuleFactories() noexcept {
    return CurrentFactories();
}

}  // namespace mp
