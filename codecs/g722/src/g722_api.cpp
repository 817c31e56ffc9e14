// The exported G.722.1 functions: checks of the caller's records, the state
// placed in the caller's block, and the two frames of every call.
#include <cstring>
#include <new>

#include <codecs/g722_codec.h>
#include "g722_core.h"

namespace orvo::codecs::g722 {
namespace {

// Callers allocate by the public constants, so a state that outgrows its block must stop the build
// and not overrun their memory.
static_assert(sizeof(DecoderState) <= G722DEC_MEM_SIZE, "decoder state fits its block");
static_assert(sizeof(EncoderState) <= G722ENC_MEM_SIZE, "encoder state fits its block");

constexpr uint32_t kPcmBytes = 2 * kFrameSamples * 2;  // two frames of 16-bit samples

bool KnownRate(int32_t rate) {
    return rate == 16000 || rate == 24000 || rate == 32000;
}

// Reports what the caller has to provide and clears base, so the caller must set base to its own
// block after this call and before create.
int32_t FillMemSize(CODEC_MEM_INFO* mem, uint32_t size) {
    if (mem == nullptr) return CODEC_E_NULL_POINTER;
    mem->size = size;
    mem->alignment = G722_MEM_ALIGNMENT;
    mem->base = nullptr;
    return CODEC_OK;
}

// The checks every encode and decode call starts with.
int32_t CheckCall(const void* handle, const G722_PROC_PARAM* param) {
    if (handle == nullptr || param == nullptr || param->input == nullptr ||
        param->output == nullptr) {
        return CODEC_E_NULL_POINTER;
    }
    return CODEC_OK;
}

// Little-endian bytes to the codec's words and back; the buffers may sit at
// any byte address.
void LoadWords(const uint8_t* in, uint16_t* out, int count) {
    for (int i = 0; i < count; i++) {
        // Assembling words from single bytes makes the result independent of the host's byte order
        // and of the buffer's alignment.
        out[i] = static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
    }
}
void StoreWords(const uint16_t* in, uint8_t* out, int count) {
    for (int i = 0; i < count; i++) {
        out[2 * i] = static_cast<uint8_t>(in[i] & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(in[i] >> 8);
    }
}

}  // namespace
}  // namespace orvo::codecs::g722

using namespace orvo::codecs::g722;

extern "C" {

int32_t G722DEC_GetMemSize(void*, CODEC_MEM_INFO* mem) noexcept {
    return FillMemSize(mem, G722DEC_MEM_SIZE);
}

// Nothing is allocated: the state is built inside the caller's block and the handle is that
// block's address. The block must therefore meet the reported alignment and stay in place as long
// as the handle is used.
int32_t G722DEC_Create(G722_CREATE_PARAM* param, CODEC_MEM_INFO* mem, void** handle) noexcept {
    if (mem == nullptr || param == nullptr || handle == nullptr) return CODEC_E_NULL_POINTER;
    if (mem->size < G722DEC_MEM_SIZE) return CODEC_E_SMALL_OR_NULL;
    if (mem->base == nullptr) return 0;
    if (!KnownRate(param->bit_rate)) return CODEC_E_PARAMETER;
    std::memset(mem->base, 0, G722DEC_MEM_SIZE);
    auto* state = new (mem->base) DecoderState{};
    // Has to follow the construction above, which leaves every member zero.
    for (Word16& seed : state->seeds) seed = 1;
    // The narrowing loses nothing, as KnownRate admits at most 32000 and a Word16 holds 32767.
    state->bit_rate = static_cast<Word16>(param->bit_rate);
    *handle = mem->base;
    return CODEC_OK;
}

int32_t G722DEC_Decode(void* handle, G722_PROC_PARAM* param) noexcept {
    if (const int32_t r = CheckCall(handle, param); r != CODEC_OK) return r;
    auto& state = *static_cast<DecoderState*>(handle);
    const int32_t rate = state.bit_rate;
    // Two 20 ms frames are 40 ms of bits, which is rate / 200 bytes: 120 at 24000 bit/s. The rate
    // is the one stored at creation, and any other length is refused before the state is touched.
    if (param->input_length != rate / 200) return CODEC_E_PARAMETER;
    // At 24000 bit/s a frame has 480 bits, or 30 words. All three accepted rates divide into whole
    // words, and the highest just fills the 40 words of coded.
    const auto bits = static_cast<Word16>(rate / 50);
    const int words = bits / 16;
    const auto* in = static_cast<const uint8_t*>(param->input);
    auto* out = static_cast<uint8_t*>(param->output);
    // The frames must be decoded in stream order, because DecodeFrame carries overlap and earlier
    // coefficients from one to the next in the state.
    for (int frame = 0; frame < 2; frame++) {
        uint16_t coded[kMaxFrameBits / 16];
        LoadWords(in + frame * words * 2, coded, words);
        Word16 pcm[kFrameSamples];
        (void)DecodeFrame(state, coded, bits, pcm);
        // Samples go out in the host's byte order, copied from an aligned local array because the
        // output address may be odd. The caller's buffer must have room for both frames, 1280
        // bytes.
        std::memcpy(out + frame * kFrameSamples * 2, pcm, sizeof pcm);
    }
    param->output_length = kPcmBytes;
    return CODEC_OK;
}

int32_t G722ENC_GetMemSize(void*, CODEC_MEM_INFO* mem) noexcept {
    return FillMemSize(mem, G722ENC_MEM_SIZE);
}

int32_t G722ENC_Create(G722_CREATE_PARAM* param, CODEC_MEM_INFO* mem, void** handle) noexcept {
    if (param == nullptr || mem == nullptr || handle == nullptr) return CODEC_E_NULL_POINTER;
    // A null base counts as a parameter error here, and a bad rate is reported ahead of a block
    // that is too small.
    if (mem->base == nullptr || !KnownRate(param->bit_rate)) return CODEC_E_PARAMETER;
    if (mem->size < G722ENC_MEM_SIZE) return CODEC_E_SMALL_OR_NULL;
    std::memset(mem->base, 0, G722ENC_MEM_SIZE);
    auto* state = new (mem->base) EncoderState{};
    state->bit_rate = static_cast<Word16>(param->bit_rate);
    *handle = mem->base;
    return CODEC_OK;
}

int32_t G722ENC_Encode(void* handle, G722_PROC_PARAM* param) noexcept {
    if (const int32_t r = CheckCall(handle, param); r != CODEC_OK) return r;
    // Only a full pair of frames is accepted, 1280 bytes at every rate; a shorter last piece has
    // to be padded by the caller.
    if (param->input_length != static_cast<int32_t>(kPcmBytes)) return CODEC_E_PARAMETER;
    auto& state = *static_cast<EncoderState*>(handle);
    const int32_t rate = state.bit_rate;
    const auto bits = static_cast<Word16>(rate / 50);
    const int words = bits / 16;
    const auto* in = static_cast<const uint8_t*>(param->input);
    auto* out = static_cast<uint8_t*>(param->output);
    // Both frames go through the same state, whose sample history links each frame to the one
    // before, so calls must follow the order of the signal.
    for (int frame = 0; frame < 2; frame++) {
        Word16 pcm[kFrameSamples];
        std::memcpy(pcm, in + frame * kFrameSamples * 2, sizeof pcm);
        uint16_t coded[kMaxFrameBits / 16];
        EncodeFrame(state, pcm, bits, coded);
        StoreWords(coded, out + frame * words * 2, words);
    }
    // Two frames of words at two bytes each, 120 at 24000 bit/s, which is the length the decoder
    // expects at that rate. It is set only on success.
    param->output_length = static_cast<uint32_t>(2 * words * 2);
    return CODEC_OK;
}

}  // extern "C"
