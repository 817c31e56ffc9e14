#include <orvo/ui/Raster.h>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
// libjpeg's header needs the C library's FILE and size_t first.
#include <jpeglib.h>

namespace orvo::ui {

namespace {

bool sizeAllowed(long long w, long long h) {
    return w > 0 && h > 0 && w <= kMaxRasterSide && h <= kMaxRasterSide &&
           w * h <= kMaxRasterPixels;
}

struct JpegErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// The decoder's C callbacks; static, since a C name in an unnamed namespace
// is still a global symbol.
extern "C" {
static void jpegFail(j_common_ptr c) {
    std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1);
}
// Warnings (level -1) are counted and not printed; trace messages dropped.
static void jpegQuiet(j_common_ptr c, int level) {
    if (level < 0) ++c->err->num_warnings;
}
}

// Everything the decoder allocates lives in its own pools or in `out`, so
// a jump back from an error leaks nothing once jpeg_destroy has run.
[[nodiscard]] bool runJpeg(jpeg_decompress_struct& d, std::string_view bytes, Raster& out) {
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) return false;
    if (!sizeAllowed(d.image_width, d.image_height)) return false;
    d.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&d);
    out.width = static_cast<int>(d.output_width);
    out.height = static_cast<int>(d.output_height);
    out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row =
            out.rgba.data() + static_cast<std::size_t>(d.output_scanline) * out.width * 4;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    return d.err->num_warnings == 0;
}

}  // namespace

bool looksLikeJpeg(std::string_view b) {
    return b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF &&
           static_cast<unsigned char>(b[1]) == 0xD8 && static_cast<unsigned char>(b[2]) == 0xFF;
}

std::optional<Raster> decodeJpeg(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    jpeg_decompress_struct d{};
    JpegErrors errors{};
    d.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpegFail;
    errors.mgr.emit_message = jpegQuiet;
    // Only plain data lives across the jump: the raster is filled in place.
    auto out = std::make_unique<Raster>();
    volatile bool ok = false;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&d);
        ok = runJpeg(d, bytes, *out);
    }
    jpeg_destroy_decompress(&d);
    if (!ok) return std::nullopt;
    return std::move(*out);
}

std::optional<Raster> decodePng(std::string_view bytes) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
    if (!sizeAllowed(img.width, img.height)) {
        png_image_free(&img);
        return std::nullopt;
    }
    img.format = PNG_FORMAT_RGBA;
    Raster r;
    r.width = static_cast<int>(img.width);
    r.height = static_cast<int>(img.height);
    r.rgba.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, r.rgba.data(), 0, nullptr) ||
        (img.warning_or_error & PNG_IMAGE_ERROR)) {
        png_image_free(&img);
        return std::nullopt;
    }
    png_image_free(&img);
    return r;
}

std::optional<Raster> decodeImage(std::string_view bytes) {
    if (looksLikeJpeg(bytes)) return decodeJpeg(bytes);
    if (bytes.size() >= 8 && bytes.substr(1, 3) == "PNG") return decodePng(bytes);
    return std::nullopt;
}

}  // namespace orvo::ui
