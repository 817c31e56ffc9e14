#include "WorkModule/Splitter/RTPSplitter.h"

#include <cstring>

#include "WorkModule/Splitter/ParseVideoCodeInfo.h"
#include <xzcp/XZ_CrossPlatform.h>

namespace mp {
namespace {

constexpr uint32_t kHeaderGap = 20;
constexpr uint32_t kHeaderBlock = 44;  // a u32 length word of 40, then the media header
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr uint8_t kNoHeader[kHeaderGap] = {};
// Bytes of a slice enough to read its header up to bottom_field_flag.
constexpr uint32_t kSliceHead = 32;

bool IsVideo(uint32_t fourcc) {
    return fourcc == RTP_FOURCC_H264 || fourcc == RTP_FOURCC_MP4V || fourcc == RTP_FOURCC_JPEG;
}

uint32_t VideoCodec(uint32_t fourcc) {
    switch (fourcc) {
        case RTP_FOURCC_H264:
            return MP_VIDEO_H264;
        case RTP_FOURCC_JPEG:
            return MP_VIDEO_MJPEG;
        case RTP_FOURCC_MP4V:
            return MP_VIDEO_MPEG4;
        default:
            return 0;
    }
}

uint32_t AudioCodec(uint32_t fourcc) {
    switch (fourcc) {
        case RTP_FOURCC_G722:
            return MP_AUDIO_G7221;
        case RTP_FOURCC_MPA:
            return MP_AUDIO_MPEG;
        case RTP_FOURCC_PCMA:
            return MP_AUDIO_G711A;
        case RTP_FOURCC_PCMU:
            return MP_AUDIO_G711U;
        default:
            return 0;
    }
}

void FreeAligned(void* p) {
    XZ_Aligned_Free(p);
}

}  // namespace

RTP_TRACK_PARAM RtpVideoTrack(uint32_t codec) {
    switch (codec) {
        case MP_VIDEO_PRIVATE_H264:
        case MP_VIDEO_H264:
            return {RTP_FOURCC_H264, 96, 90000};
        case MP_VIDEO_MPEG4:
            return {RTP_FOURCC_MP4V, 96, 90000};
        case MP_VIDEO_MJPEG:
            return {RTP_FOURCC_JPEG, 26, 90000};
        default:
            return {0, 96, 90000};
    }
}

RTP_TRACK_PARAM RtpAudioTrack(uint32_t codec) {
    switch (codec) {
        case MP_AUDIO_G711U:
            return {RTP_FOURCC_PCMU, 0, 8000};
        case MP_AUDIO_G711A:
            return {RTP_FOURCC_PCMA, 8, 8000};
        case MP_AUDIO_G7221:
            return {RTP_FOURCC_G722, 98, 8000};
        case MP_AUDIO_MPEG:
            return {RTP_FOURCC_MPA, 14, 8000};
        default:
            return {0, 96, 90000};
    }
}

CRTPSplitter::CRTPSplitter(IModule* manager, uint32_t port)
    : m_manager(manager), m_port(port), m_demuxMemory(nullptr, &FreeAligned) {}

CRTPSplitter::~CRTPSplitter() = default;

MP_RESULT CRTPSplitter::ResetModual() {
    m_demuxMemory.reset();
    for (CFrameBuffer& b : m_buffers) b.Release();
    m_s = State{};
    return MP_OK;
}

MP_RESULT CRTPSplitter::ResetSplit() {
    for (uint32_t t = 0; t < 2; ++t) {
        DropFrame(t);
        m_s.frames[t].dropping = false;
    }
    m_s.fields.Forget();
    return MP_OK;
}

MP_RESULT CRTPSplitter::SetSkipType(uint32_t type, uint32_t on) {
    return SetSkipBits(&m_s.skip, type, on);
}

MP_RESULT CRTPSplitter::SetDcryptKey(const _MP_DECRYPT_KEY_* /*key*/) {
    return MP_E_SUPPORT;
}

// The pull form is not offered: the chain drives splitters by the push call.
MP_RESULT CRTPSplitter::SplitData(void* /*in*/, void* /*out*/) {
    return MP_E_SUPPORT;
}

MP_RESULT CRTPSplitter::TakeHeader(const uint8_t* block) {
    const uint8_t* h = block + 4;
    if (std::memcmp(h, "IMZX", 4) != 0) return MP_E_PARA;
    const uint32_t video = Le16(h + 10);
    const uint32_t audio = Le16(h + 12);
    if (video == 0 && audio == 0) return MP_E_PARA;
    std::memcpy(m_s.header, h, sizeof(m_s.header));
    m_s.trackCount = 0;
    if (video != 0) m_s.tracks[m_s.trackCount++] = RtpVideoTrack(video);
    if (audio != 0) m_s.tracks[m_s.trackCount++] = RtpAudioTrack(audio);
    m_s.hasVideo = video != 0 && m_s.tracks[0].nFourCC != 0;
    m_s.headerSeen = true;
    return MP_OK;
}

MP_RESULT CRTPSplitter::MakeDemux() {
    RTP_DEMUX_PARAM param{};
    for (uint32_t i = 0; i < m_s.trackCount; ++i) param.tracks[i] = m_s.tracks[i];
    param.nTrackCount = m_s.trackCount;
    param.pfnCallback = &CRTPSplitter::OnPiece;
    param.pUser = this;
    return CreateDemux(
        &param, &m_demuxMemory, &m_s.demux,
        [](RTP_DEMUX_PARAM* p) { return RTPDemux_GetMemSize(p) == RTP_DEMUX_OK; },
        [](RTP_DEMUX_PARAM* p, auto* h) { return RTPDemux_Create(p, h) == RTP_DEMUX_OK; });
}

MP_RESULT CRTPSplitter::SplitData(const uint8_t* data, uint32_t length, uint32_t* remain) {
    bool split = false;
    const MP_RESULT opened =
        OpenSplitCall(data, length, remain, &split, [this](uint32_t* r) { return EndOfStream(r); });
    if (!split) return opened;
    const uint8_t* p = data;
    const uint8_t* end = data + length;
    if (!m_s.headerSeen) {
        if (length < kHeaderBlock || TakeHeader(p) != MP_OK) {
            *remain = length;
            return MP_E_PARA;
        }
        p += kHeaderBlock;
        if (p == end) {
            *remain = 0;
            return MP_OK;
        }
    }
    if (m_s.demux == nullptr) {
        const MP_RESULT rc = MakeDemux();
        if (rc != MP_OK) {
            *remain = static_cast<uint32_t>(end - p);
            return rc;
        }
    }
    m_s.handed = false;
    m_s.stop = false;
    m_s.rc = MP_OK;
    // A frame completed in a call that had already handed one on.
    for (uint32_t t = 0; t < 2; ++t) {
        if (!m_s.frames[t].finishPending) continue;
        m_s.frames[t].finishPending = false;
        Finish(t);
        if (m_s.handed || m_s.stop) {
            *remain = static_cast<uint32_t>(end - p);
            return m_s.rc;
        }
    }
    MP_RESULT rc = MP_E_NEEDMORE;
    // One packet at a time, every piece of it through the piece step; the
    // call ends after the packet that handed a frame on.
    while (end - p >= 4) {
        const uint32_t n = Le32(p);
        if (n > static_cast<uint64_t>(end - p) - 4) break;
        // The media header comes again as the first block of the stream.
        if (n == 40 && std::memcmp(p + 4, "IMZX", 4) == 0) {
            p += kHeaderBlock;
            continue;
        }
        RTP_DEMUX_PROCESS rec{p, 4 + n, 0, nullptr};
        const uint32_t r = RTPDemux_Process(&rec, m_s.demux);
        if (r == RTP_DEMUX_E_HANDLE || r == RTP_DEMUX_E_PARA) {
            rc = MP_E_STATE;
            break;
        }
        if (r == RTP_DEMUX_FAILED && (m_s.skip & RTP_SKIP_RESYNC) != 0) m_s.keySeen = false;
        p += 4 + n;
        if (m_s.handed || m_s.stop) {
            rc = m_s.rc;
            break;
        }
    }
    *remain = static_cast<uint32_t>(end - p);
    return rc;
}

// No more packets come: a frame still open (its marker packet never came)
// is finished with what it has, like a frame that the next time stamp ends.
MP_RESULT CRTPSplitter::EndOfStream(uint32_t* remain) {
    m_s.handed = false;
    m_s.stop = false;
    m_s.rc = MP_E_NEEDMORE;
    for (uint32_t t = 0; t < 2 && !m_s.handed && !m_s.stop; ++t) {
        m_s.frames[t].finishPending = false;
        Finish(t);
    }
    *remain = m_s.frames[0].length > 0 || m_s.frames[1].length > 0 ? 1 : 0;
    return m_s.rc;
}

void CRTPSplitter::OnPiece(const _RTP_DEMUX_OUTPUT_* piece, void* user) {
    static_cast<CRTPSplitter*>(user)->PieceStep(*piece);
}

bool CRTPSplitter::Append(uint32_t track, const uint8_t* data, uint32_t length) {
    Frame& f = m_s.frames[track];
    const MP_RESULT room = m_buffers[track].Reserve(static_cast<size_t>(f.length) + length);
    if (room != MP_OK) {
        DropFrame(track);
        if (room == MP_E_BUFFULL) {
            f.dropping = true;  // past the cap: this frame is lost, the stream goes on
        } else {
            m_s.rc = room;
            m_s.stop = true;
        }
        return false;
    }
    if (length != 0) std::memcpy(m_buffers[track].Data() + f.length, data, length);
    f.length += length;
    return true;
}

void CRTPSplitter::PieceStep(const _RTP_DEMUX_OUTPUT_& piece) {
    const uint32_t t = piece.nTrack & 1;
    Frame& f = m_s.frames[t];
    if (piece.nDropFrame != 0) {
        if (f.timeStamp == piece.nTimeStamp) DropFrame(t);
        return;
    }
    if (f.dropping) {
        if (piece.nTimeStamp == f.timeStamp) return;
        f.dropping = false;
    }
    // A new time stamp ends the frame, unless it ends with a first field
    // whose second field may come with its own time stamp.
    if (f.length > 0 && piece.nTimeStamp != f.pieceTimeStamp && !f.fieldOpen && !HoldsFirstField(t))
        Finish(t);
    f.pieceTimeStamp = piece.nTimeStamp;
    const bool video = IsVideo(piece.nFourCC);
    if (f.length == 0) {
        f.timeStamp = piece.nTimeStamp;
        f.unitOpen = false;
        f.hasSlice = false;
        if (video) {
            if (!Append(t, kNoHeader, kHeaderGap)) return;  // room for the frame header
        }
    }
    if (piece.nFourCC == RTP_FOURCC_H264) {
        const uint32_t type = piece.nPayloadLength > 0 ? piece.pPayload[0] & 0x1F : 0;
        if (piece.nStart != 0) {
            if (f.unitOpen) f.length = f.unitStart;  // the unit before lost its end
            f.unitStart = f.length;
            // The first slice after a held first field decides, once its
            // header has come, whether it is the second field.
            if (f.fieldOpen && (type == 1 || type == 5)) f.deciding = true;
            if (!Append(t, kStartCode, 4)) return;
            f.unitOpen = piece.nEnd == 0;
            if (type >= 1 && type <= 5) f.hasSlice = true;
        } else if (!f.unitOpen) {
            return;  // no unit for this fragment to continue
        } else if (piece.nEnd != 0) {
            f.unitOpen = false;
        }
    }
    if (!Append(t, piece.pPayload, piece.nPayloadLength)) return;
    f.info = piece.pPrivate;
    if (f.deciding) DecideField(t, piece.nTimeStamp);
    // A marked packet of parameter sets (or SEI) alone ends no picture: the
    // frame goes on to the slices of its time stamp.
    const bool noPicture = piece.nFourCC == RTP_FOURCC_H264 && !f.hasSlice;
    if (piece.nMarker != 0 && !noPicture && !f.fieldOpen && !HoldsFirstField(t)) {
        if (m_s.handed) {
            f.finishPending = true;  // one frame per call: it goes at the next
        } else {
            Finish(t);
        }
    }
}

bool CRTPSplitter::HoldsFirstField(uint32_t track) {
    Frame& f = m_s.frames[track];
    if (track >= m_s.trackCount || m_s.tracks[track].nFourCC != RTP_FOURCC_H264 || f.unitOpen ||
        f.length <= f.scanned)
        return false;
    const uint8_t* frame = m_buffers[track].Data();
    f.fieldOpen = m_s.fields.Take(frame + f.scanned, f.length - f.scanned);
    f.scanned = f.length;
    f.pairAt = f.length;
    return f.fieldOpen;
}

void CRTPSplitter::DecideField(uint32_t track, uint32_t timeStamp) {
    Frame& f = m_s.frames[track];
    // The slice from its header byte, behind its four-byte start code.
    const uint32_t at = f.unitStart + 4;
    const uint32_t have = f.length > at ? f.length - at : 0;
    if (f.unitOpen && have < kSliceHead) return;
    f.deciding = false;
    f.fieldOpen = false;
    if (!m_s.fields.IsSecondField(m_buffers[track].Data() + at, have)) {
        FinishFirstField(track, timeStamp);  // another picture: a frame of its own
    }
}

void CRTPSplitter::FinishFirstField(uint32_t track, uint32_t timeStamp) {
    Frame& f = m_s.frames[track];
    const uint32_t end = f.length;
    const uint32_t at = f.pairAt;
    const bool unitOpen = f.unitOpen;
    const uint32_t unitStart = f.unitStart;
    f.length = at;
    f.unitOpen = false;
    const uint32_t fourcc = m_s.tracks[track].nFourCC;
    VideoFrame(track, VideoCodec(fourcc));
    // What came after the first field (parameter sets, SEI, a delimiter)
    // belongs to the picture that follows.
    uint8_t* frame = m_buffers[track].Data();
    std::memmove(frame + kHeaderGap, frame + at, end - at);
    f.length = kHeaderGap + (end - at);
    f.unitOpen = unitOpen && unitStart >= at;
    f.unitStart = f.unitOpen ? unitStart - at + kHeaderGap : 0;
    f.scanned = kHeaderGap;
    f.timeStamp = timeStamp;
    f.hasSlice = false;
}

void CRTPSplitter::Finish(uint32_t track) {
    Frame& f = m_s.frames[track];
    if (f.unitOpen) f.length = f.unitStart;  // a NAL unit never completed
    f.unitOpen = false;
    if (f.length > f.scanned && track < m_s.trackCount &&
        m_s.tracks[track].nFourCC == RTP_FOURCC_H264) {
        // The field pairing reads every picture, also of frames that end here.
        (void)m_s.fields.Take(m_buffers[track].Data() + f.scanned, f.length - f.scanned);
    }
    const uint32_t fourcc = track < m_s.trackCount ? m_s.tracks[track].nFourCC : 0;
    if (f.length == 0) return;
    if (IsVideo(fourcc)) {
        VideoFrame(track, VideoCodec(fourcc));
    } else if (AudioCodec(fourcc) != 0) {
        AudioFrame(track, AudioCodec(fourcc));
    } else {
        m_s.rc = MP_E_SUPPORT;
        m_s.stop = true;
    }
    DropFrame(track);
}

bool CRTPSplitter::Connect(uint32_t output, uint32_t codec, int32_t* connected) {
    const MP_RESULT rc = ConnectOnce(m_manager, output, codec, connected);
    if (rc == MP_OK) return true;
    m_s.rc = rc;
    m_s.stop = true;
    return false;
}

uint32_t CRTPSplitter::TimeStamp(Clock* clock, uint32_t rtp, uint32_t rate) {
    if (!clock->have) {
        clock->have = true;
        clock->ticks = 0;
    } else {
        clock->ticks += static_cast<int32_t>(rtp - clock->last);
    }
    clock->last = rtp;
    const int64_t perMs = rate >= 1000 ? rate / 1000 : 1;
    return clock->ticks > 0 ? static_cast<uint32_t>(clock->ticks / perMs) : 0;
}

void CRTPSplitter::VideoFrame(uint32_t track, uint32_t codec) {
    Frame& f = m_s.frames[track];
    if ((m_s.skip & RTP_SKIP_VIDEO) != 0 || f.length <= kHeaderGap) return;
    if (!Connect(0, codec, &m_s.videoCodec)) return;
    uint8_t* frame = m_buffers[track].Data();
    const uint32_t n = f.length;
    VIDEO_CODEC_INFO info{};
    const MP_RESULT parsed = GetVideoCodecInfo(codec, frame + kHeaderGap, n - kHeaderGap, &info);
    if (parsed != MP_OK) {
        m_s.rc = parsed;
        m_s.stop = true;
        return;
    }
    // A recovery point is where a stream without periodic I pictures is
    // joined, as an I picture is.
    const bool key =
        info.nFrameType == MP_FRAME_I ||
        (codec == MP_VIDEO_H264 && HasRecoveryPoint(frame + kHeaderGap, n - kHeaderGap));
    if (key) m_s.keySeen = true;
    if (!m_s.keySeen) return;
    const uint32_t ts = TimeStamp(&m_s.videoClock, f.timeStamp, m_s.tracks[track].nClockRate);
    VIDEO_FRAME_PARA& v = m_s.video;
    v.nFramePeriod = 0;
    // Standard H.264 and the other codecs go out one picture per unit in
    // stream order: no unit holds B frames after its reference.
    v.nBFrameNum = 0;
    v.display.nType = key ? MP_GROUP_KEY : MP_GROUP_REF;
    v.display.nTimeStamp = ts;
    uint32_t frameNum = m_s.frameNum;
    if (f.info != nullptr) {
        MPEG2_STREAM_PRIVATE_INFO& si = *f.info->pStream;
        v.display.nWidth = si.nWidthOrBits != 0 ? si.nWidthOrBits : info.nWidth;
        v.display.nHeight = si.nHeightOrSampleRate != 0 ? si.nHeightOrSampleRate : info.nHeight;
        v.display.fFrameRate = si.fFrameRate < 1.0f / 16 ? 25.0f : si.fFrameRate;
        v.nInterlace = si.nInterlacedOrBitRate;
        v.display.nFlags = si.nFlags;
        std::memcpy(v.extension, si.extension, sizeof(v.extension));
        // The frame counter counts from the last descriptor 0x42 (-1 then).
        frameNum = ++si.nCounterOrChannels;
        if (key) {
            const MPEG2_PROGRAM_PRIVATE_INFO& pi = *f.info->pProgram;
            v.display.stTime = _XZ_SYSTEMTIME{static_cast<uint16_t>(pi.nYear),
                                              static_cast<uint16_t>(pi.nMonth),
                                              0,
                                              static_cast<uint16_t>(pi.nDay),
                                              static_cast<uint16_t>(pi.nHour),
                                              static_cast<uint16_t>(pi.nMinute),
                                              static_cast<uint16_t>(pi.nSecond),
                                              static_cast<uint16_t>(pi.nMillisecond)};
            m_s.date.Key(v.display.stTime, ts);
        } else if (m_s.date.Have()) {
            v.display.stTime = m_s.date.At(ts);
        }
    } else if (key && info.nWidth != 0) {
        v.display.nWidth = info.nWidth;
        v.display.nHeight = info.nHeight;
        v.nInterlace = info.nFieldCoding;
    }
    v.display.nFrameNum = frameNum;
    ++m_s.frameNum;
    WriteFrameBlockHeader(frame, info.nFrameType, codec, n - kHeaderGap);
    m_s.rc = m_manager->DoOutput(0, frame, n, &v);
    m_s.handed = true;
}

void CRTPSplitter::AudioFrame(uint32_t track, uint32_t codec) {
    Frame& f = m_s.frames[track];
    if ((m_s.skip & RTP_SKIP_AUDIO) != 0) return;
    if (!Connect(1, codec, &m_s.audioCodec)) return;
    // Audio waits for the first video key frame, unless no video can come.
    if (!m_s.keySeen && m_s.hasVideo) return;
    AUDIO_FRAME_PARA& a = m_s.audio;
    const MPEG2_STREAM_PRIVATE_INFO* si = f.info != nullptr ? f.info->pStream : nullptr;
    if (si != nullptr && si->nCounterOrChannels != 0) {
        // Descriptor 0x43 has been read.
        a.nChannels = si->nCounterOrChannels;
        a.nBitsPerSample = si->nWidthOrBits;
        a.nSampleRate = si->nHeightOrSampleRate;
        a.nBitRate = si->nInterlacedOrBitRate;
    } else {
        a.nChannels = m_s.header[14];
        a.nBitsPerSample = m_s.header[15];
        a.nSampleRate = Le32(m_s.header + 16);
        a.nBitRate = Le32(m_s.header + 20);
    }
    a.nTimeStamp = TimeStamp(&m_s.audioClock, f.timeStamp, m_s.tracks[track].nClockRate);
    a.nDuration = 40;
    m_s.rc = m_manager->DoOutput(1, m_buffers[track].Data(), f.length, &a);
    m_s.handed = true;
}

}  // namespace mp
