/*
 * Feeds a stream to the decoder one access unit at a time and passes cropped I420 pictures to the
 * sink. DecodeStream checks a unit's sequence parameter set, makes the Decoder again when the set
 * asks for it, reads the order count, decodes, and gives a copy of the picture to Output, which
 * holds it until its turn. Held pictures are written before a decoder is replaced and at an IDR
 * picture, so counts of different sequences never mix. A unit that fails is counted and skipped; a
 * sink that returns false ends the run.
 */
#include "run.h"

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
// Zero bytes behind each access unit handed to the decoder.
constexpr size_t kPadding = 64;

// Memory from posix_memalign goes back through free, not through the delete that unique_ptr would
// use by default.
struct AlignedFree {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, AlignedFree>;

Block AllocAligned(size_t size) {
    void* p = nullptr;
    // For size 0 posix_memalign may give a null pointer; asking for 64 bytes instead makes an
    // empty Block mean failure only.
    if (posix_memalign(&p, 64, size == 0 ? 64 : size) != 0) {
        return Block();
    }
    return Block(static_cast<uint8_t*>(p));
}

// Returns string literals, so the caller may keep the pointer.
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
    // The first test that matches gives the text. The set's own fields come before the decoder's
    // status, which says less about the cause.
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
        // Luma and chroma may differ in depth; the larger one is named.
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
        // Here the decoder accepts the set and the caller's limit refuses it.
        std::snprintf(text, sizeof(text), "%dx%d is larger than the limit of %lld pixels",
                      info.nWidth, info.nHeight, static_cast<long long>(maxArea));
    } else {
        std::snprintf(text, sizeof(text), "%s (0x%08X)", StatusText(st), st);
    }
    return text;
}

// One decoder with its block and output planes, for one picture size.
struct Decoder {
    // The decoder is created in this memory, so block and handle are replaced together; assigning
    // a new Decoder frees the old block.
    Block block;
    void* handle = nullptr;
    // Handed to the decoder's parameters by address, and compared later with what a new set asks
    // for.
    int32_t maxRef = 0;
    int width = 0;  // coded, a multiple of 16
    int height = 0;
    Block y, u, v;
};

// Clears *d first, so after a false return the handle is null, which DecodeStream takes as having
// no decoder.
bool Create(Decoder* d, int width, int height, int32_t maxRef, FILE* log) {
    *d = Decoder();
    d->maxRef = maxRef;
    AVC_DEC_PARAM param{};
    // Rounds up to whole macroblocks: 1910 becomes 1920. The height is passed as it is and rounded
    // only for the planes.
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
    d->block = AllocAligned(param.nMemLen);
    param.pMemBlock = d->block.get();
    // Room for the rows up to the next multiple of 16: 1920x1080 takes 1920 * 1088 = 2088960 bytes
    // of luma and a quarter of that for each chroma plane.
    const size_t luma = static_cast<size_t>(param.nWidth) * ((height + 15) & ~15);
    d->y = AllocAligned(luma);
    d->u = AllocAligned(luma / 4);
    d->v = AllocAligned(luma / 4);
    if (param.pMemBlock == nullptr || !d->y || !d->u || !d->v) {
        if (log) std::fprintf(log, "h264dec: out of memory (%u bytes)\n", param.nMemLen);
        return false;
    }
    // Uses the param that was sized above, now with its memory block filled in.
    st = AVC_CreateDecoder(&param, &d->handle);
    if (st != AVC_OK || d->handle == nullptr) {
        if (log) {
            std::fprintf(log, "h264dec: cannot create a decoder: %s (0x%08X)\n", StatusText(st),
                         st);
        }
        // A handle left by a failed call must not pass for a working decoder.
        d->handle = nullptr;
        return false;
    }
    d->width = param.nWidth;
    d->height = height;
    return true;
}

// Owns its samples, because the decoder's output planes are used again for the next unit while
// this picture may still be held.
struct Picture {
    std::vector<uint8_t> i420;
    int width = 0;
    int height = 0;
    int32_t poc = 0;
};

// Copies the decoder's output (cropped, its rows as wide as the picture, a
// field pair as two halves) into an I420 frame with its lines in frame order.
Picture TakePicture(const AVC_DEC_IO& io, bool fieldPair) {
    const int w = io.nOutWidth;
    const int h = io.nOutHeight;
    Picture p;
    p.width = w;
    p.height = h;
    // One luma byte per pixel and two chroma planes of a quarter each: 640x360 takes 345600 bytes.
    p.i420.resize(static_cast<size_t>(w) * h * 3 / 2);
    auto plane = [&](const uint8_t* src, int rows, int width, uint8_t* dst) {
        // For a field pair of 8 rows, output rows 0 to 7 come from source rows 0, 4, 1, 5, 2, 6,
        // 3, 7.
        for (int r = 0; r < rows; ++r) {
            // In a field pair the top field's lines come first.
            const int from = fieldPair ? (r % 2 == 0 ? r / 2 : rows / 2 + r / 2) : r;
            std::memcpy(dst + static_cast<size_t>(r) * width,
                        src + static_cast<size_t>(from) * width, static_cast<size_t>(width));
        }
    };
    uint8_t* out = p.i420.data();
    plane(io.pY, h, w, out);
    out += static_cast<size_t>(w) * h;
    plane(io.pCb, h / 2, w / 2, out);
    out += static_cast<size_t>(w / 2) * (h / 2);
    plane(io.pCr, h / 2, w / 2, out);
    return p;
}

// Sorts pictures through a window of limited size: they enter in decoding order and the one with
// the lowest count leaves first. The sink is kept by reference and must outlive this object.
class Output {
public:
    Output(bool decodeOrder, const PictureSink& sink) : m_decodeOrder(decodeOrder), m_sink(sink) {}
    bool Add(Picture p) {
        if (m_decodeOrder) return Write(p);
        m_held.push_back(std::move(p));
        // The first 17 pictures only wait; the 18th makes the lowest one leave. False comes only
        // from the sink.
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
        // Needs at least one held picture, which both callers make sure of. Among equal counts the
        // first found is taken, so they leave in decoding order.
        const auto first =
            std::min_element(m_held.begin(), m_held.end(),
                             [](const Picture& a, const Picture& b) { return a.poc < b.poc; });
        // Moved out before the erase, which shifts the later pictures over its place.
        const Picture p = std::move(*first);
        m_held.erase(first);
        return Write(p);
    }
    bool Write(const Picture& p) { return m_sink(p.i420.data(), p.width, p.height); }

    bool m_decodeOrder;
    const PictureSink& m_sink;
    std::vector<Picture> m_held;
};

}  // namespace

// Returns false only when the sink refuses a picture; units that fail show in the counts alone.
bool DecodeStream(const uint8_t* data, size_t size, const RunOptions& options,
                  const PictureSink& sink, RunCounts* counts) {
    FILE* log = options.log;
    Decoder dec;
    OrderCounter order;
    Output output(options.decodeOrder, sink);
    std::vector<uint8_t> unit;
    // Written by the decoder: the first entry tells a field pair, the second is looked at when a
    // picture is incomplete.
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
            // From the header byte on, without the start code.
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
                // A run of units refused for the same reason prints one line; another reason
                // prints again.
                if (log && why != refusal) {
                    std::fprintf(log,
                                 "h264dec: access unit %d: the stream's sequence parameter set "
                                 "was refused: %s; its pictures are skipped\n",
                                 index, why.c_str());
                }
                refusal = why;
                // The pictures held came from sets that were accepted, so they are still shown.
                if (!output.Flush()) return false;
                // The null handle sends later units that bring no set into the skipping branch
                // below.
                dec = Decoder();
                continue;
            }
            refusal.clear();
            // A decoder decodes the one size it was made for.
            if (dec.handle == nullptr || ((info.nWidth + 15) & ~15) != dec.width ||
                info.nHeight != dec.height || next.nNumRefFrames > dec.maxRef) {
                // Reached with no decoder, another size or more reference frames than it was made
                // for; a set that asks for fewer keeps the decoder. Widths are compared rounded,
                // so 1910 and 1920 at one height share a decoder. Pictures of the old one go out
                // first.
                if (!output.Flush()) return false;
                if (dec.handle != nullptr && log) {
                    std::fprintf(log, "h264dec: access unit %d: now %dx%d; decoder made again\n",
                                 index, info.nWidth, info.nHeight);
                }
                if (!Create(&dec, info.nWidth, info.nHeight, next.nNumRefFrames, log)) {
                    ++counts->failed;
                    // The handle is null now, so the next unit with an accepted set tries again.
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
        uint32_t sliceGroups = 1;  // of the first slice's picture parameter set
        // Walks the original bytes, not the trimmed copy, so the counter also learns the sets that
        // were left out for the decoder.
        for (const Span& nal : FindNalUnits(data + au.begin, au.end - au.begin)) {
            const Span at{nal.begin + au.begin, nal.end + au.begin};
            const int type = NalType(data, at);
            const size_t h = at.begin + (data[at.begin + 2] == 1 ? 3 : 4);
            const bool firstMb = h + 1 < at.end && (data[h + 1] & 0x80) != 0;
            // The first slice is read even if it does not start at macroblock 0, as when the
            // picture's beginning is lost. After it only a slice that starts a picture counts,
            // which is the second field.
            if (type == 7 || type == 8 || ((type == 1 || type == 5) && (!slice || firstMb))) {
                int32_t count = 0;
                const bool counted = order.Add(data + h, at.end - h, &count);
                if (type == 1 || type == 5) {
                    if (!slice) {
                        // Taken from the first slice only: a second field of another type does not
                        // undo it.
                        idr = type == 5;
                        poc = counted ? count : 0;
                        Bits b(data + h, at.end - h);
                        SliceStart start;
                        if (ReadSliceStart(&b, order.Sets(), &start))
                            sliceGroups = start.pps->sliceGroups;
                    } else if (counted) {
                        // With fields counting 8 and 9 the frame gets 8. A second field that
                        // cannot be counted leaves the first one's value.
                        poc = std::min(poc, count);
                    }
                    slice = true;
                }
            }
        }
        // Order counts start again at an IDR picture, whether or not it
        // decodes: nothing after it is shown before the pictures held.
        if (idr && !output.Flush()) return false;
        // Taken before the padding is added: a unit of 1000 bytes sits in a buffer of 1064, and
        // the decoder is told 1000.
        const size_t length = unit.size();
        unit.resize(length + kPadding, 0);
        AVC_DEC_IO io{};
        io.pY = dec.y.get();
        io.pCb = dec.u.get();
        io.pCr = dec.v.get();
        io.pStream = unit.data();
        io.nStreamLen = static_cast<int32_t>(length);
        io.pPicInfo = picInfo;
        const uint32_t st = AVC_DecodeOneFrame(dec.handle, &io);
        // A new decoder of the same size replaces the one that ran out of picture buffers, for the
        // units to come. This unit is not tried again: st keeps the error, and the unit counts as
        // failed below.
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
            // For an incomplete picture with several slice groups the cause is known, so it is
            // named in place of the general text.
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
            continue;
        }
        // TakePicture copies as many bytes as these sizes say, so they must fit the planes made
        // for this decoder.
        if (io.nOutWidth <= 0 || io.nOutHeight <= 0 || io.nOutWidth > dec.width ||
            io.nOutHeight > dec.height) {
            fail("picture of another size", st);
            continue;
        }
        Picture p = TakePicture(io, picInfo[0] != 0);
        // The count comes from the slice headers read above, not from the decoder, and must be set
        // before Output compares it.
        p.poc = poc;
        if (!output.Add(std::move(p))) return false;
        // Counts pictures handed to Output, including those still held.
        ++counts->frames;
    }
    // The end of the stream releases the pictures still waiting.
    return output.Flush();
}

}  // namespace h264dec
