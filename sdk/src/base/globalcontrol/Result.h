// The result of an internal operation of the SDK: success, or the SDK error
// code (NET_DVR_ERR_*) that the exported function calling it hands to its
// caller. Internal functions return it; only the export barrier
// (export/source/ExportBarrier.h) stores it as the calling thread's last
// error, once per exported call.
#ifndef NET_SDK_RESULT_H
#define NET_SDK_RESULT_H

#include <cstdint>
#include <ostream>

namespace netsdk {

class [[nodiscard]] Result {
public:
    constexpr Result() noexcept = default;
    // A failure with an SDK error code; 0 would be success.
    constexpr explicit Result(uint32_t code) noexcept : m_code(code) {}

    constexpr bool ok() const noexcept { return m_code == 0; }
    constexpr uint32_t code() const noexcept { return m_code; }
    // Drops a result on purpose (clean-up paths whose failure changes nothing).
    constexpr void Ignore() const noexcept {}

    friend constexpr bool operator==(Result a, Result b) noexcept { return a.m_code == b.m_code; }
    friend std::ostream& operator<<(std::ostream& os, Result r) {
        return os << "error " << r.m_code;
    }

private:
    uint32_t m_code = 0;
};

inline constexpr Result kOk{};

// A failure with the code.
constexpr Result Fail(uint32_t code) noexcept {
    return Result(code);
}

}  // namespace netsdk

// Returns from the calling function when expr fails, with its result.
#define NETSDK_TRY(expr)                           \
    do {                                           \
        const ::netsdk::Result netsdk_r_ = (expr); \
        if (!netsdk_r_.ok()) {                     \
            return netsdk_r_;                      \
        }                                          \
    } while (0)

#endif
