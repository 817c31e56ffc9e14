// The MP_ functions of the fake: handles are tokens the fake owns.
#include <algorithm>
#include <cstring>

#include "FakeState.h"

#include <cstring>

using orvo::fakesdk::detail::Args;
using orvo::fakesdk::detail::call;
using orvo::fakesdk::detail::state;

namespace {

MP_RESULT r(long long v) {
    return static_cast<MP_RESULT>(v);
}

// Shared path for the functions whose only argument is the handle. The handle is not checked
// against the known players.
MP_RESULT onHandle(const char* function, MP_HANDLE handle) {
    return r(call(function, Args() << Args::Player{handle}, MP_OK));
}

}  // namespace

MP_RESULT MP_CreateHandle(MP_HANDLE* handle, int threadStatus) noexcept {
    const MP_RESULT result = r(call("MP_CreateHandle", Args() << Args::Raw(handle) << threadStatus,
                                    handle ? MP_OK : MP_E_PARA));
    // A null pointer normally gives MP_E_PARA, but a test can set MP_OK for it; the second check
    // then prevents a write through null.
    if (result != MP_OK || !handle) return result;
    // The token is one heap byte whose address serves as the handle; its content is not used.
    auto* token = new char(0);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Numbers start at 1 and are not given again after a destroy, so names stay distinct until
    // reset.
    s.players[token] = ++s.playersMade;
    *handle = token;
    return result;
}

MP_RESULT MP_DestroyHandle(MP_HANDLE handle) noexcept {
    // The token is still in players while call runs, so handleName can still find its number then.
    const MP_RESULT result = onHandle("MP_DestroyHandle", handle);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Only a token found in the map is freed, so null, unknown or already destroyed handles are
    // ignored. This happens even when the result is an error.
    if (s.players.erase(handle)) delete static_cast<char*>(handle);
    return result;
}

MP_RESULT MP_SetVideoEngine(MP_HANDLE handle, int engine) noexcept {
    return r(call("MP_SetVideoEngine", Args() << Args::Player{handle} << engine, MP_OK));
}

MP_RESULT MP_SetVideoWindow(MP_HANDLE handle, void* hostView, uint32_t region,
                            uint32_t port) noexcept {
    return r(call("MP_SetVideoWindow",
                  Args() << Args::Player{handle} << Args::Raw(hostView) << region << port, MP_OK));
}

MP_RESULT MP_SetStreamMode(MP_HANDLE handle, const _MP_STREAM_PARA_* para) noexcept {
    Args a;
    a << Args::Player{handle};
    if (para)
        a << para->nStreamCount << para->nStreamMode;
    else
        a << Args::Raw(nullptr);
    return r(call("MP_SetStreamMode", a, MP_OK));
}

MP_RESULT MP_OpenStream(MP_HANDLE handle, const _MP_STREAM_DATA_* header) noexcept {
    Args a;
    a << Args::Player{handle};
    if (header)
        a << header->nType << header->nLength;
    else
        a << Args::Raw(nullptr);
    return r(call("MP_OpenStream", a, MP_OK));
}

MP_RESULT MP_InputData(MP_HANDLE handle, const _MP_STREAM_DATA_* block, uint32_t port) noexcept {
    Args a;
    a << Args::Player{handle};
    // Only type and length of the block are passed on, not its bytes. The port follows in both
    // cases, also after the null that stands for a missing block.
    if (block)
        a << block->nType << block->nLength;
    else
        a << Args::Raw(nullptr);
    a << port;
    return r(call("MP_InputData", a, MP_OK));
}

// No playing state is kept, so the order of play, pause, stop and close is not checked.
MP_RESULT MP_Play(MP_HANDLE handle) noexcept {
    return onHandle("MP_Play", handle);
}

MP_RESULT MP_Pause(MP_HANDLE handle) noexcept {
    return onHandle("MP_Pause", handle);
}

MP_RESULT MP_Stop(MP_HANDLE handle) noexcept {
    return onHandle("MP_Stop", handle);
}

MP_RESULT MP_Close(MP_HANDLE handle) noexcept {
    return onHandle("MP_Close", handle);
}

MP_RESULT MP_SetVolume(MP_HANDLE handle, uint16_t volume) noexcept {
    return r(call("MP_SetVolume", Args() << Args::Player{handle} << volume, MP_OK));
}

MP_RESULT MP_GetPictureData(MP_HANDLE handle, int format, int quality, uint8_t* buffer,
                            uint32_t* length, int reserved, uint32_t port) noexcept {
    const MP_RESULT result =
        r(call("MP_GetPictureData",
               Args() << Args::Player{handle} << format << quality << Args::Raw(buffer)
                      << Args::Raw(length) << reserved << port,
               MP_OK));
    if (result == MP_OK && length) {
        std::lock_guard lock(state().mutex);
        const auto& bytes = state().pictureData;
        // length holds the buffer size on entry and the picture size on return. An exact fit is
        // enough. A 5-byte picture with a length of 4 copies nothing and sets the length to 0,
        // still with MP_OK.
        const bool fits = buffer && bytes.size() <= *length;
        // An empty picture skips the copy, since its data pointer may be null.
        if (fits && !bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
        *length = fits ? static_cast<uint32_t>(bytes.size()) : 0;
    }
    return result;
}

MP_RESULT MP_GetCurrentFrameInfo(MP_HANDLE handle, _MP_FRAME_INFO_* info, uint32_t port) noexcept {
    const MP_RESULT result =
        r(call("MP_GetCurrentFrameInfo", Args() << Args::Player{handle} << Args::Raw(info) << port,
               MP_OK));
    // On success all fields are zeroed before the time is set, so nothing old remains; on failure
    // info is untouched.
    if (result == MP_OK && info) {
        *info = _MP_FRAME_INFO_{};
        std::lock_guard lock(state().mutex);
        info->stTime = state().frameTime;
    }
    return result;
}
