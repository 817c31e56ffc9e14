// The command-line decoder's run over outside bytes: access units split,
// parameter sets and first slice headers read for the display order, the
// set in force found and the stale ones dropped, decoders made again at
// each new size, pictures cropped and held for display order.
#include <cstddef>
#include <cstdint>

#include "run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    h264dec::RunOptions options;
    options.decodeOrder = (data[0] & 1) != 0;
    // Larger pictures would spend the run in allocation.
    options.maxArea = 1280 * 720;
    const h264dec::PictureSink sink = [](const h264dec::PicturePlanes& p) {
        // Touches each plane's first and last bytes.
        int sum = 0;
        for (int i = 0; i < 3; ++i) {
            const size_t bytes = p.PlaneBytes(i);
            if (bytes == 0) return false;
            sum += p.plane[i][0] + p.plane[i][bytes - 1];
        }
        return sum >= 0;
    };
    h264dec::RunCounts counts;
    (void)h264dec::DecodeStream(data + 1, size - 1, options, sink, &counts);
    return 0;
}
