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

}  // namespace

std::string Describe(const GenOptions& o) {
    static const char* kStructure[] = {"frames", "fields", "mixed"};
    static const char* kTypes[] = {"I", "IP", "IPB"};
    std::ostringstream os;
    os << kStructure[o.structure] << (o.cavlc ? " CAVLC " : " CABAC ") << kTypes[o.types] << " "
       << o.width << "x" << o.height << " seed " << o.seed;
    return os.str();
}

GeneratedStream GenerateStream(const GenOptions& o) {
    Rng rng(o.seed);
    GeneratedStream out;
    const int cols = o.width / 16;
    const int rows = o.height / 16;
    const bool frame_only = o.structure == GenOptions::kFrames;
    const bool t8 = rng.Chance(50) && !o.cavlc;
    SpsOptions sps;
    sps.profile = t8 ? 100 : 77;
    sps.poc_type = 0;
    sps.log2_max_poc_lsb_minus4 = 4;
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
        }
        const int parts = pic.fields ? 2 : 1;
        for (int part = 0; part < parts; ++part) {
            const bool bottom = pic.fields && (part == 0 ? pic.bottom_first : !pic.bottom_first);
            const bool make_long = pic.ref && !pic.idr && pic.fields && part == 0 && !long_made &&
                                   dpb >= 1 && rng.Chance(40);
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
            if (type == kP && avail == 0) {
                type = kI;
            }
            const bool spatial = rng.Chance(50);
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
                w.Bits(static_cast<uint32_t>((4 * pic.display + (bottom ? 1 : 0)) % 256), 8);
                if (type == kB) {
                    w.Bit(spatial ? 1 : 0);
                }
                if (type != kI) {
                    w.Bit(1);
                    w.Ue(static_cast<uint32_t>(refs[0] - 1));
                    if (type == kB) {
                        w.Ue(static_cast<uint32_t>(refs[1] - 1));
                    }
                    w.Bit(0);
                    if (type == kB) {
                        w.Bit(0);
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
