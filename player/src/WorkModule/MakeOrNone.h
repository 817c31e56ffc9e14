// Running a maker of the player's factory table (its workers, displays and
// converters): shared by the managers and the workers that make their own
// parts.
#pragma once

namespace mp {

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
