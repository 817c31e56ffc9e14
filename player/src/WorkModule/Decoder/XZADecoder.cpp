#include "WorkModule/Decoder/XZADecoder.h"

#include <climits>
#include <cstring>

#include <codecs/g711_codec.h>
#include <codecs/g722_codec.h>

namespace mp {

namespace {

constexpr uint32_t kG711Buffer = 4096;
// G.711 is decoded in pieces of this many bytes, two PCM bytes each.
constexpr uint32_t kG711Piece = 16384;
// The decoder is always made for 16000 bit/s: one call takes 80 bytes (two
// 20 ms frames) and gives 640 samples at 16 kHz.
constexpr int32_t kG7221BitRate = 16000;
constexpr uint32_t kG7221Unit = kG7221BitRate / 200;
constexpr uint32_t kG7221Pcm = 1280;
constexpr uint32_t kG7221Rate = 16000;
constexpr uint32_t kG711Rate = 8000;
// Every codec here gives 16-bit PCM.
constexpr uint32_t kPcmBits = 16;
// MPEG audio input goes to the codec in pieces that its carry buffer takes
// beside what is left of a frame.
constexpr uint32_t kMpegPiece = MPAUDDEC_CARRY_BYTES / 2;
constexpr uint32_t kMpegFramePcm = MPAUDDEC_FRAME_PCM_BYTES;
// Code 0x3000 hands on this much silence for each frame (20 ms at the rate
// taken when the record names none).
constexpr uint32_t kSilence = 320;
constexpr uint32_t kSilenceRate = 8000;

int32_t ClampInt(uint64_t v) {
    return v > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v);
}

uint8_t* NewBlock(size_t length) {
    return static_cast<uint8_t*>(XZ_Aligned_Malloc(length, 64));
}

}  // namespace

CXZADecoder::CXZADecoder(IModule* manager, uint32_t port, uint16_t codec)
    : m_manager(manager), m_port(port), m_codec(codec) {}

CXZADecoder::~CXZADecoder() {
    ReleaseCodec();
}

MP_RESULT CXZADecoder::SetDecodeType(uint32_t type) {
    const bool on = (type & 2) != 0;
    // Decoding again after a pause starts with a new codec: what the codec
    // kept of a frame before the pause does not go with what comes now.
    if (on && !m_decodeOn) m_reinit = true;
    if (!on) {
        m_held = false;
        m_pcmLen = 0;
    }
    m_decodeOn = on;
    return MP_OK;
}

MP_RESULT CXZADecoder::RegisterDecodeCB(MP_DECODE_CB callback, void* user) {
    m_callback = callback;
    m_user = user;
    return MP_OK;
}

MP_RESULT CXZADecoder::ResetModual() {
    m_callback = nullptr;
    m_user = nullptr;
    return MP_OK;
}

MP_RESULT CXZADecoder::CheckDecPara(const AUDIO_FRAME_PARA& para) {
    // A value of 0 is one the stream did not name (a stream without the
    // devices' descriptors): the codec's own is taken. What is named must fit.
    if (para.nChannels > 2) return MP_E_PARA;
    return MP_OK;
}

MP_RESULT CXZADecoder::TakeRecord(const uint8_t* data, uint32_t length,
                                  const AUDIO_FRAME_PARA& para) {
    AUDIO_FRAME_PARA rec = para;
    const AUDIO_FRAME_PARA& kept = m_para;
    if (rec.nBitsPerSample == 0) rec.nBitsPerSample = kPcmBits;
    switch (m_codec) {
        case MP_AUDIO_3000:
            if (rec.nSampleRate == 0) rec.nSampleRate = kSilenceRate;
            if (rec.nChannels != kept.nChannels || rec.nSampleRate != kept.nSampleRate ||
                rec.nBitRate != kept.nBitRate)
                m_reinit = true;
            break;
        case MP_AUDIO_G7221:
            if (rec.nBitRate != kept.nBitRate) m_reinit = true;
            break;
        case MP_AUDIO_MPEG: {
            const bool hadHeader = m_haveMpeg;
            MPAUDDEC_PARAM p{};
            p.bit_rate = static_cast<int32_t>(rec.nBitRate / 1000);
            p.sample_rate = ClampInt(rec.nSampleRate);
            p.channels = 1;
            p.frame_bytes = ClampInt(length);
            if (MPAUDDEC_GetParam(&p, data, ClampInt(length)) == CODEC_OK) {
                m_mpeg = p;
                m_haveMpeg = true;
            } else if (!m_haveMpeg) {
                // No frame header yet: the size of the frame's PCM is unknown.
                return MP_E_DECODE;
            }
            // An input without a header (the rest of a frame cut by the
            // splitter) goes on with the stream's last parameters.
            rec.nChannels = static_cast<uint32_t>(m_mpeg.channels);
            rec.nSampleRate = static_cast<uint32_t>(m_mpeg.sample_rate);
            // A record without a bit rate takes the first header's and keeps
            // it: a later header's rate (a stream of varying rate) needs no
            // new codec.
            if (rec.nBitRate == 0)
                rec.nBitRate = hadHeader && kept.nBitRate != 0
                                   ? kept.nBitRate
                                   : static_cast<uint32_t>(m_mpeg.bit_rate) * 1000u;
            if (rec.nChannels != kept.nChannels || rec.nSampleRate != kept.nSampleRate ||
                rec.nBitRate != kept.nBitRate)
                m_reinit = true;
            break;
        }
        default:
            break;
    }
    m_para = rec;
    return MP_OK;
}

void CXZADecoder::ReleaseCodec() {
    m_handle = nullptr;
    m_codecMem.reset();
    m_pcm.reset();
    m_pcmCap = 0;
    m_pcmLen = 0;
    m_held = false;
}

MP_RESULT CXZADecoder::InitCodec() {
    ReleaseCodec();
    uint32_t pcmBytes = 0;
    switch (m_codec) {
        case MP_AUDIO_G711U:
        case MP_AUDIO_G711A:
            pcmBytes = kG711Buffer;
            break;
        case MP_AUDIO_G7221: {
            CODEC_MEM_INFO mem{};
            if (G722DEC_GetMemSize(nullptr, &mem) != CODEC_OK) return MP_E_DECODE;
            m_pcm.reset(NewBlock(kG7221Pcm));
            if (!m_pcm) return MP_E_MEMORY;
            m_pcmCap = kG7221Pcm;
            m_codecMem.reset(static_cast<uint8_t*>(
                XZ_Aligned_Malloc(mem.size, mem.alignment != 0 ? mem.alignment : 64)));
            if (!m_codecMem) return MP_E_MEMORY;
            mem.base = m_codecMem.get();
            G722_CREATE_PARAM create{kG7221BitRate};
            if (G722DEC_Create(&create, &mem, &m_handle) != CODEC_OK) return MP_E_DECODE;
            return MP_OK;
        }
        case MP_AUDIO_MPEG: {
            MPAUDDEC_PARAM p{};
            const uint32_t kbps = m_para.nBitRate / 1000;
            p.bit_rate = static_cast<int32_t>(kbps);
            p.sample_rate = ClampInt(m_para.nSampleRate);
            p.channels = static_cast<int32_t>(m_para.nChannels);
            p.frame_bytes = ClampInt(static_cast<uint64_t>(kbps) * 144000u / m_para.nSampleRate);
            p.pcm_bytes = m_mpeg.pcm_bytes;
            CODEC_MEM_INFO mem{};
            if (MPAUDDEC_GetMemSize(&p, &mem) != CODEC_OK) return MP_E_DECODE;
            m_codecMem.reset(static_cast<uint8_t*>(
                XZ_Aligned_Malloc(mem.size, mem.alignment != 0 ? mem.alignment : 64)));
            if (!m_codecMem) return MP_E_MEMORY;
            mem.base = m_codecMem.get();
            if (MPAUDDEC_Create(&p, &mem, &m_handle) != CODEC_OK || m_handle == nullptr)
                return MP_E_DECODE;
            // One frame's PCM as the header probe reported it; several frames
            // of one input grow the buffer.
            pcmBytes =
                m_mpeg.pcm_bytes > 0 ? static_cast<uint32_t>(m_mpeg.pcm_bytes) : kMpegFramePcm;
            if (pcmBytes < kMpegFramePcm) pcmBytes = kMpegFramePcm;
            break;
        }
        case MP_AUDIO_3000:
            pcmBytes = kSilence;
            break;
        case MP_AUDIO_7231:
        case MP_AUDIO_7260:
        case MP_AUDIO_7261:
        case MP_AUDIO_7290:
            return MP_OK;
        default:
            return MP_E_STATE;
    }
    m_pcm.reset(NewBlock(pcmBytes));
    if (!m_pcm) return MP_E_MEMORY;
    m_pcmCap = pcmBytes;
    if (m_codec == MP_AUDIO_3000) std::memset(m_pcm.get(), 0, kSilence);
    return MP_OK;
}

bool CXZADecoder::Reserve(uint32_t more) {
    const uint64_t need = static_cast<uint64_t>(m_pcmLen) + more;
    if (m_pcm && need <= m_pcmCap) return true;
    uint64_t cap = m_pcmCap != 0 ? m_pcmCap : 64;
    while (cap < need) cap *= 2;
    CAlignedBlock grown(NewBlock(static_cast<size_t>(cap)));
    if (!grown) return false;
    if (m_pcm && m_pcmLen > 0) std::memcpy(grown.get(), m_pcm.get(), m_pcmLen);
    m_pcm = std::move(grown);
    m_pcmCap = static_cast<uint32_t>(cap);
    return true;
}

bool CXZADecoder::MakeRoom(uint32_t bytes) {
    if (m_pcmLen > 0 && m_pcmLen + bytes > MP_AUDIO_MAX_BLOCK) {
        // A full block goes on before the rest of the input is decoded; when
        // the renderer has no room for it, it is dropped.
        (void)HandOn();
        m_pcmLen = 0;
        m_held = false;
    }
    return Reserve(bytes);
}

MP_RESULT CXZADecoder::DecodeG711(const uint8_t* data, uint32_t length, int32_t law) {
    for (uint32_t pos = 0; pos < length;) {
        const uint32_t n = length - pos < kG711Piece ? length - pos : kG711Piece;
        if (!MakeRoom(2 * n)) return MP_E_MEMORY;
        G711_PROC_PARAM p{law, static_cast<int32_t>(n), const_cast<uint8_t*>(data + pos),
                          m_pcm.get() + m_pcmLen};
        if (G711DEC_Decode(nullptr, &p) != CODEC_OK) return MP_E_DECODE;
        m_pcmLen += 2 * n;
        pos += n;
    }
    return MP_OK;
}

MP_RESULT CXZADecoder::DecodeG7221(const uint8_t* data, uint32_t length) {
    // A frame holds whole codec units; anything else is not a frame of this codec.
    if (length % kG7221Unit != 0) return MP_E_DECODE;
    for (uint32_t pos = 0; pos < length; pos += kG7221Unit) {
        if (!MakeRoom(kG7221Pcm)) return MP_E_MEMORY;
        G722_PROC_PARAM p{const_cast<uint8_t*>(data + pos), static_cast<int32_t>(kG7221Unit),
                          m_pcm.get() + m_pcmLen, 0};
        if (G722DEC_Decode(m_handle, &p) != CODEC_OK) return MP_E_DECODE;
        m_pcmLen += p.output_length < kG7221Pcm ? p.output_length : kG7221Pcm;
    }
    return MP_OK;
}

MP_RESULT CXZADecoder::DecodeMpeg(const uint8_t* data, uint32_t length) {
    // The codec gives one frame per call: each piece of the input is followed
    // by calls without input until it needs more, so that every frame the
    // input completes is decoded now and the carry buffer never backs up.
    int32_t rc = MPAUDDEC_NEED_MORE;
    for (uint32_t pos = 0; pos < length;) {
        const uint32_t n = length - pos < kMpegPiece ? length - pos : kMpegPiece;
        if (!MakeRoom(kMpegFramePcm)) return MP_E_MEMORY;
        MPAUDDEC_PROC_PARAM p{const_cast<uint8_t*>(data + pos), static_cast<int32_t>(n),
                              m_pcm.get() + m_pcmLen, 0};
        rc = MPAUDDEC_Decode(m_handle, &p);
        if (rc == CODEC_E_PARAMETER) break;  // nothing taken
        pos += n;
        while (rc == CODEC_OK) {
            m_pcmLen += kMpegFramePcm;
            if (!MakeRoom(kMpegFramePcm)) return MP_E_MEMORY;
            MPAUDDEC_PROC_PARAM more{const_cast<uint8_t*>(data), 0, m_pcm.get() + m_pcmLen, 0};
            rc = MPAUDDEC_Decode(m_handle, &more);
        }
        if (rc != MPAUDDEC_NEED_MORE) break;
    }
    // Needing more data is no failure: the codec keeps the start of a frame
    // for the next input.
    return rc == MPAUDDEC_NEED_MORE ? MP_OK : MP_E_DECODE;
}

MP_RESULT CXZADecoder::Decode(const uint8_t* data, uint32_t length) {
    switch (m_codec) {
        case MP_AUDIO_G711U:
            return DecodeG711(data, length, 0);
        case MP_AUDIO_G711A:
            return DecodeG711(data, length, 1);
        case MP_AUDIO_G7221:
            return DecodeG7221(data, length);
        case MP_AUDIO_MPEG:
            return DecodeMpeg(data, length);
        case MP_AUDIO_3000:
            m_pcmLen = kSilence;
            return MP_OK;
        default:
            return MP_E_SUPPORT;
    }
}

uint32_t CXZADecoder::OutputRate() const {
    switch (m_codec) {
        case MP_AUDIO_G711U:
        case MP_AUDIO_G711A:
            return kG711Rate;
        case MP_AUDIO_G7221:
            return kG7221Rate;
        default:
            return m_para.nSampleRate;
    }
}

MP_RESULT CXZADecoder::DecodeFrame(const uint8_t* data, uint32_t length, void* para) {
    if (data == nullptr || length == 0 || para == nullptr) return m_held ? Offer() : MP_OK;
    AUDIO_FRAME_PARA rec;
    std::memcpy(&rec, para, sizeof(rec));
    MP_RESULT rc = CheckDecPara(rec);
    if (rc != MP_OK) return rc;
    rc = TakeRecord(data, length, rec);
    if (rc != MP_OK) return rc;
    if (!m_decodeOn) return MP_OK;
    if (m_reinit) {
        rc = InitCodec();
        if (rc != MP_OK) return rc;
        m_reinit = false;
    }
    // A block the renderer still refuses gives way to the new frame.
    m_held = false;
    m_pcmLen = 0;
    rc = Decode(data, length);
    if (m_pcmLen == 0) return rc;
    const MP_RESULT out = HandOn();
    return out != MP_OK ? out : rc;
}

MP_RESULT CXZADecoder::HandOn() {
    if (!m_connected) {
        const MP_RESULT rc = m_manager->ConnectPin(m_port, MP_OUTPUT_PCM);
        if (rc != MP_OK) return rc;
        m_connected = true;
    }
    const uint32_t rate = OutputRate();
    const uint16_t bits = static_cast<uint16_t>(m_para.nBitsPerSample);
    m_wave.wFormatTag = 1;
    m_wave.nChannels = 1;
    m_wave.nSamplesPerSec = rate;
    m_wave.nBlockAlign = static_cast<uint16_t>(bits / 8);
    m_wave.nAvgBytesPerSec = rate * m_wave.nBlockAlign;
    m_wave.wBitsPerSample = bits;
    m_wave.nPcmLength = static_cast<uint16_t>(m_pcmLen);
    m_wave.reserved = 0;
    if (m_callback != nullptr) {
        _MP_FRAME_INFO_ info{};
        info.nFormat = MP_FRAME_TYPE_AUDIO;
        info.nDataLength = m_pcmLen;
        info.nFrameNum = 0xFFFFFFFFu;
        info.nTimeStamp = m_para.nTimeStamp;
        info.nFramePeriod = m_para.nDuration;
        info.nWidth = 1;
        info.nHeight = rate;
        info.nReserved2 = bits;
        info.pData = m_pcm.get();
        m_callback(m_manager->GetPlayHandle(), &info, m_user, m_port);
    }
    return Offer();
}

MP_RESULT CXZADecoder::Offer() {
    const MP_RESULT rc = m_manager->DoOutput(m_port, m_pcm.get(), m_pcmLen, &m_wave);
    m_held = rc == MP_E_BUFFULL;
    return m_held ? MP_E_AUDIOHOLD : rc;
}

}  // namespace mp
