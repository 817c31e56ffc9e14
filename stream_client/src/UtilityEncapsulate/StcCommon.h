// Library-wide helpers of the stream transport client: the log sink, the
// per-thread last error, thread start-up and small text helpers shared by
// the parsers.
#ifndef STC_COMMON_H
#define STC_COMMON_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <stc/ZodedeRodadUviviv.h>
#include <qpr/qpr.h>
#include <qpr/qpr_clock.h>

namespace stc {

constexpr int kMaxSessions = STREAM_TRANS_MAX_SESSIONS;
// Every thread of the library runs on a 512 KB stack.
constexpr int32_t kThreadStackSize = 512 * 1024;

// ---- log -----------------------------------------------------------------

// Formats "StreamTranClient---" plus the message (at most 1003 characters of
// it) and hands it to the installed sink; dropped without one. Safe on any
// thread at any time: the sink is read atomically, never under a lock.
void WriteLog(int32_t level, const char* format, ...) noexcept QPR_PRINTF_LIKE(2, 3);
void SetLogSink(StreamTransWriteLogFunc sink) noexcept;

// ---- last error ----------------------------------------------------------

// Creates / deletes the thread-local key; false when it cannot be made.
bool CreateErrorKey() noexcept;
void DeleteErrorKey() noexcept;
// Stores the calling thread's last error as it is; only the export barrier
// writes it.
void StoreLastError(int32_t code) noexcept;
// The calling thread's value; -1 when the library has no key.
int32_t GetLastError() noexcept;
// The last error that an error over a cause reads as: a step code (100410,
// 100420, 100430, 100440) over a cause 100001 to 100006 becomes the step
// code plus the cause's last digits; over 100401 the 401 stays; any other
// error reads as it is.
int32_t ComposeError(int32_t error, int32_t cause) noexcept;

// ---- time ----------------------------------------------------------------

// The client's long timers (reply waits, the keep-alive period and its
// checks) are durations on the runtime's clock (qpr/qpr_clock.h): a socket
// or condition wait lasts QPR_Clock_Span of them.
// Milliseconds since `since` on the runtime's monotonic tick.
inline uint32_t Elapsed(uint32_t since) noexcept {
    return QPR_GetTimeTick() - since;
}

// A stop flag that pollers read and sleepers wake on.
class CStopFlag {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_set.store(true);
        }
        m_cond.notify_all();
    }
    void Reset() { m_set.store(false); }
    bool IsSet() const { return m_set.load(); }
    // Sleeps up to ms; true when the flag is (or becomes) set.
    bool WaitFor(uint32_t ms) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_cond.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_set.load(); });
    }

private:
    std::atomic<bool> m_set{false};
    std::mutex m_lock;
    std::condition_variable m_cond;
};

// ---- threads ---------------------------------------------------------------

// Starts a joinable thread on the library's stack size; QPR_INVALID_HANDLE
// when it cannot be started.
QPR_HANDLE StartThread(QPR_THREAD_FUNC func, void* arg) noexcept;
// Joins and forgets a thread handle (nothing for QPR_INVALID_HANDLE).
void JoinThread(QPR_HANDLE* thread) noexcept;

// ---- sockets ---------------------------------------------------------------

// Waits up to ms for the socket to become readable (write = false) or
// writable: 1 ready, 0 time-out, -1 failure.
int WaitSocket(int32_t sock, bool write, uint32_t ms) noexcept;
// Shuts the socket down, waits 5 ms and closes it; sets it to -1.
void CloseSocketSlowly(int32_t* sock) noexcept;

// ---- text --------------------------------------------------------------------

// True when the text holds a control character (below 0x20, or 0x7F).
bool HasControlChar(const char* text) noexcept;
// Removes the characters of `set` (1 to 10 of them) from both ends of `text`
// in place; -1 for null or empty arguments and for a text made of them only.
int RemoveHeadTailChar(char* text, const char* set) noexcept;
// The leading decimal integer of a text (after spaces and an optional sign),
// 0 when none; saturates at the 32-bit range.
int32_t LeadingInt(const char* text) noexcept;
// The leading decimal number of a text in the C locale's notation (after
// spaces), 0 when none.
float LeadingFloat(const char* text, size_t len) noexcept;
// Copies text[0, len) into out (size bytes) with a terminator; false when it
// does not fit.
bool CopyText(char* out, size_t size, const char* text, size_t len) noexcept;
// First occurrence of `pattern` in text[0, len) (case-sensitive or not);
// null when none.
const char* FindText(const char* text, size_t len, const char* pattern, bool ignoreCase) noexcept;
// First occurrence of the character in text[0, len); null when none.
const char* FindChar(const char* text, size_t len, char c) noexcept;

// ---- Base64 (RFC 4648 section 4, "=" padding, no line breaks) ---------------

// Encodes into out with a terminator: the text length, or -1 when out (size
// bytes) is too small.
int Base64Encode(const void* data, size_t len, char* out, size_t size) noexcept;

}  // namespace stc

#endif
