/*
 * Reads picture type, coded size and field coding out of the headers of H.264, MPEG-4, MJPEG and
 * privately tagged video frames, without decoding picture data. GetVideoCodecInfo walks a frame
 * from start code to start code and hands the units it needs to the SPS, VOL and slice header
 * readers. The H.264 readers first strip the emulation prevention bytes, then read fields through
 * a bit reader. That reader never reports an error by itself: it returns zeros past the end and
 * leaves bOverrun set, so callers check the flag once after a run of reads.
 */
#include "WorkModule/Splitter/ParseVideoCodeInfo.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace mp {
namespace {

// The byte after the next start code (00 00 01, or 00 00 00 01) at or after
// `p`, or null when none is left before `end`.
const uint8_t* NextUnit(const uint8_t* p, const uint8_t* end) {
    // Looks at the third byte first. Above 1 it can't belong to a start code, so three bytes are
    // skipped at once; for 00 00 05 the search goes on behind the 05. The result may equal `end`
    // when the start code is the last thing in the data, so callers compare before reading it.
    while (end - p >= 3) {
        if (p[2] > 1) {
            p += 3;
        } else if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
            return p + 3;
        } else {
            ++p;
        }
    }
    return nullptr;
}

// Start-code length (3 or 4) at `p`, or 0.
uint32_t StartCodeAt(const uint8_t* p, uint32_t length) {
    // The four-byte form has to be tested on its own, since 00 00 00 01 doesn't match the
    // three-byte pattern at `p`.
    if (length >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return 4;
    if (length >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) return 3;
    return 0;
}

// Bytes of an SPS kept after stripping. A longer one is cut here, and fields beyond the cut then
// read as an overrun.
constexpr uint32_t kRbspCap = 1024;

}  // namespace

// Profiles whose SPS carries chroma format, bit depths and scaling lists right after its id. A
// wrong answer here shifts the fields that follow, so width and height would come out as garbage.
bool HasChromaInfo(uint32_t profile) {
    switch (profile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
        case 144:
            return true;
        default:
            return false;
    }
}

// scaling_list() of ITU-T H.264 7.3.2.1.1.1: only read past.
void SkipScalingList(_BITSTREAM* bs, uint32_t size) {
    // Once `next` becomes 0 the list holds no further deltas, and the remaining rounds read
    // nothing. For example, a first delta of -8 gives 8 - 8 = 0 and ends the list after one code.
    int32_t last = 8;
    int32_t next = 8;
    for (uint32_t j = 0; j < size && !bs->bOverrun; ++j) {
        if (next != 0) {
            // delta_scale is -128..127 in a valid stream; any value stays in range here.
            const int64_t delta = XX_read_se_golomb(bs);
            // The remainder of a negative number is negative in C++, hence the added 256: 8 - 10 =
            // -2 becomes 254. The sum is 64-bit so that an extreme delta can't overflow it.
            next = static_cast<int32_t>(((last + delta) % 256 + 256) % 256);
        }
        last = next == 0 ? last : next;
    }
}

// Expects the reader to stand just behind the NAL header byte, with emulation prevention bytes
// already removed. The fields have variable lengths, so even unused ones must be read in order.
// `head` is written on success alone; frame cropping, further on, isn't read.
bool ReadH264SpsHead(_BITSTREAM* bs, H264_SPS_HEAD* head) {
    H264_SPS_HEAD h{};
    h.nProfile = XX_read_n_bits(bs, 8);
    XX_read_n_bits(bs, 8);  // constraint flags and reserved bits
    XX_read_n_bits(bs, 8);  // level_idc
    h.nId = XX_read_ue_golomb(bs);
    // Profiles without the chroma fields are 4:2:0, which is format 1.
    h.nChromaFormat = 1;
    if (HasChromaInfo(h.nProfile)) {
        h.nChromaFormat = XX_read_ue_golomb(bs);
        if (h.nChromaFormat == 3) h.bSeparatePlanes = XX_read_n_bits(bs, 1) != 0;
        h.nBitDepthLuma = XX_read_ue_golomb(bs);
        h.nBitDepthChroma = XX_read_ue_golomb(bs);
        h.bBypass = XX_read_n_bits(bs, 1) != 0;
        if (XX_read_n_bits(bs, 1) != 0) {  // seq_scaling_matrix_present_flag
            // Format 3 has four more 8x8 lists. The first six lists have 16 entries, the others
            // 64.
            const uint32_t lists = h.nChromaFormat != 3 ? 8 : 12;
            for (uint32_t i = 0; i < lists && !bs->bOverrun; ++i) {
                if (XX_read_n_bits(bs, 1) != 0) SkipScalingList(bs, i < 6 ? 16 : 64);
            }
        }
    }
    h.nLog2MaxFrameNum = XX_read_ue_golomb(bs) + 4;
    h.nPocType = XX_read_ue_golomb(bs);
    if (h.nPocType == 0) {
        XX_read_ue_golomb(bs);  // log2_max_pic_order_cnt_lsb_minus4
    } else if (h.nPocType == 1) {
        XX_read_n_bits(bs, 1);
        XX_read_se_golomb(bs);
        XX_read_se_golomb(bs);
        h.nPocCycle = XX_read_ue_golomb(bs);
        // Bounds the loop below, whose count comes straight from the stream.
        if (h.nPocCycle > 255) return false;
        for (uint32_t i = 0; i < h.nPocCycle && !bs->bOverrun; ++i) XX_read_se_golomb(bs);
    }
    h.nNumRefFrames = XX_read_ue_golomb(bs);
    XX_read_n_bits(bs, 1);  // gaps_in_frame_num_value_allowed_flag
    // Sizes are stored less one: a coded 119 means 120 macroblocks, or 1920 pixels.
    h.nWidthMbs = XX_read_ue_golomb(bs) + 1;
    h.nHeightMapUnits = XX_read_ue_golomb(bs) + 1;
    h.bFrameMbsOnly = XX_read_n_bits(bs, 1) != 0;
    if (!h.bFrameMbsOnly) h.bMbaff = XX_read_n_bits(bs, 1) != 0;
    // One check covers all the reads above, because the flag stays set once a read has run past
    // the end.
    if (bs->bOverrun) return false;
    *head = h;
    return true;
}

// Copies a NAL unit's payload without the 03 of each 00 00 03, stopping at the next start code, at
// `end` or at `cap`. For example, 00 00 03 01 becomes 00 00 01. Returns the bytes written.
uint32_t ToRbsp(const uint8_t* p, const uint8_t* end, uint8_t* out, uint32_t cap) {
    uint32_t n = 0;
    uint32_t zeros = 0;
    for (; p < end && n < cap; ++p) {
        const uint8_t b = *p;
        if (zeros >= 2 && b == 1) {  // the next start code
            // The two zeros were copied before the 01 showed that they belong to a start code, so
            // they are taken back.
            n -= 2;
            break;
        }
        if (zeros >= 2 && b == 3) {
            // The count restarts after a removed 03, so a 01 behind it is payload and not a start
            // code.
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out[n++] = b;
    }
    return n;
}

// Returns the index of the first of the two zeros, or `length` when there is no start code at or
// after `from`.
size_t NextStartCode(const uint8_t* data, size_t length, size_t from) {
    // The start code's 01 byte is looked for, then the two zeros before it;
    // a 01 without them leaves none closer than three bytes on.
    size_t one = from + 2;
    while (one < length) {
        const void* found = std::memchr(data + one, 1, length - one);
        if (found == nullptr) break;
        one = static_cast<size_t>(static_cast<const uint8_t*>(found) - data);
        if (data[one - 1] == 0 && data[one - 2] == 0) return one - 2;
        one += 3;
    }
    return length;
}

void BitstreamInit(_BITSTREAM* bs, const uint8_t* data, uint32_t length) {
    bs->pCur = data;
    bs->nBitPos = 0;
    bs->pStart = data;
    // Caps the bit count at a multiple of 8, since the byte length times 8 would wrap in 32 bits.
    // Reads are bounded by pEnd, not by this count.
    bs->nBitLength = length > (UINT32_MAX >> 3) ? UINT32_MAX & ~7u : length * 8;
    bs->pEnd = data + length;
    bs->bOverrun = false;
}

// Returns the next `n` bits, first bit highest, with more than 32 treated as 32. Bits past the end
// read as 0 and set bOverrun.
uint32_t BitstreamGetBits(_BITSTREAM* bs, uint32_t n) {
    if (n == 0) return 0;
    if (n > 32) n = 32;
    uint64_t value = 0;
    // Up to five bytes hold 32 bits at any bit position.
    const uint8_t* p = bs->pCur;
    for (int i = 0; i < 5; ++i) {
        value <<= 8;
        if (p + i < bs->pEnd) value |= p[i];
    }
    // Can't go below zero: nBitPos is reset to 0 when the reader reaches the end.
    const uint64_t left = static_cast<uint64_t>(bs->pEnd - bs->pCur) * 8 - bs->nBitPos;
    if (bs->pCur >= bs->pEnd || n > left) bs->bOverrun = true;
    // The window is 40 bits wide. At bit position 3 a read of 5 bits shifts by 40 - 3 - 5 = 32,
    // leaving the low 5 bits of the first byte. A shift by 32 is undefined for a 32-bit value, so
    // a full-width mask is spelled out.
    const uint32_t out = static_cast<uint32_t>((value >> (40 - bs->nBitPos - n)) &
                                               ((n == 32) ? 0xFFFFFFFFu : ((1u << n) - 1)));
    const uint32_t pos = bs->nBitPos + n;
    // The step is cut to the bytes left, so pCur stops at pEnd however often a caller reads on.
    const size_t step = std::min<size_t>(pos / 8, static_cast<size_t>(bs->pEnd - bs->pCur));
    bs->pCur += step;
    bs->nBitPos = bs->pCur >= bs->pEnd ? 0 : pos % 8;
    return out;
}

uint32_t XX_read_n_bits(_BITSTREAM* bs, uint32_t n) {
    return BitstreamGetBits(bs, n);
}

// Unsigned Exp-Golomb code: a run of zeros, a 1, then as many bits as there were zeros. For 00101
// that is two zeros and the bits 01, so 3 + 1 = 4.
uint32_t XX_read_ue_golomb(_BITSTREAM* bs) {
    uint32_t zeros = 0;
    while (!bs->bOverrun && BitstreamGetBits(bs, 1) == 0) {
        // More than 31 zeros can't give a 32-bit value. The flag is raised as for an overrun, so
        // the caller's usual check rejects the data.
        if (++zeros > 31) {
            bs->bOverrun = true;
            return 0;
        }
    }
    if (bs->bOverrun) return 0;
    if (zeros == 0) return 0;
    return static_cast<uint32_t>((1ull << zeros) - 1 + BitstreamGetBits(bs, zeros));
}

int32_t XX_read_se_golomb(_BITSTREAM* bs) {
    const uint32_t k = XX_read_ue_golomb(bs);
    // Maps 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2.
    const int64_t v =
        (k & 1) != 0 ? static_cast<int64_t>((k >> 1) + 1) : -static_cast<int64_t>(k >> 1);
    return static_cast<int32_t>(v);
}

// Counts the bits needed to write `value`: 7 gives 3, 8 gives 4 and 0 gives 0.
uint32_t log2bin(uint32_t value) {
    uint32_t n = 0;
    while (value != 0) {
        value >>= 1;
        ++n;
    }
    return n;
}

// `data` must begin with a start code followed by the NAL header byte. Returns 1 on success; on 0
// `param` is left untouched.
int interpret_h264_sps(SPS_PARAM* param, const uint8_t* data, uint32_t length) {
    if (param == nullptr || data == nullptr) return 0;
    const uint32_t sc = StartCodeAt(data, length);
    if (sc == 0 || length < sc + 2) return 0;
    uint8_t rbsp[kRbspCap];
    const uint32_t n = ToRbsp(data + sc + 1, data + length, rbsp, kRbspCap);
    _BITSTREAM bs;
    BitstreamInit(&bs, rbsp, n);
    H264_SPS_HEAD h;
    // 8-bit 4:2:0 without the lossless mode, order count cycles of up to 15.
    if (!ReadH264SpsHead(&bs, &h) || h.nChromaFormat != 1 || h.nBitDepthLuma != 0 ||
        h.nBitDepthChroma != 0 || h.bBypass || h.nPocType > 2 || h.nPocCycle > 15)
        return 0;
    // Multiplied in 64 bits, as the counts come from the stream and could wrap in 32. Without
    // cropping the size is a multiple of 16, so a 1080-line picture with 68 units reports 1088.
    const uint64_t w = static_cast<uint64_t>(h.nWidthMbs) * 16;
    const uint64_t rows = static_cast<uint64_t>(h.nHeightMapUnits) * 16;
    // When field coding is allowed, a map unit spans two macroblock rows, so 34 units give 2 * 34
    // * 16 = 1088 lines.
    const uint64_t ht = h.bFrameMbsOnly ? rows : 2 * rows;
    if (w > INT32_MAX || ht > INT32_MAX) return 0;
    param->nWidth = static_cast<int32_t>(w);
    param->nHeight = static_cast<int32_t>(ht);
    param->nFieldCoding = h.bFrameMbsOnly ? 0 : 1;
    return 1;
}

namespace {

// The payload bytes of a NAL unit from `p` on without its emulation
// prevention bytes, up to the next start code or `end`.
class RbspReader {
public:
    RbspReader(const uint8_t* p, const uint8_t* end) : m_p(p), m_end(end) {}
    bool Next(uint8_t* out) {
        while (m_p < m_end) {
            const uint8_t b = *m_p;
            // `m_p` stays on this byte, so later calls return false too. Unlike ToRbsp, the zeros
            // before it have already been handed out.
            if (m_zeros >= 2 && b <= 1) return false;  // a start code: the unit ended
            ++m_p;
            if (m_zeros >= 2 && b == 3) {
                m_zeros = 0;
                continue;
            }
            m_zeros = b == 0 ? m_zeros + 1 : 0;
            *out = b;
            return true;
        }
        return false;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
    // Zeros in a row just before `m_p`; a removed 03 sets it back to 0.
    uint32_t m_zeros = 0;
};

constexpr uint32_t kSeiRecoveryPoint = 6;

// Whether the sei_rbsp() behind a NAL header holds a recovery point message.
bool SeiHasRecoveryPoint(const uint8_t* payload, const uint8_t* end) {
    RbspReader r(payload, end);
    uint8_t b = 0;
    // sei_message(): payloadType and payloadSize in runs of 0xFF bytes.
    auto value = [&](uint32_t* v) {
        *v = 0;
        // Sums the run up to and including its first byte that isn't FF: FF 05 gives 255 + 5 =
        // 260. Running out of data, or a sum of 2^24 or more, ends the scan.
        while (r.Next(&b)) {
            *v += b;
            if (b != 0xFF) return *v < (1u << 24);
        }
        return false;
    };
    uint32_t type = 0;
    uint32_t size = 0;
    while (value(&type) && value(&size)) {
        if (type == kSeiRecoveryPoint) return true;
        // Payload is skipped through the reader because its size doesn't count emulation
        // prevention bytes.
        for (uint32_t i = 0; i < size; ++i) {
            if (!r.Next(&b)) return false;
        }
    }
    return false;
}

}  // namespace

// Checks the SEI units in front of the first slice; reaching a slice (type 1 or 5) settles the
// answer as false.
bool HasRecoveryPoint(const uint8_t* frame, uint32_t length) {
    if (frame == nullptr) return false;
    const uint8_t* end = frame + length;
    for (const uint8_t* p = NextUnit(frame, end); p != nullptr && p < end; p = NextUnit(p, end)) {
        const uint32_t type = *p & 0x1F;
        if (type == 1 || type == 5) return false;
        if (type == 6 && SeiHasRecoveryPoint(p + 1, end)) return true;
    }
    return false;
}

// `data` begins at the VOL's four-byte start code, which is skipped unchecked. Optional fields
// must be read past exactly to reach the size. `param` is written on success alone.
int interpret_mpeg4_vol(VOL_PARAM* param, const uint8_t* data, uint32_t length) {
    if (param == nullptr || data == nullptr || length < 4) return 0;
    _BITSTREAM bs;
    BitstreamInit(&bs, data + 4, length - 4);
    XX_read_n_bits(&bs, 1);  // random_accessible_vol
    XX_read_n_bits(&bs, 8);  // video_object_type_indication
    uint32_t verid = 1;
    if (XX_read_n_bits(&bs, 1) != 0) {  // is_object_layer_identifier
        verid = XX_read_n_bits(&bs, 4);
        XX_read_n_bits(&bs, 3);
    }
    // The value 15 announces an explicit aspect ratio of two 8-bit numbers.
    if (XX_read_n_bits(&bs, 4) == 15) XX_read_n_bits(&bs, 16);  // par_width, par_height
    int32_t lowDelay = 1;
    if (XX_read_n_bits(&bs, 1) != 0) {  // vol_control_parameters
        XX_read_n_bits(&bs, 2);         // chroma_format
        lowDelay = static_cast<int32_t>(XX_read_n_bits(&bs, 1));
        if (XX_read_n_bits(&bs, 1) != 0) {  // vbv_parameters: 79 bits with their markers
            XX_read_n_bits(&bs, 32);
            XX_read_n_bits(&bs, 32);
            XX_read_n_bits(&bs, 15);
        }
    }
    const uint32_t shape = XX_read_n_bits(&bs, 2);
    if (shape == 3 && verid != 1) XX_read_n_bits(&bs, 4);
    XX_read_n_bits(&bs, 1);  // marker
    const uint32_t resolution = XX_read_n_bits(&bs, 16);
    // Bits that hold 0 to resolution - 1: 25 gives log2bin(24) = 5. A resolution of 1 would give
    // 0, so at least one bit is used.
    uint32_t incrementBits = log2bin(resolution > 0 ? resolution - 1 : 0);
    if (incrementBits < 1) incrementBits = 1;
    XX_read_n_bits(&bs, 1);                                               // marker
    if (XX_read_n_bits(&bs, 1) != 0) XX_read_n_bits(&bs, incrementBits);  // fixed_vop_rate
    // Shapes other than rectangular are refused, because the width and height fields are read for
    // shape 0 only.
    if (shape != 0) return 0;
    XX_read_n_bits(&bs, 1);
    const uint32_t w = XX_read_n_bits(&bs, 13);
    XX_read_n_bits(&bs, 1);
    const uint32_t h = XX_read_n_bits(&bs, 13);
    XX_read_n_bits(&bs, 1);
    if (bs.bOverrun || w < 32 || w > 2048 || h < 32 || h > 2048) return 0;
    param->nWidth = static_cast<int32_t>(w);
    param->nHeight = static_cast<int32_t>(h);
    param->nLowDelay = lowDelay;
    param->nTimeBits = static_cast<int32_t>(incrementBits);
    return 1;
}

// Returns the raw slice type 0 to 9, or -1 when the data has no start code, is too short or holds
// a larger value.
int get_h264_slice_type(const uint8_t* data, uint32_t length) {
    if (data == nullptr) return -1;
    const uint32_t sc = StartCodeAt(data, length);
    if (sc == 0 || length < sc + 2) return -1;
    // Enough for both codes: each takes at most 31 + 1 + 31 = 63 bits, and 126 bits fit into 16
    // bytes.
    uint8_t rbsp[16];
    const uint32_t n = ToRbsp(data + sc + 1, data + length, rbsp, sizeof(rbsp));
    _BITSTREAM bs;
    BitstreamInit(&bs, rbsp, n);
    XX_read_ue_golomb(&bs);  // first_mb_in_slice
    const uint32_t type = XX_read_ue_golomb(&bs);
    return bs.bOverrun || type > 9 ? -1 : static_cast<int>(type);
}

// Fills in the frame type, and the size and field coding when a size header precedes the first
// picture; otherwise those fields keep the caller's values. They may already be set when an error
// is returned.
MP_RESULT GetVideoCodecInfo(uint32_t codec, const uint8_t* frame, uint32_t length,
                            VIDEO_CODEC_INFO* info) {
    if (frame == nullptr || info == nullptr) return MP_E_PARA;
    const uint8_t* end = frame + length;
    switch (codec) {
        case MP_VIDEO_PRIVATE_H264: {
            if (length < 20) return MP_E_PARA;
            switch (frame[0] | (frame[1] << 8)) {
                case 0x1003:
                    info->nFrameType = MP_FRAME_I;
                    return MP_OK;
                case 0x1004:
                    info->nFrameType = MP_FRAME_P;
                    return MP_OK;
                case 0x1005:
                    info->nFrameType = MP_FRAME_B;
                    return MP_OK;
                default:
                    return MP_E_SUPPORT;
            }
        }
        case MP_VIDEO_MPEG4: {
            if (length < 4 || frame[0] != 0 || frame[1] != 0 || frame[2] != 1) return MP_E_PARA;
            // `p` stands on the byte after a start code, so p - 3 is the start code itself. The
            // walk ends at the first picture (B6), whose top two bits give the type.
            for (const uint8_t* p = frame + 3; p != nullptr && p < end; p = NextUnit(p, end)) {
                const uint8_t code = *p;
                const auto left = static_cast<uint32_t>(end - (p - 3));
                if (code >= 0x20 && code <= 0x2F) {
                    VOL_PARAM vol{};
                    if (interpret_mpeg4_vol(&vol, p - 3, left) != 1) return MP_E_PARA;
                    info->nWidth = static_cast<uint16_t>(vol.nWidth);
                    info->nHeight = static_cast<uint16_t>(vol.nHeight);
                    info->nFieldCoding = 0;
                } else if (code == 0xB6) {
                    if (end - p < 2) return MP_E_PARA;
                    switch (p[1] >> 6) {
                        case 0:
                            info->nFrameType = MP_FRAME_I;
                            return MP_OK;
                        case 1:
                            info->nFrameType = MP_FRAME_P;
                            return MP_OK;
                        case 2:
                            info->nFrameType = MP_FRAME_B;
                            return MP_OK;
                        default:
                            return MP_E_SUPPORT;  // sprite
                    }
                }
            }
            return MP_E_SUPPORT;
        }
        case MP_VIDEO_MJPEG:
            info->nFrameType = MP_FRAME_I;
            return MP_OK;
        case MP_VIDEO_H264: {
            if (length <= 4 || StartCodeAt(frame, length) == 0) return MP_E_PARA;
            for (const uint8_t* p = NextUnit(frame, end); p != nullptr && p < end;
                 p = NextUnit(p, end)) {
                const uint32_t type = *p & 0x1F;
                // Taken as a three-byte start code even when a fourth zero precedes it, so the
                // readers below find it at the start of their data.
                const uint8_t* sc = p - 3;
                const auto left = static_cast<uint32_t>(end - sc);
                if (type == 1 || type == 5) {
                    // Types 5 to 9 repeat 0 to 4, so 2 and 7 both mean I. Types 3, 4, 8 and 9 are
                    // refused. The first slice decides for the whole frame.
                    switch (get_h264_slice_type(sc, left)) {
                        case 2:
                        case 7:
                            info->nFrameType = MP_FRAME_I;
                            return MP_OK;
                        case 0:
                        case 5:
                            info->nFrameType = MP_FRAME_P;
                            return MP_OK;
                        case 1:
                        case 6:
                            info->nFrameType = MP_FRAME_B;
                            return MP_OK;
                        default:
                            return MP_E_SUPPORT;
                    }
                }
                if (type == 7) {
                    SPS_PARAM sps{};
                    if (interpret_h264_sps(&sps, sc, left) != 1) return MP_E_PARA;
                    // Clamped because the parser accepts sizes beyond 16 bits, which a bare cast
                    // would wrap to a small number.
                    info->nWidth = static_cast<uint16_t>(std::min<int32_t>(sps.nWidth, 0xFFFF));
                    info->nHeight = static_cast<uint16_t>(std::min<int32_t>(sps.nHeight, 0xFFFF));
                    info->nFieldCoding = static_cast<uint16_t>(sps.nFieldCoding);
                }
            }
            return MP_E_SUPPORT;
        }
        default:
            return MP_E_SUPPORT;
    }
}

}  // namespace mp
