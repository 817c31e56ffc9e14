/*
 * Turns the two audio classes into plain functions over void pointers. The Start functions return
 * an object only once it runs and delete it on failure. The Stop functions stop and delete it, so
 * a handle is dead afterwards; it must go to the functions of its own kind, because the casts
 * check nothing.
 */
#include "WaveInOut/WaveInOut.h"

#include <cstdio>
#include <new>

#include "WaveInOut/CAudioInput.h"
#include "WaveInOut/CAudioOutput.h"

namespace orvo::app {

void* StartWaveIn(const WAVEDATAFORMAT& format, unsigned bufferSize, WaveInCallbackFn callback,
                  void* client) {
    auto* in = new (std::nothrow) CAudioInput();
    if (!in) {
        std::fprintf(stderr, "alloc wavein instance failed!\n");
        return nullptr;
    }
    if (in->Start(format, bufferSize, callback, client) != 0) {
        delete in;
        return nullptr;
    }
    return in;
}

int StopWaveIn(void* handle) {
    if (!handle) return -2;
    auto* in = static_cast<CAudioInput*>(handle);
    in->Stop();
    delete in;
    return 0;
}

void* StartWaveOut(const WAVEDATAFORMAT& format, unsigned bufferSize) {
    // Declared outside the try so the handler can delete it: Start allocates too and can throw
    // bad_alloc after the object exists. If new itself fails, this is still null and the delete
    // does nothing.
    CAudioOutput* out = nullptr;
    try {
        out = new CAudioOutput();
        if (out->Start(format, bufferSize) != 0) {
            delete out;
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "alloc waveout instance failed!\n");
        delete out;
        return nullptr;
    }
    return out;
}

int StopWaveOut(void* handle) {
    if (!handle) return -2;
    auto* out = static_cast<CAudioOutput*>(handle);
    out->Stop();
    delete out;
    return 0;
}

int InputWaveOutData(void* handle, const unsigned char* data, unsigned length) {
    if (!handle) return -2;
    return static_cast<CAudioOutput*>(handle)->InputData(data, length);
}

}  // namespace orvo::app
