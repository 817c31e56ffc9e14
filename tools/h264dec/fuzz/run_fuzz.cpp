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
    const h264dec::PictureSink sink = [](const uint8_t* i420, int width, int height) {
        // Touches the picture's first and last bytes.
        const size_t bytes = static_cast<size_t>(width) * height * 3 / 2;
        return bytes > 0 && i420[0] + i420[bytes - 1] >= 0;
    };
    h264dec::RunCounts counts;
    (void)h264dec::DecodeStream(data + 1, size - 1, options, sink, &counts);
    return 0;
}
