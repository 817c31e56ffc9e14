// What a splitter must know of each video frame it assembles: the frame type
// and, for key frames, the picture size and field coding, read from the
// frame's own bytes (the private stream's frame header, MPEG-4 Part 2 VOL and
// VOP headers, H.264 slice headers and sequence parameter sets).
#pragma once

#include <cstdint>

#include <mp/MP_ModuleInterface.h>

namespace mp {

// Frame types of VIDEO_CODEC_INFO.
constexpr uint16_t MP_FRAME_I = 0x1001;
constexpr uint16_t MP_FRAME_P = 0x1003;
constexpr uint16_t MP_FRAME_B = 0x1008;

struct VIDEO_CODEC_INFO {
    uint16_t nWidth;
    uint16_t nHeight;
    uint16_t nFrameType;    // MP_FRAME_*
    uint16_t nFieldCoding;  // 1: field-coded (interlaced) pictures
};
static_assert(sizeof(VIDEO_CODEC_INFO) == 8);

struct SPS_PARAM {
    int32_t nWidth;
    int32_t nHeight;
    int32_t nFieldCoding;
};

struct VOL_PARAM {
    int32_t nWidth;
    int32_t nHeight;
    int32_t nLowDelay;
    int32_t nTimeBits;  // of vop_time_increment
};

// A big-endian bit reader over [start, end). Bits past the end read as 0 and
// mark the reader as overrun; no byte past the end is ever touched.
struct _BITSTREAM {
    const uint8_t* pCur;
    uint32_t nBitPos;  // 0..7 within *pCur
    const uint8_t* pStart;
    uint32_t nBitLength;
    const uint8_t* pEnd;
    bool bOverrun;
};

void BitstreamInit(_BITSTREAM* bs, const uint8_t* data, uint32_t length);
// The next n bits (n up to 32), most significant first.
uint32_t BitstreamGetBits(_BITSTREAM* bs, uint32_t n);
uint32_t XX_read_n_bits(_BITSTREAM* bs, uint32_t n);
// Exp-Golomb codes ue(v) and se(v) (ITU-T H.264 9.1); a code longer than 32
// bits marks the reader as overrun.
uint32_t XX_read_ue_golomb(_BITSTREAM* bs);
int32_t XX_read_se_golomb(_BITSTREAM* bs);
// Bits needed to write `value` (0 for 0).
uint32_t log2bin(uint32_t value);

// Whether an H.264 sequence parameter set of this profile_idc carries the
// chroma format, bit depths and scaling matrices.
bool HasChromaInfo(uint32_t profile);
// Reads past one scaling_list() of ITU-T H.264 7.3.2.1.1.1.
void SkipScalingList(_BITSTREAM* bs, uint32_t size);

// The fields of an H.264 sequence parameter set from profile_idc to
// mb_adaptive_frame_field_flag (ITU-T H.264 7.3.2.1.1) that the player reads.
struct H264_SPS_HEAD {
    uint32_t nProfile;
    uint32_t nId;
    uint32_t nChromaFormat;  // 1 where the profile does not code it
    uint32_t nBitDepthLuma;  // bit_depth_luma_minus8
    uint32_t nBitDepthChroma;
    bool bBypass;  // qpprime_y_zero_transform_bypass_flag
    bool bSeparatePlanes;
    uint32_t nLog2MaxFrameNum;
    uint32_t nPocType;
    uint32_t nPocCycle;  // num_ref_frames_in_pic_order_cnt_cycle
    uint32_t nNumRefFrames;
    uint32_t nWidthMbs;
    uint32_t nHeightMapUnits;
    bool bFrameMbsOnly;
    bool bMbaff;
};
// Reads them from a reader at the set's first payload bit (behind its NAL
// header byte), leaving it behind them; false when the reader overran or
// the order count cycle is longer than 255.
bool ReadH264SpsHead(_BITSTREAM* bs, H264_SPS_HEAD* head);

// The payload of a NAL unit from `p` up to the next start code (or `end`)
// without its emulation-prevention bytes, into at most `cap` bytes; the
// bytes written.
uint32_t ToRbsp(const uint8_t* p, const uint8_t* end, uint8_t* out, uint32_t cap);

// Where the next three-byte start code (00 00 01) at or after `from` begins,
// or `length` where none lies wholly within the extent.
size_t NextStartCode(const uint8_t* data, size_t length, size_t from);

// `data` points at the start code in front of the SPS NAL unit. 1 on success.
int interpret_h264_sps(SPS_PARAM* param, const uint8_t* data, uint32_t length);
// `data` points at the VOL start code. 1 when the size is 32 to 2048 both ways.
int interpret_mpeg4_vol(VOL_PARAM* param, const uint8_t* data, uint32_t length);
// slice_type of the slice NAL unit behind the start code at `data`, or -1.
int get_h264_slice_type(const uint8_t* data, uint32_t length);

// Whether an H.264 frame (from its first start code) carries a recovery
// point SEI message ahead of its first slice: where a stream without
// periodic I pictures (intra refresh) can be joined and is whole again.
bool HasRecoveryPoint(const uint8_t* frame, uint32_t length);

// 0 with `info` filled as far as the frame tells; MP_E_PARA for no data, a
// short or malformed frame or a parameter set that does not parse;
// MP_E_SUPPORT when no frame type can be found or for another codec than 1,
// 3, 4 and 0x100.
[[nodiscard]] MP_RESULT GetVideoCodecInfo(uint32_t codec, const uint8_t* frame, uint32_t length,
                                          VIDEO_CODEC_INFO* info);

}  // namespace mp
