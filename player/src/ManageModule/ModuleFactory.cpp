/*
 * Keeps the one table of functions through which the player's splitters, decoders, renderers,
 * displays, image converters and deinterlacer are reached. It starts as the built-in set and can
 * be swapped at run time; one mutex guards swap and read, and readers get a copy to use without
 * the lock. Where a built-in maker chooses by a format, codec or engine code, it answers null for
 * a code it does not know.
 */
#include "ManageModule/ModuleFactory.h"

#include <mutex>

#include "ManageModule/Decoder.h"
#include "ToolModule/ImageProcess/ZanImage.h"
#include "WorkModule/Decoder/XZADecoder.h"
#include "WorkModule/Decoder/XZVDecoder.h"
#include "WorkModule/Renderer/AudioRenderer/AudioPlay.h"
#include "WorkModule/Renderer/VideoRenderer/OpenGLDisplay.h"
#include "WorkModule/Splitter/MPEG2Splitter.h"
#include "WorkModule/Splitter/RTPSplitter.h"
#include "WorkModule/Splitter/ZanSplitter.h"
#include <deinterlace/XZDeinterlace.h>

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
    if (CDecoder::HasVideoDecoderFor(codec)) return new CXZVDecoder(manager, port, codec);
    // The range check must come before the cast: 0x12000 would be cut to 0x2000 and could pass as
    // an audio code.
    if (codec > 0xFFFF || !CDecoder::HasAudioDecoderFor(static_cast<uint16_t>(codec)))
        return nullptr;
    return new CXZADecoder(manager, port, static_cast<uint16_t>(codec));
}

IRenderer* MakeBuiltinAudioRenderer(IModule*, uint32_t) {
    return new CAudioPlay;
}

IDisplay* MakeBuiltinDisplay(int engine) {
    return engine == MP_ENGINE_OPENGLES ? new COpenGLDisplay() : nullptr;
}

IImageConverter* MakeBuiltinImageConverter() {
    return new CZanImage();
}

int DeinterlaceFields(void* handle, const uint8_t* const src[6], uint8_t* const dst[3],
                      uint32_t lumaWidth, uint32_t chromaWidth, int mode, int level) {
    // Filled by position: the even entries of src (0, 2, 4) go in before the odd ones (1, 3, 5). A
    // changed order would still compile and mix up the buffers.
    XZDEI_PROC_PARAM p{src[0],
                       src[2],
                       src[4],
                       src[1],
                       src[3],
                       src[5],
                       dst[0],
                       dst[1],
                       dst[2],
                       lumaWidth,
                       chromaWidth,
                       lumaWidth,
                       chromaWidth,
                       static_cast<uint32_t>(mode),
                       static_cast<uint32_t>(level)};
    return XZDEI_DeInterlaceProcess(handle, &p);
}

constexpr MP_DEINTERLACER kDeinterlacer{&XZDEI_GetMemSize, &XZDEI_Create, &DeinterlaceFields};

constexpr MP_MODULE_FACTORIES kBuiltin{&MakeBuiltinSplitter,       &MakeBuiltinDecoder,
                                       &MakeBuiltinAudioRenderer,  &MakeBuiltinDisplay,
                                       &MakeBuiltinImageConverter, &kDeinterlacer};

std::mutex g_factoryLock;
// Set from constants, so the table is ready before any static initialiser that runs code.
MP_MODULE_FACTORIES g_factories = kBuiltin;

}  // namespace

MP_MODULE_FACTORIES CurrentFactories() {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    return g_factories;
}

void SetPlayerModuleFactories(const MP_MODULE_FACTORIES* factories) noexcept {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    // Replaces the whole table: an entry left null is not filled from the built-in set, and
    // GetProxy then makes no decoder. The deinterlacer is copied as a pointer only, so what it
    // points to must outlive its use.
    g_factories = factories != nullptr ? *factories : kBuiltin;
}

MP_MODULE_FACTORIES GetPlayerModuleFactories() noexcept {
    return CurrentFactories();
}

}  // namespace mp
