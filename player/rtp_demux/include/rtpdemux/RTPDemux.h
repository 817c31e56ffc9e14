// The RTP demuxer (RFC 3550): reads length-prefixed RTP packets, picks the
// packets of up to two tracks by payload type, unpacks their payload formats
// (H.264 per RFC 6184 with start codes left to the caller, JPEG per RFC 2435
// behind a JPEG header built here, MPEG audio per RFC 2250, G.711, G.722.1
// and MPEG-4 as they are) and reads the maker's private descriptors from
// packets of payload type 112 that hold a header extension only. It works in
// memory its caller provides.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mpeg2demux/MPEG2Demux.h>

constexpr uint32_t RTP_DEMUX_OK = 0;
constexpr uint32_t RTP_DEMUX_FAILED = 1;  // a packet of the data did not parse
constexpr uint32_t RTP_DEMUX_E_HANDLE = 0x80000000u;
constexpr uint32_t RTP_DEMUX_E_PARA = 0x80000001u;

// Track FourCCs: four characters, the first in the most significant byte.
constexpr uint32_t RTP_FourCC(char a, char b, char c, char d) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(d));
}
constexpr uint32_t RTP_FOURCC_H264 = RTP_FourCC('H', '2', '6', '4');
constexpr uint32_t RTP_FOURCC_MP4V = RTP_FourCC('M', 'P', '4', 'V');
constexpr uint32_t RTP_FOURCC_JPEG = RTP_FourCC('J', 'P', 'E', 'G');
constexpr uint32_t RTP_FOURCC_MPA = RTP_FourCC('M', 'P', 'A', ' ');
constexpr uint32_t RTP_FOURCC_G722 = RTP_FourCC('G', '7', '2', '2');
constexpr uint32_t RTP_FOURCC_PCMA = RTP_FourCC('P', 'C', 'M', 'A');
constexpr uint32_t RTP_FOURCC_PCMU = RTP_FourCC('P', 'C', 'M', 'U');

// Packets of this payload type whose header extension fills the rest of the
// packet carry the private descriptors 0x40 to 0x44.
constexpr uint32_t RTP_DESCRIPTOR_PAYLOAD_TYPE = 112;

// The JPEG header built in front of a frame's first fragment.
constexpr uint32_t RTP_JPEG_HEADER_SIZE = 618;
// A JPEG header and first fragment never exceed this.
constexpr uint32_t RTP_JPEG_BUFFER_SIZE = 65536;

struct RTP_TRACK_PARAM {
    uint32_t nFourCC;  // 0: the track takes no packets
    uint32_t nPayloadType;
    uint32_t nClockRate;
};
static_assert(sizeof(RTP_TRACK_PARAM) == 12);

// A track's private information, present on pieces once a descriptor 0x40
// or 0x41 has been read. The video track's frame counter (the stream
// information's first field) belongs to the caller, who counts the frames
// it hands on in it: it is -1 at start and a descriptor 0x42 sets it to -1.
struct RTP_PRIVATE_INFO {
    const MPEG2_PROGRAM_PRIVATE_INFO* pProgram;
    MPEG2_STREAM_PRIVATE_INFO* pStream;
};

// One payload piece. Sized for 32-bit pointers; native pointers here.
struct _RTP_DEMUX_OUTPUT_ {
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
};
static_assert(offsetof(_RTP_DEMUX_OUTPUT_, pPayload) == 24);

using RTP_DEMUX_CALLBACK = void (*)(const _RTP_DEMUX_OUTPUT_* piece, void* user);

struct RTP_DEMUX_PARAM {
    RTP_TRACK_PARAM tracks[2];
    uint32_t nTrackCount;  // 0 to 2
    RTP_DEMUX_CALLBACK pfnCallback;
    void* pUser;
    void* pMemory;
    uint32_t nMemoryLength;  // written by RTPDemux_GetMemSize
};
static_assert(offsetof(RTP_DEMUX_PARAM, nTrackCount) == 24);

struct RTP_DEMUX_PROCESS {
    const uint8_t* pData;  // packets, each led by its u32 little-endian length
    uint32_t nDataLength;
    uint32_t nRemainLength;             // out: bytes at the end not consumed
    const _RTP_DEMUX_OUTPUT_* pOutput;  // out: without a callback, the packet's last piece
};

// The memory a demuxer needs: tracks x 4172 + 136 bytes, plus 65536 with a
// "JPEG" track, or what its state takes when that is more.
uint32_t RTPDemux_GetMemSize(RTP_DEMUX_PARAM* param) noexcept;
// Clears the memory, copies the tracks in and returns the handle.
uint32_t RTPDemux_Create(RTP_DEMUX_PARAM* param, void** handle) noexcept;
// Without a callback one packet per call, its last piece in pOutput; with
// one, every packet of the data and every piece to the callback. A packet
// not wholly in the data stays there.
uint32_t RTPDemux_Process(RTP_DEMUX_PROCESS* record, void* handle) noexcept;
