// The public interface: sizes, creation, and the frame-group decode.
#include <mp4dec/MP4Decoder.h>

#include <cstring>

#include "decoder.h"
#include "kernels.h"

using mp4dec::Context;

namespace {

// Built byte by byte, so neither the host's byte order nor the alignment of p matters: 2C 01 00 00
// gives 300. The casts come before the shifts because a top byte of 128 or more moved up 24 places
// does not fit a signed int.
uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// B-VOPs a group code announces; -1 for a code that is no group to decode.
int AnnouncedB(uint32_t group_type) {
    // DecodeGroup takes the answer both as a validity test and as the count of units that follow
    // the reference.
    switch (group_type) {
        case MP4DEC_GROUP_KEY:
        case MP4DEC_GROUP_REF:
            return 0;
        case MP4DEC_GROUP_REF_1B:
            return 1;
        case MP4DEC_GROUP_REF_2B:
            return 2;
        default:
            return -1;
    }
}

// Decodes the units of a group lying back to back in `length` bytes.
uint32_t DecodeGroup(Context* ctx, const uint8_t* group, uint64_t length, uint32_t group_type,
                     DEC_YUV_PICTURE* pictures) {
    const int announced = AnnouncedB(group_type);
    if (announced < 0 || group == nullptr || pictures == nullptr) {
        return 0;
    }
    // The smaller of the two counts wins. With b_decode_num 1, a group of two B-VOPs yields its
    // reference and the first B-VOP, and the last unit is never read.
    int b = announced < ctx->b_decode_num ? announced : ctx->b_decode_num;
    // The group of the first reference: its B-VOPs lie before it and would
    // be predicted from a past reference never decoded. They are not shown,
    // and the reference goes out alone in the first slot.
    if (ctx->references == 0) {
        b = 0;
    }
    // Both tests below subtract from length instead of adding to at. As at never passes length,
    // the differences cannot wrap, while a sum with a large payload could.
    uint64_t at = 0;
    for (int unit = 0; unit <= b; ++unit) {
        if (length - at < MP4DEC_UNIT_HEADER_SIZE) {
            return 0;
        }
        const uint8_t* head = group + at;
        // The payload size sits in header bytes 16 to 19, and the next unit starts right after
        // that payload.
        const uint32_t payload = ReadLe32(head + 16);
        if (length - at - MP4DEC_UNIT_HEADER_SIZE < payload) {
            return 0;
        }
        MP4DEC_FRAME frame{};
        frame.data = head + MP4DEC_UNIT_HEADER_SIZE;
        frame.length = payload;
        // The type in the header is only an input here: MP4DEC_DecodeFrame overwrites the field
        // with the coding type found in the stream.
        frame.frame_type = static_cast<uint32_t>(head[0]) | (static_cast<uint32_t>(head[1]) << 8);
        // Units come in decoding order, reference first, but pictures leave in display order,
        // reference last. With b = 2, units 0, 1, 2 go to slots 2, 0, 1.
        frame.picture = &pictures[unit == 0 ? b : unit - 1];
        // One failed unit fails the whole group with 0, though pictures of earlier units may
        // already have been written.
        if (MP4DEC_DecodeFrame(ctx, &frame) != 1) {
            return 0;
        }
        at += MP4DEC_UNIT_HEADER_SIZE + static_cast<uint64_t>(payload);
    }
    return static_cast<uint32_t>(b + 1);
}

}  // namespace

extern "C" {

MP4DEC_STATUS MP4DEC_GetMemSize(MP4DEC_PARAM* param) noexcept {
    if (param == nullptr) {
        return MP4DEC_ERR_NO_PARAM;
    }
    param->buffer_len = mp4dec::MP4DEC_mem_size(*param);
    return MP4DEC_OK;
}

MP4DEC_STATUS MP4DEC_Create(MP4DEC_PARAM* param, void** handle) noexcept {
    if (param == nullptr) {
        return MP4DEC_ERR_NO_PARAM;
    }
    // The tests run in a fixed order, so a picture with both sides wrong reports its width. A side
    // of 0 passes the remainder tests and is caught by the size test further down.
    if (param->width % 16 != 0) {
        return MP4DEC_ERR_WIDTH;
    }
    if (param->height % 16 != 0) {
        return MP4DEC_ERR_HEIGHT;
    }
    if (param->buffer == nullptr || handle == nullptr) {
        return MP4DEC_ERR_MEMORY;
    }
    // Sizes the decoder cannot hold: a zero picture, a display larger than
    // the coded picture, or a block size that no longer fits 32 bits.
    if (param->width == 0 || param->height == 0 || param->display_width > param->width ||
        param->display_height > param->height || param->width > 4096 || param->height > 4096) {
        return MP4DEC_ERR_MEMORY;
    }
    return mp4dec::MP4DEC_decoder_create(param, handle).code();
}

uint32_t MP4DEC_SetBDecodeNum(void* handle, int32_t count) noexcept {
    if (handle == nullptr) {
        return 0;
    }
    // A negative count becomes 0, which keeps b in DecodeGroup from going below 0, so the
    // reference is still decoded.
    static_cast<Context*>(handle)->b_decode_num = count < 0 ? 0 : count;
    return 1;
}

uint32_t MP4DEC_Decode(void* handle, const uint8_t* group, uint32_t length, uint32_t group_type,
                       uint8_t* out) noexcept {
    if (handle == nullptr || out == nullptr) {
        return 0;
    }
    const Context* ctx = static_cast<Context*>(handle);
    const size_t w = ctx->display_width;
    const size_t h = ctx->display_height;
    // One 4:2:0 picture: luma plus two quarter-size planes. For 320x240 a slot is 115200 bytes,
    // with the third pointer at 76800 and the second at 96000, so the plane of the second pointer
    // comes last in memory.
    const size_t slot = (3 * w * h) / 2;
    // Three slots cover the largest group, a reference and two B-VOPs. The caller's buffer must
    // have room for as many pictures as the group can return.
    DEC_YUV_PICTURE pictures[3];
    for (size_t k = 0; k < 3; ++k) {
        uint8_t* base = out + k * slot;
        pictures[k] = DEC_YUV_PICTURE{base, base + (5 * w * h) / 4, base + w * h};
    }
    return DecodeGroup(static_cast<Context*>(handle), group, length, group_type, pictures);
}

uint32_t MP4DEC_DecodeEx(void* handle, const uint8_t* group, uint32_t group_type,
                         DEC_YUV_PICTURE* pictures) noexcept {
    if (handle == nullptr) {
        return 0;
    }
    // No length is given here, so the greatest value stands in and the unit headers alone mark
    // where units end. The caller must pass complete units.
    return DecodeGroup(static_cast<Context*>(handle), group, UINT64_MAX, group_type, pictures);
}

uint32_t MP4DEC_DecodeFrame(void* handle, MP4DEC_FRAME* frame) noexcept {
    // An empty payload counts as a failure, so a unit of length 0 also ends DecodeGroup with 0.
    if (handle == nullptr || frame == nullptr || frame->data == nullptr ||
        frame->picture == nullptr || frame->length == 0) {
        return 0;
    }
    Context* ctx = static_cast<Context*>(handle);
    frame->watermark_len = 0;
    // The watermark state restarts with each frame, so nothing gathered from the previous picture
    // carries over. The target is 0 when watermarks are off.
    ctx->wm_count = 0;
    ctx->wm_bitpos = 0;
    ctx->wm_byte = 0;
    ctx->wm_target = ctx->watermark_enable != 0 ? 6 : 0;
    const mp4dec::Status result =
        mp4dec::MP4DEC_decode_frame(ctx, frame->data, frame->length, *frame->picture);
    // This is tried only after an I-VOP. Its result is dropped, so a watermark that cannot be had
    // does not change the return value.
    if (ctx->watermark_enable != 0 && ctx->coding_type == mp4dec::kVopI) {
        (void)mp4dec::MP4DEC_get_watermark(ctx, frame);
    }
    // The coding type is reported on failure too; only the return value tells whether the picture
    // was decoded.
    frame->frame_type = ctx->coding_type;
    return result.ok() ? 1 : 0;
}

uint32_t MP4DEC_GetWatermark(void* handle, MP4DEC_FRAME* frame) noexcept {
    if (handle == nullptr || frame == nullptr) {
        return 0;
    }
    return mp4dec::MP4DEC_get_watermark(static_cast<Context*>(handle), frame);
}

void MP4DEC_Deinterlace(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, uint32_t width,
                        uint32_t height, uint32_t field_stride, uint32_t dst_stride,
                        uint32_t bottom_first) noexcept {
    if (top == nullptr || bottom == nullptr || dst == nullptr) {
        return;
    }
    mp4dec::MP4DEC_x86_simd_switch();  // no decoder need exist yet
    mp4dec::Kernel(mp4dec::g_kernels.deinterlace)(
        top, bottom, dst, static_cast<int>(width), static_cast<int>(height),
        static_cast<int>(field_stride), static_cast<int>(dst_stride), bottom_first != 0 ? 1 : 0);
}

}  // extern "C"
