// The 40-byte media header that starts every stream.
#pragma once

#include <cstdint>

#include <mp/MPlayer.h>

namespace mp {

constexpr uint32_t MP_MEDIA_HEADER_SIZE = sizeof(MP_MEDIA_HEADER);

// What the header says, in either form.
struct MP_MEDIA_HEADER_INFO {
    bool bFileHeader;  // the own format's file form
    uint32_t nSystemFormat;
    uint32_t nVideoCodec;  // 0: no video
    uint32_t nAudioCodec;  // 0: no audio
    uint32_t nChannels;
    uint32_t nBitsPerSample;
    uint32_t nSampleRate;
    uint32_t nBitRate;        // media-info form only
    uint32_t nVersion;        // file form only
    uint32_t nVideoStandard;  // file form only (0x1001 or 0x1002)
    uint32_t nWidth;          // file form only
    uint32_t nHeight;         // file form only
    bool bInterlaced;         // file form only
};

// The acceptance check of the stream source: 0, MP_E_PARA (missing or short)
// or MP_E_SUPPORT (unknown magic). On success the system format and the file
// form flag are written.
[[nodiscard]] MP_RESULT CheckMediaHeader(const uint8_t* data, uint32_t length,
                                         uint32_t* systemFormat, bool* fileHeader);

// Reads every field of an accepted header, mapping the codes as the
// own-format splitter reads them.
[[nodiscard]] MP_RESULT ParseMediaHeader(const uint8_t* data, uint32_t length,
                                         MP_MEDIA_HEADER_INFO* info);

// Picture size by resolution code and video standard; a code with no row is
// the size itself (low half width, high half height).
void LookupVideoFormat(uint32_t code, uint32_t standard, uint32_t* width, uint32_t* height);

// Audio codec of the file form's file code (0: no audio).
uint32_t MapFileAudioCodec(uint32_t fileCode);

}  // namespace mp
