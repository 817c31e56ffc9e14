// Test helper: collects the client's log lines through its sink.
#ifndef STC_TEST_LOG_CAPTURE_H
#define STC_TEST_LOG_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

#include <stc/ZodedeRodadUviviv.h>

namespace stctest {

// Gathers the client's log lines in memory so that a test can search them. The client takes a
// plain function as its sink, so the static Sink finds the current object through Instance; only
// one capture can be current at a time. A mutex guards the stored lines.
class LogCapture {
public:
    LogCapture() { Instance() = this; }
    ~LogCapture() { Instance() = nullptr; }

    // Install with ZodedeRodadUviviv_SetWriteLogFun(&LogCapture::Sink).
    static int Sink(int32_t level, const char* text) {
        std::lock_guard<std::mutex> g(Mutex());
        // With no capture alive, the line is dropped and the sink still returns 0.
        if (Instance() != nullptr) {
            Instance()->m_lines.push_back(std::to_string(level) + " " + text);
        }
        return 0;
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(Mutex());
        return m_lines;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(Mutex());
        m_lines.clear();
    }
    // True when a line holds the text.
    bool Has(const std::string& text) {
        // Searches the copy that Lines returns; holding the mutex here as well would deadlock,
        // since it is not recursive.
        for (const std::string& l : Lines()) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string All() {
        std::string out;
        for (const std::string& l : Lines()) {
            out += l + "\n";
        }
        return out;
    }

private:
    static LogCapture*& Instance() {
        static LogCapture* p = nullptr;
        return p;
    }
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    std::vector<std::string> m_lines;
};

}  // namespace stctest

#endif
