// The AVC_ interface: memory sizing, creation in the caller's block, the
// access-unit loop and the stand-alone SPS interpretation. Every exported
// function is a noexcept barrier; the decoder throws nothing itself.
#include <cstring>
#include <new>

#include <avcdec/AVCDecoder.h>
#include "bitstream.h"
#include "image.h"
#include "intrapred.h"
#include "kernels.h"
#include "macroblock.h"
#include "mbuffer.h"
#include "motion.h"
#include "paramset.h"
#include "slice.h"
#include "status.h"
#include "tables.h"

namespace avcdec {

namespace {

constexpr uint64_t kSpareBytes = 1024;

Context* FromHandle(void* handle) {
    return static_cast<Context*>(handle);
}

// The door of the AVC_ functions: the body's status as the call's result;
// an exception fails the call with AVC_ERR_BAD_DATA.
template <typename Body>
AVC_STATUS Barrier(Body&& body) noexcept {
    try {
        const Status s = body();
        return s.code();
    } catch (...) {
        return AVC_ERR_BAD_DATA;
    }
}

// Length of the NAL unit found first in data[0, length), counted from its
// start code, with the start code's offset and the unit's type; 0 when no
// start code is found.
int32_t AVCDEC264_get_one_nalu(const uint8_t* data, int32_t length, int32_t* offset,
                               int32_t* type) {
    int32_t i = 0;
    bool found = false;
    for (; i <= length - 5; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 &&
            (data[i + 2] == 1 || (data[i + 2] == 0 && data[i + 3] == 1))) {
            found = true;
            break;
        }
    }
    if (!found) {
        return 0;
    }
    *offset = i;
    const int32_t header = data[i + 2] == 1 ? i + 3 : i + 4;
    *type = data[header] & 0x1F;
    for (int32_t j = i + 1; j <= length - 5; ++j) {
        if (data[j + 1] == 0 && data[j + 2] == 0 && data[j + 3] == 1) {
            const int32_t next = data[j] == 0 ? j : j + 1;
            if (next > header) {
                return next - i;
            }
        }
    }
    return length - i;
}

// Bits of a NAL unit of `bytes` bytes up to its rbsp_stop_one_bit.
uint32_t PayloadBits(const uint8_t* nal, int32_t bytes) {
    int32_t last = bytes - 1;
    uint32_t trailing = 0;
    while (last >= 0 && nal[last] == 0) {
        trailing += 8;
        --last;
    }
    if (last < 0) {
        return 0;
    }
    trailing += static_cast<uint32_t>(__builtin_ctz(nal[last])) + 1;
    return static_cast<uint32_t>(bytes) * 8 - trailing;
}

// payloadType of a recovery point SEI message.
constexpr uint32_t kSeiRecoveryPoint = 6;

// sei_rbsp(): the recovery_frame_cnt of a recovery point message, kept for
// the picture that follows.
void ReadRecoveryPoint(Context* ctx) {
    Bitstream* b = &ctx->bs;
    while (b->pos + 16 <= b->bit_length) {
        uint32_t type = 0;
        uint32_t size = 0;
        uint32_t byte;
        while ((byte = AVCDEC264_read_n_bits(b, 8)) == 0xFF && b->pos < b->bit_length) {
            type += 255;
        }
        type += byte;
        while ((byte = AVCDEC264_read_n_bits(b, 8)) == 0xFF && b->pos < b->bit_length) {
            size += 255;
        }
        size += byte;
        const uint32_t next = b->pos + 8 * size;
        if (type == kSeiRecoveryPoint) {
            const uint32_t cnt = AVCDEC264_read_ue_golomb(b);
            if (cnt < 65536) {
                ctx->sei_recovery_cnt = static_cast<int32_t>(cnt);
            }
            return;
        }
        if (next > b->bit_length || next < b->pos) {
            return;
        }
        b->pos = next;
    }
}

// A picture whose slice failed is released; the first field of a pair
// keeps its marking when its second field fails.
void ReleaseFailed(Context* ctx) {
    Picture* p = ctx->current;
    AVCDEC264_unref_pic(p, ctx->second_field ? p->ref_fields : 0, false);
}

Status AVC_decode_nalus(Context* ctx, uint8_t* au, int32_t len, AVC_DEC_IO* io) {
    io->pPicInfo[0] = 0;
    io->pPicInfo[1] = 0;
    ctx->second_field_pending = 0;
    ctx->pair_open = 0;
    ctx->second_field = 0;
    ctx->top_seen = ctx->bottom_seen = 0;
    bool nal_failed = false;
    bool completed = false;
    bool opened = false;  // a picture was opened by this call
    bool closed = false;  // its last macroblock was decoded and it is marked
    int32_t pos = 0;
    while (pos < len) {
        int32_t off = 0;
        int32_t type = 0;
        const int32_t n = AVCDEC264_get_one_nalu(au + pos, len - pos, &off, &type);
        if (n == 0) {
            break;
        }
        uint8_t* nal = au + pos + off;
        pos += off + n;
        const int32_t start = nal[2] == 1 ? 3 : 4;
        if (n <= start) {
            continue;
        }
        const int removed = AVCDEC264_ebsp_to_rbsp(nal, n);
        Bitstream* b = &ctx->bs;
        b->data = nal;
        b->end = au + len;
        b->pos = static_cast<uint32_t>(start * 8 + 8);
        b->bit_length = PayloadBits(nal, n - removed);
        ctx->nal_ref_idc = static_cast<uint8_t>((nal[start] >> 5) & 3);
        ctx->idr = 0;
        switch (type) {
            case kNalIdrSlice:
                ctx->idr = 1;
                [[fallthrough]];
            case kNalSlice: {
                if (AVCDEC264_is_redundant_slice(ctx)) {
                    break;
                }
                const bool first_mb_zero = AVCDEC264_show_n_bits(b, 1) == 1;
                if (first_mb_zero) {
                    // The field of the other parity and the same frame_num
                    // after a first field of this call completes its frame.
                    SliceState peek{};
                    const bool second = ctx->pair_open && closed &&
                                        AVCDEC264_peek_slice(ctx, &peek) && peek.field_pic &&
                                        peek.bottom != ctx->pair_bottom &&
                                        peek.frame_num == ctx->pair_frame_num;
                    ctx->pair_open = 0;
                    ctx->second_field = second ? 1 : 0;
                    ctx->second_field_pending = 0;
                    if (second) {
                        ctx->current->nal_ref_idc |= ctx->nal_ref_idc;
                        closed = false;
                    } else {
                        Picture* pic = AVCDEC264_get_refpic(ctx);
                        if (pic == nullptr) {
                            return AVC_ERR_NO_BUFFER;
                        }
                        ctx->current = pic;
                        pic->nal_ref_idc = ctx->nal_ref_idc;
                        opened = true;
                        closed = false;
                    }
                }
                if (ctx->current == nullptr) {
                    return AVC_ERR_NO_BUFFER;
                }
                if (!opened || closed) {
                    // Would decode into the picture of an earlier call, or
                    // into a complete picture that is already a reference
                    // (and would predict from itself).
                    nal_failed = true;
                    break;
                }
                if (!AVCDEC264_read_slice_header(ctx)) {
                    ReleaseFailed(ctx);
                    nal_failed = true;
                    break;
                }
                if (ctx->slice.type == kSliceB) {
                    if (ctx->slice.first_mb == 0) {
                        ctx->b_field_count += ctx->field_pic ? 1 : 2;
                    }
                } else {
                    ctx->b_field_count = 0;
                }
                AVCDEC264_init_slice(ctx);
                const SliceEnd r = AVCDEC264_decode_one_slice(ctx);
                if (r == SliceEnd::kPictureComplete) {
                    if (!AVCDEC264_update_refpic(ctx)) {
                        nal_failed = true;
                    }
                    completed = true;
                    closed = true;
                    if (ctx->field_pic && !ctx->second_field) {
                        ctx->pair_open = 1;
                        ctx->pair_bottom = ctx->bottom;
                        ctx->pair_frame_num = ctx->slice.frame_num;
                        ctx->second_field_pending = 1;
                    }
                } else if (r == SliceEnd::kBroken) {
                    ReleaseFailed(ctx);
                    nal_failed = true;
                    completed = false;
                } else {
                    completed = false;
                }
                break;
            }
            case kNalSei:
                ReadRecoveryPoint(ctx);
                break;
            case kNalSps:
                if (!AVCDEC264_update_handle_sps(ctx)) {
                    nal_failed = true;
                }
                break;
            case kNalPps:
                if (!AVCDEC264_update_handle_pps(ctx)) {
                    nal_failed = true;
                }
                break;
            default:
                break;
        }
    }
    const int32_t expected =
        ctx->field_pic ? ctx->mb_cols * (ctx->mb_rows / 2) * (ctx->top_seen + ctx->bottom_seen)
                       : ctx->mb_cols * ctx->mb_rows;
    Picture* cur = ctx->current;
    if (ctx->mbs_decoded != expected || expected == 0 || !completed || cur == nullptr) {
        // An incomplete picture is not kept: its slot would stay busy for good.
        if (opened && cur != nullptr && cur->ref_fields == 0) {
            AVCDEC264_unref_pic(cur, 0, false);
        }
        return AVC_ERR_INCOMPLETE;
    }
    const int32_t poc = cur->poc;  // a released slot forgets it
    if (ctx->b_field_count != 0 || cur->nal_ref_idc == 0) {
        for (int i = 0; i < ctx->max_ref + 2; ++i) {
            Picture& p = ctx->pictures[i];
            if (p.structure != 0 && p.nal_ref_idc == 0) {
                AVCDEC264_unref_pic(&p, 0, false);
            }
        }
    }
    if (!cur->recovered || (ctx->leading_gate && poc < ctx->leading_poc)) {
        // Joined mid-way: predicted from references that were never
        // decoded, or shown before the picture where the stream recovers;
        // nothing is handed out before the recovery in display order. The
        // picture is decoded all the same, and kept where it is a reference.
        io->pPicInfo[1] = 3;
        return AVC_ERR_INCOMPLETE;
    }
    if (ctx->join_open) {
        ctx->join_open = 0;
        ctx->leading_gate = 1;
        ctx->leading_poc = poc;
    }
    ctx->frame_recovered = 1;
    ctx->output_origin = cur->luma + kPadY * ctx->stride + kPadX;
    if (ctx->field_pic) {
        io->pPicInfo[1] = !ctx->top_seen ? 1 : (!ctx->bottom_seen ? 2 : 0);
    }
    AVCDEC264_get_display_frame(ctx, io);
    return nal_failed ? AVC_ERR_INCOMPLETE : AVC_OK;
}

}  // namespace

}  // namespace avcdec

using namespace avcdec;

extern "C" {

AVC_STATUS AVC_GetDecoderMemSize(AVC_DEC_PARAM* param) noexcept {
    return Barrier([&]() -> Status {
        if (param == nullptr || param->pMaxRef == nullptr) {
            return AVC_ERR_NULL_POINTER;
        }
        if (*param->pMaxRef > 16) {
            return AVC_ERR_REF_COUNT;
        }
        Geometry g{};
        if (!AVCDEC264_make_geometry(param, &g)) {
            return AVC_ERR_BAD_DATA;
        }
        // The dry run counts from a context at offset 0; the spare bytes cover
        // the alignment of the context in the caller's block.
        uint8_t scratch = 0;
        Allocator a{&scratch, kDryRunLimit, sizeof(Context)};
        if (!AVCDEC264_init_decoder_buffers(g, &a, nullptr)) {
            return AVC_ERR_BAD_DATA;
        }
        param->nMemLen = static_cast<uint32_t>(a.used + kSpareBytes);
        return AVC_OK;
    });
}

AVC_STATUS AVC_CreateDecoder(AVC_DEC_PARAM* param, void** handle) noexcept {
    return Barrier([&]() -> Status {
        if (param == nullptr || handle == nullptr || param->pMaxRef == nullptr) {
            return AVC_ERR_NULL_POINTER;
        }
        AVCDEC264_init_simd_funcs();
        *handle = nullptr;
        if (param->pMemBlock == nullptr) {
            return AVC_ERR_NULL_POINTER;
        }
        if (*param->pMaxRef > 16) {
            return AVC_ERR_REF_COUNT;
        }
        Geometry g{};
        if (!AVCDEC264_make_geometry(param, &g)) {
            return AVC_ERR_BAD_DATA;
        }
        uint8_t* base = param->pMemBlock;
        const uint64_t len = param->nMemLen;
        const uint64_t offset = (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
        // The context itself must fit before anything is written.
        if (offset + sizeof(Context) >= len) {
            return AVC_ERR_BAD_DATA;
        }
        AVCDEC264_advise_large_pages(base, len);
        std::memset(base, 0, len);
        Context* ctx = new (base + offset) Context();
        ctx->base = base;
        ctx->mem_len = len;
        AVCDEC264_init_decoder_param(ctx, param, g);
        Allocator a{base, len, offset + sizeof(Context)};
        if (!AVCDEC264_init_decoder_buffers(g, &a, ctx)) {
            return AVC_ERR_BAD_DATA;
        }
        ctx->used = a.used;
        AVCDEC264_init_intrapred_func(ctx);
        AVCDEC264_init_read_mv_func(ctx);
        AVCDEC264_init_mc_func(ctx);
        for (int i = 0; i < 3; ++i) {
            ctx->dequant[i] = AVCDEC264_DEQUANT4x4_SHIFT_TBL[0].data();
        }
        for (auto& list : ctx->ref_list) {
            for (Picture& entry : list) {
                entry = ctx->pictures[0];
            }
        }
        *handle = ctx;
        return AVC_OK;
    });
}

AVC_STATUS AVC_DecodeOneFrame(void* handle, AVC_DEC_IO* io) noexcept {
    return Barrier([&]() -> Status {
        if (handle == nullptr || io == nullptr || io->pPicInfo == nullptr) {
            return AVC_ERR_NULL_POINTER;
        }
        if (io->pStream == nullptr) {
            return AVC_ERR_BAD_DATA;
        }
        for (const uint8_t* plane : {io->pY, io->pCb, io->pCr}) {
            if (plane == nullptr || reinterpret_cast<uintptr_t>(plane) % 16 != 0) {
                return AVC_ERR_BAD_DATA;
            }
        }
        Context* ctx = FromHandle(handle);
        std::memset(ctx->wm_chroma, 0, 4);
        std::memset(ctx->wm_record, 0, 4);
        ctx->wm_chroma_count = 0;
        ctx->mbs_decoded = 0;
        return AVC_decode_nalus(ctx, io->pStream, io->nStreamLen < 0 ? 0 : io->nStreamLen, io);
    });
}

AVC_STATUS AVC_InterpretSPS(uint8_t* data, int32_t len, AVC_SPS_INFO* info) noexcept {
    return Barrier([&]() -> Status {
        if (info == nullptr || info->pDetail == nullptr) {
            return AVC_ERR_NULL_POINTER;
        }
        if (data == nullptr) {
            return AVC_ERR_BAD_DATA;
        }
        info->nWidth = 0;
        info->nHeight = 0;
        std::memset(info->pDetail, 0, sizeof(AVC_SPS_DETAIL));
        const int32_t n = len < 0 ? 0 : len;
        const int removed = AVCDEC264_ebsp_to_rbsp(data, n);
        Bitstream b{};
        const uint8_t* payload = n > 0 ? data + 1 : data;
        AVCDEC264_init_bitstream(&b, payload, data + (n - removed > 0 ? n - removed : 0));
        b.bit_length = PayloadBits(payload, n - removed - 1 > 0 ? n - removed - 1 : 0);
        return AVCDEC264_interpret_sps(&b, info);
    });
}

AVC_STATUS AVC_SetDecWatermark(void* handle, int32_t on) noexcept {
    if (handle == nullptr) {
        return AVC_ERR_NULL_POINTER;
    }
    FromHandle(handle)->watermark_on = on != 0;
    return AVC_OK;
}

int32_t AVC_GetDecoderWatermark(void* handle, uint8_t** out) noexcept {
    if (handle == nullptr || out == nullptr) {
        return static_cast<int32_t>(AVC_ERR_NULL_POINTER);
    }
    const Context* ctx = FromHandle(handle);
    if (!ctx->watermark_on) {
        return 0;
    }
    const uint8_t* r = ctx->wm_record;
    if (std::memcmp(r, "XWMI", 4) == 0 || std::memcmp(r, "UWMI", 4) == 0) {
        *out = ctx->wm_record;
        const int32_t body = r[4] | r[5] << 8;
        const int32_t capacity = (ctx->h16 / 16 - 1) * (ctx->w16 / 16 - 1);
        return body + 6 <= capacity ? body + 6 : 0;
    }
    *out = ctx->wm_chroma;
    return ctx->wm_chroma_count;
}

}  // extern "C"
