// The system log of the app: one line per call, sent to syslog under the
// name "orvo" and echoed on the standard error when the "log_stderr"
// setting is "1". A test installs a sink that receives every line instead.
#pragma once

#include <functional>
#include <string>

#include <orvo/base/String.h>

namespace orvo::base {

void systemLog(const String& line);
// printf-style, as String::format.
template <class... A>
void systemLogf(const char* fmt, const A&... args) {
    systemLog(String::format(fmt, args...));
}

// Receives every line in place of syslog (from any thread); an empty sink
// restores syslog.
using LogSink = std::function<void(const std::string& line)>;
void setLogSink(LogSink sink);

}  // namespace orvo::base
