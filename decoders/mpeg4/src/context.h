// The decoder instance and the records its stages share.
#pragma once

#include <cstdint>

#include <mp4dec/MP4Decoder.h>

namespace mp4dec {

// The result of an internal step: kOk or an MP4DEC_ERR_ code. The stages
// return it; the MP4DEC_ functions hand its code out or turn it into 0.
class [[nodiscard]] Status {
public:
    constexpr Status(uint32_t code) noexcept : m_code(code) {}  // NOLINT: implicit on purpose

    constexpr uint32_t code() const noexcept { return m_code; }
    constexpr bool ok() const noexcept { return m_code == MP4DEC_OK; }
    friend constexpr bool operator==(Status a, Status b) noexcept { return a.m_code == b.m_code; }

private:
    uint32_t m_code;
};

// The codes inside the library (the public calls turn failures into 0).
constexpr Status kOk = MP4DEC_OK;
constexpr Status kErrUnsupported = MP4DEC_ERR_UNSUPPORTED;
constexpr Status kErrStream = MP4DEC_ERR_STREAM;
constexpr Status kErrVopData = MP4DEC_ERR_VOP_DATA;
// A B-VOP decoded before its past reference: not decoded and not shown.
constexpr Status kErrNoPastReference = 0x80000008u;
// A B-VOP whose time does not lie between its two references' times: a
// reference of its own was lost on the way (or came twice), and the
// pictures it would predict from are others. Not decoded and not shown.
constexpr Status kErrLostReference = 0x80000009u;

// VOP coding types.
constexpr uint32_t kVopI = 0;
constexpr uint32_t kVopP = 1;
constexpr uint32_t kVopB = 2;
constexpr uint32_t kVopS = 3;

// Macroblock modes.
constexpr uint32_t kModeInter = 0;
constexpr uint32_t kModeInterQ = 1;
constexpr uint32_t kModeInter4V = 2;
constexpr uint32_t kModeIntra = 3;
constexpr uint32_t kModeIntraQ = 4;
constexpr uint32_t kModeStuffing = 7;
constexpr uint32_t kModeNotCoded = 16;

// Border widths of the pictures.
constexpr int kEdgeY = 16;
constexpr int kEdgeUV = 8;

struct Picture {
    uint8_t* y;  // pixel (0,0) of each plane
    uint8_t* u;
    uint8_t* v;
};

struct MbInfo {
    uint32_t mode;
    int32_t quant;
    uint32_t cbp;  // bit 5 Y0 .. bit 0 Cr
    uint32_t field_dct;
};
static_assert(sizeof(MbInfo) == 16, "one macroblock record is 16 bytes");

struct Vector {
    int16_t x;
    int16_t y;
};

// Four vectors per macroblock (blocks Y0..Y3).
struct MbVectors {
    Vector mv[4];
};
static_assert(sizeof(MbVectors) == 16, "four vectors per macroblock");

// The field motion of a field-predicted macroblock of a P-VOP (kept with
// the reference for direct-mode B macroblocks): one vector per field of the
// macroblock (vertical in field lines) and the reference field each reads.
struct FieldRecord {
    Vector mv[2];
    uint8_t ref[2];
    uint8_t field;  // 1: field-predicted
    uint8_t unused;
};
static_assert(sizeof(FieldRecord) == 12, "one field record is 12 bytes");

// The bit reader. The unit is the caller's payload, bounded by its length:
// loads never touch a byte before it or past its end, and bits past the end
// read as zero. The position is kept as a byte offset into the unit.
struct Bitstream {
    const uint8_t* unit_start = nullptr;
    uint32_t unit_len = 0;
    uint32_t byte_pos = 0;  // offset of the current byte from unit_start
    uint32_t bit_pos = 0;   // bits already consumed in that byte, 0..7
};

// Intra dequantiser of a macroblock: six blocks, quantiser, the luma and
// chroma DC scalers, the matrices (intra then inter, raster order).
using DequantIntraFn = void (*)(int16_t* blocks, int q, const int* dc_scalers,
                                const int16_t* matrices);

// AC/DC prediction store: six blocks of 16 values per macroblock.
struct AcdcSlot {
    int16_t v[16];
};
struct AcdcMb {
    AcdcSlot block[6];
};
static_assert(sizeof(AcdcMb) == 192, "96 values per macroblock");

struct Context {
    int64_t vop_time = 0;
    int64_t time_base = 0;
    int64_t last_time_base = 0;
    int64_t last_ref_time = 0;
    int32_t trd = 0;
    int32_t trb = 0;
    int32_t time_resolution = 1;
    uint32_t time_bits = 0;

    Bitstream bs;

    int16_t* blocks = nullptr;  // 6 x 64 coefficients, Y0 Y1 Y2 Y3 Cb Cr
    MbVectors* mvs = nullptr;
    MbVectors* ref_mvs = nullptr;
    FieldRecord* fields = nullptr;
    FieldRecord* ref_fields = nullptr;
    // Field direct mode: top_field_first of the VOP, and the ticks of one
    // frame period (the shortest distance seen between VOPs, see
    // bitstream.cpp), with the time of the last VOP header read.
    uint32_t top_field_first = 0;
    int64_t frame_ticks = 0;
    int64_t prev_vop_time = 0;
    uint32_t have_vop_time = 0;

    int32_t quant = 2;
    uint32_t quant_bits = 5;
    uint32_t rounding = 0;
    uint32_t fcode_forward = 0;
    uint32_t fcode_backward = 0;
    int32_t intra_dc_threshold = 32;
    uint32_t alternate_vertical_scan = 0;
    int16_t* matrices = nullptr;  // 128 weights: intra, then inter
    uint32_t quant_type = 0;      // 1: MPEG quantisation
    uint32_t quarter_sample = 0;
    uint32_t interlaced = 0;
    // 1: field-predicted macroblocks use their first field vector as a
    // frame vector (for streams made for decoders that do so).
    uint32_t field_mc_frame_vector = 0;
    uint32_t data_partitioned = 0;
    // 1 after a layer header the decoder refuses, until one it accepts:
    // every VOP is refused meanwhile.
    uint32_t layer_refused = 0;
    uint32_t coding_type = 0;
    int32_t b_decode_num = 2;
    // I- and P-VOPs decoded since create, counted up to 2: B-VOPs need two.
    uint32_t references = 0;
    uint32_t postproc_flags = 0;

    uint8_t* wm_buffer = nullptr;
    uint32_t wm_target = 0;
    uint32_t wm_count = 0;
    uint32_t wm_bitpos = 0;
    uint8_t wm_byte = 0;
    uint32_t watermark_enable = 0;

    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t edged_width = 0;
    uint32_t edged_height = 0;
    uint32_t display_width = 0;
    uint32_t display_height = 0;
    uint32_t mb_width = 0;
    uint32_t mb_height = 0;

    Picture cur{};
    // The caller's planes while the rows of cur go out as they are finished
    // (no post-filter, progressive; null otherwise): the macroblock rows
    // before out_rows are there, and out_next is the macroblock position
    // that finishes the next one.
    const DEC_YUV_PICTURE* row_out = nullptr;
    uint32_t out_rows = 0;
    uint32_t out_next = 0;
    Picture ref_new{};
    Picture ref_old{};
    Picture pp_pic{};

    MbInfo* mb_info = nullptr;
    MbInfo* ref_mb_info = nullptr;
    AcdcMb* acdc_row = nullptr;
    AcdcMb* acdc_prev_row = nullptr;

    uint8_t* alloc_base = nullptr;
    uintptr_t alloc_limit = 0;
    uintptr_t alloc_used = 0;
};

}  // namespace mp4dec
