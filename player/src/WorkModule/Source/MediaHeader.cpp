/*
 * Recognises a media header by its first four bytes and turns either of its two forms into one
 * MP_MEDIA_HEADER_INFO. CheckMediaHeader settles the length and the form, and ParseMediaHeader
 * runs it first, so the field reads behind it work on a full header. Codec codes that are not
 * listed become "none" and do not fail the parse. The functions keep no state between calls.
 */
#include "WorkModule/Source/MediaHeader.h"

#include <cstring>

#include <mp/MP_ModuleInterface.h>

namespace mp {

namespace {

// Low byte first: the bytes 02 10 give 0x1002. The array reference makes a field of another width
// a compile error.
uint16_t Rd16(const uint8_t (&p)[2]) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened before its shift; a plain int shifted by 24 would run into the sign bit for
// bytes from 0x80 up.
uint32_t Rd32(const uint8_t (&p)[4]) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A copy of the header's 40 bytes in the layout of one form (the block may lie at any address).
template <typename Form>
Form ReadForm(const uint8_t* data) {
    // Copies sizeof(Form) bytes without a length check, so the caller must have checked the length
    // before.
    Form f;
    std::memcpy(&f, data, sizeof(f));
    return f;
}

struct VIDEO_FORMAT_ROW {
    uint32_t nCode;
    uint16_t nStandard;
    uint16_t nWidth;
    uint16_t nHeight;
};

// A row is found by code and standard together. The row with code 0 ends the search loop, so new
// rows belong before it.
constexpr VIDEO_FORMAT_ROW g_sVideoFormatTable[] = {
    {0x1001, 0x1001, 352, 288}, {0x1001, 0x1002, 352, 240},
    {0x1002, 0x1001, 176, 144}, {0x1002, 0x1002, 176, 128},
    {0x1003, 0x1001, 704, 576}, {0x1003, 0x1002, 704, 480},
    {0x1004, 0x1001, 704, 288}, {0x1004, 0x1002, 704, 240},
    {0x1005, 0x1001, 96, 80},   {0x1005, 0x1002, 96, 64},
    {0x1006, 0x1002, 320, 240}, {0x1007, 0x1002, 160, 128},
    {0x1008, 0x1001, 528, 384}, {0x1008, 0x1002, 528, 320},
    {0x100F, 0x1001, 720, 576}, {0, 0, 0, 0},
};

// Needs four readable bytes; the literal's closing zero is not compared.
bool Magic(const uint8_t* p, const char* m) {
    return std::memcmp(p, m, 4) == 0;
}

bool IsFileMagic(const uint8_t* p) {
    return Magic(p, "4HZX") || Magic(p, "4MZX") || Magic(p, "4MSH") || Magic(p, "2MSH");
}

// An unlisted code is reported as no video, and the header is still accepted.
uint32_t KeptVideoCodec(uint32_t code) {
    switch (code) {
        case MP_VIDEO_PRIVATE_H264:
        case MP_VIDEO_MPEG2:
        case MP_VIDEO_MPEG4:
        case MP_VIDEO_MJPEG:
        case MP_VIDEO_H264:
            return code;
        default:
            return MP_VIDEO_NONE;
    }
}

uint32_t KeptAudioCodec(uint32_t code) {
    switch (code) {
        case MP_AUDIO_LEGACY:
        case MP_AUDIO_MPEG:
        case MP_AUDIO_G711U:
        case MP_AUDIO_G711A:
        case MP_AUDIO_G7221:
        case MP_AUDIO_7231:
        case MP_AUDIO_7290:
            return code;
        default:
            return MP_AUDIO_NONE;
    }
}

}  // namespace

// The two outputs are written on success alone and must not be null, as they are not checked.
MP_RESULT CheckMediaHeader(const uint8_t* data, uint32_t length, uint32_t* systemFormat,
                           bool* fileHeader) {
    // Must come before the magic tests and ReadForm, which read from the block without looking at
    // its length.
    if (data == nullptr || length < MP_MEDIA_HEADER_SIZE) return MP_E_PARA;
    if (IsFileMagic(data)) {
        *fileHeader = true;
        *systemFormat = MP_SYSTEM_OWN;
        return MP_OK;
    }
    // The system format is passed on as the header states it; an unknown value is not refused
    // here.
    if (Magic(data, "IMZX")) {
        *fileHeader = false;
        *systemFormat = Rd16(ReadForm<MP_MEDIA_INFO_HEADER>(data).wSystemFormat);
        return MP_OK;
    }
    return MP_E_SUPPORT;
}

// Without a matching row the code is split into its halves: 0x01200160 gives width 0x0160 = 352
// and height 0x0120 = 288.
void LookupVideoFormat(uint32_t code, uint32_t standard, uint32_t* width, uint32_t* height) {
    for (const VIDEO_FORMAT_ROW* row = g_sVideoFormatTable; row->nCode != 0; ++row) {
        if (row->nCode == code && row->nStandard == standard) {
            *width = row->nWidth;
            *height = row->nHeight;
            return;
        }
    }
    *width = code & 0xFFFF;
    *height = code >> 16;
}

// Several file codes fold into one codec, such as 0x1011 to 0x1013 into MP_AUDIO_G7221, while
// codes that already are player codes pass unchanged.
uint32_t MapFileAudioCodec(uint32_t fileCode) {
    switch (fileCode) {
        case 0x1000:
        case 0x1001:
            return MP_AUDIO_LEGACY;
        case 0x1002:
            return MP_AUDIO_7290;
        case 0x1011:
        case 0x1012:
        case 0x1013:
            return MP_AUDIO_G7221;
        case MP_AUDIO_MPEG:
        case MP_AUDIO_G711U:
        case MP_AUDIO_G711A:
        case MP_AUDIO_G7221:
        case MP_AUDIO_7231:
        case MP_AUDIO_7290:
            return fileCode;
        default:
            return MP_AUDIO_NONE;
    }
}

MP_RESULT ParseMediaHeader(const uint8_t* data, uint32_t length, MP_MEDIA_HEADER_INFO* info) {
    if (info == nullptr) return MP_E_PARA;
    uint32_t format = 0;
    bool file = false;
    const MP_RESULT rc = CheckMediaHeader(data, length, &format, &file);
    // On failure *info stays as the caller left it. On success it is cleared first, so fields that
    // the form at hand does not carry read as 0.
    if (rc != MP_OK) return rc;
    *info = MP_MEDIA_HEADER_INFO{};
    info->bFileHeader = file;
    info->nSystemFormat = format;
    if (!file) {
        const auto h = ReadForm<MP_MEDIA_INFO_HEADER>(data);
        info->nVideoCodec = KeptVideoCodec(Rd16(h.wVideoCodec));
        info->nAudioCodec = KeptAudioCodec(Rd16(h.wAudioCodec));
        info->nChannels = h.byAudioChannels;
        info->nBitsPerSample = h.byBitsPerSample;
        info->nSampleRate = Rd32(h.dwSampleRate);
        info->nBitRate = Rd32(h.dwBitRate);
        return MP_OK;
    }
    const auto h = ReadForm<MP_MEDIA_FILE_HEADER>(data);
    // The file form's video codec follows from the magic, not from a field; 4MZX and 4MSH both end
    // in the last branch.
    if (Magic(data, "4HZX")) {
        info->nVideoCodec = MP_VIDEO_PRIVATE_H264;
    } else if (Magic(data, "2MSH")) {
        info->nVideoCodec = MP_VIDEO_MPEG2;
    } else {
        info->nVideoCodec = MP_VIDEO_MPEG4;
    }
    info->nVersion = Rd32(h.dwVersion);
    info->nVideoStandard = Rd16(h.wVideoStandard);
    info->nChannels = Rd16(h.wAudioChannelCode) == 0x1002 ? 2 : 1;
    const uint16_t bits = Rd16(h.wBitsPerSample);
    // Any width other than 8 or 16 is taken as 8.
    info->nBitsPerSample = (bits == 8 || bits == 16) ? bits : 8;
    info->nSampleRate = Rd32(h.dwSampleRate);
    // Uses nVideoStandard, so that field has to be filled before this call.
    LookupVideoFormat(Rd32(h.dwResolution), info->nVideoStandard, &info->nWidth, &info->nHeight);
    info->nAudioCodec = MapFileAudioCodec(Rd32(h.dwAudioCodec));
    info->bInterlaced = (h.byPictureFlags & 1) != 0;
    return MP_OK;
}

}  // namespace mp
