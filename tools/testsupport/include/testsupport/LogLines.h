// The lines of the app's system log while an object of it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <orvo/base/Log.h>

namespace apptest {

// Collects log lines through a sink holding this object's address, and hands out copies made under
// the lock the sink takes.
class LogLines {
public:
    LogLines() {
        orvo::base::setLogSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogLines() { orvo::base::setLogSink({}); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(const std::string& part) const {
        // Searches a copy, so lines logged meanwhile are missed; an empty part matches as soon as
        // one line exists.
        for (const auto& l : lines())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

private:
    // Mutable because the const lines() locks it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace apptest
