// The player's module chain as seen by the workers that plug into it:
// frame records, the worker interfaces (splitters, decoders, renderers,
// display objects, snapshot converters, deinterlacer) and the factory table
// through which the chain makes them.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mp/MPlayer.h>
#include <deinterlace/XZDeinterlace.h>

constexpr uint32_t MP_MAX_PORT = 8;
constexpr uint32_t MP_MAX_REGION = 16;

// System formats of the media header.
enum MP_SYSTEM_FORMAT : uint32_t {
    MP_SYSTEM_OWN = 1,
    MP_SYSTEM_MPEG2_PS = 2,
    MP_SYSTEM_MPEG2_TS = 3,
    MP_SYSTEM_RTP = 4,
};

// Video codecs.
enum MP_VIDEO_CODEC : uint32_t {
    MP_VIDEO_NONE = 0,
    MP_VIDEO_PRIVATE_H264 = 1,
    MP_VIDEO_MPEG2 = 2,
    MP_VIDEO_MPEG4 = 3,
    MP_VIDEO_MJPEG = 4,
    MP_VIDEO_H264 = 0x100,
};

// Audio codecs.
enum MP_AUDIO_CODEC : uint32_t {
    MP_AUDIO_NONE = 0,
    MP_AUDIO_LEGACY = 0x1000,
    MP_AUDIO_MPEG = 0x2000,
    MP_AUDIO_3000 = 0x3000,
    MP_AUDIO_G711U = 0x7110,
    MP_AUDIO_G711A = 0x7111,
    MP_AUDIO_G7221 = 0x7221,
    MP_AUDIO_7231 = 0x7231,
    MP_AUDIO_7260 = 0x7260,
    MP_AUDIO_7261 = 0x7261,
    MP_AUDIO_7290 = 0x7290,
};

// Output types of a decoder.
constexpr uint16_t MP_OUTPUT_PCM = 1;
constexpr uint16_t MP_OUTPUT_YUV = 3;

// Node types of the frame queues.
constexpr uint32_t MP_NODE_PICTURE = 0;
constexpr uint32_t MP_NODE_EMPTY_PICTURE = 1;
constexpr uint32_t MP_NODE_SOUND = 2;

// The tail of VIDEO_FRAME_PARA, from the group type on: it travels with every
// decoded picture to the video display and is kept in the picture's node.
struct VIDEO_DISPLAY_PARA {
    uint32_t nType;  // group type; 3 (planar YUV 4:2:0) on decoded pictures
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nTimeStamp;  // ms since the first key group
    uint32_t nFrameNum;   // frames since the first key group
    uint32_t nFlags;      // bit 0: two separate fields to deinterlace; bit 2: interlaced source;
                          // bit 3: MP_DISPLAY_KEEPABLE
    float fFrameRate;
    _XZ_SYSTEMTIME stTime;
    uint32_t nKeyFrame;
};
static_assert(sizeof(VIDEO_DISPLAY_PARA) == 48);
static_assert(offsetof(VIDEO_DISPLAY_PARA, fFrameRate) == 24);
static_assert(offsetof(VIDEO_DISPLAY_PARA, stTime) == 28);
static_assert(offsetof(VIDEO_DISPLAY_PARA, nKeyFrame) == 44);

// A decoded picture that the video display may keep instead of copying it: a
// record whose flags carry MP_DISPLAY_KEEPABLE is the head of this one. A
// display that keeps the picture puts a buffer of its own in the picture's
// place (from XZ_Aligned_Malloc, 64-byte aligned, at least `*capacity`
// bytes) and the capacity that buffer has; the sender writes its next
// picture there. A display that copies leaves both as they are.
constexpr uint32_t MP_DISPLAY_KEEPABLE = 1u << 3;
struct VIDEO_KEEPABLE_PICTURE {
    VIDEO_DISPLAY_PARA display;
    uint8_t** buffer;  // holds the picture's data pointer
    size_t* capacity;
};
static_assert(offsetof(VIDEO_KEEPABLE_PICTURE, display) == 0);

// Record handed by a splitter with each video frame unit.
struct VIDEO_FRAME_PARA {
    uint32_t nFramePeriod;
    uint32_t nBFrameNum;
    uint32_t nInterlace;
    uint8_t extension[16];
    VIDEO_DISPLAY_PARA display;
};
static_assert(sizeof(VIDEO_FRAME_PARA) == 76);
static_assert(offsetof(VIDEO_FRAME_PARA, display) == 28);

// Record handed by a splitter with each audio frame.
struct AUDIO_FRAME_PARA {
    uint32_t nChannels;
    uint32_t nBitsPerSample;
    uint32_t nSampleRate;
    uint32_t nBitRate;
    uint32_t nTimeStamp;
    uint32_t nDuration;
};
static_assert(sizeof(AUDIO_FRAME_PARA) == 24);

// PCM format handed with each block of sound.
struct _WAVE_INFO_TAG {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t nPcmLength;
    uint16_t reserved;
};
static_assert(sizeof(_WAVE_INFO_TAG) == 20);

// The 20-byte header in front of every video frame unit (little-endian): the
// own stream format carries it as its block header, the other splitters
// write one in front of each frame they assemble.
struct FRAME_BLOCK_HEADER {
    uint16_t wType;     // 0x1003 I, 0x1004 P, 0x1005 B picture
    uint16_t wVersion;  // encoder version
    int32_t nSecondFieldOffset;
    uint32_t dwFlags;  // 0x20 interlaced; 0x100 encrypted payload; the rest the decoders'
    uint8_t byQP;
    uint8_t byLoopFilterMode;
    int8_t chAlphaOffset;
    int8_t chBetaOffset;
    uint32_t dwPayloadLength;
};
static_assert(sizeof(FRAME_BLOCK_HEADER) == 20);
static_assert(offsetof(FRAME_BLOCK_HEADER, nSecondFieldOffset) == 4);
static_assert(offsetof(FRAME_BLOCK_HEADER, dwFlags) == 8);
static_assert(offsetof(FRAME_BLOCK_HEADER, byQP) == 12);
static_assert(offsetof(FRAME_BLOCK_HEADER, dwPayloadLength) == 16);

// Group types of VIDEO_FRAME_PARA.
constexpr uint32_t MP_GROUP_KEY = 0x1001;
constexpr uint32_t MP_GROUP_REF = 0x1003;  // a reference frame alone
constexpr uint32_t MP_GROUP_REF_B1 = 0x1004;
constexpr uint32_t MP_GROUP_REF_B2 = 0x1005;

// A splitter's decryption key: type 1 with 128 bits sets the key, type 0
// removes it. Sized for 32-bit pointers; here the pointer has its native size.
struct _MP_DECRYPT_KEY_ {
    uint32_t nKeyType;
    uint32_t nKeyBits;
    const uint8_t* pKey;
};
static_assert(offsetof(_MP_DECRYPT_KEY_, nKeyBits) == 4);
static_assert(offsetof(_MP_DECRYPT_KEY_, pKey) == 8);

// One frame node of a frame queue.
struct DATA_NODE {
    uint8_t* pBuf;   // 64-byte aligned, owned by the ring
    uint8_t* pBuf2;  // second buffer, unused by the player's queues
    uint32_t nBufCap;
    uint32_t nDataLen;  // 0: the node holds nothing
    uint32_t nType;     // MP_NODE_*
    uint32_t nBuf2Cap;
    union {
        VIDEO_DISPLAY_PARA video;
        _WAVE_INFO_TAG sound;
        uint8_t raw[48];
    } para;
};
static_assert(offsetof(DATA_NODE, pBuf2) == sizeof(void*));
static_assert(offsetof(DATA_NODE, nBufCap) == 2 * sizeof(void*));
static_assert(offsetof(DATA_NODE, nDataLen) == 2 * sizeof(void*) + 4);
static_assert(offsetof(DATA_NODE, nType) == 2 * sizeof(void*) + 8);
static_assert(offsetof(DATA_NODE, nBuf2Cap) == 2 * sizeof(void*) + 12);
static_assert(offsetof(DATA_NODE, para) == 2 * sizeof(void*) + 16);

namespace mp {

// A manager module of the chain, as the workers reach it.
class CBaseInput;
class CBaseOutput;
class IModule {
public:
    virtual ~IModule() = default;
    virtual CBaseInput* GetInput(uint32_t port) = 0;
    virtual CBaseOutput* GetOutput(uint32_t port) = 0;
    [[nodiscard]] virtual MP_RESULT RenderOutput(CBaseOutput* output) = 0;
    // Gives the output pin of the port its type code and connects it to the next module.
    [[nodiscard]] virtual MP_RESULT ConnectPin(uint32_t port, uint16_t type) = 0;
    // Hands data to the next module through the output pin of the port.
    [[nodiscard]] virtual MP_RESULT DoOutput(uint32_t port, const uint8_t* data, uint32_t length,
                                             void* para) = 0;
    virtual MP_RESULT SetNextModule(IModule* next) = 0;
    // The play handle that workers hand to their callbacks; null outside a player.
    virtual MP_HANDLE GetPlayHandle() { return nullptr; }
};

// The worker of a source manager port: takes the stream's blocks and offers
// them to the splitter on each read step.
class ISource {
public:
    virtual ~ISource() = default;
    [[nodiscard]] virtual MP_RESULT OpenFile(const char*) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT OpenStream(const _MP_STREAM_DATA_* header,
                                               uint32_t* readThreads) = 0;
    [[nodiscard]] virtual MP_RESULT Close() = 0;
    [[nodiscard]] virtual MP_RESULT OutputData(uint32_t port) = 0;
    [[nodiscard]] virtual MP_RESULT InputData(const _MP_STREAM_DATA_* block, uint32_t port) = 0;
    [[nodiscard]] virtual MP_RESULT GetMediaInfo(void*) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT SetPosition(uint32_t, uint32_t) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT RegisterFileIndexCB(void*, void*) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT SetBufferValue(uint32_t, uint32_t) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT GetBufferValue(uint32_t, uint32_t*) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT ClearBuffer(uint32_t port) = 0;
    [[nodiscard]] virtual MP_RESULT ReadData(void*, uint32_t) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT GetVideoResolution(uint32_t*, uint32_t*, uint32_t) {
        return MP_E_SUPPORT;
    }
    [[nodiscard]] virtual MP_RESULT ResetModual() = 0;
    [[nodiscard]] virtual MP_RESULT SetBackPlayStartFrame(uint32_t) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT BackPlayReadData(void*) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT GetRefValue(void*, uint32_t*) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT SetRefValue(const void*, uint32_t) { return MP_E_SUPPORT; }
};

class ISplitter {
public:
    virtual ~ISplitter() = default;
    // Push form: `remain` receives the count of bytes not consumed. No data
    // and length MP_STREAM_END (the end of the stream) hands out a frame still
    // held back, one a call as with data; `remain` then receives non-zero
    // while more are held, and the answer is MP_E_NEEDMORE when none was.
    [[nodiscard]] virtual MP_RESULT SplitData(const uint8_t* data, uint32_t length,
                                              uint32_t* remain) = 0;
    // Type 1 video, 2 audio, 3 private data, 5 resynchronise; a non-zero
    // `on` sets the skip, zero clears it (type 0: see each splitter).
    [[nodiscard]] virtual MP_RESULT SetSkipType(uint32_t type, uint32_t on) = 0;
    [[nodiscard]] virtual MP_RESULT ResetSplit() = 0;
    [[nodiscard]] virtual MP_RESULT SetDcryptKey(const _MP_DECRYPT_KEY_* key) = 0;
    [[nodiscard]] virtual MP_RESULT SplitData(void* in, void* out) = 0;
    [[nodiscard]] virtual MP_RESULT ResetModual() = 0;
    // After a push call that took nothing and answered MP_E_NEEDMORE: how
    // many bytes, from the first one it left, the next call needs at least
    // before it can take any; 0 where that is not known (any new byte may do).
    virtual uint32_t BytesWanted() const { return 0; }
};

using MP_DECODE_CB = void (*)(MP_HANDLE play, const _MP_FRAME_INFO_* info, void* user,
                              uint32_t port);

class IDecoder {
public:
    virtual ~IDecoder() = default;
    // Push form; no data and length 0 hands on what the decoder still holds;
    // no data and length MP_STREAM_END (the end of the stream) also hands on
    // the pictures waiting for their display order.
    [[nodiscard]] virtual MP_RESULT DecodeFrame(const uint8_t* data, uint32_t length,
                                                void* para) = 0;
    [[nodiscard]] virtual MP_RESULT SetDecodeType(uint32_t type) = 0;
    [[nodiscard]] virtual MP_RESULT RegisterDecodeCB(MP_DECODE_CB callback, void* user) = 0;
    [[nodiscard]] virtual MP_RESULT ResetDecode() = 0;
    [[nodiscard]] virtual MP_RESULT DecodeFrame(void* in, void* out) = 0;
    [[nodiscard]] virtual MP_RESULT ResetModual() = 0;
};

using MP_DISPLAY_CB = void (*)(MP_HANDLE play, const _MP_FRAME_INFO_* info, void* user,
                               uint32_t region);
using MP_DRAW_CB = void (*)(MP_HANDLE play, void* context, void* user, uint32_t region);
using MP_FRAMERATE_CB = MP_RESULT (*)(MP_HANDLE play, void* user, uint32_t port, uint32_t periodMs);
using MP_VIDEOSIZE_CB = void (*)(MP_HANDLE play, void* user, uint32_t width, uint32_t height);

struct MP_RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
static_assert(sizeof(MP_RECT) == 16);

// A renderer of the renderer manager. Every operation a renderer does not
// offer answers MP_E_SUPPORT.
class IRenderer {
public:
    virtual ~IRenderer() = default;
    [[nodiscard]] virtual MP_RESULT RegisterDisplayCB(MP_DISPLAY_CB, void*, uint32_t) {
        return MP_E_SUPPORT;
    }
    [[nodiscard]] virtual MP_RESULT RegisterDrawCB(MP_DRAW_CB, void*, uint32_t, uint32_t) {
        return MP_E_SUPPORT;
    }
    [[nodiscard]] virtual MP_RESULT RegisterInnerFrameRateCB(MP_FRAMERATE_CB, void*, uint32_t) {
        return MP_E_SUPPORT;
    }
    [[nodiscard]] virtual MP_RESULT SetVideoWindow(void*, uint32_t) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT SetDisplayRegion(const MP_RECT*, uint32_t) {
        return MP_E_SUPPORT;
    }
    [[nodiscard]] virtual MP_RESULT SetBufferValue(uint32_t, uint32_t) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT GetBufferValue(uint32_t, uint32_t*) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT ClearBuffer(uint32_t) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT GetCurrentFrameInfo(_MP_FRAME_INFO_*) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT GetPictureData(int, int, uint8_t*, uint32_t*, int) {
        return MP_E_SUPPORT;
    }
    [[nodiscard]] virtual MP_RESULT GetPictureFile(int, const char*) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT RenderData(uint32_t) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT InputData(const uint8_t* data, uint32_t length, void* para) = 0;
    [[nodiscard]] virtual MP_RESULT Refresh(uint32_t) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT RefreshView(void*) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT DirectPlay() { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT SetVolume(uint16_t) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT GetVolume(uint16_t*) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT PauseSound(int) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT ClearHandNode() { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT ResetModual() { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT GetVideoEffect(uint32_t, void*) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT SetVideoEffect(uint32_t, const void*) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT GetOneFrameNeedDisplay() { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT SetDisplayFlag(int) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT RegisterVideoDimensionCB(MP_VIDEOSIZE_CB, void*) {
        return MP_E_SUPPORT;
    }
    [[nodiscard]] virtual MP_RESULT NotifyUseBacSample(int) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT PushRemainData() { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT ThrowOneFrameData() { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT GetNodeCount(uint32_t*) { return MP_E_SUPPORT; }
    [[nodiscard]] virtual MP_RESULT DisableDisplayWindow(uint32_t) { return MP_E_SUPPORT; }
};

// A drawing surface inside one host view (one per display region).
class IDisplay {
public:
    virtual ~IDisplay() = default;
    [[nodiscard]] virtual MP_RESULT InitDisplay(void* hostView) = 0;
    [[nodiscard]] virtual MP_RESULT DisplayFrame(const DATA_NODE* node, const MP_RECT* rect) = 0;
    [[nodiscard]] virtual MP_RESULT RegisterDrawCB(MP_DRAW_CB callback, void* user, uint32_t region,
                                                   uint32_t value) = 0;
    [[nodiscard]] virtual MP_RESULT RefreshView(void* view) = 0;
    // As a picture of width x height enters the queue in `node`, on the
    // thread that made it (while it is still in that thread's cache): the
    // display may keep in the node's second buffer what it will show of it.
    virtual void PrepareFrame(DATA_NODE* /*node*/, const uint8_t* /*picture*/, uint32_t /*width*/,
                              uint32_t /*height*/) {}
};

// The snapshot converter.
class IImageConverter {
public:
    virtual ~IImageConverter() = default;
    [[nodiscard]] virtual MP_RESULT ConvertToBmp(uint32_t format, const uint8_t* data,
                                                 uint32_t length, uint32_t width, uint32_t height,
                                                 uint8_t* out, uint32_t capacity,
                                                 uint32_t* outLength) = 0;
    [[nodiscard]] virtual MP_RESULT SetJpegQuality(int quality) = 0;
    [[nodiscard]] virtual MP_RESULT ConvertToJpeg(uint32_t format, const uint8_t* data,
                                                  uint32_t length, uint32_t width, uint32_t height,
                                                  uint8_t* out, uint32_t capacity,
                                                  uint32_t* outLength) = 0;
};

// The deinterlacer, as the video display drives it (XZDEI_PARAM comes from
// XZDeinterlace.h). Each call answers 1 on success.
struct MP_DEINTERLACER {
    int (*GetMemSize)(XZDEI_PARAM* param);
    int (*Create)(XZDEI_PARAM* param, void** handle);
    // src: luma top, luma bottom, chroma-1 top, chroma-1 bottom, chroma-2 top,
    // chroma-2 bottom; dst: luma, chroma-1, chroma-2.
    int (*DeInterlaceProcess)(void* handle, const uint8_t* const src[6], uint8_t* const dst[3],
                              uint32_t lumaWidth, uint32_t chromaWidth, int mode, int level);
};

// Where the chain makes its workers. An entry left null (or a maker that
// answers null) means the chain has no worker for that code, which the chain
// answers as for an unsupported format, codec or output type.
struct MP_MODULE_FACTORIES {
    ISplitter* (*pfnMakeSplitter)(IModule* manager, uint32_t port, uint32_t systemFormat);
    IDecoder* (*pfnMakeDecoder)(IModule* manager, uint32_t port, uint32_t codec);
    IRenderer* (*pfnMakeAudioRenderer)(IModule* manager, uint32_t port);
    IDisplay* (*pfnMakeDisplay)(int engine);
    IImageConverter* (*pfnMakeImageConverter)();
    const MP_DEINTERLACER* pDeinterlacer;
};

// Installs the factories for handles made afterwards and workers made
// afterwards; null restores the built-in table: the own stream format
// splitter (system format 1), the MPEG-2 splitter (2 and 3) and the RTP
// splitter (4), the video and audio decoder wrappers, the audio output, the
// OpenGL ES display (engine 3), the snapshot converter and the deinterlacer.
// Not safe while players run.
void SetPlayerModuleFactories(const MP_MODULE_FACTORIES* factories) noexcept;
// A copy of the table in force.
MP_MODULE_FACTORIES GetPlayerModuleFactories() noexcept;

}  // namespace mp
