// Snapshots: the baseline JPEG encoder checked with libjpeg (its headers,
// its tables, its quality against libjpeg's own encoding of the same
// planes) and the converter's JPEG and BMP pictures, the BMP read back with
// ImageMagick and compared with ffmpeg's conversion of the same frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpegenc/JpegEncoder.h>
#include <testsupport/JpegPeer.h>
#include <testsupport/MediaPeers.h>
#include "ToolModule/ImageProcess/PictureOps.h"
#include "ToolModule/ImageProcess/ZanImage.h"
#include <testsupport/StreamCapture.h>

using namespace mp;
using peers::Bytes;

namespace {

// A frame from ffmpeg's test sources, as planes and as the player's YV12.
struct Source {
    // Stays 0 when the source could not be made. Tests assert the width first, so they stop before
    // using empty planes.
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes y, u, v;
    // V goes before U here, the order the converter takes for picture type 3.
    Bytes Yv12() const {
        Bytes out = y;
        out.insert(out.end(), v.begin(), v.end());
        out.insert(out.end(), u.begin(), u.end());
        return out;
    }
    // U goes before V, as ffmpeg expects for yuv420p input.
    Bytes I420() const {
        Bytes out = y;
        out.insert(out.end(), u.begin(), u.end());
        out.insert(out.end(), v.begin(), v.end());
        return out;
    }
};

// Has ffmpeg write one raw frame and cuts it into planes. For 352 x 288 the luma takes 101376
// bytes, U starts there, V starts at 126720 and the file ends at 152064.
Source MakeSource(const peers::TempDir& dir, const std::string& lavfi, uint32_t w, uint32_t h) {
    Source s;
    const std::string path = dir.Path("src.yuv");
    const bool ok =
        peers::Run("ffmpeg -v error -y -f lavfi -i " + lavfi + "=size=" + std::to_string(w) + "x" +
                   std::to_string(h) + " -frames:v 1 -f rawvideo -pix_fmt yuv420p '" + path + "'");
    EXPECT_TRUE(ok) << lavfi;
    const Bytes all = peers::ReadFile(path);
    const size_t a = static_cast<size_t>(w) * h;
    // A missing or short file returns the empty source, so the cuts below never run past the data.
    if (all.size() != a * 3 / 2) return s;
    s.width = w;
    s.height = h;
    s.y.assign(all.begin(), all.begin() + a);
    s.u.assign(all.begin() + a, all.begin() + a + a / 4);
    s.v.assign(all.begin() + a + a / 4, all.end());
    return s;
}

// Encodes through the converter, as a snapshot does, and not through the encoder's own calls. A
// failure is recorded without stopping the test.
Bytes OurJpeg(const Source& s, int quality) {
    CZanImage image;
    EXPECT_EQ(image.IMAGE_SetJpegQuality(quality), MP_OK);
    const Bytes pic = s.Yv12();
    Bytes out(4 << 20);
    uint32_t n = 0;
    EXPECT_EQ(
        image.IMAGE_VideoDataToJpeg(3, pic.data(), static_cast<uint32_t>(pic.size()), s.width,
                                    s.height, out.data(), static_cast<uint32_t>(out.size()), &n),
        MP_OK);
    // Cuts the buffer to the reported length, so the end marker can be looked for in the last two
    // bytes.
    out.resize(n);
    return out;
}

class Snapshot : public ::testing::Test {
protected:
    // gtest builds the fixture anew for each test, so no two tests share this directory object.
    peers::TempDir m_dir;
};

TEST_F(Snapshot, JpegHeadersAreWhatLibjpegReadsAndExpects) {
    const Source s = MakeSource(m_dir, "testsrc2", 352, 288);
    ASSERT_EQ(s.width, 352u);
    const Bytes jpeg = OurJpeg(s, 80);
    // Guards the fixed indexes below, at the front and at the back.
    ASSERT_GT(jpeg.size(), 4u);
    // SOI, then the comment segment.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[2], 0xFF);
    EXPECT_EQ(jpeg[3], 0xFE);
    // The end marker FF D9 must be the last two bytes, which also proves that the reported length
    // is exact.
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    const jpegpeer::Decoded d = jpegpeer::Decode(jpeg);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, 352u);
    EXPECT_EQ(d.height, 288u);
    ASSERT_EQ(d.comments.size(), 1u);
    EXPECT_EQ(d.comments[0], "zanthorix");
    ASSERT_EQ(d.components.size(), 3u);
    // Identifier, horizontal and vertical sampling, quantisation table. Luma at 2 x 2 against
    // chroma at 1 x 1 is 4:2:0, with both chroma components sharing table 1.
    const jpegpeer::Component want[3] = {{0, 2, 2, 0}, {1, 1, 1, 1}, {2, 1, 1, 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.components[i].id, want[i].id) << i;
        EXPECT_EQ(d.components[i].h, want[i].h) << i;
        EXPECT_EQ(d.components[i].v, want[i].v) << i;
        EXPECT_EQ(d.components[i].quantTable, want[i].quantTable) << i;
    }
    for (int t = 0; t < 4; ++t) EXPECT_EQ(d.huffman[t], jpegpeer::ReferenceHuffman(t)) << t;
}

// The quantisation tables are those of jpeg_set_quality(q, TRUE): quality 16
// scales them by 312 % (16 becomes 50), 0 and below by 5000 %, 100 to all ones.
TEST_F(Snapshot, QuantisationTablesFollowTheQuality) {
    const Source s = MakeSource(m_dir, "testsrc2", 96, 64);
    ASSERT_EQ(s.width, 96u);
    // 49 and 50 stand on both sides of the point where libjpeg changes its formula: the scale is
    // 5000 / q below 50 and 200 - 2q from there on.
    for (int q : {1, 10, 16, 49, 50, 75, 80, 95, 100}) {
        const jpegpeer::Decoded d = jpegpeer::Decode(OurJpeg(s, q));
        ASSERT_TRUE(d.ok) << q << ": " << d.error;
        EXPECT_EQ(d.quant[0], jpegpeer::ReferenceQuant(q, 0)) << "quality " << q;
        EXPECT_EQ(d.quant[1], jpegpeer::ReferenceQuant(q, 1)) << "quality " << q;
        // The scale is 5000 / 16 = 312 in whole numbers. Entries are rounded: (16 x 312 + 50) /
        // 100 = 50 and (17 x 312 + 50) / 100 = 53.
        if (q == 16) {
            EXPECT_EQ(d.quant[0][0], 50) << "16 x 312 %";
            EXPECT_EQ(d.quant[1][0], 53) << "17 x 312 %";
        }
        if (q == 100) {
            EXPECT_EQ(d.quant[0][63], 1);
        }
    }
    // Quality 0 and below: scale 5000 %, every entry capped at 255.
    JPGENC_PARAM p{96, 64, 0, nullptr, 0};
    // Fills in the size of the working memory. The caller provides that memory, and it has to live
    // as long as the handle.
    ASSERT_EQ(JPGENC_GetMemSize(&p), 1);
    EXPECT_EQ(p.nMemSize, 7040u);
    std::vector<uint8_t> mem(p.nMemSize);
    p.pMem = mem.data();
    void* h = nullptr;
    ASSERT_EQ(JPGENC_Create(&p, &h), 1);
    const Bytes pic = s.Yv12();
    // The encoder takes Y, U, V, but the picture holds V before U: V starts at 6144 and U at 7680,
    // hence the larger offset in the second place.
    uint8_t* planes[3] = {const_cast<uint8_t*>(pic.data()),
                          const_cast<uint8_t*>(pic.data()) + 96 * 64 * 5 / 4,
                          const_cast<uint8_t*>(pic.data()) + 96 * 64};
    Bytes out(1 << 16);
    JPGENC_PROC_PARAM proc{planes, 96, 64, 0, out.data(), static_cast<uint32_t>(out.size()), 0};
    ASSERT_EQ(JPGENC_Compress(h, &proc), 1);
    // The output length comes back in the parameter block; the rest of the buffer is not part of
    // the picture.
    out.resize(proc.nOutLength);
    const jpegpeer::Decoded d = jpegpeer::Decode(out);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.quant[0][0], 255) << "16 x 50 = 800, capped";
    EXPECT_EQ(d.quant[0], jpegpeer::ReferenceQuant(0, 0));
}

// Against the source planes, our JPEG is within 0.5 dB of libjpeg's own
// 4:2:0 encoding (accurate integer DCT) of the same planes at the same quality.
TEST_F(Snapshot, QualityMatchesLibjpegWithinHalfADecibel) {
    struct Case {
        const char* source;
        uint32_t w, h;
    };
    for (const Case c : {Case{"testsrc2", 352, 288}, Case{"mandelbrot", 704, 576}}) {
        const Source s = MakeSource(m_dir, c.source, c.w, c.h);
        ASSERT_EQ(s.width, c.w);
        for (int q : {16, 50, 80, 95}) {
            // Our side goes through the YV12 picture while libjpeg gets the planes themselves, so
            // swapped chroma would show as a loss on our side only.
            const jpegpeer::Decoded ours = jpegpeer::Decode(OurJpeg(s, q));
            const jpegpeer::Decoded theirs =
                jpegpeer::Decode(jpegpeer::Encode(s.y, s.u, s.v, s.width, s.height, q));
            ASSERT_TRUE(ours.ok) << ours.error;
            ASSERT_TRUE(theirs.ok) << theirs.error;
            // Both results are measured against the source and not against each other, because two
            // encoders may lose different details and still be equally good.
            const double a = jpegpeer::Psnr(s.y, s.u, s.v, ours.y, ours.cb, ours.cr);
            const double b = jpegpeer::Psnr(s.y, s.u, s.v, theirs.y, theirs.cb, theirs.cr);
            EXPECT_NEAR(a, b, 0.5)
                << c.source << " quality " << q << ": ours " << a << " dB, libjpeg " << b << " dB";
            // An absolute floor, since two equally poor pictures would pass the comparison above.
            EXPECT_GT(a, 25.0) << c.source << " quality " << q;
        }
    }
}

// Each kind of refusal has its own code: 0x80000000 for a null pointer, 0x80000001 for too little
// memory or output, 0x80000002 for the width and 0x80000003 for the height.
TEST_F(Snapshot, EncoderRefusals) {
    JPGENC_PARAM p{96, 64, 80, nullptr, 0};
    ASSERT_EQ(JPGENC_GetMemSize(&p), 1);
    EXPECT_EQ(JPGENC_GetMemSize(nullptr), static_cast<int>(0x80000000u));
    std::vector<uint8_t> mem(7040);
    void* h = nullptr;
    // Creation accepts less than JPGENC_GetMemSize asks for: 6016 bytes will do, 1024 below the
    // 7040 it reports, and one byte less will not.
    JPGENC_PARAM small{96, 64, 80, mem.data(), 6015};
    EXPECT_EQ(JPGENC_Create(&small, &h), static_cast<int>(0x80000001u));
    JPGENC_PARAM least{96, 64, 80, mem.data(), 6016};
    // This handle serves the cases below, and its block is the vector above, which must therefore
    // stay in place.
    EXPECT_EQ(JPGENC_Create(&least, &h), 1);
    EXPECT_EQ(h, mem.data()) << "the handle is the block";
    EXPECT_EQ(JPGENC_Create(nullptr, &h), static_cast<int>(0x80000000u));
    EXPECT_EQ(JPGENC_SetQuality(nullptr, 80), static_cast<int>(0x80000000u));

    // A flat grey picture compresses to very little, so the accepted case fits into 4096 bytes.
    Bytes pic(96 * 64 * 3 / 2, 128);
    uint8_t* planes[3] = {pic.data(), pic.data() + 96 * 64 * 5 / 4, pic.data() + 96 * 64};
    Bytes out(4096);
    struct Case {
        const char* name;
        uint32_t w, h, capacity;
        // False passes a null pointer in place of the planes or the output.
        bool planes, output;
        int rc;
    };
    // An output of 1024 bytes is turned down at the start with a code of its own. One byte more
    // gets as far as the encoding, which the next test shows failing with 0.
    const Case cases[] = {
        {"fits", 96, 64, 4096, true, true, 1},
        {"width 0", 0, 64, 4096, true, true, static_cast<int>(0x80000002u)},
        {"width 100", 100, 64, 4096, true, true, static_cast<int>(0x80000002u)},
        {"height 0", 96, 0, 4096, true, true, static_cast<int>(0x80000003u)},
        {"height 72", 96, 72, 4096, true, true, static_cast<int>(0x80000003u)},
        {"output of 1024 bytes", 96, 64, 1024, true, true, static_cast<int>(0x80000001u)},
        {"no planes", 96, 64, 4096, false, true, static_cast<int>(0x80000000u)},
        {"no output", 96, 64, 4096, true, false, static_cast<int>(0x80000000u)},
    };
    for (const Case& c : cases) {
        // The length starts at 77, so a 0 afterwards proves that a refusal clears it.
        JPGENC_PROC_PARAM proc{c.planes ? planes : nullptr,     c.w,        c.h, 0,
                               c.output ? out.data() : nullptr, c.capacity, 77};
        EXPECT_EQ(JPGENC_Compress(h, &proc), c.rc) << c.name;
        if (c.rc != 1) {
            EXPECT_EQ(proc.nOutLength, 0u) << c.name;
        }
    }
    // These parameters are valid, so the missing handle is the only reason left for the refusal.
    JPGENC_PROC_PARAM proc{planes, 96, 64, 0, out.data(), 4096, 0};
    EXPECT_EQ(JPGENC_Compress(nullptr, &proc), static_cast<int>(0x80000000u));
}

// Noise at quality 100 makes blocks of hundreds of bytes: an output that
// runs into its last 1024 bytes stops with "bitstream over", and no block
// writes past the capacity on the way.
TEST_F(Snapshot, FullOutputStopsWithoutWritingPastIt) {
    constexpr uint32_t w = 352;
    constexpr uint32_t h = 288;
    Bytes pic(w * h * 3 / 2);
    // A fixed seed makes the same noise on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (uint8_t& b : pic) {
        seed = seed * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after a short
        // period.
        b = static_cast<uint8_t>(seed >> 24);
    }
    std::vector<uint8_t> mem(7040);
    JPGENC_PARAM p{w, h, 100, mem.data(), 7040};
    void* handle = nullptr;
    ASSERT_EQ(JPGENC_Create(&p, &handle), 1);
    uint8_t* planes[3] = {pic.data(), pic.data() + w * h * 5 / 4, pic.data() + w * h};
    // 1025 is the smallest capacity that is not refused at the start; the larger ones let the
    // encoding run further before it stops.
    for (uint32_t capacity : {1025u, 1700u, 2600u, 40000u}) {
        // The 64 bytes after the stated capacity are a guard zone: the encoder is not told of
        // them, and any change from 0xA5 is an overrun.
        Bytes out(capacity + 64, 0xA5);
        JPGENC_PROC_PARAM proc{planes, w, h, 0, out.data(), capacity, 99};
        // The message goes to standard output, so the capture has to begin before the encoding and
        // stop before its text is read.
        orvo::testsupport::StreamCapture captured(1);
        EXPECT_EQ(JPGENC_Compress(handle, &proc), 0) << capacity;
        captured.Stop();
        EXPECT_EQ(proc.nOutLength, 0u) << capacity;
        for (size_t i = capacity; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xA5) << "byte " << i << " past a capacity of " << capacity;
        EXPECT_NE(captured.Text().find("ERROR! bitstream over!"), std::string::npos) << capacity;
    }
    CZanImage image;
    Bytes out(40000);
    // Starts at 1, so the 0 expected below must have been written by the failed call.
    uint32_t n = 1;
    EXPECT_EQ(image.IMAGE_VideoDataToJpeg(3, pic.data(), static_cast<uint32_t>(pic.size()), w, h,
                                          out.data(), static_cast<uint32_t>(out.size()), &n),
              MP_E_MEMORY);
    EXPECT_EQ(n, 0u) << "the length after a failed encoding";
}

TEST_F(Snapshot, ConverterArguments) {
    CZanImage image;
    EXPECT_EQ(image.Quality(), 80);
    // A quality above the range is not an error: the call succeeds and falls back to 80.
    EXPECT_EQ(image.IMAGE_SetJpegQuality(101), MP_OK);
    EXPECT_EQ(image.Quality(), 80) << "above 100 becomes 80";
    EXPECT_EQ(image.IMAGE_SetJpegQuality(16), MP_OK);
    EXPECT_EQ(image.Quality(), 16);

    Bytes out(8 << 20);
    struct Case {
        const char* name;
        uint32_t type, w, h;
        // Signed, so that a case can pass one byte too few as well as one too many.
        int64_t lengthDelta;  // against w x h x 3 / 2
        // Kept apart because the two conversions differ: the BMP one accepts a width of 100 and a
        // picture with a byte to spare, and the JPEG one refuses both.
        MP_RESULT jpeg, bmp;
    };
    // 3856 is 241 x 16, so that width is refused for its size and not for its alignment.
    const Case cases[] = {
        {"96 x 64", 3, 96, 64, 0, MP_OK, MP_OK},
        {"width 100", 3, 100, 64, 0, MP_E_PARA, MP_OK},
        {"width 95", 3, 95, 64, 0, MP_E_PARA, MP_E_PARA},
        {"width 3856", 3, 3856, 64, 0, MP_E_PARA, MP_E_PARA},
        {"height 63", 3, 96, 63, 0, MP_E_PARA, MP_E_PARA},
        {"height 3073", 3, 96, 3073, 0, MP_E_PARA, MP_E_PARA},
        {"type 1", 1, 96, 64, 0, MP_E_PARA, MP_E_PARA},  // a UYVY picture is w x h x 2
        {"short picture", 3, 96, 64, -1, MP_E_PARA, MP_E_PARA},
        {"long picture", 3, 96, 64, 1, MP_E_PARA, MP_OK},
    };
    for (const Case& c : cases) {
        // For 96 x 64 the full picture is 9216 bytes, and the short and long cases pass 9215 and
        // 9217.
        const size_t n = static_cast<size_t>(Yv12Bytes(c.w, c.h) + c.lengthDelta);
        Bytes pic(n, 100);
        uint32_t len = 0;
        EXPECT_EQ(
            image.IMAGE_VideoDataToJpeg(c.type, pic.data(), static_cast<uint32_t>(n), c.w, c.h,
                                        out.data(), static_cast<uint32_t>(out.size()), &len),
            c.jpeg)
            << c.name;
        EXPECT_EQ(image.IMAGE_VideoDataToBmp(c.type, pic.data(), static_cast<uint32_t>(n), c.w, c.h,
                                             out.data(), static_cast<uint32_t>(out.size()), &len),
                  c.bmp)
            << c.name;
    }
    Bytes pic(Yv12Bytes(96, 64), 100);
    uint32_t len = 0;
    EXPECT_EQ(image.IMAGE_VideoDataToJpeg(3, pic.data(), static_cast<uint32_t>(pic.size()), 96, 64,
                                          out.data(), static_cast<uint32_t>(out.size()), nullptr),
              MP_E_PARA);
    EXPECT_EQ(image.IMAGE_VideoDataToJpeg(3, nullptr, static_cast<uint32_t>(pic.size()), 96, 64,
                                          out.data(), static_cast<uint32_t>(out.size()), &len),
              MP_E_PARA);
    // The buffer is far larger, but only the capacity passed in counts. The encoder's refusal of
    // 1024 bytes arrives here as a memory error.
    EXPECT_EQ(image.IMAGE_VideoDataToJpeg(3, pic.data(), static_cast<uint32_t>(pic.size()), 96, 64,
                                          out.data(), 1024, &len),
              MP_E_MEMORY)
        << "an output of 1024 bytes";
    // A 96 x 64 BMP is 54 + 24576 bytes; one byte less does not hold it.
    EXPECT_EQ(image.IMAGE_VideoDataToBmp(3, pic.data(), static_cast<uint32_t>(pic.size()), 96, 64,
                                         out.data(), 54 + 24576 - 1, &len),
              MP_E_MODULE);
    // The pixels take 96 x 64 x 4 = 24576 bytes, and an output of exactly headers plus pixels must
    // be enough.
    ASSERT_EQ(image.IMAGE_VideoDataToBmp(3, pic.data(), static_cast<uint32_t>(pic.size()), 96, 64,
                                         out.data(), 54 + 24576, &len),
              MP_OK);
    EXPECT_EQ(len, 54u + 24576u);
    // Numbers are little-endian. The file size is 0x6036 = 24630, the pixels start at 54, the
    // information header has 40 bytes and the width is 96. The height 0xFFFFFFC0 is -64, which in
    // a BMP means that the top line comes first. Then come 1 plane, 32 bits a pixel and no
    // compression.
    const uint8_t head[] = {'B',  'M',  0x36, 0x60, 0,  0, 0,  0, 0, 0, 54,   0,
                            0,    0,    40,   0,    0,  0, 96, 0, 0, 0, 0xC0, 0xFF,
                            0xFF, 0xFF, 1,    0,    32, 0, 0,  0, 0, 0};
    EXPECT_EQ(std::memcmp(out.data(), head, sizeof(head)), 0) << "file and information headers";
}

// One field of a 704-wide picture is doubled in height; a height of 8
// modulo 16 is padded to the next multiple of 16.
TEST_F(Snapshot, FieldsAreDoubledAndOddHeightsPadded) {
    struct Case {
        uint32_t h;
        uint32_t jpegHeight;
    };
    CZanImage image;
    Bytes out(8 << 20);
    // 288 and 240 are doubled. 600 is 37 x 16 + 8 and 1080 is 67 x 16 + 8, so both gain 8 lines.
    // 100 is only 4 above a multiple of 16 and is cut to 96, and 576 stays as it is.
    for (const Case c : {Case{288, 576}, Case{240, 480}, Case{600, 608}, Case{1080, 1088},
                         Case{100, 96}, Case{576, 576}}) {
        Bytes pic(Yv12Bytes(704, c.h));
        // Brightness rises line by line from 64 and starts again after 128 lines. Only the decoded
        // size is checked here; the lines themselves are checked on the small picture below.
        for (size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<uint8_t>(64 + (i / 704) % 128);
        uint32_t len = 0;
        ASSERT_EQ(
            image.IMAGE_VideoDataToJpeg(3, pic.data(), static_cast<uint32_t>(pic.size()), 704, c.h,
                                        out.data(), static_cast<uint32_t>(out.size()), &len),
            MP_OK)
            << c.h;
        // Only the reported length is decoded, since the buffer is reused and may hold the tail of
        // an earlier, longer picture.
        const jpegpeer::Decoded d = jpegpeer::Decode(Bytes(out.begin(), out.begin() + len));
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.width, 704u) << c.h;
        EXPECT_EQ(d.height, c.jpegHeight) << c.h;
    }
    // Doubling: every line, then the average of it and the next (rounded
    // down); the last line twice. Padding: 4 copies of the first and the
    // last luma lines, 2 of the chroma ones.
    const uint32_t w = 4;
    // A 4 x 4 picture with each line in one value, so a single byte per line is enough to check
    // the result.
    const Bytes src = {10, 10, 10, 10, 21, 21, 21, 21, 40, 40, 40, 40, 61, 61, 61, 61,  // Y
                       1,  1,  3,  3,  5,  5,  7,  7};  // V, U: 2 x 2 each
    Bytes doubled(Yv12Bytes(w, 8));
    DoubleHeight(src.data(), w, 4, doubled.data());
    // (10 + 21) / 2 = 15, (21 + 40) / 2 = 30 and (40 + 61) / 2 = 50, each rounded down. The last
    // line has no next one and is repeated.
    const Bytes wantLuma = {10, 15, 21, 30, 40, 50, 61, 61};
    for (uint32_t line = 0; line < 8; ++line) EXPECT_EQ(doubled[line * w], wantLuma[line]) << line;
    // Luma now fills 8 x 4 = 32 bytes, so V starts at 32 with two bytes a line.
    EXPECT_EQ(doubled[32], 1);
    EXPECT_EQ(doubled[34], 2) << "(1 + 3) / 2";
    EXPECT_EQ(doubled[36], 3);
    EXPECT_EQ(doubled[38], 3);
    // Four lines are added above and four below, which makes 12 out of 4.
    Bytes padded(Yv12Bytes(w, 12));
    PadHeight(src.data(), w, 4, padded.data());
    const Bytes wantPadded = {10, 10, 10, 10, 10, 21, 40, 61, 61, 61, 61, 61};
    for (uint32_t line = 0; line < 12; ++line)
        EXPECT_EQ(padded[line * w], wantPadded[line]) << line;
    // V starts at 12 x 4 = 48 and has 6 lines: two copies of the first, its own two lines, two
    // copies of the last.
    const Bytes wantV = {1, 1, 1, 3, 3, 3};
    for (uint32_t line = 0; line < 6; ++line) EXPECT_EQ(padded[48 + line * 2], wantV[line]) << line;
}

// ImageMagick reads our BMP as the picture that ffmpeg's BT.601 video-range
// conversion makes of the frame.
TEST_F(Snapshot, BmpReadsBackAsTheFrame) {
    const Source s = MakeSource(m_dir, "testsrc2", 352, 288);
    ASSERT_EQ(s.width, 352u);
    // ffmpeg reads U before V, while the converter below gets the same frame with V first. A
    // mix-up in either would show as wrong colours.
    peers::WriteFile(m_dir.Path("frame.yuv"), s.I420());
    ASSERT_TRUE(
        peers::Run("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 352x288 -i '" +
                   m_dir.Path("frame.yuv") +
                   "' -vf scale=in_range=tv:in_color_matrix=bt601,format=rgb24 -f rawvideo '" +
                   m_dir.Path("ffmpeg.rgb") + "'"));
    CZanImage image;
    const Bytes pic = s.Yv12();
    const std::string bmp = m_dir.Path("snap.bmp");
    ASSERT_EQ(image.IMAGE_VideoDataToBmpFile(3, pic.data(), static_cast<uint32_t>(pic.size()), 352,
                                             288, bmp.c_str()),
              MP_OK);
    // Raw 8-bit RGB has no header, padding or fourth byte, so both files can be compared byte by
    // byte at three bytes a pixel.
    ASSERT_TRUE(
        peers::Run("convert '" + bmp + "' -depth 8 'rgb:" + m_dir.Path("magick.rgb") + "'"));
    const Bytes want = peers::ReadFile(m_dir.Path("ffmpeg.rgb"));
    const Bytes got = peers::ReadFile(m_dir.Path("magick.rgb"));
    // The sizes must agree before the loop, which indexes both buffers with one counter.
    ASSERT_EQ(got.size(), 352u * 288u * 3u);
    ASSERT_EQ(want.size(), got.size());
    // Both take each chroma sample for its 2 x 2 pixels; they differ by rounding.
    int worst = 0;
    double total = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const int d = std::abs(static_cast<int>(got[i]) - want[i]);
        worst = std::max(worst, d);
        total += d;
    }
    // Two limits, because each misses something: the worst byte catches a local error, the mean
    // catches a small shift of the whole picture. A constant error of 2 would pass the first and
    // fail the second.
    EXPECT_LE(worst, 3);
    EXPECT_LT(total / static_cast<double>(got.size()), 1.0);

    // The picture is valid and only the path cannot be opened. The two calls report this
    // differently, the BMP one as a state error and the JPEG one as a parameter error.
    EXPECT_EQ(image.IMAGE_VideoDataToBmpFile(3, pic.data(), static_cast<uint32_t>(pic.size()), 352,
                                             288, "/nonexistent/dir/x.bmp"),
              MP_E_STATE);
    EXPECT_EQ(image.IMAGE_VideoDataToJpegFile(3, pic.data(), static_cast<uint32_t>(pic.size()), 352,
                                              288, "/nonexistent/dir/x.jpg"),
              MP_E_PARA);
    const std::string jpg = m_dir.Path("snap.jpg");
    ASSERT_EQ(image.IMAGE_VideoDataToJpegFile(3, pic.data(), static_cast<uint32_t>(pic.size()), 352,
                                              288, jpg.c_str()),
              MP_OK);
    // Decoding the file read back from disk shows that the written JPEG is complete, not merely
    // that the call returned success.
    EXPECT_TRUE(jpegpeer::Decode(peers::ReadFile(jpg)).ok);
}

}  // namespace
