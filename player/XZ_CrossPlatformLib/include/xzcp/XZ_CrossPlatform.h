// Cross-platform layer of the player engine: files, aligned memory,
// recursive mutexes, threads and a periodic timer.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// File open modes.
enum XZ_IO_OPEN_MODE : int {
    XZ_IO_READ = 1,    // "rb"
    XZ_IO_CREATE = 2,  // "wb+"
};

void* XZ_OpenFile(const char* path, int mode) noexcept;
uint32_t XZ_WriteFile(void* file, uint32_t count, const void* bytes) noexcept;
int XZ_CloseFile(void* file) noexcept;

// Aligned heap blocks. The heap address is kept in full in front of the block.
void* XZ_Aligned_Malloc(size_t length, size_t alignment) noexcept;
void XZ_Aligned_Free(void* block) noexcept;
void* XZ_MemMove(void* dst, const void* src, size_t count) noexcept;
void* XZ_MemoryCopy(void* dst, const void* src, size_t count) noexcept;
void* XZ_ZeroMemory(void* dst, size_t count) noexcept;

// Recursive mutexes in caller storage.
using XZ_MUTEX = pthread_mutex_t;
int XZ_InitializeMutex(XZ_MUTEX* mutex) noexcept;
int XZ_EnterMutex(XZ_MUTEX* mutex) noexcept;
int XZ_LeaveMutex(XZ_MUTEX* mutex) noexcept;
int XZ_DeleteMutex(XZ_MUTEX* mutex) noexcept;

// Threads. The attributes are accepted and ignored.
struct XZ_THREAD_ATTR {
    int reserved;
};
using XZ_THREAD_FUNC = void* (*)(void* arg);
// Null when the handle cannot be allocated or the system refuses to start the thread.
void* XZ_CreateThread(const XZ_THREAD_ATTR* attr, XZ_THREAD_FUNC func, void* arg) noexcept;
int XZ_WaitForThreadEnd(void* thread) noexcept;
int XZ_DestroyThread(void* thread) noexcept;

// Periodic timer. The precision is accepted and ignored. Intervals below 2 ms
// are taken as 2 ms (each wait is 1 ms short of the interval).
enum TIMER_PRECISION : int {
    TIMER_PRECISION_NORMAL = 1,
    TIMER_PRECISION_HIGH = 2,
};
using XZ_TIMER_FUNC = void (*)(void* user);
// A running timer whose thread has made its first call already or is about to;
// null when the object or its thread cannot be made.
void* XZ_CreateTimer(int precision, uint32_t interval_ms, XZ_TIMER_FUNC func, void* user) noexcept;
int XZ_ChangeInterval(void* timer, uint32_t interval_ms) noexcept;
int XZ_DestroyTimer(void* timer) noexcept;

namespace xz {

// A recursive mutex object on XZ_InitializeMutex, usable with std::lock_guard.
class CXZMutex {
public:
    CXZMutex() noexcept { XZ_InitializeMutex(&m_mutex); }
    ~CXZMutex() { XZ_DeleteMutex(&m_mutex); }
    CXZMutex(const CXZMutex&) = delete;
    CXZMutex& operator=(const CXZMutex&) = delete;
    void lock() noexcept { XZ_EnterMutex(&m_mutex); }
    void unlock() noexcept { XZ_LeaveMutex(&m_mutex); }

private:
    XZ_MUTEX m_mutex;
};

}  // namespace xz

// The player's messages. Every part of the engine prints through XZ_Print
// (printf's format); each call is one message, handed whole to the sink. The
// default sink writes it on the standard output, ending it with a newline
// when it has none. A host redirects the messages with its own sink, or
// silences them with XZ_SilentPrintSink; a null sink restores the default.
// The sink runs on the printing thread and may be called from several
// threads at once.
using XZ_PRINT_SINK = void (*)(const char* message, void* user);
void XZ_SetPrintSink(XZ_PRINT_SINK sink, void* user) noexcept;
void XZ_SilentPrintSink(const char* message, void* user) noexcept;
void XZ_Print(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
