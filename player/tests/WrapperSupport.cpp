/*
 * Plays the decoder manager's part around the video decoder wrapper. MakeUnit frames an access
 * unit, Feed passes it to the decoder, and outputs reaching FakeManager::DoOutput are copied into
 * outs for a test to inspect. AsI420 then reorders a picture's planes for comparison.
 */
#include "WrapperSupport.h"

#include <cstring>

#include <xzcp/XZ_CrossPlatform.h>

namespace wrappertest {

FakeManager::~FakeManager() {
    // Pictures taken over in DoOutput belong to this object; the replacements handed back do not.
    for (uint8_t* b : keptBuffers) XZ_Aligned_Free(b);
}

MP_RESULT FakeManager::ConnectPin(uint32_t port, uint16_t type) {
    connects.push_back({port, type});
    return MP_OK;
}

MP_RESULT FakeManager::DoOutput(uint32_t port, const uint8_t* data, uint32_t length, void* para) {
    // A refused output leaves no record, so outs holds accepted outputs alone.
    if (refuse > 0) {
        --refuse;
        return MP_E_BUFFULL;
    }
    Out o;
    o.picture = data != nullptr;
    if (data != nullptr) o.bytes.assign(data, data + length);
    std::memcpy(&o.para, para, sizeof(o.para));
    if (keep && (o.para.nFlags & MP_DISPLAY_KEEPABLE) != 0) {
        const auto* offer = static_cast<const VIDEO_KEEPABLE_PICTURE*>(para);
        auto* other = static_cast<uint8_t*>(XZ_Aligned_Malloc(*offer->capacity, 64));
        if (other == nullptr) return MP_E_MEMORY;
        // Code that still reads the old picture through the swapped pointer finds 0xEE instead.
        std::memset(other, 0xEE, *offer->capacity);
        keptBuffers.push_back(*offer->buffer);
        *offer->buffer = other;
        o.kept = true;
    }
    lastPort = port;
    outs.push_back(std::move(o));
    return MP_OK;
}

Unit MakeUnit(const Bytes& au, uint16_t pictureType, uint32_t group, uint32_t w, uint32_t h,
              uint32_t displayIndex) {
    Unit u;
    u.bytes.resize(20);
    u.bytes[0] = static_cast<uint8_t>(pictureType);
    u.bytes[1] = static_cast<uint8_t>(pictureType >> 8);
    u.bytes[2] = 7;
    u.bytes[8] = 0x15;
    u.bytes[12] = 15;
    u.bytes[13] = 2;
    const auto n = static_cast<uint32_t>(au.size());
    // The length fills bytes 16 to 19, so a 300-byte access unit makes a 320-byte unit.
    std::memcpy(u.bytes.data() + 16, &n, 4);
    u.bytes.insert(u.bytes.end(), au.begin(), au.end());
    u.para.nFramePeriod = 40;
    u.para.display.nType = group;
    u.para.display.nWidth = w;
    u.para.display.nHeight = h;
    u.para.display.nTimeStamp = displayIndex * 40;
    u.para.display.nFrameNum = displayIndex;
    u.para.display.fFrameRate = 25.0f;
    return u;
}

Bytes AsI420(const Bytes& yv12, uint32_t w, uint32_t h) {
    const size_t a = static_cast<size_t>(w) * h;
    if (yv12.size() != a * 3 / 2) return {};
    Bytes out(yv12.begin(), yv12.begin() + static_cast<ptrdiff_t>(a));
    // For 32x16, a is 512: bytes 640 to 767 go ahead of 512 to 639, which swaps the chroma planes.
    out.insert(out.end(), yv12.begin() + static_cast<ptrdiff_t>(a + a / 4), yv12.end());
    out.insert(out.end(), yv12.begin() + static_cast<ptrdiff_t>(a),
               yv12.begin() + static_cast<ptrdiff_t>(a + a / 4));
    return out;
}

MP_RESULT Feed(mp::CXZVDecoder& d, Unit u) {
    return d.DecodeFrame(u.bytes.data(), static_cast<uint32_t>(u.bytes.size()), &u.para);
}

}  // namespace wrappertest
