// The decoder context and the records every stage of the decoder shares. The
// context sits at the first 64-byte boundary of the caller's block; every
// other buffer is carved from the block behind it (mbuffer.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include <xz264/XZ264Decoder.h>

namespace xz264 {

// Picture types as the context keeps them.
constexpr int kPictureP = 0;
constexpr int kPictureB = 1;
constexpr int kPictureI = 2;

// Unit header types.
constexpr uint16_t kUnitI = 0x1003;
constexpr uint16_t kUnitP = 0x1004;
constexpr uint16_t kUnitB = 0x1005;

// Unit header flags.
constexpr uint32_t kFlagSixTap = 0x01;
constexpr uint32_t kFlagBicubic = 0x02;
constexpr uint32_t kFlagWideQp = 0x04;
constexpr uint32_t kFlag8x8 = 0x08;
constexpr uint32_t kFlagNewSyntax = 0x10;
constexpr uint32_t kFlagFields = 0x20;
constexpr uint32_t kFlagEFrame = 0x40;
constexpr uint32_t kFlagNoBottom = 0x80;

constexpr int kGeneration20 = 20;
constexpr int kGeneration90 = 90;

// Bytes the memory rule counts for the context.
constexpr uint32_t kContextBytes = 576;
// Limit of the memory-size dry run.
constexpr uint32_t kDryRunLimit = 0x40000000;
// Bytes that are read beyond the last coded bit of a payload.
constexpr uint32_t kReadAhead = 4;
// Luma and chroma borders of the reference planes.
constexpr int kBorder = 32;
constexpr int kBorderC = 16;
constexpr int kVlcBufferBytes = 9216;

// Frame unit header (20 bytes, little-endian).
struct UnitHeader {
    uint16_t type;
    uint16_t version;
    int32_t second_field;
    uint32_t flags;
    int8_t qp;
    int8_t lf_mode;
    int8_t alpha;
    int8_t beta;
    uint32_t payload;
};
static_assert(sizeof(UnitHeader) == 20 && offsetof(UnitHeader, flags) == 8 &&
                  offsetof(UnitHeader, qp) == 12 && offsetof(UnitHeader, payload) == 16,
              "the unit header keeps its stated layout");

// Per-macroblock type and luma coded-block mask.
struct H264_MB_INFO {
    uint16_t type;
    uint16_t cbp_blk;
};

// Motion vector: quarter luma samples, horizontal first.
struct Mv {
    int16_t x;
    int16_t y;
};
static_assert(sizeof(Mv) == 4, "one motion cell is 4 bytes");

// Bordered reference pictures with the motion data of the last P picture.
struct H264_REF_SET {
    uint8_t* older_y;
    uint8_t* older_u;
    uint8_t* older_v;
    uint8_t* newer_y;
    uint8_t* newer_u;
    uint8_t* newer_v;
    Mv* motion;
    int8_t* ref;
    uint8_t* past;
    int16_t* noise;
};

// Bit reader over one slice: most significant bit first, four bytes fetched
// at the byte pointer for every read.
struct BitReader {
    const uint8_t* cur;
    int32_t bit;     // 0 to 7
    int32_t broken;  // an Exp-Golomb code did not fit the window
    uint32_t length;
    const uint8_t* start;
    const uint8_t* end;
};

// Two-level VLC table record: entries of (symbol or sub-table offset, length
// or minus the sub-table's bits).
struct VlcRecord {
    int16_t bits;
    int16_t size;
    int16_t allocated;
    int16_t offset;  // first entry in the VLC buffer
};

using VlcEntry = int16_t[2];

// Per-picture function choices, kept as small codes.
enum class Deblocker : uint8_t { kJm20, kJm61e };
enum class LumaKernel : uint8_t { kTwoTap, kSixTap, kBicubic };

struct H264_DEC_CONTEXT {
    int32_t qp;
    int32_t picture_type;
    int32_t width;   // W, multiple of 16
    int32_t height;  // Hc: a field's coded height when interlaced (its lines rounded up to 16)
    int32_t display_width;
    int32_t display_height;
    int32_t mb_row;
    int32_t mb_col;
    int32_t pix_row;
    int32_t pix_col;
    int32_t cbp;
    int32_t pred_dir;
    int32_t skip_run;
    int32_t chroma_voffset;
    int32_t lf_mode;
    int32_t lf_alpha;
    int32_t lf_beta;
    uint32_t flags;
    int32_t ref_distance;
    int32_t b_count;
    int32_t poc;
    int32_t last_ref_poc;
    int32_t direct_scale;
    int32_t b_decode_num;
    int32_t qp_max;
    int32_t qp_min;
    // Settings and latches.
    int16_t generation;  // 20 or 90
    int8_t slice_header_latch;
    int8_t interlaced;
    int8_t parity;  // 0 frame or top field, 1 bottom field
    int8_t bottom_skipped;
    int8_t eframe_mode;
    int8_t eframe_phase;
    int8_t deblock_b;
    int8_t denoise;
    int8_t filter_tables;  // 1: thresholds of the 0 to 51 scale
    int8_t watermark;
    int8_t error;        // a slice or slice header failed; cleared by a key group
    int8_t i16_mode;     // intra 16x16 prediction of the current macroblock
    int8_t chroma_mode;  // chroma intra prediction of the current macroblock
    const int16_t* luma_dequant;
    const int16_t* chroma_dequant;
    uint32_t watermark_count;
    uint8_t* watermark_buf;
    BitReader bs;
    H264_MB_INFO* mb_info;
    H264_MB_INFO* mb_cur;
    int8_t* nz_above;
    int8_t* nz_cur;
    int32_t nz_col;  // 24 x macroblock column
    uint32_t alloc_used;
    uint32_t alloc_limit;
    uint8_t* alloc_base;
    int8_t* intra_modes;
    int8_t* ref_fwd;
    int8_t* ref_bwd;
    Mv* mv_direct_fwd;
    Mv* mv_direct_bwd;
    Mv* mv_fwd;
    Mv* mv_bwd;
    uint8_t* out_y;
    uint8_t* out_u;
    uint8_t* out_v;
    H264_REF_SET refs[2];
    H264_REF_SET* ref;
    uint8_t* internal_y;
    uint8_t* internal_u;
    uint8_t* internal_v;
    VlcEntry* vlc_buf;
    VlcRecord coeff_token[4];
    uint8_t* total_zeros;  // the fifteen lookup tables, one behind the other
    Deblocker deblocker;
    LumaKernel luma_kernel;
    // A cropped I or P picture is decoded straight into the bordered
    // reference it becomes (its rows of the reference's stride); the
    // internal picture is then not written, and the newer reference holds
    // what it would hold until a picture decoded into it (a B picture, a
    // field) takes it back.
    int8_t into_reference;
    int8_t internal_in_newer;
    // The remaining per-picture choices follow the generation.
};

using Context = H264_DEC_CONTEXT;

static_assert(sizeof(Context) <= kContextBytes, "the memory rule counts 576 bytes for the context");

// What internal functions return: 1 for success, 0 for a refusal. The
// H264_ functions turn it into their own results.
class [[nodiscard]] Result {
public:
    constexpr Result(int code) noexcept : m_code(code) {}  // NOLINT: implicit on purpose

    constexpr explicit operator bool() const noexcept { return m_code != 0; }
    constexpr int code() const noexcept { return m_code; }
    friend constexpr bool operator==(Result a, Result b) noexcept { return a.m_code == b.m_code; }

private:
    int m_code;
};

inline int32_t MbCols(const Context* c) {
    return c->width / 16;
}
inline int32_t MbRows(const Context* c) {
    return c->height / 16;
}
inline int32_t MbCount(const Context* c) {
    return MbCols(c) * MbRows(c);
}
// Row strides of the bordered reference planes.
inline int32_t RefStride(const Context* c) {
    return c->width + 2 * kBorder;
}
inline int32_t RefStrideC(const Context* c) {
    return c->width / 2 + 2 * kBorderC;
}
// Luma row stride of the picture in decoding; its chroma rows take half.
inline int32_t OutStride(const Context* c) {
    return c->into_reference != 0 ? RefStride(c) : c->width;
}

}  // namespace xz264
