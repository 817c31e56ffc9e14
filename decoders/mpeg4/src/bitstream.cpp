// Start codes, the stream, object-layer, GOV and VOP headers, and the video
// packet header (ISO/IEC 14496-2 clause 6.2).
#include "bitstream.h"

#include <cstring>

#include "kernels.h"

namespace mp4dec {

namespace {

constexpr uint8_t MP4DEC_LOG2[16] = {0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};
constexpr int32_t MP4DEC_DC_THRESH[8] = {32, 13, 15, 17, 19, 21, 23, 1};

constexpr uint32_t kVisualObjectSequence = 0x1B0;
constexpr uint32_t kVisualObject = 0x1B5;
constexpr uint32_t kGroupOfVop = 0x1B3;
constexpr uint32_t kVop = 0x1B6;

void SkipMarker(Bitstream* bs) {
    BitstreamSkip(bs, 1);
}

// Moves to the next start code prefix; false when none is left in the unit.
[[nodiscard]] bool NextStartCode(Bitstream* bs) {
    BitstreamByteAlign(bs);
    while (BitstreamShowBits(*bs, 24) != 1) {
        ++bs->byte_pos;
        if (bs->unit_len < 4 || bs->byte_pos > bs->unit_len - 4) {
            return false;
        }
    }
    return true;
}

void ReadVisualObject(Bitstream* bs, uint32_t* type) {
    if (BitstreamGetBit(bs) != 0) {  // is_visual_object_identifier
        BitstreamSkip(bs, 4 + 3);    // verid, priority
    }
    *type = BitstreamGetBits(bs, 4);
    if (*type != 1) {
        return;
    }
    if (BitstreamGetBit(bs) != 0) {  // video_signal_type
        BitstreamSkip(bs, 3 + 1);    // video_format, video_range
        if (BitstreamGetBit(bs) != 0) {
            BitstreamSkip(bs, 24);  // colour primaries, transfer, matrix
        }
    }
}

// What a layer header sets. It is read whole before any of it reaches the
// context, so that a refused layer leaves the one in force untouched.
struct Layer {
    int32_t time_resolution = 0;
    uint32_t time_bits = 1;
    uint32_t interlaced = 0;
    uint32_t quant_bits = 5;
    uint32_t quant_type = 0;
    uint8_t intra_matrix[64] = {};  // with quant_type 1
    uint8_t inter_matrix[64] = {};
    uint32_t quarter_sample = 0;
    uint32_t data_partitioned = 0;
};

Status ReadVol(Bitstream* bs, Layer* layer) {
    BitstreamSkip(bs, 1 + 8);  // random_accessible_vol, video_object_type_indication
    uint32_t verid = 1;
    if (BitstreamGetBit(bs) != 0) {  // is_object_layer_identifier
        verid = BitstreamGetBits(bs, 4);
        BitstreamSkip(bs, 3);
    }
    if (BitstreamGetBits(bs, 4) == 15) {  // aspect_ratio_info: extended PAR
        BitstreamSkip(bs, 16);
    }
    if (BitstreamGetBit(bs) != 0) {  // vol_control_parameters
        BitstreamSkip(bs, 2 + 1);    // chroma_format, low_delay
        if (BitstreamGetBit(bs) != 0) {
            BitstreamSkip(bs, 15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
        }
    }
    if (BitstreamGetBits(bs, 2) != 0) {  // video_object_layer_shape: rectangular only
        return kErrUnsupported;
    }
    SkipMarker(bs);
    layer->time_resolution = static_cast<int32_t>(BitstreamGetBits(bs, 16));
    if (layer->time_resolution != 0) {
        layer->time_bits = MP4DEC_log2bin(static_cast<uint32_t>(layer->time_resolution - 1));
        if (layer->time_bits < 1) {
            layer->time_bits = 1;
        }
    }
    SkipMarker(bs);
    if (BitstreamGetBit(bs) != 0) {  // fixed_vop_rate
        BitstreamSkip(bs, layer->time_bits);
    }
    BitstreamSkip(bs, 1 + 13 + 1 + 13 + 1);  // the size comes from the create record
    layer->interlaced = BitstreamGetBit(bs);
    if (BitstreamGetBit(bs) == 0) {  // obmc_disable
        return kErrUnsupported;
    }
    const uint32_t sprite = BitstreamGetBits(bs, verid == 1 ? 1 : 2);
    if (sprite == 1 || sprite == 2) {
        return kErrUnsupported;
    }
    if (BitstreamGetBit(bs) != 0) {  // not_8_bit
        layer->quant_bits = BitstreamGetBits(bs, 4);
        BitstreamSkip(bs, 4);
    }
    layer->quant_type = BitstreamGetBit(bs);
    if (layer->quant_type != 0) {  // MPEG: the matrices, loaded or the defaults
        if (BitstreamGetBit(bs) != 0) {
            MP4DEC_get_matrix(bs, layer->intra_matrix);
        } else {
            std::memcpy(layer->intra_matrix, MP4DEC_DEFAULT_INTRA_MATRIX, 64);
        }
        if (BitstreamGetBit(bs) != 0) {
            MP4DEC_get_matrix(bs, layer->inter_matrix);
        } else {
            std::memcpy(layer->inter_matrix, MP4DEC_DEFAULT_INTER_MATRIX, 64);
        }
    }
    layer->quarter_sample = verid == 1 ? 0 : BitstreamGetBit(bs);
    if (BitstreamGetBit(bs) == 0) {  // complexity_estimation_disable
        return kErrUnsupported;
    }
    BitstreamSkip(bs, 1);  // resync_marker_disable: packets are looked for anyway
    layer->data_partitioned = BitstreamGetBit(bs);
    if (layer->data_partitioned != 0) {
        BitstreamSkip(bs, 1);  // reversible_vlc
    }
    if (verid != 1) {
        if (BitstreamGetBit(bs) != 0) {  // newpred_enable
            return kErrUnsupported;
        }
        if (BitstreamGetBit(bs) != 0) {  // reduced_resolution_vop_enable
            return kErrUnsupported;
        }
    }
    if (BitstreamGetBit(bs) != 0) {  // scalability
        return kErrUnsupported;
    }
    return kOk;
}

// An accepted layer takes effect; with H.263 quantisation the matrices
// stay as they are.
void ApplyLayer(Context* ctx, const Layer& layer) {
    if (layer.time_resolution != ctx->time_resolution) {  // times in other ticks
        ctx->frame_ticks = 0;
        ctx->have_vop_time = 0;
    }
    ctx->time_resolution = layer.time_resolution;
    ctx->time_bits = layer.time_bits;
    ctx->interlaced = layer.interlaced;
    ctx->quant_bits = layer.quant_bits;
    ctx->quant_type = layer.quant_type;
    if (layer.quant_type != 0) {
        MP4DEC_set_intra_matrix(ctx->matrices, layer.intra_matrix);
        MP4DEC_set_inter_matrix(ctx->matrices, layer.inter_matrix);
    }
    ctx->quarter_sample = layer.quarter_sample;
    ctx->data_partitioned = layer.data_partitioned;
}

// The GOV's time code is the time base of the VOPs after it: the modulo
// time base of its first VOP counts on from it, not from the reference
// before (which lies a second earlier when the B-VOPs shown ahead of the
// GOV's I-VOP begin a new second). A time code of all zero bits is no time
// and leaves the time base as it was.
void ReadGov(Context* ctx) {
    Bitstream* bs = &ctx->bs;
    if (BitstreamShowBits(*bs, 23) == 0) {
        BitstreamSkip(bs, 5 + 6 + 1 + 6 + 1 + 1);
        return;
    }
    const int64_t hours = BitstreamGetBits(bs, 5);
    const int64_t minutes = BitstreamGetBits(bs, 6);
    SkipMarker(bs);
    const int64_t seconds = BitstreamGetBits(bs, 6);
    BitstreamSkip(bs, 1 + 1);  // closed_gov, broken_link
    ctx->time_base = seconds + 60 * (minutes + 60 * hours);
}

// The frame period of field direct mode: the shortest positive distance
// between two VOPs read one after the other, or between a B-VOP and its past
// reference. (The first B-VOP's distance alone is a multiple of the period
// when the stream was joined, or a reference lost, ahead of it, and would
// hold for good.)
void NoteFramePeriod(Context* ctx, int64_t distance) {
    if (distance > 0 && (ctx->frame_ticks <= 0 || distance < ctx->frame_ticks)) {
        ctx->frame_ticks = distance;
    }
}

Status ReadVop(Context* ctx) {
    Bitstream* bs = &ctx->bs;
    ctx->coding_type = BitstreamGetBits(bs, 2);
    if (ctx->coding_type == kVopS) {
        return kErrStream;
    }
    if (ctx->layer_refused != 0) {
        return kErrUnsupported;
    }
    int64_t seconds = 0;
    while (BitstreamGetBit(bs) != 0) {
        ++seconds;
        if (bs->byte_pos > bs->unit_len) {  // a run of ones past the unit cannot occur
            break;
        }
    }
    SkipMarker(bs);
    const int64_t increment = ctx->time_bits != 0 ? BitstreamGetBits(bs, ctx->time_bits) : 0;
    const int64_t resolution = ctx->time_resolution;
    if (ctx->coding_type != kVopB) {
        ctx->last_time_base = ctx->time_base;
        ctx->time_base += seconds;
        ctx->vop_time = ctx->time_base * resolution + increment;
        ctx->trd = static_cast<int32_t>(
            static_cast<uint32_t>(static_cast<uint64_t>(ctx->vop_time - ctx->last_ref_time)));
        ctx->last_ref_time = ctx->vop_time;
    } else {
        ctx->vop_time = (ctx->last_time_base + seconds) * resolution + increment;
        ctx->trb = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(
            static_cast<int64_t>(ctx->trd) + ctx->vop_time - ctx->last_ref_time)));
        NoteFramePeriod(ctx, ctx->trb);
    }
    if (ctx->have_vop_time != 0) {
        const int64_t step = ctx->vop_time - ctx->prev_vop_time;
        NoteFramePeriod(ctx, step < 0 ? -step : step);
    }
    ctx->prev_vop_time = ctx->vop_time;
    ctx->have_vop_time = 1;
    SkipMarker(bs);
    if (BitstreamGetBit(bs) == 0) {  // vop_coded
        return kErrStream;
    }
    // Partitioned VOPs keep motion and texture apart; read as combined
    // syntax they would decode to garbage.
    if (ctx->data_partitioned != 0) {
        return kErrUnsupported;
    }
    ctx->rounding = ctx->coding_type == kVopP ? BitstreamGetBit(bs) : 0;
    ctx->intra_dc_threshold = MP4DEC_DC_THRESH[BitstreamGetBits(bs, 3)];
    ctx->alternate_vertical_scan = 0;
    if (ctx->interlaced != 0) {
        ctx->top_field_first = BitstreamGetBit(bs);
        ctx->alternate_vertical_scan = BitstreamGetBit(bs);
    }
    ctx->quant = MP4DEC_limit_quant(BitstreamGetBits(bs, ctx->quant_bits));
    if (ctx->coding_type != kVopI) {
        ctx->fcode_forward = BitstreamGetBits(bs, 3);
        if (ctx->coding_type == kVopB) {
            ctx->fcode_backward = BitstreamGetBits(bs, 3);
        }
    }
    return kOk;
}

}  // namespace

int32_t MP4DEC_limit_quant(uint32_t q) {
    // 0 is no quantiser: taken as 2. Above 31 (a quant_precision above 5)
    // the tables end.
    if (q == 0) {
        return 2;
    }
    return q > 31 ? 31 : static_cast<int32_t>(q);
}

uint32_t MP4DEC_log2bin(uint32_t v) {
    uint32_t n = 0;
    if ((v & 0xFFFF0000u) != 0) {
        v >>= 16;
        n += 16;
    }
    if ((v & 0xFF00u) != 0) {
        v >>= 8;
        n += 8;
    }
    if ((v & 0xF0u) != 0) {
        v >>= 4;
        n += 4;
    }
    return n + MP4DEC_LOG2[v];
}

Status MP4DEC_read_headers(Context* ctx) {
    Bitstream* bs = &ctx->bs;
    for (;;) {
        if (!NextStartCode(bs)) {
            return kErrStream;
        }
        const uint32_t code = BitstreamGetBits(bs, 32);
        if (code == kVisualObjectSequence) {
            BitstreamSkip(bs, 8);  // profile_and_level_indication
        } else if (code == kVisualObject) {
            uint32_t type = 0;
            ReadVisualObject(bs, &type);
            if (type != 1) {
                return kErrStream;
            }
        } else if (code >= 0x120 && code <= 0x12F) {
            // A refused layer holds until a layer is accepted: the VOPs
            // behind it are coded with tools this decoder lacks.
            Layer layer;
            const Status st = ReadVol(bs, &layer);
            ctx->layer_refused = st == kOk ? 0 : 1;
            if (st != kOk) {
                return st;
            }
            ApplyLayer(ctx, layer);
        } else if (code == kGroupOfVop) {
            ReadGov(ctx);
        } else if (code == kVop) {
            return ReadVop(ctx);
        }
    }
}

namespace {

// Whether the window w at bit position bit_pos starts a resynchronisation
// marker: n stuffing bits to the byte boundary (a zero and n-1 ones), then
// 16 + extra zeros and a one, at most 8 + 23 bits of the window.
bool ResyncMarkerIn(uint64_t w, uint32_t bit_pos, uint32_t extra) {
    const uint32_t n = 8 - bit_pos;
    return (w >> (64 - n)) == (1u << (n - 1)) - 1 && ((w << n) >> (64 - (17 + extra))) == 1;
}

}  // namespace

bool MP4DEC_check_resync_marker(const Bitstream& bs, uint32_t extra) {
    return ResyncMarkerIn(BitstreamPeek64(bs), bs.bit_pos, extra);
}

uint32_t MP4DEC_get_video_packet_header(Context* ctx) {
    Bitstream* bs = &ctx->bs;
    uint32_t extra = 0;
    if (ctx->coding_type == kVopP) {
        extra = ctx->fcode_forward > 0 ? ctx->fcode_forward - 1 : 0;
    } else if (ctx->coding_type == kVopB) {
        // A B-VOP's marker is never shorter than 18 bits (clause 6.3.5.2),
        // even when both fcodes are 1.
        const uint32_t f =
            ctx->fcode_forward > ctx->fcode_backward ? ctx->fcode_forward : ctx->fcode_backward;
        extra = f > 2 ? f - 1 : 1;
    }
    // Stuffing is 9 (I) or 10 (P) bits ending in the only one.
    const uint32_t stuffing = ctx->coding_type == kVopI ? 9 : (ctx->coding_type == kVopP ? 10 : 0);
    uint64_t w = BitstreamPeek64(*bs);
    while (stuffing != 0 && (w >> (64 - stuffing)) == 1) {
        BitstreamSkip(bs, stuffing);
        w = BitstreamPeek64(*bs);
    }
    if (!ResyncMarkerIn(w, bs->bit_pos, extra)) {
        return 0;
    }
    BitstreamSkip(bs, 8 - bs->bit_pos);
    BitstreamSkip(bs, 17 + extra);
    const uint32_t mbs = ctx->mb_width * ctx->mb_height;
    uint32_t mb = BitstreamGetBits(bs, MP4DEC_log2bin(mbs - 1));
    if (mb > mbs - 1) {
        mb = mbs - 1;
    }
    ctx->quant = MP4DEC_limit_quant(BitstreamGetBits(bs, ctx->quant_bits));
    if (BitstreamGetBit(bs) != 0) {  // header_extension_code
        while (BitstreamGetBit(bs) != 0) {
            if (bs->byte_pos > bs->unit_len) {
                break;
            }
        }
        SkipMarker(bs);
        if (ctx->time_bits != 0) {
            BitstreamSkip(bs, ctx->time_bits);
        }
        SkipMarker(bs);
        const uint32_t t = BitstreamGetBits(bs, 2);
        ctx->intra_dc_threshold = MP4DEC_DC_THRESH[BitstreamGetBits(bs, 3)];
        if (t != kVopI) {
            if (ctx->fcode_forward != 0) {
                ctx->fcode_forward = BitstreamGetBits(bs, 3);
            }
            if (t == kVopB && ctx->fcode_backward != 0) {
                ctx->fcode_backward = BitstreamGetBits(bs, 3);
            }
        }
    }
    return mb;
}

}  // namespace mp4dec
