// Library-wide helpers: log sink, last error, threads, text.
#include "UtilityEncapsulate/StcCommon.h"

#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <openssl/evp.h>

namespace stc {

namespace {

constexpr char kLogPrefix[] = "StreamTranClient---";
constexpr size_t kLogPrefixLen = sizeof kLogPrefix - 1;
// 1024 bytes with the prefix and the terminator.
constexpr size_t kLogLineSize = 1024;

// Both globals are atomic, so the sink and the key can be replaced while other threads log or
// store errors.
std::atomic<StreamTransWriteLogFunc> g_funWriteLog{nullptr};
std::atomic<QPR_HANDLE> g_hRTSPTls{QPR_INVALID_HANDLE};

// The codes that stand for a failed protocol step and can be refined by a cause in ComposeError.
bool IsStepCode(int32_t code) {
    return code == STREAM_TRANS_ERR_DESCRIBE || code == STREAM_TRANS_ERR_SETUP ||
           code == STREAM_TRANS_ERR_PLAY || code == 100440;
}

}  // namespace

// Does nothing without a sink. The line lives on this thread's stack, so the sink must copy it if
// it wants to keep it after returning.
void WriteLog(int32_t level, const char* format, ...) noexcept {
    const StreamTransWriteLogFunc sink = g_funWriteLog.load();
    if (sink == nullptr || format == nullptr) {
        return;
    }
    char line[kLogLineSize];
    std::memcpy(line, kLogPrefix, kLogPrefixLen);
    va_list ap;
    va_start(ap, format);
    // Text beyond the buffer is cut and still terminated, so only a negative result needs
    // handling; then the prefix alone is logged.
    const int n = std::vsnprintf(line + kLogPrefixLen, kLogLineSize - kLogPrefixLen, format, ap);
    va_end(ap);
    if (n < 0) {
        line[kLogPrefixLen] = '\0';
    }
    try {
        sink(level, line);
    } catch (...) {
        // A sink that throws loses its line; the library goes on.
    }
}

void SetLogSink(StreamTransWriteLogFunc sink) noexcept {
    g_funWriteLog.store(sink);
}

// Must run before StoreLastError and GetLastError are of use: without a key the first drops the
// code and the second returns -1.
bool CreateErrorKey() noexcept {
    const QPR_HANDLE key = QPR_ThreadTls_Create();
    if (key == QPR_INVALID_HANDLE) {
        return false;
    }
    g_hRTSPTls.store(key);
    return true;
}

void DeleteErrorKey() noexcept {
    // The exchange lets only one caller obtain the key, so it is destroyed once even when two
    // threads call this together.
    const QPR_HANDLE key = g_hRTSPTls.exchange(QPR_INVALID_HANDLE);
    if (key != QPR_INVALID_HANDLE) {
        QPR_ThreadTls_Destroy(key);
    }
}

void StoreLastError(int32_t code) noexcept {
    const QPR_HANDLE key = g_hRTSPTls.load();
    if (key != QPR_INVALID_HANDLE) {
        // The code itself is stored as the pointer value, so nothing is allocated and nothing has
        // to be freed when a thread ends.
        QPR_ThreadTls_SetValue(key, reinterpret_cast<void*>(static_cast<intptr_t>(code)));
    }
}

int32_t GetLastError() noexcept {
    const QPR_HANDLE key = g_hRTSPTls.load();
    if (key == QPR_INVALID_HANDLE) {
        return -1;
    }
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(QPR_ThreadTls_GetValue(key)));
}

// Merges a failed step with its cause. A cause of 100000 + k inside the range turns 100440 into
// 100440 + k; an unauthorized cause replaces the step code, and other causes leave it as it is.
int32_t ComposeError(int32_t error, int32_t cause) noexcept {
    if (!IsStepCode(error)) {
        return error;
    }
    if (cause >= STREAM_TRANS_ERR_SEND_TIMEOUT && cause <= STREAM_TRANS_ERR_STATUS) {
        const int32_t composed = error + (cause - 100000);
        WriteLog(RTSP_LOG_TRACE, "assemble error:%d", composed);
        return composed;
    }
    if (cause == STREAM_TRANS_ERR_UNAUTHORIZED) {
        WriteLog(RTSP_LOG_TRACE, "assemble error(right):%d", cause);
        return cause;
    }
    return error;
}

QPR_HANDLE StartThread(QPR_THREAD_FUNC func, void* arg) noexcept {
    return QPR_Thread_Create(func, arg, kThreadStackSize, 0);
}

// Resets the handle after the wait, so a second call on the same variable returns at once.
void JoinThread(QPR_HANDLE* thread) noexcept {
    if (*thread != QPR_INVALID_HANDLE) {
        QPR_Thread_Wait(*thread);
        *thread = QPR_INVALID_HANDLE;
    }
}

// Returns 1 when the socket is ready, 0 when the time ran out and -1 on failure.
int WaitSocket(int32_t sock, bool write, uint32_t ms) noexcept {
    if (sock < 0) {
        return -1;
    }
    // poll, not select: with 512 sessions descriptors pass FD_SETSIZE.
    struct pollfd p = {};
    p.fd = sock;
    p.events = write ? POLLOUT : POLLIN;
    int32_t left = static_cast<int32_t>(ms);
    const int32_t rc = QPR_PollEx(&p, 1, &left);
    if (rc < 0) {
        return -1;
    }
    if (rc == 0) {
        return 0;
    }
    // A closed descriptor counts as a failure. An error or hang-up still returns 1, so the
    // caller's next read or write meets it.
    if ((p.revents & POLLNVAL) != 0) {
        return -1;
    }
    return 1;
}

void CloseSocketSlowly(int32_t* sock) noexcept {
    if (*sock < 0) {
        return;
    }
    // Shutting down first ends the traffic in both directions while the descriptor is still valid;
    // the close follows after a short pause.
    QPR_ShutDown(*sock, SHUT_RDWR);
    QPR_Sleep(5);
    QPR_CloseSocket(*sock, 0);
    *sock = -1;
}

bool HasControlChar(const char* text) noexcept {
    for (const char* p = text; *p != '\0'; ++p) {
        // Without the unsigned cast, bytes from 0x80 up, as in UTF-8 text, could be negative and
        // count as control characters.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

// Trims in place the characters found in set from both ends: with a set of space and quote, '
// "abc" ' becomes 'abc'. Returns 0 also when there was nothing to trim; the numbers 1 to 6 only
// tell the log why it failed.
int RemoveHeadTailChar(char* text, const char* set) noexcept {
    int fail = 0;
    if (text == nullptr) {
        fail = 1;
    } else if (set == nullptr) {
        fail = 2;
    } else if (text[0] == '\0') {
        fail = 3;
    } else if (set[0] == '\0') {
        fail = 4;
    } else if (std::strlen(set) > 10) {
        fail = 5;
    }
    if (fail == 0) {
        const size_t len = std::strlen(text);
        size_t head = 0;
        while (head < len && std::strchr(set, text[head]) != nullptr) {
            ++head;
        }
        // Text made up of set characters alone is a failure and stays unchanged.
        if (head == len) {
            fail = 6;
        } else {
            size_t tail = len;
            while (tail > head && std::strchr(set, text[tail - 1]) != nullptr) {
                --tail;
            }
            // The two ranges overlap when the head is trimmed, so memmove is needed instead of
            // memcpy.
            std::memmove(text, text + head, tail - head);
            text[tail - head] = '\0';
            return 0;
        }
    }
    WriteLog(RTSP_LOG_TRACE, "kqm---------------RemoveHeadTailChar failed %d\n", fail);
    return -1;
}

// Reads as far as the digits go and returns 0 when there are none. Values out of range are
// clamped: "99999999999" gives 2147483647.
int32_t LeadingInt(const char* text) noexcept {
    if (text == nullptr) {
        return 0;
    }
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    int64_t v = 0;
    while (*text >= '0' && *text <= '9') {
        v = v * 10 + (*text - '0');
        // Capping at 2147483648 in each round keeps the next multiplication inside 64 bits, and is
        // one above INT32_MAX so that "-2147483648" is still read exactly.
        if (v > static_cast<int64_t>(INT32_MAX) + 1) {
            v = static_cast<int64_t>(INT32_MAX) + 1;
        }
        ++text;
    }
    if (negative) {
        v = -v;
    }
    if (v > INT32_MAX) {
        v = INT32_MAX;
    }
    return static_cast<int32_t>(v);
}

float LeadingFloat(const char* text, size_t len) noexcept {
    if (text == nullptr) {
        return 0.0f;
    }
    const char* end = text + len;
    while (text < end && (*text == ' ' || *text == '\t')) {
        ++text;
    }
    // from_chars does not accept a leading plus sign, so it is skipped here.
    if (text < end && *text == '+') {
        ++text;
    }
    float v = 0.0f;
    // Independent of the locale, so the decimal point is always '.'. Trailing text is ignored, as
    // in "1.5b"; an unreadable or out-of-range number gives 0.
    const std::from_chars_result r = std::from_chars(text, end, v, std::chars_format::general);
    if (r.ec != std::errc()) {
        return 0.0f;
    }
    return v;
}

// Copies all or nothing: text of size characters or more is refused, as the terminator needs a
// place, and out then stays untouched.
bool CopyText(char* out, size_t size, const char* text, size_t len) noexcept {
    if (size == 0 || len >= size) {
        return false;
    }
    std::memcpy(out, text, len);
    out[len] = '\0';
    return true;
}

// Searches by length, so text needs no terminator. An empty pattern matches at the start.
const char* FindText(const char* text, size_t len, const char* pattern, bool ignoreCase) noexcept {
    const size_t n = std::strlen(pattern);
    if (n == 0 || n > len) {
        return n == 0 ? text : nullptr;
    }
    for (size_t i = 0; i + n <= len; ++i) {
        size_t k = 0;
        if (ignoreCase) {
            // toupper is defined only for unsigned char values and EOF, hence the casts.
            while (k < n && std::toupper(static_cast<unsigned char>(text[i + k])) ==
                                std::toupper(static_cast<unsigned char>(pattern[k]))) {
                ++k;
            }
        } else {
            while (k < n && text[i + k] == pattern[k]) {
                ++k;
            }
        }
        if (k == n) {
            return text + i;
        }
    }
    return nullptr;
}

const char* FindChar(const char* text, size_t len, char c) noexcept {
    return static_cast<const char*>(std::memchr(text, c, len));
}

int Base64Encode(const void* data, size_t len, char* out, size_t size) noexcept {
    // Every started group of 3 bytes takes 4 characters: 5 bytes need 8, so out must hold 9 with
    // the terminator.
    const size_t need = (len + 2) / 3 * 4;
    if (out == nullptr || need + 1 > size || len > 0x7FFFFFFF / 2) {
        return -1;
    }
    // OpenSSL's block encoding: RFC 4648 with padding, no line breaks, the
    // terminating zero written.
    return EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out),
                           static_cast<const unsigned char*>(data), static_cast<int>(len));
}

}  // namespace stc
