// The frame unit header and the E-frame state.
#include <cstdio>

#include "stages.h"

namespace xz264 {

// Copies a unit header into the Context and tracks the E-frame state that decides whether
// H264_copy2fb swaps the reference planes. The picture type and flags must be stored before the
// state update, which reads both. B pictures leave that state untouched.
void H264_update_E_frame_info(Context* ctx) {
    const bool flagged = (ctx->flags & kFlagEFrame) != 0;
    if (ctx->picture_type == kPictureI) {
        if (!flagged) {
            ctx->eframe_mode = 0;
        } else {
            ctx->eframe_mode = 1;
            ctx->eframe_phase = 1;
            std::printf("support e frame");
        }
    } else if (ctx->picture_type == kPictureP && ctx->eframe_mode == 1 && flagged) {
        // A flagged P picture in phase 2 ends the mode; in another phase it sets phase 1 and the
        // mode stays on.
        if (ctx->eframe_phase == 2) {
            ctx->eframe_mode = 0;
            ctx->eframe_phase = 0;
        } else {
            ctx->eframe_phase = 1;
        }
        std::printf("e frame");
    }
}

// Returns 0 on a refused header, with the fields stored up to that point already changed.
Result H264_PictureHeader(Context* ctx, const UnitHeader* header) {
    ctx->qp = header->qp;
    ctx->flags = header->flags;
    ctx->lf_alpha = header->alpha;
    ctx->lf_beta = header->beta;
    ctx->lf_mode = header->lf_mode;
    if (ctx->lf_mode > 2) {
        std::printf("ERROR! LFIdc %d is error\n", ctx->lf_mode);
        return 0;
    }
    switch (header->type) {
        case kUnitP:
            ctx->picture_type = kPictureP;
            break;
        case kUnitB:
            ctx->picture_type = kPictureB;
            break;
        case kUnitI:
            ctx->picture_type = kPictureI;
            if (header->version > 7) {
                std::printf("ERROR! new zanthorix h.264 jm encoder version");
                return 0;
            }
            if ((header->flags & kFlagNewSyntax) != 0) {
                ctx->slice_header_latch = 1;
                ctx->generation = kGeneration90;
            } else {
                ctx->slice_header_latch = 0;
                ctx->generation = kGeneration20;
            }
            break;
        default:
            std::printf("ERROR! picture type %x is error\n", header->type);
            return 0;
    }
    H264_update_E_frame_info(ctx);
    const bool fields = (header->flags & kFlagFields) != 0;
    // The field flag must match interlaced, which H264_init_buffers used to size the buffers and
    // to decide on a second reference set.
    if (fields != (ctx->interlaced != 0)) {
        std::printf("ERROR! \xB3\xA1\xB1\xE0\xC2\xEB\xB1\xEA\xD6\xBE\xB4\xED\xCE\xF3");
        return 0;
    }
    return 1;
}

}  // namespace xz264
