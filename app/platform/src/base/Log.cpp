#include <orvo/base/Log.h>

#include <syslog.h>

#include <cstdio>
#include <mutex>

#include <orvo/base/Settings.h>

namespace orvo::base {

namespace {
std::mutex gLogMutex;
LogSink gSink;
bool gOpened = false;
}  // namespace

void systemLog(const String& line) {
    const std::string text = line.utf8();
    LogSink sink;
    {
        std::lock_guard lock(gLogMutex);
        sink = gSink;
    }
    if (sink) {
        sink(text);
        return;
    }
    {
        std::lock_guard lock(gLogMutex);
        if (!gOpened) {
            ::openlog("orvo", LOG_PID, LOG_USER);
            gOpened = true;
        }
    }
    ::syslog(LOG_INFO, "%s", text.c_str());
    if (Settings::shared().value("log_stderr") == "1") std::fprintf(stderr, "%s\n", text.c_str());
}

void setLogSink(LogSink sink) {
    std::lock_guard lock(gLogMutex);
    gSink = std::move(sink);
}

}  // namespace orvo::base
