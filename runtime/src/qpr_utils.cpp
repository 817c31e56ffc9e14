// Byte order, memory, sleeping, UUIDs, debug output and the system error.
#include <arpa/inet.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

#include <array>

#include "qpr_internal.h"

namespace qpr {

// Gathers small host services behind the runtime's own signatures: byte order, clearing memory,
// sleeping, random UUIDs and debug text. Both sleep calls convert to microseconds and share
// SleepFor. The two debug writers hold an ErrnoKeeper, whose constructor saves errno and whose
// destructor restores it, so logging does not disturb the error a caller may read next.
ErrnoKeeper::ErrnoKeeper() noexcept : m_saved(errno) {}
ErrnoKeeper::~ErrnoKeeper() {
    errno = m_saved;
}

namespace {

// One platform sleep; a signal ends it early with -1 and EINTR, and a
// negative time is refused by the platform with EINVAL.
int SleepFor(int64_t nMicroSeconds) noexcept {
    // 1500 ms arrives as 1500000 microseconds and becomes 1 s and 500000000 ns.
    const timespec req{static_cast<time_t>(nMicroSeconds / 1000000),
                       static_cast<long>(nMicroSeconds % 1000000) * 1000};
    return nanosleep(&req, nullptr);
}

}  // namespace
}  // namespace qpr

uint32_t QPR_Htonl(uint32_t hostlong) noexcept {
    return htonl(hostlong);
}
uint32_t QPR_Ntohl(uint32_t netlong) noexcept {
    return ntohl(netlong);
}
uint16_t QPR_Htons(uint16_t hostshort) noexcept {
    return htons(hostshort);
}
uint16_t QPR_Ntohs(uint16_t netshort) noexcept {
    return ntohs(netshort);
}

void QPR_ZeroMemory(void* pMem, int32_t nLen) noexcept {
    if (pMem == nullptr || nLen <= 0) return;
    memset(pMem, 0, static_cast<size_t>(nLen));
}

int32_t QPR_Sleep(int32_t nMilliSeconds) noexcept {
    // Widened before the multiplication, since anything above 2147483 ms would overflow 32 bits.
    return qpr::SleepFor(int64_t{nMilliSeconds} * 1000);
}

int32_t QPR_USleep(int32_t nMicroSeconds) noexcept {
    return qpr::SleepFor(nMicroSeconds);
}

int32_t QPR_GetUUID(uint8_t byUUID[16]) noexcept {
    if (byUUID == nullptr) return -1;
    std::array<uint8_t, 16> buf{};
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on until
    // all 16 are there. On failure the caller's buffer is untouched.
    while (got < buf.size()) {
        ssize_t n = getrandom(buf.data() + got, buf.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    // The top four bits are replaced and the rest stay random: 0xAB becomes 0x4B.
    buf[6] = static_cast<uint8_t>((buf[6] & 0x0F) | 0x40);  // version 4 (random)
    buf[8] = static_cast<uint8_t>((buf[8] & 0x3F) | 0x80);  // RFC 4122 variant
    memcpy(byUUID, buf.data(), buf.size());
    return 0;
}

void QPR_OutputDebugString(const char* pText) noexcept {
    if (pText == nullptr) return;
    qpr::ErrnoKeeper keep;
    fputs(pText, stderr);
}

void QPR_OutputDebug(const char* pFormat, ...) noexcept {
    if (pFormat == nullptr) return;
    qpr::ErrnoKeeper keep;
    constexpr size_t kBufSize = 5120;
    constexpr size_t kMaxText = 5118;
    char buf[kBufSize] = {};
    va_list args;
    va_start(args, pFormat);
    int n = vsnprintf(buf, kMaxText + 1, pFormat, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so a longer text is cut to 5118
    // characters. The newline then replaces the terminator, at index 5118 at most.
    size_t len =
        n < 0 ? 0 : (static_cast<size_t>(n) > kMaxText ? kMaxText : static_cast<size_t>(n));
    buf[len] = '\n';
    fwrite(buf, 1, len + 1, stderr);
}

int32_t QPR_GetSystemLastError(void) noexcept {
    return errno;
}
