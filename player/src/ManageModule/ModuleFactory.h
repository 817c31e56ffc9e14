#pragma once

#include <mp/MP_ModuleInterface.h>

namespace mp {

// The factory table in force (copied: no lock is held while workers are made).
MP_MODULE_FACTORIES CurrentFactories();

// Runs a maker of the table. A maker that throws (memory) made nothing: the
// getters answer none and the data path goes on.
template <typename Make>
auto MakeOrNone(Make&& make) noexcept -> decltype(make()) {
    try {
        return make();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace mp
