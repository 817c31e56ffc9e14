// Pictures from arbitrary bytes (JPEG through libjpeg, PNG through libpng):
// the decoder refuses them or gives a raster of exactly its stated size,
// never reading or writing out of bounds and never leaking on the error
// paths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <orvo/ui/Raster.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (auto r : {orvo::ui::decodeImage(bytes), orvo::ui::decodeJpeg(bytes)}) {
        if (!r) continue;
        if (r->width <= 0 || r->height <= 0 ||
            r->rgba.size() != static_cast<std::size_t>(r->width) * r->height * 4)
            std::abort();
    }
    return 0;
}
