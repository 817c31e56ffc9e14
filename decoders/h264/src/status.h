// The one result type of the decoder's steps: AVC_OK, one of the AVC_ERR_
// codes, or 0 for a refusal (a step that met data it does not decode; also
// what AVC_InterpretSPS hands out for a set it cannot use). The steps return
// it; only the AVC_ functions hand its code to their caller.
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
    constexpr explicit operator bool() const noexcept { return ok(); }
    friend constexpr bool operator==(Status a, Status b) noexcept { return a.m_code == b.m_code; }

private:
    AVC_STATUS m_code;
};

inline constexpr Status kOk{AVC_OK};
inline constexpr Status kRefused{0};

}  // namespace avcdec

#endif
