#include <rtpdemux/RTPDemux.h>

#include <cstring>
#include <new>

#include "JpegHeader.h"
#include <mpeg2demux/PrivateDescriptor.h>

namespace mp {
namespace {

constexpr uint32_t kMagic = 0x52545044;  // "RTPD"
constexpr uint32_t kTrackBytes = 4172;
constexpr uint32_t kFixedBytes = 136;
// A packet up to this many sequence numbers behind the expected one is late
// or a duplicate and is dropped; further behind, the sender has restarted
// its numbering (RFC 3550 A.1 allows the same misorder).
constexpr uint32_t kMisorder = 100;

// Parse results of one packet.
constexpr uint32_t kShort = 0x80000001u;
constexpr uint32_t kVersion = 0x80000002u;
constexpr uint32_t kOverrun = 0x80000003u;
constexpr uint32_t kTooLarge = 0x80000004u;

struct Track {
    RTP_TRACK_PARAM param;
    uint32_t expected;  // next sequence number
    uint32_t haveSequence;
    uint32_t timeStamp;  // of the last packet
    uint32_t flags;      // of the current packet: bit 0 end, bit 1 start, bit 2 marker
    MPEG2_STREAM_PRIVATE_INFO stream;
    RTP_PRIVATE_INFO info;
    // H.264: a fragmented NAL unit is open (its start arrived, its end not yet).
    bool fuOpen;
    uint8_t nalHeader;  // the rebuilt header of the open fragmented unit
    // JPEG: a frame is open, its time stamp and the offset its next fragment must have.
    bool jpegOpen;
    uint32_t jpegTimeStamp;
    uint32_t jpegNext;
    // The in-band quantisation tables last received and their Q.
    bool haveTables;
    uint8_t tablesQ;
    uint8_t tables[128];
};

struct Demux {
    uint32_t magic;
    uint32_t trackCount;
    RTP_DEMUX_CALLBACK callback;
    void* user;
    uint8_t* jpegBuffer;
    uint32_t privateFlag;
    MPEG2_PROGRAM_PRIVATE_INFO program;
    Track tracks[2];
    _RTP_DEMUX_OUTPUT_ out;  // the piece handed out last
    // The piece of the current packet not handed out yet: the packet's last
    // piece carries the marker.
    _RTP_DEMUX_OUTPUT_ pending;
    bool havePending;
};

bool IsVideo(uint32_t fourcc) {
    return fourcc == RTP_FOURCC_H264 || fourcc == RTP_FOURCC_MP4V || fourcc == RTP_FOURCC_JPEG;
}

bool IsAudio(uint32_t fourcc) {
    return fourcc == RTP_FOURCC_MPA || fourcc == RTP_FOURCC_G722 || fourcc == RTP_FOURCC_PCMA ||
           fourcc == RTP_FOURCC_PCMU;
}

bool HasJpeg(const RTP_DEMUX_PARAM& p) {
    for (uint32_t i = 0; i < p.nTrackCount && i < 2; ++i) {
        if (p.tracks[i].nFourCC == RTP_FOURCC_JPEG) return true;
    }
    return false;
}

uint32_t Need(const RTP_DEMUX_PARAM& p) {
    const uint32_t jpeg = HasJpeg(p) ? RTP_JPEG_BUFFER_SIZE : 0;
    const uint32_t stated = p.nTrackCount * kTrackBytes + kFixedBytes + jpeg;
    // The state with native pointers may outgrow the stated size: never hand out less.
    const uint32_t actual = static_cast<uint32_t>(sizeof(Demux) + alignof(Demux)) + jpeg;
    return stated >= actual ? stated : actual;
}

uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t Be24(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
}
uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

class Packet {
public:
    Packet(Demux* d, uint32_t index) : m_d(d), m_index(index), m_t(d->tracks[index]) {}

    // Queues one piece; the one queued before it goes out.
    void Emit(const uint8_t* payload, uint32_t length, bool start, bool end) {
        Flush();
        _RTP_DEMUX_OUTPUT_& o = m_d->pending;
        o = _RTP_DEMUX_OUTPUT_{};
        o.nTrack = m_index;
        o.nFourCC = m_t.param.nFourCC;
        o.nReserved1 = 0xFFFFFFFFu;
        o.nTimeStamp = m_t.timeStamp;
        o.nReserved2 = 0xFFFFFFFFu;
        o.pPayload = payload;
        o.nPayloadLength = length;
        o.nStart = start ? 1 : 0;
        o.nEnd = end ? 1 : 0;
        o.pPrivate = m_d->privateFlag != 0 ? &m_t.info : nullptr;
        m_d->havePending = true;
        m_t.flags = (m_t.flags & 4) | (end ? 1 : 0) | (start ? 2 : 0);
    }

    // Tells that the JPEG frame open on the track lost data.
    void DropJpegFrame() {
        if (!m_t.jpegOpen) return;
        m_t.jpegOpen = false;
        Flush();
        _RTP_DEMUX_OUTPUT_& o = m_d->pending;
        o = _RTP_DEMUX_OUTPUT_{};
        o.nTrack = m_index;
        o.nFourCC = m_t.param.nFourCC;
        o.nReserved1 = o.nReserved2 = 0xFFFFFFFFu;
        o.nTimeStamp = m_t.jpegTimeStamp;
        o.pPrivate = m_d->privateFlag != 0 ? &m_t.info : nullptr;
        o.nDropFrame = 1;
        m_d->havePending = true;
    }

    // Hands out the last piece, with the marker when the packet has it.
    void Finish(bool marker) {
        if (m_d->havePending && marker && m_d->pending.nDropFrame == 0) m_d->pending.nMarker = 1;
        Flush();
    }

    [[nodiscard]] uint32_t H264(const uint8_t* q, uint32_t n);
    [[nodiscard]] uint32_t Jpeg(const uint8_t* q, uint32_t n, bool marker);

private:
    void Flush() {
        if (!m_d->havePending) return;
        m_d->havePending = false;
        m_d->out = m_d->pending;
        if (m_d->callback != nullptr) m_d->callback(&m_d->out, m_d->user);
    }
    [[nodiscard]] uint32_t Aggregate(const uint8_t* q, uint32_t n);

    Demux* m_d;
    uint32_t m_index;
    Track& m_t;
};

uint32_t Packet::Aggregate(const uint8_t* q, uint32_t n) {
    // Every size is checked before a unit goes out: a damaged aggregate hands out nothing.
    uint32_t at = 0;
    while (n - at >= 2) {
        const uint32_t size = Be16(q + at);
        if (size > n - at - 2) return kShort;
        at += 2 + size;
    }
    at = 0;
    while (n - at >= 2) {
        const uint32_t size = Be16(q + at);
        if (size != 0) Emit(q + at + 2, size, true, true);
        at += 2 + size;
    }
    return RTP_DEMUX_OK;
}

uint32_t Packet::H264(const uint8_t* q, uint32_t n) {
    if (n < 1) return kShort;
    const uint32_t type = q[0] & 0x1F;
    if (type >= 1 && type <= 23) {
        m_t.fuOpen = false;
        Emit(q, n, true, true);
        return RTP_DEMUX_OK;
    }
    switch (type) {
        case 24:  // STAP-A
            m_t.fuOpen = false;
            return Aggregate(q + 1, n - 1);
        case 25:  // STAP-B: the decoding order number first
            m_t.fuOpen = false;
            if (n < 3) return kShort;
            return Aggregate(q + 3, n - 3);
        case 28:    // FU-A
        case 29: {  // FU-B: a decoding order number after the start fragment's header
            if (n < (type == 28 ? 2u : 4u)) return kShort;
            const uint8_t fu = q[1];
            const bool start = (fu & 0x80) != 0;
            const bool end = (fu & 0x40) != 0;
            if (start) {
                const uint32_t skip = type == 29 ? 4 : 2;
                m_t.nalHeader = static_cast<uint8_t>((q[0] & 0xE0) | (fu & 0x1F));
                Emit(&m_t.nalHeader, 1, true, false);
                Emit(q + skip, n - skip, false, end);
                m_t.fuOpen = !end;
                return RTP_DEMUX_OK;
            }
            // A fragment without its start, or after a loss inside its unit.
            if (!m_t.fuOpen) return RTP_DEMUX_OK;
            Emit(q + 2, n - 2, false, end);
            if (end) m_t.fuOpen = false;
            return RTP_DEMUX_OK;
        }
        default:  // 0, MTAP16, MTAP24 and the undefined 30 and 31
            return RTP_DEMUX_OK;
    }
}

uint32_t Packet::Jpeg(const uint8_t* q, uint32_t n, bool marker) {
    if (n < 8) return kShort;
    const uint32_t offset = Be24(q + 1);
    const uint32_t quality = q[5];
    const uint32_t width = q[6] * 8u;
    const uint32_t height = q[7] * 8u;
    const uint8_t* data = q + 8;
    uint32_t length = n - 8;
    if (offset != 0) {
        if (!m_t.jpegOpen || m_t.timeStamp != m_t.jpegTimeStamp || offset != m_t.jpegNext) {
            DropJpegFrame();
            return RTP_DEMUX_OK;
        }
        Emit(data, length, false, marker);
        m_t.jpegNext += length;
        if (marker) m_t.jpegOpen = false;
        return RTP_DEMUX_OK;
    }
    uint8_t luma[64];
    uint8_t chroma[64];
    if (quality >= 128) {
        // The quantisation table header of the first fragment (RFC 2435 3.1.8):
        // its tables fill the two DQT segments.
        if (length < 4) return kShort;
        const uint32_t precision = data[1];
        const uint32_t tableBytes = Be16(data + 2);
        if (tableBytes > length - 4) return kShort;
        if (tableBytes == 0) {
            // Tables sent before for this Q (Q 255 always sends them).
            if (!m_t.haveTables || m_t.tablesQ != quality || quality == 255) {
                m_t.jpegOpen = false;
                return kTooLarge;
            }
        } else {
            if (precision != 0 || tableBytes < 128) {
                m_t.jpegOpen = false;
                return kTooLarge;  // 16-bit tables have no place in a baseline header
            }
            std::memcpy(m_t.tables, data + 4, 128);
            m_t.haveTables = true;
            m_t.tablesQ = static_cast<uint8_t>(quality);
        }
        std::memcpy(luma, m_t.tables, 64);
        std::memcpy(chroma, m_t.tables + 64, 64);
        data += 4 + tableBytes;
        length -= 4 + tableBytes;
    } else {
        RtpJpegTables(quality, luma, chroma);
    }
    if (static_cast<uint64_t>(RTP_JPEG_HEADER_SIZE) + length > RTP_JPEG_BUFFER_SIZE) {
        m_t.jpegOpen = false;
        return kTooLarge;
    }
    WriteRtpJpegHeader(m_d->jpegBuffer, width, height, luma, chroma);
    std::memcpy(m_d->jpegBuffer + RTP_JPEG_HEADER_SIZE, data, length);
    Emit(m_d->jpegBuffer, RTP_JPEG_HEADER_SIZE + length, true, marker);
    m_t.jpegOpen = !marker;
    m_t.jpegTimeStamp = m_t.timeStamp;
    m_t.jpegNext = length;
    return RTP_DEMUX_OK;
}

// The private descriptors of an extension body; 0x42 and 0x44 go to the
// video track, 0x43 to the audio track, each only when that track exists.
uint32_t Descriptors(Demux* d, const uint8_t* body, uint32_t length) {
    MPEG2_STREAM_PRIVATE_INFO* video = nullptr;
    MPEG2_STREAM_PRIVATE_INFO* audio = nullptr;
    for (uint32_t i = 0; i < d->trackCount; ++i) {
        const uint32_t fourcc = d->tracks[i].param.nFourCC;
        if (video == nullptr && IsVideo(fourcc)) video = &d->tracks[i].stream;
        if (audio == nullptr && IsAudio(fourcc)) audio = &d->tracks[i].stream;
    }
    const PrivateDescriptorTarget target{&d->program, &d->privateFlag, video, audio};
    uint32_t at = 0;
    while (at < length) {
        DescriptorKind kind = DescriptorKind::kSkipped;
        const uint32_t size = ReadPrivateDescriptor(body + at, length - at, target, &kind);
        if (size == 0) return kOverrun;
        if (kind == DescriptorKind::kVideo) video->nCounterOrChannels = 0xFFFFFFFFu;
        at += size;
    }
    return RTP_DEMUX_OK;
}

uint32_t ParsePacket(Demux* d, const uint8_t* p, uint32_t n) {
    if (n < 12) return kShort;
    if ((p[0] >> 6) != 2) return kVersion;
    const bool padding = (p[0] & 0x20) != 0;
    const bool extension = (p[0] & 0x10) != 0;
    const uint32_t csrc = p[0] & 0x0F;
    const bool marker = (p[1] & 0x80) != 0;
    const uint32_t type = p[1] & 0x7F;
    const uint32_t sequence = Be16(p + 2);
    const uint32_t timeStamp = Be32(p + 4);
    uint32_t at = 12 + 4 * csrc;
    if (at > n) return kShort;
    const uint8_t* ext = nullptr;
    uint32_t extLength = 0;
    if (extension) {
        if (n - at < 4) return kShort;
        extLength = Be16(p + at + 2) * 4u;
        if (extLength > n - at - 4) return kOverrun;
        ext = p + at + 4;
        at += 4 + extLength;
    }
    uint32_t end = n;
    if (padding) {
        // The count, itself included, must lie within the payload.
        const uint32_t count = p[n - 1];
        if (count > n - at) return kOverrun;
        end = n - count;
    }
    if (type == RTP_DESCRIPTOR_PAYLOAD_TYPE && extension && at == end)
        return Descriptors(d, ext, extLength);

    uint32_t index = 0;
    while (index < d->trackCount &&
           (d->tracks[index].param.nFourCC == 0 || d->tracks[index].param.nPayloadType != type))
        ++index;
    if (index == d->trackCount) return RTP_DEMUX_OK;
    Track& t = d->tracks[index];

    bool lost = false;
    if (t.haveSequence != 0) {
        const uint32_t ahead = (sequence - t.expected) & 0xFFFF;
        if (ahead >= 0x10000 - kMisorder) return RTP_DEMUX_OK;  // late or a duplicate
        lost = ahead != 0;
    }
    t.expected = (sequence + 1) & 0xFFFF;
    t.haveSequence = 1;
    t.flags = marker ? 4 : 0;
    t.timeStamp = timeStamp;

    Packet packet(d, index);
    if (lost) {
        t.fuOpen = false;
        packet.DropJpegFrame();
    }
    const uint8_t* q = p + at;
    const uint32_t length = end - at;
    uint32_t rc = RTP_DEMUX_OK;
    switch (t.param.nFourCC) {
        case RTP_FOURCC_H264:
            rc = packet.H264(q, length);
            break;
        case RTP_FOURCC_JPEG:
            rc = packet.Jpeg(q, length, marker);
            break;
        case RTP_FOURCC_MPA:  // RFC 2250: a 4-byte header before the frames
            if (length < 4) {
                rc = kShort;
                break;
            }
            packet.Emit(q + 4, length - 4, false, false);
            break;
        default:
            packet.Emit(q, length, false, false);
            break;
    }
    if (rc != RTP_DEMUX_OK) {
        // What this packet held of an open unit or frame is lost with it.
        t.fuOpen = false;
        packet.DropJpegFrame();
    }
    packet.Finish(marker);
    return rc;
}

Demux* FromHandle(void* handle) {
    auto* d = static_cast<Demux*>(handle);
    return d != nullptr && d->magic == kMagic ? d : nullptr;
}

}  // namespace
}  // namespace mp

using namespace mp;

uint32_t RTPDemux_GetMemSize(RTP_DEMUX_PARAM* param) noexcept {
    if (param == nullptr || param->nTrackCount > 2) return RTP_DEMUX_E_PARA;
    param->nMemoryLength = Need(*param);
    return RTP_DEMUX_OK;
}

uint32_t RTPDemux_Create(RTP_DEMUX_PARAM* param, void** handle) noexcept {
    if (param == nullptr || handle == nullptr || param->pMemory == nullptr ||
        param->nTrackCount > 2 || param->nMemoryLength < Need(*param))
        return RTP_DEMUX_E_PARA;
    std::memset(param->pMemory, 0, param->nMemoryLength);
    // The state sits at the first suitably aligned address of the block.
    auto base = reinterpret_cast<uintptr_t>(param->pMemory);
    base = (base + alignof(Demux) - 1) & ~static_cast<uintptr_t>(alignof(Demux) - 1);
    auto* d = new (reinterpret_cast<void*>(base)) Demux{};
    d->magic = kMagic;
    d->trackCount = param->nTrackCount;
    d->callback = param->pfnCallback;
    d->user = param->pUser;
    for (uint32_t i = 0; i < d->trackCount; ++i) {
        Track& t = d->tracks[i];
        t.param = param->tracks[i];
        t.info.pProgram = &d->program;
        t.info.pStream = &t.stream;
        if (IsVideo(t.param.nFourCC)) t.stream.nCounterOrChannels = 0xFFFFFFFFu;
    }
    if (HasJpeg(*param)) d->jpegBuffer = reinterpret_cast<uint8_t*>(d + 1);
    *handle = d;
    return RTP_DEMUX_OK;
}

uint32_t RTPDemux_Process(RTP_DEMUX_PROCESS* record, void* handle) noexcept {
    Demux* d = FromHandle(handle);
    if (d == nullptr) return RTP_DEMUX_E_HANDLE;
    if (record == nullptr || (record->pData == nullptr && record->nDataLength != 0))
        return RTP_DEMUX_E_PARA;
    record->pOutput = nullptr;
    const uint8_t* p = record->pData;
    uint32_t left = record->nDataLength;
    uint32_t result = RTP_DEMUX_OK;
    while (left >= 4) {
        const uint32_t length =
            p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        if (length > left - 4) break;  // the rest of the packet is still to come
        d->havePending = false;
        d->out = _RTP_DEMUX_OUTPUT_{};
        if (ParsePacket(d, p + 4, length) != RTP_DEMUX_OK) result = RTP_DEMUX_FAILED;
        const bool piece = d->out.nFourCC != 0;  // every track that takes packets has one
        p += 4 + length;
        left -= 4 + length;
        if (d->callback == nullptr) {
            if (piece) record->pOutput = &d->out;
            break;
        }
    }
    record->nRemainLength = left;
    return result;
}
