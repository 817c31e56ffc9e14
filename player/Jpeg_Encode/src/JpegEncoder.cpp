/*
 * Turns planar 4:2:0 pictures into baseline JPEG streams without any memory of its own beyond the
 * caller's block and the stack. JPGENC_SetQuality fills the state with Huffman codes and
 * quantisation tables, and JPGENC_Compress only reads them, so the tables must be built first;
 * JPGENC_Create does this. Compress writes the headers, then sends each block of a macroblock
 * through TransformBlock and CodeBlock into one ByteSink, which holds the write position, the
 * pending bits and the overflow flag. DC values are coded as differences, so the blocks must be
 * coded in stream order.
 */
#include <jpegenc/JpegEncoder.h>
#include <jpegtables/JpegTables.h>
#include <xzcp/XZ_CrossPlatform.h>

#include <cstdio>
#include <cstring>

namespace xz {
namespace {

using jpegtables::HuffSpec;
using jpegtables::kAcChroma;
using jpegtables::kAcLuma;
using jpegtables::kChromaQuant;
using jpegtables::kDcChroma;
using jpegtables::kDcLuma;
using jpegtables::kLumaQuant;
using jpegtables::kZigZag;

// The T.81 forward DCT basis, 0.5 x C(u) x cos((2x + 1) u pi / 16), in units of 2^-14.
constexpr int16_t kDct[8][8] = {
    {5793, 5793, 5793, 5793, 5793, 5793, 5793, 5793},
    {8035, 6811, 4551, 1598, -1598, -4551, -6811, -8035},
    {7568, 3135, -3135, -7568, -7568, -3135, 3135, 7568},
    {6811, -1598, -8035, -4551, 4551, 8035, 1598, -6811},
    {5793, -5793, -5793, 5793, 5793, -5793, -5793, 5793},
    {4551, -8035, 1598, 6811, -6811, -1598, 8035, -4551},
    {3135, -7568, 7568, -3135, -3135, 7568, -7568, 3135},
    {1598, -4551, 6811, -8035, 8035, -6811, 4551, -1598},
};

// One derived Huffman table: code and length per symbol.
struct HuffTable {
    // The code sits in the low bits; a size of 0 marks a symbol without a code.
    uint16_t code[256];
    uint8_t size[256];
};

// The encoder state, kept at the first 16-byte boundary of the caller's block.
struct JpegState {
    HuffTable dc[2];  // luminance, chrominance
    HuffTable ac[2];
    // Kept in zig-zag order so that WriteHeaders can copy it straight into the stream.
    uint8_t quant[2][64];  // zig-zag order
    uint16_t reciprocal[2][64];
    uint16_t bias[2][64];
    int32_t quality;
};
// The 15 covers the most that StateOf can skip to reach the boundary.
static_assert(sizeof(JpegState) + 15 <= JPGENC_MIN_MEM, "the state fits the smallest block");

// Computed anew from the handle on every call, so the block must stay at its address: a copy with
// another alignment would be read at the wrong offset.
JpegState* StateOf(void* handle) {
    const auto at = (reinterpret_cast<uintptr_t>(handle) + 15) & ~static_cast<uintptr_t>(15);
    return reinterpret_cast<JpegState*>(at);
}

// T.81 Annex C: codes of increasing length, counted up within a length.
void DeriveTable(const HuffSpec& huff, HuffTable* table) {
    std::memset(table, 0, sizeof(*table));
    uint32_t code = 0;
    uint32_t k = 0;
    for (uint32_t length = 1; length <= 16; ++length) {
        for (uint32_t i = 0; i < huff.bits[length - 1]; ++i) {
            const uint8_t symbol = huff.values[k++];
            table->code[symbol] = static_cast<uint16_t>(code);
            table->size[symbol] = static_cast<uint8_t>(length);
            ++code;
        }
        // Two codes of length 2 are 00 and 01; code then stands at 2 and doubles to 4, so the
        // first code of length 3 is 100.
        code <<= 1;
    }
}

// Prepares division by q as a multiplication and a 16-bit shift, with half of q added first to
// round to nearest. The output index k runs in zig-zag order, while base is read in row order
// through kZigZag.
void BuildQuant(const uint8_t* base, int scale, uint8_t* quant, uint16_t* reciprocal,
                uint16_t* bias) {
    for (int k = 0; k < 64; ++k) {
        const int q = jpegtables::ScaledQuant(base[kZigZag[k]], scale);
        quant[k] = static_cast<uint8_t>(q);
        // 65536 / 1 + 1 does not fit 16 bits. With 65535 and a bias of 1 the value comes back
        // unchanged: for 5, 6 * 65535 >> 16 is 5.
        if (q == 1) {
            reciprocal[k] = 65535;
            bias[k] = 1;
        } else {
            // The + 1 makes up for the truncated division. For q = 3 and a coefficient of 2, (2 +
            // 1) * 21846 >> 16 is 1; with 21845 the product would be 65535 and the result 0.
            reciprocal[k] = static_cast<uint16_t>(65536 / q + 1);
            bias[k] = static_cast<uint16_t>(q / 2);
        }
    }
}

// Bytes into the caller's output. Every write is checked against the
// capacity: a block can write more than the margin left after a check.
class ByteSink {
public:
    ByteSink(uint8_t* out, uint32_t capacity) : m_out(out), m_capacity(capacity) {}
    void Byte(uint8_t b) {
        if (m_pos < m_capacity) {
            m_out[m_pos++] = b;
        } else {
            // Stays set for the life of the sink, so one test after many writes is enough.
            m_overflow = true;
        }
    }
    void Word(uint32_t w) {
        Byte(static_cast<uint8_t>(w >> 8));
        Byte(static_cast<uint8_t>(w));
    }
    void Bytes(const uint8_t* p, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) Byte(p[i]);
    }
    // Entropy-coded bits, most significant first, with 0xFF byte stuffing.
    void Bits(uint32_t value, uint32_t count) {
        // The mask drops the sign bits of negative values from CodeValue. At most 7 bits are
        // pending on entry, so a 16-bit code fits the 32-bit accumulator; bits already written may
        // linger above m_nbits, and the cast to a byte below removes them.
        m_acc = (m_acc << count) | (value & ((1u << count) - 1));
        m_nbits += count;
        while (m_nbits >= 8) {
            const auto b = static_cast<uint8_t>(m_acc >> (m_nbits - 8));
            Byte(b);
            if (b == 0xFF) Byte(0);
            m_nbits -= 8;
        }
    }
    // Pads the last byte with 1 bits.
    void Flush() {
        // With 3 bits pending, five 1 bits complete the byte. Bits left in the accumulator would
        // otherwise never reach the output.
        if (m_nbits > 0) Bits(0x7F, 8 - m_nbits);
    }
    uint32_t Position() const { return m_pos; }
    uint32_t Left() const { return m_capacity - (m_pos < m_capacity ? m_pos : m_capacity); }
    bool Overflow() const { return m_overflow; }

private:
    uint8_t* m_out;
    uint32_t m_capacity;
    uint32_t m_pos = 0;
    uint32_t m_acc = 0;
    uint32_t m_nbits = 0;
    bool m_overflow = false;
};

void WriteHuffSegment(ByteSink& s, uint8_t klass, uint8_t id, const HuffSpec& huff) {
    s.Word(0xFFC4);
    // The segment length counts its own two bytes, the class and id byte, the 16 counts and the
    // symbols, but not the marker.
    s.Word(2 + 1 + 16 + huff.count);
    s.Byte(static_cast<uint8_t>((klass << 4) | id));
    s.Bytes(huff.bits, 16);
    s.Bytes(huff.values, huff.count);
}

void WriteHeaders(ByteSink& s, const JpegState& st, uint32_t width, uint32_t height) {
    s.Word(0xFFD8);
    s.Word(0xFFFE);
    // Two length bytes plus the nine characters below; text and length must change together.
    s.Word(11);
    s.Bytes(reinterpret_cast<const uint8_t*>("zanthorix"), 9);
    for (uint8_t t = 0; t < 2; ++t) {
        s.Word(0xFFDB);
        s.Word(67);
        s.Byte(t);
        s.Bytes(st.quant[t], 64);
    }
    s.Word(0xFFC0);
    s.Word(17);
    s.Byte(8);
    s.Word(height);
    s.Word(width);
    s.Byte(3);
    // Component id, sampling factors, quantisation table. 0x22 against 0x11 means four luma blocks
    // to one of each chroma, the order in which JPGENC_Compress codes them.
    const uint8_t components[3][3] = {{0, 0x22, 0}, {1, 0x11, 1}, {2, 0x11, 1}};
    for (const auto& c : components) s.Bytes(c, 3);
    WriteHuffSegment(s, 0, 0, kDcLuma);
    WriteHuffSegment(s, 1, 0, kAcLuma);
    WriteHuffSegment(s, 0, 1, kDcChroma);
    WriteHuffSegment(s, 1, 1, kAcChroma);
    s.Word(0xFFDA);
    s.Word(12);
    s.Byte(3);
    // Component id, then the DC table in the high nibble and the AC table in the low one; these
    // match the ids given to WriteHuffSegment.
    const uint8_t scan[3][2] = {{0, 0x00}, {1, 0x11}, {2, 0x11}};
    for (const auto& c : scan) s.Bytes(c, 2);
    s.Byte(0);
    s.Byte(63);
    s.Byte(0);
}

// Level shift, forward DCT and quantisation of one 8x8 block into zig-zag order.
void TransformBlock(const uint8_t* src, size_t stride, const JpegState& st, int table,
                    int16_t* out) {
    // The basis has 14 fractional bits and the row pass shifts out 11, leaving 3. The column pass
    // then removes 14 + 3 = 17. A flat block of 255 gives 2874 in the first column of rows and a
    // DC of 1016, which is 8 * 127.
    int16_t rows[8][8];  // row pass, 3 fractional bits
    for (int y = 0; y < 8; ++y) {
        const uint8_t* line = src + static_cast<size_t>(y) * stride;
        for (int u = 0; u < 8; ++u) {
            int32_t sum = 0;
            for (int x = 0; x < 8; ++x) sum += kDct[u][x] * (line[x] - 128);
            rows[y][u] = static_cast<int16_t>((sum + (1 << 10)) >> 11);
        }
    }
    int32_t coef[64];
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            int32_t sum = 0;
            for (int y = 0; y < 8; ++y) sum += kDct[v][y] * rows[y][u];
            coef[v * 8 + u] = (sum + (1 << 16)) >> 17;
        }
    }
    for (int k = 0; k < 64; ++k) {
        // Negative coefficients are quantised by magnitude and negated afterwards, so that both
        // signs round alike; shifting a negative product would round downwards.
        const int32_t c = coef[kZigZag[k]];
        const int32_t bias = st.bias[table][k];
        const int32_t r = st.reciprocal[table][k];
        int32_t q = c >= 0 ? ((c + bias) * r) >> 16 : -(((bias - c) * r) >> 16);
        // Baseline coding has magnitude categories up to 11 (DC) and 10 (AC).
        const int32_t limit = k == 0 ? 2047 : 1023;
        q = q > limit ? limit : q < -limit ? -limit : q;
        out[k] = static_cast<int16_t>(q);
    }
}

// Number of bits in the magnitude: 0 for 0, and 3 for both 5 and -5.
uint32_t Category(int32_t v) {
    uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v);
    uint32_t n = 0;
    while (a != 0) {
        ++n;
        a >>= 1;
    }
    return n;
}

// A negative value is sent as v - 1 cut to size bits, so its first bit is 0. With size 2, 3
// becomes 11 and -3 becomes 00.
void CodeValue(ByteSink& s, int32_t v, uint32_t size) {
    if (size != 0) s.Bits(static_cast<uint32_t>(v < 0 ? v - 1 : v), size);
}

void CodeBlock(ByteSink& s, const int16_t* zz, int32_t* prediction, const HuffTable& dc,
               const HuffTable& ac) {
    // The DC is coded against the previous block of the same component, so each component needs
    // its own prediction.
    const int32_t diff = zz[0] - *prediction;
    *prediction = zz[0];
    const uint32_t dcSize = Category(diff);
    s.Bits(dc.code[dcSize], dc.size[dcSize]);
    CodeValue(s, diff, dcSize);
    uint32_t run = 0;
    for (int k = 1; k < 64; ++k) {
        if (zz[k] == 0) {
            ++run;
            continue;
        }
        // 0xF0 stands for 16 zeros. A run of 35 takes two of them and leaves 3 for the symbol
        // below. They are written only once a non-zero value follows, so trailing zeros cost a
        // single end symbol.
        while (run > 15) {
            s.Bits(ac.code[0xF0], ac.size[0xF0]);
            run -= 16;
        }
        const uint32_t size = Category(zz[k]);
        // A run of 3 before the value -5 gives size 3 and symbol 0x33.
        const uint32_t symbol = (run << 4) | size;
        s.Bits(ac.code[symbol], ac.size[symbol]);
        CodeValue(s, zz[k], size);
        run = 0;
    }
    // The end-of-block symbol is left out when the last coefficient is non-zero, because the
    // decoder has then counted all 64.
    if (run > 0) s.Bits(ac.code[0x00], ac.size[0x00]);
}

}  // namespace
}  // namespace xz

using namespace xz;

int JPGENC_GetMemSize(JPGENC_PARAM* param) noexcept {
    if (param == nullptr) return JPGENC_E_NULL;
    param->nMemSize = JPGENC_MEM_SIZE;
    return JPGENC_OK;
}

int JPGENC_Create(JPGENC_PARAM* param, void** handle) noexcept {
    if (param == nullptr || handle == nullptr) return JPGENC_E_NULL;
    if (param->pMem == nullptr || param->nMemSize < JPGENC_MIN_MEM) return JPGENC_E_MEMORY;
    *handle = param->pMem;
    return JPGENC_SetQuality(param->pMem, param->nQuality);
}

// Rebuilds every table, so it may be called between pictures; the next headers carry the new
// quantisation. It must not overlap a JPGENC_Compress on the same handle, which reads these
// tables.
int JPGENC_SetQuality(void* handle, int quality) noexcept {
    if (handle == nullptr) return JPGENC_E_NULL;
    JpegState* st = StateOf(handle);
    DeriveTable(kDcLuma, &st->dc[0]);
    DeriveTable(kDcChroma, &st->dc[1]);
    DeriveTable(kAcLuma, &st->ac[0]);
    DeriveTable(kAcChroma, &st->ac[1]);
    const int scale = jpegtables::QualityScale(quality);
    BuildQuant(kLumaQuant, scale, st->quant[0], st->reciprocal[0], st->bias[0]);
    BuildQuant(kChromaQuant, scale, st->quant[1], st->reciprocal[1], st->bias[1]);
    st->quality = quality;
    return JPGENC_OK;
}

int JPGENC_Compress(void* handle, JPGENC_PROC_PARAM* proc) noexcept {
    if (handle == nullptr || proc == nullptr) return JPGENC_E_NULL;
    // Cleared before the other checks so that each later failure leaves a length of 0.
    proc->nOutLength = 0;
    uint8_t** planes = proc->ppPlanes;
    if (proc->pOut == nullptr || planes == nullptr || planes[0] == nullptr ||
        planes[1] == nullptr || planes[2] == nullptr)
        return JPGENC_E_NULL;
    const uint32_t w = proc->nWidth;
    const uint32_t h = proc->nHeight;
    if (w == 0 || w % 16 != 0) return JPGENC_E_WIDTH;
    if (h == 0 || h % 16 != 0) return JPGENC_E_HEIGHT;
    if (proc->nOutCapacity <= JPGENC_OUT_MARGIN) return JPGENC_E_MEMORY;
    const JpegState& st = *StateOf(handle);

    ByteSink s(proc->pOut, proc->nOutCapacity);
    WriteHeaders(s, st, w, h);
    if (s.Overflow()) {
        XZ_Print("\nERROR: in write_file_header !");
        return 0;
    }
    const size_t ys = w;
    const size_t cs = w / 2;
    // Predictions start at 0 for each picture, as the decoder assumes at the start of a scan.
    int32_t prediction[3] = {0, 0, 0};
    int16_t zz[64];
    for (uint32_t my = 0; my < h; my += 16) {
        for (uint32_t mx = 0; mx < w; mx += 16) {
            const uint8_t* y = planes[0] + my * ys + mx;
            const uint8_t* luma[4] = {y, y + 8, y + 8 * ys, y + 8 * ys + 8};
            for (const uint8_t* block : luma) {
                TransformBlock(block, ys, st, 0, zz);
                CodeBlock(s, zz, &prediction[0], st.dc[0], st.ac[0]);
            }
            // Chroma has half the resolution both ways: for a width of 64, the macroblock at mx =
            // 32, my = 16 starts at 8 * 32 + 16 = 272.
            const size_t at = (my / 2) * cs + mx / 2;
            for (int c = 1; c <= 2; ++c) {
                TransformBlock(planes[c] + at, cs, st, 1, zz);
                CodeBlock(s, zz, &prediction[c], st.dc[1], st.ac[1]);
            }
            if (s.Overflow() || s.Left() < JPGENC_OUT_MARGIN) {
                XZ_Print("\nERROR! bitstream over!");
                return 0;
            }
        }
    }
    // The marker bypasses the bit accumulator, so the pending bits must go out first.
    s.Flush();
    s.Word(0xFFD9);
    if (s.Overflow()) return JPGENC_E_MEMORY;
    proc->nOutLength = s.Position();
    return JPGENC_OK;
}
