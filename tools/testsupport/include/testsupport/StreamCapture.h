// Capture of a standard stream (descriptor 1 or 2) into a temporary file,
// for tests of what a library writes there. The capture covers child
// processes started meanwhile (they inherit the descriptor).
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>

namespace orvo::testsupport {

class StreamCapture {
public:
    // Redirects fd at once. With keepSanitizerReports, sanitizer reports
    // keep going to the stream's original target.
    explicit StreamCapture(int fd = 2, bool keepSanitizerReports = false);
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // Puts the stream back (done by the destructor too); the text stays readable.
    void Stop();
    bool ok() const { return !m_path.empty(); }
    // Everything captured so far.
    std::string Text() const;
    // Waits until the text holds needle; false after timeout.
    bool WaitFor(const std::string& needle,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const;
    // Waits until one line holds every one of parts, in this order.
    bool WaitForLine(std::initializer_list<std::string> parts,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const;

private:
    int m_fd;
    int m_saved = -1;
    bool m_sanitizer;
    std::string m_path;
};

// Times what occurs in text.
size_t Occurrences(const std::string& text, const std::string& what);

}  // namespace orvo::testsupport
