// Capture and playback behind opaque handles. A capture hands each filled
// buffer of PCM to its callback on the input queue's own thread; a playback
// plays whole frames put in from any thread, in order, and silence while it
// has none. Playback callbacks run on the main run loop.
#pragma once

#include <cstdint>

namespace orvo::app {

struct WAVEDATAFORMAT {
    uint16_t wFormatTag;  // 1: linear PCM
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};

using WaveInCallbackFn = void (*)(char* data, unsigned length, void* client);

// A started capture, or null (an error line went to standard error).
void* StartWaveIn(const WAVEDATAFORMAT& format, unsigned bufferSize, WaveInCallbackFn callback,
                  void* client);
// -2 for null; else stops and deletes the capture, 0.
int StopWaveIn(void* handle);
// A started playback, or null.
void* StartWaveOut(const WAVEDATAFORMAT& format, unsigned bufferSize);
// -2 for null; else stops and deletes the playback, 0. No other thread may
// still put data into it.
int StopWaveOut(void* handle);
// -2 for null; else the bytes go to the playback's ring (dropped whole when
// they do not fit), 0.
int InputWaveOutData(void* handle, const unsigned char* data, unsigned length);

}  // namespace orvo::app
