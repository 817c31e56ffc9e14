// The H264_ interface: memory sizing, creation in the caller's block, the
// frame-group loop and the watermark. Every exported function is a noexcept
// barrier; the decoder throws nothing itself.
#include <cstdio>
#include <cstring>

#include "kernels.h"
#include "stages.h"

namespace xz264 {

namespace {

// Margin on top of the measured total. Creation moves the context up to a 64-byte boundary and may
// lose up to 63 bytes of the block that way, and this reserve covers that loss.
constexpr uint32_t kSpareBytes = 1024;

// Runs the body and turns whatever it throws into the failure value, since an exception leaving a
// noexcept function would end the process. Callers name T explicitly so that the failure value and
// the lambda's result agree.
template <typename T, typename Body>
T Barrier(T failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

// A null handle is only reported here and comes back as null, so each caller must still test the
// result before using it.
Context* FromHandle(void* handle) {
    if (handle == nullptr) {
        std::printf("\nERROR! video decoder has not be initialized!");
    }
    return static_cast<Context*>(handle);
}

// The sizes of a decoder for the record; false for sizes the decoder refuses.
bool SetSizes(Context* ctx, const H264_DEC_PARAM* p) {
    // Refusal comes before the first write, so a refused record leaves the context's sizes as they
    // were.
    if (p->nWidth <= 0 || p->nHeight <= 0 || p->nWidth > 16384 || p->nHeight > 16384) {
        return false;
    }
    ctx->display_width = p->nWidth;
    ctx->display_height = p->nHeight;
    ctx->interlaced = p->nInterlaced != 0 ? 1 : 0;
    ctx->width = (p->nWidth + 15) & ~15;
    // A field of an interlaced picture is coded in whole macroblock rows of
    // its own: the 360 lines of a field of 720 are 23 rows, the last half
    // cropped (half the frame rounded up first would give 22 rows and leave
    // 8 lines of each field undecoded).
    const int32_t lines = ctx->interlaced ? (p->nHeight + 1) / 2 : p->nHeight;
    // For interlaced video this is the height of one field, not of the frame: 1080 lines give 540
    // per field, rounded up to 544, while a progressive 1080 gives 1088.
    ctx->height = (lines + 15) & ~15;
    return true;
}

[[nodiscard]] int32_t GroupPictures(uint32_t code) {
    switch (code) {
        case H264_GROUP_KEY:
        case H264_GROUP_REF:
            return 0;
        case H264_GROUP_ONE_B:
            return 1;
        case H264_GROUP_TWO_B:
            return 2;
        default:
            return -1;
    }
}

bool Aligned(const uint8_t* p) {
    return p != nullptr && (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// The group loop; `length` bounds the units when non-zero.
int32_t DecodeGroup(Context* ctx, uint8_t* data, uint64_t length, bool bounded, uint32_t code,
                    const H264_YUV_PICTURE* slots) {
    const int32_t n = GroupPictures(code);
    if (n < 0) {
        std::printf("error! video group mode %x \xB2\xBB\xD6\xA7\xB3\xD6!\n", code);
        return 0;
    }
    if (code == H264_GROUP_KEY) {
        ctx->error = 0;
    }
    // Checks the slots of the whole group, even those that go unused when B pictures are dropped:
    // a two-B group needs three aligned slots whatever b_decode_num says. Null planes are turned
    // away here too.
    for (int32_t k = 0; k <= n; ++k) {
        if (!Aligned(slots[k].pY) || !Aligned(slots[k].pU) || !Aligned(slots[k].pV)) {
            return 0;
        }
    }
    // B pictures really decoded. With two in the group and b_decode_num 1, the reference goes to
    // slots[1], the first B to slots[0], the second B is never read, and the result is 2.
    const int32_t b = std::min(n, ctx->b_decode_num);
    ctx->watermark_count = 0;
    // Clearing the first byte spoils the tag, so H264_GetWatermark cannot report the mark of an
    // earlier group.
    ctx->watermark_buf[0] = 0;
    uint64_t pos = 0;
    // A unit must lie within the bounded data.
    const auto unit_fits = [&]() {
        // The flag decides, not the length: a bounded group of length 0 fails on its first unit.
        if (!bounded) {
            return true;
        }
        // The header must fit before it is read, and only then can its payload size be tested
        // against the end. The sums are 64-bit, so a huge payload value cannot wrap past the
        // check.
        if (length < pos + sizeof(UnitHeader)) {
            return false;
        }
        UnitHeader h;
        std::memcpy(&h, data + pos, sizeof h);
        return pos + sizeof h + h.payload <= length;
    };
    const auto unit_size = [&]() {
        UnitHeader h;
        std::memcpy(&h, data + pos, sizeof h);
        return sizeof h + static_cast<uint64_t>(h.payload);
    };
    // The reference picture comes first in the data but last in display order, hence slot b.
    if (!unit_fits() || !H264_DecodeOneFrame(ctx, data + pos, &slots[b])) {
        std::printf("Error! decode I/P frame failed!");
        return 0;
    }
    // Taken from the group type rather than from b: dropping B pictures does not bring the
    // references closer together, so a two-B group always gives 3.
    ctx->ref_distance = n + 1;
    pos += unit_size();
    for (int32_t j = 0; j < b; ++j) {
        if (!unit_fits() || !H264_DecodeOneFrame(ctx, data + pos, &slots[j])) {
            std::printf("Error! decode B frame failed!");
            return 0;
        }
        pos += unit_size();
    }
    // Runs after the last unit because the filter walks the slots in display order, which is not
    // the order of decoding.
    if (ctx->denoise) {
        H264_FilterMPlayTemporalDeNoise(ctx, slots, b + 1, code == H264_GROUP_KEY);
    }
    return b + 1;
}

// Lays out three packed pictures, each as Y, then V, then U. For 720x576, V starts at 414720, U at
// 518400 and the next picture at 622080. A null output gives null planes, which DecodeGroup
// refuses.
void SlotsAt(const Context* ctx, uint8_t* out, H264_YUV_PICTURE* slots) {
    const size_t w = static_cast<size_t>(ctx->display_width);
    const size_t h = static_cast<size_t>(ctx->display_height);
    const size_t slot = w * h * 3 / 2;
    for (int k = 0; k < 3; ++k) {
        uint8_t* base = out == nullptr ? nullptr : out + k * slot;
        slots[k].pY = base;
        slots[k].pV = base == nullptr ? nullptr : base + w * h;
        slots[k].pU = base == nullptr ? nullptr : base + w * h * 5 / 4;
    }
}

}  // namespace

}  // namespace xz264

using namespace xz264;

extern "C" int32_t H264_GetDecoderMemSize(H264_DEC_PARAM* param) noexcept {
    return Barrier<int32_t>(0, [&]() -> int32_t {
        if (param == nullptr) {
            return 0;
        }
        Context scratch{};
        // Cleared first so that a failed query leaves 0 in the record.
        param->nMemLen = 0;
        if (!SetSizes(&scratch, param)) {
            return 0;
        }
        // The count starts behind the context, which sits at the front of the real block;
        // H264_init_buffers then adds its buffers to it.
        scratch.alloc_used = kContextBytes;
        scratch.alloc_limit = kDryRunLimit;
        if (!H264_init_buffers(&scratch)) {
            return 0;
        }
        param->nMemLen = scratch.alloc_used + kSpareBytes;
        std::printf("H264Dec need %d memory\n", static_cast<int>(param->nMemLen));
        return 1;
    });
}

extern "C" void* H264_CreateDecoder(H264_DEC_PARAM* param) noexcept {
    return Barrier<void*>(nullptr, [&]() -> void* {
        H264_init_kernels();
        if (param == nullptr) {
            std::printf("ERROR! param is NULL");
            return nullptr;
        }
        uint8_t* block = param->pMemBlock;
        if (block == nullptr) {
            return nullptr;
        }
        // The unsigned cast lets a negative height through this test; SetSizes refuses it further
        // down.
        if (param->nInterlaced != 0 && static_cast<uint32_t>(param->nHeight) < 350) {
            std::printf("ERROR! image height %d don't support interlace mode\n", param->nHeight);
            return nullptr;
        }
        std::memset(block, 0, param->nMemLen);
        // Rounds up to a multiple of 64: an address ending in 0x10 moves by 48 bytes.
        const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t{63};
        const uint64_t gap = at - reinterpret_cast<uintptr_t>(block);
        Context probe{};
        // The room for the context is checked before anything is stored in it, and the sizes are
        // tried on a local copy.
        if (gap + kContextBytes >= param->nMemLen || !SetSizes(&probe, param)) {
            std::printf("ERROR: init buffers failed!");
            return nullptr;
        }
        Context* ctx = reinterpret_cast<Context*>(at);
        *ctx = probe;
        ctx->alloc_base = block;
        ctx->alloc_limit = param->nMemLen;
        // Counted from the start of the caller's block, gap included, so that it compares directly
        // with alloc_limit.
        ctx->alloc_used = static_cast<uint32_t>(gap) + kContextBytes;
        ctx->picture_type = kPictureI;
        ctx->watermark = param->nWatermark;
        ctx->deblock_b = param->nDeblockB;
        ctx->denoise = param->nOptions & 1;
        ctx->b_decode_num = 2;
        ctx->generation = kGeneration20;
        if (!H264_init_buffers(ctx)) {
            std::printf("ERROR: init buffers failed!");
            return nullptr;
        }
        std::printf("H264_init_buffers: alloc %d memory\n", static_cast<int>(ctx->alloc_used));
        // Must follow H264_init_buffers, as it fills the noise buffers. Its 0xFF bytes read as
        // 65535, above every threshold, so blocks beside unmeasured ones are not blended.
        if (ctx->denoise) {
            H264_InitDeNoise(ctx);
        }
        if (!H264_JM90_init_cavld_tables(ctx)) {
            std::printf("ERROR:could not init cavld tables!");
            return nullptr;
        }
        // These 24 counts before each array serve as the left neighbour of the first macroblock.
        // 0x80 is -128, meaning unavailable: with a neighbour count of 5, Nc computes -123 & 0x7F
        // = 5, the other count alone.
        std::memset(ctx->nz_above - 24, 0x80, 24);
        std::memset(ctx->nz_cur - 24, 0x80, 24);
        return ctx;
    });
}

extern "C" int32_t H264_SetBDecodeNum(void* handle, int32_t num) noexcept {
    return Barrier<int32_t>(0, [&]() -> int32_t {
        Context* ctx = FromHandle(handle);
        if (ctx == nullptr) {
            return 0;
        }
        std::printf("SetBDecodeNum set num = %d\n", num);
        // No upper cap is needed, since DecodeGroup takes the smaller of this and the group's own
        // count.
        ctx->b_decode_num = num < 0 ? 0 : num;
        return 1;
    });
}

// Returns the number of pictures written, or 0 on failure. Without a length, the unit headers
// alone tell where the next unit starts.
extern "C" int32_t H264_DecodeEx(void* handle, uint8_t* group, uint32_t group_type,
                                 H264_YUV_PICTURE* slots) noexcept {
    return Barrier<int32_t>(0, [&]() -> int32_t {
        Context* ctx = FromHandle(handle);
        if (ctx == nullptr || group == nullptr || slots == nullptr) {
            return 0;
        }
        return DecodeGroup(ctx, group, 0, false, group_type, slots);
    });
}

extern "C" int32_t H264_Decode(void* handle, uint8_t* group, uint32_t group_type,
                               uint8_t* out) noexcept {
    return Barrier<int32_t>(0, [&]() -> int32_t {
        Context* ctx = FromHandle(handle);
        if (ctx == nullptr || group == nullptr) {
            return 0;
        }
        H264_YUV_PICTURE slots[3];
        // The output must have room for each picture of the group, packed by display size, and
        // every plane start must fall on a 16-byte boundary.
        SlotsAt(ctx, out, slots);
        return DecodeGroup(ctx, group, 0, false, group_type, slots);
    });
}

extern "C" int32_t H264_DecodeBounded(void* handle, uint8_t* group, uint32_t length,
                                      uint32_t group_type, H264_YUV_PICTURE* slots) noexcept {
    return Barrier<int32_t>(0, [&]() -> int32_t {
        Context* ctx = FromHandle(handle);
        if (ctx == nullptr || group == nullptr || slots == nullptr) {
            return 0;
        }
        return DecodeGroup(ctx, group, length, true, group_type, slots);
    });
}

// Returns the body's length and points into the context's own buffer, so the caller should use or
// copy the bytes before decoding the next group.
extern "C" int32_t H264_GetWatermark(void* handle, uint8_t** body) noexcept {
    return Barrier<int32_t>(0, [&]() -> int32_t {
        Context* ctx = FromHandle(handle);
        if (ctx == nullptr) {
            return 0;
        }
        if (!ctx->watermark) {
            std::printf("\nWarning! There has not set to detect watermark!");
            return 0;
        }
        const uint8_t* w = ctx->watermark_buf;
        if (std::memcmp(w, "XWMI", 4) != 0 && std::memcmp(w, "UWMI", 4) != 0) {
            std::printf("\nWarning! cann't detect watermark!");
            return 0;
        }
        // Low byte first: 0x10 followed by 0x01 is 272.
        const int32_t len = w[4] | (w[5] << 8);
        // Four bytes per macroblock less 8: 720x576 has 1620 macroblocks, so at most 6472 bytes.
        const int32_t limit = 4 * (ctx->width * ctx->height / 256) - 8;
        if (len > limit) {
            std::printf("\nWarning! The length of watermark is over(%d)!\n", len);
            return 0;
        }
        if (body != nullptr) {
            *body = ctx->watermark_buf + 6;
        }
        return len;
    });
}

// Frees nothing, because the memory belongs to the caller. The handle is the aligned address and
// may differ from pMemBlock, so the caller must free its original pointer.
extern "C" void* H264_ReleaseDecoder(void* handle) noexcept {
    return handle;
}
