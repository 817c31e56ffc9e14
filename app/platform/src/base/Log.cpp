/*
 * Sends log lines to a sink, to a router with a file and a terminal, or to syslog; systemLog takes
 * the first of these that is set. startProcessLog points stdout and stderr at a pipe, from which a
 * thread in readLines cuts lines, has levelOfLine judge them and passes them to the router. The
 * router writes the first line of a kind and counts its repeats, telling the count from time to
 * time. One mutex guards the sink and the opening of syslog, and each router has its own for its
 * file and counts.
 */
#include <orvo/base/Log.h>

#include <fcntl.h>
#include <poll.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include <orvo/base/Settings.h>

namespace orvo::base {

namespace {
std::mutex gLogMutex;
LogSink gSink;
bool gOpened = false;
// Atomic because systemLog reads it without the mutex. It is set once, after the router is
// complete, and never cleared.
std::atomic<LogRouter*> gProcess{nullptr};

const char* tag(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "DBG";
        case LogLevel::Info:
            return "INF";
        case LogLevel::Warning:
            return "WRN";
        case LogLevel::Error:
            return "ERR";
    }
    return "INF";
}

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

// The text of a line less its own time stamp ("[2026-12-19 22:20:56.120]"),
// with every run of digits (counts, ports, sockets, addresses, times) as
// one '#': lines that differ only there are repeats.
std::string foldKey(std::string_view text) {
    if (text.size() > 2 && text[0] == '[' && std::isdigit(static_cast<unsigned char>(text[1]))) {
        const auto close = text.find(']');
        if (close != std::string_view::npos) text.remove_prefix(close + 1);
    }
    std::string key;
    key.reserve(text.size());
    bool digits = false;
    for (char c : text) {
        const bool d = std::isdigit(static_cast<unsigned char>(c)) != 0;
        // Only the first digit of a run adds a '#': "took 12.5 s" becomes "took #.# s".
        if (!d || !digits) key += d ? '#' : c;
        digits = d;
    }
    return key;
}

// Tells whether a line brings its own time. "[INF]" does not count, since a letter follows the
// bracket.
bool stamped(std::string_view text) {
    return text.size() > 2 && text[0] == '[' && std::isdigit(static_cast<unsigned char>(text[1]));
}

std::string wallStamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm t{};
    ::localtime_r(&now.tv_sec, &t);
    char out[96];
    std::snprintf(out, sizeof out, "[%04d-%02d-%02d %02d:%02d:%02d.%03d]", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(now.tv_nsec / 1000000));
    return out;
}

}  // namespace

void systemLog(const String& line) {
    systemLog(LogLevel::Info, line);
}

void systemLog(LogLevel level, const String& line) {
    const std::string text = line.utf8();
    LogSink sink;
    {
        std::lock_guard lock(gLogMutex);
        // The sink is copied and called without the lock, so it may itself log or replace the sink
        // without deadlock.
        sink = gSink;
    }
    if (sink) {
        sink(text);
        return;
    }
    if (LogRouter* router = gProcess.load()) {
        router->line(level, text);
        return;
    }
    {
        std::lock_guard lock(gLogMutex);
        if (!gOpened) {
            ::openlog("orvo", LOG_PID, LOG_USER);
            gOpened = true;
        }
    }
    // The text is passed as an argument to "%s", so percent signs in it are not taken as
    // formatting.
    const int priority = level == LogLevel::Error     ? LOG_ERR
                         : level == LogLevel::Warning ? LOG_WARNING
                         : level == LogLevel::Debug   ? LOG_DEBUG
                                                      : LOG_INFO;
    ::syslog(priority, "%s", text.c_str());
    if (Settings::shared().value("log_stderr") == "1") std::fprintf(stderr, "%s\n", text.c_str());
}

void setLogSink(LogSink sink) {
    std::lock_guard lock(gLogMutex);
    // An empty sink brings back the router or syslog. A systemLog call that already made its copy
    // may still use the old sink after this returns.
    gSink = std::move(sink);
}

LogLevel levelOfLine(std::string_view line) {
    // Tags count only near the start, so one quoted deep in a message does not set the level. With
    // several tags there, the most severe wins.
    const std::string_view head = line.substr(0, 48);
    if (contains(head, "[ERR]")) return LogLevel::Error;
    if (contains(head, "[WRN]")) return LogLevel::Warning;
    if (contains(head, "[INF]")) return LogLevel::Info;
    if (contains(head, "[DBG]")) return LogLevel::Debug;
    // This comes before the word search, so an ALSA library line that says "failed" stays Info.
    if (line.rfind("ALSA lib", 0) == 0) return LogLevel::Info;
    std::string lower(line.substr(0, 200));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Words alone give a warning at most; Error needs the tag. The space after "fail" keeps out
    // words such as "failover".
    if (contains(lower, "error") || contains(lower, "failed") || contains(lower, "fail "))
        return LogLevel::Warning;
    if (contains(lower, "warning")) return LogLevel::Warning;
    return LogLevel::Info;
}

// ---- the router

struct LogRouter::Impl {
    Options o;
    std::mutex mutex;
    std::FILE* file = nullptr;
    std::size_t size = 0;
    struct Folded {
        std::string text;  // the first line
        LogLevel level;
        std::size_t repeats = 0;  // since the last telling
        double told = 0;          // when the count was last told (or the line written)
        double seen = 0;
    };
    // Keyed by the level's tag and the folded text, one entry for each kind of line seen lately.
    std::map<std::string, Folded> folds;
    // Far in the past, so the first sweep is not held back.
    double lastSweep = -1e9;

    void open() {
        file = std::fopen(o.path.c_str(), "a");
        size = 0;
        if (file) {
            // The file may hold lines from an earlier run, and these count towards rotation.
            std::fseek(file, 0, SEEK_END);
            const long at = std::ftell(file);
            size = at > 0 ? static_cast<std::size_t>(at) : 0;
        }
    }
    // The caller holds the mutex, except in construction. File and terminal each have their own
    // threshold, so a line may reach one and not the other.
    void write(LogLevel level, const std::string& text) {
        if (level >= o.fileLevel && file) {
            std::string out = stamped(text) ? text : wallStamp() + "[" + tag(level) + "] " + text;
            out += '\n';
            std::fwrite(out.data(), 1, out.size(), file);
            // Flushed for each line, so a crash does not lose lines still in the buffer.
            std::fflush(file);
            size += out.size();
            // Checked after the write, so the file can pass the limit by part of a line. One old
            // file is kept: the previous ".1" is removed to make room.
            if (size >= o.rotateBytes) {
                std::fclose(file);
                const std::string old = o.path + ".1";
                std::remove(old.c_str());
                std::rename(o.path.c_str(), old.c_str());
                open();
            }
        }
        if (level >= o.terminalLevel && o.terminal) o.terminal(text);
    }
    void tell(Folded& f, double now) {
        // Writes directly, past the folding, with the text of the first line, so its numbers are
        // those of the first occurrence.
        if (f.repeats == 0) return;
        const long span = std::lround(now - f.told);
        write(f.level, "(repeated " + std::to_string(f.repeats) + " time" +
                           (f.repeats == 1 ? "" : "s") + " in the last " + std::to_string(span) +
                           " s) " + f.text);
        f.repeats = 0;
        f.told = now;
    }
    // Counts that are due are told; lines not seen for a while are forgotten.
    void sweep(double now, bool force) {
        // A sweep visits every entry, so ordinary lines trigger it at most once a second.
        if (!force && now - lastSweep < 1) return;
        lastSweep = now;
        for (auto it = folds.begin(); it != folds.end();) {
            Folded& f = it->second;
            // With foldSeconds at 10, a line written at 0 and repeated at 4 and 8 is told at 10 as
            // 2 times in the last 10 s. Telling comes before forgetting, and an entry with an
            // untold count is never erased.
            if (f.repeats > 0 && now - f.told >= o.foldSeconds) tell(f, now);
            if (f.repeats == 0 && now - f.seen > o.foldSeconds) {
                it = folds.erase(it);
            } else {
                ++it;
            }
        }
    }
};

LogRouter::LogRouter(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->o = std::move(options);
    // The default clock is monotonic, so setting the system time does not stretch or shrink the
    // folding periods.
    if (!impl_->o.clock)
        impl_->o.clock = [] {
            timespec t{};
            ::clock_gettime(CLOCK_MONOTONIC, &t);
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
        };
    impl_->open();
}

LogRouter::~LogRouter() {
    std::lock_guard lock(impl_->mutex);
    const double now = impl_->o.clock();
    // Counts still open are told while the file can take them.
    for (auto& [key, f] : impl_->folds) impl_->tell(f, now);
    if (impl_->file) std::fclose(impl_->file);
}

bool LogRouter::ok() const {
    return impl_->file != nullptr;
}

void LogRouter::line(LogLevel level, std::string_view text) {
    auto& im = *impl_;
    // Lines that neither output wants are dropped before the lock is taken, and are not counted as
    // repeats.
    if (level < im.o.fileLevel && level < im.o.terminalLevel) return;
    std::lock_guard lock(im.mutex);
    const double now = im.o.clock();
    // Sweeping before the lookup lets a line that was away long enough be written in full again.
    im.sweep(now, false);
    // Lines fold with their repeats at their own level only: a line that
    // comes again as a warning or an error is written when it comes, not
    // counted with the quieter lines of its text.
    std::string key = std::string(tag(level)) + foldKey(text);
    auto it = im.folds.find(key);
    if (it != im.folds.end()) {
        Impl::Folded& f = it->second;
        f.seen = now;
        ++f.repeats;
        // Catches a count that falls due between two sweeps.
        if (now - f.told >= im.o.foldSeconds) im.tell(f, now);
        return;
    }
    const std::string whole(text);
    im.write(level, whole);
    // The entry keeps its own copy of the text, since the caller's view ends with the call.
    im.folds.emplace(std::move(key), Impl::Folded{whole, level, 0, now, now});
}

void LogRouter::flushRepeats() {
    std::lock_guard lock(impl_->mutex);
    impl_->sweep(impl_->o.clock(), true);
}

// ---- the process's own log

namespace {

void readLines(int fd, LogRouter* router) {
    std::string pending;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // Counts of repeats are told within a second of falling due.
        const int ready = ::poll(&p, 1, 1000);
        if (ready == 0) {
            router->flushRepeats();
            continue;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // Zero means that every writing end of the pipe is closed; that or a real error ends the
        // thread.
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        // An unfinished line waits here for the next read: "ab\ncd" gives "ab" now and keeps "cd".
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t at = 0;
        for (std::size_t nl; (nl = pending.find('\n', at)) != std::string::npos; at = nl + 1) {
            std::string_view l(pending.data() + at, nl - at);
            if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
            if (!l.empty()) router->line(levelOfLine(l), l);
        }
        // Erased only after the loop, because the line views point into this string.
        pending.erase(0, at);
    }
}

}  // namespace

bool startProcessLog(const std::string& path) {
    // Only the first call can start the log. Later calls return false even while it runs, which
    // processLogRuns can tell, and a failed start is not tried again.
    static std::once_flag once;
    bool started = false;
    std::call_once(once, [&] {
        // A copy of the old stderr, numbered 3 or higher to stay clear of the standard streams.
        // Writing to stderr itself would send the router's output back into the pipe as new lines.
        const int terminal = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
        int fds[2];
        if (terminal < 0 || ::pipe2(fds, O_CLOEXEC) != 0) return;
        LogRouter::Options o;
        o.path = path;
        o.fileLevel = LogLevel::Debug;
        o.terminal = [terminal](std::string_view text) {
            std::string out(text);
            out += '\n';
            (void)!::write(terminal, out.data(), out.size());
        };
        auto* router = new LogRouter(std::move(o));  // for the life of the process
        // Nothing has been redirected yet, so without a log file stdout and stderr stay as they
        // were.
        if (!router->ok()) {
            delete router;
            ::close(fds[0]);
            ::close(fds[1]);
            ::close(terminal);
            return;
        }
        // Text already buffered goes to the old destination before the descriptors change.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[1]);
        // Output to a pipe is otherwise buffered in blocks, and lines would arrive late.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        gProcess = router;
        std::thread(readLines, fds[0], router).detach();
        started = true;
    });
    return started;
}

bool processLogRuns() {
    return gProcess.load() != nullptr;
}

}  // namespace orvo::base
