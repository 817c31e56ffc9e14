/*
 * Encodes one picture per call as JPEG or BMP. Both buffer methods check the arguments, bring a
 * single field to frame height in a temporary block, and then write to the caller's buffer. The
 * file methods allocate an output buffer, run the matching buffer method and store the result with
 * WriteWhole, so a failed conversion never opens a file. The only state kept between calls is the
 * JPEG quality; temporary memory is held in Block objects and freed on every return path.
 */
#include "ToolModule/ImageProcess/ZanImage.h"

#include <cstring>
#include <memory>
#include <new>

#include <jpegenc/JpegEncoder.h>
#include "ToolModule/ImageProcess/PictureOps.h"
#include <xzcp/XZ_CrossPlatform.h>

namespace mp {

namespace {

// These limits apply to the size as delivered, before a field is doubled or a height padded. They
// keep the largest BMP at 3840 x 3072 x 4 + 54 = 47185974 bytes, well within 32 bits.
constexpr uint32_t kMinWidth = 96;
constexpr uint32_t kMaxWidth = 3840;
constexpr uint32_t kMinHeight = 64;
constexpr uint32_t kMaxHeight = 3072;

// Memory from XZ_Aligned_Malloc has to go back through XZ_Aligned_Free, not through delete.
struct AlignedFree {
    void operator()(uint8_t* p) const { XZ_Aligned_Free(p); }
};
using Block = std::unique_ptr<uint8_t, AlignedFree>;

// Gives an empty Block when memory is short, so callers must test it before use.
Block Allocate(size_t n) {
    return Block(static_cast<uint8_t*>(XZ_Aligned_Malloc(n, 64)));
}

// One field of a 704-wide picture is shown at frame height.
bool IsOneField(uint32_t width, uint32_t height) {
    return width == 704 && (height == 240 || height == 288);
}

bool SizeInRange(uint32_t width, uint32_t height) {
    return width >= kMinWidth && width <= kMaxWidth && height >= kMinHeight && height <= kMaxHeight;
}

// Stores the low 16 bits, low byte first, whatever the processor's byte order; Put32 relies on the
// upper bits being dropped here.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

void WriteBmpHeaders(uint8_t* out, uint32_t width, uint32_t height, uint32_t total) {
    // Fields not set below stay 0, among them the compression field, where 0 means plain pixels.
    std::memset(out, 0, MP_BMP_HEADER_BYTES);
    out[0] = 'B';
    out[1] = 'M';
    Put32(out + 2, total);
    Put32(out + 10, MP_BMP_HEADER_BYTES);
    Put32(out + 14, 40);
    Put32(out + 18, width);
    // A negative height marks the first row as the top one, the order the converters write: 576 is
    // stored as C0 FD FF FF.
    Put32(out + 22, static_cast<uint32_t>(-static_cast<int32_t>(height)));  // rows top-down
    Put16(out + 26, 1);
    Put16(out + 28, 32);
}

// The caller picks the result for a file that cannot be opened: MP_E_PARA for JPEG, MP_E_STATE for
// BMP. A short write gives MP_E_MEMORY and leaves the partial file in place.
MP_RESULT WriteWhole(const char* path, const uint8_t* data, uint32_t length, MP_RESULT noFile) {
    void* f = XZ_OpenFile(path, XZ_IO_CREATE);
    if (f == nullptr) return noFile;
    const uint32_t written = XZ_WriteFile(f, length, data);
    XZ_CloseFile(f);
    return written == length ? MP_OK : MP_E_MEMORY;
}

}  // namespace

MP_RESULT CZanImage::IMAGE_SetJpegQuality(int quality) {
    // Values above 100 select the default of 80 rather than the maximum; others are stored as
    // given.
    m_quality = quality > 100 ? MP_JPEG_DEFAULT_QUALITY : quality;
    return MP_OK;
}

MP_RESULT CZanImage::IMAGE_VideoDataToJpeg(uint32_t type, const uint8_t* picture, uint32_t length,
                                           uint32_t width, uint32_t height, uint8_t* out,
                                           uint32_t capacity, uint32_t* outLength) {
    if (outLength == nullptr) return MP_E_PARA;
    // The length must match the picture exactly, whereas the BMP path also accepts a longer
    // buffer.
    if (length != Yv12Bytes(width, height) || picture == nullptr || out == nullptr ||
        type != MP_IMAGE_YV12 || width % 16 != 0 || !SizeInRange(width, height))
        return MP_E_PARA;
    const uint8_t* planes = picture;
    Block doubled;
    // Doubling comes before the padding test, which must see the final height: 240 and 288 become
    // 480 and 576, both multiples of 16.
    if (IsOneField(width, height)) {
        doubled = Allocate(Yv12Bytes(width, height * 2));
        if (!doubled) return MP_E_MEMORY;
        DoubleHeight(planes, width, height, doubled.get());
        planes = doubled.get();
        height *= 2;
    }
    Block padded;
    if (height % 16 == 8) {
        padded = Allocate(Yv12Bytes(width, height + 8));
        if (!padded) return MP_E_MEMORY;
        PadHeight(planes, width, height, padded.get());
        planes = padded.get();
        height += 8;
    }
    // Heights that are neither a multiple of 16 nor 8 above one lose their last lines: 1084 is
    // encoded as 1072.
    JPGENC_PARAM param{width, height / 16 * 16, m_quality, nullptr, 0};
    if (JPGENC_GetMemSize(&param) != JPGENC_OK) return MP_E_MEMORY;
    // GetMemSize must have filled nMemSize by now. The block has to stay alive until the
    // compression has finished.
    Block mem = Allocate(param.nMemSize);
    if (!mem) return MP_E_MEMORY;
    param.pMem = mem.get();
    void* encoder = nullptr;
    if (JPGENC_Create(&param, &encoder) != JPGENC_OK) return MP_E_MEMORY;
    // The plane offsets follow the full height, even when fewer lines are encoded.
    const size_t a = static_cast<size_t>(width) * height;
    uint8_t* base = const_cast<uint8_t*>(planes);  // the encoder only reads the planes
    // The encoder gets Y, U, V, but the picture stores V before U, hence the swapped offsets.
    uint8_t* yuv[3] = {base, base + a * 5 / 4, base + a};
    JPGENC_PROC_PARAM proc{yuv, width, height / 16 * 16, 0, out, capacity, 0};
    const int rc = JPGENC_Compress(encoder, &proc);
    if (rc != JPGENC_OK) {
        *outLength = 0;
        return MP_E_MEMORY;
    }
    *outLength = proc.nOutLength;
    return MP_OK;
}

MP_RESULT CZanImage::IMAGE_VideoDataToBmp(uint32_t type, const uint8_t* picture, uint32_t length,
                                          uint32_t width, uint32_t height, uint8_t* out,
                                          uint32_t capacity, uint32_t* outLength) {
    if (picture == nullptr || out == nullptr || outLength == nullptr || !SizeInRange(width, height))
        return MP_E_PARA;
    // The pixels are converted from the picture: it must hold the whole of it.
    if (type == MP_IMAGE_YV12) {
        if (length < Yv12Bytes(width, height)) return MP_E_PARA;
    } else if (type == MP_IMAGE_UYVY) {
        if (width % 2 != 0 || length < static_cast<size_t>(width) * height * 2) return MP_E_PARA;
    } else {
        return MP_E_PARA;
    }
    const uint8_t* src = picture;
    Block doubled;
    // Only YV12 fields are doubled; a 704 x 288 UYVY picture stays 288 lines high.
    if (type == MP_IMAGE_YV12 && IsOneField(width, height)) {
        doubled = Allocate(Yv12Bytes(width, height * 2));
        if (!doubled) return MP_E_MEMORY;
        DoubleHeight(src, width, height, doubled.get());
        src = doubled.get();
        height *= 2;
    }
    const uint64_t total = MP_BMP_HEADER_BYTES + static_cast<uint64_t>(width) * height * 4;
    // Tested before the first byte is written. A 704 x 288 YV12 field needs 54 + 704 x 576 x 4 =
    // 1622070 bytes.
    if (capacity < total) return MP_E_MODULE;
    WriteBmpHeaders(out, width, height, static_cast<uint32_t>(total));
    if (type == MP_IMAGE_YV12) {
        Yv12ToBgra(src, width, height, out + MP_BMP_HEADER_BYTES);
    } else {
        UyvyToBgra(src, width, height, out + MP_BMP_HEADER_BYTES);
    }
    *outLength = static_cast<uint32_t>(total);
    return MP_OK;
}

MP_RESULT CZanImage::IMAGE_VideoDataToJpegFile(uint32_t type, const uint8_t* picture,
                                               uint32_t length, uint32_t width, uint32_t height,
                                               const char* path) {
    if (path == nullptr) return MP_E_PARA;
    // A JPEG of a picture stays well below twice the picture's bytes.
    const size_t capacity = Yv12Bytes(width, height) * 2 + 64 * 1024;
    Block out = Allocate(capacity);
    if (!out) return MP_E_MEMORY;
    uint32_t n = 0;
    const MP_RESULT rc = IMAGE_VideoDataToJpeg(type, picture, length, width, height, out.get(),
                                               static_cast<uint32_t>(capacity), &n);
    if (rc != MP_OK) return rc;
    return WriteWhole(path, out.get(), n, MP_E_PARA);
}

MP_RESULT CZanImage::IMAGE_VideoDataToBmpFile(uint32_t type, const uint8_t* picture,
                                              uint32_t length, uint32_t width, uint32_t height,
                                              const char* path) {
    if (path == nullptr) return MP_E_STATE;
    // Checked here as well as in the conversion, because the size determines the allocation below.
    if (!SizeInRange(width, height)) return MP_E_PARA;
    // Ignores the type, so a UYVY picture of field size gets more room than it uses; n tells how
    // many bytes go to the file.
    const uint32_t shown = IsOneField(width, height) ? height * 2 : height;
    const size_t capacity = MP_BMP_HEADER_BYTES + static_cast<size_t>(width) * shown * 4;
    Block out = Allocate(capacity);
    if (!out) return MP_E_MEMORY;
    uint32_t n = 0;
    const MP_RESULT rc = IMAGE_VideoDataToBmp(type, picture, length, width, height, out.get(),
                                              static_cast<uint32_t>(capacity), &n);
    if (rc != MP_OK) return rc;
    return WriteWhole(path, out.get(), n, MP_E_STATE);
}

}  // namespace mp
