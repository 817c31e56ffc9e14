// ITU-T G.711 as the ITU-T G.191 reference functions compute it.
#include <codecs/g711_codec.h>

#include <cstring>

namespace orvo::codecs::g711 {
namespace {

// A-law: 13 most significant bits, segment search, even bits inverted.
uint8_t AlawCompress(int16_t sample) {
    // Negative samples use the one's complement, so -1 maps to 0 and -32768 to 2047; plain
    // negation would give 2048 and overrun the last segment.
    int ix = sample < 0 ? (~sample) >> 4 : sample >> 4;  // 0..2047
    if (ix > 15) {
        int exponent = 1;
        // Halves until the value fits 16..31, counting segments; the subtraction below then drops
        // the implied leading 16. Sample 1000: ix 62 becomes 31 with exponent 2, then 15 + 32 =
        // 0x2F, with the sign bit 0xAF, and after the inversion 0xFA.
        while (ix > 16 + 15) {
            ix >>= 1;
            ++exponent;
        }
        ix -= 16;
        ix += exponent << 4;
    }
    if (sample >= 0) {
        ix |= 0x80;
    }
    return static_cast<uint8_t>(ix ^ 0x55);
}

int16_t AlawExpand(uint8_t code) {
    int ix = (code ^ 0x55) & 0x7F;
    int exponent = ix >> 4;
    int mantissa = ix & 0x0F;
    // Segment 0 is linear and has no implied leading bit; the others get back the 16 that the
    // encoder removed. Code 0xFA gives exponent 2 and mantissa 31, so 504 << 1 = 1008 for an
    // original 1000.
    if (exponent > 0) {
        mantissa += 16;
    }
    mantissa = (mantissa << 4) + 8;  // left justified, half a step added
    if (exponent > 1) {
        mantissa <<= exponent - 1;
    }
    // The mask 0x55 leaves bit 7 alone, so the sign can be read from the code as received.
    return static_cast<int16_t>(code > 127 ? mantissa : -mantissa);
}

// mu-law: 14 most significant bits of the magnitude plus the bias 33,
// clipped at 8191, then segment and mantissa, all bits inverted.
uint8_t UlawCompress(int16_t sample) {
    int absno = (sample < 0 ? (~sample) >> 2 : sample >> 2) + 33;
    if (absno > 0x1FFF) {
        absno = 0x1FFF;
    }
    // The bias keeps absno at 33 or more, so the leading one is at bit 5 or above and the segment
    // runs from 1 to 8. Sample 1000: 250 + 33 = 283, segment 4, high 4, low 14, code 0xCE.
    int segment = 1;
    for (int i = absno >> 6; i != 0; i >>= 1) {
        ++segment;
    }
    int high = 8 - segment;
    int low = 0x0F - ((absno >> segment) & 0x0F);
    int code = (high << 4) | low;
    if (sample >= 0) {
        code |= 0x80;
    }
    return static_cast<uint8_t>(code);
}

int16_t UlawExpand(uint8_t code) {
    int sign = code < 0x80 ? -1 : 1;
    int inverted = ~code;
    int exponent = (inverted >> 4) & 0x07;
    int mantissa = inverted & 0x0F;
    int step = 4 << (exponent + 1);
    // Rebuilds the middle of the step and takes off the bias, scaled by 4 to 16-bit samples. Code
    // 0xCE has exponent 3 and mantissa 1: 1024 + 64 + 32 - 132 = 988. Code 0xFF gives exactly 0.
    return static_cast<int16_t>(sign * ((0x80 << exponent) + step * mantissa + step / 2 - 4 * 33));
}

}  // namespace
}  // namespace orvo::codecs::g711

using namespace orvo::codecs::g711;

namespace {

// G.711 keeps no state between samples, so the caller is asked for zero bytes.
int32_t NoMemory(CODEC_MEM_INFO* mem) {
    if (mem == nullptr) {
        return CODEC_E_NULL_POINTER;
    }
    mem->size = 0;
    mem->alignment = 0;
    mem->base = nullptr;
    return CODEC_OK;
}

// The handle may well be null after a successful create, since no block is needed; encode and
// decode ignore it.
int32_t HandleIsBase(CODEC_MEM_INFO* mem, void** handle) {
    if (mem == nullptr || handle == nullptr) {
        return CODEC_E_NULL_POINTER;
    }
    *handle = mem->base;
    return CODEC_OK;
}

}  // namespace

extern "C" {

int32_t G711ENC_GetMemSize(void*, CODEC_MEM_INFO* mem) noexcept {
    return NoMemory(mem);
}
int32_t G711DEC_GetMemSize(void*, CODEC_MEM_INFO* mem) noexcept {
    return NoMemory(mem);
}
int32_t G711ENC_Create(void*, CODEC_MEM_INFO* mem, void** handle) noexcept {
    return HandleIsBase(mem, handle);
}
int32_t G711DEC_Create(void*, CODEC_MEM_INFO* mem, void** handle) noexcept {
    return HandleIsBase(mem, handle);
}

int32_t G711ENC_Encode(void*, G711_PROC_PARAM* param) noexcept {
    if (param == nullptr || param->input == nullptr || param->output == nullptr) {
        return CODEC_E_NULL_POINTER;
    }
    // Buffers may sit at any byte address: samples move through memcpy.
    const auto* in = static_cast<const uint8_t*>(param->input);
    auto* out = static_cast<uint8_t*>(param->output);
    const bool alaw = param->law != 0;
    // The count is in samples: two bytes are read and one written for each. A count of zero or
    // less converts nothing and still returns CODEC_OK.
    for (int32_t i = 0; i < param->count; ++i) {
        int16_t sample;
        std::memcpy(&sample, in + 2 * i, sizeof sample);
        out[i] = alaw ? AlawCompress(sample) : UlawCompress(sample);
    }
    return CODEC_OK;
}

int32_t G711DEC_Decode(void*, G711_PROC_PARAM* param) noexcept {
    if (param == nullptr || param->input == nullptr || param->output == nullptr) {
        return CODEC_E_NULL_POINTER;
    }
    const auto* in = static_cast<const uint8_t*>(param->input);
    auto* out = static_cast<uint8_t*>(param->output);
    const bool alaw = param->law != 0;
    // Output is twice as long as input, so the two must not share a buffer: the first sample
    // written would already cover the second code.
    for (int32_t i = 0; i < param->count; ++i) {
        const int16_t sample = alaw ? AlawExpand(in[i]) : UlawExpand(in[i]);
        std::memcpy(out + 2 * i, &sample, sizeof sample);
    }
    return CODEC_OK;
}

}  // extern "C"
