// Log service: one process-wide ring of queued lines and a writer thread.
#include "base/sdklog/SdkLog.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <qpr/qpr.h>

namespace netsdk {

namespace {

constexpr uint32_t kRingSize = 1048576;  // 1 MiB
constexpr uint32_t kLineSize = 1024;     // one line with its terminating zero
constexpr int32_t kWriterStack = 128 * 1024;
// A queued line is never shorter than its terminating zero plus a few
// bytes, so this many entries always cover a full ring.
constexpr uint32_t kMaxEntries = kRingSize / 8;

// Build version bytes printed by the first line after start.
constexpr uint8_t kVersion[4] = {4, 1, 7, 3};

const char* LevelText(log_level level) {
    switch (level) {
        case LOG_LEVEL_ERR:
            return "ERR";
        case LOG_LEVEL_DBG:
            return "DBG";
        case LOG_LEVEL_INF:
            return "INF";
        default:
            return "DISABLE";
    }
}

struct Entry {
    uint32_t offset;
    uint32_t length;  // bytes in the ring, terminating zero included
};

class LogService {
public:
    LogService() = default;
    ~LogService() { Stop(true); }
    LogService(const LogService&) = delete;
    LogService& operator=(const LogService&) = delete;

    int Write(log_level level, const char* file, const char* format, va_list args);
    int Enable(log_services target);
    int Disable(log_services target);
    void SetLevel(log_level level) { m_level.store(level); }
    int StopForGood(bool wait) {
        const std::lock_guard<QPR_Mutex> service(m_serviceMutex);
        m_stoppedForGood.store(1);
        Stop(wait);
        return 0;
    }

    bool Started() const { return m_started.load() != 0; }
    bool StoppedForGood() const { return m_stoppedForGood.load() != 0; }
    int Level() const { return m_level.load(); }
    bool Target(log_services t) const { return t >= 0 && t <= 2 && m_targets[t].load() != 0; }
    uint32_t Queued() {
        const std::lock_guard<QPR_Mutex> queue(m_queueMutex);
        return m_count;
    }
    uint32_t Free() {
        const std::lock_guard<QPR_Mutex> queue(m_queueMutex);
        return m_freeBytes;
    }

private:
    int Start();
    void Stop(bool wait);
    int PushData(const char* data, uint32_t length);
    bool AnyTarget() const {
        return m_targets[0].load() != 0 || m_targets[1].load() != 0 || m_targets[2].load() != 0;
    }
    static void* WriterThread(void* arg) {
        static_cast<LogService*>(arg)->WriteLogProc();
        return nullptr;
    }
    void WriteLogProc();

    std::atomic<uint8_t> m_started{0};
    std::atomic<int32_t> m_level{LOG_LEVEL_INF};
    QPR_Mutex m_serviceMutex;  // recursive
    std::atomic<uint8_t> m_stoppedForGood{0};
    std::atomic<uint8_t> m_targets[3] = {{0}, {0}, {0}};
    QPR_HANDLE m_writer = QPR_INVALID_HANDLE;
    std::atomic<bool> m_exit{false};
    QPR_Mutex m_queueMutex{QPR_MUTEX_NORMAL};
    // The ring and its queue; guarded by the queue mutex.
    std::unique_ptr<char[]> m_ring;
    uint32_t m_writePos = 0;
    uint32_t m_freeBytes = 0;
    std::vector<Entry> m_entries;  // circular queue of kMaxEntries
    uint32_t m_head = 0;           // oldest entry
    uint32_t m_count = 0;
    // The file target is accepted and writes nothing, so the service keeps
    // no file writer.
    // Wakes the writer when a line is queued or the service stops.
    std::condition_variable_any m_wake;
};

int LogService::Start() {
    const std::lock_guard<QPR_Mutex> service(m_serviceMutex);
    if (m_started.load() != 0) {
        return 0;
    }
    if (m_stoppedForGood.load() != 0) {
        return kLogNotStarted;
    }
    // Checked again under the service lock: a concurrent Disable of the
    // last target stops the service under the same lock, so the writer is
    // never left running with every target off.
    if (!AnyTarget()) {
        return kLogNoTarget;
    }
    {
        const std::lock_guard<QPR_Mutex> queue(m_queueMutex);
        if (!m_ring) {
            m_ring.reset(new (std::nothrow) char[kRingSize]);
        }
        if (m_entries.size() != kMaxEntries) {
            try {
                m_entries.assign(kMaxEntries, Entry{0, 0});
            } catch (...) {
                m_entries.clear();
            }
        }
        if (!m_ring || m_entries.empty()) {
            m_ring.reset();
            return kLogStartFailed;
        }
        m_head = 0;
        m_count = 0;
        m_writePos = 0;
        m_freeBytes = kRingSize;
    }
    m_exit.store(false);
    m_writer = QPR_Thread_Create(&LogService::WriterThread, this, kWriterStack, 0);
    if (m_writer == QPR_INVALID_HANDLE) {
        const std::lock_guard<QPR_Mutex> queue(m_queueMutex);
        m_ring.reset();
        return kLogStartFailed;
    }
    {
        const std::lock_guard<QPR_Mutex> queue(m_queueMutex);
        m_started.store(1);
    }
    char first[64];
    int n = snprintf(first, sizeof first, "SDK V%d.%d.%d.%d\n", kVersion[0], kVersion[1],
                     kVersion[2], kVersion[3]);
    (void)PushData(first, static_cast<uint32_t>(n) + 1);
    return 0;
}

void LogService::Stop(bool wait) {
    const std::lock_guard<QPR_Mutex> service(m_serviceMutex);
    if (m_started.load() == 0) {
        return;
    }
    {
        const std::lock_guard<QPR_Mutex> queue(m_queueMutex);
        m_started.store(0);
    }
    {
        // Under the queue lock: the writer sees the mark or the wake-up.
        const std::lock_guard<QPR_Mutex> queue(m_queueMutex);
        m_exit.store(true);
    }
    m_wake.notify_all();
    if (m_writer != QPR_INVALID_HANDLE) {
        if (wait) {
            QPR_Thread_Wait(m_writer);
        }
        m_writer = QPR_INVALID_HANDLE;
    }
    const std::lock_guard<QPR_Mutex> queue(m_queueMutex);
    m_head = 0;
    m_count = 0;
    m_writePos = 0;
    m_freeBytes = 0;
    // Without a join the writer may still read the ring; keep it then.
    if (wait) {
        m_ring.reset();
    }
}

int LogService::PushData(const char* data, uint32_t length) {
    std::unique_lock<QPR_Mutex> queue(m_queueMutex);
    if (m_started.load() == 0 || !m_ring) {
        return kLogNotStarted;
    }
    if (length > m_freeBytes || m_count >= kMaxEntries) {
        return kLogRingFull;
    }
    uint32_t at = 0;
    if (m_count == 0) {
        // Nothing is waiting: the whole ring is free.
        m_writePos = 0;
        m_freeBytes = kRingSize;
        at = 0;
    } else {
        const uint32_t readPos = m_entries[m_head].offset;
        if (m_writePos > readPos) {
            // Queued bytes lie in [readPos, writePos): room behind them, or
            // in front of the oldest entry after wrapping.
            if (length <= kRingSize - m_writePos) {
                at = m_writePos;
            } else if (length <= readPos) {
                at = 0;
            } else {
                return kLogRingFull;
            }
        } else {
            // Wrapped: the room lies between the write position and the oldest entry.
            if (length <= readPos - m_writePos) {
                at = m_writePos;
            } else {
                return kLogRingFull;
            }
        }
    }
    memcpy(m_ring.get() + at, data, length);
    m_entries[(m_head + m_count) % kMaxEntries] = Entry{at, length};
    ++m_count;
    m_writePos = at + length;
    m_freeBytes -= length;
    queue.unlock();
    m_wake.notify_one();
    return kLogQueued;
}

void LogService::WriteLogProc() {
    for (;;) {
        std::unique_lock<QPR_Mutex> queue(m_queueMutex);
        // Asleep until a line is queued or the service stops.
        m_wake.wait(queue, [&] { return m_count != 0 || m_exit.load(); });
        if (m_count == 0) {
            break;
        }
        const Entry e = m_entries[m_head];
        const char* text = m_ring.get() + e.offset;
        queue.unlock();
        // The entry's bytes stay reserved until it is taken off the queue,
        // so they can be written without the lock.
        if (e.length > 1) {
            if (m_targets[LOG_SERVICE_CONSOLE].load() != 0) {
                fwrite(text, 1, e.length - 1, stdout);
                fflush(stdout);
            }
            if (m_targets[LOG_SERVICE_DEBUG].load() != 0) {
                QPR_OutputDebugString(text);
            }
        }
        queue.lock();
        m_head = (m_head + 1) % kMaxEntries;
        --m_count;
        m_freeBytes += e.length;
    }
}

int LogService::Write(log_level level, const char* file, const char* format, va_list args) {
    if (file == nullptr || format == nullptr) {
        return kLogBadArgument;
    }
    if (static_cast<int32_t>(level) > m_level.load()) {
        return kLogLevelTooHigh;
    }
    if (!AnyTarget()) {
        return kLogNoTarget;
    }
    if (m_started.load() == 0) {
        int r = Start();
        if (r != 0) {
            return r;
        }
    }
    char line[kLineSize];
    QPR_TIME_EXP t{};
    QPR_ExpTimeFromTimeLocal(QPR_TimeNow(), &t);
    int prefix =
        snprintf(line, sizeof line, "[%04u-%02u-%02u %02u:%02u:%02u.%03u][%s] ",
                 static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_mon + 1),
                 static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour),
                 static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec),
                 static_cast<unsigned>(t.tm_usec / 1000), LevelText(level));
    if (prefix < 0 || prefix >= static_cast<int>(kLineSize) - 3) {
        return kLogFormatFailed;
    }
    // Room for the message, keeping "\r\n" and the terminating zero.
    const size_t room = kLineSize - static_cast<size_t>(prefix) - 2;
    int n = vsnprintf(line + prefix, room, format, args);
    if (n < 0) {
        return kLogFormatFailed;
    }
    size_t msg = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
    size_t end = static_cast<size_t>(prefix) + msg;
    line[end] = '\r';
    line[end + 1] = '\n';
    line[end + 2] = '\0';
    return PushData(line, static_cast<uint32_t>(end + 3));
}

int LogService::Enable(log_services target) {
    if (target < LOG_SERVICE_CONSOLE || target > LOG_SERVICE_FILE) {
        return kLogBadArgument;
    }
    m_targets[target].store(1);
    return 0;
}

int LogService::Disable(log_services target) {
    if (target < LOG_SERVICE_CONSOLE || target > LOG_SERVICE_FILE) {
        return kLogBadArgument;
    }
    const std::lock_guard<QPR_Mutex> service(m_serviceMutex);
    const bool wasOn = m_targets[target].exchange(0) != 0;
    if (wasOn && !AnyTarget()) {
        Stop(true);
    }
    return 0;
}

// Set while the service object exists; a line written during static
// destruction (after the service is gone) is refused.
std::atomic<bool> g_serviceAlive{false};

struct ServiceHolder {
    LogService service;
    ServiceHolder() { g_serviceAlive.store(true); }
    ~ServiceHolder() { g_serviceAlive.store(false); }
};

LogService* Service() {
    static ServiceHolder holder;
    return g_serviceAlive.load() ? &holder.service : nullptr;
}

}  // namespace

int WriteLog(log_level level, const char* file, int line, const char* format, ...) noexcept {
    (void)line;
    LogService* s = Service();
    if (s == nullptr) {
        return kLogNotStarted;
    }
    va_list args;
    va_start(args, format);
    int r = s->Write(level, file, format, args);
    va_end(args);
    return r;
}

int EnableTarget(log_services target, const void* directory, uint32_t size,
                 uint32_t flag) noexcept {
    (void)directory;
    (void)size;
    (void)flag;
    LogService* s = Service();
    return s ? s->Enable(target) : kLogNotStarted;
}

int DisableTarget(log_services target) noexcept {
    LogService* s = Service();
    return s ? s->Disable(target) : kLogNotStarted;
}

int AdjustLogLevel(log_level level) noexcept {
    LogService* s = Service();
    if (s != nullptr) {
        s->SetLevel(level);
    }
    return 0;
}

int StopLogService(bool wait) noexcept {
    LogService* s = Service();
    return s ? s->StopForGood(wait) : 0;
}

bool LogServiceStarted() noexcept {
    return Service() && Service()->Started();
}
bool LogServiceStoppedForGood() noexcept {
    return Service() && Service()->StoppedForGood();
}
int LogLevelInForce() noexcept {
    return Service() ? Service()->Level() : 0;
}
bool LogTargetOn(log_services target) noexcept {
    return Service() && Service()->Target(target);
}
uint32_t LogQueuedLines() noexcept {
    return Service() ? Service()->Queued() : 0;
}
uint32_t LogFreeBytes() noexcept {
    return Service() ? Service()->Free() : 0;
}

void SetLogPrintTarget(bool on) noexcept {
    if (on) {
        EnableTarget(LOG_SERVICE_DEBUG, nullptr, 0, 0);
    } else {
        DisableTarget(LOG_SERVICE_DEBUG);
    }
}

void SetLogOutputLevel(uint32_t level) noexcept {
    if (level >= 1 && level <= 3) {
        AdjustLogLevel(static_cast<log_level>(level));
    }
    if (level != 0) {
        EnableTarget(LOG_SERVICE_DEBUG, nullptr, 0, 0);
        EnableTarget(LOG_SERVICE_FILE, nullptr, 0, 0);
    } else {
        DisableTarget(LOG_SERVICE_FILE);
        DisableTarget(LOG_SERVICE_DEBUG);
    }
}

char* LogSafeText(const void* text, size_t n, char* out, size_t outSize) noexcept {
    if (out == nullptr || outSize == 0) {
        return out;
    }
    static const char kHex[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(text);
    size_t w = 0;
    for (size_t i = 0; p != nullptr && i < n && p[i] != 0; ++i) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            if (w + 1 >= outSize) {
                break;
            }
            out[w++] = static_cast<char>(c);
        } else {
            if (w + 4 >= outSize) {
                break;
            }
            out[w++] = '\\';
            out[w++] = 'x';
            out[w++] = kHex[c >> 4];
            out[w++] = kHex[c & 0x0F];
        }
    }
    out[w] = '\0';
    return out;
}

}  // namespace netsdk
