// MPEG audio Layer II decoding with libmad inside the caller's block: header
// probe, carry buffer, frame decoding and dithered conversion of channel 0.
#include <mad.h>

#include <cstring>
#include <new>

#include <codecs/mpaud_decoder.h>

namespace orvo::codecs::mpaud {
namespace {

// libmad decodes a frame only when MAD_BUFFER_GUARD more bytes follow it: the
// carry buffer is handed over with that many zero bytes after the data, which
// are never carried into the next call.
struct State {
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    mad_timer_t played;
    uint32_t data_length;  // bytes of stream data in carry, without the guard
    uint32_t decoded_end;  // end of the last frame decoded from carry
    unsigned char carry[MPAUDDEC_CARRY_BYTES + MAD_BUFFER_GUARD];
};
static_assert(sizeof(State) <= MPAUDDEC_MEM_SIZE, "decoder state fits its block");

bool KnownSampleRate(int32_t rate) {
    switch (rate) {
        case 8000:
        case 11025:
        case 12000:
        case 16000:
        case 22050:
        case 24000:
        case 32000:
        case 44100:
        case 48000:
            return true;
        default:
            return false;
    }
}

// Bit rates in kbit/s by bit-rate index (ISO/IEC 11172-3, 13818-3).
constexpr int kBitRates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},  // MPEG-2 Layers II, III
};
constexpr int kSampleRates[3] = {44100, 48000, 32000};

// Parses a frame header at p (4 bytes); false when none starts there.
bool ParseHeader(const unsigned char* p, MPAUDDEC_PARAM& out) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const bool ext_bit = (p[1] & 0x10) != 0;  // clear: MPEG 2.5
    const bool id = (p[1] & 0x08) != 0;       // set: MPEG-1
    if (!ext_bit && id) return false;
    const int layer = 4 - ((p[1] >> 1) & 3);  // 4: the reserved layer value
    if (layer == 4) return false;
    const int rate_index = p[2] >> 4;
    const int freq_index = (p[2] >> 2) & 3;
    if (rate_index == 15 || freq_index == 3) return false;
    const bool padding = (p[2] & 0x02) != 0;
    const int mode = p[3] >> 6;

    const int table = id ? layer - 1 : 3 + (layer >> 1);
    const int kbps = kBitRates[table][rate_index];
    int sample_rate = kSampleRates[freq_index];
    if (!id) sample_rate /= ext_bit ? 2 : 4;
    out.bit_rate = kbps;
    out.sample_rate = sample_rate;
    out.channels = mode == 3 ? 1 : 2;
    out.frame_bytes = 144 * kbps * 1000 / sample_rate + (padding ? 1 : 0);
    out.pcm_bytes = MPAUDDEC_FRAME_PCM_BYTES * out.channels;
    return true;
}

// The start of the bytes to keep for the next call: libmad's next-frame
// position. When its search ran to the end of the data (into the guard), a
// frame header begun in the last three bytes could not be read whole; such a
// beginning after the last decoded frame (0xFF, then a byte with its three
// top bits set, or the input's last byte) is kept too.
uint32_t KeepFrom(const State& s) {
    const uint32_t floor = s.decoded_end;
    const unsigned char* data = s.carry;
    const uint32_t end = s.data_length;
    uint32_t from = end;
    if (s.stream.next_frame != nullptr && s.stream.next_frame >= data) {
        const auto pos = static_cast<uint32_t>(s.stream.next_frame - data);
        from = pos < end ? pos : end;
    }
    if (from == end) {
        const uint32_t first = end >= 3 ? end - 3 : 0;
        for (uint32_t i = first > floor ? first : floor; i < from; i++) {
            if (data[i] == 0xFF && (i + 1 == end || (data[i + 1] & 0xE0) == 0xE0)) {
                return i;
            }
        }
    }
    return from;
}

// Channel 0 to 16 bits with triangular dither of 13 bits plus rounding.
void ToPcm(const mad_synth& synth, unsigned char* out) {
    uint32_t dither = 0xA8B9FF7Eu;
    const unsigned length = synth.pcm.length;
    for (unsigned i = 0; i < length; i++) {
        const uint32_t next = dither * 1664525u + 1013904223u;
        int64_t v = static_cast<int64_t>(synth.pcm.samples[0][i]) + 4096 +
                    static_cast<int64_t>(next & 0x1FFF) - static_cast<int64_t>(dither & 0x1FFF);
        dither = next;
        if (v < -0x10000000LL) {
            v = -0x10000000LL;
        } else if (v > 0x0FFFFFFFLL) {
            v = 0x0FFFE000LL;
        }
        const auto sample = static_cast<int16_t>((v & ~int64_t{0x1FFF}) >> 13);
        out[2 * i] = static_cast<unsigned char>(static_cast<uint16_t>(sample) & 0xFF);
        out[2 * i + 1] = static_cast<unsigned char>(static_cast<uint16_t>(sample) >> 8);
    }
}

int32_t DecodeOne(State& s, const unsigned char* input, int32_t length, unsigned char* output) {
    const uint32_t keep = KeepFrom(s);
    const uint32_t left = s.data_length - keep;
    if (static_cast<uint64_t>(left) + static_cast<uint64_t>(length) > MPAUDDEC_CARRY_BYTES) {
        return CODEC_E_PARAMETER;
    }
    std::memmove(s.carry, s.carry + keep, left);
    if (length > 0) std::memcpy(s.carry + left, input, static_cast<size_t>(length));
    s.data_length = left + static_cast<uint32_t>(length);
    s.decoded_end = 0;
    std::memset(s.carry + s.data_length, 0, MAD_BUFFER_GUARD);
    mad_stream_buffer(&s.stream, s.carry, s.data_length + MAD_BUFFER_GUARD);
    s.stream.error = MAD_ERROR_NONE;

    for (;;) {
        // The header first: only Layer II frames go on to libmad's frame
        // decoder (its Layer III decoder would allocate outside the block).
        if (mad_header_decode(&s.frame.header, &s.stream) == 0) {
            if (s.frame.header.layer != MAD_LAYER_II) {
                s.frame.header.flags &= ~MAD_FLAG_INCOMPLETE;
                continue;
            }
            if (mad_frame_decode(&s.frame, &s.stream) == 0) break;
        }
        if (!MAD_RECOVERABLE(s.stream.error)) {
            return s.stream.error == MAD_ERROR_BUFLEN ? MPAUDDEC_NEED_MORE : MPAUDDEC_DECODE_ERROR;
        }
    }
    s.decoded_end = static_cast<uint32_t>(s.stream.next_frame - s.carry);
    mad_timer_add(&s.played, s.frame.header.duration);
    mad_synth_frame(&s.synth, &s.frame);
    ToPcm(s.synth, output);
    return CODEC_OK;
}

}  // namespace
}  // namespace orvo::codecs::mpaud

using namespace orvo::codecs::mpaud;

extern "C" {

int32_t MPAUDDEC_GetMemSize(MPAUDDEC_PARAM* param, CODEC_MEM_INFO* mem) noexcept {
    if (param == nullptr || mem == nullptr) return CODEC_E_SMALL_OR_NULL;
    if (!KnownSampleRate(param->sample_rate)) return CODEC_E_SAMPLE_RATE;
    mem->size = MPAUDDEC_MEM_SIZE;
    mem->alignment = MPAUDDEC_MEM_ALIGNMENT;
    return CODEC_OK;
}

int32_t MPAUDDEC_Create(MPAUDDEC_PARAM* param, CODEC_MEM_INFO* mem, void** handle) noexcept {
    if (param == nullptr || mem == nullptr || mem->base == nullptr || handle == nullptr) {
        return CODEC_E_SMALL_OR_NULL;
    }
    if (!KnownSampleRate(param->sample_rate)) return CODEC_E_SAMPLE_RATE;
    if (mem->size < MPAUDDEC_MEM_SIZE || param->frame_bytes == 0) return CODEC_E_MEMORY_SMALL;
    auto* s = new (mem->base) State;
    mad_stream_init(&s->stream);
    mad_frame_init(&s->frame);
    mad_synth_init(&s->synth);
    s->played = mad_timer_zero;
    s->data_length = 0;
    s->decoded_end = 0;
    std::memset(s->carry, 0, sizeof s->carry);
    *handle = mem->base;
    return CODEC_OK;
}

int32_t MPAUDDEC_GetParam(MPAUDDEC_PARAM* param, const void* bytes, int32_t count) noexcept {
    if (param == nullptr || bytes == nullptr) return CODEC_E_SMALL_OR_NULL;
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (int32_t i = 0; count - i >= 4; i++) {
        if (ParseHeader(p + i, *param)) return CODEC_OK;
    }
    return 0;
}

int32_t MPAUDDEC_Decode(void* handle, MPAUDDEC_PROC_PARAM* param) noexcept {
    if (handle == nullptr) return CODEC_E_NULL_HANDLE;
    if (param == nullptr || param->input == nullptr || param->output == nullptr) {
        return CODEC_E_SMALL_OR_NULL;
    }
    if (param->input_length < 0) return CODEC_E_PARAMETER;
    return DecodeOne(*static_cast<State*>(handle), static_cast<const unsigned char*>(param->input),
                     param->input_length, static_cast<unsigned char*>(param->output));
}

}  // extern "C"
