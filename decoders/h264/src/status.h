// The result of an internal step of the AVC_ functions: AVC_OK or one of
// the AVC_ERR_ codes. The steps return it; only the AVC_ functions hand its
// code to their caller.
#ifndef AVCDEC_STATUS_H
#define AVCDEC_STATUS_H

#include <cstdint>

#include <avcdec/AVCDecoder.h>

namespace avcdec {

class [[nodiscard]] Status {
public:
    constexpr Status(AVC_STATUS code) noexcept : m_code(code) {}  // NOLINT: implicit on purpose

    constexpr AVC_STATUS code() const noexcept { return m_code; }
    constexpr bool ok() const noexcept { return m_code == AVC_OK; }
    friend constexpr bool operator==(Status a, Status b) noexcept { return a.m_code == b.m_code; }

private:
    AVC_STATUS m_code;
};

}  // namespace avcdec

#endif
