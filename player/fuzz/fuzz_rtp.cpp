// The RTP demuxer (FUZZ_RTP_DEMUX) or the RTP splitter on any packets: the
// input's packets are led by 2-byte big-endian lengths (as GStreamer's
// rtpstreampay writes them) and handed on with the stream source's u32
// little-endian lengths, so that every packet reaches the parsers.
//   demuxer:  mode byte (tracks, callback), then the packets
//   splitter: mode byte, sizes byte, 8 script bytes, 40 header bytes, packets
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSink.h"
#include <rtpdemux/RTPDemux.h>
#include "WorkModule/Splitter/RTPSplitter.h"

namespace {

std::vector<uint8_t> Blocks(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at + 2 <= size;) {
        size_t n = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
        out.insert(out.end(), data + at, data + at + n);
        at += n;
    }
    return out;
}

#ifdef FUZZ_RTP_DEMUX
void Touch(const _RTP_DEMUX_OUTPUT_* piece, void* user) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < piece->nPayloadLength; ++i) sum += piece->pPayload[i];
    if (piece->pPrivate != nullptr)
        sum += piece->pPrivate->pProgram->nYear + piece->pPrivate->pStream->nFlags;
    *static_cast<uint32_t*>(user) += sum;
}

constexpr RTP_TRACK_PARAM kTracks[8] = {{RTP_FOURCC_H264, 96, 90000}, {RTP_FOURCC_MP4V, 96, 90000},
                                        {RTP_FOURCC_JPEG, 26, 90000}, {RTP_FOURCC_PCMU, 0, 8000},
                                        {RTP_FOURCC_PCMA, 8, 8000},   {RTP_FOURCC_G722, 98, 8000},
                                        {RTP_FOURCC_MPA, 14, 8000},   {0, 96, 90000}};
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef FUZZ_RTP_DEMUX
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const std::vector<uint8_t> stream = Blocks(data + 1, size - 1);
    uint32_t sum = 0;
    RTP_DEMUX_PARAM p{};
    p.tracks[0] = kTracks[mode & 7];
    p.tracks[1] = kTracks[(mode >> 3) & 7];
    p.nTrackCount = (mode >> 6) & 1 ? 1 : 2;
    p.pfnCallback = (mode & 0x80) != 0 ? &Touch : nullptr;
    p.pUser = &sum;
    if (RTPDemux_GetMemSize(&p) != 0) return 0;
    std::vector<uint64_t> memory(p.nMemoryLength / 8 + 1);
    p.pMemory = memory.data();
    void* handle = nullptr;
    if (RTPDemux_Create(&p, &handle) != 0) return 0;
    size_t at = 0;
    for (int steps = 0; steps < 100000 && at < stream.size(); ++steps) {
        const std::vector<uint8_t> offer(stream.begin() + static_cast<ptrdiff_t>(at), stream.end());
        RTP_DEMUX_PROCESS rec{offer.data(), static_cast<uint32_t>(offer.size()), 0, nullptr};
        (void)RTPDemux_Process(&rec, handle);
        if (rec.pOutput != nullptr) Touch(rec.pOutput, &sum);
        const size_t consumed = offer.size() - rec.nRemainLength;
        if (consumed == 0) break;
        at += consumed;
    }
#else
    if (size < 50) return 0;
    const uint8_t mode = data[0];
    fuzzsink::CSink sink(data + 2, 8);
    mp::CRTPSplitter splitter(&sink, 0);
    if ((mode & 4) != 0) (void)splitter.SetSkipType(5, 0);
    if ((mode & 8) != 0) (void)splitter.SetSkipType(2, 1);
    // The header as the stream source hands it: its length word first.
    uint8_t header[44] = {40, 0, 0, 0};
    std::memcpy(header + 4, data + 10, 40);
    const std::vector<uint8_t> stream = Blocks(data + 50, size - 50);
    fuzzsink::DriveSplitter(&splitter, header, sizeof(header), stream.data(), stream.size(),
                            data[1]);
    (void)splitter.ResetSplit();
    (void)splitter.ResetModual();
#endif
    return 0;
}
