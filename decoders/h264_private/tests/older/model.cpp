// Group, picture and field decoding of the reference model, the motion
// vectors and the application of one macroblock's syntax.
#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "parser.h"
#include "tables.h"

namespace xzmodel {

// Decodes a group of coded frame units into I420 pictures and keeps the references and motion data
// that later units need. DecodeGroup walks the units, and for each one DecodeOneFrame and RunUnit
// read the header, then run DecodeField for one or two fields. A field is set up by InitFrame,
// filled macroblock by macroblock through ApplyMb, deblocked and, unless it is a B field, copied
// into the reference pool. The macroblocks come from an MbSource, so a parser or an encoder can
// drive the same path. Order matters: a group's reference picture must be decoded before its B
// pictures, because they reuse its motion vectors and restart their count from it.
UnitHeader ReadHeader(const uint8_t* p) {
    UnitHeader h;
    h.type = static_cast<uint16_t>(p[0] | p[1] << 8);
    h.version = static_cast<uint16_t>(p[2] | p[3] << 8);
    h.second_offset =
        static_cast<int32_t>(static_cast<uint32_t>(p[4]) | static_cast<uint32_t>(p[5]) << 8 |
                             static_cast<uint32_t>(p[6]) << 16 | static_cast<uint32_t>(p[7]) << 24);
    h.flags = static_cast<uint32_t>(p[8]) | static_cast<uint32_t>(p[9]) << 8 |
              static_cast<uint32_t>(p[10]) << 16 | static_cast<uint32_t>(p[11]) << 24;
    h.qp = static_cast<int8_t>(p[12]);
    h.lf_mode = static_cast<int8_t>(p[13]);
    h.alpha = static_cast<int8_t>(p[14]);
    h.beta = static_cast<int8_t>(p[15]);
    h.length = static_cast<uint32_t>(p[16]) | static_cast<uint32_t>(p[17]) << 8 |
               static_cast<uint32_t>(p[18]) << 16 | static_cast<uint32_t>(p[19]) << 24;
    return h;
}

// Exact inverse of ReadHeader: multi-byte fields go out low byte first, whatever the host byte
// order. The caller provides kUnitHeaderBytes of room at p.
void WriteHeader(const UnitHeader& h, uint8_t* p) {
    auto u32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            p[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    p[0] = static_cast<uint8_t>(h.type);
    p[1] = static_cast<uint8_t>(h.type >> 8);
    p[2] = static_cast<uint8_t>(h.version);
    p[3] = static_cast<uint8_t>(h.version >> 8);
    u32(4, static_cast<uint32_t>(h.second_offset));
    u32(8, h.flags);
    p[12] = static_cast<uint8_t>(h.qp);
    p[13] = static_cast<uint8_t>(h.lf_mode);
    p[14] = static_cast<uint8_t>(h.alpha);
    p[15] = static_cast<uint8_t>(h.beta);
    u32(16, h.length);
}

// Resets the contents even when the size is unchanged, so nothing of an earlier picture survives.
// Chroma dimensions are halved with truncation.
void Frame::Allocate(int w, int h, uint8_t fill) {
    width = w;
    height = h;
    y.assign(static_cast<size_t>(w) * static_cast<size_t>(h), fill);
    u.assign(static_cast<size_t>(w / 2) * static_cast<size_t>(h / 2), fill);
    v.assign(u.size(), fill);
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sse = 0;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sse += d * d;
    }
    if (sse == 0 || n == 0) {
        return 99.0;
    }
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sse);
}

// Rounds the coded size up to whole macroblocks, the height per field when interlaced: 1080
// interlaced lines give fields of 540, coded as 544. All buffers are sized here once, so a unit
// whose field coding differs is refused later in Header.
Model::Model(const Config& c)
    : disp_w_(c.width),
      disp_h_(c.height),
      W_((c.width + 15) / 16 * 16),
      Hc_(((c.interlaced ? (c.height + 1) / 2 : c.height) + 15) / 16 * 16),
      interlaced_(c.interlaced),
      deblock_b_(c.deblock_b),
      denoise_(c.denoise),
      watermark_(c.watermark) {
    const size_t mbs = static_cast<size_t>(W_ / 16) * static_cast<size_t>(Hc_ / 16);
    const size_t luma = static_cast<size_t>(W_) * static_cast<size_t>(Hc_);
    // The reference sets start as all-zero pictures.
    pool_.resize(4);
    for (Pic& p : pool_) {
        p.y.assign(luma, 0);
        p.u.assign(luma / 4, 0);
        p.v.assign(luma / 4, 0);
    }
    for (int s = 0; s < 2; ++s) {
        // Set 0 serves the top field (or the whole progressive picture) and set 1 the bottom
        // field. Each set owns two pool entries, and its indices are swapped instead of copying
        // pictures.
        sets_[s].older = 2 * s;
        sets_[s].newer = 2 * s + 1;
        sets_[s].mv.assign(mbs, MotionVector{});
        // The whole block starts zeroed: reference cells read 0 until a
        // picture fills them.
        sets_[s].ref.assign(mbs, 0);
        sets_[s].past.assign(luma, 0);
        // Every noise entry starts at -1.
        sets_[s].noise.assign(static_cast<size_t>(W_ / 4 + 2) * static_cast<size_t>(Hc_ / 4 + 2),
                              -1);
    }
    set_ = &sets_[0];
    grid_.assign(16 * mbs, 0);
    direct_fwd_.assign(mbs, MotionVector{});
    direct_bwd_ = b_fwd_ = b_bwd_ = direct_fwd_;
    b_fwd_ref_.assign(mbs, 0);
    b_bwd_ref_ = b_fwd_ref_;
    info_.assign(mbs, MbInfo{});
    internal_.Allocate(W_, interlaced_ ? 2 * Hc_ : Hc_, 0);
    // Four bytes for each macroblock of the full frame, both fields included: the most that
    // ApplyMb can append in one reference picture.
    wm_.assign(
        4 * (static_cast<size_t>(W_) * static_cast<size_t>(interlaced_ ? 2 * Hc_ : Hc_) / 256), 0);
}

// The sets overlap on purpose of the format: position 8 counts in both set 0 and set 1, and
// position 0 in none. A single odd level at scan position 3 lies in sets 0, 2 and 3, so the nibble
// is 1 + 4 + 8 = 13.
int Model::WatermarkNibble(const int16_t* block) {
    // Bit k: the parity of the levels at single-scan positions of set k.
    auto in = [](int k, int p) {
        switch (k) {
            case 0:
                return p >= 1 && p <= 8;
            case 1:
                return p >= 8;
            case 2:
                return (p & 1) == 1;
            default:
                return (p & 2) != 0;
        }
    };
    int nibble = 0;
    for (int k = 0; k < 4; ++k) {
        int parity = 0;
        for (int p = 1; p < 16; ++p) {
            if (in(k, p)) {
                parity ^= block[kSingleScan[p]] & 1;
            }
        }
        nibble |= parity << k;
    }
    return nibble;
}

// A record is a four-byte tag, a little-endian 16-bit length and the body. The returned pointer
// goes into wm_, so the bytes hold only until the next group is decoded.
int Model::Watermark(const uint8_t** body) const {
    if (!watermark_ || wm_.size() < 6) {
        return 0;
    }
    if (std::memcmp(wm_.data(), "XWMI", 4) != 0 && std::memcmp(wm_.data(), "UWMI", 4) != 0) {
        return 0;
    }
    const int len = wm_[4] | wm_[5] << 8;
    // The bound uses the size of one field. For 352x288 progressive it is 4 * 396 - 8 = 1576
    // bytes, which together with the 6 bytes in front stays inside wm_.
    if (len > 4 * (W_ * Hc_ / 256) - 8) {
        return 0;
    }
    *body = wm_.data() + 6;
    return len;
}

// Units arrive with the reference picture first and its B pictures after it, while the output is
// in display order. Pictures are appended only once the whole group has succeeded, so a failure
// leaves `pictures` untouched, though the reference state may already have advanced.
int Model::DecodeGroup(const uint8_t* data, size_t length, uint32_t code,
                       std::vector<std::vector<uint8_t>>* pictures) {
    int n = 0;
    switch (code) {
        case 0x1001:
        case 0x1003:
            n = 0;
            break;
        case 0x1004:
            n = 1;
            break;
        case 0x1005:
            n = 2;
            break;
        default:
            error_ = "group code refused";
            return 0;
    }
    // n is the number of B pictures the group code announces, b how many of them are decoded. The
    // units past b are never read.
    const int b = std::min(n, b_decode_num_);
    wm_count_ = 0;
    // Clearing the first byte breaks the tag of the previous record, so Watermark cannot report it
    // again for this group.
    wm_[0] = 0;
    for (Frame& f : slots_) {
        f.Allocate(disp_w_, disp_h_, 0x5A);
    }
    size_t at = 0;
    auto unit = [&](int slot) {
        // `at` never exceeds `length`, because each step is checked before it is taken; the
        // unsigned subtractions here and below therefore cannot wrap.
        if (length - at < kUnitHeaderBytes) {
            error_ = "unit header beyond the group";
            return false;
        }
        const UnitHeader h = ReadHeader(data + at);
        if (h.length > length - at - kUnitHeaderBytes) {
            error_ = "unit payload beyond the group";
            return false;
        }
        if (!DecodeOneFrame(data + at, length - at, slots_[slot])) {
            return false;
        }
        at += kUnitHeaderBytes + h.length;
        return true;
    };
    // The reference goes to slot b, behind the B pictures in slots 0 to b - 1, which puts the
    // slots in display order.
    if (!unit(b)) {
        return 0;
    }
    // Uses n and not b: the distance between two references includes B pictures that are not
    // decoded, and the direct vectors are scaled by it.
    ref_distance_ = n + 1;
    for (int j = 0; j < b; ++j) {
        if (!unit(j)) {
            return 0;
        }
    }
    // Runs on the output slots after all units are decoded, when the reference copies have already
    // been taken by StoreReference.
    if (denoise_) {
        std::vector<Frame*> s = {&slots_[0], &slots_[1], &slots_[2]};
        Denoise(s, b + 1, code == 0x1001);
    }
    for (int j = 0; j <= b; ++j) {
        std::vector<uint8_t> pic;
        pic.insert(pic.end(), slots_[j].y.begin(), slots_[j].y.end());
        pic.insert(pic.end(), slots_[j].u.begin(), slots_[j].u.end());
        pic.insert(pic.end(), slots_[j].v.begin(), slots_[j].v.end());
        pictures->push_back(std::move(pic));
    }
    return b + 1;
}

// When the coded size equals the display size the unit is decoded straight into the slot;
// otherwise it goes through internal_ and the padding is cut off on the right and below each
// field.
bool Model::DecodeOneFrame(const uint8_t* unit, size_t avail, Frame& slot) {
    const UnitHeader h = ReadHeader(unit);
    Parser parser(unit + kUnitHeaderBytes, h, avail - kUnitHeaderBytes);
    const bool crop = W_ != disp_w_ || (interlaced_ ? 2 * Hc_ : Hc_) != disp_h_;
    Frame& target = crop ? internal_ : slot;
    if (!RunUnit(h, parser, target)) {
        return false;
    }
    if (crop) {
        // Slot line r of a plane with `lines` display lines: of a field
        // each half when interlaced, at its line of that field's coded rows.
        const auto source = [&](int r, int lines, int coded) {
            if (!interlaced_) {
                return r;
            }
            const int half = lines / 2;
            return r < half ? r : coded + (r - half);
        };
        for (int r = 0; r < disp_h_; ++r) {
            std::memcpy(&slot.y[static_cast<size_t>(r * disp_w_)],
                        &internal_.y[static_cast<size_t>(source(r, disp_h_, Hc_) * W_)],
                        static_cast<size_t>(disp_w_));
        }
        for (int r = 0; r < disp_h_ / 2; ++r) {
            const size_t from = static_cast<size_t>(source(r, disp_h_ / 2, Hc_ / 2) * (W_ / 2));
            std::memcpy(&slot.u[static_cast<size_t>(r * (disp_w_ / 2))], &internal_.u[from],
                        static_cast<size_t>(disp_w_ / 2));
            std::memcpy(&slot.v[static_cast<size_t>(r * (disp_w_ / 2))], &internal_.v[from],
                        static_cast<size_t>(disp_w_ / 2));
        }
    }
    return true;
}

// Header must come first, since it sets the picture type and flags used below. On failure the
// E-frame phase is not advanced.
bool Model::RunUnit(const UnitHeader& h, MbSource& src, Frame& target) {
    if (!Header(h)) {
        return false;
    }
    if (ptype_ == kI) {
        bottom_skipped_ = false;
    }
    if (flags_ & 0x80) {
        bottom_skipped_ = true;
    }
    if (!DecodeField(0, src, target)) {
        error_ = "top field failed: " + error_;
        return false;
    }
    if (interlaced_ && !bottom_skipped_) {
        if (!DecodeField(1, src, target)) {
            error_ = "bottom field failed: " + error_;
            return false;
        }
    }
    if (interlaced_ && (flags_ & 0x80)) {
        // The bottom field is the line average of the top field.
        auto linear = [](uint8_t* plane, int w, int rows) {
            // The bottom field starts right behind the top field's rows. Samples 10 and 13 average
            // to (10 + 13 + 1) >> 1 = 12; the last row has no line below it and is copied. Only
            // the target is written, not the reference pool.
            uint8_t* dst = plane + static_cast<size_t>(w) * static_cast<size_t>(rows);
            for (int i = 0; i + 1 < rows; ++i) {
                for (int x = 0; x < w; ++x) {
                    dst[i * w + x] =
                        static_cast<uint8_t>((plane[i * w + x] + plane[(i + 1) * w + x] + 1) >> 1);
                }
            }
            std::memcpy(dst + (rows - 1) * w, plane + (rows - 1) * w, static_cast<size_t>(w));
        };
        linear(target.y.data(), W_, Hc_);
        linear(target.u.data(), W_ / 2, Hc_ / 2);
        linear(target.v.data(), W_ / 2, Hc_ / 2);
    }
    // Phase 1 lasts for the unit that set it, phase 2 for the next unit, and then the phase falls
    // back to 0.
    e_phase_ = e_phase_ == 1 ? 2 : 0;
    return true;
}

bool Model::Header(const UnitHeader& h) {
    qp_ = h.qp;
    flags_ = h.flags;
    lf_mode_ = h.lf_mode;
    if (lf_mode_ > 2) {
        error_ = "loop-filter mode refused";
        return false;
    }
    if (h.type == 0x1004) {
        ptype_ = kP;
    } else if (h.type == 0x1005) {
        ptype_ = kB;
    } else if (h.type == 0x1003) {
        ptype_ = kI;
        if (h.version > 7) {
            error_ = "encoder version refused";
            return false;
        }
        generation_ = (flags_ & 0x10) ? 90 : 20;
    } else {
        error_ = "picture type refused";
        return false;
    }
    // E-frame state.
    if (ptype_ == kI) {
        if (flags_ & 0x40) {
            e_mode_ = 1;
            e_phase_ = 1;
        } else {
            e_mode_ = 0;
        }
    } else if (ptype_ == kP && e_mode_ == 1 && (flags_ & 0x40)) {
        if (e_phase_ == 2) {
            e_mode_ = 0;
            e_phase_ = 0;
        } else {
            e_phase_ = 1;
        }
    }
    if (((flags_ & 0x20) != 0) != interlaced_) {
        error_ = "field-coding flag differs from the decoder";
        return false;
    }
    if (generation_ != 20) {
        error_ = "the model decodes the older generation only";
        return false;
    }
    return true;
}

bool Model::DecodeField(int parity, MbSource& src, Frame& target) {
    const int remembered = ptype_;
    parity_ = parity;
    if (!src.BeginField(*this, parity)) {
        error_ = "no field data";
        return false;
    }
    const bool ibottom = remembered == kI && parity == 1;
    const int saved_newer = sets_[1].newer;
    if (ibottom) {
        sets_[1].newer = sets_[0].newer;
        ptype_ = kP;
    }
    bool ok = InitFrame(parity, ibottom, target);
    if (ok) {
        // Nothing left over from the previous field's skip state may carry into this one.
        pending_skip = -1;
        const int mbw = W_ / 16;
        for (mby_ = 0; ok && mby_ < Hc_ / 16; ++mby_) {
            for (mbx_ = 0; ok && mbx_ < mbw; ++mbx_) {
                MbSyntax s;
                if (!src.Next(*this, s)) {
                    ok = false;
                    break;
                }
                ApplyMb(s);
            }
            if (!ok) {
                break;
            }
        }
        // Comes before StoreReference, so the stored copy is taken after the filter. Leaving it
        // out for B pictures changes only their own output, as they are not stored.
        if (!(ptype_ == kB && !deblock_b_)) {
            Deblock();
        }
    } else {
        // The borrowed index must be undone on this path too, or set 1 would keep pointing at set
        // 0's picture.
        sets_[1].newer = saved_newer;
        return false;
    }
    // Must precede StoreReference, which would otherwise write the bottom field over the top
    // field's picture.
    if (ibottom) {
        sets_[1].newer = saved_newer;
    }
    if (ptype_ != kB) {
        StoreReference(parity);
    }
    return ok;
}

// Picks the luma and chroma rows, or returns false when the QP lies outside the tables. Flag 0x04
// selects the new tables, and with them flag 0x08 the 8x8 luma row; chroma keeps a 4x4 row in
// either case. QP 20 gives q = 32, thus 4x4 luma row 32 or 8x8 luma row 20.
bool Model::InitDequant() {
    if (flags_ & 0x04) {
        const int q = qp_ + 12;
        if (q < 0 || q > 51) {
            return false;
        }
        if (flags_ & 0x08) {
            if (q < 12) {
                return false;
            }
            luma_row_ = DequantNew8(q - 12);
        } else {
            luma_row_ = DequantNew4(q);
        }
        const int qc = kChromaQpNew[q];
        if (qc < 6) {
            return false;
        }
        chroma_row_ = DequantNew4(qc);
        return true;
    }
    if (qp_ < -8 || qp_ > 39) {
        return false;
    }
    // The old tables are indexed from QP -8. A QP of -3 uses row 5 for both luma and chroma.
    luma_row_ = DequantOld(qp_ + 8);
    // Negative QPs map to themselves (the chroma table starts at 0).
    const int qc = qp_ < 0 ? qp_ : kChromaQpOld[qp_];
    chroma_row_ = DequantOld(qc + 8);
    return true;
}

bool Model::InitFrame(int parity, bool ibottom, Frame& target) {
    if (!InitDequant()) {
        error_ = "quantiser out of range";
        return false;
    }
    const size_t field = static_cast<size_t>(W_) * static_cast<size_t>(Hc_);
    // Fields are stacked, so the bottom field's planes start one coded field further on; a chroma
    // field is a quarter of a luma field.
    oy_ = target.y.data() + (parity ? field : 0);
    ou_ = target.u.data() + (parity ? field / 4 : 0);
    ov_ = target.v.data() + (parity ? field / 4 : 0);
    set_ = &sets_[parity];
    const size_t mbs = info_.size();
    // Cells of macroblocks without intra 4x4 modes then read as 0 when a neighbour is predicted
    // from them. The number of cells per macroblock follows GridStride: 4 with flag 0x08,
    // otherwise 16.
    if (ptype_ != kI) {
        std::fill(grid_.begin(),
                  grid_.begin() + static_cast<long>(((flags_ & 0x08) ? 4 : 16) * mbs), 0);
    }
    // A B picture resets only its own vectors. set_->mv is left alone because DirectMv reads the
    // reference picture's vectors from it.
    if (ptype_ == kB) {
        std::fill(direct_fwd_.begin(), direct_fwd_.end(), MotionVector{});
        std::fill(direct_bwd_.begin(), direct_bwd_.end(), MotionVector{});
        std::fill(b_fwd_.begin(), b_fwd_.end(), MotionVector{});
        std::fill(b_bwd_.begin(), b_bwd_.end(), MotionVector{});
        std::fill(b_fwd_ref_.begin(), b_fwd_ref_.end(), -1);
        std::fill(b_bwd_ref_.begin(), b_bwd_ref_.end(), -1);
        // Counted once per picture, so both fields scale their direct vectors with the same count.
        if (parity == 0) {
            ++b_count_;
        }
    } else {
        // Every reference picture, I included, starts with fresh motion
        // data and restarts the B count.
        std::fill(set_->mv.begin(), set_->mv.end(), MotionVector{});
        std::fill(set_->ref.begin(), set_->ref.end(), -1);
        b_count_ = 0;
        if (ptype_ == kP && e_phase_ == 1 && !ibottom) {
            std::swap(set_->older, set_->newer);
        }
    }
    return true;
}

// Normally the swap turns the last reference into `older` and the new field replaces the one
// before it. In E mode outside phase 2 there is no swap: `newer` is overwritten in place and
// `older` is kept.
void Model::StoreReference(int parity) {
    RefSet& s = sets_[parity];
    if (e_mode_ == 0 || e_phase_ == 2) {
        std::swap(s.older, s.newer);
    }
    Pic& p = pool_[static_cast<size_t>(s.newer)];
    const size_t field = static_cast<size_t>(W_) * static_cast<size_t>(Hc_);
    std::memcpy(p.y.data(), oy_, field);
    std::memcpy(p.u.data(), ou_, field / 4);
    std::memcpy(p.v.data(), ov_, field / 4);
}

// Only the left and top borders are checked; callers must keep x and y below the grid's right and
// bottom ends.
int Model::GridAt(int x, int y) const {
    if (x < 0 || y < 0) {
        return -1;
    }
    return grid_[static_cast<size_t>(y * GridStride() + x)];
}

// Intra types share one numbering that starts at 0 in I, 6 in P and 23 in B pictures. Types 4 to
// 22 of B pictures are refused.
bool Model::Interpret(MbSyntax& s) const {
    const int t = s.coded_type;
    auto intra = [&](int mode) {
        if (mode > 24) {
            return false;
        }
        s.dir = -1;
        if (mode == 0) {
            s.type = 9;
        } else {
            s.type = 10;
            // Modes 1 to 24 pack the predictor, the chroma part and the luma part of the
            // coded-block pattern. For mode 18, k = 17: predictor kPred[1] = 1, chroma 4 % 3 = 1
            // giving 16, luma 15 because 18 > 12, so cbp = 31.
            const int k = mode - 1;
            static const int kPred[4] = {2, 1, 0, 3};
            s.i16_mode = kPred[k % 4];
            s.cbp = ((k / 4) % 3) * 16 + (mode > 12 ? 15 : 0);
        }
        return true;
    };
    if (ptype_ == kI) {
        return intra(t);
    }
    if (ptype_ == kP) {
        if (t <= 5) {
            s.type = t;
            s.dir = 0;
            return true;
        }
        return intra(t - 6);
    }
    if (t == 0) {
        s.type = 0;
        s.dir = 2;
        return true;
    }
    if (t <= 3) {
        s.type = 1;
        s.dir = t - 1;
        return true;
    }
    if (t <= 22) {
        return false;
    }
    return intra(t - 23);
}

namespace {
// Median(5, -2, 3) takes max(-2, min(5, 3)) = 3.
int Median(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}
}  // namespace

// Predicts from the left, top and top-right macroblocks of the same list. A ref of -1 means
// outside the picture or without a vector in this list.
MotionVector Model::PredictMv(int list) const {
    const std::vector<MotionVector>& mv = ptype_ == kP ? set_->mv : (list == 0 ? b_fwd_ : b_bwd_);
    const std::vector<int8_t>& ref =
        ptype_ == kP ? set_->ref : (list == 0 ? b_fwd_ref_ : b_bwd_ref_);
    const int M = W_ / 16;
    const int x = mbx_, y = mby_;
    const bool left = x > 0, top = y > 0, tr = y > 0 && x<M - 1, tl = x> 0 && y > 0;
    auto at = [&](int dx, int dy) { return static_cast<size_t>((y + dy) * M + x + dx); };
    const int refA = left ? ref[at(-1, 0)] : -1;
    const int refB = top ? ref[at(0, -1)] : -1;
    // The top-left neighbour stands in only when the top-right one is outside the picture, not
    // when it merely lacks a vector.
    const int refC = tr ? ref[at(1, -1)] : (tl ? ref[at(-1, -1)] : -1);
    if (refA == -1 && refB == -1 && refC == -1) {
        return {};
    }
    const MotionVector A = left ? mv[at(-1, 0)] : MotionVector{};
    const MotionVector B = top ? mv[at(0, -1)] : MotionVector{};
    const MotionVector C = tr ? mv[at(1, -1)] : (tl ? mv[at(-1, -1)] : MotionVector{});
    const int used = (refA == 0) + (refB == 0) + (refC == 0);
    // A single usable neighbour is taken as it is, since a median with two zero vectors would pull
    // it towards zero. With two usable ones the third enters as its stored vector: A = (4, 0), B =
    // (6, 2) and C = (0, 0) give (4, 0).
    if (used == 1) {
        return refA == 0 ? A : (refB == 0 ? B : C);
    }
    if (!top) {
        return A;
    }
    MotionVector p;
    p.x = static_cast<int16_t>(Median(A.x, B.x, C.x));
    p.y = static_cast<int16_t>(Median(A.y, B.y, C.y));
    return p;
}

// Adds the coded difference to the prediction and stores the sum where later macroblocks will look
// for their neighbours. With both directions, each list is predicted from its own vectors only.
void Model::ReadMotion(const MbSyntax& s) {
    const size_t mb = static_cast<size_t>(mby_ * (W_ / 16) + mbx_);
    auto one = [&](int list, std::vector<MotionVector>& mv, std::vector<int8_t>& ref) {
        MotionVector p = PredictMv(list);
        p.x = static_cast<int16_t>(p.x + s.mvd[list][0]);
        p.y = static_cast<int16_t>(p.y + s.mvd[list][1]);
        // The vector is stored as decoded; only the fetch position is kept
        // inside the reference (the replicated edges), see RefSample.
        mv[mb] = p;
        ref[mb] = 0;
    };
    if (ptype_ == kP) {
        one(0, set_->mv, set_->ref);
        return;
    }
    if (s.dir == 0 || s.dir == 2) {
        one(0, b_fwd_, b_fwd_ref_);
    }
    if (s.dir == 1 || s.dir == 2) {
        one(1, b_bwd_, b_bwd_ref_);
    }
}

// Scales the vector at the same position in the reference picture by the B picture's place between
// the references. With two B pictures (distance 3), the first one and a reference x of 10 give 1 *
// 10 / 3 = 3 forward and -2 * 10 / 3 = -6 backward; division truncates towards zero.
void Model::DirectMv(MotionVector* fwd, MotionVector* bwd) const {
    const size_t mb = static_cast<size_t>(mby_ * (W_ / 16) + mbx_);
    const MotionVector col = set_->mv[mb];
    // The distance is 0 until it is first set, and 1 then avoids a division by zero.
    const int TRb = b_count_, TRd = ref_distance_ == 0 ? 1 : ref_distance_;
    int c[4] = {TRb * col.x / TRd, TRb * col.y / TRd, (TRb - TRd) * col.x / TRd,
                (TRb - TRd) * col.y / TRd};
    if ((flags_ & 0x03) == 0) {
        for (int& v : c) {
            // Drops odd components to the even value nearer zero: 3 becomes 2 and -5 becomes -4,
            // as % keeps the sign.
            v -= v % 2;
        }
    }
    // The border limits of the direct vectors bound the fetch position
    // only; reads outside the reference replicate its edges, so they read
    // the same samples either way, and the vectors are kept as derived.
    *fwd = {static_cast<int16_t>(c[0]), static_cast<int16_t>(c[1])};
    *bwd = {static_cast<int16_t>(c[2]), static_cast<int16_t>(c[3])};
}

void Model::Direct() {
    const size_t mb = static_cast<size_t>(mby_ * (W_ / 16) + mbx_);
    // Kept apart from b_fwd_ and b_bwd_, whose ref cells stay -1, so direct macroblocks do not act
    // as neighbours in PredictMv.
    DirectMv(&direct_fwd_[mb], &direct_bwd_[mb]);
}

// Each code yields two ranks for two horizontally adjacent cells, and a rank picks the mode from a
// table chosen by the modes above and to the left. Cells must be filled in this order, because
// later ones read the earlier ones as context.
void Model::SetIntraModes(const MbSyntax& s) {
    // The + 1 makes room for the -1 that GridAt returns outside the picture.
    auto pred = [](int up, int left, int rank) { return kPredIpred[up + 1][left + 1][rank]; };
    const int st = GridStride();
    auto cell = [&](int x, int y) -> int8_t& { return grid_[static_cast<size_t>(y * st + x)]; };
    if (flags_ & 0x08) {
        const int x0 = 2 * mbx_, y0 = 2 * mby_;
        const int a = kIpredOrder[s.ipred_codes[0]][0], b = kIpredOrder[s.ipred_codes[0]][1];
        const int c = kIpredOrder[s.ipred_codes[1]][0], d = kIpredOrder[s.ipred_codes[1]][1];
        cell(x0, y0) = static_cast<int8_t>(pred(GridAt(x0, y0 - 1), GridAt(x0 - 1, y0), a));
        cell(x0 + 1, y0) = static_cast<int8_t>(pred(GridAt(x0 + 1, y0 - 1), cell(x0, y0), b));
        cell(x0, y0 + 1) = static_cast<int8_t>(pred(cell(x0, y0), GridAt(x0 - 1, y0 + 1), c));
        cell(x0 + 1, y0 + 1) = static_cast<int8_t>(pred(cell(x0 + 1, y0), cell(x0, y0 + 1), d));
        return;
    }
    const int x0 = 4 * mbx_, y0 = 4 * mby_;
    for (int i = 0; i < 8; ++i) {
        // Codes run through the quadrants, two rows in each: i = 1 addresses cells (0, 1) and (1,
        // 1), i = 2 cells (2, 0) and (3, 0), i = 5 cells (0, 3) and (1, 3).
        const int x = x0 + (i & 2);
        const int y = y0 + (i & 1) + 2 * (i >> 2);
        const int r1 = kIpredOrder[s.ipred_codes[i]][0], r2 = kIpredOrder[s.ipred_codes[i]][1];
        cell(x, y) = static_cast<int8_t>(pred(GridAt(x, y - 1), GridAt(x - 1, y), r1));
        cell(x + 1, y) = static_cast<int8_t>(pred(GridAt(x + 1, y - 1), cell(x, y), r2));
    }
}

// Records the macroblock's modes or motion first, then reconstructs it. Skipped macroblocks leave
// early with a zero mask.
void Model::ApplyMb(MbSyntax& s) {
    const size_t mb = static_cast<size_t>(mby_ * (W_ / 16) + mbx_);
    info_[mb].type = static_cast<uint16_t>(s.type);
    info_[mb].mask = 0;
    if (s.type == 9) {
        SetIntraModes(s);
    } else if (s.type == 0 && ptype_ == kB) {
        Direct();
    } else if (s.type == 0 && ptype_ == kP) {
        // The vector stays at the zero InitFrame wrote; ref 0 makes it count as a real neighbour
        // in PredictMv.
        set_->ref[mb] = 0;
    } else {
        ReadMotion(s);
    }
    if (s.result == 0) {
        ReconCopy();
        return;
    }
    if (s.result == 1) {
        ReconBSkip();
        return;
    }
    // Luma coded-block mask: blocks that received coefficients; with the
    // 8x8 transform's single scan every coded quadrant counts whole.
    uint16_t mask = 0;
    const bool dbl = s.type == 9 && qp_ <= 23;
    for (int q = 0; q < 4; ++q) {
        if (!(s.cbp & (1 << q))) {
            continue;
        }
        // Blocks are numbered in raster order, four to a row. Quadrant 3 starts at 2 + 8 = 10 and
        // covers blocks 10, 11, 14 and 15.
        const int b0 = 2 * (q & 1) + 8 * (q >> 1);
        const int blocks[4] = {b0, b0 + 1, b0 + 4, b0 + 5};
        if (flags_ & 0x08) {
            if (!dbl) {
                for (int b : blocks) {
                    mask = static_cast<uint16_t>(mask | (1 << b));
                }
            } else {
                for (int b : blocks) {
                    // 8x8 block of the quadrant at 64q + 8x + y, in 4x4 parts.
                    const int bx = (b & 3) - 2 * (q & 1), by = (b >> 2) - 2 * (q >> 1);
                    // For block 13 of quadrant 2, bx = 1 and by = 1, so the scan starts at
                    // coefficient 128 + 8 * 4 + 4 = 164.
                    bool any = false;
                    for (int x = 0; x < 4; ++x) {
                        for (int y = 0; y < 4; ++y) {
                            any = any || s.coef[64 * q + 8 * (4 * bx + x) + 4 * by + y] != 0;
                        }
                    }
                    if (any) {
                        mask = static_cast<uint16_t>(mask | (1 << b));
                    }
                }
            }
        } else {
            for (int b : blocks) {
                bool any = false;
                for (int k = 0; k < 16; ++k) {
                    any = any || s.coef[16 * b + k] != 0;
                }
                if (any) {
                    mask = static_cast<uint16_t>(mask | (1 << b));
                }
            }
        }
    }
    info_[mb].mask = mask;
    // The luma part of cbp is at most 15, so 32 or more means chroma AC levels are present. The
    // levels are read before ReconCoded, which receives the syntax as modifiable. The size test
    // drops whatever no longer fits into wm_.
    if (watermark_ && ptype_ != kB && s.cbp >= 32 && wm_count_ + 4 <= wm_.size()) {
        // Cb 0/1, Cb 2/3, Cr 0/1, Cr 2/3: the first block of a pair gives
        // the low nibble.
        for (int pair = 0; pair < 4; ++pair) {
            const int16_t* first = s.coef + 256 + 32 * pair;
            wm_[wm_count_++] =
                static_cast<uint8_t>(WatermarkNibble(first) | WatermarkNibble(first + 16) << 4);
        }
    }
    ReconCoded(s);
}

}  // namespace xzmodel
