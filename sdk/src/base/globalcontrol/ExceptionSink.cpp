/*
 * Keeps one process-wide set of three function pointers, filled by registration, through which
 * start-up, clean-up and the raising of exceptions are passed on.
 */
#include "base/globalcontrol/ExceptionSink.h"

#include <atomic>

namespace netsdk {
namespace {

std::atomic<Result (*)()> g_start{nullptr};
std::atomic<void (*)()> g_stop{nullptr};
std::atomic<void (*)(uint32_t, int32_t, int32_t)> g_raise{nullptr};

}  // namespace

void RegisterExceptionSink(const ExceptionSink& sink) noexcept {
    g_start.store(sink.start);
    g_stop.store(sink.stop);
    g_raise.store(sink.raise);
}

Result StartExceptionSink() noexcept {
    Result (*start)() = g_start.load();
    return start != nullptr ? start() : kOk;
}

void StopExceptionSink() noexcept {
    if (void (*stop)() = g_stop.load()) {
        stop();
    }
}

void RaiseException(uint32_t type, int32_t userID, int32_t handle) noexcept {
    // One load serves both the test and the call, so a concurrent registration cannot change the
    // pointer between them.
    if (auto raise = g_raise.load()) {
        raise(type, userID, handle);
    }
}

}  // namespace netsdk
