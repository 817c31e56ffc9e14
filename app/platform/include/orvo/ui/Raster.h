// Decoded pictures: JPEG (libjpeg) and PNG (libpng) bytes to 8-bit RGBA.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvo::ui {

struct Raster {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, top row first
};

// Pictures wider or taller than this, or of more pixels, are refused.
constexpr int kMaxRasterSide = 16384;
constexpr long long kMaxRasterPixels = 64ll * 1024 * 1024;

// Nullopt unless the bytes decode whole, without the decoder's warnings
// (a JPEG cut short decodes only with a warning).
std::optional<Raster> decodeJpeg(std::string_view bytes);
std::optional<Raster> decodePng(std::string_view bytes);
// Either kind, told by its signature.
std::optional<Raster> decodeImage(std::string_view bytes);
bool looksLikeJpeg(std::string_view bytes);

}  // namespace orvo::ui
