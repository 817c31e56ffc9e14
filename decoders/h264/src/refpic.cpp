// Picture order count and the reference picture lists of frame decoding.
// Order counts are computed in 64 bits and kept modulo 2^32, so that damaged
// or endless streams wrap instead of overflowing.
#include "refpic.h"

#include <cstdlib>
#include <cstring>

#include "bitstream.h"
#include "direct.h"

namespace avcdec {

namespace {

inline int32_t Wrap(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// FrameNumOffset of POC types 1 and 2.
int64_t FrameNumOffset(const Context* ctx, int max_frame_num) {
    if (ctx->idr) {
        return 0;
    }
    const int64_t prev_offset = ctx->mmco5_prev ? 0 : ctx->prev_frame_num_offset;
    const int prev_frame_num = ctx->mmco5_prev ? 0 : ctx->prev_frame_num;
    return prev_offset + (prev_frame_num > ctx->slice.frame_num ? max_frame_num : 0);
}

void SetEntry(Picture* entry, const Picture* pic, int64_t pic_num) {
    *entry = *pic;
    entry->pic_num = pic_num;
}

void ClearList(Picture* list) {
    for (int i = 0; i < kMaxRefIdx; ++i) {
        list[i].luma = nullptr;
        list[i].pic_num = -1;
        list[i].long_term = 0;
    }
}

// The short-term picture with frame_num whose fields `bits` are marked,
// searched from the oldest.
const Picture* FindShortFrame(const Context* ctx, int frame_num, int bits) {
    for (int i = ctx->short_count - 1; i >= 0; --i) {
        const Picture* p = ctx->short_term[i];
        if (p->frame_num == frame_num && (p->ref_fields & bits) == bits && !p->long_term) {
            return p;
        }
    }
    return nullptr;
}

// The list entry of one field (bit 1 top, 2 bottom) of pic for the field
// being decoded: its order count and identity, and planes moved by one
// frame line so that the current field's sample offsets address it.
void SetFieldEntry(const Context* ctx, Picture* e, const Picture* pic, int bit, int64_t pic_num) {
    *e = *pic;
    e->pic_num = pic_num;
    e->structure = static_cast<uint8_t>(bit);
    e->ref_fields = static_cast<uint8_t>(bit);
    const int bottom = bit == 2 ? 1 : 0;
    e->poc = bottom ? pic->bottom_poc : pic->top_poc;
    e->id = static_cast<int8_t>(2 * pic->slot + bottom);
    const int shift = (bottom - ctx->bottom) * ctx->stride;
    e->luma += shift;
    e->chroma += shift;
}

// Puts entry at position idx of a list of `count` entries; the entries from
// idx on move down by one up to the picture's earlier place in the list,
// which they overwrite (or the last entry drops out).
void InsertEntry(Picture* list, int count, int idx, const Picture& entry) {
    int dup = idx;
    while (dup < count - 1 &&
           !(list[dup].luma != nullptr && list[dup].long_term == entry.long_term &&
             list[dup].pic_num == entry.pic_num)) {
        ++dup;
    }
    for (int k = dup; k > idx; --k) {
        list[k] = list[k - 1];
    }
    list[idx] = entry;
}

// Field lists (clause 8.2.4.2.5): the fields of frames[0, n) taken
// alternately from the current parity and the other one, each parity in
// the frames' order, skipping frames whose field of that parity is not
// marked; appended behind the m entries of list. Picture numbers are
// 2 x (frame_num or long-term index), plus 1 for the current parity.
int SplitFields(const Context* ctx, Picture* list, int m, const Picture* const* frames, int n,
                bool long_term) {
    const int bits[2] = {ctx->bottom ? 2 : 1, ctx->bottom ? 1 : 2};
    int at[2] = {0, 0};
    while (at[0] < n || at[1] < n) {
        for (int k = 0; k < 2; ++k) {
            while (at[k] < n && !(frames[at[k]]->ref_fields & bits[k])) {
                ++at[k];
            }
            if (at[k] < n) {
                const Picture* p = frames[at[k]++];
                if (m < kMaxRefIdx) {
                    const int64_t num = long_term ? p->long_term_frame_idx : p->frame_num;
                    SetFieldEntry(ctx, &list[m++], p, bits[k], 2 * num + (k == 0 ? 1 : 0));
                }
            }
        }
    }
    return m;
}

// The long-term pictures in index order: frames with both fields marked,
// or for field decoding every picture with a marked field.
int LongTermFrames(const Context* ctx, const Picture** out) {
    int n = 0;
    for (int idx = 0; idx < 16; ++idx) {
        const Picture* p = ctx->long_term[idx];
        if (p != nullptr && (ctx->field_pic ? p->ref_fields != 0 : p->ref_fields == 3)) {
            out[n++] = p;
        }
    }
    return n;
}

// Appends the long-term references in index order behind the n entries of list.
int AppendLongTerm(const Context* ctx, Picture* list, int n) {
    const Picture* frames[16];
    const int count = LongTermFrames(ctx, frames);
    if (ctx->field_pic) {
        return SplitFields(ctx, list, n, frames, count, true);
    }
    for (int i = 0; i < count && n < kMaxRefIdx; ++i) {
        SetEntry(&list[n++], frames[i], frames[i]->long_term_frame_idx);
    }
    return n;
}

// Appends the short-term pictures of frames[0, n) to list: as frames, or
// split into fields.
int AppendShortTerm(const Context* ctx, Picture* list, int m, const Picture* const* frames, int n) {
    if (ctx->field_pic) {
        return SplitFields(ctx, list, m, frames, n, false);
    }
    for (int i = 0; i < n && m < kMaxRefIdx; ++i) {
        SetEntry(&list[m++], frames[i], frames[i]->frame_num);
    }
    return m;
}

// Whether a short-term picture takes part in the lists of the picture
// being decoded: frames need both fields marked, fields either.
inline bool Usable(const Context* ctx, const Picture* p) {
    return ctx->field_pic ? p->ref_fields != 0 : p->ref_fields == 3;
}

// Initial lists of a B slice (clause 8.2.4.2.3): the short-term frames
// before the current picture in decreasing order count, then those after it
// in increasing order (list 1 the other way round), then the long-term
// frames; when the two lists are equal and hold more than one entry, the
// first two entries of list 1 are exchanged.
void FillDefaultBLists(Context* ctx) {
    const Picture* sorted[16];
    int n = 0;
    for (int i = 0; i < ctx->short_count; ++i) {
        const Picture* p = ctx->short_term[i];
        if (!Usable(ctx, p)) {
            continue;
        }
        int k = n++;
        while (k > 0 && sorted[k - 1]->poc > p->poc) {
            sorted[k] = sorted[k - 1];
            --k;
        }
        sorted[k] = p;
    }
    int split = 0;
    while (split < n && sorted[split]->poc < ctx->curr_poc) {
        ++split;
    }
    int len[2];
    for (int l = 0; l < 2; ++l) {
        const Picture* frames[16];
        int m = 0;
        const auto before = [&]() {
            for (int i = split - 1; i >= 0; --i) {
                frames[m++] = sorted[i];
            }
        };
        const auto after = [&]() {
            for (int i = split; i < n; ++i) {
                frames[m++] = sorted[i];
            }
        };
        if (l == 0) {
            before();
            after();
        } else {
            after();
            before();
        }
        Picture* list = ctx->ref_list_default[l];
        len[l] = AppendLongTerm(ctx, list, AppendShortTerm(ctx, list, 0, frames, m));
    }
    Picture* l0 = ctx->ref_list_default[0];
    Picture* l1 = ctx->ref_list_default[1];
    if (len[1] > 1 && len[0] == len[1]) {
        int i = 0;
        while (i < len[0] && l0[i].id == l1[i].id) {
            ++i;
        }
        if (i == len[0]) {
            const Picture t = l1[0];
            l1[0] = l1[1];
            l1[1] = t;
        }
    }
}

inline int ClipPocDiff(int64_t v) {
    return static_cast<int>(v < -128 ? -128 : (v > 127 ? 127 : v));
}

inline int Clip3(int lo, int hi, int v) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// DistScaleFactor of clause 8.4.1.2.3 (also the implicit weights of clause
// 8.4.2.3.1) from the order count differences of the current picture and of
// the later reference to the earlier one; the latter is not 0.
int DistScaleFactor(int64_t cur_minus_ref0, int64_t ref1_minus_ref0) {
    const int tb = ClipPocDiff(cur_minus_ref0);
    const int td = ClipPocDiff(ref1_minus_ref0);
    const int tx = (16384 + std::abs(td / 2)) / td;
    return Clip3(-1024, 1023, (tb * tx + 32) >> 6);
}

}  // namespace

void AVCDEC264_decode_poc(Context* ctx) {
    const Sps* sps = ctx->active_sps;
    const SliceState& s = ctx->slice;
    Picture* cur = ctx->current;
    const bool ref = ctx->nal_ref_idc != 0;
    const int max_frame_num = 1 << sps->log2_max_frame_num;
    int64_t top = 0;
    int64_t bottom = 0;
    if (sps->poc_type == 0) {
        if (ctx->idr) {
            ctx->prev_poc_msb = 0;
            ctx->prev_poc_lsb = 0;
        }
        const int64_t max_lsb = int64_t{1} << sps->log2_max_poc_lsb;
        const int64_t lsb = s.poc_lsb;
        const int64_t prev_lsb = ctx->prev_poc_lsb;
        int64_t msb = ctx->prev_poc_msb;
        if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) {
            msb += max_lsb;
        } else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) {
            msb -= max_lsb;
        }
        top = msb + lsb;
        bottom = ctx->field_pic ? top : top + s.delta_poc_bottom;
        ctx->poc_msb = Wrap(msb);
        if (ref) {
            ctx->prev_poc_msb = Wrap(msb);
            ctx->prev_poc_lsb = s.poc_lsb;
        }
    } else if (sps->poc_type == 1) {
        const int64_t offset = FrameNumOffset(ctx, max_frame_num);
        const int cycle = sps->num_ref_frames_in_poc_cycle;
        int64_t abs_frame_num = cycle != 0 ? offset + s.frame_num : 0;
        if (!ref && abs_frame_num > 0) {
            --abs_frame_num;
        }
        int64_t expected = 0;
        if (abs_frame_num > 0) {
            int64_t per_cycle = 0;
            for (int i = 0; i < cycle; ++i) {
                per_cycle += sps->offset_for_ref_frame[i];
            }
            const int64_t cycles = (abs_frame_num - 1) / cycle;
            const int in_cycle = static_cast<int>((abs_frame_num - 1) % cycle);
            // Modulo 2^64, of which the low 32 bits are kept.
            expected = Wrap(static_cast<int64_t>(static_cast<uint64_t>(cycles) *
                                                 static_cast<uint64_t>(per_cycle)));
            for (int i = 0; i <= in_cycle; ++i) {
                expected += sps->offset_for_ref_frame[i];
            }
        }
        if (!ref) {
            expected += sps->offset_for_non_ref_pic;
        }
        top = expected + s.delta_poc[0];
        if (ctx->field_pic) {
            bottom = expected + sps->offset_for_top_to_bottom_field + s.delta_poc[0];
        } else {
            bottom = top + sps->offset_for_top_to_bottom_field + s.delta_poc[1];
        }
        ctx->prev_frame_num_offset = Wrap(offset);
    } else {
        const int64_t offset = FrameNumOffset(ctx, max_frame_num);
        int64_t temp = 0;
        if (!ctx->idr) {
            temp = 2 * (offset + s.frame_num) - (ref ? 0 : 1);
        }
        top = temp;
        bottom = temp;
        ctx->prev_frame_num_offset = Wrap(offset);
    }
    ctx->prev_frame_num = s.frame_num;
    if (!ctx->field_pic) {
        cur->top_poc = Wrap(top);
        cur->bottom_poc = Wrap(bottom);
        cur->coded_fields = 3;
        cur->poc = cur->top_poc < cur->bottom_poc ? cur->top_poc : cur->bottom_poc;
        ctx->curr_poc = cur->poc;
        return;
    }
    // A field: its own count; the picture's count is the smallest of the
    // fields decoded so far.
    if (ctx->bottom) {
        cur->bottom_poc = Wrap(bottom);
        ctx->curr_poc = cur->bottom_poc;
    } else {
        cur->top_poc = Wrap(top);
        ctx->curr_poc = cur->top_poc;
    }
    cur->coded_fields = static_cast<uint8_t>(cur->coded_fields | ctx->structure);
    if (cur->coded_fields == 3) {
        cur->poc = cur->top_poc < cur->bottom_poc ? cur->top_poc : cur->bottom_poc;
    } else {
        cur->poc = ctx->curr_poc;
    }
}

Status AVCDEC264_fill_default_ref_list(Context* ctx) {
    ClearList(ctx->ref_list_default[0]);
    ClearList(ctx->ref_list_default[1]);
    if (ctx->slice.type == kSliceP) {
        const Picture* frames[16];
        int n = 0;
        for (int i = 0; i < ctx->short_count; ++i) {
            if (Usable(ctx, ctx->short_term[i])) {
                frames[n++] = ctx->short_term[i];
            }
        }
        Picture* list = ctx->ref_list_default[0];
        AppendLongTerm(ctx, list, AppendShortTerm(ctx, list, 0, frames, n));
    } else if (ctx->slice.type == kSliceB) {
        FillDefaultBLists(ctx);
    }
    return kOk;
}

Status AVCDEC264_refpic_reordering(Context* ctx, Bitstream* b) {
    const SliceState& s = ctx->slice;
    for (int l = 0; l < 2; ++l) {
        Picture* list = ctx->ref_list[l];
        ClearList(list);
        const int count = l < s.num_lists ? s.num_ref_idx_active[l] : 0;
        for (int i = 0; i < count; ++i) {
            list[i] = ctx->ref_list_default[l][i];
        }
    }
    const int64_t max_pic_num = ctx->max_pic_num;
    for (int l = 0; l < s.num_lists; ++l) {
        if (!AVCDEC264_read_bit(b)) {
            continue;
        }
        Picture* list = ctx->ref_list[l];
        const int count = s.num_ref_idx_active[l];
        int64_t pred = ctx->curr_pic_num;
        for (int idx = 0;; ++idx) {
            const uint32_t idc = AVCDEC264_read_ue_golomb(b);
            if (idc == 3) {
                break;
            }
            if (idx >= count) {
                return kRefused;
            }
            const Picture* pic = nullptr;
            int64_t pic_num = 0;
            // For fields, odd picture numbers name the current parity.
            const int same = ctx->bottom ? 2 : 1;
            const bool field = ctx->field_pic != 0;
            int bit = 3;
            if (idc == 0 || idc == 1) {
                const int64_t diff = int64_t{AVCDEC264_read_ue_golomb(b)} + 1;
                if (diff > max_pic_num) {
                    return kRefused;
                }
                pred = idc == 0 ? pred - diff : pred + diff;
                if (pred < 0) {
                    pred += max_pic_num;
                } else if (pred >= max_pic_num) {
                    pred -= max_pic_num;
                }
                pic_num = pred;
                int64_t frame_num = pred;
                if (field) {
                    frame_num = pred >> 1;
                    bit = (pred & 1) ? same : 3 ^ same;
                }
                pic = FindShortFrame(ctx, static_cast<int>(frame_num), bit);
            } else if (idc == 2) {
                const uint32_t lt = AVCDEC264_read_ue_golomb(b);
                uint32_t index = lt;
                if (field) {
                    index = lt >> 1;
                    bit = (lt & 1) ? same : 3 ^ same;
                }
                if (index > 15) {
                    return kRefused;
                }
                if (ctx->long_term[index] != nullptr &&
                    (ctx->long_term[index]->ref_fields & bit) == bit) {
                    pic = ctx->long_term[index];
                }
                pic_num = lt;
            } else {
                return kRefused;
            }
            if (pic == nullptr) {
                // The picture named was lost (or pushed out of the window
                // by the frames standing in for lost ones): the nearest
                // reference takes its place, and the slice decodes.
                if (ctx->ref_list_default[l][0].luma != nullptr) {
                    list[idx] = ctx->ref_list_default[l][0];
                }
                continue;
            }
            Picture entry;
            if (field) {
                SetFieldEntry(ctx, &entry, pic, bit, pic_num);
            } else {
                SetEntry(&entry, pic, pic_num);
            }
            InsertEntry(list, count, idx, entry);
        }
    }
    // The lists' identities stay with the picture for temporal direct
    // prediction from it (frames keep the frame table).
    for (int l = 0; l < 2; ++l) {
        int8_t* ids = ctx->current->col_ids[ctx->bottom][l];
        const int count = l < s.num_lists ? s.num_ref_idx_active[l] : 0;
        for (int i = 0; i < kMaxRefIdx; ++i) {
            const Picture& e = ctx->ref_list[l][i];
            ids[i] = static_cast<int8_t>(i < count && e.luma ? e.id : -1);
        }
    }
    return kOk;
}

namespace {

// The identity the deblocking filter compares for a list entry: entries
// whose pictures hold the same samples are one reference, named by the
// newest of them (ffmpeg's reading of a lost reference's stand-in).
int8_t SampleIdentity(const Context* ctx, const Picture& e) {
    const Picture* const* sets[2] = {ctx->short_term, ctx->long_term};
    const int counts[2] = {ctx->short_count, 16};
    for (int set = 0; set < 2; ++set) {
        for (int k = 0; k < counts[set]; ++k) {
            const Picture* p = sets[set][k];
            if (p != nullptr && p->samples == e.samples && p->ref_fields != 0) {
                return static_cast<int8_t>(2 * p->slot + (e.id & 1));
            }
        }
    }
    return e.id;
}

}  // namespace

void AVCDEC264_get_ref_pic_info(Context* ctx) {
    int spare = ctx->max_ref;
    if (ctx->current == &ctx->pictures[spare]) {
        spare = spare > 0 ? spare - 1 : spare + 1;
    }
    const SliceState& s = ctx->slice;
    int8_t(*ids)[kMaxRefIdx] = ctx->ref_ids[ctx->slice_count];
    for (int l = 0; l < 2; ++l) {
        const int count = l < s.num_lists ? s.num_ref_idx_active[l] : 0;
        for (int i = 0; i < kMaxRefIdx; ++i) {
            Picture& e = ctx->ref_list[l][i];
            if (e.luma == nullptr) {
                SetEntry(&e, &ctx->pictures[spare], -1);
            }
            ids[l][i] = static_cast<int8_t>(i < count ? SampleIdentity(ctx, e) : -1);
        }
    }
}

void AVCDEC264_init_b_slice_tables(Context* ctx) {
    SliceState& s = ctx->slice;
    const Picture& col = ctx->ref_list[1][0];
    if (!s.direct_spatial) {
        // Temporal direct: DistScaleFactor of every list 0 entry against the
        // first list 1 entry, and the list 0 index holding each reference
        // of that co-located picture (0 when it holds none).
        for (int i = 0; i < kMaxRefIdx; ++i) {
            const Picture& e = ctx->ref_list[0][i];
            const int64_t td = int64_t{col.poc} - e.poc;
            s.dist_scale[i] = (td == 0 || e.long_term)
                                  ? kDirectUnscaled
                                  : DistScaleFactor(int64_t{ctx->curr_poc} - e.poc, td);
        }
        // The co-located picture's references as identities of the
        // current structure: a field of a frame-coded picture refers to the
        // field of the current parity of its reference frame, a frame to
        // the frame that holds a field reference.
        const bool col_fields = col.field_coded != 0;
        const int table = col_fields ? AVCDEC264_col_parity(ctx) : 0;
        const auto target = [&](int id) {
            if (ctx->field_pic && !col_fields) {
                return id + ctx->bottom;
            }
            if (!ctx->field_pic && col_fields) {
                return id & ~1;
            }
            return id;
        };
        for (int l = 0; l < 2; ++l) {
            for (int k = 0; k < kMaxRefIdx; ++k) {
                const int id = col.col_ids[table][l][k];
                int map = 0;
                for (int i = 0; id >= 0 && i < s.num_ref_idx_active[0]; ++i) {
                    if (ctx->ref_list[0][i].id == target(id)) {
                        map = i;
                        break;
                    }
                }
                s.col_map[l][k] = static_cast<int8_t>(map);
            }
        }
    }
    s.implicit = ctx->active_pps->weighted_bipred_idc == 2;
    if (s.implicit) {
        // Implicit weights (clause 8.4.2.3.1) by the distances of the two
        // references from the current picture; 32 and 32 when they cannot
        // be scaled.
        for (int i = 0; i < s.num_ref_idx_active[0]; ++i) {
            const Picture& p0 = ctx->ref_list[0][i];
            for (int j = 0; j < s.num_ref_idx_active[1]; ++j) {
                const Picture& p1 = ctx->ref_list[1][j];
                const int64_t td = int64_t{p1.poc} - p0.poc;
                int w1 = 32;
                if (td != 0 && !p0.long_term && !p1.long_term) {
                    const int dsf = DistScaleFactor(int64_t{ctx->curr_poc} - p0.poc, td) >> 2;
                    if (dsf >= -64 && dsf <= 128) {
                        w1 = dsf;
                    }
                }
                s.implicit_w1[i][j] = static_cast<int16_t>(w1);
            }
        }
    }
}

}  // namespace avcdec
