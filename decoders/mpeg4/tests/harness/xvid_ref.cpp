// xvid_ref IN.m4v OUT.yuv: the reference decode of the tests. Decodes an
// MPEG-4 Part 2 elementary stream with libxvidcore's decoder forced to its
// portable C routines (no SIMD flags), without post-processing, and writes
// planar I420 pictures in the order the decoder returns them.
#include <xvid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: xvid_ref IN.m4v OUT.yuv\n");
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        return 2;
    }
    std::vector<unsigned char> stream;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), in)) > 0) {
        stream.insert(stream.end(), buf, buf + n);
    }
    std::fclose(in);
    // Padding the decoder may read past the end.
    const size_t size = stream.size();
    stream.resize(size + 64, 0);

    xvid_gbl_init_t init;
    std::memset(&init, 0, sizeof(init));
    init.version = XVID_VERSION;
    init.cpu_flags = XVID_CPU_FORCE;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);

    xvid_dec_create_t create;
    std::memset(&create, 0, sizeof(create));
    create.version = XVID_VERSION;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) != 0) {
        std::fprintf(stderr, "xvid_ref: cannot create a decoder\n");
        return 1;
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        return 2;
    }
    int width = 0;
    int height = 0;
    std::vector<unsigned char> picture;
    size_t at = 0;
    int frames = 0;
    // The last call, with no data, hands out a picture the decoder still
    // holds (it delays pictures when the layer does not announce low delay).
    for (bool flushed = false; !flushed;) {
        flushed = at >= size;
        xvid_dec_frame_t frame;
        std::memset(&frame, 0, sizeof(frame));
        frame.version = XVID_VERSION;
        frame.bitstream = flushed ? nullptr : stream.data() + at;
        frame.length = flushed ? -1 : static_cast<int>(size - at);
        if (picture.empty()) {
            frame.output.csp = XVID_CSP_NULL;
        } else {
            frame.output.csp = XVID_CSP_PLANAR;
            frame.output.plane[0] = picture.data();
            frame.output.plane[1] = picture.data() + width * height;
            frame.output.plane[2] = picture.data() + width * height * 5 / 4;
            frame.output.stride[0] = width;
            frame.output.stride[1] = width / 2;
            frame.output.stride[2] = width / 2;
        }
        xvid_dec_stats_t stats;
        std::memset(&stats, 0, sizeof(stats));
        stats.version = XVID_VERSION;
        const int used = xvid_decore(create.handle, XVID_DEC_DECODE, &frame, &stats);
        if (std::getenv("XVID_REF_TRACE") != nullptr) {
            std::fprintf(stderr, "at %zu used %d type %d\n", at, used, stats.type);
        }
        // A call that takes nothing ends the data: the next one flushes.
        at = used <= 0 ? size : at + static_cast<size_t>(used);
        if (stats.type == XVID_TYPE_VOL) {
            width = stats.data.vol.width;
            height = stats.data.vol.height;
            picture.assign(static_cast<size_t>(width) * height * 3 / 2, 0);
        } else if (stats.type > 0 && !picture.empty()) {
            std::fwrite(picture.data(), 1, picture.size(), out);
            ++frames;
        }
    }
    std::fclose(out);
    xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
    std::printf("frames %d\n", frames);
    return frames > 0 ? 0 : 1;
}
