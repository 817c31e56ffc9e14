/*
 * Formats each message into a stack buffer and hands it to the current sink, which XZ_SetPrintSink
 * replaces under the same lock.
 */
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <xzcp/XZ_CrossPlatform.h>

namespace {

void DefaultSink(const char* message, void*) {
    const size_t n = std::strlen(message);
    if (n != 0 && message[n - 1] == '\n') {
        std::fputs(message, stdout);
    } else {
        std::printf("%s\n", message);
    }
    std::fflush(stdout);
}

// The sink and its user change together.
struct Sink {
    XZ_PRINT_SINK sink = &DefaultSink;
    void* user = nullptr;
};
std::mutex g_sinkLock;
Sink g_sink;

}  // namespace

void XZ_SetPrintSink(XZ_PRINT_SINK sink, void* user) noexcept {
    const std::lock_guard<std::mutex> lock(g_sinkLock);
    g_sink = sink != nullptr ? Sink{sink, user} : Sink{};
}

void XZ_SilentPrintSink(const char*, void*) noexcept {}

void XZ_Print(const char* format, ...) noexcept {
    if (format == nullptr) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Sink s;
    {
        // Only the copy is made under the lock. The sink may thus print or set a sink itself
        // without deadlock, but an old sink can still be running after its replacement.
        const std::lock_guard<std::mutex> lock(g_sinkLock);
        s = g_sink;
    }
    s.sink(text, s.user);
}
