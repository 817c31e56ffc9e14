#include "run.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <avcdec/AVCDecoder.h>
#include "annexb.h"
#include "order.h"
#include "syntax.h"

namespace h264dec {

namespace {

// Pictures held for display order: more than a decoded picture buffer can
// ever keep back (16 frames), so holding this many orders any stream.
constexpr size_t kHeld = 17;
// The size of a large page.
constexpr size_t kLargePage = size_t{2} << 20;
// Zero bytes behind each access unit handed to the decoder.
constexpr size_t kPadding = 64;

struct AlignedFree {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, AlignedFree>;

Block AllocAligned(size_t size, size_t alignment = 64) {
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size == 0 ? 64 : size) != 0) {
        return Block();
    }
    return Block(static_cast<uint8_t*>(p));
}

// A block for pictures, in large pages where the system gives them: a
// picture's first write then faults a few pages, not thousands.
Block AllocPictureBlock(size_t size) {
    Block b = AllocAligned(size, kLargePage);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const size_t whole = size & ~(kLargePage - 1);
    if (b && whole > 0) {
        // Refused where the kernel has no such pages: the block stays as it is.
        (void)madvise(b.get(), whole, MADV_HUGEPAGE);
    }
#endif
    return b;
}

const char* StatusText(uint32_t s) {
    switch (s) {
        case AVC_ERR_NULL_POINTER:
            return "null pointer";
        case AVC_ERR_BAD_DATA:
            return "bad data or block too small";
        case AVC_ERR_REF_COUNT:
            return "reference count above 16";
        case AVC_ERR_NO_BUFFER:
            return "no free picture buffer";
        case AVC_ERR_INCOMPLETE:
            return "picture incomplete or a NAL unit failed";
        case AVC_ERR_UNSUPPORTED:
            return "unsupported sequence parameter set";
        default:
            return "refused";
    }
}

// Why the decoder cannot take a sequence parameter set (the NAL unit from
// its header byte), in the terms of the set's own fields where they say it.
std::string RefusalReason(const uint8_t* nal, size_t length, uint32_t st, const AVC_SPS_INFO& info,
                          int64_t maxArea) {
    SeqFields f;
    char text[160];
    if (!ReadSeqFields(nal, length, &f)) {
        std::snprintf(text, sizeof(text), "it cannot be read (0x%08X)", st);
    } else if (f.profile != 66 && f.profile != 77 && f.profile != 88 && f.profile != 100 &&
               f.profile != 110 && f.profile != 122 && f.profile != 244 && f.profile != 44) {
        std::snprintf(text, sizeof(text), "profile_idc %u is not decoded", f.profile);
    } else if (f.chromaFormat != 1) {
        static const char* const kFormats[] = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};
        std::snprintf(text, sizeof(text), "%s chroma; only 4:2:0 is decoded",
                      f.chromaFormat < 4 ? kFormats[f.chromaFormat] : "unknown");
    } else if (f.bitDepthLuma != 8 || f.bitDepthChroma != 8) {
        std::snprintf(text, sizeof(text), "%u-bit samples; only 8-bit samples are decoded",
                      std::max(f.bitDepthLuma, f.bitDepthChroma));
    } else if (f.lossless) {
        std::snprintf(text, sizeof(text),
                      "lossless coding (qpprime_y_zero_transform_bypass_flag) is not decoded");
    } else if (f.mbaff) {
        std::snprintf(text, sizeof(text),
                      "frames of field and frame macroblock pairs (MBAFF) are not decoded");
    } else if (f.numRefFrames > 16) {
        std::snprintf(text, sizeof(text), "%u reference frames; at most 16 are decoded",
                      f.numRefFrames);
    } else if (st == AVC_OK && maxArea > 0 && int64_t{info.nWidth} * info.nHeight > maxArea) {
        std::snprintf(text, sizeof(text), "%dx%d is larger than the limit of %lld pixels",
                      info.nWidth, info.nHeight, static_cast<long long>(maxArea));
    } else {
        std::snprintf(text, sizeof(text), "%s (0x%08X)", StatusText(st), st);
    }
    return text;
}

// One decoder with its block, for one picture size.
struct Decoder {
    Block block;
    void* handle = nullptr;
    int32_t maxRef = 0;
    int width = 0;  // coded, a multiple of 16
    int height = 0;
};

bool Create(Decoder* d, int width, int height, int32_t maxRef, FILE* log) {
    *d = Decoder();
    d->maxRef = maxRef;
    AVC_DEC_PARAM param{};
    param.nWidth = (width + 15) & ~15;
    param.nHeight = height;
    param.pMaxRef = &d->maxRef;
    uint32_t st = AVC_GetDecoderMemSize(&param);
    if (st != AVC_OK) {
        if (log) {
            std::fprintf(log, "h264dec: cannot size a decoder for %dx%d: %s (0x%08X)\n", width,
                         height, StatusText(st), st);
        }
        return false;
    }
    // The decoder asks for large pages on the 2 MB-aligned part of its
    // block: aligned so, the block has its context there too.
    d->block = AllocAligned(param.nMemLen, kLargePage);
    param.pMemBlock = d->block.get();
    if (param.pMemBlock == nullptr) {
        if (log) std::fprintf(log, "h264dec: out of memory (%u bytes)\n", param.nMemLen);
        return false;
    }
    st = AVC_CreateDecoder(&param, &d->handle);
    if (st != AVC_OK || d->handle == nullptr) {
        if (log) {
            std::fprintf(log, "h264dec: cannot create a decoder: %s (0x%08X)\n", StatusText(st),
                         st);
        }
        d->handle = nullptr;
        return false;
    }
    d->width = param.nWidth;
    d->height = height;
    return true;
}

// Where the three planes of a picture lie in its block: each as large as
// the coded picture's, on 64-byte boundaries, so that the decoder writes
// any cropped picture of the decoder's size into them.
struct Layout {
    size_t offset[3];
    size_t bytes;  // of the block
};

Layout LayoutOf(const Decoder& d) {
    const auto round = [](size_t n) { return (n + 63) & ~size_t{63}; };
    const size_t luma = static_cast<size_t>(d.width) * ((d.height + 15) & ~15);
    Layout l{};
    l.offset[0] = 0;
    l.offset[1] = round(luma);
    l.offset[2] = l.offset[1] + round(luma / 4);
    l.bytes = l.offset[2] + round(luma / 4);
    return l;
}

// The blocks of the pictures written, kept for the next ones: a picture's
// memory is taken once, not for every picture.
class BlockPool {
public:
    // A block of `bytes`; null when out of memory. Blocks of another size
    // (a decoder before) are let go.
    Block Take(size_t bytes) {
        if (bytes != m_bytes) {
            m_free.clear();
            m_bytes = bytes;
        }
        if (m_free.empty()) return AllocPictureBlock(bytes);
        Block b = std::move(m_free.back());
        m_free.pop_back();
        return b;
    }
    void Give(Block b, size_t bytes) {
        if (b && bytes == m_bytes) m_free.push_back(std::move(b));
    }

private:
    size_t m_bytes = 0;
    std::vector<Block> m_free;
};

struct Picture {
    Block block;
    Layout layout{};
    int width = 0;
    int height = 0;
    int32_t poc = 0;
    bool inDecodingOrder = false;  // of a sequence shown in decoding order

    uint8_t* Plane(int i) const { return block.get() + layout.offset[i]; }
    PicturePlanes Planes() const {
        return PicturePlanes{{Plane(0), Plane(1), Plane(2)}, width, height};
    }
};

// The lines of a field pair's picture as the decoder writes it (the top
// field's lines in the upper half of each plane, the bottom field's below)
// put in frame order into `to`.
void InterleaveFields(const Picture& from, Picture* to) {
    for (int i = 0; i < 3; ++i) {
        const int rows = i == 0 ? from.height : from.height / 2;
        const size_t width = i == 0 ? static_cast<size_t>(from.width) : from.width / 2;
        const uint8_t* src = from.Plane(i);
        uint8_t* dst = to->Plane(i);
        for (int r = 0; r < rows; ++r) {
            const int line = r % 2 == 0 ? r / 2 : rows / 2 + r / 2;
            std::memcpy(dst + r * width, src + line * width, width);
        }
    }
    to->width = from.width;
    to->height = from.height;
}

class Output {
public:
    Output(bool decodeOrder, const PictureSink& sink, BlockPool& pool)
        : m_decodeOrder(decodeOrder), m_sink(sink), m_pool(pool) {}
    bool Add(Picture p) {
        // A picture of a sequence shown in decoding order waits for nothing
        // that follows it.
        if (m_decodeOrder || (p.inDecodingOrder && m_held.empty())) return Write(std::move(p));
        m_held.push_back(std::move(p));
        return m_held.size() <= kHeld || WriteFirst();
    }
    // Writes every held picture: none that follows can come before them.
    bool Flush() {
        while (!m_held.empty()) {
            if (!WriteFirst()) return false;
        }
        return true;
    }

private:
    bool WriteFirst() {
        const auto first =
            std::min_element(m_held.begin(), m_held.end(),
                             [](const Picture& a, const Picture& b) { return a.poc < b.poc; });
        Picture p = std::move(*first);
        m_held.erase(first);
        return Write(std::move(p));
    }
    bool Write(Picture p) {
        const bool written = m_sink(p.Planes());
        m_pool.Give(std::move(p.block), p.layout.bytes);
        return written;
    }

    bool m_decodeOrder;
    const PictureSink& m_sink;
    BlockPool& m_pool;
    std::vector<Picture> m_held;
};

}  // namespace

bool DecodeStream(const uint8_t* data, size_t size, const RunOptions& options,
                  const PictureSink& sink, RunCounts* counts) {
    FILE* log = options.log;
    Decoder dec;
    OrderCounter order;
    BlockPool pool;
    Output output(options.decodeOrder, sink, pool);
    std::vector<uint8_t> unit;
    int32_t picInfo[2] = {0, 0};
    std::string refusal;  // why the last set was refused, once said
    for (const Span& au : SplitAccessUnits(data, size)) {
        const int index = ++counts->units;
        auto fail = [&](const char* why, uint32_t st) {
            ++counts->failed;
            if (log) std::fprintf(log, "h264dec: access unit %d: %s (0x%08X)\n", index, why, st);
        };
        Span sps{};
        if (FindSetInForce(data, au, &sps)) {
            const size_t header = sps.begin + (data[sps.begin + 2] == 1 ? 3 : 4);
            std::vector<uint8_t> copy(data + header, data + sps.end);
            AVC_SPS_DETAIL next{};
            AVC_SPS_INFO info{0, 0, &next};
            const uint32_t st =
                AVC_InterpretSPS(copy.data(), static_cast<int32_t>(copy.size()), &info);
            if (st != AVC_OK || info.nWidth <= 0 || info.nHeight <= 0 ||
                (options.maxArea > 0 && int64_t{info.nWidth} * info.nHeight > options.maxArea)) {
                // Nothing of this stream decodes until a set is accepted:
                // the decoder of the stream before is not used for it.
                ++counts->failed;
                const std::string why =
                    RefusalReason(copy.data(), copy.size(), st, info, options.maxArea);
                if (log && why != refusal) {
                    std::fprintf(log,
                                 "h264dec: access unit %d: the stream's sequence parameter set "
                                 "was refused: %s; its pictures are skipped\n",
                                 index, why.c_str());
                }
                refusal = why;
                if (!output.Flush()) return false;
                dec = Decoder();
                continue;
            }
            refusal.clear();
            // A decoder decodes the one size it was made for.
            if (dec.handle == nullptr || ((info.nWidth + 15) & ~15) != dec.width ||
                info.nHeight != dec.height || next.nNumRefFrames > dec.maxRef) {
                if (!output.Flush()) return false;
                if (dec.handle != nullptr && log) {
                    std::fprintf(log, "h264dec: access unit %d: now %dx%d; decoder made again\n",
                                 index, info.nWidth, info.nHeight);
                }
                if (!Create(&dec, info.nWidth, info.nHeight, next.nNumRefFrames, log)) {
                    ++counts->failed;
                    continue;
                }
                ++counts->creations;
            }
            unit = WithoutStaleSets(data, au, sps);
        } else if (dec.handle == nullptr) {
            if (refusal.empty()) {
                fail("no sequence parameter set yet", 0);
            } else {
                ++counts->failed;  // of a stream whose set was refused: said once
            }
            continue;
        } else {
            unit.assign(data + au.begin, data + au.end);
        }
        // The order count reads every parameter set of the unit and the first
        // slice of each of its pictures (two fields: the frame's count is the
        // smaller).
        int32_t poc = 0;
        bool idr = false;
        bool slice = false;
        bool inDecodingOrder = false;
        uint32_t sliceGroups = 1;  // of the first slice's picture parameter set
        for (const Span& nal : FindNalUnits(data + au.begin, au.end - au.begin)) {
            const Span at{nal.begin + au.begin, nal.end + au.begin};
            const int type = NalType(data, at);
            const size_t h = at.begin + (data[at.begin + 2] == 1 ? 3 : 4);
            const bool firstMb = h + 1 < at.end && (data[h + 1] & 0x80) != 0;
            if (type == 7 || type == 8 || ((type == 1 || type == 5) && (!slice || firstMb))) {
                int32_t count = 0;
                const bool counted = order.Add(data + h, at.end - h, &count);
                if (type == 1 || type == 5) {
                    if (!slice) {
                        idr = type == 5;
                        poc = counted ? count : 0;
                        inDecodingOrder = counted && order.InDecodingOrder();
                        Bits b(data + h, at.end - h);
                        SliceStart start;
                        if (ReadSliceStart(&b, order.Sets(), &start))
                            sliceGroups = start.pps->sliceGroups;
                    } else if (counted) {
                        poc = std::min(poc, count);
                    }
                    slice = true;
                }
            }
        }
        // Order counts start again at an IDR picture, whether or not it
        // decodes: nothing after it is shown before the pictures held.
        if (idr && !output.Flush()) return false;
        const size_t length = unit.size();
        unit.resize(length + kPadding, 0);
        // The decoder writes the picture into the block it is held in.
        Picture p;
        p.layout = LayoutOf(dec);
        p.block = pool.Take(p.layout.bytes);
        if (!p.block) {
            fail("out of memory", 0);
            continue;
        }
        AVC_DEC_IO io{};
        io.pY = p.Plane(0);
        io.pCb = p.Plane(1);
        io.pCr = p.Plane(2);
        io.pStream = unit.data();
        io.nStreamLen = static_cast<int32_t>(length);
        io.pPicInfo = picInfo;
        const uint32_t st = AVC_DecodeOneFrame(dec.handle, &io);
        if (st == AVC_ERR_NO_BUFFER) {
            const int32_t maxRef = dec.maxRef;
            const int width = dec.width;
            const int height = dec.height;
            if (!output.Flush()) return false;
            if (Create(&dec, width, height, maxRef, log)) {
                ++counts->creations;
                if (log) std::fprintf(log, "h264dec: access unit %d: decoder made again\n", index);
            }
        }
        if (st != AVC_OK) {
            if (st == AVC_ERR_INCOMPLETE && sliceGroups > 1) {
                const std::string why = "its picture parameter set has " +
                                        std::to_string(sliceGroups) +
                                        " slice groups; one slice group is decoded";
                fail(why.c_str(), st);
            } else {
                fail(st == AVC_ERR_INCOMPLETE && picInfo[1] == 3
                         ? "decoded, not shown: before the recovery of a stream joined mid-way"
                         : StatusText(st),
                     st);
            }
            pool.Give(std::move(p.block), p.layout.bytes);
            continue;
        }
        if (io.nOutWidth <= 0 || io.nOutHeight <= 0 || io.nOutWidth > dec.width ||
            io.nOutHeight > dec.height) {
            fail("picture of another size", st);
            pool.Give(std::move(p.block), p.layout.bytes);
            continue;
        }
        p.width = io.nOutWidth;
        p.height = io.nOutHeight;
        if (picInfo[0] != 0) {
            Picture frame;
            frame.layout = p.layout;
            frame.block = pool.Take(p.layout.bytes);
            if (!frame.block) {
                fail("out of memory", 0);
                pool.Give(std::move(p.block), p.layout.bytes);
                continue;
            }
            InterleaveFields(p, &frame);
            pool.Give(std::move(p.block), p.layout.bytes);
            p = std::move(frame);
        }
        p.poc = poc;
        p.inDecodingOrder = inDecodingOrder;
        if (!output.Add(std::move(p))) return false;
        ++counts->frames;
    }
    return output.Flush();
}

}  // namespace h264dec
