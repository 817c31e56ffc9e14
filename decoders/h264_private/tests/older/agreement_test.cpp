// The production decoder and the reference model agree bit for bit on the
// test encoder's streams of the older syntax generation: every flag set,
// CIF and D1, progressive and interlaced, all loop-filter modes, B pictures
// filtered or not, some groups with fewer B pictures decoded, some with the
// noise reducer. A few seeds per flag set run by default; XZ264_AGREEMENT_SEEDS
// raises the count (the long-labelled shards).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include <xz264/XZ264Decoder.h>
#include "encoder.h"
#include "model.h"
#include "source.h"

namespace xzenc {
namespace {

struct FlagSet {
    const char* name;
    uint32_t flags;
};
// Names become part of the gtest case names, so they must be unique and keep to letters, digits
// and underscores. The flags combine as bits: 0x46 is 0x40, 0x04 and 0x02 together.
const FlagSet kFlagSets[] = {{"two_tap", 0x00},
                             {"six_tap", 0x01},
                             {"bicubic", 0x02},
                             {"std_quant", 0x04},
                             {"std_quant_six_tap", 0x05},
                             {"transform8x8", 0x08},
                             {"transform8x8_bicubic", 0x0A},
                             {"std_quant_8x8", 0x0D},
                             {"e_frames", 0x40},
                             {"e_frames_std_bicubic", 0x46},
                             {"bottom_field_uncoded", 0x81}};

// One test case: seeds first_seed up to but not including first_seed + seeds, run on
// kFlagSets[set].
struct Block {
    int set;
    int first_seed;
    int seeds;
};

std::vector<Block> Blocks() {
    const char* env = std::getenv("XZ264_AGREEMENT_SEEDS");
    // Text that does not parse as a number gives 0 from atoi, which is raised to 1, so each flag
    // set always gets a seed.
    const int total = env != nullptr ? std::max(1, std::atoi(env)) : 3;
    // Below 20 seeds a flag set stays in one case; from 20 on it is split into tens. With 25, the
    // cases start at seeds 1, 11 and 21 and hold 10, 10 and 5 seeds.
    const int per_block = total >= 20 ? 10 : total;
    std::vector<Block> out;
    for (int s = 0; s < static_cast<int>(std::size(kFlagSets)); ++s) {
        for (int first = 0; first < total; first += per_block) {
            out.push_back({s, first + 1, std::min(per_block, total - first)});
        }
    }
    return out;
}

// The configuration of one seed: size and scan form by seed, the rest drawn.
struct SeedConfig {
    StreamConfig stream;
    int b_decode = 2;
    bool denoise = false;
    std::string source;
};

// Everything follows from the flags and the seed, so a failure can be repeated from its seed
// number. The different moduli mix the settings: seed 7 is progressive 712x568 with one B picture
// decoded, seed 5 is interlaced 704x576 with the denoiser on.
SeedConfig ForSeed(uint32_t flags, int seed) {
    SeedConfig sc;
    StreamConfig& c = sc.stream;
    // The product wraps in 32 bits and is then XORed with the flags, so the same seed number gives
    // a different stream seed in each flag set.
    c.seed = static_cast<uint32_t>(seed) * 2654435761u ^ flags;
    const int form = seed % 3;
    c.width = form == 0 ? 352 : 704;
    c.height = form == 0 ? 288 : 576;
    if (seed % 5 == 2) {
        // Display sizes cut from whole macroblocks.
        c.width += form == 2 ? 0 : 8;
        c.height -= form == 0 ? 0 : 8;
    }
    c.interlaced = form == 2;
    c.flags = flags;
    // Runs from -1 to 2 in steps of three seeds: seeds 1 and 2 give -1, 3 to 5 give 0, 9 to 11
    // give 2. All four values need at least nine seeds.
    c.lf_mode = (seed / 3) % 4 - 1;
    c.deblock_b = (seed % 5) != 3;
    c.vary_qp = true;
    c.groups = 3 + seed % 2;
    c.stress_vectors = seed % 4 == 1;
    c.watermark = seed % 4 == 0;
    sc.b_decode = seed % 10 == 7 ? 1 : (seed % 10 == 9 ? 0 : 2);
    sc.denoise = seed % 7 == 5;
    static const char* kSources[] = {"testsrc2", "mandelbrot", "testsrc"};
    sc.source = kSources[(seed / 2) % 3];
    return sc;
}

// A buffer of n usable bytes starting on a 64-byte boundary. Moving it keeps the heap address, so
// p stays valid when a vector of these grows.
struct Aligned {
    std::unique_ptr<uint8_t[]> raw;
    uint8_t* p = nullptr;
    explicit Aligned(size_t n) : raw(new uint8_t[n + 64]) {
        // The offset is 1 to 64, never 0: an already aligned block skips a full 64 bytes, which
        // the extra allocation covers.
        p = raw.get() + (64 - reinterpret_cast<uintptr_t>(raw.get()) % 64);
    }
};

// Decodes every group with the production decoder; pictures in call order.
struct Production {
    std::vector<std::vector<uint8_t>> pictures;
    // Return value for each group; pictures is flat across groups, so this is what ties pictures
    // to their group.
    std::vector<int> counts;
    std::vector<std::vector<uint8_t>> watermarks;  // per group
    bool ok = false;
};

// Neither decoder is handed the flags or the loop-filter mode; they get only the group data and
// its code besides the settings copied here.
Production DecodeProduction(const SeedConfig& sc, const Stream& s) {
    Production out;
    const StreamConfig& c = sc.stream;
    H264_DEC_PARAM p{};
    p.nDeblockB = c.deblock_b ? 1 : 0;
    p.nWidth = c.width;
    p.nHeight = c.height;
    p.nInterlaced = c.interlaced ? 1 : 0;
    p.nOptions = sc.denoise ? 1 : 0;
    p.nWatermark = c.watermark ? 1 : 0;
    // The size depends on the fields set above, so they must be filled in first; the block is then
    // allocated and attached before creation.
    H264_GetDecoderMemSize(&p);
    Aligned block(p.nMemLen);
    p.pMemBlock = block.p;
    void* h = H264_CreateDecoder(&p);
    if (h == nullptr) {
        return out;
    }
    H264_SetBDecodeNum(h, sc.b_decode);
    const size_t ys = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
    std::vector<Aligned> planes;
    // One set of output planes is reused for all groups. The copy loop below indexes it by the
    // returned count, so that count must not exceed three.
    H264_YUV_PICTURE slots[3];
    for (int i = 0; i < 3; ++i) {
        planes.emplace_back(ys);
        planes.emplace_back(ys / 4);
        planes.emplace_back(ys / 4);
        slots[i] = {planes[3 * i].p, planes[3 * i + 1].p, planes[3 * i + 2].p};
    }
    for (const Group& g : s.groups) {
        for (int i = 0; i < 3; ++i) {
            // Refilling before each group keeps a picture left over from the previous group from
            // passing as freshly decoded output.
            std::memset(slots[i].pY, 0x5A, ys);
            std::memset(slots[i].pU, 0x5A, ys / 4);
            std::memset(slots[i].pV, 0x5A, ys / 4);
        }
        std::vector<uint8_t> data = g.data;
        // Zero padding follows the data, but the length passed to the decoder is still the
        // unpadded one.
        data.resize(data.size() + H264_GROUP_PADDING, 0);
        const int n =
            H264_DecodeBounded(h, data.data(), static_cast<uint32_t>(g.data.size()), g.code, slots);
        out.counts.push_back(n);
        for (int j = 0; j < n; ++j) {
            // Copied out because the next group overwrites the slots. Y, U and V are packed
            // without gaps, the layout FirstDifference relies on.
            std::vector<uint8_t> pic(slots[j].pY, slots[j].pY + ys);
            pic.insert(pic.end(), slots[j].pU, slots[j].pU + ys / 4);
            pic.insert(pic.end(), slots[j].pV, slots[j].pV + ys / 4);
            out.pictures.push_back(std::move(pic));
        }
        if (c.watermark) {
            uint8_t* body = nullptr;
            const int len = H264_GetWatermark(h, &body);
            // A length of zero or less adds an empty entry, keeping one entry per group.
            out.watermarks.emplace_back(body, body + (len > 0 ? len : 0));
        }
    }
    // The decoder lives in block, so it is released before block goes out of scope.
    H264_ReleaseDecoder(h);
    out.ok = true;
    return out;
}

struct Reference {
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<int> counts;
    std::vector<std::vector<uint8_t>> watermarks;
    std::string error;
};

Reference DecodeModel(const SeedConfig& sc, const Stream& s) {
    Reference out;
    xzmodel::Model::Config mc;
    mc.width = sc.stream.width;
    mc.height = sc.stream.height;
    mc.interlaced = sc.stream.interlaced;
    mc.deblock_b = sc.stream.deblock_b;
    mc.denoise = sc.denoise;
    mc.watermark = sc.stream.watermark;
    xzmodel::Model m(mc);
    m.SetBDecodeNum(sc.b_decode);
    for (const Group& g : s.groups) {
        const int n = m.DecodeGroup(g.data.data(), g.data.size(), g.code, &out.pictures);
        // Only the first failing group's message is kept; later groups are still decoded.
        if (n == 0 && out.error.empty()) {
            out.error = m.error();
        }
        out.counts.push_back(n);
        if (sc.stream.watermark) {
            const uint8_t* body = nullptr;
            const int len = m.Watermark(&body);
            out.watermarks.emplace_back(body, body + (len > 0 ? len : 0));
        }
    }
    return out;
}

// The first differing picture, plane and macroblock, or empty.
std::string FirstDifference(const std::vector<std::vector<uint8_t>>& a,
                            const std::vector<std::vector<uint8_t>>& b, int w, int h) {
    const size_t ys = static_cast<size_t>(w) * static_cast<size_t>(h);
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        // Both pictures must have the same size, as the index runs over a's length alone.
        for (size_t k = 0; k < a[i].size(); ++k) {
            if (a[i][k] == b[i][k]) {
                continue;
            }
            std::ostringstream os;
            if (k < ys) {
                os << "picture " << i << " luma x " << k % w << " y " << k / w << " (macroblock "
                   << k % w / 16 << ", " << k / w / 16 << " of the stacked picture)";
            } else {
                // Offset within its own chroma plane. At 352x288, k = 127000 lies 25624 past the
                // luma; a plane is 25344 bytes, so it is Cr at offset 280, x 104, y 1, macroblock
                // 13, 0.
                const size_t c = (k - ys) % (ys / 4);
                os << "picture " << i << (k - ys < ys / 4 ? " Cb" : " Cr") << " x " << c % (w / 2)
                   << " y " << c / (w / 2) << " (macroblock " << c % (w / 2) / 8 << ", "
                   << c / (w / 2) / 8 << ")";
            }
            // Without the casts the samples would print as characters.
            os << ": production " << int(a[i][k]) << ", model " << int(b[i][k]);
            return os.str();
        }
    }
    // Reached only when the shared pictures match, so a sample difference is reported ahead of a
    // count difference.
    if (a.size() != b.size()) {
        return "picture counts " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    }
    return "";
}

std::string Describe(const SeedConfig& sc, int seed) {
    std::ostringstream os;
    const StreamConfig& c = sc.stream;
    os << "seed " << seed << " (" << c.width << "x" << c.height
       << (c.interlaced ? " interlaced" : "") << ", flags 0x" << std::hex << c.flags << std::dec
       << ", filter " << c.lf_mode << ", deblock B " << c.deblock_b << ", B decoded " << sc.b_decode
       << ", denoise " << sc.denoise << ", " << sc.source << ")";
    return os.str();
}

class Agreement : public ::testing::TestWithParam<Block> {};

TEST_P(Agreement, ProductionEqualsModel) {
    const Block& b = GetParam();
    const FlagSet& fs = kFlagSets[b.set];
    for (int seed = b.first_seed; seed < b.first_seed + b.seeds; ++seed) {
        const SeedConfig sc = ForSeed(fs.flags, seed);
        std::string error;
        const int need = FramesNeeded(sc.stream);
        const std::vector<Picture> all =
            SourceFrames(sc.source, sc.stream.width, sc.stream.height, 40, &error);
        ASSERT_FALSE(all.empty()) << error;
        // Needs need below 40. The start is at most 39 - need, so more than need frames remain; if
        // need were 10, seed 7 would start at 35 % 30 = 5.
        const size_t start = static_cast<size_t>(seed * 5 % (40 - need));
        const std::vector<Picture> frames(all.begin() + static_cast<long>(start), all.end());
        const Stream s = Encode(sc.stream, frames);
        // A failed ASSERT ends the whole case, skipping its remaining seeds, while the EXPECT
        // checks below let the next seed run.
        ASSERT_TRUE(s.error.empty()) << Describe(sc, seed) << ": " << s.error;
        const Reference ref = DecodeModel(sc, s);
        ASSERT_TRUE(ref.error.empty()) << Describe(sc, seed) << ": model: " << ref.error;
        const Production prod = DecodeProduction(sc, s);
        ASSERT_TRUE(prod.ok) << Describe(sc, seed) << ": decoder not created";
        // Compared per group, since equal totals could hide pictures that moved between groups.
        EXPECT_EQ(prod.counts, ref.counts) << Describe(sc, seed);
        const std::string diff =
            FirstDifference(prod.pictures, ref.pictures, sc.stream.width, sc.stream.height);
        EXPECT_EQ(diff, "") << Describe(sc, seed);
        EXPECT_EQ(prod.watermarks, ref.watermarks) << Describe(sc, seed);
        if (sc.stream.watermark) {
            // Every group's record reads back whole.
            EXPECT_EQ(ref.watermarks, s.watermarks) << Describe(sc, seed);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Agreement, ::testing::ValuesIn(Blocks()),
                         [](const ::testing::TestParamInfo<Block>& info) {
                             return std::string(kFlagSets[info.param.set].name) + "_from_" +
                                    std::to_string(info.param.first_seed);
                         });

}  // namespace
}  // namespace xzenc
