// Stand-in splitter, decoders, renderer, drawing surface and snapshot
// converter that record what reaches them, installed into the player through
// its factory table.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include <mp/MP_ModuleInterface.h>
#include <mp/MPlayer.h>

// The tests name the player's classes as the player does.
using namespace mp;

namespace testbench {

// Test stream unit: a 24-byte head, then the payload.
struct UnitHead {
    uint32_t magic;  // kUnitMagic
    uint32_t total;  // head + payload
    uint32_t kind;   // UnitKind
    uint32_t seq;
    float frameRate;
    uint16_t width;
    uint16_t height;
};
static_assert(sizeof(UnitHead) == 24);
constexpr uint32_t kUnitMagic = 0x55545354;
enum UnitKind : uint32_t { kVideo = 0, kAudio = 1, kEmptyPicture = 2, kInterlaced = 3 };

// Appends one unit to `out`.
void AppendUnit(std::vector<uint8_t>* out, UnitKind kind, uint32_t seq, float frameRate,
                uint16_t width = 32, uint16_t height = 16, uint32_t payload = 16);
// Appends one audio unit carrying these bytes (a codec frame, say).
void AppendAudio(std::vector<uint8_t>* out, uint32_t seq, const uint8_t* payload, uint32_t length);

// A 40-byte media-info header ("IMZX") with the given system format. The
// test splitter hands audio on with the header's codec, channels, bits,
// sample rate and bit rate.
std::vector<uint8_t> MediaInfoHeader(uint16_t systemFormat = 1, uint16_t video = 0x100,
                                     uint16_t audio = 0x7111, uint8_t channels = 1,
                                     uint32_t sampleRate = 8000, uint32_t bitRate = 64000);

constexpr size_t kMaxRecords = 8192;
constexpr size_t kMaxSplitCalls = 16;
constexpr size_t kSplitCopy = 64;

// What the workers saw. One instance for the process; Reset() between tests.
struct Bench {
    // splitter
    std::atomic<uint32_t> splittersMade{0};
    std::atomic<uint32_t> splitCalls{0};
    std::atomic<uint32_t> splitDone{0};  // calls whose length and bytes below are written
    uint32_t splitLen[kMaxSplitCalls] = {};
    uint8_t splitBytes[kMaxSplitCalls][kSplitCopy] = {};
    std::atomic<uint32_t> splitEnds{0};    // end marks handed to the splitter
    std::atomic<bool> dryIsNoData{false};  // an offer of no bytes is answered MP_E_NODATA
    std::atomic<uint32_t> videoUnits{0};
    std::atomic<uint32_t> audioUnits{0};
    std::atomic<uint32_t> lastFormat{0};
    // decoders
    std::atomic<uint32_t> decodersMade{0};
    std::atomic<uint32_t> decodeCalls{0};
    std::atomic<uint32_t> pushCalls{0};
    std::atomic<uint32_t> endPushes{0};  // video pushes that mark the end of the stream
    std::atomic<uint32_t> splitEndsAtFirstEndPush{0};
    std::atomic<uint32_t> picturesOut{0};
    std::atomic<uint32_t> audioPushes{0};
    // audio renderer
    std::atomic<bool> soundFull{false};  // the renderer refuses every block while set
    std::atomic<uint32_t> soundBlocks{0};
    std::atomic<int> lastVolume{-1};
    std::atomic<uint32_t> volumeCalls{0};
    std::atomic<int> lastMute{-1};
    std::atomic<uint32_t> muteCalls{0};
    // drawing surfaces
    std::atomic<uint32_t> displaysMade{0};
    std::atomic<void*> lastView{nullptr};
    std::atomic<uint32_t> draws{0};  // counted once a draw's record is stored
    std::atomic<uint32_t> drawSlots{0};
    std::atomic<int64_t> drawMicros[kMaxRecords] = {};
    std::atomic<uint32_t> drawSeq[kMaxRecords] = {};
    // With `prepare` the display prepares each picture's sequence number as
    // its pixels; a draw records the number its node carried (0: none).
    std::atomic<bool> prepare{false};
    std::atomic<uint32_t> drawPrepared[kMaxRecords] = {};
    std::atomic<uint64_t> drawThread{0};
    std::atomic<uint32_t> drawThreadChanges{0};
    std::atomic<int> drawDelayMs{0};  // every draw takes this long
    std::atomic<bool> drawing{false};
    // While set, a picture going into the queue waits in its preparation
    // (the read thread holding the display's port), `preparing` meanwhile.
    std::atomic<bool> holdPrepare{false};
    std::atomic<bool> preparing{false};
    // deinterlacer
    std::atomic<uint32_t> deiCreates{0};
    std::atomic<uint32_t> deiWidth{0};  // size of the last instance made
    std::atomic<uint32_t> deiHeight{0};
    std::atomic<uint32_t> deiCalls{0};
    std::atomic<bool> deiFail{false};  // every processing call fails while set
    // snapshots
    std::atomic<uint32_t> bmpCalls{0};
    std::atomic<uint32_t> jpegCalls{0};
    std::atomic<int> lastQuality{-1};

    void Reset();
};
Bench& B();

// A deinterlacer that weaves the two fields of each plane into one frame.
const MP_DEINTERLACER* WeavingDeinterlacer();

// The full factory table (or parts of it). Its splitter and decoder makers
// answer for every code: only the chain's own rules refuse one.
MP_MODULE_FACTORIES AllWorkers();
void Install();
void Uninstall();

int64_t NowMicros();
uint64_t ThreadKey();

}  // namespace testbench
