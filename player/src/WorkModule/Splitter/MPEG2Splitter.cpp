#include "WorkModule/Splitter/MPEG2Splitter.h"

#include <cstring>

#include "ToolModule/Security/AesLib.h"
#include "WorkModule/Source/MediaHeader.h"
#include "WorkModule/Splitter/ParseVideoCodeInfo.h"
#include <xzcp/XZ_CrossPlatform.h>

namespace mp {
namespace {

constexpr uint32_t kHeaderGap = 20;
constexpr uint32_t kPrograms = 10;
constexpr uint32_t kStreams = 20;
// A time stamp that goes back further than this is a new clock (a restart,
// a wrap), not B frames ahead of their reference: the base is taken again.
constexpr uint32_t kClockJumpMs = 2000;
constexpr uint32_t kTsPacket = 188;

// The length of the program stream packet at p as far as its first bytes
// tell it (the demuxer takes a packet only whole): a pack header's 14 bytes
// and, once they are there, its stuffing; a packet's 6 bytes up to its
// length field, then the length. 0 where the bytes begin no packet.
uint32_t PsPacketLength(const uint8_t* p, uint32_t avail) {
    if (avail < 4) return 0;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < 0xB9) return 0;
    if (p[3] == 0xB9) return 4;
    if (p[3] == 0xBA) return avail < 14 ? 14 : 14 + (p[13] & 7u);
    if (avail < 6) return 6;
    return 6 + (static_cast<uint32_t>(p[4]) << 8 | p[5]);
}

bool NeedsHeaderGap(uint32_t type) {
    return type == 0x01 || type == 0x02 || type == 0x10 || type == 0x1B || type == 0xB1;
}

bool IsMediaHeader(const uint8_t* p) {
    return std::memcmp(p, "IMZX", 4) == 0 || std::memcmp(p, "4HZX", 4) == 0 ||
           std::memcmp(p, "4MZX", 4) == 0 || std::memcmp(p, "2MSH", 4) == 0 ||
           std::memcmp(p, "4MSH", 4) == 0;
}

uint32_t GroupBFrames(uint32_t groupType) {
    return groupType == MP_GROUP_REF_B1 ? 1 : groupType == MP_GROUP_REF_B2 ? 2 : 0;
}

void FreeAligned(void* p) {
    XZ_Aligned_Free(p);
}

}  // namespace

uint32_t Mpeg2VideoCodec(uint32_t streamType) {
    switch (streamType) {
        case 0x02:
            return MP_VIDEO_MPEG2;
        case 0x10:
            return MP_VIDEO_MPEG4;
        case 0x1B:
            return MP_VIDEO_H264;
        case 0xB0:
            return MP_VIDEO_PRIVATE_H264;
        case 0xB1:
            return MP_VIDEO_MJPEG;
        default:
            return 0;
    }
}

uint32_t Mpeg2AudioCodec(uint32_t streamType) {
    switch (streamType) {
        case 0x03:
        case 0x04:
            return MP_AUDIO_MPEG;
        case 0x90:
            return MP_AUDIO_G711A;
        case 0x91:
            return MP_AUDIO_G711U;
        case 0x92:
            return MP_AUDIO_G7221;
        case 0x93:
            return MP_AUDIO_7231;
        case 0x99:
            return MP_AUDIO_7290;
        default:
            return 0;
    }
}

CMPEG2Splitter::CMPEG2Splitter(IModule* manager, uint32_t port, uint32_t format)
    : m_manager(manager), m_port(port), m_format(format), m_demuxMemory(nullptr, &FreeAligned) {}

CMPEG2Splitter::~CMPEG2Splitter() = default;

MP_RESULT CMPEG2Splitter::ResetModual() {
    m_demuxMemory.reset();
    m_buffer.Release();
    m_s = State{};
    return MP_OK;
}

MP_RESULT CMPEG2Splitter::ResetSplit() {
    DropFrame();
    DropHeld();
    m_s.finishPending = false;
    m_s.dropping = false;
    m_s.ready = false;
    return MP_OK;
}

MP_RESULT CMPEG2Splitter::SetSkipType(uint32_t type, uint32_t on) {
    return SetSkipBits(&m_s.skip, type, on);
}

MP_RESULT CMPEG2Splitter::SetDcryptKey(const _MP_DECRYPT_KEY_* key) {
    const MP_RESULT rc = TakeDecryptKey(key, m_s.key, &m_s.hasKey);
    if (rc == MP_OK) m_s.schedule3 = m_s.schedule10 = false;
    return rc;
}

// The pull form is not offered: the chain drives splitters by the push call.
MP_RESULT CMPEG2Splitter::SplitData(void* /*in*/, void* /*out*/) {
    return MP_E_SUPPORT;
}

MP_RESULT CMPEG2Splitter::MakeDemux() {
    MPEG2_DEMUX_PARAM param{};
    param.nSystemType = m_format == MP_SYSTEM_MPEG2_TS ? MPEG2_SYSTEM_TS : MPEG2_SYSTEM_PS;
    param.nProgramCount = kPrograms;
    param.nStreamCount = kStreams;
    return CreateDemux(
        &param, &m_demuxMemory, &m_s.demux,
        [](MPEG2_DEMUX_PARAM* p) { return MPEG2Demux_GetMemSize(p) == MPEG2_DEMUX_OK; },
        [](MPEG2_DEMUX_PARAM* p, auto* h) { return MPEG2Demux_Create(p, h) == MPEG2_DEMUX_OK; });
}

MP_RESULT CMPEG2Splitter::SplitData(const uint8_t* data, uint32_t length, uint32_t* remain) {
    m_wanted = 0;
    bool split = false;
    const MP_RESULT opened =
        OpenSplitCall(data, length, remain, &split, [this](uint32_t* r) { return EndOfStream(r); });
    if (!split) return opened;
    const uint8_t* p = data;
    const uint8_t* end = data + length;
    // The media header reaches the splitter ahead of the container, alone and
    // again as the first bytes of the data: it is read, not demultiplexed.
    if (!m_s.containerSeen && length >= MP_MEDIA_HEADER_SIZE && IsMediaHeader(p)) {
        MP_MEDIA_HEADER_INFO info{};
        if (ParseMediaHeader(p, MP_MEDIA_HEADER_SIZE, &info) == MP_OK)
            m_s.noVideo = !info.bFileHeader && info.nVideoCodec == MP_VIDEO_NONE;
        p += MP_MEDIA_HEADER_SIZE;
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
    MP_RESULT rc = MP_OK;
    if (m_s.ready) {
        rc = SendReady();
        *remain = static_cast<uint32_t>(end - p);
        return rc;
    }
    if (m_s.finishPending) {
        m_s.finishPending = false;
        if (FrameStep(&rc)) {
            *remain = static_cast<uint32_t>(end - p);
            return rc;
        }
    }
    for (;;) {
        MPEG2_DEMUX_PROCESS rec{p, static_cast<uint32_t>(end - p), 0, nullptr};
        const uint32_t r = MPEG2Demux_Process(&rec, m_s.demux);
        if (r == MPEG2_DEMUX_E_HANDLE || r == MPEG2_DEMUX_E_PARA) {
            *remain = static_cast<uint32_t>(end - p);
            return MP_E_STATE;
        }
        const uint32_t consumed = static_cast<uint32_t>(end - p) - rec.nRemainLength;
        if (consumed > 0) m_s.containerSeen = true;
        if (r == MPEG2_DEMUX_SKIPPED && (m_s.skip & MPEG2_SKIP_RESYNC) != 0) m_s.keySeen = false;
        p += consumed;
        if (rec.pOutput != nullptr) {
            if (PayloadStep(*rec.pOutput, &rc)) break;
        } else if (consumed == 0) {
            rc = MP_E_NEEDMORE;
            // A packet that has not all come yet: the bytes it needs in all.
            const auto avail = static_cast<uint32_t>(end - p);
            const uint32_t whole = m_format == MP_SYSTEM_MPEG2_TS
                                       ? (p < end && *p == 0x47 ? kTsPacket : 0)
                                       : PsPacketLength(p, avail);
            m_wanted = whole > avail ? whole : 0;
            break;
        }
    }
    *remain = static_cast<uint32_t>(end - p);
    return rc;
}

MP_RESULT CMPEG2Splitter::SendReady() {
    // A frame that ended a group, held back for one call.
    m_s.ready = false;
    const MP_RESULT rc = Send(0, m_s.readyLength, m_s.readyGroup, m_s.readyStamp, m_s.readyFrame);
    std::memmove(m_buffer.Data(), m_buffer.Data() + m_s.start, m_s.length);
    m_s.start = 0;
    return rc;
}

// No more data comes: the frame being assembled is finished with what it
// has (a frame that lost its last bytes goes on like any damaged frame), and
// frames held for a group go out as the group they made so far.
MP_RESULT CMPEG2Splitter::EndOfStream(uint32_t* remain) {
    MP_RESULT rc = MP_E_NEEDMORE;
    if (m_s.ready) {
        rc = SendReady();
    } else {
        m_s.finishPending = false;
        if (!FrameStep(&rc) && m_s.heldCount > 0) SendHeld(&rc);
    }
    *remain = m_s.ready || m_s.length > 0 || m_s.heldCount > 0 ? 1 : 0;
    return rc;
}

bool CMPEG2Splitter::PayloadStep(const _MPEG2_DEMUX_OUTPUT_& piece, MP_RESULT* rc) {
    // A PES packet without a time stamp continues the frame of its stream
    // (ISO/IEC 13818-1 puts the PTS only where an access unit starts).
    const bool other =
        piece.nStreamType != m_s.type || (piece.nPts != m_s.pts && piece.nPts != MPEG2_NO_PTS);
    if (m_s.dropping) {
        if (!other) return false;  // the rest of a frame that outgrew the cap
        m_s.dropping = false;
    }
    const bool complete = piece.pPrivate != nullptr && piece.pPrivate->nFrameComplete != 0 &&
                          piece.nStreamType != 0x1B;
    if (m_s.length > 0 && other) {
        if (FrameStep(rc)) {
            // One frame per call: this piece starts the next frame, which a
            // frame-complete piece finishes at the start of the next call.
            MP_RESULT appended = MP_OK;
            Append(piece, &appended);
            if (appended == MP_OK && complete && m_s.length > 0) m_s.finishPending = true;
            return true;
        }
    }
    Append(piece, rc);
    if (*rc != MP_OK) return true;
    if (complete && m_s.length > 0) return FrameStep(rc);
    return false;
}

void CMPEG2Splitter::Append(const _MPEG2_DEMUX_OUTPUT_& piece, MP_RESULT* rc) {
    const uint32_t gap = m_s.length == 0 && NeedsHeaderGap(piece.nStreamType) ? kHeaderGap : 0;
    const size_t total = static_cast<size_t>(m_s.start) + m_s.length + gap + piece.nPayloadLength;
    const MP_RESULT room = m_buffer.Reserve(total);
    if (m_s.length == 0 || piece.nPts != MPEG2_NO_PTS) m_s.pts = piece.nPts;
    m_s.type = piece.nStreamType;
    if (room != MP_OK) {
        DropFrame();
        if (room == MP_E_BUFFULL) {
            m_s.dropping = true;  // past the cap: this frame is lost, the stream goes on
        } else {
            *rc = room;
        }
        return;
    }
    uint8_t* at = m_buffer.Data() + m_s.start + m_s.length;
    if (gap != 0) std::memset(at, 0, gap);
    if (piece.nPayloadLength != 0) std::memcpy(at + gap, piece.pPayload, piece.nPayloadLength);
    m_s.length += gap + piece.nPayloadLength;
    m_s.privateInfo = piece.pPrivate != nullptr;
    if (piece.pPrivate != nullptr) {
        if (piece.pPrivate->pProgram != nullptr) m_s.program = *piece.pPrivate->pProgram;
        if (piece.pPrivate->pStream != nullptr) m_s.stream = *piece.pPrivate->pStream;
        m_s.encryption = piece.pPrivate->nScrambling;
    }
}

bool CMPEG2Splitter::FrameStep(MP_RESULT* rc) {
    if (m_s.length == 0) return false;
    const uint32_t video = Mpeg2VideoCodec(m_s.type);
    const uint32_t audio = Mpeg2AudioCodec(m_s.type);
    if (video != 0) return VideoFrame(video, rc);
    if (audio != 0) return AudioFrame(audio, rc);
    DropFrame();
    *rc = MP_E_SUPPORT;
    return true;
}

const uint8_t* CMPEG2Splitter::Schedule(uint32_t rounds) {
    if (rounds == 10) {
        if (!m_s.schedule10) AESLIB_expand_key(m_s.key, m_schedule10, 10);
        m_s.schedule10 = true;
        return m_schedule10;
    }
    if (!m_s.schedule3) AESLIB_expand_key(m_s.key, m_schedule3, 3);
    m_s.schedule3 = true;
    return m_schedule3;
}

MP_RESULT CMPEG2Splitter::DecryptVideo(uint32_t codec, uint8_t* frame, uint32_t length) {
    if (codec == MP_VIDEO_PRIVATE_H264) {
        if (length > kHeaderGap)
            AESLIB_decrypt(frame + kHeaderGap, length - kHeaderGap, Schedule(3), 3);
        return MP_OK;
    }
    if (codec != MP_VIDEO_H264 || length <= kHeaderGap) return MP_OK;
    const uint32_t rounds = m_s.encryption == 2 ? 10 : 3;
    const uint8_t* schedule = Schedule(rounds);
    uint8_t* p = frame + kHeaderGap;
    uint8_t* end = frame + length;
    auto next = [end](uint8_t* from) -> uint8_t* {
        for (; end - from >= 4; ++from) {
            if (from[0] == 0 && from[1] == 0 && from[2] == 0 && from[3] == 1) return from;
        }
        return nullptr;
    };
    // The next start code is found in bytes not decrypted yet, so what a
    // decrypted unit turns into cannot move the units' borders.
    for (uint8_t* sc = next(p); sc != nullptr;) {
        uint8_t* nal = sc + 4;
        uint8_t* following = next(nal);
        const auto n = static_cast<uint32_t>((following != nullptr ? following : end) - nal);
        if (rounds == 10) {
            AESLIB_decrypt(nal, n, schedule, 10);
        } else if (n >= 16) {
            AESLIB_decrypt(nal, 16, schedule, 3);
            const uint32_t type = nal[0] & 0x1F;
            if (type != 1 && type != 5) AESLIB_decrypt(nal + 16, n - 16, schedule, 3);
        }
        sc = following;
    }
    return MP_OK;
}

uint32_t CMPEG2Splitter::TimeStamp(uint32_t pts, bool video, bool key) {
    if (pts == MPEG2_NO_PTS) return video ? m_s.lastTimeStamp : m_s.audio.nTimeStamp;
    const uint32_t ms = pts / 45;
    bool& have = video ? m_s.haveVideoBase : m_s.haveAudioBase;
    bool& retake = video ? m_s.retakeVideoBase : m_s.retakeAudioBase;
    uint32_t& base = video ? m_s.videoBase : m_s.audioBase;
    if (!have || (retake && (key || !video))) {
        have = true;
        retake = false;
        base = ms;
    }
    if (ms >= base) return ms - base;
    if (base - ms > kClockJumpMs) retake = true;
    return 0;
}

MP_RESULT CMPEG2Splitter::Send(uint32_t offset, uint32_t length, uint32_t groupType,
                               uint32_t timeStamp, uint32_t frameNum) {
    VIDEO_FRAME_PARA& v = m_s.video;
    v.nFramePeriod = 0;
    v.nBFrameNum = GroupBFrames(groupType);
    v.display.nType = groupType;
    v.display.nTimeStamp = timeStamp;
    v.display.nFrameNum = frameNum;
    if (m_s.privateInfo) {
        if (groupType == MP_GROUP_KEY) {
            m_s.date.Key(v.display.stTime, timeStamp);
        } else if (m_s.date.Have()) {
            v.display.stTime = m_s.date.At(timeStamp);
        }
    }
    m_s.lastTimeStamp = timeStamp;
    const MP_RESULT rc = m_manager->DoOutput(0, m_buffer.Data() + offset, length, &v);
    if (!m_s.privateInfo) ++m_s.frameNum;
    return rc;
}

bool CMPEG2Splitter::Connect(uint32_t output, uint32_t codec, int32_t* connected, MP_RESULT* rc) {
    const MP_RESULT connect = ConnectOnce(m_manager, output, codec, connected);
    if (connect == MP_OK) return true;
    *rc = connect;
    DropFrame();
    return false;
}

bool CMPEG2Splitter::VideoFrame(uint32_t codec, MP_RESULT* rc) {
    uint8_t* f = m_buffer.Data() + m_s.start;
    const uint32_t n = m_s.length;
    if ((m_s.skip & MPEG2_SKIP_VIDEO) != 0) {
        DropFrame();
        return false;
    }
    if (!Connect(0, codec, &m_s.videoCodec, rc)) return true;
    if (m_s.privateInfo && (m_s.encryption == 1 || m_s.encryption == 2)) {
        if (!m_s.hasKey) {
            DropFrame();
            *rc = MP_E_MODULE;
            return true;
        }
        (void)DecryptVideo(codec, f, n);
        m_s.encryption = 0;  // decrypted in place: a retried frame is not decrypted again
    }
    const bool gap = codec != MP_VIDEO_PRIVATE_H264;
    if (gap && n < kHeaderGap) {
        DropFrame();
        *rc = MP_E_PARA;
        return true;
    }
    VIDEO_CODEC_INFO info{};
    const MP_RESULT parsed =
        GetVideoCodecInfo(codec, gap ? f + kHeaderGap : f, gap ? n - kHeaderGap : n, &info);
    if (parsed != MP_OK) {
        DropFrame();
        *rc = parsed;
        return true;
    }
    // A recovery point is where a stream without periodic I pictures is
    // joined, as an I picture is.
    const bool key = info.nFrameType == MP_FRAME_I ||
                     (codec == MP_VIDEO_H264 && HasRecoveryPoint(f + kHeaderGap, n - kHeaderGap));
    if (key) m_s.keySeen = true;
    if (!m_s.keySeen) {
        DropFrame();
        return false;
    }
    if (codec == MP_VIDEO_PRIVATE_H264 && (Le32(f + 8) & 0x20) != 0) m_s.interlacedStream = true;
    const uint32_t ts = TimeStamp(m_s.pts, true, key);
    VIDEO_FRAME_PARA& v = m_s.video;
    uint32_t frameNum = m_s.frameNum;
    uint32_t bFrames = 0;
    if (m_s.privateInfo) {
        const MPEG2_STREAM_PRIVATE_INFO& si = m_s.stream;
        v.display.nWidth = si.nWidthOrBits != 0 ? si.nWidthOrBits : info.nWidth;
        v.display.nHeight = si.nHeightOrSampleRate != 0 ? si.nHeightOrSampleRate : info.nHeight;
        v.display.fFrameRate = si.fFrameRate < 1.0f / 16 ? 25.0f : si.fFrameRate;
        if (!m_s.haveCounter) {
            m_s.haveCounter = true;
            m_s.firstCounter = si.nCounterOrChannels;
        }
        frameNum = si.nCounterOrChannels >= m_s.firstCounter
                       ? si.nCounterOrChannels - m_s.firstCounter
                       : 0;
        bFrames = si.nBFrames;
        v.nInterlace = si.nInterlacedOrBitRate;
        v.display.nFlags = si.nFlags;
        std::memcpy(v.extension, si.extension, sizeof(v.extension));
        if (key) {
            const MPEG2_PROGRAM_PRIVATE_INFO& pi = m_s.program;
            v.display.stTime = _XZ_SYSTEMTIME{static_cast<uint16_t>(pi.nYear),
                                              static_cast<uint16_t>(pi.nMonth),
                                              0,
                                              static_cast<uint16_t>(pi.nDay),
                                              static_cast<uint16_t>(pi.nHour),
                                              static_cast<uint16_t>(pi.nMinute),
                                              static_cast<uint16_t>(pi.nSecond),
                                              static_cast<uint16_t>(pi.nMillisecond)};
        }
    } else if (key && info.nWidth != 0) {
        v.display.nWidth = info.nWidth;
        v.display.nHeight = info.nHeight;
        v.nInterlace = info.nFieldCoding;
    }
    if (m_s.interlacedStream) {
        v.nInterlace = 1;
        v.display.nFlags |= 4;
    }
    if (codec == MP_VIDEO_PRIVATE_H264) {
        const uint16_t type = Le16(f);
        if (type < 0x1003 || type > 0x1005 || Le32(f + 16) > n - kHeaderGap) {
            DropFrame();
            *rc = MP_E_SUPPORT;
            return true;
        }
    } else {
        WriteFrameBlockHeader(f, info.nFrameType, codec, n - kHeaderGap);
    }
    // Standard H.264 goes to its decoder one access unit at a time, in
    // stream order; the other codecs' decoders take a reference frame with
    // its B frames as one group.
    const bool grouped = codec != MP_VIDEO_H264;
    const uint16_t type = info.nFrameType;
    if (grouped && ((type == MP_FRAME_P && bFrames != 0) || (type == MP_FRAME_B && bFrames != 0))) {
        if (type == MP_FRAME_P && m_s.heldCount > 0) {
            std::memmove(m_buffer.Data(), f, n);  // replaces the frames held before it
            DropHeld();
        }
        if (type == MP_FRAME_B && m_s.heldCount >= kMaxHeld) {
            std::memmove(m_buffer.Data(), f, n);
            DropHeld();
        }
        m_s.held[m_s.heldCount++] = Held{n, ts, frameNum, type};
        m_s.start += n;
        DropFrame();
        if (type == MP_FRAME_P || m_s.heldCount < bFrames + 1) return false;
        const uint32_t count = m_s.heldCount;
        const uint32_t group = count == 2 ? MP_GROUP_REF_B1 : MP_GROUP_REF_B2;
        uint32_t stamp = m_s.held[count - 1].timeStamp;
        if (group == MP_GROUP_REF_B2) {
            const auto lower = static_cast<uint32_t>(1000.0f / v.display.fFrameRate);
            stamp = stamp > lower ? stamp - lower : 0;
        }
        const uint32_t first = m_s.held[0].frameType == MP_FRAME_P && count > 1 ? 1 : 0;
        *rc = Send(0, m_s.start, group, stamp, m_s.held[first].frameNum);
        DropHeld();
        return true;
    }
    // The frame goes out alone; frames held for a group that it ends go out
    // first, as their own unit, and this frame at the start of the next call.
    if (m_s.heldCount > 0) {
        if (m_s.held[0].frameType == MP_FRAME_P) {
            SendHeld(rc);
            std::memmove(m_buffer.Data(), f, n);
            m_s.ready = true;
            m_s.readyLength = n;
            m_s.readyGroup = key ? MP_GROUP_KEY : MP_GROUP_REF;
            m_s.readyStamp = ts;
            m_s.readyFrame = frameNum;
            m_s.start = n;
            DropFrame();
            return true;
        }
        std::memmove(m_buffer.Data(), f, n);  // B frames without their reference
        DropHeld();
        f = m_buffer.Data();
    }
    *rc = Send(0, n, key ? MP_GROUP_KEY : MP_GROUP_REF, ts, frameNum);
    DropFrame();
    return true;
}

void CMPEG2Splitter::SendHeld(MP_RESULT* rc) {
    // B frames without their reference are dropped.
    if (m_s.held[0].frameType == MP_FRAME_P) {
        const uint32_t count = m_s.heldCount;
        const uint32_t group = count == 1   ? MP_GROUP_REF
                               : count == 2 ? MP_GROUP_REF_B1
                                            : MP_GROUP_REF_B2;
        *rc = Send(0, m_s.start, group, m_s.held[count - 1].timeStamp, m_s.held[0].frameNum);
    }
    DropHeld();
}

bool CMPEG2Splitter::AudioFrame(uint32_t codec, MP_RESULT* rc) {
    if ((m_s.skip & MPEG2_SKIP_AUDIO) != 0) {
        DropFrame();
        return false;
    }
    if (!Connect(1, codec, &m_s.audioCodec, rc)) return true;
    // Audio waits for the first video key frame, unless the stream has no video.
    if (!m_s.keySeen && !m_s.noVideo) {
        DropFrame();
        return false;
    }
    AUDIO_FRAME_PARA& a = m_s.audio;
    a.nTimeStamp = TimeStamp(m_s.pts, false, false);
    a.nChannels = m_s.privateInfo ? m_s.stream.nCounterOrChannels : 0;
    a.nBitsPerSample = m_s.privateInfo ? m_s.stream.nWidthOrBits : 0;
    a.nSampleRate = m_s.privateInfo ? m_s.stream.nHeightOrSampleRate : 0;
    a.nBitRate = m_s.privateInfo ? m_s.stream.nInterlacedOrBitRate : 0;
    a.nDuration = 40;
    uint8_t* f = m_buffer.Data() + m_s.start;
    if (m_s.privateInfo && (m_s.encryption == 1 || m_s.encryption == 2)) {
        if (!m_s.hasKey) {
            DropFrame();
            *rc = MP_E_MODULE;
            return true;
        }
        const uint32_t rounds = m_s.encryption == 2 ? 10 : 3;
        AESLIB_decrypt(f, m_s.length, Schedule(rounds), rounds);
    }
    *rc = m_manager->DoOutput(1, f, m_s.length, &a);
    DropFrame();
    return true;
}

}  // namespace mp
