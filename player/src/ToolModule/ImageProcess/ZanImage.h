// The snapshot converter: the last shown picture as a JPEG (through the
// baseline encoder) or as a 32-bit top-down BMP, in a caller's buffer or in
// a file.
#pragma once

#include <cstdint>

#include <mp/MP_ModuleInterface.h>

namespace mp {

// Picture types the converter reads.
constexpr uint32_t MP_IMAGE_UYVY = 1;  // 4:2:2, U Y V Y per pixel pair (BMP only)
constexpr uint32_t MP_IMAGE_YV12 = 3;  // the decoders' planar 4:2:0

constexpr uint32_t MP_BMP_HEADER_BYTES = 54;
constexpr int MP_JPEG_DEFAULT_QUALITY = 80;

class CZanImage : public IImageConverter {
public:
    CZanImage() = default;

    MP_RESULT IMAGE_SetJpegQuality(int quality);
    MP_RESULT IMAGE_VideoDataToJpeg(uint32_t type, const uint8_t* picture, uint32_t length,
                                    uint32_t width, uint32_t height, uint8_t* out,
                                    uint32_t capacity, uint32_t* outLength);
    MP_RESULT IMAGE_VideoDataToBmp(uint32_t type, const uint8_t* picture, uint32_t length,
                                   uint32_t width, uint32_t height, uint8_t* out, uint32_t capacity,
                                   uint32_t* outLength);
    MP_RESULT IMAGE_VideoDataToJpegFile(uint32_t type, const uint8_t* picture, uint32_t length,
                                        uint32_t width, uint32_t height, const char* path);
    MP_RESULT IMAGE_VideoDataToBmpFile(uint32_t type, const uint8_t* picture, uint32_t length,
                                       uint32_t width, uint32_t height, const char* path);

    // IImageConverter
    [[nodiscard]] MP_RESULT ConvertToBmp(uint32_t format, const uint8_t* data, uint32_t length,
                                         uint32_t width, uint32_t height, uint8_t* out,
                                         uint32_t capacity, uint32_t* outLength) override {
        return IMAGE_VideoDataToBmp(format, data, length, width, height, out, capacity, outLength);
    }
    [[nodiscard]] MP_RESULT SetJpegQuality(int quality) override {
        return IMAGE_SetJpegQuality(quality);
    }
    [[nodiscard]] MP_RESULT ConvertToJpeg(uint32_t format, const uint8_t* data, uint32_t length,
                                          uint32_t width, uint32_t height, uint8_t* out,
                                          uint32_t capacity, uint32_t* outLength) override {
        return IMAGE_VideoDataToJpeg(format, data, length, width, height, out, capacity, outLength);
    }

    int Quality() const { return m_quality; }

private:
    int m_quality = MP_JPEG_DEFAULT_QUALITY;
};

}  // namespace mp
