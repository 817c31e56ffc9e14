// The video decoder wrapper over outside bytes: the access units a splitter
// hands it (their sequence parameter sets, the reorder depth read from them,
// the standard H.264 decoder behind), in any order of key groups, B marks
// and display times, against a renderer that takes, refuses or holds.
//
// Input: 8 bytes of renderer script, then units, each a flag byte (bit 0 key
// group, bit 1 B picture, bit 2 a push call first, bits 3-4 the record's
// size, bits 5-7 the display time's step), a u16 little-endian length and
// that many bytes of access unit.
//
// Built with FUZZ_MPEG4, the same over the MPEG-4 Part 2 decoder: the bytes
// are VOPs (several in one payload too), and bit 1 makes the unit a frame
// group of two frame units cut at the first "UN" (a reference and the B-VOP
// after it).
#include <cstdint>
#include <cstring>
#include <vector>

#include <avcdec/AVCDecoder.h>
#include "FuzzSink.h"
#include "WorkModule/Decoder/AvcUnitHead.h"
#include "WorkModule/Decoder/XZVDecoder.h"

namespace {

#ifndef FUZZ_MPEG4
// Pictures above this size would spend the run in allocation.
constexpr int32_t kMaxArea = 1280 * 720;

bool TooLarge(const uint8_t* unit, size_t length) {
    size_t offset = 0;
    size_t n = 0;
    if (mp::FindSequenceParameterSet(unit, length, &offset, &n) != MP_OK) return false;
    std::vector<uint8_t> sps(unit + offset, unit + offset + n);
    AVC_SPS_DETAIL detail{};
    AVC_SPS_INFO info{0, 0, &detail};
    if (AVC_InterpretSPS(sps.data(), static_cast<int32_t>(sps.size()), &info) != AVC_OK)
        return false;
    return static_cast<int64_t>(info.nWidth) * info.nHeight > kMaxArea;
}

#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    fuzzsink::CSink sink(data, 8);
#ifdef FUZZ_MPEG4
    mp::CXZVDecoder decoder(&sink, 0, MP_VIDEO_MPEG4);
#else
    mp::CXZVDecoder decoder(&sink, 0, MP_VIDEO_H264);
#endif
    (void)decoder.SetDecodeType(3);
    static const uint32_t kSizes[4][2] = {{176, 144}, {352, 288}, {704, 576}, {352, 280}};
    size_t at = 8;
    uint32_t time = 0;
    std::vector<uint8_t> unit;
    while (at + 3 <= size) {
        const uint8_t flags = data[at];
        const size_t n = data[at + 1] | (static_cast<size_t>(data[at + 2]) << 8);
        at += 3;
        const size_t take = n < size - at ? n : size - at;
        const uint8_t* au = data + at;
        at += take;

#ifndef FUZZ_MPEG4
        size_t offset = 0;
        size_t spsLength = 0;
        if (mp::FindSequenceParameterSet(au, take, &offset, &spsLength) == MP_OK)
            (void)mp::ReadReorderDepth(au + offset, spsLength);
        if (TooLarge(au, take)) continue;
#endif

        if ((flags & 4) != 0) {
            for (int i = 0; i < 4 && decoder.DecodeFrame(nullptr, 0, nullptr) == MP_E_VIDEOHOLD;
                 ++i) {
            }
        }
        unit.assign(20, 0);
        const uint16_t type = (flags & 2) != 0 ? 0x1005 : 0x1003;
        unit[0] = static_cast<uint8_t>(type);
        unit[1] = static_cast<uint8_t>(type >> 8);
        unit[8] = 0x15;
        const auto payload = static_cast<uint32_t>(take);
        std::memcpy(unit.data() + 16, &payload, 4);
        unit.insert(unit.end(), au, au + take);
        VIDEO_FRAME_PARA para{};
#ifdef FUZZ_MPEG4
        if ((flags & 2) != 0) {
            size_t cut = 0;
            while (cut + 1 < take && !(au[cut] == 'U' && au[cut + 1] == 'N')) ++cut;
            if (cut + 1 < take) {
                const auto first = static_cast<uint32_t>(cut);
                const auto second = static_cast<uint32_t>(take - cut - 2);
                unit.assign(20, 0);
                unit[0] = 0x04;
                unit[1] = 0x10;
                std::memcpy(unit.data() + 16, &first, 4);
                unit.insert(unit.end(), au, au + cut);
                const size_t b = unit.size();
                unit.resize(b + 20, 0);
                unit[b] = 0x05;
                unit[b + 1] = 0x10;
                std::memcpy(unit.data() + b + 16, &second, 4);
                unit.insert(unit.end(), au + cut + 2, au + take);
                para.nBFrameNum = 1;
            }
        }
#endif
        para.nFramePeriod = 40;
        para.display.nType = (flags & 1) != 0       ? MP_GROUP_KEY
                             : para.nBFrameNum != 0 ? MP_GROUP_REF_B1
                                                    : MP_GROUP_REF;
        para.display.nWidth = kSizes[(flags >> 3) & 3][0];
        para.display.nHeight = kSizes[(flags >> 3) & 3][1];
        // Steps of -2 to 5 frames: display times out of decoding order too.
        time += static_cast<uint32_t>(static_cast<int32_t>((flags >> 5) & 7) - 2) * 40u;
        para.display.nTimeStamp = time;
        para.display.fFrameRate = 25.0f;
        MP_RESULT rc = decoder.DecodeFrame(unit.data(), static_cast<uint32_t>(unit.size()), &para);
        for (int i = 0; i < 4 && rc == MP_E_VIDEOHOLD; ++i)
            rc = decoder.DecodeFrame(nullptr, 0, nullptr);
    }
    (void)decoder.ResetDecode();
    return 0;
}
