/*
 * Makes coded audio clips together with the PCM they should decode to, and gives the tests means
 * to find that PCM again in what the player wrote. The clip builders run command line encoders
 * through a shell or read a vector file, cut the result into codec frames and decode the same
 * bytes for reference. ReadWave and Find then load a recorded wave and locate the reference in it.
 * SoundWorkers fills two shared factory tables that MakeDecoder chooses between, so it has to run
 * before a decoder is made. Renderers made here enter themselves in a map under g_soundLock, where
 * SoundRendererOf looks them up.
 */
#include "AudioSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include <codecs/g722_codec.h>
#include <codecs/mpaud_decoder.h>
#include <testsupport/ReadFile.h>

namespace audiotest {

namespace {

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Up to six significant digits without trailing zeros, so 0.5 goes into the sox command as "0.5".
std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", v);
    return text;
}

// Layer II frame length from its header (ISO/IEC 11172-3 and 13818-3
// tables); 0 when the four bytes are no Layer II header.
uint32_t Layer2FrameBytes(const uint8_t* h) {
    static const uint16_t kMpeg1[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                                        128, 160, 192, 224, 256, 320, 384, 0};
    static const uint16_t kMpeg2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                        64, 80, 96, 112, 128, 144, 160, 0};
    // The row is the two-bit version field and the column the two-bit frequency field; row 1 is
    // the reserved version.
    static const uint32_t kRates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    const uint32_t version = (h[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    if (version == 1 || ((h[1] >> 1) & 3) != 2) return 0;
    const uint32_t rateIndex = h[2] >> 4;
    const uint32_t freqIndex = (h[2] >> 2) & 3;
    if (freqIndex == 3) return 0;
    const uint32_t kbps = version == 3 ? kMpeg1[rateIndex] : kMpeg2[rateIndex];
    const uint32_t rate = kRates[version][freqIndex];
    // Bit rate index 0 (free format) and 15 have no usable length. Returning 0 for them also lets
    // Mp2Clip stop instead of advancing by a wrong amount.
    if (kbps == 0 || rate == 0) return 0;
    // A frame holds 1152 samples, which is 144 bytes per bit of rate over the sample rate, plus
    // the padding byte. 128 kbit/s at 44100 Hz gives 18432000 / 44100 = 417, or 418 with padding;
    // at 48000 Hz it is 384.
    return 144000u * kbps / rate + ((h[2] >> 1) & 1);
}

std::mutex g_soundLock;
// Allocated once and never deleted, so the map is still there for a renderer destroyed during
// program exit. Callers hold g_soundLock while they use the reference.
std::map<mp::CRenderer*, mp::CAudioPlay*>& SoundMap() {
    static auto* m = new std::map<mp::CRenderer*, mp::CAudioPlay*>;
    return *m;
}
MP_MODULE_FACTORIES g_builtin{};
MP_MODULE_FACTORIES g_stand{};

// Both tables are empty until SoundWorkers has run, so no decoder may be asked for before that.
IDecoder* MakeDecoder(IModule* manager, uint32_t port, uint32_t codec) {
    // Codes from 0x1000 on are sound: the player's own wrapper.
    return codec >= MP_AUDIO_LEGACY ? g_builtin.pfnMakeDecoder(manager, port, codec)
                                    : g_stand.pfnMakeDecoder(manager, port, codec);
}

// The player's audio renderer, findable by its renderer manager while it lives.
class CTrackedAudioPlay : public mp::CAudioPlay {
public:
    explicit CTrackedAudioPlay(mp::CRenderer* manager) : m_manager(manager) {
        std::lock_guard<std::mutex> lock(g_soundLock);
        // A newer renderer of the same manager replaces the older entry.
        SoundMap()[m_manager] = this;
    }
    ~CTrackedAudioPlay() override {
        std::lock_guard<std::mutex> lock(g_soundLock);
        const auto it = SoundMap().find(m_manager);
        // Erases only its own entry: if a second renderer was made for this manager before the
        // first one died, the map already names the second and must keep it.
        if (it != SoundMap().end() && it->second == this) SoundMap().erase(it);
    }

private:
    mp::CRenderer* m_manager;
};

IRenderer* MakeAudioRenderer(IModule* manager, uint32_t) {
    // The cast is unchecked, so the module passed in must really be a CRenderer.
    return new CTrackedAudioPlay(static_cast<mp::CRenderer*>(manager));
}

}  // namespace

Bytes ReadBytes(const std::string& path) {
    return orvo::testsupport::ReadWholeFile(path);
}

bool WriteBytes(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

bool Run(const std::string& command) {
    // The parentheses make a subshell, so the redirection covers the whole command even when it
    // holds several.
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// Reads little-endian pairs whatever the host's byte order: 0x34 0x12 becomes 0x1234, and 0xFF
// 0xFF becomes -1. An odd last byte is dropped.
Samples ToSamples(const Bytes& pcm) {
    Samples s(pcm.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
    return s;
}

bool G711Clip(const std::string& dir, bool alaw, double seconds, uint32_t frameBytes, Clip* out,
              const std::string& synth) {
    const std::string type = alaw ? "al" : "ul";
    const std::string coded = dir + "/clip." + type;
    const std::string pcm = dir + "/clip_" + type + ".raw";
    // -R keeps sox's random numbers repeatable and -D turns dither off, so that the same arguments
    // give the same clip.
    if (!Run("sox -R -D -n -r 8000 -c 1 -t " + type + " " + coded + " synth " + Num(seconds) + " " +
             synth + " vol 0.8") ||
        !Run("sox -t " + type + " -r 8000 -c 1 " + coded + " -t raw -e signed -b 16 " + pcm))
        return false;
    const Bytes bytes = ReadBytes(coded);
    *out = Clip{};
    // Only whole frames are kept. Half a second is 4000 bytes, so frames of 320 give 12 and leave
    // 160 bytes out. frameBytes must be above 0, as the loop advances by it.
    for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
        out->frames.emplace_back(bytes.begin() + static_cast<long>(at),
                                 bytes.begin() + static_cast<long>(at + frameBytes));
    out->pcm = ToSamples(ReadBytes(pcm));
    // One G.711 byte decodes to one sample, so this cuts the PCM to the part the kept frames
    // cover: 3840 samples for 12 frames of 320.
    out->pcm.resize(out->frames.size() * frameBytes);
    out->rate = 8000;
    out->bitRate = 64000;
    return !out->frames.empty();
}

bool G7221Clip(uint32_t frames, Clip* out) {
    const Bytes bits = ReadBytes(std::string(ORVO_G7221_VECTORS_DIR) + "/sine1k.16000.bit");
    if (bits.size() < static_cast<size_t>(frames) * 80) return false;
    CODEC_MEM_INFO mem{};
    if (G722DEC_GetMemSize(nullptr, &mem) != CODEC_OK) return false;
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up: 1000
    // bytes aligned to 16 become 1008.
    void* block = std::aligned_alloc(
        mem.alignment, (mem.size + mem.alignment - 1) / mem.alignment * mem.alignment);
    mem.base = block;
    void* handle = nullptr;
    G722_CREATE_PARAM create{16000};
    *out = Clip{};
    bool ok = G722DEC_Create(&create, &mem, &handle) == CODEC_OK;
    for (uint32_t i = 0; ok && i < frames; ++i) {
        Bytes unit(bits.begin() + i * 80, bits.begin() + (i + 1) * 80);
        Bytes pcm(1280);
        G722_PROC_PARAM p{unit.data(), 80, pcm.data(), 0};
        // 80 bytes at 16000 bit/s last 40 ms, which is 640 samples at 16000 Hz or 1280 bytes.
        // Another output length counts as failure and ends the loop, leaving the clip partly
        // filled.
        ok = G722DEC_Decode(handle, &p) == CODEC_OK && p.output_length == 1280;
        const Samples s = ToSamples(pcm);
        out->pcm.insert(out->pcm.end(), s.begin(), s.end());
        out->frames.push_back(std::move(unit));
    }
    // The decoder was created on this block, so it is released only after the last decode.
    std::free(block);
    out->rate = 16000;
    out->bitRate = 16000;
    return ok;
}

bool Mp2Clip(const std::string& dir, const std::string& encoder, uint32_t rate, uint32_t channels,
             uint32_t kbps, double seconds, Clip* out) {
    const std::string raw = dir + "/mp2_in.raw";
    const std::string coded = dir + "/clip.mp2";
    const std::string r = std::to_string(rate);
    const std::string ch = std::to_string(channels);
    // sox gives each channel its own tone, so in a stereo clip channel 0 (440 Hz) can be told from
    // channel 1 (660 Hz).
    const std::string tone = channels == 2 ? "sine 440 sine 660" : "sine 440";
    if (!Run("sox -R -D -n -r " + r + " -c " + ch + " -b 16 -e signed -t raw " + raw + " synth " +
             Num(seconds) + " " + tone + " vol 0.7"))
        return false;
    const std::string b = std::to_string(kbps);
    // Any encoder name other than "twolame" selects ffmpeg.
    const bool made =
        encoder == "twolame"
            ? Run("twolame --quiet -r -s " + r + " -N " + ch + " -b " + b + " " + raw + " " + coded)
            : Run("ffmpeg -v error -y -f s16le -ar " + r + " -ac " + ch + " -i " + raw +
                  " -c:a mp2 -b:a " + b + "k -f mp2 " + coded);
    if (!made) return false;
    const Bytes bytes = ReadBytes(coded);
    *out = Clip{};
    for (size_t at = 0; at + 4 <= bytes.size();) {
        const uint32_t n = Layer2FrameBytes(bytes.data() + at);
        // Cutting ends at the first bytes that are no Layer II header or at a frame the file holds
        // only in part; the frames before it stay.
        if (n == 0 || at + n > bytes.size()) break;
        out->frames.emplace_back(bytes.begin() + static_cast<long>(at),
                                 bytes.begin() + static_cast<long>(at + n));
        at += n;
    }
    if (out->frames.empty()) return false;
    // Channel 0 as our decoder gives it, the stream fed frame by frame.
    MPAUDDEC_PARAM param{};
    if (MPAUDDEC_GetParam(&param, bytes.data(), static_cast<int32_t>(bytes.size())) != CODEC_OK)
        return false;
    CODEC_MEM_INFO mem{};
    if (MPAUDDEC_GetMemSize(&param, &mem) != CODEC_OK) return false;
    void* block = std::aligned_alloc(
        mem.alignment, (mem.size + mem.alignment - 1) / mem.alignment * mem.alignment);
    mem.base = block;
    void* handle = nullptr;
    bool ok = MPAUDDEC_Create(&param, &mem, &handle) == CODEC_OK;
    Bytes pcm(MPAUDDEC_FRAME_PCM_BYTES);
    for (size_t i = 0; ok && i < out->frames.size(); ++i) {
        Bytes& in = out->frames[i];
        MPAUDDEC_PROC_PARAM p{in.data(), static_cast<int32_t>(in.size()), pcm.data(), 0};
        // One input frame may yield no block of PCM or several, so the decoder is called until it
        // returns something other than CODEC_OK.
        for (int32_t rc = MPAUDDEC_Decode(handle, &p); rc == CODEC_OK;
             rc = MPAUDDEC_Decode(handle, &p)) {
            const Samples s = ToSamples(pcm);
            out->pcm.insert(out->pcm.end(), s.begin(), s.end());
            // The frame has been handed over; the further calls only draw output and must not feed
            // the same bytes again.
            p.input_length = 0;
        }
    }
    std::free(block);
    out->rate = rate;
    out->bitRate = kbps * 1000;
    out->channels = channels;
    return ok && !out->pcm.empty();
}

// Five frames with runs {2, 1} give units of 2, 1 and 2 frames; the last unit is shorter when the
// frames run out. runs must hold at least one size above 0, or the loop cannot advance, and a 0
// among others gives an empty unit.
std::vector<Bytes> Join(const std::vector<Bytes>& frames, const std::vector<uint32_t>& runs) {
    std::vector<Bytes> joined;
    size_t run = 0;
    for (size_t i = 0; i < frames.size();) {
        Bytes unit;
        for (uint32_t k = 0; k < runs[run % runs.size()] && i < frames.size(); ++k, ++i)
            unit.insert(unit.end(), frames[i].begin(), frames[i].end());
        joined.push_back(std::move(unit));
        ++run;
    }
    return joined;
}

bool ReadWave(const std::string& path, Samples* samples, uint32_t* rate, uint32_t* channels) {
    const Bytes f = ReadBytes(path);
    if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0 ||
        std::memcmp(f.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= f.size();) {
        const uint32_t size = Le32(f.data() + at + 4);
        const uint8_t* body = f.data() + at + 8;
        if (std::memcmp(f.data() + at, "fmt ", 4) == 0 && size >= 16 && at + 8 + size <= f.size()) {
            *channels = static_cast<uint32_t>(body[2] | body[3] << 8);
            *rate = Le32(body + 4);
            // Only 16-bit data is accepted; a data chunk met before such a format chunk is passed
            // over.
            haveFormat = (body[14] | body[15] << 8) == 16;
        } else if (std::memcmp(f.data() + at, "data", 4) == 0 && haveFormat) {
            // The size in the header may exceed what the file holds, so it is capped at the bytes
            // present.
            const size_t n = std::min<size_t>(size, f.size() - at - 8);
            *samples = ToSamples(Bytes(body, body + n));
            return true;
        }
        // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return false;
}

long Find(const Samples& have, const Samples& want, double scale, int tolerance) {
    if (want.size() > have.size()) return -1;
    for (size_t at = 0; at + want.size() <= have.size(); ++at) {
        size_t i = 0;
        while (i < want.size() &&
               std::abs(have[at + i] - static_cast<int>(std::lround(want[i] * scale))) <= tolerance)
            ++i;
        if (i == want.size()) return static_cast<long>(at);
    }
    return -1;
}

// Returns the path of the file written, or an empty string when writing failed.
std::string WaveConf(const std::string& dir, uint32_t rate, const std::string& wav) {
    const std::string path = dir + "/alsoft.conf";
    const std::string text = "[general]\nfrequency=" + std::to_string(rate) +
                             "\nchannels=mono\nsample-type=int16\ndither=false\n"
                             "output-limiter=false\n[wave]\nfile=" +
                             wav + "\n";
    return WriteBytes(path, Bytes(text.begin(), text.end())) ? path : "";
}

MP_MODULE_FACTORIES SoundWorkers(bool builtinSplitters) {
    // Comes before the table is read, so that g_builtin does not pick up one installed by an
    // earlier call. Its decoder entry would then be MakeDecoder itself, which would call itself
    // without end.
    SetPlayerModuleFactories(nullptr);
    g_builtin = GetPlayerModuleFactories();
    g_stand = testbench::AllWorkers();
    MP_MODULE_FACTORIES f = g_stand;
    if (builtinSplitters) f.pfnMakeSplitter = g_builtin.pfnMakeSplitter;
    f.pfnMakeDecoder = &MakeDecoder;
    f.pfnMakeAudioRenderer = &MakeAudioRenderer;
    return f;
}

void InstallSoundWorkers(bool builtinSplitters) {
    const MP_MODULE_FACTORIES f = SoundWorkers(builtinSplitters);
    SetPlayerModuleFactories(&f);
}

// The lock covers the lookup only, so the caller must see to it that the renderer stays alive
// while the pointer is used.
mp::CAudioPlay* SoundRendererOf(mp::CRenderer* manager) {
    std::lock_guard<std::mutex> lock(g_soundLock);
    const auto it = SoundMap().find(manager);
    return it != SoundMap().end() ? it->second : nullptr;
}

Bytes Stream(const Bytes& header, const std::vector<Bytes>& audioFrames) {
    Bytes s = header;
    // Units are numbered from 0 in the order of the frames.
    uint32_t seq = 0;
    for (const Bytes& f : audioFrames)
        testbench::AppendAudio(&s, seq++, f.data(), static_cast<uint32_t>(f.size()));
    return s;
}

}  // namespace audiotest

namespace audiotest {

size_t FirstUnitBytes(const Bytes& stream) {
    testbench::UnitHead first{};
    // The first unit is looked for at byte 40, so the header given to Stream must have that
    // length. A stream too short for a unit head leaves the zeroed struct, and the result is 0.
    if (stream.size() >= 40 + sizeof(first)) std::memcpy(&first, stream.data() + 40, sizeof(first));
    return first.total;
}

}  // namespace audiotest
