// yuvcmp A.yuv B.yuv WxH: compares two planar I420 files frame by frame and
// prints, per frame and plane, PSNR and the largest difference, and where
// they first differ. Exits 0 when the files are equal, 1 when they differ.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "yuv_compare.h"

namespace {

std::vector<uint8_t> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    int w = 0;
    int h = 0;
    if (argc != 4 || std::sscanf(argv[3], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w % 2 ||
        h % 2) {
        std::fprintf(stderr, "usage: yuvcmp A.yuv B.yuv WxH\n");
        return 2;
    }
    const std::vector<uint8_t> a = ReadFile(argv[1]);
    const std::vector<uint8_t> b = ReadFile(argv[2]);
    const size_t frame = static_cast<size_t>(w) * static_cast<size_t>(h) * 3 / 2;
    const size_t frames = std::min(a.size(), b.size()) / frame;
    bool differ = a.size() != b.size();
    if (differ) {
        std::printf("sizes differ: %zu and %zu bytes\n", a.size(), b.size());
    }
    for (size_t k = 0; k < frames; ++k) {
        const avctest::FrameStats s =
            avctest::CompareFrame(a.data() + k * frame, b.data() + k * frame, w, h);
        std::printf("frame %zu: PSNR Y %.2f Cb %.2f Cr %.2f dB, max diff %d %d %d\n", k,
                    s.plane[0].psnr, s.plane[1].psnr, s.plane[2].psnr, s.plane[0].max_diff,
                    s.plane[1].max_diff, s.plane[2].max_diff);
        if (!s.Equal()) {
            std::fputs(avctest::DescribeDifference(static_cast<int>(k), s).c_str(), stdout);
            differ = true;
        }
    }
    std::printf("%zu frames compared: %s\n", frames, differ ? "differ" : "equal");
    return differ ? 1 : 0;
}
