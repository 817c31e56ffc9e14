// The system log of the app: one line per call, at a level. By default a
// line goes to syslog under the name "orvo" and is echoed on the standard
// error when the "log_stderr" setting is "1". A test installs a sink that
// receives every line instead.
//
// The program's own log (startProcessLog): from then on every line of the
// process (these lines, and what the libraries write on the standard output
// and error) goes to a log file at its level, and the terminal (what the
// standard error was) gets warnings and errors only. A line that repeats
// (the same text but for its numbers, at the same level) is written once;
// its repeats are counted and told at most once a minute. The file is bounded: past a size
// it is renamed with ".1" (the one before is dropped) and a new one begun.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <orvo/base/String.h>

namespace orvo::base {

enum class LogLevel { Debug, Info, Warning, Error };

void systemLog(const String& line);  // at Info
void systemLog(LogLevel level, const String& line);
// printf-style, as String::format, at Info.
template <class... A>
void systemLogf(const char* fmt, const A&... args) {
    systemLog(String::format(fmt, args...));
}

// Receives every line in place of syslog (from any thread); an empty sink
// restores syslog.
using LogSink = std::function<void(const std::string& line)>;
void setLogSink(LogSink sink);

// The level of a line that a library wrote on the standard output or
// error, from its own marks: the SDK's "[ERR]", "[INF]", "[DBG]"; the
// sound library's "ALSA lib" probes (information: the sound output tells
// its own failure); lines that say an error or a warning; else Info.
LogLevel levelOfLine(std::string_view line);

// Lines at their levels to a file and a terminal, repeats folded.
class LogRouter {
public:
    struct Options {
        std::string path;                     // the log file
        std::size_t rotateBytes = 4u << 20;   // the file's bound
        LogLevel fileLevel = LogLevel::Info;  // lines below it are dropped
        LogLevel terminalLevel = LogLevel::Warning;
        double foldSeconds = 60;                         // repeats are told at most this often
        std::function<double()> clock;                   // seconds; default the monotonic clock
        std::function<void(std::string_view)> terminal;  // default: none
    };
    explicit LogRouter(Options options);
    ~LogRouter();
    LogRouter(const LogRouter&) = delete;
    LogRouter& operator=(const LogRouter&) = delete;

    // From any thread.
    void line(LogLevel level, std::string_view text);
    // Tells the counts of repeats that are due (the next line also does).
    void flushRepeats();
    bool ok() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The program's own log: the standard output and error of the process and
// systemLog's lines through a router to the file; false (and nothing
// changed) when the file cannot be written. Once a process.
bool startProcessLog(const std::string& path);
// Whether it runs (then the standard error is the log's, not the terminal).
bool processLogRuns();

}  // namespace orvo::base
