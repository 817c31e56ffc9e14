#include "ManageModule/ModuleFactory.h"

#include <mutex>

#include "ManageModule/Decoder.h"
#include "WorkModule/Decoder/XZADecoder.h"
#include "WorkModule/Renderer/AudioRenderer/AudioPlay.h"
#include "WorkModule/Splitter/MPEG2Splitter.h"
#include "WorkModule/Splitter/RTPSplitter.h"
#include "WorkModule/Splitter/ZanSplitter.h"

namespace mp {

namespace {

ISplitter* MakeBuiltinSplitter(IModule* manager, uint32_t port, uint32_t systemFormat) {
    switch (systemFormat) {
        case MP_SYSTEM_OWN:
            return new CZanSplitter(manager, port);
        case MP_SYSTEM_MPEG2_PS:
        case MP_SYSTEM_MPEG2_TS:
            return new CMPEG2Splitter(manager, port, systemFormat);
        case MP_SYSTEM_RTP:
            return new CRTPSplitter(manager, port);
        default:
            return nullptr;
    }
}

IDecoder* MakeBuiltinDecoder(IModule* manager, uint32_t port, uint32_t codec) {
    if (codec > 0xFFFF || !CDecoder::HasAudioDecoderFor(static_cast<uint16_t>(codec)))
        return nullptr;
    return new CXZADecoder(manager, port, static_cast<uint16_t>(codec));
}

IRenderer* MakeBuiltinAudioRenderer(IModule*, uint32_t) {
    return new CAudioPlay;
}

// The video decoders, the drawing surfaces, the snapshot converter and the
// deinterlacer join this table as they are built.
constexpr MP_MODULE_FACTORIES kBuiltin{&MakeBuiltinSplitter,
                                       &MakeBuiltinDecoder,
                                       &MakeBuiltinAudioRenderer,
                                       nullptr,
                                       nullptr,
                                       nullptr};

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
