// The RTP demuxer (RFC 3550): reads length-prefixed RTP packets, picks the
// packets of up to two tracks by payload type, unpacks their payload formats
// (H.264 per RFC 6184 with start codes left to the caller, JPEG per RFC 2435
// behind a JPEG header built here, MPEG audio per RFC 2250, G.711, G.722.1
// and MPEG-4 as they are) and reads the maker's private descriptors from
// packets of payload type 112 that hold a header extension only. It works in
// memory its caller provides.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mpeg2demux/MPEG2Demux.h>

#ifdef __cplusplus
#define RTP_NOEXCEPT noexcept
extern "C" {
#else
#define RTP_NOEXCEPT
#endif

#define RTP_DEMUX_OK 0u
#define RTP_DEMUX_FAILED 1u  // a packet of the data did not parse
#define RTP_DEMUX_E_HANDLE 0x80000000u
#define RTP_DEMUX_E_PARA 0x80000001u

// Track FourCCs: four characters, the first in the most significant byte.
#define RTP_FOURCC(a, b, c, d)                                         \
    (((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | \
     ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d))
#define RTP_FOURCC_H264 RTP_FOURCC('H', '2', '6', '4')
#define RTP_FOURCC_MP4V RTP_FOURCC('M', 'P', '4', 'V')
#define RTP_FOURCC_JPEG RTP_FOURCC('J', 'P', 'E', 'G')
#define RTP_FOURCC_MPA RTP_FOURCC('M', 'P', 'A', ' ')
#define RTP_FOURCC_G722 RTP_FOURCC('G', '7', '2', '2')
#define RTP_FOURCC_PCMA RTP_FOURCC('P', 'C', 'M', 'A')
#define RTP_FOURCC_PCMU RTP_FOURCC('P', 'C', 'M', 'U')

// Packets of this payload type whose header extension fills the rest of the
// packet carry the private descriptors 0x40 to 0x44.
#define RTP_DESCRIPTOR_PAYLOAD_TYPE 112u

// The JPEG header built in front of a frame's first fragment.
#define RTP_JPEG_HEADER_SIZE 618u
// A JPEG header and first fragment never exceed this.
#define RTP_JPEG_BUFFER_SIZE 65536u

typedef struct RTP_TRACK_PARAM {
    uint32_t nFourCC;  // 0: the track takes no packets
    uint32_t nPayloadType;
    uint32_t nClockRate;
} RTP_TRACK_PARAM;
#ifdef __cplusplus
static_assert(sizeof(RTP_TRACK_PARAM) == 12);
#endif

// A track's private information, present on pieces once a descriptor 0x40
// or 0x41 has been read. The video track's frame counter (the stream
// information's first field) belongs to the caller, who counts the frames
// it hands on in it: it is -1 at start and a descriptor 0x42 sets it to -1.
typedef struct RTP_PRIVATE_INFO {
    const MPEG2_PROGRAM_PRIVATE_INFO* pProgram;
    MPEG2_STREAM_PRIVATE_INFO* pStream;
} RTP_PRIVATE_INFO;

// One payload piece. Sized for 32-bit pointers; native pointers here.
typedef struct _RTP_DEMUX_OUTPUT_ {
    uint32_t nTrack;
    uint32_t nFourCC;
    uint32_t nReserved1;  // -1
    uint32_t nTimeStamp;  // RTP time stamp of the packet
    uint32_t nReserved2;  // -1
    const uint8_t* pPayload;
    uint32_t nPayloadLength;
    uint32_t nStart;   // 1: the piece starts a NAL unit (the caller puts a start code before it)
    uint32_t nEnd;     // 1: the piece ends a NAL unit
    uint32_t nMarker;  // 1: the last piece of a packet with the RTP marker bit
    const RTP_PRIVATE_INFO* pPrivate;
    // 1: data of the JPEG frame being assembled on the track was lost (a
    // fragment at the wrong offset, or a packet missing inside it): that
    // frame is to be dropped. Such a piece carries no payload.
    uint32_t nDropFrame;
} _RTP_DEMUX_OUTPUT_;
#ifdef __cplusplus
static_assert(offsetof(_RTP_DEMUX_OUTPUT_, pPayload) == 24);
#endif

typedef void (*RTP_DEMUX_CALLBACK)(const _RTP_DEMUX_OUTPUT_* piece, void* user);

typedef struct RTP_DEMUX_PARAM {
    RTP_TRACK_PARAM tracks[2];
    uint32_t nTrackCount;  // 0 to 2
    RTP_DEMUX_CALLBACK pfnCallback;
    void* pUser;
    void* pMemory;
    uint32_t nMemoryLength;  // written by RTPDemux_GetMemSize
} RTP_DEMUX_PARAM;
#ifdef __cplusplus
static_assert(offsetof(RTP_DEMUX_PARAM, nTrackCount) == 24);
#endif

typedef struct RTP_DEMUX_PROCESS {
    const uint8_t* pData;  // packets, each led by its u32 little-endian length
    uint32_t nDataLength;
    uint32_t nRemainLength;             // out: bytes at the end not consumed
    const _RTP_DEMUX_OUTPUT_* pOutput;  // out: without a callback, the packet's last piece
} RTP_DEMUX_PROCESS;

// The memory a demuxer needs: tracks x 4172 + 136 bytes, plus 65536 with a
// "JPEG" track, or what its state takes when that is more.
uint32_t RTPDemux_GetMemSize(RTP_DEMUX_PARAM* param) RTP_NOEXCEPT;
// Clears the memory, copies the tracks in and returns the handle.
uint32_t RTPDemux_Create(RTP_DEMUX_PARAM* param, void** handle) RTP_NOEXCEPT;
// Without a callback one packet per call, its last piece in pOutput; with
// one, every packet of the data and every piece to the callback. A packet
// not wholly in the data stays there.
uint32_t RTPDemux_Process(RTP_DEMUX_PROCESS* record, void* handle) RTP_NOEXCEPT;

#ifdef __cplusplus
}

constexpr uint32_t RTP_FourCC(char a, char b, char c, char d) {
    return RTP_FOURCC(a, b, c, d);
}
#endif
