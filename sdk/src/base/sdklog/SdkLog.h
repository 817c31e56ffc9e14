// SDK log: WriteLog formats a time-stamped line into a 1 MiB ring; a writer
// thread of the LogService puts the queued lines out on standard output
// (console target) and standard error (debug target). Nothing is written to
// files.
#ifndef NET_SDK_SDKLOG_H
#define NET_SDK_SDKLOG_H

#include <cstddef>
#include <cstdint>

namespace netsdk {

enum log_level : int32_t {
    LOG_LEVEL_DISABLE = 0,
    LOG_LEVEL_ERR = 1,  // failures
    LOG_LEVEL_DBG = 2,  // notable events
    LOG_LEVEL_INF = 3,  // routine events
};

enum log_services : int32_t {
    LOG_SERVICE_CONSOLE = 0,  // standard output
    LOG_SERVICE_DEBUG = 1,    // standard error
    LOG_SERVICE_FILE = 2,     // accepted, writes nothing
};

// WriteLog results.
constexpr int kLogQueued = 0;
constexpr int kLogStartFailed = -1;
constexpr int kLogNotStarted = -2;
constexpr int kLogLevelTooHigh = -3;
constexpr int kLogRingFull = -4;
constexpr int kLogNoTarget = -5;
constexpr int kLogBadArgument = -6;
constexpr int kLogFormatFailed = -7;

// Queues one line "[YYYY-MM-DD hh:mm:ss.mmm][LVL] message\r\n". The file and
// line are accepted and not printed. Never pass user names, passwords or keys.
int WriteLog(log_level level, const char* file, int line, const char* format, ...) noexcept
    __attribute__((format(printf, 4, 5)));

int EnableTarget(log_services target, const void* directory, uint32_t size, uint32_t flag) noexcept;
int DisableTarget(log_services target) noexcept;
int AdjustLogLevel(log_level level) noexcept;
// Stops the service for good: no line is written again in this process.
int StopLogService(bool wait) noexcept;

// The exported switches: standard-error output on or off; a level of 1 to
// 3 sets the level and switches the output on, 0 switches it off (no log
// file is written).
void SetLogPrintTarget(bool on) noexcept;
void SetLogOutputLevel(uint32_t level) noexcept;

// The service's state: running, stopped for good, the level in force, a
// target's switch, the lines queued and the free bytes of the ring.
bool LogServiceStarted() noexcept;
bool LogServiceStoppedForGood() noexcept;
int LogLevelInForce() noexcept;
bool LogTargetOn(log_services target) noexcept;
uint32_t LogQueuedLines() noexcept;
uint32_t LogFreeBytes() noexcept;

// Text that came from a device (a serial number, a name) made safe for a
// log line: printable ASCII stays, a backslash and every other byte (line
// breaks, terminal escapes, bytes of 0x80 and above) become \xNN. Reads at
// most n bytes of text, up to a zero byte; out always ends with a zero.
// Returns out.
char* LogSafeText(const void* text, size_t n, char* out, size_t outSize) noexcept;
// The output size that always holds the whole of n input bytes.
constexpr size_t LogSafeTextSize(size_t n) {
    return 4 * n + 1;
}

}  // namespace netsdk

#define SDK_LOG_ERR(...) \
    ::netsdk::WriteLog(::netsdk::LOG_LEVEL_ERR, __FILE__, __LINE__, __VA_ARGS__)
#define SDK_LOG_DBG(...) \
    ::netsdk::WriteLog(::netsdk::LOG_LEVEL_DBG, __FILE__, __LINE__, __VA_ARGS__)
#define SDK_LOG_INF(...) \
    ::netsdk::WriteLog(::netsdk::LOG_LEVEL_INF, __FILE__, __LINE__, __VA_ARGS__)

#endif
