// The one way out of the player: every exported function runs its body here.
#pragma once

#include <mp/MPlayer.h>

namespace mp {

// Runs `body` and hands on its result; an exception that escapes it (memory
// that could not be had) becomes MP_E_MEMORY, so none crosses the interface.
template <typename Body>
MP_RESULT ExportBarrier(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return MP_E_MEMORY;
    }
}

}  // namespace mp
