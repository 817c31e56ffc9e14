/*
 * Sends a descriptor's output to a temporary file so that a test can read or wait for what was
 * written, also by code that knows nothing of the capture. The constructor swaps the descriptor
 * and Stop puts it back; the text stays readable after Stop, until the object is destroyed and the
 * file deleted. stdio is flushed at each swap, so buffered text lands on the side it was written
 * for.
 */
#include <testsupport/StreamCapture.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <thread>
#include <vector>

#include <testsupport/Shell.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESTSUPPORT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESTSUPPORT_SANITIZED 1
#endif
#endif
#ifdef TESTSUPPORT_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace orvo::testsupport {
namespace {

void SetSanitizerReportFd(int fd) {
#ifdef TESTSUPPORT_SANITIZED
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
#else
    (void)fd;
#endif
}

}  // namespace

StreamCapture::StreamCapture(int fd, bool keepSanitizerReports)
    : m_fd(fd), m_sanitizer(keepSanitizerReports) {
    fflush(stdout);
    fflush(stderr);
    char name[] = "/tmp/orvo_capture_XXXXXX";
    const int file = mkstemp(name);
    // Without a file the descriptor is left as it was, and Text() is empty.
    if (file < 0) return;
    m_path = name;
    m_saved = dup(fd);
    dup2(file, fd);
    // The captured descriptor now refers to the file by itself.
    close(file);
    // Sanitizer reports go to the original target, so they are still seen while the capture runs.
    if (m_sanitizer) SetSanitizerReportFd(m_saved);
}

StreamCapture::~StreamCapture() {
    Stop();
    if (!m_path.empty()) unlink(m_path.c_str());
}

void StreamCapture::Stop() {
    // Makes a second call harmless, as when the destructor follows an explicit Stop.
    if (m_saved < 0) return;
    fflush(stdout);
    fflush(stderr);
    dup2(m_saved, m_fd);
    // Must come before the close below, or reports would be sent to a closed descriptor.
    if (m_sanitizer) SetSanitizerReportFd(m_fd);
    close(m_saved);
    m_saved = -1;
}

std::string StreamCapture::Text() const {
    // Text still in the stdio buffer is not in the file yet, and would be missed.
    fflush(m_fd == 1 ? stdout : stderr);
    return m_path.empty() ? std::string() : ReadFile(m_path);
}

bool StreamCapture::WaitFor(const std::string& needle, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (Text().find(needle) != std::string::npos) return true;
        // Looked at after the search, so a timeout of zero still searches once.
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The parts must stand in one line, in the given order and without overlap: "a=1", "b=2" match
// "a=1 x b=2" but not "b=2 a=1".
bool StreamCapture::WaitForLine(std::initializer_list<std::string> parts,
                                std::chrono::milliseconds timeout) const {
    const std::vector<std::string> want(parts);
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::istringstream lines(Text());
        std::string line;
        while (std::getline(lines, line)) {
            size_t at = 0;
            bool all = true;
            for (const std::string& p : want) {
                at = line.find(p, at);
                if (at == std::string::npos) {
                    all = false;
                    break;
                }
                at += p.size();
            }
            if (all) return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Overlapping finds count, since the search goes on one character later: "aa" is in "aaa" twice.
size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

}  // namespace orvo::testsupport
