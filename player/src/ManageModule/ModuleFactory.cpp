#include "ManageModule/ModuleFactory.h"

#include <mutex>

#include "ManageModule/Decoder.h"
#include "WorkModule/Decoder/XZADecoder.h"
#include "WorkModule/Renderer/AudioRenderer/AudioPlay.h"

namespace mp {

namespace {

IDecoder* MakeBuiltinDecoder(IModule* manager, uint32_t port, uint32_t codec) {
    if (codec > 0xFFFF || !CDecoder::HasAudioDecoderFor(static_cast<uint16_t>(codec)))
        return nullptr;
    return new CXZADecoder(manager, port, static_cast<uint16_t>(codec));
}

IRenderer* MakeBuiltinAudioRenderer(IModule*, uint32_t) {
    return new CAudioPlay;
}

// The splitters, the video decoders, the drawing surfaces, the snapshot
// converter and the deinterlacer join this table as they are built.
constexpr MP_MODULE_FACTORIES kBuiltin{
    nullptr, &MakeBuiltinDecoder, &MakeBuiltinAudioRenderer, nullptr, nullptr, nullptr};

std::mutex g_factoryLock;
MP_MODULE_FACTORIES g_factories = kBuiltin;

}  // namespace

MP_MODULE_FACTORIES CurrentFactories() {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    return g_factories;
}

void SetPlayerModuleFactories(const MP_MODULE_FACTORIES* factories) noexcept {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    g_factories = factories != nullptr ? *factories : kBuiltin;
}

MP_MODULE_FACTORIES GetPlayerModuleFactories() noexcept {
    return CurrentFactories();
}

}  // namespace mp
