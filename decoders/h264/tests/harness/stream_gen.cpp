#include "stream_gen.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <testsupport/BitWriter.h>
#include "gen_cabac.h"
#include "gen_cavlc.h"
#include "gen_common.h"
#include "stream_builder.h"

namespace avctest {

namespace {

using gen::kB;
using gen::kI;
using gen::kP;
using gen::Rng;

struct Picture {
    int type;  // kI, kP, kB
    bool ref;  // nal_ref_idc != 0
    bool idr;
    int display;  // display index
    int frame_num;
    bool fields;  // coded as two fields
    bool bottom_first;
};

// A pred_weight_table of random explicit weights for `lists` lists of
// refs[l] entries. Denominators up to 6 and weights up to 63 keep the sum of
// the two weights of a bi-predicted block within the standard's limit even
// where one of them is the default 2^denominator.
void WriteRandomWeights(Rng* rng, BitWriter* w, const int refs[2], int lists) {
    const int luma_denom = rng->Int(0, 6);
    const int chroma_denom = rng->Int(0, 6);
    w->Ue(static_cast<uint32_t>(luma_denom));
    w->Ue(static_cast<uint32_t>(chroma_denom));
    const auto weight = [rng](int denom) {
        const int centre = std::min(1 << denom, 48);
        return rng->Int(centre - 16, centre + 15);
    };
    for (int l = 0; l < lists; ++l) {
        for (int i = 0; i < refs[l]; ++i) {
            const bool luma = rng->Chance(70);
            w->Bit(luma ? 1 : 0);
            if (luma) {
                w->Se(weight(luma_denom));
                w->Se(rng->Int(-20, 20));
            }
            const bool chroma = rng->Chance(50);
            w->Bit(chroma ? 1 : 0);
            if (chroma) {
                for (int c = 0; c < 2; ++c) {
                    w->Se(weight(chroma_denom));
                    w->Se(rng->Int(-20, 20));
                }
            }
        }
    }
}

// `count` scaling lists of a parameter set: each absent (the fall-back
// rule), the default ({0}) or random values that at most double the flat
// list's 16, so that the level cap keeps the transforms in range.
std::vector<std::vector<int>> RandomScalingLists(Rng* rng, int count) {
    std::vector<std::vector<int>> lists(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int pick = rng->Int(0, 99);
        if (pick < 25) {
            continue;
        }
        if (pick < 40) {
            lists[static_cast<size_t>(i)] = {0};
            continue;
        }
        std::vector<int>& list = lists[static_cast<size_t>(i)];
        for (int j = 0; j < (i < 6 ? 16 : 64); ++j) {
            list.push_back(rng->Int(6, 32));
        }
    }
    return lists;
}

// The reference frames a field-pair stream holds (num_ref_frames 3, no
// long-term), oldest first, with their fields still marked (bit 1 top, 2
// bottom), for the list modifications and markings that name single fields.
class FieldDpb {
public:
    struct Frame {
        int frame_num;
        int fields;
    };
    void Clear() { frames_.clear(); }
    int Fields() const {
        int n = 0;
        for (const Frame& f : frames_) n += (f.fields & 1) + (f.fields >> 1);
        return n;
    }
    // The picture number of field `bit` of frame k seen from the field of
    // parity `cur_bit` with frame_num `cur` (MaxFrameNum 16); CurrPicNum is
    // the current field's own.
    int PicNum(size_t k, int bit, int cur, int cur_bit) const {
        const int fn = frames_[k].frame_num;
        const int wrap = fn > cur ? fn - 16 : fn;
        return 2 * wrap + (bit == cur_bit ? 1 : 0);
    }
    static int CurrPicNum(int cur) { return 2 * cur + 1; }
    // Every marked field: {frame index, bit}.
    std::vector<std::pair<size_t, int>> Marked(bool other_frames_only, int cur) const {
        std::vector<std::pair<size_t, int>> out;
        for (size_t k = 0; k < frames_.size(); ++k) {
            if (other_frames_only && frames_[k].frame_num == cur) continue;
            for (int bit : {1, 2}) {
                if (frames_[k].fields & bit) out.push_back({k, bit});
            }
        }
        return out;
    }
    size_t Count() const { return frames_.size(); }
    // The fields of the oldest frame still marked (0 when none is held).
    int OldestFields() const { return frames_.empty() ? 0 : frames_.front().fields; }
    void Unmark(size_t k, int bit) {
        frames_[k].fields &= ~bit;
        if (frames_[k].fields == 0) frames_.erase(frames_.begin() + static_cast<long>(k));
    }
    // Marks the decoded field: the second field joins its first one; a
    // first field takes a new frame, the sliding window making room unless
    // the marking was adaptive.
    void Mark(int frame_num, int bit, bool second, bool adaptive) {
        if (second && !frames_.empty() && frames_.back().frame_num == frame_num) {
            frames_.back().fields |= bit;
            return;
        }
        if (!adaptive && frames_.size() == 3) frames_.erase(frames_.begin());
        frames_.push_back({frame_num, bit});
    }

private:
    std::vector<Frame> frames_;
};

// ref_pic_list_modification of one list naming up to `n` marked fields at
// random (none, and no modification, when there is no other to name).
void WriteFieldListModification(Rng* rng, BitWriter* w, const FieldDpb& dpb, int cur, int cur_bit,
                                int n) {
    const auto marked = dpb.Marked(false, cur);
    int pred = FieldDpb::CurrPicNum(cur);
    std::vector<std::pair<int, int>> commands;  // idc, abs_diff_pic_num_minus1
    for (int i = 0; i < n && !marked.empty(); ++i) {
        const auto& [k, bit] =
            marked[static_cast<size_t>(rng->Int(0, static_cast<int>(marked.size()) - 1))];
        const int pic_num = dpb.PicNum(k, bit, cur, cur_bit);
        const int no_wrap = pic_num < 0 ? pic_num + 32 : pic_num;  // MaxPicNum 32
        if (no_wrap == pred) continue;
        commands.push_back(no_wrap < pred ? std::pair{0, pred - no_wrap - 1}
                                          : std::pair{1, no_wrap - pred - 1});
        pred = no_wrap;
    }
    w->Bit(commands.empty() ? 0 : 1);
    if (commands.empty()) return;
    for (const auto& [idc, diff] : commands) {
        w->Ue(static_cast<uint32_t>(idc));
        w->Ue(static_cast<uint32_t>(diff));
    }
    w->Ue(3);
}

// The order counts of pic_order_cnt_type 1 with one offset of 16 per
// reference frame, -8 for a non-reference picture and 2 from the top to the
// bottom field (MaxFrameNum 16): the expected count of a picture, to which
// its delta_pic_order_cnt[0] is added.
class PocType1 {
public:
    int Expected(bool idr, int frame_num, bool ref) {
        if (idr) {
            offset_ = 0;
        } else if (prev_frame_num_ > frame_num) {
            offset_ += 16;
        }
        prev_frame_num_ = frame_num;
        int abs = offset_ + frame_num;
        if (!ref && abs > 0) --abs;
        return 16 * abs + (ref ? 0 : -8);
    }

private:
    int offset_ = 0;
    int prev_frame_num_ = 0;
};

}  // namespace

std::string Describe(const GenOptions& o) {
    static const char* kStructure[] = {"frames", "fields", "mixed"};
    static const char* kTypes[] = {"I", "IP", "IPB"};
    std::ostringstream os;
    os << kStructure[o.structure] << (o.cavlc ? " CAVLC " : " CABAC ") << kTypes[o.types] << " "
       << o.width << "x" << o.height << (o.field_references ? " field references" : "")
       << (o.poc_type1 ? " POC type 1" : "") << " seed " << o.seed;
    return os.str();
}

GeneratedStream GenerateStream(const GenOptions& o) {
    Rng rng(o.seed);
    GeneratedStream out;
    const int cols = o.width / 16;
    const int rows = o.height / 16;
    const bool frame_only = o.structure == GenOptions::kFrames;
    const bool field_references = o.field_references && o.structure == GenOptions::kFields;
    const bool t8 = rng.Chance(50) && !o.cavlc;
    SpsOptions sps;
    sps.profile = t8 ? 100 : 77;
    sps.poc_type = 0;
    sps.log2_max_poc_lsb_minus4 = 4;
    if (o.poc_type1) {
        sps.poc_type = 1;
        sps.poc_deltas = true;
        sps.offset_for_ref_frame = {16};
        sps.offset_for_non_ref_pic = -8;
        sps.offset_for_top_to_bottom_field = 2;
    }
    sps.num_ref_frames = 3;
    sps.width_mbs = cols;
    sps.height_map_units = frame_only ? rows : rows / 2;
    sps.frame_mbs_only = frame_only ? 1 : 0;
    sps.direct_8x8_inference = 1;
    PpsOptions pps;
    pps.cabac = !o.cavlc;
    pps.chroma_qp_offset = rng.Int(-2, 2);
    pps.transform_8x8_mode = t8;
    pps.weighted_pred = rng.Chance(35);
    pps.weighted_bipred_idc = rng.Int(0, 2);
    // Scaling matrices in the sequence, the picture parameter set or both.
    const bool scaled = rng.Chance(40);
    if (scaled) {
        sps.profile = 100;
        if (rng.Chance(60)) {
            sps.scaling = RandomScalingLists(&rng, 8);
        }
        if (sps.scaling.empty() || rng.Chance(50)) {
            pps.scaling = RandomScalingLists(&rng, t8 ? 8 : 6);
        }
    }
    AppendNal(&out.bytes, 3, 7, SpsRbsp(sps));
    AppendNal(&out.bytes, 3, 8, PpsRbsp(pps));

    // Decoding order: I, then P (or I) pictures with a B picture between
    // each two of them in display order.
    std::vector<Picture> order;
    const bool with_b = o.types == GenOptions::kIntraPB;
    const int ref_type = o.types == GenOptions::kIntra ? kI : kP;
    order.push_back({kI, true, true, 0, 0, false, false});
    for (int d = 1; d < o.pictures;) {
        if (with_b && d + 1 < o.pictures) {
            order.push_back({ref_type, true, false, d + 1, 0, false, false});
            order.push_back({kB, false, false, d, 0, false, false});
            d += 2;
        } else {
            order.push_back({ref_type, true, false, d, 0, false, false});
            ++d;
        }
    }
    int frame_num = 0;
    int dpb = 0;  // reference frames held before the picture
    // A long-term reference: once, the two fields of the previous reference
    // frame made long-term by the first field of a reference field pair. It
    // holds one of the three frames the sliding window keeps, so the number
    // of references stays as it is.
    bool long_made = false;
    FieldDpb field_dpb;  // with field_references
    PocType1 poc1;       // with poc_type1
    for (Picture& pic : order) {
        pic.frame_num = frame_num % 16;
        pic.fields = o.structure == GenOptions::kFields ||
                     (o.structure == GenOptions::kMixed && rng.Chance(50));
        pic.bottom_first = rng.Chance(50);
        if (pic.ref) {
            ++frame_num;
        }
    }
    for (size_t i = 0; i < order.size(); ++i) {
        const Picture& pic = order[i];
        out.field_coded.push_back(pic.fields ? 1 : 0);
        if (pic.idr) {
            dpb = 0;
            field_dpb.Clear();
        }
        const int parts = pic.fields ? 2 : 1;
        // pic_order_cnt_type 1: the counts of the frame (or its fields) in
        // display order, 8 apart, the top field's below the bottom one's;
        // an IDR picture's is 0 (an IDR bottom field's, below its top's).
        int poc_delta[2] = {0, 0};  // by part
        if (o.poc_type1) {
            const int expected = poc1.Expected(pic.idr, pic.frame_num, pic.ref);
            // An IDR bottom field's 0 leaves its top field a count above.
            const int top = pic.display != 0                 ? 8 * pic.display + rng.Int(-3, 0)
                            : pic.fields && pic.bottom_first ? rng.Int(1, 3)
                                                             : 0;
            for (int part = 0; part < parts; ++part) {
                const bool bottom_field =
                    pic.fields && (part == 0 ? pic.bottom_first : !pic.bottom_first);
                if (!bottom_field) {
                    poc_delta[part] = top - expected;
                    continue;
                }
                const int count = pic.idr && part == 0 ? 0 : 8 * pic.display + 3 + rng.Int(-2, 1);
                int delta = count - expected - 2;
                if (delta == 0) {
                    delta = 1;  // a bottom field's delta is never 0 here
                }
                poc_delta[part] = delta;
            }
        }
        for (int part = 0; part < parts; ++part) {
            const bool bottom = pic.fields && (part == 0 ? pic.bottom_first : !pic.bottom_first);
            const bool make_long = pic.ref && !pic.idr && pic.fields && part == 0 && !long_made &&
                                   dpb >= 1 && !field_references && rng.Chance(40);
            long_made = long_made || make_long;
            int type = pic.type;
            if (pic.fields && part == 1 && pic.type == kI && rng.Chance(50)) {
                type = kP;  // the second field predicted from the first
            }
            // References available to the field or frame.
            int avail = pic.fields ? 2 * dpb : dpb;
            if (pic.fields && part == 1 && pic.ref) {
                avail = 2 * (dpb >= 3 ? 2 : dpb) + 1;
            }
            const int cur_bit = bottom ? 2 : 1;
            if (field_references) {
                avail = field_dpb.Fields();
            }
            if (type == kP && avail == 0) {
                type = kI;
            }
            bool spatial = rng.Chance(50);
            if (field_references) {
                spatial = true;  // a modified list may lack what a co-located block used
            }
            // With field_references, a reference field other than an IDR may
            // unmark one field of an older frame in place of the sliding
            // window (a first field only while the window has room). A
            // first field that finds the window full with its oldest frame
            // down to one field unmarks that field itself: ffmpeg's sliding
            // window would unmark both fields and complain of the one
            // already gone.
            int unmark_diff = -1;  // difference_of_pic_nums_minus1
            size_t unmark_frame = 0;
            int unmark_bit = 0;
            if (field_references && pic.ref && !pic.idr && part == 0 && field_dpb.Count() == 3 &&
                field_dpb.OldestFields() != 3) {
                unmark_bit = field_dpb.OldestFields();
                unmark_diff = FieldDpb::CurrPicNum(pic.frame_num) -
                              field_dpb.PicNum(0, unmark_bit, pic.frame_num, cur_bit) - 1;
            } else if (field_references && pic.ref && !(pic.idr && part == 0) &&
                       (part == 1 || field_dpb.Count() < 3) && rng.Chance(50)) {
                const auto older = field_dpb.Marked(true, pic.frame_num);
                if (!older.empty()) {
                    const auto& [k, bit] =
                        older[static_cast<size_t>(rng.Int(0, static_cast<int>(older.size()) - 1))];
                    unmark_frame = k;
                    unmark_bit = bit;
                    unmark_diff = FieldDpb::CurrPicNum(pic.frame_num) -
                                  field_dpb.PicNum(k, bit, pic.frame_num, cur_bit) - 1;
                }
            }
            int refs[2] = {0, 0};
            if (type == kP) {
                refs[0] = rng.Int(1, std::min(avail, pic.fields ? 4 : 2));
            } else if (type == kB) {
                refs[0] = spatial ? rng.Int(1, std::min(avail, 3)) : avail;
                refs[1] = rng.Int(1, std::min(avail, 2));
            }
            const int mbs = cols * (pic.fields ? rows / 2 : rows);
            const int slices = rng.Chance(30) ? 2 : 1;
            const int split = slices == 2 ? rng.Int(1, mbs - 1) : mbs;
            gen::CavlcPictureCoder cavlc(&rng, cols, pic.fields ? rows / 2 : rows, scaled ? 38 : 44,
                                         scaled ? 3 : 1);
            gen::CabacPictureCoder coder(&rng, cols, pic.fields ? rows / 2 : rows, pic.fields, t8,
                                         scaled ? 38 : 44, scaled ? 3 : 1);
            for (int s = 0; s < slices; ++s) {
                const int first = s == 0 ? 0 : split;
                const int end = s == 0 ? split : mbs;
                const bool idr = pic.idr && part == 0;
                BitWriter w;
                w.Ue(static_cast<uint32_t>(first));
                w.Ue(static_cast<uint32_t>(type + 5));
                w.Ue(0);
                w.Bits(static_cast<uint32_t>(pic.frame_num), 4);
                if (!frame_only) {
                    w.Bit(pic.fields ? 1 : 0);
                    if (pic.fields) {
                        w.Bit(bottom ? 1 : 0);
                    }
                }
                if (idr) {
                    w.Ue(0);
                }
                if (o.poc_type1) {
                    w.Se(poc_delta[part]);
                } else {
                    w.Bits(static_cast<uint32_t>((4 * pic.display + (bottom ? 1 : 0)) % 256), 8);
                }
                if (type == kB) {
                    w.Bit(spatial ? 1 : 0);
                }
                if (type != kI) {
                    w.Bit(1);
                    w.Ue(static_cast<uint32_t>(refs[0] - 1));
                    if (type == kB) {
                        w.Ue(static_cast<uint32_t>(refs[1] - 1));
                    }
                    for (int l = 0; l < (type == kB ? 2 : 1); ++l) {
                        if (field_references && rng.Chance(50)) {
                            WriteFieldListModification(&rng, &w, field_dpb, pic.frame_num, cur_bit,
                                                       rng.Int(1, refs[l]));
                        } else {
                            w.Bit(0);
                        }
                    }
                    if ((type == kP && pps.weighted_pred) ||
                        (type == kB && pps.weighted_bipred_idc == 1)) {
                        WriteRandomWeights(&rng, &w, refs, type == kB ? 2 : 1);
                    }
                }
                if (pic.ref) {
                    if (idr) {
                        w.Bit(0);
                        w.Bit(0);
                    } else if (make_long) {
                        // MaxLongTermFrameIdx 0, then the previous frame's
                        // field of this parity (picture number CurrPicNum -
                        // 2) and of the other (- 3) to LongTermFrameIdx 0;
                        // with three frames held, the oldest one's fields (-
                        // 6, - 7) unmarked in place of the sliding window.
                        w.Bit(1);
                        w.Ue(4);
                        w.Ue(1);
                        w.Ue(3);
                        w.Ue(1);
                        w.Ue(0);
                        w.Ue(3);
                        w.Ue(2);
                        w.Ue(0);
                        if (dpb == 3) {
                            w.Ue(1);
                            w.Ue(5);
                            w.Ue(1);
                            w.Ue(6);
                        }
                        w.Ue(0);
                    } else if (unmark_diff >= 0) {
                        w.Bit(1);
                        w.Ue(1);
                        w.Ue(static_cast<uint32_t>(unmark_diff));
                        w.Ue(0);
                    } else {
                        w.Bit(0);
                    }
                }
                int init_idc = rng.Int(0, 2);
                if (type != kI && !o.cavlc) {
                    w.Ue(static_cast<uint32_t>(init_idc));
                }
                const int qp = rng.Int(16, scaled ? 34 : 40);
                w.Se(qp - 26);
                // disable_deblocking_filter_idc 2 only in frames: ffmpeg
                // filters field pictures with idc 2 otherwise than with idc
                // 0 even where no slice edge lies between two macroblocks.
                int deblock = rng.Int(0, 2);
                if (pic.fields && deblock == 2) {
                    deblock = 0;
                }
                w.Ue(static_cast<uint32_t>(deblock));
                if (deblock != 1) {
                    w.Se(rng.Int(-3, 3));
                    w.Se(rng.Int(-3, 3));
                }
                if (o.cavlc) {
                    cavlc.Slice(&w, s, type, qp, refs, first, end);
                    w.Trailing();
                    AppendNal(&out.bytes, pic.ref ? 2 : 0, idr ? 5 : 1, w.Bytes());
                    continue;
                }
                while (!w.Aligned()) {
                    w.Bit(1);
                }
                coder.Slice(&w, s, type, qp, init_idc, refs, first, end);
                w.AlignZero();
                AppendNal(&out.bytes, pic.ref ? 2 : 0, idr ? 5 : 1, w.Bytes());
            }
            if (field_references && pic.ref) {
                if (unmark_diff >= 0) {
                    field_dpb.Unmark(unmark_frame, unmark_bit);
                }
                field_dpb.Mark(pic.frame_num, cur_bit, part == 1, unmark_diff >= 0);
            }
        }
        if (pic.ref) {
            dpb = std::min(dpb + 1, 3);
        }
    }
    // Display order.
    out.display_to_decode.resize(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        out.display_to_decode[static_cast<size_t>(order[i].display)] = static_cast<int>(i);
    }
    return out;
}

}  // namespace avctest
