// mpeg4dec IN.m4v OUT.yuv: decodes an MPEG-4 Part 2 elementary stream with
// the MPEG-4 decoder and writes planar I420 pictures of the layer's size in
// display order (a reference picture waits for the next one, B pictures go
// out as they come). A layer of another size makes the decoder again; its
// pictures follow in the same file. Prints the counts; exits 1 only when no
// picture decodes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <mp4dec/MP4Decoder.h>
#include "m4v.h"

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

bool WritePicture(FILE* out, const std::vector<uint8_t>& pic) {
    return std::fwrite(pic.data(), 1, pic.size(), out) == pic.size();
}

// A decoder with its block, for one picture size.
struct Decoder {
    Block block;
    void* handle = nullptr;
    int width = 0;
    int height = 0;
};

// A decoder for the layer's size; false (and no decoder) when none can be made.
bool Create(Decoder* dec, const m4v::LayerSize& size) {
    *dec = Decoder();
    MP4DEC_PARAM param{};
    param.width = static_cast<uint32_t>((size.width + 15) & ~15);
    param.height = static_cast<uint32_t>((size.height + 15) & ~15);
    param.display_width = static_cast<uint32_t>(size.width);
    param.display_height = static_cast<uint32_t>(size.height);
    (void)MP4DEC_GetMemSize(&param);
    Block block = AllocAligned(param.buffer_len);
    if (!block) {
        std::fprintf(stderr, "mpeg4dec: no memory for a decoder for %dx%d\n", size.width,
                     size.height);
        return false;
    }
    param.buffer = block.get();
    void* handle = nullptr;
    const uint32_t st = MP4DEC_Create(&param, &handle);
    if (st != MP4DEC_OK) {
        std::fprintf(stderr, "mpeg4dec: cannot create a decoder for %dx%d (0x%08X)\n", size.width,
                     size.height, st);
        return false;
    }
    dec->block = std::move(block);
    dec->handle = handle;
    dec->width = size.width;
    dec->height = size.height;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mpeg4dec IN.m4v OUT.yuv\n");
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "mpeg4dec: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    std::vector<uint8_t> stream;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), in)) > 0) {
        stream.insert(stream.end(), buf, buf + n);
    }
    std::fclose(in);

    m4v::LayerSize size;
    if (!m4v::FindLayerSize(stream.data(), stream.size(), &size)) {
        std::fprintf(stderr, "mpeg4dec: %s holds no rectangular video object layer\n", argv[1]);
        return 1;
    }
    Decoder dec;
    if (!Create(&dec, size)) {
        return 1;
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "mpeg4dec: cannot create %s: %s\n", argv[2], std::strerror(errno));
        return 2;
    }
    std::vector<uint8_t> fresh;
    std::vector<uint8_t> held;
    int units = 0;
    int pictures = 0;
    int failed = 0;
    bool write_error = false;
    for (const m4v::Span& unit : m4v::SplitUnits(stream.data(), stream.size())) {
        ++units;
        // A layer of another size: the pictures before it are all written,
        // and a decoder is made for the new size.
        m4v::LayerSize layer;
        if (m4v::FindLayerSize(stream.data() + unit.begin, unit.end - unit.begin, &layer)) {
            size.time_bits = layer.time_bits;
            if (layer.width != dec.width || layer.height != dec.height) {
                if (!held.empty()) {
                    write_error = write_error || !WritePicture(out, held);
                    held.clear();
                }
                std::fprintf(stderr,
                             "mpeg4dec: unit %d: the layer is now %dx%d; decoder made again\n",
                             units, layer.width, layer.height);
                (void)Create(&dec, layer);
            }
        }
        if (dec.handle == nullptr) {
            ++failed;
            continue;
        }
        const size_t w = static_cast<size_t>(dec.width);
        const size_t h = static_cast<size_t>(dec.height);
        fresh.resize(w * h * 3 / 2);
        DEC_YUV_PICTURE pic{fresh.data(), fresh.data() + w * h, fresh.data() + w * h * 5 / 4};
        MP4DEC_FRAME frame{};
        frame.data = stream.data() + unit.begin;
        frame.length = static_cast<uint32_t>(unit.end - unit.begin);
        frame.picture = &pic;
        // A not-coded VOP is read (its time counts) and shows nothing.
        const bool coded = m4v::VopCoded(stream.data(), unit, size.time_bits);
        const uint32_t decoded = MP4DEC_DecodeFrame(dec.handle, &frame);
        if (!coded) {
            continue;
        }
        if (decoded != 1) {
            std::fprintf(stderr, "mpeg4dec: unit %d (VOP type %d) not decoded\n", units,
                         m4v::VopType(stream.data(), unit));
            ++failed;
            continue;
        }
        ++pictures;
        if (frame.frame_type == 2) {
            write_error = write_error || !WritePicture(out, fresh);
        } else {
            if (!held.empty()) {
                write_error = write_error || !WritePicture(out, held);
            }
            held.swap(fresh);
        }
    }
    if (!held.empty()) {
        write_error = write_error || !WritePicture(out, held);
    }
    std::fclose(out);
    if (write_error) {
        std::fprintf(stderr, "mpeg4dec: cannot write %s\n", argv[2]);
        return 2;
    }
    std::printf("units %d, pictures %d, failed %d\n", units, pictures, failed);
    return pictures > 0 ? 0 : 1;
}
