// h264dec IN.264 OUT.yuv: decodes an Annex B file with the standard H.264
// decoder and writes planar I420 frames, cropped as the stream's sequence
// parameter set says, in the order the decoder returns them (decoding
// order, which is display order for streams without B pictures). Prints
// one line of counts; exits 1 when any access unit fails or is refused.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "AVCDecoder.h"
#include "annexb.h"

namespace {

struct AlignedFree {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, AlignedFree>;

Block AllocAligned(size_t size) {
    void* p = nullptr;
    if (posix_memalign(&p, 64, size == 0 ? 64 : size) != 0) {
        return Block();
    }
    return Block(static_cast<uint8_t*>(p));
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

struct Decoder {
    Block block;
    void* handle = nullptr;
    int32_t max_ref = 0;
};

bool Create(Decoder* d, int width, int height, int32_t max_ref) {
    d->max_ref = max_ref;
    AVC_DEC_PARAM param{};
    param.nWidth = (width + 15) & ~15;
    param.nHeight = height;
    param.pMaxRef = &d->max_ref;
    uint32_t st = AVC_GetDecoderMemSize(&param);
    if (st != AVC_OK) {
        std::fprintf(stderr, "h264dec: cannot size a decoder for %dx%d: %s (0x%08X)\n", width,
                     height, StatusText(st), st);
        return false;
    }
    d->block = AllocAligned(param.nMemLen);
    param.pMemBlock = d->block.get();
    if (param.pMemBlock == nullptr) {
        std::fprintf(stderr, "h264dec: out of memory (%u bytes)\n", param.nMemLen);
        return false;
    }
    st = AVC_CreateDecoder(&param, &d->handle);
    if (st != AVC_OK) {
        std::fprintf(stderr, "h264dec: cannot create a decoder: %s (0x%08X)\n", StatusText(st), st);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: h264dec IN.264 OUT.yuv\n");
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "h264dec: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    std::vector<uint8_t> stream;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), in)) > 0) {
        stream.insert(stream.end(), buf, buf + n);
    }
    std::fclose(in);

    // The first sequence parameter set gives the size and reference count.
    AVC_SPS_DETAIL detail{};
    AVC_SPS_INFO info{0, 0, &detail};
    bool have_sps = false;
    for (const h264dec::Span& nal : h264dec::FindNalUnits(stream.data(), stream.size())) {
        if (h264dec::NalType(stream.data(), nal) != 7) {
            continue;
        }
        const size_t header = nal.begin + (stream[nal.begin + 2] == 1 ? 3 : 4);
        std::vector<uint8_t> copy(stream.begin() + static_cast<long>(header),
                                  stream.begin() + static_cast<long>(nal.end));
        const uint32_t st = AVC_InterpretSPS(copy.data(), static_cast<int32_t>(copy.size()), &info);
        if (st != AVC_OK) {
            std::fprintf(stderr, "h264dec: sequence parameter set refused: %s (0x%08X)\n",
                         StatusText(st), st);
            return 1;
        }
        have_sps = true;
        break;
    }
    if (!have_sps) {
        std::fprintf(stderr, "h264dec: %s holds no sequence parameter set\n", argv[1]);
        return 1;
    }
    Decoder dec;
    if (!Create(&dec, info.nWidth, info.nHeight, detail.nNumRefFrames)) {
        return 1;
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "h264dec: cannot create %s: %s\n", argv[2], std::strerror(errno));
        return 2;
    }
    const size_t luma = static_cast<size_t>((info.nWidth + 15) & ~15) * info.nHeight;
    Block y = AllocAligned(luma);
    Block u = AllocAligned(luma / 4);
    Block v = AllocAligned(luma / 4);
    int32_t pic_info[2] = {0, 0};
    int frames = 0;
    int failed = 0;
    int units = 0;
    for (const h264dec::Span& au : h264dec::SplitAccessUnits(stream.data(), stream.size())) {
        AVC_DEC_IO io{};
        io.pY = y.get();
        io.pCb = u.get();
        io.pCr = v.get();
        io.pStream = stream.data() + au.begin;
        io.nStreamLen = static_cast<int32_t>(au.end - au.begin);
        io.pPicInfo = pic_info;
        const uint32_t st = AVC_DecodeOneFrame(dec.handle, &io);
        ++units;
        if (st == AVC_ERR_NO_BUFFER && Create(&dec, info.nWidth, info.nHeight, dec.max_ref)) {
            std::fprintf(stderr, "h264dec: access unit %d: %s; decoder created again\n", units,
                         StatusText(st));
        }
        if (st != AVC_OK) {
            std::fprintf(stderr, "h264dec: access unit %d: %s (0x%08X)\n", units, StatusText(st),
                         st);
            ++failed;
            continue;
        }
        const size_t w = static_cast<size_t>(io.nOutWidth);
        const size_t h = static_cast<size_t>(io.nOutHeight);
        if (std::fwrite(io.pY, 1, w * h, out) != w * h ||
            std::fwrite(io.pCb, 1, w * h / 4, out) != w * h / 4 ||
            std::fwrite(io.pCr, 1, w * h / 4, out) != w * h / 4) {
            std::fprintf(stderr, "h264dec: cannot write %s\n", argv[2]);
            std::fclose(out);
            return 2;
        }
        ++frames;
    }
    std::fclose(out);
    std::printf("access units %d, frames %d, failed %d\n", units, frames, failed);
    return failed == 0 && frames > 0 ? 0 : 1;
}
