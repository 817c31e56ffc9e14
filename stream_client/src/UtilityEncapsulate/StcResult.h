// The result of an internal operation of the stream client: the value it
// gives its caller (an exchange result, a start result, a handle, a socket)
// and the last error it leaves behind.
//
// The last error is a StreamTransError value, or none when the operation
// leaves the last error as it was. A step code (100410, 100420, 100430,
// 100440) carries the cause under it: the error the step's exchanges
// recorded last (100001 to 100006, 100401, 0 for none), which the export
// barrier composes with it (ComposeError). Internal functions return this;
// only the export barrier (ZodedeRodadUviviv.cpp) stores it as the calling
// thread's last error, once per exported call.
#ifndef STC_RESULT_H
#define STC_RESULT_H

#include <climits>
#include <cstdint>

namespace stc {

template <typename T>
class [[nodiscard]] Result {
public:
    // The error value of a result that leaves the last error as it was.
    static constexpr int32_t kUnchanged = INT32_MIN;

    // A value that leaves the last error as it was.
    constexpr Result(T value) noexcept : m_value(value) {}  // NOLINT: implicit on purpose
    // A value with the error it records (kUnchanged: none) and, under a
    // step code, its cause.
    constexpr Result(T value, int32_t error, int32_t cause = 0) noexcept
        : m_value(value), m_error(error), m_cause(cause) {}

    constexpr T value() const noexcept { return m_value; }
    constexpr bool HasError() const noexcept { return m_error != kUnchanged; }
    constexpr int32_t error() const noexcept { return m_error; }
    constexpr int32_t cause() const noexcept { return m_cause; }
    // The last error after this result when it was `before` ahead of it.
    constexpr int32_t ErrorOr(int32_t before) const noexcept {
        return HasError() ? m_error : before;
    }
    // Drops a result on purpose (a keep-alive or a TEARDOWN whose failure
    // changes nothing for the caller).
    constexpr void Ignore() const noexcept {}

private:
    T m_value;
    int32_t m_error = kUnchanged;
    int32_t m_cause = 0;
};

}  // namespace stc

#endif
