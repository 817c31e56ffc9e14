// Memory carve-up, picture slots, decoded reference picture marking (ITU-T
// H.264 clause 8.2.5) and edge replication.
#include "mbuffer.h"

#include "tables.h"

#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace avcdec {

namespace {

// Carves a decoder's buffers out of one caller-supplied block, hands out picture slots from them
// and keeps track of which pictures stay references. The geometry is worked out first, and the
// same carving sequence then either counts bytes or fills in the context's pointers. After a
// picture is decoded, the marking step updates the short-term list, the long-term array and the
// picture's field bits (1 top, 2 bottom), which have to agree with each other. It also fills the
// side borders; the top and bottom borders are copied later from whole rows, so they need the side
// borders to be in place already.
constexpr uint64_t RoundUp64(uint64_t v) {
    // 1 becomes 64, 64 stays 64 and 65 becomes 128. A size of 0 stays 0.
    return (v + 63) & ~uint64_t{63};
}

template <typename T>
bool Carve(Allocator* a, uint64_t size, T** out) {
    // The space is taken even when there is nowhere to store the pointer, so a dry run advances
    // the allocator exactly as a real run does.
    void* p = AVCDEC264_alloc(a, size);
    if (p == nullptr) {
        return false;
    }
    if (out != nullptr) {
        *out = static_cast<T*>(p);
    }
    return true;
}

// Where a piece goes: its field in the context, or nowhere on the dry run.
template <typename T>
T** Slot(Context* ctx, T* Context::*field) {
    // A null result tells Carve to count the piece without storing it, so callers need no branch
    // of their own for the dry run.
    return ctx != nullptr ? &(ctx->*field) : nullptr;
}

// The first and last sample (unit 1) or pair (unit 2) of each row repeated
// over the kPadX bytes left and right of it.
void ExpandHorizontal(uint8_t* plane, int stride, int first_row, int rows, int row_step,
                      int width_bytes, int unit) {
    for (int r = 0; r < rows; ++r) {
        // plane points at the start of the border area, not at the first picture sample, so the
        // row number has to include the top border and kPadX skips the left one.
        uint8_t* line = plane + (first_row + r * row_step) * stride + kPadX;
        uint8_t* end = line + width_bytes;
        if (unit == 1) {
            std::memset(line - kPadX, line[0], kPadX);
            std::memset(end, end[-1], kPadX);
            continue;
        }
        // Interleaved chroma cannot use memset because two values alternate. The pattern is built
        // once per side and copied; kPadX must be even so that the pairs stay in phase with the
        // row.
        uint8_t head[kPadX];
        uint8_t tail[kPadX];
        for (int x = 0; x < kPadX; x += 2) {
            head[x] = line[0];
            head[x + 1] = line[1];
            tail[x] = end[-2];
            tail[x + 1] = end[-1];
        }
        std::memcpy(line - kPadX, head, kPadX);
        std::memcpy(end, tail, kPadX);
    }
}

// Copies row first_row upwards and row last_row downwards, count times each. Whole strides are
// copied, so the corners come out right only if the side borders of both rows were filled before.
// With row_step 2 the lines of the other field are left untouched.
void ExpandVertical(uint8_t* plane, int stride, int first_row, int last_row, int count,
                    int row_step) {
    const uint8_t* first = plane + first_row * stride;
    const uint8_t* last = plane + last_row * stride;
    for (int k = 1; k <= count; ++k) {
        std::memcpy(plane + (first_row - k * row_step) * stride, first,
                    static_cast<size_t>(stride));
        std::memcpy(plane + (last_row + k * row_step) * stride, last, static_cast<size_t>(stride));
    }
}

// Left and right borders of a frame (structure 3) or of one field.
void ExpandEdgesHorizontal(const Context* ctx, Picture* pic, int structure) {
    // A field owns every second row: with h16 at 1088, the bottom field covers 544 luma rows
    // starting one row below the top border, and 272 chroma rows.
    const int field = structure != 3;
    const int parity = structure == 2 ? 1 : 0;
    const int step = field ? 2 : 1;
    ExpandHorizontal(pic->luma, ctx->stride, kPadY + parity, ctx->h16 >> field, step, ctx->w16, 1);
    ExpandHorizontal(pic->chroma, ctx->stride, kPadYC + parity, (ctx->h16 / 2) >> field, step,
                     ctx->w16, 2);
}

void ExpandEdgesVertical(const Context* ctx, Picture* pic, int structure) {
    const int field = structure != 3;
    const int parity = structure == 2 ? 1 : 0;
    const int step = field ? 2 : 1;
    // The last row is kPadY + h16 - 1 for a frame and for the bottom field, and kPadY + h16 - 2
    // for the top field. Twenty field lines reach 40 rows outwards, so kPadY must be at least 40,
    // and kPadYC at least 20 for the ten chroma lines.
    ExpandVertical(pic->luma, ctx->stride, kPadY + parity, kPadY + ctx->h16 - step + parity, 20,
                   step);
    ExpandVertical(pic->chroma, ctx->stride, kPadYC + parity, kPadYC + ctx->h16 / 2 - step + parity,
                   10, step);
}

// Closes the gap so that the list stays dense and in order, newest first. Only the list changes:
// the picture's reference marks survive, which the moves to long-term rely on.
void RemoveShort(Context* ctx, int i) {
    for (int k = i; k + 1 < ctx->short_count; ++k) {
        ctx->short_term[k] = ctx->short_term[k + 1];
    }
    if (ctx->short_count > 0) {
        --ctx->short_count;
        ctx->short_term[ctx->short_count] = nullptr;
    }
}

void RemoveLong(Context* ctx, int idx) {
    // The count drops only for an occupied slot, so emptying a slot twice cannot push it out of
    // step.
    if (ctx->long_term[idx] != nullptr) {
        ctx->long_term[idx] = nullptr;
        --ctx->long_count;
    }
}

void ReleaseShort(Context* ctx, int i) {
    // The pointer must be read before the removal, because RemoveShort overwrites entry i with its
    // successor. The index has to be below short_count.
    Picture* p = ctx->short_term[i];
    RemoveShort(ctx, i);
    AVCDEC264_unref_pic(p, 0, p == ctx->current);
}

void ReleaseLong(Context* ctx, int idx) {
    Picture* p = ctx->long_term[idx];
    if (p != nullptr) {
        RemoveLong(ctx, idx);
        // For the picture being decoded only the marks are cleared; its numbers and its slot stay
        // in use.
        AVCDEC264_unref_pic(p, 0, p == ctx->current);
    }
}

// Releases the oldest short-term picture, or the long-term one of the lowest index.
void SlidingWindowRelease(Context* ctx) {
    // New pictures are inserted at index 0, so the last entry is the oldest. One call frees at
    // most one picture, and callers loop if they need more room.
    if (ctx->short_count > 0) {
        ReleaseShort(ctx, ctx->short_count - 1);
        return;
    }
    for (int i = 0; i < 16; ++i) {
        if (ctx->long_term[i] != nullptr) {
            ReleaseLong(ctx, i);
            return;
        }
    }
}

int FindShort(const Context* ctx, int frame_num) {
    // If two entries shared a frame_num, the more recently inserted one would be found, as the
    // search runs from the newest.
    for (int i = 0; i < ctx->short_count; ++i) {
        if (ctx->short_term[i]->frame_num == frame_num) {
            return i;
        }
    }
    return -1;
}

}  // namespace

void AVCDEC264_advise_large_pages(uint8_t* block, uint64_t len) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    // The start is rounded up and the end down, so the hint covers only whole 2 MB pages inside
    // the block. A block at 3 MB with a length of 4 MB gives the range from 4 MB to 6 MB; a block
    // with no complete page gives no call.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + len) & ~(kLarge - 1);
    if (end > begin) {
        // Refused where the kernel has no such pages: the block stays as it is.
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)block;
    (void)len;
#endif
}

void* AVCDEC264_alloc(Allocator* a, uint64_t size) {
    const uint64_t prev = a->used;
    // The total grows even when the request is refused and nothing here takes it back, so after
    // one request over the limit the later ones fail too.
    a->used += RoundUp64(size);
    // A total equal to the limit is refused: with a limit of 128, a second 64-byte request fails.
    // A null base refuses every request, so a dry run needs a non-null base as well.
    if (a->base == nullptr || a->used >= a->limit) {
        return nullptr;
    }
    return a->base + prev;
}

bool AVCDEC264_make_geometry(const AVC_DEC_PARAM* param, Geometry* g) {
    // Rounds up to whole macroblocks, 1080 to 1088, while 1920 stays. Widening to 64 bits first
    // keeps the addition of 15 from overflowing for sizes near the int limit.
    const int64_t w16 = (int64_t{param->nWidth} + 15) & ~int64_t{15};
    const int64_t h16 = (int64_t{param->nHeight} + 15) & ~int64_t{15};
    // Sizes whose planes could not fit the dry run's limit are refused before
    // any size arithmetic can overflow.
    if (w16 <= 0 || h16 <= 0 || w16 > 0x8000 || h16 > 0x8000) {
        return false;
    }
    g->w16 = static_cast<int32_t>(w16);
    g->h16 = static_cast<int32_t>(h16);
    g->mb_cols = g->w16 / 16;
    g->mb_rows = g->h16 / 16;
    const int32_t n = *param->pMaxRef;
    // A negative reference count is taken as 0, which still leaves two picture slots.
    g->max_ref = static_cast<uint16_t>(n < 0 ? 0 : n);
    return true;
}

void AVCDEC264_init_decoder_param(Context* ctx, const AVC_DEC_PARAM* param, const Geometry& g) {
    ctx->width = param->nWidth;
    ctx->height = param->nHeight;
    ctx->w16 = g.w16;
    ctx->h16 = g.h16;
    ctx->mb_cols = g.mb_cols;
    ctx->mb_rows = g.mb_rows;
    // The extra column stands to the left of the picture: block column x is stored at entry x + 1,
    // so a left neighbour has an entry even at the picture edge.
    ctx->b4_cols1 = ctx->w16 / 4 + 1;
    ctx->stride = ctx->w16 + 2 * kPadX;
    ctx->max_ref = g.max_ref;
    ctx->slice.type = kSliceI;
    // No real frame_num is -1, so the first picture cannot be mistaken for a continuation of an
    // earlier one.
    ctx->prev_frame_num = -1;
    ctx->watermark_on = 0;
    ctx->skip_run = -1;
    ctx->recovery_frame = -1;
    ctx->sei_recovery_cnt = -1;
    ctx->join_open = 1;
    ctx->structure = 3;
    ctx->mb_rows_pic = ctx->mb_rows;
    ctx->line_stride = ctx->stride;
    ctx->scan4 = AVCDEC264_ZSCAN4;
    ctx->scan8 = AVCDEC264_ZSCAN8;
    // Every record is set up, including those that get no buffers. ref_fields and nal_ref_idc are
    // not written here, and AVCDEC264_get_refpic takes a slot as free only when both are 0.
    for (int i = 0; i < kPictureRecords; ++i) {
        Picture& p = ctx->pictures[i];
        p.frame_num = -1;
        p.poc = -1;
        p.structure = 0;
        p.slot = i;
        p.id = static_cast<int8_t>(2 * i);
    }
    ctx->sps_count = ctx->pps_count = 0;
    ctx->sps_ring = ctx->pps_ring = 0;
    // With every byte at 0xFF, a signed integer field in these records reads as -1 instead of a
    // plausible 0.
    std::memset(ctx->sps, 0xFF, sizeof(ctx->sps));
    std::memset(ctx->pps, 0xFF, sizeof(ctx->pps));
}

// The order of the pieces is the memory layout. The dry run and the real run take the same path,
// so both arrive at the same used total for the same geometry. A failure returns at once, leaving
// the pieces carved so far assigned.
Status AVCDEC264_init_decoder_buffers(const Geometry& g, Allocator* a, Context* ctx) {
    const uint64_t w = static_cast<uint64_t>(g.w16);
    const uint64_t h = static_cast<uint64_t>(g.h16);
    const uint64_t cols = static_cast<uint64_t>(g.mb_cols);
    const uint64_t rows = static_cast<uint64_t>(g.mb_rows);
    const uint64_t mbs = cols * rows;
    uint8_t* borders = nullptr;
    MbInfo* records = nullptr;
    const bool assign = ctx != nullptr;
    if (!Carve(a, 2 * cols, Slot(ctx, &Context::avail_rows)) ||
        !Carve(a, 4 * w, assign ? &borders : nullptr) ||
        !Carve(a, 32, Slot(ctx, &Context::left_col)) ||
        !Carve(a, 2 * sizeof(MbInfo) * cols, assign ? &records : nullptr)) {
        return kRefused;
    }
    if (assign) {
        // One piece of 4 * w bytes is split into four rows of w bytes: luma above, luma being
        // built, then the same two for chroma.
        ctx->luma_above = borders;
        ctx->luma_building = borders + w;
        ctx->chroma_above = borders + 2 * w;
        ctx->chroma_building = borders + 3 * w;
        ctx->mb_cur = records;
        ctx->mb_above = records + cols;
    }
    // Chroma has half the rows at the same stride, since its samples are stored as interleaved
    // pairs; hence plane / 2 for it below.
    const uint64_t plane = (w + 2 * kPadX) * (h + 2 * kPadY);
    // Two slots more than the references, so that a picture can still be decoded while max_ref
    // others are held.
    const int slots = g.max_ref + 2;
    for (int i = 0; i < slots && i < kPictureRecords; ++i) {
        Picture* p = assign ? &ctx->pictures[i] : nullptr;
        if (!Carve(a, plane, p ? &p->luma : nullptr) ||
            !Carve(a, plane / 2, p ? &p->chroma : nullptr) ||
            !Carve(a, 4 * mbs, p ? &p->col_ref : nullptr) ||
            !Carve(a, 64 * mbs, p ? &p->col_mv : nullptr) ||
            !Carve(a, mbs, p ? &p->col_shape : nullptr)) {
            return kRefused;
        }
    }
    // Each piece holds four lines of w / 4 + 1 entries of 4 bytes, one entry per 4x4 block column
    // plus the one on the left. A width of 1920 needs 481 * 16 = 7696 bytes, which the allocator
    // rounds to 7744.
    for (int i = 0; i < 4; ++i) {
        if (!Carve(a, 16 * (w / 4 + 1), assign ? &ctx->mvd_rows[i] : nullptr)) {
            return kRefused;
        }
    }
    // A picture one macroblock wide or high would give 0, so at least 4 bytes are taken; 120 by 68
    // macroblocks give 119 * 67 = 7973.
    const uint64_t record = (cols - 1) * (rows - 1) < 4 ? 4 : (cols - 1) * (rows - 1);
    if (!Carve(a, 4 * mbs, Slot(ctx, &Context::wm_chroma)) ||
        !Carve(a, record, Slot(ctx, &Context::wm_record))) {
        return kRefused;
    }
    if (assign) {
        // These hold the last valid index, not the size.
        ctx->wm_chroma_last = static_cast<int32_t>(4 * mbs - 1);
        ctx->wm_record_last = static_cast<int32_t>(record - 1);
    }
    return kOk;
}

Picture* AVCDEC264_get_refpic(Context* ctx) {
    const int slots = ctx->max_ref + 2;
    for (int i = 0; i < slots; ++i) {
        Picture& p = ctx->pictures[i];
        // All three fields must be 0. A picture that lost its marks while being decoded keeps its
        // structure, so its slot is not handed out early. This method sets none of the three to a
        // busy value: until the caller does, another call returns the same slot.
        if (p.ref_fields == 0 && p.structure == 0 && p.nal_ref_idc == 0) {
            p.long_term = 0;
            p.frame_num = 0;
            p.border_state = 0;
            p.long_term_frame_idx = -1;
            // Each slot taken gets a new number, so a reused slot can be told apart from its
            // previous contents.
            p.samples = ++ctx->samples_taken;
            return &p;
        }
    }
    return nullptr;
}

void AVCDEC264_unref_pic(Picture* pic, int keep, bool is_current) {
    // keep is a mask of field bits: with both fields marked (3), a keep of 1 leaves the top field
    // and 0 clears everything.
    pic->ref_fields = static_cast<uint8_t>(pic->ref_fields & keep);
    pic->long_term = static_cast<uint8_t>(pic->long_term & keep);
    // The current picture keeps its frame_num, order count and structure after losing its marks,
    // because the marking step still reads them and a second field may follow.
    if (pic->ref_fields == 0 && !is_current) {
        pic->frame_num = -1;
        pic->poc = -1;
        pic->structure = 0;
        pic->nal_ref_idc = 0;
        pic->border_state = 0;
    }
}

void AVCDEC264_clean_all_ref_frames(Context* ctx) {
    while (ctx->short_count > 0) {
        // Each call shortens the list by one, so index 0 is always the next picture to go.
        ReleaseShort(ctx, 0);
    }
    for (int i = 0; i < 16; ++i) {
        ReleaseLong(ctx, i);
    }
    ctx->short_count = 0;
    ctx->long_count = 0;
}

namespace {

int CountLong(const Context* ctx) {
    int n = 0;
    for (const Picture* p : ctx->long_term) {
        n += p != nullptr;
    }
    return n;
}

// Puts pic into long-term slot idx, releasing the picture that held it.
void SetLong(Context* ctx, int idx, Picture* pic) {
    // When the second field of a frame names the index its frame already holds, releasing it would
    // wipe the first field's mark.
    if (ctx->long_term[idx] != pic) {
        ReleaseLong(ctx, idx);
    }
    pic->long_term = 1;
    pic->long_term_frame_idx = idx;
    ctx->long_term[idx] = pic;
    // Recounted rather than incremented, because the picture may already have been in this slot.
    // The field bits are left to the caller.
    ctx->long_count = CountLong(ctx);
}

// The frame_num (long-term index) and field bit a picture number names: a
// frame's number is the frame_num itself; a field's odd numbers name the
// field of the current parity, even ones the other field.
struct PicNumTarget {
    int32_t frame_num;
    int bit;  // 3 for a frame
};
PicNumTarget ExtractPicNum(const Context* ctx, int32_t pic_num) {
    if (!ctx->field_pic) {
        return {pic_num, 3};
    }
    // While a bottom field is decoded, same is 2: picture number 7 gives frame_num 3 and bit 2,
    // and 6 gives frame_num 3 and bit 1, the top field.
    const int same = ctx->bottom ? 2 : 1;
    return {pic_num >> 1, (pic_num & 1) ? same : 3 ^ same};
}

// Unmarks the field bits of short-term entry k; the picture leaves the list
// when no field stays marked.
void UnmarkShort(Context* ctx, int k, int bits) {
    Picture* p = ctx->short_term[k];
    // A frame's target has bits 3, so nothing remains and the picture is released; a field's
    // target on a fully marked frame leaves the other field's bit.
    const int keep = p->ref_fields & ~bits;
    if (keep == 0) {
        ReleaseShort(ctx, k);
    } else {
        p->ref_fields = static_cast<uint8_t>(keep);
    }
}

// memory_management_control_operation commands; false for an operation the
// decoder does not know.
bool RunMmco(Context* ctx, bool* handled) {
    Picture* cur = ctx->current;
    const SliceState& s = ctx->slice;
    const int bit = ctx->structure;
    // Commands run in stream order, each on the lists as the previous one left them. A false
    // return stops at the bad command without undoing the earlier ones.
    for (int i = 0; i < s.mmco_count; ++i) {
        const auto& c = s.mmco[i];
        switch (c.op) {
            case 1: {
                const PicNumTarget t = ExtractPicNum(ctx, c.pic_num);
                const int k = FindShort(ctx, t.frame_num);
                // A number that matches no short-term picture is ignored rather than treated as an
                // error.
                if (k >= 0) {
                    UnmarkShort(ctx, k, t.bit);
                }
                break;
            }
            case 2: {
                const PicNumTarget t = ExtractPicNum(ctx, c.pic_num);
                // For this command the extracted value is a long-term index, not a frame_num, so
                // it is checked against the 16 slots before use.
                if (t.frame_num >= 0 && t.frame_num < 16 && ctx->long_term[t.frame_num]) {
                    Picture* p = ctx->long_term[t.frame_num];
                    const int keep = p->ref_fields & ~t.bit;
                    if (keep == 0) {
                        ReleaseLong(ctx, t.frame_num);
                    } else {
                        p->ref_fields = static_cast<uint8_t>(keep);
                    }
                }
                break;
            }
            case 3: {
                if (c.index < 0 || c.index > 15) {
                    return false;
                }
                const PicNumTarget t = ExtractPicNum(ctx, c.pic_num);
                const int k = FindShort(ctx, t.frame_num);
                if (k < 0) {
                    // A field whose frame already holds the index (its
                    // other field was made long-term before) stays there.
                    const Picture* held = ctx->long_term[c.index];
                    if (!(ctx->field_pic && held != nullptr && held->frame_num == t.frame_num)) {
                        ReleaseLong(ctx, c.index);
                    }
                    break;
                }
                Picture* p = ctx->short_term[k];
                // Removed without being released: the field bits have to survive the move to the
                // long-term array.
                RemoveShort(ctx, k);
                SetLong(ctx, c.index, p);
                break;
            }
            case 4:
                // index is the first slot to clear: 2 empties slots 2 to 15, a negative value
                // empties all sixteen, and 16 or more empties none.
                for (int k = c.index < 0 ? 0 : c.index; k < 16; ++k) {
                    ReleaseLong(ctx, k);
                }
                break;
            case 5:
                AVCDEC264_clean_all_ref_frames(ctx);
                // AVCDEC264_update_refpic acts on this flag after the last command, when it
                // renumbers the current picture.
                ctx->mmco5_prev = 1;
                break;
            case 6: {
                if (c.index < 0 || c.index > 15) {
                    return false;
                }
                if (ctx->second_field && cur->ref_fields != 0 && !cur->long_term) {
                    // The first field is a short-term reference: the frame
                    // leaves the short-term list for the long-term index.
                    for (int k = 0; k < ctx->short_count; ++k) {
                        if (ctx->short_term[k] == cur) {
                            // Without this the frame would sit in both sets and be counted twice
                            // against the reference limit. The first field's mark is kept, and the
                            // loop must stop because the entries have shifted.
                            RemoveShort(ctx, k);
                            break;
                        }
                    }
                }
                SetLong(ctx, c.index, cur);
                // Adds the decoded field to the bits already there, so a first field marked
                // earlier stays marked.
                cur->ref_fields = static_cast<uint8_t>(cur->ref_fields | bit);
                *handled = true;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

bool InShortList(const Context* ctx, const Picture* p) {
    for (int k = 0; k < ctx->short_count; ++k) {
        if (ctx->short_term[k] == p) {
            return true;
        }
    }
    return false;
}

}  // namespace

Status AVCDEC264_update_refpic(Context* ctx) {
    Picture* cur = ctx->current;
    const SliceState& s = ctx->slice;
    const int bit = ctx->structure;
    // Recorded before the early return, so it also holds after a non-reference picture.
    ctx->prev_bottom_field = ctx->structure == 2;
    ctx->mmco5_prev = 0;
    if (ctx->nal_ref_idc == 0) {
        return kOk;
    }
    // The second field of a frame whose first field is a reference joins it.
    const bool joins = ctx->second_field && cur->ref_fields != 0;
    bool handled = false;
    Status ok = kOk;
    if (ctx->idr) {
        AVCDEC264_clean_all_ref_frames(ctx);
        if (s.long_term_reference) {
            SetLong(ctx, 0, cur);
            // An assignment, not an OR: after the clean-up only the field or frame just decoded
            // counts as a reference.
            cur->ref_fields = static_cast<uint8_t>(bit);
            handled = true;
        }
    } else if (s.adaptive_marking) {
        // A bad command only sets the returned status. The steps below still run, so the picture
        // is marked and its borders are filled even then.
        ok = RunMmco(ctx, &handled) ? kOk : kRefused;
    }
    if (ctx->mmco5_prev) {
        // The picture becomes frame_num 0 with order counts relative to itself.
        cur->frame_num = 0;
        cur->pic_num = 0;
        ctx->prev_frame_num = 0;
        // A frame with top 10, bottom 11 and poc 10 ends up with 0 and 1, which keeps the distance
        // between its fields. A single field simply becomes 0.
        const int32_t poc = ctx->field_pic ? 0 : cur->poc;
        if (ctx->field_pic) {
            (ctx->bottom ? cur->bottom_poc : cur->top_poc) = 0;
        } else {
            cur->top_poc -= poc;
            cur->bottom_poc -= poc;
        }
        cur->poc = 0;
        ctx->leading_gate = 0;  // later pictures come after every earlier one
        ctx->prev_poc_msb = 0;
        // Must follow the subtraction above, since it takes the rebased top count; after a bottom
        // field the next picture counts from 0.
        ctx->prev_poc_lsb = ctx->structure == 2 ? 0 : cur->top_poc;
    }
    if (!handled && joins && (cur->long_term || InShortList(ctx, cur))) {
        // Membership is tested again because the commands may have released the first field; in
        // that case the picture goes through the insertion below.
        cur->ref_fields = static_cast<uint8_t>(cur->ref_fields | bit);
        handled = true;
    }
    if (!handled) {
        // Sliding window (clause 8.2.5.3), also the guard after adaptive
        // marking: the oldest short-term picture (or the long-term one of the
        // lowest index) makes room for the current picture.
        const int num_ref = ctx->active_sps && ctx->active_sps->num_ref_frames > 0
                                ? ctx->active_sps->num_ref_frames
                                : 1;
        // Makes room for one: with num_ref 4, three short-term and one long-term picture, one
        // short-term picture is released and three pictures remain.
        while (ctx->short_count + ctx->long_count >= num_ref &&
               ctx->short_count + ctx->long_count > 0) {
            SlidingWindowRelease(ctx);
        }
        if (ctx->short_count > 0 && ctx->short_count + ctx->long_count >= ctx->max_ref) {
            // The sets are capped at the created count: the oldest leaves the
            // list without being released.
            RemoveShort(ctx, ctx->short_count - 1);
        }
        if (ctx->short_count < 16) {
            // Shifts from the end so that no entry is overwritten before it is copied; index 0
            // becomes free for the newest picture.
            for (int k = ctx->short_count; k > 0; --k) {
                ctx->short_term[k] = ctx->short_term[k - 1];
            }
            ctx->short_term[0] = cur;
            ++ctx->short_count;
        }
        cur->long_term = 0;
        cur->ref_fields = static_cast<uint8_t>(bit);
    }
    if (cur->ref_fields & bit) {
        // Only the rows of the structure just decoded are padded, as the other field may still be
        // missing. The top and bottom are left to AVCDEC264_expand_ref_veredge.
        ExpandEdgesHorizontal(ctx, cur, ctx->structure);
    }
    // An intra reference picture with few references around it starts a
    // sequence that predicts from nothing missing, as ffmpeg takes it.
    const Pps* pps = ctx->active_pps;
    // short_count already includes the current picture here, so 2 means one other short-term
    // reference. A field may have a default list 0 count of 2, a frame only 1.
    if (ok && ctx->long_count == 0 && cur->intra_only && pps != nullptr &&
        (ctx->short_count <= 2 ||
         (pps->num_ref_idx_default[0] <= 1 && pps->num_ref_idx_default[1] <= 1)) &&
        pps->num_ref_idx_default[0] <= 1 + (ctx->field_pic ? 1 : 0)) {
        cur->recovered = 1;
        ctx->frame_recovered = 1;
    }
    return ok;
}

void AVCDEC264_expand_ref_veredge(Context* ctx) {
    const bool field = ctx->field_pic != 0;
    const auto expand = [ctx, field](Picture* p) {
        // Slots of the long-term array may be empty, so null is an ordinary case.
        if (p == nullptr || p->luma == nullptr) {
            return;
        }
        if (!field) {
            // State 4 means the frame borders are done, so repeated calls cost nothing. Bits 1 and
            // 2 mean field borders, which use the same rows with different contents, so a picture
            // in those states is filled again.
            if (p->border_state != 4) {
                ExpandEdgesVertical(ctx, p, 3);
                p->border_state = 4;
            }
            return;
        }
        // Field decoding: the borders of each marked field, 20 of its own
        // lines above and below.
        int state = p->border_state & 3;
        // The mask above drops the frame state 4, so a picture last padded as a frame has both
        // marked fields padded anew. Fields already done are skipped, and an unmarked one waits
        // until it is marked.
        for (int f = 1; f <= 2; ++f) {
            if ((p->ref_fields & f) && !(state & f)) {
                ExpandEdgesVertical(ctx, p, f);
                state |= f;
            }
        }
        p->border_state = state;
    };
    for (int i = 0; i < ctx->short_count; ++i) {
        expand(ctx->short_term[i]);
    }
    for (Picture* p : ctx->long_term) {
        expand(p);
    }
}

}  // namespace avcdec
